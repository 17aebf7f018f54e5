// Automation through the engine: a scripted controller stream through the
// headless driver moves a parameter with the entry's smoothing, soft
// takeover starts from the real value after a load, and values are echoed
// to the MIDI outputs only as whole, in-range control changes.

#include "Engine/Core/EngineAutomation.h"
#include "Engine/Load/EnginePatchFiles.h"
#include "Engine/Effects/EffectSettingsApply.h"
#include "Engine/Effects/Inserts/FilterEffect.h"
#include "Engine/Effects/Inserts/LofiEffect.h"
#include "Engine/Effects/InstrumentInsertChain.h"
#include "Engine/Effects/InstrumentSends.h"
#include "Engine/Effects/Sends/ReverbEffect.h"
#include "Engine/Model/AutomationTargets.h"
#include "Engine/Model/InstrumentParameters.h"
#include "Engine/Model/ParameterIds.h"
#include "Engine/Model/ParameterMapping.h"
#include "Engine/Model/ParameterTable.h"
#include "support/FakeSampleMemory.h"
#include "support/engine/EngineTestRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

namespace {

constexpr int kVolumeTag = 116;
constexpr int kController = 20;
constexpr int kBlock = 512;
constexpr float kRate = 44100.0f;

struct RecordedMidi : EngineMidiOutput {
    void sendMidiEvent(uint8_t status, uint8_t data1, uint8_t data2) override
    {
        sent.push_back({status, data1, data2});
    }
    void sendMidiEvent(uint8_t status, uint8_t data1, uint8_t data2, int32_t) noexcept override
    {
        sent.push_back({status, data1, data2});
    }
    struct Message {
        uint8_t status, data1, data2;
    };
    std::vector<Message> sent;
};

struct AutomationRig : EngineTestRig {
    AutomationRig() : EngineTestRig(kBlock, static_cast<int>(kRate))
    {
        addZone(0, constantSample(0.25f), 0, 127);
        publish();
        engine->setMidiOutput(&midi);
    }

    float volume() const { return instrument->masterVolume; }

