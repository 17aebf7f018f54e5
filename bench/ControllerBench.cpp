// The controller work of an engine block against its render: 16 instruments,
// one per MIDI channel, each with 8 groups of 16 automation entries (2048 in
// all) and 4 controller-driven external modulators per group, 256 sustained
// voices. A block first changes 1, 16, 128, 256 or 2048 controllers, spread
// evenly over the 16 channels; its cost and that of the block after it,
// beyond the render of blocks in which nothing moves, is the controller work
// (flush, automation with smoothing, group and voice modulators, and the
// refreshes they cause). The user interface's timer runs before every
// block, as one faster than the blocks would: the group rebuilds automation
// asks for are its work, not counted, but the voices taking up the rebuilt
// groups are the render's, and counted.
// Bar: under 5 % of the render.

#include "BenchStatistics.h"
#include "Engine/Core/Engine.h"
#include "support/engine/EngineTestPeer.h"
#include "Engine/Core/EngineAutomation.h"
#include "Engine/Edit/EngineEditor.h"
#include "Engine/Edit/EngineHost.h"
#include "Engine/Model/AutomationTargets.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Samples/Sample.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int kSampleFrames = 48000;
constexpr int kVoices = 256;
constexpr int kGroupsPerInstrument = 8;
constexpr int kEntriesPerGroup = 16;
constexpr int kExternalPerGroup = 4;
constexpr int kBlockFrames = 512;
constexpr float kRate = 44100.0f;
constexpr int kChannelModeFirst = 120;

struct ControllerRig {
    std::unique_ptr<Sample> sample;
    std::unique_ptr<EngineHost> host;
    Engine* engine = nullptr;
    EngineEditor* editor = nullptr;
    bool ready = false;

    ControllerRig()
    {
        host = EngineHost::create(static_cast<int>(kRate));
        if (!host)
            return;
        engine = &host->engine();
        editor = &host->editor();
        sample = std::make_unique<Sample>();
        sample->allocateData(1, 16, kRate, kSampleFrames);
        if (!sample->channelsReady())
            return;
        for (int f = 0; f < kSampleFrames; ++f)
            sample->data16[0].samples()[f] = static_cast<int16_t>(12000.0 * std::sin(0.031 * f));
        const int tags[kEntriesPerGroup] = {2, 3, 4, 5, 40, 41, 59, 116, 117, 118, 109, 110, 113, 139, 152, 158};
        for (int s = 0; s < kNumSlots; ++s) {
            Instrument* instrument = engine->multi().createInstrument(s, kRate, 120.0f, nullptr);
            if (!instrument)
                return;
            instrument->midiChannel = static_cast<int8_t>(s + 1);
            instrument->voiceGroups[0].maxNumVoices = kMaxVoices;
            for (int g = 0; g < kGroupsPerInstrument; ++g) {
                Group* group = g == 0 ? instrument->group(0) : instrument->addGroup(-1, kRate, 120.0f);
                if (!group)
                    return;
                group->keyTracking = 1;
                group->filter.type = 3;
                for (StartCriteria& c : group->startCriteria)
                    c.reset();
                for (int k = 0; k < kExternalPerGroup; ++k) {
                    ExternalModulator& external = group->externalModulators[k];
                    external.enabled = true;
                    external.source = kSourceMidiCC;
                    external.ccNumber = static_cast<uint8_t>((g * kExternalPerGroup + k) * 3 % kMidiControllers);
                    external.routeCount = 1;
                    external.routes[0].target = k % 2 ? kTargetPan : kTargetFilterCutoff;
                    external.routes[0].intensity = 0.3f;
                }
                for (int e = 0; e < kEntriesPerGroup; ++e) {
                    AutomationEntry* entry =
                        addAutomationEntry(group->automation, engine->automationServices(), tags[e],
                                           kAutomationMidiController, s, g, e % 4);
                    if (!entry)
                        continue;
                    entry->setDelay(20.0f);
                    entry->midiCC = (g * kEntriesPerGroup + e) % kMidiControllers;
                }
                // One zone per group, all keys: each note starts one voice per group.
                Zone* zone = instrument->addZone(instrument->indexOfGroup(group));
                zone->sample = sample.get();
                zone->lowKey = 0;
                zone->highKey = 127;
                zone->lowVelocity = 1;
                zone->highVelocity = 127;
                zone->rootKey = 60;
                zone->loops[0].mode = kLoopUntilRelease;
                zone->loops[0].loopStart = 2000;
                zone->loops[0].loopLength = 40000;
            }
            instrument->markAllZonesPlayable();
        }
        engine->publishSlots();
        for (int s = 0; s < kNumSlots; ++s) {
            for (int g = 0; g < kGroupsPerInstrument; ++g)
                editor->rebuildGroupModules(s, g);
            editor->syncAutomationAfterLoad(s);
        }
        // Two notes per channel, 8 groups each: 256 voices.
        for (int v = 0; v < kVoices / kGroupsPerInstrument; ++v)
            EngineTestPeer::noteOn(*engine, static_cast<uint8_t>(1 + v % 16), static_cast<uint8_t>(48 + v), 100, 0);
        ready = EngineTestPeer::countVoices(*engine, -1) == kVoices;
    }
};

