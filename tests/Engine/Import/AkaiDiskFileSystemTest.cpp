/*
 * Checks the reader of Akai sampler disks against images built in memory. Most tests describe
 * partitions, volumes, samples and programs, let writeAkaiImage lay them out as bytes, wrap those
 * in a medium and read them back through AkaiDiskFileSystem. ensurePartitions comes first;
 * directories, sample headers, sample data and programs are then asked for by partition index,
 * volume index and name. Other tests patch single bytes at places the image reports, to see how
 * the reader meets interrupted, damaged or overlapping files. The partition arithmetic is tested
 * on a sparse medium, since a real image would be far too large.
 */
#include "AkaiTestRig.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace {

// Fills the unused places with code 10, the blank, which a decoded name loses at its end;
// codes({19, 0}) therefore reads as "I0".
std::array<uint8_t, 12> codes(std::initializer_list<uint8_t> first)
{
    std::array<uint8_t, 12> c;
    c.fill(10);
    std::copy(first.begin(), first.end(), c.begin());
    return c;
}

TEST(AkaiDiskFileSystemTest, NamesDecodeByTheAkaiCharacterTable)
{
    struct Case {
        std::array<uint8_t, 12> bytes;
        bool valid;
        const char* name;
    };
    // Codes 0 to 9 are the digits, 10 the blank, 11 to 36 the letters and 37 to 40 the signs # + -
    // and the point. So 19 is I, eight letters after A. 41 is the first code outside the table,
    // and one bad code refuses the whole name, even in the last of the twelve places.
    const Case cases[] = {
        {codes({19, 0}), true, "I0"},
        {codes({}), true, ""},
        {codes({37, 38, 39, 40, 10, 11, 36}), true, "#+-. AZ"},
        {codes({11, 41}), false, ""},
        {codes({11, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 255}), false, ""},
    };
    for (const Case& c : cases) {
        // The junk shows that a refused name is emptied and does not keep what the caller had in
        // it.
        std::string name = "junk";
        EXPECT_EQ(AkaiDiskFileSystem::decodeName(c.bytes.data(), name), c.valid) << c.name;
        EXPECT_EQ(name, c.name);
    }
}

TEST(AkaiDiskFileSystemTest, TypeLettersGiveKinds)
{
    struct Case {
        uint8_t type;
        bool known;
        AkaiFileKind kind;
    };
    // The S3000 letters are the S1000 ones with 0x80 added: 'p' is 0x70 and gives 0xF0. Known and
    // readable are two things: 'd' is a known type without a kind, while 'z' is not known at all.
    const Case cases[] = {
        {'p', true, AkaiFileKind::s1000Program}, {'s', true, AkaiFileKind::s1000Sample},
        {0xF0, true, AkaiFileKind::s3000Program}, {0xF3, true, AkaiFileKind::s3000Sample},
        {'d', true, AkaiFileKind::none},          {'x' + 0x80, true, AkaiFileKind::none},
        {'z', false, AkaiFileKind::none},         {0, false, AkaiFileKind::none},
        {0x80, false, AkaiFileKind::none},
    };
    for (const Case& c : cases) {
        // Starts at the opposite of the expected value, so a call that leaves it unset fails.
        bool known = !c.known;
        EXPECT_EQ(AkaiDiskFileSystem::fileKind(c.type, known), c.kind) << int(c.type);
        EXPECT_EQ(known, c.known) << int(c.type);
    }
}

AkaiTestSample sample(const std::string& name, size_t frames)
{
    AkaiTestSample s;
    s.name = name;
    s.frames = akaiTestRamp(frames);
    return s;
}

