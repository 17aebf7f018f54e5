/*
 * Checks a streaming a:b resampler through its outputs: its gain, the history it carries between
 * calls, its storing against its adding kernels, and the ratios it accepts. Most tests go through
 * convert, which sets a ratio on a fresh one-channel resampler, feeds it the input in chunks and
 * places each chunk's outputs after the last. History is kept per channel from one process call to
 * the next, so the size and order of the calls matter. Comparisons are exact, apart from those of
 * the gain and the ramp's steps, which allow a tolerance.
 */
#include "Engine/Render/RationalResampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using render::RationalResampler;

namespace {

// Each group of a inputs makes b outputs: at 3:2, 48 inputs give 32 outputs.
struct RatioCase {
    int a;
    int b;
};

constexpr RatioCase kRationalRatios[] = {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {3, 2}, {4, 3},
                                 {1, 2}, {1, 3}, {1, 4}, {2, 3}, {3, 4}};

// The seed fixes the sequence, so a failure repeats on the next run.
std::vector<float> noise(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v)
        x = d(rng);
    return v;
}

// Runs `in` through a fresh write-kernel resampler in calls of `chunk` inputs.
std::vector<float> convert(const RatioCase& r, const std::vector<float>& in, int chunk) {
    RationalResampler rs(1);
    // EXPECT, not ASSERT: a fatal assertion needs a function that returns void.
    EXPECT_TRUE(rs.setRatio(r.a, r.b, true));
    // The fill of -99 lies far from the outputs expected here, so a frame left unwritten shows in
    // the comparison.
    std::vector<float> out(static_cast<size_t>(rs.outputCount(static_cast<int32_t>(in.size()))), -99.0f);
    int outPos = 0;
    for (int pos = 0; pos < static_cast<int>(in.size()); pos += chunk) {
        // The last call takes what is left: 144 inputs in chunks of 15 end with one of 9. Chunks
        // have to be whole groups of r.a inputs, as a part group makes no output and the result
        // would come out short.
        const int n = std::min<int>(chunk, static_cast<int>(in.size()) - pos);
        rs.process(0, in.data() + pos, out.data() + outPos, n);
        outPos += rs.outputCount(n);
    }
    return out;
}

TEST(RationalResamplerTest, ConstantInputPassesAtUnityGainOnceTheHistoryIsFilled) {
    for (const RatioCase& r : kRationalRatios) {
        // 48 divides by every input term in the table (1 to 4), so no ratio ends on a part group.
        const std::vector<float> in(48, 1.0f);
        const std::vector<float> out = convert(r, in, 48);
        ASSERT_EQ(out.size(), in.size() / static_cast<size_t>(r.a) * static_cast<size_t>(r.b));
        // Every filter looks back at most five inputs.
        for (size_t i = out.size() / 2; i < out.size(); ++i)
            EXPECT_NEAR(out[i], 1.0f, 2e-3f) << r.a << ":" << r.b << " output " << i;
    }
}

TEST(RationalResamplerTest, SplittingTheInputIntoGroupsGivesTheSameOutputAsOneCall) {
    const std::vector<float> in = noise(144, 7);
    for (const RatioCase& r : kRationalRatios) {
        const std::vector<float> whole = convert(r, in, 144);
        for (int groups : {1, 2, 5}) {
            // A chunk of whole groups keeps the split on group borders, so that only the history
            // carried between calls can make a difference.
            const std::vector<float> split = convert(r, in, r.a * groups);
            EXPECT_EQ(split, whole) << r.a << ":" << r.b << " in calls of " << groups << " groups";
        }
    }
}

TEST(RationalResamplerTest, AFreshResamplerStartsFromSilence) {
    // The history before the first input counts as zeros, whatever the
    // memory held before.
    const std::vector<float> ones(4, 1.0f);
    struct Case {
        RatioCase r;
        float first;
    };
    // A first output below 1 shows how much of the filter still falls on the zeros before the
    // input: at 2:1, 0.75 leaves a quarter for them, and at 1:2 the whole output comes from the
    // history.
    const Case cases[] = {
        {{2, 1}, 0.75f},
        {{1, 3}, 0.25f},
        {{1, 2}, 0.0f},
        {{3, 2}, 0.5f},
    };
    for (const Case& c : cases) {
        const std::vector<float> out = convert(c.r, ones, 4);
        EXPECT_EQ(out[0], c.first) << c.r.a << ":" << c.r.b;
    }
}

TEST(RationalResamplerTest, ResetClearsTheHistoryOfEveryChannel) {
    RationalResampler rs(3);
    ASSERT_TRUE(rs.setRatio(1, 2, true));
    const std::vector<float> in = noise(12, 3);
    std::vector<float> out(24);
    // Noise goes through each channel first, so that the reset has a history to clear; the outputs
    // themselves are not looked at.
    for (int c = 0; c < 3; ++c)
        rs.process(c, in.data(), out.data(), 12);
    rs.reset();
    for (int c = 0; c < 3; ++c)
        for (float s : rs.channelState(c))
            EXPECT_EQ(s, 0.0f);
}

