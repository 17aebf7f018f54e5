// Analyses of a loaded sample: frame access, the slicers and the overview,
// with their cache files.

#include "Engine/Samples/Sample.h"

#include "gp/File.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Stamped on the cache when writeAnalysisCache creates it; readAnalysisCache opens with
// kAnyFileType, so reading does not depend on it.
constexpr TypeCode kAnalysisType = makeTypeCode("QwAC");

// Exactly three bytes without padding, so that stepping an index over an array of these moves one
// packed 24-bit frame at a time. loadOverview lays it over the raw byte buffer by a cast.
struct Packed24 {
    uint8_t bytes[3];
};

// The minimum and maximum of every point's frames of one channel, each
// frame as frameAsInt16 reads it; one pass over the data.
template <class T, class ToInt16>
void buildPeaks(SampleOverview& overview, int32_t channel, int32_t frames, const T* values, ToInt16 toInt16)
{
    constexpr int32_t n = SampleOverview::kFramesPerPoint;
    // The last point may cover fewer frames: 300 frames give points of 128, 128 and 44. That is
    // the same count of 3 that loadOverview rounds up to, so p stays inside the allocated shape.
    for (int32_t p = 0, first = 0; first < frames; ++p, first += n) {
        const int32_t count = std::min(n, frames - first);
        // Both start at the opposite extreme so that the first frame replaces them. The outer loop
        // runs only while frames remain, so count is at least 1 and these start values are not
        // stored as they are.
        int16_t low = 32767, high = -32768;
        for (int32_t f = 0; f < count; ++f) {
            const int16_t v = toInt16(values[first + f]);
            low = std::min(low, v);
            high = std::max(high, v);
        }
        overview.setPeak(p, channel, {low, high});
    }
}

} // namespace

// Reads memory only. A frame that is not held, an unallocated channel or another format gives 0,
// which a caller cannot tell from silence; framesAsInt16 fills in what is on disk.
int16_t Sample::frameAsInt16(int32_t frame, int32_t slot) const
{
    if (format != kSample16Bit && format != kSample24Bit && format != kSampleFloat)
        return 0;
    const ChannelData& data = channel(format, slot);
    // A streamed sample's frames outside its head are on disk only.
    const int64_t at = int64_t{frame} - firstFrameInMemory();
    if (!data.isAllocated() || frame < 0 || at < 0 || at >= data.frames)
        return 0;
    switch (format) {
    case kSample16Bit: return data16[slot ? 1 : 0].samples()[at];
    // Dropping the low byte keeps the top 16 bits: 0x123456 becomes 0x1234.
    case kSample24Bit: return static_cast<int16_t>(readInt24(data24[slot ? 1 : 0].samples() + 3 * at) >> 8);
    // The clamp comes first because converting a float beyond the int16_t range is undefined. 1.0
    // gives 32767 and -1.0 gives -32767; the cast cuts toward zero, so 0.5 gives 16383.
    default: return static_cast<int16_t>(std::clamp(dataFloat[slot ? 1 : 0].samples()[at], -1.0f, 1.0f) * 32767.0f);
    }
}

// Works in two passes: zeros overlaid with what memory holds, then the file for the rest. Frames
// that neither source delivers, such as those past the end or after a failed open, therefore stay
// 0, and both vectors have count elements on return.
void Sample::framesAsInt16(int32_t first, int32_t count, std::vector<int16_t> (&out)[2]) const
{
    count = std::max(count, 0);
    for (int c = 0; c < 2; ++c) {
        out[c].assign(static_cast<size_t>(count), 0);
        for (int32_t k = 0; k < count; ++k)
            out[c][static_cast<size_t>(k)] = frameAsInt16(first + k, c);
    }
    // The frames outside a streamed sample's head come from its file.
    const int64_t headStart = firstFrameInMemory();
    const int64_t headEnd = headStart + framesInMemory();
    const int64_t last = std::min<int64_t>(int64_t{first} + count, frameCount);
    if (holdsWhole() || !framesMatchFile())
        return;
    int error = 0;
    const int fd = platform::openFile(path.toNativeText().c_str(), platform::kOpenRandomAccess, error);
    if (fd < 0)
        return;
    // Two ranges, one before the head and one after it. With a head of frames 1000 to 4999 and a
    // request for 6000 frames from 500 in a longer sample, these read 500 to 999 and 5000 to 6499.
    // A range that turns out empty or reversed is ignored by readFileFrames.
    readFileFrames(fd, std::max<int64_t>(first, 0), std::min(last, headStart), first, out);
    readFileFrames(fd, std::max<int64_t>(first, headEnd), last, first, out);
    platform::closeFile(fd, error);
}

