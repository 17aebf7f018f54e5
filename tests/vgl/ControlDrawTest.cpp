// What the interactive controls put on the picture: hover rows, selections,
// carets and highlights land where their state says.
#include "ControlTestSupport.h"

#include "vgl/Font.h"
#include "vgl/Keys.h"
#include "vgl/List.h"
#include "vgl/Chrome.h"
#include "vgl/PopupList.h"
#include "vgl/Region.h"
#include "vgl/Switch.h"
#include "vgl/TextEdit.h"
#include "vgl/TreeView.h"
#include "vgl/ValueEdit.h"

#include <gtest/gtest.h>

#include <vector>

using vgltest::FontForm;

namespace {

constexpr uint32_t kBlack = 0xff000000;
constexpr uint32_t kHighlight = 0xff3060c0; // font 1's highlight colour
constexpr uint32_t kCaret = 0xffff0000;     // and its caret colour

std::unique_ptr<vgl::Picture> blank()
{
    return vgltest::solidPicture(400, 300, kBlack);
}

TEST(ControlDraw, PopupListShowsTheHoverRowFrameAndShadow)
{
    FontForm f{{400, 300}};
    vgl::PopupListStyle style;
    style.backgroundColour = 0xff202020;
    style.hoverColour = 0xff00ff00;
    style.shadowColour = 0xff0000ff;
    vgl::setPopupListStyle(style);
    auto* list = new vgl::PopupList;
    vgl::setPopupListStyle({});
    list->setRect({0, 0, 1, 1});
    f.form.addControl(list);
    for (const char* name : {"one", "two", "three"})
        list->addItem(name, nullptr, 0);
    list->popup(20, 20, nullptr, false, false);
    vgl::MouseMoveEvent move{list->itemArea().x1 + 1, list->itemArea().y1 + list->itemHeight() + 1, 0};
    list->dispatchEvent(vgl::kMouseMove, &move);
    ASSERT_EQ(list->hover(), 1);
    auto p = blank();
    list->draw(*p);
    const vgl::Rect area = list->itemArea();
    const int32_t ih = list->itemHeight();
    EXPECT_EQ(p->pixel(area.x2 - 1, area.y1 + ih + 1), 0xff00ff00u);
    EXPECT_EQ(p->pixel(area.x2 - 1, area.y1 + 1), 0xff202020u);
    EXPECT_EQ(p->pixel(list->popupRect().x1 + 2, list->popupRect().y1 + 1), 0xff202020u);
    EXPECT_EQ(p->pixel(list->popupRect().x2 - 1, list->popupRect().y1 + 5), 0xff0000ffu);
    EXPECT_EQ(p->pixel(list->popupRect().x1, list->popupRect().y1), kBlack); // cut corner
    list->closeTree();
}

// A list on black in font 1, its cells without a background.
vgl::List* plainList()
{
    auto* list = new vgl::List;
    list->setRect({10, 10, 210, 210});
    list->setColours(kBlack, 0xff404040);
    list->cellLook().setFont(1, nullptr);
    list->cellLook().setMode(vgl::BackgroundElement::kNone);
    list->headerLook().setFont(1, nullptr);
    return list;
}

TEST(ControlDraw, ListLaysTheSelectionOverItsRowAndTitlesTheHeader)
{
    FontForm f{{400, 300}};
    vgl::List* list = plainList();
    list->headerLook().setMode(vgl::BackgroundElement::kNone);
    list->column(0).width = 100;
    list->column(0).title = "Title";
    f.form.addControl(list);
    for (int i = 0; i < 3; ++i)
        list->setCellText(list->addRow(), 0, "x", nullptr);
    list->selectRow(1, true, false);
    auto p = blank();
    list->draw(*p);
    const vgl::Rect selected = list->cellRect(1, 0);
    const vgl::Rect plain = list->cellRect(2, 0);
    const uint32_t over = p->pixel(selected.x1 + 50, selected.y1 + 3); // white at half over black
    EXPECT_GT(over & 0xff, 0x70u);
    EXPECT_LT(over & 0xff, 0x90u);
    EXPECT_EQ(p->pixel(plain.x1 + 50, plain.y1 + 3), kBlack);
    bool titled = false;
    for (int32_t x = 13; x < 60; ++x)
        titled = titled || p->pixel(x, 13 + 4) == 0xffffffffu;
    EXPECT_TRUE(titled);
}

// Columns narrower than the list: the selected and marked rows' bands and
// the header bar still run to the list's right edge, and the header has no
// holes between its titles.
TEST(ControlDraw, ListHighlightsAndHeaderReachTheRightEdge)
{
    constexpr uint32_t kHeader = 0xff0000c0, kSelected = 0xff00c000, kMarked = 0xffc00000;
    for (bool highlightFirst : {true, false}) {
        FontForm f{{400, 300}};
        vgl::List* list = plainList();
        list->headerLook().setMode(vgl::BackgroundElement::kSolid);
        list->headerLook().setColour(kHeader);
        list->setHighlightFirst(highlightFirst);
        list->setSelectColour(kSelected);
        list->setMarkColour(kMarked);
        for (int32_t c = 0; c < 2; ++c)
            list->column(c).width = 50;
        f.form.addControl(list);
        for (int i = 0; i < 4; ++i)
            list->setCellText(list->addRow(), 0, "x", nullptr);
        list->selectRow(1, true, false);
        list->row(2).marked = true;
        auto p = blank();
        list->draw(*p);
        const int32_t edge = list->inner().x2 - 1;
        ASSERT_GT(edge, list->cellRect(0, 1).x2 + 50);
        const int32_t header = list->inner().y1 + 2;
        for (int32_t x : {list->cellRect(0, 0).x2 + 1, list->cellRect(0, 1).x2 + 1, edge})
            EXPECT_EQ(p->pixel(x, header), kHeader) << x;
        EXPECT_EQ(p->pixel(edge, list->cellRect(1, 0).y1 + 2), kSelected) << highlightFirst;
        EXPECT_EQ(p->pixel(edge, list->cellRect(2, 0).y1 + 2), kMarked) << highlightFirst;
        EXPECT_EQ(p->pixel(edge, list->cellRect(3, 0).y1 + 2), kBlack) << highlightFirst;
    }
}

TEST(ControlDraw, TextFieldFillsItsSelectionAndShowsTheCaret)
{
    FontForm f{{400, 300}};
    auto* field = new vgl::TextEdit;
    field->setRect({10, 10, 110, 30});
    field->look().setMode(vgl::BackgroundElement::kNone);
    field->setFontId(1);
    field->setText("abcdef");
    f.form.addControl(field);
    ASSERT_TRUE(field->beginEditAt({20, 20}));
    auto p = blank();
    field->draw(*p);
    // Everything selected: the highlight lies behind all six glyphs.
    EXPECT_EQ(p->pixel(11 + 1, 11 + 1), kHighlight);
    EXPECT_EQ(p->pixel(11 + 6 * 6 - 1, 11 + 1), kHighlight);
    EXPECT_EQ(p->pixel(11 + 6 * 6 + 1, 11 + 1), kBlack);

    vgl::KeyDownEvent end{vgl::kKeyEnd, -1, true};
    field->dispatchEvent(vgl::kKeyDown, &end);
    vgl::TimerTick tick{};
    field->dispatchEvent(vgl::kTimerTickEvent, &tick); // the caret blinks on
    p = blank();
    field->draw(*p);
    EXPECT_EQ(p->pixel(11 + 6 * 6, 11 + 3), kCaret);
    EXPECT_EQ(p->pixel(11 + 1, 11 + 1), kBlack);
}

TEST(ControlDraw, ValueFieldDrawsTheEditTextWithItsCaret)
{
    FontForm f{{400, 300}};
    auto* field = new vgl::ValueEdit;
    field->setRect({10, 10, 110, 30});
    field->look().setMode(vgl::BackgroundElement::kNone);
    field->look().setFont(1, f.form.fontCache());
    field->setMaximum(100.0f);
    field->setFormat("%.0f");
    field->setValue(42.0f);
    f.form.addControl(field);
    auto e = vgltest::button(20, 20, vgl::kActionDoubleClick);
    field->dispatchEvent(vgl::kMouseButton, &e);
    ASSERT_EQ(field->editState(), vgl::ValueEdit::kEditing);
    vgl::TimerTick tick{};
    field->dispatchEvent(vgl::kTimerTickEvent, &tick);
    auto p = blank();
    field->draw(*p);
    EXPECT_EQ(p->pixel(11 + 1, 11 + 1), kHighlight); // "42" selected
    EXPECT_EQ(p->pixel(11 + 2 * 6, 11 + 3), kCaret);
}

TEST(ControlDraw, TreeFillsTheSelectedNamesBox)
{
    FontForm f{{400, 300}};
    auto* tree = new vgl::TreeView;
    tree->setRect({10, 10, 210, 210});
    tree->ScrollControl::setColours(kBlack, 0xff404040);
    tree->setColours(0xff00ff00, 0xffff00ff);
    tree->setFontId(1);
    f.form.addControl(tree);
    tree->root().add("leaf")->selected = true;
    auto p = blank();
    tree->draw(*p);
    // Row 1 at y 13 + 11, indented by 4, the name 13 pixels right of that;
    // the font has no second glyph strip, so its highlight colour covers the
    // selection colour.
    EXPECT_EQ(p->pixel(13 + 4 + 13 + 1, 13 + 11 + 1 + 1), kHighlight);
    EXPECT_EQ(p->pixel(13 + 4 + 13 + 4 * 6 + 1, 13 + 11 + 2), kBlack);
}

} // namespace

