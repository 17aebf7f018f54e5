// A form window in a real window: scripted mouse and keys reach the controls
// of its panes, change their values and notify listeners, and the window
// shows exactly what the form window painted.
#include "support/GuiTestSupport.h"

#include "vgl/Form.h"
#include "vgl/FormWindow.h"
#include "vgl/Keys.h"
#include "vgl/Label.h"
#include "vgl/Switch.h"

#include <X11/keysym.h>

#include <cstdlib>

using namespace vgl;

namespace {

// The two panes stack into a 200 by 120 window: the first covers y 0 to 39, the second y 40 to
// 119. A point in the second pane therefore needs kTopHeight added to its own y.
constexpr int32_t kWidth = 200;
constexpr int32_t kTopHeight = 40;
constexpr int32_t kBottomHeight = 80;

// A switch-like control: a press flips its value, repaints it and tells the
// listeners; it takes the keyboard focus and Space flips it too.
class Toggle : public Control {
public:
    static constexpr uint32_t kOff = 0xff404850;
    static constexpr uint32_t kOn = 0xff3fb6c4;

    Toggle() { setAcceptsKeyFocus(true); }
    bool handleEvent(uint32_t code, void* data) override
    {
        // The base class sees every event first, but its result is dropped; only the two cases
        // below make the toggle report an event as handled.
        Control::handleEvent(code, data);
        // The code must be tested before the cast, because the type behind data depends on it.
        if (code == kMouseButton && static_cast<MouseButtonEvent*>(data)->action == kActionPressed) {
            flip();
            return true;
        }
        // The mask leaves only the key's id for the comparison, so other bits set in the key value
        // do not stop Space from matching.
        if (code == kKeyDown && hasKeyFocus() && (static_cast<KeyDownEvent*>(data)->key & kKeyIdMask) == kKeySpace) {
            flip();
            return true;
        }
        return false;
    }
    void draw(Picture& picture) override
    {
        picture.fillArea(rect(), on ? kOn : kOff);
        if (hasKeyFocus())
            picture.fillArea(rect().x1, rect().y2 - 2, int32_t(rect().width()), 2, 0xffffffff);
    }
    void flip()
    {
        // The value changes before the listeners are told, so one that reads `on` during the
        // callback finds the new state.
        on = !on;
        invalidate();
        // The payload is a local variable, so a listener has to copy the number during the
        // callback, as Heard does.
        int32_t value = on ? 1 : 0;
        notify(kCommit, &value, false);
    }
    bool on = false;
};

struct Heard : ControlListener {
    bool onControlEvent(int32_t id, uint32_t code, void* data) override
    {
        // The cast fits only the int32_t that Toggle::flip() sends. A Switch passes a
        // Switch::Commit with the same code, so it needs a listener of its own.
        if (code == kCommit)
            commits.emplace_back(id, *static_cast<int32_t*>(data));
        return true;
    }
    std::vector<std::pair<int32_t, int32_t>> commits;
};

class ColourForm : public Form {
public:
    ColourForm(int32_t height, uint32_t colour)
    {
        background().setColour(colour);
        setSize({kWidth, height});
        bindControls();
    }
};

// The rectangle is in the form's own coordinates, and the id comes back as the first half of each
// pair in Heard::commits: toggle 2 switched on gives (2, 1).
Toggle* addToggle(Form& form, int32_t id, Rect r, Heard& heard)
{
    auto* t = new Toggle;
    t->setId(id);
    t->setRect(r);
    t->setTransparent(false);
    form.addControl(t);
    t->addListener(&heard);
    return t;
}

// A constructor cannot use the fatal ASSERT macros, so progress is kept in `created` and `shown`
// for the test to assert on before it touches the window.
struct FormWindowScene {
    FormWindowScene()
    {
        top = addToggle(topForm, 1, {10, 10, 60, 30}, heard);
        bottom = addToggle(bottomForm, 2, {20, 20, 100, 60}, heard);
        // The order of these calls sets the stacking: the form appended first is on top.
        window.appendPane(&topForm, true);
        window.appendPane(&bottomForm, true);
        host = std::make_unique<FormWindowHost>(nullptr, &window, false);
        WindowParams p;
        p.flags = WindowParams::kSizeGiven | WindowParams::kPositionGiven | WindowParams::kClientSize;
        p.x1 = 60;
        p.y1 = 60;
        // With the sizes above this gives x2 = 260 and y2 = 180, a client area of 200 by 120, the
        // same area that screenshot() and expectedImage() cover.
        p.x2 = p.x1 + kWidth;
        p.y2 = p.y1 + kTopHeight + kBottomHeight;
        p.setTitle("Form window");
        created = createTopLevelWindow(host->handler(), p);
        if (!created)
            return;
        host->handler().show(true);
        // Mapping a window is asynchronous in X11, and a window that is not yet viewable cannot
        // take the input focus, so the wait comes before setFocus().
        shown = pumpFor([&] { return platform::X11Display::instance()->isViewable(host->handler().hwnd()); });
        host->handler().setFocus();
        // The condition never holds, so this is a plain pause during which events are still
        // handled.
        pumpFor([] { return false; }, 150);
    }
    ~FormWindowScene()
    {
        if (created)
            host->handler().destroyWindow();
        // The host was given a pointer to `window`, so it goes first, while the window and its
        // forms still exist.
        host.reset();
    }
    WindowHandle& handle() { return host->handler(); }

