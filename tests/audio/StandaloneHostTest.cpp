/*
 * Tests StandaloneHost from both of its ends: as the owner of devices, settings and MIDI ports,
 * and as the receiver of audio blocks. For the first, a device enumerator lists the ports a test
 * wants, the host starts, and the test polls the client's counters while a device plays. For the
 * second, the test calls onAudioBlock itself with a hand-made block and chosen time stamps, so
 * that event offsets come out exact. The enumerator is global and runs when a start makes the
 * audio system, so it must be set before start, and the fixture resets it after each test.
 */
#include "audio/AsioPort.h"
#include "audio/AudioSystem.h"
#include "audio/SilentClockPort.h"
#include "audio/StandaloneHost.h"
#include "audio/WinMidiDevice.h"
#include "platform/Clock.h"
#include "gp/SettingsStore.h"

#include "QuietClient.h"
#include "FakeMidiBackend.h"
#include "support/MemorySettings.h"
#include "support/RegistrySandbox.h"
#include "support/ServerProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <unistd.h>

using namespace audio;

namespace {

// Fills its outputs with 0.5, which tells rendered samples from silence (0.0) and from the 9.0 a
// DeviceBlock starts with. The counters are atomic because a playing device renders while the test
// thread polls them.
struct CountingClient : QuietClient {
    std::atomic<int> renders{0};
    std::atomic<int> lastOutputs{0};
    void render(float* const*, float* const* outputs, int32_t, int32_t outputCount, int32_t frames) noexcept override
    {
        for (int32_t c = 0; c < outputCount; ++c)
            for (int32_t i = 0; i < frames; ++i)
                outputs[c][i] = 0.5f;
        // Stored before the render is counted, so a thread that has seen the new count also sees
        // this block's output count.
        lastOutputs = outputCount;
        ++renders;
    }
};

// A block as a port hands it over: channels 0..n-1 of 512 frames.
struct DeviceBlock {
    static constexpr uint32_t kFrames = 512;
    std::vector<std::vector<float>> buffers;
    std::vector<float*> pointers;
    std::vector<int32_t> numbers;
    AudioBlockInfo info;
    // The info points into this object's own vectors, so a copy of the block would still refer to
    // the arrays of the first one. The buffers get their full number before their addresses are
    // taken, since a later reallocation would leave the pointers dangling. Samples start at 9.0,
    // so that a channel nobody wrote to shows.
    DeviceBlock(int32_t outputs, MidiInputQueue* queue)
    {
        buffers.assign(size_t(outputs), std::vector<float>(kFrames, 9.0f));
        for (int32_t c = 0; c < outputs; ++c) {
            pointers.push_back(buffers[size_t(c)].data());
            numbers.push_back(c);
        }
        info.frames = kFrames;
        info.sampleRate = 44100;
        info.output = StreamBuffers{kFrames, outputs, pointers.data(), numbers.data()};
        info.midiQueue = queue;
    }
};

// Queues a short message as if it had arrived at the given time, in microseconds on the same scale
// as setBlockTime. The length is 3 for one-byte messages such as a clock too; their data bytes are
// passed as 0.
void push(MidiInputQueue& q, uint8_t status, uint8_t d1, uint8_t d2, uint64_t time)
{
    MidiMessageRecord r;
    r.length = 3;
    r.data.bytes[0] = status;
    r.data.bytes[1] = d1;
    r.data.bytes[2] = d2;
    r.time = time;
    r.kind = MidiMessageRecord::kQueuedShort;
    q.push(r);
}

class StandaloneHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every port gets the Fallback rank here, so the silent clock becomes the default device.
        // A test that needs other devices replaces this enumerator before it starts its host.
        setDeviceEnumerator([](AudioSystem& system) {
            system.addPort(std::make_unique<SilentClockPort>(), AudioSystem::DefaultRank::Fallback);
        });
    }
    void TearDown() override { setDeviceEnumerator(nullptr); }

    // Walks the block's events by the offset protocol.
    std::vector<MidiEvent> walk(StandaloneHost& host)
    {
        std::vector<MidiEvent> events;
        int32_t expected = 0;
        // Bounds the calls, so that a host whose next offset stops advancing fails the test
        // instead of hanging it.
        for (int guard = 0; guard < 100; ++guard) {
            MidiEvent e;
            int32_t next = -1;
            // True hands over one event at the asked offset, and the same offset is asked again,
            // since several events can share a frame. False gives the offset to ask next; one
            // below the current offset ends the block. With events at 0 and 256 the calls ask for
            // 0, 0, 256 and 256.
            if (host.getMidiEvents(expected, &e, 0, &next)) {
                events.push_back(e);
                continue;
            }
            if (next < expected)
                break;
            expected = next;
        }
        return events;
    }

    // The hosts take pointers to these two. As members of the fixture they outlive every host made
    // in a test body.
    MemorySettings mSettings;
    CountingClient mClient;
};

} // namespace

TEST_F(StandaloneHostTest, LoadsTheStoredDeviceAndRenders)
{
    // The stored name is longer than the port's own, and the device must still be found by it.
    // Saving then writes the plain current name, as checked below.
    mSettings.texts["AB AudioDevice"] = std::string(SilentClockPort::kName) + " of an older version";
    mSettings.ints["AB SampleRate"] = 0; // a broken stored rate
    mSettings.ints["AB OutputChannel 0"] = 0;
    mSettings.ints["AB OutputChannel 1"] = 1;
    StandaloneHost host(&mClient, &mSettings);
    ASSERT_TRUE(host.start(0));
    ASSERT_TRUE(host.loadSettings());
    EXPECT_EQ(host.silentStoredDevice(), "");
    EXPECT_EQ(host.deviceSampleRate(), 44100);
    // Blocks come from the device's own thread, so the test polls for them with a limit of five
    // seconds rather than expecting a number at once.
    ASSERT_TRUE(ServerProcess::waitFor([&] { return mClient.renders.load() > 3; }, 5000));
    EXPECT_TRUE(host.isRunning());
    EXPECT_EQ(mClient.lastOutputs.load(), 2);
    EXPECT_EQ(host.saveSettings(), 0);
    EXPECT_EQ(mSettings.texts["AB AudioDevice"], SilentClockPort::kName);
    EXPECT_EQ(mSettings.ints["AB SampleRate"], 44100);
    EXPECT_EQ(mSettings.ints["AB OutputChannel 1"], 1);
    // No input was stored or chosen, and saving still writes the entry, with -1 for no channel.
    EXPECT_EQ(mSettings.ints["AB InputChannel 0"], -1);
    host.stop();
    EXPECT_EQ(audioSystem(), nullptr);
}

