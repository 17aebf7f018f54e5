// The audio system's property protocol driven by the input: any property
// name (known or not), any handle, value size and value bytes, through info,
// get and set, with acquire, prime and MIDI sends in between, on every port
// family that opens without a server: the silent clock, the MIDI device over
// a backend of two inputs and two outputs, an ALSA port on alsa-lib's null
// device, and a PulseAudio and a JACK port whose servers are absent.
//
// Every value buffer is exactly as large as the size passed with it, so a
// handler that reads or writes past the size is caught; while a port runs,
// its callback touches every sample of every buffer the block hands over.
#include "audio/AsioPort.h"
#include "audio/AudioSystem.h"
#include "audio/DirectSoundPort.h"
#include "audio/MmePort.h"
#include "audio/SilentClockPort.h"
#include "audio/WinMidiDevice.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* kNames[] = {
    "DeviceName",     "DeviceDescription", "PortDescription",   "StreamDescription",   "EnableAudioPort",
    "ActiveAudioPort", "SampleRateList",   "SampleRate",        "BufferSize",          "InBufferSize",
    "Latency",        "SetInLatency",      "AudioInDeviceList", "AudioInDevice",       "ActiveAudioInDevice",
    "ClockList",      "Clock",             "ControlPanel",      "PlayPosition",        "AudioDeviceList",
    "MIDIDeviceList", "ActiveAudioDevice", "ActiveMIDIDevice",  "",
};
constexpr size_t kNameCount = sizeof kNames / sizeof kNames[0];
// Large enough for every list a port here can answer.
constexpr uint32_t kMaxValueBytes = 4096;
// Calls per input, so that a long input cannot run for long.
constexpr int kMaxSteps = 256;

class TwoByTwo : public audio::MidiBackend {
public:
    bool start(Receive) override { return true; }
    void stop() override {}
    std::vector<std::string> inputNames() const override { return {"in a", "in b"}; }
    std::vector<std::string> outputNames() const override { return {"out a", "out b"}; }
    bool connectInput(size_t index, bool) override { return index < 2; }
    bool connectOutput(size_t index, bool) override { return index < 2; }
    bool send(size_t output, const uint8_t*, size_t count) override
    {
        if (output >= 2 || count == 0)
            std::abort();
        return true;
    }
};

void touchSide(const audio::StreamBuffers& side, uint32_t frames, bool write)
{
    if (side.channelCount < 0 || (side.channelCount > 0 && !side.buffers))
        std::abort();
    for (int32_t c = 0; c < side.channelCount; ++c) {
        float* b = side.buffers[c];
        volatile float sum = 0.0f;
        for (uint32_t f = 0; f < frames; ++f) {
            if (write)
                b[f] = 0.0f;
            else
                sum = sum + b[f];
        }
    }
}

// Every port's block: the outputs are as long as the block, the inputs as
// long as they say.
int32_t onBlock(void* record, int32_t, uintptr_t, uintptr_t)
{
    const auto* info = static_cast<const audio::AudioBlockInfo*>(record);
    touchSide(info->output, info->frames, true);
    touchSide(info->input, info->input.frames, false);
    return 0;
}

int32_t onMidi(void* record, int32_t, uintptr_t, uintptr_t)
{
    if (!record)
        std::abort();
    return 0;
}

void listPorts(audio::AudioSystem& system)
{
    using Rank = audio::AudioSystem::DefaultRank;
    system.addPort(std::make_unique<audio::AsioPort>(audio::PortKind::Audio, "gw-fuzz-absent", system.systemRef()),
                   Rank::LowLatency);
    audio::AudioPort& midi = system.addPort(
        std::make_unique<audio::WinMidiDevice>(std::make_unique<TwoByTwo>(), system.midiCallbackSlot()), Rank::Never);
    system.setMidiDevice(&midi);
    system.addPort(std::make_unique<audio::DirectSoundPort>("absent", "none", "gw-fuzz-absent"), Rank::Shared);
    system.addPort(std::make_unique<audio::MmePort>("null", std::vector<std::string>{"null"}), Rank::Never);
    system.addPort(std::make_unique<audio::SilentClockPort>(), Rank::Fallback);
}

class Input {
public:
    Input(const uint8_t* data, size_t size) : mData(data), mSize(size) {}
    bool empty() const { return mAt >= mSize; }
    uint8_t byte() { return mAt < mSize ? mData[mAt++] : 0; }
    uint32_t u16() { return byte() | uint32_t(byte()) << 8; }
    // Up to count bytes of the input (fewer at its end).
    const uint8_t* take(size_t count, size_t* got)
    {
        *got = count < mSize - mAt ? count : mSize - mAt;
        const uint8_t* p = mData + mAt;
        mAt += *got;
        return p;
    }

private:
    const uint8_t* mData;
    size_t mSize;
    size_t mAt = 0;
};

