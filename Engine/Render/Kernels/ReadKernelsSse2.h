#pragma once

// The SSE2 forms of the sample-read kernels (ReadKernels.h) and their
// helpers: fetching four interpolation windows at once and converting frames
// four at a time. Each lane does the same operations in the same order as
// the plain code, so results are bit-identical. Only the kernel table
// (RenderKernels.cpp) includes this.

#include "Engine/Render/Kernels/ReadKernels.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace render::sse2 {

// Sign-extends the four 16-bit values in the low half of v to floats, scaled.
inline __m128 int16LowToFloat(__m128i v) noexcept
{
    const __m128i wide = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
    return _mm_mul_ps(_mm_cvtepi32_ps(wide), _mm_set1_ps(Int16Frames::kScale));
}

inline __m128 int16HighToFloat(__m128i v) noexcept
{
    const __m128i wide = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
    return _mm_mul_ps(_mm_cvtepi32_ps(wide), _mm_set1_ps(Int16Frames::kScale));
}

inline __m128 int24ToFloat(const uint8_t* f0, const uint8_t* f1, const uint8_t* f2, const uint8_t* f3) noexcept
{
    const __m128i v = _mm_setr_epi32(Int24Frames::integer(f0), Int24Frames::integer(f1), Int24Frames::integer(f2),
                                     Int24Frames::integer(f3));
    return _mm_mul_ps(_mm_cvtepi32_ps(v), _mm_set1_ps(Int24Frames::kScale));
}

// The four frames i - 2 .. i + 1 around the cursor for the four pass indices
// i0 .. i3, transposed so that a holds the first frame of every window, b the
// second and so on.
template <class Frames>
void gatherForward(const typename Frames::Data* cursor, int i0, int i1, int i2, int i3, __m128& a, __m128& b,
                   __m128& c, __m128& e) noexcept;

template <>
inline void gatherForward<FloatFrames>(const float* cursor, int i0, int i1, int i2, int i3, __m128& a, __m128& b,
                                       __m128& c, __m128& e) noexcept
{
    __m128 r0 = _mm_loadu_ps(cursor + i0 - 2);
    __m128 r1 = _mm_loadu_ps(cursor + i1 - 2);
    __m128 r2 = _mm_loadu_ps(cursor + i2 - 2);
    __m128 r3 = _mm_loadu_ps(cursor + i3 - 2);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    a = r0;
    b = r1;
    c = r2;
    e = r3;
}

template <>
inline void gatherForward<Int16Frames>(const int16_t* cursor, int i0, int i1, int i2, int i3, __m128& a, __m128& b,
                                       __m128& c, __m128& e) noexcept
{
    const __m128i l0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cursor + i0 - 2));
    const __m128i l1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cursor + i1 - 2));
    const __m128i l2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cursor + i2 - 2));
    const __m128i l3 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cursor + i3 - 2));
    const __m128i x01 = _mm_unpacklo_epi64(l0, l1);   // a0 b0 c0 e0 a1 b1 c1 e1
    const __m128i x23 = _mm_unpacklo_epi64(l2, l3);   // a2 b2 c2 e2 a3 b3 c3 e3
    const __m128i y0 = _mm_unpacklo_epi16(x01, x23);  // a0 a2 b0 b2 c0 c2 e0 e2
    const __m128i y1 = _mm_unpackhi_epi16(x01, x23);  // a1 a3 b1 b3 c1 c3 e1 e3
    const __m128i ab = _mm_unpacklo_epi16(y0, y1);    // a0 a1 a2 a3 b0 b1 b2 b3
    const __m128i ce = _mm_unpackhi_epi16(y0, y1);    // c0 c1 c2 c3 e0 e1 e2 e3
    a = int16LowToFloat(ab);
    b = int16HighToFloat(ab);
    c = int16LowToFloat(ce);
    e = int16HighToFloat(ce);
}

// The four packed frames of a window from exactly its twelve bytes, as
// one row of integers.
inline __m128i int24Window(const uint8_t* window) noexcept
{
    uint64_t low;
    uint32_t high;
    std::memcpy(&low, window, 8);
    std::memcpy(&high, window + 8, 4);
    const auto extend = [](uint64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v) << 8) >> 8; };
    return _mm_setr_epi32(extend(low), extend(low >> 24), extend((low >> 48) | (uint64_t{high} << 16)),
                          static_cast<int32_t>(high) >> 8);
}

