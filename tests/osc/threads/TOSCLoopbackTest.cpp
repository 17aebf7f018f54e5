/*
 * Runs two complete port managers against each other over loopback with their own threads, from
 * discovery through tempo, transport and time synchronisation to shutdown. They sit on
 * neighbouring ports, and their pings go to both, so a manager also hears itself and must not list
 * itself as a peer. Tests that need a peer call discover first, because messages are sent to an
 * entry in the sender's peer table. Effects appear on another thread some time after a send, so
 * they are polled for with a generous limit.
 */
#include "osc/TOSCPortManager.h"

#include "support/OscTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string_view>

namespace {

// Upper bounds only, reached when something is broken.
constexpr int kDiscoveryWaitMs = 10000;
constexpr int kLockWaitMs = 15000;
// The master's clock runs this far ahead of the slave's.
constexpr double kMasterClockLead = 777.25;

// Adds a fixed lead to the monotonic clock, so it runs at the normal rate and the offset a slave
// measures should stay near 777.25 s.
double leadingClock(void*)
{
    return static_cast<double>(platform::monotonicNanoseconds()) * 1e-9 + kMasterClockLead;
}

struct LoopbackTest : testing::Test {
    uint32_t basePort = 0;
    std::unique_ptr<TOSCPortManager> a, b;

    void SetUp() override
    {
        basePort = findFreeUdpPorts(2);
        ASSERT_NE(basePort, 0u) << "no two free ports in a row";
        const uint32_t broadcast = loopbackBroadcastAddress();
        a = std::make_unique<TOSCPortManager>(configFor("alpha", basePort, broadcast));
        b = std::make_unique<TOSCPortManager>(configFor("beta", basePort + 1, broadcast));
        // Done before start, while no manager thread can be reading the clock.
        a->timeSync().setClock(&leadingClock, nullptr);
        ASSERT_TRUE(a->start());
        ASSERT_TRUE(b->start());
        a->setIdent("alpha");
        b->setIdent("beta");
    }

    void TearDown() override
    {
        // Either pointer is still null if SetUp gave up before creating the managers.
        if (a)
            a->stop();
        if (b)
            b->stop();
    }

    TOSCPortManagerConfig configFor(const char* name, uint32_t port, uint32_t broadcast)
    {
        TOSCPortManagerConfig config;
        config.baseName = name;
        config.localPort = static_cast<int32_t>(port);
        config.broadcastAddress = broadcast;
        // Both managers use the same target range: with a base port of 9000, pings go to 9000 and
        // 9001, whichever of the two sends them.
        config.firstTargetPort = basePort;
        config.broadcastTargetCount = 2;
        return config;
    }

