#pragma once

#include "audio/AsioDriver.h"
#include "audio/AudioPort.h"
#include "audio/SampleConverter.h"

#include <memory>
#include <vector>

namespace audio {

// The audio port over one low-latency driver. At each buffer switch it
// converts the device inputs to its float buffers, calls the callback with
// its block info and converts the float outputs back to the device.
class AsioPort : public AudioPort, public AsioDriver {
public:
    AsioPort(PortKind kind, std::string driverName, uintptr_t systemRef);
    ~AsioPort() override;

    int32_t acquire(bool on) override;
    bool isAcquired() const override { return isLoaded(); }
    int32_t prime(bool on) override { return start(on); }
    bool isPrimed() const override { return isStarted(); }

    void process(const void* const* inputs, int32_t inputCount, const int32_t* inputChannels, void* const* outputs,
                 int32_t outputCount, const int32_t* outputChannels, uint32_t frames) noexcept override;

    // The converter for a driver's sample type; none for a type this side
    // cannot convert (the direction then stays silent).
    static std::unique_ptr<SampleConverter> converterFor(int32_t sampleType, bool input);

    static constexpr int32_t kDefaultSampleRate = 44100;

private:
    struct Side {
        std::vector<std::vector<float>> buffers;
        std::vector<float*> pointers;
        std::vector<int32_t> channels;
    };
    void registerHandlers();
    void buildSide(Side& side, StreamBuffers& stream, int32_t channels);
    int32_t channelCount(bool input) const;
    uint32_t portListBytes() const;
    int32_t portDescriptionGet(void* buffer, uint32_t* size);
    // Applies each in-range record of a port list through apply.
    template <typename Apply>
    int32_t forEachRecord(const void* value, uint32_t size, Apply apply);

    std::unique_ptr<SampleConverter> mInputConverter;
    std::unique_ptr<SampleConverter> mOutputConverter;
    int32_t mSampleRate = kDefaultSampleRate;
    Side mIn;
    Side mOut;
};

} // namespace audio