// A disabled control is drawn faded over what lies below it, whatever its
// kind; a switch whose strip has a disabled frame shows that frame as it
// is, unless it carries a label, whose text must dim too.
TEST(ControlDraw, DisabledControlsAreDrawnFaded)
{
    FontForm f{{400, 300}};
    auto* probe = new vgltest::ProbeControl;
    probe->colour = 0xffffffff;
    probe->setRect({10, 10, 30, 30});
    f.form.addControl(probe);
    auto channel = [](uint32_t pixel) { return int((pixel >> 8) & 0xff); };
    for (const bool enabled : {true, false}) {
        probe->setEnabled(enabled);
        auto p = blank();
        probe->paint(*p, vgl::Region(probe->rect()));
        const int shown = channel(p->pixel(20, 20));
        if (enabled)
            EXPECT_EQ(shown, 0xff);
        else
            EXPECT_NEAR(shown, 0xff * vgl::Chrome::kDisabledOpacity, 2);
        EXPECT_EQ(p->pixel(35, 20), kBlack) << "outside the control";
    }
    // FontForm's strip, picture 5: four frames, the last the disabled one.
    auto* button = new vgl::Switch;
    button->setRect({50, 10, 60, 20});
    f.form.addControl(button);
    button->setPicture(5);
    button->setFlags(false, true, false, false);
    button->setEnabled(false);
    EXPECT_TRUE(button->drawsDisabledLook());
    button->setText("OK");
    EXPECT_FALSE(button->drawsDisabledLook());
}

