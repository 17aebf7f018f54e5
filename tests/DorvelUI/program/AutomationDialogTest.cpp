// MIDI automation in the running program: a Ctrl-click on the source form's
// tune knob opens the "MIDI CC#" dialog, a controller row is chosen and set,
// and the knob then follows that controller, here the on-screen keyboard's
// modulation wheel (controller 1). The sample editor shows the loaded zone.
#include "ProgramTestSupport.h"

#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sys/wait.h>

namespace {

// The tune knob, its number field and the sample editor on the source form.
constexpr int32_t kTuneX = 130;
constexpr int32_t kTuneY = ProgramRig::kMenuBarHeight + 98;
constexpr int32_t kTuneLeft = 104, kTuneTop = ProgramRig::kMenuBarHeight + 79;
constexpr int32_t kTuneRight = 145, kTuneBottom = ProgramRig::kMenuBarHeight + 118;
constexpr int32_t kEditorLeft = 193, kEditorTop = ProgramRig::kMenuBarHeight + 98;
constexpr int32_t kEditorRight = 593, kEditorBottom = ProgramRig::kMenuBarHeight + 198;
constexpr uint32_t kWaveColour = 0xff95d4dc;
// In the dialog: the second controller row (controller 1), the soft
// takeover switch and "set".
constexpr int32_t kRowOneX = 60, kRowOneY = 83;
constexpr int32_t kSoftTakeOverX = 168, kSoftTakeOverY = 297;
constexpr int32_t kSetX = 56, kSetY = 347;
// The modulation wheel of the keyboard form, the panel's bottom pane.
constexpr int32_t kWheelX = 79;
constexpr int32_t kWheelLowY = 92, kWheelHighY = 34;

std::string toneBank()
{
    const std::vector<Sf2TestHeader> instruments = {{"Tone", {{{54, 1}, {53, 0}}}}};
    const std::vector<Sf2TestHeader> presets = {{"Tone Pad", {{{41, 0}}}, 0, 0}};
    return sf2PresetBank({e2e::loopedSine("Tone", 220.0, 2205, 60, 12000.0)}, instruments, presets);
}

} // namespace

TEST(AutomationDialogTest, ACtrlClickedKnobIsConnectedToAControllerAndFollowsIt)
{
    ProgramRig rig;
    if (!rig.unavailable().empty())
        GTEST_SKIP() << rig.unavailable();
    ASSERT_TRUE(rig.failure().empty()) << rig.failure();
    std::string output;
    ASSERT_TRUE(rig.setUpLibrary(toneBank(), output)) << output;
    ASSERT_TRUE(rig.startProgram()) << rig.log();

    auto editor = [&] { return e2e::windowArea(rig, kEditorLeft, kEditorTop, kEditorRight, kEditorBottom); };
    auto tune = [&] { return e2e::windowArea(rig, kTuneLeft, kTuneTop, kTuneRight, kTuneBottom); };

    rig.click(e2e::kLibraryButtonX, e2e::kLibraryButtonY);
    pauseMs(500);
    rig.click(e2e::kLibraryButtonX, e2e::kFirstInstrumentY);
    // The sample editor draws the loaded zone's waveform.
    ASSERT_TRUE(ServerProcess::waitFor(
        [&] {
            const std::vector<uint32_t> shown = editor();
            return std::count(shown.begin(), shown.end(), kWaveColour) > 400;
        },
        e2e::kWaitMs))
        << "no waveform in the sample editor:\n" << rig.log();
    ASSERT_TRUE(rig.waitUntilSettled(e2e::kWaitMs));
    rig.screenshot("program-sample-editor.png");

    rig.key(XK_Control_L, true);
    rig.click(kTuneX, kTuneY);
    rig.key(XK_Control_L, false);
    const XWindow dialog = rig.waitForDialog(e2e::kWaitMs);
    ASSERT_NE(dialog, 0u) << "no automation dialog:\n" << rig.log();
    // The window names the parameter the dialog assigns.
    EXPECT_EQ(rig.titleOf(dialog), "MIDI CC# - group Tune");
    ASSERT_TRUE(rig.waitUntilSettled(dialog, e2e::kWaitMs));
    rig.screenshot(dialog, "program-automation-dialog.png");
    rig.click(dialog, kRowOneX, kRowOneY);
    rig.click(dialog, kSoftTakeOverX, kSoftTakeOverY);
    pauseMs(200);
    rig.screenshot(dialog, "program-automation-dialog-chosen.png");
    rig.click(dialog, kSetX, kSetY);
    ASSERT_TRUE(ServerProcess::waitFor([&] { return !rig.isViewable(dialog); }, e2e::kWaitMs))
        << "the dialog stayed open:\n" << rig.log();
    ASSERT_TRUE(rig.waitUntilSettled(e2e::kWaitMs));

    // The wheel sends controller 1; the tune knob and its number follow.
    const std::vector<uint32_t> before = tune();
    const int32_t keyboardTop = rig.windowHeight() - e2e::kKeyboardHeight;
    rig.press(kWheelX, keyboardTop + kWheelLowY);
    for (int32_t y = kWheelLowY; y >= kWheelHighY; y -= 4) {
        rig.moveTo(kWheelX, keyboardTop + y);
        pauseMs(30);
    }
    rig.release();
    EXPECT_TRUE(ServerProcess::waitFor([&] { return tune() != before; }, e2e::kWaitMs))
        << "the tune knob did not follow the controller:\n" << rig.log();
    rig.screenshot("program-automation-followed.png");
}

