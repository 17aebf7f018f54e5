/*
 * Checks when a pool may free a sample. An added sample starts with one reference, which addRef
 * and release move, while lock and unlock move a separate use count for playback. The sample is
 * expected to leave once both are zero, either at once through release with true or at a later
 * purge. Each test gets a fresh pool, so entry indices start from 0.
 */
#include "Engine/Samples/SamplePool.h"

#include "Engine/Samples/Sample.h"
#include "ModelTestSupport.h"

#include <gtest/gtest.h>

namespace {

struct SamplePoolTest : ::testing::Test {
    FakeSampleMemoryScope memory;
    // Declared after the memory scope, so the pool is destroyed first, while the fake memory is
    // still in place.
    SamplePool pool;
};

TEST_F(SamplePoolTest, ReferencesAndPurges)
{
    Sample* s = addSample(pool, "/a/kick.wav");
    EXPECT_EQ(pool.refCount(s), 1);
    EXPECT_EQ(pool.addRef(s), s);
    EXPECT_EQ(pool.refCount(s), 2);
    pool.release(s, true);
    EXPECT_EQ(pool.refCount(s), 1);
    EXPECT_FALSE(pool.isPurgeable(s));
    pool.release(s, false);
    EXPECT_TRUE(pool.isPurgeable(s));
    EXPECT_EQ(pool.sampleCount(), 1); // freed only by the next purge
    pool.purge();
    EXPECT_EQ(pool.sampleCount(), 0);
}

TEST_F(SamplePoolTest, APlayingSampleSurvivesPurges)
{
    Sample* s = addSample(pool, "/a/pad.wav");
    pool.lock(s);
    pool.release(s, true);
    EXPECT_EQ(pool.sampleCount(), 1);
    EXPECT_EQ(pool.addRef(s), s); // taken again while it still plays
    EXPECT_EQ(pool.refCount(s), 1);
    pool.release(s, true);
    pool.unlock(s);
    pool.unlock(s); // at zero nothing changes
    EXPECT_EQ(pool.useCount(s), 0);
    pool.purge();
    EXPECT_EQ(pool.sampleCount(), 0);
}

TEST_F(SamplePoolTest, EachPurgeFreesWhatNothingHoldsAnyMore)
{
    Sample* playing = addSample(pool, "/a/1.wav");
    Sample* released = addSample(pool, "/a/2.wav");
    Sample* kept = addSample(pool, "/a/3.wav");
    pool.lock(playing);
    pool.release(playing, false);
    pool.release(released, false);
    pool.purge();
    EXPECT_EQ(pool.sampleCount(), 2);
    // Purgeable speaks of references alone: it is true here although the lock still keeps purge
    // from freeing the sample.
    EXPECT_TRUE(pool.isPurgeable(playing));
    pool.purge(); // still playing
    EXPECT_EQ(pool.sampleCount(), 2);
    pool.unlock(playing);
    pool.purge();
    EXPECT_EQ(pool.sampleCount(), 1);
    EXPECT_EQ(pool.refCount(kept), 1);
    addSample(pool, "/a/4.wav");
    pool.releaseAll(false);
    EXPECT_EQ(pool.sampleCount(), 2);
    pool.purge();
    EXPECT_EQ(pool.sampleCount(), 0);
    // A freed entry taken by a new sample starts out held.
    Sample* reused = addSample(pool, "/a/5.wav");
    // A purgeable mark left over from the entry's earlier sample would make this purge free the
    // new one.
    pool.purge();
    EXPECT_EQ(pool.sampleCount(), 1);
    EXPECT_FALSE(pool.isPurgeable(reused));
}

TEST_F(SamplePoolTest, ForeignSamplesAreIgnored)
{
    Sample stray;
    pool.release(&stray, true);
    pool.lock(&stray);
    pool.unlock(nullptr);
    EXPECT_EQ(pool.addRef(&stray), nullptr);
    EXPECT_EQ(pool.indexOf(&stray), -1);
    stray.poolIndex = 0;
    addSample(pool, "/a/x.wav");
    // Index 0 now belongs to x.wav, whose count is 1, so the answer 0 shows that the index alone
    // is not enough to match an entry.
    EXPECT_EQ(pool.refCount(&stray), 0);
    EXPECT_EQ(pool.add(nullptr), nullptr);
}

TEST_F(SamplePoolTest, TableGrowsInChunksThatKeepTheirPlace)
{
    Sample* first = addSample(pool, "/a/0.wav");
    for (int i = 1; i < SamplePool::kEntriesPerChunk; ++i)
        addSample(pool, "/a/n.wav");
    EXPECT_EQ(pool.entryCount(), SamplePool::kEntriesPerChunk);
    Sample* next = addSample(pool, "/a/257.wav");
    EXPECT_EQ(next->poolIndex, SamplePool::kEntriesPerChunk);
    EXPECT_EQ(pool.entryCount(), 2 * SamplePool::kEntriesPerChunk);
    EXPECT_EQ(pool.indexOf(first), 0);
    // Releasing with true empties entry 0 at once, and the next add fills that gap before the
    // unused entries of the second chunk.
    pool.release(first, true);
    Sample* reuse = addSample(pool, "/a/again.wav");
    EXPECT_EQ(reuse->poolIndex, 0);
}

TEST_F(SamplePoolTest, FindByPath)
{
    Sample* s = addSample(pool, "/a/kick.wav");
    LocationPath path;
    path.parseNative("/a/kick.wav", kStyleNative);
    EXPECT_EQ(pool.find(path, 0, 0), s);
    path.parseNative("/b/kick.wav", kStyleNative);
    EXPECT_EQ(pool.find(path, 0, 0), nullptr);
}

TEST_F(SamplePoolTest, MemorySizes)
{
    Sample s;
    EXPECT_EQ(s.memorySize(false), 0);
    s.format = kSample24Bit;
    s.bitsPerSample = 24;
    s.channelCount = 2;
    s.frameCount = 1000;
    EXPECT_EQ(s.memorySize(false), 6000);
    EXPECT_EQ(s.memorySize(true), 6000);
    s.format = kSample16Bit;
    s.bitsPerSample = 8;
    EXPECT_EQ(s.memorySize(false), 4000);
    // True goes by bitsPerSample, 1000 x 2 x 1 bytes, where false goes by the 16-bit format, 1000
    // x 2 x 2.
    EXPECT_EQ(s.memorySize(true), 2000);
    s.streamLimit = 1000;
    // The stream limit caps the 4000 bytes at 1000.
    EXPECT_EQ(s.memorySize(false), 1000);
}

} // namespace