// A button's label wider than the button (a long instrument name on a menu
// button) is cut with a sign, as a list's cells are, not cut off silently
// after its last whole letter.
TEST(ControlDraw, ALabelWiderThanItsButtonEndsInATilde)
{
    FontForm f{{400, 300}};
    auto* button = new vgl::Switch;
    button->setRect({10, 10, 50, 30});
    button->look().setFont(1, nullptr);
    button->look().setMode(vgl::BackgroundElement::kNone);
    f.form.addControl(button);
    auto paint = [&](const char* text) {
        button->setText(text);
        auto p = blank();
        button->paint(*p, vgl::Region(button->rect()));
        return std::vector<uint32_t>(p->pixels(), p->pixels() + 400 * 300);
    };
    const vgl::Font* font = button->look().font().font();
    ASSERT_NE(font, nullptr);
    ASSERT_GT(font->textWidth("abcdefghij"), 40);
    EXPECT_EQ(font->fitText("abcdefghij", 40), "abcde~");
    EXPECT_EQ(font->fitText("abc", 40), "abc");
    // The letters that fit whole, as a silent cut shows them, are not what
    // is drawn: the sign is.
    ASSERT_NE(paint("abcdef"), paint("abcde~"));
    EXPECT_EQ(paint("abcdefghij"), paint("abcde~"));
}
