/*
 * Sits between an audio device and a client: each device block reaches process, which passes it to
 * renderClient and on to the client's render. When the rates match, the client gets the device's
 * own block, or blocks of a fixed size through rings that play one block late. When they differ,
 * the block is resampled to the engine rate and back, by a whole-number ratio or by a cubic curve.
 * Configuration runs under ConfigLock and ends in reallocateBuffers, which restarts the stream
 * state, while process only tries the lock and plays silence if it can't get it. The client asks
 * for MIDI events and time from inside render, and while the rings are in use both are answered
 * relative to the client's block.
 */
#include "audio/AudioHostBase.h"

#include "platform/Stopwatch.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace audio {

namespace {

// Engine rates tried for a device rate the client does not take, as
// (num, den) with engine = device × num / den: lower rates first, then
// higher ones.
constexpr uint32_t kRatios[][2] = {{1, 1}, {1, 2}, {2, 3}, {3, 4}, {1, 3}, {1, 4},
                                   {1, 1}, {2, 1}, {3, 2}, {4, 3}, {3, 1}, {4, 1}};
// Engine frames a conversion buffer holds beyond one second: an integer
// ratio's block is rounded up to whole groups of the ratio.
constexpr int32_t kConversionSlack = 64;

// Elapsed ticks divided by frames, times this scale, give the block's run time over its play time,
// times kLoadShare. For example, 1 ms spent on 441 frames at 44100 Hz (10 ms of sound) gives a
// tenth of kLoadShare.
float loadScaleFor(int32_t deviceRate)
{
    return AudioHostBase::kLoadShare * float(deviceRate) / float(platform::performanceFrequency());
}

// Swapping with an empty vector gives the memory back, which clear() would not do. The pointer
// must lead to an array of kMaxHostChannels vectors.
void freeBuffers(std::vector<float>* buffers)
{
    for (int32_t c = 0; c < kMaxHostChannels; ++c)
        std::vector<float>().swap(buffers[c]);
}

// Every possible channel gets a buffer, so the render paths can take any clamped channel count
// without allocating on the audio thread.
void makeBuffers(std::vector<float>* buffers, size_t frames)
{
    for (int32_t c = 0; c < kMaxHostChannels; ++c)
        buffers[c].assign(frames, 0.0f);
}

// Copies frames from a ring of length ring starting at frame `at` (any
// counter value, negative included), across its end if need be.
void readRing(const float* ring, int32_t ringLength, int64_t at, float* to, int32_t frames) noexcept
{
    // In C++ the remainder keeps the sign of the counter, so the ring length is added and the
    // remainder taken again: frame -64 in a ring of 256 gives index 192.
    int32_t from = int32_t(((at % ringLength) + ringLength) % ringLength);
    // The copy has two parts: 100 frames from index 200 of a 256-frame ring take 56 up to the end
    // and 44 from the start. The caller must keep frames within the ring length, since only one
    // wrap is handled.
    const int32_t first = std::min(frames, ringLength - from);
    std::memcpy(to, ring + from, sizeof(float) * size_t(first));
    std::memcpy(to + first, ring, sizeof(float) * size_t(frames - first));
}

void writeRing(float* ring, int32_t ringLength, int64_t at, const float* from, int32_t frames) noexcept
{
    int32_t to = int32_t(((at % ringLength) + ringLength) % ringLength);
    const int32_t first = std::min(frames, ringLength - to);
    std::memcpy(ring + to, from, sizeof(float) * size_t(first));
    std::memcpy(ring, from + first, sizeof(float) * size_t(frames - first));
}

} // namespace

AudioHostBase::AudioHostBase(AudioClient* client) : mClient(client), mLoadScale(loadScaleFor(kDefaultRate)) {}

AudioHostBase::~AudioHostBase()
{
    ConfigLock lock(*this);
    mEnabled = false;
}

// Null channels are skipped. Negative frame counts become zero, as they would otherwise turn into
// a huge size for memset.
void AudioHostBase::silence(float* const* outputs, int32_t count, int32_t frames) noexcept
{
    for (int32_t c = 0; c < count; ++c)
        if (outputs[c])
            std::memset(outputs[c], 0, sizeof(float) * size_t(std::max(frames, 0)));
}

