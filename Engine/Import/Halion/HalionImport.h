#pragma once

#include "Engine/Import/Halion/HalionFile.h"
#include "Engine/Import/ImportContext.h"
#include "gp/EditionConfig.h"

#include <cstdint>
#include <functional>
#include <string>

class LocationPath;
class Multi;
class SamplePool;
struct LoopRecord;
class ZoneSampleLoader;

// A HALion import answers Imported, Cancelled, Refused (not a HALion
// program) or Failed (not in this edition, unreadable, or the slot cannot
// take it).
struct HalionImportContext : ImportContext {
    using ImportContext::ImportContext;

    uint32_t featureFlags = kEditionConfig.featureFlags;
};

// Builds the slot's instrument from a HALion program file: a group per sample
// record (equal groups merged), a zone per sample that loads. Refused with
// Failed before the file is opened unless the edition offers it.
ImportStatus importHalion(HalionImportContext& context, const LocationPath& location);
// The same from a program read already; samples are looked for below folder.
ImportStatus importHalion(HalionImportContext& context, const HalionProgram& program,
                                const LocationPath& folder);

// The first two loops of a zone from a sample record's loop settings.
void convertHalionLoops(const HalionSampleParameters& parameters, LoopRecord& loop1, LoopRecord& loop2);
