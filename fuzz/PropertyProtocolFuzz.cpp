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
//
// Devices and threads cost far more than most inputs, so they run once per
// process: the ports as the program makes them are acquired, primed and
// released once at start. Each input then plays on one manager kept for the
// process, its ports listed anew, with their device ends cut: the JACK and
// PulseAudio ports find their servers absent without asking libjack or
// libpulse, the ALSA port takes the null device's formats as probed once,
// and a prime of the ALSA port or the silent clock delivers one block at
// once instead of starting a thread. With GW_FUZZ_CHECK_REUSE set in the
// environment, each input also plays on a manager made for it alone, and a
// difference between what the two runs answer aborts.
#include "audio/AsioPort.h"
#include "audio/AudioSystem.h"
#include "audio/DirectSoundPort.h"
#include "audio/MmePort.h"
#include "audio/SilentClockPort.h"
#include "audio/WinMidiDevice.h"
#include "AudioFuzzing.h"
#include "FuzzDigest.h"
#include "platform/Clock.h"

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
// How long each port runs in the pass over the real devices.
constexpr int kDeviceRunMs = 50;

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

// Where the input buffers are copied to: made at start large enough for the
// usual blocks, so that an input seldom ends holding more memory than it
// found (libFuzzer runs such an input again to look for a leak).
std::vector<float> readBack(1u << 16);

