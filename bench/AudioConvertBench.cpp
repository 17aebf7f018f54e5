/*
 * Measures how fast SampleConverter turns one block of samples from one buffer format into
 * another. Each registered case names a source and a destination format, and convert() prepares
 * the input and the converter once before the timed loop. The loop then repeats the same
 * conversion over the same memory, so neither setup nor file access is in the figures.
 */
#include "audio/SampleConverter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

using audio::SampleConverter;
using audio::BufferFormat;

namespace {

constexpr int kFrames = 4096; // a large driver block, well inside the caches

// Converts one block per iteration; reports samples (per channel, frames for
// mono) per second.
void convert(benchmark::State& state, BufferFormat from, BufferFormat to)
{
    int channels = from.channels == 1 ? 1 : 2;
    std::vector<float> floats(size_t(kFrames) * 2);
    for (size_t i = 0; i < floats.size(); ++i)
        floats[i] = 0.9f * std::sin(0.01f * float(i));
    // Sized for the largest layout, two channels of four bytes: 4096 * 2 * 4 = 32768 bytes, enough
    // for an interleaved stereo block in a single buffer.
    std::vector<uint8_t> in(size_t(kFrames) * 2 * 4), outA(size_t(kFrames) * 2 * 4), outB(size_t(kFrames) * 2 * 4);
    // Float input needs real sample values, because arbitrary bytes could form NaNs or huge
    // numbers. For integer formats any byte pattern is a valid sample.
    if (from.isFloat && from.bits == 32)
        std::memcpy(in.data(), floats.data(), in.size());
    else
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = uint8_t(i * 131 + 7);
    // The second channel starts halfway, at byte 16384, which is just past 4096 samples of four
    // bytes.
    const void* src[] = {in.data(), in.data() + in.size() / 2};
    void* dst[] = {outA.data(), outB.data()};
    SampleConverter converter(from, to);
    for (auto _ : state) {
        converter(src, 0, dst, 0, kFrames);
        // Makes the compiler treat the output as read, so the conversion cannot be dropped.
        benchmark::ClobberMemory();
    }
    state.counters["samples/s"] =
        benchmark::Counter(double(state.iterations()) * kFrames * channels, benchmark::Counter::kIsRate);
}

constexpr BufferFormat kFloat{1, false, true, 32};
constexpr BufferFormat mono(int bits) { return {1, false, false, bits}; }
constexpr BufferFormat splitOf(BufferFormat s) { return {2, false, s.isFloat, s.bits}; }
constexpr BufferFormat interleavedOf(BufferFormat s) { return {2, true, s.isFloat, s.bits}; }

} // namespace

BENCHMARK_CAPTURE(convert, Float_to_Int16, kFloat, mono(16));
BENCHMARK_CAPTURE(convert, Int16_to_Float, mono(16), kFloat);
BENCHMARK_CAPTURE(convert, Float_to_Int24, kFloat, mono(24));
BENCHMARK_CAPTURE(convert, Int24_to_Float, mono(24), kFloat);
BENCHMARK_CAPTURE(convert, Float_to_Int32, kFloat, mono(32));
BENCHMARK_CAPTURE(convert, Int32_to_Float, mono(32), kFloat);
BENCHMARK_CAPTURE(convert, Int8_to_Float, mono(8), kFloat);
BENCHMARK_CAPTURE(convert, Float_to_Float, kFloat, kFloat);
BENCHMARK_CAPTURE(convert, Int24_to_Int16, mono(24), mono(16));
BENCHMARK_CAPTURE(convert, SplitFloat_to_InterleavedInt16, splitOf(kFloat), interleavedOf(mono(16)));
BENCHMARK_CAPTURE(convert, InterleavedInt16_to_SplitFloat, interleavedOf(mono(16)), splitOf(kFloat));
BENCHMARK_CAPTURE(convert, SplitFloat_to_InterleavedInt24, splitOf(kFloat), interleavedOf(mono(24)));
