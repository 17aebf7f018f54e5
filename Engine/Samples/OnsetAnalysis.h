#pragma once

#include "Engine/Samples/RealFft.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

// The spectral analysis behind transient slicing: an estimate of the
// material's dominant period (for the automatic window), and a segmenter that
// cuts the material at whole periods and rates how sharply the level rose in
// each segment.

// Ordered segment boundaries with an onset value each.
class OnsetList {
public:
    struct Record {
        int32_t position;
        int32_t reserved; // always 0
        float value;
    };

    static constexpr int kResultOk = 0;
    static constexpr int kResultNoMemory = 1000001;
    static constexpr int kResultAlreadyReserved = 5000002;

    void clear() { mRecords.clear(); }
    // Room for n records; once only.
    int reserve(int32_t n);
    // Appends; the room grows geometrically, so a long analysis stays linear.
    void push(int32_t position, int32_t reserved, float value);
    int32_t count() const { return static_cast<int32_t>(mRecords.size()); }
    const Record* data() const { return mRecords.data(); }
    // The last record's position; -1 when empty.
    int32_t lastPosition() const { return mRecords.empty() ? -1 : mRecords.back().position; }
    void dropLast()
    {
        if (!mRecords.empty())
            mRecords.pop_back();
    }

private:
    std::vector<Record> mRecords;
    bool mReserved = false;
};

// Cross-correlation of two blocks through real FFTs of size n: after
// correlate, lag L (|L| < n/2) lies at index n/2 + L.
class CrossCorrelator {
public:
    explicit CrossCorrelator(int32_t n);

    void correlate(const float* a, const float* b, int32_t na, int32_t nb);
    // The lag of the largest correlation within centre ± range, the window
    // kept inside ±maxLag; 0 for an all-zero correlation.
    int32_t peakLag(int32_t maxLag, int32_t centre, int32_t range) const;
    const double* result() const { return mResult.data(); }

private:
    int32_t mSize;
    int32_t mZeroLag;
    RealFft mFft;
    std::vector<double> mA, mB, mSpectrumA, mSpectrumB, mR, mResult;
};

// Sums over many blocks of the inverse transform of each block's magnitude
// spectrum: a magnitude-compressed autocorrelation with kLags lags.
class AutocorrelationAccumulator {
public:
    static constexpr int32_t kLags = 4096;

    AutocorrelationAccumulator();
    // At most 2 x kLags samples; the rest of the transform is zero-padded.
    void add(const float* block, int32_t count);
    // The first lag from `first` on whose sum beats every earlier candidate
    // and 0.0; 0 when none does.
    int32_t argmaxFrom(int32_t first) const;
    const float* sums() const { return mSums.data(); }

private:
    RealFft mFft;
    std::vector<float> mWork;
    std::vector<float> mSums;
};

// y = 0.5 x - 0.5 x[-1] for c = -0.5: the onset analysis' high band.
class DifferenceFilter {
public:
    explicit DifferenceFilter(float c) : mA(c), mB(1.0f - std::abs(c)) {}
    float step(float x)
    {
        const float y = mA * mPrevious + mB * x;
        mPrevious = x;
        return y;
    }

private:
    float mA, mB;
    float mPrevious = 0.0f;
};

// y = 0.9 y[-1] + 0.1 x for c = -0.9: the onset analysis' low band.
class OnePoleLowpass {
public:
    explicit OnePoleLowpass(float c) : mA(-c), mB(1.0f + c) {}
    float step(float x)
    {
        mPrevious = mA * mPrevious + mB * x;
        return mPrevious;
    }

private:
    float mA, mB;
    float mPrevious = 0.0f;
};

// Collects the summed channels in blocks of 4096 and accumulates their
// autocorrelation; chooses the analysis window from the dominant period.
class AnalysisBuffer {
public:
    static constexpr int32_t kBlockSize = 4096;
    static constexpr int32_t kMinWindow = 128;
    static constexpr int32_t kMaxWindow = 2048;
    static constexpr int32_t kFirstLag = 64;

    explicit AnalysisBuffer(int32_t channels);
    // Up to kBlockSize frames of each of `channels` blocks.
    void feed(const float* const* blocks, int32_t count);
    // The power of two at or above the period, within 128..2048; 128 for
    // material without positive correlation.
    int32_t windowForPeriod() const;

private:
    int32_t mChannels;
    int32_t mFill = 0;
    AutocorrelationAccumulator mAccumulator;
    std::vector<float> mBuffer;
};

// Cuts the material into segments that follow its period and records each
// boundary with the rise of the peak level over the segment before it.
class OnsetDetector {
public:
    static constexpr int32_t kStepFrames = 4096;
    static constexpr int32_t kBufferFrames = 32768;

    OnsetDetector(OnsetList& onsets, int32_t window, int32_t channels);
    // Appends the sum of the channel blocks (none: nothing) and runs the
    // segmentation while a step's worth of frames waits.
    void process(const float* const* blocks, int32_t count);
    // Pads with silence until the last boundary reaches the frames fed, then
    // drops boundaries beyond them.
    void finish();

private:
    void step();
    // The rise of peak over previous as a value in 0..1 (0 while held).
    double rise(float peak, float previous, float threshold) const;

    OnsetList& mOnsets;
    int32_t mWindow;
    int32_t mHalf;
    int32_t mChannels;
    int32_t mBufferStart = 0;
    int32_t mFill = 0;
    int32_t mMinDistance;
    int32_t mPreviousHop;
    float mPreviousHighPeak = 0.0f;
    float mPreviousLowPeak = 0.0f;
    bool mStrong = false;
    bool mStrongBefore = false;
    CrossCorrelator mCorrelator;
    DifferenceFilter mHighBand{-0.5f};
    OnePoleLowpass mLowBand{-0.9f};
    std::vector<float> mBuffer;
};
