/*
 * Carves fixed-size slots out of larger chunks and recycles them through a free list inside each
 * chunk. Once configure has run, allocate takes from the tail of the list of chunks with free
 * slots and adds a chunk when that list is empty; free finds the owning chunk through the word in
 * front of the item. The subclasses add the memory source, a name and a lock, and a use count at
 * the end lets several users share one locked pool.
 */
#include "gp/BlockPool.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace {

// Works for any multiple above 0, not just powers of two: 33 with multiple 32 gives 64, while 32
// stays 32.
size_t roundUp(size_t value, size_t multiple)
{
    return (value + multiple - 1) / multiple * multiple;
}

void*& slotWord(void* slot)
{
    return *static_cast<void**>(slot);
}

} // namespace

bool BlockPool::configure(int itemSize, int initialItems, int chunkByteLimit, int flags)
{
    if (mConfigured)
        return true;
    if (itemSize < 0)
        return false;
    const bool aligned = (flags & kAligned) != 0;
    mFlags = flags;
    mChunkHeaderSize = static_cast<int>(aligned ? roundUp(sizeof(Chunk), kAlignedBoundary) : sizeof(Chunk));
    // The slot header holds the owning chunk, or the next free slot.
    mItemHeaderSize = aligned ? kAlignedBoundary : static_cast<int>(sizeof(void*));
    mItemSize = itemSize;
    const int64_t unrounded = static_cast<int64_t>(itemSize) + mItemHeaderSize;
    // With 8-byte pointers a 20-byte item needs 28 bytes with its header and gets a 32-byte slot,
    // which keeps the next slot's header word aligned. The 64-bit sum lets a size near INT_MAX be
    // refused below instead of wrapping.
    const int64_t slot = static_cast<int64_t>(roundUp(static_cast<size_t>(unrounded), aligned ? kAlignedBoundary : sizeof(void*)));
    if (slot > INT_MAX)
        return false;
    mSlotSize = static_cast<int>(slot);
    const int64_t limit = chunkByteLimit > 0 ? chunkByteLimit : kDefaultChunkByteLimit;
    mMaxItemsPerChunk = static_cast<int>(std::max<int64_t>(limit / unrounded, 1));
    // A chunk of no items could never hand one out.
    mItemsPerChunk = mLargestChunkItems = std::max(initialItems, 1);
    addChunk();
    mConfigured = true;
    return true;
}

bool BlockPool::addChunk()
{
    // Testing mFirstChunk too lets a single-chunk pool try again when its first chunk could not be
    // had.
    if ((mFlags & kSingleChunk) && mFirstChunk)
        return false;
    const int n = mItemsPerChunk;
    const bool aligned = (mFlags & kAligned) != 0;
    // Bounds the item count before the multiplication, so that the byte count below cannot wrap
    // round to a small block.
    const size_t maxSlots = (SIZE_MAX - mChunkHeaderSize - kAlignedBoundary) / static_cast<size_t>(mSlotSize);
    if (static_cast<size_t>(n) > maxSlots)
        return false;
    const size_t bytes = static_cast<size_t>(mSlotSize) * n + mChunkHeaderSize + (aligned ? kAlignedBoundary : 0);

    void* raw = nullptr;
    try {
        raw = allocateRaw(bytes);
    } catch (...) {
        raw = nullptr;
    }
    if (!raw)
        return false;

    // The chunk record sits at the very start of the raw block, which is why freeRaw can later be
    // given the chunk pointer itself.
    auto* chunk = new (raw) Chunk{};
    chunk->capacity = n;
    chunk->prevChunk = mLastChunk;
    if (mLastChunk)
        mLastChunk->nextChunk = chunk;
    else
        mFirstChunk = chunk;
    mLastChunk = chunk;
    pushAvailable(chunk);

    char* slots = static_cast<char*>(raw) + mChunkHeaderSize;
    if (aligned)
        slots = reinterpret_cast<char*>(roundUp(reinterpret_cast<uintptr_t>(slots), kAlignedBoundary));
    // Each free slot points to the one below it, so the highest goes first.
    void* below = nullptr;
    for (int i = 0; i < n; ++i) {
        void* slot = slots + static_cast<size_t>(i) * mSlotSize;
        slotWord(slot) = below;
        below = slot;
    }
    chunk->freeList = below;

    mLargestChunkItems = std::max(mLargestChunkItems, n);
    // Sets the size of the next chunk: after a first one of 8192 items come 16384, then 32768,
    // until mMaxItemsPerChunk stops the doubling.
    if (mItemsPerChunk >= mLargestChunkItems)
        mItemsPerChunk = static_cast<int>(std::min<int64_t>(2 * static_cast<int64_t>(mItemsPerChunk), mMaxItemsPerChunk));
    return true;
}

// Chunks enter at the head while allocate draws from the tail, so the chunk in use is filled up
// before a newly added one is touched.
void BlockPool::pushAvailable(Chunk* chunk)
{
    chunk->availablePrev = nullptr;
    chunk->availableNext = mAvailableHead;
    if (mAvailableHead)
        mAvailableHead->availablePrev = chunk;
    mAvailableHead = chunk;
    if (!mAvailableTail)
        mAvailableTail = chunk;
}

