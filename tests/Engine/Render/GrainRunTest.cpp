// The vector helpers of the grain engines' run reads against the plain
// arithmetic they stand for, bit for bit.

#include "Engine/Render/Machines/TimeMachine.h"
#include "Engine/Render/Machines/ToneMachine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

using render::ToneMachine;

TEST(GrainRun, CrossfadeWeightsAreTheSingleWeights) {
    const struct {
        int32_t grainFrames;
        float smooth;
        int32_t counter;
        float startWeight;
        int32_t n;
    } cases[] = {
        {100, 0.5f, 0, 0.0f, 100}, {100, 0.5f, 13, 0.0f, 7},   {1024, 0.3f, 0, 0.0f, 512},
        {50, 1.0f, 49, 0.0f, 1},   {3, 0.000001f, 0, 0.0f, 3}, {1000, 0.9f, 100, 0.0f, 511},
        {1000, 0.9f, 0, 1.0f, 64}, {77, 0.77f, 58, 0.0f, 19},
    };
    for (const auto& c : cases) {
        ToneMachine e;
        e.state.grainFrames = c.grainFrames;
        e.setSmooth(c.smooth);
        e.state.grainCounter = c.counter;
        std::vector<float> weights(c.n, -1.0f);
        const int32_t fading = e.crossfadeWeights(c.n, c.startWeight, weights.data());
        // Weights up to fading as the single ones give them (a last few may
        // have rounded to 1 already); every later one is 1.
        ASSERT_LE(fading, c.n);
        for (int32_t k = 0; k < c.n; ++k) {
            const float g = c.startWeight + e.crossfadeWeightAt(c.counter + k) * (1.0f - c.startWeight);
            if (k < fading)
                ASSERT_EQ(weights[k], g) << c.grainFrames << " frame " << k;
            else
                ASSERT_EQ(g, 1.0f) << c.grainFrames << " frame " << k;
        }
    }
}

// The curve's vector forms against its plain one, over frames on either
// half, across the middle and past the end, counters too large for a float
// to hold exactly, and every count of frames left after the vector blocks.
TEST(GrainRun, CrossfadeCurveFormsGiveThePlainBits) {
    const render::RenderKernels plain = render::RenderKernels::forLevel(platform::SimdLevel::Plain);
    const render::RenderKernels sse2 = render::RenderKernels::forLevel(platform::SimdLevel::Sse2);
    const render::RenderKernels best = render::RenderKernels::forLevel(platform::detectedSimdLevel());
    const float increments[] = {1.0f / 512.0f, 1.0f / 307.2f, 1.0f / 50.0f, 0.37f, 1e-9f, 1e-6f / 3.0f};
    const int counters[] = {0, 1, 13, 250, 255, 256, 16777213, 100000007};
    for (float increment : increments) {
        for (int counter : counters) {
            for (float startWeight : {0.0f, 0.3f, 1.0f}) {
                for (int n : {1, 3, 4, 7, 8, 9, 17, 64, 511}) {
                    std::vector<float> expected(n, -1.0f);
                    plain.crossfade(expected.data(), n, counter, increment, startWeight);
                    for (const auto* kernels : {&sse2, &best}) {
                        std::vector<float> weights(n, -1.0f);
                        kernels->crossfade(weights.data(), n, counter, increment, startWeight);
                        for (int k = 0; k < n; ++k)
                            ASSERT_EQ(std::memcmp(&weights[k], &expected[k], sizeof(float)), 0)
                                << (kernels == &sse2 ? "SSE2" : "best") << " increment " << increment << " counter "
                                << counter << " frame " << k;
                    }
                }
            }
        }
    }
}

// The blend weights' and head mix's forms up to the processor's level.
const render::RenderKernels kSse2Forms = render::RenderKernels::forLevel(platform::SimdLevel::Sse2);
const render::RenderKernels kBestForms = render::RenderKernels::forLevel(platform::detectedSimdLevel());
const render::RenderKernels* const kForms[] = {&kSse2Forms, &kBestForms};

