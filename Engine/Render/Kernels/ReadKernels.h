#pragma once

// The sample-read kernels in their plain form, written once over the frame
// format (FrameFormats.h). They are the reference: every vector form in the
// kernel table (RenderKernels.h) gives exactly their bits.
//
// interpolate writes a run of one channel's output frames, interpolating the
// sample data around a fractional read position with the Lagrange cubic, and
// advances the position by a constant step, or (PitchBuffer) by the step
// times each output frame's pitch ratio. copyFrames copies frames at the
// recorded speed, converted to float.
//
// Arguments: the cursor (the channel's frame at the voice's position, or the
// mirrored frame when Reverse), the output (written, never added to), the
// pitch ratios of the output frames (PitchBuffer only), the one-based read
// position or pass index (in and out), the step, the frames still wanted (in
// and out) and the exclusive end of the position's integer part. A run stops
// when the count reaches 0 or the integer part reaches the end; a count left
// above 0 tells the caller that the region end was reached.
//
// Position k reads the frames k - 2 .. k + 1 (forwards) or 2 - k .. -k - 1
// (backwards) around the cursor; copy index i reads frame i - 1 (forwards)
// or 1 - i (backwards). The caller keeps those readable. Positions stay from
// 1.0 up to 2^24 and grow: steps and ratios are 0 or more. A run sums its
// positions on the fixed grid of FrameFormats.h.

#include "Engine/Render/Kernels/FrameFormats.h"

// Bounds on the step and on each per-frame pitch ratio, so that a read
// position stays where its integer part is exact for any sub-block.
constexpr float kMaxVoiceStep = 64.0f;
constexpr float kMaxPitchRatio = 256.0f;

namespace render {

template <class Frames>
using InterpolateKernel = void (*)(const typename Frames::Data* cursor, float* out, const float* pitch,
                                   double& position, float step, int& count, int end) noexcept;
template <class Frames>
using CopyKernel = void (*)(const typename Frames::Data* cursor, float* out, int& index, int& count,
                            int end) noexcept;
// interpolate at a constant step from a position on the fixed grid, for a
// caller that has made sure that all count frames lie before the end (so
// none is checked) and that out is 32-byte aligned; count is a multiple of
// eight. The same bits as interpolate.
template <class Frames>
using InterpolateGridKernel = void (*)(const typename Frames::Data* cursor, float* out, FixedPosition& position,
                                       float step, int count) noexcept;
// The grid kernel for the two channels of a stereo sample at once, both from
// the same position (each channel's frames as the grid kernel gives them).
template <class Frames>
using InterpolateGridPairKernel = void (*)(const typename Frames::Data* left, const typename Frames::Data* right,
                                           float* outLeft, float* outRight, FixedPosition& position, float step,
                                           int count) noexcept;

// The advance of one output frame, as a float: what the crossfade gain
// follows. The product is exact in double.
template <bool PitchBuffer>
inline float advanceOf(float step, const float* pitch, int frame) noexcept
{
    if constexpr (PitchBuffer)
        return static_cast<float>(static_cast<double>(step) * static_cast<double>(pitch[frame]));
    else
        return step;
}

// The frames of interpolate from out[0] on, on the fixed grid: up to count
// frames, until the integer part of p reaches end. Answers the frames
// written; p is left after the last of them.
template <class Frames, bool Reverse, bool PitchBuffer>
inline int interpolateRun(const typename Frames::Data* cursor, float* out, const float* pitch, FixedPosition& p,
                          const FixedStep& s, int count, int end) noexcept
{
    int i = positionIndex(p);
    int k = 0;
    while (k < count && i < end) {
        out[k] = interpolatedValue<Frames, Reverse>(cursor, i, interpolationPoint(p));
        p += s.at<PitchBuffer>(pitch, k);
        i = positionIndex(p);
        ++k;
    }
    return k;
}

template <class Frames, bool Reverse, bool PitchBuffer>
void interpolate(const typename Frames::Data* cursor, float* out, const float* pitch, double& position, float step,
                 int& count, int end) noexcept
{
    const FixedStep s(step);
    FixedPosition p = toFixed(position);
    count -= interpolateRun<Frames, Reverse, PitchBuffer>(cursor, out, pitch, p, s, count, end);
    position = fromFixed(p);
}

template <class Frames>
void interpolateGrid(const typename Frames::Data* cursor, float* out, FixedPosition& position, float step,
                     int count) noexcept
{
    const FixedPosition d = FixedStep(step).constant;
    FixedPosition p = position;
    for (int k = 0; k < count; ++k, p += d)
        out[k] = interpolatedValue<Frames, false>(cursor, positionIndex(p), interpolationPoint(p));
    position = p;
}

// A per-frame pitch ratio as a read takes it: 0 for a negative ratio or a
// NaN, at most kMaxPitchRatio.
inline float cleanRatio(float r) noexcept
{
    r = r > 0.0f ? r : 0.0f; // also catches NaN
    return r < kMaxPitchRatio ? r : kMaxPitchRatio;
}

// The pitch-buffer read with its steps worked out ahead. pitchAdvances
// cleans n ratios in place (cleanRatio) and writes each frame's advance on
// the fixed grid: the step (at most kMaxVoiceStep) times the ratio, as
// FixedStep::at takes it. interpolateAdvance then reads as
// interpolate<Frames, false, true> reads with those ratios and that step,
// the same bits: a read of several channels works the steps out once, and
// the frame loop converts nothing.
template <class Frames>
using InterpolateAdvanceKernel = void (*)(const typename Frames::Data* cursor, float* out,
                                          const FixedPosition* advance, double& position, int& count,
                                          int end) noexcept;
using PitchAdvancesKernel = void (*)(float* pitch, FixedPosition* advance, int n, float step) noexcept;

inline void pitchAdvances(float* pitch, FixedPosition* advance, int n, float step) noexcept
{
    const FixedStep s(step);
    for (int j = 0; j < n; ++j) {
        pitch[j] = cleanRatio(pitch[j]);
        advance[j] = s.at<true>(pitch, j);
    }
}

// interpolateRun by advances.
template <class Frames>
inline int advanceRun(const typename Frames::Data* cursor, float* out, const FixedPosition* advance,
                      FixedPosition& p, int count, int end) noexcept
{
    int i = positionIndex(p);
    int k = 0;
    while (k < count && i < end) {
        out[k] = interpolatedValue<Frames, false>(cursor, i, interpolationPoint(p));
        p += advance[k];
        i = positionIndex(p);
        ++k;
    }
    return k;
}

template <class Frames>
void interpolateAdvance(const typename Frames::Data* cursor, float* out, const FixedPosition* advance,
                        double& position, int& count, int end) noexcept
{
    FixedPosition p = toFixed(position);
    count -= advanceRun<Frames>(cursor, out, advance, p, count, end);
    position = fromFixed(p);
}

template <class Frames, bool Reverse>
void copyFrames(const typename Frames::Data* cursor, float* out, int& index, int& count, int end) noexcept
{
    int i = index;
    int n = count;
    int k = 0;
    while (n > 0 && i < end) {
        out[k++] = plainValue<Frames, Reverse>(cursor, i);
        ++i;
        --n;
    }
    index = i;
    count = n;
}

} // namespace render
