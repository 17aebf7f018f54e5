/*
 * Tests how a SoundFont 2 bank is read, from sound files to broken ones. Support writers build
 * small banks in memory, and the tests then change sizes, indexes or lengths in the bytes before
 * reading them. The outcomes fall into three groups: a refused bank gives a status, and a problem
 * text if it is damaged; a bank with contradictory sizes can still read as ok and lists them in
 * damage(); and a single bad sample is only marked unusable. Many expected texts carry byte
 * positions and counts that follow from the bank built here, so changing that bank changes them.
 */
#include "Engine/Import/Sf2/Sf2Bank.h"
#include "Engine/Samples/MemoryStream.h"

#include "support/Sf2Writer.h"
#include "support/WavFixture.h"

#include <gtest/gtest.h>

namespace {

Sf2Bank::Status readBank(const std::string& bytes, Sf2Bank& bank)
{
    // The stream ends with this function, so whatever the tests check afterwards has to be held by
    // the bank itself.
    MemoryStream stream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return bank.read(stream);
}

// Two instruments, two presets; the first of each has a global zone. With
// texts, the information list holds those of a real bank.
std::string twoPresetBank(bool texts = false)
{
    // Piano has three zones and Bass one, which makes 4 instrument bags with 1 + 1 + 2 + 1 = 5
    // generators. The presets below make 1 + 2 = 3 bags with 3 generators. The messages expected
    // for indexes one past a table quote these counts, so a zone added here changes them.
    const std::vector<Sf2TestHeader> instruments = {
        {"Piano", {{{43, sf2Range(0, 60)}}, {{53, 0}}, {{43, sf2Range(61, 127)}, {53, 1}}}},
        {"Bass", {{{53, 1}}}},
    };
    // The preset Bass opens with a zone that names no instrument, its global zone; the zone after
    // it points to instrument 1 through generator 41.
    const std::vector<Sf2TestHeader> presets = {
        {"Grand", {{{41, 0}}}},
        {"Bass", {{{17, 100}}, {{41, 1}}}},
    };
    const std::vector<Sf2TestSample> samples = {sf2Sample("C4", 64), sf2Sample("C5", 32)};
    return texts ? sf2NamedBank(samples, instruments, presets) : sf2PresetBank(samples, instruments, presets);
}

uint32_t sizeAt(const std::string& bytes, size_t at)
{
    // The size follows the four-letter name and is stored low byte first, so the loop goes from
    // byte 7 of the chunk header down to byte 4. The cast to uint8_t keeps a byte of 0x80 or more
    // from being sign-extended into the upper bits.
    uint32_t v = 0;
    for (int k = 3; k >= 0; --k)
        v = v << 8 | static_cast<uint8_t>(bytes[at + 4 + size_t(k)]);
    return v;
}

// Gives a table chunk of the preset data another size, its data cut or
// grown by zero bytes at its end (and a pad byte after an odd size), the
// sizes of the lists around it following.
void resizeTable(std::string& bytes, const char* chunk, uint32_t size)
{
    const size_t at = bytes.find(chunk);
    const uint32_t old = sizeAt(bytes, at);
    // A span is the room the data takes in the file, pad byte included. Growing "phdr" from 114 to
    // 115 bytes takes the span from 114 to 116, so two zero bytes go in.
    const uint32_t oldSpan = old + (old & 1), newSpan = size + (size & 1);
    if (newSpan > oldSpan)
        bytes.insert(at + 8 + oldSpan, std::string(newSpan - oldSpan, '\0'));
    else
        bytes.erase(at + 8 + newSpan, oldSpan - newSpan);
    // The chunk's own header states the size without the pad byte, while the lists around it have
    // to count the pad byte as well.
    bytes.replace(at + 4, 4, le32(size));
    // The list header starts 8 bytes before its type "pdta", and the file's own header is at 0.
    // When a table shrinks, the unsigned difference wraps around, but adding it wraps back, so the
    // sum is still right.
    for (const size_t list : {bytes.find("pdta") - 8, size_t{0}})
        bytes.replace(list + 4, 4, le32(sizeAt(bytes, list) + newSpan - oldSpan));
}

// Replaces the 16-bit value at the data offset of a chunk's record.
void patch16(std::string& bytes, const char* chunk, size_t offset, uint16_t value)
{
    const size_t at = bytes.find(chunk);
    // A missing name would make the offset below meaningless. The ASSERT returns from this helper
    // only; the calling test goes on, already marked as failed.
    ASSERT_NE(at, std::string::npos) << chunk;
    const std::string v = le16(value);
    bytes.replace(at + 8 + offset, 2, v);
}

} // namespace

