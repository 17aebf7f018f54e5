/*
 * Checks the state of a freshly made voice and what a release does to its loop.
 */
#include "Engine/Render/Voice.h"

#include "Engine/Samples/Sample.h"

#include <gtest/gtest.h>

TEST(Voice, ANewRecordIsSilentAndWithoutLoop)
{
    const Voice v(17);
    EXPECT_EQ(v.index, 17);
    EXPECT_FALSE(v.active());
    EXPECT_EQ(v.reader.direction(), 1);
    EXPECT_EQ(v.reader.loopIndex(), kNoLoopIndex);
    EXPECT_EQ(v.targetGain[0], 1.0f);
    EXPECT_EQ(v.targetGain[1], 1.0f);
    EXPECT_EQ(v.fadeTimeMs, 10.0f);
    EXPECT_EQ(v.fadeStep[0], -1.0f);
    EXPECT_EQ(v.slot, -1);
    EXPECT_EQ(v.zone, -1);
    EXPECT_EQ(v.group, -1);
    EXPECT_EQ(v.reader.sample(), nullptr);
    EXPECT_EQ(v.killState, kVoicePlaying);
    EXPECT_FALSE(v.reader.loopActive()) << "no loop records read as no loop";
}

TEST(Voice, ReleaseLiftsTheKeyAndLetsAnUntilReleaseLoopRunOut)
{
    Sample sample;
    sample.frameCount = 1000;
    sample.channelCount = 1;
    LoopRecord loops[kLoopRecords];
    // Only record 0 is filled in, and from.loopIndex selects it.
    loops[0].loopStart = 100;
    loops[0].loopLength = 100;
    loops[0].mode = kLoopUntilRelease;
    Voice v;
    v.activate();
    ReadStart from;
    from.loopIndex = 0;
    v.reader.start(&sample, loops, from);
    // An until-release loop starts with a count of 0; the release sets it to 1, so a counted pass
    // is left instead of repeating for as long as the key is held.
    EXPECT_EQ(v.reader.loopCountLeft(), 0);
    v.releaseLoops();
    EXPECT_FALSE(v.keyHeld());
    EXPECT_EQ(v.reader.loopCountLeft(), 1);
}
