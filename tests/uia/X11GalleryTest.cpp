// One of every control kind on a skinned form in a real window: scripted
// mouse, wheel and keys change the controls' values and reach the listeners,
// popup lists open, track and close, and the window shows exactly what a
// fresh paint of the form gives.
#include "support/GalleryForm.h"
#include "support/GuiTestSupport.h"
#include "vgl/VglTestSupport.h"

#include "vgl/FormWindow.h"
#include "vgl/Keys.h"

#include <X11/keysym.h>

#include <cmath>
#include <cstdlib>
#include <memory>

using namespace vgl;

namespace {

struct GalleryHeard : ControlListener {
    bool onControlEvent(int32_t id, uint32_t code, void*) override
    {
        events.emplace_back(id, code);
        return false;
    }
    bool heard(int32_t id, uint32_t code) const
    {
        return std::find(events.begin(), events.end(), std::make_pair(id, code)) != events.end();
    }
    std::vector<std::pair<int32_t, uint32_t>> events;
};

struct GalleryWindow : FormOnScreen {
    GalleryWindow()
    {
        // As the application sets it: lists open below their button.
        setButtonMenuPopupMode(int32_t(ButtonMenuPopupMode::kBelowButton));
        if (!context.open(1, 1))
            return;
        scene = gallery::buildScene(form, context);
        for (Control* c : form.controls())
            c->addListener(&heard);
        show(gallery::Scene::kWidth, gallery::Scene::kHeight, "Gustwhirler controls");
    }
    ~GalleryWindow() { setButtonMenuPopupMode(int32_t(ButtonMenuPopupMode::kOverButton)); }
    void click(int32_t x, int32_t y)
    {
        // Far enough apart in time that two clicks never make a double click.
        pumpFor([] { return false; }, 600);
        movePointer(handle(), x, y);
        pumpFor([] { return false; }, 30);
        clickButton(1);
    }
    void doubleClick(int32_t x, int32_t y)
    {
        pumpFor([] { return false; }, 600);
        movePointer(handle(), x, y);
        pumpFor([] { return false; }, 30);
        clickButton(1);
        clickButton(1);
    }
    // One notch of the wheel over a point: button 4 up, 5 down.
    void wheel(int32_t x, int32_t y, int32_t button)
    {
        movePointer(handle(), x, y);
        pumpFor([] { return false; }, 30);
        clickButton(button);
    }
    void type(const char* keys)
    {
        for (const char* k = keys; *k; ++k)
            tapKey(uint32_t(*k));
    }
    gallery::Scene scene;
    GalleryHeard heard;
};

} // namespace

class X11GalleryTest : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_TEST_DISPLAY(); }
    TestFrame frame;
};

TEST_F(X11GalleryTest, TheFixedSceneOnScreenEqualsAFreshPaint)
{
    GalleryWindow g;
    ASSERT_TRUE(g.context.isOpen());
    ASSERT_TRUE(g.created);
    ASSERT_TRUE(g.shown);
    const auto shot = g.screenshot();
    g.save(shot, "gallery.png");
    EXPECT_EQ(differingPixels(shot, g.freshPaint()), 0u);
    // The skin is there: the knob and the title are not the panel's colour.
    const uint32_t panel = shot[size_t(390) * gallery::Scene::kWidth + 5] & 0xffffff;
    EXPECT_NE(shot[size_t(106) * gallery::Scene::kWidth + 40] & 0xffffff, panel);
}

