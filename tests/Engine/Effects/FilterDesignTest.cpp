/*
 * Tests the shared maths that the filters build their coefficients from: clamping, truncated
 * series, the cutoff curve, section design, warping factors, polynomial expansion and soft
 * clipping. A cutoff from 0 to 1 and a class constant give a design angle, which the alpha
 * functions turn into the factor that moves a prototype to its corner. Results are held against
 * fixed tables or a direct complex evaluation. The stored sample rate is global, so the tests that
 * change it hold a RateGuard.
 */
#include "Engine/Effects/Filters/FilterDesign.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>

namespace {

// Restores the rate in the destructor, so it also happens when an ASSERT leaves the test early.
struct RateGuard {
    RateGuard() { storeFilterSampleRate(44100.0f); }
    ~RateGuard() { storeFilterSampleRate(44100.0f); }
};

// Corner in Hz that the design promises for a cutoff and class constant.
double designCornerHz(float cutoff, double k)
{
    // The design angle is half the corner in radians per sample, so the factor is rate / pi and
    // not rate / (2 pi). At 44100 Hz an angle of 0.003104 is 43.57 Hz.
    return cutoffDesignAngle(cutoff, k) * filterSampleRate() / kPi;
}

} // namespace

TEST(FilterDesign, UnitClampFoldsEverythingIntoRange)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN must not get through either: its sign bit picks the end of the range, 1 for a positive
    // NaN and 0 for a negative one.
    struct Case {
        float in;
        float out;
    } cases[] = {{-1.0f, 0.0f}, {0.0f, 0.0f}, {0.3f, 0.3f}, {1.0f, 1.0f}, {1.7f, 1.0f},
                 {inf, 1.0f},   {-inf, 0.0f}, {nan, 1.0f},  {-nan, 0.0f}};
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(unitClamp(c.in), c.out) << c.in;
    }
}

TEST(FilterDesign, SeriesMatchLibraryNearZeroAndStopBelowThreshold)
{
    // Below the threshold the series return their constant term exactly. They are also cut short,
    // and the cutoff curve relies on that: expSeries(6.15) is about 389.7 where std::exp gives
    // about 468.7, so swapping in the library function would turn the normalised value checked at
    // the end from 1.0 into about 1.2.
    EXPECT_EQ(expSeries(5e-5), 1.0);
    EXPECT_EQ(sineSeries(-5e-5), 0.0);
    EXPECT_EQ(cosineSeries(5e-5), 1.0);
    for (double x : {-1.2, -0.5, 0.3, 1.0, 1.5}) {
        EXPECT_NEAR(sineSeries(x), std::sin(x), 2e-4) << x;
        EXPECT_NEAR(cosineSeries(x), std::cos(x), 2e-3) << x;
        EXPECT_NEAR(expSeries(x), std::exp(x), 1e-4 * std::exp(x)) << x;
    }
    // The series at 6.15 is the normaliser of the cutoff curve.
    EXPECT_NEAR((expSeries(6.15) - 1.0) * 0.0025728315955780086, 1.0, 1e-6);
}

TEST(FilterDesign, ButterworthSectionsMatchTheTable)
{
    // Section 0 of order 2 and section 1 of order 6 share a row because their pole angles agree:
    // 1/4 and 3/12 of pi. The rows have unit gain at 0 Hz, for example 4 * 0.144105 = 1 - 0.677491
    // + 0.253911.
    struct Case {
        int k, n;
        float b0, b1, a1, a2;
    } cases[] = {
        {0, 2, 0.144105f, 0.288210f, 0.677491f, -0.253911f}, {0, 4, 0.129316f, 0.258632f, 0.607963f, -0.125228f},
        {1, 4, 0.173862f, 0.347724f, 0.817391f, -0.512840f}, {0, 6, 0.126792f, 0.253585f, 0.596097f, -0.103267f},
        {1, 6, 0.144105f, 0.288210f, 0.677491f, -0.253911f}, {2, 6, 0.188743f, 0.377486f, 0.887350f, -0.642321f},
    };
    for (const auto& c : cases) {
        SectionCoefficients s;
        designButterworthSection(c.k, c.n, s);
        EXPECT_NEAR(s.b0, c.b0, 1e-6) << c.k << "/" << c.n;
        EXPECT_NEAR(s.b2, c.b0, 1e-6);
        EXPECT_NEAR(s.b1, c.b1, 1e-6);
        EXPECT_NEAR(s.a1, c.a1, 1e-6);
        EXPECT_NEAR(s.a2, c.a2, 1e-6);
    }
}

