// MIDI into the engine: coalescing per block, controllers to start criteria,
// and hostile input that must leave other voices alone.

#include "Engine/Model/InstrumentParameters.h"
#include "Engine/Modulation/ControllerModulator.h"
#include "audio/MidiStreamParser.h"
#include "support/engine/EngineTestRig.h"
#include "support/engine/EngineTestPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr float kMidiLevel = 0.25f;

// The target of the run-time object of the group's external modulator k;
// -1 when that is missing or no controller modulator.
float controllerTarget(const Group& group, int k)
{
    const Modulator* m = group.modulatorHolders[kNumInternalModulators + k].object();
    return m && m->kind() == ModulatorKind::ControllerModulator ? static_cast<const ControllerModulator*>(m)->target()
                                                                  : -1.0f;
}

TEST(EngineMidi, ControllersReachInstrumentsAtTheBlocksFlush)
{
    // A controller that opens a group in the same block as a note reaches the
    // criteria only at the block's end: the note in that block stays silent.
    EngineTestRig rig(256);
    StartCriteria& c = rig.instrument->group(0)->startCriteria[0];
    c.mode = kStartOnController;
    c.controller = 11;
    c.cc_min = 64;
    c.cc_max = 127;
    rig.addZone(0, rig.constantSample(kMidiLevel), 0, 127);
    rig.publish();
    rig.driver->schedule({controllerAt(10, 11, 100), noteOnAt(20, 60), noteOnAt(300, 62)});
    rig.driver->renderBlocks(2);
    ASSERT_EQ(EngineTestPeer::countVoices(*rig.engine, -1), 1);
    EXPECT_EQ(EngineTestPeer::activeVoice(*rig.engine, 0)->key, 62);
}

TEST(EngineMidi, PedalsReachInstrumentsInTheirOrderAmongTheNotes)
{
    // Unlike other controllers, sustain and sostenuto open a group for the
    // notes after them in the same block, and only for those.
    for (const uint8_t pedal : {uint8_t{64}, uint8_t{66}}) {
        SCOPED_TRACE(static_cast<int>(pedal));
        EngineTestRig rig(256);
        StartCriteria& c = rig.instrument->group(0)->startCriteria[0];
        c.mode = kStartOnController;
        c.controller = pedal;
        c.cc_min = 64;
        c.cc_max = 127;
        rig.addZone(0, rig.constantSample(kMidiLevel), 0, 127);
        rig.publish();
        rig.driver->schedule({noteOnAt(10, 60), controllerAt(20, pedal, 127), noteOnAt(30, 62)});
        rig.driver->renderBlocks(1);
        ASSERT_EQ(EngineTestPeer::countVoices(*rig.engine, -1), 1);
        EXPECT_EQ(EngineTestPeer::activeVoice(*rig.engine, 0)->key, 62);
    }
}

TEST(EngineMidi, LastControllerValueOfABlockWins)
{
    EngineTestRig rig(256);
    StartCriteria& c = rig.instrument->group(0)->startCriteria[0];
    c.mode = kStartOnController;
    c.controller = 11;
    c.cc_min = 64;
    c.cc_max = 127;
    rig.addZone(0, rig.constantSample(kMidiLevel), 0, 127);
    rig.publish();
    rig.driver->schedule({controllerAt(10, 11, 100), controllerAt(20, 11, 3), noteOnAt(300, 62)});
    rig.driver->renderBlocks(2);
    EXPECT_EQ(EngineTestPeer::countVoices(*rig.engine, -1), 0);
    EXPECT_EQ(c.controllerSeen, 1);
}

