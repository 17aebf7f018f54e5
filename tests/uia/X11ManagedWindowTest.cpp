// Our windows under a real window manager (openbox on the test's own
// server): what the manager does with the hints the windows carry, and the
// dialogs and message boxes that must stay in front of their owner and take
// the keys.
#include "support/GuiTestSupport.h"
#include "support/ScriptedStateManager.h"
#include "support/WindowInspector.h"

#include "gp/Messages.h"
#include "vgl/Menu.h"
#include "vgl/MessageBox.h"

#include <X11/keysym.h>

using namespace vgl;

namespace {

WindowParams managedSceneParams(int32_t x, int32_t y, const char* title = "Scene")
{
    WindowParams p;
    p.flags = WindowParams::kSizeGiven | WindowParams::kPositionGiven | WindowParams::kClientSize;
    p.x1 = x;
    p.y1 = y;
    p.x2 = x + SceneFormWindow::kWidth;
    p.y2 = y + SceneFormWindow::kHeight;
    p.setTitle(title);
    return p;
}

bool viewable(platform::X11WindowId window)
{
    return window && platform::X11Display::instance()->isViewable(window);
}

// A scene in a top-level window (or the main window), shown and painted.
struct ManagedScene {
    explicit ManagedScene(int32_t x = 60, int32_t y = 80, bool main = false, Menu* menu = nullptr)
    {
        scene = new SceneFormWindow;
        host = std::make_unique<FormWindowHost>(nullptr, scene, true, main);
        const WindowParams params = managedSceneParams(x, y, main ? "Main" : "Scene");
        if (!(main ? createMainWindow(host->handler(), params) : createTopLevelWindow(host->handler(), params)))
            return;
        if (menu)
            host->handler().impl()->setMenu(menu);
        host->handler().show(true);
        shown = pumpFor([&] { return viewable(host->handler().hwnd()); });
        pumpFor([&] { return scene->count(kWindowPaint) > 0; });
    }
    WindowHandle& window() { return host->handler(); }
    // The top-level X window, as the window manager knows it.
    platform::X11WindowId frame() { return static_cast<NativeWindow*>(window().impl())->frameId(); }

    SceneFormWindow* scene = nullptr;
    std::unique_ptr<FormWindowHost> host;
    bool shown = false;
};

// The top-level window of ours that is neither of those given: a dialog or
// box that just opened; 0 while none shows.
WindowInspector::WindowId newClient(WindowInspector& inspector, std::initializer_list<platform::X11WindowId> known)
{
    for (WindowInspector::WindowId w : inspector.clientWindows())
        if (std::find(known.begin(), known.end(), w) == known.end() && inspector.isViewable(w))
            return w;
    return 0;
}

} // namespace

class X11ManagedWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_MANAGED_TEST_DISPLAY();
        inspector = std::make_unique<WindowInspector>(testDisplayName());
        ASSERT_TRUE(inspector->connected());
    }
    void TearDown() override { setMessageCaption(""); }
    TestFrame frame;
    std::unique_ptr<WindowInspector> inspector;
};

TEST_F(X11ManagedWindowTest, TheManagerMaximisesAndRestoresTheWindowItIsAskedTo)
{
    platform::X11Display* display = platform::X11Display::instance();
    ASSERT_TRUE(display->hasStateManager());
    ManagedScene w;
    ASSERT_TRUE(w.shown);
    WindowBase* impl = w.window().impl();
    const Rect normal = impl->getRect(false);

    impl->maximize();
    EXPECT_TRUE(impl->isMaximized());
    bool maximized = false, hidden = false;
    ASSERT_TRUE(pumpFor([&] { return display->readWindowState(w.window().hwnd(), maximized, hidden) && maximized; }));
    int32_t ax = 0, ay = 0, aw = 0, ah = 0;
    display->workArea(ax, ay, aw, ah);
    // The client area fills the work area but for the manager's decorations.
    ASSERT_TRUE(pumpFor([&] { return impl->getRect(false).width() > aw * 9 / 10; }));
    EXPECT_LE(impl->getRect(false).width(), aw);

    impl->restore();
    EXPECT_TRUE(impl->isNormal());
    EXPECT_TRUE(pumpFor([&] { return impl->getRect(false).width() == normal.width(); }));
    EXPECT_EQ(impl->getRect(false).height(), normal.height());
}

