#include "platform/UiWake.h"
#include "support/GuiTestSupport.h"
#include "uia/AppFrame.h"
#include "uia/Application.h"
#include "vgl/Keys.h"
#include "vgl/MessagePump.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace uia;
using namespace vgl;

namespace {

// Records the ticks it gets, with an optional action run inside the tick.
class TickClient : public GuiObject {
public:
    bool handleEvent(uint32_t code, void* data) override
    {
        if (code != kTimerTickEvent)
            return false;
        ticks.push_back(now);
        lastPeriod = static_cast<TimerTick*>(data)->period;
        if (onTick)
            onTick(static_cast<TimerTick*>(data)->timer);
        return true;
    }
    std::vector<int> ticks;
    int now = 0;
    int32_t lastPeriod = 0;
    std::function<void(TimerEntry*)> onTick;
};

// A frame attached as the main frame link for the test's duration, its loop
// without a display: the events that another test's windows left on one
// would wake the waits these tests count.
struct FrameScope {
    FrameScope() { setMainFrameLink(&frame); }
    ~FrameScope() { setMainFrameLink(nullptr); }
    const WithoutDisplayScope noDisplay;
    AppFrame frame;
};

std::vector<int> firingTicks(int32_t period, int ticks)
{
    FrameScope scope;
    TickClient client;
    scope.frame.addTimer(&client, period, 0);
    for (int i = 1; i <= ticks; ++i) {
        client.now = i;
        scope.frame.tickTimers();
    }
    return client.ticks;
}

} // namespace

