/*
 * Drives popup menus and a menu bar in real X windows with faked pointer moves, clicks and keys,
 * and checks which command id comes back and who is told of it. A popup holds its caller until a
 * choice is made or dropped, so each test first queues its input in a TickScript and then calls
 * track inside runModal. Positions are worked out from fixed row heights, so the item order in
 * fillPopup and the pixel constants belong together. The last two tests link a frame of their own
 * as the main frame before creating the main window, and follow menu commands and close queries to
 * it.
 */
#include "support/GuiTestSupport.h"

#include "vgl/Keys.h"
#include "vgl/Menu.h"

#include <X11/keysym.h>

#include <cstdlib>

using namespace vgl;

namespace {

// Items of a popup: padding 4, then rows of 20 pixels (separators 7).
constexpr int32_t kFirstRowMiddle = 4 + 10;
// The middle of row n, counted from 0, lies at 14 + 20 * n below the popup's top: 34 for "Copy",
// 74 for "More". This holds only while no separator stands above the row.
constexpr int32_t kRowHeight = 20;

// Stands in for the control a popup reports to, keeping commands and update queries in the order
// they come.
class CommandRecorder : public GuiObject {
public:
    bool handleEvent(uint32_t code, void* data) override
    {
        if (code == kCommand)
            commands.push_back(static_cast<CommandEvent*>(data)->commandId);
        if (code == kMenuItemUpdate) {
            auto* item = static_cast<MenuItemEvent*>(data);
            updates.push_back(item->commandId);
            // Checks "Copy" from inside the update query; the first test then finds the mark on
            // the menu, which shows that an answer given here reaches the item.
            if (item->commandId == 12)
                checkMenuItem(*item, true);
        }
        return code == kCommand || code == kMenuItemUpdate;
    }
    std::vector<int32_t> commands;
    std::vector<int32_t> updates;
};

// Notes commands and update queries and answers them itself, so even a quit command would stop
// here and not reach AppFrame. Other events keep AppFrame's handling.
class CommandFrame : public uia::AppFrame {
public:
    bool handleEvent(uint32_t code, void* data) override
    {
        if (code == kCommand) {
            commands.push_back(static_cast<CommandEvent*>(data)->commandId);
            return true;
        }
        if (code == kMenuItemUpdate) {
            updates.push_back(static_cast<MenuItemEvent*>(data)->commandId);
            return true;
        }
        return AppFrame::handleEvent(code, data);
    }
    std::vector<int32_t> commands;
    std::vector<int32_t> updates;
};

// The tests count rows and key presses on this order: Cut, Copy, Paste and More are rows 0 to 3,
// with Deeper and Deepest in the submenu. An item added or moved here shifts their pointer targets
// and expected ids.
void fillPopup(Menu& menu)
{
    menu.insertItem(-1, "Cut", 11, 0, 'X' | kModCtrl);
    menu.insertItem(-1, "Copy", 12, 0, 'C' | kModCtrl);
    menu.insertItem(-1, "Paste", 13, kMenuItemDisabled, 'V' | kModCtrl);
    auto more = std::make_unique<Menu>();
    more->insertItem(-1, "Deeper", 21, 0, 0);
    more->insertItem(-1, "Deepest", 22, 0, 0);
    menu.insertSubmenu(-1, "More", std::move(more));
}

// The shown window that popups open over. Tests give both the popup's place and the pointer's
// relative to it.
struct Anchor {
    Anchor()
    {
        WindowParams p;
        p.flags = WindowParams::kSizeGiven | WindowParams::kPositionGiven;
        p.x1 = 20;
        p.y1 = 20;
        p.x2 = 420;
        p.y2 = 320;
        created = createTopLevelWindow(host.handler(), p);
        host.handler().show(true);
        // Mapping a window is asynchronous in X, so input is held back until the server reports it
        // viewable.
        pumpFor([&] { return platform::X11Display::instance()->isViewable(host.handler().hwnd()); });
        settle();
    }
    FormWindowHost host{nullptr, new SceneFormWindow, true};
    bool created = false;
};

// Keys go to the window under the pointer (no window has the focus): the
// pointer rests on the popup's top edge, above its first row, where it
// lights no item.
void pointAtPopup(Anchor& anchor, Point at)
{
    movePointer(anchor.host.handler(), at.x + 30, at.y + 1);
    settle();
}

// Saves the screen's top left 500 by 360 pixels for a person to look at, and only if
// GW_SCREENSHOT_DIR is set. No test result depends on it.
void writeScreen(const char* name)
{
    const char* folder = std::getenv("GW_SCREENSHOT_DIR");
    if (!folder)
        return;
    std::vector<uint32_t> shot;
    platform::X11Display* display = platform::X11Display::instance();
    // Window 0 is the whole screen.
    if (display->getImage(0, 0, 0, 500, 360, shot))
        writePng(std::string(folder) + "/" + name, shot.data(), 500, 360);
}

} // namespace

// The frame is not a member here because the last two tests need frame classes of their own.
class X11MenuTest : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_TEST_DISPLAY(); }
};

