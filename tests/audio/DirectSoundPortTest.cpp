#include "audio/AudioSystem.h"
#include "audio/DirectSoundPort.h"
#include "platform/Clock.h"

#include "PulseTestRig.h"
#include "RampClient.h"

#include "PortProperties.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace audio;

namespace {

#define REQUIRE_PULSEAUDIO()                                      \
    if (!programAvailable("pulseaudio"))                          \
        GTEST_SKIP() << "pulseaudio is not installed on this machine"




int32_t captureIndexOf(const std::string& source)
{
    const auto& table = directSoundCaptureTable();
    for (size_t k = 0; k < table.size(); ++k)
        if (table[k].id == source)
            return int32_t(k);
    return -1;
}

// A port on a sink of a private server, acquired, its first output (both
// when stereo) in use and the ramp client as its callback.
struct PlayingPort {
    PulseTestServer server;
    std::unique_ptr<DirectSoundPort> port;
    RampClient client;

    ::testing::AssertionResult open(const char* sink, bool stereo)
    {
        if (!server.ready())
            return ::testing::AssertionFailure() << server.log();
        if (!(port = pulsePortFor(sink)) || port->acquire(true) != AudioOk)
            return ::testing::AssertionFailure() << "no port for " << sink;
        for (uint32_t c = 0; c < (stereo ? 2u : 1u); ++c)
            if (setRecord(*port, "PortDescription", true, c, true, true) != AudioOk)
                return ::testing::AssertionFailure() << "output " << c;
        port->setCallback(RampClient::callback, reinterpret_cast<uintptr_t>(&client), 0);
        return ::testing::AssertionSuccess();
    }
    // Waits until more blocks than now have been played.
    bool playsOn(int blocks)
    {
        const int from = client.blocks.load();
        return ServerProcess::waitFor([&] { return client.blocks.load() > from + blocks; }, 5000);
    }
};

} // namespace

TEST(DirectSoundPort, NoServerIsNoDevice)
{
    const char* old = std::getenv("PULSE_SERVER");
    std::string saved = old ? old : "";
    setenv("PULSE_SERVER", "unix:/nonexistent/gw-no-server", 1);
    DirectSoundPort port("nothing", "module-null-sink.c", "nothing");
    EXPECT_EQ(port.acquire(true), AudioErrBadHandle);
    EXPECT_FALSE(port.isAcquired());
    EXPECT_FALSE(platform::pulseDevices(500).serverFound);
    if (old)
        setenv("PULSE_SERVER", saved.c_str(), 1);
    else
        unsetenv("PULSE_SERVER");
}

TEST(DirectSoundPort, SinksAreListedAsSharedDevicesWithTheirMonitors)
{
    REQUIRE_PULSEAUDIO();
    PulseTestServer server;
    ASSERT_TRUE(server.ready()) << server.log();
    setDeviceEnumerator(nullptr);
    ASSERT_EQ(audioSystemInit(0x10001, 0), AudioOk);
    std::vector<std::string> names;
    for (const auto& port : audioSystem()->ports()) {
        char name[256];
        uint32_t size = sizeof name;
        uint8_t description[8];
        uint32_t dsize = 8;
        if (port->getProperty("DeviceDescription", description, &dsize) == AudioOk && getU32(description + 4) == 3
            && port->getProperty("DeviceName", name, &size) == AudioOk)
            names.push_back(name);
    }
    EXPECT_EQ(names.size(), 2u);
    for (const std::string& n : names)
        EXPECT_EQ(n.rfind("DS ", 0), 0u) << n;
    EXPECT_GE(captureIndexOf(std::string(PulseTestServer::kSink48) + ".monitor"), 0);
    audioSystemExit();
}

