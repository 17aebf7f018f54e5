/*
 * Places notes on the song's clock and holds those waiting to be replayed. quantisedFrame depends
 * on its arguments alone. The queue is a fixed array whose first mCount entries are live, appended
 * at the end and closed up on removal.
 */
#include "Engine/Core/NoteTiming.h"

#include <algorithm>
#include <cmath>
#include <limits>

int32_t quantisedFrame(float noteValue, const NoteClock& clock, int32_t frameOffset) noexcept
{
    frameOffset = std::max(frameOffset, 0);
    const double gridTicks = std::trunc(static_cast<double>(noteValue) * 0.25 * kClockTicksPerWholeNote);
    // The negated comparisons also catch NaN, which fails every comparison.
    if (!(gridTicks >= 1.0) || !(clock.ticksPerFrame > 0.0) || !std::isfinite(clock.ticksPerFrame) ||
        !(clock.songPosition >= 0.0) || !(clock.songPosition < 1e15))
        return frameOffset;
    // The clock's position is a sum of doubles: a note played on a grid
    // point, give or take rounding, is on it and does not wait a whole grid.
    constexpr double kSlack = 1e-9;
    const double played = clock.songPosition + frameOffset * clock.ticksPerFrame;
    // Played at tick 25 on a 24-tick grid, the point is 48; at 0.5 ticks per frame that is 46
    // frames from position 25.
    const double point = std::ceil(played / gridTicks - kSlack) * gridTicks;
    const double frames = std::ceil((point - clock.songPosition) / clock.ticksPerFrame - kSlack);
    // The slack can round to just before the played frame, hence the lower bound; the upper keeps
    // the cast in range.
    return static_cast<int32_t>(
        std::clamp(frames, static_cast<double>(frameOffset), static_cast<double>(std::numeric_limits<int32_t>::max())));
}

bool RetriggerQueue::append(const RetriggerEntry& entry) noexcept
{
    if (mCount >= kRetriggerQueueLength)
        return false;
    mEntries[mCount++] = entry;
    return true;
}

void RetriggerQueue::makeAllDue() noexcept
{
    for (int i = 0; i < mCount; ++i)
        mEntries[i].due = 0.0;
}

void RetriggerQueue::removeKey(uint8_t key) noexcept
{
    const auto end = std::remove_if(mEntries, mEntries + mCount,
                                    [key](const RetriggerEntry& e) { return e.key == key; });
    mCount = static_cast<int>(end - mEntries);
}

void RetriggerQueue::removeSlot(int slot) noexcept
{
    const auto end = std::remove_if(mEntries, mEntries + mCount,
                                    [slot](const RetriggerEntry& e) { return e.slot == slot; });
    mCount = static_cast<int>(end - mEntries);
}
