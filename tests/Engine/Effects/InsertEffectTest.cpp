/*
 * Checks the insert effects one by one and through their common interface, by processing short
 * buffers in place and comparing the samples or the state left behind. A test sets the sample
 * rate, then the head with chain order and output level, then the effect's own parameters, and
 * runs blocks through process. The order matters, since setSampleRate can clear settings and run
 * state. Modulated tests attach an array that is read one entry per 32-frame control step. The
 * tests over all kinds share one set of configured effects and cover bypass, empty blocks, voice
 * copies and recovery from bad input.
 */
#include "Engine/Effects/Inserts/CompressorEffect.h"
#include "Engine/Effects/Inserts/DistortionEffect.h"
#include "Engine/Effects/EffectModulation.h"
#include "Engine/Effects/Inserts/FilterEffect.h"
#include "Engine/Effects/Inserts/LofiEffect.h"
#include "Engine/Effects/Inserts/ShaperEffect.h"
#include "Engine/Model/ModulationSettings.h"

#include "support/SignalGen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

// FilterEffect writes the process-wide filter rate when its own rate is set, so the rate is put
// back on both sides of each test.
class InsertEffectTest : public ::testing::Test {
protected:
    void SetUp() override { storeFilterSampleRate(44100.0f); }
    void TearDown() override { storeFilterSampleRate(44100.0f); }
};

// Without a right buffer the block carries a null right pointer, which the effects treat as mono.
// The frame count comes from the left buffer, so a right buffer must be at least as long.
void run(InsertEffect& e, std::vector<float>& left, std::vector<float>* right = nullptr)
{
    e.process(AudioBlock{left.data(), right ? right->data() : nullptr, static_cast<int32_t>(left.size())});
}

// An effect of each kind, in the chain, at 44.1 kHz, with a few parameters.
struct Kinds {
    DistortionEffect distortion;
    LofiEffect lofi;
    CompressorEffect compressor;
    ShaperEffect shaper;
    StereoEffect stereo;
    InverterEffect inverter;
    FilterEffect filter;

    // The rate has to come before configure: InverterEffect, for example, drops its switches in
    // setSampleRate.
    Kinds()
    {
        for (InsertEffect* e : all()) {
            e->setSampleRate(44100.0f);
            e->setHead(1, 1.0f, 0);
        }
        distortion.configure(0.5f, 0.3f, DistortionEffect::kTube);
        lofi.configure(6.0f, 8000.0f, 0.2f, 0.5f);
        compressor.configure(0.25f, 0.5f, 10.0f, 100.0f, CompressorEffect::kLinked, CompressorEffect::kClassic);
        shaper.configure(0.3f);
        stereo.configure(0.5f);
        inverter.configure(InverterEffect::kInvertPolarity | InverterEffect::kSwapChannels);
        // The kind must be set before module() is used, because module() is null while no kind is
        // chosen.
        filter.setModuleKind(kKindLp2Pole);
        filter.module()->updateCoefficients(0.5f, 0.2f);
    }
    // The pointers lead into this object, so the list is only good while this Kinds lives. Tests
    // that need one kind treated differently look at mKind.
    std::vector<InsertEffect*> all()
    {
        return {&distortion, &lofi, &compressor, &shaper, &stereo, &inverter, &filter};
    }
};

} // namespace

// Order 0 bypasses the whole effect, output stage included: a level of 0.25 would show at once if
// it were still applied.
TEST_F(InsertEffectTest, OutOfChainEffectsLeaveTheBuffersAlone)
{
    Kinds k;
    for (InsertEffect* e : k.all()) {
        e->mExecutionOrder = 0;
        e->mOutLevel = 0.25f;
        std::vector<float> l = sig::whiteNoise(64, 1);
        std::vector<float> r = sig::whiteNoise(64, 2);
        const std::vector<float> l0 = l, r0 = r;
        run(*e, l, &r);
        EXPECT_EQ(l, l0) << e->mKind;
        EXPECT_EQ(r, r0) << e->mKind;
    }
}

// A negative frame count must act like zero, not wrap into a huge loop bound.
TEST_F(InsertEffectTest, EmptyBlocksChangeNothing)
{
    Kinds k;
    for (InsertEffect* e : k.all()) {
        std::vector<float> l = sig::whiteNoise(8, 1);
        const std::vector<float> l0 = l;
        for (int32_t frames : {0, -5}) {
            e->process(AudioBlock{l.data(), nullptr, frames});
        }
        EXPECT_EQ(l, l0) << e->mKind;
    }
}

