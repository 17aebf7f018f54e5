#pragma once

#include "Engine/Core/DiskStreamer.h"
#include "Engine/Core/Transport.h"
#include "Engine/Edit/EditLock.h"
#include "Engine/Edit/EngineModelServices.h"
#include "Engine/Load/EnginePatchFiles.h"
#include "Engine/Model/InstrumentParameters.h"
#include "Engine/Model/ParameterMapping.h"

#include <cstdint>
#include <functional>
#include <vector>

class AutomationEntry;
class AutomationList;
struct DroppedNote;
class EditorListener;
class Engine;
class Group;
class Instrument;
class LocationPath;
class Sample;
class String;
class Zone;
struct LoopRecord;
struct WaveformRequest;

// The engine's editing side: everything the user interface asks of the
// engine that runs on its own thread. Edits of zones, loops, groups and
// effect chains, slices, waveforms and filter curves, the parameter setter
// and the services the model's operations are handed, patch files, the
// rebuilds of the groups' run-time objects and the panel's attachment.
//
// Threads: user-interface thread only. It reaches the render only through
// the engine's hand-over points (suspend and resume around structural edits,
// a group's published run-time set and the retire queue, the refresh
// requests), so it holds no data the audio thread reads. It lives beside
// the engine it edits and goes before it.
class EngineEditor final : public TransportControl {
public:
    explicit EngineEditor(Engine& engine);
    ~EngineEditor() override;
    EngineEditor(const EngineEditor&) = delete;
    EngineEditor& operator=(const EngineEditor&) = delete;

    Engine& engine() noexcept { return mEngine; }
    const Engine& engine() const noexcept { return mEngine; }

    // The edit lock for a structural edit the user interface makes itself:
    // the engine's suspend, and its resume when the token ends. A false
    // token means the render did not let go within the bound: change
    // nothing, and let the token go.
    EditLock lockEdits();

    // The user interface: attachEditor gives the panel this editing side,
    // keeps it as the engine's one listener, has it create its forms and
    // then checks the library's content file (checkLibraryContent). The
    // panel forgets the engine with Engine::detachEditor before it goes.
    void attachEditor(EditorListener* editor);
    // The check that follows an attachment, for whatever folder the
    // listener's settings name: true when the listener keeps no library or
    // its content file opens. Otherwise the user is told where the file
    // should be and asked whether to choose another folder now; Yes runs the
    // listener's folder chooser (without the restart prompt), which asks
    // until the chosen folder holds the file or the user gives up.
    bool checkLibraryContent(EditorListener& editor);
    // Asks the attached panel to reload its forms; dropped without one.
    void notifyGuiReload();
    // The panel goes: the engine forgets it first.
    void detachEditor();

    // --- What the user interface reads and asks of the render (EngineEditor.cpp) ---
    // The model as the user interface reads it: the slot's instrument, null
    // for an empty slot. It changes only through the operations of this
    // side.
    const Instrument* instrument(int slot) const noexcept;
    // The render's rate.
    float sampleRate() const noexcept;
    // A note or controller of the user interface: to the MIDI outputs at
    // once and, unless local off, played at the next block.
    void queueMidiEvent(uint8_t status, uint8_t data1, uint8_t data2, uint8_t channel);
    // A preview of the zone's sample (zone 0 or more) or of the sample file
    // at location (zone -1), as Engine::requestPreview; 0.
    int requestPreview(int slot, int zone, const LocationPath& location, int loopIndex, int sliceIndex, bool toggle,
                       bool force);
    // What the render shows of a slot: whether a voice plays the zone and
    // where the newest is (0..1 of its sample), the slot's meters (0; -1
    // for a slot outside 0..15) and its sounding voices.
    bool isZonePlaying(int slot, int zone) const noexcept;
    float zonePlayPosition(int slot, int zone) const noexcept;
    int readLevelMeter(int slot, float peaks[2], uint8_t clipped[2]) noexcept;
    int slotVoiceCount(int slot) const noexcept;
    // The settings the engine follows, taken at its next block.
    void setPedalMode(int mode) noexcept;
    // "previewVolume": 6 dB down per 100.
    void setPreviewVolume(int previewVolume) noexcept;
    void setCpuThrottleThreshold(int percent) noexcept;
    void setLocalOff(bool off) noexcept;
    void setMidiClockOut(bool on) noexcept;
    void setMasterTuneFactor(float factor) noexcept;
    // The slot's input quantisation: mode 0 off, 1 note-ons, 2 note-ons and
    // note-offs, on a grid of length quarter notes; anything else changes
    // nothing.
    void setInstrumentStartQuantize(int slot, int mode, float length);
    // The streaming the engine runs now.
    const StreamingSettings& streamingSettings() const noexcept;
    bool streamingEnabled() const noexcept;

