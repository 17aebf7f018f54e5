/*
 * Owns one channel's frames in a single block with room on both sides, and reads them back as
 * floats. The block is allocated first, then filled through frame0. clearOutside must run before
 * padEdges, because it zeroes the room that padEdges fills.
 */
#include "Engine/Samples/ChannelData.h"

#include <algorithm>

#include <cstring>

int ChannelData::allocate(int32_t frameCount, bool zeroFill)
{
    release();
    if (frameCount < 0)
        return kMemoryOutOfMemory;
    // 100 frames of 16-bit data take (100 + 32) * 2 = 264 bytes, with frame0 32 bytes in.
    const size_t bytes = (static_cast<size_t>(frameCount) + 2 * kChannelRoomFrames) * mBytesPerSample;
    const int code = block.allocate(bytes, zeroFill);
    if (code != kMemoryOk)
        return code;
    start = static_cast<uint8_t*>(block.data());
    frame0 = start + kChannelRoomFrames * mBytesPerSample;
    frames = frameCount;
    block.lock();
    return kMemoryOk;
}

void ChannelData::clearOutside(int32_t filled)
{
    if (!frame0)
        return;
    std::memset(start, 0, static_cast<size_t>(frame0 - start));
    const size_t kept = static_cast<size_t>(frame0 - start) + static_cast<size_t>(std::max(filled, 0)) * mBytesPerSample;
    // Covers the unfilled frames and the trailing room; a filled count beyond the block clears
    // nothing here.
    if (kept < block.size())
        std::memset(start + kept, 0, block.size() - kept);
}

void ChannelData::release()
{
    block.release();
    frame0 = nullptr;
    start = nullptr;
    frames = 0;
}

void ChannelData::padEdges()
{
    if (!frame0 || frames <= 0)
        return;
    const int b = mBytesPerSample;
    uint8_t* last = frame0 + static_cast<size_t>(frames - 1) * b;
    for (int i = 1; i <= kChannelEdgeCopies; ++i) {
        // Frames -8 to -1 repeat the first frame, and the eight from index frames on repeat the
        // last.
        std::memcpy(frame0 - i * b, frame0, b);
        std::memcpy(last + i * b, last, b);
    }
}

float ChannelData16::valueAt(int32_t frame) const
{
    if (!frame0)
        return 0.0f;
    int16_t value;
    std::memcpy(&value, sampleBytes(frame), sizeof value);
    // Maps -32768 to -1 and 32767 to just under 1.
    return value * (1.0f / 32768.0f);
}

float ChannelData24::valueAt(int32_t frame) const
{
    if (!frame0)
        return 0.0f;
    return readInt24(sampleBytes(frame)) * (1.0f / 8388608.0f);
}

float ChannelDataFloat::valueAt(int32_t frame) const
{
    if (!frame0)
        return 0.0f;
    float value;
    std::memcpy(&value, sampleBytes(frame), sizeof value);
    return value;
}
