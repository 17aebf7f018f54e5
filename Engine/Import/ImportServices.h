#pragma once

#include "gp/LocationPath.h"

#include <vector>

class Group;

// Whether a list of sample locations, as an importer keeps the samples it
// has written, holds location; names are compared without regard to case.
bool pathListContains(const std::vector<LocationPath>& list, const LocationPath& location);

// Builds the run-time objects of a group an import keeps (playback engine,
// modulators, filter, inserts) from its settings.
void rebuildImportedGroup(Group& group);
