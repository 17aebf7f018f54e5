/*
 * Runs impulses, noise, ramps and sines through the delay, reverb, chorus, flanger and phaser
 * sends and compares output frames, levels and internal lengths with expected numbers. The
 * builders makeDelay and makeSend bring an effect to a playing state: rate first, then return
 * level and settings, and last the enabled flag. A Bus then carries the signal through process,
 * and the test reads its outputs or looks straight at the effect's members. An effect keeps its
 * lines and LFO positions from one Bus to the next, so several tests split a signal over
 * successive buses to change settings in between.
 */
#include "Engine/Effects/Sends/DelayEffect.h"
#include "Engine/Effects/Sends/ModulatedDelayEffect.h"
#include "Engine/Effects/Sends/PhaserEffect.h"
#include "Engine/Effects/Sends/ReverbEffect.h"

#include "support/SignalGen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <typeinfo>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace {

class SendEffectTest : public ::testing::Test {
protected:
    // storeFilterSampleRate is a free function, so the rate it stores outlives the effects of one
    // test. Storing 44100 on both sides keeps a rate used in one test from reaching the next.
    void SetUp() override { storeFilterSampleRate(44100.0f); }
    void TearDown() override { storeFilterSampleRate(44100.0f); }
};

// A send's input bus and output pair for one run of frames.
struct Bus {
    // The vectors start as zeros of equal length, so an output that process leaves alone reads as
    // silence. A test may replace an input vector, but it must keep the length, because run takes
    // its frame count from inLeft and passes bare pointers for the rest.
    std::vector<float> inLeft, inRight, outLeft, outRight;
    explicit Bus(int frames) : inLeft(frames), inRight(frames), outLeft(frames), outRight(frames) {}
    void run(SendEffectBase& e)
    {
        e.process(SendBlock{inLeft.data(), inRight.data(), outLeft.data(), outRight.data(),
                            static_cast<int32_t>(inLeft.size())});
    }
};

std::unique_ptr<DelayEffect> makeDelay(float rate, const DelaySettings& s, float tempo = 120.0f)
{
    auto d = std::make_unique<DelayEffect>();
    // The rate has to come before the settings: setSampleRate leaves the delay length at 0, as
    // DelayTimeChangeKeepsTheLine checks, and applySettings then works the length out again in
    // frames of that rate.
    d->setSampleRate(rate);
    d->setReturnLevel(s.returnLevel);
    d->applySettings(s, tempo);
    d->mEnabled = 1;
    return d;
}

