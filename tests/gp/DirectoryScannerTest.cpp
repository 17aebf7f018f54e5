/*
 * Runs the delete, move, folder creation, existence, file time and drive type calls, and then the
 * directory scanner, mostly against real files in a temporary folder. nativePath turns a plain
 * path string into the LocationPath that these calls take, and the results are checked both by
 * status code and by looking at the disk through std::filesystem. A scanner is driven in a fixed
 * order: open with an optional pattern, next until it stops returning kFileOk, then close before
 * it is opened on something else. Pattern matching is also tested directly on strings, with no
 * folder involved.
 */
#include "gp/DirectoryScanner.h"

#include "support/FileBytes.h"
#include "support/NativePath.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileSystem.h"

namespace {

void touch(const std::string& file, const std::string& contents = "x")
{
    writeFileBytes(file, contents);
}

class FileOperationsTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so names such as "a" or "startup.qzm"
    // can be reused without clashing.
    TempDir dir;
};

TEST_F(FileOperationsTest, DeleteFile)
{
    touch(dir.file("ro.txt"));
    ::chmod(dir.file("ro.txt").c_str(), 0444);
    // Mode 0444 does not stop the delete: POSIX removal depends on write permission for the
    // folder, not for the file.
    EXPECT_EQ(deleteFile(nativePath(dir.file("ro.txt"))), kFileOk);
    EXPECT_FALSE(std::filesystem::exists(dir.file("ro.txt")));
    EXPECT_EQ(deleteFile(nativePath(dir.file("ro.txt"))), kFileSystemError);
    std::filesystem::create_directory(dir.file("sub"));
    // Folders are refused even when empty, so deleteFile cannot be used to remove a directory.
    EXPECT_EQ(deleteFile(nativePath(dir.file("sub"))), kFileSystemError);
    EXPECT_TRUE(std::filesystem::exists(dir.file("sub")));
}

TEST_F(FileOperationsTest, MoveFileNeverReplaces)
{
    touch(dir.file("startup.qzm"), "new");
    touch(dir.file("startup_disabled.qzm"), "old");
    // The destination comes first and the source second. With both present the move must fail and
    // leave both contents as they were.
    EXPECT_EQ(moveFile(nativePath(dir.file("startup_disabled.qzm")), nativePath(dir.file("startup.qzm"))),
              kFileSystemError);
    EXPECT_EQ(readFileBytes(dir.file("startup.qzm")), "new");
    EXPECT_EQ(readFileBytes(dir.file("startup_disabled.qzm")), "old");

    EXPECT_EQ(deleteFile(nativePath(dir.file("startup_disabled.qzm"))), kFileOk);
    // Once the destination is gone the same call succeeds, and "new" turns up under the disabled
    // name.
    EXPECT_EQ(moveFile(nativePath(dir.file("startup_disabled.qzm")), nativePath(dir.file("startup.qzm"))), kFileOk);
    EXPECT_FALSE(std::filesystem::exists(dir.file("startup.qzm")));
    EXPECT_EQ(readFileBytes(dir.file("startup_disabled.qzm")), "new");

    EXPECT_EQ(moveFile(nativePath(dir.file("b")), nativePath(dir.file("missing"))), kFileSystemError);
}

TEST_F(FileOperationsTest, MoveFolder)
{
    std::filesystem::create_directory(dir.file("a"));
    EXPECT_EQ(moveFile(nativePath(dir.file("b")), nativePath(dir.file("a"))), kFileOk);
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("b")));
}

TEST(RenameNoReplaceTest, RefusesAnExistingFolderAsDestination)
{
    TempDir dir;
    std::filesystem::create_directory(dir.file("a"));
    std::filesystem::create_directory(dir.file("b"));
    int error = 0;
    // The destination is an empty folder on purpose: plain POSIX rename() would replace it without
    // an error, so only a call that truly refuses to replace reports EEXIST here.
    EXPECT_FALSE(platform::renameNoReplace(dir.file("a").c_str(), dir.file("b").c_str(), error));
    EXPECT_EQ(error, EEXIST);
    EXPECT_TRUE(std::filesystem::exists(dir.file("a")));
}

