/*
 * Builds instrument and bank images byte by byte and checks the records that SampleCellFile reads
 * from them. One full instrument, written in each of the four forms, has to give the same records;
 * smaller images then try single rules such as list strides, damaged counts and cut files. These
 * go through parse, which works on bytes in memory. The last test goes through load, since
 * refusing something that is no plain file, or is too large, happens before there are bytes to
 * parse.
 */
#include "Engine/Import/SampleCell/SampleCellFile.h"
#include "platform/FileSystem.h"
#include "support/ChildProcess.h"
#include "support/NotFiles.h"
#include "support/SampleCellWriter.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

// Writes an instrument with a distinct value in the fields the tests read back, so that a field
// read from the wrong place shows. The writer knows the form, so the same calls serve all four
// forms.
std::vector<uint8_t> instrumentFile(SampleCellForm form)
{
    SampleCellWriter w(form, "SCin");
    std::vector<uint8_t> general;
    // Offsets include the chunk's 8-byte header, so 8 is the first word of data and 66 the last.
    // The expectations below name what the words set here mean: 10 is the MIDI channel, 12 and 14
    // the key range, 54 the volume.
    for (int offset = 8; offset < 68; offset += 2) {
        int v = 0;
        switch (offset) {
        case 10: v = 3; break;
        case 12: v = 24; break;
        case 14: v = 96; break;
        case 20: v = -40; break;
        case 38: v = 4; break;
        case 46: v = -99; break;
        case 54: v = 80; break;
        case 66: v = 200; break;
        default: break;
        }
        w.put16(general, v);
    }
    w.chunk("GenP", general);
    // The inner GenP has size 0. A parser that went into the list would meet a second, empty
    // general record after the good one.
    w.chunk("LIST", {'I', 'N', 'F', 'O', 'G', 'e', 'n', 'P', 0, 0, 0, 0}); // hides what it holds
    w.chunk("FVER", {1, 2, 3, 4});

    std::vector<uint8_t> keys;
    w.put16(keys, 2); // key groups
    w.put16(keys, 0);
    w.put16(keys, 0);
    // Key group 1: top key 59, two zones.
    w.put16(keys, 59);
    w.put16(keys, 0);
    w.put16(keys, 2);
    // A zone takes 18 bytes: two 4-byte sample indices and five words for velocity split, volume,
    // reverse, an unused zero and root key. Zone 1 therefore holds sample 1, split 8, volume 89
    // and reverse 1.
    for (int z = 0; z < 2; ++z) {
        w.put32(keys, z);
        w.put32(keys, -1);
        w.put16(keys, z * 8);
        w.put16(keys, 90 - z);
        w.put16(keys, z);
        w.put16(keys, 0);
        w.put16(keys, 48);
    }
    // Key group 2: top key 127, no zones.
    w.put16(keys, 127);
    w.put16(keys, 0);
    w.put16(keys, 0);
    w.chunk("KeyP", keys);

    std::vector<uint8_t> samples;
    for (int s = 0; s < 2; ++s) {
        std::vector<uint8_t> rec;
        w.put32(rec, s);
        w.put32(rec, 0);
        w.put16(rec, 0);
        w.put32(rec, 100 * s);
        w.put32(rec, 40000);
        // The fields so far end at byte 18. Padding to 56 puts the loop words at 56 to 62 and
        // makes the record 64 bytes, the stride given to longList. The release loop word is s, so
        // it is off in the first record and on in the second.
        rec.resize(56, 0);
        w.put16(rec, 1);
        w.put16(rec, 0);
        w.put16(rec, s);
        w.put16(rec, 0);
        samples.insert(samples.end(), rec.begin(), rec.end());
    }
    w.longList("KeyS", 2, 64, samples);

    std::vector<uint8_t> refs = sampleCellFileRef(w, "Piano C3", "AIFF");
    const std::vector<uint8_t> second = sampleCellFileRef(w, "Piano C4", "WAVE");
    refs.insert(refs.end(), second.begin(), second.end());
    w.longList("FILP", 2, 68, refs);
    // The middle path is longer than the 255 characters the parser keeps. The short one behind it
    // shows whether the parser still steps over the full stored length.
    w.paths({"C:\\Samples\\Piano C3.wav", std::string(300, 'x'), "D:\\b.wav"});

    std::vector<uint8_t> env;
    // Release is the fifth word and amount the eighth, with zeros between them.
    for (int v : {10, 20, 30, 0, 40, 0, 0, -50})
        w.put16(env, v);
    w.shortList("EnvP", 1, 16, env);
    std::vector<uint8_t> lfo;
    // Amount is the second word and shape the fourth.
    for (int v : {50, -20, 0, 3})
        w.put16(lfo, v);
    w.shortList("LFOP", 1, 8, lfo);
    std::vector<uint8_t> mod;
    // The first word of a modulation is not read back; source, destination and amount follow it.
    for (int v : {0, 9, 26, -99})
        w.put16(mod, v);
    w.shortList("ModP", 1, 8, mod);
    return w.bytes();
}

