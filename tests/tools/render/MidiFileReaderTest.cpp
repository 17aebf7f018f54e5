// The MIDI file reader of gwRender: channel events timed through the tempo
// map, the End of Track, and what a damaged file tells.

#include "tools/render/MidiFileReader.h"

#include <gtest/gtest.h>

#include <algorithm>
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
    EXPECT_EQ(file.format, 0);
    EXPECT_EQ(file.tracks, 1u);
    EXPECT_EQ(file.refusal, "");
}

// A file with nothing to play is refused with its cause, and nothing of it
// is kept.
TEST(MidiFileReader, AFileWithNothingToPlayIsRefusedWithItsCause)
{
    // A header of format, tracks and division, then more.
    const auto header = [](uint8_t format, uint8_t tracks, uint8_t divisionHigh, uint8_t divisionLow,
                           std::vector<uint8_t> rest = {}) {
        rest.insert(rest.begin(), {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, format, 0, tracks, divisionHigh, divisionLow});
        return rest;
    };
    const std::vector<uint8_t> track(kOneNote.begin() + 14, kOneNote.end());
    std::vector<uint8_t> twoTracks = track;
    twoTracks.insert(twoTracks.end(), track.begin(), track.end());
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        std::string refusal;
    } cases[] = {
        {"no bytes", {}, "is not a Standard MIDI File"},
        {"a RIFF file", {'R', 'I', 'F', 'F', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96}, "is not a Standard MIDI File"},
        {"a header cut short", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1},
         "is not a Standard MIDI File: its header is cut short"},
        {"format 3", header(3, 1, 0, 96, track),
         "is not a Standard MIDI File: its header gives format 3, and only 0, 1 and 2 are"},
        {"no ticks a quarter", header(0, 1, 0, 0, track),
         "is not a Standard MIDI File: its header counts 0 ticks a quarter note"},
        {"SMPTE at -128 frames a second", header(0, 1, 0x80, 0x19, track),
         "is not a Standard MIDI File: its header counts time in SMPTE frames at 128 a second, which is no SMPTE "
         "frame rate (24, 25, 29 for 29.97 or 30)"},
        {"SMPTE at -23 frames a second", header(0, 1, 0xE9, 40, track),
         "is not a Standard MIDI File: its header counts time in SMPTE frames at 23 a second"},
        {"SMPTE of no ticks a frame", header(0, 1, 0xE7, 0, track),
         "is not a Standard MIDI File: its header counts SMPTE time in 0 ticks a frame"},
        {"no track counted, none there", header(1, 0, 0, 96),
         "holds no track to play: its header counts 0 tracks"},
        {"no track counted, one there", header(0, 0, 0, 96, track),
         "holds no track to play: its header counts 0 tracks, so the track chunk after it is not played"},
        {"no track counted, two there", header(1, 0, 0, 96, twoTracks),
         "holds no track to play: its header counts 0 tracks, so the 2 track chunks after it are not played"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MidiFileReading file;
        EXPECT_FALSE(readStandardMidiFile(c.bytes.data(), c.bytes.size(), 44100.0, file));
        EXPECT_EQ(file.refusal.substr(0, c.refusal.size()), c.refusal);
        EXPECT_TRUE(file.events.empty());
        EXPECT_EQ(file.tempos.size(), 0u);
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

// A file of format and the division word whose header counts tracks, then
// the chunks as given.
std::vector<uint8_t> smfOf(int format, int tracks, uint16_t division, const std::vector<std::vector<uint8_t>>& chunks)
{
    std::vector<uint8_t> bytes = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, static_cast<uint8_t>(format), 0,
                                  static_cast<uint8_t>(tracks), static_cast<uint8_t>(division >> 8),
                                  static_cast<uint8_t>(division)};
    for (const auto& chunk : chunks)
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    return bytes;
}

