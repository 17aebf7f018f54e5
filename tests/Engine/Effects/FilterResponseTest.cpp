// Frequency responses of the filter kinds: the impulse response that
// process() produces, measured with a single-bin DFT, against the curve of
// the design (computeResponse) and against the corners the design promises.

#include "Engine/Effects/Filters/FourPoleFilters.h"
#include "Engine/Effects/Filters/Lp6PoleFilter.h"
#include "Engine/Effects/Filters/OnePoleFilters.h"
#include "Engine/Effects/Filters/SampleAndHoldFilter.h"
#include "Engine/Effects/Filters/TwoPoleFilters.h"
#include "Engine/Effects/Filters/VowelFilters.h"

#include "ModuleBox.h"
#include "support/SignalGen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr double kRate = 44100.0;
// Height of the test impulse. gainAt divides by the same constant, so measured gains do not depend
// on its value as long as the filter is linear.
constexpr float kImpulse = 1e-3f;

class FilterResponseTest : public ::testing::Test {
protected:
    void SetUp() override { storeFilterSampleRate(44100.0f); }
    void TearDown() override { storeFilterSampleRate(44100.0f); }

    // Renders in blocks of at most 512 frames. The module carries its state from block to block,
    // so the pieces join into one continuous response, and std::min shortens the last block when
    // frames is not a multiple of 512.
    static std::vector<float> impulseResponse(DspModule& module, int frames)
    {
        std::vector<float> y = sig::impulse(frames, kImpulse);
        for (int i = 0; i < frames; i += 512) {
            module.process(AudioBlock{y.data() + i, nullptr, std::min(512, frames - i)});
        }
        return y;
    }

    // The magnitude equals the filter's gain only if the response has died away within the buffer,
    // which is why the callers render tens of thousands of frames.
    static double gainAt(const std::vector<float>& y, double hertz)
    {
        return sig::magnitudeAt(y, hertz, kRate) / kImpulse;
    }
};

// Frequency in Hz of point i on the curve that computeResponse fills; the two must use the same
// spacing. Ten octaves are split evenly from about 21.5 Hz, so with 24 points the last one lies
// near 16.5 kHz.
double gridFrequency(int i, int count)
{
    return std::pow(2.0, 4.4285 + 10.0 * i / count);
}

} // namespace

TEST_F(FilterResponseTest, ProcessFollowsTheDesignedCurve)
{
    const int32_t kinds[] = {kKindLp1Pole, kKindHp1Pole, kKindHp2Pole, kKindLp2Pole, kKindBp2Pole,
                             kKindBp4Pole, kKindBr4Pole, kKindLp4Pole, kKindHp4Pole, kKindVowelA,
                             kKindVowelB,  kKindSampleAndHold, kKindLp6Pole};
    constexpr int kPoints = 24;
    for (int32_t kind : kinds) {
        for (float cutoff : {0.2f, 0.5f, 0.85f}) {
            for (float resonance : {0.0f, 0.5f, 1.0f}) {
                // A new box for each combination keeps the ringing of one setting out of the next
                // measurement.
                ModuleBox box(kind);
                box->updateCoefficients(cutoff, resonance);
                std::vector<float> curve(kPoints);
                box->computeResponse(curve.data(), kPoints);
                const std::vector<float> y = impulseResponse(*box, 32768);
                double peak = 0.0;
                for (float v : curve) {
                    peak = std::max(peak, static_cast<double>(v));
                }
                for (int i = 0; i < kPoints; ++i) {
                    const double measured = gainAt(y, gridFrequency(i, kPoints));
                    // One percent of the curve alone would leave almost no tolerance deep in a
                    // stop band, so a share of the peak and a fixed floor are added. With a curve
                    // value of 0 and a peak of 1 the allowance is 2e-4.
                    EXPECT_NEAR(measured, curve[i], 0.01 * curve[i] + 1e-4 * peak + 1e-4)
                        << "kind " << kind << " cutoff " << cutoff << " resonance " << resonance << " point " << i;
                }
            }
        }
    }
}