TEST(DirectSoundPort, LatencyBlockAndDeviceProperties)
{
    REQUIRE_PULSEAUDIO();
    PulseTestServer server;
    ASSERT_TRUE(server.ready()) << server.log();
    auto port = pulsePortFor(PulseTestServer::kSink44);
    ASSERT_TRUE(port);
    ASSERT_EQ(port->acquire(true), AudioOk);
    EXPECT_EQ(getScalarValue(*port, "Latency"), 35u);
    uint8_t range[12];
    uint32_t size = 12;
    ASSERT_EQ(port->getProperty("Latency", range, &size), AudioOk);
    EXPECT_EQ(getU32(range), 2u);
    EXPECT_EQ(getU32(range + 4), 7u);
    EXPECT_EQ(getU32(range + 8), 97u);
    EXPECT_EQ(setScalar(*port, "Latency", 3), AudioOk);
    EXPECT_EQ(getScalarValue(*port, "Latency"), 7u);
    EXPECT_EQ(setScalar(*port, "BufferSize", 10000), AudioOk);
    EXPECT_EQ(getScalarValue(*port, "BufferSize"), 8192u);
    EXPECT_EQ(getScalarValue(*port, "Latency"), 190u);
    EXPECT_EQ(setScalar(*port, "SampleRate", 0), AudioErrBadArgument);
    EXPECT_EQ(setScalar(*port, "SampleRate", 11025), AudioErrBadArgument);

    // Output entry 3 of a stereo device does not exist.
    uint8_t active = 0, enabled = 0;
    EXPECT_EQ(queryRecord(*port, false, 3, &active, &enabled), AudioErrBadArgument);
    ASSERT_EQ(queryRecord(*port, false, 1, &active, &enabled), AudioOk);
    EXPECT_EQ(active, 1);
    EXPECT_EQ(enabled, 1);
    uint32_t bytes = 0;

    // A capture id beyond the table selects none and still re-acquires.
    int32_t n = int32_t(directSoundCaptureTable().size());
    uint8_t entry[kAudioInDeviceEntryBytes] = {};
    putI32(entry, n + 3);
    EXPECT_EQ(port->setProperty("AudioInDevice", entry, sizeof entry), AudioOk);
    EXPECT_TRUE(port->isAcquired());
    bytes = sizeof entry;
    ASSERT_EQ(port->getProperty("ActiveAudioInDevice", entry, &bytes), AudioOk);
    EXPECT_EQ(getI32(entry), -1);
    int32_t infoSize = 0, settable = 0;
    ASSERT_EQ(port->propertyInfo("AudioInDeviceList", &infoSize, &settable), AudioOk);
    EXPECT_EQ(infoSize, 68 * (n + 1));

    // Nothing in use: nothing to start.
    ASSERT_EQ(setRecord(*port, "EnableAudioPort", false, 0, true, false), AudioOk);
    ASSERT_EQ(setRecord(*port, "EnableAudioPort", false, 1, true, false), AudioOk);
    EXPECT_EQ(port->prime(true), AudioErrUnknownProperty);
    EXPECT_FALSE(port->isPrimed());
}

// Choosing the capture of a released port only records the choice: the port
// neither connects nor builds anything until it is acquired, and is then
// built with that capture.
TEST(DirectSoundPort, CaptureChosenWhileReleasedWaitsForTheAcquire)
{
    REQUIRE_PULSEAUDIO();
    PulseTestServer server;
    ASSERT_TRUE(server.ready()) << server.log();
    auto port = pulsePortFor(PulseTestServer::kSink44);
    ASSERT_TRUE(port);
    const int32_t monitor = captureIndexOf(std::string(PulseTestServer::kSink48) + ".monitor");
    ASSERT_GE(monitor, 0);
    auto choose = [&](int32_t id) {
        uint8_t entry[kAudioInDeviceEntryBytes] = {};
        putI32(entry, id);
        return port->setProperty("AudioInDevice", entry, sizeof entry);
    };
    auto portListSize = [&] {
        int32_t size = 0, settable = 0;
        return port->propertyInfo("PortDescription", &size, &settable) == AudioOk ? size : -1;
    };
    ASSERT_EQ(choose(monitor), AudioOk);
    EXPECT_FALSE(port->isAcquired());
    EXPECT_EQ(portListSize(), -1);
    uint8_t active[kAudioInDeviceEntryBytes];
    uint32_t bytes = sizeof active;
    ASSERT_EQ(port->getProperty("ActiveAudioInDevice", active, &bytes), AudioOk);
    EXPECT_EQ(getI32(active), monitor);

    ASSERT_EQ(port->acquire(true), AudioOk);
    EXPECT_EQ(portListSize(), int32_t(4 + kAudioPortRecordBytes * 4));
    // Released again, the capture is taken back the same way.
    ASSERT_EQ(port->acquire(false), AudioOk);
    ASSERT_EQ(choose(-1), AudioOk);
    EXPECT_FALSE(port->isAcquired());
    ASSERT_EQ(port->acquire(true), AudioOk);
    EXPECT_EQ(portListSize(), int32_t(4 + kAudioPortRecordBytes * 2));
    // An acquired port is rebuilt with the capture at once.
    ASSERT_EQ(choose(monitor), AudioOk);
    EXPECT_TRUE(port->isAcquired());
    EXPECT_EQ(portListSize(), int32_t(4 + kAudioPortRecordBytes * 4));
}

namespace {

class DirectSoundStream : public ::testing::TestWithParam<const char*> {};

} // namespace

