/*
 * Checks the LFO kernel in two links: the plain kernel against a reference loop that steps the
 * generators frame by frame, and the vector forms against the plain kernel. makeKernel turns a
 * KernelCase into a start state, from which both sides of a comparison begin. State carries over
 * from run to run, so an error in one run also shows in later ones. Only the vector comparison
 * passes frequency and pulse-width changes.
 */
#include "Engine/Modulation/Lfos/MultiLfoKernel.h"
#include "Engine/Modulation/ModulatorMath.h"
#include "ModulationTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr double kPi = 3.141592653589793;

struct KernelCase {
    double hz;
    float width;
    float levels[5]; // sine, rectangle, triangle, sawtooth, random
    float smoothing;
    uint32_t fadeIncrement; // 0: the fade is over from the start
    double position;        // phase in cycles
};

// A kernel state as the LFO sets it up for a frequency, pulse width and phase.
MultiLfoKernel makeKernel(const KernelCase& s)
{
    MultiLfoKernel k;
    auto increment = static_cast<uint32_t>(s.hz / 44100.0 * 4294967296.0);
    // Whole frames in half a cycle, rounded down: 100 Hz gives 2147483648 / 9739154 = 220. An
    // increment of 0 would divide by zero here, and one above 2^31 would give a half of 0 and
    // break the divisions below.
    uint32_t half = 0x80000000u / increment;
    k.triangle.increment = increment;
    k.halfIncrement = increment >> 1;
    k.threshold = static_cast<uint32_t>(static_cast<double>(s.width) * 2147483648.0);
    auto phase = static_cast<uint32_t>(s.position * 4294967296.0);
    k.triangle.counter = phase & 0x7FFFFFFFu;
    float magnitude = static_cast<float>(2.0 / half);
    k.triangle.slope = (phase & 0x80000000u) ? -magnitude : magnitude;
    // Rises from -1 to 1 over the first half cycle, then mirrors: position 0.6 gives 1.4, which
    // folds to 0.6 on the way down.
    double t = s.position * 4.0 - 1.0;
    k.triangle.value = static_cast<float>(t > 1.0 ? 2.0 - t : t);
    k.triangle.hold[0] = 0.25f;
    k.triangle.hold[1] = -0.5f;
    // The rectangle runs on a 31-bit phase whose spare top bit is set while the phase is below the
    // threshold. Width 0.5 at position 0.4 starts with it set; width 0 never sets it.
    uint32_t h = phase >> 1;
    if ((h - k.threshold) & 0x80000000u)
        h ^= 0x80000000u;
    k.rectanglePhase = h;
    k.rectangleLow = h & 0x80000000u;
    k.randomState = 4711u + phase;
    k.sine = std::sin((1.0 - s.position) * 2.0 * kPi);
    k.cosine = std::cos((1.0 - s.position) * 2.0 * kPi);
    // The sine turns by pi / half per frame and its step needs 2 sin(angle / 2), so a half cycle
    // takes the same whole number of frames as the triangle's.
    k.setCoefficient(2.0 * std::sin(kPi / (2.0 * half)));
    k.setSmoothing(s.smoothing);
    k.smoothed = -1.0;
    k.levelSine = s.levels[0];
    k.levelRectangle = s.levels[1];
    k.levelTriangle = s.levels[2];
    k.levelSawtooth = s.levels[3];
    k.levelRandom = s.levels[4];
    k.fade.gain = 0.3f;
    // A negative counter means the fade is over. A running one climbs from 0 until it reaches 2^31
    // and turns negative, after 108 frames for an increment of 20000000.
    k.fade.counter = s.fadeIncrement ? 0 : -1;
    k.fade.multiplier = s.fadeIncrement ? 1.0001f : 1.0f;
    k.fade.increment = s.fadeIncrement;
    return k;
}

template <class T>
bool sameStateBits(const T& a, const T& b)
{
    // Unlike ==, this tells 0.0 from -0.0 and accepts identical NaNs. T must have no padding, so
    // pass single fields, not whole structs.
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Every field of the two states, bit for bit.
void expectSameState(const MultiLfoKernel& a, const MultiLfoKernel& b, const char* where)
{
    SCOPED_TRACE(where);
    EXPECT_EQ(a.sineLanesValid, b.sineLanesValid);
    EXPECT_EQ(a.rectangleLanesValid, b.rectangleLanesValid);
    EXPECT_EQ(a.randomLanesValid, b.randomLanesValid);
    // Lanes are compared whatever the valid flags say, so both kernels must leave the same
    // contents even in lanes marked not valid.
    for (int j = 0; j < MultiLfoKernel::kLanes; ++j) {
        EXPECT_TRUE(sameStateBits(a.sineLanes[j], b.sineLanes[j])) << j;
        EXPECT_TRUE(sameStateBits(a.cosineLanes[j], b.cosineLanes[j])) << j;
        EXPECT_EQ(a.rectangleLanes[j], b.rectangleLanes[j]) << j;
        EXPECT_EQ(a.randomLanes[j], b.randomLanes[j]) << j;
    }
    EXPECT_TRUE(sameStateBits(a.sine, b.sine));
    EXPECT_TRUE(sameStateBits(a.cosine, b.cosine));
    EXPECT_TRUE(sameStateBits(a.smoothed, b.smoothed));
    EXPECT_TRUE(sameStateBits(a.fade.gain, b.fade.gain));
    EXPECT_EQ(a.fade.counter, b.fade.counter);
    EXPECT_EQ(a.triangle.counter, b.triangle.counter);
    EXPECT_TRUE(sameStateBits(a.triangle.value, b.triangle.value));
    EXPECT_TRUE(sameStateBits(a.triangle.slope, b.triangle.slope));
    EXPECT_TRUE(sameStateBits(a.triangle.hold[0], b.triangle.hold[0]));
    EXPECT_TRUE(sameStateBits(a.triangle.hold[1], b.triangle.hold[1]));
    EXPECT_EQ(a.rectanglePhase, b.rectanglePhase);
    EXPECT_EQ(a.rectangleLow, b.rectangleLow);
    EXPECT_EQ(a.randomState, b.randomState);
}

} // namespace

