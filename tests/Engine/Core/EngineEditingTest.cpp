// The engine's edit operations: loop points kept inside the sample, group and
// zone removal that leaves no voice on a stale index, a slot given to another
// instrument while its voices fade out, effect chains numbered without
// shared or unreachable places, and the queries of the editor.

#include "Engine/Load/EnginePatchFiles.h"
#include "Engine/Edit/WaveformRequest.h"
#include "Engine/Model/InstrumentParameters.h"
#include "Engine/Model/ParameterIds.h"
#include "support/SignalGen.h"
#include "support/TempDir.h"
#include "support/WavFixture.h"
#include "support/engine/EngineTestPeer.h"
#include "support/engine/EngineTestRig.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <set>
#include <vector>

namespace {

constexpr float kLevel = 0.25f;

struct EditLoopCase {
    const char* what;
    int32_t start, length; // before
    EngineEditor::LoopEdit edit;
    int32_t value;
    int32_t wantStart, wantLength;
};

TEST(EngineEditing, LoopEditsStayInsideTheSample)
{
    const EditLoopCase cases[] = {
        {"length past the end", 0, 100, EngineEditor::LoopEdit::Length, 1000, 0, 500},
        {"start past the end", 0, 100, EngineEditor::LoopEdit::Start, 700, 400, 100},
        {"start near the end shortens", 0, 100, EngineEditor::LoopEdit::Start, 450, 450, 50},
        {"negative start", 50, 100, EngineEditor::LoopEdit::Start, -20, 0, 100},
        {"end below start + 4", 100, 50, EngineEditor::LoopEdit::End, 101, 100, 4},
        {"end past the sample", 100, 50, EngineEditor::LoopEdit::End, 900, 100, 400},
        {"length below 4", 10, 50, EngineEditor::LoopEdit::Length, 1, 10, 4},
    };
    for (const EditLoopCase& c : cases) {
        EngineTestRig rig;
        Zone* zone = rig.addZone(0, rig.constantSample(kLevel, 500), 0, 127);
        rig.publish();
        zone->loops[0].loopStart = c.start;
        zone->loops[0].loopLength = c.length;
        EXPECT_EQ(rig.editor->editZoneLoop(0, 0, 0, c.edit, c.value), 0) << c.what;
        EXPECT_EQ(zone->loops[0].loopStart, c.wantStart) << c.what;
        EXPECT_EQ(zone->loops[0].loopLength, c.wantLength) << c.what;
        EXPECT_EQ(zone->loops[0].loopEdited.load(), 1) << c.what << ": playing voices take the new points";
    }
}

TEST(EngineEditing, LoopModeEditKeepsTheMarkAndRefusesAlternatingOnGrainEngines)
{
    EngineTestRig rig;
    Zone* zone = rig.addZone(0, rig.constantSample(kLevel, 500), 0, 127);
    rig.publish();
    rig.instrument->group(0)->grain.type = kGrainTimeMachine;
    EXPECT_EQ(rig.editor->setZoneLoopMode(0, 0, 1, kLoopUntilEnd, true), 0);
    EXPECT_EQ(zone->loops[1].mode, kLoopUntilEnd);
    EXPECT_EQ(zone->loops[1].alternatingLoop, 0);
    EXPECT_EQ(zone->loops[1].loopEdited.load(), 0);
    rig.instrument->group(0)->grain.type = kGrainSampler;
    rig.editor->setZoneLoopMode(0, 0, 1, kLoopUntilEnd, true);
    EXPECT_EQ(zone->loops[1].alternatingLoop, 1);

    EXPECT_EQ(rig.editor->setZoneLoopStart(0, 0, 8, 10), -1) << "loop 8 is not a loop";
    EXPECT_EQ(rig.editor->setZoneLoopStart(0, 0, -1, 10), -1);
    EXPECT_EQ(rig.editor->setZoneLoopStart(0, 5, 0, 10), -1) << "no such zone";
    zone->sample = nullptr;
    EXPECT_EQ(rig.editor->setZoneLoopStart(0, 0, 0, 10), -1) << "no sample";
    EXPECT_EQ(rig.editor->zoneLoop(0, 0, 8), nullptr);
    EXPECT_EQ(rig.editor->zoneLoop(0, 0, 7), &zone->loops[7]);
}

// A caller that renders the blocks itself ends one slot's voices between
// two of them, and learns their channels: they fade out, and the other
// slots sound on. While a device renders, the render owns the voices and
// nothing ends.
TEST(EngineEditing, EndingOneSlotsVoicesLeavesTheOtherSlotsSounding)
{
    EngineTestRig rig(64);
    rig.addZone(0, rig.constantSample(kLevel, 44100), 0, 127);
    Instrument* second = rig.addInstrument(1);
    rig.addZone(*second, 0, rig.constantSample(kLevel, 44100), 0, 127);
    rig.instrument->channelSet = 0b011; // channels 1 and 2
    second->channelSet = 0b100;         // channel 3
    rig.publish();
    Engine& engine = *rig.engine;
    rig.driver->schedule({noteOnAt(0, 60, 100, 0), noteOnAt(0, 62, 100, 1), noteOnAt(0, 64, 100, 2)});
    rig.driver->renderBlocks(2);
    ASSERT_EQ(EngineTestPeer::countVoices(engine, 0), 2);
    ASSERT_EQ(EngineTestPeer::countVoices(engine, 1), 1);

    engine.setAudioRunning(true);
    EXPECT_EQ(engine.endSlotVoices(0), 0u);
    EXPECT_EQ(EngineTestPeer::countVoices(engine, 0), 2) << "the render's voices";
    engine.setAudioRunning(false);

    EXPECT_EQ(engine.endSlotVoices(0), 0b011u);
    EXPECT_EQ(EngineTestPeer::countVoices(engine, 0), 0);
    EXPECT_EQ(engine.display(0).voiceCount.load(), 0);
    EXPECT_EQ(EngineTestPeer::countVoices(engine, 1), 1);
    EXPECT_EQ(engine.endSlotVoices(0), 0u) << "none left";
    EXPECT_EQ(engine.endSlotVoices(-1), 0u);
    EXPECT_EQ(engine.endSlotVoices(kNumSlots), 0u);

    rig.driver->clearRecording();
    rig.driver->renderBlocks(10);
    EXPECT_EQ(EngineTestPeer::countVoices(engine, 1), 1);
    EXPECT_GT(rig.driver->channel(0)[0], 2.9f * kLevel) << "the ended voices fade out";
    EXPECT_NEAR(rig.driver->channel(0)[500], kLevel, 1e-6) << "the other slot's voice alone once they have";
    // The emptied slot's instrument can go now without a suspend.
    EXPECT_TRUE(engine.removeInstrument(0));
    EXPECT_EQ(EngineTestPeer::departedInstruments(engine), 0u) << "no voice plays on it";
    rig.driver->renderBlocks(2);
    EXPECT_NEAR(rig.driver->channel(0)[700], kLevel, 1e-6);
}

namespace {

constexpr int kGiveWayBlock = 64;
constexpr int kGiveWayOffset = 37;
constexpr int kGiveWay = 4 * kGiveWayBlock + kGiveWayOffset;
constexpr int kGiveWayFade = 441; // 10 ms
constexpr float kGiveWaySine = 0.5f;

// gwRender's give-way as the engine sees it: a sine note on channel 1 in
// slot 0 whose voice gives the slot up for a note kGiveWay frames in, the
// slot's instrument removed and another (on outputs 2 and 3) put there,
// its note at that frame, and the events given (from then on). The old
// instrument's group follows the pitch wheel on its pitch and controller 5
// on its volume.
struct GiveWay {
    std::vector<float> sine;
    std::vector<float> old; // output 0: the old instrument's
    std::vector<float> now; // output 2: the new one's
    size_t departedAfterRemoval = 0;
    size_t departedAtEnd = 0;
    int slotVoices = 0; // after the new note's block
};

GiveWay giveSlotWay(const std::vector<DriverEvent>& events)
{
    GiveWay run;
    EngineTestRig rig(kGiveWayBlock);
    Sample* sine = rig.makeFormatSample(32, 1, 44100, [](int, int f) {
        return kGiveWaySine * static_cast<float>(std::sin(2.0 * M_PI * 441.0 * f / 44100.0));
    });
    rig.addZone(0, sine, 0, 127);
    externalModulatorOn(*rig.group(0), 0, kSourcePitchBend, kTargetPitch);
    externalModulatorOn(*rig.group(0), 1, kSourceMidiCC, kTargetVolume).ccNumber = 5;
    rig.publish();
    EXPECT_TRUE(rig.editor->rebuildGroupModules(0, 0));
    Engine& engine = *rig.engine;
    rig.driver->schedule({noteOnAt(0, 60), controllerAt(0, 5, 127)});
    rig.driver->renderBlocks(4);

    EXPECT_EQ(engine.endSlotVoices(0, kGiveWayOffset), 0b1u);
    EXPECT_EQ(EngineTestPeer::countVoices(engine, 0), 0);
    EXPECT_EQ(engine.display(0).voiceCount.load(), 0);
    EXPECT_TRUE(engine.removeInstrument(0));
    run.departedAfterRemoval = EngineTestPeer::departedInstruments(engine);
    rig.instrument = rig.addInstrument(0);
    if (!rig.instrument) {
        ADD_FAILURE() << "no instrument";
        return run;
    }
    rig.instrument->output = 1;
    rig.addZone(0, rig.constantSample(kLevel), 0, 127);
    rig.publish();
    rig.driver->schedule(noteOnAt(kGiveWay, 60));
    rig.driver->schedule(events);
    rig.driver->renderBlocks(1);
    run.slotVoices = EngineTestPeer::countVoices(engine, 0);
    rig.driver->renderFrames(kGiveWay + 4 * kGiveWayFade);
    run.sine.assign(sine->dataFloat[0].samples(), sine->dataFloat[0].samples() + kGiveWay);
    run.old = rig.driver->channel(0);
    run.now = rig.driver->channel(2);
    run.departedAtEnd = EngineTestPeer::departedInstruments(engine);
    return run;
}

} // namespace

// gwRender gives a slot to another instrument for a note at a frame of the
// next block: the slot's voices fade out from that frame, with nothing of
// their old instrument freed while they play (the sanitizers tell), and
// the new instrument's note starts there at its own frame.
TEST(EngineEditing, VoicesGivingTheirSlotUpFadeOutAsTheNewInstrumentStarts)
{
    const GiveWay run = giveSlotWay({});
    // The controller on the volume comes in over the first block.
    for (int f = kGiveWayBlock; f < kGiveWay; ++f)
        ASSERT_NEAR(run.old[f], run.sine[f], 1e-6) << f;
    const double own = sig::largestStep(run.old, kGiveWayBlock, kGiveWay);
    EXPECT_LE(sig::largestStep(run.old, kGiveWay - 1, run.old.size()), own + 1.01 * kGiveWaySine / kGiveWayFade)
        << "a fade, no jump";
    EXPECT_GT(sig::peakAbs(run.old.data() + kGiveWay + 100, 100), 0.5 * kGiveWaySine) << "still fading";
    EXPECT_EQ(sig::peakAbs(run.old.data() + kGiveWay + kGiveWayFade, 3 * kGiveWayFade), 0.0) << "over in 10 ms";
    EXPECT_EQ(run.now[kGiveWay - 1], 0.0f);
    EXPECT_NEAR(run.now[kGiveWay], kLevel, 1e-6) << "the new note at its frame";
    EXPECT_EQ(run.slotVoices, 1) << "the new note, alone in the slot";
    EXPECT_EQ(run.departedAfterRemoval, 1u) << "kept for the voice that fades";
    EXPECT_EQ(run.departedAtEnd, 0u) << "freed once its voice ended";
}

// What the slot's channel sends while the voices that gave the slot up
// fade reaches them no more: each fades as without it.
TEST(EngineEditing, TheSlotsMessagesPassTheVoicesThatGaveItUp)
{
    const std::vector<float> alone = giveSlotWay({}).old;
    ASSERT_GT(sig::peakAbs(alone.data() + kGiveWay + 100, 100), 0.5 * kGiveWaySine) << "still fading then";
    const struct {
        const char* what;
        std::vector<DriverEvent> events;
    } cases[] = {
        {"their key's note-off", {noteOffAt(kGiveWay + 100, 60)}},
        {"the pitch wheel", {{kGiveWay + 100, 0xE0, 0x00, 0x60}}},
        {"a controller on their volume", {controllerAt(kGiveWay + 100, 5, 20)}},
        {"the sustain pedal after a note-off",
         {controllerAt(kGiveWay + 10, 64, 127), noteOffAt(kGiveWay + 20, 60), controllerAt(kGiveWay + 100, 64, 0)}},
    };
    for (const auto& c : cases) {
        const GiveWay run = giveSlotWay(c.events);
        EXPECT_EQ(run.old, alone) << c.what;
    }
}

// Slots given up faster than their voices fade out, as a burst of program
// changes at one moment gives them up in gwRender, keep at most as many
// instruments aside as there are slots: past that the voices of a slot
// given up end at once, and the note that took the slot last plays.
TEST(EngineEditing, ABurstOfSlotsGivenUpKeepsOneInstrumentAsideForEachSlotAtMost)
{
    constexpr int kBlock = 16; // the whole burst within one fade
    constexpr int kRounds = kNumSlots + 4;
    EngineTestRig rig(kBlock);
    Engine& engine = *rig.engine;
    for (int round = 0; round < kRounds; ++round) {
        if (round > 0) {
            ASSERT_EQ(engine.endSlotVoices(0, 0), 0b1u) << round;
            ASSERT_TRUE(engine.removeInstrument(0)) << round;
            rig.others.clear(); // the rig's own only: it may be gone
            rig.instrument = rig.addInstrument(0);
            ASSERT_NE(rig.instrument, nullptr);
        }
        rig.addZone(0, rig.constantSample(kLevel), 0, 127);
        rig.publish();
        rig.driver->schedule(noteOnAt(round * kBlock, 60));
        rig.driver->renderBlocks(1);
        EXPECT_LE(EngineTestPeer::departedInstruments(engine), static_cast<size_t>(kNumSlots)) << round;
    }
    EXPECT_EQ(EngineTestPeer::departedInstruments(engine), static_cast<size_t>(kNumSlots));
    EXPECT_EQ(EngineTestPeer::activeVoiceCount(engine), kNumSlots + 1) << "the voices set aside fade, the rest have ended";
    EXPECT_EQ(EngineTestPeer::countVoices(engine, 0), 1) << "the last note";
    rig.driver->clearRecording();
    rig.driver->renderFrames(4 * 441);
    EXPECT_EQ(EngineTestPeer::activeVoiceCount(engine), 1);
    EXPECT_NEAR(rig.driver->channel(0).back(), kLevel, 1e-6) << "the last note alone";
}

// A loop mode edit in the slice machine remaps the slices under the edit
// lock; when the lock times out the edit is refused and nothing moves.
TEST(EngineEditing, SliceLoopModeEditsTakeTheLock)
{
    EngineTestRig rig(64);
    Zone* zone = rig.addZone(0, rig.constantSample(kLevel, 4000), 0, 127);
    zone->loops[0].mode = kLoopUntilRelease;
    zone->loops[0].loopStart = 1000;
    zone->loops[0].loopLength = 2000;
    rig.group(0)->grain.type = kGrainSliceMachine;
    rig.publish();
    Engine& engine = *rig.engine;
    EngineEditor& editor = *rig.editor;
    ASSERT_EQ(editor.recomputeZoneSlices(0, 0, 4), 1);
    ASSERT_EQ(zone->sliceMarkers.sliceLoops[0].mode, kLoopUntilRelease);

    rig.driver->schedule(noteOnAt(0, 60));
    rig.driver->renderBlocks(1);
    engine.setAudioRunning(true); // claims to render, but no block comes
    ASSERT_FALSE(engine.suspend());
    EXPECT_EQ(editor.setZoneLoopMode(0, 0, 0, kLoopUntilEnd, false), -1);
    EXPECT_EQ(zone->loops[0].mode, kLoopUntilRelease);
    EXPECT_EQ(zone->sliceMarkers.sliceLoops[0].mode, kLoopUntilRelease);
    engine.resume();
    engine.setAudioRunning(false);

    EXPECT_EQ(editor.setZoneLoopMode(0, 0, 0, kLoopUntilEnd, false), 0);
    EXPECT_EQ(zone->loops[0].mode, kLoopUntilEnd);
    EXPECT_EQ(zone->sliceMarkers.sliceLoops[0].mode, kLoopUntilEnd);
    EXPECT_EQ(editor.setZoneLoopMode(0, 0, 0, kLoopOff, false), 0);
    EXPECT_EQ(zone->sliceMarkers.sliceLoops[0].mode, kLoopOff) << "no loop left to map";
}

TEST(EngineEditing, DeleteGroupResults)
{
    EngineTestRig rig;
    rig.publish();
    EXPECT_EQ(rig.editor->deleteGroup(0, 7), -2) << "one group: refused before the index is looked at";
    const int second = rig.addGroup();
    rig.addZone(second, rig.constantSample(kLevel), 0, 127);
    const int third = rig.editor->addGroup(0, -1);
    ASSERT_EQ(third, 2);
    EXPECT_EQ(rig.editor->deleteGroup(0, 9), -1);
    EXPECT_EQ(rig.editor->deleteGroup(0, second), -3) << "the group still holds a zone";
    EXPECT_EQ(rig.instrument->numGroups, 3);
    rig.instrument->activeGroupIdx = third;
    EXPECT_EQ(rig.editor->deleteGroup(0, third), 0);
    EXPECT_EQ(rig.instrument->numGroups, 2);
    EXPECT_EQ(rig.instrument->activeGroupIdx, 0);
    EXPECT_EQ(rig.editor->deleteGroup(5, 0), -1) << "empty slot";
}

TEST(EngineEditing, RemovingAZoneLeavesNoVoiceOnAStaleIndex)
{
    EngineTestRig rig(256);
    rig.addZone(0, rig.constantSample(0.5f), 0, 59);
    rig.addZone(0, rig.constantSample(kLevel), 60, 127);
    rig.publish();
    rig.driver->schedule(noteOnAt(0, 72));
    rig.driver->renderBlocks(1);
    ASSERT_EQ(EngineTestPeer::countVoices(*rig.engine, -1), 1);
    ASSERT_EQ(EngineTestPeer::activeVoice(*rig.engine, 0)->zone, 1);

    // The zone the voice plays moves to index 0: the voice must not go on
    // reading index 1, which no longer exists.
    EXPECT_EQ(rig.editor->removeZone(0, 0), 0);
    EXPECT_EQ(rig.instrument->numZones, 1);
    for (int i = 0; i < EngineTestPeer::countVoices(*rig.engine, -1); ++i)
        EXPECT_LT(EngineTestPeer::activeVoice(*rig.engine, i)->zone, rig.instrument->numZones);
    rig.driver->clearRecording();
    rig.driver->renderBlocks(2);
    rig.driver->clearRecording();
    rig.driver->schedule(noteOnAt(rig.driver->framesRendered(), 72));
    rig.driver->renderBlocks(1);
    ASSERT_EQ(EngineTestPeer::countVoices(*rig.engine, -1), 1);
    EXPECT_EQ(EngineTestPeer::activeVoice(*rig.engine, 0)->zone, 0);
    EXPECT_EQ(rig.editor->removeZone(0, 4), -1);
}

TEST(EngineEditing, ClearSlotAndFreeSlotCreation)
{
    EngineTestRig rig;
    rig.publish();
    const int slot = rig.editor->createInstrumentInFreeSlot();
    EXPECT_EQ(slot, 1);
    EXPECT_NE(rig.engine->slotInstrument(1), nullptr);
    EXPECT_EQ(rig.editor->clearInstrumentSlot(1), 0);
    EXPECT_EQ(rig.engine->multi().instrument(1), nullptr);
    EXPECT_EQ(rig.engine->slotInstrument(1), nullptr);
    for (int s = 1; s < kNumSlots; ++s)
        ASSERT_EQ(rig.editor->createInstrumentInFreeSlot(), s);
    EXPECT_EQ(rig.editor->createInstrumentInFreeSlot(), -1);
}

// The instrument a user starts from: its first group's standard external
// modulators are built for the render, its tempo is the transport's, and the
// standard controllers are mapped when the settings ask.
TEST(EngineEditing, FreeSlotInstrumentIsTheStartingInstrument)
{
    constexpr int kVolumeController = 7;
    constexpr int kPanController = 10;
    for (const bool standardControllers : {false, true}) {
        SCOPED_TRACE(standardControllers ? "standard controllers" : "no standard controllers");
        EngineTestRig rig;
        rig.publish();
        rig.editor->setSongTempo(93.0f);
        rig.editor->patchFiles().setUseStdCCs(standardControllers);
        const int slot = rig.editor->createInstrumentInFreeSlot();
        ASSERT_EQ(slot, 1);
        Instrument* in = rig.engine->slotInstrument(slot);
        ASSERT_NE(in, nullptr);
        Group& first = *in->group(0);
        EXPECT_FLOAT_EQ(first.songTempo, 93.0f);
        const uint8_t sources[] = {kSourceVelocity, kSourceKeyPos, kSourcePitchBend};
        for (int k = 0; k < 3; ++k) {
            EXPECT_TRUE(first.externalModulators[k].enabled) << k;
            EXPECT_EQ(first.externalModulators[k].source, sources[k]) << k;
        }
        // Velocity and key position are taken at the note's start; pitch bend runs.
        EXPECT_EQ(first.runtime().noteTimeModulation[0].source, kSourceVelocity);
        EXPECT_EQ(first.runtime().noteTimeModulation[1].source, kSourceKeyPos);
        EXPECT_NE(first.modulatorHolders[kNumInternalModulators + 2].object(), nullptr)
            << "the pitch bend modulator has no run-time object";
        const AutomationEntry* volume = in->automation.find(ParameterId::volume, kAutomationMidiController, 0);
        const AutomationEntry* pan = in->automation.find(ParameterId::pan, kAutomationMidiController, 0);
        EXPECT_EQ(volume != nullptr, standardControllers);
        EXPECT_EQ(pan != nullptr, standardControllers);
        if (volume && pan) {
            EXPECT_EQ(volume->midiCC, kVolumeController);
            EXPECT_EQ(pan->midiCC, kPanController);
        }
        EXPECT_TRUE(in->dirty);
        EXPECT_TRUE(rig.engine->multi().dirty);
    }
}

// Places of the seven insert kinds (index kind - 1); 0 = not in the chain.
using Places = std::array<int32_t, 7>;

struct OrderCase {
    const char* what;
    Places before;
    int kind, afterKind;
    Places want;
};

TEST(EngineEditing, GroupEffectOrderKeepsOnePlacePerEffect)
{
    // kinds: 1 compressor, 2 inverter, 3 shaper, 4 filter, 5 lofi, 6 stereo, 7 distortion
    const OrderCase cases[] = {
        {"compressor after the filter", {0, 1, 0, 2, 3, 0, 0}, 1, 4, {3, 1, 0, 2, 4, 0, 0}},
        {"first place shifts the rest", {0, 1, 2, 3, 4, 5, 6}, 1, 0, {1, 2, 3, 4, 5, 6, 7}},
        {"moving an effect closes its old place", {1, 2, 3, 4, 5, 6, 7}, 7, 0, {2, 3, 4, 5, 6, 7, 1}},
        {"after the last of seven", {0, 1, 2, 3, 4, 5, 6}, 1, 7, {7, 1, 2, 3, 4, 5, 6}},
        {"two effects sharing a place", {1, 1, 0, 0, 0, 0, 0}, 5, 2, {1, 2, 0, 0, 3, 0, 0}},
        {"after an effect not in the chain", {0, 1, 0, 0, 0, 0, 0}, 3, 6, {0, 2, 1, 0, 0, 0, 0}},
    };
    for (const OrderCase& c : cases) {
        EngineTestRig rig;
        rig.publish();
        Group& group = *rig.instrument->group(0);
        for (int k = 1; k <= 7; ++k)
            *group.insertOrder(k) = c.before[size_t(k - 1)];
        rig.editor->insertGroupEffectAfter(0, c.kind, c.afterKind, 3);
        Places got{};
        for (int k = 1; k <= 7; ++k)
            got[size_t(k - 1)] = *group.insertOrder(k);
        EXPECT_EQ(got, c.want) << c.what;
    }
}

TEST(EngineEditing, InstrumentEffectOrderNeverLeavesTheChain)
{
    EngineTestRig rig;
    rig.publish();
    for (int k = 1; k <= 7; ++k)
        rig.instrument->insertSettings(k)->executionOrder = k;
    // After the effect at place 7: the chain runs places 1..7 only.
    rig.editor->insertInstrumentEffectAfter(0, kInsertCompressor, kInsertDistortion);
    std::set<int32_t> places;
    for (int k = 1; k <= 7; ++k)
        places.insert(rig.instrument->insertSettings(k)->executionOrder);
    EXPECT_EQ(places, (std::set<int32_t>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(rig.instrument->insertSettings(kInsertCompressor)->executionOrder, 7);

    rig.editor->removeInstrumentInsertEffect(0, kInsertShaper);
    EXPECT_LE(rig.instrument->insertSettings(kInsertShaper)->executionOrder, 0);
}

TEST(EngineEditing, SendEffectsSwitchOnByNumber)
{
    EngineTestRig rig;
    rig.publish();
    rig.editor->enableSendEffect(0, 0);
    rig.editor->enableSendEffect(0, 6);
    EXPECT_EQ(rig.instrument->reverb.on + rig.instrument->delay.on + rig.instrument->phaser.on, 0);
    rig.editor->enableSendEffect(0, 4);
    EXPECT_EQ(rig.instrument->reverb.on, 1);
    rig.editor->enableSendEffect(0, 1);
    EXPECT_EQ(rig.instrument->phaser.on, 1);
}

// With a note sounding and no block coming, the edit lock times out. Every
// edit that needs it is then refused whole: the instrument and its groups
// keep their bytes, the caller hears of it, and the engine is left as the
// outer edit had it.
TEST(EngineEditing, EditsWhoseLockTimesOutChangeNothing)
{
    EngineTestRig rig(64);
    rig.addZone(0, rig.constantSample(kLevel, 4000), 0, 127);
    rig.addGroup();
    rig.addZone(1, rig.constantSample(kLevel, 4000), 0, 127);
    for (int g = 0; g < 2; ++g) {
        internalModulatorOn(*rig.group(g), 0, kModulatorLfo, kTargetPitch, 0.1f);
        rig.group(g)->selectedForEdit = 1;
    }
    rig.group(1)->grain.type = kGrainTimeMachine2;
    // A sliced zone whose loop lies off its markers.
    const int sliced = rig.addGroup();
    Zone* zone = rig.addZone(sliced, rig.constantSample(kLevel, 4000), 0, 127);
    zone->loops[0].mode = kLoopUntilRelease;
    zone->loops[0].loopStart = 1100;
    zone->loops[0].loopLength = 1700;
    rig.group(sliced)->selectedForEdit = 1;
    rig.publish();
    Engine& engine = *rig.engine;
    EngineEditor& editor = *rig.editor;
    ASSERT_EQ(editor.recomputeZoneSlices(0, rig.instrument->indexOfZone(zone), 4), 1);
    rig.driver->schedule(noteOnAt(0, 60));
    rig.driver->renderBlocks(1);
    engine.setAudioRunning(true); // claims to render, but no block comes
    ASSERT_FALSE(engine.suspend());
    // Every set marks the slot as edited before it looks at the value.
    rig.instrument->dirty = 1;

    const struct {
        const char* what;
        int id;
        uint32_t value;
        int group;
        bool alone = false; // set on the one group whatever the others' selection
    } cases[] = {
        {"transpose", 168, parameterWord(int32_t(7)), -1},
        {"an LFO's waveform", 251, parameterWord(int32_t(kWaveTriangle)), 0},
        {"time machine 2's analysis grain size", 195, parameterWord(int32_t(700)), 1},
        {"time machine 2 as the playback mode", 189, parameterWord(int32_t(kGrainTimeMachine2)), 0},
        {"the slice machine over a loop off the markers", 189, parameterWord(int32_t(kGrainSliceMachine)), 2},
        {"time machine 2 as one group's playback mode alone", 189, parameterWord(int32_t(kGrainTimeMachine2)), 0,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<unsigned char>> before;
        for (int g = 0; g < 3; ++g) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(rig.group(g));
            before.emplace_back(bytes, bytes + sizeof(Group));
        }
        const auto* inst = reinterpret_cast<const unsigned char*>(rig.instrument);
        const std::vector<unsigned char> instBefore(inst, inst + sizeof(Instrument));
        EXPECT_EQ(c.alone ? editor.setGroupParameterAlone(0, c.id, c.value, c.group, 0)
                          : editor.parameters().set(0, c.id, c.value, 0, c.group, 0),
                  ParameterResult::EditLocked);
        for (int g = 0; g < 3; ++g) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(rig.group(g));
            EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + sizeof(Group)), before[g]) << "group " << g;
        }
        EXPECT_EQ(std::vector<unsigned char>(inst, inst + sizeof(Instrument)), instBefore);
        EXPECT_EQ(zone->loops[0].loopStart, 1100);
    }
    EXPECT_EQ(editor.patchFiles().reloadSamples(0, 0), -1);
    EXPECT_FALSE(editor.patchFiles().analyzeGroupSamples(0, 0, 1, 0));
    const int slicedZone = rig.instrument->indexOfZone(zone);
    EXPECT_EQ(editor.newZoneLoop(0, slicedZone, 1, 200, 900), -1);
    EXPECT_EQ(zone->loops[1].mode, kLoopOff);
    EXPECT_EQ(zone->loops[1].loopLength, 0);
    EXPECT_EQ(editor.removeZone(0, 0), -1);
    EXPECT_EQ(rig.instrument->numZones, 3);

