#pragma once

// The SSE2 form of the crossfade curve (CrossfadeCurve.h): the operations
// of crossfadeCurveAt in the same order, four frames at a time, on the half
// of the curve the four frames lie on, or where they straddle its middle on
// both halves, one chosen in each lane. Only the kernel table
// (RenderKernels.cpp) includes this.

#include "Engine/Render/Kernels/CrossfadeCurve.h"

#include <emmintrin.h>

namespace render::sse2 {

inline void crossfadeCurve(float* weights, int n, int counter, float increment, float startWeight) noexcept
{
    const __m128 fade = _mm_set1_ps(increment);
    const __m128 two = _mm_set1_ps(2.0f);
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 zero = _mm_setzero_ps();
    const __m128 start = _mm_set1_ps(startWeight);
    const __m128 scale = _mm_set1_ps(1.0f - startWeight);
    const __m128i lanes = _mm_setr_epi32(0, 1, 2, 3);
    int k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m128 c = _mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(counter + k), lanes));
        const __m128 b = _mm_max_ps(_mm_mul_ps(_mm_mul_ps(two, c), fade), zero);
        const __m128 lower = _mm_cmple_ps(b, one);
        const int lowerLanes = _mm_movemask_ps(lower);
        const auto lowHalf = [&] { return _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(half, b), b), b); };
        const auto highHalf = [&] {
            const __m128 t = _mm_max_ps(_mm_sub_ps(two, b), zero);
            return _mm_sub_ps(one, _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(half, t), t), t));
        };
        __m128 w;
        if (lowerLanes == 0xf)
            w = lowHalf();
        else if (lowerLanes == 0)
            w = highHalf();
        else
            w = _mm_or_ps(_mm_and_ps(lower, lowHalf()), _mm_andnot_ps(lower, highHalf()));
        _mm_storeu_ps(weights + k, _mm_add_ps(start, _mm_mul_ps(w, scale)));
    }
    render::crossfadeCurve(weights + k, n - k, counter + k, increment, startWeight);
}

} // namespace render::sse2
