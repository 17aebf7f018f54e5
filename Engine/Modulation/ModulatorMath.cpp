#include "Engine/Modulation/ModulatorMath.h"

#if GW_MODULATION_SSE2
#include <immintrin.h>
#endif

namespace modmath {

VectorUnit vectorUnit() noexcept
{
#if GW_MODULATION_SSE2
    static const VectorUnit unit = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") ? VectorUnit::Avx2 : VectorUnit::Sse2;
    }();
    return unit;
#else
    return VectorUnit::Plain;
#endif
}

#if GW_MODULATION_SSE2
__attribute__((target("avx2"))) void pitchRatiosAvx2(const float* x, float* out, int n, bool set,
                                                    const float* c) noexcept
{
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    const __m256 one = _mm256_set1_ps(1.0f), limit = _mm256_set1_ps(kLn2), band = _mm256_set1_ps(kPitchThreshold);
    const __m256 c0 = _mm256_set1_ps(c[0]), c1 = _mm256_set1_ps(c[1]), c2 = _mm256_set1_ps(c[2]),
                 c3 = _mm256_set1_ps(c[3]), c4 = _mm256_set1_ps(c[4]);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256 v = _mm256_loadu_ps(x + i);
        __m256 magnitude = _mm256_and_ps(v, absMask);
        if (_mm256_movemask_ps(_mm256_cmp_ps(magnitude, limit, _CMP_LE_OQ)) != 0xFF) {
            pitchRatiosPlain(x + i, out + i, 8, set, c);
            continue;
        }
        __m256 p2 = _mm256_mul_ps(v, v);
        __m256 p3 = _mm256_mul_ps(p2, v);
        __m256 p4 = _mm256_mul_ps(p3, v);
        __m256 p5 = _mm256_mul_ps(p4, v);
        __m256 p6 = _mm256_mul_ps(p5, v);
        __m256 r = _mm256_add_ps(one, v);
        r = _mm256_add_ps(r, _mm256_mul_ps(p2, c0));
        r = _mm256_add_ps(r, _mm256_mul_ps(p3, c1));
        r = _mm256_add_ps(r, _mm256_mul_ps(p4, c2));
        r = _mm256_add_ps(r, _mm256_mul_ps(p5, c3));
        r = _mm256_add_ps(r, _mm256_mul_ps(p6, c4));
        r = _mm256_blendv_ps(r, one, _mm256_cmp_ps(magnitude, band, _CMP_LT_OQ));
        _mm256_storeu_ps(out + i, set ? r : _mm256_mul_ps(_mm256_loadu_ps(out + i), r));
    }
    pitchRatiosPlain(x + i, out + i, n - i, set, c);
}

__attribute__((target("avx2"))) void pitchRatiosAvx2(const double* x, float* out, int n, bool set,
                                                    const float* c) noexcept
{
    const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFll));
    const __m256d one = _mm256_set1_pd(1.0), limit = _mm256_set1_pd(kLn2), band = _mm256_set1_pd(kPitchThreshold);
    const __m256d c0 = _mm256_set1_pd(c[0]), c1 = _mm256_set1_pd(c[1]), c2 = _mm256_set1_pd(c[2]),
                  c3 = _mm256_set1_pd(c[3]), c4 = _mm256_set1_pd(c[4]);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        __m256d v = _mm256_loadu_pd(x + i);
        __m256d magnitude = _mm256_and_pd(v, absMask);
        if (_mm256_movemask_pd(_mm256_cmp_pd(magnitude, limit, _CMP_LE_OQ)) != 0xF) {
            pitchRatiosPlain(x + i, out + i, 4, set, c);
            continue;
        }
        __m256d p2 = _mm256_mul_pd(v, v);
        __m256d p3 = _mm256_mul_pd(p2, v);
        __m256d p4 = _mm256_mul_pd(p3, v);
        __m256d p5 = _mm256_mul_pd(p4, v);
        __m256d p6 = _mm256_mul_pd(p5, v);
        __m256d r = _mm256_add_pd(one, v);
        r = _mm256_add_pd(r, _mm256_mul_pd(p2, c0));
        r = _mm256_add_pd(r, _mm256_mul_pd(p3, c1));
        r = _mm256_add_pd(r, _mm256_mul_pd(p4, c2));
        r = _mm256_add_pd(r, _mm256_mul_pd(p5, c3));
        r = _mm256_add_pd(r, _mm256_mul_pd(p6, c4));
        r = _mm256_blendv_pd(r, one, _mm256_cmp_pd(magnitude, band, _CMP_LT_OQ));
        __m128 result = _mm256_cvtpd_ps(set ? r : _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(out + i)), r));
        _mm_storeu_ps(out + i, result);
    }
    pitchRatiosPlain(x + i, out + i, n - i, set, c);
}
#endif

} // namespace modmath
