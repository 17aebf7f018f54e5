/*
 * Exports the slices of a zone to a Standard MIDI File in a temporary directory, reads the bytes
 * back and checks them against hand-worked values. The fixture holds one second of sample cut into
 * four equal slices, so beats, tempo and ticks come out as round numbers. A test changes the
 * markers or the zone, calls exportTo, which returns the tempo, and then searches the raw bytes
 * for header and meta events or has notes() decode the note events. An export without usable
 * timing must return 0.0 and leave nothing to read.
 */
#include "Engine/Model/Zone.h"
#include "Engine/Patch/SliceMidiExport.h"
#include "Engine/Samples/Sample.h"

#include "Engine/Model/ModelTestSupport.h"
#include "support/FileBytes.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class SliceMidiExportTest : public ::testing::Test {
protected:
    // 44100 frames at 44100 Hz make one second. Five markers bound four slices of 11025 frames, a
    // quarter of a second each.
    void SetUp() override
    {
        sample.sampleRate = 44100;
        sample.frameCount = 44100;
        zone.sample = &sample;
        markers({0, 11025, 22050, 33075, 44100});
    }
    // The sample is a plain member of the fixture, so the zone gives up its pointer before either
    // is destroyed.
    void TearDown() override { zone.sample = nullptr; }
    // N markers bound N - 1 slices. The frame count is passed to resize, so it has to be set
    // first, as SetUp does. A failed ASSERT_TRUE leaves only this helper; the calling test runs
    // on.
    void markers(const std::vector<int32_t>& positions)
    {
        ASSERT_TRUE(zone.sliceMarkers.resize(static_cast<int32_t>(positions.size()), sample.frameCount));
        for (size_t i = 0; i < positions.size(); ++i)
            zone.sliceMarkers.setPosition(static_cast<int32_t>(i), positions[i]);
    }
    // With the defaults, four quarter-note beats span the sample and a tempo of 0.0 asks for one
    // worked out from its length. A nonzero tempo is used as given.
    double exportTo(const std::string& name, int baseKey = 60, int beats = 4, int unit = 4, float gap = 0.0f,
                    double tempo = 0.0, const char* track = "Loop")
    {
        LocationPath path;
        path.parseNative(dir.file(name).c_str(), kStyleNative);
        return exportSlicesAsMidiFile(zone, path, String(track), baseKey, beats, unit, gap, tempo);
    }
    // The note events after the four meta events: (delta, status, key) each.
    struct Note {
        uint32_t delta;
        int status;
        int key;
    };
    // Walks the track by event lengths and doesn't search for status bytes, so a wrong length or
    // count of meta events shifts every later note. Each event must carry its own status byte.
    std::vector<Note> notes(const std::string& bytes)
    {
        // The header chunk takes 14 bytes (tag, length and 6 data bytes) and the track's tag and
        // length take 8 more.
        size_t at = 22; // past both chunk headers
        for (int meta = 0; meta < 4; ++meta) {
            // Counts on a delta of one byte before each meta event.
            at += 3; // delta, FF, type
            uint32_t length = 0;
            do
                length = length << 7 | (bytes[at] & 0x7F);
            while (bytes[at++] & 0x80);
            at += length;
        }
        std::vector<Note> out;
        // Four bytes are the least an event can need here: a one-byte delta, status and two data
        // bytes. End of track, 00 FF 2F 00, has the same size.
        while (at + 4 <= bytes.size()) {
            uint32_t delta = 0;
            // Seven bits per byte, highest first, with the top bit set on all but the last: 87 40
            // gives 7 * 128 + 64 = 960.
            do
                delta = delta << 7 | (static_cast<unsigned char>(bytes[at]) & 0x7F);
            while (bytes[at++] & 0x80);
            const int status = static_cast<unsigned char>(bytes[at]);
            // The end-of-track event closes the list and its delta is dropped.
            if (status == 0xFF)
                break;
            out.push_back({delta, status, static_cast<unsigned char>(bytes[at + 1])});
            at += 3;
        }
        return out;
    }

    FakeSampleMemoryScope memory;
    TempDir dir;
    Sample sample;
    Zone zone;
};

TEST_F(SliceMidiExportTest, QuarterSlicesOfOneSecondGiveTempo240)
{
    // Four beats in one second are 240 beats per minute.
    EXPECT_DOUBLE_EQ(exportTo("a.mid"), 240.0);
    const std::string bytes = readFileBytes(dir.file("a.mid"));
    ASSERT_GT(bytes.size(), 22u);
    // Data length 6, format 0, one track, and 03 C0 for 960 ticks per quarter note. The explicit
    // size 14 keeps the embedded zero bytes in the string.
    EXPECT_EQ(bytes.substr(0, 14), std::string("MThd\0\0\0\x06\0\0\0\x01\x03\xC0", 14));
    EXPECT_EQ(bytes.substr(14, 4), "MTrk");
    const uint32_t trackLength = static_cast<uint32_t>(static_cast<unsigned char>(bytes[18]) << 24
                                                       | static_cast<unsigned char>(bytes[19]) << 16
                                                       | static_cast<unsigned char>(bytes[20]) << 8
                                                       | static_cast<unsigned char>(bytes[21]));
    EXPECT_EQ(trackLength, bytes.size() - 22);
    // 03 D0 90 is 250000 microseconds per quarter note, which is 60000000 / 240.
    EXPECT_NE(bytes.find(std::string("\xFF\x51\x03\x03\xD0\x90", 6)), std::string::npos);
    // Four beats over 2 to the power 2, so 4/4, then 24 clocks per click and 8 thirty-second notes
    // per quarter.
    EXPECT_NE(bytes.find(std::string("\xFF\x58\x04\x04\x02\x18\x08", 7)), std::string::npos);
    EXPECT_EQ(bytes.substr(bytes.size() - 4), std::string("\0\xFF\x2F\0", 4));
    const std::vector<Note> n = notes(bytes);
    ASSERT_EQ(n.size(), 8u);
    // Even entries are note-ons and odd ones their note-offs. One slice is one beat, thus 960
    // ticks, and the next note-on follows at once with delta 0.
    for (int s = 0; s < 4; ++s) {
        EXPECT_EQ(n[2 * s].delta, 0u);
        EXPECT_EQ(n[2 * s].status, 0x90);
        EXPECT_EQ(n[2 * s].key, 60 + s);
        EXPECT_EQ(n[2 * s + 1].delta, 960u);
        EXPECT_EQ(n[2 * s + 1].status, 0x80);
    }
}