// A format 1 file of 96 ticks a quarter whose header counts tracks, then the
// chunks as given.
std::vector<uint8_t> formatOne(int tracks, const std::vector<std::vector<uint8_t>>& chunks)
{
    return smfOf(1, tracks, 96, chunks);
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

namespace {

// An event's bytes after its delta time.
std::vector<uint8_t> after(uint32_t delta, const std::vector<uint8_t>& event)
{
    std::vector<uint8_t> bytes;
    for (int shift = 21; shift > 0; shift -= 7)
        if (delta >> shift)
            bytes.push_back(static_cast<uint8_t>(0x80 | (delta >> shift & 0x7F)));
    bytes.push_back(static_cast<uint8_t>(delta & 0x7F));
    bytes.insert(bytes.end(), event.begin(), event.end());
    return bytes;
}

// A Set Tempo of micros a quarter.
std::vector<uint8_t> setTempo(uint32_t micros)
{
    return {0xFF, 0x51, 0x03, static_cast<uint8_t>(micros >> 16), static_cast<uint8_t>(micros >> 8),
            static_cast<uint8_t>(micros)};
}

// A track of the events' bytes, each with its delta time, then its End of Track.
std::vector<uint8_t> trackOfEvents(const std::vector<std::vector<uint8_t>>& events)
{
    std::vector<uint8_t> body;
    for (const auto& e : events)
        body.insert(body.end(), e.begin(), e.end());
    body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
    return chunkOf("MTrk", body);
}

} // namespace

// A file in SMPTE time: a tick is a fixed part of a frame, whatever the
// tempo; the tempo map still follows the file's Set Tempo events, the song
// position counted in quarters of the tempo at each time.
TEST(MidiFileReader, SmpteTimeFixesEachTicksTime)
{
    const struct {
        uint8_t framesByte; // the frame rate, negated
        uint8_t ticksPerFrame;
        double ticksPerSecond;
    } rates[] = {
        {0xE8, 40, 24.0 * 40}, // -24
        {0xE7, 40, 25.0 * 40}, // -25
        {0xE3, 40, 30000.0 / 1001.0 * 40}, // -29: 29.97, drop frame
        {0xE2, 80, 30.0 * 80}, // -30
    };
    for (const auto& r : rates) {
        SCOPED_TRACE(r.ticksPerSecond);
        // A tempo of 60 beats a minute 200 ticks in, a note 400 ticks in
        // held 8192 ticks.
        const MidiFileReading file = wholeReading(
            smfOf(0, 1, static_cast<uint16_t>(r.framesByte << 8 | r.ticksPerFrame),
                  {trackOfEvents({after(200, setTempo(1000000)), after(200, {0x90, 60, 100}), after(8192, {0x80, 60, 0})})}));
        ASSERT_EQ(file.events.size(), 2u);
        const auto frameOf = [&r](double tick) { return static_cast<int64_t>(tick / r.ticksPerSecond * 44100.0); };
        EXPECT_EQ(file.events[0].frame, frameOf(400));
        EXPECT_EQ(file.events[1].frame, frameOf(400 + 0x2000));
        EXPECT_EQ(file.endOfTrack, frameOf(400 + 0x2000));
        ASSERT_EQ(file.tempos.size(), 2u);
        EXPECT_EQ(file.tempos[1].frame, frameOf(200));
        // 120 beats a minute to the change: two quarters a second.
        EXPECT_NEAR(file.tempos[1].quarters, 200 / r.ticksPerSecond * 2.0, 1e-9);
        EXPECT_DOUBLE_EQ(file.tempos[1].beatsPerMinute, 60.0);
    }
}

// The tracks of a format 2 file (independent sequences) play together, as
// General MIDI players play them, through one tempo map: a tempo in the
// first moves the second's notes too.
TEST(MidiFileReader, TheTracksOfFormatTwoPlayTogetherThroughOneTempoMap)
{
    const MidiFileReading file = wholeReading(
        smfOf(2, 2, 96,
              {trackOfEvents({after(0, setTempo(1000000)), after(96, {0x90, 60, 100})}),
               trackOfEvents({after(192, {0x91, 64, 100})})}));
    EXPECT_EQ(file.format, 2);
    EXPECT_EQ(file.tracks, 2u);
    ASSERT_EQ(file.events.size(), 2u);
    EXPECT_EQ(file.events[0].frame, 44100);
    EXPECT_EQ(file.events[1].frame, 88200);
    EXPECT_EQ(file.events[1].status, 0x91);
    ASSERT_EQ(file.tempos.size(), 1u);
    EXPECT_DOUBLE_EQ(file.tempos[0].beatsPerMinute, 60.0);
}

// Only the tracks the header counts are read; the track chunks after them
// are counted, so that the render can say they are not played.
TEST(MidiFileReader, TrackChunksPastTheHeadersCountAreCountedAndNotRead)
{
    const std::vector<uint8_t> other = chunkOf("XFKM", {1, 2, 3});
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        uint32_t notCounted;
    } cases[] = {
        {"as many as counted", formatOne(2, {trackOf({0x90, 60, 100}), other, trackOf({0x91, 60, 100})}), 0},
        {"one more", formatOne(1, {trackOf({0x90, 60, 100}), trackOf({0x91, 60, 100})}), 1},
        {"two more among other chunks",
         formatOne(1, {trackOf({0x90, 60, 100}), other, trackOf({0x91, 60, 100}), other, trackOf({0x92, 60, 100})}),
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const MidiFileReading file = wholeReading(c.bytes);
        EXPECT_EQ(file.tracksNotCounted, c.notCounted);
        EXPECT_EQ(file.events.size(), c.notCounted ? 1u : 2u);
        EXPECT_EQ(file.events[0].status, 0x90);
    }
}

namespace {

// A track of count events (End of Track included): notes by running status.
std::vector<uint8_t> trackOfEventCount(size_t count)
{
    std::vector<uint8_t> body = {0x00, 0x90, 60, 100};
    for (size_t i = 2; i < count; ++i)
        body.insert(body.end(), {0x00, 60, static_cast<uint8_t>(i & 1 ? 0 : 100)});
    body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
    return chunkOf("MTrk", body);
}

} // namespace

// The limit of events counts the tracks together, and says so: tracks of
// 600,002 events each are refused as a file of too many, not as a damaged
// second track; a file of just the limit plays.
TEST(MidiFileReader, TheLimitOfEventsCountsTheWholeFile)
{
    MidiFileReading file;
    const std::vector<uint8_t> over = formatOne(2, {trackOfEventCount(600002), trackOfEventCount(600002)});
    EXPECT_FALSE(readStandardMidiFile(over.data(), over.size(), 44100.0, file));
    EXPECT_EQ(file.refusal, "holds more than 1048576 events in its tracks together, more than are played");
    EXPECT_EQ(file.damage, "");
    EXPECT_TRUE(file.events.empty());

    const std::vector<uint8_t> oneOver = formatOne(2, {trackOfEventCount(kMaxSmfEvents - 3), trackOfEventCount(4)});
    EXPECT_FALSE(readStandardMidiFile(oneOver.data(), oneOver.size(), 44100.0, file));
    EXPECT_NE(file.refusal, "");

    const std::vector<uint8_t> atLimit = formatOne(2, {trackOfEventCount(kMaxSmfEvents - 3), trackOfEventCount(3)});
    ASSERT_TRUE(readStandardMidiFile(atLimit.data(), atLimit.size(), 44100.0, file)) << file.refusal;
    EXPECT_EQ(file.damage, "");
    EXPECT_EQ(file.events.size(), kMaxSmfEvents - 2); // the two End of Track events are no channel events
}

namespace {

// Division 1 and a tempo of 0xFFFFFF: a tick of 16.8 s. 60,000 text events
// 0x0FFFFFFF ticks apart put a note 2.7e14 s in, past 2^63 frames at 44.1 kHz.
constexpr int kFarEvents = 60000;
constexpr double kFarSeconds = double(kFarEvents) * 0x0FFFFFFF * 0xFFFFFF * 1e-6;

std::vector<uint8_t> farNoteFile()
{
    std::vector<uint8_t> body = {0x00, 0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF};
    for (int i = 0; i < kFarEvents; ++i)
        body.insert(body.end(), {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x01, 0x00});
    body.insert(body.end(), {0x00, 0x90, 60, 100, 0x00, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00});
    return smfOf(0, 1, 1, {chunkOf("MTrk", body)});
}

} // namespace

// A time past what a frame count holds is held at the latest frame, never
// wrapped round to the start, and the reading keeps the file's own time.
TEST(MidiFileReader, ATimePastWhatAFrameCountHoldsIsHeldAtTheLatestFrame)
{
    const std::vector<uint8_t> bytes = farNoteFile();
    for (const double rate : {8000.0, 44100.0, 192000.0}) {
        SCOPED_TRACE(rate);
        MidiFileReading file;
        ASSERT_TRUE(readStandardMidiFile(bytes.data(), bytes.size(), rate, file)) << file.refusal;
        EXPECT_EQ(file.damage, "");
        EXPECT_NEAR(file.seconds, kFarSeconds, kFarSeconds * 1e-9);
        const double exact = kFarSeconds * rate;
        const double expected = std::min(exact, static_cast<double>(kMaxSmfFrame));
        ASSERT_EQ(file.events.size(), 2u);
        for (const DriverEvent& event : file.events)
            EXPECT_NEAR(static_cast<double>(event.frame), expected, expected * 1e-9);
        EXPECT_EQ(file.endOfTrack, file.events.back().frame);
        EXPECT_EQ(file.tempos.size(), 1u) << "the tempo at the start only";
    }
}
