/*
 * Gives editor forms their way to the main panel and the engine, and runs the table that ties
 * controls to parameters. Most calls look up the MainPanel through the form's hosts and pass on to
 * it, with a neutral result when there is none. bindParameters fills the table, showParameters
 * carries the model's values to the controls, and commitParameter carries the user's values back.
 * lookupParameterAutomation has to find the automation entries before takeParameterAutomation can
 * notice their changes. Parameter writes and edit locks are also reported to an optional tap.
 */
#include "DorvelUI/Forms/EditorForm.h"

#include "DorvelUI/Shell/AppSettings.h"
#include "DorvelUI/MainPanel/MainPanel.h"
#include "DorvelUI/Source/SourceForm.h"

#include "Engine/Edit/EngineEditor.h"
#include "Engine/Model/AutomationList.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/InstrumentParameters.h"
#include "Engine/Model/ParameterIds.h"
#include "gp/Messages.h"
#include "gp/RelaxedAtomic.h"
#include "gp/SettingsStore.h"
#include "vgl/GuiEvents.h"
#include "vgl/Selector.h"
#include "vgl/Switch.h"
#include "vgl/ValueEdit.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

namespace dorvel {

MainPanel* EditorForm::mainPanel() const
{
    // Forms inside sub-forms reach the panel through their hosts' parents.
    for (vgl::FormContainer* c = host(); c; c = c->parent())
        if (auto* panel = dynamic_cast<MainPanel*>(c))
            return panel;
    return nullptr;
}

EngineEditor* EditorForm::engine()
{
    // The engine is kept once found. A null result is not, so a form asked before it has a panel
    // looks again on the next call.
    if (!mEngine)
        if (MainPanel* panel = mainPanel())
            mEngine = panel->engine();
    return mEngine;
}

int32_t EditorForm::currentSlot() const
{
    const MainPanel* panel = mainPanel();
    // A negative slot stands for none, and the methods here that reach the engine with a slot test
    // for it first.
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

void EditorForm::setCurrentZone(int32_t slot, const Zone* zone, bool force)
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

const Zone* EditorForm::zoneAtKey(int32_t key) const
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
    // Cleared first, so a form without a panel hands back 0 and not whatever the caller's variable
    // held.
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
    // No panel counts as inactive.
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
    EngineEditor* eng = engine();
    const int32_t slot = currentSlot();
    return eng && slot >= 0
               ? eng->findAutomation(slot, instrumentLevel ? -1 : currentGroup(), modIdx, kAutomationHost, tag)
               : nullptr;
}

AutomationEntry* EditorForm::findMidiAutomation(int32_t tag, bool instrumentLevel, int32_t modIdx)
{
    EngineEditor* eng = engine();
    const int32_t slot = currentSlot();
    return eng && slot >= 0 ? eng->findAutomation(slot, instrumentLevel ? -1 : currentGroup(), modIdx,
                                                  kAutomationMidiController, tag)
                            : nullptr;
}

const Group* EditorForm::currentGroupRecord()
{
    EngineEditor* eng = engine();
    const int32_t slot = currentSlot();
    const Instrument* instrument = eng && slot >= 0 ? eng->instrument(slot) : nullptr;
    return instrument ? instrument->group(currentGroup()) : nullptr;
}

bool EditorForm::isInternalAssignedTo(int32_t m, int32_t t, int32_t type)
{
    const Group* group = currentGroupRecord();
    if (!group || m < 0 || m >= kNumInternalModulators)
        return false;
    const InternalModulator& mod = group->internalModulators[m];
    // Only the first route is compared, so a modulator that reaches the target through a later
    // route does not count. The fields are loaded one by one, so the answer is no single snapshot
    // if the modulator is being changed meanwhile.
    if (relaxedLoad(mod.modulatorType) != type || relaxedLoad(mod.routes[0].target) != t)
        return false;
    // An envelope must also be of the AHDSR type, and the other modulator types have no such
    // condition.
    return type != kModulatorEnvelope || relaxedLoad(mod.envelope.envelopeType) == kEnvelopeAhdsr;
}

bool EditorForm::isExternalAssignedTo(int32_t m, int32_t t, int32_t source)
{
    const Group* group = currentGroupRecord();
    if (!group || m < 0 || m >= kNumExternalModulators)
        return false;
    const ExternalModulator& mod = group->externalModulators[m];
    // A switched-off modulator is not assigned, whatever its source and target say. Here too only
    // the first route counts.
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

std::function<void(const EditorEngineCall&)>& engineTap()
{
    // One tap is shared by all forms and is built on first use.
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
    // An empty function turns the reports off again, because tell() tests the tap before calling
    // it.
    engineTap() = std::move(tap);
}

void EditorForm::showAutomationDialog(int32_t id, bool instrumentLevel, int32_t modIdx)
{
    if (MainPanel* panel = mainPanel()) {
        // The report names the level by its group, -1 for the instrument, while the panel takes it
        // as a flag of 1 or 0.
        tell({EditorEngineCall::kAutomationDialog, currentSlot(), id, 0, modIdx, instrumentLevel ? -1 : currentGroup(),
              0});
        panel->showAutomationDialog(id, 0, instrumentLevel ? 1 : 0, modIdx);
    }
}

void EditorForm::setGroupParameter(int32_t id, uint32_t value, int32_t group, int32_t flags)
{
    if (MainPanel* panel = mainPanel()) {
        tell({EditorEngineCall::kSetParameter, currentSlot(), id, value, -1, group, flags});
        panel->setGroupParameter(id, value, group, flags);
    }
}

void EditorForm::setInstrumentParameter(int32_t slot, int32_t id, uint32_t word, int32_t modulator, int32_t group,
                                        int32_t target)
{
    EngineEditor* eng = engine();
    if (!eng || slot < 0)
        return;
    // Reported just before the write, and only past the checks above, so the tap does not hear of
    // an edit dropped for want of an engine or slot.
    tell({EditorEngineCall::kSetParameter, slot, id, word, modulator, group, target});
    eng->parameters().set(slot, id, word, modulator, group, target);
}

void EditorForm::commitKnob(int32_t slot, int32_t id, float position, float value, int32_t modulator,
                            int32_t group)
{
    // A knob takes two writes: its position under automation_value, with the parameter's id in the
    // last argument, and then the value under the parameter's own id. Callers pass both because
    // the value need not follow from the position alone.
    setInstrumentParameter(slot, ParameterId::automation_value, parameterWord(position), modulator, group, id);
    setInstrumentParameter(slot, id, parameterWord(value), modulator, group, 0);
}

FormEditLock::FormEditLock(FormEditLock&& other) noexcept
    : mLock(std::move(other.mLock)), mTaken(std::exchange(other.mTaken, false))
{
}

FormEditLock& FormEditLock::operator=(FormEditLock&& other) noexcept
{
    // Without this test, assigning a lock to itself would release it. Otherwise the lock held so
    // far is let go before the new one is taken over.
    if (this != &other) {
        release();
        mLock = std::move(other.mLock);
        mTaken = std::exchange(other.mTaken, false);
    }
    return *this;
}

void FormEditLock::release()
{
    // The exchange makes a second call harmless, and the resume is reported only after the lock
    // has really been let go.
    if (!std::exchange(mTaken, false))
        return;
    mLock.release();
    tell({EditorEngineCall::kResume});
}

FormEditLock EditorForm::tryLockEngine()
{
    EngineEditor* eng = engine();
    if (!eng)
        return {};
    // Reported before the lock is asked for, so the tap hears of the attempt whatever its outcome.
    // A form with no engine reports nothing.
    tell({EditorEngineCall::kSuspend});
    return FormEditLock(eng->lockEdits());
}

FormEditLock EditorForm::lockEngine()
{
    FormEditLock lock = tryLockEngine();
    // Having no engine is not a refusal, so the panel is not told of one.
    if (!engine())
        return lock;
    // Read before the release below, so that the panel is told how the attempt went and not the
    // state after it.
    const bool held = bool(lock);
    // The user hears of a refusal with the engine free again.
    if (!held)
        lock.release();
    if (MainPanel* panel = mainPanel())
        panel->noteEditLock(held);
    return lock;
}

bool takeAutomationChange(AutomationEntry* entry, const vgl::Control* control)
{
    // A hidden control returns before the mark is touched, so the change is still waiting when the
    // control is shown again.
    if (!entry || !control || !control->isVisible())
        return false;
    // The audio thread marks the entry when it applies a value.
    return std::atomic_ref<uint8_t>(entry->hasNewValue).exchange(0, std::memory_order_relaxed) != 0;
}

vgl::Control* requireControl(const vgl::Form& owner, int32_t id, const char* kind, const char* form, int line)
{
    vgl::Control* control = owner.controlById(id);
    // The kind is checked as well as the id, because callers such as bindParameters static_cast
    // the control to its concrete class on the strength of it.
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
    control->addListener(this);
    return control;
}

uint32_t EditorForm::knobResetMode()
{
    return appSettings().enableDefaultClick ? kKnobResetToDefault : kKnobNoReset;
}

// --- The parameter table ---

const char* controlKindOf(const FormParameter& row)
{
    // The casts in commitRow and showParameters rely on this pairing. The default covers Knob,
    // Amount and NegatedAmount, which all stand on a Selector.
    switch (row.use) {
    case ControlUse::Toggle: return vgl::Switch::kindName();
    case ControlUse::Field:
    case ControlUse::PercentField: return vgl::ValueEdit::kindName();
    default: return vgl::Selector::kindName();
    }
}

namespace {

// The knobs that take the options' reset gesture.
bool isKnob(const FormParameter& row)
{
    // NegatedAmount stands on a Selector too but is left out, so its reset mode and default value
    // are not set here.
    return row.use == ControlUse::Knob || row.use == ControlUse::Amount;
}

bool hasMapping(const FormParameter& row)
{
    // These rows convert between a 0..1 position and the parameter's value. Amounts and toggles
    // are written without a mapping.
    return row.use == ControlUse::Knob || row.use == ControlUse::Field || row.use == ControlUse::PercentField;
}

bool inTable(const FormParameter& row, std::span<const FormParameter> only)
{
    // Rows are told apart by address, not by content: the span has to be a part of the very array
    // that was bound, and a copy of a row would not match. An empty span means the whole table.
    return only.empty() || (&row >= only.data() && &row < only.data() + only.size());
}

} // namespace

void EditorForm::bindParameters(std::span<const FormParameter> rows, const char* form, std::source_location at)
{
    AutomationParameterTable defaults;
    for (const FormParameter& row : rows) {
        if (TableEntry* bound = tableEntry(row)) {
            // Bound before: the same control, or a new one once the form
            // read its resource again.
            bound->control = bindTableControl(row, form, int(at.line()));
            continue;
        }
        TableEntry entry;
        // The table keeps the row's address, so the array passed in has to live as long as the
        // form uses the table.
        entry.row = &row;
        entry.control = bindTableControl(row, form, int(at.line()));
        if (hasMapping(row))
            entry.mapping.resetFromTable(row.parameter);
        if (isKnob(row)) {
            auto* knob = static_cast<vgl::Selector*>(entry.control);
            knob->setResetMode(knobResetMode());
            // A negative resetPosition asks for the parameter table's default.
            const float reset = row.resetPosition >= 0.0f ? row.resetPosition : defaults.defaultValue(row.parameter);
            // A Knob's default is a position and has to be stretched over the selector's range:
            // 0.25 on a range of -1 to 1 becomes -0.5. An Amount row works in the selector's own
            // units and takes the number as it is.
            knob->setDefaultValue(row.use == ControlUse::Knob ? knobValueAt(*knob, reset) : reset);
        }
        mTable.push_back(entry);
    }
}

vgl::Control* EditorForm::bindTableControl(const FormParameter& row, const char* form, int line)
{
    vgl::Control* control = requireControl(*this, row.control, controlKindOf(row), form, line);
    // A control with several rows listens once.
    for (const TableEntry& entry : mTable)
        if (entry.control == control)
            return control;
    control->addListener(this);
    return control;
}

std::vector<const FormParameter*> EditorForm::parameterRows() const
{
    std::vector<const FormParameter*> rows;
    for (const TableEntry& entry : mTable)
        rows.push_back(entry.row);
    return rows;
}

EditorForm::TableEntry* EditorForm::tableEntry(int32_t controlId)
{
    // Where a control has several rows, the one bound first answers. The overload that takes a row
    // reaches the others.
    for (TableEntry& entry : mTable)
        if (entry.row->control == controlId)
            return &entry;
    return nullptr;
}

EditorForm::TableEntry* EditorForm::tableEntry(const FormParameter& row)
{
    for (TableEntry& entry : mTable)
        if (entry.row == &row)
            return &entry;
    return nullptr;
}

const FormParameter* EditorForm::parameterRow(int32_t controlId) const
{
    for (const TableEntry& entry : mTable)
        if (entry.row->control == controlId)
            return entry.row;
    return nullptr;
}

vgl::Control* EditorForm::tableControl(int32_t controlId) const
{
    for (const TableEntry& entry : mTable)
        if (entry.row->control == controlId)
            return entry.control;
    return nullptr;
}

ParameterMapping* EditorForm::parameterMapping(int32_t controlId)
{
    TableEntry* entry = tableEntry(controlId);
    // Points into the table, so it is best not kept across a bindParameters call that adds rows.
    return entry ? &entry->mapping : nullptr;
}

bool EditorForm::amountGateOpen(const FormParameter& row, int32_t group)
{
    if (!row.gated)
        return true;
    EngineEditor* eng = engine();
    const int32_t slot = currentSlot();
    const Instrument* instrument = eng && slot >= 0 ? eng->instrument(slot) : nullptr;
    const Group* g = instrument ? instrument->group(group) : nullptr;
    if (!g || row.modulator < 0 || row.modulator >= kNumExternalModulators)
        return false;
    // A modulator can be reassigned, so a gated row applies only while the modulator is enabled
    // and its source and first target are the ones the row names. Otherwise the knob would change
    // the amount of some other assignment.
    const ExternalModulator& m = g->externalModulators[row.modulator];
    return relaxedLoad(m.enabled) && relaxedLoad(m.source) == row.gateSource
           && relaxedLoad(m.routes[0].target) == row.gateTarget;
}

bool EditorForm::commitParameter(int32_t controlId, int32_t group, void* data)
{
    return commitRow(tableEntry(controlId), nullptr, group, data);
}

bool EditorForm::commitParameter(const FormParameter& row, int32_t group, void* data)
{
    // Names the exact row, which a control with several rows needs, since its id leads only to the
    // first.
    return commitRow(tableEntry(row), nullptr, group, data);
}

bool EditorForm::commitParameterAt(int32_t controlId, float position, int32_t group, void* data)
{
    TableEntry* entry = tableEntry(controlId);
    // Only Knob rows take a position from the caller, and other uses are refused with false.
    return entry && entry->row->use == ControlUse::Knob && commitRow(entry, &position, group, data);
}

bool EditorForm::commitRow(TableEntry* entry, const float* position, int32_t group, void* data)
{
    // False means that the table has no such row. From here on the answer is true even when
    // nothing is written, as with no slot, a closed gate or a click that moved nothing.
    if (!entry)
        return false;
    const FormParameter& row = *entry->row;
    const int32_t slot = currentSlot();
    if (slot < 0)
        return true;
    const bool instrumentLevel = row.level == ParameterLevel::Instrument;
    const int32_t named = instrumentLevel ? -1 : group;
    if (row.use == ControlUse::Amount && !amountGateOpen(row, named))
        return true;
    // What the user set, read before the hook: a refresh it causes shows the
    // model's old value on the control.
    float reading = 0.0f;
    switch (row.use) {
    case ControlUse::Knob:
    case ControlUse::NegatedAmount: {
        const auto* knob = static_cast<const vgl::Selector*>(entry->control);
        // Read as a share of the selector's range, not in its own units. For a NegatedAmount, a
        // quarter of the way is written further down as -0.25.
        reading = position ? *position : knobPosition(*knob, selectorPosition(data, knob));
        break;
    }
    case ControlUse::Amount: reading = selectorPosition(data, static_cast<vgl::Selector*>(entry->control)); break;
    // The switch itself is asked and the event data is ignored, unlike in the other cases.
    case ControlUse::Toggle: reading = static_cast<vgl::Switch*>(entry->control)->state() != 0 ? 1.0f : 0.0f; break;
    case ControlUse::Field:
    case ControlUse::PercentField: reading = fieldNumber(data, static_cast<vgl::ValueEdit*>(entry->control)); break;
    }
    // Has to come before the test for an unmoved control, which would return on a Ctrl-click that
    // changed nothing and leave the dialog closed.
    if (row.use != ControlUse::Toggle && row.automationDialog && isCtrlRelease(data))
        showAutomationDialog(row.parameter, instrumentLevel, row.modulator);
    // A click that leaves the control where it stood (a knob's press, or the
    // Ctrl-click that asks for the automation dialog) is no edit.
    if (isButtonClick(data) && showsParameterValue(*entry, reading, named))
        return true;
    // Called once the early returns are past, so the hook does not run for a click that is no
    // edit.
    beforeParameterCommit(row);
    ParameterMapping& mapping = entry->mapping;
    switch (row.use) {
    case ControlUse::Knob:
    case ControlUse::Field:
    case ControlUse::PercentField: {
        // place is the 0..1 position and typed the number in the parameter's own terms. A percent
        // field at 50 gives place 0.5, while a plain field finds its place by running the number
        // through the mapping.
        float place = reading;
        float typed = reading;
        if (row.use == ControlUse::PercentField) {
            place = reading * 0.01f;
        } else if (row.use == ControlUse::Field) {
            typed = row.fromTyped ? row.fromTyped(reading) : reading;
            mapping.setFromValue(typed, false);
            place = mapping.currentPosition;
        }
        // A percent field at 150 gives 1.5, which is held at 1, and the value written is then the
        // mapping's top. With writesTyped the number goes out as typed and only the position is
        // limited.
        place = std::clamp(place, 0.0f, 1.0f);
        // Both positions are set before mappedValue() is asked, so the value belongs to the new
        // place and the mapping is not left heading for an old target.
        mapping.currentPosition = mapping.targetPosition = place;
        commitKnob(slot, row.parameter, place, row.writesTyped ? typed : mapping.mappedValue(), row.modulator, named);
        break;
    }
    case ControlUse::Amount:
    case ControlUse::NegatedAmount: {
        const float amount = row.use == ControlUse::Amount ? reading : -reading;
        // Shifts an amount of -1..1 into the 0..1 range of a position: 0 becomes 0.5 and -0.5
        // becomes 0.25. As in commitKnob, the position goes first and the amount follows.
        setInstrumentParameter(slot, ParameterId::automation_value, parameterWord(0.5f + 0.5f * amount),
                               row.modulator, named, row.parameter);
        setInstrumentParameter(slot, row.parameter, parameterWord(amount), row.modulator, named, 0);
        break;
    }
    case ControlUse::Toggle:
        // The cast keeps the word an integer. As a float, 1.0 has the bits 0x3f800000, whose
        // lowest byte, the one showParameters tests, is zero.
        setInstrumentParameter(slot, row.parameter, parameterWord(int32_t(reading != 0.0f ? 1 : 0)), row.modulator,
                               named, 0);
        break;
    }
    return true;
}

bool EditorForm::showsParameterValue(const TableEntry& entry, float reading, int32_t group)
{
    // Far below one step of any control.
    constexpr float kSame = 1e-5f;
    const FormParameter& row = *entry.row;
    switch (row.use) {
    // Compared with the position last shown or committed, without asking the engine. This holds
    // only as long as showParameters and commitRow keep the mapping up to date.
    case ControlUse::Knob: return std::fabs(reading - entry.mapping.currentPosition) <= kSame;
    case ControlUse::Amount:
    case ControlUse::NegatedAmount: {
        EngineEditor* eng = engine();
        if (!eng)
            return false;
        const float amount = eng->parameters().get(currentSlot(), row.parameter, kReadRaw, row.modulator, group, 0).asFloat();
        // The reading gets the same sign that commitRow would write, so a NegatedAmount knob at
        // 0.25 equals a stored -0.25.
        return std::fabs((row.use == ControlUse::Amount ? reading : -reading) - amount) <= kSame;
    }
    // Toggles and fields never count as unmoved, so a click on a switch goes through as an edit.
    default: return false;
    }
}

void EditorForm::showParameters(const vgl::Control* except, std::span<const FormParameter> only)
{
    EngineEditor* eng = engine();
    const int32_t slot = currentSlot();
    if (!eng || slot < 0 || !eng->instrument(slot))
        return;
    const int32_t group = currentGroup();
    for (TableEntry& entry : mTable) {
        const FormParameter& row = *entry.row;
        // A null except skips nothing, because bound controls are not null.
        if (row.shownByForm || entry.control == except || !inTable(row, only))
            continue;
        const int32_t named = row.level == ParameterLevel::Instrument ? -1 : group;
        if (named >= 0 && !eng->instrument(slot)->group(named))
            continue;
        // While the gate is closed the knob stays where it is and does not show an amount that
        // belongs to another assignment.
        if (row.use == ControlUse::Amount && !amountGateOpen(row, named))
            continue;
        const int32_t mode = row.shownNormalised ? kReadNormalised : kReadRaw;
        const ParameterReading value = eng->parameters().get(slot, row.parameter, mode, row.modulator, named, 0);
        switch (row.use) {
        case ControlUse::Knob: {
            // A normalised reading already is the position, while a raw one has to go through the
            // mapping. Either way currentPosition ends up current, and showsParameterValue depends
            // on that.
            if (row.shownNormalised)
                entry.mapping.currentPosition = value.asFloat();
            else
                entry.mapping.setFromValue(value.asFloat(), false);
            auto* knob = static_cast<vgl::Selector*>(entry.control);
            knob->setValue(knobValueAt(*knob, entry.mapping.currentPosition));
            break;
        }
        case ControlUse::Amount: static_cast<vgl::Selector*>(entry.control)->setValue(value.asFloat()); break;
        case ControlUse::NegatedAmount:
            // Takes off the sign that commitRow puts on, so a stored -0.25 shows as 0.25.
            static_cast<vgl::Selector*>(entry.control)->setValue(std::fabs(value.asFloat()));
            break;
        case ControlUse::Toggle:
            // Switches stand on byte fields: the word's lowest eight bits.
            static_cast<vgl::Switch*>(entry.control)->setState((value.word & 0xff) != 0 ? 1 : 0);
            break;
        // Fields are not filled here, so their number and text have to come from the form.
        case ControlUse::Field:
        case ControlUse::PercentField: break;
        }
    }
}

void EditorForm::lookupParameterAutomation()
{
    for (TableEntry& entry : mTable) {
        const FormParameter& row = *entry.row;
        // Cleared before the checks, so that a row without a match does not keep an entry from an
        // earlier slot or group. The entries belong to the slot and group current now, so the
        // lookup has to be repeated when either changes.
        entry.automation = nullptr;
        if (row.automation == ControlAutomation::None || currentSlot() < 0)
            continue;
        const bool instrumentLevel = row.level == ParameterLevel::Instrument;
        if (row.automation != ControlAutomation::Midi)
            entry.automation = findHostAutomation(row.parameter, instrumentLevel, row.modulator);
        // MIDI is the second choice: a row open to both kinds gets its MIDI entry only when no
        // host entry was found.
        if (!entry.automation && row.automation != ControlAutomation::Host)
            entry.automation = findMidiAutomation(row.parameter, instrumentLevel, row.modulator);
    }
}

bool EditorForm::takeParameterAutomation(std::span<const FormParameter> only)
{
    bool moved = false;
    // Does not stop at the first change. Each call to takeAutomationChange also clears a mark, and
    // marks left behind would report the same movement again next time.
    for (TableEntry& entry : mTable)
        if (inTable(*entry.row, only) && entry.control->isVisible()
            && takeAutomationChange(entry.automation, entry.control))
            moved = true;
    return moved;
}

void EditorForm::applyKnobResetMode()
{
    for (TableEntry& entry : mTable)
        if (isKnob(*entry.row))
            static_cast<vgl::Selector*>(entry.control)->setResetMode(knobResetMode());
}

bool isButtonClick(void* data)
{
    // Every commit record starts with the event that caused it.
    const auto* header = static_cast<const vgl::NotificationHeader*>(data);
    // Presses and releases both count here, with any button. isCtrlRelease is the narrower test.
    return header && header->sourceCode == vgl::kMouseButton && header->sourceData;
}

bool isCtrlRelease(void* data)
{
    // Every commit record starts with the event that caused it.
    const auto* header = static_cast<const vgl::NotificationHeader*>(data);
    if (!header || header->sourceCode != vgl::kMouseButton || !header->sourceData)
        return false;
    const auto* e = static_cast<const vgl::MouseButtonEvent*>(header->sourceData);
    // Testing for the release and not the press keeps one click from asking for the dialog twice.
    return e->button == vgl::kButtonLeft && e->action == vgl::kActionReleased
           && (uint32_t(e->modifiers) & vgl::kModCtrl) != 0;
}

float selectorPosition(void* data, const vgl::Selector* control)
{
    // The record is cast without a check of its type, so data has to come from a Selector's own
    // event. With no record the control is asked, and with neither the result is 0.
    const auto* change = static_cast<const vgl::Selector::Change*>(data);
    return change ? change->value : control ? control->value() : 0.0f;
}

float knobPosition(const vgl::Selector& knob, float value)
{
    const float span = knob.maximum() - knob.minimum();
    // A selector whose ends are equal gives 0 and avoids a division by zero. On a range of -50 to
    // 50, a value of 0 gives 0.5, and values outside the range are held at its ends.
    return span != 0.0f ? std::clamp((value - knob.minimum()) / span, 0.0f, 1.0f) : 0.0f;
}

float knobPosition(const vgl::Selector& knob)
{
    return knobPosition(knob, knob.value());
}

float knobValueAt(const vgl::Selector& knob, float position)
{
    // The inverse of knobPosition, but without its clamp: a position outside 0..1 gives a value
    // outside the knob's range.
    return knob.minimum() + position * (knob.maximum() - knob.minimum());
}

float fieldNumber(void* data, const vgl::ValueEdit* control)
{
    const auto* change = static_cast<const vgl::ValueEdit::Change*>(data);
    const float value = change ? change->value : control ? control->value() : 0.0f;
    // Without a control the number counts as real and keeps its fraction.
    const uint32_t type = control ? control->type() : vgl::ValueEdit::kReal;
    if (type == vgl::ValueEdit::kReal)
        return value;
    // Whole-number types lose the fraction towards zero, so 3.7 gives 3 and -3.7 gives -3. A type
    // beyond kChannel has no number to offer and gives 0.
    if (type <= vgl::ValueEdit::kChannel)
        return std::trunc(value);
    return 0.0f;
}

int32_t noteMenuIndexToNoteValue(int32_t index)
{
    // Menu entries 0..13 stand for note values 1..14, and an index outside the menu gives 5, the
    // same as entry 4.
    return index >= 0 && index <= 13 ? index + 1 : 5;
}

int32_t noteValueToNoteMenuIndex(int32_t code)
{
    // The way back: 5 gives entry 4 again. A code outside 1..14 gives -1, which is no menu entry,
    // so the two functions undo each other only within their ranges.
    return code >= 1 && code <= 14 ? code - 1 : -1;
}

} // namespace dorvel
