#pragma once

#include "audio/AudioPort.h"

#include <array>
#include <atomic>
#include <string>
#include <vector>

typedef struct pa_threaded_mainloop pa_threaded_mainloop;
typedef struct pa_context pa_context;
typedef struct pa_stream pa_stream;

namespace audio {

// A capture device the shared-mode ports may pair with their output.
struct CaptureDevice {
    std::string id;          // the source name to connect by
    std::string description;
};
constexpr size_t kMaxCaptureDevices = 32;
constexpr size_t kMaxSharedOutputs = 16;

// The process-wide list of capture devices, filled by the enumeration.
std::vector<CaptureDevice>& directSoundCaptureTable();

// The audio port over one PulseAudio sink, optionally paired with a source.
// The server asks for data as its buffer drains; each request moves as many
// 16-bit frames as it can take from the float block into the stream, and
// whenever the block is used up the callback makes the next one. Latencies
// are set in milliseconds; the block length follows from the output latency.
class DirectSoundPort : public AudioPort {
public:
    DirectSoundPort(std::string description, std::string module, std::string sink);
    ~DirectSoundPort() override;

    int32_t acquire(bool on) override;
    bool isAcquired() const override { return mAcquired; }
    int32_t prime(bool on) override;
    bool isPrimed() const override { return mPrimed; }

    void setCaptureDevice(int32_t index);
    void setLatency(int32_t ms);
    void setInputLatency(int32_t ms);

    static constexpr int32_t kMaxBlockFrames = 8192;
    static constexpr int32_t kBlockGranule = 128;
    static constexpr int32_t kRingFrames = 4096;
    static constexpr int32_t kDefaultLatencyMs = 30;
    static constexpr int32_t kDefaultInputLatencyMs = 50;
    static constexpr int32_t kLatencyMarginMs = 5;
    static constexpr std::array<int32_t, 6> kRates = {22050, 44100, 32000, 48000, 88200, 96000};
    // Bounded waits for the server: connecting, and the capture filling up.
    static constexpr int kServerWaitMs = 3000;
    static constexpr int kCaptureWaitMs = 1000;
    // From the start of a prime until a capture that does not fill is given up.
    static constexpr int kCaptureGiveUpMs = 2 * kServerWaitMs + kCaptureWaitMs;

protected:
    // Connects to the server through a main loop of its own; false when the
    // server cannot be reached. disconnectContext releases what it made.
    virtual bool connectContext();

private:
    struct Channel {
        uint8_t enabled = 0;
        uint8_t active = 0;
        std::string name;
        bool inUse() const { return enabled && active; }
    };

    void registerHandlers();
    int32_t blockFramesFor(int32_t latencyMs) const;
    int32_t activeCount(const std::array<Channel, kMaxSharedOutputs>& channels, int32_t limit) const;
    uint32_t portListBytes() const { return kAudioPortRecordBytes * uint32_t(mInputChannels + mOutputChannels) + 4; }
    int32_t streamCount() const;
    int32_t reacquire(const std::function<void()>& change);
    void disconnectContext();
    // Whether the server went away while the port held it (its connection
    // failed or ended): the streams deliver nothing more.
    bool serverGone() const;
    bool waitStreamReady(pa_stream* stream);
    void closeStreams();

    static void onWritable(pa_stream* stream, size_t bytes, void* self);
    static void onContextState(pa_context* context, void* self);
    void timerTick(size_t writableBytes);
    // Captured frames the output waits for before its first block.
    int64_t captureFillFrames() const;
    void pullCapture();
    void readInput(int32_t frames);
    void writeOutput(int32_t frames, int32_t offset);

    std::string mName;
    std::string mModule;
    std::string mSink;
    int32_t mSelectedCapture = -1;
    std::string mCaptureSource;

    pa_threaded_mainloop* mLoop = nullptr;
    pa_context* mContext = nullptr;
    pa_stream* mPlayback = nullptr;
    pa_stream* mRecord = nullptr;

    bool mAcquired = false;
    bool mPrimed = false;
    bool mStopping = false;
    bool mCaptureReady = false;
    int64_t mCaptureDeadline = 0;
    int32_t mSampleRate = 44100;
    int32_t mInputChannels = 0;
    int32_t mOutputChannels = 2;
    // Set from the user-interface thread while the server's thread plays.
    std::atomic<int32_t> mLatency{kDefaultLatencyMs};
    std::atomic<int32_t> mLatencyBytes{0};
    std::atomic<int32_t> mInputLatency{kDefaultInputLatencyMs};
    std::atomic<int32_t> mInputLatencyBytes{0};
    // The block of the running stream, changed only by prime; a block
    // length asked for while playing waits for the next prime.
    int32_t mBlockFrames = 512;
    std::atomic<int32_t> mRequestedBlockFrames{0};
    int32_t mRemaining = 0;
    int32_t mActiveOutputs = 0;
    int32_t mActiveInputs = 0;
    std::array<Channel, kMaxSharedOutputs> mOutputs;
    std::array<Channel, kMaxSharedOutputs> mInputs;

    std::vector<std::vector<float>> mOutBuffers, mInBuffers;
    std::vector<float*> mOutPointers, mInPointers;
    std::vector<int32_t> mOutNumbers, mInNumbers;
    std::vector<int16_t> mStaging;
    // Captured frames not yet handed to a block.
    std::vector<int16_t> mCaptured;
    size_t mCapturedFrames = 0;
};

} // namespace audio
