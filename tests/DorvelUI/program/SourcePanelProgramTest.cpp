// The sampler panel of the Source module in the running program: its
// volume and tune knobs dragged and its loop menu used with XTest, each
// change heard in the next note on the program's JACK outputs.
#include "ProgramTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A looped sine of 440 Hz, 0.2 s long, whose loop holds whole periods;
// played from root key 69. The library lists it as "Piano" (after "Organ").
constexpr double kHertz = 440.0;
constexpr int kPeriodsFrames = 2205;
constexpr int kRoot = 69;

// Where things are in the main window's frame: the Library menu's Piano
// row, the keyboard's A4 key, and in the Source sub-panels (612, 55 in the
// source form) the volume and tune knobs and the loop menu.
constexpr int32_t kBar = ProgramRig::kMenuBarHeight;
constexpr int32_t kPianoY = e2e::libraryMenuRowY(4);
constexpr int32_t kKeyX = 476;
constexpr int32_t kPanelX = 612;
constexpr int32_t kPanelY = kBar + 55;
constexpr int32_t kVolumeX = kPanelX + 17;
constexpr int32_t kSourceTuneX = kPanelX + 79;
constexpr int32_t kKnobY = kPanelY + 35;
constexpr int32_t kLoopMenuX = kPanelX + 100;
constexpr int32_t kLoopMenuY = kPanelY + 71;
// The loop menu opens below its button; "OFF" is its first row.
constexpr int32_t kLoopOffY = kPanelY + 79 + 4 + 8;
// The source form's view switches.
constexpr int32_t kViewSwitchX = 82;
constexpr int32_t kBeatMachineY = kBar + 194;
constexpr int32_t kTimeMachineY = kBar + 208;

std::string loopedSineBank()
{
    // Looping (54 = 1), the root key (58), the sample (53) last.
    const std::vector<Sf2TestHeader> instruments = {{"Sine", {{{54, 1}, {58, kRoot}, {53, 0}}}}};
    const std::vector<Sf2TestHeader> presets = {{"Sine Piano", {{{41, 0}}}, 0, 0}, {"Sine Organ", {{{41, 0}}}, 16, 0}};
    return sf2PresetBank({e2e::loopedSine("Sine", kHertz, kPeriodsFrames, kRoot, 16000.0)}, instruments, presets);
}

struct Heard {
    double rms = 0.0;
    double hertz = 0.0;
    bool stoppedWhileHeld = false;
};

class SourcePanelProgram {
public:
    explicit SourcePanelProgram(ProgramRig& rig, JackRecorder& recorder) : mRig(rig), mRecorder(recorder) {}

    // Holds A4 for 0.7 s: the level and pitch from 0.05 s to 0.15 s after
    // its onset, and whether it fell silent from 0.45 s on while held.
    bool play(Heard& heard)
    {
        const std::vector<float>& left = mRecorder.recorded(0);
        const auto rate = double(ProgramRig::kSampleRate);
        const size_t pressedAt = mRecorder.recordedFrames();
        mRig.press(kKeyX, mRig.windowHeight() - e2e::kKeyboardHeight + e2e::kKeyFrontY);
        long onset = -1;
        const bool sounded = ServerProcess::waitFor(
            [&] {
                onset = e2e::firstSoundOver(left, pressedAt, mRecorder.recordedFrames(), e2e::kSoundLevel);
                return onset >= 0;
            },
            e2e::kWaitMs);
        if (!sounded) {
            mRig.release();
            return false;
        }
        const auto from = size_t(onset) + size_t(0.05 * rate);
        const auto span = size_t(0.1 * rate);
        const auto tailFrom = size_t(onset) + size_t(0.45 * rate);
        const auto tailTo = size_t(onset) + size_t(0.65 * rate);
        const bool held = ServerProcess::waitFor([&] { return mRecorder.recordedFrames() >= tailTo; }, e2e::kWaitMs);
        mRig.release();
        if (!held)
            return false;
        double sum = 0.0;
        for (size_t i = from; i < from + span; ++i)
            sum += double(left[i]) * double(left[i]);
        heard.rms = std::sqrt(sum / double(span));
        heard.hertz = e2e::zeroCrossingHertz(left.data() + from, span, rate);
        heard.stoppedWhileHeld = true;
        for (size_t i = tailFrom; i < tailTo; ++i)
            if (std::fabs(left[i]) > e2e::kSoundLevel)
                heard.stoppedWhileHeld = false;
        // The release tail dies away before the next note.
        pauseMs(500);
        return true;
    }