// arg: controllers changed per block, in all. Each iteration times the
// dispatch of the changes (the events and the controller flush: automation,
// start criteria, group and voice modulators), the block they belong to and
// the block after it (smoothing, modulators gliding to their new values, the
// level and filter refreshes they cause), then, after blocks that let every
// glide settle, one block with nothing moving: the render the controller
// work is measured against. controller_pct is the whole extra cost of the
// two blocks with changes against that render; dispatch_pct the dispatch
// alone.
void controllerBlock(benchmark::State& state)
{
    constexpr int kSettleBlocks = 3;
    ControllerRig rig;
    if (!rig.ready) {
        state.SkipWithError("the engine could not be set up");
        return;
    }
    Engine& engine = *rig.engine;
    const int changed = static_cast<int>(state.range(0));
    std::vector<std::vector<float>> buffers(2, std::vector<float>(kMaxVoiceBlockFrames));
    float* outputs[2] = {buffers[0].data(), buffers[1].data()};
    int step = 0;
    double dispatch = 0.0;
    double moving = 0.0;
    double quiet = 0.0;
    double interfaceTime = 0.0;
    auto runInterface = [&] {
        const auto start = threadCpuMicroseconds();
        rig.host->runUpkeep();
        interfaceTime += threadCpuMicroseconds() - start;
    };
    for (auto _ : state) {
        step = (step + 1) % 64;
        const auto t0 = threadCpuMicroseconds();
        for (int e = 0; e < changed; ++e) {
            const int c = e % kMidiChannels;
            const int i = e / kMidiChannels;
            const int onChannel = (changed - c + kMidiChannels - 1) / kMidiChannels;
            // Spread below the channel-mode messages (120..127), which would end the notes.
            const auto number = static_cast<uint8_t>(i * kChannelModeFirst / onChannel);
            // Values in the middle of the range: no level reaches silence.
            const auto value = static_cast<uint8_t>(32 + (step + i + c) % 64);
            engine.handleMidi(static_cast<uint8_t>(0xB0 | c), number, value, 0);
        }
        EngineTestPeer::flushControllers(engine);
        const auto t1 = threadCpuMicroseconds();
        const double interfaceBefore = interfaceTime;
        for (int b = 0; b < 2; ++b) {
            runInterface();
            engine.processBlock(outputs, 2, kBlockFrames);
        }
        const auto t2 = threadCpuMicroseconds();
        moving += (t2 - t1) - (interfaceTime - interfaceBefore);
        for (int b = 0; b < kSettleBlocks; ++b) {
            runInterface();
            engine.processBlock(outputs, 2, kBlockFrames);
        }
        const auto t3 = threadCpuMicroseconds();
        engine.processBlock(outputs, 2, kBlockFrames);
        const auto t4 = threadCpuMicroseconds();
        dispatch += (t1 - t0);
        quiet += (t4 - t3);
        benchmark::DoNotOptimize(buffers[0].data());
    }
    const double n = static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    quiet = std::max(quiet, 1e-9);
    state.counters["render_us"] = quiet / n;
    state.counters["dispatch_us"] = dispatch / n;
    state.counters["dispatch_pct"] = 100.0 * dispatch / quiet;
    state.counters["controller_pct"] = 100.0 * (dispatch + moving - 2.0 * quiet) / quiet;
    state.counters["interface_us"] = interfaceTime / n;
    state.counters["voices"] = EngineTestPeer::countVoices(engine, -1);
    state.counters["changed"] = changed;
}