// A busy manager tells a state late: one it wrote before the window asked
// to be maximised comes after the ask, and the maximised frame before the
// state that says so. The window still goes back to its own size when it
// is restored, not to the maximised one.
TEST(X11LateStateTest, AManagersLateStateLeavesTheSizeTheRestoreGoesBackTo)
{
    REQUIRE_TEST_DISPLAY();
    TestFrame frame;
    ScriptedStateManager manager(testDisplayName());
    ASSERT_TRUE(manager.connected());
    ASSERT_TRUE(platform::X11Display::instance()->hasStateManager());
    ManagedScene w;
    ASSERT_TRUE(w.shown);
    WindowBase* impl = w.window().impl();
    const Rect normal = impl->getRect(false);

    impl->maximize();
    ScriptedStateManager::WindowId asking = 0;
    bool on = false;
    ASSERT_TRUE(manager.waitForMaximizeRequest(5000, asking, on));
    ASSERT_EQ(asking, w.frame());
    ASSERT_TRUE(on);
    manager.writeState(asking, false);
    settle();
    manager.place(asking, 0, 0, TestDisplayServer::kWidth, TestDisplayServer::kHeight);
    manager.writeState(asking, true);
    ASSERT_TRUE(pumpFor([&] { return impl->getRect(false).width() == TestDisplayServer::kWidth; }));
    settle();
    EXPECT_TRUE(impl->isMaximized());
    EXPECT_EQ(impl->getNormalRect(false).width(), normal.width());

    impl->restore();
    ASSERT_TRUE(manager.waitForMaximizeRequest(5000, asking, on));
    ASSERT_FALSE(on);
    manager.writeState(asking, false);
    settle();
    EXPECT_TRUE(impl->isNormal());
    EXPECT_EQ(impl->getRect(false).width(), normal.width());
    EXPECT_EQ(impl->getRect(false).height(), normal.height());
}

// A message box opened over the main window without an owner of its own
// belongs to it: the manager keeps it above the main window even when the
// main window is clicked, it has the keys, a name, and Return answers it.
TEST_F(X11ManagedWindowTest, AMessageBoxStaysAboveTheMainWindowHasTheKeysAndANameAndReturnAnswersIt)
{
    setMessageCaption("Gustwhirler Test");
    ManagedScene main(60, 80, true);
    ASSERT_TRUE(main.shown);
    platform::UserMessage message;
    message.text = "Save the changes?";
    message.buttons = {"Yes", "No"};
    message.defaultButton = 0;
    WindowInspector::WindowId box = 0;
    WindowInspector::WindowId transientFor = 0, focusedAfterClick = 0;
    bool aboveBeforeClick = false, aboveAfterClick = false;
    std::string name, netName;
    std::vector<std::string> type, state;
    TickScript script({
        [&] {
            pumpFor([&] { return (box = newClient(*inspector, {main.frame()})) != 0; }, 5000);
            pumpFor([&] { return inspector->focusedClient() == box; });
            transientFor = inspector->transientFor(box);
            aboveBeforeClick = inspector->isAbove(box, main.frame());
            name = inspector->wmName(box);
            netName = inspector->netWmName(box);
            type = inspector->atomList(box, "_NET_WM_WINDOW_TYPE");
            state = inspector->atomList(box, "_NET_WM_STATE");
            // A click on the main window raises it, not above the box.
            movePointer(main.window(), 10, 10);
            clickButton(1);
            pumpFor([] { return false; }, 300);
            aboveAfterClick = inspector->isAbove(box, main.frame());
            focusedAfterClick = inspector->focusedClient();
            tapKey(XK_Return);
        },
        // Should the box not answer, the quit ends it.
        [&] { pumpFor([] { return false; }, 2000); },
        [&] { postQuitMessage(0); },
    });
    const int32_t answer = runModal([&] { return runMessageBox(message); });
    clearQuit();
    ASSERT_NE(box, 0u) << "no box showed";
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(transientFor, main.frame());
    EXPECT_TRUE(aboveBeforeClick);
    EXPECT_TRUE(aboveAfterClick);
    EXPECT_EQ(focusedAfterClick, box);
    EXPECT_EQ(name, "Gustwhirler Test");
    EXPECT_EQ(netName, "Gustwhirler Test");
    EXPECT_EQ(type, (std::vector<std::string>{"_NET_WM_WINDOW_TYPE_DIALOG"}));
    EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_MODAL"), state.end());
}

