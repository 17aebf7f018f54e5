#include "platform/Stopwatch.h"

#include "platform/Clock.h"

namespace platform {

namespace {

// The counter is the monotonic clock in nanoseconds.
constexpr int64_t kTicksPerSecond = 1000000000;

} // namespace

int64_t readPerformanceCounter()
{
    return monotonicNanoseconds();
}

int32_t performanceFrequency()
{
    return int32_t(uint32_t(uint64_t(kTicksPerSecond)));
}

int32_t tickDelta(int64_t earlier, int64_t later)
{
    return int32_t(uint32_t(uint64_t(later) - uint64_t(earlier)));
}

} // namespace platform
