#pragma once

#include "Engine/Render/Kernels/RenderKernels.h"

#include <cstdint>

// Kernels and copying readers over a streamed voice's window: a ring of
// sample frames that the streaming side refills while the voice plays. They
// take the same positions, steps, counts and ends as the in-memory forward
// kernels (ReadKernels.h); data frame k (the voice's frame at k = 0) lies in
// ring slot (ringOffset + k) modulo the ring size. Where the frames around
// the position do not wrap, the table's kernel reads the ring directly; near
// the ring's end, and near its start once the window has wrapped, frames are
// read slot by slot.

template <class T>
struct StreamWindow {
    const T* slot0 = nullptr; // ring slot 0, with 16 frames of pre-roll before it
    int32_t frames = 0;       // ring slots
    int32_t ringOffset = 0;   // ring slot of data frame 0; -16 .. frames - 1
    // The window has not wrapped yet: the pre-roll before slot 0 holds the
    // frames before it.
    bool fresh = false;
};

namespace render {

// Interpolates from the window as interpolate<Frames, false, PitchBuffer>
// does from frames in memory.
template <class Frames, bool PitchBuffer>
void interpolateStream(const StreamWindow<typename Frames::Data>& window, float* out, const float* pitch,
                       double& position, float step, int& count, int end,
                       const RenderKernels& kernels = renderKernels()) noexcept;

// Copies from pass index `index` (frame index - 1), as copyFrames does.
template <class Frames>
void copyStream(const StreamWindow<typename Frames::Data>& window, float* out, int& index, int& count, int end,
                const RenderKernels& kernels = renderKernels()) noexcept;

} // namespace render
