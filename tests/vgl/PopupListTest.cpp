/*
 * Tests PopupList by sending it mouse events and checking its layout, its open state and the
 * notifications it reports. PopupForm puts one list on a form and logs what the list sends;
 * DrumMenu adds an open two-level menu to that. Events go to the root list, which passes them on
 * to an open submenu. The open root is shared by the whole program through PopupList::openRoot(),
 * so a test must not leave a list open for the next one. The last tests cover item indices, saved
 * records and dragging the scroll bar.
 */
#include "vgl/PopupList.h"

#include "ControlTestSupport.h"
#include "VglTestSupport.h"

#include "vgl/ButtonMenu.h"
#include "vgl/Form.h"

#include <gtest/gtest.h>

#include <memory>

using vgl::PopupList;
using vgl::Rect;
using vgltest::button;
using vgltest::NotificationLog;

namespace {

// Without a font every item is 12 pixels high; the item area starts 4
// pixels inside the popup.
constexpr int32_t kItem = 12;

struct PopupForm {
    explicit PopupForm(vgl::Point size = {300, 400})
    {
        form.setSize(size);
        form.bindControls();
        // The list goes to the form as a raw pointer and is not deleted here.
        list = new PopupList;
        list->setId(9);
        list->setRect({0, 0, 10, 10});
        form.addControl(list);
        list->addListener(&log);
    }
    // Closing notifies the listeners. It has to happen here because log is declared last and is
    // destroyed before form.
    ~PopupForm()
    {
        if (list->isOpen())
            list->closeTree();
    }
    bool press(int32_t x, int32_t y, int32_t which = vgl::kButtonLeft)
    {
        auto e = button(x, y, vgl::kActionPressed, which);
        return list->dispatchEvent(vgl::kMouseButton, &e);
    }
    bool move(int32_t x, int32_t y)
    {
        vgl::MouseMoveEvent e{x, y, 0};
        return list->dispatchEvent(vgl::kMouseMove, &e);
    }
    vgl::Form form;
    PopupList* list;
    // The commit code is paired with the size of its payload, which a test later reads back as a
    // Choice.
    NotificationLog log{{vgl::kCommit, sizeof(PopupList::Choice)}};
};

TEST(PopupListLayout, TallListGetsAScrollBarAndTheWheelScrollsByItems)
{
    PopupForm f;
    // 200 items of 12 pixels need 2400, far more than the form's 400.
    for (int i = 0; i < 200; ++i)
        f.list->addItem("item", nullptr, i);
    f.list->popup(0, 0, nullptr, false, true);
    EXPECT_TRUE(f.list->hasScrollBar());
    EXPECT_EQ(f.list->popupRect().height(), 400);
    EXPECT_EQ(f.form.focus(), f.list);

    // A delta of -120 is one notch down. scrollY is 0 at the top and becomes negative further
    // down, so one item gives -12.
    vgl::MouseWheelEvent notch{10, 10, 0, -120};
    f.list->dispatchEvent(vgl::kMouseWheel, &notch);
    EXPECT_EQ(f.list->scrollY(), -kItem);
    // With Ctrl a notch moves by the height of the visible item area instead of by one item.
    notch.modifiers = int32_t(vgl::kModCtrl);
    f.list->dispatchEvent(vgl::kMouseWheel, &notch);
    EXPECT_EQ(f.list->scrollY(), -kItem - int32_t(f.list->itemArea().height()));
    // A thousand notches up, still with Ctrl, must stop at 0 and not scroll past the first item.
    notch.delta = 120000;
    f.list->dispatchEvent(vgl::kMouseWheel, &notch);
    EXPECT_EQ(f.list->scrollY(), 0);
}

TEST(PopupListLayout, OpeningAtTheCornerStaysInsideTheForm)
{
    PopupForm f;
    f.list->addItem("a", nullptr, 0);
    f.list->addItem("b", nullptr, 1);
    // The popup is 2 * 12 + 9 = 33 high, so it is moved up to start at 400 - 33 = 367 and end at
    // the form's edge.
    f.list->popup(299, 399, nullptr, false, false);
    const Rect r = f.list->popupRect();
    EXPECT_EQ(r.x2, 300);
    EXPECT_EQ(r.y2, 400);
    EXPECT_GE(r.x1, 0);
    EXPECT_EQ(r.height(), 2 * kItem + 9);
}

struct DrumMenu : PopupForm {
    DrumMenu()
    {
        list->addItem("Drums", nullptr, 0);
        list->addItem("Bass", nullptr, 1);
        auto sub = std::make_unique<PopupList>();
        sub->addItem("Kick", nullptr, 0);
        sub->addItem("Snare", nullptr, 1);
        // Taken before the move below; the submenu object stays at the same address when its
        // ownership passes to the list.
        drums = sub.get();
        // Item 0 must exist by now, since setSubmenu refuses an index out of range.
        list->setSubmenu(0, std::move(sub));
        list->popup(0, 0, nullptr, false, true);
    }
    PopupList* drums;
};

TEST(PopupListTree, HoverOpensSubmenuAndChoosingInItGivesItsPath)
{
    DrumMenu m;
    // Item 0 covers rows 4 to 15, so row 9 is inside it.
    EXPECT_TRUE(m.move(6, 4 + 5));
    ASSERT_TRUE(m.drums->isOpen());
    EXPECT_EQ(m.drums->popupRect().x1, m.list->popupRect().x2 + 1);
    // The root was given a 10 x 10 rectangle; once open it spans the submenu too, so a press there
    // falls inside the root.
    EXPECT_TRUE(m.list->rect().contains(m.drums->popupRect()));

    const Rect area = m.drums->itemArea();
    EXPECT_TRUE(m.press(area.x1, area.y1 + 2));
    EXPECT_FALSE(m.list->isOpen());
    EXPECT_FALSE(m.drums->isOpen());
    // The choice is reported before the item press that comes with closing.
    ASSERT_EQ(m.log.codes(), (std::vector<uint32_t>{vgl::kCommit, vgl::kItemPress}));
    const auto& choice = m.log.entries[0].as<PopupList::Choice>();
    EXPECT_EQ(choice.index, 0);
    EXPECT_EQ(choice.list, m.drums);
    EXPECT_EQ(m.list->selectedList(), m.drums);
    std::string path;
    EXPECT_TRUE(m.list->selectionPath(path));
    // Each level of the path, the first included, starts with a backslash.
    EXPECT_EQ(path, "\\Drums\\Kick");
    EXPECT_EQ(PopupList::openRoot(), nullptr);
}

TEST(PopupListTree, MovingToAnotherItemClosesTheSubmenu)
{
    DrumMenu m;
    m.move(6, 9);
    ASSERT_TRUE(m.drums->isOpen());
    EXPECT_TRUE(m.move(6, 4 + kItem + 5));
    EXPECT_FALSE(m.drums->isOpen());
    EXPECT_EQ(m.list->hover(), 1);
    // The return value says whether anything changed, so moving within the hovered item gives
    // false.
    EXPECT_FALSE(m.move(6, 4 + kItem + 6)); // same item: nothing changes
}

TEST(PopupListTree, ChoosingTheSubmenuItemItselfIsIgnored)
{
    DrumMenu m;
    m.press(6, 9);
    // An item with a submenu cannot be chosen, so the menu stays open and reports nothing.
    EXPECT_TRUE(m.list->isOpen());
    EXPECT_TRUE(m.log.entries.empty());
}

TEST(PopupListTree, PressOutsideClosesWithoutAChoice)
{
    DrumMenu m;
    EXPECT_TRUE(m.press(250, 350));
    EXPECT_FALSE(m.list->isOpen());
    // Closing without a choice sends the item press without a commit before it; that is how a
    // listener tells the two apart.
    EXPECT_EQ(m.log.codes(), (std::vector<uint32_t>{vgl::kItemPress}));
    std::string path;
    EXPECT_FALSE(m.list->selectionPath(path));
}

TEST(PopupListTree, ChoosingARootItemGivesItsPathAndTogglesItsCheck)
{
    DrumMenu m;
    m.list->setItemCheck(1, vgl::PopupItem::kChecked);
    m.press(10, 4 + kItem + 3);
    EXPECT_EQ(m.list->item(1).check, vgl::PopupItem::kUnchecked);
    std::string path;
    EXPECT_TRUE(m.list->selectionPath(path));
    EXPECT_EQ(path, "\\Bass");
    // Choosing closed the popup, so it has to be opened again before the second press turns the
    // check back on.
    m.list->popup(0, 0, nullptr, false, true);
    m.press(10, 4 + kItem + 3);
    EXPECT_EQ(m.list->item(1).check, vgl::PopupItem::kChecked);
}

TEST(PopupListTree, FocusTakenAwayClosesAndReports)
{
    DrumMenu m;
    // The event goes to the form, but the log listens to the list, so it holds what the list
    // reports on closing and not this commit.
    m.form.dispatchEvent(vgl::kCommit, nullptr);
    EXPECT_FALSE(m.list->isOpen());
    ASSERT_EQ(m.log.codes(), (std::vector<uint32_t>{vgl::kItemPress}));
}

TEST(PopupListTree, DeletingAnOpenListForgetsIt)
{
    auto list = std::make_unique<PopupList>();
    list->addItem("x", nullptr, 0);
    list->popup(0, 0, nullptr, false, false);
    EXPECT_EQ(PopupList::openRoot(), list.get());
    // The destructor must clear the shared root pointer, which would otherwise point at a deleted
    // list.
    list.reset();
    EXPECT_EQ(PopupList::openRoot(), nullptr);
}

TEST(PopupListItems, OutOfRangeIndicesChangeNothing)
{
    PopupList list;
    EXPECT_FALSE(list.setItemText(0, "x", nullptr));
    EXPECT_FALSE(list.setItemValue(-1, 3));
    EXPECT_FALSE(list.setItemCheck(5, 1));
    EXPECT_FALSE(list.setSubmenu(0, std::make_unique<PopupList>()));
    EXPECT_EQ(list.addItem("a", nullptr, 7), 0);
    // Without an alternative text the item uses its main text for it.
    EXPECT_EQ(list.item(0).altText, "a");
    list.clear();
    EXPECT_EQ(list.itemCount(), 0);
}

TEST(PopupListRecord, SeparatorAndItemsRoundTripAndDamageIsRefused)
{
    vgl::ButtonMenu menu;
    menu.menu().addSeparator();
    menu.menu().addItem("One", nullptr, 1);
    menu.menu().addItem("Two", nullptr, 2);
    const auto bytes = vgltest::writtenBytes(menu);
    vgl::ButtonMenu copy;
    vgltest::BytesReader in(bytes);
    ASSERT_TRUE(copy.read(in));
    ASSERT_EQ(copy.menu().itemCount(), 3);
    EXPECT_TRUE(copy.menu().item(0).separator);
    EXPECT_EQ(copy.menu().item(0).text, "");
    EXPECT_EQ(copy.menu().item(2).text, "Two");
    EXPECT_EQ(copy.menu().item(2).value, 2);
    EXPECT_EQ(vgltest::writtenBytes(copy), bytes);

    // Cuts off 1 to 11 bytes, so the damage falls at the end of the data.
    for (size_t cut = bytes.size() - 1; cut > bytes.size() - 12; --cut) {
        vgl::ButtonMenu truncated;
        vgltest::BytesReader shortIn(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(cut)));
        EXPECT_FALSE(truncated.read(shortIn)) << cut;
    }
}

