#pragma once

#include <cstdint>

// Copying frame readers: when a voice plays at exactly its recorded speed
// (the step within 1e-6 of 1, no per-frame pitch), its frames are copied and
// converted to float instead of interpolated.
//
// Arguments: the cursor (the channel's frame at the voice's position, or the
// mirrored frame for the reverse readers), the output (written, never added
// to), the one-based pass index of the next frame (in and out), the frames
// still wanted (in and out) and the exclusive end of the index. Index i
// copies the frame i - 1 after the cursor (forwards) or 1 - i (backwards).
// A reader stops when the count reaches 0 or the index reaches the end.
//
// readForward is the plain reference; readForwardAligned gives the same
// frames, converting four (16-bit: eight) at a time into a 16-byte aligned
// output once it has aligned the output with single frames.

void readForwardFloat(const float* cursor, float* out, int& index, int& count, int end) noexcept;
void readForwardAlignedFloat(const float* cursor, float* out, int& index, int& count, int end) noexcept;
void readReverseFloat(const float* cursor, float* out, int& index, int& count, int end) noexcept;

void readForward24(const uint8_t* cursor, float* out, int& index, int& count, int end) noexcept;
void readForwardAligned24(const uint8_t* cursor, float* out, int& index, int& count, int end) noexcept;
void readReverse24(const uint8_t* cursor, float* out, int& index, int& count, int end) noexcept;

void readForward16(const int16_t* cursor, float* out, int& index, int& count, int end) noexcept;
void readForwardAligned16(const int16_t* cursor, float* out, int& index, int& count, int end) noexcept;
void readReverse16(const int16_t* cursor, float* out, int& index, int& count, int end) noexcept;
