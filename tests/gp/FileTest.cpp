/*
 * Runs File against real files in a temporary folder, checking both its return values and the
 * bytes on disk. The flags of open() select writing, creating and random access, in that order. A
 * created file collects its data apart from the target and takes the target's place at close, so
 * several tests look at the folder before and after closing. A failed write is remembered until
 * then and makes close() return 0. The last tests cover the line writer built on top of File and
 * the packing of type codes.
 */
#include "gp/File.h"

#include "support/FileBytes.h"
#include "support/FileSizeLimit.h"
#include "support/NativePath.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Counts the direct entries of a folder, hidden ones included, without "." and "..". A temporary
// file left by a save would raise the number.
int entriesIn(const std::string& folder)
{
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++n;
    return n;
}

class FileTest : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(FileTest, ReadsWhatIsThere)
{
    writeFileBytes(dir.file("a.bin"), "0123456789");
    File file;
    ASSERT_EQ(file.open(nativePath(dir.file("a.bin")), false, false, false, kAnyFileType), kFileOk);
    EXPECT_TRUE(file.isOpen());
    EXPECT_EQ(file.size(), 10u);
    char buffer[16] = {};
    EXPECT_EQ(file.read(buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    EXPECT_EQ(file.tell(), 4u);
    // With true the offset is relative: 4 + 2 = 6, which leaves 4 of the 10 bytes for the read of
    // 16 that follows. With false, as further down, it counts from the start.
    EXPECT_EQ(file.seek(2, true), kFileOk);
    EXPECT_EQ(file.read(buffer, 16), 4); // a short count means the end
    EXPECT_EQ(std::string(buffer, 4), "6789");
    EXPECT_TRUE(file.atEnd());
    EXPECT_EQ(file.seek(1, false), kFileOk);
    EXPECT_FALSE(file.atEnd());
    EXPECT_TRUE(file.location().equals(nativePath(dir.file("a.bin")), true));
    EXPECT_EQ(file.close(), 1);
    EXPECT_TRUE(file.location().isEmpty());
}

TEST_F(FileTest, OpenResultCodes)
{
    writeFileBytes(dir.file("a.bin"), "abc");
    File file;
    ASSERT_EQ(file.open(nativePath(dir.file("a.bin")), false, false, false, kAnyFileType), kFileOk);
    // The check for an open file comes before the path is looked at: "other" does not exist, yet
    // the answer is not a system error, and the open file is left undisturbed.
    EXPECT_EQ(file.open(nativePath(dir.file("other")), false, false, false, kAnyFileType), kFileAlreadyOpen);
    char c = 0;
    EXPECT_EQ(file.read(&c, 1), 1); // the first file is still the open one
    EXPECT_EQ(c, 'a');
    file.close();

    // Builds a path that goes on inside a monolith file. Such an entry has no file of its own on
    // disk, so open() refuses it and keeps no location.
    LocationPath entry = nativePath(dir.path() + "/");
    entry.appendElement(LocationPathElement(kElementMonolithRoot, "lib.qzs"));
    entry.append(LocationPath::fromName("x.wav", false));
    EXPECT_EQ(file.open(entry, false, false, false, kAnyFileType), kFileNotFileSystem);
    EXPECT_TRUE(file.location().isEmpty());

    EXPECT_EQ(file.open(nativePath(dir.file("missing")), false, false, false, kAnyFileType), kFileSystemError);
    EXPECT_EQ(file.lastError(), static_cast<uint32_t>(ENOENT));
    EXPECT_EQ(file.openStatus(), kFileSystemError);
    EXPECT_FALSE(file.isOpen());
    EXPECT_FALSE(file.location().isEmpty()); // kept until the next close or open
    file.close();
    EXPECT_TRUE(file.location().isEmpty());

    // A folder cannot be opened as a file, whether or not its path ends in a separator. No close()
    // is needed between these calls, since a failed open leaves the object closed.
    EXPECT_EQ(file.open(nativePath(dir.path() + "/"), false, false, false, kAnyFileType), kFileSystemError);
    EXPECT_EQ(file.open(nativePath(dir.path()), false, false, false, kAnyFileType), kFileSystemError);
    EXPECT_EQ(file.lastError(), static_cast<uint32_t>(EISDIR));

    // A successful open clears the error left by the failed one.
    ASSERT_EQ(file.open(nativePath(dir.file("a.bin")), false, false, false, kAnyFileType), kFileOk);
    EXPECT_EQ(file.lastError(), 0u);
    EXPECT_EQ(file.openStatus(), kFileOk);
}

TEST_F(FileTest, VolumeGeometry)
{
    writeFileBytes(dir.file("a.bin"), "abc");
    File file;
    ASSERT_EQ(file.open(nativePath(dir.file("a.bin")), false, false, false, kAnyFileType), kFileOk);
    EXPECT_GE(file.bytesPerSector(), 512u);
    EXPECT_GE(file.bytesPerCluster(), file.bytesPerSector());
    file.close();

    // A relative location is not asked about.
    File relative;
    // The open fails on purpose: the sizes are asked for afterwards and fall back to 512, unlike
    // the 0 of an object that was never opened.
    EXPECT_EQ(relative.open(nativePath("gw-surely-missing-file.bin"), false, false, false, kAnyFileType),
              kFileSystemError);
    EXPECT_EQ(relative.bytesPerSector(), 512u);
    EXPECT_EQ(relative.bytesPerCluster(), 512u);
}

TEST_F(FileTest, ClosedFileAnswers)
{
    File file;
    EXPECT_FALSE(file.isOpen());
    EXPECT_TRUE(file.atEnd());
    EXPECT_EQ(file.size(), 0u);
    // Position 0 would be a valid answer for an open file, so a closed one gives the largest
    // 32-bit value.
    EXPECT_EQ(file.tell(), 0xFFFFFFFFu);
    EXPECT_EQ(file.close(), 0);
    char c;
    EXPECT_EQ(file.read(&c, 1), 0);
    EXPECT_EQ(file.write("x", 1), 0);
    EXPECT_EQ(file.countLines(0), 0);
    EXPECT_EQ(file.indentWidth(), 2);
    EXPECT_EQ(file.bytesPerSector(), 0u);
    EXPECT_FALSE(file.randomAccessUsed());
}

TEST_F(FileTest, ReadWriteAndSeekEdgeCases)
{
    writeFileBytes(dir.file("a.bin"), "abcdef");
    File file;
    ASSERT_EQ(file.open(nativePath(dir.file("a.bin")), true, false, false, kAnyFileType), kFileOk);
    char buffer[4];
    // A nonzero third argument makes the read return 0 without moving the position, as the next
    // line confirms.
    EXPECT_EQ(file.read(buffer, 2, 1), 0); // reserved argument set: nothing
    EXPECT_EQ(file.tell(), 0u);
    EXPECT_EQ(file.read(buffer, -3), 0);
    EXPECT_EQ(file.write("zz", 0), 0);
    EXPECT_EQ(file.seek(-1, false), kFilePositionNotSet);
    // The position is still 0 here, so a relative step of -1 would also land before the start.
    EXPECT_EQ(file.seek(-1, true), kFilePositionNotSet);
    EXPECT_EQ(file.seek(2, false), kFileOk);
    // Overwrites bytes 2 and 3, "cd", and leaves the length at 6; opening for writing without
    // create does not truncate.
    EXPECT_EQ(file.write("XY", 2), 2); // in place, without create
    EXPECT_EQ(file.close(), 1);
    EXPECT_EQ(readFileBytes(dir.file("a.bin")), "abXYef");
}

TEST_F(FileTest, WriteOnAReadOnlyFileFailsAndCloseSaysSo)
{
    writeFileBytes(dir.file("a.bin"), "abc");
    File file;
    ASSERT_EQ(file.open(nativePath(dir.file("a.bin")), false, false, false, kAnyFileType), kFileOk);
    EXPECT_EQ(file.write("x", 1), 0);
    EXPECT_TRUE(file.writeFailed());
    // Reading would still work, but one failed write is enough for close() to report failure.
    EXPECT_EQ(file.close(), 0);
    EXPECT_EQ(readFileBytes(dir.file("a.bin")), "abc");
}

TEST_F(FileTest, RandomAccessWithoutCacheFallsBackWhereTheFileSystemRefuses)
{
    std::string data(10000, 0);
    // Neighbouring bytes differ, so a slightly shifted read is noticed: byte 1001 is 7007 % 256 =
    // 95. The pattern repeats every 256 bytes.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    writeFileBytes(dir.file("r.bin"), data);
    // This switch is global. It is set back right after open() and before the ASSERT, which would
    // otherwise leave the function with the switch still on.
    disableOSDiskCache = true;
    File file;
    const int result = file.open(nativePath(dir.file("r.bin")), false, false, true, kAnyFileType);
    disableOSDiskCache = false;
    ASSERT_EQ(result, kFileOk);
    EXPECT_TRUE(file.randomAccessUsed());
    // Unaligned offset, size and buffer still read.
    char buffer[8];
    ASSERT_EQ(file.seek(1001, false), kFileOk);
    ASSERT_EQ(file.read(buffer + 1, 5), 5);
    EXPECT_EQ(std::string(buffer + 1, 5), data.substr(1001, 5));
}

TEST_F(FileTest, CreateReplacesTheOldFileOnlyAtClose)
{
    writeFileBytes(dir.file("p.txt"), "old contents");
    ::chmod(dir.file("p.txt").c_str(), 0640);
    File file;
    ASSERT_EQ(file.open(nativePath(dir.file("p.txt")), true, true, false, makeTypeCode("QwKI")), kFileOk);
    EXPECT_EQ(file.write("new", 3), 3);
    // The path still shows the old contents while the new data is being written; size() already
    // speaks of the new file.
    EXPECT_EQ(readFileBytes(dir.file("p.txt")), "old contents");
    EXPECT_EQ(file.size(), 3u);
    EXPECT_EQ(file.seek(0, false), kFileOk); // created files can be read back and rewritten
    EXPECT_EQ(file.write("N", 1), 1);
    EXPECT_EQ(file.close(), 1);
    EXPECT_EQ(readFileBytes(dir.file("p.txt")), "New");
    struct stat st;
    ASSERT_EQ(::stat(dir.file("p.txt").c_str(), &st), 0);
    // The mask drops the file type bits. The replacement is a different file, so the 0640 of the
    // old one has to be carried over to it.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(entriesIn(dir.path()), 1); // no temporary file left behind
}

TEST_F(FileTest, CreateMakesANewFileAndEmptyFiles)
{
    File file;
    ASSERT_EQ(file.open(nativePath(dir.file("new.bin")), true, true, false, kAnyFileType), kFileOk);
    // Closing without a single write still puts an empty file in place.
    EXPECT_EQ(file.close(), 1);
    ASSERT_TRUE(std::filesystem::exists(dir.file("new.bin")));
    EXPECT_EQ(std::filesystem::file_size(dir.file("new.bin")), 0u);
}

TEST_F(FileTest, CreateFailsInAMissingFolderOrOverAFolder)
{
    File file;
    EXPECT_EQ(file.open(nativePath(dir.file("nope/x.bin")), true, true, false, kAnyFileType), kFileSystemError);
    EXPECT_EQ(file.lastError(), static_cast<uint32_t>(ENOENT));
    // A folder in the way must make open() fail, not be replaced at close.
    std::filesystem::create_directory(dir.file("sub"));
    EXPECT_EQ(file.open(nativePath(dir.file("sub")), true, true, false, kAnyFileType), kFileSystemError);
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("sub")));
}

