#pragma once

#include "gp/LocationPath.h"

#include <vector>

// Whether a list of sample locations, as an importer keeps the samples it
// has written, holds location; names are compared without regard to case.
bool pathListContains(const std::vector<LocationPath>& list, const LocationPath& location);