TEST_F(FileOperationsTest, PathExists)
{
    touch(dir.file("f"));
    EXPECT_TRUE(pathExists(nativePath(dir.file("f"))));
    EXPECT_TRUE(pathExists(nativePath(dir.path())));
    // A folder is found with or without its trailing slash, while a LocationPath with no elements
    // counts as not existing.
    EXPECT_TRUE(pathExists(nativePath(dir.path() + "/")));
    EXPECT_FALSE(pathExists(nativePath(dir.file("g"))));
    EXPECT_FALSE(pathExists(LocationPath()));
}

TEST_F(FileOperationsTest, GetFileTime)
{
    // Both halves start at 1 so that the zeros expected for a missing file must have been written
    // by the call.
    uint32_t high = 1;
    uint32_t low = 1;
    getFileTime(nativePath(dir.file("missing")), high, low);
    EXPECT_EQ(high, 0u);
    EXPECT_EQ(low, 0u);

    touch(dir.file("t"));
    constexpr int64_t kSeconds = 1000000000; // 2001-09-09 UTC
    // utimensat takes the access time first and the modification time second. Only the second has
    // 5000 ns, so the result shows which of the two is read.
    struct timespec times[2] = {{kSeconds, 0}, {kSeconds, 5000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.file("t").c_str(), times, 0), 0);
    getFileTime(nativePath(dir.file("t")), high, low);
    // The value counts 100 ns units from 1601, with the Unix seconds first shifted to local time.
    // 5000 ns gives the 50, and the last constant is the distance from 1601 to 1970. With a zero
    // offset the sum is 126444736000000050.
    const int64_t expected = (kSeconds + platform::localTimeOffset(kSeconds)) * 10000000LL + 50 + 116444736000000000LL;
    EXPECT_EQ((static_cast<int64_t>(high) << 32) | low, expected);

    // Later files compare later as one 64-bit value.
    touch(dir.file("u"));
    uint32_t high2 = 0;
    uint32_t low2 = 0;
    getFileTime(nativePath(dir.file("u")), high2, low2);
    EXPECT_GT((uint64_t{high2} << 32) | low2, (uint64_t{high} << 32) | low);
}

TEST(DriveTypeTest, OnlyTheRootDriveExists)
{
    EXPECT_EQ(driveType('Q'), kDriveUnknown);
    EXPECT_EQ(driveType('1'), kDriveUnknown);
    EXPECT_EQ(driveType('c'), driveType('C'));
    // What 'C' reports depends on the machine running the test, so only the range of the result is
    // checked.
    const int kind = driveType('C');
    EXPECT_TRUE(kind >= kDriveUnknown && kind <= kDriveRemote);
}

TEST_F(FileOperationsTest, CreateDirectoryPath)
{
    std::filesystem::create_directory(dir.file("a"));
    // Only "a" exists beforehand, so two missing levels have to be created by one call.
    EXPECT_EQ(createDirectoryPath(nativePath(dir.file("a/b/c/"))), kFileOk);
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("a/b/c")));
    // A folder that exists already is what the caller wanted.
    EXPECT_EQ(createDirectoryPath(nativePath(dir.file("a/b/c/"))), kFileOk);
    // A trailing file element names a folder too.
    EXPECT_EQ(createDirectoryPath(nativePath(dir.file("a/x/y"))), kFileOk);
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("a/x/y")));
    // The root has no folder to create and still counts as success.
    EXPECT_EQ(createDirectoryPath(nativePath("/")), kFileOk);
}