TEST_F(InsertEffectTest, OutputStageAppliesLevelAndChannelGains)
{
    ShaperEffect shaper;
    shaper.setSampleRate(44100.0f);
    shaper.setHead(2, 0.5f, 0);
    shaper.configure(0.0f); // identity
    shaper.mGainLeft = 2.0f;
    shaper.mGainRight = 4.0f;
    std::vector<float> l = sig::constant(16, 0.25f);
    std::vector<float> r = sig::constant(16, 0.25f);
    run(shaper, l, &r);
    EXPECT_FLOAT_EQ(l[5], 0.25f);
    EXPECT_FLOAT_EQ(r[5], 0.5f);
    // A mono signal: only the left channel with its gain.
    std::vector<float> mono = sig::constant(16, 0.25f);
    run(shaper, mono);
    EXPECT_FLOAT_EQ(mono[3], 0.25f);
}

// The grid belongs to the running counter, not to the start of the block. Starting at 20, the next
// multiple of 32 is 12 frames away, so steps fall on frames 12 and 44. Entries are counted from
// the first step inside the block, and the third one is not reached because its step would be
// frame 76.
TEST_F(InsertEffectTest, ControlStepsFollowTheThirtyTwoFrameGrid)
{
    // The shaper's shape from set 0 plus 0.5 * entry; an input of 0.5 shows
    // which shape was in force at each frame.
    ShaperEffect shaper;
    shaper.setSampleRate(44100.0f);
    shaper.setHead(1, 1.0f, 0);
    shaper.configure(0.0f);
    const float modulation[3] = {-1.0f, 1.0f, 0.0f};
    attachInsertModulation(shaper, kTargetShaper, modulation);
    // Places the block in the middle of a control step; at 0 the first entry would apply from
    // frame 0 and the offset would go untested.
    shaper.mControlCounter = 20;
    std::vector<float> x = sig::constant(64, 0.5f);
    run(shaper, x);
    EXPECT_FLOAT_EQ(x[0], 0.5f);           // frames 0..11: the old identity
    EXPECT_FLOAT_EQ(x[11], 0.5f);
    EXPECT_NEAR(x[12], 0.1590909f, 1e-6);  // frame 12: entry 0, shape -0.5
    EXPECT_NEAR(x[43], 0.1590909f, 1e-6);
    EXPECT_FLOAT_EQ(x[44], 1.0f);          // frame 44: entry 1, shape 0.5
    // All 64 frames are counted, 20 + 64 = 84, not just the steps taken.
    EXPECT_EQ(shaper.mControlCounter, 84);
    // Unmodulated calls leave the counter alone.
    attachInsertModulation(shaper, kTargetShaper, nullptr);
    run(shaper, x);
    EXPECT_EQ(shaper.mControlCounter, 84);
}

// The tube curve treats the two halves differently: at drive 0.5 an input of 0.5 gives about 0.76,
// but -0.5 only about -0.35. The transistor curve is symmetric in the pairs tested, lifts small
// inputs and leaves 0.3 as it is. With drive 0 both pass the input through.
TEST_F(InsertEffectTest, TubeAndTransistorCurves)
{
    struct Case {
        int32_t type;
        float drive;
        float in;
        float out;
    } cases[] = {
        {DistortionEffect::kTube, 0.5f, 0.5f, 0.7615941f},        {DistortionEffect::kTube, 0.5f, -0.5f, -0.3505032f},
        {DistortionEffect::kTube, 0.5f, 2.0f, 1.4444444f},        {DistortionEffect::kTube, 0.0f, 0.3f, 0.3f},
        {DistortionEffect::kTube, 0.0f, -0.7f, -0.7f},            {DistortionEffect::kTransistor, 0.5f, 0.01f, 0.0362390f},
        {DistortionEffect::kTransistor, 0.5f, -0.1f, -0.0542884f}, {DistortionEffect::kTransistor, 0.5f, 0.0001f, 0.0016f},
        {DistortionEffect::kTransistor, 0.5f, 0.3f, 0.3f},        {DistortionEffect::kTransistor, 0.5f, -0.3f, -0.3f},
        {DistortionEffect::kTransistor, 0.0f, 0.1f, 0.1f},        {DistortionEffect::kTransistor, 0.0f, -0.01f, -0.01f},
    };
    for (const auto& c : cases) {
        const float y = c.type == DistortionEffect::kTube ? DistortionEffect::shapeTube(c.in, c.drive)
                                                          : DistortionEffect::shapeTransistor(c.in, c.drive);
        EXPECT_NEAR(y, c.out, 2e-6) << c.type << " " << c.drive << " " << c.in;
    }
}

// The curves are called directly, so the protection has to sit in them and not just in configure.
// The bound of 1 holds for inputs below 1 in size; the tube case above with an input of 2.0 gives
// 1.44.
TEST_F(InsertEffectTest, DriveOutsideItsRangeCannotExplode)
{
    const float hostile[] = {1.25f, 2.0f, 3.0f, -1.0f, 1e9f, std::numeric_limits<float>::quiet_NaN()};
    for (float drive : hostile) {
        for (float x : {0.00025f, -0.00025f, 1e-6f, 0.1f, -0.2f, 0.9f}) {
            for (float y : {DistortionEffect::shapeTube(x, drive), DistortionEffect::shapeTransistor(x, drive)}) {
                EXPECT_TRUE(std::isfinite(y)) << drive << " " << x;
                EXPECT_LE(std::fabs(y), 1.0f) << drive << " " << x;
            }
        }
    }
}

