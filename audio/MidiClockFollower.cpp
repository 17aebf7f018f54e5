/*
 * Estimates tempo from the time between MIDI clocks and carries a position in quarter notes from
 * block to block. For each block beginBlock comes first, then the clocks, then getTimeInfo once,
 * because that call advances mExpectedPpq by a block. While searching, getTimeInfo reports no
 * valid fields; once locked, it compares the position counted from clocks with the one carried
 * forward and bends the tempo to close the gap.
 */
#include "audio/MidiClockFollower.h"

#include <algorithm>
#include <cmath>

namespace audio {

namespace {

constexpr double kLockBand = 0.03;       // ±3 % to lock
constexpr double kFollowBand = 0.10;     // ±10 % counts as a hit once locked
constexpr double kSearchSmoothing = 0.3; // share of a new estimate while searching
constexpr double kLockedSmoothing = 0.01;
constexpr double kResyncQuarters = 0.1;
constexpr double kPullThreshold = 0.01;
constexpr double kPullGain = 11.111 * 0.02; // 22.22 % of the error per block
constexpr double kStoppedQuarters = 2.0;

} // namespace

MidiClockFollower::MidiClockFollower()
{
    mTimeInfo.sampleRate = mSampleRate.load();
    mTimeInfo.tempo = mTempo;
}

void MidiClockFollower::setSampleRate(int32_t rate)
{
    // The rate divides below; a device without one keeps the last.
    if (rate <= 0)
        return;
    mSampleRate.store(rate, std::memory_order_relaxed);
}

bool MidiClockFollower::songPosition(int32_t, int32_t clocks)
{
    mPendingPosition = clocks;
    if (mRunning)
        mClockCount = clocks;
    return mRunning;
}

void MidiClockFollower::clock(int32_t position, int32_t, int32_t offset, int32_t timeMs)
{
    mClockInBlock = true;
    if (position == 0) {
        mLastClockOffset = offset;
        return;
    }
    ++mClockCount;
    mLastClockOffset = offset;
    // A second clock in the same millisecond counts for position but gives no tempo, as its
    // interval of 0 would be a divisor.
    if (timeMs == mLastClockMs)
        return;
    // Integer difference and product, as the estimate has always been made.
    int64_t interval = int64_t(timeMs) - mLastClockMs;
    // 21 ms between clocks gives 60000 / (24 * 21), about 119.05 BPM.
    double d = 60000.0 / double(kClocksPerQuarter * interval);
    mLastClockMs = timeMs;
    // Time running backwards gives a negative estimate; mLastClockMs has already moved, so the
    // next interval starts afresh.
    if (!std::isfinite(d) || d <= 0.0)
        return;

    if (mState == State::Locked) {
        double r = d / mTempo;
        // Only misses in a row add up, and the eleventh drops the lock.
        mMissCount = (r > 1.0 + kFollowBand || r < 1.0 - kFollowBand) ? mMissCount + 1 : 0;
        if (mMissCount > kMaxMisses) {
            mTempo = 0.0;
            mPpqAtBlockStart = 0.0;
            mExpectedPpq = 0.0;
            mMissCount = 0;
            mState = State::Searching;
            return;
        }
    } else {
        // With no tempo yet, r is 0, so the estimate is taken as it stands. From 120, an estimate
        // of 100 is outside the band and moves the tempo to 0.7 * 120 + 0.3 * 100 = 114.
        double r = mTempo > 0.0 ? d / mTempo : 0.0;
        if (r > 1.0 + kLockBand || r < 1.0 - kLockBand || offset == 0) {
            mTempo = mTempo == 0.0 ? d : (1.0 - kSearchSmoothing) * mTempo + kSearchSmoothing * d;
            return;
        }
        // Zero marks that no position is carried yet; getTimeInfo then derives it from
        // mLockOffset.
        mPpqAtBlockStart = 0.0;
        mExpectedPpq = 0.0;
        mLockOffset = offset;
    }
    mTempo = std::clamp((1.0 - kLockedSmoothing) * mTempo + kLockedSmoothing * d, kMinLockedTempo, kMaxLockedTempo);
    mState = State::Locked;
}

void MidiClockFollower::startTransport(int32_t)
{
    // The pending position is used up here, so a later start without a new one counts from 0.
    // mTempo stays as the search's first guess.
    mClockCount = mPendingPosition;
    mPendingPosition = 0;
    mState = State::Searching;
    mRunning = true;
    mChanged = true;
}

void MidiClockFollower::stopTransport()
{
    mRunning = false;
    mChanged = true;
}

void MidiClockFollower::continueTransport()
{
    startTransport(0);
}

void MidiClockFollower::beginBlock(int32_t position, int32_t frames)
{
    mBlockStart = position;
    mBlockFrames = frames;
    mClockInBlock = false;
}

const TimeInfo* MidiClockFollower::getTimeInfo()
{
    const double rate = mSampleRate.load(std::memory_order_relaxed);
    mTimeInfo.sampleRate = rate;
    mTimeInfo.samplePos = mBlockStart;
    if (mState == State::Searching || mTempo <= 0.0) {
        mTimeInfo.flags = 0;
        return &mTimeInfo;
    }
    auto clocksPerSample = [rate](double tempo) { return 1.0 / (rate / (tempo / 60.0) / kClocksPerQuarter); };
    double cps = clocksPerSample(mTempo);
    double base = 0.0, tempoUsed = mTempo;
    if (mClockInBlock) {
        // The count belongs to the last clock's offset, so the clocks elapsed up to that offset
        // are taken off to reach the block start.
        double measured = (mClockCount - mLastClockOffset * cps) / kClocksPerQuarter;
        double expected = mExpectedPpq != 0.0 ? mExpectedPpq : (mClockCount - mLockOffset * cps) / kClocksPerQuarter;
        double err = measured - expected;
        // Too far off to pull smoothly: jump to the measured position.
        if (std::fabs(err) > kResyncQuarters) {
            expected = measured;
            err = 0.0;
        }
        // An error of 0.05 quarters at 120 BPM plays this block at about 121.3; mTempo itself is
        // unchanged.
        if (std::fabs(err) >= kPullThreshold && mLastClockOffset != 0)
            tempoUsed = mTempo + err * kPullGain * mTempo;
        base = expected;
        mTimeInfo.tempo = tempoUsed;
    } else {
        base = mExpectedPpq;
        mTimeInfo.tempo = mTempo;
        // No clock for long enough that the carried position is over two quarters, 48 clocks,
        // ahead of the count.
        if (mExpectedPpq > double(mClockCount) / kClocksPerQuarter + kStoppedQuarters) {
            // The clock has stopped.
            mTimeInfo.ppqPos = mExpectedPpq;
            mState = State::Searching;
            mTimeInfo.flags = 0;
            return &mTimeInfo;
        }
    }
    cps = clocksPerSample(tempoUsed);
    mPpqAtBlockStart = base;
    mExpectedPpq = base + mBlockFrames * cps / kClocksPerQuarter;
    // Latency shifts only the reported position, never the carried one: 441 frames at 44100 Hz and
    // 120 BPM add 0.02 quarters.
    mTimeInfo.ppqPos = base + mLatencyFrames.load(std::memory_order_relaxed) * cps / kClocksPerQuarter;
    mTimeInfo.flags = TimeInfo::TempoValid | TimeInfo::PpqPosValid | (mRunning ? TimeInfo::TransportPlaying : 0)
                      | (mChanged ? TimeInfo::TransportChanged : 0);
    // Cleared only here, so a start or stop during the search is still reported in the first
    // locked block.
    mChanged = false;
    return &mTimeInfo;
}

} // namespace audio
