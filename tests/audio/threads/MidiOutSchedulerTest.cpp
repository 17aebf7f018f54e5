// The ring from the audio thread to the MIDI sender and the sender's timing.

#include "audio/MidiOutScheduler.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

using audio::MidiOutScheduler;

namespace {

MidiOutScheduler::Message message(int64_t due, uint8_t status, uint8_t d1 = 0, uint32_t port = 0)
{
    // Only these four values are set; the other fields stay as Message's own initialisation leaves
    // them.
    MidiOutScheduler::Message m;
    m.dueMicroseconds = due;
    m.port = port;
    m.bytes[0] = status;
    m.bytes[1] = d1;
    return m;
}

struct Sent {
    MidiOutScheduler::Message message;
    // Read from the monotonic clock, the one the tests build due times from, so the two can be
    // compared.
    int64_t at;
};

// Records what the sender sends and when.
struct Recorder {
    std::mutex lock;
    std::vector<Sent> sent;
    MidiOutScheduler::Send sender()
    {
        // The callable holds a pointer to this recorder, which therefore has to stay alive and in
        // place until the scheduler has stopped.
        return [this](const MidiOutScheduler::Message& m) {
            // Taken before the lock: time spent waiting for count() would otherwise make an early
            // send look punctual.
            const int64_t now = platform::monotonicMicroseconds();
            std::lock_guard<std::mutex> hold(lock);
            sent.push_back({m, now});
        };
    }
    size_t count()
    {
        std::lock_guard<std::mutex> hold(lock);
        return sent.size();
    }
    bool waitFor(size_t n, int timeoutMs)
    {
        const int64_t end = platform::monotonicMicroseconds() + int64_t(timeoutMs) * 1000;
        while (count() < n && platform::monotonicMicroseconds() < end)
            platform::sleepMilliseconds(1);
        // Counts once more after the deadline, so a message that arrived during the last sleep
        // still matters. More than n also passes.
        return count() >= n;
    }
};

} // namespace

TEST(MidiOutScheduler, RingKeepsOrderAndCountsWhatDoesNotFit)
{
    MidiOutScheduler scheduler;
    // The scheduler is not started, so nothing drains the ring. The due time serves as a sequence
    // number, since the data byte repeats after 128 messages.
    for (size_t i = 0; i < MidiOutScheduler::kCapacity; ++i)
        ASSERT_TRUE(scheduler.push(message(int64_t(i), 0xB0, uint8_t(i & 0x7F))));
    EXPECT_FALSE(scheduler.push(message(0, 0xF8)));
    EXPECT_FALSE(scheduler.push(message(0, 0xF8)));
    EXPECT_EQ(scheduler.dropped(), 2u);
    MidiOutScheduler::Message m;
    for (size_t i = 0; i < MidiOutScheduler::kCapacity; ++i) {
        ASSERT_TRUE(scheduler.pop(m));
        ASSERT_EQ(m.dueMicroseconds, int64_t(i));
    }
    EXPECT_FALSE(scheduler.pop(m));
    EXPECT_TRUE(scheduler.push(message(0, 0xF8))) << "room again once read";
}

TEST(MidiOutScheduler, SendsEachMessageNotBeforeItsTimeInTimeOrder)
{
    MidiOutScheduler scheduler;
    Recorder recorder;
    scheduler.start(recorder.sender());
    const int64_t now = platform::monotonicMicroseconds();
    // Pushed out of time order; two share a time and keep their order.
    scheduler.push(message(now + 30000, 0xFC));
    scheduler.push(message(now + 10000, 0xF8, 1));
    scheduler.push(message(now + 10000, 0xF8, 2));
    // Already 5 ms late, so it should go out first. That holds as long as all the pushes finish
    // within 10 ms of now, before the next message is due.
    scheduler.push(message(now - 5000, 0xFA));
    ASSERT_TRUE(recorder.waitFor(4, 5000));
    // Once the sender has stopped, recorder.sent can be read without its lock.
    scheduler.stop();
    const uint8_t order[][2] = {{0xFA, 0}, {0xF8, 1}, {0xF8, 2}, {0xFC, 0}};
    ASSERT_EQ(recorder.sent.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        const Sent& s = recorder.sent[i];
        EXPECT_EQ(s.message.bytes[0], order[i][0]) << i;
        EXPECT_EQ(s.message.bytes[1], order[i][1]) << i;
        EXPECT_GE(s.at, s.message.dueMicroseconds) << "sent early: " << i;
    }
}

TEST(MidiOutScheduler, StopSendsWhatStillWaits)
{
    MidiOutScheduler scheduler;
    Recorder recorder;
    scheduler.start(recorder.sender());
    const int64_t now = platform::monotonicMicroseconds();
    scheduler.push(message(now + 60 * 1000000LL, 0xFC)); // a minute away
    scheduler.stop();
    // There is no waitFor here: the message must have been sent by the time stop returns, a minute
    // early.
    ASSERT_EQ(recorder.count(), 1u);
    EXPECT_EQ(recorder.sent[0].message.bytes[0], 0xFC);
    EXPECT_FALSE(scheduler.running());
}

// The audio thread pushes while the sender takes: every message arrives
// once, in order, or is counted as dropped.
TEST(MidiOutScheduler, ProducerAndSenderRunSideBySide)
{
    MidiOutScheduler scheduler;
    Recorder recorder;
    scheduler.start(recorder.sender());
    constexpr int kMessages = 20000;
    std::thread audio([&] {
        for (int i = 0; i < kMessages; ++i) {
            // A due time of 0 has long passed, so nothing waits for the clock. The port carries
            // the full sequence number because the data byte wraps at 128.
            MidiOutScheduler::Message m = message(0, 0xB0, uint8_t(i & 0x7F));
            m.port = uint32_t(i);
            scheduler.push(m);
            if (i % 64 == 0)
                std::this_thread::yield();
        }
    });
    audio.join();
    // With the producer joined, dropped() no longer changes: 150 drops would mean waiting for
    // 19850 messages.
    ASSERT_TRUE(recorder.waitFor(size_t(kMessages) - scheduler.dropped(), 10000));
    scheduler.stop();
    EXPECT_EQ(recorder.sent.size() + scheduler.dropped(), size_t(kMessages));
    // Strictly rising numbers rule out both repeats and swaps, while gaps are allowed because
    // dropped messages leave them.
    for (size_t i = 1; i < recorder.sent.size(); ++i)
        ASSERT_LT(recorder.sent[i - 1].message.port, recorder.sent[i].message.port) << i;
}
