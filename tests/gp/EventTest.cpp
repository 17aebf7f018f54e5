/*
 * Checks an event that threads can wait on, in its manual-reset and auto-reset modes, all from a
 * single thread. create must come before use and fixes the mode until close. After that, set
 * raises the signal and the waits either leave it up or consume it, depending on the mode.
 */
#include "gp/Event.h"

#include <gtest/gtest.h>

namespace {

TEST(EventTest, ResetModesDecideWhetherAWaitConsumesTheSignal)
{
    const struct {
        bool manualReset;
        bool initiallySignalled;
        // Results of two isSignaled calls in a row. The query is itself a wait, so in auto-reset
        // mode a true answer uses up the signal and the second one is false.
        bool first;
        bool second;
    } cases[] = {
        {true, true, true, true},
        {false, true, true, false},
        {true, false, false, false},
        {false, false, false, false},
    };
    for (const auto& c : cases) {
        Event event;
        event.create(c.manualReset, c.initiallySignalled);
        EXPECT_EQ(event.isSignaled(), c.first) << c.manualReset << c.initiallySignalled;
        EXPECT_EQ(event.isSignaled(), c.second) << c.manualReset << c.initiallySignalled;
    }
}

TEST(EventTest, ManualResetStaysSignalledUntilReset)
{
    Event event;
    event.create(true, false);
    EXPECT_TRUE(event.set());
    EXPECT_EQ(event.wait(), Event::kWaitSignalled);
    EXPECT_TRUE(event.waitFor(0));
    EXPECT_TRUE(event.isSignaled());
    EXPECT_TRUE(event.reset());
    EXPECT_FALSE(event.isSignaled());
}

TEST(EventTest, AutoResetWaitConsumesTheSignal)
{
    Event event;
    event.create(false, false);
    event.set();
    event.set(); // signals do not count up
    EXPECT_TRUE(event.waitFor(10));
    EXPECT_FALSE(event.isSignaled());
}

TEST(EventTest, TimedWaitWithoutSignalTimesOut)
{
    Event event;
    event.create(true, false);
    EXPECT_FALSE(event.waitFor(20));
}

TEST(EventTest, UncreatedOrClosedEventReportsFailure)
{
    Event event;
    EXPECT_FALSE(event.isCreated());
    EXPECT_FALSE(event.set());
    EXPECT_FALSE(event.reset());
    EXPECT_FALSE(event.waitFor(0));
    EXPECT_FALSE(event.isSignaled());
    // An untimed wait on an event that does not exist must return a failure at once instead of
    // blocking forever.
    EXPECT_EQ(event.wait(), Event::kWaitFailed);

    event.create(true, true);
    event.close();
    EXPECT_FALSE(event.isCreated());
    EXPECT_FALSE(event.set());
    EXPECT_EQ(event.wait(), Event::kWaitFailed);
    event.close(); // twice: nothing
}

TEST(EventTest, SecondCreateKeepsTheFirstEventAndItsMode)
{
    Event event;
    event.create(true, false);
    event.create(false, true);
    EXPECT_TRUE(event.isManualReset());
    EXPECT_FALSE(event.isSignaled()) << "the second create must not signal the event";
    // Two true answers in a row are possible only if the mode of the first create is still in
    // force.
    event.set();
    EXPECT_TRUE(event.isSignaled());
    EXPECT_TRUE(event.isSignaled()) << "still manual reset";

    // After a close, create makes a new event with the new mode.
    event.close();
    event.create(false, true);
    EXPECT_FALSE(event.isManualReset());
    EXPECT_TRUE(event.isSignaled());
    EXPECT_FALSE(event.isSignaled());
}

} // namespace
