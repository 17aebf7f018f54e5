// Edits while notes sound: an audio thread renders blocks with notes and a
// controller stream while the user-interface thread assigns, moves and
// removes automation, sets the automated parameters, restructures zones and
// groups, reorders effects and saves the instrument. Under ThreadSanitizer
// any access the two threads make to the same data without order is a
// failure; under the address sanitizer a voice that reads a freed zone,
// entry or module is.

#include "Engine/Load/EnginePatchFiles.h"
#include "Engine/Effects/InstrumentSends.h"
#include "Engine/Model/InstrumentParameters.h"
#include "Engine/Model/ModelServices.h"
#include "Engine/Model/ParameterIds.h"
#include "Engine/Patch/PatchHeader.h"
#include "Engine/Patch/PatchParser.h"
#include "Engine/Patch/PatchText.h"
#include "support/FileBytes.h"
#include "support/NativePath.h"
#include "support/TempDir.h"
#include "support/engine/EngineTestRig.h"
#include "support/engine/RenderThread.h"
#include "support/engine/EngineTestPeer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kVolumeTag = 116;
constexpr int kPanTag = 117;
constexpr int kCutoffId = 2;
constexpr int kLofiBitsId = 45;
constexpr int kDelayFeedbackId = 104;
constexpr int kDelaySendId = 113;
constexpr int kModulatorRateId = 153;
constexpr int kExternalIntensityId = 158;

// Lets the render run a few blocks more, stops it and frees what the edits
// retired: nothing may be left over.
void stopAndCollect(RenderThread& audio, Engine& engine)
{
    audio.waitBlocks(4);
    audio.stop();
    engine.collectRetired();
    EXPECT_EQ(engine.retireQueue().pendingCount(), 0u);
}

// count zones of group 0 side by side over the keys, each looping until
// its note is released.
void addHeldZones(EngineTestRig& rig, int count)
{
    const int width = 128 / count;
    for (int z = 0; z < count; ++z) {
        Zone* zone = rig.addZone(0, rig.constantSample(0.01f, 4000), z * width, z * width + width - 1);
        zone->loops[0].mode = kLoopUntilRelease;
        zone->loops[0].loopStart = 100;
        zone->loops[0].loopLength = 2000;
    }
}

// The group's first external modulator: velocity to volume, one route.
ExternalModulator& velocityToVolume(Group& group)
{
    ExternalModulator& velocity = group.externalModulators[0];
    velocity.enabled = true;
    velocity.source = kSourceVelocity;
    velocity.routeCount = 1;
    velocity.routes[0].target = kTargetVolume;
    velocity.routes[0].intensity = 1.0f;
    return velocity;
}

// Notes and a sweep of two controllers on channel 1, queued from this thread.
void queueTraffic(RenderThread& audio, Engine& engine, int round)
{
    const int64_t now = EngineTestPeer::frameClock(engine);
    for (int n = 0; n < 16; ++n) {
        const auto value = static_cast<uint8_t>((round * 7 + n * 5) % 128);
        audio.queueMidi(now + n * 8, 0xB0, 20, value);
        audio.queueMidi(now + n * 8, 0xB0, 21, static_cast<uint8_t>(127 - value));
    }
    const auto key = static_cast<uint8_t>(36 + round % 48);
    audio.queueMidi(now, 0x90, key, 100);
    audio.queueMidi(now + 64, 0x80, static_cast<uint8_t>(36 + (round + 40) % 48), 64);
}