// A missing name and a name that no listed port bears end alike: loadSettings returns false and
// the host holds no device. It does not turn to the default device by itself; that takes a call to
// startDefaultDevice.
TEST_F(StandaloneHostTest, NothingStoredOrNothingMatchingLoadsNoDevice)
{
    StandaloneHost host(&mClient, &mSettings);
    ASSERT_TRUE(host.start(0));
    EXPECT_FALSE(host.loadSettings());
    mSettings.texts["AB AudioDevice"] = "Some card that has gone";
    EXPECT_FALSE(host.loadSettings());
    EXPECT_EQ(host.audioDevice(), -1);
    // With no device held there is nothing to describe, so saving reports -1 instead of 0.
    EXPECT_EQ(host.saveSettings(), -1);
    host.stop();
}

// Told before its start, a host runs no MIDI output sender: what the audio
// thread sends stays in the ring for whoever pops it.
// A settings file cut short keeps the device's name but loses the routing
// (it is written after the MIDI ports): a start whose first engine output
// has none of the device's channels plays on the first two, as a first
// start does, rather than count as playing while nothing is heard. A
// routing that gives the first output a channel is kept as it is.
TEST_F(StandaloneHostTest, AStoredRoutingThatPlaysNothingGivesWayToTheFirstTwoChannels)
{
    // An output left out of the map has no setting at all, which is a different case from one
    // stored as -1.
    struct Case {
        const char* what;
        std::map<int32_t, int32_t> stored; // engine output -> device channel
        int32_t wantFirst, wantSecond;
    };
    // Channels count from 0, so kChannels is the first number past the device's last. That case
    // also stores output 1 on channel 0 and expects 1, which shows that both outputs are replaced
    // and not just the one that failed. In the last case output 1 stays on -1: one audible first
    // output is enough to keep the routing untouched.
    const Case cases[] = {
        {"no routing stored", {}, 0, 1},
        {"every output on none", {{0, -1}, {1, -1}}, 0, 1},
        {"the first output on none", {{0, -1}, {1, 1}}, 0, 1},
        {"beyond the device's channels", {{0, SilentClockPort::kChannels}, {1, 0}}, 0, 1},
        {"a routing the device serves", {{0, 1}, {1, -1}}, 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemorySettings settings;
        CountingClient client;
        settings.texts["AB AudioDevice"] = SilentClockPort::kName;
        for (const auto& [output, channel] : c.stored)
            settings.ints["AB OutputChannel " + std::to_string(output)] = channel;
        StandaloneHost host(&client, &settings);
        ASSERT_TRUE(host.start(0));
        ASSERT_TRUE(host.loadSettings());
        // routing() is one flat array with a group of entries for each kind of channel. The group
        // at kRoutingOutputs holds, for each engine output, the device channel it plays on, or -1
        // for none.
        EXPECT_EQ(host.routing()[size_t(kRoutingOutputs)], c.wantFirst);
        EXPECT_EQ(host.routing()[size_t(kRoutingOutputs + 1)], c.wantSecond);
        for (int32_t i = 2; i < kMaxHostChannels; ++i)
            EXPECT_EQ(host.routing()[size_t(kRoutingOutputs + i)], -1) << i;
        EXPECT_TRUE(ServerProcess::waitFor([&] { return client.renders.load() > 3; }, 5000));
        // What the start took is what the setup's OK would store.
        ASSERT_EQ(host.saveSettings(), 0);
        EXPECT_EQ(settings.ints["AB OutputChannel 0"], c.wantFirst);
        host.stop();
    }
}

// What the program does at quit: a start that replaced the stored output
// routing stores the one it plays with, and only that, so that the next
// start plays the same and replaces nothing; a start that kept its stored
// routing stores nothing.
TEST_F(StandaloneHostTest, TheQuitStoresOnlyARoutingTheStartReplaced)
{
    struct Case {
        const char* what;
        std::map<int32_t, int32_t> stored; // engine output -> device channel
        bool replaced;
    };
    const Case cases[] = {
        {"no routing stored", {}, true},
        {"the first output on none", {{0, -1}, {1, 1}}, true},
        {"a routing the device serves", {{0, 1}}, false},
    };
    // Picks out the output routing alone, so that it can be compared as a whole. rfind with
    // position 0 can match only at the start of the name, which makes it a prefix test.
    const auto storedOutputs = [](const MemorySettings& settings) {
        std::map<std::string, int32_t> outputs;
        for (const auto& [name, value] : settings.ints)
            if (name.rfind("AB OutputChannel ", 0) == 0)
                outputs[name] = value;
        return outputs;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemorySettings settings;
        settings.texts["AB AudioDevice"] = SilentClockPort::kName;
        for (const auto& [output, channel] : c.stored)
            settings.ints["AB OutputChannel " + std::to_string(output)] = channel;
        // Copies of the settings as the user left them, taken before a host exists, so that
        // whatever the session writes shows as a difference.
        const auto textsBefore = settings.texts;
        const auto intsBefore = settings.ints;
        {
            // The braces end the first host before the next one is made. A host made beside a
            // living one puts a number into its setting names and would not find the plain ones
            // used here.
            CountingClient client;
            StandaloneHost host(&client, &settings);
            ASSERT_TRUE(host.start(0));
            ASSERT_TRUE(host.loadSettings());
            host.storeReplacedRouting();
            host.stop();
        }
        EXPECT_EQ(settings.texts, textsBefore);
        if (!c.replaced) {
            EXPECT_EQ(settings.ints, intsBefore);
            continue;
        }
        std::map<std::string, int32_t> played;
        // The replaced routing is stored in full: outputs 0 and 1 on channels 0 and 1, and -1 for
        // each further output up to kMaxHostChannels. A partial write would leave old entries to
        // mix with the new ones at the next start.
        for (int32_t i = 0; i < kMaxHostChannels; ++i)
            played["AB OutputChannel " + std::to_string(i)] = i < 2 ? i : -1;
        EXPECT_EQ(storedOutputs(settings), played);
        EXPECT_EQ(settings.ints.size(), played.size()) << "more than the routing stored";
        // The next start plays the same, and its quit has nothing to store.
        CountingClient client;
        StandaloneHost next(&client, &settings);
        ASSERT_TRUE(next.start(0));
        ASSERT_TRUE(next.loadSettings());
        EXPECT_EQ(next.routing()[size_t(kRoutingOutputs)], 0);
        EXPECT_EQ(next.routing()[size_t(kRoutingOutputs + 1)], 1);
        // Emptied after the load, so that an entry found below can only come from
        // storeReplacedRouting. The host has its routing in memory by now and does not miss the
        // entries.
        settings.ints.clear();
        next.storeReplacedRouting();
        EXPECT_TRUE(settings.ints.empty());
        next.stop();
    }
}

TEST_F(StandaloneHostTest, WithoutTheMidiOutSenderMessagesStayInTheRing)
{
    StandaloneHost host(&mClient, &mSettings);
    // Comes before start, because start is what sets the sender running, as the second half of
    // this test shows.
    host.setMidiOutSender(false);
    ASSERT_TRUE(host.start(0));
    EXPECT_FALSE(host.midiOutScheduler().running());
    MidiOutScheduler::Message sent;
    sent.bytes[0] = 0xF8;
    ASSERT_TRUE(host.midiOutScheduler().push(sent));
    // The message is popped only after the stop, so the ring has to keep its contents when the
    // host ends.
    host.stop();
    MidiOutScheduler::Message m;
    ASSERT_TRUE(host.midiOutScheduler().pop(m));
    EXPECT_EQ(m.bytes[0], 0xF8);

    // The counterpart: a host that was told nothing runs the sender from its start to its stop.
    StandaloneHost sending(&mClient, &mSettings);
    ASSERT_TRUE(sending.start(0));
    EXPECT_TRUE(sending.midiOutScheduler().running());
    sending.stop();
    EXPECT_FALSE(sending.midiOutScheduler().running());
}

// A host that found the audio system running leaves it to whoever made it.
TEST_F(StandaloneHostTest, StopEndsOnlyTheSystemItsStartMade)
{
    ASSERT_EQ(audioSystemInit(0x10001, 0), AudioOk);
    // Kept to compare by address: a system that was ended and made anew would not do, because
    // whoever made this one may still hold pointers into it.
    AudioSystem* running = audioSystem();
    {
        // In a scope of its own, so that the check below covers the destructor as well as stop.
        StandaloneHost host(&mClient, &mSettings);
        ASSERT_TRUE(host.start(0));
        host.stop();
    }
    EXPECT_EQ(audioSystem(), running);
    audioSystemExit();

    // With no system left, start has to make one, and then the same call to stop must end it.
    StandaloneHost host(&mClient, &mSettings);
    ASSERT_TRUE(host.start(0));
    EXPECT_NE(audioSystem(), nullptr);
    host.stop();
    EXPECT_EQ(audioSystem(), nullptr);
}

// The first host is never started; that it exists is enough for the second to take the next
// number. The second has a settings object of its own, so the entries checked below can come from
// no other host.
TEST_F(StandaloneHostTest, LaterHostsNumberTheirSettings)
{
    StandaloneHost first(&mClient, &mSettings);
    MemorySettings other;
    StandaloneHost second(&mClient, &other);
    ASSERT_EQ(second.instance(), first.instance() + 1);
    ASSERT_TRUE(second.start(0));
    ASSERT_TRUE(second.acquireDevice(second.defaultAudioDevice(), true));
    EXPECT_EQ(second.saveSettings(), 0);
    const std::string prefix = "AB " + std::to_string(second.instance()) + " ";
    EXPECT_EQ(other.texts[prefix + "AudioDevice"], SilentClockPort::kName);
    EXPECT_EQ(other.texts.count("AB AudioDevice"), 0u);
    // Indexed names carry the number before the name and the index after it.
    EXPECT_EQ(other.ints.count(prefix + "OutputChannel 0"), 1u);
    // No MIDI port was enabled here, and slot 31 is written all the same: saving covers unused
    // slots too, so a later load finds no stale entry in them.
    EXPECT_EQ(other.ints.count(prefix + "MidiInPort 31"), 1u);
    EXPECT_EQ(other.ints.count("AB OutputChannel 0"), 0u);
    second.stop();
}

// No device is started: the rate is set by hand and the block is handed over by the test, so the
// offsets depend on the given time stamps alone and not on the machine's speed.
TEST_F(StandaloneHostTest, EventsGetFrameOffsetsFromTheirTimeStamps)
{
    StandaloneHost host(&mClient, &mSettings);
    host.setDeviceSampleRate(44100);
    MidiInputQueue queue;
    DeviceBlock block(2, &queue);
    const uint64_t T = 10000000;
    // 512 frames at 44100 Hz last 11609.98 microseconds, cut to 11609 here. The lost fraction is
    // far less than a frame, so the first event still falls on frame 0.
    const uint64_t duration = uint64_t(512.0 * 1e6 / 44100);
    // The block time marks the end of the stretch of input that the block covers: it takes events
    // from T - duration up to T. An event's offset is its distance from the start of that stretch,
    // so 5805 microseconds times 0.0441 frames gives 256.
    queue.setBlockTime(T);
    push(queue, 0x90, 60, 100, T - duration);        // the block's first frame
    push(queue, 0x90, 62, 100, T - duration + 5805); // 256 frames later
    push(queue, 0x90, 64, 100, T + 1000);            // the next block's
    host.onAudioBlock(block.info);
    // The block is over; the client would have read during render. Read now
    // as the client does, after a rewind to the block's start.
    host.rewindMidiEvents();
    std::vector<MidiEvent> events = walk(host);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].frameOffset, 0);
    EXPECT_EQ(events[0].size, 40u);
    EXPECT_EQ(events[0].kind, uint32_t(MidiEvent::ShortMessage));
    EXPECT_EQ(events[1].frameOffset, 256);
    EXPECT_EQ(events[1].data.bytes[1], 62);
    // The third waits for its block.
    queue.setBlockTime(T + duration);
    host.onAudioBlock(block.info);
    host.rewindMidiEvents();
    events = walk(host);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data.bytes[1], 64);
}

