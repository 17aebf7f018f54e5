#include "Engine/Core/Engine.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/InstrumentParameters.h"
#include "Engine/Model/ParameterIds.h"
#include "Engine/Model/ParameterMapping.h"

#include "StreamTestSupport.h"
#include "support/engine/EngineTestRig.h"
#include "support/engine/HsxSettingsScope.h"
#include "support/engine/EngineTestPeer.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace stream_test;

namespace {

constexpr int kBlocks = 60;

class EngineStreaming : public ::testing::Test {
protected:
    // A rig whose one zone plays a loaded stereo 24-bit file in a streaming
    // group, with or without streaming configured; with headOnly the sample
    // comes from the engine's pool as a streaming group loads it, only its
    // head in memory.
    std::unique_ptr<EngineTestRig> makeRig(bool streaming, bool reverse = false, bool headOnly = false,
                                           float startOffset = 0.0f)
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
        group->playPosOffset.offset = startOffset;
        if (streaming) {
            StreamingSettings settings = settingsFor(*sample, 4096);
            if (!rig->editor->configureStreaming(settings, DiskStreamer::Mode::Manual))
                return nullptr;
        }
        rig->samples.push_back(std::move(sample));
        rig->publish();
        return rig;
    }

    // Renders the note block by block, the stream worker's pass between blocks.
    std::vector<float> play(EngineTestRig& rig, bool* streamed = nullptr)
    {
        rig.driver->schedule(noteOnAt(rig.driver->framesRendered(), 60));
        for (int b = 0; b < kBlocks; ++b) {
            rig.driver->renderBlocks(1);
            if (streamed && EngineTestPeer::countVoices(*rig.engine, -1) > 0)
                *streamed = *streamed || EngineTestPeer::activeVoice(*rig.engine, 0)->streamSlot != nullptr;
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

// A note whose start offset puts it beyond the sample's head waits, whole,
// for the worker to fill its window (here one block, the worker's pass after
// it), and then sounds exactly as the voice of the whole sample in memory,
// one block later.
TEST_F(EngineStreaming, VoiceStartingBeyondTheHeadSoundsAsFromMemoryOnceItsWindowArrives)
{
    constexpr size_t kBlock = 256;
    for (float startOffset : {0.05f, 0.3f, 0.45f, 0.6f, 0.97f}) {
        SCOPED_TRACE(testing::Message() << "start offset " << startOffset);
        auto fromMemory = makeRig(false, false, false, startOffset);
        auto fromDisk = makeRig(true, false, true, startOffset);
        ASSERT_TRUE(fromMemory && fromDisk);
        play(*fromMemory);
        bool streamed = false;
        play(*fromDisk, &streamed);
        EXPECT_TRUE(streamed);
        for (int c = 0; c < 2; ++c) {
            const std::vector<float>& expected = fromMemory->driver->channel(c);
            const std::vector<float>& actual = fromDisk->driver->channel(c);
            ASSERT_EQ(actual.size(), expected.size());
            for (size_t i = 0; i < kBlock; ++i)
                ASSERT_EQ(actual[i], 0.0f) << "waiting: frame " << i;
            bool sounded = false;
            for (size_t i = 0; i + kBlock < expected.size(); ++i) {
                ASSERT_EQ(actual[i + kBlock], expected[i]) << "channel " << c << " frame " << i;
                sounded = sounded || expected[i] != 0.0f;
            }
            EXPECT_TRUE(sounded);
        }
        EXPECT_EQ(fromDisk->engine->streamer().dropouts(), 0u);
    }
}

// A window that never arrives (the file is gone) ends the waiting voice
// after a bounded wait, counted as a dropout, without a sound.
TEST_F(EngineStreaming, VoiceAwaitingAWindowThatNeverComesEnds)
{
    auto rig = makeRig(true, false, true, 0.6f);
    ASSERT_TRUE(rig);
    std::remove(dir.file("s.wav").c_str());
    rig->driver->schedule(noteOnAt(0, 60));
    int blocks = 0;
    rig->driver->renderBlocks(1);
    ASSERT_EQ(EngineTestPeer::countVoices(*rig->engine, -1), 1);
    ASSERT_NE(EngineTestPeer::activeVoice(*rig->engine, 0)->streamSlot, nullptr);
    EXPECT_TRUE(EngineTestPeer::activeVoice(*rig->engine, 0)->streamSlot->awaitsWindow());
    for (; blocks < 200 && EngineTestPeer::countVoices(*rig->engine, -1) > 0; ++blocks) {
        rig->engine->streamer().serviceRequests();
        rig->driver->renderBlocks(1);
    }
    EXPECT_EQ(EngineTestPeer::countVoices(*rig->engine, -1), 0);
    // 250 ms at 44.1 kHz in blocks of 256 frames.
    EXPECT_GE(blocks, 40);
    EXPECT_LE(blocks, 45);
    EXPECT_EQ(rig->engine->streamer().dropouts(), 1u);
    EXPECT_GE(rig->engine->streamer().readErrors(), 1u);
    for (float v : rig->driver->channel(0))
        ASSERT_EQ(v, 0.0f);
}

// Reverse switched on a streaming group through the parameter setter: its
// zone's sample is read whole (a reversed voice plays from memory), and
// switched off again, as a streamed head; each way a note sounds as the same
// voice held in memory, and the pool holds only the zone's present sample.
TEST_F(EngineStreaming, ReverseMovesAStreamingGroupsSamplesBetweenMemoryAndDisk)
{
    auto rig = makeRig(true, false, true);
    auto forward = makeRig(false);
    auto reversed = makeRig(false, true);
    ASSERT_TRUE(rig && forward && reversed);
    // The process-wide settings the reloads read, as the engine runs with.
    const HsxSettingsScope savedSettings;
    HsxSettings::enableHSX = true;
    HsxSettings::bufferSizeHSX = rig->engine->streamer().settings().preloadBytes;
    const std::vector<float> expectedReversed = play(*reversed);
    const std::vector<float> expectedForward = play(*forward);
    SamplePool& pool = rig->engine->samplePool();
    const Zone& zone = *rig->instrument->zone(0);
    ASSERT_FALSE(zone.sample->holdsWhole());
    struct Step {
        const char* what;
        uint32_t reverse;
        bool whole;
        const std::vector<float>* expected;
        bool streams;
    };
    const Step steps[] = {
        {"reversed", 1, true, &expectedReversed, false},
        {"forward again", 0, false, &expectedForward, true},
        {"reversed again", 1, true, &expectedReversed, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(rig->editor->parameters().set(0, ParameterId::reverse, step.reverse, 0, 0, 0), ParameterResult::Done);
        ASSERT_NE(zone.sample, nullptr);
        EXPECT_EQ(zone.sample->holdsWhole(), step.whole);
        EXPECT_EQ(zone.sample->frameCount, 30000);
        EXPECT_EQ(pool.sampleCount(), 1);
        EXPECT_EQ(pool.refCount(zone.sample), 1);
        // The note of the step, from a block boundary, into fresh buffers.
        rig->driver->renderBlocks(1);
        const size_t from = rig->driver->channel(0).size();
        bool streamed = false;
        const std::vector<float> all = play(*rig, &streamed);
        EXPECT_EQ(streamed, step.streams);
        const std::vector<float>& left = rig->driver->channel(0);
        const std::vector<float>& right = rig->driver->channel(1);
        std::vector<float> actual(left.begin() + static_cast<std::ptrdiff_t>(from), left.end());
        actual.insert(actual.end(), right.begin() + static_cast<std::ptrdiff_t>(from), right.end());
        ASSERT_EQ(actual.size(), step.expected->size());
        for (size_t i = 0; i < actual.size(); ++i)
            ASSERT_EQ(actual[i], (*step.expected)[i]) << i;
        EXPECT_EQ(rig->engine->streamer().dropouts(), 0u);
    }
}

// Reverse set from inside a block (automation) cannot read samples there:
// the reload waits for the user interface's deferred refreshes.
TEST_F(EngineStreaming, ReverseFromAutomationReadsTheSamplesAtTheDeferredRefresh)
{
    auto rig = makeRig(true, false, true);
    ASSERT_TRUE(rig);
    const HsxSettingsScope savedSettings;
    HsxSettings::enableHSX = true;
    HsxSettings::bufferSizeHSX = rig->engine->streamer().settings().preloadBytes;
    AutomationParameterTable table;
    InstrumentParameters audioSide(rig->engine->automationServices(), table);
    const Zone& zone = *rig->instrument->zone(0);
    EXPECT_EQ(audioSide.set(0, 166, 1, 0, 0, 0), ParameterResult::Done);
    EXPECT_EQ(rig->group(0)->reverse, 1);
    EXPECT_FALSE(zone.sample->holdsWhole()) << "nothing read inside the block";
    rig->host->runUpkeep();
    EXPECT_TRUE(zone.sample->holdsWhole());
    EXPECT_EQ(audioSide.set(0, 166, 0, 0, 0, 0), ParameterResult::Done);
    rig->host->runUpkeep();
    EXPECT_FALSE(zone.sample->holdsWhole());
    EXPECT_EQ(rig->engine->samplePool().sampleCount(), 1);
}

// Streaming switched off: nothing would bring the frames past the heads, so
// those samples are read whole again and their zones play them from memory.
TEST_F(EngineStreaming, StreamingOffReadsHeadOnlySamplesWholeAgain)
{
    auto fromMemory = makeRig(false);
    auto rig = makeRig(true, false, true);
    ASSERT_TRUE(fromMemory && rig);
    EXPECT_TRUE(rig->editor->configureStreaming(StreamingSettings{}, DiskStreamer::Mode::Manual));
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
    ASSERT_EQ(EngineTestPeer::countVoices(*rig->engine, -1), 1);
    EXPECT_EQ(EngineTestPeer::activeVoice(*rig->engine, 0)->streamSlot, nullptr);
    EXPECT_EQ(EngineTestPeer::activeVoice(*rig->engine, 0)->reader.direction(), -1);
}

// A settings change takes the edit lock: the streamed voices end before the
// slots they hold go, and later notes play with the new settings.
TEST_F(EngineStreaming, SettingsChangeEndsTheStreamedVoicesFirst)
{
    auto rig = makeRig(true);
    ASSERT_TRUE(rig);
    rig->driver->schedule(noteOnAt(0, 60));
    rig->driver->renderBlocks(1);
    ASSERT_EQ(EngineTestPeer::countVoices(*rig->engine, -1), 1);
    ASSERT_NE(EngineTestPeer::activeVoice(*rig->engine, 0)->streamSlot, nullptr);
    // Cleared settings would divide by zero in a voice that took them up.
    EXPECT_TRUE(rig->editor->configureStreaming(StreamingSettings{}, DiskStreamer::Mode::Manual));
    EXPECT_EQ(EngineTestPeer::countVoices(*rig->engine, -1), 0);
    EXPECT_FALSE(rig->engine->streamer().enabled());
    rig->driver->schedule(noteOnAt(rig->driver->framesRendered(), 60));
    rig->driver->renderBlocks(1);
    ASSERT_EQ(EngineTestPeer::countVoices(*rig->engine, -1), 1);
    EXPECT_EQ(EngineTestPeer::activeVoice(*rig->engine, 0)->streamSlot, nullptr) << "streaming off: played from memory";
}

} // namespace
