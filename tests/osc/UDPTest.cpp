/*
 * Covers endpoint addressing, host name checks and the UDP socket, using real sockets on loopback.
 * An endpoint is filled by kind or by name and then serves as a bind address or a destination. A
 * socket opened with a callback has a thread that waits for data and calls it, and the callback
 * reads the datagrams itself; without a callback the test calls receive directly.
 */
#include "osc/UDP.h"

#include "platform/UdpSocket.h"
#include "support/OscTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

namespace {

TEST(UDPEndpointTest, KindsGiveTheirAddresses)
{
    struct Case {
        int kind;
        int result;
        uint32_t address;
        uint32_t port;
    };
    // Kind 0 is the any-address, 1 loopback and 2 broadcast. For kind -1 the port passed in wraps
    // round to 8999, yet an unknown kind must leave both address and port at zero.
    const Case cases[] = {
        {0, 0, 0, 9000},
        {1, 0, 0x7F000001, 9001},
        {2, 0, 0xFFFFFFFF, 9002},
        {3, UDP::kUnknownEndpointKind, 0, 0},
        {-1, UDP::kUnknownEndpointKind, 0, 0},
    };
    for (const Case& c : cases) {
        UDP::Endpoint endpoint;
        // Starting from values that no case expects shows up a field that fromKind forgot to
        // write.
        endpoint.address = 5;
        endpoint.port = 5;
        std::strcpy(endpoint.hostName, "kept");
        EXPECT_EQ(endpoint.fromKind(c.kind, 9000 + static_cast<uint32_t>(c.kind)), c.result) << c.kind;
        EXPECT_EQ(endpoint.address, c.address) << c.kind;
        EXPECT_EQ(endpoint.port, c.port) << c.kind;
        EXPECT_STREQ(endpoint.hostName, "kept");
    }
}

TEST(UDPEndpointTest, TextIsDottedMostSignificantFirst)
{
    UDP::Endpoint endpoint;
    endpoint.address = 192u << 24 | 168u << 16 | 1u << 8 | 23u;
    EXPECT_STREQ(endpoint.toText().c_str(), "192.168.1.23");
    endpoint.address = 0xFFFFFFFF;
    EXPECT_STREQ(endpoint.toText().c_str(), "255.255.255.255");
}

TEST(UDPEndpointTest, CopyAndClearDropTheHostName)
{
    UDP::Endpoint a;
    ASSERT_EQ(a.fromHostName("127.0.0.1", 77), 0);
    EXPECT_STREQ(a.hostName, "127.0.0.1");
    UDP::Endpoint b;
    b.copy(a);
    EXPECT_EQ(b.address, kTestLoopback);
    EXPECT_EQ(b.port, 77u);
    EXPECT_STREQ(b.hostName, "");
    a.clear();
    EXPECT_FALSE(a.isComplete());
    EXPECT_STREQ(a.hostName, "");
}

TEST(UDPEndpointTest, LocalhostMeansTheMachinesOwnName)
{
    char ownName[256];
    ASSERT_TRUE(platform::localHostName(ownName, sizeof ownName));
    uint32_t expected = 0;
    if (platform::resolveIpv4(ownName, expected) != platform::HostLookup::Found)
        GTEST_SKIP() << "this machine's own name " << ownName << " does not resolve";
    UDP::Endpoint endpoint;
    EXPECT_EQ(endpoint.fromHostName("localhost", 5000), 0);
    EXPECT_EQ(endpoint.address, expected);
    EXPECT_EQ(endpoint.port, 5000u);
    EXPECT_STREQ(endpoint.hostName, "localhost");
}

TEST(UDPEndpointTest, NamesThatAreNoHostNamesAreNotLookedUp)
{
    // None of these reaches the resolver, so none sends a query anywhere.
    const std::string tooLong = std::string(300, 'a');
    // A label may have at most 63 characters, so 64 is the shortest that is too long.
    const std::string longLabel = std::string(64, 'b') + ".example";
    const char* names[] = {"", "bad host", "a..b", ".lead", "semi;colon", "percent%s", "new\nline",
                           tooLong.c_str(), longLabel.c_str()};
    for (const char* name : names) {
        UDP::Endpoint endpoint;
        std::strcpy(endpoint.hostName, "before");
        EXPECT_EQ(endpoint.fromHostName(name, 9), UDP::kHostNotFound) << name;
        // A failed lookup sets the address to all ones and the port to zero, but leaves the
        // earlier host name in place.
        EXPECT_EQ(endpoint.address, 0xFFFFFFFFu);
        EXPECT_EQ(endpoint.port, 0u);
        EXPECT_STREQ(endpoint.hostName, "before");
    }
    UDP::Endpoint endpoint;
    EXPECT_EQ(endpoint.fromHostName(nullptr, 9), UDP::kHostNotFound);
}

TEST(UDPHostNameTest, AcceptsOrdinaryNames)
{
    for (const char* name : {"localhost", "studio-2.local", "127.0.0.1", "a_b", "host."})
        EXPECT_TRUE(platform::isValidHostName(name)) << name;
}

// The socket's thread counts while the test reads, hence the atomics. The plain socket pointer
// must be set before open starts that thread.
struct UdpReceived {
    std::atomic<int> wakeUps{0};
    std::atomic<int> bytes{0};
    UDP::Socket* socket = nullptr;
};

void readAll(void* user)
{
    auto* received = static_cast<UdpReceived*>(user);
    ++received->wakeUps;
    char buffer[64];
    int n;
    // One wake-up may stand for several datagrams, so this reads until receive returns a negative
    // result. An empty datagram gives 0 and does not end the loop.
    while ((n = received->socket->receive(buffer, sizeof buffer, nullptr)) >= 0)
        received->bytes += n;
}

TEST(UDPSocketTest, SendsAndReceivesOnLoopback)
{
    // Declared before the receiver so that it outlives the thread that writes to it.
    UdpReceived received;
    auto receiver = std::make_unique<UDP::Socket>();
    received.socket = receiver.get();
    UDP::Endpoint bind;
    bind.fromKind(1, 0);
    ASSERT_EQ(receiver->open(&bind, &readAll, &received), 0);
    EXPECT_TRUE(waitUntil([&] { return receiver->isReceiving(); }, 5000));

    UDP::Socket sender;
    ASSERT_EQ(sender.open(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(sender.boundPort(), 0u) << "not bound before the first send";
    UDP::Endpoint destination;
    // The receiver was bound to port 0, so the real port has to be asked for.
    destination.fromKind(1, receiver->boundPort());
    EXPECT_EQ(sender.send("hello", 5, destination), 5);
    EXPECT_EQ(sender.send("abc", 3, destination), 3);
    EXPECT_NE(sender.boundPort(), 0u);
    EXPECT_TRUE(waitUntil([&] { return received.bytes == 8; }, 5000));

    receiver.reset(); // ends the waiting thread through its stop signal
    // Two datagrams may share a wake-up, so only a lower bound holds.
    EXPECT_GE(received.wakeUps.load(), 1);
}

TEST(UDPSocketTest, ReportsWhatCannotBeDone)
{
    UDP::Socket first;
    UDP::Endpoint bind;
    bind.fromKind(1, 0);
    ASSERT_EQ(first.open(&bind, nullptr, nullptr), 0);
    EXPECT_EQ(first.open(&bind, nullptr, nullptr), UDP::kFailed) << "opened twice";

    char buffer[8];
    UDP::Endpoint source;
    EXPECT_EQ(first.receive(buffer, sizeof buffer, &source), UDP::kWouldBlock);

    UDP::Socket second;
    // Aims the second socket at a port that the first still holds.
    bind.port = first.boundPort();
    EXPECT_EQ(second.open(&bind, nullptr, nullptr), UDP::kAddressInUse);

    UDP::Socket third;
    // Above 65535; cut down to 16 bits it would turn into the valid port 4464 and the open could
    // succeed.
    bind.port = 70000;
    EXPECT_EQ(third.open(&bind, nullptr, nullptr), UDP::kFailed) << "no such port";
}

TEST(UDPSocketTest, ACallbackThrowingEndsTheThread)
{
    struct Thrower {
        UDP::Socket* socket = nullptr;
        std::atomic<int> calls{0};
    } thrower;
    UDP::Socket socket;
    thrower.socket = &socket;
    UDP::Endpoint bind;
    bind.fromKind(1, 0);
    ASSERT_EQ(socket.open(
                  &bind,
                  [](void* user) {
                      // Counted before the throw, so the call is recorded even though the callback
                      // never returns normally.
                      ++static_cast<Thrower*>(user)->calls;
                      throw UDP::Error();
                  },
                  &thrower),
              0);
    UDP::Socket sender;
    ASSERT_EQ(sender.open(nullptr, nullptr, nullptr), 0);
    UDP::Endpoint destination;
    destination.fromKind(1, socket.boundPort());
    sender.send("x", 1, destination);
    EXPECT_TRUE(waitUntil([&] { return thrower.calls == 1 && !socket.isReceiving(); }, 5000));
    sender.send("y", 1, destination);
    // A thread that had survived the exception would use this time to take the second datagram and
    // raise the count to 2.
    platform::sleepMilliseconds(20);
    EXPECT_EQ(thrower.calls, 1);
}

} // namespace
