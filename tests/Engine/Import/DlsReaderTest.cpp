/*
 * Checks that DlsReader turns the chunks of a RIFF collection into instruments, regions, dimension
 * regions and waves, and how it ends when the chunks are damaged. Most tests build bytes with the
 * writer helpers, change one spot and pass them to parseBytes, then compare the result code and
 * the collection that was filled. Tests of the cache and the user message go through load with
 * files on disk, because those depend on a location. The result separates a file that is not DLS
 * at all from one that broke off later, whose earlier parts are kept.
 */
#include "Engine/Import/Giga/DlsReader.h"

#include "Engine/Samples/MemoryStream.h"
#include "gp/LocationPath.h"
#include "platform/UserMessages.h"
#include "support/DlsWriter.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace {

LocationPath pathOf(const std::string& native)
{
    LocationPath p;
    p.parseNative(native.c_str(), kStyleNative);
    return p;
}

void writeFile(const std::string& path, const std::string& bytes)
{
    // The stream is a temporary, so the file is flushed and closed before the function returns and
    // a following load sees all of it.
    std::ofstream(path, std::ios::binary) << bytes;
}

// Parses from memory without a location, so neither the file system nor the cache in load takes
// part.
int parseBytes(DlsReader& reader, const std::string& bytes)
{
    MemoryStream stream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return reader.parse(stream);
}

// The base file for most tests: one instrument with one region, split by a one-bit dimension into
// two zones. Zone 0 plays wave 0 with a loop and a tuning, zone 1 plays wave 1 with neither, so
// values that land in the wrong zone show up. Tests that change a copy rely on these counts.
GigaTestFile oneRegionFile()
{
    GigaTestFile f;
    GigaTestInstrument ins;
    ins.name = "Grand";
    ins.dimensionKeyLow = 24;
    ins.dimensionKeyHigh = 35;
    GigaTestRegion r;
    r.keyLow = 36;
    r.keyHigh = 71;
    GigaTestDimension velocity;
    velocity.kind = 0x82;
    // One bit gives two zones, which matches the two zone names and the two dimension regions
    // below.
    velocity.bits = 1;
    velocity.mask = 1;
    velocity.name = "velocity";
    velocity.zoneNames = {"soft", "loud"};
    r.dimensions = {velocity};
    GigaTestDimensionRegion soft;
    soft.wave = 0;
    soft.fineTune = -100;
    soft.loop = true;
    soft.loopStart = 100;
    soft.loopLength = 400;
    // Offset 124 of the articulation data holds the upper velocity limit, which the reader returns
    // as velocityUpperLimit.
    soft.articulation.set32(124, 64);
    GigaTestDimensionRegion loud;
    loud.wave = 1;
    r.dimensionRegions = {soft, loud};
    ins.regions = {r};
    f.instruments = {ins};
    // After the compressed flag come the group index and the unity note. The second wave has 2000
    // values in two channels, which makes 1000 frames and 4000 bytes.
    f.waves = {{"soft C", 1, 44100, pcm16(std::vector<int16_t>(1000, 7)), false, 0, 60},
               {"loud C", 2, 48000, pcm16(std::vector<int16_t>(2000, -7)), false, 1, 61}};
    f.groupNames = {"Default Sample Group", "Second"};
    return f;
}

} // namespace

