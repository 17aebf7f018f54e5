// The engine's block render with many sustained voices on a looped 16-bit
// sample: nanoseconds per voice-frame, in two configurations: (a) an AHDSR on
// amplitude, a two-pole low-pass filter, pan and mix; (b) the same plus a sine
// LFO on pitch. Blocks of 512 and 256 frames, and the 128, 64 and 32 of live playing,
// where the work each voice does once per block weighs most. engineBlockRatio
// gives how much more a voice-frame costs in those small blocks than in
// blocks of 512 frames, from blocks of both sizes timed side by side.

#include "BenchStatistics.h"
#include "Engine/Core/Engine.h"
#include "support/engine/EngineTestPeer.h"
#include "Engine/Edit/EngineEditor.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Samples/Sample.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int kSampleFrames = 48000;
constexpr int kLoopStart = 2000;
constexpr int kLoopLength = 40000;
// The filter setting's type number of the two-pole low-pass.
constexpr int32_t kLowPass2PoleType = 3;

struct BenchEngine {
    std::unique_ptr<Sample> sample;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<EngineEditor> editor;
    Instrument* instrument = nullptr;

    BenchEngine(int channels, bool pitchLfo)
    {
        // The engine makes the sample heap the sample's data live on.
        engine = Engine::create(44100);
        if (!engine)
            return;
        editor = std::make_unique<EngineEditor>(*engine);
        sample = std::make_unique<Sample>();
        sample->allocateData(channels, 16, 44100.0f, kSampleFrames);
        if (!sample->channelsReady())
            return;
        for (int c = 0; c < channels; ++c)
            for (int f = 0; f < kSampleFrames; ++f)
                sample->data16[c].samples()[f] =
                    static_cast<int16_t>(12000.0 * std::sin(0.031 * f + c) + 3000.0 * std::sin(0.0071 * f));
        instrument = engine->multi().createInstrument(0, 44100.0f, 120.0f, nullptr);
        if (!instrument)
            return;
        instrument->voiceGroups[0].maxNumVoices = kMaxVoices;
        Group* group = instrument->group(0);
        group->keyTracking = 1;
        for (StartCriteria& c : group->startCriteria)
            c.reset();

        InternalModulator& envelope = group->internalModulators[0];
        envelope.modulatorType = kModulatorEnvelope;
        envelope.envelope.envelopeType = kEnvelopeAhdsr;
        envelope.envelope.attack = 5.0f;
        envelope.envelope.decay = 200.0f;
        envelope.envelope.sustain = 0.7f;
        envelope.routeCount = 1;
        envelope.routes[0].target = kTargetVolume;
        envelope.routes[0].intensity = 1.0f;
        group->pan = 0.35f;
        group->filter.type = kLowPass2PoleType;
        group->filter.cutoff = 0.6f;
        group->filter.resonance = 0.3f;
        if (pitchLfo) {
            InternalModulator& lfo = group->internalModulators[1];
            lfo.modulatorType = kModulatorLfo;
            lfo.lfo.waveform = kWaveSine;
            lfo.frequency = 5.0f;
            lfo.routeCount = 1;
            lfo.routes[0].target = kTargetPitch;
            lfo.routes[0].intensity = 0.02f;
        }

        Zone* zone = instrument->addZone(0);
        zone->sample = sample.get();
        zone->lowKey = 0;
        zone->highKey = 127;
        zone->lowVelocity = 1;
        zone->highVelocity = 127;
        zone->rootKey = 60;
        // A few cents sharp: no key reads at a whole-number step.
        zone->zoneTune = 1.0037f;
        zone->loops[0].mode = kLoopUntilRelease;
        zone->loops[0].loopStart = kLoopStart;
        zone->loops[0].loopLength = kLoopLength;
        instrument->markAllZonesPlayable();
        engine->publishSlots();
        editor->rebuildGroupModules(0, 0);
    }

    ~BenchEngine()
    {
        engine.reset();
        sample.reset();
    }
};

// Starts a chord of as many notes as voices and renders half a second of it
// in blocks of frames, past the envelope's attack and decay, so that the
// figures are those of a held chord. The keys spread over the range on the
// zone's fine tune, so that every voice reads at a non-integer step.
void holdChord(Engine& engine, int voices, int frames, float* const* outputs)
{
    for (int v = 0; v < voices; ++v)
        EngineTestPeer::noteOn(engine, static_cast<uint8_t>(1 + v % 16), static_cast<uint8_t>(36 + (v * 7) % 48), 100,
                               0);
    for (int done = 0; done < 22050; done += frames)
        EngineTestPeer::renderBlock(engine, outputs, 2, frames);
}

