/*
 * Runs a WinMidiDevice against a fake backend, and at the end against the real sequencer. Bytes
 * handed to receive should come out as records in the queue and as calls to the registered
 * callback, while sends should end in the fake's sent list. The fixture wires device, queue and
 * callback together but opens nothing. A test must acquire the device before it can set port
 * records, and prime it before input is passed on, which openAll does in that order.
 */
#include "audio/WinMidiDevice.h"

#include "FakeMidiBackend.h"
#include "PortProperties.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>

using namespace audio;

namespace {

// The bytes of a long message are copied into sysex, because the record kept in records holds just
// a pointer to them.
struct Heard {
    std::vector<MidiMessageRecord> records;
    std::vector<std::vector<uint8_t>> sysex;
    uintptr_t user1 = 0;
};

// Finds its Heard through user1, so the fixture must register that address before input arrives.
// The odd result 7 lets a test recognise the callback's own answer when the device hands it back.
int32_t listen(void* record, int32_t, uintptr_t user1, uintptr_t)
{
    auto* heard = reinterpret_cast<Heard*>(user1);
    auto* r = static_cast<MidiMessageRecord*>(record);
    heard->records.push_back(*r);
    // Kind 0 marks a long message, whose data is a pointer; a short one carries its bytes in data,
    // so reading the pointer there would be wrong.
    if (r->kind == 0)
        heard->sysex.emplace_back(r->data.pointer, r->data.pointer + r->length);
    heard->user1 = user1;
    return 7;
}

class WinMidiDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto backend = std::make_unique<FakeBackend>();
        // The plain pointer is taken before the move, since the device owns the backend
        // afterwards. It is valid only while mDevice lives.
        mBackend = backend.get();
        mDevice = std::make_unique<WinMidiDevice>(std::move(backend), &mCallback);
        mDevice->attach(0x101, &mQueue, nullptr);
        mDevice->setCallback(nullptr, reinterpret_cast<uintptr_t>(&mHeard), 0);
        mCallback.store(listen);
    }
    // Opens just input 0 and output 0; the other listed ports stay closed, and several tests count
    // on that.
    void openAll()
    {
        ASSERT_EQ(mDevice->acquire(true), AudioOk);
        ASSERT_EQ(mDevice->prime(true), AudioOk);
        ASSERT_EQ(setRecord(*mDevice, "PortDescription", true, 0, true, true), AudioOk);
        ASSERT_EQ(setRecord(*mDevice, "PortDescription", false, 0, true, true), AudioOk);
    }
    // Delivers bytes as if from input 0. A time of 0 stands for the present, so a test that wants
    // an old stamp has to pass a small nonzero one.
    void feed(std::vector<uint8_t> bytes, uint64_t time = 0)
    {
        if (time == 0)
            time = uint64_t(platform::monotonicMicroseconds());
        mDevice->receive(0, bytes.data(), bytes.size(), time);
    }
    // Drains the queue from mReader onwards. The position is kept between calls, so each call
    // returns only what has arrived since the one before.
    std::vector<MidiMessageRecord> queued()
    {
        std::vector<MidiMessageRecord> out;
        MidiMessageRecord r;
        while (mQueue.read(mReader, r))
            out.push_back(r);
        return out;
    }

    std::atomic<MidiInputCallback> mCallback{nullptr};
    MidiInputQueue mQueue;
    uint64_t mReader = 0;
    Heard mHeard;
    FakeBackend* mBackend = nullptr;
    // Declared last so that it is destroyed first, while the callback, queue and Heard it was
    // given pointers to still exist.
    std::unique_ptr<WinMidiDevice> mDevice;
};

} // namespace

