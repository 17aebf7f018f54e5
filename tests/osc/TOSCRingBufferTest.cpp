/*
 * Exercises the packet ring and the value ring from both ends on a single thread, so it pins down
 * capacity, order and refusals rather than concurrent use. For packets, the writing end reserves a
 * slot for a destination, fills the returned bytes and commits a length; the reading end looks at
 * the front slot and then pops it.
 */
#include "osc/TOSCRingBuffer.h"

#include "support/OscTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

UDP::Endpoint loopback(uint32_t port)
{
    UDP::Endpoint endpoint;
    endpoint.fromKind(1, port);
    return endpoint;
}

TEST(TOSCRingBufferTest, SlotCountsAreRaisedToPowersOfTwo)
{
    struct Case {
        int requested;
        int slots;
    };
    // A request for 129 goes up to 256 slots with 255 free, while anything below two, negatives
    // included, ends at 2 slots with 1 free.
    for (const Case c : {Case{128, 128}, Case{100, 128}, Case{1, 2}, Case{0, 2}, Case{-5, 2}, Case{129, 256}}) {
        TOSCRingBuffer ring(c.requested, 16);
        EXPECT_EQ(ring.slotCount(), c.slots) << c.requested;
        EXPECT_EQ(ring.freeSlots(), c.slots - 1) << c.requested;
    }
}

TEST(TOSCRingBufferTest, HoldsOneSlotFewerThanItHas)
{
    TOSCRingBuffer ring(128, 256);
    for (int i = 0; i < 127; ++i) {
        uint8_t* buffer = ring.reserve(loopback(1000 + i));
        ASSERT_NE(buffer, nullptr) << i;
        buffer[0] = static_cast<uint8_t>(i);
        ASSERT_TRUE(ring.commit(1));
    }
    EXPECT_EQ(ring.freeSlots(), 0);
    EXPECT_EQ(ring.reserve(loopback(5)), nullptr);

    // Slots come out in order, and wrapping around works.
    for (int round = 0; round < 300; ++round) {
        // Round r must meet packet r, since 127 were queued beforehand and each round adds number
        // 127 + r. The byte wraps at 256, so round 299 expects 43, but port 1299 still identifies
        // the packet.
        const TOSCRingBuffer::Slot* slot = ring.front();
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(slot->buffer[0], static_cast<uint8_t>(round));
        EXPECT_EQ(slot->destination.port, 1000u + round);
        ring.pop();
        uint8_t* buffer = ring.reserve(loopback(1000 + 127 + round));
        ASSERT_NE(buffer, nullptr);
        buffer[0] = static_cast<uint8_t>(127 + round);
        ASSERT_TRUE(ring.commit(1));
        EXPECT_EQ(ring.freeSlots(), 0);
    }
}

TEST(TOSCRingBufferTest, RefusesIncompleteDestinationsAndOverlongPackets)
{
    TOSCRingBuffer ring(4, 32);
    UDP::Endpoint noPort = loopback(0);
    UDP::Endpoint noAddress;
    noAddress.port = 80;
    EXPECT_EQ(ring.reserve(noPort), nullptr);
    EXPECT_EQ(ring.reserve(noAddress), nullptr);
    EXPECT_EQ(ring.freeSlots(), 3);

    ASSERT_NE(ring.reserve(loopback(9)), nullptr);
    EXPECT_FALSE(ring.commit(33)) << "longer than the slot";
    EXPECT_EQ(ring.front(), nullptr);
    // The refused commit leaves the reservation standing, so the same slot can be committed
    // without reserving again.
    EXPECT_TRUE(ring.commit(32));
    ASSERT_NE(ring.front(), nullptr);
    EXPECT_EQ(ring.front()->length, 32u);
}

TEST(TOSCRingTest, MovesOwnedValues)
{
    // A unique_ptr cannot be copied, so this compiles only while push and pop move their values.
    TOSCRing<std::unique_ptr<int>> ring(4);
    EXPECT_TRUE(ring.push(std::make_unique<int>(7)));
    std::unique_ptr<int> out;
    ASSERT_TRUE(ring.pop(out));
    EXPECT_EQ(*out, 7);
    EXPECT_FALSE(ring.pop(out));
}

} // namespace
