#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#define GW_MODULATION_SSE2 1
#include <emmintrin.h>
#else
#define GW_MODULATION_SSE2 0
#endif

// Small numeric helpers shared by the modulator render loops. All of them are
// branch-light, allocation-free and safe on the audio thread.
namespace modmath {

inline uint32_t floatBits(float value) noexcept
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline float bitsToFloat(uint32_t bits) noexcept
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Limits y to +-2 by its bit pattern: |y| >= 2, infinities and NaNs give 2 with
// the sign of y. Mapping v to 4v - 2 and back with (2 + t) / 4 clamps v to 0..1.
inline float clampToTwo(float y) noexcept
{
    uint32_t bits = floatBits(y);
    uint32_t mask = (bits & 0x40000000u) ? 0x7FFFFFFFu : 0u;
    return bitsToFloat((bits & ~mask) | (mask & 0x40000000u));
}

// +1.0 or -1.0 from the sign bit of x (-0.0 gives -1.0).
inline float signOf(float x) noexcept
{
    return bitsToFloat(0x3F800000u | (floatBits(x) & 0x80000000u));
}

// The series coefficients 1/2!, 1/3!, ..., 1/8! in single precision.
inline constexpr float kExpCoefficients[7] = {
    0.5f, 0.16666667f, 0.041666668f, 0.0083333338f, 0.0013888889f, 0.0001984127f, 0.000024801588f};
inline constexpr float kLn2 = 0.6931472f;
inline constexpr float kTwoLn2 = 1.3862944f;

// Taylor polynomial of e^x up to x^order (order 6 or 8), 1.0 exactly inside
// +-threshold. Evaluated in T (float or double) in ascending order of powers.
template <int Order, class T>
inline T truncatedExp(T x, float threshold, const float* coefficients) noexcept
{
    if (-T(threshold) < x && x < T(threshold))
        return T(1);
    T power = x;
    T sum = T(1) + x;
    for (int i = 0; i < Order - 1; ++i) {
        power = power * x;
        sum = sum + power * T(coefficients[i]);
    }
    return sum;
}

// Octaves beyond which a pitch ratio is held; 2^16 is far past any audible use.
inline constexpr int kMaxPitchOctaves = 16;
inline constexpr float kPitchThreshold = 0.00001f;

// e^x for a pitch exponent x = octaves * ln 2. Within one octave it is the
// sixth-order series; beyond, whole octaves are split off so the ratio keeps
// rising with x instead of folding back. Non-finite exponents give 1.
template <class T>
inline T pitchRatio(T x, const float* coefficients) noexcept
{
    if (!(x == x))
        return T(1);
    T limit = T(kLn2);
    if (-limit <= x && x <= limit)
        return truncatedExp<6>(x, kPitchThreshold, coefficients);
    T octaves = x / T(kLn2);
    if (octaves > T(kMaxPitchOctaves))
        octaves = T(kMaxPitchOctaves);
    if (octaves < T(-kMaxPitchOctaves))
        octaves = T(-kMaxPitchOctaves);
    int whole = static_cast<int>(std::nearbyint(octaves));
    T rest = (octaves - T(whole)) * T(kLn2);
    return std::ldexp(truncatedExp<6>(rest, kPitchThreshold, coefficients), whole);
}

// pitchRatio over a block of exponents (float or double), written into out or
// multiplied into it, each result rounded to float where it is stored. The
// plain loop is the reference for the vector form below.
template <class T>
inline void pitchRatiosPlain(const T* x, float* out, int n, bool set, const float* c) noexcept
{
    for (int i = 0; i < n; ++i) {
        T r = pitchRatio(x[i], c);
        out[i] = set ? static_cast<float>(r) : static_cast<float>(out[i] * r);
    }
}

#if GW_MODULATION_SSE2
// The same per lane: the series with its powers and sums in the same order,
// the band of exactly 1.0, and lanes beyond one octave (or NaN), which are
// rare, handed to the plain code.
inline void pitchRatiosSse2(const float* x, float* out, int n, bool set, const float* c) noexcept
{
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 one = _mm_set1_ps(1.0f), limit = _mm_set1_ps(kLn2), band = _mm_set1_ps(kPitchThreshold);
    const __m128 c0 = _mm_set1_ps(c[0]), c1 = _mm_set1_ps(c[1]), c2 = _mm_set1_ps(c[2]), c3 = _mm_set1_ps(c[3]),
                 c4 = _mm_set1_ps(c[4]);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128 v = _mm_loadu_ps(x + i);
        __m128 magnitude = _mm_and_ps(v, absMask);
        if (_mm_movemask_ps(_mm_cmple_ps(magnitude, limit)) != 0xF) {
            pitchRatiosPlain(x + i, out + i, 4, set, c);
            continue;
        }
        __m128 p2 = _mm_mul_ps(v, v);
        __m128 p3 = _mm_mul_ps(p2, v);
        __m128 p4 = _mm_mul_ps(p3, v);
        __m128 p5 = _mm_mul_ps(p4, v);
        __m128 p6 = _mm_mul_ps(p5, v);
        __m128 r = _mm_add_ps(one, v);
        r = _mm_add_ps(r, _mm_mul_ps(p2, c0));
        r = _mm_add_ps(r, _mm_mul_ps(p3, c1));
        r = _mm_add_ps(r, _mm_mul_ps(p4, c2));
        r = _mm_add_ps(r, _mm_mul_ps(p5, c3));
        r = _mm_add_ps(r, _mm_mul_ps(p6, c4));
        __m128 inBand = _mm_cmplt_ps(magnitude, band);
        r = _mm_or_ps(_mm_and_ps(inBand, one), _mm_andnot_ps(inBand, r));
        _mm_storeu_ps(out + i, set ? r : _mm_mul_ps(_mm_loadu_ps(out + i), r));
    }
    pitchRatiosPlain(x + i, out + i, n - i, set, c);
}

