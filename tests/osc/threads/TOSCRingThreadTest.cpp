#include "osc/TOSCRingBuffer.h"

#include "gp/Thread.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

constexpr int kPackets = 30000;
// Ends the exchange long before the test harness would.
constexpr int64_t kTimeLimitUs = 60 * 1000 * 1000;

// What a side does that finds the ring full or empty. It sleeps: on a loaded
// machine both sides may share one processor, where one that spun out its
// time slice would let only a ring's worth of slots pass a slice; and a
// yield gives a test run at a lower priority than the machine's other work
// the processor back only after that work's slices, where a sleeper that
// wakes runs ahead of them.
void waitForTheOtherSide()
{
    std::this_thread::sleep_for(std::chrono::microseconds(50));
}

struct Worker : Thread {
    std::function<void()> body;
    void run() override { body(); }
};

// Each packet's bytes are a pattern from its number, and its length varies,
// so that a slot read before it was complete, or twice, shows.
size_t lengthOf(uint32_t n)
{
    return 4 + n % 200;
}

uint8_t byteOf(uint32_t n, size_t i)
{
    return static_cast<uint8_t>(n * 31 + i);
}

TEST(TOSCRingThreadTest, ProducerAndConsumerPassEveryPacketIntactAndInOrder)
{
    TOSCRingBuffer ring(16, 256);
    const int64_t deadline = platform::monotonicMicroseconds() + kTimeLimitUs;
    std::atomic<bool> timedOut{false};
    int received = 0;
    int damaged = 0;

    Worker producer, consumer;
    producer.body = [&] {
        for (uint32_t n = 0; n < kPackets && !timedOut; ++n) {
            UDP::Endpoint destination;
            destination.fromKind(1, 1 + n % 60000);
            uint8_t* buffer;
            while ((buffer = ring.reserve(destination)) == nullptr) {
                if (platform::monotonicMicroseconds() > deadline) {
                    timedOut = true;
                    return;
                }
                waitForTheOtherSide();
            }
            const size_t length = lengthOf(n);
            std::memcpy(buffer, &n, 4);
            for (size_t i = 4; i < length; ++i)
                buffer[i] = byteOf(n, i);
            ring.commit(length);
        }
    };
    consumer.body = [&] {
        while (received < kPackets && !timedOut) {
            const TOSCRingBuffer::Slot* slot = ring.front();
            if (!slot) {
                if (platform::monotonicMicroseconds() > deadline)
                    timedOut = true;
                waitForTheOtherSide();
                continue;
            }
            uint32_t n = 0;
            std::memcpy(&n, slot->buffer.get(), 4);
            bool intact = n == static_cast<uint32_t>(received) && slot->length == lengthOf(n) &&
                          slot->destination.port == 1 + n % 60000;
            for (size_t i = 4; intact && i < slot->length; ++i)
                intact = slot->buffer[i] == byteOf(n, i);
            damaged += intact ? 0 : 1;
            ++received;
            ring.pop();
        }
    };
    ASSERT_TRUE(consumer.start());
    ASSERT_TRUE(producer.start());
    producer.join();
    consumer.join();
    producer.closeHandle();
    consumer.closeHandle();

    EXPECT_FALSE(timedOut);
    EXPECT_EQ(received, kPackets);
    EXPECT_EQ(damaged, 0);
}

TEST(TOSCRingThreadTest, OwnedPointersChangeHandsOnce)
{
    TOSCRing<std::unique_ptr<uint32_t>> ring(8);
    constexpr uint32_t kCount = 20000;
    const int64_t deadline = platform::monotonicMicroseconds() + kTimeLimitUs;
    uint64_t sum = 0;
    uint32_t taken = 0;
    Worker producer, consumer;
    producer.body = [&] {
        for (uint32_t n = 1; n <= kCount; ++n)
            while (!ring.push(std::make_unique<uint32_t>(n))) {
                if (platform::monotonicMicroseconds() > deadline)
                    return;
                waitForTheOtherSide();
            }
    };
    consumer.body = [&] {
        std::unique_ptr<uint32_t> value;
        while (taken < kCount && platform::monotonicMicroseconds() <= deadline) {
            if (ring.pop(value)) {
                sum += *value;
                ++taken;
            } else {
                waitForTheOtherSide();
            }
        }
    };
    ASSERT_TRUE(consumer.start());
    ASSERT_TRUE(producer.start());
    producer.join();
    consumer.join();
    producer.closeHandle();
    consumer.closeHandle();
    EXPECT_EQ(taken, kCount);
    EXPECT_EQ(sum, uint64_t{kCount} * (kCount + 1) / 2);
}

} // namespace