// The box an About dialog opens (a link that cannot be opened) belongs to
// the dialog: Return and a click on its button answer it, though the dialog
// holds back input to every window that is not its own.
TEST_F(X11ManagedWindowTest, ABoxOpenedFromAModalDialogAnswersReturnAndItsButton)
{
    ManagedScene main(40, 40, true);
    ASSERT_TRUE(main.shown);
    auto* scene = new SceneFormWindow;
    ModalDialog dialog(nullptr, scene, true);
    platform::UserMessage message;
    message.caption = "About";
    message.text = "Problems while starting the Internet browser!";
    message.buttons = {"OK"};
    std::vector<int32_t> answers;
    std::vector<WindowInspector::WindowId> owners;
    platform::X11WindowId dialogWindow = 0;
    auto answerBox = [&](bool byClick) {
        WindowInspector::WindowId box = 0;
        pumpFor([&] { return (box = newClient(*inspector, {main.frame(), dialogWindow})) != 0; }, 5000);
        pumpFor([&] { return inspector->focusedClient() == box; });
        owners.push_back(inspector->transientFor(box));
        if (byClick) {
            int32_t x = 0, y = 0, w = 0, h = 0;
            inspector->rootGeometry(box, x, y, w, h);
            // The only button sits at the bottom right.
            platform::X11Display::instance()->fakeMotion(x + w - 16 - 36, y + h - 16 - 12);
            clickButton(1);
        } else {
            pointOffWindows();
            tapKey(XK_Return);
        }
        pumpFor([&] { return !inspector->isViewable(box); });
    };
    TickScript dialogSteps({
        [&] {
            waitUntilShown(dialog);
            dialogWindow = static_cast<NativeWindow*>(dialog.impl())->frameId();
            answers.push_back(runMessageBox(message));
            answers.push_back(runMessageBox(message));
            dialog.closeDialog();
        },
    });
    TickScript boxSteps({
        [&] { answerBox(false); },
        [&] { answerBox(true); },
        [&] { pumpFor([] { return false; }, 2000); },
        [&] { postQuitMessage(0); },
    }, [&] { return dialogWindow != 0; });
    WindowParams params;
    params.setTitle("About ZVL Gustwhirler");
    EXPECT_TRUE(runModal([&] { return dialog.open(params, kDialogModal); }));
    clearQuit();
    EXPECT_EQ(answers, (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(owners, (std::vector<WindowInspector::WindowId>{dialogWindow, dialogWindow}));
}

// Under the manager the dialog's top-level window is given the focus; the
// keys still reach the form inside it.
TEST_F(X11ManagedWindowTest, AModalDialogsKeysReachItsForm)
{
    ManagedScene main(40, 40, true);
    ASSERT_TRUE(main.shown);
    auto* scene = new SceneFormWindow;
    ModalDialog dialog(nullptr, scene, true);
    WindowInspector::WindowId transientFor = 0;
    TickScript script({
        [&] {
            waitUntilShown(dialog);
            pumpFor([] { return false; }, 300);
            transientFor = inspector->transientFor(static_cast<NativeWindow*>(dialog.impl())->frameId());
            pointOffWindows();
            tapKey(XK_a);
            pumpFor([&] { return !scene->keyDowns.empty(); });
            dialog.closeDialog();
        },
    });
    WindowParams params;
    params.setTitle("Keys");
    EXPECT_TRUE(runModal([&] { return dialog.open(params, kDialogModal); }));
    EXPECT_EQ(transientFor, main.frame());
    EXPECT_FALSE(scene->keyDowns.empty());
}

// Names: WM_NAME and _NET_WM_NAME in UTF-8, the program's class, and a
// dialog opened without a title named after the program's message caption,
// else after its owner.
TEST_F(X11ManagedWindowTest, EveryWindowCarriesItsNameInUtf8AndTheProgramsClass)
{
    platform::X11Display::setWindowClass("gustwhirler", "Gustwhirler");
    ManagedScene main(40, 40, true);
    ASSERT_TRUE(main.shown);
    main.window().setTitle("Gro\xc3\x9f Orgel");
    // The inspector reads over a connection of its own, so the title is
    // waited for rather than read at once.
    EXPECT_TRUE(pumpFor([&] { return inspector->netWmName(main.frame()) == "Gro\xc3\x9f Orgel"; }))
        << inspector->netWmName(main.frame());
    EXPECT_EQ(inspector->wmName(main.frame()), "Gro\xdf Orgel");
    // A Latin-1 title is shown as the same characters (another title between
    // the two, so that the wait sees the second).
    main.window().setTitle("Main");
    main.window().setTitle("Gro\xdf Orgel");
    EXPECT_TRUE(pumpFor([&] { return inspector->netWmName(main.frame()) == "Gro\xc3\x9f Orgel"; }))
        << inspector->netWmName(main.frame());
    EXPECT_EQ(inspector->wmClass(main.frame()), (std::pair<std::string, std::string>{"gustwhirler", "Gustwhirler"}));

    std::vector<std::string> names;
    for (const char* caption : {"ZVL Gustwhirler", ""}) {
        setMessageCaption(caption);
        auto* scene = new SceneFormWindow;
        ModalDialog dialog(nullptr, scene, true);
        TickScript script({[&] {
            waitUntilShown(dialog);
            const platform::X11WindowId window = static_cast<NativeWindow*>(dialog.impl())->frameId();
            names.push_back(inspector->netWmName(window));
            EXPECT_EQ(inspector->wmClass(window).second, "Gustwhirler");
            dialog.closeDialog();
        }});
        EXPECT_TRUE(runModal([&] { return dialog.open(WindowParams{}, kDialogModal); }));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"ZVL Gustwhirler", "Gro\xc3\x9f Orgel"}));
}

