#include "Engine/Modulation/ControllerModulator.h"
#include "Engine/Modulation/Envelopes/EnvelopeFollower.h"
#include "Engine/Modulation/GlideModulator.h"
#include "Engine/Modulation/Envelopes/MultiStageEnvelope.h"
#include "Engine/Modulation/StepModulator.h"
#include "ModulationTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

using modtest::Built;

// A constant input of 0.5: the peak is 0.5 from the first frame and the level
// climbs 1 - cA, 1 - cA^2, ... until it stops at exactly the peak; silence then
// lets the peak fall by cD per frame with the level on it.
TEST(EnvelopeFollowerTest, DetectorFollowsPeakAndLevel)
{
    Built built(11);
    auto& f = built.as<EnvelopeFollower>();
    f.setTypeA(1.0f, 10.0f, 0.01f, 1.0f); // 44 and 441 frames
    f.setAmount(1.0f, false);
    f.reset();
    const float cA = f.attackCoefficient();
    const float cD = f.decayCoefficient();
    EXPECT_NEAR(std::pow(cA, 44.0f), 0.01f, 1e-4f);
    std::vector<float> input(64, 0.5f), out(64);
    f.setInputBuffer(input.data());
    f.renderBipolar({out.data(), 64, 1, WriteMode::Set});
    EXPECT_EQ(f.peak(), 0.5f);
    EXPECT_FLOAT_EQ(out[0], 1.0f - cA);
    EXPECT_FLOAT_EQ(out[1], 1.0f - cA * cA);
    EXPECT_EQ(out[63], 0.5f);
    std::vector<float> silence(10, 0.0f);
    f.setInputBuffer(silence.data());
    f.renderBipolar({out.data(), 10, 1, WriteMode::Set});
    EXPECT_FLOAT_EQ(f.peak(), 0.5f * std::pow(cD, 10.0f));
    EXPECT_EQ(f.level(), f.peak());
}

TEST(EnvelopeFollowerTest, OutputsAndTypeBCoefficients)
{
    Built built(11);
    auto& f = built.as<EnvelopeFollower>();
    f.setTypeB(1.0f, 0.0f, 1.0f);
    EXPECT_FLOAT_EQ(f.attackCoefficient(), 0.08f);
    EXPECT_NEAR(f.decayCoefficient(), 0.000004f, 1e-9f);
    f.setAmount(1.0f, false);
    f.reset();
    // Input 3 rectifies to 1; the level gets there within a few frames.
    std::vector<float> loud(100, 3.0f), audio(100, 1.0f);
    f.setInputBuffer(loud.data());
    f.renderAmplitude({audio.data(), nullptr, 100});
    EXPECT_EQ(audio[99], 0.0f); // amount 1, level 1: silence
    f.setAmount(-1.0f, false);
    std::vector<float> ratio(100);
    f.setInputBuffer(loud.data());
    f.renderPitchRatio({ratio.data(), 100, 1, WriteMode::Set});
    EXPECT_NEAR(ratio[99], 0.5f, 1e-4f);
    // renderUnipolar consumes every input frame but writes one value per step.
    f.reset();
    float values[4];
    f.setInputBuffer(loud.data());
    f.renderUnipolar({values, 100, 32, WriteMode::Set});
    EXPECT_EQ(f.input(), loud.data() + 100);
}

TEST(EnvelopeFollowerTest, AmountInputCombinesAndRestores)
{
    Built built(11);
    auto& f = built.as<EnvelopeFollower>();
    f.setAmount(0.5f, false);
    float m = 0.5f;
    modtest::wire(f, {&m});
    f.setOptions(ModulatorOption::MultiRoute);
    float out[1];
    std::vector<float> input(4, 0.0f);
    f.setInputBuffer(input.data());
    f.renderBipolar({out, 0, 32, WriteMode::Set});
    EXPECT_FLOAT_EQ(f.appliedAmount(), 0.75f);
    EXPECT_EQ(f.amount(), 0.5f);
}

TEST(EnvelopeFollowerTest, PitchRatioAtRunsOneFramePerCall)
{
    Built built(11);
    auto& f = built.as<EnvelopeFollower>();
    f.setTypeB(1.0f, 1.0f, 1.0f);
    f.setAmount(1.0f, false);
    f.reset();
    float sample = 1.0f;
    f.setInputBuffer(&sample);
    float first = f.pitchRatioAt(0);
    float second = f.pitchRatioAt(0);
    EXPECT_GT(second, first);
}

