#pragma once

#include "Engine/Model/ModelServices.h"

class Engine;
class Group;
class Instrument;
struct LoopRecord;
class Sample;
class Zone;

// The run-time work the instrument model asks for, done by the engine: group
// modules rebuilt through the voice render's builder (published between
// blocks), sample rates handed on, insert gains, the master-filter check,
// zero-crossing tables, transient markers and loop snapping. The engine registers one for its
// lifetime.
class EngineServices final : public ModelServices {
public:
    explicit EngineServices(Engine& engine) : mEngine(engine) {}

    void rebuildGroupPlaybackEngine(Group& group) override { rebuild(group); }
    void syncAllInternalModulators(Group& group) override { rebuild(group); }
    void syncAllExternalModulators(Group& group) override { rebuild(group); }
    void rebuildGroupFilter(Group& group) override { rebuild(group); }
    void rebuildGroupInsertChain(Group& group) override { rebuild(group); }
    void applyGroupSampleRate(Group& group) override;
    void retireGroupRuntime(std::unique_ptr<GroupRuntimeSet> set) override;
    void retireInstrumentEffects(std::unique_ptr<InstrumentEffectStage> retired) override;
    bool renderAppliesEffectSettings(const Instrument& instrument) override;
    bool modulatorHasSharedBuffer(const Group& group, int k) override;
    void ensureModulatorSharedBuffer(Group& group, int k) override;
    bool filterEffectModuleActive(const Instrument& instrument) override;
    void setInsertEffectOutputGains(Instrument& instrument, int kind, float left, float right) override;
    bool ensureZeroCrossings(Sample& sample) override;
    void detectTransientSlices(Sample& sample, int analysisGrainSize) override;
    void validateZoneLoops(Zone& zone) override;
    bool zoneLoopsOffMarkers(const Zone& zone) override;
    void refreshZoneSliceEngine(Zone& zone) override;

private:
    // Rebuilds the group's modules when one of the engine's slots holds it;
    // a group of an instrument still being loaded is built once it is placed.
    void rebuild(Group& group);

    Engine& mEngine;
};

// Loop snapping of a zone in slice mode: its loops that play to the end
// start and end on its slice markers.
void snapZoneLoopsToMarkers(Zone& zone);
// The snapping computed aside, as a slice machine would have it whatever
// the group plays now: loops (kLoopRecords, the zone's or an edited copy)
// are snapped in place and sliceLoops receives their slices. True when
// the zone would change (its loops or its slice loops); false for a zone
// without markers or sample, which snapping leaves alone.
bool snapLoopsToMarkers(const Zone& zone, LoopRecord* loops, LoopRecord* sliceLoops);
