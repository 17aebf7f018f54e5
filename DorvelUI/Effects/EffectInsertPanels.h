#pragma once

// Form sources: resources/forms/15.form (filter), 12.form (lo-fi),
// 13.form (distortion).
#include "DorvelUI/Effects/EffectPanel.h"
#include "Engine/Model/ModulationSettings.h"
#include "Engine/Model/ParameterIds.h"

#include <array>

namespace vgl {
class ButtonMenu;
class Label;
class Selector;
class Switch;
class ValueEdit;
} // namespace vgl

namespace dorvel {

// What the group's three insert panels share: switching their module on
// before a change, the drop marker while a head strip is dragged, and the
// knobs' reset mode.
class InsertPanel : public EffectPanel {
public:
    static void registerKinds();

    void onOptionsChanged() override;
    bool draw(vgl::Picture& picture, const vgl::Region& region) override;
    bool isEditing() const override { return isTyping(mField1) || isTyping(mField2); }
    virtual void refresh();
    virtual void updateControls(vgl::Control* except) = 0;

protected:
    // Switches the module on (and its head strip) when the options ask for
    // it and it is bypassed.
    void autoEnable(int32_t bypassId, int32_t stripFlag);
    // A listed control committed for the group in edit, then every control
    // but it showing the model's values; false for controls not listed.
    bool commitListed(int32_t controlId, void* data);
    // The timer's echo of automation on the listed controls.
    void echoAutomation();

    vgl::ValueEdit* mField1 = nullptr;
    vgl::ValueEdit* mField2 = nullptr;
    bool mBound = false;
};

// The group filter: cutoff, resonance, the velocity and key amounts on the
// cutoff, six types and the response the filter really has.
class FilterPanel : public InsertPanel {
public:
    enum ControlId : int32_t {
        kResonanceKnob = 3,
        kCutoffKnob = 4,
        kResonanceField = 9,
        kCutoffField = 10,
        kVelocityKnob = 12,
        kKeyKnob = 13,
        kCurveArea = 18,
    };
    static constexpr int32_t kTypeSwitches[6] = {19, 20, 21, 22, 24, 23};
    static constexpr int32_t kTypes[6] = {3, 6, 10, 4, 9, 8};
    static constexpr int32_t kCurveColumns = 103;
    // The external modulators the VEL and KEY knobs set, and the target.
    static constexpr int32_t kVelocityModulator = 2;
    static constexpr int32_t kKeyModulator = 3;
    static constexpr int32_t kCutoffTarget = 4;
    // The typed cutoff is a frequency the filter's design turns into the
    // knob's position; the form commits it.
    static constexpr FormParameter kParameters[] = {
        knobRow(kResonanceKnob, ParameterId::resonance, ParameterLevel::Group).followingMidi().shownByTheForm(),
        percentFieldRow(kResonanceField, ParameterId::resonance, ParameterLevel::Group),
        knobRow(kCutoffKnob, ParameterId::cutoff, ParameterLevel::Group).followingMidi().shownByTheForm(),
        amountRow(kVelocityKnob, ParameterId::extmod_intensity, kVelocityModulator, kSourceVelocity, kCutoffTarget)
            .followingMidi()
            .resettingTo(0.5f),
        amountRow(kKeyKnob, ParameterId::extmod_intensity, kKeyModulator, kSourceKeyPos, kCutoffTarget)
            .followingMidi()
            .resettingTo(0.5f),
    };

    void bindControls() override;
    bool handleEvent(uint32_t code, void* data) override;
    bool onControlEvent(int32_t controlId, uint32_t code, void* data) override;
    bool draw(vgl::Picture& picture, const vgl::Region& region) override;
    void updateControls(vgl::Control* except) override;
    // Column heights of the curve, 0..area height; false without a filter.
    bool curveColumns(std::array<int32_t, kCurveColumns>& heights);

private:
    void beforeParameterCommit(const FormParameter&) override;

    vgl::Label* mCurveArea = nullptr;
    std::array<vgl::Switch*, 6> mTypeSwitch{};
};

// The lo-fi insert: bit depth, sample rate, output level and presets.
class LofiPanel : public InsertPanel {
public:
    enum ControlId : int32_t {
        kBitsKnob = 3,
        kRateKnob = 4,
        kBitsField = 9,
        kRateField = 10,
        kOutputSlider = 13,
        kPresetMenu = 16,
    };
    static constexpr const char* kPresetFolder = "insert effects\\lofi";
    // A stage that is off shows at the top of its knob with "Off".
    static constexpr FormParameter kParameters[] = {
        knobRow(kBitsKnob, ParameterId::bits, ParameterLevel::Group).followingMidi().shownByTheForm(),
        fieldRow(kBitsField, ParameterId::bits, ParameterLevel::Group),
        knobRow(kRateKnob, ParameterId::frequency, ParameterLevel::Group).followingMidi().shownByTheForm(),
        fieldRow(kRateField, ParameterId::frequency, ParameterLevel::Group),
        knobRow(kOutputSlider, ParameterId::lowfi_output, ParameterLevel::Group)
            .followingMidi()
            .resettingTo(kUnityGainPosition),
    };

    void bindControls() override;
    bool handleEvent(uint32_t code, void* data) override;
    bool onControlEvent(int32_t controlId, uint32_t code, void* data) override;
    void updateControls(vgl::Control* except) override;
    void loadPresetList();

private:
    void beforeParameterCommit(const FormParameter&) override;

    vgl::ButtonMenu* mPresetMenu = nullptr;
};

// The distortion insert: drive, damping, output level and two types.
class DistortionPanel : public InsertPanel {
public:
    enum ControlId : int32_t {
        kDriveKnob = 3,
        kDampingKnob = 4,
        kDriveField = 9,
        kDampingField = 10,
        kOutputSlider = 13,
        kTransistorSwitch = 16,
        kTubeSwitch = 17,
    };
    // Drive and damping show in percent beside their knobs.
    static constexpr FormParameter kParameters[] = {
        knobRow(kDriveKnob, ParameterId::drive, ParameterLevel::Group).followingMidi().shownByTheForm(),
        percentFieldRow(kDriveField, ParameterId::drive, ParameterLevel::Group),
        knobRow(kDampingKnob, ParameterId::damping, ParameterLevel::Group).followingMidi().shownByTheForm(),
        percentFieldRow(kDampingField, ParameterId::damping, ParameterLevel::Group),
        knobRow(kOutputSlider, ParameterId::dist_output, ParameterLevel::Group)
            .followingMidi()
            .resettingTo(kUnityGainPosition),
    };

    void bindControls() override;
    bool handleEvent(uint32_t code, void* data) override;
    bool onControlEvent(int32_t controlId, uint32_t code, void* data) override;
    void updateControls(vgl::Control* except) override;

private:
    void beforeParameterCommit(const FormParameter&) override;

    vgl::Switch* mTransistorSwitch = nullptr;
    vgl::Switch* mTubeSwitch = nullptr;
};

} // namespace dorvel
