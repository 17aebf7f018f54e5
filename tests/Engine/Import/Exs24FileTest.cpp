/*
 * Checks how EXS24 instrument bytes become records, in both byte orders, from memory and from
 * disk. The parsing tests describe an instrument as an Exs24TestInstrument, let exs24File lay it
 * out as bytes, patch or cut those bytes where a case needs it, and pass them to Exs24File::parse.
 * The patches count on fixed places: the header record begins at byte 16, the first zone record
 * 108 bytes later, and a sample record takes 420 bytes. The loading tests go through real paths,
 * and those whose load could block run in a child process.
 */
#include "Engine/Import/Exs24/Exs24File.h"
#include "platform/FileSystem.h"
#include "support/ChildProcess.h"
#include "support/Exs24Writer.h"
#include "support/NotFiles.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <unistd.h>

namespace {

// The tests below compare these values literally, so a change here must be repeated there. They
// probe width and sign: 70000 needs more than 16 bits, and the negative tunings, pan and volume
// come back right only from signed fields.
Exs24TestInstrument twoZoneInstrument(bool big)
{
    Exs24TestInstrument ins;
    ins.bigEndian = big;
    ins.name = "Strings";
    Exs24TestZone low;
    low.options = kExsOneShot | kExsReverse;
    low.rootKey = 48;
    low.fineTune = -12;
    low.pan = -100;
    low.volume = -6;
    low.keyLow = 0;
    low.keyHigh = 59;
    low.velocityLow = 1;
    low.velocityHigh = 100;
    low.sampleStart = 256;
    low.sampleEnd = 70000;
    low.loopStart = 1000;
    low.loopEnd = 65000;
    low.loopCrossfade = 12;
    low.loopOptions = 1;
    low.coarseTune = -2;
    low.groupIndex = 0;
    // The sample indices run against the zone order, so a reader that took a zone's position for
    // its sample index would give 0 here instead of 1.
    low.sampleIndex = 1;
    // The copy is taken after low is complete; a field set on low below this line would not reach
    // high.
    Exs24TestZone high = low;
    high.keyLow = 60;
    high.keyHigh = 127;
    high.groupIndex = 1;
    high.sampleIndex = 0;
    high.loopOptions = -1;
    ins.zones = {low, high};
    // The five values are volume, pan, polyphony, lowest and highest velocity.
    ins.groups = {{-3, 20, 4, 10, 90}, {0, 0, 0, 0, 127}};
    ins.samples = {{"low.wav", 48000, "Macintosh HD:Samples:"}, {"high.aif", 44100, "C:\\Samples\\"}};
    ins.withParameters = true;
    // Each pair is an id and its value. Id 7 comes twice, so -42 must replace 100, and -300 does
    // not fit into one signed byte.
    ins.parameters = {{7, 100}, {6, 55}, {200, 9}, {94, -300}, {7, -42}};
    return ins;
}

class Exs24FileByteOrder : public testing::TestWithParam<bool> {};

TEST_P(Exs24FileByteOrder, ReadsEveryRecordKindInFileOrder)
{
    const bool big = GetParam();
    const std::vector<uint8_t> bytes = exs24File(twoZoneInstrument(big));
    Exs24File file;
    ASSERT_EQ(file.parse(bytes.data(), bytes.size()), Exs24Status::Ok);

    EXPECT_EQ(file.bigEndian, big);
    EXPECT_EQ(file.header.name, "Strings");
    // The sizes are fatal assertions because the lines below index the vectors, which would read
    // out of bounds if a record were missing.
    ASSERT_EQ(file.zones.size(), 2u);
    ASSERT_EQ(file.groups.size(), 2u);
    ASSERT_EQ(file.samples.size(), 2u);

    const ExsZoneRecord& z = file.zones[0];
    EXPECT_EQ(z.options, kExsOneShot | kExsReverse);
    EXPECT_EQ(z.rootKey, 48);
    EXPECT_EQ(z.fineTune, -12);
    EXPECT_EQ(z.pan, -100);
    EXPECT_EQ(z.volume, -6);
    EXPECT_EQ(z.keyHigh, 59);
    EXPECT_EQ(z.velocityLow, 1);
    EXPECT_EQ(z.velocityHigh, 100);
    EXPECT_EQ(z.sampleStart, 256);
    EXPECT_EQ(z.sampleEnd, 70000);
    EXPECT_EQ(z.loopStart, 1000);
    EXPECT_EQ(z.loopEnd, 65000);
    EXPECT_EQ(z.loopCrossfade, 12);
    EXPECT_EQ(z.loopOptions, 1);
    EXPECT_EQ(z.coarseTune, -2);
    EXPECT_EQ(z.sampleIndex, 1);
    EXPECT_EQ(file.zones[1].keyLow, 60);
    EXPECT_EQ(file.zones[1].groupIndex, 1);
    EXPECT_EQ(file.zones[1].loopOptions, -1);

    EXPECT_EQ(file.groups[0].volume, -3);
    EXPECT_EQ(file.groups[0].pan, 20);
    EXPECT_EQ(file.groups[0].polyphony, 4);
    EXPECT_EQ(file.groups[0].velocityLow, 10);
    EXPECT_EQ(file.groups[0].velocityHigh, 90);

    EXPECT_EQ(file.samples[0].fileName, "low.wav");
    EXPECT_EQ(file.samples[0].sampleRate, 48000);
    EXPECT_EQ(file.samples[0].folderPath, "Macintosh HD:Samples:");
    EXPECT_EQ(file.samples[1].folderPath, "C:\\Samples\\");

    ASSERT_TRUE(file.hasParameters);
    EXPECT_EQ(file.parameters.value(7), -42) << "the last occurrence of an id wins";
    EXPECT_EQ(file.parameters.value(94), -300);
    EXPECT_EQ(file.parameters.value(6), 0) << "unknown ids are skipped";
    EXPECT_EQ(file.parameters.value(200), 0);
    EXPECT_EQ(file.parameters.value(3), 0);
}

// testing::Bool() runs the test with false and true; the lambda turns the value into the test's
// name, which must be unique and may hold no spaces.
INSTANTIATE_TEST_SUITE_P(BothOrders, Exs24FileByteOrder, testing::Bool(),
                         [](const auto& info) { return info.param ? "BigEndian" : "LittleEndian"; });

// Pins the byte order without relying on the writer, since a writer and a parser sharing the same
// mistake would still pass the round trip above.
TEST(Exs24File, BigEndianWordsAreReadMostSignificantByteFirst)
{
    Exs24TestInstrument ins;
    ins.bigEndian = true;
    ins.zones.resize(1);
    ins.groups.resize(1);
    ins.samples = {{"a.wav", 44100, ""}};
    std::vector<uint8_t> bytes = exs24File(ins);
    // sampleStart of the zone record: bytes 00 00 01 00.
    const size_t zoneAt = 16 + 108;
    // sampleStart lies 80 bytes into the zone record. Read most significant byte first, 00 00 01
    // 00 is 256; the other way round it would be 65536.
    bytes[zoneAt + 80] = 0;
    bytes[zoneAt + 81] = 0;
    bytes[zoneAt + 82] = 1;
    bytes[zoneAt + 83] = 0;
    Exs24File file;
    ASSERT_EQ(file.parse(bytes.data(), bytes.size()), Exs24Status::Ok);
    EXPECT_EQ(file.zones[0].sampleStart, 256);
}

// Only byte 0 changes, so the records and their signatures stay intact and the refusal comes from
// the chosen byte order alone.
TEST(Exs24File, FirstByteDecidesTheByteOrder)
{
    std::vector<uint8_t> bytes = exs24File(twoZoneInstrument(true));
    bytes[0] = 7; // a big-endian file with a wrong first byte is searched for the other signature
    Exs24File file;
    EXPECT_EQ(file.parse(bytes.data(), bytes.size()), Exs24Status::WrongKind);
}

TEST(Exs24File, SignatureSearchBounds)
{
    const char* sig = "TBOS";
    const std::vector<uint8_t> atStart = {'T', 'B', 'O', 'S', 0, 0, 0, 0, 0};
    EXPECT_EQ(findExsSignature(atStart.data(), atStart.size(), 0, sig), -1) << "never found before byte 4";

    // The signature fills bytes 5 to 8 of nine, so the last possible start, 9 - 4 = 5, must still
    // be tried.
    const std::vector<uint8_t> atEnd = {1, 0, 0, 0, 0, 'T', 'B', 'O', 'S'};
    EXPECT_EQ(findExsSignature(atEnd.data(), atEnd.size(), 0, sig), 5) << "may end at the last byte";

    // With fewer than four bytes, an unsigned size - 4 would wrap to a huge bound, so short and
    // empty buffers must be turned away before any such sum.
    const std::vector<uint8_t> tiny = {1, 'T', 'B'};
    EXPECT_EQ(findExsSignature(tiny.data(), tiny.size(), 0, sig), -1);
    EXPECT_EQ(findExsSignature(tiny.data(), 0, 0, sig), -1);
}

TEST(Exs24File, LastSampleMayEndTheFileAndIsZeroFilled)
{
    Exs24TestInstrument ins;
    ins.zones.resize(1);
    ins.samples = {{"cut.wav", 22050, "Folder"}};
    std::vector<uint8_t> bytes = exs24File(ins);
    // The first 100 of the record's 420 bytes remain. The file name and rate lie inside them and
    // must survive; the folder path begins later and reads as empty.
    bytes.resize(bytes.size() - 420 + 100); // cut the sample record before its folder path
    Exs24File file;
    ASSERT_EQ(file.parse(bytes.data(), bytes.size()), Exs24Status::Ok);
    ASSERT_EQ(file.samples.size(), 1u);
    EXPECT_EQ(file.samples[0].fileName, "cut.wav");
    EXPECT_EQ(file.samples[0].sampleRate, 22050);
    EXPECT_EQ(file.samples[0].folderPath, "");
    EXPECT_FALSE(file.hasParameters);
}

TEST(Exs24File, TextWithoutTerminatorStopsAtItsField)
{
    Exs24TestInstrument ins;
    ins.samples = {{"x", 44100, ""}};
    std::vector<uint8_t> bytes = exs24File(ins);
    const size_t headerAt = 16;
    // The name field runs from byte 4 to byte 68 of the header record. Filling all 64 bytes leaves
    // no terminator, so the width alone must stop the read before the fields that follow.
    std::fill(bytes.begin() + headerAt + 4, bytes.begin() + headerAt + 68, 'N');
    Exs24File file;
    ASSERT_EQ(file.parse(bytes.data(), bytes.size()), Exs24Status::Ok);
    EXPECT_EQ(file.header.name, std::string(64, 'N'));
}

struct DamageCase {
    const char* what;
    // Gets a fresh two-zone instrument and an empty vector, and leaves the bytes to parse in the
    // vector. It is a plain function pointer, so the lambdas in the table cannot capture anything.
    void (*damage)(Exs24TestInstrument&, std::vector<uint8_t>&);
    Exs24Status expected;
};

// The undamaged instrument writes two zones, two groups and two samples, so counts of 8, 40 and 5
// each announce more records than the bytes hold.
const DamageCase kDamage[] = {
    {"zone count past the records", [](Exs24TestInstrument& i, std::vector<uint8_t>& b) {
         i.zoneCount = 8; b = exs24File(i); }, Exs24Status::WrongKind},
    {"huge zone count", [](Exs24TestInstrument& i, std::vector<uint8_t>& b) {
         // Multiplied by a record size in 32 bits this count would overflow, so the search for the
         // missing records has to end the parse.
         i.zoneCount = 0x7fffffff; b = exs24File(i); }, Exs24Status::WrongKind},
    {"group count past the records", [](Exs24TestInstrument& i, std::vector<uint8_t>& b) {
         i.groupCount = 40; b = exs24File(i); }, Exs24Status::WrongKind},
    {"sample count past the records", [](Exs24TestInstrument& i, std::vector<uint8_t>& b) {
         i.sampleCount = 5; b = exs24File(i); }, Exs24Status::WrongKind},
    {"no signature at all", [](Exs24TestInstrument&, std::vector<uint8_t>& b) {
         b.assign(600, 1); }, Exs24Status::WrongKind},
    {"header only", [](Exs24TestInstrument& i, std::vector<uint8_t>& b) {
         // The cut falls exactly where the first zone record would begin, while the header still
         // announces two.
         b = exs24File(i); b.resize(16 + 108); }, Exs24Status::WrongKind},
    {"empty file", [](Exs24TestInstrument&, std::vector<uint8_t>& b) { b.clear(); }, Exs24Status::Unreadable},
};

TEST(Exs24File, DamagedFilesFailAndLeaveTheTargetAsItWas)
{
    for (const DamageCase& c : kDamage) {
        SCOPED_TRACE(c.what);
        Exs24TestInstrument ins = twoZoneInstrument(false);
        std::vector<uint8_t> bytes;
        c.damage(ins, bytes);

        // The good file is big-endian and the damaged instruments are little-endian, so bigEndian
        // staying true shows that a failed parse does not even keep the byte order it found.
        const std::vector<uint8_t> good = exs24File(twoZoneInstrument(true));
        Exs24File file;
        ASSERT_EQ(file.parse(good.data(), good.size()), Exs24Status::Ok);
        EXPECT_EQ(file.parse(bytes.data(), bytes.size()), c.expected);
        EXPECT_TRUE(file.bigEndian);
        EXPECT_EQ(file.zones.size(), 2u);
        EXPECT_EQ(file.header.name, "Strings");
    }
}

// The parameter list is read only where it lies wholly inside the file; a
// count that runs past the end gives a file without parameters.
TEST(Exs24File, ParameterListMustFitTheFile)
{
    struct Case {
        const char* what;
        // With -1 the writer puts in the true number of entries; cut is how many bytes are then
        // dropped from the end.
        int32_t listCount;
        size_t cut;
        bool hasParameters;
    };
    // A four-byte count is followed by two entries of three bytes. A count of 3 needs nine bytes
    // and finds six, a cut of 1 leaves five, and a cut of 11 takes the entries, the count and one
    // byte before it. A zero or negative count is an empty list, which still counts as having
    // parameters.
    const Case cases[] = {
        {"exact", -1, 0, true},
        {"count far past the end", 0x7fffffff, 0, false},
        {"count one past the end", 3, 0, false},
        {"values cut short", -1, 1, false},
        {"list head cut short", -1, 2 * 3 + 2 + 3, false},
        {"empty list", 0, 0, true},
        {"negative count", -5, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Exs24TestInstrument ins;
        ins.samples = {{"a.wav", 44100, ""}};
        ins.withParameters = true;
        ins.parameters = {{3, 11}, {4, 12}};
        // The writer gives -1 a meaning of its own, so a lower count goes in as 0 first and is
        // patched into the bytes afterwards.
        ins.parameterListCount = c.listCount < -1 ? 0 : c.listCount;
        std::vector<uint8_t> bytes = exs24File(ins);
        if (c.listCount < -1) {
            // Write the negative count itself.
            const size_t countAt = bytes.size() - 2 * 3 - 4;
            // The conversion wraps modulo 2^32: -5 becomes 0xFFFFFFFB and is stored as FB FF FF
            // FF.
            const auto v = static_cast<uint32_t>(c.listCount);
            for (int k = 0; k < 4; ++k)
                bytes[countAt + k] = static_cast<uint8_t>(v >> (8 * k));
        }
        // The cut comes last because the place of the count is measured from the uncut end.
        bytes.resize(bytes.size() - c.cut);
        Exs24File file;
        ASSERT_EQ(file.parse(bytes.data(), bytes.size()), Exs24Status::Ok);
        EXPECT_EQ(file.hasParameters, c.hasParameters);
        // The empty and negative lists still have both entries behind them in the bytes, and these
        // must not be read.
        if (c.hasParameters && c.listCount == -1)
            EXPECT_EQ(file.parameters.value(4), 12);
        else
            EXPECT_EQ(file.parameters.value(4), 0);
    }
}

TEST(Exs24File, ParameterRecordWithoutSignatureIsNotRead)
{
    Exs24TestInstrument ins;
    ins.samples = {{"a.wav", 44100, ""}};
    ins.parameterCount = 1; // announced, but the file ends after the sample
    const std::vector<uint8_t> bytes = exs24File(ins);
    Exs24File file;
    ASSERT_EQ(file.parse(bytes.data(), bytes.size()), Exs24Status::Ok);
    EXPECT_FALSE(file.hasParameters);
}

TEST(Exs24File, LoadsFromDiskAndReportsMissingFiles)
{
    // The process id keeps test processes that run at the same time from sharing the path.
    const std::string path = testing::TempDir() + "exs24_load_" + std::to_string(::getpid()) + ".exs";
    const std::vector<uint8_t> bytes = exs24File(twoZoneInstrument(true));
    {
        // The inner scope closes the stream, so all bytes are written out before the load.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    Exs24File file;
    EXPECT_EQ(file.load(path), Exs24Status::Ok);
    EXPECT_EQ(file.zones.size(), 2u);
    std::remove(path.c_str());
    EXPECT_EQ(file.load(path), Exs24Status::Unreadable);
    {
        // Opening for output is enough to create the file with no bytes in it.
        std::ofstream empty(path, std::ios::binary);
    }
    EXPECT_EQ(file.load(path), Exs24Status::Unreadable);
    std::remove(path.c_str());
}

// What stands where the instrument should be and is no file is refused at
// once and named: a named pipe held the load in its open or its read for
// ever, a device was read until memory ran out. A file larger than any
// instrument is refused unread. Each load runs in a child process that a
// deadline ends, so that one that waits fails the test.
TEST(Exs24File, LoadsOnlyAPlainFileOfAnInstrumentsSize)
{
    TempDir dir;
    const NotFiles notFiles(dir.path(), ".exs");
    ASSERT_TRUE(notFiles.made());
    std::vector<NotFiles::Entry> cases = notFiles.entries();
    // The length is given because the text starts with zero bytes. The signature stands at byte 4,
    // where a search may find it, and the temporary stream is closed by the end of this statement,
    // before the file is resized.
    std::ofstream(dir.file("huge.exs"), std::ios::binary).write("\0\0\0\x01TBOS", 8);
    // One byte over the limit is the smallest size that must be refused.
    std::filesystem::resize_file(dir.file("huge.exs"), kExsMaxFileBytes + 1);
    // The empty kind marks this entry as the one expected to fail with EFBIG.
    cases.push_back({dir.file("huge.exs"), ""});
    for (const NotFiles::Entry& c : cases) {
        SCOPED_TRACE(c.path);
        // The child answers in text, so the status number and the error's wording travel as one
        // string; no value means that no answer came in time.
        const std::optional<std::string> said = textFromChildWithin(20, [&] {
            Exs24File file;
            int error = 0;
            const Exs24Status status = file.load(c.path, &error);
            return std::to_string(static_cast<int>(status)) + " " + platform::unreadableText(error);
        });
        EXPECT_EQ(said.value_or("no answer before the deadline"),
                  "10 " + (c.kind.empty() ? platform::systemErrorText(EFBIG) : "it is " + c.kind));
    }
}

TEST(ExsParameterBlock, KnowsExactlyTheListedIds)
{
    int known = 0;
    for (unsigned id = 0; id < 256; ++id)
        known += ExsParameterBlock::isKnownId(id) ? 1 : 0;
    // The total catches an id added to or dropped from the table; the list below also catches some
    // swaps that leave the total unchanged.
    EXPECT_EQ(known, 51);
    for (unsigned id : {0u, 2u, 6u, 9u, 50u, 87u, 95u, 255u})
        EXPECT_FALSE(ExsParameterBlock::isKnownId(id)) << id;
}

} // namespace
