#pragma once

#include "support/WindowInspector.h"
#include "support/WindowManager.h"
#include "support/XvfbServer.h"
#include "platform/X11Display.h"
#include "uia/AppFrame.h"
#include "vgl/Chrome.h"
#include "vgl/Dialog.h"
#include "vgl/FormWindow.h"
#include "vgl/MessagePump.h"
#include "vgl/ResourceCache.h"
#include "vgl/Picture.h"
#include "vgl/Window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <type_traits>
#include <vector>

// Helpers of the window tests (header only: a test program that includes it
// links uia). The private X server is started once for the program; a test
// that asks for a window manager has one of its own until its end.
struct TestDisplayServer {
    static constexpr int kWidth = 800;
    static constexpr int kHeight = 600;
    // The connection closes before the window manager and the server stop.
    ~TestDisplayServer() { platform::X11Display::close(); }
    XvfbServer server{kWidth, kHeight};
    std::unique_ptr<WindowManager> manager;
};

inline std::unique_ptr<TestDisplayServer>& testDisplayServer()
{
    static std::unique_ptr<TestDisplayServer> owner;
    return owner;
}

// The test display's name (":<n>"); empty before it runs.
inline std::string testDisplayName()
{
    const std::unique_ptr<TestDisplayServer>& owner = testDisplayServer();
    return owner ? owner->server.display() : std::string();
}

// At the end of each test the server is left bare, as the next test
// expects it whatever order the tests of one program run in: a window
// manager the test asked for stops, and what it keeps on the root window
// goes with it even when it had to be killed; the keyboard focus goes back
// to the window under the pointer. A focused window closed without a window
// manager leaves the focus on nothing, where every key of the next test
// would be lost.
class TestDisplayResetAtTestEnd : public ::testing::EmptyTestEventListener {
public:
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        const std::unique_ptr<TestDisplayServer>& owner = testDisplayServer();
        if (!owner || !owner->server.running())
            return;
        WindowInspector inspector(owner->server.display());
        if (owner->manager) {
            owner->manager.reset();
            if (platform::X11Display* display = platform::X11Display::instance())
                display->sync();
            inspector.forgetWindowManager();
        }
        inspector.focusFollowsPointer();
    }
};

inline bool startTestDisplay(std::string& why, bool withWindowManager = false)
{
    std::unique_ptr<TestDisplayServer>& owner = testDisplayServer();
    if (!owner) {
        owner = std::make_unique<TestDisplayServer>();
        ::testing::UnitTest::GetInstance()->listeners().Append(new TestDisplayResetAtTestEnd);
    }
    XvfbServer* server = &owner->server;
    if (!server->running()) {
        why = server->error();
        return false;
    }
    // A window manager asked for later (a whole test program run at once)
    // joins the server that already runs.
    if (withWindowManager && !owner->manager) {
        owner->manager = std::make_unique<WindowManager>(server->display());
        if (!owner->manager->running()) {
            why = owner->manager->error();
            owner->manager.reset();
            return false;
        }
    }
    if (platform::X11Display::instance())
        return true;
    if (!platform::X11Display::open(server->display().c_str())) {
        why = platform::X11Display::lastError();
        return false;
    }
    if (!platform::X11Display::instance()->hasXTest()) {
        why = "the server has no XTest";
        return false;
    }
    return true;
}

#define REQUIRE_TEST_DISPLAY()                                                                                         \
    do {                                                                                                               \
        std::string why;                                                                                               \
        if (!startTestDisplay(why))                                                                                    \
            GTEST_SKIP() << "no X server for window tests: " << why;                                                   \
    } while (0)

// The same with a window manager (openbox) running on the server.
#define REQUIRE_MANAGED_TEST_DISPLAY()                                                                                 \
    do {                                                                                                               \
        std::string why;                                                                                               \
        if (!startTestDisplay(why, true))                                                                              \
            GTEST_SKIP() << "no X server with a window manager for window tests: " << why;                             \
    } while (0)

// For its lifetime the program has no display connection, as a test of
// what happens without one needs; the test display's connection, when one
// was open, comes back at its end.
class WithoutDisplayScope {
public:
    WithoutDisplayScope() : mHadDisplay(platform::X11Display::instance() != nullptr) { platform::X11Display::close(); }
    ~WithoutDisplayScope()
    {
        if (mHadDisplay)
            platform::X11Display::open(testDisplayName().c_str());
    }
    WithoutDisplayScope(const WithoutDisplayScope&) = delete;
    WithoutDisplayScope& operator=(const WithoutDisplayScope&) = delete;

private:
    bool mHadDisplay;
};

