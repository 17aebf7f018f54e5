/*
 * Runs the compressed stream over a growing block of memory in place of a file on disk, with a
 * fake memory scope that can make allocations fail on demand. A writer opens without data, sends a
 * raw header and then text, and closes; the finished bytes stay available through data and
 * dataSize until the next open. A reader works on its own copy of the bytes and takes the raw
 * header before the text. The remaining tests cover block growth, clamped positions, refused calls
 * and damaged input.
 */
#include "gp/CompressedMemoryFile.h"

#include "support/FakeSampleMemory.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <zlib.h>

namespace {

constexpr int kMemoryHeaderSize = 36;

// Returns one line per slot and no declaration line, so the number of line ends equals the
// argument.
std::string stateText(int lines)
{
    std::string text;
    for (int i = 0; i < lines; ++i)
        text += "<V name=\"slot" + std::to_string(i) + "\" value=\"" + std::to_string(i * 3) + "\"/>\n";
    return text;
}

class CompressedMemoryFileTest : public ::testing::Test {
protected:
    // Header raw, then the text in small compressed pieces; the finished
    // bytes.
    std::string writeState(CompressedMemoryFile& file, const std::string& text)
    {
        EXPECT_EQ(file.openMemory(nullptr, 0, true), kFileOk);
        const std::string header(kMemoryHeaderSize, 'H');
        EXPECT_EQ(file.finishCompression(header.data(), kMemoryHeaderSize), kMemoryHeaderSize);
        for (size_t at = 0; at < text.size(); at += 13) {
            const int n = static_cast<int>(std::min<size_t>(13, text.size() - at));
            EXPECT_EQ(file.write(text.data() + at, n), n);
        }
        EXPECT_EQ(file.close(), 1);
        // The bytes are complete only after close has ended the zlib stream. Returning a string
        // copy lets them outlive the next open of the same file.
        return std::string(reinterpret_cast<const char*>(file.data()), static_cast<size_t>(file.dataSize()));
    }

    // As a fixture member it is in place before a test body creates its files and goes away after
    // they are destroyed.
    FakeSampleMemoryScope memory;
};

TEST_F(CompressedMemoryFileTest, RoundTrip)
{
    const std::string text = stateText(3000);
    CompressedMemoryFile out;
    const std::string bytes = writeState(out, text);
    ASSERT_GT(bytes.size(), static_cast<size_t>(kMemoryHeaderSize));
    EXPECT_EQ(bytes.substr(0, kMemoryHeaderSize), std::string(kMemoryHeaderSize, 'H'));

    std::string inflated(text.size() + 1, '\0');
    uLongf inflatedSize = static_cast<uLongf>(inflated.size());
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(inflated.data()), &inflatedSize,
                         reinterpret_cast<const Bytef*>(bytes.data() + kMemoryHeaderSize),
                         static_cast<uLong>(bytes.size() - kMemoryHeaderSize)),
              Z_OK);
    EXPECT_EQ(inflated.substr(0, inflatedSize), text);

    std::string copy = bytes;
    CompressedMemoryFile in;
    ASSERT_EQ(in.openMemory(copy.data(), static_cast<int>(copy.size()), false), kFileOk);
    copy.assign(copy.size(), '\0'); // the file keeps its own copy
    char header[kMemoryHeaderSize];
    ASSERT_EQ(in.readRawBytes(header, kMemoryHeaderSize), kMemoryHeaderSize);
    // The count runs over the whole text and must rewind, since the read below expects it from the
    // first line.
    EXPECT_EQ(in.countLines(kMemoryHeaderSize), 3000);
    std::string back(text.size() + 10, '\0');
    // Asking for 10 bytes more than there are makes the read run into the end of the zlib stream,
    // so the state can become Finished.
    EXPECT_EQ(in.read(back.data(), static_cast<int>(back.size())), static_cast<int>(text.size()));
    back.resize(text.size());
    EXPECT_EQ(back, text);
    EXPECT_EQ(in.inflateState(), CompressedFile::InflateState::Finished);
    EXPECT_EQ(in.write("x", 1), 0); // opened for reading
    EXPECT_EQ(in.close(), 1);
}

