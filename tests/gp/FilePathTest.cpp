/*
 * Checks how a path text is split into drive, directory, name and extension, and how it is rebuilt
 * after one part is replaced. Windows and POSIX texts are both accepted, and the form found
 * decides which separators count. The path also carries a kind, which steers how the next text is
 * read, and a file type, which follows partly different rules, so tests often check the two
 * separately. A table of fixed cases is backed by random texts compared with a small reference
 * function, and the remaining tests cover the setters, copies and existence.
 */
#include "gp/FilePath.h"

#include "gp/FileType.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <random>
#include <string>

namespace {

class FilePathTest : public ::testing::Test {
protected:
    // SetUp runs before each test of the fixture, so the table is initialised repeatedly within
    // one process.
    void SetUp() override { initFileTypeTable(); }
};

// An empty path already holding the given kind, so that the next text is
// read with it.
FilePath pathOfKind(FilePath::Kind kind)
{
    FilePath p;
    // Each kind is reached through the setter that produces it from an empty path. The placeholder
    // text does not matter, because the setText that follows replaces it while the kind carries
    // over.
    switch (kind) {
    case FilePath::kFile: p.setFileName("x"); break;
    case FilePath::kDirectory: p.setDirectory("/x"); break;
    case FilePath::kVolume: p.setDrive("C:"); break;
    case FilePath::kUndetermined: break;
    }
    EXPECT_EQ(p.kind(), kind);
    return p;
}

// The file type is not part of this text, so tests that care about it compare fileType() as well.
// The brackets make empty parts and stray spaces visible in failure messages.
std::string describe(const FilePath& p)
{
    return "[" + p.fullPath() + "] drive[" + p.drive() + "] dir[" + p.directory() + "] name[" + p.name() + "] ext[" +
           p.extension() + "] kind " + std::to_string(p.kind());
}

// Marks table rows where fileType() must be null; the check turns it into nullptr instead of
// looking it up.
constexpr int kNoType = -1;

TEST_F(FilePathTest, SplitTable)
{
    const struct {
        // Kind the path holds before setText. An undetermined path takes its kind from the text,
        // while a file, directory or volume imposes its own: "/home/u" set on a directory becomes
        // "/home/u/", but is read as a file named "u" otherwise.
        FilePath::Kind kindBefore;
        const char* text;
        // Text after normalisation. Windows forms have "/" turned into "\", except for a volume,
        // which keeps "C:/x" as given.
        const char* full;
        // Either a letter with its colon or the "\\server\share" part, without the separator that
        // follows. It stays empty for POSIX paths, even for "/mnt/c:/x.wav".
        const char* drive;
        // Keeps its closing separator, so the four parts can simply be joined to give the full
        // text.
        const char* directory;
        const char* name;
        // Starts at the last dot of the name and includes it: "archive.tar.gz" gives ".gz" and
        // "x." gives ".". A dot that opens the name does not count, so ".cshrc" is all name, and
        // neither does one in a folder such as "My.Samples".
        const char* extension;
        // An empty text resets the kind to undetermined, even when the path was a directory
        // before.
        FilePath::Kind kind;
        // Directories and volumes get their type from the split, files get none. An empty text
        // leaves the earlier type in place, so the row that starts as a directory ends
        // undetermined but still with the directory type.
        int type;
    } cases[] = {
        // Windows forms from foreign files and old patches
        {FilePath::kUndetermined, "C:\\Samples\\kick.wav", "C:\\Samples\\kick.wav", "C:", "\\Samples\\", "kick", ".wav",
         FilePath::kFile, kNoType},
        {FilePath::kUndetermined, "C:/Samples/kick.wav", "C:\\Samples\\kick.wav", "C:", "\\Samples\\", "kick", ".wav",
         FilePath::kFile, kNoType},
        {FilePath::kUndetermined, "C:\\Samples\\", "C:\\Samples\\", "C:", "\\Samples\\", "", "", FilePath::kDirectory,
         kFileTypeDirectory},
        {FilePath::kUndetermined, "C:", "C:", "C:", "", "", "", FilePath::kVolume, kFileTypeVolume},
        {FilePath::kUndetermined, "C:\\", "C:\\", "C:", "\\", "", "", FilePath::kDirectory, kFileTypeDirectory},
        {FilePath::kUndetermined, "c:/", "c:\\", "c:", "\\", "", "", FilePath::kDirectory, kFileTypeDirectory},
        {FilePath::kUndetermined, "C:kick.wav", "C:kick.wav", "C:", "", "kick", ".wav", FilePath::kFile, kNoType},
        {FilePath::kUndetermined, "\\\\server\\share\\dir\\a.aif", "\\\\server\\share\\dir\\a.aif", "\\\\server\\share",
         "\\dir\\", "a", ".aif", FilePath::kFile, kNoType},
        {FilePath::kUndetermined, "\\\\server\\share", "\\\\server\\share", "\\\\server\\share", "", "", "",
         FilePath::kVolume, kFileTypeVolume},
        {FilePath::kUndetermined, "\\\\server\\share\\", "\\\\server\\share\\", "\\\\server\\share", "\\", "", "",
         FilePath::kDirectory, kFileTypeDirectory},
        {FilePath::kUndetermined, "\\\\server", "\\\\server", "\\\\server", "", "", "", FilePath::kVolume,
         kFileTypeVolume},
        {FilePath::kUndetermined, "//server/share/x.wav", "\\\\server\\share\\x.wav", "\\\\server\\share", "\\", "x",
         ".wav", FilePath::kFile, kNoType},
        {FilePath::kUndetermined, "\\Samples\\kick.wav", "\\Samples\\kick.wav", "", "\\Samples\\", "kick", ".wav",
         FilePath::kFile, kNoType},
        {FilePath::kUndetermined, "Samples\\Drums\\kick.wav", "Samples\\Drums\\kick.wav", "", "Samples\\Drums\\",
         "kick", ".wav", FilePath::kFile, kNoType},
        {FilePath::kUndetermined, "C:\\My.Samples\\kick", "C:\\My.Samples\\kick", "C:", "\\My.Samples\\", "kick", "",
         FilePath::kFile, kNoType},
        // Neither form: the same either way
        {FilePath::kUndetermined, ".cshrc", ".cshrc", "", "", ".cshrc", "", FilePath::kFile, kNoType},
        {FilePath::kUndetermined, "archive.tar.gz", "archive.tar.gz", "", "", "archive.tar", ".gz", FilePath::kFile,
         kNoType},
        {FilePath::kUndetermined, "kick", "kick", "", "", "kick", "", FilePath::kFile, kNoType},
        {FilePath::kUndetermined, "x.", "x.", "", "", "x", ".", FilePath::kFile, kNoType},
        {FilePath::kUndetermined, ".", ".", "", "", ".", "", FilePath::kFile, kNoType},
        {FilePath::kUndetermined, "*.wav", "*.wav", "", "", "*", ".wav", FilePath::kFile, kNoType},
        {FilePath::kUndetermined, "", "", "", "", "", "", FilePath::kUndetermined, kNoType},
        // Native POSIX paths: '\' is an ordinary character
        {FilePath::kUndetermined, "/home/u/Samples/kick.wav", "/home/u/Samples/kick.wav", "", "/home/u/Samples/", "kick",
         ".wav", FilePath::kFile, kNoType},
        {FilePath::kUndetermined, "/home/u/Samples/", "/home/u/Samples/", "", "/home/u/Samples/", "", "",
         FilePath::kDirectory, kFileTypeDirectory},
        {FilePath::kUndetermined, "/", "/", "", "/", "", "", FilePath::kDirectory, kFileTypeDirectory},
        {FilePath::kUndetermined, "/home/u/we\\ird.wav", "/home/u/we\\ird.wav", "", "/home/u/", "we\\ird", ".wav",
         FilePath::kFile, kNoType},
        {FilePath::kUndetermined, "rel/a\\b.wav", "rel/a\\b.wav", "", "rel/", "a\\b", ".wav", FilePath::kFile, kNoType},
        {FilePath::kUndetermined, "/home/u/.config", "/home/u/.config", "", "/home/u/", ".config", "", FilePath::kFile,
         kNoType},
        {FilePath::kUndetermined, "/a.b/c", "/a.b/c", "", "/a.b/", "c", "", FilePath::kFile, kNoType},
        {FilePath::kUndetermined, "/mnt/c:/x.wav", "/mnt/c:/x.wav", "", "/mnt/c:/", "x", ".wav", FilePath::kFile,
         kNoType},
        // The kind decides how a new text is read
        {FilePath::kDirectory, "C:\\dir\\file.wav", "C:\\dir\\file.wav\\", "C:", "\\dir\\file.wav\\", "", "",
         FilePath::kDirectory, kFileTypeDirectory},
        {FilePath::kDirectory, "/home/u", "/home/u/", "", "/home/u/", "", "", FilePath::kDirectory, kFileTypeDirectory},
        {FilePath::kDirectory, "C:", "C:", "C:", "", "", "", FilePath::kDirectory, kFileTypeDirectory},
        {FilePath::kDirectory, "", "", "", "", "", "", FilePath::kUndetermined, kFileTypeDirectory},
        {FilePath::kFile, "C:\\dir\\", "C:\\dir\\", "C:", "\\dir\\", "", "", FilePath::kFile, kNoType},
        {FilePath::kVolume, "C:/x", "C:/x", "C:", "/", "x", "", FilePath::kVolume, kFileTypeVolume},
        {FilePath::kVolume, "//srv/share/d", "//srv/share/d", "//srv/share", "/", "d", "", FilePath::kVolume,
         kFileTypeVolume},
    };
    for (const auto& c : cases) {
        FilePath p = pathOfKind(c.kindBefore);
        p.setText(c.text);
        const std::string where = std::string("text [") + c.text + "] kind before " + std::to_string(c.kindBefore) +
                                  ": " + describe(p);
        EXPECT_EQ(p.fullPath(), c.full) << where;
        EXPECT_EQ(p.drive(), c.drive) << where;
        EXPECT_EQ(p.directory(), c.directory) << where;
        EXPECT_EQ(p.name(), c.name) << where;
        EXPECT_EQ(p.extension(), c.extension) << where;
        EXPECT_EQ(p.kind(), c.kind) << where;
        EXPECT_EQ(p.fileType(), c.type == kNoType ? nullptr : fileTypeById(c.type)) << where;

        // Only undetermined rows can be compared with construction, since a new path has no
        // earlier kind to impose.
        if (c.kindBefore == FilePath::kUndetermined) {
            // Construction from the text reads it the same way.
            const FilePath constructed(c.text);
            EXPECT_EQ(describe(constructed), describe(p)) << where;
        }
    }
}

// Reference normalisation written independently of the splitter.
std::string expectedNormalisation(const std::string& text, FilePath::Kind kind)
{
    // Volumes are exempt from all rewriting, and the early return also keeps result.back() below
    // from being called on an empty string.
    if (text.empty() || kind == FilePath::kVolume)
        return text;
    // A drive alone gets no closing separator even as a directory, so "C:" stays "C:". The cast is
    // needed because std::isalpha is undefined for negative values, which a signed char can hold.
    const bool bareDrive = text.size() == 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':';
    if (bareDrive)
        return text;
    std::string result = text;
    char separator = '/';
    // Which form applies is taken from FilePath; only the rewriting is worked out here. As a
    // directory, "C:/x" becomes "C:\x\" while "/home/u" becomes "/home/u/".
    if (FilePath::isWindowsText(text)) {
        separator = '\\';
        for (char& c : result)
            c = c == '/' ? '\\' : c;
    }
    if (kind == FilePath::kDirectory && result.back() != separator)
        result += separator;
    return result;
}

TEST_F(FilePathTest, SplitThenRebuildGivesTheNormalisedText)
{
    // A fixed seed makes each run of the same build produce the same texts, so a failure can be
    // repeated.
    std::mt19937 random(20240611);
    // Few characters, chosen to collide often: letters and a colon for drives, both separators,
    // dots, wildcards, a space and one byte above 0x7F.
    const std::string alphabet = "aZ.:/\\ C*?\xE9";
    std::uniform_int_distribution<size_t> length(0, 14);
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    const FilePath::Kind kinds[] = {FilePath::kUndetermined, FilePath::kFile, FilePath::kDirectory, FilePath::kVolume};

    // 4000 texts are each read under four kinds, 16000 splits in all. ASSERT is used so that the
    // first failure ends the test instead of flooding the output.
    for (int i = 0; i < 4000; ++i) {
        std::string text;
        const size_t n = length(random);
        for (size_t k = 0; k < n; ++k)
            text += alphabet[pick(random)];

        for (FilePath::Kind kind : kinds) {
            FilePath p = pathOfKind(kind);
            p.setText(text);
            const std::string where = "text [" + text + "] kind " + std::to_string(kind) + ": " + describe(p);
            // Splitting must lose nothing: the parts joined in order are the full text.
            ASSERT_EQ(p.drive() + p.directory() + p.name() + p.extension(), p.fullPath()) << where;
            ASSERT_EQ(p.fullPath(), expectedNormalisation(text, kind)) << where;
            // An extension never stands alone; a text such as ".wav" is all name.
            ASSERT_TRUE(p.extension().empty() || !p.name().empty()) << where;
            ASSERT_TRUE(p.directory().empty() || p.directory().back() == '/' || p.directory().back() == '\\') << where;
            ASSERT_TRUE(p.drive().empty() || p.isWindowsForm()) << where;
            // In a POSIX path the backslash is an ordinary character and may appear in a name, so
            // only "/" is forbidden there.
            const char* separators = p.isWindowsForm() ? "/\\" : "/";
            ASSERT_EQ(p.name().find_first_of(separators), std::string::npos) << where;
            ASSERT_EQ(p.extension().find_first_of(separators), std::string::npos) << where;

            // Reading the result again changes nothing.
            FilePath again = p;
            // The copy carries the kind that the first reading ended with, and the second reading
            // is judged by it.
            again.setText(p.fullPath());
            ASSERT_EQ(describe(again), describe(p)) << where;
            ASSERT_EQ(again.fileType(), p.fileType()) << where;
        }
    }
}

TEST_F(FilePathTest, LongPartsAreKeptWhole)
{
    // 300 characters is longer than the 255 bytes that common file systems allow for one name, so
    // a part cut to such a limit would show up here.
    const std::string folder(300, 'd');
    const std::string name(300, 'n');
    const std::string extension = "." + std::string(280, 'e');

    FilePath posix(("/" + folder + "/" + name + extension).c_str());
    EXPECT_EQ(posix.directory(), "/" + folder + "/");
    EXPECT_EQ(posix.name(), name);
    EXPECT_EQ(posix.extension(), extension);

    FilePath windows(("C:\\" + folder + "\\" + name + ".wav").c_str());
    EXPECT_EQ(windows.drive(), "C:");
    EXPECT_EQ(windows.directory(), "\\" + folder + "\\");
    EXPECT_EQ(windows.name(), name);

    const std::string server(300, 's');
    FilePath share(("\\\\" + server + "\\" + folder + "\\x.aif").c_str());
    // The drive of a share is 2 + 300 + 1 + 300 = 603 characters long.
    EXPECT_EQ(share.drive(), "\\\\" + server + "\\" + folder);
    EXPECT_EQ(share.name(), "x");

    // Far beyond any fixed buffer a splitter might use.
    std::string deep;
    // 4000 folders of 9 characters plus "/last.wav" make 36009 characters, of which the directory
    // part is 36001.
    for (int i = 0; i < 4000; ++i)
        deep += "/abcdefgh";
    deep += "/last.wav";
    FilePath deepPath(deep.c_str());
    EXPECT_EQ(deepPath.fullPath(), deep);
    EXPECT_EQ(deepPath.directory().size(), deep.size() - std::string("last.wav").size());
    EXPECT_EQ(deepPath.name(), "last");
}

TEST_F(FilePathTest, NullTextIsEmpty)
{
    // The cast gives the null a definite pointer type, so the constructor taking a C string is the
    // one tested.
    FilePath p(static_cast<const char*>(nullptr));
    EXPECT_EQ(p.kind(), FilePath::kUndetermined);
    EXPECT_TRUE(p.fullPath().empty());
}

TEST_F(FilePathTest, SetDirectory)
{
    const struct {
        const char* start; // null: an empty path
        const char* directory;
        const char* full;
        FilePath::Kind kind;
    } cases[] = {
        {nullptr, "D:/x", "D:\\x\\", FilePath::kDirectory},
        {nullptr, "/home/u/Lib", "/home/u/Lib/", FilePath::kDirectory},
        {nullptr, "/home/u/Lib/", "/home/u/Lib/", FilePath::kDirectory},
        {nullptr, "C:", "C:\\", FilePath::kDirectory},
        {"C:\\a\\b.wav", "D:\\z", "D:\\z\\b.wav", FilePath::kFile},
        {"/a/b.wav", "/c/d", "/c/d/b.wav", FilePath::kFile},
        {"\\\\srv\\sh\\a\\b.wav", "\\\\other\\x\\y", "\\\\other\\x\\y\\b.wav", FilePath::kFile},
    };
    for (const auto& c : cases) {
        FilePath p(c.start);
        // The given text replaces drive and directory together and gets a closing separator if it
        // lacks one. Name and extension survive, so "C:\a\b.wav" with "D:\z" becomes "D:\z\b.wav"
        // and stays a file. Unlike setText on a directory, "C:" becomes "C:\" here.
        p.setDirectory(c.directory);
        EXPECT_EQ(p.fullPath(), c.full) << c.directory;
        EXPECT_EQ(p.kind(), c.kind) << c.directory;
    }
    FilePath dir;
    dir.setDirectory("D:/x");
    EXPECT_EQ(dir.drive(), "D:");
    EXPECT_EQ(dir.directory(), "\\x\\");
    EXPECT_EQ(dir.fileType(), fileTypeById(kFileTypeDirectory));
}

TEST_F(FilePathTest, SetFileNameMakesAFile)
{
    FilePath p("C:\\a\\");
    ASSERT_EQ(p.kind(), FilePath::kDirectory);
    ASSERT_EQ(p.fileType(), fileTypeById(kFileTypeDirectory));
    p.setFileName("b.wav");
    EXPECT_EQ(p.fullPath(), "C:\\a\\b.wav");
    EXPECT_EQ(p.kind(), FilePath::kFile);
    // The directory type no longer fits once a name is set, so it is dropped along with the
    // directory kind.
    EXPECT_EQ(p.fileType(), nullptr);

    FilePath posix("/home/u/");
    posix.setFileName("kick.wav");
    EXPECT_EQ(posix.fullPath(), "/home/u/kick.wav");
    EXPECT_EQ(posix.name(), "kick");

    FilePath volume("C:");
    volume.setFileName("x.wav");
    // No separator is put in between, because the volume has no directory part: "C:" and "x.wav"
    // join to "C:x.wav".
    EXPECT_EQ(volume.fullPath(), "C:x.wav");
    EXPECT_EQ(volume.kind(), FilePath::kFile);
    EXPECT_EQ(volume.fileType(), nullptr);

    // A file keeps the type it was given.
    FilePath file("/a/b.wav");
    // Only the directory and volume types are dropped by setFileName; a type set on a file stays
    // through a rename.
    file.setFileType(fileTypeById(kFileTypeWav));
    file.setFileName("c.wav");
    EXPECT_EQ(file.fileType(), fileTypeById(kFileTypeWav));
}

TEST_F(FilePathTest, SetExtension)
{
    FilePath p("C:\\a\\b.wav");
    // With false, the text has no dot and one is added. With true, as below, the text brings its
    // own dot and none is doubled.
    p.setExtension("aif", false);
    EXPECT_EQ(p.fullPath(), "C:\\a\\b.aif");
    EXPECT_EQ(p.extension(), ".aif");
    p.setExtension(".aiff", true);
    EXPECT_EQ(p.fullPath(), "C:\\a\\b.aiff");

    FilePath noExtension("/a/kick");
    noExtension.setExtension("wav", false);
    EXPECT_EQ(noExtension.fullPath(), "/a/kick.wav");

    FilePath dotFile("/a/.cshrc");
    // The leading dot belongs to the name, so the new extension is appended, giving
    // "/a/.cshrc.bak", rather than replacing "cshrc".
    dotFile.setExtension("bak", false);
    EXPECT_EQ(dotFile.name(), ".cshrc");
    EXPECT_EQ(dotFile.extension(), ".bak");
}

TEST_F(FilePathTest, SetDrive)
{
    FilePath empty;
    empty.setDrive("C:");
    EXPECT_EQ(empty.fullPath(), "C:");
    // A drive on an otherwise empty path makes it a volume, whereas a path that already names a
    // file keeps its kind and only swaps the drive.
    EXPECT_EQ(empty.kind(), FilePath::kVolume);
    EXPECT_EQ(empty.fileType(), fileTypeById(kFileTypeVolume));

    FilePath file("C:\\a\\b.wav");
    file.setDrive("D:");
    EXPECT_EQ(file.fullPath(), "D:\\a\\b.wav");
    EXPECT_EQ(file.kind(), FilePath::kFile);

    FilePath share;
    share.setDrive("\\\\server\\share");
    EXPECT_EQ(share.drive(), "\\\\server\\share");
    EXPECT_EQ(share.kind(), FilePath::kVolume);
}

TEST_F(FilePathTest, SetFileTypeReportsAChange)
{
    FilePath p("/a/b.wav");
    FileType* wav = fileTypeById(kFileTypeWav);
    EXPECT_TRUE(p.setFileType(wav));
    // Setting the type it already has returns false. Going back to null is a change like any other
    // and returns true.
    EXPECT_FALSE(p.setFileType(wav));
    EXPECT_TRUE(p.setFileType(nullptr));
    EXPECT_EQ(p.fileType(), nullptr);
}

TEST_F(FilePathTest, FolderText)
{
    // The result is drive plus directory, closing separator included, and is empty for a bare file
    // name.
    EXPECT_EQ(FilePath("C:\\a\\b.wav").folderText(), "C:\\a\\");
    EXPECT_EQ(FilePath("/home/u/b.wav").folderText(), "/home/u/");
    EXPECT_EQ(FilePath("\\\\srv\\sh\\b.wav").folderText(), "\\\\srv\\sh\\");
    EXPECT_EQ(FilePath("b.wav").folderText(), "");
}

TEST_F(FilePathTest, EmptyTextKeepsTheType)
{
    FilePath p("/a/b.wav");
    p.setFileType(fileTypeById(kFileTypeWav));
    // Emptying the text resets the parts and the kind but not the type; clear() is the call that
    // drops the type too.
    p.setText("");
    EXPECT_EQ(p.kind(), FilePath::kUndetermined);
    EXPECT_EQ(describe(p), describe(FilePath()));
    EXPECT_EQ(p.fileType(), fileTypeById(kFileTypeWav));

    p.clear();
    EXPECT_EQ(p.fileType(), nullptr);
}

TEST_F(FilePathTest, CopiesKeepPartsKindAndType)
{
    FilePath p("/a/b.wav");
    p.setFileType(fileTypeById(kFileTypeWav));
    FilePath copy(p);
    EXPECT_EQ(describe(copy), describe(p));
    EXPECT_EQ(copy.fileType(), p.fileType());

    // Starts as a volume so that the text, kind and type all differ from those of p and must be
    // overwritten by the assignment.
    FilePath assigned("C:");
    assigned = p;
    EXPECT_EQ(describe(assigned), describe(p));
    EXPECT_EQ(assigned.fileType(), p.fileType());
    // Self-assignment must leave the path as it was.
    assigned = assigned;
    EXPECT_EQ(describe(assigned), describe(p));

    // A copy of a directory given a file text stays a directory.
    FilePath dir("/x/");
    FilePath dirCopy(dir);
    // The copied kind outweighs the look of the text, so the file name is taken as a folder and
    // gets a closing slash.
    dirCopy.setText("/x/y.wav");
    EXPECT_EQ(dirCopy.fullPath(), "/x/y.wav/");
}

TEST_F(FilePathTest, ExistenceIsTestedWithoutWildcards)
{
    TempDir dir;
    std::ofstream(dir.file("a.wav")) << "x";
    // "?" is a legal character in a POSIX file name, so this file must be found by its literal
    // name.
    std::ofstream(dir.file("b?.wav")) << "x";

    const struct {
        std::string text;
        bool exists;
    } cases[] = {
        {dir.file("a.wav"), true},
        {dir.file("missing.wav"), false},
        {dir.path(), true},
        {dir.path() + "/", true},
        {dir.file("*.wav"), false},
        {dir.file("?.wav"), false},
        {dir.file("b?.wav"), true},
        {"", false},
    };
    // Were wildcards expanded, "*.wav" and "?.wav" would both find "a.wav". The folder is found
    // without its closing slash too, although such a text is split as a file.
    for (const auto& c : cases)
        EXPECT_EQ(filePathExists(FilePath(c.text.c_str())), c.exists) << c.text;
}

} // namespace
