/*
 * Puts forms into a FormWindow as stacked panes and sends it events the way a host would, checking
 * where they arrive and what lands in the back buffer. Mouse events are routed by pane position
 * unless a pane holds the focus, keys go to the grabbing control first, and timer ticks both reach
 * the controls and trigger the paint. The overlay lies above the panes for events and drawing
 * alike. Windows and panes only borrow the forms: each test declares its window before its forms,
 * so the forms are destroyed first.
 */
#include "vgl/FormWindow.h"

#include "ControlTestSupport.h"
#include "VglTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using vgl::Control;
using vgl::Form;
using vgl::FormWindow;
using vgl::Point;
using vgl::Rect;
using vgl::Region;
using vgltest::makeProbe;
using vgltest::ProbeControl;

namespace {

// A form of a given size and colour that remembers the events it got.
class SizedForm : public Form {
public:
    SizedForm(int32_t w, int32_t h, uint32_t colour = 0xff202020)
    {
        background().setColour(colour);
        setSize({w, h});
        // The form is bound while still empty, so controls added later are attached at once. That
        // lets the tests call takeFocus or grabKeyboard straight after addControl.
        bindControls();
    }
    bool handleEvent(uint32_t code, void* data) override
    {
        if (vgl::isMouseEvent(code) && data) {
            // The cast reads only x and y, so it relies on each mouse record starting with the
            // same two fields as MouseMoveEvent. The position is copied because the window changes
            // the record only for the length of the call.
            const auto* at = static_cast<const vgl::MouseMoveEvent*>(data);
            seen.push_back({code, {at->x, at->y}});
        }
        // The event is logged first and then handled as usual, so hover, focus and the controls
        // work as in a plain form.
        return Form::handleEvent(code, data);
    }
    struct Seen {
        uint32_t code;
        Point at;
    };
    std::vector<Seen> seen;
};

TEST(FormWindowPanes, AppendStacksBelowActivePanes)
{
    FormWindow window;
    SizedForm a(796, 95), b(796, 227), c(796, 116);
    EXPECT_EQ(window.appendPane(&a, true), 1u);
    EXPECT_EQ(window.pane(&a)->rect, (Rect{0, 0, 796, 95}));
    window.appendPane(&b, true);
    window.appendPane(&c, true);
    EXPECT_EQ(window.pane(&b)->rect.y1, 95);
    // The third pane starts at 95 + 227 = 322, and the content is 322 + 116 = 438 high. With b
    // hidden, c moves up to 95 and the height falls to 95 + 116 = 211.
    EXPECT_EQ(window.pane(&c)->rect.y1, 322);
    EXPECT_EQ(window.contentSize(), (Point{796, 438}));
    EXPECT_EQ(window.backBuffer()->width(), 796);
    EXPECT_EQ(window.backBuffer()->height(), 438);
    window.showPane(&b, false);
    EXPECT_EQ(window.pane(&c)->rect.y1, 95);
    EXPECT_EQ(window.contentSize(), (Point{796, 211}));
    EXPECT_FALSE(window.setPaneSize(nullptr, 5, 5));
    SizedForm stranger(10, 10);
    EXPECT_FALSE(window.setPaneSize(&stranger, 5, 5));
    EXPECT_TRUE(window.setPaneSize(&a, 796, 50));
    // b is still hidden, so c follows the new height of a directly.
    EXPECT_EQ(window.pane(&c)->rect.y1, 50);
}

TEST(FormWindowPanes, ASixtyFifthPaneIsRefused)
{
    FormWindow window;
    std::vector<std::unique_ptr<SizedForm>> forms;
    for (uint32_t i = 0; i < FormWindow::kMaxPanes; ++i) {
        forms.push_back(std::make_unique<SizedForm>(10, 2));
        EXPECT_EQ(window.appendPane(forms.back().get(), true), i + 1);
    }
    SizedForm extra(10, 2);
    // appendPane returns the number of panes, so a refused form gets the same value as the last
    // accepted one. The missing host and pane entry are what show the refusal.
    EXPECT_EQ(window.appendPane(&extra, true), FormWindow::kMaxPanes);
    EXPECT_EQ(extra.host(), nullptr);
    EXPECT_EQ(window.pane(&extra), nullptr);
}

TEST(FormWindowMouse, PanesGetTheirOwnCoordinatesAndLeaveEnter)
{
    FormWindow window;
    SizedForm top(100, 40), bottom(100, 60);
    window.appendPane(&top, true);
    window.appendPane(&bottom, true);
    vgl::MouseMoveEvent move{10, 20, 0};
    window.handleEvent(vgl::kMouseMove, &move);
    // The first move over a pane arrives as two events, the enter and then the move itself.
    ASSERT_EQ(top.seen.size(), 2u);
    EXPECT_EQ(top.seen[0].code, uint32_t(vgl::kMouseEnter));
    move = {12, 50, 0};
    window.handleEvent(vgl::kMouseMove, &move);
    EXPECT_EQ(top.seen.back().code, uint32_t(vgl::kMouseLeave));
    EXPECT_EQ(top.seen.back().at, (Point{12, 50}));
    ASSERT_EQ(bottom.seen.size(), 2u);
    EXPECT_EQ(bottom.seen[0].code, uint32_t(vgl::kMouseEnter));
    // The bottom pane starts at y 40, so window position 50 becomes 10 for its form.
    EXPECT_EQ(bottom.seen[1].at, (Point{12, 10}));
    EXPECT_EQ(move.y, 50); // the record is given back unchanged
    EXPECT_EQ(window.hoverPane(), &bottom);
    window.removePane(&bottom);
    EXPECT_EQ(window.hoverPane(), nullptr);
    move = {12, 20, 0};
    window.handleEvent(vgl::kMouseMove, &move); // no leave to the removed form
    EXPECT_EQ(bottom.seen.size(), 2u);
}

// The press at y 70 is over the bottom pane, but a control in the top pane has the focus, and with
// it the pane. Losing the capture is passed on to that control as a commit, which ends the focus
// in both the form and the window.
TEST(FormWindowMouse, FocusPaneGetsThePressWhereverTheMouseIs)
{
    FormWindow window;
    SizedForm top(100, 40), bottom(100, 60);
    window.appendPane(&top, true);
    window.appendPane(&bottom, true);
    auto* c = makeProbe(1, {0, 0, 100, 40});
    top.addControl(c);
    c->takeFocus();
    EXPECT_EQ(window.focusPane(), &top);
    vgl::MouseButtonEvent press{5, 70, 0, vgl::kButtonLeft, vgl::kActionPressed};
    window.handleEvent(vgl::kMouseButton, &press);
    EXPECT_TRUE(bottom.seen.empty());
    EXPECT_EQ(c->events.back(), uint32_t(vgl::kMouseButton));
    uint8_t zeroed[64] = {};
    window.handleEvent(vgl::kCaptureLost, zeroed);
    EXPECT_EQ(c->events.back(), uint32_t(vgl::kCommit));
    EXPECT_EQ(window.focusPane(), nullptr);
    EXPECT_EQ(top.focus(), nullptr);
}

// A control that takes the keyboard focus and, once grabbing, eats keys.
class Editor : public ProbeControl {
public:
    Editor() { setAcceptsKeyFocus(true); }
    bool handleEvent(uint32_t code, void* data) override
    {
        // Key events are logged here and do not reach the probe, so they show up in keys and not
        // in events. Returning false from here lets the window offer the key to other controls.
        if (vgl::isKeyEvent(code)) {
            keys.push_back(code);
            return eat;
        }
        return ProbeControl::handleEvent(code, data);
    }
    std::vector<uint32_t> keys;
    bool eat = true;
};

TEST(FormWindowKeys, GrabControlFirstAndAnUntakenPressEndsTheGrab)
{
    FormWindow window;
    SizedForm form(100, 100);
    window.appendPane(&form, true);
    auto* editor = new Editor;
    editor->setRect({0, 0, 50, 20});
    auto* other = makeProbe(2, {0, 50, 50, 70});
    other->handles = {vgl::kKeyDown};
    form.addControl(editor);
    form.addControl(other);

    vgl::MouseButtonEvent press{5, 5, 0, vgl::kButtonLeft, vgl::kActionPressed};
    window.handleEvent(vgl::kMouseButton, &press);
    EXPECT_EQ(window.keyFocusControl(), editor);
    EXPECT_TRUE(editor->hasKeyFocus());
    editor->grabKeyboard();
    EXPECT_EQ(window.keyGrabControl(), editor);

    vgl::KeyDownEvent key{};
    EXPECT_TRUE(window.handleEvent(vgl::kKeyDown, &key));
    EXPECT_TRUE(other->events.empty());
    // The editor still sees the key first but now declines it, so it goes on to the other control.
    editor->eat = false;
    EXPECT_TRUE(window.handleEvent(vgl::kKeyDown, &key));
    EXPECT_EQ(other->events.back(), uint32_t(vgl::kKeyDown));

    // The point is outside the form, so no control takes the button. A release there leaves the
    // grab alone; only the press that follows ends it.
    vgl::MouseButtonEvent release{200, 200, 0, vgl::kButtonLeft, vgl::kActionReleased};
    window.handleEvent(vgl::kMouseButton, &release);
    EXPECT_EQ(window.keyGrabControl(), editor);
    vgl::MouseButtonEvent outside{200, 200, 0, vgl::kButtonLeft, vgl::kActionPressed};
    window.handleEvent(vgl::kMouseButton, &outside);
    EXPECT_EQ(window.keyGrabControl(), nullptr);
    EXPECT_EQ(editor->grabReleases, 2); // the release event, then the end of the grab

    // a press on a control that does not take the focus clears it
    vgl::MouseButtonEvent onOther{5, 60, 0, vgl::kButtonLeft, vgl::kActionPressed};
    window.handleEvent(vgl::kMouseButton, &onOther);
    EXPECT_EQ(window.keyFocusControl(), nullptr);
    EXPECT_FALSE(editor->hasKeyFocus());
}

TEST(FormWindowKeys, RemovingThePaneDropsItsKeyFocus)
{
    FormWindow window;
    SizedForm form(100, 100);
    window.appendPane(&form, true);
    auto* editor = new Editor;
    editor->setRect({0, 0, 50, 20});
    form.addControl(editor);
    // Grabbing also gives the control the key focus, without a mouse press before it. Removing the
    // pane has to clear both pointers, since the window no longer has a claim on that form's
    // controls.
    editor->grabKeyboard();
    ASSERT_EQ(window.keyFocusControl(), editor);
    window.removePane(&form);
    EXPECT_EQ(window.keyFocusControl(), nullptr);
    EXPECT_EQ(window.keyGrabControl(), nullptr);
}

// Renders a form whole into a fresh picture: what every paint must add up to.
std::unique_ptr<vgl::Picture> wholeImage(FormWindow& window)
{
    auto expected = std::make_unique<vgl::Picture>();
    const Point size = window.contentSize();
    expected->resize(size.x, size.y, true);
    // Passing false paints everything, whatever is dirty. This calls draw on the controls again,
    // so it raises the draw counts that the tests look at.
    window.paint(*expected, false);
    return expected;
}

// The sizes are compared first, so that the loops read no pixel outside the second picture.
bool samePixels(const vgl::Picture& a, const vgl::Picture& b)
{
    if (a.width() != b.width() || a.height() != b.height())
        return false;
    for (int32_t y = 0; y < a.height(); ++y)
        for (int32_t x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                return false;
    return true;
}

// After a partial paint the back buffer must equal a full render of the same state. Comparing the
// two finds pixels left stale as well as pixels painted wrongly.
TEST(FormWindowPaint, IncrementalPaintsOnlyTheDirtyControls)
{
    FormWindow window;
    SizedForm top(60, 20, 0xff101010), bottom(60, 30, 0xff303030);
    window.appendPane(&top, true);
    window.appendPane(&bottom, true);
    auto* a = makeProbe(1, {5, 5, 15, 15});
    auto* b = makeProbe(2, {20, 5, 30, 15});
    bottom.addControl(a);
    bottom.addControl(b);
    vgl::TimerTick tick{};
    window.handleEvent(vgl::kTimerTickEvent, &tick); // first paint: everything
    EXPECT_EQ(a->draws, 1);
    EXPECT_TRUE(samePixels(*window.backBuffer(), *wholeImage(window)));
    // The bottom pane starts at y 20, so window point (7, 27) is (7, 7) in the form, inside
    // control a.
    EXPECT_EQ(window.backBuffer()->pixel(7, 27), 0xff000000u);

    a->colour = 0xff00ff00;
    // Assigning the colour field marks nothing dirty, so the control has to be invalidated by
    // hand.
    a->invalidate();
    // The count is taken after the full render above, which has already drawn b once more.
    const int bDraws = b->draws;
    window.handleEvent(vgl::kTimerTickEvent, &tick);
    EXPECT_EQ(b->draws, bDraws);
    EXPECT_EQ(window.backBuffer()->pixel(7, 27), 0xff00ff00u);
    EXPECT_TRUE(samePixels(*window.backBuffer(), *wholeImage(window)));

    window.handleEvent(vgl::kTimerTickEvent, &tick); // nothing dirty: nothing drawn
    EXPECT_EQ(b->draws, bDraws + 1); // only the whole-image render above
}

// A control calls back into its window in the middle of a tick. The direct paint is carried out
// and returns true, while a second tick sent from there is dropped; without that the handler would
// call itself without end.
TEST(FormWindowPaint, BusyWindowDoesNotPaint)
{
    struct Nesting : ProbeControl {
        bool handleEvent(uint32_t code, void* data) override
        {
            if (code == vgl::kTimerTickEvent && window) {
                painted = window->paint(*window->backBuffer(), true);
                // Counted before the nested tick is sent, so one that got through would show as a
                // higher count. Since painted starts out true, a count of 1 is also what shows
                // that this branch ran.
                ++ticks;
                // a nested tick is dropped
                window->handleEvent(vgl::kTimerTickEvent, data);
            }
            return ProbeControl::handleEvent(code, data);
        }
        FormWindow* window = nullptr;
        bool painted = true;
        int ticks = 0;
    };
    FormWindow window;
    SizedForm form(40, 40);
    window.appendPane(&form, true);
    auto* n = new Nesting;
    n->window = &window;
    form.addControl(n);
    n->startFormTimer(1, 0);
    vgl::TimerTick tick{};
    window.handleEvent(vgl::kTimerTickEvent, &tick);
    EXPECT_EQ(n->ticks, 1);
    EXPECT_TRUE(n->painted); // the pass inside the tick runs before the tick's own paint
}

TEST(FormWindowOverlay, TakesEventsFirstAndDrawsAbove)
{
    FormWindow window;
    SizedForm form(40, 40, 0xff101010);
    window.appendPane(&form, true);
    auto* under = makeProbe(1, {0, 0, 40, 40});
    under->handles = {vgl::kMouseButton};
    form.addControl(under);
    // The popup is on the stack and stays the test's own; the window must let go of it without
    // deleting it.
    ProbeControl popup;
    popup.setId(9);
    popup.setRect({10, 10, 20, 20});
    popup.colour = 0xffff0000;
    popup.handles = {vgl::kMouseButton};
    window.showOverlay(&popup);
    vgl::MouseButtonEvent press{12, 12, 0, vgl::kButtonLeft, vgl::kActionPressed};
    EXPECT_TRUE(window.handleEvent(vgl::kMouseButton, &press));
    EXPECT_TRUE(under->events.empty());
    vgl::TimerTick tick{};
    window.handleEvent(vgl::kTimerTickEvent, &tick);
    EXPECT_EQ(window.backBuffer()->pixel(15, 15), 0xffff0000u);
    // Point (5, 5) is outside the popup, so it shows the control beneath in the probe's default
    // colour.
    EXPECT_EQ(window.backBuffer()->pixel(5, 5), 0xff000000u);
    // Only the control below is dirty, and its area covers the popup. The overlay has to be drawn
    // again over the repainted part, or the popup would vanish from the buffer.
    under->invalidate();
    window.handleEvent(vgl::kTimerTickEvent, &tick);
    EXPECT_EQ(window.backBuffer()->pixel(15, 15), 0xffff0000u); // still above after the pane repainted
    EXPECT_TRUE(window.hideOverlay());
    EXPECT_FALSE(window.hideOverlay());
    EXPECT_EQ(popup.owner(), nullptr);
    // The same press that the popup took earlier now reaches the control in the pane.
    window.handleEvent(vgl::kMouseButton, &press);
    EXPECT_FALSE(under->events.empty());
}

} // namespace

// The overlay borrows what it shows: a popup that its owner renumbers while
// it shows (one list shown for one menu after another) leaves the overlay
// whole when hidden, and one still shown when the window goes is handed
// back, not deleted with the window.
TEST(FormWindowOverlay, HandsBackARenumberedControlAndDeletesNone)
{
    ProbeControl popup; // on the stack: a delete of it would be the fault
    popup.setRect({10, 10, 20, 20});
    {
        FormWindow window;
        SizedForm form(40, 40);
        window.appendPane(&form, true);
        popup.setId(9);
        window.showOverlay(&popup);
        popup.setId(10);
        // Showing the same control again under a new id must not add it twice, so the overlay has
        // to know it by its address and not by its id.
        window.showOverlay(&popup);
        EXPECT_EQ(window.overlay().controls().size(), 1u);
        EXPECT_TRUE(window.hideOverlay());
        EXPECT_TRUE(window.overlay().controls().empty());
        EXPECT_EQ(popup.owner(), nullptr);

        popup.setId(11);
        window.showOverlay(&popup);
        EXPECT_EQ(popup.owner(), &window.overlay());
        // The id changes once more after the popup is shown, so the closing window meets it under
        // a number it was not shown with. The popup is declared outside this block to outlive the
        // window, and its owner can be checked afterwards.
        popup.setId(12);
    }
    EXPECT_EQ(popup.owner(), nullptr);
}
