// What a starting engine puts into the samples layer below it: the group
// filter's high-pass in front of the slicing envelope, and the AKAI disk
// reader through which samples on an AKAI image load into the pool like
// files.

#include "Engine/Core/Engine.h"
#include "Engine/Import/Akai/AkaiReader.h"
#include "Engine/Samples/Sample.h"
#include "Engine/Samples/SampleEnvelope.h"
#include "Engine/Samples/SamplePool.h"
#include "gp/LocationPath.h"
#include "support/AkaiImageWriter.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kLayerRate = 44100;

// A mono float sample holding a sine at hertz, full scale.
void fillSine(Sample& sample, double hertz, int frames)
{
    sample.allocateData(1, 32, kLayerRate, frames);
    ASSERT_TRUE(sample.channelsReady());
    float* out = sample.dataFloat[0].samples();
    for (int i = 0; i < frames; ++i)
        out[i] = static_cast<float>(std::sin(2.0 * M_PI * hertz * i / kLayerRate));
}

// The envelope's level well inside the sample, where the filter has settled.
float settledLevel(const Sample& sample, float cutoff)
{
    SampleEnvelope& envelope = sampleEnvelope();
    envelope.clear();
    envelope.update(&sample, SampleEnvelope::kZoneWindowLength, cutoff);
    return envelope.values()[envelope.values().size() / 2];
}

TEST(EngineSampleLayer, TheSlicingEnvelopeIsHighPassedOnceTheEngineRuns)
{
    sampleEnvelope().highPass = nullptr;
    auto engine = Engine::create(kLayerRate);
    ASSERT_NE(engine, nullptr);
    ASSERT_NE(sampleEnvelope().highPass, nullptr) << "the engine installs the filter";

    Sample low, high;
    fillSine(low, 100.0, 8192);
    fillSine(high, 8000.0, 8192);
    const float lowLevel = settledLevel(low, 0.0f);
    const float highLevel = settledLevel(high, 0.0f);
    ASSERT_GT(lowLevel, 0.3f);
    ASSERT_GT(highLevel, 0.3f);
    // At the zones' cutoff a low tone is all but gone, a high one passes.
    EXPECT_LT(settledLevel(low, SampleEnvelope::kZoneCutoff), 0.01f * lowLevel);
    EXPECT_NEAR(settledLevel(high, SampleEnvelope::kZoneCutoff), highLevel, 0.1f * highLevel);
    sampleEnvelope().clear();
}

// An image with a looped mono sample at its own rate and a stereo pair of
// halves of unequal length, read through the reader the engine made.
TEST(EngineSampleLayer, AkaiSamplesLoadIntoThePoolLikeFiles)
{
    destroyAkaiReader();
    auto engine = Engine::create(kLayerRate);
    ASSERT_NE(engine, nullptr);
    ASSERT_NE(akaiReader(), nullptr) << "the engine makes the disk reader";

    AkaiTestSample mono;
    mono.name = "BELL";
    mono.frames = akaiTestRamp(3000, -1500, 1);
    mono.rate = 22050;
    mono.rateFlag = false;
    mono.rootNote = 67;
    // An end point the medium can hold: one past a multiple of 64 frames.
    mono.loops = {{2817, 1000, 9999}};
    AkaiTestSample left;
    left.name = "PAD-L";
    left.frames = akaiTestRamp(2000, 100, 2);
    AkaiTestSample right;
    right.name = "PAD-R";
    right.frames = akaiTestRamp(1800, -100, -2);
    TempDir dir;
    writeAkaiImage({AkaiTestPartition{{AkaiTestVolume{"SOUNDS", {mono, left, right}, {}}}}})
        .writeTo(dir.file("disk.img"));
    const int device = akaiAddImage(dir.file("disk.img"));
    ASSERT_GE(device, 0);

    SamplePool& pool = engine->samplePool();
    LocationPath bell;
    ASSERT_TRUE(bell.makeAkaiLocation(device, 0, 0, String("BELL"), String(), String()));
    bool created = false;
    Sample* sample = pool.acquire(bell, false, 0, 0, &created, true);
    ASSERT_NE(sample, nullptr) << pool.lastError;
    EXPECT_TRUE(created);
    EXPECT_EQ(sample->channelCount, 1);
    EXPECT_EQ(sample->frameCount, 3000);
    EXPECT_EQ(sample->sampleRate, 22050) << "the sample keeps its own rate";
    EXPECT_EQ(sample->rootKey, 67);
    EXPECT_EQ(sample->frameAsInt16(0, 0), -1500);
    EXPECT_EQ(sample->frameAsInt16(2999, 0), 1499);
    EXPECT_TRUE(sample->fileLoops[0].isActive());
    EXPECT_EQ(sample->fileLoops[0].loopStart, 1817);
    EXPECT_EQ(sample->fileLoops[0].loopLength, 1000);
    EXPECT_EQ(pool.acquire(bell, false, 0, 0, &created, true), sample) << "pooled like a file";
    EXPECT_FALSE(created);
    pool.release(sample, false);
    pool.release(sample, true);

    LocationPath pad;
    ASSERT_TRUE(pad.makeAkaiLocation(device, 0, 0, String("PAD-L"), String("PAD-R"), String()));
    Sample* pair = pool.acquire(pad, false, 0, 0, &created, true);
    ASSERT_NE(pair, nullptr) << pool.lastError;
    EXPECT_EQ(pair->channelCount, 2);
    EXPECT_EQ(pair->frameCount, 1800) << "a pair ends with its shorter half";
    EXPECT_EQ(pair->frameAsInt16(1799, 0), 100 + 2 * 1799);
    EXPECT_EQ(pair->frameAsInt16(1799, 1), -100 - 2 * 1799);
    pool.release(pair, true);

    LocationPath missing;
    ASSERT_TRUE(missing.makeAkaiLocation(device, 0, 0, String("NOTHERE"), String(), String()));
    EXPECT_EQ(pool.acquire(missing, false, 0, 0, &created, true), nullptr);
    destroyAkaiReader();
}

} // namespace
