#pragma once

#include "Engine/Import/ImportContext.h"
#include "Engine/Import/SampleCell/SampleCellFile.h"

#include <functional>
#include <string>

class LocationPath;
class Multi;
class SamplePool;
class ZoneSampleLoader;

// A SampleCell import answers Imported, Cancelled, Refused (not an
// instrument, foreign content, or declined) or Failed (unreadable). Without
// `ask` every question is answered No, without `inform` messages are dropped.
struct SampleCellImportContext : ImportContext {
    using ImportContext::ImportContext;

    std::function<bool(const char* question)> ask;
    std::function<void(const char* message)> inform;
};

inline constexpr const char* kSampleCellForeignMessage = "This file cannot be read on the PC";
inline constexpr const char* kSampleCellSampleTypeQuestion
    = "This instrument's samples can probably not be read on a PC!\nTry anyway?";
inline constexpr const char* kSampleCellCorruptQuestion
    = "This instrument seems to be corrupt\nor is in an incompatible format.\nLoad anyway?";

ImportStatus importSampleCellInstrument(SampleCellImportContext& context, const LocationPath& location);
// The same from a parsed file, named by its location.
ImportStatus importSampleCellInstrument(SampleCellImportContext& context, const SampleCellFile& file,
                                        const LocationPath& location);

// The referenced file inside folder.
LocationPath sampleCellFilePath(const SampleCellFileRef& ref, const LocationPath& folder);
// A SampleCell level (99 full) as a gain factor.
float sampleCellGain(int level);
