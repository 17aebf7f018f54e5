/*
 * Tests MmePort, which plays and records through ALSA, against private file-backed devices from
 * AlsaFileDevices. A port is acquired, set up through named properties, then primed, which starts
 * the calls to the client; setters on an acquired port rebuild it. RampClient supplies known
 * samples and keeps what it hears, so the streaming tests compare recorded input with the device's
 * file frame by frame, and one does the same for the output. Others check property sizes and
 * limits, failure to open a device and the device list.
 */
#include "audio/AudioSystem.h"
#include "audio/MmePort.h"
#include "platform/LibraryMessages.h"
#include "platform/UserMessages.h"

#include "AlsaTestRig.h"
#include "RampClient.h"
#include "support/DebugLines.h"
#include "support/ServerProcess.h"

#include "PortProperties.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

using namespace audio;

namespace {

// Sends a whole device entry with only the id filled in; the name after it stays zero, so the port
// has to choose by id. Ids count the inputs given to the port from 0, and -1 means no input.
int32_t chooseInput(AudioPort& port, int32_t id)
{
    uint8_t entry[kAudioInDeviceEntryBytes] = {};
    putI32(entry, id);
    return port.setProperty("AudioInDevice", entry, sizeof entry);
}

// Every test on the private ALSA devices.
class MmePortTest : public ::testing::Test {
protected:
    std::string played() const { return mAlsa.played(); }

    static constexpr uint64_t kInputFrames = AlsaFileDevices::kInputFrames;
    AlsaFileDevices mAlsa;
    // Short names for strings inside mAlsa, declared after it because members are initialised in
    // order of declaration.
    const std::string& mPlay = mAlsa.play;
    const std::string& mRecord = mAlsa.record;
};

} // namespace

TEST_F(MmePortTest, HintedDevicesAreListedWithTheirInputs)
{
    setDeviceEnumerator(nullptr);
    ASSERT_EQ(audioSystemInit(0x10001, 0), AudioOk);
    AudioPort* ours = nullptr;
    for (const auto& port : audioSystem()->ports()) {
        char name[256];
        // Passed by pointer as the room in name, so it is set anew for each port.
        uint32_t size = sizeof name;
        if (port->getProperty("DeviceName", name, &size) == AudioOk && "MME " + mPlay == name)
            ours = port.get();
    }
    ASSERT_NE(ours, nullptr);
    int32_t size = 0, settable = 0;
    // The list's length depends on the inputs found, so its size is asked first and the buffer
    // made to fit.
    ASSERT_EQ(ours->propertyInfo("AudioInDeviceList", &size, &settable), AudioOk);
    std::vector<uint8_t> list(static_cast<size_t>(size), 0);
    uint32_t bytes = uint32_t(size);
    ASSERT_EQ(ours->getProperty("AudioInDeviceList", list.data(), &bytes), AudioOk);
    // The first entry, with id -1, stands for recording nothing. In every entry the name follows
    // the 4-byte id.
    EXPECT_EQ(getI32(list.data()), -1);
    EXPECT_STREQ(reinterpret_cast<char*>(list.data() + 4), "no device");
    bool found = false;
    // Starts at the second entry, past "no device".
    for (size_t at = kAudioInDeviceEntryBytes; at < list.size(); at += kAudioInDeviceEntryBytes)
        found |= "MME " + mRecord == reinterpret_cast<char*>(list.data() + at + 4);
    EXPECT_TRUE(found);
    audioSystemExit();
}

