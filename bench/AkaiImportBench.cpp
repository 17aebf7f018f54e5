// AKAI media from an image file in the page cache: a plain read of the image,
// the import of a program of 99 keygroups (four velocity zones each, samples
// loaded through the pool), and the keygroup walk of the access interface
// with the program kept between keygroups against read again for each.
#include "Engine/Import/Akai/AkaiImport.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Multi.h"
#include "Engine/Patch/PatchSampleLoader.h"
#include "Engine/Samples/SamplePool.h"
#include "gp/LocationPath.h"
#include "gp/MemoryBlock.h"
#include "support/AkaiImageWriter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

constexpr int kKeygroups = 99;
constexpr int kSamples = 24;
constexpr size_t kSampleFrames = 44100;

// Gives "S0" to "S23" for the indexes used here. The image writer and the keygroup zones both take
// their names from this function, so a zone's sample reference matches a stored sample exactly.
std::string sampleName(int index)
{
    char name[16];
    std::snprintf(name, sizeof name, "S%d", index);
    return name;
}

void ensureHeap()
{
    // The static's initialiser runs on the first call alone, so the paging flag is set before the
    // heap is created and the heap is created once. Later calls only test the kept result; a
    // failed creation ends the process, since no case can import without a heap.
    static bool created = [] {
        disableMemoryPaging = false;
        return createSampleHeap() == kMemoryOk;
    }();
    if (!created)
        std::abort();
}

// One image for every case, written once into the temporary folder.
struct Image {
    std::string path;
    AkaiReader reader{std::make_unique<platform::AkaiDeviceManager>("/nonexistent")};
    int device = -1;
    AkaiLocation volume;

    // Writes the volume to disk first, then installs the reader, and only then adds the image,
    // selects it and looks up its volume. The device number from akaiAddImage is kept for the
    // import case's location, and volume for the two keygroup cases.
    Image()
    {
        AkaiTestVolume v;
        v.name = "BENCH";
        for (int s = 0; s < kSamples; ++s) {
            AkaiTestSample sample;
            sample.name = sampleName(s);
            sample.frames = akaiTestRamp(kSampleFrames, s, 1);
            sample.loops = {{20001, 10000, 9999}};
            v.samples.push_back(sample);
        }
        AkaiTestProgram program;
        program.name = "BIG";
        program.s3000 = true;
        for (int k = 0; k < kKeygroups; ++k) {
            AkaiTestKeygroup g;
            // One key per keygroup: the first takes key 10 and the last, k = 98, key 108, which
            // stays inside the MIDI range of 0 to 127.
            g.lowKey = g.highKey = static_cast<uint8_t>(k + 10);
            g.filter = static_cast<uint8_t>(k % 2 ? 60 : 99);
            for (int z = 0; z < 4; ++z) {
                // The modulo wraps the sample index: keygroup 22 uses S22, S23, S0 and S1. The 396
                // zones therefore share 24 samples, and neighbouring keygroups have three of their
                // four in common.
                g.zones[static_cast<size_t>(z)].sample = sampleName((k + z) % kSamples);
                // The four zones cover 0 to 31, 32 to 63, 64 to 95 and 96 to 127, without gap or
                // overlap.
                g.zones[static_cast<size_t>(z)].lowVelocity = static_cast<uint8_t>(z * 32);
                g.zones[static_cast<size_t>(z)].highVelocity = static_cast<uint8_t>(z * 32 + 31);
            }
            program.keygroups.push_back(g);
        }
        v.programs.push_back(program);
        // The process id in the name keeps two runs at the same time from writing over each
        // other's image.
        path = (std::filesystem::temp_directory_path() / ("gw-akai-bench-" + std::to_string(::getpid()) + ".img"))
                   .string();
        writeAkaiImage({AkaiTestPartition{{v}}}).writeTo(path);
        installAkaiReader(&reader);
        device = akaiAddImage(path);
        akaiSelectDevice(device);
        akaiGetVolume(0, 0, volume);
    }
    ~Image()
    {
        // The installed pointer refers to the reader member, so it is withdrawn here, before the
        // members are destroyed.
        installAkaiReader(nullptr);
        std::filesystem::remove(path);
    }
};

Image& image()
{
    // Built on the first call, which every case makes ahead of its timed loop, so writing the
    // image is not measured. The destructor removes the file at normal program exit.
    static Image instance;
    return instance;
}

void BM_AkaiReadImage(benchmark::State& state)
{
    const std::string& path = image().path;
    const size_t size = std::filesystem::file_size(path);
    // Allocated once outside the loop; each iteration opens the file anew and reads it whole into
    // the same memory.
    std::vector<char> bytes(size);
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        in.read(bytes.data(), static_cast<std::streamsize>(size));
        benchmark::DoNotOptimize(bytes.data());
    }
    state.counters["MB/s"] = benchmark::Counter(double(size) * double(state.iterations()) / 1e6,
                                                benchmark::Counter::kIsRate);
}

void BM_AkaiImportProgram(benchmark::State& state)
{
    ensureHeap();
    Image& im = image();
    LocationPath location;
    location.makeAkaiLocation(im.device, 0, 0, String(), String(), String("BIG"));
    int zones = 0;
    for (auto _ : state) {
        // A new pool and loader for each iteration, so no sample loaded by the one before is found
        // again and each import pays for its loading.
        SamplePool pool;
        PatchSampleLoader loader(pool);
        loader.setInteractive(false);
        {
            // The multi lives in an inner scope so that its instrument and zones are gone before
            // releaseAll drops the samples they used. The zone count is copied out for the same
            // reason.
            Multi multi;
            AkaiImportContext context(multi, 0, &pool, loader);
            if (importAkaiProgram(context, location) != ImportStatus::Imported) {
                state.SkipWithError("import failed");
                return;
            }
            zones = multi.instrument(0)->numZones;
        }
        pool.releaseAll(true);
    }
    state.counters["zones"] = zones;
    // Counts each sample once at two bytes per frame, 24 * 44100 * 2 or about 2.1 MB per import,
    // however many zones refer to it.
    state.counters["sample MB/s"] = benchmark::Counter(double(kSamples * kSampleFrames * 2) * double(state.iterations())
                                                           / 1e6,
                                                       benchmark::Counter::kIsRate);
}

void BM_AkaiKeygroupsKept(benchmark::State& state)
{
    Image& im = image();
    AkaiProgramInfo program;
    // Read once before the timing starts; an iteration is then 99 keygroup lookups in the same
    // program record.
    akaiReadProgram(im.volume, "BIG", program);
    AkaiKeygroupInfo keygroup;
    for (auto _ : state)
        for (int k = 0; k < kKeygroups; ++k)
            benchmark::DoNotOptimize(akaiGetKeygroup(program, k, keygroup));
}

// The program read again before every keygroup, as a reader that keeps
// nothing would.
void BM_AkaiKeygroupsReread(benchmark::State& state)
{
    Image& im = image();
    AkaiProgramInfo program;
    AkaiKeygroupInfo keygroup;
    for (auto _ : state) {
        for (int k = 0; k < kKeygroups; ++k) {
            // Makes 99 program reads per iteration where the kept case has none in its loop, so
            // the difference between the two times, divided by 99, is about the cost of one read.
            akaiReadProgram(im.volume, "BIG", program);
            benchmark::DoNotOptimize(akaiGetKeygroup(program, k, keygroup));
        }
    }
}

} // namespace

BENCHMARK(BM_AkaiReadImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AkaiImportProgram)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AkaiKeygroupsKept)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AkaiKeygroupsReread)->Unit(benchmark::kMicrosecond);
