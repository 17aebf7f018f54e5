#pragma once

#include <array>
#include <atomic>
#include <cstdint>

class EditorListener;

// One display of the incoming MIDI for the instrument panel: a key going
// down or up (key -1: every key up), the pitch wheel, the modulation wheel or
// a controller's new value.
struct EditorDisplay {
    enum Kind : uint8_t { kNote, kPitchBend, kModWheel, kController };
    Kind kind = kNote;
    bool on = false;
    int16_t number = 0;    // the key or the controller
    int16_t value = 0;     // the controller's value
    float position = 0.0f; // pitch bend -1..1, wheel 0..1
};

// The displays the audio thread leaves for the user-interface thread: one
// producer (the audio client's block render) and one consumer (the panel's
// timer). Neither waits, locks or allocates. When the consumer falls behind
// by a whole ring, later displays are dropped and the consumer is told once,
// after the ones that were kept, as every key going up: a key shown down for
// good is worse than one shown up too soon.
class EditorDisplayQueue {
public:
    static constexpr uint32_t kCapacity = 1024;

    // Audio thread. False when the ring was full and the display was dropped.
    bool push(const EditorDisplay& display) noexcept;

    // User-interface thread: hands every queued display to the listener in
    // the order they were pushed; answers how many there were.
    int drainTo(EditorListener& listener);
    // The same, handing them to nobody.
    void clear();

private:
    static_assert((kCapacity & (kCapacity - 1)) == 0);

    std::array<EditorDisplay, kCapacity> mRing{};
    // Counts of displays ever pushed and ever taken; the ring holds the
    // difference. Each is written by one side only.
    std::atomic<uint32_t> mPushed{0};
    std::atomic<uint32_t> mTaken{0};
    std::atomic<bool> mDropped{false};
};
