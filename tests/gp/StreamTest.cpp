/*
 * Checks how File finds chunks in RIFF and FORM files, from well-formed layouts to broken sizes. A
 * test typically builds its bytes with Chunks, writes and opens them through over(), finds the
 * outer form with findChunk and then searches inside it with findSubChunk. A ChunkInfo goes in
 * with the wanted id and form type and comes back with dataPosition and size, so a found chunk can
 * be the parent of the next search. Expected positions are sums of the parts in front, each chunk
 * header counting 8 bytes.
 */
#include "gp/File.h"

#include "support/FileBytes.h"
#include "support/NumberedName.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Chunk data in either byte order.
class Chunks {
public:
    explicit Chunks(bool bigEndian) : mBigEndian(bigEndian) {}

    // Copies exactly four characters without looking for a terminator, so a short id needs its
    // blank, as in "fmt ".
    Chunks& id(const char* fourCharacters)
    {
        mBytes.append(fourCharacters, 4);
        return *this;
    }
    Chunks& u32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i) {
            // Only numbers depend on the byte order: 18 is stored as 00 00 00 12 (hex) in
            // big-endian data and as 12 00 00 00 otherwise.
            const int shift = mBigEndian ? 24 - 8 * i : 8 * i;
            mBytes += static_cast<char>((v >> shift) & 0xFF);
        }
        return *this;
    }
    // Stops at the terminator, unlike id(), so a header can be cut off in the middle of its id.
    Chunks& text(const char* characters)
    {
        mBytes.append(characters);
        return *this;
    }
    Chunks& bytes(size_t n, char fill = 'x')
    {
        mBytes.append(n, fill);
        return *this;
    }
    // A chunk without form type, with its pad byte when odd and padded.
    Chunks& chunk(const char* chunkId, uint32_t size, bool pad)
    {
        // The size field holds the unpadded length: size 3 takes 11 bytes, or 12 with the pad
        // byte, and the field says 3 both times.
        id(chunkId).u32(size).bytes(size);
        if (pad && size % 2)
            bytes(1, 0);
        return *this;
    }
    const std::string& data() const { return mBytes; }
    size_t size() const { return mBytes.size(); }

private:
    bool mBigEndian;
    std::string mBytes;
};

class ChunkWalkerTest : public ::testing::Test {
protected:
    // Opens a file holding the bytes.
    File& over(const std::string& bytes)
    {
        // All calls share one File, so references returned earlier now refer to the newly opened
        // file too.
        mFile.close();
        const std::string name = mDir.file(numberedName("c", mCount++));
        writeFileBytes(name, bytes);
        LocationPath path;
        path.parseNative(name.c_str(), kStyleNative);
        // ASSERT_EQ would not compile here, as it needs a function returning void; after a failed
        // open the test therefore runs on.
        EXPECT_EQ(mFile.open(path, false, false, false, kAnyFileType), kFileOk);
        return mFile;
    }

    // Members are destroyed in reverse order, so mFile goes before the directory that holds its
    // file.
    TempDir mDir;
    File mFile;
    int mCount = 0;
};

// RIFF WAVE: fmt (16), an odd chunk, data (8).
std::string waveFile(bool padOdd)
{
    // Built before the RIFF header because the size there counts everything behind the size field,
    // form type included: 4 + 24 + 12 + 16 = 56 padded, 55 unpadded.
    Chunks body(false);
    body.id("WAVE").chunk("fmt ", 16, padOdd).chunk("odd ", 3, padOdd).chunk("data", 8, padOdd);
    Chunks riff(false);
    riff.id("RIFF").u32(static_cast<uint32_t>(body.size()));
    return riff.data() + body.data();
}

