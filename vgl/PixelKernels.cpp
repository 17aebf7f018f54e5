/*
 * Fills and blends runs of 32-bit pixels, either one at a time or in groups of four (SSE2) or
 * eight (AVX2). The vector kernels share one path: short runs go to the plain kernel, full groups
 * are widened to 16-bit lanes, weighted, shifted and packed back, and the leftover pixels go
 * through fillPixel or blendPixel. Each set is a static table of function pointers, and a vector
 * table is handed out only when the detected processor level allows it. The arithmetic has to
 * change in the per-pixel functions and in both vector forms together, or the tail of a run would
 * look different from its body.
 */
#include "vgl/PixelKernels.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Without this macro none of the vector code is compiled; sse2Kernels and avx2Kernels then return
// null and kernelsForLevel ends at the plain set.
#define GW_HAVE_X86_KERNELS 1
#endif

namespace vgl::pixels {

namespace {

// Fills of alpha 0 and 255 need no arithmetic; true when done.
bool fillWithoutBlending(uint32_t* dst, size_t count, uint32_t colour)
{
    const uint32_t a = alphaOf(colour);
    // The vector loops rely on this case being settled here: they clear the alpha lane, while an
    // opaque fill must keep alpha 255.
    if (a == 255)
        std::fill(dst, dst + count, colour);
    // Alpha 0 also counts as done, with dst left untouched, just as fillPixel would leave it.
    return a == 0 || a == 255;
}

void fillPlain(uint32_t* dst, size_t count, uint32_t colour)
{
    if (fillWithoutBlending(dst, count, colour))
        return;
    for (size_t i = 0; i < count; ++i)
        dst[i] = fillPixel(dst[i], colour);
}

// Each source pixel carries its own alpha, so the special alphas are settled per pixel in
// blendPixel and not once per run as in a fill.
void blendPlain(uint32_t* dst, const uint32_t* src, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        dst[i] = blendPixel(dst[i], src[i]);
}

#if defined(GW_HAVE_X86_KERNELS)

// Runs shorter than this go pixel by pixel: the vector set-up costs more
// than it saves.
constexpr size_t kShortRun = 8;

// Two pixels widened to 16-bit lanes: (c * weight + add) >> 8, narrowed back.
inline __m128i mulAddShift(__m128i px16, __m128i weight, __m128i add)
{
    // The lanes cannot overflow: with weight 256 - a and add c * a the largest sum is 255 * 256 =
    // 65280. The shift has to be the logical one, because sums above 32767 have the top bit set.
    return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(px16, weight), add), 8);
}

void fillSse2(uint32_t* dst, size_t count, uint32_t colour)
{
    if (count < kShortRun) {
        fillPlain(dst, count, colour);
        return;
    }
    if (fillWithoutBlending(dst, count, colour))
        return;
    const uint32_t a = alphaOf(colour);
    // The alpha lane gets weight 0 and colour 0, so blended pixels end with
    // alpha 0 as the plain rule says.
    const uint16_t w = static_cast<uint16_t>(256 - a);
    // Lanes run blue, green, red, alpha, because the low byte of 0xAARRGGBB comes first in memory
    // on x86.
    const __m128i weight = _mm_setr_epi16(w, w, w, 0, w, w, w, 0);
    // The product reaches 255 * 254 = 64770, beyond int16_t, but the cast keeps the bits and the
    // lanes are later shifted as unsigned. Red 255 at alpha 128 gives 32640; over a red of 100 the
    // result is (32640 + 100 * 128) >> 8 = 177.
    const auto pre = [&](int shift) { return static_cast<int16_t>(((colour >> shift) & 0xff) * a); };
    const __m128i premul = _mm_setr_epi16(pre(0), pre(8), pre(16), 0, pre(0), pre(8), pre(16), 0);
    const __m128i zero = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
        const __m128i lo = mulAddShift(_mm_unpacklo_epi8(d, zero), weight, premul);
        const __m128i hi = mulAddShift(_mm_unpackhi_epi8(d, zero), weight, premul);
        // After the shift a lane holds 255 at most, so the saturating pack loses nothing.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(lo, hi));
    }
    // Up to three pixels are left over here.
    for (; i < count; ++i)
        dst[i] = fillPixel(dst[i], colour);
}

