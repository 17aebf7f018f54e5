#include "Engine/Render/Machines/SliceSequence.h"
#include "Engine/Render/Machines/SliceMachine.h"

#include "PlaybackTestSupport.h"
#include "support/FakeSampleMemory.h"

#include <gtest/gtest.h>

#include <vector>

using namespace render_test;

namespace {

class SliceSequenceTest : public ::testing::Test {
protected:
    // Builds the sequence of a group's slice machine bound to mSlices.
    SliceSequence build(double ratio) {
        render::SliceMachine group;
        group.markerList = &mSlices;
        group.targetSpeedRatio = ratio;
        SliceSequence sequence;
        EXPECT_TRUE(group.buildSliceSequence(sequence));
        return sequence;
    }

    static std::vector<int32_t> positions(const SliceSequence& s) {
        std::vector<int32_t> out;
        for (int32_t i = 0; i < s.positionCount; ++i)
            out.push_back(s.positionAt(i));
        return out;
    }

    // The slices triggered by `count` steps after start.
    static std::vector<int> triggers(SliceSequence& s, int count) {
        std::vector<int> out;
        for (int i = 0; i < count; ++i) {
            out.push_back(s.currentSlice);
            s.step();
        }
        return out;
    }

    FakeSampleMemoryScope mMemory;
    SliceMarkerList mSlices;
};

TEST_F(SliceSequenceTest, PositionsAreTheMarkersOnTheScaledTimeline) {
    setMarkers(mSlices, {0, 100, 200, 301, 400}, 1000);
    const SliceSequence s = build(0.5);
    EXPECT_EQ(positions(s), (std::vector<int32_t>{0, 50, 100, 150, 200}));
    EXPECT_EQ(s.positionCount, 5);
    // A ratio past the limits is kept within them.
    EXPECT_EQ(positions(build(1.0 / 0.0)), (std::vector<int32_t>{0, 102400, 204800, 308224, 409600}));
}

TEST_F(SliceSequenceTest, StartNeedsPositionsAndStartsAtTheStartSlice) {
    SliceSequence empty;
    empty.init();
    empty.start(60, 100, 0, 0, 1.0f);
    EXPECT_FALSE(empty.active);
    EXPECT_EQ(empty.startSlice, -1);
    EXPECT_EQ(empty.pitchRatio, 1.0f);

    setMarkers(mSlices, {0, 100, 200, 300}, 1000);
    struct Case {
        int32_t startSlice;
        int32_t current;
        int32_t elapsed;
    };
    for (const Case& c : {Case{2, 2, 200}, Case{-1, 0, 0}, Case{9, 3, 300}}) {
        mSlices.startMarkerIndex = c.startSlice;
        SliceSequence s = build(1.0);
        s.start(60, 100, 1, 7, 1.5f);
        EXPECT_TRUE(s.active);
        EXPECT_EQ(s.currentSlice, c.current) << c.startSlice;
        EXPECT_EQ(s.elapsedFrames, c.elapsed) << c.startSlice;
        EXPECT_EQ(s.lastTriggeredSlice, -1);
        EXPECT_EQ(s.startOffset, 7);
    }
}

TEST_F(SliceSequenceTest, SliceLoopsRepeatTheirTriggers) {
    setMarkers(mSlices, {0, 100, 200, 300, 400, 500}, 1000);
    struct Case {
        uint8_t mode;
        int32_t count;
        std::vector<int> order;
    };
    const Case cases[] = {
        {kLoopUntilEnd, 2, {0, 1, 2, 1, 2, 1, 2, 3, 4}},
        {kLoopUntilEnd, 0, {0, 1, 2, 1, 2, 1, 2, 1, 2}},
        {kLoopOneShot, 2, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const Case& c : cases) {
        mSlices.sliceLoops[0] = loop(1, 2, c.mode, c.count);
        SliceSequence s = build(1.0);
        s.start(60, 100, 0, 0, 1.0f);
        EXPECT_EQ(triggers(s, 9), c.order) << int(c.mode) << " count " << c.count;
    }
}

TEST_F(SliceSequenceTest, TheLoopStartFollowsTheLoopEndWithoutAGap) {
    setMarkers(mSlices, {0, 100, 200, 300, 400}, 1000);
    mSlices.sliceLoops[0] = loop(1, 2, kLoopUntilEnd, 0);
    SliceSequence s = build(1.0);
    s.start(60, 100, 0, 0, 1.0f);
    triggers(s, 3); // 0, 1, 2; the step after 2 jumps back to 1
    EXPECT_EQ(s.currentSlice, 1);
    // Slice 1 is now due where slice 3 would have been: 300 + (100 - 300).
    EXPECT_EQ(s.positionAt(1) - s.elapsedFrames, 300);
}

TEST_F(SliceSequenceTest, ALoopEndingAtTheLastMarkerStaysInsideThePositions) {
    // The step past the loop end looks at the marker after the last
    // triggered slice, which for this loop is one past the last marker.
    setMarkers(mSlices, {0, 100, 200, 300}, 1000);
    mSlices.sliceLoops[0] = loop(1, 3, kLoopUntilEnd, 0);
    SliceSequence s = build(1.0);
    s.start(60, 100, 0, 0, 1.0f);
    const std::vector<int> order = triggers(s, 7);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 1, 2, 3}));
}

