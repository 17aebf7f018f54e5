// Image copies to a window reach the screen whether or not the server can
// use our shared-memory segments; what the server sends ends a wait for
// events however it reached us.
#include "platform/X11Display.h"

#include "support/XvfbServer.h"

#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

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

// Another program's window covers ours and goes, as a file chooser does
// when it closes: the exposure the server then sends ends an idle wait at
// once. Xlib takes in what has come each time it sends our requests, so
// the wait's own flush may read the exposure; the wait must not then sleep
// on the socket while the event sits read. A few rounds, as the exposure
// may also come after the flush.
TEST(X11DisplayTest, AnExposureThatCameBeforeAWaitEndsIt)
{
    constexpr int kRounds = 5;
    constexpr int32_t kWaitMs = 5000;
    XvfbServer server(kSide * 2, kSide * 2);
    if (!server.running())
        GTEST_SKIP() << server.error();
    Connection connection(server);
    ASSERT_TRUE(connection.open);
    X11Display& display = *X11Display::instance();
    Shown shown(display);
    ASSERT_TRUE(display.isViewable(shown.window));
    std::unique_ptr<Display, int (*)(Display*)> other(XOpenDisplay(server.display().c_str()), XCloseDisplay);
    ASSERT_TRUE(other);
    const Window cover = XCreateSimpleWindow(other.get(), DefaultRootWindow(other.get()), 0, 0, kSide * 2, kSide * 2,
                                             0, 0, 0);
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        // Everything the server sent so far taken: nothing waits read.
        display.sync();
        platform::NativeEvent event;
        while (display.hasPendingEvents())
            display.nextEvent(event, 0);
        XMapRaised(other.get(), cover);
        XSync(other.get(), False);
        XUnmapWindow(other.get(), cover);
        XSync(other.get(), False);
        bool exposed = false;
        while (!exposed && display.nextEvent(event, kWaitMs))
            exposed = event.type == platform::NativeEventType::Exposed && event.window == shown.window;
        ASSERT_TRUE(exposed) << "the wait slept through the exposure";
    }
}

} // namespace
