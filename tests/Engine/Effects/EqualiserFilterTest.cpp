/*
 * Tests the equaliser bands from parameters to sound. setBand turns a frequency, bandwidth and
 * gain into a position and section coefficients, process runs the bands in series and applies
 * modulation on a 64-frame tick, and copyParameters moves a group's settings into a voice. Levels
 * are measured on an impulse response and compared with computeResponse or with fixed values. The
 * filter sample rate is shared state outside the filter objects, so the fixture sets it around
 * each test.
 */
#include "Engine/Effects/Filters/EqualiserFilter.h"

#include "ModuleBox.h"
#include "support/SignalGen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

class EqualiserFilterTest : public ::testing::Test {
protected:
    // The rate is set both before and after, so a test that works at another rate cannot shift the
    // results of the next one.
    void SetUp() override { storeFilterSampleRate(44100.0f); }
    void TearDown() override { storeFilterSampleRate(44100.0f); }

    static double centreHz(const EqualiserFilter& eq, float position, double rate = 44100.0)
    {
        // omegaOfPosition gives radians per sample, so dividing by 2 pi and multiplying by the
        // rate yields Hz.
        return eq.omegaOfPosition(position) * rate / (2.0 * kPi);
    }

    static std::vector<float> impulseResponse(DspModule& module, int frames)
    {
        // The filter is fed an impulse of 1e-3 and its output is scaled by 1000, which gives the
        // response to a unit impulse. The two factors must stay reciprocal.
        std::vector<float> y = sig::impulse(frames, 1e-3f);
        module.process(AudioBlock{y.data(), nullptr, frames});
        for (float& v : y) {
            v *= 1000.0f;
        }
        return y;
    }
};

} // namespace

TEST_F(EqualiserFilterTest, FrequencyLimitsFollowTheRate)
{
    // The upper limit is the smaller of 20000 Hz and 0.49 times the rate: 0.49 * 32000 = 15680,
    // while 0.49 * 96000 would exceed 20000. The limits are stored as fractions of the rate, hence
    // the multiplication below.
    struct Case {
        float rate;
        double upperHz;
    } cases[] = {{44100.0f, 20000.0}, {32000.0f, 15680.0}, {8000.0f, 3920.0}, {96000.0f, 20000.0}};
    for (const auto& c : cases) {
        ModuleBox box(kKindEq1Band, c.rate);
        auto& eq = box.as<EqualiserFilter>();
        EXPECT_NEAR(eq.mMaxFrequency * c.rate, c.upperHz, 0.01);
        EXPECT_NEAR(eq.mMinFrequency * c.rate, 20.0, 1e-3);
    }
}

TEST_F(EqualiserFilterTest, PositionLawMapsTheRangeLogarithmically)
{
    ModuleBox box(kKindEq1Band);
    auto& eq = box.as<EqualiserFilter>();
    EXPECT_EQ(eq.positionOfFrequency(10.0f), 0.0f);
    EXPECT_NEAR(eq.positionOfFrequency(30000.0f), 1.0f, 1e-6);
    // The way from frequency to position and back meets the request at the ends of the range but
    // not between them: 1000 Hz lands near 1095 Hz. Tests that need the real centre take it from
    // the stored position.
    EXPECT_NEAR(centreHz(eq, eq.positionOfFrequency(1000.0f)), 1095.0, 2.0);
    EXPECT_NEAR(centreHz(eq, eq.positionOfFrequency(100.0f)), 103.9, 0.2);
    EXPECT_NEAR(centreHz(eq, 0.0f), 20.0, 0.01);
    EXPECT_NEAR(centreHz(eq, 1.0f), 20000.0, 1.0);
}

TEST_F(EqualiserFilterTest, BandGainSetsTheCentreLevel)
{
    // The level at the centre is the square of the gain, 2.0 giving 4.0 and 0.5 giving 0.25, while
    // the level at 0 Hz stays at one.
    struct Case {
        float gain;
        double centre;
    } cases[] = {{1.0f, 1.0}, {2.0f, 4.0}, {0.5f, 0.25}};
    for (const auto& c : cases) {
        ModuleBox box(kKindEq1Band);
        auto& eq = box.as<EqualiserFilter>();
        eq.setBand(0, 1000.0f, 1.0f, c.gain);
        const double centre = centreHz(eq, eq.mBands[0].position);
        const std::vector<float> y = impulseResponse(eq, 32768);
        EXPECT_NEAR(sig::magnitudeAt(y, centre, 44100.0), c.centre, 0.01 * c.centre) << c.gain;
        EXPECT_NEAR(sig::magnitudeAt(y, 0.0, 44100.0), 1.0, 0.01);
    }
}