// s * a + d * (255 - a) for two pixels in 16-bit lanes, alpha lane included
// (it is cleared by the caller).
inline __m128i blendHalf(__m128i s16, __m128i d16)
{
    // Selector 0xff repeats lane 3, the alpha, over the four lanes of its pixel, so each channel
    // is weighted by the alpha of its own pixel.
    const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s16, 0xff), 0xff);
    const __m128i inverse = _mm_sub_epi16(_mm_set1_epi16(255), alpha);
    // At most 255 * 255 = 65025, which fits the lane. A channel of 200 at alpha 128 over 100 gives
    // 200 * 128 + 100 * 127 = 38300, and the shift makes that 149.
    const __m128i sum = _mm_add_epi16(_mm_mullo_epi16(s16, alpha), _mm_mullo_epi16(d16, inverse));
    return _mm_srli_epi16(sum, 8);
}

void blendSse2(uint32_t* dst, const uint32_t* src, size_t count)
{
    if (count < kShortRun) {
        blendPlain(dst, src, count);
        return;
    }
    const __m128i zero = _mm_setzero_si128();
    const __m128i alphaMask = _mm_set1_epi32(static_cast<int>(0xff000000u));
    const __m128i colourMask = _mm_set1_epi32(0x00ffffff);
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i sAlpha = _mm_and_si128(s, alphaMask);
        // Alphas 255 and 0 need masks because the weighted formula does not reproduce them: an
        // opaque 255 would come out as 255 * 255 >> 8 = 254.
        const __m128i opaque = _mm_cmpeq_epi32(sAlpha, alphaMask);
        const __m128i clear = _mm_cmpeq_epi32(sAlpha, zero);
        const int opaqueBits = _mm_movemask_ps(_mm_castsi128_ps(opaque));
        // Four opaque pixels are stored as they are, alpha included, without reading dst.
        if (opaqueBits == 0xf) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), s);
            continue;
        }
        const int clearBits = _mm_movemask_ps(_mm_castsi128_ps(clear));
        if (clearBits == 0xf)
            continue;
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
        const __m128i lo = blendHalf(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(d, zero));
        const __m128i hi = blendHalf(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(d, zero));
        const __m128i mixed = _mm_and_si128(_mm_packus_epi16(lo, hi), colourMask);
        // opaque ? s : clear ? d : mixed
        __m128i out = _mm_or_si128(_mm_and_si128(clear, d), _mm_andnot_si128(clear, mixed));
        out = _mm_or_si128(_mm_and_si128(opaque, s), _mm_andnot_si128(opaque, out));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), out);
    }
    for (; i < count; ++i)
        dst[i] = blendPixel(dst[i], src[i]);
}


// The same two kernels eight pixels at a time. The 256-bit unpack and pack
// work within each 128-bit half, so pixels keep their places.
__attribute__((target("avx2"))) inline __m256i mulAddShift256(__m256i px16, __m256i weight, __m256i add)
{
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(px16, weight), add), 8);
}

// The target attribute lets the compiler use AVX2 in this function whatever the build flags are,
// so it may be called only after the processor check in avx2Kernels.
__attribute__((target("avx2"))) void fillAvx2(uint32_t* dst, size_t count, uint32_t colour)
{
    if (count < kShortRun) {
        fillPlain(dst, count, colour);
        return;
    }
    if (fillWithoutBlending(dst, count, colour))
        return;
    const uint32_t a = alphaOf(colour);
    const int16_t w = static_cast<int16_t>(256 - a);
    const __m256i weight = _mm256_setr_epi16(w, w, w, 0, w, w, w, 0, w, w, w, 0, w, w, w, 0);
    const auto pre = [&](int shift) { return static_cast<int16_t>(((colour >> shift) & 0xff) * a); };
    const int16_t b = pre(0), g = pre(8), r = pre(16);
    const __m256i premul = _mm256_setr_epi16(b, g, r, 0, b, g, r, 0, b, g, r, 0, b, g, r, 0);
    const __m256i zero = _mm256_setzero_si256();
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
        // Here lo holds pixels 0, 1, 4 and 5 and hi holds 2, 3, 6 and 7; the pack below joins them
        // in the order 0 to 7 again.
        const __m256i lo = mulAddShift256(_mm256_unpacklo_epi8(d, zero), weight, premul);
        const __m256i hi = mulAddShift256(_mm256_unpackhi_epi8(d, zero), weight, premul);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_packus_epi16(lo, hi));
    }
    for (; i < count; ++i)
        dst[i] = fillPixel(dst[i], colour);
}