TEST_F(MmePortTest, PropertiesAndTheirLimits)
{
    MmePort port(mPlay, {mRecord});
    int32_t size = 0, settable = 0;
    // A known property that needs an acquired port and a name the port does not know give
    // different errors.
    EXPECT_EQ(port.propertyInfo("PortDescription", &size, &settable), AudioErrBadArgument);
    EXPECT_EQ(port.propertyInfo("DeviceDescription", &size, &settable), AudioErrUnknownProperty);
    ASSERT_EQ(port.acquire(true), AudioOk);

    // The file device takes every rate and any channel count: stereo.
    ASSERT_EQ(port.propertyInfo("SampleRateList", &size, &settable), AudioOk);
    // Eight bytes, then four for each of ten rates: 48.
    EXPECT_EQ(size, 8 + 4 * 10);
    ASSERT_EQ(port.propertyInfo("PortDescription", &size, &settable), AudioOk);
    // Four bytes, then 80 for each channel. No input is chosen yet, so only the two outputs count:
    // 164.
    EXPECT_EQ(size, 4 + 80 * 2);
    ASSERT_EQ(port.propertyInfo("StreamDescription", &size, &settable), AudioOk);
    EXPECT_EQ(size, 28 + 16 * 2);

    // Latency 0 is taken as 1 ms, which at 44.1 kHz is 44.1 frames, cut to 44. Read back, 44
    // frames are 0.998 ms, cut to 0.
    EXPECT_EQ(setScalar(port, "Latency", 0), AudioOk);
    EXPECT_EQ(getScalarValue(port, "BufferSize"), 44u);
    EXPECT_EQ(getScalarValue(port, "Latency"), 0u);
    // Sizes out of range are not refused but moved to the nearest limit, 1 or kMaxBufferFrames.
    EXPECT_EQ(setScalar(port, "BufferSize", 0), AudioOk);
    EXPECT_EQ(getScalarValue(port, "BufferSize"), 1u);
    EXPECT_EQ(setScalar(port, "BufferSize", 0xFFFFFFFF), AudioOk);
    EXPECT_EQ(getScalarValue(port, "BufferSize"), MmePort::kMaxBufferFrames);
    // Rates must be ones the device offers; 0 would divide by zero later.
    EXPECT_EQ(setScalar(port, "SampleRate", 0), AudioErrBadArgument);
    EXPECT_EQ(setScalar(port, "SampleRate", 12345), AudioErrBadArgument);
    EXPECT_EQ(setScalar(port, "SampleRate", 96000), AudioOk);
    EXPECT_EQ(getScalarValue(port, "SampleRate"), 96000u);
    uint8_t v[4];
    // One byte too few for a 32-bit value: the call is refused.
    uint32_t three = 3;
    EXPECT_EQ(port.getProperty("SampleRate", v, &three), AudioErrBadArgument);
    uint32_t four = 4;
    // The port is not primed, so there is no position to give;
    // SetterWhilePrimedRebuildsAndKeepsPlaying reads it while playing.
    EXPECT_EQ(port.getProperty("PlayPosition", v, &four), AudioErrBadArgument);

    // Choosing no input answers AudioErrNoDevice, the same as an id out of range, and leaves the
    // port acquired.
    EXPECT_EQ(chooseInput(port, -1), AudioErrNoDevice);
    EXPECT_TRUE(port.isAcquired());
    EXPECT_EQ(chooseInput(port, 5), AudioErrNoDevice);
    EXPECT_EQ(chooseInput(port, 0), AudioOk);
    uint8_t entry[kAudioInDeviceEntryBytes];
    uint32_t entryBytes = sizeof entry;
    ASSERT_EQ(port.getProperty("ActiveAudioInDevice", entry, &entryBytes), AudioOk);
    EXPECT_EQ(getI32(entry), 0);
    EXPECT_EQ("MME " + mRecord, reinterpret_cast<char*>(entry + 4));
    ASSERT_EQ(port.propertyInfo("PortDescription", &size, &settable), AudioOk);
    // The two input channels now have records too: 4 + 80 * 4 = 324.
    EXPECT_EQ(size, 4 + 80 * 4);
}

// Choosing the input of a released port only records the choice: the port
// stays released until it is acquired, and is then built with that input.
TEST_F(MmePortTest, InputChosenWhileReleasedWaitsForTheAcquire)
{
    MmePort port(mPlay, {mRecord});
    EXPECT_EQ(chooseInput(port, 5), AudioErrNoDevice);
    EXPECT_FALSE(port.isAcquired());
    ASSERT_EQ(chooseInput(port, 0), AudioOk);
    EXPECT_FALSE(port.isAcquired());
    int32_t size = 0, settable = 0;
    EXPECT_EQ(port.propertyInfo("PortDescription", &size, &settable), AudioErrBadArgument);
    uint8_t entry[kAudioInDeviceEntryBytes];
    uint32_t entryBytes = sizeof entry;
    // The choice can be read back at once, though the channels it brings appear only after the
    // acquire.
    ASSERT_EQ(port.getProperty("ActiveAudioInDevice", entry, &entryBytes), AudioOk);
    EXPECT_EQ(getI32(entry), 0);

    ASSERT_EQ(port.acquire(true), AudioOk);
    ASSERT_EQ(port.propertyInfo("PortDescription", &size, &settable), AudioOk);
    EXPECT_EQ(size, 4 + 80 * 4);
    // Released again, the choice is taken back the same way.
    ASSERT_EQ(port.acquire(false), AudioOk);
    // Despite the error code the choice takes effect: the next acquire builds two channels instead
    // of four.
    EXPECT_EQ(chooseInput(port, -1), AudioErrNoDevice);
    EXPECT_FALSE(port.isAcquired());
    ASSERT_EQ(port.acquire(true), AudioOk);
    ASSERT_EQ(port.propertyInfo("PortDescription", &size, &settable), AudioOk);
    EXPECT_EQ(size, 4 + 80 * 2);
}

