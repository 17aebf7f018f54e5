#pragma once

#include <atomic>

// Save-format levels of the patch writers: the current one, and the older
// one that the setting "sarvindSavesPatchesAsV070" selects.
constexpr int kSaveFormatLevel = 0x80;
constexpr int kSaveFormatLevelV070 = 0x70;

// The level every writer of patch text and '@' locations follows; set once
// at start-up.
inline std::atomic<int> saveFormatLevel{kSaveFormatLevel};
