// The engine driven through its audio client and the standalone host: device
// blocks handed in by the test, the silent clock device, and private servers:
// JACK with the dummy driver, PulseAudio with a null sink, ALSA's file plugin.

#include "EngineClient/EngineAudioClient.h"

#include "audio/AsioPort.h"
#include "audio/AudioSystem.h"
#include "audio/MmePort.h"
#include "audio/SilentClockPort.h"
#include "audio/WinMidiDevice.h"
#include "platform/Clock.h"
#include "support/MemorySettings.h"
#include "support/NullSettings.h"
#include "support/ServerProcess.h"
#include "support/engine/DeviceBlock.h"
#include "support/engine/EngineTestRig.h"
#include "support/engine/HsxSettingsScope.h"
#include "support/engine/EngineTestPeer.h"
#include "../audio/AlsaTestRig.h"
#include "../audio/JackTestRig.h"
#include "../audio/PulseTestRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace audio;

namespace {

constexpr int kRate = 44100;
constexpr int kRampFrames = 30000;

// Frame f of the ramp sample; it tells every rendered frame's position.
float rampValue(int f)
{
    return float(f + 1) / 32768.0f;
}

// Engine outputs 0 and 1 on the device's channels 0 and 1, the others on none.
void routeFirstStereoPair(StandaloneHost& host, int32_t device)
{
    int32_t channels[kMaxHostChannels];
    std::fill(std::begin(channels), std::end(channels), -1);
    channels[0] = 0;
    channels[1] = 1;
    host.applyChannelSelection(device, channels, kMaxHostChannels, true);
}

// An engine playing the ramp on every key, and its client with engine
// outputs 0 and 1 routed to device channels 0 and 1.
struct ClientRig {
    EngineTestRig rig;
    NullSettings settings;
    EngineAudioClient client;

    ClientRig() : rig(512, kRate), client(rig.host.get(), &settings)
    {
        rig.addZone(0, rig.makeSample(kRampFrames, [](int f) { return int16_t(f + 1); }), 0, 127);
        rig.publish();
        routeFirstStereoPair(client.host(), -1);
    }
};

// The first frame of channel 0 that is not silent; -1 for none.
long firstSound(const std::vector<float>& channel)
{
    for (size_t i = 0; i < channel.size(); ++i)
        if (channel[i] != 0.0f)
            return long(i);
    return -1;
}

// The first frame of the left channel of interleaved 16-bit stereo that is
// not silent; -1 for none.
long firstSound(const int16_t* words, size_t frames)
{
    for (size_t i = 0; i < frames; ++i)
        if (words[2 * i] != 0)
            return long(i);
    return -1;
}

// How many frames of the ramp follow the first sound of interleaved 16-bit
// stereo, word for word, on the left channel.
size_t rampWordsFrom(const int16_t* words, size_t frames)
{
    const long first = firstSound(words, frames);
    size_t n = 0;
    while (first >= 0 && size_t(first) + n < frames && words[2 * (size_t(first) + n)] == int16_t(n + 1))
        ++n;
    return n;
}

// The handle of the audio system's device with this name; -1 for none.
int32_t deviceNamed(const std::string& wanted)
{
    for (const auto& port : audioSystem()->ports()) {
        char name[256];
        uint32_t size = sizeof name;
        if (port->getProperty("DeviceName", name, &size) == AudioOk && wanted == name)
            return port->portHandle();
    }
    return -1;
}

// Starts the client's audio and plays on the named device at the ramp's
// rate, engine outputs 0 and 1 on its first two channels, after configure
// (when given) has set the device up. Answers the device.
int32_t playOn(EngineAudioClient& client, const std::string& name,
               const std::function<void(int32_t device)>& configure = nullptr)
{
    if (!client.startAudio(0))
        return -1;
    const int32_t device = deviceNamed(name);
    if (device == -1 || !client.host().acquireDevice(device, true))
        return -1;
    routeFirstStereoPair(client.host(), device);
    client.host().setSampleRate(device, kRate);
    if (configure)
        configure(device);
    return client.host().primeDevice(device, true) ? device : -1;
}

} // namespace

TEST(EngineAudioClient, NotesStartAtTheirFrameOffsetsInEveryRenderPiece)
{
    // Blocks above 512 frames are rendered in pieces; a note must start at
    // its own frame whichever piece holds it.
    for (int32_t offset : {0, 37, 511, 512, 700, 1024, 1199}) {
        ClientRig r;
        DeviceBlock block(1200);
        block.pushAt(offset, 0x90, 60, 100);
        r.client.host().setDeviceSampleRate(kRate);
        r.client.host().onAudioBlock(block.info);
        ASSERT_EQ(firstSound(block.buffers[0]), offset) << "note at " << offset;
        for (int32_t f = offset; f < 1200; ++f)
            ASSERT_EQ(block.buffers[0][size_t(f)], rampValue(f - offset)) << "offset " << offset << " frame " << f;
    }
}

TEST(EngineAudioClient, EventsAtOneOffsetKeepTheirOrder)
{
    // An off before an on at the same frame leaves the note playing; the
    // walk then goes on to the later offset.
    ClientRig r;
    DeviceBlock block(512);
    block.pushAt(0, 0x80, 60, 0);
    block.pushAt(0, 0x90, 60, 100);
    block.pushAt(37, 0x90, 62, 100);
    r.client.host().setDeviceSampleRate(kRate);
    r.client.host().onAudioBlock(block.info);
    EXPECT_EQ(block.buffers[0][100], rampValue(100) + rampValue(100 - 37));
    EXPECT_EQ(block.buffers[0][511], rampValue(511) + rampValue(511 - 37));
    EXPECT_EQ(EngineTestPeer::countVoices(*r.rig.engine, -1), 2);
}

