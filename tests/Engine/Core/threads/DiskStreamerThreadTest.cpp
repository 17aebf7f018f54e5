// Voices read their stream windows while the worker thread fills them.
// Under ThreadSanitizer any unordered access between the render and the
// worker is a failure; in every build each frame must be the sample's.

#include "Engine/Core/DiskStreamer.h"
#include "Engine/Core/Engine.h"

#include "../StreamTestSupport.h"
#include "support/engine/EngineTestRig.h"
#include "support/engine/MidiFeed.h"
#include "support/engine/EngineTestPeer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

using namespace stream_test;

namespace {

struct PlayingVoice {
    StreamSlot* slot = nullptr;
    TwinVoice twin;
    LoopRecord loops[kLoopRecords];
    double ratio = 1.0;
    int blocksLeft = 0;
};

TEST(DiskStreamerThreads, WorkerFillsWindowsWhileVoicesPlay)
{
    FakeSampleMemoryScope memory;
    TempDir dir;
    std::vector<std::unique_ptr<Sample>> samples;
    const int depths[] = {16, 24, 32};
    for (int i = 0; i < 3; ++i) {
        samples.push_back(writeAndLoad(dir, "s" + std::to_string(i) + ".wav", depths[i], 1 + i % 2, 60000, 40u + i));
        ASSERT_TRUE(samples.back());
    }
    // One window size in bytes for every sample: 8192 frames of float stereo.
    StreamingSettings settings = settingsFor(*samples[2], 8192, 6);
    settings.windowBytes = 8192 * 8;
    settings.preloadBytes = 4096 * 8;
    DiskStreamer streamer;
    ASSERT_TRUE(streamer.configure(settings));

    std::mt19937 random(5);
    std::vector<PlayingVoice> voices(4);
    uint64_t framesCompared = 0;
    for (int block = 0; block < 1500; ++block) {
        for (PlayingVoice& v : voices) {
            if (!v.slot) {
                Sample& sample = *samples[random() % samples.size()];
                const int32_t start = static_cast<int32_t>(random() % 20000);
                v.slot = streamer.attach(sample, start);
                if (!v.slot)
                    continue;
                ReadStart from;
                from.position = start;
                for (LoopRecord& l : v.loops)
                    l = LoopRecord{};
                if (random() % 2) {
                    v.loops[0].loopStart = start + static_cast<int32_t>(random() % 9000);
                    v.loops[0].loopLength = 500 + static_cast<int32_t>(random() % 20000);
                    v.loops[0].mode = kLoopUntilEnd;
                    from.loopIndex = 0;
                }
                v.ratio = 0.5 + (random() % 1000) / 1000.0;
                v.blocksLeft = 20 + static_cast<int>(random() % 200);
                v.twin.start(sample, v.loops, from);
            }
            const int n = blockFrames(block);
            const uint32_t dropoutsBefore = streamer.dropouts();
            const auto [expected, actual] = v.twin.read(*v.slot, n, block, v.ratio);
            const bool dry = streamer.dropouts() != dropoutsBefore;
            for (int f = 0; f < actual.result.frames; ++f) {
                const float gain = dry ? 1.0f - static_cast<float>(f) / static_cast<float>(n) : 1.0f;
                ASSERT_EQ(actual.out[0][f], expected.out[0][f] * gain) << "block " << block << " frame " << f;
            }
            framesCompared += static_cast<uint64_t>(actual.result.frames);
            if (actual.result.status == ReadStatus::Done || --v.blocksLeft <= 0) {
                v.slot->release();
                v.slot = nullptr;
            }
        }
        streamer.wakeIfRequested();
        if (random() % 4 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 400));
    }
    for (PlayingVoice& v : voices)
        if (v.slot)
            v.slot->release();
    EXPECT_GT(framesCompared, 1000000u);
    EXPECT_EQ(streamer.readErrors(), 0u);
    // Pausing waits for the pass in progress; nothing is served meanwhile.
    streamer.pause();
    streamer.resume();
}

} // namespace

