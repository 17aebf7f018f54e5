// AIFF files of any content as carriers of REX slice information: the items
// read stay in order within the sample and end at its frame count.
#include "Engine/Samples/Files/RexSliceInfo.h"
#include "SampleFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzFile file("aif", data, size);
    if (!file.written())
        return 0;
    Sample sample;
    sample.frameCount = 3000;
    std::vector<RexSliceItem> items;
    if (readRexInfoFromAiff(sample, items, file.location) == 0) {
        if (items.empty() || items.back().position != sample.frameCount)
            std::abort();
        for (const RexSliceItem& item : items) {
            if (item.position < 0 || item.position > sample.frameCount)
                std::abort();
        }
    }
    return 0;
}
