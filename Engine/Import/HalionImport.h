#pragma once

#include "Engine/Import/HalionFile.h"
#include "gp/EditionConfig.h"

#include <cstdint>
#include <functional>
#include <string>

class LocationPath;
class Multi;
class SamplePool;
struct LoopRecord;
class ZoneSampleLoader;

enum class HalionImportStatus : int {
    Imported = 0,
    Stopped = 1,     // cancelled or told to stop; the slot is emptied
    NotHalion = 8,   // not a HALion program
    Unavailable = 10, // not in this edition, unreadable, or the slot cannot take it
};

// What a HALion import works with: the slot to fill, the sample loader and
// the engine's rate and tempo. The callbacks are optional.
struct HalionImportContext {
    Multi& multi;
    int slot = 0;
    SamplePool* pool = nullptr;
    ZoneSampleLoader& loader;
    float sampleRate = 44100.0f;
    float songTempo = 120.0f;
    bool streamOnLoad = false;
    uint32_t featureFlags = kEditionConfig.featureFlags;
    // The edit lock around taking the slot's instrument, when the slot held
    // one: suspend answers whether the caller holds it, and without it the
    // import leaves the slot as it was and fails. Every suspend is paired
    // with a resume.
    std::function<bool()> suspend;
    std::function<void()> resume;
    // Progress 0..1 with the sample just loaded; false when the user cancelled.
    std::function<bool(double fraction, const std::string& sampleName)> progress;
};

// Builds the slot's instrument from a HALion program file: a group per sample
// record (equal groups merged), a zone per sample that loads. Refused with
// Unavailable before the file is opened unless the edition offers it.
HalionImportStatus importHalion(HalionImportContext& context, const LocationPath& location);
// The same from a program read already; samples are looked for below folder.
HalionImportStatus importHalion(HalionImportContext& context, const HalionProgram& program,
                                const LocationPath& folder);

// The first two loops of a zone from a sample record's loop settings.
void convertHalionLoops(const HalionSampleParameters& parameters, LoopRecord& loop1, LoopRecord& loop2);
