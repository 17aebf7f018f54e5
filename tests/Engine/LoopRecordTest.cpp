/*
 * Pins down how loop records behave as a set: which modes count as active, when two sets are equal
 * and how loop points are scaled by a factor. Comparison and rescaling take whole arrays of
 * kLoopRecords, so a test changes one or two slots and relies on the defaults in the others. Later
 * checks in a test often build on what earlier steps left in the arrays.
 */
#include "Engine/LoopRecord.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(LoopRecordTest, NewRecordIsOffWithUnityTuning)
{
    LoopRecord loop;
    EXPECT_FALSE(loop.isActive());
    EXPECT_EQ(loop.loopTuning, 1.0f);
    EXPECT_EQ(loop.loopEdited, 0);
}

TEST(LoopRecordTest, ActiveModes)
{
    // The answers are those of a signed byte above zero, with 2 left out: 0x7f is 127 and active,
    // while 0x80 reads as -128 and 0xff as -1, so both are off.
    const struct {
        uint8_t mode;
        bool active;
    } cases[] = {{0, false}, {1, true}, {2, false}, {3, true}, {4, true}, {0x7f, true}, {0x80, false}, {0xff, false}};
    for (const auto& c : cases) {
        LoopRecord loop;
        loop.mode = c.mode;
        EXPECT_EQ(loop.isActive(), c.active) << int(c.mode);
    }
}

struct LoopSets {
    LoopRecord a[kLoopRecords];
    LoopRecord b[kLoopRecords];
};

TEST(LoopRecordTest, InactivePairsAreEqualWhateverTheyHold)
{
    LoopSets s;
    s.a[3].mode = 0;
    s.b[3].mode = 2;
    s.a[3].loopStart = 100;
    EXPECT_TRUE(loopsEqual(s.a, s.b));
    s.a[3].mode = kLoopUntilEnd;
    EXPECT_FALSE(loopsEqual(s.a, s.b));
    // the ninth record is not compared
    s.a[3].mode = 0;
    s.a[8].mode = kLoopUntilEnd;
    EXPECT_TRUE(loopsEqual(s.a, s.b));
}

TEST(LoopRecordTest, TuningComparesWithinOneMillionth)
{
    LoopSets s;
    s.a[0].mode = s.b[0].mode = kLoopUntilEnd;
    s.b[0].loopTuning = 1.0000005f;
    EXPECT_TRUE(loopsEqual(s.a, s.b));
    s.b[0].loopTuning = 1.00001f;
    EXPECT_FALSE(loopsEqual(s.a, s.b));
    // Tuning is equal again, so the crossfade length alone decides.
    s.b[0].loopTuning = 1.0f;
    s.b[0].xfadeLength = 1;
    EXPECT_FALSE(loopsEqual(s.a, s.b));
}

TEST(LoopRecordTest, RescaleRoundsToNearestFrame)
{
    LoopRecord loops[kLoopRecords];
    loops[0].loopStart = 3;
    loops[0].loopLength = 7;
    loops[1].loopStart = 1;
    loops[0].loopCount = 5;
    loops[0].xfadeLength = 9;
    rescaleLoops(loops, 0.5, true);
    EXPECT_EQ(loops[0].loopStart, 2);
    EXPECT_EQ(loops[0].loopLength, 4);
    EXPECT_EQ(loops[0].loopCount, 5);
    EXPECT_EQ(loops[0].xfadeLength, 9);
    // The flag picks the direction. True multiplied above, taking 1.5 to 2 and 3.5 to 4; false
    // divides, so 2 / 4 = 0.5 rounds up to 1 and 1 / 4 = 0.25 falls to 0.
    rescaleLoops(loops, 4.0, false);
    EXPECT_EQ(loops[1].loopStart, 0);
    EXPECT_EQ(loops[0].loopStart, 1);
}

TEST(LoopRecordTest, RescaleRefusesBadFactorsAndSaturates)
{
    LoopRecord loops[kLoopRecords];
    loops[0].loopStart = 1000;
    for (double f : {0.0, -1.0, 1.0 / 0.0, 0.0 / 0.0}) {
        rescaleLoops(loops, f, false);
        EXPECT_EQ(loops[0].loopStart, 1000);
    }
    // The product, 1e15, does not fit an int and stops at the largest one.
    rescaleLoops(loops, 1e12, true);
    EXPECT_EQ(loops[0].loopStart, INT_MAX);
}

TEST(LoopRecordTest, ModeNames)
{
    EXPECT_STREQ(loopModeName(kLoopOneShot), "oneshot");
    EXPECT_STREQ(loopModeName(kLoopUntilEnd), "until_end");
    EXPECT_STREQ(loopModeName(kLoopUntilRelease), "until_release");
    EXPECT_EQ(loopModeName(2), nullptr);
}

} // namespace
