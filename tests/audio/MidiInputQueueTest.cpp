/*
 * Checks the MIDI input queue, a ring that a writer fills without waiting for its readers. Each
 * reader keeps its own running position, which read() moves forward; one that falls too far behind
 * skips to what is still held, and the queue counts the loss.
 */
#include "audio/AudioTypes.h"

#include <gtest/gtest.h>

#include <thread>

using namespace audio;

namespace {

// The time serves as a serial number, by which the tests tell which record they got.
MidiMessageRecord note(uint8_t key, uint64_t time)
{
    MidiMessageRecord r;
    r.length = 3;
    r.data.bytes[0] = 0x90;
    r.data.bytes[1] = key;
    r.data.bytes[2] = 100;
    r.time = time;
    r.kind = MidiMessageRecord::kQueuedShort;
    return r;
}

} // namespace

TEST(MidiInputQueue, ReadsInOrderAndWrapsTheWriteIndex)
{
    MidiInputQueue q;
    uint64_t reader = q.written();
    for (int i = 0; i < MidiInputQueue::kCapacity; ++i) {
        q.push(note(uint8_t(i & 0x7F), uint64_t(i)));
        MidiMessageRecord r;
        ASSERT_TRUE(q.read(reader, r));
        EXPECT_EQ(r.time, uint64_t(i));
    }
    // The index is back at the start of the ring, while the reader's position runs on and does not
    // wrap with it.
    EXPECT_EQ(q.writeIndex(), 0u);
    MidiMessageRecord r;
    EXPECT_FALSE(q.read(reader, r));
    EXPECT_EQ(q.overruns(), 0u);
}

TEST(MidiInputQueue, LappedReaderSkipsToOldestHeldAndCountsTheLoss)
{
    MidiInputQueue q;
    uint64_t reader = 0;
    const int total = MidiInputQueue::kCapacity + 10;
    for (int i = 0; i < total; ++i)
        q.push(note(1, uint64_t(i)));
    MidiMessageRecord r;
    ASSERT_TRUE(q.read(reader, r));
    // Times 0 to kCapacity + 9 were pushed. Reading resumes at 11, not 10, so a lapped reader gets
    // kCapacity - 1 records.
    EXPECT_EQ(r.time, 11u);
    EXPECT_EQ(q.overruns(), 11u);
    int rest = 1;
    while (q.read(reader, r))
        ++rest;
    EXPECT_EQ(rest, MidiInputQueue::kCapacity - 1);
    // The read that ended the loop failed and left r with the last record.
    EXPECT_EQ(r.time, uint64_t(total - 1));
}

TEST(MidiInputQueue, ReaderStartingAtTheWritePositionSeesNoOldEvents)
{
    MidiInputQueue q;
    for (int i = 0; i < 100; ++i)
        q.push(note(1, uint64_t(i)));
    uint64_t reader = q.written();
    MidiMessageRecord r;
    EXPECT_FALSE(q.read(reader, r));
    q.push(note(2, 500));
    ASSERT_TRUE(q.read(reader, r));
    EXPECT_EQ(r.data.bytes[1], 2);
}

TEST(MidiInputQueue, ConcurrentWriterAndReaderSeeWholeRecords)
{
    MidiInputQueue q;
    constexpr int kMessages = 200000;
    std::thread writer([&] {
        for (int i = 0; i < kMessages; ++i) {
            MidiMessageRecord r = note(uint8_t(i & 0x7F), uint64_t(i));
            // Port and key both follow from the time, so a record mixed from two writes would
            // show.
            r.port = uint32_t(i);
            q.push(r);
        }
    });
    uint64_t reader = 0;
    uint64_t last = 0;
    bool first = true;
    MidiMessageRecord r;
    while (reader < uint64_t(kMessages)) {
        if (!q.read(reader, r))
            continue;
        // Every field of a record comes from the same write.
        ASSERT_EQ(r.port, uint32_t(r.time));
        ASSERT_EQ(r.data.bytes[1], uint8_t(r.time & 0x7F));
        if (!first) {
            // Greater, not one more: a lapped reader may skip records.
            ASSERT_GT(r.time, last);
        }
        last = r.time;
        first = false;
    }
    writer.join();
}
