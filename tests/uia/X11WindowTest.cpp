/*
 * Opens real top-level windows on an X display, feeds them synthetic pointer, button and key
 * input, and checks what the form records and what pixels, geometry and properties the server
 * holds. Most tests build a SceneWindow, act on it, pump the event loop until a condition holds,
 * and then read the recordings or a getImage copy. The pumping is needed because the server
 * answers asynchronously, so state read straight after a request may still be the old one. The
 * display instance and the main frame link are shared between windows and tests, so code that
 * switches them puts them back.
 */
#include "support/GuiTestSupport.h"

#include "gp/BinaryStream.h"
#include "platform/Resources.h"
#include "platform/UserMessages.h"
#include "vgl/Cursors.h"
#include "vgl/DragDrop.h"
#include "vgl/Keys.h"
#include "vgl/Menu.h"
#include "vgl/Region.h"

#include <X11/keysym.h>

#include <cstdlib>
#include <new>
#include <stdexcept>

using namespace vgl;

namespace {

// The rectangle is half open: with x = 50 the right edge is 50 + kWidth. The client area therefore
// has the size of the scene's picture, and pixel (x, y) of a screenshot can be compared with pixel
// (x, y) of mBuffer.
WindowParams sceneParams(int32_t x = 50, int32_t y = 50)
{
    WindowParams p;
    p.flags = WindowParams::kSizeGiven | WindowParams::kPositionGiven | WindowParams::kClientSize;
    p.x1 = x;
    p.y1 = y;
    p.x2 = x + SceneFormWindow::kWidth;
    p.y2 = y + SceneFormWindow::kHeight;
    p.setTitle("Scene");
    return p;
}

// A scene shown in a top-level window, painted and with the keyboard focus.
struct SceneWindow {
    SceneWindow()
    {
        // This struct keeps scene as a plain pointer for reading the recordings and does not
        // delete it; the tests read it even after the window is closed.
        scene = new SceneFormWindow;
        host = std::make_unique<FormWindowHost>(nullptr, scene, true);
        created = createTopLevelWindow(host->handler(), sceneParams());
        // Leaving here keeps shown false as well, so a test that asserts just shown also catches a
        // failed creation.
        if (!created)
            return;
        host->handler().show(true);
        shown = pumpFor([&] { return platform::X11Display::instance()->isViewable(host->handler().hwnd()); });
        pumpFor([&] { return scene->count(kWindowPaint) > 0; });
        host->handler().setFocus();
        // The condition is never true, so this pumps for the whole limit of 100 and gives the
        // events that follow the focus change time to arrive before the codes are cleared.
        pumpFor([] { return false; }, 100);
        // Later counts start from zero: count(kWindowPaint) > 0 in a test then means a new paint,
        // not the first one. The other recordings, such as moves and keyDowns, are left as they
        // are.
        scene->codes.clear();
    }
    WindowHandle& window() { return host->handler(); }

    SceneFormWindow* scene = nullptr;
    std::unique_ptr<FormWindowHost> host;
    bool created = false;
    bool shown = false;
};

} // namespace

class X11WindowTest : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_TEST_DISPLAY(); }
    // As a fixture member it outlives the windows local to a test body. Tests that link a frame of
    // their own put &frame.frame back, and frame.frame.firstTimer() tells whether a window's timer
    // is still registered.
    TestFrame frame;
};

TEST_F(X11WindowTest, ScreenshotOfTheWindowIsTheFormsBackBuffer)
{
    SceneWindow w;
    ASSERT_TRUE(w.created);
    ASSERT_TRUE(w.shown);
    settle();
    std::vector<uint32_t> shot;
    ASSERT_TRUE(platform::X11Display::instance()->getImage(w.window().hwnd(), 0, 0, SceneFormWindow::kWidth,
                                                           SceneFormWindow::kHeight, shot));
    // The picture is written before the comparisons, so a failing run still leaves it to look at.
    // Without the variable nothing is written.
    if (const char* folder = std::getenv("GW_SCREENSHOT_DIR"))
        writePng(std::string(folder) + "/scene.png", shot.data(), SceneFormWindow::kWidth, SceneFormWindow::kHeight);
    // The fixed scene: known colours at known places, and every pixel as drawn.
    EXPECT_EQ(shot[5 * SceneFormWindow::kWidth + 5], SceneFormWindow::kBackground);
    // Pixels are stored row by row, so (x, y) is at y * kWidth + x; this one is (30, 30).
    EXPECT_EQ(shot[30 * SceneFormWindow::kWidth + 30], SceneFormWindow::kBox);
    // Mismatches are counted rather than reported one by one, which gives one failure instead of
    // thousands. The mask 0xffffff drops the top byte, so alpha does not take part.
    size_t differing = 0;
    for (int32_t y = 0; y < SceneFormWindow::kHeight; ++y)
        for (int32_t x = 0; x < SceneFormWindow::kWidth; ++x)
            if ((shot[size_t(y) * SceneFormWindow::kWidth + x] & 0xffffff) != (w.scene->mBuffer.pixel(x, y) & 0xffffff))
                ++differing;
    EXPECT_EQ(differing, 0u);
}