TEST(Sf2Bank, ReadsPresetsInstrumentsBagsAndGenerators)
{
    Sf2Bank bank;
    ASSERT_EQ(readBank(twoPresetBank(), bank), Sf2Bank::Status::ok);
    ASSERT_EQ(bank.presets().size(), 2u);
    EXPECT_EQ(bank.presets()[1].name, "Bass");
    // Bags are given as a first index and an end that is one past the last. Grand has one zone, so
    // Bass starts at 1, and its two zones end at 3.
    EXPECT_EQ(bank.presets()[1].firstBag, 1u);
    EXPECT_EQ(bank.presets()[1].endBag, 3u);
    ASSERT_EQ(bank.instruments().size(), 2u);
    EXPECT_EQ(bank.instruments()[0].endBag, 3u);
    // The first two zones of Piano hold one generator each, so the third starts at 2 and ends at
    // 4.
    EXPECT_EQ(bank.instrumentBags()[2].firstGenerator, 2u);
    EXPECT_EQ(bank.instrumentBags()[2].endGenerator, 4u);
    EXPECT_EQ(bank.instrumentGenerators()[2].op, 43);
    EXPECT_EQ(bank.instrumentGenerators()[2].low(), 61);
    EXPECT_EQ(bank.instrumentGenerators()[2].high(), 127);
    EXPECT_EQ(bank.presetGenerators()[1].amount, 100);
    ASSERT_EQ(bank.samples().size(), 2u);
    EXPECT_EQ(bank.samples()[1].name, "C5");
    EXPECT_TRUE(bank.samples()[1].usable);
    EXPECT_EQ(bank.findPreset("Bass"), 1);
    // Names are matched by exact case, and -1 means that no preset has the name.
    EXPECT_EQ(bank.findPreset("bass"), -1);
}

TEST(Sf2Bank, ReadsSampleLinksTypesAndCorrection)
{
    Sf2TestSample left = sf2Sample("L", 16), right = sf2Sample("R", 16);
    left.type = Sf2Bank::kLeft;
    // The link is an index into the sample table: 1 is the right sample, the second one passed to
    // the writer.
    left.link = 1;
    // A negative value shows that the correction is read as a signed byte; unsigned, it would come
    // out as 244.
    left.correction = -12;
    right.type = Sf2Bank::kRight;
    Sf2Bank bank;
    ASSERT_EQ(readBank(sf2PresetBank({left, right}, {{"I", {{{53, 0}}}}}, {{"P", {{{41, 0}}}}}), bank),
              Sf2Bank::Status::ok);
    EXPECT_EQ(bank.samples()[0].type, Sf2Bank::kLeft);
    EXPECT_EQ(bank.samples()[0].link, 1);
    EXPECT_EQ(bank.samples()[0].correction, -12);
}