template <>
inline void gatherForward<Int24Frames>(const uint8_t* cursor, int i0, int i1, int i2, int i3, __m128& a, __m128& b,
                                       __m128& c, __m128& e) noexcept
{
    const __m128 scale = _mm_set1_ps(Int24Frames::kScale);
    __m128 r0 = _mm_mul_ps(_mm_cvtepi32_ps(int24Window(cursor + 3 * (i0 - 2))), scale);
    __m128 r1 = _mm_mul_ps(_mm_cvtepi32_ps(int24Window(cursor + 3 * (i1 - 2))), scale);
    __m128 r2 = _mm_mul_ps(_mm_cvtepi32_ps(int24Window(cursor + 3 * (i2 - 2))), scale);
    __m128 r3 = _mm_mul_ps(_mm_cvtepi32_ps(int24Window(cursor + 3 * (i3 - 2))), scale);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    a = r0;
    b = r1;
    c = r2;
    e = r3;
}

// Frames to write one at a time before out is 16-byte aligned.
inline int framesToAlign(const float* out) noexcept
{
    return static_cast<int>(((16 - (reinterpret_cast<uintptr_t>(out) & 15)) & 15) / sizeof(float));
}

// The vector forward kernel. The plain run writes single frames until the
// output is aligned and finishes the run; in between, positions advance one
// frame at a time exactly as in the plain run, so the same positions and
// integer parts come out; four frames are then fetched, transposed and
// interpolated side by side with the same operations in the same order, and
// stored with one aligned store. A group is written only when its last (and
// largest) integer part lies below the end.
template <class Frames, bool PitchBuffer>
void interpolate(const typename Frames::Data* cursor, float* out, const float* pitch, double& position, float step,
                 int& count, int end) noexcept
{
    const FixedStep s(step);
    FixedPosition p = toFixed(position);
    int n = count;
    int k = interpolateRun<Frames, false, PitchBuffer>(cursor, out, pitch, p, s, std::min(n, framesToAlign(out)), end);
    n -= k;
    int i = positionIndex(p);
    const __m128 fractionScale = _mm_set1_ps(0x1p-31f);
    const __m128 one = _mm_set1_ps(1.0f);
    while (n >= 4 && i < end) {
        const FixedPosition p1 = p + s.at<PitchBuffer>(pitch, k);
        const FixedPosition p2 = p1 + s.at<PitchBuffer>(pitch, k + 1);
        const FixedPosition p3 = p2 + s.at<PitchBuffer>(pitch, k + 2);
        const int i3 = positionIndex(p3);
        if (i3 >= end)
            break;
        const __m128i fractions = _mm_setr_epi32(fractionBits(p), fractionBits(p1), fractionBits(p2), fractionBits(p3));
        const __m128 h = _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(fractions), fractionScale), one);
        __m128 a, b, c, e;
        gatherForward<Frames>(cursor, i, positionIndex(p1), positionIndex(p2), i3, a, b, c, e);
        _mm_store_ps(out + k, lagrange4(a, b, c, e, h));
        p = p3 + s.at<PitchBuffer>(pitch, k + 3);
        i = positionIndex(p);
        n -= 4;
        k += 4;
    }
    n -= interpolateRun<Frames, false, PitchBuffer>(cursor, out + k, PitchBuffer ? pitch + k : nullptr, p, s, n, end);
    position = fromFixed(p);
    count = n;
}

// Converts one group of frames from index i on into an aligned output.
template <class Frames>
struct CopyGroup;

template <>
struct CopyGroup<FloatFrames> {
    static constexpr int kFrames = 4;
    static void copy(const float* cursor, int i, float* out) noexcept { _mm_store_ps(out, _mm_loadu_ps(cursor + i - 1)); }
};

template <>
struct CopyGroup<Int24Frames> {
    static constexpr int kFrames = 4;
    static void copy(const uint8_t* cursor, int i, float* out) noexcept
    {
        const uint8_t* f = cursor + 3 * (i - 1);
        _mm_store_ps(out, int24ToFloat(f, f + 3, f + 6, f + 9));
    }
};

template <>
struct CopyGroup<Int16Frames> {
    static constexpr int kFrames = 8;
    static void copy(const int16_t* cursor, int i, float* out) noexcept
    {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cursor + i - 1));
        _mm_store_ps(out, int16LowToFloat(v));
        _mm_store_ps(out + 4, int16HighToFloat(v));
    }
};

// The vector forward copy: single frames until the output is aligned, then
// whole groups while they fit below the end, then single frames.
template <class Frames>
void copyFrames(const typename Frames::Data* cursor, float* out, int& index, int& count, int end) noexcept
{
    constexpr int kGroup = CopyGroup<Frames>::kFrames;
    const int head = std::min(count, framesToAlign(out));
    int left = head;
    render::copyFrames<Frames, false>(cursor, out, index, left, end);
    int k = head - left;
    int n = count - k;
    int i = index;
    if (left <= 0) {
        while (n >= kGroup && i + kGroup <= end) {
            CopyGroup<Frames>::copy(cursor, i, out + k);
            i += kGroup;
            n -= kGroup;
            k += kGroup;
        }
        render::copyFrames<Frames, false>(cursor, out + k, i, n, end);
    }
    index = i;
    count = n;
}

} // namespace render::sse2
