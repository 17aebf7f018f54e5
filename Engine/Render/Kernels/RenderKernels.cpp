/*
 * Fills the table of function pointers through which the renderer reads samples, ramps gain,
 * crossfades and mixes heads at one SIMD level. Set builders, templated on the sample format,
 * gather the forward read kernels, and two adapters supply grid and pair forms where a level has
 * none of its own. forLevel runs one builder per format and adds the kernels that do not depend on
 * the format. renderKernels keeps the table for the process's own level, so the level is tested
 * once and not per call.
 */
#include "Engine/Render/Kernels/RenderKernels.h"

#include "Engine/Render/Kernels/CrossfadeCurveAvx2.h"
#include "Engine/Render/Kernels/CrossfadeCurveSse2.h"
#include "Engine/Render/Kernels/GainRampAvx2.h"
#include "Engine/Render/Kernels/GainRampSse2.h"
#include "Engine/Render/Machines/PlaybackEngine.h"
#include "Engine/Render/Kernels/ReadKernelsAvx2.h"
#include "Engine/Render/Kernels/ReadKernelsAvx512.h"

namespace render {

namespace {

// A level without a pair form of its own: its grid form once per channel.
template <class Frames, InterpolateGridKernel<Frames> Grid>
void gridOnEach(const typename Frames::Data* left, const typename Frames::Data* right, float* outLeft,
                float* outRight, FixedPosition& position, float step, int count) noexcept
{
    // The left pass advances this copy, so the right pass starts from the same position and alone
    // moves the caller's.
    FixedPosition at = position;
    Grid(left, outLeft, at, step, count);
    Grid(right, outRight, position, step, count);
}

template <class Frames>
ReadKernelSet<Frames> plainSet() noexcept
{
    // Values go in by the member order of ReadKernelSet; interpolateAdvance, the last, is left out
    // and stays null.
    return {interpolate<Frames, false, false>, interpolate<Frames, false, true>, copyFrames<Frames, false>,
            interpolateGrid<Frames>, gridOnEach<Frames, interpolateGrid<Frames>>};
}

// The SSE2 level has no grid form of its own: its interpolation from the
// position as a double (exact for the short runs this serves).
template <class Frames>
void sse2InterpolateGrid(const typename Frames::Data* cursor, float* out, FixedPosition& position, float step,
                         int count) noexcept
{
    double at = fromFixed(position);
    int left = count;
    // An end of 1 << 30 leaves the count to stop the run. Whatever remains in left is dropped,
    // since the grid signature cannot report it.
    sse2::interpolate<Frames, false>(cursor, out, nullptr, at, step, left, 1 << 30);
    position = toFixed(at);
}

template <class Frames>
ReadKernelSet<Frames> sse2Set() noexcept
{
    return {sse2::interpolate<Frames, false>, sse2::interpolate<Frames, true>, sse2::copyFrames<Frames>,
            sse2InterpolateGrid<Frames>, gridOnEach<Frames, sse2InterpolateGrid<Frames>>};
}

template <class Frames>
ReadKernelSet<Frames> avx2Set() noexcept
{
    // Sets interpolateAdvance, which needs the output of pitchAdvances, so forLevel has to fill
    // both in the same branch.
    return {avx2::interpolate<Frames, false>, avx2::interpolate<Frames, true>, sse2::copyFrames<Frames>,
            avx2::interpolateGrid<Frames>, avx2::interpolateGridPair<Frames>, avx2::interpolateAdvance<Frames>};
}

} // namespace

// Picks pointers without asking the processor, so the caller must pass a level the machine can
// run.
RenderKernels RenderKernels::forLevel(platform::SimdLevel level) noexcept
{
    RenderKernels k;
    // pitchAdvances keeps its null here, in step with the null interpolateAdvance of the plain
    // sets.
    if (level == platform::SimdLevel::Plain) {
        k.floatFrames = plainSet<FloatFrames>();
        k.int24Frames = plainSet<Int24Frames>();
        k.int16Frames = plainSet<Int16Frames>();
        k.gainRamps = {gainRamp<RampHold::BelowOne>, gainRamp<RampHold::AboveZero>, gainRamp<RampHold::NotNegative>};
        k.crossfade = crossfadeCurve;
        k.blendWeights = sse2::blendWeights;
        k.mixHeads = sse2::mixHeads;
        return k;
    }
    // Levels compare by order, so Avx512 enters here too and differs only in pitchAdvances.
    if (level >= platform::SimdLevel::Avx2) {
        k.floatFrames = avx2Set<FloatFrames>();
        k.int24Frames = avx2Set<Int24Frames>();
        k.int16Frames = avx2Set<Int16Frames>();
        k.pitchAdvances = level >= platform::SimdLevel::Avx512 ? avx512::pitchAdvances : avx2::pitchAdvances;
        k.gainRamps = {avx2::gainRamp<RampHold::BelowOne>, avx2::gainRamp<RampHold::AboveZero>,
                       avx2::gainRamp<RampHold::NotNegative>};
        k.crossfade = avx2::crossfadeCurve;
        k.blendWeights = avx2::blendWeights;
        k.mixHeads = avx2::mixHeads;
    } else {
        k.floatFrames = sse2Set<FloatFrames>();
        k.int24Frames = sse2Set<Int24Frames>();
        k.int16Frames = sse2Set<Int16Frames>();
        k.gainRamps = {sse2::gainRamp<RampHold::BelowOne>, sse2::gainRamp<RampHold::AboveZero>,
                       sse2::gainRamp<RampHold::NotNegative>};
        k.crossfade = sse2::crossfadeCurve;
        k.blendWeights = sse2::blendWeights;
        k.mixHeads = sse2::mixHeads;
    }
    return k;
}

const RenderKernels& renderKernels() noexcept
{
    // A local static is initialised once even if several threads arrive together.
    static const RenderKernels kernels = RenderKernels::forLevel(platform::simdLevel());
    return kernels;
}

} // namespace render