TEST(DlsReader, ReadsACollectionWithItsRegionsDimensionsAndWaves)
{
    DlsReader reader;
    const std::string bytes = gigaFile(oneRegionFile());
    ASSERT_EQ(parseBytes(reader, bytes), kDlsLoaded);
    const DlsCollection& c = *reader.collection();

    // Slot 10 of the info texts is the one filled from INAM.
    EXPECT_STREQ(c.info[10].c_str(), "Test collection");
    ASSERT_EQ(c.instrumentTotal(), 1);
    const DlsInstrument& ins = *c.instrument(0);
    EXPECT_STREQ(ins.name.c_str(), "Grand");
    EXPECT_STREQ(ins.software.c_str(), "tests");
    ASSERT_TRUE(ins.articulation);
    EXPECT_EQ(ins.articulation->dimensionKeyLow, 24);
    EXPECT_EQ(ins.articulation->dimensionKeyHigh, 35);
    ASSERT_EQ(ins.regions.size(), 1u);
    const DlsRegion& r = ins.regions[0];
    EXPECT_EQ(r.keyLow, 36u);
    EXPECT_EQ(r.keyHigh, 71u);
    ASSERT_TRUE(r.dimensionLinks);
    EXPECT_EQ(r.dimensionLinks->dimensionRegionCount, 2u);
    EXPECT_EQ(r.dimensionLinks->waveIndexes[1], 1u);
    EXPECT_EQ(r.dimensionLinks->dimensions[0].kind, 0x82u);
    EXPECT_EQ(r.dimensionLinks->dimensions[0].mask, 1u);
    // Only one dimension was written, so the next slot keeps kind 0.
    EXPECT_EQ(r.dimensionLinks->dimensions[1].kind, 0u);
    EXPECT_STREQ(r.dimensionLinks->dimensions[0].name.c_str(), "velocity");
    EXPECT_STREQ(r.dimensionLinks->dimensions[0].zoneNames[1].c_str(), "loud");
    ASSERT_TRUE(r.dimensionRegions);
    // This one is a count, 2 after two dimension regions, whereas currentWave further down is the
    // index of the last wave, 1 after two waves.
    EXPECT_EQ(r.dimensionRegions->current, 2);
    const GigaDimensionRegion& soft = r.dimensionRegions->regions[0];
    ASSERT_TRUE(soft.sampleInfo && soft.loop && soft.articulation);
    // The cast reads the 16 stored bits as a signed number; without it an unsigned field would
    // compare as 65436.
    EXPECT_EQ(static_cast<int16_t>(soft.sampleInfo->fineTune), -100);
    EXPECT_EQ(soft.sampleInfo->loopCount, 1u);
    EXPECT_EQ(soft.loop->start, 100u);
    EXPECT_EQ(soft.loop->length, 400u);
    EXPECT_EQ(soft.articulation->velocityUpperLimit, 64u);

    ASSERT_EQ(c.waveCount(), 2);
    EXPECT_EQ(c.currentWave + 1, 2);
    const DlsWave& loud = *c.wave(1);
    EXPECT_STREQ(loud.name.c_str(), "loud C");
    EXPECT_EQ(loud.channels, 2);
    EXPECT_EQ(loud.sampleRate, 48000u);
    EXPECT_EQ(loud.dataSize, 4000u);
    // The data offset counts from the start of the file, so it can index the raw bytes directly;
    // the first sample, -7, is stored as F9 FF.
    EXPECT_EQ(bytes.substr(loud.dataOffset, 2), le16(static_cast<uint16_t>(-7)));
    EXPECT_EQ(loud.unityNote, 61u);
    EXPECT_EQ(loud.loopCount, 1u) << "a smpl chunk without loops still counts one";
    EXPECT_EQ(loud.groupIndex, 1u);
    EXPECT_EQ(loud.compressed, 0);

    EXPECT_TRUE(c.hasGroupList);
    EXPECT_EQ(c.groupNameCount, 2);
    ASSERT_EQ(c.groupNames.size(), 2u);
    EXPECT_STREQ(c.groupNames[1].c_str(), "Second");
}

// The walk insists on a fixed opening before it accepts a file. If any of these tags is wrong the
// answer is kDlsNotDls and not kDlsPartial, and an empty input gets the same answer.
TEST(DlsReader, RequiredBeginningMismatchesAreNotDls)
{
    const std::string good = gigaFile(oneRegionFile());
    const struct {
        const char* what;
        // Offsets follow the RIFF layout: tag at 0, size at 4, form type at 8, then the first list
        // with its tag at 12, size at 16 and type at 20.
        size_t at;
    } cases[] = {{"RIFF", 0}, {"DLS ", 8}, {"LIST", 12}, {"INFO", 20}};
    for (const auto& c : cases) {
        std::string bytes = good;
        bytes[c.at] = '?';
        DlsReader reader;
        EXPECT_EQ(parseBytes(reader, bytes), kDlsNotDls) << c.what;
    }
    for (const char* tag : {"vers", "colh", "dlid"}) {
        std::string bytes = good;
        bytes[bytes.find(tag)] = '?';
        DlsReader reader;
        EXPECT_EQ(parseBytes(reader, bytes), kDlsNotDls) << tag;
    }
    DlsReader reader;
    EXPECT_EQ(parseBytes(reader, ""), kDlsNotDls);
}