TEST_F(X11MenuTest, PopupMenuTracksTheMouseAndSendsTheChosenCommand)
{
    TestFrame frame;
    Anchor anchor;
    ASSERT_TRUE(anchor.created);
    PopupMenu popup;
    fillPopup(popup.menu());
    CommandRecorder control;
    const Point at{100, 100};
    TickScript script({
        [&] {
            settle();
            // y is 100 + 14 + 20 = 134, the middle of the "Copy" row.
            movePointer(anchor.host.handler(), at.x + 30, at.y + kFirstRowMiddle + kRowHeight);
            settle();
            writeScreen("popup.png");
        },
        [&] { clickButton(1); },
    });
    EXPECT_EQ(runModal([&] { return popup.track(&control, &anchor.host.handler(), true, &at); }), 12);
    EXPECT_EQ(control.commands, (std::vector<int32_t>{12}));
    // Every command item was offered for update before the menu opened.
    EXPECT_EQ(control.updates, (std::vector<int32_t>{11, 12, 13, 21, 22}));
    EXPECT_TRUE(popup.menu().isChecked(12));
}

// Both ways out give -1 and send no command, though sending is on. The same popup is tracked
// twice, so a dismissed menu must be able to open again.
TEST_F(X11MenuTest, EscapeOrAClickElsewhereChoosesNothing)
{
    TestFrame frame;
    Anchor anchor;
    PopupMenu popup;
    fillPopup(popup.menu());
    CommandRecorder control;
    const Point at{100, 100};
    TickScript escape({[&] {
        settle();
        pointAtPopup(anchor, at);
        tapKey(XK_Escape);
    }});
    EXPECT_EQ(runModal([&] { return popup.track(&control, &anchor.host.handler(), true, &at); }), -1);
    TickScript outside({
        [&] {
            settle();
            // Inside the anchor window but well clear of the popup, which starts at 100, 100.
            movePointer(anchor.host.handler(), 10, 10);
        },
        [&] { clickButton(1); },
    });
    EXPECT_EQ(runModal([&] { return popup.track(&control, &anchor.host.handler(), true, &at); }), -1);
    EXPECT_TRUE(control.commands.empty());
}

TEST_F(X11MenuTest, DisabledItemsCannotBeChosenAndSubmenusOpenOnHover)
{
    TestFrame frame;
    Anchor anchor;
    PopupMenu popup;
    fillPopup(popup.menu());
    CommandRecorder control;
    const Point at{100, 100};
    TickScript script({
        [&] {
            settle();
            movePointer(anchor.host.handler(), at.x + 30, at.y + kFirstRowMiddle + 2 * kRowHeight);
        },
        [&] { clickButton(1); }, // "Paste" is disabled: the menu stays
        [&] {
            movePointer(anchor.host.handler(), at.x + 30, at.y + kFirstRowMiddle + 3 * kRowHeight);
            settle();
        },
        [&] {
            // The submenu opened to the right at the row of "More": take its second item.
            movePointer(anchor.host.handler(), at.x + 200, at.y + 3 * kRowHeight + kFirstRowMiddle + kRowHeight);
            settle();
            writeScreen("submenu.png");
        },
        [&] { clickButton(1); },
    });
    // Getting 22 also proves the click on "Paste" was ignored, as a choice there would have ended
    // the menu with 13. The submenu's top is level with the "More" row at 100 + 60 = 160, so its
    // second row is centred at 160 + 14 + 20 = 194.
    EXPECT_EQ(runModal([&] { return popup.track(&control, &anchor.host.handler(), false, &at); }), 22);
    EXPECT_TRUE(control.commands.empty()); // sendCommand was off
}

TEST_F(X11MenuTest, KeysMoveThroughTheMenuAndEnterChooses)
{
    TestFrame frame;
    Anchor anchor;
    PopupMenu popup;
    fillPopup(popup.menu());
    const Point at{100, 100};
    TickScript script({[&] {
        settle();
        pointAtPopup(anchor, at);
        tapKey(XK_Down);
        tapKey(XK_Down);
        tapKey(XK_Down); // skips nothing: Cut, Copy, Paste (disabled, still visited)
        tapKey(XK_Down); // More
        tapKey(XK_Right);
        tapKey(XK_Down); // Deeper
        tapKey(XK_Return);
    }});
    // Right opens the submenu with nothing lit, so the next Down lands on "Deeper". Were its first
    // item lit at once, that Down would reach "Deepest" and give 22.
    EXPECT_EQ(runModal([&] { return popup.track(nullptr, &anchor.host.handler(), false, &at); }), 21);
}