// Previous key 72, new key 60, amount 1, time mode 100 ms at 44100 Hz:
// 4410 frames from a ratio of 2 down to 1.
TEST(GlideModulatorTest, GlidesFromThePreviousKey)
{
    Built built(12);
    auto& g = built.as<GlideModulator>();
    g.setAmount(1.0f, false);
    g.setGlideTime(100.0f, GlideTiming::Whole);
    g.startGlide(72, 60);
    EXPECT_EQ(g.framesLeft(), 4410);
    std::vector<float> ratio(4500);
    modtest::inBlocks(4500, [&](int offset, int n) { g.renderPitchRatio({ratio.data() + offset, n, 1, WriteMode::Set}); });
    EXPECT_EQ(ratio[0], 2.0f);
    EXPECT_NEAR(ratio[4410], 1.0f, 2e-4f);
    EXPECT_EQ(ratio[4499], ratio[4410]);
    EXPECT_TRUE(g.isFinished());
    EXPECT_FLOAT_EQ(g.outputScale(), -1.0f);
    EXPECT_FLOAT_EQ(g.outputOffset(), 1.0f);

    // Upward: the bipolar progress output rises from 0 to 2.
    g.startGlide(72, 84);
    std::vector<float> b(4500 / 32 + 1);
    modtest::inBlocks(4480, [&](int offset, int n) { g.renderBipolar({b.data() + offset / 32, n, 32, WriteMode::Set}); });
    EXPECT_EQ(b[0], 0.0f);
    EXPECT_NEAR(b[139], 2.0f, 0.02f);
}

TEST(GlideModulatorTest, SpeedModeAndFirstNote)
{
    Built built(12);
    auto& g = built.as<GlideModulator>();
    g.setAmount(1.0f, false);
    g.setGlideTime(10.0f, GlideTiming::PerSemitone);
    g.startGlide(60, 67);
    EXPECT_EQ(g.framesLeft(), static_cast<int>(70 * 44.1));
    g.startGlide(-1, 67); // the group's first note
    EXPECT_EQ(g.framesLeft(), 0);
    float r[4];
    g.renderPitchRatio({r, 4, 1, WriteMode::Set});
    EXPECT_EQ(r[3], 1.0f);
}

TEST(GlideModulatorTest, ReplayRepeatsTheRecordingCall)
{
    Built built(12);
    auto& g = built.as<GlideModulator>();
    g.setAmount(1.0f, false);
    g.setGlideTime(50.0f, GlideTiming::Whole);
    g.startGlide(50, 62);
    g.setBufferMode(BufferMode::Replay);
    std::vector<float> record(512), a(256), b(256);
    g.beginSubBlock({0, record.data()});
    g.renderPitchRatio({a.data(), 256, 1, WriteMode::Set});
    int left = g.framesLeft();
    g.renderPitchRatio({b.data(), 256, 1, WriteMode::Set});
    EXPECT_EQ(a, b);
    EXPECT_EQ(g.framesLeft(), left);
}

TEST(ControllerModulatorTest, AmountOffsetsAndSmoothing)
{
    Built built(13);
    auto& c = built.as<ControllerModulator>();
    c.setAmount(0.5f, false);
    EXPECT_FLOAT_EQ(c.amplitudeOffset(), 0.5f);
    EXPECT_FLOAT_EQ(c.unipolarOffset(), 0.0f);
    EXPECT_FLOAT_EQ(c.halfAmount(), 0.25f);
    c.setAmount(-0.5f, false);
    EXPECT_FLOAT_EQ(c.amplitudeOffset(), 1.0f);
    EXPECT_FLOAT_EQ(c.unipolarOffset(), 0.5f);
    c.setDelay(10.0f);
    EXPECT_NEAR(c.smoothingCoefficient(), 0.010388f, 1e-5f);
    float out[2];
    c.renderUnipolar({out, 64, 32, WriteMode::Set});
    EXPECT_NEAR(c.smoothingCoefficient(), 0.28406f, 1e-4f);
    c.setDelay(0.0f);
    EXPECT_EQ(c.smoothingCoefficient(), 1.0f);
}

