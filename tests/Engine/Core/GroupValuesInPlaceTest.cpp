// Knob moves on a group's filter and inserts: the published objects take the
// new values in place and the sounding voices take them at the next block,
// with nothing rebuilt; a change of shape still rebuilds.

#include "Engine/Effects/Inserts/DistortionEffect.h"
#include "Engine/Effects/Filters/DspModule.h"
#include "Engine/Effects/EffectSettingsApply.h"
#include "Engine/Effects/GroupEffects.h"
#include "Engine/Model/AutomationTargets.h"
#include "Engine/Model/InstrumentParameters.h"
#include "Engine/Model/ParameterIds.h"
#include "support/engine/EngineTestRig.h"
#include "support/engine/EngineTestPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int kStepBlock = 128;
constexpr int kStepSweepSteps = 40;

// A held note of a looped 220 Hz sine through a two-pole low-pass group
// filter and, with distortion, a distortion insert after it.
struct HeldFilteredNote {
    EngineTestRig rig{kStepBlock};
    Group& group;

    explicit HeldFilteredNote(bool withFilter = true, bool distortion = false) : group(*rig.group(0))
    {
        Sample* sine = rig.makeSample(44100, [](int f) {
            return static_cast<int16_t>(12000.0 * std::sin(2.0 * M_PI * 220.0 * f / 44100.0));
        });
        Zone* zone = rig.addZone(0, sine, 0, 127);
        zone->loops[0].mode = kLoopUntilEnd;
        zone->loops[0].loopStart = 0;
        zone->loops[0].loopLength = 44100;
        group.filter.reset(withFilter ? kFilterLp2Pole : kFilterNone);
        group.filter.cutoff = 0.3f;
        if (distortion) {
            group.distortion.executionOrder = 2;
            group.distortion.drive = 0.2f;
        }
        rig.publish();
        EXPECT_TRUE(rig.editor->rebuildGroupModules(0, 0));
        rig.driver->schedule(noteOnAt(0, 60));
        rig.driver->renderBlocks(2);
    }

    ParameterResult set(int id, uint32_t word) { return rig.editor->parameters().set(0, id, word, -1, 0, 0); }
    Voice& voice() { return *EngineTestPeer::activeVoice(*rig.engine, 0); }
};

// The cutoff of sweep step s.
float steppedSweepCutoff(int s)
{
    return 0.3f + 0.5f * static_cast<float>(s) / static_cast<float>(kStepSweepSteps - 1);
}

TEST(GroupValuesInPlace, CutoffStepsRebuildNothing)
{
    HeldFilteredNote note;
    const GroupRuntimeSet* set = &note.group.runtime();
    const DspModule* module = note.group.filterHolder.object();
    const DspModule* copy = note.voice().filter;
    ASSERT_NE(module, nullptr);
    ASSERT_NE(copy, nullptr);
    const size_t retired = note.rig.engine->retireQueue().pendingCount();
    for (int s = 0; s < kStepSweepSteps; ++s) {
        ASSERT_EQ(note.set(ParameterId::cutoff, parameterWord(steppedSweepCutoff(s))), ParameterResult::Done);
        ASSERT_EQ(note.set(ParameterId::resonance, parameterWord(0.1f * static_cast<float>(s % 5))), ParameterResult::Done);
        note.rig.driver->renderBlocks(1);
    }
    EXPECT_EQ(&note.group.runtime(), set) << "no new set was published";
    EXPECT_EQ(note.group.filterHolder.object(), module) << "the group's module is the one it was";
    EXPECT_EQ(note.voice().filter, copy) << "the voice filters with its copy";
    EXPECT_EQ(note.rig.engine->retireQueue().pendingCount(), retired) << "nothing was retired";
    EXPECT_EQ(module->mTargetCutoff, steppedSweepCutoff(kStepSweepSteps - 1)) << "the group's module took the last value";
    EXPECT_EQ(note.voice().filter->mTargetCutoff, steppedSweepCutoff(kStepSweepSteps - 1)) << "and so did the voice's copy";
}

// The held note through the sweep is the same note rendered without a
// filter, run through one filter of the group's kind that takes each step's
// values at the block the step came before: nothing else of the voice
// changes (no state reset, no re-sync, no step in level).
TEST(GroupValuesInPlace, AHeldNoteUnderACutoffSweepChangesOnlyByItsFilter)
{
    HeldFilteredNote wet;
    HeldFilteredNote dry(false);
    for (int s = 0; s < kStepSweepSteps; ++s) {
        ASSERT_EQ(wet.set(ParameterId::cutoff, parameterWord(steppedSweepCutoff(s))), ParameterResult::Done);
        wet.rig.driver->renderBlocks(1);
        dry.rig.driver->renderBlocks(1);
    }
    const std::vector<float>& dryOut = dry.rig.driver->channel(0);
    const std::vector<float>& wetOut = wet.rig.driver->channel(0);
    ASSERT_EQ(dryOut.size(), wetOut.size());

    // The voice's filter: a copy of the group's module, reset, as a note
    // start makes it; then the two blocks before the sweep.
    FilterSettings settings;
    settings.reset(kFilterLp2Pole);
    settings.cutoff = 0.3f;
    ModuleHolder<DspModule> group;
    ASSERT_TRUE(rebuildGroupFilter(settings, group, 44100.0f));
    std::vector<std::byte> room(group.object()->objectSize() + kDspModuleAlignment);
    void* aligned = room.data();
    size_t space = room.size();
    std::align(kDspModuleAlignment, group.object()->objectSize(), aligned, space);
    DspModule* filter = group.object()->copyInto(aligned);
    filter->resetState();
    std::vector<float> expected(dryOut);
    const auto run = [&](size_t from) {
        filter->process(AudioBlock{expected.data() + from, nullptr, kStepBlock});
    };
    run(0);
    run(kStepBlock);
    for (int s = 0; s < kStepSweepSteps; ++s) {
        settings.cutoff = steppedSweepCutoff(s);
        applyTo(settings, *group.object());
        filter->copyParameters(*group.object());
        run(static_cast<size_t>(2 + s) * kStepBlock);
    }
    filter->~DspModule();

    double peak = 0.0;
    double worst = 0.0;
    for (size_t f = 0; f < wetOut.size(); ++f) {
        peak = std::max(peak, std::fabs(static_cast<double>(expected[f])));
        worst = std::max(worst, std::fabs(static_cast<double>(wetOut[f]) - expected[f]));
    }
    ASSERT_GT(peak, 0.05);
    EXPECT_LT(worst, 1e-5 * peak) << "the sweep changed the note beyond its filter";
}

