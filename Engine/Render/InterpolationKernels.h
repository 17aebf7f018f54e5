#pragma once

#include <cstdint>

// The 4-point interpolation kernels: each writes a run of one channel's
// output frames, interpolating the sample data around a fractional read
// position with the Lagrange cubic (FrameFormats.h), and advances the
// position by a constant step or by the step times a per-frame pitch ratio.
//
// Arguments: the cursor (the channel's frame at the voice's position, or the
// mirrored frame for the reverse kernels), the output (written, never added
// to), the pitch ratios of the output frames (pitch-buffer members), the
// one-based read position (in and out), the step, the frames still wanted
// (in and out) and the exclusive end of the position's integer part. A run
// stops when the count reaches 0 or the integer part reaches the end; a count
// left above 0 tells the caller that the region end was reached.
//
// Position k reads the frames k - 2 .. k + 1 (forwards) or 2 - k .. -k - 1
// (backwards) around the cursor: the caller keeps those readable. Positions
// stay from 1.0 up to 2^24 and grow: steps and ratios are 0 or more.
//
// The forward kernels come as a plain member (the reference) and a vector
// member that gives the same bits; sseKernelsEnabled picks between them. The
// reverse kernels have the plain member only.

// The process-wide choice of the vector kernels and readers. On by default
// where the processor has SSE2; the engine may switch it once at start.
bool sseKernelsEnabled() noexcept;
void setSseKernelsEnabled(bool enabled) noexcept;
// Whether this build has vector members at all.
bool sseKernelsAvailable() noexcept;

// 32-bit float data.
void interpFloatConstSse(const float* cursor, float* out, float& position, float step, int& count, int end) noexcept;
void interpFloatConstX87(const float* cursor, float* out, float& position, float step, int& count, int end) noexcept;
void interpFloatPitchBufSse(const float* cursor, float* out, const float* pitch, float& position, float step,
                            int& count, int end) noexcept;
void interpFloatPitchBufX87(const float* cursor, float* out, const float* pitch, float& position, float step,
                            int& count, int end) noexcept;
void interpFloatReverseConst(const float* cursor, float* out, float& position, float step, int& count,
                             int end) noexcept;
void interpFloatReversePitchBuf(const float* cursor, float* out, const float* pitch, float& position, float step,
                                int& count, int end) noexcept;

// Packed 24-bit data; the cursor is the first byte of a frame.
void interp24Const(const uint8_t* cursor, float* out, float& position, float step, int& count, int end) noexcept;
void interp24ConstX87(const uint8_t* cursor, float* out, float& position, float step, int& count, int end) noexcept;
void interp24PitchBuf(const uint8_t* cursor, float* out, const float* pitch, float& position, float step, int& count,
                      int end) noexcept;
void interp24PitchBufX87(const uint8_t* cursor, float* out, const float* pitch, float& position, float step,
                         int& count, int end) noexcept;
void interp24ReverseConst(const uint8_t* cursor, float* out, float& position, float step, int& count,
                          int end) noexcept;
void interp24ReversePitchBuf(const uint8_t* cursor, float* out, const float* pitch, float& position, float step,
                             int& count, int end) noexcept;

// 16-bit data.
void interp16Const(const int16_t* cursor, float* out, float& position, float step, int& count, int end) noexcept;
void interp16ConstX87(const int16_t* cursor, float* out, float& position, float step, int& count, int end) noexcept;
void interp16PitchBuf(const int16_t* cursor, float* out, const float* pitch, float& position, float step, int& count,
                      int end) noexcept;
void interp16PitchBufX87(const int16_t* cursor, float* out, const float* pitch, float& position, float step,
                         int& count, int end) noexcept;
void interp16ReverseConst(const int16_t* cursor, float* out, float& position, float step, int& count,
                          int end) noexcept;
void interp16ReversePitchBuf(const int16_t* cursor, float* out, const float* pitch, float& position, float step,
                             int& count, int end) noexcept;
