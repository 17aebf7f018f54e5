#pragma once

#include "platform/Simd.h"

#include <cmath>
#include <cstdint>
#include <cstring>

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

// The block kernels of the pitch ratio: the plain loops above, or the vector
// forms that give the same bits, chosen once for the processor (pitchKernels)
// or for a given level (tests, benchmarks).
struct PitchKernels {
    void (*ratiosOfFloats)(const float* x, float* out, int n, bool set, const float* c) noexcept;
    void (*ratiosOfDoubles)(const double* x, float* out, int n, bool set, const float* c) noexcept;

    static PitchKernels forLevel(platform::SimdLevel level) noexcept;
};
const PitchKernels& pitchKernels() noexcept;

inline void pitchRatios(const float* x, float* out, int n, bool set, const float* c) noexcept
{
    pitchKernels().ratiosOfFloats(x, out, n, set, c);
}
inline void pitchRatios(const double* x, float* out, int n, bool set, const float* c) noexcept
{
    pitchKernels().ratiosOfDoubles(x, out, n, set, c);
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
