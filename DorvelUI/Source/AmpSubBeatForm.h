#pragma once

// Form source: resources/forms/22.form
#include "DorvelUI/Source/SourcePanelForm.h"

#include <vector>

namespace vgl {
class Label;
class ValueEdit;
} // namespace vgl

namespace dorvel {

// The Source panel of beat slices (a zone whose sample carries slice
// markers) and of a zone whose slices play from zones of their own: the
// shared controls, the slicer sensitivity that re-slices the zone, the
// switch that maps the slices to zones or undoes it, the slice commands,
// the attack and release of slices played automatically and, for mapped
// slices, the slice position the current group plays.
class AmpSubBeatForm : public SourcePanelForm {
public:
    enum ControlId : int32_t {
        kMapSlicesSwitch = 1,
        kPositionMenu = 2,
        kCoverLabel = 3,
        kRootKeyField = 4,
        kLinkedLabel = 6,
        kTitleText = 8,
        kVolumeCaption = 19,
        kVelocityCaption = 21,
        kAttackReleaseSwitch = 24,
        kKeyTrackingSwitch = 26,
        kSensitivityKnob = 27,
        kSensitivityCaption = 28,
        kCommandMenu = 29,
        kLoopMenu = 30,
        kAttackKnob = 35,
        kReleaseKnob = 36,
        kPanCaption = 48,
        kTuneCaption = 49,
        kReleaseCaption = 50,
        kAttackCaption = 51,
        kLinkedKeyLabel = 74,
    };
    enum Command : int32_t {
        kSelectAllSlices = 0,
        kExportMidiFile = 1,
        kRemoveSliceZones = 2,
        kRandomizeOrder = 4,
        kSortOrder = 5,
    };
    static constexpr const char* kFormPath = "AmpSubBeatForm";
    static constexpr float kDefaultSensitivity = 0.4f;
    // With Ctrl, the sensitivity knob cuts the zone into trunc(v x 128) + 2
    // equal slices.
    static constexpr float kEqualSliceSpan = 128.0f;
    static constexpr int32_t kMinEqualSlices = 2;
    // The slice envelope knobs show only while slices play automatically,
    // and reset to their lowest position.
    static constexpr FormParameter kParameters[] = {
        toggleRow(kReverseSwitch, ParameterId::reverse, ParameterLevel::Group),
        toggleRow(kKeyTrackingSwitch, ParameterId::key_tracking, ParameterLevel::Group),
        knobRow(kAttackKnob, ParameterId::slice_attack, ParameterLevel::Group)
            .resettingTo(0.0f)
            .withoutAutomationDialog()
            .shownByTheForm()
            .inUnit(" ms"),
        knobRow(kReleaseKnob, ParameterId::slice_release, ParameterLevel::Group)
            .resettingTo(0.0f)
            .withoutAutomationDialog()
            .shownByTheForm()
            .inUnit(" ms"),
    };

    // Form
    bool handleEvent(uint32_t code, void* data) override;
    void bindControls() override;
    // EditorForm
    void onOptionsChanged() override;
    bool onControlEvent(int32_t controlId, uint32_t code, void* data) override;

    void refresh();
    void showValueText(const char* text);
    void setAutoPlayLayout(bool autoPlay);
    void showLinkedSliceInfo();
    void setMapSlices(bool on);
    // Seeded from the millisecond clock.
    void randomizeSliceOrder(int32_t slot);
    void randomizeSliceOrder(int32_t slot, uint32_t seed);
    void sortSliceOrder(int32_t slot);
    // One draw of the order generator: r in 0..1, the seed moved on.
    static float nextRandom(uint32_t& seed);

protected:
    void refreshPanel() override { refresh(); }

private:
    void commitSensitivity(int32_t slot, void* data);
    void commitPosition(int32_t slot);
    void runCommand(int32_t slot, int32_t command);
    void removeSliceZones(int32_t slot);
    int32_t linkedSourceZone(int32_t slot);
    // The groups of the zones linked to the source zone, in zone order.
    std::vector<int32_t> linkedGroups(int32_t slot, int32_t source);
    bool sourceHasSlices(int32_t slot, int32_t source);

    vgl::Selector* mSensitivityKnob = nullptr;
    vgl::TextEdit* mTitle = nullptr;
    vgl::Label* mCoverLabel = nullptr;
    vgl::Switch* mMapSlicesSwitch = nullptr;
    vgl::Switch* mAttackReleaseSwitch = nullptr;
    vgl::ButtonMenu* mPositionMenu = nullptr;
    vgl::ButtonMenu* mCommandMenu = nullptr;
    vgl::ValueEdit* mRootKeyField = nullptr;
    bool mControlsBound = false;
};

} // namespace dorvel