TEST(EngineAudioClient, AMidiFilterChangesMessagesBeforeTheEngineDispatchesThem)
{
    // A filter that turns every note-on into a note-off: the engine then
    // plays nothing; without it the same note sounds.
    struct NoteOnToOff : MidiEventFilter {
        void filterMidi(int16_t& status, int16_t&, int16_t&) noexcept override
        {
            if ((status & 0xf0) == 0x90)
                status = int16_t(0x80 | (status & 0x0f));
        }
    } filter;
    ClientRig r;
    EngineTestPeer::setMidiEventFilter(*r.rig.engine, &filter);
    DeviceBlock block(256);
    block.pushAt(0, 0x90, 60, 100);
    r.client.host().setDeviceSampleRate(kRate);
    r.client.host().onAudioBlock(block.info);
    EXPECT_EQ(EngineTestPeer::countVoices(*r.rig.engine, -1), 0);
    EXPECT_EQ(firstSound(block.buffers[0]), -1);
    EngineTestPeer::setMidiEventFilter(*r.rig.engine, nullptr);
    block.next();
    block.pushAt(0, 0x90, 60, 100);
    r.client.host().onAudioBlock(block.info);
    EXPECT_EQ(EngineTestPeer::countVoices(*r.rig.engine, -1), 1);
}

TEST(EngineAudioClient, SampleRateChangeRetunesFromTheNextBlock)
{
    ClientRig r;
    DeviceBlock block(256);
    block.pushAt(0, 0x90, 60, 100);
    r.client.host().setDeviceSampleRate(kRate);
    r.client.host().onAudioBlock(block.info);
    EXPECT_EQ(r.rig.engine->sampleRate(), float(kRate));
    EXPECT_EQ(block.buffers[0][255], rampValue(255));

    // The device now runs at half the rate: the sample steps two frames a frame.
    r.client.host().setDeviceSampleRate(kRate / 2);
    block.info.sampleRate = kRate / 2;
    block.next();
    r.client.host().onAudioBlock(block.info);
    EXPECT_EQ(r.rig.engine->sampleRate(), float(kRate / 2));
    EXPECT_EQ(block.buffers[0][0], rampValue(256));
    EXPECT_EQ(block.buffers[0][100], rampValue(256 + 200));
}

TEST(EngineAudioClient, ANewDeviceRateIsTakenByTheEngineWithoutARestart)
{
    // After the device set-up the engine plays at the new rate once a block
    // has come; the set-up asks for a restart only when it does not.
    ClientRig r;
    DeviceBlock first(256);
    r.client.host().setDeviceSampleRate(kRate);
    r.client.host().onAudioBlock(first.info);
    EXPECT_TRUE(r.client.engineTakesSampleRate(0));

    // No block comes: the engine takes the rate with the first one.
    r.client.host().setDeviceSampleRate(kRate / 2);
    EXPECT_EQ(r.rig.engine->sampleRate(), float(kRate));
    EXPECT_TRUE(r.client.engineTakesSampleRate(20));

    // Blocks come on the audio thread: the wait sees the engine take it.
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        DeviceBlock block(256, kRate / 2);
        while (!stop.load()) {
            r.client.host().onAudioBlock(block.info);
            block.next();
        }
    });
    EXPECT_TRUE(r.client.engineTakesSampleRate(5000));
    stop = true;
    audio.join();
    EXPECT_EQ(r.rig.engine->sampleRate(), float(kRate / 2));
}

// Below its lowest rate the engine plays at 44.1 kHz: a device at such a rate
// is not taken, and the blocks that come meanwhile tell the check so.
TEST(EngineAudioClient, ARateTheEngineDoesNotTakeWhileBlocksComeIsNotTaken)
{
    constexpr int kTooLow = 5;
    ClientRig r;
    r.client.host().setDeviceSampleRate(kTooLow);
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        DeviceBlock block(256, kTooLow);
        while (!stop.load()) {
            r.client.host().onAudioBlock(block.info);
            block.next();
        }
    });
    EXPECT_FALSE(r.client.engineTakesSampleRate(1000));
    stop = true;
    audio.join();
    EXPECT_EQ(r.rig.engine->sampleRate(), float(kRate));
}

TEST(EngineAudioClient, TheHostsLoadReachesTheEnginesLoadGuard)
{
    // A filter that takes a millisecond of each 64-frame block (1.45 ms)
    // makes the blocks heavy; above the engine's threshold the render sheds
    // voices. The host's own guard is off, so only the engine's acts.
    struct SlowFilter : MidiEventFilter {
        void filterMidi(int16_t&, int16_t&, int16_t&) noexcept override
        {
            const int64_t until = platform::monotonicMicroseconds() + 1000;
            while (platform::monotonicMicroseconds() < until) {
            }
        }
    } slow;
    ClientRig r;
    r.client.host().setOverloadGuard(false, 95);
    r.client.host().setDeviceSampleRate(kRate);
    r.rig.engine->setCpuThrottleThreshold(30);
    DeviceBlock block(64);
    for (uint8_t key = 60; key < 64; ++key)
        block.pushAt(0, 0x90, key, 100);
    r.client.host().onAudioBlock(block.info);
    ASSERT_EQ(EngineTestPeer::countVoices(*r.rig.engine, -1), 4);
    EngineTestPeer::setMidiEventFilter(*r.rig.engine, &slow);
    int blocks = 0;
    while (EngineTestPeer::countVoices(*r.rig.engine, -1) == 4 && blocks < 200) {
        block.next();
        block.pushAt(0, 0xb0, 74, 0);
        r.client.host().onAudioBlock(block.info);
        ++blocks;
    }
    EngineTestPeer::setMidiEventFilter(*r.rig.engine, nullptr);
    EXPECT_GT(r.client.cpuLoad(), 30);
    EXPECT_LT(EngineTestPeer::countVoices(*r.rig.engine, -1), 4) << "after " << blocks << " heavy blocks";
}

TEST(EngineAudioClient, OverloadEndsEveryVoice)
{
    ClientRig r;
    DeviceBlock block(128);
    block.pushAt(0, 0x90, 60, 100);
    block.pushAt(5, 0x90, 64, 100);
    r.client.host().setDeviceSampleRate(kRate);
    r.client.host().onAudioBlock(block.info);
    ASSERT_EQ(EngineTestPeer::activeVoiceCount(*r.rig.engine), 2);
    EXPECT_FALSE(r.client.onOverload()) << "the host is not asked to suspend";
    // The voices fade out over 10 ms (441 frames) and end.
    for (int i = 0; i < 5; ++i) {
        block.next();
        r.client.host().onAudioBlock(block.info);
    }
    EXPECT_EQ(EngineTestPeer::countVoices(*r.rig.engine, -1), 0);
    EXPECT_EQ(firstSound(block.buffers[0]), -1);
}