// The image most tests share: the first partition holds STRINGS with two samples and a program and
// EMPTY with nothing, the second holds DRUMS. The numbers are relied on elsewhere: the violin's
// markers 100 and 1899 span 1800 of its 2000 frames, and its second loop point lies before the
// start marker.
std::vector<AkaiTestPartition> twoPartitions()
{
    AkaiTestVolume strings{"STRINGS", {}, {}};
    AkaiTestSample violin = sample("VIOLIN C3", 2000);
    violin.start = 100;
    violin.end = 1899;
    violin.rootNote = 48;
    violin.rate = 22050;
    violin.rateFlag = false;
    violin.coarseTune = -2;
    violin.fineTune = 64;
    violin.loops = {{1000, 200, 9999}, {50, 10, 100}};
    strings.samples.push_back(violin);
    AkaiTestSample cello = sample("CELLO", 300);
    cello.s3000 = true;
    strings.samples.push_back(cello);
    AkaiTestProgram program;
    program.name = "ENSEMBLE";
    AkaiTestKeygroup g;
    g.lowKey = 36;
    g.highKey = 59;
    // Zones 1 and 3 are used while 0 and 2 stay blank, so the program test can see the reader
    // close the gaps.
    g.zones[1].sample = "VIOLIN C3";
    g.zones[3].sample = "CELLO";
    g.zones[3].lowVelocity = 64;
    g.zones[3].keyTracking = 1;
    g.zones[3].auxOffset = 2;
    program.keygroups = {g, g};
    program.s3000 = true;
    strings.programs.push_back(program);
    AkaiTestVolume empty{"EMPTY", {}, {}};
    AkaiTestVolume drums{"DRUMS", {sample("KICK", 100)}, {}};
    return {AkaiTestPartition{{strings, empty}}, AkaiTestPartition{{drums}}};
}

TEST(AkaiDiskFileSystemTest, ReadsPartitionsVolumesAndDirectories)
{
    const AkaiTestImage image = writeAkaiImage(twoPartitions());
    MemoryMedium medium(image.bytes);
    AkaiDiskFileSystem fs(medium);
    ASSERT_TRUE(fs.ensurePartitions());
    ASSERT_EQ(fs.partitions().size(), 2u);
    EXPECT_EQ(fs.partitions()[0].firstBlock, 0u);
    EXPECT_EQ(fs.partitions()[1].firstBlock, image.partitionStarts[1]);
    ASSERT_EQ(fs.partitions()[0].volumes.size(), 2u);
    EXPECT_EQ(fs.partitions()[0].volumes[0].name, "STRINGS");
    EXPECT_EQ(fs.partitions()[0].volumes[1].name, "EMPTY");
    EXPECT_EQ(fs.partitions()[1].volumes[0].name, "DRUMS");

    const std::vector<AkaiFileEntry>& files = fs.files(0, 0);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].name, "ENSEMBLE");
    EXPECT_EQ(files[0].kind, AkaiFileKind::s3000Program);
    EXPECT_EQ(files[1].kind, AkaiFileKind::s1000Sample);
    // An S1000 sample file is a header of 150 bytes and two bytes a frame. The size covers all
    // 2000 frames, not just those between the markers.
    EXPECT_EQ(files[1].size, 150u + 4000u);
    EXPECT_EQ(files[2].kind, AkaiFileKind::s3000Sample);
    EXPECT_TRUE(fs.files(0, 1).empty());
    // A volume or partition index out of range gives an empty list, so callers get the same answer
    // as for an empty volume; volume gives null instead.
    EXPECT_TRUE(fs.files(0, 2).empty());
    EXPECT_TRUE(fs.files(-1, 0).empty());
    EXPECT_EQ(fs.volume(2, 0), nullptr);

    // Loaded once: asking again reads nothing.
    const int reads = medium.reads;
    EXPECT_TRUE(fs.ensurePartitions());
    fs.files(0, 0);
    EXPECT_EQ(medium.reads, reads);
}