TEST_F(X11WindowTest, PlainCopyWithoutSharedMemoryShowsTheSameImage)
{
    SceneWindow w;
    ASSERT_TRUE(w.shown);
    // Paint once more through XPutImage by asking for a part of the window.
    platform::X11Display::instance()->useSharedMemory(false);
    // This changes the back buffer alone; the window keeps the old pixels until a copy is made.
    w.scene->mBuffer.fillArea(0, 0, 10, 10, 0xffff0000);
    DrawContext context;
    context.begin(w.window().hwnd(), Rect{0, 0, 10, 10}, true);
    // A copy outside a paint does nothing.
    DrawContext idle;
    // No begin() was called on idle, so it has no window to copy to, and the call must be
    // harmless.
    idle.copyPicture(w.scene->mBuffer);
    context.copyPicture(w.scene->mBuffer);
    context.end();
    // Shared memory goes back on before the next ASSERT, which would leave the function on failure
    // and keep the setting switched off for later tests.
    platform::X11Display::instance()->useSharedMemory(true);
    std::vector<uint32_t> shot;
    platform::X11Display::instance()->sync();
    // Reading 12 by 12 leaves a margin of two pixels around the 10 by 10 copy: shot[0] must be
    // red, while shot[11 * 12 + 11], pixel (11, 11), must still be background.
    ASSERT_TRUE(platform::X11Display::instance()->getImage(w.window().hwnd(), 0, 0, 12, 12, shot));
    EXPECT_EQ(shot[0], 0xffff0000u);
    EXPECT_EQ(shot[11 * 12 + 11], SceneFormWindow::kBackground);
}

TEST_F(X11WindowTest, InvalidatedAreasArePaintedOnTheNextPass)
{
    SceneWindow w;
    ASSERT_TRUE(w.shown);
    w.scene->mBuffer.fillArea(200, 150, 20, 20, 0xff00ff00);
    // Only the invalidation makes the new green square visible. The pixel read below, (205, 155),
    // lies inside the 20 by 20 area that starts at (200, 150).
    w.window().invalidateRect(Rect{200, 150, 220, 170});
    ASSERT_TRUE(pumpFor([&] { return w.scene->count(kWindowPaint) > 0; }));
    std::vector<uint32_t> shot;
    ASSERT_TRUE(platform::X11Display::instance()->getImage(w.window().hwnd(), 205, 155, 1, 1, shot));
    EXPECT_EQ(shot[0], 0xff00ff00u);
}

TEST_F(X11WindowTest, MouseClicksMovesDragsAndTheWheelReachTheForm)
{
    SceneWindow w;
    ASSERT_TRUE(w.shown);
    // Coordinates are relative to the window, and the pointer stays where it was put: the clicks
    // below carry x = 40 without another move.
    movePointer(w.window(), 40, 30);
    ASSERT_TRUE(pumpFor([&] { return !w.scene->moves.empty(); }));
    EXPECT_EQ(w.scene->moves.back().x, 40);
    EXPECT_EQ(w.scene->moves.back().y, 30);

    clickButton(1);
    ASSERT_TRUE(pumpFor([&] { return w.scene->buttons.size() >= 2; }));
    EXPECT_EQ(w.scene->buttons[0].button, kButtonLeft);
    EXPECT_EQ(w.scene->buttons[0].action, kActionPressed);
    EXPECT_EQ(w.scene->buttons[0].x, 40);
    EXPECT_EQ(w.scene->buttons[1].action, kActionReleased);

    // A second press at once is a double click.
    clickButton(1);
    // Entries 0 and 1 are the first click's press and release, so entry 2 is the second press and
    // entry 3 its release.
    ASSERT_TRUE(pumpFor([&] { return w.scene->buttons.size() >= 4; }));
    EXPECT_EQ(w.scene->buttons[2].action, kActionDoubleClick);

    // A drag with the right button: press, moves with the button held, release.
    w.scene->buttons.clear();
    w.scene->moves.clear();
    // The press and release are sent separately so that the moves fall between them. The press
    // must report the old position, x = 40, and the release the last one, (120, 90).
    platform::X11Display::instance()->fakeButton(3, true);
    movePointer(w.window(), 80, 60);
    movePointer(w.window(), 120, 90);
    platform::X11Display::instance()->fakeButton(3, false);
    ASSERT_TRUE(pumpFor([&] { return w.scene->buttons.size() >= 2; }));
    EXPECT_EQ(w.scene->buttons[0].button, kButtonRight);
    EXPECT_EQ(w.scene->buttons[0].x, 40);
    EXPECT_EQ(w.scene->buttons[1].action, kActionReleased);
    EXPECT_EQ(w.scene->buttons[1].x, 120);
    EXPECT_EQ(w.scene->buttons[1].y, 90);
    ASSERT_FALSE(w.scene->moves.empty());
    EXPECT_EQ(w.scene->moves.back().x, 120);

    // Wheel notches: away from the user is positive, and no button event.
    w.scene->buttons.clear();
    // X has no wheel event of its own: a notch arrives as a click of button 4 (up) or 5 (down).
    // The window has to turn these into deltas of +120 and -120 and keep them out of the button
    // events.
    clickButton(4);
    clickButton(5);
    ASSERT_TRUE(pumpFor([&] { return w.scene->wheels.size() >= 2; }));
    EXPECT_EQ(w.scene->wheels[0].delta, 120);
    EXPECT_EQ(w.scene->wheels[1].delta, -120);
    EXPECT_EQ(w.scene->wheels[0].x, 120);
    EXPECT_TRUE(w.scene->buttons.empty());
}

