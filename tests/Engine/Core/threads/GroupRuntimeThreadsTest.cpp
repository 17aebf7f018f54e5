// A group's run-time objects rebuilt from the user-interface thread while
// notes start in the same group on the audio thread. Each edit goes through
// the parameter setter, which rebuilds the group at once: the new objects are
// published whole and the old ones freed only after the render let go. Under
// ThreadSanitizer an unordered access is a failure; under the address
// sanitizer a voice start that copies a freed module is.

#include "Engine/Model/InstrumentParameters.h"
#include "Engine/Model/Multi.h"
#include "Engine/Modulation/Modulator.h"
#include "support/engine/EngineTestRig.h"
#include "support/engine/RenderThread.h"
#include "support/engine/EngineTestPeer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <span>
#include <thread>
#include <vector>

namespace {

constexpr int kFilterTypeId = 184;
constexpr int kFilterBypassId = 185;
constexpr int kGrainModeId = 189;
constexpr int kLofiOrderId = 220;
constexpr int kModulatorBypassId = 244;
constexpr int kLfoWaveId = 251;

// One zone over every key of group 0, looping until its note is released.
void addHeldZone(EngineTestRig& rig)
{
    Zone* zone = rig.addZone(0, rig.constantSample(0.01f, 4000), 0, 127);
    zone->loops[0].mode = kLoopUntilRelease;
    zone->loops[0].loopStart = 100;
    zone->loops[0].loopLength = 2000;
}

// Round i of the note traffic: a note on, a note off 32 frames later for an
// earlier key, and (with wheel) a move of controller 1.
void queueNotes(RenderThread& audio, Engine& engine, int i, bool wheel)
{
    const int64_t now = EngineTestPeer::frameClock(engine);
    const auto key = static_cast<uint8_t>(40 + i % 40);
    audio.queueMidi(now, 0x90, key, static_cast<uint8_t>(20 + i % 100));
    if (wheel)
        audio.queueMidi(now, 0xB0, 1, static_cast<uint8_t>(i % 128));
    audio.queueMidi(now + 32, 0x80, static_cast<uint8_t>(40 + (i + 20) % 40), 64);
}

struct Edit {
    int id;
    int modulator;
    int32_t values[3];
};

// Every kind of rebuild: the filter's module kind and bypass, an LFO's
// waveform (its module kind) and bypass, an insert taken into and out of
// the chain, and the playback engine.
const Edit kEdits[] = {
    {kFilterTypeId, 0, {1, 4, 9}},
    {kFilterBypassId, 0, {1, 0, 0}},
    {kLfoWaveId, 0, {kWaveSine, kWaveTriangle, kWaveSawtooth}},
    {kModulatorBypassId, 0, {1, 0, 0}},
    {kLofiOrderId, 0, {1, 0, 1}},
    {kGrainModeId, 0, {kGrainTimeMachine2, kGrainSampler, kGrainSampler}},
};

TEST(GroupRuntimeThreads, RebuildsWhileNotesStartInTheSameGroup)
{
    EngineTestRig rig(64);
    addHeldZone(rig);
    Group& group = *rig.group(0);
    internalModulatorOn(group, 0, kModulatorLfo, kTargetPitch, 0.05f);
    internalModulatorOn(group, 1, kModulatorEnvelope, kTargetVolume);
    // A controller modulator with a table, and a note-time record with one.
    ExternalModulator& wheel = externalModulatorOn(group, 0, kSourceMidiCC, kTargetFilterCutoff);
    wheel.ccNumber = 1;
    wheel.useModTable = true;
    ExternalModulator& velocity = externalModulatorOn(group, 1, kSourceVelocity, kTargetVolume);
    velocity.useModTable = true;
    group.lofi.executionOrder = 1;
    rig.publish();
    Engine& engine = *rig.engine;
    EngineEditor& editor = *rig.editor;
    ASSERT_TRUE(editor.rebuildGroupModules(0, 0));
    RenderThread audio(engine);

    constexpr int kIterations = 3000;
    for (int i = 0; i < kIterations; ++i) {
        queueNotes(audio, engine, i, true);
        const Edit& edit = kEdits[i % std::size(kEdits)];
        const int32_t value = edit.values[(i / std::size(kEdits)) % 3];
        editor.parameters().set(0, edit.id, parameterWord(value), edit.modulator, 0, 0);
        rig.host->runUpkeep();
        if (i % 8 == 0)
            std::this_thread::yield();
    }
    audio.waitBlocks(8);
    audio.stop();

    EXPECT_GT(audio.soundingBlocks(), 0);
    // The published set names exactly what the group's holders own.
    const GroupRuntimeSet& set = group.runtime();
    for (int k = 0; k < kNumModulators; ++k)
        EXPECT_EQ(set.modulators[k], group.modulatorHolders[k].object()) << "modulator " << k;
    EXPECT_EQ(set.filter, group.filterHolder.object());
    EXPECT_EQ(set.engine, group.engineHolder.object());
    for (int i = 0; i < kNumInsertEffects; ++i)
        EXPECT_EQ(set.inserts[i], group.insertHolders[i].object()) << "insert " << i;
    // Every replaced set and module goes once the voices have let go.
    engine.collectRetired();
    EXPECT_EQ(engine.retireQueue().pendingCount(), 0u);
}

// Route edits: intensities, targets and the modulator a route names, on an
// LFO with two routes and a controller modulator, each storing one field of
// the settings that a note start copies the routes from.
struct RouteEdit {
    int id;
    int modulator;
    int route;
    uint32_t values[3];
};

constexpr int kInternalIntensityId = 152;
constexpr int kInternalTargetId = 245;
constexpr int kInternalTargetModulatorId = 246;
constexpr int kExtmodIntensityId = 158;
constexpr int kExternalTargetId = 271;

const RouteEdit kRouteEdits[] = {
    {kInternalIntensityId, 0, 0, {parameterWord(0.05f), parameterWord(0.2f), parameterWord(-0.1f)}},
    {kInternalTargetId, 0, 1, {parameterWord(kTargetPan), parameterWord(kTargetFilterCutoff), parameterWord(kTargetPitch)}},
    {kInternalIntensityId, 0, 1, {parameterWord(0.5f), parameterWord(-0.5f), parameterWord(1.0f)}},
    {kInternalTargetModulatorId, 1, 0, {parameterWord(0), parameterWord(2), parameterWord(0)}},
    {kExternalTargetId, 0, 0, {parameterWord(kTargetFilterQ), parameterWord(kTargetPan), parameterWord(kTargetFilterCutoff)}},
    {kExtmodIntensityId, 0, 0, {parameterWord(0.25f), parameterWord(-1.0f), parameterWord(0.75f)}},
};

TEST(GroupRuntimeThreads, RouteEditsWhileNotesStartInTheSameGroup)
{
    EngineTestRig rig(64);
    addHeldZone(rig);
    Group& group = *rig.group(0);
    InternalModulator& lfo = internalModulatorOn(group, 0, kModulatorLfo, kTargetPitch, 0.05f);
    lfo.routeCount = 2;
    lfo.routes[1] = {kTargetPan, -1, 0.5f};
    // An envelope whose first route names another modulator's intensity.
    internalModulatorOn(group, 1, kModulatorEnvelope, kTargetIntensity).routes[0].targetModIdx = 0;
    internalModulatorOn(group, 2, kModulatorLfo, kTargetPan, 0.1f);
    ExternalModulator& wheel = externalModulatorOn(group, 0, kSourceMidiCC, kTargetFilterCutoff);
    wheel.ccNumber = 1;
    group.filter.type = 1;
    rig.publish();
    Engine& engine = *rig.engine;
    EngineEditor& editor = *rig.editor;
    ASSERT_TRUE(editor.rebuildGroupModules(0, 0));
    RenderThread audio(engine);

    constexpr int kIterations = 3000;
    for (int i = 0; i < kIterations; ++i) {
        queueNotes(audio, engine, i, true);
        const RouteEdit& edit = kRouteEdits[i % std::size(kRouteEdits)];
        editor.parameters().set(0, edit.id, edit.values[(i / std::size(kRouteEdits)) % 3], edit.modulator, 0,
                                edit.route);
        rig.host->runUpkeep();
        if (i % 8 == 0)
            std::this_thread::yield();
    }
    audio.waitBlocks(8);
    audio.stop();

    EXPECT_GT(audio.soundingBlocks(), 0);
    // The last edit of each field is in the published routes.
    const GroupRuntimeSet& set = group.runtime();
    for (int k = 0; k < kNumInternalModulators; ++k)
        for (int r = 0; r < kMaxModulationRoutes; ++r)
            EXPECT_EQ(set.routes[k].routes[r], group.internalModulators[k].routes[r]) << k << " route " << r;
    for (int r = 0; r < kMaxModulationRoutes; ++r)
        EXPECT_EQ(set.routes[kNumInternalModulators].routes[r], wheel.routes[r]) << "route " << r;
    engine.collectRetired();
    EXPECT_EQ(engine.retireQueue().pendingCount(), 0u);
}

TEST(GroupRuntimeThreads, RateChangesWhileTheUserInterfaceRebuilds)
{
    EngineTestRig rig(64);
    addHeldZone(rig);
    Group& group = *rig.group(0);
    internalModulatorOn(group, 0, kModulatorLfo, kTargetPitch, 0.05f);
    internalModulatorOn(group, 1, kModulatorEnvelope, kTargetVolume);
    externalModulatorOn(group, 0, kSourceMidiCC, kTargetFilterCutoff).ccNumber = 1;
    group.lofi.executionOrder = 1;
    rig.publish();
    Engine& engine = *rig.engine;
    EngineEditor& editor = *rig.editor;
    ASSERT_TRUE(editor.rebuildGroupModules(0, 0));
    // The device changes its rate every 16 blocks; the audio client applies
    // each change between blocks.
    RenderThread audio(engine, 64, [](Engine& e, int block) {
        if (block % 16 == 0)
            e.setSampleRate(block % 32 == 0 ? 48000 : 44100);
    });

    // The module rebuilds, without the playback engine's (time machine 2's
    // analysis reads the sample's rate, which is the samples' own matter).
    const std::span<const Edit> edits(kEdits, std::size(kEdits) - 1);
    ASSERT_NE(edits.back().id, kGrainModeId);
    constexpr int kIterations = 2000;
    for (int i = 0; i < kIterations; ++i) {
        queueNotes(audio, engine, i, false);
        const Edit& edit = edits[i % edits.size()];
        const int32_t value = edit.values[(i / edits.size()) % 3];
        editor.parameters().set(0, edit.id, parameterWord(value), edit.modulator, 0, 0);
        rig.host->runUpkeep();
        if (i % 8 == 0)
            std::this_thread::yield();
    }
    audio.waitBlocks(8);
    audio.stop();
    // The last rate change is in every object the group publishes.
    rig.host->runUpkeep();
    const GroupRuntimeSet& set = group.runtime();
    for (int k = 0; k < kNumModulators; ++k) {
        if (set.modulators[k]) {
            EXPECT_EQ(set.modulators[k]->sampleRate(), engine.sampleRate()) << "modulator " << k;
        }
    }
    EXPECT_EQ(group.sampleRate, engine.sampleRate());
    engine.collectRetired();
    EXPECT_EQ(engine.retireQueue().pendingCount(), 0u);
}

} // namespace