TEST(AkaiDiskFileSystemTest, SampleHeadersAndData)
{
    const AkaiTestImage image = writeAkaiImage(twoPartitions());
    MemoryMedium medium(image.bytes);
    AkaiDiskFileSystem fs(medium);
    ASSERT_TRUE(fs.ensurePartitions());
    AkaiSampleHeader h;
    ASSERT_EQ(fs.loadSampleHeader(0, 0, "VIOLIN C3", h), AkaiSampleRead::ok);
    EXPECT_EQ(h.rootNote, 48);
    EXPECT_EQ(h.rateFlag, 0);
    EXPECT_EQ(h.sampleRate, 22050);
    EXPECT_EQ(h.coarseTune, -2);
    EXPECT_EQ(h.fineTune, 64);
    EXPECT_EQ(h.start, 100u);
    EXPECT_EQ(h.end, 1899u);
    EXPECT_EQ(h.frames, 1800u);
    // Both loops are counted although the second is left empty below, so a slot has to be checked
    // for a length of zero before it is used.
    EXPECT_EQ(h.loopCount, 2);
    // A raw point of 1000 with the start at 100: 960 + 1 - 100.
    EXPECT_EQ(h.loops[0].point, 861);
    EXPECT_EQ(h.loops[0].length, 200u);
    EXPECT_EQ(h.loops[0].holdTime, 9999);
    // A point before the start marker leaves its slot empty.
    EXPECT_EQ(h.loops[1].point, 0);
    EXPECT_EQ(h.loops[1].length, 0u);

    // Data begin at the start marker.
    int32_t count = 8;
    uint8_t bytes[8] = {};
    ASSERT_EQ(fs.readSampleBytes(h, bytes, 2, count), AkaiSampleRead::ok);
    EXPECT_EQ(count, 8);
    EXPECT_EQ(bytes[0] | bytes[1] << 8, 101);
    // 1800 frames are 3600 bytes, so a read at 3596 is cut to the four bytes left.
    count = 8;
    ASSERT_EQ(fs.readSampleBytes(h, bytes, 3600 - 4, count), AkaiSampleRead::ok);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(bytes[2] | bytes[3] << 8, 1899);
    // Reading past the end is no error, it just gives nothing; a negative offset is an error. In
    // both cases the count comes back as zero.
    count = 8;
    EXPECT_EQ(fs.readSampleBytes(h, bytes, 5000, count), AkaiSampleRead::ok);
    EXPECT_EQ(count, 0);
    count = 8;
    EXPECT_EQ(fs.readSampleBytes(h, bytes, -2, count), AkaiSampleRead::failed);
    EXPECT_EQ(count, 0);

    ASSERT_EQ(fs.loadSampleHeader(0, 0, "CELLO", h), AkaiSampleRead::ok);
    EXPECT_EQ(h.headerSize, 180u);
    EXPECT_EQ(h.frames, 300u);
    // A name is looked up among samples only and its case matters, so a program's name is not
    // found. A volume without files answers failed rather than notFound.
    EXPECT_EQ(fs.loadSampleHeader(0, 0, "ENSEMBLE", h), AkaiSampleRead::notFound);
    EXPECT_EQ(fs.loadSampleHeader(0, 0, "cello", h), AkaiSampleRead::notFound);
    EXPECT_EQ(fs.loadSampleHeader(0, 1, "CELLO", h), AkaiSampleRead::failed); // empty volume
}

TEST(AkaiDiskFileSystemTest, ProgramsCompactZonesAndStopAtAMissingMark)
{
    auto partitions = twoPartitions();
    AkaiTestProgram& program = partitions[0].volumes[0].programs[0];
    // Five keygroups are given and the third carries a wrong mark, so reading stops there and also
    // drops the good ones behind it.
    program.keygroups.resize(5, program.keygroups[0]);
    program.keygroups[2].mark = 7;
    const AkaiTestImage image = writeAkaiImage(partitions);
    MemoryMedium medium(image.bytes);
    AkaiDiskFileSystem fs(medium);
    ASSERT_TRUE(fs.ensurePartitions());
    AkaiProgramRecord record;
    ASSERT_TRUE(fs.loadProgram(0, 0, "ENSEMBLE", record));
    EXPECT_EQ(record.name, "ENSEMBLE");
    ASSERT_EQ(record.keygroups.size(), 2u);
    // The count byte in the record agrees with the two keygroups kept, not with the five given, so
    // it can be used as a loop bound.
    EXPECT_EQ(record.programBytes[kAkaiKeygroupCountByte], 2);
    const AkaiKeygroupRecord& g = record.keygroups[0];
    EXPECT_EQ(g.keygroupBytes[akaiKeygroupByte(3)], 36);
    EXPECT_EQ(g.keygroupBytes[akaiKeygroupByte(4)], 59);
    // Slots 1 and 3 have moved to 0 and 1. Key tracking and aux offset have to move with their
    // zone: the cello's 1 and 2 are now at index 1.
    ASSERT_EQ(g.zoneCount, 2);
    EXPECT_EQ(g.zones[0].sampleName, "VIOLIN C3");
    EXPECT_EQ(g.zones[1].sampleName, "CELLO");
    EXPECT_EQ(g.zones[1].zoneBytes[0], 64);
    EXPECT_EQ(g.zones[1].keyTracking, 1);
    EXPECT_EQ(g.zones[1].auxOffset, 2);
    EXPECT_EQ(g.zones[0].keyTracking, 0);
    // A failed load empties the record, so nothing of the program read before is left in it.
    EXPECT_FALSE(fs.loadProgram(0, 0, "VIOLIN C3", record));
    EXPECT_TRUE(record.keygroups.empty());
}

