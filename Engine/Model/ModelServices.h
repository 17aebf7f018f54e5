#pragma once

// Work that the instrument model asks of higher subsystems (the run-time
// modulators, filters, effects and playback engines, the sample analysis, the
// zone slice engine, the user interface). Those subsystems derive from this
// class and register one instance at start-up; until then every entry does
// nothing, and queries give the answer stated beside them.

#include <memory>

class Group;
struct GroupRuntimeSet;
class Instrument;
struct InstrumentEffectStage;
class Sample;
class Zone;

class ModelServices {
public:
    virtual ~ModelServices() = default;

    // Run-time objects of a group, rebuilt from its settings.
    virtual void rebuildGroupPlaybackEngine(Group& group);
    virtual void syncAllInternalModulators(Group& group);
    virtual void syncAllExternalModulators(Group& group);
    virtual void rebuildGroupFilter(Group& group);
    virtual void rebuildGroupInsertChain(Group& group);
    // Makes the group's run-time objects anew at group.sampleRate.
    virtual void applyGroupSampleRate(Group& group);
    // A group's run-time set that the group replaced; freed once no block
    // can see it (at once while no engine is registered).
    virtual void retireGroupRuntime(std::unique_ptr<GroupRuntimeSet> set);
    // The run-time LFO of internal modulator k has its shared buffer (false).
    virtual bool modulatorHasSharedBuffer(const Group& group, int k);
    virtual void ensureModulatorSharedBuffer(Group& group, int k);

    // An instrument's effect set that a published one replaced, with the
    // objects only it named; freed once no block can see them (at once while
    // no engine is registered).
    virtual void retireInstrumentEffects(std::unique_ptr<InstrumentEffectStage> retired);
    // Whether a render may be running the instrument's effects now, so that
    // the settings of a published effect set are the render's to apply at
    // its next block (false: the publisher applies them at once).
    virtual bool renderAppliesEffectSettings(const Instrument& instrument);

    // The module inside the instrument's filter effect exists and is not
    // switched off (true; only asked while the effect object exists).
    virtual bool filterEffectModuleActive(const Instrument& instrument);
    // Output gains of one insert effect (InsertEffectKind) of the instrument.
    // Called on the audio thread at voice start: no lock, no allocation.
    virtual void setInsertEffectOutputGains(Instrument& instrument, int kind, float left, float right);

    // Builds the sample's zero-crossing table when missing; answers whether
    // the table exists afterwards (without sample data: whether it existed).
    virtual bool ensureZeroCrossings(Sample& sample);
    virtual void detectTransientSlices(Sample& sample, int analysisGrainSize);
    // Zone slice state after a change of its group's playback engine.
    virtual void refreshZoneSliceEngine(Zone& zone);
    virtual void validateZoneLoops(Zone& zone);
    // Whether validateZoneLoops would change the zone were its group in the
    // slice machine (an edit that would must hold the edit lock).
    virtual bool zoneLoopsOffMarkers(const Zone& zone);

    // Wait cursor around long edits.
    virtual void beginWaitCursor();
    virtual void endWaitCursor();
};

// The registered services; the do-nothing defaults while none is registered.
ModelServices& modelServices();
// Registers the services (null restores the defaults). The instance must
// outlive every use; register before the audio starts.
void setModelServices(ModelServices* services);

// Shows the wait cursor for its lifetime.
class WaitCursorScope {
public:
    WaitCursorScope() { modelServices().beginWaitCursor(); }
    ~WaitCursorScope() { modelServices().endWaitCursor(); }
    WaitCursorScope(const WaitCursorScope&) = delete;
    WaitCursorScope& operator=(const WaitCursorScope&) = delete;
};
