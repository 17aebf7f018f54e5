/*
 * Exercises the C-style audio functions and the manager behind them: creation, device lists,
 * default choice, handle lookup, MIDI sending and property observers. The fixture registers an
 * enumerator that adds fake ports, then initialises the system, and tests find the ports through
 * the handles in the system's lists. The manager is shared global state, so one must be shut down
 * before another can be created. TearDown does this and clears the enumerator between tests.
 */
#include "audio/AudioSystem.h"

#include <gtest/gtest.h>

#include <vector>

using namespace audio;

namespace {

// A port that remembers what it was told, so tests can read back its acquired and primed state.
// MIDI records are copied into sent, which keeps them readable after the caller's record is gone.
// A device description is registered for audio ports alone.
class FakePort : public AudioPort {
public:
    FakePort(PortKind kind, std::string name) : AudioPort(kind), mName(std::move(name))
    {
        registerDeviceName([this] { return mName; });
        if (kind == PortKind::Audio)
            registerDeviceDescription(DriverType::Mme);
    }
    int32_t acquire(bool on) override { mAcquired = on; return AudioOk; }
    bool isAcquired() const override { return mAcquired; }
    int32_t prime(bool on) override { mPrimed = on; return AudioOk; }
    bool isPrimed() const override { return mPrimed; }
    int32_t sendMidi(const MidiMessageRecord* r) override { sent.push_back(*r); return AudioOk; }

    std::vector<MidiMessageRecord> sent;

private:
    std::string mName;
    bool mAcquired = false;
    bool mPrimed = false;
};

struct Listed {
    std::string name;
    PortKind kind;
    AudioSystem::DefaultRank rank;
};

class AudioSystemTest : public ::testing::Test {
protected:
    void init(std::vector<Listed> ports)
    {
        // The enumerator holds its own copy of the list because it stays registered after init
        // returns. It has to be set before audioSystemInit, as the ports come from it.
        setDeviceEnumerator([ports](AudioSystem& system) {
            for (const Listed& p : ports) {
                AudioPort& port = system.addPort(std::make_unique<FakePort>(p.kind, p.name), p.rank);
                if (p.kind == PortKind::Midi)
                    system.setMidiDevice(&port);
            }
        });
        // A failed ASSERT in a helper returns from the helper and not from the test, so the
        // calling test would carry on.
        ASSERT_EQ(audioSystemInit(0x10001, 0), AudioOk);
    }
    // Also runs when no manager is left, as after a test that never called init or one that shut
    // the system down itself.
    void TearDown() override
    {
        audioSystemExit();
        setDeviceEnumerator(nullptr);
    }
    // Asks for the size in bytes first, then fetches that many. A handle takes 4 bytes, so a list
    // of three reports 12.
    std::vector<int32_t> list(const char* name)
    {
        int32_t size = -1, settable = -1;
        EXPECT_EQ(audioGetSystemPropertyInfo(name, &size, &settable), AudioOk);
        std::vector<int32_t> handles(size_t(size) / 4);
        uint32_t bytes = uint32_t(size);
        EXPECT_EQ(audioGetSystemProperty(name, handles.data(), &bytes), AudioOk);
        return handles;
    }
};

using Rank = AudioSystem::DefaultRank;

} // namespace

TEST_F(AudioSystemTest, EverythingAnswersZeroWithoutAManager)
{
    int32_t handle = 77, size = 5;
    uint32_t bytes = 4;
    char buffer[4];
    // Without a manager the call succeeds but leaves its output alone, hence the 77. A caller
    // can't tell from the result that a device was found. Even a null MIDI record is accepted in
    // this state.
    EXPECT_EQ(audioGetDefaultDevice(&handle), AudioOk);
    EXPECT_EQ(handle, 77);
    EXPECT_EQ(audioGetProperty("DeviceName", 1, buffer, &bytes), AudioOk);
    EXPECT_EQ(audioGetPropertyInfo("DeviceName", 1, &size, nullptr), AudioOk);
    EXPECT_EQ(audioAcquire(1, 1), AudioOk);
    EXPECT_EQ(audioPrime(1, 1), AudioOk);
    EXPECT_EQ(audioSendMidi(nullptr), AudioOk);
    EXPECT_EQ(audioGetSystemProperty("AudioDeviceList", buffer, &bytes), AudioOk);
}

TEST_F(AudioSystemTest, SecondInitKeepsTheFirstManager)
{
    init({{"Pulse", PortKind::Audio, Rank::Shared}});
    AudioSystem* first = audioSystem();
    int32_t handle = 0;
    audioGetDefaultDevice(&handle);
    // The repeated init reports an error and changes nothing: the manager pointer and the default
    // handle are the same as before.
    EXPECT_EQ(audioSystemInit(0x10001, 0), AudioErrAlreadyInitialized);
    EXPECT_EQ(audioSystem(), first);
    int32_t again = 0;
    audioGetDefaultDevice(&again);
    EXPECT_EQ(again, handle);
}