TEST_F(FileTest, CreateThroughALinkReplacesTheLinkedFile)
{
    writeFileBytes(dir.file("real.txt"), "old");
    // Renaming the finished file onto the link's own path would replace the link and leave
    // real.txt old, so the link has to be followed first.
    std::filesystem::create_symlink(dir.file("real.txt"), dir.file("link.txt"));
    File file;
    ASSERT_EQ(file.open(nativePath(dir.file("link.txt")), true, true, false, kAnyFileType), kFileOk);
    file.write("new", 3);
    EXPECT_EQ(file.close(), 1);
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.txt")));
    EXPECT_EQ(readFileBytes(dir.file("real.txt")), "new");
}

TEST_F(FileTest, DestructionCommitsAnOpenCreatedFile)
{
    {
        // The inner block ends the object's life without a close(), so the destructor has to do
        // the replacing before the file is read below.
        File file;
        ASSERT_EQ(file.open(nativePath(dir.file("d.txt")), true, true, false, kAnyFileType), kFileOk);
        file.write("done", 4);
    }
    EXPECT_EQ(readFileBytes(dir.file("d.txt")), "done");
}

TEST_F(FileTest, AFailedSaveLeavesTheOldFileIntact)
{
    const std::string old(1000, 'o');
    writeFileBytes(dir.file("p.qzi"), old);
    const std::string data(100000, 'n');
    File file;
    ASSERT_EQ(file.open(nativePath(dir.file("p.qzi")), true, true, false, kAnyFileType), kFileOk);
    int written = 0;
    {
        // The limit of 32768 bytes cuts off the write of 100000 and lasts until the end of this
        // block. The old file, with 1000 bytes, is well below it.
        FileSizeLimit limit(32768);
        ASSERT_TRUE(limit.active());
        written = file.write(data.data(), static_cast<int>(data.size()));
    }
    EXPECT_LT(written, static_cast<int>(data.size()));
    EXPECT_TRUE(file.writeFailed());
    EXPECT_EQ(file.writeError(), EFBIG);
    EXPECT_EQ(file.write("more", 4), 4); // later writes succeed, yet the save stays failed
    // The later 4 bytes went through, but the data has a gap, so the target is not replaced and
    // the temporary file is removed.
    EXPECT_EQ(file.close(), 0);
    EXPECT_EQ(readFileBytes(dir.file("p.qzi")), old);
    EXPECT_EQ(entriesIn(dir.path()), 1);
}

