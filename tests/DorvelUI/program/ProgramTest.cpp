// The program itself, started as a user starts it: its main window, its
// sound through the stored audio device, its menus and its ways to end.
#include "ProgramRig.h"
#include "ProgramTestSupport.h"

#include "DorvelUI/Shell/Edition.h"
#include "support/FileBytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>
#include <sys/wait.h>

namespace {

// The middle of the menu bar's "File" title, the bar's first.
constexpr int32_t kFileTitleX = 20;
constexpr int32_t kSetupRow = 0;
constexpr int32_t kQuitRow = 1;
// The main panel's width: every pane of it is this wide.
constexpr int32_t kPanelWidth = 796;
constexpr int kExitTimeoutMs = 20000;

// The modal dialogs a user opens from the main window: the audio setup
// from the File menu, the general and the keyboard options by their buttons.
struct ModalDialogCase {
    const char* title;
    bool fromFileMenu;
    int32_t x, y;
};
constexpr ModalDialogCase kModalDialogs[] = {
    {"Audio Setup", true, 0, 0},
    {e2e::kGeneralOptionsTitle, false, e2e::kGeneralOptionsX, e2e::kGeneralOptionsY},
    {"KEYBOARD OPTIONS", false, 60, 509},
};

// The dialog opened and painted; 0 when it did not show.
XWindow openModalDialog(ProgramRig& rig, const ModalDialogCase& c)
{
    if (c.fromFileMenu) {
        if (!rig.chooseMenuItem(kFileTitleX, kSetupRow))
            return 0;
    } else {
        rig.click(c.x, c.y);
    }
    const XWindow dialog = rig.waitForWindow(c.title, 10000);
    if (dialog && rig.waitUntilSettled(dialog, 10000))
        return dialog;
    rig.screenshotScreen(std::string("program-no-") + c.title + ".png");
    return 0;
}

} // namespace

class ProgramTest : public ::testing::Test {
protected:
    ProgramTest() = default;
    explicit ProgramTest(const ProgramRig::Options& options) : rig(options) {}

    void SetUp() override
    {
        if (!rig.unavailable().empty())
            GTEST_SKIP() << rig.unavailable();
        ASSERT_TRUE(rig.failure().empty()) << rig.failure();
        ASSERT_TRUE(rig.startProgram()) << "the main window did not show:\n" << rig.log();
    }

    // The program ends by itself, cleanly.
    void expectCleanExit()
    {
        int status = 0;
        ASSERT_TRUE(rig.waitForExit(kExitTimeoutMs, status)) << "the program is still running:\n" << rig.log();
        EXPECT_EQ(e2e::describeEnd(status), "exit status 0") << rig.log();
    }

    ProgramRig rig;
};

// The program under a window manager (openbox), as a user's desktop runs it.
class ManagedProgramTest : public ProgramTest {
protected:
    ManagedProgramTest() : ProgramTest({.seedSettings = true, .jack = true, .windowManager = true}) {}
};

TEST_F(ProgramTest, ShowsItsMainWindowAndPlaysThroughTheStoredDevice)
{
    EXPECT_EQ(rig.windowTitle(), "Gustwhirler");
    EXPECT_EQ(rig.windowWidth(), kPanelWidth);
    EXPECT_GT(rig.windowHeight(), ProgramRig::kMenuBarHeight + 200);
    const std::vector<uint32_t> shot = rig.screenshot("program-main-window.png");
    // The skinned panes, not an empty window.
    EXPECT_GT(std::set<uint32_t>(shot.begin(), shot.end()).size(), 64u);

    // The program's outputs are ports of the stored JACK server, and blocks
    // flow through them.
    JackRecorder recorder(rig.jack().name());
    ASSERT_TRUE(recorder.ok());
    ASSERT_TRUE(rig.connectOutputs(recorder)) << "no output ports of the program on the server\n" << rig.log();
    recorder.startRecording();
    EXPECT_TRUE(ServerProcess::waitFor([&] { return recorder.recordedFrames() >= ProgramRig::kSampleRate / 2; },
                                       10000));
}

TEST_F(ProgramTest, QuitInTheFileMenuEndsTheProgram)
{
    ASSERT_TRUE(rig.chooseMenuItem(kFileTitleX, kQuitRow)) << "the File menu did not open";
    expectCleanExit();
}

TEST_F(ProgramTest, TheCloseBoxEndsTheProgram)
{
    rig.clickCloseBox();
    expectCleanExit();
}

