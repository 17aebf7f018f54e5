#pragma once

#include "vgl/Control.h"
#include "vgl/Form.h"

#include "Engine/Edit/EditLock.h"
#include "Engine/Model/ParameterMapping.h"

#include <cstdint>
#include <functional>
#include <source_location>
#include <span>
#include <utility>
#include <vector>

class AutomationEntry;
class EngineEditor;
class Group;
class LocationPath;
class MonolithReader;
class Stream;
class Zone;

namespace vgl {
class PopupList;
class Selector;
class ValueEdit;
} // namespace vgl

namespace dorvel {

class MainPanel;

// Where a listed control's parameter lives: the instrument, or the group the
// form names when it commits (the current one, or group 0 while every group
// is edited, as the form decides).
enum class ParameterLevel : uint8_t { Instrument, Group };

// How a listed control meets its parameter.
enum class ControlUse : uint8_t {
    // A knob (Selector): its position goes through the parameter's own
    // mapping; the position is written first for soft takeover.
    Knob,
    // A route amount knob (Selector) shown as the amount itself, taken over
    // softly at 0.5 + amount / 2. A gated one (amountRow) acts only while
    // its external modulator has the gate's source and its first route goes
    // to the gate's target.
    Amount,
    // A route amount knob for a route that works downward: it shows the
    // amount's size 0..1 and writes it negated, taken over softly at
    // 0.5 - size / 2; the knob keeps the reset gesture its form gives it.
    NegatedAmount,
    // A switch: 1 while on, 0 while off.
    Toggle,
    // A value field (ValueEdit) typed in the parameter's own units (or in
    // the units the row's conversion takes), a knob by another way: the
    // number goes through the parameter's mapping.
    Field,
    // A value field typed in percent of the knob's travel.
    PercentField,
};

// Which automation of the parameter the control follows at the timer.
enum class ControlAutomation : uint8_t { None, Midi, Host, HostThenMidi };

// One row of a form's parameter table: everything the editor form base needs
// to bind the control, commit it, show the model's value on it, find its
// automation and echo that automation. Build rows with knobRow, amountRow and
// toggleRow and the modifiers below.
struct FormParameter {
    int32_t control = 0;
    int32_t parameter = 0;
    ParameterLevel level = ParameterLevel::Group;
    ControlUse use = ControlUse::Knob;
    int32_t modulator = -1;
    ControlAutomation automation = ControlAutomation::None;
    // The position the knob's reset gesture returns to; below 0: the
    // parameter's default.
    float resetPosition = -1.0f;
    bool gated = false;
    int32_t gateSource = 0;
    int32_t gateTarget = 0;
    // The knob shows the engine's normalised reading, which takes a
    // tempo-synced rate at the song's tempo, instead of the raw value.
    bool shownNormalised = false;
    // A field's typed number in the parameter's own units; null: as typed.
    float (*fromTyped)(float) = nullptr;
    // The field writes that number itself, which may lie beyond the knob's
    // range; the mapping gives only the place soft takeover starts from.
    bool writesTyped = false;
    // The form shows the value itself (a text beside it, a value the knob
    // cannot reach); the base leaves the control alone on refresh.
    bool shownByForm = false;
    // A Ctrl release on the knob opens the parameter's automation dialog.
    bool automationDialog = true;
    // What follows the number in the value text a commit shows; null for
    // a control whose commit shows no value text.
    const char* unit = nullptr;

