#pragma once

// The pitch-ratio series of sixteen exponents at a time, pitchRatios8's
// operations on twice the lanes, for the sine LFO's AVX-512 block kernel.

#include "Engine/Modulation/ModulatorMath.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace modmath {

// The series' coefficients, each in every lane, and as the plain form takes them.
struct PitchSeries16 {
    __m512 c0, c1, c2, c3, c4;
    const float* coefficients;
};

__attribute__((target("avx512f"))) inline PitchSeries16 pitchSeries16(const float* c) noexcept
{
    return {_mm512_set1_ps(c[0]), _mm512_set1_ps(c[1]), _mm512_set1_ps(c[2]), _mm512_set1_ps(c[3]),
            _mm512_set1_ps(c[4]), c};
}

// pitchRatios8 on sixteen exponents.
__attribute__((target("avx512f"))) inline void pitchRatios16(const PitchSeries16& series, __m512 x, bool set,
                                                              float* out) noexcept
{
    const __m512 magnitude = _mm512_abs_ps(x);
    if (_mm512_cmp_ps_mask(magnitude, _mm512_set1_ps(kLn2), _CMP_LE_OQ) != 0xFFFF) {
        alignas(64) float exponents[16];
        _mm512_store_ps(exponents, x);
        pitchRatiosPlain(exponents, out, 16, set, series.coefficients);
        return;
    }
    const __m512 one = _mm512_set1_ps(1.0f);
    const __m512 p2 = _mm512_mul_ps(x, x);
    const __m512 p3 = _mm512_mul_ps(p2, x);
    const __m512 p4 = _mm512_mul_ps(p3, x);
    const __m512 p5 = _mm512_mul_ps(p4, x);
    const __m512 p6 = _mm512_mul_ps(p5, x);
    __m512 r = _mm512_add_ps(one, x);
    r = _mm512_add_ps(r, _mm512_mul_ps(p2, series.c0));
    r = _mm512_add_ps(r, _mm512_mul_ps(p3, series.c1));
    r = _mm512_add_ps(r, _mm512_mul_ps(p4, series.c2));
    r = _mm512_add_ps(r, _mm512_mul_ps(p5, series.c3));
    r = _mm512_add_ps(r, _mm512_mul_ps(p6, series.c4));
    r = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(magnitude, _mm512_set1_ps(kPitchThreshold), _CMP_LT_OQ), r, one);
    _mm512_storeu_ps(out, set ? r : _mm512_mul_ps(_mm512_loadu_ps(out), r));
}

} // namespace modmath

#endif
