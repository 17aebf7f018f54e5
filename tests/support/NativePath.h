#pragma once

#include "gp/LocationPath.h"

#include <string>

// The location of a file named by a native path text.
LocationPath nativePath(const std::string& text);
