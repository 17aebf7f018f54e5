#include "Engine/Core/DiskStreamer.h"

#include "Engine/Render/Kernels/FrameFormats.h"
#include "Engine/Render/SampleReader.h"
#include "Engine/Samples/Sample.h"
#include "gp/SettingsStore.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Frames one positioned read takes at most.
constexpr int32_t kReadChunkFrames = 4096;

} // namespace

DiskStreamer::~DiskStreamer()
{
    stopWorker();
    closeFiles();
}

bool DiskStreamer::canStream(const Sample& sample) noexcept
{
    return sample.framesMatchFile() && sample.channelsReady();
}

bool DiskStreamer::configure(const StreamingSettings& settings, Mode mode)
{
    // Inside the edit lock the worker is held; it must be able to end, and
    // the new one waits for the lock's end.
    const bool paused = mPauseHold.owns_lock();
    if (paused)
        mPauseHold.unlock();
    const bool configured = reconfigure(settings, mode);
    if (paused)
        pause();
    return configured;
}

bool DiskStreamer::reconfigure(const StreamingSettings& settings, Mode mode)
{
    stopWorker();
    closeFiles();
    mEnabled.store(false, std::memory_order_release);
    mSlots.reset();
    mSlotCount = 0;
    mNextSlot = 0;
    mSettings = settings;
    mSettings.windowBytes = std::clamp(mSettings.windowBytes, 0, static_cast<int32_t>(kMaxStreamWindowBytes));
    mSettings.voices = std::clamp(mSettings.voices, 0, kMaxStreamSlots);
    boundStreamMemory(mSettings);
    const int64_t windowBytes = mSettings.windowBytes;
    const int voices = mSettings.voices;
    // Even the smallest frames (16-bit mono) must give four whole quarters.
    const StreamGeometry smallest = StreamGeometry::of(mSettings.preloadBytes, windowBytes, 2, 1);
    if (!mSettings.enabled || voices <= 0 || !smallest.valid())
        return true;

    mSlots.reset(new (std::nothrow) StreamSlot[static_cast<size_t>(voices)]);
    if (!mSlots)
        return false;
    for (int i = 0; i < voices; ++i) {
        if (!mSlots[i].allocate(windowBytes, &mFlags)) {
            mSlots.reset();
            return false;
        }
    }
    mSlotCount = voices;
    mFiles.assign(static_cast<size_t>(voices), SlotFile{});
    mReadBuffer.assign(static_cast<size_t>(kReadChunkFrames) * 2 * kMaxStreamSampleBytes, 0);
    if (mode == Mode::Thread) {
        mStop.store(false, std::memory_order_release);
        try {
            mThread = std::thread([this] { run(); });
        } catch (...) {
            mSlots.reset();
            mSlotCount = 0;
            return false;
        }
    }
    mEnabled.store(true, std::memory_order_release);
    return true;
}

void DiskStreamer::stopWorker()
{
    if (!mThread.joinable())
        return;
    mStop.store(true, std::memory_order_release);
    mWakeCount.fetch_add(1, std::memory_order_release);
    mWakeCount.notify_one();
    mThread.join();
}

void DiskStreamer::closeFiles() noexcept
{
    for (SlotFile& file : mFiles) {
        if (file.fd >= 0) {
            int error = 0;
            platform::closeFile(file.fd, error);
        }
        file = SlotFile{};
    }
}

StreamSlot* DiskStreamer::attach(const Sample& sample, const SampleReader& reader) noexcept
{
    const int32_t first = reader.firstReadFrame();
    return attachAt(sample, first, reader.streamLoopStart(), reader.streamLoopEnd(), first != reader.position());
}

StreamSlot* DiskStreamer::attach(const Sample& sample, int32_t streamStart) noexcept
{
    return attachAt(sample, streamStart, kNoStreamFrame, kNoStreamFrame, false);
}

