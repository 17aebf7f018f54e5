#include "Engine/Import/Sf2Bank.h"
#include "Engine/Samples/MemoryStream.h"

#include "support/Sf2Writer.h"
#include "support/WavFixture.h"

#include <gtest/gtest.h>

namespace {

Sf2Bank::Status readBank(const std::string& bytes, Sf2Bank& bank)
{
    MemoryStream stream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return bank.read(stream);
}

// Two instruments, two presets; the first of each has a global zone.
std::string twoPresetBank()
{
    const std::vector<Sf2TestHeader> instruments = {
        {"Piano", {{{43, sf2Range(0, 60)}}, {{53, 0}}, {{43, sf2Range(61, 127)}, {53, 1}}}},
        {"Bass", {{{53, 1}}}},
    };
    const std::vector<Sf2TestHeader> presets = {
        {"Grand", {{{41, 0}}}},
        {"Bass", {{{17, 100}}, {{41, 1}}}},
    };
    return sf2PresetBank({sf2Sample("C4", 64), sf2Sample("C5", 32)}, instruments, presets);
}

// Replaces the 16-bit value at the data offset of a chunk's record.
void patch16(std::string& bytes, const char* chunk, size_t offset, uint16_t value)
{
    const size_t at = bytes.find(chunk);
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
    EXPECT_EQ(bank.presets()[1].firstBag, 1u);
    EXPECT_EQ(bank.presets()[1].endBag, 3u);
    ASSERT_EQ(bank.instruments().size(), 2u);
    EXPECT_EQ(bank.instruments()[0].endBag, 3u);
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
    EXPECT_EQ(bank.findPreset("bass"), -1);
}

TEST(Sf2Bank, ReadsSampleLinksTypesAndCorrection)
{
    Sf2TestSample left = sf2Sample("L", 16), right = sf2Sample("R", 16);
    left.type = Sf2Bank::kLeft;
    left.link = 1;
    left.correction = -12;
    right.type = Sf2Bank::kRight;
    Sf2Bank bank;
    ASSERT_EQ(readBank(sf2PresetBank({left, right}, {{"I", {{{53, 0}}}}}, {{"P", {{{41, 0}}}}}), bank),
              Sf2Bank::Status::ok);
    EXPECT_EQ(bank.samples()[0].type, Sf2Bank::kLeft);
    EXPECT_EQ(bank.samples()[0].link, 1);
    EXPECT_EQ(bank.samples()[0].correction, -12);
}

TEST(Sf2Bank, RefusesDamagedBanksWithAStatus)
{
    using S = Sf2Bank::Status;
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        S expected;
    };
    const std::vector<Case> cases = {
        {"not RIFF", [](std::string& b) { b[0] = 'X'; }, S::notABank},
        {"version 1", [](std::string& b) { patch16(b, "ifil", 0, 1); }, S::badVersion},
        {"version 3 (compressed samples)", [](std::string& b) { patch16(b, "ifil", 0, 3); }, S::badVersion},
        {"no pgen", [](std::string& b) { b.replace(b.find("pgen"), 4, "xgen"); }, S::notABank},
        {"no inst", [](std::string& b) { b.replace(b.find("inst"), 4, "xnst"); }, S::notABank},
        {"preset bag past bags", [](std::string& b) { patch16(b, "phdr", 38 + 24, 500); }, S::badTables},
        {"preset bags backwards", [](std::string& b) { patch16(b, "phdr", 24, 2); }, S::badTables},
        {"instrument bag past bags", [](std::string& b) { patch16(b, "inst", 22 + 20, 900); }, S::badTables},
        {"generator index past generators", [](std::string& b) { patch16(b, "ibag", 4, 60000); }, S::badTables},
        {"truncated tables", [](std::string& b) { b.resize(b.find("shdr")); }, S::notABank},
        {"truncated inside a table", [](std::string& b) { b.resize(b.find("igen") + 12); }, S::notABank},
        {"chunk size beyond the file",
         [](std::string& b) { b.replace(b.find("pbag") + 4, 4, le32(0x7ffffff0)); }, S::notABank},
    };
    for (const Case& c : cases) {
        std::string bytes = twoPresetBank();
        c.damage(bytes);
        Sf2Bank bank;
        EXPECT_EQ(readBank(bytes, bank), c.expected) << c.what;
        EXPECT_TRUE(bank.presets().empty()) << c.what;
    }
}

// Its odd-sized sample chunk without a pad byte would throw the walk to the
// preset tables off; the version is what refuses it.
TEST(Sf2Bank, ASoundFont3BankIsRefusedForItsVersion)
{
    const std::string bytes = sf3LikeBank({sf2Sample("C4", 64)}, {{"Piano", {{{53, 0}}}}}, {{"Grand", {{{41, 0}}}}});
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
    bytes.replace(bytes.find("shdr") + 4, 4, le32(2 * Sf2Bank::kSampleHeaderBytes + 10));
    ASSERT_EQ(readBank(bytes, bank), Sf2Bank::Status::ok);
    EXPECT_TRUE(bank.sampleTableCut());
    ASSERT_EQ(bank.samples().size(), 2u);
    EXPECT_EQ(bank.samples()[1].name, "B");
    EXPECT_TRUE(bank.samples()[1].usable);
}

TEST(Sf2Bank, MarksSamplesOutsideTheDataOrInRomUnusable)
{
    std::string bytes = twoPresetBank();
    Sf2Bank bank;
    ASSERT_EQ(readBank(bytes, bank), Sf2Bank::Status::ok);
    const size_t shdr = bytes.find("shdr") + 8;
    // The second sample's end far past the data, the first made a ROM sample.
    bytes.replace(shdr + 46 + 24, 4, le32(1u << 30));
    bytes.replace(shdr + 44, 2, le16(0x8001));
    ASSERT_EQ(readBank(bytes, bank), Sf2Bank::Status::ok);
    EXPECT_FALSE(bank.samples()[0].usable);
    EXPECT_FALSE(bank.samples()[1].usable);
}