TEST_F(FileTest, WriteCString)
{
    File file;
    ASSERT_EQ(file.open(nativePath(dir.file("c.bin")), true, true, false, kAnyFileType), kFileOk);
    EXPECT_EQ(file.writeCString("abc"), 4);
    const std::string longText(5000, 'q');
    EXPECT_EQ(file.writeCString(longText.c_str()), 5001);
    EXPECT_EQ(file.writeCString(nullptr), 1);
    file.close();
    // The terminator is written as well: 3 + 1, 5000 + 1, and a lone zero for null. The two zeros
    // at the end are the one closing the long text and the one for null.
    EXPECT_EQ(readFileBytes(dir.file("c.bin")), std::string("abc\0", 4) + longText + std::string(2, '\0'));

    File readOnly;
    ASSERT_EQ(readOnly.open(nativePath(dir.file("c.bin")), false, false, false, kAnyFileType), kFileOk);
    EXPECT_EQ(readOnly.writeCString("abc"), -1);
}

TEST_F(FileTest, CountLinesKeepsThePosition)
{
    writeFileBytes(dir.file("l.txt"), "a\nb\n");
    File file;
    ASSERT_EQ(file.open(nativePath(dir.file("l.txt")), false, false, false, kAnyFileType), kFileOk);
    file.seek(1, false);
    // The argument is the offset to count from. The newlines sit at 1 and 3, so 0 gives 2, 2 gives
    // 1 and 4 gives 0, wherever the current position is.
    EXPECT_EQ(file.countLines(0), 2);
    EXPECT_EQ(file.tell(), 1u);
    EXPECT_EQ(file.countLines(2), 1);
    EXPECT_EQ(file.countLines(4), 0);
    EXPECT_EQ(file.tell(), 1u);

    std::string many;
    for (int i = 0; i < 20000; ++i)
        many += "line\n";
    writeFileBytes(dir.file("m.txt"), many);
    File big;
    ASSERT_EQ(big.open(nativePath(dir.file("m.txt")), false, false, false, kAnyFileType), kFileOk);
    EXPECT_EQ(big.countLines(0), 20000);
}

