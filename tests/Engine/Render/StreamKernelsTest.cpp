/*
 * Checks that interpolating and copying out of a wrapping ring gives bit for bit the same output
 * as reading the same frames from one straight, unwrapped buffer. Ring builds both forms from one
 * set of random values, and the helpers after it turn a runtime format and flags into the template
 * arguments the kernels need. The first two tests run the ring kernel and the straight kernel from
 * equal starting state and compare the output bytes together with the returned position, index and
 * count. The last test covers calls that have no frame to produce.
 */
#include "Engine/Render/Kernels/StreamKernels.h"

#include "RenderTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace render_test;

namespace {

// Small enough for the tests to wrap more than once: the interpolation test reads towards frame
// 128, so a read starting at slot 63 passes the end of the ring at frame 1 and again at frame 65.
constexpr int kRing = 64;

// A ring of kRing slots with its pre-roll, in every format, and the same
// frames unrolled into a straight sample: frame k of the straight copy is
// what the ring holds for data frame k.
struct Ring {
    Ring(int32_t ringOffset, bool fresh, uint32_t seed)
        : offset(ringOffset), isFresh(fresh),
          slots(kRing + kChannelRoomFrames, 0)
    {
        // slots has to be filled before the two samples are made, since their generators read from
        // it. Random values make it unlikely that a read from a wrong slot still gives the
        // expected output.
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> value(-30000, 30000);
        for (auto& x : slots)
            x = value(random);
        // Data frames -16 .. 3 * kRing, read through the ring as the stream
        // kernels read it: from the pre-roll while it is fresh and the frame
        // lies before slot 0, wrapped otherwise.
        const int lowest = fresh ? -kChannelRoomFrames : 0;
        // Longer than the 2 * kRing frames the interpolation test plays, so a kernel that looks at
        // frames past its current one still finds valid data.
        straight = std::make_unique<TestSample>(3 * kRing, 1, [&](int, int k) {
            // With offset 63, frame 2 is slot 65 and wraps to slot 1. With offset -4, frame 1 is
            // slot -3, which a fresh ring takes from the pre-roll.
            const int slot = ringOffset + k;
            if (slot >= lowest && slot < kRing)
                return slots[slot + kChannelRoomFrames];
            // The remainder keeps the sign of slot, so adding kRing and reducing again is needed
            // below zero: slot -2 gives -2, then 62.
            return slots[((slot % kRing) + kRing) % kRing + kChannelRoomFrames];
        });
        // The filler past the ring is zero, so a kernel that runs on beyond the last slot instead
        // of wrapping gets zeros where the straight copy has the values of slot 0 onwards.
        ringSample = std::make_unique<TestSample>(kRing, 1, [&](int, int k) {
            return k < kRing ? slots[k + kChannelRoomFrames] : 0;
        });
    }

    // slot0 must point at frame 0 of ringSample in the format of T. The window holds a bare
    // pointer into that sample, so the Ring has to outlive it.
    template <class T>
    StreamWindow<T> window(const T* slot0) const
    {
        StreamWindow<T> w;
        w.slot0 = slot0;
        w.frames = kRing;
        w.ringOffset = offset;
        w.fresh = isFresh;
        return w;
    }

    int32_t offset;
    bool isFresh;
    std::vector<int32_t> slots; // pre-roll, then the ring
    std::unique_ptr<TestSample> straight;
    std::unique_ptr<TestSample> ringSample; // the ring as channel data (room after it unused)
};

// Whether there is a pitch buffer is known at run time, but the kernel takes it as a template
// argument, hence the two calls. The vector flag swaps the kernel table and nothing else, which
// holds both tables to the same result.
template <class Frames>
void streamInterpolate(const StreamWindow<typename Frames::Data>& w, float* out, const float* pitch,
                       double& position, float step, int& count, int end, bool vector)
{
    const render::RenderKernels& kernels = vector ? kBestKernels : kPlainKernels;
    if (pitch)
        render::interpolateStream<Frames, true>(w, out, pitch, position, step, count, end, kernels);
    else
        render::interpolateStream<Frames, false>(w, out, nullptr, position, step, count, end, kernels);
}

// position and count go through by reference, so the caller sees how far the kernel went.
void streamInterpolate(Format format, const Ring& r, float* out, const float* pitch, double& position, float step,
                       int& count, int end, bool vector)
{
    switch (format) {
    case Format::Float:
        streamInterpolate<FloatFrames>(r.window(r.ringSample->floatFrame0(0)), out, pitch, position, step, count, end,
                                       vector);
        break;
    case Format::Int24:
        streamInterpolate<Int24Frames>(r.window(r.ringSample->int24Frame0(0)), out, pitch, position, step, count, end,
                                       vector);
        break;
    case Format::Int16:
        streamInterpolate<Int16Frames>(r.window(r.ringSample->int16Frame0(0)), out, pitch, position, step, count, end,
                                       vector);
        break;
    }
}

// The same frames read from the unrolled copy by the plain kernel.
template <class Frames>
void straightInterpolate(const typename Frames::Data* cursor, float* out, const float* pitch, double& position,
                         float step, int& count, int end)
{
    if (pitch)
        render::interpolate<Frames, false, true>(cursor, out, pitch, position, step, count, end);
    else
        render::interpolate<Frames, false, false>(cursor, out, nullptr, position, step, count, end);
}

// Takes no kernel table: one straight result is the reference for both the plain and the best
// table.
void straightInterpolate(Format format, const Ring& r, float* out, const float* pitch, double& position, float step,
                         int& count, int end)
{
    switch (format) {
    case Format::Float:
        straightInterpolate<FloatFrames>(r.straight->floatFrame0(0), out, pitch, position, step, count, end);
        break;
    case Format::Int24:
        straightInterpolate<Int24Frames>(r.straight->int24Frame0(0), out, pitch, position, step, count, end);
        break;
    case Format::Int16:
        straightInterpolate<Int16Frames>(r.straight->int16Frame0(0), out, pitch, position, step, count, end);
        break;
    }
}

void streamCopy(Format format, const Ring& r, float* out, int& index, int& count, int end, bool vector)
{
    const render::RenderKernels& kernels = vector ? kBestKernels : kPlainKernels;
    switch (format) {
    case Format::Float:
        render::copyStream<FloatFrames>(r.window(r.ringSample->floatFrame0(0)), out, index, count, end, kernels);
        break;
    case Format::Int24:
        render::copyStream<Int24Frames>(r.window(r.ringSample->int24Frame0(0)), out, index, count, end, kernels);
        break;
    case Format::Int16:
        render::copyStream<Int16Frames>(r.window(r.ringSample->int16Frame0(0)), out, index, count, end, kernels);
        break;
    }
}

} // namespace

