// Nanoseconds per frame of every LFO waveform and render operation, and of the
// envelopes and the other modulators, for one 512-frame sub-block per call.
#include "Engine/Modulation/Envelopes/AhdsrEnvelope.h"
#include "Engine/Modulation/ControllerModulator.h"
#include "Engine/Modulation/Envelopes/DbdEnvelope.h"
#include "Engine/Modulation/Envelopes/EnvelopeFollower.h"
#include "Engine/Modulation/GlideModulator.h"
#include "Engine/Modulation/Lfos/Lfo.h"
#include "Engine/Modulation/Lfos/MultiLfo.h"
#include "Engine/Modulation/ModulatorFactory.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

// The length of each render call and of both output buffers. setFrameCounter multiplies by it, so
// a render of another length would falsify the per-frame figure.
constexpr int kFrames = 512;

// The values travel as plain benchmark arguments and lfoArgs counts through them from kAmpMono to
// kPitchRatio, so a new operation belongs between those two, with a case of its own in render.
enum Operation { kAmpMono, kAmpStereo, kUnipolar32, kBipolar1, kBipolar32, kPitchRatio };

// Holds one modulator built in place in its own aligned storage. object points into memory of the
// same slot, so a slot must stay where it was made and not be copied.
struct Slot {
    alignas(64) unsigned char memory[4096];
    Modulator* object = nullptr;
    explicit Slot(int kind)
    {
        // Clearing has to come before construction; done afterwards it would wipe the finished
        // object.
        std::memset(memory, 0, sizeof memory);
        object = constructModulator(kind, memory, 44100.0f);
    }
    // The object lies in the slot's own bytes, so its destructor is called by hand and nothing is
    // deleted.
    ~Slot() { object->~Modulator(); }
};

// A rate that is then inverted gives seconds per frame: 1,000,000 iterations of 512 frames in
// 0.512 s are 1e9 frames per second, reported as 1 ns. Call it after the loop, when the iteration
// count is complete.
void setFrameCounter(benchmark::State& state)
{
    state.counters["per_frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFrames,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Turns the operation number into one call on the modulator. The Combine cases work on what the
// buffer already holds, so callers refill it between calls; the default case takes kPitchRatio and
// also any number outside the enum.
void render(Modulator& m, int op, float* a, float* b)
{
    float* pair[2] = {a, b};
    switch (op) {
    case kAmpMono:
        m.renderAmplitude({a, nullptr, kFrames});
        break;
    case kAmpStereo:
        m.renderAmplitude({pair[0], pair[1], kFrames});
        break;
    case kUnipolar32:
        m.renderUnipolar({a, kFrames, 32, WriteMode::Set});
        break;
    case kBipolar1:
        m.renderBipolar({a, kFrames, 1, WriteMode::Combine});
        break;
    case kBipolar32:
        m.renderBipolar({a, kFrames, 32, WriteMode::Set});
        break;
    default:
        m.renderPitchRatio({a, kFrames, 1, WriteMode::Combine});
        break;
    }
}

// Args: kind, operation, modulation inputs bound (0/1).
void BM_Lfo(benchmark::State& state)
{
    Slot slot(static_cast<int>(state.range(0)));
    // This downcast is unchecked: the kinds 1 to 6 that lfoArgs passes must all derive from Lfo.
    auto& lfo = *static_cast<Lfo*>(slot.object);
    lfo.setFrequency(3.0f);
    lfo.setNormalizedFrequency(0.5f);
    lfo.setDelay(200.0f);
    lfo.setAmount(0.5f, false);
    lfo.setPulseWidth(0.3f);
    if (auto* multi = dynamic_cast<MultiLfo*>(&lfo))
        multi->setLevels(0.5f, 0.2f, 0.3f, 0.1f, 0.2f);
    lfo.reset();
    // Inputs that change at every update, so each one costs its full work.
    std::vector<float> inputs(16);
    // Sixteen values rising from 0.05 to 0.20, so neighbours always differ.
    for (int i = 0; i < 16; ++i)
        inputs[i] = 0.05f + 0.01f * i;
    if (state.range(2)) {
        // Bound once ahead of the loop, with one array serving all three inputs, so the binding
        // itself is not timed.
        lfo.beginSubBlock({0, nullptr, {inputs.data(), inputs.data(), inputs.data()}});
    }
    std::vector<float> a(kFrames, 1.0f), b(kFrames, 1.0f);
    int op = static_cast<int>(state.range(1));
    for (auto _ : state) {
        render(lfo, op, a.data(), b.data());
        // Keep the buffers from drifting into denormals or infinity; the refill
        // (about 0.05 ns per frame) is cheaper than pausing the timer.
        if (op == kAmpMono || op == kAmpStereo || op == kPitchRatio || op == kBipolar1) {
            // Both buffers are refilled even if the operation writes only the first. The two Set
            // operations overwrite their output and skip this.
            std::fill(a.begin(), a.end(), 1.0f);
            std::fill(b.begin(), b.end(), 1.0f);
        }
        benchmark::DoNotOptimize(a.data());
        benchmark::ClobberMemory();
    }
    setFrameCounter(state);
}

// Six kinds, six operations and inputs off or on make 72 runs.
void lfoArgs(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"kind", "op", "inputs"});
    for (int kind = 1; kind <= 6; ++kind)
        for (int op = kAmpMono; op <= kPitchRatio; ++op)
            for (int inputs : {0, 1})
                b->Args({kind, op, inputs});
}
BENCHMARK(BM_Lfo)->Apply(lfoArgs);

