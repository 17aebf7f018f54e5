// The program's own dialogs around loading and saving, driven as a user
// drives them: an instrument whose bank moved asks for its samples, a long
// load shows its progress and can be cancelled, and each save mode writes
// what it promises and is remembered, also after a restart.
#include "ProgramRig.h"

#include "support/FileBytes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* kLargeBank = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
constexpr const char* kSmallBank = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// The "Library" menu of the source form and its rows: "Delete Instrument",
// "Save Instrument", a separator, then gwLibrarySetup's instruments sorted
// by name (Bass, Brass, Drums, Guitar, Organ, Pad, Piano, Strings).
constexpr int32_t kLibraryButtonX = 218;
constexpr int32_t kLibraryButtonY = ProgramRig::kMenuBarHeight + 67;
constexpr int32_t kMenuTop = ProgramRig::kMenuBarHeight + 76;
constexpr int32_t kMenuPadding = 4;
constexpr int32_t kMenuRowHeight = 16;
constexpr int32_t kSaveRow = 1;
constexpr int32_t kDrumsRow = 5;
constexpr int32_t kPianoRow = 9;
constexpr int32_t kKeyboardHeight = 116;

// Places in the dialogs' forms (their windows' client areas).
constexpr int32_t kProgressCancelX = 200, kProgressCancelY = 100;
constexpr int32_t kMissingRetryX = 216, kMissingAbortX = 400, kMissingButtonsY = 136;
constexpr int32_t kPatchOnlyX = 28, kWithSamplesX = 168, kModeRadiosY = 52;
constexpr int32_t kModeSaveX = 385, kModeCancelX = 285, kModeButtonsY = 198;
// Message boxes put their buttons along the bottom right, 72 wide, 8 apart.
constexpr int32_t kLastButtonFromRight = 52;
constexpr int32_t kSecondLastButtonFromRight = 132;
constexpr int32_t kButtonsFromBottom = 28;

constexpr int kWaitMs = 20000;
constexpr int32_t kFileTitleX = 20;
constexpr int32_t kQuitRow = 1;

// A stand-in for zenity: answers each file dialog with the next line of
// its answers file (an empty line cancels) and notes its arguments.
void writeChooser(const std::string& folder)
{
    fs::create_directories(folder);
    const std::string script = folder + "/zenity";
    std::ofstream(script) << "#!/bin/sh\n"
                          << "echo \"$@\" >> '" << folder << "/arguments'\n"
                          << "answer=$(head -n 1 '" << folder << "/answers')\n"
                          << "sed -i 1d '" << folder << "/answers'\n"
                          << "[ -n \"$answer\" ] || exit 1\n"
                          << "echo \"$answer\"\n";
    fs::permissions(script, fs::perms::owner_all);
}

void answerChooser(const std::string& folder, const std::string& path)
{
    std::ofstream(folder + "/answers", std::ios::app) << path << "\n";
}

// The save mode a patch file's header records: 1 patch only, 2 with its
// samples folder; 0 for no file.
int savedMode(const std::string& file)
{
    const std::string bytes = readFileBytes(file);
    if (bytes.size() < 12)
        return 0;
    return int(uint8_t(bytes[10])) | int(uint8_t(bytes[11])) << 8;
}

int wavFilesIn(const std::string& folder)
{
    int count = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        count += entry.path().extension() == ".wav";
    return count;
}

class DialogsProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!rig.unavailable().empty())
            GTEST_SKIP() << rig.unavailable();
        ASSERT_TRUE(rig.failure().empty()) << rig.failure();
    }

    // A library of General MIDI instruments whose samples are in bank
    // (a link named gm.sf2 in the rig's folder, so that it can move).
    void setUpLibrary(const char* bank)
    {
        if (!fs::exists(bank))
            GTEST_SKIP() << bank << " is not installed";
        bankLink = rig.file("gm.sf2");
        fs::create_symlink(bank, bankLink);
        std::string output;
        ASSERT_EQ(rig.runInWorld({GW_LIBRARY_SETUP, "--bank", bankLink, "--library", rig.file("home") + "/Library"},
                                 120000, output),
                  0)
            << output;
    }
    std::vector<uint32_t> keyboard()
    {
        const std::vector<uint32_t> shot = rig.screenshot({});
        const size_t from = size_t(rig.windowHeight() - kKeyboardHeight) * size_t(rig.windowWidth());
        return from < shot.size() ? std::vector<uint32_t>(shot.begin() + long(from), shot.end()) : shot;
    }
    void chooseFromLibrary(int32_t row)
    {
        rig.click(kLibraryButtonX, kLibraryButtonY);
        pauseMs(500);
        rig.click(kLibraryButtonX, kMenuTop + kMenuPadding + row * kMenuRowHeight + kMenuRowHeight / 2);
    }
    bool gone(XWindow window)
    {
        return ServerProcess::waitFor([&] { return !rig.isViewable(window); }, kWaitMs);
    }
    void clickFromBottomRight(XWindow window, int32_t fromRight)
    {
        const auto [w, h] = rig.sizeOf(window);
        rig.click(window, w - fromRight, h - kButtonsFromBottom);
    }

    ProgramRig rig;
    std::string bankLink;
};

} // namespace

TEST_F(DialogsProgramTest, AMovedBankAsksForItsSamplesAndALongLoadCanBeCancelled)
{
    setUpLibrary(kLargeBank);
    ASSERT_TRUE(rig.startProgram()) << rig.log();
    const std::vector<uint32_t> empty = keyboard();

    // The bank moved: the question comes, and "Abort Loading" loads nothing.
    fs::rename(bankLink, rig.file("moved.sf2"));
    chooseFromLibrary(kPianoRow);
    XWindow missing = rig.waitForWindow("Missing Sample", kWaitMs);
    ASSERT_NE(missing, 0u) << rig.log();
    rig.screenshot(missing, "dialogs-missing-sample.png");
    rig.click(missing, kMissingAbortX, kMissingButtonsY);
    ASSERT_TRUE(gone(missing));
    ASSERT_TRUE(rig.waitUntilSettled(kWaitMs));
    EXPECT_EQ(keyboard(), empty) << "an aborted load left an instrument";

    // Asked again, the bank put back, and "Retry" loads the instrument.
    chooseFromLibrary(kPianoRow);
    missing = rig.waitForWindow("Missing Sample", kWaitMs);
    ASSERT_NE(missing, 0u) << rig.log();
    fs::rename(rig.file("moved.sf2"), bankLink);
    rig.click(missing, kMissingRetryX, kMissingButtonsY);
    ASSERT_TRUE(ServerProcess::waitFor([&] { return keyboard() != empty; }, kWaitMs)) << rig.log();
    ASSERT_TRUE(rig.waitUntilSettled(kWaitMs));
    const std::vector<uint32_t> piano = keyboard();

    // A long load shows its progress; Cancel asks, and Yes stops it with
    // the piano still in its slot.
    chooseFromLibrary(kDrumsRow);
    const XWindow progress = rig.waitForWindow("Progress", kWaitMs);
    ASSERT_NE(progress, 0u) << "no progress window:\n" << rig.log();
    rig.screenshot(progress, "dialogs-progress.png");
    rig.click(progress, kProgressCancelX, kProgressCancelY);
    const XWindow question = rig.waitForDialog(kWaitMs, {progress});
    ASSERT_NE(question, 0u) << rig.log();
    rig.screenshot(question, "dialogs-cancel-question.png");
    clickFromBottomRight(question, kSecondLastButtonFromRight); // "Yes"
    ASSERT_TRUE(gone(progress)) << rig.log();
    ASSERT_TRUE(rig.waitUntilSettled(kWaitMs));
    EXPECT_EQ(keyboard(), piano) << "the cancelled load replaced the instrument";
}

