#pragma once

#include <cstdint>

namespace platform {

// The high-resolution counter: raw ticks at performanceFrequency() per second.
int64_t readPerformanceCounter();
// Ticks per second, cut to the low 32 bits.
int32_t performanceFrequency();
// The low 32 bits of later - earlier; meaningful for intervals shorter than
// 2^31 ticks.
int32_t tickDelta(int64_t earlier, int64_t later);

// Two counter readings, start and stop.
struct Stopwatch {
    int64_t startTicks = 0;
    int64_t stopTicks = 0;

    int64_t start() { return startTicks = readPerformanceCounter(); }
    int64_t stop() { return stopTicks = readPerformanceCounter(); }
    int32_t elapsedTicks() const { return tickDelta(startTicks, stopTicks); }
};

} // namespace platform