std::string nameFrom(Input& in)
{
    const uint8_t pick = in.byte();
    if (pick < 0xE0)
        return kNames[pick % kNameCount];
    size_t got = 0;
    const uint8_t* p = in.take(pick - 0xE0, &got);
    return std::string(reinterpret_cast<const char*>(p), got).c_str();
}

// The size: a small one, one of the layouts' sizes, or what the info says.
uint32_t sizeFrom(Input& in, const char* name, int32_t handle)
{
    static constexpr uint32_t kLayoutSizes[] = {0, 1, 3, 4, 8, 12, 28, 44, 68, 76, 80, 136, 156, 236, 388};
    const uint8_t pick = in.byte();
    if (pick < 0x40)
        return kLayoutSizes[pick % (sizeof kLayoutSizes / sizeof kLayoutSizes[0])];
    if (pick < 0x80) {
        int32_t size = 0, settable = 0;
        audio::audioGetPropertyInfo(name, handle, &size, &settable);
        return size < 0 ? 0u : uint32_t(size) % (kMaxValueBytes + 1);
    }
    return in.u16() % (kMaxValueBytes + 1);
}

bool knownResult(int32_t result)
{
    return result == audio::AudioOk || (result >= audio::AudioErrBadArgument && result <= audio::AudioErrAlreadyInitialized)
           || (result >= audio::AsioErrNotPresent && result <= audio::AsioErrNoClock);
}

void check(int32_t result)
{
    if (!knownResult(result))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Neither absent server may be reached through another name.
    setenv("PULSE_SERVER", "unix:/nonexistent/gw-fuzz-pulse", 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    audio::setDeviceEnumerator(listPorts);
    if (audio::audioSystemInit(0x10001, 0) != audio::AudioOk)
        std::abort();
    audio::audioSetMidiCallback(onMidi);
    std::vector<int32_t> handles;
    for (const auto& port : audio::audioSystem()->ports()) {
        handles.push_back(port->portHandle());
        audio::audioSetAudioCallback(port->portHandle(), port->kind() == audio::PortKind::Midi ? onMidi : onBlock, 0,
                                     0);
    }

    Input in(data, size);
    for (int step = 0; step < kMaxSteps && !in.empty(); ++step) {
        const uint8_t op = in.byte();
        const uint8_t which = in.byte();
        const int32_t handle = which < 0xF0 ? handles[which % handles.size()] : int32_t(in.u16()) - 1;
        switch (op % 8) {
        case 0: {
            const std::string name = nameFrom(in);
            int32_t s = -1, t = -1;
            check(audio::audioGetPropertyInfo(name.c_str(), handle, &s, &t));
            break;
        }
        case 1: {
            const std::string name = nameFrom(in);
            uint32_t bytes = sizeFrom(in, name.c_str(), handle);
            std::unique_ptr<uint8_t[]> buffer(new uint8_t[bytes ? bytes : 1]);
            size_t got = 0;
            std::memcpy(buffer.get(), in.take(bytes, &got), got);
            check(audio::audioGetProperty(name.c_str(), handle, bytes ? buffer.get() : nullptr, &bytes));
            break;
        }
        case 2: {
            const std::string name = nameFrom(in);
            const uint32_t bytes = sizeFrom(in, name.c_str(), handle);
            std::unique_ptr<uint8_t[]> value(new uint8_t[bytes ? bytes : 1]());
            size_t got = 0;
            std::memcpy(value.get(), in.take(bytes, &got), got);
            check(audio::audioSetProperty(name.c_str(), handle, bytes ? value.get() : nullptr, bytes));
            break;
        }
        case 3:
            check(audio::audioAcquire(handle, in.byte() & 1));
            break;
        case 4:
            check(audio::audioPrime(handle, in.byte() & 1));
            break;
        case 5: {
            const std::string name = nameFrom(in);
            int32_t s = -1, t = -1;
            check(audio::audioGetSystemPropertyInfo(name.c_str(), &s, &t));
            break;
        }
        case 6: {
            const std::string name = nameFrom(in);
            uint32_t bytes = in.byte() % 64;
            std::unique_ptr<uint8_t[]> buffer(new uint8_t[bytes ? bytes : 1]);
            check(audio::audioGetSystemProperty(name.c_str(), bytes ? buffer.get() : nullptr, &bytes));
            break;
        }
        default: {
            // A message for an output port, inline or through its pointer.
            audio::MidiMessageRecord record{};
            record.port = in.byte() % 4;
            size_t got = 0;
            const uint8_t* bytes = in.take(in.byte() % 16, &got);
            record.length = uint32_t(got);
            if (got <= 4)
                std::memcpy(record.data.bytes, bytes, got);
            else
                record.data.pointer = bytes;
            check(audio::audioSendMidi(&record));
            break;
        }
        }
    }
    audio::audioSystemExit();
    return 0;
}
