#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Whole-file reads and writes for setting up and checking test files.
std::string readFileBytes(const std::string& path);
void writeFileBytes(const std::string& path, const std::string& bytes);
// The zlib stream that starts at offset, inflated (as far as it goes).
std::string inflatedFrom(const std::string& bytes, size_t offset);
// The bytes as one zlib stream.
std::string deflated(const std::string& bytes);
// The names of a folder's entries, sorted; none when it is no folder.
std::vector<std::string> filesIn(const std::string& folder);
