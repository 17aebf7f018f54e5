/*
 * Checks reading samples out of a monolith, one file that holds a tree of folders, samples and
 * patches. The first group builds such files in memory and calls MonolithReader directly, for
 * lookups by path, listings and damaged tables. The second writes them to a temporary folder and
 * loads entries through Sample::loadFromFile, with a location that joins the container's path to
 * the path inside it. Both build their input with the same writer helpers and
 * MonolithReader::kOffsetKey.
 */
#include "Engine/Samples/MemoryStream.h"
#include "Engine/Samples/Files/MonolithReader.h"
#include "Engine/Samples/Sample.h"

#include "support/NativePath.h"
#include "support/FakeSampleMemory.h"
#include "support/FileBytes.h"
#include "support/MonolithWriter.h"
#include "support/TempDir.h"
#include "support/WavFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kKickImage = wavFile({1, 16, 44100}, pcmLE({1, 2, 3, 4, 5, 6}, 16));

// The tree most reader tests share. It has a file beside folders at the top level, a patch among
// samples, and an empty folder two levels down, so that lookups and listings have something to
// tell apart.
std::string library()
{
    return writeMonolith(
        monolithFolder("", {monolithFile("readme.wav", monolithSampleEntry(1, kKickImage)),
                            monolithFolder("Kick", {monolithFile("k1.wav", monolithSampleEntry(1, kKickImage)),
                                                    monolithFile("k2.aif", monolithSampleEntry(3, "xx")),
                                                    monolithFile("preset.gwp", monolithPatchEntry(3, "patch"))}),
                            monolithFolder("Snare", {monolithFolder("Deep", {})})}),
        MonolithReader::kOffsetKey);
}

// Keeps the bytes together with the stream over them. Members are initialised in the order they
// are declared, so bytes has to stay above stream, which is built from its address and size.
struct Container {
    explicit Container(std::string b) : bytes(std::move(b)), stream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) {}
    std::string bytes;
    MemoryStream stream;
};

TEST(MonolithReaderTest, FindsEntriesAlongTheirPath)
{
    Container c(library());
    MonolithEntryHeaders headers;
    uint32_t data = 0;
    ASSERT_TRUE(MonolithReader::findSampleEntry(headers, c.stream, nativePath("Kick/k1.wav"), data));
    // The reported position counts from the start of the container and points at the sample's
    // image itself, past the entry's headers.
    EXPECT_EQ(c.bytes.substr(data, kKickImage.size()), kKickImage);
    const MonolithSampleEntry entry = MonolithReader::parseSampleHeader(headers);
    EXPECT_EQ(entry.format, kMonolithWav);
    EXPECT_EQ(entry.imageSize, kKickImage.size());

    uint32_t again = 0;
    EXPECT_TRUE(MonolithReader::findSampleEntry(headers, c.stream, nativePath("kick/K1.WAV"), again));
    EXPECT_EQ(again, data) << "names match without regard to case";
    EXPECT_TRUE(MonolithReader::findSampleEntry(headers, c.stream, nativePath("readme.wav"), again));

    // A sample lookup must end on a sample entry with the full name: a folder, a patch, a name cut
    // short by one letter and an empty path are each refused.
    EXPECT_FALSE(MonolithReader::findSampleEntry(headers, c.stream, nativePath("Kick"), again)) << "a folder";
    EXPECT_FALSE(MonolithReader::findSampleEntry(headers, c.stream, nativePath("Kick/preset.gwp"), again));
    EXPECT_FALSE(MonolithReader::findSampleEntry(headers, c.stream, nativePath("Kick/k1.wa"), again));
    EXPECT_FALSE(MonolithReader::findSampleEntry(headers, c.stream, LocationPath(), again));
    EXPECT_TRUE(MonolithReader::findPatchEntry(headers, c.stream, nativePath("Kick/preset.gwp"), again));
    EXPECT_EQ(headers.patchHeader[14], MonolithReader::kModulePresetKind);
    EXPECT_EQ(c.bytes.substr(again, 5), "patch");
}

TEST(MonolithReaderTest, ListsNamesByType)
{
    Container c(library());
    std::vector<std::string> folders, files, inner, none;
    MonolithReader::listNames(c.stream, LocationPath(), kMonolithFolder, folders);
    MonolithReader::listNames(c.stream, LocationPath(), kMonolithFile, files);
    // Folder names in the path match without regard to case too, and only the folder's direct
    // children are listed, in the order they were written.
    MonolithReader::listNames(c.stream, nativePath("KICK"), kMonolithFile, inner);
    MonolithReader::listNames(c.stream, LocationPath(), 0, none);
    MonolithReader::listNames(c.stream, nativePath("Snare/Deep"), kMonolithFile, none);
    EXPECT_EQ(folders, (std::vector<std::string>{"Kick", "Snare"}));
    EXPECT_EQ(files, (std::vector<std::string>{"readme.wav"}));
    EXPECT_EQ(inner, (std::vector<std::string>{"k1.wav", "k2.aif", "preset.gwp"}));
    EXPECT_TRUE(none.empty()) << "type 0 and an empty folder list nothing";
}

