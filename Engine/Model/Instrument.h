#pragma once

#include "Engine/Model/AutomationIndex.h"
#include "Engine/Model/AutomationList.h"
#include "Engine/Model/EffectSettings.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/InstrumentEffectSet.h"
#include "Engine/Model/ObjectBlock.h"
#include "Engine/Model/OwnedSlots.h"
#include "Engine/Model/OwningLists.h"
#include "Engine/Model/SampleNameIndex.h"
#include "Engine/Model/ValueRangeTracker.h"
#include "Engine/Model/VoiceGroup.h"
#include "Engine/Model/Zone.h"
#include "gp/LocationPath.h"
#include "gp/RelaxedAtomic.h"
#include "gp/String.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class Effect;
class ModelServices;
class SamplePool;
class Voice;

constexpr int kNumValueTrackers = 38;

enum MuteMode : int16_t {
    kMuteNone = 0,
    kMuteMute = 1,
    kMuteSolo = 2,
    kMuteSoloAboveMute = 3,
    kMuteMuteAboveMute = 4,
};

enum SendMode : int16_t {
    kSendOff = 0,
    kSendShared = 1,   // one level for the whole instrument
    kSendPerGroup = 2,
};

// Output code of an instrument or group that routes nowhere of its own.
constexpr int8_t kNoOutput = -1;

// What the editor draws of an internal modulator's AHDSR envelope, as the
// watched voice's copy holds it: attack, hold, decay (milliseconds), sustain
// level and release (milliseconds); flag is 1 once written.
struct ModulatorDisplayEntry {
    float values[5] = {};
    uint8_t flag = 0;
};

// The same of a DBD envelope: decay1 (milliseconds), break level, decay2.
struct ModulatorDisplayMinEntry {
    float values[3] = {};
};

// The two newest notes received, for the keyboard display.
struct RecentNotes {
    int16_t key = -1;
    int16_t previousKey = -1;
    int16_t velocity = 0;
    int16_t previousVelocity = 0;
    int32_t count = 0;
};

// One note handed to the keyboard display; key -1 while the slot is free.
struct PendingNote {
    int16_t key = -1;
    int16_t value = 0;
};

// The first controller message the instrument received since the record
// was emptied (number -1): the audio thread fills an empty record, the MIDI
// learn of the automation dialog reads and empties it.
struct PendingController {
    std::atomic<int16_t> number{-1};
    std::atomic<uint8_t> value{0};

    // Audio thread.
    void offer(int number, uint8_t newValue) noexcept
    {
        if (this->number.load(std::memory_order_acquire) != -1)
            return;
        value.store(newValue, std::memory_order_relaxed);
        this->number.store(static_cast<int16_t>(number), std::memory_order_release);
    }
    // User-interface thread: the number (-1 none) and value, emptying it.
    int take(uint8_t& taken) noexcept
    {
        const int n = number.load(std::memory_order_acquire);
        if (n != -1)
            taken = value.load(std::memory_order_relaxed);
        clear();
        return n;
    }
    void clear() noexcept
    {
        value.store(0, std::memory_order_relaxed);
        number.store(-1, std::memory_order_release);
    }
};

// One program: the groups and zones over samples, the play parameters, the
// voice groups, the send and insert effects with their run-time objects, and
// the display state that the voice render fills for the editors.
//
// Structural edits (adding, removing, clearing groups and zones) run on the
// user-interface thread while busy is set or the engine is suspended; the
// audio thread leaves a busy instrument alone.
//
// The effect settings records (delay .. filterFx) are the instrument's own
// fields through its InstrumentEffectSettings base.
class Instrument : public InstrumentEffectSettings {
public:
    Instrument();
    ~Instrument();
    Instrument(const Instrument&) = delete;
    Instrument& operator=(const Instrument&) = delete;

    // Every default of the record; groups, zones, lists, source location,
    // sample pool and run-time effects stay. The instrument is silent after.
    void reset();
    // Deletes every zone (releasing its sample) and group, then resets; with
    // keepChannelAndRanges the MIDI channel, output and key and velocity
    // ranges survive. The instrument's automation goes too.
    void clear(bool keepChannelAndRanges);
    void clearKnobLabels() { knobLabels.clear(); }
    void clearUserData() { userData.clear(); }
    void setUserDataFloat(const char* key, float value) { userData.setFloat(key, value); }
    void setUserDataString(const char* key, const char* text) { userData.setString(key, text); }

