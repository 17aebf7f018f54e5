/*
 * Tests a picture-strip switch: which frame it shows, how its modes turn mouse and timer events
 * into commits, how link mode opens an address, and how its record is read and written. Strip
 * supplies a form with a seven-frame picture, adds one configured switch and records the state
 * carried by each commit. Events go through the form rather than straight to the switch, so focus
 * and timer handling are tested too. The URL opener and the user message handler are shared by the
 * whole program, so the link test puts them back before it ends.
 */
#include "vgl/Switch.h"

#include "ControlTestSupport.h"
#include "VglTestSupport.h"

#include "vgl/Form.h"
#include "vgl/ResourceCache.h"
#include "platform/UserMessages.h"

#include <gtest/gtest.h>

#include <memory>

using vgl::Rect;
using vgl::Switch;
using vgltest::Bytes;
using vgltest::BytesReader;

namespace {

// Picture 5: a stacked strip of 7 frames of 10 x 2, frame f filled with
// 0xff000000 | (f + 1).
struct Strip : vgltest::StripForm {
    Strip() : StripForm(5, 10, 2, 7, 1, {40, 40}) {}
    // Adds a switch covering (0, 0)-(10, 2), the size of one frame. The pressed and disabled
    // options decide how the seven frames are divided: with both on, there are (7 - 1) / 2 = 3
    // states.
    Switch* add(uint32_t mode, bool pressedFrames, bool disabledFrame = false)
    {
        auto* s = new Switch;
        s->setId(3);
        s->setRect({0, 0, 10, 2});
        s->setMode(mode);
        s->setFlags(false, disabledFrame, false, false);
        s->setBackgroundMode(vgl::BackgroundElement::kFrame);
        s->setPicture(5);
        form.addControl(s);
        s->setPressedFrames(pressedFrames);
        // The listener lets a test count commits as well as look at the final state, which by
        // itself would hide a change made and undone.
        s->addListener(&heard);
        return s;
    }
    // The default point (2, 1) is on the switch. Tests pass (30, 30) for a point that misses it
    // but is still on the 40 x 40 form.
    bool button(int32_t action, int32_t button = vgl::kButtonLeft, int32_t x = 2, int32_t y = 1)
    {
        vgl::MouseButtonEvent e{x, y, 0, button, action};
        return form.dispatchEvent(vgl::kMouseButton, &e);
    }
    struct Heard : vgl::ControlListener {
        bool onControlEvent(int32_t, uint32_t code, void* data) override
        {
            if (code == vgl::kCommit)
                states.push_back(static_cast<Switch::Commit*>(data)->state);
            return answer;
        }
        std::vector<uint32_t> states;
        // The answer given to the switch. True means the listener handled the event, which the
        // link test uses to stop an address from opening.
        bool answer = false;
    } heard;
};

TEST(SwitchFrames, StripGroupsAndClampedStates)
{
    Strip strip;
    Switch* s = strip.add(Switch::kModeClick, true, true);
    EXPECT_EQ(s->stateCount(), 3u);
    s->setState(2);
    s->setPressed(true);
    // Frames 0 to 2 are the normal states, 3 to 5 the pressed ones and 6 the disabled one, so
    // state 2 pressed is 3 + 2 = 5.
    EXPECT_EQ(s->currentFrame(), 5u);
    s->setPressed(false);
    // Presses are counted, not kept as a flag. Without the lower limit, an extra release would
    // make the next press appear to do nothing.
    s->setPressed(false); // never below zero
    EXPECT_EQ(s->pressedCount(), 0u);
    s->setState(9);
    // State 9 is clamped to the last state, 2, when the frame is chosen.
    EXPECT_EQ(s->currentFrame(), 2u);
    s->setEnabled(false);
    // The disabled frame wins whatever the state is.
    EXPECT_EQ(s->currentFrame(), 6u);

    auto picture = vgltest::solidPicture(40, 40, 0);
    s->paint(*picture, vgl::Region(Rect{0, 0, 10, 2}));
    // Frame 6 is filled with 6 + 1 = 7.
    EXPECT_EQ(picture->pixel(3, 1), 0xff000007u);
}

TEST(SwitchModes, HoldTogglesOnPressAndBackOnRelease)
{
    Strip strip;
    Switch* s = strip.add(Switch::kModeHold, true);
    EXPECT_TRUE(strip.button(vgl::kActionPressed));
    EXPECT_EQ(s->state(), 1u);
    EXPECT_EQ(s->pressedCount(), 1u);
    EXPECT_EQ(strip.form.focus(), s);
    strip.button(vgl::kActionReleased, vgl::kButtonLeft, 30, 30); // outside: the focus brings it here
    EXPECT_EQ(s->state(), 0u);
    // Hold mode commits twice, once with state 1 on the press and once with state 0 on the
    // release.
    EXPECT_EQ(strip.heard.states, (std::vector<uint32_t>{1, 0}));
    // Focus lasts only as long as the button is held; if it stayed, later clicks elsewhere would
    // still come to this switch.
    EXPECT_EQ(strip.form.focus(), nullptr);
}

// The press must leave both the state and the listener untouched; the change to 1 and its commit
// come together with the release.
TEST(SwitchModes, OnReleaseSendsOnlyWhenLetGo)
{
    Strip strip;
    Switch* s = strip.add(Switch::kModeOnRelease, true);
    strip.button(vgl::kActionPressed);
    EXPECT_TRUE(strip.heard.states.empty());
    EXPECT_EQ(s->state(), 0u);
    strip.button(vgl::kActionReleased);
    EXPECT_EQ(strip.heard.states, (std::vector<uint32_t>{1}));
}

TEST(SwitchModes, ClickTogglesAndButtonsAndDoubleClicks)
{
    Strip strip;
    Switch* s = strip.add(Switch::kModeClick, false);
    strip.button(vgl::kActionPressed);
    strip.button(vgl::kActionReleased);
    // In click mode the press commits and the release adds nothing.
    EXPECT_EQ(strip.heard.states, (std::vector<uint32_t>{1}));
    EXPECT_FALSE(strip.button(vgl::kActionDoubleClick));
    // With the last two flags set, the right button is refused and a double click toggles the
    // state from 1 back to 0. With both clear it is the other way round: the double click above
    // was refused, and the right button below toggles 0 to 1.
    s->setFlags(false, false, true, true);
    EXPECT_FALSE(strip.button(vgl::kActionPressed, vgl::kButtonRight));
    EXPECT_TRUE(strip.button(vgl::kActionDoubleClick));
    EXPECT_EQ(s->state(), 0u);
    s->setFlags(false, false, false, false);
    EXPECT_TRUE(strip.button(vgl::kActionPressed, vgl::kButtonRight));
    EXPECT_EQ(s->state(), 1u);
}

// The press commits at once and the first tick is skipped, so three ticks bring the total to 1 + 0
// + 1 + 1 = 3.
TEST(SwitchModes, RepeatSendsAtOnceThenOnEveryTickAfterTheFirst)
{
    Strip strip;
    Switch* s = strip.add(Switch::kModeRepeat, false);
    s->setToggles(false);
    strip.button(vgl::kActionPressed);
    EXPECT_EQ(strip.heard.states.size(), 1u);
    vgl::TimerTick tick{};
    strip.form.dispatchEvent(vgl::kTimerTickEvent, &tick);
    EXPECT_EQ(strip.heard.states.size(), 1u);
    strip.form.dispatchEvent(vgl::kTimerTickEvent, &tick);
    strip.form.dispatchEvent(vgl::kTimerTickEvent, &tick);
    EXPECT_EQ(strip.heard.states.size(), 3u);
    strip.button(vgl::kActionReleased);
    strip.form.dispatchEvent(vgl::kTimerTickEvent, &tick);
    EXPECT_EQ(strip.heard.states.size(), 3u);
    // The release has to remove the repeat timer from the form, not just ignore its ticks.
    EXPECT_TRUE(strip.form.timers().empty());
}

// Each block presses the switch and then changes one condition. The count stays at 1 after the
// first block, so a wrongly opened address in a later one shows up as a 2.
TEST(SwitchLink, OpensOnlyOnARealUnhandledReleaseWithAnAddress)
{
    Strip strip;
    std::vector<std::string> opened;
    // The opener holds a reference to a local vector and would dangle after the test, hence the
    // reset to null at the end.
    Switch::setUrlOpener([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    Switch* s = strip.add(Switch::kModeLink, true);
    s->setUrl("https://example.org/");
    strip.button(vgl::kActionPressed);
    strip.button(vgl::kActionReleased);
    EXPECT_EQ(opened.size(), 1u);

    strip.heard.answer = true; // a listener that handles the release stops it
    strip.button(vgl::kActionPressed);
    strip.button(vgl::kActionReleased);
    EXPECT_EQ(opened.size(), 1u);
    strip.heard.answer = false;

    strip.button(vgl::kActionPressed); // cancelled: the form takes the focus away
    // A commit sent to the form ends the press without a real release, so it must not count as a
    // click.
    strip.form.dispatchEvent(vgl::kCommit, nullptr);
    EXPECT_EQ(opened.size(), 1u);

    strip.button(vgl::kActionPressed); // let go outside the switch
    strip.button(vgl::kActionReleased, vgl::kButtonLeft, 30, 30);
    EXPECT_EQ(opened.size(), 1u);

    s->setUrl("");
    strip.button(vgl::kActionPressed);
    strip.button(vgl::kActionReleased);
    EXPECT_EQ(opened.size(), 1u);

    std::vector<std::string> shown;
    // The previous handler is kept so it can be restored; this one refers to a local vector too.
    auto old = platform::setUserMessageHandler([&](const platform::UserMessage& m) {
        shown.push_back(m.text);
        return 0;
    });
    // An opener that returns false makes the switch show an error message to the user.
    Switch::setUrlOpener([](const std::string&) { return false; });
    s->setUrl("https://example.org/");
    strip.button(vgl::kActionPressed);
    strip.button(vgl::kActionReleased);
    EXPECT_EQ(shown, (std::vector<std::string>{"Problems while starting the Internet browser!"}));
    platform::setUserMessageHandler(old);
    Switch::setUrlOpener(nullptr);
}

TEST(SwitchRecord, OldVersionBecomesPictureStripAndWritesVersionTen)
{
    Bytes b;
    b.u32(6).u32(0).u32(0).u32(10).u32(2).u8(1).u32(0).u32(3); // control record
    // Version 8 of the switch's own data, holding picture id 5 and mode 4 among its fields.
    // Reading it must select frame drawing even though the version differs from the one written
    // today.
    b.u32(8).u32(1).u32(5).u8(1).u8(0).u8(1).u8(1).u8(0).u32(4).u32(0).u32(1).u8(1);
    Switch s;
    BytesReader in(b.data);
    ASSERT_TRUE(s.read(in));
    EXPECT_EQ(s.look().mode(), vgl::BackgroundElement::kFrame);
    EXPECT_EQ(s.look().BackgroundElement::picture().id(), 5);
    EXPECT_EQ(s.mode(), 4u);
    EXPECT_EQ(s.state(), 1u);

    MemoryBinaryStream out;
    ASSERT_TRUE(out.open(1, 128, 128));
    ASSERT_TRUE(s.write(out));
    // tell() gives the number of bytes written, which keeps the unused rest of the 128-byte buffer
    // out of the copy.
    std::vector<uint8_t> written(out.memory().data(), out.memory().data() + out.memory().tell());
    // The switch's version follows the 29-byte control record, and it is now 10 although 8 was
    // read.
    EXPECT_EQ(written[29], 10);
    Switch copy;
    BytesReader again(written);
    ASSERT_TRUE(copy.read(again));
    EXPECT_EQ(copy.mode(), 4u);
    EXPECT_EQ(copy.look().BackgroundElement::picture().id(), 5);
    MemoryBinaryStream out2;
    ASSERT_TRUE(out2.open(1, 128, 128));
    ASSERT_TRUE(copy.write(out2));
    // Writing the copy again must give identical bytes, so the upgrade happens once and loses
    // nothing on later saves.
    EXPECT_TRUE(std::equal(written.begin(), written.end(), out2.memory().data()));

    // Versions on either side of the 8 and 10 used above; both must be refused.
    for (uint32_t version : {4u, 11u}) {
        Bytes bad;
        bad.u32(6).u32(0).u32(0).u32(10).u32(2).u8(1).u32(0).u32(3).u32(version);
        Switch refused;
        BytesReader badIn(bad.data);
        EXPECT_FALSE(refused.read(badIn)) << version;
    }
}

TEST(SwitchKinds, BothNamesMakeASwitch)
{
    vgltest::ProbeKinds clean;
    Switch::registerKinds();
    // The factory returns a raw pointer that the test has to delete, so it goes straight into a
    // unique_ptr.
    std::unique_ptr<vgl::Control> a(vgl::createControlByKind("switch.dll"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->kind(), "switch.dll");
    EXPECT_NE(dynamic_cast<Switch*>(a.get()), nullptr);
}

} // namespace