TEST(MonolithReaderTest, TheSecondFolderOfANameIsSearchedToo)
{
    // The two folder names differ only in case, so both match "Kit". The first holds no b.wav, and
    // the search has to go on to the second instead of giving up there.
    Container c(writeMonolith(
        monolithFolder("", {monolithFolder("Kit", {monolithFile("a.wav", monolithSampleEntry(1, kKickImage))}),
                            monolithFolder("kit", {monolithFile("b.wav", monolithSampleEntry(1, kKickImage))})}),
        MonolithReader::kOffsetKey));
    MonolithEntryHeaders headers;
    uint32_t data = 0;
    EXPECT_TRUE(MonolithReader::findSampleEntry(headers, c.stream, nativePath("Kit/b.wav"), data));
}

TEST(MonolithReaderTest, HostileTablesFailQuickly)
{
    const std::string good = library();
    // Each case overwrites a few bytes of a good container at offset at. The last one divides what
    // follows the first 22 bytes by 135 bytes per entry and adds one, giving the smallest count
    // that cannot fit.
    const struct {
        const char* what;
        size_t at;
        std::string bytes;
    } cases[] = {
        {"wrong magic", 0, le32(0x12345678)},
        {"version 257", 4, le16(0x101)},
        {"no entries", 14, le32(0)},
        {"a count no file could hold", 14, le32(0xFFFFFFFF)},
        {"a count one beyond the file", 14, le32(static_cast<uint32_t>((good.size() - 22) / 135 + 1))},
    };
    for (const auto& c : cases) {
        // Damage is done to a fresh copy, so a case never carries over into the next.
        std::string bytes = good;
        bytes.replace(c.at, c.bytes.size(), c.bytes);
        Container container(bytes);
        MonolithEntryHeaders headers;
        uint32_t data = 0;
        EXPECT_FALSE(MonolithReader::findSampleEntry(headers, container.stream, nativePath("Kick/k1.wav"), data)) << c.what;
        std::vector<std::string> names;
        MonolithReader::listNames(container.stream, LocationPath(), kMonolithFolder, names);
        EXPECT_TRUE(names.empty()) << c.what;
    }

    // Folders that name their own table, many times over: every walk ends.
    std::vector<MonolithNode> loops;
    // All 200 folders are named "a" and lead back to the table they stand in, so each level of the
    // path matches 200 times. Trying every combination over 60 levels would mean 200 to the power
    // of 60 visits; the lookup has to give up long before that.
    for (int i = 0; i < 200; ++i) {
        MonolithNode self = monolithFolder("a", {});
        self.pointsAtItself = true;
        loops.push_back(self);
    }
    Container cyclic(writeMonolith(monolithFolder("", loops), MonolithReader::kOffsetKey));
    std::string deep;
    for (int i = 0; i < 60; ++i)
        deep += "a/";
    MonolithEntryHeaders headers;
    uint32_t data = 0;
    EXPECT_FALSE(MonolithReader::findSampleEntry(headers, cyclic.stream, nativePath(deep + "x.wav"), data));
}

class MonolithSampleTest : public ::testing::Test {
protected:
    // Joins a container on disk and a path inside it into one location. A failure is recorded but
    // does not stop the test, since a helper that returns a value cannot use ASSERT.
    LocationPath entry(const std::string& container, const std::string& inner)
    {
        LocationPath location;
        EXPECT_TRUE(location.makeMonolithLocation(nativePath(container), nativePath(inner)));
        return location;
    }

    FakeSampleMemoryScope memory;
    TempDir dir;
};