// The feedback coefficients are stored with the sign under which they are added, hence a1 near +2
// and a2 near -1. The feedforward ones sum to zero, 2 * 0.9984943 - 1.9969886 = 0, which is what
// blocks a constant offset.
TEST_F(InsertEffectTest, DistortionHighPassIsTunedToFifteenHertz)
{
    DistortionEffect d;
    d.setSampleRate(44100.0f);
    const SectionCoefficients& c = d.mHighPass.mCoefficients;
    EXPECT_NEAR(c.b0, 0.9984943f, 2e-7);
    EXPECT_NEAR(c.b2, 0.9984943f, 2e-7);
    EXPECT_NEAR(c.b1, -1.9969886f, 4e-7);
    EXPECT_NEAR(c.a1, 1.9969863f, 4e-7);
    EXPECT_NEAR(c.a2, -0.9969908f, 2e-7);
    EXPECT_EQ(d.mType, DistortionEffect::kTube);
}

// A constant input is pure offset, so after one second nearly nothing may be left. A 15 Hz
// high-pass has a time constant of roughly 11 ms, far shorter than the run.
TEST_F(InsertEffectTest, DistortionRemovesTheOffsetOfItsCurves)
{
    DistortionEffect d;
    d.setSampleRate(44100.0f);
    d.setHead(1, 1.0f, 0);
    d.configure(0.8f, 0.0f, DistortionEffect::kTube);
    std::vector<float> x = sig::constant(44100, 0.6f);
    run(d, x);
    EXPECT_LT(std::fabs(x.back()), 1e-3f);
}

// A type outside the enum skips the curve but not the high-pass, so even drive 0.9 has no effect.
TEST_F(InsertEffectTest, UnknownDistortionTypeOnlyHighPasses)
{
    // The second effect never processes audio; it only lends the high-pass coefficients that
    // setSampleRate worked out.
    DistortionEffect a, b;
    for (DistortionEffect* d : {&a, &b}) {
        d->setSampleRate(44100.0f);
        d->setHead(1, 1.0f, 0);
    }
    a.configure(0.9f, 1.0f, static_cast<DistortionEffect::Type>(5));
    std::vector<float> x = sig::sine(512, 300.0, 44100.0, 0.8f);
    std::vector<float> expected = x;
    run(a, x);
    // Only the high-pass: run it alone for the reference.
    SectionHistory h;
    for (float& v : expected) {
        v = stepSection(b.mHighPass.mCoefficients, h, v);
    }
    for (size_t i = 0; i < x.size(); ++i) {
        EXPECT_FLOAT_EQ(x[i], expected[i]) << i;
    }
}

