#pragma once

#include "Engine/Model/AutomationList.h"
#include "Engine/Model/EffectSettings.h"
#include "Engine/Model/GroupRuntimeSet.h"
#include "Engine/Model/GroupSettings.h"
#include "Engine/Model/ModelServices.h"
#include "Engine/Model/ModulationSettings.h"
#include "Engine/Model/NoteTimeModulation.h"
#include "Engine/Model/ObjectBlock.h"
#include "gp/String.h"

#include <atomic>
#include <cstdint>
#include <memory>

class Sample;
// Run-time objects that the factories of the modulation, effects and engine
// subsystems build into a group's holders.
class Modulator;
class DspModule;
namespace render {
class PlaybackEngineModule;
}
class Effect;

constexpr int kMaxGroups = 4096;
// The product variant of this edition; editions with variant 0 or 4 keep
// modulation routes the group's set-up cannot serve.
constexpr int kEditionProductVariant = 0;
constexpr int kMaxGroupNameLength = 63;

// The sound design that a group's zones share: levels, MIDI and output, start
// criteria, offsets, send levels, insert effects, filter, playback engine and
// modulators, and the run-time objects built from them. Owned by its
// instrument; zones point to it and are counted in numZones.
class Group {
public:
    Group();
    ~Group();
    Group(const Group&) = delete;
    Group& operator=(const Group&) = delete;

    // Every default of a new group, the modulators included. The run-time
    // set stays as it is: a group the engine already plays is rebuilt
    // afterwards.
    void setDefaults();
    // The 16 internal and 32 external modulators and their note-time
    // records, which go with a new set (the replaced one to services).
    void setDefaultModulators(ModelServices& services);
    // A new instrument's first group: velocity to volume, key position to
    // filter cutoff, pitch bend to pitch. The caller has the external
    // modulators' run-time objects built.
    void setDefaultExternalModulators();
    // Makes this group a copy of source for a duplicate: "name #n", levels,
    // offsets, filter, start criteria, playback settings, inserts, send
    // levels and all modulators. The caller has the run-time objects built.
    void copySettingsFrom(const Group& source);
    // The name a copy of a group named name gets.
    static String copyName(const String& name);

    // Some modulator in use, the grain speed or an offset follows the tempo.
    bool usesTempoSync() const;

    // How many internal (external) modulators before k are alike modulator
    // k; -1 for k outside the table.
    int internalModulatorOrdinal(int k) const;
    int externalModulatorOrdinal(int k) const;
    // Index of this group's (ordinal+1)-th modulator alike the other group's
    // modulator k (the given modulator); -1 when there is none.
    int findInternalModulatorLike(const Group& other, int k, int ordinal) const;
    int findExternalModulatorLike(const ExternalModulator& modulator, int ordinal) const;

    // Exchanges internal modulators a and b with their run-time objects and
    // rewrites every reference to either (routes to another modulator's
    // parameters, followed XSync modulators, automation entries). A new
    // run-time set names the objects at their new places; the replaced one
    // is retired to services.
    void swapInternalModulators(int a, int b, ModelServices& services);
    // Exchanges external modulators a and b with their run-time objects,
    // note-time records (published the same way) and automation entries.
    void swapExternalModulators(int a, int b, ModelServices& services);

    // Whether this group sounds like other, so that an importer may put its
    // zones there instead: levels, tuning, triggering, modulators, filter and
    // inserts alike, envelope times within 5 % (or both under 0.01), filter
    // values within 0.05. Volume, name and send levels do not count.
    bool isEquivalentTo(const Group& other) const;

    // Whether the group starts for the current note, from the result bytes of
    // its active criteria, combined in order from the first active one; a
    // group without active criteria always starts.
    bool evaluateStartCriteria() const;
    // Moves the active criteria to the front, keeping their order.
    void compactStartCriteria();
    // Notes whether a start criterion waits on a MIDI controller, so that a
    // flush of changed controllers passes over the criteria of every other
    // group. Called wherever modes change: the setter's compaction, the
    // defaults, and every publish of the slot's instrument to the render.
    void noteControllerCriteria();

