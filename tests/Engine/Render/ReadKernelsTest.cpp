/*
 * Checks the kernels that read, interpolate and copy sample frames, first against formulas and
 * ramps, then the vector forms bit for bit against the plain ones. A kernel takes a cursor and a
 * position counted from 1: whole position p is frame cursor + p - 1, or cursor - (p - 1) in
 * reverse. It moves the position on, counts the remaining frames down and stops at the count or at
 * end, whichever comes first; the grid kernels take no end. The runKernel and copy helpers pick
 * format, direction and kernel table, so that one test body covers them all.
 */
#include "Engine/Render/Kernels/RenderKernels.h"

#include "RenderTestSupport.h"
#include "platform/Simd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

using namespace render_test;

namespace {

// One kernel call on any format, direction and step kind: the reverse
// kernels in their only form, the forward ones from the plain table or from
// the best.
struct KernelCall {
    Format format = Format::Float;
    bool reverse = false;
    bool pitchBuffer = false;
    // Picks the best table over the plain one; it has no effect on a reverse call, which does not
    // go through a table.
    bool vector = false;
};

// Position and count are updated in place, as the kernels do it: on return position is where the
// next read goes on and count is the number of frames still wanted. Pitch is read only by the
// pitch-buffer forms.
template <class Frames>
void runKernel(const KernelCall& k, const typename Frames::Data* cursor, float* out, const float* pitch,
               double& position, float step, int& count, int end)
{
    const render::ReadKernelSet<Frames>& set = (k.vector ? kBestKernels : kPlainKernels).of<Frames>();
    if (k.reverse && k.pitchBuffer)
        render::interpolate<Frames, true, true>(cursor, out, pitch, position, step, count, end);
    else if (k.reverse)
        render::interpolate<Frames, true, false>(cursor, out, nullptr, position, step, count, end);
    else if (k.pitchBuffer)
        set.interpolatePitch(cursor, out, pitch, position, step, count, end);
    else
        set.interpolate(cursor, out, nullptr, position, step, count, end);
}

// Turns the format chosen at run time into the template instance, with the cursor cursorFrame
// frames into the sample's first channel.
void runKernel(const KernelCall& k, const TestSample& s, int cursorFrame, float* out, const float* pitch,
               double& position, float step, int& count, int end)
{
    switch (k.format) {
    case Format::Float:
        runKernel<FloatFrames>(k, s.floatFrame0(0) + cursorFrame, out, pitch, position, step, count, end);
        break;
    case Format::Int24:
        // 24-bit data is addressed in bytes, three to a frame.
        runKernel<Int24Frames>(k, s.int24Frame0(0) + 3 * cursorFrame, out, pitch, position, step, count, end);
        break;
    case Format::Int16:
        runKernel<Int16Frames>(k, s.int16Frame0(0) + cursorFrame, out, pitch, position, step, count, end);
        break;
    }
}

// A mono sample of random 16-bit values (and their wider forms), frames
// long with the room around them, drawn from random.
TestSample randomTestSample(std::mt19937& random, int frames)
{
    std::uniform_int_distribution<int> sampleValue(-32768, 32767);
    // The 40 extra values cover frames -16 to frames + 23, as the lookup below shifts k by 16; a
    // sample that asked for more room around its frames would index outside the vector.
    std::vector<int32_t> data(static_cast<size_t>(frames) + 40);
    for (auto& x : data)
        x = sampleValue(random);
    // The lambda refers to the local vector, so it can be called only until this function returns.
    return TestSample(frames, 1, [&](int, int k) { return data[static_cast<size_t>(k + 16)]; });
}

// The Lagrange cubic through four points, in double precision.
double lagrangeReference(double a, double b, double c, double e, double f)
{
    // The points stand at -1, 0, 1 and 2, and f runs from b at 0 to c at 1. Halfway, the weights
    // are -1/16, 9/16, 9/16 and -1/16; at f = 0 only b is left.
    return -f * (f - 1) * (f - 2) / 6 * a + (f + 1) * (f - 1) * (f - 2) / 2 * b - (f + 1) * f * (f - 2) / 2 * c
        + (f + 1) * f * (f - 1) / 6 * e;
}

} // namespace

