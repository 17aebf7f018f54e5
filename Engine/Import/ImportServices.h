#pragma once

#include "gp/LocationPath.h"

#include <functional>
#include <vector>

class Group;
class Instrument;
class Multi;
class SamplePool;

// Whether a list of sample locations, as an importer keeps the samples it
// has written, holds location; names are compared without regard to case.
bool pathListContains(const std::vector<LocationPath>& list, const LocationPath& location);

// Builds the run-time objects of a group an import keeps (playback engine,
// modulators, filter, inserts) from its settings.
void rebuildImportedGroup(Group& group);

// The slot's instrument emptied for an import, or a new one; null for an
// invalid slot or short memory. When the slot held an instrument the call
// runs between suspend and resume, and so does whileLocked.
Instrument* obtainImportInstrument(Multi& multi, int slot, SamplePool* pool, const std::function<void()>& suspend,
                                   const std::function<void()>& resume,
                                   const std::function<void(int slot)>& whileLocked = {});
// Empties the slot between suspend and resume.
void clearImportSlot(Multi& multi, int slot, const std::function<void()>& suspend,
                     const std::function<void()>& resume);
