#pragma once

#include "DorvelUI/Forms/InstrumentPanelBase.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class Instrument;
class LocationPath;
class String;
class Zone;

namespace dorvel {

class AutDialogForm;
class EditorForm;
class EffectsForm;
class EfxHeadForm;
class KeyboardForm;
class SliceMappingForm;
class SourceForm;
class ZoneTempoForm;

// Which forms a refresh reaches; each value is handled alone.
enum PanelRefreshFlags : int32_t {
    kRefreshEffect1 = 1,
    kRefreshEffect2 = 2,
    kRefreshEffect3 = 4,
    kRefreshEffect4 = 16,
    kRefreshAll = 31,
    kRefreshMasterFilter = 32,
    kRefreshKeyboard = 64,
    kRefreshSelection = 256,
    kRefreshKeyboardAndSource = 512,
    kRefreshSampleEditor = 1024,
    kRefreshStrip1 = 4096,
    kRefreshStrip2 = 8192,
    kRefreshStrip3 = 0x4000,
    kRefreshStrip4 = 0x10000,
};

// The content of the main window: nine panes stacked one below the other,
// and the one place that keeps the editing context (slot, group, zone, key).
// Everything runs on the user-interface thread: the incoming notes, pitch
// bend and wheels reach onNote, onPitchBend and onModWheel from the audio
// client's queue at the panel's timer tick.
// The length of a zone's region in beats and the note value of one beat,
// for the MIDI file of its slices: the zone's own bars and beats when its
// tempo-sync length is valid, else the region's duration at the zone's
// tempo (or the song's, or 120), rounded to whole beats of a quarter note.
int32_t sliceLoopBeats(const Zone& zone, float songTempo, int32_t& beatUnit);
// Whether count keys from firstKey on lie on the keyboard and no zone of the
// instrument covers any of them.
bool keysFree(const Instrument& instrument, int32_t firstKey, int32_t count);
// The first key above the zone from which count keys in a row are free, where
// its count slices' zones start; -1 when there is no such run up to 127.
int32_t firstFreeKeyAbove(const Instrument& instrument, const Zone& zone, int32_t count);

class MainPanel : public InstrumentPanelBase {
public:
    // The instrument slots the panel edits.
    static constexpr int32_t kEditableSlots = 16;
    static constexpr const char* kGuiStateTag = "DORVEL_GUI_V0001";

    MainPanel();
    ~MainPanel() override;

    // EditorListener
    void setEngine(EngineEditor* engine) override { mEngine = engine; }
    void createForms() override;
    void onReload() override { refresh(kRefreshAll); }
    // The library's container file in the library folder the settings name.
    bool libraryContentFile(LocationPath& location) const override;
    // The folder browser, "Select library folder", until the chosen folder
    // holds the content file (then stored, with "Please restart" first when
    // askRestart) or the user cancels.
    bool chooseLibraryFolder(bool askRestart) override;
    void onNote(int32_t key, bool on) override;
    void onPitchBend(float value) override;
    void onModWheel(float value) override;

    // InstrumentPanelBase
    int32_t saveGuiState(BinaryStream& out) override;
    int32_t loadGuiState(BinaryStream& in) override;
    int32_t guiStateSize() const override;
    void selectSlot(int32_t slot) override;
    bool confirmQuit() override;
    void showOptions() override;
    void showAbout() override;
    // Lists the new library folder's instruments and presets.
    void onLibraryFolderChanged() override;

    bool handleEvent(uint32_t code, void* data) override;
    void arrangePanes(vgl::Form* from) override;
    // Each tick shows the displays the audio client queued.
    void timerTick(void* data) override;

    EngineEditor* engine() const { return mEngine; }
    void destroyForms();
    void refresh(int32_t flags);
    // The SourceForm refreshes everything it shows at its next tick.
    void refreshSourceForm();
    void showKeyboard(bool on);
    void showEffects(bool on);
    void showModulation(bool on);
    // The modulation editor and its head from the model.
    void refreshModulationPanes();
    // The keyboard options of the current slot and group, applied as made.
    void runKeyboardOptions();
    void applyShowFlags();
    void notifyOptionsChanged();
    bool keyboardShown() const { return mShowKeyboard; }
    bool effectsShown() const { return mShowEffects; }
    bool modulationShown() const { return mShowModulation; }

    // The editing context.
    const Instrument* currentInstrument() const;
    int32_t currentSlot() const;
    int32_t selectedSlot() const;
    int32_t currentGroup() const;
    void setCurrentGroup(int32_t group);
    int32_t currentZone() const;
    void setCurrentZone(int32_t slot, const Zone* zone, bool force);
    void selectZone(int32_t zone);
    void selectZoneAtKey(int32_t key);
    void selectOnlyGroup(int32_t slot, int32_t group);
    void applyGroupSelection(int32_t slot);
    bool isEditAllGroups() const;
    const Zone* zoneAtKey(int32_t key) const;
    int32_t stepZone(bool up);
    bool isSliceSourceZone(int32_t slot, int32_t zone) const;
    int32_t currentSourceZone() const;
    int32_t contextZone() const { return mContextZone; }
    void setContextZone(int32_t zone) { mContextZone = zone; }
    int32_t currentKey() const { return mCurrentKey; }
    void setCurrentKey(int32_t key) { mCurrentKey = key; }
    int32_t selectedEffectSlot() const { return mSelectedEffectSlot; }
    void setSelectedEffectSlot(int32_t slot);
    bool isInactive() const { return mInactive; }
    // While set (a load or a new instrument under way) the forms' ticks
    // leave the slot alone.
    void setInactive(bool on) { mInactive = on; }
    bool isTextInputActive() const;
    void signalActivity();
    void selectAllSlices(int32_t slot, int32_t zone);
    int32_t sourceViewMode() const;

