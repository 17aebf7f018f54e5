// EXS24 instrument files of any content: the reader answers a status and
// keeps every read inside the image, and the import builds a slot from
// whatever records it gives without reading past them.
#include "Engine/Import/Exs24/Exs24Import.h"
#include "Engine/Model/Multi.h"
#include "Engine/Model/Zone.h"
#include "Engine/Patch/Xml/ZoneXml.h"
#include "Engine/Samples/Sample.h"
#include "ImportFuzzing.h"
#include "SampleFuzzing.h"
#include "gp/LocationPath.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ensureSampleHeap();
    Exs24File file;
    if (file.parse(data, size) != Exs24Status::Ok)
        return 0;
    Multi multi;
    FixedSampleLoader loader;
    ExsImportContext context{multi, 0, nullptr, loader};
    importExs(context, file, LocationPath());
    return 0;
}
