#pragma once

#include "audio/AudioPort.h"
#include "platform/Threads.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

typedef struct _snd_pcm snd_pcm_t;

namespace audio {

// The audio port over one ALSA PCM output device, with an optional capture
// device. While primed its own thread moves blocks of "BufferSize" frames of
// 16-bit samples: it reads the block's input, calls the callback and writes
// the block's output, with two blocks in flight each way.
class MmePort : public AudioPort {
public:
    // device: the PCM name to open; inputDevices: the capture devices the
    // user may choose from, by PCM name.
    MmePort(std::string device, std::vector<std::string> inputDevices);
    ~MmePort() override;

    int32_t acquire(bool on) override;
    bool isAcquired() const override { return mAcquired; }
    int32_t prime(bool on) override;
    bool isPrimed() const override { return mPrimed; }

    static constexpr uint32_t kDefaultRate = 44100;
    static constexpr uint32_t kDefaultBufferFrames = 4096;
    // Larger blocks than this are refused, so that a stored setting cannot
    // make the port allocate without bound.
    static constexpr uint32_t kMaxBufferFrames = 65536;
    // Latencies above this many milliseconds are taken as this many: more
    // than any buffer holds at every rate, and small enough to turn into
    // frames without overflow.
    static constexpr int32_t kMaxLatencyMs = 1 << 20;
    static constexpr int32_t kMaxProbeChannels = 16;
    static constexpr int32_t kMaxRates = 10;
    // How long the buffer loop waits for a device before it looks at its
    // stop flag again.
    static constexpr int kDeviceWaitMs = 100;

protected:
    // What the devices take: the rates of the output at 16 bits stereo, and
    // the channels of the output and of the capture device (none: 0).
    struct DeviceFormats {
        std::vector<uint32_t> rates;
        int32_t outputChannels = 0;
        int32_t inputChannels = 0;
    };
    virtual DeviceFormats probeDevices(const std::string& output, const std::string* input) const;
    // Opens the devices and starts the buffer loop. Answers whether the
    // output runs; result is AudioOk, or the error of the device that failed
    // (an input that fails leaves the output running).
    virtual bool startStream(int32_t* result);
    // Ends the buffer loop and closes the devices.
    virtual void stopStream();

private:
    // count values, cleared by one memset (a vector's fill goes value by
    // value under the sanitizers) when made. A rebuild that keeps the count
    // keeps the storage and what it holds, as from one block to the next:
    // every block writes the buffers before they are read. Otherwise it is
    // exactly count long, so that overruns show.
    template <class T>
    struct Zeroed {
        std::unique_ptr<T[]> values;
        size_t count = 0;
        void fit(size_t n)
        {
            if (!values || n != count) {
                values = std::make_unique_for_overwrite<T[]>(n);
                count = n;
                clear();
            }
        }
        void clear() { std::memset(values.get(), 0, count * sizeof(T)); }
        T* data() const { return values.get(); }
    };
    struct Side {
        std::vector<Zeroed<float>> buffers;
        std::vector<float*> pointers;
        std::vector<int32_t> channels;
        std::vector<PortDescriptionRecord> records;
        // The device's interleaved samples, made when a stream starts.
        Zeroed<int16_t> wave;
    };

    void registerHandlers();
    // Probes the devices and builds the buffers, channel records and block
    // info for the present settings, with the outputs' defaults.
    void build();
    int32_t probeChannels(const std::string& device, bool capture, uint32_t rate) const;
    // The block's buffers, silent where new: only a running stream needs
    // them, so a port that is acquired and set up but not started makes
    // none (each change of buffer size would make them anew).
    void fitBlockBuffers();
    void buildSide(Side& side, StreamBuffers& stream, int32_t channels, uint32_t frames, const std::string& name,
                   uint8_t direction);
    bool hasInput() const { return mInputDevice >= 0; }
    int32_t rebuild(uint32_t* field, uint32_t value);
    int32_t rebuildWith(const std::function<int32_t()>& change);
    uint32_t portListBytes() const;
    int32_t streamCount() const;
    int32_t setInputDevice(const void* value, uint32_t size);
    bool rateListed(uint32_t rate) const;

    static uint32_t threadProcedure(void* self);
    void run();
    bool readInput(uint32_t frames);
    // Tells the user which ALSA device would not open, and why.
    void openFailure(const char* what, const std::string& device, int error);

    std::string mDevice;
    std::string mDeviceName;
    std::vector<std::string> mInputDevices;
    std::string mInputDeviceName = "no device";
    int32_t mInputDevice = -1;
    uint32_t mSampleRate = kDefaultRate;
    uint32_t mBufferSize = kDefaultBufferFrames;
    uint32_t mInBufferSize = kDefaultBufferFrames;
    bool mAcquired = false;
    bool mPrimed = false;
    std::vector<uint32_t> mRates;
    int32_t mOutputChannels = 2;
    int32_t mInputChannels = 2;
    Side mIn;
    Side mOut;

    snd_pcm_t* mPlayback = nullptr;
    snd_pcm_t* mCapture = nullptr;
    uint32_t mCaptureBufferFrames = 0;
    platform::NativeThreadPtr mThread;
    std::atomic<bool> mStop{false};
    std::atomic<uint64_t> mBlockCounter{0};
};

} // namespace audio
