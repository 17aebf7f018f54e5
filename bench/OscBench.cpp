// OSC packet reading and queuing: packets per second.
#include "gp/CriticalSection.h"
#include "osc/OSCPacket.h"
#include "osc/TOSCPortManager.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Writes one bundle holding one message with two floats. The 256 bytes are only working room:
// after endMessage the buffer is cut to the written length, so a reader gets the packet without
// trailing zeros.
std::vector<uint8_t> twoFloatBundle()
{
    std::vector<uint8_t> buffer(256);
    OSC::TPacketWriter writer;
    writer.init(buffer.data(), buffer.size());
    writer.beginBundle(12345);
    // The count of 2 has to match the addFloat calls that follow and the two readFloat calls in
    // BM_SplitAndReadBundle.
    writer.beginMessage("/__REALTIME", 2);
    writer.addFloat(250.0f);
    writer.addFloat(1.0f);
    writer.endMessage();
    buffer.resize(writer.length());
    return buffer;
}

void BM_SplitAndReadBundle(benchmark::State& state)
{
    const std::vector<uint8_t> packet = twoFloatBundle();
    float sum = 0;
    for (auto _ : state) {
        OSC::splitPacket(packet.data(), packet.size(), UDP::Endpoint{}, [&](OSC::TMessage& message) {
            sum += message.readFloat();
            sum += message.readFloat();
        });
        // Each packet adds 251 to the sum; handing it over keeps the reads from being optimized
        // away.
        benchmark::DoNotOptimize(sum);
    }
    state.counters["packets/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SplitAndReadBundle);

void BM_SendToPeerAndDrain(benchmark::State& state)
{
    // The pool is set up before the manager is constructed, and the manager is initialized and
    // running before a peer is added.
    initCriticalSectionPool();
    TOSCPortManager manager;
    manager.init();
    manager.setRunning(true);
    UDP::Endpoint endpoint;
    endpoint.fromKind(1, 40000);
    TOSCPeer* peer = manager.peers().addOrUpdatePeer("bench", endpoint);
    const float values[2] = {120.0f, 1.0f};
    TOSCRingBuffer& ring = manager.outboundQueue(kUserQueue);
    for (auto _ : state) {
        // Each pass queues one packet and pops it again, so the ring stays short however long the
        // run is.
        manager.sendToPeer(kUserQueue, peer, "/__BPM", 0.0, 2, values);
        benchmark::DoNotOptimize(ring.front());
        ring.pop();
    }
    state.counters["packets/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SendToPeerAndDrain);

} // namespace
