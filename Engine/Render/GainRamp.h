#pragma once

// Gain ramps: the gains of a fade that moves by the same amount every frame,
// in their plain form, the reference for the vector form in the kernel table
// (RenderKernels.h). The gain is a running sum, one rounding after another,
// as a loop adding the move frame by frame makes it; every form gives those
// bits.
//
// Arguments: the gains (written), the frames wanted, the gain of the first
// frame (in; out: the gain after the last frame written) and the move. A
// ramp writes frames while its gain holds (RampHold) and answers how many.

#include <cstdint>

namespace render {

// While a ramp's gain holds.
enum class RampHold : uint8_t {
    BelowOne,    // a fade-in: below 1
    AboveZero,   // a fade-out: above 0
    NotNegative, // a fade-out that also plays its frame at 0
};

template <RampHold Hold>
inline bool rampHolds(float gain) noexcept
{
    if constexpr (Hold == RampHold::BelowOne)
        return gain < 1.0f;
    else if constexpr (Hold == RampHold::AboveZero)
        return gain > 0.0f;
    else
        return gain >= 0.0f;
}

using GainRampKernel = int (*)(float* gains, int count, float& gain, float move) noexcept;

template <RampHold Hold>
int gainRamp(float* gains, int count, float& gain, float move) noexcept
{
    float g = gain;
    int k = 0;
    for (; k < count && rampHolds<Hold>(g); ++k) {
        gains[k] = g;
        g += move;
    }
    gain = g;
    return k;
}

} // namespace render