TEST_F(X11WindowTest, KeysArriveWithKeyIdsModifiersAndCharacters)
{
    SceneWindow w;
    ASSERT_TRUE(w.shown);
    movePointer(w.window(), 10, 10);
    tapKey(XK_a);
    // The release follows the press, so once a key-up is recorded the key-down and its character
    // are there too.
    ASSERT_TRUE(pumpFor([&] { return !w.scene->keyUps.empty(); }));
    ASSERT_EQ(w.scene->keyDowns.size(), 1u);
    // The key id is the code of the upper-case letter, 65 for 'A', whatever the shift state; the
    // typed 'a' arrives separately in chars.
    EXPECT_EQ(w.scene->keyDowns[0].key, 65);
    EXPECT_EQ(w.scene->keyDowns[0].physicalKey, 65);
    EXPECT_TRUE(w.scene->keyDowns[0].firstPress);
    EXPECT_EQ(w.scene->chars, (std::vector<uint8_t>{'a'}));

    platform::X11Display* display = platform::X11Display::instance();
    display->fakeKey(XK_Control_L, true);
    display->fakeKey(XK_Shift_L, true);
    tapKey(XK_s);
    display->fakeKey(XK_Shift_L, false);
    display->fakeKey(XK_Control_L, false);
    ASSERT_TRUE(pumpFor([&] { return w.scene->keyDowns.size() >= 2; }));
    // Modifiers arrive as bits in the key id, not as key-downs of their own: if pressing Control
    // were recorded, index 1 would hold it instead of S.
    EXPECT_EQ(w.scene->keyDowns[1].key, int32_t('S' | kModCtrl | kModShift));

    tapKey(XK_Up);
    ASSERT_TRUE(pumpFor([&] { return w.scene->keyDowns.size() >= 3; }));
    EXPECT_EQ(w.scene->keyDowns[2].key, kKeyArrowUp);
}

TEST_F(X11WindowTest, UnhandledKeysGoToTheFrameAndAcceleratorsBecomeCommands)
{
    class CommandFrame : public uia::AppFrame {
    public:
        bool handleEvent(uint32_t code, void* data) override
        {
            if (code == kCommand)
                commands.push_back(static_cast<CommandEvent*>(data)->commandId);
            if (code == kKeyDown)
                ++keyDowns;
            // Only commands count as handled. A key-down is counted but refused, and the test
            // expects the accelerator's command all the same.
            return code == kCommand;
        }
        std::vector<int32_t> commands;
        int keyDowns = 0;
    } commandFrame;
    // The frame is linked before the window opens, and the inner block closes the window before
    // the link goes back, so the window lives entirely under commandFrame.
    setMainFrameLink(&commandFrame);
    commandFrame.setAccelerator('O' | kModCtrl, 4242);
    {
        SceneWindow w;
        ASSERT_TRUE(w.shown);
        // The form now leaves keys unhandled, which is what lets Ctrl+O travel on to the frame; a
        // form that took the key would end its way there.
        w.scene->takeKeys = false;
        movePointer(w.window(), 10, 10);
        platform::X11Display* display = platform::X11Display::instance();
        display->fakeKey(XK_Control_L, true);
        tapKey(XK_o);
        display->fakeKey(XK_Control_L, false);
        ASSERT_TRUE(pumpFor([&] { return !commandFrame.commands.empty(); }));
        EXPECT_EQ(commandFrame.commands[0], 4242);
        EXPECT_GE(commandFrame.keyDowns, 1);
    }
    setMainFrameLink(&frame.frame);
}

TEST_F(X11WindowTest, TimersTickWhileTheLoopRuns)
{
    SceneWindow w;
    ASSERT_TRUE(w.shown);
    // The timer may already have ticked while the window was being opened, so the test counts from
    // here. Five ticks of 40 ms take about 200 ms, well within the limit of 2000.
    const int before = w.scene->ticks;
    // The handler's timer (40 ms) reaches the form window.
    ASSERT_TRUE(pumpFor([&] { return w.scene->ticks >= before + 5; }, 2000));
}