TEST(ReadKernels, FormulaAtChosenFractions)
{
    // Irregular data, so that every weight matters.
    auto s = std::make_unique<TestSample>(64, 1, [](int, int k) { return (k * 7919) % 2003 - 1000; });
    // All but 0.999 are exact in binary; that one is rounded when the position becomes a float.
    const double values[] = {0.0, 0.125, 0.25, 0.5, 0.75, 0.9375, 0.999};
    for (Format format : kAllFormats) {
        for (bool reverse : {false, true}) {
            for (double f : values) {
                // Either direction reads four frames well inside the 64: 21 to 24 forwards, 39 to
                // 36 backwards.
                const int cursor = reverse ? 40 : 20;
                // Goes through float so that the fraction is the very one h is worked out from
                // below; otherwise the exact comparison with lagrange4 would fail at 0.999.
                double position = static_cast<float>(3.0 + f);
                int count = 1;
                float out = -9.0f;
                runKernel({format, reverse, false, false}, *s, cursor, &out, nullptr, position, 0.0f, count, 100);
                // Repeats the sample's own formula for the m-th frame from the cursor in reading
                // direction, so the expected value does not depend on the sample's stored data.
                auto frame = [&](int m) {
                    return double(intToFloat((reverse ? cursor - m : cursor + m) * 7919 % 2003 - 1000));
                };
                // Position 3 + f lies between the frames read at 2 and 3 (forwards
                // frames cursor + 2 and + 3, backwards cursor - 2 and - 3).
                const double expected = lagrangeReference(frame(1), frame(2), frame(3), frame(4), f);
                EXPECT_NEAR(out, expected, 2e-6) << formatName(format) << " reverse " << reverse << " f " << f;
                // lagrange4 counts from its first point, so the second point, where f is 0, stands
                // at 1. Subtracting 3 first keeps the bits of the fraction as the float position
                // holds it.
                const float h = (float(3.0 + f) - 3.0f) + 1.0f;
                EXPECT_EQ(out, lagrange4(float(frame(1)), float(frame(2)), float(frame(3)), float(frame(4)), h));
                if (f == 0.0) {
                    EXPECT_EQ(out, float(frame(2))) << "a whole position is the frame itself";
                }
            }
        }
    }
}

TEST(ReadKernels, CubicDataIsReproducedAtEveryPosition)
{
    // Lagrange through four points reproduces any cubic exactly.
    auto cubic = [](double k) { return k * k * k - 45.0 * k * k + 500.0 * k; };
    // The cubic gives whole numbers at whole frames, and over frames 0 to 31 they stay far inside
    // 16 bits, so no format rounds the data.
    auto s = std::make_unique<TestSample>(32, 1, [&](int, int k) { return int32_t(cubic(k)); });
    for (Format format : kAllFormats) {
        float out[64];
        double position = 1.0f;
        int count = 64;
        // The count runs out first: the 64th frame is read at 1 + 63 * 0.37 = 24.31, short of the
        // end at 30.
        runKernel({format, false, false, false}, *s, 0, out, nullptr, position, 0.37f, count, 30);
        // Position 1 is frame 0, so x, the place on the cubic, starts one below the position.
        double x = 0.0;
        for (int j = 0; j < 64 - count; ++j) {
            EXPECT_NEAR(out[j], cubic(x) / 32768.0, 1e-5) << formatName(format) << " frame " << j;
            x += 0.37;
        }
    }
}

TEST(ReadKernels, HalfStepFromOneStopsAtTheEnd)
{
    auto s = TestSample::ramp(32);
    for (Format format : kAllFormats) {
        for (bool vector : {false, true}) {
            float out[10] = {};
            double position = 1.0f;
            int count = 10;
            // Reads at 1, 1.5, 2 and 2.5; the next position, 3, is the end, which is not read.
            // Four of the ten frames are done, so six are left.
            runKernel({format, false, false, vector}, *s, 0, out, nullptr, position, 0.5f, count, 3);
            ASSERT_EQ(count, 6) << formatName(format);
            EXPECT_EQ(position, 3.0f);
            EXPECT_EQ(rampFrame(out[0]), 0);
            // Position 1.5 lies between frames 0 and 1, and its first point is the frame before
            // the cursor, with value 99; a read from position 1 therefore needs a frame in front
            // of the cursor.
            EXPECT_EQ(out[1], lagrange4(intToFloat(99), intToFloat(100), intToFloat(101), intToFloat(102), 1.5f));
            EXPECT_EQ(rampFrame(out[2]), 1);
            EXPECT_NEAR(out[3], intToFloat(kRampOffset + 1) + 0.5f / 32768.0f, 1e-7); // a ramp stays a ramp
        }
    }
}

