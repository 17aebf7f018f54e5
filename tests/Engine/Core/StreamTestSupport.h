#pragma once

// Streamed samples for the streaming tests: WAV files of random frames,
// loaded as the engine loads them, and a voice played twice, from memory and
// through a stream slot, block by block.

#include "Engine/Core/DiskStreamer.h"
#include "Engine/Render/Kernels/FrameFormats.h"
#include "Engine/Render/PitchFollower.h"
#include "Engine/Render/SampleReader.h"
#include "Engine/Samples/Sample.h"

#include "support/FakeSampleMemory.h"
#include "support/FileBytes.h"
#include "support/NativePath.h"
#include "support/TempDir.h"
#include "support/WavFixture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace stream_test {

// A WAV file of random frames at a depth (32: float) and its loaded sample.
inline std::unique_ptr<Sample> writeAndLoad(const TempDir& dir, const std::string& name, int bits, int channels,
                                            int frames, uint32_t seed)
{
    std::mt19937 random(seed);
    std::string data;
    if (bits == 32) {
        std::uniform_real_distribution<float> value(-1.0f, 1.0f);
        std::vector<float> values(static_cast<size_t>(frames) * channels);
        for (float& v : values)
            v = value(random);
        data = floatLE(values);
    } else {
        const int32_t top = (1 << (bits - 1)) - 1;
        std::uniform_int_distribution<int32_t> value(-top, top);
        std::vector<int32_t> values(static_cast<size_t>(frames) * channels);
        for (int32_t& v : values)
            v = value(random);
        data = pcmLE(values, bits);
    }
    writeFileBytes(dir.file(name), wavFile({channels, bits, 44100}, data));
    auto sample = std::make_unique<Sample>();
    if (sample->loadFromFile(nativePath(dir.file(name)), true, 0) != kLoadOk)
        return nullptr;
    return sample;
}

// The file at name loaded again as a streaming group loads it: streamLimit
// bytes of frames from preloadStart on, with every frame before them, held
// in memory.
inline std::unique_ptr<Sample> loadStreamed(const TempDir& dir, const std::string& name, int32_t streamLimit,
                                            int32_t preloadStart)
{
    auto sample = std::make_unique<Sample>();
    sample->streamLimit = streamLimit;
    if (sample->loadFromFile(nativePath(dir.file(name)), true, preloadStart) != kLoadOk)
        return nullptr;
    return sample;
}

// Settings whose window holds windowFrames frames of the sample's format,
// half of them preloaded.
inline StreamingSettings settingsFor(const Sample& sample, int32_t windowFrames, int voices = 4)
{
    const int32_t frameBytes = bytesPerSampleCode(sample) * sample.channelCount;
    StreamingSettings s;
    s.enabled = true;
    s.windowBytes = windowFrames * frameBytes;
    s.preloadBytes = windowFrames / 2 * frameBytes;
    s.voices = voices;
    return s;
}

// The output of one read of a voice.
struct Block {
    std::vector<float> out[2];
    ReadResult result;
};

// Per-frame pitch ratios of a block, or none.
using PitchFill = std::function<void(float* pitch, int frames, int block)>;

// One voice's reads into its own buffers.
class VoicePlayer {
public:
    VoicePlayer() : mLeft(kRenderSubBlockFrames), mRight(kRenderSubBlockFrames), mPitch(kRenderSubBlockFrames) {}

    template <class Read>
    Block read(int frames, int blockIndex, const PitchFill& fill, Read read)
    {
        ReadBuffers buffers;
        buffers.out[0] = mLeft.data();
        buffers.out[1] = mRight.data();
        buffers.pitch = mPitch.data();
        ReadFlags flags = ReadFlags::None;
        if (fill) {
            fill(mPitch.data(), frames, blockIndex);
            flags = ReadFlags::PitchBuffer;
        }
        Block b;
        b.result = read(buffers, flags);
        for (int c = 0; c < 2; ++c)
            b.out[c].assign(buffers.out[c], buffers.out[c] + b.result.frames);
        return b;
    }

private:
    std::vector<float> mLeft, mRight, mPitch;
};

// A pitch follower whose ratio depends on the frames it hears, so that a
// voice that plays other frames also moves otherwise.
class ListeningFollower final : public PitchFollower {
public:
    void beginBlock(int) noexcept override {}
    void setInputBuffer(const float* audio) noexcept override { mInput = audio; }
    float pitchRatioAt(int index) noexcept override
    {
        mLevel = 0.9f * mLevel + 0.1f * std::fabs(*mInput);
        return 0.8f + mLevel + 0.001f * static_cast<float>(index % 7);
    }
    void endBlock() noexcept override {}

private:
    const float* mInput = nullptr;
    float mLevel = 0.0f;
};

// One voice read twice, from memory and through a stream slot, block by
// block with the same pitch (and each with its own follower when asked).
struct TwinVoice {
    void start(const Sample& sample, const LoopRecord* loops, const ReadStart& from)
    {
        start(sample, sample, loops, from);
    }
    // The same voice of the whole sample and of a sample that holds only
    // its streamed head.
    void start(const Sample& whole, const Sample& streamedSample, const LoopRecord* loops, const ReadStart& from)
    {
        inMemory.start(&whole, loops, from);
        streamed.start(&streamedSample, loops, from);
    }
    // The in-memory block, then the streamed one.
    std::pair<Block, Block> read(StreamSlot& slot, int frames, int block, double ratio, const PitchFill& fill = {},
                                 bool follow = false)
    {
        const ReadFlags extra = follow ? ReadFlags::FollowerSet : ReadFlags::None;
        Block expected = memoryVoice.read(frames, block, fill, [&](const ReadBuffers& buffers, ReadFlags flags) {
            return inMemory.read(buffers, frames, ratio, flags | extra, follow ? &memoryFollower : nullptr);
        });
        Block actual = streamVoice.read(frames, block, fill, [&](const ReadBuffers& buffers, ReadFlags flags) {
            return streamed.readStreamed(slot, buffers, frames, ratio, flags | extra,
                                         follow ? &streamFollower : nullptr);
        });
        return {std::move(expected), std::move(actual)};
    }

    SampleReader inMemory;
    SampleReader streamed;
    VoicePlayer memoryVoice;
    VoicePlayer streamVoice;
    ListeningFollower memoryFollower;
    ListeningFollower streamFollower;
};

// Block sizes that vary, as a host's do.
inline int blockFrames(int block)
{
    static const int sizes[] = {512, 128, 333, 512, 64, 500, 511, 1, 256, 480};
    return sizes[block % (sizeof(sizes) / sizeof(sizes[0]))];
}

} // namespace stream_test
