#pragma once

#include "platform/Simd.h"

// The values of an envelope stage whose curve moves by one ratio a frame (a
// decay, a release, an attack's curve), worked out in chains of eight
// frames: step k of a chain is its anchor times the ratio's power k, and the
// next chain's anchor is the anchor times the power 8, so that no value
// waits on the one before it. The step's value is
// float((curve - floor) * scale + offset); as a gain, amount * value +
// outputOffset.
namespace stagechain {

constexpr int kChain = 8;
// The most frames one call scales.
constexpr int kMaxFrames = 512;

struct Chain {
    const double* powers = nullptr; // the ratio's powers 0..8
    double floor = 0.0;
    double scale = 0.0;
    double offset = 0.0;
    float amount = 1.0f;
    float outputOffset = 0.0f;
};

// The values of chain steps from..from+count-1 (from below kChain) from the
// anchor base into values[from..], in whole chains (values has room for
// from + count rounded up to a whole chain); base moves on to the anchor of
// the chain the last step lies in, or the one after when that chain ends
// with it.
void values(float* values, double& base, const Chain& chain, int from, int count) noexcept;

// Scales out0 (and out1 unless null) frame by frame by the gains of chain
// steps from..from+frames-1 (frames from 1 to kMaxFrames), base moving on as
// values moves it; answers the last step's value. The vector forms give the
// plain form's bits.
using ScaleByGains = float (*)(float* out0, float* out1, int frames, int from, double& base,
                               const Chain& chain) noexcept;

struct Kernels {
    ScaleByGains scale;

    static Kernels forLevel(platform::SimdLevel level) noexcept;
};

// The forms for this processor, chosen once.
const Kernels& kernels() noexcept;

} // namespace stagechain