// A file that does not start as a bank is none; one that does is damaged,
// whatever is wrong behind its start, and the problem says what.
TEST(Sf2Bank, RefusesDamagedBanksWithAStatus)
{
    using S = Sf2Bank::Status;
    // The problem is a part of the expected text, not the whole. It stays empty for a status other
    // than damaged.
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        S expected;
        const char* problem;
    };
    // Changes only the stated size and leaves the bytes where they are, so the header contradicts
    // the file. resizeTable keeps the two in step instead.
    const auto setSize = [](std::string& b, size_t at, uint32_t size) { b.replace(at + 4, 4, le32(size)); };
    // Offsets into a table are record number times record size plus the field's place. In "phdr",
    // 38 + 24 is the bag index of preset 1, with 38 bytes a record; "inst" has 22 bytes a record
    // with the index at 20, and the bag tables have 4 with the index at 0.
    const std::vector<Case> cases = {
        {"not RIFF", [](std::string& b) { b[0] = 'X'; }, S::notABank, ""},
        {"another form", [](std::string& b) { b.replace(8, 4, "WAVE"); }, S::notABank, ""},
        {"only the start", [](std::string& b) { b.resize(11); }, S::notABank, ""},
        {"version 1", [](std::string& b) { patch16(b, "ifil", 0, 1); }, S::badVersion, ""},
        {"version 3 (compressed samples)", [](std::string& b) { patch16(b, "ifil", 0, 3); }, S::badVersion, ""},
        {"no version", [](std::string& b) { b.replace(b.find("ifil"), 4, "xfil"); }, S::damaged,
         "the version (\"ifil\") is missing"},
        {"no pgen", [](std::string& b) { b.replace(b.find("pgen"), 4, "xgen"); }, S::damaged,
         "the table \"pgen\" is missing"},
        {"no inst", [](std::string& b) { b.replace(b.find("inst"), 4, "xnst"); }, S::damaged,
         "the table \"inst\" is missing"},
        {"preset bag past bags", [](std::string& b) { patch16(b, "phdr", 38 + 24, 500); }, S::damaged,
         "preset header 1 names preset bags up to 500, but the bank holds 3"},
        {"preset bags backwards", [](std::string& b) { patch16(b, "phdr", 24, 2); }, S::damaged,
         "preset header 0 names preset bags from 2, behind those of the next (1)"},
        {"instrument bag past bags", [](std::string& b) { patch16(b, "inst", 22 + 20, 900); }, S::damaged,
         "instrument header 1 names instrument bags up to 900"},
        {"generator index past generators", [](std::string& b) { patch16(b, "ibag", 4, 60000); }, S::damaged,
         "instrument bag 1 names instrument generators up to 60000"},
        // The terminal records name the end of each table; one past it is
        // one record too many.
        {"preset bags one past the table", [](std::string& b) { patch16(b, "phdr", 2 * 38 + 24, 4); }, S::damaged,
         "preset header 2 names preset bags up to 4, but the bank holds 3"},
        {"instrument bags one past the table", [](std::string& b) { patch16(b, "inst", 2 * 22 + 20, 5); },
         S::damaged, "instrument header 2 names instrument bags up to 5, but the bank holds 4"},
        {"preset generators one past the table", [](std::string& b) { patch16(b, "pbag", 3 * 4, 4); }, S::damaged,
         "preset bag 3 names preset generators up to 4, but the bank holds 3"},
        {"instrument generators one past the table", [](std::string& b) { patch16(b, "ibag", 4 * 4, 6); },
         S::damaged, "instrument bag 4 names instrument generators up to 6, but the bank holds 5"},
        {"a version of no bytes", [&](std::string& b) { setSize(b, b.find("ifil"), 0); }, S::damaged,
         "the version (\"ifil\") holds 0 of its 4 bytes"},
        // Every sample lies past the data: nothing of the bank can sound.
        {"sample data of no bytes", [&](std::string& b) { setSize(b, b.find("smpl"), 0); }, S::damaged,
         "the sample data (\"smpl\") holds 0 frames, and every sample lies outside them (the sample headers name "
         "frames up to 142)"},
        {"cut before the sample headers", [](std::string& b) { b.resize(b.find("shdr")); }, S::damaged,
         "the file ends after"},
        {"cut inside a table", [](std::string& b) { b.resize(b.find("igen") + 12); }, S::damaged,
         "the table \"shdr\" is missing"},
        {"cut inside the last table", [](std::string& b) { b.resize(b.size() - 20); }, S::damaged,
         "the sample headers (\"shdr\") run past the end of the file: 138 bytes stated, 118 there"},
        {"cut inside the sample data", [](std::string& b) { b.resize(b.find("smpl") + 40); }, S::damaged,
         "the preset data list (\"LIST\" \"pdta\") is missing: the \"LIST\" chunk at byte"},
        {"a table's size beyond the file",
         [](std::string& b) { b.replace(b.find("pbag") + 4, 4, le32(0x7ffffff0)); }, S::damaged,
         "\"pbag\" chunk at byte"},
        {"the sample data list's size beyond the file",
         [&](std::string& b) { setSize(b, b.find("sdta") - 8, 0x00100000); }, S::damaged,
         "the preset data list (\"LIST\" \"pdta\") is missing: the \"LIST\" chunk at byte 36 states 1048576 bytes"},
        {"the preset data list's size too small",
         [&](std::string& b) { setSize(b, b.find("pdta") - 8, 40); }, S::damaged, "is missing"},
        {"preset headers of no whole number of records", [](std::string& b) { resizeTable(b, "phdr", 3 * 38 + 1); },
         S::damaged, "the preset headers (\"phdr\") take 115 bytes, not a whole number of 38-byte records"},
        {"instrument headers of no whole number of records", [](std::string& b) { resizeTable(b, "inst", 3 * 22 + 2); },
         S::damaged, "the instrument headers (\"inst\") take 68 bytes, not a whole number"},
        {"bags of no whole number of records", [](std::string& b) { resizeTable(b, "pbag", 4 * 4 + 2); }, S::damaged,
         "the preset bags (\"pbag\") take 18 bytes"},
        {"one preset header only", [](std::string& b) { resizeTable(b, "phdr", 38); }, S::damaged,
         "the preset headers (\"phdr\") hold 1 records, fewer than the 2"},
        {"no instrument generator", [](std::string& b) { resizeTable(b, "igen", 0); }, S::damaged,
         "the instrument generators (\"igen\") hold 0 records, fewer than the 1"},
        {"a chunk of no name", [](std::string& b) { b.replace(b.find("pbag"), 4, std::string("\0\1x\x7f", 4)); },
         S::damaged, "the table \"pbag\" is missing"},
    };
    for (const Case& c : cases) {
        // Built anew for each case, because the damage is done in place and would otherwise add
        // up.
        std::string bytes = twoPresetBank();
        c.damage(bytes);
        Sf2Bank bank;
        EXPECT_EQ(readBank(bytes, bank), c.expected) << c.what;
        // A bank refused half-way must not leave presets behind that a caller could take for a
        // readable bank.
        EXPECT_TRUE(bank.presets().empty()) << c.what;
        // Works in both directions: a damaged bank has to give a problem, and any other status has
        // to leave it empty.
        EXPECT_EQ(bank.problem().empty(), c.expected != S::damaged) << c.what;
        // An empty text is found in every string, so this says something only about the damaged
        // cases.
        EXPECT_NE(bank.problem().find(c.problem), std::string::npos) << c.what << ": " << bank.problem();
    }
    // A good read forgets what was wrong with the last.
    Sf2Bank bank;
    // The half bank leaves a problem text in the same bank object, which the good read then has to
    // clear.
    std::string cut = twoPresetBank();
    cut.resize(cut.size() / 2);
    ASSERT_EQ(readBank(cut, bank), S::damaged);
    ASSERT_EQ(readBank(twoPresetBank(), bank), S::ok);
    EXPECT_EQ(bank.problem(), "");
}