TEST(EngineAudioClient, OutputCountsFollowTheRoutedDeviceChannels)
{
    struct Case {
        int32_t stereo, mono, routed;
        int32_t wantStereo, wantMono;
    };
    const Case cases[] = {
        {16, 2, 3, 1, 1},
        {16, 0, 3, 1, 0},
        {1, 1, 3, 1, 1},
        {8, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        ClientRig r;
        int32_t channels[kMaxHostChannels];
        std::fill(std::begin(channels), std::end(channels), -1);
        for (int32_t i = 0; i < c.routed; ++i)
            channels[i] = i;
        r.client.host().applyChannelSelection(-1, channels, kMaxHostChannels, true);
        r.client.setOutputCounts(c.stereo, c.mono);
        std::vector<std::vector<float>> buffers(3, std::vector<float>(64, 0.0f));
        float* pointers[3] = {buffers[0].data(), buffers[1].data(), buffers[2].data()};
        int32_t numbers[3] = {0, 1, 2};
        AudioBlockInfo info;
        info.frames = 64;
        info.sampleRate = kRate;
        info.output = StreamBuffers{64, 3, pointers, numbers};
        r.client.host().setDeviceSampleRate(kRate);
        r.client.host().onAudioBlock(info);
        EXPECT_EQ(r.client.stereoOutputs(), c.wantStereo) << c.stereo << "/" << c.mono << " on " << c.routed;
        EXPECT_EQ(r.client.monoOutputs(), c.wantMono) << c.stereo << "/" << c.mono << " on " << c.routed;
    }
}

TEST(EngineAudioClient, OutputCountsStartFromTheSettings)
{
    struct Case {
        int32_t stereo, mono; // stored; -1 for none
        int32_t wantStereo, wantMono;
    };
    const Case cases[] = {
        {-1, -1, EngineAudioClient::kDefaultStereoOutputs, 0},
        {2, 3, 2, 3},
        {0, 4, 0, 4},
        {-5, 99, 0, kMaxHostChannels}, // kept to what a host can carry
        {40, -1, kMaxHostChannels / 2, 0},
    };
    for (const Case& c : cases) {
        EngineTestRig rig(512, kRate);
        MemorySettings settings;
        if (c.stereo != -1)
            settings.ints[EngineAudioClient::kStereoOutputsSetting] = c.stereo;
        if (c.mono != -1)
            settings.ints[EngineAudioClient::kMonoOutputsSetting] = c.mono;
        EngineAudioClient client(rig.host.get(), &settings);
        EXPECT_EQ(client.stereoOutputs(), c.wantStereo) << c.stereo << "/" << c.mono;
        EXPECT_EQ(client.monoOutputs(), c.wantMono) << c.stereo << "/" << c.mono;
    }
}

TEST(EngineAudioClient, EngineOutputsGoWhereTheRoutingSends)
{
    // Engine output 0 to device channel 1; engine output 1 to no channel,
    // so device channel 0 is silent whatever its buffer held.
    ClientRig r;
    int32_t channels[kMaxHostChannels];
    std::fill(std::begin(channels), std::end(channels), -1);
    channels[0] = 1;
    r.client.host().applyChannelSelection(-1, channels, kMaxHostChannels, true);
    r.client.setOutputCounts(1, 0);
    DeviceBlock block(256);
    block.pushAt(10, 0x90, 60, 100);
    r.client.host().setDeviceSampleRate(kRate);
    r.client.host().onAudioBlock(block.info);
    EXPECT_EQ(firstSound(block.buffers[1]), 10);
    EXPECT_EQ(block.buffers[1][200], rampValue(190));
    EXPECT_EQ(firstSound(block.buffers[0]), -1);
}

// Every output the settings count reaches the device channels routed to it:
// each stereo output its own pair, each mono output its own channel after
// the pairs, played by an instrument's output and by a group's own.
TEST(EngineAudioClient, EachOutputOfTheSettingsPlaysOnItsOwnChannels)
{
    const struct {
        int32_t stereo, mono;
    } cases[] = {{8, 4}, {4, 4}, {6, 2}, {8, 0}, {2, 6}, {16, 0}, {0, 3}};
    for (const auto& c : cases) {
        EngineTestRig rig(512, kRate);
        rig.addZone(0, rig.makeSample(kRampFrames, [](int f) { return int16_t(f + 1); }), 0, 127);
        rig.publish();
        MemorySettings settings;
        settings.ints[EngineAudioClient::kStereoOutputsSetting] = c.stereo;
        settings.ints[EngineAudioClient::kMonoOutputsSetting] = c.mono;
        EngineAudioClient client(rig.host.get(), &settings);
        const int channels = 2 * c.stereo + c.mono;
        int32_t routing[kMaxHostChannels];
        std::fill(std::begin(routing), std::end(routing), -1);
        for (int i = 0; i < channels; ++i)
            routing[i] = i;
        client.host().applyChannelSelection(-1, routing, kMaxHostChannels, true);
        client.host().setDeviceSampleRate(kRate);
        DeviceBlock block(256, kRate, std::max(channels, 2));

        struct Output {
            int8_t byte;
            std::set<int> channels;
        };
        std::vector<Output> outputs;
        for (int p = 0; p < c.stereo; ++p)
            outputs.push_back({int8_t(p), {2 * p, 2 * p + 1}});
        for (int m = 0; m < c.mono; ++m)
            outputs.push_back({int8_t(64 + m), {2 * c.stereo + m}});
        for (const Output& o : outputs) {
            for (const bool perGroup : {false, true}) {
                SCOPED_TRACE(std::to_string(c.stereo) + " stereo + " + std::to_string(c.mono) + " mono, output byte "
                             + std::to_string(o.byte) + (perGroup ? " of the group" : " of the instrument"));
                rig.engine->killAllVoices();
                for (int quiet = 0; quiet < 8 && EngineTestPeer::countVoices(*rig.engine, -1) > 0; ++quiet) {
                    client.host().onAudioBlock(block.info);
                    block.next();
                }
                ASSERT_EQ(EngineTestPeer::countVoices(*rig.engine, -1), 0);
                rig.instrument->output = perGroup ? kNoOutput : o.byte;
                rig.instrument->group(0)->output = perGroup ? o.byte : 0;
                block.pushAt(0, 0x90, 60, 100);
                client.host().onAudioBlock(block.info);
                block.next();
                std::set<int> sounding;
                for (int ch = 0; ch < int(block.buffers.size()); ++ch)
                    if (firstSound(block.buffers[size_t(ch)]) >= 0)
                        sounding.insert(ch);
                EXPECT_EQ(sounding, o.channels);
            }
        }
    }
}

TEST(EngineAudioClient, OutputChannelNames)
{
    ClientRig r;
    struct Case {
        int32_t stereo, index;
        const char* name;
    };
    const Case cases[] = {
        {4, 0, "Channel [1/2] Left"}, {4, 3, "Channel [3/4] Right"}, {4, 5, "Channel [5/6] Right"},
        {2, 5, "Channel [6]"},        {0, 0, "Channel [1]"},
    };
    for (const Case& c : cases) {
        r.client.setOutputCounts(c.stereo, 0);
        EXPECT_EQ(r.client.outputChannelName(c.index), c.name);
    }
    EXPECT_EQ(r.client.inputChannelName(0), "Input (not available)");
}

TEST(EngineAudioClient, PlaysOnTheSilentClockDevice)
{
    setDeviceEnumerator([](AudioSystem& system) {
        system.addPort(std::make_unique<SilentClockPort>(), AudioSystem::DefaultRank::Fallback);
    });
    {
        ClientRig r;
        EngineAudioClient& client = r.client;
        ASSERT_TRUE(client.startAudio(0));
        const int32_t device = client.host().defaultAudioDevice();
        ASSERT_TRUE(client.host().acquireDevice(device, true));
        client.host().setSampleRate(device, kRate);
        ASSERT_TRUE(client.host().primeDevice(device, true));
        ASSERT_TRUE(EngineTestPeer::queueGuiMidi(*r.rig.engine, 0x90, 60, 100));
        EXPECT_TRUE(ServerProcess::waitFor([&] { return EngineTestPeer::meterLevel(*r.rig.engine, 0) > 0.0f; }, 5000))
            << "the note never sounded";
        EXPECT_EQ(r.rig.engine->sampleRate(), float(kRate));
        client.host().primeDevice(device, false);
        client.stopAudio();
    }
    setDeviceEnumerator(nullptr);
}

// Once the device's blocks end, however they end, an edit has no render to
// wait for: it holds at once instead of failing as "still playing". The
// next device's blocks make edits wait for the render again.
TEST(EngineAudioClient, AnEngineWhoseDeviceStoppedTakesEditsAtOnce)
{
    setDeviceEnumerator([](AudioSystem& system) {
        system.addPort(std::make_unique<SilentClockPort>(), AudioSystem::DefaultRank::Fallback);
    });
    struct Case {
        const char* what;
        std::function<void(StandaloneHost&, int32_t device)> stop;
    };
    const Case cases[] = {
        {"stopped", [](StandaloneHost& host, int32_t device) { host.primeDevice(device, false); }},
        {"let go", [](StandaloneHost& host, int32_t device) { host.acquireDevice(device, false); }},
        {"stored settings reloaded (none)", [](StandaloneHost& host, int32_t) { host.loadSettings(); }},
    };
    {
        ClientRig r;
        ASSERT_TRUE(r.client.startAudio(0));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            ASSERT_TRUE(r.client.host().startDefaultDevice());
            const int32_t device = r.client.host().audioDevice();
            ASSERT_TRUE(ServerProcess::waitFor([&] { return r.rig.engine->audioRunning(); }, 5000));
            c.stop(r.client.host(), device);
            EXPECT_FALSE(r.rig.engine->audioRunning());
            EXPECT_TRUE(r.rig.engine->suspend()) << "the edit waited for blocks that never come";
            r.rig.engine->resume();
            r.client.host().primeDevice(device, false);
            r.client.host().acquireDevice(device, false);
        }
        r.client.stopAudio();
    }
    setDeviceEnumerator(nullptr);
}

