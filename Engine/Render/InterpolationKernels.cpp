/*
 * Produces runs of interpolated output frames for one channel in float, 24-bit and 16-bit formats.
 * Each entry point fixes the format, the direction and the kind of step as template arguments and
 * hands its own arguments on, so the work happens in interpolateSse for the forward vector runs
 * and in the interpolate template for the rest. Both update the caller's position and count in
 * place, so a following call can carry on where a run stopped. The one piece of shared state is a
 * process-wide switch, which the entry points do not consult: the choice between vector and plain
 * members has to be made before calling them.
 */
#include "Engine/Render/InterpolationKernels.h"

#include "Engine/Render/KernelTemplates.h"
#include "Engine/Render/SseFrames.h"

#include <atomic>

namespace {

// Starts on exactly when the vector code is compiled in.
std::atomic<bool> gSseKernels{GW_RENDER_SSE2 != 0};

using render_kernels::interpolate;

#if GW_RENDER_SSE2

// The vector forward kernel. Positions advance one frame at a time exactly
// as in the plain kernel, so the same positions and integer parts come out;
// four frames are then fetched, transposed and interpolated side by side
// with the same operations in the same order, and stored with one aligned
// store. A group is written only when all four integer parts lie below the
// end; otherwise the plain loop finishes the run.
template <class Frames, bool PitchBuffer>
void interpolateSse(const typename Frames::Data* cursor, float* out, const float* pitch, float& position, float step,
                    int& count, int end) noexcept
{
    // Position and count are worked on as locals and written back once at the end.
    float p = position;
    int n = count;
    int i = positionIndex(p);
    int k = 0;
    // The ratio of the frame just written sets the distance to the next one, so pitch is read for
    // the last frame of a run too. With a constant step the pitch branch is not compiled, which is
    // why those callers may pass null.
    auto advance = [&](float from, int frame) {
        if constexpr (PitchBuffer)
            return from + step * pitch[frame];
        else
            return from + step;
    };

    // Plain frames until out + k lies on a 16-byte boundary, since _mm_store_ps faults on any
    // other address. An output starting 4 bytes past a boundary takes three frames here.
    while (n > 0 && i < end && (reinterpret_cast<uintptr_t>(out + k) & 15) != 0) {
        out[k] = interpolatedValue<Frames, false>(cursor, i, interpolationPoint(p, i));
        p = advance(p, k);
        i = positionIndex(p);
        --n;
        ++k;
    }

    const __m128i endVector = _mm_set1_epi32(end);
    while (n >= 4 && i < end) {
        // Chained adds, not p + 2 * step and so on: each float add rounds, and a shortcut could
        // round differently from the plain kernel.
        const float p1 = advance(p, k);
        const float p2 = advance(p1, k + 1);
        const float p3 = advance(p2, k + 2);
        const __m128 positions = _mm_setr_ps(p, p1, p2, p3);
        const __m128i indices = _mm_cvttps_epi32(positions);
        // The loop condition tested only the first lane. With end 10, step 0.5 and p 8.5 the
        // integer parts are 8, 9, 9 and 10, so the mask is 7 and the group is dropped. Neither p,
        // n nor k has changed yet, so the last loop writes 8.5, 9.0 and 9.5 itself.
        if (_mm_movemask_ps(_mm_castsi128_ps(_mm_cmplt_epi32(indices, endVector))) != 15)
            break;
        __m128 a, b, c, e;
        sse_frames::gatherForward<Frames>(cursor, i, positionIndex(p1), positionIndex(p2), positionIndex(p3), a, b,
                                          c, e);
        // The fraction plus 1, as the cubic expects: position 5.25 has integer part 5 and gives
        // 1.25.
        const __m128 h = _mm_add_ps(_mm_sub_ps(positions, _mm_cvtepi32_ps(indices)), _mm_set1_ps(1.0f));
        _mm_store_ps(out + k, sse_frames::lagrange4(a, b, c, e, h));
        p = advance(p3, k + 3);
        i = positionIndex(p);
        n -= 4;
        k += 4;
    }

    // Takes what is left after a dropped group or when fewer than four frames are wanted, and does
    // nothing if the end is already reached.
    while (n > 0 && i < end) {
        out[k] = interpolatedValue<Frames, false>(cursor, i, interpolationPoint(p, i));
        p = advance(p, k);
        i = positionIndex(p);
        --n;
        ++k;
    }
    // The position of the first frame not written; it may lie at or beyond end.
    position = p;
    count = n;
}

// Both expansions take the same argument list, so the entry points read the same in either build,
// and without SSE2 the vector names run the plain kernel.
#define GW_SSE_OR_PLAIN(Frames, Pitch) interpolateSse<Frames, Pitch>
#else
#define GW_SSE_OR_PLAIN(Frames, Pitch) interpolate<Frames, false, Pitch>
#endif

} // namespace

