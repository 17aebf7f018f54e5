/*
 * Exercises a pool that cuts fixed-size slots out of larger chunks, together with the lock and the
 * shared pools built around it. RecordingPool sits between the pool and the heap: it logs the
 * chunk requests it grants, can refuse others and shifts chunks off their boundary, so the tests
 * can work out growth from byte counts. A typical test configures the pool, which already asks for
 * the first chunk, takes items with allocateMany, compares the log and frees the items. The shared
 * region and critical section pools at the end must be initialised before use and left by matching
 * exit calls.
 */
#include "gp/BlockPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <stdexcept>
#include <vector>

namespace {

// A pool over malloc that records every chunk request and can refuse them.
class RecordingPool : public BlockPool {
public:
    // Released here because releaseAll ends in the freeRaw below. By the time the base destructor
    // runs, that override and mBases are gone.
    ~RecordingPool() override { releaseAll(); }

    // Items per chunk of each chunk made, in order.
    std::vector<int> chunkItems() const
    {
        std::vector<int> items;
        // Works back from bytes to items. An aligned pool asks for kAlignedBoundary extra bytes
        // per chunk, which have to come off along with the header: 1600 remaining bytes in 40-byte
        // slots are 40 items.
        const int extra = (flags() & kAligned) ? kAlignedBoundary : 0;
        for (size_t bytes : requests)
            items.push_back(static_cast<int>((bytes - chunkHeaderSize() - extra) / slotSize()));
        return items;
    }

    // Holds granted requests only; a refused one returns or throws before it is added.
    std::vector<size_t> requests;
    int frees = 0;
    int refuseAfter = -1; // chunk requests still granted; -1: all
    bool throwWhenRefusing = false;
    // Must be set before configure to affect the first chunk.
    size_t misalignBy = 8; // offset of every chunk from a 64-byte boundary

protected:
    void* allocateRaw(size_t bytes) override
    {
        if (refuseAfter == 0) {
            if (throwWhenRefusing)
                throw std::runtime_error("no memory");
            return nullptr;
        }
        // Counts down to 0, where refusing starts. The value -1 is never touched and so stays
        // unlimited.
        if (refuseAfter > 0)
            --refuseAfter;
        requests.push_back(bytes);
        // aligned_alloc wants a size that is a multiple of the alignment. For 100 bytes shifted by
        // 8 this rounds 108 up to 128.
        char* base = static_cast<char*>(std::aligned_alloc(64, (bytes + misalignBy + 63) / 64 * 64));
        // Remember the real start just before the chunk.
        char* chunk = base + misalignBy;
        mBases.push_back({chunk, base});
        return chunk;
    }