    constexpr FormParameter withModulator(int32_t m) const
    {
        FormParameter r = *this;
        r.modulator = m;
        return r;
    }
    constexpr FormParameter followingMidi() const
    {
        FormParameter r = *this;
        r.automation = ControlAutomation::Midi;
        return r;
    }
    constexpr FormParameter followingHost() const
    {
        FormParameter r = *this;
        r.automation = ControlAutomation::Host;
        return r;
    }
    constexpr FormParameter followingHostOrMidi() const
    {
        FormParameter r = *this;
        r.automation = ControlAutomation::HostThenMidi;
        return r;
    }
    constexpr FormParameter resettingTo(float position) const
    {
        FormParameter r = *this;
        r.resetPosition = position;
        return r;
    }
    constexpr FormParameter withoutAutomationDialog() const
    {
        FormParameter r = *this;
        r.automationDialog = false;
        return r;
    }
    constexpr FormParameter inUnit(const char* text) const
    {
        FormParameter r = *this;
        r.unit = text;
        return r;
    }
    constexpr FormParameter shownByTheForm() const
    {
        FormParameter r = *this;
        r.shownByForm = true;
        return r;
    }
    constexpr FormParameter shownAtTheSongsTempo() const
    {
        FormParameter r = *this;
        r.shownNormalised = true;
        return r;
    }
    constexpr FormParameter typedAs(float (*convert)(float)) const
    {
        FormParameter r = *this;
        r.fromTyped = convert;
        return r;
    }
    constexpr FormParameter writingTheTypedValue() const
    {
        FormParameter r = *this;
        r.writesTyped = true;
        return r;
    }
};

constexpr FormParameter knobRow(int32_t control, int32_t parameter, ParameterLevel level)
{
    return {control, parameter, level, ControlUse::Knob};
}

constexpr FormParameter amountRow(int32_t control, int32_t parameter, int32_t modulator, int32_t gateSource,
                                  int32_t gateTarget)
{
    FormParameter r{control, parameter, ParameterLevel::Group, ControlUse::Amount, modulator};
    r.gated = true;
    r.gateSource = gateSource;
    r.gateTarget = gateTarget;
    return r;
}

// A route amount of modulator that acts whatever the modulator's source.
constexpr FormParameter routeAmountRow(int32_t control, int32_t parameter, int32_t modulator)
{
    return {control, parameter, ParameterLevel::Group, ControlUse::Amount, modulator};
}

constexpr FormParameter negatedAmountRow(int32_t control, int32_t parameter, int32_t modulator)
{
    return {control, parameter, ParameterLevel::Group, ControlUse::NegatedAmount, modulator};
}

constexpr FormParameter toggleRow(int32_t control, int32_t parameter, ParameterLevel level)
{
    return {control, parameter, level, ControlUse::Toggle};
}

// A field shows what the form formats: its rows are always shown by the form.
constexpr FormParameter fieldRow(int32_t control, int32_t parameter, ParameterLevel level)
{
    FormParameter r{control, parameter, level, ControlUse::Field};
    r.shownByForm = true;
    return r;
}

constexpr FormParameter percentFieldRow(int32_t control, int32_t parameter, ParameterLevel level)
{
    FormParameter r{control, parameter, level, ControlUse::PercentField};
    r.shownByForm = true;
    return r;
}

// The kind name a form resource gives a row's control.
const char* controlKindOf(const FormParameter& row);

// The edit lock a form holds for a structural edit (EditorForm::lockEngine):
// the engine's token, whose taking and letting go the forms' tap sees. False
// when the engine did not let go within its bound: the edit then changes
// nothing.
class [[nodiscard]] FormEditLock {
public:
    FormEditLock() = default;
    FormEditLock(FormEditLock&& other) noexcept;
    FormEditLock& operator=(FormEditLock&& other) noexcept;
    ~FormEditLock() { release(); }

    explicit operator bool() const noexcept { return bool(mLock); }
    // Ends the edit now; the token then holds nothing.
    void release();

private:
    friend class EditorForm;
    explicit FormEditLock(EditLock lock) noexcept : mLock(std::move(lock)), mTaken(true) {}

    EditLock mLock;
    bool mTaken = false;
};

// The base of every form that edits the instrument of the main panel: its
// controls report to the form through one listener, and the edit context
// (slot, group, zone) and the panel's commands come from the panel that
// hosts it. A form that is not hosted answers as if nothing were selected.
class EditorForm : public vgl::Form, public vgl::ControlListener {
public:
    EditorForm() = default;

    virtual void onOptionsChanged() {}
    bool onControlEvent(int32_t controlId, uint32_t code, void* data) override = 0;

    // The engine given at creation, else the panel's, cached once found.
    EngineEditor* engine();
    void setEngine(EngineEditor* engine) { mEngine = engine; }
    MainPanel* mainPanel() const;

