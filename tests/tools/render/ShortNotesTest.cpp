// Notes held for a shortest time before their note-off reaches the engine:
// which note-offs move, where to, and that a note struck again before then
// keeps its own sound.

#include "tools/render/ShortNotes.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace {

// Feeds short lists of note events to holdShortNotes and compares what comes back, frame by frame
// and in order, with a list written by hand. shortNoteEvent builds the input and heldEvents turns
// the result into tuples that can be compared and printed. One test goes through the rules case by
// case, one sets the shortest time to zero, and one fills all channels and keys at once. With 441
// frames as the shortest time, a note struck at 100 and released at once ends at 541.
constexpr int64_t kShortest = 441;

DriverEvent shortNoteEvent(int64_t frame, int status, int data1, int data2 = 0)
{
    // The parameters are ints so that a caller can pass an expression such as 0x90 | channel; each
    // cast keeps the low eight bits.
    return {frame, static_cast<uint8_t>(status), static_cast<uint8_t>(data1), static_cast<uint8_t>(data2)};
}

using HeldEvent = std::tuple<int64_t, int, int, int>;

std::vector<HeldEvent> heldEvents(const std::vector<DriverEvent>& events)
{
    std::vector<HeldEvent> out;
    // The bytes are widened to int in the tuple, so a failed comparison prints numbers instead of
    // characters.
    for (const DriverEvent& e : events)
        out.emplace_back(e.frame, e.status, e.data1, e.data2);
    return out;
}

} // namespace

