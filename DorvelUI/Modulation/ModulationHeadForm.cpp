/*
 * Turns switch clicks into bypass changes on the current instrument's internal modulators and
 * keeps the switches in step with those flags. A static table ties a control id to its modulator,
 * lock rule and rivals; binding, refreshing and event handling all work from it. An event goes
 * from control id to table entry, then to the bypass parameter, the modulation editor's section
 * and, for some entries, the panel. The model's flags decide what is shown: a switch is on when
 * its modulator is not bypassed.
 */
#include "DorvelUI/Modulation/ModulationHeadForm.h"

#include "DorvelUI/MainPanel/MainPanel.h"
#include "DorvelUI/Modulation/ModulationForm.h"

#include "Engine/Edit/EngineEditor.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/InstrumentParameters.h"
#include "Engine/Model/ModulationSettings.h"
#include "Engine/Model/ParameterIds.h"
#include "vgl/GuiEvents.h"
#include "vgl/Switch.h"

namespace dorvel {

namespace {

constexpr const char* kModulationHeadFormName = "ModulationHeadForm";

enum class LockMode { Never, Always, WhenSwitchingOn };

} // namespace

// What a switch does: its modulator, when it takes the edit lock, the
// modulators it bypasses first when they drive the cutoff too (-1: none),
// and whether the panel is refreshed afterwards.
struct ModulationHeadForm::Entry {
    int32_t controlId;
    int32_t modulator;
    LockMode lock;
    int32_t rivals[2];
    bool refreshPanel;
};

namespace {

// Row order matters: bindControls puts the switch of row i into mSwitches[i], and refreshSwitches
// takes the modulator from the same row. A rival of 0 is the AHDSR's modulator; only -1 is an
// empty place.
constexpr ModulationHeadForm::Entry kEntries[] = {
    {ModulationHeadForm::kAhdsrSwitch, 0, LockMode::Always, {3, 4}, true},
    {ModulationHeadForm::kDbdSwitch, 1, LockMode::WhenSwitchingOn, {-1, -1}, false},
    {ModulationHeadForm::kLfo1Switch, 2, LockMode::Never, {-1, -1}, false},
    {ModulationHeadForm::kLfo2Switch, 3, LockMode::Never, {4, 0}, true},
    {ModulationHeadForm::kFollowerSwitch, 4, LockMode::Never, {3, 0}, true},
};

} // namespace

const ModulationHeadForm::Entry* ModulationHeadForm::entryOf(int32_t controlId)
{
    // Looked up by id, never indexed by it: a control id outside the table
    // names no entry.
    for (const Entry& entry : kEntries)
        if (entry.controlId == controlId)
            return &entry;
    return nullptr;
}

void ModulationHeadForm::bindControls()
{
    EditorForm::bindControls();
    for (size_t i = 0; i < mSwitches.size(); ++i)
        mSwitches[i] = bindAs<vgl::Switch>(kEntries[i].controlId, kModulationHeadFormName);
    mShowButton = bindAs<vgl::Switch>(kShowButton, kModulationHeadFormName);
}

void ModulationHeadForm::unbindControls()
{
    mSwitches.fill(nullptr);
    mShowButton = nullptr;
    EditorForm::unbindControls();
}

// With no panel, instrument or group the answer is true, so the switches show off. The modulator
// is used as an array index and must be one from kEntries.
bool ModulationHeadForm::isBypassed(int32_t modulator) const
{
    const MainPanel* panel = mainPanel();
    const Instrument* instrument = panel ? panel->currentInstrument() : nullptr;
    const Group* group = instrument ? instrument->group(currentGroup()) : nullptr;
    return !group || group->internalModulators[modulator].bypass;
}

void ModulationHeadForm::refresh()
{
    refreshSwitches(nullptr);
    // The button's state is inverted: 0 while the editor is shown, 1 while it is hidden.
    // onControlEvent reads it the same way, so state 0 after a click means show.
    if (const MainPanel* panel = mainPanel(); panel && mShowButton)
        mShowButton->setState(panel->modulationShown() ? 0 : 1);
}

void ModulationHeadForm::refreshSwitches(const vgl::Control* excluded)
{
    if (currentSlot() < 0)
        return;
    for (size_t i = 0; i < mSwitches.size(); ++i)
        if (mSwitches[i] && mSwitches[i] != excluded)
            mSwitches[i]->setState(isBypassed(kEntries[i].modulator) ? 0 : 1);
}

bool ModulationHeadForm::onControlEvent(int32_t controlId, uint32_t code, void*)
{
    if (code != vgl::kCommit)
        return false;
    MainPanel* panel = mainPanel();
    if (controlId == kShowButton) {
        if (panel && mShowButton)
            panel->showModulation(mShowButton->state() == 0);
        return true;
    }
    const Entry* entry = entryOf(controlId);
    const int32_t slot = currentSlot();
    EngineEditor* eng = engine();
    if (!entry || slot < 0 || !eng || !panel)
        return true;
    const int32_t group = isEditAllGroups() ? 0 : currentGroup();
    const auto* control = static_cast<const vgl::Switch*>(controlById(controlId));
    const bool on = control && control->state() != 0;
    const bool active = !isBypassed(entry->modulator);
    const bool locking = entry->lock == LockMode::Always || (entry->lock == LockMode::WhenSwitchingOn && on);
    FormEditLock lock;
    // A refused lock leaves the model untouched, so the clicked switch is set back from the bypass
    // flags.
    if (locking && !(lock = lockEngine())) {
        refreshSwitches(nullptr);
        return true;
    }
    auto bypass = [&](int32_t modulator, bool value) {
        setInstrumentParameter(slot, ParameterId::intmod_bypass, value ? 1 : 0, modulator, group, 0);
    };
    // Writes happen only when the switch and the flag disagree. For LFO 2 switched on with the
    // cutoff as its first destination, an active follower on the cutoff is bypassed first, then
    // the AHDSR likewise, and LFO 2 is enabled last.
    if (on && !active) {
        const Instrument* instrument = panel->currentInstrument();
        const Group* g = instrument ? instrument->group(currentGroup()) : nullptr;
        auto drivesCutoff = [&](int32_t m) { return g && g->internalModulators[m].routes[0].target == kTargetFilterCutoff; };
        if (drivesCutoff(entry->modulator))
            for (int32_t rival : entry->rivals)
                if (rival >= 0 && drivesCutoff(rival) && !isBypassed(rival))
                    bypass(rival, true);
        bypass(entry->modulator, false);
    } else if (!on && active) {
        bypass(entry->modulator, true);
    }
    if (auto* editor = dynamic_cast<ModulationForm*>(panel->paneForm(MainPanel::kModulationPane)))
        editor->refreshSection(entry->modulator);
    // The lock is given up before the panel refresh, which therefore runs without it.
    lock.release();
    if (entry->refreshPanel)
        EditorForm::refresh(kRefreshSelection);
    return true;
}

} // namespace dorvel