TEST(ReadKernels, NothingToDoLeavesEverythingAsItWas)
{
    auto s = TestSample::ramp(32);
    struct Case {
        int count;
        double position;
        int end;
    };
    // A count of zero, a negative count, a position exactly at the end, and one beyond it. Each
    // has to return before the first write and before the position moves.
    const Case cases[] = {{0, 1.0f, 10}, {-3, 1.0f, 10}, {5, 4.0f, 4}, {5, 7.5f, 4}};
    for (const Case& c : cases) {
        for (Format format : kAllFormats) {
            for (bool reverse : {false, true}) {
                for (bool pitchBuffer : {false, true}) {
                    for (bool vector : {false, true}) {
                        float out[8] = {-9, -9, -9, -9, -9, -9, -9, -9};
                        const float pitch[8] = {1, 1, 1, 1, 1, 1, 1, 1};
                        double position = c.position;
                        int count = c.count;
                        runKernel({format, reverse, pitchBuffer, vector}, *s, 16, out, pitch, position, 1.5f, count,
                                  c.end);
                        EXPECT_EQ(count, c.count);
                        EXPECT_EQ(position, c.position);
                        EXPECT_EQ(out[0], -9.0f);
                    }
                }
            }
        }
    }
}

TEST(ReadKernels, ReverseReadsTheMirroredFrames)
{
    auto s = TestSample::ramp(32);
    for (Format format : kAllFormats) {
        float out[4];
        double position = 1.0f;
        int count = 4;
        // The position still grows in reverse; only the frames run down. Positions 1, 2, 3 and 4
        // from cursor 20 read frames 20, 19, 18 and 17.
        runKernel({format, true, false, false}, *s, 20, out, nullptr, position, 1.0f, count, 100);
        EXPECT_EQ(rampFrame(out[0]), 20);
        EXPECT_EQ(rampFrame(out[1]), 19);
        EXPECT_EQ(rampFrame(out[3]), 17);
    }
}

TEST(ReadKernels, PitchBufferScalesEachStep)
{
    auto s = TestSample::ramp(64);
    const float pitch[6] = {1.0f, 2.0f, 0.5f, 0.5f, 3.0f, 1.0f};
    for (Format format : kAllFormats) {
        for (bool vector : {false, true}) {
            float out[6];
            double position = 1.0f;
            int count = 6;
            runKernel({format, false, true, vector}, *s, 0, out, pitch, position, 2.0f, count, 100);
            // Positions 1, 3, 7, 8, 9, 15 read frames 0, 2, 6, 7, 8, 14.
            const int expected[6] = {0, 2, 6, 7, 8, 14};
            for (int j = 0; j < 6; ++j)
                EXPECT_EQ(rampFrame(out[j]), expected[j]) << formatName(format) << " vector " << vector;
            // Each ratio scales the step taken after its own frame, so the last one counts too: 15
            // + 2 * 1 = 17.
            EXPECT_EQ(position, 17.0f);
        }
    }
}