TEST(EngineEditingThreads, AutomationEditsAndParameterSetsWhileControllersPlay)
{
    EngineTestRig rig(128);
    addHeldZones(rig, 2);
    const int second = rig.addGroup();
    rig.addZone(second, rig.constantSample(0.01f, 4000), 0, 127);
    rig.publish();
    Engine& engine = *rig.engine;
    EngineEditor& editor = *rig.editor;
    RenderThread audio(engine, 128);

    for (int round = 0; round < 80; ++round) {
        queueTraffic(audio, engine, round);
        switch (round % 5) {
        case 0:
            editor.editAutomation(0, -1, kVolumeTag, kAutomationMidiController, 20, 0, 30.0f, 0.5f, round % 2);
            break;
        case 1:
            editor.editAutomationAllGroups(0, 0, kPanTag, kAutomationMidiController, 21, 0, 10.0f, 0.5f, 0);
            break;
        case 2:
            // The same target moves to the other controller, then to the host.
            editor.editAutomation(0, -1, kVolumeTag, kAutomationMidiController, 21, 0, 0.0f, 0.5f, 0);
            editor.editAutomation(0, -1, kVolumeTag, kAutomationHost, 3, 0, 5.0f, 0.5f, 0);
            break;
        case 3:
            editor.parameters().set(0, kVolumeTag, parameterWord(0.3f + 0.001f * round), 0, -1, 0);
            editor.parameters().set(0, kPanTag, parameterWord(0.4f), 0, 0, 0);
            break;
        default:
            editor.editAutomation(0, -1, kVolumeTag, kAutomationAnySource, -1, 0, 0.0f, 0.0f, 0);
            editor.editAutomationAllGroups(0, 0, kPanTag, kAutomationMidiController, -1, 0, 0.0f, 0.0f, 0);
            break;
        }
        rig.host->runUpkeep();
        audio.waitBlocks(1);
    }
    stopAndCollect(audio, engine);
}

TEST(EngineEditingThreads, StructuralEditsKeepEveryVoiceValid)
{
    EngineTestRig rig(128);
    addHeldZones(rig, 4);
    rig.publish();
    Engine& engine = *rig.engine;
    EngineEditor& editor = *rig.editor;
    editor.editAutomation(0, 0, kVolumeTag, kAutomationMidiController, 20, 0, 20.0f, 0.5f, 0);
    RenderThread audio(engine, 128);

    int removed = 0;
    for (int round = 0; round < 40; ++round) {
        queueTraffic(audio, engine, round);
        audio.waitBlocks(2);
        switch (round % 4) {
        case 0: {
            // A zone goes and comes back: every later zone is renumbered.
            if (editor.removeZone(0, 1) == 0)
                ++removed;
            if (engine.suspend()) {
                Zone* zone = rig.instrument->addZone(0);
                zone->sample = rig.samples.front().get();
                zone->lowKey = 32;
                zone->highKey = 63;
                zone->lowVelocity = 1;
                zone->highVelocity = 127;
                rig.instrument->markAllZonesPlayable();
            }
            engine.resume();
            break;
        }
        case 1: {
            const int group = editor.addGroup(0, 0);
            editor.editAutomation(0, group, kPanTag, kAutomationMidiController, 21, 0, 0.0f, 0.5f, 0);
            break;
        }
        case 2:
            editor.insertGroupEffectAfter(0, kInsertLofi, 0, 0);
            editor.removeGroupInsertEffect(0, kInsertLofi, -1);
            break;
        default:
            // The newest empty group goes again, with its automation.
            editor.deleteGroup(0, rig.instrument->numGroups - 1);
            break;
        }
        rig.host->runUpkeep();
    }
    audio.stop();
    EXPECT_EQ(removed, 10);
    for (int i = 0; i < EngineTestPeer::countVoices(engine, -1); ++i)
        EXPECT_LT(EngineTestPeer::activeVoice(engine, i)->zone, rig.instrument->numZones);
}