// A stream whose packed bytes run to several of the reader's pieces, read in
// pieces of an odd length, comes back whole.
TEST_F(CompressedMemoryFileTest, LongStreamReadsBackAcrossPieces)
{
    std::mt19937 random(7);
    std::string text(200000, '\0');
    // A random letter out of 26 carries about 4.7 bits, so the text packs to roughly 117000 bytes;
    // repetitive text would shrink to a fraction of that.
    for (char& c : text)
        c = static_cast<char>('a' + random() % 26);
    CompressedMemoryFile out;
    std::string bytes = writeState(out, text);
    // Unless the packed bytes exceed several buffers, the reads below would not cross from one
    // input piece to the next.
    ASSERT_GT(bytes.size(), static_cast<size_t>(3 * CompressedFile::kBufferSize));

    CompressedMemoryFile in;
    ASSERT_EQ(in.openMemory(bytes.data(), static_cast<int>(bytes.size()), false), kFileOk);
    char header[kMemoryHeaderSize];
    ASSERT_EQ(in.readRawBytes(header, kMemoryHeaderSize), kMemoryHeaderSize);
    std::string back;
    char piece[777];
    // 257 full pieces of 777 and one of 311 make up the 200000 bytes, and the 0 after them ends
    // the loop.
    for (int got; (got = in.read(piece, sizeof piece)) > 0;)
        back.append(piece, static_cast<size_t>(got));
    EXPECT_EQ(back, text);
    EXPECT_EQ(in.inflateState(), CompressedFile::InflateState::Finished);
    EXPECT_EQ(in.close(), 1);
}

TEST_F(CompressedMemoryFileTest, BlockGrowsByDoubling)
{
    CompressedMemoryFile file;
    ASSERT_EQ(file.openMemory(nullptr, 0, true), kFileOk);
    EXPECT_EQ(file.blockSize(), 2048u);
    const std::string raw(2500, 'r');
    // 2500 bytes need one doubling, from 2048 to 4096; the second 2500 make 5000 and need 8192.
    EXPECT_EQ(file.finishCompression(raw.data(), 2500), 2500);
    EXPECT_EQ(file.blockSize(), 4096u);
    EXPECT_EQ(file.finishCompression(raw.data(), 2500), 2500);
    EXPECT_EQ(file.blockSize(), 8192u);
    EXPECT_EQ(file.close(), 1);
    // The data size counts the bytes written, not the 8192 of the block.
    EXPECT_EQ(file.dataSize(), 5000);
    EXPECT_EQ(file.data()[0], 'r');
}

TEST_F(CompressedMemoryFileTest, PositionsAreClamped)
{
    const std::string bytes(100, 'b');
    CompressedMemoryFile file;
    EXPECT_EQ(file.seek(5, false), kFileOk); // closed: nothing moves
    EXPECT_EQ(file.tell(), 0u);
    EXPECT_TRUE(file.atEnd());
    ASSERT_EQ(file.openMemory(bytes.data(), 100, false), kFileOk);
    EXPECT_EQ(file.size(), 100u);
    // A seek out of range reports an error but still moves, to the nearest valid position.
    EXPECT_EQ(file.seek(-1, false), kFilePositionNotSet);
    EXPECT_EQ(file.tell(), 0u);
    EXPECT_EQ(file.seek(60, false), kFileOk);
    // 60 + 50 would be 110, so the position stops at the end, 100.
    EXPECT_EQ(file.seek(50, true), kFilePositionNotSet);
    EXPECT_EQ(file.tell(), 100u);
    EXPECT_TRUE(file.atEnd());
    EXPECT_EQ(file.seek(-30, true), kFileOk);
    char buffer[50];
    // Going back 30 from 100 leaves 30 bytes to read, fewer than the 50 asked for.
    EXPECT_EQ(file.readRawBytes(buffer, 50), 30);
}