// Opening the automation dialog and leaving it with Esc edits nothing: the
// program then quits without asking to save.
TEST(AutomationDialogTest, ADialogLeftWithEscLeavesNothingToSave)
{
    ProgramRig rig;
    if (!rig.unavailable().empty())
        GTEST_SKIP() << rig.unavailable();
    ASSERT_TRUE(rig.failure().empty()) << rig.failure();
    std::string output;
    ASSERT_TRUE(rig.setUpLibrary(toneBank(), output)) << output;
    ASSERT_TRUE(rig.startProgram()) << rig.log();
    rig.click(e2e::kLibraryButtonX, e2e::kLibraryButtonY);
    pauseMs(500);
    rig.click(e2e::kLibraryButtonX, e2e::kFirstInstrumentY);
    ASSERT_TRUE(ServerProcess::waitFor(
        [&] {
            const std::vector<uint32_t> shown = e2e::windowArea(rig, kEditorLeft, kEditorTop, kEditorRight, kEditorBottom);
            return std::count(shown.begin(), shown.end(), kWaveColour) > 400;
        },
        e2e::kWaitMs))
        << "the instrument did not load:\n" << rig.log();
    ASSERT_TRUE(rig.waitUntilSettled(e2e::kWaitMs));

    rig.key(XK_Control_L, true);
    rig.click(kTuneX, kTuneY);
    rig.key(XK_Control_L, false);
    const XWindow dialog = rig.waitForDialog(e2e::kWaitMs);
    ASSERT_NE(dialog, 0u) << "no automation dialog:\n" << rig.log();
    ASSERT_TRUE(rig.waitUntilSettled(dialog, e2e::kWaitMs));
    rig.key(XK_Escape, true);
    pauseMs(60);
    rig.key(XK_Escape, false);
    ASSERT_TRUE(ServerProcess::waitFor([&] { return !rig.isViewable(dialog); }, e2e::kWaitMs))
        << "Esc did not close the dialog";
    ASSERT_TRUE(rig.waitUntilSettled(e2e::kWaitMs));

    rig.clickCloseBox();
    int status = 0;
    const bool ended = rig.waitForExit(5000, status);
    if (!ended)
        if (const XWindow question = rig.waitForDialog(1000)) {
            rig.screenshot(question, "program-automation-quit-question.png");
            ADD_FAILURE() << "asked \"" << rig.titleOf(question) << "\" after only opening the automation dialog";
        }
    EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) << rig.log();
}
