/*
 * Drives dialogs, message boxes and a file chooser on a test X display with faked keys, clicks and
 * window manager closes. A modal open does not return until the box or dialog has closed, so its
 * input comes from the steps of a TickScript, which must exist before the open and runs while the
 * modal loop is turning. Steps store what they see in locals, and the checks follow once runModal
 * has handed back the answer. Pointer position, held keys and the mouse capture belong to the
 * display, so one part of a test can affect the next.
 */
#include "support/GuiTestSupport.h"
#include "support/TempDir.h"
#include "support/WindowInspector.h"

#include "platform/FileDialogs.h"
#include "uia/GuiSystem.h"
#include "vgl/Chrome.h"
#include "vgl/Dialog.h"
#include "vgl/Keys.h"
#include "vgl/MessageBox.h"

#include <X11/keysym.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sys/stat.h>

using namespace vgl;

namespace {

// A window beside the place where the dialogs open.
WindowParams windowBehind()
{
    WindowParams p;
    p.flags = WindowParams::kSizeGiven | WindowParams::kPositionGiven;
    p.x1 = 400;
    p.y1 = 300;
    p.x2 = 700;
    p.y2 = 500;
    return p;
}

// A window of ours that holds the mouse, as a switch's does from its press
// until its release.
struct CapturingWindow {
    CapturingWindow()
    {
        scene = new SceneFormWindow;
        host = std::make_unique<FormWindowHost>(nullptr, scene, true);
        if (!createTopLevelWindow(host->handler(), windowBehind()))
            return;
        host->handler().show(true);
        // The capture has to wait for this: X grants a pointer grab only to a window that is
        // viewable.
        shown = pumpFor([&] { return platform::X11Display::instance()->isViewable(host->handler().hwnd()); });
        settle();
        host->handler().captureMouse();
    }

    SceneFormWindow* scene = nullptr;
    std::unique_ptr<FormWindowHost> host;
    // Stays false when the window could not be created or did not appear in time, so tests assert
    // it before they count on the capture.
    bool shown = false;
};

} // namespace

class X11DialogTest : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_TEST_DISPLAY(); }
    TestFrame frame;
};

TEST_F(X11DialogTest, ModalDialogTakesItsFormsSizeAndEscapeClosesIt)
{
    auto* scene = new SceneFormWindow;
    // The form is set not to take keys, which leaves Esc to the dialog.
    scene->takeKeys = false;
    ModalDialog dialog(nullptr, scene, true);
    Point clientSize;
    bool openDuringTick = false;
    TickScript script({
        [&] {
            waitUntilShown(dialog);
            // The window and its size exist only while the dialog is open, so both are read here
            // and checked after the open has returned.
            openDuringTick = dialog.impl() != nullptr;
            clientSize = dialog.getSize(true);
            pointAtKeysTarget(&dialog);
            tapKey(XK_Escape);
        },
    });
    WindowParams params;
    params.setTitle("Modal");
    EXPECT_TRUE(runModal([&] { return dialog.open(params, 0); })); // mode 0 is modal
    EXPECT_TRUE(openDuringTick);
    // Mode 0 is stored as kDialogModal, not as the 0 that was passed.
    EXPECT_EQ(dialog.dialogMode(), kDialogModal);
    // The parameters give a title but no size, so the client area comes from the form.
    EXPECT_EQ(clientSize, (Point{SceneFormWindow::kWidth, SceneFormWindow::kHeight}));
    EXPECT_EQ(dialog.impl(), nullptr);
    // The form is still there after the close: it has to live as long as the dialog object, not
    // just as long as the window.
    EXPECT_GE(scene->count(kWindowCreated), 1u);
    EXPECT_GE(scene->count(kWindowPaint), 1u);
    // Open again: the handle can be reused once closed.
    TickScript again({[&] { dialog.closeDialog(); }});
    EXPECT_TRUE(runModal([&] { return dialog.open(params, kDialogModal); }));
    EXPECT_EQ(dialog.impl(), nullptr);
}

