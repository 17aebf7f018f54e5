#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

namespace audio {

// Sample types a low-latency driver may report (the numbering drivers use).
enum AsioSampleType : int32_t {
    AsioInt16Msb = 0, AsioInt24Msb = 1, AsioInt32Msb = 2, AsioFloat32Msb = 3, AsioFloat64Msb = 4,
    AsioInt32Msb16 = 8, AsioInt32Msb24 = 11,
    AsioInt16Lsb = 16, AsioInt24Lsb = 17, AsioInt32Lsb = 18, AsioFloat32Lsb = 19, AsioFloat64Lsb = 20,
    AsioInt32Lsb16 = 24, AsioInt32Lsb24 = 27,
};
// The driver errors the wrapper reports itself.
constexpr int32_t AsioErrNotPresent = -1000;
constexpr int32_t AsioErrHwMalfunction = -999;
constexpr int32_t AsioErrInvalidParameter = -998;
constexpr int32_t AsioErrNoClock = -995;

// Bytes per sample of a type; 0 for types without a size.
int32_t asioSampleBytes(int32_t type);

// Driver messages and the host's answers.
enum AsioSelector : int32_t {
    AsioSelectorSupported = 1, AsioEngineVersion = 2, AsioResetRequest = 3, AsioBufferSizeChange = 4,
    AsioResyncRequest = 5, AsioLatenciesChanged = 6, AsioSupportsTimeInfo = 7, AsioSupportsTimeCode = 8,
    AsioMmcCommand = 9, AsioSupportsInputMonitor = 10,
};

struct AsioClockSource {
    int32_t index = 0;
    int32_t channel = -1;
    int32_t group = -1;
    bool isCurrent = false;
    char name[32] = {};
};

constexpr int32_t kAsioMaxClockSources = 32;
constexpr int32_t kAsioChannelActive = 1;
constexpr int32_t kAsioChannelEnabled = 2;

// One low-latency driver: a running JACK server, served through one client
// of ours. Its channels are the server's physical capture (inputs) and
// playback (outputs) ports. Each channel has two flags: active (we register
// a port for it and connect it) and enabled (its buffer goes to process).
// The JACK process callback is the buffer switch.
class AsioDriver {
public:
    AsioDriver(std::string serverName, uintptr_t systemRef);
    virtual ~AsioDriver();
    AsioDriver(const AsioDriver&) = delete;
    AsioDriver& operator=(const AsioDriver&) = delete;

    // One buffer switch: the buffers of the channels in use (active and
    // enabled), their device channel numbers, and the frame count.
    virtual void process(const void* const* inputs, int32_t inputCount, const int32_t* inputChannels,
                         void* const* outputs, int32_t outputCount, const int32_t* outputChannels,
                         uint32_t frames) noexcept;

    int32_t load(bool on);
    int32_t start(bool on);
    bool isLoaded() const { return mLoaded; }
    bool isStarted() const { return mStarted; }
    // The server shut down (or dropped us) since the client was opened.
    bool serverGone() const { return mServerGone.load(std::memory_order_acquire); }

    int32_t inputCount(int32_t* count) const;
    int32_t outputCount(int32_t* count) const;
    int32_t preferredBufferSize(int32_t* frames) const;
    int32_t latencies(int32_t* input, int32_t* output) const;
    int32_t sampleType(int32_t* type, bool input) const;
    int32_t sampleSize(int32_t* bytes, bool input) const;
    int32_t sampleRate(int32_t* rate) const;
    int32_t setSampleRate(int32_t rate);
    int32_t canSampleRate(int32_t rate) const;
    int32_t supportedSampleRates(int32_t* list, int32_t* count) const;
    int32_t clockSourceCount(int32_t* count) const;
    int32_t clockSources(AsioClockSource* sources, int32_t* count) const;
    int32_t currentClockSource(AsioClockSource* source, int32_t* index) const;
    int32_t setClockSource(int32_t index);
    bool controlPanel();
    int32_t channelName(char* name, size_t bytes, int32_t channel, bool input) const;
    int32_t isChannelActive(bool* out, int32_t channel, bool input) const;
    int32_t isChannelEnabled(bool* out, int32_t channel, bool input) const;
    int32_t setChannelActive(bool on, int32_t channel, bool input);
    int32_t setChannelEnabled(bool on, int32_t channel, bool input);
    int32_t activeEnabledCount(int32_t* count) const;
    // The next switch collects the channels in use again.
    void resetSwitchHandler() { mSwitch.store(Switch::First, std::memory_order_release); }

    bool resetRequested() const { return mResetRequested.load(std::memory_order_acquire); }
    void clearResetRequest() { mResetRequested.store(false, std::memory_order_release); }
    const std::string& driverName() const { return mName; }

    // The driver's messages to the host, answered for the loaded driver.
    int32_t asioMessage(int32_t selector, int32_t value);

    // Frames of the largest block the driver may switch; the port sizes its
    // buffers for it so that a server buffer-size change needs no rebuild.
    static constexpr int32_t kMaxFrames = 8192;

protected:
    // The server's client for this process, or null when the server cannot
    // be reached (it is never started).
    virtual jack_client_t* openClient(const char* clientName, const std::string& server);

private:
    enum class Switch { None, First, Steady, Stop };
    struct Direction {
        std::vector<std::string> physical;            // the server's ports
        std::unique_ptr<std::atomic<int32_t>[]> flags; // per channel
        std::vector<jack_port_t*> ports;               // ours, for active channels
        std::vector<int32_t> inUse;                    // channels handed to process
        std::vector<void*> buffers;
        int32_t inUseCount = 0;
        int32_t count() const { return int32_t(physical.size()); }
    };

    static int onProcess(uint32_t frames, void* self);
    static void onShutdown(void* self);
    static int onBufferSize(uint32_t frames, void* self);
    void collectChannels();
    void switchBuffers(uint32_t frames) noexcept;
    void releaseClient();
    int32_t flagOf(const Direction& d, int32_t channel, int32_t bit, bool* out) const;
    int32_t setFlag(Direction& d, int32_t channel, int32_t bit, bool on);
    const Direction& side(bool input) const { return input ? mInputs : mOutputs; }
    Direction& side(bool input) { return input ? mInputs : mOutputs; }

    std::string mName;
    jack_client_t* mClient = nullptr;
    bool mLoaded = false;
    std::atomic<bool> mStarted{false};
    std::atomic<bool> mRunning{false};
    std::atomic<bool> mServerGone{false};
    std::atomic<bool> mResetRequested{false};
    bool mInputMonitor = false;
    std::atomic<Switch> mSwitch{Switch::None};
    Direction mInputs;
    Direction mOutputs;
};

} // namespace audio
