#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Test signals and measurements for the signal-processing tests.
namespace sig {

std::vector<float> impulse(int frames, float amplitude = 1.0f);
// 16-bit frames from, from + step, from + 2 step, ...
std::vector<int16_t> ramp16(int frames, int step, int from = 0);
std::vector<float> constant(int frames, float value);
std::vector<float> sine(int frames, double hertz, double sampleRate, float amplitude = 1.0f, double phase = 0.0);
// Uniform white noise in -amplitude..amplitude from a fixed seed.
std::vector<float> whiteNoise(int frames, uint32_t seed, float amplitude = 1.0f);

// Magnitude of the discrete-time Fourier transform of x at hertz
// (|sum x[n] e^{-j w n}|), as a single-bin DFT in double precision.
double magnitudeAt(const float* x, int frames, double hertz, double sampleRate);
inline double magnitudeAt(const std::vector<float>& x, double hertz, double sampleRate)
{
    return magnitudeAt(x.data(), static_cast<int>(x.size()), hertz, sampleRate);
}

// The fundamental of a steady tone near expected hertz over length frames
// from from: the autocorrelation's peak within a major third either side,
// refined by a parabola.
double pitchNear(const std::vector<float>& x, size_t from, size_t length, double expected, double sampleRate);

double peakAbs(const float* x, int frames);
inline double peakAbs(const std::vector<float>& x)
{
    return peakAbs(x.data(), static_cast<int>(x.size()));
}
double rms(const float* x, int frames);
// The largest step from one frame to the next within x[from, to), and the
// largest bend (the step's change, how far a frame lies off the line
// through the two before it): a cut or jump stands out in the steps of a
// signal near DC, and in the bends of any signal of low partials.
double largestStep(const std::vector<float>& x, size_t from, size_t to);
double largestBend(const std::vector<float>& x, size_t from, size_t to);
bool allFinite(const float* x, int frames);
inline bool allFinite(const std::vector<float>& x)
{
    return allFinite(x.data(), static_cast<int>(x.size()));
}

} // namespace sig