void AudioHostBase::process(float* const* inputs, float* const* outputs, int32_t inputCount, int32_t outputCount,
                            int32_t frames) noexcept
{
    // The local pointer arrays and the per-channel state hold kMaxHostChannels entries, so the
    // counts must be limited before any path indexes them.
    outputCount = std::clamp(outputCount, 0, kMaxHostChannels);
    inputCount = std::clamp(inputCount, 0, kMaxHostChannels);
    // The audio thread never waits for a configuring user interface.
    if (!mEnabled.load(std::memory_order_acquire) || frames <= 0 || !mLock.try_lock()) {
        silence(outputs, outputCount, frames);
        return;
    }
    // try_lock comes last in the test above, so a return there leaves nothing locked. From here
    // the guard adopts the lock already held and releases it on every way out.
    std::lock_guard<std::recursive_mutex> held(mLock, std::adopt_lock);
    if (mSuspendCount.load(std::memory_order_relaxed) != 0 || !mClient) {
        silence(outputs, outputCount, frames);
        return;
    }
    if (mGuardEnabled.load(std::memory_order_relaxed)) {
        const int32_t threshold = mGuardThreshold.load(std::memory_order_relaxed);
        // Counts blocks in a row whose smoothed load is at or above the threshold; one block below
        // it starts the count again.
        mOverloadCount = float(threshold) > mCpuLoad.load(std::memory_order_relaxed) ? 0 : mOverloadCount + 1;
        if (mOverloadCount >= kGuardBlocks) {
            if (mGuardCountdown <= 0) {
                // One second of device frames to mute. At 44100 Hz with blocks of 512, 86 blocks
                // are silent and the 87th takes the countdown to -444 and renders again.
                mGuardCountdown = mDeviceRate.load(std::memory_order_relaxed);
                if (mClient->onOverload()) {
                    // A client that returns true gets the host suspended until suspend(false)
                    // brings the count down. The load is cleared so that the old reading does not
                    // trip the guard again on resuming.
                    mSuspendCount.store(1, std::memory_order_relaxed);
                    mCpuLoad.store(0.0f, std::memory_order_relaxed);
                    mGuardCountdown = 0;
                    silence(outputs, outputCount, frames);
                    return;
                }
                // No load is measured while muted. Holding it at exactly the threshold keeps the
                // overload count rising, so the countdown goes on through the following blocks.
                mCpuLoad.store(float(threshold), std::memory_order_relaxed);
            }
            mGuardCountdown -= frames;
            if (mGuardCountdown > 0) {
                silence(outputs, outputCount, frames);
                return;
            }
        }
    }

    platform::Stopwatch watch;
    watch.start();
    renderClient(inputs, outputs, inputCount, outputCount, frames);
    if (mClipOutput.load(std::memory_order_relaxed))
        for (int32_t c = 0; c < outputCount; ++c)
            for (int32_t i = 0; i < frames; ++i)
                outputs[c][i] = std::clamp(outputs[c][i], -1.0f, 1.0f);
    watch.stop();
    int32_t ticks = watch.elapsedTicks();
    // A block too short to register a tick leaves the load as it was. Otherwise the new reading is
    // blended into the running average, which is capped at 100.
    if (ticks >= 1) {
        float load = mCpuLoad.load(std::memory_order_relaxed) * kLoadSmoothing
                     + float(ticks) * (1.0f / float(frames)) * mLoadScale * (1.0f - kLoadSmoothing);
        mCpuLoad.store(std::min(100.0f, load), std::memory_order_relaxed);
    }
}

// Conversion is tested first, so the fixed block size applies only when no resampling takes place.
void AudioHostBase::renderClient(float* const* inputs, float* const* outputs, int32_t inputCount,
                                 int32_t outputCount, int32_t frames) noexcept
{
    if (mConverting) {
        if (mIntegerRatio)
            renderIntegerRatio(inputs, outputs, inputCount, outputCount, frames);
        else
            renderFractional(inputs, outputs, inputCount, outputCount, frames);
        return;
    }
    if (mFixedBlock) {
        renderFixedBlocks(inputs, outputs, inputCount, outputCount, frames);
        return;
    }
    // Holds the client's block length just for the duration of render. ringMidiEvent uses it to
    // tell events of this block from later ones.
    mClientFrames = frames;
    mClient->render(inputs, outputs, inputCount, outputCount, frames);
    mClientFrames = 0;
}