TEST_F(ChunkWalkerTest, FindsTheRiffFormAndItsChunks)
{
    const std::string wave = waveFile(true);
    File& file = over(wave);
    ChunkInfo riff("RIFF", "WAVE");
    ASSERT_TRUE(file.findChunk(riff, false, 0));
    // Data starts behind id, size and form type, yet the reported size still includes the form
    // type: 64 - 8 = 56.
    EXPECT_EQ(riff.dataPosition, 12);
    EXPECT_EQ(riff.size, static_cast<int32_t>(wave.size() - 8));

    ChunkInfo fmt("fmt ");
    ASSERT_TRUE(file.findSubChunk(fmt, riff, false, false, 2));
    EXPECT_EQ(fmt.dataPosition, 20);
    EXPECT_EQ(fmt.size, 16);

    ChunkInfo data("data");
    ASSERT_TRUE(file.findSubChunk(data, riff, false, false, 2));
    EXPECT_EQ(data.size, 8);
    EXPECT_EQ(data.dataPosition, 12 + 24 + 12 + 8);
    // A successful search leaves the file at the chunk's first data byte, ready for reading.
    EXPECT_EQ(file.tell(), static_cast<uint32_t>(data.dataPosition));

    // Without alignment the pad byte is taken for the next header.
    ChunkInfo unaligned("data");
    // The odd chunk's data ends at 47, so the id read there is the zero byte followed by "dat",
    // and the walk is out of step with the headers.
    EXPECT_FALSE(file.findSubChunk(unaligned, riff, false, false, 0));
}

TEST_F(ChunkWalkerTest, WithoutPadBytesAlignmentZeroWalksExactly)
{
    File& file = over(waveFile(false));
    ChunkInfo riff("RIFF", "WAVE");
    ASSERT_TRUE(file.findChunk(riff, false, 0));
    ChunkInfo data("data");
    ASSERT_TRUE(file.findSubChunk(data, riff, false, false, 0));
    EXPECT_EQ(data.dataPosition, 12 + 24 + 11 + 8);
}

TEST_F(ChunkWalkerTest, BigEndianFormWithPadBytes)
{
    Chunks body(true);
    body.id("AIFF").chunk("COMM", 18, true).chunk("APPL", 5, true).chunk("SSND", 12, true);
    Chunks form(true);
    form.id("FORM").u32(static_cast<uint32_t>(body.size()));
    File& file = over(form.data() + body.data());

    ChunkInfo aiff("FORM", "AIFF");
    ASSERT_TRUE(file.findChunk(aiff, true, 2));
    EXPECT_EQ(aiff.size, static_cast<int32_t>(body.size()));
    ChunkInfo ssnd("SSND");
    ASSERT_TRUE(file.findSubChunk(ssnd, aiff, true, false, 2));
    EXPECT_EQ(ssnd.size, 12);
    EXPECT_EQ(ssnd.dataPosition, 12 + 26 + 14 + 8);
    // Little-endian sizes would be absurd here.
    ChunkInfo wrongOrder("SSND");
    // COMM's size 18 read in the wrong order is 0x12000000, far behind the end of the file, so
    // SSND is not reached.
    EXPECT_FALSE(file.findSubChunk(wrongOrder, aiff, false, false, 2));
}

TEST_F(ChunkWalkerTest, SkipsTopLevelChunksToTheWantedForm)
{
    Chunks top(false);
    // Size 9 covers "abcd" and five bytes. The data ends at 17, and alignment 2 has to round that
    // up to 18, where RIFF starts.
    top.id("JUNK").u32(9).id("abcd").bytes(5).bytes(1, 0); // odd size, padded
    top.id("RIFF").u32(4).id("WAVE");
    File& file = over(top.data());
    ChunkInfo riff("RIFF", "WAVE");
    ASSERT_TRUE(file.findChunk(riff, false, 2));
    EXPECT_EQ(riff.dataPosition, 18 + 12);

    File& other = over(top.data());
    ChunkInfo aiff("FORM", "AIFF");
    EXPECT_FALSE(other.findChunk(aiff, false, 2));
}

TEST_F(ChunkWalkerTest, AFormWithAnotherTypeIsNotFound)
{
    Chunks form(true);
    // The id matches and only the form type differs; both have to agree.
    form.id("FORM").u32(4 + 8).id("AIFC").id("COMM").u32(0);
    File& file = over(form.data());
    ChunkInfo aiff("FORM", "AIFF");
    EXPECT_FALSE(file.findChunk(aiff, true, 2));
}