    // The outer edit still holds the slots until it gives up.
    EXPECT_EQ(rig.instrument->busy.load(), 1);
    engine.resume();
    EXPECT_EQ(rig.instrument->busy.load(), 0);
    engine.setAudioRunning(false);
    EXPECT_EQ(editor.parameters().set(0, ParameterId::transpose, parameterWord(int32_t(7)), 0, -1, 0),
              ParameterResult::Done);
    EXPECT_EQ(rig.instrument->transpose, 7);
}

// A group parameter set on one group alone (a zone's mapped slices) reaches
// that group only, whatever groups are edited together, and the selection
// of groups edited together is as it was.
TEST(EngineEditing, AGroupParameterSetAloneKeepsTheSelection)
{
    EngineTestRig rig(64);
    rig.addGroup();
    rig.addGroup();
    rig.publish();
    const std::array<uint8_t, 3> selection{1, 0, 1};
    const auto selected = [&] {
        std::array<uint8_t, 3> now{};
        for (int g = 0; g < 3; ++g)
            now[size_t(g)] = rig.group(g)->selectedForEdit;
        return now;
    };
    for (const int named : {0, 1}) {
        SCOPED_TRACE(named == 0 ? "a group edited with another" : "a group not edited");
        for (int g = 0; g < 3; ++g) {
            rig.group(g)->selectedForEdit = selection[size_t(g)];
            rig.group(g)->tune = 1.0f;
        }
        EXPECT_EQ(rig.editor->setGroupParameterAlone(0, ParameterId::tune, parameterWord(0.5f), named, 0),
                  ParameterResult::Done);
        for (int g = 0; g < 3; ++g)
            EXPECT_EQ(rig.group(g)->tune != 1.0f, g == named) << "group " << g;
        EXPECT_EQ(selected(), selection);
    }
}

