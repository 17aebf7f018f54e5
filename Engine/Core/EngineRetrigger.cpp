// The retrigger queue of the engine: zones with retrigger on play their note
// again on the song's clock while the key is held.

#include "Engine/Core/Engine.h"
#include "Engine/Model/Zone.h"

#include <algorithm>
#include <bitset>
#include <cmath>

void Engine::queueRetrigger(int slot, int zoneIndex, const Zone& zone, uint8_t channel, uint8_t key,
                            uint8_t velocity, int32_t frameOffset) noexcept
{
    const int32_t interval = zone.mRetriggerInfo.clockCount > 0 ? zone.mRetriggerInfo.clockCount
                                                                : kDefaultRetriggerTicks;
    RetriggerEntry entry;
    // The whole tick at which the note sounds (its frame in the block on the
    // clock), plus the interval: replays stay on whole ticks and never drift.
    // A note started on a tick may come out a hair below it in doubles.
    const NoteClock& clock = dispatchClock();
    entry.due = std::trunc(clock.songPosition + frameOffset * clock.ticksPerFrame + 1e-6) + interval;
    entry.slot = static_cast<int16_t>(slot);
    entry.zone = static_cast<int16_t>(zoneIndex);
    entry.channel = channel;
    entry.key = key;
    entry.velocity = velocity;
    mRetriggers.append(entry); // a full queue leaves the note unrepeated; it still sounds
}

void Engine::replayRetriggers(int frames) noexcept
{
    const double step = mNoteClock.ticksPerFrame;
    if (!mNoteClock.running || mRetriggers.count() == 0 || !(step > 0.0) || frames <= 0)
        return;
    const double end = mNoteClock.songPosition + frames * step;
    // The replays change the queue (a note-off drops its key's entries, the
    // note-on queues them anew), so the due ones are taken first.
    RetriggerEntry due[kRetriggerQueueLength];
    int count = 0;
    for (int i = mRetriggers.count() - 1; i >= 0; --i)
        if (mRetriggers[i].due <= end)
            due[count++] = mRetriggers[i];
    std::bitset<kMidiKeys> replayed;
    for (int i = 0; i < count; ++i) {
        const RetriggerEntry& e = due[i];
        if (replayed.test(e.key))
            continue; // one replay of a key plays all its zones again
        replayed.set(e.key);
        const double frame = std::ceil((e.due - mNoteClock.songPosition) / step);
        const auto offset = static_cast<int32_t>(std::clamp(frame, 0.0, static_cast<double>(frames - 1)));
        noteOff(e.channel, e.key, e.velocity, offset, -1, true);
        noteOn(e.channel, e.key, e.velocity, offset, false, true);
    }
}
