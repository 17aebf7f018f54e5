/*
 * Keeps trees of menu items, draws them as popup menus or as a window's menu bar, and tracks the
 * user's choice. A popup and a bar title both end in trackMenuAt(), where a stack of open levels
 * takes events from a hook while the message pump runs, until a command is chosen or the menu is
 * cancelled. Update events go out before a level opens, because opening measures the labels and
 * painting reads the flags. The chosen command is sent only after the tracker has destroyed its
 * windows, so the handler runs with that menu off the screen.
 */
#include "vgl/Menu.h"

#include "vgl/Chrome.h"
#include "vgl/Frame.h"
#include "vgl/Keys.h"
#include "vgl/MessagePump.h"
#include "vgl/Picture.h"
#include "vgl/Window.h"

#include <algorithm>
#include <vector>

namespace vgl {

namespace {

// A counter and not a flag, so that a popup tracked from inside another one does not end the outer
// one's tracking state. Only PopupMenu::track() raises it; menus opened from the bar leave it
// alone.
int32_t gPopupTracking = 0;

constexpr int32_t kItemHeight = 20;
constexpr int32_t kSeparatorHeight = 7;
constexpr int32_t kPadding = 4;
constexpr int32_t kTextIndent = 22;

// The text shown: up to the accelerator's tab, without the '&' that marks a
// mnemonic ("&&" shows one '&').
std::string labelOf(const std::string& text)
{
    // Only the first tab counts: "&Open\tCtrl+O" is cut to "&Open" here and comes out as "Open".
    const size_t tab = text.find('\t');
    const std::string label = tab == std::string::npos ? text : text.substr(0, tab);
    std::string shown;
    for (size_t i = 0; i < label.size(); ++i) {
        // Skipping the '&' and then adding the next character without looking at it is what turns
        // "A&&B" into "A&B". A lone '&' at the very end has nothing to mark and is shown.
        if (label[i] == '&' && i + 1 < label.size())
            ++i;
        shown += label[i];
    }
    return shown;
}

// The other half of labelOf(): what follows the first tab, or an empty string when there is no
// tab. The callers take an empty result to mean that no accelerator column is needed.
std::string acceleratorOf(const std::string& text)
{
    const size_t tab = text.find('\t');
    return tab == std::string::npos ? std::string() : text.substr(tab + 1);
}

// One open level of a tracked menu.
struct OpenMenu {
    Menu* menu = nullptr;
    platform::X11WindowId window = 0;
    Rect screen; // where it is on the screen
    // An index into the menu's items, -1 for none. It may rest on a disabled item, which paint()
    // then does not light up.
    int32_t highlighted = -1;
    // One rectangle for each menu item under the same index, separators included, so an index
    // found by hit() can be used on the menu directly.
    std::vector<Rect> items; // in menu coordinates
    Picture picture;
};

// Runs one menu from opening to choice. mLevels is the path of open menus, the root first and the
// deepest submenu last. Events change the highlight, which opens and closes deeper levels, until
// mDone ends the pump in run(). The root level stays until run() itself closes it.
class MenuTracker {
public:
    int32_t run(Menu& menu, int32_t rootX, int32_t rootY);

private:
    void open(Menu& menu, int32_t x, int32_t y);
    void closeFrom(size_t level);
    void paint(OpenMenu& level);
    bool onEvent(const platform::NativeEvent& event);
    // The level and item under a screen point; false when outside every level.
    bool hit(int32_t rootX, int32_t rootY, size_t& level, int32_t& item) const;
    void highlight(size_t level, int32_t item);
    void activate(size_t level, int32_t item);
    void moveHighlight(int32_t step);

