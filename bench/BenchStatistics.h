#pragma once

// Figures over the times of a benchmark's rounds or blocks, and the clock
// they are taken with.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

// CPU time of the calling thread in nanoseconds: other work on a shared
// machine does not count.
inline double threadCpuNanoseconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

inline double threadCpuMicroseconds()
{
    return threadCpuNanoseconds() * 1e-3;
}

// The median of values (0 for none); takes a copy, which it reorders.
inline double medianOf(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// The least of values (0 for none).
inline double leastOf(const std::vector<double>& values)
{
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

// The blocks of one size in a block-size ratio, each timed on its own: its
// wall-clock time per voice-frame, and the thread's CPU time of them all.
struct BlockTimes {
    std::vector<double> wall;
    double cpuNanoseconds = 0.0;
    double voiceFrames = 0.0;

    template <typename Render>
    void time(double blockVoiceFrames, Render&& render)
    {
        const double cpuStart = threadCpuNanoseconds();
        const auto start = std::chrono::steady_clock::now();
        render();
        const auto end = std::chrono::steady_clock::now();
        cpuNanoseconds += threadCpuNanoseconds() - cpuStart;
        voiceFrames += blockVoiceFrames;
        wall.push_back(std::chrono::duration<double, std::nano>(end - start).count() / blockVoiceFrames);
    }
    double cpuPerVoiceFrame() const { return voiceFrames > 0.0 ? cpuNanoseconds / voiceFrames : 0.0; }
};

// A block-size ratio's figures: the medians of the blocks' wall-clock times,
// which leave out what a busy machine interrupts, and beside them the CPU
// time of all the blocks, which counts every block whole (the cache and
// branch misses of the blocks the median passes over too).
inline void reportBlockRatio(benchmark::State& state, const BlockTimes& small, const BlockTimes& large)
{
    const double smallMedian = medianOf(small.wall);
    const double largeMedian = medianOf(large.wall);
    state.counters["small_ns_per_voice_frame"] = smallMedian;
    state.counters["large_ns_per_voice_frame"] = largeMedian;
    state.counters["ratio"] = largeMedian > 0.0 ? smallMedian / largeMedian : 0.0;
    const double smallCpu = small.cpuPerVoiceFrame();
    const double largeCpu = large.cpuPerVoiceFrame();
    state.counters["small_cpu_ns_per_voice_frame"] = smallCpu;
    state.counters["large_cpu_ns_per_voice_frame"] = largeCpu;
    state.counters["cpu_ratio"] = largeCpu > 0.0 ? smallCpu / largeCpu : 0.0;
}