    // Table operations. Null when the table is full (4096), the template or
    // group index names no group, or nothing changes.
    Group* addGroup(int templateIndex, float sampleRate, float songTempo);
    // The "default group" of an instrument without groups; null when it has
    // groups already.
    Group* createDefaultGroup(float sampleRate, float songTempo);
    Zone* addZone(int groupIndex);
    int indexOfZone(const Zone* zone) const;
    int indexOfGroup(const Group* group) const;
    // The first other group that group is equivalent to; -1 when none is.
    int findEquivalentGroup(const Group& group) const;
    // Releases the zone's sample, deletes the zone, closes the gap and
    // renumbers every stored zone index; false for an index with no zone.
    bool removeZone(int index);
    // Deletes the group together with its zones, closes the gap and
    // renumbers every stored group index; false for an index with no group.
    bool removeGroup(int index);
    // Null for an index with no group or zone. Inline: the render and the
    // controller flush ask for them per voice and per group.
    Group* group(int index) const { return index >= 0 && index < numGroups ? groups[index].get() : nullptr; }
    Zone* zone(int index) const { return index >= 0 && index < numZones ? zones[index].get() : nullptr; }

    void markAllZonesPlayable();
    // The engine's rate to every zone's sample and every group, whose
    // run-time objects are rebuilt at it through services (the send effects
    // are the engine's to tell).
    void setSampleRate(float rate, ModelServices& services);
    // Whether the groups (unless ignored) or a send effect follow the tempo.
    bool usesTempoSync(bool ignoreGroups) const;
    // Bytes of memory of the distinct samples of the zones, saturated at the
    // 32-bit figure the patch header stores.
    uint32_t sumSampleSizes(bool atFileDepth) const;
    void refreshZoneGroupOffsets();
    void resliceGroupZones(int groupIndex, ModelServices& services);
    void validateGroupZoneLoops(int groupIndex);
    // Whether validateGroupZoneLoops would change a zone of the group were
    // the group in the slice machine.
    bool groupZoneLoopsOffMarkers(int groupIndex) const;
    void analyseGroupTransients(int groupIndex);

    // Insert effects, by InsertEffectKind 1..7.
    InsertSettingsHead* insertSettings(int kind);
    const InsertSettingsHead* insertSettings(int kind) const;
    // The holder of an insert effect: the user-interface thread's alone (the
    // render reads effects()).
    ModuleHolder<Effect>* insertEffect(int kind);

    // The published run-time effects; the render reads only these.
    const InstrumentEffectSet& effects() const noexcept { return *mEffects.load(std::memory_order_acquire); }
    // User-interface thread: publishes stage->set (its settings filled by the
    // caller) naming the staged objects in place of the held ones of their
    // kinds and the held objects otherwise, moves the staged objects into the
    // holders and answers the stage holding the old set with the objects it
    // alone named, to be retired (ModelServices::retireInstrumentEffects).
    [[nodiscard]] std::unique_ptr<InstrumentEffectStage> publishEffects(std::unique_ptr<InstrumentEffectStage> stage);
    bool hasActiveInsertEffects() const;
    // The active insert effect (InsertEffectKind) with the highest place in
    // the chain, which carries the instrument's output gains
    // (setInsertChainGains); kInsertNone for none.
    int lastActiveInsert() const;
    void removeInsertEffect(int kind);
    void removeBypassedInsertEffects();
    // Places 1, 2, 3 .. for the effects of patches older than execution
    // orders, in the order lofi, distortion, shaper, filter, stereo,
    // compressor, inverter.
    void assignDefaultEffectOrder();
    // Send modes and shared send levels after a change of groups or levels.
    void updateEffectStates();