TEST(FilterDesign, CutoffCornersAreTheSameAtEveryRateFrom44100Up)
{
    RateGuard guard;
    // Corners scale with the class constant: the top is k * 22050 Hz, so 0.99 gives 21829.5, and
    // the bottom is k * 44.01 Hz. Cutoffs of -0.5 and 1.5 must behave like 0 and 1.
    struct Case {
        double k;
        double low, high;
    } cases[] = {{0.99, 43.57, 21829.5}, {0.82, 36.09, 18081.0}, {0.92, 40.49, 20290.0}};
    for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
        ASSERT_TRUE(storeFilterSampleRate(rate));
        for (const auto& c : cases) {
            EXPECT_NEAR(designCornerHz(0.0f, c.k), c.low, 0.01 * c.low) << rate;
            EXPECT_NEAR(designCornerHz(-0.5f, c.k), c.low, 0.01 * c.low);
            EXPECT_NEAR(designCornerHz(1.0f, c.k), c.high, 0.002 * c.high);
            EXPECT_NEAR(designCornerHz(1.5f, c.k), c.high, 0.002 * c.high);
        }
    }
}

TEST(FilterDesign, DesignAngleStaysBelowNyquistAtLowRates)
{
    RateGuard guard;
    for (float rate : {8000.0f, 11025.0f, 22050.0f, 32000.0f}) {
        ASSERT_TRUE(storeFilterSampleRate(rate));
        for (double k : {0.82, 0.92, 0.99}) {
            // An angle of pi / 2 is half the sample rate. At 8000 Hz the usual top corner of
            // 21829.5 Hz would need an angle of about 8.6, so the angle has to be capped by
            // maxDesignAngle.
            const double w = cutoffDesignAngle(1.0f, k);
            EXPECT_LE(w, maxDesignAngle(k));
            EXPECT_LT(w, kPi / 2.0);
            // Warping factors stay inside the unit circle, so the transforms
            // keep every stable prototype stable.
            EXPECT_LT(std::fabs(lowPassAlpha(w)), 1.0);
            EXPECT_LT(std::fabs(highPassAlpha(w)), 1.0);
        }
        // Low cutoffs keep their corner in Hz.
        EXPECT_NEAR(designCornerHz(0.0f, 0.99), 43.57, 0.5);
    }
}

TEST(FilterDesign, RefusesUnusableRates)
{
    RateGuard guard;
    ASSERT_TRUE(storeFilterSampleRate(48000.0f));
    // 10 Hz is positive and finite but still refused. A refusal must leave both the old rate and
    // the scale derived from it untouched.
    for (float bad : {0.0f, -44100.0f, std::numeric_limits<float>::quiet_NaN(),
                      std::numeric_limits<float>::infinity(), 10.0f}) {
        EXPECT_FALSE(storeFilterSampleRate(bad));
        EXPECT_EQ(filterSampleRate(), 48000.0f);
        EXPECT_FLOAT_EQ(rateScale(), static_cast<float>(44100.0 / 48000.0 * kRateScaleFactor));
    }
}

TEST(FilterDesign, LowPassAlphaIsZeroAtThePrototypeCorner)
{
    // u = 0.5 exactly: the transform returns the prototype.
    EXPECT_EQ(lowPassAlpha(0.5 / 0.9987809049669), 0.0);
}

TEST(FilterDesign, ResonanceMappingPeaksAtOne)
{
    // The values follow q * (2 - q), so 0.5 and 1.5 both give 0.75. Negative input is held at 0,
    // where the formula would give -3 for -1.
    struct Case {
        float q, r;
    } cases[] = {{0.0f, 0.0f}, {-1.0f, 0.0f}, {0.5f, 0.75f}, {1.0f, 1.0f}, {1.5f, 0.75f}, {2.0f, 0.0f}};
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(resonanceMapping(c.q), c.r) << c.q;
    }
}