// A form window with a fixed scene that records every event it is offered.
class SceneFormWindow : public vgl::HostedFormWindow {
public:
    static constexpr int32_t kWidth = 320;
    static constexpr int32_t kHeight = 200;
    static constexpr uint32_t kBackground = 0xff1b1e24;
    static constexpr uint32_t kBox = 0xff3fb6c4;

    SceneFormWindow() { mBuffer.resize(kWidth, kHeight, true); }

    vgl::Picture* backBuffer() override { return &mBuffer; }
    void paintAll() override
    {
        ++paints;
        mBuffer.fillArea(0, 0, kWidth, kHeight, kBackground);
        mBuffer.fillArea(20, 20, 120, 60, kBox);
        mBuffer.fillArea(160, 20, 140, 60, 0xff2d323c);
        mBuffer.drawLine(20, 120, 300, 180, 0xffe0b44a);
        vgl::Chrome::get().drawText(mBuffer, 170, 40, 20, "Gustwhirler", vgl::Chrome::TextStyle::Normal);
        for (int32_t i = 0; i < 10; ++i)
            mBuffer.fillArea(20 + i * 28, 90, 24, 16, 0xff000000u | (uint32_t(i * 25) << 16) | 0x4060);
    }
    int32_t contentWidth() const override { return kWidth; }
    int32_t contentHeight() const override { return kHeight; }
    bool handleEvent(uint32_t code, void* data) override
    {
        codes.push_back(code);
        switch (code) {
        case vgl::kMouseButton:
            buttons.push_back(*static_cast<vgl::MouseButtonEvent*>(data));
            return true;
        case vgl::kMouseMove:
            moves.push_back(*static_cast<vgl::MouseMoveEvent*>(data));
            return true;
        case vgl::kMouseWheel:
            wheels.push_back(*static_cast<vgl::MouseWheelEvent*>(data));
            return true;
        case vgl::kKeyDown:
            keyDowns.push_back(*static_cast<vgl::KeyDownEvent*>(data));
            return takeKeys;
        case vgl::kKeyUp:
            keyUps.push_back(*static_cast<vgl::KeyUpEvent*>(data));
            return takeKeys;
        case vgl::kChar:
            chars.push_back(static_cast<vgl::CharEvent*>(data)->character);
            return takeKeys;
        case vgl::kTimerTickEvent:
            ++ticks;
            return true;
        default:
            return false;
        }
    }

    size_t count(uint32_t code) const { return size_t(std::count(codes.begin(), codes.end(), code)); }

    vgl::Picture mBuffer;
    int paints = 0;
    int ticks = 0;
    bool takeKeys = true;
    std::vector<uint32_t> codes;
    std::vector<vgl::MouseButtonEvent> buttons;
    std::vector<vgl::MouseMoveEvent> moves;
    std::vector<vgl::MouseWheelEvent> wheels;
    std::vector<vgl::KeyDownEvent> keyDowns;
    std::vector<vgl::KeyUpEvent> keyUps;
    std::vector<uint8_t> chars;
};

// Runs one step per timer tick; the steps may block (a modal dialog, a
// menu), the ticks go on meanwhile.
class TickScript : public vgl::GuiObject {
public:
    // The first step waits for startWhen (when given) to hold.
    explicit TickScript(std::vector<std::function<void()>> steps, std::function<bool()> startWhen = {})
        : mSteps(std::move(steps)), mStartWhen(std::move(startWhen))
    {
        mEntry = startTimer(0, 100);
    }
    ~TickScript() override { stop(); }
    void stop()
    {
        if (mEntry)
            stopTimer(mEntry);
        mEntry = nullptr;
    }
    bool handleEvent(uint32_t code, void*) override
    {
        if (code != vgl::kTimerTickEvent || mRunning)
            return false;
        if (mNext >= mSteps.size()) {
            stop();
            return true;
        }
        if (mNext == 0 && mStartWhen && !mStartWhen())
            return true;
        mRunning = true;
        const size_t step = mNext++;
        mSteps[step]();
        mRunning = false;
        return true;
    }
    bool done() const { return mNext >= mSteps.size(); }

private:
    std::vector<std::function<void()>> mSteps;
    std::function<bool()> mStartWhen;
    size_t mNext = 0;
    bool mRunning = false;
    vgl::TimerEntry* mEntry = nullptr;
};

// How long a modal loop driven by scripted input may wait for it: long
// enough for a sanitizer build on a loaded machine, short of a hang.
constexpr int32_t kModalLimitMs = 60000;

