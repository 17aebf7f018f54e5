/*
 * Provides the sample heap and two kinds of block drawn from it, one raw and one with an aligned
 * view inside a raw allocation. Blocks reach memory through a replaceable system object, and
 * allocate() and resize() refuse to run until createSampleHeap() has set the shared heap flag.
 * Heap creation also decides whether locking is active, which every later lock() call consults.
 * The aligned block reuses the raw block's allocation, locking and freeing, and recomputes its own
 * pointer after the raw memory changes.
 */
#include "gp/MemoryBlock.h"

#include "platform/VirtualMemory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

const char* const kLowMemoryWarningText = "WARNING: memory is getting low.\nThis may cause dropouts or other artefacts!";

bool disableMemoryPaging = true;
std::atomic<bool> memoryLockingActive{false};
std::atomic<bool> lowMemoryWarningArmed{false};

namespace {

std::atomic<bool> heapExists{false};

void warnOnStderr(const char* caption, const char* text, int style)
{
    std::fprintf(stderr, "%s\n", text);
}

std::atomic<LowMemoryWarningHandler> warningHandler{&warnOnStderr};

SampleMemorySystem& platformSystem()
{
    static SampleMemorySystem system;
    return system;
}

// Null selects the platform system. The release store in setSampleMemorySystem pairs with the
// acquire load below, so a thread that sees a new pointer also sees the object behind it fully set
// up.
std::atomic<SampleMemorySystem*> currentSystem{nullptr};

SampleMemorySystem& memorySystem()
{
    SampleMemorySystem* system = currentSystem.load(std::memory_order_acquire);
    return system ? *system : platformSystem();
}

// Bytes to skip to reach the next multiple of alignment, from 0 to alignment - 1. With alignment
// 64, address 0x1010 has remainder 16 and needs 48; 0x1040 needs 0. The alignment must not be 0,
// which setAlignment ensures by storing 1 instead.
size_t paddingTo(const char* address, uint16_t alignment)
{
    const uintptr_t remainder = reinterpret_cast<uintptr_t>(address) % alignment;
    return remainder ? alignment - remainder : 0;
}

} // namespace

// Ignores initialBytes and cannot fail. A substitute may return false, which createSampleHeap
// reports as kMemoryHeapNotCreated.
bool SampleMemorySystem::createHeap(size_t initialBytes)
{
    return true; // the process heap grows on demand
}

void SampleMemorySystem::destroyHeap() {}

void* SampleMemorySystem::allocate(size_t bytes, bool zeroFill)
{
    return platform::allocateBlock(bytes, zeroFill);
}

void* SampleMemorySystem::reallocate(void* data, size_t oldBytes, size_t newBytes, bool zeroFill)
{
    return platform::reallocateBlock(data, oldBytes, newBytes, zeroFill);
}

void SampleMemorySystem::free(void* data, size_t bytes)
{
    platform::freeBlock(data, bytes);
}

uint64_t SampleMemorySystem::physicalMemoryBytes()
{
    return platform::physicalMemoryBytes();
}

bool SampleMemorySystem::setWorkingSetSize(uint64_t minimum, uint64_t maximum)
{
    return platform::raiseLockableMemory(minimum, maximum);
}

bool SampleMemorySystem::lock(void* data, size_t bytes)
{
    return platform::lockMemory(data, bytes);
}

void SampleMemorySystem::unlock(void* data, size_t bytes)
{
    platform::unlockMemory(data, bytes);
}

void setSampleMemorySystem(SampleMemorySystem* system)
{
    currentSystem.store(system, std::memory_order_release);
}

void setLowMemoryWarningHandler(LowMemoryWarningHandler handler)
{
    // Null is replaced before storing, so lock() can call the handler without checking it.
    warningHandler = handler ? handler : &warnOnStderr;
}

bool workingSetForPhysicalMemory(uint64_t totalBytes, WorkingSetSize& out)
{
    if (totalBytes <= kLockingMinPhysicalBytes)
        return false;
    const uint64_t reserved = totalBytes <= kSmallMachinePhysicalBytes ? 128ull << 20 : 256ull << 20;
    out.maximum = totalBytes - reserved;
    // The cap matters just above the 384 MB step: 400 MB gives a maximum of 144 MB, below the half
    // of 200 MB, so both limits become 144 MB. At 384 MB the result is minimum 192 MB, maximum 256
    // MB.
    out.minimum = std::min(totalBytes / 2, out.maximum);
    return true;
}