namespace {

// While it renders, a clock stamped inside the block arrives late in the
// queue, as the MIDI reader can deliver it.
struct LateClockClient : QuietClient {
    MidiInputQueue* queue = nullptr;
    // 0 means that there is nothing to send. render clears it after the push, so the clock comes
    // once however many blocks follow.
    uint64_t stamp = 0;
    void render(float* const*, float* const*, int32_t, int32_t, int32_t) noexcept override
    {
        if (queue && stamp) {
            push(*queue, 0xF8, 0, 0, stamp);
            stamp = 0;
        }
    }
};

} // namespace

// An event that comes while a block runs is taken in the next block, by
// the clock follower and the client alike, not dropped at the block's end.
TEST_F(StandaloneHostTest, EventsArrivingDuringABlockWaitForTheNext)
{
    LateClockClient client;
    StandaloneHost host(&client, &mSettings);
    host.setDeviceSampleRate(44100);
    MidiInputQueue queue;
    DeviceBlock block(2, &queue);
    const uint64_t blockTime = 20000000;
    const uint64_t blockLength = uint64_t(DeviceBlock::kFrames * 1e6 / 44100);
    client.queue = &queue;
    // A block lasts 11609 microseconds, so the stamp is 5804 before the first block's time: inside
    // the stretch of the first block and already past when the second one's begins. A host that
    // took only events stamped within the current block would lose it.
    client.stamp = blockTime - blockLength / 2;
    for (uint64_t at : {blockTime, blockTime + blockLength}) {
        queue.setBlockTime(at);
        host.onAudioBlock(block.info);
        // The clock is pushed during render, after the host has read the queue for this block, so
        // the follower cannot have counted it yet.
        if (at == blockTime) {
            EXPECT_EQ(host.clockFollower().clockCount(), 0);
        }
    }
    EXPECT_EQ(host.clockFollower().clockCount(), 1) << "the late clock was counted";
    host.rewindMidiEvents();
    EXPECT_EQ(walk(host).size(), 1u);
}

