/*
 * Forms gains, control values and pitch ratios from blocks of smoothed waveform values and fade
 * levels, for LfoRender's emitBatched. The sums are done in double and rounded to float at the
 * store; pitch exponents are gathered in chunks and handed to modmath::pitchRatios.
 */
#include "Engine/Modulation/Lfos/LfoOutputs.h"

#include "Engine/Modulation/ModulatorMath.h"


namespace lfooutputs {

void gains(const double* w, const float* f, int n, const Shape& s, float* out0, float* out1) noexcept
{
    for (int i = 0; i < n; ++i) {
        double g = (1.0 - (w[i] * s.h + s.habs) * f[i]) - s.o;
        out0[i] = static_cast<float>(g * out0[i]);
        // A mono call passes a null out1.
        if (out1)
            out1[i] = static_cast<float>(g * out1[i]);
    }
}

void unipolar(const double* w, const float* f, int n, const Shape& s, bool set, float* out) noexcept
{
    for (int i = 0; i < n; ++i) {
        double u = (w[i] * s.h + s.habs) * f[i] + s.o;
        // Old 0.5 with u = 0.5 gives 0.75.
        out[i] = set ? static_cast<float>(u) : static_cast<float>(1.0 - (1.0 - out[i]) * (1.0 - u));
    }
}

void bipolar(const double* w, const float* f, int n, const Shape& s, bool set, float* out) noexcept
{
    for (int i = 0; i < n; ++i) {
        // Doubling makes h = 0.5 span -1 to 1 at full fade.
        double b = ((w[i] * s.h) * f[i]) * 2.0;
        out[i] = set ? static_cast<float>(b) : static_cast<float>(out[i] + b);
    }
}

void pitchRatios(const double* w, const float* f, int n, const Shape& s, float twoLn2, bool set,
                 const float* coefficients, float* out) noexcept
{
    // The exponents a block at a time, then the block form of the ratio.
    constexpr int kChunk = 64;
    double x[kChunk];
    for (int start = 0; start < n; start += kChunk) {
        // The last chunk takes what is left, such as 22 of 150 frames.
        int count = n - start < kChunk ? n - start : kChunk;
        for (int i = 0; i < count; ++i)
            x[i] = ((w[start + i] * s.h) * f[start + i]) * static_cast<double>(twoLn2);
        modmath::pitchRatios(x, out + start, count, set, coefficients);
    }
}

} // namespace lfooutputs
