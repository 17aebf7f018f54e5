// The program's own dialogs around loading and saving, driven as a user
// drives them: an instrument whose bank moved asks for its samples, a long
// load shows its progress and can be cancelled, and each save mode writes
// what it promises and is remembered, also after a restart.
#include "ProgramTestSupport.h"

#include "Engine/Model/Group.h"
#include "Engine/Model/Zone.h"
#include "support/FileBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* kE2eLargeBank = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
constexpr const char* kE2eSmallBank = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// Rows of the "Library" menu: "Save Instrument", then after the separator
// gwLibrarySetup's instruments sorted by name (Bass, Brass, Drums, Guitar,
// Organ, Pad, Piano, Strings).
constexpr int32_t kE2eSaveRow = 1;
constexpr int32_t kE2eDrumsRow = 5;
constexpr int32_t kE2ePianoRow = 9;
constexpr int32_t kE2eNameLeft = 250, kE2eNameRight = 540;
constexpr int32_t kE2eNameTop = ProgramRig::kMenuBarHeight + 60, kE2eNameBottom = ProgramRig::kMenuBarHeight + 75;

// Places in the dialogs' forms (their windows' client areas).
constexpr int32_t kE2eProgressCancelX = 200, kE2eProgressCancelY = 100;
constexpr int32_t kE2eMissingRetryX = 220, kE2eMissingAbortX = 410, kE2eMissingButtonsY = 136;
constexpr int32_t kE2ePatchOnlyX = 28, kE2eWithSamplesX = 168, kE2eModeRadiosY = 52;
constexpr int32_t kE2eModeSaveX = 385, kE2eModeCancelX = 285, kE2eModeButtonsY = 198;
constexpr int kE2eWaitMs = 20000;
constexpr int32_t kE2eFileMenuX = 20;
constexpr int32_t kE2eFileQuitRow = 1;

// A stand-in for zenity: answers each file dialog with the next line of
// its answers file (an empty line cancels) and notes its arguments, a line
// a dialog.
void writeChooserInWorld(const std::string& folder)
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

void answerChooserInWorld(const std::string& folder, const std::string& path)
{
    std::ofstream(folder + "/answers", std::ios::app) << path << "\n";
}

// The save mode a patch file's header records: 1 patch only, 2 with its
// samples folder; 0 for no file.
int savedModeInWorld(const std::string& file)
{
    const std::string bytes = readFileBytes(file);
    if (bytes.size() < 12)
        return 0;
    return int(uint8_t(bytes[10])) | int(uint8_t(bytes[11])) << 8;
}

// The element of the patch text that opens with "<tag " first, whole lines;
// empty when there is none.
std::string_view firstElementInWorld(std::string_view text, const std::string& tag)
{
    size_t begin = text.find("<" + tag + " ");
    const size_t close = text.find("</" + tag + ">", begin);
    if (begin == std::string_view::npos || close == std::string_view::npos)
        return {};
    begin = text.rfind('\n', begin) + 1;
    return text.substr(begin, text.find('\n', close) + 1 - begin);
}

// The element with the number of its opening tag's attribute replaced.
std::string numberedInWorld(std::string element, const std::string& attribute, int number)
{
    const size_t at = element.find(" " + attribute + "=\"");
    if (at == std::string::npos || at > element.find('\n'))
        return element;
    const size_t from = at + attribute.size() + 3;
    return element.replace(from, element.find('"', from) - from, std::to_string(number));
}

