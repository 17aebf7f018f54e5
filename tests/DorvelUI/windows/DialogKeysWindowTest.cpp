// The program's dialogs under a window manager: each is named, belongs to
// the window it was opened over, takes the keys, answers Return with its
// default button and Esc with its Cancel.
#include "DorvelUI/Dialogs/AboutDialog.h"
#include "DorvelUI/Shell/AppSettings.h"
#include "DorvelUI/Dialogs/AudioSetupWindow.h"
#include "DorvelUI/Shell/Edition.h"
#include "DorvelUI/MainPanel/MainPanel.h"
#include "DorvelUI/Dialogs/MissingSampleDialog.h"
#include "DorvelUI/Dialogs/OscSetupDialog.h"
#include "DorvelUI/Dialogs/SaveModeDialog.h"
#include "DorvelUI/Dialogs/SliceMappingDialog.h"
#include "DorvelUI/Shell/StandaloneApplication.h"
#include "DorvelUI/Dialogs/ZoneTempoDialog.h"

#include "Engine/Import/SaveOptions.h"
#include "Engine/Edit/EngineHost.h"
#include "EngineClient/EngineAudioClient.h"
#include "audio/SilentClockOnly.h"
#include "osc/TOSCPortManager.h"
#include "support/GuiTestSupport.h"
#include "support/OscTestSupport.h"
#include "support/WindowInspector.h"
#include "support/engine/EngineTestRig.h"
#include "vgl/ResourceCache.h"

#include <X11/keysym.h>

#include <map>

using namespace dorvel;

namespace {

// The dialog's top-level X window.
platform::X11WindowId frameOf(vgl::ModalDialog& dialog)
{
    // A dialog that is closed has no impl(), and the cast of a null pointer gives null, so the
    // answer is then 0. The waits below can therefore call this at any time, but a 0 must not be
    // taken for a real window.
    const auto* native = dynamic_cast<vgl::NativeWindow*>(dialog.impl());
    return native ? native->frameId() : 0;
}

// The form of the dialog's form window loaded from the resource; null when
// none is.
vgl::Form* dialogForm(vgl::ModalDialog& dialog, int32_t resourceId)
{
    // The cast gives null when the dialog has no form window. The loop's condition tests for that
    // on its first pass, so the function falls through to the null at the end instead of reading a
    // pane count.
    const auto* window = dynamic_cast<vgl::FormWindow*>(dialog.formWindow());
    for (uint32_t i = 0; window && i < window->paneCount(); ++i)
        if (window->paneForm(i)->resourceId() == resourceId)
            return window->paneForm(i);
    return nullptr;
}

// A left click on the middle of a control of the dialog's form, as the
// mouse gives it.
void clickControl(vgl::ModalDialog& dialog, vgl::Form& form, int32_t id)
{
    // The id is looked up in the given form only, and the same number can stand for another
    // control in another form, so the caller must pass the form that holds the control.
    const vgl::Control* control = form.controlById(id);
    // A failed ASSERT leaves only this helper, not the test that called it. No click is then made,
    // and the caller notices when its own wait runs out.
    ASSERT_NE(control, nullptr) << id;
    // The control's rect is in the form's coordinates while the pointer is placed in the dialog's
    // window, so it is converted first. A rect from 100 to 140 across in the window is clicked at
    // x = 120.
    const vgl::Rect r = form.rectToWindow(control->rect());
    movePointer(dialog, (r.x1 + r.x2) / 2, (r.y1 + r.y2) / 2);
    // The pointer's move is handled before the button goes down, so the press meets a control that
    // already knows the pointer is there.
    settle();
    clickButton(1);
    settle();
}

} // namespace

// The fixture keeps what the dialogs share: a resource context and an inspector that looks at the
// windows from outside, through the X server. A dialog's opening call blocks until it closes, so
// each test prepares a TickScript first and then enters the dialog through runModal; the script
// acts from inside the modal loop and leaves its findings in locals that are checked afterwards.
class DialogKeysWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_MANAGED_TEST_DISPLAY();
        registerApplicationKinds();
        ASSERT_TRUE(context.open(1, 1)) << context.lastError();
        inspector = std::make_unique<WindowInspector>(testDisplayName());
    }

    // Opens the dialog through open(), presses the key once the dialog has
    // the focus, and answers whether the key closed it (else it is closed
    // after a while, so that the test goes on).
    bool keyCloses(vgl::ModalDialog& dialog, uint32_t keysym, const std::function<void()>& open)
    {
        // The script writes this by reference while runModal is still on the stack, so the
        // variable outlives its use.
        bool closedByKey = false;
        TickScript script({
            [&] {
                waitUntilShown(dialog);
                // The outcome of this wait is not tested by itself: without the focus the key goes
                // elsewhere, the dialog stays, and closedByKey reports it as false.
                pumpFor([&] { return inspector->focusedClient() == frameOf(dialog); });
                pointOffWindows();
                tapKey(keysym);
                closedByKey = pumpFor([&] { return dialog.impl() == nullptr; });
                // Without this a dialog that ignored the key would keep its modal loop running and
                // runModal would not return. closedByKey is already settled, so the rescue cannot
                // turn a failure into a pass.
                if (!closedByKey)
                    dialog.closeDialog();
            },
        });
        runModal(open);
        return closedByKey;
    }

    // Members go in reverse order: the inspector first, then the context, and the frame last.
    TestFrame frame;
    vgl::ResourceContext context;
    std::unique_ptr<WindowInspector> inspector;
};