TEST_F(FileTest, WriteFormattedLineIndents)
{
    // The indent is depth times width, 3 * 2 = 6 spaces, and a negative depth counts as none. The
    // return value leaves the indent out: "x=7" and the newline make 4 in each row.
    const struct {
        int depth;
        int indentWidth;
        const char* expected;
    } cases[] = {
        {3, 2, "      x=7\n"},
        {0, 2, "x=7\n"},
        {2, 0, "x=7\n"},
        {-1, 2, "x=7\n"},
        {1, 70, nullptr}, // 70 spaces: wider than one block of spaces
    };
    for (const auto& c : cases) {
        // Labels a failure with the row: depth 3 and width 2 show as 302.
        SCOPED_TRACE(c.depth * 100 + c.indentWidth);
        File file;
        ASSERT_EQ(file.open(nativePath(dir.file("f.txt")), true, true, false, kAnyFileType), kFileOk);
        file.setIndentWidth(c.indentWidth);
        EXPECT_EQ(writeFormattedLine(file, c.depth, "x=%d", 7), 4);
        ASSERT_EQ(file.close(), 1);
        const std::string expected = c.expected ? c.expected : std::string(70, ' ') + "x=7\n";
        EXPECT_EQ(readFileBytes(dir.file("f.txt")), expected);
    }
}