// The instrument's insert chain and sends run on the audio thread while the
// user-interface thread adds, removes, reorders and re-parameterises them
// (a filter changing its module kind is a new effect each time) and
// automation moves an insert's and a send's settings from inside the
// blocks.
TEST(EngineEditingThreads, InstrumentEffectEditsWhileNotesSound)
{
    constexpr int kLofiBypassId = 219;
    constexpr int kFilterTypeId = 184;
    constexpr int kDelayBypassId = 234;
    EngineTestRig rig(128);
    addHeldZones(rig, 2);
    rig.publish();
    Engine& engine = *rig.engine;
    EngineEditor& editor = *rig.editor;
    editor.insertInstrumentEffectAfter(0, kInsertLofi, 0);
    editor.insertInstrumentEffectAfter(0, kInsertFilter, kInsertLofi);
    editor.enableSendEffect(0, 5);
    editor.editAutomation(0, -1, kLofiBitsId, kAutomationMidiController, 20, 0, 10.0f, 0.5f, 0);
    editor.editAutomation(0, -1, kDelayFeedbackId, kAutomationMidiController, 21, 0, 0.0f, 0.5f, 0);
    RenderThread audio(engine, 128);

    InstrumentParameters& parameters = editor.parameters();
    for (int round = 0; round < 60; ++round) {
        queueTraffic(audio, engine, round);
        switch (round % 6) {
        case 0:
            editor.insertInstrumentEffectAfter(0, kInsertCompressor, kInsertLofi);
            editor.insertInstrumentEffectAfter(0, kInsertShaper, 0);
            break;
        case 1:
            parameters.set(0, kFilterTypeId, parameterWord(int32_t{1 + round % 18}), 0, -1, 0);
            parameters.set(0, kLofiBypassId, parameterWord(int32_t{round % 2}), 0, -1, 0);
            break;
        case 2:
            editor.removeInstrumentInsertEffect(0, kInsertCompressor);
            editor.removeInstrumentInsertEffect(0, kInsertFilter);
            editor.insertInstrumentEffectAfter(0, kInsertFilter, kInsertShaper);
            break;
        case 3:
            editor.enableSendEffect(0, round % 2 ? 4 : 1);
            parameters.set(0, kDelayBypassId, parameterWord(int32_t{round % 2}), 0, -1, 0);
            break;
        case 4:
            // The insert's automation moves to the other controller and back.
            editor.editAutomation(0, -1, kLofiBitsId, kAutomationMidiController, round % 2 ? 21 : 20, 0, 0.0f,
                                  0.5f, 0);
            editor.removeInstrumentInsertEffect(0, kInsertShaper);
            break;
        default:
            // A send switched off the way the editor stores it.
            std::atomic_ref<uint8_t>(rig.instrument->phaser.on).store(0, std::memory_order_relaxed);
            editor.modelServices().updateSendEffects(0);
            break;
        }
        rig.host->runUpkeep();
        audio.waitBlocks(1);
    }
    stopAndCollect(audio, engine);
    EXPECT_NE(instrumentSendEffect(*rig.instrument, kSendDelay), nullptr);
}

// Groups' send levels and volume and a modulator's route to a send level set
// through the parameter setter while notes start, the delay send runs and
// automation moves the first group's send level: the instrument's send
// modes are worked out on both threads from every group's levels and
// routes.
TEST(EngineEditingThreads, SendLevelEditsWhileAutomationMovesThem)
{
    constexpr int kExternalTargetId = 271;
    EngineTestRig rig(128);
    addHeldZones(rig, 2);
    const int second = rig.addGroup();
    rig.addZone(second, rig.constantSample(0.01f, 4000), 0, 127);
    velocityToVolume(*rig.group(second));
    rig.publish();
    Engine& engine = *rig.engine;
    EngineEditor& editor = *rig.editor;
    editor.enableSendEffect(0, 5);
    editor.editAutomation(0, 0, kDelaySendId, kAutomationMidiController, 20, 0, 0.0f, 0.5f, 0);
    RenderThread audio(engine, 128);

    InstrumentParameters& parameters = editor.parameters();
    for (int round = 0; round < 60; ++round) {
        queueTraffic(audio, engine, round);
        const float level = 0.1f + 0.01f * static_cast<float>(round);
        EXPECT_EQ(parameters.set(0, kDelaySendId, parameterWord(level), 0, second, 0), ParameterResult::Done);
        EXPECT_EQ(parameters.set(0, kDelaySendId, parameterWord(level), 0, 0, 0), ParameterResult::Done);
        EXPECT_EQ(parameters.set(0, kVolumeTag, parameterWord(0.5f + level), 0, second, 0), ParameterResult::Done);
        const int16_t target = round % 2 ? kTargetSendLevelDelay : kTargetVolume;
        parameters.set(0, kExternalTargetId, parameterWord(int32_t{target}), 0, second, 0);
        rig.host->runUpkeep();
        audio.waitBlocks(1);
    }
    stopAndCollect(audio, engine);
    EXPECT_EQ(rig.instrument->sendModes[kSendDelay], kSendPerGroup);
}

