/*
 * Turns blocks of smoothed waveform values and fade levels into gains, unipolar or bipolar control
 * values, or pitch ratios, and stores them or combines them with what the output holds. The scalar
 * functions set the arithmetic; the AVX2 ones do four frames at a time in the same order of
 * operations and leave the rest of the block to the scalar ones. LfoOutputKernels::forLevel picks
 * a set of function pointers for a processor level, and lfoOutputKernels keeps the set for the
 * running processor.
 */
#include "Engine/Modulation/LfoOutputs.h"

#include "Engine/Modulation/ModulatorMath.h"

#if defined(__x86_64__)
#define GW_MODULATION_X86 1
#include <immintrin.h>
#endif

namespace lfooutputs {

void gainsPlain(const double* w, const float* f, int n, const Shape& s, float* out0, float* out1) noexcept
{
    for (int i = 0; i < n; ++i) {
        // With h = habs = 0.5, o = 0 and a full fade level of 1, w = 1 gives gain 0 and w = -1
        // gives gain 1. At fade level 0 the waveform drops out and the gain is 1 - o.
        double g = (1.0 - (w[i] * s.h + s.habs) * f[i]) - s.o;
        out0[i] = static_cast<float>(g * out0[i]);
        if (out1)
            out1[i] = static_cast<float>(g * out1[i]);
    }
}

void unipolarPlain(const double* w, const float* f, int n, const Shape& s, bool set, float* out) noexcept
{
    for (int i = 0; i < n; ++i) {
        double u = (w[i] * s.h + s.habs) * f[i] + s.o;
        // Combining multiplies the distances from 1: an old value of 0.5 and u = 0.5 give 0.75, so
        // two values within 0..1 stay within it.
        out[i] = set ? static_cast<float>(u) : static_cast<float>(1.0 - (1.0 - out[i]) * (1.0 - u));
    }
}

void bipolarPlain(const double* w, const float* f, int n, const Shape& s, bool set, float* out) noexcept
{
    for (int i = 0; i < n; ++i) {
        // habs and o play no part here, so the value swings around 0: h = 0.5 and w = -1 at full
        // fade give -1.
        double b = ((w[i] * s.h) * f[i]) * 2.0;
        out[i] = set ? static_cast<float>(b) : static_cast<float>(out[i] + b);
    }
}

void pitchRatiosPlain(const double* w, const float* f, int n, const Shape& s, float twoLn2, bool set,
                      const float* coefficients, float* out) noexcept
{
    for (int i = 0; i < n; ++i) {
        double r = modmath::pitchRatio(((w[i] * s.h) * f[i]) * static_cast<double>(twoLn2), coefficients);
        // Ratios combine by multiplication, which adds the pitch shifts of several modulators.
        out[i] = set ? static_cast<float>(r) : static_cast<float>(out[i] * r);
    }
}

#if GW_MODULATION_X86
namespace {

// The target attribute builds this one function for AVX2, so it must be called just on processors
// that have it; forLevel sees to that.
__attribute__((target("avx2"))) void gainsAvx2(const double* w, const float* f, int n, const Shape& s, float* out0,
                                              float* out1) noexcept
{
    const __m256d h = _mm256_set1_pd(s.h), habs = _mm256_set1_pd(s.habs), o = _mm256_set1_pd(s.o);
    const __m256d one = _mm256_set1_pd(1.0);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        __m256d fade = _mm256_cvtps_pd(_mm_loadu_ps(f + i));
        // Grouped exactly as in gainsPlain. Folding habs or o into another term would round
        // differently and break the equality of bits.
        __m256d g = _mm256_sub_pd(
            _mm256_sub_pd(one, _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(w + i), h), habs), fade)), o);
        _mm_storeu_ps(out0 + i, _mm256_cvtpd_ps(_mm256_mul_pd(g, _mm256_cvtps_pd(_mm_loadu_ps(out0 + i)))));
        if (out1)
            _mm_storeu_ps(out1 + i, _mm256_cvtpd_ps(_mm256_mul_pd(g, _mm256_cvtps_pd(_mm_loadu_ps(out1 + i)))));
    }
    // Finishes the last 0 to 3 frames: n = 10 leaves i at 8 and two frames for the plain form. A
    // null out1 is passed on as null, not offset.
    gainsPlain(w + i, f + i, n - i, s, out0 + i, out1 ? out1 + i : nullptr);
}

__attribute__((target("avx2"))) void unipolarAvx2(const double* w, const float* f, int n, const Shape& s, bool set,
                                                 float* out) noexcept
{
    const __m256d h = _mm256_set1_pd(s.h), habs = _mm256_set1_pd(s.habs), o = _mm256_set1_pd(s.o);
    const __m256d one = _mm256_set1_pd(1.0);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        __m256d fade = _mm256_cvtps_pd(_mm_loadu_ps(f + i));
        __m256d u = _mm256_add_pd(
            _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(w + i), h), habs), fade), o);
        // The old output is read just when combining, so with set the buffer needs no prior
        // contents.
        if (!set) {
            __m256d old = _mm256_cvtps_pd(_mm_loadu_ps(out + i));
            u = _mm256_sub_pd(one, _mm256_mul_pd(_mm256_sub_pd(one, old), _mm256_sub_pd(one, u)));
        }
        _mm_storeu_ps(out + i, _mm256_cvtpd_ps(u));
    }
    unipolarPlain(w + i, f + i, n - i, s, set, out + i);
}

