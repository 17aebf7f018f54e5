// AIFF and AIFC files of any content, as the WAV harness.
#include "Engine/Samples/Files/AiffReader.h"
#include "SampleFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzSampleReader(data, size, [](Sample& sample, Stream& stream, bool loadData) {
        return AiffReader::read(sample, stream, loadData, 0);
    });
    return 0;
}