// A rebuild of a group (which automation of its filter or modulators asks
// for at every smoothing step) has each of its sounding voices take up the
// new set after its next block. Each iteration times the block in which all
// 256 voices re-synchronise with their groups and the block after it (where
// what the refresh left to do, such as a filter design, shows) against two
// blocks in which nothing happens; refresh_ns is the cost of one voice's
// re-synchronisation.
void voiceRefresh(benchmark::State& state)
{
    ControllerRig rig;
    if (!rig.ready) {
        state.SkipWithError("the engine could not be set up");
        return;
    }
    Engine& engine = *rig.engine;
    std::vector<std::vector<float>> buffers(2, std::vector<float>(kMaxVoiceBlockFrames));
    float* outputs[2] = {buffers[0].data(), buffers[1].data()};
    double refreshing = 0.0;
    double quiet = 0.0;
    for (auto _ : state) {
        engine.markVoicesForRefresh(-1);
        const auto t0 = threadCpuMicroseconds();
        engine.processBlock(outputs, 2, kBlockFrames);
        engine.processBlock(outputs, 2, kBlockFrames);
        const auto t1 = threadCpuMicroseconds();
        engine.processBlock(outputs, 2, kBlockFrames);
        engine.processBlock(outputs, 2, kBlockFrames);
        const auto t2 = threadCpuMicroseconds();
        refreshing += t1 - t0;
        quiet += t2 - t1;
        benchmark::DoNotOptimize(buffers[0].data());
    }
    const double n = static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    state.counters["render_us"] = quiet / n / 2.0;
    state.counters["refresh_ns"] = 1000.0 * (refreshing - quiet) / n / kVoices;
}

// One instrument of `groups` groups, as an imported General MIDI preset has
// them (a zone each, split by key and velocity), every group with the
// external modulators such a preset's conversion gives it (the pitch wheel
// on the pitch, the modulation wheel on a pitch LFO's depth, CC7 and CC11 on
// the volume, channel pressure on the LFO's depth too), and 256 voices held
// on it, each in a group of its own where there are enough.
struct GroupCountRig {
    std::unique_ptr<Sample> sample;
    std::unique_ptr<EngineHost> host;
    Engine* engine = nullptr;
    EngineEditor* editor = nullptr;
    bool ready = false;

