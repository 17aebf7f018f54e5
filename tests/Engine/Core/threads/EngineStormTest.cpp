// 256 voices rendering on an audio thread while a second thread storms the
// engine with MIDI and edits. Run under ThreadSanitizer, any unordered access
// between the two is a failure.

#include "support/engine/EngineTestRig.h"
#include "support/engine/MidiFeed.h"
#include "support/engine/EngineTestPeer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(EngineStorm, MidiAndEditsFromAnotherThreadWhileRendering)
{
    EngineTestRig rig(128);
    for (int z = 0; z < 4; ++z) {
        Zone* zone = rig.addZone(0, rig.constantSample(0.001f, 2000), z * 32, z * 32 + 31);
        zone->loops[0].mode = kLoopUntilRelease;
        zone->loops[0].loopStart = 100;
        zone->loops[0].loopLength = 1000;
    }
    const int second = rig.addGroup();
    rig.addZone(second, rig.constantSample(0.001f, 2000), 0, 127);
    rig.publish();
    Engine& engine = *rig.engine;
    EngineEditor& editor = *rig.editor;

    MidiFeed midi;
    std::atomic<bool> stop{false};
    std::atomic<int> peakVoices{0};
    std::atomic<int> blocks{0};
    engine.setAudioRunning(true);
    std::thread audio([&] {
        std::vector<float> left(kMaxVoiceBlockFrames), right(kMaxVoiceBlockFrames);
        float* outputs[2] = {left.data(), right.data()};
        while (!stop.load(std::memory_order_acquire)) {
            midi.dispatch(engine, 128);
            engine.processBlock(outputs, 2, 128);
            const int voices = EngineTestPeer::countVoices(engine, -1);
            peakVoices.store(std::max(peakVoices.load(std::memory_order_relaxed), voices), std::memory_order_relaxed);
            blocks.fetch_add(1, std::memory_order_release);
        }
    });

    uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) & 0xFFFF;
    };
    // A suspend waits a fixed wall time for the render to fade every voice,
    // some ten blocks here. Under ThreadSanitizer on a loaded machine fewer
    // blocks than that may come in that time, and the engine then refuses
    // the edit, as it should. What is checked is that the render gives the
    // edit its lock within a bound counted in blocks: a refusal after fewer
    // blocks than that is the scheduler's, and the suspend is tried again.
    constexpr int kSuspendBlocks = 200;
    constexpr int kMaxTries = 40;
    int refusedEarly = 0;
    const auto suspendWithinBlocks = [&] {
        for (int attempt = 0; attempt < kMaxTries; ++attempt) {
            const int before = blocks.load(std::memory_order_acquire);
            if (engine.suspend())
                return true;
            const int passed = blocks.load(std::memory_order_acquire) - before;
            if (passed >= kSuspendBlocks) {
                ADD_FAILURE() << "a suspend was refused after " << passed << " blocks";
                return false;
            }
            ++refusedEarly;
            engine.resume();
        }
        return false;
    };
    int suspendsCompleted = 0;
    for (int round = 0; round < 60; ++round) {
        const int64_t now = EngineTestPeer::frameClock(engine);
        for (int n = 0; n < 300; ++n) {
            const auto channel = static_cast<uint8_t>(next() % 16);
            const auto key = static_cast<uint8_t>(next() % 128);
            switch (next() % 8) {
            case 0: midi.push(now + n, static_cast<uint8_t>(0x80 | channel), key, 64); break;
            case 1: midi.push(now + n, static_cast<uint8_t>(0xB0 | channel), 64, key); break;
            case 2: midi.push(now + n, static_cast<uint8_t>(0xE0 | channel), 0, key); break;
            case 3: midi.push(now + n, static_cast<uint8_t>(0xB0 | channel), 1, key); break;
            default: midi.push(now + n, static_cast<uint8_t>(0x90 | channel), key, 100); break;
            }
        }
        // Edits: a module rebuild published between blocks, then a
        // structural edit under the edit lock.
        editor.rebuildGroupModules(0, round % 2);
        (void)EngineTestPeer::meterLevel(engine, round % kSlotChannels);
        (void)engine.display(0).voiceCount.load();
        if (round % 6 == 5) {
            if (suspendWithinBlocks()) {
                ++suspendsCompleted;
                rig.instrument->group(second)->volume = 0.5f + 0.01f * round;
                rig.instrument->zone(0)->zoneVolume = 0.9f;
                rig.instrument->voiceGroups[0].maxNumVoices = static_cast<int16_t>(round % 2 ? 256 : 128);
                // Replace the instrument of slot 1 while blocks go on.
                EXPECT_TRUE(engine.removeInstrument(1));
                Instrument* replacement = engine.multi().createInstrument(1, 44100.0f, 120.0f, nullptr);
                Zone* zone = replacement->addZone(0);
                zone->sample = rig.samples.front().get();
                zone->highKey = 127;
                zone->lowVelocity = 1;
                zone->highVelocity = 127;
                replacement->midiChannel = 2;
                replacement->group(0)->keyTracking = 0; // high keys would end the short sample at once
                replacement->markAllZonesPlayable();
                replacement->busy = 1; // stays out of play until resume
                engine.publishSlots();
            }
            engine.resume();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Calm every channel and let the voices end, then flood the engine with
    // notes so that the pool fills.
    const auto waitBlocks = [&](int n) {
        const int target = blocks.load() + n;
        while (blocks.load(std::memory_order_acquire) < target)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    for (int c = 0; c < 16; ++c)
        for (uint8_t controller : {64, 66, 123})
            midi.push(EngineTestPeer::frameClock(engine), static_cast<uint8_t>(0xB0 | c), controller, 0);
    waitBlocks(60);
    peakVoices.store(0);
    const int64_t now = EngineTestPeer::frameClock(engine);
    for (int n = 0; n < 512; ++n)
        midi.push(now, static_cast<uint8_t>(0x90 | n % 16), static_cast<uint8_t>(n % 128), 90);
    waitBlocks(20);
    stop.store(true, std::memory_order_release);
    audio.join();
    engine.setAudioRunning(false);

    EXPECT_EQ(peakVoices.load(), kMaxVoices);
    EXPECT_EQ(suspendsCompleted, 10) << refusedEarly << " suspends were refused before their blocks came";
}

} // namespace