// With no stored device to restore, the engine still runs: on the default
// device, which is the silent clock when there is nothing else.
TEST(EngineAudioClient, NothingStoredPlaysOnTheDefaultDevice)
{
    setDeviceEnumerator([](AudioSystem& system) {
        system.addPort(std::make_unique<SilentClockPort>(), AudioSystem::DefaultRank::Fallback);
    });
    {
        ClientRig r;
        ASSERT_TRUE(r.client.startAudio(0));
        EXPECT_FALSE(r.client.loadHostSettings()) << "the caller still offers the setup";
        EXPECT_TRUE(r.client.host().isRunning());
        EXPECT_EQ(r.client.host().audioDevice(), r.client.host().defaultAudioDevice());
        ASSERT_TRUE(EngineTestPeer::queueGuiMidi(*r.rig.engine, 0x90, 60, 100));
        EXPECT_TRUE(ServerProcess::waitFor([&] { return EngineTestPeer::meterLevel(*r.rig.engine, 0) > 0.0f; }, 5000))
            << "the note never sounded";
        r.client.host().primeDevice(r.client.host().audioDevice(), false);
        r.client.stopAudio();
    }
    setDeviceEnumerator(nullptr);
}

// A settings file cut short names the device but holds no routing: the
// start plays (the engine's outputs are not lowered to none by a routing
// that reaches no channel) and counts as restored, so nothing more is asked.
TEST(EngineAudioClient, AStoredDeviceWithoutItsRoutingPlays)
{
    setDeviceEnumerator([](AudioSystem& system) {
        system.addPort(std::make_unique<SilentClockPort>(), AudioSystem::DefaultRank::Fallback);
    });
    {
        EngineTestRig rig(512, kRate);
        rig.addZone(0, rig.makeSample(kRampFrames, [](int f) { return int16_t(f + 1); }), 0, 127);
        rig.publish();
        MemorySettings settings;
        settings.texts["AB AudioDevice"] = SilentClockPort::kName;
        EngineAudioClient client(rig.host.get(), &settings);
        ASSERT_TRUE(client.startAudio(0));
        EXPECT_TRUE(client.loadHostSettings());
        ASSERT_TRUE(EngineTestPeer::queueGuiMidi(*rig.engine, 0x90, 60, 100));
        EXPECT_TRUE(ServerProcess::waitFor([&] { return EngineTestPeer::meterLevel(*rig.engine, 0) > 0.0f; }, 5000))
            << "the note never sounded";
        EXPECT_EQ(client.stereoOutputs(), 1);
        client.host().primeDevice(client.host().audioDevice(), false);
        client.stopAudio();
    }
    setDeviceEnumerator(nullptr);
}

