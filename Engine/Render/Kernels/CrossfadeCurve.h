#pragma once

// The grain engines' crossfade curve in its plain form, the reference for
// the vector forms in the kernel table (RenderKernels.h). The weight of a
// new head at frame counter c of its grain rises from 0 to 1 along two
// cubic halves, b = 2 c increment (at least 0) being 1 at the middle.

namespace render {

// The larger of a and b, b where they are equal or either is NaN, as the
// vector max instructions answer.
inline float vectorMax(float a, float b) noexcept
{
    return a > b ? a : b;
}

inline float crossfadeCurveAt(int counter, float increment) noexcept
{
    const float b = vectorMax(2.0f * static_cast<float>(counter) * increment, 0.0f);
    if (b <= 1.0f)
        return 0.5f * b * b * b;
    const float t = vectorMax(2.0f - b, 0.0f);
    return 1.0f - 0.5f * t * t * t;
}

// weights[k] = startWeight + crossfadeCurveAt(counter + k) (1 - startWeight)
// for k < n.
using CrossfadeKernel = void (*)(float* weights, int n, int counter, float increment, float startWeight) noexcept;

inline void crossfadeCurve(float* weights, int n, int counter, float increment, float startWeight) noexcept
{
    const float rest = 1.0f - startWeight;
    for (int k = 0; k < n; ++k)
        weights[k] = startWeight + crossfadeCurveAt(counter + k, increment) * rest;
}

} // namespace render