TEST(AkaiDiskFileSystemTest, AProgramStepsOverFilesThatInterruptIt)
{
    // Fifty S3000 keygroups take two blocks; another file is moved in
    // between them.
    AkaiTestProgram program;
    program.name = "BIG";
    program.s3000 = true;
    // Each keygroup has its own number as its key, so the check at the end shows a lost, repeated
    // or swapped keygroup.
    for (int k = 0; k < 50; ++k) {
        AkaiTestKeygroup g;
        g.lowKey = static_cast<uint8_t>(k);
        g.highKey = static_cast<uint8_t>(k);
        g.zones[0].sample = "S";
        program.keygroups.push_back(g);
    }
    AkaiTestVolume volume{"V", {sample("S", 5000)}, {program}};
    AkaiTestImage image = writeAkaiImage({AkaiTestPartition{{volume}}});
    const AkaiTestFilePlace& p = image.file("BIG");
    const AkaiTestFilePlace& s = image.file("S");
    const uint64_t programBlock = p.offset / kAkaiBlockSize;
    // Rounds up to whole blocks, as a file takes up its last block even when it fills only part of
    // it.
    const uint64_t sampleBlocks = (s.size + kAkaiBlockSize - 1) / kAkaiBlockSize;
    ASSERT_EQ(s.offset / kAkaiBlockSize, programBlock + 2);
    // The sample now begins right after the program's first block, and the
    // program's second block follows the sample.
    auto at = [&](uint64_t block) { return image.bytes.begin() + static_cast<std::ptrdiff_t>(block * kAkaiBlockSize); };
    // With the program at block P and a sample of two blocks, the program's second block moves
    // from P + 1 to P + 3. That overwrites sample data, which does not matter here because only
    // the program is loaded.
    std::copy(at(programBlock + 1), at(programBlock + 2), at(programBlock + 1 + sampleBlocks));
    // Without the step over the sample, the reader would take this block for keygroups and find
    // nothing but 0xFF.
    std::fill(at(programBlock + 1), at(programBlock + 2), uint8_t{0xFF});
    // Byte 20 of a directory entry is the low byte of the file's first block. The high byte is
    // left alone, so this works only while the old and the new block number share it.
    image.bytes[s.directoryEntry + 20] = static_cast<uint8_t>(programBlock + 1);

    MemoryMedium medium(image.bytes);
    AkaiDiskFileSystem fs(medium);
    ASSERT_TRUE(fs.ensurePartitions());
    AkaiProgramRecord record;
    ASSERT_TRUE(fs.loadProgram(0, 0, "BIG", record));
    ASSERT_EQ(record.keygroups.size(), 50u);
    for (int k = 0; k < 50; ++k)
        EXPECT_EQ(record.keygroups[static_cast<size_t>(k)].keygroupBytes[akaiKeygroupByte(3)], k);
}

// A medium of zeros with a few blocks given; reads anywhere below 2^40.
class SparseMedium : public AkaiMedium {
public:
    bool read(uint8_t* destination, uint32_t length, uint64_t offset) override
    {
        std::memset(destination, 0, length);
        const uint64_t block = offset / kAkaiBlockSize;
        auto it = blocks.find(block);
        // A given block is found only by a read that starts at its beginning and stays within it;
        // other reads see zeros. The stored vector has to be a full block long, as up to that many
        // bytes are copied from it.
        if (it != blocks.end() && offset % kAkaiBlockSize == 0 && length <= kAkaiBlockSize)
            std::memcpy(destination, it->second.data(), length);
        return true;
    }
    std::map<uint64_t, std::vector<uint8_t>> blocks;
};

