// Image copies to a window reach the screen whether or not the server can
// use our shared-memory segments; what the server sends ends a wait for
// events however it reached us; a key held since before the focus came
// only repeats; a server that went away fails every call at once.
#include "platform/UiWake.h"
#include "platform/X11Display.h"

#include "support/XvfbServer.h"

#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using platform::X11Display;

namespace {

constexpr int32_t kSide = 128; // above the size where copies use shared memory

struct Shown {
    explicit Shown(X11Display& x) : display(x)
    {
        platform::WindowRequest request;
        request.width = request.height = kSide;
        request.background = 0xff000000;
        window = display.createWindow(request);
        display.showWindow(window, true);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!display.isViewable(window) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~Shown()
    {
        display.dropImage(window);
        display.destroyWindow(window);
    }
    X11Display& display;
    platform::X11WindowId window = 0;
};

// Copies a pattern into a window and answers what the server shows of it.
std::vector<uint32_t> copyAndReadBack(X11Display& display, const std::vector<uint32_t>& pattern)
{
    Shown shown(display);
    EXPECT_TRUE(display.isViewable(shown.window));
    display.putImage(shown.window, pattern.data(), kSide, kSide, kSide, 0, 0, 0, 0, kSide, kSide);
    display.sync();
    std::vector<uint32_t> shot;
    EXPECT_TRUE(display.getImage(shown.window, 0, 0, kSide, kSide, shot));
    return shot;
}

std::vector<uint32_t> pattern()
{
    std::vector<uint32_t> p(size_t(kSide) * kSide);
    for (int32_t y = 0; y < kSide; ++y)
        for (int32_t x = 0; x < kSide; ++x)
            p[size_t(y) * kSide + size_t(x)] = 0xff000000u | uint32_t(x * 2) << 16 | uint32_t(y * 2) << 8 | 0x40u;
    return p;
}

struct Connection {
    explicit Connection(const XvfbServer& server)
    {
        X11Display::close();
        open = X11Display::open(server.display().c_str());
    }
    ~Connection() { X11Display::close(); }
    bool open = false;
};

TEST(X11DisplayTest, CopiesGoThroughSharedMemoryWhereTheServerReachesIt)
{
    XvfbServer server(kSide * 2, kSide * 2);
    if (!server.running())
        GTEST_SKIP() << server.error();
    Connection connection(server);
    ASSERT_TRUE(connection.open);
    X11Display& display = *X11Display::instance();
    if (!display.hasSharedMemory())
        GTEST_SKIP() << "the server has no MIT-SHM";
    EXPECT_EQ(copyAndReadBack(display, pattern()), pattern());
    EXPECT_TRUE(display.hasSharedMemory());
}

// As over ssh -X: the server offers MIT-SHM but cannot attach our segment.
// The refusal is noticed and the copy is made with XPutImage instead.
TEST(X11DisplayTest, ARefusedSegmentFallsBackToPlainCopies)
{
    XvfbServer server(kSide * 2, kSide * 2, XvfbServer::SharedMemory::kItsOwn);
    if (!server.running())
        GTEST_SKIP() << server.error();
    Connection connection(server);
    ASSERT_TRUE(connection.open);
    X11Display& display = *X11Display::instance();
    if (!display.hasSharedMemory())
        GTEST_SKIP() << "the server has no MIT-SHM";
    EXPECT_EQ(copyAndReadBack(display, pattern()), pattern());
    EXPECT_FALSE(display.hasSharedMemory());
    display.useSharedMemory(true); // stays off: the server cannot take it
    EXPECT_FALSE(display.hasSharedMemory());
    EXPECT_EQ(copyAndReadBack(display, pattern()), pattern());
}

// The server gone under the open connection (it crashed, a logout ended
// it): a wait for events without limit ends at once, the program is asked
// to end as its quit does, and why is told with the display's name. From
// then on every call fails at once and sends nothing: requests enough to
// fill Xlib's buffer many times over (on which Xlib crashes once it is
// full), an icon bigger than the buffer (on which it spins), another wait.
// The connection then closes. In a child process: the loss is the process's.
TEST(X11DisplayDeathTest, AConnectionWhoseServerWentAwayFailsEveryCallAtOnce)
{
    if (!XvfbServer::available())
        GTEST_SKIP() << "Xvfb is not installed";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto run = [] {
        // A wait that never ends fails the test rather than hanging it.
        alarm(60);
        XvfbServer server(kSide * 2, kSide * 2);
        const std::string name = server.display();
        if (!server.running() || !X11Display::open(name.c_str()))
            std::_Exit(2);
        X11Display& display = *X11Display::instance();
        Shown shown(display);
        display.sync();
        server.kill();
        platform::NativeEvent event;
        // What came before is handed out until the loss is found.
        while (display.nextEvent(event, -1)) {
        }
        const std::string& why = X11Display::lostConnectionError();
        if (!X11Display::connectionLost() || !platform::quitRequested()
            || why.find("\"" + name + "\" was lost") == std::string::npos)
            std::_Exit(3);
        for (int i = 0; i < 10000; ++i)
            display.moveResizeWindow(shown.window, i % 100, 0, kSide, kSide);
        const std::vector<uint32_t> icon(size_t(platform::kMaxIconSide) * platform::kMaxIconSide, 0xff336699u);
        display.setIcon(shown.window, icon.data(), platform::kMaxIconSide, platform::kMaxIconSide);
        const std::vector<uint32_t> picture = pattern();
        display.putImage(shown.window, picture.data(), kSide, kSide, kSide, 0, 0, 0, 0, kSide, kSide);
        int32_t x = 0, y = 0, w = 0, h = 0;
        platform::WindowRequest request;
        if (display.windowGeometry(shown.window, x, y, w, h) || display.createWindow(request) != 0
            || display.nextEvent(event, -1))
            std::_Exit(4);
        X11Display::close();
        std::_Exit(X11Display::connectionLost() ? 0 : 5);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

// The program's connection with a window of its own shown, and another
// client's connection beside it, on a server of their own.
class X11DisplayBesideAnotherClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mServer = std::make_unique<XvfbServer>(kSide * 2, kSide * 2);
        if (!mServer->running())
            GTEST_SKIP() << mServer->error();
        mConnection = std::make_unique<Connection>(*mServer);
        ASSERT_TRUE(mConnection->open);
        mShown = std::make_unique<Shown>(display());
        ASSERT_TRUE(display().isViewable(ours()));
        mOther.reset(XOpenDisplay(mServer->display().c_str()));
        ASSERT_TRUE(mOther);
    }
    X11Display& display() { return *X11Display::instance(); }
    platform::X11WindowId ours() const { return mShown->window; }
    Display* other() const { return mOther.get(); }

private:
    std::unique_ptr<XvfbServer> mServer;
    std::unique_ptr<Connection> mConnection;
    std::unique_ptr<Shown> mShown;
    std::unique_ptr<Display, int (*)(Display*)> mOther{nullptr, XCloseDisplay};
};

// Another program's window covers ours and goes, as a file chooser does
// when it closes: the exposure the server then sends ends an idle wait at
// once. Xlib takes in what has come each time it sends our requests, so
// the wait's own flush may read the exposure; the wait must not then sleep
// on the socket while the event sits read. A few rounds, as the exposure
// may also come after the flush.
TEST_F(X11DisplayBesideAnotherClientTest, AnExposureThatCameBeforeAWaitEndsIt)
{
    constexpr int kRounds = 5;
    constexpr int32_t kWaitMs = 5000;
    X11Display& display = this->display();
    Display* o = other();
    const Window cover = XCreateSimpleWindow(o, DefaultRootWindow(o), 0, 0, kSide * 2, kSide * 2, 0, 0, 0);
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        // Everything the server sent so far taken: nothing waits read.
        display.sync();
        platform::NativeEvent event;
        while (display.hasPendingEvents())
            display.nextEvent(event, 0);
        XMapRaised(o, cover);
        XSync(o, False);
        XUnmapWindow(o, cover);
        XSync(o, False);
        bool exposed = false;
        while (!exposed && display.nextEvent(event, kWaitMs))
            exposed = event.type == platform::NativeEventType::Exposed && event.window == ours();
        ASSERT_TRUE(exposed) << "the wait slept through the exposure";
    }
}

// Another program's window (a file chooser's) is found by its process
// before it shows, and followed through its own map and unmap in the order
// the server sent them among the program's own events: at a close taken
// after the window went, the window is known to be gone, whatever came
// after in the queue.
TEST_F(X11DisplayBesideAnotherClientTest, AnotherProgramsWindowIsFollowedInOrderWithTheProgramsOwnEvents)
{
    constexpr int64_t kPid = 424242;
    constexpr int32_t kWaitMs = 5000;
    X11Display& display = this->display();
    Display* o = other();
    const Window theirs = XCreateSimpleWindow(o, DefaultRootWindow(o), 0, 0, 40, 40, 0, 0, 0);
    const long pid = kPid;
    XChangeProperty(o, theirs, XInternAtom(o, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    const Window stranger = XCreateSimpleWindow(o, DefaultRootWindow(o), 0, 0, 40, 40, 0, 0, 0);
    XSync(o, False);

    std::set<platform::X11WindowId> known;
    EXPECT_EQ(display.newWindowsOf(kPid, known), std::vector<platform::X11WindowId>{theirs}) << "not found before it shows";
    EXPECT_TRUE(display.newWindowsOf(kPid, known).empty()) << "found twice";
    EXPECT_EQ(known.count(stranger), 0u) << "a window not yet named is passed by for good";
    display.followWindow(theirs);
    EXPECT_FALSE(display.followedState(theirs).everShown);

    // Shown, a close for ours, gone, another close.
    const auto closeOurs = [&] {
        XEvent close{};
        close.xclient.type = ClientMessage;
        close.xclient.window = ours();
        close.xclient.message_type = XInternAtom(o, "WM_PROTOCOLS", False);
        close.xclient.format = 32;
        close.xclient.data.l[0] = long(XInternAtom(o, "WM_DELETE_WINDOW", False));
        XSendEvent(o, ours(), False, NoEventMask, &close);
    };
    XMapWindow(o, theirs);
    closeOurs();
    XUnmapWindow(o, theirs);
    closeOurs();
    XSync(o, False);
    std::vector<X11Display::FollowedState> atCloses;
    platform::NativeEvent event;
    while (atCloses.size() < 2 && display.nextEvent(event, kWaitMs)) {
        EXPECT_NE(event.window, theirs) << "an event of the followed window reached the program";
        if (event.type == platform::NativeEventType::CloseRequest)
            atCloses.push_back(display.followedState(theirs));
    }
    ASSERT_EQ(atCloses.size(), 2u);
    EXPECT_TRUE(atCloses[0].shown) << "the first close came while the window was shown";
    EXPECT_FALSE(atCloses[1].shown) << "the second close came after the window went";
    EXPECT_TRUE(atCloses[1].everShown);

    display.unfollowWindow(theirs);
    EXPECT_FALSE(display.followedState(theirs).everShown);
}

} // namespace

// A key held down before a window of ours had the keyboard focus (by the
// user, or by a driver whose release never came) goes on repeating into it
// once it has the focus: every press it sends there is an auto-repeat,
// which no box takes for an answer. Let go and pressed again, it is a first
// press.
TEST_F(X11DisplayBesideAnotherClientTest, AKeyHeldSinceBeforeTheFocusCameOnlyRepeats)
{
    constexpr int kRepeats = 3;
    constexpr int32_t kWaitMs = 10000;
    X11Display& display = this->display();
    Display* o = other();
    // Nobody has the focus while the key goes down.
    XSetInputFocus(o, None, RevertToNone, CurrentTime);
    XSync(o, False);
    ASSERT_TRUE(display.fakeKey(XK_Return, true));
    struct Release {
        X11Display& display;
        ~Release() { display.fakeKey(XK_Return, false); }
    } release{display};
    display.sync();
    display.setInputFocus(ours());
    // The server repeats a held key every 40 ms after its first 660.
    const auto nextPress = [&](platform::NativeEvent& press) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (std::chrono::steady_clock::now() < deadline)
            if (display.nextEvent(press, 100) && press.type == platform::NativeEventType::KeyDown
                && press.window == ours() && press.keysym == XK_Return)
                return true;
        return false;
    };
    platform::NativeEvent press;
    for (int i = 0; i < kRepeats; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(nextPress(press)) << "the held key sent no press to the focused window";
        EXPECT_TRUE(press.autoRepeat) << "a key held since before the focus came counts as pressed now";
    }
    display.fakeKey(XK_Return, false);
    // Repeats sent before the release may still wait in the queue (on a
    // busy machine they do): the press looked at is the first after it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    bool released = false;
    while (!released && std::chrono::steady_clock::now() < deadline)
        released = display.nextEvent(press, 100) && press.type == platform::NativeEventType::KeyUp
                   && press.window == ours() && press.keysym == XK_Return;
    ASSERT_TRUE(released) << "the release did not reach the focused window";
    display.fakeKey(XK_Return, true);
    ASSERT_TRUE(nextPress(press));
    EXPECT_FALSE(press.autoRepeat) << "a press made while the window has the focus";
}