// A device whose rate changed behind the host (as a driver's own control
// panel may change it) plays at a rate the engine was not set for: the check
// after the set-up says so rather than letting it play out of tune. Started
// again as the setup's OK starts it, the device is taken at its rate.
TEST(EngineAudioClient, ADeviceRateTheHostWasNotSetForIsToldAndTakenAtTheNextStart)
{
    constexpr int kOtherRate = 48000;
    setDeviceEnumerator([](AudioSystem& system) {
        system.addPort(std::make_unique<SilentClockPort>(), AudioSystem::DefaultRank::Fallback);
    });
    {
        ClientRig r;
        EngineAudioClient& client = r.client;
        const int32_t device = playOn(client, SilentClockPort::kName);
        ASSERT_NE(device, -1);
        ASSERT_TRUE(client.engineTakesSampleRate(5000));

        uint8_t rate[4];
        putI32(rate, kOtherRate);
        ASSERT_EQ(audioSetProperty("SampleRate", device, rate, sizeof rate), AudioOk);
        ASSERT_TRUE(client.host().isRunning());
        EXPECT_FALSE(client.engineTakesSampleRate(1000)) << "the engine plays out of tune unnoticed";

        StandaloneHost& host = client.host();
        host.acquireDevice(device, false);
        ASSERT_TRUE(host.acquireDevice(device, true));
        routeFirstStereoPair(host, device);
        ASSERT_TRUE(host.primeDevice(device, true));
        EXPECT_EQ(host.deviceSampleRate(), kOtherRate);
        EXPECT_TRUE(client.engineTakesSampleRate(5000));
        EXPECT_EQ(r.rig.engine->sampleRate(), float(kOtherRate));
        host.primeDevice(device, false);
        client.stopAudio();
    }
    setDeviceEnumerator(nullptr);
}

TEST(EngineAudioClient, PlaysSampleExactThroughJack)
{
    if (!programAvailable("jackd"))
        GTEST_SKIP() << "jackd is not installed on this machine";
    JackTestServer server(kRate, 256);
    ASSERT_TRUE(server.ready()) << server.log();
    setDeviceEnumerator(nullptr);
    {
        ClientRig r;
        EngineAudioClient& client = r.client;
        const int32_t device = playOn(client, server.name());
        ASSERT_NE(device, -1) << "our server is not listed or does not start";
        JackRecorder recorder(server.name());
        ASSERT_TRUE(recorder.ok());
        ASSERT_TRUE(recorder.connectTo("Gustwhirler"));
        recorder.startRecording();
        ASSERT_TRUE(EngineTestPeer::queueGuiMidi(*r.rig.engine, 0x90, 60, 100));
        const size_t want = 8192;
        ASSERT_TRUE(ServerProcess::waitFor(
            [&] {
                long first = firstSound(recorder.recorded(0));
                return first >= 0 && recorder.recordedFrames() >= size_t(first) + want;
            },
            10000));
        client.host().primeDevice(device, false);
        const std::vector<float>& played = recorder.recorded(0);
        const size_t first = size_t(firstSound(played));
        for (size_t j = 0; j < want; ++j)
            ASSERT_EQ(played[first + j], rampValue(int(j))) << "frame " << j << " of the note";
        EXPECT_EQ(r.rig.engine->sampleRate(), float(kRate));
        client.stopAudio();
    }
}

// The JACK server stops while the engine plays on it: the loss is told once,
// the engine goes on on the silent clock at its rate, and the server is taken
// again when it is back and chosen (as the setup chooses it).
TEST(EngineAudioClient, ALostJackServerIsToldOnceAndTheSilentClockPlaysOnUntilTheServerIsChosenAgain)
{
    if (!programAvailable("jackd"))
        GTEST_SKIP() << "jackd is not installed on this machine";
    // Not the default rate, which the silent clock would also start at.
    constexpr int32_t kServerRate = 48000;
    static_assert(kServerRate != AudioHostBase::kDefaultRate);
    JackTestServer server(kServerRate, 256);
    ASSERT_TRUE(server.ready()) << server.log();
    setDeviceEnumerator([&server](AudioSystem& system) {
        system.addPort(std::make_unique<AsioPort>(PortKind::Audio, server.name(), 0),
                       AudioSystem::DefaultRank::LowLatency);
        system.addPort(std::make_unique<SilentClockPort>(), AudioSystem::DefaultRank::Fallback);
    });
    {
        ClientRig r;
        EngineAudioClient& client = r.client;
        const int32_t device = playOn(client, server.name());
        ASSERT_NE(device, -1);
        EXPECT_EQ(client.takeLostDevice(), "");

        server.kill();
        std::string lost;
        ASSERT_TRUE(ServerProcess::waitFor([&] { return !(lost = client.takeLostDevice()).empty(); }, 10000));
        EXPECT_EQ(lost, server.name());
        EXPECT_EQ(client.takeLostDevice(), "") << "told once";
        const int32_t silent = client.host().audioDevice();
        ASSERT_NE(silent, device);
        EXPECT_EQ(client.host().deviceDescription(silent), int32_t(DriverType::SilentClock));
        EXPECT_TRUE(client.host().isRunning());
        // The engine still plays, at the rate it had.
        ASSERT_TRUE(EngineTestPeer::queueGuiMidi(*r.rig.engine, 0x90, 60, 100));
        EXPECT_TRUE(ServerProcess::waitFor([&] { return EngineTestPeer::meterLevel(*r.rig.engine, 0) > 0.0f; }, 5000));
        EngineTestPeer::queueGuiMidi(*r.rig.engine, 0x80, 60, 0);
        EXPECT_EQ(client.host().deviceSampleRate(), kServerRate);
        EXPECT_EQ(r.rig.engine->sampleRate(), float(kServerRate));

        ASSERT_TRUE(server.restart()) << server.log();
        ASSERT_TRUE(client.host().acquireDevice(silent, false));
        ASSERT_TRUE(client.host().startOnFirstTwoChannels(device, kServerRate));
        JackRecorder recorder(server.name());
        ASSERT_TRUE(recorder.ok());
        ASSERT_TRUE(recorder.connectTo("Gustwhirler"));
        recorder.startRecording();
        ASSERT_TRUE(EngineTestPeer::queueGuiMidi(*r.rig.engine, 0x90, 62, 100));
        EXPECT_TRUE(ServerProcess::waitFor([&] { return firstSound(recorder.recorded(0)) >= 0; }, 10000))
            << "nothing heard from the server taken again";
        EXPECT_EQ(client.takeLostDevice(), "");
        client.host().primeDevice(device, false);
        client.stopAudio();
    }
    setDeviceEnumerator(nullptr);
}

