#pragma once

// Shared pieces of the playback engine harnesses: a byte reader that never
// runs dry, marker lists of any shape (unsorted, repeated, ending early) and
// a small test sample with room on both sides.

#include "Engine/Render/Kernels/FrameFormats.h"
#include "Engine/Render/Machines/PlaybackEngine.h"
#include "Engine/Render/Machines/SliceMachine.h"
#include "Engine/Render/Machines/StretchedReader.h"
#include "Engine/Samples/ChannelData.h"
#include "Engine/Samples/SliceMarkerList.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>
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

// A mono sample of `frames` frames with the channel room around it, held
// in all three frame formats (exactly as large as they need, so that the
// address checks catch a read beyond the room).
struct FuzzSample {
    explicit FuzzSample(int32_t frames)
        : data(static_cast<size_t>(frames + 2 * kChannelRoomFrames)), data16(data.size()), data24(3 * data.size()) {
        for (size_t i = 0; i < data.size(); ++i) {
            data[i] = static_cast<float>((i * 37) % 101) / 101.0f - 0.5f;
            data16[i] = static_cast<int16_t>(data[i] * 32767.0f);
            writeInt24(&data24[3 * i], static_cast<int32_t>(data[i] * 8388607.0f));
        }
    }
    int32_t frames() const { return static_cast<int32_t>(data.size()) - 2 * kChannelRoomFrames; }
    render::ChannelView view() const { return {data.data() + kChannelRoomFrames, frames()}; }
    // The frames in the format of Frames.
    template <class Frames>
    render::ChannelView view() const {
        if constexpr (std::is_same_v<Frames, Int16Frames>)
            return {data16.data() + kChannelRoomFrames, frames()};
        else if constexpr (std::is_same_v<Frames, Int24Frames>)
            return {data24.data() + 3 * kChannelRoomFrames, frames()};
        else
            return view();
    }
    std::vector<float> data;
    std::vector<int16_t> data16;
    std::vector<uint8_t> data24;
};

// The sample of 64 + 16 * pick frames, made once per process: making it was
// a fifth of a run. The machines read it only (through const views), so an
// input cannot change what the next one plays, and each length keeps its
// own blocks, so that a read past the end still meets the address checks.
inline const FuzzSample& sharedFuzzSample(uint8_t pick) {
    static std::unique_ptr<const FuzzSample> samples[256];
    if (!samples[pick])
        samples[pick] = std::make_unique<const FuzzSample>(64 + 16 * int32_t{pick});
    return *samples[pick];
}

// Calls read with the frame format a byte picks: float, 24-bit or 16-bit.
template <class Read>
auto inFrameFormat(uint8_t pick, Read&& read) {
    switch (pick % 3) {
    case 1: return read(Int24Frames{});
    case 2: return read(Int16Frames{});
    default: return read(FloatFrames{});
    }
}

// Markers from the input: up to 32, anywhere from -100 to frames + 100,
// in the order given.
inline void fuzzMarkers(FuzzBytes& in, SliceMarkerList& list, int32_t frames) {
    const int32_t count = in.byte() % 33;
    list.resize(count, frames);
    for (int32_t i = 0; i < count; ++i)
        list.setPosition(i, static_cast<int32_t>(in.range(-100.0, frames + 100.0)));
}

// Slice loops of any start and length (negative ones too), count and mode,
// active or not.
inline void fuzzSliceLoops(FuzzBytes& in, SliceMarkerList& markers) {
    for (int i = 0; i < render::kSliceLoops; ++i) {
        LoopRecord& loop = markers.sliceLoops[i];
        loop.loopStart = static_cast<int8_t>(in.byte()) % 40;
        loop.loopLength = static_cast<int8_t>(in.byte()) % 40;
        loop.loopCount = in.byte() % 4;
        loop.mode = in.byte() % 6;
    }
}

// Aborts when a render call did more than `limit` units of work.
inline void requireBounded(long work, long limit) {
    if (work > limit)
        std::abort();
}

// A grain engine that counts its grain changes.
template <class Engine>
class CountingGrainEngine : public Engine {
public:
    bool nextGrain(float position, bool* wrapped) noexcept override {
        ++grains;
        return Engine::nextGrain(position, wrapped);
    }
    long grains = 0;
};

// Plays a grain engine with random markers, end, speed, smoothing, grain
// length, read rates, per-frame pitch and speed modulation and loops, in
// every frame format: every call must return having changed grains at most
// once per frame written.
// `configure` sets what only one engine has.
template <class Engine, class Configure>
void fuzzGrainEngine(const uint8_t* data, size_t size, Configure&& configure) {
    FuzzBytes in(data, size);
    const FuzzSample& sample = sharedFuzzSample(in.byte());
    const int32_t frames = sample.frames();
    SliceMarkerList markers;
    fuzzMarkers(in, markers, frames);

    CountingGrainEngine<Engine> e;
    e.markerList = &markers;
    e.setSampleRate(static_cast<float>(in.range(1.0, 96000.0)));
    e.endFrame = static_cast<int32_t>(in.range(-10.0, frames + 10.0));
    e.speed = in.range(0.0, 8.0);
    e.updateSpeedRatio();
    e.setSmooth(static_cast<float>(in.range(0.0, 1.0)));
    e.formantShift = static_cast<float>(in.range(0.0, 4.0));
    e.setGrainLength(in.int32() % 4096);
    configure(e, in);
    e.rewind(in.range(-10.0, frames));

    render::StretchedLoop loop{in.range(-10.0, frames), in.range(-10.0, frames), (in.byte() & 1) != 0, in.byte() % 4};
    render::StretchedCursor cursor;
    constexpr int kBlock = 256;
    float out[kBlock];
    float pitch[kBlock];
    float shape[kBlock];
    float speed[kBlock];
    for (int call = 0; call < 16 && !in.empty(); ++call) {
        const uint8_t flags = in.byte();
        for (int i = 0; i < kBlock; ++i) {
            pitch[i] = static_cast<float>(in.range(-2.0, 2000.0));
            shape[i] = static_cast<float>(in.range(-2.0, 2.0));
            speed[i] = static_cast<float>(in.range(-8.0, 2.0));
        }
        render::StretchedBlock block;
        block.out[0] = out;
        block.pitch = flags & 1 ? pitch : nullptr;
        block.shape = flags & 2 ? shape : nullptr;
        block.speed = flags & 4 ? speed : nullptr;
        block.pitchRate = in.range(0.0, 16.0);
        int32_t wanted = 1 + in.byte();
        e.grains = 0;
        // Each call in one of the frame formats (bits 4 and 5 of the flags).
        const render::StretchedStatus status = inFrameFormat(flags >> 4, [&](auto format) {
            using Frames = decltype(format);
            block.channels[0] = sample.view<Frames>();
            return render::renderStretched<Frames>(e, cursor, loop, block, wanted);
        });
        requireBounded(e.grains, kBlock + 2);
        if (status == render::StretchedStatus::Ended)
            break;
    }
}
