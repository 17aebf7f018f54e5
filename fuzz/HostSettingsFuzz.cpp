// The standalone host's stored settings ("AB ..."), as a damaged or edited
// settings file may hold them: devices, rates, latencies, channel routing and
// MIDI port flags of any value. The host loads them against the silent clock
// device and a MIDI device, routes blocks with them and saves them again.
// Neither the clock nor the MIDI output starts a thread (a prime hands over
// the clock's first blocks at once), so that every input runs on the calling
// thread without waiting.
//
// The audio system is made once per process, and each input's host starts
// on it with its ports listed anew, as the program lists them at its start:
// making the system (its MIDI queue above all) was a third of a run. What
// the system keeps between inputs cannot reach the next one: the host sets
// the MIDI callback at each start, the ports with the default devices are
// made anew, and the MIDI queue stays empty, as the MIDI backend here
// delivers nothing.
#include "audio/AudioSystem.h"
#include "audio/StandaloneHost.h"
#include "audio/WinMidiDevice.h"

#include "audio/QuietClient.h"
#include "AudioFuzzing.h"
#include "gp/SettingsStore.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

class TwoPorts : public audio::MidiBackend {
public:
    bool start(Receive) override { return true; }
    void stop() override {}
    std::vector<std::string> inputNames() const override { return {"in a", "in b"}; }
    std::vector<std::string> outputNames() const override { return {"out a", "out b"}; }
    bool connectInput(size_t, bool) override { return true; }
    bool connectOutput(size_t, bool) override { return true; }
    bool send(size_t, const uint8_t*, size_t) override { return true; }
};

struct PlayingClient : QuietClient {
    void render(float* const*, float* const* outputs, int32_t, int32_t count, int32_t frames) noexcept override
    {
        for (int32_t c = 0; c < count; ++c)
            for (int32_t i = 0; i < frames; ++i)
                outputs[c][i] = 0.25f;
    }
};

// The settings store, kept for the process and emptied for each input: a
// name keeps its entry, marked absent, so that a save writes into entries
// made by earlier inputs instead of making a text and a node per setting
// (some 130 per save). What an input reads is only what it stored.
class InputSettings : public SettingsStoreBase {
public:
    void clear()
    {
        for (bool* present : mPresent)
            *present = false;
        mPresent.clear();
    }
    void putInt(const char* name, int32_t value) { put(mInts, name, value); }
    void putText(const char* name, std::string value) { put(mTexts, name, std::move(value)); }

    bool readFloat(const char*, float d, float& out, SettingsScope) override { return out = d, false; }
    bool readBool(const char* name, int32_t d, int32_t& out, SettingsScope scope) override
    {
        return readInt(name, d, out, scope);
    }
    bool readInt(const char* name, int32_t d, int32_t& out, SettingsScope) override { return get(mInts, name, d, out); }
    bool readString(const char* name, const char* d, std::string& out, SettingsScope) override
    {
        return get(mTexts, name, d, out);
    }
    bool writeFloat(const char*, float, int) override { return true; }
    bool writeBool(const char* name, int32_t value, int) override { return writeInt(name, value, 0); }
    bool writeInt(const char* name, int32_t value, int) override { return putInt(name, value), true; }
    bool writeString(const char* name, const std::string& value, int) override { return putText(name, value), true; }
    bool deleteValue(const char*, int) override { return true; }
    bool deleteKey(const char*, int) override { return true; }
    int reservedQuery(int32_t) override { return 0; }
    int flush() override { return 0; }

private:
    template <class Value>
    struct Entry {
        bool present = false;
        Value value{};
    };
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
    };
    template <class Value>
    using Table = std::unordered_map<std::string, Entry<Value>, NameHash, std::equal_to<>>;

    template <class Value, class Given>
    void put(Table<Value>& table, const char* name, Given&& value)
    {
        auto it = table.find(std::string_view(name));
        if (it == table.end())
            it = table.try_emplace(std::string(name)).first;
        Entry<Value>& entry = it->second;
        if (!entry.present) {
            entry.present = true;
            mPresent.push_back(&entry.present);
        }
        entry.value = std::forward<Given>(value);
    }
    template <class Value, class Default>
    static bool get(const Table<Value>& table, const char* name, const Default& d, Value& out)
    {
        auto it = table.find(std::string_view(name));
        const bool found = it != table.end() && it->second.present;
        out = found ? it->second.value : Value(d);
        return found;
    }

    Table<int32_t> mInts;
    Table<std::string> mTexts;
    std::vector<bool*> mPresent;
};

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : mData(data), mSize(size) {}
    bool more() const { return mAt < mSize; }
    uint8_t byte() { return mAt < mSize ? mData[mAt++] : 0; }
    int32_t word()
    {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k)
            v |= uint32_t(byte()) << (8 * k);
        return int32_t(v);
    }
    std::string text()
    {
        std::string s;
        for (size_t n = byte() % 80; n > 0 && more(); --n)
            s.push_back(char(byte()));
        return s;
    }

