/*
 * Tests the calls that read devices, volumes, programs and samples from an AKAI medium.
 * testImage() describes one volume with two samples and two programs, and the tests walk down it
 * from the device to the volume and then to an entry by name. Disk calls need an installed reader
 * and a selected device, so some tests take the reader away or create and destroy the process-wide
 * one. Failures come back as codes, and several checks pin down what the output arguments hold
 * afterwards.
 */
#include "AkaiTestRig.h"

#include "gp/LocationPath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

AkaiTestImage testImage()
{
    AkaiTestSample piano;
    piano.name = "PIANO";
    piano.frames = akaiTestRamp(3000);
    piano.rootNote = 62;
    piano.coarseTune = 1;
    piano.fineTune = -20;
    // Loop starts 100 (not held) and 400 (held 50 ms).
    piano.loops = {{1087, 925, 0}, {1087, 625, 50}};
    AkaiTestSample bass;
    bass.name = "BASS";
    bass.frames = akaiTestRamp(500, 7);
    // No rate of its own: the reader has to report 0 as the stored rate and supply 44100 as the
    // one to play at.
    bass.rate = 0;
    bass.rateFlag = true;

    AkaiTestProgram program;
    program.name = "GRAND";
    program.keygroups.resize(5);
    for (AkaiTestKeygroup& g : program.keygroups)
        g.zones[2].sample = "PIANO";
    // Clears the mark of the fourth of five keygroups. The reader is expected to stop there and
    // report 3, so the intact fifth is lost as well.
    program.keygroups[3].mark = 0;
    AkaiTestProgram second;
    second.name = "BASSES";
    second.keygroups.resize(1);
    second.keygroups[0].zones[0].sample = "BASS";
    AkaiTestVolume volume{"KEYS", {piano, bass}, {program, second}};
    return writeAkaiImage({AkaiTestPartition{{volume}}});
}

TEST(AkaiReaderTest, DiskCallsNeedASelectedDevice)
{
    const AkaiTestImage image = testImage();
    AkaiReaderRig rig(image);
    // Starts at -1 so that the 0 checked after the failed call must have been written by it.
    int count = -1;
    EXPECT_EQ(akaiGetPartitionCount(count), kAkaiNoDeviceSelected);
    EXPECT_EQ(count, 0);
    ASSERT_EQ(akaiGetDeviceCount(count), kAkaiOk);
    EXPECT_EQ(count, 1); // the image; no SCSI node exists in the rig
    EXPECT_EQ(akaiSelectDevice(1), kAkaiIndexOutOfRange);
    EXPECT_EQ(akaiSelectDevice(-1), kAkaiIndexOutOfRange);
    ASSERT_EQ(akaiSelectDevice(rig.device), kAkaiOk);
    ASSERT_EQ(akaiGetPartitionCount(count), kAkaiOk);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(akaiGetVolumeCount(-1, count), kAkaiIndexOutOfRange);
    EXPECT_EQ(akaiGetVolumeCount(1, count), kAkaiIndexOutOfRange);
    ASSERT_EQ(akaiGetVolumeCount(0, count), kAkaiOk);
    EXPECT_EQ(count, 1);

    AkaiDeviceInfo info;
    ASSERT_EQ(akaiGetDeviceInfo(0, info), kAkaiOk);
    EXPECT_EQ(info.isDisk, 0);
    EXPECT_EQ(info.driveLetter, 0);
    EXPECT_EQ(akaiGetDeviceInfo(1, info), kAkaiIndexOutOfRange);
}