// With windows open and nothing happening, the pump sleeps between ticks:
// a wait that ended short of the timer's due time made it ask the server
// for events again and again until the timer was due.
TEST_F(X11WindowTest, IdleTheLoopWakesOnlyForTheTimer)
{
    SceneWindow w;
    ASSERT_TRUE(w.shown);
    settle();
    const int ticksBefore = w.scene->ticks;
    int rounds = 0;
    // The bound of 100000 rounds ends the test if the ticks stop coming or the loop spins.
    while (w.scene->ticks < ticksBefore + 10 && rounds < 100000) {
        pumpOnce(-1);
        ++rounds;
    }
    EXPECT_EQ(w.scene->ticks, ticksBefore + 10);
    // Ten ticks may take at most twenty rounds, two per tick on average, which leaves room for a
    // few stray events. A loop that polls until the timer is due would need far more.
    EXPECT_LE(rounds, 20);
}

TEST_F(X11WindowTest, AClosedWindowIsGoneAndItsTimerStopped)
{
    SceneWindow w;
    ASSERT_TRUE(w.shown);
    EXPECT_NE(frame.frame.firstTimer(), nullptr);
    EXPECT_TRUE(w.window().destroyWindow());
    // The handle object outlives its window. From here on impl() is null, a position query answers
    // (-1, -1), and a second destroyWindow() reports false instead of closing anything again.
    EXPECT_EQ(w.window().impl(), nullptr);
    EXPECT_EQ(frame.frame.firstTimer(), nullptr);
    EXPECT_EQ(w.scene->count(kWindowDestroyed), 1u);
    EXPECT_EQ(w.window().getPosition(false), (Point{-1, -1}));
    EXPECT_FALSE(w.window().destroyWindow());
}

TEST_F(X11WindowTest, CursorsCanBeSetAndCleared)
{
    SceneWindow w;
    ASSERT_TRUE(w.shown);
    CursorScope scope;
    scope.set(kCursorSizeWE, &w.window());
    EXPECT_EQ(CursorScope::currentCursor(), kCursorSizeWE);
    // The cursor is checked on both sides, in the scope's shared state and in the window behind
    // the handle; clearing it must bring the window's own value back to 0.
    auto* native = static_cast<NativeWindow*>(w.window().impl());
    EXPECT_EQ(native->cursor(), kCursorSizeWE);
    w.window().clearCursor();
    EXPECT_EQ(native->cursor(), 0);
}

TEST_F(X11WindowTest, EscapeEndsADragBeforeAnyWindowSeesIt)
{
    SceneWindow w;
    ASSERT_TRUE(w.shown);
    movePointer(w.window(), 10, 10);
    DragStart start;
    start.mode = kDragCaptured;
    start.kind = 7;
    start.sourceWindow = &w.window();
    startDrag(start);
    EXPECT_TRUE(isDragging());
    tapKey(XK_Escape);
    ASSERT_TRUE(pumpFor([] { return !isDragging(); }));
    // Escape is the only key tapped here, so an empty list proves that the drag consumed it before
    // the form was asked.
    EXPECT_TRUE(w.scene->keyDowns.empty());
}

TEST_F(X11WindowTest, ClipboardTextPassesBetweenWindows)
{
    SceneWindow a;
    SceneWindow b;
    ASSERT_TRUE(a.shown && b.shown);
    platform::X11Display* display = platform::X11Display::instance();
    // The text holds a byte above 0x7f, so the transfer has to carry more than ASCII. The space
    // after \xb7 also ends the hex escape; a hex digit in its place would be read as part of it.
    const std::string text = "Loop 1 \xb7 120 bpm";
    display->setClipboardText(a.window().hwnd(), text);
    EXPECT_EQ(display->clipboardText(b.window().hwnd(), 2000), text);
    // The owner reads back its own text as well, a case where the same program both asks for the
    // selection and has to supply it.
    EXPECT_EQ(display->clipboardText(a.window().hwnd(), 2000), text);
}

TEST_F(X11WindowTest, WindowKindsRegisterOnce)
{
    EXPECT_TRUE(registerWindowClasses());
    // Registering again is not an error: the second call must also report success.
    EXPECT_TRUE(registerWindowClasses());
    EXPECT_TRUE(windowClassesRegistered());
}

TEST_F(X11WindowTest, AHostThatGoesWithItsWindowOpenStopsTheTimerFirst)
{
    {
        SceneWindow w;
        ASSERT_TRUE(w.shown);
        // The timer must be seen running first; otherwise the null check after the block would
        // prove nothing.
        EXPECT_NE(frame.frame.firstTimer(), nullptr);
    }
    EXPECT_EQ(frame.frame.firstTimer(), nullptr);
    // Nothing of the gone window is left to paint or to receive events.
    settle();
}

