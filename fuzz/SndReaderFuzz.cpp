// SND files of any content. The reader knows SND files by their extension, so
// each input goes through a file of that name.
#include "Engine/Samples/Files/SndReader.h"
#include "SampleFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzFile file("snd", data, size);
    if (!file.written())
        return 0;
    fuzzSampleReader(data, size, [&](Sample& sample, Stream&, bool loadData) {
        return SndReader::read(sample, file.location, loadData);
    });
    return 0;
}
