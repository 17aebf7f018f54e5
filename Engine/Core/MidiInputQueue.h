#pragma once

#include <array>
#include <atomic>
#include <cstdint>

// One channel message for the audio thread, stamped with the frame of the
// engine's clock at which it is due.
struct TimedMidiEvent {
    int64_t frame = 0;
    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
};

// Hands MIDI from one producer thread (the MIDI reader, a test) to the audio
// thread: a fixed ring with atomic indices. A full ring drops the new event
// and counts it.
class MidiInputQueue {
public:
    static constexpr uint32_t kCapacity = 1024; // a power of two

    bool push(const TimedMidiEvent& event) noexcept
    {
        const uint32_t head = mHead.load(std::memory_order_relaxed);
        if (head - mTail.load(std::memory_order_acquire) >= kCapacity) {
            mDropped.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        mEvents[head & (kCapacity - 1)] = event;
        mHead.store(head + 1, std::memory_order_release);
        return true;
    }

    // Consumer: the oldest event, left in place.
    bool peek(TimedMidiEvent& event) const noexcept
    {
        const uint32_t tail = mTail.load(std::memory_order_relaxed);
        if (tail == mHead.load(std::memory_order_acquire))
            return false;
        event = mEvents[tail & (kCapacity - 1)];
        return true;
    }

    void pop() noexcept { mTail.store(mTail.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

    uint32_t dropped() const noexcept { return mDropped.load(std::memory_order_relaxed); }

private:
    std::array<TimedMidiEvent, kCapacity> mEvents{};
    std::atomic<uint32_t> mHead{0};
    std::atomic<uint32_t> mTail{0};
    std::atomic<uint32_t> mDropped{0};
};
