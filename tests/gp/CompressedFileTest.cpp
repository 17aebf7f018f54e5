/*
 * Checks a file made of raw header bytes followed by a standard zlib stream, by saving it to a
 * temporary directory and reading it back. A writer sends the raw bytes with finishCompression,
 * then text with write, and close ends the zlib stream and reports whether the save succeeded. A
 * reader has to take the raw bytes with readRawBytes first, because inflating starts where the raw
 * reading stopped. The fixture wraps both orders, and later tests cut, damage or size-limit the
 * file and look at the state and bytes that remain.
 */
#include "gp/CompressedFile.h"

#include "support/FileBytes.h"
#include "support/FileSizeLimit.h"
#include "support/NativePath.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <string>
#include <zlib.h>

namespace {

// Length of the raw part, and so the offset at which the zlib stream starts.
constexpr int kHeaderSize = 36;

// Returns 36 different byte values, from 1 up to 176 in steps of 5, so a header that was shifted
// or compressed cannot pass for the right one.
std::string header()
{
    std::string h;
    for (int i = 0; i < kHeaderSize; ++i)
        h += static_cast<char>(i * 5 + 1);
    return h;
}

// Returns an XML declaration line and then the given number of value lines, so patchText(3000)
// holds 3001 line ends.
std::string patchText(int lines)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";
    for (int i = 0; i < lines; ++i)
        text += "  <V name=\"volume" + std::to_string(i) + "\" value=\"0.5\"/>\n";
    return text;
}

// Inflates with zlib directly, independent of the class under test.
std::string inflateAll(const std::string& compressed, size_t expectedSize)
{
    // The 16 spare bytes let a stream that is slightly too long show up as a longer result;
    // without them uncompress would only report a full buffer.
    std::string out(expectedSize + 16, '\0');
    // Holds the room in the buffer before the call and the number of inflated bytes after it.
    uLongf outSize = static_cast<uLongf>(out.size());
    const int result = uncompress(reinterpret_cast<Bytef*>(out.data()), &outSize,
                                  reinterpret_cast<const Bytef*>(compressed.data()), static_cast<uLong>(compressed.size()));
    EXPECT_EQ(result, Z_OK);
    out.resize(outSize);
    return out;
}

// gtest builds a new fixture object for each test, so files saved by one test do not reach the
// next through dir.
class CompressedFileTest : public ::testing::Test {
protected:
    // Writes header and text the way the patch saver does: header raw, then
    // the text in small pieces.
    void writePatch(const std::string& file, const std::string& text, int piece = 7)
    {
        CompressedFile out;
        // A failed ASSERT leaves only this helper, and the calling test goes on from there.
        ASSERT_EQ(out.open(nativePath(file), true, true, false, makeTypeCode("QwKI")), kFileOk);
        const std::string h = header();
        // Nothing has been compressed yet, so there is no zlib stream to end and the header goes
        // out as it is.
        ASSERT_EQ(out.finishCompression(h.data(), kHeaderSize), kHeaderSize);
        for (size_t at = 0; at < text.size(); at += static_cast<size_t>(piece)) {
            const int n = static_cast<int>(std::min(text.size() - at, static_cast<size_t>(piece)));
            ASSERT_EQ(out.write(text.data() + at, n), n);
        }
        ASSERT_EQ(out.close(), 1);
    }

    // Reads the header raw and the text through the inflater.
    std::string readPatch(CompressedFile& in, const std::string& file, int piece = 1000)
    {
        // ASSERT_EQ needs a function that returns void, so the checks here use EXPECT_EQ and the
        // reading goes on after a mismatch.
        EXPECT_EQ(in.open(nativePath(file), false, false, false, kAnyFileType), kFileOk);
        char h[kHeaderSize];
        EXPECT_EQ(in.readRawBytes(h, kHeaderSize), kHeaderSize);
        EXPECT_EQ(std::string(h, kHeaderSize), header());
        std::string text;
        std::string buffer(static_cast<size_t>(piece), '\0');
        for (;;) {
            const int got = in.read(buffer.data(), piece);
            text.append(buffer.data(), static_cast<size_t>(got));
            // A short read marks the end of the text, whether the stream ended well, was cut or is
            // damaged. Text that fills its pieces exactly costs one more read, which returns 0.
            if (got < piece)
                break;
        }
        return text;
    }

