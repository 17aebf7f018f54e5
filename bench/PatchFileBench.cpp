/*
 * Times an instrument patch on its way between model, text, container and engine: parsing alone,
 * loading from memory, saving to a file, and loading through the engine's dispatcher.
 * bigInstrument builds the model for all four, and containerOf turns it into file bytes while
 * counting the uncompressed text, on which the MB/s figures rest. Each benchmark calls setup()
 * first, because the sample heap and the temporary folder must exist before instruments are built
 * or files written. An unexpected result aborts the process, so a failed pass cannot pass for a
 * fast one.
 */
#include "Engine/Core/Engine.h"
#include "Engine/Edit/EngineEditor.h"
#include "Engine/Edit/EngineHost.h"
#include "Engine/Load/EnginePatchFiles.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Multi.h"
#include "Engine/Model/Zone.h"
#include "Engine/Patch/PatchLoader.h"
#include "Engine/Patch/PatchParser.h"
#include "Engine/Patch/PatchSampleLoader.h"
#include "Engine/Patch/PatchSaver.h"
#include "Engine/Samples/SamplePool.h"
#include "gp/CompressedMemoryFile.h"
#include "gp/MemoryBlock.h"
#include "platform/UserMessages.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// 4096 zones over 512 groups give 8 zones a group, and over 64 files give 64 zones a file.
constexpr int kGroups = 512;
constexpr int kZones = 4096;
constexpr int kSampleFiles = 64;
constexpr int kSampleFrames = 4410;

// Prepares what the whole process shares; built once, through setup().
struct Setup {
    Setup()
    {
        createSampleHeap();
        // Answers each message with -1 at once, so a benchmark does not wait for a user.
        platform::setUserMessageHandler([](const platform::UserMessage&) { return -1; });
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/gw-patchbench-XXXXXX";
        folder = mkdtemp(pattern);
        // Small 16-bit mono WAV files for the zones that play samples.
        for (int i = 0; i < kSampleFiles; ++i) {
            const std::string path = folder + "/s" + std::to_string(i) + ".wav";
            FILE* f = std::fopen(path.c_str(), "wb");
            // 4410 frames of 2 bytes make 8820 data bytes. The RIFF size is 36 more, 8856: the 44
            // header bytes less the 8 of the RIFF tag and the size field itself.
            const uint32_t dataBytes = kSampleFrames * 2;
            // Both helpers write the integer as it lies in memory, which gives the little-endian
            // order WAV needs on a little-endian machine.
            auto le32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f); };
            auto le16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f); };
            std::fwrite("RIFF", 1, 4, f);
            le32(36 + dataBytes);
            std::fwrite("WAVEfmt ", 1, 8, f);
            // The 16-byte format block: PCM, one channel, 44100 frames per second, 88200 bytes per
            // second (44100 times 2), 2 bytes per frame, 16 bits per sample. These must change
            // together with the frame data.
            le32(16);
            le16(1);
            le16(1);
            le32(44100);
            le32(88200);
            le16(2);
            le16(16);
            std::fwrite("data", 1, 4, f);
            le32(dataBytes);
            std::vector<int16_t> frames(kSampleFrames, 1000);
            std::fwrite(frames.data(), 2, frames.size(), f);
            std::fclose(f);
        }
    }
    std::string folder;
};

// The static is built on the first call, so whichever benchmark runs first pays for it, outside
// its timed loop.
Setup& setup()
{
    static Setup s;
    return s;
}

// The least engine a PatchLoader can work with: suspending succeeds at once, while resuming and
// rebuilding do nothing, so BM_LoadInstrument times the loader and not an audio engine.
class BenchEngine : public PatchEngine {
public:
    Multi& multi() override { return live; }
    SamplePool* samplePool() override { return &pool; }
    bool suspend() override { return true; }
    void resume() override {}
    unsigned rebuildAfterLoad(int) override { return 0; }
    AutomationEntryFactory automationFactory() override { return {}; }

    // Declared before live and so destroyed after it, since the zones in live can still refer to
    // samples of this pool.
    SamplePool pool;
    Multi live;
};