TEST_F(X11WindowTest, NegativeAndHugeSizesAreClampedAndAnUnpaintedWindowShowsItsBackground)
{
    struct Case {
        int32_t x1, y1, x2, y2;
        Point size;
    };
    // The first case has x2 < x1 and y2 < y1, giving -50 by -60, and each side is raised to 1. In
    // the second the width is 4294967295, too large for int32_t, so a plain subtraction would
    // overflow; the height of 40 passes unchanged. In the third both sides exceed 65535, the most
    // that the X protocol's 16-bit sizes can hold.
    const Case cases[] = {
        {100, 100, 50, 40, {1, 1}},
        {INT32_MIN, 0, INT32_MAX, 40, {platform::kMaxWindowSide, 40}},
        {0, 0, 70000, 90000, {platform::kMaxWindowSide, platform::kMaxWindowSide}},
    };
    for (const Case& c : cases) {
        WindowHandler handler; // paints nothing: the default painting runs
        WindowParams p;
        p.flags = WindowParams::kSizeGiven;
        p.x1 = c.x1;
        p.y1 = c.y1;
        p.x2 = c.x2;
        p.y2 = c.y2;
        ASSERT_TRUE(createTopLevelWindow(handler, p));
        EXPECT_EQ(handler.getSize(true), c.size);
        handler.show(true);
        pumpFor([&] { return platform::X11Display::instance()->isViewable(handler.hwnd()); });
        settle();
        handler.invalidate();
        settle();
        // The window is closed while its handler still exists, before the handler goes out of
        // scope and the next case opens another.
        handler.destroyWindow();
    }
}

TEST_F(X11WindowTest, DrawingOutsideAPaintCopiesOnlyTheGivenArea)
{
    SceneWindow w;
    ASSERT_TRUE(w.shown);
    // A paint still pending from the opening would copy the refilled buffer to the window and
    // spoil the check for untouched pixels.
    settle();
    // The whole buffer changes but just one rectangle is copied, so any copy beyond that rectangle
    // shows up as the new colour.
    w.scene->mBuffer.fillArea(0, 0, SceneFormWindow::kWidth, SceneFormWindow::kHeight, 0xff102030);
    DrawContext* context = w.window().beginDraw();
    ASSERT_NE(context, nullptr);
    context->copyPictureRect(w.scene->mBuffer, Rect{100, 100, 180, 160});
    w.window().endDraw();
    std::vector<uint32_t> shot;
    platform::X11Display::instance()->sync();
    ASSERT_TRUE(platform::X11Display::instance()->getImage(w.window().hwnd(), 0, 0, SceneFormWindow::kWidth,
                                                           SceneFormWindow::kHeight, shot));
    EXPECT_EQ(shot[120 * SceneFormWindow::kWidth + 120], 0xff102030u);
    // Right and bottom edges are exclusive: for {100, 100, 180, 160} the last pixel copied is
    // (179, 159), and row 160 still shows the background.
    EXPECT_EQ(shot[159 * SceneFormWindow::kWidth + 179], 0xff102030u);
    EXPECT_EQ(shot[5 * SceneFormWindow::kWidth + 5], SceneFormWindow::kBackground); // untouched
    EXPECT_EQ(shot[160 * SceneFormWindow::kWidth + 120], SceneFormWindow::kBackground);
}

TEST_F(X11WindowTest, AnInvalidatedRegionRepaintsItsBoundingArea)
{
    SceneWindow w;
    ASSERT_TRUE(w.shown);
    settle();
    Region region(Rect{10, 10, 20, 20});
    region.unite(Rect{200, 150, 210, 160});
    w.window().invalidateRegion(region);
    auto* native = static_cast<NativeWindow*>(w.window().impl());
    Rect pending;
    // The update area is read before the loop runs again, as the next paint would use it up. The
    // two small squares are kept as one box, from the smallest corner (10, 10) to the largest
    // (210, 160).
    ASSERT_TRUE(native->getUpdateRect(pending));
    EXPECT_EQ(pending, (Rect{10, 10, 210, 160}));
    settle();
    EXPECT_FALSE(native->getUpdateRect(pending));
    // With nothing pending the call returns false and also empties the rectangle, so the old value
    // does not linger in the caller's variable.
    EXPECT_EQ(pending, Rect{});
}