    TempDir dir;
};

TEST_F(CompressedFileTest, HeaderAloneHasNoZlibData)
{
    CompressedFile out;
    ASSERT_EQ(out.open(nativePath(dir.file("h.qzi")), true, true, false, kAnyFileType), kFileOk);
    const std::string h = header();
    EXPECT_EQ(out.finishCompression(h.data(), kHeaderSize), kHeaderSize);
    EXPECT_EQ(out.close(), 1);
    // Without a write, close adds no empty zlib stream, so the file is exactly the 36 header
    // bytes.
    EXPECT_EQ(readFileBytes(dir.file("h.qzi")), h);
}

TEST_F(CompressedFileTest, HeaderThenOneStandardZlibStream)
{
    const std::string text = patchText(2000);
    writePatch(dir.file("p.qzi"), text);
    const std::string bytes = readFileBytes(dir.file("p.qzi"));
    ASSERT_GT(bytes.size(), static_cast<size_t>(kHeaderSize));
    EXPECT_EQ(bytes.substr(0, kHeaderSize), header());
    // The lines repeat almost word for word, so a file this small shows that the text really was
    // deflated.
    EXPECT_LT(bytes.size(), text.size() / 4);
    EXPECT_EQ(inflateAll(bytes.substr(kHeaderSize), text.size()), text);

    CompressedFile in;
    EXPECT_EQ(readPatch(in, dir.file("p.qzi")), text);
    // Finished takes more than the whole text: the checksum behind it has to be present and match
    // as well.
    EXPECT_EQ(in.inflateState(), CompressedFile::InflateState::Finished);
    EXPECT_EQ(in.close(), 1);
}

TEST_F(CompressedFileTest, IncompressibleDataCrossesTheBufferSize)
{
    // Random bytes hardly shrink, so the packed data stays about as long as the 200000 bytes put
    // in. The fixed seed gives the same data on each run.
    std::mt19937 random(7);
    std::string data(200000, '\0');
    for (char& c : data)
        c = static_cast<char>(random());
    writePatch(dir.file("r.bin"), data, 50000);
    CompressedFile in;
    // Three full reads of 65536 give 196608 bytes, and the fourth returns the remaining 3392 and
    // ends the loop.
    EXPECT_EQ(readPatch(in, dir.file("r.bin"), 65536), data);
    EXPECT_EQ(in.inflateState(), CompressedFile::InflateState::Finished);
}

TEST_F(CompressedFileTest, ShortReadAtTheEndThenNothing)
{
    writePatch(dir.file("s.qzi"), "abcdefghijklmn");
    CompressedFile in;
    ASSERT_EQ(in.open(nativePath(dir.file("s.qzi")), false, false, false, kAnyFileType), kFileOk);
    char buffer[kHeaderSize];
    ASSERT_EQ(in.readRawBytes(buffer, kHeaderSize), kHeaderSize);
    // Of the 14 letters, the first read takes 10, the second the last 4, and the third finds
    // nothing.
    EXPECT_EQ(in.read(buffer, 10), 10);
    EXPECT_EQ(in.read(buffer, 10), 4);
    EXPECT_EQ(std::string(buffer, 4), "klmn");
    EXPECT_EQ(in.read(buffer, 10), 0);
}

