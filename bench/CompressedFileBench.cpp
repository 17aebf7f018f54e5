/*
 * Times the file classes behind patches and wave pools: writing a patch as compressed lines,
 * inflating it again, and reading a wave of coded frames in pieces. Each case makes its own file
 * in the temporary folder and deletes it after the loop. The load and wave cases prepare their
 * input before timing starts, while for the save case writing the file is itself the work
 * measured.
 */
#include "gp/CompressedFile.h"
#include "gp/WavePoolFile.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kHeaderSize = 36;
constexpr int kLines = 200000; // about a 4096-zone program

std::string benchFile(const char* name)
{
    // The process id keeps runs at the same time apart, and the name given by each case keeps the
    // cases apart.
    return (std::filesystem::temp_directory_path() / (std::string("gw-bench-") + std::to_string(::getpid()) + name))
        .string();
}

LocationPath pathOf(const std::string& text)
{
    LocationPath path;
    path.parseNative(text.c_str(), kStyleNative);
    return path;
}

// Writes a patch the way the savers do: header raw, then one formatted line
// per value, all through deflate.
void writePatch(const std::string& file)
{
    CompressedFile out;
    out.open(pathOf(file), true, true, false, makeTypeCode("QwKI"));
    const char header[kHeaderSize] = {};
    out.finishCompression(header, kHeaderSize);
    // The value grows by 1e-6 per line, the last digit that %g prints here: 0.25, 0.250001 and so
    // on to 0.449999. No two lines are the same, so the text does not shrink to one repeated line.
    for (int i = 0; i < kLines; ++i)
        writeFormattedLine(out, 3, "<V name=\"%s\" value=\"%g\"/>", "cutoff", 0.25 + i * 1e-6);
    out.close();
}

void BM_PatchSaveLines(benchmark::State& state)
{
    const std::string file = benchFile("save.qzi");
    for (auto _ : state)
        writePatch(file);
    std::remove(file.c_str());
    state.counters["lines/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kLines,
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PatchSaveLines)->Unit(benchmark::kMillisecond);

// Loading inflates the text twice: once to count lines, once to parse.
void BM_PatchLoadInflate(benchmark::State& state)
{
    const std::string file = benchFile("load.qzi");
    writePatch(file);
    // Argument 0 inflates the text once, argument 1 counts the lines first; the difference in time
    // is the price of the counting pass.
    const bool countFirst = state.range(0) != 0;
    std::vector<char> buffer(CompressedFile::kBufferSize);
    int64_t bytes = 0;
    for (auto _ : state) {
        CompressedFile in;
        in.open(pathOf(file), false, false, false, kAnyFileType);
        char header[kHeaderSize];
        // The 36 header bytes are taken raw before any inflating read, matching the size that
        // writePatch hands over.
        in.readRawBytes(header, kHeaderSize);
        if (countFirst)
            benchmark::DoNotOptimize(in.countLines(kHeaderSize));
        // Ends on zero or a negative result. Only bytes returned by read() are added, so the
        // counting pass lowers the rate instead of adding to the amount.
        for (int got; (got = in.read(buffer.data(), static_cast<int>(buffer.size()))) > 0;)
            bytes += got;
    }
    std::remove(file.c_str());
    state.counters["text MB/s"] = benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PatchLoadInflate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A container reader stand-in with one wave of coded frames.
class BenchWavePool : public WaveSegmentSource {
public:
    int load(const LocationPath&) override { return 0; }
    int waveCount() const override { return 1; }
    int waveChannels(int) const override { return 2; }
    const char* waveName(int) const override { return "wave"; }
    // Has nothing to scan: the benchmark fills frames itself before a WavePoolFile uses the pool.
    bool scanCompressedWave(int) override { return true; }
    int frameCount() const override { return static_cast<int>(frames.size()); }
    // The index is not checked; it must lie between 0 and frameCount() - 1.
    const GigaFrame& frame(int index) const override { return frames[static_cast<size_t>(index)]; }

    std::vector<GigaFrame> frames;
};

void BM_WavePoolRead(benchmark::State& state)
{
    constexpr int kFrames = 4000; // 16 MB of output
    const std::string file = benchFile("pool.gig");
    BenchWavePool pool;
    {
        // The fixed seed gives the same frame data in every run, which keeps results comparable.
        std::mt19937 random(1);
        std::string bytes;
        for (int i = 0; i < kFrames; ++i) {
            GigaFrame f;
            f.mode = kGigaFrameBothCoded;
            f.dataBytes = 2048;
            // Taken before the frame's bytes are appended, so it is the frame's start in the file:
            // frame 3 begins at 3 * 2048 = 6144.
            f.dataOffset = static_cast<uint32_t>(bytes.size());
            pool.frames.push_back(f);
            // The subtraction is unsigned and wraps for small remainders, but the cast to char
            // brings the result back to -3 to 3.
            for (int k = 0; k < 2048; ++k)
                bytes += static_cast<char>(random() % 7 - 3);
        }
        FILE* out = std::fopen(file.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
    }
    LocationPath location = pathOf(file);
    // Turns the file's own element into the container root, below which the group and wave names
    // are appended. The last name is the one BenchWavePool::waveName returns.
    location.element(location.elementCount() - 1).kind = kElementGigaRoot;
    location.append(LocationPath::fromName("s", true));
    location.append(LocationPath::fromName("wave", false));

    const int piece = static_cast<int>(state.range(0));
    std::vector<char> buffer(static_cast<size_t>(piece));
    int64_t bytes = 0;
    for (auto _ : state) {
        // Opened again in each iteration so that every pass reads the wave from its start; the
        // pool and its frame table are shared by all passes.
        WavePoolFile wave(&pool);
        wave.open(location, false, false, false, kAnyFileType);
        for (int got; (got = wave.read(buffer.data(), piece)) > 0;)
            bytes += got;
    }
    std::remove(file.c_str());
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsRate);
}
// The larger piece needs about a sixteenth of the read calls for the same output, which shows what
// the calls themselves cost.
BENCHMARK(BM_WavePoolRead)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);

} // namespace