    // Crossfades of zone zoneIndex over the zones its ranges overlap, on the
    // velocity axis or else the key axis; with bothSides the others' fades
    // too.
    void computeOverlapCrossfades(int zoneIndex, bool velocity, bool bothSides);
    // Moves every selected zone that shares its group into a copy of that
    // group named after the zone's sample; stops when the group table is
    // full. Whether any zone moved.
    bool splitZonesIntoGroups(float sampleRate, float songTempo);
    // The first other zone that zone can merge with; with apply that zone
    // takes the merged ranges.
    Zone* mergeAdjacentZone(Zone* zone, bool apply);
    // Another zone's sample has the same file name (WAV, AIF, AIFF and SND
    // extensions ignored) but is another sample. The names are indexed as
    // zones are added and checked, which keeps a check per created zone
    // cheap: a zone whose sample is replaced after its last check is seen
    // with the new one once it is checked again, or after
    // forgetSampleNames().
    bool hasSampleNameConflict(const Zone* zone) const;
    // Makes the next conflict check index every zone afresh.
    void forgetSampleNames() const;
    // The plain file name each distinct sample (in zone order) takes when
    // the clashing names are numbered (kick.wav, kick1.wav, ...), without
    // changing any sample: a save with samples names its copies by them.
    struct ResolvedSampleName {
        Sample* sample = nullptr;
        LocationPath name;
        bool renamed = false; // the name differs from the sample's own
    };
    std::vector<ResolvedSampleName> resolvedSampleNames() const;
    // Every sample's location becomes its resolved name. Answers how many
    // zones' samples were renamed.
    int resolveSampleNameConflicts();

    // Moves the edit selection to a group and makes it the active one.
    void setEditGroup(int index);
    // Only that group is edited: every other group leaves the selection.
    void selectOnlyGroupForEdit(int index);

    // --- Automation of the instrument's and its groups' parameters ---
    // Audio thread, at the start of a block: a controller (value 0..1) or a
    // host parameter for the instrument's entries, then each group's, through
    // the published index.
    void applyControllerAutomation(int midiCC, float value);
    void applyHostAutomation(int index, float value);
    // Audio thread, once per block: the smoothing step of every entry still
    // moving.
    void processAutomationSmoothing();
    // User-interface thread, after the lists changed: builds the index of
    // every entry and publishes it (none when memory is short: no entry is
    // driven rather than one that may be gone). Answers the index it
    // replaces, which the caller frees once no block can still walk it.
    std::unique_ptr<AutomationIndex> publishAutomation();
    AutomationEntry* findAutomationEntry(int midiCC, int source) const;
    // Smoothing times follow the engine's sample rate.
    void setAutomationSampleRate(float rate);

