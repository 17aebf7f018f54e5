#pragma once

#include "gp/String.h"
#include "gp/Thread.h"
#include "platform/UdpSocket.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

// Prepares the process for networking once; true when it can be used.
bool startNetwork();

namespace UDP {

// Results of the transport: a byte count or 0 for success, else one of these.
constexpr int kWouldBlock = -9999;
constexpr int kAddressInUse = -49996;
constexpr int kHostNotFound = -49997;
constexpr int kUnknownEndpointKind = -49999;
constexpr int kFailed = -50000;

constexpr size_t kHostNameSize = 256;

enum class EndpointKind : int { Any = 0, Loopback = 1, Broadcast = 2 };

constexpr uint32_t kAnyAddress = 0;
constexpr uint32_t kLoopbackAddress = 0x7F000001;
constexpr uint32_t kBroadcastAddress = 0xFFFFFFFF;

// An IPv4 address and port in host byte order, with the host name it was
// resolved from. Incomplete while the address or the port is 0.
struct Endpoint {
    uint32_t address = 0;
    uint32_t port = 0;
    char hostName[kHostNameSize] = {};

    void clear();
    // Address and port only; the host name is emptied.
    void copy(const Endpoint& other);
    int fromKind(int kind, uint32_t port);
    // "localhost" resolves the machine's own name. On failure the address is
    // all ones, the port 0 and the host name unchanged.
    int fromHostName(const char* name, uint32_t port);
    String toText() const;

    bool isComplete() const { return address != 0 && port != 0; }
    bool sameDestination(const Endpoint& other) const { return address == other.address && port == other.port; }
};

// Thrown by a receive callback to end the receive thread.
class Error {};

// One UDP socket and, when given a callback, a thread that calls it each time
// the socket has data. The callback is expected to read what waits.
class Socket : public Thread {
public:
    using Callback = void (*)(void* userData);

    Socket() = default;
    // Ends the receive thread, then closes the socket. Not on the receive thread.
    ~Socket() override;

    // Opens once; with a bind endpoint it binds, with a callback it starts
    // the receive thread.
    int open(const Endpoint* bindEndpoint, Callback callback, void* userData);
    int receive(void* buffer, size_t size, Endpoint* source);
    int send(const void* data, size_t length, const Endpoint& destination);

    bool isOpen() const { return mSocket.isOpen(); }
    bool isReceiving() const { return mReceiving.load(std::memory_order_acquire); }
    // The bound port (the system's choice when bound to port 0).
    uint32_t boundPort() const { return mSocket.localPort(); }

    void run() override;

private:
    void close();

    std::atomic<bool> mReceiving{false};
    Callback mCallback = nullptr;
    void* mUserData = nullptr;
    platform::UdpSocket mSocket;
    platform::SocketWaker mStop;
};

} // namespace UDP