// Automation moves a group's filter cutoff, insert, grain and modulator
// settings on the audio thread; each move has the user-interface thread
// build the group's filter, inserts, playback engine or modulator afresh
// from those settings at its next deferred refresh.
TEST(EngineEditingThreads, GroupModuleRebuildsWhileAutomationMovesTheirSettings)
{
    constexpr int kFormantId = 31;
    constexpr int kSpeedId = 32;
    constexpr int kLfoSineId = 139;
    EngineTestRig rig(128);
    addHeldZones(rig, 2);
    rig.group(0)->filter.type = 1;
    InternalModulator& lfo = rig.group(0)->internalModulators[0];
    lfo.modulatorType = kModulatorLfo;
    lfo.lfo.waveform = kWaveMulti;
    lfo.routeCount = 1;
    lfo.routes[0].target = kTargetVolume;
    lfo.routes[0].intensity = 0.5f;
    velocityToVolume(*rig.group(0));
    ExternalModulator& controller = rig.group(0)->externalModulators[1];
    controller = rig.group(0)->externalModulators[0];
    controller.source = kSourceMidiCC;
    controller.ccNumber = 22;
    const int tone = rig.addGroup();
    rig.addZone(tone, rig.constantSample(0.01f, 4000), 0, 127);
    rig.group(tone)->grain.type = kGrainToneMachine;
    rig.publish();
    Engine& engine = *rig.engine;
    EngineEditor& editor = *rig.editor;
    editor.insertGroupEffectAfter(0, kInsertLofi, 0, 0);
    editor.rebuildGroupModules(0, 0);
    editor.rebuildGroupModules(0, tone);
    editor.editAutomation(0, 0, kCutoffId, kAutomationMidiController, 20, 0, 0.0f, 0.5f, 0);
    editor.editAutomation(0, 0, kLofiBitsId, kAutomationMidiController, 21, 0, 0.0f, 0.5f, 0);
    editor.editAutomation(0, tone, kFormantId, kAutomationMidiController, 20, 0, 0.0f, 0.5f, 0);
    editor.editAutomation(0, tone, kSpeedId, kAutomationMidiController, 21, 0, 0.0f, 0.5f, 0);
    editor.editAutomation(0, 0, kLfoSineId, kAutomationMidiController, 20, 0, 0.0f, 0.5f, 0);
    editor.editAutomation(0, 0, kModulatorRateId, kAutomationMidiController, 21, 0, 0.0f, 0.5f, 0);
    for (int m = 0; m < 2; ++m)
        editor.editAutomation(0, 0, kExternalIntensityId, kAutomationMidiController, 20 + m, m, 0.0f, 0.5f, 0);
    RenderThread audio(engine, 128);

    for (int round = 0; round < 60; ++round) {
        queueTraffic(audio, engine, round);
        rig.host->runUpkeep();
        audio.waitBlocks(1);
    }
    stopAndCollect(audio, engine);
    EXPECT_NE(rig.group(0)->filterHolder.object(), nullptr);
    EXPECT_NE(rig.group(0)->modulatorHolders[0].object(), nullptr);
}

// What a saved patch's text reads back as: the parser's verdict, its
// errors, and the volume of each group element.
class SavedTextReader final : public EmptyPatchTextActions {
public:
    explicit SavedTextReader(const std::string& text)
    {
        PatchParser parser(patchTextInput(text), *this);
        result = parser.parse();
    }

