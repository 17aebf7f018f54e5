// SampleCell instrument and bank files of any content: the reader answers a
// status for both kinds and keeps every read inside the image, the
// instrument import builds a slot from whatever records it gives, and the
// bank import walks its entries' file references and paths (none of which
// exists; the user locates every other one in a folder of its own).
#include "Engine/Import/SampleCell/SampleCellBank.h"
#include "Engine/Import/SampleCell/SampleCellImport.h"
#include "Engine/Model/Multi.h"
#include "Engine/Model/Zone.h"
#include "Engine/Patch/Xml/ZoneXml.h"
#include "Engine/Samples/Sample.h"
#include "ImportFuzzing.h"
#include "SampleFuzzing.h"
#include "gp/LocationPath.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ensureSampleHeap();
    SampleCellFile bank;
    if (bank.parse(data, size, SampleCellKind::Bank) == SampleCellStatus::Ok) {
        Multi multi;
        FixedSampleLoader loader;
        SampleCellImportContext instrument{multi, 0, nullptr, loader};
        instrument.ask = [](const char*) { return true; };
        int asked = 0;
        SampleCellBankContext context{instrument, nullptr, [](const LocationPath&) { return false; }};
        context.locate = [&asked](const std::string& name) -> std::optional<std::string> {
            if (name.size() > 4096)
                std::abort();
            if (++asked % 2)
                return std::nullopt;
            return "/located/" + std::to_string(asked) + "/chosen.ins";
        };
        LocationPath location;
        location.parseNative("/banks/bank.bnk", kStyleNative);
        const ImportStatus status = importSampleCellBank(context, bank, location);
        if (status != ImportStatus::Imported && status != ImportStatus::Refused)
            std::abort();
        if (asked > kSampleCellBankSlots)
            std::abort();
    }

    SampleCellFile file;
    if (file.parse(data, size, SampleCellKind::Instrument) != SampleCellStatus::Ok)
        return 0;
    Multi multi;
    FixedSampleLoader loader;
    SampleCellImportContext context{multi, 0, nullptr, loader};
    context.ask = [](const char*) { return true; };
    importSampleCellInstrument(context, file, LocationPath());
    return 0;
}