TEST_F(X11DialogTest, EscapeIsIgnoredWhenTheDialogDoesNotAllowIt)
{
    auto* scene = new SceneFormWindow;
    scene->takeKeys = false;
    ModalDialog dialog(nullptr, scene, true);
    // Only the close box is named here, so Esc is no longer a way to close the dialog.
    dialog.setCloseFlags(kCloseBoxCloses);
    bool stillOpen = false;
    TickScript script({
        [&] {
            waitUntilShown(dialog);
            pointAtKeysTarget(&dialog);
            tapKey(XK_Escape);
            // Waits until the form has seen the key. Otherwise the next step could find the dialog
            // open merely because Esc had not arrived yet.
            pumpFor([&] { return !scene->keyDowns.empty(); });
            settle();
        },
        [&] {
            stillOpen = dialog.impl() != nullptr;
            // Esc has not ended the modal loop, so the script must, or the open below would go on
            // waiting.
            dialog.closeDialog();
        },
    });
    EXPECT_TRUE(runModal([&] { return dialog.open(WindowParams{}, kDialogModal); }));
    EXPECT_TRUE(stillOpen);
    // Shows that Esc did arrive, so the dialog did not stay open just because the key was lost. It
    // also guards the index below.
    ASSERT_FALSE(scene->keyDowns.empty());
    EXPECT_EQ(scene->keyDowns[0].key, kKeyEsc);
}

TEST_F(X11DialogTest, ModalDialogHoldsBackInputToOtherWindows)
{
    auto* behind = new SceneFormWindow;
    FormWindowHost host(nullptr, behind, true);
    ASSERT_TRUE(createTopLevelWindow(host.handler(), windowBehind()));
    host.handler().show(true);
    ModalDialog dialog(nullptr, new SceneFormWindow, true);
    WindowParams at;
    // Puts the dialog at (10, 10), away from the other window at (400, 300), so that the click
    // lands on that window and not on the dialog.
    at.flags = WindowParams::kPositionGiven;
    at.x1 = 10;
    at.y1 = 10;
    TickScript script({
        [&] {
            waitUntilShown(dialog);
            // Drops whatever was recorded before, so that the check after the dialog counts only
            // clicks made while it was up.
            behind->buttons.clear();
            movePointer(host.handler(), 50, 50);
            clickButton(1);
            settle();
        },
        [&] { dialog.closeDialog(); },
    });
    EXPECT_TRUE(runModal([&] { return dialog.open(at, kDialogModal); }));
    EXPECT_TRUE(behind->buttons.empty());
    // Once closed, the window gets its clicks again.
    clickButton(1);
    // The pointer still rests where the script left it, over this window. One click gives two
    // records, the press and the release.
    EXPECT_TRUE(pumpFor([&] { return behind->buttons.size() >= 2; }));
}

// While a modal dialog is up, the program's other windows take no close
// from the window manager, as a disabled owner takes none: the main window
// closed then would quit and leave the dialog alone on the screen. Once the
// dialog has closed, the window takes its close again.
TEST_F(X11DialogTest, AWindowTakesNoCloseWhileAModalDialogIsUp)
{
    FormWindowHost host(nullptr, new SceneFormWindow, true);
    ASSERT_TRUE(createTopLevelWindow(host.handler(), windowBehind()));
    host.handler().show(true);
    // The inspector is a client of its own on the test display, so its close request reaches the
    // program from outside, as a window manager's does.
    WindowInspector manager(testDisplayName());
    ASSERT_TRUE(manager.connected());
    ModalDialog dialog(nullptr, new SceneFormWindow, true);
    TickScript script({[&] {
        waitUntilShown(dialog);
        // The window's close first, then the dialog's: once the dialog is
        // gone, the program has had the window's.
        manager.clickCloseBox(host.handler().hwnd());
        manager.clickCloseBox(static_cast<NativeWindow*>(dialog.impl())->frameId());
    }});
    EXPECT_TRUE(runModal([&] { return dialog.open(WindowParams{}, kDialogModal); }));
    // Without this, a dialog that ended before the step had run would pass without a close ever
    // having been sent.
    EXPECT_TRUE(script.done());
    EXPECT_NE(host.handler().impl(), nullptr) << "the window closed under the dialog";
    manager.clickCloseBox(host.handler().hwnd());
    // The request arrives as an event, so the window is gone only after the loop has handled it.
    EXPECT_TRUE(pumpFor([&] { return host.handler().impl() == nullptr; }));
}