TEST_F(FileOperationsTest, CreateDirectoryPathFailures)
{
    const auto before = std::filesystem::current_path();
    // A relative path must be refused outright rather than resolved against the working directory,
    // which is why the next check looks there for a stray folder.
    EXPECT_EQ(createDirectoryPath(nativePath("gw-relative-folder/x/")), kFilePositionNotSet);
    EXPECT_FALSE(std::filesystem::exists(before / "gw-relative-folder"));

    touch(dir.file("file"));
    // A plain file blocks the path both as the last element and as a parent of a further folder.
    EXPECT_EQ(createDirectoryPath(nativePath(dir.file("file/"))), kFilePositionNotSet);
    EXPECT_EQ(createDirectoryPath(nativePath(dir.file("file/sub/"))), kFilePositionNotSet);

    LocationPath entry = nativePath(dir.path() + "/");
    // An element of kind kElementSf2Root makes the path refusable even though the folder before it
    // exists.
    entry.appendElement(LocationPathElement(kElementSf2Root, "bank.sf2"));
    EXPECT_EQ(createDirectoryPath(entry), kFilePositionNotSet);
}

TEST(AudioExtensionTest, KnownSampleExtensions)
{
    const struct {
        const char* name;
        bool audio;
    } cases[] = {
        {"loop.wav", true}, {"Kick.Aiff", true}, {"a.AIF", true}, {"b.sd2", true}, {"c.rex", true},
        {"d.Rx2", true},    {"e.snd", true},     {"notes.txt", false}, {"noextension", false},
        {"dot.", false},    {"wav", false},      {"x.wav.bak", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Case is ignored and only the text after the last dot counts: "x.wav.bak" is judged by
        // "bak", and "wav" has no dot and so no extension.
        EXPECT_EQ(isAudioFileExtension(nativePath(std::string("/s/") + c.name)), c.audio);
    }
    // The trailing slash makes "x.wav" a folder, and a folder is not audio whatever its name.
    // fileExtension itself returns the text without the dot and in its original case.
    EXPECT_FALSE(isAudioFileExtension(nativePath("/s/x.wav/")));
    EXPECT_EQ(fileExtension(nativePath("/s/x.Wav")), "Wav");
    EXPECT_TRUE(fileExtension(nativePath("/s/x")).isNull());
}

class DirectoryScannerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        touch(dir.file("one.wav"));
        // The upper-case name lets the pattern tests tell case-blind matching from exact matching
        // on a case-sensitive file system.
        touch(dir.file("TWO.WAV"));
        std::filesystem::create_directory(dir.file("sub"));
    }

    // Reads from the scanner's current position to the end, so entries already taken by next are
    // left out. A set is used because the order of a directory listing is not fixed.
    std::set<std::string> listAll(DirectoryScanner& scanner)
    {
        std::set<std::string> names;
        while (scanner.next() == kFileOk)
            names.insert(scanner.currentName().c_str());
        return names;
    }

    TempDir dir;
};

TEST_F(DirectoryScannerTest, ListsEveryEntryOnceWithoutDots)
{
    DirectoryScanner scanner;
    ASSERT_EQ(scanner.open(nativePath(dir.path() + "/"), nullptr), kFileOk);
    EXPECT_EQ(listAll(scanner), (std::set<std::string>{"one.wav", "TWO.WAV", "sub"}));
    // The end is a lasting state: further calls repeat the same status instead of starting again.
    EXPECT_EQ(scanner.next(), kFileNoMoreEntries);
    EXPECT_EQ(scanner.next(), kFileNoMoreEntries);
}

TEST_F(DirectoryScannerTest, PatternsIgnoreCase)
{
    DirectoryScanner scanner;
    ASSERT_EQ(scanner.open(nativePath(dir.path() + "/"), "*.wav"), kFileOk);
    EXPECT_EQ(listAll(scanner), (std::set<std::string>{"one.wav", "TWO.WAV"}));
    // Without this close the next open would be refused, because the scanner still holds the
    // finished listing.
    scanner.close();
    ASSERT_EQ(scanner.open(nativePath(dir.path() + "/"), "*.*"), kFileOk);
    // "*.*" also takes "sub", which has no dot, hence 3 rather than 2.
    EXPECT_EQ(listAll(scanner).size(), 3u);
    scanner.close();
    ASSERT_EQ(scanner.open(nativePath(dir.path() + "/"), "t?o.*"), kFileOk);
    EXPECT_EQ(listAll(scanner), (std::set<std::string>{"TWO.WAV"}));
    scanner.close();
    // A pattern that matches nothing fails at open, not at the first next.
    EXPECT_EQ(scanner.open(nativePath(dir.path() + "/"), "*.aif"), kFileCannotList);
}

