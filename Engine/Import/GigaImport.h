#pragma once

#include "Engine/Import/GigaArticulationConversion.h"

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

enum GigaImportStatus : int {
    kGigaImported = 0,
    kGigaCancelled = 1,   // cancelled or told to stop; the slot is emptied
    kGigaNoProgram = 9,   // the location names no program; nothing changed
    kGigaFailed = 10,     // the edition, the file, a refused dialog, memory, a file not written
};

constexpr const char* kGigaFolderHint = "Please select either \n* the <Programs> folder inside a Giga file\n"
                                        "* a drive or folder containing Giga files (e.g. a CD)";
constexpr const char* kGigaEmptyGroupName = "Giga imported <empty>";
constexpr const char* kGigaSamplesSuffix = " Samples";

// Tells the user what to choose for a batch conversion. Information box, OK.
void showGigaFolderHint();

// What a GigaStudio import works with. The callbacks are optional.
struct GigaImportContext {
    Multi& multi;
    int slot = 0;
    SamplePool* pool = nullptr;
    ZoneSampleLoader& loader;
    DlsReader& reader;
    float sampleRate = 44100.0f;
    float songTempo = 120.0f;
    uint32_t editionFlags = kEditionConfig.featureFlags;
    GigaConversionSettings conversion;
    // A load converts the program too: its samples become WAV files beside
    // a patch the user picks, which then plays them by streaming.
    bool convertOnLoad = false;
    int32_t streamBufferSize = 0;
    std::string initialFolder; // where destination dialogs start
    // The edit lock around taking the slot's instrument, when the slot held
    // one: suspend answers whether the caller holds it, and without it the
    // import leaves the slot as it was and fails. Every suspend is paired
    // with a resume.
    std::function<bool()> suspend;
    std::function<void()> resume;
    std::function<void(int slot)> addDefaultControllers;
    // Progress 0..1 with the sample just loaded; false when the user cancelled.
    std::function<bool(double fraction, const std::string& sampleName)> progress;
};

// Imports the program a Giga location names into the slot, or with a
// destination (empty: the user picks a folder) converts every program of the
// file into patch files with their samples as WAV files.
int importGiga(GigaImportContext& context, const LocationPath& location, const LocationPath* destination = nullptr);

// How many waves before index share its name, compared without case; 0 for
// an index outside the list. WAV files of such waves carry it as "(n)".
int waveNameIndex(const std::vector<DlsWave>& waves, int index);
// The WAV file name of a wave: its name, "(n)" for a repeated name, made
// safe for file names (dots included).
std::string gigaWavFileName(const std::vector<DlsWave>& waves, int index);
