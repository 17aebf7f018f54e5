// The phaser, sample-and-hold and six-pole filters: the behaviour that sets
// them apart from the plain sections.

#include "Engine/Effects/Filters/Lp6PoleFilter.h"
#include "Engine/Effects/Filters/PhaserFilter.h"
#include "Engine/Effects/Filters/SampleAndHoldFilter.h"

#include "ModuleBox.h"
#include "support/SignalGen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

class SpecialFiltersTest : public ::testing::Test {
protected:
    void SetUp() override { storeFilterSampleRate(44100.0f); }
    void TearDown() override { storeFilterSampleRate(44100.0f); }

    // The impulse is kept small so that level-dependent stages, such as the knee of the six-pole
    // filter, stay in their linear range; dividing by the amplitude afterwards gives the response
    // to a unit impulse. The module's history is changed by the run, so a response is taken from a
    // fresh module.
    static std::vector<float> impulseResponse(DspModule& module, int frames, float amplitude = 1e-3f)
    {
        std::vector<float> y = sig::impulse(frames, amplitude);
        module.process(AudioBlock{y.data(), nullptr, frames});
        for (float& v : y) {
            v /= amplitude;
        }
        return y;
    }
};

} // namespace

// Dry and shifted signal cancel where the total turn is 180 or 540 degrees. The figures fit four
// first-order all-pass stages: at cutoff 0.5, with a coefficient of 0.8479, each turns by 45
// degrees at 478 Hz and by 135 degrees at 2754 Hz.
TEST_F(SpecialFiltersTest, PhaserNotchesSitWhereTheStagesTurnByOddMultiplesOfPi)
{
    struct Case {
        float cutoff;
        double notch1, notch2;
    } cases[] = {{0.0f, 116.0, 677.0}, {0.5f, 478.0, 2754.0}, {1.0f, 2021.0, 9849.0}};
    for (const auto& c : cases) {
        ModuleBox box(kKindPhaser);
        box->updateCoefficients(c.cutoff, 0.0f);
        const std::vector<float> y = impulseResponse(*box, 16384);
        EXPECT_LT(sig::magnitudeAt(y, c.notch1, 44100.0), 0.02) << c.cutoff;
        EXPECT_LT(sig::magnitudeAt(y, c.notch2, 44100.0), 0.02) << c.cutoff;
        // At 0 Hz the stages do not turn the signal, so without feedback both halves add up to 1.
        EXPECT_NEAR(sig::magnitudeAt(y, 0.0, 44100.0), 1.0, 1e-3);
    }
}

TEST_F(SpecialFiltersTest, PhaserFeedbackRaisesTheLowEnd)
{
    ModuleBox box(kKindPhaser);
    box->updateCoefficients(0.5f, 1.0f);
    const std::vector<float> y = impulseResponse(*box, 65536);
    // Full resonance feeds back 0.85. At 0 Hz the loop then gains 1 / (1 - 0.85) = 6.67, and the
    // half-and-half mix with the dry signal comes to about 3.83.
    EXPECT_NEAR(sig::magnitudeAt(y, 0.0, 44100.0), 0.5 * (1.0 + 1.0 / 0.15), 2e-3);
    auto& f = box.as<PhaserFilter>();
    EXPECT_NEAR(f.mFeedbackAmount, 0.85f, 1e-7);
    // A resonance below 0 is held at 0 and does not turn the feedback negative.
    box->updateCoefficients(0.5f, -1.0f);
    EXPECT_EQ(f.mFeedbackAmount, 0.0f);
}

TEST_F(SpecialFiltersTest, PhaserCoefficientFollowsTheCutoffCurve)
{
    struct Case {
        float cutoff;
        // The coefficient falls as the cutoff rises. Cutoffs of -1 and 2 give the values of 0 and
        // 1, so the curve is held at its ends.
        float coefficient;
    } cases[] = {{-1.0f, 0.9607843f}, {0.0f, 0.9607843f}, {0.5f, 0.8478711f}, {1.0f, 0.4814815f}, {2.0f, 0.4814815f}};
    for (const auto& c : cases) {
        ModuleBox box(kKindPhaser);
        box->updateCoefficients(c.cutoff, 0.0f);
        EXPECT_NEAR(box.as<PhaserFilter>().mAllpassCoefficient, c.coefficient, 2e-6) << c.cutoff;
    }
}

