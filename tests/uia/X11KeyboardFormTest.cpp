// The keyboard and zone-map form in a real window: it shows exactly what a
// fresh paint gives with keys in every state, and its keys report a press
// and a release to their listener, as the keyboard form plays them.
#include "support/GuiTestSupport.h"
#include "support/KeyboardFormScene.h"

#include "vgl/Switch.h"

using namespace vgl;

namespace {

struct KeyboardHeard : ControlListener {
    bool onControlEvent(int32_t id, uint32_t code, void* data) override
    {
        if (code == kCommit && data) {
            const auto& commit = *static_cast<const Switch::Commit*>(data);
            if (commit.code == kMouseButton && commit.event)
                buttons.emplace_back(id, static_cast<const MouseButtonEvent*>(commit.event)->action);
        }
        return false;
    }
    std::vector<std::pair<int32_t, int32_t>> buttons; // control id, button action
};

class X11KeyboardFormTest : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_TEST_DISPLAY(); }
    TestFrame frame;
};

TEST_F(X11KeyboardFormTest, KeysInEveryStateOnScreenEqualAFreshPaint)
{
    FormOnScreen k;
    ASSERT_TRUE(k.context.open(1, 1));
    ASSERT_TRUE(keyboardform::load(k.form, k.context));
    ASSERT_TRUE(k.show(keyboardform::kWidth, keyboardform::kHeight, "Gustwhirler keyboard"));
    keyboardform::showStates(k.form);
    const auto shot = k.screenshot();
    k.save(shot, "keyboard.png");
    EXPECT_EQ(differingPixels(shot, k.freshPaint()), 0u);
}

TEST_F(X11KeyboardFormTest, AClickOnAKeyReportsItsPressAndRelease)
{
    FormOnScreen k;
    ASSERT_TRUE(k.context.open(1, 1));
    ASSERT_TRUE(keyboardform::load(k.form, k.context));
    KeyboardHeard heard;
    const keyboardform::Key& white = keyboardform::kKeys[12];
    const keyboardform::Key& black = keyboardform::kKeys[13];
    for (int32_t id : {white.id, black.id})
        k.form.controlById(id)->addListener(&heard);
    ASSERT_TRUE(k.show(keyboardform::kWidth, keyboardform::kHeight, "Gustwhirler keyboard"));

    // Low on the white key, then on the black key that lies over the white
    // keys' tops.
    movePointer(k.handle(), (white.x1 + white.x2) / 2, 95);
    pumpFor([] { return false; }, 30);
    clickButton(1);
    ASSERT_TRUE(pumpFor([&] { return heard.buttons.size() >= 2; }));
    pumpFor([] { return false; }, 600);
    movePointer(k.handle(), (black.x1 + black.x2) / 2, 40);
    pumpFor([] { return false; }, 30);
    clickButton(1);
    ASSERT_TRUE(pumpFor([&] { return heard.buttons.size() >= 4; }));
    const std::vector<std::pair<int32_t, int32_t>> expected{{white.id, kActionPressed},
                                                            {white.id, kActionReleased},
                                                            {black.id, kActionPressed},
                                                            {black.id, kActionReleased}};
    EXPECT_EQ(heard.buttons, expected);
    // The keys keep the states the keyboard form gives them.
    EXPECT_EQ(static_cast<Switch*>(k.form.controlById(white.id))->state(), 0u);
}

} // namespace
