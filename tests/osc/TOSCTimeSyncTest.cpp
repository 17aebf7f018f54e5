/*
 * Tests clock synchronisation from both ends without a second instance. Requests are handed
 * straight to the master's handler, while the slave talks over loopback to a plain socket whose
 * replies the test builds by hand. A clock that moves only when told to makes offsets, tags and
 * time-outs come out as exact numbers. The slave's side advances when it is serviced, so a test
 * services it until a request arrives, keeps that request's time 1, and sends it back in a reply
 * together with a master time of its choosing.
 */
#include "osc/TOSCTimeSync.h"

#include "support/OscTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace {

constexpr int kWaitMs = 5000;
// Two to the power 32: a time tag holds seconds in its upper 32 bits and the fraction in its lower
// 32, so 1.5 s becomes 0x180000000.
constexpr double kTagUnit = 4294967296.0;

// Stands still until a test assigns now. The static read matches the function-and-pointer pair
// that setClock takes, and gets its object back through the void pointer.
struct FakeClock {
    std::atomic<double> now{1000.0};
    static double read(void* self) { return static_cast<FakeClock*>(self)->now.load(); }
};

// Builds the signature in bytes 0 to 4, the kind in byte 6 (1 for a request, 0 for a reply), time
// 1 in bytes 8 to 15 and time 2 in bytes 16 to 23, both most significant byte first. Bytes 5 and 7
// stay zero. The size must be at least 7, because signature and kind are written without a check.
std::vector<uint8_t> timePacket(uint8_t kind, uint64_t time1, uint64_t time2, size_t size = kTimePacketSize)
{
    std::vector<uint8_t> packet(size, 0);
    std::memcpy(packet.data(), "#time", 5);
    packet[6] = kind;
    for (int i = 0; i < 8; ++i) {
        // Each time is written whole or not at all: a 23-byte packet gets time 1 but no time 2,
        // whose last byte would be index 23.
        if (size > 15)
            packet[8 + i] = static_cast<uint8_t>(time1 >> (56 - 8 * i));
        if (size > 23)
            packet[16 + i] = static_cast<uint8_t>(time2 >> (56 - 8 * i));
    }
    return packet;
}

// Undoes the byte order used by timePacket: the first byte ends up in the top eight bits.
uint64_t tagAt(const uint8_t* bytes)
{
    uint64_t tag = 0;
    for (int i = 0; i < 8; ++i)
        tag = tag << 8 | bytes[i];
    return tag;
}

// A plain socket on loopback that plays the other side.
struct Peer {
    platform::UdpSocket socket;
    uint16_t port = 0;

    // Binding to port 0 lets the system choose a port, which is then read back. Failing to bind is
    // a test failure only for the usual loopback address; with another address the caller has to
    // look at bound.
    explicit Peer(uint32_t address = kTestLoopback)
    {
        EXPECT_EQ(socket.open().status, platform::SocketStatus::Ok);
        bound = socket.bind(address, 0).status == platform::SocketStatus::Ok;
        EXPECT_TRUE(bound || address != kTestLoopback);
        port = socket.localPort();
    }
    bool bound = false;
    UDP::Endpoint endpoint() const
    {
        UDP::Endpoint endpoint;
        endpoint.fromKind(1, port);
        return endpoint;
    }
    // The next datagram within the time, empty when none came.
    std::vector<uint8_t> receive(int timeoutMs, uint16_t* fromPort = nullptr)
    {
        std::vector<uint8_t> buffer(64);
        platform::SocketResult result;
        waitUntil(
            [&] {
                result = socket.receiveFrom(buffer.data(), buffer.size(), nullptr, fromPort);
                return result.status == platform::SocketStatus::Ok;
            },
            timeoutMs, 2);
        // After a time-out the buffer shrinks to nothing, which is how callers recognise silence.
        buffer.resize(result.status == platform::SocketStatus::Ok ? result.bytes : 0);
        return buffer;
    }
    void send(const std::vector<uint8_t>& packet, uint16_t toPort)
    {
        EXPECT_EQ(socket.sendTo(packet.data(), packet.size(), kTestLoopback, toPort).status,
                  platform::SocketStatus::Ok);
    }
};

// The sync object holds a pointer to the clock. Members are destroyed in reverse order, so the
// clock has to stay declared before it.
struct TimeSyncTest : testing::Test {
    FakeClock clock;
    TOSCTimeSync sync;
    Peer peer;