    // Loading, importing and saving patches, the state chunk and module
    // presets (EnginePatchFiles.h).
    EnginePatchFiles& patchFiles() noexcept { return mPatchFiles; }

    // The song transport as the user interface runs it: a new tempo reaches
    // the tempo-synced groups' playback engines (slice voices and sequences
    // take it at their next slice).
    void setTransportRunning(bool running) override;
    bool transportRunning() const override;
    void setSongTempo(float beatsPerMinute) override;
    float songTempo() const override;

    // Streaming from disk for the voices of streaming groups, off until
    // configured on. The change runs inside the edit lock, so sounding
    // voices fade out first; false (nothing changed) when the lock could not
    // be had or the memory or thread were short. With streaming off, the
    // samples that hold only their streamed heads are read whole again.
    bool configureStreaming(const StreamingSettings& settings,
                            DiskStreamer::Mode mode = DiskStreamer::Mode::Thread);

    // Rebuilds a group's run-time modules aside and publishes them; the
    // group's sounding voices take them over from their next block.
    bool rebuildGroupModules(int slot, int groupIndex);
    bool rebuildGroupModules(Group& group);
    // After a tempo change: the tempo-synced groups' modules are rebuilt and
    // the synced send effects take the tempo.
    void rebuildPlaybackEngines(float songTempo);

    // --- Parameters and automation (EngineEditor.cpp) ---
    // The parameter setter and getter, and the services behind it, which
    // the model's operations on the engine's instruments are handed
    // (refreshes done at once).
    InstrumentParameters& parameters() noexcept { return mParameters; }
    ModelServices& modelServices() noexcept { return mModelServices; }
    // After a load into the slot: entries take the engine's rate and learn
    // their targets' real values (soft takeover starts from them; nothing
    // is echoed), then the index is published.
    void syncAutomationAfterLoad(int slot) { mPatchFiles.syncAutomationAfterLoad(slot); }
    AutomationEntry* findAutomation(int slot, int group, int modIdx, int source, int tag);
    // Assigns (ccNumber 0..127, or a host index), changes or, with ccNumber
    // -1, removes an entry; published at once. 0, or -1 for a missing
    // instrument or group, a refused target or a full list.
    int editAutomation(int slot, int group, int tag, int source, int ccNumber, int modIdx, float smoothingMs,
                       float value, uint8_t softTakeOver);
    // group 0 or more: the edit on every selected group of the slot.
    int editAutomationAllGroups(int slot, int group, int tag, int source, int ccNumber, int modIdx,
                                float smoothingMs, float value, uint8_t softTakeOver);
    // The group rebuilds automation asked for inside blocks, and those a
    // new rate or a host's tempo change asked for; the engine host's upkeep
    // (EngineHost::runUpkeep) calls it.
    void runDeferredRefreshes();
    // The notes the render dropped for want of a voice (Engine::takeDroppedNote),
    // handed on at each upkeep that finds any, oldest first, with how many
    // more were dropped past what the engine could keep a record of; a null
    // listener hands them to no one. An offline render tells its user.
    using DroppedNotesListener = std::function<void(const std::vector<DroppedNote>& notes, uint32_t unrecorded)>;
    void setDroppedNotesListener(DroppedNotesListener listener) { mDroppedNotesListener = std::move(listener); }
    bool hasDroppedNotesListener() const { return static_cast<bool>(mDroppedNotesListener); }
    // The upkeep's (EngineHost::runUpkeep): takes the dropped notes and hands them on.
    void tellDroppedNotes();
    // slot -1: the multi.
    void markSlotDirty(int slot) noexcept;
    int groupSliceState(int slot, int group) const;
    int soleZoneOfGroup(int slot, int group) const;
    // The cutoff the editor shows for the group's filter (group -1: the
    // instrument's filter effect), in hertz: 0 without a module or for the
    // equalisers and no filter, -1 for an instrument filter effect that is
    // not in the chain.
    float filterDisplayValue(int slot, int group) const;
    // The normalised cutoff that filterDisplayValue shows as hertz.
    float filterCutoffForDisplayValue(float hertz) const;
    // What the versatile filter of that level holds for parameter id (2 the
    // cutoff in hertz, 5..15 its shifts, resonances, types, bypass amounts
    // and linear gain); false when the level runs no versatile filter.
    bool versatileFilterValue(int slot, int group, int id, float& value) const;

