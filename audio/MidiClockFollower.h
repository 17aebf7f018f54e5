#pragma once

#include "audio/TimeInfo.h"

#include <atomic>
#include <cstdint>

namespace audio {

// Turns MIDI clock (24 per quarter note), song position, start, continue and
// stop into the transport of each block: it searches for a stable tempo,
// locks to it and follows it with slow smoothing, and carries the position
// on between clocks so that it runs on smoothly from block to block.
class MidiClockFollower {
public:
    enum class State { Searching = 0, Locked = 1 };

    static constexpr int kClocksPerQuarter = 24;
    static constexpr double kMinLockedTempo = 30.0;
    static constexpr double kMaxLockedTempo = 240.0;
    static constexpr int kMaxMisses = 10;

    MidiClockFollower();
    virtual ~MidiClockFollower() = default;

    // Any thread; the rate is taken at the next getTimeInfo.
    virtual void setSampleRate(int32_t rate);
    // A song position (in clocks) waits for start or continue; answers
    // whether the transport runs.
    virtual bool songPosition(int32_t position, int32_t clocks);
    virtual void clock(int32_t position, int32_t blockFrames, int32_t offset, int32_t timeMs);
    virtual void startTransport(int32_t position);
    virtual void stopTransport();
    virtual void continueTransport();
    virtual void beginBlock(int32_t position, int32_t frames);
    // The block's transport, brought up to date.
    virtual const TimeInfo* getTimeInfo();

    // Output latency in frames; the position reported is that of the sound
    // leaving the output now. Any thread.
    void setLatencyFrames(int32_t frames) { mLatencyFrames.store(frames, std::memory_order_relaxed); }
    State state() const { return mState; }
    double tempo() const { return mTempo; }
    int32_t clockCount() const { return mClockCount; }
    bool running() const { return mRunning; }

private:
    // Set by the host's thread, read in getTimeInfo on the audio thread.
    std::atomic<int32_t> mLatencyFrames{0};
    std::atomic<double> mSampleRate{44100.0};
    int32_t mClockCount = 0;
    int32_t mLastClockMs = -1;
    int32_t mLastClockOffset = 0;
    State mState = State::Searching;
    int32_t mMissCount = 0;
    bool mClockInBlock = false;
    int32_t mBlockFrames = 0;
    int32_t mBlockStart = 0;
    int32_t mLockOffset = 0;
    bool mRunning = false;
    bool mChanged = false;
    int32_t mPendingPosition = 0;
    double mTempo = 120.0;
    double mPpqAtBlockStart = 0.0;
    double mExpectedPpq = 0.0;
    TimeInfo mTimeInfo;
};

} // namespace audio
