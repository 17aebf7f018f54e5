// The modulation editor in the running program: an instrument picked from
// the library, its envelope's release and its first LFO's rate turned with
// the mouse wheel over their knobs, and each change heard on the program's
// JACK outputs as the decay after a key's release and as the rate at which
// the held note's level moves.
#include "ProgramTestSupport.h"

#include "Engine/Model/ParameterIds.h"
#include "Engine/Model/ParameterMapping.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

// A named namespace: the file shares a compile unit with other program tests.
namespace modulation_editor_program {

constexpr int kLoopFrames = 2205; // 22 periods of 440 Hz
constexpr int kRootKey = 69;

// The panes from the top of the client area: the source form (227), the
// modulation head (15), then the modulation editor; the keyboard at the
// bottom (116), its white keys' fronts 92 down.
constexpr int32_t kEditorTop = ProgramRig::kMenuBarHeight + 227 + 15;
constexpr int32_t kKnobRowY = kEditorTop + 51 + 14;
constexpr int32_t kReleaseKnobX = 167 + 5 * 31 + 14;
constexpr int32_t kLfoRateKnobX = 529 + 14;
constexpr int32_t kLfoAmountKnobX = 561 + 14;
constexpr int32_t kKeyA4X = 476;


std::string sineBank()
{
    return sf2PresetBank({e2e::loopedSine("Sine440", 440.0, kLoopFrames, kRootKey, 16000.0)},
                         {{"Sine", {{{54, 1}, {58, kRootKey}, {53, 0}}}}}, {{"Sine Lead", {{{41, 0}}}, 0, 0}});
}

float mappedValue(int tag, float position)
{
    ParameterMapping mapping;
    mapping.resetFromTable(tag);
    mapping.currentPosition = position;
    return mapping.mappedValue();
}

// The level of the recording: the peak of each 5 ms window.
std::vector<float> levels(const std::vector<float>& x, size_t from, size_t to, size_t window)
{
    std::vector<float> out;
    for (size_t i = from; i + window <= to; i += window) {
        float peak = 0.0f;
        for (size_t k = i; k < i + window; ++k)
            peak = std::max(peak, std::fabs(x[k]));
        out.push_back(peak);
    }
    return out;
}

class ModulationEditorProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!rig.unavailable().empty())
            GTEST_SKIP() << rig.unavailable();
        ASSERT_TRUE(rig.failure().empty()) << rig.failure();
        std::string output;
        ASSERT_TRUE(rig.setUpLibrary(sineBank(), output)) << output;
        ASSERT_TRUE(rig.startProgram()) << rig.log();
        recorder = std::make_unique<JackRecorder>(rig.jack().name());
        ASSERT_TRUE(recorder->ok());
        ASSERT_TRUE(rig.connectOutputs(*recorder)) << rig.log();
        recorder->startRecording();
        rig.click(e2e::kLibraryButtonX, e2e::kLibraryButtonY);
        pauseMs(800);
        rig.click(e2e::kLibraryButtonX, e2e::kFirstInstrumentY);
        ASSERT_TRUE(rig.waitUntilSettled(e2e::kWaitMs));
    }

    // Holds A4 for holdMs and lets go; the recording's frames from the
    // press until the note has gone quiet for quietMs.
    std::pair<size_t, size_t> playNote(int holdMs, int quietMs)
    {
        const size_t from = recorder->recordedFrames();
        rig.press(kKeyA4X, rig.windowHeight() - e2e::kKeyboardHeight + e2e::kKeyFrontY);
        pauseMs(holdMs);
        rig.release();
        const auto rate = size_t(ProgramRig::kSampleRate);
        const std::vector<float>& left = recorder->recorded(0);
        ServerProcess::waitFor(
            [&] {
                const size_t now = recorder->recordedFrames();
                if (now < from + rate * size_t(holdMs + quietMs) / 1000)
                    return false;
                const size_t quiet = rate * size_t(quietMs) / 1000;
                for (size_t i = now - quiet; i < now; ++i)
                    if (std::fabs(left[i]) > 1e-4f)
                        return false;
                return true;
            },
            30000);
        return {from, recorder->recordedFrames()};
    }

    // Milliseconds from where the held level starts to fall until it is
    // below 1 % of it.
    double releaseMs(const std::pair<size_t, size_t>& note)
    {
        const size_t window = ProgramRig::kSampleRate / 200;
        const std::vector<float> l = levels(recorder->recorded(0), note.first, note.second, window);
        const float held = l.empty() ? 0.0f : *std::max_element(l.begin(), l.end());
        size_t peak = size_t(std::max_element(l.begin(), l.end()) - l.begin());
        // The last window still near the held level, then the first below 1 %.
        size_t fallFrom = peak;
        for (size_t i = peak; i < l.size(); ++i)
            if (l[i] >= 0.9f * held)
                fallFrom = i;
        size_t quiet = fallFrom;
        while (quiet < l.size() && l[quiet] >= 0.01f * held)
            ++quiet;
        return double(quiet - fallFrom) * 5.0;
    }

    // The rate at which the held note's level goes up and down, in Hz.
    double levelRate(const std::pair<size_t, size_t>& note, size_t skip, size_t frames)
    {
        const size_t window = ProgramRig::kSampleRate / 400;
        const std::vector<float> l =
            levels(recorder->recorded(0), note.first + skip, note.first + skip + frames, window);
        double mean = 0.0;
        for (float v : l)
            mean += v;
        mean /= double(std::max<size_t>(l.size(), 1));
        int crossings = 0;
        for (size_t i = 1; i < l.size(); ++i)
            crossings += (l[i - 1] > mean) != (l[i] > mean);
        return crossings / 2.0 / (double(frames) / ProgramRig::kSampleRate);
    }

    ProgramRig rig;
    std::unique_ptr<JackRecorder> recorder;
};

