/*
 * Does the inner arithmetic of grain playback: it finds the slice marker for a position, weighs
 * the fade from a grain's old heads to its new ones, weighs the A-to-B blend and mixes the heads
 * into output. Of the inputs to a mix, crossfadeWeights supplies the fade weights and the number
 * of frames still fading, and blendWeights the blend and whether B weighs anything. The free
 * mixHeads and blendWeights go through the renderKernels() table to forms such as the sse2 and
 * avx2 ones here, so a change to one form's arithmetic has to be made in the other too.
 */
#include "Engine/Render/Machines/PlaybackEngine.h"

#include "Engine/Samples/SliceMarkerList.h"

#include <immintrin.h>

namespace render {

// At most one of the two walks moves i: once the forward one has stepped, marker i lies at or
// before position and the backward test fails at once. Of several markers at the same position the
// last is found. An out-of-range hint is only clamped, so a stale one costs time but does not
// change the result, as long as the markers ascend.
int32_t markerAtOrBefore(const SliceMarkerList& list, int32_t position, int32_t hint) noexcept {
    const int32_t n = list.count();
    const int32_t* words = list.markerWords();
    if (n <= 0 || !words)
        return 0;
    // Positions sit in every second word after two leading ones: marker 3 is words[8].
    const auto at = [words](int32_t k) { return words[2 + 2 * k]; };
    // The first marker from lo up to hi (exclusive) after position, taking
    // the markers as ascending.
    const auto firstAfter = [&](int32_t lo, int32_t hi) {
        while (lo < hi) {
            const int32_t mid = lo + (hi - lo) / 2;
            if (at(mid) <= position)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    };
    // A few steps from the hint serve the usual case; a longer way is
    // bisected, so the search stays short however far it has to go.
    int32_t i = std::clamp(hint, 0, n - 1);
    for (int32_t s = 0; i + 1 < n && at(i + 1) <= position; ++s) {
        if (s == kMarkerWalkSteps) {
            // Marker i + 1 has just been found at or before position, so the result is at least i
            // + 1; if no marker lies after position it is n - 1.
            i = firstAfter(i + 1, n) - 1;
            break;
        }
        ++i;
    }
    for (int32_t s = 0; i > 0 && at(i) > position; ++s) {
        if (s == kMarkerWalkSteps) {
            // firstAfter gives 0 when even the first marker lies after position; the max turns the
            // resulting -1 into index 0.
            i = std::max(firstAfter(0, i) - 1, 0);
            break;
        }
        --i;
    }
    return i;
}

namespace sse2 {

bool blendWeights(const double* source, double x0, double step, int32_t n, double from, double slope,
                  float* blend) noexcept {
    const auto at = [&](int32_t k) { return source ? source[k] : x0 + k * step; };
    const __m128d start = _mm_set1_pd(from);
    const __m128d rate = _mm_set1_pd(slope);
    const __m128d two = _mm_set1_pd(2.0);
    const __m128d origin = _mm_set1_pd(x0);
    const __m128d stride = _mm_set1_pd(step);
    const __m128 low = _mm_set1_ps(-2.0f);
    const __m128 high = _mm_set1_ps(2.0f);
    const __m128 half = _mm_set1_ps(0.5f);
    // The difference from the start is taken in double precision and only the scaled result is
    // narrowed, so a large source position does not cost the blend its fine steps. The two floats
    // land in the low half, ready to be joined with a second pair.
    const auto pair = [&](int32_t k) {
        const __m128d positions =
            source ? _mm_loadu_pd(source + k)
                   : _mm_add_pd(origin, _mm_mul_pd(_mm_cvtepi32_pd(_mm_setr_epi32(k, k + 1, 0, 0)), stride));
        return _mm_cvtpd_ps(_mm_mul_pd(_mm_mul_pd(two, _mm_sub_pd(positions, start)), rate));
    };
    __m128 any = _mm_setzero_ps();
    int32_t k = 0;
    if (!source) {
        // Along the step the blend is a line, drawn in single precision from
        // its start and slope; it moves the weights by a few parts in 1e8.
        const __m128 base = _mm_set1_ps(static_cast<float>(2.0 * (x0 - from) * slope));
        const __m128 rise = _mm_set1_ps(static_cast<float>(2.0 * step * slope));
        const __m128i lanes = _mm_setr_epi32(0, 1, 2, 3);
        for (; k + 4 <= n; k += 4) {
            const __m128 index = _mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(k), lanes));
            const __m128 x = _mm_add_ps(base, _mm_mul_ps(index, rise));
            const __m128 v = _mm_mul_ps(_mm_min_ps(_mm_max_ps(x, low), high), half);
            _mm_storeu_ps(blend + k, v);
            any = _mm_or_ps(any, _mm_cmpneq_ps(v, _mm_setzero_ps()));
        }
    }
    // Without source the loop above leaves fewer than four frames, so this one runs for given
    // positions only.
    for (; k + 4 <= n; k += 4) {
        const __m128 x = _mm_movelh_ps(pair(k), pair(k + 2));
        const __m128 v = _mm_mul_ps(_mm_min_ps(_mm_max_ps(x, low), high), half);
        _mm_storeu_ps(blend + k, v);
        any = _mm_or_ps(any, _mm_cmpneq_ps(v, _mm_setzero_ps()));
    }
    bool blended = _mm_movemask_ps(any) != 0;
    // The last one to three frames are worked out in double precision even along the step, unlike
    // the line above; the AVX2 form has to switch at the same frame to give the same values.
    for (; k < n; ++k) {
        blend[k] = std::clamp(static_cast<float>(2.0 * (at(k) - from) * slope), -2.0f, 2.0f) * 0.5f;
        blended = blended || blend[k] != 0.0f;
    }
    return blended;
}

} // namespace sse2

