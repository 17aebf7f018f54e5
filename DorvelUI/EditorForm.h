#pragma once

#include "vgl/Control.h"
#include "vgl/Form.h"

#include <cstdint>
#include <functional>

class AutomationEntry;
class Engine;
class Group;
class LocationPath;
class MonolithReader;
class Stream;
class Zone;

namespace vgl {
class PopupList;
}

namespace dorvel {

class MainPanel;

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
    Engine* engine();
    void setEngine(Engine* engine) { mEngine = engine; }
    MainPanel* mainPanel() const;

    int32_t currentSlot() const;
    int32_t currentGroup() const;
    void setCurrentGroup(int32_t group);
    int32_t currentZone() const;
    void setCurrentZone(int32_t slot, Zone* zone, bool force);
    int32_t currentSourceZone() const;
    int32_t linkMasterZoneIndex();
    void selectZone(int32_t index);
    int32_t selectZoneAtKey(int32_t key);
    Zone* zoneAtKey(int32_t key) const;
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
    bool suspendEngine();
    void resumeEngine();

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

protected:
    // Binding: the control of an id, which must exist with the kind given;
    // anything else is a damaged form resource, a fatal error naming the
    // form and the line that asked.
    vgl::Control* bindControl(int32_t id, const char* kind, const char* form, int line);

private:
    const Group* currentGroupRecord();
    bool isInternalAssignedTo(int32_t m, int32_t t, int32_t type);
    bool isExternalAssignedTo(int32_t m, int32_t t, int32_t source);

    Engine* mEngine = nullptr;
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