// An entry of 0.5 lifts the fixed drive of 0.2 to 0.6. The results are compared exactly, so the
// modulated path has to reach the same drive value and the same processing as the fixed one, on
// both channels.
TEST_F(InsertEffectTest, ModulatedDriveMatchesTheSameFixedDrive)
{
    DistortionEffect a, b;
    for (DistortionEffect* d : {&a, &b}) {
        d->setSampleRate(44100.0f);
        d->setHead(1, 1.0f, 0);
    }
    a.configure(0.2f, 0.5f, DistortionEffect::kTransistor);
    b.configure(0.6f, 0.5f, DistortionEffect::kTransistor);
    // 128 frames hold four control steps, so four entries are needed.
    const float modulation[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    attachInsertModulation(a, kTargetDistortionIntensity, modulation);
    std::vector<float> la = sig::whiteNoise(128, 5, 0.3f), ra = sig::whiteNoise(128, 6, 0.3f);
    std::vector<float> lb = la, rb = ra;
    run(a, la, &ra);
    run(b, lb, &rb);
    for (int i = 0; i < 128; ++i) {
        EXPECT_EQ(la[i], lb[i]) << i;
        EXPECT_EQ(ra[i], rb[i]) << i;
    }
}

// Four bits give steps of 1/16. An input of 0.7 is 11.2 steps and becomes 11/16 = 0.6875; rounding
// goes toward zero on both sides, so 0.06 and -0.06 both vanish. The huge and NaN inputs only have
// to come out finite.
TEST_F(InsertEffectTest, LofiTruncatesToItsSteps)
{
    LofiEffect lofi;
    lofi.setSampleRate(44100.0f);
    lofi.setHead(1, 1.0f, 0);
    // A rate of 0 turns the sample hold off and a noise amount of 0 adds nothing, which leaves the
    // bit reduction alone.
    lofi.configure(4.0f, 0.0f, 0.0f, 0.0f);
    std::vector<float> x = {0.7f, -0.7f, 0.06f, -0.06f, 1e20f, std::numeric_limits<float>::quiet_NaN()};
    run(lofi, x);
    EXPECT_FLOAT_EQ(x[0], 0.6875f);
    EXPECT_FLOAT_EQ(x[1], -0.6875f);
    EXPECT_FLOAT_EQ(x[2], 0.0f);
    EXPECT_FLOAT_EQ(x[3], 0.0f);
    EXPECT_TRUE(std::isfinite(x[4]));
    EXPECT_TRUE(std::isfinite(x[5]));
}

// The hold length counts the frames after the taken one: 44100 / 11025 = 4, so each value lasts
// five frames and the output steps 0, 5, 10, 15. Frame 7, for example, gives 7 - 7 % 5 = 5.
TEST_F(InsertEffectTest, LofiHoldsEachTakenSampleForHoldLengthPlusOneFrames)
{
    LofiEffect lofi;
    lofi.setSampleRate(44100.0f);
    lofi.setHead(1, 1.0f, 0);
    // Zero bits means no reduction, so the whole numbers come through unchanged.
    lofi.configure(0.0f, 11025.0f, 0.0f, 0.0f);
    EXPECT_EQ(lofi.mHoldLength, 4);
    std::vector<float> x(20);
    for (int i = 0; i < 20; ++i) {
        x[i] = static_cast<float>(i);
    }
    std::vector<float> r = x;
    run(lofi, x, &r);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(x[i], static_cast<float>(i - i % 5)) << i;
        EXPECT_EQ(r[i], x[i]);
    }
    // A target rate above the sample rate takes every frame.
    lofi.configure(0.0f, 15000.0f, 0.0f, 0.0f);
    // The field is written directly so that setHoldFromRate is the only call that works out the
    // new length: 8000 / 15000 is about 0.53, which ends as 0.
    lofi.mSampleRate = 8000.0f;
    lofi.setHoldFromRate(15000.0f);
    EXPECT_EQ(lofi.mHoldLength, 0);
}

// The noise depends on the seed alone, so equal seeds give identical output, and at full amount
// its peak stays within 0.075. With silence as input, the output is the noise itself.
TEST_F(InsertEffectTest, LofiNoiseIsReproducibleAndColoured)
{
    auto noise = [](float color, uint32_t seed) {
        LofiEffect lofi;
        lofi.setSampleRate(44100.0f);
        lofi.setHead(1, 1.0f, 0);
        lofi.configure(0.0f, 0.0f, 1.0f, color);
        // Set last, so that nothing done during setup can change the starting point.
        lofi.mNoiseSeed = seed;
        std::vector<float> x(8192, 0.0f);
        run(lofi, x);
        return x;
    };
    const std::vector<float> a = noise(0.0f, 1234);
    EXPECT_EQ(a, noise(0.0f, 1234));
    EXPECT_NE(a, noise(0.0f, 1235));
    EXPECT_LE(sig::peakAbs(a), 0.075 + 1e-6);
    // Colour 1 darkens the noise: less energy near the Nyquist frequency.
    const std::vector<float> dark = noise(1.0f, 1234);
    const double brightHigh = sig::magnitudeAt(a, 18000.0, 44100.0);
    const double darkHigh = sig::magnitudeAt(dark, 18000.0, 44100.0);
    // At 18 kHz the dark noise must have less than a fifth of the bright noise's magnitude.
    EXPECT_LT(darkHigh, 0.2 * brightHigh);
}

// An amount of 0.005 counts as no noise: the signal passes unchanged and the seed does not move. A
// voice with its noise turned down therefore does not use up random values.
TEST_F(InsertEffectTest, LofiQuietNoiseLeavesTheGeneratorAlone)
{
    LofiEffect lofi;
    lofi.setSampleRate(44100.0f);
    lofi.setHead(1, 1.0f, 0);
    lofi.configure(0.0f, 0.0f, 0.005f, 0.5f);
    lofi.mNoiseSeed = 77;
    std::vector<float> x(64, 0.25f);
    run(lofi, x);
    EXPECT_EQ(lofi.mNoiseSeed, 77u);
    EXPECT_FLOAT_EQ(x[10], 0.25f);
}

// A changed rate ends the running hold at once. The 100 Hz hold from frame 0 would last 441 more
// frames, yet frame 32 takes a new sample because the second entry differs from the first.
TEST_F(InsertEffectTest, LofiModulatedRateTakesANewSampleAtEachStep)
{
    LofiEffect lofi;
    lofi.setSampleRate(44100.0f);
    lofi.setHead(1, 1.0f, 0);
    lofi.configure(0.0f, 100.0f, 0.0f, 0.0f);
    const float rates[2] = {0.0f, -0.5f};
    attachInsertModulation(lofi, kTargetDownsample, rates);
    std::vector<float> x(64);
    for (int i = 0; i < 64; ++i) {
        x[i] = static_cast<float>(i);
    }
    run(lofi, x);
    EXPECT_EQ(x[31], 0.0f);
    EXPECT_EQ(x[32], 32.0f); // the rate changed at frame 32: a new sample
    EXPECT_EQ(x[63], 32.0f);
}