TEST(DlsReader, UnknownTagStopsWithThePartKeptAndOneMessage)
{
    GigaTestFile f = oneRegionFile();
    std::string bytes = gigaFile(f);
    // A standard DLS articulation list in place of the wave pool.
    const size_t at = bytes.find("ptbl");
    // Only the four letters change and the size stays, so the chunk is well formed but unknown at
    // this place. The instruments come before it and survive; the waves come after it and are not
    // reached.
    bytes.replace(at, 4, "art1");
    TempDir dir;
    writeFile(dir.file("a.gig"), bytes);

    // Has to exist before load runs, so that the message is recorded here.
    platform::ScriptedUserMessages messages({""});
    DlsReader reader;
    EXPECT_EQ(reader.load(pathOf(dir.file("a.gig"))), kDlsPartial);
    ASSERT_EQ(messages.shown().size(), 1u);
    EXPECT_EQ(messages.shown()[0].text, kDlsCorruptMessage);
    EXPECT_EQ(reader.collection()->instrumentTotal(), 1) << "what came before stays";
    EXPECT_EQ(reader.collection()->waveCount(), 0);

    // A repeated load of the same location answers kDlsLoaded even though the first one was
    // partial. A caller learns that the content is incomplete only from the load that really read
    // the file.
    EXPECT_EQ(reader.load(pathOf(dir.file("a.gig"))), kDlsLoaded) << "cached, no second message";
    EXPECT_EQ(messages.shown().size(), 1u);
}

TEST(DlsReader, CachesTheLastLocationAndRereadsAfterAnother)
{
    TempDir dir;
    writeFile(dir.file("a.gig"), gigaFile(oneRegionFile()));
    writeFile(dir.file("bad.gig"), "RIFX");
    DlsReader reader;
    EXPECT_EQ(reader.load(pathOf(dir.file("a.gig"))), kDlsLoaded);
    // No file was written under this spelling. Where the file system tells case apart, only the
    // cache can give this answer.
    EXPECT_EQ(reader.load(pathOf(dir.file("A.GIG"))), kDlsLoaded) << "names compared without case";
    // A failed open also forgets the previous location, so the next load of a.gig has to read the
    // file again, and a scan in between has no file to use.
    EXPECT_EQ(reader.load(pathOf(dir.file("missing.gig"))), kDlsCannotOpen);
    EXPECT_TRUE(reader.path().isEmpty());
    EXPECT_FALSE(reader.scanCompressedWave(0)) << "no location after a failed open";
    EXPECT_EQ(reader.load(pathOf(dir.file("a.gig"))), kDlsLoaded);
    EXPECT_EQ(reader.collection()->waveCount(), 2);
    EXPECT_EQ(reader.load(pathOf(dir.file("bad.gig"))), kDlsNotDls);
    // A refusal is cached as such: the second load repeats kDlsNotDls, unlike a partial file,
    // which counts as loaded the second time.
    EXPECT_EQ(reader.load(pathOf(dir.file("bad.gig"))), kDlsNotDls) << "remembered without reading";
}

// The chunks after the INFO list are required, so a walk that is out of step by even one byte
// would miss vers and return kDlsNotDls. The result code therefore proves the padding as much as
// the texts do.
TEST(DlsReader, InfoPaddingAndZeroFillKeepTheWalkInStep)
{
    // An odd-length text with its pad byte, then a text followed by zeros.
    const std::string info = riffChunk("INAM", "abc") + "ICMT" + le32(4) + std::string("ok\0\0", 4)
                           + std::string(7, '\0');
    const std::string body = riffList("INFO", info) + riffChunk("vers", std::string(8, '\0'))
                           + riffChunk("colh", le32(0)) + riffChunk("dlid", "") + riffList("lins", "");
    DlsReader reader;
    ASSERT_EQ(parseBytes(reader, dlsFile(body)), kDlsLoaded);
    // INAM goes to slot 10 and ICMT to slot 3. The zeros inside and after the comment do not
    // become part of its text.
    EXPECT_STREQ(reader.collection()->info[10].c_str(), "abc");
    EXPECT_STREQ(reader.collection()->info[3].c_str(), "ok");
}

