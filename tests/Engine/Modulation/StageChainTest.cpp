#include "Engine/Modulation/Envelopes/StageChain.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

std::vector<float> chainNoise(int frames, uint32_t seed)
{
    std::vector<float> x(static_cast<size_t>(frames));
    for (float& v : x) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
    }
    return x;
}

bool sameChainBits(float a, float b)
{
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

// A stage's chain as the envelope sets one up: the ratio's powers, the
// floor and a stage's scale and offset.
struct ChainCase {
    double ratio;
    double scale;
    double offset;
    float amount;
    float outputOffset;
};

std::vector<double> chainPowers(double ratio)
{
    std::vector<double> p(9, 1.0);
    for (int k = 1; k <= 8; ++k)
        p[static_cast<size_t>(k)] = p[static_cast<size_t>(k - 1)] * ratio;
    return p;
}

// The gains of steps from..from+frames-1 one at a time, as the chain
// defines them.
struct ChainReference {
    std::vector<float> left;
    std::vector<float> right;
    double base;
    float last;
};

ChainReference chainReference(const ChainCase& c, const std::vector<double>& powers, double base, int from, int frames,
                    const std::vector<float>& left, const std::vector<float>& right)
{
    ChainReference r{left, right, base, 0.0f};
    double anchor = base;
    for (int i = 0; i < frames; ++i) {
        const int step = (from + i) % 8;
        const float v = static_cast<float>((anchor * powers[static_cast<size_t>(step)] - 0.075) * c.scale + c.offset);
        const float g = c.amount * v + c.outputOffset;
        r.left[static_cast<size_t>(i)] *= g;
        r.right[static_cast<size_t>(i)] *= g;
        r.last = v;
        if (step == 7)
            anchor *= powers[8];
    }
    r.base = anchor;
    return r;
}

} // namespace

// Every form gives the bits of the chain taken one step at a time: the
// gains on both channels, the last value and the anchor it moves on to,
// from every step of a chain, for lengths around whole chains and the
// block sizes a voice renders.
TEST(StageChainTest, EveryFormGivesTheStepsBits)
{
    const ChainCase cases[] = {
        {0.99995, -0.93023, 1.0697, 1.0f, 0.0f},  // a decay
        {0.9991, -0.93023, 0.6, 0.7f, 0.05f},     // a release from a lower level, an output offset
        {1.00003, 0.93023, -0.0698, 1.0f, 0.0f},  // an attack's rising curve
    };
    std::vector<int> lengths;
    for (int n = 1; n <= 41; ++n)
        lengths.push_back(n);
    for (int n : {63, 64, 65, 128, 255, 512})
        lengths.push_back(n);
    const std::vector<float> left = chainNoise(512, 7);
    const std::vector<float> right = chainNoise(512, 8);
    for (int level = 0; level <= static_cast<int>(platform::detectedSimdLevel()); ++level) {
        const stagechain::Kernels kernels = stagechain::Kernels::forLevel(static_cast<platform::SimdLevel>(level));
        for (const ChainCase& c : cases) {
            const std::vector<double> powers = chainPowers(c.ratio);
            stagechain::Chain chain;
            chain.powers = powers.data();
            chain.floor = 0.075;
            chain.scale = c.scale;
            chain.offset = c.offset;
            chain.amount = c.amount;
            chain.outputOffset = c.outputOffset;
            for (int from = 0; from < 8; ++from) {
                for (int frames : lengths) {
                    SCOPED_TRACE("level " + std::to_string(level) + ", ratio " + std::to_string(c.ratio) + ", from " +
                                 std::to_string(from) + ", frames " + std::to_string(frames));
                    const double base = 0.8123;
                    const ChainReference want = chainReference(c, powers, base, from, frames, left, right);
                    std::vector<float> mono = left;
                    std::vector<float> a = left;
                    std::vector<float> b = right;
                    double monoBase = base;
                    double stereoBase = base;
                    const float monoLast = kernels.scale(mono.data(), nullptr, frames, from, monoBase, chain);
                    const float stereoLast = kernels.scale(a.data(), b.data(), frames, from, stereoBase, chain);
                    EXPECT_EQ(std::bit_cast<uint64_t>(monoBase), std::bit_cast<uint64_t>(want.base));
                    EXPECT_EQ(std::bit_cast<uint64_t>(stereoBase), std::bit_cast<uint64_t>(want.base));
                    EXPECT_TRUE(sameChainBits(monoLast, want.last)) << monoLast << " against " << want.last;
                    EXPECT_TRUE(sameChainBits(stereoLast, want.last));
                    for (size_t i = 0; i < left.size(); ++i) {
                        // Frames past the block are left as they were.
                        ASSERT_TRUE(sameChainBits(mono[i], want.left[i])) << "mono frame " << i;
                        ASSERT_TRUE(sameChainBits(a[i], want.left[i])) << "left frame " << i;
                        ASSERT_TRUE(sameChainBits(b[i], want.right[i])) << "right frame " << i;
                    }
                }
            }
        }
    }
}
