#pragma once

#include "platform/X11Display.h"
#include "vgl/Geometry.h"
#include "vgl/GuiEvents.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Menus: X has none, so the menu bar and the popup menus are ours, drawn in
// the skin's colours with its regular font.
namespace vgl {

class NativeWindow;
class Picture;

enum MenuItemFlags : uint32_t {
    kMenuItemDisabled = 0x1,
    kMenuItemChecked = 0x2,
    kMenuItemNewColumn = 0x4,
};

enum MenuItemKind : int32_t { kMenuCommand = 0, kMenuSubmenu = 1, kMenuSeparator = 2 };

class Menu {
public:
    // The largest item text taken; longer texts are cut.
    static constexpr size_t kMaxItemText = 1000;

    struct Item {
        std::string text; // with the accelerator text after a tab
        int32_t commandId = 0;
        uint32_t flags = 0;
        uint32_t accelerator = 0; // the key code, turned into an accelerator by the frame
        int32_t kind = kMenuCommand;
        std::unique_ptr<Menu> submenu;
    };

    Menu() = default;
    virtual ~Menu() = default;
    Menu(const Menu&) = delete;
    Menu& operator=(const Menu&) = delete;

    static std::unique_ptr<Menu> createMenuBar();
    void destroy() { mItems.clear(); }

    // Position -1 appends. Answers the position, the new item count for -1,
    // or 0 when the accelerator cannot be shown (nothing is inserted).
    int32_t insertItem(int32_t position, const char* text, int32_t commandId, uint32_t flags, uint32_t accelerator);
    int32_t insertSubmenu(int32_t position, const char* text, std::unique_ptr<Menu> submenu);
    int32_t insertSeparator(int32_t position);

    int32_t itemCount() const { return static_cast<int32_t>(mItems.size()); }
    int32_t itemId(int32_t position) const;
    int32_t itemKind(int32_t position) const;
    Menu* subMenu(int32_t position) const;
    const Item* item(int32_t position) const;
    Item* item(int32_t position);

    // Finds a command in this menu or its submenus, in item order.
    bool findItem(int32_t commandId, Menu*& holder, int32_t& position);
    void checkItem(int32_t commandId, bool checked);
    void enableItem(int32_t commandId, bool enabled);
    bool isChecked(int32_t commandId);

private:
    int32_t insert(int32_t position, Item item);
    std::vector<Item> mItems;
};

// A menu reference without ownership.
using MenuRef = Menu*;

void checkMenuItem(const MenuItemEvent& event, bool checked);

class PopupMenu {
public:
    PopupMenu() { create(); }
    void create();
    Menu& menu() { return *mMenu; }
    void setUseFirstSubmenu(bool on) { mUseFirstSubmenu = on; }

    // Shows the menu at the point (in the window's client coordinates; null:
    // at the pointer), tracks it and answers the chosen command or -1. Menu
    // updates go to the control and then to the main frame; with
    // sendCommand the choice goes the same way as a Command.
    int32_t track(GuiObject* control, WindowHandle* window, bool sendCommand, const Point* point);

private:
    std::unique_ptr<Menu> mMenu;
    bool mUseFirstSubmenu = false;
};

// True while a popup menu is being tracked; windows then skip their own menu
// update events.
bool isTrackingPopup();

// Offers MenuUpdate and MenuItemUpdate for a menu about to open: first to
// the receiver, then the main frame when the receiver took nothing.
void sendMenuUpdates(Menu& menu, GuiObject* receiver, bool recurse);

// Tracks a menu at a screen point; the choice or -1. Exposed for the bar.
int32_t trackMenuAt(Menu& menu, int32_t rootX, int32_t rootY);

// The drawn menu bar of a top-level window.
class MenuBar {
public:
    explicit MenuBar(NativeWindow& window);
    ~MenuBar();

    void setMenu(Menu* menu);
    Menu* menu() const { return mMenu; }
    bool owns(platform::X11WindowId id) const { return id && id == mBar; }
    void onNativeEvent(const platform::NativeEvent& event);
    void invalidate();
    void resize(int32_t width);
    // The X windows are gone (destroyed with the window they sat in).
    void forgetWindow();
    // The bar's title rectangles, in bar coordinates.
    Rect titleRect(int32_t index) const;
    // Opens the title's menu and tracks it, as a click on the title does.
    void openTitle(int32_t index);
    // The title whose menu is open, -1 for none.
    int32_t openTitleIndex() const { return mOpenTitle; }

private:
    void paint();

    NativeWindow& mWindow;
    platform::X11WindowId mBar = 0;
    Menu* mMenu = nullptr;
    int32_t mWidth = 0;
    int32_t mOpenTitle = -1;
};

} // namespace vgl
