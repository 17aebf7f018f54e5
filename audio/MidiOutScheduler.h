#pragma once

#include "gp/SpscRing.h"
#include "platform/Threads.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

namespace audio {

// Short MIDI messages the audio thread sends at frames of its blocks. The
// audio thread only writes a ring (it is the one producer) and wakes the
// sender thread, which sends each message once the monotonic clock reaches
// its time; messages due at the same time keep their order. A full ring
// drops the message and counts it: the audio thread never waits, allocates
// or calls the MIDI system.
class MidiOutScheduler {
public:
    struct Message {
        int64_t dueMicroseconds = 0; // on platform::monotonicMicroseconds()
        uint32_t port = 0;
        uint8_t bytes[3] = {};
    };
    using Send = std::function<void(const Message&)>;

    MidiOutScheduler() = default;
    ~MidiOutScheduler() { stop(); }
    MidiOutScheduler(const MidiOutScheduler&) = delete;
    MidiOutScheduler& operator=(const MidiOutScheduler&) = delete;

    // Audio thread: false (and counted) when the ring is full.
    bool push(const Message& message) noexcept;
    uint64_t dropped() const noexcept { return mRing.refused(); }

    // User-interface thread. start runs the sender; stop sends what still
    // waits at once, then ends it.
    void start(Send send);
    void stop();
    bool running() const { return mSender.joinable(); }

    // The consumer's side, for a caller that runs no sender: the oldest
    // message still in the ring.
    bool pop(Message& out) noexcept;

    static constexpr size_t kCapacity = 1024;
    // Longest sleep of the sender without anything due.
    static constexpr int64_t kIdleWaitMicroseconds = 1000000;

private:
    void senderLoop();

    SpscRing<Message, kCapacity> mRing;
    platform::Semaphore mWake;
    std::atomic<bool> mStop{false};
    Send mSend;
    std::thread mSender;
};

} // namespace audio