TEST_F(CompressedFileTest, ModeAndStateRefusals)
{
    writePatch(dir.file("m.qzi"), "text");
    const std::string before = readFileBytes(dir.file("m.qzi"));
    CompressedFile file;
    // Setting the third flag is refused, and the object stays closed, so it can still be opened in
    // a supported way below.
    EXPECT_EQ(file.open(nativePath(dir.file("m.qzi")), false, false, true, kAnyFileType), kFileNotSupported);
    EXPECT_FALSE(file.isOpen());
    ASSERT_EQ(file.open(nativePath(dir.file("m.qzi")), false, false, false, kAnyFileType), kFileOk);
    EXPECT_EQ(file.write("more", 4), 0);
    // The second open is turned down without disturbing the first, as the header and text read
    // below show.
    EXPECT_EQ(file.open(nativePath(dir.file("m.qzi")), false, false, false, kAnyFileType), kFileAlreadyOpen);
    char h[kHeaderSize];
    EXPECT_EQ(file.readRawBytes(h, kHeaderSize), kHeaderSize);
    char text[8];
    EXPECT_EQ(file.read(text, 8), 4); // the open stream kept its codec
    EXPECT_EQ(file.close(), 1);
    EXPECT_EQ(readFileBytes(dir.file("m.qzi")), before);

    // From here on the file is closed, and the transfer calls return 0.
    EXPECT_EQ(file.readRawBytes(h, kHeaderSize), 0);
    EXPECT_EQ(file.read(text, 8), 0);
    EXPECT_EQ(file.write("x", 1), 0);
    EXPECT_EQ(file.finishCompression("x", 1), 0);
    EXPECT_EQ(file.open(nativePath(dir.file("missing")), false, false, false, kAnyFileType), kFileSystemError);
}

TEST_F(CompressedFileTest, CountLinesThenReadFromTheStart)
{
    const std::string text = "one\ntwo\nthree\n";
    writePatch(dir.file("c.qzi"), text);
    CompressedFile in;
    ASSERT_EQ(in.open(nativePath(dir.file("c.qzi")), false, false, false, kAnyFileType), kFileOk);
    char h[kHeaderSize];
    ASSERT_EQ(in.readRawBytes(h, kHeaderSize), kHeaderSize);
    // Counting runs through the compressed text. Afterwards the file must stand at offset 36 with
    // inflating started afresh, or the read below would not begin with the first line.
    EXPECT_EQ(in.countLines(kHeaderSize), 3);
    EXPECT_EQ(in.tell(), static_cast<uint32_t>(kHeaderSize));
    char buffer[64];
    EXPECT_EQ(in.read(buffer, 64), static_cast<int>(text.size()));
    EXPECT_EQ(std::string(buffer, text.size()), text);
}

TEST_F(CompressedFileTest, CountLinesAfterSomeReadingStillCountsFromTheOffset)
{
    const std::string text = patchText(3000);
    writePatch(dir.file("c.qzi"), text);
    CompressedFile in;
    ASSERT_EQ(in.open(nativePath(dir.file("c.qzi")), false, false, false, kAnyFileType), kFileOk);
    char buffer[100];
    in.readRawBytes(buffer, kHeaderSize);
    // These 100 bytes are already inflated when the count begins, so counting has to start over at
    // the offset instead of going on from here.
    in.read(buffer, 100);
    EXPECT_EQ(in.countLines(kHeaderSize), 3001);

    CompressedFile never;
    EXPECT_EQ(never.countLines(0), 0);
}

TEST_F(CompressedFileTest, TruncatedStreamsEndWithAClearState)
{
    const std::string text = patchText(4000);
    writePatch(dir.file("full.qzi"), text);
    const std::string bytes = readFileBytes(dir.file("full.qzi"));
    // The cuts leave no zlib byte at all, half of the two-byte zlib header, a few bytes of the
    // first block, half of the file, everything but the four-byte checksum, and everything but the
    // checksum's last byte.
    for (size_t keep : {size_t(kHeaderSize), size_t(kHeaderSize + 1), size_t(kHeaderSize + 10), bytes.size() / 2,
                        bytes.size() - 4, bytes.size() - 1}) {
        SCOPED_TRACE(keep);
        writeFileBytes(dir.file("cut.qzi"), bytes.substr(0, keep));
        CompressedFile in;
        const std::string got = readPatch(in, dir.file("cut.qzi"));
        // The full length is allowed: with only checksum bytes missing, all of the text can come
        // out, yet the state must still be Truncated.
        EXPECT_LT(got.size(), text.size() + 1);
        EXPECT_EQ(got, text.substr(0, got.size()));
        EXPECT_EQ(in.inflateState(), CompressedFile::InflateState::Truncated);
        char more[8];
        EXPECT_EQ(in.read(more, 8), 0);
    }
}