void BlockPool::unlinkAvailable(Chunk* chunk)
{
    if (chunk->availablePrev)
        chunk->availablePrev->availableNext = chunk->availableNext;
    else
        mAvailableHead = chunk->availableNext;
    if (chunk->availableNext)
        chunk->availableNext->availablePrev = chunk->availablePrev;
    else
        mAvailableTail = chunk->availablePrev;
    chunk->availableNext = chunk->availablePrev = nullptr;
}

void BlockPool::unlinkChunk(Chunk* chunk)
{
    if (chunk->prevChunk)
        chunk->prevChunk->nextChunk = chunk->nextChunk;
    else
        mFirstChunk = chunk->nextChunk;
    if (chunk->nextChunk)
        chunk->nextChunk->prevChunk = chunk->prevChunk;
    else
        mLastChunk = chunk->prevChunk;
}

void* BlockPool::allocate(size_t)
{
    if (!mConfigured)
        throw PoolExhausted();
    if (!mAvailableTail && !addChunk())
        throw PoolExhausted();
    Chunk* chunk = mAvailableTail;
    void* slot = chunk->freeList;
    // The link to the next free slot must be read out of the word before the owning chunk is
    // stored over it.
    chunk->freeList = slotWord(slot);
    slotWord(slot) = chunk;
    // A full chunk leaves the list, so a listed chunk has at least one free slot and the freeList
    // taken above is not null.
    if (++chunk->used >= chunk->capacity)
        unlinkAvailable(chunk);
    return static_cast<char*>(slot) + mItemHeaderSize;
}

void BlockPool::free(void* item)
{
    if (!item)
        return;
    void* slot = static_cast<char*>(item) - mItemHeaderSize;
    auto* chunk = static_cast<Chunk*>(slotWord(slot));
    slotWord(slot) = chunk->freeList;
    chunk->freeList = slot;
    // Tested before the count drops, because a full chunk is off the list and has to go back on. A
    // chunk of one item is put on here and taken off again below.
    if (chunk->used >= chunk->capacity)
        pushAvailable(chunk);
    if (--chunk->used > 0)
        return;
    // The oldest chunk stays, so that a pool in steady use keeps its memory.
    if (chunk == mFirstChunk)
        return;
    // Steps the next size back to that of the chunk being dropped. Otherwise a chunk emptied and
    // needed again by turns would return twice as large each time, up to the cap.
    if (mLargestChunkItems <= chunk->capacity)
        mItemsPerChunk = mLargestChunkItems;
    unlinkAvailable(chunk);
    unlinkChunk(chunk);
    chunk->~Chunk();
    freeRaw(chunk);
}

void BlockPool::releaseAll()
{
    if (!mConfigured)
        return;
    Chunk* chunk = mFirstChunk;
    while (chunk) {
        // The link lives inside the block, so it is read before the block is freed.
        Chunk* next = chunk->nextChunk;
        freeRaw(chunk);
        chunk = next;
    }
    mFirstChunk = mLastChunk = mAvailableHead = mAvailableTail = nullptr;
    mConfigured = false;
}

// ---------------------------------------------------------------------------

void* GlobalBlockPool::allocateRaw(size_t bytes)
{
    // Throws std::bad_alloc instead of returning null; addChunk catches it and reports failure.
    return ::operator new(bytes);
}

void GlobalBlockPool::freeRaw(void* memory)
{
    ::operator delete(memory);
}

bool NamedBlockPool::configure(int itemSize, int initialItems, int chunkByteLimit, int flags)
{
    if (!BlockPool::configure(itemSize, initialItems, chunkByteLimit, flags))
        return false;
    tag.name = "memory";
    return true;
}

void NamedBlockPool::release()
{
    releaseAll();
}

bool LockedBlockPool::configure(int itemSize, int initialItems, int chunkByteLimit, int flags)
{
    // Checked before the lock is touched, so that a second configure does not initialise a lock
    // already in use.
    if (isConfigured())
        return true;
    if (!mLock.init())
        return false;
    if (!NamedBlockPool::configure(itemSize, initialItems, chunkByteLimit, flags)) {
        mLock.destroy();
        return false;
    }
    return true;
}

void LockedBlockPool::release()
{
    if (!isConfigured())
        return;
    NamedBlockPool::release();
    // The lock goes last and is not taken here, so the caller must make sure that no other thread
    // still uses the pool.
    mLock.destroy();
}

// ---------------------------------------------------------------------------

namespace {

int regionPoolUsers = 0;

} // namespace

LockedBlockPool& regionPool()
{
    static LockedBlockPool pool;
    return pool;
}

bool initRegionPool(int itemSize)
{
    // The call that finds the count at 0 configures the pool with its item size; sizes passed by
    // later callers have no effect until the last exit.
    if (regionPoolUsers++ > 0)
        return true;
    if (regionPool().configure(itemSize, kRegionPoolFirstItems, 0, 0))
        return true;
    // Takes back the increment above, so that the next init tries to configure again.
    regionPoolUsers = 0;
    return false;
}

void exitRegionPool()
{
    if (regionPoolUsers == 0)
        return;
    if (--regionPoolUsers == 0)
        regionPool().release();
}
