// Slice-marker chunks of any content, as analysis caches and monolith
// entries hold them: a chunk that reads back is written out again
// identically and survives scaling and the marker searches.
#include "Engine/Samples/MemoryStream.h"
#include "Engine/Samples/SliceMarkerList.h"
#include "SampleFuzzing.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ensureSampleHeap();
    SliceMarkerList list;
    if (list.readChunk(data, size) == SliceMarkerList::kReadOk) {
        const std::vector<uint8_t> again = list.toChunk();
        SliceMarkerList copy;
        if (copy.readChunk(again.data(), again.size()) != SliceMarkerList::kReadOk || copy.count() != list.count())
            std::abort();
        for (int mode : {SliceMarkerList::kSnapNearest, SliceMarkerList::kSnapNext, SliceMarkerList::kSnapPrevious}) {
            const int32_t found = list.nearestMarker(list.length() / 2, mode);
            if (found < -1 || found >= list.count())
                std::abort();
        }
        list.scale(0.37);
        list.scale(3.0);
    }
    MemoryStream stream(data, size);
    SliceMarkerList fromStream;
    fromStream.readBinary(stream, size > 4 ? 4 : 0);
    return 0;
}