    // Stores the rate and has the run-time objects rebuilt at it (user-
    // interface thread).
    void setSampleRate(float rate, ModelServices& services);
    // Module kind of the run-time object that a route to intensity or
    // intensity_upper addresses; 0 otherwise.
    int32_t targetModulatorKind(const ModulationRoute& route) const;
    // Switching retrigger off on internal modulator k needs a shared buffer
    // that its run-time LFO does not have yet.
    bool modulatorNeedsBuffer(int k, bool retrigger, ModelServices& services) const;
    void setModulatorRetrigger(int k, bool retrigger, ModelServices& services);
    // Reference times of the synced grain speed and offsets: set to length
    // where still unset (or always with force); with rebuild a changed grain
    // reference has the playback engine rebuilt through it.
    void extendTimeRanges(float lengthMs, bool force, ModelServices* rebuild = nullptr);

    // Removes the routes that the group's set-up can no longer serve (filter
    // type, playback engine, inserts, the sends said to be available, the
    // kind of a targeted modulator) and resets modulators left with none,
    // then has them rebuilt through services. Editions of product variant 0
    // or 4 check nothing. Always false.
    bool validateModulationTargets(bool delaySend, bool chorusSend, bool flangerSend, bool phaserSend,
                                   bool reverbSend, ModelServices& services,
                                   int productVariant = kEditionProductVariant);

    // Keeps the send-target counters right when one modulator's routes change
    // from before to after.
    void recountSendTargets(const ModulatorRoutes& before, const ModulatorRoutes& after);
    // Recomputes the counters from every modulator's routes.
    void recountAllSendTargets();

    // Place in the insert chain of an insert kind 1..7 (4 is the filter);
    // null for other kinds.
    int32_t* insertOrder(int kind);
    const int32_t* insertOrder(int kind) const;
    // Takes the insert out of the chain and closes the gap; kind 4 also
    // switches the filter off. Other kinds do nothing.
    void removeInsertEffect(int kind);

    // Snapping of the play-position (loop) offset to the zero crossings of a
    // zone's sample: off clears it (false); on without a sample changes
    // nothing (true); on with a sample makes the sample's crossings and snaps
    // when they exist.
    bool enablePlayPosOffset(bool on, Sample* sample);
    bool enableLoopOffset(bool on, Sample* sample);

    // --- Fix-ups of groups read from older patches ---
    // They change settings only: the groups are built once the load has
    // placed them.
    // Filter modulation of elements older than 0.70 ran from the value to
    // 1.0; rescales it to run around the value. False when the result can
    // only approximate the old sound.
    bool convertOldFilterModulation();
    // Hands route 0 of every XSync modulator to the modulator it follows and
    // resets the XSync modulator.
    void convertSyncModulators();
    // Step modulators from elements older than 0.70 whose only route goes to
    // pitch: the routes aimed at their intensity change sign.
    void convertOldStepPitchRoutes();
    // Removes bypassed inserts and filter from the chain and resets bypassed
    // internal modulators in use.
    void dropBypassedModules();
    // Places in the chain for a filter and inserts read from elements of
    // version 0.50 or older, which had none.
    void assignDefaultEffectOrder();
    // External modulators older than 0.80 aimed at another modulator's
    // intensity move to its upper intensity.
    void fixModulatorIntensityTargets();

