// Monolith containers of any content: walks of the directory tables must end
// quickly whatever the counts, offsets and cycles, and a sample entry found
// reads like a file.
#include "Engine/Samples/Files/AiffReader.h"
#include "Engine/Samples/Files/MonolithReader.h"
#include "Engine/Samples/Files/WavReader.h"
#include "SampleFuzzing.h"

// Runs the same bytes through four sample lookups, each followed by a patch lookup, and then
// through two name listings. A sample that is found passes along a chain: the lookup fills the
// headers and position, the headers give the format, and the format picks the reader that starts
// at that position.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ensureSampleHeap();
    static const char* const kPaths[] = {"a.wav", "Kick/k1.wav", "a/a/a/a/a/a/a/a/a/a/a/a/x.wav", "Loops/beat.wav"};
    for (const char* text : kPaths) {
        LocationPath inner;
        inner.parseNative(text, kStyleNative);
        // A new stream for each path, so no lookup depends on where the previous path's reads
        // stopped.
        MemoryStream stream(data, size);
        MonolithEntryHeaders headers;
        uint32_t position = 0;
        if (MonolithReader::findSampleEntry(headers, stream, inner, position)) {
            const MonolithSampleEntry entry = MonolithReader::parseSampleHeader(headers);
            Sample sample;
            // Every format other than AIFF goes to the WAV reader.
            const int result = entry.format == kMonolithAiff ? AiffReader::read(sample, stream, true, position)
                                                             : WavReader::read(sample, stream, true, position);
            checkLoadedSample(sample, result, true);
        }
        MonolithReader::findPatchEntry(headers, stream, inner, position);
    }
    MemoryStream stream(data, size);
    std::vector<std::string> names;
    MonolithReader::listNames(stream, LocationPath(), kMonolithFolder, names);
    LocationPath folder;
    folder.parseNative("Kick", kStyleNative);
    MonolithReader::listNames(stream, folder, kMonolithFile, names);
    return 0;
}