// The loop count field says 1 in all three cases, so it cannot be what decides. With 20 bytes
// there is only the header and the loop start stays 0; with 36 the one loop of 16 bytes is read,
// start 77; with 52 a second loop follows and the walk stops as partial before it stores either.
TEST(DlsReader, WaveSampleSizeDecidesWhetherALoopIsRead)
{
    const struct {
        uint32_t size;
        int result;
        uint32_t loopStart;
    } cases[] = {{20, kDlsLoaded, 0}, {36, kDlsLoaded, 77}, {52, kDlsPartial, 0}};
    for (const auto& c : cases) {
        // These fields add up to 4 + 2 + 2 + 4 + 4 + 4 = 20 bytes, the same number that the first
        // field states.
        std::string wsmp = le32(20) + le16(60) + le16(0) + le32(0) + le32(0) + le32(1);
        if (c.size >= 36)
            wsmp += le32(16) + le32(0) + le32(77) + le32(10);
        if (c.size >= 52)
            wsmp += le32(16) + le32(0) + le32(1) + le32(1);
        const std::string wsmpChunk = "wsmp" + le32(c.size) + wsmp;
        const std::string rgn = riffList("rgn ", riffChunk("rgnh", std::string(12, '\0')) + wsmpChunk);
        const std::string ins = riffList("ins ", riffChunk("insh", le32(1) + le32(0) + le32(0)) + riffList("lrgn", rgn));
        DlsReader reader;
        EXPECT_EQ(parseBytes(reader, dlsFile(dlsPrefix(1) + riffList("lins", ins))), c.result) << c.size;
        const DlsRegion& r = reader.collection()->instruments[0].regions[0];
        // The loop object exists in all three cases, even where no loop was read, so it can be
        // examined without a null check.
        EXPECT_EQ(r.loop->start, c.loopStart) << c.size;
    }
}

