// Waking the user-interface thread's wait from other threads: a wake is
// written only while the interface sleeps, and no noted work is lost between
// the interface's last look and its sleep.
#include "platform/UiWake.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>

#include <poll.h>
#include <unistd.h>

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
// wait at once, an awake interface's too. Run in a child process, whose
// handlers it changes.
TEST(UiWakeDeathTest, AQuitSignalIsNotedAndWakesTheWait)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        const auto run = [signal] {
            platform::installQuitSignals();
            platform::leaveUiSleep();
            platform::takeUiWork();
            if (platform::quitSignalled() || readable())
                std::_Exit(3);
            raise(signal);
            if (!platform::quitSignalled() || !readable() || !platform::takeUiWork())
                std::_Exit(4);
            std::_Exit(0);
        };
        EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "") << signal;
    }
}

// Signals that come again, of any of the three kinds (a closed terminal
// sends two hang-ups a moment apart, a user presses Ctrl-C twice), end the
// program as the first does: by its quit, which they leave to run.
TEST(UiWakeDeathTest, QuitSignalsThatComeAgainLeaveTheQuitToRun)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto run = [] {
        platform::installQuitSignals();
        for (int i = 0; i < 10; ++i)
            for (const int signal : {SIGHUP, SIGTERM, SIGINT})
                raise(signal);
        std::_Exit(platform::quitSignalled() && platform::takeUiWork() ? 0 : 3);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

// A quit that has not ended long after the first signal hangs: a later
// signal ends the program as if nothing had been installed.
TEST(UiWakeDeathTest, ALaterSignalEndsAQuitThatHangs)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr int kHungAfterMs = 200;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        const auto run = [signal] {
            platform::installQuitSignals(kHungAfterMs);
            raise(SIGTERM);
            std::this_thread::sleep_for(std::chrono::milliseconds(2 * kHungAfterMs));
            raise(signal);
            std::_Exit(0);
        };
        EXPECT_EXIT(run(), ::testing::KilledBySignal(signal), "") << signal;
    }
}

// A write to a pipe whose reader has gone (the terminal's reader, closed
// with it) fails; it does not end the program, which may be saving.
TEST(UiWakeDeathTest, AWriteToAPipeWithoutReaderFailsWithoutEndingTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto run = [] {
        platform::installQuitSignals();
        int ends[2];
        if (pipe(ends) != 0)
            std::_Exit(3);
        close(ends[0]);
        const char text[] = "told";
        std::_Exit(write(ends[1], text, sizeof text) < 0 && errno == EPIPE ? 0 : 4);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}
