#pragma once

#include <cstddef>
#include <cstdint>

// IPv4 datagram sockets on BSD sockets, with a wake-up signal so that a thread
// blocked waiting for data can be told to stop. Addresses and ports are in
// host byte order (127.0.0.1 is 0x7F000001).
namespace platform {

enum class SocketStatus {
    Ok,
    WouldBlock,   // nothing to receive, or no room to send
    AddressInUse, // bind: the address and port are taken
    Failed,       // any other failure; errorCode holds the system's errno
};

struct SocketResult {
    SocketStatus status = SocketStatus::Ok;
    int errorCode = 0;
    size_t bytes = 0; // bytes sent or received
};

enum class HostLookup {
    Found,
    NotFound, // the name is not known, or is not a valid host name
    Failed,   // the resolver could not answer
};

// True for a name made of labels of letters, digits, '-' and '_' separated by
// dots, at most 253 characters with labels of at most 63: nothing else is
// handed to the resolver.
bool isValidHostName(const char* name);

// The first IPv4 address of a host name, through the system's resolver.
HostLookup resolveIpv4(const char* name, uint32_t& address);

// The machine's host name; false when it cannot be read.
bool localHostName(char* buffer, size_t size);

// A flag another thread raises to end a wait for data; it stays raised until
// cleared.
class SocketWaker {
public:
    SocketWaker();
    ~SocketWaker();
    SocketWaker(const SocketWaker&) = delete;
    SocketWaker& operator=(const SocketWaker&) = delete;

    bool isValid() const { return mFd >= 0; }
    void raise();
    void clear();
    int fd() const { return mFd; }

private:
    int mFd = -1;
};

enum class WaitResult { Readable, Woken, Failed };

// A non-blocking IPv4 UDP socket.
class UdpSocket {
public:
    UdpSocket() = default;
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    SocketResult open();
    SocketResult enableBroadcast();
    SocketResult bind(uint32_t address, uint16_t port);
    void close();
    bool isOpen() const { return mFd >= 0; }

    SocketResult sendTo(const void* data, size_t length, uint32_t address, uint16_t port);
    // One datagram of at most size bytes (a longer one is cut); the sender's
    // address and port when asked for.
    SocketResult receiveFrom(void* buffer, size_t size, uint32_t* address, uint16_t* port);
    // The port the socket is bound to, 0 when unbound or unknown.
    uint16_t localPort() const;

    // Blocks until a datagram waits or the waker is raised (the waker wins
    // when both hold).
    WaitResult waitReadable(const SocketWaker& waker) const;

private:
    int mFd = -1;
};

} // namespace platform
