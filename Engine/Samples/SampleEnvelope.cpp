/*
 * Computes a sliding RMS over the mean of a sample's channels and keeps the last result for the
 * whole process. update compares its parameters with those held and, when they differ, clears,
 * records the new ones and recomputes block by block, through the optional filter and then a ring
 * of squares. The sample is recognised by its address alone, so changed content at the same
 * address goes unnoticed until clear is called.
 */
#include "Engine/Samples/SampleEnvelope.h"

#include "Engine/Samples/Sample.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int32_t kBlockFrames = 4096;

} // namespace

SampleEnvelope& sampleEnvelope()
{
    static SampleEnvelope envelope;
    return envelope;
}

void SampleEnvelope::clear()
{
    mSample = nullptr;
    mWindowLength = 0;
    mCutoff = 0.0f;
    mValues.clear();
    mValues.shrink_to_fit();
}

void SampleEnvelope::update(const Sample* sample, int32_t windowLength, float cutoff)
{
    if (sample == mSample && windowLength == mWindowLength && cutoff == mCutoff && sample)
        return;
    clear();
    if (!sample || windowLength <= 0)
        return;
    mSample = sample;
    mWindowLength = windowLength;
    mCutoff = cutoff;
    ++mComputations;
    const int32_t count = std::max(sample->frameCount, 0);
    mValues.assign(static_cast<size_t>(count), 0.0f);
    // The last windowLength frames keep the value 0: 1000 frames with a window of 240 get 760
    // computed values, and a sample no longer than the window stays all zero.
    const int32_t computed = count - windowLength;
    if (computed <= 0)
        return;

    EnvelopeFilter* filter = cutoff > 0.0f ? highPass : nullptr;
    if (filter)
        filter->prepare(static_cast<float>(sample->sampleRate), cutoff);
    const int channels = std::clamp(sample->channelCount, 1, 2);
    const ChannelData* data[2] = {};
    for (int ch = 0; ch < channels; ++ch) {
        const ChannelData& c = sample->channel(sample->format, ch);
        data[ch] = sample->format != kSampleNoData && c.isAllocated() ? &c : nullptr;
    }

    // The running sum covers the last windowLength squares; the ring holds
    // them so that the oldest leaves as the newest enters.
    std::vector<double> ring(static_cast<size_t>(windowLength), 0.0);
    size_t slot = 0;
    double sum = 0.0;
    std::vector<float> block(kBlockFrames);
    for (int32_t start = 0; start < computed; start += kBlockFrames) {
        const int32_t n = std::min(kBlockFrames, computed - start);
        for (int32_t i = 0; i < n; ++i) {
            float x = 0.0f;
            for (int ch = 0; ch < channels; ++ch)
                x += data[ch] ? data[ch]->valueAt(start + i) : 0.0f;
            block[static_cast<size_t>(i)] = x / static_cast<float>(channels);
        }
        // prepare ran once before the loop, so the filter's state carries on from block to block.
        if (filter)
            filter->process(block.data(), n);
        for (int32_t i = 0; i < n; ++i) {
            const double y2 = static_cast<double>(block[static_cast<size_t>(i)]) * block[static_cast<size_t>(i)];
            // The ring starts with zeros, so the envelope ramps up: a constant 1.0 with a window
            // of 240 gives about 0.065 at frame 0 and 1 from frame 239.
            sum += y2 - ring[slot];
            ring[slot] = y2;
            slot = slot + 1 == ring.size() ? 0 : slot + 1;
            // Rounding can leave the running sum slightly below zero, and its root would be NaN.
            mValues[static_cast<size_t>(start + i)] = sum < 0.0 ? 0.0f : static_cast<float>(std::sqrt(sum / windowLength));
        }
    }
}