// Gives the index of the first sample above 1e-12 in magnitude, or -1 where there is none. The
// threshold makes tiny residues count as silence, and a NaN is passed over because its comparison
// is false.
int firstNonZero(const std::vector<float>& x)
{
    for (size_t i = 0; i < x.size(); ++i) {
        if (std::fabs(x[i]) > 1e-12f) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

} // namespace

TEST_F(SendEffectTest, DelayTimeInFrames)
{
    // Free times are milliseconds: 10 ms at 44100 is 441 frames. Synced times are beats: half a
    // beat at tempo 100 is 0.3 s, or 13230 frames. Four beats at tempo 30 would be 8 s but come
    // out as 5.8 s, 255780 frames, while 5.8 s at 48000 would be 278400 frames and is held at
    // 262143. A negative time gives 0.
    struct Case {
        float rate;
        float ms;
        bool synced;
        float length; // beats
        float tempo;
        int frames;
    } cases[] = {
        {44100.0f, 10.0f, false, 1.0f, 120.0f, 441},     {44100.0f, 0.0f, false, 1.0f, 120.0f, 0},
        {48000.0f, 5800.0f, false, 1.0f, 120.0f, 262143}, {44100.0f, 1.0f, true, 1.0f, 120.0f, 22050},
        {44100.0f, 1.0f, true, 0.5f, 100.0f, 13230},      {44100.0f, 2.0f, true, 4.0f, 30.0f, 255780},
        {44100.0f, -20.0f, false, 1.0f, 120.0f, 0},
    };
    for (const auto& c : cases) {
        DelaySettings s;
        s.time = c.ms;
        s.noteValue_time.sync = c.synced;
        s.noteValue_time.length = c.length;
        s.feedback = 1.0f;
        auto d = makeDelay(c.rate, s, c.tempo);
        EXPECT_EQ(d->delayFrames(), c.frames) << c.ms << " " << c.synced;
    }
}

TEST_F(SendEffectTest, DelayEchoArrivesAfterTheLengthPlusOneFrame)
{
    DelaySettings s;
    s.time = 10.0f;
    s.feedback = 0.5f;
    // Without damping and cross-panning the impulse stays a single frame in a single channel, so
    // the repeats can be checked sample by sample.
    s.damping = 0.0f;
    s.panning = 0.0f;
    s.returnLevel = 1.0f;
    auto d = makeDelay(44100.0f, s);
    Bus bus(2000);
    bus.inLeft[0] = 1.0f;
    bus.run(*d);
    // The time of 10 ms is 441 frames and the line adds one, so the repeats fall on 442 and 2 *
    // 442 = 884. The feedback gain is 0.98 * 0.5 = 0.49, and the first repeat already carries it.
    EXPECT_EQ(firstNonZero(bus.outLeft), 442);
    EXPECT_NEAR(bus.outLeft[442], 0.98f * 0.5f, 1e-6);
    // The next repeat is scaled by the feedback gain again.
    EXPECT_EQ(firstNonZero(std::vector<float>(bus.outLeft.begin() + 443, bus.outLeft.end())) + 443, 884);
    EXPECT_NEAR(bus.outLeft[884], 0.49f * 0.49f, 1e-6);
    // Independent channels at panning 0.
    EXPECT_EQ(firstNonZero(bus.outRight), -1);
}

TEST_F(SendEffectTest, DelayAtFullPanningAlternatesChannels)
{
    // The return level stays at its default here, so the expected 0.98 also rests on that default
    // passing the repeats unscaled.
    DelaySettings s;
    s.time = 1.0f;
    s.feedback = 1.0f;
    s.damping = 0.0f;
    s.panning = 1.0f;
    auto d = makeDelay(44100.0f, s);
    Bus bus(200);
    bus.inLeft[0] = 1.0f;
    bus.inRight[0] = 1.0f; // ignored at full panning
    bus.run(*d);
    // One millisecond is 44.1 frames, cut to 44, so the repeats come 45 frames apart. The first is
    // on the left with gain 0.98 and the second on the right with 0.98 squared; the opposite
    // channel must be silent at both.
    EXPECT_NEAR(bus.outLeft[45], 0.98f, 1e-6);
    EXPECT_NEAR(bus.outRight[45], 0.0f, 1e-20);
    EXPECT_NEAR(bus.outRight[90], 0.98f * 0.98f, 1e-6);
    EXPECT_NEAR(bus.outLeft[90], 0.0f, 1e-20);
}

TEST_F(SendEffectTest, DelayWithoutFeedbackIsSilent)
{
    DelaySettings s;
    // The dry input is not part of a send's output, and the feedback gain scales even the first
    // repeat. A feedback of 0 therefore silences the delay altogether.
    s.feedback = 0.0f;
    auto d = makeDelay(44100.0f, s);
    Bus bus(40000);
    bus.inLeft = sig::whiteNoise(40000, 1);
    bus.run(*d);
    EXPECT_LT(sig::peakAbs(bus.outLeft), 1e-20);
}

TEST_F(SendEffectTest, DelayTimeChangeKeepsTheLine)
{
    DelaySettings s;
    s.time = 100.0f;
    s.feedback = 1.0f;
    s.damping = 0.0f;
    auto d = makeDelay(44100.0f, s);
    // With 100 ms the echo is due at frame 4411. These 1000 frames end long before that, so the
    // impulse is still in the line when the time changes.
    Bus first(1000);
    first.inLeft[0] = 1.0f;
    first.run(*d);
    // A longer time moves only the write position: the sample already in
    // the line still comes out 4411 frames after it went in.
    s.time = 150.0f;
    d->applySettings(s, 120.0f);
    Bus second(4000);
    second.run(*d);
    EXPECT_EQ(firstNonZero(second.outLeft), 4411 - 1000);
    // A sample-rate change through setSampleRate clears it.
    d->setSampleRate(44100.0f);
    // The length drops to 0 even though the rate is the same as before, so a caller has to apply
    // the settings again after setSampleRate.
    EXPECT_EQ(d->delayFrames(), 0);
}

TEST_F(SendEffectTest, DelayDampingSmoothsTheRepeats)
{
    DelaySettings s;
    s.time = 1.0f;
    s.feedback = 1.0f;
    s.damping = 1.0f;
    auto d = makeDelay(44100.0f, s);
    // The coefficient runs against the setting: full damping gives 0.3 and none gives 1.0. The
    // second value is compared exactly, since the echo tests count on undamped repeats losing
    // nothing but the feedback gain.
    EXPECT_NEAR(d->mDampingCoefficient, 0.3f, 1e-7);
    s.damping = 0.0f;
    d->applySettings(s, 120.0f);
    EXPECT_EQ(d->mDampingCoefficient, 1.0f);
}

TEST_F(SendEffectTest, DisabledSendsDoNothing)
{
    DelaySettings s;
    s.feedback = 1.0f;
    auto d = makeDelay(44100.0f, s);
    d->mEnabled = 0;
    Bus bus(64);
    bus.inLeft = sig::constant(64, 1.0f);
    bus.run(*d);
    // The comparison is with exactly 0, not with a small bound as in the test without feedback: a
    // disabled send may not add even a tiny residue.
    EXPECT_EQ(sig::peakAbs(bus.outLeft), 0.0);
}

TEST_F(SendEffectTest, ReverbLineLengthsFollowTheRate)
{
    auto r = std::make_unique<ReverbEffect>();
    r->setSampleRate(44100.0f);
    // Neighbouring entries form pairs 23 frames apart, such as 1116 and 1139 or 248 and 225.
    const int32_t comb44[16] = {1116, 1139, 1188, 1211, 1277, 1300, 1356, 1379,
                                1422, 1445, 1491, 1514, 1557, 1580, 1617, 1640};
    const int32_t allpass44[8] = {579, 556, 464, 441, 364, 341, 248, 225};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(r->mCombLength[i], comb44[i]) << i;
    }
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(r->mAllpassLength[i], allpass44[i]) << i;
    }
    r->setSampleRate(48000.0f);
    // Lengths scale with the rate and are cut, not rounded: 1116 * 48000 / 44100 is 1214.7 and
    // gives 1214, and 225 becomes 244.9 and gives 244.
    EXPECT_EQ(r->mCombLength[0], 1214);
    EXPECT_EQ(r->mAllpassLength[7], 244);
    // A rate beyond the ring's reach holds every line inside it.
    r->setSampleRate(400000.0f);
    for (int32_t length : r->mCombLength) {
        EXPECT_LE(length, ReverbEffect::kRingFrames);
    }
}

