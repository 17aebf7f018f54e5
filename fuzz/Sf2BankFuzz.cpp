// SoundFont 2 banks of any content: the header cache reads what the file
// holds, and every sample it lists (alone and paired with the next) loads or
// is refused with a code.
#include "Engine/Samples/Files/Sf2File.h"
#include "SampleFuzzing.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ensureSampleHeap();
    FuzzFile file("sf2", data, size);
    if (!file.written())
        return 0;
    const LocationPath& container = file.location;
    Sf2File bank;
    if (bank.load(container)) {
        const auto& headers = bank.samples();
        // Each header by the name a zone gives it, whether or not others
        // share its name.
        const auto nameOf = [&headers](size_t i, bool shared) {
            return String(Sf2File::locationName(headers[i].name, i, shared).c_str());
        };
        for (size_t i = 0; i < headers.size() && i < 8; ++i) {
            const bool shared = i % 2 != 0;
            const String partner = i + 1 < headers.size() ? nameOf(i + 1, shared) : String();
            for (const String& second : {String(), partner}) {
                LocationPath location;
                if (!location.makeSf2Location(container, nameOf(i, shared), second, String()))
                    continue;
                Sample sample;
                sample.sf2Cache = &bank;
                sample.targetRate = 44100;
                checkLoadedSample(sample, sample.loadFromFile(location, true, 0), true);
            }
        }
    }
    return 0;
}
