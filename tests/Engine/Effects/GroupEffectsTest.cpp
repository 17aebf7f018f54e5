/*
 * Checks how a group's settings records become live effect modules in its holders. Each test
 * writes to the filter, lofi, distortion or shaper records, calls rebuildGroupFilter or
 * rebuildGroupInsertChain, and reads back which module the holder has and what values it took.
 * Changing a record does nothing until the matching rebuild runs. A rebuild with an unchanged kind
 * keeps the object and updates it in place, so pointers taken earlier stay usable. Voices work on
 * copies made from the group's modules, which later take new parameters through separate update
 * calls.
 */
#include "Engine/Effects/Inserts/DistortionEffect.h"
#include "Engine/Effects/Filters/EqualiserFilter.h"
#include "Engine/Effects/GroupEffects.h"
#include "Engine/Effects/Inserts/LofiEffect.h"
#include "Engine/Effects/Inserts/ShaperEffect.h"
#include "Engine/Effects/Filters/TwoPoleFilters.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"

#include "support/FakeSampleMemory.h"
#include "support/SignalGen.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// The filter sample rate is shared by the whole process, so it is set both before and after each
// test; ModuleGetsTheGroupRate, for one, leaves it at 96000.
class GroupEffectsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        storeFilterSampleRate(44100.0f);
        mGroup = mInstrument.addGroup(-1, 44100.0f, 120.0f);
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can use mGroup
        // without checking it again.
        ASSERT_NE(mGroup, nullptr);
    }
    void TearDown() override { storeFilterSampleRate(44100.0f); }

    // Declared before mInstrument, so it is in place before the instrument is built and goes away
    // only after the instrument is destroyed.
    FakeSampleMemoryScope mMemory;
    Instrument mInstrument;
    // Points at the group that addGroup returned; the fixture does not delete it.
    Group* mGroup = nullptr;
};

} // namespace

// Types 0 to 18 pass through the same holder one after another, so this covers replacing a module
// as well as creating one. Type 0 means no filter and must leave the holder empty.
TEST_F(GroupEffectsTest, FilterTypeSelectsTheModuleKind)
{
    for (int32_t type = 0; type <= 18; ++type) {
        mGroup->filter.reset(type);
        ASSERT_TRUE(rebuildGroupFilter(*mGroup)) << type;
        EXPECT_EQ(mGroup->filterHolder.kind(), moduleKindForFilterType(type)) << type;
        if (type != 0) {
            ASSERT_NE(mGroup->filterHolder.object(), nullptr);
            EXPECT_EQ(mGroup->filterHolder.object()->mKind, moduleKindForFilterType(type));
            EXPECT_EQ(mGroup->filterHolder.object()->mExecutionOrder, mGroup->filter.executionOrder);
        } else {
            EXPECT_FALSE(mGroup->filterHolder.holdsObject());
        }
    }
    // A type beyond the table leaves the holder alone.
    mGroup->filter.reset(3);
    ASSERT_TRUE(rebuildGroupFilter(*mGroup));
    // Remembered to show that the refused rebuild below keeps this very object, not just one of
    // the same kind.
    DspModule* module = mGroup->filterHolder.object();
    // Only the type field is written, so the rest of the record still describes type 3 when the
    // rebuild refuses 19.
    mGroup->filter.type = 19;
    EXPECT_FALSE(rebuildGroupFilter(*mGroup));
    EXPECT_EQ(mGroup->filterHolder.object(), module);
}

// Rebuilding for a new cutoff must not restart the filter: the same object stays and its history
// survives.
TEST_F(GroupEffectsTest, SameTypeKeepsTheModuleAndItsState)
{
    mGroup->filter.reset(3);
    mGroup->filter.cutoff = 0.3f;
    ASSERT_TRUE(rebuildGroupFilter(*mGroup));
    auto* module = static_cast<Lp2PoleFilter*>(mGroup->filterHolder.object());
    std::vector<float> x = sig::constant(64, 0.5f);
    module->process(AudioBlock{x.data(), nullptr, 64});
    // Copied by value before the rebuild, because the module itself is changed in place.
    const float y1 = module->mHistory[0].y1;
    mGroup->filter.cutoff = 0.7f;
    ASSERT_TRUE(rebuildGroupFilter(*mGroup));
    EXPECT_EQ(mGroup->filterHolder.object(), module);
    EXPECT_EQ(module->mHistory[0].y1, y1);
    EXPECT_EQ(module->mCurrentCutoff, 0.7f);
    // Current and target cutoff both land on 0.7, so the group's own module has no glide left to
    // run.
    EXPECT_EQ(module->mTargetCutoff, 0.7f);
}