TEST_F(X11MenuTest, MenuBarOpensItsMenusAndTheChoiceReachesTheFrame)
{
    CommandFrame commandFrame;
    // Linked before the window is created, since createMainWindow is what makes the window known
    // to the frame, as checked below.
    setMainFrameLink(&commandFrame);
    auto bar = Menu::createMenuBar();
    auto file = std::make_unique<Menu>();
    file->insertItem(-1, "Open...", 101, 0, 'O' | kModCtrl);
    file->insertSeparator(-1);
    file->insertItem(-1, "Quit", uia::kQuitCommand, 0, 'Q' | kModCtrl);
    auto sync = std::make_unique<Menu>();
    sync->insertItem(-1, "Settings", 201, 0, 0);
    bar->insertSubmenu(-1, "File", std::move(file));
    bar->insertSubmenu(-1, "Sync", std::move(sync));
    // The frame gets a plain pointer and bar stays the owner. Declared ahead of the window, it is
    // destroyed after it.
    commandFrame.setMenu(bar.get());

    auto* scene = new SceneFormWindow;
    scene->takeKeys = false;
    FormWindowHost main(nullptr, scene, true, true);
    WindowParams p;
    p.flags = WindowParams::kSizeGiven | WindowParams::kPositionGiven | WindowParams::kTitleGiven;
    p.x1 = 20;
    p.y1 = 20;
    p.x2 = 20 + SceneFormWindow::kWidth;
    p.y2 = 20 + SceneFormWindow::kHeight;
    p.title = "Main";
    ASSERT_TRUE(createMainWindow(main.handler(), p));
    EXPECT_EQ(commandFrame.mainWindow(), &main.handler());
    main.handler().show(true);
    ASSERT_TRUE(pumpFor([&] { return platform::X11Display::instance()->isViewable(main.handler().hwnd()); }));
    settle();
    // Adding the menu kept the client size.
    EXPECT_EQ(main.handler().getSize(true), (Point{SceneFormWindow::kWidth, SceneFormWindow::kHeight}));

    auto* native = static_cast<NativeWindow*>(main.handler().impl());
    ASSERT_NE(native->menuBar(), nullptr);
    const Rect syncTitle = native->menuBar()->titleRect(1);
    // The script waits for title 1, "Sync", to be open, because the click that opens it comes only
    // after the script is set up. Client y 0 lies just under the bar, so the first row's middle is
    // at y 14.
    TickScript script({
        [&] {
            settle();
            // The opened menu hangs below its title; its first row is "Settings".
            movePointer(main.handler(), syncTitle.x1 + 20, kFirstRowMiddle);
            settle();
            writeScreen("menubar.png");
        },
        [&] { clickButton(1); },
    }, [&] { return native->menuBar()->openTitleIndex() == 1; });
    // Click the "Sync" title (the bar sits above the client area); its menu
    // tracks inside the pump.
    movePointer(main.handler(), syncTitle.x1 + 10, -NativeWindow::kMenuBarHeight / 2);
    clickButton(1);
    ASSERT_TRUE(runModal([&] { return pumpFor([&] { return !commandFrame.commands.empty(); }, 3000); }));
    EXPECT_EQ(commandFrame.commands, (std::vector<int32_t>{201}));
    // Only the opened menu's item was offered for update; those under "File" were not.
    EXPECT_EQ(commandFrame.updates, (std::vector<int32_t>{201}));

    // The accelerators of the bar's items work from the keyboard.
    main.handler().setFocus();
    pointAtKeysTarget(&main.handler());
    // Control is held down around the tap of O so that the two arrive as Ctrl+O, the key given to
    // "Open...".
    platform::X11Display::instance()->fakeKey(XK_Control_L, true);
    tapKey(XK_o);
    platform::X11Display::instance()->fakeKey(XK_Control_L, false);
    ASSERT_TRUE(pumpFor([&] { return commandFrame.commands.size() >= 2; }));
    EXPECT_EQ(commandFrame.commands[1], 101);
    // The link is a bare pointer to a local frame, so it is cleared before that frame goes away.
    setMainFrameLink(nullptr);
}

TEST_F(X11MenuTest, ClosingTheMainWindowAsksTheFrameAndARefusalKeepsItOpen)
{
    class AskingFrame : public uia::AppFrame {
    public:
        bool handleEvent(uint32_t code, void* data) override
        {
            if (code == kQuitQuery) {
                ++asked;
                static_cast<BoolReply*>(data)->allow = allow;
                return true;
            }
            // The quit command sent further down must get through to AppFrame, which carries it
            // out.
            return AppFrame::handleEvent(code, data);
        }
        int asked = 0;
        bool allow = false;
    } asking;
    setMainFrameLink(&asking);
    FormWindowHost main(nullptr, new SceneFormWindow, true, true);
    WindowParams p;
    p.flags = WindowParams::kSizeGiven;
    p.x2 = 200;
    p.y2 = 100;
    ASSERT_TRUE(createMainWindow(main.handler(), p));
    // Starts out as allowed, so finding false afterwards proves that the frame's refusal was
    // carried back into the close query.
    BoolReply close{true};
    EXPECT_TRUE(main.handler().dispatchEvent(kCloseQuery, &close));
    EXPECT_FALSE(close.allow);
    EXPECT_EQ(asking.asked, 1);
    asking.allow = true;
    CommandEvent quit{uia::kQuitCommand};
    EXPECT_TRUE(asking.dispatchEvent(kCommand, &quit));
    EXPECT_TRUE(asking.quitRequested());
    EXPECT_EQ(main.handler().impl(), nullptr); // the quit destroyed the main window
    setMainFrameLink(nullptr);
}