// Args: kind, operation, control step.
void BM_Modulator(benchmark::State& state)
{
    // Kept for the loop, where kind 13 needs a new source value before each call.
    int kind = static_cast<int>(state.range(0));
    Slot slot(kind);
    Modulator& m = *slot.object;
    m.setControlStep(static_cast<int>(state.range(2)));
    m.setAmount(0.8f, false);
    std::vector<float> audio(kFrames);
    // A sawtooth with a period of 50 frames, from -0.5 up to 0.48, as input for the modulators
    // that listen to audio.
    for (int i = 0; i < kFrames; ++i)
        audio[i] = (i % 50) / 50.0f - 0.5f;
    // At most one branch applies; a kind that matches none runs with its defaults. The attack time
    // is far above the hold and decay times, so the calls after the reset fall in a moving stage.
    if (auto* env = dynamic_cast<AhdsrEnvelope*>(&m)) {
        env->setSustainLevel(0.6f);
        env->setAttackCurve(-0.3f);
        env->setAttackTime(50000.0f);
        env->setHoldTime(10.0f);
        env->setDecayTime(300.0f);
        env->setReleaseTime(500.0f);
    } else if (auto* dbd = dynamic_cast<DbdEnvelope*>(&m)) {
        dbd->setBreakLevel(0.5f, false);
        dbd->setDecay1Time(60000.0f);
        dbd->setDecay2Time(60000.0f);
    } else if (auto* follower = dynamic_cast<EnvelopeFollower*>(&m)) {
        follower->setTypeA(5.0f, 100.0f, 0.1f, 1.0f);
    } else if (auto* glide = dynamic_cast<GlideModulator*>(&m)) {
        glide->setGlideTime(1.0e6f, GlideTiming::Whole);
        glide->startGlide(72, 60);
    } else if (auto* controller = dynamic_cast<ControllerModulator*>(&m)) {
        controller->setDelay(20.0f);
    }
    m.reset();
    std::vector<float> a(kFrames, 1.0f), b(kFrames, 1.0f);
    int op = static_cast<int>(state.range(1));
    float target = 0.0f;
    for (auto _ : state) {
        // Done for each kind and inside the timing, so all rows carry the same small extra cost.
        m.setInputBuffer(audio.data());
        // The target flips 1, 0, 1 and so on, which gives the controller a new value to move to in
        // each call. The cast relies on kind 13 being a ControllerModulator.
        if (kind == 13) {
            target = target > 0.5f ? 0.0f : 1.0f;
            static_cast<ControllerModulator&>(m).setSourceValue(target, 0);
        }
        render(m, op, a.data(), b.data());
        std::fill(a.begin(), a.end(), 1.0f);
        std::fill(b.begin(), b.end(), 1.0f);
        benchmark::DoNotOptimize(a.data());
        benchmark::ClobberMemory();
    }
    setFrameCounter(state);
}
// The third number goes to setControlStep and is separate from the 32 that render passes for some
// operations: {7, kBipolar32, 1} uses both.
BENCHMARK(BM_Modulator)
    ->ArgNames({"kind", "op", "controlStep"})
    ->Args({7, kAmpMono, 1})
    ->Args({7, kAmpStereo, 1})
    ->Args({7, kPitchRatio, 1})
    ->Args({7, kUnipolar32, 32})
    ->Args({7, kBipolar32, 1})
    ->Args({8, kPitchRatio, 1})
    ->Args({11, kAmpStereo, 1})
    ->Args({11, kUnipolar32, 1})
    ->Args({12, kPitchRatio, 1})
    ->Args({12, kAmpStereo, 1})
    ->Args({13, kAmpStereo, 1})
    ->Args({13, kBipolar1, 1})
    ->Args({13, kBipolar32, 32})
    ->Args({13, kPitchRatio, 1});

} // namespace
