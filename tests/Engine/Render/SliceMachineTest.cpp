/*
 * Plays generated ramp samples through SliceMachine and compares the output, mostly frame by
 * frame, with values worked out from the slice markers, the speed ratio and the fades. In a ramp
 * the value of a frame gives its position, so an output value shows which source frame, and so
 * which slice, was playing. makeMachine sets up a machine on the fixture's marker list and rewinds
 * it; play then renders it block by block and joins the blocks. Playback state stays in the
 * machine between calls, so a test can play, release or change settings, then play on.
 */
#include "Engine/Render/Machines/SliceMachine.h"
#include "Engine/Render/Machines/SliceReader.h"

#include "PlaybackTestSupport.h"
#include "support/FakeSampleMemory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

using namespace render_test;
using render::SliceBlock;
using render::SliceMachine;

namespace {

class SliceMachineTest : public ::testing::Test {
protected:
    // Declared before mSlices, so it is constructed first and destroyed last; samples held by a
    // test body are gone before it.
    FakeSampleMemoryScope mMemory;
    SliceMarkerList mSlices;
};

// Short against the 100-frame slices used in most tests, so the middle of a slot is at full gain.
constexpr int kFade = 4;

// The machine keeps a pointer to slices, so the list must outlive it, and later edits to the list
// reach the machine. targetSpeedRatio has to be set before rewind, which already places the cursor
// on the scaled timeline: a start marker at 200 with ratio 0.5 gives position 100.
SliceMachine makeMachine(const SliceMarkerList& slices, double ratio) {
    SliceMachine m;
    m.markerList = &slices;
    m.fadeInFrames = kFade;
    m.fadeOutFrames = kFade;
    m.targetSpeedRatio = ratio;
    m.rewind(0.0);
    return m;
}

// How the grains are read: the voice's rate and, when set, per-frame ratios.
struct Rate {
    double rate = 1.0;
    // An empty function leaves the block's pitch pointer at its default. Otherwise it is called
    // with the frame number counted from the start of the play call.
    std::function<float(int)> pitch;
};

// Returns channel 0. The second channel is appended to the vector passed in, so two calls can
// build one long output. block must be above 0, or the loop would not advance.
std::vector<float> play(Format format, SliceMachine& m, const TestSample& s, int total, int block, int channels = 1,
                        std::vector<float>* second = nullptr, const Rate& rate = {}) {
    std::vector<float> out;
    std::vector<float> a(block), b(block), pitch(block);
    for (int done = 0; done < total; done += block) {
        SliceBlock sb;
        sb.pitchRate = rate.rate;
        if (rate.pitch) {
            // Filled for the whole block even when fewer frames are rendered; done + k keeps the
            // ratios continuous across blocks.
            for (int k = 0; k < block; ++k)
                pitch[k] = rate.pitch(done + k);
            sb.pitch = pitch.data();
        }
        sb.channelCount = channels;
        // Each block gets the same view, so the read position has to come from the machine, not
        // from the block.
        sb.channels[0] = view(format, s, 0);
        sb.out[0] = a.data();
        if (channels == 2) {
            sb.channels[1] = view(format, s, 1);
            sb.out[1] = b.data();
        }
        // The last call may be shorter: 250 frames in blocks of 64 end with a call for 58.
        const int n = std::min(block, total - done);
        // Turns the runtime format into a type, which selects the renderSlices instantiation.
        withFormat(format, [&](auto f) {
            render::renderSlices<decltype(f)>(m, sb, n);
            return 0;
        });
        out.insert(out.end(), a.begin(), a.begin() + n);
        if (second)
            second->insert(second->end(), b.begin(), b.begin() + n);
    }
    return out;
}

float ramp(int frame) { return intToFloat(frame + kRampOffset); }

// The slice a body frame of a ramp output came from, with 100-frame slices.
int sliceOf(float value) { return rampFrame(value) / 100; }

TEST_F(SliceMachineTest, SlicesPlayOnTheScaledTimelineWithFadesTailsAndSilence) {
    // Four 100-frame slices. Ratio 2: each slice plays whole in a 200-frame
    // slot, then silence. Ratio 0.5: the slot is 50 frames, the slice is cut
    // and its remainder fades out under the next slice.
    setMarkers(mSlices, {0, 100, 200, 300, 400}, 1000);
    const auto src = TestSample::ramp(1000);
    for (Format format : kAllFormats) {
        for (double ratio : {0.5, 1.0, 2.0}) {
            SliceMachine m = makeMachine(mSlices, ratio);
            const int slot = static_cast<int>(100 * ratio);
            // The 50 frames after the fourth slot must be silent and let the machine reach its
            // finished state.
            const int total = 4 * slot + 50;
            // Blocks of 64 do not line up with slots of 50, 100 or 200 frames, so slices start and
            // fade in the middle of a block.
            const std::vector<float> out = play(format, m, *src, total, 64);
            for (int k = 0; k < total; ++k) {
                const int s = k / slot;
                const int j = k % slot;
                float expected = 0.0f;
                if (s < 4 && j < 100) {
                    // The last slice fits its slot: it fades out at the slot's end.
                    const bool last = s == 3;
                    const int playable = std::min(slot, 100);
                    // With a fade of 4 the gains are 0, 0.25, 0.5, 0.75, then 1. The fade-out
                    // mirrors this: in a 100-frame slice, frames 96 to 99 get 1, 0.75, 0.5 and
                    // 0.25.
                    float gain = j < kFade ? static_cast<float>(j) / kFade : 1.0f;
                    if (slot >= 100 || last)
                        gain = j >= playable - kFade ? 1.0f - static_cast<float>(j - (playable - kFade)) / kFade : gain;
                    expected = j < playable ? gain * ramp(100 * s + j) : 0.0f;
                    // The cut slice reads on past its slot while the next fades in. At ratio 0.5,
                    // output frame 52 is slice 1 at j = 2: half of ramp(102) plus half of
                    // ramp(52).
                    if (s > 0 && slot < 100 && j <= kFade)
                        expected += (1.0f - static_cast<float>(j) / kFade) * ramp(100 * (s - 1) + slot + j);
                }
                if (s >= 4 && slot < 100 && j <= kFade && j < 100)
                    expected = 0.0f;
                ASSERT_NEAR(out[k], expected, 1e-6f) << formatName(format) << " ratio " << ratio << " frame " << k;
            }
            EXPECT_TRUE(m.cursor.finished) << ratio;
        }
    }
}

TEST_F(SliceMachineTest, QueriesFollowTheMarkersAndTheEndSlice) {
    setMarkers(mSlices, {0, 100, 200, 301, 400}, 1000);
    SliceMachine m = makeMachine(mSlices, 1.0);
    EXPECT_EQ(m.lastMarkerIndex(), 4);
    struct Case {
        int32_t endSlice, slice;
        bool onLast, pastEnd;
    };
    // Five markers bound slices 0 to 3. An end marker of 3 makes slice 2 the last; -1 and 0 both
    // leave the last marker as the end.
    const Case cases[] = {{-1, 2, false, false}, {-1, 3, true, false}, {-1, 4, false, true},
                          {3, 2, true, false},  {3, 3, false, true},  {0, 3, true, false}};
    for (const Case& c : cases) {
        mSlices.endMarkerIndex = c.endSlice;
        m.cursor.currentSlice = c.slice;
        EXPECT_EQ(m.isOnLastSlice(), c.onLast) << c.endSlice << " " << c.slice;
        EXPECT_EQ(m.isPastEndSlice(), c.pastEnd) << c.endSlice << " " << c.slice;
    }
    m.speedRatio = 0.5;
    // 301 is odd so that halving leaves a fraction: 150.5 must come out as 150.
    EXPECT_EQ(m.scaled(301), 150);
    m.speedRatio = 2.0;
    EXPECT_EQ(m.scaled(301), 602);
}

// Slice index of each 100-frame slot's body, read in the middle of the slot.
std::vector<int> slotOrder(const std::vector<float>& out, int slots) {
    std::vector<int> order;
    // Frame 50 lies clear of the fades, so its value is a plain ramp value: source frame 250 gives
    // slice 2. An exact zero counts as silence, -1.
    for (int s = 0; s < slots; ++s)
        order.push_back(out[static_cast<size_t>(100 * s + 50)] == 0.0f ? -1 : sliceOf(out[static_cast<size_t>(100 * s + 50)]));
    return order;
}

TEST_F(SliceMachineTest, SliceLoopsRepeatTheirSlices) {
    setMarkers(mSlices, {0, 100, 200, 300, 400, 500}, 1000);
    const auto src = TestSample::ramp(1000);
    struct Case {
        uint8_t mode;
        int32_t count;
        bool release;
        std::vector<int> order;
    };
    // A count of 2 means two jumps back, so slices 1 and 2 sound three times; a count of 0 repeats
    // without limit. In the release case slices 1 and 2 still play once more after release, then 3
    // and 4 follow.
    const Case cases[] = {
        {kLoopUntilEnd, 2, false, {0, 1, 2, 1, 2, 1, 2, 3, 4, -1}},
        {kLoopOneShot, 2, false, {0, 1, 2, 3, 4, -1, -1, -1, -1, -1}},
        {kLoopUntilEnd, 0, false, {0, 1, 2, 1, 2, 1, 2, 1, 2, 1}},
        {kLoopUntilRelease, 0, true, {0, 1, 2, 1, 2, 3, 4, -1, -1, -1}},
    };
    for (const Case& c : cases) {
        mSlices.sliceLoops[0] = loop(1, 2, c.mode, c.count);
        SliceMachine m = makeMachine(mSlices, 1.0);
        // Stops after three slots, at the end of slice 2, so release arrives exactly on the loop
        // boundary.
        std::vector<float> out = play(Format::Float, m, *src, 300, 100);
        if (c.release)
            m.release();
        const std::vector<float> rest = play(Format::Float, m, *src, 700, 100);
        out.insert(out.end(), rest.begin(), rest.end());
        EXPECT_EQ(slotOrder(out, 10), c.order) << int(c.mode) << " count " << c.count;
    }
}

TEST_F(SliceMachineTest, TheLastLoopSliceFadesOutAfterTheJumpBack) {
    // Slots shorter than slices: at the jump back to the loop start the
    // slice cut there must fade out, not stop at full gain.
    setMarkers(mSlices, {0, 100, 200, 300}, 1000);
    mSlices.sliceLoops[0] = loop(0, 2, kLoopUntilEnd, 0);
    const auto src = TestSample::ramp(1000);
    SliceMachine m = makeMachine(mSlices, 0.5);
    const std::vector<float> out = play(Format::Float, m, *src, 200, 50);
    // Slots: 0 (slice 0), 50 (slice 1), 100 (slice 0 again).
    EXPECT_NEAR(out[100], ramp(150), 1e-6f); // slice 1's tail at full gain, slice 0 at gain 0
    EXPECT_NEAR(out[102], 0.5f * ramp(152) + 0.5f * ramp(2), 1e-6f);
    EXPECT_NEAR(out[105], ramp(5), 1e-6f);
}

TEST_F(SliceMachineTest, TempoChangesReachMonoAndStereoVoicesAtTheNextSlice) {
    setMarkers(mSlices, {0, 100, 200, 300, 400}, 1000);
    const auto src = TestSample::ramp(1000, 2);
    for (int channels : {1, 2}) {
        SliceMachine m = makeMachine(mSlices, 1.0);
        std::vector<float> right;
        std::vector<float> out = play(Format::Float, m, *src, 50, 50, channels, &right);
        SliceMachine group;
        group.fadeInFrames = kFade;
        group.fadeOutFrames = kFade;
        group.targetSpeedRatio = 2.0;
        // The new ratio arrives in the middle of slice 0, without a rewind, and must not move the
        // start of slice 1.
        m.copySettings(group);
        const std::vector<float> rest = play(Format::Float, m, *src, 400, 50, channels, &right);
        out.insert(out.end(), rest.begin(), rest.end());
        // Slice 0 ends on the old timeline at 100; slice 1 is due there and
        // then lasts 200 frames: slice 2 starts at 300.
        EXPECT_EQ(sliceOf(out[150]), 1) << channels;
        // Slice 1 has only 100 source frames, so the second half of its 200-frame slot is silent.
        EXPECT_EQ(out[250], 0.0f) << channels;
        EXPECT_EQ(sliceOf(out[350]), 2) << channels;
        if (channels == 2) {
            // Compares where the channels are silent, not their values.
            for (size_t k = 0; k < out.size(); ++k)
                ASSERT_EQ(right[k] == 0.0f, out[k] == 0.0f) << k;
        }
    }
}

TEST_F(SliceMachineTest, EveryCallFillsItsFramesWhateverTheMarkersAndSpeed) {
    const auto src = TestSample::ramp(1000);
    struct Case {
        std::vector<int32_t> markers;
        double ratio;
        bool loop;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {{0, 0, 0, 0}, 1.0, true},           // slices of no length, looped for ever
        {{500, 100, 900, 0}, 1.0, true},     // unsorted
        {{0, 100, 200}, inf, false},         // an unsynced speed of 0
        {{0, 100, 200}, 0.0, true},
        {{0, 100, 200}, std::nan(""), false},
        {{0, 100, 200}, 1e-9, true},
        {{-50, 2000, 5000}, 1.0, false},     // beyond the sample
        {{7}, 1.0, true},
    };
    // The last entry mixes huge and negative per-frame ratios: frames 0, 3, 6 and so on get -1,
    // the others 1e9.
    const Rate rates[] = {{1.0, {}}, {0.5, {}}, {63.0, {}}, {1.0, [](int k) { return k % 3 ? 1e9f : -1.0f; }}};
    for (const Case& c : cases) {
        for (const Rate& rate : rates) {
            setMarkers(mSlices, c.markers, 1000);
            // mSlices is shared by the cases, so a case without a loop must clear the one left
            // before it.
            mSlices.sliceLoops[0] = c.loop ? loop(0, 2, kLoopUntilEnd, 0) : LoopRecord{};
            SliceMachine m = makeMachine(mSlices, c.ratio);
            const std::vector<float> out = play(Format::Float, m, *src, 4096, 512, 1, nullptr, rate);
            ASSERT_EQ(out.size(), 4096u);
            for (float v : out)
                ASSERT_TRUE(std::isfinite(v));
            // A NaN ratio would fail both comparisons, so this also shows that NaN was replaced by
            // a usable value.
            EXPECT_GE(m.speedRatio, render::kMinSliceSpeedRatio);
            EXPECT_LE(m.speedRatio, render::kMaxSliceSpeedRatio);
        }
    }
}

// At another rate the grain is interpolated, and its fades still run over
// their lengths in source frames: at step 2 a 32-frame fade-in takes 16
// output frames, at a per-frame ratio of 0.5 it takes 64.
TEST_F(SliceMachineTest, InterpolatedSlicesFadeOverSourceFrames) {
    setMarkers(mSlices, {0, 1000, 2000}, 3000);
    const auto src = TestSample::ramp(3000);
    const struct {
        const char* name;
        Rate rate;
        double step;
    } cases[] = {{"+12", {2.0, {}}, 2.0}, {"-12", {0.5, {}}, 0.5}, {"pitch buffer", {1.0, [](int) { return 0.5f; }}, 0.5}};
    for (Format format : kAllFormats) {
        for (const auto& c : cases) {
            SliceMachine m = makeMachine(mSlices, 1.0);
            // Set after the rewind but before the first render. The 600-frame fade-out starts at
            // source frame 400, which is output frame 200 at step 2 and 800 at step 0.5.
            m.fadeInFrames = 32;
            m.fadeOutFrames = 600;
            const std::vector<float> out = play(format, m, *src, 1000, 128, 1, nullptr, c.rate);
            for (int k = 0; k < 1000; ++k) {
                // At step 2, output frame 8 reads source 16, gain 0.5, and the slice is used up at
                // output frame 500; silence follows.
                const double source = c.step * k; // source frames read before output frame k
                float expected = 0.0f;
                if (source < 32.0)
                    expected = static_cast<float>(source / 32.0);
                else if (source < 400.0)
                    expected = 1.0f;
                else if (source < 1000.0)
                    expected = static_cast<float>(1.0 - (source - 400.0) / 600.0);
                // A ramp is a straight line, so interpolating between two frames gives the line's
                // own value at a fractional position.
                const float value = intToFloat(kRampOffset) + static_cast<float>(source) * intToFloat(1);
                ASSERT_NEAR(out[k], expected * value, 1e-5f) << formatName(format) << " " << c.name << " frame " << k;
            }
        }
    }
}

TEST_F(SliceMachineTest, AFinishedVoiceOutputsSilence) {
    setMarkers(mSlices, {0, 100, 200}, 1000);
    const auto src = TestSample::ramp(1000);
    SliceMachine m = makeMachine(mSlices, 1.0);
    // Two 100-frame slices end at 200, so the third block already runs past the end.
    play(Format::Float, m, *src, 300, 100);
    ASSERT_TRUE(m.cursor.finished);
    const std::vector<float> out = play(Format::Float, m, *src, 100, 100);
    for (float v : out)
        EXPECT_EQ(v, 0.0f);
}

TEST_F(SliceMachineTest, RewindStartsAtTheStartSlice) {
    setMarkers(mSlices, {0, 100, 200, 300}, 1000);
    mSlices.startMarkerIndex = 2;
    SliceMachine m = makeMachine(mSlices, 0.5);
    EXPECT_EQ(m.cursor.currentSlice, 2);
    // The timeline position is scaled, 200 * 0.5, while the read position stays in source frames.
    EXPECT_EQ(m.cursor.scaledPosition, 100);
    EXPECT_EQ(m.cursor.readPosition, 200);
    // With -1 there is no start marker, and playback begins at the first slice.
    mSlices.startMarkerIndex = -1;
    m.rewind(0.0);
    EXPECT_EQ(m.cursor.currentSlice, 0);
    EXPECT_EQ(m.cursor.scaledPosition, 0);
}

} // namespace
