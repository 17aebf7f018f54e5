#pragma once

#include "platform/Simd.h"

#include <cstddef>
#include <cstdint>

// The per-pixel arithmetic of every picture operation, written once as the
// plain reference and once with SSE2; both give the same pixels bit for bit.
namespace vgl::pixels {

inline uint32_t alphaOf(uint32_t argb) { return argb >> 24; }

// Mixes colour c of alpha a over pixel d: a = 255 gives c, a = 0 leaves d,
// anything between gives (c * a + d * (kWeight - a)) >> 8 per channel with
// alpha 0.
template <uint32_t kWeight>
inline uint32_t mixPixel(uint32_t d, uint32_t c)
{
    const uint32_t a = alphaOf(c);
    if (a == 255)
        return c;
    if (a == 0)
        return d;
    const uint32_t w = kWeight - a;
    const uint32_t r = (((c >> 16) & 0xff) * a + ((d >> 16) & 0xff) * w) >> 8;
    const uint32_t g = (((c >> 8) & 0xff) * a + ((d >> 8) & 0xff) * w) >> 8;
    const uint32_t b = ((c & 0xff) * a + (d & 0xff) * w) >> 8;
    return r << 16 | g << 8 | b;
}

// Lines and fills: the destination keeps 256 - a of itself.
inline uint32_t fillPixel(uint32_t dst, uint32_t colour) { return mixPixel<256>(dst, colour); }
// Copies from a transparent picture: the destination keeps 255 - a.
inline uint32_t blendPixel(uint32_t dst, uint32_t src) { return mixPixel<255>(dst, src); }

// One run of pixels; the loops over rows live in Picture.
struct Kernels {
    const char* name;
    void (*fill)(uint32_t* dst, size_t count, uint32_t colour);
    void (*blend)(uint32_t* dst, const uint32_t* src, size_t count);
};

const Kernels& plainKernels();
// Null where the processor or the build lacks them.
const Kernels* sse2Kernels();
const Kernels* avx2Kernels();
// The best set up to that level (the plain one at Plain).
const Kernels& kernelsForLevel(platform::SimdLevel level);
// The set pictures draw with: kernelsForLevel(platform::simdLevel()), once.
const Kernels& activeKernels();

} // namespace vgl::pixels