    // --- What the model keeps for the editor (EngineEditContext.cpp) ---
    // The fields a patch stores for the user interface and the setter reads
    // (the active group, the groups edited together), and the sample
    // editor's view of a zone, changed on the user-interface thread only. An
    // index outside its table changes nothing.
    void setActiveGroup(int slot, int group);
    // Instrument::setEditGroup: the active group, and the one edited when
    // only one was.
    void setEditGroup(int slot, int group);
    // The editor's zone; -1 for none.
    void setCurrentZone(int slot, int zone);
    // The zone the sample editor showed last.
    void setLastShownZone(int slot, int zone);
    // The zone whose play position the render shows (the editor's zone);
    // the render reads it every block.
    void setShownZone(int slot, int zone) noexcept;
    // The groups edited together: the one group, every group, or one group's
    // part in the selection.
    void selectOnlyGroupForEdit(int slot, int group);
    void selectAllGroupsForEdit(int slot);
    void setGroupSelectedForEdit(int slot, int group, bool selected);
    // A zone's part in the editor's zone selection.
    void setZoneSelected(int slot, int zone, bool selected);
    // No zone selected and no group edited.
    void clearEditSelection(int slot);
    // A group parameter set on the one group alone, whatever groups are
    // edited together (a zone's mapped slices); the selection is kept.
    ParameterResult setGroupParameterAlone(int slot, int id, uint32_t word, int group, int flags);
    void renameInstrument(int slot, const String& name);
    void renameGroup(int slot, int group, const String& name);
    // The zone's own tempo in beats per minute (what its slices and synced
    // playback follow; below 0 unknown); one that is not a number changes
    // nothing.
    void setZoneTempo(int slot, int zone, float tempo);
    // The zone's length as the tempo dialog and the slice mapping give it:
    // the mode, bars and beats of a signature numerator/denominator.
    void setZoneLength(int slot, int zone, int32_t lengthMode, int32_t bars, int32_t beats, int32_t numerator,
                       int32_t denominator);
    // A slice zone auditioned alone: its keys and whether its group starts
    // only from the slice sequencer, as the audition sets them and gives
    // them back. Note starts read them; the stores are single values.
    void setSliceZoneKeys(int slot, int zone, uint8_t rootKey, uint8_t lowKey, uint8_t highKey, uint8_t sequencerOnly);
    // The instrument's voices go to the outputs of their groups.
    void setOutputsPerGroup(int slot);
    // The sample editor's view of the zone: its zoom (frames per pixel, or
    // the power of two of them), the frame at its left edge and its
    // amplitude zoom 0..1.
    void setZoneViewZoom(int slot, int zone, int32_t exponent, float framesPerPixel);
    void setZoneViewStart(int slot, int zone, int32_t frame);
    void setZoneViewAmplitude(int slot, int zone, float zoom);
    // The waveform overview the zone's sample read from its cache file goes
    // (it is read again when shown).
    void releaseZoneOverview(int slot, int zone);
    // The automation dialog's learnt controller: the number the render
    // offered last (its value in value), or -1; clearing forgets it.
    int takePendingController(int slot, uint8_t& value);
    void clearPendingController(int slot);