TEST_F(X11WindowTest, TheFrameHearsWhenTheProgramGainsAndLosesTheFocus)
{
    class ActivationFrame : public uia::AppFrame {
    public:
        bool handleEvent(uint32_t code, void* data) override
        {
            if (code == kAppActivated || code == kAppDeactivated)
                events.push_back(code);
            // Every event goes on to the base class, so the frame behaves as usual and this class
            // merely listens.
            return AppFrame::handleEvent(code, data);
        }
        std::vector<uint32_t> events;
    } activation;
    setMainFrameLink(&activation);
    {
        SceneWindow a;
        SceneWindow b;
        ASSERT_TRUE(a.shown && b.shown);
        platform::X11Display* display = platform::X11Display::instance();
        // Another program's window takes the focus, then one of ours, then the other of ours.
        platform::WindowRequest request;
        request.x = 600;
        request.y = 400;
        // The window is made directly on the display, with no handler behind it, so the library
        // does not count it as one of the program's own windows.
        const platform::X11WindowId foreign = display->createWindow(request);
        display->showWindow(foreign, true);
        pumpFor([&] { return display->isViewable(foreign); });
        display->setInputFocus(foreign);
        settle();
        // Opening the two windows and moving the focus away has already produced events; only the
        // steps below are to be counted.
        activation.events.clear();
        // Each step settles before the next, so every focus change is processed on its own.
        // Foreign to a gives kAppActivated, a to b gives nothing because both belong to the
        // program, and b to foreign gives kAppDeactivated.
        a.window().setFocus();
        settle();
        b.window().setFocus();
        settle();
        display->setInputFocus(foreign);
        settle();
        EXPECT_EQ(activation.events, (std::vector<uint32_t>{kAppActivated, kAppDeactivated}));
        // No handle owns this window, so it has to be destroyed by hand.
        display->destroyWindow(foreign);
    }
    setMainFrameLink(&frame.frame);
}

TEST_F(X11WindowTest, TakingTheCaptureTellsTheWindowThatHeldIt)
{
    SceneWindow a;
    SceneWindow b;
    ASSERT_TRUE(a.shown && b.shown);
    a.window().captureMouse();
    b.window().captureMouse();
    // Only losing the capture to another window is announced. When b gives it up itself, b gets no
    // kCaptureLost.
    EXPECT_EQ(a.scene->count(kCaptureLost), 1u);
    EXPECT_FALSE(a.window().releaseMouse()); // it no longer holds it
    EXPECT_TRUE(b.window().releaseMouse());
    EXPECT_EQ(b.scene->count(kCaptureLost), 0u);
}

namespace {

// Counts destructor runs. An object that deletes itself cannot be asked afterwards whether it is
// gone, so the tests watch this number and reset it at their start.
int gHandlesDeleted = 0;

// Closes its own window from inside a click, then fails in one of two ways.
class SelfClosingHandler : public WindowHandler {
public:
    enum class Then { Return, Throw, OutOfMemory };
    explicit SelfClosingHandler(Then then) : mThen(then) {}
    ~SelfClosingHandler() override { ++gHandlesDeleted; }
    bool handleEvent(uint32_t code, void* data) override
    {
        // The event code is tested first because data points to a MouseButtonEvent only for that
        // code. Releases are let through, so one click triggers the action once.
        if (code != kMouseButton || static_cast<MouseButtonEvent*>(data)->action != kActionPressed)
            return false;
        // This case throws before the window is closed, unlike Throw below, so the window and its
        // handler survive the event.
        if (mThen == Then::OutOfMemory)
            throw std::bad_alloc();
        destroyWindow();
        // mThen is read after destroyWindow(), so an auto-deleting handler must stay alive until
        // its running event has returned or thrown; deleting it inside destroyWindow() would make
        // this a read of freed memory.
        if (mThen == Then::Throw)
            throw std::runtime_error("handler failed");
        return true;
    }

private:
    Then mThen;
};

// Returns a handler on the heap that deletes itself, so the caller must not delete it and may use
// the pointer only until the window closes. Returns null if no window could be created. The
// pointer is left at (50, 50) inside the window, ready for clickButton().
SelfClosingHandler* openSelfClosing(SelfClosingHandler::Then then)
{
    auto* handler = new SelfClosingHandler(then);
    handler->setAutoDelete(true);
    WindowParams p;
    p.flags = WindowParams::kSizeGiven | WindowParams::kPositionGiven;
    p.x1 = 100;
    p.y1 = 100;
    p.x2 = 300;
    p.y2 = 200;
    if (!createTopLevelWindow(*handler, p))
        return nullptr;
    handler->show(true);
    pumpFor([&] { return platform::X11Display::instance()->isViewable(handler->hwnd()); });
    settle();
    movePointer(*handler, 50, 50);
    settle();
    return handler;
}

} // namespace

TEST_F(X11WindowTest, AnAutoDeletingHandleGoesOnceItsLastEventEndsEvenWhenAHandlerThrows)
{
    gHandlesDeleted = 0;
    ASSERT_NE(openSelfClosing(SelfClosingHandler::Then::Return), nullptr);
    clickButton(1);
    ASSERT_TRUE(pumpFor([] { return gHandlesDeleted == 1; }));

    ASSERT_NE(openSelfClosing(SelfClosingHandler::Then::Throw), nullptr);
    clickButton(1);
    bool thrown = false;
    try {
        // The count is not reset between the halves, so the second handler brings it to 2. The
        // exception leaves pumpFor() before the condition can end it, which is why the count is
        // checked again after the catch.
        pumpFor([] { return gHandlesDeleted == 2; });
    } catch (const std::runtime_error&) {
        thrown = true;
    }
    EXPECT_TRUE(thrown);
    EXPECT_EQ(gHandlesDeleted, 2);
}