    explicit GroupCountRig(int groups)
    {
        constexpr int kLayers = 4;
        host = EngineHost::create(static_cast<int>(kRate));
        if (!host)
            return;
        engine = &host->engine();
        editor = &host->editor();
        sample = std::make_unique<Sample>();
        sample->allocateData(1, 16, kRate, kSampleFrames);
        if (!sample->channelsReady())
            return;
        for (int f = 0; f < kSampleFrames; ++f)
            sample->data16[0].samples()[f] = static_cast<int16_t>(12000.0 * std::sin(0.031 * f));
        Instrument* instrument = engine->multi().createInstrument(0, kRate, 120.0f, nullptr);
        if (!instrument)
            return;
        instrument->voiceGroups[0].maxNumVoices = kMaxVoices;
        const int keysPerLayer = (groups + kLayers - 1) / kLayers;
        for (int g = 0; g < groups; ++g) {
            Group* group = g == 0 ? instrument->group(0) : instrument->addGroup(-1, kRate, 120.0f);
            if (!group)
                return;
            group->keyTracking = 1;
            for (StartCriteria& c : group->startCriteria)
                c.reset();
            InternalModulator& lfo = group->internalModulators[1];
            lfo.modulatorType = kModulatorLfo;
            lfo.frequency = 5.0f;
            lfo.routeCount = 1;
            lfo.routes[0].target = kTargetPitch;
            lfo.routes[0].intensity = 0.0f;
            const auto external = [group](int k, uint8_t source, int cc, int target, float intensity, int of) {
                ExternalModulator& m = group->externalModulators[k];
                m.enabled = true;
                m.source = source;
                m.ccNumber = static_cast<uint8_t>(cc);
                m.routeCount = 1;
                m.routes[0].target = static_cast<int16_t>(target);
                m.routes[0].targetModIdx = static_cast<int16_t>(of);
                m.routes[0].intensity = intensity;
            };
            external(0, kSourcePitchBend, 0, kTargetPitch, 2.0f / 12.0f, -1);
            external(1, kSourceMidiCC, 1, kTargetIntensity, 0.02f, 1);
            external(2, kSourceMidiCC, 7, kTargetVolume, 1.0f, -1);
            external(3, kSourceMidiCC, 11, kTargetVolume, 1.0f, -1);
            external(4, kSourceMonoAfterTouch, 0, kTargetIntensity, 0.02f, 1);
            Zone* zone = instrument->addZone(instrument->indexOfGroup(group));
            zone->sample = sample.get();
            const int layer = groups == 1 ? 0 : g / keysPerLayer;
            const int key = groups == 1 ? 0 : 30 + g % keysPerLayer;
            zone->lowKey = static_cast<uint8_t>(groups == 1 ? 0 : key);
            zone->highKey = static_cast<uint8_t>(groups == 1 ? 127 : key);
            zone->lowVelocity = static_cast<uint8_t>(groups == 1 ? 1 : 1 + layer * 32);
            zone->highVelocity = static_cast<uint8_t>(groups == 1 ? 127 : 32 + layer * 32);
            zone->rootKey = 60;
            zone->loops[0].mode = kLoopUntilRelease;
            zone->loops[0].loopStart = 2000;
            zone->loops[0].loopLength = 40000;
        }
        instrument->markAllZonesPlayable();
        engine->publishSlots();
        for (int g = 0; g < groups; ++g)
            editor->rebuildGroupModules(0, g);
        // 64 keys in four velocities, each on a channel of its own.
        for (int v = 0; v < kVoices; ++v)
            EngineTestPeer::noteOn(*engine, static_cast<uint8_t>(1 + v / 64), static_cast<uint8_t>(30 + v % 64),
                                   static_cast<uint8_t>(16 + 32 * (v / 64)), 0);
        ready = EngineTestPeer::countVoices(*engine, -1) == kVoices;
    }
};

// args: groups, message (0: the pitch wheel, 1: the modulation wheel, 2:
// channel pressure). The time of one message's dispatch (the message and the
// controller flush of its block, which hands it to every voice it reaches),
// between blocks of 64 frames that are not timed; message_ns is the median
// of the messages' times. A message's cost should follow the voices it
// reaches, not the instrument's groups.
void controllerMessage(benchmark::State& state)
{
    const int groups = static_cast<int>(state.range(0));
    const int kind = static_cast<int>(state.range(1));
    GroupCountRig rig(groups);
    if (!rig.ready) {
        state.SkipWithError("the engine could not be set up");
        return;
    }
    Engine& engine = *rig.engine;
    std::vector<std::vector<float>> buffers(2, std::vector<float>(kMaxVoiceBlockFrames));
    float* outputs[2] = {buffers[0].data(), buffers[1].data()};
    std::vector<double> times;
    int step = 0;
    for (auto _ : state) {
        step = (step + 1) % 64;
        const auto value = static_cast<uint8_t>(32 + step);
        const double start = threadCpuNanoseconds();
        if (kind == 0)
            engine.handleMidi(0xE0, 0, value, 0);
        else if (kind == 1)
            engine.handleMidi(0xB0, 1, value, 0);
        else
            engine.handleMidi(0xD0, value, 0, 0);
        EngineTestPeer::flushControllers(engine);
        times.push_back(threadCpuNanoseconds() - start);
        engine.processBlock(outputs, 2, 64);
        benchmark::DoNotOptimize(buffers[0].data());
    }
    state.counters["message_ns"] = medianOf(times);
    state.counters["message_min_ns"] = leastOf(times);
    state.counters["voices"] = EngineTestPeer::countVoices(engine, -1);
}

} // namespace

BENCHMARK(controllerMessage)->ArgsProduct({{1, 360}, {0, 1, 2}})->ArgNames({"groups", "message"})->Iterations(2000);
BENCHMARK(voiceRefresh)->Unit(benchmark::kMicrosecond);
BENCHMARK(controllerBlock)->Arg(1)->Arg(16)->Arg(128)->Arg(256)->Arg(2048)->Unit(benchmark::kMicrosecond);
