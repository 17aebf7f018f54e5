// The MIDI file reader of gwRender: channel events timed through the tempo
// map, the End of Track, and what a damaged file tells.

#include "tools/render/MidiFileReader.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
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

// A file read whole or damaged: how many events it keeps and what it tells.
struct ReadingCase {
    const char* what;
    std::vector<uint8_t> bytes;
    size_t eventsKept;
    std::string damage;
};

void expectReadings(const std::vector<ReadingCase>& cases)
{
    for (const ReadingCase& c : cases) {
        SCOPED_TRACE(c.what);
        MidiFileReading file;
        ASSERT_TRUE(readStandardMidiFile(c.bytes.data(), c.bytes.size(), 44100.0, file));
        EXPECT_EQ(file.damage, c.damage);
        EXPECT_EQ(file.events.size(), c.eventsKept);
    }
}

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
    expectReadings({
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
    });
}

namespace {

// A chunk of kind with body, its length told.
std::vector<uint8_t> chunkOf(const char* kind, const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> chunk(kind, kind + 4);
    for (int shift = 24; shift >= 0; shift -= 8)
        chunk.push_back(static_cast<uint8_t>(body.size() >> shift));
    chunk.insert(chunk.end(), body.begin(), body.end());
    return chunk;
}

// A format 1 file of 96 ticks a quarter whose header counts tracks, then the
// chunks as given.
std::vector<uint8_t> formatOne(int tracks, const std::vector<std::vector<uint8_t>>& chunks)
{
    std::vector<uint8_t> bytes = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, static_cast<uint8_t>(tracks), 0, 96};
    for (const auto& chunk : chunks)
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    return bytes;
}

// A track of one event's bytes at tick 0, then its End of Track.
std::vector<uint8_t> trackOf(std::vector<uint8_t> event)
{
    event.insert(event.begin(), 0x00);
    event.insert(event.end(), {0x00, 0xFF, 0x2F, 0x00});
    return chunkOf("MTrk", event);
}

// The reading of a file that is read whole.
MidiFileReading wholeReading(const std::vector<uint8_t>& bytes)
{
    MidiFileReading file;
    EXPECT_TRUE(readStandardMidiFile(bytes.data(), bytes.size(), 44100.0, file));
    EXPECT_EQ(file.damage, "");
    return file;
}

} // namespace

// The header counts the track chunks: a chunk of another kind before,
// between or after them is passed over and each track is read, and a file
// holding fewer tracks than its header counts is still cut short.
TEST(MidiFileReader, ChunksOfOtherKindsArePassedOver)
{
    const std::vector<uint8_t> other = chunkOf("XFIH", {'X', 'F', 0x02, 0x00, 0x00, 0x01});
    const std::vector<uint8_t> noteOn = trackOf({0x90, 60, 100});
    const std::vector<uint8_t> noteOff = trackOf({0x80, 60, 0});
    // A chunk whose length runs past the file's end.
    const std::vector<uint8_t> cutOther = {'X', 'F', 'K', 'M', 0, 0, 1, 0, 1, 2, 3};
    expectReadings({
        {"before the tracks", formatOne(2, {other, noteOn, noteOff}), 2, ""},
        {"between the tracks", formatOne(2, {noteOn, other, other, noteOff}), 2, ""},
        {"after the tracks", formatOne(2, {noteOn, noteOff, other}), 2, ""},
        {"one track short among other chunks", formatOne(2, {other, noteOn, other}), 1,
         "it is cut short: it holds 1 of its 2 tracks"},
        {"a chunk of another kind cut short before the track", formatOne(1, {cutOther}), 0,
         "it is cut short: it holds 0 of its 1 tracks"},
    });
}