TEST_F(FilterResponseTest, ButterworthCornersSitAtTheDesignAngle)
{
    // A gain of 0.7071 is the half-power point of a Butterworth filter. The four-pole rows expect
    // slightly different levels, and the band-reject kind a clearly higher one.
    struct Case {
        int32_t kind;
        bool highPass;
        double warp;      // corner in radians per sample = 2 * warp * w
        double expected;  // gain at the corner
        double tolerance;
    } cases[] = {
        {kKindLp1Pole, false, 0.9987809049669, 0.7071, 0.01}, {kKindHp1Pole, true, 0.99713317384107, 0.7071, 0.01},
        {kKindLp2Pole, false, 0.9987809049669, 0.7071, 0.01}, {kKindHp2Pole, true, 0.99713317384107, 0.7071, 0.01},
        {kKindLp4Pole, false, 0.9987809049669, 0.705, 0.01},  {kKindHp4Pole, true, 0.99713317384107, 0.711, 0.01},
        {kKindBr4Pole, false, 0.9987809049669, 0.77, 0.03},
    };
    for (const auto& c : cases) {
        for (float cutoff : {0.25f, 0.5f, 0.75f}) {
            ModuleBox box(c.kind);
            box->updateCoefficients(cutoff, 0.0f);
            // The class constant is repeated here by kind, since the corner is worked out without
            // asking the module. A new kind in the table falls through to 0.82 unless it is added
            // to this choice.
            double w = cutoffDesignAngle(cutoff, c.kind == kKindLp1Pole || c.kind == kKindLp2Pole ||
                                                         c.kind == kKindLp4Pole
                                                     ? 0.99
                                                     : (c.kind == kKindHp2Pole ? 0.92 : 0.82));
            // The corner is 2 * warp * w radians per sample; times the rate and divided by 2 pi,
            // the twos cancel.
            const double corner = c.warp * w * kRate / kPi;
            const std::vector<float> y = impulseResponse(*box, 32768);
            // The band-reject level at this point moves with the cutoff, so away from 0.5 its
            // tolerance is doubled from 0.03 to 0.06.
            const double tolerance = c.kind == kKindBr4Pole && cutoff != 0.5f ? 0.06 : c.tolerance;
            EXPECT_NEAR(gainAt(y, corner), c.expected, tolerance) << "kind " << c.kind << " cutoff " << cutoff;
        }
    }
}

TEST_F(FilterResponseTest, PassbandLevels)
{
    // Levels are taken at the two ends of the spectrum, 0 Hz and 22050 Hz, half the rate. Full
    // resonance lowers the pass band: the two-pole low-pass falls from 1.0 to 0.45 at 0 Hz, and
    // the four-pole one to 0.31.
    struct Case {
        int32_t kind;
        float cutoff;
        float resonance;
        double hertz;
        double expected;
        double tolerance;
    } cases[] = {
        {kKindLp1Pole, 0.5f, 0.0f, 0.0, 1.0, 1e-3},      {kKindHp1Pole, 0.5f, 0.0f, 22050.0, 1.0, 1e-3},
        {kKindLp2Pole, 0.5f, 0.0f, 0.0, 1.0, 1e-3},      {kKindLp2Pole, 0.5f, 1.0f, 0.0, 0.45, 1e-3},
        {kKindHp2Pole, 0.5f, 1.0f, 22050.0, 0.45, 1e-3}, {kKindBp2Pole, 0.5f, 0.0f, 0.0, 0.0, 1e-3},
        {kKindBp2Pole, 0.5f, 0.0f, 22050.0, 0.0, 1e-3},  {kKindLp4Pole, 0.5f, 0.0f, 0.0, 1.0, 1e-3},
        {kKindHp4Pole, 0.5f, 0.0f, 22050.0, 1.0, 1e-3},  {kKindBr4Pole, 0.5f, 0.0f, 0.0, 1.0, 1e-3},
        {kKindBr4Pole, 0.5f, 0.0f, 22050.0, 1.0, 1e-3},  {kKindBr4Pole, 0.5f, 1.0f, 0.0, 0.8, 1e-3},
        {kKindLp4Pole, 0.5f, 1.0f, 0.0, 0.31, 0.02},     {kKindVowelA, 0.0f, 0.0f, 0.0, 0.864, 2e-3},
        {kKindVowelA, 0.0f, 0.0f, 22050.0, 0.864, 2e-3}, {kKindVowelA, 0.5f, 1.0f, 0.0, 0.524, 2e-3},
        {kKindVowelB, 0.5f, 1.0f, 0.0, 0.592, 2e-3},     {kKindLp6Pole, 0.5f, 0.0f, 0.0, 1.0, 1e-3},
        {kKindSampleAndHold, 0.5f, 0.0f, 0.0, 1.0, 1e-3},
    };
    for (const auto& c : cases) {
        ModuleBox box(c.kind);
        box->updateCoefficients(c.cutoff, c.resonance);
        const std::vector<float> y = impulseResponse(*box, 65536);
        EXPECT_NEAR(gainAt(y, c.hertz), c.expected, c.tolerance)
            << "kind " << c.kind << " cutoff " << c.cutoff << " resonance " << c.resonance << " at " << c.hertz;
    }
}