    RecordedMidi midi;
};

TEST(EngineAutomation, ControllerMovesParameterAlongTheSmoothingCurve)
{
    AutomationRig rig;
    constexpr float kSmoothingMs = 100.0f;
    ASSERT_EQ(rig.editor->editAutomation(0, -1, kVolumeTag, kAutomationMidiController, kController, 0, kSmoothingMs,
                                         0.0f, 0),
              0);
    AutomationEntry* entry = rig.editor->findAutomation(0, -1, 0, kAutomationMidiController, kVolumeTag);
    ASSERT_NE(entry, nullptr);
    const float start = entry->mapping.currentPosition;

    rig.driver->schedule(controllerAt(0, kController, 127));
    // After that time one hundredth of the jump remains: per block the
    // remaining distance shrinks by this factor.
    const double blocksPerDelay = kSmoothingMs * 0.001 * kRate / kBlock;
    const double keep = std::exp(std::log(0.01) / blocksPerDelay);
    double remaining = 1.0 - start;
    float previousVolume = rig.volume();
    for (int block = 0; block < 6; ++block) {
        rig.driver->renderBlocks(1);
        // The block that brings the value takes a step on arrival and one
        // in the per-block smoothing.
        remaining *= block == 0 ? keep * keep : keep;
        EXPECT_NEAR(entry->mapping.currentPosition, 1.0 - remaining, 1e-4) << "block " << block;
        EXPECT_GT(rig.volume(), previousVolume) << "block " << block;
        previousVolume = rig.volume();
    }
    rig.driver->renderBlocks(60);
    EXPECT_NEAR(entry->mapping.currentPosition, 1.0f, 1.0f / 128.0f);
    EXPECT_FALSE(entry->mapping.smoothingActive);
}

// An entry keeps its pace when an edit has just published a new index of
// the slot's automation and a value arrives in the very next block.
TEST(EngineAutomation, RepublishingTheIndexKeepsAnEntrysPace)
{
    const auto positionAfter = [](bool republish) {
        AutomationRig rig;
        const auto assignPan = [&rig] {
            rig.editor->editAutomation(0, -1, kVolumeTag + 1, kAutomationMidiController, kController + 1, 0, 0.0f,
                                       0.5f, 0);
        };
        rig.editor->editAutomation(0, -1, kVolumeTag, kAutomationMidiController, kController, 0, 100.0f, 0.0f, 0);
        assignPan();
        rig.driver->renderBlocks(1);
        if (republish)
            assignPan();
        rig.driver->schedule(controllerAt(0, kController, 127));
        rig.driver->renderBlocks(1);
        const AutomationEntry* entry = rig.editor->findAutomation(0, -1, 0, kAutomationMidiController, kVolumeTag);
        return entry ? entry->mapping.currentPosition : -1.0f;
    };
    const float steady = positionAfter(false);
    ASSERT_GE(steady, 0.0f);
    EXPECT_FLOAT_EQ(positionAfter(true), steady);
}

TEST(EngineAutomation, SampleRateChangeRecomputesTheSmoothing)
{
    AutomationRig rig;
    rig.editor->editAutomation(0, -1, kVolumeTag, kAutomationMidiController, kController, 0, 100.0f, 0.0f, 0);
    AutomationEntry* entry = rig.editor->findAutomation(0, -1, 0, kAutomationMidiController, kVolumeTag);
    ASSERT_NE(entry, nullptr);
    const float at44k = entry->mapping.smoothing;
    rig.engine->setSampleRate(88200);
    // Twice the blocks per second: each block takes a smaller step.
    EXPECT_LT(entry->mapping.smoothing, at44k * 0.75f);
    EXPECT_FLOAT_EQ(entry->sampleRate, 88200.0f);
}

TEST(EngineAutomation, SoftTakeoverStartsFromTheLoadedValueWithoutEcho)
{
    AutomationRig rig;
    // An entry as a patch load leaves it: no echo armed, target unknown.
    AutomationEntry* entry = addAutomationEntry(rig.instrument->automation, rig.engine->automationServices(),
                                                kVolumeTag, kAutomationMidiController, 0, -1, 0);
    ASSERT_NE(entry, nullptr);
    entry->echoArmed = 0;
    entry->midiCC = kController;
    entry->softTakeOver = 1;
    rig.instrument->masterVolume = 0.5f;
    const float real = rig.editor->parameters().get(0, kVolumeTag, kReadNormalised, 0, -1, 0).asFloat();

    rig.editor->syncAutomationAfterLoad(0);
    EXPECT_TRUE(rig.midi.sent.empty()) << "a load echoes nothing";
    EXPECT_FLOAT_EQ(entry->targetValue, real);
    ASSERT_GT(real, 0.2f);

    // Where the controller is, is not known: a first value away from the
    // real one moves nothing, even where the real value equals the entry's
    // own idea of the position; passing the real value takes over.
    const int below = static_cast<int>(real * 127.0f) - 10;
    rig.driver->schedule(controllerAt(0, kController, below));
    rig.driver->renderBlocks(4);
    EXPECT_FLOAT_EQ(rig.volume(), 0.5f);
    rig.driver->schedule(controllerAt(rig.driver->framesRendered(), kController, 127));
    rig.driver->renderBlocks(4);
    EXPECT_GT(rig.volume(), 0.5f);
    EXPECT_TRUE(rig.midi.sent.empty()) << "controller input is not echoed";
}

TEST(EngineAutomation, AnInstrumentHearsTheControllersOfItsOwnChannel)
{
    struct Case {
        int8_t instrumentChannel; // 0: every channel; -1: each group its own
        int sentOn;               // 0-based MIDI channel of the controller
        bool moves;
    };
    const Case cases[] = {{3, 2, true}, {3, 4, false}, {16, 15, true}, {16, 0, false},
                          {0, 4, true}, {-1, 4, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "instrument on " << int{c.instrumentChannel} << ", controller on "
                                        << c.sentOn + 1);
        AutomationRig rig;
        rig.instrument->midiChannel = c.instrumentChannel;
        ASSERT_EQ(rig.editor->editAutomation(0, -1, kVolumeTag, kAutomationMidiController, kController, 0, 0.0f,
                                             0.0f, 0),
                  0);
        const float before = rig.volume();
        rig.driver->schedule(controllerAt(0, kController, 127, c.sentOn));
        rig.driver->renderBlocks(2);
        if (c.moves)
            EXPECT_GT(rig.volume(), before);
        else
            EXPECT_FLOAT_EQ(rig.volume(), before);
    }
}

TEST(EngineAutomation, AssignmentEchoesTheValueAsAControlChange)
{
    AutomationRig rig;
    rig.instrument->midiChannel = 3;
    ASSERT_EQ(rig.editor->editAutomation(0, -1, kVolumeTag, kAutomationMidiController, kController, 0, 0.0f, 0.5f,
                                         0),
              0);
    ASSERT_EQ(rig.midi.sent.size(), 1u);
    EXPECT_EQ(rig.midi.sent[0].status, 0xB2);
    EXPECT_EQ(rig.midi.sent[0].data1, kController);
    EXPECT_EQ(rig.midi.sent[0].data2, 63);
}

TEST(EngineAutomation, OutOfRangeAssignmentsAndMessagesAreRefused)
{
    AutomationRig rig;
    struct Case {
        const char* what;
        int group, tag, source, cc, modIdx;
    };
    const Case cases[] = {
        {"controller above 127", -1, kVolumeTag, kAutomationMidiController, 128, 0},
        {"negative controller", -1, kVolumeTag, kAutomationMidiController, -5, 0},
        {"unknown source", -1, kVolumeTag, 7, 10, 0},
        {"missing group", 40, kVolumeTag, kAutomationMidiController, 10, 0},
        {"modulator index outside the group", 0, 138, kAutomationMidiController, 10, 99},
        {"group-only target on the instrument", -1, 30, kAutomationMidiController, 10, 0},
        {"target without a saved name", 0, 34, kAutomationMidiController, 10, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rig.editor->editAutomation(0, c.group, c.tag, c.source, c.cc, c.modIdx, 0.0f, 0.5f, 0), -1)
            << c.what;
        EXPECT_EQ(rig.editor->findAutomation(0, c.group, c.modIdx, kAutomationAnySource, c.tag), nullptr) << c.what;
    }
    EXPECT_EQ(rig.editor->editAutomation(3, -1, kVolumeTag, kAutomationMidiController, 10, 0, 0.0f, 0.5f, 0), -1)
        << "empty slot";
    // The engine's output passes only whole messages.
    rig.engine->sendMidiEvent(0x40, 1, 2);
    rig.engine->sendMidiEvent(0xB0, 200, 2);
    rig.engine->sendMidiEvent(0xB0, 1, 130);
    EXPECT_TRUE(rig.midi.sent.empty());
}

TEST(EngineAutomation, ReassignmentReplacesAndRemovalStopsTheEntry)
{
    AutomationRig rig;
    rig.editor->editAutomation(0, -1, kVolumeTag, kAutomationMidiController, kController, 0, 0.0f, 0.0f, 0);
    // The same target on a host parameter replaces the controller entry.
    rig.editor->editAutomation(0, -1, kVolumeTag, kAutomationHost, 4, 0, 0.0f, 0.0f, 0);
    EXPECT_EQ(rig.editor->findAutomation(0, -1, 0, kAutomationMidiController, kVolumeTag), nullptr);
    ASSERT_NE(rig.editor->findAutomation(0, -1, 0, kAutomationHost, kVolumeTag), nullptr);

    const float before = rig.volume();
    rig.driver->schedule(controllerAt(0, kController, 127));
    rig.driver->renderBlocks(2);
    EXPECT_FLOAT_EQ(rig.volume(), before) << "the old controller no longer drives it";
    rig.engine->applyHostAutomation(4, 1.0f);
    EXPECT_NE(rig.volume(), before);

    rig.editor->editAutomation(0, -1, kVolumeTag, kAutomationHost, -1, 0, 0.0f, 0.0f, 0);
    EXPECT_EQ(rig.editor->findAutomation(0, -1, 0, kAutomationAnySource, kVolumeTag), nullptr);
    rig.driver->renderBlocks(4);
    rig.engine->collectRetired();
    EXPECT_EQ(rig.engine->retireQueue().pendingCount(), 0u);
}

TEST(EngineAutomation, GroupEntriesOfSelectedGroupsFollowTheController)
{
    AutomationRig rig;
    const int second = rig.addGroup();
    rig.instrument->group(second)->selectedForEdit = 0;
    rig.instrument->group(0)->selectedForEdit = 1;
    ASSERT_EQ(rig.editor->editAutomationAllGroups(0, 0, kVolumeTag, kAutomationMidiController, kController, 0, 0.0f,
                                                  0.0f, 0),
              0);
    EXPECT_NE(rig.editor->findAutomation(0, 0, 0, kAutomationMidiController, kVolumeTag), nullptr);
    EXPECT_EQ(rig.editor->findAutomation(0, second, 0, kAutomationMidiController, kVolumeTag), nullptr);
    const float otherBefore = rig.instrument->group(second)->volume;
    rig.driver->schedule(controllerAt(0, kController, 0));
    rig.driver->renderBlocks(2);
    EXPECT_FLOAT_EQ(rig.instrument->group(0)->volume, parameterDef(kVolumeTag).low);
    EXPECT_FLOAT_EQ(rig.instrument->group(second)->volume, otherBefore);
}

// A patch's automation after a load, through the post-load steps of the
// state chunk: the load echoes nothing, the entries start from their targets'
// real values, and a controller that takes over reaches the running modules.
TEST(EngineAutomation, LoadedEntriesTakeOverFromTheRealValueAndDriveTheRunningFilter)
{
    constexpr int kCutoffTag = 2;
    constexpr float kCutoff = 0.3f;
    AutomationRig rig;
    Group& group = *rig.instrument->group(0);
    group.filter.type = 3; // two-pole low-pass
    group.filter.cutoff = kCutoff;
    rig.editor->rebuildGroupModules(0, 0);
    ASSERT_EQ(rig.editor->editAutomation(0, 0, kCutoffTag, kAutomationMidiController, kController, 0, 0.0f, 0.5f,
                                         1),
              0);
    const std::vector<unsigned char> chunk = rig.editor->patchFiles().writeStateChunk(-1);
    ASSERT_FALSE(chunk.empty());
    rig.midi.sent.clear();
    ASSERT_EQ(rig.editor->patchFiles().readStateChunk(chunk.data(), chunk.size()), kDispatchLoaded);
    EXPECT_TRUE(rig.midi.sent.empty()) << "a load echoes nothing";

    const Group& loaded = *rig.engine->multi().instrument(0)->group(0);
    AutomationEntry* entry = rig.editor->findAutomation(0, 0, 0, kAutomationMidiController, kCutoffTag);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->services, &rig.engine->automationServices()) << "refreshes fit for the audio thread";
    const float real = rig.editor->parameters().get(0, kCutoffTag, kReadNormalised, 0, 0, 0).asFloat();
    EXPECT_FLOAT_EQ(entry->targetValue, real);
    const float shown = rig.editor->filterDisplayValue(0, 0);
    ASSERT_GT(shown, 0.0f);

