/*
 * Connects an editor form to the main panel it sits in. Context getters and commands look the
 * panel up through the form's hosts and fall back to a neutral answer, such as -1 or null, when
 * there is none. Parameter writes take two ways, group writes through the panel and instrument
 * writes straight to the engine's parameters; both are reported to one shared tap just before they
 * are passed on. Automation and modulator queries start from the panel's current slot and group
 * and then search the engine's data.
 */
#include "DorvelUI/EditorForm.h"

#include "DorvelUI/MainPanel.h"
#include "DorvelUI/SourceForm.h"

#include "Engine/Core/Engine.h"
#include "Engine/Model/AutomationList.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/InstrumentParameters.h"
#include "Engine/Model/ParameterIds.h"
#include "gp/Messages.h"
#include "gp/RelaxedAtomic.h"
#include "gp/SettingsStore.h"

#include <atomic>
#include <cstdio>

namespace dorvel {

// The chain of hosts is walked anew on each call, so the answer follows the form if its host
// changes. The nearest MainPanel wins, and an unhosted form gets null.
MainPanel* EditorForm::mainPanel() const
{
    // Forms inside sub-forms reach the panel through their hosts' parents.
    for (vgl::FormContainer* c = host(); c; c = c->parent())
        if (auto* panel = dynamic_cast<MainPanel*>(c))
            return panel;
    return nullptr;
}

Engine* EditorForm::engine()
{
    // Only an engine that was found is kept: without a panel the lookup is tried again at the next
    // call. Once set, the pointer is not compared with the panel's engine again, so a different
    // engine has to come through setEngine.
    if (!mEngine)
        if (MainPanel* panel = mainPanel())
            mEngine = panel->engine();
    return mEngine;
}

int32_t EditorForm::currentSlot() const
{
    const MainPanel* panel = mainPanel();
    return panel ? panel->currentSlot() : -1;
}

int32_t EditorForm::currentGroup() const
{
    const MainPanel* panel = mainPanel();
    return panel ? panel->currentGroup() : -1;
}

void EditorForm::setCurrentGroup(int32_t group)
{
    if (MainPanel* panel = mainPanel())
        panel->setCurrentGroup(group);
}

int32_t EditorForm::currentZone() const
{
    const MainPanel* panel = mainPanel();
    return panel ? panel->currentZone() : -1;
}

void EditorForm::setCurrentZone(int32_t slot, Zone* zone, bool force)
{
    if (MainPanel* panel = mainPanel())
        panel->setCurrentZone(slot, zone, force);
}

int32_t EditorForm::currentSourceZone() const
{
    const MainPanel* panel = mainPanel();
    return panel ? panel->currentSourceZone() : -1;
}

int32_t EditorForm::linkMasterZoneIndex()
{
    return currentSourceZone();
}

void EditorForm::selectZone(int32_t index)
{
    if (MainPanel* panel = mainPanel())
        panel->selectZone(index);
}

int32_t EditorForm::selectZoneAtKey(int32_t key)
{
    if (MainPanel* panel = mainPanel())
        panel->selectZoneAtKey(key);
    return 0;
}

Zone* EditorForm::zoneAtKey(int32_t key) const
{
    const MainPanel* panel = mainPanel();
    return panel ? panel->zoneAtKey(key) : nullptr;
}

int32_t EditorForm::stepZone(bool up)
{
    MainPanel* panel = mainPanel();
    return panel ? panel->stepZone(up) : -1;
}

int32_t EditorForm::contextZone() const
{
    const MainPanel* panel = mainPanel();
    return panel ? panel->contextZone() : -1;
}

void EditorForm::setContextZone(int32_t zone)
{
    if (MainPanel* panel = mainPanel())
        panel->setContextZone(zone);
}

void EditorForm::getParameter(uint32_t& out, int32_t id, int32_t group, int32_t zone)
{
    // Cleared before the panel is asked, so a caller without a panel reads 0 and not an
    // uninitialised word.
    out = 0;
    if (MainPanel* panel = mainPanel())
        panel->getParameter(out, id, group, zone);
}



int32_t EditorForm::selectOnlyGroup(int32_t slot, int32_t group)
{
    if (MainPanel* panel = mainPanel())
        panel->selectOnlyGroup(slot, group);
    return 0;
}

void EditorForm::applyGroupSelection(int32_t slot)
{
    if (MainPanel* panel = mainPanel())
        panel->applyGroupSelection(slot);
}

bool EditorForm::isEditAllGroups() const
{
    const MainPanel* panel = mainPanel();
    return panel && panel->isEditAllGroups();
}

int32_t EditorForm::sourceViewMode() const
{
    const MainPanel* panel = mainPanel();
    return panel ? panel->sourceViewMode() : 0;
}

bool EditorForm::isPanelInactive() const
{
    const MainPanel* panel = mainPanel();
    return !panel || panel->isInactive();
}

void EditorForm::refresh(int32_t flags)
{
    if (MainPanel* panel = mainPanel())
        panel->refresh(flags);
}

void EditorForm::selectSlot(int32_t slot)
{
    if (MainPanel* panel = mainPanel())
        panel->selectSlot(slot);
}

int32_t EditorForm::selectedEffectSlot() const
{
    const MainPanel* panel = mainPanel();
    return panel ? panel->selectedEffectSlot() : 0;
}

void EditorForm::setSelectedEffectSlot(int32_t slot)
{
    if (MainPanel* panel = mainPanel())
        panel->setSelectedEffectSlot(slot);
}

bool EditorForm::mapSlices()
{
    MainPanel* panel = mainPanel();
    return panel && panel->mapSlices();
}

AutomationEntry* EditorForm::findHostAutomation(int32_t tag, bool instrumentLevel, int32_t modIdx)
{
    Engine* eng = engine();
    const int32_t slot = currentSlot();
    // Group -1 asks for the instrument's own automation; otherwise the search is in the current
    // group.
    return eng && slot >= 0
               ? eng->findAutomation(slot, instrumentLevel ? -1 : currentGroup(), modIdx, kAutomationHost, tag)
               : nullptr;
}

AutomationEntry* EditorForm::findMidiAutomation(int32_t tag, bool instrumentLevel, int32_t modIdx)
{
    Engine* eng = engine();
    const int32_t slot = currentSlot();
    return eng && slot >= 0 ? eng->findAutomation(slot, instrumentLevel ? -1 : currentGroup(), modIdx,
                                                  kAutomationMidiController, tag)
                            : nullptr;
}

const Group* EditorForm::currentGroupRecord()
{
    Engine* eng = engine();
    const int32_t slot = currentSlot();
    const Instrument* instrument = eng && slot >= 0 ? eng->slotInstrument(slot) : nullptr;
    return instrument ? instrument->group(currentGroup()) : nullptr;
}

bool EditorForm::isInternalAssignedTo(int32_t m, int32_t t, int32_t type)
{
    const Group* group = currentGroupRecord();
    if (!group || m < 0 || m >= kNumInternalModulators)
        return false;
    const InternalModulator& mod = group->internalModulators[m];
    if (relaxedLoad(mod.modulatorType) != type || relaxedLoad(mod.routes[0].target) != t)
        return false;
    // The envelope type counts only when an envelope was asked for; an LFO or follower has already
    // passed on its type and first target.
    return type != kModulatorEnvelope || relaxedLoad(mod.envelope.envelopeType) == kEnvelopeAhdsr;
}

bool EditorForm::isExternalAssignedTo(int32_t m, int32_t t, int32_t source)
{
    const Group* group = currentGroupRecord();
    if (!group || m < 0 || m >= kNumExternalModulators)
        return false;
    const ExternalModulator& mod = group->externalModulators[m];
    return relaxedLoad(mod.enabled) && relaxedLoad(mod.source) == source && relaxedLoad(mod.routes[0].target) == t;
}

bool EditorForm::isLfoAssignedTo(int32_t m, int32_t t)
{
    return isInternalAssignedTo(m, t, kModulatorLfo);
}

bool EditorForm::isEnvelopeAssignedTo(int32_t m, int32_t t)
{
    return isInternalAssignedTo(m, t, kModulatorEnvelope);
}

bool EditorForm::isEnvelopeFollowerAssignedTo(int32_t m, int32_t t)
{
    return isInternalAssignedTo(m, t, kModulatorEnvelopeFollower);
}

bool EditorForm::isKeyPositionAssignedTo(int32_t m, int32_t t)
{
    return isExternalAssignedTo(m, t, kSourceKeyPos);
}

bool EditorForm::isVelocityAssignedTo(int32_t m, int32_t t)
{
    return isExternalAssignedTo(m, t, kSourceVelocity);
}

void EditorForm::refreshSourceForm()
{
    if (MainPanel* panel = mainPanel())
        panel->refreshSourceForm();
}

void EditorForm::showVolumeDb()
{
    if (MainPanel* panel = mainPanel())
        if (SourceForm* source = panel->sourceForm())
            source->showVolumeDb();
}

void EditorForm::sendSourceSubCommand(const char* text)
{
    if (MainPanel* panel = mainPanel())
        if (SourceForm* source = panel->sourceForm())
            source->sendSourceSubCommand(text);
}

void EditorForm::selectAllSlices(int32_t slot, int32_t zone)
{
    if (MainPanel* panel = mainPanel())
        panel->selectAllSlices(slot, zone);
}

void EditorForm::exportSliceMidiFile(int32_t slot, int32_t zone)
{
    if (MainPanel* panel = mainPanel())
        panel->exportSliceMidiFile(slot, zone);
}


namespace {

// A function-local static is built at first use, so the tap does not depend on the order of static
// initialisation. The reference lets setEditorEngineTap replace the function that tell() calls.
std::function<void(const EditorEngineCall&)>& engineTap()
{
    static std::function<void(const EditorEngineCall&)> tap;
    return tap;
}

void tell(const EditorEngineCall& call)
{
    if (engineTap())
        engineTap()(call);
}

} // namespace

void setEditorEngineTap(std::function<void(const EditorEngineCall&)> tap)
{
    engineTap() = std::move(tap);
}

void EditorForm::showAutomationDialog(int32_t id, bool instrumentLevel, int32_t modIdx)
{
    if (MainPanel* panel = mainPanel()) {
        tell({EditorEngineCall::kAutomationDialog, currentSlot(), id, 0, modIdx, instrumentLevel ? -1 : currentGroup(),
              0});
        panel->showAutomationDialog(id, 0, instrumentLevel ? 1 : 0, modIdx);
    }
}

void EditorForm::setGroupParameter(int32_t id, uint32_t value, int32_t group, int32_t flags)
{
    if (MainPanel* panel = mainPanel()) {
        // The record has no field for flags, so they travel in target, with modulator -1. A tap
        // must therefore read target differently here than for setInstrumentParameter, where it is
        // the write's own target.
        tell({EditorEngineCall::kSetParameter, currentSlot(), id, value, -1, group, flags});
        panel->setGroupParameter(id, value, group, flags);
    }
}

void EditorForm::setInstrumentParameter(int32_t slot, int32_t id, uint32_t word, int32_t modulator, int32_t group,
                                        int32_t target)
{
    Engine* eng = engine();
    // A write without an engine or slot is dropped before the tap is told, so no record of it
    // appears.
    if (!eng || slot < 0)
        return;
    tell({EditorEngineCall::kSetParameter, slot, id, word, modulator, group, target});
    eng->parameters().set(slot, id, word, modulator, group, target);
}

void EditorForm::commitKnob(int32_t slot, int32_t id, float position, float value, int32_t modulator,
                            int32_t group)
{
    // Both writes need the same slot, modulator and group. For a knob at position 0.5 whose value
    // is 0.25, the first carries 0.5 on automation_value with id as target, and the second carries
    // 0.25 on id with target 0.
    setInstrumentParameter(slot, ParameterId::automation_value, parameterWord(position), modulator, group, id);
    setInstrumentParameter(slot, id, parameterWord(value), modulator, group, 0);
}

bool EditorForm::suspendEngine()
{
    Engine* eng = engine();
    if (!eng)
        return false;
    // Told before the attempt, so a kSuspend record does not prove that the engine suspended; the
    // returned bool tells that.
    tell({EditorEngineCall::kSuspend});
    return eng->suspend();
}

void EditorForm::resumeEngine()
{
    if (Engine* eng = engine()) {
        tell({EditorEngineCall::kResume});
        eng->resume();
    }
}

// The exchange reads and clears the mark in one step; with a separate load and store, a mark set
// by the audio thread in between would be lost. Relaxed order covers the mark alone and promises
// nothing about other data that thread wrote.
bool takeAutomationChange(AutomationEntry* entry, const vgl::Control* control)
{
    if (!entry || !control || !control->isVisible())
        return false;
    // The audio thread marks the entry when it applies a value.
    return std::atomic_ref<uint8_t>(entry->hasNewValue).exchange(0, std::memory_order_relaxed) != 0;
}

vgl::Control* requireControl(const vgl::Form& owner, int32_t id, const char* kind, const char* form, int line)
{
    vgl::Control* control = owner.controlById(id);
    // The kind is compared as text. Callers static_cast the result to the matching control class,
    // and this check is what makes that cast valid.
    if (!control || control->kind() != kind) {
        std::fprintf(stderr, "%s: control %d is %s, not a %s: the form resource is damaged\n", form, int(id),
                     control ? control->kind().c_str() : "missing", kind);
        fatalError(form, line);
    }
    return control;
}

vgl::Control* EditorForm::bindControl(int32_t id, const char* kind, const char* form, int line)
{
    vgl::Control* control = requireControl(*this, id, kind, form, line);
    // Each call adds the form as a listener again, so a form that can be bound twice needs its own
    // guard, as DelayPanel has with mBound.
    control->addListener(this);
    return control;
}

int32_t noteMenuIndexToNoteValue(int32_t index)
{
    // Menu rows count from 0 and codes from 1, so row 0 gives 1 and row 13 gives 14. An index
    // outside the menu, such as -1, gives 5, the code of row 4.
    return index >= 0 && index <= 13 ? index + 1 : 5;
}

int32_t noteValueToNoteMenuIndex(int32_t code)
{
    // A code outside 1..14 gives -1 for no row. The fallback above is not undone here: index 20
    // becomes code 5, which comes back as row 4.
    return code >= 1 && code <= 14 ? code - 1 : -1;
}

} // namespace dorvel
