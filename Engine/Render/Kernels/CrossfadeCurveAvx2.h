#pragma once

// The AVX2 form of the crossfade curve: the SSE2 form (CrossfadeCurveSse2.h)
// on eight frames at a time. Only the kernel table (RenderKernels.cpp)
// includes this, and calls it only where the processor has AVX2.

#include "Engine/Render/Kernels/CrossfadeCurve.h"

#include <immintrin.h>

namespace render::avx2 {

__attribute__((target("avx2"))) inline void crossfadeCurve(float* weights, int n, int counter, float increment,
                                                           float startWeight) noexcept
{
    const __m256 fade = _mm256_set1_ps(increment);
    const __m256 two = _mm256_set1_ps(2.0f);
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 start = _mm256_set1_ps(startWeight);
    const __m256 scale = _mm256_set1_ps(1.0f - startWeight);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    int k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m256 c = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(counter + k), lanes));
        const __m256 b = _mm256_max_ps(_mm256_mul_ps(_mm256_mul_ps(two, c), fade), zero);
        const __m256 lower = _mm256_cmp_ps(b, one, _CMP_LE_OQ);
        const int lowerLanes = _mm256_movemask_ps(lower);
        __m256 low = zero;
        __m256 high = zero;
        if (lowerLanes != 0)
            low = _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(half, b), b), b);
        if (lowerLanes != 0xff) {
            const __m256 t = _mm256_max_ps(_mm256_sub_ps(two, b), zero);
            high = _mm256_sub_ps(one, _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(half, t), t), t));
        }
        const __m256 w = _mm256_blendv_ps(high, low, lower);
        _mm256_storeu_ps(weights + k, _mm256_add_ps(start, _mm256_mul_ps(w, scale)));
    }
    render::crossfadeCurve(weights + k, n - k, counter + k, increment, startWeight);
}

} // namespace render::avx2
