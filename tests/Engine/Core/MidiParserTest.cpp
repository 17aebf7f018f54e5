/*
 * Feeds raw byte streams to a MidiParser one byte at a time and compares the messages that come
 * out with the expected status and data bytes. The table of streams goes through a helper that
 * starts each one with a fresh parser, so no running status carries over between cases. The last
 * test keeps its own parser to read the stray-byte count afterwards.
 */
#include "Engine/Core/MidiParser.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<MidiMessage> parse(std::initializer_list<int> bytes)
{
    MidiParser parser;
    std::vector<MidiMessage> out;
    // One message object serves all pushes; it is copied out only when push returns true, so a
    // stream ending mid-message adds nothing.
    MidiMessage m;
    for (int b : bytes)
        if (parser.push(static_cast<uint8_t>(b), m))
            out.push_back(m);
    return out;
}

struct ParseCase {
    const char* name;
    std::initializer_list<int> bytes;
    std::vector<std::array<int, 3>> expected;
};

TEST(MidiParser, StreamsBecomeWholeMessages)
{
    const ParseCase cases[] = {
        {"note on", {0x91, 60, 100}, {{0x91, 60, 100}}},
        {"running status", {0x90, 60, 100, 62, 90, 64, 0}, {{0x90, 60, 100}, {0x90, 62, 90}, {0x90, 64, 0}}},
        {"program change is one data byte", {0xC3, 5, 6}, {{0xC3, 5, 0}, {0xC3, 6, 0}}},
        {"real-time inside a message", {0xB0, 7, 0xF8, 100}, {{0xB0, 7, 100}}},
        {"truncated message dropped", {0x90, 60, 0x80, 60, 0}, {{0x80, 60, 0}}},
        {"data before any status ignored", {60, 100, 0x90, 61, 1}, {{0x90, 61, 1}}},
        {"sysex swallowed, ends running status", {0x90, 60, 1, 0xF0, 1, 2, 3, 0xF7, 61, 1}, {{0x90, 60, 1}}},
        {"a status byte ends sysex", {0xF0, 1, 0x90, 60, 0}, {{0x90, 60, 0}}},
        {"system common ends running status", {0xE0, 0, 64, 0xF2, 1, 2, 3, 4}, {{0xE0, 0, 64}}},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = parse(c.bytes);
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].status, c.expected[i][0]);
            EXPECT_EQ(got[i].data1, c.expected[i][1]);
            EXPECT_EQ(got[i].data2, c.expected[i][2]);
        }
    }
}

TEST(MidiParser, CountsStrayAndUnfinishedBytes)
{
    MidiParser parser;
    MidiMessage m;
    for (int b : {5, 6, 0x90, 60, 0x80})
        parser.push(static_cast<uint8_t>(b), m);
    // 5 and 6 arrive before any status byte, and 60 is abandoned when 0x80 interrupts its message,
    // which makes 3.
    EXPECT_EQ(parser.strayBytes(), 3u);
}

} // namespace
