#pragma once

#include "DorvelUI/Forms/EditorForm.h"
#include "Engine/Model/ModulationSettings.h"
#include "Engine/Model/ParameterIds.h"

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
    // The knobs every panel shows, bound by each panel with its own rows.
    static constexpr FormParameter kSharedKnobs[] = {
        knobRow(kVolumeKnob, ParameterId::volume, ParameterLevel::Group).followingMidi().inUnit(" dB"),
        knobRow(kPanKnob, ParameterId::pan, ParameterLevel::Group).followingMidi().inUnit(""),
        knobRow(kTuneKnob, ParameterId::tune, ParameterLevel::Group).followingMidi().inUnit(" Semitones"),
        amountRow(kVelocityKnob, ParameterId::extmod_intensity, kVelocityModulator, kSourceVelocity, kVelocityTarget)
            .followingMidi()
            .inUnit(" %"),
    };
    // Timer ticks a value text stays in the title.
    static constexpr int32_t kValueTextTicks = 30;
    // Loop menu positions of the sampler panel.
    enum LoopChoice : int32_t { kLoopChoiceOff = 0, kLoopChoiceForward = 1, kLoopChoiceAlternating = 2 };

    SourcePanelForm();
    ~SourcePanelForm() override;

    void refreshCommon(vgl::Control* source);
    void commitOutput(int32_t slot);
    void commitGroupName(int32_t slot, int32_t group, const std::string& text);
    void commitLoop(int32_t slot, int32_t group, bool on);

    int32_t valueTextCountdown() const { return mValueTextCountdown; }
    // The output menu's label for an output index, by the output settings.
    static std::string outputLabel(int32_t index, int32_t stereoPairs);

protected:
    // Whether the commit came with a mouse record that is a button release.
    static bool isButtonRelease(void* data);
    static bool hasCtrl(void* data);
    // The group the commits name: the current one, or 0 while every group
    // is edited.
    int32_t editGroup();
    const Instrument* currentInstrumentRecord();
    const Group* currentGroupRecord();
    const Zone* currentZoneRecord();
    // The panel's parameter table (the shared knobs and its own rows) and
    // the output menu, bound as the form named needs them.
    void bindPanelControls(std::span<const FormParameter> ownRows, const char* formPath);
    // A panel's timer work while it shows a slot: automation echoed on the
    // listed controls, the title switched to the bare group name while it is
    // edited (when there is an editable title), then the value text
    // countdown (refreshing when it runs out).
    void tick(vgl::TextEdit* editableTitle);
    void countDownValueText();
    virtual void refreshPanel() = 0;
    // The title text of the panels whose title names the group.
    void showGroupTitle(vgl::TextEdit* title);
    void followTitleEditing(vgl::TextEdit* title);
    void showValueTextIn(vgl::TextEdit* title, const char* text);
    // The title's text committed: the group renamed (an empty text keeps
    // the name) and the numbered title shown again.
    void commitTitle(int32_t slot, void* data, vgl::TextEdit* title);
    // A listed control or the output menu committed, then the value text
    // of a knob with a unit; false for other controls.
    bool commitShared(int32_t controlId, int32_t slot, int32_t group, void* data);

    vgl::ButtonMenu* mLoopMenu = nullptr;
    vgl::ButtonMenu* mOutputMenu = nullptr;
    vgl::Switch* mLoopSwitch = nullptr;
    bool mTitleShowsName = false;
    int32_t mValueTextCountdown = 0;

private:
    std::string committedValueText(int32_t controlId);
    void rebuildLoopMenu(const Zone& zone);
    void rebuildOutputMenu();
    bool ensureLoop(int32_t slot, int32_t zone);
};

} // namespace dorvel
