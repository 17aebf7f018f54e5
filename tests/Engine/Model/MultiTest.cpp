/*
 * Checks how a multi fills, empties and resets its instrument slots. createInstrument puts an
 * instrument with a default group into an empty slot, while obtainInstrument hands out one without
 * groups, emptying whatever the slot already holds. The tests follow the effects into the sample
 * pool and the fake sample heap, whose live block count shows whether memory came back.
 */
#include "Engine/Model/Multi.h"

#include "Engine/Model/Instrument.h"
#include "ModelTestSupport.h"

#include <gtest/gtest.h>

namespace {

struct MultiTest : ::testing::Test {
    // Declared before the pool, so it is built first and destroyed last; a test's own Multi is
    // gone before either of them.
    FakeSampleMemoryScope memory;
    SamplePool pool;
};

TEST_F(MultiTest, NewMultiDefaults)
{
    Multi multi;
    EXPECT_STREQ(multi.name.c_str(), "New Multi");
    EXPECT_EQ(multi.numOutStereo, 4);
    EXPECT_EQ(multi.numOutMono, 4);
    for (int s = 0; s < kNumSlots; ++s)
        EXPECT_EQ(multi.instrument(s), nullptr);
    EXPECT_EQ(multi.voiceGroup.maxNumVoices, 256);
    EXPECT_EQ(multi.voiceGroup.mode, kKillOldest);
    EXPECT_EQ(multi.voiceGroup.preferReleased, 1);
    EXPECT_EQ(multi.voiceGroup.msFadeTime, 10);
    EXPECT_EQ(multi.voiceGroup.exclusionGroup, -1);
    EXPECT_TRUE(multi.voiceGroup.name.isEmpty());
}

TEST_F(MultiTest, CreateFillsAnEmptySlotOnly)
{
    Multi multi;
    Instrument* in = multi.createInstrument(3, 48000.0f, 90.0f, &pool);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(multi.instrument(3), in);
    // The pointer the multi hands out and the slot's block must name the same object.
    EXPECT_EQ(multi.slotBlocks[3].object(), in);
    EXPECT_EQ(in->samplePool, &pool);
    ASSERT_EQ(in->numGroups, 1);
    EXPECT_STREQ(in->group(0)->name.c_str(), "default group");
    EXPECT_EQ(in->group(0)->sampleRate, 48000.0f);
    EXPECT_EQ(in->group(0)->songTempo, 90.0f);
    // A filled slot is refused and keeps its instrument; 16 and -1 are refused as slot numbers.
    EXPECT_EQ(multi.createInstrument(3, 44100.0f, 120.0f, &pool), nullptr);
    EXPECT_EQ(multi.instrument(3), in);
    EXPECT_EQ(multi.createInstrument(16, 44100.0f, 120.0f, &pool), nullptr);
    EXPECT_EQ(multi.createInstrument(-1, 44100.0f, 120.0f, &pool), nullptr);
}

TEST_F(MultiTest, ObtainEmptiesAnExistingInstrument)
{
    Multi multi;
    Instrument* in = multi.createInstrument(0, 44100.0f, 120.0f, &pool);
    Zone* z = in->addZone(0);
    z->sample = addSample(pool, "/a/kick.wav");
    in->name = String("Kit");
    // A different pool is passed to show that an instrument already there keeps the one it was
    // created with. Its sample is released from that pool, hence the count of 0 below.
    SamplePool other;
    EXPECT_EQ(multi.obtainInstrument(0, &other), in);
    EXPECT_EQ(in->numZones, 0);
    EXPECT_EQ(in->numGroups, 0);
    EXPECT_STREQ(in->name.c_str(), "Empty Instrument");
    EXPECT_EQ(in->samplePool, &pool);
    EXPECT_EQ(pool.sampleCount(), 0);

    Instrument* fresh = multi.obtainInstrument(5, &pool);
    ASSERT_NE(fresh, nullptr);
    // No group here, unlike the one that createInstrument adds, so a caller must add a group
    // before using group 0.
    EXPECT_EQ(fresh->numGroups, 0);
    EXPECT_EQ(multi.obtainInstrument(16, &pool), nullptr);
    EXPECT_EQ(multi.obtainInstrument(-1, &pool), nullptr);
}

TEST_F(MultiTest, AutoMuteMutesOnlyANewInstrumentAndOnlyInProductVariantOne)
{
    const struct {
        bool autoMute;
        int variant;
        int16_t muteMode;
    } cases[] = {{true, 1, kMuteMute}, {false, 1, kMuteNone}, {true, kEditionProductVariant, kMuteNone},
                 {true, 4, kMuteNone}};
    for (const auto& c : cases) {
        Multi multi;
        // Must be set before the instrument is obtained, as the mute is decided in that call.
        multi.productVariant = c.variant;
        Instrument* fresh = multi.obtainInstrument(2, &pool, c.autoMute);
        ASSERT_NE(fresh, nullptr);
        EXPECT_EQ(fresh->muteMode, c.muteMode) << c.autoMute << " " << c.variant;
        // The instrument already there is emptied, never muted.
        fresh->muteMode = kMuteNone;
        EXPECT_EQ(multi.obtainInstrument(2, &pool, c.autoMute), fresh);
        EXPECT_EQ(fresh->muteMode, kMuteNone);
    }
}

TEST_F(MultiTest, ResetEmptiesEverySlotAndKeepsTheOutputs)
{
    Multi multi;
    // A zone with a sample makes the reset give back pool entries as well as the instrument's own
    // memory.
    multi.createInstrument(3, 44100.0f, 120.0f, &pool)->addZone(0)->sample = addSample(pool, "/a/a.wav");
    multi.createInstrument(7, 44100.0f, 120.0f, &pool);
    // Both numbers differ from the default of 4, so outputs that were reset would show.
    multi.numOutStereo = 8;
    multi.numOutMono = 2;
    multi.name = String("Live");
    multi.reset();
    for (int s = 0; s < kNumSlots; ++s) {
        EXPECT_EQ(multi.instrument(s), nullptr);
        EXPECT_FALSE(multi.slotBlocks[s].holdsObject());
    }
    EXPECT_STREQ(multi.name.c_str(), "New Multi");
    EXPECT_EQ(multi.numOutStereo, 8);
    EXPECT_EQ(multi.numOutMono, 2);
    EXPECT_EQ(pool.sampleCount(), 0);
    // The multi is still alive at this point, so it is reset, not the destructor, that freed the
    // blocks.
    EXPECT_EQ(memory.system.liveBlocks(), 0u);
}

TEST_F(MultiTest, ClearSlotAndBadSlots)
{
    Multi multi;
    multi.createInstrument(2, 44100.0f, 120.0f, &pool);
    multi.clearSlot(2);
    // Slot numbers out of range are ignored when clearing and read as empty.
    multi.clearSlot(-4);
    multi.clearSlot(99);
    EXPECT_EQ(multi.instrument(2), nullptr);
    EXPECT_EQ(multi.instrument(99), nullptr);
}

TEST_F(MultiTest, NoMemoryLeavesTheSlotEmpty)
{
    Multi multi;
    // With 0 the very next allocation fails. Both ways of getting an instrument answer null, and
    // neither the slot nor its block keeps something half built.
    memory.system.failAllocationsAfter = 0;
    EXPECT_EQ(multi.createInstrument(1, 44100.0f, 120.0f, &pool), nullptr);
    EXPECT_EQ(multi.obtainInstrument(1, &pool), nullptr);
    EXPECT_EQ(multi.instrument(1), nullptr);
    EXPECT_FALSE(multi.slotBlocks[1].holdsObject());
}

} // namespace