// Each case writes one raw value at one byte offset of the articulation data and reads one decoded
// field. Several cases use the same byte, since it packs more than one field: at offset 132 the
// low seven bits are the cutoff, so 0xFF gives 127, and the top bit turns the filter on.
TEST(DlsReader, WaveArticulationFieldsByOffset)
{
    struct Case {
        const char* what;
        int offset;
        int width;
        uint32_t value;
        // Captureless lambdas convert to this pointer type. Returning double lets one table hold
        // signed, unsigned and flag fields, and these small integers are exact in a double, so
        // EXPECT_EQ is enough.
        double (*read)(const GigaDimensionRegion&);
        double expected;
    };
    // Conversions worth knowing: depths in 16.16 form are cut toward zero, so -3 * 65536 - 5 gives
    // -3, where a plain shift would give -4. Sustain is also divided by ten, 700 becoming 70.
    // Velocity byte 12 splits by five into curve 2 and depth 2, and 0xFF is taken as -1, whose
    // remainder is -1. The pitch depth is a signed 12-bit number: 0x0F38 is 3896, and 3896 - 4096
    // = -200.
    const Case cases[] = {
        {"lfo3 frequency", 4, 32, 0x12345, [](auto& d) { return double(d.articulation->lfos[2].frequency); }, 0x12345},
        {"env3 attack", 8, 32, 777, [](auto& d) { return double(d.articulation->envelopes[2].attack); }, 777},
        {"lfo1 depth", 12, 32, 5 * 65536, [](auto& d) { return double(d.articulation->lfos[0].internalDepth); }, 5},
        {"lfo1 depth negative", 12, 32, uint32_t(-3 * 65536 - 5),
         [](auto& d) { return double(d.articulation->lfos[0].internalDepth); }, -3},
        {"env1 sustain", 36, 32, 700 * 65536, [](auto& d) { return double(d.articulation->envelopes[0].sustain); }, 70},
        {"env1 controller", 44, 8, 0x83, [](auto& d) { return double(d.articulation->envelopes[0].controller); }, 0x81},
        {"env1 active", 44, 8, 0x83, [](auto& d) { return double(d.articulation->envelopes[0].controllerActive); }, 1},
        {"env1 invert", 45, 8, 0x01, [](auto& d) { return double(d.articulation->envelopes[0].controllerInvert); }, 255},
        {"env1 release influence", 45, 8, 0x60,
         [](auto& d) { return double(d.articulation->envelopes[0].releaseInfluence); }, 3},
        {"env2 attack influence", 47, 8, 0x04,
         [](auto& d) { return double(d.articulation->envelopes[1].attackInfluence); }, 2},
        {"env1 infinite sustain", 80, 32, 2147483647u,
         [](auto& d) { return double(d.articulation->envelopes[0].infiniteSustain); }, 1},
        {"velocity curve", 96, 8, 12, [](auto& d) { return double(d.articulation->velocity.curve); }, 2},
        {"velocity depth", 96, 8, 12, [](auto& d) { return double(d.articulation->velocity.depth); }, 2},
        {"velocity depth signed", 96, 8, 0xFF, [](auto& d) { return double(d.articulation->velocity.depth); }, -1},
        {"release depth", 97, 8, 9, [](auto& d) { return double(d.articulation->velocity.releaseDepth); }, 4},
        {"threshold", 99, 8, 0xF0, [](auto& d) { return double(d.sampleInfo->attenuationThreshold); }, -16},
        {"start offset", 104, 32, 2000, [](auto& d) { return double(d.sampleInfo->sampleStartOffset); }, 2000},
        {"no pitch tracking", 108, 8, 0x31, [](auto& d) { return double(d.sampleInfo->pitchTrackFlag); }, 1},
        {"dimension bypass", 108, 8, 0x31, [](auto& d) { return double(d.sampleInfo->dimensionBypass); }, 3},
        {"pan", 109, 8, 0xC0, [](auto& d) { return double(d.sampleInfo->pan); }, -64},
        {"attenuation invert", 112, 8, 0x80,
         [](auto& d) { return double(d.sampleInfo->attenuationControllerInvert); }, 1},
        {"turbo", 112, 8, 0x40, [](auto& d) { return double(d.articulation->filter.lowpassTurbo); }, 1},
        {"lfo3 controller", 112, 8, 0x3F, [](auto& d) { return double(d.articulation->lfos[2].controller); }, 31},
        {"attenuation controller", 113, 8, 0x81,
         [](auto& d) { return double(d.sampleInfo->attenuationController); }, 0x80},
        {"lfo2 flip", 114, 8, 0x80, [](auto& d) { return double(d.articulation->lfos[1].flipPhase); }, 1},
        {"resonance controller", 115, 8, 0x30,
         [](auto& d) { return double(d.articulation->filter.resonanceController); }, 3},
        {"pitch depth 200", 116, 16, 0x00C8, [](auto& d) { return double(d.articulation->envelopes[2].depth); }, 200},
        {"pitch depth -200", 116, 16, 0x0F38, [](auto& d) { return double(d.articulation->envelopes[2].depth); }, -200},
        {"channel offset", 120, 8, 0xFF, [](auto& d) { return double(d.sampleInfo->channelOffset); }, 15},
        {"sustain defeat", 121, 8, 2, [](auto& d) { return double(d.sampleInfo->sustainDefeat); }, 1},
        {"velocity limit", 124, 32, 90, [](auto& d) { return double(d.articulation->velocityUpperLimit); }, 90},
        {"release decay", 128, 8, 0xE7,
         [](auto& d) { return double(d.articulation->velocity.releaseTriggerDecay); }, 7},
        {"hold", 131, 8, 0x80, [](auto& d) { return double(d.articulation->envelopes[0].hold); }, 1},
        {"cutoff", 132, 8, 0xFF, [](auto& d) { return double(d.articulation->filter.cutoff); }, 127},
        {"filter on", 132, 8, 0x80, [](auto& d) { return double(d.articulation->filter.enabled); }, 1},
        {"velocity scale", 134, 8, 0xC6, [](auto& d) { return double(d.articulation->filter.velocityScale); }, 70},
        {"resonance", 136, 8, 0x85, [](auto& d) { return double(d.articulation->filter.resonance); }, 5},
        {"key tracking", 137, 8, 0x80, [](auto& d) { return double(d.articulation->filter.keyboardTracking); }, 1},
        {"filter velocity range", 138, 8, 0xE7,
         [](auto& d) { return double(d.articulation->filter.velocityRange); }, 2},
        {"filter type", 139, 8, 0xFE, [](auto& d) { return double(d.articulation->filter.type); }, 2},
    };
    for (const Case& c : cases) {
        GigaTestFile f = oneRegionFile();
        // The second dimension region is changed and the second one is read back, so an
        // articulation stored under the wrong index would fail as well.
        GigaTestArticulation& a = f.instruments[0].regions[0].dimensionRegions[1].articulation;
        // The width matters: a wider write would also overwrite the neighbouring bytes, which hold
        // other fields.
        if (c.width == 8)
            a.set8(c.offset, static_cast<uint8_t>(c.value));
        else if (c.width == 16)
            a.set16(c.offset, static_cast<uint16_t>(c.value));
        else
            a.set32(c.offset, c.value);
        DlsReader reader;
        ASSERT_EQ(parseBytes(reader, gigaFile(f)), kDlsLoaded) << c.what;
        const GigaDimensionRegion& d = reader.collection()->instruments[0].regions[0].dimensionRegions->regions[1];
        EXPECT_EQ(c.read(d), c.expected) << c.what;
    }
}

