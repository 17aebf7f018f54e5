// SampleCell instrument and bank files of any content: the reader answers a
// status for both kinds and keeps every read inside the image, and the
// instrument import builds a slot from whatever records it gives.
#include "Engine/Import/SampleCellImport.h"
#include "Engine/Model/Multi.h"
#include "Engine/Model/Zone.h"
#include "Engine/Patch/ZoneXml.h"
#include "Engine/Samples/Sample.h"
#include "ImportFuzzing.h"
#include "SampleFuzzing.h"
#include "gp/LocationPath.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ensureSampleHeap();
    SampleCellFile bank;
    (void)bank.parse(data, size, SampleCellKind::Bank);

    SampleCellFile file;
    if (file.parse(data, size, SampleCellKind::Instrument) != SampleCellStatus::Ok)
        return 0;
    Multi multi;
    FixedSampleLoader loader;
    SampleCellImportContext context{multi, 0, nullptr, loader, 44100.0f, 120.0f, {}, {}, {}, {}, {}};
    context.ask = [](const char*) { return true; };
    importSampleCellInstrument(context, file, LocationPath());
    return 0;
}
