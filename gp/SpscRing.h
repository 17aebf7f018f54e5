#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

// A fixed ring of records that one thread writes and one other thread reads,
// without a lock or an allocation: the writer may be the audio thread. A full
// ring refuses the record and counts it.
template <class T, size_t Capacity>
class SpscRing {
public:
    static constexpr size_t kCapacity = Capacity;

    // Writer: false (and counted) when the ring is full.
    bool push(const T& item) noexcept
    {
        const uint64_t written = mWritten.load(std::memory_order_relaxed);
        if (written - mRead.load(std::memory_order_acquire) >= Capacity) {
            mRefused.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        mItems[written % Capacity] = item;
        mWritten.store(written + 1, std::memory_order_release);
        return true;
    }

    // Reader: the oldest record, or false when none waits.
    bool pop(T& out) noexcept
    {
        const uint64_t read = mRead.load(std::memory_order_relaxed);
        if (read == mWritten.load(std::memory_order_acquire))
            return false;
        out = mItems[read % Capacity];
        mRead.store(read + 1, std::memory_order_release);
        return true;
    }

    // Records refused since the start, or since takeRefused last answered.
    uint64_t refused() const noexcept { return mRefused.load(std::memory_order_relaxed); }
    uint64_t takeRefused() noexcept { return mRefused.exchange(0, std::memory_order_relaxed); }

private:
    std::array<T, Capacity> mItems{};
    std::atomic<uint64_t> mWritten{0};
    std::atomic<uint64_t> mRead{0};
    std::atomic<uint64_t> mRefused{0};
};