TEST_F(ChunkWalkerTest, ListChunksReportTheirSizeWithoutTheFormType)
{
    Chunks body(false);
    body.id("sfbk");
    body.id("LIST").u32(4 + 24).id("INFO").chunk("ifil", 4, false).chunk("isng", 4, false);
    body.id("LIST").u32(4 + 8).id("sdta").chunk("smpl", 0, false);
    Chunks riff(false);
    riff.id("RIFF").u32(static_cast<uint32_t>(body.size()));
    File& file = over(riff.data() + body.data());

    ChunkInfo bank("RIFF", "sfbk");
    ASSERT_TRUE(file.findChunk(bank, false, 0));
    ChunkInfo sdta("LIST", "sdta");
    // Both lists have the id LIST, so the form type decides. INFO lies in front of sdta but is
    // searched later, which works only if a search starts at the parent's data and not at the
    // current file position.
    ASSERT_TRUE(file.findSubChunk(sdta, bank, false, true, 0));
    // The size field says 12; the 4 bytes of the form type are taken off, whereas findChunk leaves
    // them in.
    EXPECT_EQ(sdta.size, 8);
    EXPECT_EQ(sdta.dataPosition, 12 + 36 + 12);
    ChunkInfo info("LIST", "INFO");
    ASSERT_TRUE(file.findSubChunk(info, bank, false, true, 0));
    EXPECT_EQ(info.size, 24);
    ChunkInfo isng("isng");
    ASSERT_TRUE(file.findSubChunk(isng, info, false, false, 0));
    EXPECT_EQ(isng.dataPosition, 12 + 12 + 12 + 8);
    // The parent's range ends the search.
    ChunkInfo smpl("smpl");
    // INFO's data runs from 24 to 48, and the smpl header is at 60.
    EXPECT_FALSE(file.findSubChunk(smpl, info, false, false, 0));
}