TEST_F(WinMidiDeviceTest, ListsAndOpensPortsThroughPortDescription)
{
    int32_t size = 0, settable = 0;
    // No ports are listed before acquire, so the query fails and the size stays 0.
    EXPECT_EQ(mDevice->propertyInfo("PortDescription", &size, &settable), AudioErrBadArgument);
    EXPECT_EQ(size, 0);
    uint8_t name[20];
    uint32_t bytes = 20;
    ASSERT_EQ(mDevice->getProperty("DeviceName", name, &bytes), AudioOk);
    EXPECT_STREQ(reinterpret_cast<char*>(name), "WinMidi");
    // The count goes in as the buffer's capacity and comes back as the text length without its
    // terminator: 7 for "WinMidi".
    EXPECT_EQ(bytes, 7u);
    bytes = 8;
    EXPECT_EQ(mDevice->getProperty("DeviceDescription", name, &bytes), AudioErrUnknownProperty);
    EXPECT_EQ(mDevice->propertyInfo("DeviceDescription", &size, &settable), AudioErrUnknownProperty);

    ASSERT_EQ(mDevice->acquire(true), AudioOk);
    ASSERT_EQ(mDevice->propertyInfo("PortDescription", &size, &settable), AudioOk);
    // A 4-byte count is followed by one 76-byte record per port. Two inputs and three outputs give
    // 4 + 380 = 384 bytes.
    EXPECT_EQ(size, 4 + 76 * 5);
    EXPECT_EQ(settable, 1);
    EXPECT_EQ(setRecord(*mDevice, "PortDescription", false, 1, true, false), AudioOk);
    EXPECT_TRUE(mDevice->isOutputOpen(1));
    // An index beyond the outputs is skipped.
    EXPECT_EQ(setRecord(*mDevice, "PortDescription", false, 3, true, true), AudioOk);
    uint8_t active = 0, enabled = 0;
    ASSERT_EQ(queryRecord(*mDevice, false, 1, &active, &enabled), AudioOk);
    EXPECT_EQ(active, 1);
    EXPECT_EQ(enabled, 1);
    // Setting output 3 was quietly skipped, but asking about it is an error.
    EXPECT_EQ(queryRecord(*mDevice, false, 3, &active, &enabled), AudioErrBadArgument);

    std::vector<uint8_t> list(static_cast<size_t>(size), 0);
    bytes = uint32_t(size);
    ASSERT_EQ(mDevice->getProperty("PortDescription", list.data(), &bytes), AudioOk);
    EXPECT_EQ(getU32(list.data()), 5u);
    // Inputs are listed first, as records 0 and 1, so record 3 is output 1, the one opened above.
    PortDescriptionRecord fourth = portRecordAt(list.data(), 3);
    EXPECT_EQ(fourth.direction, 1);
    EXPECT_EQ(fourth.index, 1u);
    EXPECT_STREQ(fourth.name, "Drums:in");
    EXPECT_TRUE(fourth.active);

    // A second acquire keeps the ports and their state.
    EXPECT_EQ(mDevice->acquire(true), AudioOk);
    EXPECT_TRUE(mDevice->isOutputOpen(1));
    EXPECT_EQ(mDevice->acquire(false), AudioOk);
    EXPECT_EQ(mDevice->outputCount(), 0u);
    // Releasing the device must also disconnect the output that was still open, so the backend's
    // last entry is output 1 going off.
    EXPECT_EQ(mBackend->outputConnects.back(), (std::pair<size_t, bool>{1, false}));
}

TEST_F(WinMidiDeviceTest, InputThatCannotOpenStopsTheSet)
{
    ASSERT_EQ(mDevice->acquire(true), AudioOk);
    mBackend->refuseInputs = true;
    // Holds two records in one value, the input at offset 4 and the output at offset 80.
    uint8_t value[4 + 76 * 2] = {};
    putU32(value, 2);
    PortDescriptionRecord in;
    in.active = 1;
    in.write(value + 4);
    PortDescriptionRecord out;
    out.direction = 1;
    out.active = 1;
    out.write(value + 4 + 76);
    // Records are applied in order and the first failure ends the set, so the output stays closed
    // although nothing refuses it.
    EXPECT_EQ(mDevice->setProperty("PortDescription", value, sizeof value), AudioErrBadHandle);
    EXPECT_FALSE(mDevice->isInputOpen(0));
    EXPECT_FALSE(mDevice->isOutputOpen(0));
}