int createSampleHeap()
{
    // Comes before the existence check, so even a call that returns kMemoryHeapExists arms the
    // warning again.
    armLowMemoryWarning();
    if (heapExists)
        return kMemoryHeapExists;
    SampleMemorySystem& system = memorySystem();
    if (!system.createHeap(kSampleHeapInitialBytes))
        return kMemoryHeapNotCreated;
    heapExists = true;

    // From here on nothing can fail the call: locking is optional, so a small machine or a refused
    // working set still yields kMemoryOk, with locking left off.
    memoryLockingActive = false;
    if (!disableMemoryPaging)
        return kMemoryOk;
    WorkingSetSize workingSet;
    if (!workingSetForPhysicalMemory(system.physicalMemoryBytes(), workingSet))
        return kMemoryOk;
    if (system.setWorkingSetSize(workingSet.minimum, workingSet.maximum))
        memoryLockingActive = true;
    return kMemoryOk;
}

int destroySampleHeap()
{
    if (!heapExists)
        return kMemoryNoHeap;
    memorySystem().destroyHeap();
    heapExists = false;
    memoryLockingActive = false;
    return kMemoryOk;
}

bool sampleHeapExists()
{
    return heapExists;
}

// ---------------------------------------------------------------------------

MemoryBlock::MemoryBlock(bool ownsMemory) : mOwnsMemory(ownsMemory) {}

MemoryBlock::MemoryBlock(MemoryBlock&& other) noexcept
    : mLocked(std::exchange(other.mLocked, false)),
      mData(std::exchange(other.mData, nullptr)),
      mSize(std::exchange(other.mSize, 0)),
      mOwnsMemory(other.mOwnsMemory)
{
}

MemoryBlock::~MemoryBlock()
{
    // A derived block's own fields are already gone here, but freeing needs just the raw pointer
    // and size kept in this class.
    if (mOwnsMemory)
        MemoryBlock::release();
}

void MemoryBlock::detach()
{
    mData = nullptr;
    mSize = 0;
    // The lock belongs to the memory, which now has another owner.
    mLocked = false;
}

int MemoryBlock::allocate(size_t bytes, bool zeroFill)
{
    if (mData)
        return kMemoryAlreadyAllocated;
    if (!heapExists)
        return kMemoryNoHeap;
    void* memory = memorySystem().allocate(bytes, zeroFill);
    if (!memory)
        return kMemoryOutOfMemory;
    mData = static_cast<char*>(memory);
    mSize = bytes;
    return kMemoryOk;
}

int MemoryBlock::resize(size_t bytes, bool zeroFill)
{
    if (!mData)
        return kMemoryNotAllocated;
    if (bytes == 0) {
        // Virtual, so a derived block clears its own pointers too.
        release();
        return kMemoryOk;
    }
    const bool wasLocked = mLocked;
    // The lock covers the old address range, so it is dropped while mData and mSize still describe
    // that range. It is taken again below for the new one; a refusal there leaves the block
    // unlocked but the resize still succeeds.
    unlockRaw();
    if (!heapExists)
        return kMemoryNoHeap;
    void* memory = memorySystem().reallocate(mData, mSize, bytes, zeroFill);
    if (!memory)
        return kMemoryOutOfMemory;
    mData = static_cast<char*>(memory);
    mSize = bytes;
    if (wasLocked)
        lock();
    return kMemoryOk;
}

void MemoryBlock::unlockRaw()
{
    if (mLocked) {
        memorySystem().unlock(mData, mSize);
        mLocked = false;
    }
}

void MemoryBlock::release()
{
    if (!mData)
        return;
    // Must precede the free, and both calls need the raw pointer and size before they are cleared.
    unlockRaw();
    memorySystem().free(mData, mSize);
    mData = nullptr;
    mSize = 0;
}

void MemoryBlock::takeOver(MemoryBlock& other)
{
    if (&other == this)
        return;
    if (isAllocated())
        release();
    mData = other.mData;
    mSize = other.mSize;
    mLocked = other.mLocked;
    // Virtual, so an aligned source forgets its aligned pointer as well. Without this, two blocks
    // would refer to the same memory.
    other.detach();
}

void MemoryBlock::copyContents(const MemoryBlock& other)
{
    if (!isAllocated() || !other.isAllocated())
        return;
    std::memmove(mData, other.data(), std::min(mSize, other.size()));
}

bool MemoryBlock::lock()
{
    // True here means nothing was refused, not that the memory is locked; isLocked() tells that.
    if (!isAllocated() || !memoryLockingActive)
        return true;
    mLocked = memorySystem().lock(mData, mSize);
    // The exchange is reached only after a refusal, so successful locks leave the warning armed,
    // and of several threads failing at once just one reports it.
    if (!mLocked && lowMemoryWarningArmed.exchange(false))
        warningHandler.load()("", kLowMemoryWarningText, kLowMemoryWarningStyle);
    return mLocked;
}