TEST(EngineMidi, ControllerCriteriaSetWhilePublishedSeeTheirControllers)
{
    // The flush passes over groups none of whose criteria waits on a
    // controller: criteria the setter turns to controllers after the slot
    // was published, and criteria written and published again, are heard.
    constexpr int kModeId = 199;
    constexpr int kControllerId = 202;
    constexpr int kMinimumId = 203;
    constexpr int kMaximumId = 204;
    enum class Way { Setter, Publish };
    for (const Way way : {Way::Setter, Way::Publish}) {
        EngineTestRig rig(256);
        rig.addZone(0, rig.constantSample(kMidiLevel), 0, 127);
        rig.publish();
        rig.driver->schedule(controllerAt(0, 11, 100));
        rig.driver->renderBlocks(1);
        StartCriteria& c = rig.instrument->group(0)->startCriteria[1];
        if (way == Way::Setter) {
            InstrumentParameters& parameters = rig.editor->parameters();
            ASSERT_EQ(parameters.set(0, kControllerId, parameterWord(int32_t{11}), 0, 0, 1), ParameterResult::Done);
            ASSERT_EQ(parameters.set(0, kMinimumId, parameterWord(int32_t{64}), 0, 0, 1), ParameterResult::Done);
            ASSERT_EQ(parameters.set(0, kMaximumId, parameterWord(int32_t{127}), 0, 0, 1), ParameterResult::Done);
            ASSERT_EQ(parameters.set(0, kModeId, parameterWord(int32_t{kStartOnController}), 0, 0, 1),
                      ParameterResult::Done);
        } else {
            c.mode = kStartOnController;
            c.controller = 11;
            c.cc_min = 64;
            c.cc_max = 127;
            rig.publish();
        }
        // The setter moves the only active criterion to the front.
        const StartCriteria& active = way == Way::Setter ? rig.instrument->group(0)->startCriteria[0] : c;
        ASSERT_EQ(active.mode, kStartOnController);
        rig.driver->schedule({controllerAt(rig.driver->framesRendered(), 11, 3),
                              noteOnAt(rig.driver->framesRendered() + 300, 60)});
        rig.driver->renderBlocks(2);
        EXPECT_EQ(active.controllerSeen, 1);
        EXPECT_EQ(EngineTestPeer::countVoices(*rig.engine, -1), 0) << "the controller stands below the range";
        rig.driver->schedule({controllerAt(rig.driver->framesRendered(), 11, 100),
                              noteOnAt(rig.driver->framesRendered() + 300, 62)});
        rig.driver->renderBlocks(2);
        EXPECT_EQ(EngineTestPeer::countVoices(*rig.engine, -1), 1);
    }
}

TEST(EngineMidi, SwappedExternalModulatorsTakeTheirControllersAlong)
{
    EngineTestRig rig(256);
    rig.addZone(0, rig.constantSample(kMidiLevel), 0, 127);
    Group& group = *rig.group(0);
    externalModulatorOn(group, 0, kSourceMidiCC, kTargetPan).ccNumber = 5;
    externalModulatorOn(group, 1, kSourceVelocity, kTargetPan);
    rig.publish();
    ASSERT_TRUE(rig.editor->rebuildGroupModules(0, 0));
    group.swapExternalModulators(0, 1, rig.editor->modelServices());
    // The controllers reach the group at the block's flush, and the note
    // start in the next block hands its objects their values.
    rig.driver->schedule({controllerAt(0, 5, 127), noteOnAt(256, 60)});
    rig.driver->renderBlocks(2);
    EXPECT_FLOAT_EQ(controllerTarget(group, 1), 1.0f);
}

// After a swap each controller still moves its own target: the volume
// controller the level, the pan controller the balance.
TEST(EngineMidi, SwappedControllerModulatorsMoveTheirOwnTargets)
{
    constexpr int kVolumeController = 20;
    constexpr int kPanController = 21;
    EngineTestRig rig(256);
    rig.addZone(0, rig.constantSample(kMidiLevel), 0, 127);
    Group& group = *rig.group(0);
    externalModulatorOn(group, 0, kSourceMidiCC, kTargetVolume).ccNumber = kVolumeController;
    externalModulatorOn(group, 1, kSourceMidiCC, kTargetPan).ccNumber = kPanController;
    rig.publish();
    ASSERT_TRUE(rig.editor->rebuildGroupModules(0, 0));
    group.swapExternalModulators(0, 1, rig.editor->modelServices());
    ASSERT_EQ(group.externalModulators[0].ccNumber, kPanController);

    struct Output {
        float left, right;
    };
    const auto settle = [&rig](std::vector<DriverEvent> events) {
        rig.driver->schedule(std::move(events));
        rig.driver->renderBlocks(24);
        const size_t last = static_cast<size_t>(rig.driver->framesRendered() - 1);
        return Output{rig.driver->channel(0)[last], rig.driver->channel(1)[last]};
    };
    const int64_t now = rig.driver->framesRendered();
    const Output start = settle({controllerAt(now, kVolumeController, 127), controllerAt(now, kPanController, 64),
                                 noteOnAt(now + 1, 60)});
    ASSERT_GT(start.left, 0.0f);
    ASSERT_GT(start.right, 0.0f);

    const Output quieter = settle({controllerAt(rig.driver->framesRendered(), kVolumeController, 40)});
    EXPECT_LT(quieter.left + quieter.right, 0.9f * (start.left + start.right)) << "the volume controller";
    EXPECT_NEAR(quieter.left / quieter.right, start.left / start.right, 1e-3f) << "the balance stays";

    const Output panned = settle({controllerAt(rig.driver->framesRendered(), kPanController, 127)});
    EXPECT_LT(panned.left / panned.right, 0.5f * (quieter.left / quieter.right)) << "the pan controller";
}