// A fixed-size main window with its menu keeps the place the program gave
// it (the size hints keep the position), reads back that place so that it
// comes back there, and offers no maximise button.
TEST_F(X11ManagedWindowTest, TheMainWindowKeepsItsPlaceAndOffersNoMaximise)
{
    Menu menu;
    menu.insertItem(-1, "Quit", 30002, 0, 0);
    Point placed;
    {
        ManagedScene main(300, 200, true, &menu);
        ASSERT_TRUE(main.shown);
        int32_t x = 0, y = 0, w = 0, h = 0;
        ASSERT_TRUE(pumpFor([&] { return inspector->rootGeometry(main.frame(), x, y, w, h) && x == 300 && y == 200; }))
            << x << "," << y;
        const WindowInspector::SizeHints hints = inspector->sizeHints(main.frame());
        EXPECT_TRUE(hints.userPosition);
        EXPECT_TRUE(hints.minSize && hints.maxSize);
        EXPECT_EQ(hints.maxHeight, SceneFormWindow::kHeight + NativeWindow::kMenuBarHeight);
        EXPECT_FALSE(inspector->motifAllowsMaximize(main.frame()));
        const std::vector<std::string> actions = inspector->atomList(main.frame(), "_NET_WM_ALLOWED_ACTIONS");
        EXPECT_EQ(std::count_if(actions.begin(), actions.end(),
                                [](const std::string& a) { return a.find("MAXIMIZE") != std::string::npos; }),
                  0);
        placed = main.window().getPosition(false);
        EXPECT_EQ(placed, (Point{300, 200}));
        // A file chooser asked for over the client area (below the menu
        // bar), or over nothing, stays above the main window itself.
        ASSERT_NE(main.window().hwnd(), main.frame());
        EXPECT_EQ(dialogOwnerWindow(main.window().hwnd()), main.frame());
        EXPECT_EQ(dialogOwnerWindow(0), main.frame());
    }
    // Started again at the place read back, it is where it was.
    ManagedScene again(placed.x, placed.y, true, &menu);
    ASSERT_TRUE(again.shown);
    EXPECT_TRUE(pumpFor([&] { return again.window().getPosition(false) == placed; }));
}

// A place stored on a larger screen brings the window back wholly on this one.
TEST_F(X11ManagedWindowTest, AWindowPlacedOffTheScreenComesBackOnIt)
{
    ManagedScene w(5000, 4000);
    ASSERT_TRUE(w.shown);
    int32_t x = 0, y = 0, width = 0, height = 0;
    ASSERT_TRUE(inspector->rootGeometry(w.frame(), x, y, width, height));
    EXPECT_GE(x, 0);
    EXPECT_GE(y, 0);
    EXPECT_LE(x + width, TestDisplayServer::kWidth);
    EXPECT_LE(y + height, TestDisplayServer::kHeight);
}