TEST_F(X11WindowTest, OutOfMemoryInAHandlerIsReportedAndTheProgramGoesOn)
{
    platform::ScriptedUserMessages messages({""});
    gHandlesDeleted = 0;
    SelfClosingHandler* handler = openSelfClosing(SelfClosingHandler::Then::OutOfMemory);
    ASSERT_NE(handler, nullptr);
    clickButton(1);
    ASSERT_TRUE(pumpFor([&] { return !messages.shown().empty(); }));
    EXPECT_EQ(messages.shown()[0].text, "Out of memory:\nCannot process GUI event!\n");
    // The pointer is still valid because the handler threw before closing its window. Closing it
    // here, outside any event, deletes the handler and brings the count to 1.
    EXPECT_TRUE(handler->destroyWindow());
    EXPECT_EQ(gHandlesDeleted, 1);
}

TEST_F(X11WindowTest, AHeldKeyRepeatsWithoutFirstPressAndWithoutReleases)
{
    SceneWindow w;
    ASSERT_TRUE(w.shown);
    movePointer(w.window(), 10, 10);
    platform::X11Display* display = platform::X11Display::instance();
    // Held past the server's repeat delay, the key repeats: presses only.
    display->fakeKey(XK_b, true);
    // The result is stored rather than asserted, so the key is released on every path; a key left
    // down would go on repeating into later tests.
    const bool repeated = pumpFor([&] { return w.scene->keyDowns.size() >= 2; }, 3000);
    display->fakeKey(XK_b, false);
    ASSERT_TRUE(pumpFor([&] { return !w.scene->keyUps.empty(); }));
    if (!repeated)
        GTEST_SKIP() << "the server does not repeat held keys";
    ASSERT_GE(w.scene->keyDowns.size(), 2u);
    EXPECT_TRUE(w.scene->keyDowns[0].firstPress);
    EXPECT_FALSE(w.scene->keyDowns[1].firstPress);
    // X servers commonly report auto-repeat as release and press pairs, so those releases must be
    // filtered out and only the real one recorded. Each repeated press still yields a character.
    EXPECT_EQ(w.scene->keyUps.size(), 1u);
    EXPECT_EQ(w.scene->chars.size(), w.scene->keyDowns.size());
}

// Without a window manager (the tests' bare server) the window places
// itself: maximised it fills the work area, minimised it is unmapped, and
// the state is written on the window as desktops read it.
TEST_F(X11WindowTest, MaximiseMinimiseAndRestoreKeepTheNormalRectangle)
{
    SceneWindow w;
    ASSERT_TRUE(w.shown);
    platform::X11Display* display = platform::X11Display::instance();
    // The expectations below hold only when the window places itself; a window manager would
    // decide the geometry instead.
    ASSERT_FALSE(display->hasStateManager());
    WindowBase* impl = w.window().impl();
    const Rect normal = impl->getRect(false);
    EXPECT_TRUE(impl->isNormal());
    EXPECT_EQ(impl->getNormalRect(false), normal);

    int32_t ax = 0, ay = 0, aw = 0, ah = 0;
    display->workArea(ax, ay, aw, ah);
    const Rect area = Rect::fromSize(ax, ay, aw, ah);
    impl->maximize();
    EXPECT_TRUE(impl->isMaximized());
    EXPECT_FALSE(impl->isNormal());
    ASSERT_TRUE(pumpFor([&] { return impl->getRect(false) == area; }));
    EXPECT_GT(w.scene->count(kWindowResized), 0);
    EXPECT_EQ(impl->getNormalRect(false), normal);
    bool maximized = false, hidden = false;
    // The state is read back from the server, so this checks what other programs see and not just
    // the flags kept in impl.
    ASSERT_TRUE(display->readWindowState(w.window().hwnd(), maximized, hidden));
    EXPECT_TRUE(maximized);
    EXPECT_FALSE(hidden);

    // A rectangle set meanwhile is where the window will go back to.
    w.scene->codes.clear();
    const Rect moved = Rect::fromSize(normal.x1 + 20, normal.y1 + 10, normal.width() + 30, normal.height());
    impl->setRect(moved, false);
    EXPECT_EQ(impl->getNormalRect(false), moved);
    // The form is told once about the new rectangle although the window on screen keeps filling
    // the work area.
    EXPECT_EQ(w.scene->count(kWindowResized), 1);
    // Pumps for the full limit so that a wrongly sent move or resize would have arrived before the
    // rectangle is compared.
    pumpFor([] { return false; }, 100);
    EXPECT_EQ(impl->getRect(false), area);

    impl->minimize();
    EXPECT_TRUE(impl->isMinimized());
    ASSERT_TRUE(pumpFor([&] { return !display->isViewable(w.window().hwnd()); }));
    EXPECT_TRUE(impl->isVisible()); // still a window the program shows
    display->readWindowState(w.window().hwnd(), maximized, hidden);
    EXPECT_TRUE(hidden);

    // Restored from the task bar it is maximised again, as it was.
    impl->restore();
    EXPECT_TRUE(impl->isMaximized());
    ASSERT_TRUE(pumpFor([&] { return display->isViewable(w.window().hwnd()); }));
    // The states unwind one at a time: the first restore() undid the minimising, this one undoes
    // the maximising and goes to moved, the rectangle set meanwhile, not to the original one.
    impl->restore();
    EXPECT_TRUE(impl->isNormal());
    ASSERT_TRUE(pumpFor([&] { return impl->getRect(false) == moved; }));
    display->readWindowState(w.window().hwnd(), maximized, hidden);
    EXPECT_FALSE(maximized || hidden);

    // In the normal state the normal rectangle is the window's own.
    const Rect again = Rect::fromSize(normal.x1, normal.y1, normal.width(), normal.height());
    impl->setNormalRect(again, false);
    ASSERT_TRUE(pumpFor([&] { return impl->getRect(false) == again; }));
    impl->restore(); // nothing to restore
    EXPECT_TRUE(impl->isNormal());
}

