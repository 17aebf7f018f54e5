#include "audio/AudioHostBase.h"

#include "platform/Stopwatch.h"

#include <algorithm>
#include <cstring>

namespace audio {

namespace {

// Engine rates tried for a device rate the client does not take, as
// (num, den) with engine = device × num / den: lower rates first, then
// higher ones.
constexpr uint32_t kRatios[][2] = {{1, 1}, {1, 2}, {2, 3}, {3, 4}, {1, 3}, {1, 4},
                                   {1, 1}, {2, 1}, {3, 2}, {4, 3}, {3, 1}, {4, 1}};

float loadScaleFor(int32_t deviceRate)
{
    return AudioHostBase::kLoadShare * float(deviceRate) / float(platform::performanceFrequency());
}

} // namespace

AudioHostBase::AudioHostBase(AudioClient* client) : mClient(client), mLoadScale(loadScaleFor(kDefaultRate)) {}

AudioHostBase::~AudioHostBase()
{
    ConfigLock lock(*this);
    mEnabled = false;
}

void AudioHostBase::silence(float* const* outputs, int32_t count, int32_t frames) noexcept
{
    for (int32_t c = 0; c < count; ++c)
        if (outputs[c])
            std::memset(outputs[c], 0, sizeof(float) * size_t(std::max(frames, 0)));
}

void AudioHostBase::process(float* const* inputs, float* const* outputs, int32_t inputCount, int32_t outputCount,
                            int32_t frames) noexcept
{
    outputCount = std::clamp(outputCount, 0, kMaxHostChannels);
    inputCount = std::clamp(inputCount, 0, kMaxHostChannels);
    // The audio thread never waits for a configuring user interface.
    if (!mEnabled.load(std::memory_order_acquire) || frames <= 0 || !mLock.try_lock()) {
        silence(outputs, outputCount, frames);
        return;
    }
    std::lock_guard<std::recursive_mutex> held(mLock, std::adopt_lock);
    if (mSuspendCount.load(std::memory_order_relaxed) != 0 || !mClient) {
        silence(outputs, outputCount, frames);
        return;
    }
    if (mGuardEnabled.load(std::memory_order_relaxed)) {
        const int32_t threshold = mGuardThreshold.load(std::memory_order_relaxed);
        mOverloadCount = float(threshold) > mCpuLoad.load(std::memory_order_relaxed) ? 0 : mOverloadCount + 1;
        if (mOverloadCount >= kGuardBlocks) {
            if (mGuardCountdown <= 0) {
                mGuardCountdown = mDeviceRate.load(std::memory_order_relaxed);
                if (mClient->onOverload()) {
                    mSuspendCount.store(1, std::memory_order_relaxed);
                    mCpuLoad.store(0.0f, std::memory_order_relaxed);
                    mGuardCountdown = 0;
                    silence(outputs, outputCount, frames);
                    return;
                }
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
    mClient->render(inputs, outputs, inputCount, outputCount, frames);
    if (mClipOutput.load(std::memory_order_relaxed))
        for (int32_t c = 0; c < outputCount; ++c)
            for (int32_t i = 0; i < frames; ++i)
                outputs[c][i] = std::clamp(outputs[c][i], -1.0f, 1.0f);
    watch.stop();
    int32_t ticks = watch.elapsedTicks();
    if (ticks >= 1) {
        float load = mCpuLoad.load(std::memory_order_relaxed) * kLoadSmoothing
                     + float(ticks) * (1.0f / float(frames)) * mLoadScale * (1.0f - kLoadSmoothing);
        mCpuLoad.store(std::min(100.0f, load), std::memory_order_relaxed);
    }
}

void AudioHostBase::suspend(bool up)
{
    ConfigLock lock(*this);
    int32_t n = mSuspendCount.load(std::memory_order_relaxed);
    if (!up && n == 0)
        return;
    mSuspendCount.store(up ? n + 1 : n - 1, std::memory_order_relaxed);
}

void AudioHostBase::setOverloadGuard(bool enabled, int32_t thresholdPercent)
{
    mGuardThreshold.store(thresholdPercent, std::memory_order_relaxed);
    mGuardEnabled.store(enabled, std::memory_order_relaxed);
}

void AudioHostBase::setResamplingAllowed(bool allowed)
{
    ConfigLock lock(*this);
    mResamplingAllowed = allowed;
}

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

bool AudioHostBase::canUseDeviceSampleRate(int32_t rate)
{
    if (rate <= 0 || !mClient)
        return false;
    // Only a rate the client takes as it is: the rate converters are not
    // part of this program, so a differing engine rate would stay silent.
    return mClient->canDoSampleRate(float(rate));
}

void AudioHostBase::setDeviceSampleRate(int32_t rate)
{
    ConfigLock lock(*this);
    mEnabled.store(false, std::memory_order_release);
    if (rate <= 0 || !mClient) {
        mEngineRate = 0;
        return;
    }
    mDeviceRate = rate;
    mLoadScale = loadScaleFor(rate);
    mRatioNum = mRatioDen = 1;
    if (!mClient->canDoSampleRate(float(rate))) {
        // No rate conversion here: the host stays disabled (silent) until the
        // device runs at a rate the client takes.
        mEngineRate = mResamplingAllowed ? findRatio(float(rate), &mRatioNum, &mRatioDen) : 0;
        return;
    }
    mEngineRate = rate;
    mClient->setSampleRate(float(rate));
    mEnabled.store(true, std::memory_order_release);
}

uint32_t AudioHostBase::toEngineFrames(uint32_t deviceFrames) const
{
    if (mEngineRate.load() == mDeviceRate.load())
        return deviceFrames;
    return uint32_t(uint64_t(deviceFrames) * mRatioNum / mRatioDen);
}

bool AudioHostBase::isRunning() const
{
    return mSuspendCount.load(std::memory_order_relaxed) == 0 && isEnabled();
}

bool AudioHostBase::getMidiEvents(int32_t expectedOffset, MidiEvent* out, int32_t kindFilter, int32_t* nextOffset)
{
    return eventsInBlock(expectedOffset, out, kindFilter, nextOffset);
}

void AudioHostBase::rewindMidiEvents()
{
    rewindEventQueue();
}

void AudioHostBase::getTimeInfo(TimeInfo* out)
{
    fillTimeInfo(out);
}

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