// The rebuild passes the group's rate on twice: to the module's own field and to the shared filter
// rate.
TEST_F(GroupEffectsTest, ModuleGetsTheGroupRate)
{
    mGroup->sampleRate = 96000.0f;
    mGroup->filter.reset(kFilterEq1Band);
    ASSERT_TRUE(rebuildGroupFilter(*mGroup));
    EXPECT_FLOAT_EQ(static_cast<EqualiserFilter*>(mGroup->filterHolder.object())->mSampleRate, 96000.0f);
    EXPECT_EQ(filterSampleRate(), 96000.0f);
}

// An execution order of 0 keeps an effect out of the chain; any of the orders 1 to 3 used here
// puts it in. Every insert kind has its own holder, found through groupInsertHolderIndex.
TEST_F(GroupEffectsTest, InsertChainFollowsTheSettingsRecords)
{
    mGroup->lofi.executionOrder = 1;
    mGroup->lofi.bits = 6.0f;
    mGroup->distortion.executionOrder = 2;
    mGroup->distortion.drive = 0.7f;
    mGroup->shaper.executionOrder = 3;
    mGroup->shaper.shape = 0.2f;
    ASSERT_TRUE(rebuildGroupInsertChain(*mGroup));
    struct Expect {
        int32_t kind;
        bool present;
    } expected[] = {{kKindLofi, true},    {kKindDistortion, true}, {kKindShaper, true},      {kKindCompressor, false},
                    {kKindStereo, false}, {kKindInverter, false},  {kKindFilterEffect, false}};
    for (const auto& e : expected) {
        const ModuleHolder<Effect>& holder = mGroup->insertHolders[groupInsertHolderIndex(e.kind)];
        EXPECT_EQ(holder.holdsObject(), e.present) << e.kind;
        if (e.present) {
            EXPECT_EQ(holder.kind(), e.kind);
            EXPECT_EQ(insertEffectIn(holder)->mKind, e.kind);
            EXPECT_EQ(insertEffectIn(holder)->mSampleRate, 44100.0f);
        }
    }
    auto* lofi = static_cast<LofiEffect*>(mGroup->insertHolders[groupInsertHolderIndex(kKindLofi)].object());
    EXPECT_EQ(lofi->mBits, 6.0f);
    EXPECT_EQ(lofi->mExecutionOrder, 1);
    auto* dist = static_cast<DistortionEffect*>(
        mGroup->insertHolders[groupInsertHolderIndex(kKindDistortion)].object());
    EXPECT_EQ(dist->mDrive, 0.7f);

    // Out of the chain: the holder empties; the others stay as they were.
    mGroup->lofi.executionOrder = 0;
    // Changed in the same rebuild that drops lofi, to show that one holder can empty while another
    // is updated in place.
    mGroup->distortion.drive = 0.1f;
    ASSERT_TRUE(rebuildGroupInsertChain(*mGroup));
    EXPECT_FALSE(mGroup->insertHolders[groupInsertHolderIndex(kKindLofi)].holdsObject());
    EXPECT_EQ(mGroup->insertHolders[groupInsertHolderIndex(kKindDistortion)].object(), dist);
    EXPECT_EQ(dist->mDrive, 0.1f);
}

