/*
 * Builds synthetic sample buffers and measures buffers of the same kind, so that a test can
 * generate a signal, pass it through something and check the outcome in numbers. The generators
 * return new vectors, and the measurements only read their input and accumulate in double. No
 * state is kept between calls, so equal arguments give equal results.
 */
#include "support/SignalGen.h"

#include <algorithm>
#include <cmath>

namespace sig {

std::vector<float> impulse(int frames, float amplitude)
{
    std::vector<float> x(frames, 0.0f);
    if (frames > 0) {
        x[0] = amplitude;
    }
    return x;
}

std::vector<float> constant(int frames, float value)
{
    return std::vector<float>(frames, value);
}

std::vector<float> sine(int frames, double hertz, double sampleRate, float amplitude, double phase)
{
    std::vector<float> x(frames);
    const double step = 2.0 * M_PI * hertz / sampleRate;
    for (int i = 0; i < frames; ++i) {
        // The angle comes from i afresh, so rounding does not pile up over long signals as a
        // running sum would.
        x[i] = static_cast<float>(amplitude * std::sin(phase + step * i));
    }
    return x;
}

std::vector<float> whiteNoise(int frames, uint32_t seed, float amplitude)
{
    std::vector<float> x(frames);
    // Seed 0 is replaced by 1, so both give the same noise.
    uint32_t s = seed ? seed : 1u;
    for (int i = 0; i < frames; ++i) {
        s = s * 1664525u + 1013904223u;
        // The top 24 bits of s fit a float exactly: 0 gives -1, 8388608 gives 0, and the largest
        // stays just under 1, before scaling by amplitude.
        x[i] = amplitude * (static_cast<float>(s >> 8) / 8388608.0f - 1.0f);
    }
    return x;
}

double magnitudeAt(const float* x, int frames, double hertz, double sampleRate)
{
    // Goertzel recurrence, then the phase-free magnitude of the last bin.
    const double w = 2.0 * M_PI * hertz / sampleRate;
    const double c = 2.0 * std::cos(w);
    double s1 = 0.0;
    double s2 = 0.0;
    for (int n = 0; n < frames; ++n) {
        const double s = x[n] + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    // The result grows with length: a sine of amplitude 1 over whole cycles in 1000 frames gives
    // about 500. Rounding can leave power slightly below zero, hence the clamp before the root.
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return std::sqrt(power > 0.0 ? power : 0.0);
}

double pitchNear(const std::vector<float>& x, size_t from, size_t length, double expected, double sampleRate)
{
    const int lowLag = static_cast<int>(sampleRate / (expected * 1.25));
    const int highLag = static_cast<int>(sampleRate / (expected / 1.25)) + 1;
    // At 48000 Hz with 480 expected, the lags run from 80 to 126. The span leaves room for the
    // extra lag the parabola reads, and length must exceed highLag + 2 because the subtraction is
    // unsigned.
    const size_t span = length - static_cast<size_t>(highLag) - 2;
    auto correlation = [&](int lag) {
        double sum = 0.0;
        for (size_t k = 0; k < span; ++k)
            sum += static_cast<double>(x[from + k]) * x[from + k + static_cast<size_t>(lag)];
        return sum;
    };
    int best = lowLag;
    double bestValue = correlation(lowLag);
    for (int lag = lowLag + 1; lag <= highLag; ++lag) {
        const double value = correlation(lag);
        if (value > bestValue) {
            best = lag;
            bestValue = value;
        }
    }
    const double a = correlation(best - 1);
    const double c = correlation(best + 1);
    const double bend = a - 2.0 * bestValue + c;
    // The vertex of the parabola through the three points: 8, 10, 9 give a bend of -3 and a shift
    // of +1/6 lag. A flat top has no vertex and keeps the whole lag.
    const double shift = bend != 0.0 ? 0.5 * (a - c) / bend : 0.0;
    return sampleRate / (best + shift);
}

double peakAbs(const float* x, int frames)
{
    double m = 0.0;
    for (int i = 0; i < frames; ++i) {
        // fmax passes over a NaN, so only allFinite reveals one.
        m = std::fmax(m, std::fabs(static_cast<double>(x[i])));
    }
    return m;
}

std::vector<int16_t> ramp16(int frames, int step, int from)
{
    std::vector<int16_t> v;
    for (int i = 0; i < frames; ++i)
        v.push_back(static_cast<int16_t>(from + i * step));
    return v;
}

double largestStep(const std::vector<float>& x, size_t from, size_t to)
{
    double m = 0.0;
    for (size_t i = std::max<size_t>(from, 1); i < std::min(to, x.size()); ++i)
        m = std::fmax(m, std::fabs(static_cast<double>(x[i]) - x[i - 1]));
    return m;
}

double largestBend(const std::vector<float>& x, size_t from, size_t to)
{
    double m = 0.0;
    // A bend needs two earlier frames: 0, 1, 2, 5 has bends 0 and 2.
    for (size_t i = std::max<size_t>(from, 2); i < std::min(to, x.size()); ++i)
        m = std::fmax(m, std::fabs(static_cast<double>(x[i]) - 2.0 * x[i - 1] + x[i - 2]));
    return m;
}

double rms(const float* x, int frames)
{
    if (frames <= 0) {
        return 0.0;
    }
    double s = 0.0;
    for (int i = 0; i < frames; ++i) {
        s += static_cast<double>(x[i]) * x[i];
    }
    return std::sqrt(s / frames);
}

bool allFinite(const float* x, int frames)
{
    for (int i = 0; i < frames; ++i) {
        if (!std::isfinite(x[i])) {
            return false;
        }
    }
    return true;
}

} // namespace sig
