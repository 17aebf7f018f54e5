/*
 * Renders one voice from a synthetic sample held in memory, so that the time is that of
 * SampleReader's inner loop without files or streaming. BenchSample stores the same wave in three
 * encodings and offers pointers to its first frame; the template argument of BM_VoiceRead selects
 * which of them goes to readFrames. startReader sets the reader to the beginning, once before the
 * timing and again whenever a read reports that the voice is done. The frames returned are summed
 * into the rate, and voiceReadArguments gives the three formats the same cases.
 */
#include "Engine/Render/Kernels/FrameFormats.h"
#include "Engine/Render/SampleReader.h"
#include "Engine/Samples/Sample.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

// Voice-frames per second of the main sample loop: one voice rendered in
// 512-frame sub-blocks, for each format, mono and stereo, at the recorded
// speed and at a ratio that interpolates, without a loop and with a short one,
// and with a per-frame pitch buffer.
// The kernels are those of the process's SIMD level (GW_SIMD=plain|sse2
// lowers it).

namespace {

// At ratio 1 an unlooped voice lasts 65536 / 512 = 128 sub-blocks before it must be restarted.
constexpr int kSampleFrames = 1 << 16;

// One channel layout per format with the render's room around the frames.
struct BenchSample {
    explicit BenchSample(int channels)
    {
        sample.frameCount = kSampleFrames;
        sample.channelCount = channels;
        // The room is added on both sides of the frames, for reads that reach past either end.
        const int total = kSampleFrames + 2 * kChannelRoomFrames;
        // Both channels are filled even for a mono sample; only channelCount tells the reader how
        // many to use.
        for (int c = 0; c < 2; ++c) {
            floats[c].assign(total, 0.0f);
            int24[c].assign(3 * total, 0);
            int16[c].assign(total, 0);
            for (int k = 0; k < total; ++k) {
                // The wave also runs through the room, as k counts from the start of the buffer. A
                // peak of 20000 fits 16 bits, and c shifts the phase so that the channels differ.
                const int32_t v = static_cast<int32_t>(20000.0 * std::sin(0.01 * k + c));
                floats[c][k] = static_cast<float>(v) / 32768.0f;
                // Scaling by 256 takes the 16-bit value to 24 bits, with a peak of 5120000 below
                // the limit of 8388608. The bytes go in lowest first: 1000 becomes 0x03E800,
                // stored as 00, E8, 03.
                const int32_t v24 = v * 256;
                int24[c][3 * k] = static_cast<uint8_t>(v24);
                int24[c][3 * k + 1] = static_cast<uint8_t>(v24 >> 8);
                int24[c][3 * k + 2] = static_cast<uint8_t>(v24 >> 16);
                int16[c][k] = static_cast<int16_t>(v);
            }
            // Frame 0 lies behind the leading room, three bytes per frame for the packed format.
            // The pointers refer to the vectors of this object, so those must not be resized
            // afterwards.
            floatFrame0[c] = floats[c].data() + kChannelRoomFrames;
            int24Frame0[c] = int24[c].data() + 3 * kChannelRoomFrames;
            int16Frame0[c] = int16[c].data() + kChannelRoomFrames;
        }
    }

    Sample sample;
    std::vector<float> floats[2];
    std::vector<uint8_t> int24[2];
    std::vector<int16_t> int16[2];
    const float* floatFrame0[2];
    const uint8_t* int24Frame0[2];
    const int16_t* int16Frame0[2];
};

enum class Format { Float, Int24, Int16 };

// The loop index alone decides whether the voice loops; the records are passed either way.
void startReader(SampleReader& reader, BenchSample& s, const LoopRecord* loops, bool looped)
{
    ReadStart from;
    from.loopIndex = looped ? 0 : kNoLoopIndex;
    reader.start(&s.sample, loops, from);
}

// Arguments: channels, ratio in 1/1000, loop length (0: none), pitch buffer.
template <Format F>
void BM_VoiceRead(benchmark::State& state)
{
    const int channels = static_cast<int>(state.range(0));
    const float ratio = static_cast<float>(state.range(1)) / 1000.0f;
    const int loopFrames = static_cast<int>(state.range(2));
    const ReadFlags flags = state.range(3) ? ReadFlags::PitchBuffer : ReadFlags::None;
    BenchSample s(channels);
    LoopRecord loops[kLoopRecords];
    // A length of 64 makes the loop run from 1000 to 1064, so at ratio 1 a sub-block of 512 frames
    // goes round it eight times.
    loops[0].loopStart = 1000;
    loops[0].loopLength = loopFrames;
    loops[0].mode = kLoopUntilEnd;

    // Static storage is shared by all runs of one instantiation, so this benchmark must not be run
    // on several threads.
    alignas(64) static float out[2][kRenderSubBlockFrames];
    alignas(64) static float pitch[kRenderSubBlockFrames];
    alignas(64) static FixedPosition advance[kRenderSubBlockFrames];
    ReadBuffers buffers;
    buffers.out[0] = out[0];
    buffers.out[1] = out[1];
    buffers.pitch = pitch;
    buffers.advance = advance;
    // Values swing between 0.99 and 1.01. They are filled in every case, but handed to use only
    // with the PitchBuffer flag.
    for (int j = 0; j < kRenderSubBlockFrames; ++j)
        pitch[j] = 1.0f + 0.01f * static_cast<float>(std::sin(0.05 * j));

    SampleReader reader;
    startReader(reader, s, loops, loopFrames > 0);
    int64_t rendered = 0;
    for (auto _ : state) {
        ReadResult r;
        // The format is chosen at compile time, so the timed loop holds no branch for it.
        if constexpr (F == Format::Float)
            r = reader.readFrames<FloatFrames>(s.floatFrame0, buffers, kRenderSubBlockFrames, ratio, flags);
        else if constexpr (F == Format::Int24)
            r = reader.readFrames<Int24Frames>(s.int24Frame0, buffers, kRenderSubBlockFrames, ratio, flags);
        else
            r = reader.readFrames<Int16Frames>(s.int16Frame0, buffers, kRenderSubBlockFrames, ratio, flags);
        benchmark::DoNotOptimize(out[0][0]);
        // Counts what was delivered, since the last read before the end can return less than a
        // full sub-block.
        rendered += r.frames;
        // An unlooped voice runs out and starts over here, inside the timing, so that later
        // iterations still have frames to render.
        if (r.status == ReadStatus::Done)
            startReader(reader, s, loops, loopFrames > 0);
    }
    state.counters["voiceFrames/s"] = benchmark::Counter(static_cast<double>(rendered), benchmark::Counter::kIsRate);
}

void voiceReadArguments(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"channels", "ratio_x1000", "loop", "pitch"});
    for (int channels : {1, 2}) {
        for (int ratio : {1000, 1414})
            for (int loop : {0, 64})
                b->Args({channels, ratio, loop, 0});
        // The pitch buffer is tried only without a loop at 1414, which makes five cases per
        // channel count and ten per format.
        b->Args({channels, 1414, 0, 1});
    }
}

BENCHMARK_TEMPLATE(BM_VoiceRead, Format::Int16)->Apply(voiceReadArguments);
BENCHMARK_TEMPLATE(BM_VoiceRead, Format::Int24)->Apply(voiceReadArguments);
BENCHMARK_TEMPLATE(BM_VoiceRead, Format::Float)->Apply(voiceReadArguments);

} // namespace