__attribute__((target("avx2"))) void bipolarAvx2(const double* w, const float* f, int n, const Shape& s, bool set,
                                                float* out) noexcept
{
    const __m256d h = _mm256_set1_pd(s.h), two = _mm256_set1_pd(2.0);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        __m256d fade = _mm256_cvtps_pd(_mm_loadu_ps(f + i));
        __m256d b = _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(_mm256_loadu_pd(w + i), h), fade), two);
        // Added in double and rounded once at the store, as in the plain form.
        if (!set)
            b = _mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(out + i)), b);
        _mm_storeu_ps(out + i, _mm256_cvtpd_ps(b));
    }
    bipolarPlain(w + i, f + i, n - i, s, set, out + i);
}

__attribute__((target("avx2"))) void pitchRatiosAvx2(const double* w, const float* f, int n, const Shape& s,
                                                    float twoLn2, bool set, const float* c, float* out) noexcept
{
    const __m256d h = _mm256_set1_pd(s.h), scale = _mm256_set1_pd(twoLn2);
    // Clears the sign bit of a double, which gives its magnitude.
    const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFll));
    const __m256d one = _mm256_set1_pd(1.0), limit = _mm256_set1_pd(modmath::kLn2);
    const __m256d band = _mm256_set1_pd(modmath::kPitchThreshold);
    const __m256d c0 = _mm256_set1_pd(c[0]), c1 = _mm256_set1_pd(c[1]), c2 = _mm256_set1_pd(c[2]),
                  c3 = _mm256_set1_pd(c[3]), c4 = _mm256_set1_pd(c[4]);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        __m256d fade = _mm256_cvtps_pd(_mm_loadu_ps(f + i));
        __m256d v = _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(_mm256_loadu_pd(w + i), h), fade), scale);
        __m256d magnitude = _mm256_and_pd(v, absMask);
        // Beyond one octave (or NaN) the plain code splits off the octaves.
        if (_mm256_movemask_pd(_mm256_cmp_pd(magnitude, limit, _CMP_LE_OQ)) != 0xF) {
            // One lane out of range sends all four frames to the plain form. The ordered
            // comparison is false for NaN, so NaN takes this way too. The loop's own increment
            // then moves past the four.
            pitchRatiosPlain(w + i, f + i, 4, s, twoLn2, set, c, out + i);
            continue;
        }
        // The ratio is the polynomial 1 + v + c0 v^2 + c1 v^3 + c2 v^4 + c3 v^5 + c4 v^6. Powers
        // are built one from the other and terms added from the lowest up; a nested (Horner) form
        // would round differently.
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
        // Exponents closer to 0 than the threshold give exactly 1, so a waveform at rest leaves
        // the pitch untouched.
        r = _mm256_blendv_pd(r, one, _mm256_cmp_pd(magnitude, band, _CMP_LT_OQ));
        if (!set)
            r = _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(out + i)), r);
        _mm_storeu_ps(out + i, _mm256_cvtpd_ps(r));
    }
    pitchRatiosPlain(w + i, f + i, n - i, s, twoLn2, set, c, out + i);
}

// Without AVX2 the exponents go through the block form of the ratio.
void pitchRatiosByBlocks(const double* w, const float* f, int n, const Shape& s, float twoLn2, bool set,
                         const float* coefficients, float* out) noexcept
{
    // The exponents go through a fixed stack buffer, so n may be any length: 150 frames run as 64,
    // 64 and 22.
    constexpr int kChunk = 64;
    double x[kChunk];
    for (int start = 0; start < n; start += kChunk) {
        int count = n - start < kChunk ? n - start : kChunk;
        for (int i = 0; i < count; ++i)
            x[i] = ((w[start + i] * s.h) * f[start + i]) * static_cast<double>(twoLn2);
        // x restarts at 0 for every chunk while the output moves on by start.
        modmath::pitchRatios(x, out + start, count, set, coefficients);
    }
}

} // namespace
#endif

// Starts from the plain set, which works on any processor, and replaces entries as the level
// rises. The comparisons rely on SimdLevel being ordered from lower to higher.
LfoOutputKernels LfoOutputKernels::forLevel(platform::SimdLevel level) noexcept
{
    LfoOutputKernels k{&gainsPlain, &unipolarPlain, &bipolarPlain, &pitchRatiosPlain};
#if GW_MODULATION_X86
    if (level >= platform::SimdLevel::Sse2)
        k.pitchRatios = &pitchRatiosByBlocks;
    // Comes after the Sse2 test because it replaces the whole set, including the pitch form chosen
    // there.
    if (level >= platform::SimdLevel::Avx2)
        k = {&gainsAvx2, &unipolarAvx2, &bipolarAvx2, &pitchRatiosAvx2};
#endif
    return k;
}

const LfoOutputKernels& lfoOutputKernels() noexcept
{
    // A function-local static is initialised once, on the first call, even when several threads
    // arrive together; the returned reference stays valid afterwards.
    static const LfoOutputKernels kernels = LfoOutputKernels::forLevel(platform::simdLevel());
    return kernels;
}

} // namespace lfooutputs