// A vector kernel gives the plain kernel's bits: every frame's smoothed mix
// and fade level and the whole state after each run, over runs of every length
// modulo four, turns, hold-slot changes, a running fade, and frequency and
// pulse-width changes at every place in a batch, at the start and at the end
// of a run, several in one run, and in runs of no frames.
void expectVectorKernelMatchesThePlainKernel(const MultiLfoKernels& forms)
{
    const KernelCase setups[] = {
        {3.0, 0.3f, {0.5f, 0.2f, 0.3f, 0.1f, 0.2f}, 0.015f, 0, 0.0},
        {100.0, 0.5f, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f}, 0.015f, 0, 0.4},
        {213.0, 0.0f, {-0.4f, 0.7f, 0.6f, -0.3f, 0.3f}, 0.3f, 200000, 0.6},
        {0.02, 1.0f, {0.2f, -0.2f, 0.2f, 0.2f, -0.2f}, 1.0f, 0, 0.95},
        {2900.0, 0.25f, {0.3f, 0.2f, 0.1f, 0.2f, 0.2f}, 0.015f, 20000000, 0.1},
        {9000.0, 0.75f, {0.3f, 0.2f, 0.1f, 0.2f, 0.2f}, 0.05f, 0, 0.3}, // turns within four frames
        {17000.0, 0.9f, {0.2f, 0.2f, 0.2f, 0.2f, 0.2f}, 0.015f, 0, 0.0},
    };
    const int runs[] = {1, 2, 3, 4, 5, 6, 7, 8, 32, 37, 128, 3, 64, 0, 1, 1, 500, 4, 31, 96};
    for (const KernelCase& s : setups) {
        SCOPED_TRACE(s.hz);
        MultiLfoKernel plain = makeKernel(s), vector = makeKernel(s);
        std::vector<double> wPlain(516), wVector(516);
        std::vector<float> fPlain(516), fVector(516);
        uint32_t increment = plain.triangle.increment;
        for (int round = 0; round < 60; ++round) {
            int count = runs[round % (sizeof runs / sizeof runs[0])];
            // Changes at a few places of the run: frequencies a little apart
            // from the first, and new pulse thresholds.
            std::vector<MultiLfoKernel::Change> changes;
            // Changes come out in ascending order, since places past count are skipped and count
            // is last. One at count falls after the last frame, and a run of 32 can hold two at
            // frame 32.
            for (int frame : {0, 1, 6, 13, 32, 33, 100, 499, count}) {
                if (frame > count || (frame + round) % 3 == 0)
                    continue;
                MultiLfoKernel::Change c;
                c.frame = frame;
                c.frequency = (frame + round) % 2 == 0;
                c.pulse = !c.frequency || round % 4 == 0;
                // At most 4/16 above the first increment: 17000 Hz rises to 21250 Hz, still under
                // 22050 Hz, so the half cycle below stays at least one frame.
                c.increment = increment + (increment >> 4) * static_cast<uint32_t>((frame + round) % 5);
                c.slope = static_cast<float>(2.0 / (0x80000000u / c.increment));
                c.coefficient = 2.0 * std::sin(kPi / (2.0 * (0x80000000u / c.increment)));
                c.threshold = static_cast<uint32_t>((frame * 0x1234567u + round * 0x7654321u) & 0x7FFFFFFFu);
                changes.push_back(c);
            }
            plain.generatePlain(count, wPlain.data(), fPlain.data(), changes.data(),
                                static_cast<int>(changes.size()));
            forms.generate(vector, count, wVector.data(), fVector.data(), changes.data(),
                           static_cast<int>(changes.size()));
            for (int j = 0; j < count; ++j) {
                // A mismatch returns from this function, skipping the remaining runs and setups;
                // the caller still goes on to the next level.
                ASSERT_TRUE(sameStateBits(wPlain[j], wVector[j])) << "round " << round << " frame " << j;
                ASSERT_TRUE(sameStateBits(fPlain[j], fVector[j])) << "round " << round << " frame " << j;
            }
            expectSameState(plain, vector, "after a run");
            EXPECT_EQ(plain.threshold, vector.threshold);
            EXPECT_EQ(plain.triangle.increment, vector.triangle.increment);
            EXPECT_TRUE(sameStateBits(plain.coefficient, vector.coefficient));
        }
    }
}