// Frames from up to but not including to are read in one go and stored relative to first, the
// frame that element 0 of out stands for. The caller must keep the range inside what out was sized
// for, as the store is not checked. A mono file fills only out[0].
void Sample::readFileFrames(int fd, int64_t from, int64_t to, int32_t first, std::vector<int16_t> (&out)[2]) const
{
    if (from >= to)
        return;
    const int bytes = channel(format, 0).bytesPerSample();
    const int channels = std::min(channelCount, 2);
    const int64_t frameBytes = int64_t{bytes} * channels;
    int error = 0;
    std::vector<uint8_t> raw(static_cast<size_t>((to - from) * frameBytes));
    const size_t got = platform::readFileAt(fd, raw.data(), raw.size(), dataOffset + from * frameBytes, error);
    // Only whole frames that really arrived are converted: with 4-byte frames, 4098 bytes read
    // give 1024 frames. After a short or failed read the remaining elements keep their zeros.
    for (int64_t f = from; f < from + static_cast<int64_t>(got / frameBytes); ++f) {
        for (int c = 0; c < channels; ++c) {
            uint8_t v[4] = {};
            const uint8_t* in = raw.data() + (f - from) * frameBytes + c * bytes;
            // Brings the value into little-endian order, which the copies below take as the
            // machine's own: big-endian bytes 12 34 become 34 12 and read as 0x1234.
            if (bigEndian)
                std::reverse_copy(in, in + bytes, v);
            else
                std::memcpy(v, in, static_cast<size_t>(bytes));
            int16_t value = 0;
            if (format == kSample16Bit) {
                std::memcpy(&value, v, sizeof value);
            } else if (format == kSample24Bit) {
                // Must stay the same conversion as in frameAsInt16, here and for floats, or a
                // level step would appear where the head meets frames read from disk.
                value = static_cast<int16_t>(readInt24(v) >> 8);
            } else {
                float x = 0.0f;
                std::memcpy(&x, v, sizeof x);
                value = static_cast<int16_t>(std::clamp(x, -1.0f, 1.0f) * 32767.0f);
            }
            out[c][static_cast<size_t>(f - first)] = value;
        }
    }
}

// The result is left in transientSlices. An unsupported format is itself the return value; 0 is
// returned otherwise, also when no data is in memory and nothing was detected.
int Sample::detectTransientSlices(int32_t mode)
{
    transientSlices.sampleRate = static_cast<float>(targetRate);
    if (format != kSample16Bit && format != kSample24Bit && format != kSampleFloat)
        return format;
    const ChannelData& left = channel(format, 0);
    if (!left.isAllocated())
        return 0;
    transientSlices.detectTransients(&left, channelCount == 2 ? &channel(format, 1) : nullptr, mode);
    return 0;
}

// Computed once and then kept: later calls return at the first test. False means that no crossings
// are available, because the sample is not ready, is empty, or could not be read whole.
bool Sample::ensureZeroCrossings()
{
    if (zeroCrossings.hasData())
        return true;
    if (!channelsReady() || frameCount <= 0)
        return false;
    // A streamed sample holds only its head: the crossings come from the file.
    std::unique_ptr<Sample> whole = holdsWhole() ? nullptr : wholeCopy();
    // The loop below reads frameCount values from the copy, so a copy of another length cannot be
    // used.
    if (!holdsWhole() && (!whole || whole->frameCount != frameCount))
        return false;
    const Sample& source = whole ? *whole : *this;
    // Only the first channel is examined, also for a stereo sample.
    const ChannelData& data = source.channel(source.format, 0);
    std::vector<float> values(static_cast<size_t>(frameCount));
    for (int32_t f = 0; f < frameCount; ++f)
        values[static_cast<size_t>(f)] = data.valueAt(f);
    zeroCrossings.detectZeroCrossings(values.data(), frameCount, 0, 1);
    return zeroCrossings.hasData();
}

