/*
 * Imports bank images built in memory and checks which slots of a Multi they fill, with what
 * settings and after which messages. A test saves the instrument files its entries need below a
 * temporary folder, parses a bank with bankOf and hands it to BankFixture::run, which calls
 * importSampleCellBank. The fixture's callbacks put notices and questions into one list, so a test
 * sees both in the order they came. Files and changed callbacks have to be in place before run is
 * called.
 */
#include "Engine/Import/SampleCell/SampleCellBank.h"

#include "Engine/Model/Instrument.h"
#include "Engine/Model/Multi.h"
#include "ImportTestSupport.h"
#include "support/ChildProcess.h"
#include "support/FakeSampleMemory.h"
#include "support/NotFiles.h"
#include "support/SampleCellWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

void save(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so the file is flushed and closed when this statement ends, and
    // an import that follows finds all the bytes.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// One instrument with one zone playing "s.aif".
std::vector<uint8_t> instrument(SampleCellForm form)
{
    SampleCellWriter w(form, "SCin");
    std::vector<uint8_t> g;
    // Offsets count from the start of the chunk, whose id and size take the first 8 bytes, so this
    // writes the 30 words at 8 to 66. The volume at 54 is 40, which differs from the 99 a bank
    // entry sets.
    for (int offset = 8; offset < 68; offset += 2)
        w.put16(g, offset == 54 ? 40 : offset == 66 ? 255 : 0);
    w.chunk("GenP", g);
    std::vector<uint8_t> k;
    // One key group behind two zero words, then its top key 127, a zero word and a count of one
    // zone.
    for (int v : {1, 0, 0, 127, 0, 1})
        w.put16(k, v);
    w.put32(k, 0);
    // The zone plays sample 0 alone; -1 marks the second sample of the pair as absent.
    w.put32(k, -1);
    for (int v : {0, 99, 0, 0, 60})
        w.put16(k, v);
    w.chunk("KeyP", k);
    w.longList("KeyS", 1, 64, std::vector<uint8_t>(64, 0));
    w.longList("FILP", 1, 68, sampleCellFileRef(w, "s.aif", "AIFF"));
    return w.bytes();
}

using Entry = SampleCellTestBankEntry;

SampleCellFile bankOf(const std::vector<Entry>& entries)
{
    const std::vector<uint8_t> bytes = sampleCellBank(entries);
    SampleCellFile bank;
    // An ASSERT would return without a value and so cannot be used in a function that returns the
    // bank; a failed parse is recorded here and the test runs on.
    EXPECT_EQ(bank.parse(bytes.data(), bytes.size(), SampleCellKind::Bank), SampleCellStatus::Ok);
    return bank;
}

// Holds what one import needs and what it leaves behind. Members are built in the order written,
// so multi and loader have to stay above the contexts made from them. The callbacks capture this,
// so a fixture must not be copied or moved.
struct BankFixture {
    FakeSampleMemoryScope memory;
    Multi multi;
    FakeLoader loader;
    SampleCellImportContext instrumentContext{multi, 0, nullptr, loader};
    SampleCellBankContext context{instrumentContext, {}, {}};
    fs::path root;
    std::vector<std::string> messages;
    std::vector<std::string> located;

    BankFixture()
    {
        // The process id keeps test processes that run side by side apart. Fixtures within one
        // process share the folder, so only one may be alive at a time: the constructor and the
        // destructor both delete it.
        root = fs::path(testing::TempDir()) / ("sc_bank_" + std::to_string(::getpid()));
        fs::remove_all(root);
        loader.add("s.aif", 500);
        instrumentContext.inform = [this](const char* m) { messages.push_back(m); };
        instrumentContext.ask = [this](const char* m) {
            messages.push_back(m);
            return true;
        };
    }
    ~BankFixture() { fs::remove_all(root); }

    ImportStatus run(const SampleCellFile& bank)
    {
        LocationPath location;
        // My.bnk itself is never written. Its location only tells the import in which folder to
        // look for the entries' files.
        location.setFromText((root / "bank" / "My.bnk").c_str(), kStyleNative);
        return importSampleCellBank(context, bank, location);
    }
};

TEST(SampleCellBank, EntriesFillSlotsWithTheirMixerSettings)
{
    BankFixture f;
    save(f.root / "bank" / "one.ins", instrument(SampleCellForm::MacForm));
    save(f.root / "bank" / "two.ins", instrument(SampleCellForm::PcRiff));
    // An entry gives name, volume, pan, mute mode and MIDI channel. Only the low byte of the
    // channel word counts, so 0x0103 becomes channel 3. Mute mode 7 is one the import does not
    // know.
    ASSERT_EQ(f.run(bankOf({{"one.ins", 99, 0, 2, 0x0103}, {"two.ins", 0, -99, 7, 4}})), ImportStatus::Imported);
    Instrument* one = f.multi.instrument(0);
    Instrument* two = f.multi.instrument(1);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    // The entry's 99 gives full volume in place of the instrument's own 40. Pan 0 lands in the
    // middle at 0.5, and -99 on the edge at 0.0.
    EXPECT_FLOAT_EQ(one->masterVolume, 1.0f);
    EXPECT_FLOAT_EQ(one->masterPan, 0.5f);
    EXPECT_EQ(one->muteMode, kMuteSoloAboveMute);
    EXPECT_EQ(one->midiChannel, 3);
    EXPECT_EQ(one->lowKey, 10);
    EXPECT_EQ(one->highKey, 90);
    EXPECT_EQ(one->numZones, 1);
    EXPECT_FLOAT_EQ(two->masterPan, 0.0f);
    EXPECT_EQ(two->muteMode, kMuteNone) << "an unknown mute mode keeps the instrument's own";
    EXPECT_TRUE(f.messages.empty());
}

TEST(SampleCellBank, AtMostSixteenSlots)
{
    BankFixture f;
    save(f.root / "bank" / "one.ins", instrument(SampleCellForm::MacForm));
    // Twenty entries are more than the bank has slots. The surplus is reported in a single
    // message, not once for each entry left out.
    std::vector<Entry> entries(20, Entry{"one.ins", 99, 0, 0, 0});
    ASSERT_EQ(f.run(bankOf(entries)), ImportStatus::Imported);
    for (int s = 0; s < kSampleCellBankSlots; ++s)
        EXPECT_NE(f.multi.instrument(s), nullptr) << s;
    ASSERT_EQ(f.messages.size(), 1u);
    EXPECT_EQ(f.messages[0], kSampleCellTooManyMessage);
}

TEST(SampleCellBank, LocatedFolderServesOnlyMissingEntries)
{
    BankFixture f;
    save(f.root / "bank" / "here.ins", instrument(SampleCellForm::MacForm));
    save(f.root / "moved" / "gone.ins", instrument(SampleCellForm::MacForm));
    save(f.root / "moved" / "gone2.ins", instrument(SampleCellForm::MacForm));
    f.context.locate = [&](const std::string& name) -> std::optional<std::string> {
        f.located.push_back(name);
        // No picked.ins exists. The import takes just the folder from the answer and looks there
        // for the entry's own name.
        return (f.root / "moved" / "picked.ins").string();
    };
    ASSERT_EQ(f.run(bankOf({{"gone.ins", 99, 0, 0, 0}, {"here.ins", 99, 0, 0, 0}, {"gone2.ins", 99, 0, 0, 0}})),
              ImportStatus::Imported);
    // gone2.ins is found in the folder already located, without a second question, and here.ins
    // comes from the bank's folder in between.
    ASSERT_EQ(f.located.size(), 1u);
    EXPECT_EQ(f.located[0], "gone.ins");
    for (int s = 0; s < 3; ++s)
        EXPECT_NE(f.multi.instrument(s), nullptr) << s;
}

TEST(SampleCellBank, MissingFileQuestionAndRefusals)
{
    {
        BankFixture f;
        f.instrumentContext.ask = [&](const char* m) {
            f.messages.push_back(m);
            return false;
        };
        // Answering no to the question about a missing file ends the whole import.
        EXPECT_EQ(f.run(bankOf({{"none.ins", 99, 0, 0, 0}})), ImportStatus::Cancelled);
        ASSERT_EQ(f.messages.size(), 1u);
        EXPECT_EQ(f.messages[0], kSampleCellMissingQuestion);
    }
    {
        BankFixture f;
        save(f.root / "bank" / "b.ins", instrument(SampleCellForm::MacForm));
        // The fixture's own answer is yes, which skips the missing entry. Its slot stays empty and
        // b.ins keeps slot 1, because a slot follows from the entry's place in the bank.
        EXPECT_EQ(f.run(bankOf({{"none.ins", 99, 0, 0, 0}, {"b.ins", 99, 0, 0, 0}})), ImportStatus::Imported);
        EXPECT_EQ(f.multi.instrument(0), nullptr);
        EXPECT_NE(f.multi.instrument(1), nullptr);
    }
    {
        BankFixture f;
        std::vector<uint8_t> notAnInstrument = instrument(SampleCellForm::MacForm);
        // Byte 8 is the first letter of the form type, behind the signature and the size, so the
        // file can be read but is no instrument.
        notAnInstrument[8] = 'X';
        save(f.root / "bank" / "bad.ins", notAnInstrument);
        EXPECT_EQ(f.run(bankOf({{"bad.ins", 99, 0, 0, 0}})), ImportStatus::Imported);
        EXPECT_EQ(f.multi.instrument(0), nullptr) << "a refused instrument leaves its slot alone";
    }
}

// Entries that name what is no file (a named pipe, with or without a writer,
// a device, a folder) are named for what they are, and the bank goes on
// with the others; a pipe held the import for ever. The import runs in a
// child process that a deadline ends, so that one that waits fails the test.
TEST(SampleCellBank, EntriesThatAreNoFilesAreNamedAndTheBankGoesOn)
{
    BankFixture f;
    save(f.root / "bank" / "one.ins", instrument(SampleCellForm::MacForm));
    const NotFiles notFiles((f.root / "bank").string(), ".ins");
    ASSERT_TRUE(notFiles.made());
    std::vector<Entry> entries = {{"one.ins", 99, 0, 0, 0}};
    std::string expected = "slot 0";
    for (const NotFiles::Entry& e : notFiles.entries()) {
        entries.push_back({fs::path(e.path).filename().string(), 99, 0, 0, 0});
        expected += "\nThe instrument file " + e.path + " cannot be read: it is " + e.kind + ".";
    }
    // Parsed before the child starts, so that a failed check in bankOf counts in this process.
    const SampleCellFile bank = bankOf(entries);
    const std::optional<std::string> said = textFromChildWithin(20, [&] {
        // What the import changes in the child is lost with it, so the status, the filled slots
        // and the messages travel back as one text.
        std::string text = "status " + std::to_string(static_cast<int>(f.run(bank))) + ":";
        for (int s = 0; s < kSampleCellBankSlots; ++s)
            if (f.multi.instrument(s))
                text += " slot " + std::to_string(s);
        for (const std::string& m : f.messages)
            text += "\n" + m;
        return text;
    });
    EXPECT_EQ(said.value_or("no answer before the deadline"), "status 0: " + expected);
}

} // namespace
