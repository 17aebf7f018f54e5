/*
 * Checks the curves drawn for modulators: LFO shapes, the AHDSR envelope and the DBD envelope.
 * Each test fills a plain array through one preview function and checks single points, the
 * extremes or the direction of the curve. Where a formula fixes the result, the expected value is
 * computed from it; elsewhere two previews are compared, such as a bypassed envelope against one
 * with a known break level. Out-of-range and NaN inputs are compared with the in-range input they
 * have to look like.
 */
#include "Engine/Model/ModulationSettings.h"
#include "Engine/Modulation/ModulatorPreview.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The points start at zero because addLfoShape adds to what it finds; with an amount of 1 the
// result is the bare shape.
std::vector<float> shape(int wave, int count, double halfCycles, float pulseWidth = 0.5f)
{
    std::vector<float> points(size_t(count), 0.0f);
    addLfoShape(wave, points.data(), count, 1.0f, pulseWidth, halfCycles);
    return points;
}

} // namespace

TEST(ModulatorPreviewTest, ClosedFormLfoShapes)
{
    struct Case {
        int wave;
        std::vector<float> expected;
    };
    // Two half periods over four points make a quarter period per point, so the sine reads 0, -1,
    // 0, 1. The last two rows expect the points to stay untouched, for kWaveMulti as for a wave
    // number such as 17.
    const Case cases[] = {
        {kWaveSawtooth, {-0.5f, 0.0f, 0.5f, 1.0f}},
        {kWaveTriangle, {0.0f, 1.0f, 1.0f, 0.0f}},
        {kWaveRectangle, {-1.0f, -1.0f, 1.0f, -1.0f}},
        {kWaveSine, {0.0f, -1.0f, 0.0f, 1.0f}},
        {kWaveMulti, {0.0f, 0.0f, 0.0f, 0.0f}},
        {17, {0.0f, 0.0f, 0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        const std::vector<float> points = shape(c.wave, 4, 2.0);
        for (size_t i = 0; i < points.size(); ++i)
            EXPECT_NEAR(points[i], c.expected[i], 1e-6f) << "wave " << c.wave << " point " << i;
    }
    // The shape adds to what the points hold.
    std::vector<float> points(4, 1.0f);
    // With amount 2 on points holding 1, the ends become 1 + 2 * -0.5 = 0 and 1 + 2 * 1 = 3.
    addLfoShape(kWaveSawtooth, points.data(), 4, 2.0f, 0.5f, 2.0);
    EXPECT_FLOAT_EQ(points[0], 0.0f);
    EXPECT_FLOAT_EQ(points[3], 3.0f);
}

TEST(ModulatorPreviewTest, RandomShapeHoldsEachHalfPeriodAndVaries)
{
    const std::vector<float> a = shape(kWaveRandom, 40, 4.0);
    const std::vector<float> b = shape(kWaveRandom, 40, 4.0);
    // Four half periods over 40 points hold each random value for ten points.
    for (int half = 0; half < 4; ++half) {
        for (int i = half * 10; i < half * 10 + 10; ++i) {
            EXPECT_EQ(a[size_t(i)], a[size_t(half * 10)]);
            EXPECT_LE(std::fabs(a[size_t(i)]), 1.0f);
        }
    }
    // Two calls with equal arguments must differ, so callers cannot expect a repeatable random
    // curve.
    EXPECT_NE(a, b);
    // More half periods than points: a new value at every point, no division
    // by zero.
    const std::vector<float> dense = shape(kWaveRandom, 4, 9.0);
    EXPECT_NE(dense[0], dense[1]);
}

TEST(ModulatorPreviewTest, AhdsrPreviewWithZeroTimesSitsOnTheSustainUntilTheRelease)
{
    AhdsrPreviewKnobs knobs;
    knobs.sustain = 0.5f;
    float columns[kAhdsrPreviewColumns];
    ahdsrPreview(knobs, columns);
    // Full level is drawn at 0.95, so a sustain of 0.5 shows as 0.475. The release starts after
    // column 132 and, taking no time here, drops to exactly zero at once.
    for (int c = 0; c <= 132; ++c)
        EXPECT_FLOAT_EQ(columns[c], 0.5f * 0.95f) << c;
    for (int c = 133; c < kAhdsrPreviewColumns; ++c)
        EXPECT_EQ(columns[c], 0.0f) << c;
}

TEST(ModulatorPreviewTest, AhdsrPreviewRisesFallsAndReleases)
{
    AhdsrPreviewKnobs knobs;
    knobs.attack = 1.0f;
    knobs.decay = 2.0f;
    knobs.sustain = 0.3f;
    knobs.release = 5.0f;
    float columns[kAhdsrPreviewColumns];
    ahdsrPreview(knobs, columns);
    EXPECT_LT(columns[0], 0.1f);
    // The peak is searched only up to column 129, ahead of the release; that last column must
    // already have settled at the sustain, 0.3 * 0.95 = 0.285.
    const float* peak = std::max_element(columns, columns + 130);
    EXPECT_NEAR(*peak, 0.95f, 0.05f);
    EXPECT_NEAR(columns[129], 0.3f * 0.95f, 0.01f);
    // With a long release only the direction is checked: the curve has to be lower at column 172
    // than at 131.
    EXPECT_LT(columns[172], columns[131]);
    for (float v : columns) {
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 1.0f);
    }
}

TEST(ModulatorPreviewTest, DbdPreviewFallsToTheMiddle)
{
    InternalModulator m;
    m.envelope.breakLevel = 0.0f;
    constexpr int kWidth = 120;
    constexpr int kHeight = 100;
    int32_t heights[kWidth];
    dbdPreview(m, 1.0f, 1.0f, heights, kWidth, kHeight);
    // Levels from -1 to 1 map to 0 to kHeight through 0.5 + 0.5 * level. The start level 0.95
    // gives 97.5, cut to 97, and the break level 0 ends at 50, the middle.
    EXPECT_EQ(heights[0], int(std::trunc((0.5 + 0.5 * 0.95) * kHeight)));
    for (int c = 1; c < kWidth; ++c)
        EXPECT_LE(heights[c], heights[c - 1]);
    EXPECT_EQ(heights[kWidth - 1], kHeight / 2);
}

TEST(ModulatorPreviewTest, LfoPreviewSpansItsRate)
{
    float slow[kLfoPreviewPoints];
    float fast[kLfoPreviewPoints];
    // A slow LFO: its smoothing does not blur the restarts.
    lfoPreview(kWaveSawtooth, 0.0f, 1.0f, slow);
    lfoPreview(kWaveSawtooth, 1.0f, 1.0f, fast);
    // The sawtooth falls; each restart is where it starts to rise (the
    // LFO's smoothing may spread one over two points).
    auto restarts = [](const float* p) {
        int n = 0;
        // Counts only the first step of a rise. In -0.8, -0.9, 0.1, 0.9 the step to 0.1 counts and
        // the step to 0.9 does not, because its predecessor was already rising. For i = 1 the
        // short circuit keeps p[i - 2] from being read before the array.
        for (int i = 1; i < kLfoPreviewPoints; ++i)
            n += p[i] > p[i - 1] && (i < 2 || p[i - 1] <= p[i - 2]);
        return n;
    };
    // Just under one half period, then thirteen: six restarts.
    EXPECT_EQ(restarts(slow), 0);
    EXPECT_EQ(restarts(fast), 6);
    // A rate outside 0..1 shows as the nearest end.
    float below[kLfoPreviewPoints];
    float nan[kLfoPreviewPoints];
    lfoPreview(kWaveSawtooth, -3.0f, 1.0f, below);
    lfoPreview(kWaveSawtooth, std::nanf(""), 1.0f, nan);
    for (int i = 0; i < kLfoPreviewPoints; ++i) {
        EXPECT_EQ(below[i], slow[i]) << i;
        EXPECT_EQ(nan[i], slow[i]) << i;
    }
    EXPECT_DOUBLE_EQ(lfoPreviewHalfCycles(7.0f), lfoPreviewHalfCycles(1.0f));
    // A fast LFO runs at its own frequency; one that is not a positive
    // number runs as a slow one.
    const LfoPreviewRun at210 = lfoPreviewRun(1.0f, 210.0f);
    // Within 3 percent, that is 203.7 to 216.3, so the preview run need not hit the requested
    // frequency exactly.
    EXPECT_NEAR(at210.frequency, 210.0f, 210.0f * 0.03f);
    EXPECT_EQ(lfoPreviewRun(0.5f, 0.0f).framesPerPoint, lfoPreviewRun(0.5f, std::nanf("")).framesPerPoint);
    EXPECT_EQ(lfoPreviewRun(0.5f, -1.0f).framesPerPoint, 256);
}

TEST(ModulatorPreviewTest, ABypassedDbdShowsBreakLevelMinusOne)
{
    constexpr int kWidth = 83;
    constexpr int kHeight = 34;
    InternalModulator bypassed;
    bypassed.envelope.breakLevel = 0.5f;
    bypassed.bypass = true;
    InternalModulator atMinusOne;
    atMinusOne.envelope.breakLevel = -1.0f;
    InternalModulator atHalf;
    atHalf.envelope.breakLevel = 0.5f;
    int32_t shown[kWidth], minusOne[kWidth], half[kWidth];
    dbdPreview(bypassed, 0.5f, 0.5f, shown, kWidth, kHeight);
    dbdPreview(atMinusOne, 0.5f, 0.5f, minusOne, kWidth, kHeight);
    dbdPreview(atHalf, 0.5f, 0.5f, half, kWidth, kHeight);
    EXPECT_TRUE(std::equal(shown, shown + kWidth, minusOne));
    // Without this check, a preview that ignored the break level altogether would pass the
    // comparison above.
    EXPECT_FALSE(std::equal(shown, shown + kWidth, half));
    // The first decay falls towards the bottom: -1 sits near it.
    EXPECT_LT(*std::min_element(shown, shown + kWidth), kHeight / 4);
}

TEST(ModulatorPreviewTest, AnLfoAtSpeedZeroShowsJustUnderOneHalfPeriod)
{
    EXPECT_NEAR(lfoPreviewHalfCycles(0.0f), 0.98186, 1e-5);
    // The sine goes from 0 to about -1 and back almost to 0.
    float points[kLfoPreviewPoints];
    lfoPreview(kWaveSine, 0.0f, 1.0f, points);
    const float* lowest = std::min_element(std::begin(points), std::end(points));
    EXPECT_NEAR(std::fabs(points[0]), 0.0f, 0.1f);
    EXPECT_NEAR(*lowest, -1.0f, 0.05f);
    // The sine is lowest half a half period in, at 0.5 / 0.98186 or about 51 percent of the width;
    // two points of slack allow for the grid.
    EXPECT_NEAR(double(lowest - points), kLfoPreviewPoints / (2 * 0.98186), 2.0);
    EXPECT_LT(std::fabs(points[kLfoPreviewPoints - 1]), 0.2f);
    // The upper and lower bounds on the maximum belong together: the curve has to come back near
    // zero, yet must not go on into the positive half of the sine.
    EXPECT_GT(*std::max_element(std::begin(points), std::end(points)), -0.2f);
    EXPECT_LT(*std::max_element(std::begin(points), std::end(points)), 0.1f);
}