// Makes the library's drum kit as large as an instrument can be: its first
// group and its first zone, each as many times as an instrument holds
// (every group with one zone). Its load takes seconds also in an optimised
// build on a fast machine, so that its progress window is there to be seen
// and cancelled. False when the kit is not as the library set-up writes it.
bool makeKitLongToLoadInWorld(const std::string& kit)
{
    constexpr size_t kPatchHeaderSize = 36; // in front of the patch text's zlib stream
    constexpr int kInstrumentCapacity = std::min(kMaxGroups, kMaxZones);
    const std::string bytes = readFileBytes(kit);
    const std::string stored = inflatedFrom(bytes, kPatchHeaderSize);
    const std::string_view text = stored;
    const std::string_view group = firstElementInWorld(text, "QwSS_Group");
    const std::string_view zone = firstElementInWorld(text, "QwSS_Zone");
    const size_t groupsEnd = text.rfind('\n', text.find("</Groups>")) + 1;
    const size_t zonesEnd = text.rfind('\n', text.find("</Zones>")) + 1;
    if (bytes.size() <= kPatchHeaderSize || group.empty() || zone.empty())
        return false;
    const size_t groupsBegin = size_t(group.data() - text.data()), zonesBegin = size_t(zone.data() - text.data());
    if (groupsEnd < groupsBegin + group.size() || zonesBegin < groupsEnd || zonesEnd < zonesBegin + zone.size())
        return false;
    // About 32 MB of text, deflated as it is made.
    DeflatedPieces grown;
    grown.add(text.substr(0, groupsBegin));
    for (int i = 0; i < kInstrumentCapacity; ++i)
        grown.add(numberedInWorld(std::string(group), "index", i));
    grown.add(text.substr(groupsEnd, zonesBegin - groupsEnd));
    for (int i = 0; i < kInstrumentCapacity; ++i)
        grown.add(numberedInWorld(numberedInWorld(std::string(zone), "index", i), "groupIdx", i));
    grown.add(text.substr(zonesEnd));
    const std::string packed = grown.finish();
    if (packed.empty())
        return false;
    writeFileBytes(kit, bytes.substr(0, kPatchHeaderSize) + packed);
    return true;
}

int wavFilesInInWorld(const std::string& folder)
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
    // The source form's instrument name field: "EMPTY" until a load
    // succeeded.
    std::vector<uint32_t> nameField()
    {
        return e2e::windowArea(rig, kE2eNameLeft, kE2eNameTop, kE2eNameRight, kE2eNameBottom);
    }
    std::vector<uint32_t> keyboard()
    {
        const std::vector<uint32_t> shot = rig.screenshot({});
        const size_t from = size_t(rig.windowHeight() - e2e::kKeyboardHeight) * size_t(rig.windowWidth());
        return from < shot.size() ? std::vector<uint32_t>(shot.begin() + long(from), shot.end()) : shot;
    }
    void chooseFromLibrary(int32_t row)
    {
        rig.click(e2e::kLibraryButtonX, e2e::kLibraryButtonY);
        pauseMs(500);
        rig.click(e2e::kLibraryButtonX, e2e::libraryMenuRowY(row));
    }
    bool gone(XWindow window)
    {
        return ServerProcess::waitFor([&] { return !rig.isViewable(window); }, kE2eWaitMs);
    }
    void clickFromBottomRight(XWindow window, int32_t fromRight)
    {
        const auto [w, h] = rig.sizeOf(window);
        rig.click(window, w - fromRight, h - e2e::kButtonsFromBottom);
    }

    ProgramRig rig;
    std::string bankLink;
};

} // namespace