// One block of the timed loop, on its own so that a profiler can count it
// apart from the warm-up.
[[gnu::noinline]] void renderHeldBlock(Engine& engine, float* const* outputs, int frames)
{
    EngineTestPeer::renderBlock(engine, outputs, 2, frames);
}

// args: voices, channels, block frames, pitch LFO
void engineRender(benchmark::State& state)
{
    const int voices = static_cast<int>(state.range(0));
    const int channels = static_cast<int>(state.range(1));
    const int frames = static_cast<int>(state.range(2));
    BenchEngine bench(channels, state.range(3) != 0);
    if (!bench.instrument) {
        state.SkipWithError("the engine could not be made");
        return;
    }
    Engine& engine = *bench.engine;
    std::vector<std::vector<float>> buffers(2, std::vector<float>(kMaxVoiceBlockFrames));
    float* outputs[2] = {buffers[0].data(), buffers[1].data()};
    holdChord(engine, voices, frames, outputs);
    for (auto _ : state) {
        renderHeldBlock(engine, outputs, frames);
        benchmark::DoNotOptimize(buffers[0].data());
    }
    const double voiceFrames = static_cast<double>(state.iterations()) * voices * frames;
    state.counters["ns_per_voice_frame"] =
        benchmark::Counter(voiceFrames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["voices"] = EngineTestPeer::countVoices(engine, -1);
}

void engineRenderArgs(benchmark::internal::Benchmark* b)
{
    for (int lfo : {0, 1})
        for (int frames : {512, 256, 128, 64, 32})
            for (int channels : {1, 2})
                for (int voices : {1, 16, 64, 256})
                    b->Args({voices, channels, frames, lfo});
    b->ArgNames({"voices", "channels", "frames", "pitchLfo"});
}

// How much more a voice-frame costs in small blocks than in blocks of 512
// frames, measured so that a machine whose speed drifts (other loads, clock
// changes) does not enter it: blocks of both sizes alternate in one loop, on
// two engines holding the same chord, each block timed on its own, and the
// figures are the medians of those times; the CPU time of all the blocks
// stands beside them (cpu_ratio).
// args: voices, small block frames, pitch LFO
void engineBlockRatio(benchmark::State& state)
{
    const int voices = static_cast<int>(state.range(0));
    const int small = static_cast<int>(state.range(1));
    const bool pitchLfo = state.range(2) != 0;
    constexpr int kLarge = 512;
    BenchEngine smallBench(1, pitchLfo);
    BenchEngine largeBench(1, pitchLfo);
    if (!smallBench.instrument || !largeBench.instrument) {
        state.SkipWithError("the engine could not be made");
        return;
    }
    std::vector<std::vector<float>> buffers(2, std::vector<float>(kMaxVoiceBlockFrames));
    float* outputs[2] = {buffers[0].data(), buffers[1].data()};
    holdChord(*smallBench.engine, voices, small, outputs);
    holdChord(*largeBench.engine, voices, kLarge, outputs);
    BlockTimes smallTimes;
    BlockTimes largeTimes;
    for (auto _ : state) {
        // One large block, then as many small ones as make up its frames.
        largeTimes.time(static_cast<double>(voices) * kLarge,
                        [&] { renderHeldBlock(*largeBench.engine, outputs, kLarge); });
        for (int done = 0; done < kLarge; done += small)
            smallTimes.time(static_cast<double>(voices) * small,
                            [&] { renderHeldBlock(*smallBench.engine, outputs, small); });
        benchmark::DoNotOptimize(buffers[0].data());
    }
    reportBlockRatio(state, smallTimes, largeTimes);
}

void engineBlockRatioArgs(benchmark::internal::Benchmark* b)
{
    for (int lfo : {0, 1})
        for (int small : {128, 64, 32})
            b->Args({256, small, lfo});
    b->ArgNames({"voices", "small", "pitchLfo"});
}

} // namespace

BENCHMARK(engineRender)->Apply(engineRenderArgs);
BENCHMARK(engineBlockRatio)->Apply(engineBlockRatioArgs);