TEST_F(SendEffectTest, ReverbPreDelayStaysInsideItsLine)
{
    auto r = std::make_unique<ReverbEffect>();
    r->setSampleRate(44100.0f);
    r->mEnabled = 1;
    ReverbSettings s;
    struct Case {
        float ms;
        // At 44100, 25 ms is 1102.5 frames and is cut to 1102, while 186 ms would be 8202 and is
        // held at the line's 8192. Negative times, however large, give 0 and not a length wrapped
        // round from below.
        int32_t length;
    } cases[] = {{0.0f, 0}, {25.0f, 1102}, {186.0f, 8192}, {1e6f, 8192}, {-185.75f, 0}, {-1e9f, 0}};
    for (const auto& c : cases) {
        s.preDelay = c.ms;
        r->applySettings(s);
        EXPECT_EQ(r->mPreDelayLength, c.length) << c.ms;
    }
    // From the longest pre-delay with the index on the last frame to a short
    // one: the index restarts at 0 and never leaves the ring.
    s.preDelay = 1e6f;
    r->applySettings(s);
    // From index 0, 8191 frames lead to index 8191, the last one of a ring of 8192, just before it
    // would wrap.
    Bus bus(8191);
    bus.run(*r);
    EXPECT_EQ(r->mPreDelayIndex, 8191);
    s.preDelay = 1.0f;
    r->applySettings(s);
    Bus next(64);
    next.run(*r);
    // One millisecond is 44 frames, so the 64 frames just run pass the end of the short ring once.
    // An index that had stayed near 8191 would show here.
    EXPECT_LT(r->mPreDelayIndex, 44);
}

TEST_F(SendEffectTest, ReverbPreDelayOfZeroIsOneFrame)
{
    auto r = std::make_unique<ReverbEffect>();
    r->setSampleRate(44100.0f);
    r->mEnabled = 1;
    ReverbSettings s;
    s.preDelay = 0.0f;
    s.filter = 0.0f;
    r->applySettings(s);
    Bus bus(4000);
    bus.inLeft[0] = 1.0f;
    bus.run(*r);
    // The impulse reaches the combs at frame 1 and their output after their
    // shortest length: the first wet sample comes from the all-passes' direct
    // path of the first comb output.
    const int first = firstNonZero(bus.outLeft);
    EXPECT_EQ(first, 1 + 1116);
}

TEST_F(SendEffectTest, ReverbTailDecaysAndGrowsWithRoomSize)
{
    auto tail = [](float roomsize) {
        auto r = std::make_unique<ReverbEffect>();
        r->setSampleRate(44100.0f);
        r->setReturnLevel(1.0f);
        r->mEnabled = 1;
        ReverbSettings s;
        s.roomsize = roomsize;
        r->applySettings(s);
        // Four seconds leave room to compare 0.1 s near the start with the last 0.1 s.
        Bus bus(44100 * 4);
        bus.inLeft[0] = bus.inRight[0] = 1.0f;
        bus.run(*r);
        return bus.outLeft;
    };
    const std::vector<float> small = tail(0.0f), large = tail(1.0f);
    for (const auto* t : {&small, &large}) {
        EXPECT_TRUE(sig::allFinite(*t));
        const double early = sig::rms(t->data() + 2000, 4410);
        const double late = sig::rms(t->data() + t->size() - 4410, 4410);
        EXPECT_LT(late, early);
    }
    // Over the second from 1 s to 2 s the large room must be more than four times as loud, about
    // 12 dB, so a slight effect of the room size does not pass.
    EXPECT_GT(sig::rms(large.data() + 44100, 44100), 4.0 * sig::rms(small.data() + 44100, 44100));
}

