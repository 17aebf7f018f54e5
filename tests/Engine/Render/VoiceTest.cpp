#include "Engine/Render/Voice.h"

#include "Engine/Samples/Sample.h"

#include <gtest/gtest.h>

namespace {

LoopRecord loop(int32_t start, int32_t length, uint8_t mode, int32_t count = 0, bool alternating = false,
                int32_t xfade = 0)
{
    LoopRecord r;
    r.loopStart = start;
    r.loopLength = length;
    r.mode = mode;
    r.loopCount = count;
    r.alternatingLoop = alternating ? 1 : 0;
    r.xfadeLength = xfade;
    return r;
}

struct VoiceFixture : ::testing::Test {
    VoiceFixture()
    {
        sample.frameCount = 10000;
        sample.channelCount = 1;
        voice.sample = &sample;
        voice.loops = loops;
        voice.keyHeld = 1;
    }

    Sample sample;
    LoopRecord loops[kLoopRecords];
    Voice voice;
};

} // namespace

TEST(Voice, ANewRecordIsSilentAndWithoutLoop)
{
    const Voice v(17);
    EXPECT_EQ(v.index, 17);
    EXPECT_EQ(v.active, 0);
    EXPECT_EQ(v.direction, 1);
    EXPECT_EQ(v.loopIndex, kNoLoopIndex);
    EXPECT_EQ(v.targetGain[0], 1.0f);
    EXPECT_EQ(v.targetGain[1], 1.0f);
    EXPECT_EQ(v.fadeTimeMs, 10.0f);
    EXPECT_EQ(v.fadeStep[0], -1.0f);
    EXPECT_EQ(v.slot, -1);
    EXPECT_EQ(v.zone, -1);
    EXPECT_EQ(v.group, -1);
    EXPECT_EQ(v.sample, nullptr);
    EXPECT_EQ(v.killState, kVoicePlaying);
    EXPECT_FALSE(v.loopActive()) << "no loop records read as no loop";
}

TEST_F(VoiceFixture, LoadLoopInPlaybackCoordinates)
{
    struct Case {
        LoopRecord record;
        int direction;
        int32_t start;
        int32_t length;
    };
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
        voice.loopIndex = 0;
        voice.direction = c.direction;
        voice.loopEntered = 1;
        voice.crossfading = 1;
        voice.loadLoop();
        EXPECT_EQ(voice.loopRegionStart, c.start);
        EXPECT_EQ(voice.loopRegionLength, c.length);
        EXPECT_EQ(voice.loopCountLeft, c.record.loopCount);
        EXPECT_EQ(voice.loopEntered, 0);
        EXPECT_EQ(voice.crossfading, 0);
    }
}

TEST_F(VoiceFixture, NoLoopRecordGivesCountZeroLengthFour)
{
    voice.loopIndex = kNoLoopIndex;
    voice.loadLoop();
    EXPECT_EQ(voice.loopCountLeft, 0);
    EXPECT_EQ(voice.loopRegionLength, 4);
    EXPECT_EQ(voice.currentLoop().loopTuning, 1.0f);
    EXPECT_FALSE(voice.loopActive());
}

TEST_F(VoiceFixture, NextLoopDependsOnTheKey)
{
    loops[0] = loop(100, 100, kLoopUntilEnd, 1);
    loops[1] = loop(300, 100, kLoopUntilRelease);
    loops[2] = loop(500, 100, kLoopOneShot);

    voice.loopIndex = 0;
    voice.enterNextLoop();
    EXPECT_EQ(voice.loopIndex, 1) << "held: the until_release loop follows";

    voice.loopIndex = 0;
    voice.keyHeld = 0;
    voice.enterNextLoop();
    EXPECT_EQ(voice.loopIndex, 2) << "released: until_release is skipped, a oneshot record is taken";
    EXPECT_FALSE(voice.loopActive()) << "but plays as no loop";

    voice.enterNextLoop();
    EXPECT_EQ(voice.loopIndex, kNoLoopIndex);
    EXPECT_EQ(voice.loopRegionLength, 4);
}

TEST_F(VoiceFixture, LoopsBeyondThePlayRegionAreSkipped)
{
    voice.playEndOffset = -5000; // the play region ends at 5000
    loops[1] = loop(5000, 100, kLoopUntilEnd);
    loops[2] = loop(6000, 100, kLoopUntilEnd);
    loops[3] = loop(4999, 100, kLoopUntilEnd);
    voice.loopIndex = 0;
    voice.enterNextLoop();
    EXPECT_EQ(voice.loopIndex, 3);

    // Backwards the record's mirrored start counts.
    voice.direction = -1;
    voice.playEndOffset = -1000; // positions up to 9000
    loops[4] = loop(500, 100, kLoopUntilEnd);  // mirrored start 9400
    loops[5] = loop(1000, 100, kLoopUntilEnd); // mirrored start 8900
    voice.enterNextLoop();
    EXPECT_EQ(voice.loopIndex, 5);
    EXPECT_EQ(voice.loopRegionStart, 8900);
}

TEST_F(VoiceFixture, EnteringALoopBehindThePositionCatchesUp)
{
    loops[1] = loop(100, 100, kLoopUntilEnd);
    voice.loopIndex = 0;
    voice.position = 5000;
    voice.enterNextLoop();
    EXPECT_EQ(voice.position, 100);

    loops[2] = loop(6000, 100, kLoopUntilEnd);
    voice.position = 5000;
    voice.enterNextLoop();
    EXPECT_EQ(voice.position, 5000) << "a loop ahead leaves the position";
}

TEST_F(VoiceFixture, APreviewFadesOutInsteadOfLooping)
{
    loops[1] = loop(100, 100, kLoopUntilEnd);
    voice.isPreview = 1;
    voice.loopIndex = 0;
    voice.enterNextLoop();
    EXPECT_EQ(voice.loopIndex, kNoLoopIndex);
    EXPECT_EQ(voice.killState, kVoiceFading);
    EXPECT_EQ(voice.fadeTimeMs, 10.0f);
    EXPECT_EQ(voice.fadeStep[0], -1.0f);
    EXPECT_EQ(voice.fadeStep[1], -1.0f);
    EXPECT_EQ(voice.fadeDelay[0], 0);
}

TEST_F(VoiceFixture, ReleaseLetsUntilReleaseLoopsRunOut)
{
    struct Case {
        LoopRecord record;
        int direction;
        int32_t countAfter;
    };
    const Case cases[] = {
        {loop(100, 100, kLoopUntilRelease), 1, 1},
        {loop(100, 100, kLoopUntilRelease, 0, true), 1, 1},
        {loop(100, 100, kLoopUntilRelease, 0, true), -1, 2},
        {loop(100, 100, kLoopUntilEnd), 1, 0},
    };
    for (const Case& c : cases) {
        loops[0] = c.record;
        voice.loopIndex = 0;
        voice.loadLoop();
        voice.keyHeld = 1;
        voice.direction = c.direction;
        voice.releaseLoops();
        EXPECT_EQ(voice.keyHeld, 0);
        EXPECT_EQ(voice.loopCountLeft, c.countAfter);
    }
}
