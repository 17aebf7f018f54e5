// WAV files of any content: the reader answers a result code and leaves the
// sample consistent; the data it loads are read back whole.
#include "Engine/Samples/Files/WavReader.h"
#include "SampleFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzSampleReader(data, size, [](Sample& sample, Stream& stream, bool loadData) {
        return WavReader::read(sample, stream, loadData, 0);
    });
    return 0;
}
