#pragma once

#include "Engine/Import/Exs24File.h"
#include "Engine/Import/ImportServices.h"

#include <functional>
#include <string>

class Group;
class Instrument;
class LocationPath;
class Multi;
class SamplePool;
class Zone;
class ZoneSampleLoader;

enum class ExsImportStatus : int {
    Imported = 0,
    Stopped = 1,   // cancelled or told to stop; the slot is emptied
    WrongKind = 8, // records missing
    Unreadable = 10,
};

// What an EXS24 import works with: the slot to fill, the sample loader and
// the engine's rate and tempo. The callbacks are optional.
struct ExsImportContext {
    Multi& multi;
    int slot = 0;
    SamplePool* pool = nullptr;
    ZoneSampleLoader& loader;
    float sampleRate = 44100.0f;
    float songTempo = 120.0f;
    bool streamOnLoad = false;
    // The edit lock around taking the slot's instrument, when the slot held
    // one: suspend answers whether the caller holds it, and without it the
    // import leaves the slot as it was and fails. Every suspend is paired
    // with a resume.
    std::function<bool()> suspend;
    std::function<void()> resume;
    // Progress 0..1 with the sample just loaded; false when the user cancelled.
    std::function<bool(double fraction, const std::string& sampleName)> progress;
};

// Builds the slot's instrument from an EXS24 file: one group per distinct
// combination of settings, one zone per zone record whose sample loads.
ExsImportStatus importExs(ExsImportContext& context, const LocationPath& location);
// The same from a parsed file; the location's folder is where missing
// samples are looked for.
ExsImportStatus importExs(ExsImportContext& context, const Exs24File& file, const LocationPath& location);

// The sample location a sample record names: colon-separated folders on
// big-endian files, backslash-separated ones otherwise.
LocationPath exsSampleLocation(const ExsSampleRecord& sample, bool bigEndian);

// Frames of loop crossfade for a time in milliseconds at the rate the loop is
// counted in; 0 for no time or no rate.
int32_t exsCrossfadeFrames(int32_t milliseconds, double rate);