namespace {

// Without Blend the b, tailB and blend pointers are never read and may be null. Frames from fading
// on use the new heads alone, as if their weight were 1, so weight and the tails need to hold only
// the first fading frames.
template <bool Blend>
void mixHeadsOf(const GrainHeads& h, float* out, int32_t n) noexcept {
    const int32_t fading = std::clamp(h.fading, 0, n);
    const auto single = [&](int32_t k) {
        float a = h.a[k];
        float b = Blend ? h.b[k] : 0.0f;
        // With w = 0.25, a new head of 1 and a tail of 0.2 the pair gives 0.25 + 0.15 = 0.4.
        if (k < fading) {
            const float w = h.weight[k];
            a = w * a + (1.0f - w) * h.tailA[k];
            if (Blend)
                b = w * b + (1.0f - w) * h.tailB[k];
        }
        if (Blend && h.blend[k] != 0.0f)
            a = (1.0f - h.blend[k]) * a + h.blend[k] * b;
        out[k] = a;
    };
    const __m128 one = _mm_set1_ps(1.0f);
    const auto four = [&](int32_t k, bool fade) {
        __m128 a = _mm_loadu_ps(h.a + k);
        __m128 b = Blend ? _mm_loadu_ps(h.b + k) : one;
        if (fade) {
            const __m128 w = _mm_loadu_ps(h.weight + k);
            const __m128 rest = _mm_sub_ps(one, w);
            a = _mm_add_ps(_mm_mul_ps(w, a), _mm_mul_ps(rest, _mm_loadu_ps(h.tailA + k)));
            if (Blend)
                b = _mm_add_ps(_mm_mul_ps(w, b), _mm_mul_ps(rest, _mm_loadu_ps(h.tailB + k)));
        }
        if (Blend) {
            const __m128 v = _mm_loadu_ps(h.blend + k);
            const __m128 mixed = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(one, v), a), _mm_mul_ps(v, b));
            // Lanes whose blend is 0 keep A untouched instead of taking 1 * A + 0 * B, which would
            // let an infinite or NaN B through; the single-frame path makes the same choice with
            // its test.
            const __m128 on = _mm_cmpneq_ps(v, _mm_setzero_ps());
            a = _mm_or_ps(_mm_and_ps(on, mixed), _mm_andnot_ps(on, a));
        }
        _mm_storeu_ps(out + k, a);
    };
    // Single frames finish the fade before the plain stretch begins, so no group of four straddles
    // its end. With fading = 6 and n = 15: four at 0, singles 4 and 5, fours at 6 and 10, single
    // 14.
    int32_t k = 0;
    for (; k + 4 <= fading; k += 4)
        four(k, true);
    for (; k < fading; ++k)
        single(k);
    for (; k + 4 <= n; k += 4)
        four(k, false);
    for (; k < n; ++k)
        single(k);
}

} // namespace

