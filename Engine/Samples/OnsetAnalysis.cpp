/*
 * Finds the dominant period of some material and cuts the material into segments that follow it.
 * AnalysisBuffer sums the channels into blocks and adds up their autocorrelations, from which it
 * derives a window size. OnsetDetector takes a window, correlates the start of its buffer with a
 * later part to find each hop, and pushes every boundary with its level rise into an OnsetList it
 * only refers to. Feed it through process, then call finish once to settle the tail.
 */
#include "Engine/Samples/OnsetAnalysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

// The flag is set only after success, so a failed allocation can be tried again.
int OnsetList::reserve(int32_t n)
{
    if (mReserved)
        return kResultAlreadyReserved;
    try {
        mRecords.reserve(static_cast<size_t>(std::max(n, 0)));
    } catch (const std::bad_alloc&) {
        return kResultNoMemory;
    }
    mReserved = true;
    return kResultOk;
}

void OnsetList::push(int32_t position, int32_t reserved, float value)
{
    mRecords.push_back({position, reserved, value});
}

CrossCorrelator::CrossCorrelator(int32_t n)
    : mSize(n), mZeroLag(n / 2), mFft(n)
{
    for (std::vector<double>* buffer : {&mA, &mB, &mSpectrumA, &mSpectrumB, &mR, &mResult})
        buffer->assign(static_cast<size_t>(n), 0.0);
}

void CrossCorrelator::correlate(const float* a, const float* b, int32_t na, int32_t nb)
{
    const int32_t n = mSize;
    std::fill(mA.begin(), mA.end(), 0.0);
    std::fill(mB.begin(), mB.end(), 0.0);
    std::copy_n(a, std::min(na, n), mA.begin());
    std::copy_n(b, std::min(nb, n), mB.begin());
    mFft.forward(mA.data(), mSpectrumA.data());
    mFft.forward(mB.data(), mSpectrumB.data());
    // A(k) conj(B(k)), negated at odd bins so that lag 0 lands mid-buffer.
    const double* x = mSpectrumA.data();
    // Index k holds a bin's real part and n - k its imaginary part. Bins 0 and n / 2 are purely
    // real and are therefore multiplied outside the loop.
    const double* y = mSpectrumB.data();
    double* r = mR.data();
    r[0] = x[0] * y[0];
    r[n / 2] = x[n / 2] * y[n / 2];
    for (int32_t k = 1; k < n / 2; ++k) {
        const double sign = (k & 1) ? -1.0 : 1.0;
        r[k] = sign * (x[k] * y[k] + x[n - k] * y[n - k]);
        r[n - k] = sign * (x[n - k] * y[k] - x[k] * y[n - k]);
    }
    mFft.inverse(r, mResult.data());
}

int32_t CrossCorrelator::peakLag(int32_t maxLag, int32_t centre, int32_t range) const
{
    const int32_t z = mZeroLag;
    int32_t low = centre + z - range;
    int32_t high = centre + z + range;
    // With centre 0 and range equal to maxLag, as step calls it, neither branch moves the window.
    if (low < z - maxLag) {
        low = z - maxLag - 1;
        high = low + 2 * range;
    } else if (high > z + maxLag) {
        high = z + maxLag - 1;
        low = high - 2 * range;
    }
    low = std::max(low, 0);
    high = std::min(high, mSize - 1);
    if (high < low)
        return 0;
    int32_t best = low;
    double bestValue = std::numeric_limits<double>::lowest();
    for (int32_t i = low; i <= high; ++i) {
        if (mResult[static_cast<size_t>(i)] > bestValue) {
            bestValue = mResult[static_cast<size_t>(i)];
            best = i;
        }
    }
    // In silence all values are 0.0 and the first index would win as the most negative lag;
    // answering 0 makes step hop half a window instead.
    return bestValue == 0.0 ? 0 : best - z;
}

AutocorrelationAccumulator::AutocorrelationAccumulator()
    : mFft(2 * kLags), mWork(2 * kLags), mSums(kLags, 0.0f)
{
}

void AutocorrelationAccumulator::add(const float* block, int32_t count)
{
    std::fill(mWork.begin(), mWork.end(), 0.0f);
    std::copy_n(block, std::clamp(count, 0, 2 * kLags), mWork.begin());
    // Replacing the spectrum by its magnitudes drops the phase, so the peaks depend on the period
    // and not on where the block starts in it.
    mFft.forward(mWork.data());
    mFft.magnitudeSpectrum(mWork.data());
    mFft.inverse(mWork.data());
    for (int32_t lag = 0; lag < kLags; ++lag)
        mSums[static_cast<size_t>(lag)] += mWork[static_cast<size_t>(lag)];
}

int32_t AutocorrelationAccumulator::argmaxFrom(int32_t first) const
{
    int32_t best = 0;
    float bestValue = 0.0f;
    for (int32_t lag = std::max(first, 0); lag < kLags; ++lag) {
        if (mSums[static_cast<size_t>(lag)] > bestValue) {
            bestValue = mSums[static_cast<size_t>(lag)];
            best = lag;
        }
    }
    return best;
}

namespace {

// Adds the sample-by-sample sum of the channel blocks to out.
void appendSum(float* out, const float* const* blocks, int32_t channels, int32_t count)
{
    std::copy_n(blocks[0], count, out);
    for (int32_t ch = 1; ch < channels; ++ch) {
        for (int32_t i = 0; i < count; ++i)
            out[i] += blocks[ch][i];
    }
}

} // namespace