TEST_F(DialogsProgramTest, AMovedBankAsksForItsSamplesAndALongLoadCanBeCancelled)
{
    setUpLibrary(kE2eLargeBank);
    ASSERT_TRUE(makeKitLongToLoadInWorld(rig.libraryFolder() + "/Instruments/Drums.qzi"));
    ASSERT_TRUE(rig.startProgram()) << rig.log();
    const std::vector<uint32_t> empty = keyboard();
    const std::vector<uint32_t> noName = nameField();

    // The bank moved: the question comes, and "Abort Loading" loads nothing.
    fs::rename(bankLink, rig.file("moved.sf2"));
    chooseFromLibrary(kE2ePianoRow);
    XWindow missing = rig.waitForWindow("Missing Sample", kE2eWaitMs);
    ASSERT_NE(missing, 0u) << rig.log();
    ASSERT_TRUE(rig.waitUntilSettled(missing, kE2eWaitMs));
    rig.screenshot(missing, "dialogs-missing-sample.png");
    rig.click(missing, kE2eMissingAbortX, kE2eMissingButtonsY);
    ASSERT_TRUE(gone(missing));
    ASSERT_TRUE(rig.waitUntilSettled(kE2eWaitMs));
    EXPECT_EQ(keyboard(), empty) << "an aborted load left an instrument";
    EXPECT_EQ(nameField(), noName) << "an aborted load left an instrument";

    // Asked again, the bank put back, and "Retry" loads the instrument.
    chooseFromLibrary(kE2ePianoRow);
    missing = rig.waitForWindow("Missing Sample", kE2eWaitMs);
    ASSERT_NE(missing, 0u) << rig.log();
    fs::rename(rig.file("moved.sf2"), bankLink);
    rig.click(missing, kE2eMissingRetryX, kE2eMissingButtonsY);
    ASSERT_TRUE(ServerProcess::waitFor([&] { return nameField() != noName; }, 3 * kE2eWaitMs)) << rig.log();
    ASSERT_TRUE(rig.waitUntilSettled(kE2eWaitMs));
    std::vector<uint32_t> piano = keyboard();
    rig.screenshot("dialogs-piano-loaded.png");

    // A long load (the kit grown to the largest instrument) shows its
    // progress; Cancel asks, and Yes stops it with the piano still in its
    // slot. Should the load still end before Cancel is clicked, the piano
    // is loaded again and the load tried once more.
    XWindow progress = 0, question = 0;
    for (int attempt = 0; attempt < 5 && !question; ++attempt) {
        // The piano is as loaded: replacing it asks nothing, unless a Cancel
        // click came just after the load ended and changed the drum kit on
        // the main window; discarding that change is answered OK.
        if (attempt > 0) {
            chooseFromLibrary(kE2ePianoRow);
            const bool reloaded = ServerProcess::waitFor(
                [&] {
                    if (keyboard() == piano)
                        return true;
                    const XWindow asked = rig.waitForDialog(200);
                    if (asked && rig.titleOf(asked) != "Progress" && rig.waitUntilSettled(asked, kE2eWaitMs))
                        clickFromBottomRight(asked, e2e::kSecondLastButtonFromRight);
                    return false;
                },
                3 * kE2eWaitMs);
            ASSERT_TRUE(reloaded) << rig.log();
            ASSERT_TRUE(rig.waitUntilSettled(kE2eWaitMs));
            piano = keyboard();
        }
        chooseFromLibrary(kE2eDrumsRow);
        progress = rig.waitForWindow("Progress", kE2eWaitMs);
        ASSERT_NE(progress, 0u) << "no progress window:\n" << rig.log();
        // Cancel at once. A load that ended meanwhile is tried again,
        // without a click on whatever the window left uncovered.
        if (!rig.isViewable(progress))
            continue;
        rig.quickClick(progress, kE2eProgressCancelX, kE2eProgressCancelY);
        question = rig.waitForDialog(kE2eWaitMs / 4, {progress});
        if (question)
            rig.screenshot(progress, "dialogs-progress.png");
        // Without the question the progress window must have gone with a
        // finished load, never stayed up.
        if (!question) {
            ASSERT_TRUE(gone(progress)) << "Cancel asked nothing:\n" << rig.log();
        }
    }
    ASSERT_NE(question, 0u) << rig.log();
    ASSERT_TRUE(rig.waitUntilSettled(question, kE2eWaitMs));
    rig.screenshot(question, "dialogs-cancel-question.png");
    clickFromBottomRight(question, e2e::kSecondLastButtonFromRight); // "Yes"
    ASSERT_TRUE(gone(progress)) << rig.log();
    ASSERT_TRUE(rig.waitUntilSettled(kE2eWaitMs));
    rig.screenshot("dialogs-load-cancelled.png");
    EXPECT_EQ(keyboard(), piano) << "the cancelled load replaced the instrument";
}