TEST_F(SpecialFiltersTest, PhaserDrawsItsRipple)
{
    ModuleBox box(kKindPhaser);
    box->updateCoefficients(1.0f, 1.0f);
    float out[5];
    box->computeResponse(out, 5);
    // The values fit a sine around 2 with amplitude 2.5 that advances 0.7 of a turn per point:
    // point 1 is 2 + 2.5 * sin(252 degrees) = -0.3776.
    const float expected[5] = {2.0f, -0.3776f, 3.4695f, 3.4695f, -0.3776f};
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(out[i], expected[i], 1e-4) << i;
    }
    box->updateCoefficients(0.0f, 0.0f);
    float out4[4];
    box->computeResponse(out4, 4);
    // With both settings at 0 the amplitude is 0.5 and each point advances a quarter turn,
    // starting at -72 degrees: 2 - 0.4755 = 1.5245.
    const float expected4[4] = {1.5245f, 2.1545f, 2.4755f, 1.8455f};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(out4[i], expected4[i], 1e-4) << i;
    }
    // The phaser leaves the display angle at 0, so its curve cannot be drawn from it.
    EXPECT_EQ(box->mDisplayAngle, 0.0f);
}

// resetState() brings the cutoff to its target but leaves the frame counter running, so the timing
// of control frames is not shifted by a reset. Only setSampleRate() starts the count again here.
TEST_F(SpecialFiltersTest, PhaserResetKeepsTheControlFramePhase)
{
    ModuleBox box(kKindPhaser);
    box->updateCoefficients(0.2f, 0.0f);
    box->mTargetCutoff = 0.8f;
    std::vector<float> x(40, 0.0f);
    box->process(AudioBlock{x.data(), nullptr, 40});
    EXPECT_EQ(box->mFrameCounter, 40);
    box->resetState();
    EXPECT_EQ(box->mFrameCounter, 40);
    EXPECT_EQ(box->mCurrentCutoff, 0.8f);
    box->setSampleRate(44100.0f);
    EXPECT_EQ(box->mFrameCounter, 0);
}

TEST_F(SpecialFiltersTest, HoldPeriodLastsHoldFactorCornerPeriods)
{
    struct Case {
        float rate;
        float cutoff;
        float factor;
        uint32_t period;
    } cases[] = {{44100.0f, 0.0f, 1.0f, 1012}, {44100.0f, 0.5f, 1.0f, 36}, {44100.0f, 1.0f, 1.0f, 2},
                 {44100.0f, 0.5f, 4.0f, 147},  {96000.0f, 0.5f, 1.0f, 80}};
    for (const auto& c : cases) {
        ModuleBox box(kKindSampleAndHold, c.rate);
        auto& f = box.as<SampleAndHoldFilter>();
        f.setHoldFactor(c.factor);
        f.updateCoefficients(c.cutoff, 0.0f);
        EXPECT_EQ(f.mHoldPeriod, c.period) << c.rate << " " << c.cutoff << " " << c.factor;
    }
}

TEST_F(SpecialFiltersTest, UnsetHoldFactorSamplesAtTheCornerRate)
{
    // The settings carry no hold factor of their own; without one the filter
    // would hold for one frame and act as a plain low-pass.
    ModuleBox box(kKindSampleAndHold);
    auto& f = box.as<SampleAndHoldFilter>();
    // The setter turns zero, negative and NaN factors into the default and caps large ones at the
    // maximum.
    for (float bad : {0.0f, -3.0f, std::nanf("")}) {
        f.setHoldFactor(bad);
        EXPECT_EQ(f.mHoldFactor, SampleAndHoldFilter::kDefaultHoldFactor);
    }
    f.setHoldFactor(1e9f);
    EXPECT_EQ(f.mHoldFactor, SampleAndHoldFilter::kMaxHoldFactor);
    f.setHoldFactor(0.0f);
    f.updateCoefficients(0.5f, 0.0f);
    EXPECT_EQ(f.mHoldPeriod, 36u);
    // The raw field at 0 still means one frame.
    f.mHoldFactor = 0.0f;
    f.updateCoefficients(0.5f, 0.0f);
    EXPECT_EQ(f.mHoldPeriod, 1u);
}