TEST_F(ModulationEditorProgramTest, TheReleaseKnobSetsHowLongANoteDecays)
{
    // The wheel moves a knob a tenth of its way per notch: all the way down,
    // then half way up.
    rig.scroll(kReleaseKnobX, kKnobRowY, -10);
    const double shortRelease = releaseMs(playNote(400, 300));
    rig.scroll(kReleaseKnobX, kKnobRowY, 5);
    rig.screenshot("program-modulation-release.png");
    const double expected = mappedValue(ParameterId::release, 0.5f);
    const double longRelease = releaseMs(playNote(400, 300));
    std::printf("release: %.0f ms at the knob's bottom, %.0f ms at its middle (%.0f ms set)\n", shortRelease, longRelease,
                expected);
    EXPECT_LT(shortRelease, 60.0);
    EXPECT_GT(longRelease, 0.25 * expected) << expected << " ms set";
    EXPECT_LT(longRelease, 1.1 * expected + 20.0) << expected << " ms set";
}

TEST_F(ModulationEditorProgramTest, TheLfoRateKnobSetsHowFastTheLevelMoves)
{
    // The first LFO drives the volume: turned on by its first edit, its
    // amount all the way up, its rate down and then six and seven tenths up.
    rig.scroll(kLfoAmountKnobX, kKnobRowY, 10);
    rig.scroll(kLfoRateKnobX, kKnobRowY, -10);
    const size_t rate = ProgramRig::kSampleRate;
    for (int notches : {6, 1}) {
        rig.scroll(kLfoRateKnobX, kKnobRowY, notches);
        const float position = std::round((notches == 6 ? 0.6f : 0.7f) * 128.0f) / 128.0f;
        const double expected = mappedValue(ParameterId::intmod_frequency, position);
        const auto note = playNote(2200, 200);
        const double measured = levelRate(note, rate / 5, 3 * rate / 2);
        std::printf("LFO rate: %.2f Hz heard, %.2f Hz set\n", measured, expected);
        EXPECT_NEAR(measured, expected, 0.12 * expected)
            << "position " << position << ", " << expected << " Hz set";
    }
    rig.screenshot("program-modulation-lfo.png");
}

} // namespace modulation_editor_program
