#pragma once

#include "Engine/Samples/StreamingExtension.h"

#include <cstdint>
#include <string>

class SettingsStoreBase;

// Largest window one voice may ask for.
constexpr int64_t kMaxStreamWindowBytes = 16 * 1024 * 1024;
// The streaming settings the engine runs with ("enableHSX",
// "bufferSizeHSX", "bufferSizeVoiceHSX", "numVoicesHSX"). Off unless the
// user turns it on.
struct StreamingSettings {
    bool enabled = false;
    int32_t preloadBytes = HsxSettings::kDefaultBufferSize;
    int32_t windowBytes = HsxSettings::kDefaultVoiceBufferSize;
    int32_t voices = HsxSettings::kDefaultVoiceCount;
};

// Streamed voices a stored "numVoicesHSX" may ask for.
constexpr int32_t kMinStreamVoicesSetting = 8;
constexpr int32_t kMaxStreamVoicesSetting = 248;
// Streamed voices when no window size was ever stored.
constexpr int32_t kFirstRunStreamVoices = 64;
// The step of the stored sizes, and the largest size stored: the largest
// window in whole steps.
constexpr int32_t kStreamSizeUnit = 24576;
constexpr int32_t kMaxStreamSizeSetting = int32_t(kMaxStreamWindowBytes / kStreamSizeUnit) * kStreamSizeUnit;
// The most memory the stream slots take together. Each slot holds its
// voice's window once per channel, so the voices' windows twice over must
// fit in it.
constexpr int64_t kMaxStreamMemoryBytes = int64_t{256} << 20;

// The memory the stream slots of settings take (two channels' windows for
// each voice).
int64_t streamMemoryBytes(const StreamingSettings& settings);

// Makes the window smaller, in whole steps and never below one step, until
// the slots fit in kMaxStreamMemoryBytes; a preload larger than the window
// comes down with it. True when something was made smaller.
bool boundStreamMemory(StreamingSettings& settings);

// The one reader of the stored streaming settings ("enableHSX",
// "numVoicesHSX", "bufferSizeHSX", "bufferSizeVoiceHSX"), with the one
// check: "enableHSX" is off unless stored on; a window size of 0 (never
// stored), or one outside one step .. kMaxStreamSizeSetting, gives the
// first-start sizes with kFirstRunStreamVoices voices; a preload outside
// that range gives the default preload; the voices are held within 8..248;
// the window is never smaller than the preload; and the slots fit in
// kMaxStreamMemoryBytes. What the check took away from a stored value goes
// to reduced (a line each, for the user), which stays empty when every
// value was taken as stored.
StreamingSettings readStoredStreamingSettings(SettingsStoreBase& store, std::string* reduced = nullptr);

// The stored streaming settings, also made the process-wide HsxSettings.
StreamingSettings readStreamingSettings(SettingsStoreBase& store);