    std::vector<uint32_t> screenshot()
    {
        settle();
        std::vector<uint32_t> shot;
        platform::X11Display::instance()->getImage(handle().hwnd(), 0, 0, kWidth, kTopHeight + kBottomHeight, shot);
        return shot;
    }

    // The forms are declared before `window`, which keeps pointers to them, so they are destroyed
    // after it.
    ColourForm topForm{kTopHeight, 0xff232730};
    ColourForm bottomForm{kBottomHeight, 0xff1b1e24};
    FormWindow window;
    Heard heard;
    Toggle* top = nullptr;
    Toggle* bottom = nullptr;
    std::unique_ptr<FormWindowHost> host;
    bool created = false;
    bool shown = false;
};

// This paints the current state, so call it only once the controls have reached the state to be
// compared.
std::vector<uint32_t> expectedImage(FormWindow& window)
{
    return freshPaint(window, kWidth, kTopHeight + kBottomHeight);
}

} // namespace

class X11FormWindowTest : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_TEST_DISPLAY(); }
    TestFrame frame;
};

TEST_F(X11FormWindowTest, ClicksAndKeysChangeControlsAndTheScreenFollows)
{
    FormWindowScene s;
    ASSERT_TRUE(s.created);
    ASSERT_TRUE(s.shown);
    EXPECT_EQ(differingPixels(s.screenshot(), expectedImage(s.window)), 0u);

    // The second pane lies below the first: its control is at y 40 + 20.
    movePointer(s.handle(), 50, kTopHeight + 30);
    clickButton(1);
    ASSERT_TRUE(pumpFor([&] { return !s.heard.commits.empty(); }));
    EXPECT_EQ(s.heard.commits[0], std::make_pair(2, 1));
    EXPECT_TRUE(s.bottom->on);
    EXPECT_FALSE(s.top->on);
    // The press also moved the keyboard focus here, which the Space key below relies on.
    EXPECT_EQ(s.window.keyFocusControl(), s.bottom);

    tapKey(XK_space);
    ASSERT_TRUE(pumpFor([&] { return s.heard.commits.size() >= 2; }));
    EXPECT_EQ(s.heard.commits[1], std::make_pair(2, 0));

    movePointer(s.handle(), 20, 15);
    clickButton(1);
    ASSERT_TRUE(pumpFor([&] { return s.heard.commits.size() >= 3; }));
    EXPECT_EQ(s.heard.commits[2], std::make_pair(1, 1));
    EXPECT_EQ(s.window.keyFocusControl(), s.top);

    // the next ticks paint the changed controls; the window then shows them
    ASSERT_TRUE(pumpFor([&] { return s.top->dirtyFlags() == 0; }));
    // Cleared flags only show that the control was painted; the pause gives the result time to
    // reach the screen.
    pumpFor([] { return false; }, 150);
    const auto shot = s.screenshot();
    if (const char* folder = std::getenv("GW_SCREENSHOT_DIR"))
        writePng(std::string(folder) + "/form-window.png", shot.data(), kWidth, kTopHeight + kBottomHeight);
    // Pixels are stored row by row, so (20, 15) is at 15 * 200 + 20 = 3020. The mask drops the top
    // byte, leaving only the colour to compare.
    EXPECT_EQ(shot[15 * kWidth + 20] & 0xffffff, Toggle::kOn & 0xffffff);
    // Two flips have brought the lower toggle back to off.
    EXPECT_EQ(shot[(kTopHeight + 30) * kWidth + 50] & 0xffffff, Toggle::kOff & 0xffffff);
    EXPECT_EQ(differingPixels(shot, expectedImage(s.window)), 0u);
}