namespace {

// The edit lock holds the worker: a sample may go while a request of a
// retired voice still waits, and the settings may change.
TEST(DiskStreamerThreads, HeldWorkerLetsSamplesGoAndSettingsChange)
{
    FakeSampleMemoryScope memory;
    TempDir dir;
    auto sample = writeAndLoad(dir, "s.wav", 16, 2, 20000, 9);
    ASSERT_TRUE(sample);
    DiskStreamer streamer;
    ASSERT_TRUE(streamer.configure(settingsFor(*sample, 4096)));
    for (int round = 0; round < 50; ++round) {
        // Slots whose last request waits come back once the worker has run.
        StreamSlot* slot = nullptr;
        for (int wait = 0; wait < 1000 && !slot; ++wait) {
            slot = streamer.attach(*sample, 0);
            streamer.wakeIfRequested();
            if (!slot)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_NE(slot, nullptr);
        slot->requestService();
        if (round % 2 && round != 49)
            streamer.wakeIfRequested();
        slot->release();
        streamer.pause();
        if (round % 5 == 0) {
            ASSERT_TRUE(streamer.configure(settingsFor(*sample, 2048 + 1024 * (round % 3))));
        }
        if (round == 49) {
            sample.reset(); // the request of the retired voice must not reach it
            streamer.resume();
            break;
        }
        streamer.resume();
    }
    // Give the worker time to look at the slot that still asks.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(streamer.readErrors(), 0u);
}

} // namespace

namespace {

// Notes of a streaming group on the audio thread, the worker on its own and
// edit locks and settings changes from a third: the hand-over stays
// ordered, nothing fails.
TEST(DiskStreamerThreads, EngineStreamsWhileNotesAndEditLocksCome)
{
    FakeSampleMemoryScope memory;
    TempDir dir;
    EngineTestRig rig(256);
    auto sample = writeAndLoad(dir, "s.wav", 24, 2, 40000, 3);
    ASSERT_TRUE(sample);
    Zone* zone = rig.addZone(0, sample.get(), 0, 127);
    zone->loops[0].mode = kLoopUntilEnd;
    zone->loops[0].loopStart = 5000;
    zone->loops[0].loopLength = 30000;
    rig.group(0)->grain.type = kGrainStreaming;
    rig.samples.push_back(std::move(sample));
    rig.publish();
    Engine& engine = *rig.engine;
    EngineEditor& editor = *rig.editor;
    ASSERT_TRUE(editor.configureStreaming(settingsFor(*rig.samples.back(), 8192, 16)));

    MidiFeed midi;
    std::atomic<bool> stop{false};
    std::atomic<int> streamedVoices{0};
    engine.setAudioRunning(true);
    std::thread audio([&] {
        std::vector<float> left(kMaxVoiceBlockFrames), right(kMaxVoiceBlockFrames);
        float* outputs[2] = {left.data(), right.data()};
        while (!stop.load(std::memory_order_acquire)) {
            midi.dispatch(engine, 256);
            engine.processBlock(outputs, 2, 256);
            for (int i = 0; i < EngineTestPeer::countVoices(engine, -1); ++i)
                if (EngineTestPeer::activeVoice(engine, i)->streamSlot)
                    streamedVoices.fetch_add(1, std::memory_order_relaxed);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    for (int round = 0; round < 40; ++round) {
        const int64_t now = EngineTestPeer::frameClock(engine);
        for (int n = 0; n < 6; ++n)
            midi.push(now + 100 * n, static_cast<uint8_t>(n % 2 ? 0x80 : 0x90),
                      static_cast<uint8_t>(40 + (round + n) % 30), 100);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (round % 8 == 7 && engine.suspend())
            engine.resume();
        // New settings while notes come: the voices' slots go under the edit lock.
        if (round % 8 == 3) {
            ASSERT_TRUE(editor.configureStreaming(settingsFor(*rig.samples.back(), round % 16 == 3 ? 4096 : 8192, 16)));
        }
    }
    stop.store(true, std::memory_order_release);
    audio.join();
    engine.setAudioRunning(false);
    EXPECT_GT(streamedVoices.load(), 0);
    EXPECT_EQ(engine.streamer().readErrors(), 0u);
}

} // namespace
