#pragma once

#include "Engine/Render/Kernels/CrossfadeCurve.h"
#include "Engine/Render/Kernels/GainRamp.h"
#include "Engine/Render/Kernels/ReadKernels.h"
#include "platform/Simd.h"

#include <type_traits>

// The table of the sample-read kernels that have a vector form, filled once
// for the SIMD level the process runs at (platform/Simd.h). The reverse
// kernels have only their plain form (ReadKernels.h) and are called directly.

namespace render {

// One format's forward kernels.
template <class Frames>
struct ReadKernelSet {
    InterpolateKernel<Frames> interpolate = nullptr;      // constant step; the pitch argument is unused
    InterpolateKernel<Frames> interpolatePitch = nullptr; // step times each frame's pitch ratio
    CopyKernel<Frames> copy = nullptr;
    InterpolateGridKernel<Frames> interpolateGrid = nullptr;
    InterpolateGridPairKernel<Frames> interpolateGridPair = nullptr;
    // Where a level has one that pays (AVX2): the pitch-buffer read by
    // advances, after pitchAdvances; null elsewhere, where interpolatePitch reads.
    InterpolateAdvanceKernel<Frames> interpolateAdvance = nullptr;
};

// The gain ramps, one per way of ending.
struct GainRampSet {
    GainRampKernel belowOne = nullptr;
    GainRampKernel aboveZero = nullptr;
    GainRampKernel notNegative = nullptr;

    GainRampKernel of(RampHold hold) const noexcept
    {
        return hold == RampHold::BelowOne ? belowOne : hold == RampHold::AboveZero ? aboveZero : notNegative;
    }
};

struct GrainHeads;

// The tone machine's blend weights and mix of its heads (PlaybackEngine.h).
using BlendWeightsKernel = bool (*)(const double* source, double x0, double step, int32_t n, double from,
                                    double slope, float* blend) noexcept;
using MixHeadsKernel = void (*)(const GrainHeads& heads, float* out, int32_t n) noexcept;

struct RenderKernels {
    ReadKernelSet<FloatFrames> floatFrames;
    ReadKernelSet<Int24Frames> int24Frames;
    ReadKernelSet<Int16Frames> int16Frames;
    // With the sets' interpolateAdvance, null with them.
    PitchAdvancesKernel pitchAdvances = nullptr;
    GainRampSet gainRamps;
    CrossfadeKernel crossfade = nullptr;
    BlendWeightsKernel blendWeights = nullptr;
    MixHeadsKernel mixHeads = nullptr;

    template <class Frames>
    const ReadKernelSet<Frames>& of() const noexcept
    {
        if constexpr (std::is_same_v<Frames, FloatFrames>)
            return floatFrames;
        else if constexpr (std::is_same_v<Frames, Int24Frames>)
            return int24Frames;
        else
            return int16Frames;
    }

    // The best forms up to level: plain, SSE2, or at AVX2 the AVX2
    // interpolation (with the advance kernels), gain ramps, crossfade curve,
    // blend weights and head mix with the SSE2 copies; AVX-512 adds its own
    // pitchAdvances to those. The blend weights and head mix have no plain
    // form: their SSE2 one serves the plain level too.
    static RenderKernels forLevel(platform::SimdLevel level) noexcept;
};

// The table for platform::simdLevel(), filled at the first call; any thread.
const RenderKernels& renderKernels() noexcept;

} // namespace render
