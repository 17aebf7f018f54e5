#pragma once

#include <atomic>
#include <cstdint>

namespace platform {
class Event;
}

// A manual- or auto-reset event. create and close belong to the owner; once
// created, any thread may set, reset and wait.
class Event {
public:
    static constexpr uint32_t kWaitSignalled = 0;
    static constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;
    static constexpr int kNoTimeout = -1;

    Event() = default;
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // Creates the event unless it exists already; an existing event keeps its
    // reset mode and state.
    void create(bool manualReset, bool initiallySignalled);
    void close();
    bool isCreated() const { return mHandle.load(std::memory_order_acquire) != nullptr; }
    bool isManualReset() const { return mManualReset; }

    // False when the event was never created.
    bool set();
    bool reset();
    // Waits without limit: kWaitSignalled, or kWaitFailed without an event.
    uint32_t wait();
    // True when signalled within the time (negative: no limit). An auto-reset
    // event is reset by the wait that sees it.
    bool waitFor(int milliseconds);
    // waitFor(0): also consumes the signal of an auto-reset event.
    bool isSignaled();

private:
    std::atomic<platform::Event*> mHandle{nullptr};
    bool mManualReset = false;
};
