#pragma once

#include <atomic>
#include <cstdint>

// The binding to the maker's direct-from-disk streaming extension, and the
// streaming settings. The extension does not exist for this edition: the
// binding finds no library and registers no streaming client. Streaming is
// the engine's own (DiskStreamer) and runs only while the setting
// "enableHSX" is on. Even then a sample keeps only its head in memory, its
// voices reading on from the file, only where it is read to stream: by the
// SoundFont 2, AKAI and GigaStudio imports that convert their instrument
// for streaming (the format's "activateHSXOnLoad_" setting), and by the
// reload of a streaming group whose playback mode or direction changes.
// Loads of the program's own patches, drum kits and the other imports read
// every sample whole, into streaming groups too; while the setting is off
// every sample is held whole.

// The extension's file name: "QW_HSX", the program version, ".so".
extern const char* const kHsxLibraryName;

// The kinds of file whose loads may switch their groups to streaming, each
// with its own setting ("activateHSXOnLoad_" and the name).
enum HsxFormat : int32_t {
    kHsxOwnPatches = 0, // "Sarvind"
    kHsxAkai = 1,       // "AKAI"
    kHsxGiga = 2,       // "Giga"
    kHsxSf2 = 3,        // "SF2"
    kHsxLm4 = 4,        // "LM4"
    kHsxExs = 5,        // "EXS"
    kHsxHalion = 6,     // "Halion"
    kHsxDrumKit = 7,    // "Tambrel"
    kHsxFormatCount = 8,
};

// The streaming settings, read at start-up and written at exit by the
// application. While hsxUnavailable is set, enableHSX is false in memory and
// the exit save leaves the stored value alone.
struct HsxSettings {
    static constexpr int32_t kDefaultBufferSize = 196608;
    static constexpr int32_t kDefaultVoiceBufferSize = 393216;
    static constexpr int32_t kDefaultVoiceCount = 32;
    // The settings' names and defaults, by HsxFormat.
    static constexpr const char* kActivateOnLoadNames[kHsxFormatCount] = {
        "activateHSXOnLoad_Sarvind", "activateHSXOnLoad_AKAI", "activateHSXOnLoad_Giga",
        "activateHSXOnLoad_SF2",     "activateHSXOnLoad_LM4",  "activateHSXOnLoad_EXS",
        "activateHSXOnLoad_Halion",  "activateHSXOnLoad_Tambrel"};
    static constexpr bool kActivateOnLoadDefaults[kHsxFormatCount] = {true,  false, true,  false,
                                                                      false, false, true,  false};

    static std::atomic<bool> enableHSX;
    static std::atomic<int32_t> bufferSizeHSX;
    static std::atomic<int32_t> bufferSizeVoiceHSX;
    static std::atomic<int32_t> numVoicesHSX;
    static std::atomic<bool> activateOnLoad[kHsxFormatCount];
};

// Whether loads of that kind of file switch their groups to streaming: the
// format's setting while enableHSX is on; false for a format outside 0..7.
bool hsxActivateOnLoad(int32_t format);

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