    // The controller's first value, far below the real one, moves nothing.
    rig.driver->schedule(controllerAt(rig.driver->framesRendered(), kController, 0));
    rig.driver->renderBlocks(2);
    EXPECT_FLOAT_EQ(loaded.filter.cutoff, kCutoff);
    EXPECT_FLOAT_EQ(rig.editor->filterDisplayValue(0, 0), shown);
    // Passing it takes over; the group's filter is rebuilt with the value.
    rig.driver->schedule(controllerAt(rig.driver->framesRendered(), kController, 127));
    rig.driver->renderBlocks(2);
    EXPECT_GT(loaded.filter.cutoff, kCutoff);
    EXPECT_GT(rig.editor->filterDisplayValue(0, 0), shown) << "the running filter follows the controller";
    EXPECT_TRUE(rig.midi.sent.empty()) << "controller input is not echoed";
}

// Automation of an insert whose effects were never built cannot build them
// on the audio thread: the deferred refreshes build and publish them, and
// the controller's value reaches the new effect.
TEST(EngineAutomation, InsertEffectsMissingForAutomationAreBuiltByTheDeferredRefreshes)
{
    constexpr int kLofiBitsTag = 45;
    AutomationRig rig;
    ASSERT_EQ(instrumentInsertEffect(*rig.instrument, kInsertLofi), nullptr);
    ASSERT_EQ(rig.editor->editAutomation(0, -1, kLofiBitsTag, kAutomationMidiController, kController, 0, 0.0f,
                                         0.5f, 0),
              0);
    rig.driver->schedule(controllerAt(rig.driver->framesRendered(), kController, 100));
    rig.driver->renderBlocks(3);
    const auto* lofi = static_cast<const LofiEffect*>(instrumentInsertEffect(*rig.instrument, kInsertLofi));
    ASSERT_NE(lofi, nullptr);
    LofiEffect expected;
    applyTo(rig.instrument->lofi, expected);
    EXPECT_NE(rig.instrument->lofi.bits, LofiSettings().bits);
    EXPECT_EQ(lofi->mBits, expected.mBits);
}

