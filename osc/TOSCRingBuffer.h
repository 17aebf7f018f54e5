#pragma once

#include "osc/UDP.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

// A single-producer single-consumer ring of a power-of-two number of slots,
// of which one always stays empty. The producer fills the slot at the write
// index and publishes it by moving the index; the consumer reads the slot at
// the read index and releases it by moving that index. Nothing else is shared.
template <class T>
class TOSCRing {
public:
    // The requested count raised to a power of two, at least 2.
    explicit TOSCRing(int requestedSlots) : mSlotCount(roundSlots(requestedSlots)), mSlots(new T[mSlotCount]) {}

    static int roundSlots(int requested)
    {
        int count = 2;
        while (count < requested && count < (1 << 30))
            count <<= 1;
        return count;
    }

    int slotCount() const { return mSlotCount; }
    int32_t mask() const { return mSlotCount - 1; }

    int freeSlots() const
    {
        const int32_t r = mRead.load(std::memory_order_acquire);
        const int32_t w = mWrite.load(std::memory_order_relaxed);
        return mSlotCount - 1 - ((w - r) & mask());
    }

    // Producer: the slot to fill, or null when the ring is full.
    T* writeSlot()
    {
        const int32_t w = mWrite.load(std::memory_order_relaxed);
        if (((w + 1) & mask()) == mRead.load(std::memory_order_acquire))
            return nullptr;
        return &mSlots[w];
    }
    void publish() { mWrite.store((mWrite.load(std::memory_order_relaxed) + 1) & mask(), std::memory_order_release); }

    bool push(T value)
    {
        T* slot = writeSlot();
        if (!slot)
            return false;
        *slot = std::move(value);
        publish();
        return true;
    }

    // Consumer: the oldest published slot, or null when the ring is empty.
    T* readSlot()
    {
        const int32_t r = mRead.load(std::memory_order_relaxed);
        if (r == mWrite.load(std::memory_order_acquire))
            return nullptr;
        return &mSlots[r];
    }
    void release() { mRead.store((mRead.load(std::memory_order_relaxed) + 1) & mask(), std::memory_order_release); }

    bool pop(T& out)
    {
        T* slot = readSlot();
        if (!slot)
            return false;
        out = std::move(*slot);
        release();
        return true;
    }

    // Any slot, for filling them all before the ring is shared.
    T& slotAt(int index) { return mSlots[index]; }

    int32_t readIndex() const { return mRead.load(std::memory_order_acquire); }
    int32_t writeIndex() const { return mWrite.load(std::memory_order_acquire); }

private:
    const int mSlotCount;
    std::unique_ptr<T[]> mSlots;
    // Apart, so that the two sides do not share a cache line.
    alignas(64) std::atomic<int32_t> mRead{0};
    alignas(64) std::atomic<int32_t> mWrite{0};
};

// The outbound packet queue: each slot holds a destination and a buffer of
// fixed capacity, allocated once, into which a packet is written in place.
class TOSCRingBuffer {
public:
    struct Slot {
        UDP::Endpoint destination;
        std::unique_ptr<uint8_t[]> buffer;
        size_t capacity = 0;
        size_t length = 0;
    };

    TOSCRingBuffer(int requestedSlots, size_t slotCapacity);

    int slotCount() const { return mRing.slotCount(); }
    size_t slotCapacity() const { return mSlotCapacity; }
    int freeSlots() const { return mRing.freeSlots(); }

    // Producer: the buffer of the next slot, now addressed to destination;
    // null for an incomplete destination or a full ring.
    uint8_t* reserve(const UDP::Endpoint& destination);
    // Producer: publishes the reserved slot with the packet's length. A length
    // beyond the slot's capacity is refused and nothing is published.
    bool commit(size_t length);

    // Consumer: the oldest committed slot or null, then its release.
    const Slot* front() { return mRing.readSlot(); }
    void pop() { mRing.release(); }

private:
    TOSCRing<Slot> mRing;
    size_t mSlotCapacity;
};