TEST_P(DirectSoundStream, PlaysSampleExactAndHearsItsOwnMonitor)
{
    REQUIRE_PULSEAUDIO();
    PulseTestServer server;
    ASSERT_TRUE(server.ready()) << server.log();
    const std::string sink = GetParam();
    const uint32_t rate = sink == PulseTestServer::kSink44 ? 44100 : 48000;
    auto port = pulsePortFor(sink);
    ASSERT_TRUE(port);
    int32_t monitor = captureIndexOf(sink + ".monitor");
    ASSERT_GE(monitor, 0);
    uint8_t entry[kAudioInDeviceEntryBytes] = {};
    putI32(entry, monitor);
    ASSERT_EQ(port->setProperty("AudioInDevice", entry, sizeof entry), AudioOk);
    ASSERT_EQ(port->acquire(true), AudioOk);
    ASSERT_EQ(setScalar(*port, "SampleRate", rate), AudioOk);
    // A generous latency keeps a loaded test machine from underrunning.
    ASSERT_EQ(setScalar(*port, "Latency", 400), AudioOk);
    ASSERT_EQ(setRecord(*port, "PortDescription", true, 0, true, true), AudioOk);
    ASSERT_EQ(setRecord(*port, "PortDescription", true, 1, true, true), AudioOk);

    RampClient client;
    client.signal = wordSample;
    port->setCallback(RampClient::callback, reinterpret_cast<uintptr_t>(&client), 0);
    const size_t want = rate / 2;
    // The input hears the output after the capture's lead and the output's
    // latency, well under a second each.
    constexpr uint32_t kHeardSeconds = 3;
    MonitorRecorder recorder(sink, rate, want * 2);
    ASSERT_TRUE(recorder.ok());
    ASSERT_EQ(port->prime(true), AudioOk);
    bool done = ServerProcess::waitFor(
        [&] { return recorder.frames() >= want * 2 && client.inputFrames.load() >= kHeardSeconds * rate; }, 20000);
    size_t heard = client.inputFrames.load();
    ASSERT_EQ(port->prime(false), AudioOk);
    ASSERT_TRUE(done) << recorder.frames() << " " << heard;

    EXPECT_GT(checkWords(recorder.words(), recorder.frames()), long(want / 2));
    std::vector<int16_t> input(heard * 2);
    for (size_t i = 0; i < heard; ++i)
        for (int c = 0; c < 2; ++c)
            input[2 * i + size_t(c)] = int16_t(client.recorded[c][i] * 32768.0f);
    EXPECT_GT(checkWords(input.data(), heard), long(rate / 2));
}

INSTANTIATE_TEST_SUITE_P(Rates, DirectSoundStream,
                         ::testing::Values(PulseTestServer::kSink44, PulseTestServer::kSink48),
                         [](const auto& info) { return std::string(info.param); });

TEST(DirectSoundPort, CaptureThatNeverDeliversIsGivenUp)
{
    REQUIRE_PULSEAUDIO();
    if (!programAvailable("pactl"))
        GTEST_SKIP() << "pactl is not installed on this machine";
    PulseTestServer server;
    ASSERT_TRUE(server.ready()) << server.log();
    // The 48 kHz sink sleeps, so its monitor delivers nothing.
    ASSERT_EQ(std::system((std::string("pactl suspend-sink ") + PulseTestServer::kSink48 + " 1").c_str()), 0);
    auto port = pulsePortFor(PulseTestServer::kSink44);
    ASSERT_TRUE(port);
    uint8_t entry[kAudioInDeviceEntryBytes] = {};
    putI32(entry, captureIndexOf(std::string(PulseTestServer::kSink48) + ".monitor"));
    ASSERT_EQ(port->setProperty("AudioInDevice", entry, sizeof entry), AudioOk);
    ASSERT_EQ(port->acquire(true), AudioOk);
    ASSERT_EQ(setRecord(*port, "PortDescription", true, 0, true, true), AudioOk);
    RampClient client;
    client.signal = wordSample;
    port->setCallback(RampClient::callback, reinterpret_cast<uintptr_t>(&client), 0);
    MonitorRecorder recorder(PulseTestServer::kSink44, 44100, 44100);
    const int64_t start = platform::monotonicMicroseconds();
    ASSERT_EQ(port->prime(true), AudioOk);
    // Blocks start after the capture's bounded wait.
    bool playing = ServerProcess::waitFor([&] { return client.blocks.load() > 0; },
                                          DirectSoundPort::kCaptureGiveUpMs + 3000);
    const int64_t waitedMs = (platform::monotonicMicroseconds() - start) / 1000;
    ASSERT_EQ(port->prime(false), AudioOk);
    EXPECT_TRUE(playing);
    EXPECT_GE(waitedMs, DirectSoundPort::kCaptureGiveUpMs - 100) << "the capture must really have delivered nothing";
    EXPECT_EQ(port->acquire(false), AudioOk);
}

