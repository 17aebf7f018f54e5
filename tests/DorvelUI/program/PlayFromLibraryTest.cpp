// A musician's first minutes with the program: a library set up by
// gwLibrarySetup, an instrument picked from the source form's "Library" menu
// with the mouse, and keys of the on-screen keyboard clicked, each heard at
// its own pitch on the program's JACK outputs.
#include "ProgramTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sys/wait.h>

namespace {

// The open "Library" menu's part of the window, to wait for it to open.
constexpr int32_t kMenuLeft = 190;
constexpr int32_t kMenuRight = 290;
constexpr int32_t kMenuBottom = e2e::kLibraryMenuTop + 90;

struct PlayedKey {
    const char* name;
    int32_t midiKey;
    int32_t x; // the middle of its white key in the keyboard form
};
constexpr PlayedKey kPlayedKeys[] = {
    {"A4", 69, e2e::kKeyA4X},
    {"E5", 76, 553},
};

// Each note is measured over a steady stretch after its attack.
constexpr double kAttackSeconds = 0.1;
constexpr double kMeasureSeconds = 0.25;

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
    ASSERT_TRUE(rig.setUpLibrary(e2e::pianoAndOrganBank(), setupOutput)) << setupOutput;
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
    rig.click(e2e::kLibraryButtonX, e2e::libraryMenuRowY(e2e::kPianoRow));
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
        const double expected = e2e::kToneHertz * std::pow(2.0, (key.midiKey - e2e::kPianoRoot) / 12.0);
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

    // Played, not edited: quitting asks nothing and ends the program.
    rig.clickCloseBox();
    int status = 0;
    ASSERT_TRUE(rig.waitForExit(e2e::kWaitMs, status)) << "the program is still running:\n" << rig.log();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status << "\n" << rig.log();
}