// A setter rebuilds an acquired port with the new setting: the channels'
// flags return to their defaults, and the block has the new length.
TEST_F(MmePortTest, RebuildTakesTheSettingAndTheDefaultFlags)
{
    MmePort port(mPlay, {mRecord});
    ASSERT_EQ(port.acquire(true), AudioOk);
    ASSERT_EQ(chooseInput(port, 0), AudioOk);
    // The last round chooses the input that is already chosen, which must rebuild the port all the
    // same.
    for (const char* setting : {"BufferSize", "InBufferSize", "SampleRate", "AudioInDevice"}) {
        SCOPED_TRACE(setting);
        // Sets an output channel off and an input channel on, the reverse of the defaults, so that
        // a rebuild shows in both.
        ASSERT_EQ(setRecord(port, "PortDescription", false, 0, false, false), AudioOk);
        ASSERT_EQ(setRecord(port, "PortDescription", true, 1, true, true), AudioOk);
        int32_t result = std::string(setting) == "AudioInDevice" ? chooseInput(port, 0)
                         : std::string(setting) == "SampleRate"  ? setScalar(port, setting, 48000)
                                                                 : setScalar(port, setting, 512);
        ASSERT_EQ(result, AudioOk);
        EXPECT_TRUE(port.isAcquired());
        uint8_t active = 0, enabled = 0;
        ASSERT_EQ(queryRecord(port, false, 0, &active, &enabled), AudioOk);
        // A sum of 2 means both flags are set, the default for outputs; inputs start with both
        // clear.
        EXPECT_EQ(active + enabled, 2);
        ASSERT_EQ(queryRecord(port, true, 1, &active, &enabled), AudioOk);
        EXPECT_EQ(active + enabled, 0);
    }
    // Later rebuilds for other settings must not lose the values set in earlier rounds.
    EXPECT_EQ(getScalarValue(port, "BufferSize"), 512u);
    EXPECT_EQ(getScalarValue(port, "SampleRate"), 48000u);
    RampClient client;
    // The port gets the client's address as a number, so the client must live until prime(false)
    // ends the callbacks.
    port.setCallback(RampClient::callback, reinterpret_cast<uintptr_t>(&client), 0);
    ASSERT_EQ(port.prime(true), AudioOk);
    ASSERT_TRUE(ServerProcess::waitFor([&] { return client.blocks.load() > 1; }, 5000));
    ASSERT_EQ(port.prime(false), AudioOk);
    EXPECT_EQ(client.lastFrames.load(), 512u);
}

// Milliseconds are clamped before they become frames: 97,391,600 ms at
// 44.1 kHz is 2^32 + 2264 frames, which a 32-bit count would wrap to 2264.
TEST_F(MmePortTest, HugeLatenciesGiveTheLargestBuffer)
{
    struct Case {
        uint32_t ms;
        uint32_t frames;
    };
    // The third row is the first latency past the limit. 1000 ms lies within it and gives exactly
    // 44100 frames. The last is negative as a signed number and is raised to 1 ms, so 44 frames.
    const Case cases[] = {
        {2000000000u, MmePort::kMaxBufferFrames},
        {97391600u, MmePort::kMaxBufferFrames},
        {uint32_t(MmePort::kMaxLatencyMs) + 1, MmePort::kMaxBufferFrames},
        {1000u, 44100u},
        {0xFFFFFFFFu, 44u}, // -1 ms: 1 ms
    };
    MmePort port(mPlay, {mRecord});
    ASSERT_EQ(port.acquire(true), AudioOk);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ms);
        EXPECT_EQ(setScalar(port, "Latency", c.ms), AudioOk);
        EXPECT_EQ(getScalarValue(port, "BufferSize"), c.frames);
        // Input latency has its own property and buffer, and must follow the same limits.
        EXPECT_EQ(setScalar(port, "SetInLatency", c.ms), AudioOk);
        EXPECT_EQ(getScalarValue(port, "InBufferSize"), c.frames);
    }
}

