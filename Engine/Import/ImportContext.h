#pragma once

#include <functional>
#include <string>

class Multi;
class SamplePool;
class ZoneSampleLoader;

// What every importer of a foreign instrument answers; the numbers are the
// load dispatcher's.
enum class ImportStatus : int {
    Imported = 0,
    Cancelled = 1, // by the user, or told to stop; a slot filled anew is emptied
    Refused = 8,   // not of the importer's kind, or content it declines
    NotFound = 9,  // the location names nothing the importer can read
    Failed = 10,   // unreadable, not in this edition, memory, a file not written
};

// What an import into a slot works with: the slot to fill, the sample loader
// and the engine's rate and tempo. The callbacks are optional. Each importer
// adds its own settings in a context of its own.
struct ImportContext {
    ImportContext(Multi& toFill, int slotIndex, SamplePool* samplePool, ZoneSampleLoader& sampleLoader)
        : multi(toFill), slot(slotIndex), pool(samplePool), loader(sampleLoader)
    {
    }

    Multi& multi;
    int slot = 0;
    SamplePool* pool = nullptr;
    ZoneSampleLoader& loader;
    float sampleRate = 44100.0f;
    float songTempo = 120.0f;
    // The groups play by streaming (where the importer offers it).
    bool streamOnLoad = false;
    // A new instrument starts muted ("autoMuteNewInstrument"), in the
    // editions that do that (Multi::obtainInstrument).
    bool autoMuteNewInstrument = false;
    // The edit lock around taking the slot's instrument, when the slot held
    // one: suspend answers whether the caller holds it, and without it the
    // import leaves the slot as it was and fails. Every suspend is paired
    // with a resume.
    std::function<bool()> suspend;
    std::function<void()> resume;
    // Progress 0..1 with the sample just loaded; false when the user cancelled.
    std::function<bool(double fraction, const std::string& sampleName)> progress;
    // Set by the importer when the file it reads could not be read: the
    // system's error, or what stands there instead of a file
    // (platform::unreadableText tells it). 0 otherwise.
    int readError = 0;
};