// The key strip's copy of a zone: a new group made from the template, and in
// it a zone of the same sample file over the keys given, with the zone's
// slices and retrigger. Refused whole while the edit lock cannot be had.
TEST(EngineEditing, AZoneCopiedIntoANewGroupTakesItsSampleSlicesAndRetrigger)
{
    TempDir dir;
    const std::string file = dir.file("tone.wav");
    std::ofstream(file, std::ios::binary) << wavFile(WavFormat{}, pcmLE(std::vector<int32_t>(4000, 8000), 16));
    EngineTestRig rig(64);
    Zone* zone = rig.addZone(0, rig.constantSample(kLevel, 4000), 40, 50);
    zone->sample->path.parseNative(file.c_str(), kStyleNative);
    zone->mRetriggerInfo.active = 1;
    zone->mRetriggerInfo.clockCount = 24;
    rig.publish();
    EngineEditor& editor = *rig.editor;
    ASSERT_EQ(editor.recomputeZoneSlices(0, 0, 4), 1);

    rig.driver->schedule(noteOnAt(0, 45));
    rig.driver->renderBlocks(1);
    rig.engine->setAudioRunning(true); // claims to render, but no block comes
    EXPECT_EQ(editor.copyZoneIntoNewGroup(0, 0, 0, 60, 64), -1);
    EXPECT_EQ(rig.instrument->numGroups, 1);
    EXPECT_EQ(rig.instrument->numZones, 1);
    rig.engine->setAudioRunning(false);

    const int copied = editor.copyZoneIntoNewGroup(0, 0, 0, 60, 64);
    ASSERT_GE(copied, 1);
    const Zone& copy = *rig.instrument->zone(copied);
    EXPECT_EQ(rig.instrument->numGroups, 2);
    EXPECT_EQ(copy.groupIdx, 1);
    EXPECT_TRUE(copy.sample->path.equals(zone->sample->path, true));
    EXPECT_EQ((std::array<int, 5>{copy.lowKey, copy.highKey, copy.rootKey, copy.lowVelocity, copy.highVelocity}),
              (std::array<int, 5>{60, 64, 60, 1, 127}));
    EXPECT_EQ(copy.selected, 1);
    ASSERT_EQ(copy.sliceMarkers.count(), zone->sliceMarkers.count());
    for (int i = 0; i < zone->sliceMarkers.count(); ++i)
        EXPECT_EQ(copy.sliceMarkers.position(i), zone->sliceMarkers.position(i)) << i;
    EXPECT_EQ(copy.mRetriggerInfo.active, 1);
    EXPECT_EQ(copy.mRetriggerInfo.clockCount, 24);
    // The lock that timed out was let go: the engine plays the new zone.
    rig.driver->schedule(noteOnAt(rig.driver->framesRendered(), 62));
    rig.driver->renderBlocks(1);
    EXPECT_EQ(EngineTestPeer::countVoices(*rig.engine, 0), 1);
}