// With no smoothing a jump from 0 to 1 ramps linearly across the call.
TEST(ControllerModulatorTest, TargetJumpRampsAcrossTheCall)
{
    Built built(13);
    auto& c = built.as<ControllerModulator>();
    c.setAmount(1.0f, false);
    c.setDelay(0.0f);
    c.reset();
    EXPECT_EQ(c.isSteady(), 1);
    c.setSourceValue(1.0f, 127);
    EXPECT_EQ(c.isSteady(), 0);
    std::vector<float> out(64);
    c.renderBipolar({out.data(), 64, 1, WriteMode::Set});
    for (int i = 0; i < 64; ++i)
        EXPECT_FLOAT_EQ(out[i], i / 64.0f) << i;
    EXPECT_EQ(c.input(), 1.0f);
    EXPECT_EQ(c.isSteady(), 1) << "every later value is the input";
    c.renderBipolar({out.data(), 8, 1, WriteMode::Set});
    EXPECT_EQ(c.isSteady(), 1);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(out[i], 1.0f) << i;
}

// With smoothing the glide is steady only once the smoothed value has
// reached the input, however soon the input reaches the target.
TEST(ControllerModulatorTest, SmoothedGlideIsSteadyOnlyWhenTheSmootherArrives)
{
    Built built(13);
    auto& c = built.as<ControllerModulator>();
    c.setAmount(1.0f, false);
    c.setDelay(20.0f);
    c.reset();
    c.setSourceValue(1.0f, 127);
    std::vector<float> out(512);
    c.renderBipolar({out.data(), 512, 1, WriteMode::Set});
    EXPECT_EQ(c.input(), 1.0f);
    EXPECT_EQ(c.isSteady(), 0);
    for (int call = 0; call < 20 && !c.isSteady(); ++call)
        c.renderBipolar({out.data(), 512, 1, WriteMode::Set});
    EXPECT_EQ(c.isSteady(), 1);
    EXPECT_NEAR(out[511], 1.0f, 1e-5f);
}

// Combined into a buffer, a gliding controller adds to each value exactly
// what it writes when it sets the buffer, at every control step and length.
TEST(ControllerModulatorTest, CombineAddsWhatSetWrites)
{
    struct Case {
        int frames;
        int step;
    } cases[] = {{512, 1}, {37, 1}, {512, 32}, {100, 32}, {5, 1}};
    for (const Case& k : cases) {
        Built setting(13);
        Built adding(13);
        for (Built* b : {&setting, &adding}) {
            auto& c = b->as<ControllerModulator>();
            c.setAmount(0.7f, false);
            c.setDelay(20.0f);
            c.reset();
            c.setSourceValue(0.9f, 114);
        }
        const int values = (k.frames - 1) / k.step + 1;
        std::vector<float> set(values, 0.0f);
        std::vector<float> added(values);
        for (int i = 0; i < values; ++i)
            added[i] = 0.013f * static_cast<float>(i % 29) - 0.2f;
        const std::vector<float> before = added;
        setting.as<ControllerModulator>().renderBipolar({set.data(), k.frames, k.step, WriteMode::Set});
        adding.as<ControllerModulator>().renderBipolar({added.data(), k.frames, k.step, WriteMode::Combine});
        for (int i = 0; i < values; ++i)
            ASSERT_EQ(added[i], before[i] + set[i]) << "frames " << k.frames << " step " << k.step << " value " << i;
    }
}

// The smoothed path equals the step-by-step smoother (w += (x - w) c with the
// input x ramping to the target across each call) for every delay, control
// step and call length, across calls that change the target in mid-glide;
// pitch calls move the smoother the same way.
enum class Path { Bipolar, Amplitude, PitchThenBipolar };

struct SmoothingCase {
    const char* what;
    float delayMs;
    int step;
    int frames;
};