TEST_F(SpecialFiltersTest, HeldValueChangesOnlyAtSamplingFrames)
{
    ModuleBox box(kKindSampleAndHold);
    auto& f = box.as<SampleAndHoldFilter>();
    f.setHoldFactor(1.0f);
    f.updateCoefficients(0.5f, 0.0f);
    ASSERT_EQ(f.mHoldPeriod, 36u);
    std::vector<float> x = sig::whiteNoise(100, 4);
    float held[100];
    for (int i = 0; i < 100; ++i) {
        // Blocks of a single frame let the held value be read after each one. This relies on the
        // sample counter carrying on from one process() call to the next.
        f.process(AudioBlock{&x[i], nullptr, 1});
        held[i] = f.mHeldValue[0];
        if (i == 0) {
            // The first frame after a reset is a sampling frame.
            EXPECT_EQ(f.mHeldValue[0], f.mLatestSample[0]);
        }
    }
    for (int i = 1; i < 100; ++i) {
        // With a period of 36 the value may change at frames 36 and 72 only.
        if (i % 36 != 0) {
            EXPECT_EQ(held[i], held[i - 1]) << i;
        }
    }
}

// The level at 0 Hz is the sum of the impulse response, so 65536 frames are run to let a strong
// resonance die away first.
TEST_F(SpecialFiltersTest, SampleAndHoldLevelFallsWithResonance)
{
    struct Case {
        float resonance;
        double dc;
        double tolerance;
    } cases[] = {{0.0f, 1.0, 1e-3}, {0.5f, 0.17, 0.01}, {1.0f, 0.048, 0.003}};
    for (const auto& c : cases) {
        ModuleBox box(kKindSampleAndHold);
        box->updateCoefficients(0.5f, c.resonance);
        const std::vector<float> y = impulseResponse(*box, 65536);
        EXPECT_NEAR(sig::magnitudeAt(y, 0.0, 44100.0), c.dc, c.tolerance) << c.resonance;
    }
}

// The hold factors are equal from the start, so the periods differ before the copy only through
// the cutoff. The copy has to bring the derived gain and period along too, or the voice would go
// on with those of its old cutoff 0.2.
TEST_F(SpecialFiltersTest, SampleAndHoldCopyFollowsTheNewCutoffAtOnce)
{
    ModuleBox group(kKindSampleAndHold);
    ModuleBox voice(kKindSampleAndHold);
    group.as<SampleAndHoldFilter>().setHoldFactor(2.0f);
    voice.as<SampleAndHoldFilter>().setHoldFactor(2.0f);
    voice->updateCoefficients(0.2f, 0.0f);
    group->updateCoefficients(0.8f, 0.3f);
    voice->copyParameters(*group);
    std::vector<float> a(32), b(32);
    group->computeResponse(a.data(), 32);
    voice->computeResponse(b.data(), 32);
    EXPECT_EQ(a, b);
    EXPECT_EQ(voice.as<SampleAndHoldFilter>().mOutputGain, group.as<SampleAndHoldFilter>().mOutputGain);
    EXPECT_EQ(voice.as<SampleAndHoldFilter>().mHoldPeriod, group.as<SampleAndHoldFilter>().mHoldPeriod);
    EXPECT_EQ(voice->mCurrentCutoff, 0.8f);
}