// Runs the test below once for each form, so that byte order and chunk layout cannot change a
// record.
class SampleCellForms : public testing::TestWithParam<SampleCellForm> {};

TEST_P(SampleCellForms, EveryFormGivesTheSameRecords)
{
    const std::vector<uint8_t> bytes = instrumentFile(GetParam());
    SampleCellFile f;
    ASSERT_EQ(f.parse(bytes.data(), bytes.size(), SampleCellKind::Instrument), SampleCellStatus::Ok);

    ASSERT_TRUE(f.hasGeneral);
    EXPECT_EQ(f.general.midiChannel(), 3);
    EXPECT_EQ(f.general.lowKey(), 24);
    EXPECT_EQ(f.general.highKey(), 96);
    EXPECT_EQ(f.general.tune(), -40);
    EXPECT_EQ(f.general.filterType(), 4);
    EXPECT_EQ(f.general.pan(), -99);
    EXPECT_EQ(f.general.volume(), 80);
    EXPECT_EQ(f.general.filterCutoff(), 200);

    ASSERT_EQ(f.keyGroups.size(), 2u);
    EXPECT_EQ(f.keyGroups[0].topKey, 59);
    ASSERT_EQ(f.keyGroups[0].zones.size(), 2u);
    // The second zone is checked because its index, split and reverse are not zero. It also starts
    // 18 bytes in, so a wrong zone size would show here.
    EXPECT_EQ(f.keyGroups[0].zones[1].sampleA, 1);
    EXPECT_EQ(f.keyGroups[0].zones[1].sampleB, -1);
    EXPECT_EQ(f.keyGroups[0].zones[1].velocitySplit, 8);
    EXPECT_EQ(f.keyGroups[0].zones[1].volume, 89);
    EXPECT_EQ(f.keyGroups[0].zones[1].reverse, 1);
    EXPECT_EQ(f.keyGroups[0].zones[1].rootKey, 48);
    EXPECT_EQ(f.keyGroups[1].topKey, 127);
    EXPECT_TRUE(f.keyGroups[1].zones.empty());

    ASSERT_EQ(f.samples.size(), 2u);
    EXPECT_EQ(f.samples[1].fileIndex, 1);
    EXPECT_EQ(f.samples[1].start, 100);
    EXPECT_EQ(f.samples[1].end, 40000);
    EXPECT_EQ(f.samples[1].sustainLoopOn, 1);
    EXPECT_EQ(f.samples[1].releaseLoopOn, 1);
    EXPECT_EQ(f.samples[0].releaseLoopOn, 0);

    ASSERT_EQ(f.fileRefs.size(), 2u);
    EXPECT_EQ(f.fileRefs[0].fileName, "Piano C3");
    EXPECT_TRUE(isReadableSampleCellSampleType(f.fileRefs[0].fileType));
    EXPECT_EQ(f.fileRefs[1].fileType, sampleCellCode("WAVE"));

    ASSERT_EQ(f.paths.size(), 3u);
    EXPECT_EQ(f.paths[0], "C:\\Samples\\Piano C3.wav");
    EXPECT_EQ(f.paths[1], std::string(255, 'x'));
    EXPECT_EQ(f.paths[2], "D:\\b.wav") << "the entry after a long one is still found";

    ASSERT_EQ(f.envelopes.size(), 1u);
    EXPECT_EQ(f.envelopes[0].release, 40);
    EXPECT_EQ(f.envelopes[0].amount, -50);
    ASSERT_EQ(f.lfos.size(), 1u);
    EXPECT_EQ(f.lfos[0].amount, -20);
    EXPECT_EQ(f.lfos[0].shape, 3);
    ASSERT_EQ(f.modulations.size(), 1u);
    EXPECT_EQ(f.modulations[0].source, 9);
    EXPECT_EQ(f.modulations[0].destination, 26);
    EXPECT_EQ(f.modulations[0].amount, -99);
}

