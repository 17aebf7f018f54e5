/*
 * Checks the two ways a SliceMarkerList cuts material by itself: at transients, and at the periods
 * of a tone. The signals are synthetic, so the expected boundaries are known in advance and are
 * compared within a tolerance. Markers run from 0 to the length of the material, and a marker's
 * flags read as a float give a strength. The tests also pin down what a list holds after a
 * repeated, failed or cancelled analysis, where the two methods differ.
 */
#include "Engine/Samples/ChannelData.h"
#include "Engine/Samples/SliceMarkerList.h"

#include "support/FakeSampleMemory.h"
#include "support/SignalGen.h"
#include "support/SliceMarkers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr double kRate = 44100.0;

// Copies x into the channel and sets its frame count to match. A failed allocation ends only this
// helper, not the test that called it.
void fill(ChannelDataFloat& channel, const std::vector<float>& x)
{
    ASSERT_EQ(channel.allocate(static_cast<int32_t>(x.size())), kMemoryOk);
    std::copy(x.begin(), x.end(), channel.samples());
    channel.frames = static_cast<int32_t>(x.size());
}

// A drum loop: quiet room noise, and at each onset either a click or a burst
// of noise that decays within about 60 ms.
std::vector<float> drumLoop(int frames, const std::vector<int>& onsets)
{
    // Both noises use fixed seeds, so equal arguments give the same loop again; the tests rely on
    // this for matching channels and for refilling a channel.
    std::vector<float> x = sig::whiteNoise(frames, 5, 0.001f);
    const std::vector<float> noise = sig::whiteNoise(frames, 9, 0.9f);
    for (size_t k = 0; k < onsets.size(); ++k) {
        const int at = onsets[k];
        if (k % 2 == 0) {
            // The click flips its sign on every frame and fades to under 1 percent within its 40
            // frames. The bound on at + i cuts off an onset near the end.
            for (int i = 0; i < 40 && at + i < frames; ++i)
                x[static_cast<size_t>(at + i)] += (i % 2 ? -0.9f : 0.9f) * std::exp(-i / 8.0f);
        } else {
            // With a decay constant of 2600 frames the envelope is still about 0.1 when the burst
            // stops at frame 6000.
            for (int i = 0; i < 6000 && at + i < frames; ++i)
                x[static_cast<size_t>(at + i)] += noise[static_cast<size_t>(at + i)] * std::exp(-i / 2600.0f);
        }
    }
    return x;
}

class AutomaticSlicingTest : public ::testing::Test {
protected:
    FakeSampleMemoryScope memory;
};

TEST_F(AutomaticSlicingTest, TransientsOfADrumLoop)
{
    // Onsets are 11025 frames apart, more than the 6000 frames of a burst and the widest tolerance
    // of 2048, so a boundary can belong to one onset only.
    const std::vector<int> onsets = {11025, 22050, 33075, 44100, 55125, 66150, 77175};
    ChannelDataFloat left, right;
    fill(left, drumLoop(88200, onsets));
    fill(right, drumLoop(88200, onsets));
    for (int32_t mode : {kTransientWindow256, kTransientWindow512, kTransientAutomatic}) {
        SliceMarkerList list;
        list.detectTransients(&left, &right, mode);
        ASSERT_TRUE(list.hasData()) << mode;
        EXPECT_EQ(list.position(0), 0);
        EXPECT_EQ(list.flagsAsFloat(0), 0.0f);
        EXPECT_EQ(list.position(list.count() - 1), 88200);
        EXPECT_EQ(list.length(), 88200);
        // Each onset has a strong boundary within a window after it (a
        // boundary closes the segment whose rise it carries): 5.8 ms for the
        // 256-frame window...
        const int32_t tolerance = mode == kTransientAutomatic ? 2048 : mode == kTransientWindow512 ? 512 : 256;
        for (int onset : onsets) {
            bool found = false;
            for (int32_t i = 0; i < list.count(); ++i) {
                const int32_t p = list.position(i);
                found |= p >= onset && p <= onset + tolerance && list.flagsAsFloat(i) > 0.5f;
            }
            EXPECT_TRUE(found) << "mode " << mode << ", onset at " << onset;
        }
        // ...and no strong boundary lies away from the onsets.
        for (int32_t i = 0; i < list.count(); ++i) {
            // Weak boundaries may fall anywhere, in the noise or in a decaying burst; only those
            // above 0.5 have to match an onset.
            if (list.flagsAsFloat(i) <= 0.5f)
                continue;
            bool near = false;
            for (int onset : onsets)
                near |= list.position(i) >= onset && list.position(i) <= onset + tolerance;
            EXPECT_TRUE(near) << "mode " << mode << ", strong boundary at " << list.position(i);
        }
    }
}