TEST(ControllerModulatorTest, SmoothedPathFollowsTheStepByStepSmoother)
{
    const SmoothingCase cases[] = {
        {"no smoothing", 0.0f, 1, 64},
        {"20 ms per frame", 20.0f, 1, 512},
        {"250 ms per frame", 250.0f, 1, 512},
        {"very long delay", 1.0e6f, 1, 256},
        {"20 ms at the control rate", 20.0f, 32, 512},
        {"control rate, partial last step", 10.0f, 32, 100},
        {"length off the chunk", 5.0f, 1, 37},
        {"three frames", 2.0f, 1, 3},
        {"one frame", 1.0f, 1, 1},
    };
    const float targets[] = {0.9f, 0.9f, 0.1f, 0.15f, 0.6f, 0.6f, 0.6f};
    constexpr float kAmount = 0.8f;
    constexpr float kStart = 0.2f;
    for (const SmoothingCase& sc : cases) {
        SCOPED_TRACE(sc.what);
        for (const Path path : {Path::Bipolar, Path::Amplitude, Path::PitchThenBipolar}) {
            if (path != Path::Bipolar && sc.step != 1)
                continue; // amplitude and pitch run frame by frame
            const bool amplitude = path == Path::Amplitude;
            Built built(13);
            auto& c = built.as<ControllerModulator>();
            c.setAmount(kAmount, false);
            c.setDelay(sc.delayMs);
            c.setSourceValue(kStart, 0);
            c.reset();
            double w = kStart;
            double x = kStart;
            const int steps = (sc.frames - 1) / sc.step + 1;
            std::vector<float> out(sc.frames);
            for (const float target : targets) {
                c.setSourceValue(target, 0);
                std::fill(out.begin(), out.end(), 1.0f);
                if (path == Path::PitchThenBipolar && target != targets[std::size(targets) - 1]) {
                    // The pitch path moves the state as the others do; the
                    // calls to the last target show where it went.
                    c.renderPitchRatio({out.data(), sc.frames, 1, WriteMode::Set});
                    const double coefficient = c.smoothingCoefficient();
                    const double delta = (target - x) / sc.frames;
                    for (int k = 0; k < sc.frames; ++k) {
                        w += (x - w) * coefficient;
                        x += delta;
                    }
                    EXPECT_NEAR(c.input(), x, 2e-5);
                    continue;
                }
                if (amplitude)
                    c.renderAmplitude({out.data(), nullptr, sc.frames});
                else
                    c.renderBipolar({out.data(), sc.frames, sc.step, WriteMode::Set});
                const double coefficient = c.smoothingCoefficient();
                const double delta = (target - x) * sc.step / sc.frames;
                for (int k = 0; k < steps; ++k) {
                    w += (x - w) * coefficient;
                    x += delta;
                    const double want = amplitude ? kAmount * w + (1.0 - kAmount) : kAmount * w;
                    ASSERT_NEAR(out[amplitude ? k * sc.step : k], want, 2e-5) << "step " << k << " target " << target;
                }
                EXPECT_NEAR(c.input(), x, 2e-5);
            }
        }
    }
}

TEST(ControllerModulatorTest, TableMapsTheSourceAndPitchIsSmooth)
{
    Built built(13);
    auto& c = built.as<ControllerModulator>();
    std::vector<float> table(128);
    for (int i = 0; i < 128; ++i)
        table[i] = 1.0f - i / 127.0f;
    ASSERT_TRUE(c.setTable(table.data()));
    c.setSourceValue(0.0f, 0);
    EXPECT_EQ(c.target(), 1.0f);
    c.setSourceValue(0.5f, 127);
    EXPECT_EQ(c.target(), 0.0f);
    c.clearTable();

    c.setAmount(1.0f, false);
    c.setDelay(5.0f);
    c.setSourceValue(1.0f, 0);
    std::vector<float> ratio(4096);
    modtest::inBlocks(4096, [&](int offset, int n) { c.renderPitchRatio({ratio.data() + offset, n, 1, WriteMode::Set}); });
    for (int i = 1; i < 4096; ++i)
        ASSERT_GE(ratio[i], ratio[i - 1] - 1e-6f) << i;
    EXPECT_NEAR(ratio[4095], 1.9999833f, 1e-3f);
}

