/*
 * Computes pitch ratios for whole blocks with SSE2 or AVX2 and selects the kernels for a processor
 * level. Work passes from wide to narrow: the AVX2 form leaves its tail to the SSE2 form, which
 * leaves its own tail to the plain loop. The plain loop also takes over any group with an exponent
 * the series does not cover. An element can therefore land in any of the forms depending on its
 * position, which is why they must keep the same operations in the same order.
 */
#include "Engine/Modulation/ModulatorMath.h"
#include "Engine/Modulation/ModulatorMathAvx2.h"

#if defined(__x86_64__)
#define GW_MODULATION_X86 1
#include <immintrin.h>
#endif

namespace modmath {

#if GW_MODULATION_X86
namespace {

// The plain loops four (float) or two (double) lanes at a time: the series
// with its powers and sums in the same order, the band of exactly 1.0, and
// lanes beyond one octave (or NaN), which are rare, handed to the plain code.
void pitchRatiosSse2(const float* x, float* out, int n, bool set, const float* c) noexcept
{
    // Clearing the sign bit gives the absolute value, so one comparison covers both signs.
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 one = _mm_set1_ps(1.0f), limit = _mm_set1_ps(kLn2), band = _mm_set1_ps(kPitchThreshold);
    const __m128 c0 = _mm_set1_ps(c[0]), c1 = _mm_set1_ps(c[1]), c2 = _mm_set1_ps(c[2]), c3 = _mm_set1_ps(c[3]),
                 c4 = _mm_set1_ps(c[4]);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128 v = _mm_loadu_ps(x + i);
        __m128 magnitude = _mm_and_ps(v, absMask);
        // The comparison is false for NaN as well as for large values. Exponents 0.1, 0.2, 0.9 and
        // 0 give the mask 0xB, since 0.9 exceeds ln 2, and all four then go to the plain loop.
        if (_mm_movemask_ps(_mm_cmple_ps(magnitude, limit)) != 0xF) {
            pitchRatiosPlain(x + i, out + i, 4, set, c);
            continue;
        }
        __m128 p2 = _mm_mul_ps(v, v);
        __m128 p3 = _mm_mul_ps(p2, v);
        __m128 p4 = _mm_mul_ps(p3, v);
        __m128 p5 = _mm_mul_ps(p4, v);
        __m128 p6 = _mm_mul_ps(p5, v);
        // Adding the terms in another order would round differently from truncatedExp. For v = 0.5
        // the sum runs 1.5, 1.625, 1.64583 and on to about 1.64872.
        __m128 r = _mm_add_ps(one, v);
        r = _mm_add_ps(r, _mm_mul_ps(p2, c0));
        r = _mm_add_ps(r, _mm_mul_ps(p3, c1));
        r = _mm_add_ps(r, _mm_mul_ps(p4, c2));
        r = _mm_add_ps(r, _mm_mul_ps(p5, c3));
        r = _mm_add_ps(r, _mm_mul_ps(p6, c4));
        __m128 inBand = _mm_cmplt_ps(magnitude, band);
        // Picks per lane without a branch: the mask is all ones inside the band, which keeps 1.0,
        // and all zeros outside it, which keeps the series.
        r = _mm_or_ps(_mm_and_ps(inBand, one), _mm_andnot_ps(inBand, r));
        _mm_storeu_ps(out + i, set ? r : _mm_mul_ps(_mm_loadu_ps(out + i), r));
    }
    pitchRatiosPlain(x + i, out + i, n - i, set, c);
}

// The float form eight lanes at a time, with the same operations in the same
// order on every lane.
__attribute__((target("avx2"))) void pitchRatiosAvx2(const float* x, float* out, int n, bool set,
                                                     const float* c) noexcept
{
    const PitchSeries8 series = pitchSeries8(c);
    int i = 0;
    for (; i + 8 <= n; i += 8)
        pitchRatios8(series, _mm256_loadu_ps(x + i), set, out + i);
    // With n = 15, eight exponents are done here, four in the SSE2 loop and the last three in the
    // plain loop.
    pitchRatiosSse2(x + i, out + i, n - i, set, c);
}

void pitchRatiosSse2(const double* x, float* out, int n, bool set, const float* c) noexcept
{
    const __m128d absMask = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFll));
    // The limits and coefficients are float constants widened to double, as the plain form's
    // T(...) conversions do; more precise double literals would change the results.
    const __m128d one = _mm_set1_pd(1.0), limit = _mm_set1_pd(kLn2), band = _mm_set1_pd(kPitchThreshold);
    const __m128d c0 = _mm_set1_pd(c[0]), c1 = _mm_set1_pd(c[1]), c2 = _mm_set1_pd(c[2]), c3 = _mm_set1_pd(c[3]),
                  c4 = _mm_set1_pd(c[4]);
    int i = 0;
    for (; i + 2 <= n; i += 2) {
        __m128d v = _mm_loadu_pd(x + i);
        __m128d magnitude = _mm_and_pd(v, absMask);
        if (_mm_movemask_pd(_mm_cmple_pd(magnitude, limit)) != 0x3) {
            pitchRatiosPlain(x + i, out + i, 2, set, c);
            continue;
        }
        __m128d p2 = _mm_mul_pd(v, v);
        __m128d p3 = _mm_mul_pd(p2, v);
        __m128d p4 = _mm_mul_pd(p3, v);
        __m128d p5 = _mm_mul_pd(p4, v);
        __m128d p6 = _mm_mul_pd(p5, v);
        __m128d r = _mm_add_pd(one, v);
        r = _mm_add_pd(r, _mm_mul_pd(p2, c0));
        r = _mm_add_pd(r, _mm_mul_pd(p3, c1));
        r = _mm_add_pd(r, _mm_mul_pd(p4, c2));
        r = _mm_add_pd(r, _mm_mul_pd(p5, c3));
        r = _mm_add_pd(r, _mm_mul_pd(p6, c4));
        __m128d inBand = _mm_cmplt_pd(magnitude, band);
        r = _mm_or_pd(_mm_and_pd(inBand, one), _mm_andnot_pd(inBand, r));
        // Two floats of out in the low half (a load and store without alignment).
        __m128 pair = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(out + i)));
        // The product is formed in double and rounded to float once, like the plain loop's cast.
        // The two results land in the low half, and the store below writes just those eight bytes,
        // leaving out[i + 2] alone.
        __m128 result = _mm_cvtpd_ps(set ? r : _mm_mul_pd(_mm_cvtps_pd(pair), r));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_castps_si128(result));
    }
    pitchRatiosPlain(x + i, out + i, n - i, set, c);
}

} // namespace
#endif

// The level has to be one the processor supports, since the kernels run without a further check.
// The comparisons rely on the levels being ordered from weaker to stronger.
PitchKernels PitchKernels::forLevel(platform::SimdLevel level) noexcept
{
    PitchKernels k{&pitchRatiosPlain<float>, &pitchRatiosPlain<double>};
#if GW_MODULATION_X86
    if (level >= platform::SimdLevel::Sse2) {
        k.ratiosOfFloats = &pitchRatiosSse2;
        k.ratiosOfDoubles = &pitchRatiosSse2;
    }
    // Only the float kernel has an AVX2 form; doubles stay with SSE2 at this level.
    if (level >= platform::SimdLevel::Avx2)
        k.ratiosOfFloats = &pitchRatiosAvx2;
#endif
    return k;
}

const PitchKernels& pitchKernels() noexcept
{
    // Initialised on the first call, and by one thread even if several arrive together; later
    // calls return the same table.
    static const PitchKernels kernels = PitchKernels::forLevel(platform::simdLevel());
    return kernels;
}

} // namespace modmath