// 512 groups with modulators in use, 8 zones each with loops and markers;
// with samples, each zone plays one of 64 files.
std::unique_ptr<Instrument> bigInstrument(SamplePool& pool, bool withSamples)
{
    auto in = std::make_unique<Instrument>();
    in->samplePool = &pool;
    for (int g = 0; g < kGroups; ++g) {
        Group* group = in->addGroup(-1, 44100.0f, 120.0f);
        group->name = String(("Group " + std::to_string(g)).c_str());
        for (int k = 0; k < 4; ++k) {
            InternalModulator& m = group->internalModulators[k];
            // Four consecutive modulator types, each with one route, to targets 1 to 4.
            m.modulatorType = kModulatorLfo + k;
            m.routes[0] = {static_cast<int16_t>(1 + k), -1, 0.5f};
        }
        for (int k = 0; k < 4; ++k) {
            ExternalModulator& m = group->externalModulators[k];
            m.enabled = true;
            m.source = kSourceMidiCC;
            m.routes[0].target = kTargetPan;
        }
    }
    for (int z = 0; z < kZones; ++z) {
        Zone* zone = in->addZone(z % kGroups);
        // Because 512 is a multiple of 128, the 8 zones of a group share one key: zones 5, 517 and
        // 1029 all land in group 5 on key 5.
        zone->lowKey = static_cast<uint8_t>(z % 128);
        zone->highKey = zone->lowKey;
        zone->loops[0].mode = kLoopUntilEnd;
        // The loop covers frames 100 to 1100, inside the 4410 frames of a file.
        zone->loops[0].loopStart = 100;
        zone->loops[0].loopLength = 1000;
        if (withSamples) {
            LocationPath path;
            // Zones 0, 64, 128 and so on name the same file.
            path.parseNative((setup().folder + "/s" + std::to_string(z % kSampleFiles) + ".wav").c_str(),
                             kStyleNative);
            zone->sample = pool.acquire(path, false, 0, 0, nullptr, true);
        }
    }
    return in;
}

// The container bytes of the instrument, as a saved file holds them.
std::vector<unsigned char> containerOf(Instrument& in, size_t& textBytes)
{
    Multi holder;
    CompressedMemoryFile file;
    file.openMemory(nullptr, 0, true);
    PatchHeader header = makePatchHeader(PatchFileKind::Instrument, kSavePatchOnly, 0);
    unsigned char bytes[PatchHeader::kSize];
    header.encode(bytes);
    // The header goes in raw, ahead of the compressed text, and inflated() has to read it back the
    // same way.
    file.rawWrite(bytes, static_cast<int>(sizeof bytes));
    // Discards the text and adds up its length. The compressed file yields only its deflated size,
    // so the text is written twice, once to count it and once to keep it.
    struct Counter : File {
        int write(const void*, int count) override
        {
            total += static_cast<size_t>(count);
            return count;
        }
        size_t total = 0;
    } counter;
    writeInstrumentText(in, counter, 0, LocationPath(), 120.0f);
    textBytes = counter.total;
    writeInstrumentText(in, file, 0, LocationPath(), 120.0f);
    // Closing comes before the bytes are copied out, so that the compressed stream is complete.
    file.close();
    return std::vector<unsigned char>(file.data(), file.data() + file.dataSize());
}

// The reverse of containerOf: passes over the raw header, then collects the inflated text in
// pieces of up to 32768 bytes until a read returns zero or less.
std::string inflated(const std::vector<unsigned char>& container)
{
    CompressedMemoryFile file;
    file.openMemory(container.data(), static_cast<int>(container.size()), false);
    unsigned char header[PatchHeader::kSize];
    file.readRawBytes(header, static_cast<int>(sizeof header));
    std::string text;
    char buffer[32768];
    int n = 0;
    while ((n = file.read(buffer, static_cast<int>(sizeof buffer))) > 0)
        text.append(buffer, static_cast<size_t>(n));
    return text;
}

// Does next to no work per element, so the parser's own cost dominates. A parse error ends the
// process.
class CountingActions : public EmptyPatchTextActions {
public:
    void beginZone(int, int, uint16_t) override { ++zones; }
    void assignValues(const PatchElement& e) override { values += static_cast<size_t>(e.count); }
    void parseError(const char*, int) override { std::abort(); }
    size_t zones = 0;
    size_t values = 0;
};

// The scanner and grammar alone over the instrument's text in memory.
void BM_ParsePatchText(benchmark::State& state)
{
    setup();
    BenchEngine engine;
    auto in = bigInstrument(engine.pool, false);
    size_t textBytes = 0;
    const std::string text = inflated(containerOf(*in, textBytes));
    size_t bytes = 0;
    for (auto _ : state) {
        // New for each pass, so the zone count starts at 0 and must reach exactly 4096.
        CountingActions actions;
        PatchParser parser(patchTextInput(text), actions);
        if (parser.parse() != kPatchParseAccepted || actions.zones != kZones)
            std::abort();
        bytes += text.size();
    }
    state.counters["MB/s"] = benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParsePatchText)->Unit(benchmark::kMillisecond);