TEST(FilterDesign, FirstOrderTransformsHaveUnitGainAtTheirPassband)
{
    FirstOrderCoefficients proto;
    firstOrderPrototype(proto);
    for (double alpha : {-0.8, -0.3, 0.0, 0.4, 0.9}) {
        const FirstOrderSection lp = transformFirstOrder(proto, alpha, false);
        // At 0 Hz z is 1 and the terms add up; at half the sample rate z is -1, so the odd terms
        // change sign in the high-pass check.
        EXPECT_NEAR((lp.b0 + lp.b1) / (1.0 - lp.a1), 1.0, 1e-5);
        const FirstOrderSection hp = transformFirstOrder(proto, alpha, true);
        EXPECT_NEAR((hp.b0 - hp.b1) / (1.0 + hp.a1), 1.0, 1e-5);
    }
}

TEST(FilterDesign, MagnitudeResponseOfAPassThroughIsOne)
{
    const double num[3] = {1.0, 0.0, 0.0};
    const double den[3] = {1.0, 0.0, 0.0};
    float out[8];
    evaluateMagnitudeResponse(num, den, 2, out, 8, 2.0f, true);
    for (float v : out) {
        EXPECT_FLOAT_EQ(v, 2.0f);
    }
    // The last argument chooses between overwriting and adding: the 2.0 left by the first call
    // plus 1.0 gives 3.0.
    evaluateMagnitudeResponse(num, den, 2, out, 8, 1.0f, false);
    for (float v : out) {
        EXPECT_FLOAT_EQ(v, 3.0f);
    }
}

TEST(FilterDesign, SectionSumAndCascadeEqualTheDirectEvaluation)
{
    SectionCoefficients a{0.2f, 0.1f, 0.6f, -0.2f, 0.1f};
    SectionCoefficients b{-0.3f, 0.15f, 0.8f, -0.5f, 0.15f};
    SectionCoefficients c{0.4f, 0.2f, 0.9f, -0.6f, 0.2f};
    auto section = [](const SectionCoefficients& s, std::complex<double> z) {
        const std::complex<double> zi = 1.0 / z;
        return (double(s.b0) + double(s.b1) * zi + double(s.b2) * zi * zi) /
               (1.0 - double(s.a1) * zi - double(s.a2) * zi * zi);
    };
    auto rational = [](const double* num, const double* den, int order, std::complex<double> z) {
        std::complex<double> n = 0.0, d = 1.0, zi = 1.0 / z, p = 1.0;
        for (int k = 0; k <= order; ++k) {
            n += num[k] * p;
            if (k > 0) {
                // The denominator arrays carry the sign of the section's a terms, so they are
                // subtracted from an implied leading 1 and den[0] is not read.
                d -= den[k] * p;
            }
            p *= zi;
        }
        return n / d;
    };
    double num[7], den[7];
    sumSectionPair(a, b, num, den);
    const SectionCoefficients three[3] = {a, b, c};
    double cnum[7], cden[7];
    expandSectionCascade(three, 6, cnum, cden);
    for (double w : {0.1, 0.7, 1.9, 3.0}) {
        const std::complex<double> z = std::polar(1.0, w);
        EXPECT_NEAR(std::abs(rational(num, den, 4, z)), std::abs(section(a, z) + section(b, z)), 1e-9);
        EXPECT_NEAR(std::abs(rational(cnum, cden, 6, z)), std::abs(section(a, z) * section(b, z) * section(c, z)),
                    1e-9);
    }
}

TEST(FilterDesign, SoftClipPassesSmallValuesAndBendsLargeOnes)
{
    // Up to a magnitude of 1 the value passes; beyond it only the excess is scaled and the sign is
    // kept: -3 with slope 0.6 gives -(1 + 0.6 * 2) = -2.2.
    struct Case {
        float in, slope, out;
    } cases[] = {{0.5f, 0.6f, 0.5f}, {1.0f, 0.6f, 1.0f},  {2.0f, 0.6f, 1.6f},  {-3.0f, 0.6f, -2.2f},
                 {0.8f, 0.7f, 0.8f}, {1.5f, 0.7f, 1.35f}, {-3.0f, 0.7f, -2.4f}};
    for (const auto& c : cases) {
        EXPECT_NEAR(softClipSlope(c.in, c.slope), c.out, 1e-6) << c.in;
    }
}