TEST_F(AudioSystemTest, DeviceListsSeparateKindsAndHandlesAreDistinct)
{
    init({{"Jack", PortKind::Audio, Rank::LowLatency},
          {"WinMidi", PortKind::Midi, Rank::Never},
          {"Pulse", PortKind::Audio, Rank::Shared},
          {"Alsa", PortKind::Audio, Rank::Never}});
    std::vector<int32_t> audioHandles = list("AudioDeviceList");
    std::vector<int32_t> midiHandles = list("MIDIDeviceList");
    ASSERT_EQ(audioHandles.size(), 3u);
    ASSERT_EQ(midiHandles.size(), 1u);
    // Handles lie between 1 and 65535, which leaves 0 free to mean no device. Audio and MIDI ports
    // must not share one, since property calls take a handle without its kind.
    for (int32_t h : audioHandles) {
        EXPECT_NE(h, midiHandles[0]);
        EXPECT_GT(h, 0);
        EXPECT_LT(h, 65536);
    }
    EXPECT_NE(audioHandles[0], audioHandles[1]);
    int32_t def = 0;
    audioGetDefaultDevice(&def);
    EXPECT_EQ(def, audioHandles[0]);
}

TEST_F(AudioSystemTest, DefaultDeviceFollowsRank)
{
    // The devices to try in turn, best first, are listed with it.
    struct Case {
        std::vector<Listed> ports;
        // LowLatency comes before Shared, and Shared before Fallback, whatever the order of
        // adding. Equal ranks keep the order in which they were added. Never is left out of the
        // defaults but still takes a place in the audio list: in the five-port case Alsa is index
        // 2, so the order is 0, 1, 3, 4.
        std::vector<int> expectedOrder; // into the audio list, best first; empty = no default
    } cases[] = {
        {{{"Alsa", PortKind::Audio, Rank::Never}, {"Pulse", PortKind::Audio, Rank::Shared}}, {1}},
        {{{"Silent", PortKind::Audio, Rank::Fallback}, {"Pulse", PortKind::Audio, Rank::Shared}}, {1, 0}},
        {{{"Pulse", PortKind::Audio, Rank::Shared}, {"Jack", PortKind::Audio, Rank::LowLatency}}, {1, 0}},
        {{{"Jack", PortKind::Audio, Rank::LowLatency},
          {"Pulse 1", PortKind::Audio, Rank::Shared},
          {"Alsa", PortKind::Audio, Rank::Never},
          {"Pulse 2", PortKind::Audio, Rank::Shared},
          {"Silent", PortKind::Audio, Rank::Fallback}},
         {0, 1, 3, 4}},
        {{{"Alsa", PortKind::Audio, Rank::Never}}, {}},
        {{{"WinMidi", PortKind::Midi, Rank::Never}}, {}},
    };
    for (const Case& c : cases) {
        init(c.ports);
        std::vector<int32_t> audioHandles = list("AudioDeviceList");
        // The -5 proves that 0 is written when a manager exists but has no default, unlike the
        // case without a manager, where the value is untouched.
        int32_t def = -5;
        audioGetDefaultDevice(&def);
        EXPECT_EQ(def, c.expectedOrder.empty() ? 0 : audioHandles[size_t(c.expectedOrder.front())]);
        std::vector<int32_t> expected;
        for (int index : c.expectedOrder)
            expected.push_back(audioHandles[size_t(index)]);
        std::vector<int32_t> devices(8, -5);
        // Count is the capacity on the way in and the number of handles on the way out. Eight
        // slots are more than the longest case needs, so the full order is visible.
        auto count = int32_t(devices.size());
        ASSERT_EQ(audioGetDefaultDevices(devices.data(), &count), AudioOk);
        devices.resize(size_t(count));
        EXPECT_EQ(devices, expected);
        // A short buffer gets the best ones.
        count = 1;
        ASSERT_EQ(audioGetDefaultDevices(devices.data(), &count), AudioOk);
        EXPECT_EQ(count, expected.empty() ? 0 : 1);
        // Shuts down inside the loop because the next init would otherwise fail as already
        // initialised.
        audioSystemExit();
    }
}