// Writes outCount samples read step source samples apart. The history carries the last five
// samples over to the next block, so the curve runs on across block borders. Callers pass step as
// inCount / outCount, which makes each block use up its whole source.
void AudioHostBase::cubicResample(const float* source, float* destination, int32_t outCount, int32_t inCount,
                                  float step, ChannelState* state) noexcept
{
    if (inCount <= 0 || outCount <= 0)
        return;
    float* h = state->history;
    auto enter = [h](float v) {
        h[0] = h[1];
        h[1] = h[2];
        h[2] = h[3];
        h[3] = h[4];
        h[4] = v;
    };
    enter(source[0]);
    int32_t index = 0;
    double position = 0.0;
    float t = 0.0f;
    for (int32_t i = 0; i < outCount; ++i) {
        // A cubic through h[1] and h[2] with slopes taken from their neighbours: t = 0 gives h[1]
        // and t = 1 gives h[2]. The newest sample is h[4], so the output trails the source by
        // three samples.
        const float c1 = 0.5f * (h[2] - h[0]);
        const float c3 = 0.5f * (h[3] - h[0] + 3.0f * (h[1] - h[2]));
        destination[i] = h[1] + t * c1 + t * t * (h[0] - h[1] + c1 - c3) + t * t * t * c3;
        position += double(step);
        const double whole = std::trunc(position);
        t = float(position - whole);
        // Every source sample passed enters the history, so a step above
        // one skips none of them.
        const int32_t n = std::min(int32_t(whole), inCount - 1);
        // index is the last sample entered. With a step of 2, the first output moves the position
        // to 2 and samples 1 and 2 enter. The limit of inCount - 1 matters at the last output,
        // where the position reaches inCount itself.
        while (index < n)
            enter(source[++index]);
    }
    state->fraction = t;
}

void AudioHostBase::renderFractional(float* const* inputs, float* const* outputs, int32_t inputCount,
                                     int32_t outputCount, int32_t frames) noexcept
{
    // The product is cut to whole frames: 512 device frames at 44100 / 48000 give 470.4, so the
    // client renders 470.
    const int32_t engineFrames = int32_t(double(frames) * mFractionalRatio);
    if (engineFrames <= 0 || engineFrames > mConversionLength) {
        silence(outputs, outputCount, frames);
        return;
    }
    // The ratio of the whole frame counts, 470 / 512 in that case, replaces the nominal one for
    // this block, so no remainder has to be carried over. It is also stored for toEngineFrames.
    const double blockRatio = double(engineFrames) / double(frames);
    mBlockRatio.store(blockRatio, std::memory_order_relaxed);
    float* engineIn[kMaxHostChannels];
    float* engineOut[kMaxHostChannels];
    for (int32_t c = 0; c < inputCount; ++c) {
        engineIn[c] = mEngineInput[c].data();
        cubicResample(inputs[c], engineIn[c], engineFrames, frames, float(1.0 / blockRatio), &mInputStates[c]);
    }
    for (int32_t c = 0; c < outputCount; ++c) {
        engineOut[c] = mEngineOutput[c].data();
        // Cleared so that a channel the client leaves unwritten plays silence instead of the
        // previous block.
        std::memset(engineOut[c], 0, sizeof(float) * size_t(engineFrames));
    }
    mClientFrames = engineFrames;
    mClient->render(engineIn, engineOut, inputCount, outputCount, engineFrames);
    mClientFrames = 0;
    // The way back steps through the engine frames, so the step is the block ratio and not its
    // inverse.
    for (int32_t c = 0; c < outputCount; ++c)
        cubicResample(engineOut[c], outputs[c], frames, engineFrames, float(blockRatio), &mOutputStates[c]);
}