    // --- Editing (EngineEditing.cpp) ---
    // Results: 0, or -1 (no instrument, zone or sample; an index outside
    // its table; the edit lock not had) unless stated.
    enum class LoopEdit { Start, End, Length, Mode };
    const LoopRecord* zoneLoop(int slot, int zone, int i) const noexcept;
    // Loop i 0..7 of the zone; value is the new start, end, length or mode.
    int editZoneLoop(int slot, int zone, int i, LoopEdit edit, int32_t value, bool alternating = false);
    int setZoneLoopStart(int slot, int zone, int i, int32_t start) { return editZoneLoop(slot, zone, i, LoopEdit::Start, start); }
    int setZoneLoopEnd(int slot, int zone, int i, int32_t end) { return editZoneLoop(slot, zone, i, LoopEdit::End, end); }
    int setZoneLoopLength(int slot, int zone, int i, int32_t length)
    {
        return editZoneLoop(slot, zone, i, LoopEdit::Length, length);
    }
    int setZoneLoopMode(int slot, int zone, int i, int mode, bool alternating)
    {
        return editZoneLoop(slot, zone, i, LoopEdit::Mode, mode, alternating);
    }
    // Loop i made anew over start..end, looping until the end: nothing of
    // the loop it replaces stays.
    int newZoneLoop(int slot, int zone, int i, int32_t start, int32_t end);
    // A zone's keys as a drag on the key strip leaves them (inside 0..127,
    // the root kept inside them, the slice key following the root). Under
    // the edit lock when the render lets go; without it otherwise, as a
    // drag always writes. Always 0 for a zone that exists.
    int moveZoneKeys(int slot, int zone, int low, int high, int root);
    // A copy of the zone's sample, slices and retrigger in a new group made
    // from templateGroup, over keys low..high; the new zone's index, or -1
    // (no sample, no room, or the edit lock not had).
    int copyZoneIntoNewGroup(int slot, int zone, int templateGroup, int low, int high);
    // The slice machine's sensitivity of the zone (0..1), kept for its next
    // slicing.
    void setZoneSlicerSensitivity(int slot, int zone, float sensitivity);
    // The zone's slice playback follows its markers and loops again: the
    // markers at its region's bounds, its loops inside the region and its
    // slice engine refreshed (prepareForSlicing), or only the slice engine
    // refreshed. Under the edit lock; -1 when it could not be had.
    int prepareZoneForSlicing(int slot, int zone);
    int refreshZoneSlices(int slot, int zone);
    // The zone's sample start or end (end true); a sliced zone's under the
    // edit lock, or not at all with noRestructure. Always 0.
    int setZoneSampleRegion(int slot, int zone, int32_t value, bool end, bool noRestructure);
    int setZoneSampleStart(int slot, int zone, int32_t start, bool noRestructure)
    {
        return setZoneSampleRegion(slot, zone, start, false, noRestructure);
    }
    int setZoneSampleEnd(int slot, int zone, int32_t end, bool noRestructure)
    {
        return setZoneSampleRegion(slot, zone, end, true, noRestructure);
    }
    int createInstrumentInFreeSlot();
    // Index of the new group.
    int addGroup(int slot, int templateGroup);
    // -2: fewer than two groups; -3: the group still holds zones.
    int deleteGroup(int slot, int group);
    int clearInstrumentSlot(int slot);
    int removeZone(int slot, int zone);
    // Insert effect kind 1..7 right after afterKind (0: first) on every
    // selected group, or on the instrument; the chain is numbered 1..n again.
    void insertGroupEffectAfter(int slot, int kind, int afterKind, int filterType);
    void insertInstrumentEffectAfter(int slot, int kind, int afterKind);
    // group below 0: every selected group.
    void removeGroupInsertEffect(int slot, int kind, int group);
    void removeInstrumentInsertEffect(int slot, int kind);
    // which: 1 phaser, 2 flanger, 3 chorus, 4 reverb, 5 delay.
    void enableSendEffect(int slot, int which);
    // A negative value leaves that setting as it is.
    void setZoneRetrigger(int slot, int zone, int active, int32_t clockCount);


    // --- Waveforms and filter curves (EngineWaveform.cpp) ---
    // Columns at zoom frames per column; -1 without a sample.
    int readZoneWaveform(WaveformRequest& request);
    // Columns at 2^zoomExponent frames per column, fewer when the whole
    // sample fits the columns at a smaller power; -1 without a sample.
    int readZoneOverview(WaveformRequest& request);
    // count points of the filter's response curve; -1 without a filter.
    int filterResponse(int slot, int group, int count, float* out);


