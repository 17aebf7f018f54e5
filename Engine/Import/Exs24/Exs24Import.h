#pragma once

#include "Engine/Import/Exs24/Exs24File.h"
#include "Engine/Import/ImportContext.h"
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

// An EXS24 import answers Imported, Cancelled, Refused (records missing) or
// Failed (unreadable).
struct ExsImportContext : ImportContext {
    using ImportContext::ImportContext;
};

// Builds the slot's instrument from an EXS24 file: one group per distinct
// combination of settings, one zone per zone record whose sample loads.
ImportStatus importExs(ExsImportContext& context, const LocationPath& location);
// The same from a parsed file; the location's folder is where missing
// samples are looked for.
ImportStatus importExs(ExsImportContext& context, const Exs24File& file, const LocationPath& location);

// The sample location a sample record names: colon-separated folders on
// big-endian files, backslash-separated ones otherwise.
LocationPath exsSampleLocation(const ExsSampleRecord& sample, bool bigEndian);

// Frames of loop crossfade for a time in milliseconds at the rate the loop is
// counted in; 0 for no time or no rate.
int32_t exsCrossfadeFrames(int32_t milliseconds, double rate);