// Renders whole groups of the ratio and keeps the surplus output in mHold for the next block. What
// the input history gives up, the held output gains: mHistoryLength + mPending stays at num × den.
// As mPending stays below one group, the history never runs short.
void AudioHostBase::renderIntegerRatio(float* const* inputs, float* const* outputs, int32_t inputCount,
                                       int32_t outputCount, int32_t frames) noexcept
{
    // The buffers hold one second of device frames.
    if (frames > mDeviceRate.load(std::memory_order_relaxed)) {
        silence(outputs, outputCount, frames);
        return;
    }
    const int32_t num = int32_t(mRatioNum), den = int32_t(mRatioDen);
    const int32_t group = std::lcm(num, den);
    // Device frames the engine renders: what the held output does not cover,
    // in whole groups of the ratio.
    const int32_t needed = frames - mPending;
    // With a ratio of 2 / 3 the group is 6. A first block of 512 rounds up to 516 device and 344
    // engine frames and leaves 4 pending. The next needs 508, rounds up to 510 and leaves 2.
    const int32_t deviceFrames = needed <= 0 ? 0 : (needed + group - 1) / group * group;
    const int32_t engineFrames = deviceFrames / den * num;
    float* engineIn[kMaxHostChannels];
    float* engineOut[kMaxHostChannels];
    for (int32_t c = 0; c < inputCount; ++c) {
        float* history = mHistory[c].data();
        // The new input goes behind the frames not yet used, and the resampler reads from the
        // oldest one.
        std::memcpy(history + mHistoryLength, inputs[c], sizeof(float) * size_t(frames));
        engineIn[c] = mEngineInput[c].data();
        if (deviceFrames > 0)
            mInputResampler.process(c, history, engineIn[c], deviceFrames);
        // Moves the unused input to the front; the ranges can overlap, hence memmove.
        std::memmove(history, history + deviceFrames, sizeof(float) * size_t(mHistoryLength + frames - deviceFrames));
    }
    // Updated after the loop because every channel works from the same old length.
    mHistoryLength += frames - deviceFrames;
    for (int32_t c = 0; c < outputCount; ++c) {
        engineOut[c] = mEngineOutput[c].data();
        std::memset(engineOut[c], 0, sizeof(float) * size_t(engineFrames));
    }
    // Small blocks can be covered entirely by held output; the client is then not called for this
    // device block.
    if (engineFrames > 0) {
        mClientFrames = engineFrames;
        mClient->render(engineIn, engineOut, inputCount, outputCount, engineFrames);
        mClientFrames = 0;
    }
    for (int32_t c = 0; c < outputCount; ++c) {
        float* held = mHold[c].data();
        // New output is appended behind the pending frames, then the device block is taken from
        // the front and the rest moved down.
        if (engineFrames > 0)
            mOutputResampler.process(c, engineOut[c], held + mPending, engineFrames);
        std::memcpy(outputs[c], held, sizeof(float) * size_t(frames));
        std::memmove(held, held + frames, sizeof(float) * size_t(mPending + deviceFrames - frames));
    }
    mPending += deviceFrames - frames;
}

