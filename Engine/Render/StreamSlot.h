#pragma once

#include "Engine/Samples/ChannelData.h"

#include <atomic>
#include <cstdint>
#include <memory>

class Sample;

// A quarter of a voice's stream window is never shorter than this, so that
// the frames an interpolation reads around the position and the request
// rules' first frames of a quarter always fit.
constexpr int32_t kMinStreamQuarterFrames = 64;
constexpr int kStreamQuarters = 4;
// A quarter that holds nothing, or whose request is unset.
constexpr int32_t kNoStreamFrame = -1;
// Bytes of the largest frame of one channel (float).
constexpr int kMaxStreamSampleBytes = 4;
// Frames kept beside each quarter: the ones before its first frame and the
// ones after its last, as the sample has them, so that interpolation at the
// edge of what the window holds (a loop start or end that falls on a
// quarter's edge) reads the frames the sample has there.
constexpr int kStreamLeadInFrames = kChannelRoomFrames;
constexpr int kStreamLeadOutFrames = 4;

// Sizes of one streamed voice's window, in frames of each channel, taken
// from the streaming settings once, when the voice gets its slot: settings
// changed while voices play never reach them.
struct StreamGeometry {
    int32_t preload = 0; // frames the voice may play from the sample's memory before its window is filled
    int32_t window = 0;  // W: four quarters
    int32_t half = 0;
    int32_t quarter = 0;

    bool valid() const noexcept { return quarter >= kMinStreamQuarterFrames; }
    // From the settings' byte sizes and the sample's frame size. The window
    // is rounded down to whole quarters and the preload kept within half of
    // it; invalid (all 0) when the window cannot hold four quarters of the
    // minimum size or the frame size is not that of a known format.
    static StreamGeometry of(int64_t preloadBytes, int64_t windowBytes, int bytesPerSample, int channels) noexcept;
};

// What the render and the stream worker share besides the slots: the flag
// by which the render asks for service, and the count of voices that ran
// dry.
struct StreamServiceFlags {
    std::atomic<bool> requested{false};
    std::atomic<uint32_t> dropouts{0};
};

// The direct-from-disk read window of one streamed voice: per channel a ring
// of W frames (four quarters) with kChannelRoomFrames of pre-roll before it,
// filled by the stream worker on request while the voice plays.
//
// The window index of absolute sample frame p is
// (rotation x quarter + p - streamStart) modulo W. Quarter q holds the
// frames from loadedStart[q] on, and its seam the frames around them; the
// render asks for other frames by writing requestedStart[q].
//
// Hand-over, without locks: a quarter whose requestedStart differs from its
// loadedStart belongs to the worker, which reads the file into it and then
// stores loadedStart (release); every other quarter belongs to the render,
// which reads it only while both agree with the frames it expects, and
// changes a request only once the previous one has arrived. The worker fills
// the whole window once (priming) before it sets primed (release); until
// then the render reads the sample's own memory and leaves the requests
// alone.
class StreamSlot {
public:
    StreamSlot() = default;
    StreamSlot(const StreamSlot&) = delete;
    StreamSlot& operator=(const StreamSlot&) = delete;

    // Window buffers for windowBytes per voice (user-interface thread). A
    // window of geometry g for a sample of b bytes per sample and c channels
    // fits when g.window x b x c <= windowBytes.
    bool allocate(int64_t windowBytes, StreamServiceFlags* flags);
    int64_t capacityBytes() const noexcept { return mCapacity; }

    // Whether a voice may take the slot: free, and neither a request of its
    // last voice nor a worker pass over it outstanding.
    bool claimable() const noexcept;
    // Binds the window to a voice of sample that starts at streamStart:
    // every quarter empty, no rotation, not primed. Audio thread, on
    // a claimable slot.
    void attach(const Sample* sample, int32_t streamStart, const StreamGeometry& geometry) noexcept;
    // The voice is done with the slot.
    void release() noexcept { mFree.store(true, std::memory_order_release); }
    bool isFree() const noexcept { return mFree.load(std::memory_order_acquire); }

    // The render asks the worker to look at this slot.
    void requestService() noexcept;
    // Request time stamps: the read the worker last issued becomes the last
    // one, and now the time of the request.
    void markRequest(double now) noexcept;
    // Sets quarter q's request to frame unless its last request is still
    // being served (then it stays for a later pass).
    void request(int q, int32_t frame) noexcept;
    bool quarterReady(int q, int32_t frame) const noexcept;
    bool anyRequestOpen() const noexcept;
    // The voice has nothing to play before the worker has primed the
    // window: its start lies where the sample's memory holds no preload.
    bool awaitsWindow() const noexcept
    {
        return geometry.preload == 0 && !primed.load(std::memory_order_acquire);
    }

    // Channel c's window: frame 0 of the ring, with the pre-roll before it,
    // in the sample's format.
    uint8_t* window(int c) const noexcept { return mStorage[c & 1].get() + kChannelRoomFrames * mSampleBytes; }
    // Quarter q's seam of channel c: frame 0 is the first frame after the
    // quarter; frames -kStreamLeadInFrames .. -1 are the ones before it.
    uint8_t* seam(int c, int q) const noexcept
    {
        return mSeams[c & 1].get()
               + (int64_t{q} * (kStreamLeadInFrames + kStreamLeadOutFrames) + kStreamLeadInFrames) * mSampleBytes;
    }

    // Fixed at attach.
    const Sample* sample = nullptr;
    int32_t streamStart = 0;
    StreamGeometry geometry;
    uint32_t generation = 0; // counts attachments, so the worker knows a new voice
    // The frame each quarter is primed from: the window from streamStart on,
    // unless the voice's start set another plan.
    int32_t primeStart[kStreamQuarters] = {};

    // Shared with the worker.
    std::atomic<int32_t> requestedStart[kStreamQuarters];
    std::atomic<int32_t> loadedStart[kStreamQuarters];
    std::atomic<bool> primed{false};
    std::atomic<bool> requestPending{false};
    std::atomic<bool> inService{false};
    std::atomic<double> readIssuedAt{-1.0};
    std::atomic<double> lastReadIssuedAt{-1.0};
    std::atomic<double> lastRequestAt{-1.0};

    // The render's own.
    int32_t rotation = 0;
    int32_t rotationAfterWrap = 0;
    int32_t waitedFrames = 0; // while the voice awaits its window
    // The voice starts at or beyond its loop's end: its first wrap only
    // brings it into the loop, where its window starts.
    bool startsBeyondLoop = false;
    // The last frame before the loop end (kNoStreamFrame until read) and
    // its value in each channel, which the interpolation reads before the
    // loop start after a wrap.
    int32_t loopEndFrame = kNoStreamFrame;
    float loopEndValues[2] = {};

    StreamServiceFlags* flags = nullptr;

private:
    std::atomic<bool> mFree{true};
    std::unique_ptr<uint8_t[]> mStorage[2];
    std::unique_ptr<uint8_t[]> mSeams[2];
    int64_t mCapacity = 0;
    int mSampleBytes = 0;
};

// The clock of the request time stamps, in seconds.
double hiresClockSeconds() noexcept;