INSTANTIATE_TEST_SUITE_P(AllForms, SampleCellForms,
                         testing::Values(SampleCellForm::ReversedForm, SampleCellForm::MacForm,
                                         SampleCellForm::PcRiff, SampleCellForm::SwappedRiff));

TEST(SampleCellFile, FormTypeDecidesTheKind)
{
    const std::vector<uint8_t> ins = instrumentFile(SampleCellForm::MacForm);
    SampleCellFile f;
    // The image is sound but has the form type of an instrument, so asking for a bank gives
    // WrongKind.
    EXPECT_EQ(f.parse(ins.data(), ins.size(), SampleCellKind::Bank), SampleCellStatus::WrongKind);

    SampleCellWriter bank(SampleCellForm::PcRiff, "MixD");
    std::vector<uint8_t> entry;
    // Nine words make the 18-byte entry. Channel and high key carry an extra 1 in their high
    // bytes: 0x0105 has to count as 5 and 0x0160 as 0x60, which is 96.
    for (int v : {99, -99, 0, 2, 0x0105, 36, 0x0160, 0, 0})
        bank.put16(entry, v);
    bank.longList("InsP", 1, 18, entry);
    const std::vector<uint8_t> bytes = bank.bytes();
    ASSERT_EQ(f.parse(bytes.data(), bytes.size(), SampleCellKind::Bank), SampleCellStatus::Ok);
    ASSERT_EQ(f.instruments.size(), 1u);
    EXPECT_EQ(f.instruments[0].volume, 99);
    EXPECT_EQ(f.instruments[0].pan, -99);
    EXPECT_EQ(f.instruments[0].muteMode, 2);
    EXPECT_EQ(static_cast<uint8_t>(f.instruments[0].midiChannel), 5);
    EXPECT_EQ(static_cast<uint8_t>(f.instruments[0].highKey), 0x60);
}

TEST(SampleCellFile, ForeignAttachmentStopsTheWalk)
{
    SampleCellWriter w(SampleCellForm::MacForm, "SCin");
    // The attachment stands before the file references. They are therefore not reached, yet the
    // parse still returns Ok and leaves it to the caller to look at the flag.
    w.chunk("FILA", {0, 0, 0, 0});
    w.longList("FILP", 1, 68, sampleCellFileRef(w, "x", "AIFF"));
    const std::vector<uint8_t> bytes = w.bytes();
    SampleCellFile f;
    ASSERT_EQ(f.parse(bytes.data(), bytes.size(), SampleCellKind::Instrument), SampleCellStatus::Ok);
    EXPECT_TRUE(f.hasForeignFileAttachment);
    EXPECT_TRUE(f.fileRefs.empty());
}