    int32_t currentSlot() const;
    int32_t currentGroup() const;
    void setCurrentGroup(int32_t group);
    int32_t currentZone() const;
    void setCurrentZone(int32_t slot, const Zone* zone, bool force);
    int32_t currentSourceZone() const;
    int32_t linkMasterZoneIndex();
    void selectZone(int32_t index);
    int32_t selectZoneAtKey(int32_t key);
    const Zone* zoneAtKey(int32_t key) const;
    int32_t stepZone(bool up);
    int32_t contextZone() const;
    void setContextZone(int32_t zone);
    void getParameter(uint32_t& out, int32_t id, int32_t group, int32_t zone);
    void setGroupParameter(int32_t id, uint32_t value, int32_t group, int32_t flags);
    int32_t selectOnlyGroup(int32_t slot, int32_t group);
    void applyGroupSelection(int32_t slot);
    bool isEditAllGroups() const;
    int32_t sourceViewMode() const;
    bool isPanelInactive() const;
    void refresh(int32_t flags);
    void selectSlot(int32_t slot);
    int32_t selectedEffectSlot() const;
    void setSelectedEffectSlot(int32_t slot);
    // The current zone's slices made zones through the panel's mapping
    // dialog; true once done.
    bool mapSlices();
    // The host or MIDI automation of a parameter of the current slot's
    // instrument (instrumentLevel) or current group; null when none.
    AutomationEntry* findHostAutomation(int32_t tag, bool instrumentLevel, int32_t modIdx = 0);
    AutomationEntry* findMidiAutomation(int32_t tag, bool instrumentLevel, int32_t modIdx = 0);
    // Whether modulator m of the current group is wired to target t by its
    // first route: internal modulator m an LFO, an AHDSR envelope or an
    // envelope follower; external modulator m an enabled key-position or
    // velocity source. False without a current slot or group.
    bool isLfoAssignedTo(int32_t m, int32_t t);
    bool isEnvelopeAssignedTo(int32_t m, int32_t t);
    bool isEnvelopeFollowerAssignedTo(int32_t m, int32_t t);
    bool isKeyPositionAssignedTo(int32_t m, int32_t t);
    bool isVelocityAssignedTo(int32_t m, int32_t t);
    // The instrument header (SourceForm) redraws what it shows at its next
    // tick; showVolumeDb shows the instrument's volume on its fader and in
    // dB in the Source panels at once.
    void refreshSourceForm();
    void showVolumeDb();
    void sendSourceSubCommand(const char* text);
    void selectAllSlices(int32_t slot, int32_t zone);
    void exportSliceMidiFile(int32_t slot, int32_t zone);
    void showAutomationDialog(int32_t id, bool instrumentLevel, int32_t modIdx);

    // Every engine write of the editor forms goes through these, so that one
    // tap sees them in the order they are made.
    void setInstrumentParameter(int32_t slot, int32_t id, uint32_t word, int32_t modulator, int32_t group,
                                int32_t target);
    // A knob's committed position: first echoed on the automation value
    // parameter with the knob's parameter as target (so that automation of
    // it takes over softly from there), then the value itself.
    void commitKnob(int32_t slot, int32_t id, float position, float value, int32_t modulator, int32_t group);
    // The edit lock for a structural edit, held while the token lives. One
    // the engine could not give is let go at once and the user is told (once
    // for a run of them): the caller changes nothing. tryLockEngine tells
    // nobody, for an edit that goes on without the lock.
    FormEditLock lockEngine();
    FormEditLock tryLockEngine();

    // Module presets (EditorFormPresets.cpp). Fills menu with the folders
    // (as submenus, first) and module presets (by name without extension)
    // of folder inside the library container, which the caller opened as
    // container; always true.
    static bool fillPresetMenu(MonolithReader& library, Stream& container, const LocationPath& folder,
                               vgl::PopupList* menu);
    // Loads the preset chosen in a menu filled from "Presets" and folder
    // into the current group (group 0 while every group is edited), or
    // into the instrument when groupLevel is false.
    void loadPresetFromMenu(vgl::PopupList* menu, const LocationPath& folder, bool groupLevel);
    // The library container's location of the preset chosen in such a menu;
    // false when nothing is chosen.
    static bool chosenPresetLocation(vgl::PopupList* menu, const LocationPath& folder, LocationPath& location);

    // The reset mode of knobs: to the default on the reset gesture when the
    // options ask for it, else none.
    static constexpr uint32_t kKnobResetToDefault = 4;
    static constexpr uint32_t kKnobNoReset = 1;
    static uint32_t knobResetMode();

    // The rows of the parameter tables the form bound, in their order.
    std::vector<const FormParameter*> parameterRows() const;

protected:
    // Binding: the control of an id, which must exist with the kind given;
    // anything else is a damaged form resource, a fatal error naming the
    // form and the line that asked.
    vgl::Control* bindControl(int32_t id, const char* kind, const char* form, int line);
    template <class T>
    T* bindAs(int32_t id, const char* form, std::source_location at = std::source_location::current())
    {
        return static_cast<T*>(bindControl(id, T::kindName(), form, int(at.line())));
    }

