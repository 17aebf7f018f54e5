#pragma once

// Form source: resources/forms/23.form
#include "DorvelUI/Source/SourcePanelForm.h"

namespace dorvel {

// The Source panel of plain sampler playback: the group's level, pan, tune
// and velocity, reverse, key tracking, the current zone's loop, the output,
// the group's number and name (editable) and the zone's sample format.
class AmpSubSamplerForm : public SourcePanelForm {
public:
    enum ControlId : int32_t {
        kInfoText = 1,
        kTitleText = 2,
        kKeyTrackingSwitch = 24,
        kLoopMenu = 26,
    };
    static constexpr const char* kFormPath = "AmpSubSamplerForm";
    static constexpr FormParameter kParameters[] = {
        toggleRow(kReverseSwitch, ParameterId::reverse, ParameterLevel::Group),
        toggleRow(kKeyTrackingSwitch, ParameterId::key_tracking, ParameterLevel::Group),
    };

    // Form
    bool handleEvent(uint32_t code, void* data) override;
    void bindControls() override;
    // EditorForm
    void onOptionsChanged() override;
    bool onControlEvent(int32_t controlId, uint32_t code, void* data) override;

    void refresh();
    void showValueText(const char* text);
    bool isEditing() const;

protected:
    void refreshPanel() override { refresh(); }

private:
    vgl::TextEdit* mTitle = nullptr;
    vgl::TextEdit* mInfo = nullptr;
    bool mControlsBound = false;
};

} // namespace dorvel