TEST(AkaiReaderTest, VolumesProgramsAndSamples)
{
    const AkaiTestImage image = testImage();
    AkaiReaderRig rig(image);
    const AkaiLocation volume = rig.volume(0, 0);
    EXPECT_STREQ(volume.name, "KEYS");
    EXPECT_EQ(volume.programCount, 2);
    EXPECT_EQ(volume.sampleCount, 2);
    EXPECT_EQ(volume.totalBytes, int(image.file("PIANO").size + image.file("BASS").size + image.file("GRAND").size
                                     + image.file("BASSES").size));

    // Room for twelve characters and the terminating zero.
    char name[13];
    ASSERT_EQ(akaiGetProgramName(volume, 1, name), kAkaiOk);
    EXPECT_STREQ(name, "BASSES");
    EXPECT_EQ(akaiGetProgramName(volume, 2, name), kAkaiIndexOutOfRange);
    EXPECT_EQ(akaiGetProgramName(volume, -1, name), kAkaiIndexOutOfRange);

    AkaiSampleInfo piano;
    ASSERT_EQ(akaiFindSample(volume, "PIANO", piano), kAkaiOk);
    EXPECT_EQ(piano.frames, 3000);
    EXPECT_EQ(piano.rootNote, 62);
    EXPECT_EQ(piano.coarseTune, 1);
    EXPECT_EQ(piano.fineTune, -20);
    EXPECT_EQ(piano.loopMode, 1);
    EXPECT_EQ(piano.rate, 44100);
    EXPECT_EQ(piano.sampleRate, 44100);
    EXPECT_EQ(piano.loopStart, 400); // the held loop, though another starts earlier
    EXPECT_EQ(piano.loopLength, 625);
    AkaiSampleInfo other;
    // Programs and samples are kept apart in the search, so a program's name finds no sample, and
    // upper and lower case are different names.
    EXPECT_EQ(akaiFindSample(volume, "GRAND", other), kAkaiSampleNotFound);
    EXPECT_EQ(akaiFindSample(volume, "piano", other), kAkaiSampleNotFound);

    int loopCount = 0;
    AkaiLoop loops[kAkaiMaxLoops];
    ASSERT_EQ(akaiReadSampleHeader(piano, loopCount, loops), kAkaiOk);
    ASSERT_EQ(loopCount, 2);
    EXPECT_EQ(loops[0].start, 100u);
    EXPECT_EQ(loops[0].holdMs, 0);
    EXPECT_EQ(loops[1].start, 400u);
    EXPECT_EQ(loops[1].length, 625u);
    EXPECT_EQ(loops[1].holdMs, 50);

    uint8_t bytes[16];
    int count = 16;
    // 3000 frames of two bytes make 6000 bytes, so from 5998 only 2 of the 16 requested are left.
    // The call shortens the count and still succeeds, and the low byte comes first: the last frame
    // of the ramp is 2999.
    ASSERT_EQ(akaiReadSampleData(piano, bytes, 5998, count), kAkaiOk);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(bytes[0] | bytes[1] << 8, 2999);
    count = 16;
    EXPECT_EQ(akaiReadSampleData(piano, bytes, -2, count), kAkaiSampleUnreadable);
    EXPECT_EQ(count, 0);

    AkaiProgramInfo grand;
    ASSERT_EQ(akaiReadProgram(volume, "GRAND", grand), kAkaiOk);
    EXPECT_STREQ(grand.name, "GRAND");
    EXPECT_EQ(grand.programBytes[kAkaiKeygroupCountByte], 3); // lowered at the unmarked fourth block
    AkaiKeygroupInfo keygroup;
    ASSERT_EQ(akaiGetKeygroup(grand, 2, keygroup), kAkaiOk);
    // The image fills only the third zone slot of this keygroup. Empty slots are left out, so that
    // zone is reported at index 0.
    ASSERT_EQ(keygroup.zoneCount, 1);
    EXPECT_STREQ(keygroup.zones[0].sampleName, "PIANO");
    EXPECT_EQ(akaiGetKeygroup(grand, 3, keygroup), kAkaiIndexOutOfRange);
    AkaiProgramInfo notAProgram;
    EXPECT_EQ(akaiReadProgram(volume, "PIANO", notAProgram), kAkaiProgramUnreadable);
    notAProgram = grand;
    // Both names have five letters, so the copy fits. Only the name differs from grand, which
    // shows that akaiGetKeygroup goes back to the file of that name and does not rely on the bytes
    // already read.
    std::strcpy(notAProgram.name, "PIANO");
    EXPECT_EQ(akaiGetKeygroup(notAProgram, 0, keygroup), kAkaiProgramUnreadable);
}

TEST(AkaiReaderTest, AHeaderWithoutItsOwnRateKeepsTheFlag)
{
    const AkaiTestImage image = testImage();
    AkaiReaderRig rig(image);
    AkaiSampleInfo bass;
    ASSERT_EQ(akaiFindSample(rig.volume(0, 0), "BASS", bass), kAkaiOk);
    EXPECT_EQ(bass.sampleRate, 0);
    EXPECT_EQ(bass.rate, 44100);
}