TEST_F(DialogsProgramTest, EachSaveModeWritesWhatItPromisesAndIsRememberedAfterARestart)
{
    setUpLibrary(kSmallBank);
    const std::string chooser = rig.file("chooser");
    writeChooser(chooser);
    rig.prependToPath(chooser);
    const std::string saved = rig.file("saved");
    fs::create_directories(saved);
    ASSERT_TRUE(rig.startProgram()) << rig.log();
    const std::vector<uint32_t> empty = keyboard();
    chooseFromLibrary(kPianoRow);
    ASSERT_TRUE(ServerProcess::waitFor([&] { return keyboard() != empty; }, kWaitMs)) << rig.log();
    ASSERT_TRUE(rig.waitUntilSettled(kWaitMs));

    // Saves through the menu: the file chosen, then the save mode dialog,
    // where radioX is clicked first when given and then Save (or Cancel).
    auto save = [&](const std::string& name, int32_t radioX, int32_t buttonX) {
        answerChooser(chooser, saved + "/" + name);
        chooseFromLibrary(kSaveRow);
        const XWindow mode = rig.waitForWindow("Save Mode", kWaitMs);
        if (mode == 0)
            return false;
        rig.screenshot(mode, "dialogs-save-mode.png");
        if (radioX > 0) {
            rig.click(mode, radioX, kModeRadiosY);
            pauseMs(300);
        }
        rig.click(mode, buttonX, kModeButtonsY);
        return gone(mode) && rig.waitUntilSettled(kWaitMs);
    };

    ASSERT_TRUE(save("Alone.qzi", kPatchOnlyX, kModeSaveX)) << rig.log();
    EXPECT_EQ(savedMode(saved + "/Alone.qzi"), 1);
    EXPECT_FALSE(fs::exists(saved + "/Alone Samples"));
    // The mode chosen last is where the next save starts.
    ASSERT_TRUE(save("Again.qzi", 0, kModeSaveX)) << rig.log();
    EXPECT_EQ(savedMode(saved + "/Again.qzi"), 1);
    ASSERT_TRUE(save("Whole.qzi", kWithSamplesX, kModeSaveX)) << rig.log();
    EXPECT_EQ(savedMode(saved + "/Whole.qzi"), 2);
    EXPECT_GT(wavFilesIn(saved + "/Whole Samples"), 0);
    // Cancelled there, nothing is written.
    ASSERT_TRUE(save("Never.qzi", kPatchOnlyX, kModeCancelX)) << rig.log();
    EXPECT_FALSE(fs::exists(saved + "/Never.qzi"));
    const std::string arguments = readFileBytes(chooser + "/arguments");
    EXPECT_NE(arguments.find("--title=Save Instrument"), std::string::npos) << arguments;

    // Quit without saving, start again: the remembered mode is the last one
    // saved with.
    ASSERT_TRUE(rig.chooseMenuItem(kFileTitleX, kQuitRow));
    const XWindow question = rig.waitForDialog(kWaitMs);
    ASSERT_NE(question, 0u) << rig.log();
    clickFromBottomRight(question, kSecondLastButtonFromRight); // "No"
    int status = 0;
    ASSERT_TRUE(rig.waitForExit(kWaitMs, status)) << rig.log();
    ASSERT_TRUE(rig.startProgram()) << rig.log();
    chooseFromLibrary(kPianoRow);
    ASSERT_TRUE(ServerProcess::waitFor([&] { return keyboard() != empty; }, kWaitMs)) << rig.log();
    ASSERT_TRUE(rig.waitUntilSettled(kWaitMs));
    ASSERT_TRUE(save("Later.qzi", 0, kModeSaveX)) << rig.log();
    EXPECT_EQ(savedMode(saved + "/Later.qzi"), 2);
    EXPECT_GT(wavFilesIn(saved + "/Later Samples"), 0);
}
