#pragma once

// Helpers for the OSC tests; header-only, as only they use it.

#include "gp/CriticalSection.h"
#include "osc/OSCPacket.h"
#include "platform/Clock.h"
#include "platform/UdpSocket.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

// The OSC locks come from the library's pool, which the program sets up at start.
inline const bool gOscCriticalSectionsReady = initCriticalSectionPool();

constexpr uint32_t kTestLoopback = 0x7F000001;
constexpr uint32_t kTestLoopbackBroadcast = 0x7FFFFFFF;
constexpr uint32_t kFirstProbedPort = 20000;
constexpr uint32_t kEphemeralPortStart = 32768;

// Calls done until it answers true or the time is up; the answer of the last call.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs, int stepMs = 5)
{
    const int64_t end = platform::monotonicMicroseconds() + int64_t{timeoutMs} * 1000;
    while (!done()) {
        if (platform::monotonicMicroseconds() > end)
            return done();
        platform::sleepMilliseconds(stepMs);
    }
    return true;
}

// The first of count consecutive UDP ports that are free on every address;
// 0 when none were found. They are looked for below the range the system
// hands out to sockets bound to port 0 (from 32768 on Linux): a port there
// could go to any socket on the machine between this probe and the caller's
// bind.
inline uint32_t findFreeUdpPorts(int count)
{
    uint32_t seed = static_cast<uint32_t>(getpid()) * 2654435761u ^
                    static_cast<uint32_t>(platform::monotonicNanoseconds());
    for (int attempt = 0; attempt < 200; ++attempt) {
        seed = seed * 1664525u + 1013904223u;
        const uint32_t span = kEphemeralPortStart - kFirstProbedPort - static_cast<uint32_t>(count);
        const uint32_t base = kFirstProbedPort + (seed >> 8) % span;
        std::vector<platform::UdpSocket> probes(static_cast<size_t>(count));
        bool free = true;
        for (int i = 0; i < count && free; ++i)
            free = probes[i].open().status == platform::SocketStatus::Ok &&
                   probes[i].bind(0, static_cast<uint16_t>(base + i)).status == platform::SocketStatus::Ok;
        if (free)
            return base;
    }
    return 0;
}

// 127.255.255.255 when a datagram sent there reaches a socket on loopback,
// else 127.0.0.1, which then stands in for the broadcast.
inline uint32_t loopbackBroadcastAddress()
{
    platform::UdpSocket receiver, sender;
    if (receiver.open().status != platform::SocketStatus::Ok || receiver.bind(0, 0).status != platform::SocketStatus::Ok ||
        sender.open().status != platform::SocketStatus::Ok || sender.enableBroadcast().status != platform::SocketStatus::Ok)
        return kTestLoopback;
    const char probe[4] = {'p', 'r', 'b', 0};
    if (sender.sendTo(probe, sizeof probe, kTestLoopbackBroadcast, receiver.localPort()).status !=
        platform::SocketStatus::Ok)
        return kTestLoopback;
    char buffer[8];
    const bool arrived = waitUntil(
        [&] { return receiver.receiveFrom(buffer, sizeof buffer, nullptr, nullptr).status == platform::SocketStatus::Ok; },
        300);
    return arrived ? kTestLoopbackBroadcast : kTestLoopback;
}

// A packet as bytes, written by the packet writer.
inline std::vector<uint8_t> writePacket(const std::function<void(OSC::TPacketWriter&)>& write, size_t capacity = 256)
{
    std::vector<uint8_t> buffer(capacity);
    OSC::TPacketWriter writer;
    writer.init(buffer.data(), buffer.size());
    write(writer);
    buffer.resize(writer.ok() ? writer.length() : 0);
    return buffer;
}

// Every message of a packet, split and handed to inspect.
inline void forEachMessageOf(const std::vector<uint8_t>& packet, const std::function<void(OSC::TMessage&)>& inspect,
                             const UDP::Endpoint& source = {})
{
    OSC::splitPacket(packet.data(), packet.size(), source, inspect);
}
