#pragma once

#include "Engine/Samples/ChannelData.h"
#include "Engine/Samples/Sample.h"

#include <cstddef>
#include <cstdint>

// How the render reads one frame of one channel in each in-memory sample
// format. Every kernel, reader and sample loop is written once over these
// policies; they differ only in the storage type, the frame size and the
// conversion to float.
//
// A cursor points at one frame of a channel; value(cursor, m) is the frame m
// frames after it (before it for negative m), converted to float. Channels
// keep kChannelRoomFrames of readable room before frame 0 and after the last
// frame, so the render may read a few frames beyond either end.

// Bytes of one sample of a format code: 1 (16-bit) 2, 2 (packed 24-bit) 3,
// 3 (float) 4; any other code 0.
constexpr int bytesPerSampleCode(int formatCode)
{
    return formatCode == kSample16Bit ? 2 : formatCode == kSample24Bit ? 3 : formatCode == kSampleFloat ? 4 : 0;
}

inline int bytesPerSampleCode(const Sample& sample)
{
    return bytesPerSampleCode(sample.format);
}

// 32-bit floats, taken as stored.
struct FloatFrames {
    using Data = float;
    static constexpr int kFormatCode = kSampleFloat;
    static constexpr int kFrameBytes = 4;

    static const Data* at(const Data* cursor, ptrdiff_t m) noexcept { return cursor + m; }
    static float value(const Data* cursor, ptrdiff_t m) noexcept { return cursor[m]; }
};

// Packed little-endian two's-complement 24-bit integers, times 2^-23. A read
// touches exactly the three bytes of its frame, so frames need no alignment.
struct Int24Frames {
    using Data = uint8_t;
    static constexpr int kFormatCode = kSample24Bit;
    static constexpr int kFrameBytes = 3;
    static constexpr float kScale = 1.1920928955078125e-07f; // 2^-23

    static const Data* at(const Data* cursor, ptrdiff_t m) noexcept { return cursor + 3 * m; }
    static int32_t integer(const Data* frame) noexcept { return readInt24(frame); }
    static float value(const Data* cursor, ptrdiff_t m) noexcept
    {
        return static_cast<float>(integer(cursor + 3 * m)) * kScale;
    }
};

// Signed 16-bit integers, times 2^-15.
struct Int16Frames {
    using Data = int16_t;
    static constexpr int kFormatCode = kSample16Bit;
    static constexpr int kFrameBytes = 2;
    static constexpr float kScale = 3.0517578125e-05f; // 2^-15

    static const Data* at(const Data* cursor, ptrdiff_t m) noexcept { return cursor + m; }
    static float value(const Data* cursor, ptrdiff_t m) noexcept
    {
        return static_cast<float>(cursor[m]) * kScale;
    }
};

// The 4-point, third-order Lagrange polynomial through (0, a), (1, b),
// (2, c), (3, e), evaluated at h in [1, 2), that is between b and c at the
// fraction h - 1. Every kernel and every frame loop evaluates it in exactly
// this order, so that the plain and the vector forms and all three formats
// give the same bits; at h = 1 it returns b exactly. V is float or a vector
// of floats (__m128, __m256), whose operators work lane by lane.
template <class V>
[[gnu::always_inline]] inline V lagrange4(V a, V b, V c, V e, V h) noexcept
{
    const V hm1 = h - 1.0f;
    const V hm2 = h - 2.0f;
    const V hm3 = h - 3.0f;
    return (e * h * hm1 * hm2 - a * hm1 * hm2 * hm3) * (1.0f / 6.0f) + hm3 * (b * h * hm2 - c * h * hm1) * 0.5f;
}

// Read positions are one-based and relative to the cursor: at a position
// with integer part i the output lies between the frames read at i - 1 and
// i. Callers hand positions over as doubles; a run sums its steps in 32.32
// fixed point, exactly, so that no step length drifts however long the run,
// and the plain and vector forms may group the sums as they like. Positions
// stay from 1.0 up to 2^24; a double is taken to the grid of 2^-32 of a
// frame below it.
using FixedPosition = int64_t;
constexpr double kFixedOne = 4294967296.0; // 2^32

inline FixedPosition toFixed(double position) noexcept
{
    return static_cast<FixedPosition>(position * kFixedOne);
}

inline double fromFixed(FixedPosition position) noexcept
{
    return static_cast<double>(position) / kFixedOne;
}

inline int positionIndex(FixedPosition position) noexcept
{
    return static_cast<int>(position >> 32);
}

// The 31 high bits of the fraction, which a float conversion rounds to its
// 24 bits the same way in every form.
inline int32_t fractionBits(FixedPosition position) noexcept
{
    return static_cast<int32_t>(static_cast<uint32_t>(position) >> 1);
}

// h of the interpolation: the fraction plus 1.
inline float interpolationPoint(FixedPosition position) noexcept
{
    return static_cast<float>(fractionBits(position)) * 0x1p-31f + 1.0f;
}

// A step on the fixed grid: constant, or times each output frame's pitch
// ratio. The product of step and ratio is taken in single precision, as the
// ratio itself is, and truncated to the grid; only the sum is exact.
struct FixedStep {
    explicit FixedStep(float step) noexcept
        : scaled(step * static_cast<float>(kFixedOne)), constant(static_cast<FixedPosition>(scaled))
    {
    }

    template <bool PitchBuffer>
    FixedPosition at(const float* pitch, int frame) const noexcept
    {
        if constexpr (PitchBuffer)
            return static_cast<FixedPosition>(scaled * pitch[frame]);
        else
            return constant;
    }

    float scaled; // the step times 2^32, exact
    FixedPosition constant;
};

// The interpolated value for pass index i: forwards from the frames i - 2 ..
// i + 1 after the cursor, backwards from the mirrored frames 2 - i .. -i - 1.
template <class Frames, bool Reverse>
inline float interpolatedValue(const typename Frames::Data* cursor, int i, float h) noexcept
{
    if constexpr (Reverse)
        return lagrange4(Frames::value(cursor, 2 - i), Frames::value(cursor, 1 - i), Frames::value(cursor, -i),
                         Frames::value(cursor, -i - 1), h);
    else
        return lagrange4(Frames::value(cursor, i - 2), Frames::value(cursor, i - 1), Frames::value(cursor, i),
                         Frames::value(cursor, i + 1), h);
}

// The plain frame for pass index i: forwards i - 1, backwards 1 - i.
template <class Frames, bool Reverse>
inline float plainValue(const typename Frames::Data* cursor, int i) noexcept
{
    return Reverse ? Frames::value(cursor, 1 - i) : Frames::value(cursor, i - 1);
}