TEST_F(DialogsProgramTest, EachSaveModeWritesWhatItPromisesAndIsRememberedAfterARestart)
{
    setUpLibrary(kE2eSmallBank);
    const std::string chooser = rig.file("chooser");
    writeChooserInWorld(chooser);
    rig.prependToPath(chooser);
    const std::string saved = rig.file("saved");
    fs::create_directories(saved);
    ASSERT_TRUE(rig.startProgram()) << rig.log();
    const std::vector<uint32_t> empty = keyboard();
    chooseFromLibrary(kE2ePianoRow);
    ASSERT_TRUE(ServerProcess::waitFor([&] { return keyboard() != empty; }, kE2eWaitMs)) << rig.log();
    ASSERT_TRUE(rig.waitUntilSettled(kE2eWaitMs));

    // Saves through the menu: the file chosen, then the save mode dialog,
    // where radioX is clicked first when given and then Save (or Cancel).
    auto save = [&](const std::string& name, int32_t radioX, int32_t buttonX) {
        answerChooserInWorld(chooser, saved + "/" + name);
        chooseFromLibrary(kE2eSaveRow);
        const XWindow mode = rig.waitForWindow("Save Mode", kE2eWaitMs);
        if (mode == 0 || !rig.waitUntilSettled(mode, kE2eWaitMs))
            return false;
        rig.screenshot(mode, "dialogs-save-mode.png");
        if (radioX > 0) {
            rig.click(mode, radioX, kE2eModeRadiosY);
            pauseMs(300);
        }
        rig.click(mode, buttonX, kE2eModeButtonsY);
        return gone(mode) && rig.waitUntilSettled(kE2eWaitMs);
    };
    // The program writes once the dialog has gone, and the window holds
    // still meanwhile: the patch is awaited, and the samples where its mode
    // (2) copies them.
    auto awaitSaved = [&](const std::string& name, int mode) {
        const std::string samples = saved + "/" + fs::path(name).stem().string() + " Samples";
        ServerProcess::waitFor(
            [&] { return savedModeInWorld(saved + "/" + name) == mode && (mode != 2 || wavFilesInInWorld(samples) > 0); },
            kE2eWaitMs);
    };

    ASSERT_TRUE(save("Alone.qzi", kE2ePatchOnlyX, kE2eModeSaveX)) << rig.log();
    awaitSaved("Alone.qzi", 1);
    EXPECT_EQ(savedModeInWorld(saved + "/Alone.qzi"), 1);
    EXPECT_FALSE(fs::exists(saved + "/Alone Samples"));
    // The mode chosen last is where the next save starts.
    ASSERT_TRUE(save("Again.qzi", 0, kE2eModeSaveX)) << rig.log();
    awaitSaved("Again.qzi", 1);
    EXPECT_EQ(savedModeInWorld(saved + "/Again.qzi"), 1);
    ASSERT_TRUE(save("Whole.qzi", kE2eWithSamplesX, kE2eModeSaveX)) << rig.log();
    awaitSaved("Whole.qzi", 2);
    EXPECT_EQ(savedModeInWorld(saved + "/Whole.qzi"), 2);
    EXPECT_GT(wavFilesInInWorld(saved + "/Whole Samples"), 0);
    // Cancelled there, nothing is written.
    ASSERT_TRUE(save("Never.qzi", kE2ePatchOnlyX, kE2eModeCancelX)) << rig.log();
    EXPECT_FALSE(fs::exists(saved + "/Never.qzi"));
    const std::string arguments = readFileBytes(chooser + "/arguments");
    EXPECT_NE(arguments.find("--title=Save Instrument"), std::string::npos) << arguments;

    // Quit (the instrument is as saved: nothing is asked), start again: the
    // remembered mode is the last one saved with.
    ASSERT_TRUE(rig.chooseMenuItem(kE2eFileMenuX, kE2eFileQuitRow));
    int status = 0;
    ASSERT_TRUE(rig.waitForExit(kE2eWaitMs, status)) << rig.log();
    ASSERT_TRUE(rig.startProgram()) << rig.log();
    chooseFromLibrary(kE2ePianoRow);
    ASSERT_TRUE(ServerProcess::waitFor([&] { return keyboard() != empty; }, kE2eWaitMs)) << rig.log();
    ASSERT_TRUE(rig.waitUntilSettled(kE2eWaitMs));
    ASSERT_TRUE(save("Later.qzi", 0, kE2eModeSaveX)) << rig.log();
    awaitSaved("Later.qzi", 2);
    EXPECT_EQ(savedModeInWorld(saved + "/Later.qzi"), 2);
    EXPECT_GT(wavFilesInInWorld(saved + "/Later Samples"), 0);
}

