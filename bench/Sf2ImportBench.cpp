// Importing every preset of Debian's FluidR3 General MIDI bank, the samples
// of all its zones loaded, beside a plain read of the same file from the
// page cache: the tables and the samples alone, and the whole way a user
// takes, each preset loaded into a slot of an engine by its load dispatcher.
#include "Engine/Core/Engine.h"
#include "Engine/Edit/EngineEditor.h"
#include "Engine/Edit/EngineHost.h"
#include "Engine/Load/EnginePatchFiles.h"
#include "Engine/Import/Sf2/Sf2PresetImport.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Multi.h"
#include "Engine/Samples/Sample.h"
#include "Engine/Samples/Files/Sf2File.h"
#include "gp/File.h"
#include "gp/MemoryBlock.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <utility>

namespace {

// The same literal serves the existence test, the size query and every location, so all the
// benchmarks work on one file.
const char* const kBankPath = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

LocationPath bankLocation()
{
    LocationPath location;
    location.parseNative(kBankPath, kStyleNative);
    return location;
}

// Returns true after marking the run as skipped. The caller must then return at once, because
// statements placed before its timing loop would still run.
bool bankMissing(benchmark::State& state)
{
    if (std::filesystem::exists(kBankPath))
        return false;
    state.SkipWithError("FluidR3_GM.sf2 is not installed (Debian package fluid-soundfont-gm)");
    return true;
}

// The static initialiser runs once per process, so the first benchmark to call this creates the
// heap and later calls only test the stored result. Paging is set before the heap is created. A
// failure aborts, since no sample could be loaded without the heap.
void ensureHeap()
{
    static bool created = [] {
        disableMemoryPaging = false;
        return createSampleHeap() == kMemoryOk;
    }();
    if (!created)
        std::abort();
}

void BM_ReadFluidR3(benchmark::State& state)
{
    if (bankMissing(state))
        return;
    ensureHeap();
    constexpr int kChunk = 0x18000;
    // file_size throws for a path that does not exist, so this has to come after the bankMissing
    // return.
    const size_t size = std::filesystem::file_size(kBankPath);
    const LocationPath location = bankLocation();
    for (auto _ : state) {
        // The buffer and the file are made anew in each iteration, so allocating and opening count
        // towards the time.
        MemoryBlock memory;
        File f;
        if (memory.allocate(size, false) != kMemoryOk
            || f.open(location, false, false, false, kAnyFileType) != kFileOk) {
            state.SkipWithError("cannot read");
            return;
        }
        char* to = static_cast<char*>(memory.data());
        // Each read asks for the smaller of the chunk and the remainder: a size of 200000 gives
        // 98304, 98304 and 3392 bytes. A result of zero or less leaves the loop, which could
        // otherwise never reach size.
        for (size_t done = 0; done < size;) {
            const int n = f.read(to + done, static_cast<int>(std::min<size_t>(kChunk, size - done)));
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        benchmark::DoNotOptimize(to);
    }
}

void BM_ImportAllPresetsFluidR3(benchmark::State& state)
{
    if (bankMissing(state))
        return;
    ensureHeap();
    const LocationPath location = bankLocation();
    size_t zones = 0, samples = 0;
    for (auto _ : state) {
        Sf2Bank bank;
        // One file object is lent to every sample of this iteration through sf2Cache. It is
        // declared outside the inner loops so that it outlives the samples pointing at it, and
        // inside the timing loop so that no iteration inherits it from the one before.
        Sf2File headers;
        if (bank.open(location) != Sf2Bank::Status::ok) {
            state.SkipWithError("bank not read");
            return;
        }
        Sf2PresetImport importer(bank);
        // Holds the left and right index pairs already met. Zones of different presets often share
        // samples, and each pair is to be loaded once.
        std::set<std::pair<int, int>> loaded;
        // Starting again at zero makes the counter report one pass over the bank, however many
        // iterations run.
        zones = 0;
        for (size_t p = 0; p < bank.presets().size(); ++p) {
            const Sf2PresetImport::Result result = importer.importPreset(static_cast<int>(p));
            zones += result.zones.size();
            for (const Sf2ConvertedZone& zone : result.zones) {
                // After a zone with {12, 13}, a second zone with {12, 13} is skipped, while {12,
                // -1} is another key and goes on to be loaded.
                if (!loaded.insert({zone.leftSample, zone.rightSample}).second)
                    continue;
                const auto nameOf = [&bank](int index) { return String(bank.sampleLocationName(index).c_str()); };
                // A negative right index marks a zone without a right sample, so no name is looked
                // up for it.
                const String right = zone.rightSample >= 0 ? nameOf(zone.rightSample) : String();
                LocationPath sampleLocation;
                if (!sampleLocation.makeSf2Location(location, nameOf(zone.leftSample), right, String()))
                    continue;
                // The sample is destroyed at the end of each pass, so this loop holds one at a
                // time and the release is timed too.
                Sample sample;
                sample.sf2Cache = &headers;
                if (sample.loadFromFile(sampleLocation, true, 0) != kLoadOk) {
                    state.SkipWithError("sample not loaded");
                    return;
                }
                benchmark::DoNotOptimize(sample.frameCount);
            }
        }
        samples = loaded.size();
    }
    // Both values come from the last iteration; a stereo pair counts as one sample.
    state.counters["zones"] = static_cast<double>(zones);
    state.counters["samples"] = static_cast<double>(samples);
}

// The tables and the conversion alone, no sample data.
void BM_ConvertAllPresetsFluidR3(benchmark::State& state)
{
    if (bankMissing(state))
        return;
    // No sample heap is set up here, as nothing below loads sample data.
    const LocationPath location = bankLocation();
    for (auto _ : state) {
        // Opening the bank inside the loop makes reading its tables part of the measurement.
        Sf2Bank bank;
        if (bank.open(location) != Sf2Bank::Status::ok) {
            state.SkipWithError("bank not read");
            return;
        }
        Sf2PresetImport importer(bank);
        // The result is a temporary that lives until the end of the statement, so its zone pointer
        // is still valid when it is handed over.
        for (size_t p = 0; p < bank.presets().size(); ++p)
            benchmark::DoNotOptimize(importer.importPreset(static_cast<int>(p)).zones.data());
    }
}

// Every preset through the engine's load dispatcher into one slot, one after
// the other: tables, groups and zones, and the samples through the pool.
void BM_DispatchAllPresetsFluidR3(benchmark::State& state)
{
    if (bankMissing(state))
        return;
    ensureHeap();
    const LocationPath location = bankLocation();
    // This bank is opened once, outside the timing, and only supplies the preset names; the loads
    // below go through the location instead.
    Sf2Bank bank;
    if (bank.open(location) != Sf2Bank::Status::ok) {
        state.SkipWithError("bank not read");
        return;
    }
    // Locations name a preset by its text, so presets sharing a name collapse into one load. The
    // set also fixes the order of loading, and its size is the presets counter.
    std::set<std::string> names;
    for (const Sf2Bank::Header& preset : bank.presets())
        names.insert(preset.name);
    PatchLoadOptions options;
    options.askForMissingSamples = false;
    size_t zones = 0;
    for (auto _ : state) {
        // A new host per iteration starts each pass with a fresh engine; creating and destroying
        // it is timed. The two pointers below borrow from it and end with it.
        auto host = EngineHost::create(44100);
        Engine* engine = &host->engine();
        EngineEditor* editor = &host->editor();
        zones = 0;
        for (const std::string& name : names) {
            LocationPath preset;
            // Only the preset name is filled in here, where the sample import above fills in the
            // sample names and leaves this one empty.
            if (!preset.makeSf2Location(location, String(), String(), String(name.c_str()))
                || editor->patchFiles().loadPatch(0, preset, options) != kDispatchLoaded) {
                state.SkipWithError("preset not loaded");
                return;
            }
            // Read straight after the load, because the next preset goes into the same slot 0.
            zones += static_cast<size_t>(engine->multi().instrument(0)->numZones);
        }
    }
    state.counters["presets"] = static_cast<double>(names.size());
    state.counters["zones"] = static_cast<double>(zones);
}

} // namespace

BENCHMARK(BM_DispatchAllPresetsFluidR3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertAllPresetsFluidR3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFluidR3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportAllPresetsFluidR3)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