TEST(ReadKernels, VectorMembersGiveThePlainBits)
{
    std::mt19937 random(7);
    // The furthest read starts at cursor 3 with a position below 511, so it ends at frame 514,
    // inside the 560.
    const TestSample s = randomTestSample(random, 560);

    const float steps[] = {0.05f, 0.1f, 0.124f, 0.125f, 0.5f, 0.99999f, 1.0f, 1.5f, 3.7f, 7.9f};
    std::uniform_real_distribution<float> pitchValue(0.0f, 2.5f);
    alignas(16) float pitch[300];
    for (float& p : pitch)
        p = pitchValue(random);

    for (Format format : kAllFormats) {
        for (bool pitchBuffer : {false, true}) {
            for (float step : steps) {
                // Shifts output and pitch together through each float offset within a 16-byte
                // block, which covers the frames a vector form may have to do singly before or
                // after its blocks.
                for (int align = 0; align < 4; ++align) {
                    // Both ways of stopping occur: 250 steps of 0.05 reach only about 13.5 and run
                    // out of count, while larger steps or small ends stop at the end.
                    for (int end : {3, 17, 18, 19, 20, 64, 511}) {
                        // The last start differs from 1 by less than a float can hold there, so a
                        // kernel that kept its position in a float would lose it.
                        for (double start : {1.0, 1.3, 1.999, 1.0 + 0x1p-40}) {
                            alignas(16) float plain[300];
                            alignas(16) float vector[300];
                            std::memset(plain, 0, sizeof plain);
                            std::memset(vector, 0, sizeof vector);
                            double p1 = start;
                            double p2 = start;
                            int c1 = 250;
                            int c2 = 250;
                            runKernel({format, false, pitchBuffer, false}, s, 3, plain + align, pitch + align, p1,
                                      step, c1, end);
                            runKernel({format, false, pitchBuffer, true}, s, 3, vector + align, pitch + align, p2,
                                      step, c2, end);
                            ASSERT_EQ(c1, c2) << formatName(format) << " step " << step << " end " << end;
                            ASSERT_EQ(p1, p2);
                            // Compares the whole arrays, zeroed before, so a write in front of the
                            // first frame or past the last one shows as well as a wrong frame.
                            ASSERT_EQ(0, std::memcmp(plain, vector, sizeof plain))
                                << formatName(format) << " step " << step << " align " << align << " end " << end;
                        }
                    }
                }
            }
        }
    }
}

// The grid kernel of every level gives the plain interpolation's frames
// and end position, whatever the fraction it starts from; its pair form
// gives each of two channels (other) the same as the plain interpolation
// of that channel alone.
template <class Frames>
void expectGridGivesThePlainBits(const typename Frames::Data* cursor, const typename Frames::Data* other,
                                 const char* format)
{
    const float steps[] = {0.05f, 0.124f, 0.5f, 0.99999f, 1.0f, 1.12246f, 3.7f, 7.9f};
    for (platform::SimdLevel level : {platform::SimdLevel::Plain, platform::SimdLevel::Sse2, platform::SimdLevel::Avx2}) {
        // Levels above the processor's own are skipped, as their instructions could not run here.
        if (static_cast<int>(level) > static_cast<int>(platform::detectedSimdLevel()))
            continue;
        const render::RenderKernels kernels = render::RenderKernels::forLevel(level);
        const render::ReadKernelSet<Frames>& set = kernels.of<Frames>();
        for (float step : steps) {
            // Every count is a multiple of 8, so these calls say nothing about how the grid
            // kernels treat other counts.
            for (int count : {8, 32, 64}) {
                for (double start : {1.0, 1.3, 1.999, 1.0 + 0x1p-40}) {
                    alignas(32) float plain[64] = {};
                    alignas(32) float grid[64] = {};
                    double expected = start;
                    int left = count;
                    // An end far out of reach leaves the count as the only stop, as the grid
                    // kernel has no end to check. The frames must therefore be there: 64 steps of
                    // 7.9 reach about 508 frames past the cursor.
                    render::interpolate<Frames, false, false>(cursor, plain, nullptr, expected, step, left, 1 << 30);
                    FixedPosition at = toFixed(start);
                    set.interpolateGrid(cursor, grid, at, step, count);
                    // The grid kernel keeps its position in fixed point, so the plain kernel's
                    // double is converted before the two are compared.
                    ASSERT_EQ(toFixed(expected), at)
                        << format << " " << platform::simdLevelName(level) << " step " << step << " count " << count;
                    // Takes in all 64 frames, so for counts of 8 and 32 the frames behind the run
                    // must still be zero.
                    ASSERT_EQ(0, std::memcmp(plain, grid, sizeof plain))
                        << format << " " << platform::simdLevelName(level) << " step " << step << " count " << count
                        << " from " << start;

                    alignas(32) float plainOther[64] = {};
                    double otherEnd = start;
                    // The plain read above counted left down to zero, so it is set again before
                    // the second channel is read.
                    left = count;
                    render::interpolate<Frames, false, false>(other, plainOther, nullptr, otherEnd, step, left,
                                                              1 << 30);
                    alignas(32) float pair[2][64] = {};
                    FixedPosition both = toFixed(start);
                    // One position serves both channels, and it has to end where a single read
                    // ends.
                    set.interpolateGridPair(cursor, other, pair[0], pair[1], both, step, count);
                    ASSERT_EQ(toFixed(expected), both) << format << " " << platform::simdLevelName(level) << " pair";
                    ASSERT_EQ(0, std::memcmp(plain, pair[0], sizeof plain))
                        << format << " " << platform::simdLevelName(level) << " pair, first channel, step " << step
                        << " count " << count << " from " << start;
                    ASSERT_EQ(0, std::memcmp(plainOther, pair[1], sizeof plainOther))
                        << format << " " << platform::simdLevelName(level) << " pair, second channel, step " << step
                        << " count " << count << " from " << start;
                }
            }
        }
    }
}

