#pragma once

#include <cstdint>
#include <cstring>

// The interleaved ring buffer of the send effects: Frames frames (a power of
// two) of Channels floats each. The effects that index lines of their own
// use only the frames and clear().
template <int Channels, int Frames>
struct FrameRing {
    static_assert((Frames & (Frames - 1)) == 0, "the frame count is a power of two");
    static constexpr int32_t kFrames = Frames;
    static constexpr int32_t kMask = Frames - 1;

    float frames[Frames][Channels];
    int32_t readIndex = 0;
    int32_t writeIndex = 0;
    int32_t mask = kMask;

    // Every sample and both indices to 0; the mask stays.
    void clear() noexcept
    {
        std::memset(frames, 0, sizeof frames);
        readIndex = 0;
        writeIndex = 0;
    }
};

// A value limited to low..high; one that is not a number becomes fallback.
inline float limitSetting(float v, float low, float high, float fallback) noexcept
{
    if (!(v == v)) {
        return fallback;
    }
    return v < low ? low : (v > high ? high : v);
}