TEST_F(SendEffectTest, ReverbStereoWidthAndReturnLevel)
{
    auto run = [](float stereo, float inLeft, float inRight) {
        auto r = std::make_unique<ReverbEffect>();
        r->setSampleRate(44100.0f);
        r->setReturnLevel(1.0f);
        // The reverb keeps three times the level it is given. This is an EXPECT because the lambda
        // returns a value, and gtest's ASSERT macros compile only in functions returning void.
        EXPECT_EQ(r->mReturnLevel, 3.0f);
        r->mEnabled = 1;
        ReverbSettings s;
        s.stereo = stereo;
        r->applySettings(s);
        auto bus = std::make_unique<Bus>(8000);
        bus->inLeft[0] = inLeft;
        bus->inRight[0] = inRight;
        bus->run(*r);
        return bus;
    };
    // Width 0: both outputs are the mono average, whatever the input side.
    auto mono = run(0.0f, 1.0f, 0.0f);
    for (int i = 0; i < 8000; ++i) {
        ASSERT_FLOAT_EQ(mono->outLeft[i], mono->outRight[i]) << i;
    }
    // Width 1: no cross-mix, a left input stays on the left.
    auto wide = run(1.0f, 1.0f, 0.0f);
    // The small bound in place of 0 allows for a residue far below hearing, but not for a leak
    // from the left channel.
    EXPECT_LT(sig::peakAbs(wide->outRight), 1e-20);
    EXPECT_GT(sig::peakAbs(wide->outLeft), 0.0);
}

TEST_F(SendEffectTest, SendsDropNonFiniteInput)
{
    DelaySettings ds;
    // Full feedback is the hard case: a NaN let into the line would come round again with each
    // repeat and spoil the output for good.
    ds.feedback = 1.0f;
    auto d = makeDelay(44100.0f, ds);
    auto r = std::make_unique<ReverbEffect>();
    r->setSampleRate(44100.0f);
    r->mEnabled = 1;
    r->applySettings(ReverbSettings{});
    // The casts give the braces one element type, since the two pointers are of different classes
    // and a type could not be deduced from them.
    for (SendEffectBase* e : {static_cast<SendEffectBase*>(d.get()), static_cast<SendEffectBase*>(r.get())}) {
        Bus bad(256);
        bad.inLeft = sig::whiteNoise(256, 1);
        bad.inRight = sig::whiteNoise(256, 2);
        bad.inLeft[10] = std::numeric_limits<float>::quiet_NaN();
        bad.inRight[20] = std::numeric_limits<float>::infinity();
        bad.run(*e);
        Bus later(44100);
        later.inLeft = sig::whiteNoise(44100, 3);
        later.inRight = later.inLeft;
        later.run(*e);
        EXPECT_TRUE(sig::allFinite(later.outLeft));
        EXPECT_TRUE(sig::allFinite(later.outRight));
        // Finite output alone could also come from a send that had gone mute, so it must still be
        // heard after the bad block.
        EXPECT_GT(sig::peakAbs(later.outLeft), 1e-3);
    }
}

TEST_F(SendEffectTest, HostileSendSettingsStayBounded)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The same value goes into all the listed settings at once. 5.0 is an ordinary delay time of 5
    // ms but far above the 0 to 1 the other tests use for feedback, so a gain taken as it stands
    // would grow on each pass.
    for (float v : {nan, 5.0f, -5.0f, 1e30f, -1e30f}) {
        DelaySettings ds;
        ds.time = v;
        ds.feedback = ds.damping = ds.panning = v;
        auto d = makeDelay(44100.0f, ds);
        auto r = std::make_unique<ReverbEffect>();
        r->setSampleRate(44100.0f);
        r->mEnabled = 1;
        ReverbSettings rs;
        rs.preDelay = rs.roomsize = rs.color = rs.stereo = rs.filter = v;
        r->applySettings(rs);
        for (SendEffectBase* e : {static_cast<SendEffectBase*>(d.get()), static_cast<SendEffectBase*>(r.get())}) {
            // Two seconds give runaway feedback time to show: a 5 ms delay goes round about 400
            // times in 88200 frames. The limit of 50 is loose because it is there to catch growth,
            // not to check a level.
            Bus bus(88200);
            bus.inLeft = sig::whiteNoise(88200, 7);
            bus.inRight = sig::whiteNoise(88200, 8);
            bus.run(*e);
            EXPECT_TRUE(sig::allFinite(bus.outLeft)) << v;
            EXPECT_LT(sig::peakAbs(bus.outLeft), 50.0) << v;
        }
    }
}