    void freeRaw(void* memory) override
    {
        ++frees;
        // The pool knows only the shifted address, while std::free needs the start of the block.
        // An address that is not listed, such as one freed twice, fails the test.
        auto it = std::find_if(mBases.begin(), mBases.end(), [&](const auto& b) { return b.first == memory; });
        ASSERT_NE(it, mBases.end());
        std::free(it->second);
        mBases.erase(it);
    }

private:
    std::vector<std::pair<char*, char*>> mBases;
};

// Returns the items in the order they were handed out. A caller may drop the result, since the
// pool's destructor releases whole chunks.
std::vector<void*> allocateMany(BlockPool& pool, int n)
{
    std::vector<void*> items;
    for (int i = 0; i < n; ++i)
        items.push_back(pool.allocate());
    return items;
}

TEST(BlockPoolTest, ConfigurationSizesSlotsAndTheGrowthCap)
{
    const int pointer = static_cast<int>(sizeof(void*));
    // With 8-byte pointers, a slot is the item plus one pointer, rounded up: 28 + 8 gives 40 and 1
    // + 8 gives 16. The cap divides the byte limit by the size before rounding, so 20480 / 36 is
    // 568. A limit of 0 stands for 256 MiB, and a limit too small for one item still allows 1.
    // Aligned slots count 32 extra bytes instead of a pointer, giving 60, rounded up to 64.
    const struct {
        int itemSize;
        int initial;
        int byteLimit;
        int flags;
        int slotSize;
        int maxItems;
    } cases[] = {
        {28, 40, 20480, 0, 40, 20480 / (28 + pointer)},
        {24, 8192, 0, 0, 32, (256 << 20) / (24 + pointer)},
        {0, 4, 0, 0, pointer, (256 << 20) / pointer},
        {1, 4, 100, 0, 16, 100 / (1 + pointer)},
        {28, 40, 10, 0, 40, 1},
        {28, 4, 4096, BlockPool::kAligned, 64, 4096 / 60},
    };
    for (const auto& c : cases) {
        RecordingPool pool;
        ASSERT_TRUE(pool.configure(c.itemSize, c.initial, c.byteLimit, c.flags));
        EXPECT_EQ(pool.itemSize(), c.itemSize);
        EXPECT_EQ(pool.slotSize(), c.slotSize) << c.itemSize;
        EXPECT_EQ(pool.maxItemsPerChunk(), c.maxItems) << c.itemSize << " " << c.byteLimit;
        ASSERT_EQ(pool.requests.size(), 1u);
        EXPECT_EQ(pool.chunkItems()[0], c.initial) << "the first chunk may exceed the cap";
        EXPECT_EQ(pool.largestChunkItems(), c.initial);
    }
}

TEST(BlockPoolTest, ChunksDoubleUpToTheCap)
{
    RecordingPool pool;
    ASSERT_TRUE(pool.configure(28, 40, 20480, 0));
    const int cap = pool.maxItemsPerChunk();
    // Doubling 320 would give 640, so a cap between the two proves that growth is cut off and not
    // merely stopped.
    ASSERT_GT(cap, 320);
    ASSERT_LT(cap, 640);
    // The sum fills six chunks exactly, and the one extra item forces the seventh.
    std::vector<void*> items = allocateMany(pool, 40 + 80 + 160 + 320 + cap + cap + 1);
    const std::vector<int> expected = {40, 80, 160, 320, cap, cap, cap};
    EXPECT_EQ(pool.chunkItems(), expected);
    for (void* item : items)
        pool.free(item);
}

TEST(BlockPoolTest, FreeingTheOnlyItemOfALaterChunkGivesItBack)
{
    RecordingPool pool;
    ASSERT_TRUE(pool.configure(28, 40, 20480, 0));
    // Forty items fill the first chunk, so the last one sits alone in a second chunk of 80.
    std::vector<void*> items = allocateMany(pool, 41);
    ASSERT_EQ(pool.requests.size(), 2u);
    pool.free(items.back());
    items.pop_back();
    EXPECT_EQ(pool.frees, 1);
    // The next chunk is made at the size of the one given back, not doubled.
    items.push_back(pool.allocate());
    EXPECT_EQ(pool.chunkItems(), (std::vector<int>{40, 80, 80}));
    for (void* item : items)
        pool.free(item);
}

TEST(BlockPoolTest, TheFirstChunkStaysWhenEmptied)
{
    RecordingPool pool;
    ASSERT_TRUE(pool.configure(16, 8, 0, 0));
    std::vector<void*> items = allocateMany(pool, 8);
    for (void* item : items)
        pool.free(item);
    EXPECT_EQ(pool.frees, 0);
    allocateMany(pool, 8);
    EXPECT_EQ(pool.requests.size(), 1u); // reused without a new chunk
}

TEST(BlockPoolTest, ItemsComeFromTheHighestSlotDown)
{
    RecordingPool pool;
    ASSERT_TRUE(pool.configure(12, 5, 0, 0));
    std::vector<void*> items = allocateMany(pool, 5);
    // The earlier address is the higher one, so each difference is exactly one positive slot.
    for (size_t i = 1; i < items.size(); ++i)
        EXPECT_EQ(static_cast<char*>(items[i - 1]) - static_cast<char*>(items[i]), pool.slotSize());
    // A freed item is the next one handed out.
    pool.free(items[2]);
    EXPECT_EQ(pool.allocate(), items[2]);
}

TEST(BlockPoolTest, ItemsAreDistinctAlignedAndUsableInFull)
{
    const struct {
        int flags;
        size_t alignment;
    } cases[] = {{0, sizeof(void*)}, {BlockPool::kAligned, 32}};
    for (const auto& c : cases) {
        // These offsets put chunks at different distances from a 32-byte boundary, so an aligned
        // pool has to do its own rounding and cannot rely on the heap.
        for (size_t misalign : {0u, 8u, 24u}) {
            RecordingPool pool;
            pool.misalignBy = misalign;
            ASSERT_TRUE(pool.configure(20, 3, 0, c.flags));
            // Chunks of 3, 6, 12 and 24 hold 45 items, so 50 reach into a fifth chunk.
            std::vector<void*> items = allocateMany(pool, 50);
            std::set<void*> distinct(items.begin(), items.end());
            EXPECT_EQ(distinct.size(), items.size());
            for (size_t i = 0; i < items.size(); ++i) {
                EXPECT_EQ(reinterpret_cast<uintptr_t>(items[i]) % c.alignment, 0u);
                // All items are filled before any is checked. If two overlapped, the later fill
                // would change the last byte of the earlier item.
                std::memset(items[i], static_cast<int>(i), 20);
            }
            for (size_t i = 0; i < items.size(); ++i)
                EXPECT_EQ(static_cast<unsigned char*>(items[i])[19], static_cast<unsigned char>(i));
            for (void* item : items)
                pool.free(item);
        }
    }
}

TEST(BlockPoolTest, SingleChunkPoolThrowsWhenFull)
{
    RecordingPool pool;
    ASSERT_TRUE(pool.configure(8, 3, 0, BlockPool::kSingleChunk));
    std::vector<void*> items = allocateMany(pool, 3);
    try {
        pool.allocate();
        FAIL() << "a full single-chunk pool must throw";
    } catch (const std::bad_alloc& e) {
        // Standard libraries word this text differently, so the test pins the exact message.
        EXPECT_STREQ(e.what(), "bad allocation");
    }
    // Freeing makes room again.
    pool.free(items[0]);
    EXPECT_NO_THROW(items[0] = pool.allocate());
    for (void* item : items)
        pool.free(item);
}

TEST(BlockPoolTest, RefusedChunkThrowsAndLeavesThePoolUsable)
{
    // The heap may refuse by returning null or by throwing something else; callers must get
    // std::bad_alloc either way.
    for (bool throwing : {false, true}) {
        RecordingPool pool;
        ASSERT_TRUE(pool.configure(8, 2, 0, 0));
        std::vector<void*> items = allocateMany(pool, 2);
        pool.refuseAfter = 0;
        pool.throwWhenRefusing = throwing;
        EXPECT_THROW(pool.allocate(), std::bad_alloc);
        pool.free(items[1]);
        // Chunks are still refused at this point, so the item can only come from the slot just
        // freed.
        EXPECT_EQ(pool.allocate(), items[1]);
        pool.refuseAfter = -1;
        items.push_back(pool.allocate());
        // The refused attempt did not count as growth: the next chunk is twice the first, not four
        // times.
        EXPECT_EQ(pool.chunkItems(), (std::vector<int>{2, 4}));
        for (void* item : items)
            pool.free(item);
    }
}

TEST(BlockPoolTest, FailedFirstChunkIsMadeAtTheFirstAllocation)
{
    RecordingPool pool;
    pool.refuseAfter = 0;
    // Configuring succeeds although its chunk was refused. Each later allocation tries again, so
    // the first one throws and the next one works.
    ASSERT_TRUE(pool.configure(8, 4, 0, 0));
    EXPECT_TRUE(pool.isConfigured());
    EXPECT_THROW(pool.allocate(), std::bad_alloc);
    pool.refuseAfter = -1;
    void* item = pool.allocate();
    EXPECT_NE(item, nullptr);
    pool.free(item);
}

TEST(BlockPoolTest, AllocateIgnoresItsSizeArgument)
{
    RecordingPool pool;
    ASSERT_TRUE(pool.configure(8, 4, 0, 0));
    void* a = pool.allocate(1);
    void* b = pool.allocate(100000);
    // Both items are neighbouring slots of the one chunk, although the second request asked for
    // far more than a slot holds.
    EXPECT_EQ(static_cast<char*>(a) - static_cast<char*>(b), pool.slotSize());
    EXPECT_EQ(pool.requests.size(), 1u);
    pool.free(a);
    pool.free(b);
}

TEST(BlockPoolTest, ConfigureAndReleaseLifecycle)
{
    RecordingPool pool;
    pool.releaseAll(); // unconfigured: nothing
    EXPECT_EQ(pool.frees, 0);
    ASSERT_TRUE(pool.configure(8, 4, 0, 0));
    // Configuring again reports success but changes nothing: the item size stays 8 and no further
    // chunk is requested.
    ASSERT_TRUE(pool.configure(64, 100, 0, BlockPool::kAligned));
    EXPECT_EQ(pool.itemSize(), 8);
    EXPECT_EQ(pool.requests.size(), 1u);

    allocateMany(pool, 20);
    // Twenty items need chunks of 4, 8 and 16. All are given back by releaseAll although none of
    // the items was freed.
    const size_t made = pool.requests.size();
    pool.releaseAll();
    EXPECT_EQ(pool.frees, static_cast<int>(made));
    EXPECT_FALSE(pool.isConfigured());
    EXPECT_THROW(pool.allocate(), std::bad_alloc);

    // After a release the pool accepts a new configuration, this time with its own item size.
    ASSERT_TRUE(pool.configure(64, 2, 0, 0));
    EXPECT_EQ(pool.itemSize(), 64);
}

TEST(BlockPoolTest, BadConfigurationsAreRefusedOrMadeSafe)
{
    RecordingPool negative;
    EXPECT_FALSE(negative.configure(-4, 10, 0, 0));
    EXPECT_FALSE(negative.isConfigured());
    EXPECT_THROW(negative.allocate(), std::bad_alloc);

    RecordingPool empty;
    ASSERT_TRUE(empty.configure(8, 0, 0, 0));
    // An initial count of 0 is raised to 1, since doubling from 0 would never grow.
    EXPECT_EQ(empty.chunkItems(), std::vector<int>{1});
    std::vector<void*> items = allocateMany(empty, 4);
    EXPECT_EQ(empty.chunkItems(), (std::vector<int>{1, 2, 4}));
    for (void* item : items)
        empty.free(item);
}

TEST(BlockPoolTest, FreeOfNullIsIgnored)
{
    RecordingPool pool;
    ASSERT_TRUE(pool.configure(8, 1, 0, 0));
    pool.free(nullptr);
    EXPECT_EQ(pool.frees, 0);
}

TEST(BlockPoolTest, GlobalPoolWorksOnTheGlobalHeap)
{
    GlobalBlockPool pool;
    ASSERT_TRUE(pool.configure(40, 2, 0, 0));
    std::vector<void*> items = allocateMany(pool, 10);
    // Filling each item to its last byte must not harm what the pool needs to take it back.
    for (void* item : items)
        std::memset(item, 0x11, 40);
    for (void* item : items)
        pool.free(item);
    pool.releaseAll();
}

TEST(LockedBlockPoolTest, ConfigureSetsUpTheLockAndReleaseTearsItDown)
{
    LockedBlockPool pool;
    EXPECT_FALSE(pool.lock().initialised);
    ASSERT_TRUE(pool.configure(16, 4, 0, 0));
    EXPECT_TRUE(pool.lock().initialised);
    EXPECT_STREQ(pool.tag.name, "memory");
    // The test takes the lock itself around allocate and free.
    pool.lock().enter();
    void* item = pool.allocate();
    pool.free(item);
    pool.lock().leave();
    pool.release();
    EXPECT_FALSE(pool.lock().initialised);
    EXPECT_FALSE(pool.isConfigured());

    // A refused configuration must not leave an initialised lock behind.
    EXPECT_FALSE(pool.configure(-1, 4, 0, 0));
    EXPECT_FALSE(pool.lock().initialised);
}

TEST(RegionPoolTest, FirstInitConfiguresAndLastExitReleases)
{
    ASSERT_TRUE(initRegionPool());
    EXPECT_TRUE(regionPool().isConfigured());
    EXPECT_EQ(regionPool().itemSize(), kRegionNodeBytes);
    // The count is now 2, so the first exit below keeps the pool and the second releases it. The
    // pool is shared by the whole program, so calls must balance.
    ASSERT_TRUE(initRegionPool(1000)); // counted; the first configuration stays
    EXPECT_EQ(regionPool().itemSize(), kRegionNodeBytes);
    exitRegionPool();
    EXPECT_TRUE(regionPool().isConfigured());
    exitRegionPool();
    EXPECT_FALSE(regionPool().isConfigured());
    exitRegionPool(); // unbalanced exit: nothing
    EXPECT_FALSE(regionPool().isConfigured());
}

TEST(CriticalSectionPoolTest, RefsTakeSectionsFromThePool)
{
    CriticalSectionRef ref;
    EXPECT_FALSE(ref.create()) << "no pool yet";
    EXPECT_FALSE(ref.isCreated());

    ASSERT_TRUE(initCriticalSectionPool());
    EXPECT_EQ(criticalSectionPool().itemSize(), static_cast<int>(sizeof(CriticalSection)));
    ASSERT_TRUE(ref.create());
    // Kept to show that a second create leaves the same section in place and that its slot is used
    // again later.
    CriticalSection* first = ref.section;
    EXPECT_TRUE(first->initialised);
    EXPECT_TRUE(ref.create()); // holds one already
    EXPECT_EQ(ref.section, first);
    // Each enter needs its own leave, even on the same thread.
    ref.enter();
    ref.enter(); // recursive
    ref.leave();
    ref.leave();
    ref.destroy();
    EXPECT_FALSE(ref.isCreated());
    ref.destroy(); // harmless

    // The slot is reused by the next reference.
    CriticalSectionRef other;
    ASSERT_TRUE(other.create());
    // Only the addresses are compared, because the section behind first was destroyed above.
    EXPECT_EQ(static_cast<void*>(other.section), static_cast<void*>(first));

    // The pool goes first on purpose: the section's memory is gone by then, so destroy may only
    // clear the reference.
    exitCriticalSectionPool();
    other.destroy(); // after the pool is gone: forgets only
    EXPECT_FALSE(other.isCreated());
}

TEST(CriticalSectionTest, InitAndDestroyAreGuarded)
{
    CriticalSection section;
    section.destroy(); // uninitialised: nothing
    ASSERT_TRUE(section.init());
    // Repeated init calls are not counted, so the single destroy below is enough to end the lock.
    ASSERT_TRUE(section.init()); // twice: still the one lock
    section.enter();
    section.leave();
    section.destroy();
    EXPECT_FALSE(section.initialised);
}

} // namespace