TEST_F(DialogKeysWindowTest, OkAndCancelDialogsAnswerReturnAndEsc)
{
    EngineTestRig rig;
    rig.addZone(0, rig.constantSample(0.5f, 88200), 40, 50);
    rig.publish();
    // Each dialog has a block of its own, so it is destroyed before the next one opens and the
    // script never finds two of them up.
    for (const uint32_t key : {XK_Return, XK_Escape}) {
        SCOPED_TRACE(key == XK_Return ? "Return" : "Esc");
        const int32_t cancelled = key == XK_Return ? 0 : 1;
        {
            ZoneTempoDialog dialog(context, rig.editor, 0, 0, 0);
            // The answer is read from the form after the window has closed, so the form has to
            // live as long as the dialog object, not just as long as its window.
            EXPECT_TRUE(keyCloses(dialog, key, [&] { dialog.run({}); }));
            EXPECT_EQ(dialog.form().cancelled, cancelled);
        }
        {
            SliceMappingDialog dialog(context, 4, 4, 36, 16, 2000.0, 0, 1);
            EXPECT_TRUE(keyCloses(dialog, key, [&] { dialog.run({}); }));
            EXPECT_EQ(dialog.form().cancelled, cancelled);
        }
        {
            SaveOptions request;
            SaveModeDialog dialog(context, request, "/home/musician/");
            bool accepted = false;
            EXPECT_TRUE(keyCloses(dialog, key, [&] { accepted = dialog.run(nullptr); }));
            EXPECT_EQ(accepted, key == XK_Return);
        }
        {
            // Declared before the dialog that is built on it, so that it is destroyed after it.
            TOSCPortManager manager;
            OscSetupDialog dialog(manager);
            vgl::WindowParams params;
            params.setTitle("OSC Setup");
            EXPECT_TRUE(keyCloses(dialog, key, [&] { dialog.open(params, vgl::kDialogModal); }));
            EXPECT_EQ(dialog.result(), key == XK_Return ? 1 : 0);
        }
    }
}

// Return asks for the automatic search (whose question about whole drives
// then answers No to Return); Esc ends the question unanswered, which the
// loader takes as Ignore.
TEST_F(DialogKeysWindowTest, TheMissingSampleQuestionTakesReturnAsAutoFindAndEscAsNoAnswer)
{
    const struct {
        uint32_t key;
        int32_t answer;
    } keys[] = {{XK_Return, MissingSampleDialog::kAutoFind}, {XK_Escape, MissingSampleDialog::kClosed}};
    for (const auto& k : keys) {
        SCOPED_TRACE(k.key == XK_Return ? "Return" : "Esc");
        // The dialog is given this flag's address, so the flag has to be declared first and
        // outlive it.
        bool nonInteractive = false;
        MissingSampleDialog dialog(context, true, true, &nonInteractive);
        int32_t answer = -1;
        EXPECT_TRUE(keyCloses(dialog, k.key, [&] { answer = dialog.run("/home/musician/Samples/Piano C4.wav", nullptr); }));
        EXPECT_EQ(answer, k.answer);
    }
}

