/*
 * Renders a streamed voice's frames out of its ring window, either interpolated at a moving
 * position or copied frame by frame. The exported functions only choose the frame format and
 * whether a pitch buffer scales the step, then call one of two templates. Both templates give the
 * stretch that does not wrap to an in-memory kernel and fetch the remaining frames singly through
 * ringValue. Position or index and count are worked on in locals and written back at the end, so
 * the drop in count tells the caller how many frames were written.
 */
#include "Engine/Render/StreamKernels.h"

#include "Engine/Render/FormatKernels.h"

#include <algorithm>

namespace {

// Frames the direct stretch keeps away from the ring's end, and (once the
// window has wrapped) from its start, so that its four-frame windows never
// wrap.
constexpr int kRingMargin = 8;

// The remainder takes the sign of x, so a negative one is moved up by a ring length: x = -3 with
// 256 frames gives slot 253. frames must be above 0, which both templates check first.
int32_t ringSlot(int64_t x, int32_t frames) noexcept
{
    const int64_t r = x % frames;
    return static_cast<int32_t>(r < 0 ? r + frames : r);
}

// Data frame k: a fresh window reads the frames before slot 0 from its
// pre-roll; everything else wraps around the ring.
template <class Frames>
float ringValue(const StreamWindow<typename Frames::Data>& w, int64_t k) noexcept
{
    const int64_t slot = int64_t{w.ringOffset} + k;
    // Slot -1 is the pre-roll's last frame while the window is fresh, but the ring's last slot
    // once it has wrapped.
    if (w.fresh && slot >= -kChannelRoomFrames && slot < 0)
        return Frames::value(w.slot0, slot);
    return Frames::value(w.slot0, ringSlot(slot, w.frames));
}

// Pass index i reads data frames i - 2 to i + 1. The pass stops when count runs out or i reaches
// end, whichever comes first.
template <class Frames, bool PitchBuffer>
void streamInterpolate(const StreamWindow<typename Frames::Data>& w, float* out, const float* pitch, float& position,
                       float step, int& count, int end, bool useSse) noexcept
{
    // An empty window leaves position and count untouched, so the caller sees no progress.
    if (w.frames <= 0 || !w.slot0)
        return;
    using K = FormatKernels<Frames>;
    float p = position;
    int n = count;
    int i = positionIndex(p);
    int k = 0;
    auto ringFrame = [&]() {
        out[k] = lagrange4(ringValue<Frames>(w, i - 2), ringValue<Frames>(w, i - 1), ringValue<Frames>(w, i),
                           ringValue<Frames>(w, i + 1), interpolationPoint(p, i));
        // The pitch value of the frame just written scales the step to the next one, so this must
        // run before k advances.
        if constexpr (PitchBuffer)
            p += step * pitch[k];
        else
            p += step;
        i = positionIndex(p);
        --n;
        ++k;
    };

    // Before the direct stretch: a wrapped window holds stale frames in the
    // pre-roll, and a fresh one has no frames before it.
    const int64_t firstDirect = w.fresh ? 2 - kChannelRoomFrames : kRingMargin;
    // With 16 frames of pre-roll a fresh window goes direct from slot -14, whose first read is
    // slot -16. A wrapped one waits for slot 8.
    while (n > 0 && i < end && int64_t{w.ringOffset} + i < firstDirect)
        ringFrame();

    if (n > 0 && i < end && w.ringOffset >= -kChannelRoomFrames
        && int64_t{w.ringOffset} + i < int64_t{w.frames} - kRingMargin) {
        const auto* cursor = Frames::at(w.slot0, w.ringOffset);
        // The limit is a pass index, not a slot: 256 frames and ringOffset 200 give 48, so the
        // last direct index, 47, reads no further than slot 248.
        const int directEnd = static_cast<int>(std::min<int64_t>(end, int64_t{w.frames} - kRingMargin - w.ringOffset));
        int left = n;
        if constexpr (PitchBuffer)
            (useSse ? K::pitchForwardSse : K::pitchForward)(cursor, out + k, pitch + k, p, step, left, directEnd);
        else
            (useSse ? K::constForwardSse : K::constForward)(cursor, out + k, p, step, left, directEnd);
        // The frames the kernel wrote are the drop in left. k moves on by as many to keep out and
        // pitch aligned, and i is derived again from the advanced p.
        k += n - left;
        n = left;
        i = positionIndex(p);
    }

    // The rest of the call stays slot by slot, even after the position has passed the ring's
    // start.
    while (n > 0 && i < end)
        ringFrame();
    position = p;
    count = n;
}

// Pass index i copies data frame i - 1 and needs no neighbours, so the direct stretch keeps no
// margin before the ring's end.
template <class Frames>
void streamCopy(const StreamWindow<typename Frames::Data>& w, float* out, int& index, int& count, int end,
                bool useSse) noexcept
{
    if (w.frames <= 0 || !w.slot0)
        return;
    using K = FormatKernels<Frames>;
    int i = index;
    int n = count;
    int k = 0;
    if (n > 0 && i < end && w.ringOffset >= -kChannelRoomFrames && int64_t{i} + w.ringOffset < w.frames) {
        const auto* cursor = Frames::at(w.slot0, w.ringOffset);
        // With 256 frames and ringOffset 200 this gives 56: index 55 copies slot 254, and slot 255
        // is left to the loop below.
        const int directEnd = static_cast<int>(std::min<int64_t>(end, int64_t{w.frames} - w.ringOffset));
        int left = n;
        (useSse ? K::copyForwardSse : K::copyForward)(cursor, out, i, left, directEnd);
        k += n - left;
        n = left;
    }
    while (n > 0 && i < end) {
        out[k++] = ringValue<Frames>(w, int64_t{i} - 1);
        ++i;
        --n;
    }
    index = i;
    count = n;
}

} // namespace

