/*
 * Drives a TOSCPortManager from inside the process: deliver() hands it packets as if they had come
 * from a given source, and drain() takes out what it has queued for sending. Between the two the
 * tests look at tempo, transport, peers and clock. The fixture builds the manager from a
 * configuration it keeps, so a test can change that and call make() for a fresh one. The settings
 * tests fill a store in a registry sandbox first and call make() themselves, since the values must
 * be there when the manager starts.
 */
#include "osc/TOSCPortManager.h"

#include "gp/SettingsStore.h"
#include "support/OscTestSupport.h"
#include "support/RegistrySandbox.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The manager's own port; the pong test relies on it to tell the manager's own answers from those
// of others.
constexpr uint32_t kOwnPort = 23456;

struct ManagerTest : testing::Test {
    TOSCPortManagerConfig config = [] {
        TOSCPortManagerConfig c;
        c.baseName = "studio";
        c.localPort = kOwnPort;
        c.broadcastAddress = kTestLoopback;
        c.firstTargetPort = 30000;
        c.broadcastTargetCount = 3;
        return c;
    }();
    std::unique_ptr<TOSCPortManager> manager;

    void SetUp() override { make(); }

    void make()
    {
        manager = std::make_unique<TOSCPortManager>(config);
        ASSERT_TRUE(manager->init());
        // ping() queues nothing unless the manager is running.
        manager->setRunning(true);
    }

    static UDP::Endpoint from(uint32_t address, uint32_t port)
    {
        UDP::Endpoint endpoint;
        endpoint.address = address;
        endpoint.port = port;
        return endpoint;
    }

    // Hands one message to the manager's message handlers; whether the
    // internal handler took it.
    bool deliver(const Bytes& packet, const UDP::Endpoint& source = from(kTestLoopback, 40000))
    {
        // Calls the internal handler directly, past the handler list, so handlers a test has added
        // do not see the message. With several messages in the packet the last answer counts.
        bool handled = false;
        forEachMessageOf(
            packet, [&](OSC::TMessage& message) { handled = TOSCPortManager::handleInternalMessage(manager.get(), message); },
            source);
        return handled;
    }

    // The packets waiting in a queue, taken out of it.
    std::vector<std::pair<UDP::Endpoint, Bytes>> drain(int queue)
    {
        std::vector<std::pair<UDP::Endpoint, Bytes>> packets;
        TOSCRingBuffer& ring = manager->outboundQueue(queue);
        while (const TOSCRingBuffer::Slot* slot = ring.front()) {
            // Copied before pop(), which gives the slot back to be filled again.
            packets.emplace_back(slot->destination, Bytes(slot->buffer.get(), slot->buffer.get() + slot->length));
            ring.pop();
        }
        return packets;
    }
};

Bytes message(const char* address, const std::vector<float>& floats = {}, const std::vector<int>& ints = {},
              const char* text = nullptr)
{
    return writePacket([&](OSC::TPacketWriter& writer) {
        // The count must match what follows, as the writer refuses arguments beyond it. Floats
        // come first, then ints, then the text; a null text adds none.
        writer.beginMessage(address, static_cast<int>(floats.size() + ints.size() + (text ? 1 : 0)));
        for (float f : floats)
            writer.addFloat(f);
        for (int i : ints)
            writer.addInt(i);
        if (text)
            writer.addString(text);
        writer.endMessage();
    });
}

TEST_F(ManagerTest, TempoMessagesSetTheTempo)
{
    EXPECT_TRUE(deliver(message("/__BPM", {}, {120})));
    EXPECT_EQ(manager->tempo(), 120.0);
    EXPECT_TRUE(manager->takeTempoReceived());
    EXPECT_FALSE(manager->takeTempoReceived());

    EXPECT_TRUE(deliver(message("/__BPM", {98.5f})));
    EXPECT_EQ(manager->tempo(), 98.5);
    EXPECT_TRUE(manager->takeTempoReceived());

    // Tempi no one plays at are not taken.
    for (const float bad : {0.0f, -60.0f, NAN, INFINITY, 1.0e9f}) {
        // The handler still claims these messages, so they do not go on to other handlers; just
        // the value is dropped and the received flag stays clear.
        EXPECT_TRUE(deliver(message("/__BPM", {bad})));
        EXPECT_EQ(manager->tempo(), 98.5) << bad;
    }
    EXPECT_FALSE(manager->takeTempoReceived());
    EXPECT_TRUE(deliver(message("/__BPM"))) << "no argument";
    EXPECT_THROW(deliver(message("/__BPM", {}, {}, "fast")), OSC::TParseError);
}

