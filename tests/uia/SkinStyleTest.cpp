// The skin's styles that controls take when they are made: after the GUI
// start-up, popup lists draw in the skin's font and colours.
#include "uia/GuiSystem.h"
#include "vgl/VglTestSupport.h"

#include "vgl/Chrome.h"
#include "vgl/Font.h"
#include "vgl/Form.h"
#include "vgl/PopupList.h"
#include "vgl/ResourceCache.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

constexpr uint32_t kUnder = 0xff000000;

struct SkinForm {
    SkinForm()
    {
        opened = context.open(1, 1);
        form.setResourceContext(&context);
        form.setSize({400, 300});
        form.bindControls();
    }
    vgl::ResourceContext context;
    vgl::Form form;
    bool opened = false;
};

// Opens a popup list of three items with the second under the mouse and
// draws it over black.
std::unique_ptr<vgl::Picture> drawOpenList(vgl::Form& form, vgl::PopupList*& list)
{
    list = new vgl::PopupList;
    list->setRect({0, 0, 1, 1});
    form.addControl(list);
    for (const char* name : {"Output 1", "Output 2", "Output 3"})
        list->addItem(name, nullptr, 0);
    list->popup(20, 20, nullptr, false, false);
    vgl::MouseMoveEvent move{list->itemArea().x1 + 1, list->itemArea().y1 + list->itemHeight() + 1, 0};
    list->dispatchEvent(vgl::kMouseMove, &move);
    auto picture = std::make_unique<vgl::Picture>();
    picture->resize(400, 300, true);
    picture->fillArea(0, 0, 400, 300, kUnder);
    list->draw(*picture);
    return picture;
}

} // namespace

TEST(SkinStyles, PopupListsMadeAfterStartUpDrawInTheSkinsFontAndColours)
{
    uia::initSkinStyles();
    SkinForm f;
    ASSERT_TRUE(f.opened);
    vgl::PopupList* list = nullptr;
    const auto p = drawOpenList(f.form, list);
    uia::exitSkinStyles();
    ASSERT_EQ(list->hover(), 1);

    // The skin's regular font (font 1) sets the row height.
    const vgl::Font* regular = f.context.fontCache()->acquire(1);
    ASSERT_NE(regular, nullptr);
    EXPECT_EQ(list->itemHeight(), regular->height() + 2);
    f.context.fontCache()->release(1);

    const vgl::PopupListStyle skin = vgl::Chrome::popupListStyle();
    const vgl::Rect area = list->itemArea();
    const int32_t ih = list->itemHeight();
    // Rows lie in the control colour, nearly opaque over what is beneath,
    // the hover row in accent dim; the shadow darkens the right edge.
    EXPECT_EQ(p->pixel(area.x2 - 1, area.y1 + 1) & 0xffffff, vgltest::ruleOne(kUnder, skin.backgroundColour));
    EXPECT_EQ(p->pixel(area.x2 - 1, area.y1 + ih + 1) & 0xffffff, vgl::Chrome::kAccentDim & 0xffffff);
    EXPECT_EQ(skin.backgroundColour & 0xffffff, vgl::Chrome::kControl & 0xffffff);
    // Text is drawn in the rows: some pixel of the first row is lighter.
    bool text = false;
    for (int32_t x = area.x1; x < area.x2 && !text; ++x)
        for (int32_t y = area.y1; y < area.y1 + ih && !text; ++y)
            text = (p->pixel(x, y) & 0xff) > 0x80;
    EXPECT_TRUE(text);
    list->closeTree();
}

namespace {

// Brightness on a 0..255 scale, by the usual weights.
int32_t brightness(uint32_t colour)
{
    return int32_t((299 * ((colour >> 16) & 255) + 587 * ((colour >> 8) & 255) + 114 * (colour & 255)) / 1000);
}

} // namespace

// Check marks, submenu arrows, separators and the thumb are drawn in the
// line colour: in the skin it shows on the rows and on the hover row.
TEST(SkinStyles, MarksOfPopupListsStandOutFromTheirRows)
{
    uia::initSkinStyles();
    SkinForm f;
    ASSERT_TRUE(f.opened);
    auto* list = new vgl::PopupList;
    uia::exitSkinStyles();
    list->setRect({0, 0, 1, 1});
    f.form.addControl(list);
    list->setItemCheck(list->addItem("Follow", nullptr, 0), vgl::PopupItem::kChecked);
    list->addSeparator();
    list->addItem("More", nullptr, 2);
    list->setSubmenu(2, std::make_unique<vgl::PopupList>());
    list->submenu(2)->addItem("Kick", nullptr, 0);
    list->popup(20, 20, nullptr, false, false);
    auto p = std::make_unique<vgl::Picture>();
    p->resize(400, 300, true);
    p->fillArea(0, 0, 400, 300, kUnder);
    list->draw(*p);

    const vgl::PopupListStyle skin = vgl::Chrome::popupListStyle();
    const uint32_t row = vgltest::ruleOne(kUnder, skin.backgroundColour);
    const vgl::Rect area = list->itemArea();
    const int32_t ih = list->itemHeight();
    const uint32_t diamond = p->pixel(area.x1 + 3, area.y1 + ih / 2) & 0xffffff;
    const uint32_t separator = p->pixel(area.x1 + 20, area.y1 + ih + ih / 2) & 0xffffff;
    const uint32_t arrow = p->pixel(area.x2 - 3 - 4, area.y1 + 2 * ih + ih / 2) & 0xffffff;
    for (uint32_t mark : {diamond, separator, arrow}) {
        EXPECT_EQ(mark, skin.lineColour & 0xffffff);
        EXPECT_GE(std::abs(brightness(mark) - brightness(row)), 64);
        EXPECT_GE(std::abs(brightness(mark) - brightness(skin.hoverColour)), 32);
    }
    list->closeTree();
}

TEST(SkinStyles, AfterTheExitListsTakeTheLibrarysOwnStyleAgain)
{
    uia::initSkinStyles();
    uia::exitSkinStyles();
    SkinForm f;
    ASSERT_TRUE(f.opened);
    vgl::PopupList* list = nullptr;
    const auto p = drawOpenList(f.form, list);
    const vgl::Rect area = list->itemArea();
    const vgl::PopupListStyle plain;
    EXPECT_EQ(p->pixel(area.x2 - 1, area.y1 + 1), plain.backgroundColour);
    EXPECT_EQ(p->pixel(area.x2 - 1, area.y1 + list->itemHeight() + 1), plain.hoverColour);
    list->closeTree();
}