namespace {

// Follows the same order as makeDelay, for effects whose applySettings takes the tempo too. The
// settings type must have a returnLevel.
template <class E, class Settings>
std::unique_ptr<E> makeSend(float rate, const Settings& s, float tempo = 120.0f)
{
    auto e = std::make_unique<E>();
    e->setSampleRate(rate);
    e->setReturnLevel(s.returnLevel);
    e->applySettings(s, tempo);
    e->mEnabled = 1;
    return e;
}

// The shorter way round a cycle of length 1: 0.98 and 0.03 differ by 0.95 but are 0.05 apart. Both
// positions must lie within one cycle, or the result can turn negative.
double phaseDistance(double a, double b)
{
    double d = std::fabs(a - b);
    return d > 0.5 ? 1.0 - d : d;
}

} // namespace

TEST_F(SendEffectTest, ChorusDelayAndDepthInFrames)
{
    ChorusSettings s;
    auto c = makeSend<ChorusEffect>(44100.0f, s);
    // 882 frames are 20 ms at 44100, and the second tap sits at half of that.
    EXPECT_EQ(c->mDelayFrames, 882);
    EXPECT_EQ(c->mHalfDelayFrames, 441);
    // Depth 0.75: 56.25 frames either way, half of it the LFO's amount.
    for (const SineLfo& lfo : c->mLfos) {
        EXPECT_FLOAT_EQ(lfo.mAppliedAmount, 28.125f);
    }
    FlangerSettings f;
    f.color = 0.1f;
    f.depth = 0.1f;
    auto fl = makeSend<FlangerEffect>(44100.0f, f);
    // The colour is the base delay in milliseconds: 0.1 ms is 4.41 frames, cut to 4. As for the
    // chorus, the LFO's amount is half the swing, so 1.5 means 3 frames either way, which stays
    // within the base of 4.
    EXPECT_EQ(fl->mDelayFrames, 4);
    EXPECT_FLOAT_EQ(fl->mLfos[0].mAppliedAmount, 1.5f);
}

TEST_F(SendEffectTest, StandingTapsReadOneFrameBehindTheirBase)
{
    ChorusSettings s;
    // With speed and depth at 0 the taps stand still, and the impulse comes out once per tap: at
    // 441 + 1 and at 882 + 1, with a gain of 0.95.
    s.speed = 0.0f;
    s.depth = 0.0f;
    auto c = makeSend<ChorusEffect>(44100.0f, s);
    Bus bus(2000);
    bus.inLeft[0] = 1.0f;
    bus.run(*c);
    EXPECT_EQ(firstNonZero(bus.outLeft), 441 + 1);
    EXPECT_NEAR(bus.outLeft[442], 0.95f, 1e-6);
    EXPECT_NEAR(bus.outLeft[883], 0.95f, 1e-6);
}

TEST_F(SendEffectTest, FlangerSweepsTheReadPositionByItsDepth)
{
    // A ramp on the bus: the tap's value is the position it reads, so the
    // output shows how far the LFO moves the tap.
    FlangerSettings f;
    f.color = 5.0f;
    f.depth = 1.0f;
    f.speed = 4.0f;
    f.feedback = 0.0f;
    auto fl = makeSend<FlangerEffect>(44100.0f, f);
    const int delay = fl->mDelayFrames;
    // 5 ms is 220.5 frames, cut to 220. This leaves ample room for a swing of 50 frames to either
    // side.
    ASSERT_EQ(delay, 220);
    constexpr int kFrames = 44100;
    Bus bus(kFrames);
    for (int i = 0; i < kFrames; ++i) {
        bus.inLeft[i] = static_cast<float>(i);
    }
    // The 512-frame blocks leave a last one of 68 frames, hence the min. The effect carries its
    // line and LFO across them, so the pieces join into one run.
    for (int i = 0; i < kFrames; i += 512) {
        Bus part(std::min(512, kFrames - i));
        std::copy(bus.inLeft.begin() + i, bus.inLeft.begin() + i + part.inLeft.size(), part.inLeft.begin());
        part.run(*fl);
        std::copy(part.outLeft.begin(), part.outLeft.end(), bus.outLeft.begin() + i);
    }
    double low = 1e9, high = -1e9;
    // A tap at rest would give i - delay - 1 on this ramp, and what differs from it is the LFO's
    // offset in frames. The first 0.2 s are left out; the remaining 0.8 s hold more than three
    // cycles at 4 Hz, so both extremes are met.
    for (int i = 8820; i < kFrames; ++i) {
        const double sweep = bus.outLeft[i] - (i - delay - 1);
        low = std::min(low, sweep);
        high = std::max(high, sweep);
    }
    // The span shows a swing of 50 frames either way at full depth, and the sum of the extremes
    // shows that it is centred on the base delay.
    EXPECT_NEAR(high - low, 2.0 * 50.0, 5.0);
    EXPECT_NEAR(high + low, 0.0, 5.0);
}

