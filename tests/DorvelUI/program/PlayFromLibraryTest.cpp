// A musician's first minutes with the program: a library set up by
// gwLibrarySetup, an instrument picked from the source form's "Library" menu
// with the mouse, and keys of the on-screen keyboard clicked, each heard at
// its own pitch on the program's JACK outputs.
#include "ProgramTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sys/wait.h>

namespace {

// The bank: a looped sine at 440 Hz, 22 whole periods to the loop. "Piano"
// plays it with root key 69, so that every key sounds at its own pitch;
// "Organ" plays it with root key 60, so that loading it instead would put
// every key a major sixth too high.
constexpr double kToneHertz = 440.0;
constexpr int kLoopFrames = 2205;
constexpr int kPianoRoot = 69;
constexpr int kOrganRoot = 60;

// The open "Library" menu's part of the window, to wait for it to open.
constexpr int32_t kMenuLeft = 190;
constexpr int32_t kMenuRight = 290;
constexpr int32_t kMenuBottom = e2e::kLibraryMenuTop + 90;
constexpr int32_t kPianoRow = 4;

struct PlayedKey {
    const char* name;
    int32_t midiKey;
    int32_t x; // the middle of its white key in the keyboard form
};
constexpr PlayedKey kPlayedKeys[] = {
    {"A4", 69, 476},
    {"E5", 76, 553},
};

// Each note is measured over a steady stretch after its attack.
constexpr double kAttackSeconds = 0.1;
constexpr double kMeasureSeconds = 0.25;

std::string sineBank()
{
    // Looping (54 = 1), the root key (58), then the sample (53) last.
    const std::vector<Sf2TestHeader> instruments = {
        {"Sine A", {{{54, 1}, {58, kPianoRoot}, {53, 0}}}},
        {"Sine C", {{{54, 1}, {58, kOrganRoot}, {53, 0}}}},
    };
    const std::vector<Sf2TestHeader> presets = {
        {"Sine Piano", {{{41, 0}}}, 0, 0},
        {"Sine Organ", {{{41, 1}}}, 16, 0},
    };
    return sf2PresetBank({e2e::loopedSine("Sine440", kToneHertz, kLoopFrames, kPianoRoot, 16000.0)}, instruments,
                         presets);
}

long firstSound(const std::vector<float>& recorded, size_t from, size_t to)
{
    return e2e::firstSoundOver(recorded, from, to, e2e::kSoundLevel);
}

bool silentOver(const std::vector<float>& recorded, size_t from, size_t to)
{
    return firstSound(recorded, from, to) < 0;
}

} // namespace

TEST(PlayFromLibraryTest, AnInstrumentPickedFromTheLibraryMenuSoundsAtEachClickedKeysPitch)
{
    ProgramRig rig;
    if (!rig.unavailable().empty())
        GTEST_SKIP() << rig.unavailable();
    ASSERT_TRUE(rig.failure().empty()) << rig.failure();
    std::string setupOutput;
    ASSERT_TRUE(rig.setUpLibrary(sineBank(), setupOutput)) << setupOutput;
    ASSERT_TRUE(rig.startProgram()) << "the main window did not show:\n" << rig.log();

    JackRecorder recorder(rig.jack().name());
    ASSERT_TRUE(recorder.ok());
    ASSERT_TRUE(rig.connectOutputs(recorder)) << rig.log();
    recorder.startRecording();

    // Parts of the window's picture, to wait for a change in.
    const int32_t keyboardTop = rig.windowHeight() - e2e::kKeyboardHeight;
    auto menu = [&] { return e2e::windowArea(rig, kMenuLeft, e2e::kLibraryMenuTop, kMenuRight, kMenuBottom); };
    auto keyboard = [&] { return e2e::windowArea(rig, 0, keyboardTop, rig.windowWidth(), rig.windowHeight()); };
    const std::vector<uint32_t> closedMenu = menu();
    const std::vector<uint32_t> emptyKeyboard = keyboard();
    rig.click(e2e::kLibraryButtonX, e2e::kLibraryButtonY);
    ASSERT_TRUE(ServerProcess::waitFor([&] { return menu() != closedMenu; }, e2e::kWaitMs))
        << "the Library menu did not open:\n" << rig.log();
    rig.screenshot("program-library-menu.png");
    rig.click(e2e::kLibraryButtonX, e2e::libraryMenuRowY(kPianoRow));
    // The keyboard shows the loaded instrument's keys in their zone colour.
    ASSERT_TRUE(ServerProcess::waitFor([&] { return keyboard() != emptyKeyboard; }, e2e::kWaitMs))
        << "the keyboard shows no instrument:\n" << rig.log();
    ASSERT_TRUE(rig.waitUntilSettled(e2e::kWaitMs));
    rig.screenshot("program-library-loaded.png");

    const std::vector<float>& left = recorder.recorded(0);
    const auto rate = double(ProgramRig::kSampleRate);
    const auto attack = size_t(kAttackSeconds * rate);
    const auto measured = size_t(kMeasureSeconds * rate);
    for (const PlayedKey& key : kPlayedKeys) {
        SCOPED_TRACE(key.name);
        const size_t pressedAt = recorder.recordedFrames();
        rig.press(key.x, keyboardTop + e2e::kKeyFrontY);
        long onset = -1;
        ASSERT_TRUE(ServerProcess::waitFor(
            [&] { return (onset = firstSound(left, pressedAt, recorder.recordedFrames())) >= 0; }, e2e::kWaitMs))
            << "the key did not sound:\n" << rig.log();
        const size_t from = size_t(onset) + attack;
        const bool held =
            ServerProcess::waitFor([&] { return recorder.recordedFrames() >= from + measured; }, e2e::kWaitMs);
        rig.release();
        ASSERT_TRUE(held);
        const double hertz = e2e::zeroCrossingHertz(left.data() + from, measured, rate);
        const double expected = kToneHertz * std::pow(2.0, (key.midiKey - kPianoRoot) / 12.0);
        // A semitone is 100 cents; a tenth of one is more than the
        // measurement's error.
        EXPECT_NEAR(1200.0 * std::log2(hertz / expected), 0.0, 10.0) << hertz << " Hz, " << expected << " expected";
        // The note ends with the button's release.
        EXPECT_TRUE(ServerProcess::waitFor(
            [&] {
                const size_t now = recorder.recordedFrames();
                return now > from + measured + size_t(rate / 10)
                       && silentOver(left, now - size_t(rate / 10), now);
            },
            e2e::kWaitMs))
            << "the note goes on after the release";
    }

    // Quitting asks whether to save the work first; "No" ends the program.
    rig.clickCloseBox();
    const XWindow question = rig.waitForDialog(e2e::kWaitMs);
    ASSERT_NE(question, 0u) << "no question on quitting:\n" << rig.log();
    ASSERT_TRUE(rig.waitUntilSettled(question, e2e::kWaitMs));
    const auto [questionWidth, questionHeight] = rig.sizeOf(question);
    rig.click(question, questionWidth - e2e::kSecondLastButtonFromRight, questionHeight - e2e::kButtonsFromBottom);
    int status = 0;
    ASSERT_TRUE(rig.waitForExit(e2e::kWaitMs, status)) << "the program is still running:\n" << rig.log();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status << "\n" << rig.log();
}