// A weight moves the table's value that far along the step to the next
// entry: the last entry has no next one, a weight is held to 0..1 and a
// position outside the table takes its end. An object that takes the
// source over from another takes the same value.
TEST(ControllerModulatorTest, AWeightStepsTowardsTheNextTableEntry)
{
    std::vector<float> table(128);
    for (int i = 0; i < 128; ++i)
        table[i] = static_cast<float>(i * i) / 64.0f;
    struct Case {
        int position;
        float weight;
        float expected;
    };
    const Case cases[] = {
        {10, 0.0f, table[10]},
        {10, 0.25f, table[10] + 0.25f * (table[11] - table[10])},
        {10, -0.5f, table[10]},
        {126, 1.0f, table[127]},
        {126, 3.0f, table[127]},
        {127, 0.5f, table[127]},
        {300, 0.5f, table[127]},
        {-4, 0.5f, table[0] + 0.5f * (table[1] - table[0])},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.position) + " weight " + std::to_string(c.weight));
        Built built(13);
        auto& from = built.as<ControllerModulator>();
        ASSERT_TRUE(from.setTable(table.data()));
        from.setSourceValue(0.3f, c.position, c.weight);
        EXPECT_FLOAT_EQ(from.target(), c.expected);
        Built next(13);
        auto& to = next.as<ControllerModulator>();
        ASSERT_TRUE(to.setTable(table.data()));
        to.takeSourceFrom(from);
        EXPECT_FLOAT_EQ(to.target(), c.expected) << "taken over";
    }
}

