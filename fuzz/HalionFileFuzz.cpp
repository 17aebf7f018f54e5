// Reads untrusted bytes as a HALion program file and builds a slot from it
// as the import does: groups with their sound settings, zones with their
// loops, ranges and levels.
#include "Engine/Import/Halion/HalionFile.h"
#include "Engine/Import/Halion/HalionImport.h"
#include "Engine/Model/Multi.h"
#include "ImportFuzzing.h"
#include "SampleFuzzing.h"
#include "gp/LocationPath.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ensureSampleHeap();
    HalionProgram program;
    if (!readHalionProgram(data, size, program))
        return 0;
    Multi multi;
    FixedSampleLoader loader;
    HalionImportContext context{multi, 0, nullptr, loader};
    context.featureFlags = kFeatureHalionImport;
    importHalion(context, program, LocationPath());
    return 0;
}
