/*
 * Checks how a time, rate or speed is tied to the song tempo. The AtTempo methods turn a plain
 * value into a multiple of the note length for storing, and the Factor methods turn that multiple
 * back at run time, within bounds. Without sync both directions hand the value through. The menu
 * index is a second view of the sync flag and length, and the tests check that the two agree. A
 * small range tracker is tested at the end.
 */
#include "Engine/Model/NoteValue.h"
#include "Engine/Model/ValueRangeTracker.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(NoteValueTest, NewValueIsUnsyncedQuarterWithRounding)
{
    NoteValue nv;
    EXPECT_FALSE(nv.sync);
    EXPECT_FLOAT_EQ(nv.length, 1.0f);
    EXPECT_TRUE(nv.round);
    EXPECT_EQ(nv.referenceMs, 0.0f);
    EXPECT_FALSE(nv.noRound);
    EXPECT_EQ(nv.menuIndex(), 0);
}

TEST(NoteValueTest, EveryMenuIndexRoundTrips)
{
    // Lengths in quarter notes, by menu index. Index 0 means sync off and leaves the length alone,
    // so its 0 is never compared.
    const float lengths[16] = {0, 4, 8.0f / 3, 2, 4.0f / 3, 1, 2.0f / 3, 0.5f, 1.0f / 3,
                               0.25f, 1.0f / 6, 0.125f, 1.0f / 12, 1.0f / 16, 1.0f / 24, 1.0f / 64};
    for (int i = 0; i < 16; ++i) {
        NoteValue nv;
        nv.setFromMenuIndex(i);
        EXPECT_EQ(nv.menuIndex(), i) << i;
        EXPECT_EQ(nv.sync, i != 0) << i;
        if (i != 0) {
            EXPECT_EQ(nv.length, lengths[i]) << i;
        }
    }
}

TEST(NoteValueTest, OutOfRangeIndexSwitchesSyncOffAndKeepsLength)
{
    for (int index : {16, -1, 1000}) {
        NoteValue nv;
        // Gives a length of 2 first, so that a kept length can be told from the default of 1.
        nv.setFromMenuIndex(3);
        nv.setFromMenuIndex(index);
        EXPECT_FALSE(nv.sync);
        EXPECT_FLOAT_EQ(nv.length, 2.0f);
        EXPECT_EQ(nv.menuIndex(), 0);
    }
}

TEST(NoteValueTest, InverseToleratesTinyDifferencesAndFallsBackToOneBeat)
{
    NoteValue nv;
    nv.sync = true;
    // No menu entry has this length, so the index falls back to 5, the entry of one beat.
    nv.length = 0.3f;
    EXPECT_EQ(nv.menuIndex(), 5);
    nv.length = 2.0000005f;
    EXPECT_EQ(nv.menuIndex(), 3);
    nv.length = 8.0f / 3.0f;
    EXPECT_EQ(nv.menuIndex(), 2);
}

TEST(NoteValueTest, SwitchingOffAndOnAgainRestoresTheNote)
{
    NoteValue nv;
    nv.setFromMenuIndex(9);
    nv.setFromMenuIndex(0);
    EXPECT_FLOAT_EQ(nv.length, 0.25f);
    nv.setFromMenuIndex(9);
    EXPECT_EQ(nv.menuIndex(), 9);
}

// The shortest entry sets noRound, and choosing another entry keeps it.
TEST(NoteValueTest, ShortestEntryNoRoundSticks)
{
    NoteValue nv;
    nv.setFromMenuIndex(3);
    EXPECT_FALSE(nv.noRound);
    nv.setFromMenuIndex(15);
    EXPECT_TRUE(nv.noRound);
    nv.setFromMenuIndex(0);
    EXPECT_TRUE(nv.noRound);
    nv.setFromMenuIndex(3);
    EXPECT_FLOAT_EQ(nv.length, 2.0f);
    EXPECT_TRUE(nv.noRound);
    // noRound is a flag of its own; setting it leaves round as it was.
    EXPECT_TRUE(nv.round);
}