TEST_F(ChunkWalkerTest, MalformedSizesEndTheWalk)
{
    struct Case {
        const char* what;
        std::string bytes;
        bool hasFormType;
    };
    // The RIFF size is passed separately so that it can disagree with the body.
    auto riffWith = [](const Chunks& body, uint32_t riffSize) {
        Chunks riff(false);
        riff.id("RIFF").u32(riffSize);
        return riff.data() + body.data();
    };
    Chunks zeroSized(false);
    zeroSized.id("WAVE");
    // Each empty chunk still occupies its 8-byte header, so the walk has to move on by that much
    // to come to an end.
    for (int i = 0; i < 50; ++i)
        zeroSized.id("zero").u32(0);
    Chunks pastEnd(false);
    pastEnd.id("WAVE").id("fmt ").u32(0x7FFFFFF0u).bytes(4);
    Chunks topBit(false);
    // Negative as an int32_t; adding it to a position would send the walk backwards.
    topBit.id("WAVE").id("fmt ").u32(0x80000010u).bytes(16);
    Chunks tinyList(false);
    // Taking the 4-byte form type off a size of 2 would give -2.
    tinyList.id("WAVE").id("LIST").u32(2).id("INFO");
    Chunks truncated(false);
    truncated.id("WAVE").text("fm");

    const Case cases[] = {
        {"zero-sized chunks", riffWith(zeroSized, static_cast<uint32_t>(zeroSized.size())), false},
        {"a chunk reaching past the end", riffWith(pastEnd, 0x7FFFFFF0u), false},
        {"a size with the top bit set", riffWith(topBit, 100), false},
        {"a list smaller than its form type", riffWith(tinyList, 16), true},
        {"a truncated header", riffWith(truncated, 12), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        File& file = over(c.bytes);
        ChunkInfo riff("RIFF", "WAVE");
        // The form has to be found even where its size reaches past the file; only the search
        // inside it fails. No case contains a "data" chunk, so a walk that does not end is what
        // these cases would expose.
        ASSERT_TRUE(file.findChunk(riff, false, 2));
        ChunkInfo data("data", "none");
        EXPECT_FALSE(file.findSubChunk(data, riff, false, c.hasFormType, 2));
    }
}

TEST_F(ChunkWalkerTest, MalformedTopLevelChunks)
{
    const struct {
        const char* what;
        uint32_t size;
        bool bigEndian;
    } cases[] = {
        {"size 0 would lead back to its own header", 0, false},
        {"size 2 as well", 2, true},
        {"size with the top bit set", 0x80000000u, false},
        {"size past every position", 0x7FFFFFFFu, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Chunks top(c.bigEndian);
        top.id("JUNK").u32(c.size).id("abcd").bytes(16);
        File& file = over(top.data());
        ChunkInfo wanted("RIFF", "WAVE");
        EXPECT_FALSE(file.findChunk(wanted, c.bigEndian, 2));
    }

    File& empty = over("");
    ChunkInfo any("RIFF", "WAVE");
    EXPECT_FALSE(empty.findChunk(any, false, 0));
    // Five bytes: the id is complete, but the size breaks off after its first byte.
    File& shortHeader = over("RIFF\x04");
    EXPECT_FALSE(shortHeader.findChunk(any, false, 0));
}

// Recorders that stream to disk leave the sizes they cannot know yet at
// 0xFFFFFFFF; such a chunk runs to the end of the file.
TEST_F(ChunkWalkerTest, UnknownSizesRunToTheEndOfTheFile)
{
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "FORM AIFF" : "RIFF WAVE");
        const char* form = bigEndian ? "FORM" : "RIFF";
        const char* type = bigEndian ? "AIFF" : "WAVE";
        const char* fmt = bigEndian ? "COMM" : "fmt ";
        const char* data = bigEndian ? "SSND" : "data";
        Chunks file(bigEndian);
        file.id(form).u32(0xFFFFFFFFu).id(type).chunk(fmt, 18, true).id(data).u32(0xFFFFFFFFu).bytes(10);
        File& f = over(file.data());

        ChunkInfo outer(form, type);
        ASSERT_TRUE(f.findChunk(outer, bigEndian, 2));
        EXPECT_EQ(outer.dataPosition, 12);
        // The unknown size is replaced by what the file holds: 56 - 8 = 48, form type included.
        EXPECT_EQ(outer.size, static_cast<int32_t>(file.size() - 8));
        ChunkInfo second(data);
        ASSERT_TRUE(f.findSubChunk(second, outer, bigEndian, false, 2));
        EXPECT_EQ(second.dataPosition, 12 + 26 + 8);
        // From 46 to the end at 56.
        EXPECT_EQ(second.size, 10);
        // A chunk after one of unknown size cannot be told apart from its data.
        ChunkInfo after("next");
        EXPECT_FALSE(f.findSubChunk(after, outer, bigEndian, false, 2));
    }

    // A top-level chunk of unknown size ahead of the wanted one hides it.
    Chunks top(false);
    // The RIFF header at 16 is intact, but it counts as JUNK's data.
    top.id("JUNK").u32(0xFFFFFFFFu).id("abcd").bytes(4).id("RIFF").u32(4).id("WAVE");
    File& f = over(top.data());
    ChunkInfo riff("RIFF", "WAVE");
    EXPECT_FALSE(f.findChunk(riff, false, 2));

    // A list of unknown size reports its size without the form type.
    Chunks list(false);
    list.id("RIFF").u32(0xFFFFFFFFu).id("sfbk").id("LIST").u32(0xFFFFFFFFu).id("sdta").bytes(6);
    File& l = over(list.data());
    ChunkInfo bank("RIFF", "sfbk");
    ASSERT_TRUE(l.findChunk(bank, false, 0));
    ChunkInfo sdta("LIST", "sdta");
    ASSERT_TRUE(l.findSubChunk(sdta, bank, false, true, 0));
    EXPECT_EQ(sdta.dataPosition, 24);
    EXPECT_EQ(sdta.size, 6);
}

TEST_F(ChunkWalkerTest, ABrokenParentIsRefused)
{
    File& file = over(waveFile(true));
    ChunkInfo parent("RIFF", "WAVE");
    // -5 + 100 gives a plausible end of 95, so the start has to be checked by itself. The file
    // does have a "fmt " chunk, which a valid parent would find.
    parent.dataPosition = -5;
    parent.size = 100;
    ChunkInfo fmt("fmt ");
    EXPECT_FALSE(file.findSubChunk(fmt, parent, false, false, 0));
    parent.dataPosition = 12;
    parent.size = -1;
    EXPECT_FALSE(file.findSubChunk(fmt, parent, false, false, 0));
}

} // namespace
