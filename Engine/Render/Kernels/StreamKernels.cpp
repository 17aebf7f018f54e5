/*
 * Reads a voice's frames out of a ring buffer, either interpolated at a moving position or copied
 * one to one. Both readers hand the stretch that lies contiguous in memory to a kernel from the
 * table and fetch the other frames singly through ringValue, which resolves the wrap. Position or
 * index, remaining count and output offset carry over from one stretch to the next, so the output
 * has no gap. On return the caller's position or index and count tell where the run stopped.
 */
#include "Engine/Render/Kernels/StreamKernels.h"

#include <algorithm>

namespace render {

namespace {

// Frames the direct stretch keeps away from the ring's end, and (once the
// window has wrapped) from its start, so that its four-frame windows never
// wrap.
constexpr int kRingMargin = 8;

// The remainder takes the sign of x, so negative slots need the correction: with 100 frames, x =
// -3 gives r = -3 and slot 97, and x = 103 gives slot 3. frames must be above zero.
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
    // Summed in 64 bits so that a large k cannot overflow before the wrap.
    const int64_t slot = int64_t{w.ringOffset} + k;
    if (w.fresh && slot >= -kChannelRoomFrames && slot < 0)
        return Frames::value(w.slot0, slot);
    return Frames::value(w.slot0, ringSlot(slot, w.frames));
}

} // namespace

template <class Frames, bool PitchBuffer>
void interpolateStream(const StreamWindow<typename Frames::Data>& w, float* out, const float* pitch,
                       double& position, float step, int& count, int end, const RenderKernels& kernels) noexcept
{
    // Position, count and output stay untouched here; the check also keeps ringSlot from dividing
    // by zero.
    if (w.frames <= 0 || !w.slot0)
        return;
    const FixedStep s(step);
    FixedPosition p = toFixed(position);
    int n = count;
    int i = positionIndex(p);
    int k = 0;
    // Writes one frame from data frames i - 2 .. i + 1. The step must be taken before k moves on,
    // because it uses the pitch of the frame just written.
    auto ringFrame = [&]() {
        out[k] = lagrange4(ringValue<Frames>(w, i - 2), ringValue<Frames>(w, i - 1), ringValue<Frames>(w, i),
                           ringValue<Frames>(w, i + 1), interpolationPoint(p));
        p += s.at<PitchBuffer>(pitch, k);
        i = positionIndex(p);
        --n;
        ++k;
    };

    // Before the direct stretch: a wrapped window holds stale frames in the
    // pre-roll, and a fresh one has no frames before it.
    const int64_t firstDirect = w.fresh ? 2 - kChannelRoomFrames : kRingMargin;
    // The window begins two frames before i, so a fresh ring may go direct once slot ringOffset +
    // i - 2 lies inside the pre-roll.
    while (n > 0 && i < end && int64_t{w.ringOffset} + i < firstDirect)
        ringFrame();

    // Runs at most once per call. A position already past the ring's end fails the last test, and
    // the closing loop reads it slot by slot.
    if (n > 0 && i < end && w.ringOffset >= -kChannelRoomFrames
        && int64_t{w.ringOffset} + i < int64_t{w.frames} - kRingMargin) {
        const auto* cursor = Frames::at(w.slot0, w.ringOffset);
        // The end is in data frames, as i is. With 1000 slots, ringOffset 990 and end 50 it
        // becomes min(50, 2) = 2, so the last window reaches slot 992 at most.
        const int directEnd = static_cast<int>(std::min<int64_t>(end, int64_t{w.frames} - kRingMargin - w.ringOffset));
        int left = n;
        const ReadKernelSet<Frames>& set = kernels.of<Frames>();
        double direct = fromFixed(p);
        // The output and pitch pointers move on by k together, as the kernel counts its frames
        // from zero.
        if constexpr (PitchBuffer)
            set.interpolatePitch(cursor, out + k, pitch + k, direct, step, left, directEnd);
        else
            set.interpolate(cursor, out + k, nullptr, direct, step, left, directEnd);
        p = toFixed(direct);
        // The kernel leaves in left the frames it did not write, so n - left is what it produced.
        k += n - left;
        n = left;
        i = positionIndex(p);
    }

    // Takes over at the margin and across the wrap, or does the whole run if the direct stretch
    // was skipped.
    while (n > 0 && i < end)
        ringFrame();
    position = fromFixed(p);
    count = n;
}

template <class Frames>
void copyStream(const StreamWindow<typename Frames::Data>& w, float* out, int& index, int& count, int end,
                const RenderKernels& kernels) noexcept
{
    if (w.frames <= 0 || !w.slot0)
        return;
    int i = index;
    int n = count;
    int k = 0;
    // A copy reads one frame per output, so it needs no margin before the ring's end.
    if (n > 0 && i < end && w.ringOffset >= -kChannelRoomFrames && int64_t{i} + w.ringOffset < w.frames) {
        const auto* cursor = Frames::at(w.slot0, w.ringOffset);
        // Index i reads frame i - 1: with 1000 slots and ringOffset 990 the end is 10, and index 9
        // reads slot 998. Slot 999 falls to the loop below.
        const int directEnd = static_cast<int>(std::min<int64_t>(end, int64_t{w.frames} - w.ringOffset));
        int left = n;
        kernels.of<Frames>().copy(cursor, out, i, left, directEnd);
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

// The templates are defined only in this source file, so each format needs its instantiations here
// for other files to link.
template void interpolateStream<FloatFrames, false>(const StreamWindow<float>&, float*, const float*, double&,
                                                  float, int&, int, const RenderKernels&) noexcept;
template void interpolateStream<FloatFrames, true>(const StreamWindow<float>&, float*, const float*, double&,
                                                  float, int&, int, const RenderKernels&) noexcept;
template void copyStream<FloatFrames>(const StreamWindow<float>&, float*, int&, int&, int,
                                     const RenderKernels&) noexcept;
template void interpolateStream<Int24Frames, false>(const StreamWindow<uint8_t>&, float*, const float*, double&,
                                                  float, int&, int, const RenderKernels&) noexcept;
template void interpolateStream<Int24Frames, true>(const StreamWindow<uint8_t>&, float*, const float*, double&,
                                                  float, int&, int, const RenderKernels&) noexcept;
template void copyStream<Int24Frames>(const StreamWindow<uint8_t>&, float*, int&, int&, int,
                                     const RenderKernels&) noexcept;
template void interpolateStream<Int16Frames, false>(const StreamWindow<int16_t>&, float*, const float*, double&,
                                                  float, int&, int, const RenderKernels&) noexcept;
template void interpolateStream<Int16Frames, true>(const StreamWindow<int16_t>&, float*, const float*, double&,
                                                  float, int&, int, const RenderKernels&) noexcept;
template void copyStream<Int16Frames>(const StreamWindow<int16_t>&, float*, int&, int&, int,
                                     const RenderKernels&) noexcept;

} // namespace render
