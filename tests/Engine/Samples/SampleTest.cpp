/*
 * These tests fix how a sample lays out its channel memory, how raw frames of each width turn into
 * floats, how its size is counted and how an 80-bit float is decoded. The allocating tests open a
 * FakeSampleMemoryScope first and declare the Sample after it, so the sample is destroyed while
 * the fake memory still stands. Through that scope they count live blocks or make an allocation
 * fail.
 */
#include "Engine/Samples/Sample.h"
#include "Engine/Samples/Files/AiffReader.h"

#include "support/FakeSampleMemory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

TEST(SampleTest, ChannelBlocksKeepRoomOnBothSides)
{
    FakeSampleMemoryScope memory;
    Sample sample;
    ASSERT_EQ(sample.allocateData(1, 16, 44100.7f, 1000), 0);
    EXPECT_EQ(sample.format, kSample16Bit);
    EXPECT_EQ(sample.sampleRate, 44100);
    EXPECT_EQ(sample.fileType, kFileTypeNone);
    ASSERT_TRUE(sample.channelsReady());
    const ChannelData16& data = sample.data16[0];
    EXPECT_EQ(data.block.size(), 2064u);
    // Each side has 16 spare frames of 2 bytes, so frame 0 lies 32 bytes in and the block takes
    // (1000 + 32) * 2 = 2064 bytes.
    EXPECT_EQ(static_cast<uint8_t*>(data.frameData()) - static_cast<uint8_t*>(data.block.data()), 32);
    EXPECT_EQ(data.frameCount(), 1000);
    EXPECT_TRUE(memory.system.lockedRanges.count(data.block.data()));

    const int16_t first = 1234;
    std::memcpy(data.start, &first, 2);
    EXPECT_FLOAT_EQ(data.valueAt(-16), 1234.0f / 32768.0f);
    // Frame -16 is the first of the block; a lower index is clamped to it instead of reading
    // outside.
    EXPECT_FLOAT_EQ(data.valueAt(-100), 1234.0f / 32768.0f);
    data.samples()[999] = -32768;
    EXPECT_FLOAT_EQ(data.valueAt(999), -1.0f);
    EXPECT_FLOAT_EQ(data.valueAt(1000 + 15), 0.0f);
    EXPECT_FALSE(sample.data16[1].isAllocated());
}

TEST(SampleTest, ValuesOfEachFormat)
{
    FakeSampleMemoryScope memory;
    Sample sample;
    sample.allocateData(2, 24, 48000, 4);
    uint8_t* frames = sample.data24[1].samples();
    // Three little-endian frames: 00 00 80 is -8388608, FF FF 7F is 8388607 and 01 00 00 is 1,
    // each divided by 8388608.
    const uint8_t bytes[] = {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x00};
    std::memcpy(frames, bytes, sizeof bytes);
    EXPECT_FLOAT_EQ(sample.data24[1].valueAt(0), -1.0f);
    EXPECT_FLOAT_EQ(sample.data24[1].valueAt(1), 8388607.0f / 8388608.0f);
    EXPECT_FLOAT_EQ(sample.data24[1].valueAt(2), 1.0f / 8388608.0f);
    EXPECT_EQ(sample.data24[0].block.size(), (4u + 32u) * 3u);

    sample.allocateData(1, 32, 48000, 2);
    sample.dataFloat[0].samples()[1] = 1.5f;
    EXPECT_FLOAT_EQ(sample.dataFloat[0].valueAt(1), 1.5f);
}

TEST(SampleTest, UnsupportedDepthAllocatesNothing)
{
    FakeSampleMemoryScope memory;
    Sample sample;
    // The result is 0 here too, so callers have to ask channelsReady() to learn whether there is
    // any data.
    EXPECT_EQ(sample.allocateData(1, 8, 44100, 100), 0);
    EXPECT_EQ(sample.format, kSampleNoData);
    EXPECT_FALSE(sample.channelsReady());
    EXPECT_EQ(memory.system.liveBlocks(), 0u);
}

TEST(SampleTest, RefusedBlockLeavesTheSampleNotReady)
{
    FakeSampleMemoryScope memory;
    // One allocation succeeds and the next fails, which leaves the second channel without a block.
    memory.system.failAllocationsAfter = 1;
    Sample sample;
    sample.allocateData(2, 16, 44100, 100);
    EXPECT_TRUE(sample.data16[0].isAllocated());
    EXPECT_FALSE(sample.data16[1].isAllocated());
    EXPECT_FALSE(sample.channelsReady());
}

TEST(SampleTest, ChannelsReadyNeedsChannels)
{
    FakeSampleMemoryScope memory;
    Sample sample;
    sample.allocateData(1, 16, 44100, 10);
    sample.channelCount = 0;
    EXPECT_FALSE(sample.channelsReady());
}

TEST(SampleTest, MemorySize)
{
    // The first size uses the width of the format in memory, the second bitsPerSample: 1000 frames
    // of 2 channels are 4000 bytes as 16-bit but 2000 at 8 bits. A frame count of -1 is taken as
    // unsigned, 4294967295.
    const struct {
        int format, bits, frames, channels, streamLimit;
        int64_t inMemory, atFileDepth;
    } cases[] = {
        {kSample24Bit, 24, 1000, 2, 0, 6000, 6000},
        {kSample16Bit, 8, 1000, 2, 0, 4000, 2000},
        {kSampleFloat, 16, 1000, 1, 0, 4000, 2000},
        {kSample16Bit, 16, 1000, 2, 1000, 1000, 1000},
        {kSampleNoData, 16, 1000, 2, 0, 0, 0},
        {kSample16Bit, 16, -1, 1, 0, 2 * 4294967295LL, 2 * 4294967295LL},
    };
    for (const auto& c : cases) {
        Sample sample;
        sample.format = c.format;
        sample.bitsPerSample = c.bits;
        sample.frameCount = c.frames;
        sample.channelCount = c.channels;
        sample.streamLimit = c.streamLimit;
        EXPECT_EQ(sample.memorySize(false), c.inMemory);
        EXPECT_EQ(sample.memorySize(true), c.atFileDepth);
    }
}

TEST(SampleTest, DestructionFreesEveryBlock)
{
    FakeSampleMemoryScope memory;
    {
        Sample sample;
        sample.allocateData(2, 16, 44100, 10);
        sample.allocateData(2, 32, 44100, 10);
        // The 32-bit allocation does not release the two 16-bit blocks, so the destructor has both
        // sets to free.
        EXPECT_EQ(memory.system.liveBlocks(), 4u);
    }
    EXPECT_EQ(memory.system.liveBlocks(), 0u);
}

TEST(SampleTest, Extended80)
{
    // Sign and exponent come first, big-endian: 0x400E is 16398, less the bias 16383 gives 15, and
    // the mantissa 0xAC44 / 0x8000 times 2^15 is 44100.
    const struct {
        uint8_t bytes[10];
        double value;
    } cases[] = {
        {{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, 44100.0},
        {{0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}, 48000.0},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0.0},
        {{0xC0, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, -44100.0},
        {{0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}, 1.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(readExtended80(c.bytes), c.value);
    const uint8_t huge[10] = {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_TRUE(std::isinf(readExtended80(huge)));
}

} // namespace
