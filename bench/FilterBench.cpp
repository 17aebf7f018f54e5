/*
 * Times the filter code at four levels: whole modules of each kind, the two-pole coefficient
 * design alone, one steady section frame by frame or through block kernels, and several mono
 * filters singly or in groups. Each benchmark builds its filters and seeded noise before the timed
 * loop, then counts blocks, runs or calls itself. From that count it derives one inverted rate, so
 * results read as time per frame or per design. The registrations at the end choose the arguments,
 * and the array sizes and casts in the functions rely on those values.
 */
#include "Engine/Effects/Filters/DspModule.h"
#include "Engine/Effects/EffectModulation.h"
#include "Engine/Effects/Filters/EqualiserFilter.h"
#include "Engine/Effects/Filters/TwoPoleFilters.h"
#include "Engine/Effects/Filters/VersatileFilter.h"
#include "Engine/Model/ModulationSettings.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <new>
#include <vector>

namespace {

constexpr int kBlock = 512;

// The numbers are the benchmark's second argument, so they appear in the names of the runs.
enum Mode { kSteady = 0, kGliding = 1, kModulated = 2 };

// The seed steps through a linear congruential sequence that wraps at 32 bits, so a given seed
// yields the same signal on every run. The top 24 bits, 0 to 16777215, divided by 8388608 and less
// 1 give -1 up to just below 1, and the factor 0.3 scales that. A seed >> 8 of 12582912, for
// example, gives 1.5 - 1 = 0.5, hence 0.15.
std::vector<float> noise(int frames, uint32_t seed)
{
    std::vector<float> x(frames);
    for (float& v : x) {
        seed = seed * 1664525u + 1013904223u;
        v = 0.3f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
    return x;
}

// The flag and the kind are tested before each static_cast, because the cast itself checks
// nothing. Equaliser bands are spread out at 300, 600, 900 and so on, and the three versatile
// stages get the types 0, 0.3 and 0.6, so that bands and stages differ from one another.
void configure(DspModule& m)
{
    if (m.mIsEqualiser) {
        auto& eq = static_cast<EqualiserFilter&>(m);
        for (int b = 0; b < eq.mBandCount; ++b) {
            eq.setBand(b, 300.0f * (b + 1), 1.0f, 1.5f);
        }
    } else if (m.mKind == kKindVersatile) {
        auto& v = static_cast<VersatileFilter&>(m);
        v.updateCoefficients(0.5f, 0.5f);
        v.setShiftB(0.1f);
        v.setShiftC(0.1f);
        for (int s = 0; s < 3; ++s) {
            v.setStageResonance(s, 0.5f);
            v.setStageAmount(s, 1.0f);
            v.setStageType(s, 0.3f * s);
        }
        v.setOutputLevel(0.5f);
    } else {
        m.updateCoefficients(0.5f, 0.5f);
    }
}

// One voice's stereo block through processStereo (the one-pass form of the
// two-channel protocol). Reports time per stereo frame.
void BM_Filter(benchmark::State& state)
{
    const int32_t kind = static_cast<int32_t>(state.range(0));
    const Mode mode = static_cast<Mode>(state.range(1));
    storeFilterSampleRate(44100.0f);
    // One allocation of the largest module's size fits whichever kind is constructed in it. The
    // memory and the object are handled apart, so the end of the function has to run the
    // destructor first and then free with the same 64-byte alignment.
    void* memory = ::operator new(maxDspModuleSize(), std::align_val_t(64));
    DspModule* m = constructDspModule(kind, memory);
    m->setSampleRate(44100.0f);
    configure(*m);
    // Fresh input every block: filtering the last output again would decay
    // towards the denormal range and measure that instead.
    const std::vector<float> sourceLeft = noise(kBlock, 1), sourceRight = noise(kBlock, 2);
    std::vector<float> left(kBlock), right(kBlock);
    // One value for every 32 frames, 16 for the block, cycling through -0.4, -0.2, 0, 0.2 and 0.4.
    // The module is handed a bare pointer to this data, so the vector must stay alive and
    // unresized while the module processes.
    std::vector<float> modulation(kBlock / 32);
    for (size_t i = 0; i < modulation.size(); ++i) {
        modulation[i] = 0.2f * static_cast<float>(i % 5) - 0.4f;
    }
    int64_t blocks = 0;
    for (auto _ : state) {
        if (mode == kGliding) {
            // Even blocks aim at 0.8 and odd ones at 0.2, so the target differs from the previous
            // block's every time and the filter has a new distance to cover.
            m->mTargetCutoff = (blocks & 1) ? 0.2f : 0.8f;
            if (m->mIsEqualiser) {
                auto& eq = static_cast<EqualiserFilter&>(*m);
                for (int b = 0; b < eq.mBandCount; ++b) {
                    eq.mBands[b].targetPosition = (blocks & 1) ? 0.2f : 0.8f;
                }
            }
        } else if (mode == kModulated) {
            // An equaliser has only its first band modulated. The other kinds take the same buffer
            // for cutoff and for Q, so both move together.
            if (m->mIsEqualiser) {
                static_cast<EqualiserFilter&>(*m).mBands[0].frequencyModulation = modulation.data();
            } else {
                attachFilterModulation(*m, kTargetFilterCutoff, modulation.data());
                attachFilterModulation(*m, kTargetFilterQ, modulation.data());
            }
        }
        // process works in place, which is why the input is copied in again. The copies lie inside
        // the timed loop and count in the figure, equally for every kind and mode.
        std::copy(sourceLeft.begin(), sourceLeft.end(), left.begin());
        std::copy(sourceRight.begin(), sourceRight.end(), right.begin());
        m->process(AudioBlock{left.data(), right.data(), kBlock});
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        ++blocks;
    }
    // kIsRate divides the count by the elapsed time and kInvert turns that over into time per
    // frame: 1000 blocks are 512000 frames, and in 5.12 ms they come to 10 ns each.
    state.counters["stereo frame"] = benchmark::Counter(static_cast<double>(blocks) * kBlock,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    m->~DspModule();
    ::operator delete(memory, std::align_val_t(64));
}

void filterKinds(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"kind", "mode"});
    for (int mode : {kSteady, kGliding, kModulated}) {
        // Both ends are included, so the kinds must be numbered without gaps between the first and
        // the last constant.
        for (int kind = kFirstDspModuleKind; kind <= kLastDspModuleKind; ++kind) {
            b->Args({kind, mode});
        }
    }
}

// The two-pole low-pass designs of one voice's run of control frames while
// its cutoff glides (16 in a 512-frame block, 2 in a 64-frame one), with the
// plain kernel (vector 0) or the best this processor runs (vector 1).
// Reports time per design.
void BM_TwoPoleDesign(benchmark::State& state)
{
    // Bounds the three arrays below. The run length comes straight from the arguments and is not
    // checked, so a registered run above 16 would write past their ends.
    constexpr int kMaxRun = 16;
    const int run = static_cast<int>(state.range(1));
    const TwoPoleDesignKernels kernels = TwoPoleDesignKernels::forLevel(
        state.range(0) == 0 ? platform::SimdLevel::Plain : platform::detectedSimdLevel());
    SectionCoefficients prototype;
    designButterworthSection(0, 2, prototype);
    float cutoffs[kMaxRun];
    float resonances[kMaxRun];
    CutoffDesign designs[kMaxRun];
    int64_t runs = 0;
    for (auto _ : state) {
        for (int i = 0; i < run; ++i) {
            // The cutoff climbs by 0.001 per control frame and each run starts one step after the
            // last, wrapping after 256 steps: with runs at 255, frame 0 gets 0.555 and frame 1 is
            // back at 0.3. Changing inputs keep the design from being computed once and reused.
            cutoffs[i] = 0.3f + 0.001f * static_cast<float>((runs + i) & 255);
            resonances[i] = 0.5f;
        }
        kernels.lowPass(prototype, static_cast<float>(kRateScaleFactor), cutoffs, resonances, run, designs);
        benchmark::DoNotOptimize(designs);
        ++runs;
    }
    state.counters["design"] = benchmark::Counter(static_cast<double>(runs) * run,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The steady two-pole low-pass on one channel (cutoff 0.42, resonance 0.3, as
// an imported General MIDI preset sets it), frame by frame (form -1) or in
// blocks through the block kernels of a level (0 plain, 1 SSE2, 2 AVX2).
// Reports time per frame.
void BM_TwoPoleSteady(benchmark::State& state)
{
    const int form = static_cast<int>(state.range(0));
    const int frames = static_cast<int>(state.range(1));
    // Leaves before any kernel is picked, so instructions the processor lacks are never executed.
    // Forms -1 and 0 need no special level.
    if (form > static_cast<int>(platform::detectedSimdLevel())) {
        state.SkipWithError("the processor lacks the level");
        return;
    }
    SectionCoefficients prototype;
    designButterworthSection(0, 2, prototype);
    const SectionCoefficients c =
        Lp2PoleFilter::designFrom(prototype, static_cast<float>(kRateScaleFactor), 0.42f, 0.3f).coefficients;
    // Derived from the same coefficients the frame-by-frame form uses, so all forms compute the
    // same filter and only the method differs.
    const SectionBlock block = designSectionBlock(c);
    // Form -1 is no level, so it is raised to 0 before the cast. The kernels it then gets stay
    // unused.
    const SectionBlockKernels kernels =
        SectionBlockKernels::forLevel(static_cast<platform::SimdLevel>(std::max(form, 0)));
    const std::vector<float> source = noise(frames, 5);
    std::vector<float> x(static_cast<size_t>(frames));
    // Kept across calls, so the filter's state carries on from one block into the next, as in a
    // sounding voice.
    SectionHistory h;
    int64_t calls = 0;
    for (auto _ : state) {
        std::copy(source.begin(), source.end(), x.begin());
        if (form < 0) {
            for (float& v : x)
                v = stepSection(c, h, v);
        } else {
            kernels.run(block, x.data(), frames, h);
        }
        benchmark::DoNotOptimize(x.data());
        ++calls;
    }
    state.counters["frame"] = benchmark::Counter(static_cast<double>(calls) * frames,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Steady mono two-pole low-passes at the top of their range, which run frame
// by frame, on blocks of 64 frames: each alone (form 0), or as many as the
// lanes take together (form 1, processFramewiseGroup). Reports time per
// voice-frame.
void BM_FramewiseTogether(benchmark::State& state)
{
    const int form = static_cast<int>(state.range(0));
    const int voices = static_cast<int>(state.range(1));
    constexpr int kFrames = 64;
    storeFilterSampleRate(44100.0f);
    // Sized once and never grown, because modules keeps pointers to the elements.
    std::vector<Lp2PoleFilter> filters(static_cast<size_t>(voices));
    std::vector<std::vector<float>> signals;
    for (Lp2PoleFilter& f : filters) {
        f.setSampleRate(44100.0f);
        f.updateCoefficients(1.0f, 0.3f);
        // The size is read before the push, so the voices get the seeds 3, 4, 5 and so on, and no
        // two carry the same signal.
        signals.push_back(noise(kFrames, static_cast<uint32_t>(signals.size() + 3)));
    }
    std::vector<AudioBlock> audio;
    std::vector<DspModule*> modules;
    for (int v = 0; v < voices; ++v) {
        // The null right channel marks the block as mono.
        audio.push_back({signals[static_cast<size_t>(v)].data(), nullptr, kFrames});
        modules.push_back(&filters[static_cast<size_t>(v)]);
    }
    int64_t calls = 0;
    for (auto _ : state) {
        int v = 0;
        while (v < voices) {
            const int left = voices - v;
            // A group needs at least two voices, so one left over goes through process alone. With
            // lanes for four, 8 voices would take two group calls and 3 voices one; with lanes for
            // two, 3 voices would take one group call and one single.
            if (form == 1 && left >= 2) {
                const int n = std::min(left, kFramewiseLanes);
                processFramewiseGroup(&modules[static_cast<size_t>(v)], &audio[static_cast<size_t>(v)], n);
                v += n;
            } else {
                modules[static_cast<size_t>(v)]->process(audio[static_cast<size_t>(v)]);
                ++v;
            }
        }
        benchmark::DoNotOptimize(signals.data());
        ++calls;
    }
    state.counters["voice_frame"] = benchmark::Counter(static_cast<double>(calls) * voices * kFrames,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_FramewiseTogether)->ArgNames({"form", "voices"})->ArgsProduct({{0, 1}, {2, 3, 8}});
BENCHMARK(BM_TwoPoleSteady)->ArgNames({"form", "frames"})->ArgsProduct({{-1, 0, 1, 2}, {64, 512}});
BENCHMARK(BM_Filter)->Apply(filterKinds);
// Runs must stay within kMaxRun, the size of the arrays in BM_TwoPoleDesign.
BENCHMARK(BM_TwoPoleDesign)->ArgNames({"vector", "run"})->ArgsProduct({{0, 1}, {2, 8, 16}});
