/*
 * Runs the LFO classes through their setters and render calls and checks the rendered frames, the
 * state left behind and the frames on which control inputs take effect. The number given to Built
 * picks the waveform: 1 random, 2 multi-waveform, 3 rectangle, 4 sawtooth, 5 sine, 6 triangle.
 * Most tests call setUp, wire inputs if needed, render and then read the getters. The later
 * multi-waveform tests step MultiReference, a plain recursion, beside the LFO. Integer and random
 * state must agree exactly there, while the sine and the smoothed mix have small tolerances.
 */
#include "Engine/Modulation/Lfos/LfoRender.h"
#include "Engine/Modulation/Lfos/MultiLfo.h"
#include "Engine/Modulation/Lfos/RandomLfo.h"
#include "Engine/Modulation/Lfos/RectangleLfo.h"
#include "Engine/Modulation/Lfos/SawtoothLfo.h"
#include "Engine/Modulation/Lfos/SineLfo.h"
#include "Engine/Modulation/Lfos/TriangleLfo.h"
#include "ModulationTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using modtest::Built;
using modtest::inBlocks;

namespace {

// The frequency is given twice, in hertz and as a position on the scale, because frequency inputs
// are added to the position and would otherwise start from another rate. The reset comes last so
// that the waveform starts from these settings. The pulse width goes back to 0.5 here, so a test
// that needs another one sets it afterwards and resets again.
Lfo& setUp(const Built& built, float hz, float amount = 1.0f, float delayMs = 0.0f)
{
    auto& lfo = built.as<Lfo>();
    lfo.setFrequency(hz);
    lfo.setNormalizedFrequency(modmath::frequencyPosition(hz));
    lfo.setDelay(delayMs);
    lfo.setAmount(amount, false);
    lfo.setPulseWidth(0.5f);
    lfo.reset();
    return lfo;
}

// Gives one value per step frames, rounded up: 100 frames with a step of 32 need (100 + 31) / 32 =
// 4 values. The count in a render request is in frames, not in values. The index offset / step is
// right as long as each block starts on a multiple of step.
std::vector<float> renderBipolar(Modulator& m, int frames, int step = 1)
{
    std::vector<float> out((frames + step - 1) / step, 0.0f);
    inBlocks(frames, [&](int offset, int n) { m.renderBipolar({out.data() + offset / step, n, step, WriteMode::Set}); }, 512);
    return out;
}

} // namespace

// One period per waveform at a known rate: the mean distance between upward
// zero crossings of the bipolar output is the period in frames.
TEST(LfoTest, EveryPeriodicWaveformKeepsItsPeriod)
{
    // The period in frames is 44100 / hz, for example 44100 / 7.5 = 5880.
    struct Case {
        int kind;
        float hz;
        double periodFrames;
    };
    const Case cases[] = {
        {5, 100.0f, 441.0}, {4, 100.0f, 441.0}, {3, 100.0f, 441.0}, {6, 100.0f, 441.0}, {5, 1.0f, 44100.0},
        {6, 7.5f, 5880.0},
    };
    for (const Case& c : cases) {
        Built built(c.kind);
        Lfo& lfo = setUp(built, c.hz);
        // Six and a half periods leave enough crossings for the check below, even if the start-up
        // loses one.
        int frames = static_cast<int>(c.periodFrames * 6.5);
        std::vector<float> signal = renderBipolar(lfo, frames);
        std::vector<int> up = modtest::upwardCrossings(signal);
        ASSERT_GE(up.size(), 5u) << "kind " << c.kind;
        // The first crossing is left out because the smoothing is still settling there. With six
        // crossings, up[5] - up[1] spans 6 - 2 = 4 periods.
        double mean = double(up.back() - up[1]) / double(up.size() - 2);
        EXPECT_NEAR(mean, c.periodFrames, 1.0) << "kind " << c.kind;
    }
}

