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

#include <cstdlib>
#include <memory>

using namespace vgl;

namespace {

struct Heard : ControlListener {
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

struct GalleryWindow {
    GalleryWindow()
    {
        // As the application sets it: lists open below their button.
        setButtonMenuPopupMode(int32_t(ButtonMenuPopupMode::kBelowButton));
        if (!context.open(1, 1))
            return;
        scene = gallery::buildScene(form, context);
        for (Control* c : form.controls())
            c->addListener(&heard);
        window.setContext(&context);
        window.appendPane(&form, true);
        host = std::make_unique<FormWindowHost>(nullptr, &window, false);
        WindowParams p;
        p.flags = WindowParams::kSizeGiven | WindowParams::kPositionGiven | WindowParams::kClientSize;
        p.x1 = 40;
        p.y1 = 40;
        p.x2 = p.x1 + gallery::Scene::kWidth;
        p.y2 = p.y1 + gallery::Scene::kHeight;
        p.setTitle("Gustwhirler controls");
        created = createTopLevelWindow(host->handler(), p);
        if (!created)
            return;
        host->handler().show(true);
        shown = pumpFor([&] { return platform::X11Display::instance()->isViewable(host->handler().hwnd()); });
        host->handler().setFocus();
        pumpFor([] { return false; }, 200);
    }
    ~GalleryWindow()
    {
        if (created)
            host->handler().destroyWindow();
        host.reset();
        setButtonMenuPopupMode(int32_t(ButtonMenuPopupMode::kOverButton));
    }
    WindowHandle& handle() { return host->handler(); }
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
    std::vector<uint32_t> screenshot()
    {
        pumpFor([] { return false; }, 150);
        settle();
        std::vector<uint32_t> shot;
        platform::X11Display::instance()->getImage(handle().hwnd(), 0, 0, gallery::Scene::kWidth,
                                                   gallery::Scene::kHeight, shot);
        return shot;
    }
    std::vector<uint32_t> freshPaint()
    {
        return ::freshPaint(window, gallery::Scene::kWidth, gallery::Scene::kHeight);
    }
    void save(const std::vector<uint32_t>& shot, const char* name)
    {
        if (const char* folder = std::getenv("GW_SCREENSHOT_DIR"))
            writePng(std::string(folder) + "/" + name, shot.data(), gallery::Scene::kWidth, gallery::Scene::kHeight);
    }

    ResourceContext context;
    Form form;
    gallery::Scene scene;
    FormWindow window;
    Heard heard;
    std::unique_ptr<FormWindowHost> host;
    bool created = false;
    bool shown = false;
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
    if (std::getenv("GW_UPDATE_GOLDEN"))
        ASSERT_TRUE(writePng(golden, shot.data(), gallery::Scene::kWidth, gallery::Scene::kHeight));
    std::vector<uint32_t> expected;
    int width = 0, height = 0;
    ASSERT_TRUE(readPng(golden, expected, width, height)) << golden;
    ASSERT_EQ(width, gallery::Scene::kWidth);
    ASSERT_EQ(height, gallery::Scene::kHeight);
    const size_t differing = differingPixels(shot, expected);
    if (differing)
        g.save(shot, "gallery-differs.png");
    EXPECT_EQ(differing, 0u);
    // The list's own colours are in it: the selected row lies under accent
    // dim, the marked one under the accent, each over the list's inset.
    const Rect selected = g.scene.list->cellRect(1, 1);
    const Rect marked = g.scene.list->cellRect(3, 1);
    const uint32_t selectedPixel = shot[size_t(selected.y1 + 1) * gallery::Scene::kWidth + size_t(selected.x2 - 3)];
    const uint32_t markedPixel = shot[size_t(marked.y1 + 1) * gallery::Scene::kWidth + size_t(marked.x2 - 3)];
    EXPECT_EQ(selectedPixel & 0xffffff, vgltest::ruleOne(0xff121418, 0xd023707a));
    EXPECT_EQ(markedPixel & 0xffffff, vgltest::ruleOne(0xff121418, 0x603fb6c4));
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