TEST_F(ProgramTest, SetupOpensTheAudioSetupWindowAndItsCloseBoxClosesIt)
{
    ASSERT_TRUE(rig.chooseMenuItem(kFileTitleX, kSetupRow)) << "the File menu did not open";
    const XWindow setup = rig.waitForDialog(10000);
    ASSERT_NE(setup, 0u) << "no setup window:\n" << rig.log();
    pauseMs(500);
    rig.screenshot(setup, "program-audio-setup.png");
    rig.clickCloseBox(setup);
    EXPECT_TRUE(ServerProcess::waitFor([&] { return !rig.isViewable(setup); }, 5000));
    // The program goes on, and still ends cleanly.
    EXPECT_TRUE(rig.programRunning());
    rig.clickCloseBox();
    expectCleanExit();
}

// The options buttons of the instrument bar and of the keyboard open their
// dialogs as titled windows over the main window, drawn in the skin, and
// each closes with its close box while the program goes on.
TEST_F(ProgramTest, TheOptionsButtonsOpenTheirDialogs)
{
    struct Case {
        int32_t x, y;
        const char* title;
    };
    const Case cases[] = {{e2e::kGeneralOptionsX, e2e::kGeneralOptionsY, e2e::kGeneralOptionsTitle},
                          {60, 509, "KEYBOARD OPTIONS"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        rig.click(c.x, c.y);
        const XWindow dialog = rig.waitForWindow(c.title, 10000);
        ASSERT_NE(dialog, 0u) << "no dialog:\n" << rig.log();
        pauseMs(500);
        const std::vector<uint32_t> shot = rig.screenshot(dialog, std::string("program-") + c.title + ".png");
        EXPECT_GT(std::set<uint32_t>(shot.begin(), shot.end()).size(), 16u) << "an unpainted dialog";
        rig.clickCloseBox(dialog);
        EXPECT_TRUE(ServerProcess::waitFor([&] { return !rig.isViewable(dialog); }, 5000));
        EXPECT_TRUE(rig.programRunning());
    }
    rig.clickCloseBox();
    expectCleanExit();
}

// While a modal dialog is up the main window takes no close, as a disabled
// owner takes none: closed then, it went and left the dialog alone on the
// screen, the program running on. The dialog closed, the main window still
// shows, and its close then ends the program.
TEST_F(ManagedProgramTest, TheMainWindowTakesNoCloseWhileAModalDialogIsUp)
{
    for (const ModalDialogCase& c : kModalDialogs) {
        SCOPED_TRACE(c.title);
        const XWindow dialog = openModalDialog(rig, c);
        ASSERT_NE(dialog, 0u) << "no dialog:\n" << rig.log();
        rig.clickCloseBox();
        // The dialog's close comes after the main window's: once the dialog
        // is gone, the program has had both.
        rig.clickCloseBox(dialog);
        ASSERT_TRUE(ServerProcess::waitFor([&] { return !rig.isViewable(dialog); }, 5000)) << rig.log();
        EXPECT_TRUE(rig.isViewable(rig.mainWindow())) << "the main window closed under the dialog";
        ASSERT_TRUE(rig.programRunning()) << rig.log();
    }
    rig.clickCloseBox();
    expectCleanExit();
}

// A signal to end (a logout) while a modal dialog is up ends the program as
// its quit does: the dialog closes as its Cancel does, the settings are
// stored and the program ends cleanly.
TEST_F(ManagedProgramTest, ASignalWhileAModalDialogIsUpEndsTheProgramAsItsQuitDoes)
{
    const std::string settings = rig.file("config") + "/Quellwerk/user.reg";
    // The seeded file holds the device and the library folder and none of
    // the program's own settings, which only the quit writes: each start
    // has it anew, so that what its quit stores shows. A file removed while
    // the program runs is not made whole again: a quit writes only what it
    // changed, and the next start would find no device and no library.
    const std::string seeded = readFileBytes(settings);
    constexpr const char* kOwnSetting = "\"masterTune\"=";
    ASSERT_EQ(seeded.find(kOwnSetting), std::string::npos) << seeded;
    bool running = true;
    for (const ModalDialogCase& c : kModalDialogs) {
        SCOPED_TRACE(c.title);
        if (!running) {
            writeFileBytes(settings, seeded);
            ASSERT_TRUE(rig.startProgram()) << "the main window did not show again:\n" << rig.log();
        }
        running = false;
        const XWindow dialog = openModalDialog(rig, c);
        ASSERT_NE(dialog, 0u) << "no dialog:\n" << rig.log();
        ASSERT_EQ(::kill(rig.programPid(), SIGTERM), 0);
        expectCleanExit();
        const std::string stored = readFileBytes(settings);
        EXPECT_NE(stored.find(kOwnSetting), std::string::npos) << "the quit stored no settings:\n" << stored;
        for (const char* kept : {"\"AB AudioDevice\"=", "\"ContentDir\"="})
            EXPECT_NE(stored.find(kept), std::string::npos) << "the quit lost " << kept << "\n" << stored;
    }
}

// A library folder without its content file: the start says where the file
// should be and offers to choose another folder; No leaves the setting and
// the program runs on until it is quit.
TEST(ProgramLibraryTest, AStartWithoutTheContentFileAsksAndNoRunsOn)
{
    ProgramRig rig;
    if (!rig.unavailable().empty())
        GTEST_SKIP() << rig.unavailable();
    ASSERT_TRUE(rig.failure().empty()) << rig.failure();
    std::filesystem::remove(rig.libraryFolder() + "/" + dorvel::kLibraryFileName);
    ASSERT_TRUE(rig.launchProgram());
    const XWindow question = rig.waitForDialog(30000);
    ASSERT_NE(question, 0u) << "nothing was asked:\n" << rig.log();
    ASSERT_TRUE(rig.waitUntilSettled(question, 10000));
    const std::vector<uint32_t> shot = rig.screenshot(question, "program-library-question.png");
    EXPECT_GT(std::set<uint32_t>(shot.begin(), shot.end()).size(), 4u) << "an unpainted box";
    const auto [width, height] = rig.sizeOf(question);
    rig.click(question, width - e2e::kLastButtonFromRight, height - e2e::kButtonsFromBottom); // "No"
    ASSERT_TRUE(rig.waitForMainWindow()) << "the main window did not show after No:\n" << rig.log();
    ASSERT_TRUE(rig.chooseMenuItem(kFileTitleX, kQuitRow)) << "the File menu did not open";
    int status = 0;
    ASSERT_TRUE(rig.waitForExit(kExitTimeoutMs, status)) << "the program is still running:\n" << rig.log();
    EXPECT_EQ(e2e::describeEnd(status), "exit status 0") << rig.log();
}

// Without a display the program says so in one line and fails.
TEST(ProgramWithoutDisplayTest, SaysSoInOneLineAndFails)
{
    TempDir folder;
    ServerProcess program;
    ASSERT_TRUE(program.start({GW_PROGRAM},
                              {{"DISPLAY", ""},
                               {"HOME", folder.path()},
                               {"XDG_CONFIG_HOME", folder.file("config")},
                               {"XDG_DATA_HOME", folder.file("data")},
                               {"XDG_RUNTIME_DIR", folder.path()}},
                              folder.file("program.log")));
    int status = 0;
    ASSERT_TRUE(program.waitForExit(kExitTimeoutMs, status)) << program.log();
    EXPECT_EQ(e2e::describeEnd(status), "exit status 1");
    EXPECT_EQ(program.log(),
              "Gustwhirler needs a graphical display, and none could be opened (is DISPLAY set?).\n");
}

// The tests' pitch measure holds through a dropout, as a loaded machine's
// recording has them: a 14 ms stretch of silence inside a quarter of a
// second of A4 (85 cents low when the periods were counted over the whole
// stretch), or 5 ms of it skipped.
TEST(PitchMeasureTest, ADropoutInTheRecordingLeavesThePitch)
{
    constexpr double kRate = 48000.0;
    const size_t frames = size_t(0.25 * kRate);
    auto tone = [&](size_t gapAt, size_t gap, size_t skipped) {
        std::vector<float> x;
        for (size_t i = 0; x.size() < frames; ++i) {
            if (i >= gapAt && i < gapAt + skipped)
                continue;
            if (x.size() == gapAt)
                x.insert(x.end(), gap, 0.0f);
            x.push_back(float(std::sin(2.0 * M_PI * e2e::kToneHertz * double(i) / kRate)));
        }
        x.resize(frames);
        return x;
    };
    for (const auto& [gap, skipped] : {std::pair<size_t, size_t>{0, 0}, {672, 0}, {0, 240}}) {
        SCOPED_TRACE(std::to_string(gap) + " silent, " + std::to_string(skipped) + " skipped");
        const std::vector<float> x = tone(frames / 3, gap, skipped);
        const double cents = 1200.0 * std::log2(e2e::zeroCrossingHertz(x.data(), x.size(), kRate) / e2e::kToneHertz);
        EXPECT_NEAR(cents, 0.0, 1.0);
    }
}
