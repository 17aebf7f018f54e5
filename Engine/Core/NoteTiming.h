#pragma once

// Notes placed on the song's clock: an instrument's input quantisation
// moves a note (and, in note_on_off mode, its release) to the next point of
// its grid, and a zone with retrigger on plays its note again every few
// clock ticks while the key is held.

#include <cstdint>

// Clock ticks (24 per quarter note) in a whole note.
constexpr int kClockTicksPerWholeNote = 96;
// The replay interval of a zone whose clock count is not set.
constexpr int kDefaultRetriggerTicks = 96;
constexpr int kRetriggerQueueLength = 128;

// Where the song's clock stands at the start of the block being dispatched.
struct NoteClock {
    double songPosition = 0.0; // in clock ticks
    double ticksPerFrame = 0.0;
    bool running = false;
};

// The frame of the block at which a note played at frameOffset sounds on a
// grid of noteValue x 24 ticks: the first frame at or after the next grid
// point, never before frameOffset (a note played on a grid point sounds at
// once). A grid shorter than one tick, or a clock that does not move,
// quantises nothing.
int32_t quantisedFrame(float noteValue, const NoteClock& clock, int32_t frameOffset) noexcept;

// A note that a zone plays again once the clock reaches due (in ticks).
struct RetriggerEntry {
    double due = 0.0;
    int16_t slot = 0;
    int16_t zone = 0;
    uint8_t channel = 1;
    uint8_t key = 0; // as received
    uint8_t velocity = 0;
};

// The notes waiting to be played again, in the order they were queued.
// Audio thread only.
class RetriggerQueue {
public:
    // False (nothing queued) when the queue is full.
    bool append(const RetriggerEntry& entry) noexcept;
    // Removes every entry of the key, whatever its channel; the others keep their order.
    void removeKey(uint8_t key) noexcept;
    // Removes every entry of the slot; the others keep their order.
    void removeSlot(int slot) noexcept;
    void clear() noexcept { mCount = 0; }
    // Every entry falls due at the first check: the clock went back to 0.
    void makeAllDue() noexcept;
    int count() const noexcept { return mCount; }
    const RetriggerEntry& operator[](int i) const noexcept { return mEntries[i]; }

private:
    RetriggerEntry mEntries[kRetriggerQueueLength];
    int mCount = 0;
};
