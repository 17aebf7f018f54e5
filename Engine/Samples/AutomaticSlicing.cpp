// The transient and period slicers of SliceMarkerList.

#include "Engine/Samples/ChannelData.h"
#include "Engine/Samples/OnsetAnalysis.h"
#include "Engine/Samples/SliceMarkerList.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

constexpr int32_t kFeedFrames = 4096;
constexpr int32_t kReservedOnsets = 8192;
constexpr double kMinPeriodSeconds = 0.005;
constexpr double kMaxPeriodSeconds = 0.03;

int32_t windowForMode(int32_t mode)
{
    switch (mode) {
    case kTransientWindow256: return 256;
    case kTransientWindow1024: return 1024;
    case kTransientWindow2048: return 2048;
    default: return 512;
    }
}

bool usable(const ChannelData* channel)
{
    return channel && channel->isAllocated() && channel->frameCount() > 0;
}

// Frames first..first+count-1 of a channel as floats, zero past its end.
void readBlock(const ChannelData& channel, int32_t first, int32_t count, float* out)
{
    const int32_t available = std::clamp(channel.frameCount() - first, 0, count);
    for (int32_t i = 0; i < available; ++i)
        out[i] = channel.valueAt(first + i);
    std::fill(out + available, out + count, 0.0f);
}

// Feeds the material to sink(blocks, count) in blocks of kFeedFrames,
// ending after the first block that reaches the end (a silent block follows
// a length that is a multiple of the block size).
template <class Sink>
void feedMaterial(const ChannelData* const* channels, int32_t channelCount, int32_t frames, Sink sink)
{
    std::vector<float> storage(static_cast<size_t>(kFeedFrames) * channelCount);
    const float* blocks[2] = {storage.data(), storage.data() + kFeedFrames};
    for (int32_t start = 0;; start += kFeedFrames) {
        for (int32_t ch = 0; ch < channelCount; ++ch)
            readBlock(*channels[ch], start, kFeedFrames, storage.data() + static_cast<size_t>(ch) * kFeedFrames);
        sink(blocks, kFeedFrames);
        if (start + kFeedFrames > frames)
            break;
    }
}

// How close to the best score a peak at a shorter lag must come to be taken
// for the period rather than one of its multiples.
constexpr double kNearTheBest = 1.0 - 1e-3;

double correlation(const float* a, const float* b, int32_t n)
{
    // Four partial sums let the compiler keep several lanes busy.
    float s[4] = {};
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        for (int k = 0; k < 4; ++k)
            s[k] += a[i + k] * b[i + k];
    }
    double sum = static_cast<double>(s[0]) + s[1] + s[2] + s[3];
    for (; i < n; ++i)
        sum += static_cast<double>(a[i]) * b[i];
    return sum;
}

int32_t floatBits(float value)
{
    return std::bit_cast<int32_t>(value);
}

} // namespace

float SliceMarkerList::flagsAsFloat(int32_t i) const
{
    return std::bit_cast<float>(flags(i));
}

void SliceMarkerList::detectTransients(const ChannelData* left, const ChannelData* right, int32_t mode)
{
    if (mode == lastTransientMode && hasData())
        return;
    if (!usable(left) || (right && !usable(right)))
        return;
    const ChannelData* channels[2] = {left, right};
    const int32_t channelCount = right ? 2 : 1;
    const int32_t frames = left->frameCount();

    try {
        int32_t window = windowForMode(mode);
        if (mode == kTransientAutomatic) {
            auto buffer = std::make_unique<AnalysisBuffer>(channelCount);
            feedMaterial(channels, channelCount, frames,
                         [&](const float* const* blocks, int32_t count) { buffer->feed(blocks, count); });
            window = buffer->windowForPeriod();
        }
        OnsetList onsets;
        if (onsets.reserve(kReservedOnsets) != OnsetList::kResultOk)
            return;
        auto detector = std::make_unique<OnsetDetector>(onsets, window, channelCount);
        feedMaterial(channels, channelCount, frames,
                     [&](const float* const* blocks, int32_t count) { detector->process(blocks, count); });
        detector->finish();

        int32_t n = onsets.count();
        const OnsetList::Record* records = onsets.data();
        while (n > 0 && records[n - 1].position > frames)
            --n;
        const bool leadingZero = n == 0 || records[0].position != 0;
        const bool trailingEnd = n == 0 || records[n - 1].position < frames;
        std::vector<Marker> markers;
        markers.reserve(static_cast<size_t>(n) + 2);
        if (leadingZero)
            markers.push_back({0, 0});
        for (int32_t i = 0; i < n; ++i)
            markers.push_back({records[i].position, floatBits(records[i].value)});
        if (trailingEnd)
            markers.push_back({frames, 0});
        assign(markers, frames);
    } catch (const std::bad_alloc&) {
        return;
    }
    // Recorded only now: a stopped analysis must not pass for this mode's.
    if (hasData())
        lastTransientMode = mode;
}