TEST(EngineMidi, AVoiceKeepsItsStaticPanAfterAPanControllerGlides)
{
    // While a pan controller glides the voice is panned frame by frame with
    // its static pan in the signal; once the controller is back where it
    // was, the voice sounds as before the glide, off centre.
    EngineTestRig rig(256);
    Zone* zone = rig.addZone(0, rig.constantSample(kMidiLevel), 0, 127);
    zone->zonePan = 0.2f;
    externalModulatorOn(*rig.group(0), 0, kSourceMidiCC, kTargetPan, 0.5f).ccNumber = 10;
    rig.publish();
    ASSERT_TRUE(rig.editor->rebuildGroupModules(0, 0));
    const auto lastFrame = [&rig](int channel) {
        return rig.driver->channel(channel)[static_cast<size_t>(rig.driver->framesRendered() - 1)];
    };
    rig.driver->schedule({controllerAt(0, 10, 0), noteOnAt(0, 60)});
    rig.driver->renderBlocks(4);
    const float left = lastFrame(0);
    const float right = lastFrame(1);
    ASSERT_GT(left, 1.5f * right) << "panned towards the left";
    rig.driver->schedule(controllerAt(rig.driver->framesRendered(), 10, 127));
    rig.driver->renderBlocks(4);
    rig.driver->schedule(controllerAt(rig.driver->framesRendered(), 10, 0));
    rig.driver->renderBlocks(6);
    EXPECT_NEAR(lastFrame(0), left, 1e-4f);
    EXPECT_NEAR(lastFrame(1), right, 1e-4f);
}

TEST(EngineMidi, ControllersReachEveryExternalModulatorListeningToThem)
{
    EngineTestRig rig(256);
    rig.addZone(0, rig.constantSample(kMidiLevel), 0, 127);
    Group& group = *rig.group(0);
    struct Listener {
        int modulator;
        int controller;
        float expected; // the target after the block
    };
    // The first and last of the group's external modulators, one between,
    // and one on a controller that does not move.
    const Listener listeners[] = {{0, 5, 1.0f}, {17, 7, 64 / 127.0f}, {31, 5, 1.0f}, {9, 8, 0.0f}};
    for (const Listener& l : listeners) {
        ExternalModulator& settings = externalModulatorOn(group, l.modulator, kSourceMidiCC, kTargetPan);
        settings.ccNumber = static_cast<uint8_t>(l.controller);
    }
    rig.publish();
    ASSERT_TRUE(rig.editor->rebuildGroupModules(0, 0));
    // The controllers reach the group at the block's flush, and the note
    // start in the next block hands its objects their values.
    rig.driver->schedule({controllerAt(0, 5, 127), controllerAt(0, 7, 64), noteOnAt(256, 60)});
    rig.driver->renderBlocks(2);
    for (const Listener& l : listeners) {
        EXPECT_FLOAT_EQ(controllerTarget(group, l.modulator), l.expected) << "modulator " << l.modulator;
    }
}

// A controller that moves while no note sounds reaches the group's objects
// at the group's next note start, also when the objects were rebuilt in
// between; a modulator that stopped following the controller keeps its own.
TEST(EngineMidi, ControllerValuesWaitForTheGroupsNextNote)
{
    EngineTestRig rig(256);
    rig.addZone(0, rig.constantSample(kMidiLevel), 0, 127);
    Group& group = *rig.group(0);
    externalModulatorOn(group, 0, kSourceMidiCC, kTargetPan).ccNumber = 5;
    externalModulatorOn(group, 1, kSourceMidiCC, kTargetPan).ccNumber = 6;
    rig.publish();
    ASSERT_TRUE(rig.editor->rebuildGroupModules(0, 0));
    rig.driver->schedule({controllerAt(0, 5, 127), controllerAt(0, 6, 127)});
    rig.driver->renderBlocks(2);
    group.externalModulators[1].source = kSourcePitchBend;
    ASSERT_TRUE(rig.editor->rebuildGroupModules(0, 0));
    rig.driver->schedule(noteOnAt(rig.driver->framesRendered(), 60));
    rig.driver->renderBlocks(1);
    ASSERT_EQ(EngineTestPeer::countVoices(*rig.engine, -1), 1);
    EXPECT_FLOAT_EQ(controllerTarget(group, 0), 1.0f) << "the controller's value";
    EXPECT_FLOAT_EQ(controllerTarget(group, 1), 0.0f) << "pitch bend at rest, not the controller's value";
}

TEST(EngineMidi, ControllerValuesWaitingForTheirObjectsMoveWithASwap)
{
    EngineTestRig rig(256);
    rig.addZone(0, rig.constantSample(kMidiLevel), 0, 127);
    Group& group = *rig.group(0);
    externalModulatorOn(group, 0, kSourceMidiCC, kTargetPan).ccNumber = 5;
    rig.publish();
    ASSERT_TRUE(rig.editor->rebuildGroupModules(0, 0));
    rig.driver->schedule(controllerAt(0, 5, 127));
    rig.driver->renderBlocks(1);
    group.swapExternalModulators(0, 2, rig.editor->modelServices());
    rig.driver->schedule(noteOnAt(rig.driver->framesRendered(), 60));
    rig.driver->renderBlocks(1);
    EXPECT_FLOAT_EQ(controllerTarget(group, 2), 1.0f);
}