TEST(ReadKernels, GridMembersGiveThePlainBits)
{
    std::mt19937 random(11);
    const TestSample s = randomTestSample(random, 680);
    const TestSample o = randomTestSample(random, 680); // a second channel
    // Cursors count in the format's own units: 9 bytes are 3 frames of 24-bit data. The float and
    // 16-bit channels start at different frames (3 and 5, 3 and 7), so a pair kernel cannot take
    // one cursor for both.
    expectGridGivesThePlainBits<FloatFrames>(s.floatFrame0(0) + 3, o.floatFrame0(0) + 5, "float");
    expectGridGivesThePlainBits<Int24Frames>(s.int24Frame0(0) + 9, o.int24Frame0(0) + 9, "24-bit");
    expectGridGivesThePlainBits<Int16Frames>(s.int16Frame0(0) + 3, o.int16Frame0(0) + 7, "16-bit");
}

namespace {

// One channel of frames in each format, drawn from random over the whole
// range of its integers (the 24-bit ones with their low byte too), with the
// extremes and runs of small values, where the interpolation's terms cancel.
struct WideFrames {
    static constexpr int kFrames = 700;
    // Frames kept on either side of the 700, as the interpolation reads one frame before its
    // position's frame and two after it.
    static constexpr int kRoom = 16;

    explicit WideFrames(std::mt19937& random)
    {
        std::uniform_int_distribution<int32_t> wide(-(1 << 23), (1 << 23) - 1);
        std::uniform_int_distribution<int32_t> small(-3, 3);
        for (int k = 0; k < kFrames + 2 * kRoom; ++k) {
            int32_t v = k % 50 < 10 ? small(random) : wide(random);
            // Two neighbouring frames in every 97 go from the highest to the lowest 24-bit value,
            // the largest step the format can hold. They also replace a small value where the two
            // patterns meet.
            if (k % 97 == 5)
                v = (1 << 23) - 1;
            if (k % 97 == 6)
                v = -(1 << 23);
            // Stored least significant byte first, the order in which Int24Frames reads them; the
            // sign is in the third byte.
            int24.push_back(static_cast<uint8_t>(v));
            int24.push_back(static_cast<uint8_t>(v >> 8));
            int24.push_back(static_cast<uint8_t>(v >> 16));
            const int32_t v16 = k % 50 < 10 ? v : v >> 8;
            int16.push_back(static_cast<int16_t>(v16));
            floats.push_back(static_cast<float>(v16) * 0x1p-15f);
        }
    }
    // Points at frame 0, behind the room, so that a kernel may read frames before its cursor.
    template <class Frames>
    const typename Frames::Data* frame0() const
    {
        if constexpr (std::is_same_v<Frames, FloatFrames>)
            return floats.data() + kRoom;
        else if constexpr (std::is_same_v<Frames, Int24Frames>)
            return int24.data() + 3 * kRoom;
        else
            return int16.data() + kRoom;
    }

