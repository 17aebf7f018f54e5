/*
 * Holds the block functions of lfooutputs to the bits that LfoRender gives one frame at a time for
 * MultiLfo. For each length, shape and write mode, the expected buffer is filled by a loop over
 * direct and write, the actual one by a single block call. Both start from the same old contents,
 * so a function that combines with its output is tested as strictly as one that overwrites it. No
 * tolerance is allowed anywhere, and the comparison works on bit patterns because one of the
 * inputs is a NaN.
 */
#include "Engine/Modulation/Lfos/LfoOutputs.h"
#include "Engine/Modulation/Lfos/LfoRender.h"
#include "Engine/Modulation/ModulatorMath.h"
#include "Engine/Modulation/Lfos/MultiLfo.h"
#include "ModulationTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

// Inputs of one run, with out as the contents that both output buffers hold before rendering; they
// matter when set is false.
struct Block {
    std::vector<double> w;
    std::vector<float> f, out;
};

// Smoothed values and fade levels over the whole range that the render meets,
// with some far beyond it (exponents past one octave) and a NaN.
Block makeBlock(int n, uint32_t seed)
{
    // The caller passes 3 + n as the seed, so each length gets its own data and a failure can be
    // repeated.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> value(-1.2, 1.2), wide(-9.0, 9.0);
    std::uniform_real_distribution<float> fade(0.0f, 1.0f), old(0.2f, 3.0f);
    Block b;
    for (int i = 0; i < n; ++i) {
        // Frames 5, 18, 31 and so on draw from -9 to 9, the others from -1.2 to 1.2.
        b.w.push_back(i % 13 == 5 ? wide(random) : value(random));
        // A fade of exactly 0 stands at frames 0, 7, 14 and so on, since the distribution alone
        // would hardly ever give it.
        b.f.push_back(i % 7 == 0 ? 0.0f : fade(random));
        b.out.push_back(old(random));
    }
    // The guard keeps the short lengths 0, 1 and 5 from writing past the end, so the NaN occurs
    // from length 64 up.
    if (n > 10)
        b.w[10] = std::numeric_limits<double>::quiet_NaN();
    return b;
}

bool sameBits(float a, float b)
{
    // With == a NaN would differ from itself, and 0.0 would pass for -0.0.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void expectSameOutputs(const std::vector<float>& a, const std::vector<float>& b, const char* what)
{
    // A failed ASSERT leaves this helper but not the test that called it. The size check comes
    // first because the loop indexes b by the length of a.
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_TRUE(sameBits(a[i], b[i])) << what << " frame " << i << ": " << a[i] << " " << b[i];
}

// The second shape is the one whose first two numbers differ in sign, the third is all zero and
// the fourth goes beyond a magnitude of 1.
const lfooutputs::Shape kShapes[] = {{0.25f, 0.25f, 0.0f}, {-0.3f, 0.3f, 0.4f}, {0.0f, 0.0f, 0.0f}, {1.5f, 1.5f, -2.0f}};

} // namespace

// The block forms give, frame by frame, what the render loop's single-frame
// forms give for the multi-waveform LFO, for block lengths on both sides of
// the pitch form's passes.
TEST(LfoOutputsTest, PlainFormsAreTheRenderLoopsForms)
{
    modtest::Built built(2);
    auto& lfo = built.as<MultiLfo>();
    using Render = LfoRender<MultiLfo>;
    for (int n : {0, 1, 5, 64, 65, 130}) {
        SCOPED_TRACE(n);
        const Block b = makeBlock(n, 3 + n);
        for (const lfooutputs::Shape& s : kShapes) {
            Render::Shape sh;
            sh.h = s.h;
            sh.habs = s.habs;
            sh.o = s.o;
            for (bool set : {true, false}) {
                std::vector<float> expected = b.out, actual = b.out, second = b.out, secondExpected = b.out;
                for (int i = 0; i < n; ++i)
                    Render::write<RenderOp::AmpStereo>(expected.data(), secondExpected.data(), i, i, set,
                                                        Render::direct<RenderOp::AmpStereo>(lfo, sh, b.w[i], b.f[i]));
                // gains takes no set argument, so its result has to match write for both values of
                // set.
                lfooutputs::gains(b.w.data(), b.f.data(), n, s, actual.data(), second.data());
                expectSameOutputs(expected, actual, "gains");
                expectSameOutputs(secondExpected, second, "second channel");

                // The buffers go back to the old contents, as the previous output kind has
                // overwritten them and a combining write depends on what it finds.
                expected = actual = b.out;
                for (int i = 0; i < n; ++i)
                    Render::write<RenderOp::Unipolar>(expected.data(), nullptr, i, i, set,
                                                       Render::direct<RenderOp::Unipolar>(lfo, sh, b.w[i], b.f[i]));
                lfooutputs::unipolar(b.w.data(), b.f.data(), n, s, set, actual.data());
                expectSameOutputs(expected, actual, "unipolar");

                expected = actual = b.out;
                for (int i = 0; i < n; ++i)
                    Render::write<RenderOp::Bipolar>(expected.data(), nullptr, i, i, set,
                                                      Render::direct<RenderOp::Bipolar>(lfo, sh, b.w[i], b.f[i]));
                lfooutputs::bipolar(b.w.data(), b.f.data(), n, s, set, actual.data());
                expectSameOutputs(expected, actual, "bipolar");

                expected = actual = b.out;
                for (int i = 0; i < n; ++i)
                    Render::write<RenderOp::PitchRatio>(expected.data(), nullptr, i, i, set,
                                                         Render::direct<RenderOp::PitchRatio>(lfo, sh, b.w[i], b.f[i]));
                lfooutputs::pitchRatios(b.w.data(), b.f.data(), n, s, modmath::kTwoLn2, set, modmath::kExpCoefficients,
                                        actual.data());
                expectSameOutputs(expected, actual, "pitch ratios");
            }
        }
    }
}
