#pragma once

// Form source: resources/forms/24.form
#include "DorvelUI/Source/SourcePanelForm.h"

namespace dorvel {

// The Source panel of the time machine: the shared controls (level, pan,
// tune, velocity, key tracking, loop on or off, output, the group's title)
// and the group's time-machine settings: transient size and copy,
// retrigger, and the analysis grain size chosen by the kind of material.
class AmpSubTimeForm : public SourcePanelForm {
public:
    enum ControlId : int32_t {
        kTitleText = 2,
        kGrainSizeMenu = 9,
        kTransientSizeKnob = 22,
        kKeyTrackingSwitch = 24,
        kRetriggerSwitch = 26,
        kTransientCopySwitch = 30,
    };
    static constexpr const char* kFormPath = "AmpSubTimeForm";
    static constexpr FormParameter kParameters[] = {
        knobRow(kTransientSizeKnob, ParameterId::transient_size, ParameterLevel::Group).withoutAutomationDialog(),
        // Only a copy flag of exactly 1 shows as on.
        toggleRow(kTransientCopySwitch, ParameterId::transient_copy, ParameterLevel::Group).shownByTheForm(),
        toggleRow(kRetriggerSwitch, ParameterId::grain_retrigger, ParameterLevel::Group),
        toggleRow(kKeyTrackingSwitch, ParameterId::key_tracking, ParameterLevel::Group),
    };

    // Form
    bool handleEvent(uint32_t code, void* data) override;
    void bindControls() override;
    // EditorForm
    void onOptionsChanged() override;
    bool onControlEvent(int32_t controlId, uint32_t code, void* data) override;

    void refresh(vgl::Control* source);
    void showValueText(const char* text);
    bool isEditing() const;

protected:
    void refreshPanel() override { refresh(nullptr); }

private:
    vgl::TextEdit* mTitle = nullptr;
    vgl::ButtonMenu* mGrainSizeMenu = nullptr;
    bool mControlsBound = false;
};

} // namespace dorvel
