#pragma once

#include "Engine/Import/SampleCellFile.h"

#include <functional>
#include <string>

class LocationPath;
class Multi;
class SamplePool;
class ZoneSampleLoader;

enum class SampleCellImportStatus : int {
    Imported = 0,
    Stopped = 1,    // cancelled or told to stop; the slot is emptied
    Refused = 8,    // not an instrument, foreign content, or declined
    Unreadable = 10,
};

// What a SampleCell import works with. The callbacks are optional: without
// `ask` every question is answered No, without `inform` messages are dropped.
struct SampleCellImportContext {
    Multi& multi;
    int slot = 0;
    SamplePool* pool = nullptr;
    ZoneSampleLoader& loader;
    float sampleRate = 44100.0f;
    float songTempo = 120.0f;
    // The edit lock around taking the slot's instrument, when the slot held
    // one: suspend answers whether the caller holds it, and without it the
    // import leaves the slot as it was and fails. Every suspend is paired
    // with a resume.
    std::function<bool()> suspend;
    std::function<void()> resume;
    std::function<bool(double fraction, const std::string& sampleName)> progress;
    std::function<bool(const char* question)> ask;
    std::function<void(const char* message)> inform;
};

inline constexpr const char* kSampleCellForeignMessage = "This file cannot be read on the PC";
inline constexpr const char* kSampleCellSampleTypeQuestion
    = "This instrument's samples can probably not be read on a PC!\nTry anyway?";
inline constexpr const char* kSampleCellCorruptQuestion
    = "This instrument seems to be corrupt\nor is in an incompatible format.\nLoad anyway?";

SampleCellImportStatus importSampleCellInstrument(SampleCellImportContext& context, const LocationPath& location);
// The same from a parsed file, named by its location.
SampleCellImportStatus importSampleCellInstrument(SampleCellImportContext& context, const SampleCellFile& file,
                                                  const LocationPath& location);

// The referenced file inside folder.
LocationPath sampleCellFilePath(const SampleCellFileRef& ref, const LocationPath& folder);
// A SampleCell level (99 full) as a gain factor.
float sampleCellGain(int level);
