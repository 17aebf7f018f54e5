// Onset analysis (seconds of audio analysed per second), the period slicer,
// and overview building against a plain read of the same sample data.
#include "Engine/Samples/Sample.h"
#include "gp/MemoryBlock.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

namespace {

constexpr int kRate = 44100;

// A stereo drum loop at 120 BPM: clicks and decaying noise bursts over a
// quiet floor, as 16-bit data.
void fillDrumLoop(Sample& sample, int32_t frames)
{
    // Several benchmarks fill samples in one process, so the heap is created only if an earlier
    // one has not done so; it must exist before allocateData.
    if (!sampleHeapExists())
        createSampleHeap();
    sample.allocateData(2, 16, kRate, frames);
    sample.targetRate = kRate;
    uint32_t seed = 1;
    const int32_t beat = kRate / 2;
    for (int ch = 0; ch < 2; ++ch) {
        int16_t* x = sample.data16[ch].samples();
        for (int32_t i = 0; i < frames; ++i) {
            // The sequence runs on from the first channel into the second, so the two channels
            // carry different noise, yet each run gets the same data.
            seed = seed * 1664525u + 1013904223u;
            // The top 24 bits, 0 to 16777215, less 8388608 and divided by it, give noise from -1
            // to just under 1.
            const float noise = static_cast<float>(static_cast<int32_t>(seed >> 8) - (1 << 23)) / (1 << 23);
            const int32_t sinceBeat = i % beat;
            // Even beats are clicks that fade within some tens of frames, odd beats are bursts
            // with a decay of 2600 frames, about 59 ms. Both have sunk below the floor when the
            // next beat starts 22050 frames later.
            const float burst = (i / beat) % 2 ? std::exp(-sinceBeat / 2600.0f) : std::exp(-sinceBeat / 10.0f);
            // The loudest value is 30000 * 0.902 = 27060, so the cast cannot overflow 16 bits; the
            // floor alone stays within 60.
            x[i] = static_cast<int16_t>(30000.0f * noise * (0.002f + 0.9f * burst));
        }
    }
}

// The first argument is the slicing mode, the second the loop's length in seconds.
void BM_TransientSlicing(benchmark::State& state)
{
    const int32_t frames = static_cast<int32_t>(state.range(1)) * kRate;
    Sample sample;
    fillDrumLoop(sample, frames);
    const auto mode = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        // The slices of the previous iteration go first, so each detection starts without them;
        // the release is part of the measured time.
        sample.transientSlices.release();
        sample.detectTransientSlices(mode);
        benchmark::DoNotOptimize(sample.transientSlices.count());
    }
    const double seconds = static_cast<double>(frames) / kRate;
    // Seconds of audio times iterations, divided by the time taken: ten passes over 30 s in 2 s
    // would show 150.
    state.counters["realtime"] = benchmark::Counter(seconds * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
    state.counters["slices"] = sample.transientSlices.count();
}
// Modes: 2 is the default 512-frame window, 0 chooses the window itself.
BENCHMARK(BM_TransientSlicing)->Args({2, 30})->Args({0, 30})->Args({1, 30})->Args({4, 30})->Args({2, 600})
    ->Unit(benchmark::kMillisecond);

void BM_PeriodSlicing(benchmark::State& state)
{
    const int32_t frames = static_cast<int32_t>(state.range(0)) * kRate;
    Sample sample;
    fillDrumLoop(sample, frames);
    for (auto _ : state) {
        sample.detectBeatSlices(nullptr);
        benchmark::DoNotOptimize(sample.periodSlices.count());
    }
    const double seconds = static_cast<double>(frames) / kRate;
    state.counters["realtime"] = benchmark::Counter(seconds * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PeriodSlicing)->Arg(30)->Arg(600)->Unit(benchmark::kMillisecond);

void BM_OverviewBuild(benchmark::State& state)
{
    const int32_t frames = 60 * kRate;
    Sample sample;
    fillDrumLoop(sample, frames);
    for (auto _ : state) {
        // Without the release, an iteration would start with the overview the last one left
        // behind.
        sample.overview.release();
        sample.loadOverview();
        benchmark::DoNotOptimize(sample.overview.peaks.count());
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames) * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OverviewBuild)->Unit(benchmark::kMillisecond);

// The bar for the overview: one pass that reads every value of both channels.
void BM_ReadSampleFromMemory(benchmark::State& state)
{
    const int32_t frames = 60 * kRate;
    Sample sample;
    fillDrumLoop(sample, frames);
    for (auto _ : state) {
        // About 5.3 million values of up to 27060 could pass the 32-bit range, hence the 64-bit
        // sum.
        int64_t sum = 0;
        for (int ch = 0; ch < 2; ++ch) {
            const int16_t* x = sample.data16[ch].samples();
            for (int32_t i = 0; i < frames; ++i)
                sum += x[i];
        }
        // Keeps the sum in use, or the compiler could drop the whole read loop.
        benchmark::DoNotOptimize(sum);
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames) * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadSampleFromMemory)->Unit(benchmark::kMillisecond);

} // namespace
