/*
 * Tests a control that is either a knob or a slider. It keeps a position, normally from 0 to 1,
 * which is rounded to steps and mapped onto the range from minimum to maximum. Dragging, the
 * wheel, keys and reset gestures change the position and report a Selector::Change to listeners,
 * whereas setting a value from code does not report. KnobForm sends these gestures and logs the
 * reports. The remaining tests cover the picture frame chosen for a position, the slider's handle
 * and the stored record with its versions.
 */
#include "vgl/Selector.h"

#include "ControlTestSupport.h"
#include "VglTestSupport.h"

#include "vgl/FormWindow.h"
#include "vgl/Keys.h"

#include <gtest/gtest.h>

#include <cmath>

using vgl::Rect;
using vgl::Selector;
using vgltest::button;
using vgltest::NotificationLog;

namespace {

// A knob 38 pixels high in a form hosted by a window-less form window (so
// that clicks give the key focus).
struct KnobForm {
    KnobForm()
    {
        form.setSize({200, 200});
        form.bindControls();
        window.appendPane(&form, true);
        knob = new Selector;
        knob->setId(2);
        // 38 pixels from edge to edge put the first and last rows 37 apart, the divisor in the
        // drag tests.
        knob->setRect({10, 10, 48, 48});
        form.addControl(knob);
        log.onlyNamed = true;
        knob->addListener(&log);
    }
    // Members are destroyed in reverse order, so the form goes before the window. Taking it out
    // here leaves the window without a pane that no longer exists.
    ~KnobForm() { window.removePane(&form); }
    bool mouse(int32_t x, int32_t y, int32_t action, int32_t which = vgl::kButtonLeft, int32_t modifiers = 0)
    {
        auto e = button(x, y, action, which, modifiers);
        return form.dispatchEvent(vgl::kMouseButton, &e);
    }
    bool move(int32_t x, int32_t y, int32_t modifiers = 0)
    {
        vgl::MouseMoveEvent e{x, y, modifiers};
        return form.dispatchEvent(vgl::kMouseMove, &e);
    }
    bool wheel(int32_t delta, int32_t modifiers = 0)
    {
        vgl::MouseWheelEvent e{20, 20, modifiers, delta};
        return form.dispatchEvent(vgl::kMouseWheel, &e);
    }
    // Goes straight to the knob and not through the form, so the knob itself has to check whether
    // it holds the key focus.
    bool key(int32_t id)
    {
        vgl::KeyDownEvent e{id, -1, true};
        return knob->dispatchEvent(vgl::kKeyDown, &e);
    }
    // Needs at least one entry in the log.
    const Selector::Change& last() const { return log.entries.back().as<Selector::Change>(); }

