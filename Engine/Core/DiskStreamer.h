#pragma once

#include "Engine/Render/StreamSlot.h"
#include "Engine/Samples/StreamingExtension.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class Sample;
class SampleReader;
class SettingsStoreBase;

// Most stream slots the engine keeps: one per voice.
constexpr int32_t kMaxStreamSlots = 256;
// Largest window one voice may ask for.
constexpr int64_t kMaxStreamWindowBytes = 16 * 1024 * 1024;
// A voice whose start leaves it less of the sample's head than this (or
// than the settings' preload, when that is smaller) waits for its window
// instead of playing from memory.
constexpr int32_t kMinStreamPreloadFrames = 1024;
// How long such a voice waits at most; a window that takes longer ends it
// as a voice whose frames came late.
constexpr int kMaxStreamWaitMs = 250;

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

// Streaming of samples from disk for the voices of streaming groups: the
// pool of stream slots and the worker thread that fills their windows. The
// render takes a slot at voice start and gives it back at retire; the
// worker reads the sample's file with positioned reads (the part of the
// sample the voice may play before priming comes from the sample's memory)
// and is woken after a block in which a voice asked for service.
//
// A sample streams when it comes from a plain file whose frames the memory
// holds unchanged (16-bit, 24-bit or float, not resampled); any other voice,
// and every reversed one, plays from memory.
class DiskStreamer {
public:
    // Thread: the streamer runs its own worker. Manual: the owner calls
    // serviceRequests itself (tests that need an exact hand-over).
    enum class Mode { Thread, Manual };

    DiskStreamer() = default;
    ~DiskStreamer();
    DiskStreamer(const DiskStreamer&) = delete;
    DiskStreamer& operator=(const DiskStreamer&) = delete;

    // User-interface thread, while no streamed voice plays (inside suspend,
    // or before audio starts): takes the settings, their window bounded as
    // boundStreamMemory does, makes the slots and starts or stops the
    // worker. Disabled settings, or settings whose window cannot hold four
    // quarters, switch streaming off. False when the memory or the thread
    // could not be had (streaming is then off).
    bool configure(const StreamingSettings& settings, Mode mode = Mode::Thread);
    bool enabled() const noexcept { return mEnabled.load(std::memory_order_acquire); }
    const StreamingSettings& settings() const noexcept { return mSettings; }

    // Whether a voice of sample could stream (any thread that may read the sample).
    static bool canStream(const Sample& sample) noexcept;

    // --- Audio thread ---
    // A slot bound to the voice of sample that reader has just started, or
    // null when streaming is off, the sample cannot stream or every slot is
    // taken. The window starts where the voice reads its first frame (in
    // its loop, when it starts beyond the loop's end). A voice that has
    // nothing to play from memory there gets a slot that awaits its window
    // (StreamSlot::awaitsWindow), already asking for it.
    StreamSlot* attach(const Sample& sample, const SampleReader& reader) noexcept;
    // The same for a voice without a loop that starts at streamStart.
    StreamSlot* attach(const Sample& sample, int32_t streamStart) noexcept;
    // After the block's voices: wakes the worker when one of them asked.
    void wakeIfRequested() noexcept;

    // --- User-interface thread ---
    // Holds the worker between its passes (the edit lock: samples may go
    // while it is held) and lets it go on.
    void pause();
    void resume();

    // One pass over the slots whose voices asked for service: primes fresh
    // windows and loads the requested quarters. The worker's, or the owner's
    // in manual mode.
    void serviceRequests() noexcept;

    // Voices that ran out of streamed data; file reads that failed.
    uint32_t dropouts() const noexcept { return mFlags.dropouts.load(std::memory_order_relaxed); }
    uint32_t readErrors() const noexcept { return mReadErrors.load(std::memory_order_relaxed); }
    int slotCount() const noexcept { return mSlotCount; }
    StreamSlot& slot(int i) noexcept { return mSlots[i]; }

private:
    // The worker's own record of one slot: the file it has open for the
    // slot's present voice.
    struct SlotFile {
        uint32_t generation = 0;
        const Sample* sample = nullptr;
        int fd = -1;
    };

    bool reconfigure(const StreamingSettings& settings, Mode mode);
    // firstFrame: where the voice reads first; the loop in force from
    // loopStart up to loopEnd (kNoStreamFrame: none).
    StreamSlot* attachAt(const Sample& sample, int32_t firstFrame, int32_t loopStart, int32_t loopEnd,
                         bool startsBeyondLoop) noexcept;
    void stopWorker();
    void run();
    void serviceSlot(int index) noexcept;
    // Quarter q of the slot's window, and its seam, from frame first on.
    bool loadQuarter(const StreamSlot& slot, int fd, int q, int32_t first) noexcept;
    // Frames first .. first + count - 1 of every channel of the slot's
    // sample into dest (in the sample's format): from the sample's memory
    // where the voice may have read them from there, from the file
    // elsewhere; frames beyond the sample's room are silent.
    bool fetch(const StreamSlot& slot, int fd, int64_t first, int32_t count, uint8_t* const* dest) noexcept;
    bool readFile(const Sample& sample, int fd, int64_t first, int32_t count, uint8_t* const* dest) noexcept;
    void closeFiles() noexcept;

    StreamingSettings mSettings;
    std::atomic<bool> mEnabled{false};
    std::unique_ptr<StreamSlot[]> mSlots;
    int mSlotCount = 0;
    int mNextSlot = 0; // audio thread
    StreamServiceFlags mFlags;
    std::atomic<uint32_t> mReadErrors{0};

    // Worker.
    std::thread mThread;
    std::atomic<bool> mStop{false};
    std::atomic<uint32_t> mWakeCount{0};
    std::mutex mPassLock; // held by a pass, and by pause
    std::unique_lock<std::mutex> mPauseHold;
    std::vector<SlotFile> mFiles;
    std::vector<uint8_t> mReadBuffer;
};