TEST_F(DialogKeysWindowTest, TheAudioSetupAnswersReturnWithOkAndEscWithCancel)
{
    vgl::ResourceContext setupContext;
    ASSERT_TRUE(setupContext.open(1000, 1000)) << setupContext.lastError();
    // The client works on the host's raw pointer; declaring the host first makes it go last.
    const std::unique_ptr<EngineHost> host = EngineHost::create(audio::AudioHostBase::kDefaultRate);
    EngineAudioClient client(host.get(), nullptr);
    ASSERT_TRUE(client.startAudio(0));
    client.loadHostSettings();
    // Both rounds share the one running client, so the window that Esc cancels opens after another
    // one has been accepted with OK.
    for (const uint32_t key : {XK_Return, XK_Escape}) {
        AudioMidiSetupWindow window(setupContext);
        window.setHost(&client.host(), &client);
        vgl::WindowParams params;
        params.setTitle("Audio Setup");
        EXPECT_TRUE(keyCloses(window, key, [&] { window.run(params); }));
        EXPECT_EQ(window.result(), key == XK_Return ? 1 : 0);
    }
    client.stopAudio();
}

// Two of the sound card page's lists opened one after the other, the first
// still open when the second one's arrow is clicked, then the window ended
// each way a user ends it: the one list the page keeps shows once above the
// page, and the window goes whole (ASan finds the list deleted with the
// window's overlay otherwise).
TEST_F(DialogKeysWindowTest, TheAudioSetupEndsEachWayAfterTwoListsOpenedOneAfterTheOther)
{
    // Made before the audio starts and, as the first local, destroyed after the client and the
    // host.
    const SilentClockOnly silentClock;
    vgl::ResourceContext setupContext;
    ASSERT_TRUE(setupContext.open(1000, 1000)) << setupContext.lastError();
    const std::unique_ptr<EngineHost> host = EngineHost::create(audio::AudioHostBase::kDefaultRate);
    EngineAudioClient client(host.get(), nullptr);
    ASSERT_TRUE(client.startAudio(0));
    client.loadHostSettings();

    // The page's arrows (switches) and the lists they open.
    constexpr int32_t kInterfaceArrow = 24, kDeviceArrow = 14, kRateArrow = 23;
    // The page shows its lists through one PopupList, so isOpen() alone cannot tell which list is
    // up. This gives the id to expect: after a click on arrow 14 the list must carry kDeviceMenu.
    const std::map<int32_t, int32_t> listOf = {{kInterfaceArrow, AudioPage::kTypeMenu},
                                               {kDeviceArrow, AudioPage::kDeviceMenu},
                                               {kRateArrow, AudioPage::kRateMenu}};
    const struct {
        const char* what;
        int32_t first, second;
    } orders[] = {{"device, then rate", kDeviceArrow, kRateArrow},
                  {"rate, then interface", kRateArrow, kInterfaceArrow}};
    // The values index endingNames, so both must keep the same order: kOk is 0 and names "OK",
    // kCloseBox is 3 and names "close box".
    enum Ending { kOk, kCancel, kEscape, kCloseBox };
    const char* endingNames[] = {"OK", "Cancel", "Esc", "close box"};
    constexpr int32_t kButtonsForm = 1002, kOkButton = 1, kCancelButton = 2;

    for (const auto& order : orders) {
        for (const Ending ending : {kOk, kCancel, kEscape, kCloseBox}) {
            SCOPED_TRACE(std::string(order.what) + ", " + endingNames[ending]);
            AudioMidiSetupWindow window(setupContext);
            window.setHost(&client.host(), &client);
            // The list belongs to the window's page, so this reference is good only within this
            // round.
            vgl::PopupList& list = window.audioPage().menu();
            bool firstOpened = false, secondOpened = false, ended = false;
            size_t overlayControls = 0;
            TickScript script({
                [&] {
                    waitUntilShown(window);
                    pumpFor([&] { return inspector->focusedClient() == frameOf(window); });
                    clickControl(window, window.audioPage(), order.first);
                    firstOpened = pumpFor([&] { return list.isOpen() && list.id() == listOf.at(order.first); });
                    clickControl(window, window.audioPage(), order.second);
                    // The id has to be compared here: the list may still be open from the first
                    // click, and would pass for the second one at once.
                    secondOpened = pumpFor([&] { return list.isOpen() && list.id() == listOf.at(order.second); });
                    // Counted while the window is still up, since the overlay goes with it. If the
                    // cast fails the count stays 0, and the check for exactly 1 below fails.
                    if (auto* formWindow = dynamic_cast<vgl::FormWindow*>(window.formWindow()))
                        overlayControls = formWindow->overlay().controls().size();
                    // When the form is not found no button is clicked; the window then stays up
                    // and ended is false.
                    vgl::Form* buttons = dialogForm(window, kButtonsForm);
                    switch (ending) {
                    case kOk:
                    case kCancel:
                        if (buttons)
                            clickControl(window, *buttons, ending == kOk ? kOkButton : kCancelButton);
                        break;
                    case kEscape: tapKey(XK_Escape); break;
                    case kCloseBox: inspector->clickCloseBox(frameOf(window)); break;
                    }
                    ended = pumpFor([&] { return window.impl() == nullptr; });
                    if (!ended)
                        window.closeDialog();
                },
            });
            vgl::WindowParams params;
            params.setTitle("Audio Setup");
            EXPECT_TRUE(runModal([&] { return window.run(params); }));
            EXPECT_TRUE(firstOpened);
            EXPECT_TRUE(secondOpened);
            EXPECT_EQ(overlayControls, 1u) << "the list shows above the page more than once";
            EXPECT_TRUE(ended) << "the window did not end";
            // Only OK gives 1. Cancel, Esc and the close box must all leave 0.
            EXPECT_EQ(window.result(), ending == kOk ? 1 : 0);
        }
    }
    client.stopAudio();
}

