#pragma once

// Vector helpers of the render kernels: fetching four interpolation windows
// at once, converting frames four at a time and the Lagrange cubic on four
// lanes. Each lane does the same single-precision operations in the same
// order as the plain code, so results are bit-identical.

#include "Engine/Render/FrameFormats.h"

#include <cstring>

#if defined(__SSE2__)
#define GW_RENDER_SSE2 1
#include <emmintrin.h>
#else
#define GW_RENDER_SSE2 0
#endif

#if GW_RENDER_SSE2

namespace sse_frames {

inline __m128 lagrange4(__m128 a, __m128 b, __m128 c, __m128 e, __m128 h) noexcept
{
    const __m128 hm1 = _mm_sub_ps(h, _mm_set1_ps(1.0f));
    const __m128 hm2 = _mm_sub_ps(h, _mm_set1_ps(2.0f));
    const __m128 hm3 = _mm_sub_ps(h, _mm_set1_ps(3.0f));
    const __m128 upper = _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(e, h), hm1), hm2);
    const __m128 lower = _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(a, hm1), hm2), hm3);
    const __m128 outer = _mm_mul_ps(_mm_sub_ps(upper, lower), _mm_set1_ps(1.0f / 6.0f));
    const __m128 left = _mm_mul_ps(_mm_mul_ps(b, h), hm2);
    const __m128 right = _mm_mul_ps(_mm_mul_ps(c, h), hm1);
    const __m128 inner = _mm_mul_ps(_mm_mul_ps(hm3, _mm_sub_ps(left, right)), _mm_set1_ps(0.5f));
    return _mm_add_ps(outer, inner);
}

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

} // namespace sse_frames

#endif
