/*
 * Checks the gain ramp kernels, which write a running sum of gains and stop at the count or as
 * soon as the gain no longer meets its RampHold condition. The first test compares the vector
 * forms with the plain form bit for bit over many moves, starts and counts. The second holds the
 * plain form and the vector forms to results worked out by hand. Both call the kernels through
 * runRamp.
 */
#include "Engine/Render/Kernels/RenderKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using render::RampHold;

namespace {

const render::RenderKernels kPlain = render::RenderKernels::forLevel(platform::SimdLevel::Plain);
// Every vector form this processor runs.
const render::RenderKernels kSse2 = render::RenderKernels::forLevel(platform::SimdLevel::Sse2);
const render::RenderKernels kBest = render::RenderKernels::forLevel(platform::detectedSimdLevel());

// Comparing bits tells -0.0 from 0.0, which == treats as equal.
uint32_t bitsOf(float x)
{
    uint32_t b = 0;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// What one run leaves: the first made entries of gains are the ramp, and gain is the value that
// would come next.
struct Ramp {
    std::vector<float> gains;
    int made = 0;
    float gain = 0.0f;
};

// One entry more than count is filled with -7, so a write past the end shows even when the full
// count is made. The kernel advances r.gain in place.
Ramp runRamp(render::GainRampKernel kernel, int count, float gain, float move)
{
    Ramp r;
    r.gains.assign(count + 1, -7.0f);
    r.gain = gain;
    r.made = kernel(r.gains.data(), count, r.gain, move);
    return r;
}

} // namespace

// Each ramp is the running sum a frame-by-frame loop makes, whatever the
// move's rounding does at each power of two the gain crosses (a move that
// falls halfway between two gains there rounds to even, so the step
// alternates), and stops where its gain stops holding.
TEST(GainRamp, VectorFormGivesThePlainRunningSum)
{
    // Floats from 0.5 up to 1 lie 2^-24 apart, so 1.5 * 2^-24 lands halfway between two of them
    // and rounds to the even one: two gaps from an even gain, one from an odd gain. 1e-9 is too
    // small to move such a gain at all, so that ramp ends by its count.
    const float moves[] = {1.0f / 64.0f, 1.0f / 600.0f, 0.5f / 600.0f, 2.0f / 600.0f, 1.0f / 1200.0f, 0.1f,
                           0.37f, 1.5f * 0x1p-24f, 3.0f * 0x1p-26f, 1e-9f, 0.0f};
    const float starts[] = {0.0f, -0.0f, 1.0f, 0.5f, 0.3f, 0.99999994f, 1e-30f, 0x1p-20f, 0.75f};
    const struct {
        RampHold hold;
        float sign; // the direction the ramp moves in
    } holds[] = {{RampHold::BelowOne, 1.0f}, {RampHold::AboveZero, -1.0f}, {RampHold::NotNegative, -1.0f}};
    for (const auto& h : holds) {
        for (float m : moves) {
            const float move = h.sign * m;
            for (float start : starts) {
                // Counts on and beside multiples of 4 and 8 exercise full vectors and leftovers.
                // 3000 is long enough for a move of 1/1200 to cross from 0 to 1 and stop by its
                // hold.
                for (int count : {0, 1, 3, 4, 5, 8, 9, 17, 64, 511, 3000}) {
                    const Ramp plain = runRamp(kPlain.gainRamps.of(h.hold), count, start, move);
                    for (const auto* kernels : {&kSse2, &kBest}) {
                        const Ramp vector = runRamp(kernels->gainRamps.of(h.hold), count, start, move);
                        // A lambda, because gtest evaluates the streamed text only when an
                        // assertion fails.
                        const auto where = [&] {
                            return testing::Message() << (kernels == &kSse2 ? "SSE2" : "best") << " hold "
                                                      << int(h.hold) << " move " << move << " start " << start
                                                      << " count " << count;
                        };
                        // Checked first, since the loop below uses plain.made as the bound for
                        // both buffers.
                        ASSERT_EQ(plain.made, vector.made) << where();
                        ASSERT_EQ(bitsOf(plain.gain), bitsOf(vector.gain)) << where();
                        for (int k = 0; k < plain.made; ++k)
                            ASSERT_EQ(bitsOf(plain.gains[k]), bitsOf(vector.gains[k])) << where() << " frame " << k;
                        ASSERT_EQ(vector.gains[vector.made], -7.0f) << where();
                    }
                }
            }
        }
    }
}

TEST(GainRamp, StopsWhereTheGainStopsHolding)
{
    const struct {
        RampHold hold;
        float start;
        float move;
        int made;
        float gainAfter;
    } cases[] = {
        {RampHold::BelowOne, 0.0f, 0.25f, 4, 1.0f},     // 0, .25, .5, .75
        {RampHold::AboveZero, 1.0f, -0.25f, 4, 0.0f},   // 1, .75, .5, .25
        {RampHold::NotNegative, 1.0f, -0.25f, 5, -0.25f}, // and the frame at 0
        {RampHold::BelowOne, 1.0f, 0.25f, 0, 1.0f},
        {RampHold::AboveZero, 0.0f, -0.25f, 0, 0.0f},
        {RampHold::BelowOne, std::numeric_limits<float>::quiet_NaN(), 0.25f, 0, 0.0f},
    };
    for (const auto* kernels : {&kPlain, &kSse2, &kBest}) {
        for (const auto& c : cases) {
            // 100 is more than any of these ramps needs, so the hold is what stops them.
            const Ramp r = runRamp(kernels->gainRamps.of(c.hold), 100, c.start, c.move);
            EXPECT_EQ(r.made, c.made) << int(c.hold) << " from " << c.start;
            // NaN fails every ordered comparison, so that ramp makes no frame. Its gain is skipped
            // because NaN would equal no expected value.
            if (!std::isnan(c.start)) {
                EXPECT_EQ(r.gain, c.gainAfter) << int(c.hold) << " from " << c.start;
            }
            // Multiples of 0.25 are exact in binary, so the product equals the running sum; a move
            // such as 0.1 would not allow an exact comparison.
            for (int k = 0; k < r.made; ++k)
                EXPECT_EQ(r.gains[k], c.start + static_cast<float>(k) * c.move);
        }
    }
}