    std::vector<float> floats;
    std::vector<uint8_t> int24;
    std::vector<int16_t> int16;
};

// The advance kernels (pitchAdvances, then interpolateAdvance) give the
// pitch-buffer read's bits: its frames, end position and count, and its
// pitch buffer cleaned as the reader cleans it; every level that has them
// as the plain forms do.
template <class Frames>
void expectAdvancesGiveThePitchReadsBits(const WideFrames& frames, const char* format)
{
    std::mt19937 random(23);
    std::uniform_real_distribution<float> near(0.9f, 1.1f);
    std::uniform_real_distribution<float> wide(0.0f, 300.0f);
    // Ratios a pitch buffer should not be trusted to be free of: negative, negative zero, not a
    // number, infinite, denormal, and values at and above 256. The expected result for each is
    // whatever cleanRatio makes of it.
    const float dirty[] = {-1.0f, -0.0f, std::nanf(""), INFINITY, -INFINITY, 1e-42f, 256.0f, 257.0f, 0.0f};
    // Three buffers of ratios, each tried with every step. They hold 520 entries, so that the
    // longest run, 512 from offset 3, fits.
    alignas(32) float ratios[3][520];
    for (int j = 0; j < 520; ++j) {
        ratios[0][j] = near(random);
        // Every seventh entry is a dirty one, and since 7 and 9 share no factor all nine come up
        // in turn: entry 3 takes dirty[3], entry 10 dirty[1], entry 17 dirty[8].
        ratios[1][j] = j % 7 == 3 ? dirty[j % 9] : wide(random);
        ratios[2][j] = j % 16 < 8 ? 1e-6f : 2.0f; // frames whose advance truncates, beside whole ones
    }
    // Steps up to kMaxVoiceStep and beyond it (where the vector form leaves
    // the steps to the plain one), tiny ones whose advances truncate, and 0.
    const float steps[] = {0.0f, 1e-4f, 0.3f, 0.99999f, 1.0f, 1.37f, 7.9f, kMaxVoiceStep, 100.0f};
    const typename Frames::Data* cursor = frames.frame0<Frames>();
    // The plain forms, and the table's of each level that has them.
    struct Forms {
        const char* name;
        render::PitchAdvancesKernel advances;
        render::InterpolateAdvanceKernel<Frames> interpolate;
    };
    // The plain forms are compared first, so a failure there points at the split into two kernels
    // and not at a vector level.
    std::vector<Forms> forms{{"plain", render::pitchAdvances, render::interpolateAdvance<Frames>}};
    for (platform::SimdLevel level :
         {platform::SimdLevel::Sse2, platform::SimdLevel::Avx2, platform::SimdLevel::Avx512}) {
        const render::RenderKernels kernels = render::RenderKernels::forLevel(level);
        // A level without an advance kernel has a null pointer in its table and is left out, like
        // a level the processor lacks.
        if (level <= platform::detectedSimdLevel() && kernels.pitchAdvances)
            forms.push_back({platform::simdLevelName(level), kernels.pitchAdvances,
                             kernels.of<Frames>().interpolateAdvance});
    }
    for (const auto& ratio : ratios) {
        for (float step : steps) {
            for (int align : {0, 3}) {
                // Ends above 700 are cut to the frames there are, so the last one means the whole
                // data and not an endless read.
                for (int end : {5, 40, 333, 1 << 30}) {
                    for (int count : {7, 64, 250, 512}) {
                        for (double start : {1.0, 1.999, 1.0 + 0x1p-40}) {
                            // The reference: cleaned ratios, the pitch-buffer kernel.
                            alignas(32) float cleaned[520];
                            // Cleans the whole buffer beforehand, as the pitch-buffer kernel takes
                            // its ratios as they are.
                            for (int j = 0; j < 520; ++j)
                                cleaned[j] = render::cleanRatio(ratio[j]);
                            alignas(32) float expected[520] = {};
                            double expectedEnd = start;
                            int expectedLeft = count;
                            render::interpolate<Frames, false, true>(cursor, expected + align, cleaned + align,
                                                                     expectedEnd, step, expectedLeft,
                                                                     std::min(end, WideFrames::kFrames));
                            for (const Forms& form : forms) {
                                alignas(32) float pitch[520];
                                // Each form gets its own copy, as the advance kernel cleans the
                                // buffer it is given and would leave nothing to clean for the
                                // next.
                                std::memcpy(pitch, ratio, sizeof pitch);
                                alignas(32) FixedPosition advance[520];
                                alignas(32) float out[520] = {};
                                double at = start;
                                int left = count;
                                // Runs over all count ratios before anything is read, without
                                // knowing where the read will stop. The interpolation then takes
                                // its steps from advance and needs neither the ratios nor the
                                // step.
                                form.advances(pitch + align, advance, count, step);
                                form.interpolate(cursor, out + align, advance, at, left,
                                                 std::min(end, WideFrames::kFrames));
                                const std::string where = std::string(format) + " " + form.name + " step "
                                                          + std::to_string(step) + " end " + std::to_string(end)
                                                          + " count " + std::to_string(count);
                                ASSERT_EQ(left, expectedLeft) << where;
                                // The end position must be equal to the last bit, as the next read
                                // goes on from it and a small difference would carry through all
                                // later frames.
                                ASSERT_EQ(at, expectedEnd) << where;
                                ASSERT_EQ(0, std::memcmp(out, expected, sizeof out)) << where;
                                // Compares count ratios even if the read stopped early at the end,
                                // since they are cleaned before the read. Entries outside the run
                                // are not compared.
                                ASSERT_EQ(0, std::memcmp(pitch + align, cleaned + align, count * sizeof(float))) << where;
                            }
                        }
                    }
                }
            }
        }
    }
}

} // namespace