// Sets the fields directly, so a test can use lengths outside the menu and noRound stays false.
NoteValue synced(float length, bool round = true)
{
    NoteValue nv;
    nv.sync = true;
    nv.length = length;
    nv.round = round;
    return nv;
}

TEST(NoteValueTest, ConversionsAt120)
{
    // A beat at 120 lasts 500 ms. A 1 Hz cycle of 1000 ms is therefore stored as 2 beats, and a
    // stored 2 gives back 1 Hz or 1000 ms.
    const NoteValue nv = synced(1.0f);
    EXPECT_FLOAT_EQ(nv.rateFactor(2.0f, 120.0f, 0.0f, 1000.0f), 1.0f);
    EXPECT_FLOAT_EQ(nv.timeFactor(2.0f, 120.0f, 0.0f, 100000.0f), 1000.0f);
    EXPECT_FLOAT_EQ(nv.rateAtTempo(1.0f, 120.0f), 2.0f);
    EXPECT_FLOAT_EQ(nv.timeAtTempo(1000.0f, 120.0f), 2.0f);
    EXPECT_FLOAT_EQ(nv.timeAtTempo(500.0f, 120.0f), 1.0f);
}

TEST(NoteValueTest, TempoBelowOneTenthCountsAs120)
{
    const NoteValue nv = synced(1.0f);
    // NAN is listed because a plain "tempo < 0.1" is false for it and would let it through.
    for (float tempo : {0.0f, 0.05f, -3.0f, NAN}) {
        EXPECT_FLOAT_EQ(nv.rateFactor(2.0f, tempo, 0.0f, 1000.0f), 1.0f) << tempo;
        EXPECT_FLOAT_EQ(nv.timeAtTempo(1000.0f, tempo), 2.0f) << tempo;
    }
    // 0.1 itself is still taken as a tempo: 60000 / 0.1 = 600000 ms for one beat.
    EXPECT_FLOAT_EQ(nv.timeFactor(1.0f, 0.1f, 0.0f, 1e9f), 600000.0f);
}

TEST(NoteValueTest, RoundingOfStoredMultiples)
{
    // With rounding on, a multiple becomes a whole number of at least 1, so 0.3 is stored as 1 and
    // not as 0.
    const NoteValue nv = synced(1.0f);
    // 120 / (60 * 1 * rate) = 0.3 and 2.5 note lengths per cycle
    EXPECT_FLOAT_EQ(nv.rateAtTempo(2.0f / 0.3f, 120.0f), 1.0f);
    // A half goes up; rounding to the even neighbour would give 2.
    EXPECT_FLOAT_EQ(nv.rateAtTempo(0.5f, 75.0f), 3.0f); // 75 / 30 = 2.5
    // a stored 0.5 counts as 1
    EXPECT_FLOAT_EQ(nv.rateFactor(0.5f, 120.0f, 0.0f, 100.0f), 2.0f);
    const NoteValue unrounded = synced(1.0f, false);
    EXPECT_FLOAT_EQ(unrounded.rateAtTempo(0.5f, 75.0f), 2.5f);
}

TEST(NoteValueTest, RunTimeConversionsClampToTheirBounds)
{
    const NoteValue nv = synced(4.0f);
    // At tempo 1 the unbounded time would be 64 * 4 * 60000 ms, far above the limit; at 999 it is
    // about 15375 ms and passes unclamped.
    for (float tempo : {1.0f, 60.0f, 120.0f, 999.0f})
        EXPECT_LE(nv.timeFactor(64.0f, tempo, 0.0f, 25000.0f), 25000.0f);
    EXPECT_FLOAT_EQ(nv.rateFactor(1.0f, 120.0f, 0.02f, 210.0f), 0.5f);
    // Four beats at 120 last 2 s, so the rate is 0.5 Hz and the lower bound of 0.6 takes over.
    EXPECT_FLOAT_EQ(nv.rateFactor(1.0f, 120.0f, 0.6f, 210.0f), 0.6f);
}