TEST(GroupValuesInPlace, ANoteStartedRightAfterAStepStartsFromTheNewValue)
{
    HeldFilteredNote note;
    ASSERT_EQ(note.set(ParameterId::cutoff, parameterWord(0.65f)), ParameterResult::Done);
    // No block between the step and the note.
    EngineTestPeer::noteOn(*note.rig.engine, 1, 72, 100, 0);
    ASSERT_EQ(EngineTestPeer::countVoices(*note.rig.engine, -1), 2);
    const Voice& started = *EngineTestPeer::activeVoice(*note.rig.engine, 1);
    ASSERT_NE(started.filter, nullptr);
    EXPECT_EQ(started.filter->mTargetCutoff, 0.65f);
    EXPECT_EQ(note.voice().filter->mTargetCutoff, 0.65f) << "the held note took it with the group";
}

TEST(GroupValuesInPlace, InsertValuesReachTheSoundingVoicesInPlace)
{
    HeldFilteredNote note(true, true);
    const GroupRuntimeSet* set = &note.group.runtime();
    const auto* drive = [&]() -> const DistortionEffect* {
        for (Effect* effect : note.voice().insertEffects)
            if (effect && static_cast<InsertEffect*>(effect)->mKind == kKindDistortion)
                return static_cast<const DistortionEffect*>(effect);
        return nullptr;
    }();
    ASSERT_NE(drive, nullptr);
    const float before = drive->mDrive;
    ASSERT_EQ(note.set(ParameterId::drive, parameterWord(0.8f)), ParameterResult::Done);
    note.rig.driver->renderBlocks(1);
    EXPECT_EQ(&note.group.runtime(), set);
    EXPECT_NE(drive->mDrive, before) << "the voice's copy took the new drive";
    const auto* group = static_cast<const DistortionEffect*>(set->inserts[groupInsertHolderIndex(kKindDistortion)]);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(drive->mDrive, group->mDrive);
}

// What a change of shape asks for: a new set, objects built afresh.
TEST(GroupValuesInPlace, AChangeOfShapeStillRebuilds)
{
    struct Case {
        const char* what;
        int id;
        uint32_t word;
    } cases[] = {
        {"filter type", ParameterId::filter_type, parameterWord(int32_t(kFilterHp2Pole))},
        {"filter bypass", ParameterId::filter_bypass, 1},
        {"insert bypass", ParameterId::dist_bypass, 1},
        {"insert order", ParameterId::dist_order, parameterWord(int32_t(0))},
    };
    for (const Case& c : cases) {
        HeldFilteredNote note(true, true);
        const GroupRuntimeSet* set = &note.group.runtime();
        ASSERT_EQ(note.set(c.id, c.word), ParameterResult::Done) << c.what;
        EXPECT_NE(&note.group.runtime(), set) << c.what;
        note.rig.driver->renderBlocks(1);
        EXPECT_EQ(note.voice().runtime, &note.group.runtime()) << c.what << ": the voice took the new set";
    }
}

// An automation entry on the cutoff moves it inside the block, with no
// rebuild left for the user interface.
TEST(GroupValuesInPlace, AutomatedCutoffTakesEffectInTheSameBlock)
{
    HeldFilteredNote note;
    const GroupRuntimeSet* set = &note.group.runtime();
    AutomationEntry* entry = addAutomationEntry(note.group.automation, note.rig.engine->automationServices(),
                                                ParameterId::cutoff, kAutomationMidiController, 0, 0, 0);
    ASSERT_NE(entry, nullptr);
    entry->midiCC = 20;
    note.rig.engine->publishAutomation(0);
    note.rig.driver->schedule(controllerAt(note.rig.driver->framesRendered(), 20, 127));
    note.rig.driver->renderBlocks(1);
    EXPECT_EQ(note.group.takeRebuildMark(), 0) << "nothing waits for the user interface";
    EXPECT_EQ(&note.group.runtime(), set);
    EXPECT_GT(note.group.filter.cutoff, 0.4f) << "the entry moved the cutoff";
    EXPECT_EQ(note.voice().filter->mTargetCutoff, note.group.filter.cutoff) << "and the voice filters at it";
}

} // namespace