// A meta event is as long as its length says, and one that runs past its
// track's end is damage, a Set Tempo as any other kind; the note before it
// is kept.
TEST(MidiFileReader, AMetaEventRunningPastItsTrackIsDamage)
{
    // A track of a note-on at tick 0, then the bytes given.
    const auto afterANote = [](std::vector<uint8_t> rest) {
        rest.insert(rest.begin(), {0x00, 0x90, 60, 100});
        return formatOne(1, {chunkOf("MTrk", rest)});
    };
    expectReadings({
        {"a text of five bytes with two left", afterANote({0x00, 0xFF, 0x01, 0x05, 'a', 'b'}), 1,
         "track 1: a meta event is cut short (at byte 4 of the track)"},
        {"a Set Tempo of three bytes with two left", afterANote({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1}), 1,
         "track 1: a meta event is cut short (at byte 4 of the track)"},
        {"a text whose length holds what looks like a note", afterANote({0x00, 0xFF, 0x01, 0x04, 0x00, 0x90, 61, 100}),
         1, ""},
    });
}

// Each channel message takes its own number of data bytes: one for a
// program change and channel pressure, two for the others, with running
// status alike.
TEST(MidiFileReader, EachChannelMessageTakesItsDataBytes)
{
    const std::vector<uint8_t> body = {
        0x00, 0x90, 60, 100,  // note on
        0x00, 0xA0, 60, 32,   // key pressure
        0x00, 0xB0, 7, 80,    // controller
        0x00, 0xC0, 5,        // program change
        0x00, 0xD0, 64,       // channel pressure
        0x0C, 48,             // again by running status, 12 ticks on
        0x00, 0xE0, 0, 64,    // pitch bend
        0x0C, 0x80, 60, 0,    // note off, 24 ticks from the start
        0x00, 0xFF, 0x2F, 0x00,
    };
    const MidiFileReading file = wholeReading(formatOne(1, {chunkOf("MTrk", body)}));
    // 96 ticks a quarter at 120 beats a minute: 12 ticks are 2756.25 frames.
    const DriverEvent expected[] = {
        {0, 0x90, 60, 100}, {0, 0xA0, 60, 32}, {0, 0xB0, 7, 80},    {0, 0xC0, 5, 0},
        {0, 0xD0, 64, 0},   {2756, 0xD0, 48, 0}, {2756, 0xE0, 0, 64}, {5512, 0x80, 60, 0},
    };
    ASSERT_EQ(file.events.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(file.events[i].frame, expected[i].frame);
        EXPECT_EQ(file.events[i].status, expected[i].status);
        EXPECT_EQ(file.events[i].data1, expected[i].data1);
        EXPECT_EQ(file.events[i].data2, expected[i].data2);
    }
}

