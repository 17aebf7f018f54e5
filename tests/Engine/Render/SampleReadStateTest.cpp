/*
 * Checks the loop bookkeeping of a read state without rendering audio: how a loop record becomes a
 * region in playback coordinates, which record follows the current one, and what a key release
 * does to the loop count. Tests write records into the fixture's array, put the state into a
 * starting situation by setting its fields directly, then call one step and look at the fields it
 * left. Steps within a test build on each other, since the state carries over from one to the
 * next.
 */
#include "Engine/Render/SampleReadState.h"

#include "Engine/Samples/Sample.h"

#include "RenderTestSupport.h"

#include <gtest/gtest.h>

using render_test::loop;

namespace {

// The state points at the fixture's own sample and records, so a record written to loops is seen
// by the next call without further setup. GoogleTest builds a new fixture for each test.
struct LoopSequence : ::testing::Test {
    LoopSequence()
    {
        sample.frameCount = 10000;
        sample.channelCount = 1;
        state.sample = &sample;
        state.loops = loops;
    }

    Sample sample;
    LoopRecord loops[kLoopRecords];
    SampleReadState state;
};

} // namespace

// With neither a sample nor loop records set, the frame count and the loop query must still answer
// instead of following a null pointer.
TEST(SampleReadState, ANewRecordHasNoLoop)
{
    const SampleReadState fresh;
    EXPECT_EQ(fresh.direction, 1);
    EXPECT_EQ(fresh.loopIndex, kNoLoopIndex);
    EXPECT_EQ(fresh.sample, nullptr);
    EXPECT_EQ(fresh.sampleFrames(), 0);
    EXPECT_FALSE(fresh.loopActive()) << "no loop records read as no loop";
}

TEST_F(LoopSequence, LoadLoopInPlaybackCoordinates)
{
    struct Case {
        LoopRecord record;
        int direction;
        int32_t start;
        int32_t length;
    };
    // Backwards, the start is mirrored as frameCount - start - length: 10000 - 1000 - 500 = 8500.
    // The minimum length of 4 applies before mirroring, hence 10000 - 1000 - 4 = 8996. A start
    // past the end moves back to leave room for those 4 frames (9996), and a negative start
    // becomes 0 with the length kept.
    const Case cases[] = {
        {loop(1000, 500, kLoopUntilEnd, 3), 1, 1000, 500},
        {loop(1000, 500, kLoopUntilEnd, 3), -1, 8500, 500},
        {loop(1000, 2, kLoopUntilEnd), 1, 1000, 4},
        {loop(1000, 0, kLoopUntilEnd), -1, 8996, 4},
        // Written for a longer sample: kept inside this one.
        {loop(9000, 2000, kLoopUntilEnd), 1, 9000, 1000},
        {loop(9000, 2000, kLoopUntilEnd), -1, 0, 1000},
        {loop(20000, 100, kLoopUntilEnd), 1, 9996, 4},
        {loop(-50, 100, kLoopUntilEnd), 1, 0, 100},
        {loop(100, -7, kLoopUntilEnd), 1, 100, 4},
    };
    for (const Case& c : cases) {
        loops[0] = c.record;
        state.loopIndex = 0;
        state.direction = c.direction;
        // Set to nonzero first, so that the zeros checked below can only come from loadLoop.
        state.loopEntered = 1;
        state.crossfading = 1;
        state.loadLoop();
        EXPECT_EQ(state.loopRegionStart, c.start);
        EXPECT_EQ(state.loopRegionLength, c.length);
        EXPECT_EQ(state.loopCountLeft, c.record.loopCount);
        EXPECT_EQ(state.loopEntered, 0);
        EXPECT_EQ(state.crossfading, 0);
    }
}

// Even without a loop, currentLoop() yields a record with neutral tuning.
TEST_F(LoopSequence, NoLoopRecordGivesCountZeroLengthFour)
{
    state.loopIndex = kNoLoopIndex;
    state.loadLoop();
    EXPECT_EQ(state.loopCountLeft, 0);
    EXPECT_EQ(state.loopRegionLength, 4);
    EXPECT_EQ(state.currentLoop().loopTuning, 1.0f);
    EXPECT_FALSE(state.loopActive());
}