TEST(MultiLfoKernelTest, VectorKernelsMatchThePlainKernelBitForBit)
{
    for (platform::SimdLevel level : modtest::vectorLevels()) {
        SCOPED_TRACE(platform::simdLevelName(level));
        expectVectorKernelMatchesThePlainKernel(MultiLfoKernels::forLevel(level));
    }
}

// The kernel's frames against the waveform stepped one frame at a time: the
// integer generators, the triangle and the hold slots exactly, the smoothed
// mix within the rounding of the closed forms.
TEST(MultiLfoKernelTest, PlainKernelFollowsTheFrameByFrameSteps)
{
    const KernelCase s = {150.0, 0.4f, {0.5f, 0.2f, 0.3f, 0.1f, 0.2f}, 0.05f, 3000000, 0.2};
    MultiLfoKernel kernel = makeKernel(s);
    MultiLfoKernel::Triangle tri = kernel.triangle;
    uint32_t phase = kernel.rectanglePhase, random = kernel.randomState;
    double sine = kernel.sine, cosine = kernel.cosine, smoothed = kernel.smoothed;
    float gain = kernel.fade.gain;
    int32_t counter = kernel.fade.counter;
    std::vector<double> w(132);
    std::vector<float> f(132);
    for (int round = 0; round < 60; ++round) {
        // 37 is odd, so the 60 lengths all differ within 1..128: 1, 38, 75, 112, 21 and so on.
        int count = 1 + (round * 37) % 128;
        kernel.generate(count, w.data(), f.data());
        for (int j = 0; j < count; ++j) {
            bool over = counter < 0;
            gain = gain * (over ? 1.0f : kernel.fade.multiplier);
            // Added as unsigned because passing 2^31 is the signal that ends the fade, and signed
            // overflow would be undefined.
            counter = static_cast<int32_t>(static_cast<uint32_t>(counter) + (over ? 0u : kernel.fade.increment));
            ASSERT_EQ(f[j], gain - 0.3f) << round << " " << j;

            double rect = (phase & 0x80000000u) ? -kernel.levelRectangle : kernel.levelRectangle;
            uint32_t q = phase + kernel.halfIncrement;
            // Toggles the top bit when it no longer tells whether the low 31 bits are below the
            // threshold, including after a carry out of those bits has flipped it.
            phase = q ^ ((q - kernel.threshold) & 0x80000000u);
            uint32_t slot = (tri.counter >> 30) & 1u;
            random = modmath::lcgNext(random);
            // One slot is read while the other takes a new random value each frame. When bit 30 of
            // the counter flips, every quarter cycle, the last value written becomes the held one.
            double held = tri.hold[slot];
            tri.hold[slot ^ 1u] = modmath::lcgValue(random);
            // Negating the falling half makes it rise again, so the sawtooth ramps twice per
            // triangle cycle.
            double saw = static_cast<double>(tri.value) * (tri.slope < 0.0f ? -kernel.levelSawtooth : kernel.levelSawtooth);
            // The mix takes this sum in double while the state below rounds it to float; the
            // rounded value here would miss the 1e-12 tolerance.
            double triangle = static_cast<double>(tri.value) + tri.slope;
            tri.value = tri.value + tri.slope;
            uint32_t u = tri.counter + tri.increment;
            if (u & 0x80000000u) {
                tri.slope = -tri.slope;
                // The overshoot is dropped, so at 150 Hz each full half cycle lasts 147 frames,
                // and 147 steps of 2/147 move the value by 2.
                tri.counter = tri.increment;
            } else {
                tri.counter = u;
            }
            double sNew = sine - kernel.coefficient * cosine;
            // Uses the new sine, not the old one, which keeps the pair's amplitude from growing.
            cosine = cosine + kernel.coefficient * sNew;
            sine = sNew;
            double mix = (((rect + saw) + held * kernel.levelRandom) + triangle * kernel.levelTriangle)
                         + sine * kernel.levelSine;
            smoothed = smoothed + (mix - smoothed) * kernel.smoothing;
            ASSERT_NEAR(w[j], smoothed, 1e-12) << round << " " << j;
        }
        ASSERT_EQ(kernel.rectanglePhase, phase) << round;
        ASSERT_EQ(kernel.randomState, random) << round;
        ASSERT_EQ(kernel.triangle.counter, tri.counter) << round;
        ASSERT_EQ(kernel.triangle.value, tri.value) << round;
        ASSERT_EQ(kernel.triangle.slope, tri.slope) << round;
        ASSERT_EQ(kernel.triangle.hold[0], tri.hold[0]) << round;
        ASSERT_EQ(kernel.triangle.hold[1], tri.hold[1]) << round;
        ASSERT_NEAR(kernel.sine, sine, 1e-13) << round;
        ASSERT_NEAR(kernel.cosine, cosine, 1e-13) << round;
    }
}
