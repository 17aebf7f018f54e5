#pragma once

#include "audio/AudioPort.h"
#include "platform/Threads.h"

#include <atomic>
#include <vector>

namespace audio {

// The device of last resort: no sound card, no server. Its own thread calls
// the callback once per block at the pace of real time and throws the
// output away, so that the engine, its MIDI and its clock still run.
class SilentClockPort : public AudioPort {
public:
    SilentClockPort();
    ~SilentClockPort() override;

    int32_t acquire(bool on) override;
    bool isAcquired() const override { return mAcquired; }
    int32_t prime(bool on) override;
    bool isPrimed() const override { return mPrimed; }

    static constexpr const char* kName = "Silent clock (no audio device)";
    static constexpr int32_t kChannels = 2;
    static constexpr uint32_t kDefaultFrames = 512;
    static constexpr uint32_t kMaxFrames = 8192;
    static constexpr uint32_t kRates[] = {44100, 48000, 88200, 96000};

protected:
    // Starts the thread that delivers the blocks; false when it cannot.
    virtual bool startClock();
    // Ends it; the block in progress is finished first.
    virtual void stopClock();

private:
    void registerHandlers();
    static uint32_t threadProcedure(void* self);
    void run();
    int32_t restartWith(uint32_t* field, uint32_t value);

    bool mAcquired = false;
    bool mPrimed = false;
    uint32_t mSampleRate = kRates[0];
    uint32_t mFrames = kDefaultFrames;
    std::vector<std::vector<float>> mBuffers;
    std::vector<float*> mPointers;
    std::vector<int32_t> mChannels;
    uint8_t mEnabled[kChannels] = {1, 1};
    platform::NativeThreadPtr mThread;
    std::atomic<bool> mStop{false};
};

} // namespace audio