TEST_F(LoopSequence, NextLoopDependsOnTheKey)
{
    loops[0] = loop(100, 100, kLoopUntilEnd, 1);
    loops[1] = loop(300, 100, kLoopUntilRelease);
    loops[2] = loop(500, 100, kLoopOneShot);

    // The search begins after the current index, so record 0 is not taken again.
    state.loopIndex = 0;
    state.enterNextLoop();
    EXPECT_EQ(state.loopIndex, 1) << "held: the until_release loop follows";

    state.loopIndex = 0;
    state.released = 1;
    state.enterNextLoop();
    EXPECT_EQ(state.loopIndex, 2) << "released: until_release is skipped, a oneshot record is taken";
    EXPECT_FALSE(state.loopActive()) << "but plays as no loop";

    // The records after 2 are still default ones, which are not taken, so the sequence ends here.
    state.enterNextLoop();
    EXPECT_EQ(state.loopIndex, kNoLoopIndex);
    EXPECT_EQ(state.loopRegionLength, 4);
}

TEST_F(LoopSequence, LoopsBeyondThePlayRegionAreSkipped)
{
    // The end is exclusive and only a loop's start counts: 10000 - 5000 = 5000 rules out a start
    // at 5000, while 4999 is taken although its loop runs past the end.
    state.playEndOffset = -5000; // the play region ends at 5000
    loops[1] = loop(5000, 100, kLoopUntilEnd);
    loops[2] = loop(6000, 100, kLoopUntilEnd);
    loops[3] = loop(4999, 100, kLoopUntilEnd);
    state.loopIndex = 0;
    state.enterNextLoop();
    EXPECT_EQ(state.loopIndex, 3);

    // Backwards the record's mirrored start counts.
    state.direction = -1;
    // The search goes on from record 3. 10000 - 500 - 100 = 9400 lies beyond 9000 and is skipped;
    // 10000 - 1000 - 100 = 8900 lies within.
    state.playEndOffset = -1000; // positions up to 9000
    loops[4] = loop(500, 100, kLoopUntilEnd);  // mirrored start 9400
    loops[5] = loop(1000, 100, kLoopUntilEnd); // mirrored start 8900
    state.enterNextLoop();
    EXPECT_EQ(state.loopIndex, 5);
    EXPECT_EQ(state.loopRegionStart, 8900);
}

TEST_F(LoopSequence, EnteringALoopBehindThePositionCatchesUp)
{
    loops[1] = loop(100, 100, kLoopUntilEnd);
    state.loopIndex = 0;
    // Position 5000 is already past the loop's end at 200, so entering it moves the position back
    // to the loop start.
    state.position = 5000;
    state.enterNextLoop();
    EXPECT_EQ(state.position, 100);

    loops[2] = loop(6000, 100, kLoopUntilEnd);
    // Set again because the first entry moved the position to 100.
    state.position = 5000;
    state.enterNextLoop();
    EXPECT_EQ(state.position, 5000) << "a loop ahead leaves the position";
}

TEST_F(LoopSequence, APreviewFadesOutInsteadOfLooping)
{
    loops[1] = loop(100, 100, kLoopUntilEnd);
    state.preview = 1;
    state.loopIndex = 0;
    EXPECT_EQ(state.enterNextLoop(), ReadStatus::FadeOut);
    EXPECT_EQ(state.loopIndex, kNoLoopIndex);
    EXPECT_FALSE(state.loopActive());

    // The same record is taken once the flag is clear, so the flag alone caused the fade-out.
    state.preview = 0;
    state.loopIndex = 0;
    EXPECT_EQ(state.enterNextLoop(), ReadStatus::Playing);
    EXPECT_EQ(state.loopIndex, 1);
}

TEST_F(LoopSequence, ReleaseLetsUntilReleaseLoopsRunOut)
{
    struct Case {
        LoopRecord record;
        int direction;
        int32_t countAfter;
    };
    // All records start with count 0. Release gives an until_release loop a finite count, 1 or,
    // for an alternating loop running backwards, 2; an until-end loop keeps its 0.
    const Case cases[] = {
        {loop(100, 100, kLoopUntilRelease), 1, 1},
        {loop(100, 100, kLoopUntilRelease, 0, true), 1, 1},
        {loop(100, 100, kLoopUntilRelease, 0, true), -1, 2},
        {loop(100, 100, kLoopUntilEnd), 1, 0},
    };
    for (const Case& c : cases) {
        loops[0] = c.record;
        state.loopIndex = 0;
        // Reloading puts the count back to the record's 0, so a count left by the previous case
        // cannot pass for this one's result.
        state.loadLoop();
        state.released = 0;
        state.direction = c.direction;
        state.releaseLoops();
        EXPECT_EQ(state.released, 1);
        EXPECT_EQ(state.loopCountLeft, c.countAfter);
    }
}
