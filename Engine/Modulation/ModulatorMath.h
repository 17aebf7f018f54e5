#pragma once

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

// pitchRatio over a block of float exponents, written or multiplied into out.
// The series runs for every frame in a loop the compiler can vectorise (the
// same operations per frame, so the same values); the rare frames beyond one
// octave are redone afterwards.
inline void pitchRatios(const float* exponents, float* out, int n, bool set, const float* c) noexcept
{
    float ratios[512];
    for (int begin = 0; begin < n; begin += 512) {
        int count = n - begin < 512 ? n - begin : 512;
        const float* x = exponents + begin;
        for (int i = 0; i < count; ++i) {
            float v = x[i];
            float p2 = v * v;
            float p3 = p2 * v;
            float p4 = p3 * v;
            float p5 = p4 * v;
            float p6 = p5 * v;
            float r = 1.0f + v;
            r = r + p2 * c[0];
            r = r + p3 * c[1];
            r = r + p4 * c[2];
            r = r + p5 * c[3];
            r = r + p6 * c[4];
            ratios[i] = (-kPitchThreshold < v && v < kPitchThreshold) ? 1.0f : r;
        }
        for (int i = 0; i < count; ++i)
            if (!(std::fabs(x[i]) <= kLn2))
                ratios[i] = pitchRatio(x[i], c);
        float* o = out + begin;
        if (set) {
            for (int i = 0; i < count; ++i)
                o[i] = ratios[i];
        } else {
            for (int i = 0; i < count; ++i)
                o[i] = o[i] * ratios[i];
        }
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
    int whole = static_cast<int>(std::floor(octaves));
    float rest = (octaves - static_cast<float>(whole)) * kLn2;
    float e = truncatedExp<8>(rest, 0.0f, kExpCoefficients);
    return std::ldexp(e, whole) * 0.125f;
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
inline uint32_t lcgNext(uint32_t state) noexcept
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
