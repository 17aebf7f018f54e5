// The keyboard form's zone and root-key strips: unbound they draw nothing and
// do not fail; on the keyboard form of a main panel they paint the current
// instrument's zones and root keys through the form.
#include "DorvelUI/MainPanel/KeyStrips.h"
#include "DorvelUI/MainPanel/KeyboardForm.h"
#include "DorvelUI/MainPanel/MainPanel.h"
#include "DorvelUI/Shell/StandaloneApplication.h"

#include "support/engine/EngineTestRig.h"
#include "vgl/Picture.h"
#include "vgl/ResourceCache.h"

#include <gtest/gtest.h>

using namespace dorvel;

namespace {

constexpr uint32_t kBlank = 0xff000000;

// Pixels of the picture other than the blank it was filled with, in the strip.
int32_t paintedIn(const vgl::Picture& picture, const vgl::Rect& strip)
{
    int32_t n = 0;
    for (int32_t y = strip.y1; y < strip.y2; ++y)
        for (int32_t x = strip.x1; x < strip.x2; ++x)
            n += picture.pixel(x, y) != kBlank;
    return n;
}

} // namespace

TEST(KeyStripsTest, UnboundStripsDrawNothing)
{
    vgl::Picture picture;
    ASSERT_TRUE(picture.resize(64, 16, true));
    picture.fillArea(0, 0, 64, 16, kBlank);
    RootKeyEditor root;
    ZoneEditor zones;
    root.setRect({0, 0, 64, 8});
    zones.setRect({0, 8, 64, 16});
    root.draw(picture);
    zones.draw(picture);
    EXPECT_EQ(paintedIn(picture, {0, 0, 64, 16}), 0);
    EXPECT_EQ(root.keyboardForm(), nullptr);
    EXPECT_FALSE(root.attached());
}

TEST(KeyStripsTest, BoundStripsPaintTheZonesAndRootKeysThroughTheKeyboardForm)
{
    registerApplicationKinds();
    vgl::ResourceContext context;
    ASSERT_TRUE(context.open(1, 1));
    EngineTestRig rig;
    rig.addZone(0, rig.constantSample(0.5f), 40, 50)->rootKey = 45;
    rig.publish();
    MainPanel panel;
    panel.setContext(&context);
    rig.editor->attachEditor(&panel);
    KeyboardForm* keyboard = panel.keyboardForm();
    ASSERT_NE(keyboard, nullptr);
    for (const int32_t id : {int32_t(KeyboardForm::kZoneStrip), int32_t(KeyboardForm::kRootKeyStrip)}) {
        auto* strip = dynamic_cast<KeyStripControl*>(keyboard->controlById(id));
        ASSERT_NE(strip, nullptr) << id;
        EXPECT_EQ(strip->keyboardForm(), keyboard);
        EXPECT_EQ(strip->engine(), rig.editor);
        EXPECT_TRUE(strip->attached());
        vgl::Picture picture;
        const vgl::Point size = keyboard->getSize();
        ASSERT_TRUE(picture.resize(size.x, size.y, true));
        picture.fillArea(0, 0, size.x, size.y, kBlank);
        strip->draw(picture);
        EXPECT_GT(paintedIn(picture, strip->rect()), 4) << id;
    }
}