// Served while another program's chooser is up, a window drops the window
// manager's close. A close that comes once the chooser's windows are gone
// (the user saw it close and went on) is the user's next step: it is not
// handled while the chooser still ends, and reaches the window after.
TEST_F(X11DialogTest, ACloseOnceTheChoosersWindowsAreGoneWaitsForTheProgram)
{
    FormWindowHost host(nullptr, new SceneFormWindow, true);
    ASSERT_TRUE(createTopLevelWindow(host.handler(), windowBehind()));
    host.handler().show(true);
    WindowInspector manager(testDisplayName());
    ASSERT_TRUE(manager.connected());
    // Sends the close first and then serves once with a fixed answer: false plays a chooser whose
    // windows are still up, true one whose windows are gone. No chooser program is started.
    const auto servedWithClose = [&](bool chooserGone) {
        manager.clickCloseBox(host.handler().hwnd());
        uia::serveWhileChooserOpen([chooserGone] { return chooserGone; });
    };

    servedWithClose(false);
    EXPECT_NE(host.handler().impl(), nullptr) << "closed while the chooser was up";
    // The condition never holds, so the pump runs its full time and a close that was merely put
    // off would show itself.
    pumpFor([] { return false; }, 200);
    EXPECT_NE(host.handler().impl(), nullptr) << "a close dropped while the chooser was up came later";

    servedWithClose(true);
    EXPECT_NE(host.handler().impl(), nullptr) << "closed while the chooser still ended";
    // Still open after the serving, closed by the ordinary pumping: the request was kept for
    // later, neither handled early nor dropped.
    EXPECT_TRUE(pumpFor([&] { return host.handler().impl() == nullptr; })) << "the close after the chooser was lost";
}

TEST_F(X11DialogTest, ModelessDialogStaysOpenAndIsServedByTheLoop)
{
    auto* scene = new SceneFormWindow;
    ModalDialog dialog(nullptr, scene, true);
    // A modeless open returns at once, so this test needs neither runModal nor a script and pumps
    // the events itself.
    ASSERT_TRUE(dialog.open(WindowParams{}, kDialogModeless));
    EXPECT_EQ(dialog.dialogMode(), kDialogModeless);
    ASSERT_NE(dialog.impl(), nullptr);
    // An open modeless dialog is listed in the frame's filter, and closing it must take it off
    // again, as the last check of this test shows.
    EXPECT_EQ(frame.frame.filter().dialogs().size(), 1u);
    // A second open while open is refused.
    EXPECT_FALSE(dialog.open(WindowParams{}, kDialogModeless));
    EXPECT_FALSE(dialog.setDialogMode(kDialogModal | kDialogModeless));
    waitUntilShown(dialog);
    movePointer(dialog.inner().handler(), 30, 40);
    clickButton(1);
    ASSERT_TRUE(pumpFor([&] { return scene->buttons.size() >= 2; }));
    // The pointer was placed relative to the inner window, and the click reports the same
    // coordinate there.
    EXPECT_EQ(scene->buttons[0].x, 30);
    // Ticks keep reaching the form although no modal loop is running.
    ASSERT_TRUE(pumpFor([&] { return scene->ticks >= 2; }));
    dialog.closeDialog();
    EXPECT_EQ(dialog.impl(), nullptr);
    // The dialog has two windows, its own and the inner one that holds the form. Closing must
    // clear both handles.
    EXPECT_EQ(dialog.inner().handler().impl(), nullptr);
    EXPECT_TRUE(frame.frame.filter().dialogs().empty());
}

TEST_F(X11DialogTest, MessageBoxAnswersByKeysAndEnterTakesTheDefault)
{
    platform::UserMessage message;
    message.caption = "Gustwhirler";
    message.text = "Save the changes to \"Strings\"?\nThey are lost otherwise.";
    // The answer is the index of the button: 0 for Yes, 1 for No, 2 for Cancel.
    message.buttons = {"Yes", "No", "Cancel"};
    message.defaultButton = 0;
    // Makes showUserMessage open these boxes. The handler is program-wide, so the end of the test
    // sets an empty one again.
    ASSERT_TRUE(installMessageBoxes());
    TickScript enter({[&] {
        settle();
        pointAtModalDialog();
        tapKey(XK_Return);
    }});
    EXPECT_EQ(runModal([&] { return platform::showUserMessage(message); }), 0);

    TickScript escape({[&] {
        settle();
        pointAtModalDialog();
        tapKey(XK_Escape);
    }});
    // Esc answers with the last button, here Cancel at index 2.
    EXPECT_EQ(runModal([&] { return runMessageBox(message); }), 2);

    // The arrows move the focus between the buttons; Space presses it.
    TickScript move({[&] {
        settle();
        pointAtModalDialog();
        // The focus starts on the default button 0, so one step to the right puts it on No, and
        // Space then answers 1.
        tapKey(XK_Right);
        settle();
        tapKey(XK_space);
    }});
    EXPECT_EQ(runModal([&] { return runMessageBox(message); }), 1);
    platform::setUserMessageHandler({});
}

