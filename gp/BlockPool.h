#pragma once

#include "gp/CriticalSection.h"

#include <cstddef>
#include <cstdint>
#include <new>

// Thrown when a pool has no free item and cannot make another chunk.
class PoolExhausted : public std::bad_alloc {
public:
    const char* what() const noexcept override { return "bad allocation"; }
};

// Hands out items of one size from chunks of many, so that small objects made
// and freed often cost no call into the general heap. Chunks double in item
// count up to a cap set by a byte limit; an emptied chunk other than the first
// goes back at once. Items are aligned for pointers (for 32 bytes with
// kAligned). Not thread-safe; see LockedBlockPool.
class BlockPool {
public:
    enum Flags : int {
        kSingleChunk = 1, // never make a second chunk
        kAligned = 4,     // items start on 32-byte boundaries
    };
    static constexpr int kAlignedBoundary = 32;
    static constexpr int kDefaultChunkByteLimit = 256 << 20;

    BlockPool() = default;
    // Releases nothing: the owner calls releaseAll first.
    virtual ~BlockPool() = default;
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;

    // Sets the pool up and makes the first chunk (a failure there shows at
    // the next allocate). A byte limit of 0 or less means 256 MiB. True at
    // once, changing nothing, when configured already; false for a negative
    // item size.
    bool configure(int itemSize, int initialItems, int chunkByteLimit, int flags);
    // Every item is itemSize bytes; the size argument is ignored. Never null:
    // throws PoolExhausted.
    void* allocate(size_t size = 0);
    // Null is ignored; anything else must come from this pool's allocate.
    void free(void* item);
    // Gives back every chunk; items still out become invalid.
    void releaseAll();

    bool isConfigured() const { return mConfigured; }
    int itemSize() const { return mItemSize; }
    int slotSize() const { return mSlotSize; }
    int itemsPerChunk() const { return mItemsPerChunk; }
    int largestChunkItems() const { return mLargestChunkItems; }
    int maxItemsPerChunk() const { return mMaxItemsPerChunk; }
    int chunkHeaderSize() const { return mChunkHeaderSize; }
    int itemHeaderSize() const { return mItemHeaderSize; }
    int flags() const { return mFlags; }

protected:
    // Raw chunk memory; null or an exception means none.
    virtual void* allocateRaw(size_t bytes) = 0;
    virtual void freeRaw(void* memory) = 0;

private:
    struct Chunk {
        Chunk* prevChunk;
        Chunk* nextChunk;
        Chunk* availableNext; // towards the tail
        Chunk* availablePrev;
        void* freeList;
        int32_t used;
        int32_t capacity;
    };

    bool addChunk();
    void pushAvailable(Chunk* chunk);
    void unlinkAvailable(Chunk* chunk);
    void unlinkChunk(Chunk* chunk);

    int mItemSize = 0;
    int mSlotSize = 0;
    int mItemsPerChunk = 0;
    int mLargestChunkItems = 0;
    int mMaxItemsPerChunk = 0;
    int mChunkHeaderSize = 0;
    int mItemHeaderSize = 0;
    int mFlags = 0;
    bool mConfigured = false;
    Chunk* mFirstChunk = nullptr;
    Chunk* mLastChunk = nullptr;
    Chunk* mAvailableTail = nullptr;
    Chunk* mAvailableHead = nullptr;
};

// Chunks from the global allocation operators.
class GlobalBlockPool : public BlockPool {
protected:
    void* allocateRaw(size_t bytes) override;
    void freeRaw(void* memory) override;
};

// Names an allocator for diagnostics.
class AllocatorTag {
public:
    virtual ~AllocatorTag() = default;
    const char* name = "?";
};

class NamedBlockPool : public GlobalBlockPool {
public:
    bool configure(int itemSize, int initialItems, int chunkByteLimit, int flags);
    void release();

    AllocatorTag tag;
};

// A pool shared between threads through its lock: every user holds lock()
// around allocate and free. The pool does not take it itself.
class LockedBlockPool : public NamedBlockPool {
public:
    bool configure(int itemSize, int initialItems, int chunkByteLimit, int flags);
    void release();
    CriticalSection& lock() { return mLock; }

private:
    CriticalSection mLock;
};

// The GUI's pool of update-region nodes: the first init configures it, the
// last exit releases it.
constexpr int kRegionNodeBytes = 24;
constexpr int kRegionPoolFirstItems = 8192;
bool initRegionPool(int itemSize = kRegionNodeBytes);
void exitRegionPool();
LockedBlockPool& regionPool();
LockedBlockPool& criticalSectionPool();