// A send that is on but was never built (no update that may allocate has
// tried it) is built by the deferred refreshes at the first controller move.
TEST(EngineAutomation, ASendNeverTriedIsBuiltByTheDeferredRefreshes)
{
    constexpr int kReverbSizeTag = 94;
    AutomationRig rig;
    rig.instrument->reverb.on = 1;
    ASSERT_EQ(rig.editor->editAutomation(0, -1, kReverbSizeTag, kAutomationMidiController, kController, 0, 0.0f,
                                         0.5f, 0),
              0);
    rig.driver->schedule(controllerAt(rig.driver->framesRendered(), kController, 100));
    rig.driver->renderBlocks(2);
    EXPECT_NE(instrumentSendEffect(*rig.instrument, kSendReverb), nullptr);
}

// An effect switched on while memory is short (a send, an insert placed in
// the chain, the filter insert switched to a type whose module it lacks)
// stays without its object, and automation, which cannot build it, does not
// have it built again at every controller move of its settings: that would
// only fail again. An edit through the setter or a rebuild of the
// instrument tries again, and builds it once memory is there.
TEST(EngineAutomation, AnEffectThatCouldNotBeBuiltWaitsForAnEditOrARebuild)
{
    constexpr int kReverbSizeTag = 94;
    constexpr int kLofiNoiseColorTag = 48;
    constexpr int kCutoffTag = 2;
    constexpr int kFilterTypeTag = 184;
    constexpr int32_t kTwoPoleLowPass = 3;
    constexpr int kEnableReverb = 4;
    const struct {
        const char* name;
        int tag; // a setting of the effect, range 0..1
        std::function<void(EngineEditor&)> prepareWhileMemoryLasts; // may be empty
        std::function<void(EngineEditor&)> switchOn;
        std::function<bool(const Instrument&)> isOn;
        // The effect as the settings ask for it, or null.
        std::function<const Effect*(const Instrument&)> effect;
        std::function<float(const Instrument&)> setting;
        // A value of the running effect that follows the setting.
        std::function<float(const Effect&)> reached;
    } effects[] = {
        {"the reverb send", kReverbSizeTag, {}, [](EngineEditor& editor) { editor.enableSendEffect(0, kEnableReverb); },
         [](const Instrument& in) { return in.reverb.on == 1; },
         [](const Instrument& in) -> const Effect* { return instrumentSendEffect(in, kSendReverb); },
         [](const Instrument& in) { return in.reverb.roomsize; },
         [](const Effect& e) { return static_cast<const ReverbEffect&>(e).mCombFeedback; }},
        {"the lo-fi insert", kLofiNoiseColorTag, {},
         [](EngineEditor& editor) { editor.insertInstrumentEffectAfter(0, kInsertLofi, 0); },
         [](const Instrument& in) { return in.lofi.inChain(); },
         [](const Instrument& in) -> const Effect* { return instrumentInsertEffect(in, kInsertLofi); },
         [](const Instrument& in) { return in.lofi.noiseColor; },
         [](const Effect& e) { return static_cast<const LofiEffect&>(e).mNoiseCoefficient; }},
        {"the filter insert's module", kCutoffTag,
         [](EngineEditor& editor) { editor.insertInstrumentEffectAfter(0, kInsertFilter, 0); },
         [](EngineEditor& editor) {
             editor.parameters().set(0, kFilterTypeTag, parameterWord(kTwoPoleLowPass), 0, -1, 0);
         },
         [](const Instrument& in) { return in.filterFx.inChain() && in.filterFx.filter.type == kTwoPoleLowPass; },
         [](const Instrument& in) -> const Effect* {
             const FilterEffect* filter = instrumentFilterEffect(in);
             return filter && !filterModuleChanges(in.filterFx, *filter) ? filter : nullptr;
         },
         [](const Instrument& in) { return in.filterFx.filter.cutoff; },
         [](const Effect& e) {
             float response[16];
             static_cast<const FilterEffect&>(e).module()->computeResponse(response, 16);
             return std::accumulate(std::begin(response), std::end(response), 0.0f);
         }},
    };
    const struct {
        const char* name;
        std::function<void(EngineEditor&, int tag)> retry;
    } retries[] = {
        {"an edit through the setter",
         [](EngineEditor& editor, int tag) { editor.parameters().set(0, tag, parameterWord(0.3f), 0, -1, 0); }},
        {"a rebuild of the instrument", [](EngineEditor& editor, int) { editor.patchFiles().rebuildAfterLoad(0); }},
    };
    for (const auto& e : effects) {
        for (const auto& c : retries) {
            SCOPED_TRACE(std::string(e.name) + ", " + c.name);
            FakeSampleMemoryScope memory;
            AutomationRig rig;
            ASSERT_EQ(rig.editor->editAutomation(0, -1, e.tag, kAutomationMidiController, kController, 0, 0.0f,
                                                 0.5f, 0),
                      0);
            if (e.prepareWhileMemoryLasts)
                e.prepareWhileMemoryLasts(*rig.editor);
            memory.system.failAllocationsAfter = 0;
            e.switchOn(*rig.editor);
            ASSERT_TRUE(e.isOn(*rig.instrument));
            ASSERT_EQ(e.effect(*rig.instrument), nullptr);

            // Every build the deferred refreshes make publishes the
            // instrument's effects anew.
            int builds = 0;
            const InstrumentEffectSet* published = &rig.instrument->effects();
            for (int value = 1; value <= 32; ++value) {
                rig.driver->schedule(controllerAt(rig.driver->framesRendered(), kController, 127 - value));
                rig.driver->renderBlocks(1);
                builds += &rig.instrument->effects() != published;
                published = &rig.instrument->effects();
            }
            EXPECT_EQ(builds, 0) << "nothing has changed that could make a build succeed";
            EXPECT_NEAR(e.setting(*rig.instrument), 95.0f / 127.0f, 1e-3f) << "the controller still moves the setting";
            EXPECT_EQ(e.effect(*rig.instrument), nullptr);

            memory.system.failAllocationsAfter = -1;
            c.retry(*rig.editor, e.tag);
            const Effect* effect = e.effect(*rig.instrument);
            ASSERT_NE(effect, nullptr);
            EXPECT_TRUE(e.isOn(*rig.instrument));
            rig.driver->renderBlocks(1);
            const float before = e.reached(*effect);
            rig.driver->schedule(controllerAt(rig.driver->framesRendered(), kController, 127));
            rig.driver->renderBlocks(1);
            EXPECT_NE(e.reached(*effect), before) << "the controller reaches the built effect";
        }
    }
}

