/*
 * Carries IPv4 datagrams over a platform socket and turns platform results into the int codes that
 * callers test. Endpoint holds a destination as numbers and is filled from a kind, a host name or
 * another endpoint. Socket opens, optionally binds, and with a callback starts a thread whose run
 * loop waits for data or for the stop signal and calls back on data. Shutting down goes in a fixed
 * order: signal, join, then close the socket.
 */
#include "osc/UDP.h"

#include <cstdio>
#include <cstring>

bool startNetwork()
{
    // BSD sockets need no start-up.
    return true;
}

namespace UDP {

namespace {

constexpr const char* kOwnHostAlias = "localhost";

// A byte count of 0 is a success, so callers must test for negative values to find errors.
int resultOf(const platform::SocketResult& result)
{
    switch (result.status) {
    case platform::SocketStatus::Ok:
        return static_cast<int>(result.bytes);
    case platform::SocketStatus::WouldBlock:
        return kWouldBlock;
    case platform::SocketStatus::AddressInUse:
        return kAddressInUse;
    case platform::SocketStatus::Failed:
        break;
    }
    return kFailed;
}

} // namespace

void Endpoint::clear()
{
    address = 0;
    port = 0;
    hostName[0] = 0;
}

void Endpoint::copy(const Endpoint& other)
{
    address = other.address;
    port = other.port;
    hostName[0] = 0;
}

// Address and port are zeroed first and the port is set last, so an unknown kind leaves an
// endpoint that isComplete rejects. The host name is not touched.
int Endpoint::fromKind(int kind, uint32_t newPort)
{
    address = 0;
    port = 0;
    switch (static_cast<EndpointKind>(kind)) {
    case EndpointKind::Any:
        address = kAnyAddress;
        break;
    case EndpointKind::Loopback:
        address = kLoopbackAddress;
        break;
    case EndpointKind::Broadcast:
        address = kBroadcastAddress;
        break;
    default:
        return kUnknownEndpointKind;
    }
    port = newPort;
    return 0;
}

int Endpoint::fromHostName(const char* name, uint32_t newPort)
{
    address = 0;
    port = 0;
    const char* lookup = name ? name : "";
    char ownName[kHostNameSize];
    if (std::strcmp(lookup, kOwnHostAlias) == 0 && platform::localHostName(ownName, sizeof ownName))
        lookup = ownName;
    uint32_t resolved = 0;
    const platform::HostLookup found = platform::resolveIpv4(lookup, resolved);
    if (found != platform::HostLookup::Found) {
        address = kBroadcastAddress;
        return found == platform::HostLookup::NotFound ? kHostNotFound : kFailed;
    }
    address = resolved;
    port = newPort;
    std::snprintf(hostName, sizeof hostName, "%s", name);
    return 0;
}

String Endpoint::toText() const
{
    String text;
    text.format("%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF, address & 0xFF);
    return text;
}

Socket::~Socket()
{
    // The thread has to end here, while mSocket and mStop still exist; the Thread base is
    // destroyed after them.
    close();
}

int Socket::open(const Endpoint* bindEndpoint, Callback callback, void* userData)
{
    if (mSocket.isOpen())
        return kFailed;
    if (mSocket.open().status != platform::SocketStatus::Ok)
        return kFailed;
    if (mSocket.enableBroadcast().status != platform::SocketStatus::Ok)
        return kFailed;
    if (bindEndpoint) {
        if (bindEndpoint->port > 0xFFFF)
            return kFailed;
        const platform::SocketResult bound =
            mSocket.bind(bindEndpoint->address, static_cast<uint16_t>(bindEndpoint->port));
        if (bound.status != platform::SocketStatus::Ok)
            return bound.status == platform::SocketStatus::AddressInUse ? kAddressInUse : kFailed;
    }
    if (!callback)
        return 0;
    if (!mStop.isValid())
        return kFailed;
    // Both are set before start because run reads them on the new thread without a lock.
    mCallback = callback;
    mUserData = userData;
    if (!start(ThreadPriority(0), 0))
        return kFailed;
    return 0;
}

int Socket::receive(void* buffer, size_t size, Endpoint* source)
{
    uint32_t address = 0;
    uint16_t port = 0;
    const platform::SocketResult result = mSocket.receiveFrom(buffer, size, &address, &port);
    if (result.status == platform::SocketStatus::Ok && source) {
        source->address = address;
        source->port = port;
    }
    // The system's error is folded into the result: an errorCode of 9 gives -50009. Test for
    // failure by range, not by equality with kFailed.
    if (result.status == platform::SocketStatus::Failed)
        return kFailed - result.errorCode;
    return resultOf(result);
}

int Socket::send(const void* data, size_t length, const Endpoint& destination)
{
    if (destination.port > 0xFFFF)
        return kFailed;
    return resultOf(mSocket.sendTo(data, length, destination.address, static_cast<uint16_t>(destination.port)));
}

void Socket::run()
{
    mReceiving.store(true, std::memory_order_release);
    for (;;) {
        // Waits on the socket and mStop together, so raising mStop ends a wait even when no data
        // comes. Any outcome but Readable ends the thread.
        if (mSocket.waitReadable(mStop) != platform::WaitResult::Readable)
            break;
        try {
            mCallback(mUserData);
        } catch (const Error&) {
            break;
        } catch (...) {
            // A callback that fails in any other way also ends the thread
            // rather than the process.
            break;
        }
    }
    mReceiving.store(false, std::memory_order_release);
}

void Socket::close()
{
    if (!mSocket.isOpen())
        return;
    // Raised before the join, which would otherwise wait on a thread still blocked in
    // waitReadable.
    mStop.raise();
    if (!thread.isClosed()) {
        join();
        closeHandle();
    }
    // Closed after the join, so the receive thread never waits on a closed socket or calls a
    // cleared callback.
    mSocket.close();
    mCallback = nullptr;
    mUserData = nullptr;
}

} // namespace UDP
