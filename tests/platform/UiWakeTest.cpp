// Waking the user-interface thread's wait from other threads: a wake is
// written only while the interface sleeps, and no noted work is lost between
// the interface's last look and its sleep.
#include "platform/UiWake.h"

#include "support/OneSystemCall.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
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

namespace {

// The clock the quit signals are timed by in a test's child process: it
// stands where the test puts it.
std::atomic<int64_t> gQuitClockNs{0};
int64_t quitClock()
{
    return gQuitClockNs.load();
}
constexpr int64_t kQuitSecondNs = 1000000000;
constexpr int64_t kHungNs = platform::kHungQuitSeconds * kQuitSecondNs;
constexpr int kQuitWaitMs = 60000;

// Sends a signal as the session does: to the process, not to one of its
// threads.
void sendAsTheSession(int signal)
{
    ::kill(::getpid(), signal);
}

// Waits for the user-interface thread's wake; false when none came within
// ms (the signal that should have written it was not taken).
bool wokenWithin(int ms)
{
    pollfd p{platform::uiWakeFd(), POLLIN, 0};
    int polled;
    while ((polled = poll(&p, 1, ms)) < 0 && errno == EINTR) {
    }
    return polled > 0;
}

// Sends a signal at a time of the quit clock and waits until it was taken:
// false when no wake came (the program did not take it as a quit's).
bool takenAt(int signal, int64_t ns)
{
    // The wake of the signal before emptied: its taker may still be
    // marking it written.
    while (readable())
        platform::takeUiWork();
    platform::takeUiWork();
    gQuitClockNs.store(ns);
    sendAsTheSession(signal);
    return wokenWithin(kQuitWaitMs);
}

// Runs run in a child process, which the signal kills where the quit is to
// end and which exits with status 0 where the quit goes on.
template <typename Run>
void expectQuitEnded(bool ends, int signal, const Run& run)
{
    if (ends)
        EXPECT_EXIT(run(), ::testing::KilledBySignal(signal), "") << signal;
    else
        EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "") << signal;
}

} // namespace

// Each of the session's signals to end the program is noted and wakes the
// wait at once, an awake interface's too. Run in a child process, whose
// handlers it changes.
TEST(UiWakeDeathTest, AQuitSignalIsNotedAndWakesTheWait)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        const auto run = [signal] {
            platform::installQuitSignals(quitClock);
            platform::leaveUiSleep();
            platform::takeUiWork();
            if (platform::quitSignalled() || readable())
                std::_Exit(3);
            sendAsTheSession(signal);
            if (!wokenWithin(kQuitWaitMs) || !platform::quitSignalled() || !platform::takeUiWork())
                std::_Exit(4);
            std::_Exit(0);
        };
        EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "") << signal;
    }
}

// Signals that come again, of any of the three kinds (a closed terminal
// sends two hang-ups a moment apart, a user presses Ctrl-C twice), end the
// program as the first does: by its quit, which they leave to run, however
// many come within 10 seconds of the first.
TEST(UiWakeDeathTest, QuitSignalsThatComeAgainLeaveTheQuitToRun)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto run = [] {
        platform::installQuitSignals(quitClock);
        int64_t at = 0;
        for (int i = 0; i < 10; ++i)
            for (const int signal : {SIGHUP, SIGTERM, SIGINT}) {
                if (!takenAt(signal, at))
                    std::_Exit(3);
                at += platform::kHungQuitSeconds * kQuitSecondNs / 40;
            }
        std::_Exit(platform::quitSignalled() ? 0 : 4);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

// A quit that has not ended 10 seconds after the first signal hangs: a
// signal from then on ends the program as if nothing had been installed,
// one before leaves the quit to run.
TEST(UiWakeDeathTest, ASignalTenSecondsAfterTheFirstEndsTheQuit)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* what;
        int64_t first;  // when the first signal came
        int64_t second; // when the second did
        bool ends;
    } cases[] = {
        {"20 ms apart", 0, 20000000, false},
        {"a moment less than 10 s apart", 5 * kQuitSecondNs, 5 * kQuitSecondNs + kHungNs - 1, false},
        {"10 s apart", 0, kHungNs, true},
        {"15 s apart", 7, 7 + kHungNs + kHungNs / 2, true},
    };
    for (const auto& c : cases)
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
            SCOPED_TRACE(c.what);
            const auto run = [&c, signal] {
                platform::installQuitSignals(quitClock);
                if (!takenAt(SIGTERM, c.first))
                    std::_Exit(3);
                // Ended, the process never sees the wake.
                std::_Exit(takenAt(signal, c.second) ? 0 : 4);
            };
            expectQuitEnded(c.ends, signal, run);
        }
}

