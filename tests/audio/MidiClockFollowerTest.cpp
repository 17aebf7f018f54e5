#include "audio/MidiClockFollower.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace audio;

namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 512;

// Drives a follower as the host does: blocks of frames, and clocks at a
// tempo, each at its frame offset with its time in whole milliseconds.
class ClockDriver {
public:
    explicit ClockDriver(MidiClockFollower& f) : mFollower(f) { f.setSampleRate(kRate); }

    // Runs blocks for seconds with clocks at bpm (no clocks for bpm 0);
    // answers the time info of the last block.
    TimeInfo run(double seconds, double bpm, double jitterMs = 0.0)
    {
        TimeInfo last;
        int64_t end = mFrame + int64_t(seconds * kRate);
        while (mFrame < end) {
            mFollower.beginBlock(int32_t(mFrame), kBlock);
            if (bpm > 0) {
                double framesPerClock = kRate * 60.0 / bpm / 24.0;
                if (mNextClock < double(mFrame))
                    mNextClock = double(mFrame);
                while (mNextClock < double(mFrame + kBlock)) {
                    // A clock late by up to the jitter, never into the next block.
                    const double late = std::min(jitterMs * kRate / 1000.0 * nextRandom(),
                                                 double(mFrame + kBlock - 1) - mNextClock);
                    const double arrival = mNextClock + std::max(late, 0.0);
                    int32_t offset = int32_t(arrival) - int32_t(mFrame);
                    int32_t ms = int32_t(arrival * 1000.0 / kRate);
                    mFollower.clock(int32_t(mFrame) + offset, kBlock, offset, ms);
                    mNextClock += framesPerClock;
                }
            }
            last = *mFollower.getTimeInfo();
            history.push_back(last);
            mFrame += kBlock;
        }
        return last;
    }
    int64_t frame() const { return mFrame; }
    std::vector<TimeInfo> history;

private:
    // 0..1, the same sequence every run.
    double nextRandom()
    {
        mRandom = mRandom * 1664525u + 1013904223u;
        return double(mRandom >> 8) / double(1u << 24);
    }

    MidiClockFollower& mFollower;
    uint32_t mRandom = 12345;
    int64_t mFrame = kBlock; // position 0 is the first frame after priming
    double mNextClock = kBlock;
};

} // namespace

TEST(MidiClockFollower, LocksToTheClockTempo)
{
    for (double bpm : {120.0, 100.0, 174.0, 60.0}) {
        MidiClockFollower f;
        ClockDriver d(f);
        TimeInfo t = d.run(8.0, bpm);
        EXPECT_EQ(f.state(), MidiClockFollower::State::Locked) << bpm;
        EXPECT_NEAR(f.tempo(), bpm, bpm * 0.02) << bpm;
        EXPECT_EQ(t.flags, TimeInfo::TempoValid | TimeInfo::PpqPosValid) << bpm;
    }
}

TEST(MidiClockFollower, SearchingGivesNoTransport)
{
    MidiClockFollower f;
    f.setSampleRate(kRate);
    f.beginBlock(0, kBlock);
    const TimeInfo* t = f.getTimeInfo();
    EXPECT_EQ(t->flags, 0);
    EXPECT_EQ(t->sampleRate, kRate);
    EXPECT_EQ(t->timeSigNumerator, 4);
}

TEST(MidiClockFollower, PositionFollowsTheClockCountWithoutJumps)
{
    MidiClockFollower f;
    ClockDriver d(f);
    f.startTransport(0);
    d.run(6.0, 120.0);
    ASSERT_EQ(f.state(), MidiClockFollower::State::Locked);
    d.history.clear();
    d.run(4.0, 120.0);
    const double quartersPerBlock = kBlock / (kRate * 60.0 / 120.0);
    for (size_t i = 1; i < d.history.size(); ++i) {
        double step = d.history[i].ppqPos - d.history[i - 1].ppqPos;
        EXPECT_NEAR(step, quartersPerBlock, quartersPerBlock * 0.25) << i;
        EXPECT_EQ(d.history[i].flags & TimeInfo::TransportPlaying, TimeInfo::TransportPlaying);
    }
    EXPECT_NEAR(d.history.back().ppqPos, f.clockCount() / 24.0, 0.1);
}