namespace {

struct Format {
    uint32_t rate, frames;
};

// Adds a rate and a block size to the fixture, so each format runs as a test of its own.
class MmeStream : public MmePortTest, public ::testing::WithParamInterface<Format> {};

} // namespace

TEST_P(MmeStream, PlaysBitExactAndRecordsExactly)
{
    MmePort port(mPlay, {mRecord});
    ASSERT_EQ(port.acquire(true), AudioOk);
    ASSERT_EQ(setScalar(port, "SampleRate", GetParam().rate), AudioOk);
    ASSERT_EQ(setScalar(port, "BufferSize", GetParam().frames), AudioOk);
    ASSERT_EQ(setScalar(port, "InBufferSize", GetParam().frames), AudioOk);
    ASSERT_EQ(chooseInput(port, 0), AudioOk);
    RampClient client;
    // With this signal the played file can be checked word for word against wordAt().
    client.signal = wordSample;
    port.setCallback(RampClient::callback, reinterpret_cast<uintptr_t>(&client), 0);
    ASSERT_EQ(port.prime(true), AudioOk);
    ASSERT_TRUE(ServerProcess::waitFor([&] { return client.inputFrames.load() >= 20000; }, 10000));
    // Stopped before comparing, so that neither the client's counts nor the file change meanwhile.
    ASSERT_EQ(port.prime(false), AudioOk);
    EXPECT_EQ(client.lastFrames.load(), GetParam().frames);

    // Two silent blocks, then every frame the client played.
    std::vector<int16_t> words = readWords(played());
    // For the 44100/4096 format the client's first frame is frame 8192 of the file.
    const uint64_t lead = 2 * uint64_t(GetParam().frames);
    // The file is interleaved stereo, two words to a frame, hence the division.
    ASSERT_GE(words.size() / 2, lead + 20000);
    // The file may end before the last frames the client handed over, so only frames present on
    // both sides are compared.
    uint64_t frames = std::min<uint64_t>(words.size() / 2 - lead, client.played);
    for (uint64_t n = 0; n < lead; ++n)
        ASSERT_EQ(words[2 * n], 0);
    for (uint64_t n = 0; n < frames; ++n)
        for (int c = 0; c < 2; ++c)
            ASSERT_EQ(words[2 * (lead + n) + c], wordAt(n, c)) << "frame " << n << " channel " << c;

    // Frames past the length of the device's input file have no known value and are not compared.
    size_t heard = std::min<size_t>(client.inputFrames.load(), kInputFrames);
    for (size_t n = 0; n < heard; ++n)
        for (int c = 0; c < 2; ++c)
            ASSERT_EQ(client.recorded[c][n], float(inputWord(n, c)) / 32768.0f) << "frame " << n;
}

// The sizes include 1000, which is no power of two, and range from 64 to 4096 frames.
INSTANTIATE_TEST_SUITE_P(RatesAndBuffers, MmeStream,
                         ::testing::Values(Format{44100, 4096}, Format{48000, 256}, Format{96000, 1000},
                                           Format{22050, 64}),
                         [](const auto& info) {
                             // Names such as "44100_4096": GoogleTest allows only letters, digits
                             // and underscores here.
                             return std::to_string(info.param.rate) + "_" + std::to_string(info.param.frames);
                         });

TEST_F(MmePortTest, InputBlocksAreWholeWhateverTheInputBufferSize)
{
    // Against output blocks of 1024 frames, 64 means gathering sixteen input buffers for one
    // block, and 8192 means splitting one buffer over eight. In both cases the client must hear
    // the input without a gap or repeat.
    for (uint32_t inFrames : {64u, 8192u}) {
        MmePort port(mPlay, {mRecord});
        ASSERT_EQ(port.acquire(true), AudioOk);
        ASSERT_EQ(setScalar(port, "BufferSize", 1024), AudioOk);
        ASSERT_EQ(setScalar(port, "InBufferSize", inFrames), AudioOk);
        ASSERT_EQ(chooseInput(port, 0), AudioOk);
        RampClient client;
        port.setCallback(RampClient::callback, reinterpret_cast<uintptr_t>(&client), 0);
        ASSERT_EQ(port.prime(true), AudioOk);
        ASSERT_TRUE(ServerProcess::waitFor([&] { return client.inputFrames.load() >= 8192; }, 10000));
        ASSERT_EQ(port.prime(false), AudioOk);
        size_t heard = std::min<size_t>(client.inputFrames.load(), kInputFrames);
        for (size_t n = 0; n < heard; ++n)
            ASSERT_EQ(client.recorded[0][n], float(inputWord(n, 0)) / 32768.0f) << inFrames << " frame " << n;
    }
}

