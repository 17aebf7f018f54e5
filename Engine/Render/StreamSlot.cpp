/*
 * Sizes a streamed voice's window, allocates its buffers and keeps the render's side of the
 * hand-over with the stream worker. A slot is allocated once, then claimed and attached for each
 * voice. After that, request names the frames a quarter should hold, requestService wakes the
 * worker, and quarterReady tells when they may be read. The state of a quarter rests on comparing
 * requestedStart with loadedStart.
 */
#include "Engine/Render/StreamSlot.h"

#include "Engine/Render/Kernels/FrameFormats.h"

#include <algorithm>
#include <chrono>
#include <new>

// For 16-bit stereo, 65536 window bytes and 16384 preload bytes at 4 bytes a frame give a quarter
// of 4096, a half of 8192, a window of 16384 and a preload of 4096 frames.
StreamGeometry StreamGeometry::of(int64_t preloadBytes, int64_t windowBytes, int bytesPerSample,
                                  int channels) noexcept
{
    StreamGeometry g;
    if (bytesPerSample <= 0 || bytesPerSample > kMaxStreamSampleBytes || channels < 1 || channels > 2)
        return g;
    const int64_t frameBytes = int64_t{bytesPerSample} * channels;
    const int64_t quarter = std::max<int64_t>(windowBytes, 0) / frameBytes / kStreamQuarters;
    // The upper bound keeps the window, four quarters, well within int32_t. A negative window size
    // has become 0 by now and fails the lower one.
    if (quarter < kMinStreamQuarterFrames || quarter > INT32_MAX / (2 * kStreamQuarters))
        return g;
    g.quarter = static_cast<int32_t>(quarter);
    g.half = 2 * g.quarter;
    g.window = kStreamQuarters * g.quarter;
    g.preload = static_cast<int32_t>(std::clamp<int64_t>(preloadBytes / frameBytes, 0, g.half));
    return g;
}

// The old buffers go first, so old and new are never held together. Capacity stays 0 until every
// buffer exists.
bool StreamSlot::allocate(int64_t windowBytes, StreamServiceFlags* serviceFlags)
{
    for (int c = 0; c < 2; ++c) {
        mStorage[c].reset();
        mSeams[c].reset();
    }
    mCapacity = 0;
    flags = serviceFlags;
    if (windowBytes <= 0)
        return false;
    // A channel's ring holds at most windowBytes (a mono sample's), with
    // room on both sides in the largest format; nothing more, so that a
    // read outside it is caught by the address checks.
    const size_t perChannel = static_cast<size_t>(windowBytes) + 2 * kChannelRoomFrames * kMaxStreamSampleBytes;
    const size_t seams = size_t{kStreamQuarters} * (kStreamLeadInFrames + kStreamLeadOutFrames) * kMaxStreamSampleBytes;
    for (int c = 0; c < 2; ++c) {
        mStorage[c].reset(new (std::nothrow) uint8_t[perChannel]());
        mSeams[c].reset(new (std::nothrow) uint8_t[seams]());
        if (!mStorage[c] || !mSeams[c])
            return false;
    }
    mCapacity = windowBytes;
    return true;
}

bool StreamSlot::claimable() const noexcept
{
    // A free slot alone is not enough: the voice can release it while its last request or a worker
    // pass is still outstanding.
    return mSeams[1] && mFree.load(std::memory_order_acquire) && !requestPending.load(std::memory_order_seq_cst)
           && !inService.load(std::memory_order_seq_cst);
}

void StreamSlot::attach(const Sample* sampleToPlay, int32_t start, const StreamGeometry& g) noexcept
{
    mFree.store(false, std::memory_order_relaxed);
    sample = sampleToPlay;
    streamStart = start;
    geometry = g;
    // window() and seam() scale their offsets by this, so it must be set before either is used.
    mSampleBytes = sampleToPlay ? bytesPerSampleCode(*sampleToPlay) : 0;
    ++generation;
    for (int q = 0; q < kStreamQuarters; ++q) {
        // Start 1000 with a quarter of 4096 gives 1000, 5096, 9192 and 13288. The sum is 64-bit
        // and clamped, so a late start cannot overflow.
        primeStart[q] = static_cast<int32_t>(std::clamp<int64_t>(int64_t{start} + int64_t{q} * g.quarter,
                                                                 INT32_MIN, INT32_MAX));
        // Equal values mean that no request is open, so the first call to request is not refused.
        requestedStart[q].store(kNoStreamFrame, std::memory_order_relaxed);
        loadedStart[q].store(kNoStreamFrame, std::memory_order_relaxed);
    }
    rotation = 0;
    rotationAfterWrap = 0;
    waitedFrames = 0;
    startsBeyondLoop = false;
    loopEndFrame = kNoStreamFrame;
    primed.store(false, std::memory_order_relaxed);
    readIssuedAt.store(-1.0, std::memory_order_relaxed);
    lastRequestAt.store(-1.0, std::memory_order_relaxed);
    lastReadIssuedAt.store(-1.0, std::memory_order_relaxed);
    requestPending.store(false, std::memory_order_release);
}

void StreamSlot::requestService() noexcept
{
    // Set before the shared flag, so a worker that acquires the flag also finds this slot pending.
    requestPending.store(true, std::memory_order_release);
    markRequest(hiresClockSeconds());
    if (flags)
        flags->requested.store(true, std::memory_order_release);
}

void StreamSlot::markRequest(double now) noexcept
{
    const double issued = readIssuedAt.load(std::memory_order_relaxed);
    // A negative stamp means no read was issued since the last request, so repeated requests leave
    // the earlier pair of times alone.
    if (issued < 0.0)
        return;
    lastReadIssuedAt.store(issued, std::memory_order_relaxed);
    lastRequestAt.store(now, std::memory_order_relaxed);
    readIssuedAt.store(-1.0, std::memory_order_relaxed);
}

// A refused request is dropped, not queued, and the caller has to ask again. With 5096 requested
// and 1000 loaded, asking for 9192 does nothing until 5096 has arrived.
void StreamSlot::request(int q, int32_t frame) noexcept
{
    const int32_t wanted = requestedStart[q].load(std::memory_order_relaxed);
    if (wanted == frame || wanted != loadedStart[q].load(std::memory_order_acquire))
        return;
    requestedStart[q].store(frame, std::memory_order_release);
}

// Both must match: after a new request loadedStart still names the old frames while the worker may
// be overwriting them. The acquire makes the loaded frames visible before they are read.
bool StreamSlot::quarterReady(int q, int32_t frame) const noexcept
{
    return requestedStart[q].load(std::memory_order_relaxed) == frame
           && loadedStart[q].load(std::memory_order_acquire) == frame;
}

bool StreamSlot::anyRequestOpen() const noexcept
{
    for (int q = 0; q < kStreamQuarters; ++q)
        if (requestedStart[q].load(std::memory_order_relaxed) != loadedStart[q].load(std::memory_order_acquire))
            return true;
    return false;
}

double hiresClockSeconds() noexcept
{
    using namespace std::chrono;
    // steady_clock never runs backwards, but its epoch is arbitrary, so only differences between
    // stamps have a meaning.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}
