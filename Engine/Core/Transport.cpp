/*
 * Counts MIDI clock ticks over rendered frames in integer arithmetic. Each frame adds mPhaseStep
 * to mPhase, and a tick completes when the phase reaches mTickSize, so tempo changes only the step
 * and sample rate only the size. Tempo and run setters leave requests in atomics, which advance
 * takes up through applyRequests before walking the block.
 */
#include "Engine/Core/Transport.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int64_t kMicrosPerUnit = 1000000;
constexpr int64_t kSecondsPerMinute = 60;

int64_t toMicros(float beatsPerMinute) noexcept
{
    return std::llround(static_cast<double>(beatsPerMinute) * kMicrosPerUnit);
}

} // namespace

Transport::Transport(int sampleRate) noexcept
{
    setSampleRate(sampleRate);
    mTempoMicros = toMicros(kDefaultSongTempo);
    mPhaseStep = kClockTicksPerQuarter * mTempoMicros;
}

void Transport::setTempo(float beatsPerMinute) noexcept
{
    // std::clamp lets a NaN through, and llround has no defined result for one.
    if (!std::isfinite(beatsPerMinute))
        return;
    mRequestedTempo.store(std::clamp(beatsPerMinute, kMinSongTempo, kMaxSongTempo), std::memory_order_relaxed);
}

void Transport::setRunning(bool running) noexcept
{
    mRequestedRunning.store(running, std::memory_order_relaxed);
    // Counted rather than compared, so a start while already running still resets the clock. The
    // release pairs with the acquire in applyRequests, which then also sees the state stored
    // above.
    mRunRequests.fetch_add(1, std::memory_order_release);
}

void Transport::setSampleRate(int rate) noexcept
{
    const int64_t oldSize = mTickSize;
    mTickSize = kSecondsPerMinute * kMicrosPerUnit * std::max(rate, 1);
    // The tick in progress keeps its fraction.
    if (oldSize > 0)
        mPhase = static_cast<int64_t>(static_cast<double>(mPhase) / static_cast<double>(oldSize)
                                      * static_cast<double>(mTickSize));
    mPhase = std::clamp<int64_t>(mPhase, 0, mTickSize - 1);
}

double Transport::clockFraction() const noexcept
{
    return static_cast<double>(mPhase) / static_cast<double>(mTickSize);
}

double Transport::ticksPerFrame() const noexcept
{
    return static_cast<double>(mPhaseStep) / static_cast<double>(mTickSize);
}

void Transport::applyRequests(EngineMidiOutput* out) noexcept
{
    mTempoMicros = toMicros(mRequestedTempo.load(std::memory_order_relaxed));
    mPhaseStep = kClockTicksPerQuarter * mTempoMicros;
    const uint32_t requests = mRunRequests.load(std::memory_order_acquire);
    mRestarted = requests != mRunRequestsSeen;
    if (!mRestarted)
        return;
    mRunRequestsSeen = requests;
    mTicks = 0;
    mPhase = 0;
    if (out && mClockOut.load(std::memory_order_relaxed))
        out->sendMidiEvent(mRequestedRunning.load(std::memory_order_relaxed) ? kMidiClockStart : kMidiClockStop, 0,
                           0, 0);
}

int Transport::advance(int frames, EngineMidiOutput* out) noexcept
{
    applyRequests(out);
    if (frames <= 0 || mPhaseStep <= 0)
        return 0;
    const bool send = out && mClockOut.load(std::memory_order_relaxed);
    int ticks = 0;
    int64_t frame = 0; // frames of the block counted so far
    // At 120 beats per minute and 44100 Hz a tick is 918.75 steps long: from phase 0 it completes
    // on frame 919 and carries a quarter step over, so the next falls on frame 1838.
    for (;;) {
        // Frames until the step that completes the tick.
        const int64_t toTick = std::max<int64_t>((mTickSize - mPhase + mPhaseStep - 1) / mPhaseStep, 1);
        if (frame + toTick > frames) {
            mPhase += (frames - frame) * mPhaseStep;
            break;
        }
        frame += toTick;
        // The overshoot, less than one step, carries into the next tick. The clamp cuts it only
        // where a step is longer than a tick.
        mPhase = std::clamp<int64_t>(mPhase + toTick * mPhaseStep - mTickSize, 0, mTickSize - 1);
        ++mTicks;
        ++ticks;
        if (send)
            out->sendMidiEvent(kMidiClockTick, 0, 0, static_cast<int32_t>(frame - 1));
    }
    return ticks;
}
