#pragma once

#include "gp/LocationPath.h"

#include <string>

// The location of a file named by a native path text.
LocationPath nativePath(const std::string& text);

// The location a path text of the given style names.
LocationPath parsedPath(const char* text, int style = kStyleNative);