// Passes blocks of a fitting size straight through until the first one that does not fit. From
// then on everything goes through the rings, even blocks that would fit, until reallocateBuffers
// resets mAdapting.
void AudioHostBase::renderFixedBlocks(float* const* inputs, float* const* outputs, int32_t inputCount,
                                      int32_t outputCount, int32_t frames) noexcept
{
    const int32_t block = mBlockSize;
    const bool fits = mAllowMultiples ? frames % block == 0 : frames == block;
    if (!mAdapting && fits) {
        mClientFrames = frames;
        mClient->render(inputs, outputs, inputCount, outputCount, frames);
        mClientFrames = 0;
        // Both counters advance alike here, so the lead that ringTimeInfo computes is not changed
        // by direct blocks.
        mDeviceFramesSeen += frames;
        mClientFramesSeen += frames;
        return;
    }
    // The ring must hold the block, one block of latency and the block the
    // client is on.
    if (frames > mRingLength - 2 * block) {
        silence(outputs, outputCount, frames);
        return;
    }
    if (!mAdapting || mFirstBlock) {
        // From now on through the rings, one block behind: the device plays
        // a block of silence first.
        mAdapting = true;
        mFirstBlock = false;
        mWriteAt = 0;
        mRenderAt = 0;
        // With a block of 256 and device blocks of 100, the first two calls play silence. The
        // third has 300 frames written, renders 256 and plays frames -56 to 43. The output ring
        // was zeroed when made, so the negative frames read as silence.
        mPlayAt = -block;
        mEventWrite = mEventRead = 0;
    }
    // Taken once per device block, before the client runs, as the base from which ringTimeInfo
    // works out each client block's position.
    fillTimeInfo(&mSavedTimeInfo);
    for (int32_t c = 0; c < inputCount; ++c)
        writeRing(mInputRing[c].data(), mRingLength, mWriteAt, inputs[c], frames);
    // Must come before mWriteAt advances, since event offsets count from the start of this device
    // block.
    queueBlockEvents(mWriteAt);
    mWriteAt += frames;

    float* clientIn[kMaxHostChannels];
    float* clientOut[kMaxHostChannels];
    while (mWriteAt - mRenderAt >= block) {
        // The ring length and mRenderAt are both multiples of the block, so one block never
        // crosses the ring's end and the client can work in the ring directly. Larger multiples
        // are cut at the end and the loop renders the rest.
        const int32_t at = int32_t(mRenderAt % mRingLength);
        int32_t n = block;
        if (mAllowMultiples)
            n = std::min(int32_t((mWriteAt - mRenderAt) / block) * block, mRingLength - at);
        for (int32_t c = 0; c < inputCount; ++c)
            clientIn[c] = mInputRing[c].data() + at;
        for (int32_t c = 0; c < outputCount; ++c)
            clientOut[c] = mOutputRing[c].data() + at;
        // Marks where rewindMidiEvents returns to during this render.
        mEventReadAtBlockStart = mEventRead;
        mClientFrames = n;
        mClient->render(clientIn, clientOut, inputCount, outputCount, n);
        mClientFrames = 0;
        dropRenderedEvents(n);
        mRenderAt += n;
        mClientFramesSeen += n;
    }
    // Less than one block is left unrendered after the loop and playback runs a full block behind
    // the input, so all frames read here have been rendered.
    for (int32_t c = 0; c < outputCount; ++c)
        readRing(mOutputRing[c].data(), mRingLength, mPlayAt, outputs[c], frames);
    mPlayAt += frames;
    mDeviceFramesSeen += frames;
}

// Moves the device block's events to the ring by asking for one offset after another: a miss
// reports the next offset to try, and one below the current offset ends the search. For example,
// offset 10 in a block starting at frame 300, with rendering at 256, is stored as 54. The guard
// bounds the loop if the reported offset does not advance.
void AudioHostBase::queueBlockEvents(int64_t blockStart) noexcept
{
    const int32_t capacity = int32_t(mEventRing.size());
    int32_t expected = 0;
    for (int32_t guard = 0; guard < 4 * capacity + 4; ++guard) {
        MidiEvent event;
        int32_t next = -1;
        if (eventsInBlock(expected, &event, 0, &next)) {
            // Offsets count from the frame the client renders next.
            event.frameOffset = int32_t(blockStart + event.frameOffset - mRenderAt);
            // One slot stays empty, as equal indices mean an empty ring. When the ring is full the
            // event is dropped.
            const int32_t after = (mEventWrite + 1) % capacity;
            if (after != mEventRead) {
                mEventRing[size_t(mEventWrite)] = event;
                mEventWrite = after;
            }
            continue;
        }
        if (next < expected)
            return;
        expected = next;
    }
}

// Shifts the remaining offsets to the next client block: after 256 frames, an event at 300 is at
// 44. It must run once after each render, with the frames rendered.
void AudioHostBase::dropRenderedEvents(int32_t frames) noexcept
{
    const int32_t capacity = int32_t(mEventRing.size());
    // What the client left of its block is past now.
    while (mEventRead != mEventWrite && mEventRing[size_t(mEventRead)].frameOffset < frames)
        mEventRead = (mEventRead + 1) % capacity;
    for (int32_t i = mEventRead; i != mEventWrite; i = (i + 1) % capacity)
        mEventRing[size_t(i)].frameOffset -= frames;
}

