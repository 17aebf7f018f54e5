#pragma once

// The outputs of an LFO render operation formed from a block of smoothed
// values w (double) and fade levels f, frame by frame, for the waveforms whose
// kernel yields whole blocks of them. The forms are those of the render loop
// (LfoRender.h) with the gain formed as (1 - (w h + |h|) f) - o; h, |h| and o
// are the shaping values of the amount. Every value is rounded to float only
// where it is stored.
//
// The plain functions are the reference; the vector forms give the same bits.
#include "platform/Simd.h"

namespace lfooutputs {

struct Shape {
    float h, habs, o;
};

// out0[i] (and out1[i]) *= (1 - (w h + habs) f) - o.
void gainsPlain(const double* w, const float* f, int n, const Shape& s, float* out0, float* out1) noexcept;
// out[i] = u or 1 - (1 - out[i]) (1 - u), u = (w h + habs) f + o.
void unipolarPlain(const double* w, const float* f, int n, const Shape& s, bool set, float* out) noexcept;
// out[i] = b or out[i] + b, b = ((w h) f) 2.
void bipolarPlain(const double* w, const float* f, int n, const Shape& s, bool set, float* out) noexcept;
// out[i] = r or out[i] r, r the pitch ratio of ((w h) f) twoLn2.
void pitchRatiosPlain(const double* w, const float* f, int n, const Shape& s, float twoLn2, bool set,
                      const float* coefficients, float* out) noexcept;

// The block forms chosen once for the processor (lfoOutputKernels), or for a
// given level (tests and benchmarks compare the levels).
struct LfoOutputKernels {
    void (*gains)(const double* w, const float* f, int n, const Shape& s, float* out0, float* out1) noexcept;
    void (*unipolar)(const double* w, const float* f, int n, const Shape& s, bool set, float* out) noexcept;
    void (*bipolar)(const double* w, const float* f, int n, const Shape& s, bool set, float* out) noexcept;
    void (*pitchRatios)(const double* w, const float* f, int n, const Shape& s, float twoLn2, bool set,
                        const float* coefficients, float* out) noexcept;

    static LfoOutputKernels forLevel(platform::SimdLevel level) noexcept;
};
const LfoOutputKernels& lfoOutputKernels() noexcept;

} // namespace lfooutputs