TEST_F(SendEffectTest, FlangerFeedsTheTapBackInverted)
{
    FlangerSettings f;
    f.speed = 0.0f;
    f.depth = 0.0f;
    f.feedback = 1.0f;
    f.color = 1.0f;
    auto fl = makeSend<FlangerEffect>(44100.0f, f);
    // Full feedback stops at 0.95, so the loop still dies away.
    EXPECT_FLOAT_EQ(fl->mFeedbackGain, 0.95f);
    Bus bus(200);
    bus.inLeft[0] = 1.0f;
    bus.run(*fl);
    const int first = firstNonZero(bus.outLeft);
    ASSERT_EQ(first, 44 + 1);
    // The tap sits at 44 + 1 frames. The first pass comes out unscaled, and the second, at frame
    // 90, has been through the feedback once and so has the opposite sign and 0.95 of the level.
    EXPECT_NEAR(bus.outLeft[first], 1.0f, 1e-5);
    EXPECT_NEAR(bus.outLeft[2 * first], -0.95f, 1e-5);
}

TEST_F(SendEffectTest, FlangerWithoutBaseDelayReadsNoStaleFrames)
{
    FlangerSettings f;
    // With no base delay and full depth, an unlimited LFO would push the tap past the write
    // position, where a ring holds its oldest frames.
    f.color = 0.0f;
    f.depth = 1.0f;
    f.speed = 3.0f;
    f.feedback = 0.0f;
    auto fl = makeSend<FlangerEffect>(44100.0f, f);
    // Old material far back in the ring, then silence: nothing of it may
    // come out once the recent frames are silent.
    Bus loud(4096);
    loud.inLeft = sig::constant(4096, 1.0f);
    loud.run(*fl);
    Bus quiet(4096);
    quiet.run(*fl);
    // The first 16 frames are left out because a tap just behind the write position may still read
    // the end of the loud block there.
    EXPECT_LT(sig::peakAbs(quiet.outLeft.data() + 16, 4080), 1e-6);
}

TEST_F(SendEffectTest, ModulatedDelayLfosKeepTheirOffsets)
{
    ChorusSettings s;
    s.phase = 0.6f;
    s.speed = 1.0f;
    auto c = makeSend<ChorusEffect>(44100.0f, s);
    // At 1 Hz, 3000 frames move the LFOs by about 0.07 of a cycle, so the settings arrive at a
    // different position in each round, and the offsets must survive that.
    for (int update = 0; update < 5; ++update) {
        Bus bus(3000);
        bus.run(*c);
        c->applySettings(s, 120.0f);
        const double p0 = ChorusEffect::lfoPosition(c->mLfos[0]);
        const double p1 = ChorusEffect::lfoPosition(c->mLfos[1]);
        const double p2 = ChorusEffect::lfoPosition(c->mLfos[2]);
        const double p3 = ChorusEffect::lfoPosition(c->mLfos[3]);
        // A phase setting of 1 stands for a quarter cycle, so 0.6 gives 0.15 between the LFOs of a
        // pair. The second pair runs 0.015 ahead of the first.
        EXPECT_NEAR(phaseDistance(p1, ChorusEffect::wrap(p0 + 0.15)), 0.0, 1e-4) << update;
        EXPECT_NEAR(phaseDistance(p2, ChorusEffect::wrap(p0 + 0.015)), 0.0, 1e-4) << update;
        EXPECT_NEAR(phaseDistance(p3, ChorusEffect::wrap(p2 + 0.15)), 0.0, 1e-4) << update;
    }
    // A synced rate is limited to 8 Hz.
    s.noteValue_speed.sync = true;
    // Counted in beats, 1/64 at tempo 300 lasts 3.125 ms, a rate of 320 Hz and far above the
    // limit. The expected k is 2 sin(pi f / rate) for f = 8.
    s.noteValue_speed.length = 1.0f / 64.0f;
    s.speed = 1.0f;
    c->applySettings(s, 300.0f);
    EXPECT_NEAR(c->mLfos[0].k, 2.0 * std::sin(kPi * 8.0 / 44100.0), 1e-7);
}

TEST_F(SendEffectTest, PhaserWithoutDepthHoldsItsCoefficient)
{
    PhaserSettings s;
    // A moving coefficient or feedback would colour the response. With both out of the way the
    // spectrum of the impulse response must be flat, and dividing by the impulse's 1e-3 makes that
    // 1.
    s.depth = 0.0f;
    s.feedback = 0.0f;
    auto p = makeSend<PhaserEffect>(44100.0f, s);
    // The send alone is an all-pass: flat magnitude.
    Bus bus(16384);
    bus.inLeft[0] = 1e-3f;
    bus.run(*p);
    for (double hz : {50.0, 500.0, 2000.0, 8000.0, 16000.0}) {
        EXPECT_NEAR(sig::magnitudeAt(bus.outLeft, hz, 44100.0) / 1e-3, 1.0, 1e-3) << hz;
    }
}