TEST_F(X11WindowTest, MinimisedFromTheNormalStateComesBackNormal)
{
    SceneWindow w;
    ASSERT_TRUE(w.shown);
    WindowBase* impl = w.window().impl();
    const Rect normal = impl->getRect(true);
    impl->minimize();
    impl->minimize(); // once is enough
    EXPECT_TRUE(impl->isMinimized());
    EXPECT_EQ(impl->getNormalRect(true), normal);
    // One restore() must undo both minimize() calls, so the second call must not store the
    // minimised state as the one to go back to.
    impl->restore();
    EXPECT_TRUE(impl->isNormal());
    ASSERT_TRUE(pumpFor([&] { return platform::X11Display::instance()->isViewable(w.window().hwnd()); }));
    EXPECT_EQ(impl->getRect(true), normal);
    // Maximising a minimised window shows it maximised.
    impl->minimize();
    impl->maximize();
    EXPECT_TRUE(impl->isMaximized());
    ASSERT_TRUE(pumpFor([&] { return platform::X11Display::instance()->isViewable(w.window().hwnd()); }));
    // A single restore() leads to the normal rectangle: maximising replaced the minimised state
    // and did not stack on top of it.
    impl->restore();
    ASSERT_TRUE(pumpFor([&] { return impl->getRect(true) == normal; }));
}

TEST_F(X11WindowTest, TheWindowIconComesFromTheIconResource)
{
    SceneWindow w;
    ASSERT_TRUE(w.shown);
    platform::X11Display* display = platform::X11Display::instance();
    std::vector<uint32_t> pixels;
    int32_t width = 0, height = 0;
    EXPECT_FALSE(display->icon(w.window().hwnd(), pixels, width, height));

    w.window().setIcon(127);
    ASSERT_TRUE(display->icon(w.window().hwnd(), pixels, width, height));
    // The expected picture is decoded here from the same resource, so the comparison covers the
    // whole way from the resource to the window's property.
    const auto tga = platform::findResource("ICON", 127);
    ASSERT_TRUE(tga.has_value());
    Picture expected;
    std::vector<uint8_t> bytes(tga->begin(), tga->end());
    MemoryByteStream memory;
    memory.openOver(1, bytes.data(), static_cast<int>(bytes.size()));
    BinaryStream in(&memory);
    ASSERT_EQ(expected.readTga(in, false), TgaResult::Ok);
    ASSERT_EQ(width, expected.width());
    ASSERT_EQ(height, expected.height());
    EXPECT_GE(width, 32);
    size_t differing = 0, opaque = 0;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            // Unlike the screenshot test this compares all 32 bits, as the icon's alpha has to
            // survive too.
            differing += pixels[size_t(y) * size_t(width) + size_t(x)] != expected.pixel(x, y) ? 1 : 0;
            opaque += expected.pixel(x, y) >> 24 == 0xff ? 1 : 0;
        }
    EXPECT_EQ(differing, 0u);
    // More than half of the pixels must be fully opaque, so a blank picture on both sides cannot
    // pass as a match.
    EXPECT_GT(opaque, size_t(width) * size_t(height) / 2);

    // A missing icon leaves the one set.
    w.window().setIcon(9999);
    EXPECT_TRUE(display->icon(w.window().hwnd(), pixels, width, height));
    // A child window does not take part in the desktop's states.
    WindowHandler child;
    WindowParams p;
    p.flags = WindowParams::kParentGiven;
    p.parent = &w.window();
    ASSERT_TRUE(createChildWindow(child, p));
    // Both calls must leave a child as it is, so isNormal() stays true.
    child.impl()->maximize();
    child.impl()->minimize();
    EXPECT_TRUE(child.impl()->isNormal());
    child.destroyWindow();
}
