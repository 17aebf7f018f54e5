#pragma once

#include <cstdint>

namespace platform {

// Monotonic time since an arbitrary start, for time stamps and intervals.
int64_t monotonicMicroseconds();
int64_t monotonicNanoseconds();

// Suspends the calling thread.
void sleepMilliseconds(int milliseconds);

} // namespace platform