namespace sse2 {

void mixHeads(const GrainHeads& heads, float* out, int32_t n) noexcept {
    if (heads.b)
        mixHeadsOf<true>(heads, out, n);
    else
        mixHeadsOf<false>(heads, out, n);
}

} // namespace sse2

namespace avx2 {
namespace {

// Eight frames of the mix from k, as mixHeadsOf's four; Masked: only the
// lanes on in `lanes` are read and written (the last frames of a stretch).
template <bool Blend, bool Fade, bool Masked>
__attribute__((target("avx2"))) inline void mixEight(const GrainHeads& h, float* out, int32_t k,
                                                    __m256i lanes) noexcept {
    // A lambda is a function of its own and needs the target attribute itself to use AVX2
    // intrinsics. The masked load gives 0 in lanes that are off and does not touch their memory,
    // so it can't run past the end of an array.
    const auto load = [lanes](const float* p) __attribute__((target("avx2"))) {
        return Masked ? _mm256_maskload_ps(p, lanes) : _mm256_loadu_ps(p);
    };
    const __m256 one = _mm256_set1_ps(1.0f);
    __m256 a = load(h.a + k);
    __m256 b = Blend ? load(h.b + k) : one;
    if (Fade) {
        const __m256 w = load(h.weight + k);
        const __m256 rest = _mm256_sub_ps(one, w);
        a = _mm256_add_ps(_mm256_mul_ps(w, a), _mm256_mul_ps(rest, load(h.tailA + k)));
        if (Blend)
            b = _mm256_add_ps(_mm256_mul_ps(w, b), _mm256_mul_ps(rest, load(h.tailB + k)));
    }
    if (Blend) {
        const __m256 v = load(h.blend + k);
        const __m256 mixed = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(one, v), a), _mm256_mul_ps(v, b));
        // The unordered compare counts a NaN blend as not 0, as the SSE2 compare and the scalar
        // test do.
        const __m256 on = _mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_NEQ_UQ);
        a = _mm256_blendv_ps(a, mixed, on);
    }
    // The masked store leaves the other lanes of out as they were. This matters when out is
    // heads.a: the frames after a fade's last partial step are still unread input for the next
    // stretch.
    if (Masked)
        _mm256_maskstore_ps(out + k, lanes, a);
    else
        _mm256_storeu_ps(out + k, a);
}

// The first `count` lanes (0..8) on.
__attribute__((target("avx2"))) inline __m256i firstLanes(int32_t count) noexcept {
    // A count of 3 turns on lanes 0, 1 and 2; a count of 0 turns on none.
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// Eight frames at a time, the fading ones and then the rest, each stretch
// ending in one step over the frames left.
template <bool Blend>
__attribute__((target("avx2"))) void mixHeadsOf(const GrainHeads& h, float* out, int32_t n) noexcept {
    const int32_t fading = std::clamp(h.fading, 0, n);
    const __m256i all = _mm256_set1_epi32(-1);
    int32_t k = 0;
    for (; k + 8 <= fading; k += 8)
        mixEight<Blend, true, false>(h, out, k, all);
    if (k < fading)
        mixEight<Blend, true, true>(h, out, k, firstLanes(fading - k));
    // The masked step does not advance k, so it is set to the first unfaded frame here. With
    // fading = 6 and n = 15 the steps cover frames 0 to 5, 6 to 13 and 14.
    k = fading;
    for (; k + 8 <= n; k += 8)
        mixEight<Blend, false, false>(h, out, k, all);
    if (k < n)
        mixEight<Blend, false, true>(h, out, k, firstLanes(n - k));
}

} // namespace

void mixHeads(const GrainHeads& heads, float* out, int32_t n) noexcept {
    // A non-null b selects the blending form, which then reads blend for every frame and tailB for
    // the fading ones, so those must be set as well.
    if (heads.b)
        mixHeadsOf<true>(heads, out, n);
    else
        mixHeadsOf<false>(heads, out, n);
}

