/*
 * Checks how the sample pool loads, shares and frees samples, using small WAV files in a temporary
 * directory. Two counts decide how long a sample lives: acquire raises its references and release
 * lowers them, while lock and unlock keep the count of its use in playing. A purge frees a sample
 * once both are zero, and acquire purges before it looks for the path. Failed loads must return
 * null, set lastError and leave the table as it was.
 */
#include "Engine/Model/Instrument.h"
#include "Engine/Samples/Sample.h"
#include "Engine/Samples/SamplePool.h"
#include "Engine/Model/Zone.h"
#include "ModelTestSupport.h"

#include "support/FileBytes.h"
#include "support/TempDir.h"
#include "support/WavFixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

class SamplePoolAcquireTest : public ::testing::Test {
protected:
    // At two bytes a frame the default 100 frames make 200 bytes of data. The default rate is half
    // of 44100, so conversion to that rate doubles the frames.
    LocationPath write(const std::string& name, int frames = 100, uint32_t rate = 22050)
    {
        writeFileBytes(dir.file(name), wavFile({1, 16, rate}, std::string(static_cast<size_t>(frames) * 2, '\x01')));
        return at(name);
    }
    // Only builds the path; the file need not exist, which the missing-file case relies on.
    LocationPath at(const std::string& name)
    {
        LocationPath path;
        path.parseNative(dir.file(name).c_str(), kStyleNative);
        return path;
    }
    Sample* acquire(const LocationPath& path, bool* created = nullptr)
    {
        // The second argument asks for float data, and the last for the data itself rather than
        // the header alone.
        return pool.acquire(path, false, 0, 0, created, true);
    }

    // Members are destroyed in reverse order, so the pool goes first, while the memory scope it
    // allocates sample data from is still in place.
    FakeSampleMemoryScope memory;
    TempDir dir;
    SamplePool pool;
};

TEST_F(SamplePoolAcquireTest, SharesOneSamplePerPathAndPurgesLazily)
{
    const LocationPath kick = write("kick.wav");
    // Set before the first load, because the conversion to this rate happens while loading.
    pool.setEngineRate(44100);
    bool created = false;
    Sample* first = acquire(kick, &created);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(created);
    EXPECT_EQ(first->targetRate, 44100);
    EXPECT_EQ(first->frameCount, 200) << "converted to the engine rate";
    EXPECT_EQ(first->poolIndex, 0);
    EXPECT_TRUE(first->path.equals(kick, true));

    Sample* second = acquire(kick, &created);
    EXPECT_EQ(second, first);
    EXPECT_FALSE(created);
    EXPECT_EQ(pool.refCount(first), 2);

    // With true, release also purges at once, but one reference is left here and the sample stays.
    pool.release(first, true);
    EXPECT_EQ(pool.refCount(first), 1);
    pool.release(first, true);
    // A sample nothing refers to is freed by the next purge, which the next
    // acquisition of any path runs first.
    EXPECT_EQ(pool.sampleCount(), 0);

    Sample* again = acquire(kick, &created);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(created);
    // With false the sample stays in the table at zero references until something purges.
    pool.release(again, false);
    EXPECT_TRUE(pool.isPurgeable(again));
    EXPECT_EQ(pool.sampleCount(), 1);
    const LocationPath snare = write("snare.wav");
    ASSERT_NE(acquire(snare), nullptr);
    // Still 1, not 2: the kick was purged before the snare was added.
    EXPECT_EQ(pool.sampleCount(), 1);
}

TEST_F(SamplePoolAcquireTest, APlayingSampleIsKeptAndReused)
{
    const LocationPath pad = write("pad.wav");
    Sample* sample = acquire(pad);
    ASSERT_NE(sample, nullptr);
    pool.lock(sample);
    // This drops the last reference, and only the lock keeps the sample from the purge.
    pool.release(sample, true);
    EXPECT_EQ(pool.sampleCount(), 1);
    bool created = true;
    // The purge inside acquire passes over the locked sample, which is then handed out again with
    // its references going from 0 to 1.
    EXPECT_EQ(acquire(pad, &created), sample);
    EXPECT_FALSE(created);
    EXPECT_EQ(pool.refCount(sample), 1);
    pool.release(sample, true);
    pool.unlock(sample);
    // There was one lock, so this unlock has nothing to match and the count must stop at 0.
    pool.unlock(sample);
    EXPECT_EQ(pool.useCount(sample), 0);
    pool.purge();
    EXPECT_EQ(pool.sampleCount(), 0);
}

TEST_F(SamplePoolAcquireTest, FailedLoadsLeaveNoEntry)
{
    writeFileBytes(dir.file("bad.wav"), wavFile({3, 16, 44100}, "abcdef"));
    const struct {
        const char* name;
        int code;
    } cases[] = {{"missing.wav", kLoadCannotOpen}, {"bad.wav", kLoadUnsupported}};
    for (const auto& c : cases) {
        // Starts as true to prove that a failed load writes false.
        bool created = true;
        EXPECT_EQ(acquire(at(c.name), &created), nullptr) << c.name;
        EXPECT_FALSE(created);
        EXPECT_EQ(pool.lastError, c.code) << c.name;
        EXPECT_EQ(pool.sampleCount(), 0) << c.name;
    }
    ASSERT_NE(acquire(write("good.wav")), nullptr);
    // The last failure left its code in lastError, and a successful load must clear it.
    EXPECT_EQ(pool.lastError, 0);
}