// The 100 notes are stamped 1000 to 1099 microseconds, nearly five seconds before the first
// block's time. An event that is a little late is moved into the next block, and without a limit
// these would all sound together at its beginning.
TEST_F(StandaloneHostTest, MidiFromBeforeTheStartIsNotPlayedAsABurst)
{
    StandaloneHost host(&mClient, &mSettings);
    host.setDeviceSampleRate(44100);
    MidiInputQueue queue;
    for (int i = 0; i < 100; ++i)
        push(queue, 0x90, uint8_t(i), 100, 1000 + uint64_t(i));
    // There is no device behind -1, and the result is not looked at. The call has to come before
    // the first block, since it is where the host is told to start.
    host.primeDevice(-1, true);
    DeviceBlock block(2, &queue);
    queue.setBlockTime(5000000);
    host.onAudioBlock(block.info);
    host.rewindMidiEvents();
    EXPECT_TRUE(walk(host).empty());
}

TEST_F(StandaloneHostTest, ClockMessagesReachTheFollowerInQueueOrder)
{
    StandaloneHost host(&mClient, &mSettings);
    host.setDeviceSampleRate(44100);
    MidiInputQueue queue;
    const uint64_t T = 20000000;
    const uint64_t duration = uint64_t(512.0 * 1e6 / 44100);
    queue.setBlockTime(T);
    // The order decides the count. The position sets 16 sixteenths of 6 clocks each, which is 96;
    // continue runs on from there without resetting it, and the one clock makes 97. Clocks read
    // before the position would be overwritten by it.
    push(queue, 0xF2, 16, 0, T - duration);      // song position: 16 sixteenths
    push(queue, 0xFB, 0, 0, T - duration + 100); // continue
    push(queue, 0xF8, 0, 0, T - duration + 3000);
    DeviceBlock block(2, &queue);
    host.onAudioBlock(block.info);
    EXPECT_TRUE(host.clockFollower().running());
    EXPECT_EQ(host.clockFollower().clockCount(), 97);
    // The client still finds every event of the block.
    host.rewindMidiEvents();
    EXPECT_EQ(walk(host).size(), 3u);
}

// The client hears a device start before the device's first block can come
// (an edit meanwhile must wait for the render), and its stop after the last.
TEST_F(StandaloneHostTest, TheClientHearsADeviceStartBeforeItsFirstBlockAndItsStopAfterItsLast)
{
    struct Client : CountingClient {
        // -1 means not told yet. It differs from 0, the number of renders that a start told in
        // time has to find.
        int rendersAtStart = -1;
        int rendersAtStop = -1;
        void onStarting() override { rendersAtStart = renders.load(); }
        void onStopped() override { rendersAtStop = renders.load(); }
    } client;
    StandaloneHost host(&client, &mSettings);
    ASSERT_TRUE(host.start(0));
    ASSERT_TRUE(host.startDefaultDevice());
    EXPECT_EQ(client.rendersAtStart, 0);
    ASSERT_TRUE(ServerProcess::waitFor([&] { return client.renders.load() > 3; }, 5000));
    ASSERT_TRUE(host.primeDevice(host.audioDevice(), false));
    // Read only after primeDevice has returned. It equals the number noted in onStopped only if no
    // block was rendered after the client was told.
    const int rendered = client.renders.load();
    EXPECT_EQ(client.rendersAtStop, rendered) << "a block came after the stop was told";
    // Gives a device thread that was still running the time to deliver another block, which the
    // unchanged count then rules out.
    platform::sleepMilliseconds(50);
    EXPECT_EQ(client.renders.load(), rendered);
    host.stop();
}