TEST_F(SliceMidiExportTest, KeysStopAt127AndGapsLeaveAtLeastOneTick)
{
    exportTo("keys.mid", 126);
    std::vector<Note> n = notes(readFileBytes(dir.file("keys.mid")));
    ASSERT_EQ(n.size(), 8u);
    EXPECT_EQ(n[0].key, 126);
    EXPECT_EQ(n[2].key, 127);
    EXPECT_EQ(n[6].key, 127);

    // A gap longer than the slice still leaves a note of one tick. It shortens the note and not
    // the slice: 1 + 959 is again 960.
    exportTo("gap.mid", 60, 4, 4, 5000.0f);
    n = notes(readFileBytes(dir.file("gap.mid")));
    ASSERT_EQ(n.size(), 8u);
    EXPECT_EQ(n[1].delta, 1u);
    EXPECT_EQ(n[2].delta, 959u); // the next note still starts one slice later

    // The first slice is empty, from 0 to 0, but its note still lasts one tick. The second slice
    // begins at that same position, which the note-off has already passed, so its delta stops at
    // 0.
    markers({0, 0, 22050});
    exportTo("same.mid");
    n = notes(readFileBytes(dir.file("same.mid")));
    ASSERT_EQ(n.size(), 4u);
    EXPECT_EQ(n[1].delta, 1u);
    EXPECT_EQ(n[2].delta, 0u);
}

TEST_F(SliceMidiExportTest, TimeSignatureFollowsUnitOrRetriggerSignature)
{
    // A signature is the numerator followed by the denominator as a power of two. Unit 8 gives
    // exponent 3, unit 6 isn't a power of two and comes down to 4, exponent 2, and a signature set
    // in the zone, 6/8, wins over the 4 beats and unit 4 passed in.
    const struct {
        int unit;
        int nominator;
        int denominator;
        std::string signature;
    } cases[] = {
        {8, 0, 0, std::string("\x04\x03", 2)},
        {6, 0, 0, std::string("\x04\x02", 2)},
        {4, 6, 8, std::string("\x06\x03", 2)},
    };
    for (const auto& c : cases) {
        zone.mRetriggerInfo.signNominator = c.nominator;
        zone.mRetriggerInfo.signDenominator = c.denominator;
        exportTo("sig.mid", 60, 4, c.unit);
        EXPECT_NE(readFileBytes(dir.file("sig.mid")).find("\xFF\x58\x04" + c.signature), std::string::npos) << c.unit;
    }
}

TEST_F(SliceMidiExportTest, LongTrackNamesStayReadable)
{
    // 200 is more than the 127 that fit into a one-byte length.
    const std::string name(200, 'n');
    exportTo("long.mid", 60, 4, 4, 0.0f, 0.0, name.c_str());
    const std::string bytes = readFileBytes(dir.file("long.mid"));
    // 200 as a variable-length quantity: 81 48.
    EXPECT_NE(bytes.find(std::string("\xFF\x03\x81\x48", 4) + name), std::string::npos);
    EXPECT_EQ(notes(bytes).size(), 8u);
}

TEST_F(SliceMidiExportTest, NothingIsWrittenWithoutTiming)
{
    EXPECT_EQ(exportTo("zero-beats.mid", 60, 0, 4), 0.0);
    EXPECT_EQ(exportTo("zero-unit.mid", 60, 4, 0), 0.0);
    // Minus the full 44100 frames leaves no region to export. The value returns to 0 afterwards so
    // that the next case stands alone.
    zone.sampleEnd = -44100;
    EXPECT_EQ(exportTo("no-region.mid"), 0.0);
    zone.sampleEnd = 0;
    EXPECT_DOUBLE_EQ(exportTo("given.mid", 60, 4, 4, 0.0f, 120.0), 120.0);
    // Released last because the exports before it need the markers.
    zone.sliceMarkers.release();
    EXPECT_EQ(exportTo("none.mid"), 0.0);
    // given.mid isn't in this list, as its export succeeds.
    for (const char* name : {"zero-beats.mid", "zero-unit.mid", "no-region.mid", "none.mid"})
        EXPECT_TRUE(readFileBytes(dir.file(name)).empty()) << name;
}

} // namespace
