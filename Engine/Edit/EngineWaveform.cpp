// The sample editor's two waveform readers and the filter curve of the
// effect panels. They run on the user-interface thread and only read.

#include "Engine/Edit/EngineEditor.h"

#include "Engine/Core/Engine.h"
#include "Engine/Edit/WaveformRequest.h"

#include "Engine/Effects/Filters/DspModule.h"
#include "Engine/Effects/EffectSettingsApply.h"
#include "Engine/Effects/GroupEffects.h"
#include "Engine/Effects/Inserts/FilterEffect.h"
#include "Engine/Effects/InstrumentInsertChain.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Samples/Sample.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Maps 16-bit values to floats: -32768 becomes -1.0 and 32767 just under 1.0.
constexpr float kSampleScale = 1.0f / 32768.0f;
constexpr int32_t kFramesPerPoint = SampleOverview::kFramesPerPoint;
constexpr int kMaxZoomExponent = 31;

// Starts with minimum above maximum, so the first value widened sets both ends. A column that
// never gets a value keeps this reversed order.
struct Column {
    int32_t minimum = 32767;
    int32_t maximum = -32768;

    void widen(int32_t value)
    {
        minimum = std::min(minimum, value);
        maximum = std::max(maximum, value);
    }
};

// Each channel's columns form one block, with two floats per column. With 100 columns, column 5 of
// channel 1 starts at element 2 x (1 x 100 + 5) = 210. The product is formed in 64 bits so that it
// cannot overflow.
void writeColumn(const WaveformRequest& request, int channel, int column, const Column& values)
{
    float* at = request.out + 2 * (static_cast<int64_t>(channel) * request.columns + column);
    at[0] = static_cast<float>(values.minimum) * kSampleScale;
    at[1] = static_cast<float>(values.maximum) * kSampleScale;
}

// Channel 1 becomes the overlap of both channels.
void mergeChannels(const WaveformRequest& request, const Sample& sample)
{
    if (!request.merge || sample.channelCount != 2)
        return;
    for (int k = 0; k < request.columns; ++k) {
        const float* left = request.out + 2 * k;
        float* right = request.out + 2 * (request.columns + k);
        // The overlap runs from the higher minimum to the lower maximum. Left -0.5 to 0.2 and
        // right -0.3 to 0.4 give -0.3 to 0.2. Channel 0 keeps its own values. Where the channels
        // share no range, the minimum ends up above the maximum.
        right[0] = std::max(right[0], left[0]);
        right[1] = std::min(right[1], left[1]);
    }
}

// The frames of a sample as 16-bit values. A streamed sample holds only
// its head: the span a request shows is read up front, from the file past
// the head.
class FrameValues {
public:
    // A sample held whole leaves the span empty, and at() then reads it directly. For a streamed
    // one the span is cut to the sample: frames 5000 to 6000 of a sample with 5500 become 5000 to
    // 5500. The end is never allowed below the start, so the end of 0 that the readers pass when
    // they use the overview reads no frames at all.
    FrameValues(const Sample& sample, int64_t first, int64_t end) : mSample(sample)
    {
        if (sample.holdsWhole())
            return;
        mFirst = std::clamp<int64_t>(first, 0, sample.frameCount);
        mEnd = std::clamp<int64_t>(end, mFirst, sample.frameCount);
        sample.framesAsInt16(static_cast<int32_t>(mFirst), static_cast<int32_t>(mEnd - mFirst), mValues);
    }
    int16_t at(int64_t frame, int c) const
    {
        // Inside the span the index is relative to mFirst. All other frames are asked of the
        // sample itself.
        if (frame >= mFirst && frame < mEnd)
            return mValues[c ? 1 : 0][static_cast<size_t>(frame - mFirst)];
        return mSample.frameAsInt16(static_cast<int32_t>(frame), c);
    }

private:
    const Sample& mSample;
    int64_t mFirst = 0;
    int64_t mEnd = 0;
    std::vector<int16_t> mValues[2];
};

} // namespace

