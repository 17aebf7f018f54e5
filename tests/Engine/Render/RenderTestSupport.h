#pragma once

// Synthetic samples for the render tests: channel data laid out as the render
// reads it (16 frames of room on either side of the frames) in allocations of
// exactly that size, so that AddressSanitizer reports any read beyond them.
// Every frame, room included, holds a 16-bit integer, so the float, 24-bit
// and 16-bit copies of a sample hold exactly the same values.

#include "Engine/Render/Kernels/FrameFormats.h"
#include "Engine/Render/PitchFollower.h"
#include "Engine/Render/Kernels/RenderKernels.h"
#include "Engine/Render/SampleReader.h"
#include "Engine/Samples/Sample.h"

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace render_test {

// The plain kernels and the best ones this processor runs, for tests that
// check both give the same bits.
inline const render::RenderKernels kPlainKernels = render::RenderKernels::forLevel(platform::SimdLevel::Plain);
inline const render::RenderKernels kBestKernels = render::RenderKernels::forLevel(platform::detectedSimdLevel());

enum class Format { Float, Int24, Int16 };
constexpr Format kAllFormats[] = {Format::Float, Format::Int24, Format::Int16};

inline const char* formatName(Format f)
{
    return f == Format::Float ? "float" : f == Format::Int24 ? "24-bit" : "16-bit";
}

// A loop record as a zone holds it.
inline LoopRecord loop(int32_t start, int32_t length, uint8_t mode, int32_t count = 0, bool alternating = false,
                       int32_t xfade = 0)
{
    LoopRecord r;
    r.loopStart = start;
    r.loopLength = length;
    r.mode = mode;
    r.loopCount = count;
    r.alternatingLoop = alternating ? 1 : 0;
    r.xfadeLength = xfade;
    return r;
}

// A ramp frame's value identifies the frame: frame k (room included) holds
// k + kRampOffset as a 16-bit integer.
constexpr int kRampOffset = 100;

inline float intToFloat(int32_t v)
{
    return static_cast<float>(v) * (1.0f / 32768.0f);
}

// The frame a plain (uninterpolated) ramp output came from.
inline int rampFrame(float value)
{
    return static_cast<int>(std::lround(value * 32768.0f)) - kRampOffset;
}

class TestSample {
public:
    // value(channel, frame) for frames -16 .. frames + 15.
    TestSample(int frames, int channels, const std::function<int32_t(int, int)>& value)
        : mFrames(frames), mChannels(channels)
    {
        const int total = frames + 2 * kChannelRoomFrames;
        for (int c = 0; c < channels; ++c) {
            mFloat[c].reset(new float[total]);
            m24[c].reset(new uint8_t[3 * total]);
            m16[c].reset(new int16_t[total]);
            for (int k = 0; k < total; ++k) {
                const int32_t v = value(c, k - kChannelRoomFrames);
                mFloat[c][k] = intToFloat(v);
                const int32_t v24 = v * 256;
                m24[c][3 * k] = static_cast<uint8_t>(v24);
                m24[c][3 * k + 1] = static_cast<uint8_t>(v24 >> 8);
                m24[c][3 * k + 2] = static_cast<uint8_t>(v24 >> 16);
                m16[c][k] = static_cast<int16_t>(v);
            }
        }
        sample.frameCount = frames;
        sample.channelCount = channels;
        sample.pitchFactor = 1.0;
    }

    static std::unique_ptr<TestSample> ramp(int frames, int channels = 1)
    {
        return std::make_unique<TestSample>(frames, channels,
                                            [](int c, int k) { return k + kRampOffset + 4000 * c; });
    }

    int frames() const { return mFrames; }
    int channels() const { return mChannels; }

    const float* floatFrame0(int c) const { return mFloat[c].get() + kChannelRoomFrames; }
    const uint8_t* int24Frame0(int c) const { return m24[c].get() + 3 * kChannelRoomFrames; }
    const int16_t* int16Frame0(int c) const { return m16[c].get() + kChannelRoomFrames; }

    Sample sample;

private:
    int mFrames;
    int mChannels;
    std::unique_ptr<float[]> mFloat[2];
    std::unique_ptr<uint8_t[]> m24[2];
    std::unique_ptr<int16_t[]> m16[2];
};

// A follower that answers scripted ratios and remembers what it heard.
class ScriptedFollower : public PitchFollower {
public:
    void beginBlock(int) noexcept override { ++blocks; }
    void endBlock() noexcept override { ++endedBlocks; }
    void setInputBuffer(const float* audio) noexcept override { input = audio; }
    float pitchRatioAt(int index) noexcept override
    {
        heard.push_back(input ? *input : 0.0f);
        indices.push_back(index);
        return ratio(index);
    }

    std::function<float(int)> ratio = [](int) { return 1.0f; };
    const float* input = nullptr;
    std::vector<float> heard;
    std::vector<int> indices;
    int blocks = 0;
    int endedBlocks = 0;
};

// Everything one read takes besides the reader.
struct RenderOptions {
    double ratio = 1.0;                    // the voice's pitch ratio
    bool pitchBuffered = false;
    std::function<float(int)> pitch;       // per frame of the sub-block, when pitchBuffered
    bool loopStartModulated = false;
    bool loopLengthModulated = false;
    std::function<float(int)> loopStart;   // per control value
    std::function<float(int)> loopLength;
    PitchFollower* follower = nullptr;
    bool followerSets = true;
    const render::RenderKernels* kernels = nullptr; // the process's table when null

    ReadFlags flags() const
    {
        ReadFlags f = ReadFlags::None;
        if (pitchBuffered)
            f |= ReadFlags::PitchBuffer;
        if (followerSets)
            f |= ReadFlags::FollowerSet;
        if (loopStartModulated)
            f |= ReadFlags::LoopStartModulated;
        if (loopLengthModulated)
            f |= ReadFlags::LoopLengthModulated;
        return f;
    }
};

// What a reader rendered over several reads.
struct Rendered {
    std::vector<float> out[2];
    std::vector<float> pitch;    // the pitch buffer as each read left it
    std::vector<int> produced;   // per read
    bool ended = false;
    ReadStatus status = ReadStatus::Playing; // the strongest status seen
};

inline void renderOnce(Format format, const TestSample& s, SampleReader& reader, int frames,
                       const RenderOptions& options, Rendered& result)
{
    alignas(64) float out0[kRenderSubBlockFrames + 8];
    alignas(64) float out1[kRenderSubBlockFrames + 8];
    alignas(64) float pitch[kRenderSubBlockFrames];
    alignas(64) FixedPosition advance[kRenderSubBlockFrames];
    alignas(64) float startValues[kRenderSubBlockFrames / kLoopControlFrames + 1];
    alignas(64) float lengthValues[kRenderSubBlockFrames / kLoopControlFrames + 1];
    for (float& x : out0)
        x = -99.0f;
    for (float& x : out1)
        x = -99.0f;
    for (int j = 0; j < kRenderSubBlockFrames; ++j)
        pitch[j] = options.pitch ? options.pitch(j) : 1.0f;
    for (int j = 0; j <= kRenderSubBlockFrames / kLoopControlFrames; ++j) {
        startValues[j] = options.loopStart ? options.loopStart(j) : 0.0f;
        lengthValues[j] = options.loopLength ? options.loopLength(j) : 0.0f;
    }
    ReadBuffers buffers;
    buffers.out[0] = out0;
    buffers.out[1] = out1;
    buffers.pitch = pitch;
    buffers.advance = advance;
    buffers.loopStart = startValues;
    buffers.loopLength = lengthValues;

    const render::RenderKernels& kernels = options.kernels ? *options.kernels : render::renderKernels();
    const bool stereo = s.channels() > 1;
    ReadResult r;
    switch (format) {
    case Format::Float: {
        const float* ch[2] = {s.floatFrame0(0), stereo ? s.floatFrame0(1) : nullptr};
        r = reader.readFrames<FloatFrames>(ch, buffers, frames, options.ratio, options.flags(), options.follower,
                                           kernels);
        break;
    }
    case Format::Int24: {
        const uint8_t* ch[2] = {s.int24Frame0(0), stereo ? s.int24Frame0(1) : nullptr};
        r = reader.readFrames<Int24Frames>(ch, buffers, frames, options.ratio, options.flags(), options.follower,
                                           kernels);
        break;
    }
    case Format::Int16: {
        const int16_t* ch[2] = {s.int16Frame0(0), stereo ? s.int16Frame0(1) : nullptr};
        r = reader.readFrames<Int16Frames>(ch, buffers, frames, options.ratio, options.flags(), options.follower,
                                           kernels);
        break;
    }
    }
    result.produced.push_back(r.frames);
    for (int j = 0; j < r.frames; ++j) {
        result.out[0].push_back(out0[j]);
        if (stereo)
            result.out[1].push_back(out1[j]);
        result.pitch.push_back(pitch[j]);
    }
    result.status = std::max(result.status, r.status);
    if (r.status == ReadStatus::Done)
        result.ended = true;
}

// Renders up to total frames in reads of block frames; stops when the
// reader is done, or after a read that neither rendered all its frames nor
// ended the voice (the caller's frame checks then fail).
inline Rendered readAll(Format format, const TestSample& s, SampleReader& reader, int total, int block,
                       const RenderOptions& options = {})
{
    Rendered r;
    while (total > 0 && !r.ended) {
        const int n = std::min(total, block);
        renderOnce(format, s, reader, n, options, r);
        if (r.produced.back() < n && !r.ended)
            break; // no progress: the caller's check reports it
        total -= n;
    }
    return r;
}

// Where a test reader starts: frame 0, forwards or (direction -1) backwards
// from the mirrored position, with the zone's loop firstLoop loaded.
inline ReadStart startAt(int direction = 1, int firstLoop = kNoLoopIndex)
{
    ReadStart from;
    from.direction = direction;
    from.loopIndex = firstLoop;
    return from;
}

inline void setUpReader(SampleReader& reader, TestSample& s, const LoopRecord* loops, int direction = 1,
                        int firstLoop = kNoLoopIndex)
{
    reader.start(&s.sample, loops, startAt(direction, firstLoop));
}

inline std::vector<int> rampFrames(const std::vector<float>& out)
{
    std::vector<int> frames;
    for (float x : out)
        frames.push_back(rampFrame(x));
    return frames;
}

inline std::vector<int> range(int from, int to) // inclusive, either direction
{
    std::vector<int> r;
    if (from <= to)
        for (int k = from; k <= to; ++k)
            r.push_back(k);
    else
        for (int k = from; k >= to; --k)
            r.push_back(k);
    return r;
}

inline std::vector<int> concat(std::initializer_list<std::vector<int>> parts)
{
    std::vector<int> r;
    for (const auto& p : parts)
        r.insert(r.end(), p.begin(), p.end());
    return r;
}

} // namespace render_test
