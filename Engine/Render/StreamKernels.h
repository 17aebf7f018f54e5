#pragma once

#include <cstdint>

// Kernels and copying readers over a streamed voice's window: a ring of
// sample frames that the streaming side refills while the voice plays. They
// take the same positions, steps, counts and ends as the in-memory kernels
// (InterpolationKernels.h) and readers (FrameReaders.h); data frame k (the
// voice's frame at k = 0) lies in ring slot (ringOffset + k) modulo the ring
// size. Where the frames around the position do not wrap, the in-memory
// member (vector or plain, by useSse) reads the ring directly; near the
// ring's end, and near its start once the window has wrapped, frames are read
// slot by slot.

template <class T>
struct StreamWindow {
    const T* slot0 = nullptr; // ring slot 0, with 16 frames of pre-roll before it
    int32_t frames = 0;       // ring slots
    int32_t ringOffset = 0;   // ring slot of data frame 0; -16 .. frames - 1
    // The window has not wrapped yet: the pre-roll before slot 0 holds the
    // frames before it.
    bool fresh = false;
};

using StreamWindowFloat = StreamWindow<float>;
using StreamWindow24 = StreamWindow<uint8_t>; // slot0 is the first byte of a 3-byte frame
using StreamWindow16 = StreamWindow<int16_t>;

void interpFloatStreamConst(const StreamWindowFloat& window, float* out, float& position, float step, int& count,
                            int end, bool useSse) noexcept;
void interpFloatStreamPitchBuf(const StreamWindowFloat& window, float* out, const float* pitch, float& position,
                               float step, int& count, int end, bool useSse) noexcept;
void interp24StreamConst(const StreamWindow24& window, float* out, float& position, float step, int& count, int end,
                         bool useSse) noexcept;
void interp24StreamPitchBuf(const StreamWindow24& window, float* out, const float* pitch, float& position, float step,
                            int& count, int end, bool useSse) noexcept;
void interp16StreamConst(const StreamWindow16& window, float* out, float& position, float step, int& count, int end,
                         bool useSse) noexcept;
void interp16StreamPitchBuf(const StreamWindow16& window, float* out, const float* pitch, float& position, float step,
                            int& count, int end, bool useSse) noexcept;

// Copies from pass index `index` (frame index - 1), as the in-memory readers.
void readStreamedFloat(const StreamWindowFloat& window, float* out, int& index, int& count, int end,
                       bool useSse) noexcept;
void readStreamed24(const StreamWindow24& window, float* out, int& index, int& count, int end, bool useSse) noexcept;
void readStreamed16(const StreamWindow16& window, float* out, int& index, int& count, int end, bool useSse) noexcept;
