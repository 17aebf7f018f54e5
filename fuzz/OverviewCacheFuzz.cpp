// Overview cache records of any content: read for a sample of a fixed shape
// and for the shape the record claims (kept small), never trusted beyond it.
#include "Engine/Samples/MemoryStream.h"
#include "Engine/Samples/SampleOverview.h"
#include "SampleFuzzing.h"

#include "gp/String.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ensureSampleHeap();
    const String extension("wav");
    for (int shape = 0; shape < 2; ++shape) {
        int32_t channels = 1, points = 8;
        if (shape == 1 && size >= 20) {
            channels = 1 + (data[12] & 1);
            points = (data[16] | (data[17] << 8)) & 0x3FFF;
        }
        MemoryStream stream(data, size);
        SampleOverview overview;
        if (overview.readRecord(stream, 0, extension, channels, points)) {
            if (overview.peaks.count() != channels * points)
                std::abort();
            for (int32_t p = 0; p < points; ++p)
                (void)overview.peak(p, channels - 1);
        }
    }
    return 0;
}