TEST(AkaiDiskFileSystemTest, PartitionsStartBeyondSixteenBitsOfBlocks)
{
    SparseMedium medium;
    std::vector<uint8_t> table(kAkaiBlockSize, 0);
    // The partition table lies in block 2: the count at 1280, then from 1282 on one size for each
    // partition, in blocks and with the low byte first.
    table[1280] = 3;
    table[1282] = 30000 & 0xFF;
    table[1283] = 30000 >> 8;
    table[1284] = 40000 & 0xFF;
    table[1285] = 40000 >> 8;
    table[1286] = 10;
    medium.blocks[2] = table;
    AkaiDiskFileSystem fs(medium);
    ASSERT_TRUE(fs.ensurePartitions());
    ASSERT_EQ(fs.partitions().size(), 3u);
    EXPECT_EQ(fs.partitions()[1].firstBlock, 30000u);
    // Each start is the sum of the sizes before it: 30000 + 40000 = 70000. Kept in sixteen bits it
    // would wrap to 4464.
    EXPECT_EQ(fs.partitions()[2].firstBlock, 70000u);
}

// Damaged images: each edit of a good image, and what reading it gives.
TEST(AkaiDiskFileSystemTest, DamagedImagesAreRefusedNotTrusted)
{
    const AkaiTestImage good = writeAkaiImage(twoPartitions());
    const uint64_t violin = good.file("VIOLIN C3").offset;
    const uint64_t violinEntry = good.file("VIOLIN C3").directoryEntry;
    const uint64_t ensemble = good.file("ENSEMBLE").offset;
    // Writes 32 bits with the low byte first, the order of the sample header's frame count at 26,
    // start marker at 30 and end marker at 34.
    auto put32 = [](std::vector<uint8_t>& b, uint64_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + static_cast<uint64_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    // The last three fields are what to expect from ensurePartitions, loadSampleHeader and
    // loadProgram. Damage to the violin alone must leave the program loadable, and the other way
    // round.
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        bool partitions;
        AkaiSampleRead sample;
        bool program;
    };
    // The values sit on the edges of the checks. An end marker of 2000 is one past the last of
    // 2000 frames. 0x7FFFFFFF frames make 0xFFFFFFFE bytes, and adding the header of 150 in 32
    // bits would wrap to 148. The violin's file size is 4150, or 0x1036, so clearing its middle
    // byte leaves 54, less than a header. A count of 255 keygroups is accepted, because the walk
    // ends where the marks do.
    const Case cases[] = {
        {"intact", [](std::vector<uint8_t>&) {}, true, AkaiSampleRead::ok, true},
        {"64 partitions", [](std::vector<uint8_t>& b) { b[2 * 8192 + 1280] = 64; }, false, AkaiSampleRead::failed,
         false},
        {"no partition", [](std::vector<uint8_t>& b) { b[2 * 8192 + 1280] = 0; }, false, AkaiSampleRead::failed,
         false},
        {"no sample words", [&](std::vector<uint8_t>& b) { put32(b, violin + 26, 0); }, true,
         AkaiSampleRead::failed, true},
        {"end past the words", [&](std::vector<uint8_t>& b) { put32(b, violin + 34, 2000); }, true,
         AkaiSampleRead::failed, true},
        {"start after the end", [&](std::vector<uint8_t>& b) { put32(b, violin + 30, 1900); }, true,
         AkaiSampleRead::failed, true},
        {"huge end marker", [&](std::vector<uint8_t>& b) { put32(b, violin + 34, 0xFFFFFFFF); }, true,
         AkaiSampleRead::failed, true},
        {"words past the file", [&](std::vector<uint8_t>& b) { put32(b, violin + 26, 0x7FFFFFFF); }, true,
         AkaiSampleRead::failed, true},
        {"file size too small", [&](std::vector<uint8_t>& b) { b[violinEntry + 18] = 0; }, true,
         AkaiSampleRead::failed, true},
        {"sample name undecodable", [&](std::vector<uint8_t>& b) { b[violin + 3] = 200; }, true,
         AkaiSampleRead::failed, true},
        {"sample block past the medium", [&](std::vector<uint8_t>& b) { b[violinEntry + 21] = 0xFF; }, true,
         AkaiSampleRead::failed, true},
        {"no keygroups", [&](std::vector<uint8_t>& b) { b[ensemble + 42] = 0; }, true, AkaiSampleRead::ok, false},
        {"255 keygroups", [&](std::vector<uint8_t>& b) { b[ensemble + 42] = 255; }, true, AkaiSampleRead::ok, true},
        {"volume name undecodable", [](std::vector<uint8_t>& b) { b[202] = 99; }, true, AkaiSampleRead::failed,
         false},
        {"truncated after the table", [](std::vector<uint8_t>& b) { b.resize(3 * 8192); }, true,
         AkaiSampleRead::failed, false},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so damage does not add up from one to the next.
        std::vector<uint8_t> bytes = good.bytes;
        c.damage(bytes);
        MemoryMedium medium(bytes);
        AkaiDiskFileSystem fs(medium);
        EXPECT_EQ(fs.ensurePartitions(), c.partitions) << c.what;
        // Asked for even when the partitions were refused: the loads must then fail by themselves
        // and not touch an empty list.
        AkaiSampleHeader h;
        EXPECT_EQ(fs.loadSampleHeader(0, 0, "VIOLIN C3", h), c.sample) << c.what;
        AkaiProgramRecord program;
        EXPECT_EQ(fs.loadProgram(0, 0, "ENSEMBLE", program), c.program) << c.what;
        if (c.program) {
            EXPECT_LE(program.keygroups.size(), 2u) << c.what;
        }
    }
}