TEST(StreamKernels, ReadAcrossTheRingAsFromTheUnrolledFrames)
{
    alignas(16) float pitch[160];
    // The values run from 0.6 to 1.09 and start over after 50 entries, so the pitch changes from
    // frame to frame.
    for (int j = 0; j < 160; ++j)
        pitch[j] = 0.6f + 0.01f * float(j % 50);
    uint32_t seed = 1;
    for (int32_t offset : {0, 3, 9, 30, 50, 56, 63, -16, -15, -4})
        for (bool fresh : {false, true}) {
            // A negative offset puts the first frames before slot 0, where the pre-roll counts as
            // data just while the ring is fresh, so the pairing with a ring that is not fresh is
            // left out.
            if (offset < 0 && !fresh)
                continue;
            const Ring ring(offset, fresh, seed++);
            for (Format format : kAllFormats)
                for (bool withPitch : {false, true})
                    for (float step : {0.37f, 1.0f, 1.9f})
                        for (bool vector : {false, true}) {
                            alignas(16) float expected[160] = {};
                            alignas(16) float got[160] = {};
                            double p1 = 1.25;
                            double p2 = 1.25;
                            int c1 = 150;
                            int c2 = 150;
                            // Without a pitch buffer, step 0.37 covers about 56 frames in 150
                            // outputs, so count is the limit; step 1.9 gets from 1.25 past 128 in
                            // 67 outputs, so end is.
                            const int end = 2 * kRing;
                            straightInterpolate(format, ring, expected, withPitch ? pitch : nullptr, p1, step, c1,
                                                end);
                            streamInterpolate(format, ring, got, withPitch ? pitch : nullptr, p2, step, c2, end,
                                              vector);
                            ASSERT_EQ(c1, c2);
                            ASSERT_EQ(p1, p2);
                            // Compares the whole 160 floats although at most 150 are asked for, so
                            // a write past the count by one kernel and not the other shows up
                            // against the zeros.
                            ASSERT_EQ(0, std::memcmp(expected, got, sizeof got))
                                << formatName(format) << " offset " << offset << " fresh " << fresh << " step "
                                << step << " pitch " << withPitch << " vector " << vector;
                        }
        }
}

TEST(StreamKernels, CopiesContinueFromSlotZeroWithoutAGap)
{
    // At offset 63, frame 1 is already back at slot 0; at offset 40 the wraps fall at frames 24
    // and 88.
    for (int32_t offset : {0, 5, 40, 63})
        for (Format format : kAllFormats)
            for (bool vector : {false, true}) {
                const Ring ring(offset, false, 99);
                alignas(16) float got[150] = {};
                alignas(16) float expected[150] = {};
                int i1 = 1;
                int i2 = 1;
                int c1 = 140;
                int c2 = 140;
                switch (format) {
                case Format::Float:
                    render::copyFrames<FloatFrames, false>(ring.straight->floatFrame0(0), expected, i1, c1, 120);
                    break;
                case Format::Int24:
                    render::copyFrames<Int24Frames, false>(ring.straight->int24Frame0(0), expected, i1, c1, 120);
                    break;
                case Format::Int16:
                    render::copyFrames<Int16Frames, false>(ring.straight->int16Frame0(0), expected, i1, c1, 120);
                    break;
                }
                streamCopy(format, ring, got, i2, c2, 120, vector);
                ASSERT_EQ(i1, i2);
                ASSERT_EQ(c1, c2);
                // From index 1 to end 120 is 119 frames, and 140 - 119 = 21: the copy is stopped
                // by end and not by the count.
                ASSERT_EQ(c2, 21);
                ASSERT_EQ(0, std::memcmp(expected, got, sizeof got)) << formatName(format) << " offset " << offset;
            }
}

TEST(StreamKernels, NothingToDoLeavesEverythingAsItWas)
{
    const Ring ring(10, false, 5);
    for (Format format : kAllFormats) {
        float out[4] = {-9, -9, -9, -9};
        double position = 5.0;
        // First a count of 0 with the position well before end, then a count of 3 with the
        // position, and later the index, already at end. Either condition alone must be enough to
        // do nothing.
        int count = 0;
        streamInterpolate(format, ring, out, nullptr, position, 1.5f, count, 100, true);
        EXPECT_EQ(position, 5.0f);
        count = 3;
        streamInterpolate(format, ring, out, nullptr, position, 1.5f, count, 5, true);
        EXPECT_EQ(count, 3);
        int index = 7;
        streamCopy(format, ring, out, index, count, 7, true);
        EXPECT_EQ(index, 7);
        EXPECT_EQ(count, 3);
        EXPECT_EQ(out[0], -9.0f);
    }
}