    void beginProgram(int, const std::string&, uint16_t) override { ++programs; }
    void assignValues(const PatchElement& e) override
    {
        if (e.level != kPatchLevelGroup || e.kind != kPatchParameters)
            return;
        for (int i = 0; i < e.count; ++i) {
            if (std::strcmp(e.values[i].name, "volume") == 0)
                groupVolumes.push_back(std::strtof(e.values[i].value, nullptr));
        }
    }
    void parseError(const char* message, int line) override
    {
        errors.push_back(std::string(message) + " at line " + std::to_string(line));
    }

    PatchParseResult result = kPatchParseFailed;
    int programs = 0;
    std::vector<float> groupVolumes;
    std::vector<std::string> errors;
};

// Automation moves a group's volume, pan, filter cutoff, insert, send level
// and modulator settings and an instrument send's feedback on the audio
// thread while the user-interface thread saves the instrument (the patch
// alone, the samples staying where they are): the save reads every one of
// those fields, and playing goes on through it.
TEST(EngineEditingThreads, PatchSavesWhileAutomationMovesTheSavedSettings)
{
    constexpr int kRouteIntensityId = 152;
    constexpr float kMaxVolume = 64.0f;
    EngineTestRig rig(128);
    addHeldZones(rig, 2);
    Group& group = *rig.group(0);
    group.filter.type = 1;
    internalModulatorOn(group, 0, kModulatorLfo, kTargetPan, 0.5f).lfo.waveform = kWaveMulti;
    velocityToVolume(group);
    rig.publish();
    Engine& engine = *rig.engine;
    EngineEditor& editor = *rig.editor;
    editor.insertGroupEffectAfter(0, kInsertLofi, 0, 0);
    editor.enableSendEffect(0, 5);
    editor.rebuildGroupModules(0, 0);
    const struct {
        int group;
        int tag;
        int controller;
    } automated[] = {
        {0, kVolumeTag, 20},       {0, kPanTag, 21},           {0, kCutoffId, 20},
        {0, kLofiBitsId, 21},      {0, kDelaySendId, 20},      {-1, kDelayFeedbackId, 21},
        {0, kModulatorRateId, 20}, {0, kRouteIntensityId, 21}, {0, kExternalIntensityId, 20},
    };
    for (const auto& a : automated) {
        const int edited =
            editor.editAutomation(0, a.group, a.tag, kAutomationMidiController, a.controller, 0, 0.0f, 0.5f, 0);
        ASSERT_EQ(edited, 0) << a.tag;
    }
    TempDir dir;
    const std::string path = dir.file("Saved.qzi");
    RenderThread audio(engine, 128);

    audio.waitBlocks(4);
    const int soundingBefore = audio.soundingBlocks();
    std::set<float> savedVolumes;
    for (int round = 0; round < 40; ++round) {
        queueTraffic(audio, engine, round);
        ASSERT_EQ(editor.patchFiles().savePatch(0, nativePath(path), kSavePatchOnly), 0) << round;
        const SavedTextReader saved(inflatedFrom(readFileBytes(path), PatchHeader::kSize));
        EXPECT_EQ(saved.result, kPatchParseAccepted) << round;
        EXPECT_TRUE(saved.errors.empty()) << saved.errors.front();
        EXPECT_EQ(saved.programs, 1);
        ASSERT_EQ(saved.groupVolumes.size(), 1u) << round;
        EXPECT_GE(saved.groupVolumes[0], 0.0f);
        EXPECT_LE(saved.groupVolumes[0], kMaxVolume);
        savedVolumes.insert(saved.groupVolumes[0]);
        rig.host->runUpkeep();
        audio.waitBlocks(1);
    }
    // The saves caught the volume where automation had moved it.
    EXPECT_GT(savedVolumes.size(), 1u);
    EXPECT_GT(audio.soundingBlocks(), soundingBefore);
    stopAndCollect(audio, engine);
}