TEST(AkaiDiskFileSystemTest, DirectoriesEndAtTheFirstUnusedEntry)
{
    AkaiTestImage image = writeAkaiImage(twoPartitions());
    const uint64_t entry = image.file("ENSEMBLE").directoryEntry;
    // Two separate copies, so each shows one edit. The program is the first entry: passing over it
    // leaves the two samples, while clearing its byte 22 marks it unused and ends the directory
    // before anything is listed.
    std::vector<uint8_t> passedOver = image.bytes;
    passedOver[entry + 16] = 'd'; // a drum setting: skipped, the walk goes on
    std::vector<uint8_t> ended = image.bytes;
    ended[entry + 22] = 0;
    for (auto& [bytes, count] : {std::pair{passedOver, size_t{2}}, std::pair{ended, size_t{0}}}) {
        MemoryMedium medium(bytes);
        AkaiDiskFileSystem fs(medium);
        ASSERT_TRUE(fs.ensurePartitions());
        EXPECT_EQ(fs.files(0, 0).size(), count);
    }
}

TEST(AkaiDiskFileSystemTest, FilesCoveringEachOtherCannotHoldTheProgramWalk)
{
    AkaiTestProgram program;
    program.name = "P";
    program.s3000 = true;
    // Sixty S3000 keygroups do not fit into one block, so the walk has to look for a second one
    // and meets the files laid there.
    program.keygroups.resize(60);
    for (AkaiTestKeygroup& g : program.keygroups)
        g.zones[0].sample = "S";
    AkaiTestVolume volume{"V", {}, {program}};
    AkaiTestImage image = writeAkaiImage({AkaiTestPartition{{volume}}});
    const AkaiTestFilePlace& p = image.file("P");
    const uint16_t first = static_cast<uint16_t>(p.offset / kAkaiBlockSize);
    // Fill the rest of the directory with large files that begin at the
    // program's second block and cover each other.
    const uint64_t directory = p.directoryEntry;
    // Starts at 1 to keep entry 0, the program. Each copy takes over the name and the byte that
    // marks an entry as used; the type 's' keeps the copies from being found as programs.
    for (int i = 1; i < kAkaiMaxFiles; ++i) {
        const uint64_t e = directory + 24 * static_cast<uint64_t>(i);
        std::copy_n(image.bytes.begin() + static_cast<std::ptrdiff_t>(directory), 24,
                    image.bytes.begin() + static_cast<std::ptrdiff_t>(e));
        image.bytes[e + 16] = 's';
        // The largest size three bytes can hold, 16777215, which is 2048 blocks once rounded up.
        image.bytes[e + 17] = 0xFF;
        image.bytes[e + 18] = 0xFF;
        image.bytes[e + 19] = 0xFF;
        // The remainder spreads the files over seven starting blocks, so they overlap almost
        // entirely. Stepping over one that starts at first + 1 leads to first + 2049.
        const uint16_t start = static_cast<uint16_t>(first + 1 + (i % 7));
        image.bytes[e + 20] = static_cast<uint8_t>(start);
        image.bytes[e + 21] = static_cast<uint8_t>(start >> 8);
    }
    MemoryMedium medium(image.bytes);
    AkaiDiskFileSystem fs(medium);
    ASSERT_TRUE(fs.ensurePartitions());
    AkaiProgramRecord record;
    // The jump lands far past the medium: the read fails, and it ends.
    EXPECT_FALSE(fs.loadProgram(0, 0, "P", record));
}

} // namespace
