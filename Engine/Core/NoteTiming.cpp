#include "Engine/Core/NoteTiming.h"

#include <algorithm>
#include <cmath>
#include <limits>

int32_t quantiseDelayFrames(float noteValue, const NoteClock& clock) noexcept
{
    const double gridTicks = std::trunc(static_cast<double>(noteValue) * 0.25 * kClockTicksPerWholeNote);
    if (!(gridTicks >= 1.0) || !(clock.ticksPerFrame > 0.0) || !(clock.songPosition >= 0.0))
        return 0;
    const auto grid = static_cast<int64_t>(std::min(gridTicks, 1e15));
    const auto position = static_cast<int64_t>(std::min(std::trunc(clock.songPosition), 1e15));
    const int64_t r = position % grid;
    const int64_t delay = r > 0 ? grid - r : 0;
    const double frames = std::trunc(static_cast<double>(delay) / clock.ticksPerFrame);
    return static_cast<int32_t>(std::min(frames, static_cast<double>(std::numeric_limits<int32_t>::max())));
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