TEST_F(EqualiserFilterTest, UnityGainPassesTheSignal)
{
    ModuleBox box(kKindEq3Band);
    auto& eq = box.as<EqualiserFilter>();
    for (int b = 0; b < 3; ++b) {
        eq.setBand(b, 300.0f * (b + 1), 0.7f, 1.0f);
        // The a terms are subtracted in the denominator, so b1 == -a1 makes the middle terms of
        // numerator and denominator equal, as a section that passes its input needs.
        EXPECT_EQ(eq.mBands[b].coefficients.b1, -eq.mBands[b].coefficients.a1);
    }
    std::vector<float> x = sig::whiteNoise(1024, 21, 0.5f);
    std::vector<float> y = x;
    eq.process(AudioBlock{y.data(), nullptr, 1024});
    for (int i = 0; i < 1024; ++i) {
        EXPECT_NEAR(y[i], x[i], 1e-4) << i;
    }
}

TEST_F(EqualiserFilterTest, ResponseCurveMatchesTheCascade)
{
    ModuleBox box(kKindEq2Band);
    auto& eq = box.as<EqualiserFilter>();
    eq.setBand(0, 200.0f, 1.0f, 2.0f);
    eq.setBand(1, 4000.0f, 0.5f, 0.5f);
    constexpr int kPoints = 32;
    float curve[kPoints];
    eq.computeResponse(curve, kPoints);
    const std::vector<float> y = impulseResponse(eq, 32768);
    for (int i = 0; i < kPoints; ++i) {
        // The curve points spread ten octaves evenly: i = 0 is about 21.5 Hz and i = 16 of 32 is
        // about 689 Hz.
        const double hz = std::pow(2.0, 4.4285 + 10.0 * i / kPoints);
        EXPECT_NEAR(sig::magnitudeAt(y, hz, 44100.0), curve[i], 0.01 * curve[i]) << i;
    }
}

TEST_F(EqualiserFilterTest, ExtraBandsAreLeftAlone)
{
    ModuleBox box(kKindEq2Band);
    auto& eq = box.as<EqualiserFilter>();
    // The third band has storage even in the two-band kind, so the index must be checked against
    // the bands in use. Negative indices are ignored too.
    eq.setBand(2, 1000.0f, 1.0f, 2.0f);
    eq.setBand(-1, 1000.0f, 1.0f, 2.0f);
    EXPECT_EQ(eq.mBands[2].gain, 0.0f);
}

TEST_F(EqualiserFilterTest, GainModulationIsLimitedToAQuarterToFour)
{
    // An entry of 0 leaves the gain alone and 1 raises it almost fourfold. From a stored gain of
    // 2.0 the same entry runs into the upper limit of 4.0, and an entry of -2 ends on the lower
    // limit of 0.25.
    struct Case {
        float gain;
        float entry;
        float effective;
        float tolerance;
    } cases[] = {{1.0f, 1.0f, 3.9976f, 1e-3f}, {2.0f, 1.0f, 4.0f, 1e-6f}, {1.0f, -2.0f, 0.25f, 1e-6f},
                 {1.0f, 0.0f, 1.0f, 1e-6f}};
    for (const auto& c : cases) {
        ModuleBox box(kKindEq1Band);
        auto& eq = box.as<EqualiserFilter>();
        eq.setBand(0, 1000.0f, 1.0f, c.gain);
        const float entries[2] = {c.entry, c.entry};
        eq.mBands[0].gainModulation = entries;
        std::vector<float> x(32, 0.0f);
        eq.process(AudioBlock{x.data(), nullptr, 32});
        EXPECT_NEAR(eq.mBands[0].effectiveGain, c.effective, c.tolerance) << c.gain << " " << c.entry;
    }
}

TEST_F(EqualiserFilterTest, ModulationReadsEveryOtherEntryEverySixtyFourFrames)
{
    ModuleBox box(kKindEq3Band);
    auto& eq = box.as<EqualiserFilter>();
    for (int b = 0; b < 3; ++b) {
        eq.setBand(b, 500.0f * (b + 1), 1.0f, 1.5f);
    }
    const SectionCoefficients before0 = eq.mBands[0].coefficients;
    // Entries stand 32 frames apart, so a 64-frame tick steps over every second one. The 9.0
    // values mark entries that must not be read. With entry 2 the stored width 1.0 becomes 0.259
    // on the 0.3 to 3.0 range, half of 0.4 is added, and 0.459 maps back to about 1.54.
    const float bandWidth[4] = {0.0f, 9.0f, 0.4f, 9.0f};
    eq.mBands[1].bandWidthModulation = bandWidth;
    std::vector<float> x(128, 0.0f);
    eq.process(AudioBlock{x.data(), nullptr, 128});
    // Ticks at frames 0 and 64 read entries 0 and 2.
    EXPECT_NEAR(eq.mBands[1].effectiveBandWidth, 0.3f + 2.7f * ((1.0f - 0.3f) * 0.37037035f + 0.2f), 1e-5);
    EXPECT_EQ(eq.mFrameCounter, 128);
    // Unmodulated bands recompute from their stored values.
    EXPECT_EQ(eq.mBands[0].effectiveBandWidth, 1.0f);
    EXPECT_NEAR(eq.mBands[0].coefficients.b0, before0.b0, 1e-6);
}

