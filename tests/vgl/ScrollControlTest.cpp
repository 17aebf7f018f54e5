/*
 * Tests a scrolling area: which bars appear, how offsets are limited, where the knob lies and how
 * the mouse moves it. Scroller supplies the content size and records the calls it receives; InForm
 * places it in a form and sends events through the form's dispatch. Offsets run from 0 down to the
 * view size minus the content size, so scrolling down makes them more negative. Bars and knob get
 * their places from a layout or a paint, which therefore has to come before they are read or
 * pressed.
 */
#include "vgl/ScrollControl.h"

#include "VglTestSupport.h"

#include "vgl/Form.h"

#include <gtest/gtest.h>

using vgl::Rect;
using vgl::ScrollControl;

namespace {

// A scroll control over content of a given size.
class Scroller : public ScrollControl {
public:
    // The size is fixed at 100 x 100, and the numbers in the tests follow from it: a border of 3
    // leaves 94, and a bar of 12 with a gap of 3 leaves 79.
    Scroller(int32_t cw, int32_t ch, int32_t step = 1) : mWidth(cw), mHeight(ch), mStep(step)
    {
        setRect({0, 0, 100, 100});
    }
    void contentSize(int32_t& w, int32_t& h) const override
    {
        w = mWidth;
        h = mHeight;
    }
    int32_t scrollStep() const override { return mStep; }
    // Adds the amounts up, so a test sees the whole drag however many moves it took.
    bool dragVerticalValue(float amount) override
    {
        dragged += amount;
        return true;
    }
    void valueDragEnded() override { ++dragEnds; }
    bool verticalPlus() override
    {
        ++plus;
        return true;
    }
    // Lays out and draws the bars, as a paint would.
    void paintOnce()
    {
        auto picture = vgltest::solidPicture(100, 100, 0);
        draw(*picture);
    }

