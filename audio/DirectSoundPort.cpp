/*
 * Plays float audio blocks on a PulseAudio sink as 16-bit samples and, when a capture device is
 * chosen, puts recorded input into the same blocks. Control goes through two stages: acquire
 * connects to the server and allocates the buffers, then prime counts the channels in use and
 * opens the streams; they are undone in reverse order. From then on the server sets the pace, as
 * its requests for data reach timerTick on the mainloop's own thread. The mainloop lock keeps
 * opening and closing of streams apart from those ticks. The property handlers, registered at
 * construction, store settings for the next prime or release and acquire the port again around a
 * change.
 */
#include "audio/DirectSoundPort.h"

#include "audio/SampleConverter.h"
#include "platform/Clock.h"
#include "platform/UiWake.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>

namespace audio {

namespace {

constexpr int kPollMs = 5;
constexpr uint32_t kLatencyRangeBytes = 12;
// Capacity of the capture store, in blocks of the greatest length with two channels; a single
// input channel gets twice as many frames from the same space.
constexpr size_t kCaptureBlocks = 4;

// Waits, with the loop unlocked, until done() holds or the time is up.
template <typename Done>
bool waitUnlocked(pa_threaded_mainloop* loop, Done done, int timeoutMs)
{
    // The caller must hold the loop's lock. The loop's thread needs that lock to handle replies,
    // so without the unlock around the sleep the awaited state could not change. The time is
    // counted in sleeps: a limit of 100 gives 21 rounds of 5 ms, then one last test after the
    // final sleep. done() itself runs with the lock held.
    for (int waited = 0; waited <= timeoutMs; waited += kPollMs) {
        if (done())
            return true;
        pa_threaded_mainloop_unlock(loop);
        platform::sleepMilliseconds(kPollMs);
        pa_threaded_mainloop_lock(loop);
    }
    return done();
}

// Drivers whose module name ends in .vxd (all lower or all upper case) are
// plain stereo ones.
bool isVxd(const std::string& module)
{
    // A name that is only the extension does not count: "a.vxd" passes this test, ".vxd" does not.
    // Mixed case such as ".Vxd" fails the comparison below.
    if (module.size() <= 4)
        return false;
    std::string tail = module.substr(module.size() - 4);
    return tail == ".vxd" || tail == ".VXD";
}

} // namespace

// A device's position in this table is the id that clients see and select by, so reordering the
// table changes what a stored index means. The access here takes no lock.
std::vector<CaptureDevice>& directSoundCaptureTable()
{
    static std::vector<CaptureDevice> table;
    return table;
}

DirectSoundPort::DirectSoundPort(std::string description, std::string module, std::string sink)
    : AudioPort(PortKind::Audio), mName("DS " + description), mModule(std::move(module)), mSink(std::move(sink))
{
    // The handlers capture this and read the members when they are called, so the port must stay
    // at one address for as long as they can be used.
    registerHandlers();
}

DirectSoundPort::~DirectSoundPort()
{
    // The loop's thread calls back into this object, so it has to be stopped before the members go
    // away.
    if (mAcquired)
        acquire(false);
}

// Only records the choice: acquire derives the number of inputs from the index, and prime opens
// the source by the copied id. An index outside the table, such as -1, means no capture and so a
// port without inputs.
void DirectSoundPort::setCaptureDevice(int32_t index)
{
    const auto& table = directSoundCaptureTable();
    if (index >= 0 && size_t(index) < table.size()) {
        mSelectedCapture = index;
        mCaptureSource = table[size_t(index)].id;
    } else {
        mSelectedCapture = -1;
        mCaptureSource.clear();
    }
}

// Leaves whatever it managed to create in place when it fails; the caller then runs
// disconnectContext, which copes with a missing loop or context.
bool DirectSoundPort::connectContext()
{
    mLoop = pa_threaded_mainloop_new();
    if (!mLoop || pa_threaded_mainloop_start(mLoop) < 0)
        return false;
    pa_threaded_mainloop_lock(mLoop);
    mContext = pa_context_new(pa_threaded_mainloop_get_api(mLoop), "Gustwhirler");
    // With no server name the default server is used, and NOAUTOSPAWN keeps the library from
    // starting one. The wait ends on success as well as on failure, hence the second look at the
    // state, which also turns a timeout into a failure.
    bool ready = mContext && pa_context_connect(mContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0
                 && waitUnlocked(
                     mLoop,
                     [this] {
                         pa_context_state_t s = pa_context_get_state(mContext);
                         return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
                     },
                     kServerWaitMs)
                 && pa_context_get_state(mContext) == PA_CONTEXT_READY;
    // Installed only once the connection stands, so the states passed through while connecting, or
    // a failed attempt, do not wake the user interface.
    if (ready)
        pa_context_set_state_callback(mContext, onContextState, this);
    pa_threaded_mainloop_unlock(mLoop);
    return ready;
}

void DirectSoundPort::onContextState(pa_context* context, void*)
{
    // The server went away: the user-interface thread, asleep or not, tells
    // the user (it asks serverGone on its own thread).
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
        platform::noteUiWork();
}

void DirectSoundPort::disconnectContext()
{
    // Streams must be closed before this point, since they belong to the context; acquire(false)
    // sees to that by calling prime(false) first.
    if (!mLoop)
        return;
    pa_threaded_mainloop_lock(mLoop);
    if (mContext) {
        // The callback goes first, or our own disconnect would be reported as a lost server.
        pa_context_set_state_callback(mContext, nullptr, nullptr);
        pa_context_disconnect(mContext);
        pa_context_unref(mContext);
        mContext = nullptr;
    }
    // The lock must be released before the stop, which waits for the loop's thread to end; that
    // thread may itself be waiting for the lock.
    pa_threaded_mainloop_unlock(mLoop);
    pa_threaded_mainloop_stop(mLoop);
    pa_threaded_mainloop_free(mLoop);
    mLoop = nullptr;
}

bool DirectSoundPort::serverGone() const
{
    // A released port has no server to lose and answers false. The lock below may not be taken on
    // the loop's own thread, so this must not be called from a PulseAudio callback.
    if (!mAcquired || !mLoop || !mContext)
        return false;
    pa_threaded_mainloop_lock(mLoop);
    const bool gone = !PA_CONTEXT_IS_GOOD(pa_context_get_state(mContext));
    pa_threaded_mainloop_unlock(mLoop);
    return gone;
}

int32_t DirectSoundPort::acquire(bool on)
{
    if (!on) {
        if (!mAcquired)
            return AudioOk;
        // Streams first, then the connection, then the buffers: a tick could still use the buffers
        // until the streams and the loop are gone.
        prime(false);
        disconnectContext();
        mOutBuffers.clear();
        mInBuffers.clear();
        mOutPointers.clear();
        mInPointers.clear();
        // The block description points into the vectors just cleared, so it is reset with them.
        mBlockInfo = AudioBlockInfo{};
        mAcquired = false;
        return AudioOk;
    }
    if (mAcquired)
        return AudioOk;
    // Each new acquire starts from the same flags, whatever was set before the release: the first
    // two outputs on, the other outputs and the inputs off.
    for (size_t c = 0; c < kMaxSharedOutputs; ++c) {
        mOutputs[c] = Channel{uint8_t(c < 2), uint8_t(c < 2), mName};
        mInputs[c] = Channel{0, 0, mName + ","};
    }
    if (!connectContext()) {
        disconnectContext();
        return AudioErrBadHandle;
    }
    // The sink's channels decide between a stereo and a four-channel port.
    struct SinkQuery {
        bool done = false, found = false;
        int channels = 0;
    } query;
    pa_threaded_mainloop_lock(mLoop);
    // The reply comes as one call with the sink's data and a closing call with a nonzero eol. For
    // an unknown sink name only the closing call comes, so done is set while found stays false.
    pa_operation* op = pa_context_get_sink_info_by_name(
        mContext, mSink.c_str(),
        [](pa_context*, const pa_sink_info* info, int eol, void* q) {
            auto* s = static_cast<SinkQuery*>(q);
            if (eol)
                s->done = true;
            else if (info) {
                s->found = true;
                s->channels = info->sample_spec.channels;
            }
        },
        &query);
    if (op) {
        waitUnlocked(mLoop, [&] { return query.done; }, kServerWaitMs);
        // query lives on this stack frame. Cancelling ensures that a reply arriving after a
        // timeout cannot write into it once the function has returned.
        pa_operation_cancel(op);
        pa_operation_unref(op);
    }
    pa_threaded_mainloop_unlock(mLoop);
    if (!query.found) {
        disconnectContext();
        return AudioErrBadHandle;
    }
    // The port offers either two or four outputs: a mono or three-channel sink gives 2, a
    // six-channel sink gives 4, and a .vxd module gives 2 whatever the sink has.
    mOutputChannels = query.channels >= 4 && !isVxd(mModule) ? 4 : 2;
    mInputChannels = mSelectedCapture >= 0 ? 2 : 0;

    mBlockInfo.frames = mBlockInfo.input.frames = mBlockInfo.output.frames = uint32_t(mBlockFrames);
    mBlockInfo.sampleRate = uint32_t(mSampleRate);
    auto allocate = [](std::vector<std::vector<float>>& buffers, std::vector<float*>& pointers,
                       std::vector<int32_t>& numbers, int32_t channels) {
        // Sized for the longest possible block rather than the present one, so that prime can
        // change the block length without moving the buffers that mBlockInfo points to.
        buffers.assign(size_t(channels), std::vector<float>(size_t(kMaxBlockFrames), 0.0f));
        pointers.resize(size_t(channels));
        numbers.assign(size_t(channels), 0);
        for (int32_t c = 0; c < channels; ++c) {
            pointers[size_t(c)] = buffers[size_t(c)].data();
            numbers[size_t(c)] = c;
        }
    };
    allocate(mOutBuffers, mOutPointers, mOutNumbers, mOutputChannels);
    allocate(mInBuffers, mInPointers, mInNumbers, mInputChannels);
    // The channel counts stay 0 until prime knows which channels are in use.
    mBlockInfo.output = StreamBuffers{uint32_t(mBlockFrames), 0, mOutPointers.data(), mOutNumbers.data()};
    mBlockInfo.input = StreamBuffers{uint32_t(mBlockFrames), 0, mInPointers.empty() ? nullptr : mInPointers.data(),
                                     mInNumbers.empty() ? nullptr : mInNumbers.data()};
    mAcquired = true;
    return AudioOk;
}

// Channels at or beyond limit are left out even if their flags are set, because the arrays have
// room for more channels than the port may offer.
int32_t DirectSoundPort::activeCount(const std::array<Channel, kMaxSharedOutputs>& channels, int32_t limit) const
{
    int32_t n = 0;
    for (int32_t c = 0; c < limit; ++c)
        n += channels[size_t(c)].inUse();
    return n;
}

// Rounds up to the next multiple of kBlockGranule, and goes one granule further when the length is
// a multiple already, so the result is never 0. Were the granule 64, 10 ms at 48000 Hz would be
// 480 frames and give a block of 512, while 512 frames would give 576. The result is capped at
// kMaxBlockFrames.
int32_t DirectSoundPort::blockFramesFor(int32_t latencyMs) const
{
    int32_t b = int32_t(double(latencyMs) * mSampleRate * 0.001);
    return std::min(b - b % kBlockGranule + kBlockGranule, kMaxBlockFrames);
}

// The byte count depends on the number of outputs in use, so prime calls this again after counting
// them. For 10 ms at 48000 Hz and two outputs it is 480 frames * 2 channels * 2 bytes = 1920. A
// running playback stream keeps the buffer length it was opened with.
void DirectSoundPort::setLatency(int32_t ms)
{
    mLatency.store(ms);
    mLatencyBytes.store(int32_t(double(ms) * mSampleRate * 0.001 * mActiveOutputs * 2));
    // The latency decides the block from now on.
    mRequestedBlockFrames.store(0);
}

void DirectSoundPort::setInputLatency(int32_t ms)
{
    mInputLatency.store(ms);
    mInputLatencyBytes.store(int32_t(double(ms) * mSampleRate * 0.001 * mActiveInputs * 2));
}

// Must be called with the lock held. The wait releases it again and again, so ticks of a stream
// that is already open run in the meantime.
bool DirectSoundPort::waitStreamReady(pa_stream* stream)
{
    return waitUnlocked(
               mLoop,
               [stream] {
                   pa_stream_state_t s = pa_stream_get_state(stream);
                   return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
               },
               kServerWaitMs)
           && pa_stream_get_state(stream) == PA_STREAM_READY;
}

int32_t DirectSoundPort::prime(bool on)
{
    if (!mAcquired)
        return on ? int32_t(AudioErrBadArgument) : int32_t(AudioOk);
    if (mPrimed == on)
        return AudioOk;
    if (!on) {
        pa_threaded_mainloop_lock(mLoop);
        // Both steps happen under the lock, so no tick runs between them; with mStopping set,
        // writeOutput sends silence.
        mStopping = true;
        closeStreams();
        pa_threaded_mainloop_unlock(mLoop);
        mPrimed = false;
        return AudioOk;
    }
    // Counted once here and kept for the whole run: the stream formats, the staging layout and the
    // byte arithmetic of the ticks rely on these numbers, so flags changed later must not alter
    // them.
    mActiveOutputs = activeCount(mOutputs, mOutputChannels);
    mActiveInputs = activeCount(mInputs, mInputChannels);
    mStopping = false;
    // Nothing has been opened yet, so mPrimed stays false and there is nothing to undo.
    if (mActiveOutputs == 0)
        return AudioErrUnknownProperty;
    // A length asked for through "BufferSize" wins over the one derived from the latency.
    const int32_t requested = mRequestedBlockFrames.load();
    mBlockFrames = requested > 0 ? requested : blockFramesFor(mLatency);
    mBlockInfo.frames = mBlockInfo.input.frames = mBlockInfo.output.frames = uint32_t(mBlockFrames);
    mBlockInfo.sampleRate = uint32_t(mSampleRate);
    // The block's buffers carry the channels in use, numbered by entry.
    for (int32_t c = 0, k = 0; c < mOutputChannels; ++c)
        if (mOutputs[size_t(c)].inUse())
            mOutNumbers[size_t(k++)] = c;
    // setLatency is called only to recompute the bytes, but it also clears the requested block
    // length, so that is saved and put back.
    const int32_t keepRequest = mRequestedBlockFrames.load();
    setLatency(mLatency);
    setInputLatency(mInputLatency);
    mRequestedBlockFrames.store(keepRequest);
    // Holds one block of the greatest length for the outputs in use, which is the most that a
    // single write in writeOutput or timerTick takes from it.
    mStaging.assign(size_t(kMaxBlockFrames) * size_t(mActiveOutputs), 0);
    mCaptured.assign(size_t(kMaxBlockFrames) * kCaptureBlocks * 2, 0);
    mCapturedFrames = 0;
    mRemaining = 0;

    // The first ticks run while we wait for the streams below, so the block
    // already carries its outputs (a client would take a block without any
    // for a device that has none); the inputs join once the capture is made.
    mBlockInfo.output.channelCount = mActiveOutputs;
    mBlockInfo.input.channelCount = 0;

    // Decided before any stream exists: ticks run while we wait for them.
    const bool wantCapture = mActiveInputs > 0 && !mCaptureSource.empty();
    mCaptureReady = !wantCapture;
    // The time runs from here, so the waits for the two streams below count towards it.
    mCaptureDeadline = platform::monotonicMicroseconds() + int64_t(kCaptureGiveUpMs) * 1000;
    pa_threaded_mainloop_lock(mLoop);
    // Samples of two bytes: the factors of 2 in the byte arithmetic of this port stand for this
    // format.
    pa_sample_spec format{PA_SAMPLE_S16LE, uint32_t(mSampleRate), uint8_t(mActiveOutputs)};
    pa_channel_map map;
    pa_channel_map_init_extend(&map, format.channels, PA_CHANNEL_MAP_DEFAULT);
    mPlayback = pa_stream_new(mContext, "Gustwhirler output", &format, &map);
    bool ok = mPlayback != nullptr;
    if (ok) {
        // Only the target length is set, to the output latency; -1 leaves the other values to the
        // server.
        pa_buffer_attr attr{uint32_t(-1), uint32_t(mLatencyBytes), uint32_t(-1), uint32_t(-1), uint32_t(-1)};
        // Set before connecting, because the server may ask for data while waitStreamReady is
        // still waiting.
        pa_stream_set_write_callback(mPlayback, onWritable, this);
        ok = pa_stream_connect_playback(mPlayback, mSink.c_str(), &attr, PA_STREAM_NOFLAGS, nullptr, nullptr) >= 0
             && waitStreamReady(mPlayback);
    }
    if (ok && wantCapture) {
        pa_sample_spec inSpec{PA_SAMPLE_S16LE, uint32_t(mSampleRate), uint8_t(mActiveInputs)};
        pa_channel_map inMap;
        pa_channel_map_init_extend(&inMap, inSpec.channels, PA_CHANNEL_MAP_DEFAULT);
        mRecord = pa_stream_new(mContext, "Gustwhirler input", &inSpec, &inMap);
        // Fragments of half the input latency are requested, so the capture arrives in at least
        // two parts per latency period.
        pa_buffer_attr attr{uint32_t(-1), uint32_t(-1), uint32_t(-1), uint32_t(-1), uint32_t(mInputLatencyBytes / 2)};
        bool recording = mRecord
                         && pa_stream_connect_record(mRecord, mCaptureSource.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) >= 0
                         && waitStreamReady(mRecord);
        if (!recording) {
            // A capture that cannot be made only drops the inputs.
            if (mRecord) {
                pa_stream_disconnect(mRecord);
                pa_stream_unref(mRecord);
            }
            mRecord = nullptr;
            // With no inputs readInput returns at once, and the ready flag ends the silence that
            // timerTick plays while it waits for the capture.
            mActiveInputs = 0;
            mCaptureReady = true;
        }
    }
    // The count and the numbers change under the lock, so a tick sees both or neither. With only
    // input 1 in use, the block carries one buffer and its number is 1.
    mBlockInfo.input.channelCount = mActiveInputs;
    for (int32_t c = 0, k = 0; c < mInputChannels; ++c)
        if (mInputs[size_t(c)].inUse() && k < mActiveInputs)
            mInNumbers[size_t(k++)] = c;
    // Primed even on failure, so that prime(false) undoes what was started.
    mPrimed = true;
    pa_threaded_mainloop_unlock(mLoop);
    return ok ? int32_t(AudioOk) : int32_t(AudioErrUnknownProperty);
}

// The caller holds the lock. Each pointer becomes null, which timerTick and pullCapture test, so a
// second call does nothing.
void DirectSoundPort::closeStreams()
{
    for (pa_stream** s : {&mPlayback, &mRecord})
        if (*s) {
            pa_stream_set_write_callback(*s, nullptr, nullptr);
            pa_stream_disconnect(*s);
            pa_stream_unref(*s);
            *s = nullptr;
        }
}

// Runs on the loop's thread with its lock held, so everything reached from here may use the
// streams directly but must not take the lock or wait for the server.
void DirectSoundPort::onWritable(pa_stream*, size_t bytes, void* self)
{
    static_cast<DirectSoundPort*>(self)->timerTick(bytes);
}

// Moves all that the server has recorded into mCaptured, which holds interleaved samples with the
// oldest frame first.
void DirectSoundPort::pullCapture()
{
    if (!mRecord)
        return;
    const size_t channels = size_t(std::max(mActiveInputs, 1));
    const size_t capacity = mCaptured.size() / channels;
    while (pa_stream_readable_size(mRecord) > 0) {
        const void* data = nullptr;
        size_t bytes = 0;
        // No bytes means nothing to read, and then nothing may be dropped either. Bytes without
        // data mark a gap in the recording, which is dropped below without adding frames.
        if (pa_stream_peek(mRecord, &data, &bytes) < 0 || bytes == 0)
            break;
        size_t frames = bytes / (2 * channels);
        if (data) {
            // Keep the newest frames when the capture runs ahead of the blocks.
            if (frames > capacity - mCapturedFrames) {
                // With room for 1000 frames, 900 held and 300 arriving, 100 fit, so the oldest 200
                // are dropped; the 700 left and the 300 new ones fill the store.
                size_t drop = std::min(mCapturedFrames, frames - (capacity - mCapturedFrames));
                std::memmove(mCaptured.data(), mCaptured.data() + drop * channels,
                             (mCapturedFrames - drop) * channels * 2);
                mCapturedFrames -= drop;
            }
            size_t take = std::min(frames, capacity - mCapturedFrames);
            std::memcpy(mCaptured.data() + mCapturedFrames * channels, data, take * channels * 2);
            mCapturedFrames += take;
        }
        pa_stream_drop(mRecord);
    }
}

// Takes up to one block from the front of the store and moves the rest down. What is missing
// becomes silence, so a late capture does not hold up the output or leave samples of an earlier
// block in the buffers.
void DirectSoundPort::readInput(int32_t frames)
{
    if (!mRecord || mActiveInputs == 0)
        return;
    pullCapture();
    const size_t channels = size_t(mActiveInputs);
    size_t take = std::min(size_t(frames), mCapturedFrames);
    deinterleaveFromInt16(mCaptured.data(), mActiveInputs, mInPointers.data(), int32_t(take));
    std::memmove(mCaptured.data(), mCaptured.data() + take * channels, (mCapturedFrames - take) * channels * 2);
    mCapturedFrames -= take;
    for (int32_t c = 0; c < mActiveInputs; ++c)
        std::fill(mInPointers[size_t(c)] + take, mInPointers[size_t(c)] + frames, 0.0f);
}

// Sends part of the current block, beginning offset frames into it, so that one block can be
// spread over several requests of the server.
void DirectSoundPort::writeOutput(int32_t frames, int32_t offset)
{
    const float* from[kMaxSharedOutputs];
    for (int32_t c = 0; c < mActiveOutputs; ++c)
        from[c] = mOutPointers[size_t(c)] + offset;
    if (mStopping)
        std::fill(mStaging.begin(), mStaging.begin() + size_t(frames) * mActiveOutputs, int16_t(0));
    else
        interleaveToInt16(from, mActiveOutputs, mStaging.data(), frames);
    pa_stream_write(mPlayback, mStaging.data(), size_t(frames) * mActiveOutputs * 2, nullptr, 0, PA_SEEK_RELATIVE);
}

// Example with 10 ms each way at 48000 Hz, two outputs, one input and a block of 512: the output
// may ask for 1920 / 4 + 512 = 992 frames, the input latency is 960 / 2 = 480, so 992 frames are
// awaited. The max with 1 guards the division when no channel is in use.
int64_t DirectSoundPort::captureFillFrames() const
{
    int64_t outputBurst = int64_t(mLatencyBytes) / (2 * std::max(mActiveOutputs, 1)) + mBlockFrames;
    int64_t inputLatency = int64_t(mInputLatencyBytes) / (2 * std::max(mActiveInputs, 1));
    return std::max(outputBurst, inputLatency);
}

// Answers a request for data by cutting it into pieces of blocks; mRemaining carries the unsent
// rest to the next tick. With a block of 512 and a request for 800 frames, one block goes out
// whole and 288 frames of a second; the next tick goes on at offset 288 with 224 left.
void DirectSoundPort::timerTick(size_t writableBytes)
{
    if (!mPlayback || mActiveOutputs == 0)
        return;
    int32_t frames = int32_t(writableBytes / (2 * size_t(mActiveOutputs)));
    if (!mCaptureReady) {
        // Until the capture holds its latency and as much as the output may
        // ask for at once (its latency and a block), the output plays
        // silence, so that no block later finds its input short. A capture
        // that never delivers is given up after a bounded wait.
        pullCapture();
        bool filled = int64_t(mCapturedFrames) >= captureFillFrames();
        if (filled || platform::monotonicMicroseconds() > mCaptureDeadline) {
            mCaptureReady = true;
        } else {
            // The staging buffer holds at most kMaxBlockFrames, so a longer request is met by
            // writing the same silence several times.
            std::fill(mStaging.begin(), mStaging.end(), int16_t(0));
            while (frames > 0) {
                int32_t n = std::min(frames, kMaxBlockFrames);
                pa_stream_write(mPlayback, mStaging.data(), size_t(n) * mActiveOutputs * 2, nullptr, 0,
                                PA_SEEK_RELATIVE);
                frames -= n;
            }
            return;
        }
    }
    while (frames > 0) {
        if (mRemaining == 0) {
            // The input has to be in place before the block is delivered, and the block is
            // delivered before any of its output is written.
            readInput(mBlockFrames);
            deliverBlock(uint64_t(platform::monotonicMicroseconds()));
            mRemaining = mBlockFrames;
        }
        int32_t n = std::min(frames, mRemaining);
        writeOutput(n, mBlockFrames - mRemaining);
        mRemaining -= n;
        frames -= n;
    }
}

int32_t DirectSoundPort::streamCount() const
{
    return activeCount(mInputs, mInputChannels) + activeCount(mOutputs, mOutputChannels);
}

// The change is made while the port is released, because acquire and prime read the settings it
// touches. A primed port is started again afterwards. If acquiring fails, the port stays released
// with the change kept, and the error is returned.
int32_t DirectSoundPort::reacquire(const std::function<void()>& change)
{
    // A released port only takes the setting; its next acquire builds it.
    if (!mAcquired) {
        change();
        return AudioOk;
    }
    bool wasPrimed = mPrimed;
    if (wasPrimed)
        prime(false);
    acquire(false);
    change();
    int32_t result = acquire(true);
    if (result == AudioOk && wasPrimed)
        result = prime(true);
    return result;
}

void DirectSoundPort::registerHandlers()
{
    registerDeviceName([this] { return mName; });
    registerDeviceDescription(DriverType::DirectSound);
    // Answers 0 for a released port, since serverGone is true only while the port is acquired.
    registerGet(kDeviceLostProperty,
                [this](void* buffer, uint32_t* size) { return getScalar(buffer, size, serverGone() ? 1u : 0u); });

    auto acquiredInfo = [this](int32_t* size, int32_t* settable, int32_t value, int32_t canSet) {
        return audio::acquiredInfo(mAcquired, size, settable, value, canSet);
    };
    // Direction 0 means the inputs; any other value is taken as the outputs. The count is the
    // number of channels the port offers, not the length of the array.
    auto channelsOf = [this](uint8_t direction) -> std::pair<std::array<Channel, kMaxSharedOutputs>*, int32_t> {
        return direction == 0 ? std::make_pair(&mInputs, mInputChannels) : std::make_pair(&mOutputs, mOutputChannels);
    };

    registerInfo("PortDescription", [this, acquiredInfo](int32_t* size, int32_t* settable) {
        return acquiredInfo(size, settable, int32_t(portListBytes()), 1);
    });
    registerGet("PortDescription", [this, channelsOf](void* buffer, uint32_t* size) {
        return getPortDescription(
            buffer, size, mAcquired, portListBytes(),
            [&](bool input) { return uint32_t(channelsOf(input ? 0 : 1).second); },
            [&](bool input, uint32_t index, PortDescriptionRecord& r) {
                const Channel& channel = (*channelsOf(input ? 0 : 1).first)[index];
                r.active = channel.active;
                r.enabled = channel.enabled;
                putName(r.name, channel.name);
            });
    });
    // The three flag setters; none stops the stream, a change of the channels
    // in use takes effect at the next start.
    auto flagSetter = [this, channelsOf](bool setActive, bool setEnabled) {
        return [this, channelsOf, setActive, setEnabled](const void* value, uint32_t size) {
            // A whole list is a count followed by records of 76 bytes. The count is limited to
            // what the value can hold: 156 bytes have room for (156 - 4) / 76 = 2 records, even if
            // the count says 5.
            PortListRequest request = classifyPortList(value, size, portListBytes());
            if (!mAcquired || size < kAudioPortRecordBytes || request.form == PortListRequest::Bad)
                return int32_t(AudioErrBadArgument);
            uint32_t count = request.form == PortListRequest::Whole
                                 ? std::min(getU32(value), (size - 4) / kPortRecordStride)
                                 : request.count;
            for (uint32_t i = 0; i < count; ++i) {
                PortDescriptionRecord r = portRecordAt(value, i);
                auto [channels, n] = channelsOf(r.direction);
                // A record for a channel the port does not offer is skipped, and the others still
                // apply.
                if (r.index >= uint32_t(n))
                    continue;
                if (setActive)
                    (*channels)[r.index].active = r.active;
                if (setEnabled)
                    (*channels)[r.index].enabled = r.enabled;
            }
            return int32_t(AudioOk);
        };
    };
    registerSet("PortDescription", flagSetter(true, true));
    // These answers only tell whether the port is acquired; they write neither a size nor a value.
    auto flagOnly = [this](auto&&...) { return mAcquired ? int32_t(AudioOk) : int32_t(AudioErrBadArgument); };
    registerInfo("EnableAudioPort", flagOnly);
    registerGet("EnableAudioPort", flagOnly);
    registerSet("EnableAudioPort", flagSetter(false, true));
    registerInfo("ActiveAudioPort", flagOnly);
    registerGet("ActiveAudioPort", flagOnly);
    registerSet("ActiveAudioPort", flagSetter(true, false));

    registerInfo("StreamDescription", [this, acquiredInfo](int32_t* size, int32_t* settable) {
        return acquiredInfo(size, settable, int32_t(kStreamEntryBytes * uint32_t(streamCount()) + kStreamHeaderBytes), 1);
    });
    registerGet("StreamDescription", [this, channelsOf](void* buffer, uint32_t* size) {
        int32_t c = streamCount();
        // The size must be exactly what the info handler reports: two outputs and no inputs make
        // 16 * 2 + 28 = 60 bytes. Twelve bytes of header and the entries fill 44 of them; the rest
        // stays zero from the memset.
        if (!mAcquired || *size != kStreamEntryBytes * uint32_t(c) + kStreamHeaderBytes)
            return int32_t(AudioErrBadArgument);
        uint8_t* out = static_cast<uint8_t*>(buffer);
        std::memset(out, 0, *size);
        putU32(out, uint32_t(c));
        putU32(out + 4, uint32_t(mBlockFrames));
        putU32(out + 8, uint32_t(mSampleRate));
        uint8_t* entry = out + 12;
        for (uint8_t direction : {uint8_t(0), uint8_t(1)}) {
            auto [channels, count] = channelsOf(direction);
            int32_t ordinal = 0;
            for (int32_t ch = 0; ch < count; ++ch) {
                if (!(*channels)[size_t(ch)].inUse())
                    continue;
                entry[0] = direction;
                // The ordinal counts the channels in use within one direction, the next field is
                // the channel's own index. With outputs 0 and 2 in use the pairs are 0, 0 and 1,
                // 2.
                putI32(entry + 4, ordinal++);
                putI32(entry + 8, ch);
                entry += kStreamEntryBytes;
            }
        }
        return int32_t(AudioOk);
    });

    // Turns frames into whole milliseconds, rounded down: 500 frames at 48000 Hz give 10. It
    // serves for the upper end of the range as well as the lower.
    auto minimumMs = [this](int32_t frames) { return int32_t(1.0 / mSampleRate * 1000.0 * frames); };
    // The output latency is reported with a margin; the input one without.
    auto latencyGet = [this, minimumMs](int32_t margin) {
        return [this, minimumMs, margin](void* buffer, uint32_t* size) {
            if (!mAcquired)
                return int32_t(AudioErrBadArgument);
            if (*size == 4) {
                putU32(buffer, uint32_t((margin ? mLatency : mInputLatency) + margin));
                return int32_t(AudioOk);
            }
            if (*size == kLatencyRangeBytes) {
                uint8_t* out = static_cast<uint8_t*>(buffer);
                putU32(out, 2);
                putU32(out + 4, uint32_t(minimumMs(kBlockGranule) + margin));
                putU32(out + 8, uint32_t(minimumMs(kRingFrames) + margin));
                return int32_t(AudioOk);
            }
            return int32_t(AudioErrBadArgument);
        };
    };
    registerInfo("Latency", [acquiredInfo](int32_t* size, int32_t* settable) {
        return acquiredInfo(size, settable, int32_t(kLatencyRangeBytes), 1);
    });
    registerGet("Latency", latencyGet(kLatencyMarginMs));
    registerSet("Latency", [this, minimumMs](const void* value, uint32_t size) {
        uint32_t v = 0;
        if (!mAcquired || !readScalar(value, size, v))
            return int32_t(AudioErrBadArgument);
        // Takes off the margin that the getter adds, so a value within the limits reads back as it
        // was set. The cap comes before the cast, or a huge value would turn negative; the lower
        // bound is the length of one granule.
        int32_t ms = std::max(int32_t(std::min<uint32_t>(v, 1u << 20)) - kLatencyMarginMs, minimumMs(kBlockGranule));
        setLatency(ms);
        return int32_t(AudioOk);
    });
    registerInfo("SetInLatency", [acquiredInfo](int32_t* size, int32_t* settable) {
        return acquiredInfo(size, settable, int32_t(kLatencyRangeBytes), 0);
    });
    registerGet("SetInLatency", latencyGet(0));
    registerSet("SetInLatency", [this](const void* value, uint32_t size) {
        uint32_t v = 0;
        if (!mAcquired || !readScalar(value, size, v))
            return int32_t(AudioErrBadArgument);
        // Capped before the cast, as for the output latency. An open capture keeps its fragment
        // size until the next prime.
        setInputLatency(int32_t(std::min<uint32_t>(v, 1u << 20)));
        return int32_t(AudioOk);
    });

    registerInfo("SampleRateList", [acquiredInfo](int32_t* size, int32_t* settable) {
        return acquiredInfo(size, settable, int32_t(4 * kRates.size() + 8), 1);
    });
    registerGet("SampleRateList", [this](void* buffer, uint32_t* size) {
        if (!mAcquired || *size != 4 * kRates.size() + 8)
            return int32_t(AudioErrBadArgument);
        putU32(buffer, uint32_t(kRates.size()));
        for (size_t i = 0; i < kRates.size(); ++i)
            putI32(static_cast<uint8_t*>(buffer) + 4 + 4 * i, kRates[i]);
        return int32_t(AudioOk);
    });
    registerGet("SampleRate", [this](void* buffer, uint32_t* size) {
        if (!mAcquired)
            return int32_t(AudioErrBadArgument);
        return getScalar(buffer, size, uint32_t(mSampleRate));
    });
    registerSet("SampleRate", [this](const void* value, uint32_t size) {
        uint32_t v = 0;
        if (!mAcquired || !readScalar(value, size, v))
            return int32_t(AudioErrBadArgument);
        // Only listed rates: a stored rate of 0 would divide by zero later.
        if (std::find(kRates.begin(), kRates.end(), int32_t(v)) == kRates.end())
            return int32_t(AudioErrBadArgument);
        // The rate is part of both stream formats and of the block description, so a running port
        // has to be stopped and built anew.
        return reacquire([this, v] { mSampleRate = int32_t(v); });
    });
    registerInfo("BufferSize", [acquiredInfo](int32_t* size, int32_t* settable) { return acquiredInfo(size, settable, 4, 0); });
    registerGet("BufferSize", [this](void* buffer, uint32_t* size) {
        if (!mAcquired)
            return int32_t(AudioErrBadArgument);
        // A request still waiting for the next start is reported in place of the block now in use,
        // so a client reads back what it set.
        const int32_t requested = mRequestedBlockFrames.load();
        return getScalar(buffer, size, uint32_t(requested > 0 ? requested : mBlockFrames));
    });
    registerSet("BufferSize", [this](const void* value, uint32_t size) {
        uint32_t v = 0;
        // A block of no frames would never move the stream on.
        if (!mAcquired || !readScalar(value, size, v) || v == 0)
            return int32_t(AudioErrBadArgument);
        // The server's thread is using the present block: the new length
        // is taken when the stream is next started.
        const int32_t frames = int32_t(std::min<uint32_t>(v, kMaxBlockFrames));
        // Stored directly, since setLatency would clear the requested length. The latency follows
        // the block in whole milliseconds: 500 frames at 48000 Hz give 10.
        mLatency.store(int32_t(frames / (mSampleRate * 0.001)));
        mRequestedBlockFrames.store(frames);
        if (!mPrimed)
            mBlockFrames = frames;
        return int32_t(AudioOk);
    });
    registerInfo("InBufferSize", [acquiredInfo](int32_t* size, int32_t* settable) { return acquiredInfo(size, settable, 4, 0); });
    registerGet("InBufferSize", [this](void* buffer, uint32_t* size) {
        if (!mAcquired)
            return int32_t(AudioErrBadArgument);
        return getScalar(buffer, size, uint32_t(mSampleRate * 0.001 * mInputLatency));
    });
    registerSet("InBufferSize", [this](const void* value, uint32_t size) {
        uint32_t v = 0;
        if (!mAcquired || !readScalar(value, size, v))
            return int32_t(AudioErrBadArgument);
        // Kept only as whole milliseconds, so the length may read back smaller: 500 frames at
        // 48000 Hz become 10 ms and read as 480. The matching byte count is computed by the next
        // prime.
        mInputLatency.store(int32_t(std::min<uint32_t>(v, kMaxBlockFrames) / (mSampleRate * 0.001)));
        return int32_t(AudioOk);
    });

    registerInfo("AudioInDeviceList", [](int32_t* size, int32_t* settable) {
        *size = int32_t(inputDeviceListBytes(directSoundCaptureTable().size()));
        *settable = 0;
        return int32_t(AudioOk);
    });
    // Answers without the port being acquired, so a client can choose an input first. The names
    // follow the order of the table, whose positions "AudioInDevice" takes as ids.
    registerGet("AudioInDeviceList", [](void* buffer, uint32_t* size) {
        std::vector<std::string> names;
        for (const CaptureDevice& device : directSoundCaptureTable())
            names.push_back("DS " + device.description);
        return writeInputDeviceList(buffer, size, names);
    });
    registerSet("AudioInDevice", [this](const void* value, uint32_t size) {
        // The id is the first field of a 68-byte list entry; the name after it is ignored. A null
        // value or any other size gives -1 and so switches the capture off. The inputs are counted
        // in acquire, hence the reacquire.
        int32_t id = size == kAudioInDeviceEntryBytes && value ? getI32(value) : -1;
        return reacquire([this, id] { setCaptureDevice(id); });
    });
    registerGet("ActiveAudioInDevice", [this](void* buffer, uint32_t* size) {
        if (*size < kAudioInDeviceEntryBytes)
            return int32_t(AudioErrBadArgument);
        const auto& table = directSoundCaptureTable();
        // The index is tested again because the table may have become shorter since the choice;
        // the answer is then -1 and "no device".
        bool chosen = mSelectedCapture >= 0 && size_t(mSelectedCapture) < table.size();
        putI32(buffer, chosen ? mSelectedCapture : -1);
        putName(static_cast<uint8_t*>(buffer) + 4, chosen ? "DS " + table[size_t(mSelectedCapture)].description : "no device");
        return int32_t(AudioOk);
    });
}

} // namespace audio