TEST_F(ManagerTest, RealtimeMessagesMoveTheTransportOnlyWhenFollowing)
{
    manager->setTimeOffset(0.5);
    EXPECT_TRUE(deliver(message("/__REALTIME", {}, {kRealtimeStart})));
    EXPECT_FALSE(manager->isPlaying()) << "state 0 ignores the transport";
    EXPECT_FALSE(manager->takeStartReceived());

    struct Step {
        NetSyncState state;
        float value;
        bool playing;
        const char* name;
    };
    // The steps build on each other, so their order matters: playing carries over from one to the
    // next. 250 is start, 251 continue, 252 stop and 248 clock, the MIDI real-time bytes. 251.6
    // must stop the transport; cut down to 251 it would continue.
    const Step steps[] = {
        {NetSyncState::FollowPeer, 250.0f, true, "start"},
        {NetSyncState::FollowPeer, 251.6f, false, "251.6 rounds to stop"},
        {NetSyncState::ClockSync, 251.0f, true, "continue"},
        {NetSyncState::ClockSync, 248.0f, true, "clock changes nothing"},
        {NetSyncState::ClockSync, 7.0f, true, "neither does anything else"},
        {NetSyncState::ClockSync, NAN, true, "nor a value that is no number"},
        {NetSyncState::ClockMaster, 252.0f, true, "state 1 ignores stop"},
        {NetSyncState::SecondSync, 252.0f, true, "state 3 ignores stop"},
    };
    for (const Step& step : steps) {
        manager->setNetSyncState(step.state);
        EXPECT_TRUE(deliver(message("/__REALTIME", {step.value})));
        EXPECT_EQ(manager->isPlaying(), step.playing) << step.name;
    }
    // Each of the three flags stays set until it is taken, whatever came later: start from the
    // first step, stop from the second, continue from the third.
    EXPECT_TRUE(manager->takeStartReceived());
    EXPECT_TRUE(manager->takeStopReceived());
    EXPECT_TRUE(manager->takeContinueReceived());
    EXPECT_EQ(manager->songPosition(), -1.0) << "tempo 120 and 0.5 s ahead: one beat before the start";
}

TEST_F(ManagerTest, PongsAddPeersOtherThanItself)
{
    const uint32_t own = manager->localEndpoint().address;
    struct Case {
        UDP::Endpoint source;
        const char* ident;
        bool added;
    };
    // A pong counts as the manager's own if the port is its own and the address is the local one
    // or loopback; 0x7F000002 shows that loopback means more than its first address. With another
    // port it may be a second program on the same machine, so it is added.
    const Case cases[] = {
        {from(own, kOwnPort), "self", false},
        {from(kTestLoopback, kOwnPort), "self on loopback", false},
        {from(0x7F000002, kOwnPort), "self on another loopback address", false},
        {from(own, kOwnPort + 1), "same machine, other port", true},
        {from(kTestLoopback, kOwnPort + 2), "loopback, other port", true},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(deliver(message("/__PONG", {}, {}, c.ident), c.source));
        TOSCPeer* peer = manager->peers().findPeer(c.ident);
        EXPECT_EQ(peer != nullptr, c.added) << c.ident;
        if (peer) {
            EXPECT_EQ(peer->destination().address, c.source.address);
            EXPECT_EQ(peer->destination().port, c.source.port);
        }
    }
    EXPECT_TRUE(deliver(message("/__PONG"))) << "no identifier";
    EXPECT_THROW(deliver(message("/__PONG", {}, {5})), OSC::TParseError);
}

TEST_F(ManagerTest, PingsAreAnsweredWithTheIdentifier)
{
    manager->setIdent("studio-7");
    EXPECT_TRUE(deliver(message("/__PING"), from(kTestLoopback, 41000)));
    auto replies = drain(kReplyQueue);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].first.port, 41000u);
    EXPECT_EQ(replies[0].second, message("/__PONG", {}, {}, "studio-7"));

    // The longest identifier still fits a queue slot.
    manager->setIdent(std::string(400, 'z').c_str());
    EXPECT_EQ(manager->ident().length(), kMaxIdentLength);
    EXPECT_TRUE(deliver(message("/__PING"), from(kTestLoopback, 41000)));
    replies = drain(kReplyQueue);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_LE(replies[0].second.size(), kOutboundSlotBytes);
    forEachMessageOf(replies[0].second,
                     [](OSC::TMessage& m) { EXPECT_EQ(std::string(m.readString()), std::string(kMaxIdentLength, 'z')); });
}

