// EXS24 instrument files of any content: the reader answers a status and
// keeps every read inside the image.
#include "Engine/Import/Exs24File.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Exs24File file;
    if (file.parse(data, size) == Exs24Status::Ok) {
        // Touch what an importer reads.
        volatile int sink = file.parameters.value(94);
        for (const ExsZoneRecord& z : file.zones)
            sink = sink + z.sampleIndex + z.groupIndex;
        for (const ExsSampleRecord& s : file.samples)
            sink = sink + static_cast<int>(s.folderPath.size() + s.fileName.size());
        (void)sink;
    }
    return 0;
}