TEST_F(CompressedFileTest, CorruptStreamsEndWithAClearState)
{
    const std::string text = patchText(500);
    writePatch(dir.file("full.qzi"), text);
    const std::string bytes = readFileBytes(dir.file("full.qzi"));

    std::string badHeader = bytes;
    badHeader[kHeaderSize] = 0x11; // not a zlib header
    std::string badChecksum = bytes;
    // The last byte belongs to the checksum, so the text itself inflates and only the comparison
    // at the end fails.
    badChecksum.back() = static_cast<char>(badChecksum.back() ^ 0x5A);
    std::string garbage = header();
    std::mt19937 random(3);
    for (int i = 0; i < 5000; ++i)
        garbage += static_cast<char>(random());
    // 0x78 0x9C is a valid zlib header, so inflating gets started and it is the random data behind
    // it that fails.
    garbage[kHeaderSize] = 0x78;
    garbage[kHeaderSize + 1] = static_cast<char>(0x9C);

    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"header", badHeader},
        {"checksum", badChecksum},
        {"garbage", garbage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFileBytes(dir.file("bad.qzi"), c.bytes);
        CompressedFile in;
        // The text that came out before the damage is not compared; what counts is the state and
        // that nothing more can be read.
        readPatch(in, dir.file("bad.qzi"));
        EXPECT_EQ(in.inflateState(), CompressedFile::InflateState::Corrupt);
        char more[8];
        EXPECT_EQ(in.read(more, 8), 0);
    }
}

TEST_F(CompressedFileTest, TwoStreamsReadInTurn)
{
    const std::string a = patchText(3000);
    const std::string b = patchText(2500) + "tail";
    writePatch(dir.file("a.qzi"), a);
    writePatch(dir.file("b.qzi"), b);
    // Both objects are open together and read by turns, so an inflater or input buffer shared
    // between them would mix up the two texts.
    CompressedFile inA;
    CompressedFile inB;
    char h[kHeaderSize];
    ASSERT_EQ(inA.open(nativePath(dir.file("a.qzi")), false, false, false, kAnyFileType), kFileOk);
    ASSERT_EQ(inB.open(nativePath(dir.file("b.qzi")), false, false, false, kAnyFileType), kFileOk);
    inA.readRawBytes(h, kHeaderSize);
    inB.readRawBytes(h, kHeaderSize);
    std::string gotA;
    std::string gotB;
    char buffer[777];
    for (;;) {
        const int na = inA.read(buffer, sizeof buffer);
        gotA.append(buffer, static_cast<size_t>(na));
        const int nb = inB.read(buffer, sizeof buffer);
        gotB.append(buffer, static_cast<size_t>(nb));
        // The second text is shorter, so inB keeps returning 0 while inA still delivers; the loop
        // ends only when both are empty.
        if (na == 0 && nb == 0)
            break;
    }
    EXPECT_EQ(gotA, a);
    EXPECT_EQ(gotB, b);
}

TEST_F(CompressedFileTest, FormattedLinesAreCompressed)
{
    CompressedFile out;
    ASSERT_EQ(out.open(nativePath(dir.file("f.qzi")), true, true, false, kAnyFileType), kFileOk);
    const std::string h = header();
    out.finishCompression(h.data(), kHeaderSize);
    // The result counts the 14 characters of the tag and the line end, but not the two spaces of
    // indentation in front.
    EXPECT_EQ(writeFormattedLine(out, 1, "<%s>", "QwSS_Program"), 15);
    // The terminating zero is written and counted too, which is why expected gets one appended as
    // a character.
    EXPECT_EQ(out.writeCString("end"), 4);
    ASSERT_EQ(out.close(), 1);
    const std::string expected = std::string("  <QwSS_Program>\nend") + '\0';
    EXPECT_EQ(inflateAll(readFileBytes(dir.file("f.qzi")).substr(kHeaderSize), expected.size()), expected);
}

