// SND files of any content. The reader knows SND files by their extension, so
// each input goes through a file of that name.
#include "Engine/Samples/SndReader.h"
#include "SampleFuzzing.h"

#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string file = "/tmp/gw-snd-fuzz-" + std::to_string(getpid()) + ".snd";
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (!out)
        return 0;
    if (size)
        std::fwrite(data, 1, size, out);
    std::fclose(out);
    LocationPath location;
    location.parseNative(file.c_str(), kStyleNative);
    fuzzSampleReader(data, size, [&](Sample& sample, Stream&, bool loadData) {
        return SndReader::read(sample, location, loadData);
    });
    std::remove(file.c_str());
    return 0;
}