    // --- Slices (EngineSlices.cpp) ---
    // 0 without a sample or markers.
    int zoneSliceMarkerCount(int slot, int zone) const;
    // Position of marker i; -1 without markers or for i outside them.
    int zoneSliceStart(int slot, int zone, int i) const;
    void addSliceMarker(int slot, int zone, int32_t position);
    // Refused for the region's own markers (flags 2, position 0 or the
    // sample's end) and for i outside the list.
    void removeSliceMarker(int slot, int zone, int i);
    // Marker i (1 or more) to a position between its neighbours; the zones
    // made from the slices beside it follow.
    void moveSliceMarker(int slot, int zone, int i, int32_t position);
    void toggleSliceMarkerFlag(int slot, int zone, int i);
    struct SliceConversion {
        int baseKey = 36;
        bool createEnvelope = false;
        float attackMs = 0.0f;
        float releaseMs = 0.0f;
        bool setStartCriteria = false;
        uint8_t sequencerOnly = 0;
        float stretch = 0.0f;
    };
    // Why a slice conversion made fewer zones than the zone has slices.
    enum class SliceConversionStop {
        None,
        NoSlices,       // no zone, sample or slice markers
        EngineBusy,     // the render did not let go within the edit lock's bound
        InstrumentFull, // no room for another group or zone
        NoKeyLeft,      // the keys ran out above 127
    };
    // One group and zone per slice, on keys from baseKey up to 127; answers
    // how many were made, and in stop (when given) why the conversion ended
    // before the last slice. A full instrument ends it early; one that makes
    // nothing changes nothing.
    int convertSlicesToZones(int slot, int zone, const SliceConversion& how, SliceConversionStop* stop = nullptr);
    // Whether a zone made from this one's slices exists (with inSync: one
    // still on the key the slice was mapped to).
    bool hasOtherLinkedZones(int slot, int zone, bool inSync = false) const;
    const Zone* linkedZoneMaster(int slot, int zone) const;
    int lowestLinkedKey(int slot, int zone) const;
    // The zones made from this one's slices go back to their own keys and
    // play from notes, or take this zone's keys and play from the sequencer.
    void syncLinkedZones(int slot, int zone) { updateLinkedZones(slot, zone, true); }
    void copyLinkedZoneSettings(int slot, int zone) { updateLinkedZones(slot, zone, false); }
    // Removes every zone made from the slices (and groups left empty).
    void removeSliceZones(int slot, int zone);
    // Slice markers at the transients of the zone's region (sensitivity
    // 0..1), under the edit lock. A caller changing several zones passes
    // keepLocked for all but the last: the lock is held between the calls.
    // 1, or 0 without a sample or when the lock could not be had.
    int recomputeZoneRegion(int slot, int zone, float sensitivity, bool keepLocked = false);
    // The zone's region in slices equal slices, under the edit lock; 1, or
    // 0 without a sample, for fewer than one slice or without the lock.
    int recomputeZoneSlices(int slot, int zone, int32_t slices);
    // The automatic slicing of a zone that has none yet (a group turned
    // into a slice machine): 1 after slicing; 0 without a sample, with
    // markers already there or without the lock.
    int applyZoneParameter(int slot, int zone, float sensitivity);
    // The timing of the zone's slices as a MIDI file (exportSlicesAsMidiFile);
    // 0, writing nothing, when the zone has no markers.
    double exportSliceMidiFile(int slot, int zone, const LocationPath& location, const String& trackName,
                               int baseKey, int beats, int beatUnit, float gapMs, double tempo);

private:
    Zone* editZone(int slot, int zone) const noexcept;
    // With the render suspended, applies edit(g, group) to the instrument's
    // groups; each group it changes (edit answers true) has its routes
    // checked and its modules rebuilt.
    template <class Edit>
    void editGroupsSuspended(int slot, Instrument& instrument, Edit edit);
    Sample* waveformSample(const WaveformRequest& request);
    void updateLinkedZones(int slot, int zone, bool toOwnKeys);
    // fromRegion: prepareZoneForSlicing, else refreshZoneSlices.
    int refreshSlicing(int slot, int zone, bool fromRegion);
    AutomationList* automationList(int slot, int group) noexcept;
    int editAutomationList(AutomationList& list, int slot, int group, int tag, int source, int ccNumber, int modIdx,
                           float smoothingMs, float value, uint8_t softTakeOver);

    Engine& mEngine;
    EngineModelServices mModelServices;
    AutomationParameterTable mTable;
    InstrumentParameters mParameters;
    EnginePatchFiles mPatchFiles;
    // recomputeZoneRegion holds the edit lock between calls.
    bool mRegionEditLocked = false;
    DroppedNotesListener mDroppedNotesListener;
};
