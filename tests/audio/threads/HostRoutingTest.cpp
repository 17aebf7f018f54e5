// The routing table between the user-interface thread that writes it and the
// audio thread that takes a whole copy of it each block.

#include "audio/HostRouting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace audio;

TEST(HostRouting, StartsWithNothingRoutedAndHandsOverEachWrite)
{
    HostRouting routing;
    HostRouting::Table table;
    ASSERT_TRUE(routing.takeLatest(table));
    // Entries below kRoutingMidiIn start at -1, meaning nothing routed, and those from there on
    // start at 0. The first take succeeds even though nothing has been written yet.
    for (int32_t i = 0; i < kRoutingEntries; ++i)
        EXPECT_EQ(table[size_t(i)], i < kRoutingMidiIn ? -1 : 0) << i;

    const int32_t outputs[] = {4, 5, -1};
    routing.setEntries(kRoutingOutputs, outputs, 3);
    // The first argument picks one of two separate sets of marks, so marking channel 1 in one
    // leaves channel 1 in the other alone.
    routing.setDisabled(true, 1, true);
    routing.setDisabled(false, 31, true);
    EXPECT_EQ(table[size_t(kRoutingOutputs)], -1) << "the copy changes only when taken";
    ASSERT_TRUE(routing.takeLatest(table));
    EXPECT_EQ(table[size_t(kRoutingOutputs)], 4);
    EXPECT_EQ(table[size_t(kRoutingOutputs + 1)], 5);
    EXPECT_EQ(table[size_t(kRoutingOutputs + 2)], -1);
    EXPECT_TRUE(table.isDisabled(true, 1));
    EXPECT_FALSE(table.isDisabled(false, 1));
    EXPECT_TRUE(table.isDisabled(false, 31));
    // Asks the routing object itself, which answers without a copy being taken.
    EXPECT_TRUE(routing.isDisabled(true, 1));

    routing.reset();
    ASSERT_TRUE(routing.takeLatest(table));
    EXPECT_EQ(table[size_t(kRoutingOutputs)], -1);
    EXPECT_FALSE(table.isDisabled(true, 1));
}

TEST(HostRouting, IndicesOutsideTheTableAreLeftOut)
{
    HostRouting routing;
    const int32_t values[] = {7, 8, 9, 10};
    routing.setEntries(kRoutingEntries - 2, values, 4); // the last two fit
    // Each value is checked by its own index: 7 and 8 would land at -2 and -1 and are dropped,
    // while 9 lands at 0. Entry 1 keeps its -1.
    routing.setEntries(-2, values, 3);                   // only the third does
    routing.setDisabled(true, kRoutingChannels, true);
    routing.setDisabled(false, -1, true);
    HostRouting::Table table;
    ASSERT_TRUE(routing.takeLatest(table));
    EXPECT_EQ(table[size_t(kRoutingEntries - 2)], 7);
    EXPECT_EQ(table[size_t(kRoutingEntries - 1)], 8);
    EXPECT_EQ(table[0], 9);
    EXPECT_EQ(table[1], -1);
    // Reading just past the end gives 0, and a mark outside the channels reads as not disabled.
    EXPECT_EQ(routing[size_t(kRoutingEntries)], 0);
    EXPECT_FALSE(table.isDisabled(true, kRoutingChannels));
    EXPECT_FALSE(table.isDisabled(false, -1));
    EXPECT_FALSE(routing.isDisabled(true, kRoutingChannels));
}

TEST(HostRouting, ABlockDuringAWriteKeepsThePreviousTable)
{
    HostRouting routing;
    HostRouting::Table table;
    ASSERT_TRUE(routing.takeLatest(table));
    // Taking a copy from inside the write puts the reader exactly half way without a second
    // thread. The take must fail and leave the caller's table untouched, and the next one after
    // the write must see all of it.
    routing.write([&](HostRouting::Writer& w) {
        for (int32_t i = 0; i < kRoutingChannels / 2; ++i)
            w.setEntry(kRoutingOutputs + i, 1);
        // The audio thread comes in half way: it keeps what it had.
        EXPECT_FALSE(routing.takeLatest(table));
        for (int32_t i = kRoutingChannels / 2; i < kRoutingChannels; ++i)
            w.setEntry(kRoutingOutputs + i, 1);
        w.setDisabled(true, 0, true);
    });
    for (int32_t i = 0; i < kRoutingChannels; ++i)
        EXPECT_EQ(table[size_t(kRoutingOutputs + i)], -1) << i;
    EXPECT_FALSE(table.isDisabled(true, 0));
    ASSERT_TRUE(routing.takeLatest(table));
    for (int32_t i = 0; i < kRoutingChannels; ++i)
        EXPECT_EQ(table[size_t(kRoutingOutputs + i)], 1) << i;
    EXPECT_TRUE(table.isDisabled(true, 0));
}

TEST(HostRouting, AReaderBesideAWriterOnlyEverSeesWholeWrites)
{
    // Each write sets every entry and mark to one round's values; a copy
    // mixing two rounds would be a half-written table.
    HostRouting routing;
    std::atomic<bool> done{false};
    std::atomic<long> taken{0}, mixed{0};
    std::thread reader([&] {
        HostRouting::Table table;
        while (!done.load(std::memory_order_acquire)) {
            // Entry 0 is -1 until the first round is written; that starting table belongs to no
            // round and is not counted.
            if (!routing.takeLatest(table) || table[0] < 0)
                continue;
            ++taken;
            // Entry 0 names the round that everything else must match. The marks follow its
            // parity: round 3 has the true set on and the false set off, round 4 the reverse, so
            // neighbouring rounds differ in every mark.
            const int32_t round = table[0];
            bool whole = true;
            for (int32_t i = 0; i < kRoutingEntries; ++i)
                whole = whole && table[size_t(i)] == round;
            for (int32_t i = 0; i < kRoutingChannels; ++i)
                whole = whole && table.isDisabled(true, i) == (round % 2 == 1)
                        && table.isDisabled(false, i) == (round % 2 == 0);
            if (!whole)
                ++mixed;
        }
    });
    std::vector<int32_t> values(kRoutingEntries);
    // Runs at least 20000 rounds, then goes on until the reader has 100 copies, as the writer
    // could otherwise finish before the reader gets going.
    for (int32_t round = 0; round < 20000 || taken.load() < 100; ++round) {
        routing.write([&](HostRouting::Writer& w) {
            for (int32_t i = 0; i < kRoutingEntries; ++i)
                w.setEntry(i, round);
            for (int32_t i = 0; i < kRoutingChannels; ++i) {
                w.setDisabled(true, i, round % 2 == 1);
                w.setDisabled(false, i, round % 2 == 0);
            }
        });
        // Bounds the loop, so a reader that never gets a copy leads to a failed check below and
        // not to an endless test.
        if (round > 2000000)
            break;
    }
    done = true;
    reader.join();
    // Without this, zero mixed copies would also pass when no copy was taken at all.
    EXPECT_GT(taken.load(), 0);
    EXPECT_EQ(mixed.load(), 0);
}