// A loop longer than the stretch before its end point would begin before
// the sample: it is reported switched off, not with a wrapped start.
TEST(AkaiReaderTest, LoopsThatWouldBeginBeforeTheSampleAreOff)
{
    AkaiTestSample s;
    s.name = "SHORT";
    s.frames = akaiTestRamp(400);
    // The first loop would start at 129 - 300 = -171, the second starts at 257 - 100 = 157. The
    // sample's own loop must then come from the second, although the first is listed earlier with
    // a longer hold.
    s.loops = {{129, 300, 9999}, {257, 100, 500}};
    AkaiReaderRig rig(writeAkaiImage({AkaiTestPartition{{AkaiTestVolume{"V", {s}, {}}}}}));
    AkaiSampleInfo info;
    ASSERT_EQ(akaiFindSample(rig.volume(0, 0), "SHORT", info), kAkaiOk);
    EXPECT_EQ(info.loopStart, 157);
    EXPECT_EQ(info.loopLength, 100);
    int count = 0;
    AkaiLoop loops[kAkaiMaxLoops];
    ASSERT_EQ(akaiReadSampleHeader(info, count, loops), kAkaiOk);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(loops[0].holdMs, 0);
    EXPECT_EQ(loops[0].start, 0u);
    EXPECT_EQ(loops[1].start, 157u);
    EXPECT_EQ(loops[1].holdMs, 500);
}

TEST(AkaiReaderTest, DeviceIdentities)
{
    const AkaiTestImage image = testImage();
    AkaiReaderRig rig(image);
    String key("x");
    // A device of -1 is a valid question with an empty answer. An index that does not exist also
    // empties the key but returns an error.
    EXPECT_EQ(akaiDeviceId(key, -1), kAkaiOk);
    EXPECT_TRUE(key.isEmpty());
    ASSERT_EQ(akaiDeviceId(key, rig.device), kAkaiOk);
    EXPECT_EQ(std::string(key.c_str()), "i" + rig.path);
    EXPECT_EQ(akaiFindDevice(key.c_str()), rig.device);
    EXPECT_EQ(akaiDeviceId(key, 5), kAkaiIndexOutOfRange);
    EXPECT_TRUE(key.isEmpty());
    EXPECT_EQ(akaiFindDevice("dE"), -1);
    EXPECT_EQ(akaiFindDevice("sVENDOR"), -1);
    EXPECT_EQ(akaiFindDevice("q"), -1);
    EXPECT_EQ(akaiFindDevice("i"), -1);
    // An image a location names is opened on first use.
    image.writeTo(rig.dir.file("other.img"));
    // The rig's image is device 0, so the newly opened one becomes device 1. A path that cannot be
    // opened gives -1.
    const int other = akaiFindDevice(("i" + rig.dir.file("other.img")).c_str());
    EXPECT_EQ(other, 1);
    EXPECT_EQ(akaiFindDevice(("i" + rig.dir.file("missing.img")).c_str()), -1);

    // A location naming a program of the image resolves through it.
    LocationPath location;
    ASSERT_TRUE(location.makeAkaiLocation(other, 0, 0, String(), String(), String("GRAND")));
    int device = -1;
    AkaiLocation volume;
    char entry = 0;
    AkaiProgramInfo program;
    AkaiSampleInfo a, b;
    ASSERT_TRUE(location.resolveAkai(device, volume, entry, &a, &b, &program, true));
    EXPECT_EQ(device, other);
    EXPECT_EQ(entry, 'p');
    EXPECT_STREQ(program.name, "GRAND");

    // As a patch stores it: the encoded form names the image by its path.
    LocationPath stored;
    stored.decode(location.encode().c_str());
    ASSERT_TRUE(stored.resolveAkai(device, volume, entry, &a, &b, &program, true));
    EXPECT_EQ(device, other);
}

