/*
 * Feeds raw MIDI bytes to the stream parser and compares the messages it hands to its sink. Short
 * messages and system exclusive ones arrive through separate calls, which Collected gathers in two
 * lists. The parser keeps its state between calls to feed(), so a message may be spread over
 * several pieces.
 */
#include "audio/MidiStreamParser.h"

#include <gtest/gtest.h>

#include <vector>

using namespace audio;

namespace {

// Copies the bytes of each message, so the results do not depend on the parser's buffers.
struct Collected : MidiStreamParser::Sink {
    std::vector<std::vector<uint8_t>> shorts;
    std::vector<std::vector<uint8_t>> sysex;
    void shortMessage(const uint8_t bytes[3], uint32_t length) override
    {
        shorts.emplace_back(bytes, bytes + length);
    }
    void systemExclusive(const uint8_t* bytes, uint32_t length) override { sysex.emplace_back(bytes, bytes + length); }
};

Collected parse(std::initializer_list<std::vector<uint8_t>> pieces)
{
    // One parser takes all pieces of a call, and each call starts with a fresh one, so no running
    // status leaks from case to case.
    MidiStreamParser parser;
    Collected out;
    for (const auto& piece : pieces)
        parser.feed(piece.data(), piece.size(), out);
    return out;
}

using Bytes = std::vector<std::vector<uint8_t>>;

} // namespace

TEST(MidiStreamParser, ShortMessagesWithRunningStatus)
{
    // Data bytes reuse the last channel status: 0xC3 takes one data byte, so 0xC3 5 7 gives two
    // messages. Data without a status in force and messages cut short give nothing.
    struct Case {
        std::vector<uint8_t> in;
        Bytes out;
    } cases[] = {
        {{0x90, 60, 100}, {{0x90, 60, 100}}},
        {{0x90, 60, 100, 62, 0}, {{0x90, 60, 100}, {0x90, 62, 0}}},
        {{0xC3, 5, 7}, {{0xC3, 5}, {0xC3, 7}}},
        {{0xB0, 7}, {}},
        {{60, 100, 0x80, 60, 0}, {{0x80, 60, 0}}},
        {{0xF2, 0x10, 0x02}, {{0xF2, 0x10, 0x02}}},
        // System common cancels running status.
        {{0x90, 60, 100, 0xF3, 2, 61, 100}, {{0x90, 60, 100}, {0xF3, 2}}},
        {{0xF6}, {{0xF6}}},
        {{0xF4, 1, 2, 0xF5}, {}},
        // Real-time bytes go out at once, between any two bytes.
        {{0x90, 0xF8, 60, 0xFA, 100}, {{0xF8}, {0xFA}, {0x90, 60, 100}}},
        {{0xFE}, {{0xFE}}},
        {{0xF7, 0x40}, {}},
    };
    for (const Case& c : cases) {
        Collected got = parse({c.in});
        EXPECT_EQ(got.shorts, c.out);
        EXPECT_TRUE(got.sysex.empty());
    }
}

TEST(MidiStreamParser, SysExEndsRunningStatus)
{
    // The final 61 1 would be a second note if 0x90 still held after the system exclusive message.
    Collected got = parse({{0x90, 60, 1, 0xF0, 1, 2, 3, 0xF7, 61, 1}});
    EXPECT_EQ(got.shorts, (Bytes{{0x90, 60, 1}}));
    EXPECT_EQ(got.sysex, (Bytes{{0xF0, 1, 2, 3, 0xF7}}));
}

TEST(MidiStreamParser, SysExSpreadOverPiecesArrivesOnce)
{
    std::vector<uint8_t> first = {0xF0, 0x43};
    std::vector<uint8_t> second;
    for (int i = 0; i < 197; ++i)
        second.push_back(uint8_t(i & 0x7F));
    second.push_back(0xF7);
    Collected got = parse({first, second});
    ASSERT_EQ(got.sysex.size(), 1u);
    EXPECT_EQ(got.sysex[0].size(), 200u);
    EXPECT_EQ(got.sysex[0].front(), 0xF0);
    EXPECT_EQ(got.sysex[0].back(), 0xF7);
    EXPECT_EQ(got.sysex[0][1], 0x43);
}

TEST(MidiStreamParser, RealTimeInsideSysExDoesNotBreakIt)
{
    Collected got = parse({{0xF0, 0x7E, 0xF8, 0x01, 0xF7}});
    ASSERT_EQ(got.sysex.size(), 1u);
    EXPECT_EQ(got.sysex[0], (std::vector<uint8_t>{0xF0, 0x7E, 0x01, 0xF7}));
    EXPECT_EQ(got.shorts, (Bytes{{0xF8}}));
}

TEST(MidiStreamParser, UnfinishedSysExLeavesNoStaleBytes)
{
    MidiStreamParser parser;
    Collected got;
    // The second 0xF0 breaks off the first message and 0x90 breaks off the third, which makes two
    // dropped. Only 0xF0 9 0xF7 is whole, and it must hold nothing of 1 2 3.
    std::vector<uint8_t> in = {0xF0, 1, 2, 3, 0xF0, 9, 0xF7, 0xF0, 4, 0x90, 60, 100, 5, 0xF7};
    parser.feed(in.data(), in.size(), got);
    ASSERT_EQ(got.sysex.size(), 1u);
    EXPECT_EQ(got.sysex[0], (std::vector<uint8_t>{0xF0, 9, 0xF7}));
    EXPECT_EQ(got.shorts, (Bytes{{0x90, 60, 100}}));
    EXPECT_EQ(parser.droppedSysEx(), 2u);
}

TEST(MidiStreamParser, SysExLengthLimit)
{
    auto message = [](size_t total) {
        std::vector<uint8_t> m(total, 0x11);
        m.front() = 0xF0;
        m.back() = 0xF7;
        return m;
    };
    MidiStreamParser parser;
    Collected got;
    // The longest message accepted is one byte shorter than the buffer. One byte more and it is
    // dropped whole, and the small message after it shows that the parser recovers.
    std::vector<uint8_t> longest = message(MidiStreamParser::kSysExBufferBytes - 1);
    std::vector<uint8_t> tooLong = message(MidiStreamParser::kSysExBufferBytes);
    std::vector<uint8_t> small = message(3);
    parser.feed(longest.data(), longest.size(), got);
    parser.feed(tooLong.data(), tooLong.size(), got);
    parser.feed(small.data(), small.size(), got);
    ASSERT_EQ(got.sysex.size(), 2u);
    EXPECT_EQ(got.sysex[0].size(), 32767u);
    EXPECT_EQ(got.sysex[1], small);
    EXPECT_EQ(parser.droppedSysEx(), 1u);
}