TEST(LfoTest, MultiWaveformLfoFollowsItsTrianglePeriod)
{
    Built built(2);
    auto& lfo = built.as<MultiLfo>();
    // The levels are in the order sine, rectangle, triangle, sawtooth, random, so the triangle
    // alone sounds here.
    lfo.setLevels(0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
    setUp(built, 100.0f);
    std::vector<int> up = modtest::upwardCrossings(renderBipolar(lfo, 441 * 7));
    ASSERT_GE(up.size(), 5u);
    EXPECT_NEAR(double(up.back() - up[1]) / double(up.size() - 2), 441.0, 1.0);
}

TEST(LfoTest, SawtoothAtOneHertzWrapsOnItsStep)
{
    Built built(4);
    auto& saw = built.as<SawtoothLfo>();
    setUp(built, 1.0f);
    // One period is 2^31 phase units, and the division rounds down: 2147483648 / 44100 gives
    // 48695.
    EXPECT_EQ(saw.phaseIncrement(), 2147483648u / 44100u);
    EXPECT_FLOAT_EQ(saw.frequency(), 1.0f);
    // With the rounded-down increment, 44100 steps reach 2147449500, which is 34148 short of 2^31.
    // It takes 44101 steps to pass the end, so the fall of 2 from 1 to -1 is spread over 44101
    // frames.
    EXPECT_FLOAT_EQ(saw.valueStep(), -2.0f / 44101.0f);
    EXPECT_FLOAT_EQ(saw.rawValue(), 1.0f);
    std::vector<float> scratch(512);
    inBlocks(44100, [&](int, int n) { saw.renderBipolar({scratch.data(), n, 1, WriteMode::Set}); });
    EXPECT_EQ(saw.phase(), 44100u * saw.phaseIncrement());
    EXPECT_NEAR(saw.rawValue(), -1.0f, 1e-3f);
    saw.renderBipolar({scratch.data(), 1, 1, WriteMode::Set});
    // The frame that wraps keeps the remainder: 44101 * 48695 - 2^31 = 14547. The product still
    // fits in 32 unsigned bits.
    EXPECT_EQ(saw.phase(), 44101u * saw.phaseIncrement() - 0x80000000u);
    EXPECT_NEAR(saw.rawValue(), 1.0f, 1e-3f);
}

// The width is the share of the period spent at -1. At 441 frames per period, 0.5 gives 220.5 low
// frames and 0.25 gives 110.25 low and 330.75 high. As these are not whole numbers, later runs may
// differ by one frame.
TEST(LfoTest, RectangleRunsFollowThePulseWidth)
{
    struct Case {
        float width;
        int lowRun, highRun;
    };
    for (Case c : {Case{0.5f, 220, 221}, Case{0.25f, 110, 331}}) {
        Built built(3);
        auto& rect = built.as<RectangleLfo>();
        setUp(built, 100.0f);
        rect.setPulseWidth(c.width);
        // setUp has already reset with a width of 0.5, so the new width needs a reset of its own
        // to count from the first frame.
        rect.reset();
        std::vector<float> levels;
        float scratch[1];
        // Rendering one frame per call lets level() be read after each of them.
        for (int i = 0; i < 2000; ++i) {
            rect.renderBipolar({scratch, 1, 1, WriteMode::Set});
            levels.push_back(rect.level());
        }
        EXPECT_EQ(levels[0], 1.0f);
        // Run lengths after the first frame alternate -1 and +1.
        std::vector<int> runs;
        // levels[1] opens the first run, so the count starts at 1 and the comparison at index 2.
        // The frame at index 0 stays out because it is the +1 from before the first low run.
        int run = 1;
        for (size_t i = 2; i < levels.size(); ++i) {
            if (levels[i] == levels[i - 1]) {
                ++run;
            } else {
                // The sign of an entry tells the level of its run and the size its length. A run
                // is stored when the level changes, so the one cut off by the end of the data is
                // not counted.
                runs.push_back(levels[i - 1] < 0 ? -run : run);
                run = 1;
            }
        }
        ASSERT_GE(runs.size(), 4u);
        EXPECT_EQ(runs[0], -c.lowRun);
        for (size_t i = 1; i < runs.size(); ++i) {
            if (runs[i] < 0)
                EXPECT_NEAR(-runs[i], c.lowRun, 1) << i;
            else
                EXPECT_NEAR(runs[i], c.highRun, 1) << i;
        }
    }
}

// At 65536 frames per second, 256 Hz has 256 frames per period and 128 per ramp. The slope is 2 /
// 128 = 1/64, which a float holds exactly, so 128 additions lead from -1 to 1 without rounding and
// the peaks can be compared with ==.
TEST(LfoTest, TriangleWithAPowerOfTwoIncrementPeaksExactly)
{
    Built built(6, 65536.0f);
    auto& tri = built.as<TriangleLfo>();
    tri.setFrequency(256.0f);
    ASSERT_EQ(tri.phaseIncrement(), 1u << 24);
    EXPECT_FLOAT_EQ(tri.level(), -1.015625f); // anchored one slope below -1
    tri.reset();
    float scratch[512];
    tri.renderBipolar({scratch, 128, 1, WriteMode::Set});
    EXPECT_EQ(tri.level(), 1.0f);
    tri.renderBipolar({scratch, 128, 1, WriteMode::Set});
    EXPECT_EQ(tri.level(), -1.0f);
}

TEST(LfoTest, RandomSequenceFromAFixedSeed)
{
    Built built(1, 65536.0f);
    auto& rnd = built.as<RandomLfo>();
    rnd.setFrequency(16384.0f); // a period of four frames
    ASSERT_EQ(rnd.phaseIncrement(), 1u << 30);
    rnd.seed(0);
    // The two held values are the first two draws from state 0. The low 23 bits of the state
    // become the mantissa of a float from 2 up to 4, and subtracting 3 moves it to the range from
    // -1 up to 1.
    EXPECT_NEAR(rnd.heldValue()[0], -0.6033070087432861, 1e-9);
    EXPECT_NEAR(rnd.heldValue()[1], 0.7366070747375488, 1e-9);

    // The target changes on every second frame to the level drawn the frame before.
    uint32_t state = 0;
    // Moves the test's own generator past the two draws that seeding used, so that its next draw
    // is the one made on the first rendered frame.
    for (int i = 0; i < 2; ++i)
        state = state * 196314165u + 907633515u;
    float previousDraw = 0.0f;
    float target = rnd.heldValue()[0];
    float scratch[1];
    for (int frame = 1; frame <= 12; ++frame) {
        state = state * 196314165u + 907633515u;
        float draw = modmath::bitsToFloat((state & 0x7FFFFFu) | 0x40000000u) - 3.0f;
        // The generator draws on each frame, but half the draws are never heard. Frame 2 takes up
        // the draw of frame 1 and frame 4 that of frame 3, while the draws of frames 2 and 4 are
        // dropped.
        if (frame % 2 == 0)
            target = previousDraw;
        float before = rnd.smoothedValue();
        rnd.renderBipolar({scratch, 1, 1, WriteMode::Set});
        // The output moves 5 percent of the remaining distance towards the target on each frame.
        EXPECT_FLOAT_EQ(rnd.smoothedValue(), before + (target - before) * 0.05f) << frame;
        previousDraw = draw;
    }

    // The same seed gives the same sequence.
    Built one(1, 65536.0f), other(1, 65536.0f);
    auto& first = one.as<RandomLfo>();
    auto& second = other.as<RandomLfo>();
    for (RandomLfo* lfo : {&first, &second}) {
        lfo->setFrequency(16384.0f);
        lfo->seed(0);
    }
    // The two LFOs take turns, so generator state shared between instances would make them differ.
    for (int i = 0; i < 50; ++i) {
        first.renderBipolar({scratch, 1, 1, WriteMode::Set});
        float a = first.smoothedValue();
        second.renderBipolar({scratch, 1, 1, WriteMode::Set});
        EXPECT_EQ(a, second.smoothedValue());
    }
}

// The fade-in reaches the set depth and never overshoots it, whatever the delay.
TEST(LfoTest, FadeInEndsAtFullDepthWithoutOvershoot)
{
    // The list holds no delay, delays of only a few frames, exactly 100 frames (100 / 44.1 ms) and
    // a long one of 8820 frames.
    for (float delayMs : {0.0f, 0.03f, 0.05f, 0.1f, 1.0f, 100.0f / 44.1f, 10.0f, 200.0f}) {
        Built built(5);
        auto& lfo = setUp(built, 2.0f, 1.0f, delayMs);
        float scratch[512];
        float highest = 0.0f;
        // The length of the fade in frames at 44.1 frames per millisecond, and 64 more to see that
        // the gain stays put afterwards.
        int frames = static_cast<int>(delayMs * 44.1f) + 64;
        inBlocks(frames, [&](int, int n) {
            for (int i = 0; i < n; ++i) {
                lfo.renderBipolar({scratch, 1, 1, WriteMode::Set});
                // fadeGain() carries an offset of 0.3, so the depth is what remains after
                // subtracting it. It is read on each frame because an overshoot inside a longer
                // block would go unseen.
                highest = std::max(highest, lfo.fadeGain() - 0.3f);
            }
        });
        // Long fades gather the rounding of many float multiplications.
        EXPECT_NEAR(lfo.fadeGain() - 0.3f, 1.0f, 2e-3f) << delayMs;
        EXPECT_LE(highest, 1.002f) << delayMs;
    }
}

TEST(LfoTest, ZeroDelayGivesFullDepthOnTheFirstFrame)
{
    Built built(5);
    auto& lfo = setUp(built, 2.0f);
    float scratch[1];
    lfo.renderBipolar({scratch, 1, 1, WriteMode::Set});
    // A stored gain of 1.3f less 0.3f gives 0.99999994 in float arithmetic, the nearest float
    // below 1, so full depth is not exactly 1.
    EXPECT_FLOAT_EQ(lfo.fadeGain() - 0.3f, 0.99999994f);
    EXPECT_LT(lfo.fadeCounter(), 0); // the fade is over after one value
}

TEST(LfoTest, FadeOfAHundredValuesRisesSteadily)
{
    Built built(6);
    auto& lfo = setUp(built, 2.0f, 1.0f, 100.0f / 44.1f);
    float scratch[1];
    float previous = 0.0f;
    // The delay is 100 frames and the loop takes 101. The gain has to grow strictly on each of
    // them, the last one included, and after that the counter is negative, which marks the end of
    // the fade.
    for (int i = 0; i < 101; ++i) {
        lfo.renderBipolar({scratch, 1, 1, WriteMode::Set});
        float f = lfo.fadeGain() - 0.3f;
        EXPECT_GT(f, previous) << i;
        previous = f;
    }
    EXPECT_NEAR(previous, 1.0f, 2e-4f);
    EXPECT_LT(lfo.fadeCounter(), 0);
}

// In mode 0 the input covers part of the way from the amount to full depth: 0.5 with an input of
// 0.5 gives 0.5 + 0.5 * 0.5 = 0.75, and an amount of -0.5 gives the mirror image. Inputs of 3 and
// -3 end at 1 and -1. Mode 1 multiplies without that limit, so 2 times 2 gives 4.
TEST(LfoTest, AmountModulationCombinesOrMultipliesAndRestoresTheAmount)
{
    struct Case {
        float amount, m;
        uint8_t mode;
        float expected;
    };
    const Case cases[] = {
        {0.5f, 0.5f, 0, 0.75f}, {-0.5f, 0.5f, 0, -0.75f}, {0.5f, 3.0f, 0, 1.0f}, {0.8f, 0.0f, 0, 0.8f},
        {0.5f, -3.0f, 0, -1.0f}, {0.5f, 0.5f, 1, 0.25f}, {2.0f, 2.0f, 1, 4.0f},
    };
    for (const Case& c : cases) {
        for (int kind = 1; kind <= 6; ++kind) {
            Built built(kind);
            auto& lfo = setUp(built, 2.0f, c.amount);
            modtest::wire(lfo, {&c.m, nullptr, nullptr, static_cast<AmountInputMode>(c.mode)});
            lfo.setOptions(ModulatorOption::MultiRoute);
            float out[1] = {0.0f};
            lfo.renderBipolar({out, 0, 32, WriteMode::Set}); // the block-start update alone
            // appliedAmount() holds half of the amount in effect, so it is doubled for the
            // comparison.
            EXPECT_FLOAT_EQ(lfo.appliedAmount() * 2.0f, c.expected) << kind;
            // The input must change the applied value alone. If it were written back to the set
            // amount, each update would build on the last one.
            EXPECT_EQ(lfo.amount(), c.amount);
        }
    }
}

TEST(LfoTest, ControlUpdatesFollowTheFrameCounter)
{
    Built built(5);
    setUp(built, 2.0f);
    auto& lfo = built.as<SineLfo>();
    float m[2] = {0.25f, 0.25f};
    modtest::wire(lfo, {nullptr, m});
    // Inputs are taken up on a frame whose counter is a multiple of 32. From 5, the 27 frames of
    // the first call use counters 5 to 31, and the single frame of the second call has 32.
    lfo.setInputCounter(5);
    float out[32];
    float before = lfo.k;
    lfo.renderPitchRatio({out, 27, 1, WriteMode::Set});
    EXPECT_EQ(lfo.k, before); // counter ran 5..31
    EXPECT_EQ(lfo.inputCounter(), 32);
    lfo.renderPitchRatio({out, 1, 1, WriteMode::Set});
    EXPECT_NE(lfo.k, before);

    // With a step of 32 and a counter off the grid nothing is applied.
    Built other(3);
    setUp(other, 2.0f);
    auto& rect = other.as<RectangleLfo>();
    modtest::wire(rect, {nullptr, m});
    // Four steps of 32 from 16 give the counters 16, 48, 80 and 112, and none is a multiple of 32,
    // so the frequency input goes unread.
    rect.setInputCounter(16);
    uint32_t increment = rect.phaseIncrement();
    rect.renderUnipolar({out, 100, 32, WriteMode::Set});
    EXPECT_EQ(rect.phaseIncrement(), increment);
    // The counter moves by whole steps: 100 frames make four values and so 128, not 100.
    EXPECT_EQ(rect.inputCounter(), 16 + 128);
}

// A frequency input of 0 keeps the frequency that the set-up gave.
TEST(LfoTest, FrequencyModulationScaleMatchesTheSetUp)
{
    for (float hz : {0.05f, 1.0f, 5.0f, 50.0f, 100.0f, 210.0f}) {
        Built built(5);
        auto& lfo = setUp(built, hz);
        float set = lfo.frequency();
        float zero[1] = {0.0f};
        modtest::wire(lfo, {nullptr, zero});
        float out[1];
        // A step of 32 with a single frame gives one value and takes one input. The position is
        // turned back into hertz on the way, so the two conversions have to be inverses to within
        // 1e-4.
        lfo.renderBipolar({out, 1, 32, WriteMode::Set});
        EXPECT_NEAR(lfo.frequency() / set, 1.0f, 1e-4f) << hz;
    }
    // Positions beyond the scale are held to its ends.
    Built built(4);
    auto& lfo = setUp(built, 1.0f);
    // Added to the position of 1 Hz, 5 lies beyond the top of the scale, so the frequency has to
    // be that of position 1.
    float high[1] = {5.0f};
    modtest::wire(lfo, {nullptr, high});
    float out[1];
    lfo.renderBipolar({out, 1, 32, WriteMode::Set});
    EXPECT_NEAR(lfo.frequency() / modmath::positionToFrequency(1.0f), 1.0f, 0.01f);
}

TEST(LfoTest, PulseWidthModulationKeepsTheBaseWidth)
{
    Built built(3);
    auto& rect = built.as<RectangleLfo>();
    setUp(built, 2.0f);
    rect.setPulseWidth(0.5f);
    // The input is added to the width of 0.5 and the sum is held between 0 and 1: 1.2 becomes 1
    // and gives 2^31, -0.1 becomes 0, and 0.25 gives 0x20000000, a quarter of 2^31.
    for (auto [m, threshold] : {std::pair{0.7f, 0x80000000u}, std::pair{-0.6f, 0u}, std::pair{-0.25f, 0x20000000u}}) {
        // m belongs to one turn of the loop, so its address has to be wired anew each time.
        modtest::wire(rect, {nullptr, nullptr, &m});
        // Puts the next frame on an update point, without which the new input would not be read.
        rect.setInputCounter(0);
        float out[1];
        rect.renderUnipolar({out, 1, 32, WriteMode::Set});
        EXPECT_EQ(static_cast<uint32_t>(rect.pulseThreshold()), threshold);
        EXPECT_EQ(rect.pulseWidth(), 0.5f);
    }
}

TEST(LfoTest, ControlOutputsTakeTheFirstFrameOfEachStep)
{
    Built built(6);
    setUp(built, 20.0f, 1.0f);
    auto& lfo = built.as<TriangleLfo>();
    // One input for each of the four update points. An input of 1 leaves an amount of 1 as it is,
    // so the twin without inputs can serve as the reference.
    float amountOne[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    modtest::wire(lfo, {amountOne, nullptr, nullptr, AmountInputMode::Upper});
    std::vector<float> perFrame(100);
    Built twin(6);
    setUp(twin, 20.0f, 1.0f);
    auto& copy = twin.as<TriangleLfo>();
    copy.renderBipolar({perFrame.data(), 100, 1, WriteMode::Set});
    float values[4];
    // 100 frames with a step of 32 give the values of frames 0, 32, 64 and 96, the last step being
    // only four frames long.
    lfo.renderBipolar({values, 100, 32, WriteMode::Set});
    for (int j = 0; j < 4; ++j)
        EXPECT_FLOAT_EQ(values[j], perFrame[j * 32]);
    EXPECT_EQ(lfo.smoothedValue(), copy.smoothedValue()); // advanced all 100 frames
    EXPECT_EQ(lfo.inputCounter(), 128);
}

// Two routes of one modulator in a sub-block: the second replays what the
// first recorded and the waveform advances once.
TEST(LfoTest, ReplayReproducesTheRecordingWithoutMovingTheWaveform)
{
    for (int kind = 1; kind <= 6; ++kind) {
        Built built(kind);
        // The 5 ms delay is about 220 frames, so the 300 recorded frames hold both the fade and
        // full depth, and the replay has to bring back both.
        auto& lfo = setUp(built, 3.0f, 0.6f, 5.0f);
        if (kind == 2)
            static_cast<MultiLfo&>(lfo).setLevels(0.3f, 0.2f, 0.4f, 0.5f, 0.1f);
        lfo.setBufferMode(BufferMode::Replay);
        std::vector<float> record(512);
        std::vector<float> first(512), second(512), third(16);
        // The record buffer has to be handed over before the first route renders: that call fills
        // it, and the later calls of the sub-block read it.
        lfo.beginSubBlock({0, record.data()});
        lfo.renderPitchRatio({first.data(), 300, 1, WriteMode::Set});
        ModulatorPosition after;
        lfo.getPosition(after);
        float fade = lfo.fadeGain();
        lfo.renderPitchRatio({second.data(), 300, 1, WriteMode::Set});
        lfo.renderBipolar({third.data(), 300, 32, WriteMode::Set});
        ModulatorPosition again;
        lfo.getPosition(again);
        EXPECT_EQ(after.position, again.position) << kind;
        // The fade must stand still during a replay too, or a second route would make it run twice
        // as fast.
        EXPECT_EQ(fade, lfo.fadeGain()) << kind;
        for (int i = 0; i < 300; ++i)
            ASSERT_EQ(first[i], second[i]) << kind << " frame " << i;
        // The recording serves outputs of another kind and step as well. A pitch ratio is 2 to the
        // power of the bipolar value, so its logarithm at frame j * 32 has to be bipolar value j.
        // 300 frames make 10 such values.
        for (int j = 0; j < 10; ++j)
            EXPECT_NEAR(third[j], std::log2(first[j * 32]), 2e-4) << kind;
    }
}

// Without inversion the gain is 1 - (|amount| + amount * w) / 2, so amount 0.5 with w = 0 gives
// 0.75. Inverted it is (|amount| - amount * w) / 2, which gives 0 for amount 0.5 and w = 1. A
// negative amount swaps the loud and quiet ends. Nothing limits the result: amount 2 with w = 1
// gives -1.
TEST(LfoTest, AmplitudeGainsFollowTheAmountAndInversion)
{
    struct Case {
        float amount;
        bool inverted;
        float w, gain;
    };
    const Case cases[] = {
        {0.5f, false, -1.0f, 1.0f}, {0.5f, false, 0.0f, 0.75f}, {0.5f, false, 1.0f, 0.5f}, {0.5f, true, -1.0f, 0.5f},
        {0.5f, true, 1.0f, 0.0f},   {-0.5f, false, 1.0f, 1.0f}, {-0.5f, false, -1.0f, 0.5f}, {1.0f, true, 0.0f, 0.5f},
        {2.0f, false, 1.0f, -1.0f},
    };
    for (int kind = 1; kind <= 6; ++kind) {
        for (const Case& c : cases) {
            Built built(kind);
            auto& lfo = built.as<Lfo>();
            lfo.setOptions(c.inverted ? ModulatorOption::Inverted : ModulatorOption::None);
            setUp(built, 2.0f, c.amount);
            lfo.setBufferMode(BufferMode::Replay);
            std::vector<float> record(512);
            lfo.beginSubBlock({0, record.data()});
            float audio[4] = {1, 1, 1, 1};
            lfo.renderAmplitude({audio, nullptr, 4}); // records
            // Overwriting the recording after the first call makes the second one replay a chosen
            // value, so the gain can be tested without waiting for the waveform to reach it.
            record[0] = record[1] = c.w; // at full fade the recorded value is w
            float left[2] = {2.0f, 2.0f}, right[2] = {-1.0f, -1.0f};
            float* pair[2] = {left, right};
            lfo.renderAmplitude({pair[0], pair[1], 2});
            // The gain multiplies the audio already in the buffers. Different contents on the left
            // and right show that each channel is scaled from its own samples.
            EXPECT_NEAR(left[0], 2.0f * c.gain, 1e-6f) << kind;
            EXPECT_NEAR(right[1], -c.gain, 1e-6f) << kind;
        }
    }
}

TEST(LfoTest, CombiningOutputsOfSeveralRoutes)
{
    Built built(5);
    // At amount 0 each output has to be the neutral element of its way of combining: 0 for
    // unipolar and bipolar values and exactly 1 for ratios, which are multiplied. A second route
    // with no depth then leaves the first one's result unchanged.
    auto& lfo = setUp(built, 2.0f, 0.0f);
    float unipolar[1] = {0.5f};
    lfo.renderUnipolar({unipolar, 1, 32, WriteMode::Combine}); // u = 0 leaves it
    EXPECT_FLOAT_EQ(unipolar[0], 0.5f);
    float bipolar[1] = {0.3f};
    lfo.renderBipolar({bipolar, 1, 32, WriteMode::Combine});
    EXPECT_FLOAT_EQ(bipolar[0], 0.3f);
    float ratio[2] = {1.5f, 2.0f};
    lfo.renderPitchRatio({ratio, 2, 1, WriteMode::Combine});
    EXPECT_EQ(ratio[0], 1.5f);
    EXPECT_EQ(ratio[1], 2.0f);
}

// The sine's pitch ratios against its recursion, smoothing and ratio series
// run in double precision: within 1e-6 relative over ten seconds,
// in blocks that do and do not fill the sine's blocks of eight frames, slow
// and fast, shallow and a whole octave deep.
TEST(LfoTest, SinePitchRatiosFollowTheDoublePrecisionRecursion)
{
    struct Case {
        float hz, amount;
        int blockFrames;
    };
    const Case cases[] = {
        {5.0f, 0.02f, 64}, {5.0f, 0.02f, 512}, {0.3f, 0.5f, 37}, {40.0f, 1.0f, 32}, {7.0f, 0.2f, 3}, {200.0f, 0.05f, 100},
    };
    for (const Case& c : cases) {
        Built built(5);
        setUp(built, c.hz, c.amount);
        auto& lfo = built.as<SineLfo>();
        // The reference copies the start state before the first render call and then runs on by
        // itself, so errors may add up over the whole ten seconds.
        double s = lfo.s, cosine = lfo.c, w = lfo.w;
        const double k = lfo.k, smoothing = lfo.smoothing(), h = lfo.appliedAmount();
        std::vector<float> out(c.blockFrames);
        double worst = 0.0;
        for (int done = 0; done < 441000; done += c.blockFrames) {
            lfo.renderPitchRatio({out.data(), c.blockFrames, 1, WriteMode::Set});
            // The fade gain is read once per block below, which is right only when it no longer
            // changes within the block.
            ASSERT_LT(lfo.fadeCounter(), 0); // no delay: full depth from the first frame
            const double fade = static_cast<double>(lfo.fadeGain() - 0.3f);
            for (int i = 0; i < c.blockFrames; ++i) {
                // The cosine is advanced with the new sine, not the old one. This order keeps the
                // rotation's amplitude bounded; using the old sine in both lines would make it
                // grow.
                s = s - k * cosine;
                cosine = cosine + k * s;
                w = w + (s - w) * smoothing;
                // The applied amount is half the set amount, so the factor 2 restores it, and
                // log(2) turns octaves into an exponent of e.
                const double x = ((w * h) * fade) * 2.0 * std::log(2.0);
                const double ratio = modmath::pitchRatio(x, modmath::kExpCoefficients);
                worst = std::max(worst, std::fabs(out[i] / ratio - 1.0));
            }
        }
        EXPECT_LT(worst, 1e-6) << c.hz << " Hz, amount " << c.amount << ", blocks of " << c.blockFrames;
    }
}

TEST(LfoTest, SineBlockKernelsGiveTheTwoPassRatiosBitForBit)
{
    // The block kernel against blockSteps and then the plain series: the
    // ratios written or multiplied in, and the state moved on, exactly, at
    // rates and smoothings of every kind, for exponents in the series' band
    // of 1, in its range and beyond an octave (the plain code's own way).
    std::vector<platform::SimdLevel> levels;
    // Keeps the levels that have a pitch kernel, since the others return a null function pointer
    // that the loop below would call.
    for (platform::SimdLevel level : modtest::vectorLevels())
        if (SineBlockKernels::forLevel(level).pitchRatios)
            levels.push_back(level);
    if (levels.empty())
        GTEST_SKIP() << "no block kernel at this processor's level";
    struct Case {
        float hz;
        float smoothing;
        double s, c, w;
    };
    const Case cases[] = {
        {5.0f, 0.075f, 0.0, 1.0, 0.0}, {0.1f, 0.075f, -0.3, 0.95, 0.2}, {40.0f, 0.5f, 0.7, -0.7, -0.6},
        {300.0f, 1.0f, -1.0, 0.0, 1.0}, {6.0f, 0.01f, 0.25, 0.96, -0.9},
    };
    const float scales[] = {1e-7f, 0.014f, -0.3f, 0.9f, -1.6f, 12.0f};
    for (const Case& c : cases) {
        Built built(5);
        setUp(built, c.hz);
        const SineLfo::BlockForm form = SineLfo::blockFormOf(built.as<SineLfo>().k, c.smoothing);
        for (float scale : scales) {
            for (bool set : {true, false}) {
                for (int blocks : {1, 2, 3, 64}) {
                    for (platform::SimdLevel level : levels) {
                        std::vector<float> values(8 * blocks);
                        std::vector<float> expected(8 * blocks);
                        std::vector<float> out(8 * blocks);
                        // Both buffers start with the same uneven values near 1. When set is false
                        // the ratios are multiplied into them, so a result written to the wrong
                        // frame shows.
                        for (size_t j = 0; j < out.size(); ++j)
                            expected[j] = out[j] = 0.9f + 0.001f * static_cast<float>(j % 200);
                        // Each side works on its own copy of the start state, because both
                        // functions move the state on through their arguments.
                        double s = c.s, cosine = c.c, w = c.w;
                        SineLfo::blockSteps(form, s, cosine, w, blocks, scale, values.data());
                        modmath::pitchRatiosPlain(values.data(), expected.data(), 8 * blocks, set,
                                                  modmath::kExpCoefficients);
                        double ks = c.s, kc = c.c, kw = c.w;
                        SineBlockKernels::forLevel(level).pitchRatios(form, ks, kc, kw, blocks, scale, set,
                                                                      modmath::kExpCoefficients, out.data());
                        ASSERT_EQ(0, std::memcmp(out.data(), expected.data(), out.size() * sizeof(float)))
                            << platform::simdLevelName(level) << ": " << c.hz << " Hz, smoothing " << c.smoothing
                            << ", scale " << scale << ", set " << set << ", blocks " << blocks;
                        // The state has to agree exactly as well as the output: a difference in
                        // the last bit would carry over into the following blocks.
                        ASSERT_EQ(ks, s);
                        ASSERT_EQ(kc, cosine);
                        ASSERT_EQ(kw, w);
                    }
                }
            }
        }
    }
}

TEST(LfoTest, PitchRatioKeepsRisingBeyondOneOctave)
{
    for (int octaves = -8; octaves <= 8; ++octaves) {
        // An exponent of n * ln 2 has to give 2^n, from 1/256 to 256.
        float x = static_cast<float>(octaves) * modmath::kLn2;
        float r = modmath::pitchRatio(x, modmath::kExpCoefficients);
        EXPECT_NEAR(r / std::exp2(static_cast<float>(octaves)), 1.0f, 5e-5f) << octaves;
    }
    EXPECT_NEAR(modmath::pitchRatio(modmath::kLn2 * 0.9999f, modmath::kExpCoefficients), 1.9998, 1e-3);
    // Exponents very close to 0 give exactly 1, so an LFO without depth leaves the pitch alone to
    // the last bit.
    EXPECT_EQ(modmath::pitchRatio(0.000005f, modmath::kExpCoefficients), 1.0f);
    // One octave stays on the series: 1.99998, as the render has always given.
    EXPECT_NEAR(modmath::pitchRatio(modmath::kLn2, modmath::kExpCoefficients), 1.9999833f, 2e-6f);
    float previous = 0.0f;
    // Steps of a hundredth of an octave cross the places where one way of calculating takes over
    // from another. The ratio must neither drop nor stand still there.
    for (float d = -12.0f; d <= 12.0f; d += 0.01f) {
        float r = modmath::pitchRatio(d * modmath::kLn2, modmath::kExpCoefficients);
        EXPECT_GT(r, previous) << d;
        previous = r;
    }
}

TEST(LfoTest, PositionsRoundTrip)
{
    struct Case {
        int kind;
        double position, tolerance;
    };
    // Positions are fractions of a period. The sine has a wider tolerance than the waveforms that
    // keep an integer phase.
    const Case cases[] = {{5, 0.25, 1e-6}, {5, 0.7, 1e-6}, {4, 0.0, 1e-9}, {4, 0.3, 1e-9}, {3, 0.8, 1e-9},
                          {6, 0.75, 1e-9}, {6, 0.2, 1e-9}, {1, 0.6, 1e-9}, {2, 0.4, 1e-9}};
    for (const Case& c : cases) {
        Built built(c.kind);
        auto& lfo = setUp(built, 2.0f);
        ModulatorPosition in{c.position, 12345};
        lfo.setPosition(in);
        ModulatorPosition out;
        lfo.getPosition(out);
        EXPECT_NEAR(out.position, c.position, c.tolerance) << c.kind;
        // For these two waveforms the stage has to come back as well as the position.
        if (c.kind == 1 || c.kind == 2) {
            EXPECT_EQ(out.stage, 12345);
        }
    }
    // A whole period's frames bring the phase back.
    Built built(6);
    auto& lfo = setUp(built, 2.0f);
    lfo.setPosition({0.3, 0});
    // Adding 0.5 before the cast rounds to the nearest whole frame, here 22050. One frame is about
    // 4.5e-5 of a period, so the tolerance below allows roughly two frames.
    lfo.advanceByFrames(static_cast<int>(44100.0f / lfo.frequency() + 0.5f));
    ModulatorPosition out;
    lfo.getPosition(out);
    EXPECT_NEAR(out.position, 0.3, 1e-4);
}

TEST(LfoTest, TriangleStateCopiesKeepTheirDirectionRules)
{
    Built a(6), b(6);
    auto& falling = a.as<TriangleLfo>();
    auto& copy = b.as<TriangleLfo>();
    setUp(a, 2.0f);
    setUp(b, 2.0f);
    // Position 0.6 lies in the second half of the period, where the triangle falls.
    falling.setPosition({0.6, 0});
    copy.copyState(falling);
    EXPECT_LT(copy.slope(), 0.0f);
    Built group(6);
    setUp(group, 3.0f); // rising
    // Copying parameters takes over the rate but not the direction. The copy goes on falling
    // although the group is rising; otherwise a parameter change would turn a running triangle
    // round.
    copy.copyParameters(*group);
    EXPECT_LT(copy.slope(), 0.0f);
    EXPECT_EQ(copy.phaseIncrement(), group.as<TriangleLfo>().phaseIncrement());
}

TEST(LfoTest, MultiWaveformFirstStepShowsEachGenerator)
{
    struct Case {
        float levels[5];
        const char* name;
    };
    Built built(2);
    auto& lfo = built.as<MultiLfo>();
    setUp(built, 100.0f);
    // The frames of half a triangle period: at 100 Hz the period is 441 frames, so the division
    // gives 220 and the triangle climbs 2 / 220 per frame.
    uint32_t half = 0x80000000u / lfo.phaseIncrement();
    // Values after one frame: the sine starts at 0 with a cosine of 1 and so moves to minus its
    // coefficient, the rectangle starts high, the triangle is one slope above -1, and the sawtooth
    // still shows the triangle's value from before the step. The last entry is not used, since the
    // random level is read from the LFO.
    const float expected[5] = {static_cast<float>(-lfo.sineCoefficient()), 1.0f, -1.0f + 2.0f / half, -1.0f, 0.0f};
    for (int g = 0; g < 5; ++g) {
        float levels[5] = {0, 0, 0, 0, 0};
        levels[g] = 1.0f;
        lfo.setLevels(levels[0], levels[1], levels[2], levels[3], levels[4]);
        // With a smoothing of 1 the smoothed value equals the mix, so one frame shows the
        // generator itself.
        lfo.setSmoothing(1.0f);
        lfo.reset();
        // Read before rendering. The first frame sounds hold 0 and draws its new value into hold
        // 1.
        float seeded = lfo.randomHold()[0];
        float out[1];
        lfo.renderBipolar({out, 1, 1, WriteMode::Set});
        float want = g == 4 ? seeded : expected[g];
        EXPECT_NEAR(lfo.smoothedValue(), want, 1e-5f) << g;
    }
    lfo.setAmount(1.0f, false);
    lfo.setLevels(0, 0, 0, 0, 0);
    // The scale is half the amount, divided by the sum of the levels when that is above 1. Levels
    // of 0 therefore cause no division by zero, and three levels of 1 give 0.5 / 3.
    EXPECT_FLOAT_EQ(lfo.mixScale(), 0.5f);
    lfo.setLevels(1, 1, 1, 0, 0);
    EXPECT_FLOAT_EQ(lfo.mixScale(), 0.5f / 3.0f);
}

// The run lengths of the render loop: the groups up to the next update point
// are those that a frame-by-frame count of the counter gives.
TEST(LfoTest, GroupsToTheNextUpdateFollowTheCounter)
{
    for (int stride = 1; stride <= 100; ++stride) {
        // The starts near 2^32 let the counter wrap within the search, which does no harm because
        // 2^32 is a multiple of 32. The last one crosses the sign bit.
        for (uint32_t start : {0u, 1u, 5u, 16u, 31u, 32u, 48u, 0xFFFFFFF0u, 0x7FFFFFFFu}) {
            for (uint32_t offset = 0; offset < 64; ++offset) {
                uint32_t counter = start + offset;
                int expected = 0;
                // Counts the group that holds the update point too: stride 1 from counter 5
                // reaches 32 at j = 27 and gives 28. An even stride from an odd counter never
                // meets a multiple of 32 and gives 0. The pattern repeats after at most 32 groups,
                // so 64 are enough.
                for (int j = 0; j < 64; ++j) {
                    if (((counter + static_cast<uint32_t>(j) * static_cast<uint32_t>(stride)) & 31u) == 0) {
                        expected = j + 1;
                        break;
                    }
                }
                ASSERT_EQ(groupsToUpdate(counter, stride), expected) << "stride " << stride << " counter " << counter;
            }
        }
    }
}

// With q = 2^31 / increment rounded down, (2^32 - 1) / increment is 2q or 2q + 1, or 2q - 1 when
// the increment is a power of two. An increment of 4 gives q = 536870912 and the result
// 1073741823, which is 2q - 1. An increment of 5 leaves a remainder of 3 and gives 2q + 1.
TEST(LfoTest, PeriodStepsEqualTheDivision)
{
    std::vector<uint32_t> increments = {4, 5, 7, 1000, 65536, 0x40000000u, 0x40000001u, 0x7FFFFFFFu, 0x55555555u};
    for (uint32_t i = 4; i < 5000; ++i)
        increments.push_back(i);
    // Around a third of 2^31, q changes between 3 and 2, which is where a wrong correction would
    // show.
    for (uint32_t i = 0x80000000u / 3 - 50; i < 0x80000000u / 3 + 50; ++i)
        increments.push_back(i);
    uint32_t x = 12345;
    for (int i = 0; i < 100000; ++i) {
        x = x * 196314165u + 907633515u;
        // The remainder and the offset keep these increments between 4 and 0x7FFFFFFE, so the
        // divisions below never see 0.
        increments.push_back(4 + (x >> 1) % 0x7FFFFFFBu);
    }
    // The using declaration makes periodSteps public in Probe, so the test can call it without an
    // LFO object.
    struct Probe : Lfo {
        using Lfo::periodSteps;
    };
    for (uint32_t inc : increments)
        ASSERT_EQ(Probe::periodSteps(inc, 0x80000000u / inc), 0xFFFFFFFFu / inc) << inc;
}

// The frequency setters' sine coefficient from the series: the single-precision
// coefficient is the one the library sine gives.
TEST(LfoTest, SineCoefficientMatchesTheLibrarySine)
{
    for (float hz : {0.0104f, 0.1f, 1.0f, 3.3f, 7.0f, 50.0f, 213.3f, 1000.0f, 10000.0f, 21000.0f}) {
        Built built(5);
        auto& lfo = built.as<SineLfo>();
        lfo.setFrequency(hz);
        double ratio = static_cast<double>(hz) / 44100.0;
        // A rotation that advances the sine and then the cosine turns by the angle a per frame
        // when its coefficient is 2 * sin(a / 2). With a = 2 * pi * hz / 44100, the argument is pi
        // * hz / 44100.
        EXPECT_EQ(lfo.k, static_cast<float>(2.0 * std::sin(3.141592653589793 * ratio))) << hz;
    }
}

namespace {

// The multi-waveform step written out as the plain frame-by-frame recursion:
// the double sine rotation, the triangle sum in double, and the smoothed mix
// rounded to float on every frame.
struct MultiReference {
    double sine, cosine, k;
    uint32_t rectPhase, threshold, randomState, counter, increment;
    float rectValue, hold[2], triValue, triSlope, smoothed;
    float levels[5];
    float smoothing;

    explicit MultiReference(const MultiLfo& lfo)
        : sine(lfo.sineValue()), cosine(lfo.cosineValue()), k(lfo.sineCoefficient()), rectPhase(lfo.rectanglePhase()),
          threshold(lfo.pulseWidthThreshold()), randomState(lfo.randomState()), counter(lfo.triangleCounter()),
          increment(lfo.phaseIncrement()), rectValue(lfo.rectangleValue()), hold{lfo.randomHold()[0], lfo.randomHold()[1]},
          triValue(lfo.triangleValue()), triSlope(lfo.triangleSlope()), smoothed(lfo.smoothedValue()),
          levels{lfo.levelSine(), lfo.levelRectangle(), lfo.levelTriangle(), lfo.levelSawtooth(), lfo.levelRandom()},
          smoothing(lfo.smoothing())
    {
    }

    // Returns the smoothed mix in double precision but stores it rounded to float, so the next
    // frame starts from the rounded value.
    double step()
    {
        // Bit 31 of the phase is the output level, read before the phase moves. The low 31 bits
        // are the position in the period.
        float r = (rectPhase & 0x80000000u) ? -1.0f : 1.0f;
        rectValue = r;
        // The triangle counter covers 2^31 in half a period and the rectangle phase in a whole
        // one, so the phase takes half the increment.
        uint32_t q = rectPhase + (increment >> 1);
        // After this step bit 31 is set exactly when the low 31 bits are below the threshold,
        // wherever it stood before. With threshold 0x40000000, q = 0x90000000 gives 0x50000000 and
        // stays low, while q = 0xC0000000 gives 0x80000000, so the bit is cleared and the output
        // goes high.
        if ((q - threshold) & 0x80000000u)
            q ^= 0x80000000u;
        rectPhase = q;
        // Bit 30 of the counter picks the hold that sounds. The new draw goes to the other one, so
        // the level stays still until the bit changes and then becomes the latest draw made before
        // that.
        int h = (counter >> 30) & 1;
        randomState = randomState * 196314165u + 907633515u;
        float drawn = modmath::bitsToFloat(0x40000000u | (randomState & 0x7FFFFFu)) - 3.0f;
        hold[1 - h] = drawn;
        // Negating the falling half of the triangle makes the sawtooth climb from -1 to 1 in both
        // halves. It uses the triangle's value from before this step.
        float saw = triSlope < 0.0f ? -triValue : triValue;
        // The mix takes the unrounded sum, while the stored state is rounded to float as in the
        // LFO.
        double t = static_cast<double>(triValue) + triSlope;
        triValue = static_cast<float>(t);
        uint32_t u = counter + increment;
        // At the end of a ramp the direction turns and the counter starts again at one increment,
        // dropping the remainder. The value has already moved by the old slope, so the new one
        // counts from the next frame.
        if (u & 0x80000000u) {
            triSlope = -triSlope;
            counter = increment;
        } else {
            counter = u;
        }
        float z = hold[h];
        // The cosine uses the sine just calculated; swapping the two lines would give another
        // rotation.
        double s = sine - k * cosine;
        cosine = cosine + k * s;
        sine = s;
        double mix = (((r * static_cast<double>(levels[1]) + saw * static_cast<double>(levels[3]))
                       + z * static_cast<double>(levels[4]))
                      + t * levels[2])
                     + s * levels[0];
        double w = smoothed + (mix - smoothed) * static_cast<double>(smoothing);
        smoothed = static_cast<float>(w);
        return w;
    }
};

} // namespace

// The multi-waveform LFO against the plain recursion over many periods: the
// rectangle, triangle, random and hold states bit for bit, the sine and the
// smoothed mix within a few units in the last place (the render keeps the
// smoothing in double precision through a block and advances the sine by the
// two-step rotation).
TEST(LfoTest, MultiWaveformFollowsThePlainRecursion)
{
    struct Case {
        float hz, width;
        float levels[5];
        int blocks, blockFrames;
    };
    const Case cases[] = {
        {2.0f, 0.5f, {0.5f, 0.2f, 0.3f, 0.1f, 0.2f}, 200, 512},
        {100.0f, 0.3f, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f}, 200, 500},
        {0.02f, 0.7f, {-0.4f, 0.0f, 0.6f, 0.0f, 0.3f}, 100, 512},
        {3000.0f, 0.25f, {0.3f, 0.2f, 0.1f, 0.2f, 0.2f}, 100, 37},
        {17000.0f, 0.9f, {0.2f, 0.2f, 0.2f, 0.2f, 0.2f}, 50, 64},
    };
    for (const Case& c : cases) {
        Built built(2);
        auto& lfo = built.as<MultiLfo>();
        lfo.setLevels(c.levels[0], c.levels[1], c.levels[2], c.levels[3], c.levels[4]);
        setUp(built, c.hz);
        lfo.setPulseWidth(c.width);
        lfo.reset();
        // The seed comes after the reset and before the copy into the reference, so both start
        // from the same generator state and held values.
        lfo.seed(4711);
        MultiReference reference(lfo);
        std::vector<float> out(c.blockFrames);
        double worstSine = 0.0, worstValue = 0.0;
        for (int block = 0; block < c.blocks; ++block) {
            lfo.renderBipolar({out.data(), c.blockFrames, 1, WriteMode::Set});
            for (int i = 0; i < c.blockFrames; ++i) {
                double w = reference.step();
                // Reading the fade gain after the block is right because there is no delay and the
                // fade is over after the first frame. mixScale() includes half the amount, which
                // the factor 2 undoes.
                double expected = ((w * lfo.mixScale()) * (lfo.fadeGain() - 0.3f)) * 2.0;
                worstValue = std::max(worstValue, std::fabs(out[i] - expected));
            }
            ASSERT_EQ(lfo.rectanglePhase(), reference.rectPhase) << c.hz << " block " << block;
            ASSERT_EQ(lfo.rectangleValue(), reference.rectValue) << c.hz << " block " << block;
            ASSERT_EQ(lfo.triangleCounter(), reference.counter) << c.hz << " block " << block;
            ASSERT_EQ(lfo.triangleValue(), reference.triValue) << c.hz << " block " << block;
            ASSERT_EQ(lfo.triangleSlope(), reference.triSlope) << c.hz << " block " << block;
            ASSERT_EQ(lfo.randomState(), reference.randomState) << c.hz << " block " << block;
            ASSERT_EQ(lfo.randomHold()[0], reference.hold[0]) << c.hz << " block " << block;
            ASSERT_EQ(lfo.randomHold()[1], reference.hold[1]) << c.hz << " block " << block;
            worstSine = std::max(worstSine, std::fabs(lfo.sineValue() - reference.sine));
            worstSine = std::max(worstSine, std::fabs(lfo.cosineValue() - reference.cosine));
            ASSERT_NEAR(lfo.smoothedValue(), reference.smoothed, 4e-6f) << c.hz << " block " << block;
        }
        EXPECT_LT(worstSine, 1e-12) << c.hz;
        EXPECT_LT(worstValue, 4e-6) << c.hz;
    }
}

// The control updates of the multi-waveform LFO against the plain recursion
// with the setters called after the groups they follow: frequency, amount and
// pulse-width inputs that change at every update point, in blocks of lengths
// that move the update grid about within them, for one value per frame and
// for control values of several frames.
TEST(LfoTest, MultiWaveformUpdatesFollowThePlainRecursion)
{
    for (int stride : {1, 7, 32}) {
        Built built(2), twin(2);
        auto& lfo = built.as<MultiLfo>();
        // The twin never renders. It takes the setter calls and supplies the resulting
        // coefficients, while the running state lives in the reference.
        auto& ref = twin.as<MultiLfo>();
        for (MultiLfo* m : {&lfo, &ref})
            m->setLevels(0.5f, 0.2f, 0.3f, 0.1f, 0.2f);
        setUp(built, 7.0f, 0.6f);
        setUp(twin, 7.0f, 0.6f);
        for (MultiLfo* m : {&lfo, &ref}) {
            m->setPulseWidth(0.3f);
            m->reset();
            m->seed(4711);
        }
        // A block of 512 frames holds 16 update points at most, so 20 inputs are enough.
        std::vector<float> frequencyIn(20), amountIn(20), pulseIn(20);
        MultiReference reference(ref);
        uint32_t counter = 0;
        int block = 0;
        for (int n : {512, 100, 37, 64, 1, 300, 512, 31, 33, 512}) {
            for (int u = 0; u < 20; ++u) {
                // The block number shifts the phase of each input, so consecutive blocks do not
                // repeat the same values.
                frequencyIn[u] = 0.3f * std::sin(0.7f * static_cast<float>(u + 3 * block));
                amountIn[u] = 0.5f + 0.4f * std::cos(0.3f * static_cast<float>(u + block));
                pulseIn[u] = 0.4f * std::sin(1.3f * static_cast<float>(u - block));
            }
            modtest::wire(lfo, {amountIn.data(), frequencyIn.data(), pulseIn.data()});
            std::vector<float> out((n + stride - 1) / stride);
            lfo.renderBipolar({out.data(), n, stride, WriteMode::Set});

            int update = 0;
            for (int group = 0; group * stride < n; ++group) {
                for (int i = group * stride; i < n && i < (group + 1) * stride; ++i) {
                    double w = reference.step();
                    // A value is taken from the first frame of its group; the other frames only
                    // move the state on.
                    if (i == group * stride) {
                        double expected = ((w * ref.mixScale()) * (lfo.fadeGain() - 0.3f)) * 2.0;
                        ASSERT_NEAR(out[group], expected, 4e-6)
                            << "stride " << stride << " block " << block << " frame " << i;
                    }
                }
                // The counter is tested as it stood at the start of the group, but the new
                // settings apply after the group has been stepped. The frame on the update point
                // therefore still sounds with the old ones.
                bool updatePoint = (counter & 31) == 0;
                // A last group cut short by the end of the block still counts as a full stride, as
                // in the LFO.
                counter += static_cast<uint32_t>(stride);
                if (!updatePoint)
                    continue;
                // Holds the sum of base position and input between 0 and 1. A sum of 1.2 becomes
                // 2.8, is limited to 2 and gives (2 + 2) * 0.25 = 1.
                float position =
                    (2.0f + modmath::clampToTwo((ref.normalizedFrequency() + frequencyIn[update]) * 4.0f + (-2.0f)))
                    * 0.25f;
                // An unchanged position must leave the triangle alone, as placing it again would
                // replace the value that has built up frame by frame.
                if (position != ref.appliedFrequencyPosition()) {
                    ref.setFrequency(modmath::positionToFrequency(position));
                    reference.increment = ref.phaseIncrement();
                    // The triangle keeps its direction and is placed for the new
                    // slope where it stands.
                    float magnitude = std::fabs(ref.triangleSlope());
                    // The twin supplies the size of the slope only. Its own sign means nothing
                    // here because it never moves, so the sign comes from the reference.
                    reference.triSlope = (modmath::floatBits(reference.triSlope) & 0x80000000u) ? -magnitude : magnitude;
                    reference.triValue =
                        MultiLfoKernel::anchoredTriangleValue(reference.counter, reference.increment, reference.triSlope);
                    reference.k = ref.sineCoefficient();
                }
                LfoRender<MultiLfo>::applyFrequency(ref, {position, false, {}});
                LfoRender<MultiLfo>::applyAmount(ref, amountIn[update]);
                LfoRender<MultiLfo>::applyPulseWidth(ref, pulseIn[update]);
                reference.threshold = ref.pulseWidthThreshold();
                ++update;
            }
            SCOPED_TRACE(testing::Message() << "stride " << stride << " block " << block);
            // The counter runs on across blocks of uneven length, so a miscount in one block would
            // shift the update points of the next.
            ASSERT_EQ(static_cast<uint32_t>(lfo.inputCounter()), counter);
            ASSERT_EQ(lfo.rectanglePhase(), reference.rectPhase);
            ASSERT_EQ(lfo.rectangleValue(), reference.rectValue);
            ASSERT_EQ(lfo.triangleCounter(), reference.counter);
            ASSERT_EQ(lfo.triangleValue(), reference.triValue);
            ASSERT_EQ(lfo.triangleSlope(), reference.triSlope);
            ASSERT_EQ(lfo.randomState(), reference.randomState);
            ASSERT_EQ(lfo.randomHold()[0], reference.hold[0]);
            ASSERT_EQ(lfo.randomHold()[1], reference.hold[1]);
            ASSERT_EQ(lfo.phaseIncrement(), reference.increment);
            ASSERT_EQ(lfo.pulseWidthThreshold(), reference.threshold);
            ASSERT_EQ(lfo.sineCoefficient(), reference.k);
            ASSERT_EQ(lfo.mixScale(), ref.mixScale());
            ASSERT_EQ(lfo.amount(), ref.amount());
            ASSERT_EQ(lfo.pulseWidth(), ref.pulseWidth());
            ASSERT_EQ(lfo.appliedFrequencyPosition(), ref.appliedFrequencyPosition());
            ASSERT_NEAR(lfo.sineValue(), reference.sine, 1e-12);
            ASSERT_NEAR(lfo.smoothedValue(), reference.smoothed, 4e-6f);
            ++block;
        }
    }
}

// Every waveform's copies take over the owner's bypass, frequency position and
// amount, its applied amount only while no amount input drives the copy, and
// its fade with the running state.
TEST(LfoTest, CopiesTakeOverTheCommonSettingsAndTheFade)
{
    for (int kind = 1; kind <= 6; ++kind) {
        for (bool amountBound : {false, true}) {
            Built group(kind), voice(kind);
            auto& owner = setUp(group, 3.0f, 0.8f, 50.0f);
            auto& copy = setUp(voice, 1.0f, 0.2f);
            owner.setOptions(ModulatorOption::Bypass);
            owner.setNormalizedFrequency(0.7f);
            float bias = 0.5f;
            float scratch[64];
            // 64 frames of a fade that lasts 50 * 44.1 = 2205 frames, so gain and counter differ
            // from those of the copy, which has no delay.
            owner.renderBipolar({scratch, 64, 1, WriteMode::Set}); // part way into the fade
            if (amountBound)
                modtest::wire(copy, {&bias});
            // Read before the copy so that the bound case can show that these values stay as they
            // were.
            float appliedBefore = copy.appliedAmount(), halfBefore = copy.halfAmountAbs();
            copy.copyParameters(owner);
            EXPECT_TRUE(copy.isBypassed()) << kind;
            EXPECT_EQ(copy.normalizedFrequency(), 0.7f) << kind;
            EXPECT_EQ(copy.amount(), 0.8f) << kind;
            // With an input wired, the applied amount belongs to that input. Taking over the
            // owner's value would make the depth jump until the next update point.
            EXPECT_EQ(copy.appliedAmount(), amountBound ? appliedBefore : owner.appliedAmount()) << kind;
            EXPECT_EQ(copy.halfAmountAbs(), amountBound ? halfBefore : owner.halfAmountAbs()) << kind;
            if (kind == 2 && !amountBound) {
                EXPECT_EQ(voice.as<MultiLfo>().mixScale(), group.as<MultiLfo>().mixScale());
            }
            // The fade travels with the running state, so its gain and counter are compared only
            // after this call.
            copy.copyState(owner);
            EXPECT_EQ(copy.fadeGain(), owner.fadeGain()) << kind;
            EXPECT_EQ(copy.fadeCounter(), owner.fadeCounter()) << kind;
        }
    }
}
