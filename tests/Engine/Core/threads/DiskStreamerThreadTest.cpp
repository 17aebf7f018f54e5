// Voices read their stream windows while the worker thread fills them.
// Under ThreadSanitizer any unordered access between the render and the
// worker is a failure; in every build each frame must be the sample's.

#include "Engine/Core/DiskStreamer.h"

#include "../StreamTestSupport.h"

#include <gtest/gtest.h>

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