// The device is acquired but not primed, so the one block the client renders is the one the test
// hands over, and the values below are all from it.
TEST_F(StandaloneHostTest, DisabledChannelsAreSilencedAndRoutingStaysInRange)
{
    StandaloneHost host(&mClient, &mSettings);
    ASSERT_TRUE(host.start(0));
    ASSERT_TRUE(host.acquireDevice(host.defaultAudioDevice(), true));
    int32_t outputs[32];
    std::fill(std::begin(outputs), std::end(outputs), -1);
    // Engine output 3 goes to device channel 5, so disabling output 3 has to silence channel 5.
    // The two numbers differ on purpose of the check: a mix-up of engine output and device channel
    // would silence channel 3.
    outputs[3] = 5;
    outputs[4] = 4000; // a broken stored routing entry
    host.applyChannelSelection(host.audioDevice(), outputs, 32, true);
    host.setChannelDisabled(true, 3, true);
    host.setChannelDisabled(true, 4, true);
    // 99 lies beyond the 32 entries applied above and the entry of output 4 beyond the device's
    // channels. Neither call may touch a channel of the block.
    host.setChannelDisabled(true, 99, true);
    EXPECT_TRUE(host.isChannelDisabled(true, 3));
    // Eight channels and no MIDI queue; onAudioBlock has to cope with a null queue.
    DeviceBlock block(8, nullptr);
    host.onAudioBlock(block.info);
    EXPECT_EQ(block.buffers[5][0], 0.0f);
    EXPECT_EQ(block.buffers[4][0], 0.5f);
    // The client is handed the enabled channels only, 8 less the disabled one, packed together.
    // Its output index is therefore not the device's channel number, and activeOutputChannels
    // gives the device channel for each index.
    EXPECT_EQ(mClient.lastOutputs.load(), 7);
    for (int i = 0; i < 7; ++i)
        EXPECT_NE(host.activeOutputChannels()[i], 5);
    host.stop();
}

TEST_F(StandaloneHostTest, StoppedHostSilencesWithoutRendering)
{
    DeviceBlock block(2, nullptr);
    StandaloneHost::audioCallback(&block.info, 0, 0, 0);
    EXPECT_EQ(block.buffers[0][0], 0.0f);
    EXPECT_EQ(mClient.renders.load(), 0);
}

namespace {

// A MIDI input whose bytes the test plays in.
struct OneInputBackend : MidiBackend {
    // The receiver is dropped, because the test hands its bytes straight to the WinMidiDevice and
    // this backend never delivers any. The other calls just report success.
    bool start(Receive) override { return true; }
    void stop() override {}
    std::vector<std::string> inputNames() const override { return {"Clock source"}; }
    std::vector<std::string> outputNames() const override { return {}; }
    bool connectInput(size_t, bool) override { return true; }
    bool connectOutput(size_t, bool) override { return true; }
    bool send(size_t, const uint8_t*, size_t) override { return true; }
};

} // namespace

TEST_F(StandaloneHostTest, ClockStreamFromAMidiPortLocksTheTransport)
{
    // The audio system owns the port. This pointer is filled while the host starts and is good
    // until the host's stop ends the system.
    WinMidiDevice* midi = nullptr;
    setDeviceEnumerator([&midi](AudioSystem& system) {
        system.addPort(std::make_unique<SilentClockPort>(), AudioSystem::DefaultRank::Fallback);
        auto device = std::make_unique<WinMidiDevice>(std::make_unique<OneInputBackend>(), system.midiCallbackSlot());
        midi = device.get();
        system.setMidiDevice(&system.addPort(std::move(device), AudioSystem::DefaultRank::Never));
    });
    StandaloneHost host(&mClient, &mSettings);
    ASSERT_TRUE(host.start(0));
    ASSERT_NE(midi, nullptr);
    audioAcquire(midi->portHandle(), 1);
    audioPrime(midi->portHandle(), 1);
    // One flag for each port, in the order of the port list: a 1 in slot 0 opens the only input.
    // The last argument chooses outputs when true and inputs when false.
    int32_t flags[1] = {1};
    host.setMidiPortEnables(midi->portHandle(), flags, 1, false);
    ASSERT_TRUE(midi->isInputOpen(0));
    const int32_t device = host.defaultAudioDevice();
    ASSERT_TRUE(host.acquireDevice(device, true));
    host.setSampleRate(device, 44100);
    ASSERT_TRUE(host.primeDevice(device, true));
    // Waits until the device really plays before the first message is stamped, since messages from
    // before a start are not played.
    ASSERT_TRUE(ServerProcess::waitFor([&] { return mClient.renders.load() > 2; }, 5000));

    // Start, then clocks at 120 beats per minute for three seconds, as a
    // drum machine sends them.
    const uint8_t start = 0xFA, clock = 0xF8;
    midi->receive(0, &start, 1, uint64_t(platform::monotonicMicroseconds()));
    const int64_t begin = platform::monotonicMicroseconds();
    for (int n = 0; n < 144; ++n) {
        // A beat at 120 per minute lasts 500000 microseconds and has 24 clocks, so they come
        // 20833.33 apart and 144 of them make 6 beats or 3 seconds. Each due time is reckoned from
        // the beginning and not from the last clock, so the errors of the sleeps do not add up.
        int64_t due = begin + int64_t(n * 20833.33);
        while (platform::monotonicMicroseconds() < due)
            platform::sleepMilliseconds(1);
        midi->receive(0, &clock, 1, uint64_t(platform::monotonicMicroseconds()));
    }
    // Each message reaches the follower in the block after the one it came
    // in; the audio thread of a loaded machine may be late.
    ServerProcess::waitFor([&] { return host.clockFollower().clockCount() >= 144; }, 5000);
    // The device is stopped before the follower is examined, so that the audio thread no longer
    // changes its state between the checks.
    host.primeDevice(device, false);
    EXPECT_TRUE(host.clockFollower().running());
    EXPECT_EQ(host.clockFollower().state(), MidiClockFollower::State::Locked);
    // The sender runs on a loaded test machine: its clocks jitter.
    EXPECT_NEAR(host.clockFollower().tempo(), 120.0, 6.0);
    // Exact in spite of the jitter, which moves the clocks but loses none. The start message
    // itself is not counted.
    EXPECT_EQ(host.clockFollower().clockCount(), 144);
    host.stop();
}