    // --- The parameter table ---
    // Binds every row's control (a damaged form resource is fatal, as for
    // bindControl) and gives knobs their reset gesture; a form may bind
    // several tables (its own and its base's), each once. Rows of one
    // control are alternatives the form chooses between when it commits.
    void bindParameters(std::span<const FormParameter> rows, const char* form,
                        std::source_location at = std::source_location::current());
    const FormParameter* parameterRow(int32_t controlId) const;
    template <class T>
    T* parameterControl(int32_t controlId) const
    {
        return static_cast<T*>(tableControl(controlId));
    }
    ParameterMapping* parameterMapping(int32_t controlId);
    // A listed control committed (data is its commit record): the automation
    // dialog on a Ctrl release, then the writes, at the row's level (group
    // for group rows). False for a control the table does not list; an
    // amount whose gate is shut writes nothing but counts as handled.
    bool commitParameter(int32_t controlId, int32_t group, void* data);
    // The same for one row of the form's tables, where a control has several.
    bool commitParameter(const FormParameter& row, int32_t group, void* data);
    // A listed knob committed at a position the form worked out (from a
    // value typed elsewhere), as commitParameter does otherwise.
    bool commitParameterAt(int32_t controlId, float position, int32_t group, void* data);
    // Every listed control but except (and those the form shows itself)
    // shows the model's value of the current slot and group; only the rows
    // of one table when only names one.
    void showParameters(const vgl::Control* except, std::span<const FormParameter> only = {});
    void lookupParameterAutomation();
    // Whether automation moved the parameter of any listed control that
    // shows (each moved entry's mark is taken); of one table's rows when only
    // names one.
    bool takeParameterAutomation(std::span<const FormParameter> only = {});
    // The knobs' reset gesture after the options changed.
    void applyKnobResetMode();
    // Called after the automation dialog and before the writes of a commit.
    virtual void beforeParameterCommit(const FormParameter&) {}
    // Whether the row's gate lets it act on the group (always for a row
    // without a gate).
    bool amountGateOpen(const FormParameter& row, int32_t group);

private:
    const Group* currentGroupRecord();
    bool isInternalAssignedTo(int32_t m, int32_t t, int32_t type);
    bool isExternalAssignedTo(int32_t m, int32_t t, int32_t source);
    struct TableEntry {
        const FormParameter* row = nullptr;
        vgl::Control* control = nullptr;
        ParameterMapping mapping;
        AutomationEntry* automation = nullptr;
    };
    vgl::Control* tableControl(int32_t controlId) const;
    TableEntry* tableEntry(int32_t controlId);
    TableEntry* tableEntry(const FormParameter& row);
    vgl::Control* bindTableControl(const FormParameter& row, const char* form, int line);
    bool commitRow(TableEntry* entry, const float* position, int32_t group, void* data);
    // Whether the control's reading is the value the parameter holds now.
    bool showsParameterValue(const TableEntry& entry, float reading, int32_t group);

    EngineEditor* mEngine = nullptr;
    std::vector<TableEntry> mTable;
};

// What an editor form asks of the engine (and the automation dialogs it
// asks the panel for), as a tap sees it.
struct EditorEngineCall {
    enum Kind : int32_t { kSetParameter, kSuspend, kResume, kAutomationDialog };
    Kind kind = kSetParameter;
    int32_t slot = -1;
    int32_t id = 0;
    uint32_t word = 0;
    int32_t modulator = -1;
    int32_t group = -1;
    int32_t target = 0;
};
// One process-wide observer of the forms' engine calls (user-interface
// thread); an empty function removes it.
void setEditorEngineTap(std::function<void(const EditorEngineCall&)> tap);

// Whether automation moved the entry's parameter since the last call, for a
// visible control that shows it (enabled or not); the entry's mark is taken.
// A hidden control leaves the mark, so the value shows once it is shown.
bool takeAutomationChange(AutomationEntry* entry, const vgl::Control* control);

// The control of an id in a form the program binds, which must exist with
// the kind given; anything else is a damaged form resource, a fatal error
// naming the form and the line that asked.
vgl::Control* requireControl(const vgl::Form& owner, int32_t id, const char* kind, const char* form, int line);
template <class T>
T* requireAs(const vgl::Form& owner, int32_t id, const char* form,
             std::source_location at = std::source_location::current())
{
    return static_cast<T*>(requireControl(owner, id, T::kindName(), form, int(at.line())));
}

// Whether a control's commit came with a mouse button's press or release,
// and with a left-button release with Ctrl held (a commit record starts
// with the event that caused it).
bool isButtonClick(void* data);
bool isCtrlRelease(void* data);
// The value a knob's commit record carries (the knob's own without one).
float selectorPosition(void* data, const vgl::Selector* control);
// A knob's place 0..1 whatever its range, for a value of it; the knob's
// value at a place.
float knobPosition(const vgl::Selector& knob, float value);
float knobPosition(const vgl::Selector& knob);
float knobValueAt(const vgl::Selector& knob, float position);
// The number a field's commit record carries (the field's own without one):
// reals as typed, the integer kinds truncated toward zero.
float fieldNumber(void* data, const vgl::ValueEdit* control);

// The tempo-synced note menus: 14 entries, codes 1..14.
int32_t noteMenuIndexToNoteValue(int32_t index);
int32_t noteValueToNoteMenuIndex(int32_t code);

} // namespace dorvel

namespace dorvel {

// A pane with no controls: the strips that stand in for hidden editors, and
// the editors still to come.
class PlaceholderForm : public EditorForm {
public:
    bool onControlEvent(int32_t, uint32_t, void*) override { return false; }
};

} // namespace dorvel