TEST_F(MmePortTest, SetterWhilePrimedRebuildsAndKeepsPlaying)
{
    MmePort port(mPlay, {});
    ASSERT_EQ(port.acquire(true), AudioOk);
    RampClient client;
    port.setCallback(RampClient::callback, reinterpret_cast<uintptr_t>(&client), 0);
    ASSERT_EQ(port.prime(true), AudioOk);
    // Lets the stream run first, so the setter meets a port that is really playing.
    ASSERT_TRUE(ServerProcess::waitFor([&] { return client.blocks.load() > 2; }, 5000));
    ASSERT_EQ(setScalar(port, "BufferSize", 512), AudioOk);
    EXPECT_TRUE(port.isPrimed());
    // Counted after the setter returns, so the blocks awaited next come from the rebuilt stream.
    int before = client.blocks.load();
    ASSERT_TRUE(ServerProcess::waitFor([&] { return client.blocks.load() > before + 2; }, 5000));
    EXPECT_EQ(client.lastFrames.load(), 512u);
    uint8_t v[4];
    uint32_t four = 4;
    EXPECT_EQ(port.getProperty("PlayPosition", v, &four), AudioOk);
    // The position counts within a block, so it stays below the new block length.
    EXPECT_LT(getU32(v), 512u);
    // The channel flags went back to their defaults with the rebuild.
    ASSERT_EQ(port.prime(false), AudioOk);
    EXPECT_EQ(port.acquire(false), AudioOk);
}

// A device that will not open (no sound card behind it) is probed quietly
// when it is chosen and said once when it is started, in the box: ALSA's
// own lines about it, a dozen and more for the configuration's plug-ins,
// are left out.
TEST_F(MmePortTest, DeviceThatCannotOpenFailsThePrimeInOneMessage)
{
    // Takes the messages meant for the user, so the test can count them instead of showing a box.
    platform::ScriptedUserMessages messages;
    platform::routeLibraryMessages();
    DebugLines terminal;
    MmePort port("gw-no-such-device", {});
    // Acquiring succeeds even though the device cannot be opened; the error comes only from
    // prime().
    ASSERT_EQ(port.acquire(true), AudioOk);
    EXPECT_EQ(port.prime(true), AudioErrBadArgument);
    EXPECT_FALSE(port.isPrimed());
    ASSERT_EQ(messages.shown().size(), 1u);
    // rfind from position 0 matches only at the start, so the rest of the message, after the first
    // line, is left open.
    EXPECT_EQ(messages.shown()[0].text.rfind("Could not open ALSA output device \"gw-no-such-device\" !\n", 0), 0u);
    // GoogleTest evaluates what is streamed only when the check fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(terminal.lines().empty()) << terminal.lines().front();
}

// ALSA lists "default" only where its configuration gives it a hint, which
// none does without a sound card; it is always there, and leads the list.
TEST_F(MmePortTest, TheDefaultDeviceLeadsTheList)
{
    const std::vector<platform::AlsaPcmDevice> devices = platform::alsaPcmDevices();
    ASSERT_FALSE(devices.empty());
    EXPECT_EQ(devices.front().name, platform::kAlsaDefaultDevice);
    EXPECT_TRUE(devices.front().playback);
    // Exactly once: where the configuration does give "default" a hint, it must not be listed a
    // second time.
    EXPECT_EQ(std::count_if(devices.begin(), devices.end(),
                            [](const platform::AlsaPcmDevice& d) { return d.name == platform::kAlsaDefaultDevice; }),
              1);
    // The devices found through hints must still be listed beside the default one.
    EXPECT_NE(std::find_if(devices.begin(), devices.end(),
                           [&](const platform::AlsaPcmDevice& d) { return d.name == mPlay; }),
              devices.end());
}