namespace {

// A device that answers what the setup window asks about and keeps what it
// is told: a control panel, settable latencies and rate, two input devices,
// eight output channels.
class SetupPort : public AudioPort {
public:
    static constexpr uint32_t kOutputs = 8;
    // The port is all properties, answered by name: an info handler gives size and settability, a
    // get handler writes the value and a set handler takes it. The handlers capture this or refer
    // to its fields, so the object must stay where it was built, as it does when its unique_ptr is
    // moved.
    SetupPort() : AudioPort(PortKind::Audio)
    {
        registerDeviceName([] { return std::string("Setup test device"); });
        registerDeviceDescription(DriverType::Mme);
        // The size of the full answer: 4 bytes ahead of one record for each output. The info and
        // get handlers use the same number, so a caller that allocates what info reports has room
        // for the list.
        constexpr uint32_t listBytes = 4 + kAudioPortRecordBytes * kOutputs;
        registerInfo("PortDescription", [this](int32_t* size, int32_t* settable) {
            return acquiredInfo(mAcquired, size, settable, int32_t(listBytes), 1);
        });
        registerGet("PortDescription", [this](void* buffer, uint32_t* size) {
            return getPortDescription(
                buffer, size, mAcquired, listBytes, [](bool input) { return input ? 0u : kOutputs; },
                [](bool, uint32_t index, PortDescriptionRecord& r) { putName(r.name, "Out " + std::to_string(index)); });
        });
        // The comma operators fill in both results and then return the last operand, 0. A bare 0
        // at the end is what makes the call succeed, so it must stay last.
        registerInfo("ControlPanel", [](int32_t* size, int32_t* settable) { return *size = 4, *settable = 0, 0; });
        // Reading this property is what shows the panel, hence a get handler that counts. The info
        // handler has to answer without counting, so that hasControlPanel can ask without opening
        // anything.
        registerGet("ControlPanel", [this](void* buffer, uint32_t* size) {
            ++panelsShown;
            return getScalar(buffer, size, 1);
        });
        scalar("Latency", latency);
        scalar("SetInLatency", inputLatency);
        scalar("SampleRate", rate);
        registerInfo("AudioInDeviceList", [](int32_t* size, int32_t* settable) {
            // The 2 has to agree with the length of kInputs, which the get handler writes out.
            return *size = int32_t(inputDeviceListBytes(2)), *settable = 0, 0;
        });
        registerGet("AudioInDeviceList", [](void* buffer, uint32_t* size) {
            return writeInputDeviceList(buffer, size, kInputs);
        });
        // Takes an id without checking its range. The get handler for the active device below maps
        // anything but 0 and 1 to -1 and the name "no device".
        registerSet("AudioInDevice", [this](const void* value, uint32_t size) {
            if (size != kAudioInDeviceEntryBytes)
                return int32_t(AudioErrBadArgument);
            activeInput = getI32(value);
            return int32_t(AudioOk);
        });
        registerGet("ActiveAudioInDevice", [this](void* buffer, uint32_t* size) {
            if (*size < kAudioInDeviceEntryBytes)
                return int32_t(AudioErrBadArgument);
            const bool chosen = activeInput >= 0 && activeInput < int32_t(kInputs.size());
            putI32(buffer, chosen ? activeInput : -1);
            putName(static_cast<uint8_t*>(buffer) + 4, chosen ? kInputs[size_t(activeInput)] : "no device");
            return int32_t(AudioOk);
        });
    }
    int32_t acquire(bool on) override { return mAcquired = on, AudioOk; }
    bool isAcquired() const override { return mAcquired; }
    // It plays: a block comes as it starts.
    int32_t prime(bool on) override
    {
        // Set before the block goes out, so that isPrimed is already true for whatever the block
        // sets off. The block is delivered inside this call; without it the host would take the
        // port for one that plays nothing and let it go.
        primed = on;
        if (on)
            deliverBlock(0);
        return AudioOk;
    }
    bool isPrimed() const override { return primed; }

    inline static const std::vector<std::string> kInputs = {"Mic", "Line"};
    int panelsShown = 0;
    uint32_t latency = 10, inputLatency = 10, rate = 44100;
    int32_t activeInput = -1;
    bool primed = false;

private:
    // A settable 4-byte value; asked with 12 bytes it gives the range 2..500.
    void scalar(const char* name, uint32_t& field)
    {
        registerInfo(name, [](int32_t* size, int32_t* settable) { return *size = 12, *settable = 1, 0; });
        registerGet(name, [&field](void* buffer, uint32_t* size) {
            // The size of the buffer chooses the answer: 12 bytes or more get the three numbers 2,
            // 2 and 500, from which inputLatencyPair reads 2 and 500; a smaller one gets the
            // current value.
            if (*size >= 12) {
                putU32(buffer, 2);
                putU32(static_cast<uint8_t*>(buffer) + 4, 2);
                putU32(static_cast<uint8_t*>(buffer) + 8, 500);
                return int32_t(AudioOk);
            }
            return getScalar(buffer, size, field);
        });
        registerSet(name, [&field](const void* value, uint32_t size) {
            uint32_t v = 0;
            // A value of 0 is refused and the field keeps what it had. The range of 2 to 500 is
            // reported but not enforced here, and the sample rate, which shares this handler,
            // takes 48000.
            if (!readScalar(value, size, v) || v == 0)
                return int32_t(AudioErrBadArgument);
            field = v;
            return int32_t(AudioOk);
        });
    }
    bool mAcquired = false;
};

} // namespace