    uint8_t selectedForEdit = 1;
    uint8_t createdFlagA = 1;
    uint8_t createdFlagB = 1;
    String name;
    int32_t numZones = 0;
    int8_t midiChannel = 0;
    int8_t output = 0;
    int16_t lastKey = -1;
    int32_t voiceGroup = -1;
    // Set by importers that keep apart groups of different foreign sources;
    // never stored in patches.
    int32_t importKey = -1;
    float volume = 0.5f; // setter + automation
    float pan = 0.5f; // setter + automation
    float tune = 1.0f; // setter + automation
    uint8_t keyTracking = 1;
    uint8_t reverse = 0;
    uint8_t releaseTrigger = 0;
    uint8_t releaseTriggerNoteMonophonic = 1;
    int32_t rlsTrigCounter = 0;
    AutomationList automation;
    PlayPosOffset playPosOffset;
    LoopOffset loopOffset;
    SendLevels sendLevels;
    // Routes of this group's modulators aimed at each send level, indexed
    // like the levels; non-zero makes that send effect work per group.
    uint8_t sendModulationCount[kNumSendEffects] = {};
    uint8_t sendFlag = 0;
    CompressorSettings compressor;
    InverterSettings inverter;
    LofiSettings lofi;
    ShaperSettings shaper;
    StereoSettings stereo;
    DistortionSettings distortion;
    InternalModulator internalModulators[kNumInternalModulators];
    ExternalModulator externalModulators[kNumExternalModulators];
    FilterSettings filter;
    GrainSettings grain;
    // The run-time objects the render reads, with the note-time records;
    // never null. The user-interface thread may read it too.
    GroupRuntimeSet& runtime() const noexcept { return *mRuntime.load(std::memory_order_acquire); }
    // Publishes next with one release store (user-interface thread) and
    // answers the set it replaces, to be freed once no block can see it.
    std::unique_ptr<GroupRuntimeSet> publishRuntime(std::unique_ptr<GroupRuntimeSet> next) noexcept;
    // A new set naming the present set's objects, with copies of its
    // note-time records or empty ones (user-interface thread); null when
    // memory is short.
    std::unique_ptr<GroupRuntimeSet> copyRuntime(bool withRecords = true) const;
    // Copies every modulator's routes from its settings into set (user-
    // interface thread, with the atomic loads that match the setter's and
    // the automation's stores).
    void captureRoutes(GroupRuntimeSet& set) const noexcept;
    // Notes in set which external modulators follow each continuous source
    // (GroupRuntimeSet::sourceModulators); captureRoutes and copyRuntime do.
    void noteSourceModulators(GroupRuntimeSet& set) const noexcept;

    // Owners of the run-time objects (user-interface thread; the render
    // reaches the objects through runtime()): 16 internal modulators, then
    // the 32 external ones.
    ModuleHolder<Modulator> modulatorHolders[kNumModulators];
    ModuleHolder<DspModule> filterHolder;
    ModuleHolder<render::PlaybackEngineModule> engineHolder;
    ModuleHolder<Effect> insertHolders[kNumInsertEffects]; // in chain order
    // Stored on the audio thread by a rate change while the user-interface
    // thread's rebuilds read it.
    RelaxedAtomic<float> sampleRate = 44100.0f;
    float songTempo = 120.0f;

    // What a flush of changed MIDI controllers reads of the groups of a slot
    // whose criteria may wait on controllers (Instrument::controllerCriteria),
    // kept beside the run-time set's pointer (which every block's render
    // reads): from controllerCriteria to that pointer the fields fill one
    // cache line of their own.
    StartCriteria startCriteria[kNumStartCriteria];
    // Whether a start criterion may wait on a controller (until the first
    // noteControllerCriteria, every group may).
    alignas(64) RelaxedAtomic<uint8_t> controllerCriteria = 1;

private:
    std::atomic<GroupRuntimeSet*> mRuntime{nullptr};
    std::unique_ptr<GroupRuntimeSet> mOwnedRuntime;

public:
    // Parts an automation entry had changed inside a block, which the
    // user-interface thread rebuilds (the rebuild allocates).
    void markRebuild(GroupParts parts) noexcept { mRebuildMark.fetch_or(parts, std::memory_order_release); }
    GroupParts takeRebuildMark() noexcept { return mRebuildMark.exchange(0, std::memory_order_acq_rel); }
    // Parts (filter, inserts) whose changed values the published objects
    // take in place: marked by either thread after the values are stored,
    // taken by the render, which applies them without allocating.
    void markPendingSettings(GroupParts parts) noexcept
    {
        mPendingSettings.fetch_or(parts, std::memory_order_release);
    }
    bool hasPendingSettings() const noexcept { return mPendingSettings.load(std::memory_order_relaxed) != 0; }
    GroupParts takePendingSettings() noexcept { return mPendingSettings.exchange(0, std::memory_order_acq_rel); }

private:
    std::atomic<GroupParts> mRebuildMark{0};
    std::atomic<GroupParts> mPendingSettings{0};
    // Every default of a new group but the modulators'.
    void setDefaultSettings();
    void setDefaultModulatorSettings();
    // Publishes next and hands the replaced set to services, which free it
    // once no block can see it.
    void replaceRuntime(std::unique_ptr<GroupRuntimeSet> next, ModelServices& services);
};

// One route of the old filter modulation, from the parameter's value towards
// 1.0, as a signed amount around the value: the new intensity, and with
// adjust the value moved to where the old range's centre (centred) or top
// lay.
void convertFilterRoute(float& value, float& intensity, bool adjust, bool centred);