namespace {

// The contrast ratio of two colours as screens show them (relative
// luminance of sRGB), 1 for equal colours up to 21 for black on white.
double contrast(uint32_t a, uint32_t b)
{
    auto luminance = [](uint32_t rgb) {
        double sum = 0;
        const double weights[] = {0.0722, 0.7152, 0.2126}; // blue, green, red
        for (int i = 0; i < 3; ++i) {
            const double c = double((rgb >> (8 * i)) & 0xff) / 255.0;
            sum += weights[i] * (c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
        }
        return sum;
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

// The fixed scene, with a selected and a marked list row, looks exactly as
// its stored image. The image comes from this test: after a deliberate
// change of the skin or the gallery form, run it with GW_UPDATE_GOLDEN=1,
// look at tests/data/uia/gallery.png and commit it.
TEST_F(X11GalleryTest, TheFixedSceneLooksAsItsStoredImage)
{
    GalleryWindow g;
    ASSERT_TRUE(g.created && g.shown);
    g.scene.list->selectRow(1, true, false);
    g.scene.list->row(3).marked = true;
    g.scene.list->invalidate();
    const auto shot = g.screenshot();
    const std::string golden = std::string(GW_SOURCE_DIR) + "/tests/data/uia/gallery.png";
    if (std::getenv("GW_UPDATE_GOLDEN")) {
        ASSERT_TRUE(writePng(golden, shot.data(), gallery::Scene::kWidth, gallery::Scene::kHeight));
    }
    std::vector<uint32_t> expected;
    int width = 0, height = 0;
    ASSERT_TRUE(readPng(golden, expected, width, height)) << golden;
    ASSERT_EQ(width, gallery::Scene::kWidth);
    ASSERT_EQ(height, gallery::Scene::kHeight);
    const size_t differing = differingPixels(shot, expected);
    if (differing)
        g.save(shot, "gallery-differs.png");
    EXPECT_EQ(differing, 0u);
    auto at = [&](int32_t x, int32_t y) { return shot[size_t(y) * gallery::Scene::kWidth + size_t(x)] & 0xffffff; };

    // The list's own colours are in it: the selected row under accent dim,
    // the marked one under the marked colour, each reaching the list's
    // right edge, well past its last column.
    const List& list = *g.scene.list;
    const Rect selected = list.cellRect(1, 1);
    const Rect marked = list.cellRect(3, 1);
    const int32_t edge = list.inner().x2 - 1;
    ASSERT_GT(edge, selected.x2 + 20);
    for (int32_t x : {selected.x2 - 3, edge}) {
        EXPECT_EQ(at(x, selected.y1 + 1), 0x23707au) << x;
        EXPECT_EQ(at(x, marked.y1 + 1), 0x2a3a44u) << x;
    }
    // Selected and marked rows are told apart at a glance, each stands out
    // from a plain row, and the text stays readable on both.
    const uint32_t plain = at(edge, list.cellRect(2, 1).y1 + 1);
    EXPECT_EQ(plain, 0x121418u);
    EXPECT_GE(contrast(at(edge, selected.y1 + 1), at(edge, marked.y1 + 1)), 2.0);
    EXPECT_GE(contrast(at(edge, marked.y1 + 1), plain), 1.5);
    for (const Rect& row : {selected, marked})
        EXPECT_GE(contrast(at(edge, row.y1 + 1), 0xe4e7eb), 4.5);
    // The header is one bar to the right edge too (whose last column is the
    // header picture's divider).
    const int32_t headerY = list.inner().y1 + list.headerHeight() / 2;
    EXPECT_NE(at(edge - 2, headerY), plain);
    EXPECT_EQ(at(edge - 2, headerY), at(list.cellRect(1, 1).x1 + 30, headerY));
}

TEST_F(X11GalleryTest, MouseWheelAndKeysDriveEveryKindOfControl)
{
    GalleryWindow g;
    ASSERT_TRUE(g.created && g.shown);
    const gallery::Scene& s = g.scene;

    g.click(38, 59); // the toggle
    ASSERT_TRUE(pumpFor([&] { return s.toggle->state() == 1; }));
    EXPECT_TRUE(g.heard.heard(2, kCommit));

    g.click(100, 59); // the push button reports on release
    ASSERT_TRUE(pumpFor([&] { return g.heard.heard(3, kCommit); }));

    // A knob dragged upwards turns up.
    pumpFor([] { return false; }, 600);
    const float before = s.knob->position();
    movePointer(g.handle(), 40, 106);
    pumpFor([] { return false; }, 30);
    platform::X11Display::instance()->fakeButton(1, true);
    pumpFor([] { return false; }, 30);
    movePointer(g.handle(), 40, 96);
    pumpFor([] { return false; }, 30);
    movePointer(g.handle(), 40, 86);
    platform::X11Display::instance()->fakeButton(1, false);
    ASSERT_TRUE(pumpFor([&] { return s.knob->position() > before + 0.2f; }));
    EXPECT_TRUE(g.heard.heard(6, kCommit));

    // One wheel notch up on the small knob: a tenth of its range.
    const float smallBefore = s.smallKnob->position();
    g.wheel(84, 106, 4);
    ASSERT_TRUE(pumpFor([&] { return s.smallKnob->position() > smallBefore + 0.05f; }));
    EXPECT_NEAR(s.smallKnob->position(), smallBefore + 0.1f, 1e-4);

    // The button menu opens its list below itself; the third item is chosen.
    g.click(240, 59);
    ASSERT_TRUE(pumpFor([&] { return s.menu->menu().isOpen(); }));
    const Rect area = s.menu->menu().itemArea();
    const int32_t itemY = area.y1 + 2 * s.menu->menu().itemHeight() + s.menu->menu().itemHeight() / 2;
    movePointer(g.handle(), area.x1 + 10, itemY);
    ASSERT_TRUE(pumpFor([&] { return s.menu->menu().hover() == 2; }));
    const auto open = g.screenshot();
    g.save(open, "gallery-menu.png");
    EXPECT_EQ(differingPixels(open, g.freshPaint()), 0u);
    pumpFor([] { return false; }, 600);
    clickButton(1);
    ASSERT_TRUE(pumpFor([&] { return !s.menu->menu().isOpen(); }));
    EXPECT_EQ(s.menu->state(), 2u);
    EXPECT_EQ(s.menu->look().text(), "Output 3");
    EXPECT_TRUE(g.heard.heard(5, kCommit));

    // A value typed into the value field.
    g.doubleClick(65, 150);
    ASSERT_TRUE(pumpFor([&] { return s.value->editState() == ValueEdit::kEditing; }));
    g.type("880");
    tapKey(XK_Return);
    ASSERT_TRUE(pumpFor([&] { return s.value->value() == 880.0f; }));
    EXPECT_TRUE(g.heard.heard(9, kCommit));

    // A new name typed into the text field.
    g.doubleClick(200, 150);
    ASSERT_TRUE(pumpFor([&] { return s.text->editState() == TextEdit::kEditing; }));
    g.type("strings");
    tapKey(XK_Return);
    ASSERT_TRUE(pumpFor([&] { return s.text->editState() == TextEdit::kIdle; }));
    EXPECT_EQ(s.text->text(), "strings");
    EXPECT_TRUE(g.heard.heard(10, kCommit));

    // A list row and a tree node.
    const Rect cell = s.list->cellRect(2, 0);
    g.click(cell.x1 + 20, (cell.y1 + cell.y2) / 2);
    ASSERT_TRUE(pumpFor([&] { return s.list->firstSelectedRow() == 2; }));
    EXPECT_TRUE(g.heard.heard(18, kItemSelected));
    const auto rows = s.tree->rows();
    const TreeNode* keys = s.tree->root().children[1].get();
    for (const auto& row : rows)
        if (row.node == keys)
            g.click(row.x + 4, row.y + 5);
    ASSERT_TRUE(pumpFor([&] { return keys->expanded; }));
    EXPECT_TRUE(g.heard.heard(19, kItemActivated));

    const auto after = g.screenshot();
    g.save(after, "gallery-after.png");
    EXPECT_EQ(differingPixels(after, g.freshPaint()), 0u);
}

TEST_F(X11GalleryTest, SlidersCheckBoxesListsTreesAndTextTakeDragsWheelsAndKeys)
{
    GalleryWindow g;
    ASSERT_TRUE(g.created && g.shown);
    const gallery::Scene& s = g.scene;
    platform::X11Display* display = platform::X11Display::instance();

    g.click(154, 59); // the check box
    ASSERT_TRUE(pumpFor([&] { return s.check->state() == 1; }));
    EXPECT_TRUE(g.heard.heard(4, kCommit));

    // The horizontal slider's handle dragged 40 pixels to the right.
    pumpFor([] { return false; }, 600);
    const float sliderBefore = s.hSlider->position();
    const vgl::Point handle = s.hSlider->handlePosition();
    movePointer(g.handle(), handle.x + 7, handle.y + 13);
    pumpFor([] { return false; }, 30);
    display->fakeButton(1, true);
    for (int dx = 10; dx <= 40; dx += 10) {
        pumpFor([] { return false; }, 20);
        movePointer(g.handle(), handle.x + 7 + dx, handle.y + 13);
    }
    pumpFor([] { return false; }, 30);
    display->fakeButton(1, false);
    ASSERT_TRUE(pumpFor([&] { return s.hSlider->position() > sliderBefore + 0.1f; }));
    EXPECT_TRUE(g.heard.heard(8, kCommit));

    // One wheel notch down on the vertical slider: a tenth of its range.
    const float verticalBefore = s.vSlider->position();
    g.wheel(33, 236, 5);
    ASSERT_TRUE(pumpFor([&] { return s.vSlider->position() < verticalBefore - 0.05f; }));
    EXPECT_NEAR(s.vSlider->position(), verticalBefore - 0.1f, 1e-4);

    // The knob takes the keys once clicked: a step up, then ten.
    g.click(40, 106);
    ASSERT_TRUE(pumpFor([&] { return s.knob->hasKeyFocus(); }));
    const float knobBefore = s.knob->position();
    tapKey(XK_Up);
    ASSERT_TRUE(pumpFor([&] { return s.knob->position() > knobBefore; }));
    tapKey(XK_Page_Up);
    ASSERT_TRUE(pumpFor([&] { return s.knob->position() > knobBefore + 10.0f / 128; }));
    EXPECT_NEAR(s.knob->position(), knobBefore + 11.0f / 128, 1.0f / 256);

    // Clicks on the list's first column header sort the rows by it, the
    // direction flipping with each click.
    const auto firstColumn = [&] {
        std::vector<std::string> texts;
        for (int32_t r = 0; r < s.list->rowCount(); ++r)
            texts.push_back(s.list->row(r).texts[0]);
        return texts;
    };
    std::vector<std::string> ascending = firstColumn();
    std::sort(ascending.begin(), ascending.end());
    const std::vector<std::string> descending(ascending.rbegin(), ascending.rend());
    const Rect header = s.list->cellRect(0, 0);
    g.click(header.x1 + 20, header.y1 - s.list->headerHeight() / 2);
    ASSERT_TRUE(pumpFor([&] { return firstColumn() == ascending || firstColumn() == descending; }));
    const auto firstOrder = firstColumn();
    g.click(header.x1 + 20, header.y1 - s.list->headerHeight() / 2);
    ASSERT_TRUE(pumpFor([&] { return firstColumn() != firstOrder; }));
    EXPECT_EQ(firstColumn(), firstOrder == ascending ? descending : ascending);

    // Editing keys in the text field: the end of the name replaced.
    g.doubleClick(200, 150);
    ASSERT_TRUE(pumpFor([&] { return s.text->editState() == TextEdit::kEditing; }));
    tapKey(XK_End);
    for (int i = 0; i < 5; ++i)
        tapKey(XK_BackSpace);
    display->fakeKey(XK_Shift_L, true);
    tapKey(XK_o);
    display->fakeKey(XK_Shift_L, false);
    g.type("rgan");
    tapKey(XK_Return);
    ASSERT_TRUE(pumpFor([&] { return s.text->editState() == TextEdit::kIdle; }));
    EXPECT_EQ(s.text->text(), "Grand Organ");

    // A double click on a tree node's name opens it.
    const TreeNode* strings = s.tree->root().children[2].get();
    for (const auto& row : s.tree->rows())
        if (row.node == strings)
            g.doubleClick(row.x + 30, row.y + 5);
    ASSERT_TRUE(pumpFor([&] { return strings->expanded; }));
    EXPECT_TRUE(g.heard.heard(19, kItemActivated));

    // And the window still shows exactly what the form paints.
    EXPECT_EQ(differingPixels(g.screenshot(), g.freshPaint()), 0u);
}

namespace {

// What a popup list told its listener: the chosen items and the closings.
struct PopupHeard : ControlListener {
    bool onControlEvent(int32_t, uint32_t code, void* data) override
    {
        if (code == kCommit) {
            const auto& choice = *static_cast<const PopupList::Choice*>(data);
            chosen.emplace_back(choice.list, choice.index);
        } else if (code == kItemPress) {
            ++closings;
        }
        return false;
    }
    std::vector<std::pair<PopupList*, int32_t>> chosen;
    int closings = 0;
};

// The middle of item `index` of an open list, in form coordinates.
vgl::Point itemCentre(const PopupList& list, int32_t index)
{
    const Rect area = list.itemArea();
    return {area.x1 + 12, area.y1 + list.scrollY() + index * list.itemHeight() + list.itemHeight() / 2};
}

} // namespace

// A context menu made in code over the scope: a right click opens it, a
// hovered item opens its submenu, a click there chooses; a long list opened
// by code gets a scroll bar that the wheel and a thumb drag move; a click
// beside an open list closes it without a choice.
TEST_F(X11GalleryTest, PopupListsOpenTrackScrollAndClose)
{
    GalleryWindow g;
    ASSERT_TRUE(g.created && g.shown);
    platform::X11Display* display = platform::X11Display::instance();
    const Rect scope = g.scene.scope->rect();

    auto* context = new PopupList;
    context->setRect(scope);
    context->setTrigger(PopupList::kRight);
    g.form.addControl(context);
    PopupHeard heard;
    context->addListener(&heard);
    auto drums = std::make_unique<PopupList>();
    for (const char* name : {"Kick", "Snare", "Hat"})
        drums->addItem(name, nullptr, drums->itemCount());
    context->addItem("Drums", nullptr, 0);
    context->setSubmenu(0, std::move(drums));
    context->addSeparator();
    context->setItemCheck(context->addItem("Follow", nullptr, 2), PopupItem::kChecked);
    PopupList* submenu = context->submenu(0);

    g.click(scope.x1 + 30, scope.y1 + 20);
    pumpFor([] { return false; }, 100);
    clickButton(3);
    ASSERT_TRUE(pumpFor([&] { return context->isOpen(); }));
    EXPECT_EQ(context->popupRect().x1, scope.x1 + 30);
    EXPECT_EQ(heard.chosen.size(), 0u);

    // Hovering Drums opens its submenu to the right of the list.
    const vgl::Point drumsItem = itemCentre(*context, 0);
    movePointer(g.handle(), drumsItem.x, drumsItem.y);
    ASSERT_TRUE(pumpFor([&] { return submenu->isOpen(); }));
    EXPECT_EQ(submenu->popupRect().x1, context->popupRect().x2 + 1);
    const auto open = g.screenshot();
    g.save(open, "gallery-popup.png");
    EXPECT_EQ(differingPixels(open, g.freshPaint()), 0u);

    // Across to Snare, and a click chooses it.
    const vgl::Point snare = itemCentre(*submenu, 1);
    movePointer(g.handle(), submenu->itemArea().x1 + 4, drumsItem.y);
    pumpFor([] { return false; }, 30);
    movePointer(g.handle(), snare.x, snare.y);
    ASSERT_TRUE(pumpFor([&] { return submenu->hover() == 1; }));
    pumpFor([] { return false; }, 600);
    clickButton(1);
    ASSERT_TRUE(pumpFor([&] { return !context->isOpen(); }));
    ASSERT_EQ(heard.chosen.size(), 1u);
    EXPECT_EQ(heard.chosen[0], std::make_pair(submenu, 1));
    EXPECT_EQ(heard.closings, 1);
    std::string path;
    ASSERT_TRUE(context->selectionPath(path));
    EXPECT_EQ(path, "\\Drums\\Snare");
    EXPECT_FALSE(submenu->isOpen());

    // The checked item flips each time it is chosen.
    for (int32_t expected : {PopupItem::kUnchecked, PopupItem::kChecked}) {
        g.click(scope.x1 + 30, scope.y1 + 20);
        pumpFor([] { return false; }, 100);
        clickButton(3);
        ASSERT_TRUE(pumpFor([&] { return context->isOpen(); }));
        const vgl::Point follow = itemCentre(*context, 2);
        movePointer(g.handle(), follow.x, follow.y);
        ASSERT_TRUE(pumpFor([&] { return context->hover() == 2; }));
        clickButton(1);
        ASSERT_TRUE(pumpFor([&] { return !context->isOpen(); }));
        EXPECT_EQ(context->item(2).check, expected);
    }
    EXPECT_EQ(heard.chosen.size(), 3u);

    // Two hundred presets opened by code are cut to the form's height and
    // scroll: a wheel notch moves one item, with Ctrl a page.
    auto* presets = new PopupList;
    presets->setRect({0, 0, 1, 1});
    presets->setTrigger(PopupList::kCodeOnly);
    g.form.addControl(presets);
    PopupHeard presetsHeard;
    presets->addListener(&presetsHeard);
    for (int i = 0; i < 200; ++i)
        presets->addItem("Preset " + std::to_string(i + 1), nullptr, i);
    presets->popup(420, 30, &g.form, true, true);
    ASSERT_TRUE(presets->isOpen());
    ASSERT_TRUE(presets->hasScrollBar());
    EXPECT_EQ(presets->popupRect().height(), gallery::Scene::kHeight);
    const int32_t ih = presets->itemHeight();
    const Rect area = presets->itemArea();
    const int32_t midX = (area.x1 + area.x2) / 2, midY = (area.y1 + area.y2) / 2;
    g.wheel(midX, midY, 5);
    ASSERT_TRUE(pumpFor([&] { return presets->scrollY() == -ih; }));
    display->fakeKey(XK_Control_L, true);
    g.wheel(midX, midY, 5);
    display->fakeKey(XK_Control_L, false);
    ASSERT_TRUE(pumpFor([&] { return presets->scrollY() == -ih - int32_t(area.height()); }));
    g.wheel(midX, midY, 4);
    ASSERT_TRUE(pumpFor([&] { return presets->scrollY() == -int32_t(area.height()); }));
    const auto scrolled = g.screenshot();
    g.save(scrolled, "gallery-presets.png");
    EXPECT_EQ(differingPixels(scrolled, g.freshPaint()), 0u);

    // The thumb dragged down scrolls further; the offset stops at the end.
    const int32_t barX = (area.x2 + presets->popupRect().x2) / 2;
    const double fraction = double(area.height()) / (200.0 * ih);
    const int32_t thumbY = area.y1 + 2 + int32_t(-presets->scrollY() * fraction);
    pumpFor([] { return false; }, 600);
    movePointer(g.handle(), barX, thumbY + 3);
    pumpFor([] { return false; }, 30);
    display->fakeButton(1, true);
    const int32_t before = presets->scrollY();
    for (int dy = 10; dy <= 40; dy += 10) {
        pumpFor([] { return false; }, 20);
        movePointer(g.handle(), barX, thumbY + 3 + dy);
    }
    ASSERT_TRUE(pumpFor([&] { return presets->scrollY() < before - 200; }));
    for (int32_t y = thumbY + 60; y < gallery::Scene::kHeight + 200; y += 60) {
        pumpFor([] { return false; }, 20);
        movePointer(g.handle(), barX, y);
    }
    ASSERT_TRUE(pumpFor([&] { return presets->scrollY() == -(200 * ih - int32_t(area.height())); }));
    display->fakeButton(1, false);
    pumpFor([] { return false; }, 50);
    EXPECT_TRUE(presets->isOpen());
    EXPECT_TRUE(presetsHeard.chosen.empty());

    // The last preset is in view now, and a click chooses it.
    const vgl::Point last = itemCentre(*presets, 199);
    ASSERT_LT(last.y, area.y2);
    pumpFor([] { return false; }, 600);
    movePointer(g.handle(), last.x, last.y);
    ASSERT_TRUE(pumpFor([&] { return presets->hover() == 199; }));
    clickButton(1);
    ASSERT_TRUE(pumpFor([&] { return !presets->isOpen(); }));
    ASSERT_EQ(presetsHeard.chosen.size(), 1u);
    EXPECT_EQ(presetsHeard.chosen[0], std::make_pair(presets, 199));

    // Opened again (once the click's release is in), a click beside it
    // closes it without a choice.
    pumpFor([] { return false; }, 100);
    presets->popup(420, 30, &g.form, true, true);
    ASSERT_TRUE(presets->isOpen());
    pumpFor([] { return false; }, 600);
    movePointer(g.handle(), 100, 300);
    pumpFor([] { return false; }, 30);
    clickButton(1);
    ASSERT_TRUE(pumpFor([&] { return !presets->isOpen(); }));
    EXPECT_EQ(presetsHeard.chosen.size(), 1u);
    EXPECT_EQ(presetsHeard.closings, 2);
    EXPECT_EQ(differingPixels(g.screenshot(), g.freshPaint()), 0u);
}

// Controls inside a sub-form take clicks at the sub-form's offset; the tree,
// opened past its height, scrolls by a wheel notch and by its knob.
TEST_F(X11GalleryTest, SubFormControlsTakeClicksAndTheTreeScrollsByWheelAndKnob)
{
    GalleryWindow g;
    ASSERT_TRUE(g.created && g.shown);
    const gallery::Scene& s = g.scene;
    Form* inner = s.sub->paneForm(0);
    ASSERT_NE(inner, nullptr);
    auto* mute = gallery::find<Switch>(*inner, 2);
    ASSERT_NE(mute, nullptr);
    GalleryHeard innerHeard;
    mute->addListener(&innerHeard);
    const Rect sub = s.sub->rect();
    g.click(sub.x1 + 14, sub.y1 + 38);
    ASSERT_TRUE(pumpFor([&] { return mute->state() == 1; }));
    EXPECT_TRUE(innerHeard.heard(2, kCommit));
    g.click(sub.x1 + 14, sub.y1 + 38);
    ASSERT_TRUE(pumpFor([&] { return mute->state() == 0; }));

    for (auto& group : s.tree->root().children)
        group->expanded = true;
    s.tree->layoutScrollBars();
    s.tree->invalidate();
    ASSERT_TRUE(s.tree->hasVertical());
    int32_t contentW = 0, contentH = 0;
    s.tree->contentSize(contentW, contentH);
    const int32_t bottom = -(contentH - int32_t(s.tree->inner().height()));
    ASSERT_LT(bottom, 0);

    const Rect tree = s.tree->inner();
    g.wheel((tree.x1 + tree.x2) / 2, (tree.y1 + tree.y2) / 2, 5);
    ASSERT_TRUE(pumpFor([&] { return s.tree->scrollY() == std::max(-s.tree->scrollStep(), bottom); }));
    g.wheel((tree.x1 + tree.x2) / 2, (tree.y1 + tree.y2) / 2, 4);
    ASSERT_TRUE(pumpFor([&] { return s.tree->scrollY() == 0; }));

    // The knob dragged to the end of its track shows the last rows.
    const Rect knob = s.tree->verticalKnob();
    pumpFor([] { return false; }, 600);
    movePointer(g.handle(), (knob.x1 + knob.x2) / 2, (knob.y1 + knob.y2) / 2);
    pumpFor([] { return false; }, 30);
    platform::X11Display::instance()->fakeButton(1, true);
    for (int32_t dy = 20; dy <= 200; dy += 20) {
        pumpFor([] { return false; }, 20);
        movePointer(g.handle(), (knob.x1 + knob.x2) / 2, (knob.y1 + knob.y2) / 2 + dy);
    }
    ASSERT_TRUE(pumpFor([&] { return s.tree->scrollY() == bottom; }));
    platform::X11Display::instance()->fakeButton(1, false);
    EXPECT_EQ(differingPixels(g.screenshot(), g.freshPaint()), 0u);
}

// Labels, meters, the scope and the shade area only show: clicks, a double
// click and wheel notches on them change nothing and tell nobody.
TEST_F(X11GalleryTest, PassiveControlsIgnoreClicksAndWheels)
{
    GalleryWindow g;
    ASSERT_TRUE(g.created && g.shown);
    const gallery::Scene& s = g.scene;
    const auto before = g.screenshot();
    const uint32_t vLevel = s.vMeter->levelIndex(), hLevel = s.hMeter->levelIndex();
    const std::vector<const Control*> passive{s.scope, s.shade, s.vMeter, s.hMeter, g.form.controlById(17)};
    for (const Control* c : passive) {
        ASSERT_NE(c, nullptr);
        const Rect r = c->rect();
        const int32_t x = (r.x1 + r.x2) / 2, y = (r.y1 + r.y2) / 2;
        g.click(x, y);
        g.doubleClick(x, y);
        g.wheel(x, y, 4);
        g.wheel(x, y, 5);
    }
    pumpFor([] { return false; }, 100);
    EXPECT_TRUE(g.heard.events.empty());
    EXPECT_EQ(s.vMeter->levelIndex(), vLevel);
    EXPECT_EQ(s.hMeter->levelIndex(), hLevel);
    EXPECT_EQ(differingPixels(g.screenshot(), before), 0u);
}
