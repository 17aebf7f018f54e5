// A placed group's published run-time set as the model's own edits replace
// it: the set a note start has read stays whole (objects, records, tables)
// until no block can see it, and the new set names what the group's holders
// own.

#include "Engine/Model/Group.h"
#include "Engine/Modulation/Modulator.h"
#include "support/engine/EngineTestRig.h"
#include "support/engine/EngineTestPeer.h"

#include <gtest/gtest.h>

namespace {

// A placed group with built objects: an LFO and an envelope among the
// internal modulators, a velocity record with a table and a controller
// modulator among the external ones.
struct BuiltGroup {
    EngineTestRig rig{64};
    Group& group;

    BuiltGroup() : group(*rig.group(0))
    {
        rig.addZone(0, rig.constantSample(0.01f, 4000), 0, 127);
        internalModulatorOn(group, 2, kModulatorLfo, kTargetPitch, 0.05f);
        internalModulatorOn(group, 5, kModulatorEnvelope, kTargetVolume);
        ExternalModulator& velocity = externalModulatorOn(group, 0, kSourceVelocity, kTargetVolume);
        velocity.useModTable = true;
        externalModulatorOn(group, 1, kSourceMidiCC, kTargetFilterCutoff).ccNumber = 1;
        rig.publish();
        EXPECT_TRUE(rig.editor->rebuildGroupModules(0, 0));
    }

    void expectSetNamesTheHolders() const
    {
        const GroupRuntimeSet& set = group.runtime();
        for (int k = 0; k < kNumModulators; ++k)
            EXPECT_EQ(set.modulators[k], group.modulatorHolders[k].object()) << "modulator " << k;
        EXPECT_EQ(set.filter, group.filterHolder.object());
        EXPECT_EQ(set.engine, group.engineHolder.object());
    }
};

TEST(GroupRuntimeSet, DefaultModulatorsLeaveTheReadSetWhole)
{
    BuiltGroup built;
    Group& group = built.group;
    const GroupRuntimeSet& before = group.runtime();
    const float* table = before.noteTimeModulation[0].table.load();
    ASSERT_NE(table, nullptr);
    const float entry = table[100];

    group.setDefaultModulators(built.rig.editor->modelServices());
    // A note start that took the set before the reset still finds its record
    // and table (freed at once, the read was a use after free).
    EXPECT_EQ(before.noteTimeModulation[0].source, kSourceVelocity);
    EXPECT_EQ(before.noteTimeModulation[0].table.load(), table);
    EXPECT_EQ(table[100], entry);
    // The next note start reads empty records from a new set.
    const GroupRuntimeSet& after = group.runtime();
    ASSERT_NE(&after, &before);
    for (const NoteTimeModulation& record : after.noteTimeModulation) {
        EXPECT_EQ(record.source, kSourceNone);
        EXPECT_EQ(record.table.load(), nullptr);
    }
    built.expectSetNamesTheHolders();
    built.rig.engine->collectRetired();
    EXPECT_EQ(built.rig.engine->retireQueue().pendingCount(), 0u);
}

TEST(GroupRuntimeSet, SwappedModulatorsArriveInANewSet)
{
    BuiltGroup built;
    Group& group = built.group;
    const GroupRuntimeSet& before = group.runtime();
    Modulator* const lfo = before.modulators[2];
    Modulator* const envelope = before.modulators[5];
    Modulator* const wheel = before.modulators[kNumInternalModulators + 1];
    ASSERT_TRUE(lfo && envelope && wheel);
    const float* table = before.noteTimeModulation[0].table.load();
    ASSERT_NE(table, nullptr);

    group.swapInternalModulators(2, 5, built.rig.editor->modelServices());
    group.swapExternalModulators(0, 1, built.rig.editor->modelServices());
    // The set a note start read is untouched: its objects at their places,
    // its records whole.
    EXPECT_EQ(before.modulators[2], lfo);
    EXPECT_EQ(before.modulators[5], envelope);
    EXPECT_EQ(before.modulators[kNumInternalModulators + 1], wheel);
    EXPECT_EQ(before.noteTimeModulation[0].source, kSourceVelocity);
    EXPECT_EQ(before.noteTimeModulation[0].table.load(), table);
    // The new one has them where the settings now are.
    const GroupRuntimeSet& after = group.runtime();
    ASSERT_NE(&after, &before);
    EXPECT_EQ(after.modulators[5], lfo);
    EXPECT_EQ(after.modulators[2], envelope);
    EXPECT_EQ(after.modulators[kNumInternalModulators], wheel);
    EXPECT_EQ(after.noteTimeModulation[1].source, kSourceVelocity);
    const float* moved = after.noteTimeModulation[1].table.load();
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, table) << "the new set owns a copy";
    EXPECT_EQ(moved[100], table[100]);
    EXPECT_EQ(after.noteTimeModulation[0].source, kSourceNone);
    built.expectSetNamesTheHolders();