// The main panel's dialogs: named (About with a space after its first
// word), over the panel's window, and closed by their keys.
TEST_F(DialogKeysWindowTest, TheMainPanelsDialogsHaveTheirOwnTitlesAndCloseByKey)
{
    loadSettings();
    EngineTestRig rig;
    rig.addZone(0, rig.constantSample(0.5f, 88200), 40, 50);
    rig.publish();
    auto* panel = new MainPanel;
    vgl::FormWindowHost host(nullptr, panel, true, true);
    host.setContext(&context);
    rig.editor->attachEditor(panel);
    vgl::WindowParams params;
    // The size is meant for the client area, without the window manager's frame. With both corners
    // offset by 20, a panel 800 wide gives x1 = 20 and x2 = 820, which is 800 again.
    params.flags = vgl::WindowParams::kSizeGiven | vgl::WindowParams::kClientSize | vgl::WindowParams::kPositionGiven;
    params.x1 = params.y1 = 20;
    params.x2 = 20 + panel->contentWidth();
    params.y2 = 20 + panel->contentHeight();
    params.setTitle(kShortName);
    ASSERT_TRUE(vgl::createMainWindow(host.handler(), params));
    host.handler().show(true);
    ASSERT_TRUE(pumpFor([&] { return platform::X11Display::instance()->isViewable(host.handler().hwnd()); }));
    // Taken once the window is viewable. It serves twice: to leave the main window out of the
    // search for a dialog, and as the owner each dialog must name.
    const platform::X11WindowId mainWindow = static_cast<vgl::NativeWindow*>(host.handler().impl())->frameId();

    struct Run {
        const char* title;
        uint32_t key;
        std::function<void()> open;
    };
    const Run runs[] = {
        {"About ZVL Gustwhirler", XK_Return, [&] { panel->showAbout(); }},
        {"GENERAL OPTIONS", XK_Escape, [&] { panel->showOptions(); }},
        {ZoneTempoDialog::kTitle, XK_Escape, [&] { panel->runZoneTempoDialog(0, 0); }},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.title);
        std::string title;
        WindowInspector::WindowId owner = 0;
        bool closedByKey = false;
        // The panel makes these dialogs itself, so the test holds no dialog object to ask. It
        // finds the window from outside, as a viewable client window other than the main one, and
        // judges by its visibility whether it closed.
        TickScript script({[&] {
            WindowInspector::WindowId dialog = 0;
            pumpFor([&] {
                for (WindowInspector::WindowId w : inspector->clientWindows())
                    if (w != mainWindow && inspector->isViewable(w))
                        dialog = w;
                // The test for a dialog found comes first, so that "no window" on both sides does
                // not count as having the focus.
                return dialog && inspector->focusedClient() == dialog;
            });
            // The condition is never true, so this pumps events for its full time, where a plain
            // sleep would leave the dialog's events unhandled.
            pumpFor([] { return false; }, 200);
            // Title and owner are properties of the X window and must be read before the key
            // closes it.
            title = inspector->netWmName(dialog);
            owner = inspector->transientFor(dialog);
            pointOffWindows();
            tapKey(run.key);
            closedByKey = pumpFor([&] { return !inspector->isViewable(dialog); });
            // With no dialog object to close, a quit message is what ends the modal loop.
            if (!closedByKey)
                vgl::postQuitMessage(0);
        }});
        runModal(run.open);
        // A quit left over from the rescue would end the next dialog's loop as soon as it began.
        vgl::clearQuit();
        EXPECT_EQ(title, run.title);
        EXPECT_EQ(owner, mainWindow);
        EXPECT_TRUE(closedByKey);
    }
    // Detached while panel and engine both still exist: the host is destroyed before the rig when
    // the test returns, and the engine should not still point to the panel then.
    rig.engine->detachEditor();
    loadSettings();
}