TEST(AppFrameTimers, PeriodsFireOnTheTicksThatReachThem)
{
    struct Case {
        int32_t period;
        std::vector<int> ticks;
    };
    const Case cases[] = {
        {40, {1, 2, 3, 4, 5, 6}},
        {20, {1, 2, 3, 4, 5, 6}},
        {60, {2, 4, 6}},
        {100, {3, 6}},
        // Periods that are not a multiple of the tick still fire: at the
        // first tick that reaches them (they used to be skipped for ever).
        {10, {1, 2, 3, 4, 5, 6}},
        {50, {2, 4, 6}},
        {55, {2, 4, 6}},
        {130, {4}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(firingTicks(c.period, 6), c.ticks) << "period " << c.period;
}

TEST(AppFrameTimers, StartTimerWithPeriodZeroTakesTheFrameTick)
{
    FrameScope scope;
    TickClient client;
    TimerEntry* entry = client.startTimer(0, 0);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->period, kDefaultTickPeriod);
    scope.frame.tickTimers();
    EXPECT_EQ(client.ticks.size(), 1u);
    EXPECT_EQ(client.lastPeriod, 40);
}

TEST(AppFrameTimers, StoppingInsideItsOwnTickDefersTheDeleteAndLaterEntriesStillRun)
{
    FrameScope scope;
    TickClient first, second;
    first.onTick = [&](TimerEntry* entry) {
        first.stopTimer(entry);
        EXPECT_TRUE(entry->removed); // still alive: marked only
    };
    first.startTimer(40, 5);
    second.startTimer(40, 0);
    scope.frame.tickTimers();
    EXPECT_EQ(first.ticks.size(), 1u);
    EXPECT_EQ(second.ticks.size(), 1u);
    // The stopped entry is gone after the tick; the other stays.
    ASSERT_NE(scope.frame.firstTimer(), nullptr);
    EXPECT_EQ(scope.frame.firstTimer()->client, &second);
    EXPECT_EQ(scope.frame.firstTimer()->next, nullptr);
    scope.frame.tickTimers();
    EXPECT_EQ(first.ticks.size(), 1u);
    EXPECT_EQ(second.ticks.size(), 2u);
}

TEST(AppFrameTimers, QueueRunsByPriorityAndEqualPrioritiesInStartOrder)
{
    FrameScope scope;
    std::vector<std::string> order;
    TickClient a, b, c, d;
    a.onTick = [&](TimerEntry*) { order.push_back("a"); };
    b.onTick = [&](TimerEntry*) { order.push_back("b"); };
    c.onTick = [&](TimerEntry*) { order.push_back("c"); };
    d.onTick = [&](TimerEntry*) { order.push_back("d"); };
    a.startTimer(40, 0);
    b.startTimer(40, 10);
    c.startTimer(40, 0);
    d.startTimer(40, -10);
    scope.frame.tickTimers();
    EXPECT_EQ(order, (std::vector<std::string>{"b", "a", "c", "d"}));
}

TEST(AppFrameTimers, SystemTimerRunsOnlyWhileEntriesAreQueued)
{
    FrameScope scope;
    TickClient client;
    EXPECT_FALSE(systemTimerRunning());
    TimerEntry* one = client.startTimer(40, 0);
    TimerEntry* two = client.startTimer(80, 0);
    EXPECT_TRUE(systemTimerRunning());
    client.stopTimer(one);
    EXPECT_TRUE(systemTimerRunning());
    client.stopTimer(two);
    EXPECT_FALSE(systemTimerRunning());
}

TEST(AppFrameTimers, AnotherObjectCannotStopAnEntryItDoesNotOwn)
{
    FrameScope scope;
    TickClient owner, stranger;
    TimerEntry* entry = owner.startTimer(40, 0);
    stranger.stopTimer(entry);
    stranger.stopTimer(nullptr);
    EXPECT_EQ(scope.frame.firstTimer(), entry);
}

TEST(AppFrameTimers, TheMessageLoopDeliversTicksOnTime)
{
    FrameScope scope;
    TickClient client;
    client.onTick = [&](TimerEntry*) {
        if (client.ticks.size() == 3)
            scope.frame.requestQuit();
    };
    client.startTimer(0, 0);
    const auto start = std::chrono::steady_clock::now();
    scope.frame.runMessageLoop();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(client.ticks.size(), 3u);
    EXPECT_GE(ms.count(), 100);
    clearQuit();
}

// Between two ticks the pump sleeps: each round of the loop handles a tick
// (nothing else happens here), none wakes early to find the timer not yet
// due and turn again.
TEST(AppFrameTimers, ThePumpSleepsUntilTheTimerIsDue)
{
    FrameScope scope;
    TickClient client;
    client.startTimer(0, 0);
    int rounds = 0;
    while (client.ticks.size() < 10 && rounds < 100000) {
        pumpOnce(-1);
        ++rounds;
    }
    EXPECT_EQ(client.ticks.size(), 10u);
    EXPECT_LE(rounds, 20);
}

namespace {

// Pumps until the frame's timer sleeps or maxTicks ticks came.
void pumpUntilAsleep(AppFrame& frame, const TickClient& client, size_t maxTicks)
{
    while (!frame.timerAsleep() && client.ticks.size() < maxTicks)
        pumpOnce(-1);
}

} // namespace

// Idle, the loop sleeps: after a second of ticks with nothing to show the
// timer stops and the pump's wait wakes no more until work comes.
TEST(AppFrameIdle, AQuietTimerSleepsAndTheLoopWakesNoMore)
{
    FrameScope scope;
    TickClient client;
    platform::takeUiWork();
    client.startTimer(0, 0);
    pumpUntilAsleep(scope.frame, client, 4 * kQuietTicksBeforeSleep);
    ASSERT_TRUE(scope.frame.timerAsleep());
    EXPECT_GE(client.ticks.size(), size_t(kQuietTicksBeforeSleep));
    EXPECT_FALSE(systemTimerRunning());

    // A second of idle: the loop's own count of wake-ups stays put.
    const uint64_t wakeups = pumpWakeups();
    const size_t ticks = client.ticks.size();
    pumpUntil([] { return false; }, 1000);
    EXPECT_EQ(pumpWakeups(), wakeups);
    EXPECT_EQ(client.ticks.size(), ticks);
}

TEST(AppFrameIdle, WorkFromAnotherThreadWakesTheWaitAndTicksAtOnce)
{
    FrameScope scope;
    TickClient client;
    client.startTimer(0, 0);
    pumpUntilAsleep(scope.frame, client, 4 * kQuietTicksBeforeSleep);
    ASSERT_TRUE(scope.frame.timerAsleep());
    const size_t ticks = client.ticks.size();
    std::thread([] { platform::noteUiWork(); }).join();
    // The wake ends the wait long before its limit, and the tick that takes
    // the work is due at once, not a period later.
    EXPECT_TRUE(pumpOnce(10000));
    EXPECT_FALSE(scope.frame.timerAsleep());
    EXPECT_TRUE(pumpOnce(0));
    EXPECT_EQ(client.ticks.size(), ticks + 1);
}

TEST(AppFrameIdle, AClientWithWorkKeepsTheTimerAwakeAndANewTimerWakesIt)
{
    FrameScope scope;
    TickClient client;
    // A meter falling for twice the quiet stretch: the timer ticks through.
    const size_t busyTicks = 2 * kQuietTicksBeforeSleep;
    client.onTick = [&](TimerEntry*) {
        if (client.ticks.size() <= busyTicks)
            noteActivity();
    };
    client.startTimer(0, 0);
    pumpUntilAsleep(scope.frame, client, 4 * kQuietTicksBeforeSleep);
    ASSERT_TRUE(scope.frame.timerAsleep());
    EXPECT_GE(client.ticks.size(), busyTicks + kQuietTicksBeforeSleep);

    TickClient other;
    other.startTimer(0, 0);
    EXPECT_FALSE(scope.frame.timerAsleep());
    EXPECT_TRUE(systemTimerRunning());
    EXPECT_TRUE(pumpOnce(0));
    EXPECT_EQ(other.ticks.size(), 1u);
}

namespace {

class RefusingFrame : public AppFrame {
public:
    bool handleEvent(uint32_t code, void* data) override
    {
        if (code == kQuitQuery) {
            ++queries;
            static_cast<BoolReply*>(data)->allow = allowQuit;
            return true;
        }
        return AppFrame::handleEvent(code, data);
    }
    bool allowQuit = false;
    int queries = 0;
};

// The idle timer asleep, a modal dialog's loop runs while end, on another
// thread a moment later, asks the program to end; then the frame's loop
// runs. 0 when both ended without the quit question, else the step that
// failed.
int loopsEndWithoutAsking(const std::function<void()>& end)
{
    RefusingFrame frame;
    setMainFrameLink(&frame);
    TickClient client;
    client.startTimer(0, 0);
    pumpUntilAsleep(frame, client, 4 * kQuietTicksBeforeSleep);
    if (!frame.timerAsleep())
        return 3;
    std::thread other([&end] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        end();
    });
    // The modal loop ends first; the frame's loop, which clears the quit it
    // finds posted, ends too.
    pumpUntil([] { return false; });
    other.join();
    if (!quitPosted())
        return 4;
    frame.runMessageLoop();
    setMainFrameLink(nullptr);
    return frame.queries == 0 ? 0 : 5;
}

} // namespace

