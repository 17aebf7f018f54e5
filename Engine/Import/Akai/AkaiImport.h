#pragma once

#include "Engine/Import/Akai/AkaiReader.h"
#include "Engine/Import/ImportContext.h"

#include <functional>
#include <string>

class Group;
class LocationPath;
class Multi;
class SamplePool;
class ZoneSampleLoader;

// An AKAI import answers Imported, Cancelled, NotFound (the location names
// no AKAI item that can be read) or Failed (a sample instead of a program,
// no keygroup, no instrument).
struct AkaiImportContext : ImportContext {
    using ImportContext::ImportContext;

    // Adds the program's groups to the slot's instrument, whose name and
    // master tune stay.
    bool addToExisting = false;
    // Samples named as NAME-L and NAME-R with equal loops become one stereo
    // zone (the "autoCombineImportedSamples" setting).
    bool combineStereo = true;
    // With streamOnLoad ("activateHSXOnLoad_AKAI") the user names
    // an instrument patch (through the platform's file dialog); the samples
    // are written as WAV files into "<patch name> Samples" beside it, the
    // groups stream them from there, and the patch is saved.
    int32_t streamBufferBytes = 0; // "hsxBufferSize"
    std::string initialFolder;     // where the dialog starts ("lastLoadSavePath")
    // An information box for the user.
    std::function<void(const std::string& text)> message;
};

// Builds the slot's instrument from the AKAI program a location names
// (device, partition, volume, program): one zone per velocity zone of every
// keygroup that loads, in groups of equal settings named "AKAI imported #n".
ImportStatus importAkaiProgram(AkaiImportContext& context, const LocationPath& location);

// Converts every program of a partition (or, for partition Z, of every
// partition) into an instrument patch with its samples as WAV files, in a
// folder tree under a folder the user chooses (through the platform's folder
// dialog): "Partition X/<volume>/<program>.qzi" and "<volume> Samples". Each
// sample is written once however many programs use it. No slot is touched.
// A location naming a volume or no partition is refused with a message.
ImportStatus convertAkaiPrograms(AkaiImportContext& context, const LocationPath& location);

// Writes a new group's settings from a keygroup, its program and one of its
// velocity zones; true when it gave the group an output of its own.
bool convertAkaiKeygroup(Group& group, const AkaiKeygroupInfo& keygroup, const AkaiProgramInfo& program,
                         const AkaiZoneInfo& zone);

// Both samples of a volume can be read and have the same loops.
bool akaiLoopsMatch(const AkaiLocation& volume, const char* first, const char* second);

// The partner name of a stereo half ("NAME-L" and "NAME-R"); empty when the
// name is none.
std::string akaiStereoPartnerName(const char* name);