    // Parameters of the current slot.
    void getParameter(uint32_t& out, int32_t id, int32_t group, int32_t zone);
    void setGroupParameter(int32_t id, uint32_t value, int32_t group, int32_t flags);
    void moveInsertEffect(int32_t x, int32_t which);

    // Notes and keys.
    bool playKey(int32_t key, bool on, bool ignoreLatch, bool select);
    // The zone tempo dialog for a zone of group; on OK the zone's tempo,
    // length and retrigger, the group's speed or tune and the dialog's
    // remembered choices take its values.
    void runZoneTempoDialog(int32_t zone, int32_t group);
    // What OK of that dialog writes, from its form's fields.
    void applyZoneTempo(int32_t zone, int32_t group, const ZoneTempoForm& form);
    // The MIDI automation dialog for a parameter of the current slot and
    // group (instrumentLevel: of the instrument), then its choice applied.
    void showAutomationDialog(int32_t parameterId, int32_t reserved, int32_t instrumentLevel, int32_t modulator);
    void applyAutomationChoice(const AutDialogForm& choice);
    // The slice mapping dialog for the current zone; on OK its slices become
    // zones (and, when asked, a MIDI file of their timing). False, with the
    // user told why, when the zone has no slices, no key above it is free or
    // nothing could be mapped; false too when cancelled.
    bool mapSlices();
    // What OK of that dialog does for a zone of the current slot; false
    // (told, nothing changed) when no slice became a zone.
    bool applySliceMapping(int32_t zone, const SliceMappingForm& form);
    // Writes the timing of the current source zone's slices as a MIDI file
    // the user chooses, its notes from the lowest key of the zones made from
    // those slices; nothing without such zones or a chosen file.
    void exportSliceMidiFile(int32_t slot, int32_t zone);
    // Network sync is not offered in this edition: nothing opens.
    void showOscSetup() {}
    // The zone of the last zone menu, asked for first (under the edit lock).
    void removeContextZone();
    // How a form's edit lock went (EditorForm::lockEngine): a refused one
    // tells the user that the edit was not made, once until a lock is had
    // again.
    void noteEditLock(bool held);
    void followLastNote();
    bool updateHeldKey(int32_t key, bool held);
    bool isHeldKey(int32_t key) const;

    SourceForm* sourceForm() const { return mSourceForm; }
    KeyboardForm* keyboardForm() const { return mKeyboardForm; }
    EffectsForm* effectsForm() const { return mEffectsForm; }
    EfxHeadForm* efxHeadForm() const { return mEfxHeadForm; }
    vgl::Form* paneForm(int32_t role) const { return mForms[size_t(role)].get(); }

    // The nine panes, in the order they are made and stacked.
    enum PaneRole : int32_t {
        kSourcePane,
        kModulationHeadPane,
        kModulationPane,
        kModulationPlaceholderPane,
        kEfxHeadPane,
        kEffectsPane,
        kEffectsPlaceholderPane,
        kKeyboardPane,
        kKeyboardBarPane,
        kPaneCount
    };

private:
    void swapPanes(bool on, PaneRole shown, PaneRole placeholder);
    // Asks for the MIDI file of a zone's slices (the sample's name proposed);
    // false when none was chosen.
    bool chooseSliceMidiFile(const Zone& zone, LocationPath& chosen, String& trackName);
    void applySliceRule(const Instrument& instrument, int32_t source, int32_t& chosen);

    EngineEditor* mEngine = nullptr;
    int32_t mSlot = -1;
    int32_t mGroup = 0;
    bool mFormsCreated = false;
    bool mInactive = true;
    int32_t mSelectedEffectSlot = 0;
    // The key of the last note-on shown, until followLastNote takes it.
    int32_t mLastNoteKey = -1;
    int32_t mNotifyDepth = 0;
    int32_t mCurrentKey = 0;
    std::vector<int32_t> mHeldKeys;
    bool mShowKeyboard = true;
    bool mShowEffects = true;
    bool mShowModulation = true;
    bool mShowBrowser = false;
    int32_t mContextZone = -1;
    bool mToldEditRefused = false;
    std::array<std::unique_ptr<vgl::Form>, kPaneCount> mForms;
    SourceForm* mSourceForm = nullptr;
    KeyboardForm* mKeyboardForm = nullptr;
    EffectsForm* mEffectsForm = nullptr;
    EfxHeadForm* mEfxHeadForm = nullptr;
};

} // namespace dorvel