// A whole load from the container: inflate, parse, element readers, staging
// and hand-over; with samples, each load also reads the 64 files.
void BM_LoadInstrument(benchmark::State& state)
{
    setup();
    const bool withSamples = state.range(0) != 0;
    BenchEngine engine;
    size_t textBytes = 0;
    std::vector<unsigned char> container;
    {
        // The source instrument lives only in this block. It has to be gone before the purge
        // below, so that its zones no longer hold samples and the first load starts with an
        // emptied pool.
        auto in = bigInstrument(engine.pool, withSamples);
        container = containerOf(*in, textBytes);
    }
    engine.pool.purge();
    PatchSampleLoader samples(engine.pool);
    samples.setInteractive(false);
    size_t zones = 0;
    for (auto _ : state) {
        PatchLoader loader(engine, samples);
        if (loader.loadFromMemory(container.data(), container.size(), PatchFileKind::Instrument, 0, true)
            != kPatchLoaded)
            std::abort();
        zones += static_cast<size_t>(engine.live.instrument(0)->numZones);
        // Untimed: the slot is cleared first, which lets go of the samples, and then the pool is
        // purged. Without this the next load could find its samples still in memory and skip the
        // files.
        state.PauseTiming();
        engine.live.clearSlot(0);
        engine.pool.purge();
        state.ResumeTiming();
    }
    state.counters["zones/s"] = benchmark::Counter(double(zones), benchmark::Counter::kIsRate);
    state.counters["MB/s"]
        = benchmark::Counter(double(textBytes) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LoadInstrument)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Saving to a file: text, deflate and the atomic replace.
void BM_SaveInstrument(benchmark::State& state)
{
    setup();
    const bool withSamples = state.range(0) != 0;
    BenchEngine engine;
    auto in = bigInstrument(engine.pool, withSamples);
    size_t textBytes = 0;
    // Called only for textBytes; the container is thrown away.
    containerOf(*in, textBytes);
    LocationPath location;
    location.parseNative((setup().folder + "/saved.qzi").c_str(), kStyleNative);
    for (auto _ : state) {
        // Each pass saves to the same path, so from the second on an existing file is replaced.
        if (!saveInstrument(*in, location, 0, 120.0f).ok)
            std::abort();
    }
    state.counters["zones/s"]
        = benchmark::Counter(double(kZones) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["MB/s"]
        = benchmark::Counter(double(textBytes) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SaveInstrument)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The user's load through the engine's dispatcher: the load above from a
// file, then the swap into the engine, the conversion to this edition's
// features (one group per zone) and the run-time objects of every group.
void BM_EngineLoadInstrument(benchmark::State& state)
{
    setup();
    // The engine and the editor belong to the host, which must live to the end of the function.
    auto host = EngineHost::create(44100);
    Engine* engine = &host->engine();
    EngineEditor* editor = &host->editor();
    LocationPath location;
    location.parseNative((setup().folder + "/engine.qzi").c_str(), kStyleNative);
    size_t textBytes = 0;
    {
        // Built on the engine's own pool and released before the first load, leaving only the
        // saved file as input.
        auto in = bigInstrument(engine->samplePool(), false);
        containerOf(*in, textBytes);
        if (!saveInstrument(*in, location, 0, 120.0f).ok)
            std::abort();
    }
    PatchLoadOptions options;
    options.askForMissingSamples = false;
    size_t zones = 0;
    for (auto _ : state) {
        // Unlike BM_LoadInstrument, nothing is cleared between passes: each load after the first
        // meets the previous instrument in slot 0.
        if (editor->patchFiles().dispatchPatchLoad(0, location, options) != kDispatchLoaded)
            std::abort();
        zones += static_cast<size_t>(engine->multi().instrument(0)->numZones);
    }
    state.counters["zones/s"] = benchmark::Counter(double(zones), benchmark::Counter::kIsRate);
    state.counters["MB/s"]
        = benchmark::Counter(double(textBytes) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EngineLoadInstrument)->Unit(benchmark::kMillisecond);

} // namespace
