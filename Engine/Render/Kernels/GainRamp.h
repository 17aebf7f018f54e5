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

#include <algorithm>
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

// The frame of the vector forms. From each settled gain g they guess the
// gains ahead on the straight line g + j (g + move - g), a block of Lanes
// frames at a time, and keep the blocks whose every guess plus the move
// equals the next guess and still holds: those are the running sum's bits.
// Blocks(gains, from, count, g, unit, move, after) writes the blocks it
// keeps from frame `from` on and answers where it stopped, with the gain
// there in after. Where a line stops (the gain crossing a power of two, or
// ceasing to hold), Lanes frames go one by one and a new line starts.
using RampBlocks = int (*)(float* gains, int from, int count, float g, float unit, float move, float& after) noexcept;

template <RampHold Hold, int Lanes, RampBlocks Blocks>
int gainRampByLines(float* gains, int count, float& gain, float move) noexcept
{
    float g = gain;
    int k = 0;
    while (k < count && rampHolds<Hold>(g)) {
        const float unit = (g + move) - g;
        // A gain of 0 that does not move keeps its sign only frame by frame.
        if (unit != 0.0f || g != 0.0f) {
            float after = g;
            const int m = Blocks(gains, k, count, g, unit, move, after);
            if (m > k) {
                gains[k] = g; // the line's first lane would make -0 +0
                g = after;
                k = m;
            }
        }
        for (const int stop = std::min(count, k + Lanes); k < stop && rampHolds<Hold>(g); ++k) {
            gains[k] = g;
            g += move;
        }
    }
    gain = g;
    return k;
}

} // namespace render
