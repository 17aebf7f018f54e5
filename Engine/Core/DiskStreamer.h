#pragma once

#include "Engine/Render/StreamSlot.h"
#include "Engine/Samples/StreamingSettings.h"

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
// A voice whose start leaves it less of the sample's head than this (or
// than the settings' preload, when that is smaller) waits for its window
// instead of playing from memory.
constexpr int32_t kMinStreamPreloadFrames = 1024;
// How long such a voice waits at most; a window that takes longer ends it
// as a voice whose frames came late.
constexpr int kMaxStreamWaitMs = 250;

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
