#pragma once

// The AVX2 forms of the forward interpolation kernels: the SSE2 forms
// (ReadKernelsSse2.h) on eight frames at a time, with the same operations in
// the same order on every lane, so results are bit-identical. Only the
// kernel table (RenderKernels.cpp) includes this, and calls these only where
// the processor has AVX2.

#include "Engine/Render/Kernels/ReadKernelsSse2.h"

#include <immintrin.h>

namespace render::avx2 {

// Frames to write one at a time before out is 32-byte aligned.
inline int framesToAlign(const float* out) noexcept
{
    return static_cast<int>(((32 - (reinterpret_cast<uintptr_t>(out) & 31)) & 31) / sizeof(float));
}

// lagrange4 with the same operations in the same order. Spelled with
// intrinsics because clang refuses to pass __m256 to a function compiled
// without AVX, even one that is always inlined. scale: that of frames held
// scaled (the advance kernel's integers), which its last two constants take;
// 1 for the frames themselves.
__attribute__((target("avx2"))) inline __m256 lagrange4Scaled(__m256 a, __m256 b, __m256 c, __m256 e, __m256 h,
                                                              float scale) noexcept
{
    const __m256 hm1 = _mm256_sub_ps(h, _mm256_set1_ps(1.0f));
    const __m256 hm2 = _mm256_sub_ps(h, _mm256_set1_ps(2.0f));
    const __m256 hm3 = _mm256_sub_ps(h, _mm256_set1_ps(3.0f));
    const __m256 outer = _mm256_sub_ps(_mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(e, h), hm1), hm2),
                                       _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(a, hm1), hm2), hm3));
    const __m256 inner = _mm256_sub_ps(_mm256_mul_ps(_mm256_mul_ps(b, h), hm2), _mm256_mul_ps(_mm256_mul_ps(c, h), hm1));
    return _mm256_add_ps(_mm256_mul_ps(outer, _mm256_set1_ps((1.0f / 6.0f) * scale)),
                         _mm256_mul_ps(_mm256_mul_ps(hm3, inner), _mm256_set1_ps(0.5f * scale)));
}

__attribute__((target("avx2"))) inline __m256 lagrange4(__m256 a, __m256 b, __m256 c, __m256 e, __m256 h) noexcept
{
    return lagrange4Scaled(a, b, c, e, h, 1.0f);
}

// The windows of eight pass indices, transposed as gatherForward does: two
// SSE2 gathers side by side.
template <class Frames>
__attribute__((target("avx2"))) inline void gatherForward8(const typename Frames::Data* cursor, const int* i,
                                                           __m256& a, __m256& b, __m256& c, __m256& e) noexcept
{
    __m128 a0, b0, c0, e0, a1, b1, c1, e1;
    sse2::gatherForward<Frames>(cursor, i[0], i[1], i[2], i[3], a0, b0, c0, e0);
    sse2::gatherForward<Frames>(cursor, i[4], i[5], i[6], i[7], a1, b1, c1, e1);
    a = _mm256_set_m128(a1, a0);
    b = _mm256_set_m128(b1, b0);
    c = _mm256_set_m128(c1, c0);
    e = _mm256_set_m128(e1, e0);
}

// The windows of eight pass indices as gatherForward8<Int16Frames> reads
// them, the frames widened to 32-bit integers.
__attribute__((target("avx2"))) inline void gatherInt16Windows8(const int16_t* cursor, const int* i, __m256i& a,
                                                                 __m256i& b, __m256i& c, __m256i& e) noexcept
{
    __m128i w[8];
    for (int k = 0; k < 8; ++k)
        w[k] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cursor + i[k] - 2));
    // Windows 0 1 | 4 5 and 2 3 | 6 7, four frames each.
    const __m256i low = _mm256_set_m128i(_mm_unpacklo_epi64(w[4], w[5]), _mm_unpacklo_epi64(w[0], w[1]));
    const __m256i high = _mm256_set_m128i(_mm_unpacklo_epi64(w[6], w[7]), _mm_unpacklo_epi64(w[2], w[3]));
    const __m256i y0 = _mm256_unpacklo_epi16(low, high); // a0 a2 b0 b2 c0 c2 e0 e2 | a4 a6 b4 b6 c4 c6 e4 e6
    const __m256i y1 = _mm256_unpackhi_epi16(low, high); // a1 a3 b1 b3 c1 c3 e1 e3 | a5 a7 b5 b7 c5 c7 e5 e7
    // a0..a3 a4..a7 | b0..b3 b4..b7, and the same for c and e.
    const __m256i ab = _mm256_permute4x64_epi64(_mm256_unpacklo_epi16(y0, y1), 0xD8);
    const __m256i ce = _mm256_permute4x64_epi64(_mm256_unpackhi_epi16(y0, y1), 0xD8);
    a = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(ab));
    b = _mm256_cvtepi16_epi32(_mm256_extracti128_si256(ab, 1));
    c = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(ce));
    e = _mm256_cvtepi16_epi32(_mm256_extracti128_si256(ce, 1));
}

