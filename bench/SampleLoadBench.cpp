/*
 * Measures how fast WAV files load into sample memory, against a plain read of the same bytes as
 * the yardstick. Two noise files of about 100 MB, 24-bit and 16-bit, are written on first use and
 * shared by the benchmarks that follow. Each benchmark passes one of them to plainRead or load,
 * which make sure the heap exists, repeat the work and report megabytes per second. The cold
 * variants push the file out of the page cache before each iteration, outside the measured time.
 */
#include "Engine/Samples/Sample.h"
#include "gp/File.h"
#include "gp/MemoryBlock.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 48000;

// A WAV file of about `bytes` of stereo frames at a depth, made once per
// process in a folder of its own and removed at exit.
class BenchFile {
public:
    BenchFile(int bits, size_t bytes) : mBits(bits)
    {
        // mkdtemp overwrites the X's in place, so this has to be a writable array and not a
        // pointer to a literal.
        char folder[] = "/tmp/gw-sample-bench-XXXXXX";
        if (!mkdtemp(folder))
            std::abort();
        mFolder = folder;
        mPath = mFolder + "/bench" + std::to_string(bits) + ".wav";
        const uint32_t frameBytes = 2 * bits / 8;
        // Rounds down to whole frames: at 24 bits a frame is 6 bytes, so 104857600 becomes
        // 104857596; at 16 bits nothing is lost.
        const uint32_t dataBytes = static_cast<uint32_t>(bytes / frameBytes * frameBytes);
        std::FILE* f = std::fopen(mPath.c_str(), "wb");
        // WAV numbers are little-endian, so the low byte goes out first whatever the host's order:
        // 48000 (0xBB80) as a u32 becomes 80 BB 00 00.
        auto u16 = [&](uint32_t v) { std::fputc(v & 0xFF, f); std::fputc((v >> 8) & 0xFF, f); };
        auto u32 = [&](uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
        std::fputs("RIFF", f);
        // The RIFF size leaves out its own first 8 bytes: 44 bytes of header less 8 is 36, plus
        // the data.
        u32(dataBytes + 36);
        std::fputs("WAVEfmt ", f);
        // The format chunk is 16 bytes long: tag 1 for plain PCM, two channels, the rate, bytes
        // per second, bytes per frame and bits per sample, in this fixed order.
        u32(16);
        u16(1);
        u16(2);
        u32(kRate);
        u32(kRate * frameBytes);
        u16(frameBytes);
        u16(static_cast<uint32_t>(bits));
        std::fputs("data", f);
        u32(dataBytes);
        std::vector<unsigned char> block(1 << 20);
        uint32_t seed = 1;
        // Takes the top byte of each step, since the low bits of such a generator repeat after
        // short periods.
        for (unsigned char& b : block)
            b = static_cast<unsigned char>((seed = seed * 1664525u + 1013904223u) >> 24);
        // One noise block of 1 MiB is written over and over, the last time cut to what is left, so
        // the data chunk matches the size in the header exactly.
        for (uint32_t written = 0; written < dataBytes;) {
            const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(block.size()), dataBytes - written);
            std::fwrite(block.data(), 1, n, f);
            written += n;
        }
        std::fclose(f);
        mSize = dataBytes + 44;
    }
    ~BenchFile() { std::filesystem::remove_all(mFolder); }

    LocationPath location() const
    {
        LocationPath path;
        path.parseNative(mPath.c_str(), kStyleNative);
        return path;
    }
    double megabytes() const { return mSize / 1e6; }
    size_t size() const { return mSize; }

    // Drops the file from the page cache, so the next read comes from disk.
    void dropFromCache() const
    {
        // The sync has to come before the advice, because the kernel does not discard pages still
        // waiting to be written. Offset 0 with length 0 means the whole file.
        const int fd = ::open(mPath.c_str(), O_RDONLY);
        if (fd >= 0) {
            ::fdatasync(fd);
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
        }
    }

private:
    int mBits;
    std::string mFolder;
    std::string mPath;
    size_t mSize = 0;
};

