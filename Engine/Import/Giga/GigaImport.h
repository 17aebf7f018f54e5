#pragma once

#include "Engine/Import/Giga/GigaArticulationConversion.h"
#include "Engine/Import/ImportContext.h"

#include "gp/EditionConfig.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class DlsReader;
class LocationPath;
class Multi;
class SamplePool;
class ZoneSampleLoader;
struct DlsWave;

// GigaStudio import needs kFeatureGigaImport, which this edition lacks.
inline bool gigaImportEnabled(uint32_t editionFlags) { return (editionFlags & kFeatureGigaImport) != 0; }

constexpr const char* kGigaFolderHint = "Please select either \n* the <Programs> folder inside a Giga file\n"
                                        "* a drive or folder containing Giga files (e.g. a CD)";
constexpr const char* kGigaEmptyGroupName = "Giga imported <empty>";
constexpr const char* kGigaSamplesSuffix = " Samples";

// Tells the user what to choose for a batch conversion. Information box, OK.
void showGigaFolderHint();

// A GigaStudio import answers Imported, Cancelled, NotFound (the location
// names no program; nothing changed) or Failed (the edition, the file, a
// refused dialog, memory, a file not written).
struct GigaImportContext : ImportContext {
    GigaImportContext(Multi& toFill, int slotIndex, SamplePool* samplePool, ZoneSampleLoader& sampleLoader,
                      DlsReader& dlsReader)
        : ImportContext(toFill, slotIndex, samplePool, sampleLoader), reader(dlsReader)
    {
    }

    DlsReader& reader;
    uint32_t editionFlags = kEditionConfig.featureFlags;
    GigaConversionSettings conversion;
    // With streamOnLoad a load converts the program too: its samples become
    // WAV files beside a patch the user picks, which then plays them by
    // streaming.
    int32_t streamBufferSize = 0;
    std::string initialFolder; // where destination dialogs start
    std::function<void(int slot)> addDefaultControllers;
};

// Imports the program a Giga location names into the slot, or with a
// destination (empty: the user picks a folder) converts every program of the
// file into patch files with their samples as WAV files.
ImportStatus importGiga(GigaImportContext& context, const LocationPath& location,
                        const LocationPath* destination = nullptr);

// How many waves before index share its name, compared without case; 0 for
// an index outside the list. WAV files of such waves carry it as "(n)".
int waveNameIndex(const std::vector<DlsWave>& waves, int index);
// The WAV file name of a wave: its name, "(n)" for a repeated name, made
// safe for file names (dots included).
std::string gigaWavFileName(const std::vector<DlsWave>& waves, int index);
