// One step of a group's cutoff knob while 64 voices of the group sound: the
// user-interface thread's share (the parameter setter storing the value and
// handing it to the running objects, then the timer's collection of what it
// retired) and what it adds to the next block on the audio thread. The group
// carries what an imported instrument's group carries: an envelope on the
// volume, an LFO on pitch and cutoff, velocity and key modulators, a
// two-pole low-pass and two inserts.
// Bar: under 50 us per step on the user-interface thread.

#include "BenchStatistics.h"
#include "Engine/Core/Engine.h"
#include "support/engine/EngineTestPeer.h"
#include "Engine/Edit/EngineEditor.h"
#include "Engine/Edit/EngineHost.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/InstrumentParameters.h"
#include "Engine/Model/ParameterIds.h"
#include "Engine/Samples/Sample.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int kVoices = 64;
constexpr int kBlockFrames = 64;
constexpr int kSampleFrames = 48000;
constexpr float kRate = 44100.0f;

struct KnobRig {
    std::unique_ptr<Sample> sample;
    std::unique_ptr<EngineHost> host;
    Engine* engine = nullptr;
    EngineEditor* editor = nullptr;
    bool ready = false;

    KnobRig()
    {
        host = EngineHost::create(static_cast<int>(kRate));
        if (!host)
            return;
        engine = &host->engine();
        editor = &host->editor();
        sample = std::make_unique<Sample>();
        sample->allocateData(1, 16, kRate, kSampleFrames);
        if (!sample->channelsReady())
            return;
        for (int f = 0; f < kSampleFrames; ++f)
            sample->data16[0].samples()[f] = static_cast<int16_t>(12000.0 * std::sin(0.031 * f));
        Instrument* instrument = engine->multi().createInstrument(0, kRate, 120.0f, nullptr);
        if (!instrument)
            return;
        instrument->midiChannel = 1;
        instrument->voiceGroups[0].maxNumVoices = kMaxVoices;
        Group& group = *instrument->group(0);
        InternalModulator& envelope = group.internalModulators[0];
        envelope.modulatorType = kModulatorEnvelope;
        envelope.envelope.envelopeType = kEnvelopeAhdsr;
        envelope.envelope.sustain = 0.8f;
        envelope.routeCount = 1;
        envelope.routes[0] = ModulationRoute{kTargetVolume, -1, 1.0f};
        InternalModulator& lfo = group.internalModulators[1];
        lfo.modulatorType = kModulatorLfo;
        lfo.frequency = 5.0f;
        lfo.routeCount = 2;
        lfo.routes[0] = ModulationRoute{kTargetPitch, -1, 0.02f};
        lfo.routes[1] = ModulationRoute{kTargetFilterCutoff, -1, 0.1f};
        group.setDefaultExternalModulators();
        group.filter.type = kFilterLp2Pole;
        group.filter.cutoff = 0.5f;
        group.distortion.executionOrder = 1;
        group.lofi.executionOrder = 2;
        Zone* zone = instrument->addZone(0);
        zone->sample = sample.get();
        zone->lowKey = 0;
        zone->highKey = 127;
        zone->lowVelocity = 1;
        zone->highVelocity = 127;
        zone->rootKey = 60;
        zone->loops[0].mode = kLoopUntilRelease;
        zone->loops[0].loopStart = 2000;
        zone->loops[0].loopLength = 40000;
        instrument->markAllZonesPlayable();
        engine->publishSlots();
        editor->rebuildGroupModules(0, 0);
        for (int v = 0; v < kVoices; ++v)
            EngineTestPeer::noteOn(*engine, 1, static_cast<uint8_t>(32 + v), 100, 0);
        ready = EngineTestPeer::countVoices(*engine, -1) == kVoices;
    }
};

// arg: the parameter stepped (cutoff, or an insert's drive). Each iteration
// is one step: the setter and the timer's collection on this thread as the
// user interface runs them (the time reported, ui_us its median, ui_min_us
// its least), then the block after it against a block with nothing moving
// (block_extra_us, medians of both).
void knobStep(benchmark::State& state)
{
    KnobRig rig;
    if (!rig.ready) {
        state.SkipWithError("the engine could not be set up");
        return;
    }
    Engine& engine = *rig.engine;
    EngineEditor& editor = *rig.editor;
    const int id = static_cast<int>(state.range(0));
    std::vector<std::vector<float>> buffers(2, std::vector<float>(kMaxVoiceBlockFrames));
    float* outputs[2] = {buffers[0].data(), buffers[1].data()};
    for (int b = 0; b < 16; ++b)
        engine.processBlock(outputs, 2, kBlockFrames);
    std::vector<double> interface;
    std::vector<double> stepped;
    std::vector<double> quiet;
    int step = 0;
    for (auto _ : state) {
        const float value = 0.3f + 0.4f * static_cast<float>(step++ % 32) / 31.0f;
        const double t0 = threadCpuMicroseconds();
        editor.parameters().set(0, id, parameterWord(value), -1, 0, 0);
        rig.host->runUpkeep();
        const double t1 = threadCpuMicroseconds();
        engine.processBlock(outputs, 2, kBlockFrames);
        const double t2 = threadCpuMicroseconds();
        // Past the filter's glide: a block in which nothing moves.
        for (int b = 0; b < 8; ++b)
            engine.processBlock(outputs, 2, kBlockFrames);
        const double t3 = threadCpuMicroseconds();
        engine.processBlock(outputs, 2, kBlockFrames);
        const double t4 = threadCpuMicroseconds();
        state.SetIterationTime((t1 - t0) * 1e-6);
        interface.push_back(t1 - t0);
        stepped.push_back(t2 - t1);
        quiet.push_back(t4 - t3);
        benchmark::DoNotOptimize(buffers[0].data());
    }
    state.counters["ui_us"] = medianOf(interface);
    state.counters["ui_min_us"] = leastOf(interface);
    state.counters["block_us"] = medianOf(quiet);
    state.counters["block_extra_us"] = medianOf(stepped) - medianOf(quiet);
    state.counters["voices"] = EngineTestPeer::countVoices(engine, -1);
}

BENCHMARK(knobStep)->Arg(ParameterId::cutoff)->Arg(ParameterId::drive)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(400);

} // namespace

BENCHMARK_MAIN();
