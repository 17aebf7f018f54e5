/*
 * Checks a filter of three stages, A, B and C, by setting its parameters and reading back both the
 * audio and the coefficients derived from them. The fixture holds one filter in a box, and apply
 * gives it a known set-up; the tests then change single settings, attach modulation arrays or run
 * blocks through process. Where two filters are needed, further boxes are built fresh or copied
 * from the fixture's. The kernel test goes round process and calls the plain and SSE2 kernels
 * directly on two equal copies.
 */
#include "Engine/Effects/EffectModulation.h"
#include "Engine/Effects/Filters/VersatileFilter.h"
#include "Engine/Model/ModulationSettings.h"

#include "ModuleBox.h"
#include "support/SignalGen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

class VersatileFilterTest : public ::testing::Test {
protected:
    // The rate is stored through a free function and not in the fixture, so it would outlast a
    // test; 44100 is therefore put back on both sides. googletest builds the fixture, mBox
    // included, before it calls SetUp.
    void SetUp() override { storeFilterSampleRate(44100.0f); }
    void TearDown() override { storeFilterSampleRate(44100.0f); }

    ModuleBox mBox{kKindVersatile};
    VersatileFilter& f() { return mBox.as<VersatileFilter>(); }

    // The settings apply: every setter with its base stored.
    void apply(float cutoff, float resonance, float amount, float type = 0.0f)
    {
        f().updateCoefficients(cutoff, resonance);
        // Zero shifts leave B and C on A's note, so a test that then moves one shift measures that
        // shift alone.
        f().setShiftB(0.0f);
        f().setShiftC(0.0f);
        f().setStageResonance(VersatileFilter::kStageB, resonance);
        f().setStageResonance(VersatileFilter::kStageC, resonance);
        for (int s = 0; s < 3; ++s) {
            f().setStageType(s, type);
        }
        for (int s = 0; s < 3; ++s) {
            f().setStageAmount(s, amount);
        }
        f().setOutputLevel(0.5f);
    }
};

// Equal temperament with note 69 at 440 Hz: note 20 lies 49 semitones lower, and 440 * 2^(-49/12)
// is 25.96 Hz.
double hertzOfNote(double note)
{
    return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}

} // namespace

TEST_F(VersatileFilterTest, CutoffPlacesStageAOnItsNote)
{
    apply(0.0f, 0.0f, 1.0f);
    EXPECT_FLOAT_EQ(f().mNoteA, 20.0f);
    EXPECT_NEAR(f().cutoffFrequency(), hertzOfNote(20.0), 0.01);
    EXPECT_NEAR(f().cutoffFrequency(), 25.96, 0.01);
    apply(1.0f, 0.0f, 1.0f);
    // The stored note is not limited, only the coefficient made from it. cutoffFrequency reports
    // the limited value, which is why it comes out below the frequency of note 131.
    EXPECT_FLOAT_EQ(f().mNoteA, 131.0f);
    // 15.8 kHz lies beyond the stage's limit.
    EXPECT_EQ(f().mOmega[0], f().mOmegaLimit[0]);
    EXPECT_LT(f().cutoffFrequency(), hertzOfNote(131.0));
}

TEST_F(VersatileFilterTest, TypeMorphsLowBandHigh)
{
    // The type crossfades neighbouring outputs: 0 to 0.5 goes from low to band, 0.5 to 1 from band
    // to high. At 0.25 low and band are each 0.5, and in each case the three weights add up to
    // one.
    struct Case {
        float type;
        float low, band, high;
    } cases[] = {{0.0f, 1, 0, 0}, {0.25f, 0.5f, 0.5f, 0}, {0.5f, 0, 1, 0}, {0.75f, 0, 0.5f, 0.5f}, {1.0f, 0, 0, 1}};
    for (const auto& c : cases) {
        f().setStageType(1, c.type);
        EXPECT_FLOAT_EQ(f().mMixLow[1], c.low) << c.type;
        EXPECT_FLOAT_EQ(f().mMixBand[1], c.band);
        EXPECT_FLOAT_EQ(f().mMixHigh[1], c.high);
        EXPECT_FLOAT_EQ(f().mTypeBase[1], c.type);
    }
}

TEST_F(VersatileFilterTest, OutputLevelSpansSixtyDecibels)
{
    // The level is 10^(3 * (setting - 0.5)): 0 gives -30 dB, 0.5 gives 1 and 1 gives +30 dB. A
    // setting of 2 is held at 1.
    struct Case {
        float setting;
        double level;
    } cases[] = {{0.0f, std::pow(10.0, -1.5)}, {0.5f, 1.0}, {1.0f, std::pow(10.0, 1.5)}, {2.0f, std::pow(10.0, 1.5)}};
    for (const auto& c : cases) {
        f().setOutputLevel(c.setting);
        EXPECT_NEAR(f().mOutputLevel, c.level, 1e-5 * c.level);
    }
}

