#pragma once

#include "gp/MemoryBlock.h"

#include <cstdint>
#include <map>
#include <vector>

// A stand-in for the operating system under the sample memory: counts and
// scripts heap creation, allocation failures, locking and the machine's size.
// Memory comes from the real heap, placed at a scripted distance past a
// 64-byte boundary so that tests can see blocks move and misalign.
class FakeSampleMemory : public SampleMemorySystem {
public:
    bool createHeap(size_t initialBytes) override;
    void* allocate(size_t bytes, bool zeroFill) override;
    void* reallocate(void* data, size_t oldBytes, size_t newBytes, bool zeroFill) override;
    void free(void* data, size_t bytes) override;
    uint64_t physicalMemoryBytes() override { return physicalBytes; }
    bool setWorkingSetSize(uint64_t minimum, uint64_t maximum) override;
    bool lock(void* data, size_t bytes) override;
    void unlock(void* data, size_t bytes) override;

    bool heapCreatable = true;
    int failAllocationsAfter = -1; // allocations and reallocations that still succeed; -1: all
    uint64_t physicalBytes = 1024ull << 20;
    bool workingSetAccepted = true;
    bool lockAccepted = true;
    // Offsets from a 64-byte boundary handed out in turn, one per allocation.
    std::vector<size_t> placements{8};

    int heapCreations = 0;
    int lockCalls = 0;
    int unlockCalls = 0;
    uint64_t workingSetMinimum = 0;
    uint64_t workingSetMaximum = 0;
    std::map<void*, size_t> lockedRanges;

    size_t liveBlocks() const { return mBases.size(); }

private:
    bool takeAllocation();
    void* place(size_t bytes, bool zeroFill);

    std::map<void*, void*> mBases; // handed-out address -> real allocation
    size_t mNextPlacement = 0;
};

// Installs a FakeSampleMemory and a fresh sample heap for one test, with
// paging disabled and locking active; restores the platform on exit.
class FakeSampleMemoryScope {
public:
    explicit FakeSampleMemoryScope(bool createHeap = true);
    ~FakeSampleMemoryScope();
    FakeSampleMemoryScope(const FakeSampleMemoryScope&) = delete;
    FakeSampleMemoryScope& operator=(const FakeSampleMemoryScope&) = delete;

    FakeSampleMemory system;

private:
    bool mPagingSetting;
};