inline void pitchRatiosSse2(const double* x, float* out, int n, bool set, const float* c) noexcept
{
    const __m128d absMask = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFll));
    const __m128d one = _mm_set1_pd(1.0), limit = _mm_set1_pd(kLn2), band = _mm_set1_pd(kPitchThreshold);
    const __m128d c0 = _mm_set1_pd(c[0]), c1 = _mm_set1_pd(c[1]), c2 = _mm_set1_pd(c[2]), c3 = _mm_set1_pd(c[3]),
                  c4 = _mm_set1_pd(c[4]);
    int i = 0;
    for (; i + 2 <= n; i += 2) {
        __m128d v = _mm_loadu_pd(x + i);
        __m128d magnitude = _mm_and_pd(v, absMask);
        if (_mm_movemask_pd(_mm_cmple_pd(magnitude, limit)) != 0x3) {
            pitchRatiosPlain(x + i, out + i, 2, set, c);
            continue;
        }
        __m128d p2 = _mm_mul_pd(v, v);
        __m128d p3 = _mm_mul_pd(p2, v);
        __m128d p4 = _mm_mul_pd(p3, v);
        __m128d p5 = _mm_mul_pd(p4, v);
        __m128d p6 = _mm_mul_pd(p5, v);
        __m128d r = _mm_add_pd(one, v);
        r = _mm_add_pd(r, _mm_mul_pd(p2, c0));
        r = _mm_add_pd(r, _mm_mul_pd(p3, c1));
        r = _mm_add_pd(r, _mm_mul_pd(p4, c2));
        r = _mm_add_pd(r, _mm_mul_pd(p5, c3));
        r = _mm_add_pd(r, _mm_mul_pd(p6, c4));
        __m128d inBand = _mm_cmplt_pd(magnitude, band);
        r = _mm_or_pd(_mm_and_pd(inBand, one), _mm_andnot_pd(inBand, r));
        // Two floats of out in the low half (a load and store without alignment).
        __m128 pair = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(out + i)));
        __m128 result = _mm_cvtpd_ps(set ? r : _mm_mul_pd(_mm_cvtps_pd(pair), r));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_castps_si128(result));
    }
    pitchRatiosPlain(x + i, out + i, n - i, set, c);
}

// The same eight (float) or four (double) lanes at a time, for processors
// with AVX2; the build's baseline stays SSE2, so these are chosen at run time.
void pitchRatiosAvx2(const float* x, float* out, int n, bool set, const float* c) noexcept;
void pitchRatiosAvx2(const double* x, float* out, int n, bool set, const float* c) noexcept;
#endif

// The vector units that the modulators' block kernels use, best first.
enum class VectorUnit { Plain, Sse2, Avx2 };

// The one place that chooses between the plain and the vector kernels: AVX2
// where the processor and the system support it, else SSE2 where the build
// has it, else plain code. Decided once per process.
VectorUnit vectorUnit() noexcept;

// The block form that the render loops use.
template <class T>
inline void pitchRatios(const T* x, float* out, int n, bool set, const float* c) noexcept
{
#if GW_MODULATION_SSE2
    if (vectorUnit() == VectorUnit::Avx2)
        pitchRatiosAvx2(x, out, n, set, c);
    else
        pitchRatiosSse2(x, out, n, set, c);
#else
    pitchRatiosPlain(x, out, n, set, c);
#endif
}

// Frequency in Hz of a position p (0..1) on the modulation frequency scale,
// f = e^(10.695 p - 2.74) / 8, the inverse of frequencyPosition(). The eighth-
// order series runs on the fractional octave only, so the scale stays the
// exponential over its whole range.
inline float positionToFrequency(float p) noexcept
{
    float y = p * 10.695f + (-2.74f);
    if (-0.0001f < y && y < 0.0001f)
        return 0.125f;
    float octaves = y / kLn2;
    // floor and the power of two by hand: y lies within -2.74 .. 7.955, so
    // whole is a small integer and both are exact; the library calls are not
    // needed on the update path.
    int whole = static_cast<int>(octaves);
    if (static_cast<float>(whole) > octaves)
        --whole;
    float rest = (octaves - static_cast<float>(whole)) * kLn2;
    float e = truncatedExp<8>(rest, 0.0f, kExpCoefficients);
    return e * bitsToFloat(static_cast<uint32_t>(whole + 127) << 23) * 0.125f;
}

