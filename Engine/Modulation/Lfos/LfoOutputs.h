#pragma once

// The outputs of an LFO render operation formed from a block of smoothed
// values w (double) and fade levels f, frame by frame, for the waveforms whose
// kernel yields whole blocks of them. The forms are those of the render loop
// (LfoRender.h) with the gain formed as (1 - (w h + |h|) f) - o; h, |h| and o
// are the shaping values of the amount. Every value is rounded to float only
// where it is stored.
namespace lfooutputs {

struct Shape {
    float h, habs, o;
};

// out0[i] (and out1[i]) *= (1 - (w h + habs) f) - o.
void gains(const double* w, const float* f, int n, const Shape& s, float* out0, float* out1) noexcept;
// out[i] = u or 1 - (1 - out[i]) (1 - u), u = (w h + habs) f + o.
void unipolar(const double* w, const float* f, int n, const Shape& s, bool set, float* out) noexcept;
// out[i] = b or out[i] + b, b = ((w h) f) 2.
void bipolar(const double* w, const float* f, int n, const Shape& s, bool set, float* out) noexcept;
// out[i] = r or out[i] r, r the pitch ratio of ((w h) f) twoLn2, through the
// block form of the ratio (modmath::pitchKernels).
void pitchRatios(const double* w, const float* f, int n, const Shape& s, float twoLn2, bool set,
                 const float* coefficients, float* out) noexcept;

} // namespace lfooutputs