TEST(ReadKernels, AdvanceKernelsGiveThePitchReadsBits)
{
    std::mt19937 random(19);
    const WideFrames frames(random);
    expectAdvancesGiveThePitchReadsBits<FloatFrames>(frames, "float");
    expectAdvancesGiveThePitchReadsBits<Int24Frames>(frames, "24-bit");
    expectAdvancesGiveThePitchReadsBits<Int16Frames>(frames, "16-bit");
}

TEST(ReadKernels, ConversionOfIntegerFrames)
{
    // 24-bit frames as stored bytes, least significant first.
    struct Case {
        uint8_t bytes[3];
        float value;
    };
    // The value is the signed 24-bit number over 2^23: ff ff 7f is 8388607 / 8388608, just below
    // 1, and 00 00 80 is exactly -1. The case ff ff ff is -1 / 2^23 and fails if the sign is not
    // extended.
    const Case cases[] = {
        {{0xff, 0xff, 0x7f}, 0.99999988079071044921875f},
        {{0x00, 0x00, 0x80}, -1.0f},
        {{0xff, 0xff, 0xff}, -1.1920928955078125e-07f},
        {{0x01, 0x00, 0x00}, 1.1920928955078125e-07f},
        {{0x00, 0x00, 0x00}, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Int24Frames::value(c.bytes, 0), c.value);

    const int16_t extremes[] = {-32768, 32767, -1};
    EXPECT_EQ(Int16Frames::value(extremes, 0), -1.0f);
    // The range is not symmetric: dividing by 32768 makes the lowest value exactly -1, while the
    // highest stays one step short of 1.
    EXPECT_EQ(Int16Frames::value(extremes, 1), 32767.0f / 32768.0f);
    EXPECT_EQ(Int16Frames::value(extremes, 2), -1.0f / 32768.0f);

    // Codes 1, 2 and 3 stand for 2, 3 and 4 bytes; 0 and a code outside the known ones both give
    // 0.
    EXPECT_EQ(bytesPerSampleCode(0), 0);
    EXPECT_EQ(bytesPerSampleCode(1), 2);
    EXPECT_EQ(bytesPerSampleCode(2), 3);
    EXPECT_EQ(bytesPerSampleCode(3), 4);
    EXPECT_EQ(bytesPerSampleCode(7), 0);
    Sample empty;
    EXPECT_EQ(bytesPerSampleCode(empty), 0) << "a sample without data";
}

namespace {

// The plain forward copy, the best table's forward copy, and the reverse
// copy in its only form.
enum class Copy { Forward, ForwardVector, Reverse };

// Index and count are updated in place: the index moves on by the frames copied and the count
// falls by as many. Index 1 is the frame at the cursor, as with the positions of the interpolating
// kernels.
template <class Frames>
void copy(Copy which, const typename Frames::Data* cursor, float* out, int& index, int& count, int end)
{
    if (which == Copy::Reverse)
        render::copyFrames<Frames, true>(cursor, out, index, count, end);
    else
        (which == Copy::Forward ? kPlainKernels : kBestKernels).of<Frames>().copy(cursor, out, index, count, end);
}

// Picks the template instance for the format; a 24-bit cursor moves three bytes per frame.
void copy(Copy which, Format format, const TestSample& s, int cursorFrame, float* out, int& index, int& count,
          int end)
{
    switch (format) {
    case Format::Float:
        copy<FloatFrames>(which, s.floatFrame0(0) + cursorFrame, out, index, count, end);
        break;
    case Format::Int24:
        copy<Int24Frames>(which, s.int24Frame0(0) + 3 * cursorFrame, out, index, count, end);
        break;
    case Format::Int16:
        copy<Int16Frames>(which, s.int16Frame0(0) + cursorFrame, out, index, count, end);
        break;
    }
}

} // namespace

TEST(ReadKernels, CopiesTheFramesOfTheirIndices)
{
    auto s = TestSample::ramp(40);
    struct Case {
        Copy which;
        int index;
        int count;
        int end;
        std::vector<int> frames; // relative to the cursor
        int indexAfter;
        int countAfter;
    };
    // In the first case indices 1, 2 and 3 are copied as frames 0, 1 and 2, and index 4 is the
    // end, so 2 of the 5 frames are left. The last two cases start at the end and beyond it and
    // must copy nothing.
    const Case cases[] = {
        {Copy::Forward, 1, 5, 4, {0, 1, 2}, 4, 2},
        {Copy::ForwardVector, 1, 5, 4, {0, 1, 2}, 4, 2},
        {Copy::Forward, 1, 4, 10, {0, 1, 2, 3}, 5, 0},
        {Copy::Reverse, 1, 3, 10, {0, -1, -2}, 4, 0},
        {Copy::Reverse, 1, 4, 10, {0, -1, -2, -3}, 5, 0},
        {Copy::Forward, 1, 0, 10, {}, 1, 0},
        {Copy::Reverse, 7, 3, 7, {}, 7, 3},
        {Copy::ForwardVector, 9, 3, 4, {}, 9, 3},
    };
    for (const Case& c : cases) {
        for (Format format : kAllFormats) {
            float out[16];
            for (float& x : out)
                x = -99.0f;
            int index = c.index;
            int count = c.count;
            // Copies from cursor 0, so the reverse cases run into the room before the sample,
            // where the ramp goes on with frames -1 to -3.
            copy(c.which, format, *s, 0, out, index, count, c.end);
            EXPECT_EQ(index, c.indexAfter) << formatName(format);
            EXPECT_EQ(count, c.countAfter) << formatName(format);
            for (size_t j = 0; j < c.frames.size(); ++j)
                EXPECT_EQ(rampFrame(out[j]), c.frames[j]) << formatName(format) << " frame " << j;
            EXPECT_EQ(out[c.frames.size()], -99.0f) << "nothing written past the copied frames";
        }
    }
}

TEST(ReadKernels, VectorCopyGivesThePlainFramesForEveryAlignment)
{
    auto s = TestSample::ramp(400);
    for (Format format : kAllFormats) {
        for (int align = 0; align < 4; ++align) {
            // The ends around 9 to 13 and the counts around 4 and 8 leave different remainders
            // after whole blocks, whichever of the two limits stops the copy.
            for (int end : {2, 5, 9, 10, 11, 12, 13, 17, 300}) {
                for (int count : {1, 3, 4, 7, 8, 9, 64, 250}) {
                    alignas(16) float plain[260] = {};
                    alignas(16) float aligned[260] = {};
                    int i1 = 1;
                    int i2 = 1;
                    int c1 = count;
                    int c2 = count;
                    copy(Copy::Forward, format, *s, 5, plain + align, i1, c1, end);
                    copy(Copy::ForwardVector, format, *s, 5, aligned + align, i2, c2, end);
                    ASSERT_EQ(i1, i2) << formatName(format) << " end " << end << " count " << count;
                    ASSERT_EQ(c1, c2);
                    // The zeroed room around the run is compared too, so a block written past the
                    // last frame is found.
                    ASSERT_EQ(0, std::memcmp(plain, aligned, sizeof plain));
                }
            }
        }
    }
}