    // A voice started before the swap takes the new set after its block.
    built.rig.driver->schedule(noteOnAt(0, 60));
    built.rig.driver->renderBlocks(1);
    group.swapInternalModulators(2, 5, built.rig.editor->modelServices());
    built.rig.driver->renderBlocks(1);
    ASSERT_EQ(EngineTestPeer::activeVoiceCount(*built.rig.engine), 1);
    EXPECT_EQ(EngineTestPeer::activeVoice(*built.rig.engine, 0)->runtime, &group.runtime());
    built.rig.engine->collectRetired();
    EXPECT_EQ(built.rig.engine->retireQueue().pendingCount(), 0u);
}

// The records the swap copies into its set name the modulators a rebuild
// would name: a depth record follows its LFO, and the volume record, whose
// target names no modulator and which holds 0 there, stays as it is when
// modulator 0 moves.
TEST(GroupRuntimeSet, SwappedRecordsNameWhatARebuildNames)
{
    BuiltGroup built;
    Group& group = built.group;
    externalModulatorOn(group, 2, kSourceKeyPos, kTargetIntensity, 1.0f, 2);
    ASSERT_TRUE(built.rig.editor->rebuildGroupModules(0, 0));
    ASSERT_EQ(group.runtime().noteTimeModulation[2].targetModulator, 2);

    group.swapInternalModulators(0, 2, built.rig.editor->modelServices());
    uint8_t swapped[kNumExternalModulators];
    for (int k = 0; k < kNumExternalModulators; ++k)
        swapped[k] = group.runtime().noteTimeModulation[k].targetModulator;
    EXPECT_EQ(swapped[2], 0);
    ASSERT_TRUE(built.rig.editor->rebuildGroupModules(0, 0));
    for (int k = 0; k < kNumExternalModulators; ++k)
        EXPECT_EQ(swapped[k], group.runtime().noteTimeModulation[k].targetModulator) << "record " << k;
}

TEST(GroupRuntimeSet, ARateChangeRebuildsTheGroupAtTheNewRate)
{
    BuiltGroup built;
    Group& group = built.group;
    Engine& engine = *built.rig.engine;
    const GroupRuntimeSet& before = group.runtime();
    Modulator* const lfo = before.modulators[2];
    ASSERT_NE(lfo, nullptr);
    EXPECT_EQ(lfo->sampleRate(), 44100.0f);

    // Between blocks on the audio thread: the objects the render and the
    // user interface share are not written.
    engine.setSampleRate(48000);
    EXPECT_EQ(lfo->sampleRate(), 44100.0f);
    EXPECT_EQ(&group.runtime(), &before);
    EXPECT_EQ(group.sampleRate, 48000.0f);

    // The user interface's next upkeep builds and publishes them anew.
    EXPECT_TRUE(built.rig.host->upkeepDue());
    EXPECT_TRUE(built.rig.host->runUpkeep());
    const GroupRuntimeSet& after = group.runtime();
    ASSERT_NE(&after, &before);
    for (int k : {2, 5, kNumInternalModulators + 1}) {
        ASSERT_NE(after.modulators[k], nullptr) << k;
        EXPECT_EQ(after.modulators[k]->sampleRate(), 48000.0f) << k;
    }
    built.expectSetNamesTheHolders();
}

TEST(GroupRuntimeSet, DefaultModulatorsOfAnEmptySetPublishNothing)
{
    Group group;
    const GroupRuntimeSet* before = &group.runtime();
    ModelServices unplaced;
    group.setDefaultModulators(unplaced);
    EXPECT_EQ(&group.runtime(), before);
}

} // namespace