bool sseKernelsAvailable() noexcept
{
    return GW_RENDER_SSE2 != 0;
}

bool sseKernelsEnabled() noexcept
{
    // Relaxed order is enough because the flag publishes no other data.
    return gSseKernels.load(std::memory_order_relaxed);
}

void setSseKernelsEnabled(bool enabled) noexcept
{
    // Asking for the vector kernels in a build without them leaves the switch off.
    gSseKernels.store(enabled && sseKernelsAvailable(), std::memory_order_relaxed);
}

// Float.
void interpFloatConstSse(const float* cursor, float* out, float& position, float step, int& count, int end) noexcept
{
    GW_SSE_OR_PLAIN(FloatFrames, false)(cursor, out, nullptr, position, step, count, end);
}

void interpFloatConstX87(const float* cursor, float* out, float& position, float step, int& count, int end) noexcept
{
    interpolate<FloatFrames, false, false>(cursor, out, nullptr, position, step, count, end);
}

void interpFloatPitchBufSse(const float* cursor, float* out, const float* pitch, float& position, float step,
                            int& count, int end) noexcept
{
    GW_SSE_OR_PLAIN(FloatFrames, true)(cursor, out, pitch, position, step, count, end);
}

void interpFloatPitchBufX87(const float* cursor, float* out, const float* pitch, float& position, float step,
                            int& count, int end) noexcept
{
    interpolate<FloatFrames, false, true>(cursor, out, pitch, position, step, count, end);
}

void interpFloatReverseConst(const float* cursor, float* out, float& position, float step, int& count,
                             int end) noexcept
{
    // Going backwards, the position still grows and is tested against end as usual; only the
    // frames fetched are mirrored.
    interpolate<FloatFrames, true, false>(cursor, out, nullptr, position, step, count, end);
}

void interpFloatReversePitchBuf(const float* cursor, float* out, const float* pitch, float& position, float step,
                                int& count, int end) noexcept
{
    interpolate<FloatFrames, true, true>(cursor, out, pitch, position, step, count, end);
}

// Packed 24-bit.
void interp24Const(const uint8_t* cursor, float* out, float& position, float step, int& count, int end) noexcept
{
    GW_SSE_OR_PLAIN(Int24Frames, false)(cursor, out, nullptr, position, step, count, end);
}

void interp24ConstX87(const uint8_t* cursor, float* out, float& position, float step, int& count, int end) noexcept
{
    interpolate<Int24Frames, false, false>(cursor, out, nullptr, position, step, count, end);
}

void interp24PitchBuf(const uint8_t* cursor, float* out, const float* pitch, float& position, float step, int& count,
                      int end) noexcept
{
    GW_SSE_OR_PLAIN(Int24Frames, true)(cursor, out, pitch, position, step, count, end);
}

void interp24PitchBufX87(const uint8_t* cursor, float* out, const float* pitch, float& position, float step,
                         int& count, int end) noexcept
{
    interpolate<Int24Frames, false, true>(cursor, out, pitch, position, step, count, end);
}

void interp24ReverseConst(const uint8_t* cursor, float* out, float& position, float step, int& count,
                          int end) noexcept
{
    interpolate<Int24Frames, true, false>(cursor, out, nullptr, position, step, count, end);
}

void interp24ReversePitchBuf(const uint8_t* cursor, float* out, const float* pitch, float& position, float step,
                             int& count, int end) noexcept
{
    interpolate<Int24Frames, true, true>(cursor, out, pitch, position, step, count, end);
}

// 16-bit.
void interp16Const(const int16_t* cursor, float* out, float& position, float step, int& count, int end) noexcept
{
    GW_SSE_OR_PLAIN(Int16Frames, false)(cursor, out, nullptr, position, step, count, end);
}

void interp16ConstX87(const int16_t* cursor, float* out, float& position, float step, int& count, int end) noexcept
{
    interpolate<Int16Frames, false, false>(cursor, out, nullptr, position, step, count, end);
}

void interp16PitchBuf(const int16_t* cursor, float* out, const float* pitch, float& position, float step, int& count,
                      int end) noexcept
{
    GW_SSE_OR_PLAIN(Int16Frames, true)(cursor, out, pitch, position, step, count, end);
}

void interp16PitchBufX87(const int16_t* cursor, float* out, const float* pitch, float& position, float step,
                         int& count, int end) noexcept
{
    interpolate<Int16Frames, false, true>(cursor, out, pitch, position, step, count, end);
}

void interp16ReverseConst(const int16_t* cursor, float* out, float& position, float step, int& count,
                          int end) noexcept
{
    interpolate<Int16Frames, true, false>(cursor, out, nullptr, position, step, count, end);
}

void interp16ReversePitchBuf(const int16_t* cursor, float* out, const float* pitch, float& position, float step,
                             int& count, int end) noexcept
{
    interpolate<Int16Frames, true, true>(cursor, out, pitch, position, step, count, end);
}
