#pragma once

#include <cstdint>
#include <memory>
#include <vector>

// Unnormalised real-input FFT of a power-of-two size, in place on n floats.
// The spectrum is kept in the halfcomplex layout: real parts of bins
// 0..n/2, then the imaginary parts of bins n/2-1..1. The transform plans are
// made once per size and shared by every RealFft of that size.
class RealFft {
public:
    enum Window : int {
        kWindowNone = 0,
        kWindowSineSquared = 1,
        kWindowBlackman = 2,
    };

    // n must be a power of two of at least 4.
    explicit RealFft(int32_t n, Window window = kWindowNone);
    ~RealFft();
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    int32_t size() const { return mSize; }
    // The window, if any, is applied first.
    void forward(float* buffer);
    void inverse(float* buffer);
    // Out of place on double buffers, without the window: for callers that
    // keep their blocks in double precision anyway.
    void forward(const double* in, double* out) const;
    void inverse(const double* in, double* out) const;
    // Bins 1..n/2-1 become their magnitude (imaginary parts 0); DC becomes
    // its absolute value, Nyquist 0.
    void magnitudeSpectrum(float* buffer) const;

    // Real and imaginary part of bin k of a halfcomplex spectrum of size n.
    static float re(const float* spectrum, int32_t n, int32_t k) { return spectrum[k]; }
    static float im(const float* spectrum, int32_t n, int32_t k)
    {
        return k == 0 || k == n / 2 ? 0.0f : spectrum[n - k];
    }

private:
    struct Plans;
    static const Plans* plansFor(int32_t n);

    int32_t mSize;
    const Plans* mPlans;
    std::vector<float> mWindow;
    std::vector<double> mIn;
    std::vector<double> mOut;
};