// This is the other side of the test above: control steps whose rate stays the same must leave the
// hold running.
TEST_F(InsertEffectTest, LofiHoldOutlastsAControlStepWhenTheRateStays)
{
    // Only the bit depth is modulated: a 100 Hz hold (441 frames) must not
    // restart every 32 frames.
    LofiEffect lofi;
    lofi.setSampleRate(44100.0f);
    lofi.setHead(1, 1.0f, 0);
    lofi.configure(15.0f, 100.0f, 0.0f, 0.0f);
    // One entry for each of the 16 control steps. The zeros leave the depth at 15 bits, but
    // attaching the array is enough to make the steps happen.
    std::vector<float> bits(512 / 32, 0.0f);
    attachInsertModulation(lofi, kTargetBitdepth, bits.data());
    // Has to be longer than 442 frames, one taken and 441 held, so that the next taken sample is
    // visible.
    std::vector<float> x(512);
    for (int i = 0; i < 512; ++i) {
        // Neighbouring samples differ by 0.001, about 33 steps of 15-bit depth, so the reduction
        // cannot hide a new sample.
        x[i] = 0.001f * static_cast<float>(i + 1);
    }
    run(lofi, x);
    // 441 frames of hold after the taken one.
    EXPECT_EQ(x[0], x[441]);
    // Frame 442 is the first after the hold and has to show a new value.
    EXPECT_NE(x[442], x[441]);
}

// Peaks of 0.4 lie below the threshold of 0.5, so the output is bit for bit the input and the gate
// stays at 0. A steady 0.9 lies above it, and the gain falls toward a fixed floor of about 0.7071.
TEST_F(InsertEffectTest, ClassicCompressorPassesQuietSignalsAndSettlesOnItsFloor)
{
    CompressorEffect c;
    c.setSampleRate(44100.0f);
    c.setHead(1, 1.0f, 0);
    c.configure(0.5f, 0.5f, 10.0f, 100.0f, CompressorEffect::kUnlinked, CompressorEffect::kClassic);
    EXPECT_NEAR(c.mClassicMinGain, std::sqrt(0.5f), 1e-6);
    std::vector<float> quiet = sig::sine(4410, 100.0, 44100.0, 0.4f);
    const std::vector<float> quiet0 = quiet;
    run(c, quiet);
    EXPECT_EQ(quiet, quiet0);
    EXPECT_EQ(c.mGateLeft, 0.0);

    std::vector<float> loud = sig::constant(44100, 0.9f);
    // One second is ten times the 100 ms setting, long enough for the gain to settle. The output
    // ends near 0.9 * 0.7071 = 0.636, within 1.6 percent.
    run(c, loud);
    const double gain = loud.back() / 0.9;
    EXPECT_NEAR(gain, 0.7071, 0.7071 * 0.016);
    EXPECT_LT(gain, 0.99);
}

// The left channel is far above the threshold of 0.1 and the right far below it. Linked, both must
// end with the same ratio of output to input; unlinked, only the left is turned down and the right
// stays at 0.01. Both models have to follow this rule.
TEST_F(InsertEffectTest, CompressorLinkSharesOneGain)
{
    for (CompressorEffect::Model model : {CompressorEffect::kClassic, CompressorEffect::kEnhanced}) {
        CompressorEffect linked, apart;
        for (CompressorEffect* c : {&linked, &apart}) {
            c->setSampleRate(44100.0f);
            c->setHead(1, 1.0f, 0);
        }
        linked.configure(0.1f, 0.25f, 5.0f, 100.0f, CompressorEffect::kLinked, model);
        apart.configure(0.1f, 0.25f, 5.0f, 100.0f, CompressorEffect::kUnlinked, model);
        std::vector<float> l = sig::constant(8820, 0.9f), r = sig::constant(8820, 0.01f);
        std::vector<float> l2 = l, r2 = r;
        run(linked, l, &r);
        run(apart, l2, &r2);
        EXPECT_NEAR(l.back() / 0.9f, r.back() / 0.01f, 1e-5) << model;
        EXPECT_LT(l2.back() / 0.9f, 0.9f) << model;
        EXPECT_FLOAT_EQ(r2.back(), 0.01f) << model;
    }
}