    // Levels are held by pointer so that a reference to one stays valid when opening a submenu
    // makes the vector grow.
    std::vector<std::unique_ptr<OpenMenu>> mLevels;
    bool mDone = false;
    // Stays -1 unless activate() takes a command, so a cancelled menu needs no special handling.
    int32_t mResult = -1;
};

// Measures the menu, makes its window at the screen point and pushes it as the deepest level. The
// menu is not owned and must outlive the level.
void MenuTracker::open(Menu& menu, int32_t x, int32_t y)
{
    platform::X11Display* display = platform::X11Display::instance();
    auto level = std::make_unique<OpenMenu>();
    level->menu = &menu;
    const Chrome& chrome = Chrome::get();
    // The label column is at least 60 wide, and the height starts with the top padding. Two
    // commands around a separator give 4 + 20 + 7 + 20 + 4 = 55.
    int32_t labelWidth = 60, accelWidth = 0, height = kPadding;
    for (int32_t i = 0; i < menu.itemCount(); ++i) {
        const Menu::Item& item = *menu.item(i);
        const int32_t h = item.kind == kMenuSeparator ? kSeparatorHeight : kItemHeight;
        // Only the vertical extent is known yet; the sides are filled in below, once the widest
        // label and accelerator have been measured.
        level->items.push_back(Rect::fromSize(0, height, 0, h));
        height += h;
        labelWidth = std::max(labelWidth, chrome.textWidth(labelOf(item.text)));
        accelWidth = std::max(accelWidth, chrome.textWidth(acceleratorOf(item.text)));
    }
    height += kPadding;
    // The accelerator column and its gap of 24 are added only when some item has an accelerator.
    // With labels 60 wide and none, the width is 22 + 60 + 24 = 106; with accelerators 40 wide it
    // is 170.
    const int32_t width = kTextIndent + labelWidth + (accelWidth ? 24 + accelWidth : 0) + 24;
    for (Rect& r : level->items) {
        r.x1 = kPadding / 2;
        r.x2 = width - kPadding / 2;
    }
    // Keep the menu on the screen.
    x = std::clamp(x, 0, std::max(display->screenWidth() - width, 0));
    // The inner max keeps the upper bound from going below 0 when the menu is larger than the
    // screen, as std::clamp needs ordered bounds. Such a menu starts at the screen's edge.
    y = std::clamp(y, 0, std::max(display->screenHeight() - height, 0));
    level->screen = Rect::fromSize(x, y, width, height);
    level->picture.resize(width, height, true);
    platform::WindowRequest request;
    request.x = x;
    request.y = y;
    request.width = width;
    request.height = height;
    request.overrideRedirect = true;
    request.background = Chrome::kPanel;
    level->window = display->createWindow(request);
    display->showWindow(level->window, true);
    paint(*level);
    // The pointer is grabbed once, for the root level. Submenus rely on that grab, and run()
    // releases it.
    if (mLevels.empty())
        display->grabPointer(level->window);
    mLevels.push_back(std::move(level));
}

// Closes from the deepest level up, leaving the first `level` levels open. The X window is
// destroyed by hand because OpenMenu holds just its id.
void MenuTracker::closeFrom(size_t level)
{
    platform::X11Display* display = platform::X11Display::instance();
    while (mLevels.size() > level) {
        display->destroyWindow(mLevels.back()->window);
        mLevels.pop_back();
    }
}

// Redraws the whole level into its picture and then copies that to the window in one go. It is
// used for the first showing, for highlight changes and for exposure.
void MenuTracker::paint(OpenMenu& level)
{
    const Chrome& chrome = Chrome::get();
    Picture& p = level.picture;
    p.fillArea(0, 0, p.width(), p.height(), Chrome::kPanel);
    p.drawHLine(0, 0, p.width(), Chrome::kPanelEdge);
    p.drawHLine(0, p.height() - 1, p.width(), Chrome::kPanelEdge);
    p.drawVLine(0, 0, p.height(), Chrome::kPanelEdge);
    p.drawVLine(p.width() - 1, 0, p.height(), Chrome::kPanelEdge);
    for (int32_t i = 0; i < level.menu->itemCount(); ++i) {
        const Menu::Item& item = *level.menu->item(i);
        const Rect& r = level.items[static_cast<size_t>(i)];
        if (item.kind == kMenuSeparator) {
            // The line is inset by 4 at both ends, hence the 8 off the width, and runs through the
            // middle of the separator's 7 rows, at offset 3.
            p.drawHLine(r.x1 + 4, r.y1 + kSeparatorHeight / 2, static_cast<int32_t>(r.width()) - 8,
                        Chrome::kPanelEdge);
            continue;
        }
        const bool disabled = item.flags & kMenuItemDisabled;
        // A disabled item keeps its greyed text and gets no accent, even when the pointer or the
        // arrow keys have put the highlight on it.
        const bool lit = i == level.highlighted && !disabled;
        if (lit)
            p.fillArea(r, Chrome::kAccent);
        const Chrome::TextStyle style = disabled ? Chrome::TextStyle::Disabled
                                        : lit    ? Chrome::TextStyle::OnAccent
                                                 : Chrome::TextStyle::Normal;
        if (item.flags & kMenuItemChecked)
            chrome.drawText(p, r.x1 + 6, r.y1, static_cast<int32_t>(r.height()), "\xd7", style);
        chrome.drawText(p, r.x1 + kTextIndent, r.y1, static_cast<int32_t>(r.height()), labelOf(item.text), style);
        const std::string accel = acceleratorOf(item.text);
        // Accelerators are aligned on the right: the text ends 16 before the item's edge, which
        // leaves room for the submenu mark at 12.
        if (!accel.empty())
            chrome.drawText(p, r.x2 - 16 - chrome.textWidth(accel), r.y1, static_cast<int32_t>(r.height()), accel,
                            style);
        if (item.kind == kMenuSubmenu)
            chrome.drawText(p, r.x2 - 12, r.y1, static_cast<int32_t>(r.height()), ">", style);
    }
    platform::X11Display::instance()->putImage(level.window, p.pixels(), p.width(), p.width(), p.height(), 0, 0, 0,
                                               0, p.width(), p.height());
}

bool MenuTracker::hit(int32_t rootX, int32_t rootY, size_t& level, int32_t& item) const
{
    // The deepest level is asked first, because a submenu overlaps its parent by two pixels and
    // lies on top there.
    for (size_t l = mLevels.size(); l-- > 0;) {
        const OpenMenu& m = *mLevels[l];
        if (!m.screen.containsPoint(rootX, rootY))
            continue;
        level = l;
        // A point on the padding is inside the level but on no item, so the result is true with
        // item -1. highlight() uses that to clear the highlight.
        item = -1;
        for (size_t i = 0; i < m.items.size(); ++i)
            if (m.items[i].containsPoint(rootX - m.screen.x1, rootY - m.screen.y1))
                item = static_cast<int32_t>(i);
        return true;
    }
    return false;
}

// Moves the highlight of one level and brings the deeper levels into line with it: a submenu that
// belongs to another item is closed, and the item's own submenu is opened if it has one.
void MenuTracker::highlight(size_t level, int32_t item)
{
    OpenMenu& m = *mLevels[level];
    if (m.highlighted != item) {
        m.highlighted = item;
        paint(m);
    }
    // Staying on the item whose submenu is open keeps that submenu. For a plain command subMenu()
    // is null and matches no open level, so moving onto it closes everything deeper.
    if (level + 1 < mLevels.size() && (item < 0 || mLevels[level + 1]->menu != m.menu->subMenu(item)))
        closeFrom(level + 1);
    // This must be the deepest level, otherwise the submenu is already open and would be opened a
    // second time with each pointer motion.
    if (item >= 0 && m.menu->itemKind(item) == kMenuSubmenu && level + 1 == mLevels.size()
        && !(m.menu->item(item)->flags & kMenuItemDisabled)) {
        Menu* sub = m.menu->subMenu(item);
        // With no receiver the updates go to the main frame. They come before open() so that
        // changed texts and flags are measured and drawn.
        sendMenuUpdates(*sub, nullptr, false);
        const Rect& r = m.items[static_cast<size_t>(item)];
        // Taking the padding off lines up the submenu's first item with the item it came from. In
        // a menu at y 100 with the item at 24, the submenu starts at 120 and its first item at
        // 124.
        open(*sub, m.screen.x2 - 2, m.screen.y1 + r.y1 - kPadding);
    }
}

// Takes an enabled command as the result and ends the tracking. Padding, separators, submenu
// titles and disabled items do nothing, so the menu stays open on them.
void MenuTracker::activate(size_t level, int32_t item)
{
    const OpenMenu& m = *mLevels[level];
    if (item < 0 || item >= m.menu->itemCount())
        return;
    const Menu::Item& it = *m.menu->item(item);
    if (it.kind != kMenuCommand || (it.flags & kMenuItemDisabled))
        return;
    mResult = it.commandId;
    mDone = true;
}

// Moves the highlight of the deepest level by one, wrapping round and passing over separators. It
// does not open submenus; that takes the right arrow or Enter.
void MenuTracker::moveHighlight(int32_t step)
{
    if (mLevels.empty())
        return;
    const size_t level = mLevels.size() - 1;
    OpenMenu& m = *mLevels[level];
    const int32_t n = m.menu->itemCount();
    int32_t i = m.highlighted;
    // At most n steps, so a menu of nothing but separators ends the search with the highlight
    // unchanged. With no items the body is not entered and there is no division by zero.
    for (int32_t tries = 0; tries < n; ++tries) {
        // Without a highlight the start lies just outside the list. For n = 3, down gives (-1 + 1
        // + 3) % 3 = 0 and up gives (3 - 1 + 3) % 3 = 2. The added n keeps the sum from going
        // negative at item 0.
        i = ((i < 0 ? (step > 0 ? -1 : n) : i) + step + n) % n;
        if (m.menu->itemKind(i) != kMenuSeparator) {
            m.highlighted = i;
            paint(m);
            return;
        }
    }
}

// Pointer and key events are answered with true even when they change nothing. Exposure is
// answered with true just for the tracker's own windows, and other event types with false.
bool MenuTracker::onEvent(const platform::NativeEvent& event)
{
    using T = platform::NativeEventType;
    size_t level = 0;
    int32_t item = -1;
    switch (event.type) {
    case T::Motion:
        if (hit(event.rootX, event.rootY, level, item))
            highlight(level, item);
        return true;
    case T::ButtonDown:
        if (!hit(event.rootX, event.rootY, level, item))
            mDone = true; // a click elsewhere cancels
        return true;
    case T::ButtonUp:
        // A release outside the levels is ignored. This lets the button that opened the menu come
        // up over the bar title without cancelling it.
        if (hit(event.rootX, event.rootY, level, item))
            activate(level, item);
        return true;
    case T::KeyDown: {
        const int32_t vk = platform::X11Display::virtualKeyOf(event.baseKeysym);
        const int32_t key = keyFromVirtualKey(vk);
        // Keys act on the deepest level. There is one at any time here, since the branches below
        // close only submenus.
        OpenMenu& top = *mLevels.back();
        if (key == kKeyEsc || key == kKeyArrowLeft) {
            // On the root level Escape cancels and the left arrow does nothing. Deeper down both
            // close one submenu and leave its title highlighted in the parent.
            if (mLevels.size() == 1) {
                if (key == kKeyEsc)
                    mDone = true;
            } else {
                closeFrom(mLevels.size() - 1);
            }
        } else if (key == kKeyArrowDown) {
            moveHighlight(1);
        } else if (key == kKeyArrowUp) {
            moveHighlight(-1);
        } else if (key == kKeyArrowRight && top.highlighted >= 0) {
            const int32_t h = top.highlighted;
            // Clearing the highlight first makes highlight() see a change and repaint, although
            // the item is the same.
            top.highlighted = -1;
            highlight(mLevels.size() - 1, h);
        } else if (key == kKeyEnter && top.highlighted >= 0) {
            if (top.menu->itemKind(top.highlighted) == kMenuSubmenu) {
                const int32_t h = top.highlighted;
                top.highlighted = -1;
                highlight(mLevels.size() - 1, h);
            } else {
                activate(mLevels.size() - 1, top.highlighted);
            }
        }
        return true;
    }
    case T::KeyUp:
        return true;
    case T::Exposed:
        for (auto& l : mLevels)
            if (l->window == event.window) {
                paint(*l);
                return true;
            }
        return false;
    default:
        return false;
    }
}

// Answers the chosen command id, or -1 when the menu was cancelled, is empty or there is no
// display. It returns only after the pump has ended.
int32_t MenuTracker::run(Menu& menu, int32_t rootX, int32_t rootY)
{
    platform::X11Display* display = platform::X11Display::instance();
    if (!display || menu.itemCount() == 0)
        return -1;
    open(menu, rootX, rootY);
    const uint32_t hook = pushEventHook([this](const platform::NativeEvent& e) { return onEvent(e); });
    pumpUntil([this] { return mDone; });
    // The hook holds a pointer to this tracker, so it must be gone before the tracker is
    // destroyed.
    removeEventHook(hook);
    display->ungrabPointer();
    closeFrom(0);
    return mResult;
}

} // namespace

// ---------------------------------------------------------------- Menu

std::unique_ptr<Menu> Menu::createMenuBar()
{
    return std::make_unique<Menu>();
}

// Any negative position, or one past the end, appends. A negative one answers the new item count,
// so the first append to an empty menu gives 1; otherwise the position passed in comes back
// unchanged.
int32_t Menu::insert(int32_t position, Item item)
{
    if (position < 0 || position >= itemCount()) {
        mItems.push_back(std::move(item));
        return position < 0 ? itemCount() : position;
    }
    mItems.insert(mItems.begin() + position, std::move(item));
    return position;
}

int32_t Menu::insertItem(int32_t position, const char* text, int32_t commandId, uint32_t flags, uint32_t accelerator)
{
    std::string accel;
    if (!acceleratorText(accelerator, accel))
        return 0;
    Item item;
    // The cut applies to the caller's text before the accelerator is joined on, so a long label
    // cannot push the accelerator out. A null text counts as empty.
    item.text = std::string(text ? text : "").substr(0, kMaxItemText) + accel;
    item.commandId = commandId;
    item.flags = flags;
    item.accelerator = accelerator;
    return insert(position, std::move(item));
}

int32_t Menu::insertSubmenu(int32_t position, const char* text, std::unique_ptr<Menu> submenu)
{
    Item item;
    item.text = std::string(text ? text : "").substr(0, kMaxItemText);
    item.kind = kMenuSubmenu;
    item.commandId = -1;
    item.submenu = std::move(submenu);
    // A null submenu becomes an empty one. highlight() and sendMenuUpdates() dereference the
    // submenu of a submenu item without a check and depend on this.
    if (!item.submenu)
        item.submenu = std::make_unique<Menu>();
    return insert(position, std::move(item));
}

int32_t Menu::insertSeparator(int32_t position)
{
    Item item;
    item.kind = kMenuSeparator;
    item.commandId = 0;
    return insert(position, std::move(item));
}

// Null for a position outside the menu. The pointer leads into the item vector, so inserting items
// or destroy() can leave it dangling.
const Menu::Item* Menu::item(int32_t position) const
{
    return position >= 0 && position < itemCount() ? &mItems[static_cast<size_t>(position)] : nullptr;
}

Menu::Item* Menu::item(int32_t position)
{
    return position >= 0 && position < itemCount() ? &mItems[static_cast<size_t>(position)] : nullptr;
}

int32_t Menu::itemId(int32_t position) const
{
    const Item* i = item(position);
    return i ? i->commandId : -1;
}

int32_t Menu::itemKind(int32_t position) const
{
    const Item* i = item(position);
    return i ? i->kind : -1;
}

Menu* Menu::subMenu(int32_t position) const
{
    const Item* i = item(position);
    return i ? i->submenu.get() : nullptr;
}

// Searches depth first and stops at the first match, so a duplicate id later in the tree is not
// reached. The position belongs to the holder, which may be a nested submenu. Without a match both
// outputs keep their values.
bool Menu::findItem(int32_t commandId, Menu*& holder, int32_t& position)
{
    for (int32_t i = 0; i < itemCount(); ++i) {
        Item& it = mItems[static_cast<size_t>(i)];
        if (it.kind == kMenuCommand && it.commandId == commandId) {
            holder = this;
            position = i;
            return true;
        }
        if (it.submenu && it.submenu->findItem(commandId, holder, position))
            return true;
    }
    return false;
}

void Menu::checkItem(int32_t commandId, bool checked)
{
    Menu* holder = nullptr;
    int32_t position = -1;
    if (findItem(commandId, holder, position)) {
        Item& it = *holder->item(position);
        // The other flags are kept: unchecking an item with flags 0x3 leaves 0x1, still disabled.
        // An unknown id changes nothing.
        it.flags = checked ? it.flags | kMenuItemChecked : it.flags & ~uint32_t{kMenuItemChecked};
    }
}

void Menu::enableItem(int32_t commandId, bool enabled)
{
    Menu* holder = nullptr;
    int32_t position = -1;
    if (findItem(commandId, holder, position)) {
        Item& it = *holder->item(position);
        it.flags = enabled ? it.flags & ~uint32_t{kMenuItemDisabled} : it.flags | kMenuItemDisabled;
    }
}

bool Menu::isChecked(int32_t commandId)
{
    Menu* holder = nullptr;
    int32_t position = -1;
    // The search runs first because it fills in holder, which is null for an unknown command; that
    // case answers false.
    return findItem(commandId, holder, position) && (holder->item(position)->flags & kMenuItemChecked);
}

void checkMenuItem(const MenuItemEvent& event, bool checked)
{
    if (event.menu)
        event.menu->checkItem(event.commandId, checked);
}

// ---------------------------------------------------------------- tracking

bool isTrackingPopup()
{
    return gPopupTracking > 0;
}

namespace {

// Asks the receiver first and the main frame only if the receiver is null or declines. The frame
// is not asked twice when it is itself the receiver. True means that one of them took the event.
bool offer(GuiObject* receiver, uint32_t code, void* data)
{
    if (receiver && receiver->dispatchEvent(code, data))
        return true;
    FrameLink* frame = mainFrameLink();
    return frame && frame != receiver && frame->dispatchEvent(code, data);
}

} // namespace

void sendMenuUpdates(Menu& menu, GuiObject* receiver, bool recurse)
{
    // The id -1 marks an update for the menu as a whole. Whoever takes it answers for the entire
    // menu, so neither the items nor the submenus are offered after that.
    MenuItemEvent update{-1, &menu};
    if (offer(receiver, kMenuUpdate, &update))
        return;
    // The count is read again on each turn, so a handler that adds or removes items does not leave
    // the loop with an old limit.
    for (int32_t i = 0; i < menu.itemCount(); ++i) {
        if (menu.itemKind(i) == kMenuCommand) {
            MenuItemEvent itemUpdate{menu.itemId(i), &menu};
            offer(receiver, kMenuItemUpdate, &itemUpdate);
        } else if (recurse && menu.itemKind(i) == kMenuSubmenu) {
            sendMenuUpdates(*menu.subMenu(i), receiver, true);
        }
    }
}

int32_t trackMenuAt(Menu& menu, int32_t rootX, int32_t rootY)
{
    MenuTracker tracker;
    return tracker.run(menu, rootX, rootY);
}

// Starts over with an empty menu. The old one is destroyed, so references obtained from menu()
// before this call are no longer valid.
void PopupMenu::create()
{
    mMenu = std::make_unique<Menu>();
    mUseFirstSubmenu = false;
}

int32_t PopupMenu::track(GuiObject* control, WindowHandle* window, bool sendCommand, const Point* point)
{
    ++gPopupTracking;
    // Lowers the counter on every way out, including the early returns. It lives to the end of
    // track(), so isTrackingPopup() is still true while the command below is dispatched.
    struct Leave {
        ~Leave() { --gPopupTracking; }
    } leave;
    platform::X11Display* display = platform::X11Display::instance();
    if (!display)
        return -1;
    int32_t rootX = 0, rootY = 0;
    // The point needs a window to convert it to screen coordinates. If either is null, the menu
    // opens at the pointer.
    if (point && window) {
        const Point p = window->clientToScreen(*point);
        rootX = p.x;
        rootY = p.y;
    } else {
        uint32_t state = 0;
        if (!display->queryPointer(rootX, rootY, state))
            return -1;
    }
    Menu* menu = mMenu.get();
    // Shows the first item that has a submenu as the popup, passing over commands and separators.
    // Without such an item there is nothing to show and the answer is -1.
    if (mUseFirstSubmenu) {
        menu = nullptr;
        for (int32_t i = 0; i < mMenu->itemCount() && !menu; ++i)
            menu = mMenu->subMenu(i);
        if (!menu)
            return -1;
    }
    // All levels are updated up front with the control as receiver. The tracker's own updates for
    // an opening submenu reach just the main frame.
    sendMenuUpdates(*menu, control, true);
    const int32_t chosen = trackMenuAt(*menu, rootX, rootY);
    // -1 means no choice, so a command with a negative id is not sent.
    if (sendCommand && chosen >= 0) {
        CommandEvent command{chosen};
        offer(control, kCommand, &command);
    }
    return chosen;
}

// ---------------------------------------------------------------- MenuBar

MenuBar::MenuBar(NativeWindow& window) : mWindow(window)
{
    platform::X11Display* display = platform::X11Display::instance();
    mWidth = window.getSize(true).x;
    platform::WindowRequest request;
    request.parent = window.frameId();
    request.width = mWidth;
    request.height = NativeWindow::kMenuBarHeight;
    request.background = Chrome::kPanel;
    mBar = display->createWindow(request);
    registerNativeWindow(mBar, &window);
    display->showWindow(mBar, true);
}

// Only the registration is undone here; X destroys a child window together with its parent.
MenuBar::~MenuBar()
{
    if (mBar)
        unregisterNativeWindow(mBar);
}

void MenuBar::forgetWindow()
{
    if (mBar)
        unregisterNativeWindow(mBar);
    // With the id at 0, later calls to paint(), resize() and the destructor leave the dead window
    // alone.
    mBar = 0;
}

// The menu is not owned and must stay alive until another one, or null, is set. Null leaves an
// empty bar.
void MenuBar::setMenu(Menu* menu)
{
    mMenu = menu;
    invalidate();
}

void MenuBar::resize(int32_t width)
{
    mWidth = width;
    if (platform::X11Display* display = platform::X11Display::instance(); display && mBar)
        display->moveResizeWindow(mBar, 0, 0, width, NativeWindow::kMenuBarHeight);
    invalidate();
}

void MenuBar::invalidate()
{
    if (mBar)
        paint();
}

// Adds up the title widths from the left on each call, so text changes take effect at once. Titles
// start at 4 and are 16 wider than their text: texts of 30 and 40 give 4 to 50 and 50 to 106. The
// result is empty without a menu or for an index outside it.
Rect MenuBar::titleRect(int32_t index) const
{
    if (!mMenu || index < 0 || index >= mMenu->itemCount())
        return {};
    const Chrome& chrome = Chrome::get();
    int32_t x = 4;
    for (int32_t i = 0; i < mMenu->itemCount(); ++i) {
        const int32_t w = chrome.textWidth(labelOf(mMenu->item(i)->text)) + 16;
        if (i == index)
            return Rect::fromSize(x, 0, w, NativeWindow::kMenuBarHeight);
        x += w;
    }
    return {};
}

void MenuBar::paint()
{
    platform::X11Display* display = platform::X11Display::instance();
    if (!display || !mBar || mWidth <= 0)
        return;
    Picture p;
    if (!p.resize(mWidth, NativeWindow::kMenuBarHeight, true))
        return;
    const Chrome& chrome = Chrome::get();
    p.fillArea(0, 0, mWidth, p.height(), Chrome::kPanel);
    p.drawHLine(0, p.height() - 1, mWidth, Chrome::kPanelEdge);
    for (int32_t i = 0; mMenu && i < mMenu->itemCount(); ++i) {
        const Rect r = titleRect(i);
        const bool open = i == mOpenTitle;
        if (open)
            p.fillArea(r, Chrome::kAccent);
        // The 8 is half of the 16 that titleRect() adds, which centres the text. One row less in
        // height keeps it off the edge line at the bottom.
        chrome.drawText(p, r.x1 + 8, r.y1, static_cast<int32_t>(r.height()) - 1, labelOf(mMenu->item(i)->text),
                        open ? Chrome::TextStyle::OnAccent : Chrome::TextStyle::Normal);
    }
    display->putImage(mBar, p.pixels(), p.width(), p.width(), p.height(), 0, 0, 0, 0, p.width(), p.height());
}

void MenuBar::openTitle(int32_t index)
{
    if (!mMenu || index < 0 || index >= mMenu->itemCount())
        return;
    const Menu::Item& title = *mMenu->item(index);
    // A command placed directly on the bar has no menu to open and is sent at once.
    if (title.kind == kMenuCommand) {
        mWindow.sendCommand(title.commandId);
        return;
    }
    Menu* sub = mMenu->subMenu(index);
    if (!sub)
        return;
    if (!isTrackingPopup()) {
        // Only this submenu is updated here, item by item if the window does not take the menu as
        // a whole. Nested ones get their updates when the tracker opens them.
        MenuItemEvent update{-1, sub};
        if (!mWindow.dispatchEvent(kMenuUpdate, &update, true))
            for (int32_t i = 0; i < sub->itemCount(); ++i)
                if (sub->itemKind(i) == kMenuCommand) {
                    MenuItemEvent itemUpdate{sub->itemId(i), sub};
                    mWindow.dispatchEvent(kMenuItemUpdate, &itemUpdate, true);
                }
    }
    const Rect r = titleRect(index);
    int32_t rootX = 0, rootY = 0;
    platform::X11Display::instance()->toRoot(mBar, r.x1, r.y2, rootX, rootY);
    // Set before painting so that the title stays lit for as long as its menu is open.
    mOpenTitle = index;
    paint();
    const int32_t chosen = trackMenuAt(*sub, rootX, rootY);
    mOpenTitle = -1;
    // Tracking pumps events, so the window may have been destroyed in the meantime. forgetWindow()
    // then leaves mBar at 0, and the command is held back if the window is gone.
    if (mBar)
        paint();
    if (chosen >= 0 && !mWindow.gone())
        mWindow.sendCommand(chosen);
}

void MenuBar::onNativeEvent(const platform::NativeEvent& event)
{
    using T = platform::NativeEventType;
    if (event.type == T::Exposed) {
        paint();
    } else if (event.type == T::ButtonDown && event.button == 1 && mMenu) {
        for (int32_t i = 0; i < mMenu->itemCount(); ++i)
            if (titleRect(i).containsPoint(event.x, event.y)) {
                openTitle(i);
                // Leaves the loop right after tracking, before the menu is read again, since a
                // command may have changed it.
                break;
            }
    }
}

} // namespace vgl