TEST_F(WinMidiDeviceTest, ShortMessagesAreStampedQueuedAndAnnounced)
{
    openAll();
    uint64_t before = uint64_t(platform::monotonicMicroseconds());
    // The 0xFE in the middle is dropped without ending running status: 62, 90 still becomes a
    // note-on under 0x90, which makes two messages.
    feed({0x90, 60, 100, 0xFE, 62, 90});
    std::vector<MidiMessageRecord> q = queued();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0].length, 3u);
    EXPECT_EQ(q[0].kind, MidiMessageRecord::kQueuedShort);
    EXPECT_EQ(q[0].port, 0u);
    EXPECT_EQ(q[0].data.bytes[0], 0x90);
    EXPECT_EQ(q[1].data.bytes[1], 62);
    EXPECT_GE(q[0].time, before);
    EXPECT_EQ(mHeard.records.size(), 2u);
    EXPECT_EQ(mHeard.user1, reinterpret_cast<uintptr_t>(&mHeard));

    // A stamp in the future becomes the present.
    feed({0x80, 60, 0}, uint64_t(platform::monotonicMicroseconds()) + 60000000);
    q = queued();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_LE(q[0].time, uint64_t(platform::monotonicMicroseconds()));
    // A single-byte message still travels as three bytes.
    feed({0xF8});
    q = queued();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].length, 3u);
    EXPECT_EQ(q[0].data.bytes[0], 0xF8);
}

TEST_F(WinMidiDeviceTest, InputIsDroppedWhenNotPrimedOrOld)
{
    openAll();
    mDevice->prime(false);
    feed({0x90, 60, 100});
    uint8_t bytes[] = {0x90, 61, 100};
    // Source -1 is none of the listed ports; it takes another path than input 0 and has to obey
    // the same rules.
    mDevice->receive(-1, bytes, 3, uint64_t(platform::monotonicMicroseconds()));
    EXPECT_TRUE(queued().empty());
    mDevice->prime(true);
    // Stamped before the port opened, or before the device was acquired.
    feed({0x90, 60, 100}, 1);
    mDevice->receive(-1, bytes, 3, 1);
    EXPECT_TRUE(queued().empty());
    EXPECT_TRUE(mHeard.records.empty());
    mDevice->acquire(false);
    // The stamp is current and the device was primed again, so the release alone must stop this
    // one.
    mDevice->receive(-1, bytes, 3, uint64_t(platform::monotonicMicroseconds()));
    EXPECT_TRUE(queued().empty());
}

// Other programs may connect sources to our input port themselves (aconnect,
// a patchbay, a keyboard plugged in later): what they send is heard, under
// the port number past the listed ones.
TEST_F(WinMidiDeviceTest, InputFromConnectionsMadeByOthersIsHeard)
{
    openAll();
    const uint32_t external = mDevice->externalInputPort();
    // Inputs 0 and 1 are listed, so the first number past them is 2.
    EXPECT_EQ(external, 2u);
    const uint8_t fromOutside[] = {0x90, 61, 100};
    const uint8_t fromClosedListed[] = {0x80, 61, 0};
    const uint8_t fromOpened[] = {0x90, 62, 90};
    const uint64_t now = uint64_t(platform::monotonicMicroseconds());
    mDevice->receive(-1, fromOutside, 3, now);
    mDevice->receive(1, fromClosedListed, 3, now); // listed, but we did not connect it
    mDevice->receive(0, fromOpened, 3, now);
    // Source 7 is beyond the list and is treated like -1. Sources -1, 1, 0 and 7 thus arrive as
    // ports 2, 2, 0 and 2.
    mDevice->receive(7, fromOutside, 3, now);
    std::vector<MidiMessageRecord> q = queued();
    ASSERT_EQ(q.size(), 4u);
    const uint32_t ports[] = {external, external, 0, external};
    for (size_t i = 0; i < q.size(); ++i)
        EXPECT_EQ(q[i].port, ports[i]) << i;
    EXPECT_EQ(q[1].data.bytes[0], 0x80);
    EXPECT_EQ(mHeard.records.size(), 4u);
}

TEST_F(WinMidiDeviceTest, SysExReachesTheCallbackOnceAndIsNotQueued)
{
    openAll();
    std::vector<uint8_t> first = {0xF0, 0x41};
    // The message is split over two deliveries, and only the second has the closing 0xF7. The
    // pieces must be joined into 2 + 197 + 1 = 200 bytes before the callback runs.
    std::vector<uint8_t> second(197, 0x22);
    second.push_back(0xF7);
    feed(first);
    feed(second);
    EXPECT_TRUE(queued().empty());
    ASSERT_EQ(mHeard.sysex.size(), 1u);
    EXPECT_EQ(mHeard.sysex[0].size(), 200u);
    EXPECT_EQ(mHeard.records[0].kind, 0u);
    EXPECT_EQ(mDevice->sysExInput(0, first.data(), 2), 7);
    mDevice->prime(false);
    // Unprimed, the result is 0 and not the callback's 7.
    EXPECT_EQ(mDevice->sysExInput(0, first.data(), 2), 0);
}

