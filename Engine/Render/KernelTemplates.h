#pragma once

// The plain (reference) forms of the interpolation kernels and frame readers,
// written once over the frame format. The named entry points of
// InterpolationKernels.h and FrameReaders.h instantiate them; the vector
// forms must give exactly what these give.

#include "Engine/Render/FrameFormats.h"

namespace render_kernels {

template <class Frames, bool Reverse, bool PitchBuffer>
inline void interpolate(const typename Frames::Data* cursor, float* out, const float* pitch, float& position,
                        float step, int& count, int end) noexcept
{
    float p = position;
    int n = count;
    int i = positionIndex(p);
    int k = 0;
    while (n > 0 && i < end) {
        out[k] = interpolatedValue<Frames, Reverse>(cursor, i, interpolationPoint(p, i));
        if constexpr (PitchBuffer)
            p += step * pitch[k];
        else
            p += step;
        i = positionIndex(p);
        --n;
        ++k;
    }
    position = p;
    count = n;
}

template <class Frames, bool Reverse>
inline void copyFrames(const typename Frames::Data* cursor, float* out, int& index, int& count, int end) noexcept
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

} // namespace render_kernels
