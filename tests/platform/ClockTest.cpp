/*
 * Checks that a sleep of five milliseconds moves the monotonic clock by at least 5000
 * microseconds.
 */
#include "platform/Clock.h"

#include <gtest/gtest.h>

TEST(ClockTest, MonotonicTimeAdvancesAcrossASleep)
{
    const int64_t before = platform::monotonicMicroseconds();
    platform::sleepMilliseconds(5);
    EXPECT_GE(platform::monotonicMicroseconds() - before, 5000);
}