TEST(AkaiReaderTest, UnreadableMediaGiveTheirCodes)
{
    AkaiTestImage image = testImage();
    const uint64_t directory = image.file("GRAND").directoryEntry;
    image.bytes.resize(directory); // the volume's directory is cut off
    AkaiReaderRig rig(image);
    ASSERT_EQ(akaiSelectDevice(rig.device), kAkaiOk);
    AkaiLocation volume;
    // The partition and the volume's entry still read, so the index is accepted and the failure
    // comes from the directory. Index 1 is refused for its range even on this damaged medium.
    EXPECT_EQ(akaiGetVolume(0, 0, volume), kAkaiSampleUnreadable);
    EXPECT_EQ(akaiGetVolume(0, 1, volume), kAkaiIndexOutOfRange);

    AkaiTestImage blank;
    blank.bytes.assign(3 * 8192, 0);
    AkaiReaderRig empty(blank, "blank.img");
    ASSERT_EQ(akaiSelectDevice(empty.device), kAkaiOk);
    int count = 0;
    EXPECT_EQ(akaiGetPartitionCount(count), kAkaiPartitionsUnreadable);
    EXPECT_EQ(akaiGetPartitionCount(count), kAkaiPartitionsUnreadable); // tried again, still unreadable
}

TEST(AkaiReaderTest, WithoutAReaderEveryCallSaysNoDevice)
{
    // With no reader installed the calls must still return: counts are set to 0 and device
    // searches give -1.
    installAkaiReader(nullptr);
    int count = 5;
    EXPECT_EQ(akaiGetDeviceCount(count), kAkaiNoDeviceSelected);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(akaiAddImage("/nonexistent"), -1);
    EXPECT_EQ(akaiFindDevice("i/nonexistent"), -1);
}

TEST(AkaiReaderTest, TheProcessReaderServesLocationsAndTheSampleLoader)
{
    const AkaiTestImage image = testImage();
    TempDir dir;
    image.writeTo(dir.file("disk.img"));
    // The folder given for devices does not exist, so the reader starts with none, and the image
    // opened by its path below becomes device 0.
    createAkaiReader(dir.file("no-devices"));
    createAkaiReader(dir.file("no-devices")); // a second call changes nothing
    AkaiReader* reader = akaiReader();
    ASSERT_NE(reader, nullptr);
    int count = -1;
    ASSERT_EQ(akaiGetDeviceCount(count), kAkaiOk);
    EXPECT_EQ(count, 0);
    const int device = akaiFindDevice(("i" + dir.file("disk.img")).c_str());
    ASSERT_EQ(device, 0);
    LocationPath location;
    ASSERT_TRUE(location.makeAkaiLocation(device, 0, 0, String("PIANO"), String(), String()));
    std::unique_ptr<AkaiVolumeFile> stream = openAkaiVolumeFile(location);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->record().frames, 3000u);

    // One call is enough even though createAkaiReader ran twice. The stream opened above is still
    // held here and is only released at the end of the test, so it has to outlive the reader.
    destroyAkaiReader();
    EXPECT_EQ(akaiReader(), nullptr);
    EXPECT_EQ(akaiGetDeviceCount(count), kAkaiNoDeviceSelected);
    EXPECT_EQ(akaiFindDevice(("i" + dir.file("disk.img")).c_str()), -1);
    EXPECT_EQ(openAkaiVolumeFile(location), nullptr);
}

TEST(AkaiReaderTest, TuningsAndEnvelopeTimes)
{
    struct Tune {
        int8_t semitones;
        int8_t fine;
        double cents;
    };
    // The expected fine tune is fine * 50 / 128 cut off towards zero: 127 gives 49.6 and so 49, 50
    // gives 19, 1 gives 0, and only -128 reaches a full -50. Rounding to the nearest cent would
    // fail the first three rows.
    const Tune tunes[] = {{0, 127, 49}, {12, -127, 1200 - 49}, {0, 50, 19}, {0, 1, 0}, {-1, -128, -100 - 50},
                          {0, 0, 0}};
    for (const Tune& t : tunes)
        EXPECT_DOUBLE_EQ(akaiTuneToRatio(t.semitones, t.fine), std::exp2(t.cents / 1200.0)) << int(t.fine);
    // These functions return seconds, while the envelopes in the model hold milliseconds, hence
    // the factor of 1000 below. Decay and release are expected to follow the same curve.
    EXPECT_NEAR(akaiAttackTime(0), 0.00184, 0.00001);
    EXPECT_NEAR(akaiReleaseTime(100), 25.8, 0.05);
    EXPECT_NEAR(akaiDecayTime(99) * 1000.0, 23637, 5);
    EXPECT_DOUBLE_EQ(akaiDecayTime(40), akaiReleaseTime(40));
}

} // namespace
