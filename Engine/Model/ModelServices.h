#pragma once

#include <cstdint>
#include <memory>

class Group;
struct GroupRuntimeSet;
class Instrument;
struct InstrumentEffectStage;
class Zone;

// Which of a group's run-time objects a change of its settings concerns.
using GroupParts = uint8_t;
constexpr GroupParts kGroupModulators = 1;
constexpr GroupParts kGroupFilter = 2;
constexpr GroupParts kGroupPlaybackEngine = 4;
constexpr GroupParts kGroupInserts = 8;
constexpr GroupParts kWholeGroup = kGroupModulators | kGroupFilter | kGroupPlaybackEngine | kGroupInserts;
// The parts whose new values the running objects can take in place.
constexpr GroupParts kGroupValuesInPlace = kGroupFilter | kGroupInserts;

// What the instrument model, its parameter setter and its automation
// entries ask of the engine that holds the instrument: its instruments and
// clock, the edit lock, the run-time objects that follow changed settings,
// the sounding voices, and the sample work of playback-mode changes. Every
// operation that needs it is handed one by reference, so that two engines in
// one process never reach each other's records.
//
// Every entry has a default that does nothing (queries answer as stated
// beside them): records that no engine plays, such as a load's staging
// instruments, are handed the defaults, and their run-time objects are built
// once they are placed.
//
// Threads: the engine's implementation for the parameter setter runs on the
// user-interface thread. Automation entries call theirs on the audio thread
// inside the engine's block (instrument, songTempo, sampleRate and the
// refreshes): that implementation neither locks nor allocates, marking the
// work that would and leaving it to the user-interface thread.
class ModelServices {
public:
    virtual ~ModelServices() = default;

    // --- The engine's instruments and clock ---
    // The instrument in slot 0..15; null for an empty slot or another number.
    virtual Instrument* instrument(int /*slot*/) { return nullptr; }
    virtual float songTempo() const { return 120.0f; }
    // The engine's sample rate, which automation smoothing times follow.
    virtual float sampleRate() const { return 44100.0f; }

    // --- The edit lock and the sounding voices ---
    virtual void markSlotDirty(int /*slot*/) {}
    // group -1: every voice of the slot; slot -1: every voice.
    virtual void markVoicesForRefresh(int /*slot*/, int /*group*/) {}
    // Gains of the sounding voices after a level, pan or tune change.
    virtual void refreshVoiceMix(int /*slot*/, int /*group*/) {}
    // Bracket work the render must not see half done (the edit lock).
    // suspend answers whether the caller holds the lock; when it does not
    // (the render did not let go in time) the work must not run. Every
    // suspend, held or not, is paired with a resume.
    [[nodiscard]] virtual bool suspend() { return true; }
    virtual void resume() {}

    // --- A group's run-time objects ---
    // The objects of parts follow the group's settings: a value that the
    // running objects can take reaches them (and the group's sounding
    // voices) at the render's next block; any other change rebuilds them and
    // publishes a new run-time set.
    virtual void rebuildGroup(Group& /*group*/, GroupParts /*parts*/) {}
    // A run-time set that the group replaced; freed once no block can see
    // it (the default frees it at once).
    virtual void retireGroupRuntime(std::unique_ptr<GroupRuntimeSet> set);
    // The run-time LFO of internal modulator k has its shared buffer (false).
    virtual bool modulatorHasSharedBuffer(const Group& /*group*/, int /*k*/) { return false; }
    virtual void ensureModulatorSharedBuffer(Group& /*group*/, int /*k*/) {}
    // Zone slice state after a change of its group's playback engine.
    virtual void refreshZoneSliceEngine(Zone& /*zone*/) {}

    // --- The instrument's effects ---
    // An instrument's effect set that a published one replaced, with the
    // objects only it named; freed once no block can see them (the default
    // frees them at once).
    virtual void retireInstrumentEffects(std::unique_ptr<InstrumentEffectStage> retired);
    // Whether a render may be running the instrument's effects now, so that
    // the settings of a published effect set are the render's to apply at
    // its next block (false: the publisher applies them at once).
    virtual bool renderAppliesEffectSettings(const Instrument& /*instrument*/) { return false; }
    // After a group's send level changed: the instrument's send modes
    // follow (Instrument::updateEffectStates) and the sounding voices of the
    // group take its five send levels.
    virtual void copySendLevelsToVoices(int /*slot*/, int /*group*/) {}
    virtual void updateInstrumentInsertEffects(int /*slot*/) {}
    // Answers a mask of send effects to switch off: 1 delay, 2 chorus,
    // 4 flanger, 8 phaser, 16 reverb.
    virtual unsigned updateSendEffects(int /*slot*/) { return 0; }
    virtual void updateTempoSyncFlag() {}

    // --- The long work of a playback-mode change ---
    virtual void reloadSamples(int /*slot*/, int /*group*/, bool /*quiet*/) {}
    // Analyses the group's samples for the tone or time machine; false when
    // the user cancelled. index counts the groups analysed in this call.
    virtual bool analyzeGroupSamples(int /*slot*/, int /*group*/, int /*groupCount*/, int /*index*/)
    {
        return true;
    }
    // 2 when a zone of the group has no slices.
    virtual int groupSliceState(int /*slot*/, int /*group*/) { return 0; }
    // The group's only zone; -1 for none or several.
    virtual int soleZoneOfGroup(int /*slot*/, int /*group*/) { return -1; }
    // Slices a zone that has no slices yet at its transients.
    virtual void applyZoneParameter(int /*slot*/, int /*zone*/, float /*sensitivity*/) {}

    // --- What the editors show, and echoes ---
    // Values the running filter modules show: the cutoff as the editor reads
    // it, and the versatile filter's parameter of an id 5..15. False when the
    // level has no such module.
    virtual float filterDisplayValue(int /*slot*/, int /*group*/) { return 0.0f; }
    virtual bool versatileFilterValue(int /*slot*/, int /*group*/, int /*id*/, float& /*value*/) { return false; }
    // Echo of automation values to their source.
    virtual void sendMidiEvent(uint8_t /*status*/, uint8_t /*data1*/, uint8_t /*data2*/) {}
    virtual void hostAutomate(int /*index*/, float /*normalised*/) {}
};
