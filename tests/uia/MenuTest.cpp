/*
 * Checks the menu model through its own calls: how items are placed and numbered, how an item's
 * text is built and cut, and how a command id is found through nested submenus. The update test
 * passes a menu to sendMenuUpdates with a receiver that records the ids it is offered and checks
 * one item in reply. The last test tracks a popup menu with no display to show it on.
 */
#include "support/GuiTestSupport.h"
#include "uia/AppFrame.h"
#include "vgl/Keys.h"
#include "vgl/Menu.h"

#include <gtest/gtest.h>

using namespace vgl;

TEST(MenuModel, InsertPositionsAndKinds)
{
    Menu menu;
    // Appending with -1 answers the new item count (1, 2, then 4 and 5), while the insert at
    // position 1 answers that position.
    EXPECT_EQ(menu.insertItem(-1, "One", 1, 0, 0), 1);
    EXPECT_EQ(menu.insertItem(-1, "Three", 3, kMenuItemDisabled, 0), 2);
    EXPECT_EQ(menu.insertItem(1, "Two", 2, 0, 'T' | kModCtrl), 1);
    EXPECT_EQ(menu.insertSeparator(-1), 4);
    EXPECT_EQ(menu.insertSubmenu(-1, "More", std::make_unique<Menu>()), 5);
    // The insert moved "Three" from index 1 to 2, so the order is One, Two, Three, separator,
    // More.
    EXPECT_EQ(menu.itemId(1), 2);
    EXPECT_EQ(menu.item(1)->text, "Two\tCtrl+T");
    EXPECT_EQ(menu.itemKind(3), kMenuSeparator);
    EXPECT_EQ(menu.itemKind(4), kMenuSubmenu);
    EXPECT_NE(menu.subMenu(4), nullptr);
    EXPECT_EQ(menu.itemKind(99), -1);
    EXPECT_EQ(menu.item(-1), nullptr);
}

TEST(MenuModel, AnItemWhoseKeyCannotBeShownIsNotInserted)
{
    Menu menu;
    EXPECT_EQ(menu.insertItem(-1, "Pad", 1, 0, 'P' | kKeypadFlag), 0);
    EXPECT_EQ(menu.itemCount(), 0);
}

TEST(MenuModel, OverlongTextsAreCut)
{
    Menu menu;
    const std::string text(5000, 'x');
    menu.insertItem(-1, text.c_str(), 1, 0, kKeyF1);
    // The limit applies to the text before the key name is added, so the whole is longer than
    // kMaxItemText by the tab and "F1".
    EXPECT_EQ(menu.item(0)->text, std::string(Menu::kMaxItemText, 'x') + "\tF1");
}

TEST(MenuModel, CheckFindsItemsInSubmenus)
{
    Menu bar;
    auto sub = std::make_unique<Menu>();
    auto deeper = std::make_unique<Menu>();
    deeper->insertItem(-1, "Deep", 77, 0, 0);
    sub->insertSubmenu(-1, "Deeper", std::move(deeper));
    bar.insertItem(-1, "Top", 1, 0, 0);
    bar.insertSubmenu(-1, "Sub", std::move(sub));
    Menu* holder = nullptr;
    int32_t position = -1;
    ASSERT_TRUE(bar.findItem(77, holder, position));
    // The holder is the menu that directly contains the item, not the one searched; "Sub" is at
    // index 1 because "Top" takes 0.
    EXPECT_EQ(holder, bar.subMenu(1)->subMenu(0));
    EXPECT_EQ(position, 0);
    bar.checkItem(77, true);
    EXPECT_TRUE(bar.isChecked(77));
    // The event names the bar, so checkMenuItem has to reach item 77 two levels down.
    MenuItemEvent event{77, &bar};
    checkMenuItem(event, false);
    EXPECT_FALSE(bar.isChecked(77));
    EXPECT_FALSE(bar.findItem(5, holder, position));
}

namespace {

class UpdateCounter : public GuiObject {
public:
    bool handleEvent(uint32_t code, void* data) override
    {
        if (code == kMenuUpdate) {
            ++menuUpdates;
            // True here means the whole menu is dealt with, and its items are then not offered one
            // by one.
            return takeMenuUpdate;
        }
        if (code == kMenuItemUpdate) {
            auto* e = static_cast<MenuItemEvent*>(data);
            items.push_back(e->commandId);
            if (e->commandId == 2)
                checkMenuItem(*e, true);
            return true;
        }
        return false;
    }
    bool takeMenuUpdate = false;
    int menuUpdates = 0;
    std::vector<int32_t> items;
};

} // namespace

TEST(MenuUpdates, ItemsAreOfferedUnlessTheMenuUpdateIsTaken)
{
    Menu menu;
    menu.insertItem(-1, "One", 1, 0, 0);
    menu.insertSeparator(-1);
    auto sub = std::make_unique<Menu>();
    sub->insertItem(-1, "Two", 2, 0, 0);
    menu.insertSubmenu(-1, "Sub", std::move(sub));
    UpdateCounter receiver;
    sendMenuUpdates(menu, &receiver, true);
    // The separator and the submenu's own entry are not offered, but the item inside the submenu
    // is.
    EXPECT_EQ(receiver.items, (std::vector<int32_t>{1, 2}));
    EXPECT_TRUE(menu.isChecked(2));
    receiver.items.clear();
    receiver.takeMenuUpdate = true;
    sendMenuUpdates(menu, &receiver, true);
    EXPECT_TRUE(receiver.items.empty());
}

TEST(PopupMenuTracking, WithoutADisplayNothingIsChosen)
{
    // The display another test opened would show the menu and wait for a
    // click.
    const WithoutDisplayScope noDisplay;
    PopupMenu popup;
    popup.menu().insertItem(-1, "One", 1, 0, 0);
    Point at{10, 10};
    EXPECT_EQ(popup.track(nullptr, nullptr, true, &at), -1);
}