// Answers as eventsInBlock does for queueBlockEvents: true with the event if it lies at
// expectedOffset, otherwise false with the offset of the next event in this block, or -1 if there
// is none.
bool AudioHostBase::ringMidiEvent(int32_t expectedOffset, MidiEvent* out, int32_t kindFilter,
                                  int32_t* nextOffset) noexcept
{
    if (nextOffset)
        *nextOffset = -1;
    const int32_t capacity = int32_t(mEventRing.size());
    // Events of other kinds are passed over by moving the read index, so a later call with another
    // filter does not see them unless rewindMidiEvents is called first.
    while (kindFilter != 0 && mEventRead != mEventWrite
           && mEventRing[size_t(mEventRead)].kind != uint32_t(kindFilter))
        mEventRead = (mEventRead + 1) % capacity;
    if (mEventRead == mEventWrite)
        return false;
    const MidiEvent& event = mEventRing[size_t(mEventRead)];
    // An event of a later client block waits for it.
    if (event.frameOffset >= mClientFrames)
        return false;
    if (nextOffset)
        *nextOffset = event.frameOffset;
    if (event.frameOffset != expectedOffset)
        return false;
    *out = event;
    mEventRead = (mEventRead + 1) % capacity;
    return true;
}

// Derives the client's time from the time saved for the current device block, moved by the
// distance between the two.
void AudioHostBase::ringTimeInfo(TimeInfo* out) noexcept
{
    const TimeInfo& saved = mSavedTimeInfo;
    *out = TimeInfo{};
    out->timeSigNumerator = saved.timeSigNumerator;
    out->timeSigDenominator = saved.timeSigDenominator;
    // The tempo is marked valid in all cases, because 120 stands in when the device side gives
    // none.
    out->flags = saved.flags | TimeInfo::TempoValid;
    out->tempo = (saved.flags & TimeInfo::TempoValid) ? saved.tempo : 120.0;
    // Negative when the client is behind the start of the device block. With a block of 256 and
    // device blocks of 100, the first render comes with 200 device frames counted and none for the
    // client, so its position is 200 frames earlier.
    const double lead = double(mClientFramesSeen - mDeviceFramesSeen);
    const double samplePos = std::max(saved.samplePos, 0.0);
    // The position is limited to the 32-bit range first, since converting a larger double to
    // uint32_t is undefined.
    out->samplePos = double(toEngineFrames(uint32_t(std::min(samplePos, 4294967295.0)))) + lead;
    out->sampleRate = mEngineRate.load(std::memory_order_relaxed);
    // Frames become quarter notes through tempo / 60 beats per second: -200 frames at 120 and
    // 48000 Hz move the position by about -0.0083.
    if ((saved.flags & TimeInfo::PpqPosValid) && out->sampleRate > 0.0)
        out->ppqPos = saved.ppqPos + lead * out->tempo / 60.0 / out->sampleRate;
    mLastPpq = saved.ppqPos;
}

// Suspensions nest: each suspend(true) needs its own suspend(false), and a surplus one at zero is
// ignored.
void AudioHostBase::suspend(bool up)
{
    ConfigLock lock(*this);
    int32_t n = mSuspendCount.load(std::memory_order_relaxed);
    if (!up && n == 0)
        return;
    mSuspendCount.store(up ? n + 1 : n - 1, std::memory_order_relaxed);
}

// Takes no ConfigLock: both values are atomics that process reads anew at each block.
void AudioHostBase::setOverloadGuard(bool enabled, int32_t thresholdPercent)
{
    mGuardThreshold.store(thresholdPercent, std::memory_order_relaxed);
    mGuardEnabled.store(enabled, std::memory_order_relaxed);
}

void AudioHostBase::setResamplingAllowed(bool allowed)
{
    ConfigLock lock(*this);
    mResamplingAllowed = allowed;
    // Reads mResamplingAllowed to decide on the conversion buffers, so the flag has to be set
    // first.
    reallocateBuffers();
    // Rates that differ play only with the converters.
    const int32_t engine = mEngineRate.load(), device = mDeviceRate.load();
    // An engine rate of 0 means no usable rate has been found, and the host then stays disabled.
    if (engine > 0)
        mEnabled.store(engine == device || allowed, std::memory_order_release);
}

void AudioHostBase::setFixedBlockMode(bool enabled, int32_t blockSize, bool allowMultiples)
{
    // A block size of zero or less turns the mode off. Off is stored as size 0, so the comparison
    // below recognizes an unchanged setting.
    enabled = enabled && blockSize > 0;
    blockSize = enabled ? std::min(blockSize, kMaxFixedBlock) : 0;
    // Returning early keeps the sound going, as reallocateBuffers would discard what the rings
    // hold.
    if (enabled == mFixedBlock && blockSize == mBlockSize && allowMultiples == mAllowMultiples)
        return;
    ConfigLock lock(*this);
    mFixedBlock = enabled;
    mBlockSize = blockSize;
    mAllowMultiples = allowMultiples;
    reallocateBuffers();
}