TEST_F(SpecialFiltersTest, TwoChannelsSampleOnTheSameFramesWithTheirOwnValues)
{
    ModuleBox box(kKindSampleAndHold);
    auto& f = box.as<SampleAndHoldFilter>();
    f.setHoldFactor(1.0f);
    f.updateCoefficients(0.5f, 0.0f);
    std::vector<float> left = sig::constant(50, 0.25f);
    std::vector<float> right = sig::constant(50, -0.5f);
    f.process(AudioBlock{left.data(), right.data(), 50});
    // The counter moves once per frame, not once per channel, and does not wrap at the period of
    // 36.
    EXPECT_EQ(f.mSampleCounter, 50u);
    for (int i = 0; i < 50; ++i) {
        // The filter is linear here, so an input of -2 times the left gives -2 times the output,
        // provided both sides sample on the same frames.
        EXPECT_NEAR(right[i], -2.0f * left[i], 1e-6) << i;
    }
}

// As resonance rises, the level at 0 Hz falls from 1 to 0.066 while the peak of the drawn curve
// climbs from 1 to about 31. The output gain drops far less: at 0.5 it is 0.25 * 0.4375 + 0.75 =
// 0.859375.
TEST_F(SpecialFiltersTest, SixPoleLevelsFollowTheResonance)
{
    struct Case {
        float resonance;
        float outputGain;
        double dc;
        double tolerance;
        double peak;
    } cases[] = {{0.0f, 1.0f, 1.0, 1e-3, 1.0}, {0.5f, 0.25f * (1.0f - 0.5625f) + 0.75f, 0.28, 0.01, 9.0},
                 {1.0f, 0.75f, 0.066, 0.003, 31.0}};
    for (const auto& c : cases) {
        ModuleBox box(kKindLp6Pole);
        box->updateCoefficients(0.5f, c.resonance);
        auto& f = box.as<Lp6PoleFilter>();
        EXPECT_FLOAT_EQ(f.mOutputGain, c.outputGain);
        const std::vector<float> y = impulseResponse(*box, 65536);
        EXPECT_NEAR(sig::magnitudeAt(y, 0.0, 44100.0), c.dc, c.tolerance) << c.resonance;
        std::vector<float> curve(1000);
        box->computeResponse(curve.data(), 1000);
        float peak = 0.0f;
        for (float v : curve) {
            peak = std::max(peak, v);
        }
        // A curve of 1000 points can step over the exact top of a narrow peak, hence the tolerance
        // of a tenth.
        EXPECT_NEAR(peak, c.peak, 0.1 * c.peak) << c.resonance;
    }
}

TEST_F(SpecialFiltersTest, SixPoleKneeBoundsStrongResonance)
{
    // A loud sine at the corner with full resonance saturates in the middle
    // section instead of growing with the input.
    ModuleBox box(kKindLp6Pole);
    box->updateCoefficients(0.5f, 1.0f);
    // The display angle is half the corner's turn per frame, so the frequency is angle * rate /
    // pi; an angle of pi / 4 would be 11025 Hz. The factor in front sets the sine very slightly
    // lower.
    const double corner = 0.9987809049669 * box->mDisplayAngle * 44100.0 / kPi;
    std::vector<float> quiet = sig::sine(44100, corner, 44100.0, 0.001f);
    std::vector<float> loud = sig::sine(44100, corner, 44100.0, 1.0f);
    // The loud sine gets a module of its own, so that it does not start on the ringing left by the
    // quiet one.
    ModuleBox other(kKindLp6Pole);
    other->updateCoefficients(0.5f, 1.0f);
    box->process(AudioBlock{quiet.data(), nullptr, 44100});
    other->process(AudioBlock{loud.data(), nullptr, 44100});
    // The first half second is skipped while the resonance builds up. Dividing by 0.001 turns the
    // quiet peak into a gain; the loud sine has amplitude 1, so its peak already is one.
    const double quietGain = sig::peakAbs(quiet.data() + 22050, 22050) / 0.001;
    const double loudGain = sig::peakAbs(loud.data() + 22050, 22050);
    EXPECT_GT(quietGain, 5.0);
    EXPECT_LT(loudGain, 0.5 * quietGain);
    EXPECT_TRUE(sig::allFinite(loud));
}
