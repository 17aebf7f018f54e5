// The render allocates nothing: operator new is counted while a block renders.

#include "Engine/Core/DiskStreamer.h"
#include "Engine/Effects/InstrumentSends.h"
#include "Engine/Model/InstrumentParameters.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/ParameterIds.h"
#include "StreamTestSupport.h"
#include "support/SliceMarkers.h"
#include "support/engine/EngineTestRig.h"
#include "support/engine/EngineTestPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

namespace {

// Gate for the replaced operators, raised by blockAllocations around the counted span. It is
// global and not per thread, so work done by other threads in that span counts too. The constant
// initializer makes it usable by allocations that run before main.
std::atomic<bool> countingAllocations{false};
// Frees of non-null pointers are added here as well, so a new with its matching delete inside a
// block counts as two.
std::atomic<int> allocationsWhileCounting{0};

void* countedAllocate(std::size_t size)
{
    if (countingAllocations.load(std::memory_order_relaxed))
        allocationsWhileCounting.fetch_add(1, std::memory_order_relaxed);
    // A request for zero bytes becomes one byte, because malloc(0) may return null and that would
    // be taken for exhausted memory.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void* countedAlignedAllocate(std::size_t size, std::size_t alignment)
{
    if (countingAllocations.load(std::memory_order_relaxed))
        allocationsWhileCounting.fetch_add(1, std::memory_order_relaxed);
    // The size is rounded up to a multiple of the alignment, as aligned_alloc expects. For 100
    // bytes at 64 this gives (100 + 63) / 64 * 64 = 128; a size of zero is first raised to 1 and
    // gives 64.
    const std::size_t rounded = (std::max<std::size_t>(size, 1) + alignment - 1) / alignment * alignment;
    if (void* p = std::aligned_alloc(alignment, rounded))
        return p;
    throw std::bad_alloc();
}

} // namespace

// Every form of the global allocation functions, so that each pair matches.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    // The shared helper reports failure by throwing, and an exception leaving this noexcept
    // function would end the program, so it is turned into the null result callers of this form
    // expect.
    try {
        return countedAllocate(size);
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return operator new(size, std::nothrow);
}

void* operator new(std::size_t size, std::align_val_t alignment)
{
    return countedAlignedAllocate(size, static_cast<std::size_t>(alignment));
}

void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return countedAlignedAllocate(size, static_cast<std::size_t>(alignment));
}

void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    try {
        return countedAlignedAllocate(size, static_cast<std::size_t>(alignment));
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return operator new(size, alignment, std::nothrow);
}

void operator delete(void* p, std::align_val_t) noexcept
{
    // Memory from aligned_alloc is released with free just like memory from malloc, so the aligned
    // forms can share the plain delete and its counting.
    operator delete(p);
}

void operator delete[](void* p, std::align_val_t) noexcept
{
    operator delete(p);
}

void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    operator delete(p);
}

