/*
 * Checks the ASIO-style driver and port that run on JACK, from plain lookups that need no server
 * up to streams through private jackd processes. In the streaming tests a port is acquired,
 * channels are enabled and prime starts the callbacks; a ramp client on our side and a recorder on
 * the server's side then exchange known ramps, and the longest checks count how much of a ramp
 * arrived intact. Callbacks run on JACK's threads, so the tests poll counters with a time limit
 * instead of assuming progress. Tests that need jackd skip themselves where it is not installed.
 * The last tests cover how running servers are found.
 */
#include "audio/AsioPort.h"
#include "audio/AudioSystem.h"
#include "platform/Clock.h"

#include "JackTestRig.h"
#include "RampClient.h"

#include "PortProperties.h"
#include "support/DebugLines.h"
#include "support/EnvironmentScope.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace audio;

namespace {



// For waits on things that offer no condition to poll, such as the server's reordering of clients
// after new connections.
constexpr int kSettleMs = 200;

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: inside a
// helper it would leave the helper and the test would run on.
#define REQUIRE_JACKD()                                        \
    if (!programAvailable("jackd"))                            \
        GTEST_SKIP() << "jackd is not installed on this machine"

// A private server and our port on it, acquired, with the ramp client as
// its callback.
struct JackPortRig {
    std::unique_ptr<JackTestServer> server;
    std::unique_ptr<AsioPort> port;
    // The port's callback gets this object's address, so it has to outlive the port's last
    // callback.
    RampClient client;

    ::testing::AssertionResult open(int rate, int period)
    {
        // The server must be ready before the port tries to join it by name; if it is not, its log
        // becomes the failure message.
        server = std::make_unique<JackTestServer>(rate, period);
        if (!server->ready())
            return ::testing::AssertionFailure() << server->log();
        port = std::make_unique<AsioPort>(PortKind::Audio, server->name(), 0);
        // Servers of parallel tests starting and stopping can make a join
        // fail for a moment.
        int32_t r = AudioOk;
        // Up to three tries, with 100 ms after each failure. r keeps the last result, so the
        // message below gives the reason the final try failed.
        for (int attempt = 0; attempt < 3; ++attempt) {
            if ((r = port->acquire(true)) == AudioOk)
                break;
            platform::sleepMilliseconds(100);
        }
        if (r != AudioOk)
            return ::testing::AssertionFailure() << "acquire gave " << r;
        // The address travels as an integer and comes back with the callbacks, so the rig must
        // stay in place while the port exists.
        port->setCallback(RampClient::callback, reinterpret_cast<uintptr_t>(&client), 0);
        return ::testing::AssertionSuccess();
    }
    // Left to themselves, members go in reverse order of declaration, and client would be
    // destroyed while the port could still call it. Resetting the port first ends the callbacks,
    // and the server goes after its client has left.
    ~JackPortRig()
    {
        port.reset();
        server.reset();
    }
};

} // namespace