TEST(StepModulatorTest, WrapMasksRatiosAndPositions)
{
    Built built(10);
    auto& s = built.as<StepModulator>();
    EXPECT_EQ(s.currentValue(), 1.0f);
    s.setAmount(0.5f, false);
    EXPECT_EQ(s.currentValue(), 0.75f);
    s.setStepCount(16);
    EXPECT_EQ(s.wrapMasks()[15], 0xFFFFFFFFu);
    EXPECT_EQ(s.wrapMasks()[16], 0x3FFFFFFFu);
    s.setStepCount(8);
    EXPECT_EQ(s.wrapMasks()[8], 23u * (1u << 26) + 0x03FFFFFFu);
    EXPECT_EQ(s.wrapMasks()[16], 0x3FFFFFFFu);
    s.setStepCount(32);
    EXPECT_EQ(s.wrapMasks()[32], 0x7FFFFFFFu);
    s.setStepCount(40); // held to the table
    EXPECT_EQ(s.stepCount(), 32);
    s.setStepCount(0);
    EXPECT_EQ(s.stepCount(), 1);

    s.setStepCount(16);
    s.setPitchAmount(2.0f);
    s.setStepValueAndRatio(3, 0.5f);
    EXPECT_EQ(s.stepRatios()[3], 2.0f);
    s.setStepValue(3, 0.25f);
    EXPECT_EQ(s.stepRatios()[3], 2.0f);
    s.setStepValue(40, 1.0f); // ignored

    s.setPosition({0.25, 0});
    EXPECT_EQ(s.position(), 1u << 29);
    ModulatorPosition out;
    s.getPosition(out);
    EXPECT_DOUBLE_EQ(out.position, 0.25);
    s.setFrequency(2.0f);
    EXPECT_EQ(s.positionIncrement(), static_cast<int32_t>(67108864.0 * 2.0 / 44100.0));
    s.setFrequency(0.0f);
    EXPECT_EQ(s.positionIncrement(), 0);

    float buffer[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    s.renderUnipolar({buffer, 100, 32, WriteMode::Set});
    s.renderPitchRatio({buffer, 4, 1, WriteMode::Set});
    EXPECT_EQ(buffer[2], 0.3f);
}

TEST(MultiStageEnvelopeTest, ResetMakesThePreStage)
{
    Built built(9);
    auto& e = built.as<MultiStageEnvelope>();
    e.setStage(0, 250.0f, 0.8f, 0.5f);
    e.setStage(1, 100.0f, 0.3f, 0.5f);
    e.setStage(2, 50.0f, 0.0f, 0.2f);
    e.setLoop(0, 1, 2);
    e.reset();
    EXPECT_EQ(e.stepsLeft(), 7);
    EXPECT_NEAR(e.residue(), 0.109375f, 1e-6f);
    EXPECT_EQ(e.multiplier(), 1.0f);
    EXPECT_EQ(e.addend(), 0.0f);
    EXPECT_EQ(e.nextStage(), 0);
    EXPECT_EQ(e.stages()[2].level, 1e-12f);
    EXPECT_EQ(MultiStageEnvelope::curveFromSlope(0.5f), 1.0f);
    EXPECT_EQ(MultiStageEnvelope::curveFromSlope(0.0f), 1.0f);
    e.setControlStep(1);
    EXPECT_EQ(e.controlStep(), 32);
}

// It writes no modulation, but a released note still ends after its release stages.
TEST(MultiStageEnvelopeTest, WritesNothingAndFinishesAfterItsRelease)
{
    Built built(9);
    auto& e = built.as<MultiStageEnvelope>();
    e.setStage(0, 10.0f, 1.0f, 0.5f);
    e.setStage(1, 20.0f, 0.0f, 0.5f);
    e.setLoop(-1, 0, 1);
    e.reset();
    float audio[512];
    std::fill(audio, audio + 512, 0.5f);
    e.renderAmplitude({audio, nullptr, 512});
    EXPECT_EQ(audio[100], 0.5f);
    EXPECT_FALSE(e.isFinished());
    e.release(0);
    EXPECT_FALSE(e.isFinished());
    e.renderAmplitude({audio, nullptr, 512});
    EXPECT_FALSE(e.isFinished()); // 20 ms is 882 frames
    e.renderAmplitude({audio, nullptr, 512});
    EXPECT_TRUE(e.isFinished());
}

TEST(MultiStageEnvelopeTest, IndicesStayInsideTheTable)
{
    Built built(9);
    auto& e = built.as<MultiStageEnvelope>();
    e.setLoop(40, 50, 60);
    EXPECT_EQ(e.releaseEnd(), 31);
    EXPECT_LE(e.loopEnd(), 31);
    e.setStage(32, 10.0f, 1.0f, 0.5f); // ignored
    e.reset();
    e.setLoop(-5, -5, -5);
    e.reset();
    EXPECT_EQ(e.rawValue(), 0.0f);
    // A next stage of 32 packs to 0.
    ModulatorPosition p;
    e.getPosition(p);
    p.stage = static_cast<int32_t>(32u << 26);
    e.setPosition(p);
    EXPECT_EQ(e.nextStage(), 0);
}

namespace {

// A wheel's controller as a voice holds it, and the pitch steps it gives
// over three calls in a row (the first from rest towards the new target,
// the others on along the smoothed glide).
struct WheelSteps {
    float amount = 0.5f;
    float delayMs = 20.0f;
    float target = 0.8f;
    int frames = 64;
    int stepFrames = 64;
};

struct WheelStepsResult {
    std::vector<float> exponents;
    std::vector<float> inputs;
    std::vector<int> steady;
    bool operator==(const WheelStepsResult&) const = default;
};

WheelStepsResult stepWheel(const WheelSteps& w)
{
    Built built(13);
    auto& c = built.as<ControllerModulator>();
    c.setAmount(w.amount, false);
    c.setDelay(w.delayMs);
    c.reset();
    c.setSourceValue(w.target, static_cast<int>(w.target * 127.0f));
    WheelStepsResult r;
    for (int call = 0; call < 3; ++call) {
        float exponents[8] = {};
        const int steps = c.pitchSteps(exponents, w.frames, w.stepFrames);
        r.exponents.insert(r.exponents.end(), exponents, exponents + steps);
        r.inputs.push_back(c.input());
        r.steady.push_back(c.isSteady() ? 1 : 0);
    }
    return r;
}

// The steps as a thread that has worked out no others gives them.
WheelStepsResult stepWheelAfresh(const WheelSteps& w)
{
    WheelStepsResult r;
    std::thread([&] { r = stepWheel(w); }).join();
    return r;
}

} // namespace

// The voices of a chord on one wheel hold the same controller state, and a
// thread keeps the pitch steps it worked out last for the next voice: a
// state that differs in any one thing the steps depend on (the amount, the
// smoothing, the target, the frames, the step) gets its own, bit for bit as
// if nothing were kept.
TEST(ControllerModulatorTest, KeptPitchStepsServeOnlyTheStateTheyCameFrom)
{
    const WheelSteps base;
    std::vector<WheelSteps> others(5, base);
    others[0].amount = 0.25f;
    others[1].delayMs = 5.0f;
    others[2].target = 0.3f;
    others[3].frames = 32;
    others[4].stepFrames = 16;
    const WheelStepsResult baseAfresh = stepWheelAfresh(base);
    ASSERT_EQ(baseAfresh.exponents.size(), 3u);
    for (const WheelSteps& other : others) {
        // The base state's steps kept, then the other state asked for.
        EXPECT_EQ(stepWheel(base), baseAfresh);
        EXPECT_EQ(stepWheel(other), stepWheelAfresh(other));
    }
}
