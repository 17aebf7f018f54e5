#pragma once

#include "DorvelUI/EditorForm.h"
#include "Engine/Model/ParameterMapping.h"

#include <cstdint>
#include <string>

class AutomationEntry;
class Group;
class Instrument;
class Zone;

namespace vgl {
class ButtonMenu;
class Selector;
class Switch;
class TextEdit;
} // namespace vgl

namespace dorvel {

// The base of the three Source panels (sampler, time machine, beat slices):
// the controls they share (level, pan, tune and velocity knobs, key
// tracking, loop, output), their refresh from the model, their commits and
// the value text a moved knob shows for a while in the panel's title.
class SourcePanelForm : public EditorForm {
public:
    // Control ids every panel shares.
    enum SharedControl : int32_t {
        kVolumeKnob = 18,
        kVelocityKnob = 20,
        kReverseSwitch = 23,
        kOutputMenu = 25,
        kPanKnob = 43,
        kTuneKnob = 47,
        kLoopSwitch = 7,
    };
    // External modulator 1 is the velocity source the velocity knob scales.
    static constexpr int32_t kVelocityModulator = 1;
    static constexpr int32_t kVelocityTarget = 1;
    // Timer ticks a value text stays in the title.
    static constexpr int32_t kValueTextTicks = 30;
    // Button menu reset modes: to the default on the reset gesture, or none.
    static constexpr uint32_t kResetToDefault = 4;
    static constexpr uint32_t kNoReset = 1;
    // Loop menu positions of the sampler panel.
    enum LoopChoice : int32_t { kLoopChoiceOff = 0, kLoopChoiceForward = 1, kLoopChoiceAlternating = 2 };

    SourcePanelForm();
    ~SourcePanelForm() override;

    void refreshCommon(vgl::Control* source);
    void lookupAutomationEntries();
    void commitVolume(int32_t slot, int32_t group, bool ctrlRelease);
    void commitPan(int32_t slot, int32_t group, bool ctrlRelease);
    void commitTune(int32_t slot, int32_t group, bool ctrlRelease);
    void commitVelocity(int32_t slot, int32_t group, bool ctrlRelease);
    void commitOutput(int32_t slot);
    void commitKeyTracking(int32_t slot, int32_t group);
    void commitGroupName(int32_t slot, int32_t group, const std::string& text);
    void commitLoop(int32_t slot, int32_t group, bool on);

    int32_t valueTextCountdown() const { return mValueTextCountdown; }
    // The output menu's label for an output index, by the output settings.
    static std::string outputLabel(int32_t index, int32_t stereoPairs);

protected:
    // The event's left-button release with Ctrl held (the commit's record
    // starts with the mouse event that caused it).
    static bool isCtrlRelease(void* data);
    // Whether the commit came with a mouse record that is a button release.
    static bool isButtonRelease(void* data);
    static bool hasCtrl(void* data);
    // The group the commits name: the current one, or 0 while every group
    // is edited.
    int32_t editGroup();
    Instrument* currentInstrumentRecord();
    Group* currentGroupRecord();
    Zone* currentZoneRecord();
    // The level, pan, tune and velocity knobs, the output menu and the key
    // tracking switch, bound as the form named needs them.
    void bindSharedControls(const char* formPath);
    // Knobs: reset mode from the options, default from the parameter's.
    void configureKnob(vgl::Selector* knob, int32_t parameterId);
    void applyResetMode(vgl::Selector* knob);
    // A panel's timer work while it shows a slot: automation echoed on the
    // knobs (the velocity knob too when asked), the title switched to the
    // bare group name while it is edited (when there is an editable title),
    // then the value text countdown (refreshing when it runs out).
    void tick(bool withVelocity, vgl::TextEdit* editableTitle);
    void echoAutomation(bool withVelocity);
    void countDownValueText();
    virtual void refreshPanel() = 0;
    // The title text of the panels whose title names the group.
    void showGroupTitle(vgl::TextEdit* title);
    void followTitleEditing(vgl::TextEdit* title);
    void showValueTextIn(vgl::TextEdit* title, const char* text);
    // The title's text committed: the group renamed (an empty text keeps
    // the name) and the numbered title shown again.
    void commitTitle(int32_t slot, void* data, vgl::TextEdit* title);
    bool commitShared(int32_t controlId, int32_t slot, int32_t group, void* data);

    vgl::Selector* mVolumeKnob = nullptr;
    vgl::Selector* mPanKnob = nullptr;
    vgl::Selector* mTuneKnob = nullptr;
    vgl::Selector* mVelocityKnob = nullptr;
    vgl::Switch* mKeyTrackingSwitch = nullptr;
    vgl::ButtonMenu* mLoopMenu = nullptr;
    vgl::ButtonMenu* mOutputMenu = nullptr;
    vgl::Switch* mReverseSwitch = nullptr;
    vgl::Switch* mLoopSwitch = nullptr;
    AutomationEntry* mVolumeAutomation = nullptr;
    AutomationEntry* mPanAutomation = nullptr;
    AutomationEntry* mTuneAutomation = nullptr;
    AutomationEntry* mVelocityAutomation = nullptr;
    ParameterMapping mVolumeMapping;
    ParameterMapping mPanMapping;
    ParameterMapping mTuneMapping;
    bool mTitleShowsName = false;
    int32_t mValueTextCountdown = 0;
    int32_t mKeyTrackingId = 24;

private:
    void commitLevel(vgl::Selector* knob, ParameterMapping& mapping, int32_t id, const char* suffix, int32_t slot,
                     int32_t group, bool ctrlRelease);
    void rebuildLoopMenu(const Zone& zone);
    void rebuildOutputMenu();
    bool ensureLoop(int32_t slot, int32_t zone);
};

} // namespace dorvel