TEST_F(MonolithSampleTest, EntriesLoadLikeFilesWithTheirAnalysis)
{
    // The ramp runs from -7000 to 7950, inside the 16-bit range, and each frame has its own value,
    // so a shifted read would show.
    std::vector<int32_t> values;
    for (int i = 0; i < 300; ++i)
        values.push_back(i * 50 - 7000);
    const std::string wav = wavFile({1, 16, 44100}, pcmLE(values, 16), "",
                                    riffChunk("smpl", smplBody(64, {{10, 200, 0}})));
    // 100 frames of 2 channels at 3 bytes each make the 600 bytes of sound data.
    const std::string aiff = iffForm("AIFF", iffChunk("COMM", commBody(2, 100, 24, 48000))
                                                 + iffChunk("SSND", ssndBody(std::string(600, '\x01'))));
    // An overview of 3 points and period slices at 0, 100 and 300.
    std::string overview = le32(0x0040179F) + le32(0x110) + le32(16) + le32(1) + le32(3) + le32(0x472C4400)
                         + le32(128) + std::string("wav\0\0\0\0\0", 8);
    // Point p stores minimum -(p + 1) and then maximum p + 1, so the third point peaks at 3.
    for (int p = 0; p < 3; ++p)
        overview += le16(static_cast<uint32_t>(-p - 1)) + le16(static_cast<uint32_t>(p + 1));
    // The last six values are three pairs, each with the position first: 0, 100 and 300.
    const std::string analysis = le32(166321) + le32(272) + le32(3) + le32(300) + le32(0) + le32(0) + le32(100)
                               + le32(0) + le32(300) + le32(0);
    const std::string container = dir.file("Library.qzs");
    writeFileBytes(container,
                   writeMonolith(monolithFolder("", {monolithFolder("Loops", {
                                                         monolithFile("beat.wav", monolithSampleEntry(1, wav, overview, analysis)),
                                                         monolithFile("pad.aif", monolithSampleEntry(2, aiff)),
                                                         monolithFile("odd.wav", monolithSampleEntry(3, wav)),
                                                     })}),
                                 MonolithReader::kOffsetKey));

    Sample beat;
    ASSERT_EQ(beat.loadFromFile(entry(container, "Loops/beat.wav"), true, 0), kLoadOk);
    EXPECT_EQ(beat.frameCount, 300);
    EXPECT_EQ(beat.data16[0].samples()[299], 299 * 50 - 7000);
    EXPECT_EQ(beat.rootKey, 64);
    EXPECT_EQ(beat.fileLoops[0].loopStart, 10);
    // The loop end in the smpl chunk is inclusive, so 10 to 200 is 200 - 10 + 1 = 191 frames.
    EXPECT_EQ(beat.fileLoops[0].loopLength, 191);
    EXPECT_TRUE(beat.overview.loaded);
    EXPECT_EQ(beat.overview.peak(2, 0).maximum, 3);
    ASSERT_EQ(beat.periodSlices.count(), 3);
    EXPECT_EQ(beat.periodSlices.position(1), 100);

    Sample pad;
    ASSERT_EQ(pad.loadFromFile(entry(container, "loops/PAD.AIF"), true, 0), kLoadOk);
    EXPECT_EQ(pad.channelCount, 2);
    EXPECT_EQ(pad.sampleRate, 48000);
    EXPECT_EQ(pad.frameCount, 100);
    // This entry was written without overview or analysis, and the load succeeds with both left
    // empty.
    EXPECT_FALSE(pad.overview.loaded);
    EXPECT_FALSE(pad.periodSlices.hasData());

    // Loaded at twice the rate, the slices count frames of the data.
    Sample doubled;
    doubled.targetRate = 88200;
    ASSERT_EQ(doubled.loadFromFile(entry(container, "Loops/beat.wav"), true, 0), kLoadOk);
    // The stored slices count frames at 44100. At 88200 each position doubles, so 100 becomes 200.
    EXPECT_EQ(doubled.periodSlices.position(1), 200);

    Sample odd;
    // The bytes are the same good WAV as beat.wav and the name ends in .wav, so only the format
    // number 3 in the entry can cause the refusal.
    EXPECT_EQ(odd.loadFromFile(entry(container, "Loops/odd.wav"), true, 0), kLoadWrongFormat);
    Sample missing;
    // An entry absent from a good container and a container absent from the disk give the same
    // result.
    EXPECT_EQ(missing.loadFromFile(entry(container, "Loops/none.wav"), true, 0), kLoadCannotOpen);
    EXPECT_EQ(missing.loadFromFile(entry(dir.file("none.qzs"), "Loops/beat.wav"), true, 0), kLoadCannotOpen);
}

TEST_F(MonolithSampleTest, AFailedOpenDoesNotRefuseLaterEntries)
{
    const std::string container = dir.file("Kit.qzs");
    keepFilesOpen = true;
    Sample early;
    // The container does not exist yet. With files kept open, this failed attempt must not leave
    // anything behind that blocks the same path once the file has been written.
    EXPECT_EQ(early.loadFromFile(entry(container, "k1.wav"), true, 0), kLoadCannotOpen);
    writeFileBytes(container, writeMonolith(monolithFolder("", {monolithFile("k1.wav", monolithSampleEntry(1, kKickImage)),
                                                                monolithFile("k2.wav", monolithSampleEntry(1, kKickImage))}),
                                            MonolithReader::kOffsetKey));
    Sample first, second;
    EXPECT_EQ(first.loadFromFile(entry(container, "k1.wav"), true, 0), kLoadOk);
    EXPECT_EQ(second.loadFromFile(entry(container, "k2.wav"), true, 0), kLoadOk);
    // Counts the slots with an open file after two loads from one container. A second slot would
    // mean that the container was opened again for k2.wav.
    int slotsHoldingIt = 0;
    for (OpenFileSlot& slot : openFileSlots)
        slotsHoldingIt += slot.file.isOpen() ? 1 : 0;
    EXPECT_EQ(slotsHoldingIt, 1) << "the entries share one open file";
    // The slots are global and would otherwise still hold the container when the fixture's
    // temporary folder goes away.
    closeOpenFiles();
}

} // namespace
