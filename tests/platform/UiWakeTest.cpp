// Waking the user-interface thread's wait from other threads: a wake is
// written only while the interface sleeps, and no noted work is lost between
// the interface's last look and its sleep.
#include "platform/UiWake.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include <poll.h>

#include <thread>

namespace {

bool readable()
{
    pollfd p{platform::uiWakeFd(), POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

// Starts from an awake interface with nothing noted.
void reset()
{
    platform::leaveUiSleep();
    platform::takeUiWork();
    ASSERT_FALSE(readable());
}

} // namespace

TEST(UiWake, WorkNotedWhileAsleepWakesTheWaitOnce)
{
    reset();
    ASSERT_GE(platform::uiWakeFd(), 0);
    ASSERT_TRUE(platform::enterUiSleep());
    std::thread([] {
        platform::noteUiWork();
        platform::noteUiWork();
    }).join();
    EXPECT_TRUE(readable());
    EXPECT_TRUE(platform::takeUiWork());
    // Taken: the descriptor is empty again and nothing more was noted.
    EXPECT_FALSE(readable());
    EXPECT_FALSE(platform::takeUiWork());
}

TEST(UiWake, AnAwakeInterfaceIsNotWokenButSeesTheWork)
{
    reset();
    std::thread([] { platform::noteUiWork(); }).join();
    EXPECT_FALSE(readable());
    EXPECT_TRUE(platform::takeUiWork());
}

TEST(UiWake, WorkNotedBeforeTheSleepKeepsTheInterfaceAwake)
{
    reset();
    // Noted after the interface's last look, before it would sleep: the sleep
    // is refused, or the work would wait for the next event.
    platform::noteUiWork();
    EXPECT_FALSE(platform::enterUiSleep());
    EXPECT_TRUE(platform::takeUiWork());
    // Still awake: later work writes no wake.
    platform::noteUiWork();
    EXPECT_FALSE(readable());
    platform::takeUiWork();
}

TEST(UiWake, AnEventThatWokeTheInterfaceFirstLeavesNoWakeBehind)
{
    reset();
    ASSERT_TRUE(platform::enterUiSleep());
    platform::leaveUiSleep();
    platform::noteUiWork();
    EXPECT_FALSE(readable());
    EXPECT_TRUE(platform::takeUiWork());
}

// Each of the session's signals to end the program is noted and wakes the
// wait at once, an awake interface's too; a second one ends the program as
// if nothing were installed. Run in a child process, whose handlers it
// changes.
TEST(UiWakeDeathTest, AQuitSignalIsNotedAndWakesTheWaitAndASecondEnds)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        const auto run = [signal](int times) {
            platform::installQuitSignals();
            platform::leaveUiSleep();
            platform::takeUiWork();
            if (platform::quitSignalled() || readable())
                std::_Exit(3);
            raise(signal);
            if (!platform::quitSignalled() || !readable() || !platform::takeUiWork())
                std::_Exit(4);
            if (times == 2)
                raise(signal);
            std::_Exit(0);
        };
        EXPECT_EXIT(run(1), ::testing::ExitedWithCode(0), "") << signal;
        EXPECT_EXIT(run(2), ::testing::KilledBySignal(signal), "") << signal;
    }
}
