#pragma once

#include "audio/TimeInfo.h"
#include "Engine/Render/RationalResampler.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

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
    // A device is about to start: its blocks may come from now on, the
    // first of them maybe only after a while (user-interface thread).
    virtual void onStarting() {}
    // The device's blocks have ended: none comes until a device starts
    // again (user-interface thread, after the device's last block).
    virtual void onStopped() {}
};

// The host side of the path from a device's block to the client: it decides
// whether a block may be rendered at all (configuring, suspended, overloaded),
// measures the render's share of real time, optionally clamps the outputs,
// and answers the client's questions about the block's MIDI events and
// transport through the derived host.
//
// Between the device and the client it can convert the rate (when the client
// does not take the device's: by a small integer ratio through rational
// resamplers, or between 44.1 and 48 kHz by cubic interpolation) and hand
// the client blocks of a fixed length (fixed-block mode: device blocks of
// another length go through rings, one block later).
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
    // Chooses the engine rate for the device's: the device's when the client
    // takes it, else the first small ratio it takes, else the other of
    // 44.1 and 48 kHz. Without an engine rate, or with rates that differ
    // while resampling is not allowed, the host stays disabled (silent).
    virtual void setDeviceSampleRate(int32_t rate);
    virtual bool canUseDeviceSampleRate(int32_t rate);
    virtual void setResamplingAllowed(bool allowed);
    bool resamplingAllowed() const { return mResamplingAllowed; }
    // The client gets blocks of blockSize frames (or whole multiples of it
    // when allowed) whatever the device's blocks. A block size of 0 or less
    // turns the mode off.
    void setFixedBlockMode(bool enabled, int32_t blockSize, bool allowMultiples);
    bool fixedBlockMode() const { return mFixedBlock; }
    int32_t fixedBlockSize() const { return mBlockSize; }

    int32_t deviceSampleRate() const { return mDeviceRate; }
    int32_t engineSampleRate() const { return mEngineRate; }
    // Engine frames for device frames at the present conversion.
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
    // Frames of the client's render in progress; 0 outside one.
    int32_t clientBlockFrames() const { return mClientFrames; }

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

    // The cubic converter's memory of one channel: the last five source
    // samples and the fraction of the last output.
    struct ChannelState {
        float history[5] = {};
        float fraction = 0.0f;
    };
    // Catmull-Rom conversion of inCount source samples to outCount, stepping
    // step source samples per output; every source sample enters the
    // history once.
    static void cubicResample(const float* source, float* destination, int32_t outCount, int32_t inCount,
                              float step, ChannelState* state) noexcept;

    static constexpr int32_t kDefaultRate = 44100;
    static constexpr float kLoadShare = 110.0f;   // the load figure is 110 % of the real-time share
    static constexpr float kLoadSmoothing = 0.7f;
    static constexpr int32_t kGuardBlocks = 2;
    // The 44.1 / 48 kHz pair, as single-precision factors.
    static constexpr double kRatio48To44 = double(0.91875f);
    static constexpr double kRatio44To48 = double(1.0884354f);
    static constexpr int32_t kRingBlocks = 32;
    static constexpr int32_t kMaxFixedBlock = 8192;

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
    // Under the lock: frees and makes the conversion and fixed-block buffers
    // the present settings need, and starts their positions afresh.
    void reallocateBuffers();
    void configureResamplers();
    void renderClient(float* const* inputs, float* const* outputs, int32_t inputCount, int32_t outputCount,
                      int32_t frames) noexcept;
    void renderFractional(float* const* inputs, float* const* outputs, int32_t inputCount, int32_t outputCount,
                          int32_t frames) noexcept;
    void renderIntegerRatio(float* const* inputs, float* const* outputs, int32_t inputCount, int32_t outputCount,
                            int32_t frames) noexcept;
    void renderFixedBlocks(float* const* inputs, float* const* outputs, int32_t inputCount, int32_t outputCount,
                           int32_t frames) noexcept;
    void queueBlockEvents(int64_t blockStart) noexcept;
    void dropRenderedEvents(int32_t frames) noexcept;
    bool ringMidiEvent(int32_t expectedOffset, MidiEvent* out, int32_t kindFilter, int32_t* nextOffset) noexcept;
    void ringTimeInfo(TimeInfo* out) noexcept;
    bool adapting() const { return mFixedBlock && mAdapting; }

    AudioClient* mClient;
    std::atomic<int32_t> mEngineRate{kDefaultRate};
    std::atomic<int32_t> mDeviceRate{kDefaultRate};
    std::atomic<bool> mEnabled{true};
    std::atomic<bool> mClipOutput{false};
    bool mResamplingAllowed = false;
    std::atomic<float> mCpuLoad{0.0f};
    float mLoadScale = 0.0f;
    int32_t mOverloadCount = 0;
    std::atomic<bool> mGuardEnabled{false};
    std::atomic<int32_t> mGuardThreshold{95};
    int32_t mGuardCountdown = 0;
    std::atomic<int32_t> mSuspendCount{0};
    std::recursive_mutex mLock;

    // Rate conversion (settings under the lock; buffers for the audio thread).
    bool mConverting = false; // engine and device rates differ and the buffers exist
    bool mIntegerRatio = true;
    uint32_t mRatioNum = 1;
    uint32_t mRatioDen = 1;
    double mFractionalRatio = 1.0;
    double mInverseRatio = 1.0;
    std::atomic<double> mBlockRatio{1.0};
    int32_t mConversionLength = 0;
    std::vector<float> mEngineInput[kMaxHostChannels];
    std::vector<float> mEngineOutput[kMaxHostChannels];
    ChannelState mInputStates[kMaxHostChannels];
    ChannelState mOutputStates[kMaxHostChannels];
    render::RationalResampler mInputResampler{kMaxHostChannels};
    render::RationalResampler mOutputResampler{kMaxHostChannels};
    // Integer ratios: device input kept from earlier blocks, and converted
    // output beyond the device's block, played first in the next one. Their
    // lengths always add up to num × den device frames.
    std::vector<float> mHistory[kMaxHostChannels];
    std::vector<float> mHold[kMaxHostChannels];
    int32_t mHistoryLength = 0;
    int32_t mPending = 0;

    // Fixed-block mode.
    bool mFixedBlock = false;
    bool mAllowMultiples = false;
    int32_t mBlockSize = 0;
    bool mAdapting = false;   // a device block has not fitted since configuration
    bool mFirstBlock = true;
    int32_t mRingLength = 0;
    std::vector<float> mInputRing[kMaxHostChannels];
    std::vector<float> mOutputRing[kMaxHostChannels];
    // Frame counters on the rings: the next device input frame, the next
    // frame the client renders, the next frame the device plays.
    int64_t mWriteAt = 0;
    int64_t mRenderAt = 0;
    int64_t mPlayAt = 0;
    std::vector<MidiEvent> mEventRing;
    int32_t mEventWrite = 0;
    int32_t mEventRead = 0;
    int32_t mEventReadAtBlockStart = 0;
    TimeInfo mSavedTimeInfo;
    int64_t mDeviceFramesSeen = 0;
    int64_t mClientFramesSeen = 0;
    double mLastPpq = 0.0;

    int32_t mClientFrames = 0; // audio thread, during a client render
};

} // namespace audio
