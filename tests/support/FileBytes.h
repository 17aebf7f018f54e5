#pragma once

#include <string>

// Whole-file reads and writes for setting up and checking test files.
std::string readFileBytes(const std::string& path);
void writeFileBytes(const std::string& path, const std::string& bytes);