TEST(EngineAudioClient, PlaysBitExactThroughAlsa)
{
    // ALSA's file plugin writes every frame played; at each block length the
    // note is there word for word.
    for (uint32_t blockFrames : {64u, 1024u}) {
        SCOPED_TRACE(blockFrames);
        AlsaFileDevices alsa;
        setDeviceEnumerator([&](AudioSystem& system) {
            system.addPort(std::make_unique<MmePort>(alsa.play, std::vector<std::string>{}),
                           AudioSystem::DefaultRank::Never);
        });
        {
            ClientRig r;
            const int32_t device = playOn(r.client, "MME " + alsa.play, [&](int32_t handle) {
                uint8_t frames[4];
                putU32(frames, blockFrames);
                EXPECT_EQ(audioSetProperty("BufferSize", handle, frames, 4), AudioOk);
            });
            ASSERT_NE(device, -1);
            ASSERT_TRUE(r.client.host().isRunning());
            // The device's clock is the writer's: what was written before
            // the note is skipped, and the note lies within the next blocks.
            const uint64_t before = fileBytes(alsa.played());
            ASSERT_TRUE(EngineTestPeer::queueGuiMidi(*r.rig.engine, 0x90, 60, 100));
            const size_t want = 8192;
            ASSERT_TRUE(ServerProcess::waitFor(
                [&] { return fileBytes(alsa.played()) >= before + 4 * (want + 8 * blockFrames + 4096); }, 10000));
            r.client.host().primeDevice(device, false);
            const std::vector<int16_t> words = readWords(alsa.played(), before);
            EXPECT_GE(rampWordsFrom(words.data(), words.size() / 2), want);
            r.client.host().primeDevice(device, false);
            r.client.stopAudio();
        }
        setDeviceEnumerator(nullptr);
    }
}

TEST(EngineAudioClient, PlaysSampleExactThroughPulseAudio)
{
    if (!programAvailable("pulseaudio"))
        GTEST_SKIP() << "pulseaudio is not installed on this machine";
    PulseTestServer server;
    ASSERT_TRUE(server.ready()) << server.log();
    setDeviceEnumerator([](AudioSystem& system) {
        if (auto port = pulsePortFor(PulseTestServer::kSink44))
            system.addPort(std::move(port), AudioSystem::DefaultRank::Never);
    });
    {
        ClientRig r;
        std::string name;
        {
            auto probe = pulsePortFor(PulseTestServer::kSink44);
            ASSERT_TRUE(probe);
            char text[256];
            uint32_t size = sizeof text;
            ASSERT_EQ(probe->getProperty("DeviceName", text, &size), AudioOk);
            name = text;
        }
        // The sink's monitor hears what the server mixed: the note, sample
        // for sample. A generous latency keeps a loaded machine from
        // underrunning; the recording is long enough for a slow start.
        const size_t want = 8192;
        MonitorRecorder recorder(PulseTestServer::kSink44, kRate, 12 * kRate);
        ASSERT_TRUE(recorder.ok());
        const int32_t device = playOn(r.client, name, [&](int32_t handle) { r.client.host().setLatency(handle, 400); });
        ASSERT_NE(device, -1);
        ASSERT_TRUE(EngineTestPeer::queueGuiMidi(*r.rig.engine, 0x90, 60, 100));
        const bool heard = ServerProcess::waitFor(
            [&] { return rampWordsFrom(recorder.words(), recorder.frames()) >= want; }, 20000);
        r.client.host().primeDevice(device, false);
        r.client.stopAudio();
        EXPECT_TRUE(heard) << rampWordsFrom(recorder.words(), recorder.frames()) << " frames of the note";


    }
    setDeviceEnumerator(nullptr);
}

namespace {

// A MIDI device with 40 outputs that remembers what was sent where.
struct ManyOutputsBackend : MidiBackend {
    static constexpr int kOutputs = 40;
    std::mutex lock;
    std::vector<std::pair<size_t, std::vector<uint8_t>>> sent;

    bool start(Receive) override { return true; }
    void stop() override {}
    std::vector<std::string> inputNames() const override { return {}; }
    std::vector<std::string> outputNames() const override
    {
        std::vector<std::string> names;
        for (int i = 0; i < kOutputs; ++i)
            names.push_back("Out " + std::to_string(i));
        return names;
    }
    bool connectInput(size_t, bool) override { return true; }
    bool connectOutput(size_t, bool) override { return true; }
    bool send(size_t output, const uint8_t* bytes, size_t count) override
    {
        std::lock_guard<std::mutex> hold(lock);
        sent.emplace_back(output, std::vector<uint8_t>(bytes, bytes + count));
        return true;
    }
};

class MidiOutput : public ::testing::Test {
protected:
    void SetUp() override
    {
        setDeviceEnumerator([this](AudioSystem& system) {
            system.addPort(std::make_unique<SilentClockPort>(), AudioSystem::DefaultRank::Fallback);
            auto backend = std::make_unique<ManyOutputsBackend>();
            mBackend = backend.get();
            auto device = std::make_unique<WinMidiDevice>(std::move(backend), system.midiCallbackSlot());
            mDevice = device.get();
            system.setMidiDevice(&system.addPort(std::move(device), AudioSystem::DefaultRank::Never));
        });
        ASSERT_TRUE(mRig.client.startAudio(0));
        ASSERT_NE(mDevice, nullptr);
        audioAcquire(mDevice->portHandle(), 1);
        audioPrime(mDevice->portHandle(), 1);
    }
    void TearDown() override
    {
        mRig.client.stopAudio();
        setDeviceEnumerator(nullptr);
    }
    void enable(std::initializer_list<int> ports)
    {
        int32_t flags[kMaxHostChannels] = {};
        for (int p : ports)
            flags[p] = 1;
        mRig.client.host().setMidiPortEnables(mDevice->portHandle(), flags, kMaxHostChannels, true);
    }
    std::vector<int32_t> table()
    {
        std::array<int32_t, kMaxHostChannels> ports{};
        const int32_t n = mRig.client.midiOutPorts(ports);
        return {ports.begin(), ports.begin() + n};
    }

    ClientRig mRig;
    ManyOutputsBackend* mBackend = nullptr;
    WinMidiDevice* mDevice = nullptr;
};

} // namespace