TEST_F(SendEffectTest, PhaserPhaseSetsTheOffsetBetweenChannels)
{
    PhaserSettings s;
    s.phase = 0.0f;
    s.speed = 2.0f;
    auto same = makeSend<PhaserEffect>(44100.0f, s);
    Bus bus(4096);
    bus.inLeft = sig::whiteNoise(4096, 4);
    bus.inRight = bus.inLeft;
    bus.run(*same);
    // The same input and no offset must give the same samples in both channels, so the vectors are
    // compared exactly.
    EXPECT_EQ(bus.outLeft, bus.outRight);

    s.phase = 1.0f;
    auto quarter = makeSend<PhaserEffect>(44100.0f, s);
    ModulatorPosition a, b;
    quarter->mLfos[0].getPosition(a);
    quarter->mLfos[1].getPosition(b);
    // Full phase puts the second LFO a quarter cycle ahead. The wrap keeps the sum within one
    // cycle, as phaseDistance needs.
    EXPECT_NEAR(phaseDistance(b.position, ChorusEffect::wrap(a.position + 0.25)), 0.0, 1e-5);
}

TEST_F(SendEffectTest, PhaserFollowsARateChangeAtTheNextSettings)
{
    PhaserSettings s;
    s.speed = 2.0f;
    auto p = makeSend<PhaserEffect>(44100.0f, s);
    p->setSampleRateValue(96000.0f);
    p->applySettings(s, 120.0f);
    // The new k follows from 96000, so applySettings works the LFO's step out from the current
    // rate even when the speed itself has not changed.
    EXPECT_NEAR(p->mLfos[0].k, 2.0 * std::sin(kPi * 2.0 / 96000.0), 1e-7);
}

TEST_F(SendEffectTest, HostileModulatedSendSettingsStayBounded)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float v : {nan, 5.0f, -5.0f, 1e30f, -1e30f}) {
        ChorusSettings cs;
        cs.depth = cs.speed = cs.phase = v;
        FlangerSettings fs;
        fs.color = fs.depth = fs.speed = fs.phase = fs.feedback = v;
        PhaserSettings ps;
        ps.depth = ps.speed = ps.phase = ps.feedback = v;
        auto c = makeSend<ChorusEffect>(44100.0f, cs);
        auto f = makeSend<FlangerEffect>(44100.0f, fs);
        auto p = makeSend<PhaserEffect>(44100.0f, ps);
        for (SendEffectBase* e : {static_cast<SendEffectBase*>(c.get()), static_cast<SendEffectBase*>(f.get()),
                                  static_cast<SendEffectBase*>(p.get())}) {
            Bus bus(44100);
            bus.inLeft = sig::whiteNoise(44100, 7);
            bus.inRight = sig::whiteNoise(44100, 8);
            bus.inLeft[100] = nan;
            bus.run(*e);
            // The check begins at frame 4096, well after the NaN at frame 100, so the sends have a
            // short time to recover but must then stay finite for the remaining 40004 frames.
            EXPECT_TRUE(sig::allFinite(bus.outLeft.data() + 4096, 40004)) << v << " " << typeid(*e).name();
            EXPECT_LT(sig::peakAbs(bus.outLeft.data() + 4096, 40004), 50.0) << v;
        }
    }
}

namespace {

// Largest frame-to-frame step of the left output over frames from..to.
double largestStep(const std::vector<float>& x, size_t from, size_t to)
{
    // Compares neighbours among x[from] to x[to - 1], so a range of fewer than two frames gives 0.
    double largest = 0.0;
    for (size_t i = from + 1; i < to; ++i) {
        largest = std::max(largest, std::fabs(static_cast<double>(x[i]) - x[i - 1]));
    }
    return largest;
}

// A 440 Hz sine through the send in blocks of 512, the settings changed
// half-way. Returns the largest output step around the change, and the
// largest step of the steady output under either setting (the taps of the
// chorus add up differently at another delay).
template <class E, class Settings>
std::pair<double, double> stepsAroundChange(const Settings& before, const Settings& after)
{
    constexpr int kFrames = 32768;
    constexpr int kBlock = 512;
    // This must be a multiple of kBlock (here 32 blocks), or the comparison with start below would
    // not be met and the settings would stay as they were.
    constexpr int kChangeAt = 16384;
    auto e = makeSend<E>(44100.0f, before);
    const std::vector<float> input = sig::sine(kFrames, 440.0, 44100.0, 0.5f);
    std::vector<float> out(kFrames);
    for (int start = 0; start < kFrames; start += kBlock) {
        if (start == kChangeAt) {
            e->applySettings(after, 120.0f);
        }
        Bus bus(kBlock);
        std::copy(input.begin() + start, input.begin() + start + kBlock, bus.inLeft.begin());
        std::copy(input.begin() + start, input.begin() + start + kBlock, bus.inRight.begin());
        bus.run(*e);
        std::copy(bus.outLeft.begin(), bus.outLeft.end(), out.begin() + start);
    }
    // The first 8192 frames are left out as run-in, and the last 8192 stand for the new setting,
    // by which time the glide must be over.
    const double steady = std::max(largestStep(out, 8192, kChangeAt), largestStep(out, kFrames - 8192, kFrames));
    // Starting one frame early takes in the step from the last old frame to the first new one,
    // which is where a jump would show.
    return {largestStep(out, kChangeAt - 1, kChangeAt + 8192), steady};
}

} // namespace

