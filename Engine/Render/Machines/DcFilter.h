#pragma once

#include "platform/Simd.h"

#include <cstdint>

namespace render {

// The filtered tone machine's DC filter: a 2-pole high-pass in the feedback
// form y = b0 x + b1 x1 + b2 x2 + a1 y1 + a2 y2 (+ a tiny constant that keeps
// it away from denormal numbers), with a history per channel.
//
// Its poles sit next to 1, where the feedback magnifies rounding near DC
// (by 2.2e5 at 44.1 kHz, 1.1e6 at 96 kHz): the feedback runs in double
// precision, which keeps the output within a part in 1e6 of the exact
// filter. Eight outputs at a time are
// worked out from the two before them (the inputs' part through the
// feedback first, then what the earlier outputs leave in each), so the
// feedback chain waits once per eight frames instead of once per frame.
class DcFilter {
public:
    void setCoefficients(float b0, float b1, float b2, float a1, float a2) noexcept;
    // Filters n frames in place through the history of the channel being read.
    void process(float* out, int32_t n) noexcept;
    void clear() noexcept;
    // Exchanges the live history with the other channel's.
    void swap() noexcept;

    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0; // the channel being read
    double spare[4] = {};                          // the other channel's
    // The feedback's impulse response h1..h3, and the weights of y1 and y2
    // in each of the next eight outputs.
    double h1 = 0.0, h2 = 0.0, h3 = 0.0;
    double fromY1[8] = {};
    double fromY2[8] = {};
    bool on = false;
};

// The eight-at-a-time filter of n frames; the frames past the last whole
// eight go one at a time.
using DcFilterKernel = void (*)(DcFilter& filter, float* out, int32_t n) noexcept;

// The filter's forms, filled once for the SIMD level (platform/Simd.h). Every
// form does the same operations in the same order, so all give the same bits.
struct DcFilterKernels {
    DcFilterKernel process = nullptr;

    static DcFilterKernels forLevel(platform::SimdLevel level) noexcept;
};

// The table for platform::simdLevel(), filled at the first call; any thread.
const DcFilterKernels& dcFilterKernels() noexcept;

} // namespace render