// Ends whatever modal loops run (menus, dialogs, boxes) by posting the quit
// once limitMs have passed; its tick keeps the frame's idle timer awake.
class ModalWatchdog : public vgl::GuiObject {
public:
    explicit ModalWatchdog(int32_t limitMs)
        : mDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs))
    {
        mEntry = startTimer(0, 100);
    }
    ~ModalWatchdog() override { stop(); }
    ModalWatchdog(const ModalWatchdog&) = delete;
    ModalWatchdog& operator=(const ModalWatchdog&) = delete;
    void stop()
    {
        if (mEntry)
            stopTimer(mEntry);
        mEntry = nullptr;
    }
    bool armed() const { return mEntry != nullptr; }
    bool fired() const { return mFired; }
    bool handleEvent(uint32_t code, void*) override
    {
        if (code != vgl::kTimerTickEvent)
            return false;
        vgl::noteActivity();
        if (!mFired && std::chrono::steady_clock::now() >= mDeadline) {
            mFired = true;
            vgl::postQuitMessage(0);
            stop();
        }
        return true;
    }

private:
    std::chrono::steady_clock::time_point mDeadline;
    vgl::TimerEntry* mEntry = nullptr;
    bool mFired = false;
};

// Runs a modal loop (a menu's tracking, a modal dialog, a message box) that
// the test's scripted keys and clicks end, and answers what it answers. A
// lost key or click would leave the loop waiting for ever: after limitMs
// the loop is ended instead and the test fails. Needs the main frame.
template <class Modal>
auto runModal(Modal&& modal, int32_t limitMs = kModalLimitMs,
              std::source_location where = std::source_location::current()) -> decltype(modal())
{
    using Result = decltype(modal());
    ModalWatchdog watchdog(limitMs);
    if (!watchdog.armed()) {
        ADD_FAILURE_AT(where.file_name(), int(where.line())) << "no main frame: a modal loop would run without a limit";
        if constexpr (!std::is_void_v<Result>)
            return Result{};
        else
            return;
    }
    const auto finish = [&watchdog, limitMs, where] {
        watchdog.stop();
        if (watchdog.fired()) {
            vgl::clearQuit();
            ADD_FAILURE_AT(where.file_name(), int(where.line()))
                << "the modal loop still waited after " << limitMs << " ms: a scripted key or click never reached it";
        }
    };
    if constexpr (std::is_void_v<Result>) {
        modal();
        finish();
    } else {
        Result result = modal();
        finish();
        return result;
    }
}

// Synthetic input at client coordinates of a window.
inline void movePointer(vgl::WindowHandle& window, int32_t x, int32_t y)
{
    const vgl::Point p = window.clientToScreen({x, y});
    platform::X11Display::instance()->fakeMotion(p.x, p.y);
}

inline void clickButton(int32_t button)
{
    platform::X11Display::instance()->fakeButton(button, true);
    platform::X11Display::instance()->fakeButton(button, false);
}

inline void tapKey(uint32_t keysym)
{
    platform::X11Display::instance()->fakeKey(keysym, true);
    platform::X11Display::instance()->fakeKey(keysym, false);
}

// Handles everything the server has sent and every waiting paint.
inline void settle()
{
    for (int round = 0; round < 3; ++round) {
        platform::X11Display::instance()->sync();
        for (int i = 0; i < 1000 && vgl::pumpOnce(0); ++i) {
        }
    }
}

// Keys go to the window with the focus or, where no window has it (a popup
// menu takes none), to the window under the pointer. A test puts the
// pointer on the window its keys are for before it sends them: on its top
// left corner, where no control lies.
inline void pointAtKeysTarget(vgl::WindowHandle* window)
{
    if (!window || !window->impl()) {
        ADD_FAILURE() << "no window for the keys";
        return;
    }
    movePointer(*window, 1, 1);
    settle();
}

// The same for the uppermost modal dialog or message box.
inline void pointAtModalDialog()
{
    pointAtKeysTarget(vgl::dialogOwner());
}

// Under a window manager the keys go to the window it gave the focus, and
// the program passes them on to the form inside: a test of that keeps the
// pointer off the dialog (in the screen's bottom right corner), as the
// server hands keys to a window of the focused one under the pointer.
inline void pointOffWindows()
{
    platform::X11Display::instance()->fakeMotion(TestDisplayServer::kWidth - 1, TestDisplayServer::kHeight - 1);
    settle();
}

// Pumps until the condition holds. The default wait is long enough for a
// window manager on a loaded machine; a condition that holds ends it at once.
inline bool pumpFor(const std::function<bool()>& condition, int32_t timeoutMs = 10000)
{
    platform::X11Display::instance()->sync();
    return vgl::pumpUntil(condition, timeoutMs);
}