TEST_F(ManagerTest, OtherAddressesGoToTheNextHandler)
{
    struct Seen {
        int count = 0;
    } seen;
    manager->messageHandlers().add(
        [](void* user, OSC::TMessage&) {
            ++static_cast<Seen*>(user)->count;
            return true;
        },
        &seen);
    // Addresses are compared whole: this one merely begins like "/__BPM".
    EXPECT_FALSE(deliver(message("/__BPMX", {}, {1})));
    forEachMessageOf(message("/gw/other"), [&](OSC::TMessage& m) { manager->messageHandlers().dispatch(m); });
    forEachMessageOf(message("/__BPM", {}, {100}), [&](OSC::TMessage& m) { manager->messageHandlers().dispatch(m); });
    // Only "/gw/other" gets here: the first message went straight to the internal handler, and the
    // third was taken by it before the added one.
    EXPECT_EQ(seen.count, 1);
}

TEST_F(ManagerTest, PingGoesToEveryBroadcastTarget)
{
    EXPECT_EQ(manager->targetPortRange(), (std::pair<uint32_t, uint32_t>{30000, 30002}));
    manager->ping();
    const auto pings = drain(kUserQueue);
    ASSERT_EQ(pings.size(), 3u);
    for (size_t i = 0; i < pings.size(); ++i) {
        EXPECT_EQ(pings[i].first.address, kTestLoopback);
        EXPECT_EQ(pings[i].first.port, 30000 + i);
        EXPECT_EQ(pings[i].second, message("/__PING"));
    }

    manager->setRunning(false);
    manager->ping();
    EXPECT_TRUE(drain(kUserQueue).empty()) << "not running";

    config.broadcastTargetCount = 0;
    // The configuration is handed over when a manager is built, so the change needs a new one;
    // make() also sets it running again.
    make();
    manager->ping();
    EXPECT_TRUE(drain(kUserQueue).empty()) << "no targets";
}

TEST_F(ManagerTest, SendToPeerQueuesOneBundle)
{
    TOSCPeer* peer = manager->peers().addOrUpdatePeer("far", from(kTestLoopback, 45000));
    const float values[] = {1.0f, 2.0f};
    ASSERT_TRUE(manager->sendToPeer(kUserQueue, peer, "/x", 0.0, 2, values));
    const auto sent = drain(kUserQueue);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first.port, 45000u);
    ASSERT_EQ(sent[0].second.size(), 36u);
    OSC::TPacketReader reader(nullptr, const_cast<uint8_t*>(sent[0].second.data()), sent[0].second.size(), {});
    EXPECT_TRUE(reader.isBundle());
    EXPECT_EQ(reader.timeTag(), OSC::kTimeTagImmediately) << "idle clock: immediately";
    forEachMessageOf(sent[0].second, [](OSC::TMessage& m) {
        EXPECT_STREQ(m.address, "/x");
        EXPECT_EQ(m.readFloat(), 1.0f);
        EXPECT_EQ(m.readFloat(), 2.0f);
    });

    // What does not fit a slot is not queued.
    const std::vector<float> many(100, 0.5f);
    // Header and size word 20, address 4, tags 104 and floats 400 make 528 bytes, more than a slot
    // holds. The caller learns of it by false, and no part is queued.
    EXPECT_FALSE(manager->sendToPeer(kUserQueue, peer, "/x", 0.0, 100, many.data()));
    EXPECT_TRUE(drain(kUserQueue).empty());

    manager->peers().removePeer("far");
    // The pointer still leads to a record, now invalid, so it can be passed in and refused.
    EXPECT_FALSE(manager->sendToPeer(kUserQueue, peer, "/x", 0.0, 2, values)) << "removed";
    EXPECT_FALSE(manager->sendToPeer(kUserQueue, nullptr, "/x", 0.0, 2, values));
    EXPECT_FALSE(manager->sendToPeer(7, peer, "/x", 0.0, 2, values)) << "no such queue";
    EXPECT_TRUE(drain(kUserQueue).empty());
}

TEST_F(ManagerTest, TimeTagsCarryTheTimeOffsetOnTheMastersClock)
{
    // Without a running clock there is nothing to count from, so the one second asked for is
    // dropped.
    EXPECT_EQ(manager->timeTagAfter(1.0), OSC::kTimeTagImmediately);
    manager->setTimeOffset(-3.0);
    EXPECT_EQ(manager->timeOffset(), 0.0) << "never below 0";
    manager->setTimeOffset(0.25);
    manager->timeSync().becomeMaster();
    // The clock runs on during the test, so the tag cannot be compared with one value: it must lie
    // between the readings taken before and after, each with 1 + 0.25 s added. The margin covers
    // rounding in the conversion.
    const double before = manager->timeSync().clockBase();
    const double tag = OSC::timeTagToSeconds(manager->timeTagAfter(1.0));
    const double after = manager->timeSync().clockBase();
    EXPECT_GE(tag, before + 1.25 - 1e-6);
    EXPECT_LE(tag, after + 1.25 + 1e-6);
}

