#pragma once

#include "audio/TimeInfo.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace audio {

constexpr int32_t kMaxHostChannels = 32;

// What the host needs of the client that renders (the engine's audio
// client): one block at a time, on the audio thread.
class AudioClient {
public:
    virtual ~AudioClient() = default;
    virtual void render(float* const* inputs, float* const* outputs, int32_t inputCount, int32_t outputCount,
                        int32_t frames) noexcept = 0;
    virtual bool canDoSampleRate(float rate) = 0;
    virtual void setSampleRate(float rate) = 0;
    // Called when the load guard fires; true asks the host to suspend.
    virtual bool onOverload() = 0;
    virtual void onShortMidi(const MidiEvent* event) = 0;
    virtual void onSysex(const MidiEvent* event) = 0;
};

// The host side of the path from a device's block to the client: it decides
// whether a block may be rendered at all (configuring, suspended, overloaded),
// measures the render's share of real time, optionally clamps the outputs,
// and answers the client's questions about the block's MIDI events and
// transport through the derived host.
class AudioHostBase {
public:
    explicit AudioHostBase(AudioClient* client);
    virtual ~AudioHostBase();
    AudioHostBase(const AudioHostBase&) = delete;
    AudioHostBase& operator=(const AudioHostBase&) = delete;

    // One device block (audio thread). Renders silence instead of waiting
    // when the user-interface side holds the lock.
    void process(float* const* inputs, float* const* outputs, int32_t inputCount, int32_t outputCount,
                 int32_t frames) noexcept;

    // Configuration (user-interface thread).
    void suspend(bool up);
    void setClipOutput(bool on) { mClipOutput.store(on, std::memory_order_relaxed); }
    void setOverloadGuard(bool enabled, int32_t thresholdPercent);
    virtual void setDeviceSampleRate(int32_t rate);
    virtual bool canUseDeviceSampleRate(int32_t rate);
    virtual void setResamplingAllowed(bool allowed);
    bool resamplingAllowed() const { return mResamplingAllowed; }

    int32_t deviceSampleRate() const { return mDeviceRate; }
    int32_t engineSampleRate() const { return mEngineRate; }
    uint32_t toEngineFrames(uint32_t deviceFrames) const;
    // Engine rate = device rate × num / den for the first ratio the client
    // accepts; 0 when none.
    int32_t findRatio(float deviceRate, uint32_t* num, uint32_t* den);
    float cpuLoad() const { return mCpuLoad.load(std::memory_order_relaxed); }
    bool isEnabled() const { return mEnabled.load(std::memory_order_acquire); }
    virtual bool isRunning() const;
    AudioClient* client() const { return mClient; }

    // For the client, during its render: the block's events in order of
    // their frame offset (see eventsInBlock), and its transport.
    bool getMidiEvents(int32_t expectedOffset, MidiEvent* out, int32_t kindFilter, int32_t* nextOffset);
    void rewindMidiEvents();
    void getTimeInfo(TimeInfo* out);

    // Incoming MIDI outside the queue; passed on unless suspended.
    void receiveShortMidi(const MidiEvent* event);
    void receiveSysex(const MidiEvent* event);

    // Holds the host's lock for configuring (nestable, user-interface
    // thread); blocks meanwhile render silence.
    class ConfigLock {
    public:
        explicit ConfigLock(AudioHostBase& host) : mHost(host) { mHost.mLock.lock(); }
        ~ConfigLock() { mHost.mLock.unlock(); }
        ConfigLock(const ConfigLock&) = delete;
        ConfigLock& operator=(const ConfigLock&) = delete;

    private:
        AudioHostBase& mHost;
    };

    static constexpr int32_t kDefaultRate = 44100;
    static constexpr float kLoadShare = 110.0f;   // the load figure is 110 % of the real-time share
    static constexpr float kLoadSmoothing = 0.7f;
    static constexpr int32_t kGuardBlocks = 2;

protected:
    // The derived host answers these from its device.
    // expectedOffset: the offset the caller expects next; an event there is
    // copied to out and true returned. Otherwise nextOffset gets the offset of
    // the next pending event (-1 when there is none) and false is returned.
    virtual bool eventsInBlock(int32_t expectedOffset, MidiEvent* out, int32_t kindFilter, int32_t* nextOffset) = 0;
    virtual void rewindEventQueue() = 0;
    virtual void fillTimeInfo(TimeInfo* out) = 0;

private:
    static void silence(float* const* outputs, int32_t count, int32_t frames) noexcept;

    AudioClient* mClient;
    std::atomic<int32_t> mEngineRate{kDefaultRate};
    std::atomic<int32_t> mDeviceRate{kDefaultRate};
    std::atomic<bool> mEnabled{true};
    std::atomic<bool> mClipOutput{false};
    bool mResamplingAllowed = false;
    uint32_t mRatioNum = 1;
    uint32_t mRatioDen = 1;
    std::atomic<float> mCpuLoad{0.0f};
    float mLoadScale = 0.0f;
    int32_t mOverloadCount = 0;
    std::atomic<bool> mGuardEnabled{false};
    std::atomic<int32_t> mGuardThreshold{95};
    int32_t mGuardCountdown = 0;
    std::atomic<int32_t> mSuspendCount{0};
    std::recursive_mutex mLock;
};

} // namespace audio
