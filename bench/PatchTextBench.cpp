/*
 * Times the patch text layer without compression or files: writing an instrument as text into
 * memory, and reading modulator elements from name and value pairs. busyInstrument supplies the
 * model for both. The read benchmark first writes each modulator through a TextSink and cuts that
 * text into pairs, so the reader is fed exactly the names the writer produces, and only the
 * reading is timed.
 */
#include "Engine/Model/Instrument.h"
#include "Engine/Patch/Xml/GroupXml.h"
#include "Engine/Patch/Xml/InstrumentXml.h"
#include "Engine/Patch/Xml/ModulatorXml.h"
#include "Engine/Patch/Xml/ZoneXml.h"
#include "Engine/Patch/PatchText.h"
#include "gp/File.h"
#include "gp/MemoryBlock.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Held as a static in busyInstrument, so the sample heap is created once, before the first
// instrument.
struct Heap {
    Heap() { createSampleHeap(); }
};

// Keeps the text of the last write, so the readers can be fed from it.
class TextSink : public File {
public:
    // Returning the full count tells the writer that everything was stored.
    int write(const void* buffer, int count) override
    {
        text.append(static_cast<const char*>(buffer), static_cast<size_t>(count));
        return count;
    }
    std::string text;
};

// Groups with every modulator in use, each zone with loops.
std::unique_ptr<Instrument> busyInstrument(int groups, int zonesPerGroup)
{
    static Heap heap;
    auto in = std::make_unique<Instrument>();
    for (int g = 0; g < groups; ++g) {
        Group* group = in->addGroup(-1, 44100.0f, 120.0f);
        group->filter.type = kFilterVersatile;
        for (int k = 0; k < kNumInternalModulators; ++k) {
            InternalModulator& m = group->internalModulators[k];
            // The types repeat every five modulators; kSub in BM_ReadInternalModulators is indexed
            // by the same k % 5 and must keep the same order.
            m.modulatorType = kModulatorLfo + k % 5;
            m.routeCount = 4;
            for (int r = 0; r < 4; ++r)
                m.routes[r] = {static_cast<int16_t>(1 + r), -1, 0.1f * r};
        }
        for (int k = 0; k < kNumExternalModulators; ++k) {
            ExternalModulator& m = group->externalModulators[k];
            m.enabled = true;
            m.source = kSourceMidiCC;
            m.routes[0].target = kTargetPan;
        }
        for (int z = 0; z < zonesPerGroup; ++z) {
            Zone* zone = in->addZone(g);
            zone->loops[0].mode = kLoopUntilEnd;
            zone->loops[0].loopLength = 1000;
        }
    }
    return in;
}

// Writing a program: one formatted line per value.
void BM_WriteProgram(benchmark::State& state)
{
    auto in = busyInstrument(static_cast<int>(state.range(0)), 16);
    size_t bytes = 0;
    for (auto _ : state) {
        // A new sink for each pass, so the growth of the string is part of the time.
        TextSink sink;
        writeXml(*in, sink, 0, 0, kZonePathAsStored, LocationPath(), 120.0f);
        bytes += sink.text.size();
        benchmark::DoNotOptimize(sink.text.data());
    }
    state.counters["MB/s"] = benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WriteProgram)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);

// Reading modulator elements: every pair is matched against the reader's
// names.
void BM_ReadInternalModulators(benchmark::State& state)
{
    auto in = busyInstrument(1, 0);
    Group& group = *in->groups[0];
    std::vector<std::vector<std::string>> lists;
    for (int k = 0; k < kNumInternalModulators; ++k) {
        TextSink sink;
        writeXml(group.internalModulators[k], sink, k, 0);
        std::vector<std::string> strings;
        size_t pos = 0;
        // The offsets 6 and 7 are the lengths of the name and value openings with their quotes. In
        // name="x" value="5" the name is at 6, its closing quote at 7, the value at 16 and its
        // closing quote at 17, where the next search starts. Each name must be followed by a
        // value.
        while ((pos = sink.text.find("name=\"", pos)) != std::string::npos) {
            const size_t nameEnd = sink.text.find('"', pos + 6);
            const size_t valueStart = sink.text.find("value=\"", nameEnd) + 7;
            const size_t valueEnd = sink.text.find('"', valueStart);
            strings.push_back(sink.text.substr(pos + 6, nameEnd - pos - 6));
            strings.push_back(sink.text.substr(valueStart, valueEnd - valueStart));
            pos = valueEnd;
        }
        lists.push_back(strings);
    }
    // The pairs hold bare pointers into the strings in lists, so they are made only once lists is
    // complete, and lists must stay unchanged while they are used.
    std::vector<std::vector<PatchValue>> pairs;
    for (const auto& strings : lists) {
        std::vector<PatchValue> values;
        for (size_t i = 0; i + 1 < strings.size(); i += 2)
            values.push_back({strings[i].c_str(), strings[i + 1].c_str()});
        pairs.push_back(values);
    }
    static const char* const kSub[] = {"LFO", "Envelope", "Arpegg", "EnvFollow", "Glide"};
    size_t read = 0;
    for (auto _ : state) {
        for (int k = 0; k < kNumInternalModulators; ++k) {
            const auto& values = pairs[static_cast<size_t>(k)];
            // Modulator k gets back the values written from it, so passes repeat the same work on
            // the same group.
            readInternalModulatorXml(group, values.data(), static_cast<int>(values.size()), k, kSub[k % 5], "sine",
                                           kPatchVersion050, kPatchVersion050);
            read += values.size();
        }
    }
    state.counters["pairs/s"] = benchmark::Counter(double(read), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadInternalModulators);

} // namespace