// A bank cut anywhere behind its start is damaged, never "not a bank", and
// one cut short says so.
TEST(Sf2Bank, ABankCutAnywhereIsDamaged)
{
    const std::string whole = twoPresetBank();
    // Starts at 12, the length of the name, size and form type that mark a file as a bank; at 11
    // bytes it is still "not a bank", as the table above expects. The whole length is left out
    // because that bank reads as ok.
    for (size_t length = 12; length < whole.size(); ++length) {
        Sf2Bank bank;
        const Sf2Bank::Status status = readBank(whole.substr(0, length), bank);
        ASSERT_EQ(status, Sf2Bank::Status::damaged) << length;
        // rfind with position 0 finds the text only at the very start, so this checks that the
        // problem begins with it. What follows the "and" depends on where the cut falls.
        EXPECT_EQ(bank.problem().rfind("the file ends after " + std::to_string(length) + " of the "
                                           + std::to_string(whole.size()) + " bytes its header gives, and ",
                                       0),
                  0u)
            << length << ": " << bank.problem();
    }
}

// Its odd-sized sample chunk without a pad byte would throw the walk to the
// preset tables off; the version is what refuses it.
TEST(Sf2Bank, ASoundFont3BankIsRefusedForItsVersion)
{
    const std::string bytes = sf3LikeBank({sf2Sample("C4", 64)}, {{"Piano", {{{53, 0}}}}}, {{"Grand", {{{41, 0}}}}});
    // Checks the premise of the test: with every odd chunk padded the file length would be even,
    // so an odd length shows that a pad byte is missing.
    ASSERT_EQ(bytes.size() % 2, 1u);
    Sf2Bank bank;
    EXPECT_EQ(readBank(bytes, bank), Sf2Bank::Status::badVersion);
    EXPECT_TRUE(bank.presets().empty());
}