// The flag reports that an existing module was displaced, not that one was created: shaper into an
// empty holder gives false, shaper again false, stereo over shaper true, and kind 0 over stereo
// true with the holder left empty.
TEST_F(GroupEffectsTest, CreateInsertEffectReportsReplacement)
{
    ModuleHolder<Effect> holder;
    // Starts as true so that the first check proves the call writes false itself.
    bool changed = true;
    ASSERT_TRUE(createInsertEffect(holder, kKindShaper, 48000.0f, changed));
    EXPECT_FALSE(changed);
    EXPECT_EQ(holder.object()->mSampleRate, 48000.0f);
    ASSERT_TRUE(createInsertEffect(holder, kKindShaper, 48000.0f, changed));
    EXPECT_FALSE(changed);
    ASSERT_TRUE(createInsertEffect(holder, kKindStereo, 48000.0f, changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(holder.kind(), kKindStereo);
    ASSERT_TRUE(createInsertEffect(holder, 0, 48000.0f, changed));
    EXPECT_TRUE(changed);
    EXPECT_FALSE(holder.holdsObject());
    EXPECT_FALSE(createInsertEffect(holder, 36, 48000.0f, changed));
    EXPECT_FALSE(createDspModule(*std::make_unique<ModuleHolder<DspModule>>(), 13, 44100.0f));
}

// A failed build leaves the holder empty with kind 0, not half filled. The settings records keep
// their values, so calling the rebuild again is all a retry takes.
TEST_F(GroupEffectsTest, FailedAllocationIsReportedAndRetried)
{
    mGroup->filter.reset(6);
    // With 0 the very next allocation fails; -1 below lifts the limit.
    mMemory.system.failAllocationsAfter = 0;
    EXPECT_FALSE(rebuildGroupFilter(*mGroup));
    EXPECT_FALSE(mGroup->filterHolder.holdsObject());
    EXPECT_EQ(mGroup->filterHolder.kind(), 0);
    mGroup->distortion.executionOrder = 1;
    EXPECT_FALSE(rebuildGroupInsertChain(*mGroup));
    // Memory again: the same settings build what failed before.
    mMemory.system.failAllocationsAfter = -1;
    EXPECT_TRUE(rebuildGroupFilter(*mGroup));
    EXPECT_EQ(mGroup->filterHolder.kind(), kKindLp4Pole);
    EXPECT_TRUE(rebuildGroupInsertChain(*mGroup));
    EXPECT_EQ(mGroup->insertHolders[groupInsertHolderIndex(kKindDistortion)].kind(), kKindDistortion);
}

TEST_F(GroupEffectsTest, VoiceCopiesOfGroupEffectsRunAlone)
{
    mGroup->filter.reset(6);
    mGroup->shaper.executionOrder = 1;
    mGroup->shaper.shape = 0.3f;
    ASSERT_TRUE(rebuildGroupFilter(*mGroup));
    ASSERT_TRUE(rebuildGroupInsertChain(*mGroup));
    // A voice's memory for its copies.
    alignas(64) unsigned char filterMemory[1024];
    // The buffer size is fixed, so this must hold before any module is copied into it.
    ASSERT_LE(maxDspModuleSize(), sizeof filterMemory);
    DspModule* voiceFilter = mGroup->filterHolder.object()->copyInto(filterMemory);
    InsertEffect* group = insertEffectIn(mGroup->insertHolders[groupInsertHolderIndex(kKindShaper)]);
    std::vector<unsigned char> insertMemory(group->objectSize() + 64);
    // Rounds the address up to a multiple of 64: a remainder of 16 adds 48, a remainder of 0 adds
    // nothing. The 64 spare bytes above make room for the shift.
    void* aligned = insertMemory.data() + (64 - reinterpret_cast<uintptr_t>(insertMemory.data()) % 64) % 64;
    InsertEffect* voiceInsert = group->copyInto(aligned);
    // The group's template changes; the copies follow through their update
    // operations.
    mGroup->filter.cutoff = 0.9f;
    mGroup->shaper.shape = -0.2f;
    ASSERT_TRUE(rebuildGroupFilter(*mGroup));
    ASSERT_TRUE(rebuildGroupInsertChain(*mGroup));
    voiceFilter->copyParameters(*mGroup->filterHolder.object());
    // The pointer taken before the rebuild is still good because the kind did not change.
    voiceInsert->setParametersFrom(*group);
    EXPECT_EQ(voiceFilter->mTargetCutoff, 0.9f);
    EXPECT_EQ(static_cast<ShaperEffect*>(voiceInsert)->mValue, -0.2f);
    // The copies live in raw memory that frees its bytes without running destructors, so both are
    // destroyed by hand.
    voiceFilter->~DspModule();
    voiceInsert->~InsertEffect();
}
