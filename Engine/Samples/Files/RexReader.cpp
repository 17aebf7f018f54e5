/*
 * Renders a REX loop into a 16-bit Sample through the REX library. The whole file is read into
 * memory, the loop's length in frames is worked out from its tempo and its length in ticks, and
 * each slice is rendered as float and copied to its place. The slice positions are kept in
 * sample.rexSlices, closed by a marker at the loop's end.
 */
#include "Engine/Samples/Files/RexReader.h"

#include "Engine/Rex/RexLibrary.h"
#include "Engine/Samples/Sample.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace {

// The library's single-precision factors, kept as they are so that frame
// counts and slice positions come out as they always have.
constexpr double kTempoUnit = 0.001f;
// One beat has 15360 ticks.
constexpr double kPerTick = 1.0f / 15360.0f;

// Closes the loop handle when the reader leaves.
class RexLoop {
public:
    ~RexLoop()
    {
        // A zero handle means that no loop was created.
        if (handle)
            rexDelete(&handle);
    }
    RexHandle handle = 0;
};

} // namespace

int RexReader::read(Sample& sample, const LocationPath& location)
{
    // Declared before the buffer and the loop handle, so it is destroyed after them: the handle
    // must be deleted while the library is still open.
    RexLibrarySession session;
    if (!session.isOpen())
        return kLoadDamaged;

    std::vector<uint8_t> bytes;
    {
        File file;
        if (file.open(location, false, false, false, kAnyFileType) != kFileOk)
            return kLoadCannotOpen;
        const uint32_t size = file.size();
        if (size == 0 || size > static_cast<uint32_t>(INT32_MAX))
            return kLoadCannotOpen;
        try {
            bytes.resize(size);
        } catch (const std::bad_alloc&) {
            return kLoadNoMemory;
        }
        if (file.read(bytes.data(), static_cast<int>(size)) != static_cast<int>(size))
            return kLoadCannotOpen;
    }

    RexLoop loop;
    RexInfo info{};
    if (rexCreate(&loop.handle, bytes.data(), static_cast<int32_t>(bytes.size())) != kRexOk
        || rexSetOutputSampleRate(loop.handle, sample.targetRate) != kRexOk
        || rexGetInfo(loop.handle, sizeof info, &info) != kRexOk)
        return kLoadDamaged;
    // A loop without tempo, length or slices has no frames to place.
    if ((info.channels != 1 && info.channels != 2) || info.sampleRate < kMinSampleRate
        || info.sampleRate > kMaxSampleRate || info.tempo <= 0 || info.ppqLength <= 0 || info.sliceCount < 0
        || info.sliceCount >= SliceMarkerList::kMaxMarkers)
        return kLoadDamaged;

    const double tempo = info.tempo * kTempoUnit;
    sample.tempo = static_cast<float>(tempo);
    // A tempo of 120000 is 120 beats a minute, at 44100 Hz about 22050 frames a beat; 61440 ticks
    // are four beats and give 88200 frames.
    const double framesPerBeat = info.sampleRate * 60.0 * (1.0 / tempo);
    const double frames = std::trunc(info.ppqLength * framesPerBeat * kPerTick);
    if (frames < 1.0)
        return kLoadDamaged;
    if (frames > static_cast<double>(kMaxSampleFrames))
        return kLoadUnsupported;
    const auto frameCount = static_cast<int32_t>(frames);
    const auto beatFrames = static_cast<float>(framesPerBeat);

    sample.allocateData(info.channels, 16, static_cast<float>(info.sampleRate), frameCount);
    if (!sample.channelsReady())
        return kLoadNoMemory;
    // One marker more than there are slices, for the loop's end: 8 slices take 9. The check of
    // sliceCount above keeps this within kMaxMarkers.
    if (!sample.rexSlices.resize(info.sliceCount + 1, frameCount))
        return kLoadNoMemory;

    std::vector<float> rendered;
    for (int32_t i = 0; i < info.sliceCount; ++i) {
        RexSliceInfo slice{};
        if (rexGetSliceInfo(loop.handle, i, sizeof slice, &slice) != kRexOk)
            return kLoadDamaged;
        if (slice.sampleLength < 0 || slice.sampleLength > kMaxSampleFrames)
            return kLoadDamaged;
        // A position below 1 is put at the start, and the limit is applied before the cast, which
        // would be undefined for a larger double.
        const int32_t position = slice.ppqPosition < 1
            ? 0
            : static_cast<int32_t>(std::min(std::trunc(beatFrames * static_cast<double>(slice.ppqPosition) * kPerTick),
                                            static_cast<double>(INT32_MAX)));
        const size_t length = static_cast<size_t>(slice.sampleLength);
        try {
            // One buffer serves all slices, with the second channel's samples directly after the
            // first's.
            rendered.assign(length * static_cast<size_t>(info.channels), 0.0f);
        } catch (const std::bad_alloc&) {
            return kLoadNoMemory;
        }
        float* buffers[2] = {rendered.data(), info.channels == 2 ? rendered.data() + length : nullptr};
        if (rexRenderSlice(loop.handle, i, slice.sampleLength, buffers) != kRexOk)
            return kLoadDamaged;
        // Later slices overwrite earlier ones where they overlap; frames
        // past the loop's end are dropped.
        const int64_t count = std::clamp<int64_t>(int64_t{frameCount} - position, 0, static_cast<int64_t>(length));
        for (int ch = 0; ch < info.channels; ++ch) {
            int16_t* out = sample.data16[ch].samples() + position;
            // Clamping before scaling keeps the value within 16 bits: 1.5 becomes 32767 and -1.5
            // becomes -32767.
            for (int64_t k = 0; k < count; ++k)
                out[k] = static_cast<int16_t>(std::clamp(buffers[ch][k], -1.0f, 1.0f) * 32767.0f);
        }
        sample.rexSlices.setPosition(i, position);
    }
    sample.rexSlices.setPosition(info.sliceCount, frameCount);
    // Left until all slices are written, as any of them may still change the frames near the ends.
    for (int ch = 0; ch < info.channels; ++ch)
        sample.data16[ch].padEdges();
    return kLoadOk;
}