TEST_F(VersatileFilterTest, DryStagesPassTheInputAndNormaliseToOne)
{
    apply(0.6f, 0.4f, 0.0f);
    EXPECT_EQ(f().mNormalisation, 1.0f);
    f().resetState();
    std::vector<float> x = sig::whiteNoise(512, 8, 0.5f);
    std::vector<float> y = x;
    // The null second channel makes this a mono block. process works in place, so x keeps the
    // untouched input for the comparison.
    f().process(AudioBlock{y.data(), nullptr, 512});
    for (int i = 0; i < 512; ++i) {
        EXPECT_NEAR(y[i], x[i], 1e-6) << i;
    }
}

TEST_F(VersatileFilterTest, ShiftsSetSemitonesAboveTheStageBelow)
{
    apply(0.3f, 0.2f, 1.0f);
    // A shift setting of 1 stands for 80 semitones, so 12/80 is one octave and doubles B's omega.
    // C is measured from B, not from A.
    f().setShiftB(12.0f / 80.0f);
    f().setShiftC(7.0f / 80.0f);
    EXPECT_NEAR(f().mShiftB, 12.0f, 1e-5);
    EXPECT_NEAR(f().mShiftC, 7.0f, 1e-5);
    EXPECT_NEAR(f().mOmega[1] / f().mOmega[0], 2.0, 1e-4);
    EXPECT_NEAR(f().mOmega[2] / f().mOmega[1], std::pow(2.0, 7.0 / 12.0), 1e-4);
    f().setShiftB(2.0f);
    EXPECT_EQ(f().mShiftB, 80.0f);
}

TEST_F(VersatileFilterTest, ShiftModulationOfMinusOneStacksEveryStageOnA)
{
    apply(0.3f, 0.2f, 1.0f);
    f().setShiftB(0.5f);
    f().setShiftC(0.5f);
    // Both shifts are set to 0.5, which is 40 semitones; a modulation of -1 brings them down to
    // zero and no further. The stored mShiftB stays at 40, so modulation acts on a working value
    // and the base survives it.
    const float shift[1] = {-1.0f};
    attachFilterModulation(f(), kTargetVfShift, shift);
    std::vector<float> x(32, 0.0f);
    f().process(AudioBlock{x.data(), nullptr, 32});
    EXPECT_EQ(f().mOmega[1], f().mOmega[0]);
    EXPECT_EQ(f().mOmega[2], f().mOmega[0]);
    EXPECT_EQ(f().mShiftB, 40.0f);
    EXPECT_EQ(f().mFrameCounter, 32);
}

TEST_F(VersatileFilterTest, FullResonanceOscillatesBoundedWhileLessDiesAway)
{
    struct Case {
        float resonance;
        bool oscillates;
    } cases[] = {{1.0f, true}, {0.97f, false}};
    for (const auto& c : cases) {
        ModuleBox box(kKindVersatile);
        auto& v = box.as<VersatileFilter>();
        v.updateCoefficients(0.3f, c.resonance);
        v.setStageAmount(0, 1.0f);
        v.setOutputLevel(0.5f);
        EXPECT_NEAR(v.mDamping[0], c.oscillates ? 0.04f : 0.08f, 1e-3);
        std::vector<float> x = sig::impulse(88200, 1e-3f);
        float lateBand = 0.0f;
        // Two seconds run in blocks of 441 frames. The band state is sampled once after each
        // block, and only over the last 0.2 seconds, when the impulse itself has long passed; the
        // peak is thus an estimate, hence the wide tolerance of 0.3.
        for (int i = 0; i < 88200; i += 441) {
            v.process(AudioBlock{x.data() + i, nullptr, 441});
            if (i >= 88200 - 8820) {
                lateBand = std::max(lateBand, std::fabs(v.mState[0].band[0]));
            }
        }
        if (c.oscillates) {
            EXPECT_NEAR(lateBand, 3.14f, 0.3f);
        } else {
            EXPECT_LT(lateBand, 1e-3f);
        }
        EXPECT_TRUE(sig::allFinite(x));
    }
}

TEST_F(VersatileFilterTest, CopyKeepsWhatOwnModulationDrives)
{
    ModuleBox group(kKindVersatile);
    auto& g = group.as<VersatileFilter>();
    g.updateCoefficients(0.8f, 0.5f);
    g.setStageAmount(0, 0.5f);
    g.setStageType(0, 1.0f);
    g.setOutputLevel(0.7f);
    g.mExecutionOrder = 2;

    apply(0.2f, 0.1f, 1.0f);
    const float omegaA = f().mOmega[0];
    // The modulation is attached with a value of zero: being attached is what counts for the copy,
    // not how far it moves the cutoff.
    const float cutoffMod[1] = {0.0f};
    attachFilterModulation(f(), kTargetFilterCutoff, cutoffMod);
    f().copyParameters(g);
    // The base setting is copied even though the omega derived from it is left to the modulation.
    EXPECT_EQ(f().mCurrentCutoff, 0.8f);
    EXPECT_EQ(f().mOmega[0], omegaA);             // driven by the modulation
    EXPECT_EQ(f().mMixHigh[0], 1.0f);             // type not modulated: copied
    EXPECT_EQ(f().mAmount[0], 0.5f);              // amount not modulated: copied
    EXPECT_EQ(f().mOutputLevel, g.mOutputLevel);
    EXPECT_EQ(f().mExecutionOrder, 0);            // the header is not copied

    // A null array detaches the modulation, so the next copy takes the omega as well.
    attachFilterModulation(f(), kTargetFilterCutoff, nullptr);
    f().copyParameters(g);
    EXPECT_EQ(f().mOmega[0], g.mOmega[0]);
}