// If either direction refuses its ratio, both are set to 1:1, so the two are not left with
// unrelated ratios.
void AudioHostBase::configureResamplers()
{
    // Input: den device frames to num engine frames; output the other way.
    const int32_t num = int32_t(mRatioNum), den = int32_t(mRatioDen);
    if (!mInputResampler.setRatio(den, num, true) || !mOutputResampler.setRatio(num, den, true)) {
        mInputResampler.setRatio(1, 1, true);
        mOutputResampler.setRatio(1, 1, true);
    }
    mInputResampler.reset();
    mOutputResampler.reset();
}

// Frees and rebuilds the buffers the audio thread renders from, so callers hold ConfigLock. The
// rates, the ratio and the block settings must be in place before the call.
void AudioHostBase::reallocateBuffers()
{
    for (std::vector<float>* set : {mEngineInput, mEngineOutput, mHistory, mHold, mInputRing, mOutputRing})
        freeBuffers(set);
    std::vector<MidiEvent>().swap(mEventRing);
    mConverting = false;
    mConversionLength = 0;
    mPending = 0;
    mHistoryLength = int32_t(mRatioNum * mRatioDen);
    mRingLength = 0;
    mWriteAt = mRenderAt = mPlayAt = 0;
    mEventWrite = mEventRead = mEventReadAtBlockStart = 0;
    mFirstBlock = true;
    mAdapting = false;
    mDeviceFramesSeen = mClientFramesSeen = 0;
    mLastPpq = 0.0;
    mBlockRatio.store(mFractionalRatio, std::memory_order_relaxed);
    for (int32_t c = 0; c < kMaxHostChannels; ++c)
        mInputStates[c] = mOutputStates[c] = ChannelState{};
    mInputResampler.reset();
    mOutputResampler.reset();

    const int32_t engine = mEngineRate.load(), device = mDeviceRate.load();
    if (engine > 0 && device > 0 && engine != device && mResamplingAllowed) {
        mConversionLength = engine + kConversionSlack;
        makeBuffers(mEngineInput, size_t(mConversionLength));
        makeBuffers(mEngineOutput, size_t(mConversionLength));
        if (mIntegerRatio) {
            // The history starts with num × den silent frames.
            makeBuffers(mHistory, size_t(device) + size_t(mHistoryLength));
            // Room for one second plus two groups: fewer than one group can be pending, and
            // rounding up adds less than another.
            makeBuffers(mHold, size_t(device) + 2 * size_t(mHistoryLength));
        }
        mConverting = true;
    }
    if (mFixedBlock) {
        // A whole number of blocks, which renderFixedBlocks needs to hand out unbroken blocks.
        mRingLength = kRingBlocks * mBlockSize;
        makeBuffers(mInputRing, size_t(mRingLength));
        makeBuffers(mOutputRing, size_t(mRingLength));
        mEventRing.assign(size_t(mRingLength / 4), MidiEvent{});
    }
}

// Returns the first engine rate in table order that the client takes, or 0 with num and den
// untouched. For a 96000 Hz device and a client that takes only 48000, the entry 1 / 2 matches.
int32_t AudioHostBase::findRatio(float deviceRate, uint32_t* num, uint32_t* den)
{
    for (const auto& r : kRatios) {
        int32_t engine = int32_t(double(deviceRate) * r[0] / r[1]);
        if (engine > 0 && mClient && mClient->canDoSampleRate(float(engine))) {
            *num = r[0];
            *den = r[1];
            return engine;
        }
    }
    return 0;
}

// Tests the same candidates in the same order as setDeviceSampleRate, but changes nothing.
bool AudioHostBase::canUseDeviceSampleRate(int32_t rate)
{
    if (rate <= 0 || !mClient)
        return false;
    if (mClient->canDoSampleRate(float(rate)))
        return true;
    if (!mResamplingAllowed)
        return false;
    uint32_t num = 1, den = 1;
    if (findRatio(float(rate), &num, &den) != 0)
        return true;
    // 44100 and 48000 are not related by any ratio in the table, so this pair is checked
    // separately and goes through the cubic converter.
    return (rate == 48000 && mClient->canDoSampleRate(44100.0f)) || (rate == 44100 && mClient->canDoSampleRate(48000.0f));
}