// Along the step, the SSE2 form's line eight frames at a time; given
// positions go through the SSE2 form.
__attribute__((target("avx2"))) bool blendWeights(const double* source, double x0, double step, int32_t n,
                                                  double from, double slope, float* blend) noexcept {
    // Runs under eight frames have no full AVX2 step, and the SSE2 form already gives their
    // values.
    if (source || n < 8)
        return sse2::blendWeights(source, x0, step, n, from, slope, blend);
    const __m256 base = _mm256_set1_ps(static_cast<float>(2.0 * (x0 - from) * slope));
    const __m256 rise = _mm256_set1_ps(static_cast<float>(2.0 * step * slope));
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256 low = _mm256_set1_ps(-2.0f);
    const __m256 high = _mm256_set1_ps(2.0f);
    const __m256 half = _mm256_set1_ps(0.5f);
    __m256 any = _mm256_setzero_ps();
    int32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m256 index = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(k), lanes));
        const __m256 x = _mm256_add_ps(base, _mm256_mul_ps(index, rise));
        const __m256 v = _mm256_mul_ps(_mm256_min_ps(_mm256_max_ps(x, low), high), half);
        _mm256_storeu_ps(blend + k, v);
        any = _mm256_or_ps(any, _mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_NEQ_UQ));
    }
    bool blended = _mm256_movemask_ps(any) != 0;
    // The SSE2 form's last four and single frames.
    if (k + 4 <= n) {
        // One step of four keeps the split between line and double precision where the SSE2 form
        // has it. For n = 15 both draw frames 0 to 11 from the line and compute 12 to 14 singly;
        // going straight to single frames would change the rounding of 8 to 11.
        const __m128 index = _mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(k), _mm_setr_epi32(0, 1, 2, 3)));
        const __m128 x = _mm_add_ps(_mm256_castps256_ps128(base), _mm_mul_ps(index, _mm256_castps256_ps128(rise)));
        const __m128 v = _mm_mul_ps(_mm_min_ps(_mm_max_ps(x, _mm_set1_ps(-2.0f)), _mm_set1_ps(2.0f)), _mm_set1_ps(0.5f));
        _mm_storeu_ps(blend + k, v);
        blended = blended || _mm_movemask_ps(_mm_cmpneq_ps(v, _mm_setzero_ps())) != 0;
        k += 4;
    }
    for (; k < n; ++k) {
        blend[k] = std::clamp(static_cast<float>(2.0 * (x0 + k * step - from) * slope), -2.0f, 2.0f) * 0.5f;
        blended = blended || blend[k] != 0.0f;
    }
    return blended;
}

} // namespace avx2

void mixHeads(const GrainHeads& heads, float* out, int32_t n) noexcept {
    renderKernels().mixHeads(heads, out, n);
}

bool blendWeights(const double* source, double x0, double step, int32_t n, double from, double slope,
                  float* blend) noexcept {
    return renderKernels().blendWeights(source, x0, step, n, from, slope, blend);
}

int32_t GrainEngine::crossfadeWeights(int32_t n, float startWeight, float* weights) const noexcept {
    const int32_t counter = state.grainCounter;
    // A count of 0 means that no frame is left to fade, and weights stays unwritten. A startWeight
    // of 1 or more leaves the fade nothing to raise.
    if (n <= 0 || startWeight >= 1.0f || crossfadeWeightAt(counter) == 1.0f)
        return 0;
    // The weight reaches 1 where 2 c fadeIncrement does 2: found from its
    // inverse and settled on the exact expression, so that only the frames
    // before it are computed.
    const float fade = state.fadeIncrement;
    const auto done = [fade](int64_t c) { return 2.0f * static_cast<float>(c) * fade >= 2.0f; };
    // The end is kept in 64 bits, so adding n to the counter can't overflow.
    int64_t end = counter + int64_t{n};
    if (fade > 0.0f) {
        // Starts one frame short of the estimate, then steps back or forward, since rounding can
        // put the inverse on either side of the true end. With fade = 1/64, counter = 60 and n =
        // 32 the estimate is 63; frame 63 gives 126/64, below 2, so end moves to 64 and four
        // weights are computed. A fade of 0 never gets there and keeps all n frames.
        end = std::clamp<int64_t>(static_cast<int64_t>(1.0 / fade) - 1, counter, end);
        while (end > counter && done(end - 1))
            --end;
        while (end < counter + int64_t{n} && !done(end))
            ++end;
    }
    n = static_cast<int32_t>(end - counter);
    renderKernels().crossfade(weights, n, counter, fade, startWeight);
    return n;
}

} // namespace render
