// The effect area in the running program: an instrument picked from the
// library, its master filter switched to a low-pass whose handle is dragged
// down the curve with the mouse, then its delay synced to a quarter note;
// each change heard on the program's JACK outputs (the spectrum of a held
// note, the time of a short note's echo).
#include "ProgramTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sys/wait.h>

namespace {
// The test's own names, apart from those of the program tests it shares a
// compile unit with.
namespace effectsedit {

// The bank: a looped band-limited sawtooth at 220 Hz (30 harmonics), 10
// periods to the loop, played at its own pitch on key 57.
constexpr int kBankRate = 44100;
constexpr double kToneHertz = 220.5;
constexpr int kPeriodFrames = 200;
constexpr int kLoopFrames = 10 * kPeriodFrames;
constexpr int kRootKey = 57;
constexpr int kHarmonics = 30;
constexpr double kHighHarmonic = 16.0; // 3528 Hz

// The library menu's row of the piano, after "Organ".
constexpr int32_t kPianoRow = 4;

// The bottom panes: the keyboard, above it the effect area's body.
constexpr int32_t kEffectsHeight = 116;
constexpr int32_t kKeyA3X = 341; // the white key of A3 (57) in the keyboard form

// In the body: the master filter panel and the delay panel.
constexpr int32_t kMasterFilterX = 543;
constexpr int32_t kLowPassSwitchX = kMasterFilterX + 83;
constexpr int32_t kSwitchY = 12;
constexpr int32_t kCurveX1 = kMasterFilterX + 13;
constexpr int32_t kCurveY1 = 25;
constexpr int32_t kCurveX2 = kMasterFilterX + 182;
constexpr int32_t kCurveY2 = 102;
constexpr int32_t kDelayX = 430;
constexpr int32_t kSyncSwitchX = kDelayX + 67;
constexpr double kWholeNoteSeconds = 2.0;
constexpr double kEchoWindow = 2.6;
constexpr uint32_t kHandleColour = 0xff80cae7;

constexpr double kAttackSeconds = 0.15;
constexpr double kMeasureSeconds = 0.4;

std::string sawBank()
{
    Sf2TestSample saw;
    saw.name = "Saw220";
    for (int i = 0; i < 4 * kLoopFrames; ++i) {
        double v = 0.0;
        for (int k = 1; k <= kHarmonics; ++k)
            v += std::sin(2.0 * M_PI * k * i / kPeriodFrames) / k;
        saw.frames.push_back(int16_t(std::lround(9000.0 * v)));
    }
    saw.rate = kBankRate;
    saw.pitch = kRootKey;
    saw.loopStart = kLoopFrames;
    saw.loopEnd = 3 * kLoopFrames;
    const std::vector<Sf2TestHeader> instruments = {{"Saw", {{{54, 1}, {58, kRootKey}, {53, 0}}}}};
    // A piano and an organ of the same tone, as the library's menu lists
    // both.
    const std::vector<Sf2TestHeader> presets = {{"Saw Piano", {{{41, 0}}}, 0, 0}, {"Saw Organ", {{{41, 0}}}, 16, 0}};
    return sf2PresetBank({saw}, instruments, presets);
}

// The level of one frequency in a stretch of the recording (Goertzel).
double levelAt(const float* x, size_t frames, double hertz, double rate)
{
    const double w = 2.0 * M_PI * hertz / rate;
    const double c = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    for (size_t i = 0; i < frames; ++i) {
        // A Hann window keeps the neighbours' leakage out.
        const double hann = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(frames - 1));
        const double s0 = double(x[i]) * hann + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - c * s1 * s2)) / double(frames);
}

long firstSound(const std::vector<float>& recorded, size_t from, size_t to)
{
    return e2e::firstSoundOver(recorded, from, to, e2e::kSoundLevel);
}

} // namespace effectsedit
} // namespace