// A key held down since before a box or dialog opened (the key that
// answered the one before, or a driver's whose release never came) repeats
// into it without answering it: only a press made while it is up does.
TEST_F(X11DialogTest, AKeyHeldSinceBeforeABoxOrDialogOpenedDoesNotAnswerIt)
{
    constexpr int kRepeats = 3;
    platform::UserMessage message;
    message.caption = "Gustwhirler";
    message.text = "Save the changes to \"Strings\"?";
    message.buttons = {"Yes", "No", "Cancel"};
    message.defaultButton = 0;
    auto* scene = new SceneFormWindow;
    scene->takeKeys = false;
    ModalDialog dialog(nullptr, scene, true);
    // The last case turns the dialog's bool into an int, so a dialog closed by Esc answers 1 and
    // fits the same table as the button indexes.
    const struct {
        const char* what;
        uint32_t keysym;
        // Opens the box or dialog; its answer.
        std::function<int()> open;
        int answer;
    } cases[] = {
        {"Return in a box", XK_Return, [&] { return runMessageBox(message); }, 0},
        {"Space in a box", XK_space, [&] { return runMessageBox(message); }, 0},
        {"Esc in a box", XK_Escape, [&] { return runMessageBox(message); }, 2},
        {"Esc in a dialog", XK_Escape, [&] { return int(dialog.open(WindowParams{}, kDialogModal)); }, 1},
    };
    platform::X11Display& display = *platform::X11Display::instance();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int presses = 0;
        // Counts the presses of this key as the program receives them. Returning false lets the
        // event go on to the box, which must see the repeats for the test to mean anything.
        const uint32_t hook = pushEventHook([&](const platform::NativeEvent& event) {
            presses += event.type == platform::NativeEventType::KeyDown && event.keysym == c.keysym;
            return false;
        });
        // Pressed before the box opens and not released, so the X server's auto-repeat sends
        // further presses into it.
        ASSERT_TRUE(display.fakeKey(c.keysym, true));
        bool upWhileRepeated = false;
        TickScript script({[&] {
            settle();
            pointAtModalDialog();
            WindowHandle* shown = dialogOwner();
            // Also ends when the box has gone, so a box wrongly answered by a repeat fails the
            // check below without using up the whole wait.
            pumpFor([&] { return presses >= kRepeats || !shown || !shown->impl(); });
            upWhileRepeated = presses >= kRepeats && shown && shown->impl();
            // The held key has to come up first; the tap after it is then a new press made while
            // the box is up, and that one must answer.
            display.fakeKey(c.keysym, false);
            settle();
            tapKey(c.keysym);
        }});
        const int answer = runModal(c.open);
        // Released once more in case the box closed before the script came to it; a key left down
        // would repeat into the next case.
        display.fakeKey(c.keysym, false);
        removeEventHook(hook);
        EXPECT_TRUE(upWhileRepeated) << "answered by a key held since before it opened (" << presses << " presses)";
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(dialog.impl(), nullptr);
    }
}

// Each icon a message names shows left of its text, in the skin's colours:
// information and question on the accent, the exclamation on amber, the
// error on red.
TEST_F(X11DialogTest, MessageBoxesShowTheIconTheyName)
{
    using platform::MessageIcon;
    WindowInspector inspector(testDisplayName());
    const struct {
        MessageIcon icon;
        uint32_t plate;
        const char* shot;
    } cases[] = {
        {MessageIcon::Information, Chrome::kAccent, "message-box-information.png"},
        {MessageIcon::Question, Chrome::kAccent, "message-box-question.png"},
        {MessageIcon::Exclamation, 0xffe0b44a, "message-box-exclamation.png"},
        {MessageIcon::Error, 0xffe2504a, "message-box-error.png"},
    };
    // Compares the three colour channels and ignores the top byte. Each may differ by up to 24:
    // 0xe0 against 0xd0 is 16 apart and passes, 0xe0 against 0xc0 is 32 apart and does not.
    auto near = [](uint32_t a, uint32_t b) {
        for (int shift : {0, 8, 16})
            if (std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) > 24)
                return false;
        return true;
    };
    std::vector<std::vector<uint32_t>> icons;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shot);
        platform::UserMessage message;
        message.caption = "Gustwhirler";
        message.text = "Could not find sample so far.\nContinue scanning the whole drive? (this might take some time!)";
        message.buttons = {"Yes", "No"};
        message.icon = c.icon;
        std::vector<uint32_t> icon;
        TickScript script({[&] {
            settle();
            // Waits a fixed time, as the condition is never true, so that the box can finish
            // drawing before its pixels are read.
            pumpFor([] { return false; }, 150);
            const std::vector<WindowInspector::WindowId> windows = inspector.clientWindows();
            ASSERT_FALSE(windows.empty());
            platform::X11Display& display = *platform::X11Display::instance();
            // Takes the last client window as the box and reads only the icon's square, which
            // starts 16 pixels in from the left and the top.
            display.getImage(windows.back(), 16, 16, Chrome::kMessageIconSide, Chrome::kMessageIconSide, icon);
            // With this variable set, the whole box is also saved as a picture in that folder; the
            // checks do not depend on it.
            if (const char* folder = std::getenv("GW_SCREENSHOT_DIR")) {
                int32_t x = 0, y = 0, w = 0, h = 0;
                std::vector<uint32_t> whole;
                if (display.windowGeometry(windows.back(), x, y, w, h) && display.getImage(windows.back(), 0, 0, w, h, whole))
                    writePng(std::string(folder) + "/" + c.shot, whole.data(), w, h);
            }
            pointAtModalDialog();
            tapKey(XK_Escape);
        }});
        // Only two buttons here, so Esc answers 1, the last of them.
        EXPECT_EQ(runModal([&] { return runMessageBox(message); }), 1);
        EXPECT_GT(std::count_if(icon.begin(), icon.end(), [&](uint32_t p) { return near(p, c.plate); }), 200);
        icons.push_back(icon);
    }
    ASSERT_EQ(icons.size(), 4u);
    // These two share the accent colour, so the pixel count above cannot tell them apart; only the
    // full pictures can.
    EXPECT_NE(icons[0], icons[1]) << "information and question look alike";
}