// Shared entry check of both readers, which return -1 when it gives null. The overview is loaded
// on first use, so the first request for a sample can take longer than later ones. Zero columns
// are accepted and simply fill nothing.
Sample* EngineEditor::waveformSample(const WaveformRequest& request)
{
    Zone* zone = editZone(request.slot, request.zone);
    Sample* sample = zone ? zone->sample : nullptr;
    if (!sample || !request.out || request.columns < 0 || sample->channelCount <= 0)
        return nullptr;
    if (!sample->overview.hasPoints())
        sample->loadOverview();
    return sample;
}

// Chooses between two sources by zoom. Below kFramesPerPoint frames per column it reads single
// frames; from there on it combines the stored peaks of the overview, so the cost follows the
// number of points and not of frames.
int EngineEditor::readZoneWaveform(WaveformRequest& request)
{
    Sample* sample = waveformSample(request);
    if (!sample)
        return -1;
    const int channels = std::min(sample->channelCount, 2);
    const double z = std::isfinite(request.zoom) ? request.zoom : 0.0;
    const int32_t frames = sample->frameCount;
    const FrameValues values(*sample, request.start,
                             z < kFramesPerPoint ? request.start + std::llround(request.columns * z) : 0);
    int filled = 0;
    for (int c = 0; c < channels; ++c) {
        filled = 0;
        if (z < kFramesPerPoint) {
            const int64_t last = std::llround(request.columns * z);
            double p = 0.0;
            bool ended = false;
            for (int k = 0; k < request.columns && !ended; ++k) {
                Column column;
                const double end = p + z;
                for (; p < end; p += 1.0) {
                    const int64_t r = std::llround(p);
                    const int64_t frame = request.start + r;
                    // Reaching the sample's end stops the channel, and the column begun is not
                    // written. With 10 frames and a zoom of 4, columns 0 and 1 cover frames 0 to
                    // 7, column 2 runs out at frame 10, and filledColumns is 2. A negative start
                    // stops at once with 0.
                    if (r >= last || frame >= frames || frame < 0) {
                        ended = true;
                        break;
                    }
                    column.widen(values.at(frame, c));
                }
                if (ended)
                    break;
                writeColumn(request, c, k, column);
                ++filled;
            }
        } else {
            const int32_t points = sample->overview.points;
            const double width = z / kFramesPerPoint;
            double p = static_cast<double>(request.start) / kFramesPerPoint;
            for (int k = 0; k < request.columns; ++k) {
                Column column;
                const double end = p + width;
                for (; p < end; p += 1.0) {
                    const int64_t index = std::llround(p);
                    // Leaves only this column. Later ones are still written and counted, so in
                    // this branch filledColumns always equals the requested columns.
                    if (index >= points || index < 0)
                        break;
                    const SampleOverview::Peak peak = sample->overview.peak(static_cast<int32_t>(index), c);
                    column.widen(peak.minimum);
                    column.widen(peak.maximum);
                }
                // The inner loop steps in whole points and may overshoot. Going back to the exact
                // end keeps fractional widths from adding up: at 1.5 points per column the columns
                // start at 0, 1.5, 3 and so on.
                p = end;
                writeColumn(request, c, k, column);
                ++filled;
            }
        }
    }
    // The limits do not depend on the channel, so the last channel's count holds for both.
    request.filledColumns = filled;
    request.channels = channels;
    mergeChannels(request, *sample);
    return 0;
}