// The chooser confirms the name typed, "Piano", while the save writes
// Piano.qzi over the library's instrument: the program asks first. No keeps
// the file byte for byte and shows the chooser again (cancelled here); Yes
// goes on to the save mode and replaces it.
TEST_F(DialogsProgramTest, SavingOverAnInstrumentByItsNameAlone)
{
    setUpLibrary(kE2eSmallBank);
    const std::string chooser = rig.file("chooser");
    writeChooserInWorld(chooser);
    rig.prependToPath(chooser);
    const std::string instruments = rig.libraryFolder() + "/Instruments";
    const std::string piano = instruments + "/Piano.qzi";
    ASSERT_TRUE(fs::exists(piano));
    ASSERT_TRUE(rig.startProgram()) << rig.log();
    const std::vector<uint32_t> empty = keyboard();
    chooseFromLibrary(kE2ePianoRow);
    ASSERT_TRUE(ServerProcess::waitFor([&] { return keyboard() != empty; }, kE2eWaitMs)) << rig.log();
    ASSERT_TRUE(rig.waitUntilSettled(kE2eWaitMs));
    const std::string stored = readFileBytes(piano);
    const auto earlier = fs::file_time_type::clock::now() - std::chrono::hours(24);
    fs::last_write_time(piano, earlier);
    const auto chooserRuns = [&] {
        const std::string arguments = readFileBytes(chooser + "/arguments");
        return std::count(arguments.begin(), arguments.end(), '\n');
    };

    answerChooserInWorld(chooser, instruments + "/Piano");
    answerChooserInWorld(chooser, "");
    chooseFromLibrary(kE2eSaveRow);
    XWindow question = rig.waitForWindow("Save Instrument", kE2eWaitMs);
    ASSERT_NE(question, 0u) << "the save asked nothing:\n" << rig.log();
    ASSERT_TRUE(rig.waitUntilSettled(question, kE2eWaitMs));
    rig.screenshot(question, "dialogs-replace-question.png");
    clickFromBottomRight(question, e2e::kLastButtonFromRight); // "No"
    ASSERT_TRUE(gone(question));
    EXPECT_TRUE(ServerProcess::waitFor([&] { return chooserRuns() == 2; }, kE2eWaitMs)) << "no chooser after No";
    EXPECT_EQ(rig.waitForWindow("Save Mode", 2000), 0u) << "No went on to save";
    ASSERT_TRUE(rig.waitUntilSettled(kE2eWaitMs));
    EXPECT_EQ(readFileBytes(piano), stored);
    EXPECT_EQ(fs::last_write_time(piano), earlier);

    answerChooserInWorld(chooser, instruments + "/Piano");
    chooseFromLibrary(kE2eSaveRow);
    question = rig.waitForWindow("Save Instrument", kE2eWaitMs);
    ASSERT_NE(question, 0u) << rig.log();
    ASSERT_TRUE(rig.waitUntilSettled(question, kE2eWaitMs));
    clickFromBottomRight(question, e2e::kSecondLastButtonFromRight); // "Yes"
    const XWindow mode = rig.waitForWindow("Save Mode", kE2eWaitMs);
    ASSERT_NE(mode, 0u) << rig.log();
    ASSERT_TRUE(rig.waitUntilSettled(mode, kE2eWaitMs));
    rig.click(mode, kE2eModeSaveX, kE2eModeButtonsY);
    ASSERT_TRUE(gone(mode));
    EXPECT_TRUE(ServerProcess::waitFor([&] { return fs::last_write_time(piano) != earlier; }, kE2eWaitMs))
        << "Yes did not replace the instrument";
    EXPECT_NE(savedModeInWorld(piano), 0);
}