void AudioHostBase::setDeviceSampleRate(int32_t rate)
{
    ConfigLock lock(*this);
    // Output stays silent from here until the last line, so no block is rendered with half of the
    // new settings.
    mEnabled.store(false, std::memory_order_release);
    if (rate <= 0 || !mClient) {
        mEngineRate = 0;
        return;
    }
    mDeviceRate = rate;
    mLoadScale = loadScaleFor(rate);
    uint32_t num = 1, den = 1;
    int32_t engine = 0;
    mIntegerRatio = true;
    mFractionalRatio = mInverseRatio = 1.0;
    if (mClient->canDoSampleRate(float(rate))) {
        engine = rate;
    } else if ((engine = findRatio(float(rate), &num, &den)) == 0) {
        // findRatio left num and den at 1, so the whole-number resamplers are set to 1:1 while the
        // fractional path does the work.
        mIntegerRatio = false;
        if (rate == 48000 && mClient->canDoSampleRate(44100.0f)) {
            engine = 44100;
            mFractionalRatio = kRatio48To44;
            mInverseRatio = kRatio44To48;
        } else if (rate == 44100 && mClient->canDoSampleRate(48000.0f)) {
            engine = 48000;
            mFractionalRatio = kRatio44To48;
            mInverseRatio = kRatio48To44;
        }
    }
    mEngineRate = engine;
    mRatioNum = num;
    mRatioDen = den;
    // Without a rate the client takes the host stays silent until a usable
    // device rate is set.
    if (engine == 0)
        return;
    // Relies on the ratio stored just above. The client learns its rate before the host is
    // enabled, so it is not asked to render at the old one.
    configureResamplers();
    mClient->setSampleRate(float(engine));
    reallocateBuffers();
    // Everything is prepared but the host stays silent; setResamplingAllowed(true) can enable it
    // later without setting the rate again.
    if (engine != rate && !mResamplingAllowed)
        return;
    mEnabled.store(true, std::memory_order_release);
}

uint32_t AudioHostBase::toEngineFrames(uint32_t deviceFrames) const
{
    if (mEngineRate.load() == mDeviceRate.load())
        return deviceFrames;
    // The product is formed in 64 bits, as a large frame count times the numerator can pass 32
    // bits. The result is rounded down: 512 frames at 2 / 3 give 341.
    if (mIntegerRatio)
        return uint32_t(uint64_t(deviceFrames) * mRatioNum / mRatioDen);
    // Uses the ratio of the last rendered block, so the result for a block of that length matches
    // the frames the client got.
    return uint32_t(double(deviceFrames) * mBlockRatio.load(std::memory_order_relaxed));
}

bool AudioHostBase::isRunning() const
{
    return mSuspendCount.load(std::memory_order_relaxed) == 0 && isEnabled();
}

bool AudioHostBase::getMidiEvents(int32_t expectedOffset, MidiEvent* out, int32_t kindFilter, int32_t* nextOffset)
{
    if (adapting())
        return ringMidiEvent(expectedOffset, out, kindFilter, nextOffset);
    return eventsInBlock(expectedOffset, out, kindFilter, nextOffset);
}

// In ring mode this goes back to the start of the current client block; events dropped after
// earlier blocks do not return.
void AudioHostBase::rewindMidiEvents()
{
    if (adapting())
        mEventRead = mEventReadAtBlockStart;
    else
        rewindEventQueue();
}

void AudioHostBase::getTimeInfo(TimeInfo* out)
{
    if (adapting())
        ringTimeInfo(out);
    else
        fillTimeInfo(out);
}

// While the host is suspended the message is discarded, not kept for later.
void AudioHostBase::receiveShortMidi(const MidiEvent* event)
{
    if (mSuspendCount.load(std::memory_order_relaxed) == 0 && mClient)
        mClient->onShortMidi(event);
}

void AudioHostBase::receiveSysex(const MidiEvent* event)
{
    if (mSuspendCount.load(std::memory_order_relaxed) == 0 && mClient)
        mClient->onSysex(event);
}

} // namespace audio
