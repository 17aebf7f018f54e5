#pragma once

#include "Engine/Import/AkaiReader.h"

#include <functional>
#include <string>

class Group;
class LocationPath;
class Multi;
class SamplePool;
class ZoneSampleLoader;

enum class AkaiImportStatus : int {
    Imported = 0,
    Cancelled = 1, // by the user; a slot filled anew is emptied
    NotFound = 9,  // the location names no AKAI item that can be read
    Refused = 10,  // a sample instead of a program, no keygroup, no instrument
};

// What an AKAI import works with: the slot to fill, the sample loader and
// the engine's rate and tempo. The callbacks are optional.
struct AkaiImportContext {
    AkaiImportContext(Multi& toFill, int slotIndex, SamplePool* samplePool, ZoneSampleLoader& sampleLoader)
        : multi(toFill), slot(slotIndex), pool(samplePool), loader(sampleLoader)
    {
    }

    Multi& multi;
    int slot = 0;
    SamplePool* pool = nullptr;
    ZoneSampleLoader& loader;
    float sampleRate = 44100.0f;
    float songTempo = 120.0f;
    // Adds the program's groups to the slot's instrument, whose name and
    // master tune stay.
    bool addToExisting = false;
    // Samples named as NAME-L and NAME-R with equal loops become one stereo
    // zone (the "autoCombineImportedSamples" setting).
    bool combineStereo = true;
    // Streaming on load for AKAI ("activateHSXOnLoad_AKAI"): the user names
    // an instrument patch (through the platform's file dialog); the samples
    // are written as WAV files into "<patch name> Samples" beside it, the
    // groups stream them from there, and the patch is saved.
    bool streamOnLoad = false;
    int32_t streamBufferBytes = 0; // "hsxBufferSize"
    std::string initialFolder;     // where the dialog starts ("lastLoadSavePath")
    // The edit lock around taking the slot's instrument, when the slot held
    // one: suspend answers whether the caller holds it, and without it the
    // import leaves the slot as it was and fails. Every suspend is paired
    // with a resume.
    std::function<bool()> suspend;
    std::function<void()> resume;
    // Progress 0..1 with the sample just loaded; false when the user cancelled.
    std::function<bool(double fraction, const std::string& sampleName)> progress;
    // An information box for the user.
    std::function<void(const std::string& text)> message;
};

// Builds the slot's instrument from the AKAI program a location names
// (device, partition, volume, program): one zone per velocity zone of every
// keygroup that loads, in groups of equal settings named "AKAI imported #n".
AkaiImportStatus importAkaiProgram(AkaiImportContext& context, const LocationPath& location);

// Converts every program of a partition (or, for partition Z, of every
// partition) into an instrument patch with its samples as WAV files, in a
// folder tree under a folder the user chooses (through the platform's folder
// dialog): "Partition X/<volume>/<program>.qzi" and "<volume> Samples". Each
// sample is written once however many programs use it. No slot is touched.
// A location naming a volume or no partition is refused with a message.
AkaiImportStatus convertAkaiPrograms(AkaiImportContext& context, const LocationPath& location);

// Writes a new group's settings from a keygroup, its program and one of its
// velocity zones; true when it gave the group an output of its own.
bool convertAkaiKeygroup(Group& group, const AkaiKeygroupInfo& keygroup, const AkaiProgramInfo& program,
                         const AkaiZoneInfo& zone);

// Both samples of a volume can be read and have the same loops.
bool akaiLoopsMatch(const AkaiLocation& volume, const char* first, const char* second);

// The partner name of a stereo half ("NAME-L" and "NAME-R"); empty when the
// name is none.
std::string akaiStereoPartnerName(const char* name);