TEST_F(CompressedFileTest, RawBytesAfterCompressedTextStartANewStream)
{
    CompressedFile out;
    ASSERT_EQ(out.open(nativePath(dir.file("two.bin")), true, true, false, kAnyFileType), kFileOk);
    EXPECT_EQ(out.write("first", 5), 5);
    // Ends the first zlib stream and puts the four bytes behind it as they are; the next write
    // begins a second stream.
    EXPECT_EQ(out.finishCompression("RAW!", 4), 4);
    EXPECT_EQ(out.write("second", 6), 6);
    ASSERT_EQ(out.close(), 1);

    CompressedFile in;
    ASSERT_EQ(in.open(nativePath(dir.file("two.bin")), false, false, false, kAnyFileType), kFileOk);
    char buffer[16];
    // Reading stops at the end of the first zlib stream, so neither the raw bytes nor the second
    // stream come out.
    EXPECT_EQ(in.read(buffer, 16), 5);
    EXPECT_EQ(std::string(buffer, 5), "first");
    EXPECT_EQ(in.inflateState(), CompressedFile::InflateState::Finished);
}

TEST_F(CompressedFileTest, AFailedSaveKeepsThePreviousPatch)
{
    writePatch(dir.file("p.qzi"), "previous patch\n");
    const std::string previous = readFileBytes(dir.file("p.qzi"));
    std::mt19937 random(11);
    std::string text(300000, '\0');
    for (char& c : text)
        c = static_cast<char>(random());

    CompressedFile out;
    ASSERT_EQ(out.open(nativePath(dir.file("p.qzi")), true, true, false, kAnyFileType), kFileOk);
    const std::string h = header();
    out.finishCompression(h.data(), kHeaderSize);
    int result = 0;
    {
        // Random data cannot be packed into 65536 bytes, so writing has to fail part of the way
        // through. The close is inside this scope too, so it also runs under the limit.
        FileSizeLimit limit(65536);
        ASSERT_TRUE(limit.active());
        for (size_t at = 0; at < text.size(); at += 1000)
            result = out.write(text.data() + at, 1000);
        // result keeps only the value of the last call, so this also shows that writes after the
        // failure go on returning 0.
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(out.writeFailed());
        EXPECT_EQ(out.close(), 0);
    }
    // The new data must not take the place of the old file before a close has succeeded.
    EXPECT_EQ(readFileBytes(dir.file("p.qzi")), previous);
}

TEST_F(CompressedFileTest, AFailureWhileFinishingIsReportedByClose)
{
    writePatch(dir.file("p.qzi"), "previous patch\n");
    const std::string previous = readFileBytes(dir.file("p.qzi"));
    CompressedFile out;
    ASSERT_EQ(out.open(nativePath(dir.file("p.qzi")), true, true, false, kAnyFileType), kFileOk);
    const std::string h = header();
    out.finishCompression(h.data(), kHeaderSize);
    const std::string text = patchText(100);
    // Small enough to stay inside the deflater until the stream is finished.
    ASSERT_EQ(out.write(text.data(), static_cast<int>(text.size())), static_cast<int>(text.size()));
    // The limit equals the header length, so the first bytes to exceed it are the compressed ones
    // that close pushes out.
    FileSizeLimit limit(kHeaderSize);
    ASSERT_TRUE(limit.active());
    EXPECT_EQ(out.close(), 0);
    // The system gives EFBIG for a write past the size limit, and the code has to remain available
    // after close.
    EXPECT_EQ(out.writeError(), EFBIG);
    EXPECT_EQ(readFileBytes(dir.file("p.qzi")), previous);
}

} // namespace
