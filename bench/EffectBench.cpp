/*
 * Measures how long single insert and send effects take to process 512-frame stereo blocks. A
 * benchmark argument picks an effect, a factory builds and configures it behind its base class,
 * and the timed loop feeds it the same seeded noise block after block. Effects are built before
 * the loop, so setup stays out of the time, while the effect's own state carries on from one block
 * to the next. Insert effects work in place on a copy of the noise; send effects read constant
 * input and write to a separate output pair.
 */
#include "Engine/Effects/Inserts/CompressorEffect.h"
#include "Engine/Effects/Sends/DelayEffect.h"
#include "Engine/Effects/Inserts/DistortionEffect.h"
#include "Engine/Effects/EffectModulation.h"
#include "Engine/Effects/Inserts/FilterEffect.h"
#include "Engine/Effects/Inserts/LofiEffect.h"
#include "Engine/Effects/Sends/ModulatedDelayEffect.h"
#include "Engine/Effects/Sends/PhaserEffect.h"
#include "Engine/Effects/Sends/ReverbEffect.h"
#include "Engine/Effects/Inserts/ShaperEffect.h"
#include "Engine/Model/ModulationSettings.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr int kBlock = 512;

// Steps a linear congruential generator whose unsigned arithmetic wraps at 32 bits, so a given
// seed yields the same samples in each run. Dropping the low 8 bits leaves 24, which a float holds
// exactly, and the scaling maps them to -1 up to just below 1. With seed 1 the first state is
// 1015568748, shifted 3967065, which gives about -0.527 before the amplitude is applied.
std::vector<float> noise(int frames, uint32_t seed, float amplitude)
{
    std::vector<float> x(frames);
    for (float& v : x) {
        seed = seed * 1664525u + 1013904223u;
        v = amplitude * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
    return x;
}

// The enumerator values are themselves the benchmark arguments and appear as numbers in the
// results, so reordering them changes what a reported number means. A new one needs a case in make
// and an Arg in the registration at the end.
enum Variant {
    kDistortionTube,
    kDistortionTransistor,
    kDistortionModulated,
    kLofi,
    kLofiModulated,
    kCompressorClassic,
    kCompressorEnhanced,
    kFilterEffectLp4,
    kShaper,
    kShaperModulated,
    kStereo,
    kInverter,
};

// Each case configures the concrete type first, because configure differs from effect to effect,
// and then moves it into the base pointer. There is no default case and the shared tail calls
// through e, so v must be one of the enumerators. The modulation pointer is used by the modulated
// variants alone.
std::unique_ptr<InsertEffect> make(Variant v, const float* modulation)
{
    std::unique_ptr<InsertEffect> e;
    switch (v) {
    case kDistortionTube:
    case kDistortionTransistor:
    case kDistortionModulated: {
        auto d = std::make_unique<DistortionEffect>();
        d->setSampleRate(44100.0f);
        // The modulated variant also falls to the transistor curve, so its time less that of
        // kDistortionTransistor is the cost of modulation.
        d->configure(0.6f, 0.3f, v == kDistortionTube ? DistortionEffect::kTube : DistortionEffect::kTransistor);
        if (v == kDistortionModulated) {
            attachInsertModulation(*d, kTargetDistortionIntensity, modulation);
        }
        e = std::move(d);
        break;
    }
    case kLofi:
    case kLofiModulated: {
        auto l = std::make_unique<LofiEffect>();
        l->setSampleRate(44100.0f);
        l->configure(8.0f, 8000.0f, 0.3f, 0.5f);
        if (v == kLofiModulated) {
            // The three targets read the same modulation array.
            attachInsertModulation(*l, kTargetBitdepth, modulation);
            attachInsertModulation(*l, kTargetDownsample, modulation);
            attachInsertModulation(*l, kTargetNoiselevel, modulation);
        }
        e = std::move(l);
        break;
    }
    case kCompressorClassic:
    case kCompressorEnhanced: {
        auto c = std::make_unique<CompressorEffect>();
        c->setSampleRate(44100.0f);
        c->configure(0.1f, 0.25f, 10.0f, 200.0f, CompressorEffect::kUnlinked,
                     v == kCompressorClassic ? CompressorEffect::kClassic : CompressorEffect::kEnhanced);
        e = std::move(c);
        break;
    }
    case kFilterEffectLp4: {
        auto f = std::make_unique<FilterEffect>();
        f->setSampleRate(44100.0f);
        // The kind is chosen before module() is used, so that the coefficients go to the module of
        // that kind.
        f->setModuleKind(kKindLp4Pole);
        f->module()->updateCoefficients(0.5f, 0.5f);
        e = std::move(f);
        break;
    }
    case kShaper:
    case kShaperModulated: {
        auto s = std::make_unique<ShaperEffect>();
        s->setSampleRate(44100.0f);
        s->configure(0.2f);
        if (v == kShaperModulated) {
            attachInsertModulation(*s, kTargetShaper, modulation);
        }
        e = std::move(s);
        break;
    }
    case kStereo: {
        auto s = std::make_unique<StereoEffect>();
        s->setSampleRate(44100.0f);
        s->configure(0.6f);
        e = std::move(s);
        break;
    }
    case kInverter: {
        auto i = std::make_unique<InverterEffect>();
        i->setSampleRate(44100.0f);
        i->configure(InverterEffect::kInvertPolarity | InverterEffect::kSwapChannels);
        e = std::move(i);
        break;
    }
    }
    e->setHead(1, 0.9f, 0);
    return e;
}

// One stereo block through an insert effect; time per stereo frame. The
// input is quiet noise (-24 dB), where the transistor curve takes its power
// function on every sample.
void BM_InsertEffect(benchmark::State& state)
{
    storeFilterSampleRate(44100.0f);
    // 512 / 32 gives 16 values. They climb in steps of 0.1 from -0.3 to 0.3 and start again after
    // seven, so the last two are -0.3 and -0.2. The vector is declared before the effect and
    // therefore outlives it, which keeps the pointer handed to make valid.
    std::vector<float> modulation(kBlock / 32);
    for (size_t i = 0; i < modulation.size(); ++i) {
        modulation[i] = 0.1f * static_cast<float>(i % 7) - 0.3f;
    }
    auto effect = make(static_cast<Variant>(state.range(0)), modulation.data());
    const std::vector<float> sourceLeft = noise(kBlock, 1, 0.0625f), sourceRight = noise(kBlock, 2, 0.0625f);
    std::vector<float> left(kBlock), right(kBlock);
    int64_t blocks = 0;
    for (auto _ : state) {
        // process overwrites its input, so the noise is copied in afresh; without this each block
        // would process the output of the one before. The two copies count towards the measured
        // time.
        std::copy(sourceLeft.begin(), sourceLeft.end(), left.begin());
        std::copy(sourceRight.begin(), sourceRight.end(), right.begin());
        effect->process(AudioBlock{left.data(), right.data(), kBlock});
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        ++blocks;
    }
    // A rate that is then inverted gives seconds per frame: 1000 blocks in 0.01 s are 512000
    // frames, or about 19.5 ns each.
    state.counters["stereo frame"] = benchmark::Counter(static_cast<double>(blocks) * kBlock,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

enum SendVariant { kDelay, kChorus, kFlanger, kPhaser, kReverb };

// Works as make does, with the sample rate set before the settings are applied. Apart from the
// delay's feedback, the settings keep their defaults. v must be one of the five enumerators, since
// the tail uses e without a check.
std::unique_ptr<SendEffectBase> makeSend(SendVariant v, float rate)
{
    std::unique_ptr<SendEffectBase> e;
    switch (v) {
    case kDelay: {
        auto d = std::make_unique<DelayEffect>();
        d->setSampleRate(rate);
        DelaySettings s;
        s.feedback = 0.6f;
        d->applySettings(s, 120.0f);
        e = std::move(d);
        break;
    }
    case kChorus: {
        auto c = std::make_unique<ChorusEffect>();
        c->setSampleRate(rate);
        c->applySettings(ChorusSettings{}, 120.0f);
        e = std::move(c);
        break;
    }
    case kFlanger: {
        auto f = std::make_unique<FlangerEffect>();
        f->setSampleRate(rate);
        f->applySettings(FlangerSettings{}, 120.0f);
        e = std::move(f);
        break;
    }
    case kPhaser: {
        auto p = std::make_unique<PhaserEffect>();
        p->setSampleRate(rate);
        p->applySettings(PhaserSettings{}, 120.0f);
        e = std::move(p);
        break;
    }
    case kReverb: {
        auto r = std::make_unique<ReverbEffect>();
        r->setSampleRate(rate);
        r->applySettings(ReverbSettings{});
        e = std::move(r);
        break;
    }
    }
    e->mEnabled = 1;
    return e;
}

// One stereo block through a send effect, from its bus into an output pair;
// time per stereo frame. The second argument is the sample rate in kHz.
void BM_SendEffect(benchmark::State& state)
{
    // The argument is whole kHz, so 44 runs at 44000 Hz, not 44100.
    const float rate = 1000.0f * static_cast<float>(state.range(1));
    storeFilterSampleRate(rate);
    auto effect = makeSend(static_cast<SendVariant>(state.range(0)), rate);
    const std::vector<float> left = noise(kBlock, 3, 0.25f), right = noise(kBlock, 4, 0.25f);
    std::vector<float> outLeft(kBlock), outRight(kBlock);
    // The block holds raw pointers and is built once for the whole loop, so the four vectors must
    // not be resized while it is in use.
    const SendBlock io{left.data(), right.data(), outLeft.data(), outRight.data(), kBlock};
    int64_t blocks = 0;
    for (auto _ : state) {
        // Only the outputs are reset, so nothing from an earlier block is left in them; the input
        // is constant and needs no refill.
        std::fill(outLeft.begin(), outLeft.end(), 0.0f);
        std::fill(outRight.begin(), outRight.end(), 0.0f);
        effect->process(io);
        benchmark::DoNotOptimize(outLeft.data());
        benchmark::DoNotOptimize(outRight.data());
        ++blocks;
    }
    state.counters["stereo frame"] = benchmark::Counter(static_cast<double>(blocks) * kBlock,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Puts back the rate that the insert benchmark uses, so that a 96 kHz run does not leave its
    // own behind.
    storeFilterSampleRate(44100.0f);
}

// Registers ten runs, the five sends at 44 kHz and then at 96. The inner loop relies on the
// enumerators being consecutive from kDelay to kReverb, so a send added after kReverb needs a new
// upper bound.
void sendVariants(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"send", "kHz"});
    for (int rate : {44, 96}) {
        for (int v = kDelay; v <= kReverb; ++v) {
            b->Args({v, rate});
        }
    }
}

} // namespace

BENCHMARK(BM_SendEffect)->Apply(sendVariants);

BENCHMARK(BM_InsertEffect)
    ->ArgName("variant")
    ->Arg(kDistortionTube)
    ->Arg(kDistortionTransistor)
    ->Arg(kDistortionModulated)
    ->Arg(kLofi)
    ->Arg(kLofiModulated)
    ->Arg(kCompressorClassic)
    ->Arg(kCompressorEnhanced)
    ->Arg(kFilterEffectLp4)
    ->Arg(kShaper)
    ->Arg(kShaperModulated)
    ->Arg(kStereo)
    ->Arg(kInverter);