// The tempo map: 120 beats a minute from the start until a Set Tempo, each
// tempo from its frame on with the song position there in quarters; of two
// at one tick the later holds.
TEST(MidiFileReader, TheTempoMapHoldsEachTempoFromItsFrame)
{
    const auto tempoEvent = [](uint8_t delta, uint32_t micros) {
        return std::vector<uint8_t>{delta, 0xFF, 0x51, 0x03, static_cast<uint8_t>(micros >> 16),
                                    static_cast<uint8_t>(micros >> 8), static_cast<uint8_t>(micros)};
    };
    const auto trackWith = [](const std::vector<std::vector<uint8_t>>& events) {
        std::vector<uint8_t> body;
        for (const auto& e : events)
            body.insert(body.end(), e.begin(), e.end());
        body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
        return chunkOf("MTrk", body);
    };
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        std::vector<DriverTempo> tempos;
    } cases[] = {
        {"no Set Tempo", formatOne(1, {trackOf({0x90, 60, 100})}), {{0, 0.0, 120.0}}},
        {"90 at the start", formatOne(1, {trackWith({tempoEvent(0, 666667)})}), {{0, 0.0, 60e6 / 666667}}},
        // A quarter at 120 (22050 frames), then one at 60 (44100).
        {"a change after one quarter and another after one more",
         formatOne(1, {trackWith({tempoEvent(96, 1000000), tempoEvent(96, 250000), {0x00, 0x90, 60, 100}})}),
         {{0, 0.0, 120.0}, {22050, 1.0, 60.0}, {22050 + 44100, 2.0, 240.0}}},
        {"two at one tick, in two tracks",
         formatOne(2, {trackWith({tempoEvent(96, 1000000)}), trackWith({tempoEvent(96, 750000)})}),
         {{0, 0.0, 120.0}, {22050, 1.0, 80.0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const MidiFileReading file = wholeReading(c.bytes);
        ASSERT_EQ(file.tempos.size(), c.tempos.size());
        for (size_t i = 0; i < c.tempos.size(); ++i) {
            EXPECT_EQ(file.tempos[i].frame, c.tempos[i].frame) << i;
            EXPECT_DOUBLE_EQ(file.tempos[i].quarters, c.tempos[i].quarters) << i;
            EXPECT_DOUBLE_EQ(file.tempos[i].beatsPerMinute, c.tempos[i].beatsPerMinute) << i;
        }
    }
}

// Events at one tick keep the order of their tracks, however many tracks
// the file holds (up to the 65535 its header can count).
TEST(MidiFileReader, EventsAtOneTickKeepTheOrderOfTheirTracks)
{
    std::vector<std::vector<uint8_t>> tracks = {trackOf({0x90, 60, 100})};
    tracks.resize(2048, trackOf({0xFF, 0x01, 0x00}));
    tracks.push_back(trackOf({0x80, 60, 0}));
    std::vector<uint8_t> bytes = formatOne(0, tracks);
    bytes[10] = static_cast<uint8_t>(tracks.size() >> 8);
    bytes[11] = static_cast<uint8_t>(tracks.size());
    const MidiFileReading file = wholeReading(bytes);
    ASSERT_EQ(file.events.size(), 2u);
    EXPECT_EQ(file.events[0].status, 0x90);
    EXPECT_EQ(file.events[1].status, 0x80);
}

// A General MIDI System On message, of any device, is handed on as an
// event at its time; other system exclusive messages are passed over, and
// one whose length runs past its track is damage.
TEST(MidiFileReader, AGeneralMidiSystemOnIsAnEventOfItsOwn)
{
    const auto sysExTrack = [](const std::vector<uint8_t>& message) {
        std::vector<uint8_t> body = {0x00, 0x90, 60, 100, 0x60, 0xF0, static_cast<uint8_t>(message.size())};
        body.insert(body.end(), message.begin(), message.end());
        body.insert(body.end(), {0x00, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00});
        return formatOne(1, {chunkOf("MTrk", body)});
    };
    const struct {
        const char* what;
        std::vector<uint8_t> message; // after F0
        bool generalMidiOn;
    } cases[] = {
        {"to every device", {0x7E, 0x7F, 0x09, 0x01, 0xF7}, true},
        {"to device 16", {0x7E, 0x10, 0x09, 0x01, 0xF7}, true},
        {"without its F7", {0x7E, 0x7F, 0x09, 0x01}, true},
        {"General MIDI System Off", {0x7E, 0x7F, 0x09, 0x02, 0xF7}, false},
        {"a GS reset", {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}, false},
        {"a real-time message of the same sub-ids", {0x7F, 0x7F, 0x09, 0x01, 0xF7}, false},
        {"cut short", {0x7E, 0x7F, 0x09}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const MidiFileReading file = wholeReading(sysExTrack(c.message));
        ASSERT_EQ(file.events.size(), c.generalMidiOn ? 3u : 2u);
        if (!c.generalMidiOn)
            continue;
        // One quarter in, between the note's start and end.
        EXPECT_EQ(file.events[1].frame, 22050);
        EXPECT_EQ(file.events[1].status, kSystemExclusiveStatus);
        EXPECT_EQ(file.events[1].data1, kGeneralMidiSubId);
        EXPECT_EQ(file.events[1].data2, kGeneralMidiOnSubId);
        EXPECT_EQ(file.events[2].status, 0x80);
    }

    std::vector<uint8_t> runsPast = {0x00, 0xF0, 0x07, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    expectReadings({{"a message longer than its track", formatOne(1, {chunkOf("MTrk", runsPast)}), 0,
                     "track 1: a system exclusive message is cut short (at byte 0 of the track)"}});
}