    OwnedSlots<Zone, kMaxZones> zones;
    OwnedSlots<Group, kMaxGroups> groups;
    int32_t numGroups = 0;
    int32_t numZones = 0;
    int32_t currentZoneIdx = -1;
    int32_t shownZoneIdx = -1;
    // The zone the sample editor showed last; user-interface thread.
    int32_t lastShownZoneIdx = -1;
    int32_t activeGroupIdx = 0;
    SamplePool* samplePool = nullptr;
    VoiceGroup voiceGroups[kNumVoiceGroups];
    AutomationList automation;
    int32_t displayGroupIdx = -1;
    ValueRangeTracker valueTrackers[kNumValueTrackers];
    ModulatorDisplayEntry modulatorDisplay[kNumInternalModulators];
    ModulatorDisplayMinEntry modulatorDisplayMin[kNumInternalModulators];
    ValueRangeTracker modulatorTrackersA[kNumInternalModulators];
    ValueRangeTracker modulatorTrackersB[kNumInternalModulators];
    int32_t displayVoiceCount = 0;
    Voice* displayVoice = nullptr;
    LocationPath sourceLocation;
    StringList knobLabels;
    ObjectList userData;
    String name;
    int8_t midiChannel = 0;
    // When not 0, the channels the instrument hears in place of midiChannel
    // (bit c: channel c + 1), each as a player of its own: a voice follows
    // only its own channel's controllers and starts from them, and voice
    // limits and exclusive voice groups count within a channel. A host that
    // plays one instrument on several channels (gwRender) needs no copy of
    // it per channel. Not stored in patches.
    RelaxedAtomic<uint16_t> channelSet{0};
    // Whether a group's start criterion may wait on a controller: a flush
    // of changed controllers walks the groups' criteria only then. Noted by
    // the automation's publish from every group; a new group, and a start
    // mode set on one, set it until the next publish.
    RelaxedAtomic<uint8_t> controllerCriteria{1};
    // The channels the instrument hears (bit c: channel c + 1).
    uint32_t heardChannels() const noexcept
    {
        if (const uint16_t set = channelSet.load())
            return set;
        if (midiChannel == 0 || midiChannel == -1)
            return 0xFFFFu;
        return midiChannel >= 1 && midiChannel <= 16 ? 1u << (midiChannel - 1) : 0u;
    }
    bool hears(int channel) const noexcept
    {
        return channel >= 1 && channel <= 16 && (heardChannels() >> (channel - 1) & 1u);
    }
    // Whether voices and voice limits keep to their own channel.
    bool channelsApart() const noexcept { return channelSet.load() != 0; }
    // Whether a group of the instrument hears channel: on midiChannel -1 each
    // group's own channel decides (its 0: any).
    bool groupHears(const Group& group, int channel) const noexcept
    {
        return midiChannel != -1 || channelsApart() || group.midiChannel == 0 || group.midiChannel == channel;
    }
    int8_t output = 0;
    int8_t transpose = 0;
    uint8_t dirty = 0;
    std::atomic<uint8_t> playable{0};
    int16_t muteMode = kMuteNone;
    // Whether the slot's mute mode silences it.
    bool muted() const noexcept { return muteMode == kMuteMute || muteMode == kMuteMuteAboveMute; }
    std::atomic<uint8_t> busy{0};
    float masterPan = 0.5f; // setter + automation
    float masterTune = 1.0f; // setter + automation
    float masterVolume = 0.5f; // setter + automation
    uint8_t lowVelocity = 1;
    uint8_t highVelocity = 127;
    uint8_t lowKey = 0;
    uint8_t highKey = 127;
    int32_t roundRobinPosition = 0;
    int16_t lastKey = -1;
    std::atomic<uint8_t> noteActivity{0};
    int32_t inputQuantizeMode = 0; // 0 off, 1 note_on, 2 note_on_off
    float inputQuantizeNoteValue = 1.0f;
    float songTempo = 0.0f;
    RecentNotes recentNotes;
    PendingNote pendingNote;
    PendingController pendingController;
    // Stored by updateEffectStates on the user-interface thread while the
    // render reads them.
    RelaxedAtomic<float> sharedSendLevels[kNumSendEffects] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    RelaxedAtomic<int16_t> sendModes[kNumSendEffects] = {};
    // The sends (a bit each, in send order) that are on and the insert
    // effects (bit 1 << kind) that the last update of their kind allowed to
    // allocate could not build, memory being short. Automation, which cannot
    // build them, does not ask for them again: the next such update (an
    // edit through the setter, a rebuild of the instrument) tries again.
    RelaxedAtomic<uint8_t> unbuiltSends{0};
    RelaxedAtomic<uint8_t> unbuiltInserts{0};
    // Run-time send effects in SendEffect order; empty while one does not
    // exist. These and the insert holders below are the user-interface
    // thread's; the render reads effects().
    ObjectBlock<Effect> sendEffects[kNumSendEffects];
    // Run-time insert effects, built by the effects subsystem.
    ModuleHolder<Effect> lofiEffect;
    ModuleHolder<Effect> shaperEffect;
    ModuleHolder<Effect> stereoEffect;
    ModuleHolder<Effect> compressorEffect;
    ModuleHolder<Effect> inverterEffect;
    ModuleHolder<Effect> filterEffect;
    ModuleHolder<Effect> distortionEffect;

private:
    void deleteAllZonesAndGroups();
    void indexSampleName(const Zone* zone) const;
    void renumberAfterZoneRemoval(int removed);

    // The conflict check's index: complete while mSampleNamesIndexed holds,
    // apart from the zones added since, which wait in mUnindexedZones.
    mutable SampleNameIndex mSampleNames;
    mutable std::vector<const Zone*> mUnindexedZones;
    mutable bool mSampleNamesIndexed = false;

    std::unique_ptr<InstrumentEffectSet> mOwnedEffects;
    std::atomic<InstrumentEffectSet*> mEffects{nullptr};
    // The render walks mAutomation; mOwnedAutomation keeps it.
    std::unique_ptr<AutomationIndex> mOwnedAutomation;
    std::atomic<AutomationIndex*> mAutomation{nullptr};
};