    vgl::FormWindow window;
    vgl::Form form;
    Selector* knob;
    NotificationLog log{{vgl::kCommit, sizeof(Selector::Change)}};
};

TEST(SelectorSteps, PositionQuantisesToSteps)
{
    struct Case {
        float position;
        uint32_t step;
        float value;
    };
    // Rounds to the nearest step: 0.503 * 128 = 64.4 gives 64, and 0.504 * 128 = 64.5 gives 65.
    const Case cases[] = {{0.5f, 64, 0.5f}, {0.503f, 64, 0.5f}, {0.504f, 65, 65.0f / 128}, {1.0f, 128, 1.0f}};
    Selector s;
    s.setSteps(128);
    for (const Case& c : cases) {
        s.setPosition(c.position);
        EXPECT_EQ(s.stepIndex(), c.step) << c.position;
        EXPECT_FLOAT_EQ(s.value(), c.value) << c.position;
    }
}

TEST(SelectorSteps, SetValueIsNotClampedUntilTheUserMovesIt)
{
    KnobForm f;
    f.knob->setValue(2.0f);
    EXPECT_FLOAT_EQ(f.knob->position(), 2.0f);
    EXPECT_TRUE(f.log.entries.empty());
    // One notch down from 2.0 would be 1.9, still beyond the range, so the position lands on 1.
    f.wheel(-120);
    EXPECT_FLOAT_EQ(f.knob->position(), 1.0f);
}

TEST(SelectorSteps, EmptyRangeAndZeroStepsStayFinite)
{
    Selector s;
    // With minimum equal to maximum, turning a value into a position would divide by 0; a step
    // count of 0 threatens the same in the rounding.
    s.setMinimum(0.5f);
    s.setMaximum(0.5f);
    s.setSteps(0);
    s.setValue(0.7f);
    EXPECT_TRUE(std::isfinite(s.position()));
    EXPECT_TRUE(std::isfinite(s.value()));
}

TEST(SelectorDrag, RelativeDragPinsAtTheTopAndComesBackFromWhereItLeft)
{
    KnobForm f;
    f.knob->setSteps(1000);
    f.knob->setSensitivity(1.0f);
    f.knob->setValue(0.5f);
    f.mouse(20, 30, vgl::kActionPressed);
    // The press reports by itself, before anything has moved.
    EXPECT_EQ(f.log.entries.size(), 1u);
    EXPECT_EQ(f.last().code, vgl::kMouseButton);
    // From y 30 up to y 21 is 9 of 37 pixels. The position keeps this exact amount, 0.74324, and
    // is not rounded to the step at 0.743.
    const float inside = 0.5f + 9.0f / 37;
    EXPECT_TRUE(f.move(20, 21));
    EXPECT_NEAR(f.knob->position(), inside, 1e-5);
    // Well above the knob: the position pins at 1, and the last place where it was in range, y 21,
    // is what counts on the way back.
    f.move(20, -100);
    EXPECT_FLOAT_EQ(f.knob->position(), 1.0f);
    f.move(20, 5); // coming back, but still above where it was inside
    EXPECT_FLOAT_EQ(f.knob->position(), 1.0f);
    // Back at y 21 the position is what it was there before. Had the surplus movement been
    // subtracted on the way down, it would be far lower.
    f.move(20, 21);
    EXPECT_NEAR(f.knob->position(), inside, 1e-5);
    f.mouse(20, 25, vgl::kActionReleased);
    EXPECT_EQ(f.form.focus(), nullptr);
    EXPECT_FALSE(f.move(20, 10)); // no drag without the focus
}

TEST(SelectorDrag, ShiftMakesTheDragFiner)
{
    KnobForm f;
    f.knob->setSteps(1000);
    f.knob->setValue(0.5f);
    f.mouse(20, 30, vgl::kActionPressed);
    // The full 37 pixels give 0.2 of the range with Shift held. The end point, y -7, is outside
    // the knob, and the drag goes on there.
    f.move(20, 30 - 37, int32_t(vgl::kModShift));
    EXPECT_NEAR(f.knob->position(), 0.5f + 0.2f, 1e-5);
}

TEST(SelectorDrag, RotaryRunsFromBelowThroughLeftToTopWithoutJumpingAcrossTheEnds)
{
    KnobForm f;
    f.knob->setDragMode(Selector::kRotary);
    f.knob->setSteps(1000);
    // The centre lies 16 pixels right of and below (x1 - 2, y1 - 2).
    const int32_t cx = 10 - 2 + 16, cy = 10 - 2 + 16;
    // Straight below the centre is the start of the turn. It runs clockwise, a quarter of the
    // range for each quarter turn, so the top is 0.5.
    f.mouse(cx, cy + 10, vgl::kActionPressed);
    EXPECT_NEAR(f.knob->position(), 0.0f, 1e-5);
    f.move(cx - 10, cy);
    EXPECT_NEAR(f.knob->position(), 0.25f, 1e-5);
    f.move(cx, cy - 10);
    EXPECT_NEAR(f.knob->position(), 0.5f, 1e-5);
    f.move(cx + 10, cy);
    EXPECT_NEAR(f.knob->position(), 0.75f, 1e-5);
    // About 6 degrees short of a full turn, so roughly 0.98.
    f.move(cx + 1, cy + 10); // just right of the bottom: nearly 1
    EXPECT_GT(f.knob->position(), 0.9f);
    // About 17 degrees into the next turn, which taken literally would be near 0.05.
    f.move(cx - 3, cy + 10); // past the bottom: refused, no jump to 0
    EXPECT_GT(f.knob->position(), 0.9f);
}

TEST(SelectorDrag, AbsoluteLeavesTheInsetOut)
{
    KnobForm f;
    f.knob->setDragMode(Selector::kAbsolute);
    f.knob->setSteps(100);
    // The range begins 8 pixels below the top edge, so y 18 already gives 1. The press sets the
    // position by itself, without a move.
    f.mouse(20, 10 + 8, vgl::kActionPressed);
    EXPECT_FLOAT_EQ(f.knob->position(), 1.0f);
    // The last row inside the rectangle, which ends at 48.
    f.move(20, 47);
    EXPECT_FLOAT_EQ(f.knob->position(), 0.0f);
}

TEST(SelectorReset, DoubleClickResetsToZeroOnlyWhenZeroIsInside)
{
    KnobForm f;
    f.knob->setSteps(100);
    // Puts 0 strictly inside the range, which the reset to zero requires.
    f.knob->setMinimum(-1.0f);
    f.knob->setValue(0.5f);
    f.mouse(20, 20, vgl::kActionPressed);
    f.mouse(20, 20, vgl::kActionReleased);
    f.mouse(20, 20, vgl::kActionDoubleClick);
    EXPECT_FLOAT_EQ(f.knob->value(), 0.0f);
    // Press, release and double click report once apiece; setValue adds nothing.
    EXPECT_EQ(f.log.entries.size(), 3u);

    // Now 0 is the end of the range and not inside it, so the double click leaves the value alone.
    f.knob->setMinimum(0.0f);
    f.knob->setValue(0.5f);
    f.mouse(20, 20, vgl::kActionDoubleClick);
    EXPECT_FLOAT_EQ(f.knob->value(), 0.5f);
}

TEST(SelectorReset, ModesChooseTheirGesture)
{
    KnobForm f;
    f.knob->setSteps(100);
    f.knob->setDefaultValue(0.25f);
    f.knob->setResetMode(Selector::kResetRight);
    f.knob->setValue(0.75f);
    // In this mode the press resets at once, without waiting for the release.
    f.mouse(20, 20, vgl::kActionPressed, vgl::kButtonRight);
    EXPECT_FLOAT_EQ(f.knob->value(), 0.25f);
    f.mouse(20, 20, vgl::kActionReleased, vgl::kButtonRight);

    f.knob->setResetMode(Selector::kResetCtrl);
    f.knob->setValue(0.75f);
    // The Ctrl mode acts on the release, even with no press before it.
    f.mouse(20, 20, vgl::kActionReleased, vgl::kButtonLeft, int32_t(vgl::kModCtrl));
    EXPECT_FLOAT_EQ(f.knob->value(), 0.25f);

    f.knob->setResetMode(Selector::kNoReset);
    f.knob->setValue(0.75f);
    f.mouse(20, 20, vgl::kActionDoubleClick);
    EXPECT_FLOAT_EQ(f.knob->value(), 0.75f);
}

TEST(SelectorWheel, NotchesMoveATenthOrTheWholeRangeAndAlwaysReport)
{
    KnobForm f;
    f.knob->setSteps(1000);
    f.wheel(120);
    EXPECT_NEAR(f.knob->position(), 0.1f, 1e-6);
    // With Shift one notch covers the whole range: 0.1 + 1 is cut to 1.
    f.wheel(120, int32_t(vgl::kModShift));
    EXPECT_FLOAT_EQ(f.knob->position(), 1.0f);
    // The knob is already at the end and cannot move, but the third report still has to come.
    f.wheel(120);
    EXPECT_EQ(f.log.entries.size(), 3u);
    EXPECT_EQ(f.last().code, vgl::kMouseWheel);
    EXPECT_EQ(f.last().step, 1000u);
}

TEST(SelectorKeys, KeysActOnlyWhenEnabledAndSelected)
{
    KnobForm f;
    f.knob->setSteps(128);
    f.knob->setValue(0.5f);
    EXPECT_FALSE(f.key(vgl::kKeyPageUp));
    f.knob->setKeysEnabled(true);
    EXPECT_FALSE(f.key(vgl::kKeyPageUp)); // not selected yet
    // A click selects the knob. This works because the form sits in a form window, which gives out
    // the key focus.
    f.mouse(20, 20, vgl::kActionPressed);
    f.mouse(20, 20, vgl::kActionReleased);
    ASSERT_TRUE(f.knob->hasKeyFocus());
    // Drops the reports of the click, so that the count below covers the keys alone.
    f.log.entries.clear();
    EXPECT_TRUE(f.key(vgl::kKeyPageUp));
    // Ten steps up: 0.5 is step 64 of 128, and 74 / 128 = 0.578125.
    EXPECT_FLOAT_EQ(f.knob->value(), 0.578125f);
    EXPECT_EQ(f.last().code, vgl::kKeyDown);
    // Home goes to the maximum and End to the minimum.
    EXPECT_TRUE(f.key(vgl::kKeyHome));
    EXPECT_FLOAT_EQ(f.knob->value(), 1.0f);
    // The arrow key is not taken and adds no report, so the log stays at two.
    EXPECT_FALSE(f.key(vgl::kKeyArrowUp));
    EXPECT_EQ(f.log.entries.size(), 2u);
    EXPECT_TRUE(f.key(vgl::kKeyEnd));
    EXPECT_FLOAT_EQ(f.knob->value(), 0.0f);
}

TEST(SelectorDraw, FrameFollowsPositionAndTheDisabledFrameIsLast)
{
    vgltest::StripForm strip(5, 4, 2, 64, 1, {40, 40});
    auto* s = new Selector;
    s->setFrameMode(true);
    s->setDisabledFrame(true);
    s->setRect({0, 0, 30, 30});
    strip.form.addControl(s);
    s->setHandlePicture(5);
    // The rectangle shrinks to one frame of the strip, 4 x 2, and keeps its corner.
    EXPECT_EQ(s->rect(), (Rect{0, 0, 4, 2}));
    s->setPosition(1.0f);
    // The disabled frame is left out of the span, so 64 frames give the position 0 to 62, and 63
    // is kept for the disabled state.
    EXPECT_EQ(s->currentFrame(), 62u);
    s->setEnabled(false);
    EXPECT_EQ(s->currentFrame(), 63u);
    auto picture = vgltest::solidPicture(40, 40, 0);
    s->paint(*picture, vgl::Region(Rect{0, 0, 4, 2}));
    // Frame 63 shows the colour number 64, as the strip's colours count from 1.
    EXPECT_EQ(picture->pixel(1, 1), 0xff000000u | 64u);
}

// Without a disabled frame the whole strip follows the position: 64 frames
// run from 0 to 63, position 0.5 showing frame 31.
TEST(SelectorDraw, FrameSpansTheWholeStripWithoutADisabledFrame)
{
    vgltest::StripForm strip(5, 4, 2, 64, 1, {40, 40});
    auto* s = new Selector;
    s->setFrameMode(true);
    s->setRect({0, 0, 30, 30});
    strip.form.addControl(s);
    s->setHandlePicture(5);
    // Position times 63 with the fraction dropped: 0.25 gives 15.75 and so 15, 0.99 gives 62.37
    // and so 62. Rounding to the nearest would give 16 for the first.
    const struct {
        float position;
        uint32_t frame;
    } cases[] = {{0.0f, 0u}, {0.25f, 15u}, {0.5f, 31u}, {0.99f, 62u}, {1.0f, 63u}};
    for (const auto& c : cases) {
        s->setPosition(c.position);
        EXPECT_EQ(s->currentFrame(), c.frame) << c.position;
    }
    s->setPosition(0.5f);
    s->setEnabled(false);
    EXPECT_EQ(s->currentFrame(), 31u) << "a disabled knob keeps its frame";
}

TEST(SelectorDraw, SliderHandleMovesAlongTheTrack)
{
    vgltest::StripForm strip(5, 6, 4, 2, 1, {100, 100});
    auto* s = new Selector;
    s->setRect({10, 10, 30, 60});
    strip.form.addControl(s);
    s->setHandlePicture(5);
    // Across the track the rectangle takes the handle's width, 6; along it the length of 50 stays.
    EXPECT_EQ(s->rect(), (Rect{10, 10, 16, 60}));
    // The handle's position is its upper edge, so at 0 it lies one handle height above the bottom.
    // At 1 it stops one pixel below the top edge, 11 and not 10.
    EXPECT_EQ(s->handlePosition().y, 60 - 4);
    s->setPosition(1.0f);
    EXPECT_EQ(s->handlePosition().y, 11);
}

TEST(SelectorRecord, RoundTripAndOldVersions)
{
    Selector s;
    s.setMinimum(-2.0f);
    s.setMaximum(3.0f);
    s.setSteps(2400);
    s.setFrameMode(true);
    s.setSensitivity(0.05f);
    s.setFineFactor(0.1f);
    s.setDefaultValue(1.0f);
    const auto bytes = vgltest::writtenBytes(s);
    Selector copy;
    vgltest::BytesReader in(bytes);
    ASSERT_TRUE(copy.read(in));
    EXPECT_EQ(copy.steps(), 2400u);
    EXPECT_FLOAT_EQ(copy.minimum(), -2.0f);
    EXPECT_FLOAT_EQ(copy.defaultValue(), 1.0f);
    // Writing the copy again and comparing the bytes also covers stored fields that have no check
    // of their own here.
    EXPECT_EQ(vgltest::writtenBytes(copy), bytes);

    // Builds the part that comes before the selector's own version number. Each call returns fresh
    // bytes, so the cases can append different endings.
    auto header = [] {
        vgltest::Bytes b;
        b.u32(6).u32(0).u32(0).u32(38).u32(38).u8(1).u32(0).u32(3);
        return b;
    };
    // Version 9 with mode code 1: absolute and horizontal; code 9 is refused.
    for (uint32_t code : {1u, 9u}) {
        auto b = header();
        b.u32(9).u32(0).u32(0x3f800000).u32(0).u32(0).u8(0).u32(0).u32(2).u32(2).u32(code);
        b.u8(0).u8(1).u8(0).u32(0).u32(8).u32(0x3f800000);
        Selector old;
        vgltest::BytesReader oldIn(b.data);
        // Just the mode code at the end of the long row differs between the two records, so it
        // alone decides whether the read succeeds.
        EXPECT_EQ(old.read(oldIn), code == 1) << code;
        if (code == 1) {
            EXPECT_EQ(old.dragMode(), Selector::kAbsolute);
            EXPECT_FALSE(old.vertical());
            EXPECT_EQ(old.steps(), 1u); // zero steps are raised to one
        }
    }
    for (uint32_t version : {6u, 13u}) {
        auto b = header();
        b.u32(version);
        Selector bad;
        vgltest::BytesReader badIn(b.data);
        EXPECT_FALSE(bad.read(badIn)) << version;
    }
}

} // namespace

namespace {

// The 5 on the number pad does what the chosen reset gesture would do, so it depends on the reset
// mode as well as on keys being enabled and the knob selected.
TEST(SelectorKeys, NumpadFiveResetsByTheResetMode)
{
    KnobForm f;
    f.knob->setSteps(100);
    f.knob->setKeysEnabled(true);
    f.knob->setDefaultValue(0.25f);
    f.mouse(20, 20, vgl::kActionPressed);
    f.mouse(20, 20, vgl::kActionReleased);
    // Set after the click, so that nothing the click did to the value matters.
    f.knob->setValue(0.75f);
    f.knob->setResetMode(Selector::kResetDoubleClick);
    EXPECT_TRUE(f.key(vgl::kKeyPad0 + 5));
    EXPECT_FLOAT_EQ(f.knob->value(), 0.25f);
    f.knob->setResetMode(Selector::kNoReset);
    f.knob->setValue(0.75f);
    // With resets switched off the key is reported as not handled, and the value stays.
    EXPECT_FALSE(f.key(vgl::kKeyPad0 + 5));
    EXPECT_FLOAT_EQ(f.knob->value(), 0.75f);
}

} // namespace