// A block length asked for while the stream plays waits for the next start:
// the server's thread goes on with the block it has, and a length of 0 is
// refused.
TEST(DirectSoundPort, EveryBlockCarriesTheOutputsInUseFromTheFirstOn)
{
    // The server asks for the first blocks while the stream is being made;
    // a block without outputs would tell a client (the engine's) that the
    // device has none.
    REQUIRE_PULSEAUDIO();
    PlayingPort rig;
    ASSERT_TRUE(rig.open(PulseTestServer::kSink44, true));
    ASSERT_EQ(rig.port->prime(true), AudioOk);
    ASSERT_TRUE(rig.playsOn(3));
    ASSERT_EQ(rig.port->prime(false), AudioOk);
    EXPECT_EQ(rig.client.fewestOutputs.load(), 2);
}

TEST(DirectSoundPort, BufferSizeSetWhilePlayingWaitsForTheNextStart)
{
    REQUIRE_PULSEAUDIO();
    PlayingPort rig;
    ASSERT_TRUE(rig.open(PulseTestServer::kSink44, false));
    DirectSoundPort& port = *rig.port;
    ASSERT_EQ(port.prime(true), AudioOk);
    ASSERT_TRUE(rig.playsOn(3));
    const uint32_t first = rig.client.lastFrames.load();
    ASSERT_NE(first, 256u);

    EXPECT_EQ(setScalar(port, "BufferSize", 0), AudioErrBadArgument);
    ASSERT_EQ(setScalar(port, "BufferSize", 256), AudioOk);
    EXPECT_EQ(getScalarValue(port, "BufferSize"), 256u);
    ASSERT_TRUE(rig.playsOn(5)) << "the stream goes on";
    EXPECT_EQ(rig.client.lastFrames.load(), first);
    ASSERT_EQ(port.prime(false), AudioOk);

    ASSERT_EQ(port.prime(true), AudioOk);
    ASSERT_TRUE(rig.playsOn(3));
    EXPECT_EQ(rig.client.lastFrames.load(), 256u);
    ASSERT_EQ(port.prime(false), AudioOk);
}

// A rate change while the stream plays restarts it at the new rate.
TEST(DirectSoundPort, RateChangeWhilePlayingRestartsTheStream)
{
    REQUIRE_PULSEAUDIO();
    PlayingPort rig;
    ASSERT_TRUE(rig.open(PulseTestServer::kSink48, true));
    DirectSoundPort& port = *rig.port;
    ASSERT_EQ(setScalar(port, "Latency", 400), AudioOk);
    rig.client.signal = wordSample;
    ASSERT_EQ(port.prime(true), AudioOk);
    ASSERT_TRUE(rig.playsOn(3));
    ASSERT_EQ(setScalar(port, "SampleRate", 48000), AudioOk);
    EXPECT_TRUE(port.isPrimed());
    EXPECT_EQ(getScalarValue(port, "SampleRate"), 48000u);
    ASSERT_TRUE(rig.playsOn(5));
    MonitorRecorder recorder(PulseTestServer::kSink48, 48000, 4800);
    ASSERT_TRUE(recorder.ok());
    ASSERT_TRUE(ServerProcess::waitFor([&] { return recorder.frames() >= 4800; }, 10000));
    ASSERT_EQ(port.prime(false), AudioOk);
    // The signal arrives word for word: the stream runs at the sink's rate.
    EXPECT_GT(checkWords(recorder.words(), recorder.frames()), 2400);
}

// The server goes away while the stream plays: the port says its device is
// lost (the program then tells the user and plays on on the silent clock),
// and lets go of it without waiting on the gone server.
TEST(DirectSoundPort, AServerThatGoesAwayWhilePlayingLosesTheDevice)
{
    REQUIRE_PULSEAUDIO();
    PlayingPort rig;
    ASSERT_TRUE(rig.open(PulseTestServer::kSink44, true));
    DirectSoundPort& port = *rig.port;
    EXPECT_EQ(getScalarValue(port, kDeviceLostProperty), 0u) << "acquired, not yet playing";
    ASSERT_EQ(port.prime(true), AudioOk);
    ASSERT_TRUE(rig.playsOn(3));
    EXPECT_EQ(getScalarValue(port, kDeviceLostProperty), 0u);

    rig.server.kill();
    EXPECT_TRUE(ServerProcess::waitFor([&] { return getScalarValue(port, kDeviceLostProperty) == 1u; }, 5000));
    EXPECT_EQ(port.prime(false), AudioOk);
    EXPECT_EQ(port.acquire(false), AudioOk);
    EXPECT_EQ(getScalarValue(port, kDeviceLostProperty), 0u) << "a released port holds no device to lose";
}