// Bursts every 2000 frames: transients for the region slicing.
Sample* burstSample(EngineTestRig& rig)
{
    return rig.makeSample(16000, [](int f) {
        return static_cast<int16_t>(f % 2000 < 300 ? ((f / 10) % 2 ? 12000 : -12000) : 0);
    });
}

TEST(EngineEditingThreads, SlicingEditsWhileSlicesPlay)
{
    EngineTestRig rig(128);
    Zone* zone = rig.addZone(0, burstSample(rig), 0, 127);
    zone->loops[0].mode = kLoopUntilRelease;
    zone->loops[0].loopStart = 100;
    zone->loops[0].loopLength = 8000;
    rig.instrument->group(0)->grain.type = kGrainSliceMachine;
    rig.publish();
    Engine& engine = *rig.engine;
    EngineEditor& editor = *rig.editor;
    ASSERT_EQ(editor.recomputeZoneSlices(0, 0, 4), 1);
    editor.rebuildGroupModules(0, 0);
    RenderThread audio(engine, 128);

    float peaks[2];
    uint8_t clipped[2];
    for (int round = 0; round < 40; ++round) {
        queueTraffic(audio, engine, round);
        audio.waitBlocks(2);
        switch (round % 5) {
        case 0:
            editor.recomputeZoneSlices(0, 0, 2 + round % 7);
            break;
        case 1:
            editor.recomputeZoneRegion(0, 0, 0.6f, true);
            editor.recomputeZoneRegion(0, 0, 0.3f, false);
            break;
        case 2:
            editor.addSliceMarker(0, 0, 1000 + 37 * round);
            editor.removeSliceMarker(0, 0, 1);
            break;
        case 3:
            editor.moveSliceMarker(0, 0, 1, editor.zoneSliceStart(0, 0, 1) + 5);
            editor.toggleSliceMarkerFlag(0, 0, 1);
            break;
        default:
            engine.readLevelMeter(0, peaks, clipped);
            (void)engine.zonePlayPosition(0, 0);
            break;
        }
        rig.host->runUpkeep();
    }
    audio.stop();
    EXPECT_GE(editor.zoneSliceMarkerCount(0, 0), 2);
    engine.collectRetired();
    EXPECT_EQ(engine.retireQueue().pendingCount(), 0u);
}

// The user-interface thread switches a sliced zone's group into the slice
// machine and out again while the audio thread starts notes in it: the
// switch snaps the zone's loops to its markers and maps them onto the
// slices, which note starts read.
TEST(EngineEditingThreads, SliceModeSwitchesWhileNotesStart)
{
    EngineTestRig rig(128);
    Zone* zone = rig.addZone(0, burstSample(rig), 0, 127);
    // Off the markers: the first switch moves it.
    zone->loops[0].mode = kLoopUntilRelease;
    zone->loops[0].loopStart = 1100;
    zone->loops[0].loopLength = 7000;
    rig.group(0)->selectedForEdit = 1;
    rig.publish();
    Engine& engine = *rig.engine;
    EngineEditor& editor = *rig.editor;
    ASSERT_EQ(editor.recomputeZoneSlices(0, 0, 4), 1);
    RenderThread audio(engine, 128);

    constexpr int kGrainModeId = 189;
    for (int round = 0; round < 60; ++round) {
        queueTraffic(audio, engine, round);
        const int32_t mode = round % 2 == 0 ? kGrainSliceMachine : kGrainSampler;
        EXPECT_EQ(editor.parameters().set(0, kGrainModeId, parameterWord(mode), 0, 0, 0), ParameterResult::Done);
        rig.host->runUpkeep();
        audio.waitBlocks(1);
    }
    audio.stop();
    // The loop sits on the markers, mapped onto the slices.
    bool onMarker = false;
    for (int i = 0; i < editor.zoneSliceMarkerCount(0, 0); ++i)
        onMarker = onMarker || editor.zoneSliceStart(0, 0, i) == zone->loops[0].loopStart;
    EXPECT_TRUE(onMarker) << zone->loops[0].loopStart;
    EXPECT_EQ(zone->sliceMarkers.sliceLoops[0].mode, kLoopUntilRelease);
    engine.collectRetired();
    EXPECT_EQ(engine.retireQueue().pendingCount(), 0u);
}