TEST(EffectsEditTest, TheMasterFilterDraggedOnItsCurveAndANoteValueDelayAreHeard)
{
    using namespace effectsedit;
    ProgramRig rig;
    if (!rig.unavailable().empty())
        GTEST_SKIP() << rig.unavailable();
    ASSERT_TRUE(rig.failure().empty()) << rig.failure();
    std::string setupOutput;
    ASSERT_TRUE(rig.setUpLibrary(sawBank(), setupOutput)) << setupOutput;
    ASSERT_TRUE(rig.startProgram()) << "the main window did not show:\n" << rig.log();
    JackRecorder recorder(rig.jack().name());
    ASSERT_TRUE(recorder.ok());
    ASSERT_TRUE(rig.connectOutputs(recorder)) << rig.log();
    recorder.startRecording();

    const int32_t keyboardTop = rig.windowHeight() - e2e::kKeyboardHeight;
    const int32_t effectsTop = keyboardTop - kEffectsHeight;
    auto area = [&](int32_t x1, int32_t y1, int32_t x2, int32_t y2) { return e2e::windowArea(rig, x1, y1, x2, y2); };
    auto keyboard = [&] { return area(0, keyboardTop, rig.windowWidth(), rig.windowHeight()); };
    const std::vector<uint32_t> emptyKeyboard = keyboard();
    rig.click(e2e::kLibraryButtonX, e2e::kLibraryButtonY);
    pauseMs(800);
    rig.click(e2e::kLibraryButtonX, e2e::libraryMenuRowY(kPianoRow));
    ASSERT_TRUE(ServerProcess::waitFor([&] { return keyboard() != emptyKeyboard; }, e2e::kWaitMs))
        << "no instrument loaded:\n" << rig.log();
    ASSERT_TRUE(rig.waitUntilSettled(e2e::kWaitMs));
    rig.screenshot("program-effects-loaded.png");

    const std::vector<float>& left = recorder.recorded(0);
    const auto rate = double(ProgramRig::kSampleRate);
    // A held note's fundamental and a high harmonic, measured after its
    // attack; the note ends with the release.
    auto playHeld = [&](double& fundamental, double& high) {
        const size_t pressedAt = recorder.recordedFrames();
        rig.press(kKeyA3X, keyboardTop + e2e::kKeyFrontY);
        long onset = -1;
        const bool sounded = ServerProcess::waitFor(
            [&] { return (onset = firstSound(left, pressedAt, recorder.recordedFrames())) >= 0; }, e2e::kWaitMs);
        const size_t from = size_t(std::max(onset, 0L)) + size_t(kAttackSeconds * rate);
        const auto frames = size_t(kMeasureSeconds * rate);
        ServerProcess::waitFor([&] { return recorder.recordedFrames() >= from + frames; }, e2e::kWaitMs);
        rig.release();
        pauseMs(400);
        fundamental = sounded ? levelAt(left.data() + from, frames, kToneHertz, rate) : 0.0;
        high = sounded ? levelAt(left.data() + from, frames, kToneHertz * kHighHarmonic, rate) : 0.0;
        return sounded;
    };
    double openFundamental = 0.0, openHigh = 0.0;
    ASSERT_TRUE(playHeld(openFundamental, openHigh)) << "the key did not sound:\n" << rig.log();
    ASSERT_GT(openHigh, 0.0);

    // The master filter as a four-pole low-pass: its switch turns the
    // bypassed filter on, and its curve shows one handle at the cutoff.
    auto curve = [&] { return area(kCurveX1, effectsTop + kCurveY1, kCurveX2, effectsTop + kCurveY2); };
    const std::vector<uint32_t> before = curve();
    rig.click(kLowPassSwitchX, effectsTop + kSwitchY);
    ASSERT_TRUE(ServerProcess::waitFor([&] { return curve() != before; }, e2e::kWaitMs)) << rig.log();
    ASSERT_TRUE(rig.waitUntilSettled(e2e::kWaitMs));
    rig.screenshot("program-effects-lowpass.png");
    // The handle: the one filled 6 x 6 box of the handle colour.
    const int32_t w = kCurveX2 - kCurveX1, h = kCurveY2 - kCurveY1;
    const std::vector<uint32_t> shown = curve();
    int32_t handleX = -1, handleY = -1;
    for (int32_t y = 0; y + 6 <= h && handleX < 0; ++y)
        for (int32_t x = 0; x + 6 <= w && handleX < 0; ++x) {
            bool box = true;
            for (int32_t dy = 0; dy < 6 && box; ++dy)
                for (int32_t dx = 0; dx < 6 && box; ++dx)
                    box = shown[size_t((y + dy) * w + x + dx)] == kHandleColour;
            if (box)
                handleX = x + 3, handleY = y + 3;
        }
    ASSERT_GE(handleX, 0) << "no handle on the curve";
    // Dragged to a cutoff of about 1.1 kHz at the curve's floor: (100 - 30)
    // of the curve's 144 pixels of cutoff travel, no resonance.
    rig.press(kCurveX1 + handleX, effectsTop + kCurveY1 + handleY);
    pauseMs(100);
    for (int32_t step = 1; step <= 5; ++step) {
        rig.moveTo(kCurveX1 + handleX + (100 - handleX) * step / 5, effectsTop + kCurveY1 + handleY
                                                                         + (h - 5 - handleY) * step / 5);
        pauseMs(60);
    }
    rig.release();
    ASSERT_TRUE(rig.waitUntilSettled(e2e::kWaitMs));
    rig.screenshot("program-effects-dragged.png");
    double filteredFundamental = 0.0, filteredHigh = 0.0;
    ASSERT_TRUE(playHeld(filteredFundamental, filteredHigh));
    // The fundamental passes; the 16th harmonic, two octaves above the
    // cutoff, loses far more than 20 dB against it.
    EXPECT_NEAR(20.0 * std::log10(filteredFundamental / openFundamental), 0.0, 4.0);
    const double openTilt = 20.0 * std::log10(openHigh / openFundamental);
    const double filteredTilt = 20.0 * std::log10(std::max(filteredHigh, 1e-12) / filteredFundamental);
    EXPECT_LT(filteredTilt, openTilt - 20.0) << "open " << openTilt << " dB, filtered " << filteredTilt << " dB";

    // The delay synced to its note menu's first value, a whole note: its
    // sync switch (the delay switches the group's send on by itself).
    auto delayPanel = [&] { return area(kDelayX, effectsTop, kDelayX + 112, effectsTop + kEffectsHeight); };
    const std::vector<uint32_t> unsynced = delayPanel();
    rig.click(kSyncSwitchX, effectsTop + kSwitchY);
    ASSERT_TRUE(ServerProcess::waitFor([&] { return delayPanel() != unsynced; }, e2e::kWaitMs)) << rig.log();
    ASSERT_TRUE(rig.waitUntilSettled(e2e::kWaitMs));
    rig.screenshot("program-effects-delay.png");

    // A short note: its echo starts a whole note (2 s at the song's 120
    // beats per minute) after it.
    const size_t pressedAt = recorder.recordedFrames();
    rig.press(kKeyA3X, keyboardTop + e2e::kKeyFrontY);
    long onset = -1;
    ASSERT_TRUE(ServerProcess::waitFor(
        [&] { return (onset = firstSound(left, pressedAt, recorder.recordedFrames())) >= 0; }, e2e::kWaitMs));
    ServerProcess::waitFor([&] { return recorder.recordedFrames() >= size_t(onset) + size_t(0.1 * rate); },
                           e2e::kWaitMs);
    rig.release();
    ServerProcess::waitFor(
        [&] { return recorder.recordedFrames() >= size_t(onset) + size_t(kEchoWindow * rate); }, e2e::kWaitMs);
    // The same moment of the note and of its echo: where each first
    // reaches three quarters of its loudest (the echo looked for from half
    // a second before it is due; the instrument's release leaves a quiet
    // tail above the silence level).
    auto reaching = [&](size_t from, size_t to) {
        float loudest = 0.0f;
        for (size_t i = from; i < to; ++i)
            loudest = std::max(loudest, std::fabs(left[i]));
        for (size_t i = from; i < to; ++i)
            if (loudest > e2e::kSoundLevel && std::fabs(left[i]) >= 0.75f * loudest)
                return long(i);
        return -1L;
    };
    const long note = reaching(size_t(onset), size_t(onset) + size_t(0.5 * rate));
    const long echo = reaching(size_t(onset) + size_t((kWholeNoteSeconds - 0.5) * rate),
                               size_t(onset) + size_t(kEchoWindow * rate));
    ASSERT_GE(note, 0);
    ASSERT_GE(echo, 0) << "no echo";
    std::string levels;
    for (size_t i = size_t(onset); i + 4800 < size_t(onset) + size_t(kEchoWindow * rate); i += 4800) {
        float p = 0.0f, q = 0.0f;
        for (size_t k = i; k < i + 4800; ++k)
            p = std::max(p, std::fabs(left[k])), q = std::max(q, std::fabs(recorder.recorded(1)[k]));
        levels += std::to_string(p) + "/" + std::to_string(q) + " ";
    }
    EXPECT_NEAR(double(echo - note) / rate, kWholeNoteSeconds, 0.03) << levels;

    rig.clickCloseBox();
    const XWindow question = rig.waitForDialog(e2e::kWaitMs);
    ASSERT_NE(question, 0u) << rig.log();
    ASSERT_TRUE(rig.waitUntilSettled(question, e2e::kWaitMs));
    const auto [questionWidth, questionHeight] = rig.sizeOf(question);
    rig.click(question, questionWidth - e2e::kSecondLastButtonFromRight, questionHeight - e2e::kButtonsFromBottom);
    int status = 0;
    ASSERT_TRUE(rig.waitForExit(e2e::kWaitMs, status)) << rig.log();
}
