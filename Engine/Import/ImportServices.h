#pragma once

#include "gp/LocationPath.h"
#include "gp/String.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class Group;
struct ImportContext;
class Instrument;
class Multi;
class Sample;
class SamplePool;

// Whether a list of sample locations, as an importer keeps the samples it
// has written, holds location; names are compared without regard to case.
bool pathListContains(const std::vector<LocationPath>& list, const LocationPath& location);

// A location a foreign file gives as Windows text split at backslashes
// only: a drive folder ("C:") or an empty one (a leading backslash) at its
// start becomes the root, as Windows opens such text; other text stays
// relative, named from the file's folder.
void startWindowsTextAtRoot(LocationPath& location);

// "<origin> imported #<number>", the name an importer gives the groups it makes.
String importedGroupName(const char* origin, int number);

// The slot's instrument emptied for an import, or a new one; null for an
// invalid slot, short memory or a refused edit lock. When the slot held an
// instrument the call runs between suspend and resume, and so does
// whileLocked; a suspend that answers false leaves the slot as it was (the
// resume still follows).
Instrument* obtainImportInstrument(Multi& multi, int slot, SamplePool* pool, const std::function<bool()>& suspend,
                                   const std::function<void()>& resume,
                                   const std::function<void(int slot)>& whileLocked = {}, bool autoMute = false);
// The same for an importer's context: its slot, edit lock and
// autoMuteNewInstrument.
Instrument* obtainImportInstrument(const ImportContext& context, const std::function<void(int slot)>& whileLocked = {});
// Empties the slot between suspend and resume; without the lock the slot
// keeps what it holds.
void clearImportSlot(Multi& multi, int slot, const std::function<bool()>& suspend,
                     const std::function<void()>& resume);

// Moves the zones of instrument that play `from` onto the pooled sample of
// file (a WAV file written from it): streamed with streamLimit bytes
// resident (0: whole), with or without its data. `from` itself is only
// released, never changed, since other slots may be playing it. False when
// the file cannot be loaded; the zones then keep their sample.
bool moveZonesToFile(Instrument& instrument, SamplePool& pool, Sample* from, const LocationPath& file,
                     int32_t streamLimit, bool loadData);

// Where a streaming conversion on load writes: the instrument patch the user
// named and the folder beside it that takes the samples as WAV files.
struct ConversionTarget {
    LocationPath patch;
    LocationPath sampleFolder;
};
enum class ConversionChoice { Chosen, Cancelled, FolderFailed };
// Asks for the patch with the Save Instrument dialog (only "patch + samples"
// can be chosen, and the choice is not remembered), proposing name made safe
// for a file name, and makes the sample folder: the typed sample sub-folder,
// or "<patch name> Samples".
ConversionChoice askConversionTarget(const char* name, const std::string& initialFolder, ConversionTarget& target);
// The WAV file of a converted sample in folder: name made safe for a file
// name (dots too), with the extension "wav".
LocationPath conversionWavFile(const LocationPath& folder, const std::string& name);