TEST(ShortNotes, ANoteOffSoonerThanTheShortestTimeWaitsForIt)
{
    // A key struck again cuts the wait short: struck at 0 and 200, its first note-off goes out at
    // 200, ahead of the new note-on, or it would end the new note. That note's own release at 201
    // then waits until 200 + 441 = 641.
    const struct {
        const char* what;
        std::vector<DriverEvent> in;
        std::vector<HeldEvent> out;
    } cases[] = {
        {"a note of no time", {shortNoteEvent(100, 0x90, 60, 100), shortNoteEvent(100, 0x80, 60, 0)},
         {{100, 0x90, 60, 100}, {541, 0x80, 60, 0}}},
        {"a note-on of velocity 0 ends it as well",
         {shortNoteEvent(0, 0x93, 38, 90), shortNoteEvent(10, 0x93, 38, 0)},
         {{0, 0x93, 38, 90}, {441, 0x93, 38, 0}}},
        {"a note of the shortest time or longer is as it was",
         {shortNoteEvent(0, 0x90, 60, 100), shortNoteEvent(441, 0x80, 60, 0), shortNoteEvent(500, 0x90, 62, 100),
          shortNoteEvent(2000, 0x80, 62, 0)},
         {{0, 0x90, 60, 100}, {441, 0x80, 60, 0}, {500, 0x90, 62, 100}, {2000, 0x80, 62, 0}}},
        {"what comes meanwhile keeps its place; the held note-off comes before what follows it",
         {shortNoteEvent(0, 0x99, 36, 100), shortNoteEvent(1, 0x89, 36, 0), shortNoteEvent(200, 0xB0, 7, 90),
          shortNoteEvent(441, 0x90, 60, 100), shortNoteEvent(900, 0x80, 60, 0)},
         {{0, 0x99, 36, 100}, {200, 0xB0, 7, 90}, {441, 0x89, 36, 0}, {441, 0x90, 60, 100}, {900, 0x80, 60, 0}}},
        {"held note-offs come in the order of their notes' starts",
         {shortNoteEvent(0, 0x90, 60, 100), shortNoteEvent(10, 0x90, 62, 100), shortNoteEvent(20, 0x80, 62, 0),
          shortNoteEvent(30, 0x80, 60, 0)},
         {{0, 0x90, 60, 100}, {10, 0x90, 62, 100}, {441, 0x80, 60, 0}, {451, 0x80, 62, 0}}},
        {"the same key struck again takes the held note-off along, just before it",
         {shortNoteEvent(0, 0x90, 60, 100), shortNoteEvent(0, 0x80, 60, 0), shortNoteEvent(200, 0x90, 60, 110),
          shortNoteEvent(1000, 0x80, 60, 0)},
         {{0, 0x90, 60, 100}, {200, 0x80, 60, 0}, {200, 0x90, 60, 110}, {1000, 0x80, 60, 0}}},
        {"the new note of that key is held in its turn",
         {shortNoteEvent(0, 0x90, 60, 100), shortNoteEvent(0, 0x80, 60, 0), shortNoteEvent(200, 0x90, 60, 110),
          shortNoteEvent(201, 0x80, 60, 0)},
         {{0, 0x90, 60, 100}, {200, 0x80, 60, 0}, {200, 0x90, 60, 110}, {641, 0x80, 60, 0}}},
        {"another channel's or key's note-on leaves it waiting",
         {shortNoteEvent(0, 0x90, 60, 100), shortNoteEvent(0, 0x80, 60, 0), shortNoteEvent(100, 0x91, 60, 100),
          shortNoteEvent(100, 0x90, 61, 100)},
         {{0, 0x90, 60, 100}, {100, 0x91, 60, 100}, {100, 0x90, 61, 100}, {441, 0x80, 60, 0}}},
        {"a second note-off while the first waits has nothing to end",
         {shortNoteEvent(0, 0x90, 60, 100), shortNoteEvent(5, 0x80, 60, 0), shortNoteEvent(6, 0x80, 60, 0)},
         {{0, 0x90, 60, 100}, {441, 0x80, 60, 0}}},
        {"a note-off without its note passes at once",
         {shortNoteEvent(0, 0x80, 60, 0), shortNoteEvent(5, 0x90, 61, 100), shortNoteEvent(600, 0x80, 61, 0)},
         {{0, 0x80, 60, 0}, {5, 0x90, 61, 100}, {600, 0x80, 61, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Comparing whole lists also catches events lost or added: of two note-offs for one note,
        // a single one comes out.
        EXPECT_EQ(heldEvents(holdShortNotes(c.in, kShortest)), c.out);
    }
}

TEST(ShortNotes, NoShortestTimeChangesNothing)
{
    // A note of no time is the input that a shortest time above zero would change.
    const std::vector<DriverEvent> in = {shortNoteEvent(0, 0x90, 60, 100), shortNoteEvent(0, 0x80, 60, 0)};
    EXPECT_EQ(heldEvents(holdShortNotes(in, 0)), heldEvents(in));
}

// Many notes of no time at once on every key of every channel: each ends
// the shortest time after it started, the events stay in frame order.
TEST(ShortNotes, EveryKeyOfEveryChannelWaitsOnItsOwn)
{
    std::vector<DriverEvent> in;
    // The channel number is also the start frame, so the notes start at frames 0 to 15 and their
    // ends fall due at 441 to 456, after the last note-on.
    for (int channel = 0; channel < 16; ++channel)
        for (int key = 0; key < 128; ++key) {
            in.push_back(shortNoteEvent(channel, 0x90 | channel, key, 100));
            in.push_back(shortNoteEvent(channel, 0x80 | channel, key, 0));
        }
    const std::vector<DriverEvent> out = holdShortNotes(in, kShortest);
    ASSERT_EQ(out.size(), in.size());
    for (size_t i = 1; i < out.size(); ++i)
        EXPECT_LE(out[i - 1].frame, out[i].frame);
    // The first 2048 events out are therefore the note-ons and the rest the note-offs. The low
    // four bits of the status give back the start frame: channel 5 ends at 5 + 441 = 446.
    for (size_t i = 16 * 128; i < out.size(); ++i) {
        EXPECT_EQ(out[i].status & 0xF0, 0x80);
        EXPECT_EQ(out[i].frame, (out[i].status & 0x0F) + kShortest);
    }
}