// ---------------------------------------------------------------------------

AlignedMemoryBlock::AlignedMemoryBlock(bool ownsMemory) : MemoryBlock(ownsMemory) {}

// Passing other to the base moves only the base fields, so its aligned fields are still intact for
// the exchanges that follow.
AlignedMemoryBlock::AlignedMemoryBlock(AlignedMemoryBlock&& other) noexcept
    : MemoryBlock(std::move(other)),
      mAlignedSize(std::exchange(other.mAlignedSize, 0)),
      mAlignedData(std::exchange(other.mAlignedData, nullptr)),
      mAlignment(other.mAlignment)
{
}

void AlignedMemoryBlock::detach()
{
    MemoryBlock::detach();
    mAlignedData = nullptr;
    mAlignedSize = 0;
}

void AlignedMemoryBlock::placeAligned()
{
    mAlignedData = mData + paddingTo(mData, mAlignment);
}

int AlignedMemoryBlock::allocate(size_t bytes, bool zeroFill)
{
    // Padding is at most mAlignment - 1, so the extra mAlignment bytes always leave room for the
    // requested size.
    const int code = MemoryBlock::allocate(bytes + mAlignment, zeroFill);
    if (code != kMemoryOk)
        return code;
    placeAligned();
    mAlignedSize = bytes;
    return kMemoryOk;
}

int AlignedMemoryBlock::resize(size_t bytes, bool zeroFill)
{
    if (!mData)
        return kMemoryNotAllocated;
    // Handled here because the raw size below includes the alignment and would never reach the
    // base class as 0.
    if (bytes == 0) {
        release();
        return kMemoryOk;
    }
    // Measured from the pointers rather than computed from mAlignment, which may have changed
    // since the memory was placed, for instance through swap().
    const size_t oldOffset = static_cast<size_t>(mAlignedData - mData);
    const size_t kept = std::min(mAlignedSize, bytes);
    // Room for the padding in front, wherever the heap puts the new memory.
    const size_t raw = std::max(bytes + mAlignment, oldOffset + bytes);
    const int code = MemoryBlock::resize(raw, zeroFill);
    if (code != kMemoryOk)
        return code;
    placeAligned();
    const size_t newOffset = static_cast<size_t>(mAlignedData - mData);
    // Reallocation preserves the distance from the raw start, not the alignment, so the contents
    // may have to shift. Old and new positions can overlap, hence memmove.
    if (newOffset != oldOffset)
        std::memmove(mAlignedData, mData + oldOffset, kept);
    // The raw zero fill cannot be relied on for this range, which may hold old padding or bytes
    // left behind by the shift. Growing from 100 to 200 clears usable bytes 100 to 199.
    if (zeroFill && bytes > kept)
        std::memset(mAlignedData + kept, 0, bytes - kept);
    mAlignedSize = bytes;
    return kMemoryOk;
}

void AlignedMemoryBlock::release()
{
    mAlignedData = nullptr;
    mAlignedSize = 0;
    MemoryBlock::release();
}

void AlignedMemoryBlock::takeOver(MemoryBlock& other)
{
    if (&other == this)
        return;
    if (isAllocated())
        release();
    // Reads through the public virtual accessors because a derived class cannot touch protected
    // members through a MemoryBlock reference. All values must be read before detach() clears
    // them.
    mData = static_cast<char*>(other.data());
    mAlignedData = static_cast<char*>(other.alignedData());
    mSize = other.size();
    mAlignedSize = other.alignedSize();
    mLocked = other.isLocked();
    other.detach();
}

void AlignedMemoryBlock::copyContents(const MemoryBlock& other)
{
    if (!isAllocated() || !other.isAllocated())
        return;
    std::memmove(mAlignedData, other.data(), std::min(mAlignedSize, other.size()));
}

void AlignedMemoryBlock::copyAligned(const AlignedMemoryBlock& other)
{
    if (!isAllocated() || !other.isAllocated())
        return;
    std::memmove(mAlignedData, other.alignedData(), std::min(mAlignedSize, other.alignedSize()));
}

// Each alignment stays with its block, so a block may hold data placed for the other's alignment
// until its next resize() places it anew.
void AlignedMemoryBlock::swap(AlignedMemoryBlock& other)
{
    std::swap(mData, other.mData);
    std::swap(mAlignedData, other.mAlignedData);
    std::swap(mSize, other.mSize);
    std::swap(mAlignedSize, other.mAlignedSize);
    std::swap(mLocked, other.mLocked);
}