int EngineEditor::readZoneOverview(WaveformRequest& request)
{
    Sample* sample = waveformSample(request);
    if (!sample)
        return -1;
    // 2^31 frames per column no longer fits a 32-bit count: the exponent
    // stops at 31 and the count is kept in 64 bits.
    request.zoomExponent = std::clamp(request.zoomExponent, 0, kMaxZoomExponent);
    const int64_t frames = sample->frameCount;
    // The requested exponent is an upper limit. f is halved as long as the whole sample still fits
    // the columns. For 100000 frames, 500 columns and exponent 10, f goes from 1024 to 256, where
    // 390 columns are needed; 128 would need 781, so the last halving is undone. The result is
    // reported in zoomLog2, here 8.
    int64_t f = int64_t{1} << request.zoomExponent;
    while (f > 1) {
        f /= 2;
        if (request.columns < frames / f) {
            f *= 2;
            break;
        }
    }
    request.zoomLog2 = static_cast<int32_t>(std::lround(std::log2(static_cast<double>(f))));
    const int channels = std::min(sample->channelCount, 2);
    const FrameValues values(*sample, request.start,
                             f < kFramesPerPoint ? request.start + int64_t{request.columns} * f : 0);
    for (int c = 0; c < channels; ++c) {
        for (int k = 0; k < request.columns; ++k) {
            Column column;
            bool outside = false;
            if (f < kFramesPerPoint) {
                const int64_t first = request.start + k * f;
                for (int64_t frame = first; frame < first + f && !outside; ++frame) {
                    outside = frame >= frames || frame < 0;
                    if (!outside)
                        column.widen(values.at(frame, c));
                }
            } else {
                const int64_t perColumn = f / kFramesPerPoint;
                // The start is rounded down to a whole overview point, and perColumn is at least 1
                // because f is not below kFramesPerPoint here.
                const int64_t first = request.start / kFramesPerPoint + k * perColumn;
                for (int64_t index = first; index < first + perColumn && !outside; ++index) {
                    outside = index >= sample->overview.points || index < 0;
                    if (!outside) {
                        const SampleOverview::Peak peak = sample->overview.peak(static_cast<int32_t>(index), c);
                        column.widen(peak.minimum);
                        column.widen(peak.maximum);
                    }
                }
            }
            // A column that is even partly outside the sample is drawn as silence, and the values
            // already gathered are dropped. Every column is thus written, unlike in the frame
            // branch of readZoneWaveform.
            if (outside)
                column = Column{0, 0};
            writeColumn(request, c, k, column);
        }
    }
    request.filledColumns = request.columns;
    request.channels = channels;
    mergeChannels(request, *sample);
    return 0;
}

// A negative group selects the instrument's insert filter, any other value that group's filter.
// The running module is asked only for its kind. Without a running filter, or when the copy cannot
// be built, out stays untouched and the result is -1.
int EngineEditor::filterResponse(int slot, int group, int count, float* out)
{
    Instrument* instrument = Multi::isValidSlot(slot) ? mEngine.multi().instrument(slot) : nullptr;
    if (!instrument || !out || count <= 0)
        return -1;
    const DspModule* module = nullptr;
    // Declared outside the branches because module points into it until computeResponse has run.
    ModuleHolder<DspModule> own;
    if (group < 0) {
        const InsertSettingsHead* head = instrument->insertSettings(kInsertFilter);
        const FilterEffect* effect = instrumentFilterEffect(*instrument);
        const DspModule* running = head && head->executionOrder > 0 && effect ? effect->module() : nullptr;
        // The effect's module runs on the audio thread, which writes its
        // coefficients: the response comes from a module of our own with
        // the same settings.
        if (running && createDspModule(own, running->mKind, mEngine.sampleRate())) {
            applyTo(instrument->filterFx.filter, *own.object());
            module = own.object();
        }
    } else if (const Group* g = instrument->group(group)) {
        // The render writes new values into the group's module: the response
        // is that of a module of our own with the group's settings.
        const DspModule* running = g->filterHolder.holdsObject() ? g->filterHolder.object() : nullptr;
        if (running && createDspModule(own, running->mKind, mEngine.sampleRate())) {
            applyTo(relaxedCopy(g->filter), *own.object());
            module = own.object();
        }
    }
    if (!module)
        return -1;
    module->computeResponse(out, count);
    return 0;
}