// Swapping two external modulators takes the entries that automate either
// along: a controller assigned to a modulator's depth still moves that
// modulator at its new place. Entries of other targets, and of the external
// modulators when internal ones swap, keep their index.
TEST(EngineAutomation, SwappedModulatorsTakeTheirOwnEntriesAlong)
{
    constexpr int kExternalDepthTag = 158;
    constexpr int kDepthController = kController + 1;
    AutomationRig rig;
    Group& group = *rig.group(0);
    externalModulatorOn(group, 0, kSourceMidiCC, kTargetPan, 0.5f).ccNumber = 30;
    externalModulatorOn(group, 1, kSourceMidiCC, kTargetFilterCutoff, 0.5f).ccNumber = 31;
    ASSERT_TRUE(rig.editor->rebuildGroupModules(0, 0));
    ASSERT_EQ(rig.editor->editAutomation(0, 0, kExternalDepthTag, kAutomationMidiController, kDepthController, 0,
                                         0.0f, 0.75f, 0),
              0);
    ASSERT_EQ(rig.editor->editAutomation(0, 0, kVolumeTag, kAutomationMidiController, kController, 0, 0.0f, 0.5f, 0),
              0);

    group.swapExternalModulators(0, 1, rig.editor->modelServices());
    ASSERT_EQ(group.externalModulators[1].routes[0].target, kTargetPan);
    rig.driver->schedule(controllerAt(rig.driver->framesRendered(), kDepthController, 127));
    rig.driver->renderBlocks(2);
    EXPECT_NE(group.externalModulators[1].routes[0].intensity, 0.5f) << "the pan modulator, now second, moves";
    EXPECT_EQ(group.externalModulators[0].routes[0].intensity, 0.5f) << "the cutoff modulator stays";
    EXPECT_NE(rig.editor->findAutomation(0, 0, 1, kAutomationMidiController, kExternalDepthTag), nullptr);
    EXPECT_NE(rig.editor->findAutomation(0, 0, 0, kAutomationMidiController, kVolumeTag), nullptr);

    internalModulatorOn(group, 0, kModulatorLfo, kTargetPitch, 0.1f);
    group.swapInternalModulators(0, 1, rig.editor->modelServices());
    EXPECT_NE(rig.editor->findAutomation(0, 0, 1, kAutomationMidiController, kExternalDepthTag), nullptr);
    EXPECT_NE(rig.editor->findAutomation(0, 0, 0, kAutomationMidiController, kVolumeTag), nullptr);
}