// The gain has to come back by itself once the signal drops. A tenth of a second of 0.9 pulls it
// below one half; two seconds of 0.05, under the threshold of 0.1, must bring it back to within 4
// percent of unity.
TEST_F(InsertEffectTest, EnhancedCompressorRecoversBelowThreshold)
{
    CompressorEffect c;
    c.setSampleRate(44100.0f);
    c.setHead(1, 1.0f, 0);
    c.configure(0.1f, 0.25f, 5.0f, 50.0f, CompressorEffect::kUnlinked, CompressorEffect::kEnhanced);
    std::vector<float> loud = sig::constant(4410, 0.9f);
    run(c, loud);
    EXPECT_LT(loud.back(), 0.5f * 0.9f);
    std::vector<float> quiet = sig::constant(88200, 0.05f);
    run(c, quiet);
    EXPECT_NEAR(quiet.back(), 0.05f, 0.002f);
    // The curve is concave through the origin and meets at its bounds.
    EXPECT_EQ(CompressorEffect::enhancedCurve(0.0f), 0.0f);
    // Output over input falls as the input grows: 0.23 / 0.5 = 0.46 here, but 3.30 / 12.449 is
    // about 0.27 at the upper point.
    EXPECT_NEAR(CompressorEffect::enhancedCurve(0.5f), 0.23f, 1e-6);
    EXPECT_NEAR(CompressorEffect::enhancedCurve(12.449f), 3.30f, 2e-3);
}

// Reset clears the envelope and returns the applied gain to 1, but leaves mPeakLeft as it was.
// Code that wants the peak cleared too cannot rely on reset for it.
TEST_F(InsertEffectTest, CompressorResetRestoresClassicGainOnly)
{
    CompressorEffect c;
    c.setSampleRate(44100.0f);
    c.setHead(1, 1.0f, 0);
    c.configure(0.1f, 0.25f, 5.0f, 100.0f, CompressorEffect::kUnlinked, CompressorEffect::kClassic);
    std::vector<float> loud = sig::constant(4410, 0.9f);
    run(c, loud);
    // Written after the run, so the value checked below does not depend on what the run left
    // there.
    c.mPeakLeft = 0.7f;
    c.reset();
    EXPECT_EQ(c.mEnvelopeLeft, 0.0);
    EXPECT_EQ(c.mAppliedGainLeft, 1.0f);
    EXPECT_EQ(c.mPeakLeft, 0.7f);
}

// A model outside the enum does no compression, while level and channel gain still apply: 0.8 *
// 0.5 * 0.5 = 0.2.
TEST_F(InsertEffectTest, UnknownCompressorModelStillAppliesTheOutputStage)
{
    CompressorEffect c;
    c.setSampleRate(44100.0f);
    c.setHead(1, 0.5f, 0);
    c.configure(0.1f, 0.25f, 5.0f, 100.0f, CompressorEffect::kUnlinked, static_cast<CompressorEffect::Model>(2));
    c.mGainLeft = 0.5f;
    std::vector<float> x = sig::constant(64, 0.8f);
    run(c, x);
    EXPECT_FLOAT_EQ(x[10], 0.2f);
}

// Calls the static shape and spread functions on single samples, then runs the inverter through
// process because its switches are part of the object.
TEST_F(InsertEffectTest, ShaperStereoAndInverterEdgeCases)
{
    struct ShapeCase {
        float shape, in, out;
    } shapes[] = {{0.0f, 0.37f, 0.37f},  {-0.5f, 0.5f, 0.1590909f}, {0.5f, 0.3f, 1.0f},
                  {0.5f, 0.1f, 0.64f},   {0.5f, -0.1f, -0.64f},     {0.0625f, 0.5f, 0.5f * 0.5f + 0.5f * 0.75f}};
    for (const auto& c : shapes) {
        float x = c.in;
        // Shape 0 is the identity and the positive side is odd: 0.1 gives 0.64 and -0.1 gives
        // -0.64 at shape 0.5, where 0.3 already reaches full scale. The row for 0.0625 is an even
        // mix of the input 0.5 and the curved value 0.75, which makes 0.625.
        ShaperEffect::shape(&x, 1, c.shape);
        EXPECT_NEAR(x, c.out, 1e-6) << c.shape << " " << c.in;
    }

    struct StereoCase {
        float cs, l, r, outL, outR;
    } spreads[] = {{0.5f, 0.3f, -0.2f, 0.3f, -0.2f}, {0.0f, 0.3f, -0.2f, 0.05f, 0.05f}, {1.0f, 1.0f, 0.0f, 2.0f, -1.0f}};
    for (const auto& c : spreads) {
        float l = c.l, r = c.r;
        // A setting of 0.5 changes nothing and 0 gives both channels their mean, (0.3 - 0.2) / 2 =
        // 0.05. At 1 the mean stays while the difference triples: 1 and 0 have mean 0.5 and
        // difference 1, so they become 2 and -1.
        StereoEffect::spread(&l, &r, 1, c.cs);
        EXPECT_NEAR(l, c.outL, 1e-6) << c.cs;
        EXPECT_NEAR(r, c.outR, 1e-6) << c.cs;
    }

    InverterEffect inv;
    inv.setSampleRate(44100.0f);
    inv.setHead(1, 1.0f, 0);
    inv.configure(InverterEffect::kInvertPolarity | InverterEffect::kSwapChannels);
    std::vector<float> l = {0.3f}, r = {-0.2f};
    run(inv, l, &r);
    // Swapped and negated: left receives -(-0.2) = 0.2 and right receives -0.3.
    EXPECT_FLOAT_EQ(l[0], 0.2f);
    EXPECT_FLOAT_EQ(r[0], -0.3f);
    inv.configure(InverterEffect::kSwapChannels);
    std::vector<float> mono = {0.4f};
    run(inv, mono);
    // A mono block has no other channel to swap with, so the switch has no effect.
    EXPECT_FLOAT_EQ(mono[0], 0.4f);
    // setSampleRateValue keeps the switches, setSampleRate clears them.
    inv.setSampleRateValue(48000.0f);
    EXPECT_EQ(inv.mSwitches, InverterEffect::kSwapChannels);
    inv.setSampleRate(48000.0f);
    EXPECT_EQ(inv.mSwitches, InverterEffect::kNoSwitch);
}