void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    operator delete(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
    operator delete(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    operator delete(p);
}

void* operator new(std::size_t size)
{
    return countedAllocate(size);
}

void* operator new[](std::size_t size)
{
    return countedAllocate(size);
}

void operator delete(void* p) noexcept
{
    // Freeing counts against the render too. A null pointer is left out because deleting it
    // releases nothing.
    if (countingAllocations.load(std::memory_order_relaxed) && p)
        allocationsWhileCounting.fetch_add(1, std::memory_order_relaxed);
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    // Forwarding keeps the count in one place; counting here as well would record one array delete
    // twice.
    operator delete(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    operator delete(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    operator delete(p);
}

namespace {

// Renders 200 blocks of 128 frames under a storm of notes, controllers,
// pitch bend and pedals (beforeBlock runs before each) and answers the
// allocations made while they rendered.
int blockAllocations(EngineTestRig& rig, const std::function<void(int)>& beforeBlock = {});

TEST(EngineAllocation, BlocksWithNotesControllersAndStealingAllocateNothing)
{
    EngineTestRig rig(128);
    // The eight zones take 16 keys each, from 0 to 15 up to 112 to 127, so whichever key the storm
    // plays finds a zone in group 0.
    for (int z = 0; z < 8; ++z)
        rig.addZone(0, rig.constantSample(0.01f * (z + 1), 4000), z * 16, z * 16 + 15);
    const int released = rig.addGroup();
    rig.instrument->group(released)->releaseTrigger = 1;
    rig.addZone(released, rig.constantSample(0.01f, 500), 0, 127);
    // The storm starts 6 notes in each of 200 blocks, 1200 in all, which is far more than 64
    // voices can hold and so brings about the stealing.
    rig.instrument->voiceGroups[0].maxNumVoices = 64;
    // The range spans all controller values from 0 to 127, and the storm sends controller 1 after
    // each note, so this condition is exercised by whatever value arrives.
    StartCriteria& cc = rig.instrument->group(0)->startCriteria[0];
    cc.mode = kStartOnController;
    cc.controller = 1;
    cc.cc_min = 0;
    cc.cc_max = 127;
    // The voices carry modules: an envelope on volume, a filter, and an LFO
    // on pitch and cutoff (two routes, so it records and replays).
    Group& modulated = *rig.instrument->group(0);
    InternalModulator& envelope = modulated.internalModulators[0];
    envelope.modulatorType = kModulatorEnvelope;
    envelope.envelope.envelopeType = kEnvelopeAhdsr;
    envelope.routeCount = 1;
    envelope.routes[0].target = kTargetVolume;
    InternalModulator& lfo = modulated.internalModulators[1];
    lfo.modulatorType = kModulatorLfo;
    lfo.routeCount = 2;
    lfo.routes[0].target = kTargetPitch;
    lfo.routes[0].intensity = 0.1f;
    lfo.routes[1].target = kTargetFilterCutoff;
    lfo.routes[1].intensity = 0.5f;
    modulated.filter.type = 3; // two-pole low-pass
    rig.publish();
    // The modules are built here, before counting starts, so the memory they need is not charged
    // to the blocks. A failed build ends the test, since blocks without modules would prove
    // little.
    ASSERT_TRUE(rig.editor->rebuildGroupModules(0, 0));

    EXPECT_EQ(blockAllocations(rig), 0);
}

TEST(EngineAllocation, EveryModulatorFamilyNoteValueAndClockedNoteRendersWithoutAllocating)
{
    EngineTestRig rig(128);
    for (int z = 0; z < 8; ++z) {
        Zone* zone = rig.addZone(0, rig.constantSample(0.01f * (z + 1), 4000), z * 16, z * 16 + 15);
        // Odd zones retrigger and even zones do not, so both kinds can sound within the same
        // blocks.
        zone->mRetriggerInfo.active = z % 2;
        zone->mRetriggerInfo.clockCount = 6;
        // The loop covers frames 500 to 1500 of a 4000-frame sample, which keeps voices from
        // running out at the sample's end.
        zone->loops[0].mode = kLoopUntilEnd;
        zone->loops[0].loopStart = 500;
        zone->loops[0].loopLength = 1000;
    }
    rig.instrument->voiceGroups[0].maxNumVoices = 64;
    rig.instrument->inputQuantizeMode = 2;
    rig.instrument->inputQuantizeNoteValue = 0.25f;
    Group& g = *rig.instrument->group(0);
    internalModulatorOn(g, 0, kModulatorEnvelope, kTargetVolume, 1.0f);
    internalModulatorOn(g, 1, kModulatorLfo, kTargetPan, 0.5f).retrigger = false; // shared by the voices
    internalModulatorOn(g, 2, kModulatorEnvelope, kTargetPitch, 0.1f).envelope.envelopeType = kEnvelopeDbd;
    internalModulatorOn(g, 3, kModulatorEnvelope, kTargetFilterCutoff, 0.5f).envelope.envelopeType = kEnvelopeKx9;
    internalModulatorOn(g, 4, kModulatorStep, kTargetPitch, 0.1f);
    internalModulatorOn(g, 5, kModulatorGlide, kTargetPitch, 1.0f);
    internalModulatorOn(g, 6, kModulatorEnvelopeFollower, kTargetPitch, 0.2f);
    internalModulatorOn(g, 7, kModulatorLfo, kTargetLoopStart, 0.1f).lfo.waveform = kWaveMulti;
    // The index 1 matches the slot of the pan LFO set above, so one modulator acts on another.
    internalModulatorOn(g, 8, kModulatorLfo, kTargetFrequency, 0.3f).routes[0].targetModIdx = 1;
    internalModulatorOn(g, 9, kModulatorLfo, kTargetSendLevelChorus, 0.5f);
    internalModulatorOn(g, 10, kModulatorLfo, kTargetEqFreq1 + 5, 0.5f); // the second band's gain
    externalModulatorOn(g, 0, kSourceVelocity, kTargetVolume, 0.5f);
    externalModulatorOn(g, 1, kSourceKeyPos, kTargetPitch, 0.5f);
    externalModulatorOn(g, 2, kSourceVelocity, kTargetShaper, 0.5f);
    // The last argument of this call and the next two matches an internal slot filled above: 2 is
    // the kEnvelopeDbd envelope, 4 the step modulator and 3 the kEnvelopeKx9 envelope. Moving
    // those modulators means changing these numbers as well.
    externalModulatorOn(g, 3, kSourceReleaseVelocity, kTargetDbdDecay1, 0.5f, 2);
    externalModulatorOn(g, 4, kSourceVelocity, kTargetArpStep1 + 1, 0.5f, 4);
    externalModulatorOn(g, 5, kSourceVelocity, kTargetKx9Time1, 0.5f, 3);
    g.shaper.executionOrder = 1;
    g.filter.type = kFilterEq3Band;
    g.sendLevels.chorus() = 0.5f;
    rig.instrument->chorus.on = 1;
    // The send effects take their memory here, under EffectUpdate::Allocate and ahead of the
    // counted blocks.
    ASSERT_EQ(updateSendEffects(rig.editor->modelServices(), *rig.instrument, 44100.0f, 120.0f, kMaxVoiceBlockFrames, EffectUpdate::Allocate),
              0u);
    rig.instrument->sendModes[kSendChorus] = kSendPerGroup;
    rig.publish();
    ASSERT_TRUE(rig.editor->rebuildGroupModules(0, 0));

    double ticks = 0.0;
    EXPECT_EQ(blockAllocations(rig, [&](int frames) {
                  // The clock is set to the position of the block's first frame and advanced
                  // afterwards. A block of 128 frames adds 128 * 0.4 * 120 / 44100, about 0.139,
                  // so 200 blocks reach roughly 27.9.
                  EngineTestPeer::setNoteClock(*rig.engine, {ticks, 0.4 * 120.0 / 44100.0, true});
                  ticks += frames * 0.4 * 120.0 / 44100.0;
              }),
              0);
}

// Every block takes effect settings the user interface published before
// it (an insert's parameter, a send's, an insert moved) into the chain and
// the sends it runs.
TEST(EngineAllocation, PublishedEffectSettingsReachTheEffectsWithoutAllocating)
{
    constexpr int kLofiBitsId = 45;
    constexpr int kDelayFeedbackId = 104;
    EngineTestRig rig(128);
    for (int z = 0; z < 8; ++z)
        rig.addZone(0, rig.constantSample(0.01f * (z + 1), 4000), z * 16, z * 16 + 15);
    rig.instrument->voiceGroups[0].maxNumVoices = 64;
    rig.publish();
    Engine& engine = *rig.engine;
    EngineEditor& editor = *rig.editor;
    // The second call names kInsertLofi as its predecessor, so the lo-fi insert has to be in the
    // chain first.
    editor.insertInstrumentEffectAfter(0, kInsertLofi, 0);
    editor.insertInstrumentEffectAfter(0, kInsertFilter, kInsertLofi);
    editor.enableSendEffect(0, 5);
    editor.enableSendEffect(0, 4);
    engine.setAudioRunning(true);

    int block = 0;
    EXPECT_EQ(blockAllocations(rig, [&](int) {
                  // The value is taken before block is incremented in the switch and runs from 0
                  // to 0.45 in steps of 0.05, so the lo-fi parameter below moves between 4 and
                  // 8.5.
                  const float value = 0.05f * static_cast<float>(block % 10);
                  switch (block++ % 3) {
                  case 0: editor.parameters().set(0, kLofiBitsId, parameterWord(4.0f + 10.0f * value), 0, -1, 0); break;
                  case 1: editor.parameters().set(0, kDelayFeedbackId, parameterWord(value), 0, -1, 0); break;
                  // block has already been incremented here. Block 2 tests 3 and passes 0, block 5
                  // tests 6 and passes kInsertFilter, so the shaper's place alternates and the
                  // chain really changes order.
                  default: editor.insertInstrumentEffectAfter(0, kInsertShaper, block % 2 ? 0 : kInsertFilter); break;
                  }
                  // Retired objects are collected between blocks, while counting is off, so
                  // deletes made here do not count against the render.
                  engine.collectRetired();
              }),
              0);
    engine.setAudioRunning(false);
}

// Knob steps on the group filter and an insert between the blocks, while
// 64 voices sound: the values reach the group's objects and every voice's
// copies inside the blocks without allocating (and nothing is rebuilt).
TEST(EngineAllocation, GroupKnobStepsReachSoundingVoicesWithoutAllocating)
{
    EngineTestRig rig(128);
    for (int z = 0; z < 8; ++z)
        rig.addZone(0, rig.constantSample(0.01f * (z + 1), 4000), z * 16, z * 16 + 15);
    rig.instrument->voiceGroups[0].maxNumVoices = 64;
    Group& group = *rig.instrument->group(0);
    internalModulatorOn(group, 0, kModulatorEnvelope, kTargetVolume, 1.0f);
    // Filter and distortion are both switched on before the modules are built, so that cutoff,
    // resonance and drive have objects to act on.
    group.filter.type = kFilterLp2Pole;
    group.distortion.executionOrder = 2;
    rig.publish();
    ASSERT_TRUE(rig.editor->rebuildGroupModules(0, 0));
    // The address is kept to compare after the run; a rebuild that put another set in its place
    // would show as a different address.
    const GroupRuntimeSet* set = &group.runtime();
    EngineEditor& editor = *rig.editor;

    int block = 0;
    EXPECT_EQ(blockAllocations(rig, [&](int) {
                  // The values run from 0.1 to 0.82. One parameter gets its turn every third
                  // block, and three steps further in a cycle of ten is a different value, so each
                  // set call changes something: cutoff gets 0.1, 0.34, 0.58, 0.82, 0.26 and so on.
                  const float value = 0.1f + 0.08f * static_cast<float>(block % 10);
                  switch (block++ % 3) {
                  case 0: editor.parameters().set(0, ParameterId::cutoff, parameterWord(value), -1, 0, 0); break;
                  case 1: editor.parameters().set(0, ParameterId::resonance, parameterWord(value), -1, 0, 0); break;
                  default: editor.parameters().set(0, ParameterId::drive, parameterWord(value), -1, 0, 0); break;
                  }
              }),
              0);
    EXPECT_EQ(&group.runtime(), set) << "the steps rebuilt nothing";
}

// One group per playback engine (tone machine with and without its filter,
// time machine with and without high quality, slice machine, time machine
// 2), each over its own keys with a looped sample of another format, and a
// streaming group whose sample holds only its head and streams through the
// worker between blocks.
TEST(EngineAllocation, EveryPlaybackEngineAndStreamedVoicesRenderWithoutAllocating)
{
    // Locals are destroyed in reverse order, so the rig and its samples go before the folder and
    // the memory scope they were made under.
    FakeSampleMemoryScope memory;
    TempDir dir;
    EngineTestRig rig(128);
    struct Mode {
        int type;
        bool quality;
        int bits;
        float speed;
    };
    const Mode modes[] = {
        {kGrainToneMachine, false, 16, 1.0f},  {kGrainToneMachine, true, 24, 0.5f},
        {kGrainTimeMachine, false, 32, 2.0f},  {kGrainTimeMachine, true, 16, 0.5f},
        {kGrainSliceMachine, false, 24, 2.0f}, {kGrainTimeMachine2, false, 32, 0.5f},
    };
    constexpr int kFrames = 6000;
    constexpr int kKeys = 18;
    int group = 0;
    for (const Mode& mode : modes) {
        // The rig already has group 0, so the first mode uses it and later ones add their own. The
        // check keeps the counter equal to the real group index.
        if (group > 0) {
            ASSERT_EQ(rig.addGroup(), group);
        }
        // The wave is a ramp that repeats every 64 frames between -0.25 and about 0.24, with the
        // second channel shifted by 7 frames so that the channels differ.
        Sample* sample = rig.makeFormatSample(mode.bits, 2, kFrames, [](int c, int f) {
            return static_cast<float>(((f + 7 * c) % 64) - 32) / 128.0f;
        });
        ASSERT_NE(sample, nullptr);
        setEvenMarkers(sample->periodSlices, 64, kFrames, 0.5f);
        setEvenMarkers(sample->transientSlices, 256, kFrames, 0.5f);
        // With 18 keys per group the six modes take keys 0 to 107, and the streaming group below
        // gets the remaining 108 to 127.
        Zone* zone = rig.addZone(group, sample, group * kKeys, group * kKeys + kKeys - 1);
        setEvenMarkers(zone->sliceMarkers, 500, kFrames, 0.0f);
        zone->loops[0].mode = kLoopUntilEnd;
        zone->loops[0].loopStart = 1000;
        zone->loops[0].loopLength = 3000;
        Group& g = *rig.instrument->group(group);
        g.grain.type = mode.type;
        g.grain.hiQuality = mode.quality ? 1 : 0;
        // Among the modes above, this turns the filter on for the second tone machine entry alone.
        g.grain.dcFilter = mode.type == kGrainToneMachine && mode.quality ? 1 : 0;
        g.grain.speed = mode.speed;
        g.keyTracking = 1;
        ++group;
    }
    auto file = stream_test::writeAndLoad(dir, "s.wav", 24, 2, 40000, 3);
    ASSERT_TRUE(file);
    const StreamingSettings settings = stream_test::settingsFor(*file, 4096, 32);
    Sample* head = rig.engine->samplePool().acquire(file->path, false, settings.preloadBytes, 0, nullptr, true);
    // A sample held whole in memory would not need the streamer, and the test would pass without
    // exercising it.
    ASSERT_TRUE(head && !head->holdsWhole());
    ASSERT_EQ(rig.addGroup(), group);
    Zone* streamed = rig.addZone(group, head, group * kKeys, 127);
    streamed->loops[0].mode = kLoopUntilEnd;
    streamed->loops[0].loopStart = 5000;
    streamed->loops[0].loopLength = 20000;
    rig.instrument->group(group)->grain.type = kGrainStreaming;
    rig.instrument->voiceGroups[0].maxNumVoices = 64;
    // In manual mode the test itself serves the requests between blocks, so the loading done there
    // stays outside the counted span.
    ASSERT_TRUE(rig.editor->configureStreaming(settings, DiskStreamer::Mode::Manual));
    rig.publish();
    for (int g = 0; g <= group; ++g)
        ASSERT_TRUE(rig.editor->rebuildGroupModules(0, g));

    bool streaming = false;
    EXPECT_EQ(blockAllocations(rig, [&](int) {
                  rig.engine->streamer().serviceRequests();
                  // A zero count would also result if no voice had streamed at all. One voice seen
                  // with a stream slot before some block is enough to rule that out, and the flag
                  // then stays true.
                  for (int v = 0; v < EngineTestPeer::activeVoiceCount(*rig.engine); ++v)
                      streaming = streaming || EngineTestPeer::activeVoice(*rig.engine, v)->streamSlot != nullptr;
              }),
              0);
    EXPECT_TRUE(streaming);
}

// Raises the gate around the MIDI calls and processBlock, then adds up what the replaced operators
// counted. The preparation callback and the output buffers stay outside the gate, so callers may
// allocate freely in beforeBlock.
int blockAllocations(EngineTestRig& rig, const std::function<void(int)>& beforeBlock)
{
    std::vector<float> left(kMaxVoiceBlockFrames), right(kMaxVoiceBlockFrames);
    float* outputs[2] = {left.data(), right.data()};
    Engine& engine = *rig.engine;
    int allocations = 0;
    for (int block = 0; block < 200; ++block) {
        if (beforeBlock)
            beforeBlock(128);
        // The block's MIDI as the audio client hands it over, counted with the block.
        countingAllocations = true;
        for (int n = 0; n < 6; ++n) {
            // The steps of 7 and 13 spread the notes over the keyboard: block 0 plays 0, 13, 26,
            // 39, 52 and 65, and block 1 starts at 7.
            const auto key = static_cast<uint8_t>((block * 7 + n * 13) % 128);
            // The velocity runs from 1 to 127 and avoids 0, because MIDI reads a note-on with
            // velocity 0 as a note-off.
            engine.handleMidi(0x90, key, static_cast<uint8_t>(1 + (block + n) % 127), n * 20);
            engine.handleMidi(0xB0, 1, static_cast<uint8_t>(n * 20), n * 20 + 5);
            engine.handleMidi(0xE0, 0, static_cast<uint8_t>(block % 128), n * 20 + 7);
            if (block > 2)
                engine.handleMidi(0x80, static_cast<uint8_t>((key + 64) % 128), 64, n * 20 + 9);
        }
        // Controller 64 is the sustain pedal, down in odd blocks, and 66 is sostenuto, up in every
        // third block, so released notes are held and let go in changing combinations. Frame 100
        // lies before the last note's events at up to 109, so events are not handed over in strict
        // time order.
        engine.handleMidi(0xB0, 64, static_cast<uint8_t>(block % 2 ? 127 : 0), 100);
        engine.handleMidi(0xB0, 66, static_cast<uint8_t>(block % 3 ? 127 : 0), 110);
        engine.processBlock(outputs, 2, 128);
        countingAllocations = false;
        // The exchange reads the count and clears it in one step, so the next block starts from
        // zero.
        allocations += allocationsWhileCounting.exchange(0);
    }
    // Without sounding voices a count of zero would mean nothing, so the storm must leave at least
    // one.
    EXPECT_GT(EngineTestPeer::countVoices(engine, -1), 0);
    return allocations;
}

} // namespace
