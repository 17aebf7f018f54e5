#pragma once

#include <atomic>
#include <cstdint>

// Direct-from-disk streaming of samples through the maker's extension
// library. This edition ships without it: the binding finds no library, the
// engine registers no streaming client and every sample is held whole in
// memory.

// The extension's file name: "QW_HSX", the program version, ".so".
extern const char* const kHsxLibraryName;

// The streaming settings, read at start-up and written at exit by the
// application. While hsxUnavailable is set, enableHSX is false in memory and
// the exit save leaves the stored value alone.
struct HsxSettings {
    static constexpr int32_t kDefaultBufferSize = 196608;
    static constexpr int32_t kDefaultVoiceBufferSize = 393216;
    static constexpr int32_t kDefaultVoiceCount = 32;

    static std::atomic<bool> enableHSX;
    static std::atomic<int32_t> bufferSizeHSX;
    static std::atomic<int32_t> bufferSizeVoiceHSX;
    static std::atomic<int32_t> numVoicesHSX;
};

// Set when the engine could not register a streaming client; stays set
// until the program exits.
extern std::atomic<bool> hsxUnavailable;

// The settings in force: their values while enableHSX is on, else 0.
int32_t hsxBufferSize();
int32_t hsxVoiceBufferSize();
int32_t hsxVoiceCount();

// Called once at start-up, after the sample heap exists: 1 when the
// extension was loaded, 0 when it is not installed.
int32_t loadHsxExtension();
// Called once at exit, before the sample heap goes.
void unloadHsxExtension();
bool hsxExtensionLoaded();

// The engine's registration with the extension: false when there is no
// extension to stream through (the engine then sets hsxUnavailable and
// switches enableHSX off). The client id is -1 while none is registered.
bool registerStreamClient(int32_t& clientId);
void unregisterStreamClient(int32_t& clientId);
void setStreamBufferSize(int32_t bytes);
// What the engine's start-up does with the answer of registerStreamClient.
void initialiseStreaming(int32_t& clientId);

// The streaming worker; it runs only with a loaded extension, so here every
// call returns at once.
class StreamWorker {
public:
    static void addClient(void* engine) {}
    static void removeClient(void* engine) {}
    static void wake() {}
    static void sync(bool pause) {}
};