TEST(AppFrameQuit, QuitCommandAsksFirstAndARefusalKeepsRunning)
{
    RefusingFrame frame;
    CommandEvent quit{kQuitCommand};
    EXPECT_TRUE(frame.dispatchEvent(kCommand, &quit));
    EXPECT_EQ(frame.queries, 1);
    EXPECT_FALSE(frame.quitRequested());
    frame.allowQuit = true;
    EXPECT_TRUE(frame.dispatchEvent(kCommand, &quit));
    EXPECT_TRUE(frame.quitRequested());
    CommandEvent other{5};
    EXPECT_FALSE(frame.dispatchEvent(kCommand, &other));
}

// A quit signal (a logout's SIGTERM, a terminal's Ctrl-C) ends the program
// as its quit does, without the quit question: it ends a modal loop and then
// the frame's own loop, also with the idle timer asleep and the signal on
// another thread. Run in a child process, whose handlers it changes.
TEST(AppFrameQuitDeathTest, ASignalEndsEveryLoopWithoutAsking)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto run = [] {
        // A loop that never ends fails the test rather than hanging it.
        alarm(30);
        platform::installQuitSignals();
        const int failed = loopsEndWithoutAsking([] { kill(getpid(), SIGTERM); });
        std::_Exit(failed != 0 ? failed : platform::quitSignalled() ? 0 : 6);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

// The display gone under the program (its X server ended) ends it as a
// quit signal does: a modal loop waiting on the connection ends, then the
// frame's own loop, without the quit question, also with the idle timer
// asleep. Run in a child process, whose connection it loses.
TEST(AppFrameQuitDeathTest, ALostDisplayEndsEveryLoopWithoutAsking)
{
    if (!XvfbServer::available())
        GTEST_SKIP() << "Xvfb is not installed";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto run = [] {
        alarm(30);
        XvfbServer server;
        platform::X11Display::close();
        if (!server.running() || !platform::X11Display::open(server.display().c_str()))
            std::_Exit(2);
        const int failed = loopsEndWithoutAsking([&server] { server.kill(); });
        platform::X11Display::close();
        std::_Exit(failed != 0 ? failed : platform::X11Display::connectionLost() ? 0 : 6);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

TEST(AppFrameMenu, AcceleratorsComeFromTheMenuItemsWithKeys)
{
    AppFrame frame;
    auto bar = Menu::createMenuBar();
    auto file = std::make_unique<Menu>();
    file->insertItem(-1, "Open", 101, 0, 'O' | kModCtrl);
    file->insertItem(-1, "Plain", 102, 0, 0);
    auto recent = std::make_unique<Menu>();
    recent->insertItem(-1, "Again", 103, 0, kKeyF1 + 4);
    file->insertSubmenu(-1, "Recent", std::move(recent));
    bar->insertSubmenu(-1, "File", std::move(file));
    frame.setAccelerator(999, 1);
    frame.setMenu(bar.get());
    EXPECT_EQ(frame.acceleratorCommand('O' | static_cast<int32_t>(kModCtrl)), 101);
    EXPECT_EQ(frame.acceleratorCommand(kKeyF1 + 4), 103);
    EXPECT_EQ(frame.acceleratorCommand(999), 0); // the old map was cleared
    EXPECT_EQ(frame.accelerators().size(), 2u);
}

TEST(AppFrameTimers, AnEntryOfAnotherFrameIsLeftAlone)
{
    uia::AppFrame other;
    TickClient client;
    TimerEntry* foreign = other.addTimer(&client, 40, 0);
    FrameScope scope;
    scope.frame.removeTimer(foreign);
    EXPECT_EQ(other.firstTimer(), foreign);
}
