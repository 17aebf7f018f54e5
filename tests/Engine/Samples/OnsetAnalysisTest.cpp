/*
 * Checks the spectral and onset-detection code on synthetic signals whose right answers can be
 * worked out beforehand: noise shifted by a known amount, click trains and sines of known period,
 * and silence. The transform tests compare with plain sums, which fixes how the results are scaled
 * and laid out. The onset tests go through detect(), which feeds a detector in blocks of 4096
 * frames, finishes it and copies out the records.
 */
#include "Engine/Samples/OnsetAnalysis.h"

#include "support/SignalGen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Runs a detector over mono material the way the slicer feeds it.
std::vector<OnsetList::Record> detect(const std::vector<float>& x, int32_t window)
{
    OnsetList onsets;
    // EXPECT rather than ASSERT, because the ASSERT macros can only be used in functions that
    // return void.
    EXPECT_EQ(onsets.reserve(8192), OnsetList::kResultOk);
    OnsetDetector detector(onsets, window, 1);
    std::vector<float> block(4096);
    for (size_t start = 0;; start += 4096) {
        for (size_t i = 0; i < 4096; ++i)
            block[i] = start + i < x.size() ? x[start + i] : 0.0f;
        const float* blocks[1] = {block.data()};
        detector.process(blocks, 4096);
        // The comparison is strict, so a length that is a whole multiple of 4096 gets one more
        // block of zeros. The 20000 frames of the tone test take five blocks, 20480 frames, with
        // 480 zeros at the end.
        if (start + 4096 > x.size())
            break;
    }
    detector.finish();
    return {onsets.data(), onsets.data() + onsets.count()};
}

TEST(OnsetAnalysisTest, RealFftRoundTripIsScaledByTheSize)
{
    RealFft fft(64);
    std::vector<float> x = sig::whiteNoise(64, 7);
    std::vector<float> y = x;
    fft.forward(y.data());
    // DC is the plain sum.
    double sum = 0.0;
    for (float v : x)
        sum += v;
    EXPECT_NEAR(y[0], sum, 1e-4);
    // The inverse does not divide by the size, so the round trip multiplies each value by 64.
    fft.inverse(y.data());
    for (size_t i = 0; i < x.size(); ++i)
        EXPECT_NEAR(y[i] / 64.0f, x[i], 1e-5);
}

TEST(OnsetAnalysisTest, MagnitudeSpectrum)
{
    RealFft fft(16);
    std::vector<float> spectrum(16, 0.0f);
    spectrum[0] = -2.0f;
    spectrum[3] = 3.0f;
    // Bin 3 has one part at index 3 and the other at 16 - 3, so its magnitude is the square root
    // of 9 + 16, which is 5. The second part's place is cleared, and so is index 8.
    spectrum[16 - 3] = 4.0f;
    spectrum[8] = 9.0f;
    fft.magnitudeSpectrum(spectrum.data());
    EXPECT_FLOAT_EQ(spectrum[0], 2.0f);
    EXPECT_FLOAT_EQ(spectrum[3], 5.0f);
    EXPECT_FLOAT_EQ(spectrum[13], 0.0f);
    EXPECT_FLOAT_EQ(spectrum[8], 0.0f);
}

TEST(OnsetAnalysisTest, CrossCorrelationFindsTheShift)
{
    const std::vector<float> noise = sig::whiteNoise(600, 3);
    for (int shift : {-40, 0, 17, 63}) {
        // b[n] = a[n + shift]
        std::vector<float> a(256), b(256);
        for (int n = 0; n < 256; ++n) {
            a[n] = noise[static_cast<size_t>(100 + n)];
            b[n] = noise[static_cast<size_t>(100 + n + shift)];
        }
        // 512 is the sum of both lengths, room enough that no lag wraps round onto another.
        CrossCorrelator correlator(512);
        correlator.correlate(a.data(), b.data(), 256, 256);
        EXPECT_EQ(correlator.peakLag(127, 0, 127), shift) << shift;
        // The correlation at lag L is the plain sum of a[n + L] b[n].
        double direct = 0.0;
        for (int n = 0; n < 256; ++n) {
            const int m = n + shift;
            if (m >= 0 && m < 256)
                direct += a[static_cast<size_t>(m)] * b[static_cast<size_t>(n)];
        }
        // Lag 0 sits at index 256 and the values are scaled by 512; the shift of -40 is read at
        // index 216.
        EXPECT_NEAR(correlator.result()[256 + shift] / 512.0, direct, 1e-3) << shift;
    }
    CrossCorrelator silent(256);
    const std::vector<float> zeros(128, 0.0f);
    silent.correlate(zeros.data(), zeros.data(), 128, 128);
    EXPECT_EQ(silent.peakLag(63, 0, 63), 0);
}