TEST(MidiClockFollower, StartStopAndContinueMarkTheTransport)
{
    MidiClockFollower f;
    ClockDriver d(f);
    d.run(6.0, 120.0);
    f.stopTransport();
    TimeInfo t = d.run(0.01, 120.0);
    EXPECT_EQ(t.flags, TimeInfo::TempoValid | TimeInfo::PpqPosValid | TimeInfo::TransportChanged);
    t = d.run(0.01, 120.0);
    EXPECT_EQ(t.flags, TimeInfo::TempoValid | TimeInfo::PpqPosValid);

    // Sixteen sixteenths, then continue: four quarter notes in.
    EXPECT_FALSE(f.songPosition(0, 16 * 6));
    f.continueTransport();
    EXPECT_EQ(f.clockCount(), 96);
    EXPECT_TRUE(f.running());
    EXPECT_EQ(f.state(), MidiClockFollower::State::Searching);
    t = d.run(6.0, 120.0);
    EXPECT_EQ(t.flags & TimeInfo::TransportPlaying, TimeInfo::TransportPlaying);
    EXPECT_GT(t.ppqPos, 4.0);
    // A song position while running moves the count at once.
    EXPECT_TRUE(f.songPosition(0, 24 * 100));
    EXPECT_EQ(f.clockCount(), 2400);
    t = d.run(0.05, 120.0);
    EXPECT_NEAR(t.ppqPos, 100.0, 0.2);
}

TEST(MidiClockFollower, LosesLockWhenTheTempoJumpsAndTakesTheNewOne)
{
    MidiClockFollower f;
    ClockDriver d(f);
    d.run(6.0, 120.0);
    ASSERT_EQ(f.state(), MidiClockFollower::State::Locked);
    d.run(0.5, 60.0);
    EXPECT_EQ(f.state(), MidiClockFollower::State::Searching);
    d.run(8.0, 60.0);
    EXPECT_EQ(f.state(), MidiClockFollower::State::Locked);
    EXPECT_NEAR(f.tempo(), 60.0, 1.2);
}

TEST(MidiClockFollower, StoppedClockEndsTheLock)
{
    MidiClockFollower f;
    ClockDriver d(f);
    d.run(6.0, 120.0);
    ASSERT_EQ(f.state(), MidiClockFollower::State::Locked);
    // More than two quarter notes (one second at 120) without a clock.
    TimeInfo t = d.run(1.5, 0.0);
    EXPECT_EQ(t.flags, 0);
    EXPECT_EQ(f.state(), MidiClockFollower::State::Searching);
}

TEST(MidiClockFollower, LockedTempoStaysInRange)
{
    // Too fast or too slow to follow: whenever it holds a lock, the tempo is
    // within range (searching, it is not limited).
    for (double bpm : {300.0, 20.0}) {
        MidiClockFollower f;
        ClockDriver d(f);
        for (int i = 0; i < 200; ++i) {
            d.run(0.1, bpm);
            if (f.state() == MidiClockFollower::State::Locked) {
                EXPECT_LE(f.tempo(), MidiClockFollower::kMaxLockedTempo);
                EXPECT_GE(f.tempo(), MidiClockFollower::kMinLockedTempo);
            }
        }
    }
    // A sample rate of 0 is ignored rather than divided by.
    MidiClockFollower g;
    ClockDriver e(g);
    e.run(6.0, 120.0);
    g.setSampleRate(0);
    EXPECT_TRUE(std::isfinite(g.getTimeInfo()->ppqPos));
}

// Clocks that arrive up to 3 ms late, as a USB interface delivers them: the
// follower still locks near the tempo, and its position never runs back by
// more than the tenth of a quarter note at which it resynchronises.
TEST(MidiClockFollower, LocksThroughJitteredClocks)
{
    for (double bpm : {90.0, 120.0, 150.0}) {
        MidiClockFollower f;
        ClockDriver d(f);
        f.startTransport(0);
        d.run(20.0, bpm, 3.0);
        EXPECT_EQ(f.state(), MidiClockFollower::State::Locked) << bpm;
        EXPECT_NEAR(f.tempo(), bpm, bpm * 0.02) << bpm;
        double last = -1.0;
        size_t locked = 0;
        for (const TimeInfo& t : d.history) {
            if (!(t.flags & TimeInfo::PpqPosValid))
                continue;
            ++locked;
            EXPECT_GE(t.ppqPos, last - 0.1) << bpm;
            last = t.ppqPos;
        }
        EXPECT_GT(locked, d.history.size() / 2) << bpm;
    }
}
