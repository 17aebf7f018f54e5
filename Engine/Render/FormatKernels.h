/*
 * Maps each frame format to its copying readers and interpolation kernels under common member
 * names. Code templated on the format takes a function from here and calls it, choosing between
 * plain and vector forms itself; no choice is made here.
 */
#pragma once

// The named readers and kernels of each format, for code written once over
// the frame format (FrameFormats.h) that picks the plain or the vector
// member by the kernel choice.

#include "Engine/Render/FrameFormats.h"
#include "Engine/Render/FrameReaders.h"
#include "Engine/Render/InterpolationKernels.h"

// Declared without a body, so using a format that has no specialization fails to compile.
template <class Frames>
struct FormatKernels;

template <>
struct FormatKernels<FloatFrames> {
    // Each member is a compile-time function pointer, and auto needs a name that is not
    // overloaded. Reverse playback has a single form, without an Sse partner.
    static constexpr auto copyForward = readForwardFloat;
    static constexpr auto copyForwardSse = readForwardAlignedFloat;
    static constexpr auto copyReverse = readReverseFloat;
    static constexpr auto constForward = interpFloatConstX87;
    static constexpr auto constForwardSse = interpFloatConstSse;
    static constexpr auto constReverse = interpFloatReverseConst;
    static constexpr auto pitchForward = interpFloatPitchBufX87;
    static constexpr auto pitchForwardSse = interpFloatPitchBufSse;
    static constexpr auto pitchReverse = interpFloatReversePitchBuf;
};

template <>
struct FormatKernels<Int24Frames> {
    // These readers take a byte cursor, as a frame fills three bytes.
    static constexpr auto copyForward = readForward24;
    static constexpr auto copyForwardSse = readForwardAligned24;
    static constexpr auto copyReverse = readReverse24;
    static constexpr auto constForward = interp24ConstX87;
    // In the integer formats the vector kernel is the one without a suffix; X87 marks the plain
    // one.
    static constexpr auto constForwardSse = interp24Const;
    static constexpr auto constReverse = interp24ReverseConst;
    static constexpr auto pitchForward = interp24PitchBufX87;
    static constexpr auto pitchForwardSse = interp24PitchBuf;
    static constexpr auto pitchReverse = interp24ReversePitchBuf;
};

template <>
struct FormatKernels<Int16Frames> {
    // The cursor type is int16_t here, so callers should take it from the format.
    static constexpr auto copyForward = readForward16;
    static constexpr auto copyForwardSse = readForwardAligned16;
    static constexpr auto copyReverse = readReverse16;
    static constexpr auto constForward = interp16ConstX87;
    static constexpr auto constForwardSse = interp16Const;
    static constexpr auto constReverse = interp16ReverseConst;
    static constexpr auto pitchForward = interp16PitchBufX87;
    static constexpr auto pitchForwardSse = interp16PitchBuf;
    static constexpr auto pitchReverse = interp16ReversePitchBuf;
};