// The 16-bit windows as the integers they hold, in float.
__attribute__((target("avx2"))) inline void gatherInt16WindowValues8(const int16_t* cursor, const int* i, __m256& a,
                                                                     __m256& b, __m256& c, __m256& e) noexcept
{
    __m256i ia, ib, ic, ie;
    gatherInt16Windows8(cursor, i, ia, ib, ic, ie);
    a = _mm256_cvtepi32_ps(ia);
    b = _mm256_cvtepi32_ps(ib);
    c = _mm256_cvtepi32_ps(ic);
    e = _mm256_cvtepi32_ps(ie);
}

// 16-bit windows are transposed in 256-bit registers and widened eight at a
// time, rather than in four 128-bit quarters each.
template <>
__attribute__((target("avx2"))) inline void gatherForward8<Int16Frames>(const int16_t* cursor, const int* i,
                                                                        __m256& a, __m256& b, __m256& c,
                                                                        __m256& e) noexcept
{
    gatherInt16WindowValues8(cursor, i, a, b, c, e);
    const __m256 scale = _mm256_set1_ps(Int16Frames::kScale);
    a = _mm256_mul_ps(a, scale);
    b = _mm256_mul_ps(b, scale);
    c = _mm256_mul_ps(c, scale);
    e = _mm256_mul_ps(e, scale);
}

template <class Frames, bool PitchBuffer>
__attribute__((target("avx2"))) void interpolate(const typename Frames::Data* cursor, float* out, const float* pitch,
                                                 double& position, float step, int& count, int end) noexcept
{
    const FixedStep s(step);
    FixedPosition p = toFixed(position);
    int n = count;
    int k = interpolateRun<Frames, false, PitchBuffer>(cursor, out, pitch, p, s, std::min(n, framesToAlign(out)), end);
    n -= k;
    int i = positionIndex(p);
    const __m256 fractionScale = _mm256_set1_ps(0x1p-31f);
    const __m256 one = _mm256_set1_ps(1.0f);
    // At a constant step position j of a group is p + j * step exactly, so
    // the eight are worked out side by side: these are the eight offsets.
    const FixedPosition d = s.constant;
    const __m256i offsetsLow = _mm256_setr_epi64x(0, d, 2 * d, 3 * d);
    const __m256i offsetsHigh = _mm256_setr_epi64x(4 * d, 5 * d, 6 * d, 7 * d);
    // The 32-bit halves of four positions: the low ones (the fractions)
    // first, then the high.
    const __m256i halves = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const FixedPosition offsets[8] = {0, d, 2 * d, 3 * d, 4 * d, 5 * d, 6 * d, 7 * d};
    while (n >= 8 && i < end) {
        alignas(32) int indices[8];
        __m256i fractions;
        FixedPosition next;
        if constexpr (PitchBuffer) {
            FixedPosition q[8];
            q[0] = p;
            for (int j = 1; j < 8; ++j)
                q[j] = q[j - 1] + s.at<PitchBuffer>(pitch, k + j - 1);
            const int last = positionIndex(q[7]);
            if (last >= end)
                break;
            indices[0] = i;
            for (int j = 1; j < 7; ++j)
                indices[j] = positionIndex(q[j]);
            indices[7] = last;
            fractions = _mm256_setr_epi32(fractionBits(q[0]), fractionBits(q[1]), fractionBits(q[2]),
                                          fractionBits(q[3]), fractionBits(q[4]), fractionBits(q[5]),
                                          fractionBits(q[6]), fractionBits(q[7]));
            next = q[7] + s.at<PitchBuffer>(pitch, k + 7);
        } else {
            // The integer parts in general registers, where the frame reads
            // take them: read back from one vector store, the loads would
            // wait for the store to complete instead of being forwarded it.
            for (int j = 0; j < 8; ++j)
                indices[j] = positionIndex(p + offsets[j]);
            const __m256i base = _mm256_set1_epi64x(p);
            const __m256i low = _mm256_permutevar8x32_epi32(_mm256_add_epi64(base, offsetsLow), halves);
            const __m256i high = _mm256_permutevar8x32_epi32(_mm256_add_epi64(base, offsetsHigh), halves);
            fractions = _mm256_srli_epi32(_mm256_permute2x128_si256(low, high, 0x20), 1);
            next = p + 8 * d;
            if (indices[7] >= end)
                break;
        }
        const __m256 h = _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(fractions), fractionScale), one);
        __m256 a, b, c, e;
        gatherForward8<Frames>(cursor, indices, a, b, c, e);
        const __m256 value = avx2::lagrange4(a, b, c, e, h);
        _mm256_store_ps(out + k, value);
        p = next;
        i = positionIndex(p);
        n -= 8;
        k += 8;
    }
    n -= interpolateRun<Frames, false, PitchBuffer>(cursor, out + k, PitchBuffer ? pitch + k : nullptr, p, s, n, end);
    position = fromFixed(p);
    count = n;
}

