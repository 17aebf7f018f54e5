#pragma once

#include "Engine/Patch/PatchHeader.h"
#include "Engine/Patch/Xml/ZoneXml.h"
#include "gp/LocationPath.h"

#include <cstdint>
#include <string>
#include <vector>

class File;
class Instrument;
class Multi;
class Sample;

// Writing instruments, multis and the engine's multi state as patch files:
// the header, then the patch text through the deflater. A file is replaced
// only when every byte reached the disk; after a failure the previous file
// is still there and the answer says why.

// A WAV copy of a sample that a save with the samples folder wrote.
struct SampleCopy {
    Sample* sample = nullptr;
    LocationPath copy;
};

// A save's failure with the system's reason when it gave one (an errno
// value, 0 for none): "The file could not be created: Read-only file
// system." what has no full stop of its own.
std::string withSystemReason(const std::string& what, int systemError);
// A write's failure with the system's reason, and that the previous version
// was kept when the location held a file before the save (hadPrevious).
std::string writeFailure(int systemError, bool hadPrevious);
// Whether a file is at location now: a save that fails keeps it.
bool fileExistsAt(const LocationPath& location);

struct PatchSaveResult {
    bool ok = false;
    std::string error; // empty when ok
    // kSaveWithSampleFolder: the copies the saved patch names, one per
    // sample. The samples still name their own files; rebindToCopies moves
    // them over.
    std::vector<SampleCopy> copies;
};

// What a save with the samples folder asks of its caller while the samples
// name their copies (only while the patch text is written): nothing may
// read a sample's location then, a disk streamer opening files included.
// hold answers whether nothing reads them now; when it does not, the save
// fails and nothing refers to the copies. Every hold is paired with a
// release.
class SamplePathHold {
public:
    virtual ~SamplePathHold() = default;
    [[nodiscard]] virtual bool hold() = 0;
    virtual void release() = 0;
};

// The patch text of one instrument or of a multi, with its declaration
// line. Relative sample paths are written from baseDirectory; pathMode is a
// ZonePathMode.
void writeInstrumentText(Instrument& instrument, File& file, int slot, const LocationPath& baseDirectory,
                         float songTempo, int pathMode = kZonePathRelative);
void writeMultiText(Multi& multi, File& file, const LocationPath& baseDirectory, float songTempo,
                    int pathMode = kZonePathRelative);

// An instrument file. kSavePatchOnly leaves the samples where they are and
// refers to them relative to the patch where the roots allow it, or by
// their full locations with absolutePaths; kSaveWithSampleFolder first
// writes every sample (also those inside containers or on AKAI media) as a
// WAV file with its loops into the folder "<patch name> Samples" beside the
// patch, named after the sample (numbering names that clash), and refers to
// the copies; kSaveMonolith refers to every sample by its full location, so
// the patch can be packed into a container apart from its samples. A failed
// save removes the copies it created and changes no sample; a save stopped
// at any moment leaves the previous patch with the files it names or the
// new patch with the files it names (a sample that lies under the stand-in
// name such a stopped save gave it is copied under its own name). The
// header records mode. A relative location is taken from the current
// folder. A sampleFolderName (one folder name, already safe) names the
// samples folder "<name> Samples" instead.
PatchSaveResult saveInstrument(Instrument& instrument, const LocationPath& location, int slot, float songTempo,
                               PatchSaveMode mode = kSavePatchOnly, SamplePathHold* hold = nullptr,
                               bool absolutePaths = false, const std::string& sampleFolderName = {});
// A multi file with every occupied slot; kSaveWithSampleFolder copies the
// samples of every instrument into one folder beside the patch.
PatchSaveResult saveMulti(Multi& multi, const LocationPath& location, float songTempo,
                          PatchSaveMode mode = kSavePatchOnly, SamplePathHold* hold = nullptr,
                          bool absolutePaths = false, const std::string& sampleFolderName = {});

// Removes the temporary files that interrupted saves left in the folder of
// the patch at location and in its samples folder, those of processes that
// have ended only. Saves and loads of patches call it.
void removeStaleSaveFiles(const LocationPath& location);

// Removes the stand-in copies that stopped saves left in the samples folder
// of the patch at location (sampleFolderName as the save took it): those
// whose save has ended and that no patch or drum kit in the patch's folder
// or in the samples folder names, nor any of held (what the engine's
// samples read). Nothing goes while such a patch cannot be read whole.
// Saves of the patch call it before they start and, once they succeeded,
// when the samples name their copies; the number of files removed.
int removeLeftStandIns(const LocationPath& location, const std::string& sampleFolderName,
                       const std::vector<LocationPath>& held);

// The samples of a successful save with the samples folder name their
// copies from now on (and stream from them). Nothing may play them while
// this runs.
void rebindToCopies(const std::vector<SampleCopy>& copies);

// The engine's state as it travels in memory: header and zlib stream, as a
// patch file holds it; slot -1 for the whole multi, else that slot's
// instrument (an empty slot gives the header and the declaration only).
// Sample paths are written as stored. Nothing in the model changes. Empty
// on failure.
std::vector<unsigned char> writeStateChunk(Multi& multi, int slot, float songTempo);

// The header of a file of kind as a writer puts it, at time now.
PatchHeader makePatchHeader(PatchFileKind kind, uint16_t moduleKind, uint32_t sampleSizeSum);