TEST(EngineEditing, ZoneQueriesOfTheEditor)
{
    EngineTestRig rig;
    rig.addZone(0, rig.constantSample(kLevel), 0, 127);
    const int second = rig.addGroup();
    rig.publish();
    EXPECT_EQ(rig.editor->soleZoneOfGroup(0, 0), 0);
    EXPECT_EQ(rig.editor->soleZoneOfGroup(0, second), -1);
    rig.addZone(0, rig.constantSample(kLevel), 0, 127);
    EXPECT_EQ(rig.editor->soleZoneOfGroup(0, 0), -1);
    EXPECT_EQ(rig.editor->groupSliceState(0, second), 0);
    EXPECT_EQ(rig.editor->groupSliceState(0, 0), 2);

    rig.editor->setZoneRetrigger(0, 1, 1, 24);
    EXPECT_EQ(rig.instrument->zone(1)->mRetriggerInfo.active, 1);
    EXPECT_EQ(rig.instrument->zone(1)->mRetriggerInfo.clockCount, 24);
    rig.editor->setZoneRetrigger(0, 9, 1, 24); // no such zone: nothing happens
    EXPECT_EQ(rig.editor->filterDisplayValue(0, 9), -1.0f);
}

} // namespace

namespace {

struct WaveformRig : EngineTestRig {
    // A ramp: frame f holds f (channel 0) and -f (channel 1).
    WaveformRig(int frames, int channels)
    {
        zone = addZone(0, makeSample(frames, [](int f) { return static_cast<int16_t>(f); }, channels), 0, 127);
        if (channels == 2)
            for (int f = 0; f < frames; ++f)
                zone->sample->data16[1].samples()[f] = static_cast<int16_t>(-f);
        publish();
    }