TEST_F(X11DialogTest, AModalDialogOpenedFromAPressTakesTheClicks)
{
    CapturingWindow behind;
    ASSERT_TRUE(behind.shown);
    WindowInspector other(testDisplayName());
    // Asked from a second connection, because a grab shows itself in what other clients are
    // refused. It proves that the capture was in force before the dialog opened.
    ASSERT_FALSE(other.pointerFree());
    auto* scene = new SceneFormWindow;
    ModalDialog dialog(nullptr, scene, true);
    WindowParams at;
    at.flags = WindowParams::kPositionGiven;
    at.x1 = 10;
    at.y1 = 10;
    bool freeDuring = false;
    TickScript script({
        [&] {
            waitUntilShown(dialog);
            // Read before the click, so it tells whether opening the dialog alone has freed the
            // mouse.
            freeDuring = other.pointerFree();
            movePointer(dialog.inner().handler(), 30, 40);
            clickButton(1);
            pumpFor([&] { return scene->buttons.size() >= 2; });
            dialog.closeDialog();
        },
    });
    EXPECT_TRUE(runModal([&] { return dialog.open(at, kDialogModal); }));
    EXPECT_TRUE(freeDuring);
    // Exactly one press and one release, so the click reached the dialog once and in full.
    ASSERT_EQ(scene->buttons.size(), 2u);
    EXPECT_EQ(scene->buttons[0].x, 30);
    // The press that held the mouse has ended.
    EXPECT_EQ(behind.scene->count(kCaptureLost), 1u);
    // There is nothing left to release: the window lost its capture to the dialog and was told so
    // once.
    EXPECT_FALSE(behind.host->handler().releaseMouse());
}

TEST_F(X11DialogTest, AChooserOpenedFromAPressGetsTheMouse)
{
    TempDir dir;
    const std::string chooser = dir.file("chooser.sh");
    // A shell script plays the chooser. It stays up for 0.3 seconds, long enough for the wait hook
    // to run more than once, then prints a folder as its answer.
    std::ofstream(chooser) << "#!/bin/sh\nsleep 0.3\necho /home/me/Loops\n";
    // The script must be executable, since it is run as the chooser program.
    chmod(chooser.c_str(), 0755);
    CapturingWindow behind;
    ASSERT_TRUE(behind.shown);
    WindowInspector other(testDisplayName());
    ASSERT_FALSE(other.pointerFree());
    int waits = 0;
    int freeWaits = 0;
    // Serves the windows first and looks at the pointer afterwards. The hook is program-wide, so
    // the earlier one is kept and put back.
    const platform::ChooserWaitHook before = platform::setChooserWaitHook([&](const std::function<bool()>& chooserGone) {
        uia::serveWhileChooserOpen(chooserGone);
        ++waits;
        freeWaits += other.pointerFree() ? 1 : 0;
    });
    const platform::FolderDialogAnswer answer = platform::ZenityFileDialogs(chooser).showFolderDialog({});
    platform::setChooserWaitHook(before);
    EXPECT_TRUE(answer.chosen);
    // From the chooser's start to its end.
    EXPECT_GE(waits, 2);
    // Equal counts mean that the pointer was free at every wait, the first one included.
    EXPECT_EQ(freeWaits, waits);
    EXPECT_EQ(behind.scene->count(kCaptureLost), 1u);
}