TEST_F(FilterResponseTest, ResonanceRaisesAPeakAtTheCorner)
{
    // Four-pole low-pass at cutoff 0.5 and full resonance: about 25 times
    // the input at the corner.
    ModuleBox box(kKindLp4Pole);
    box->updateCoefficients(0.5f, 1.0f);
    // 400 points over ten octaves make 40 per octave, dense enough for a narrow peak to show. The
    // tolerance of 3 covers a peak that falls between two points.
    std::vector<float> curve(400);
    box->computeResponse(curve.data(), 400);
    float peak = 0.0f;
    for (float v : curve) {
        peak = std::max(peak, v);
    }
    EXPECT_NEAR(peak, 25.0f, 3.0f);
}

TEST_F(FilterResponseTest, BandPassStaysBelowUnity)
{
    ModuleBox box(kKindBp2Pole);
    for (float cutoff : {0.0f, 0.3f, 0.6f, 1.0f}) {
        // The box is reused because only the curve is read: no audio runs through it, so there is
        // no old signal to disturb the result.
        box->updateCoefficients(cutoff, 0.0f);
        std::vector<float> curve(200);
        box->computeResponse(curve.data(), 200);
        for (float v : curve) {
            EXPECT_LT(v, 1.0f);
        }
    }
}

TEST_F(FilterResponseTest, DisplayAngles)
{
    // The two-pole high-pass shows 0.92 times its design corner: 40.49 Hz * 0.92 = 37.25 Hz at
    // cutoff 0. The six-pole rows are given as angles and converted, 0.085174 being about 1196 Hz.
    struct Case {
        int32_t kind;
        float cutoff;
        double hertz;
        double tolerance;
    } cases[] = {
        {kKindLp6Pole, 0.0f, 0.0031040 * 44100.0 / kPi, 0.1}, {kKindLp6Pole, 0.5f, 0.085174 * 44100.0 / kPi, 1.0},
        {kKindLp1Pole, 0.0f, 43.57, 0.1},                      {kKindLp1Pole, 1.0f, 21829.5, 10.0},
        {kKindHp2Pole, 0.0f, 37.25, 0.1},                      {kKindHp2Pole, 1.0f, 18663.0, 20.0},
        {kKindVowelA, 0.0f, 1003.0, 2.0},                      {kKindVowelA, 1.0f, 2499.0, 3.0},
        {kKindVowelB, 0.0f, 734.0, 2.0},                       {kKindVowelB, 1.0f, 2560.0, 3.0},
    };
    for (const auto& c : cases) {
        ModuleBox box(c.kind);
        box->updateCoefficients(c.cutoff, 0.0f);
        // mDisplayAngle is on the same scale as the design angle, half the radians per sample, so
        // rate / pi turns it into Hz.
        EXPECT_NEAR(box->mDisplayAngle * filterSampleRate() / kPi, c.hertz, c.tolerance)
            << "kind " << c.kind << " cutoff " << c.cutoff;
    }
}

TEST_F(FilterResponseTest, ResponseCurveEvaluatesAtTheReferenceRate)
{
    // At 48 kHz a corner of f Hz shows at f * 44100 / 48000 on the curve.
    storeFilterSampleRate(48000.0f);
    // The box gets the same rate as the global one set above, so that the angle and its conversion
    // to Hz agree. TearDown puts the global rate back.
    ModuleBox box(kKindLp2Pole, 48000.0f);
    box->updateCoefficients(0.5f, 0.0f);
    const double corner = 0.9987809049669 * box->mDisplayAngle * 48000.0 / kPi;
    const double shown = corner * 44100.0 / 48000.0;
    // Find the curve point nearest to `shown`.
    constexpr int kPoints = 1000;
    std::vector<float> curve(kPoints);
    box->computeResponse(curve.data(), kPoints);
    // Inverse of gridFrequency: 689 Hz gives (9.4285 - 4.4285) * 1000 / 10 = 500. With 100 points
    // per octave, rounding moves the frequency by less than half a percent, little enough for the
    // 0.01 tolerance at the corner.
    const int i = static_cast<int>(std::lround((std::log2(shown) - 4.4285) * kPoints / 10.0));
    EXPECT_NEAR(curve[i], 0.7071f, 0.01f);
}