TEST_F(EqualiserFilterTest, ZeroBandWidthEntryKeepsTheStoredWidth)
{
    ModuleBox box(kKindEq1Band);
    auto& eq = box.as<EqualiserFilter>();
    eq.setBand(0, 1000.0f, 0.8f, 1.0f);
    const float zero[2] = {0.0f, 0.0f};
    eq.mBands[0].bandWidthModulation = zero;
    std::vector<float> x(32, 0.0f);
    eq.process(AudioBlock{x.data(), nullptr, 32});
    // With a zero entry the mapping to the range and back must cancel: (0.8 - 0.3) * 0.37037 * 2.7
    // + 0.3 = 0.8.
    EXPECT_NEAR(eq.mBands[0].effectiveBandWidth, 0.8f, 1e-6);
}

TEST_F(EqualiserFilterTest, FrequencyChangeOnASoundingBandGlides)
{
    ModuleBox group(kKindEq1Band);
    ModuleBox voice(kKindEq1Band);
    auto& g = group.as<EqualiserFilter>();
    auto& v = voice.as<EqualiserFilter>();
    v.setBand(0, 200.0f, 1.0f, 2.0f);
    g.setBand(0, 5000.0f, 1.0f, 2.0f);
    const float start = v.mBands[0].position;
    // For centres far apart the copy sets only the target and the effective position; the position
    // itself stays at the start, so the move happens in process.
    v.copyParameters(g);
    EXPECT_EQ(v.mBands[0].targetPosition, g.mBands[0].position);
    EXPECT_EQ(v.mBands[0].position, start);
    EXPECT_EQ(v.mBands[0].effectivePosition, g.mBands[0].position);
    std::vector<float> x(64 * 10, 0.0f);
    v.process(AudioBlock{x.data(), nullptr, 64 * 10});
    // 640 frames hold ten ticks, and each closes one percent of the remaining distance, so
    // 0.99^10, about 90 percent, is still left.
    const double expected = g.mBands[0].position + (start - g.mBands[0].position) * std::pow(0.99, 10);
    EXPECT_NEAR(v.mBands[0].position, expected, 1e-5);
    // A reset snaps to the target without new coefficients.
    const SectionCoefficients last = v.mBands[0].coefficients;
    v.resetState();
    EXPECT_EQ(v.mBands[0].position, g.mBands[0].position);
    EXPECT_EQ(v.mBands[0].coefficients.b0, last.b0);
}

TEST_F(EqualiserFilterTest, NearlyEqualCentresTakeTheCoefficients)
{
    ModuleBox group(kKindEq1Band);
    ModuleBox voice(kKindEq1Band);
    auto& g = group.as<EqualiserFilter>();
    auto& v = voice.as<EqualiserFilter>();
    v.setBand(0, 1000.0f, 1.0f, 1.0f);
    g.setBand(0, 1000.0f, 2.0f, 3.0f);
    // With equal centres there is nothing to glide, so the coefficients and the effective gain are
    // taken at once, while the stored bandwidth of the voice keeps its own value.
    v.copyParameters(g);
    EXPECT_EQ(v.mBands[0].coefficients.b0, g.mBands[0].coefficients.b0);
    EXPECT_EQ(v.mBands[0].bandWidth, 1.0f);
    EXPECT_EQ(v.mBands[0].effectiveGain, 3.0f);
}

TEST_F(EqualiserFilterTest, HostileBandSettingsStayFiniteAndStable)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float frequency, bandWidth, gain;
    } cases[] = {{1000.0f, 0.0f, 1.0f},  {1000.0f, -1.0f, 2.0f}, {1000.0f, 1.0f, 0.0f},   {1000.0f, 1.0f, -2.0f},
                 {nan, 1.0f, 2.0f},      {1000.0f, nan, nan},    {inf, 1.0f, 2.0f},       {-inf, 5000.0f, inf},
                 {1e30f, 2000.0f, 1e9f}};
    for (const auto& c : cases) {
        ModuleBox box(kKindEq1Band);
        auto& eq = box.as<EqualiserFilter>();
        eq.setBand(0, c.frequency, c.bandWidth, c.gain);
        const SectionCoefficients& k = eq.mBands[0].coefficients;
        // These two bounds are the stability triangle for a denominator of 1 - a1/z - a2/z^2:
        // inside it both poles lie within the unit circle, so the noise run below cannot grow
        // without limit.
        EXPECT_LT(std::fabs(k.a2), 1.0f);
        EXPECT_LT(std::fabs(k.a1), 1.0f - k.a2);
        std::vector<float> x = sig::whiteNoise(4096, 3);
        eq.process(AudioBlock{x.data(), nullptr, 4096});
        EXPECT_TRUE(sig::allFinite(x)) << c.frequency << " " << c.bandWidth << " " << c.gain;
        EXPECT_LT(sig::peakAbs(x), 100.0);
    }
}