// Each buffer whole in one call, which the address sanitizer checks over
// its full length: a sample loop here cost a tenth of a run in traced
// comparisons that tell the fuzzer nothing.
void touchSide(const audio::StreamBuffers& side, uint32_t frames, bool write)
{
    if (side.channelCount < 0 || (side.channelCount > 0 && !side.buffers))
        std::abort();
    if (frames == 0)
        return;
    if (!write && readBack.size() < frames)
        readBack.resize(frames);
    for (int32_t c = 0; c < side.channelCount; ++c) {
        float* b = side.buffers[c];
        if (write)
            std::memset(b, 0, frames * sizeof(float));
        else
            std::memcpy(readBack.data(), b, frames * sizeof(float));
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

class AbsentJackPort final : public audio::AsioPort {
public:
    using AsioPort::AsioPort;

protected:
    jack_client_t* openClient(const char*, const std::string&) override { return nullptr; }
};

class AbsentPulsePort final : public audio::DirectSoundPort {
public:
    using DirectSoundPort::DirectSoundPort;

protected:
    bool connectContext() override { return false; }
};

class OfflineAlsaPort final : public audio::MmePort {
public:
    using MmePort::MmePort;
    ~OfflineAlsaPort() override { acquire(false); }

protected:
    DeviceFormats probeDevices(const std::string& output, const std::string* input) const override
    {
        // The null device answers the same every time.
        if (!input) {
            static const DeviceFormats outputOnly = MmePort::probeDevices(output, nullptr);
            return outputOnly;
        }
        static const DeviceFormats both = MmePort::probeDevices(output, input);
        return both;
    }
    bool startStream(int32_t* result) override
    {
        deliverBlock(0);
        *result = audio::AudioOk;
        return true;
    }
    void stopStream() override {}
};

template <class Jack, class Pulse, class Alsa, class Clock>
void listPortsOf(audio::AudioSystem& system)
{
    using Rank = audio::AudioSystem::DefaultRank;
    system.addPort(std::make_unique<Jack>(audio::PortKind::Audio, "gw-fuzz-absent", system.systemRef()),
                   Rank::LowLatency);
    audio::AudioPort& midi = system.addPort(
        std::make_unique<audio::WinMidiDevice>(std::make_unique<TwoByTwo>(), system.midiCallbackSlot()), Rank::Never);
    system.setMidiDevice(&midi);
    system.addPort(std::make_unique<Pulse>("absent", "none", "gw-fuzz-absent"), Rank::Shared);
    system.addPort(std::make_unique<Alsa>("null", std::vector<std::string>{"null"}), Rank::Never);
    system.addPort(std::make_unique<Clock>(), Rank::Fallback);
}

void listDevicePorts(audio::AudioSystem& system)
{
    listPortsOf<audio::AsioPort, audio::DirectSoundPort, audio::MmePort, audio::SilentClockPort>(system);
}

void listOfflinePorts(audio::AudioSystem& system)
{
    listPortsOf<AbsentJackPort, AbsentPulsePort, OfflineAlsaPort, fuzzing::OfflineSilentClock>(system);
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

using fuzzing::Digest;

bool knownResult(int32_t result)
{
    return result == audio::AudioOk || (result >= audio::AudioErrBadArgument && result <= audio::AudioErrAlreadyInitialized)
           || (result >= audio::AsioErrNotPresent && result <= audio::AsioErrNoClock);
}

void record(Digest& digest, int32_t result)
{
    if (!knownResult(result))
        std::abort();
    digest.add<int32_t>(result);
}

void startSystem(audio::DeviceEnumerator enumerator)
{
    audio::setDeviceEnumerator(std::move(enumerator));
    if (audio::audioSystemInit(0x10001, 0) != audio::AudioOk)
        std::abort();
}

// Every port as the program makes it, acquired, given its first capture
// device, primed, asked for its properties and released, once.
void runDevicesOnce()
{
    startSystem(listDevicePorts);
    Digest digest;
    auto check = [&digest](int32_t result) { record(digest, result); };
    audio::audioSetMidiCallback(onMidi);
    for (const auto& port : audio::audioSystem()->ports()) {
        const int32_t handle = port->portHandle();
        audio::audioSetAudioCallback(handle, port->kind() == audio::PortKind::Midi ? onMidi : onBlock, 0, 0);
        check(audio::audioAcquire(handle, 1));
        // The first capture device, where the port offers one.
        const std::vector<uint8_t> firstInput(audio::kAudioInDeviceEntryBytes, 0);
        check(audio::audioSetProperty("AudioInDevice", handle, firstInput.data(), uint32_t(firstInput.size())));
        check(audio::audioPrime(handle, 1));
        // Long enough for the ports' threads to run a few blocks.
        platform::sleepMilliseconds(kDeviceRunMs);
        for (const char* name : kNames) {
            int32_t size = 0, settable = 0;
            check(audio::audioGetPropertyInfo(name, handle, &size, &settable));
        }
        check(audio::audioPrime(handle, 0));
        check(audio::audioAcquire(handle, 0));
    }
    audio::audioSystemExit();
}

// The process's manager, its ports listed anew for each input.
void freshProtocolPorts()
{
    static const bool started = [] {
        // Neither absent server may be reached through another name.
        setenv("PULSE_SERVER", "unix:/nonexistent/gw-fuzz-pulse", 1);
        setenv("JACK_NO_START_SERVER", "1", 1);
        runDevicesOnce();
        startSystem(listOfflinePorts);
        return true;
    }();
    (void)started;
    audio::AudioSystem& system = *audio::audioSystem();
    system.removePorts();
    listOfflinePorts(system);
}

uint64_t playInput(const uint8_t* data, size_t size)
{
    Digest digest;
    auto check = [&digest](int32_t result) { record(digest, result); };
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
            digest.add(s);
            digest.add(t);
            break;
        }
        case 1: {
            const std::string name = nameFrom(in);
            uint32_t bytes = sizeFrom(in, name.c_str(), handle);
            std::unique_ptr<uint8_t[]> buffer(new uint8_t[bytes ? bytes : 1]);
            size_t got = 0;
            std::memcpy(buffer.get(), in.take(bytes, &got), got);
            check(audio::audioGetProperty(name.c_str(), handle, bytes ? buffer.get() : nullptr, &bytes));
            digest.add<int32_t>(int32_t(bytes));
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
            digest.add(s);
            digest.add(t);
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
    // Released in list order, as the manager's end would.
    audio::audioSystem()->removePorts();
    return digest.value();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    freshProtocolPorts();
    const uint64_t reused = playInput(data, size);
    if (fuzzing::checkingReuse()) {
        audio::audioSystemExit();
        startSystem(listOfflinePorts);
        if (playInput(data, size) != reused)
            std::abort();
    }
    return 0;
}