    WaveformRequest request(int start, int columns)
    {
        out.assign(static_cast<size_t>(4 * columns), 99.0f);
        WaveformRequest r;
        r.start = start;
        r.columns = columns;
        r.out = out.data();
        return r;
    }

    float at(int channel, int columns, int column, int which) const
    {
        return out[static_cast<size_t>(2 * (channel * columns + column) + which)] * 32768.0f;
    }

    Zone* zone = nullptr;
    std::vector<float> out;
};

TEST(EngineWaveform, PowerOfTwoZoomShrinksUntilTheSampleFits)
{
    WaveformRig rig(1000, 1);
    WaveformRequest r = rig.request(0, 100);
    r.zoomExponent = 8;
    ASSERT_EQ(rig.editor->readZoneOverview(r), 0);
    EXPECT_EQ(r.zoomLog2, 4) << "1000 frames over 100 columns: 16 frames each";
    EXPECT_EQ(r.channels, 1);
    EXPECT_FLOAT_EQ(rig.at(0, 100, 1, 0), 16.0f);
    EXPECT_FLOAT_EQ(rig.at(0, 100, 1, 1), 31.0f);
    EXPECT_FLOAT_EQ(rig.at(0, 100, 70, 0), 0.0f) << "past the sample's end";
    EXPECT_FLOAT_EQ(rig.at(0, 100, 70, 1), 0.0f);

    WaveformRequest huge = rig.request(0, 4);
    huge.zoomExponent = 40;
    EXPECT_EQ(rig.editor->readZoneOverview(huge), 0);
    EXPECT_EQ(huge.zoomExponent, 31);
}

TEST(EngineWaveform, ContinuousZoomReadsFramesAndStopsAtTheEnd)
{
    WaveformRig rig(100, 2);
    WaveformRequest r = rig.request(90, 8);
    r.zoom = 2.0f;
    ASSERT_EQ(rig.editor->readZoneWaveform(r), 0);
    EXPECT_EQ(r.channels, 2);
    EXPECT_EQ(r.filledColumns, 5) << "frames 90..99 fill five columns of two";
    EXPECT_FLOAT_EQ(rig.at(0, 8, 0, 0), 90.0f);
    EXPECT_FLOAT_EQ(rig.at(0, 8, 0, 1), 91.0f);
    EXPECT_FLOAT_EQ(rig.at(1, 8, 4, 0), -99.0f);
    EXPECT_FLOAT_EQ(rig.at(0, 8, 6, 0), 99.0f * 32768.0f) << "columns past the end are not written";

    // Merged: channel 1 becomes the overlap of both.
    WaveformRequest merged = rig.request(10, 2);
    merged.zoom = 2.0f;
    merged.merge = 1;
    ASSERT_EQ(rig.editor->readZoneWaveform(merged), 0);
    EXPECT_FLOAT_EQ(rig.at(1, 2, 0, 0), 10.0f);
    EXPECT_FLOAT_EQ(rig.at(1, 2, 0, 1), -10.0f);

    WaveformRequest missing = rig.request(0, 2);
    missing.zone = 5;
    EXPECT_EQ(rig.editor->readZoneWaveform(missing), -1);
    EXPECT_EQ(rig.editor->readZoneOverview(missing), -1);
}

} // namespace
