// GigaStudio files of any content imported program by program: the
// dimension mapping and the articulation conversion keep every index inside
// the collection's arrays and the model's tables, whatever the file says.
#include "Engine/Import/Giga/DlsReader.h"
#include "Engine/Import/Giga/GigaImport.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Multi.h"
#include "Engine/Model/Zone.h"
#include "Engine/Patch/Xml/ZoneXml.h"
#include "Engine/Samples/Sample.h"
#include "ImportFuzzing.h"
#include "SampleFuzzing.h"
#include "gp/LocationPath.h"
#include "platform/UserMessages.h"

#include <cstdlib>

namespace {

constexpr int kMaxPrograms = 4;


} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ensureSampleHeap();
    platform::ScriptedUserMessages quiet;
    FuzzFile file("gig", data, size);
    if (!file.written())
        return 0;
    FixedSampleLoader loader;
    DlsReader reader;
    Multi multi;
    GigaImportContext context{multi, 0, nullptr, loader, reader};
    context.editionFlags = kFeatureGigaImport;
    for (int p = 0; p < kMaxPrograms; ++p) {
        LocationPath program;
        if (!program.makeGigaLocation(file.location, String(), String("program"), -1, p))
            return 0;
        if (importGiga(context, program) != ImportStatus::Imported)
            return 0;
        const Instrument* ins = multi.instrument(0);
        if (ins == nullptr)
            std::abort();
        for (int z = 0; z < ins->numZones; ++z) {
            const Zone& zone = *ins->zone(z);
            if (zone.lowKey > 127 || zone.highKey > 127 || zone.lowVelocity < 1 || zone.highVelocity > 127
                || !(zone.zonePan >= 0.0f && zone.zonePan <= 1.0f))
                std::abort();
        }
    }
    return 0;
}
