/*
 * Reads sample data, record fields and loops back from a stream opened on a volume in a generated
 * disk image. The fixture writes one volume with a left and a longer right sample, and its rig
 * installs the reader and supplies the device number that the locations need. The tests then
 * follow the order open, seek, read, close, and check what is returned at either end of the data.
 */
#include "Engine/Import/Akai/AkaiVolumeStream.h"

#include "AkaiTestRig.h"
#include "gp/LocationPath.h"

#include <gtest/gtest.h>

namespace {

struct VolumeFixture {
    static AkaiTestImage image()
    {
        AkaiTestSample left;
        left.name = "HORN-L";
        left.frames = akaiTestRamp(1000, 0, 3);
        left.rootNote = 55;
        left.coarseTune = -1;
        left.fineTune = 10;
        left.rate = 32000;
        // The first number is where the loop ends, not where it starts: 577 with length 300 reads
        // back as start 277. The third is the hold time, and 9999 comes back as
        // kAkaiHoldUntilRelease.
        left.loops = {{577, 300, 9999}, {1, 0, 0}};
        AkaiTestSample right = left;
        right.name = "HORN-R";
        right.frames = akaiTestRamp(1200, 0, -3);
        return writeAkaiImage({AkaiTestPartition{{AkaiTestVolume{"BRASS", {left, right}, {}}}}});
    }

    LocationPath location(const char* sample, const char* partner) const
    {
        LocationPath l;
        l.makeAkaiLocation(rig.device, 0, 0, String(sample), partner ? String(partner) : String(), String());
        return l;
    }

    AkaiReaderRig rig{image()};
};

// Joins two bytes, low byte first; the cast turns patterns from 0x8000 up into negative frames.
int16_t frameAt(const uint8_t* bytes) { return static_cast<int16_t>(bytes[0] | bytes[1] << 8); }

TEST(AkaiVolumeStreamTest, APairReadsEitherHalfOverTheLongerLength)
{
    VolumeFixture f;
    AkaiVolumeStream stream;
    ASSERT_EQ(stream.open(f.location("HORN-L", "HORN-R"), false, false, false, kAnyFileType), 0);
    EXPECT_TRUE(stream.isOpen());
    EXPECT_EQ(stream.size(), 0u) << "atEnd tells the end";
    const AkaiSampleRecord& r = stream.record();
    EXPECT_TRUE(r.hasPartner);
    EXPECT_EQ(r.frames, 1000u);
    EXPECT_EQ(r.partnerFrames, 1200u);
    EXPECT_EQ(r.rootNote, 55);
    EXPECT_EQ(r.sampleRate, 32000u);
    EXPECT_EQ(r.semitones, -1);
    EXPECT_EQ(r.fineTune, 10);

    uint8_t bytes[8];
    // Byte 1998 is the left half's last frame, number 999. The end of the stream follows the
    // longer half, 1200 frames or 2400 bytes, so a read of 0 at byte 2000 does not yet mean atEnd.
    EXPECT_EQ(stream.seek(1998, false), 1998);
    EXPECT_EQ(stream.read(bytes, 8), 2) << "the left half ends at byte 2000";
    EXPECT_EQ(frameAt(bytes), 999 * 3);
    EXPECT_EQ(stream.read(bytes, 8), 0);
    EXPECT_FALSE(stream.atEnd());
    stream.selectPartner(true);
    EXPECT_EQ(stream.seek(2392, false), 2392);
    EXPECT_EQ(stream.read(bytes, 8), 8);
    EXPECT_EQ(frameAt(bytes + 6), -1199 * 3);
    EXPECT_TRUE(stream.atEnd());
    EXPECT_EQ(stream.read(bytes, 8), 0);

    std::vector<AkaiLoop> loops;
    ASSERT_TRUE(stream.readLoops(loops));
    ASSERT_EQ(loops.size(), 2u);
    EXPECT_EQ(loops[0].start, 277u);
    EXPECT_EQ(loops[0].length, 300u);
    EXPECT_EQ(loops[0].holdMs, kAkaiHoldUntilRelease);
    EXPECT_EQ(loops[1].holdMs, 0);

    EXPECT_EQ(stream.close(), 1);
    EXPECT_FALSE(stream.isOpen());
    EXPECT_EQ(stream.read(bytes, 8), 0);
}

TEST(AkaiVolumeStreamTest, RefusalsAndPositionsBeforeTheData)
{
    VolumeFixture f;
    AkaiVolumeStream stream;
    // Setting the fourth or the second argument gives 9, while a sample or location that cannot be
    // found gives 2.
    EXPECT_EQ(stream.open(f.location("HORN-L", nullptr), false, false, true, kAnyFileType), 9);
    EXPECT_EQ(stream.open(f.location("HORN-L", nullptr), true, false, false, kAnyFileType), 9);
    EXPECT_EQ(stream.open(f.location("TUBA", nullptr), false, false, false, kAnyFileType), 2);
    EXPECT_EQ(stream.open(LocationPath(), false, false, false, kAnyFileType), 2);
    EXPECT_EQ(openAkaiVolumeStream(f.location("TUBA", nullptr)), nullptr);

    ASSERT_EQ(stream.open(f.location("HORN-L", nullptr), false, false, false, kAnyFileType), 0);
    EXPECT_FALSE(stream.record().hasPartner);
    EXPECT_EQ(stream.seek(50, false), 50);
    EXPECT_EQ(stream.seek(-100, true), -50);
    uint8_t bytes[8] = {};
    // Bytes before the sample's data are never read: the header or another
    // file lies there.
    EXPECT_EQ(stream.read(bytes, 8), 0);
    // The read delivers nothing yet still moves the position by the 8 bytes asked for, from -50 to
    // -42. As tell is unsigned, that appears as 4294967254.
    EXPECT_EQ(stream.tell(), static_cast<uint32_t>(-42));
}

} // namespace