// Settings are limited on the way in: the shaper's upper limit is 0.5, and the stereo width stays
// between 0 and 1. NaN needs its own treatment, since it fails every ordered comparison; here it
// becomes 0.
TEST_F(InsertEffectTest, ShaperAndStereoLimitHostileSettings)
{
    ShaperEffect shaper;
    StereoEffect stereo;
    shaper.configure(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(shaper.mCurrentValue, 0.0f);
    shaper.configure(9.0f);
    EXPECT_EQ(shaper.mCurrentValue, 0.5f);
    stereo.configure(-3.0f);
    EXPECT_EQ(stereo.mCurrentValue, 0.0f);
    stereo.configure(std::numeric_limits<float>::infinity());
    EXPECT_EQ(stereo.mCurrentValue, 1.0f);
}

// One module serves both channels, with a separate history for each. Noise on the left must not
// leak into a silent right.
TEST_F(InsertEffectTest, FilterEffectKeepsChannelHistoriesApart)
{
    FilterEffect f;
    f.setSampleRate(44100.0f);
    f.setHead(1, 1.0f, 0);
    ASSERT_TRUE(f.setModuleKind(kKindLp2Pole));
    f.module()->updateCoefficients(0.3f, 0.5f);
    std::vector<float> l = sig::whiteNoise(256, 1), r = sig::constant(256, 0.0f);
    run(f, l, &r);
    // The right channel saw only zeros: its history holds just the guard.
    for (int i = 0; i < 256; ++i) {
        EXPECT_LT(std::fabs(r[i]), 1e-20f);
    }
    // Mono: the right channel's history is untouched.
    const SectionHistory right = static_cast<Lp2PoleFilter*>(f.module())->mHistory[1];
    std::vector<float> mono = sig::whiteNoise(64, 3);
    run(f, mono);
    EXPECT_EQ(static_cast<Lp2PoleFilter*>(f.module())->mHistory[1].y1, right.y1);
}

// An effect with no module is still in the chain, so the output level applies: 0.8 * 0.5 = 0.4.
TEST_F(InsertEffectTest, FilterEffectWithoutModuleOnlyScales)
{
    FilterEffect f;
    f.setSampleRate(44100.0f);
    f.setHead(3, 0.5f, 0);
    std::vector<float> x = sig::constant(16, 0.8f);
    run(f, x);
    EXPECT_FLOAT_EQ(x[7], 0.4f);
}

// A replaced module moves to the spare block instead of being destroyed at once. Going from two
// bands to three to none, the spare holds first the two-band module and then the three-band one,
// which displaces it. A pointer to the old module is thus good only until a later change of kind.
TEST_F(InsertEffectTest, FilterEffectKeepsADisplacedModuleUntilTheNextChange)
{
    FilterEffect f;
    f.setSampleRate(44100.0f);
    ASSERT_TRUE(f.setModuleKind(kKindEq2Band));
    DspModule* eq2 = f.module();
    ASSERT_TRUE(f.setModuleKind(kKindEq2Band));
    EXPECT_EQ(f.module(), eq2); // same kind: untouched
    ASSERT_TRUE(f.setModuleKind(kKindEq3Band));
    EXPECT_EQ(f.module()->mKind, kKindEq3Band);
    ASSERT_TRUE(f.mSpareBlock.holdsModule());
    EXPECT_EQ(f.mSpareBlock.module()->mKind, kKindEq2Band);
    // No module: the main block ends empty, the last one waits in the spare.
    f.setModuleKind(0);
    EXPECT_EQ(f.module(), nullptr);
    EXPECT_EQ(f.mSpareBlock.module()->mKind, kKindEq3Band);
    // From empty, a new kind swaps the waiting module back out first.
    ASSERT_TRUE(f.setModuleKind(kKindLp1Pole));
    EXPECT_EQ(f.module()->mKind, kKindLp1Pole);
    EXPECT_EQ(f.mSpareBlock.module()->mKind, kKindEq3Band);
}

// setSampleRateValue changes the rate under a running sound, so the history has to survive it;
// setSampleRate is a fresh start and clears the history. The first call also updates the shared
// filter rate.
TEST_F(InsertEffectTest, FilterEffectRateValueRetunesWithoutClearing)
{
    FilterEffect f;
    f.setSampleRate(44100.0f);
    f.setHead(1, 1.0f, 0);
    ASSERT_TRUE(f.setModuleKind(kKindLp2Pole));
    f.module()->updateCoefficients(0.3f, 0.0f);
    std::vector<float> x = sig::constant(64, 0.5f);
    run(f, x);
    auto* lp = static_cast<Lp2PoleFilter*>(f.module());
    const float y1 = lp->mHistory[0].y1;
    f.setSampleRateValue(48000.0f);
    EXPECT_EQ(filterSampleRate(), 48000.0f);
    EXPECT_EQ(lp->mHistory[0].y1, y1);
    f.setSampleRate(48000.0f);
    EXPECT_EQ(lp->mHistory[0].y1, 0.0f);
}

// A copy first has to sound exactly like its source on the same input. After that,
// setParametersFrom carries over level and order but leaves the copy's channel gain alone.
TEST_F(InsertEffectTest, VoiceCopiesTakeParametersButKeepTheirState)
{
    Kinds group;
    for (InsertEffect* e : group.all()) {
        if (e->mKind == kKindFilterEffect) {
            // FilterEffect cannot be copied this way and answers null, so callers must check the
            // result before using it.
            EXPECT_EQ(e->copyInto(nullptr), nullptr);
            continue;
        }
        std::unique_ptr<unsigned char[]> memory(new unsigned char[e->objectSize() + 64]);
        // Rounds up to the next multiple of 64 within the spare bytes; an address that is already
        // aligned gets no shift.
        void* aligned = memory.get() + (64 - reinterpret_cast<uintptr_t>(memory.get()) % 64) % 64;
        InsertEffect* voice = e->copyInto(aligned);
        ASSERT_NE(voice, nullptr);
        std::vector<float> l1 = sig::whiteNoise(100, 9, 0.6f), r1 = sig::whiteNoise(100, 10, 0.6f);
        std::vector<float> l2 = l1, r2 = r1;
        if (e->mKind == kKindLofi) {
            // Both must draw the same noise, or the exact comparison below would fail.
            static_cast<LofiEffect*>(voice)->mNoiseSeed = static_cast<LofiEffect*>(e)->mNoiseSeed;
        }
        run(*e, l1, &r1);
        run(*voice, l2, &r2);
        EXPECT_EQ(l1, l2) << e->mKind;
        EXPECT_EQ(r1, r2) << e->mKind;
        // New parameters reach the copy; its run state stays its own.
        e->mOutLevel = 0.3f;
        e->mExecutionOrder = 5;
        voice->mGainLeft = 0.75f;
        voice->setParametersFrom(*e);
        EXPECT_EQ(voice->mOutLevel, 0.3f);
        EXPECT_EQ(voice->mExecutionOrder, 5);
        EXPECT_EQ(voice->mGainLeft, 0.75f);
        // The array releases only bytes, so the destructor is called by hand while the memory is
        // still there.
        voice->~InsertEffect();
    }
}

// One bad sample must not lodge in a filter history or envelope and mute or poison the effect from
// then on. The effects get 512 frames to recover; the next 512 must be finite and above 1e-3 in
// peak. The bad block's own output is not checked.
TEST_F(InsertEffectTest, NonFiniteFramesDoNotSilenceTheEffectForGood)
{
    Kinds k;
    // Kinds sets up the classic model, so this switches the test to the enhanced one.
    k.compressor.configure(0.1f, 0.25f, 5.0f, 100.0f, CompressorEffect::kUnlinked, CompressorEffect::kEnhanced);
    for (InsertEffect* e : k.all()) {
        std::vector<float> bad = sig::whiteNoise(64, 4);
        bad[3] = std::numeric_limits<float>::quiet_NaN();
        bad[9] = std::numeric_limits<float>::infinity();
        std::vector<float> badRight = bad;
        run(*e, bad, &badRight);
        std::vector<float> l = sig::sine(1024, 220.0, 44100.0, 0.5f), r = l;
        run(*e, l, &r);
        EXPECT_TRUE(sig::allFinite(l.data() + 512, 512)) << e->mKind;
        EXPECT_TRUE(sig::allFinite(r.data() + 512, 512)) << e->mKind;
        EXPECT_GT(sig::peakAbs(l.data() + 512, 512), 1e-3) << e->mKind;
    }
}
