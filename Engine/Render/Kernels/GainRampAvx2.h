/*
 * Writes a gain ramp in blocks, working each frame out from the line's start and keeping a block
 * only when adding move to each of its frames gives exactly the next one. rampBlocks reports the
 * first frame it left unwritten and the gain due there, so the ramp can go on from that point.
 */
#pragma once

// The AVX2 form of the gain ramps: the SSE2 form (GainRampSse2.h) on eight
// frames a block. Only the kernel table (RenderKernels.cpp) includes this,
// and calls it only where the processor has AVX2.

#include "Engine/Render/Kernels/GainRamp.h"

#include <immintrin.h>

namespace render::avx2 {

// The comparisons are ordered, so a NaN gain fails whichever hold is chosen.
template <RampHold Hold>
__attribute__((target("avx2"))) inline __m256 rampHoldMask(__m256 gains) noexcept
{
    if constexpr (Hold == RampHold::BelowOne)
        return _mm256_cmp_ps(gains, _mm256_set1_ps(1.0f), _CMP_LT_OQ);
    else if constexpr (Hold == RampHold::AboveZero)
        return _mm256_cmp_ps(gains, _mm256_setzero_ps(), _CMP_GT_OQ);
    else
        return _mm256_cmp_ps(gains, _mm256_setzero_ps(), _CMP_GE_OQ);
}

template <RampHold Hold>
__attribute__((target("avx2"))) int rampBlocks(float* gains, int from, int count, float g, float unit, float move,
                                               float& after) noexcept
{
    const __m256 start = _mm256_set1_ps(g);
    const __m256 line = _mm256_set1_ps(unit);
    const __m256 moveV = _mm256_set1_ps(move);
    const __m256 one = _mm256_set1_ps(1.0f);
    __m256 index = _mm256_setr_ps(0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f);
    __m256 settled = start;
    int m = from;
    for (; m + 8 <= count; m += 8) {
        const __m256 guess = _mm256_add_ps(start, _mm256_mul_ps(index, line));
        const __m256 next = _mm256_add_ps(start, _mm256_mul_ps(_mm256_add_ps(index, one), line));
        // Equality is exact, so the stored gains match repeated adds of move.
        const __m256 ok = _mm256_and_ps(_mm256_cmp_ps(_mm256_add_ps(guess, moveV), next, _CMP_EQ_OQ),
                                        rampHoldMask<Hold>(guess));
        // One failing lane drops the whole block: with BelowOne, g 0.5 and both steps 0.125, lane
        // 4 reaches 1.0 and nothing is stored.
        if (_mm256_movemask_ps(ok) != 0xff)
            break;
        _mm256_storeu_ps(gains + m, guess);
        settled = next;
        index = _mm256_add_ps(index, _mm256_set1_ps(8.0f));
    }
    const __m128 high = _mm256_extractf128_ps(settled, 1);
    // Picks lane 7, the gain following the last stored frame, or g if no block was stored.
    after = _mm_cvtss_f32(_mm_shuffle_ps(high, high, 3));
    return m;
}

template <RampHold Hold>
int gainRamp(float* gains, int count, float& gain, float move) noexcept
{
    return gainRampByLines<Hold, 8, rampBlocks<Hold>>(gains, count, gain, move);
}

} // namespace render::avx2
