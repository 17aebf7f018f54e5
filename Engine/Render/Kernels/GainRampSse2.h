#pragma once

// The SSE2 form of the gain ramps (GainRamp.h), four frames a block. A plain
// ramp is one add after another, so it cannot go faster than an add's
// latency per frame; the blocks of a line here are each guessed from the
// line's start, so they do not wait on each other. Inside one power of two
// the rounded move is the same at every frame and the guesses hold. Only
// the kernel table (RenderKernels.cpp) includes this.

#include "Engine/Render/Kernels/GainRamp.h"

#include <emmintrin.h>

namespace render::sse2 {

template <RampHold Hold>
__m128 rampHoldMask(__m128 gains) noexcept
{
    if constexpr (Hold == RampHold::BelowOne)
        return _mm_cmplt_ps(gains, _mm_set1_ps(1.0f));
    else if constexpr (Hold == RampHold::AboveZero)
        return _mm_cmpgt_ps(gains, _mm_setzero_ps());
    else
        return _mm_cmpge_ps(gains, _mm_setzero_ps());
}

template <RampHold Hold>
int rampBlocks(float* gains, int from, int count, float g, float unit, float move, float& after) noexcept
{
    const __m128 start = _mm_set1_ps(g);
    const __m128 line = _mm_set1_ps(unit);
    const __m128 moveV = _mm_set1_ps(move);
    const __m128 one = _mm_set1_ps(1.0f);
    __m128 index = _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f);
    __m128 settled = start;
    int m = from;
    for (; m + 4 <= count; m += 4) {
        const __m128 guess = _mm_add_ps(start, _mm_mul_ps(index, line));
        const __m128 next = _mm_add_ps(start, _mm_mul_ps(_mm_add_ps(index, one), line));
        const __m128 ok = _mm_and_ps(_mm_cmpeq_ps(_mm_add_ps(guess, moveV), next), rampHoldMask<Hold>(guess));
        if (_mm_movemask_ps(ok) != 0xf)
            break;
        _mm_storeu_ps(gains + m, guess);
        settled = next;
        index = _mm_add_ps(index, _mm_set1_ps(4.0f));
    }
    after = _mm_cvtss_f32(_mm_shuffle_ps(settled, settled, 3));
    return m;
}

template <RampHold Hold>
int gainRamp(float* gains, int count, float& gain, float move) noexcept
{
    return gainRampByLines<Hold, 4, rampBlocks<Hold>>(gains, count, gain, move);
}

} // namespace render::sse2