// A table cut inside a record has lost its terminal record with the cut
// one: every whole record is a sample.
TEST(Sf2Bank, ASampleTableCutInsideARecordKeepsItsWholeRecords)
{
    std::string bytes = sf2PresetBank({sf2Sample("A", 16), sf2Sample("B", 16), sf2Sample("C", 16)}, {{"I", {{{53, 0}}}}},
                                      {{"P", {{{41, 0}}}}});
    Sf2Bank bank;
    ASSERT_EQ(readBank(bytes, bank), Sf2Bank::Status::ok);
    EXPECT_FALSE(bank.sampleTableCut());
    EXPECT_EQ(bank.samples().size(), 3u);
    // Only the stated size changes, to 2 * 46 + 10 = 102 bytes: two whole records and a piece of
    // the third. The other tables are refused as damaged for such a size, but this one is still
    // read.
    bytes.replace(bytes.find("shdr") + 4, 4, le32(2 * Sf2Bank::kSampleHeaderBytes + 10));
    ASSERT_EQ(readBank(bytes, bank), Sf2Bank::Status::ok);
    EXPECT_TRUE(bank.sampleTableCut());
    // In the uncut table the last of four records is the terminal one and is not counted, leaving
    // three samples. Here nothing is taken off the two whole records, or B would be lost.
    ASSERT_EQ(bank.samples().size(), 2u);
    EXPECT_EQ(bank.samples()[1].name, "B");
    EXPECT_TRUE(bank.samples()[1].usable);
}