namespace {

// The two ends of a pipe on which a held system call waits for its release.
struct QuitHoldPipe {
    int readEnd = -1;
    int writeEnd = -1;
};

// In the held call's child: its copy of the writing end closed, so that
// the read ends however the test process ends.
int waitForQuitHoldRelease(void* pipeEnds)
{
    const QuitHoldPipe& ends = *static_cast<const QuitHoldPipe*>(pipeEnds);
    ::syscall(SYS_close, ends.writeEnd);
    char byte = 0;
    return ::syscall(SYS_read, ends.readEnd, &byte, 1) == 1 ? 0 : 1;
}

} // namespace

// A signal is timed as it comes, not as the program gets round to it: one
// that comes while the thread that saves is held in a system call (an
// fsync of a slow or network disk) is taken at once. Within 10 s of the
// first it leaves the quit to run however long the call holds the thread
// after; 10 s or more after, it ends the program there and then.
TEST(UiWakeDeathTest, ASignalIsTimedAsItComesWhileTheQuitIsHeldInASystemCall)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* what;
        int64_t second; // when the second signal comes
        bool ends;
    } cases[] = {
        {"9.5 s after the first, the call held until 12 s", kHungNs - kHungNs / 20, false},
        {"10 s after the first", kHungNs, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto run = [&c] {
            platform::installQuitSignals(quitClock);
            if (!takenAt(SIGTERM, 0))
                std::_Exit(3);
            int ends[2];
            if (pipe(ends) != 0)
                std::_Exit(3);
            QuitHoldPipe release{ends[0], ends[1]};
            std::thread session([&] {
                // Taken while the call holds the thread, or the process
                // ends here.
                if (!takenAt(SIGTERM, c.second))
                    std::_Exit(4);
                gQuitClockNs.store(kHungNs + kHungNs / 5);
                [[maybe_unused]] const ssize_t written = write(release.writeEnd, "x", 1);
            });
            if (!holdInOneSystemCall(waitForQuitHoldRelease, &release))
                std::_Exit(5);
            session.join();
            std::_Exit(platform::quitSignalled() ? 0 : 6);
        };
        expectQuitEnded(c.ends, SIGTERM, run);
    }
}

// A signal ignored when the program starts stays ignored: nohup ignores
// SIGHUP (the terminal's close), a script starts its jobs in the background
// with SIGINT ignored (its Ctrl-C). The first signal the program takes is
// then the one after, whenever it comes.
TEST(UiWakeDeathTest, ASignalIgnoredWhenTheProgramStartsStaysIgnored)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const int ignored : {SIGHUP, SIGINT}) {
        const auto run = [ignored] {
            std::signal(ignored, SIG_IGN);
            platform::installQuitSignals(quitClock);
            struct sigaction now {};
            if (sigaction(ignored, nullptr, &now) != 0 || now.sa_handler != SIG_IGN)
                std::_Exit(3);
            sendAsTheSession(ignored);
            if (!takenAt(SIGTERM, kHungNs))
                std::_Exit(4);
            std::_Exit(platform::quitSignalled() ? 0 : 5);
        };
        EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "") << ignored;
    }
}

// A process the program makes by fork (as a library starts a program of
// its own) gets the signals back: nothing waits for them there.
TEST(UiWakeDeathTest, AProcessMadeByForkHasNoQuitSignalBlocked)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto run = [] {
        platform::installQuitSignals(quitClock);
        const pid_t child = fork();
        if (child == 0) {
            sigset_t blocked;
            pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
            const bool any = sigismember(&blocked, SIGTERM) || sigismember(&blocked, SIGINT)
                             || sigismember(&blocked, SIGHUP);
            std::_Exit(any ? 1 : 0);
        }
        int status = 0;
        std::_Exit(child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0
                       ? 0
                       : 3);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

// The thread that takes the signals does not hold the program's end: the
// program exits as it ends, its quit taken or not, with the thread waiting.
TEST(UiWakeDeathTest, TheProgramEndsWithTheSignalThreadWaiting)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const bool quitTaken : {false, true}) {
        const auto run = [quitTaken] {
            platform::installQuitSignals(quitClock);
            if (quitTaken && !takenAt(SIGTERM, 0))
                std::_Exit(3);
            std::exit(7);
        };
        EXPECT_EXIT(run(), ::testing::ExitedWithCode(7), "") << quitTaken;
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