// The grid's groups of eight from position: each group's pass indices and
// interpolation points handed to group(k, indices, h).
template <class Group>
__attribute__((target("avx2"))) inline void walkGrid(FixedPosition& position, float step, int count,
                                                     Group&& group) noexcept
{
    FixedPosition p = position;
    const FixedPosition d = FixedStep(step).constant;
    const __m256 fractionScale = _mm256_set1_ps(0x1p-31f);
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256i offsetsLow = _mm256_setr_epi64x(0, d, 2 * d, 3 * d);
    const __m256i offsetsHigh = _mm256_setr_epi64x(4 * d, 5 * d, 6 * d, 7 * d);
    const __m256i halves = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    for (int k = 0; k < count; k += 8) {
        alignas(32) int indices[8];
        for (int j = 0; j < 8; ++j)
            indices[j] = positionIndex(p + j * d);
        const __m256i base = _mm256_set1_epi64x(p);
        const __m256i low = _mm256_permutevar8x32_epi32(_mm256_add_epi64(base, offsetsLow), halves);
        const __m256i high = _mm256_permutevar8x32_epi32(_mm256_add_epi64(base, offsetsHigh), halves);
        const __m256i fractions = _mm256_srli_epi32(_mm256_permute2x128_si256(low, high, 0x20), 1);
        const __m256 h = _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(fractions), fractionScale), one);
        group(k, indices, h);
        p += 8 * d;
    }
    position = p;
}

template <class Frames>
__attribute__((target("avx2"))) void interpolateGrid(const typename Frames::Data* cursor, float* out,
                                                     FixedPosition& position, float step, int count) noexcept
{
    // The constant-step groups of interpolate, without its bounds and
    // alignment: the caller has seen to both.
    walkGrid(position, step, count, [&](int k, const int* indices, __m256 h) __attribute__((target("avx2"))) {
        __m256 a, b, c, e;
        gatherForward8<Frames>(cursor, indices, a, b, c, e);
        _mm256_store_ps(out + k, avx2::lagrange4(a, b, c, e, h));
    });
}

// Both channels in one walk: the indices and points worked out once.
template <class Frames>
__attribute__((target("avx2"))) void interpolateGridPair(const typename Frames::Data* left,
                                                         const typename Frames::Data* right, float* outLeft,
                                                         float* outRight, FixedPosition& position, float step,
                                                         int count) noexcept
{
    walkGrid(position, step, count, [&](int k, const int* indices, __m256 h) __attribute__((target("avx2"))) {
        __m256 a, b, c, e;
        gatherForward8<Frames>(left, indices, a, b, c, e);
        _mm256_store_ps(outLeft + k, avx2::lagrange4(a, b, c, e, h));
        gatherForward8<Frames>(right, indices, a, b, c, e);
        _mm256_store_ps(outRight + k, avx2::lagrange4(a, b, c, e, h));
    });
}

// The integer formats' frames scale by a power of two (FrameFormats.h), so
// lagrange4 of the integers they hold, with the scale moved into its last
// two constants, gives the scaled frames' value exactly: every product and
// difference of it is the unscaled one times the scale, rounded alike, as
// none of them comes near the subnormals (the smallest, of 24-bit frames,
// lie above 2^-119). The advance kernel saves the conversions' multiplies
// that way. kWindowScale: the scale of gatherWindows8's values.
template <class Frames>
constexpr float kWindowScale = 1.0f;
template <>
constexpr float kWindowScale<Int16Frames> = Int16Frames::kScale;
template <>
constexpr float kWindowScale<Int24Frames> = Int24Frames::kScale;

// gatherForward8, the integer formats' frames as the integers they hold.
template <class Frames>
__attribute__((target("avx2"))) inline void gatherWindows8(const typename Frames::Data* cursor, const int* i,
                                                           __m256& a, __m256& b, __m256& c, __m256& e) noexcept
{
    gatherForward8<Frames>(cursor, i, a, b, c, e);
}

template <>
__attribute__((target("avx2"))) inline void gatherWindows8<Int16Frames>(const int16_t* cursor, const int* i,
                                                                        __m256& a, __m256& b, __m256& c,
                                                                        __m256& e) noexcept
{
    gatherInt16WindowValues8(cursor, i, a, b, c, e);
}