TEST(OnsetAnalysisTest, AutomaticWindowFollowsThePeriod)
{
    // Silence has no positive correlation.
    AnalysisBuffer silence(2);
    const std::vector<float> zeros(4096, 0.0f);
    const float* both[2] = {zeros.data(), zeros.data()};
    for (int i = 0; i < 4; ++i)
        silence.feed(both, 4096);
    EXPECT_EQ(silence.windowForPeriod(), 128);

    // Click trains: their compressed autocorrelation peaks at whole periods.
    const struct {
        // The window expected is the smallest power of two not below the period, but at most 2048:
        // 300 gives 512 and 3000 gives 2048.
        int period;
        int32_t window;
    } cases[] = {{300, 512}, {700, 1024}, {1500, 2048}, {3000, 2048}, {90, 128}, {150, 256}};
    for (const auto& c : cases) {
        AnalysisBuffer buffer(1);
        std::vector<float> clicks(4096 * 8, 0.0f);
        for (size_t i = 0; i < clicks.size(); i += static_cast<size_t>(c.period)) {
            clicks[i] = 0.9f;
            clicks[i + 1] = -0.5f;
        }
        for (int i = 0; i < 8; ++i) {
            const float* block[1] = {clicks.data() + 4096 * i};
            buffer.feed(block, 4096);
        }
        EXPECT_EQ(buffer.windowForPeriod(), c.window) << c.period;
    }
}

TEST(OnsetAnalysisTest, AccumulatorWithoutPositiveSumsAnswersZero)
{
    AutocorrelationAccumulator accumulator;
    EXPECT_EQ(accumulator.argmaxFrom(64), 0);
    EXPECT_EQ(accumulator.argmaxFrom(5000), 0);
}

TEST(OnsetAnalysisTest, SegmentsFollowWholePeriods)
{
    const std::vector<float> tone = sig::sine(20000, 441.0, 44100.0, 0.5f); // period 100 frames
    const auto onsets = detect(tone, 512);
    ASSERT_GE(onsets.size(), 10u);
    EXPECT_EQ(onsets[0].position, 0);
    EXPECT_EQ(onsets[0].value, 0.0f);
    // Away from the silence that pads the last block.
    for (size_t i = 1; i < onsets.size() && onsets[i].position < 19000; ++i) {
        const int32_t hop = onsets[i].position - onsets[i - 1].position;
        // 441 Hz at 44100 Hz repeats every 100 frames. With the lower limit of 128, the shortest
        // hop that passes both checks is 200.
        EXPECT_EQ(hop % 100, 0) << "boundary " << i << " at " << onsets[i].position;
        EXPECT_GE(hop, 128);
    }
    EXPECT_LE(onsets.back().position, 5 * 4096) << "nothing beyond the frames fed";
}

TEST(OnsetAnalysisTest, RiseAfterSilenceIsHeldForTwoSegments)
{
    std::vector<float> x(30000, 0.0f);
    const std::vector<float> noise = sig::whiteNoise(20000, 11, 0.8f);
    std::copy(noise.begin(), noise.end(), x.begin() + 10000);
    const auto onsets = detect(x, 512);
    size_t first = 0;
    while (first < onsets.size() && onsets[first].position <= 10000)
        ++first;
    // ASSERT, since three records from first on are read below.
    ASSERT_LT(first + 2, onsets.size());
    EXPECT_FLOAT_EQ(onsets[first].value, 1.0f);
    EXPECT_EQ(onsets[first + 1].value, 0.0f);
    EXPECT_EQ(onsets[first + 2].value, 0.0f);
    for (size_t i = 0; i < first; ++i)
        EXPECT_EQ(onsets[i].value, 0.0f) << i;
}

TEST(OnsetAnalysisTest, OnsetListReservesOnce)
{
    OnsetList list;
    EXPECT_EQ(list.reserve(4), OnsetList::kResultOk);
    EXPECT_EQ(list.reserve(4), OnsetList::kResultAlreadyReserved);
    for (int i = 0; i < 10; ++i)
        list.push(i, 0, 0.5f);
    // Ten records are held after a reserve of four, so the reserve is no upper limit.
    EXPECT_EQ(list.count(), 10);
    EXPECT_EQ(list.lastPosition(), 9);
    list.dropLast();
    EXPECT_EQ(list.lastPosition(), 8);
}

} // namespace
