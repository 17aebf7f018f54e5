#pragma once

#include <cstddef>
#include <string>

// Whole-file reads and writes for setting up and checking test files.
std::string readFileBytes(const std::string& path);
void writeFileBytes(const std::string& path, const std::string& bytes);
// The zlib stream that starts at offset, inflated (as far as it goes).
std::string inflatedFrom(const std::string& bytes, size_t offset);