TEST(PopupListRecord, HugeItemCountIsRefused)
{
    vgltest::Bytes b;
    b.u32(6).u32(0).u32(0).u32(10).u32(10).u8(1).u32(0).u32(7); // control record
    // The count 0xffffffff is over four billion, or -1 as an int32_t, and no item follows it.
    b.u32(1).u32(0xffffffff);
    PopupList list;
    vgltest::BytesReader in(b.data);
    EXPECT_FALSE(list.read(in));
}

} // namespace

namespace {

TEST(PopupListLayout, DraggingTheThumbScrollsByTheVisibleFraction)
{
    PopupForm f;
    for (int i = 0; i < 200; ++i)
        f.list->addItem("item", nullptr, i);
    f.list->popup(0, 0, nullptr, false, true);
    ASSERT_TRUE(f.list->hasScrollBar());
    // The thumb sits at the top of the track, right of the item area.
    const int32_t x = f.list->itemArea().x2 + 4 + 6;
    const int32_t y = f.list->itemArea().y1 + 4;
    EXPECT_TRUE(f.press(x, y));
    EXPECT_TRUE(f.list->isOpen());
    EXPECT_TRUE(f.move(x, y + 10));
    // The thumb covers the visible share of the list, so a pixel of drag scrolls 1 / fraction
    // pixels. If 400 of the 2400 were visible, the share would be 1/6 and a drag of 10 would
    // scroll about 60.
    const double fraction = double(f.list->itemArea().height()) / (200.0 * kItem);
    EXPECT_EQ(f.list->scrollY(), int32_t(-10 / fraction));
    auto release = button(x, y + 10, vgl::kActionReleased);
    f.list->dispatchEvent(vgl::kMouseButton, &release);
    EXPECT_TRUE(f.log.entries.empty()); // the scroll bar chooses nothing
}

} // namespace
