#pragma once

#include "gp/MemoryBlock.h"

#include <cstdint>

// Frames of room kept before frame 0 and after the last frame of every
// channel, so that interpolation and loop wrap may read a few frames beyond
// either end without tests.
constexpr int kChannelRoomFrames = 16;
// Of that room, the frames next to the data repeat the first or last frame;
// the outer ones stay zero.
constexpr int kChannelEdgeCopies = 8;

// One channel of sample data in one format. The block holds the frames with
// kChannelRoomFrames of room on either side; frame0 points at frame 0.
class ChannelData {
public:
    explicit ChannelData(int bytesPerSample) : mBytesPerSample(bytesPerSample) {}
    virtual ~ChannelData() = default;
    ChannelData(const ChannelData&) = delete;
    ChannelData& operator=(const ChannelData&) = delete;

    virtual int32_t frameCount() const { return frames; }
    virtual bool isAllocated() const { return block.isAllocated(); }
    // The sample at a frame as a float in -1..1 (float data as stored).
    // Indices below -kChannelRoomFrames read the first frame of the room,
    // indices past the trailing room its last frame.
    virtual float valueAt(int32_t frame) const = 0;
    virtual void* frameData() const { return frame0; }

    int bytesPerSample() const { return mBytesPerSample; }
    // Releases the old block and allocates one for frames plus the room,
    // zero-filled unless the caller fills it (see clearOutside), locked when
    // paging is disabled. A memory result code.
    int allocate(int32_t frameCount, bool zeroFill = true);
    // Zeroes the room before frame 0 and every byte from frame filled on,
    // for a block allocated without its zero fill.
    void clearOutside(int32_t filled);
    void release();
    // Repeats the first and last of the frames that hold data into the room
    // next to them.
    void padEdges();

    uint8_t* frame0 = nullptr;
    MemoryBlock block{true};
    uint8_t* start = nullptr;  // the first byte of the room before frame 0
    int32_t frames = 0;

protected:
    const uint8_t* sampleBytes(int32_t frame) const
    {
        if (frame < -kChannelRoomFrames)
            frame = -kChannelRoomFrames;
        if (frame > frames + kChannelRoomFrames - 1)
            frame = frames + kChannelRoomFrames - 1;
        return frame0 + static_cast<intptr_t>(frame) * mBytesPerSample;
    }

private:
    int mBytesPerSample;
};

// Signed 16-bit samples.
class ChannelData16 : public ChannelData {
public:
    ChannelData16() : ChannelData(2) {}
    float valueAt(int32_t frame) const override;
    int16_t* samples() const { return reinterpret_cast<int16_t*>(frame0); }
};

// Packed signed 24-bit samples, three bytes each, least significant first.
class ChannelData24 : public ChannelData {
public:
    ChannelData24() : ChannelData(3) {}
    float valueAt(int32_t frame) const override;
    uint8_t* samples() const { return frame0; }
};

// 32-bit float samples.
class ChannelDataFloat : public ChannelData {
public:
    ChannelDataFloat() : ChannelData(4) {}
    float valueAt(int32_t frame) const override;
    float* samples() const { return reinterpret_cast<float*>(frame0); }
};

inline int32_t readInt24(const uint8_t* bytes)
{
    const uint32_t raw = uint32_t{bytes[0]} | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16);
    return static_cast<int32_t>(raw << 8) >> 8;
}

inline void writeInt24(uint8_t* bytes, int32_t value)
{
    bytes[0] = static_cast<uint8_t>(value);
    bytes[1] = static_cast<uint8_t>(value >> 8);
    bytes[2] = static_cast<uint8_t>(value >> 16);
}