TEST_F(DirectoryScannerTest, EntryPathsTellFoldersFromFiles)
{
    DirectoryScanner scanner;
    ASSERT_EQ(scanner.open(nativePath(dir.path() + "/"), nullptr), kFileOk);
    int seen = 0;
    while (scanner.next() == kFileOk) {
        const LocationPath entry = scanner.currentEntryPath();
        const bool folder = std::string(scanner.currentName().c_str()) == "sub";
        EXPECT_EQ(scanner.isDirectory(), folder);
        EXPECT_EQ(entry.isFile(), !folder);
        // The entry path is the opened folder's path plus exactly one element.
        EXPECT_EQ(entry.elementCount(), nativePath(dir.path() + "/").elementCount() + 1);
        EXPECT_TRUE(pathExists(entry));
        ++seen;
    }
    // Guards against a loop that ends early, in which case the checks inside it would hardly have
    // run.
    EXPECT_EQ(seen, 3);
}

TEST_F(DirectoryScannerTest, OpenOnAnOpenScannerKeepsTheListing)
{
    DirectoryScanner scanner;
    ASSERT_EQ(scanner.open(nativePath(dir.path() + "/"), nullptr), kFileOk);
    ASSERT_EQ(scanner.next(), kFileOk);
    EXPECT_EQ(scanner.open(nativePath(dir.file("sub/")), nullptr), kFileNotFileSystem);
    // One of three entries was taken before the refused open, so two must remain.
    EXPECT_EQ(listAll(scanner).size(), 2u);
}

TEST_F(DirectoryScannerTest, RefusedOpens)
{
    DirectoryScanner scanner;
    EXPECT_EQ(scanner.next(), kFileCannotList);
    EXPECT_EQ(scanner.open(nativePath(dir.file("one.wav")), nullptr), kFileCannotList);
    EXPECT_EQ(scanner.open(nativePath("relative/"), nullptr), kFileCannotList);
    EXPECT_EQ(scanner.open(nativePath(dir.file("missing/")), nullptr), kFileCannotList);
    // Failed opens leave the scanner unopened, so next still fails and a new open needs no close
    // first.
    EXPECT_EQ(scanner.next(), kFileCannotList);
    // An empty folder still has "." and "..", so an open for everything works.
    EXPECT_EQ(scanner.open(nativePath(dir.file("sub/")), nullptr), kFileOk);
    // The dot entries let the open succeed but are skipped here, so the end comes at once.
    EXPECT_EQ(scanner.next(), kFileNoMoreEntries);
}

TEST(PatternTest, Wildcards)
{
    const struct {
        const char* name;
        const char* pattern;
        bool match;
    } cases[] = {
        {"a.wav", "*", true},        {"a.wav", "*.*", true},     {"noext", "*.*", true},
        {"a.wav", "*.WAV", true},    {"a.wav", "?.wav", true},   {"ab.wav", "?.wav", false},
        {"a.wav", "a*v", true},      {"a.wav", "*a*a*", true},   {"a.wav", "*b*", false},
        {"", "*", true},             {"x", "", true},            {"abc", "abcd", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.pattern);
        // "?" takes exactly one character, so "ab.wav" fails "?.wav". "*a*a*" finds the "a" at
        // index 0 and the one at index 3 of "a.wav". An empty pattern matches any name, and
        // pattern text left over, as in "abcd" against "abc", is a mismatch.
        EXPECT_EQ(platform::matchesPattern(c.name, c.pattern), c.match);
    }
}

} // namespace