    void SetUp() override
    {
        sync.setClock(&FakeClock::read, &clock);
        ASSERT_TRUE(sync.open());
    }

    // Presents the bytes as if the peer had sent them, so an answer lands in the peer's socket.
    // The result says whether the packet was consumed, not whether it was answered.
    bool offer(const std::vector<uint8_t>& bytes)
    {
        OSC::TRawPacket packet{peer.endpoint(), bytes.data(), bytes.size()};
        return TOSCTimeSync::handleRequest(&sync, packet);
    }

    // Runs the slave's side until its request reaches the peer; its time 1.
    uint64_t nextRequest(uint16_t* slavePort)
    {
        std::vector<uint8_t> request;
        waitUntil(
            [&] {
                sync.serviceSlave(peer.endpoint());
                request = peer.receive(20, slavePort);
                return !request.empty();
            },
            kWaitMs);
        EXPECT_EQ(request.size(), kTimePacketSize);
        // The size guards keep an empty request, left by a time-out, from being indexed; 0xFF then
        // fails the comparison.
        EXPECT_EQ(request.size() > 6 ? request[6] : 0xFF, 1) << "a request";
        return request.size() == kTimePacketSize ? tagAt(&request[8]) : 0;
    }
};

TEST_F(TimeSyncTest, OnlyTwentyFourBytesWithTheSignatureAreTimePackets)
{
    sync.becomeMaster();
    EXPECT_FALSE(offer(timePacket(1, 5, 0, 23)));
    EXPECT_FALSE(offer(timePacket(1, 5, 0, 25)));
    std::vector<uint8_t> wrong = timePacket(1, 5, 0);
    // The zero after the text belongs to the signature too, so a changed byte 5 is enough for
    // refusal.
    wrong[5] = 'x';
    EXPECT_FALSE(offer(wrong));
    EXPECT_TRUE(peer.receive(50).empty()) << "nothing answered";
    EXPECT_FALSE(sync.takeExchanged());
}

TEST_F(TimeSyncTest, OnlyTheMasterAnswersRequests)
{
    EXPECT_TRUE(offer(timePacket(1, 5, 0))) << "idle: consumed";
    sync.startSlave();
    EXPECT_TRUE(offer(timePacket(1, 5, 0))) << "slave: consumed";
    sync.becomeMaster();
    EXPECT_TRUE(offer(timePacket(0, 5, 0))) << "a reply to the master: consumed";
    // One wait covers all three offers above, since any answer would still be queued in the
    // socket.
    EXPECT_TRUE(peer.receive(50).empty()) << "none of them answered";

    clock.now = 1234.5;
    EXPECT_TRUE(offer(timePacket(1, 0, 0)));
    const std::vector<uint8_t> reply = peer.receive(kWaitMs);
    ASSERT_EQ(reply.size(), kTimePacketSize);
    EXPECT_EQ(std::memcmp(reply.data(), "#time\0\0\0", 8), 0) << "signature and kind 0";
    EXPECT_EQ(tagAt(&reply[8]), 1u) << "time 1 echoed, clamped";
    EXPECT_EQ(tagAt(&reply[16]), static_cast<uint64_t>(1234.5 * kTagUnit));
    EXPECT_TRUE(sync.takeExchanged());
    // Reading the mark clears it, so one exchange is reported once.
    EXPECT_FALSE(sync.takeExchanged());
}

TEST_F(TimeSyncTest, TimeTagsFollowTheState)
{
    clock.now = 100.0;
    EXPECT_EQ(sync.toTimeTag(2.0), OSC::kTimeTagImmediately) << "idle";
    sync.startSlave();
    EXPECT_EQ(sync.toTimeTag(2.0), OSC::kTimeTagImmediately) << "slave, not yet synchronised";
    sync.becomeMaster();
    EXPECT_EQ(sync.toTimeTag(2.0), static_cast<uint64_t>(102.0 * kTagUnit));
    EXPECT_EQ(sync.rateFactor(), 1.0);
}