// Loop mode edits of a zone in the slice machine while notes start in it:
// each edit maps the loops onto other slices.
TEST(EngineEditingThreads, SliceLoopModeEditsWhileNotesStart)
{
    EngineTestRig rig(128);
    Zone* zone = rig.addZone(0, burstSample(rig), 0, 127);
    zone->loops[0].mode = kLoopUntilRelease;
    zone->loops[0].loopStart = 4000;
    zone->loops[0].loopLength = 4000;
    rig.group(0)->grain.type = kGrainSliceMachine;
    rig.publish();
    Engine& engine = *rig.engine;
    EngineEditor& editor = *rig.editor;
    ASSERT_EQ(editor.recomputeZoneSlices(0, 0, 4), 1);
    editor.rebuildGroupModules(0, 0);
    RenderThread audio(engine, 128);

    for (int round = 0; round < 40; ++round) {
        queueTraffic(audio, engine, round);
        EXPECT_EQ(editor.setZoneLoopMode(0, 0, 0, round % 2 ? kLoopUntilEnd : kLoopUntilRelease, false), 0);
        rig.host->runUpkeep();
        audio.waitBlocks(1);
    }
    audio.stop();
    EXPECT_EQ(zone->loops[0].mode, kLoopUntilEnd);
    EXPECT_EQ(zone->sliceMarkers.sliceLoops[0].mode, kLoopUntilEnd);
}

// Loop point and mode edits of a sampler zone while its notes start and
// play: the render reads each field whole, without the lock.
TEST(EngineEditingThreads, LoopEditsWhileNotesPlay)
{
    EngineTestRig rig(128);
    Zone* zone = rig.addZone(0, rig.constantSample(0.01f, 8000), 0, 127);
    zone->loops[0].mode = kLoopUntilRelease;
    zone->loops[0].loopStart = 100;
    zone->loops[0].loopLength = 2000;
    zone->loops[0].xfadeLength = 50;
    rig.publish();
    Engine& engine = *rig.engine;
    EngineEditor& editor = *rig.editor;
    RenderThread audio(engine, 128);

    for (int round = 0; round < 60; ++round) {
        queueTraffic(audio, engine, round);
        switch (round % 4) {
        case 0:
            editor.setZoneLoopStart(0, 0, 0, 100 + 13 * round);
            break;
        case 1:
            editor.setZoneLoopLength(0, 0, 0, 500 + 29 * round);
            break;
        case 2:
            editor.setZoneLoopMode(0, 0, 0, round % 8 == 2 ? kLoopUntilEnd : kLoopUntilRelease, round % 3 == 0);
            break;
        default:
            editor.setZoneLoopMode(0, 0, 1, round % 8 == 3 ? kLoopUntilEnd : kLoopOff, false);
            editor.setZoneLoopEnd(0, 0, 1, 7000);
            break;
        }
        audio.waitBlocks(1);
    }
    audio.stop();
    EXPECT_GE(zone->loops[0].loopLength, 4);
}