TEST_F(SamplePoolAcquireTest, NoMemoryForTheDataIsReported)
{
    const LocationPath big = write("big.wav");
    // Set after the file is written, so that the very first allocation for the sample fails.
    memory.system.failAllocationsAfter = 0;
    EXPECT_EQ(acquire(big), nullptr);
    EXPECT_EQ(pool.lastError, kLoadNoMemory);
    EXPECT_EQ(pool.sampleCount(), 0);
    // No block may be left behind by the failed load.
    EXPECT_EQ(memory.system.liveBlocks(), 0u);
}

TEST_F(SamplePoolAcquireTest, HeadersOnlyAndFloatRequests)
{
    const LocationPath kick = write("kick.wav");
    Sample* header = pool.acquire(kick, true, 0, 0, nullptr, false);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->format, kSampleNoData);
    EXPECT_EQ(header->frameCount, 100);
    // Purged at once so that the float request below loads the file anew instead of meeting this
    // sample.
    pool.release(header, true);

    Sample* floating = pool.acquire(kick, true, 0, 0, nullptr, true);
    ASSERT_NE(floating, nullptr);
    EXPECT_EQ(floating->format, kSampleFloat);
    // The existing sample keeps its format whatever a later request asks.
    EXPECT_EQ(pool.acquire(kick, false, 0, 0, nullptr, true), floating);
    EXPECT_EQ(floating->format, kSampleFloat);
}

// Zones of two instruments share one sample; removing the zones releases it,
// and the sample goes at the next purge.
TEST_F(SamplePoolAcquireTest, ZonesOfTwoInstrumentsShareASample)
{
    RecordingServices services;
    const LocationPath kick = write("kick.wav");
    Instrument a, b;
    for (Instrument* instrument : {&a, &b}) {
        instrument->samplePool = &pool;
        instrument->createDefaultGroup(44100.0f, 120.0f);
        for (int i = 0; i < 2; ++i) {
            Zone* zone = instrument->addZone(0);
            ASSERT_NE(zone, nullptr);
            // The zone takes over the reference that acquire added, so two zones in each of two
            // instruments make four.
            zone->sample = acquire(kick);
            ASSERT_NE(zone->sample, nullptr);
        }
    }
    Sample* shared = a.zone(0)->sample;
    EXPECT_EQ(b.zone(1)->sample, shared);
    EXPECT_EQ(pool.refCount(shared), 4);
    ASSERT_TRUE(a.removeZone(0));
    ASSERT_TRUE(b.removeZone(0));
    EXPECT_EQ(pool.refCount(shared), 2);
    EXPECT_EQ(pool.sampleCount(), 1);
    // Two references are left, one in each instrument; the second clear drops the last one and the
    // sample is gone.
    a.clear(false);
    b.clear(false);
    EXPECT_EQ(pool.sampleCount(), 0);
}

TEST_F(SamplePoolAcquireTest, ReleaseAllFreesEverySampleNotPlaying)
{
    Sample* one = acquire(write("one.wav"));
    Sample* two = acquire(write("two.wav"));
    Sample* shared = acquire(write("three.wav"));
    ASSERT_TRUE(one && two && shared);
    // Adds a second reference to the shared sample; the returned pointer is not needed.
    acquire(at("three.wav"));
    pool.lock(two);
    // Each sample loses one reference, not all of them: one drops to 0 and is freed, shared goes
    // from 2 to 1 and stays, and two drops to 0 but is held by its lock.
    pool.releaseAll(true);
    EXPECT_EQ(pool.sampleCount(), 2);
    EXPECT_EQ(pool.refCount(shared), 1);
    // isPurgeable looks at references alone, so it is true for a sample that is still locked.
    EXPECT_TRUE(pool.isPurgeable(two));
}

TEST_F(SamplePoolAcquireTest, ManyDistinctSamplesGrowTheTable)
{
    std::vector<Sample*> samples;
    writeFileBytes(dir.file("0.wav"), wavFile({1, 16, 44100}, std::string(8, '\x01')));
    for (int i = 0; i < 257; ++i) {
        const std::string name = std::to_string(i) + ".wav";
        if (i > 0) {
            // Hard links give 257 different paths to one file's contents, and the pool counts each
            // path as its own sample. Number 0 is the file itself and is not linked.
            ASSERT_EQ(::link(dir.file("0.wav").c_str(), dir.file(name).c_str()), 0);
        }
        // No reference is released, so the purge in each acquire frees nothing and the indexes run
        // from 0 to 256.
        samples.push_back(acquire(at(name)));
        ASSERT_NE(samples.back(), nullptr) << i;
    }
    EXPECT_EQ(samples[256]->poolIndex, 256);
    // The table may hold spare entries, so only a lower bound is checked.
    EXPECT_GE(pool.entryCount(), 257);
    // A sample taken before the table grew keeps its address and its index.
    EXPECT_EQ(pool.indexOf(samples[100]), 100);
}

} // namespace