// The empty name stands first on purpose. It has to take up its own place; if it were skipped, "b"
// would move to zone 0 and the later names would shift with it.
TEST(DlsReader, DimensionNamesWithAnEmptyZoneName)
{
    GigaTestFile f = oneRegionFile();
    GigaTestDimension& d = f.instruments[0].regions[0].dimensions[0];
    // Two bits make four zones while the file still has only two dimension regions. The reader
    // accepts this, so the number of dimension regions must not be derived from the bits.
    d.bits = 2;
    d.name = "layer";
    d.zoneNames = {"", "b", "c", "d"};
    DlsReader reader;
    ASSERT_EQ(parseBytes(reader, gigaFile(f)), kDlsLoaded);
    const GigaDimension& read = reader.collection()->instruments[0].regions[0].dimensionLinks->dimensions[0];
    EXPECT_STREQ(read.name.c_str(), "layer");
    EXPECT_STREQ(read.zoneNames[0].c_str(), "");
    EXPECT_STREQ(read.zoneNames[1].c_str(), "b");
    EXPECT_STREQ(read.zoneNames[3].c_str(), "d");
}

// The index list takes its length from the count in the file, here 40. Growing the list leaves the
// first two entries alone and adds 38 default ones; wave 1 on the last entry shows that the final
// index is really read and not just left at zero.
TEST(DlsReader, ManyDimensionRegionsReadEveryIndex)
{
    GigaTestFile f = oneRegionFile();
    std::vector<GigaTestDimensionRegion>& regions = f.instruments[0].regions[0].dimensionRegions;
    regions.resize(40);
    regions[39].wave = 1;
    DlsReader reader;
    ASSERT_EQ(parseBytes(reader, gigaFile(f)), kDlsLoaded);
    const DlsRegion& r = reader.collection()->instruments[0].regions[0];
    ASSERT_EQ(r.dimensionLinks->waveIndexes.size(), 40u);
    EXPECT_EQ(r.dimensionLinks->waveIndexes[39], 1u);
    EXPECT_EQ(r.dimensionRegions->current, 40);
}

