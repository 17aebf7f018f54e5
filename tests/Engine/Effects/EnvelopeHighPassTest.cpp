#include "Engine/Effects/Filters/EnvelopeHighPass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Steady-state gain of the filter for a sine of frequency at rate.
double gainAt(EnvelopeHighPass& filter, double frequency, float rate, float cutoff)
{
    filter.prepare(rate, cutoff);
    const int n = static_cast<int>(rate); // one second
    std::vector<float> x(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        x[size_t(i)] = static_cast<float>(std::sin(2.0 * kPi * frequency * i / rate));
    filter.process(x.data(), n);
    double peak = 0.0;
    for (int i = n / 2; i < n; ++i)
        peak = std::max(peak, std::fabs(double(x[size_t(i)])));
    return peak;
}

TEST(EnvelopeHighPass, PassesHighsAndCutsLowsAtTheCutoffInHertz)
{
    EnvelopeHighPass filter;
    const struct {
        float rate;
        double frequency;
        double low;
        double high;
    } cases[] = {
        {44100.0f, 100.0, 0.0, 0.02},   // two octaves and more below: 12 dB per octave
        {44100.0f, 8000.0, 0.9, 1.1},   // well above
        {96000.0f, 100.0, 0.0, 0.02},   // the cutoff is in Hz at any rate
        {96000.0f, 16000.0, 0.9, 1.1},
        {22050.0f, 8000.0, 0.8, 1.2},
    };
    for (const auto& c : cases) {
        const double g = gainAt(filter, c.frequency, c.rate, 2000.0f);
        EXPECT_GE(g, c.low) << c.rate << " " << c.frequency;
        EXPECT_LE(g, c.high) << c.rate << " " << c.frequency;
    }
    // Near the cutoff the gain is in between.
    const double edge = gainAt(filter, 2000.0, 44100.0f, 2000.0f);
    EXPECT_GT(edge, 0.4);
    EXPECT_LT(edge, 1.0);
}

TEST(EnvelopeHighPass, SilenceStaysOffDenormalsAndNonFiniteInputDoesNotStick)
{
    EnvelopeHighPass filter;
    filter.prepare(44100.0f, 2000.0f);
    std::vector<float> x(4096, 0.0f);
    x[0] = INFINITY;
    filter.process(x.data(), 4);
    std::vector<float> quiet(4096, 0.0f);
    filter.process(quiet.data(), 4096);
    for (float v : quiet) {
        EXPECT_TRUE(std::isfinite(v));
        EXPECT_TRUE(v == 0.0f || std::fabs(v) >= 1e-30f);
    }
}

TEST(EnvelopeHighPass, InstalledForTheSampleEnvelope)
{
    installEnvelopeHighPass();
    EXPECT_NE(dynamic_cast<EnvelopeHighPass*>(sampleEnvelope().highPass), nullptr);
}

} // namespace