TEST_F(CompressedMemoryFileTest, RawBytesAreOnlyAppended)
{
    CompressedMemoryFile file;
    ASSERT_EQ(file.openMemory(nullptr, 0, true), kFileOk);
    EXPECT_EQ(file.rawWrite("abcd", 4), 4);
    file.seek(1, false);
    // Position 1 lies inside the four bytes already written, so the write is refused and nothing
    // is overwritten.
    EXPECT_EQ(file.rawWrite("x", 1), 0);
    file.seek(0, true);
    // Moves from 1 by 3 to the end at 4, where writing is allowed again.
    file.seek(3, true);
    EXPECT_EQ(file.rawWrite("e", 1), 1);
    file.close();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data()), 5), "abcde");
}

TEST_F(CompressedMemoryFileTest, OpeningByPathIsRefused)
{
    CompressedMemoryFile file;
    EXPECT_EQ(file.open(LocationPath::fromName("x.qzm", false), false, false, false, kAnyFileType), kFileNotSupported);
    EXPECT_EQ(file.close(), 0);
}

TEST_F(CompressedMemoryFileTest, MemoryThatCannotGrowFailsTheWrite)
{
    std::mt19937 random(1);
    std::string noise(100000, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());
    CompressedMemoryFile file;
    memory.system.failAllocationsAfter = 2; // the first block and one growth
    ASSERT_EQ(file.openMemory(nullptr, 0, true), kFileOk);
    int result = 1;
    // The deflater can hold data back, so the failure may surface some writes after the block is
    // full; the loop runs until a write returns 0.
    for (size_t at = 0; at < noise.size() && result != 0; at += 1000)
        result = file.write(noise.data() + at, 1000);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(file.writeFailed());
    EXPECT_EQ(file.close(), 0);
    // Even after a failed growth the data size must stay within the block, or whoever copies the
    // data would read past its end.
    EXPECT_LE(static_cast<size_t>(file.dataSize()), file.blockSize());
}

TEST_F(CompressedMemoryFileTest, OpenFailures)
{
    CompressedMemoryFile file;
    EXPECT_EQ(file.openMemory(nullptr, 10, false), kFileSystemError);
    EXPECT_EQ(file.openMemory("x", -1, false), kFileSystemError);
    EXPECT_FALSE(file.isOpen());
    memory.system.failAllocationsAfter = 0;
    EXPECT_EQ(file.openMemory(nullptr, 0, true), kFileSystemError);
    // Opening for reading needs memory too, for the copy of the bytes.
    EXPECT_EQ(file.openMemory("abc", 3, false), kFileSystemError);
    EXPECT_FALSE(file.isOpen());
}

TEST_F(CompressedMemoryFileTest, DamagedStateReportsItself)
{
    CompressedMemoryFile out;
    std::string bytes = writeState(out, stateText(200));
    // The cut keeps the raw header at the front and loses the end of the zlib stream.
    bytes.resize(bytes.size() / 2);
    CompressedMemoryFile in;
    ASSERT_EQ(in.openMemory(bytes.data(), static_cast<int>(bytes.size()), false), kFileOk);
    char header[kMemoryHeaderSize];
    in.readRawBytes(header, kMemoryHeaderSize);
    std::string text(100000, '\0');
    const int got = in.read(text.data(), static_cast<int>(text.size()));
    EXPECT_LT(got, 100000);
    EXPECT_EQ(in.inflateState(), CompressedFile::InflateState::Truncated);

    CompressedMemoryFile empty;
    // Empty input opens without an error; the first read is what reveals that the stream is
    // missing.
    ASSERT_EQ(empty.openMemory(nullptr, 0, false), kFileOk);
    EXPECT_EQ(empty.read(text.data(), 10), 0);
    EXPECT_EQ(empty.inflateState(), CompressedFile::InflateState::Truncated);
}

TEST_F(CompressedMemoryFileTest, BytesStayUntilTheNextOpen)
{
    CompressedMemoryFile file;
    const std::string first = writeState(file, "first\n");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data()), static_cast<size_t>(file.dataSize())), first);
    // The second open starts over with an empty block, so the earlier bytes survive only in the
    // string first.
    const std::string second = writeState(file, "second\n");
    EXPECT_NE(first, second);
}

} // namespace