template <>
__attribute__((target("avx2"))) inline void gatherWindows8<Int24Frames>(const uint8_t* cursor, const int* i,
                                                                        __m256& a, __m256& b, __m256& c,
                                                                        __m256& e) noexcept
{
    __m128 r[8];
    for (int k = 0; k < 8; ++k)
        r[k] = _mm_cvtepi32_ps(sse2::int24Window(cursor + 3 * (i[k] - 2)));
    _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
    _MM_TRANSPOSE4_PS(r[4], r[5], r[6], r[7]);
    a = _mm256_set_m128(r[4], r[0]);
    b = _mm256_set_m128(r[5], r[1]);
    c = _mm256_set_m128(r[6], r[2]);
    e = _mm256_set_m128(r[7], r[3]);
}

// pitchAdvances eight ratios at a time: each clean ratio's product with the
// scaled step, a float as FixedStep::at forms it, is widened to double
// (exactly) and truncated there (a float of 2^23 or more is whole already,
// as the products mostly are), and a whole number below 2^52 takes its
// integer from the bits of its sum with 2^52.
__attribute__((target("avx2"))) inline void pitchAdvances(float* pitch, FixedPosition* advance, int n,
                                                          float step) noexcept
{
    const FixedStep s(step);
    int j = 0;
    // Products up to 2^46: the largest step times the largest ratio, on the grid.
    if (step >= 0.0f && step <= kMaxVoiceStep) {
        const __m256 zero = _mm256_setzero_ps();
        const __m256 most = _mm256_set1_ps(kMaxPitchRatio);
        const __m256 scaled = _mm256_set1_ps(s.scaled);
        const __m256 whole = _mm256_set1_ps(0x1p23f);
        const __m256d bias = _mm256_set1_pd(0x1p52);
        const __m256i biasBits = _mm256_castpd_si256(bias);
        constexpr int kTruncate = _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC;
        for (; j + 8 <= n; j += 8) {
            // cleanRatio's comparisons in the operand order of max and min.
            const __m256 r = _mm256_min_ps(_mm256_max_ps(_mm256_loadu_ps(pitch + j), zero), most);
            _mm256_storeu_ps(pitch + j, r);
            const __m256 product = _mm256_mul_ps(scaled, r);
            __m256d low = _mm256_cvtps_pd(_mm256_castps256_ps128(product));
            __m256d high = _mm256_cvtps_pd(_mm256_extractf128_ps(product, 1));
            if (_mm256_movemask_ps(_mm256_cmp_ps(product, whole, _CMP_LT_OQ)) != 0) {
                low = _mm256_round_pd(low, kTruncate);
                high = _mm256_round_pd(high, kTruncate);
            }
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(advance + j),
                                _mm256_sub_epi64(_mm256_castpd_si256(_mm256_add_pd(low, bias)), biasBits));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(advance + j + 4),
                                _mm256_sub_epi64(_mm256_castpd_si256(_mm256_add_pd(high, bias)), biasBits));
        }
    }
    render::pitchAdvances(pitch + j, advance + j, n - j, step);
}

// interpolate by advances: interpolate's groups of eight, their positions
// summed from the advances in general registers.
template <class Frames>
__attribute__((target("avx2"))) void interpolateAdvance(const typename Frames::Data* cursor, float* out,
                                                        const FixedPosition* advance, double& position, int& count,
                                                        int end) noexcept
{
    FixedPosition p = toFixed(position);
    int n = count;
    int k = advanceRun<Frames>(cursor, out, advance, p, std::min(n, framesToAlign(out)), end);
    n -= k;
    int i = positionIndex(p);
    const __m256 fractionScale = _mm256_set1_ps(0x1p-31f);
    const __m256 one = _mm256_set1_ps(1.0f);
    while (n >= 8 && i < end) {
        FixedPosition q[8];
        q[0] = p;
        for (int j = 1; j < 8; ++j)
            q[j] = q[j - 1] + advance[k + j - 1];
        const int last = positionIndex(q[7]);
        if (last >= end)
            break;
        alignas(32) int indices[8];
        indices[0] = i;
        for (int j = 1; j < 7; ++j)
            indices[j] = positionIndex(q[j]);
        indices[7] = last;
        const __m256i fractions =
            _mm256_setr_epi32(fractionBits(q[0]), fractionBits(q[1]), fractionBits(q[2]), fractionBits(q[3]),
                              fractionBits(q[4]), fractionBits(q[5]), fractionBits(q[6]), fractionBits(q[7]));
        const __m256 h = _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(fractions), fractionScale), one);
        __m256 a, b, c, e;
        gatherWindows8<Frames>(cursor, indices, a, b, c, e);
        _mm256_store_ps(out + k, lagrange4Scaled(a, b, c, e, h, kWindowScale<Frames>));
        p = q[7] + advance[k + 7];
        i = positionIndex(p);
        n -= 8;
        k += 8;
    }
    n -= advanceRun<Frames>(cursor, out + k, advance + k, p, n, end);
    position = fromFixed(p);
    count = n;
}

} // namespace render::avx2