TEST_F(TimeSyncTest, ASlaveLocksToTheMastersAnswer)
{
    sync.startSlave();
    uint16_t slavePort = 0;
    const uint64_t time1 = nextRequest(&slavePort);
    EXPECT_EQ(time1, static_cast<uint64_t>(1000.0 * kTagUnit)) << "the slave's clock";

    // Answers that do not belong to the request are ignored.
    peer.send(timePacket(0, time1 + 1, static_cast<uint64_t>(5000.0 * kTagUnit)), slavePort);
    // The packet before has the wrong time 1 but the right kind; this one has the right time 1 but
    // is a request.
    peer.send(timePacket(1, time1, static_cast<uint64_t>(5000.0 * kTagUnit)), slavePort);
    // Another machine (another loopback address stands in for one).
    Peer stranger(0x7F000002);
    if (stranger.bound)
        stranger.send(timePacket(0, time1, static_cast<uint64_t>(5000.0 * kTagUnit)), slavePort);
    // Gives the datagrams time to arrive, as otherwise the single service call might find nothing
    // to reject.
    platform::sleepMilliseconds(50);
    sync.serviceSlave(peer.endpoint());
    EXPECT_FALSE(sync.status().synchronised);

    // The master's clock is 4000 s ahead; the exchange took no time.
    peer.send(timePacket(0, time1, static_cast<uint64_t>(5000.0 * kTagUnit)), slavePort);
    EXPECT_TRUE(waitUntil(
        [&] {
            sync.serviceSlave(peer.endpoint());
            return sync.status().synchronised;
        },
        kWaitMs));
    const TOSCTimeStatus status = sync.status();
    // The clock stood still, so t1 and t3 are both 1000 and the offset is 5000 - 1000 = 4000. The
    // tag below is then 1000 + 1 + 4000 = 5001 s.
    EXPECT_DOUBLE_EQ(status.offset, 4000.0) << "t2 minus the mean of t1 and t3, t3 being the clock base";
    EXPECT_EQ(status.status, TimeSyncStatus::Ok);
    EXPECT_EQ(sync.toTimeTag(1.0), static_cast<uint64_t>(5001.0 * kTagUnit)) << "on the master's clock";
}

TEST_F(TimeSyncTest, RepliesWhileIdleAreIgnored)
{
    sync.startSlave();
    uint16_t slavePort = 0;
    const uint64_t time1 = nextRequest(&slavePort);
    sync.reset();
    // Time 1 matches the request sent before the reset, so only the reset makes this reply stale.
    peer.send(timePacket(0, time1, static_cast<uint64_t>(5000.0 * kTagUnit)), slavePort);
    platform::sleepMilliseconds(50);
    sync.startSlave();
    // An empty endpoint names no master to ask, leaving the late reply as the only thing that
    // could synchronise the slave.
    sync.serviceSlave(UDP::Endpoint{});
    EXPECT_FALSE(sync.status().synchronised);
}

TEST_F(TimeSyncTest, SilenceAndClockJumpsAreReported)
{
    sync.startSlave();
    uint16_t slavePort = 0;
    uint64_t time1 = nextRequest(&slavePort);
    peer.send(timePacket(0, time1, static_cast<uint64_t>(1500.0 * kTagUnit)), slavePort);
    ASSERT_TRUE(waitUntil(
        [&] {
            sync.serviceSlave(peer.endpoint());
            return sync.status().synchronised;
        },
        kWaitMs));

    // The master's clock jumps by a second.
    clock.now = clock.now + kLockedRequestIntervalSeconds;
    time1 = nextRequest(&slavePort);
    // The first lock gave an offset of 500 s. With t1 and t3 equal again, this answer gives 502 s
    // less the interval the clock has just moved on.
    peer.send(timePacket(0, time1, static_cast<uint64_t>((1501.0 + 1.0) * kTagUnit)), slavePort);
    EXPECT_TRUE(waitUntil(
        [&] {
            sync.serviceSlave(peer.endpoint());
            return sync.status().status == TimeSyncStatus::OffsetOutOfRange;
        },
        kWaitMs));
    EXPECT_FALSE(sync.status().synchronised);

    // No answer for longer than the time-out.
    clock.now = clock.now + kReplyTimeoutSeconds + 0.5;
    sync.serviceSlave(peer.endpoint());
    EXPECT_EQ(sync.status().status, TimeSyncStatus::NetworkTimeout);
    EXPECT_FALSE(sync.status().synchronised);
    EXPECT_EQ(sync.toTimeTag(0.0), OSC::kTimeTagImmediately);
}

} // namespace