void SliceMarkerList::detectPeriod(const ChannelData* channel, AnalysisProgress* progress)
{
    release();
    if (!usable(channel))
        return;
    const int32_t frames = channel->frameCount();
    // At rates below 200 Hz the shortest period would be 0 frames and the
    // walk would not advance.
    const int32_t minLag = std::max(static_cast<int32_t>(kMinPeriodSeconds * sampleRate), 1);
    const int32_t maxLag = std::max(static_cast<int32_t>(kMaxPeriodSeconds * sampleRate), minLag);

    std::vector<float> x;
    try {
        x.resize(static_cast<size_t>(frames));
    } catch (const std::bad_alloc&) {
        return;
    }
    readBlock(*channel, 0, frames, x.data());

    std::vector<int32_t> positions{0};
    std::vector<double> scores(static_cast<size_t>(maxLag - minLag));
    int64_t pos = 0;
    for (;;) {
        // Each lag's correlation is taken relative to the energy of its
        // lagged window: otherwise the peak drifts to wherever that window
        // happens to be louder, often many frames off the period. Whole
        // multiples of the period score alike, so the first peak that comes
        // close to the best is the period.
        const float* a = x.data() + pos;
        bool ended = false;
        double energy = 0.0;
        if (pos + 2 * minLag < frames) {
            for (int32_t i = 0; i < minLag; ++i)
                energy += static_cast<double>(a[minLag + i]) * a[minLag + i];
        }
        int32_t lags = 0;
        double top = 0.0;
        for (int32_t lag = minLag; lag < maxLag; ++lag, ++lags) {
            if (frames <= lag + pos + minLag) {
                ended = true;
                break;
            }
            const float* b = a + lag;
            if (lag > minLag)
                energy += static_cast<double>(b[minLag - 1]) * b[minLag - 1] - static_cast<double>(b[-1]) * b[-1];
            const double sum = correlation(a, b, minLag);
            const double score = sum > 0.0 && energy > 0.0 ? sum / std::sqrt(energy) : 0.0;
            scores[static_cast<size_t>(lags)] = score;
            top = std::max(top, score);
        }
        // A lag range that is empty at this rate also ends the walk.
        if (ended || lags == 0)
            break;
        int32_t best = minLag;
        for (int32_t k = 0; k < lags && top > 0.0; ++k) {
            const double score = scores[static_cast<size_t>(k)];
            const bool peak = (k == 0 || score >= scores[static_cast<size_t>(k - 1)])
                           && (k + 1 == lags || score >= scores[static_cast<size_t>(k + 1)]);
            if (peak && score >= top * kNearTheBest) {
                best = minLag + k;
                break;
            }
        }
        pos += best;
        positions.push_back(static_cast<int32_t>(pos));
        if (progress && !progress->update(static_cast<double>(pos) / frames))
            return;
    }
    positions.push_back(frames);

    std::vector<Marker> markers(positions.size());
    for (size_t k = 0; k + 1 < positions.size(); ++k) {
        const int32_t from = positions[k], to = positions[k + 1];
        double sum = 0.0;
        for (int32_t j = from; j < to; ++j)
            sum += static_cast<double>(x[static_cast<size_t>(j)]) * x[static_cast<size_t>(j)];
        const float rms = to > from ? static_cast<float>(std::sqrt(sum / (to - from))) : 0.0f;
        markers[k] = {from, floatBits(rms)};
    }
    markers.back() = {frames, 0};
    assign(markers, frames);
}