StreamSlot* DiskStreamer::attachAt(const Sample& sample, int32_t firstFrame, int32_t loopStart, int32_t loopEnd,
                                   bool startsBeyondLoop) noexcept
{
    if (!enabled() || mSlotCount <= 0 || !canStream(sample))
        return nullptr;
    StreamGeometry geometry = StreamGeometry::of(mSettings.preloadBytes, mSettings.windowBytes,
                                                 bytesPerSampleCode(sample), sample.channelCount);
    if (!geometry.valid())
        return nullptr;
    // The window holds the frames from its start on. A voice that starts in
    // the first half window of its loop has the window start at the loop's
    // start, so the wrap finds the loop there. One further in that reaches
    // the loop's end within its first half window has the loop's start
    // primed into the other half, with the rotation that puts it in place
    // at the wrap, as a voice that came from before would have asked for it
    // (StreamedSampleLoop's request rules); one further from the loop's end
    // asks for the loop's start on the way there.
    const bool inLoop = loopStart >= 0 && loopStart < firstFrame && firstFrame < loopEnd;
    int32_t streamStart = firstFrame;
    if (inLoop && int64_t{firstFrame} - loopStart <= geometry.half)
        streamStart = loopStart;
    const bool loopStartAhead = inLoop && streamStart == firstFrame && int64_t{loopEnd} - firstFrame < geometry.half;
    // A sample that holds only its head preloads no further than the head
    // reaches (its preload may have been set smaller than today's). A voice
    // that starts outside it, or so near its end that the preload would run
    // out before the worker is woken, preloads nothing: it waits for its
    // window, which the worker fills from the voice's start.
    const int32_t inMemory = sample.framesInMemory();
    if (inMemory < sample.frameCount) {
        const int64_t headStart = sample.firstFrameInMemory();
        const int64_t held = streamStart < headStart ? 0
                                                      : std::clamp<int64_t>(headStart + inMemory - kStreamLeadOutFrames
                                                                                - streamStart,
                                                                            0, geometry.preload);
        geometry.preload =
            held < std::min(geometry.preload, kMinStreamPreloadFrames) ? 0 : static_cast<int32_t>(held);
    }
    for (int n = 0; n < mSlotCount; ++n) {
        const int i = (mNextSlot + n) % mSlotCount;
        StreamSlot& slot = mSlots[i];
        if (!slot.claimable())
            continue;
        mNextSlot = (i + 1) % mSlotCount;
        slot.attach(&sample, streamStart, geometry);
        slot.startsBeyondLoop = startsBeyondLoop;
        if (loopStartAhead) {
            const int64_t quarter = geometry.quarter;
            const int64_t ls = int64_t{loopStart} - streamStart;
            const int64_t lsQuarter = ls - (ls % quarter + quarter) % quarter;
            const int64_t lsRing = ((ls % geometry.window + geometry.window) % geometry.window) / quarter;
            slot.primeStart[2] = static_cast<int32_t>(streamStart + lsQuarter);
            slot.primeStart[3] = static_cast<int32_t>(streamStart + lsQuarter + quarter);
            slot.rotationAfterWrap = static_cast<int32_t>(((2 - lsRing) % kStreamQuarters + kStreamQuarters)
                                                          % kStreamQuarters);
        }
        slot.markRequest(hiresClockSeconds());
        if (geometry.preload == 0)
            slot.requestService();
        return &slot;
    }
    return nullptr;
}

void DiskStreamer::wakeIfRequested() noexcept
{
    if (!mFlags.requested.exchange(false, std::memory_order_acq_rel))
        return;
    mWakeCount.fetch_add(1, std::memory_order_release);
    mWakeCount.notify_one();
}

void DiskStreamer::pause()
{
    if (mPauseHold.owns_lock())
        return;
    mPauseHold = std::unique_lock<std::mutex>(mPassLock);
}

void DiskStreamer::resume()
{
    if (mPauseHold.owns_lock())
        mPauseHold.unlock();
    mPauseHold = std::unique_lock<std::mutex>();
    mWakeCount.fetch_add(1, std::memory_order_release);
    mWakeCount.notify_one();
}