TEST_F(FileTest, WriteFormattedLineTakesLinesOfAnyLength)
{
    String name;
    std::string raw;
    // Yields the bytes 0xC0 to 0xDF, which are all outside ASCII, so each one is escaped: 300 * 6
    // = 1800 characters.
    for (int i = 0; i < 300; ++i)
        raw += static_cast<char>(0xC0 + i % 32);
    name = String(raw.c_str());
    name.escapeXml(); // 6 characters per byte
    ASSERT_EQ(name.length(), 1800);

    const std::string huge(100000, 'h');
    File file;
    ASSERT_EQ(file.open(nativePath(dir.file("long.txt")), true, true, false, kAnyFileType), kFileOk);
    // The fixed text is 22 characters before the value and 3 after it, and the newline makes 26.
    // The 4 spaces of indent are not counted.
    EXPECT_EQ(writeFormattedLine(file, 2, "<V name=\"file\" value=\"%s\"/>", name.c_str()), 1800 + 26);
    EXPECT_EQ(writeFormattedLine(file, 1, "%s", huge.c_str()), 100001);
    // A short line after the huge one shows that nothing of the longer text is carried over.
    EXPECT_EQ(writeFormattedLine(file, 0, "%s", "short"), 6);
    ASSERT_EQ(file.close(), 1);
    const std::string expected = "    <V name=\"file\" value=\"" + std::string(name.c_str()) + "\"/>\n  " + huge + "\nshort\n";
    EXPECT_EQ(readFileBytes(dir.file("long.txt")), expected);
}

TEST_F(FileTest, WriteFormattedLineWritesNumbersInTheCLocale)
{
    const char* german = std::setlocale(LC_ALL, "de_DE.UTF-8");
    if (!german)
        german = std::setlocale(LC_ALL, "fr_FR.UTF-8");
    // A setlocale call that fails changes nothing, so skipping here leaves the process in its
    // former locale.
    if (!german)
        GTEST_SKIP() << "no locale with a decimal comma installed";
    File file;
    ASSERT_EQ(file.open(nativePath(dir.file("n.txt")), true, true, false, kAnyFileType), kFileOk);
    writeFormattedLine(file, 0, "%.2f", 0.5);
    file.close();
    // The locale belongs to the whole process, so it is set back before the check. Under a decimal
    // comma plain printf formatting would give "0,50".
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(readFileBytes(dir.file("n.txt")), "0.50\n");
}

TEST(TypeCodeTest, FirstCharacterIsMostSignificant)
{
    // The codes of W, A, V and E are 57, 41, 56 and 45 in hex, packed from the top byte down,
    // whatever the byte order of the machine.
    EXPECT_EQ(makeTypeCode("WAVE"), 0x57415645u);
    EXPECT_EQ(kAnyFileType, 0x58585858u);
}

} // namespace