TEST_F(X11FormWindowTest, ALibrarySwitchFlipsUnderTheMouseAndTellsItsListener)
{
    ColourForm form{60, 0xff1b1e24};
    auto* caption = new Label;
    caption->setRect({10, 10, 90, 20});
    caption->setBackgroundColour(0xff232730);
    form.addControl(caption);
    auto* power = new Switch;
    power->setId(7);
    power->setRect({100, 10, 140, 30});
    power->setBackgroundColour(0xff404850);
    form.addControl(power);
    struct StateListener : ControlListener {
        bool onControlEvent(int32_t id, uint32_t code, void* data) override
        {
            if (code == kCommit)
                heard.emplace_back(id, static_cast<Switch::Commit*>(data)->state);
            return false;
        }
        std::vector<std::pair<int32_t, uint32_t>> heard;
    } listener;
    power->addListener(&listener);

    FormWindow window;
    window.appendPane(&form, true);
    FormWindowHost host(nullptr, &window, false);
    WindowParams p;
    p.flags = WindowParams::kSizeGiven | WindowParams::kPositionGiven | WindowParams::kClientSize;
    p.x1 = 80;
    p.y1 = 80;
    p.x2 = p.x1 + kWidth;
    p.y2 = p.y1 + 60;
    p.setTitle("Switch");
    ASSERT_TRUE(createTopLevelWindow(host.handler(), p));
    host.handler().show(true);
    ASSERT_TRUE(pumpFor([&] { return platform::X11Display::instance()->isViewable(host.handler().hwnd()); }));
    pumpFor([] { return false; }, 150);

    // This is the middle of the switch; with a single pane, form and window coordinates are the
    // same.
    movePointer(host.handler(), 120, 20);
    clickButton(1);
    ASSERT_TRUE(pumpFor([&] { return !listener.heard.empty(); }));
    EXPECT_EQ(listener.heard[0], std::make_pair(7, 1u));
    EXPECT_EQ(power->state(), 1u);
    pumpFor([] { return false; }, 700); // so the next click is no double click
    clickButton(1);
    ASSERT_TRUE(pumpFor([&] { return listener.heard.size() >= 2; }));
    EXPECT_EQ(power->state(), 0u);

    pumpFor([] { return false; }, 150);
    settle();
    std::vector<uint32_t> shot;
    ASSERT_TRUE(platform::X11Display::instance()->getImage(host.handler().hwnd(), 0, 0, kWidth, 60, shot));
    Picture expected;
    expected.resize(kWidth, 60, true);
    window.paint(expected, false);
    size_t differing = 0;
    for (int32_t y = 0; y < 60; ++y)
        for (int32_t x = 0; x < kWidth; ++x)
            differing += (shot[size_t(y) * kWidth + x] & 0xffffff) != (expected.pixel(x, y) & 0xffffff) ? 1 : 0;
    EXPECT_EQ(differing, 0u);
    // The point (50, 15) lies inside the caption, whose background differs from the form's, so
    // this shows that the label itself was painted.
    EXPECT_EQ(shot[15 * kWidth + 50] & 0xffffff, 0x232730u);
    host.handler().destroyWindow();
}
