/*
 * Checks an engine that changes playing speed by jumping between slices of the material, cut at
 * markers, and crossfading from the tail of one slice to the head of the next. Some tests call the
 * engine's own steps, nearest and updateBlock, and look at its cursor; others render ramp samples,
 * whose values show which source frame was heard. makeEngine points an engine at a marker list,
 * play feeds it block after block, and rampValue gives the value to expect. The engine carries its
 * position from one block to the next, so each playback starts from a new engine.
 */
#include "Engine/Render/Machines/TimeMachine2.h"
#include "Engine/Render/Machines/TimeMachine2Reader.h"

#include "PlaybackTestSupport.h"
#include "support/FakeSampleMemory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace render_test;
using render::StretchedLoop;
using render::StretchedStatus;
using render::TimeMachine2;
using render::TimeMachine2Block;

namespace {

// Google Test makes a new fixture for each test, so the memory scope is set up before the test
// body and torn down after it, when the samples and marker lists local to the body are already
// gone.
class TimeMachine2Test : public ::testing::Test {
    FakeSampleMemoryScope mMemory;
};

// Marker strengths travel in the integer flags of the marker list as the raw bits of a float.
// memcpy gives those bits without breaking the aliasing rules; converting the value instead would
// turn 0.9 into 0.
int32_t floatBits(float f) {
    int32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// Markers with strengths (0 when not given) over material of `length` frames.
void setStrengthMarkers(SliceMarkerList& list, const std::vector<int32_t>& positions, int32_t length,
                        const std::vector<float>& strengths = {}) {
    // Positions go in first, because the flags are then set on existing markers by index.
    setMarkers(list, positions, length);
    for (size_t i = 0; i < strengths.size(); ++i)
        list.setFlags(static_cast<int32_t>(i), floatBits(strengths[i]));
}

// The engine keeps a pointer to markers, so the list has to outlive it. Tests assign a new result
// over a used engine to drop its cursor and settings.
TimeMachine2 makeEngine(const SliceMarkerList& markers, float speed, double start = 0.0) {
    TimeMachine2 e;
    e.markerList = &markers;
    e.setSpeed(speed);
    e.transientCopy = true;
    e.rewind(start);
    e.readableFrames = markers.length();
    return e;
}

struct Played {
    std::vector<float> out[2];
    StretchedStatus status = StretchedStatus::Playing;
};

// Plays sub-blocks of `block` frames until `total` frames or the end.
Played play(Format format, TimeMachine2& e, const TestSample& s, double pitchRate, int total, int block = 128,
            StretchedLoop* loop = nullptr, const std::function<float(int)>& pitch = {}) {
    // The playing position stays in e and the loop count in the caller's loop, so a test can look
    // at both after the call.
    Played result;
    std::vector<float> buf[2] = {std::vector<float>(block), std::vector<float>(block)};
    std::vector<float> pitchValues(block);
    StretchedLoop noLoop;
    StretchedLoop& l = loop ? *loop : noLoop;
    while (static_cast<int>(result.out[0].size()) < total && result.status != StretchedStatus::Ended) {
        TimeMachine2Block b;
        b.channelCount = s.channels();
        for (int c = 0; c < s.channels(); ++c) {
            b.channels[c] = view(format, s, c);
            b.out[c] = buf[c].data();
        }
        if (pitch) {
            // pitch gets the index within the block, not the output frame, so a pitch that varies
            // would start over with each block.
            for (int k = 0; k < block; ++k)
                pitchValues[k] = pitch(k);
            b.pitch = pitchValues.data();
        }
        b.pitchRate = pitchRate;
        b.playEnd = s.frames();
        // Goes in as the number of frames wanted and comes back as the number rendered, which is
        // how many are appended below. The last block is cut short when total is not a multiple of
        // block.
        int32_t frames = std::min(block, total - static_cast<int>(result.out[0].size()));
        result.status = withFormat(format, [&](auto f) {
            return render::renderTimeMachine2<decltype(f)>(e, l, b, frames);
        });
        for (int c = 0; c < s.channels(); ++c)
            result.out[c].insert(result.out[c].end(), buf[c].begin(), buf[c].begin() + frames);
        // The while condition tests for Ended alone, so a finished loop needs its own way out.
        if (result.status == StretchedStatus::LoopDone)
            break;
    }
    return result;
}

// Interpolates linearly between two ramp frames: frame 2.5 is the value of frame 2 plus half an
// integer step. It holds from frame 0 upwards, since the cast rounds towards zero while floor
// rounds down. The format plays no part, as the same value is expected in each.
float rampValue(const TestSample& s, Format format, double frame) {
    (void)s;
    (void)format;
    return intToFloat(static_cast<int32_t>(frame) + kRampOffset) +
           static_cast<float>(frame - std::floor(frame)) * intToFloat(1);
}

TEST_F(TimeMachine2Test, SpeedIsKeptAtOrAboveTheSlowest) {
    // A test for "less than 0.01" is false for NaN, so a clamp built on that alone would let NaN
    // through; here it must end at the minimum like a speed that is too low.
    const struct {
        float in;
        float stored;
    } cases[] = {{0.005f, 0.01f}, {std::numeric_limits<float>::quiet_NaN(), 0.01f}, {0.01f, 0.01f},
                 {-3.0f, 0.01f}, {2.5f, 2.5f}};
    for (const auto& c : cases) {
        TimeMachine2 e;
        e.setSpeed(c.in);
        EXPECT_EQ(e.speed, c.stored) << c.in;
    }
}

TEST_F(TimeMachine2Test, SpeedRatioIsSpeedTimesFourToTheModulation) {
    TimeMachine2 e;
    e.setSpeed(0.5f);
    e.speedModulation = 1.0f;
    // 0.5 * 4^1 = 2, and with the modulation of -0.5 below, 0.5 * 4^-0.5 = 0.25.
    EXPECT_FLOAT_EQ(e.speedRatio(), 2.0f);
    e.speedModulation = -0.5f;
    EXPECT_FLOAT_EQ(e.speedRatio(), 0.25f);
    // A modulation far out of range neither stops nor runs away.
    e.speedModulation = 1000.0f;
    EXPECT_EQ(e.speedRatio(), render::kMaxTimeMachine2Ratio);
    // NaN does not count as a large modulation: it gives a ratio of 0, not the cap.
    e.speedModulation = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(e.speedRatio(), 0.0f);
}

TEST_F(TimeMachine2Test, NearestMarkerTiesGoLowAndTheLastMarkerOnlyAtTheEnd) {
    SliceMarkerList markers;
    setStrengthMarkers(markers, {0, 1000, 2000, 3000}, 4000);
    TimeMachine2 e = makeEngine(markers, 1.0f);
    // 1500 lies midway and goes to marker 1. 2600 is closer to 3000 but stays on marker 2, as does
    // 3500, because the last marker closes a slice and starts none; it is returned at 4000, the
    // length of the material. The case of 100 from 3 shows that the start index is a hint, from
    // which the search can also go down.
    const struct {
        int32_t p, start, expected;
    } cases[] = {{1400, 0, 1}, {1500, 0, 1}, {1600, 0, 2}, {2600, 2, 2}, {4000, 0, 3},
                 {3500, 0, 2}, {100, 3, 0},  {-50, 2, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(e.nearest(c.p, c.start), c.expected) << c.p << " from " << c.start;
}

TEST_F(TimeMachine2Test, NearestFarFromItsHintAgreesWithAWalk) {
    SliceMarkerList markers;
    setStrengthMarkers(markers, evenMarkers(10, 100000), 100000);
    TimeMachine2 e = makeEngine(markers, 1.0f);
    for (int32_t p : {3, 14, 15, 16, 5555, 49999, 99985, 99999}) {
        for (int32_t start : {0, 17, 5000, 9999}) {
            // Markers are 10 apart, so adding 4 before the division sends ties low: 15 gives 19 /
            // 10 = 1 and 16 gives 20 / 10 = 2. 99999 would give 10000 and is held at 9998, the
            // last marker that starts a slice.
            const int32_t expected = std::min(std::max((p + 4) / 10, 0), 9998);
            EXPECT_EQ(e.nearest(p, start), expected) << p << " from " << start;
        }
    }
}

TEST_F(TimeMachine2Test, UpdateBlockEndsAtTheLastMarkerOrThePlayEnd) {
    SliceMarkerList markers;
    setStrengthMarkers(markers, {0, 1000, 2000, 3000}, 4000);
    TimeMachine2 e = makeEngine(markers, 1.0f);
    e.cursor.stretchPosition = 4000.0;
    // A value that no marker has, so a head moved by the call that returns false would show.
    e.cursor.headPosition = 1234;
    EXPECT_FALSE(e.updateBlock());
    EXPECT_EQ(e.cursor.headPosition, 1234);

    e = makeEngine(markers, 1.0f);
    // The play end stops playback ahead of the material: 1500 lies between markers, yet reaching
    // it is enough.
    e.playEnd = 1500;
    e.cursor.stretchPosition = 1500.0;
    EXPECT_FALSE(e.updateBlock());

    e = makeEngine(markers, 1.0f);
    // The nearest marker to 1200 is at 1000, so the head starts there and the slice runs 1000
    // frames to the marker at 2000. This weak slice fades in over its whole length, hence the
    // increment of 1 / 1000.
    e.cursor.stretchPosition = 1200.0;
    ASSERT_TRUE(e.updateBlock());
    EXPECT_EQ(e.cursor.headPosition, 1000);
    EXPECT_EQ(e.cursor.playFrames, 1000.0f);
    EXPECT_EQ(e.cursor.fadeGain, 0.0f);
    EXPECT_FLOAT_EQ(e.cursor.fadeIncrement, 1.0f / 1000.0f);
}

TEST_F(TimeMachine2Test, StrongSliceCrossfadesOverASixteenth) {
    SliceMarkerList markers;
    setStrengthMarkers(markers, {0, 1000, 2000, 3000, 4000}, 5000, {0.9f, 0.1f, 0.1f, 0.9f, 0.0f});
    TimeMachine2 e = makeEngine(markers, 1.0f);
    e.transientSize = 2500;
    ASSERT_TRUE(e.updateBlock());
    // A sixteenth of the 1000 frames to the next marker is 62.5, kept as the whole number 62.
    EXPECT_EQ(e.cursor.fadeFrames, 62.0f);
    // Runs past the weak markers to the first marker at or beyond 2500
    // frames past its start.
    EXPECT_EQ(e.cursor.playFrames, 3000.0f);
    // Without transient copy the same marker is a plain slice.
    e = makeEngine(markers, 1.0f);
    e.transientCopy = false;
    ASSERT_TRUE(e.updateBlock());
    EXPECT_EQ(e.cursor.playFrames, 1000.0f);
}

TEST_F(TimeMachine2Test, LoopWrapReturnsToTheLoopStart) {
    SliceMarkerList markers;
    setStrengthMarkers(markers, evenMarkers(500, 8000), 8000);
    TimeMachine2 e = makeEngine(markers, 1.0f);
    e.loopStart = 1000;
    e.loopEnd = 5000;
    e.cursor.stretchPosition = 5000.5;
    ASSERT_TRUE(e.updateBlock());
    // The half frame past the loop end is dropped: the position becomes exactly 1000, not 1000.5.
    EXPECT_EQ(e.cursor.stretchPosition, 1000.0);
    EXPECT_TRUE(e.wrapped);
    EXPECT_EQ(e.cursor.headPosition, 1000);
    // saveState clears the wrap flag, while restoreState leaves it as it is. A wrap found after
    // the save is therefore still known once the state is put back to go over the same frames
    // again.
    e.saveState();
    EXPECT_FALSE(e.wrapped);
    e.wrapped = true;
    e.restoreState();
    EXPECT_TRUE(e.wrapped);
}

// Evenly spaced weak slices of a ramp: the output at each speed follows
// from which slice the stretched position picks and the linear crossfade
// from the tail to the head.
TEST_F(TimeMachine2Test, SpeedsRepeatOrSkipSlicesWithALinearCrossfade) {
    const auto s = TestSample::ramp(4000);
    SliceMarkerList markers;
    setStrengthMarkers(markers, evenMarkers(100, 4000), 4000);
    // At output frame 100 the stretched position is 100 * speed, and the marker nearest to it
    // starts the next slice: 50 is a tie and goes low, so speed 0.5 repeats slice 0, 75 picks
    // slice 1 and 200 skips to slice 2.
    const struct {
        float speed;
        int32_t secondSlice; // the slice heard from output frame 100 on
    } cases[] = {{1.0f, 1}, {0.5f, 0}, {2.0f, 2}, {0.75f, 1}};
    for (Format format : kAllFormats) {
        for (const auto& c : cases) {
            TimeMachine2 e = makeEngine(markers, c.speed);
            // Blocks of 64 do not divide the slices of 100, so the change of slice falls inside
            // the second block, 36 frames in.
            const Played p = play(format, e, *s, 1.0, 200, 64);
            ASSERT_EQ(p.out[0].size(), 200u);
            for (int k = 0; k < 100; ++k)
                ASSERT_EQ(rampFrame(p.out[0][k]), k) << formatName(format) << " speed " << c.speed;
            for (int k = 0; k < 100; ++k) {
                const float g = static_cast<float>(k) / 100.0f;
                const float head = rampValue(*s, format, 100.0 * c.secondSlice + k);
                // The tail reads on past the end of slice 0, whichever slice the head took. At
                // speed 1 head and tail are the same frames, so the crossfade leaves the ramp
                // unchanged.
                const float tail = rampValue(*s, format, 100.0 + k);
                ASSERT_NEAR(p.out[0][100 + k], g * head + (1.0f - g) * tail, 2e-6f)
                    << formatName(format) << " speed " << c.speed << " frame " << k;
            }
        }
    }
}

TEST_F(TimeMachine2Test, PitchReadsTheSliceAtItsStep) {
    const auto s = TestSample::ramp(4000);
    SliceMarkerList markers;
    setStrengthMarkers(markers, evenMarkers(100, 4000), 4000);
    for (Format format : kAllFormats) {
        const struct {
            double rate;
            bool buffered;
        } cases[] = {{2.0, false}, {0.5, false}, {1.0, true}};
        for (const auto& c : cases) {
            TimeMachine2 e = makeEngine(markers, 1.0f);
            const auto pitch = c.buffered ? std::function<float(int)>([](int) { return 0.5f; })
                                          : std::function<float(int)>();
            // 40 frames at step 2 read up to frame 78, still inside the first slice of 100, so no
            // other slice mixes into the values.
            const Played p = play(format, e, *s, c.rate, 40, 40, nullptr, pitch);
            // The buffered case has rate 1, so the step is the pitch value of 0.5 itself.
            const double step = c.buffered ? 0.5 : c.rate;
            for (int k = 0; k < 40; ++k)
                ASSERT_NEAR(p.out[0][k], rampValue(*s, format, step * k), 2e-6f)
                    << formatName(format) << " rate " << c.rate << " frame " << k;
        }
    }
}

TEST_F(TimeMachine2Test, EndsWithSilenceAfterTheLastSlice) {
    const auto s = TestSample::ramp(1000);
    SliceMarkerList markers;
    setStrengthMarkers(markers, {0, 300, 600, 900}, 1000);
    for (Format format : kAllFormats) {
        TimeMachine2 e = makeEngine(markers, 1.0f);
        const Played p = play(format, e, *s, 1.0, 5000, 512);
        EXPECT_EQ(p.status, StretchedStatus::Ended) << formatName(format);
        // The sound stops at frame 1200, inside the third block of 512. That block is still
        // delivered whole, filled up with zeros, so 3 * 512 = 1536 frames come out of the 5000
        // asked for.
        ASSERT_EQ(p.out[0].size(), 1536u);
        // The last slice, from 600 to 900, plays again (the last marker is
        // never a slice start) until the stretched position reaches the end
        // of the material at 1000; the tail has only 100 frames left there.
        for (int k = 900; k < 1200; ++k) {
            // The fade takes the 100 frames the tail has left, not the 300 of the slice. At k =
            // 950 it is halfway, with half of frame 650 and half of frame 950; from k = 1000 the
            // head is heard alone.
            const float g = std::min(static_cast<float>(k - 900) / 100.0f, 1.0f);
            const float tail = k < 1000 ? rampValue(*s, format, k) : 0.0f;
            ASSERT_NEAR(p.out[0][k], g * rampValue(*s, format, k - 300) + (1.0f - g) * tail, 2e-6f) << k;
        }
        for (size_t k = 1200; k < p.out[0].size(); ++k)
            ASSERT_EQ(p.out[0][k], 0.0f) << k;
        EXPECT_TRUE(e.cursor.finished);
    }
}

TEST_F(TimeMachine2Test, StereoChannelsShareSlicesAndCountAWrapOnce) {
    const auto s = TestSample::ramp(2000, 2);
    SliceMarkerList markers;
    setStrengthMarkers(markers, evenMarkers(100, 2000), 2000);
    TimeMachine2 e = makeEngine(markers, 1.0f);
    // The count of 2 goes down once a wrap. Counting a wrap for both channels would use it up at
    // the first one, near output frame 400, and the length check at the end of the test would
    // fail.
    StretchedLoop loop{100.0, 400.0, true, 2};
    const Played p = play(Format::Float, e, *s, 1.0, 4000, 256, &loop);
    EXPECT_EQ(p.status, StretchedStatus::LoopDone);
    EXPECT_EQ(loop.countLeft, 0);
    ASSERT_EQ(p.out[0].size(), p.out[1].size());
    // The ramp of the second channel lies 4000 steps above the first. The difference stays
    // constant through the crossfades as long as both channels read the same frames with the same
    // gains.
    for (size_t k = 0; k < p.out[0].size(); ++k)
        ASSERT_NEAR(p.out[1][k] - p.out[0][k], intToFloat(4000), 1e-5f) << k;
    // Two passes through the loop: 400 frames, then 300 from its start.
    EXPECT_GE(p.out[0].size(), 700u);
}

// Slices of no length (equal markers, a play end on a marker, a strong
// marker with no transient size) and the slowest speed with a weak slice
// before a transient: every call fills its frames and starts at most one
// slice per frame.
TEST_F(TimeMachine2Test, EveryCallEndsWhateverTheMarkers) {
    const auto s = TestSample::ramp(3000);
    const struct {
        const char* name;
        std::vector<int32_t> positions;
        std::vector<float> strengths;
        int32_t transientSize;
        float speedModulation;
        int32_t playEnd;
    } cases[] = {
        {"equal markers", {0, 500, 500, 500, 500, 1000, 2999}, {}, 1000, 0.0f, 3000},
        {"play end on a marker", {0, 500, 1000, 1500, 2999}, {}, 1000, 0.0f, 1000},
        {"strong, no transient size", {0, 500, 1000, 2999}, {0.9f, 0.9f, 0.9f, 0.9f}, 0, 0.0f, 3000},
        {"slowest speed before a transient", {0, 1000, 1001, 2999}, {0.0f, 0.0f, 0.9f, 0.0f}, 1000, -20.0f, 3000},
        {"markers out of order", {2000, 10, 2999, 5, 1500}, {0.8f, 0.0f, 0.9f}, 64, -3.0f, 3000},
        {"markers outside the data", {-5000, 100, 90000, 2999}, {}, 1000, 0.0f, 3000},
    };
    for (Format format : kAllFormats) {
        for (const auto& c : cases) {
            SliceMarkerList markers;
            setStrengthMarkers(markers, c.positions, 3000, c.strengths);
            // At the slowest speed, a modulation of -20 brings the ratio near 0.01 * 4^-20, about
            // 9e-15. The stretched position then hardly moves, so a call has to end because its
            // frames are filled, not because it got through the material.
            TimeMachine2 e = makeEngine(markers, 0.01f);
            e.transientSize = c.transientSize;
            // The modulation goes in through the block, one value per output frame, instead of
            // through the engine's speedModulation field.
            std::vector<float> modulation(512, c.speedModulation);
            std::vector<float> out(512);
            StretchedLoop loop;
            for (int call = 0; call < 20; ++call) {
                TimeMachine2Block b;
                b.channels[0] = view(format, *s, 0);
                b.out[0] = out.data();
                b.speed = modulation.data();
                b.playEnd = c.playEnd;
                // Set again for each call, because the renderer writes back the number of frames
                // it filled.
                int32_t frames = 512;
                const int64_t before = e.slicesStarted();
                const StretchedStatus status = withFormat(format, [&](auto f) {
                    return render::renderTimeMachine2<decltype(f)>(e, loop, b, frames);
                });
                // A call that starts a slice and then reaches the end still reports its full 512
                // frames. Zero is expected when a call ends without having started one.
                ASSERT_EQ(frames, status == StretchedStatus::Ended && e.slicesStarted() == before ? 0 : 512)
                    << c.name;
                // slicesStarted is a running total, hence the difference. The bound is one slice
                // per frame plus one; a slice of no length that was started again and again at the
                // same place would exceed it.
                ASSERT_LE(e.slicesStarted() - before, 513) << c.name;
                if (status == StretchedStatus::Ended)
                    break;
            }
        }
    }
}

} // namespace