TEST_F(AutomaticSlicingTest, ARepeatedModeAnalysesOnce)
{
    ChannelDataFloat channel;
    fill(channel, drumLoop(20000, {5000, 12000}));
    SliceMarkerList list;
    list.detectTransients(&channel, nullptr, kTransientWindow512);
    const std::vector<int32_t> first = markerPositions(list);
    // More than the start and end markers, otherwise the comparisons below would say little.
    ASSERT_GT(first.size(), 2u);
    // Material changed behind the list's back: the same mode keeps the list.
    std::fill(channel.samples(), channel.samples() + 20000, 0.0f);
    list.detectTransients(&channel, nullptr, kTransientWindow512);
    EXPECT_EQ(markerPositions(list), first);
    // A different mode forces a new analysis, which now sees the silence written above and so
    // gives other positions.
    list.detectTransients(&channel, nullptr, kTransientWindow1024);
    EXPECT_NE(markerPositions(list), first);

    // An unknown mode is the 512-frame window.
    fill(channel, drumLoop(20000, {5000, 12000}));
    // A fresh list has no earlier mode or markers, so its result can come only from mode 7 on the
    // restored material.
    SliceMarkerList unknown;
    unknown.detectTransients(&channel, nullptr, 7);
    EXPECT_EQ(markerPositions(unknown), first);
}

TEST_F(AutomaticSlicingTest, AFailedAnalysisIsNotTakenForDone)
{
    ChannelDataFloat channel, empty;
    fill(channel, drumLoop(10000, {3000}));
    SliceMarkerList list;
    list.detectTransients(&channel, nullptr, kTransientWindow256);
    const std::vector<int32_t> old = markerPositions(list);
    // A stopped analysis keeps the old slices but not the new mode...
    list.detectTransients(&empty, nullptr, kTransientWindow1024);
    EXPECT_EQ(markerPositions(list), old);
    // ...so the next call with that mode does analyse.
    list.detectTransients(&channel, nullptr, kTransientWindow1024);
    EXPECT_NE(markerPositions(list), old);
    // With no channels at all the old slices stay too, unlike detectPeriod(), which empties the
    // list.
    list.detectTransients(nullptr, nullptr, kTransientWindow256);
    EXPECT_TRUE(list.hasData());
}

TEST_F(AutomaticSlicingTest, MaterialOfWholeBlocksEndsAtItsLength)
{
    ChannelDataFloat channel;
    // 8192 frames are exactly 16 windows of 512, so no partial block is left over at the end. The
    // closing marker must still be there, and the strict order below shows that it is not added
    // twice.
    fill(channel, sig::whiteNoise(8192, 3, 0.5f));
    SliceMarkerList list;
    list.detectTransients(&channel, nullptr, kTransientWindow512);
    ASSERT_TRUE(list.hasData());
    EXPECT_EQ(list.position(list.count() - 1), 8192);
    for (int32_t i = 1; i < list.count(); ++i)
        EXPECT_GT(list.position(i), list.position(i - 1));
}

