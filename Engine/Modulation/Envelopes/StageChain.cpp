#include "Engine/Modulation/Envelopes/StageChain.h"

#if defined(__x86_64__)
#define GW_STAGE_CHAIN_X86 1
#include <immintrin.h>
#endif

namespace stagechain {

namespace {

float stepValue(double curve, const Chain& c) noexcept
{
    return static_cast<float>((curve - c.floor) * c.scale + c.offset);
}

// The values ahead of the gains: the compiler runs both loops in vectors.
float scalePlain(float* out0, float* out1, int frames, int from, double& base, const Chain& c) noexcept
{
    alignas(32) float v[kMaxFrames + kChain];
    values(v, base, c, from, frames);
    const float* steps = v + from;
    const float a = c.amount;
    const float o = c.outputOffset;
    for (int i = 0; i < frames; ++i)
        out0[i] *= a * steps[i] + o;
    if (out1)
        for (int i = 0; i < frames; ++i)
            out1[i] *= a * steps[i] + o;
    return steps[frames - 1];
}

#if GW_STAGE_CHAIN_X86

// Eight frames a time from two chains in registers: each chain's values in
// one vector, the frames' steps rotated out of the chain they start in and
// the one after (no values stored and read back across two stores).
__attribute__((target("avx2"))) float scaleAvx2(float* out0, float* out1, int frames, int from, double& base,
                                                const Chain& c) noexcept
{
    const __m256d powersLow = _mm256_loadu_pd(c.powers);
    const __m256d powersHigh = _mm256_loadu_pd(c.powers + 4);
    const double eighth = c.powers[kChain];
    const __m256d floor = _mm256_set1_pd(c.floor);
    const __m256d scale = _mm256_set1_pd(c.scale);
    const __m256d offset = _mm256_set1_pd(c.offset);
    const __m256 amount = _mm256_set1_ps(c.amount);
    const __m256 outputOffset = _mm256_set1_ps(c.outputOffset);
    // As stepValue, four steps a time: the curve, less the floor, scaled, offset.
    const auto stepValues = [&](__m256d curve) __attribute__((target("avx2"))) {
        return _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(curve, floor), scale), offset));
    };
    const auto chainValues = [&](double anchor) __attribute__((target("avx2"))) {
        const __m256d b = _mm256_set1_pd(anchor);
        return _mm256_insertf128_ps(_mm256_castps128_ps256(stepValues(_mm256_mul_pd(b, powersLow))),
                                    stepValues(_mm256_mul_pd(b, powersHigh)), 1);
    };
    // Lane k takes step from + k: of this chain below kChain, else of the next.
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i rotation =
        _mm256_and_si256(_mm256_add_epi32(lanes, _mm256_set1_epi32(from)), _mm256_set1_epi32(kChain - 1));
    const __m256 fromNext = _mm256_castsi256_ps(_mm256_cmpgt_epi32(lanes, _mm256_set1_epi32(kChain - 1 - from)));
    const auto gains = [&](__m256 v) __attribute__((target("avx2"))) {
        return _mm256_add_ps(_mm256_mul_ps(amount, v), outputOffset);
    };

    const int whole = (from + frames) / kChain;
    double anchor = base;
    int moved = 0;
    __m256 current = chainValues(anchor);
    // The next chain's values: its anchor moved on by one multiplication.
    const auto next = [&]() __attribute__((target("avx2"))) {
        anchor *= eighth;
        ++moved;
        return chainValues(anchor);
    };
    const auto steps = [&](__m256 following) __attribute__((target("avx2"))) {
        return _mm256_blendv_ps(_mm256_permutevar8x32_ps(current, rotation),
                                _mm256_permutevar8x32_ps(following, rotation), fromNext);
    };
    __m256 v = current;
    int i = 0;
    for (; i + kChain <= frames; i += kChain) {
        if (from == 0) {
            v = current;
            if (i + kChain < frames)
                current = next();
        } else {
            const __m256 following = next();
            v = steps(following);
            current = following;
        }
        const __m256 g = gains(v);
        _mm256_storeu_ps(out0 + i, _mm256_mul_ps(_mm256_loadu_ps(out0 + i), g));
        if (out1)
            _mm256_storeu_ps(out1 + i, _mm256_mul_ps(_mm256_loadu_ps(out1 + i), g));
    }
    alignas(32) float last[kChain];
    const int rest = frames - i;
    if (rest > 0) {
        // The frames after the last eight: their steps through a store.
        v = from + rest > kChain ? steps(next()) : _mm256_permutevar8x32_ps(current, rotation);
        alignas(32) float g[kChain];
        _mm256_store_ps(g, gains(v));
        for (int k = 0; k < rest; ++k)
            out0[i + k] *= g[k];
        if (out1)
            for (int k = 0; k < rest; ++k)
                out1[i + k] *= g[k];
    }
    _mm256_store_ps(last, v);
    // A chain that ends with the last step hands its successor's anchor on.
    while (moved < whole) {
        anchor *= eighth;
        ++moved;
    }
    base = anchor;
    return last[rest > 0 ? rest - 1 : kChain - 1];
}

#endif

} // namespace

void values(float* values, double& base, const Chain& c, int from, int count) noexcept
{
    // Local copies, which the stores of the values cannot reach.
    double lanePowers[kChain];
    for (int k = 0; k < kChain; ++k)
        lanePowers[k] = c.powers[k];
    const double eighth = c.powers[kChain];
    double b = base;
    const int reach = from + count;
    const int whole = static_cast<int>(static_cast<unsigned>(reach) / kChain);
    for (int g = 0; g < whole; ++g) {
        for (int k = 0; k < kChain; ++k)
            values[g * kChain + k] = stepValue(b * lanePowers[k], c);
        b *= eighth;
    }
    if (reach & (kChain - 1))
        for (int k = 0; k < kChain; ++k)
            values[whole * kChain + k] = stepValue(b * lanePowers[k], c);
    base = b;
}

Kernels Kernels::forLevel(platform::SimdLevel level) noexcept
{
    Kernels k{&scalePlain};
#if GW_STAGE_CHAIN_X86
    if (level >= platform::SimdLevel::Avx2)
        k.scale = &scaleAvx2;
#else
    (void)level;
#endif
    return k;
}

const Kernels& kernels() noexcept
{
    static const Kernels chosen = Kernels::forLevel(platform::simdLevel());
    return chosen;
}

} // namespace stagechain
