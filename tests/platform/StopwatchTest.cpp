/*
 * Checks that a stopwatch stores the ticks it returns, that a real sleep converts to seconds
 * through the counter's frequency, and that tick differences are cut to 32 bits.
 */
#include "platform/Clock.h"
#include "platform/Stopwatch.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(Stopwatch, StartsEmptyAndStoresWhatItReturns)
{
    Stopwatch w;
    EXPECT_EQ(w.startTicks, 0);
    EXPECT_EQ(w.stopTicks, 0);
    int64_t started = w.start();
    EXPECT_EQ(started, w.startTicks);
    EXPECT_EQ(w.stopTicks, 0);
    int64_t stopped = w.stop();
    EXPECT_EQ(stopped, w.stopTicks);
    EXPECT_GE(stopped, started);
}

TEST(Stopwatch, MeasuresAnIntervalInCounterTicks)
{
    Stopwatch w;
    w.start();
    sleepMilliseconds(20);
    w.stop();
    double seconds = double(w.elapsedTicks()) / performanceFrequency();
    EXPECT_GE(seconds, 0.019);
    EXPECT_LT(seconds, 1.0);
}

// The first difference is 2^32 + 5, whose low 32 bits are 5; the second stays signed.
TEST(Stopwatch, TickDeltaKeepsTheLow32Bits)
{
    EXPECT_EQ(tickDelta(100, (int64_t(1) << 32) + 105), 5);
    EXPECT_EQ(tickDelta(10, 7), -3);
    EXPECT_GT(performanceFrequency(), 0);
}
