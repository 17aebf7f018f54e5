#pragma once

// Form source: resources/forms/16.form
#include "DorvelUI/Effects/EffectPanel.h"
#include "Engine/Model/ParameterIds.h"
#include "Engine/Model/ParameterMapping.h"

#include <array>
#include <span>

namespace vgl {
class ButtonMenu;
class Label;
class Switch;
class ValueEdit;
} // namespace vgl

namespace dorvel {

// What the master filter's fields show, in the units of their parameters:
// the four-pole filters' frequency on the cutoff's logarithmic map (45 Hz
// at 0, 22045 Hz at 1), their gain field twice the resonance, and an
// equaliser band's gain in dB.
float masterCutoffOfHertz(float hertz);
float masterResonanceOfGain(float gain);
float masterBandGainOfDb(float db);

// A field of the master filter: the instrument's parameter, following its
// host automation, written as the field converts it.
constexpr FormParameter masterFieldRow(int32_t control, int32_t parameter, float (*convert)(float) = nullptr)
{
    return fieldRow(control, parameter, ParameterLevel::Instrument)
        .typedAs(convert)
        .writingTheTypedValue()
        .followingHost()
        .withoutAutomationDialog();
}

// The instrument's master filter: three four-pole types and a three-band
// equaliser, the fields whose meaning follows the type, the response the
// filter really has with handles to drag, and the filter presets.
class MasterFilterPanel : public EffectPanel {
public:
    enum ControlId : int32_t {
        kLowPassSwitch = 3,
        kHighPassSwitch = 4,
        kBandPassSwitch = 5,
        kEqualiserSwitch = 6,
        kFrameLabel = 21,
        kFrameInnerLabel = 24,
        kFrequencyField = 12,
        kGainField = 9,
        kBandwidthField = 10,
        kPresetMenu = 11,
        kBandwidthLabel = 15,
        kCurveArea = 18,
    };
    enum FilterType : int32_t { kLp4Pole = 6, kHp4Pole = 7, kBp4Pole = 8, kEq3Band = 18 };
    static constexpr const char* kPresetFolder = "insert effects\\filter";
    static constexpr int32_t kCurveColumns = 169;
    static constexpr int32_t kHandleSize = 8;
    static constexpr int32_t kBands = 3;

    // The fields' parameters follow the type: the four-pole filters'...
    static constexpr FormParameter kFilterFields[] = {
        masterFieldRow(kFrequencyField, ParameterId::cutoff, masterCutoffOfHertz),
        masterFieldRow(kGainField, ParameterId::resonance, masterResonanceOfGain),
    };
    // ...and the selected band's of the equaliser.
    static constexpr FormParameter kBandFields[kBands][3] = {
        {masterFieldRow(kFrequencyField, ParameterId::freq1),
         masterFieldRow(kGainField, ParameterId::gain1, masterBandGainOfDb),
         masterFieldRow(kBandwidthField, ParameterId::bw1)},
        {masterFieldRow(kFrequencyField, ParameterId::freq2),
         masterFieldRow(kGainField, ParameterId::gain2, masterBandGainOfDb),
         masterFieldRow(kBandwidthField, ParameterId::bw2)},
        {masterFieldRow(kFrequencyField, ParameterId::freq3),
         masterFieldRow(kGainField, ParameterId::gain3, masterBandGainOfDb),
         masterFieldRow(kBandwidthField, ParameterId::bw3)},
    };

    struct Handle {
        int32_t x = 0;
        int32_t y = 0;
    };

    MasterFilterPanel();
    static void registerKind();

    void bindControls() override;
    bool handleEvent(uint32_t code, void* data) override;
    bool routeMouseEvent(uint32_t code, void* data) override;
    bool onControlEvent(int32_t controlId, uint32_t code, void* data) override;
    bool draw(vgl::Picture& picture, const vgl::Region& region) override;
    bool isEditing() const override
    {
        return isTyping(mFrequencyField) || isTyping(mGainField) || isTyping(mBandwidthField);
    }
    void refresh();
    void updateControls(vgl::Control* except);
    void fillFields();
    void loadPresetList();
    // The row a field commits for the filter's type and the selected band;
    // null for a field the type does not show.
    const FormParameter* fieldRowOf(int32_t controlId);

    // The curve's column heights (0..area height) and its handles, as
    // drawn; false when the filter gives no response.
    bool computeCurve(std::array<int32_t, kCurveColumns>& heights, std::array<Handle, kBands>& handles,
                      int32_t& handleCount);
    // The column of a handle at frequency hz; -1 for none (hz not above 0).
    static int32_t handleColumn(float hz);
    int32_t selectedBand() const { return mSelectedBand; }
    int32_t draggedHandle() const { return mDragged; }

private:
    int32_t filterType();
    void autoEnable();
    void beforeParameterCommit(const FormParameter&) override { autoEnable(); }
    void setKnobLike(int32_t id, ParameterMapping& mapping, float position, float value);
    bool mousePress(const vgl::MouseButtonEvent& e);
    void mouseDrag(int32_t x, int32_t y);

    std::array<vgl::Switch*, 4> mTypeSwitch{};
    vgl::ButtonMenu* mPresetMenu = nullptr;
    vgl::ValueEdit* mFrequencyField = nullptr;
    vgl::ValueEdit* mGainField = nullptr;
    vgl::ValueEdit* mBandwidthField = nullptr;
    vgl::Label* mCurveLabel = nullptr;
    vgl::Rect mCurveArea{};
    ParameterMapping mFrequencyMapping;
    ParameterMapping mGainMapping;
    ParameterMapping mBandwidthMapping;
    ParameterMapping mCutoffMapping;
    ParameterMapping mResonanceMapping;
    std::array<Handle, kBands> mHandles{};
    int32_t mHandleCount = 0;
    int32_t mDragged = -1;
    int32_t mSelectedBand = 0;
    int32_t mPressY = 0;
    bool mRightButton = false;
    bool mBound = false;
};

} // namespace dorvel