    // Pings until each knows the other.
    void discover()
    {
        ASSERT_TRUE(waitUntil(
            [&] {
                // Pings are repeated on each poll, as a datagram can be lost or can arrive before
                // the other side is ready.
                a->ping();
                b->ping();
                return a->peers().findPeer("beta") && b->peers().findPeer("alpha");
            },
            kDiscoveryWaitMs, 50));
    }
};

TEST_F(LoopbackTest, ManagersFindEachOtherButNotThemselves)
{
    discover();
    TOSCPeer* beta = a->peers().findPeer("beta");
    EXPECT_EQ(beta->destination().port, basePort + 1);
    EXPECT_EQ(b->peers().findPeer("alpha")->destination().port, basePort);
    EXPECT_EQ(a->peers().findPeer("alpha"), nullptr) << "its own pong is no peer";
    EXPECT_EQ(a->peers().count(), 1);
}

TEST_F(LoopbackTest, TempoAndTransportTravel)
{
    discover();
    b->setNetSyncState(NetSyncState::FollowPeer);
    TOSCPeer* beta = a->peers().findPeer("beta");
    const float tempo = 133.0f;
    ASSERT_TRUE(a->sendToPeer(kUserQueue, beta, "/__BPM", 0.0, 1, &tempo));
    EXPECT_TRUE(waitUntil([&] { return b->takeTempoReceived(); }, kDiscoveryWaitMs));
    // A float holds 133 exactly, so the comparison needs no tolerance after the trip.
    EXPECT_EQ(b->tempo(), 133.0);

    const float start = kRealtimeStart;
    ASSERT_TRUE(a->sendToPeer(kUserQueue, beta, "/__REALTIME", 0.0, 1, &start));
    EXPECT_TRUE(waitUntil([&] { return b->isPlaying(); }, kDiscoveryWaitMs));
    const float stop = kRealtimeStop;
    ASSERT_TRUE(a->sendToPeer(kUserQueue, beta, "/__REALTIME", 0.0, 1, &stop));
    EXPECT_TRUE(waitUntil([&] { return !b->isPlaying(); }, kDiscoveryWaitMs));
    // Both marks stay set until taken, so the start is still reported although playback has ended
    // by now.
    EXPECT_TRUE(b->takeStartReceived());
    EXPECT_TRUE(b->takeStopReceived());
}

TEST_F(LoopbackTest, DamagedDatagramsAreCountedAndDoNoHarm)
{
    platform::UdpSocket hostile;
    ASSERT_EQ(hostile.open().status, platform::SocketStatus::Ok);
    // The first is a bundle header without its time tag, the second announces three strings but
    // ends inside its type tags, and the third starts with neither a slash nor a hash sign.
    const uint8_t packets[][8] = {
        {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0}, {'/', 'a', 0, 0, ',', 's', 's', 's'}, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}};
    for (const auto& packet : packets)
        hostile.sendTo(packet, sizeof packet, kTestLoopback, static_cast<uint16_t>(basePort));
    // Three bytes are not a multiple of four, the unit OSC packets are built from. This is the
    // fourth datagram in the count below.
    hostile.sendTo(packets[0], 3, kTestLoopback, static_cast<uint16_t>(basePort));
    EXPECT_TRUE(waitUntil([&] { return a->malformedPackets() == 4; }, kDiscoveryWaitMs));

    // The manager still works.
    discover();
}

TEST_F(LoopbackTest, ASlaveLocksItsTimeToTheMaster)
{
    discover();
    a->timeSync().becomeMaster();
    b->setTimeMaster(b->peers().findPeer("alpha"));
    ASSERT_TRUE(waitUntil([&] { return b->timeSync().status().synchronised; }, kLockWaitMs))
        << "status " << static_cast<int>(b->timeSync().status().status);
    const TOSCTimeStatus status = b->timeSync().status();
    EXPECT_NEAR(status.offset, kMasterClockLead, kSyncToleranceSeconds);
    // An offset taken from the middle of the exchange can be wrong by up to half the round trip,
    // so twice the tolerance here matches the tolerance on the offset.
    EXPECT_LE(status.roundTrip, 2 * kSyncToleranceSeconds);
    EXPECT_EQ(status.status, TimeSyncStatus::Ok);
    // The master marks the exchange once its answer has left, which may be
    // after the slave has already taken that answer in.
    EXPECT_TRUE(waitUntil([&] { return a->timeSync().takeExchanged(); }, kLockWaitMs));

    // Both now stamp the same moment alike.
    const double master = OSC::timeTagToSeconds(a->timeTagAfter(0.5));
    const double slave = OSC::timeTagToSeconds(b->timeTagAfter(0.5));
    // The two stamps are taken one after the other; the extra millisecond allows for the time
    // between the calls.
    EXPECT_NEAR(slave, master, kSyncToleranceSeconds + 0.001);

    // With the master gone the slave notices.
    a->stop();
    EXPECT_FALSE(a->isSocketOpen());
    // The slave keeps running and asking, but its requests now go unanswered until the time-out
    // passes.
    EXPECT_TRUE(waitUntil([&] { return b->timeSync().status().status == TimeSyncStatus::NetworkTimeout; },
                          kLockWaitMs));
    EXPECT_FALSE(b->timeSync().status().synchronised);
    b->stop();
    EXPECT_FALSE(b->isSocketOpen());
}