// Mapping the standard controllers outside a load (the option switched on)
// reaches the render at once.
TEST(EngineAutomation, StandardControllersMappedWhilePlayingTakeEffect)
{
    constexpr int kVolumeController = 7;
    AutomationRig rig;
    rig.editor->patchFiles().setUseStdCCs(true);
    rig.editor->patchFiles().addDefaultVolumePanControllers(0);
    const float before = rig.volume();
    rig.driver->schedule(controllerAt(0, kVolumeController, 0));
    rig.driver->renderBlocks(4);
    EXPECT_LT(rig.volume(), before);
}

// What the parameter setter asks of the engine is done, not dropped.
TEST(EngineAutomation, SetterServicesReachTheEngine)
{
    constexpr int kGrainModeId = 189;
    constexpr int kShiftBId = 5;
    AutomationRig rig;
    // Bursts of a square wave every 0.2 s: transients to find.
    const auto bursts = [](int f) {
        return static_cast<int16_t>((f / 4410) % 2 == 0 && f % 4410 < 1500 ? ((f / 20) % 2 ? 20000 : -20000) : 0);
    };
    const int sliced = rig.addGroup();
    rig.addZone(sliced, rig.makeSample(44100, bursts), 0, 127);
    const int analysed = rig.addGroup();
    Sample* transients = rig.makeSample(44100, bursts);
    rig.addZone(analysed, transients, 0, 127);
    rig.publish();
    Instrument& in = *rig.instrument;
    const auto selectOnly = [&in](int group) {
        for (int g = 0; g < in.numGroups; ++g)
            in.group(g)->selectedForEdit = g == group ? 1 : 0;
    };

    rig.editor->setSongTempo(93.0f);
    EXPECT_FLOAT_EQ(rig.editor->modelServices().songTempo(), 93.0f);
    EXPECT_FLOAT_EQ(rig.engine->automationServices().songTempo(), 93.0f);

    // A group turned into a slice machine slices its only zone.
    selectOnly(sliced);
    ASSERT_FALSE(in.zone(1)->hasSliceMarkers());
    rig.editor->parameters().set(0, kGrainModeId, parameterWord(int32_t{kGrainSliceMachine}), 0, sliced, 0);
    EXPECT_EQ(in.group(sliced)->grain.type, kGrainSliceMachine);
    EXPECT_GT(rig.editor->zoneSliceMarkerCount(0, 1), 2);

    // Time machine 2 finds the transients of the group's samples.
    selectOnly(analysed);
    ASSERT_FALSE(transients->transientSlices.hasData());
    rig.editor->parameters().set(0, kGrainModeId, parameterWord(int32_t{kGrainTimeMachine2}), 0, analysed, 0);
    EXPECT_TRUE(transients->transientSlices.hasData());

    // The versatile filter's texts show what its module holds.
    Group& filtered = *in.group(0);
    filtered.filter.type = kFilterVersatile;
    filtered.filter.shiftB = 0.5f;
    rig.editor->rebuildGroupModules(0, 0);
    float held = 0.0f;
    ASSERT_TRUE(rig.editor->versatileFilterValue(0, 0, kShiftBId, held));
    EXPECT_GT(held, 0.0f);
    const ParameterReading text = rig.editor->parameters().get(0, kShiftBId, kReadText, 0, 0, 0);
    ASSERT_NE(text.text, nullptr);
    EXPECT_NEAR(std::strtof(text.text, nullptr), held, 0.01f);
    float cutoff = 0.0f;
    EXPECT_TRUE(rig.editor->versatileFilterValue(0, 0, 2, cutoff));
    EXPECT_GT(cutoff, 20.0f);
    EXPECT_FALSE(rig.editor->versatileFilterValue(0, sliced, kShiftBId, held)) << "no versatile filter there";
    EXPECT_FALSE(rig.editor->versatileFilterValue(0, 0, 40, held)) << "not a filter parameter";
}

