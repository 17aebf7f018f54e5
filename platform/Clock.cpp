/*
 * Reads the monotonic clock, which setting the wall clock does not move, and sleeps.
 */
#include "platform/Clock.h"

#include <cerrno>
#include <ctime>

namespace platform {

int64_t monotonicNanoseconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

int64_t monotonicMicroseconds()
{
    return monotonicNanoseconds() / 1000;
}

void sleepMilliseconds(int milliseconds)
{
    if (milliseconds <= 0)
        return;
    timespec ts{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    // nanosleep stores the remaining time in ts, so a signal neither shortens nor restarts the
    // wait.
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
    }
}

} // namespace platform