TEST_F(VersatileFilterTest, ResponseCurveStartsAt21HertzAndEndsAtNyquist)
{
    apply(0.5f, 0.0f, 1.0f, 0.0f);
    // The first point must not depend on how many points are asked for, so a curve of one is
    // compared with the start of a curve of 64.
    float one[1];
    f().computeResponse(one, 1);
    // A low-pass chain passes 21.5 Hz.
    EXPECT_NEAR(one[0], f().mOutputLevel * f().mNormalisation, 0.01f);
    std::vector<float> curve(64);
    f().computeResponse(curve.data(), 64);
    EXPECT_NEAR(curve[0], one[0], 1e-6);
    EXPECT_LT(curve[63], 0.01f * curve[0]);
    EXPECT_TRUE(sig::allFinite(curve));
}

TEST_F(VersatileFilterTest, ResetLeavesFrameCounterAndRestartsLevel)
{
    apply(0.5f, 0.2f, 1.0f);
    const float cutoff[4] = {0.1f, 0.1f, 0.1f, 0.1f};
    attachFilterModulation(f(), kTargetFilterCutoff, cutoff);
    std::vector<float> x(40, 0.0f);
    f().process(AudioBlock{x.data(), nullptr, 40});
    EXPECT_EQ(f().mFrameCounter, 40);
    f().resetState();
    EXPECT_EQ(f().mFrameCounter, 40);
    // The reset puts the running level straight on its target, the output level times the
    // normalisation, so the next block has no ramp from an older level.
    EXPECT_EQ(f().mState[0].level, f().mOutputLevel * f().mNormalisation);
    f().setSampleRate(48000.0f);
    EXPECT_EQ(f().mFrameCounter, 0);
}

// The vector form of the stereo kernel gives the plain form's outputs and
// states bit for bit, steady and limited, also after a non-finite input.
TEST_F(VersatileFilterTest, VectorKernelEqualsPlainKernel)
{
    const VersatileKernels plain = VersatileKernels::forLevel(platform::SimdLevel::Plain);
    const VersatileKernels vector = VersatileKernels::forLevel(platform::SimdLevel::Sse2);
    struct Case {
        float resonance;
        float amount;
        float type;
        // The gain scales the noise; 40 drives the filter far beyond full scale, so the limited
        // kernels have something to limit.
        float gain;
    } cases[] = {{0.2f, 1.0f, 0.0f, 0.5f}, {0.9f, 0.7f, 0.5f, 1.0f}, {1.0f, 1.0f, 1.0f, 40.0f}};
    for (const Case& c : cases) {
        apply(0.6f, c.resonance, c.amount, c.type);
        f().setShiftB(0.3f);
        for (bool limited : {false, true}) {
            // Both boxes are copied from the fixture's filter, so the two kernels start from the
            // same coefficients and state.
            ModuleBox a(f()), b(f());
            auto& fa = a.as<VersatileFilter>();
            auto& fb = b.as<VersatileFilter>();
            std::vector<float> la = sig::whiteNoise(1000, 5, c.gain), ra = sig::whiteNoise(1000, 6, c.gain);
            // Only the right channel gets the infinity, on the first frame of the sixth block, so
            // four more blocks show how each kernel carries on afterwards.
            ra[500] = std::numeric_limits<float>::infinity();
            std::vector<float> lb = la, rb = ra;
            for (int start = 0; start < 1000; start += 100) {
                (limited ? plain.stereoLimited : plain.stereo)(fa, la.data() + start, ra.data() + start, 100);
                (limited ? vector.stereoLimited : vector.stereo)(fb, lb.data() + start, rb.data() + start, 100);
            }
            // Bit for bit, except that a NaN may come out with another sign.
            auto same = [](float x, float y) {
                return std::memcmp(&x, &y, sizeof x) == 0 || (std::isnan(x) && std::isnan(y));
            };
            for (size_t i = 0; i < la.size(); ++i) {
                ASSERT_TRUE(same(la[i], lb[i])) << "left " << i;
                ASSERT_TRUE(same(ra[i], rb[i])) << "right " << i;
            }
            // The states get no allowance for NaN: even one of differing sign left in mState would
            // fail here.
            EXPECT_EQ(std::memcmp(fa.mState, fb.mState, sizeof fa.mState), 0) << c.resonance << " " << limited;
        }
    }
}