TEST_F(MidiOutput, EngineMidiGoesToEachEnabledPort)
{
    EXPECT_TRUE(table().empty()) << "nothing is enabled before the first refresh";
    enable({1, 4});
    mRig.client.refreshMidiOutPorts();
    EXPECT_EQ(table(), (std::vector<int32_t>{1, 4}));
    mRig.client.sendMidiEvent(0x90, 60, 100);
    ASSERT_EQ(mBackend->sent.size(), 2u);
    EXPECT_EQ(mBackend->sent[0].first, 1u);
    EXPECT_EQ(mBackend->sent[1].first, 4u);
    EXPECT_EQ(mBackend->sent[1].second, (std::vector<uint8_t>{0x90, 60, 100}));

    // Of a device's 40 outputs only the first 32 can be enabled.
    enable({0, 31});
    mRig.client.refreshMidiOutPorts();
    EXPECT_EQ(table(), (std::vector<int32_t>{0, 31}));

    enable({});
    mRig.client.refreshMidiOutPorts();
    EXPECT_TRUE(table().empty());
    mBackend->sent.clear();
    mRig.client.sendMidiEvent(0xFC, 0, 0);
    EXPECT_TRUE(mBackend->sent.empty());
}

// The engine's clock leaves the audio thread through a ring: each tick is
// due at its frame of the block, behind the block's start by the output
// latency, so it goes out with the sound it belongs to.
TEST_F(MidiOutput, EngineClockIsDueAtItsFrameBehindTheOutputLatency)
{
    enable({2});
    mRig.client.refreshMidiOutPorts();
    StandaloneHost& host = mRig.client.host();
    const int32_t device = host.defaultAudioDevice();
    ASSERT_TRUE(host.acquireDevice(device, true));
    host.setSampleRate(device, kRate);
    host.primeDevice(device, false); // takes the device's latency, starts nothing
    const int64_t latency = host.outputLatencyMicroseconds();
    ASSERT_GT(latency, 0);
    host.midiOutScheduler().stop(); // the test reads the ring itself
    mRig.rig.engine->transport().setClockOutput(true);
    mRig.rig.editor->setSongTempo(300.0f);
    DeviceBlock block(1200);
    const int64_t before = platform::monotonicMicroseconds();
    host.onAudioBlock(block.info);
    const int64_t after = platform::monotonicMicroseconds();
    // 300 beats a minute: a tick every 367.5 frames.
    const int32_t frames[] = {367, 734, 1102};
    MidiOutScheduler::Message m;
    for (int32_t frame : frames) {
        ASSERT_TRUE(host.midiOutScheduler().pop(m)) << frame;
        EXPECT_EQ(m.bytes[0], kMidiClockTick);
        EXPECT_EQ(m.port, 2u);
        const int64_t atFrame = int64_t(frame) * 1000000 / kRate;
        EXPECT_GE(m.dueMicroseconds, before + latency + atFrame) << frame;
        EXPECT_LE(m.dueMicroseconds, after + latency + atFrame) << frame;
    }
    EXPECT_FALSE(host.midiOutScheduler().pop(m));
}

// The sender hands the engine's clock to the MIDI device's enabled port.
TEST_F(MidiOutput, EngineClockReachesTheEnabledPort)
{
    enable({3});
    mRig.client.refreshMidiOutPorts();
    mRig.rig.engine->transport().setClockOutput(true);
    mRig.rig.editor->setSongTempo(300.0f);
    mRig.client.host().setDeviceSampleRate(kRate);
    DeviceBlock block(1200);
    mRig.client.host().onAudioBlock(block.info);
    ASSERT_TRUE(ServerProcess::waitFor(
        [&] {
            std::lock_guard<std::mutex> hold(mBackend->lock);
            return mBackend->sent.size() >= 3;
        },
        5000));
    std::lock_guard<std::mutex> hold(mBackend->lock);
    for (const auto& [port, bytes] : mBackend->sent) {
        EXPECT_EQ(port, 3u);
        EXPECT_EQ(bytes[0], kMidiClockTick);
    }
}

TEST_F(MidiOutput, RateChangeReadsTheEnabledPortsAgain)
{
    enable({1, 4});
    EXPECT_TRUE(table().empty()) << "not read yet";
    mRig.client.host().setDeviceSampleRate(48000);
    EXPECT_EQ(table(), (std::vector<int32_t>{1, 4}));
}

TEST_F(MidiOutput, SendersNeverSeeAHalfRefreshedTable)
{
    // The setup refreshes the table while the engine sends from the audio
    // thread: every read is one whole configuration or the other.
    const std::set<std::vector<int32_t>> whole = {{1, 4, 7, 9, 12, 20, 31}, {2}};
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done.load()) {
            std::vector<int32_t> seen = table();
            if (!seen.empty() && !whole.count(seen))
                ++torn;
        }
    });
    for (int i = 0; i < 2000; ++i) {
        if (i % 2)
            enable({1, 4, 7, 9, 12, 20, 31});
        else
            enable({2});
        mRig.client.refreshMidiOutPorts();
    }
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}

namespace {

// A client that keeps what the engine sends through it instead of sending it.
class ClockRecordingClient : public EngineAudioClient {
public:
    using EngineAudioClient::EngineAudioClient;
    void sendMidiEvent(uint8_t status, uint8_t, uint8_t, int32_t frameOffset) noexcept override
    {
        if (status == kMidiClockTick)
            tickFrames.push_back(frameOffset);
    }
    std::vector<int32_t> tickFrames;
};

} // namespace

// The engine's clock goes out through the client, each tick at its frame in
// the piece of at most 512 frames the engine rendered it in.
TEST(EngineAudioClientClock, EngineClockGoesOutThroughTheClient)
{
    EngineTestRig rig(512, kRate);
    NullSettings settings;
    ClockRecordingClient client(rig.host.get(), &settings);
    rig.engine->transport().setClockOutput(true);
    rig.editor->setSongTempo(300.0f);
    constexpr int frames = 3000;
    std::vector<float> left(frames), right(frames);
    float* outputs[2] = {left.data(), right.data()};
    client.render(nullptr, outputs, 0, 2, frames);
    // 300 beats a minute: 120 ticks a second, one every 367.5 frames.
    ASSERT_EQ(client.tickFrames.size(), 8u);
    for (size_t k = 0; k < client.tickFrames.size(); ++k) {
        const int32_t frame = static_cast<int32_t>(std::ceil((k + 1) * 367.5) - 1);
        EXPECT_EQ(client.tickFrames[k], frame % EngineAudioClient::kRenderPieceFrames) << k;
    }
}