TEST_F(ManagerTest, DefaultIdentifierEndsInTheLastAddressNumber)
{
    const std::string address = manager->localAddressText().c_str();
    // An address ending in .20 gives "studio-20": the base name, a dash and what follows the last
    // dot.
    EXPECT_EQ(std::string(manager->ident().c_str()), "studio-" + address.substr(address.rfind('.') + 1));
    manager->setIdent("");
    EXPECT_EQ(std::string(manager->ident().c_str()), "studio-" + address.substr(address.rfind('.') + 1));
}

struct ManagerSettingsTest : ManagerTest {
    RegistrySandbox sandbox;
    SettingsStore store;

    // Does not call make(): a manager built here would miss the settings a test writes afterwards.
    void SetUp() override
    {
        store.open("GustwhirlerOscTest");
        config.settings = &store;
    }
};

TEST_F(ManagerSettingsTest, ReadsIdentifierPortOffsetPeersAndState)
{
    store.writeString("OscLocalIdent", "stage-left", 0);
    store.writeInt("OscLocalPort", 12345, 0);
    store.writeFloat("OscTimeOffset", 0.125f, 0);
    // Targets are written as identifier, host and port with two separators. The entries after this
    // one each break one part: no separators, a host that does not resolve, one separator, a port
    // beyond 65535, a port that is no number.
    store.writeString("OscTarget1", "alpha|127.0.0.1|9000", 0);
    store.writeString("OscTarget2", "no separators", 0);
    store.writeString("OscTarget3", "beta|no such host!|9001", 0);
    store.writeString("OscTarget4", "gamma|127.0.0.1", 0);
    store.writeString("OscTarget5", "delta|127.0.0.1|99999", 0);
    // Numbers 6 and 7 are left out; a gap does not end the reading.
    store.writeString("OscTarget8", "eps|127.0.0.1|x", 0);
    // Names one of the peers read from the targets, as the master is looked up among them.
    store.writeString("OscTimeMasterIdent", "alpha", 0);
    store.writeInt("OscNetSyncState", 2, 0);
    make();

    EXPECT_STREQ(manager->ident().c_str(), "stage-left");
    EXPECT_EQ(manager->localPort(), 12345);
    EXPECT_EQ(manager->timeOffset(), 0.125);
    EXPECT_EQ(manager->netSyncState(), NetSyncState::FollowPeer);
    EXPECT_TRUE(manager->followsRemoteClock());

    TOSCPeer* alpha = manager->peers().findPeer("alpha");
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(alpha->destination().address, kTestLoopback);
    EXPECT_EQ(alpha->destination().port, 9000u);
    EXPECT_STREQ(alpha->endpointCopy().hostName, "127.0.0.1");
    EXPECT_EQ(manager->timeMaster(), alpha);
    EXPECT_EQ(manager->timeSync().state(), TimeSyncState::Slave);

    TOSCPeer* beta = manager->peers().findPeer("beta");
    ASSERT_NE(beta, nullptr) << "an unresolvable host still adds the peer";
    // The peer is kept under its name with an address of all ones, and the given port 9001 is
    // dropped too, so isComplete() is false.
    EXPECT_EQ(beta->destination().address, 0xFFFFFFFFu);
    EXPECT_EQ(beta->destination().port, 0u);
    EXPECT_FALSE(beta->destination().isComplete());

    EXPECT_EQ(manager->peers().findPeer("gamma"), nullptr) << "one separator only";
    ASSERT_NE(manager->peers().findPeer("delta"), nullptr);
    EXPECT_EQ(manager->peers().findPeer("delta")->destination().port, 0u) << "no such port";
    ASSERT_NE(manager->peers().findPeer("eps"), nullptr);
    EXPECT_EQ(manager->peers().findPeer("eps")->destination().port, 0u);
    EXPECT_EQ(manager->peers().count(), 4);
}

TEST_F(ManagerSettingsTest, AnIdentifierWithoutAPortIsNotTaken)
{
    store.writeString("OscLocalIdent", "lonely", 0);
    // No port is stored, so both values fall back: the identifier to its default, the port to the
    // configured one.
    make();
    const std::string address = manager->localAddressText().c_str();
    EXPECT_EQ(std::string(manager->ident().c_str()), "studio-" + address.substr(address.rfind('.') + 1));
    EXPECT_EQ(manager->localPort(), static_cast<int32_t>(kOwnPort));
}

TEST_F(ManagerSettingsTest, StateOneMakesTheClockMaster)
{
    store.writeInt("OscNetSyncState", 1, 0);
    store.writeString("OscTimeMasterIdent", "nobody", 0);
    make();
    EXPECT_EQ(manager->timeSync().state(), TimeSyncState::Master);
    // No peer has this name, so there is no time master, which does not keep state 1 from taking
    // effect.
    EXPECT_EQ(manager->timeMaster(), nullptr);
    EXPECT_FALSE(manager->followsRemoteClock());
}

} // namespace
