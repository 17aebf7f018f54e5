/*
 * Tests the two ways to run a thread: SimpleThread, which runs a plain procedure with an argument,
 * and Thread, whose run method is overridden. The procedures report through a Gate, a set of
 * events and atomics that also lets a test hold a thread at a known point. Covered are starting,
 * waiting, closing and reusing a handle, stopping by request, letting go of a thread that does not
 * end, and priorities. Stopping is cooperative: a thread ends by polling for the request.
 */
#include "gp/Event.h"
#include "gp/Thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <limits>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Generous: only reached when something is broken.
constexpr int kThreadLongWaitMs = 20000;

// Whether a thread that answered level `answered` for its priority stands
// where level `expected` puts it. The levels are nice values above the
// process's own, at most 19: in a process already niced (a test run under
// nice) levels that come to the same value cannot be told apart, and the
// lowest of them answers.
bool atLevel(int answered, platform::ThreadPriority expected)
{
    if (answered == static_cast<int>(expected))
        return true;
    // getpriority may return -1 as a valid value, so errno is the only sign of failure and has to
    // be cleared first.
    errno = 0;
    const int processNice = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    // With a process nice value of 0 the levels have distinct values, so a mismatch is real. The
    // range check also keeps the table lookup below within its six entries.
    if (errno != 0 || processNice == 0 || answered < 0 || answered > 5)
        return false;
    static constexpr int kOffsets[] = {19, 10, 5, 0, -5, -10}; // Idle .. Highest
    // In a process at nice 10, levels 0 and 1 come to 29 and 20, and both are cut to 19. Either
    // one is then accepted for the other.
    const auto niceOf = [processNice](int level) { return std::clamp(processNice + kOffsets[level], -20, 19); };
    return niceOf(answered) == niceOf(static_cast<int>(expected));
}

struct Gate {
    Gate()
    {
        // All three events are manual-reset, so setting one before the other side waits loses
        // nothing.
        release.create(true, false);
        entered.create(true, false);
        finished.create(true, false);
    }
    Event release;
    Event entered;
    Event finished;
    std::atomic<int> runs{0};
    // -1 means that no thread has recorded a level yet.
    std::atomic<int> priorityLevel{-1};
};

uint32_t countAndReturn(void* argument)
{
    auto* gate = static_cast<Gate*>(argument);
    ++gate->runs;
    return 7;
}

uint32_t waitForRelease(void* argument)
{
    auto* gate = static_cast<Gate*>(argument);
    gate->entered.set();
    // Holds the thread so that the test can change its priority or let a wait time out. The level
    // is read after the release and so includes such a change.
    gate->release.wait();
    gate->priorityLevel = static_cast<int>(platform::currentThreadPriority());
    ++gate->runs;
    return 0;
}

// Polls for the stop request, as long-running workers do.
uint32_t workUntilStopped(void* argument)
{
    auto* gate = static_cast<Gate*>(argument);
    // Set before polling starts, so a test that waits for it knows the procedure is already
    // running when it asks for a stop.
    gate->entered.set();
    while (!threadStopRequested())
        Thread::sleepMs(1);
    ++gate->runs;
    return 0;
}

// Ignores the stop request until released. The state is shared, because the
// thread outlives its owner's hold on it.
uint32_t ignoreStop(void* argument)
{
    // The argument is a heap-allocated shared pointer that this thread takes over. It makes its
    // own copy and then deletes the original, so the Gate lives as long as the thread needs it.
    auto* held = static_cast<std::shared_ptr<Gate>*>(argument);
    std::shared_ptr<Gate> gate = *held;
    delete held;
    gate->entered.set();
    gate->release.wait();
    ++gate->runs;
    // Set after the run has been counted, so a test that waits for it can rely on the count.
    gate->finished.set();
    return 0;
}

TEST(SimpleThreadTest, RunsTheProcedureAndWaitWithoutLimitEndsIt)
{
    Gate gate;
    SimpleThread thread;
    ASSERT_TRUE(thread.start(&countAndReturn, &gate));
    EXPECT_TRUE(thread.isHeld());
    EXPECT_NE(thread.id(), 0u);
    // False means that the wait did not time out, and the true flag closes the handle once the
    // thread has ended.
    EXPECT_FALSE(thread.wait(0, true)); // 0 waits without limit
    EXPECT_EQ(gate.runs, 1);
    EXPECT_FALSE(thread.isHeld());
}

