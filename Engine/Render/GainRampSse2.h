#pragma once

// The SSE2 form of the gain ramps (GainRamp.h). A plain ramp is one add
// after another, so it cannot go faster than an add's latency per frame.
// Here four gains at a time are guessed as a straight line from the last
// settled gain and checked against the running sum in one pass: where every
// guess plus the move equals the next guess (and still holds) they are that
// sum's bits. Inside one power of two the rounded move is the same at every
// frame and the guesses hold; where the gain crosses one, four frames go one
// by one and a new line starts after them. Only the kernel table
// (RenderKernels.cpp) includes this.

#include "Engine/Render/GainRamp.h"

#include <emmintrin.h>

#include <algorithm>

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
int gainRamp(float* gains, int count, float& gain, float move) noexcept
{
    constexpr int kLanes = 4;
    const __m128 moveV = _mm_set1_ps(move);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 lanes = _mm_set1_ps(static_cast<float>(kLanes));
    float g = gain;
    int k = 0;
    while (k < count && rampHolds<Hold>(g)) {
        // The line through g at the move g takes; lane j of block b guesses
        // the gain 4b + j frames on, from g rather than from the block before,
        // so the blocks do not wait on each other.
        const float step = (g + move) - g;
        const __m128 start = _mm_set1_ps(g);
        const __m128 unit = _mm_set1_ps(step);
        __m128 index = _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f);
        __m128 settled = start;
        // A gain of 0 that does not move keeps its sign only frame by frame.
        const bool line = step != 0.0f || g != 0.0f;
        int m = k;
        for (; line && m + kLanes <= count; m += kLanes) {
            const __m128 guess = _mm_add_ps(start, _mm_mul_ps(index, unit));
            const __m128 next = _mm_add_ps(start, _mm_mul_ps(_mm_add_ps(index, one), unit));
            const __m128 ok = _mm_and_ps(_mm_cmpeq_ps(_mm_add_ps(guess, moveV), next), rampHoldMask<Hold>(guess));
            if (_mm_movemask_ps(ok) != 15)
                break;
            _mm_storeu_ps(gains + m, guess);
            settled = next;
            index = _mm_add_ps(index, lanes);
        }
        if (m > k) {
            gains[k] = g; // g itself where the line's first lane would make -0 +0
            g = _mm_cvtss_f32(_mm_shuffle_ps(settled, settled, 3));
            k = m;
        }
        for (const int stop = std::min(count, k + kLanes); k < stop && rampHolds<Hold>(g); ++k) {
            gains[k] = g;
            g += move;
        }
    }
    gain = g;
    return k;
}

} // namespace render::sse2