// The operations take a device handle, so the setup window can ask about a device other than the
// one in use. Here the silent clock is acquired while most questions go to the SetupPort, and each
// answer is held against one from the port that lacks the feature.
TEST_F(StandaloneHostTest, DeviceOperationsOfTheSetupWindow)
{
    SetupPort* setup = nullptr;
    setDeviceEnumerator([&setup](AudioSystem& system) {
        auto port = std::make_unique<SetupPort>();
        setup = port.get();
        system.addPort(std::move(port), AudioSystem::DefaultRank::Never);
        system.addPort(std::make_unique<SilentClockPort>(), AudioSystem::DefaultRank::Fallback);
    });
    StandaloneHost host(&mClient, &mSettings);
    ASSERT_TRUE(host.start(0));
    ASSERT_NE(setup, nullptr);
    const int32_t device = setup->portHandle();
    const int32_t silent = host.defaultAudioDevice();
    ASSERT_TRUE(host.acquireDevice(silent, true));

    EXPECT_EQ(host.deviceDescription(device), int32_t(DriverType::Mme));
    EXPECT_EQ(host.deviceDescription(silent), int32_t(DriverType::SilentClock));
    // No port has this handle. The answer has to be negative, because a driver type is returned
    // through the same number.
    EXPECT_LT(host.deviceDescription(12345), 0);
    EXPECT_TRUE(host.hasControlPanel(device));
    EXPECT_FALSE(host.hasControlPanel(silent));
    EXPECT_TRUE(host.showControlPanel(device));
    EXPECT_EQ(setup->panelsShown, 1);
    EXPECT_FALSE(host.showControlPanel(silent));
    EXPECT_TRUE(host.hasBufferSize(silent));
    // SetupPort registers no such property, and that is all it takes for the answer to be false.
    EXPECT_FALSE(host.hasBufferSize(device));

    bool settable = false;
    EXPECT_TRUE(host.canSetLatency(device, settable));
    EXPECT_TRUE(settable);
    EXPECT_TRUE(host.canSetInputLatency(device, settable));
    EXPECT_TRUE(settable);
    int32_t lowest = 0, highest = 0;
    EXPECT_TRUE(host.inputLatencyPair(device, lowest, highest));
    EXPECT_EQ(lowest, 2);
    EXPECT_EQ(highest, 500);
    // The return value tells whether the device has a latency to ask for, and the out parameter
    // whether it can be changed. The silent clock has one that is fixed, but no input latency at
    // all.
    EXPECT_TRUE(host.canSetLatency(silent, settable));
    EXPECT_FALSE(settable);
    EXPECT_FALSE(host.canSetInputLatency(silent, settable));

    std::vector<StandaloneHost::InputDevice> inputs;
    ASSERT_EQ(host.audioInDeviceList(device, inputs), AudioOk);
    // The host puts an entry with id -1, for no device, ahead of the port's two. An id is
    // therefore one less than its place in the list: "Line" is at 2 and has id 1.
    ASSERT_EQ(inputs.size(), 3u);
    EXPECT_EQ(inputs[0].id, -1);
    EXPECT_EQ(inputs[2].id, 1);
    EXPECT_EQ(inputs[2].name, "Line");
    // A failed call must not leave the other device's answer behind: the list is emptied here, and
    // the active device goes back to id -1 below.
    EXPECT_NE(host.audioInDeviceList(silent, inputs), AudioOk);
    EXPECT_TRUE(inputs.empty());
    StandaloneHost::InputDevice active;
    ASSERT_EQ(host.activeAudioInDevice(device, active), AudioOk);
    EXPECT_EQ(active.id, -1);
    ASSERT_EQ(host.setAudioInDevice(device, 1), AudioOk);
    ASSERT_EQ(host.activeAudioInDevice(device, active), AudioOk);
    EXPECT_EQ(active.id, 1);
    EXPECT_EQ(active.name, "Line");
    EXPECT_NE(host.activeAudioInDevice(silent, active), AudioOk);
    EXPECT_EQ(active.id, -1);
    host.stop();
}

// Everything the host keeps goes through the program's settings store and
// comes back in a new session: the device, its rate, latencies and input
// device, the routing and the MIDI ports in use.
TEST_F(StandaloneHostTest, SettingsComeBackThroughTheSettingsStore)
{
    SetupPort* setup = nullptr;
    WinMidiDevice* midi = nullptr;
    // Runs at each of the two starts and makes new ports each time. setup and midi are set anew by
    // it, and between the first stop and the second start they point to ports that are gone.
    setDeviceEnumerator([&](AudioSystem& system) {
        auto port = std::make_unique<SetupPort>();
        setup = port.get();
        system.addPort(std::move(port), AudioSystem::DefaultRank::Never);
        auto device = std::make_unique<WinMidiDevice>(std::make_unique<FakeBackend>(), system.midiCallbackSlot());
        midi = device.get();
        system.setMidiDevice(&system.addPort(std::move(device), AudioSystem::DefaultRank::Never));
        system.addPort(std::make_unique<SilentClockPort>(), AudioSystem::DefaultRank::Fallback);
    });
    RegistrySandbox sandbox;
    int32_t outputs[kMaxHostChannels], inputs[kMaxHostChannels];
    std::fill(std::begin(outputs), std::end(outputs), -1);
    std::fill(std::begin(inputs), std::end(inputs), -1);
    // Crossed and spread out on purpose of the comparison: a routing that is shifted, packed or
    // reset to its default on the way through the store would not match.
    outputs[0] = 3;
    outputs[1] = 2;
    outputs[5] = 7;
    inputs[0] = 1;
    // The slots not named are 0, which means off for these flags. In the channel arrays 0 is a
    // real channel, which is why those are filled with -1 first.
    int32_t midiIn[kMaxHostChannels] = {0, 1};
    int32_t midiOut[kMaxHostChannels] = {0, 0, 1};
    {
        SettingsStore store;
        store.open("Gustwhirler host test");
        StandaloneHost host(&mClient, &store);
        ASSERT_TRUE(host.start(0));
        const int32_t device = setup->portHandle();
        ASSERT_TRUE(host.acquireDevice(device, true));
        host.setSampleRate(device, 48000);
        ASSERT_EQ(host.setLatency(device, 23), AudioOk);
        ASSERT_EQ(host.setInputLatency(device, 17), AudioOk);
        ASSERT_EQ(host.setAudioInDevice(device, 1), AudioOk);
        host.applyChannelSelection(device, outputs, kMaxHostChannels, true);
        host.applyChannelSelection(device, inputs, kMaxHostChannels, false);
        host.setMidiPortEnables(midi->portHandle(), midiIn, kMaxHostChannels, false);
        host.setMidiPortEnables(midi->portHandle(), midiOut, kMaxHostChannels, true);
        // Saved while the device is still held, because the values come from the host's current
        // state, and then flushed before the store closes.
        ASSERT_EQ(host.saveSettings(), 0);
        ASSERT_EQ(store.flush(), 0);
        host.stop();
    }
    sandbox.restart();
    {
        SettingsStore store;
        store.open("Gustwhirler host test");
        StandaloneHost host(&mClient, &store);
        ASSERT_TRUE(host.start(0));
        // Returns true only if the device also plays, which the block that SetupPort delivers in
        // prime provides.
        ASSERT_TRUE(host.loadSettings());
        EXPECT_EQ(host.audioDevice(), setup->portHandle());
        EXPECT_EQ(setup->rate, 48000u);
        EXPECT_EQ(host.deviceSampleRate(), 48000);
        EXPECT_EQ(setup->latency, 23u);
        EXPECT_EQ(setup->inputLatency, 17u);
        EXPECT_EQ(setup->activeInput, 1);
        EXPECT_TRUE(setup->primed);
        for (int32_t i = 0; i < kMaxHostChannels; ++i) {
            // The groups of the flat array follow each other in steps of 32: inputs from 0,
            // outputs from 32, MIDI inputs from 64 and MIDI outputs from 96.
            EXPECT_EQ(host.routing()[size_t(32 + i)], outputs[i]) << i;
            EXPECT_EQ(host.routing()[size_t(i)], inputs[i]) << i;
            EXPECT_EQ(host.routing()[size_t(64 + i)], midiIn[i]) << i;
            EXPECT_EQ(host.routing()[size_t(96 + i)], midiOut[i]) << i;
        }
        // The flags have to act on the new session's ports and not merely come back as numbers:
        // input 1 and output 2 were enabled, so just these are open.
        EXPECT_FALSE(midi->isInputOpen(0));
        EXPECT_TRUE(midi->isInputOpen(1));
        EXPECT_TRUE(midi->isOutputOpen(2));
        EXPECT_FALSE(midi->isOutputOpen(0));
        host.stop();
    }
}

