/*
 * Copies frames to float output in three sample formats, forwards or backwards. The plain and
 * reverse readers hand everything to one shared copy loop, while the aligned readers add a group
 * copy when SSE2 is built in and otherwise use the same loop. Index and count are updated in
 * place, so a caller can carry on after a stop.
 */
#include "Engine/Render/FrameReaders.h"

#include "Engine/Render/KernelTemplates.h"
#include "Engine/Render/SseFrames.h"

namespace {

using render_kernels::copyFrames;

#if GW_RENDER_SSE2

inline bool unaligned(const float* out) noexcept
{
    // The low four address bits are zero only at multiples of 16.
    return (reinterpret_cast<uintptr_t>(out) & 15) != 0;
}

// Single frames until the output is aligned, then the group copy while whole
// groups fit below the end, then single frames.
template <class Frames, int Group, class CopyGroup>
void copyForwardAligned(const typename Frames::Data* cursor, float* out, int& index, int& count, int end,
                        CopyGroup copyGroup) noexcept
{
    int i = index;
    int n = count;
    int k = 0;
    // An output address ending in 8 takes two single frames (8 bytes) to reach the next multiple
    // of 16.
    while (n > 0 && i < end && unaligned(out + k)) {
        out[k++] = Frames::value(cursor, i - 1);
        ++i;
        --n;
    }
    // The end is exclusive: with i = 5, end = 9 and groups of 4, the frames 5 to 8 still fit.
    while (n >= Group && i + Group <= end) {
        // The cursor stays fixed and only the index moves, so copyGroup applies the one-based
        // offset itself.
        copyGroup(cursor + 0, i, out + k);
        i += Group;
        n -= Group;
        k += Group;
    }
    int rest = n;
    int restIndex = i;
    // Copies what is too short for a group. If the end comes first, rest stays above 0 and the
    // caller sees how many frames are still wanted.
    copyFrames<Frames, false>(cursor, out + k, restIndex, rest, end);
    index = restIndex;
    count = rest;
}

#endif

} // namespace

void readForwardFloat(const float* cursor, float* out, int& index, int& count, int end) noexcept
{
    copyFrames<FloatFrames, false>(cursor, out, index, count, end);
}

void readForwardAlignedFloat(const float* cursor, float* out, int& index, int& count, int end) noexcept
{
#if GW_RENDER_SSE2
    copyForwardAligned<FloatFrames, 4>(cursor, out, index, count, end, [](const float* c, int i, float* o) {
        // The store requires the aligned output; the source may start at any frame, so its load is
        // unaligned.
        _mm_store_ps(o, _mm_loadu_ps(c + i - 1));
    });
#else
    copyFrames<FloatFrames, false>(cursor, out, index, count, end);
#endif
}

void readReverseFloat(const float* cursor, float* out, int& index, int& count, int end) noexcept
{
    // The true argument selects backwards reading: index 3 takes the frame two before the cursor.
    copyFrames<FloatFrames, true>(cursor, out, index, count, end);
}

void readForward24(const uint8_t* cursor, float* out, int& index, int& count, int end) noexcept
{
    copyFrames<Int24Frames, false>(cursor, out, index, count, end);
}

void readForwardAligned24(const uint8_t* cursor, float* out, int& index, int& count, int end) noexcept
{
#if GW_RENDER_SSE2
    copyForwardAligned<Int24Frames, 4>(cursor, out, index, count, end, [](const uint8_t* c, int i, float* o) {
        // Index 5 starts at byte 12, and the four frames begin at bytes 12, 15, 18 and 21.
        const uint8_t* f = c + 3 * (i - 1);
        _mm_store_ps(o, sse_frames::int24ToFloat(f, f + 3, f + 6, f + 9));
    });
#else
    copyFrames<Int24Frames, false>(cursor, out, index, count, end);
#endif
}

void readReverse24(const uint8_t* cursor, float* out, int& index, int& count, int end) noexcept
{
    copyFrames<Int24Frames, true>(cursor, out, index, count, end);
}

void readForward16(const int16_t* cursor, float* out, int& index, int& count, int end) noexcept
{
    copyFrames<Int16Frames, false>(cursor, out, index, count, end);
}

void readForwardAligned16(const int16_t* cursor, float* out, int& index, int& count, int end) noexcept
{
#if GW_RENDER_SSE2
    copyForwardAligned<Int16Frames, 8>(cursor, out, index, count, end, [](const int16_t* c, int i, float* o) {
        // One load holds eight frames, which widen into two float vectors; o + 4 lies 16 bytes
        // further and is aligned too.
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i - 1));
        _mm_store_ps(o, sse_frames::int16LowToFloat(v));
        _mm_store_ps(o + 4, sse_frames::int16HighToFloat(v));
    });
#else
    copyFrames<Int16Frames, false>(cursor, out, index, count, end);
#endif
}

void readReverse16(const int16_t* cursor, float* out, int& index, int& count, int end) noexcept
{
    copyFrames<Int16Frames, true>(cursor, out, index, count, end);
}