TEST_F(AudioSystemTest, UnknownHandlesAndNames)
{
    init({{"Pulse", PortKind::Audio, Rank::Shared}});
    uint32_t size = 4;
    int32_t value = 0, isize = 0, settable = 0;
    // With a single port listed, 9999 belongs to no device. The bad handle is reported even though
    // the property name is valid; the later call with a real handle and an unknown name gives the
    // other error.
    EXPECT_EQ(audioGetProperty("DeviceName", 9999, &value, &size), AudioErrBadHandle);
    EXPECT_EQ(audioGetPropertyInfo("DeviceName", 9999, &isize, &settable), AudioErrBadHandle);
    EXPECT_EQ(audioIsPrimed(9999), AudioErrBadHandle);
    EXPECT_EQ(audioAcquire(9999, 1), AudioErrBadHandle);
    EXPECT_EQ(audioPrime(9999, 1), AudioErrBadHandle);
    EXPECT_EQ(audioSetProperty("SampleRate", 9999, &value, 4), AudioErrBadHandle);
    EXPECT_EQ(audioSetAudioCallback(9999, nullptr, 0, 0), AudioErrBadHandle);
    EXPECT_EQ(audioGetSystemProperty("NoSuchList", &value, &size), AudioErrUnknownProperty);
    EXPECT_EQ(audioGetSystemPropertyInfo("NoSuchList", &isize, &settable), AudioErrUnknownProperty);
    int32_t handle = list("AudioDeviceList")[0];
    EXPECT_EQ(audioGetProperty("NoSuchProperty", handle, &value, &size), AudioErrUnknownProperty);
    // Without a MIDI device there is nowhere to send to.
    MidiMessageRecord r;
    EXPECT_EQ(audioSendMidi(&r), AudioErrBadHandle);
}

TEST_F(AudioSystemTest, ActiveDeviceFollowsAcquire)
{
    init({{"Pulse", PortKind::Audio, Rank::Shared}, {"Jack", PortKind::Audio, Rank::LowLatency}});
    std::vector<int32_t> handles = list("AudioDeviceList");
    int32_t size = -1, settable = -1;
    // With nothing acquired the property exists but is empty: its size is 0, and a get succeeds,
    // writes 0 over the 99 and returns 0 bytes.
    ASSERT_EQ(audioGetSystemPropertyInfo("ActiveAudioDevice", &size, &settable), AudioOk);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(settable, 1);
    int32_t value = 99;
    uint32_t bytes = 4;
    audioGetSystemProperty("ActiveAudioDevice", &value, &bytes);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(bytes, 0u);

    // Any nonzero value acquires the port, since the fake's acquire takes a bool; the 5 therefore
    // reads back as 1.
    audioAcquire(handles[1], 5);
    EXPECT_EQ(audioIsAcquired(handles[1]), 1);
    audioGetSystemPropertyInfo("ActiveAudioDevice", &size, &settable);
    EXPECT_EQ(size, 4);
    // Set again because the empty answer above left it at 0, which would offer no room for the
    // handle.
    bytes = 4;
    audioGetSystemProperty("ActiveAudioDevice", &value, &bytes);
    EXPECT_EQ(value, handles[1]);
    EXPECT_EQ(bytes, 4u);
}

TEST_F(AudioSystemTest, SendMidiGoesToTheMidiDevice)
{
    init({{"WinMidi", PortKind::Midi, Rank::Never}});
    MidiMessageRecord r;
    r.length = 3;
    r.data.bytes[0] = 0x90;
    EXPECT_EQ(audioSendMidi(&r), AudioOk);
    // The cast holds because the fixture's enumerator creates nothing but FakePort objects.
    auto* device = static_cast<FakePort*>(audioSystem()->midiDevice());
    ASSERT_EQ(device->sent.size(), 1u);
    EXPECT_EQ(device->sent[0].data.bytes[0], 0x90);
}

TEST_F(AudioSystemTest, ObserversRunAfterAcquirePrimeAndAudioPortSets)
{
    init({{"Pulse", PortKind::Audio, Rank::Shared}, {"WinMidi", PortKind::Midi, Rank::Never}});
    // Static storage lets the lambda append to the list without capturing it. The list outlives
    // the test body, so it is cleared in case the test runs more than once in a process.
    static std::vector<std::string> calls;
    calls.clear();
    auto record = [](const char* name, int32_t, uintptr_t, uintptr_t) { calls.push_back(name); };
    for (const char* name : {"Acquire", "Prime", "DeviceName"})
        audioSystem()->observers().insert(name, PropertyObserver{record, 0, 0});
    int32_t audioHandle = list("AudioDeviceList")[0];
    int32_t midiHandle = list("MIDIDeviceList")[0];
    audioAcquire(audioHandle, 1);
    audioPrime(audioHandle, 1);
    audioSetProperty("DeviceName", audioHandle, "x", 1);
    // Setting the same property on the MIDI port must not reach the observer. The expected list
    // has exactly three entries, so an extra DeviceName call would fail the comparison, as would a
    // change in order.
    audioSetProperty("DeviceName", midiHandle, "x", 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"Acquire", "Prime", "DeviceName"}));
}