TEST(SimpleThreadTest, WaitAnswersTrueOnlyOnTimeOut)
{
    Gate gate;
    SimpleThread thread;
    EXPECT_FALSE(thread.wait(10, false)) << "no thread held";
    ASSERT_TRUE(thread.start(&waitForRelease, &gate));
    ASSERT_TRUE(gate.entered.waitFor(kThreadLongWaitMs));
    // The close flag has no effect here, because the thread is still running when the 10 ms are
    // up.
    EXPECT_TRUE(thread.wait(10, true));
    EXPECT_TRUE(thread.isHeld()) << "a timed-out wait keeps the handle";
    gate.release.set();
    EXPECT_FALSE(thread.wait(kThreadLongWaitMs, false));
    EXPECT_TRUE(thread.isHeld()) << "without the close flag the handle stays";
    EXPECT_TRUE(thread.closeHandle());
    // A second close reports false, as there is no handle left.
    EXPECT_FALSE(thread.closeHandle());
}

TEST(SimpleThreadTest, SecondStartIsRefusedWhileAHandleIsHeld)
{
    Gate gate;
    SimpleThread thread;
    ASSERT_TRUE(thread.start(&countAndReturn, &gate));
    thread.wait(0, false); // ended, handle still held
    // The held handle decides, not whether the thread still runs. Closing it makes the object
    // usable again.
    EXPECT_FALSE(thread.start(&countAndReturn, &gate));
    EXPECT_EQ(gate.runs, 1);
    thread.closeHandle();
    ASSERT_TRUE(thread.start(&countAndReturn, &gate));
    thread.wait(0, true);
    EXPECT_EQ(gate.runs, 2);
}

TEST(SimpleThreadTest, StopEndsACooperativeThread)
{
    Gate gate;
    SimpleThread thread;
    ASSERT_TRUE(thread.start(&workUntilStopped, &gate));
    // Without this wait the stop request could arrive before the procedure has begun.
    ASSERT_TRUE(gate.entered.waitFor(kThreadLongWaitMs));
    EXPECT_TRUE(thread.stop(kThreadLongWaitMs));
    EXPECT_FALSE(thread.wasAbandoned());
    EXPECT_FALSE(thread.isHeld());
    EXPECT_EQ(gate.runs, 1);
    EXPECT_TRUE(thread.stop()) << "nothing held";
}

TEST(SimpleThreadTest, AThreadThatDoesNotEndIsLetGoNotKilled)
{
    auto gate = std::make_shared<Gate>();
    SimpleThread thread;
    // The new shared pointer is passed on to the thread, which deletes it. The test keeps its own
    // copy.
    ASSERT_TRUE(thread.start(&ignoreStop, new std::shared_ptr<Gate>(gate)));
    ASSERT_TRUE(gate->entered.waitFor(kThreadLongWaitMs));
    // The thread ignores the request, so the 20 ms run out. The handle is given up and the thread
    // is marked as abandoned.
    EXPECT_FALSE(thread.stop(20));
    EXPECT_TRUE(thread.wasAbandoned());
    EXPECT_FALSE(thread.isHeld());
    // The thread is still alive and finishes its work once released.
    gate->release.set();
    ASSERT_TRUE(gate->finished.waitFor(kThreadLongWaitMs));
    EXPECT_EQ(gate->runs, 1);
}

TEST(SimpleThreadTest, DestructionStopsAThreadStillHeld)
{
    Gate gate;
    {
        // The inner block ends while the thread is still polling. The count of 1 after it requires
        // that the destructor both asked for the stop and waited for the end. The Gate is declared
        // outside so that it outlives the thread.
        SimpleThread thread;
        ASSERT_TRUE(thread.start(&workUntilStopped, &gate));
        ASSERT_TRUE(gate.entered.waitFor(kThreadLongWaitMs));
    }
    EXPECT_EQ(gate.runs, 1);
}

TEST(SimpleThreadTest, PriorityLevelsOutsideTheTableAreIgnored)
{
    // Level 0 maps to BelowNormal. The levels 3 and -1 lie outside the table and must leave the
    // thread at its Normal default.
    const struct {
        int level;
        platform::ThreadPriority expected;
    } cases[] = {
        {0, platform::ThreadPriority::BelowNormal},
        {3, platform::ThreadPriority::Normal},
        {-1, platform::ThreadPriority::Normal},
    };
    for (const auto& c : cases) {
        Gate gate;
        SimpleThread thread;
        ASSERT_TRUE(thread.start(&waitForRelease, &gate));
        ASSERT_TRUE(gate.entered.waitFor(kThreadLongWaitMs));
        // The thread is held at its release event here, so the change is in place before it reads
        // its own level.
        thread.setPriority(c.level);
        gate.release.set();
        thread.wait(0, true);
        EXPECT_TRUE(atLevel(gate.priorityLevel, c.expected))
            << c.level << ": " << gate.priorityLevel << ", not " << static_cast<int>(c.expected);
    }
}

// ---------------------------------------------------------------------------

class RecordingThread : public Thread {
public:
    void run() override
    {
        // Recorded first, so the value shows the priority in force as run begins.
        priorityAtStart = static_cast<int>(platform::currentThreadPriority());
        ++runs;
        if (waitForStop)
            while (!threadStopRequested())
                sleepMs(1);
    }

