#pragma once

// The pitch-ratio series of eight exponents at a time, as the AVX2 form of
// modmath::pitchRatios runs it; the sine LFO's block kernel runs the same
// (SineBlockKernels), so both keep the plain form's bits together.

#include "Engine/Modulation/ModulatorMath.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace modmath {

// The series' coefficients, each in every lane, and as the plain form takes them.
struct PitchSeries8 {
    __m256 c0, c1, c2, c3, c4;
    const float* coefficients;
};

__attribute__((target("avx2"))) inline PitchSeries8 pitchSeries8(const float* c) noexcept
{
    return {_mm256_set1_ps(c[0]), _mm256_set1_ps(c[1]), _mm256_set1_ps(c[2]), _mm256_set1_ps(c[3]),
            _mm256_set1_ps(c[4]), c};
}

// The ratios of the eight exponents in x, written to out (or multiplied in
// where set is false): the series with its powers and sums in the plain
// form's order, the band of exactly 1.0, and lanes beyond one octave (or
// NaN), which are rare, handed to the plain form.
__attribute__((target("avx2"))) inline void pitchRatios8(const PitchSeries8& series, __m256 x, bool set,
                                                         float* out) noexcept
{
    const __m256 magnitude = _mm256_and_ps(x, _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF)));
    if (_mm256_movemask_ps(_mm256_cmp_ps(magnitude, _mm256_set1_ps(kLn2), _CMP_LE_OQ)) != 0xFF) {
        alignas(32) float exponents[8];
        _mm256_store_ps(exponents, x);
        pitchRatiosPlain(exponents, out, 8, set, series.coefficients);
        return;
    }
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 p2 = _mm256_mul_ps(x, x);
    const __m256 p3 = _mm256_mul_ps(p2, x);
    const __m256 p4 = _mm256_mul_ps(p3, x);
    const __m256 p5 = _mm256_mul_ps(p4, x);
    const __m256 p6 = _mm256_mul_ps(p5, x);
    __m256 r = _mm256_add_ps(one, x);
    r = _mm256_add_ps(r, _mm256_mul_ps(p2, series.c0));
    r = _mm256_add_ps(r, _mm256_mul_ps(p3, series.c1));
    r = _mm256_add_ps(r, _mm256_mul_ps(p4, series.c2));
    r = _mm256_add_ps(r, _mm256_mul_ps(p5, series.c3));
    r = _mm256_add_ps(r, _mm256_mul_ps(p6, series.c4));
    r = _mm256_blendv_ps(r, one, _mm256_cmp_ps(magnitude, _mm256_set1_ps(kPitchThreshold), _CMP_LT_OQ));
    _mm256_storeu_ps(out, set ? r : _mm256_mul_ps(_mm256_loadu_ps(out), r));
}

} // namespace modmath

#endif