// A refresh re-synchronises the voices it is asked for, and only those: the
// voices of a group that was neither rebuilt nor asked for leave the
// controller value waiting on their group, where the next refresh of that
// group's voices (or its next note start) hands it to the group's objects.
TEST(EngineMidi, RefreshesReachOnlyTheGroupsAskedFor)
{
    enum class Ask { RebuildOther, RefreshOther, RebuildListening, RefreshListening, RefreshSlot };
    struct Case {
        const char* name;
        Ask ask;
        bool reached;
    };
    const Case cases[] = {
        {"another group rebuilt", Ask::RebuildOther, false},
        {"another group's voices refreshed", Ask::RefreshOther, false},
        {"the listening group rebuilt", Ask::RebuildListening, true},
        {"the listening group's voices refreshed", Ask::RefreshListening, true},
        {"the slot's voices refreshed", Ask::RefreshSlot, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineTestRig rig(256);
        const int listening = rig.addGroup();
        rig.addZone(0, rig.constantSample(kMidiLevel), 0, 127);
        rig.addZone(listening, rig.constantSample(kMidiLevel), 0, 127);
        Group& group = *rig.group(listening);
        externalModulatorOn(group, 0, kSourceMidiCC, kTargetPan).ccNumber = 5;
        rig.publish();
        ASSERT_TRUE(rig.editor->rebuildGroupModules(0, 0));
        ASSERT_TRUE(rig.editor->rebuildGroupModules(0, listening));
        rig.driver->schedule({noteOnAt(0, 60), controllerAt(256, 5, 127)});
        rig.driver->renderBlocks(2);
        ASSERT_EQ(EngineTestPeer::countVoices(*rig.engine, -1), 2);
        ASSERT_FLOAT_EQ(controllerTarget(group, 0), 0.0f) << "the value waits on the group";

        switch (c.ask) {
        case Ask::RebuildOther: ASSERT_TRUE(rig.editor->rebuildGroupModules(0, 0)); break;
        case Ask::RefreshOther: rig.engine->markVoicesForRefresh(0, 0); break;
        case Ask::RebuildListening: ASSERT_TRUE(rig.editor->rebuildGroupModules(0, listening)); break;
        case Ask::RefreshListening: rig.engine->markVoicesForRefresh(0, listening); break;
        case Ask::RefreshSlot: rig.engine->markVoicesForRefresh(0); break;
        }
        rig.driver->renderBlocks(1);
        EXPECT_FLOAT_EQ(controllerTarget(group, 0), c.reached ? 1.0f : 0.0f);
    }
}

TEST(EngineMidi, ControllersReachTheVoicesOfTheGroupsListeningToThem)
{
    // Two groups on different controllers. The first voice ends early, so
    // the voices after it move up in the engine's list before the
    // controllers come: each controller still reaches exactly the voices of
    // its own group.
    EngineTestRig rig(256);
    const int second = rig.addGroup();
    rig.addZone(0, rig.constantSample(kMidiLevel, 300), 40, 40);
    rig.addZone(0, rig.constantSample(kMidiLevel), 41, 63);
    rig.addZone(second, rig.constantSample(kMidiLevel), 64, 127);
    externalModulatorOn(*rig.group(0), 0, kSourceMidiCC, kTargetPan).ccNumber = 5;
    externalModulatorOn(*rig.group(second), 0, kSourceMidiCC, kTargetPan).ccNumber = 6;
    rig.publish();
    ASSERT_TRUE(rig.editor->rebuildGroupModules(0, 0));
    ASSERT_TRUE(rig.editor->rebuildGroupModules(0, second));
    rig.driver->schedule({noteOnAt(0, 40), noteOnAt(0, 70), noteOnAt(0, 41), noteOnAt(0, 71)});
    rig.driver->renderBlocks(3);
    ASSERT_EQ(EngineTestPeer::countVoices(*rig.engine, -1), 3) << "the short note has ended";

    const auto controllerTarget = [](const Voice& voice) {
        for (int m = 0; m < voice.modulatorCount; ++m)
            if (voice.modulatorSource[m] == kNumInternalModulators && voice.modulators[m] &&
                voice.modulators[m]->kind() == ModulatorKind::ControllerModulator)
                return static_cast<const ControllerModulator*>(voice.modulators[m])->target();
        ADD_FAILURE() << "no controller modulator on key " << int{voice.key};
        return -1.0f;
    };
    const auto expectTargets = [&](float first, float other, const char* when) {
        for (int i = 0; i < EngineTestPeer::countVoices(*rig.engine, -1); ++i) {
            const Voice& voice = *EngineTestPeer::activeVoice(*rig.engine, i);
            EXPECT_FLOAT_EQ(controllerTarget(voice), voice.group == 0 ? first : other)
                << when << ", key " << int{voice.key};
        }
    };
    const float before = controllerTarget(*EngineTestPeer::activeVoice(*rig.engine, 0));
    rig.driver->schedule(controllerAt(rig.driver->framesRendered(), 6, 127));
    rig.driver->renderBlocks(1);
    expectTargets(before, 1.0f, "after the second group's controller");
    rig.driver->schedule(controllerAt(rig.driver->framesRendered(), 5, 64));
    rig.driver->renderBlocks(1);
    expectTargets(64 / 127.0f, 1.0f, "after the first group's controller");
}

TEST(EngineMidi, AllNotesOffFadesTheChannelUnlessSustained)
{
    EngineTestRig rig(256);
    rig.addZone(0, rig.constantSample(kMidiLevel), 0, 127);
    rig.publish();
    rig.driver->schedule({noteOnAt(0, 60, 100, 0), noteOnAt(0, 61, 100, 1), controllerAt(256, 123, 0, 0)});
    rig.driver->renderBlocks(6);
    ASSERT_EQ(EngineTestPeer::countVoices(*rig.engine, -1), 1);
    EXPECT_EQ(EngineTestPeer::activeVoice(*rig.engine, 0)->channel, 2);

    rig.driver->schedule({controllerAt(rig.driver->framesRendered(), 64, 127, 1),
                          controllerAt(rig.driver->framesRendered(), 123, 0, 1)});
    rig.driver->renderBlocks(6);
    EXPECT_EQ(EngineTestPeer::countVoices(*rig.engine, -1), 1) << "held by the sustain pedal";
}

TEST(EngineMidi, VelocityZeroIsANoteOff)
{
    EngineTestRig rig(256);
    rig.addZone(0, rig.constantSample(kMidiLevel), 0, 127);
    rig.publish();
    rig.driver->schedule({noteOnAt(0, 60), noteOnAt(300, 60, 0)});
    rig.driver->renderBlocks(6);
    EXPECT_EQ(EngineTestPeer::countVoices(*rig.engine, -1), 0);
}

// The short messages of a MIDI input's stream, handed to the engine as they
// come, as the audio client hands on what the input's parser made of them.
struct EngineSink : audio::MidiStreamParser::Sink {
    Engine& engine;
    explicit EngineSink(Engine& e) : engine(e) {}
    void shortMessage(const uint8_t bytes[3], uint32_t) override { engine.handleMidi(bytes[0], bytes[1], bytes[2], 0); }
    void systemExclusive(const uint8_t*, uint32_t) override {}
};

// Renders a held chord with noise fed between, byte by byte through the
// input's parser, and compares with the same chord rendered without it.
std::vector<float> chordWith(const std::vector<int>& noise)
{
    EngineTestRig rig(256);
    rig.addZone(0, rig.constantSample(kMidiLevel), 40, 80);
    rig.publish();
    rig.driver->schedule({noteOnAt(0, 60), noteOnAt(0, 64)});
    rig.driver->renderBlocks(2);
    audio::MidiStreamParser parser;
    EngineSink sink(*rig.engine);
    for (int b : noise) {
        const auto byte = static_cast<uint8_t>(b);
        parser.feed(&byte, 1, sink);
    }
    rig.driver->renderBlocks(4);
    return rig.driver->channel(0);
}

TEST(EngineMidi, HostileInputLeavesOtherVoicesAlone)
{
    const std::vector<int> reference;
    const std::vector<int> hostile = {
        0x90, 30, 100, 31, 100, 20, // running status: notes outside the zone's keys
        0x90, 60,                   // truncated, then a new status
        0x80, 127, 0, 0, 0,         // note-offs of other keys
        0xB5, 7, 0xF8, 50,          // controller on another channel, real-time inside
        0xE0, 0x7F,                 // truncated bend
        0xF0, 0x10, 60, 0, 0xF7,    // note-off bytes inside sysex are no note-off
        0x9F, 90, 1, 0xEF, 0, 0,    // channel 16
        0xA0, 60, 127, 0xD0, 127,   // pressure
        0xFF, 0xFE, 0xF4, 0xF5,     // reset, sensing, undefined
    };
    EXPECT_EQ(chordWith(hostile), chordWith(reference));
}

TEST(EngineMidi, OutOfRangeArgumentsAreIgnored)
{
    EngineTestRig rig(256);
    rig.addZone(0, rig.constantSample(kMidiLevel), 0, 127);
    rig.publish();
    Engine& e = *rig.engine;
    e.handleMidi(0x90, 60, 100, 0, 17);  // channel beyond 16
    e.handleMidi(0x90, 200, 200, -5, 0); // data bytes with their top bit set, a negative offset
    EXPECT_EQ(EngineTestPeer::noteOn(e, 0, 60, 100, 0), -1);
    EXPECT_EQ(EngineTestPeer::noteOn(e, 1, 60, 0, 0), -1);
    EngineTestPeer::noteOff(e, 99, 60, 64, 0);
    rig.driver->renderBlocks(1);
    ASSERT_EQ(EngineTestPeer::countVoices(e, -1), 1);
    EXPECT_EQ(EngineTestPeer::activeVoice(e, 0)->key, 200 & 0x7F);
    EXPECT_EQ(EngineTestPeer::activeVoice(e, 0)->velocity, 200 & 0x7F);
}

TEST(EngineMidi, UserInterfaceNotesPlayAtTheNextBlock)
{
    EngineTestRig rig(256);
    rig.addZone(0, rig.constantSample(kMidiLevel), 0, 127);
    rig.publish();
    EXPECT_TRUE(EngineTestPeer::queueGuiMidi(*rig.engine, 0x90, 60, 100));
    EXPECT_TRUE(EngineTestPeer::queueGuiMidi(*rig.engine, 0x90, 62, 100, 3)); // channel given apart from the status
    rig.driver->renderBlocks(1);
    ASSERT_EQ(EngineTestPeer::countVoices(*rig.engine, -1), 2);
    EXPECT_EQ(EngineTestPeer::activeVoice(*rig.engine, 1)->channel, 3);
    for (int i = 0; i < kGuiMidiSlots; ++i)
        EXPECT_TRUE(EngineTestPeer::queueGuiMidi(*rig.engine, 0xB0, 1, static_cast<uint8_t>(i)));
    EXPECT_FALSE(EngineTestPeer::queueGuiMidi(*rig.engine, 0x90, 64, 100)) << "a full queue drops the event";
    rig.driver->renderBlocks(1);
    EXPECT_TRUE(EngineTestPeer::queueGuiMidi(*rig.engine, 0x90, 64, 100));
}


// Pitch bend on 0-based channel c at frame f: value -1..1 in 1/8192 steps.
DriverEvent bendAt(int64_t f, float value, int c)
{
    const int v = std::clamp(static_cast<int>(8192 + value * 8192), 0, 16383);
    return {f, static_cast<uint8_t>(0xE0 | c), static_cast<uint8_t>(v & 0x7F), static_cast<uint8_t>(v >> 7)};
}

// The controller modulator of a voice's external modulator k.
const ControllerModulator* voiceController(const Voice& voice, int k)
{
    for (int m = 0; m < voice.modulatorCount; ++m)
        if (voice.modulatorSource[m] == kNumInternalModulators + k && voice.modulators[m] &&
            voice.modulators[m]->kind() == ModulatorKind::ControllerModulator)
            return static_cast<const ControllerModulator*>(voice.modulators[m]);
    return nullptr;
}

TEST(EngineMidi, AnInstrumentWithAChannelSetHearsThoseChannels)
{
    EngineTestRig rig(256);
    rig.addZone(0, rig.constantSample(kMidiLevel), 0, 127);
    rig.instrument->midiChannel = 2; // the set takes its place
    rig.instrument->channelSet = 0b101;
    rig.publish();
    rig.driver->schedule({noteOnAt(0, 60, 100, 0), noteOnAt(0, 61, 100, 1), noteOnAt(0, 62, 100, 2)});
    rig.driver->renderBlocks(1);
    ASSERT_EQ(EngineTestPeer::countVoices(*rig.engine, -1), 2);
    EXPECT_EQ(EngineTestPeer::activeVoice(*rig.engine, 0)->channel, 1);
    EXPECT_EQ(EngineTestPeer::activeVoice(*rig.engine, 1)->channel, 3);
    rig.driver->schedule({noteOffAt(64 * 4, 60, 2), noteOffAt(64 * 4, 62, 2)});
    rig.driver->renderBlocks(6);
    ASSERT_EQ(EngineTestPeer::countVoices(*rig.engine, -1), 1) << "a note-off reaches the voice of its own channel";
    EXPECT_EQ(EngineTestPeer::activeVoice(*rig.engine, 0)->key, 60);
}

// Channels that play apart each have their own bend and controllers, as
// copies of the instrument on their own channels would; an instrument on
// all channels hears them all as one player.
TEST(EngineMidi, ChannelsApartFollowAndStartFromTheirOwnSources)
{
    for (const bool apart : {false, true}) {
        SCOPED_TRACE(apart ? "channels apart" : "one player");
        EngineTestRig rig(256);
        rig.addZone(0, rig.constantSample(kMidiLevel), 0, 127);
        externalModulatorOn(*rig.group(0), 0, kSourcePitchBend, kTargetPitch);
        externalModulatorOn(*rig.group(0), 1, kSourceMidiCC, kTargetPan).ccNumber = 5;
        rig.instrument->channelSet = apart ? 0b11 : 0;
        rig.publish();
        ASSERT_TRUE(rig.editor->rebuildGroupModules(0, 0));
        const auto expectSources = [&](int key, float bend, float controller) {
            for (int i = 0; i < EngineTestPeer::countVoices(*rig.engine, -1); ++i) {
                const Voice& voice = *EngineTestPeer::activeVoice(*rig.engine, i);
                if (voice.key != key)
                    continue;
                const ControllerModulator* b = voiceController(voice, 0);
                const ControllerModulator* c = voiceController(voice, 1);
                ASSERT_TRUE(b && c);
                EXPECT_FLOAT_EQ(b->target(), bend) << "key " << key;
                EXPECT_FLOAT_EQ(c->target(), controller) << "key " << key;
                return;
            }
            ADD_FAILURE() << "no voice on key " << key;
        };
        rig.driver->schedule({noteOnAt(0, 60, 100, 0), noteOnAt(0, 62, 100, 1)});
        rig.driver->renderBlocks(1);
        const int64_t now = rig.driver->framesRendered();
        rig.driver->schedule({bendAt(now, 0.5f, 1), controllerAt(now, 5, 127, 1)});
        rig.driver->renderBlocks(1);
        expectSources(60, apart ? 0.0f : 0.5f, apart ? 0.0f : 1.0f);
        expectSources(62, 0.5f, 1.0f);

        const int64_t later = rig.driver->framesRendered();
        rig.driver->schedule({noteOnAt(later, 64, 100, 0), noteOnAt(later, 66, 100, 1)});
        rig.driver->renderBlocks(1);
        expectSources(64, apart ? 0.0f : 0.5f, apart ? 0.0f : 1.0f);
        expectSources(66, 0.5f, 1.0f);
        for (int i = 0; i < EngineTestPeer::countVoices(*rig.engine, -1); ++i) {
            if (EngineTestPeer::activeVoice(*rig.engine, i)->key == 66) {
                EXPECT_TRUE(voiceController(*EngineTestPeer::activeVoice(*rig.engine, i), 0)->isSteady())
                    << "a new note starts at rest on its channel's bend";
            }
        }
    }
}

// Where each group keeps to its own channel, a group's note starts from the
// sources of the channels it hears: a wheel, pressure or controller moved on
// another channel leaves the next note of a group on channel 2 at rest, and
// one moved on channel 2 starts it there.
TEST(EngineMidi, AGroupOnItsOwnChannelStartsFromThatChannelsSources)
{
    struct Case {
        const char* name;
        uint8_t source;
        DriverEvent (*message)(int64_t frame, int channel);
        float value;
    };
    const Case cases[] = {
        {"pitch wheel", kSourcePitchBend, [](int64_t f, int c) { return bendAt(f, 0.5f, c); }, 0.5f},
        {"channel pressure", kSourceMonoAfterTouch,
         [](int64_t f, int c) { return DriverEvent{f, static_cast<uint8_t>(0xD0 | c), 127, 0}; }, 1.0f},
        {"poly pressure", kSourcePolyAfterTouch,
         [](int64_t f, int c) { return DriverEvent{f, static_cast<uint8_t>(0xA0 | c), 62, 127}; }, 1.0f},
        {"controller", kSourceMidiCC, [](int64_t f, int c) { return controllerAt(f, 5, 127, c); }, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineTestRig rig(256);
        rig.addZone(0, rig.constantSample(kMidiLevel), 0, 127);
        rig.instrument->midiChannel = -1;
        rig.group(0)->midiChannel = 2;
        externalModulatorOn(*rig.group(0), 0, c.source, kTargetPan).ccNumber = 5;
        rig.publish();
        ASSERT_TRUE(rig.editor->rebuildGroupModules(0, 0));
        const auto startsAt = [&](int key, float expected) {
            const int64_t now = rig.driver->framesRendered();
            rig.driver->schedule(noteOnAt(now, key, 100, 1));
            rig.driver->renderBlocks(1);
            for (int i = 0; i < EngineTestPeer::countVoices(*rig.engine, -1); ++i) {
                const Voice& voice = *EngineTestPeer::activeVoice(*rig.engine, i);
                if (voice.key != key)
                    continue;
                const ControllerModulator* m = voiceController(voice, 0);
                ASSERT_NE(m, nullptr);
                EXPECT_FLOAT_EQ(m->target(), expected) << "key " << key;
                return;
            }
            ADD_FAILURE() << "no voice on key " << key;
        };
        rig.driver->schedule(c.message(0, 0));
        rig.driver->renderBlocks(1);
        startsAt(60, 0.0f);
        rig.driver->schedule(c.message(rig.driver->framesRendered(), 1));
        rig.driver->renderBlocks(1);
        startsAt(62, c.value);
    }
}

// Poly pressure on a key beyond the instrument's range is no message of the
// instrument's: the next note starts at rest.
TEST(EngineMidi, PolyPressureBeyondTheInstrumentsKeysLeavesTheNextNoteAtRest)
{
    EngineTestRig rig(256);
    rig.addZone(0, rig.constantSample(kMidiLevel), 0, 127);
    rig.instrument->lowKey = 48;
    rig.instrument->highKey = 72;
    externalModulatorOn(*rig.group(0), 0, kSourcePolyAfterTouch, kTargetPan);
    rig.publish();
    ASSERT_TRUE(rig.editor->rebuildGroupModules(0, 0));
    rig.driver->schedule({{0, 0xA0, 47, 127}, {0, 0xA0, 73, 100}});
    rig.driver->renderBlocks(1);
    rig.driver->schedule(noteOnAt(rig.driver->framesRendered(), 60));
    rig.driver->renderBlocks(1);
    ASSERT_EQ(EngineTestPeer::countVoices(*rig.engine, -1), 1);
    const ControllerModulator* m = voiceController(*EngineTestPeer::activeVoice(*rig.engine, 0), 0);
    ASSERT_NE(m, nullptr);
    EXPECT_FLOAT_EQ(m->target(), 0.0f);
    // The voice's own key moves it.
    rig.driver->schedule({{rig.driver->framesRendered(), 0xA0, 60, 127}});
    rig.driver->renderBlocks(1);
    EXPECT_FLOAT_EQ(m->target(), 1.0f);
}

// A pitch bend through a modulator's table takes the entry its high seven
// bits name and its low seven bits over 16384 of the step to the next entry,
// in the sounding voices' copies, the group's objects and its note-time
// records alike, and on channels that play apart; the last entry has no
// next one and stands alone.
TEST(EngineMidi, PitchBendThroughATableStepsTowardsTheNextEntry)
{
    float table[kModTableSize];
    for (int i = 0; i < kModTableSize; ++i)
        table[i] = static_cast<float>(i * i) / 16129.0f; // 0..1, every step of its own size
    struct Bend {
        uint8_t data1;
        uint8_t data2;
    };
    const Bend bends[] = {{100, 64}, {0, 64}, {1, 0}, {127, 126}, {127, 127}, {64, 127}};
    for (const bool apart : {false, true}) {
        for (const Bend& bend : bends) {
            SCOPED_TRACE(std::string(apart ? "channels apart" : "one player") + ", bend " +
                         std::to_string(bend.data2) + "/" + std::to_string(bend.data1));
            const int i = bend.data2;
            const float expected = i < kModTableSize - 1
                                       ? table[i] + static_cast<float>(bend.data1) / 16384.0f * (table[i + 1] - table[i])
                                       : table[i];
            EngineTestRig rig(256);
            rig.addZone(0, rig.constantSample(kMidiLevel), 0, 127);
            Group& group = *rig.group(0);
            // One modulator on the pitch, one on the play position, which
            // note starts read once.
            for (int k = 0; k < 2; ++k) {
                ExternalModulator& m =
                    externalModulatorOn(group, k, kSourcePitchBend, k == 0 ? kTargetPitch : kTargetPlayPos, 0.1f);
                std::copy(std::begin(table), std::end(table), m.modTable);
                m.useModTable = true;
                m.modTableValid = true;
            }
            rig.instrument->channelSet = apart ? 0b1 : 0;
            rig.publish();
            ASSERT_TRUE(rig.editor->rebuildGroupModules(0, 0));
            rig.driver->schedule(noteOnAt(0, 60));
            rig.driver->renderBlocks(1);
            rig.driver->schedule({rig.driver->framesRendered(), 0xE0, bend.data1, bend.data2});
            rig.driver->renderBlocks(1);
            rig.driver->schedule(noteOnAt(rig.driver->framesRendered(), 62));
            rig.driver->renderBlocks(1);
            ASSERT_EQ(EngineTestPeer::countVoices(*rig.engine, -1), 2);
            for (int v = 0; v < 2; ++v) {
                const Voice& voice = *EngineTestPeer::activeVoice(*rig.engine, v);
                const ControllerModulator* copy = voiceController(voice, 0);
                ASSERT_NE(copy, nullptr);
                EXPECT_FLOAT_EQ(copy->target(), expected) << "the voice on key " << voice.key;
            }
            if (!apart) {
                EXPECT_FLOAT_EQ(controllerTarget(group, 0), expected) << "the group's object";
            }
            EXPECT_FLOAT_EQ(group.runtime().noteTimeModulation[1].value, expected) << "the note-time record";
        }
    }
}

} // namespace