// A parameter's field has two writers: the setter on the user-interface
// thread and its automation entry on the audio thread, neither of which
// locks; the later store is the value. An edit made between two blocks, as
// a form makes it (the entries told the knob's position, then the value
// set), meets the controller value the next block brings: that value is
// stored after the edit and stays, unless soft takeover holds it back
// because it has not passed the edited value. An entry still smoothing
// towards an earlier controller value goes on over the edit.
TEST(EngineAutomation, AnEditAndAControllerValueInTheSameBlockEndAsTheLaterStore)
{
    enum class Ends { AtTheEdit, AtTheController, AtTheNextSmoothingStep };
    struct Case {
        const char* what;
        uint8_t softTakeOver;
        float smoothingMs;
        int controller; // the value the block after the edit brings; -1 none
        Ends ends;
    };
    constexpr float kEdited = 0.5f;
    constexpr int kEarlier = 0; // the controller's value before the edit
    constexpr int kBelow = 40;   // between the earlier value and the edit
    constexpr int kPassed = 100; // beyond the edit
    const Case cases[] = {
        {"without soft takeover the controller's later store stays", 0, 0.0f, kBelow, Ends::AtTheController},
        {"soft takeover holds back a value short of the edit", 1, 0.0f, kBelow, Ends::AtTheEdit},
        {"soft takeover lets a value past the edit through", 1, 0.0f, kPassed, Ends::AtTheController},
        {"no controller value: the edit stays", 0, 0.0f, -1, Ends::AtTheEdit},
        {"smoothing still under way goes on over the edit", 0, 500.0f, -1, Ends::AtTheNextSmoothingStep},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AutomationRig rig;
        ASSERT_EQ(rig.editor->editAutomation(0, -1, kVolumeTag, kAutomationMidiController, kController, 0,
                                             c.smoothingMs, 0.0f, c.softTakeOver),
                  0);
        InstrumentParameters& setter = rig.editor->parameters();
        const auto position = [&setter] { return setter.get(0, kVolumeTag, kReadNormalised, 0, -1, 0).asFloat(); };
        // The controller stands at its earlier value, or the entry is on its
        // way from the bottom towards the top.
        rig.driver->schedule(controllerAt(0, kController, c.smoothingMs > 0.0f ? 127 : kEarlier));
        rig.driver->renderBlocks(1);
        const AutomationEntry& entry = *rig.editor->findAutomation(0, -1, 0, kAutomationMidiController, kVolumeTag);
        const float smoothedTo = entry.mapping.currentPosition;

        AutomationParameterTable table;
        const float value = table.setValue(kVolumeTag, kEdited);
        setter.set(0, ParameterId::automation_value, parameterWord(kEdited), 0, -1, kVolumeTag);
        setter.set(0, kVolumeTag, parameterWord(value), 0, -1, 0);
        ASSERT_NEAR(position(), kEdited, 1e-4f);

        if (c.controller >= 0)
            rig.driver->schedule(controllerAt(rig.driver->framesRendered() + 7, kController, c.controller));
        rig.driver->renderBlocks(1);
        switch (c.ends) {
        case Ends::AtTheEdit:
            EXPECT_NEAR(position(), kEdited, 1e-4f);
            EXPECT_FLOAT_EQ(rig.volume(), value);
            break;
        case Ends::AtTheController:
            EXPECT_NEAR(position(), c.controller / 127.0f, 1e-3f);
            break;
        case Ends::AtTheNextSmoothingStep: {
            // One step on from where the smoothing was, not from the edit.
            const float step = smoothedTo + (1.0f - smoothedTo) * entry.mapping.smoothing;
            ASSERT_GT(std::fabs(step - kEdited), 0.05f);
            EXPECT_NEAR(position(), step, 1e-3f);
            break;
        }
        }
    }
}

} // namespace