    std::atomic<int> priorityAtStart{-1};
    std::atomic<int> runs{0};
    // Not atomic, so it has to be set before start and left alone while the thread runs.
    bool waitForStop = false;
};

TEST(ThreadClassTest, PriorityIsInForceBeforeRunStarts)
{
    // Pairs a priority class number with the level the thread should see. Class 0 stands for no
    // change from Normal.
    const struct {
        int priorityClass;
        platform::ThreadPriority expected;
    } cases[] = {
        {2, platform::ThreadPriority::Lowest},
        {5, platform::ThreadPriority::Idle},
        {0, platform::ThreadPriority::Normal},
    };
    for (const auto& c : cases) {
        RecordingThread thread;
        ASSERT_TRUE(thread.start(ThreadPriority(c.priorityClass)));
        thread.join();
        thread.closeHandle();
        EXPECT_TRUE(atLevel(thread.priorityAtStart, c.expected))
            << c.priorityClass << ": " << thread.priorityAtStart << ", not " << static_cast<int>(c.expected);
        // The priority passed to start must also be kept in the object.
        EXPECT_EQ(thread.priority.win32Priority, ThreadPriority(c.priorityClass).win32Priority);
    }
}

TEST(ThreadClassTest, TimeCriticalThreadRunsWhetherOrNotItIsPermitted)
{
    RecordingThread thread;
    ThreadPriority timeCritical;
    timeCritical.win32Priority = 15;
    // The system may deny this priority to an ordinary process. Starting has to succeed either
    // way, so the test checks that run happened and not at which level.
    ASSERT_TRUE(thread.start(timeCritical));
    thread.join();
    thread.closeHandle();
    EXPECT_EQ(thread.runs, 1);
}

TEST(ThreadClassTest, StartJoinCloseAndStartAgain)
{
    RecordingThread thread;
    ASSERT_TRUE(thread.start(ThreadPriority(), 64 * 1024));
    EXPECT_EQ(thread.stackSize, 64 * 1024);
    // The start is refused even if the run is already over, because join alone does not close the
    // handle.
    EXPECT_FALSE(thread.start()) << "a handle is held";
    thread.join();
    EXPECT_FALSE(thread.thread.isClosed());
    thread.closeHandle();
    EXPECT_TRUE(thread.thread.isClosed());
    EXPECT_EQ(thread.thread.id, 0u);
    ASSERT_TRUE(thread.start());
    thread.join();
    thread.closeHandle();
    // Two runs, so the refused start in between did not run anything.
    EXPECT_EQ(thread.runs, 2);
}

// Threads run on the system's default stack: a size within it is granted,
// one beyond it refused rather than started short.
TEST(ThreadClassTest, AStackBeyondTheDefaultIsRefused)
{
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_STACK, &limit), 0);
    // The largest int is one byte short of 2 GiB, more than a usual stack limit grants.
    const int tooMuch = std::numeric_limits<int>::max();
    // With a finite limit this large the request would fit and there would be nothing to refuse,
    // so the test is skipped.
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur >= rlim_t(tooMuch))
        GTEST_SKIP() << "the stack limit is above 2 GiB";
    RecordingThread thread;
    EXPECT_FALSE(thread.start(ThreadPriority(), tooMuch));
    EXPECT_TRUE(thread.thread.isClosed());
    // The refused start must leave the object ready for another attempt, here with 1 MiB.
    ASSERT_TRUE(thread.start(ThreadPriority(), 1024 * 1024));
    thread.join();
    thread.closeHandle();
    EXPECT_EQ(thread.runs, 1);
}

TEST(ThreadClassTest, StopEndsACooperativeRun)
{
    RecordingThread thread;
    thread.waitForStop = true;
    ASSERT_TRUE(thread.start());
    // True means that the thread ended within the limit. The handle is closed as part of the stop,
    // so no join is needed.
    EXPECT_TRUE(thread.stop(kThreadLongWaitMs));
    EXPECT_FALSE(thread.wasAbandoned());
    EXPECT_TRUE(thread.thread.isClosed());
    EXPECT_EQ(thread.runs, 1);
}

TEST(ThreadClassTest, StopRequestsDoNotReachOtherThreads)
{
    // The test's own thread is checked before and after the request, since the flag must belong to
    // the one thread that was asked.
    EXPECT_FALSE(threadStopRequested());
    RecordingThread waiting;
    waiting.waitForStop = true;
    ASSERT_TRUE(waiting.start());
    RecordingThread other;
    ASSERT_TRUE(other.start());
    other.join();
    other.closeHandle();
    // This only sets the request and does not wait, so the join below is still needed. That join
    // returns only if the request has reached the polling thread.
    waiting.requestStop();
    EXPECT_FALSE(threadStopRequested());
    waiting.join();
    waiting.closeHandle();
}

} // namespace