    // A knob dragged by dy pixels (negative: up, turning it up).
    void drag(int32_t x, int32_t y, int32_t dy)
    {
        mRig.press(x, y);
        for (int32_t step = 1; step <= 4; ++step) {
            pauseMs(40);
            mRig.moveTo(x, y + dy * step / 4);
        }
        pauseMs(60);
        mRig.release();
        pauseMs(200);
    }

private:
    ProgramRig& mRig;
    JackRecorder& mRecorder;
};

} // namespace

TEST(SourcePanelProgramTest, TurningTheSamplerPanelsKnobsAndLoopChangesTheNextNote)
{
    ProgramRig rig;
    if (!rig.unavailable().empty())
        GTEST_SKIP() << rig.unavailable();
    ASSERT_TRUE(rig.failure().empty()) << rig.failure();
    std::string setupOutput;
    ASSERT_TRUE(rig.setUpLibrary(loopedSineBank(), setupOutput)) << setupOutput;
    ASSERT_TRUE(rig.startProgram()) << rig.log();
    JackRecorder recorder(rig.jack().name());
    ASSERT_TRUE(recorder.ok());
    ASSERT_TRUE(rig.connectOutputs(recorder)) << rig.log();
    recorder.startRecording();

    rig.click(e2e::kLibraryButtonX, e2e::kLibraryButtonY);
    pauseMs(500);
    rig.click(e2e::kLibraryButtonX, kPianoY);
    ASSERT_TRUE(rig.waitUntilSettled(e2e::kWaitMs));
    pauseMs(500);
    rig.screenshot("source-panel-loaded.png");
    SourcePanelProgram program(rig, recorder);

    Heard before;
    ASSERT_TRUE(program.play(before)) << "the key did not sound:\n" << rig.log();
    EXPECT_NEAR(1200.0 * std::log2(before.hertz / kHertz), 0.0, 10.0) << before.hertz;
    EXPECT_FALSE(before.stoppedWhileHeld) << "the looped note stopped while held";

    // Volume down by a third of the knob's travel: clearly quieter.
    program.drag(kVolumeX, kKnobY, 9);
    rig.screenshot("source-panel-volume.png");
    Heard quieter;
    ASSERT_TRUE(program.play(quieter));
    EXPECT_LT(quieter.rms, before.rms * 0.7) << quieter.rms << " against " << before.rms;
    EXPECT_GT(quieter.rms, 0.0);

    // Tune up: a higher pitch.
    program.drag(kSourceTuneX, kKnobY, -6);
    Heard higher;
    ASSERT_TRUE(program.play(higher));
    EXPECT_GT(higher.hertz, before.hertz * 1.1) << higher.hertz;

    // Loop off: the 0.2 s sample ends while the key is still held.
    rig.click(kLoopMenuX, kLoopMenuY);
    pauseMs(400);
    rig.screenshot("source-panel-loop-menu.png");
    rig.click(kLoopMenuX, kLoopOffY);
    pauseMs(300);
    Heard unlooped;
    ASSERT_TRUE(program.play(unlooped));
    EXPECT_TRUE(unlooped.stoppedWhileHeld) << "the note went on after the sample's end";

    // The other views show their panels.
    for (const auto& [y, name] : {std::pair{kTimeMachineY, "source-panel-time.png"},
                                  std::pair{kBeatMachineY, "source-panel-beat.png"}}) {
        rig.click(kViewSwitchX, y);
        pauseMs(400);
        ASSERT_TRUE(rig.waitUntilSettled(e2e::kWaitMs));
        rig.screenshot(name);
    }
}
