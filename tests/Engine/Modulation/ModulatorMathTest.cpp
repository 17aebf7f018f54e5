/*
 * Checks the fast math of the modulators against slower reference forms. The block ratio is run
 * through a plain loop and through each vector level the processor offers, and the outputs are
 * compared bit by bit; the plain loop is in turn tied to the single-value ratio. The sine series
 * is measured against std::sin in units of the last place, and the frequency scale against a form
 * built on std::floor and std::ldexp.
 */
#include "Engine/Modulation/ModulatorMath.h"
#include "ModulationTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

// Reads both doubles as integers, where neighbouring values of the same sign differ by one, so the
// difference counts the representable steps between them. Both arguments must have the same sign,
// zeros included; the sine sweep stays in the first quarter, where this holds.
int64_t ulpDistance(double a, double b)
{
    int64_t x, y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x > y ? x - y : y - x;
}

// Exponents that reach every path of the ratio: the band of exactly 1.0 and
// its edges, the series, whole octaves beyond it, far beyond the held range,
// NaN and infinities.
template <class T>
std::vector<T> pitchExponents()
{
    std::vector<T> x = {T(0),
                        T(-0.0),
                        T(modmath::kPitchThreshold),
                        T(-modmath::kPitchThreshold),
                        T(0.000005f),
                        T(modmath::kLn2),
                        T(-modmath::kLn2),
                        std::nextafter(T(modmath::kLn2), T(1)),
                        T(3.0),
                        T(-7.5),
                        T(100.0),
                        std::numeric_limits<T>::quiet_NaN(),
                        std::numeric_limits<T>::infinity(),
                        -std::numeric_limits<T>::infinity()};
    // The fixed seed repeats the same exponents on every run, so a failure can be reproduced.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> near(-0.7, 0.7), wide(-3.0, 3.0);
    // Every ninth exponent, 78 of the 700, comes from the wide range that needs whole octaves; the
    // others stay within 0.7 of zero.
    for (int i = 0; i < 700; ++i)
        x.push_back(T(i % 9 == 0 ? wide(random) : near(random)));
    return x;
}

template <class T, class Kernel>
void expectVectorRatiosMatchThePlainLoop(Kernel kernel)
{
    std::vector<T> x = pitchExponents<T>();
    for (int n : {0, 1, 2, 3, 5, 8, 9, 15, 31, static_cast<int>(x.size())}) {
        for (int offset : {0, 1}) {
            for (bool set : {true, false}) {
                // One element more than the kernel is asked to write. It is compared too, so a
                // vector form that stores past n frames is caught. The start value 0.75 makes a
                // skipped or wrongly scaled frame visible when set is false.
                std::vector<float> plain(n + 1, 0.75f), vector(n + 1, 0.75f);
                modmath::pitchRatiosPlain(x.data() + offset, plain.data(), n, set, modmath::kExpCoefficients);
                kernel(x.data() + offset, vector.data(), n, set, modmath::kExpCoefficients);
                // Compares bytes because == would reject equal NaNs and accept zeros of different
                // sign.
                for (int i = 0; i <= n; ++i)
                    ASSERT_EQ(std::memcmp(&plain[i], &vector[i], sizeof(float)), 0)
                        << "n " << n << " offset " << offset << " set " << set << " frame " << i;
            }
        }
    }
}

} // namespace

// The vector forms of the block ratio give the plain loop's bits whatever the
// exponent, the block length and its alignment.
TEST(ModulatorMathTest, VectorPitchRatiosMatchThePlainLoopBitForBit)
{
    for (platform::SimdLevel level : modtest::vectorLevels()) {
        SCOPED_TRACE(platform::simdLevelName(level));
        const modmath::PitchKernels kernels = modmath::PitchKernels::forLevel(level);
        expectVectorRatiosMatchThePlainLoop<float>(kernels.ratiosOfFloats);
        expectVectorRatiosMatchThePlainLoop<double>(kernels.ratiosOfDoubles);
    }
}

TEST(ModulatorMathTest, PlainPitchRatiosFollowTheSingleRatio)
{
    const float x[4] = {0.0f, 0.3f, -2.0f, std::numeric_limits<float>::quiet_NaN()};
    float out[4] = {2.0f, 2.0f, 2.0f, 2.0f};
    // With set false the ratio multiplies what the buffer holds, hence the factor 2.0 in the
    // expected value. A NaN exponent counts as a ratio of exactly 1, so the last frame keeps its
    // 2.0.
    modmath::pitchRatiosPlain(x, out, 4, false, modmath::kExpCoefficients);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(out[i], 2.0f * modmath::pitchRatio(x[i], modmath::kExpCoefficients)) << i;
    EXPECT_EQ(out[3], 2.0f);
}

TEST(ModulatorMathTest, SineSeriesStaysWithinTwoUlpsOfTheLibrary)
{
    const double kPi = 3.141592653589793;
    int64_t worst = 0;
    for (int i = 0; i <= 100000; ++i) {
        double x = kPi / 2.0 * i / 100000.0;
        worst = std::max(worst, ulpDistance(modmath::sinQuarter(x), std::sin(x)));
    }
    // The even sweep above steps by about 0.0000157 and hardly touches tiny arguments; this one
    // grows by a constant factor from 1e-12, so each magnitude below 1 gets a few points.
    for (double x = 1e-12; x < 1.0; x *= 1.37)
        worst = std::max(worst, ulpDistance(modmath::sinQuarter(x), std::sin(x)));
    EXPECT_LE(worst, 2);
}

// The frequency scale without library floor and ldexp: the same bits as with them.
TEST(ModulatorMathTest, PositionToFrequencyKeepsTheOctaveSplitExact)
{
    for (int i = 0; i <= 200000; ++i) {
        float p = static_cast<float>(i) / 200000.0f;
        float y = p * 10.695f + (-2.74f);
        float expected = 0.125f;
        // Exponents this close to zero give exactly 0.125. Only a few positions near p = 0.2562,
        // where y crosses zero, land in this band.
        if (!(-0.0001f < y && y < 0.0001f)) {
            float octaves = y / modmath::kLn2;
            // Rounding must go down, not towards zero. At p = 0, y is -2.74, about -3.95 octaves:
            // the floor is -4, which leaves a rest of about 0.03 that is never negative, and ldexp
            // then scales by 1/16.
            int whole = static_cast<int>(std::floor(octaves));
            float rest = (octaves - static_cast<float>(whole)) * modmath::kLn2;
            float e = modmath::truncatedExp<8>(rest, 0.0f, modmath::kExpCoefficients);
            expected = std::ldexp(e, whole) * 0.125f;
        }
        ASSERT_EQ(modmath::positionToFrequency(p), expected) << p;
    }
}