TEST_F(SliceSequenceTest, EveryBlockEndsWhateverTheLoopsAndPositions) {
    // Triggers of each block while the sequence plays, blocks of 512.
    constexpr int kFrames = 512;
    struct Case {
        const char* what;
        std::vector<int32_t> markers;
        LoopRecord loop;
        double ratio;
        std::vector<std::vector<SliceTrigger>> blocks; // first blocks expected
    };
    auto at = [](int32_t frame, int32_t ended, int32_t started) { return SliceTrigger{frame, ended, started}; };
    const Case cases[] = {
        // Slices 0 and 1 scale to one frame: the endless loop over slice 0
        // gains nothing by jumping back, so it is passed over.
        {"equal scaled positions, endless loop of slice 0",
         {0, 7, 800},
         loop(0, 1, kLoopUntilEnd, 0),
         1.0 / 8.0,
         {{at(0, -1, 0), at(0, 0, 1), at(100, 1, -1)}}},
        {"equal markers, endless loop",
         {0, 300, 300, 300, 600},
         loop(1, 2, kLoopUntilEnd, 0),
         1.0,
         {{at(0, -1, 0), at(300, 0, 1), at(300, 1, 2), at(300, 2, 3)}, {at(88, 3, -1)}}},
        // A loop that begins on the last marker has no slices.
        {"loop start on the last marker",
         {0, 100, 200},
         loop(2, 0, kLoopUntilEnd, 0),
         1.0,
         {{at(0, -1, 0), at(100, 0, 1), at(200, 1, -1)}}},
        // Out of order markers: the jump back would move time backwards.
        {"descending loop",
         {0, 400, 100, 700},
         loop(1, 1, kLoopUntilEnd, 0),
         1.0,
         {{at(0, -1, 0), at(400, 0, 1), at(100, 1, 2)}, {at(188, 2, -1)}}},
        // A one-frame loop gains one frame a pass: it plays on, a bounded
        // number of triggers a block.
        {"one-frame endless loop",
         {0, 1, 2, 3},
         loop(1, 1, kLoopUntilEnd, 0),
         1.0,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setMarkers(mSlices, c.markers, 1000);
        mSlices.sliceLoops[0] = c.loop;
        SliceSequence s = build(c.ratio);
        s.start(60, 100, 0, 0, 1.0f);
        for (int block = 0; block < 6; ++block) {
            std::vector<SliceTrigger> got;
            SliceTrigger t;
            while (s.nextTrigger(kFrames, t)) {
                ASSERT_LE(got.size(), size_t{kMaxSliceTriggersPerBlock});
                got.push_back(t);
            }
            EXPECT_LE(got.size(), size_t{kMaxSliceTriggersPerBlock});
            for (const SliceTrigger& g : got) {
                EXPECT_GE(g.frame, 0);
                EXPECT_LT(g.frame, kFrames);
            }
            if (block < static_cast<int>(c.blocks.size())) {
                const std::vector<SliceTrigger>& want = c.blocks[static_cast<size_t>(block)];
                ASSERT_EQ(got.size(), want.size()) << "block " << block;
                for (size_t i = 0; i < got.size(); ++i) {
                    EXPECT_EQ(got[i].frame, want[i].frame) << "block " << block << " trigger " << i;
                    EXPECT_EQ(got[i].endedSlice, want[i].endedSlice) << "block " << block << " trigger " << i;
                    EXPECT_EQ(got[i].startedSlice, want[i].startedSlice) << "block " << block << " trigger " << i;
                }
            } else if (!c.blocks.empty()) {
                EXPECT_TRUE(got.empty()) << "block " << block;
                EXPECT_TRUE(s.hasEnded());
            }
            s.endBlock(kFrames);
        }
        if (c.blocks.empty()) {
            EXPECT_FALSE(s.hasEnded());
        }
    }
}

TEST_F(SliceSequenceTest, ACappedBlockSendsTheRestAtTheStartOfTheNext) {
    std::vector<int32_t> dense;
    for (int32_t i = 0; i <= 2 * kMaxSliceTriggersPerBlock; ++i)
        dense.push_back(i);
    setMarkers(mSlices, dense, 1000);
    SliceSequence s = build(1.0);
    s.start(60, 100, 0, 0, 1.0f);
    std::vector<int> perBlock;
    SliceTrigger t;
    for (int block = 0; block < 3; ++block) {
        int count = 0;
        while (s.nextTrigger(512, t)) {
            if (count == 0 && block > 0) {
                EXPECT_EQ(t.frame, 0);
            }
            ++count;
        }
        perBlock.push_back(count);
        s.endBlock(512);
    }
    EXPECT_EQ(perBlock, (std::vector<int>{kMaxSliceTriggersPerBlock, kMaxSliceTriggersPerBlock, 1}));
    EXPECT_TRUE(s.hasEnded());
}

// A new speed ratio (a tempo change) is taken at the next trigger: that
// slice starts when it was due, the ones after it at the new spacing, also
// across a loop's jump back.
TEST_F(SliceSequenceTest, ANewRatioSpacesTheSlicesAfterTheNextTrigger) {
    setMarkers(mSlices, {0, 100, 200, 300, 400}, 1000);
    mSlices.sliceLoops[0] = loop(2, 2, kLoopUntilEnd, 1);
    SliceSequence s = build(1.0);
    s.start(60, 100, 0, 10, 1.0f);
    SliceTrigger t;
    ASSERT_TRUE(s.nextTrigger(4000, t));
    EXPECT_EQ(t.frame, 10);
    s.setTargetSpeedRatio(2.0);
    std::vector<std::pair<int32_t, int32_t>> got; // (frame, started slice)
    while (s.nextTrigger(4000, t))
        got.emplace_back(t.frame, t.startedSlice);
    const std::vector<std::pair<int32_t, int32_t>> want = {
        {110, 1}, {310, 2}, {510, 3}, {710, 2}, {910, 3}, {1110, -1}};
    EXPECT_EQ(got, want);
}

TEST_F(SliceSequenceTest, ReleaseEndsAnUntilReleaseLoopAfterOneMorePass) {
    setMarkers(mSlices, {0, 100, 200, 300, 400, 500}, 1000);
    mSlices.sliceLoops[0] = loop(1, 2, kLoopUntilRelease, 0);
    SliceSequence s = build(1.0);
    s.start(60, 100, 0, 0, 1.0f);
    std::vector<int> order = triggers(s, 3);
    s.releaseLoop();
    const std::vector<int> rest = triggers(s, 5);
    order.insert(order.end(), rest.begin(), rest.end());
    // Released during the second pass: one more jump back, then on.
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 1, 2, 1, 2, 3}));
    s.stop();
    EXPECT_FALSE(s.active);
    EXPECT_EQ(automationParameterCount(), 164);
}

} // namespace