namespace {

// MIDI clock at a tempo, placed into device blocks of 512 frames, with other
// real-time messages in between.
struct ClockFeed {
    ClientRig rig;
    DeviceBlock block{512};
    double nextClock = 0.0; // absolute frame of the next clock
    double clockStep = 0.0;
    int64_t blockStart = 0;
    int clocksSent = 0;

    explicit ClockFeed(double beatsPerMinute) : clockStep(60.0 / beatsPerMinute / 24.0 * kRate)
    {
        rig.client.host().setDeviceSampleRate(kRate);
    }
    // Runs blocks; a message given is placed at offset 1 of the first one.
    void run(int blocks, std::initializer_list<std::array<uint8_t, 3>> first = {})
    {
        for (int b = 0; b < blocks; ++b) {
            if (b == 0)
                for (const auto& m : first)
                    block.pushAt(1, m[0], m[1], m[2]);
            for (; nextClock < double(blockStart + 512); nextClock += clockStep, ++clocksSent)
                block.pushAt(int32_t(nextClock - double(blockStart)), 0xF8, 0, 0);
            rig.client.host().onAudioBlock(block.info);
            block.next();
            blockStart += 512;
        }
    }
    Engine& engine() { return *rig.rig.engine; }
};

} // namespace

// A MIDI clock master's tempo, start, stop and song position reach the
// engine through the host's clock follower.
TEST(EngineAudioClientClock, ClockStreamDrivesTheEngineTransport)
{
    ClockFeed feed(120.0);
    feed.rig.rig.editor->setSongTempo(90.0f);
    feed.engine().setTransportRunning(false);
    feed.run(260, {{0xFA, 0, 0}}); // start, then 3 s of clock
    ASSERT_EQ(feed.rig.client.host().clockFollower().state(), MidiClockFollower::State::Locked);
    EXPECT_NEAR(feed.engine().songTempo(), 120.0f, 2.0f);
    EXPECT_TRUE(feed.engine().transportRunning());
    const NoteClock& clock = EngineTestPeer::noteClock(feed.engine());
    EXPECT_TRUE(clock.running);
    EXPECT_NEAR(clock.ticksPerFrame, 120.0 * 24.0 / 60.0 / kRate, 0.02 * 120.0 * 24.0 / 60.0 / kRate);
    // The clock count at the start of the latest block, in clock ticks.
    const double ticksAtBlock = double(feed.blockStart - 512) / feed.clockStep;
    EXPECT_NEAR(clock.songPosition, ticksAtBlock, 1.0);

    feed.run(20, {{0xFC, 0, 0}});
    EXPECT_FALSE(feed.engine().transportRunning());

    // Song position 64 sixteenths (16 quarter notes), then continue.
    feed.run(1, {{0xF2, 64, 0}});
    const int clocksBefore = feed.clocksSent;
    const double frameOfContinue = double(feed.blockStart) + 1.0;
    feed.run(200, {{0xFB, 0, 0}});
    ASSERT_EQ(feed.rig.client.host().clockFollower().state(), MidiClockFollower::State::Locked);
    EXPECT_TRUE(feed.engine().transportRunning());
    const double clocksSinceContinue = (double(feed.blockStart - 512) - frameOfContinue) / feed.clockStep;
    EXPECT_NEAR(EngineTestPeer::noteClock(feed.engine()).songPosition, 16 * 24 + clocksSinceContinue, 1.5)
        << (feed.clocksSent - clocksBefore) << " clocks since continue";
}

// The client gives the engine its stored settings at start: clock output
// and streaming only when stored on.
TEST(EngineAudioClientSettings, TheEngineStartsWithTheStoredSettings)
{
    struct Case {
        const char* what;
        std::map<std::string, int32_t, std::less<>> stored;
        bool clockOut;
        bool streaming;
    };
    const Case cases[] = {
        {"nothing stored", {}, false, false},
        {"clock out", {{"midiClockOut", 1}}, true, false},
        {"streaming", {{"enableHSX", 1}, {"bufferSizeVoiceHSX", 393216}, {"numVoicesHSX", 8}}, false, true},
    };
    const HsxSettingsScope saved;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EngineTestRig rig(512, kRate);
        MemorySettings settings;
        settings.ints = c.stored;
        EngineAudioClient client(rig.host.get(), &settings);
        EXPECT_EQ(rig.engine->transport().clockOutput(), c.clockOut);
        EXPECT_EQ(rig.engine->streamer().enabled(), c.streaming);
        if (c.streaming) {
            EXPECT_EQ(rig.engine->streamer().slotCount(), 8);
        }
    }
}

// A PulseAudio stream takes a while to deliver its first block (the server's
// buffer is filled first). A load or edit right after the device starts, as
// after OK in the setup, must not find the engine "still playing": the start
// returns once blocks come.
TEST(EngineAudioClient, AnEditRightAfterAPulseAudioDeviceStartsHolds)
{
    if (!programAvailable("pulseaudio"))
        GTEST_SKIP() << "pulseaudio is not installed on this machine";
    PulseTestServer server;
    ASSERT_TRUE(server.ready()) << server.log();
    setDeviceEnumerator([](AudioSystem& system) {
        if (auto port = pulsePortFor(PulseTestServer::kSink44))
            system.addPort(std::move(port), AudioSystem::DefaultRank::Shared);
    });
    {
        ClientRig r;
        EngineAudioClient& client = r.client;
        ASSERT_TRUE(client.startAudio(0));
        EXPECT_FALSE(client.loadHostSettings());
        const int32_t device = client.host().audioDevice();
        ASSERT_NE(device, -1);
        // Twice: a stream's start is not always slow.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            // What the setup's OK does: the device released, taken again,
            // routed and started.
            ASSERT_TRUE(client.host().acquireDevice(device, false));
            ASSERT_TRUE(client.host().startOnFirstTwoChannels(device));
            EXPECT_TRUE(r.rig.engine->suspend()) << "the engine did not stop playing in time";
            r.rig.engine->resume();
        }
        client.host().primeDevice(device, false);
        client.stopAudio();
    }
    setDeviceEnumerator(nullptr);
}
