#include "Engine/Core/DiskStreamer.h"
#include "Engine/Render/Kernels/FrameFormats.h"
#include "Engine/Render/SampleReader.h"
#include "Engine/Render/StreamSlot.h"
#include "Engine/Samples/Sample.h"
#include "gp/MemoryBlock.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

// The render's cost of a streamed voice against the same voice read from
// memory: ns per output frame of one stereo voice in 512-frame sub-blocks,
// for each format, at the recorded speed and at a ratio that interpolates.
// The voice loops over a region that, once the window is primed, the window
// holds, so the timed reads are the render's alone; the worker's file reads
// run outside the timing.

namespace {

constexpr int kFrames = 1 << 16;
constexpr int kBlock = 512;
constexpr int kWindowFrames = 1 << 15;

// A stereo WAV file of a sine at a depth (32: float), loaded as the engine
// loads it; the folder goes at exit.
class BenchSample {
public:
    explicit BenchSample(int bits)
    {
        char folder[] = "/tmp/gw-stream-bench-XXXXXX";
        if (!mkdtemp(folder))
            std::abort();
        mFolder = folder;
        const std::string path = mFolder + "/s.wav";
        const uint32_t frameBytes = 2 * bits / 8;
        const uint32_t dataBytes = kFrames * frameBytes;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        auto u16 = [&](uint32_t v) { std::fputc(v & 0xFF, f); std::fputc((v >> 8) & 0xFF, f); };
        auto u32 = [&](uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
        std::fputs("RIFF", f);
        u32(dataBytes + 36);
        std::fputs("WAVEfmt ", f);
        u32(16);
        u16(bits == 32 ? 3 : 1);
        u16(2);
        u32(44100);
        u32(44100 * frameBytes);
        u16(frameBytes);
        u16(static_cast<uint32_t>(bits));
        std::fputs("data", f);
        u32(dataBytes);
        for (int k = 0; k < 2 * kFrames; ++k) {
            const double v = 0.6 * std::sin(0.013 * k);
            if (bits == 32) {
                const float x = static_cast<float>(v);
                uint32_t raw;
                std::memcpy(&raw, &x, 4);
                u32(raw);
            } else {
                const int32_t x = static_cast<int32_t>(v * ((1 << (bits - 1)) - 1));
                for (int b = 0; b < bits / 8; ++b)
                    std::fputc((x >> (8 * b)) & 0xFF, f);
            }
        }
        std::fclose(f);
        LocationPath location;
        location.parseNative(path.c_str(), kStyleNative);
        if (sample.loadFromFile(location, true, 0) != kLoadOk)
            std::abort();
    }
    ~BenchSample() { std::filesystem::remove_all(mFolder); }

    Sample sample;

private:
    std::string mFolder;
};

void ensureHeap()
{
    static const bool made = [] {
        disableMemoryPaging = false;
        return createSampleHeap() == kMemoryOk;
    }();
    if (!made)
        std::abort();
}

// Arguments: bits (32: float), ratio in 1/1000, streamed.
void BM_StreamedRead(benchmark::State& state)
{
    ensureHeap();
    const int bits = static_cast<int>(state.range(0));
    const double ratio = static_cast<double>(state.range(1)) / 1000.0;
    const bool streamedVoice = state.range(2) != 0;
    BenchSample s(bits);
    LoopRecord loops[kLoopRecords];
    loops[0].loopStart = 1000;
    loops[0].loopLength = 12000;
    loops[0].mode = kLoopUntilEnd;
    ReadStart from;
    from.loopIndex = 0;
    SampleReader reader;
    reader.start(&s.sample, loops, from);

    DiskStreamer streamer;
    StreamSlot* slot = nullptr;
    if (streamedVoice) {
        StreamingSettings settings;
        settings.enabled = true;
        settings.voices = 1;
        const int frameBytes = bytesPerSampleCode(s.sample) * 2;
        settings.windowBytes = kWindowFrames * frameBytes;
        settings.preloadBytes = kWindowFrames / 2 * frameBytes;
        if (!streamer.configure(settings, DiskStreamer::Mode::Manual) || !(slot = streamer.attach(s.sample, 0)))
            std::abort();
    }
    std::vector<float> left(kBlock), right(kBlock);
    ReadBuffers buffers;
    buffers.out[0] = left.data();
    buffers.out[1] = right.data();
    const auto read = [&]() {
        return slot ? reader.readStreamed(*slot, buffers, kBlock, ratio, ReadFlags::None)
                    : reader.read(buffers, kBlock, ratio, ReadFlags::None);
    };
    // Prime the window and let the loop settle into it.
    for (int b = 0; b < 200; ++b) {
        read();
        streamer.serviceRequests();
    }
    int64_t frames = 0;
    for (auto _ : state) {
        const ReadResult r = read();
        benchmark::DoNotOptimize(left.data());
        frames += r.frames;
        if (r.status == ReadStatus::Done)
            state.SkipWithError("the voice ended");
        if (slot && slot->requestPending.load(std::memory_order_relaxed)) {
            state.PauseTiming();
            streamer.serviceRequests();
            state.ResumeTiming();
        }
    }
    state.counters["ns/frame"] = benchmark::Counter(static_cast<double>(frames),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["dropouts"] = static_cast<double>(streamer.dropouts());
}

void formatsAndSpeeds(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"bits", "ratio", "streamed"});
    for (int bits : {16, 24, 32})
        for (int ratio : {1000, 1370})
            for (int streamed : {0, 1})
                b->Args({bits, ratio, streamed});
}

BENCHMARK(BM_StreamedRead)->Apply(formatsAndSpeeds);

} // namespace