TEST(SampleCellFile, ListStridesAndDamagedCounts)
{
    struct Case {
        const char* what;
        int64_t count;
        int64_t stride;
        size_t records; // 68-byte records actually in the file
        size_t expected;
    };
    // The parser steps by the stored stride and stops where the data ends. With stride 80 the
    // second name is found 80 bytes on. With stride 0 the position never moves, so the end of the
    // data cannot stop the loop and the number of records needs its own bound: 68 here, as many as
    // the list has bytes.
    const Case cases[] = {
        {"stride past the record", 2, 80, 2, 2},
        {"stride 0 repeats the record", 3, 0, 1, 3},
        {"count far past the file", 0x7fffffff, 68, 1, 1},
        {"stride 0 with a huge count", 0x7fffffff, 0, 1, 68},
        {"negative count", -4, 68, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SampleCellWriter w(SampleCellForm::PcRiff, "SCin");
        std::vector<uint8_t> records;
        for (size_t i = 0; i < c.records; ++i) {
            std::vector<uint8_t> r = sampleCellFileRef(w, "n" + std::to_string(i), "AIFF");
            // Pads a record up to a larger stride. A stride of 0 still needs one whole record of
            // 68 bytes.
            r.resize(static_cast<size_t>(std::max<int64_t>(c.stride, 68)), 0);
            records.insert(records.end(), r.begin(), r.end());
        }
        w.longList("FILP", c.count, c.stride, records);
        const std::vector<uint8_t> bytes = w.bytes();
        SampleCellFile f;
        ASSERT_EQ(f.parse(bytes.data(), bytes.size(), SampleCellKind::Instrument), SampleCellStatus::Ok);
        EXPECT_EQ(f.fileRefs.size(), c.expected);
        if (!f.fileRefs.empty()) {
            EXPECT_EQ(f.fileRefs[0].fileName, "n0");
            // With a moving stride the last record has the highest number, such as n1 for two
            // records; with stride 0 each entry is n0 again.
            EXPECT_EQ(f.fileRefs.back().fileName, c.stride == 0 ? "n0" : "n" + std::to_string(c.expected - 1));
        }
    }
}

TEST(SampleCellFile, DamagedFiles)
{
    std::vector<uint8_t> good = instrumentFile(SampleCellForm::MacForm);
    SampleCellFile f;
    ASSERT_EQ(f.parse(good.data(), good.size(), SampleCellKind::Instrument), SampleCellStatus::Ok);

    std::vector<uint8_t> badSignature = good;
    badSignature[0] = 'X';
    EXPECT_EQ(f.parse(badSignature.data(), badSignature.size(), SampleCellKind::Instrument),
              SampleCellStatus::WrongKind);
    // The two key groups come from the good parse above, so the signature is checked before old
    // records are cleared.
    EXPECT_EQ(f.keyGroups.size(), 2u) << "a refused file leaves the records as they were";
    EXPECT_EQ(f.parse(good.data(), 0, SampleCellKind::Instrument), SampleCellStatus::Unreadable);

    // Every cut of the file parses without reading outside it.
    for (size_t cut = 12; cut < good.size(); cut += 7) {
        SampleCellFile part;
        EXPECT_EQ(part.parse(good.data(), cut, SampleCellKind::Instrument), SampleCellStatus::Ok) << cut;
    }

    // Huge key-group and zone counts end at the end of the image.
    SampleCellWriter w(SampleCellForm::MacForm, "SCin");
    std::vector<uint8_t> keys;
    // The chunk claims 32767 key groups but holds the start of one, which in turn claims 32767
    // zones and has no bytes for them. The group that is there is kept, and nothing is made up for
    // the rest.
    w.put16(keys, 32767);
    w.put16(keys, 0);
    w.put16(keys, 0);
    w.put16(keys, 60);
    w.put16(keys, 0);
    w.put16(keys, 32767);
    w.chunk("KeyP", keys);
    const std::vector<uint8_t> hostile = w.bytes();
    SampleCellFile h;
    ASSERT_EQ(h.parse(hostile.data(), hostile.size(), SampleCellKind::Instrument), SampleCellStatus::Ok);
    ASSERT_EQ(h.keyGroups.size(), 1u);
    EXPECT_TRUE(h.keyGroups[0].zones.empty());

    // A negative chunk size ends the walk.
    SampleCellWriter loop(SampleCellForm::PcRiff, "SCin");
    // A size of -8 cancels the 8 bytes of the chunk header. A walk that added both would stay on
    // this chunk and never end.
    loop.chunk("ANNO", {}, -8);
    const std::vector<uint8_t> looping = loop.bytes();
    SampleCellFile l;
    EXPECT_EQ(l.parse(looping.data(), looping.size(), SampleCellKind::Instrument), SampleCellStatus::Ok);
}

TEST(SampleCellFile, FileRefWithEmptyNameAndMissingFile)
{
    SampleCellWriter w(SampleCellForm::PcRiff, "SCin");
    // An empty name is no error for the parser; the reference is kept with its type.
    std::vector<uint8_t> r = sampleCellFileRef(w, "", "AIFC");
    w.longList("FILP", 1, 68, r);
    const std::vector<uint8_t> bytes = w.bytes();
    SampleCellFile f;
    ASSERT_EQ(f.parse(bytes.data(), bytes.size(), SampleCellKind::Instrument), SampleCellStatus::Ok);
    ASSERT_EQ(f.fileRefs.size(), 1u);
    EXPECT_EQ(f.fileRefs[0].fileName, "");
    EXPECT_TRUE(isReadableSampleCellSampleType(f.fileRefs[0].fileType));
    EXPECT_EQ(f.load("/nonexistent/none.ins", SampleCellKind::Instrument), SampleCellStatus::Unreadable);
}

// What stands where an instrument or a bank should be and is no file is
// refused at once and named: a named pipe held the load in its open or its
// read for ever, a device was read until memory ran out. A file larger than
// any instrument or bank is refused unread. Each load runs in a child
// process that a deadline ends, so that one that waits fails the test.
TEST(SampleCellFile, LoadsOnlyAPlainFileOfAnInstrumentsSize)
{
    TempDir dir;
    const NotFiles notFiles(dir.path(), ".ins");
    ASSERT_TRUE(notFiles.made());
    std::vector<NotFiles::Entry> cases = notFiles.entries();
    // The temporary stream closes the file at the end of the statement, before it is resized.
    // Resizing then reaches one byte past the limit without writing the content.
    std::ofstream(dir.file("huge.ins"), std::ios::binary).write("FORM", 4);
    std::filesystem::resize_file(dir.file("huge.ins"), kSampleCellMaxFileBytes + 1);
    // An empty kind marks the case that is a plain file and is refused for its size, with the
    // system's text for EFBIG.
    cases.push_back({dir.file("huge.ins"), ""});
    for (const NotFiles::Entry& c : cases) {
        for (const SampleCellKind kind : {SampleCellKind::Instrument, SampleCellKind::Bank}) {
            SCOPED_TRACE(c.path + (kind == SampleCellKind::Bank ? " as a bank" : ""));
            const std::optional<std::string> said = textFromChildWithin(20, [&] {
                SampleCellFile file;
                int error = 0;
                const SampleCellStatus status = file.load(c.path, kind, &error);
                // The error number is set in the child, so it is turned into text there, next to
                // the number of the status.
                return std::to_string(static_cast<int>(status)) + " " + platform::unreadableText(error);
            });
            EXPECT_EQ(said.value_or("no answer before the deadline"),
                      "10 " + (c.kind.empty() ? platform::systemErrorText(EFBIG) : "it is " + c.kind));
        }
    }
}

} // namespace
