/*
 * Tests a button that opens a popup list and takes over the chosen item as its state and label. A
 * press sent to the form makes the button ask its listeners with kItemPress; Refiller rebuilds the
 * list at that moment, and a click on a row ends in kCommit. The popup mode is global, so MenuForm
 * sets it to 0 when it is built and again when it goes.
 */
#include "vgl/ButtonMenu.h"

#include "ControlTestSupport.h"

#include "vgl/Form.h"
#include "vgl/Keys.h"

#include <gtest/gtest.h>

using vgl::ButtonMenu;
using vgl::PopupList;
using vgltest::button;
using vgltest::NotificationLog;

namespace {

// Refills the menu when asked, as the forms do before it opens.
struct Refiller : NotificationLog {
    Refiller() : NotificationLog({{vgl::kCommit, sizeof(vgl::Switch::Commit)}}) {}
    bool onControlEvent(int32_t id, uint32_t code, void* data) override
    {
        // The event is logged before it is answered, so the log holds every code, including those
        // refused with false.
        NotificationLog::onControlEvent(id, code, data);
        if (code != vgl::kItemPress)
            return false;
        // Rebuilding starts with clear(), so opening twice does not double the items. The third
        // argument is the count before each addition, which numbers them 0 to 3.
        PopupList* menu = static_cast<ButtonMenu::Opening*>(data)->menu;
        menu->clear();
        for (const char* name : {"Out 1", "Out 2", "Out 3", "Out 4"})
            menu->addItem(name, nullptr, menu->itemCount());
        return true;
    }
};

struct MenuForm {
    MenuForm()
    {
        vgl::setButtonMenuPopupMode(0);
        form.setSize({300, 200});
        form.bindControls();
        menu = new ButtonMenu;
        menu->setId(4);
        menu->setRect({10, 10, 60, 24});
        form.addControl(menu);
        menu->addListener(&refill);
        // This item must disappear on opening: the tests expect 4 items, not 5.
        menu->menu().addItem("stale", nullptr, 0);
    }
    ~MenuForm() { vgl::setButtonMenuPopupMode(0); }
    vgl::Form form;
    ButtonMenu* menu;
    Refiller refill;
};

TEST(ButtonMenuChoice, RefilledMenuOpensAtTheButtonAndTheChoiceBecomesStateAndLabel)
{
    MenuForm f;
    auto press = button(20, 15, vgl::kActionPressed);
    EXPECT_TRUE(f.form.dispatchEvent(vgl::kMouseButton, &press));
    PopupList& list = f.menu->menu();
    ASSERT_TRUE(list.isOpen());
    EXPECT_EQ(list.itemCount(), 4);
    EXPECT_EQ(list.popupRect().x1, 10);
    EXPECT_EQ(list.popupRect().y1, 10);
    EXPECT_EQ(f.refill.codes(), (std::vector<uint32_t>{vgl::kItemPress}));

    // Aims two pixels into the row with index 3, the fourth one, hence state 3 and the label "Out
    // 4".
    const int32_t y = list.itemArea().y1 + 3 * list.itemHeight() + 2;
    auto choose = button(list.itemArea().x1, y, vgl::kActionPressed);
    list.dispatchEvent(vgl::kMouseButton, &choose);
    EXPECT_FALSE(list.isOpen());
    EXPECT_EQ(f.menu->state(), 3u);
    EXPECT_EQ(f.menu->look().text(), "Out 4");
    ASSERT_EQ(f.refill.codes(), (std::vector<uint32_t>{vgl::kItemPress, vgl::kCommit}));
    // The log keeps the event's data as raw bytes, in the size given to Refiller's constructor, so
    // they can be read as a Commit after the event is over.
    const auto& commit = *reinterpret_cast<const vgl::Switch::Commit*>(f.refill.entries[1].record.data());
    EXPECT_EQ(commit.code, vgl::kCommit);
    EXPECT_EQ(commit.state, 3u);
}

TEST(ButtonMenuChoice, BelowModeOpensUnderTheButtonAndOtherModesOpenNothing)
{
    MenuForm f;
    vgl::setButtonMenuPopupMode(1);
    auto press = button(20, 15, vgl::kActionPressed);
    f.form.dispatchEvent(vgl::kMouseButton, &press);
    ASSERT_TRUE(f.menu->menu().isOpen());
    // In mode 1 the list starts at the button's bottom edge, y = 24, instead of its top at 10.
    EXPECT_EQ(f.menu->menu().popupRect().y1, 24);
    f.menu->menu().closeTree();

    vgl::setButtonMenuPopupMode(7);
    f.form.dispatchEvent(vgl::kMouseButton, &press);
    EXPECT_FALSE(f.menu->menu().isOpen());
}

TEST(ButtonMenuChoice, EscapeClosesTheMenu)
{
    MenuForm f;
    auto press = button(20, 15, vgl::kActionPressed);
    f.form.dispatchEvent(vgl::kMouseButton, &press);
    vgl::KeyDownEvent esc{vgl::kKeyEsc, -1, true};
    EXPECT_TRUE(f.menu->dispatchEvent(vgl::kKeyDown, &esc));
    EXPECT_FALSE(f.menu->menu().isOpen());
    // With the menu closed Escape is not consumed, so it stays available to others.
    EXPECT_FALSE(f.menu->dispatchEvent(vgl::kKeyDown, &esc));
}

TEST(ButtonMenuChoice, SetValueSelectsTheItemAndLabelsIt)
{
    MenuForm f;
    // The menu is not opened here, so no refill happens: "stale" stays item 0 and "fresh" becomes
    // item 1.
    f.menu->menu().addItem("fresh", nullptr, 1);
    f.menu->setValue(1);
    EXPECT_EQ(f.menu->state(), 1u);
    EXPECT_EQ(f.menu->menu().selection(), 1);
    EXPECT_EQ(f.menu->look().text(), "fresh");
    f.menu->setShowSelection(false);
    // With showing switched off, choosing item 0 must not replace the label by "stale".
    f.menu->setValue(0);
    EXPECT_EQ(f.menu->look().text(), "fresh");
}

TEST(ButtonMenuKinds, RegisteredUnderItsName)
{
    vgltest::ProbeKinds clean;
    ButtonMenu::registerKind();
    std::unique_ptr<vgl::Control> c(vgl::createControlByKind("ButtonMenu"));
    EXPECT_NE(dynamic_cast<ButtonMenu*>(c.get()), nullptr);
}

} // namespace
