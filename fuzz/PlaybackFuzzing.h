#pragma once

// Shared pieces of the playback engine harnesses: a byte reader that never
// runs dry, marker lists of any shape (unsorted, repeated, ending early) and
// a small test sample with room on both sides.

#include "Engine/Render/PlaybackEngine.h"
#include "Engine/Samples/ChannelData.h"
#include "Engine/Samples/SliceMarkerList.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

class FuzzBytes {
public:
    FuzzBytes(const uint8_t* data, size_t size) : mData(data), mSize(size) {}
    uint8_t byte() { return mPos < mSize ? mData[mPos++] : 0; }
    int32_t int32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<uint32_t>(byte()) << (8 * i);
        return static_cast<int32_t>(v);
    }
    // A value in [lo, hi] from one byte.
    double range(double lo, double hi) { return lo + (hi - lo) * byte() / 255.0; }
    bool empty() const { return mPos >= mSize; }

private:
    const uint8_t* mData;
    size_t mSize;
    size_t mPos = 0;
};

// A mono float sample of `frames` frames with the channel room around it.
struct FuzzSample {
    explicit FuzzSample(int32_t frames) : data(static_cast<size_t>(frames + 2 * kChannelRoomFrames)) {
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<float>((i * 37) % 101) / 101.0f - 0.5f;
    }
    render::ChannelView view() const {
        return {data.data() + kChannelRoomFrames, static_cast<int32_t>(data.size()) - 2 * kChannelRoomFrames};
    }
    std::vector<float> data;
};

// Markers from the input: up to 32, anywhere from -100 to frames + 100,
// in the order given.
inline void fuzzMarkers(FuzzBytes& in, SliceMarkerList& list, int32_t frames) {
    const int32_t count = in.byte() % 33;
    list.resize(count, frames);
    for (int32_t i = 0; i < count; ++i)
        list.setPosition(i, static_cast<int32_t>(in.range(-100.0, frames + 100.0)));
}

// Aborts when a render call did more than `limit` units of work.
inline void requireBounded(long work, long limit) {
    if (work > limit)
        std::abort();
}