namespace {

// Opens, but will not play.
class RefusingPort : public AudioPort {
public:
    RefusingPort() : AudioPort(PortKind::Audio)
    {
        registerDeviceName([] { return std::string("Refusing test device"); });
        registerDeviceDescription(DriverType::Mme);
    }
    int32_t acquire(bool on) override { return mAcquired = on, AudioOk; }
    bool isAcquired() const override { return mAcquired; }
    // The refusal comes after a successful acquire, so the host has to release the device again
    // before it goes on. mAcquired is there to show whether it did.
    int32_t prime(bool) override { return AudioErrBadArgument; }
    bool isPrimed() const override { return false; }

private:
    bool mAcquired = false;
};

// Opens and starts, but no block ever comes: a sound server that hangs.
class MutePort : public AudioPort {
public:
    static constexpr const char* kName = "Mute test device";
    MutePort() : AudioPort(PortKind::Audio)
    {
        registerDeviceName([] { return std::string(kName); });
        registerDeviceDescription(DriverType::Mme);
    }
    int32_t acquire(bool on) override { return mAcquired = on, AudioOk; }
    bool isAcquired() const override { return mAcquired; }
    // Reports success and never delivers a block, so the only sign of trouble for the host is that
    // none arrives in time.
    int32_t prime(bool on) override { return mPrimed = on, AudioOk; }
    bool isPrimed() const override { return mPrimed; }

private:
    bool mAcquired = false;
    bool mPrimed = false;
};

} // namespace

// The best device may be listed and still not open: a JACK server that went
// away after the devices were listed.
TEST_F(StandaloneHostTest, DefaultDeviceThatWillNotOpenGivesWayToTheNext)
{
    // A name made for this test, so that no server answers to it and the first port cannot be
    // opened.
    const std::string server = uniqueServerName("gwgone");
    RefusingPort* refusing = nullptr;
    setDeviceEnumerator([&](AudioSystem& system) {
        // The ranks set the order in which devices are tried: the port of the absent server first,
        // then the one that opens but will not play, and the silent clock last. Two different
        // failures thus lie ahead of the device that works.
        system.addPort(std::make_unique<AsioPort>(PortKind::Audio, server, system.systemRef()),
                       AudioSystem::DefaultRank::LowLatency);
        refusing = static_cast<RefusingPort*>(
            &system.addPort(std::make_unique<RefusingPort>(), AudioSystem::DefaultRank::Shared));
        system.addPort(std::make_unique<SilentClockPort>(), AudioSystem::DefaultRank::Fallback);
    });
    mSettings.texts["AB AudioDevice"] = server;
    StandaloneHost host(&mClient, &mSettings);
    ASSERT_TRUE(host.start(0));
    EXPECT_FALSE(host.loadSettings());
    ASSERT_TRUE(host.startDefaultDevice());
    std::string name;
    host.deviceName(host.audioDevice(), name);
    EXPECT_EQ(name, SilentClockPort::kName);
    // A device that was opened and then refused to play must be released, or it would stay blocked
    // while the host plays elsewhere.
    EXPECT_FALSE(refusing->isAcquired());
    EXPECT_TRUE(ServerProcess::waitFor([&] { return mClient.renders.load() > 3; }, 5000));
    // The choice the user stored stays for the next start.
    EXPECT_EQ(mSettings.texts["AB AudioDevice"], server);
    host.stop();
}

// A stored device that opens and then plays nothing is let go like one that
// will not open: the program plays on the next device (not the same one
// again), the stored choice stays, and the host names the device, so that
// the user can be told why the sound comes from elsewhere.
TEST_F(StandaloneHostTest, AStoredDeviceThatPlaysNothingGivesWayAndStaysStored)
{
    MutePort* mute = nullptr;
    setDeviceEnumerator([&](AudioSystem& system) {
        // Shared ranks above Fallback, so an ordinary choice of the default would take the mute
        // port again.
        mute = static_cast<MutePort*>(&system.addPort(std::make_unique<MutePort>(), AudioSystem::DefaultRank::Shared));
        system.addPort(std::make_unique<SilentClockPort>(), AudioSystem::DefaultRank::Fallback);
    });
    mSettings.texts["AB AudioDevice"] = MutePort::kName;
    mSettings.ints["AB OutputChannel 0"] = 0;
    mSettings.ints["AB OutputChannel 1"] = 1;
    StandaloneHost host(&mClient, &mSettings);
    ASSERT_TRUE(host.start(0));
    EXPECT_FALSE(host.loadSettings());
    EXPECT_EQ(host.silentStoredDevice(), MutePort::kName);
    EXPECT_FALSE(mute->isPrimed());
    EXPECT_FALSE(mute->isAcquired());
    // The handle passed in is the device to leave out of the search. Without it the host would
    // come back to the port it has just given up.
    ASSERT_TRUE(host.startDefaultDevice(host.silentStoredHandle()));
    std::string name;
    host.deviceName(host.audioDevice(), name);
    EXPECT_EQ(name, SilentClockPort::kName);
    EXPECT_FALSE(mute->isAcquired());
    EXPECT_TRUE(ServerProcess::waitFor([&] { return mClient.renders.load() > 3; }, 5000));
    EXPECT_EQ(mSettings.texts["AB AudioDevice"], MutePort::kName);
    host.stop();
}