// A zone's sample start and end moved while its notes start.
TEST(EngineEditingThreads, SampleRegionEditsWhileNotesStart)
{
    EngineTestRig rig(128);
    rig.addZone(0, rig.constantSample(0.01f, 8000), 0, 127);
    rig.addZone(0, rig.constantSample(0.01f, 8000), 0, 127);
    rig.group(0)->grain.type = kGrainSliceMachine;
    rig.publish();
    Engine& engine = *rig.engine;
    EngineEditor& editor = *rig.editor;
    RenderThread audio(engine, 128);

    for (int round = 0; round < 60; ++round) {
        queueTraffic(audio, engine, round);
        editor.setZoneSampleStart(0, round % 2, 40 * (round % 9), false);
        editor.setZoneSampleEnd(0, round % 2, -35 * (round % 7), false);
        audio.waitBlocks(1);
    }
    audio.stop();
    EXPECT_GE(rig.instrument->zone(0)->sampleStart, 0);
    EXPECT_LE(rig.instrument->zone(0)->sampleEnd, 0);
}

TEST(EngineEditingThreads, NoteTimeTablesAreReplacedWholeWhileNotesStart)
{
    EngineTestRig rig(128);
    rig.addZone(0, rig.constantSample(0.01f, 4000), 0, 127);
    ExternalModulator& velocity = velocityToVolume(*rig.instrument->group(0));
    rig.publish();
    Engine& engine = *rig.engine;
    EngineEditor& editor = *rig.editor;
    RenderThread audio(engine, 128);

    for (int round = 0; round < 60; ++round) {
        queueTraffic(audio, engine, round);
        // The table comes, changes and goes while note-ons read it.
        velocity.useModTable = round % 3 != 2;
        for (int i = 0; i < kModTableSize; ++i)
            velocity.modTable[i] = static_cast<float>((i + round) % kModTableSize) / kModTableSize;
        velocity.modTableValid = true;
        editor.rebuildGroupModules(0, 0);
        audio.waitBlocks(1);
    }
    audio.stop();
    engine.collectRetired();
    EXPECT_EQ(engine.retireQueue().pendingCount(), 0u);
}

// A group's start criteria edited through the setter while a controller
// moves every block and notes start: a change of mode closes the gaps
// among the criteria, moving each whole, while the render records the
// controller criteria's results and the note starts read every criterion.
TEST(EngineEditingThreads, StartCriteriaEditsWhileControllersPlay)
{
    EngineTestRig rig(128);
    addHeldZones(rig, 2);
    rig.publish();
    Engine& engine = *rig.engine;
    InstrumentParameters& parameters = rig.editor->parameters();
    auto setCriterion = [&](int index, int id, int32_t value) {
        EXPECT_EQ(parameters.set(0, id, parameterWord(value), 0, 0, index), ParameterResult::Done);
    };
    // Criterion index waits on controller 20 or 21, its lower half or all of it.
    auto controllerCriterion = [&](int index, int round) {
        setCriterion(index, ParameterId::sc_controller, 20 + round % 2);
        setCriterion(index, ParameterId::sc_cc_min, 0);
        setCriterion(index, ParameterId::sc_cc_max, round % 3 ? 127 : 63);
        setCriterion(index, ParameterId::sc_next_criteria, kLinkOr);
        setCriterion(index, ParameterId::sc_mode, kStartOnController);
    };
    for (int index = 0; index < kNumStartCriteria - 1; ++index)
        controllerCriterion(index, index);
    RenderThread audio(engine, 128, [](Engine& on, int block) {
        on.handleMidi(0xB0, static_cast<uint8_t>(20 + block % 2), static_cast<uint8_t>(block % 128), 0, 0);
    });

    for (int round = 0; round < 120; ++round) {
        queueTraffic(audio, engine, round);
        // The first criterion goes, the others move down a place, and a
        // new one takes the last place but one.
        setCriterion(0, ParameterId::sc_mode, kStartInactive);
        controllerCriterion(kNumStartCriteria - 2, round);
        audio.waitBlocks(1);
    }
    audio.stop();
    const Group& group = *rig.group(0);
    for (int index = 0; index < kNumStartCriteria - 1; ++index)
        EXPECT_EQ(group.startCriteria[index].mode, kStartOnController) << index;
    EXPECT_EQ(group.startCriteria[kNumStartCriteria - 1].mode, kStartInactive);
    EXPECT_GT(audio.soundingBlocks(), 0);
}

} // namespace