// The instrument array is sized from the announced count and not from the lists that follow. With
// three announced and one present the result is still kDlsLoaded, so code that goes through the
// instruments must expect entries with an empty name and no regions.
TEST(DlsReader, SurplusAnnouncedInstrumentsStayEmpty)
{
    GigaTestFile f = oneRegionFile();
    std::string bytes = gigaFile(f);
    const size_t colh = bytes.find("colh");
    // The count comes right after the tag and the size, four bytes each.
    bytes.replace(colh + 8, 4, le32(3));
    DlsReader reader;
    ASSERT_EQ(parseBytes(reader, bytes), kDlsLoaded);
    ASSERT_EQ(reader.collection()->instrumentTotal(), 3);
    EXPECT_TRUE(reader.collection()->instruments[2].name.isEmpty());
    EXPECT_TRUE(reader.collection()->instruments[2].regions.empty());
}

// Files that break the rules the walk relies on: every one ends with a
// partial result, never outside an array.
TEST(DlsReader, HostileCollectionsStopPartial)
{
    const std::string wsmp = riffChunk("wsmp", le32(20) + std::string(16, '\0'));
    const std::string rgnh = riffChunk("rgnh", std::string(12, '\0'));
    // Announces a region count that is independent of the regions placed inside, so a case can
    // claim fewer or far more than it delivers.
    const auto insWith = [&](uint32_t regions, const std::string& inside) {
        return riffList("ins ", riffChunk("insh", le32(regions) + le32(0) + le32(0)) + riffList("lrgn", inside));
    };
    // The bodies fall into three groups: more items than were announced, chunks that come before
    // the thing they belong to, and counts far beyond the data. For the cue count, 0x40000000
    // entries of four bytes are 2^32 bytes, which is 0 in 32-bit arithmetic, so a size check done
    // in 32 bits would let it pass.
    const struct {
        const char* what;
        std::string body;
    } cases[] = {
        {"more instruments than announced", dlsPrefix(1) + riffList("lins", insWith(0, "") + insWith(0, ""))},
        {"more regions than announced",
         dlsPrefix(1) + riffList("lins", insWith(1, riffList("rgn ", rgnh) + riffList("rgn ", rgnh)))},
        {"region outside an instrument", dlsPrefix(1) + riffList("rgn ", rgnh)},
        {"wave sample before any region", dlsPrefix(1) + riffList("lins", insWith(1, wsmp))},
        {"articulation without dimension list",
         dlsPrefix(1) + riffList("lins", insWith(1, riffList("rgn ", rgnh + riffChunk("3ewa", std::string(140, 0)))))},
        {"program list before dimension links", dlsPrefix(1) + riffList("lins", insWith(1, riffList("rgn ", riffList("3prg", ""))))},
        {"huge instrument count", dlsPrefix(0xFFFFFFFF) + riffList("lins", "")},
        {"huge region count", dlsPrefix(1) + riffList("lins", insWith(0x7FFFFFFF, ""))},
        {"wave pool without pool table", dlsPrefix(0) + riffList("wvpl", riffList("wave", ""))},
        {"more waves than the pool table", dlsPrefix(0) + riffChunk("ptbl", le32(8) + le32(0)) + riffList("wvpl", riffList("wave", ""))},
        {"huge cue count", dlsPrefix(0) + riffChunk("ptbl", le32(8) + le32(0x40000000))},
        {"data outside a wave", dlsPrefix(0) + riffChunk("data", "abcd")},
        {"huge loop count",
         dlsPrefix(0) + riffChunk("ptbl", le32(8) + le32(1) + le32(0))
             + riffList("wvpl", riffList("wave", riffChunk("smpl", std::string(28, 0) + le32(0x10000000) + le32(0))))},
        {"group name without a group list", dlsPrefix(0) + riffChunk("3gnm", "x")},
    };
    for (const auto& c : cases) {
        // A fresh reader for each case keeps the remains of one partial walk out of the next.
        DlsReader reader;
        EXPECT_EQ(parseBytes(reader, dlsFile(c.body)), kDlsPartial) << c.what;
    }
}

