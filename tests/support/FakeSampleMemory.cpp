/*
 * Backs the sample memory with ordinary heap blocks whose failures and placement a test scripts
 * through public fields. Allocating and reallocating both spend one unit of the failure budget,
 * then go through place(), which records the real base of every address handed out. free() needs
 * that record, since an offset address cannot go to std::free. The scope class installs the fake
 * around a test and puts the settings back.
 */
#include "support/FakeSampleMemory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

bool FakeSampleMemory::createHeap(size_t initialBytes)
{
    ++heapCreations;
    return heapCreatable;
}

bool FakeSampleMemory::takeAllocation()
{
    // The budget stays at 0 once spent: with 2, two requests succeed and later ones fail until a
    // test resets it. A negative value is never counted down.
    if (failAllocationsAfter == 0)
        return false;
    if (failAllocationsAfter > 0)
        --failAllocationsAfter;
    return true;
}

void* FakeSampleMemory::place(size_t bytes, bool zeroFill)
{
    const size_t offset = placements.empty() ? 0 : placements[mNextPlacement++ % placements.size()];
    // aligned_alloc wants a multiple of the alignment: offset 8 and 100 bytes round up to 128,
    // plus 64 makes 192.
    void* base = std::aligned_alloc(64, (offset + bytes + 63) / 64 * 64 + 64);
    if (!base)
        return nullptr;
    char* p = static_cast<char*>(base) + offset;
    // Fresh memory is never zero unless asked for, to catch reliance on it.
    std::memset(p, zeroFill ? 0 : 0xCD, bytes);
    mBases[p] = base;
    return p;
}

void* FakeSampleMemory::allocate(size_t bytes, bool zeroFill)
{
    return takeAllocation() ? place(bytes, zeroFill) : nullptr;
}

void* FakeSampleMemory::reallocate(void* data, size_t oldBytes, size_t newBytes, bool zeroFill)
{
    if (!takeAllocation())
        return nullptr;
    // Always move, so that every resize shows whether contents follow.
    char* p = static_cast<char*>(place(newBytes, false));
    if (!p)
        return nullptr;
    std::memcpy(p, data, std::min(oldBytes, newBytes));
    if (newBytes > oldBytes)
        std::memset(p + oldBytes, zeroFill ? 0 : 0xCD, newBytes - oldBytes);
    // Freed only after the copy, so a failed request leaves the old block intact.
    free(data, oldBytes);
    return p;
}

void FakeSampleMemory::free(void* data, size_t bytes)
{
    auto it = mBases.find(data);
    if (it == mBases.end())
        return;
    std::free(it->second);
    mBases.erase(it);
    lockedRanges.erase(data);
}

bool FakeSampleMemory::setWorkingSetSize(uint64_t minimum, uint64_t maximum)
{
    workingSetMinimum = minimum;
    workingSetMaximum = maximum;
    return workingSetAccepted;
}

bool FakeSampleMemory::lock(void* data, size_t bytes)
{
    ++lockCalls;
    if (!lockAccepted)
        return false;
    lockedRanges[data] = bytes;
    return true;
}

void FakeSampleMemory::unlock(void* data, size_t bytes)
{
    ++unlockCalls;
    lockedRanges.erase(data);
}

FakeSampleMemoryScope::FakeSampleMemoryScope(bool createHeap) : mPagingSetting(disableMemoryPaging)
{
    destroySampleHeap();
    setSampleMemorySystem(&system);
    disableMemoryPaging = true;
    if (createHeap)
        createSampleHeap();
}

FakeSampleMemoryScope::~FakeSampleMemoryScope()
{
    // The heap goes while the fake is still installed; the member system is destroyed only after
    // this body.
    destroySampleHeap();
    setSampleMemorySystem(nullptr);
    disableMemoryPaging = mPagingSetting;
    lowMemoryWarningArmed = false;
    setLowMemoryWarningHandler(nullptr);
}