AnalysisBuffer::AnalysisBuffer(int32_t channels)
    : mChannels(std::clamp(channels, 1, 2)), mBuffer(2 * kBlockSize)
{
}

// Fewer than kBlockSize frames remain between calls, so a full block always fits the double-sized
// buffer. Only complete blocks are accumulated: material shorter than 4096 frames leaves the sums
// at zero and gets the smallest window.
void AnalysisBuffer::feed(const float* const* blocks, int32_t count)
{
    count = std::clamp(count, 0, kBlockSize);
    appendSum(mBuffer.data() + mFill, blocks, mChannels, count);
    mFill += count;
    while (mFill >= kBlockSize) {
        mAccumulator.add(mBuffer.data(), kBlockSize);
        std::copy(mBuffer.begin() + kBlockSize, mBuffer.begin() + mFill, mBuffer.begin());
        mFill -= kBlockSize;
    }
}

int32_t AnalysisBuffer::windowForPeriod() const
{
    const int32_t lag = mAccumulator.argmaxFrom(kFirstLag);
    if (lag <= 1)
        return kMinWindow;
    // Taking lag - 1 keeps exact powers of two in place: lag 128 gives 128, lag 129 gives 256, lag
    // 100 gives 128.
    const double power = std::exp2(std::trunc(std::log2(static_cast<double>(lag - 1))) + 1.0);
    return static_cast<int32_t>(std::clamp(power, static_cast<double>(kMinWindow), static_cast<double>(kMaxWindow)));
}

// The correlator is twice the window long, so the zero padding keeps lags from wrapping round.
// Half a window serves as the previous hop until a step has found one.
OnsetDetector::OnsetDetector(OnsetList& onsets, int32_t window, int32_t channels)
    : mOnsets(onsets),
      mWindow(window),
      mHalf(window / 2),
      mChannels(std::clamp(channels, 1, 2)),
      mMinDistance(window <= 255 ? 32 : window <= 511 ? 64 : 128),
      mPreviousHop(window / 2),
      mCorrelator(2 * window),
      mBuffer(kBufferFrames)
{
    mOnsets.push(0, 0, 0.0f);
}

// Fewer than kStepFrames frames wait between calls, so at least 28673 more fit; a longer block is
// cut to the free space.
void OnsetDetector::process(const float* const* blocks, int32_t count)
{
    if (blocks) {
        count = std::clamp(count, 0, kBufferFrames - mFill);
        appendSum(mBuffer.data() + mFill, blocks, mChannels, count);
        mFill += count;
    }
    while (mFill >= kStepFrames)
        step();
}

// Depends on the ratio of the peaks: a doubling gives tanh(2/3), about 0.58, and a factor of five
// about 0.997. The tiny eps prevents a division by zero after silence. After a strong onset the
// next two steps answer 0.
double OnsetDetector::rise(float peak, float previous, float threshold) const
{
    if (!(peak > previous && peak > threshold) || mStrong || mStrongBefore)
        return 0.0;
    constexpr double eps = 1e-31;
    const double e = peak, p = previous;
    return std::tanh(((e - p) * (eps + e) / (eps + p) + eps) / (eps + e + p));
}

void OnsetDetector::step()
{
    const float* x = mBuffer.data();
    mCorrelator.correlate(x, x + mHalf, mWindow, mWindow);
    const int32_t lag = mCorrelator.peakLag(mHalf - 1, 0, mHalf - 1);
    // The second block starts mHalf frames later, so a match at this lag means the material
    // repeats after mHalf - lag frames. With mHalf 128 and a period of 100 the lag is 28 and the
    // hop 100.
    int32_t hop = mHalf - lag;
    if (hop < mMinDistance)
        hop = mPreviousHop;

    float highPeak = 0.0f, lowPeak = 0.0f;
    // Filters just the frames about to be dropped, so each frame passes the filters once and their
    // state runs on across segments.
    for (int32_t i = 0; i < hop; ++i) {
        highPeak = std::max(highPeak, std::fabs(mHighBand.step(x[i])));
        lowPeak = std::max(lowPeak, std::fabs(mLowBand.step(x[i])));
    }
    const double d = std::max(rise(highPeak, mPreviousHighPeak, 0.01f), rise(lowPeak, mPreviousLowPeak, 0.1f));
    mPreviousHighPeak = highPeak;
    mPreviousLowPeak = lowPeak;

    std::copy(mBuffer.begin() + hop, mBuffer.begin() + mFill, mBuffer.begin());
    mFill -= hop;
    mBufferStart += hop;
    mPreviousHop = hop;
    // The start has already advanced, so the rise is stored at the end of the segment it was
    // measured on.
    mOnsets.push(mBufferStart, 0, static_cast<float>(d));
    // Shift the older flag before setting the new one, or the hold would last a single step.
    mStrongBefore = mStrong;
    mStrong = d > 0.7;
}

void OnsetDetector::finish()
{
    // Taken before the padding, which changes mFill and would move the end of the material.
    const int32_t target = mBufferStart + mFill;
    while (mOnsets.lastPosition() < target) {
        std::fill(mBuffer.begin() + mFill, mBuffer.begin() + kStepFrames, 0.0f);
        mFill = kStepFrames;
        process(nullptr, 0);
    }
    while (mOnsets.count() > 0 && mOnsets.lastPosition() > target)
        mOnsets.dropLast();
}