TEST(DlsReader, HostileDimensionChunks)
{
    // 3lnk claiming 2^31 dimension regions.
    {
        GigaTestFile f = oneRegionFile();
        std::string bytes = gigaFile(f);
        const size_t at = bytes.find("3lnk");
        // The number of dimension regions is the first field after the eight bytes of tag and
        // size.
        bytes.replace(at + 8, 4, le32(0x80000000u));
        DlsReader reader;
        EXPECT_EQ(parseBytes(reader, bytes), kDlsPartial);
    }
    // A name chunk for dimension 7.
    {
        GigaTestFile f = oneRegionFile();
        std::string bytes = gigaFile(f);
        // The last character of the tag is the dimension's index, so this changes which dimension
        // is named and nothing else.
        bytes[bytes.find("nam0") + 3] = '7';
        DlsReader reader;
        EXPECT_EQ(parseBytes(reader, bytes), kDlsPartial);
    }
    // A dimension of 7 bits names at most 32 zones; more names are ignored.
    {
        GigaTestFile f = oneRegionFile();
        GigaTestDimension& d = f.instruments[0].regions[0].dimensions[0];
        // Seven bits would mean 128 zones, and 100 names are supplied. Index 31 is the last one
        // that is kept, and the surplus does not make the file partial.
        d.bits = 7;
        d.zoneNames.assign(100, "z");
        DlsReader reader;
        EXPECT_EQ(parseBytes(reader, gigaFile(f)), kDlsLoaded);
        EXPECT_STREQ(reader.collection()->instruments[0].regions[0].dimensionLinks->dimensions[0].zoneNames[31].c_str(), "z");
    }
    // More articulation chunks than dimension regions.
    {
        GigaTestFile f = oneRegionFile();
        std::string bytes = gigaFile(f);
        const size_t at = bytes.find("3lnk");
        // The count now allows one dimension region while the file still carries articulation data
        // for two, so the second has no entry to go to and the walk stops.
        bytes.replace(at + 8, 4, le32(1));
        DlsReader reader;
        EXPECT_EQ(parseBytes(reader, bytes), kDlsPartial);
    }
}

// The text is cut, but the chunk is still passed over at its full size. Otherwise the walk would
// look for vers in the middle of the name and not end as loaded.
TEST(DlsReader, LongTextsAreCutToTheScratchArea)
{
    const std::string longName(5000, 'n');
    const std::string body = riffList("INFO", riffChunk("INAM", longName)) + riffChunk("vers", std::string(8, '\0'))
                           + riffChunk("colh", le32(0)) + riffChunk("dlid", "") + riffList("lins", "");
    DlsReader reader;
    ASSERT_EQ(parseBytes(reader, dlsFile(body)), kDlsLoaded);
    // One place in the scratch area is kept for the terminating zero.
    EXPECT_EQ(reader.collection()->info[10].length(), DlsReader::kScratchSize - 1);
}

TEST(DlsReader, TruncatedFileEndsTheWalk)
{
    const std::string bytes = gigaFile(oneRegionFile());
    // The cuts fall in the INFO list, at a third, at half and just before the end. The first value
    // is written as size_t because the list in a range loop needs one common type.
    for (size_t cut : {size_t(40), bytes.size() / 3, bytes.size() / 2, bytes.size() - 3}) {
        DlsReader reader;
        const int result = parseBytes(reader, bytes.substr(0, cut));
        // Where the cut falls decides which of the three results is right, so the test asks only
        // that the walk comes to an end with one of them.
        EXPECT_TRUE(result == kDlsLoaded || result == kDlsPartial || result == kDlsNotDls) << cut;
    }
}

TEST(DlsReader, ConversionFunctions)
{
    EXPECT_DOUBLE_EQ(gigaExpDecode(0), 1.0);
    // The argument is in 1/65536 cents, and 1200 cents are one octave: the result is 2 to the
    // power of x / (1200 * 65536). An octave up doubles and an octave down halves.
    EXPECT_DOUBLE_EQ(gigaExpDecode(1200 * 65536), 2.0);
    EXPECT_DOUBLE_EQ(gigaExpDecode(-1200 * 65536), 0.5);
    EXPECT_DOUBLE_EQ(gigaCutoffToNormal(0), 0.0);
    // The curve is not linear: 64, about half of the range, already reaches 0.4100, some 63
    // percent of the value at 127. The expected numbers are rounded to four places, hence the
    // tolerance.
    EXPECT_NEAR(gigaCutoffToNormal(127), 0.6462, 1e-4);
    EXPECT_NEAR(gigaCutoffToNormal(64), 0.4100, 1e-4);
}