TEST(RationalResamplerTest, AddKernelsAddWhatTheWriteKernelsStore) {
    const std::vector<float> in = noise(48, 11);
    for (const RatioCase& r : kRationalRatios) {
        const std::vector<float> written = convert(r, in, 48);
        RationalResampler rs(1);
        ASSERT_TRUE(rs.setRatio(r.a, r.b, false));
        std::vector<float> out(written.size(), 0.5f);
        rs.process(0, in.data(), out.data(), 48);
        // Exact equality holds only if the adding kernel works out the same whole output first and
        // then adds it in one rounding; adding term by term could round differently.
        for (size_t i = 0; i < out.size(); ++i)
            EXPECT_EQ(out[i], 0.5f + written[i]) << r.a << ":" << r.b << " output " << i;
    }
}

TEST(RationalResamplerTest, InterpolatorsFollowARampInEvenSteps) {
    // The Catmull-Rom ratios reproduce a straight line, so their outputs on
    // a ramp step by a : b evenly.
    for (const RatioCase& r : {RatioCase{1, 2}, RatioCase{3, 4}, RatioCase{4, 3}}) {
        std::vector<float> ramp(48);
        for (size_t i = 0; i < ramp.size(); ++i)
            ramp[i] = static_cast<float>(i);
        const std::vector<float> out = convert(r, ramp, 48);
        const float step = static_cast<float>(r.a) / static_cast<float>(r.b);
        // Skips the outputs that still reach into the zeros before the ramp: at 1:2, output 12
        // stands at input 6, beyond the reach of five inputs.
        for (size_t i = 12; i + 1 < out.size(); ++i)
            EXPECT_NEAR(out[i + 1] - out[i], step, 0.02f) << r.a << ":" << r.b << " output " << i;
    }
}

TEST(RationalResamplerTest, SetRatioReducesOnlyWholeMultiplesAndRejectsPairsWithoutAKernel) {
    struct Case {
        int a, b;
        bool accepted;
        int inputTerm, outputTerm;
    };
    // A pair is reduced only when its output term divides its input term: 6:2 becomes 3:1, but 2:4
    // and 6:4 are refused although 1:2 and 3:2 have kernels. The terms expected after a refusal
    // are the 3:2 set beforehand.
    const Case cases[] = {
        {4, 2, true, 2, 1}, {6, 2, true, 3, 1}, {8, 2, true, 4, 1}, {3, 3, true, 1, 1},
        {2, 4, false, 3, 2}, {5, 1, false, 3, 2}, {6, 4, false, 3, 2},
        // A zero or negative term would divide by zero in the reduction.
        {1, 0, false, 3, 2}, {0, 1, false, 3, 2}, {-2, 1, false, 3, 2},
    };
    for (const Case& c : cases) {
        RationalResampler rs(1);
        ASSERT_TRUE(rs.setRatio(3, 2, true));
        const RationalResampler::Kernel before = rs.kernel();
        // Asks for adding where the ratio before was set to store, so a refused call that still
        // changed the mode would show in writes().
        EXPECT_EQ(rs.setRatio(c.a, c.b, false), c.accepted) << c.a << ":" << c.b;
        EXPECT_EQ(rs.inputTerm(), c.inputTerm) << c.a << ":" << c.b;
        EXPECT_EQ(rs.outputTerm(), c.outputTerm) << c.a << ":" << c.b;
        if (!c.accepted) {
            EXPECT_EQ(rs.kernel(), before);
            EXPECT_TRUE(rs.writes());
        }
    }
}

TEST(RationalResamplerTest, StartsAtOneToOneAddingTheInput) {
    RationalResampler rs(2);
    EXPECT_EQ(rs.inputTerm(), 1);
    EXPECT_EQ(rs.outputTerm(), 1);
    EXPECT_FALSE(rs.writes());
    const float in[3] = {1.0f, 2.0f, 3.0f};
    float out[3] = {1.0f, 1.0f, 1.0f};
    rs.process(1, in, out, 3);
    EXPECT_EQ(out[0], 2.0f);
    EXPECT_EQ(out[2], 4.0f);
}

TEST(RationalResamplerTest, APartGroupProducesNothingButEntersTheHistory) {
    // 2:1 over [a b c] then [d e]: the second call's first output reaches
    // back to c.
    RationalResampler rs(1);
    // The four history values matter here: c is 4 and counts a quarter in the next output, which
    // gives 1 as d and e are zero.
    ASSERT_TRUE(rs.setRatio(2, 1, true));
    const float first[3] = {1.0f, 1.0f, 4.0f};
    float out[2] = {-1.0f, -1.0f};
    rs.process(0, first, out, 3);
    EXPECT_EQ(out[1], -1.0f);
    const float second[2] = {0.0f, 0.0f};
    rs.process(0, second, out, 2);
    EXPECT_EQ(out[0], 1.0f);
}

} // namespace