TEST_F(LoopbackTest, WhileNotRunningNothingIsTakenIn)
{
    discover();
    b->setRunning(false);
    const float tempo = 90.0f;
    ASSERT_TRUE(a->sendToPeer(kUserQueue, a->peers().findPeer("beta"), "/__BPM", 0.0, 1, &tempo));
    // Something that must not happen cannot be polled for, so a fixed pause gives the datagram
    // time to arrive.
    platform::sleepMilliseconds(200);
    EXPECT_FALSE(b->takeTempoReceived());
    b->setRunning(true);
    ASSERT_TRUE(a->sendToPeer(kUserQueue, a->peers().findPeer("beta"), "/__BPM", 0.0, 1, &tempo));
    EXPECT_TRUE(waitUntil([&] { return b->takeTempoReceived(); }, kDiscoveryWaitMs));
    EXPECT_EQ(b->tempo(), 90.0);
}

// Holds the receive thread in its raw-packet handlers on the first tempo
// datagram until released, as a thread held up between its check of the
// running flag and its read would be.
struct TempoGate {
    // Set by the receive thread to say that it is waiting; released goes the other way, from the
    // test to that thread.
    std::atomic<bool> held{false};
    std::atomic<bool> released{false};

    static bool hold(void* self, OSC::TRawPacket& packet)
    {
        auto& gate = *static_cast<TempoGate*>(self);
        const std::string_view bytes(reinterpret_cast<const char*>(packet.bytes), packet.length);
        // The exchange returns the old value, so only the first tempo datagram waits here. Other
        // packets, such as those of discovery, pass straight through.
        if (bytes.find("/__BPM") != std::string_view::npos && !gate.held.exchange(true))
            waitUntil([&] { return gate.released.load(); }, kDiscoveryWaitMs);
        // False leaves the packet unconsumed, so the manager goes on to handle it as usual once
        // the gate opens.
        return false;
    }
};

TEST_F(LoopbackTest, ADatagramInHandWhenRunningIsClearedIsNotTakenIn)
{
    discover();
    // The handler keeps a pointer to this local, so b has to be stopped before the test returns.
    TempoGate gate;
    b->rawPacketHandlers().add(&TempoGate::hold, &gate);
    const float tempo = 90.0f;
    ASSERT_TRUE(a->sendToPeer(kUserQueue, a->peers().findPeer("beta"), "/__BPM", 0.0, 1, &tempo));
    ASSERT_TRUE(waitUntil([&] { return gate.held.load(); }, kDiscoveryWaitMs));
    // The order matters: the flag is cleared while the datagram is held. With the gate opened
    // first, the tempo could rightly be taken in before the flag changed.
    b->setRunning(false);
    gate.released = true;

    // Stopped, b runs no thread of its own: whatever its receive thread
    // queued is dispatched here.
    b->stop();
    b->serviceOnce();
    EXPECT_FALSE(b->takeTempoReceived());
    // The tempo from before the message is still in place; 90 would mean that the held datagram
    // got through.
    EXPECT_EQ(b->tempo(), 120.0);
}

TEST_F(LoopbackTest, StopsAndStartsAgain)
{
    a->stop();
    EXPECT_FALSE(a->isSocketOpen());
    EXPECT_FALSE(a->isRunning());
    a->stop(); // twice is harmless
    ASSERT_TRUE(a->start());
    // Finding the peer again shows that the restarted manager both sends and receives.
    discover();
}

TEST_F(LoopbackTest, ASecondManagerOnTheSamePortDoesNotStart)
{
    // The manager a already holds this port from SetUp, so the bind fails and start has to leave
    // neither an open socket nor a running flag behind.
    TOSCPortManagerConfig config = configFor("gamma", basePort, kTestLoopback);
    TOSCPortManager c(config);
    EXPECT_FALSE(c.start());
    EXPECT_FALSE(c.isSocketOpen());
    EXPECT_FALSE(c.isRunning());
}

} // namespace