TEST_F(WinMidiDeviceTest, SendsOnlyWholeShortMessagesToOpenOutputs)
{
    openAll();
    MidiMessageRecord r;
    r.length = 3;
    r.port = 0;
    r.data.bytes[0] = 0x90;
    r.data.bytes[1] = 64;
    r.data.bytes[2] = 1;
    EXPECT_EQ(mDevice->sendMidi(&r), AudioOk);
    // A short length, a closed port and an unknown port all return AudioOk, so only the backend's
    // list shows that nothing went out.
    r.length = 2;
    EXPECT_EQ(mDevice->sendMidi(&r), AudioOk);
    r.length = 3;
    r.port = 1; // closed
    EXPECT_EQ(mDevice->sendMidi(&r), AudioOk);
    r.port = 99;
    EXPECT_EQ(mDevice->sendMidi(&r), AudioOk);
    ASSERT_EQ(mBackend->sent.size(), 1u);
    // The one entry is four bytes long: the three message bytes followed by a zero.
    EXPECT_EQ(mBackend->sent[0], (std::vector<uint8_t>{0x90, 64, 1, 0}));
}

TEST_F(WinMidiDeviceTest, SendingWhileThePortTableIsRebuiltIsSafe)
{
    openAll();
    std::atomic<bool> done{false};
    // Sends to ports 0 to 2 without pause while the main thread releases and acquires the device.
    // Output 0 is reopened each round so that some sends can meet an open port. No result is
    // compared; the test passes when both threads get through.
    std::thread sender([&] {
        MidiMessageRecord r;
        r.length = 3;
        r.data.bytes[0] = 0x90;
        while (!done.load()) {
            for (uint32_t p = 0; p < 3; ++p) {
                r.port = p;
                mDevice->sendMidi(&r);
            }
        }
    });
    for (int i = 0; i < 200; ++i) {
        mDevice->acquire(false);
        mDevice->acquire(true);
        setRecord(*mDevice, "PortDescription", false, 0, true, true);
    }
    // Must come before join, because the sender loops until it sees this.
    done = true;
    sender.join();
    SUCCEED();
}

TEST(WinMidiSequencer, OurPortsAreVisibleToOtherClients)
{
    struct stat info {};
    if (stat("/dev/snd/seq", &info) != 0)
        GTEST_SKIP() << "no ALSA sequencer on this machine (/dev/snd/seq is missing)";
    std::atomic<MidiInputCallback> callback{nullptr};
    WinMidiDevice listener(makeSequencerBackend(), &callback);
    ASSERT_EQ(listener.acquire(true), AudioOk);
    // A second device sees the first one's ports among its own.
    WinMidiDevice other(makeSequencerBackend(), &callback);
    ASSERT_EQ(other.acquire(true), AudioOk);
    int32_t size = 0, settable = 0;
    ASSERT_EQ(other.propertyInfo("PortDescription", &size, &settable), AudioOk);
    std::vector<uint8_t> list(static_cast<size_t>(size), 0);
    uint32_t bytes = uint32_t(size);
    ASSERT_EQ(other.getProperty("PortDescription", list.data(), &bytes), AudioOk);
    bool sawIn = false, sawOut = false;
    for (uint32_t i = 0; i < getU32(list.data()); ++i) {
        PortDescriptionRecord r = portRecordAt(list.data(), i);
        std::string name = r.name;
        // Directions are seen from the second device: the listener's In port is a place it can
        // send to, so it is listed as an output, and the Out port as an input.
        sawIn |= r.direction == 1 && name.find("Gustwhirler MIDI In") != std::string::npos;
        sawOut |= r.direction == 0 && name.find("Gustwhirler MIDI Out") != std::string::npos;
    }
    EXPECT_TRUE(sawIn);
    EXPECT_TRUE(sawOut);
}
