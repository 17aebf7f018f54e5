// SampleCell instrument and bank files of any content: the reader answers a
// status for both kinds and keeps every read inside the image.
#include "Engine/Import/SampleCellFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (SampleCellKind kind : {SampleCellKind::Instrument, SampleCellKind::Bank}) {
        SampleCellFile file;
        if (file.parse(data, size, kind) != SampleCellStatus::Ok)
            continue;
        volatile size_t sink = file.paths.size() + file.fileRefs.size() + file.instruments.size();
        for (const SampleCellKeyGroup& g : file.keyGroups)
            sink = sink + g.zones.size();
        (void)sink;
    }
    return 0;
}