// positionToFrequency over a group of positions: the plain loop, and the same
// four lanes at a time with the same operations (the same bits).
inline void positionsToFrequenciesPlain(const float* p, float* hz, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        hz[i] = positionToFrequency(p[i]);
}

#if GW_MODULATION_SSE2
inline void positionsToFrequenciesSse2(const float* p, float* hz, int n) noexcept
{
    const __m128 scale = _mm_set1_ps(10.695f), offset = _mm_set1_ps(-2.74f);
    const __m128 bandLow = _mm_set1_ps(-0.0001f), bandHigh = _mm_set1_ps(0.0001f);
    const __m128 ln2 = _mm_set1_ps(kLn2), one = _mm_set1_ps(1.0f), eighth = _mm_set1_ps(0.125f);
    const __m128i bias = _mm_set1_epi32(127);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128 y = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(p + i), scale), offset);
        __m128 band = _mm_and_ps(_mm_cmplt_ps(bandLow, y), _mm_cmplt_ps(y, bandHigh));
        __m128 octaves = _mm_div_ps(y, ln2);
        __m128i whole = _mm_cvttps_epi32(octaves);
        // Truncation toward zero rounded down: one less where it went up.
        whole = _mm_add_epi32(whole, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(whole), octaves)));
        __m128 rest = _mm_mul_ps(_mm_sub_ps(octaves, _mm_cvtepi32_ps(whole)), ln2);
        __m128 power = rest;
        __m128 sum = _mm_add_ps(one, rest);
        for (int k = 0; k < 7; ++k) {
            power = _mm_mul_ps(power, rest);
            sum = _mm_add_ps(sum, _mm_mul_ps(power, _mm_set1_ps(kExpCoefficients[k])));
        }
        __m128 twoToWhole = _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(whole, bias), 23));
        __m128 f = _mm_mul_ps(_mm_mul_ps(sum, twoToWhole), eighth);
        _mm_storeu_ps(hz + i, _mm_or_ps(_mm_and_ps(band, eighth), _mm_andnot_ps(band, f)));
    }
    positionsToFrequenciesPlain(p + i, hz + i, n - i);
}
#endif

inline void positionsToFrequencies(const float* p, float* hz, int n) noexcept
{
#if GW_MODULATION_SSE2
    positionsToFrequenciesSse2(p, hz, n);
#else
    positionsToFrequenciesPlain(p, hz, n);
#endif
}

// sin(x) for 0 <= x <= pi/2 by its Taylor series to the x^23 term, whose
// remainder there is below 1e-20: within an ulp or two of the library sine and
// the same in every build, at a fraction of its cost on the update path.
// Below 1/8, where LFO rates put nearly every argument, the terms to x^11
// already leave a remainder below 1e-19 of the result; they are summed in
// pairs (x^2 and x^4 apart) so that the chain of dependent operations is short.
inline double sinQuarter(double x) noexcept
{
    constexpr double c[11] = {
        -1.0 / 6.0,
        1.0 / 120.0,
        -1.0 / 5040.0,
        1.0 / 362880.0,
        -1.0 / 39916800.0,
        1.0 / 6227020800.0,
        -1.0 / 1307674368000.0,
        1.0 / 355687428096000.0,
        -1.0 / 121645100408832000.0,
        1.0 / 51090942171709440000.0,
        -1.0 / 25852016738884976640000.0,
    };
    double x2 = x * x;
    double p;
    if (x < 0.125) {
        double x4 = x2 * x2;
        p = (c[0] + c[1] * x2) + x4 * ((c[2] + c[3] * x2) + x4 * c[4]);
    } else {
        p = c[10];
        for (int i = 9; i >= 0; --i)
            p = p * x2 + c[i];
    }
    return x + x * (x2 * p);
}

// Position 0..1 of a frequency in Hz on the same scale (0 for f <= 0 or NaN).
inline float frequencyPosition(float hz) noexcept
{
    if (!(hz > 0.0f))
        return 0.0f;
    float p = static_cast<float>((std::log(8.0 * hz) + 2.74) / 10.695);
    return (2.0f + clampToTwo(p * 4.0f - 2.0f)) * 0.25f;
}

// The linear congruential generator of the random LFOs.
constexpr uint32_t lcgNext(uint32_t state) noexcept
{
    return state * 196314165u + 907633515u;
}

// A draw's value in [-1, 1): the low 23 bits as the mantissa of a float in [2, 4), minus 3.
inline float lcgValue(uint32_t state) noexcept
{
    return bitsToFloat((state & 0x007FFFFFu) | 0x40000000u) - 3.0f;
}

// Float to unsigned 32 bits by truncation toward zero of a 64-bit integer.
// Non-finite or out-of-range values give 0 instead of undefined behaviour.
inline uint32_t truncToU32(double value) noexcept
{
    if (!(value > -9.2e18 && value < 9.2e18))
        return 0;
    return static_cast<uint32_t>(static_cast<int64_t>(value));
}

inline float finiteOr(float value, float fallback) noexcept
{
    return std::isfinite(value) ? value : fallback;
}

} // namespace modmath
