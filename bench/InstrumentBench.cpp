#include "Engine/Model/Instrument.h"
#include "Engine/Samples/Sample.h"
#include "Engine/Samples/SamplePool.h"
#include "gp/MemoryBlock.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

struct Heap {
    Heap() { createSampleHeap(); }
};

// An instrument whose zones each play a different sample of one file name
// (or, with distinctNames, of names that never clash).
std::unique_ptr<Instrument> clashingInstrument(SamplePool& pool, int zones, bool distinctNames = false)
{
    static Heap heap;
    auto in = std::make_unique<Instrument>();
    in->samplePool = &pool;
    in->createDefaultGroup(44100.0f, 120.0f);
    for (int i = 0; i < zones; ++i) {
        auto sample = std::make_unique<Sample>();
        const std::string path = "/library/folder" + std::to_string(i) + "/loop"
            + (distinctNames ? std::to_string(i) : std::string()) + ".wav";
        sample->path.parseNative(path.c_str(), kStyleNative);
        in->addZone(0)->sample = pool.add(std::move(sample));
    }
    return in;
}

// Before a save with samples every clashing name gets a number.
void BM_ResolveSampleNameConflicts(benchmark::State& state)
{
    const int zones = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        SamplePool pool;
        auto in = clashingInstrument(pool, zones);
        state.ResumeTiming();
        benchmark::DoNotOptimize(in->resolveSampleNameConflicts());
        state.PauseTiming();
        in.reset();
        state.ResumeTiming();
    }
    state.counters["zones/s"] = benchmark::Counter(double(zones) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ResolveSampleNameConflicts)->Arg(256)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);

// Importers ask for a conflict as they create each zone; with names that
// never clash every check looks at every other zone.
void BM_ConflictCheckPerCreatedZone(benchmark::State& state)
{
    const int zones = static_cast<int>(state.range(0));
    SamplePool pool;
    auto in = clashingInstrument(pool, zones, true);
    for (auto _ : state) {
        int conflicts = 0;
        for (int i = 0; i < zones; ++i)
            conflicts += in->hasSampleNameConflict(in->zone(i));
        benchmark::DoNotOptimize(conflicts);
    }
    state.counters["checks/s"] = benchmark::Counter(double(zones) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ConflictCheckPerCreatedZone)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);

// An importer or the patch loader creates each zone, gives it its sample and
// stores the zone's conflict flag before it goes on to the next zone. The
// second argument 0 leaves the check out, for the cost of the rest.
void BM_CreateZonesOneByOneWithConflictCheck(benchmark::State& state)
{
    static Heap heap;
    const int zones = static_cast<int>(state.range(0));
    const bool check = state.range(1) != 0;
    std::vector<std::string> paths;
    for (int i = 0; i < zones; ++i)
        paths.push_back("/library/folder" + std::to_string(i) + "/loop" + std::to_string(i) + ".wav");
    for (auto _ : state) {
        state.PauseTiming();
        SamplePool pool;
        auto in = std::make_unique<Instrument>();
        in->samplePool = &pool;
        in->createDefaultGroup(44100.0f, 120.0f);
        std::vector<std::unique_ptr<Sample>> samples;
        for (const std::string& path : paths) {
            samples.push_back(std::make_unique<Sample>());
            samples.back()->path.parseNative(path.c_str(), kStyleNative);
        }
        state.ResumeTiming();
        for (int i = 0; i < zones; ++i) {
            Zone* z = in->addZone(0);
            z->sample = pool.add(std::move(samples[static_cast<size_t>(i)]));
            if (check)
                z->sampleNameConflict = in->hasSampleNameConflict(z);
        }
        state.PauseTiming();
        in.reset();
        state.ResumeTiming();
    }
    state.counters["zones/s"] = benchmark::Counter(double(zones) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CreateZonesOneByOneWithConflictCheck)
    ->Args({1024, 1})
    ->Args({4096, 1})
    ->Args({1024, 0})
    ->Args({4096, 0})
    ->Unit(benchmark::kMillisecond);

// Removing every zone from the front: each removal shifts and renumbers.
void BM_RemoveAllZonesFromTheFront(benchmark::State& state)
{
    const int zones = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        SamplePool pool;
        auto in = clashingInstrument(pool, zones);
        state.ResumeTiming();
        while (in->numZones > 0)
            in->removeZone(0);
        state.PauseTiming();
        in.reset();
        state.ResumeTiming();
    }
    state.counters["removals/s"] = benchmark::Counter(double(zones) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RemoveAllZonesFromTheFront)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);

} // namespace