TEST(GrainRun, BlendWeightsAndTheirMixAreThePlainOnes) {
    for (int32_t n : {0, 1, 2, 5, 8, 12, 15, 17, 64, 513 - 1}) {
        std::vector<double> source(n);
        for (int32_t k = 0; k < n; ++k)
            source[k] = 1000.0 + 0.37 * k - (k % 7 == 3 ? 40.0 : 0.0);
        const double from = 1003.1;
        const double slope = 1.0 / 97.0;
        for (int32_t k = 5; k < n; k += 11)
            source[k] = from; // no blend there: a stays

        std::vector<float> blend(n);
        const bool blended = render::blendWeights(source.data(), 0.0, 0.0, n, from, slope, blend.data());
        int32_t nonZero = 0;
        std::vector<float> a(n), b(n), expected(n);
        for (int32_t k = 0; k < n; ++k) {
            const float v = std::clamp(static_cast<float>(2.0 * (source[k] - from) * slope), -2.0f, 2.0f) * 0.5f;
            ASSERT_EQ(blend[k], v) << k;
            nonZero += v != 0.0f;
            a[k] = std::sin(0.1f * k);
            b[k] = std::cos(0.3f * k);
            expected[k] = v != 0.0f ? (1.0f - v) * a[k] + v * b[k] : a[k];
        }
        EXPECT_EQ(blended, nonZero > 0);
        // Along a step instead of given positions; every form draws the
        // same line.
        std::vector<float> stepped(n);
        const bool steppedBlended = render::blendWeights(nullptr, 990.25, 0.125, n, from, slope, stepped.data());
        int32_t steppedNonZero = 0;
        for (int32_t k = 0; k < n; ++k) {
            ASSERT_NEAR(stepped[k],
                        std::clamp(static_cast<float>(2.0 * (990.25 + k * 0.125 - from) * slope), -2.0f, 2.0f) * 0.5f,
                        1e-6f)
                << k;
            steppedNonZero += stepped[k] != 0.0f;
        }
        EXPECT_EQ(steppedBlended, steppedNonZero > 0);
        for (const render::RenderKernels* kernels : kForms) {
            std::vector<float> again(n, -7.0f), givenAgain(n, -7.0f);
            EXPECT_EQ(kernels->blendWeights(nullptr, 990.25, 0.125, n, from, slope, again.data()), steppedBlended);
            EXPECT_EQ(again, stepped) << n;
            EXPECT_EQ(kernels->blendWeights(source.data(), 0.0, 0.0, n, from, slope, givenAgain.data()), blended);
            EXPECT_EQ(givenAgain, blend) << n;
        }
        render::GrainHeads heads;
        heads.a = a.data();
        heads.b = b.data();
        heads.blend = blend.data();
        render::mixHeads(heads, a.data(), n);
        EXPECT_EQ(a, expected) << n;
    }
}

// The mix of the four heads over every split of a run into fading and
// plain frames, with and without pair B, against the arithmetic it stands
// for (each pair's crossfade, then the blend), bit for bit.
TEST(GrainRun, TheHeadsMixAsTheirPlainArithmetic) {
    for (int32_t n : {0, 1, 3, 4, 7, 8, 9, 12, 17, 50, 511}) {
        std::vector<float> a(n), tailA(n), b(n), tailB(n), weight(n), blend(n);
        for (int32_t k = 0; k < n; ++k) {
            a[k] = std::sin(0.1f * k);
            tailA[k] = std::cos(0.7f * k);
            b[k] = std::sin(0.3f * k + 1.0f);
            tailB[k] = 0.5f - 0.01f * k;
            weight[k] = static_cast<float>(k) / static_cast<float>(n + 1);
            blend[k] = k % 5 == 2 ? 0.0f : static_cast<float>(k % 9) / 8.0f;
        }
        for (int32_t fading : {0, 1, 5, 8, 9, 17, n / 2, n}) {
            for (bool blended : {false, true}) {
                if (fading > n)
                    continue;
                std::vector<float> expected(n);
                for (int32_t k = 0; k < n; ++k) {
                    float x = a[k], y = b[k];
                    if (k < fading) {
                        x = weight[k] * x + (1.0f - weight[k]) * tailA[k];
                        y = weight[k] * y + (1.0f - weight[k]) * tailB[k];
                    }
                    expected[k] = blended && blend[k] != 0.0f ? (1.0f - blend[k]) * x + blend[k] * y : x;
                }
                render::GrainHeads heads;
                heads.a = a.data();
                heads.tailA = tailA.data();
                heads.weight = weight.data();
                heads.fading = fading;
                if (blended) {
                    heads.b = b.data();
                    heads.tailB = tailB.data();
                    heads.blend = blend.data();
                }
                for (const render::RenderKernels* kernels : kForms) {
                    std::vector<float> out(n, -7.0f);
                    heads.a = a.data();
                    kernels->mixHeads(heads, out.data(), n);
                    ASSERT_EQ(out, expected) << "n " << n << " fading " << fading << " blended " << blended;
                    // In place over pair A's head, as the tone machine mixes.
                    std::vector<float> inPlace = a;
                    heads.a = inPlace.data();
                    kernels->mixHeads(heads, inPlace.data(), n);
                    ASSERT_EQ(inPlace, expected) << "in place, n " << n << " fading " << fading;
                }
            }
        }
    }
}

} // namespace