// A tone that decays slowly, so that its first period correlates best.
std::vector<float> decayingTone(int frames, double period)
{
    std::vector<float> x(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        x[static_cast<size_t>(i)] = static_cast<float>(0.6 * std::sin(2 * M_PI * i / period) * std::exp(-i / 88200.0));
    return x;
}

TEST_F(AutomaticSlicingTest, PeriodSlicesStepByThePeriod)
{
    // The period of 333.3 frames cannot be met by whole positions, hence the tolerance of one
    // frame on each step.
    for (double period : {300.0, 441.0, 333.3, 1000.0}) {
        ChannelDataFloat channel;
        fill(channel, decayingTone(30000, period));
        SliceMarkerList list;
        list.sampleRate = 44100.0f;
        list.detectPeriod(&channel, nullptr);
        ASSERT_GT(list.count(), 10) << period;
        EXPECT_EQ(list.position(0), 0);
        EXPECT_EQ(list.position(list.count() - 1), 30000);
        EXPECT_EQ(list.flags(list.count() - 1), 0);
        // The last interval is left out because it ends at the length of the material and need not
        // be a whole period.
        for (int32_t i = 1; i + 1 < list.count(); ++i) {
            EXPECT_NEAR(list.position(i) - list.position(i - 1), period, 1.0) << period << " at " << i;
            // A slice's strength is its RMS level: a sine of peak 0.6 has 0.6 / sqrt(2), about
            // 0.424, times the decay reached at the slice's end.
            EXPECT_NEAR(list.flagsAsFloat(i - 1), 0.6 / std::sqrt(2.0) * std::exp(-list.position(i) / 88200.0), 0.03);
        }
    }
}

TEST_F(AutomaticSlicingTest, ShortMaterialIsOneSlice)
{
    ChannelDataFloat channel;
    fill(channel, sig::constant(1542, 0.5f));
    SliceMarkerList list;
    list.sampleRate = 44100.0f;
    list.detectPeriod(&channel, nullptr);
    // Two markers enclose one slice. For a constant signal the RMS equals the value, so the
    // strength is 0.5.
    ASSERT_EQ(list.count(), 2);
    EXPECT_EQ(list.position(1), 1542);
    EXPECT_FLOAT_EQ(list.flagsAsFloat(0), 0.5f);
}

TEST_F(AutomaticSlicingTest, LowRatesStillAdvance)
{
    ChannelDataFloat channel;
    fill(channel, sig::whiteNoise(5000, 4, 0.5f));
    // A period search measured in seconds shrinks to few or no frames at such rates. A step of
    // zero frames would never reach the end, so arriving at 5000 shows that each case advances.
    for (float rate : {150.0f, 10.0f, 0.0f}) {
        SliceMarkerList list;
        list.sampleRate = rate;
        list.detectPeriod(&channel, nullptr);
        ASSERT_TRUE(list.hasData()) << rate;
        EXPECT_EQ(list.position(list.count() - 1), 5000) << rate;
    }
}

class CancelAfter : public AnalysisProgress {
public:
    explicit CancelAfter(int calls) : mLeft(calls) {}
    bool update(double fraction) override
    {
        last = fraction;
        // The count drops before the test, so CancelAfter(5) lets four calls pass and stops on the
        // fifth, whose fraction stays in last.
        return --mLeft > 0;
    }
    double last = -1.0;

private:
    int mLeft;
};

TEST_F(AutomaticSlicingTest, PeriodAnalysisReportsProgressAndStopsOnCancel)
{
    ChannelDataFloat channel;
    fill(channel, decayingTone(20000, 300.0));
    SliceMarkerList list;
    list.sampleRate = 44100.0f;
    CancelAfter progress(5);
    list.detectPeriod(&channel, &progress);
    // A cancelled period analysis leaves no partial slices behind.
    EXPECT_FALSE(list.hasData());
    // The fifth report comes after five periods of 300 frames, at 1500 of 20000, or 0.075. One
    // period more or less would be off by 0.015 and miss the tolerance.
    EXPECT_NEAR(progress.last, 1500.0 / 20000.0, 0.01);

    CancelAfter patient(1000000);
    list.detectPeriod(&channel, &patient);
    EXPECT_TRUE(list.hasData());
    EXPECT_GT(patient.last, 0.9);
    list.detectPeriod(nullptr, nullptr);
    EXPECT_FALSE(list.hasData());
}

} // namespace