TEST(NoteValueTest, UnsyncedValuesPassUnchangedAndUnclamped)
{
    NoteValue nv;
    // Given so that speedFactor passes its value through for lack of sync, not for lack of a
    // reference time.
    nv.referenceMs = 500.0f;
    EXPECT_EQ(nv.rateFactor(300.0f, 120.0f, 0.02f, 210.0f), 300.0f);
    EXPECT_EQ(nv.timeFactor(-5.0f, 120.0f, 0.0f, 25000.0f), -5.0f);
    EXPECT_EQ(nv.speedFactor(20.0f, 120.0f, 0.125f, 8.0f), 20.0f);
    EXPECT_EQ(nv.rateAtTempo(7.0f, 120.0f), 7.0f);
    EXPECT_EQ(nv.timeAtTempo(7.0f, 120.0f), 7.0f);
    EXPECT_EQ(nv.speedAtTempo(7.0f, 120.0f), 7.0f);
}

TEST(NoteValueTest, ZeroRateSpeedOrLengthStoresNoInfinity)
{
    NoteValue nv = synced(1.0f);
    nv.referenceMs = 1000.0f;
    const float stored[] = {nv.rateAtTempo(0.0f, 120.0f), nv.speedAtTempo(0.0f, 120.0f),
                            nv.rateAtTempo(-0.0f, 120.0f), nv.rateAtTempo(NAN, 120.0f)};
    for (float s : stored)
        EXPECT_TRUE(std::isfinite(s)) << s;
    // A rate of 0 would divide by zero, so the largest multiple is stored in its place.
    EXPECT_EQ(nv.rateAtTempo(0.0f, 120.0f), NoteValue::kMaxMultiple);
    NoteValue zeroLength = synced(0.0f, false);
    EXPECT_TRUE(std::isfinite(zeroLength.timeAtTempo(100.0f, 120.0f)));
    // an unrounded stored 0 gives an infinite rate, which the bounds catch
    EXPECT_FLOAT_EQ(zeroLength.rateFactor(0.0f, 120.0f, 0.02f, 210.0f), 210.0f);
}

TEST(NoteValueTest, SpeedConversions)
{
    NoteValue nv = synced(1.0f);
    EXPECT_EQ(nv.speedAtTempo(1.0f, 120.0f), 0.0f); // no reference time
    // Without a reference time the stored value itself comes back as the speed.
    EXPECT_EQ(nv.speedFactor(3.0f, 120.0f, 0.125f, 8.0f), 3.0f);
    nv.referenceMs = 2000.0f; // four beats of material
    EXPECT_FLOAT_EQ(nv.speedAtTempo(1.0f, 120.0f), 4.0f);
    // 2000 ms of material over 4 beats of 500 ms gives a speed of 1.
    EXPECT_FLOAT_EQ(nv.speedFactor(4.0f, 120.0f, 0.125f, 8.0f), 1.0f);
    EXPECT_FLOAT_EQ(nv.speedAtTempo(1.5f, 120.0f), 3.0f); // 2.67 rounded
    // Entry 15 is 1/64 beat, 7.8125 ms at 120, and sets noRound. The result is about 85.33;
    // rounding to 85 would miss the tolerance although round is still true.
    nv.setFromMenuIndex(15);
    nv.referenceMs = 2000.0f;
    const float unrounded = nv.speedAtTempo(3.0f, 120.0f);
    EXPECT_NEAR(unrounded, 2000.0 / (3.0 * 7.8125), 1e-3);
}

TEST(ValueRangeTrackerTest, FirstUpdateSetsTheRange)
{
    ValueRangeTracker t;
    t.reset();
    EXPECT_TRUE(t.isEmpty());
    // Both ends take the first value; a range widened from 0 would keep a minimum of 0 here.
    t.update(2.0f);
    EXPECT_EQ(t.minimum, 2.0f);
    EXPECT_EQ(t.maximum, 2.0f);
    t.update(5.0f);
    t.update(1.0f);
    EXPECT_EQ(t.minimum, 1.0f);
    EXPECT_EQ(t.maximum, 5.0f);
    EXPECT_EQ(t.last, 1.0f);
    t.update(NAN);
    // A NaN has to show in the range, where an ordinary comparison would silently drop it.
    EXPECT_TRUE(std::isnan(t.minimum));
}

} // namespace