// A sample is usable when it holds a frame, all of them inside the sample
// data, and is not in a sound ROM. The first sample stays as it is.
TEST(Sf2Bank, MarksSamplesOutsideTheDataOrInRomUnusable)
{
    const std::string whole = twoPresetBank();
    Sf2Bank bank;
    ASSERT_EQ(readBank(whole, bank), Sf2Bank::Status::ok);
    // Both values are copied out before the loop, which reads the changed banks into this same
    // object.
    const uint32_t dataFrames = bank.dataFrames();
    const uint32_t start = bank.samples()[1].start;
    // Skips the chunk's 8-byte header and the first sample's record, so the offsets in the table
    // count from the start of the second record.
    const size_t second = whole.find("shdr") + 8 + Sf2Bank::kSampleHeaderBytes;
    // The end is one past the last frame. It may therefore equal the number of frames in the data,
    // an end equal to the start leaves no frame at all, and start + 1 leaves exactly one.
    const struct {
        const char* what;
        size_t offset; // in the second sample's header
        std::string value;
        bool usable;
    } cases[] = {
        {"its end far past the data", 24, le32(1u << 30), false},
        {"its end one past the data", 24, le32(dataFrames + 1), false},
        {"its end at the data's end", 24, le32(dataFrames), true},
        {"its end at its start", 24, le32(start), false},
        {"its end one behind its start", 24, le32(start + 1), true},
        {"in a sound ROM", 44, le16(0x8001), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = whole;
        bytes.replace(second + c.offset, c.value.size(), c.value);
        // The first sample can still sound, so an unusable second one does not make the whole bank
        // damaged.
        ASSERT_EQ(readBank(bytes, bank), Sf2Bank::Status::ok);
        EXPECT_TRUE(bank.samples()[0].usable);
        EXPECT_EQ(bank.samples()[1].usable, c.usable);
    }
}

// A text of odd size keeps the pad byte behind it that every chunk of odd
// size has: the walk of the information list steps over it to the next
// text, and says each odd size once.
TEST(Sf2Bank, TextsOfOddSizeAreToldOnceEachAndTheWalkGoesOnPastTheirPadBytes)
{
    const std::vector<Sf2TestHeader> instruments = {{"Piano", {{{53, 0}}}}};
    const std::vector<Sf2TestHeader> presets = {{"Grand", {{{41, 0}}}}};
    const std::vector<Sf2TestSample> samples = {sf2Sample("C4", 64)};
    // The length is passed because the text contains its closing zero byte, at which a plain
    // string constructor would stop. Eight characters and the zero make 9 bytes, an odd size, in
    // the first two texts; the third has 17 + 1 = 18 and must not be reported.
    const std::string texts = riffChunk("INAM", std::string("Odd Bank\0", 9))
                              + riffChunk("ICMT", std::string("Odd, too\0", 9))
                              + riffChunk("ISFT", std::string("Gustwhirler tests\0", 18));
    const std::string bytes = sf2BankWithTexts(samples, instruments, presets, texts);
    ASSERT_EQ(bytes[bytes.find("INAM") + 8 + 9], '\0'); // the pad byte
    Sf2Bank bank;
    ASSERT_EQ(readBank(bytes, bank), Sf2Bank::Status::ok) << bank.problem();
    const std::string odd = " of the information list (\"LIST\" \"INFO\") takes 9 bytes, where the bank's texts take an even number";
    // Compares the whole list, so a repeated message, another order or a message about "ISFT"
    // would fail as well.
    EXPECT_EQ(bank.damage(), (std::vector<std::string>{
                                 "the \"INAM\" chunk at byte " + std::to_string(bytes.find("INAM")) + odd,
                                 "the \"ICMT\" chunk at byte " + std::to_string(bytes.find("ICMT")) + odd,
                             }));
    ASSERT_EQ(bank.presets().size(), 1u);
    EXPECT_EQ(bank.presets()[0].name, "Grand");
    ASSERT_EQ(bank.samples().size(), 1u);
    EXPECT_TRUE(bank.samples()[0].usable);
}

// A size the rest of the file contradicts, in a bank that can be read all
// the same: it reads as it would with the right size, and says what was
// wrong.
TEST(Sf2Bank, TellsImpossibleSizesOfABankThatStillReads)
{
    const std::string whole = twoPresetBank(true);
    const size_t file = whole.size();
    // Positions of chunk headers, not of data, since the cases below overwrite the size 4 bytes
    // further on. For the preset data, that is the "LIST" header 8 bytes before its type.
    const size_t smpl = whole.find("smpl"), pdta = whole.find("pdta") - 8, shdr = whole.find("shdr");
    const std::string past = " bytes, which run past the end of its list";
    const std::string info = " of the information list (\"LIST\" \"INFO\")";
    struct Case {
        std::string what;
        size_t at; // the chunk header whose size is set
        uint32_t size;
        std::string said;
    };
    // The file's header gives its size without its own 8 bytes, so the messages add them: a size
    // of 0 gives 8, file - 9 gives file - 1, and 0xffffffff gives 4294967303, which no longer fits
    // in 32 bits.
    std::vector<Case> cases = {
        {"the file's size 0", 0, 0, "the file holds " + std::to_string(file) + " bytes, more than the 8 its header gives"},
        {"the file's size odd", 0, uint32_t(file - 9),
         "the file holds " + std::to_string(file) + " bytes, more than the " + std::to_string(file - 1)},
        {"the file's size 0x7fffffff", 0, 0x7fffffff,
         "the file ends after " + std::to_string(file) + " of the 2147483655 bytes its header gives"},
        {"the file's size 0xffffffff", 0, 0xffffffff, "the file ends after " + std::to_string(file) + " of the 4294967303"},
        {"the version's size odd", whole.find("ifil"), 5, "the version (\"ifil\") takes 5 bytes, not 4"},
        {"the sample data's size 0x7fffffff", smpl, 0x7fffffff,
         "the sample data (\"smpl\") states 2147483647 bytes, but its list holds " + std::to_string(sizeAt(whole, smpl))},
        {"the sample data's size 0xffffffff", smpl, 0xffffffff,
         "the sample data (\"smpl\") states 4294967295 bytes, but its list holds " + std::to_string(sizeAt(whole, smpl))},
        {"the preset data list's size 0x7fffffff", pdta, 0x7fffffff,
         "the preset data list (\"LIST\" \"pdta\") states 2147483647 bytes, but the file holds "
             + std::to_string(file - pdta - 8) + " from its start"},
        {"the preset data list's size 0xffffffff", pdta, 0xffffffff,
         "the preset data list (\"LIST\" \"pdta\") states 4294967295 bytes"},
        {"the sample headers' size 0xffffffff", shdr, 0xffffffff,
         "the table \"shdr\" states 4294967295 bytes, but its list holds " + std::to_string(sizeAt(whole, shdr))},
    };
    for (const char* id : {"ifil", "INAM", "isng", "ISFT"}) {
        const size_t at = whole.find(id);
        const std::string chunk = "the \"" + std::string(id) + "\" chunk at byte " + std::to_string(at) + info;
        // The largest signed and the largest unsigned 32-bit value. In 32-bit arithmetic, adding
        // the 8 header bytes to the second would wrap to 7 and seem to fit the list.
        for (const uint32_t size : {0x7fffffffu, 0xffffffffu})
            cases.push_back({std::string(id) + " of " + std::to_string(size), at, size,
                             chunk + " states " + std::to_string(size) + past});
        // The version is no text: its odd size has a message of its own, tested above with a size
        // of 5.
        if (std::string(id) == "ifil")
            continue;
        // One less than an even size is odd, and with its pad byte the chunk takes the same room
        // as before, so the walk still finds the next one. A size of 18 becomes 17, for example,
        // and spans 18 again.
        const uint32_t odd = sizeAt(whole, at) - 1;
        cases.push_back({std::string(id) + " odd", at, odd,
                         chunk + " takes " + std::to_string(odd) + " bytes, where the bank's texts take an even number"});
        // Its text is then walked as chunks, and one of them runs past the list.
        cases.push_back({std::string(id) + " of 0", at, 0, info + " states "});
    }
    // The unchanged bank is the yardstick for every case. Its empty damage list also shows that
    // the messages below come from the changed size alone.
    Sf2Bank sound;
    ASSERT_EQ(readBank(whole, sound), Sf2Bank::Status::ok);
    EXPECT_EQ(sound.damage(), std::vector<std::string>{});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = whole;
        // Overwrites four bytes in a fresh copy, so no data moves and each case has just one wrong
        // size.
        bytes.replace(c.at + 4, 4, le32(c.size));
        Sf2Bank bank;
        ASSERT_EQ(readBank(bytes, bank), Sf2Bank::Status::ok) << bank.problem();
        ASSERT_FALSE(bank.damage().empty());
        // Looks at the first message only: one wrong size can bring further ones, as when the
        // bytes of a text are taken for chunks.
        EXPECT_NE(bank.damage().front().find(c.said), std::string::npos) << bank.damage().front();
        // What the bank holds is read as from the sound bank.
        EXPECT_EQ(bank.presets().size(), sound.presets().size());
        EXPECT_EQ(bank.dataFrames(), sound.dataFrames());
        // An ASSERT, so that the loop below cannot pass by running over too few samples.
        ASSERT_EQ(bank.samples().size(), sound.samples().size());
        for (size_t i = 0; i < bank.samples().size(); ++i)
            EXPECT_TRUE(bank.samples()[i].usable) << i;
    }
}
