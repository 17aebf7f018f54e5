#pragma once

// The AVX-512 forms of the read kernels that gain by it: only the kernel
// table (RenderKernels.cpp) includes this, and calls these only where the
// processor has AVX-512.

#include "Engine/Render/Kernels/ReadKernels.h"

#include <immintrin.h>

namespace render::avx512 {

// pitchAdvances eight ratios at a time: each clean ratio's product with the
// scaled step, a float as FixedStep::at forms it, truncated straight to a
// 64-bit integer (the products lie below 2^46 and are not negative).
__attribute__((target("avx512f,avx512dq,avx512vl"))) inline void pitchAdvances(float* pitch, FixedPosition* advance,
                                                                                int n, float step) noexcept
{
    const FixedStep s(step);
    int j = 0;
    if (step >= 0.0f && step <= kMaxVoiceStep) {
        const __m256 zero = _mm256_setzero_ps();
        const __m256 most = _mm256_set1_ps(kMaxPitchRatio);
        const __m256 scaled = _mm256_set1_ps(s.scaled);
        for (; j + 8 <= n; j += 8) {
            // cleanRatio's comparisons in the operand order of max and min.
            const __m256 r = _mm256_min_ps(_mm256_max_ps(_mm256_loadu_ps(pitch + j), zero), most);
            _mm256_storeu_ps(pitch + j, r);
            _mm512_storeu_si512(advance + j, _mm512_cvttps_epi64(_mm256_mul_ps(scaled, r)));
        }
    }
    render::pitchAdvances(pitch + j, advance + j, n - j, step);
}

} // namespace render::avx512
