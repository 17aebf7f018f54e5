/*
 * Delivers blocks of audio at the pace of the system clock, with no device behind them. acquire
 * builds the buffers and the block description, prime starts and stops the thread whose loop calls
 * deliverBlock, and handlers registered at construction answer property requests. The handlers
 * change rate and block size through restartWith, which ends the thread first, so the loop reads
 * both without a lock. A port has to be acquired before it can be primed.
 */
#include "audio/SilentClockPort.h"

#include "platform/Clock.h"

#include <algorithm>
#include <cstring>

namespace audio {

SilentClockPort::SilentClockPort() : AudioPort(PortKind::Audio)
{
    registerHandlers();
}

// Releasing also ends the clock thread, which must be gone before the members it uses are
// destroyed.
SilentClockPort::~SilentClockPort()
{
    if (mAcquired)
        acquire(false);
}

int32_t SilentClockPort::acquire(bool on)
{
    // Acquiring twice is harmless, but releasing a port that is not acquired is an error.
    if (on == mAcquired)
        return on ? int32_t(AudioOk) : int32_t(AudioErrBadArgument);
    if (!on) {
        // Must come before mAcquired is cleared: prime returns at once on a port that is not
        // acquired, and the thread would run on.
        prime(false);
        mAcquired = false;
        return AudioOk;
    }
    // A block's worth per channel, kept from the last acquire where it is
    // long enough: a change of rate or block size acquires again.
    mBuffers.resize(kChannels);
    mPointers.clear();
    mChannels.clear();
    for (int32_t c = 0; c < kChannels; ++c) {
        mBuffers[size_t(c)].assign(mFrames, 0.0f);
        mPointers.push_back(mBuffers[size_t(c)].data());
        mChannels.push_back(c);
    }
    mBlockInfo.frames = mFrames;
    mBlockInfo.sampleRate = mSampleRate;
    mBlockInfo.input = StreamBuffers{};
    // The pointers are taken after both lists are filled, since push_back may move their storage.
    mBlockInfo.output = StreamBuffers{mFrames, kChannels, mPointers.data(), mChannels.data()};
    mAcquired = true;
    return AudioOk;
}

int32_t SilentClockPort::prime(bool on)
{
    if (!mAcquired)
        return on ? int32_t(AudioErrBadArgument) : int32_t(AudioOk);
    if (on == mPrimed)
        return AudioOk;
    if (on) {
        mPrimed = startClock();
        return mPrimed ? int32_t(AudioOk) : int32_t(AudioErrNoDevice);
    }
    stopClock();
    mPrimed = false;
    return AudioOk;
}

bool SilentClockPort::startClock()
{
    // Cleared before the thread starts, or a restarted clock would see the last stop and end at
    // once.
    mStop = false;
    mThread = platform::startThread(threadProcedure, this, platform::ThreadPriority::TimeCritical);
    return mThread != nullptr;
}

void SilentClockPort::stopClock()
{
    mStop = true;
    // The thread uses the buffers and the block: it must have ended before
    // they may go. Its sleeps are shorter than a block, so it ends within
    // the callback in progress.
    platform::waitForThread(mThread, -1);
    platform::releaseThread(mThread);
}

uint32_t SilentClockPort::threadProcedure(void* self)
{
    static_cast<SilentClockPort*>(self)->run();
    return 0;
}

void SilentClockPort::run()
{
    // With 441 frames at 44100 Hz a block lasts 10000000 ns.
    const int64_t blockNs = int64_t(mFrames) * 1000000000LL / mSampleRate;
    int64_t next = platform::monotonicNanoseconds();
    while (!mStop.load(std::memory_order_acquire)) {
        deliverBlock(uint64_t(platform::monotonicMicroseconds()));
        // Each deadline follows from the last one, not from the time of waking, so callback time
        // and sleep rounding do not add up. With 10 ms blocks, a callback of 14 ms leaves a wait
        // of -4 ms and the next block follows at once.
        next += blockNs;
        int64_t wait = next - platform::monotonicNanoseconds();
        // After a stall the clock starts afresh instead of racing to catch up.
        if (wait < -blockNs)
            next = platform::monotonicNanoseconds();
        else if (wait > 0)
            platform::sleepMilliseconds(int(std::max<int64_t>(1, wait / 1000000)));
    }
}

// The field changes only while the thread is stopped. The release is needed because acquire(true)
// on an acquired port returns without resizing the buffers. If the port was primed, the result is
// that of starting it again.
int32_t SilentClockPort::restartWith(uint32_t* field, uint32_t value)
{
    bool wasPrimed = mPrimed;
    prime(false);
    acquire(false);
    *field = value;
    acquire(true);
    return wasPrimed ? prime(true) : int32_t(AudioOk);
}

void SilentClockPort::registerHandlers()
{
    registerDeviceName([] { return std::string(kName); });
    registerDeviceDescription(DriverType::SilentClock);
    const uint32_t listBytes = 4 + kAudioPortRecordBytes * kChannels;
    registerInfo("PortDescription", [this, listBytes](int32_t* size, int32_t* settable) {
        return acquiredInfo(mAcquired, size, settable, int32_t(listBytes), 1);
    });
    registerGet("PortDescription", [this, listBytes](void* buffer, uint32_t* size) {
        return getPortDescription(
            buffer, size, mAcquired, listBytes, [](bool input) { return input ? 0u : uint32_t(kChannels); },
            [this](bool, uint32_t index, PortDescriptionRecord& r) {
                r.active = r.enabled = mEnabled[index];
                putName(r.name, "Silent " + std::to_string(index + 1));
            });
    });
    // Serves both PortDescription and EnableAudioPort. The index test guards mEnabled; a record
    // with another direction or a larger index is accepted and changes nothing.
    auto flags = [this](const void* value, uint32_t size) {
        if (!mAcquired || classifyPortList(value, size, 4 + kAudioPortRecordBytes * kChannels).form
                              == PortListRequest::Bad)
            return int32_t(AudioErrBadArgument);
        PortDescriptionRecord r = portRecordAt(value, 0);
        if (r.direction == 1 && r.index < uint32_t(kChannels))
            mEnabled[r.index] = r.enabled;
        return int32_t(AudioOk);
    };
    registerSet("PortDescription", flags);
    registerSet("EnableAudioPort", flags);
    registerSet("ActiveAudioPort", [this](const void*, uint32_t) {
        return mAcquired ? int32_t(AudioOk) : int32_t(AudioErrBadArgument);
    });
    registerInfo("SampleRateList", [this](int32_t* size, int32_t* settable) {
        return acquiredInfo(mAcquired, size, settable, int32_t(8 + 4 * std::size(kRates)), 1);
    });
    registerGet("SampleRateList", [this](void* buffer, uint32_t* size) {
        if (!mAcquired || *size != 8 + 4 * std::size(kRates))
            return int32_t(AudioErrBadArgument);
        putU32(buffer, uint32_t(std::size(kRates)));
        for (size_t i = 0; i < std::size(kRates); ++i)
            putU32(static_cast<uint8_t*>(buffer) + 4 + 4 * i, kRates[i]);
        return int32_t(AudioOk);
    });
    registerGet("SampleRate", [this](void* buffer, uint32_t* size) { return getScalar(buffer, size, mSampleRate); });
    // Only a rate found in kRates gets through; run and the Latency handler divide by it.
    registerSet("SampleRate", [this](const void* value, uint32_t size) {
        uint32_t rate = 0;
        if (!mAcquired || !readScalar(value, size, rate)
            || std::find(std::begin(kRates), std::end(kRates), rate) == std::end(kRates))
            return int32_t(AudioErrBadArgument);
        return restartWith(&mSampleRate, rate);
    });
    registerInfo("BufferSize", [this](int32_t* size, int32_t* settable) {
        return acquiredInfo(mAcquired, size, settable, 4, 1);
    });
    registerGet("BufferSize", [this](void* buffer, uint32_t* size) { return getScalar(buffer, size, mFrames); });
    // Clamps where the rate handler refuses: 0 becomes 1, since a block of no length would leave
    // the loop without a sleep.
    registerSet("BufferSize", [this](const void* value, uint32_t size) {
        uint32_t frames = 0;
        if (!mAcquired || !readScalar(value, size, frames))
            return int32_t(AudioErrBadArgument);
        return restartWith(&mFrames, std::clamp<uint32_t>(frames, 1, kMaxFrames));
    });
    registerInfo("Latency", [this](int32_t* size, int32_t* settable) {
        return acquiredInfo(mAcquired, size, settable, 4, 0);
    });
    // One block, rounded down to whole milliseconds: 1000 frames at 48000 Hz give 20. The product
    // is formed in 64 bits so that it cannot overflow.
    registerGet("Latency", [this](void* buffer, uint32_t* size) {
        return getScalar(buffer, size, uint32_t(uint64_t(mFrames) * 1000 / mSampleRate));
    });
}

} // namespace audio