TEST_F(SendEffectTest, ChorusAndFlangerGlideToANewSetting)
{
    // A sine's own largest step is 2 pi 440 / 44100 of its amplitude; a tap
    // that jumped would step by up to twice the amplitude.
    struct Case {
        // The lambdas below turn into plain function pointers, which works just as long as they
        // capture nothing.
        const char* name;
        void (*chorus)(ChorusSettings&);
        void (*flanger)(FlangerSettings&);
    };
    const Case cases[] = {
        {"longer delay", [](ChorusSettings& s) { s.baseDelay = 35.0f; }, [](FlangerSettings& s) { s.color = 8.0f; }},
        {"shorter delay", [](ChorusSettings& s) { s.baseDelay = 5.0f; }, [](FlangerSettings& s) { s.color = 0.2f; }},
        {"depth", [](ChorusSettings& s) { s.depth = 0.05f; }, [](FlangerSettings& s) { s.depth = 1.0f; }},
        {"phase", [](ChorusSettings& s) { s.phase = 0.1f; }, [](FlangerSettings& s) { s.phase = 0.9f; }},
    };
    for (const Case& c : cases) {
        ChorusSettings chorus;
        chorus.speed = 0.3f;
        ChorusSettings chorusAfter = chorus;
        c.chorus(chorusAfter);
        const auto [chorusChange, chorusSteady] = stepsAroundChange<ChorusEffect>(chorus, chorusAfter);
        // At amplitude 0.5 the sine's own largest step is about 0.031, while a jumping tap could
        // step by up to 1.0, some 32 times that. The factor 1.6 leaves room for the glide's slight
        // pitch change and still catches a jump.
        EXPECT_LT(chorusChange, 1.6 * chorusSteady) << "chorus " << c.name;

        FlangerSettings flanger;
        flanger.speed = 0.3f;
        // Without feedback the output holds no older repeats, which would still carry the sound of
        // the former setting.
        flanger.feedback = 0.0f;
        FlangerSettings flangerAfter = flanger;
        c.flanger(flangerAfter);
        const auto [flangerChange, flangerSteady] = stepsAroundChange<FlangerEffect>(flanger, flangerAfter);
        EXPECT_LT(flangerChange, 1.6 * flangerSteady) << "flanger " << c.name;
    }
}

TEST_F(SendEffectTest, UnchangedSettingsStartNoGlide)
{
    // Automation that sends the same values every block leaves the sound
    // exactly as it is.
    auto compare = [](auto& steady, auto& updated, const auto& settings) {
        const std::vector<float> input = sig::whiteNoise(8192, 3, 0.5f);
        for (int start = 0; start < 8192; start += 512) {
            // Only updated gets the settings again before each block, at the tempo makeSend used;
            // steady keeps those it was built with. Any glide started here would make the two
            // differ.
            updated.applySettings(settings, 120.0f);
            Bus a(512), b(512);
            std::copy(input.begin() + start, input.begin() + start + 512, a.inLeft.begin());
            std::copy(input.begin() + start, input.begin() + start + 512, a.inRight.begin());
            b.inLeft = a.inLeft;
            b.inRight = a.inRight;
            a.run(steady);
            b.run(updated);
            // The outputs must match exactly. A failed ASSERT leaves just this lambda, so the
            // flanger is still compared after a failure of the chorus.
            ASSERT_EQ(a.outLeft, b.outLeft) << start;
            ASSERT_EQ(a.outRight, b.outRight) << start;
        }
    };
    ChorusSettings chorus;
    chorus.speed = 0.4f;
    // The temporaries live until the end of the full expression, so the references stay valid
    // throughout the call.
    compare(*makeSend<ChorusEffect>(44100.0f, chorus), *makeSend<ChorusEffect>(44100.0f, chorus), chorus);
    FlangerSettings flanger;
    flanger.speed = 0.4f;
    compare(*makeSend<FlangerEffect>(44100.0f, flanger), *makeSend<FlangerEffect>(44100.0f, flanger), flanger);
}