// The file is made at the first call, so a run filtered to 16-bit benchmarks never writes this
// one. The call is made before the measuring loop starts, which keeps the writing out of the
// figures.
const BenchFile& file24()
{
    static BenchFile file(24, 100u << 20);
    return file;
}

const BenchFile& file16()
{
    static BenchFile file(16, 100u << 20);
    return file;
}

void ensureHeap()
{
    // Runs once per process; the paging flag is set before the heap is created, and later calls
    // only check the stored result.
    static bool created = [] {
        // Locking measures the system's page locking, not the conversion.
        disableMemoryPaging = false;
        return createSampleHeap() == kMemoryOk;
    }();
    if (!created)
        std::abort();
}

void report(benchmark::State& state, const BenchFile& file)
{
    state.counters["MB/s"] = benchmark::Counter(file.megabytes() * static_cast<double>(state.iterations()),
                                                benchmark::Counter::kIsRate);
}

// The figure to beat: the same file read, in the loader's chunk size, into
// fresh sample memory of the file's size, as any loader must place its bytes.
void plainRead(benchmark::State& state, const BenchFile& file, bool cold)
{
    ensureHeap();
    // 98304 bytes, which is 16384 frames at 24 bits or 24576 at 16 bits.
    constexpr int kChunk = 0x18000;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            file.dropFromCache();
            state.ResumeTiming();
        }
        // Allocated anew in each iteration, so the cost of getting the memory counts here too.
        MemoryBlock memory;
        if (memory.allocate(file.size(), false) != kMemoryOk)
            state.SkipWithError("no memory");
        File f;
        if (f.open(file.location(), false, false, false, kAnyFileType) != kFileOk)
            state.SkipWithError("cannot open");
        char* to = static_cast<char*>(memory.data());
        for (size_t done = 0; done < file.size();) {
            const int n = f.read(to + done, static_cast<int>(std::min<size_t>(kChunk, file.size() - done)));
            // An error or an early end of the file leaves the loop, which would otherwise never
            // finish.
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        benchmark::DoNotOptimize(to);
        f.close();
    }
    report(state, file);
}

// The expected format is checked after each load, so a load that ends in another format is
// reported as an error and not as a speed. Only the resampling benchmark passes a target rate,
// 44100 against the file's 48000; the others pass 0.
void load(benchmark::State& state, const BenchFile& file, bool asFloat, int32_t targetRate, int expectedFormat,
          bool cold = false)
{
    ensureHeap();
    const LocationPath location = file.location();
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            file.dropFromCache();
            state.ResumeTiming();
        }
        Sample sample;
        // The wanted format and rate are set before loadFromFile, which does the work being timed.
        sample.asFloat = asFloat;
        sample.targetRate = targetRate;
        if (sample.loadFromFile(location, true, 0) != kLoadOk || sample.format != expectedFormat)
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(sample.channel(sample.format, 1).frame0);
    }
    report(state, file);
}

void BM_ReadFile24(benchmark::State& state) { plainRead(state, file24(), false); }
void BM_ReadFile24Cold(benchmark::State& state) { plainRead(state, file24(), true); }
void BM_Load24To24Cold(benchmark::State& state) { load(state, file24(), false, 0, kSample24Bit, true); }
void BM_Load24To24(benchmark::State& state) { load(state, file24(), false, 0, kSample24Bit); }
void BM_Load24ToFloat(benchmark::State& state) { load(state, file24(), true, 0, kSampleFloat); }
void BM_Load24To24Resampled(benchmark::State& state) { load(state, file24(), false, 44100, kSample24Bit); }
void BM_ReadFile16(benchmark::State& state) { plainRead(state, file16(), false); }
void BM_Load16To16(benchmark::State& state) { load(state, file16(), false, 0, kSample16Bit); }
void BM_Load16ToFloat(benchmark::State& state) { load(state, file16(), true, 0, kSampleFloat); }

// Real time is used because processor time would leave out the waiting for the disk, which matters
// most in the cold runs.
BENCHMARK(BM_ReadFile24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Load24To24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Load24ToFloat)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Load24To24Resampled)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadFile24Cold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Load24To24Cold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadFile16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Load16To16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Load16ToFloat)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