    int32_t mWidth, mHeight, mStep;
    float dragged = 0;
    int dragEnds = 0;
    int plus = 0;
};

// The tests pass scrollers made with new and do not delete them after addControl.
struct InForm {
    explicit InForm(Scroller* s) : scroller(s)
    {
        form.addControl(s);
        form.bindControls();
        // Gives the knob and the inner rectangle their places before the first press.
        s->paintOnce();
    }
    void press(int32_t x, int32_t y, int32_t modifiers = 0)
    {
        vgl::MouseButtonEvent e{x, y, modifiers, vgl::kButtonLeft, vgl::kActionPressed};
        form.dispatchEvent(vgl::kMouseButton, &e);
    }
    void release(int32_t x, int32_t y)
    {
        vgl::MouseButtonEvent e{x, y, 0, vgl::kButtonLeft, vgl::kActionReleased};
        form.dispatchEvent(vgl::kMouseButton, &e);
    }
    void move(int32_t x, int32_t y, int32_t modifiers = 0)
    {
        vgl::MouseMoveEvent e{x, y, modifiers};
        form.dispatchEvent(vgl::kMouseMove, &e);
    }
    void tick()
    {
        vgl::TimerTick t{};
        form.dispatchEvent(vgl::kTimerTickEvent, &t);
    }
    vgl::Form form;
    Scroller* scroller;
};

TEST(ScrollControlLayout, BarsFollowTheContentSize)
{
    struct Case {
        int32_t cw, ch;
        bool horizontal, vertical;
        Rect inner;
    };
    const Case cases[] = {
        {70, 300, false, true, {3, 3, 82, 97}},
        // 80 wide does not fit beside the vertical bar (79 left), so both show
        {80, 300, true, true, {3, 3, 82, 82}},
        {300, 300, true, true, {3, 3, 82, 82}},
        {90, 90, false, false, {3, 3, 97, 97}},
        {300, 50, true, false, {3, 3, 97, 82}},
    };
    // A bar is needed beyond 94, or beyond 79 where the other bar already takes its share. So 90 x
    // 90 needs none, and 70 x 300 gets by with one.
    for (const Case& k : cases) {
        Scroller s(k.cw, k.ch);
        s.layoutScrollBars();
        EXPECT_EQ(s.hasHorizontal(), k.horizontal) << k.cw << "x" << k.ch;
        EXPECT_EQ(s.hasVertical(), k.vertical) << k.cw << "x" << k.ch;
        EXPECT_EQ(s.inner(), k.inner) << k.cw << "x" << k.ch;
    }
    Scroller forced(70, 70);
    // The content fits, so the vertical bar is there by request alone. It leaves 79 across, enough
    // for 70, and does not bring in the other bar.
    forced.setAlwaysShown(false, true);
    forced.layoutScrollBars();
    EXPECT_TRUE(forced.hasVertical());
    EXPECT_FALSE(forced.hasHorizontal());
}

TEST(ScrollControlLayout, OffsetsAreClampedToTheOverflow)
{
    Scroller s(70, 300);
    s.layoutScrollBars();
    s.setScrollOffset(0, -500);
    // 94 rows are visible out of 300, so the lowest offset is 94 - 300 = -206.
    EXPECT_EQ(s.scrollY(), -206);
    s.setScrollOffset(-5, 10);
    EXPECT_EQ(s.scrollX(), 0);
    EXPECT_EQ(s.scrollY(), 0);
    // View minus content is positive here, 94 - 10 = 84, and must not be taken as an offset.
    Scroller small(10, 10);
    small.layoutScrollBars();
    small.setScrollOffset(-3, -3);
    EXPECT_EQ(small.scrollY(), 0);
    float fx = 0, fy = 0;
    s.visibleFractions(fx, fy);
    // 79 columns for 70 would be more than 1, so the fraction is capped.
    EXPECT_FLOAT_EQ(fx, 1.0f);
    EXPECT_FLOAT_EQ(fy, 94.0f / 300.0f);
}

TEST(ScrollControlDraw, KnobHasAMinimumLengthAndIsDrawn)
{
    Scroller s(70, 100000);
    auto picture = vgltest::solidPicture(100, 100, 0);
    s.draw(*picture);
    // In proportion, 94 rows of 100000 would give a knob of less than a pixel.
    EXPECT_EQ(s.verticalKnob().height(), 4);
    EXPECT_EQ(s.verticalTrack(), (Rect{85, 3, 97, 97}));
    EXPECT_EQ(picture->pixel(87, 6), s.frameColour());
    EXPECT_EQ(picture->pixel(85, 3), 0u); // outline corners stay open
    EXPECT_EQ(picture->pixel(86, 3), s.frameColour());
    s.setScrollOffset(0, -100000);
    // The knob moves with the next paint, not with the offset alone.
    s.draw(*picture);
    EXPECT_EQ(s.verticalKnob().y2, 97 - 2); // at the end of the knob space
}

TEST(ScrollControlMouse, WheelScrollsByStepAndShiftGoesAcross)
{
    auto* s = new Scroller(300, 300, 16);
    InForm f(s);
    // Far enough from both ends, 0 and 79 - 300 = -221, for the steps of 16 not to be clamped.
    s->setScrollOffset(-50, -50);
    vgl::MouseWheelEvent notch{50, 50, 0, 120};
    f.form.dispatchEvent(vgl::kMouseWheel, &notch);
    EXPECT_EQ(s->scrollY(), -34);
    vgl::MouseWheelEvent shifted{50, 50, int32_t(vgl::kModShift), 120};
    f.form.dispatchEvent(vgl::kMouseWheel, &shifted);
    // The same notch lowers the horizontal offset, -50 - 16, where it raised the vertical one.
    EXPECT_EQ(s->scrollX(), -66);
    s->setWheelAxis(7);
    f.form.dispatchEvent(vgl::kMouseWheel, &notch);
    EXPECT_EQ(s->scrollY(), -34);
}

TEST(ScrollControlMouse, APressNearASmallKnobStartsTheDrag)
{
    auto* s = new Scroller(70, 100000);
    InForm f(s);
    const Rect knob = s->verticalKnob();
    ASSERT_EQ(knob.height(), 4);
    const int32_t centre = (knob.y1 + knob.y2) / 2;
    // The knob reaches 2 pixels either side of its centre, so this press misses it by 5 pixels and
    // still has to take hold of it.
    f.press(90, centre + 7);
    EXPECT_EQ(f.form.focus(), s);
    f.move(90, centre + 17);
    EXPECT_LT(s->scrollY(), 0);
    f.release(90, centre + 17);
    EXPECT_EQ(f.form.focus(), nullptr);
}

TEST(ScrollControlMouse, TrackPressPagesAndRepeatsUntilTheKnobPassesThePoint)
{
    auto* s = new Scroller(70, 1000);
    InForm f(s);
    f.press(90, 90); // below the knob at the top
    // One page is 79 rows, less than the 94 visible, so part of the old view stays in sight.
    EXPECT_EQ(s->scrollY(), -79);
    int32_t last = s->scrollY();
    int steps = 0;
    // Long enough to show that paging stops by itself: 40 repeats of 79 would go far beyond the
    // end at 94 - 1000 = -906.
    for (int i = 0; i < 200; ++i) {
        f.tick();
        if (s->scrollY() != last) {
            ++steps;
            EXPECT_EQ(s->scrollY() - last, -79);
            last = s->scrollY();
            EXPECT_EQ(i % 5, 4) << "repeats every 5 ticks";
        }
    }
    EXPECT_GT(steps, 2);
    EXPECT_GT(s->scrollY(), -906); // stopped once the knob reached the press point
    f.release(90, 90);
    // The release takes the timer away, so the further ticks have nothing to repeat.
    EXPECT_TRUE(f.form.timers().empty());
    const int32_t stopped = s->scrollY();
    for (int i = 0; i < 10; ++i)
        f.tick();
    EXPECT_EQ(s->scrollY(), stopped);
}

TEST(ScrollControlMouse, ShiftDragIsFineAndTogglingShiftDoesNotJump)
{
    auto* plain = new Scroller(70, 1000);
    InForm a(plain);
    // Serves both scrollers, since equal size and content put their knobs in the same place.
    const int32_t y = (plain->verticalKnob().y1 + plain->verticalKnob().y2) / 2;
    a.press(90, y);
    a.move(90, y + 10);
    const int32_t plainMove = plain->scrollY();

    auto* fine = new Scroller(70, 1000);
    InForm b(fine);
    b.press(90, y, int32_t(vgl::kModShift));
    b.move(90, y + 10, int32_t(vgl::kModShift));
    // Shift divides the movement by ten; the tolerance of 1 allows for offsets being whole pixels.
    EXPECT_NEAR(double(fine->scrollY()), plainMove / 10.0, 1.0);
    const int32_t before = fine->scrollY();
    b.move(90, y + 10, 0); // Shift let go: re-anchored, no jump
    EXPECT_EQ(fine->scrollY(), before);
}

TEST(ScrollControlMouse, CtrlDragEditsAValueInstead)
{
    auto* s = new Scroller(70, 1000);
    InForm f(s);
    const int32_t y = (s->verticalKnob().y1 + s->verticalKnob().y2) / 2;
    f.press(90, y, int32_t(vgl::kModCtrl));
    f.move(90, y - 47);
    // 47 pixels upwards is half of the track's 94, and upwards counts as positive.
    EXPECT_FLOAT_EQ(s->dragged, 0.5f);
    EXPECT_EQ(s->scrollY(), 0);
    f.release(90, y - 47);
    EXPECT_EQ(s->dragEnds, 1);
}

TEST(ScrollControlMouse, BarButtonsActOnRelease)
{
    auto* s = new Scroller(300, 300);
    // Set before InForm is made, because its constructor paints and so fixes the layout.
    s->setButtons(false, true);
    InForm f(s);
    // the vertical plus button stands right of inner, 2 bar widths above its bottom
    const int32_t x = s->inner().x2 + 3 + 2;
    const int32_t y = s->inner().y2 - 2 * 12 + 1 + 2;
    f.press(x, y);
    // A press alone does nothing; the button acts when the mouse is let go over it.
    EXPECT_EQ(s->plus, 0);
    f.release(x, y);
    EXPECT_EQ(s->plus, 1);
}

} // namespace