TEST(AsioDriver, SampleTypesHaveTheirSizes)
{
    // Sizes are those of the container in the buffer, not of the significant bits: AsioInt32Lsb16
    // takes four bytes, packed AsioInt24Lsb three. Types the lookup does not know, such as 5 and
    // 99, give 0.
    struct Case {
        int32_t type, bytes;
    } cases[] = {{AsioInt16Lsb, 2}, {AsioInt16Msb, 2}, {AsioInt24Lsb, 3}, {AsioInt32Lsb, 4}, {AsioFloat32Lsb, 4},
                 {AsioFloat64Lsb, 8}, {AsioInt32Lsb16, 4}, {26, 4}, {AsioInt32Msb24, 4}, {5, 0}, {99, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(asioSampleBytes(c.type), c.bytes) << c.type;
}

TEST(AsioDriver, AnswersDriverMessages)
{
    // The driver is not loaded here: these answers need no server.
    AsioDriver driver("none", 0);
    // A selector query asks whether a message is understood. Buffer size changes are declined and
    // time info is accepted.
    EXPECT_EQ(driver.asioMessage(AsioSelectorSupported, AsioBufferSizeChange), 0);
    EXPECT_EQ(driver.asioMessage(AsioSelectorSupported, AsioSupportsTimeInfo), 1);
    EXPECT_EQ(driver.asioMessage(AsioEngineVersion, 0), 2);
    EXPECT_EQ(driver.asioMessage(AsioMmcCommand, 0), 0);
    EXPECT_FALSE(driver.resetRequested());
    // The request is acknowledged with 1 and remembered in a flag, which the owner reads through
    // resetRequested.
    EXPECT_EQ(driver.asioMessage(AsioResetRequest, 0), 1);
    EXPECT_TRUE(driver.resetRequested());
}

TEST(AsioDriver, MissingServerIsNotPresent)
{
    AsioDriver driver("gw-no-such-server", 0);
    EXPECT_EQ(driver.load(true), AsioErrNotPresent);
    EXPECT_FALSE(driver.isLoaded());
    // Starting a driver that did not load is a bad argument, whereas asking it for counts reports
    // the missing device.
    EXPECT_EQ(driver.start(true), AudioErrBadArgument);
    // A non-zero start value shows that the failing call also clears its output.
    int32_t n = 7;
    EXPECT_EQ(driver.inputCount(&n), AsioErrNotPresent);
    EXPECT_EQ(n, 0);
}

TEST(AsioPort, ConvertersFollowTheSampleType)
{
    // The result is empty when there is no converter for the type, so it has to be tested before
    // it is dereferenced.
    auto in16 = AsioPort::converterFor(AsioInt16Lsb, true);
    ASSERT_TRUE(in16);
    int16_t device = 16384;
    float value = 0;
    const void* src[] = {&device};
    void* dst[] = {&value};
    (*in16)(src, 0, dst, 0, 1);
    // Full scale is 32768, so 16384 / 32768 = 0.5, which a float holds exactly.
    EXPECT_EQ(value, 0.5f);
    auto outFloat = AsioPort::converterFor(AsioFloat32Lsb, false);
    ASSERT_TRUE(outFloat);
    float f = 0.25f, out = 0;
    const void* fs[] = {&f};
    void* fd[] = {&out};
    (*outFloat)(fs, 0, fd, 0, 1);
    EXPECT_EQ(out, 0.25f);
    // Types this side cannot convert stay silent instead of turning to noise.
    EXPECT_FALSE(AsioPort::converterFor(AsioFloat64Lsb, true));
    EXPECT_FALSE(AsioPort::converterFor(AsioInt32Msb, false));
}

TEST(AsioPort, ReleasedPortAnswersOnlyNameAndDescription)
{
    AsioPort port(PortKind::Audio, "gw-no-such-server", 0);
    // Both start at 9, so a size of 0 below was written by the failing call.
    int32_t size = 9, settable = 9;
    EXPECT_EQ(port.propertyInfo("PortDescription", &size, &settable), AudioErrBadArgument);
    EXPECT_EQ(size, 0);
    uint8_t buffer[200];
    // The buffer has room to spare, so a refusal here comes from the port not being acquired; the
    // byte count is cleared as well.
    uint32_t bytes = sizeof buffer;
    EXPECT_EQ(port.getProperty("PortDescription", buffer, &bytes), AudioErrBadArgument);
    EXPECT_EQ(bytes, 0u);
    bytes = 8;
    ASSERT_EQ(port.getProperty("DeviceDescription", buffer, &bytes), AudioOk);
    EXPECT_EQ(getU32(buffer + 4), 1u);
    // Releasing a port that is not held is an error, while acquiring it fails for a different
    // reason: there is no such server.
    EXPECT_EQ(port.acquire(false), AudioErrBadArgument);
    EXPECT_EQ(port.acquire(true), AsioErrNotPresent);
}

// Every running server is listed; the default device is the server a JACK
// client joins when it names none: JACK_DEFAULT_SERVER's (else "default").
TEST(AsioPort, TheServerJackClientsJoinIsTheDefaultDevice)
{
    REQUIRE_JACKD();
    // Two servers are needed: with a single one, the default could not be told from the sole
    // choice.
    JackTestServer server(48000, 256);
    ASSERT_TRUE(server.ready()) << server.log();
    JackTestServer other(48000, 256);
    ASSERT_TRUE(other.ready()) << other.log();
    setDeviceEnumerator(nullptr);
    // Finds a port by device name and returns its handle, or 0 when none matches. The buffer is
    // zeroed and its size given one short, so the name stays terminated.
    const auto handleOf = [](const std::string& wanted) {
        for (const auto& port : audioSystem()->ports()) {
            char name[256] = {};
            uint32_t size = sizeof name - 1;
            if (port->getProperty("DeviceName", name, &size) == AudioOk && wanted == name)
                return port->portHandle();
        }
        return 0;
    };
    for (const JackTestServer* named : {&server, &other}) {
        // The variable has to be set before audioSystemInit, and the system is shut down at the
        // end of each round so that the next one looks again.
        EnvironmentScope chosen({{"JACK_DEFAULT_SERVER", named->name()}});
        ASSERT_EQ(audioSystemInit(0x10001, 0), AudioOk);
        int32_t def = 0;
        audioGetDefaultDevice(&def);
        // Both servers must be listed before the default is compared; otherwise a missing one
        // would give handle 0 and could match a default of 0.
        EXPECT_NE(handleOf(server.name()), 0);
        EXPECT_NE(handleOf(other.name()), 0);
        EXPECT_EQ(def, handleOf(named->name())) << named->name();
        audioSystemExit();
    }
    // A default server that does not run makes neither the default.
    EnvironmentScope nobody({{"JACK_DEFAULT_SERVER", uniqueServerName("gwnobody")}});
    ASSERT_EQ(audioSystemInit(0x10001, 0), AudioOk);
    int32_t def = 0;
    audioGetDefaultDevice(&def);
    EXPECT_NE(def, handleOf(server.name()));
    EXPECT_NE(def, handleOf(other.name()));
    // The server is still offered, so the inequalities above do not hold merely because its handle
    // was 0.
    EXPECT_NE(handleOf(server.name()), 0);
    audioSystemExit();
}

TEST(AsioPort, PropertiesOfAnAcquiredPort)
{
    REQUIRE_JACKD();
    JackPortRig rig;
    ASSERT_TRUE(rig.open(44100, 128));
    AsioPort& port = *rig.port;
    // Acquiring a port that is already held succeeds.
    EXPECT_EQ(port.acquire(true), AudioOk);

    int32_t size = 0, settable = 0;
    ASSERT_EQ(port.propertyInfo("PortDescription", &size, &settable), AudioOk);
    // A four-byte count followed by 80 bytes for each of four channels: 4 + 4 * 80 = 324.
    EXPECT_EQ(size, 4 + 80 * 4);
    std::vector<uint8_t> list(static_cast<size_t>(size), 0);
    uint32_t bytes = uint32_t(size);
    ASSERT_EQ(port.getProperty("PortDescription", list.data(), &bytes), AudioOk);
    ASSERT_EQ(getU32(list.data()), 4u);
    // Inputs come before outputs: with two of each, record 0 is the first capture channel and
    // record 2 the first playback channel.
    PortDescriptionRecord first = portRecordAt(list.data(), 0), third = portRecordAt(list.data(), 2);
    EXPECT_EQ(first.direction, 0);
    EXPECT_STREQ(first.name, "capture_1");
    EXPECT_EQ(third.direction, 1);
    EXPECT_STREQ(third.name, "playback_1");
    // Channels of a newly acquired port are active but not enabled; a client has to enable those
    // it wants.
    EXPECT_TRUE(first.active);
    EXPECT_FALSE(first.enabled);

    EXPECT_EQ(getScalarValue(port, "SampleRate"), 44100u);
    EXPECT_EQ(getScalarValue(port, "BufferSize"), 128u);
    ASSERT_EQ(port.propertyInfo("SampleRateList", &size, &settable), AudioOk);
    EXPECT_EQ(size, 12);
    EXPECT_EQ(settable, 0);
    ASSERT_EQ(port.propertyInfo("ClockList", &size, &settable), AudioOk);
    EXPECT_EQ(size, 136);
    EXPECT_EQ(settable, 0);

    // Nothing enabled: the stream lists no channel.
    ASSERT_EQ(port.propertyInfo("StreamDescription", &size, &settable), AudioOk);
    EXPECT_EQ(size, 28);
    ASSERT_EQ(setRecord(port, "EnableAudioPort", false, 1, true, true), AudioOk);
    ASSERT_EQ(port.propertyInfo("StreamDescription", &size, &settable), AudioOk);
    // The one enabled channel adds 16 bytes: 28 + 16 = 44.
    ASSERT_EQ(size, 44);
    std::vector<uint8_t> stream(44);
    bytes = 44;
    ASSERT_EQ(port.getProperty("StreamDescription", stream.data(), &bytes), AudioOk);
    EXPECT_EQ(getU32(stream.data()), 1u);
    EXPECT_EQ(getU32(stream.data() + 4), 128u);
    EXPECT_EQ(getU32(stream.data() + 8), 44100u);
    EXPECT_EQ(stream[12], 1);
    EXPECT_EQ(getI32(stream.data() + 16), 0);
    EXPECT_EQ(getI32(stream.data() + 20), 1);

    // A record beyond the channels is skipped; a single-record get reports flags.
    EXPECT_EQ(setRecord(port, "PortDescription", false, 7, true, true), AudioOk);
    uint8_t active = 0, enabled = 0;
    ASSERT_EQ(queryRecord(port, false, 1, &active, &enabled), AudioOk);
    EXPECT_EQ(active, 1);
    EXPECT_EQ(enabled, 1);
    // Two records need a value of two records' size.
    uint8_t two[kAudioPortRecordBytes] = {};
    putU32(two, 2);
    bytes = sizeof two;
    EXPECT_EQ(port.getProperty("PortDescription", two, &bytes), AudioErrBadArgument);

    // The server's rate only.
    uint8_t rate[4];
    putU32(rate, 48000);
    // The rate belongs to the server: 48000 is refused while it runs at 44100, and setting the
    // current rate is accepted.
    EXPECT_NE(port.setProperty("SampleRate", rate, 4), AudioOk);
    putU32(rate, 44100);
    EXPECT_EQ(port.setProperty("SampleRate", rate, 4), AudioOk);
    EXPECT_EQ(port.acquire(false), AudioOk);
    EXPECT_FALSE(port.isAcquired());
}

namespace {

struct Stream {
    int rate, period;
};

class AsioStream : public ::testing::TestWithParam<Stream> {};

} // namespace

TEST_P(AsioStream, RampArrivesSampleExactBothWays)
{
    REQUIRE_JACKD();
    JackPortRig rig;
    ASSERT_TRUE(rig.open(GetParam().rate, GetParam().period));
    AsioPort& port = *rig.port;
    RampClient& client = rig.client;
    JackTestServer& server = *rig.server;
    // Enabled before prime, so the stream starts with its channels in place.
    for (bool input : {true, false})
        for (uint32_t c = 0; c < 2; ++c)
            ASSERT_EQ(setRecord(port, "EnableAudioPort", input, c, true, true), AudioOk);
    ASSERT_EQ(port.prime(true), AudioOk);
    EXPECT_TRUE(port.isPrimed());

    // The client records nothing until the connections are made and settled, so its buffers do not
    // begin with the silence before them.
    client.recording = false;
    JackRecorder recorder(server.name());
    ASSERT_TRUE(recorder.ok());
    ASSERT_TRUE(recorder.connectTo("Gustwhirler"));
    // The two clients feed each other; the server settles their order after
    // the connections, so recording starts a little later.
    platform::sleepMilliseconds(kSettleMs);
    recorder.startRecording();
    client.recording = true;
    // A quarter of a second: 11025 frames at 44100, 12000 at 48000, 24000 at 96000.
    const size_t want = size_t(GetParam().rate) / 4;
    ASSERT_TRUE(ServerProcess::waitFor(
        [&] { return recorder.recordedFrames() >= want && client.inputFrames.load() >= want; }, 10000));
    // The counts are taken before the stop, so the checks below look at frames recorded while the
    // stream was running.
    size_t played = recorder.recordedFrames(), heard = client.inputFrames.load();
    ASSERT_EQ(port.prime(false), AudioOk);
    EXPECT_EQ(client.lastFrames.load(), uint32_t(GetParam().period));
    for (int c = 0; c < 2; ++c) {
        // More than half of the wanted frames must form a ramp, which is 5512 at 44100. The margin
        // leaves room for the start, before the other side's ramp has arrived.
        EXPECT_GT(checkRamp(recorder.recorded(c), c, played), long(want / 2)) << "output " << c;
        EXPECT_GT(checkRamp(client.recorded[c], c, heard), long(want / 2)) << "input " << c;
    }
}

INSTANTIATE_TEST_SUITE_P(RatesAndBuffers, AsioStream,
                         ::testing::Values(Stream{44100, 64}, Stream{48000, 256}, Stream{96000, 1024}),
                         [](const auto& info) {
                             // Test names may hold letters, digits and underscores, hence
                             // "44100_64".
                             return std::to_string(info.param.rate) + "_" + std::to_string(info.param.period);
                         });

TEST(AsioPort, ServerBufferChangeKeepsTheStreamWhole)
{
    REQUIRE_JACKD();
    JackPortRig rig;
    ASSERT_TRUE(rig.open(48000, 256));
    AsioPort& port = *rig.port;
    RampClient& client = rig.client;
    JackTestServer& server = *rig.server;
    ASSERT_EQ(setRecord(port, "EnableAudioPort", false, 0, true, true), AudioOk);
    ASSERT_EQ(port.prime(true), AudioOk);
    JackRecorder recorder(server.name());
    ASSERT_TRUE(recorder.connectTo("Gustwhirler"));
    platform::sleepMilliseconds(kSettleMs);
    recorder.startRecording();
    // At least 16 blocks of 256 frames are on record before the size changes.
    ASSERT_TRUE(ServerProcess::waitFor([&] { return recorder.recordedFrames() >= 4096; }, 5000));
    // The change is made through the recorder's client, so it reaches the port from the server, as
    // it would from another program.
    ASSERT_EQ(jack_set_buffer_size(recorder.client(), 512), 0);
    ASSERT_TRUE(ServerProcess::waitFor([&] { return client.lastFrames.load() == 512; }, 5000));
    size_t after = recorder.recordedFrames();
    // Counted from after the first block of 512, so at least 16 blocks of the new size follow.
    ASSERT_TRUE(ServerProcess::waitFor([&] { return recorder.recordedFrames() >= after + 8192; }, 5000));
    // The port flags a reset for its owner, yet goes on playing at the new size without waiting
    // for it.
    EXPECT_TRUE(port.resetRequested());
    EXPECT_EQ(getScalarValue(port, "BufferSize"), 512u);
    // The recording spans the change and holds at least 4096 + 8192 = 12288 frames.
    EXPECT_GT(checkRamp(recorder.recorded(0), 0, recorder.recordedFrames()), 8192);
}

TEST(AsioPort, ActivatingRestartsEnablingDoesNot)
{
    REQUIRE_JACKD();
    JackPortRig rig;
    ASSERT_TRUE(rig.open(48000, 256));
    AsioPort& port = *rig.port;
    RampClient& client = rig.client;
    // Starting needs no enabled channel; the callbacks run all the same.
    ASSERT_EQ(port.prime(true), AudioOk);
    ASSERT_TRUE(ServerProcess::waitFor([&] { return client.blocks.load() > 2; }, 5000));
    // Running with nothing enabled: the callback gets no channel.
    EXPECT_EQ(client.lastFrames.load(), 256u);
    ASSERT_EQ(setRecord(port, "EnableAudioPort", false, 0, true, true), AudioOk);
    EXPECT_TRUE(port.isPrimed());
    ASSERT_EQ(setRecord(port, "ActiveAudioPort", false, 0, false, true), AudioOk);
    EXPECT_TRUE(port.isPrimed());
    // Starts as true, so the false expected below must come from the port.
    bool active = true;
    port.isChannelActive(&active, 0, false);
    EXPECT_FALSE(active);
    // A new count is taken after the channel change, so the wait proves that blocks still arrive
    // and not merely that some arrived earlier.
    int before = client.blocks.load();
    ASSERT_TRUE(ServerProcess::waitFor([&] { return client.blocks.load() > before + 2; }, 5000));
}

TEST(AsioPort, ServerThatGoesAwayDoesNotHangTheStop)
{
    REQUIRE_JACKD();
    JackPortRig rig;
    ASSERT_TRUE(rig.open(48000, 256));
    AsioPort& port = *rig.port;
    RampClient& client = rig.client;
    JackTestServer& server = *rig.server;
    ASSERT_EQ(port.prime(true), AudioOk);
    ASSERT_TRUE(ServerProcess::waitFor([&] { return client.blocks.load() > 2; }, 5000));
    server.kill();
    // The results of stopping and releasing are not checked, as the server is gone; what counts is
    // that both calls return and leave the port stopped and released.
    port.prime(false);
    EXPECT_FALSE(port.isPrimed());
    port.acquire(false);
    EXPECT_FALSE(port.isAcquired());
}

// libjack's threads tell of a server that went away in lines of their own
// ("Cannot read socket", "CheckRes error", "read fail"); the device says it
// is lost and the program tells the user in one line of its own, so theirs
// are left out. A failing call on our own thread still has its lines.
TEST(AsioPort, AServerThatGoesAwayAddsNoLineOfLibjacks)
{
    REQUIRE_JACKD();
    JackPortRig rig;
    ASSERT_TRUE(rig.open(48000, 256));
    // Created after the port has joined, so what was printed during the start is not counted.
    DebugLines terminal;
    ASSERT_EQ(rig.port->prime(true), AudioOk);
    ASSERT_TRUE(ServerProcess::waitFor([&] { return rig.client.blocks.load() > 2; }, 5000));
    rig.server->kill();
    // The loss is polled as a property of the port, in the way the program can learn of it; a
    // failed read counts as not lost yet.
    const auto lost = [&] {
        uint32_t value = 0;
        uint32_t size = sizeof value;
        return rig.port->getProperty(kDeviceLostProperty, &value, &size) == AudioOk && value != 0;
    };
    EXPECT_TRUE(ServerProcess::waitFor(lost, 5000)) << "the loss was not noticed";
    // libjack's threads have had time to say all they say about it.
    platform::sleepMilliseconds(kSettleMs);
    rig.port->prime(false);
    rig.port->acquire(false);
    for (const std::string& line : terminal.lines())
        ADD_FAILURE() << "a line of libjack's: " << line;
    // Emptied so that the check at the end sees just the lines of the failed join.
    terminal.clear();
    jack_status_t status{};
    // JackNoStartServer keeps libjack from launching a server for the dead name, which would let
    // the join succeed. JackServerName makes it read the name from the extra argument.
    if (jack_client_t* client = jack_client_open(
            "gwlines", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
            rig.server->name().c_str()))
        jack_client_close(client);
    EXPECT_FALSE(terminal.lines().empty()) << "a failed join on our thread said nothing";
}

TEST(AsioPort, StereoPartnerGetsAPortButIsHandedOverOnlyWhenActive)
{
    REQUIRE_JACKD();
    JackPortRig rig;
    ASSERT_TRUE(rig.open(48000, 256));
    AsioPort& port = *rig.port;
    JackTestServer& server = *rig.server;
    // Channel 0 is enabled but inactive and channel 1 is enabled and active, so the pair has one
    // half that plays.
    ASSERT_EQ(setRecord(port, "PortDescription", false, 0, false, true), AudioOk);
    ASSERT_EQ(setRecord(port, "PortDescription", false, 1, true, true), AudioOk);
    ASSERT_EQ(port.prime(true), AudioOk);
    JackRecorder recorder(server.name());
    // Both outputs exist, so both connect.
    ASSERT_TRUE(recorder.connectTo("Gustwhirler"));
    platform::sleepMilliseconds(kSettleMs);
    recorder.startRecording();
    ASSERT_TRUE(ServerProcess::waitFor([&] { return recorder.recordedFrames() >= 8192; }, 5000));
    size_t n = recorder.recordedFrames();
    port.prime(false);
    // Exactly 0 is expected: not even a short stretch of ramp may reach the inactive output.
    EXPECT_EQ(checkRamp(recorder.recorded(0), 0, n), 0) << "the inactive partner plays silence";
    EXPECT_GT(checkRamp(recorder.recorded(1), 1, n), 4096);
}

// Inputs enabled while the port runs are handed over from then on, though
// the first blocks came with none.
TEST(AsioPort, InputEnabledWhileRunningIsDelivered)
{
    REQUIRE_JACKD();
    JackPortRig rig;
    ASSERT_TRUE(rig.open(48000, 256));
    AsioPort& port = *rig.port;
    RampClient& client = rig.client;
    client.recording = false;
    for (uint32_t c = 0; c < 2; ++c)
        ASSERT_EQ(setRecord(port, "EnableAudioPort", false, c, true, true), AudioOk);
    ASSERT_EQ(port.prime(true), AudioOk);
    // Some blocks pass with no input at all.
    platform::sleepMilliseconds(kSettleMs);
    // The port is already primed and is not primed again; enabling must be enough to bring the
    // inputs in.
    for (uint32_t c = 0; c < 2; ++c)
        ASSERT_EQ(setRecord(port, "EnableAudioPort", true, c, true, true), AudioOk);
    JackRecorder recorder(rig.server->name());
    ASSERT_TRUE(recorder.ok());
    ASSERT_TRUE(recorder.connectTo("Gustwhirler"));
    platform::sleepMilliseconds(kSettleMs);
    // Turned on after the connections have settled, so the recording starts with the recorder's
    // ramp on its way.
    client.recording = true;
    const size_t want = 12000;
    ASSERT_TRUE(ServerProcess::waitFor([&] { return client.inputFrames.load() >= want; }, 10000));
    const size_t heard = client.inputFrames.load();
    port.prime(false);
    for (int c = 0; c < 2; ++c)
        EXPECT_GT(checkRamp(client.recorded[c], c, heard), long(want / 2)) << "input " << c;
}

// A JACK service that keeps no socket where servers are looked for (as
// PipeWire's does) is still offered: the default server, when a client can
// reach it. The default server heads the list of servers offered.
TEST(JackServers, DefaultServerIsTriedWhenNoSocketIsFound)
{
    REQUIRE_JACKD();
    JackTestServer server(48000, 256);
    ASSERT_TRUE(server.ready()) << server.log();
    TempDir noSockets;
    const char* old = std::getenv("JACK_DEFAULT_SERVER");
    // Copied because setenv may invalidate the pointer getenv returned; from here on old just
    // tells whether the variable was set.
    const std::string saved = old ? old : "";
    setenv("JACK_DEFAULT_SERVER", server.name().c_str(), 1);
    EXPECT_EQ(platform::defaultJackServer(), server.name());
    // The folder is empty, so the one server listed was found by trying the default name.
    EXPECT_EQ(platform::reachableJackServers(noSockets.path()), std::vector<std::string>{server.name()});
    // Among the sockets of every running server it heads the list.
    const std::vector<std::string> all = platform::reachableJackServers();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front(), server.name());
    // The server is found both as the default and by its socket, and must be listed once.
    EXPECT_EQ(std::count(all.begin(), all.end(), server.name()), 1);
    setenv("JACK_DEFAULT_SERVER", uniqueServerName("gwnobody").c_str(), 1);
    // With no socket and a default that cannot be reached, the list is empty rather than offering
    // a dead name.
    EXPECT_TRUE(platform::reachableJackServers(noSockets.path()).empty());
    if (old)
        setenv("JACK_DEFAULT_SERVER", saved.c_str(), 1);
    else
        unsetenv("JACK_DEFAULT_SERVER");
    // Where sockets are found they are the list.
    auto listed = platform::reachableJackServers();
    EXPECT_NE(std::find(listed.begin(), listed.end(), server.name()), listed.end());
}

// A server that crashed leaves its socket behind: a socket nobody listens
// on is not offered as a server (opening it would fail without a word).
TEST(JackServers, ASocketNobodyListensOnIsNoServer)
{
    TempDir folder;
    // Makes a socket file named as a JACK server's would be, jack_<server>_<uid>_0, and returns
    // its descriptor. Binding creates the file but accepts no connections until listen is called.
    const auto bound = [&](const std::string& server) {
        const std::string path = folder.path() + "/jack_" + server + "_" + std::to_string(getuid()) + "_0";
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
        return fd;
    };
    const int live = bound("live");
    // Listening is enough for a connection attempt to succeed; nothing has to accept it.
    ASSERT_EQ(listen(live, 1), 0);
    close(bound("crashed")); // the file stays, nobody listens
    // Both files are in the folder, but just the bare name of the listening one comes back. Its
    // descriptor has to stay open until after this check.
    EXPECT_EQ(platform::runningJackServers(folder.path()), std::vector<std::string>{"live"});
    close(live);
}