__attribute__((target("avx2"))) inline __m256i blendHalf256(__m256i s16, __m256i d16)
{
    const __m256i alpha = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(s16, 0xff), 0xff);
    const __m256i inverse = _mm256_sub_epi16(_mm256_set1_epi16(255), alpha);
    const __m256i sum = _mm256_add_epi16(_mm256_mullo_epi16(s16, alpha), _mm256_mullo_epi16(d16, inverse));
    return _mm256_srli_epi16(sum, 8);
}

__attribute__((target("avx2"))) void blendAvx2(uint32_t* dst, const uint32_t* src, size_t count)
{
    if (count < kShortRun) {
        blendPlain(dst, src, count);
        return;
    }
    const __m256i zero = _mm256_setzero_si256();
    const __m256i alphaMask = _mm256_set1_epi32(static_cast<int>(0xff000000u));
    const __m256i colourMask = _mm256_set1_epi32(0x00ffffff);
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        const __m256i sAlpha = _mm256_and_si256(s, alphaMask);
        const __m256i opaque = _mm256_cmpeq_epi32(sAlpha, alphaMask);
        const __m256i clear = _mm256_cmpeq_epi32(sAlpha, zero);
        if (_mm256_movemask_ps(_mm256_castsi256_ps(opaque)) == 0xff) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), s);
            continue;
        }
        if (_mm256_movemask_ps(_mm256_castsi256_ps(clear)) == 0xff)
            continue;
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
        const __m256i lo = blendHalf256(_mm256_unpacklo_epi8(s, zero), _mm256_unpacklo_epi8(d, zero));
        const __m256i hi = blendHalf256(_mm256_unpackhi_epi8(s, zero), _mm256_unpackhi_epi8(d, zero));
        const __m256i mixed = _mm256_and_si256(_mm256_packus_epi16(lo, hi), colourMask);
        // The compare masks are all ones or all zeros across a pixel, so the byte-wise blendv
        // picks whole pixels: d where clear, s where opaque, mixed elsewhere.
        const __m256i out = _mm256_blendv_epi8(_mm256_blendv_epi8(mixed, d, clear), s, opaque);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), out);
    }
    for (; i < count; ++i)
        dst[i] = blendPixel(dst[i], src[i]);
}

#endif

} // namespace

const Kernels& plainKernels()
{
    // Picture::setKernels keeps the address of the table it is given, so the tables are statics
    // that stay valid between calls.
    static const Kernels kernels{"plain", fillPlain, blendPlain};
    return kernels;
}

const Kernels* sse2Kernels()
{
#if defined(GW_HAVE_X86_KERNELS)
    static const Kernels kernels{"sse2", fillSse2, blendSse2};
    // The check uses the detected level, not simdLevel, so a set that activeKernels did not choose
    // can still be fetched for comparison.
    return platform::detectedSimdLevel() >= platform::SimdLevel::Sse2 ? &kernels : nullptr;
#else
    return nullptr;
#endif
}

const Kernels* avx2Kernels()
{
#if defined(GW_HAVE_X86_KERNELS)
    static const Kernels kernels{"avx2", fillAvx2, blendAvx2};
    return platform::detectedSimdLevel() >= platform::SimdLevel::Avx2 ? &kernels : nullptr;
#else
    return nullptr;
#endif
}

// Falls through from the best set to the next one. Asked for Avx2 on a processor detected as Sse2,
// avx2Kernels gives null and the SSE2 set is returned.
const Kernels& kernelsForLevel(platform::SimdLevel level)
{
    if (level >= platform::SimdLevel::Avx2 && avx2Kernels())
        return *avx2Kernels();
    if (level >= platform::SimdLevel::Sse2 && sse2Kernels())
        return *sse2Kernels();
    return plainKernels();
}

const Kernels& activeKernels()
{
    // Each set is checked against the plain one in the kernel tests and
    // measured in VglBench.
    static const Kernels& chosen = kernelsForLevel(platform::simdLevel());
    // The choice is made on the first call and kept, so a later change of simdLevel has no effect
    // on it.
    return chosen;
}

} // namespace vgl::pixels
