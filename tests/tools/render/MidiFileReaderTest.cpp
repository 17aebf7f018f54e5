// The MIDI file reader of gwRender: channel events timed through the tempo
// map, the End of Track, and what a damaged file tells.

#include "tools/render/MidiFileReader.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Format 0, 96 ticks per quarter, tempo 120 (500000 us): a quarter is 0.5 s.
const std::vector<uint8_t> kOneNote = {
    'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
    'M', 'T', 'r', 'k', 0, 0, 0, 18,
    0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, // tempo
    0x00, 0x90, 60, 100,
    0x60, 60, 0,                              // running status, one quarter later
    0x00, 0xFF, 0x2F, 0x00,
};
constexpr size_t kTrackStart = 14 + 8;

} // namespace

TEST(MidiFileReader, AStandardMidiFileBecomesTimedEvents)
{
    MidiFileReading file;
    ASSERT_TRUE(readStandardMidiFile(kOneNote.data(), kOneNote.size(), 44100.0, file));
    EXPECT_EQ(file.damage, "");
    ASSERT_EQ(file.events.size(), 2u);
    EXPECT_EQ(file.events[0].frame, 0);
    EXPECT_EQ(file.events[1].frame, 22050);
    EXPECT_EQ(file.events[1].status, 0x90);
    EXPECT_EQ(file.events[1].data2, 0);
    EXPECT_EQ(file.endOfTrack, 22050);

    const std::vector<std::vector<uint8_t>> notMidi = {
        {},
        {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 2, 0, 1, 0, 96},       // format 2
        {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x80, 0x19},  // SMPTE time
        {'R', 'I', 'F', 'F', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96},
    };
    for (const auto& bytes : notMidi) {
        EXPECT_FALSE(readStandardMidiFile(bytes.data(), bytes.size(), 44100.0, file));
        EXPECT_TRUE(file.events.empty());
    }
}

// The latest End of Track of the tracks, timed through the tempo map.
TEST(MidiFileReader, TheEndOfTrackIsTheLatestOfAnyTrack)
{
    // Format 1, 96 ticks per quarter: the first track halves the tempo after
    // one quarter (0.5 s) and ends there; the second ends two quarters later
    // (2 x 1 s), after its only note at the start.
    const std::vector<uint8_t> bytes = {
        'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0, 96,
        'M', 'T', 'r', 'k', 0, 0, 0, 11,
        0x60, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, // 1000000 us a quarter
        0x00, 0xFF, 0x2F, 0x00,
        'M', 'T', 'r', 'k', 0, 0, 0, 13,
        0x00, 0x90, 60, 100,
        0x81, 0x40, 0x80, 60, 0,                  // 192 ticks later
        0x00, 0xFF, 0x2F, 0x00,
    };
    MidiFileReading file;
    ASSERT_TRUE(readStandardMidiFile(bytes.data(), bytes.size(), 44100.0, file));
    EXPECT_EQ(file.damage, "");
    ASSERT_EQ(file.events.size(), 2u);
    EXPECT_EQ(file.events[1].frame, 22050 + 44100);
    EXPECT_EQ(file.endOfTrack, 22050 + 44100);
}

// A track may end between two events without its End of Track: nothing is
// lost, so the file plays as whole.
TEST(MidiFileReader, ATrackEndingBetweenEventsWithoutItsEndOfTrackIsWhole)
{
    std::vector<uint8_t> bytes(kOneNote.begin(), kOneNote.end() - 4);
    bytes[kTrackStart - 1] = 14;
    MidiFileReading file;
    ASSERT_TRUE(readStandardMidiFile(bytes.data(), bytes.size(), 44100.0, file));
    EXPECT_EQ(file.damage, "");
    EXPECT_EQ(file.events.size(), 2u);
    EXPECT_EQ(file.endOfTrack, 0);
}

// Damage is told with where it is, and the events before it are kept.
TEST(MidiFileReader, DamageIsToldWithItsPlaceAndTheEventsBeforeItAreKept)
{
    // A byte put into the one track at offset, its length counting it.
    const auto withStrayByte = [](size_t offset, uint8_t stray) {
        std::vector<uint8_t> bytes = kOneNote;
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(kTrackStart + offset), stray);
        bytes[kTrackStart - 1] = 19;
        return bytes;
    };
    const std::vector<uint8_t> cut(kOneNote.begin(), kOneNote.begin() + kTrackStart + 11);
    std::vector<uint8_t> secondTrackMissing = kOneNote;
    secondTrackMissing[11] = 2;
    std::vector<uint8_t> midEvent(kOneNote.begin(), kOneNote.begin() + kTrackStart + 9);
    midEvent[kTrackStart - 1] = 9;
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        size_t eventsKept;
        std::string damage;
    } cases[] = {
        {"a system status where the second note's running status goes", withStrayByte(12, 0xF4), 1,
         "track 1: 0xF4 is no event of a file (at byte 12 of the track)"},
        // The stray byte is read as a delta time and the rest goes out of
        // step until a status byte falls where data belongs.
        {"a data byte after the first note", withStrayByte(11, 0x05), 2,
         "track 1: the event 0x90 has 0xFF where a data byte belongs (at byte 16 of the track)"},
        {"a chunk cut short by the file's end", cut, 1, "track 1: it is cut short"},
        {"a header that counts more tracks than the file holds", secondTrackMissing, 2,
         "it is cut short: it holds 1 of its 2 tracks"},
        {"a track whose length ends inside an event", midEvent, 0,
         "track 1: an event is cut short (at byte 7 of the track)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MidiFileReading file;
        ASSERT_TRUE(readStandardMidiFile(c.bytes.data(), c.bytes.size(), 44100.0, file));
        EXPECT_EQ(file.damage, c.damage);
        EXPECT_EQ(file.events.size(), c.eventsKept);
    }
}