// Pixels compared by colour (alpha left out); a size mismatch counts every
// pixel of the larger.
inline size_t differingPixels(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b)
{
    if (a.size() != b.size())
        return std::max(a.size(), b.size());
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i)
        n += (a[i] & 0xffffff) != (b[i] & 0xffffff) ? 1 : 0;
    return n;
}

// What a form window's content looks like painted afresh, opaque, row by row.
inline std::vector<uint32_t> freshPaint(vgl::FormWindow& window, int32_t width, int32_t height)
{
    vgl::Picture expected;
    expected.resize(width, height, true);
    window.paint(expected, false);
    std::vector<uint32_t> pixels;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            pixels.push_back(expected.pixel(x, y) | 0xff000000u);
    return pixels;
}

// Pumps until a dialog's form shows.
inline void waitUntilShown(vgl::ModalDialog& dialog)
{
    pumpFor([&] {
        const platform::X11WindowId child = dialog.inner().handler().hwnd();
        return child && platform::X11Display::instance()->isViewable(child);
    });
    settle();
}

// With GW_SCREENSHOT_DIR set, the dialog as it looks now, to be looked at.
inline void saveScreenshot(vgl::ModalDialog& dialog, const char* name)
{
    const char* folder = std::getenv("GW_SCREENSHOT_DIR");
    if (!folder)
        return;
    pumpFor([] { return false; }, 150);
    settle();
    const vgl::Point size = dialog.getSize(true);
    std::vector<uint32_t> shot;
    platform::X11Display::instance()->getImage(dialog.inner().handler().hwnd(), 0, 0, size.x, size.y, shot);
    writePng(std::string(folder) + "/" + name, shot.data(), size.x, size.y);
}

// A form shown alone in a top-level window of its size: what the screen
// shows, what a fresh paint gives, and screenshots kept in the folder that
// GW_SCREENSHOT_DIR names. The form and its resources outlive the window.
struct FormOnScreen {
    FormOnScreen() = default;
    FormOnScreen(const FormOnScreen&) = delete;
    FormOnScreen& operator=(const FormOnScreen&) = delete;
    ~FormOnScreen()
    {
        if (created)
            host->handler().destroyWindow();
    }
    // Shows the form (loaded in the context) and waits until the window is
    // on screen; answers whether it is.
    bool show(int32_t formWidth, int32_t formHeight, const char* title)
    {
        width = formWidth;
        height = formHeight;
        window.setContext(&context);
        window.appendPane(&form, true);
        host = std::make_unique<vgl::FormWindowHost>(nullptr, &window, false);
        vgl::WindowParams p;
        p.flags = vgl::WindowParams::kSizeGiven | vgl::WindowParams::kPositionGiven | vgl::WindowParams::kClientSize;
        // Wholly on the screen, so that all of it can be read back.
        p.x1 = std::clamp(TestDisplayServer::kWidth - width, 0, 40);
        p.y1 = 40;
        p.x2 = p.x1 + width;
        p.y2 = p.y1 + height;
        p.setTitle(title);
        created = vgl::createTopLevelWindow(host->handler(), p);
        if (!created)
            return false;
        host->handler().show(true);
        shown = pumpFor([&] { return platform::X11Display::instance()->isViewable(host->handler().hwnd()); });
        host->handler().setFocus();
        pumpFor([] { return false; }, 200);
        return shown;
    }
    vgl::WindowHandle& handle() { return host->handler(); }
    std::vector<uint32_t> screenshot()
    {
        pumpFor([] { return false; }, 150);
        settle();
        std::vector<uint32_t> shot;
        platform::X11Display::instance()->getImage(handle().hwnd(), 0, 0, width, height, shot);
        return shot;
    }
    std::vector<uint32_t> freshPaint() { return ::freshPaint(window, width, height); }
    void save(const std::vector<uint32_t>& shot, const char* name) const
    {
        const char* folder = std::getenv("GW_SCREENSHOT_DIR");
        if (folder && shot.size() == size_t(width) * size_t(height))
            writePng(std::string(folder) + "/" + name, shot.data(), width, height);
    }

    vgl::ResourceContext context;
    vgl::Form form;
    vgl::FormWindow window;
    std::unique_ptr<vgl::FormWindowHost> host;
    int32_t width = 0;
    int32_t height = 0;
    bool created = false;
    bool shown = false;
};

// The frame of a window test: attached as the main frame while it lives.
struct TestFrame {
    TestFrame() { vgl::setMainFrameLink(&frame); }
    ~TestFrame()
    {
        vgl::setMainFrameLink(nullptr);
        vgl::clearQuit();
    }
    uia::AppFrame frame;
};
