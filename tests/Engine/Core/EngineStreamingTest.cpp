#include "Engine/Core/Engine.h"
#include "Engine/Model/Group.h"

#include "StreamTestSupport.h"
#include "support/engine/EngineTestRig.h"

#include <gtest/gtest.h>

using namespace stream_test;

namespace {

constexpr int kBlocks = 60;

class EngineStreaming : public ::testing::Test {
protected:
    // A rig whose one zone plays a loaded stereo 24-bit file in a streaming
    // group, with or without streaming configured; with headOnly the sample
    // comes from the engine's pool as a streaming group loads it, only its
    // head in memory.
    std::unique_ptr<EngineTestRig> makeRig(bool streaming, bool reverse = false, bool headOnly = false)
    {
        auto rig = std::make_unique<EngineTestRig>(256);
        auto sample = writeAndLoad(dir, "s.wav", 24, 2, 30000, 11);
        if (!sample)
            return nullptr;
        Sample* played = sample.get();
        if (headOnly) {
            played = rig->engine->samplePool().acquire(sample->path, false, settingsFor(*sample, 4096).preloadBytes,
                                                       0, nullptr, true);
            if (!played || played->holdsWhole())
                return nullptr;
        }
        Zone* zone = rig->addZone(0, played, 0, 127);
        zone->loops[0].mode = kLoopUntilEnd;
        zone->loops[0].loopStart = 9000;
        zone->loops[0].loopLength = 7000;
        Group* group = rig->group(0);
        group->grain.type = kGrainStreaming;
        group->reverse = reverse ? 1 : 0;
        if (streaming) {
            StreamingSettings settings = settingsFor(*sample, 4096);
            if (!rig->engine->configureStreaming(settings, DiskStreamer::Mode::Manual))
                return nullptr;
        }
        rig->samples.push_back(std::move(sample));
        rig->publish();
        return rig;
    }

    // Renders the note block by block, the stream worker's pass between blocks.
    std::vector<float> play(EngineTestRig& rig, bool* streamed = nullptr)
    {
        rig.driver->schedule(noteOnAt(0, 60));
        for (int b = 0; b < kBlocks; ++b) {
            rig.driver->renderBlocks(1);
            if (streamed && rig.engine->countVoices(-1) > 0)
                *streamed = *streamed || rig.engine->activeVoice(0)->streamSlot != nullptr;
            rig.engine->streamer().serviceRequests();
        }
        std::vector<float> out = rig.driver->channel(0);
        out.insert(out.end(), rig.driver->channel(1).begin(), rig.driver->channel(1).end());
        return out;
    }

    FakeSampleMemoryScope memory;
    TempDir dir;
};

TEST_F(EngineStreaming, StreamingGroupSoundsTheSameStreamedAsFromMemory)
{
    auto fromMemory = makeRig(false);
    auto fromDisk = makeRig(true);
    ASSERT_TRUE(fromMemory && fromDisk);
    bool streamed = false;
    const std::vector<float> expected = play(*fromMemory);
    const std::vector<float> actual = play(*fromDisk, &streamed);
    EXPECT_TRUE(streamed);
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(actual[i], expected[i]) << i;
    EXPECT_EQ(fromDisk->engine->streamer().dropouts(), 0u);
}

TEST_F(EngineStreaming, SampleHoldingOnlyItsHeadSoundsAsTheWholeSampleFromMemory)
{
    auto fromMemory = makeRig(false);
    auto fromDisk = makeRig(true, false, true);
    ASSERT_TRUE(fromMemory && fromDisk);
    bool streamed = false;
    const std::vector<float> expected = play(*fromMemory);
    const std::vector<float> actual = play(*fromDisk, &streamed);
    EXPECT_TRUE(streamed);
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(actual[i], expected[i]) << i;
    EXPECT_EQ(fromDisk->engine->streamer().dropouts(), 0u);
}

// Streaming switched off: nothing would bring the frames past the heads, so
// those samples are read whole again and their zones play them from memory.
TEST_F(EngineStreaming, StreamingOffReadsHeadOnlySamplesWholeAgain)
{
    auto fromMemory = makeRig(false);
    auto rig = makeRig(true, false, true);
    ASSERT_TRUE(fromMemory && rig);
    EXPECT_TRUE(rig->engine->configureStreaming(StreamingSettings{}, DiskStreamer::Mode::Manual));
    const Sample* sample = rig->instrument->zone(0)->sample;
    ASSERT_NE(sample, nullptr);
    EXPECT_TRUE(sample->holdsWhole());
    const std::vector<float> expected = play(*fromMemory);
    const std::vector<float> actual = play(*rig);
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(actual[i], expected[i]) << i;
}

TEST_F(EngineStreaming, ReversedVoicesStayInMemory)
{
    auto rig = makeRig(true, true);
    ASSERT_TRUE(rig);
    rig->driver->schedule(noteOnAt(0, 60));
    rig->driver->renderBlocks(1);
    ASSERT_EQ(rig->engine->countVoices(-1), 1);
    EXPECT_EQ(rig->engine->activeVoice(0)->streamSlot, nullptr);
    EXPECT_EQ(rig->engine->activeVoice(0)->reader.direction(), -1);
}

// A settings change takes the edit lock: the streamed voices end before the
// slots they hold go, and later notes play with the new settings.
TEST_F(EngineStreaming, SettingsChangeEndsTheStreamedVoicesFirst)
{
    auto rig = makeRig(true);
    ASSERT_TRUE(rig);
    rig->driver->schedule(noteOnAt(0, 60));
    rig->driver->renderBlocks(1);
    ASSERT_EQ(rig->engine->countVoices(-1), 1);
    ASSERT_NE(rig->engine->activeVoice(0)->streamSlot, nullptr);
    // Cleared settings would divide by zero in a voice that took them up.
    EXPECT_TRUE(rig->engine->configureStreaming(StreamingSettings{}, DiskStreamer::Mode::Manual));
    EXPECT_EQ(rig->engine->countVoices(-1), 0);
    EXPECT_FALSE(rig->engine->streamer().enabled());
    rig->driver->schedule(noteOnAt(rig->driver->framesRendered(), 60));
    rig->driver->renderBlocks(1);
    ASSERT_EQ(rig->engine->countVoices(-1), 1);
    EXPECT_EQ(rig->engine->activeVoice(0)->streamSlot, nullptr) << "streaming off: played from memory";
}

} // namespace