// The null pitch pointer is never read, because the false template argument leaves the pitch code
// out.
void interpFloatStreamConst(const StreamWindowFloat& window, float* out, float& position, float step, int& count,
                            int end, bool useSse) noexcept
{
    streamInterpolate<FloatFrames, false>(window, out, nullptr, position, step, count, end, useSse);
}

void interpFloatStreamPitchBuf(const StreamWindowFloat& window, float* out, const float* pitch, float& position,
                               float step, int& count, int end, bool useSse) noexcept
{
    streamInterpolate<FloatFrames, true>(window, out, pitch, position, step, count, end, useSse);
}

void interp24StreamConst(const StreamWindow24& window, float* out, float& position, float step, int& count, int end,
                         bool useSse) noexcept
{
    streamInterpolate<Int24Frames, false>(window, out, nullptr, position, step, count, end, useSse);
}

void interp24StreamPitchBuf(const StreamWindow24& window, float* out, const float* pitch, float& position, float step,
                            int& count, int end, bool useSse) noexcept
{
    streamInterpolate<Int24Frames, true>(window, out, pitch, position, step, count, end, useSse);
}

void interp16StreamConst(const StreamWindow16& window, float* out, float& position, float step, int& count, int end,
                         bool useSse) noexcept
{
    streamInterpolate<Int16Frames, false>(window, out, nullptr, position, step, count, end, useSse);
}

void interp16StreamPitchBuf(const StreamWindow16& window, float* out, const float* pitch, float& position, float step,
                            int& count, int end, bool useSse) noexcept
{
    streamInterpolate<Int16Frames, true>(window, out, pitch, position, step, count, end, useSse);
}

void readStreamedFloat(const StreamWindowFloat& window, float* out, int& index, int& count, int end,
                       bool useSse) noexcept
{
    streamCopy<FloatFrames>(window, out, index, count, end, useSse);
}

void readStreamed24(const StreamWindow24& window, float* out, int& index, int& count, int end, bool useSse) noexcept
{
    streamCopy<Int24Frames>(window, out, index, count, end, useSse);
}

void readStreamed16(const StreamWindow16& window, float* out, int& index, int& count, int end, bool useSse) noexcept
{
    streamCopy<Int16Frames>(window, out, index, count, end, useSse);
}
