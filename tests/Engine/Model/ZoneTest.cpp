/*
 * Checks the zone methods that limit or derive values, from the played region and key ranges to
 * the group's time references and the sample's playback ratio. sampleStart counts frames from the
 * front, and sampleEnd is zero or a negative offset from the back, so each is limited against the
 * other and the frame count. Several calls are repeated on a zone without a sample, which they
 * must tolerate.
 */
#include "Engine/Model/Zone.h"

#include "ModelTestSupport.h"

#include <gtest/gtest.h>

namespace {

struct ZoneTest : InstrumentFixture {
    RecordingServices services;
};

TEST_F(ZoneTest, PlayedRegionKeepsFourFramesOfTheSample)
{
    Zone* z = zone(0);
    z->sample = addSample(pool, "/a/x.wav", 1000);
    // With 1000 frames the two bounds stay at least four frames apart. For 900 and -200 the end is
    // at 800, so the start falls back to 796; for 0 and -2000 the end stops at frame 4, which is
    // -996.
    const struct {
        int32_t start;
        int32_t end;
        int32_t expectStart;
        int32_t expectEnd;
    } cases[] = {
        {100, -100, 100, -100},
        {-5, 0, 0, 0},
        {999, 0, 996, 0},
        {900, -200, 796, -200},
        {0, 50, 0, 0},
        {500, -600, 396, -600},
        {0, -2000, 0, -996},
    };
    for (const auto& c : cases) {
        // Each setter limits against the other bound's current value, so bounds left from the
        // previous case could change the result.
        z->sampleStart = 0;
        z->sampleEnd = 0;
        z->setSampleEnd(c.end);
        z->setSampleStart(c.start);
        z->setSampleEnd(c.end);
        EXPECT_EQ(z->sampleStart, c.expectStart) << c.start << " " << c.end;
        EXPECT_EQ(z->sampleEnd, c.expectEnd) << c.start << " " << c.end;
    }
    Zone* bare = zone(0);
    bare->setSampleStart(-3);
    bare->setSampleEnd(7);
    EXPECT_EQ(bare->sampleStart, 0);
    EXPECT_EQ(bare->sampleEnd, 0);
    // Two frames cannot hold four, so the start goes to 0 and not to 2 - 4 = -2.
    z->sample->frameCount = 2;
    z->sampleEnd = 0;
    z->setSampleStart(1);
    EXPECT_EQ(z->sampleStart, 0);
}

TEST_F(ZoneTest, RangesAreClamped)
{
    Zone* z = zone(0, 0, 200, 0, 255);
    z->clampRanges();
    EXPECT_EQ(z->lowKey, 0);
    EXPECT_EQ(z->highKey, 127);
    EXPECT_EQ(z->lowVelocity, 1);
    EXPECT_EQ(z->highVelocity, 127);
}

TEST_F(ZoneTest, SampleLengthReachesTheGroupTimeRanges)
{
    Zone* z = zone(0);
    z->extendGroupTimeRanges();
    EXPECT_EQ(instrument->group(0)->grain.noteValue_speed.referenceMs, 0.0f);
    z->sample = addSample(pool, "/a/x.wav", 88200);
    z->sampleStart = 22050;
    z->sampleEnd = -22050;
    z->extendGroupTimeRanges(true, false);
    // 88200 - 22050 - 22050 leaves 44100 frames, 1000 ms at 44100 Hz; the offset below takes the
    // whole sample, 2000 ms.
    EXPECT_FLOAT_EQ(instrument->group(0)->grain.noteValue_speed.referenceMs, 1000.0f);
    z->extendGroupTimeRanges(false, true, &services);
    EXPECT_FLOAT_EQ(instrument->group(0)->playPosOffset.noteValue_offset.referenceMs, 2000.0f);
    EXPECT_EQ(services.calls.back(), "engine");
}

TEST_F(ZoneTest, SetDefaultsSilencesAndResets)
{
    Zone* z = zone(0, 10, 20, 30, 40);
    z->playable = 1;
    z->loops[3].mode = kLoopUntilEnd;
    z->rootKey = 60;
    z->mRetriggerInfo.bars = 4;
    z->setDefaults();
    EXPECT_EQ(z->playable, 0);
    EXPECT_EQ(z->lowKey, 0);
    EXPECT_EQ(z->rootKey, 36);
    EXPECT_FALSE(z->loops[3].isActive());
    EXPECT_EQ(z->mRetriggerInfo.bars, -1);
    EXPECT_EQ(z->group, instrument->group(0)); // the group link is the instrument's
}

} // namespace

namespace {

TEST_F(ZoneTest, EngineRateGivesTheSampleItsPlaybackRatio)
{
    // The engine rate is cut to whole hertz before the division: 48000.7 becomes 48000, and 44100
    // / 48000 = 0.91875. A zero rate on either side gives 1.0.
    const struct {
        int32_t sampleRate;
        float engineRate;
        int32_t storedRate;
        double ratio;
    } cases[] = {
        {44100, 48000.7f, 48000, 0.91875},
        {44100, 44100.0f, 44100, 1.0},
        {22050, 44100.0f, 44100, 0.5},
        {0, 44100.0f, 44100, 1.0},  // a sample without a rate plays as it is
        {44100, 0.5f, 0, 1.0},      // so does an engine rate below 1 Hz
    };
    Zone* z = zone(0);
    z->sample = addSample(pool, "/a/x.wav", 1000);
    for (const auto& c : cases) {
        z->sample->sampleRate = c.sampleRate;
        z->setSampleBeats(c.engineRate);
        EXPECT_EQ(z->sample->targetRate, c.storedRate);
        EXPECT_DOUBLE_EQ(z->sample->pitchFactor, c.ratio);
    }
    Zone empty;
    empty.setSampleBeats(48000.0f); // no sample: nothing to do
}

} // namespace