void DiskStreamer::run()
{
    while (!mStop.load(std::memory_order_acquire)) {
        const uint32_t seen = mWakeCount.load(std::memory_order_acquire);
        {
            std::lock_guard<std::mutex> pass(mPassLock);
            serviceRequests();
        }
        mWakeCount.wait(seen, std::memory_order_acquire);
    }
}

void DiskStreamer::serviceRequests() noexcept
{
    for (int i = 0; i < mSlotCount; ++i) {
        StreamSlot& slot = mSlots[i];
        if (!slot.requestPending.load(std::memory_order_acquire))
            continue;
        slot.inService.store(true, std::memory_order_seq_cst);
        if (slot.requestPending.exchange(false, std::memory_order_seq_cst) && !slot.isFree())
            serviceSlot(i);
        slot.inService.store(false, std::memory_order_release);
    }
}

void DiskStreamer::serviceSlot(int index) noexcept
{
    StreamSlot& slot = mSlots[index];
    const Sample* sample = slot.sample;
    if (!sample)
        return;
    SlotFile& file = mFiles[static_cast<size_t>(index)];
    if (file.generation != slot.generation || file.sample != sample || file.fd < 0) {
        int error = 0;
        if (file.fd >= 0)
            platform::closeFile(file.fd, error);
        file.generation = slot.generation;
        file.sample = sample;
        file.fd = platform::openFile(sample->path.toNativeText().c_str(), platform::kOpenRandomAccess, error);
        if (file.fd < 0) {
            mReadErrors.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }

    const bool primed = slot.primed.load(std::memory_order_acquire);
    for (int q = 0; q < kStreamQuarters; ++q) {
        // Priming fills the window from the stream start on.
        const int32_t wanted = primed ? slot.requestedStart[q].load(std::memory_order_acquire) : slot.primeStart[q];
        if (primed && (wanted == slot.loadedStart[q].load(std::memory_order_relaxed) || wanted == kNoStreamFrame))
            continue;
        if (!loadQuarter(slot, file.fd, q, wanted)) {
            if (!primed)
                return;
            continue;
        }
        if (!primed)
            slot.requestedStart[q].store(wanted, std::memory_order_relaxed);
        slot.loadedStart[q].store(wanted, std::memory_order_release);
        slot.readIssuedAt.store(hiresClockSeconds(), std::memory_order_relaxed);
    }
    if (!primed)
        slot.primed.store(true, std::memory_order_release);
}

bool DiskStreamer::loadQuarter(const StreamSlot& slot, int fd, int q, int32_t first) noexcept
{
    const int bytes = bytesPerSampleCode(*slot.sample);
    const int channels = std::min(slot.sample->channelCount, 2);
    const int32_t quarter = slot.geometry.quarter;
    uint8_t* ring[2] = {};
    uint8_t* before[2] = {};
    uint8_t* after[2] = {};
    for (int c = 0; c < channels; ++c) {
        ring[c] = slot.window(c) + int64_t{q} * quarter * bytes;
        after[c] = slot.seam(c, q);
        before[c] = after[c] - kStreamLeadInFrames * bytes;
    }
    return fetch(slot, fd, int64_t{first} - kStreamLeadInFrames, kStreamLeadInFrames, before)
           && fetch(slot, fd, first, quarter, ring)
           && fetch(slot, fd, int64_t{first} + quarter, kStreamLeadOutFrames, after);
}

bool DiskStreamer::fetch(const StreamSlot& slot, int fd, int64_t first, int32_t count, uint8_t* const* dest) noexcept
{
    const Sample& sample = *slot.sample;
    const int bytes = bytesPerSampleCode(sample);
    const int channels = std::min(sample.channelCount, 2);
    const int64_t frames = sample.frameCount;
    const bool whole = sample.holdsWhole();
    // A head's block holds its frames with the room before them as the
    // whole sample has it there.
    const int64_t heldStart = sample.firstFrameInMemory();
    const int64_t memoryStart = heldStart - kChannelRoomFrames;
    const int64_t memoryEnd = heldStart + sample.framesInMemory();
    const int64_t residentStart = int64_t{slot.streamStart} - kChannelRoomFrames;
    const int64_t residentEnd = int64_t{slot.streamStart} + slot.geometry.preload;
    const int64_t edgeCopiesEnd = frames + kChannelEdgeCopies;
    // Where the source changes: the room around the data with the copies
    // of the first and last frames, the part the voice may have played from
    // memory, the head.
    const int64_t edges[] = {-kChannelRoomFrames, -kChannelEdgeCopies, 0,           residentStart,
                             residentEnd,         memoryStart,         memoryEnd,   frames,
                             edgeCopiesEnd,       frames + kChannelRoomFrames};
    const int64_t last = first + count;
    int64_t f = first;
    while (f < last) {
        int64_t next = last;
        for (int64_t e : edges)
            if (e > f && e < next)
                next = e;
        const int32_t n = static_cast<int32_t>(next - f);
        const int64_t offset = (f - first) * bytes;
        const bool outside = f < -kChannelRoomFrames || f >= frames + kChannelRoomFrames
                             || (!whole && (f >= edgeCopiesEnd || f < -kChannelEdgeCopies));
        const bool memory = whole ? f < 0 || f >= frames || (f >= residentStart && f < residentEnd)
                                  : f >= memoryStart && f < memoryEnd;
        if (outside) {
            for (int c = 0; c < channels; ++c)
                std::memset(dest[c] + offset, 0, static_cast<size_t>(n) * bytes);
        } else if (memory) {
            for (int c = 0; c < channels; ++c) {
                const ChannelData& data = sample.channel(sample.format, c);
                std::memcpy(dest[c] + offset, data.frame0 + (f - heldStart) * bytes, static_cast<size_t>(n) * bytes);
            }
        } else if (f < 0 || f >= frames) {
            // The room next to the data of a sample that does not hold it:
            // the first or last frame repeated, as the memory would hold it.
            uint8_t edge[2][kMaxStreamSampleBytes] = {};
            uint8_t* at[2] = {edge[0], edge[1]};
            if (!readFile(sample, fd, f < 0 ? 0 : frames - 1, 1, at))
                return false;
            for (int c = 0; c < channels; ++c)
                for (int32_t k = 0; k < n; ++k)
                    std::memcpy(dest[c] + offset + int64_t{k} * bytes, edge[c], static_cast<size_t>(bytes));
        } else {
            uint8_t* at[2] = {dest[0] + offset, channels > 1 ? dest[1] + offset : nullptr};
            if (!readFile(sample, fd, f, n, at))
                return false;
        }
        f = next;
    }
    return true;
}

bool DiskStreamer::readFile(const Sample& sample, int fd, int64_t first, int32_t count, uint8_t* const* dest) noexcept
{
    const int bytes = bytesPerSampleCode(sample);
    const int channels = std::min(sample.channelCount, 2);
    const int64_t frameBytes = int64_t{bytes} * channels;
    int32_t done = 0;
    while (done < count) {
        const int32_t n = std::min(count - done, kReadChunkFrames);
        const size_t want = static_cast<size_t>(n * frameBytes);
        int error = 0;
        const int64_t position = int64_t{sample.dataOffset} + (first + done) * frameBytes;
        if (platform::readFileAt(fd, mReadBuffer.data(), want, position, error) != want) {
            mReadErrors.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        const uint8_t* in = mReadBuffer.data();
        for (int32_t k = 0; k < n; ++k) {
            for (int c = 0; c < channels; ++c, in += bytes) {
                uint8_t* out = dest[c] + static_cast<int64_t>(done + k) * bytes;
                if (sample.bigEndian)
                    std::reverse_copy(in, in + bytes, out);
                else
                    std::memcpy(out, in, static_cast<size_t>(bytes));
            }
        }
        done += n;
    }
    return true;
}
