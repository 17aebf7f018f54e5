/*
 * Wraps non-blocking IPv4 datagram sockets, host name lookup and an eventfd that ends a blocked
 * wait. A socket is opened first, then optionally allowed to broadcast and bound, after which it
 * can send, receive or wait. Addresses and ports are swapped to network order just before a system
 * call and back just after it. System calls that fail on a socket have their errno turned into a
 * SocketResult in one place, while waiting polls the waker's descriptor beside the socket's own.
 */
#include "platform/UdpSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr size_t kMaxHostNameLength = 253;
constexpr size_t kMaxLabelLength = 63;

SocketResult failure()
{
    // Read before anything else can overwrite errno, so callers return failure() straight after
    // the call that failed.
    const int error = errno;
    // ENOBUFS counts as a full send queue: a passing condition to retry, not a broken socket.
    if (error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS)
        return {SocketStatus::WouldBlock, error, 0};
    if (error == EADDRINUSE)
        return {SocketStatus::AddressInUse, error, 0};
    return {SocketStatus::Failed, error, 0};
}

sockaddr_in socketAddress(uint32_t address, uint16_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(address);
    sa.sin_port = htons(port);
    return sa;
}

bool isLabelCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

} // namespace

bool isValidHostName(const char* name)
{
    if (!name)
        return false;
    // Looks at 254 characters at most, so an overlong name is refused without being scanned to its
    // end.
    const size_t length = strnlen(name, kMaxHostNameLength + 1);
    if (length == 0 || length > kMaxHostNameLength)
        return false;
    size_t label = 0;
    for (size_t i = 0; i < length; ++i) {
        const char c = name[i];
        if (c == '.') {
            // An empty label is refused: a leading dot, or the second dot of "a..b".
            if (label == 0)
                return false;
            label = 0;
        } else if (isLabelCharacter(c)) {
            if (++label > kMaxLabelLength)
                return false;
        } else {
            return false;
        }
    }
    return label > 0 || length > 1; // one trailing dot is allowed
}

HostLookup resolveIpv4(const char* name, uint32_t& address)
{
    if (!isValidHostName(name))
        return HostLookup::NotFound;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // One socket type makes the resolver list each address once instead of once per type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    const int result = getaddrinfo(name, nullptr, &hints, &list);
    if (result != 0 || !list) {
        if (list)
            freeaddrinfo(list);
        // These results mean the name has no usable answer; others, such as a temporary resolver
        // failure, become Failed. The address is written only on Found.
        return result == EAI_NONAME || result == EAI_NODATA || result == EAI_FAIL ? HostLookup::NotFound
                                                                                  : HostLookup::Failed;
    }
    address = ntohl(reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(list);
    return HostLookup::Found;
}

bool localHostName(char* buffer, size_t size)
{
    if (!buffer || size == 0)
        return false;
    if (gethostname(buffer, size) != 0)
        return false;
    // A name cut to fit may come back without its terminator.
    buffer[size - 1] = 0;
    return true;
}

SocketWaker::SocketWaker() : mFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

SocketWaker::~SocketWaker()
{
    if (mFd >= 0)
        ::close(mFd);
}

void SocketWaker::raise()
{
    // An eventfd adds what is written to its counter, so it stays readable however many raises
    // come before a clear.
    const uint64_t one = 1;
    if (mFd >= 0 && ::write(mFd, &one, sizeof one) < 0) {
        // Only a counter at its limit refuses, and that is raised already.
    }
}

void SocketWaker::clear()
{
    // One read returns the whole counter and sets it to zero, so three raises need one clear. The
    // descriptor is non-blocking, so clearing an unraised waker returns at once.
    uint64_t value = 0;
    if (mFd >= 0 && ::read(mFd, &value, sizeof value) < 0) {
        // Not raised: nothing to clear.
    }
}

UdpSocket::~UdpSocket()
{
    close();
}

SocketResult UdpSocket::open()
{
    // Opening twice would lose the first descriptor, so it is refused until close() has run.
    if (mFd >= 0)
        return {SocketStatus::Failed, EISCONN, 0};
    mFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (mFd < 0)
        return failure();
    return {};
}

SocketResult UdpSocket::enableBroadcast()
{
    // Without this option the system refuses datagrams sent to a broadcast address.
    const int on = 1;
    if (setsockopt(mFd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
        return failure();
    return {};
}

SocketResult UdpSocket::bind(uint32_t address, uint16_t port)
{
    const sockaddr_in sa = socketAddress(address, port);
    if (::bind(mFd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0)
        return failure();
    return {};
}

void UdpSocket::close()
{
    if (mFd >= 0)
        ::close(mFd);
    // Marks the socket closed, so that the destructor does not close the number again and open()
    // may be called anew.
    mFd = -1;
}

SocketResult UdpSocket::sendTo(const void* data, size_t length, uint32_t address, uint16_t port)
{
    const sockaddr_in sa = socketAddress(address, port);
    const ssize_t sent =
        ::sendto(mFd, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    if (sent < 0)
        return failure();
    return {SocketStatus::Ok, 0, static_cast<size_t>(sent)};
}

SocketResult UdpSocket::receiveFrom(void* buffer, size_t size, uint32_t* address, uint16_t* port)
{
    sockaddr_in sa{};
    socklen_t saLength = sizeof sa;
    const ssize_t received = ::recvfrom(mFd, buffer, size, 0, reinterpret_cast<sockaddr*>(&sa), &saLength);
    if (received < 0)
        return failure();
    if (address)
        *address = ntohl(sa.sin_addr.s_addr);
    if (port)
        *port = ntohs(sa.sin_port);
    // Zero bytes with Ok is an empty datagram, not the end of anything as on a stream.
    return {SocketStatus::Ok, 0, static_cast<size_t>(received)};
}

uint16_t UdpSocket::localPort() const
{
    // After a bind to port 0 this gives the port the system chose.
    sockaddr_in sa{};
    socklen_t saLength = sizeof sa;
    if (mFd < 0 || getsockname(mFd, reinterpret_cast<sockaddr*>(&sa), &saLength) != 0)
        return 0;
    return ntohs(sa.sin_port);
}

WaitResult UdpSocket::waitReadable(const SocketWaker& waker) const
{
    pollfd fds[2] = {{waker.fd(), POLLIN, 0}, {mFd, POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            // A signal handler interrupted the poll; with no time limit there is nothing to
            // recompute before waiting again.
            if (errno == EINTR)
                continue;
            return WaitResult::Failed;
        }
        // The waker is not cleared here: until clear() is called, each further wait returns Woken
        // at once.
        if (fds[0].revents != 0)
            return WaitResult::Woken;
        // Tested before the general check below, which would report a descriptor that is not open
        // as readable.
        if (fds[1].revents & POLLNVAL)
            return WaitResult::Failed;
        // A pending socket error also counts: the next receive reports and clears it.
        if (fds[1].revents != 0)
            return WaitResult::Readable;
    }
}

} // namespace platform