// Tries the cache first, then computes the peaks from memory, or from a temporary whole copy when
// only the head is held. On failure the overview is left without points.
void Sample::loadOverview()
{
    const int32_t frames = std::max(frameCount, 0);
    // Rounds up so that a partial last point counts: 300 frames give (300 + 127) / 128 = 3. The
    // sum is 64-bit because a frame count near the int32_t limit would overflow when 127 is added.
    const int32_t points = static_cast<int32_t>((int64_t{frames} + SampleOverview::kFramesPerPoint - 1)
                                                / SampleOverview::kFramesPerPoint);
    if (overview.readCache(path, 0, channelCount, points))
        return;
    overview.release();
    if (!holdsWhole()) {
        // Only the head is in memory: the peaks come from the whole file.
        std::unique_ptr<Sample> whole = wholeCopy();
        if (!whole || whole->frameCount != frameCount || whole->channelCount != channelCount)
            return;
        // The copy runs this same function on its own overview. The peaks are then moved over one
        // by one, since SampleOverview cannot be copied.
        whole->loadOverview();
        const SampleOverview& from = whole->overview;
        if (!from.hasPoints() || !overview.allocate(channelCount, from.points))
            return;
        overview.framesPerPoint = from.framesPerPoint;
        overview.bitsPerValue = from.bitsPerValue;
        overview.sampleRate = from.sampleRate;
        for (int32_t p = 0; p < from.points; ++p)
            for (int32_t c = 0; c < channelCount; ++c)
                overview.setPeak(p, c, from.peak(p, c));
        return;
    }
    // These may be set before allocate, because allocate and the release inside it leave all three
    // alone.
    overview.framesPerPoint = SampleOverview::kFramesPerPoint;
    overview.bitsPerValue = 16;
    overview.sampleRate = static_cast<float>(targetRate);
    if (!overview.allocate(channelCount, points))
        return;
    for (int32_t c = 0; c < channelCount; ++c) {
        const ChannelData& data = channel(format, c);
        // The points of a channel without data keep the zeros that allocate gave them.
        if (!data.isAllocated())
            continue;
        switch (format) {
        case kSample16Bit: buildPeaks(overview, c, frames, data16[c ? 1 : 0].samples(), [](int16_t v) { return v; }); break;
        case kSample24Bit:
            buildPeaks(overview, c, frames, reinterpret_cast<const Packed24*>(data24[c ? 1 : 0].samples()),
                       [](const Packed24& v) { return static_cast<int16_t>(readInt24(v.bytes) >> 8); });
            break;
        case kSampleFloat:
            buildPeaks(overview, c, frames, dataFloat[c ? 1 : 0].samples(),
                       [](float v) { return static_cast<int16_t>(std::clamp(v, -1.0f, 1.0f) * 32767.0f); });
            break;
        default: break;
        }
    }
    // Written only after the channels are done, so the file never gets half-built peaks. The
    // result is ignored: without a cache the overview in memory still serves.
    overview.writeCache(path);
}

// The old slices, markers and loops are cleared before the checks, so an early return leaves an
// empty result rather than that of an earlier analysis. Return values are as in
// detectTransientSlices, and only the first channel is analysed.
int Sample::detectBeatSlices(AnalysisProgress* progress)
{
    periodSlices.release();
    periodSlices.startMarkerIndex = -1;
    periodSlices.endMarkerIndex = -1;
    for (LoopRecord& loop : periodSlices.sliceLoops)
        loop.reset();
    periodSlices.sampleRate = static_cast<float>(targetRate);
    if (format != kSample16Bit && format != kSample24Bit && format != kSampleFloat)
        return format;
    const ChannelData& data = channel(format, 0);
    if (!data.isAllocated())
        return 0;
    periodSlices.detectPeriod(&data, progress);
    return 0;
}

// The cache keeps positions in frames of the file, as monolith entries do,
// so that it serves a sample loaded at any engine rate.
void Sample::writeAnalysisCache()
{
    LocationPath cache;
    if (!periodSlices.hasData() || !sampleCachePath(path, "qac", cache))
        return;
    SliceMarkerList inFileFrames;
    // The trip through a chunk makes a separate list to rescale, so that periodSlices itself stays
    // in frames of the loaded sample.
    std::vector<uint8_t> chunk = periodSlices.toChunk();
    if (inFileFrames.readChunk(chunk.data(), chunk.size()) != SliceMarkerList::kReadOk)
        return;
    inFileFrames.scale(1.0 / loadRatio);
    // loadRatio is the number of file frames per loaded frame: with a ratio of 2, a length of 1000
    // is stored as 2000. readAnalysisCache passes scale the reciprocal of the factor used here.
    inFileFrames.setLength(static_cast<int32_t>(std::lround(periodSlices.length() * loadRatio)));
    File file;
    if (file.open(cache, true, true, false, kAnalysisType) != kFileOk)
        return;
    inFileFrames.writeBinary(file);
    file.close();
}

// Reads straight into periodSlices and returns true only once the slices are back in frames of the
// loaded sample.
bool Sample::readAnalysisCache()
{
    LocationPath cache;
    if (!sampleCachePath(path, "qac", cache) || !cacheIsCurrent(path, cache))
        return false;
    File file;
    if (file.open(cache, false, false, false, kAnyFileType) != kFileOk)
        return false;
    if (periodSlices.readBinary(file, 0) != SliceMarkerList::kReadOk)
        return false;
    // Made for a file of another length: the sample changed since.
    const double expected = frameCount * loadRatio;
    // One loaded frame is worth loadRatio file frames, and rounding can add about one more. For
    // 1000 frames at a ratio of 2, 2000 is expected and 1997 to 2003 pass, while 2004 is refused.
    // The list has already been filled by then, so it must be released on refusal.
    if (std::fabs(periodSlices.length() - expected) > loadRatio + 1.0) {
        periodSlices.release();
        return false;
    }
    periodSlices.scale(loadRatio);
    // Sets the exact length after scaling, so that no rounding difference remains against
    // frameCount.
    periodSlices.setLength(frameCount);
    return true;
}