private:
    const uint8_t* mData;
    size_t mSize;
    size_t mAt = 0;
};

// Fills the store: each record is a key choice, an index and a value.
void storeSettings(Reader& in, InputSettings& settings)
{
    static const char* const kIndexed[] = {"AB OutputChannel %d", "AB InputChannel %d", "AB MidiOutPort %d",
                                           "AB MidiInPort %d"};
    static const char* const kScalars[] = {"AB SampleRate", "AB Latency", "AB InputLatency"};
    static const int32_t kRates[] = {0, 1, 999, 44100, 48000, 96000, -48000, 2147483647};
    while (in.more()) {
        const uint8_t key = in.byte();
        switch (key % 6) {
        case 0: { // the device: ours, cut at some length, or any text
            std::string name = audio::SilentClockPort::kName;
            const uint8_t how = in.byte();
            settings.putText("AB AudioDevice", how % 3 == 0 ? name : how % 3 == 1 ? name.substr(0, how % 40) : in.text());
            break;
        }
        case 1: settings.putText("AB AudioInputDevice", in.text()); break;
        case 2: {
            const uint8_t which = in.byte();
            settings.putInt(kScalars[which % 3], which & 0x80 ? kRates[which % 8] : in.word());
            break;
        }
        default: {
            char name[64];
            const int32_t index = int32_t(in.byte()) - 16; // also outside 0..31
            std::snprintf(name, sizeof name, kIndexed[key % 4], int(index));
            const uint8_t small = in.byte();
            settings.putInt(name, small & 0x80 ? in.word() : int32_t(small % 40) - 4);
            break;
        }
        }
    }
}

void listPorts(audio::AudioSystem& system)
{
    using namespace audio;
    // As many blocks at the clock's start as a host's start waits for, so
    // that it need not wait.
    system.addPort(std::make_unique<fuzzing::OfflineSilentClock>(StandaloneHost::kSteadyBlocks),
                   AudioSystem::DefaultRank::Fallback);
    auto midi = std::make_unique<WinMidiDevice>(std::make_unique<TwoPorts>(), system.midiCallbackSlot());
    system.setMidiDevice(&system.addPort(std::move(midi), AudioSystem::DefaultRank::Never));
}

// The process's audio system, its ports listed anew.
void freshHostPorts()
{
    static const bool started = [] {
        audio::setDeviceEnumerator(listPorts);
        return audio::audioSystemInit(0x10001, 0) == audio::AudioOk;
    }();
    if (!started || !audio::audioSystem())
        std::abort();
    audio::audioSystem()->removePorts();
    listPorts(*audio::audioSystem());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace audio;
    Reader in(data, size);
    static InputSettings settings;
    settings.clear();
    storeSettings(in, settings);

    freshHostPorts();
    {
        PlayingClient client;
        StandaloneHost host(&client, &settings);
        host.setMidiOutSender(false);
        if (!host.start(0))
            std::abort();
        const bool loaded = host.loadSettings();
        const int32_t device = host.audioDevice();
        if (loaded != (device != -1))
            std::abort();
        if (loaded) {
            // The clock stops; blocks then come from here.
            host.primeDevice(device, false);
            const std::vector<int32_t> rates = host.sampleRateList(device);
            if (std::find(rates.begin(), rates.end(), host.sampleRate(device)) == rates.end())
                std::abort();
        }
        constexpr uint32_t kFrames = 64;
        constexpr int32_t kChannels = 8;
        std::vector<std::vector<float>> buffers(kChannels, std::vector<float>(kFrames, 9.0f));
        std::vector<float*> pointers;
        std::vector<int32_t> numbers;
        for (int32_t c = 0; c < kChannels; ++c) {
            pointers.push_back(buffers[size_t(c)].data());
            numbers.push_back(c * 5 - 3); // device channel numbers, some outside 0..31
        }
        AudioBlockInfo block;
        block.frames = kFrames;
        block.sampleRate = 44100;
        block.output = StreamBuffers{kFrames, kChannels, pointers.data(), numbers.data()};
        block.input = StreamBuffers{kFrames, kChannels, pointers.data(), numbers.data()};
        for (int b = 0; b < 3; ++b)
            host.onAudioBlock(block);
        for (const auto& channel : buffers)
            for (float v : channel)
                if (!std::isfinite(v))
                    std::abort();
        if (host.saveSettings() != (loaded ? 0 : -1))
            std::abort();
        host.stop();
    }
    // The ports go with the input: an input that ended holding more memory
    // than it found makes libFuzzer run it again to look for a leak.
    audio::audioSystem()->removePorts();
    return 0;
}
