#include "platform/FileSystem.h"

#include "support/ChildProcess.h"
#include "support/FailingCalls.h"
#include "support/FileBytes.h"
#include "support/PipeWatch.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

// Positioned reads serve the stream worker: they leave the file position
// alone and come up short only at the end of the file.
TEST(FileSystemTest, ReadFileAtReadsWhereAskedAndLeavesThePosition)
{
    TempDir dir;
    writeFileBytes(dir.file("f.bin"), "0123456789");
    int error = 0;
    const int fd = platform::openFile(dir.file("f.bin").c_str(), platform::kOpenRandomAccess, error);
    ASSERT_NE(fd, platform::kInvalidFile);
    ASSERT_EQ(platform::seekFile(fd, 2, platform::SeekOrigin::Start), 2);

    struct Case {
        int64_t offset;
        size_t count;
        std::string expected;
    };
    const Case cases[] = {{0, 4, "0123"}, {6, 4, "6789"}, {8, 4, "89"}, {10, 3, ""}, {20, 3, ""}};
    for (const Case& c : cases) {
        char buffer[8] = {};
        const size_t got = platform::readFileAt(fd, buffer, c.count, c.offset, error);
        EXPECT_EQ(std::string(buffer, got), c.expected) << c.offset;
        EXPECT_EQ(error, 0);
    }
    char next = 0;
    EXPECT_EQ(platform::readFile(fd, &next, 1, error), 1u);
    EXPECT_EQ(next, '2');

    char buffer[4];
    EXPECT_EQ(platform::readFileAt(fd, buffer, 4, -1, error), 0u);
    EXPECT_NE(error, 0);
    platform::closeFile(fd, error);
}

// A copy put over a file replaces it whole or not at all: by a hard link
// beside it, or across file systems by a copy written beside it first.
TEST(FileSystemTest, ReplaceWithCopyPutsTheSourceOverTheTargetInOneStep)
{
    TempDir dir;
    TempDir other; // on another file system where the machine offers one
    std::string elsewhere = "/dev/shm";
    struct stat here {}, there {};
    if (::stat(dir.path().c_str(), &here) != 0 || ::stat(elsewhere.c_str(), &there) != 0
        || here.st_dev == there.st_dev)
        elsewhere = other.path();
    const std::string foreign = elsewhere + "/gw-replace-source-" + std::to_string(::getpid());
    const struct {
        const char* what;
        std::string source;
    } cases[] = {
        {"same folder", dir.file("source.wav")},
        {"other file system", foreign},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFileBytes(c.source, std::string(100000, 'n') + c.what);
        writeFileBytes(dir.file("target.wav"), "old");
        int error = 0;
        ASSERT_TRUE(platform::replaceWithCopy(c.source.c_str(), dir.file("target.wav").c_str(), error)) << error;
        EXPECT_EQ(readFileBytes(dir.file("target.wav")), readFileBytes(c.source));
        EXPECT_TRUE(platform::pathExists(c.source.c_str()));
        std::filesystem::remove(c.source);
    }
    EXPECT_FALSE(std::filesystem::exists(foreign));
    int error = 0;
    EXPECT_FALSE(platform::replaceWithCopy(dir.file("missing").c_str(), dir.file("target.wav").c_str(), error));
    EXPECT_NE(error, 0);
    EXPECT_EQ(readFileBytes(dir.file("target.wav")), std::string(100000, 'n') + "other file system");
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"target.wav"}) << "no temporary file stays";
}

// A killed save's temporary files go; those of running processes and every
// other name stay.
TEST(FileSystemTest, RemoveStaleTemporaryFilesTakesOnlyThoseOfEndedProcesses)
{
    TempDir dir;
    const pid_t child = endedProcessId();
    ASSERT_GT(child, 0);
    const std::string ended = std::to_string(child);
    const std::string self = std::to_string(::getpid());
    const std::string mark = platform::kTemporaryMark;
    const struct {
        std::string name;
        bool removed;
    } files[] = {
        {".a.wav" + mark + ended + "-0-1f", true},
        {"..a.wav" + mark + self + "-1-2" + mark + ended + "-4-5e", true},
        {".a.wav" + mark + self + "-0-1f", false},
        {".a.wav" + mark + "1-0-1f", false},
        {"a.wav" + mark + ended + "-0-1f", false},
        {".a.wav" + mark + ended + "-0-1F", false},
        {".a.wav" + mark + ended + "-0-1f.wav", false},
        {".a.wav" + mark + ended + "-0", false},
        {".a.wav" + mark + "-0-1f", false},
        {".a.wav" + mark + "99999999999999999999-0-1f", false},
        {"plain.wav", false},
    };
    for (const auto& f : files)
        writeFileBytes(dir.file(f.name), "x");
    // A folder a save made under such a name goes with what it holds (a
    // link in it as a link); a running process's stays, and so does a link.
    const std::string folderName = ".d" + mark + ended + "-0-1f";
    const std::string runningFolder = ".d" + mark + self + "-0-1f";
    const std::string linkName = ".l" + mark + ended + "-0-1f";
    std::filesystem::create_directories(dir.file(folderName + "/inner"));
    writeFileBytes(dir.file(folderName + "/inner/copy.wav"), "x");
    std::filesystem::create_directory_symlink(dir.path(), dir.file(folderName + "/up"));
    std::filesystem::create_directory(dir.file(runningFolder));
    std::filesystem::create_symlink(dir.file("plain.wav"), dir.file(linkName));

    EXPECT_EQ(platform::removeStaleTemporaryFiles(dir.path().c_str()), 3);
    for (const auto& f : files)
        EXPECT_EQ(platform::pathExists(dir.file(f.name).c_str()), !f.removed) << f.name;
    EXPECT_FALSE(std::filesystem::exists(dir.file(folderName)));
    EXPECT_TRUE(std::filesystem::is_directory(dir.file(runningFolder)));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file(linkName)));
    EXPECT_EQ(platform::removeStaleTemporaryFiles(dir.file("no such folder").c_str()), 0);
}

} // namespace

// Only a plain file opens as a file, and nothing makes the open wait: a
// named pipe held it until a writer came, for ever when none does. What
// stands there instead is named in the error.
TEST(FileSystemTest, OnlyAPlainFileOpensAndWhatElseStandsThereIsNamedWithoutAWait)
{
    TempDir dir;
    writeFileBytes(dir.file("plain.wav"), "RIFF");
    ASSERT_EQ(::mkfifo(dir.file("pipe.wav").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.file("folder.wav"));
    std::filesystem::create_symlink("/dev/null", dir.file("device.wav"));
    std::filesystem::create_symlink(dir.file("pipe.wav"), dir.file("link to pipe.wav"));
    PipeWatch watch(dir.file("pipe.wav"), std::chrono::seconds(20));
    const struct {
        const char* name;
        platform::FileKind kind;
        int error;
        const char* text;
    } cases[] = {
        {"plain.wav", platform::FileKind::Regular, 0, ""},
        {"pipe.wav", platform::FileKind::NamedPipe, platform::kErrorNamedPipe, "Is a named pipe"},
        {"link to pipe.wav", platform::FileKind::NamedPipe, platform::kErrorNamedPipe, "Is a named pipe"},
        {"folder.wav", platform::FileKind::Folder, EISDIR, "Is a directory"},
        {"device.wav", platform::FileKind::Device, platform::kErrorDevice, "Is a device"},
        {"missing.wav", platform::FileKind::Missing, ENOENT, "No such file or directory"},
    };
    const unsigned flagSets[] = {platform::kOpenReadOnly, platform::kOpenSequential, platform::kOpenRandomAccess,
                                 platform::kOpenRandomAccess | platform::kOpenBypassCache, platform::kOpenReadWrite};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        EXPECT_EQ(platform::pathKind(path.c_str()), c.kind);
        platform::FileInfo info;
        if (c.kind != platform::FileKind::Missing) {
            ASSERT_TRUE(platform::pathInfo(path.c_str(), info));
            EXPECT_EQ(info.kind, c.kind);
        }
        for (const unsigned flags : flagSets) {
            int error = -1;
            const int fd = platform::openFile(path.c_str(), flags, error);
            EXPECT_EQ(error, c.error) << flags;
            if (c.error != 0) {
                EXPECT_EQ(fd, platform::kInvalidFile) << flags;
                EXPECT_EQ(platform::systemErrorText(error), c.text);
                continue;
            }
            ASSERT_NE(fd, platform::kInvalidFile) << flags;
            // Opened without waiting, the file reads as any other would.
            EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << flags;
            char head[4] = {};
            EXPECT_EQ(platform::readFile(fd, head, sizeof head, error), sizeof head);
            platform::closeFile(fd, error);
        }
    }
    EXPECT_FALSE(watch.released()) << "an open waited on the named pipe";
    EXPECT_EQ(platform::pathKind(nullptr), platform::FileKind::Missing);
    EXPECT_STREQ(platform::fileKindText(platform::FileKind::NamedPipe), "a named pipe");
    EXPECT_STREQ(platform::fileKindText(platform::FileKind::Folder), "a folder");
    EXPECT_STREQ(platform::fileKindText(platform::FileKind::Device), "a device");
    EXPECT_STREQ(platform::fileKindText(platform::FileKind::Socket), "a socket");
}

// Whole files and their first bytes are read only from a plain file: a
// named pipe, with or without a writer, never holds the read, and a device
// of endless bytes is never read. A file past the limit is refused, also
// one whose size the system does not state (its own files under /proc).
// The reads run in a child process that a deadline ends, so that one that
// waits fails the test instead of holding it.
TEST(FileSystemTest, WholeFilesAndTheirStartsAreReadOnlyFromPlainFilesWithinTheLimit)
{
    TempDir dir;
    writeFileBytes(dir.file("ten.bin"), "0123456789");
    writeFileBytes(dir.file("empty.bin"), "");
    // More than the reads take at their first step.
    std::string large(300000, 'x');
    large.back() = 'y';
    writeFileBytes(dir.file("large.bin"), large);
    writeFileBytes(dir.file("sparse.bin"), "");
    std::filesystem::resize_file(dir.file("sparse.bin"), std::uintmax_t{1} << 30);
    ASSERT_EQ(::mkfifo(dir.file("pipe.bin").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(dir.file("held.bin").c_str(), 0600), 0);
    const int writer = ::open(dir.file("held.bin").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    std::filesystem::create_symlink("/dev/zero", dir.file("zero.bin"));
    std::filesystem::create_directory(dir.file("folder.bin"));
    const struct {
        std::string path;
        size_t limit;
        int error;
        std::string bytes; // what is read; its first 4 bytes are the start
    } cases[] = {
        {dir.file("ten.bin"), 10, 0, "0123456789"},
        {dir.file("ten.bin"), 9, EFBIG, "0123456789"},
        {dir.file("empty.bin"), 0, 0, ""},
        {dir.file("large.bin"), large.size(), 0, large},
        {dir.file("large.bin"), large.size() - 1, EFBIG, large},
        {dir.file("sparse.bin"), size_t{1} << 20, EFBIG, std::string(4, '\0')},
        {dir.file("pipe.bin"), 1000, platform::kErrorNamedPipe, ""},
        {dir.file("held.bin"), 1000, platform::kErrorNamedPipe, ""},
        {dir.file("zero.bin"), 1000, platform::kErrorDevice, ""},
        {dir.file("folder.bin"), 1000, EISDIR, ""},
        {dir.file("missing.bin"), 1000, ENOENT, ""},
        {"/proc/self/status", 10, EFBIG, "Name"},
    };
    // What is read of a file as one line: whole (its size, first and last
    // bytes), then its start.
    const auto said = [](const std::string& path, int wholeError, const std::string& whole, int startError,
                         const std::string& start) {
        const std::string ends = whole.size() > 8 ? whole.substr(0, 4) + ".." + whole.substr(whole.size() - 4) : whole;
        return path + ": " + std::to_string(wholeError) + " " + std::to_string(whole.size()) + " bytes \"" + ends
               + "\", start " + std::to_string(startError) + " \"" + start + "\"\n";
    };
    std::string expected;
    for (const auto& c : cases) {
        const std::string start = c.bytes.substr(0, 4);
        expected += said(c.path, c.error, c.error == 0 ? c.bytes : std::string(), c.error == EFBIG ? 0 : c.error,
                         start);
    }
    const std::optional<std::string> found = textFromChildWithin(20, [&] {
        std::string text;
        for (const auto& c : cases) {
            std::vector<uint8_t> bytes = {1, 2, 3};
            int wholeError = -1;
            const bool read = platform::readWholeFile(c.path.c_str(), c.limit, bytes, wholeError);
            if (read != (wholeError == 0))
                text += c.path + ": answered " + (read ? "true" : "false") + "\n";
            const std::string whole(bytes.begin(), bytes.end());
            char head[4] = {};
            int startError = -1;
            const size_t got = platform::readFileStart(c.path.c_str(), head, sizeof head, startError);
            text += said(c.path, wholeError, whole, startError, std::string(head, got));
        }
        return text;
    });
    ::close(writer);
    EXPECT_EQ(found.value_or("no answer before the deadline"), expected);

    // The system's own file read whole, though it states no size.
    std::vector<uint8_t> status;
    int error = -1;
    ASSERT_TRUE(platform::readWholeFile("/proc/self/status", 1 << 20, status, error));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(std::string(status.begin(), status.end()).rfind("Name:", 0), 0u);
}

// A refused open reads as what stands there instead of a file, after
// "cannot be read: "; any other error as the system's text.
TEST(FileSystemTest, WhyAFileCannotBeReadNamesWhatStandsThere)
{
    const struct {
        int error;
        const char* text;
    } cases[] = {
        {platform::kErrorNamedPipe, "it is a named pipe"},
        {platform::kErrorDevice, "it is a device"},
        {platform::kErrorSocket, "it is a socket"},
        {platform::kErrorNotPlainFile, "it is not a plain file"},
        {EISDIR, "it is a folder"},
        {ENOENT, "No such file or directory"},
        {EACCES, "Permission denied"},
        {EFBIG, "File too large"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::unreadableText(c.error), c.text) << c.error;
}

namespace {

// The names of the entries of folder whose names temporaryPathFor gives.
std::vector<std::string> temporaryNames(const std::string& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().find(platform::kTemporaryMark) != std::string::npos)
            found.push_back(entry.path().filename().string());
    return found;
}

bool replaceWith(const std::string& path, const std::string& bytes)
{
    platform::ReplacementFile file;
    int error = 0;
    const int fd = file.open(path.c_str(), error);
    return fd != platform::kInvalidFile && platform::writeFile(fd, bytes.data(), bytes.size(), error) == bytes.size()
           && file.commit(error);
}

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

} // namespace

// A file put over another keeps its owner and group where the process may
// set them, and its permissions, but never set-user-ID or set-group-ID: a
// superuser's copy of nobody's 6755 file came out as root's own, running
// with root's rights. A process that may not give its file away keeps it
// (and a group it is not in), and carries no set-ID bit either.
TEST(FileSystemTest, AReplacementKeepsTheOwnerAndGroupButNoSetIdBits)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "files of other users are made by the superuser";
    TempDir dir;
    ::chmod(dir.path().c_str(), 0777);
    const struct {
        const char* what;
        uid_t owner;
        gid_t group;
        mode_t mode;
        bool asNobody;
        std::string expected; // owner group mode
    } cases[] = {
        {"the superuser over nobody's 6755 file", kNobody, kNogroup, 06755, false, "65534 65534 755"},
        {"the superuser over a 2750 file", 0, kNogroup, 02750, false, "0 65534 750"},
        {"the superuser over its own 0640 file", 0, 0, 0640, false, "0 0 640"},
        {"nobody over the superuser's 6777 file", 0, 0, 06777, true, "65534 65534 777"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("tool");
        writeFileBytes(path, "old");
        ASSERT_EQ(::chown(path.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        const std::optional<std::string> said = textFromChild([&]() -> std::string {
            if (c.asNobody && !dropSuperuserRights())
                return "no rights dropped";
            if (!replaceWith(path, "new"))
                return "not replaced";
            struct stat st;
            ::stat(path.c_str(), &st);
            char text[64];
            std::snprintf(text, sizeof text, "%u %u %o", unsigned(st.st_uid), unsigned(st.st_gid),
                          unsigned(st.st_mode & 07777));
            return text;
        });
        EXPECT_EQ(said.value_or("no answer"), c.expected);
        EXPECT_EQ(readFileBytes(path), "new");
        EXPECT_TRUE(temporaryNames(dir.path()).empty());
    }
}

namespace {

// The name temporaryPathFor gives in folder for a file named finalName,
// as the process pid would have had it.
std::string leftoverName(const std::string& folder, const std::string& finalName, pid_t pid)
{
    const std::string path = platform::temporaryPathFor(folder + "/" + finalName);
    std::string name = path.substr(path.find_last_of('/') + 1);
    const std::string self = platform::kTemporaryMark + std::to_string(::getpid()) + "-";
    name.replace(name.rfind(self), self.size(), platform::kTemporaryMark + std::to_string(pid) + "-");
    return name;
}

} // namespace

// A render over one output clears what killed renders of that output left
// (the temporary files of its name, made by processes that have ended), and
// nothing of another output or of a save. A name too long for a temporary
// name whole is known by its start and a hash of it all: two names that
// start with the same 96 bytes have leftovers of their own. Before, the
// temporary name kept those 96 bytes alone, and a render of either removed
// the other's; such a leftover of an earlier version, which may be of
// either, stays.
TEST(FileSystemTest, RemovingStaleTemporaryFilesOfOneNameLeavesEveryOtherName)
{
    TempDir dir;
    const pid_t child = endedProcessId();
    ASSERT_GT(child, 0);
    const std::string ended = std::to_string(child);
    const std::string self = std::to_string(::getpid());
    const std::string mark = platform::kTemporaryMark;
    const std::string longName(120, 'l');
    const std::string alike = std::string(96, 'l') + "-other take.wav";
    const std::string exactly96(96, 'l');
    const struct {
        std::string name;
        bool removed;
    } files[] = {
        {".out.wav" + mark + ended + "-0-1f", true},
        {".out.wav" + mark + ended + "-7-2a", true},
        {".out.wav" + mark + self + "-0-1f", false},
        {".other.wav" + mark + ended + "-0-1f", false},
        {".out" + mark + ended + "-0-1f", false},
        {"..out.wav" + mark + ended + "-0-1f", false},
        {".out.wav" + mark + self + "-1-2" + mark + ended + "-4-5e", false},
        {leftoverName(dir.path(), longName, child), true},
        {leftoverName(dir.path(), alike, child), false},
        {leftoverName(dir.path(), exactly96, child), false},
        {"." + longName.substr(0, 96) + mark + ended + "-0-1f", false},
        {".out.wav", false},
        {"out.wav", false},
    };
    for (const auto& f : files)
        writeFileBytes(dir.file(f.name), "x");
    // A save's folder under a name of its own stays.
    std::filesystem::create_directory(dir.file(".Patch" + mark + ended + "-0-1f"));

    EXPECT_EQ(platform::removeStaleTemporaryFiles(dir.path().c_str(), "out.wav"), 2);
    EXPECT_EQ(platform::removeStaleTemporaryFiles(dir.path().c_str(), longName.c_str()), 1);
    for (const auto& f : files)
        EXPECT_EQ(platform::pathExists(dir.file(f.name).c_str()), !f.removed) << f.name;
    EXPECT_TRUE(std::filesystem::is_directory(dir.file(".Patch" + mark + ended + "-0-1f")));

    // Every name stays within a folder entry's 255 bytes, a temporary
    // file's own temporary file too.
    const std::string longest(255, 'x');
    const std::string first = leftoverName(dir.path(), longest, child);
    EXPECT_LE(first.size(), 255u);
    EXPECT_LE(leftoverName(dir.path(), first, child).size(), 255u);
    EXPECT_NE(leftoverName(dir.path(), longName, child), leftoverName(dir.path(), alike, child));
}

namespace {

// A child process that holds the lock a writer holds on its temporary file
// (flock) on path until it is ended.
class LockHolder {
public:
    explicit LockHolder(const std::string& path)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        mPid = ::fork();
        if (mPid == 0) {
            const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            const char held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
            [[maybe_unused]] const ssize_t told = ::write(ready[1], &held, 1);
            ::pause();
            _exit(0);
        }
        ::close(ready[1]);
        char held = 'n';
        mHeld = mPid > 0 && ::read(ready[0], &held, 1) == 1 && held == 'y';
        ::close(ready[0]);
    }
    ~LockHolder()
    {
        if (mPid > 0) {
            ::kill(mPid, SIGKILL);
            ::waitpid(mPid, nullptr, 0);
        }
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    bool held() const { return mHeld; }

private:
    pid_t mPid = -1;
    bool mHeld = false;
};

} // namespace

// A render's sweep removes only a plain file of the user's own, with no
// other name, whose lock no writer holds: a running render in another PID
// namespace (a container sharing the folder), whose process number names
// no process here, holds its file's lock. Before, every name of the
// pattern whose number named no running process went: a folder with all it
// held, one name of a hard link, another user's file when the superuser
// rendered, and the running render's file, which failed at its end.
TEST(FileSystemTest, TheSweepOfAnOutputRemovesOnlyUnheldLoneFilesOfTheUsersOwn)
{
    TempDir dir;
    const pid_t child = endedProcessId();
    ASSERT_GT(child, 0);
    const std::string mark = platform::kTemporaryMark;
    const auto leftover = [&](int count) {
        return dir.file(".out.wav" + mark + std::to_string(child) + "-" + std::to_string(count) + "-1f");
    };
    writeFileBytes(dir.file("kept.wav"), "kept");
    const struct {
        const char* what;
        std::function<bool(const std::string&)> make;
        bool removed;
    } cases[] = {
        {"a killed render's file", [](const std::string& path) { writeFileBytes(path, "x"); return true; }, true},
        {"a folder", [](const std::string& path) {
             std::filesystem::create_directory(path);
             writeFileBytes(path + "/inside.wav", "x");
             return true;
         }, false},
        {"a hard link's name", [&](const std::string& path) { return ::link(dir.file("kept.wav").c_str(), path.c_str()) == 0; },
         false},
        {"a named pipe", [](const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }, false},
        {"another user's file", [](const std::string& path) {
             if (::geteuid() != 0)
                 return false;
             writeFileBytes(path, "x");
             return ::chown(path.c_str(), kNobody, kNogroup) == 0;
         }, false},
    };
    int count = 0;
    std::vector<std::string> made;
    for (const auto& c : cases) {
        const std::string path = leftover(count++);
        if (c.make(path))
            made.push_back(path);
        else
            std::printf("%s cannot be made here\n", c.what);
    }
    const std::string held = leftover(count++);
    writeFileBytes(held, "running");
    const LockHolder holder(held);
    ASSERT_TRUE(holder.held());

    EXPECT_EQ(platform::removeStaleTemporaryFiles(dir.path().c_str(), "out.wav"), 1);
    count = 0;
    for (const auto& c : cases) {
        const std::string path = leftover(count++);
        if (std::find(made.begin(), made.end(), path) != made.end()) {
            EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(path)), !c.removed) << c.what;
        }
    }
    EXPECT_EQ(readFileBytes(held), "running") << "a running writer's file";
    EXPECT_EQ(readFileBytes(dir.file("kept.wav")), "kept");
    EXPECT_EQ(readFileBytes(leftover(1) + "/inside.wav"), "x");
}

// A replacement's temporary file is locked from its open to its commit, and
// a sweep that finds it for a leftover (its process in another PID
// namespace) leaves it; once it is in place its name is the final one.
TEST(FileSystemTest, AReplacementsTemporaryFileIsLockedWhileItIsWritten)
{
    TempDir dir;
    writeFileBytes(dir.file("out.wav"), "old");
    platform::ReplacementFile file;
    int error = 0;
    const int fd = file.open(dir.file("out.wav").c_str(), error);
    ASSERT_NE(fd, platform::kInvalidFile);
    const std::vector<std::string> names = temporaryNames(dir.path());
    ASSERT_EQ(names.size(), 1u);
    const auto locked = [&] {
        const int other = ::open(dir.file(names[0]).c_str(), O_RDONLY | O_CLOEXEC);
        const bool refused = other >= 0 && ::flock(other, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        if (other >= 0)
            ::close(other);
        return refused;
    };
    EXPECT_TRUE(locked()) << "after the open";
    ASSERT_EQ(platform::writeFile(fd, "new", 3, error), 3u);
    ASSERT_TRUE(file.flush(error));
    EXPECT_TRUE(locked()) << "after the flush";
    ASSERT_TRUE(file.commit(error));
    EXPECT_EQ(readFileBytes(dir.file("out.wav")), "new");
    EXPECT_TRUE(temporaryNames(dir.path()).empty());
}

// The end of a path's links, as the system reads them, dangling or not:
// each relative target from its own link's folder. Links that go round fail,
// and so does another user's link in a sticky folder anyone may write to,
// which the system does not follow either.
TEST(FileSystemTest, ALinkedPathEndsWhereTheLinksDo)
{
    TempDir dir;
    std::filesystem::create_directories(dir.file("a"));
    std::filesystem::create_directories(dir.file("b"));
    writeFileBytes(dir.file("b/file.wav"), "x");
    std::filesystem::create_symlink("../b/file.wav", dir.file("a/relative.wav"));
    std::filesystem::create_symlink("../b/none.wav", dir.file("a/dangling.wav"));
    std::filesystem::create_symlink(dir.file("a/dangling.wav"), dir.file("chain.wav"));
    std::filesystem::create_symlink("round2.wav", dir.file("round1.wav"));
    std::filesystem::create_symlink("round1.wav", dir.file("round2.wav"));
    const struct {
        std::string path;
        std::string end;
        int error;
    } cases[] = {
        {dir.file("b/file.wav"), dir.file("b/file.wav"), 0},
        {dir.file("b/new.wav"), dir.file("b/new.wav"), 0},
        {dir.file("a/relative.wav"), dir.file("a/../b/file.wav"), 0},
        {dir.file("a/dangling.wav"), dir.file("a/../b/none.wav"), 0},
        {dir.file("chain.wav"), dir.file("a/../b/none.wav"), 0},
        {dir.file("round1.wav"), "", ELOOP},
    };
    for (const auto& c : cases) {
        int error = -1;
        EXPECT_EQ(platform::linkedPath(c.path, error), c.end) << c.path;
        EXPECT_EQ(error, c.error) << c.path;
    }

    if (::geteuid() != 0)
        return;
    std::filesystem::create_directories(dir.file("open"));
    ::chmod(dir.file("open").c_str(), 01777);
    std::filesystem::create_symlink(dir.file("b/file.wav"), dir.file("open/planted.wav"));
    std::filesystem::create_symlink(dir.file("b/file.wav"), dir.file("open/own.wav"));
    ASSERT_EQ(::lchown(dir.file("open/planted.wav").c_str(), kNobody, kNogroup), 0);
    int error = -1;
    EXPECT_EQ(platform::linkedPath(dir.file("open/planted.wav"), error), "");
    EXPECT_EQ(error, EACCES);
    EXPECT_EQ(platform::linkedPath(dir.file("open/own.wav"), error), dir.file("b/file.wav"));
    EXPECT_EQ(error, 0);
}

// A file put where a dangling link stands keeps the link and is made at its
// end, through a chain of links and a relative target too; before, the
// link itself was replaced by the file.
TEST(FileSystemTest, AReplacementThroughADanglingLinkKeepsTheLinkAndMakesItsEnd)
{
    TempDir dir;
    std::filesystem::create_directories(dir.file("a"));
    std::filesystem::create_directories(dir.file("b"));
    std::filesystem::create_symlink("../b/new.wav", dir.file("a/out.wav"));
    std::filesystem::create_symlink(dir.file("a/out.wav"), dir.file("chain.wav"));
    for (const char* through : {"a/out.wav", "chain.wav"}) {
        SCOPED_TRACE(through);
        std::filesystem::remove(dir.file("b/new.wav"));
        ASSERT_TRUE(replaceWith(dir.file(through), through));
        EXPECT_TRUE(std::filesystem::is_symlink(dir.file("a/out.wav")));
        EXPECT_TRUE(std::filesystem::is_symlink(dir.file("chain.wav")));
        EXPECT_EQ(readFileBytes(dir.file("b/new.wav")), through);
        EXPECT_TRUE(temporaryNames(dir.file("a")).empty());
        EXPECT_TRUE(temporaryNames(dir.file("b")).empty());
    }
}

namespace {

void removeAndEnd(int)
{
    platform::removeOpenTemporaryFiles();
    _exit(0);
}

} // namespace

// A signal handler removes the temporary files the process has open, and
// nothing else: not what was committed, not another process's file.
TEST(FileSystemTest, TheOpenTemporaryFilesGoWithASignal)
{
    TempDir dir;
    const std::string foreign = ".other.wav" + std::string(platform::kTemporaryMark) + "1-0-1f";
    writeFileBytes(dir.file(foreign), "x");
    const std::optional<std::string> said = textFromChild([&]() -> std::string {
        platform::ReplacementFile committed, open, abandoned;
        int error = 0;
        if (committed.open(dir.file("done.wav").c_str(), error) == platform::kInvalidFile || !committed.commit(error)
            || abandoned.open(dir.file("gone.wav").c_str(), error) == platform::kInvalidFile
            || open.open(dir.file("open.wav").c_str(), error) == platform::kInvalidFile)
            return "not made";
        abandoned.abandon();
        if (temporaryNames(dir.path()).size() != 2)
            return "no temporary file";
        std::signal(SIGTERM, removeAndEnd);
        ::raise(SIGTERM);
        return "not ended";
    });
    EXPECT_EQ(said.value_or("no answer"), "");
    EXPECT_EQ(temporaryNames(dir.path()), std::vector<std::string>{foreign});
    EXPECT_TRUE(std::filesystem::exists(dir.file("done.wav")));
}

// A sticky folder keeps a file from being replaced by a process that owns
// neither the file nor the folder and may not override that; such a render
// found out only at its end.
TEST(FileSystemTest, AStickyFolderKeepsOnlyFilesThatAreNoneOfTheProcesssOwn)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "files of other users are made by the superuser";
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    constexpr uid_t kDaemon = 1, kBin = 2;
    const struct {
        const char* what;
        mode_t folderMode;
        uid_t folderOwner;
        uid_t fileOwner;
        bool asNobody;
        bool kept;
    } cases[] = {
        {"another user's file in a third's sticky folder", 01777, kDaemon, kBin, true, true},
        {"its own file there", 01777, kDaemon, kNobody, true, false},
        {"another user's file in its own sticky folder", 01777, kNobody, kBin, true, false},
        {"another user's file in a folder that is not sticky", 0777, kDaemon, kBin, true, false},
        {"the superuser", 01777, kDaemon, kBin, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = dir.file("folder");
        std::filesystem::create_directory(folder);
        writeFileBytes(folder + "/file.wav", "old");
        ASSERT_EQ(::chown((folder + "/file.wav").c_str(), c.fileOwner, c.fileOwner), 0);
        ASSERT_EQ(::chown(folder.c_str(), c.folderOwner, c.folderOwner), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        const std::optional<std::string> said = textFromChild([&]() -> std::string {
            if (c.asNobody && !dropSuperuserRights())
                return "no rights dropped";
            const bool kept = platform::stickyFolderKeeps(folder + "/file.wav");
            // What the system answers when the file is replaced.
            writeFileBytes(folder + "/new.wav", "new");
            const bool refused = ::rename((folder + "/new.wav").c_str(), (folder + "/file.wav").c_str()) != 0;
            return std::string(kept ? "kept" : "free") + (refused ? " refused" : " replaced");
        });
        EXPECT_EQ(said.value_or("no answer"), c.kept ? "kept refused" : "free replaced");
        std::filesystem::remove_all(folder);
    }
}

namespace {

// The shell's quoting of text.
std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (const char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool shellRuns(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// What getfacl says of the file at path (numeric ids, without the header
// that names the file); empty when it cannot tell.
std::string aclText(const std::string& path)
{
    std::string text;
    if (FILE* pipe = ::popen(("getfacl --omit-header --numeric -- " + quoted(path) + " 2>/dev/null").c_str(), "r")) {
        char buffer[512];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            text.append(buffer, got);
        if (::pclose(pipe) != 0)
            text.clear();
    }
    return text;
}

// Why the ACL tests cannot run here; empty when they can.
std::string whyNoAcls(const TempDir& dir)
{
    if (!shellRuns("command -v setfacl") || !shellRuns("command -v getfacl"))
        return "setfacl and getfacl (Debian's package acl) are not installed";
    const std::string probe = dir.file("probe");
    writeFileBytes(probe, "");
    const bool taken = shellRuns("setfacl -m u:65534:r-- " + quoted(probe));
    std::filesystem::remove(probe);
    return taken ? "" : "the file system of " + dir.path() + " keeps no access control lists";
}

} // namespace

// A file put over another keeps its access control list: the user it names
// may still write, and its group gains nothing. The user's own extended
// attributes stay too. Where the old file had no ACL, the new one takes
// none from its folder's default ACL, which would give a user it names a
// right the old file gave nobody. Before, a file with group::r--,
// mask::rw- and user:65534:rw- became a plain 664 file (its group could
// write it, that user had lost it), and the default ACL's user kept a
// right over the replacement.
TEST(FileSystemTest, AReplacementKeepsTheAccessControlListAndTheUsersAttributes)
{
    TempDir dir;
    if (const std::string why = whyNoAcls(dir); !why.empty())
        GTEST_SKIP() << why;
    std::filesystem::create_directory(dir.file("shared"));
    ASSERT_TRUE(shellRuns("setfacl -d -m u:65534:rw-,g:65534:rwx " + quoted(dir.file("shared"))));
    const struct {
        const char* what;
        const char* name;
        std::string acl; // setfacl's entries; empty for none
    } cases[] = {
        {"a named user's right beside a narrower group", "named.wav", "u::rw-,g::r--,m::rw-,u:65534:rw-,o::r--"},
        {"a named group and a mask that narrows it", "group.wav", "u::rw-,g::r-x,g:65534:rwx,m::r-x,o::---"},
        {"no ACL in a folder whose default ACL names a user", "shared/plain.wav", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file(c.name);
        writeFileBytes(path, "old");
        ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
        ASSERT_TRUE(shellRuns("setfacl -b " + quoted(path)));
        if (!c.acl.empty()) {
            ASSERT_TRUE(shellRuns("setfacl -m " + c.acl + " " + quoted(path)));
        }
        const bool attributes = ::setxattr(path.c_str(), "user.gustwhirler.note", "kept", 4, 0) == 0;
        if (!attributes)
            std::printf("%s takes no user's extended attributes here\n", c.name);
        const std::string before = aclText(path);
        ASSERT_FALSE(before.empty());

        ASSERT_TRUE(replaceWith(path, "new"));
        EXPECT_EQ(readFileBytes(path), "new");
        EXPECT_EQ(aclText(path), before);
        if (attributes) {
            char value[16] = {};
            EXPECT_EQ(::getxattr(path.c_str(), "user.gustwhirler.note", value, sizeof value), 4);
            EXPECT_STREQ(value, "kept");
        }
    }
    EXPECT_TRUE(temporaryNames(dir.path()).empty());
}

// Where the ACL cannot be put on the new file (its file system answers
// that it takes none), the permission bits give no one a right the old
// file did not: the group what its entry and the mask allowed it, and
// everyone else no more than a named user or group had, for anyone may be
// one of them. Before, the bits were the old file's, whose group bits are
// the ACL's mask: the group could write a file its entry let it only read.
TEST(FileSystemTest, AnAclThatCannotBeKeptLeavesBitsThatWidenNoRight)
{
    TempDir dir;
    if (const std::string why = whyNoAcls(dir); !why.empty())
        GTEST_SKIP() << why;
    if (!failingCallsAvailable())
        GTEST_SKIP() << "no process can be traced here";
    const struct {
        const char* acl;
        mode_t mode;
    } cases[] = {
        {"u::rw-,g::r--,m::rw-,u:65534:rw-,o::r--", 0644},
        {"u::rw-,g::rw-,m::rwx,u:65534:r--,o::rw-", 0644},
        {"u::rwx,g::r-x,m::r-x,g:65534:---,o::r--", 0750},
        {"u::rw-,g::r--,o::r--", 0644},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.acl);
        const std::string path = dir.file("out.wav");
        writeFileBytes(path, "old");
        ASSERT_TRUE(shellRuns("setfacl -b -m " + std::string(c.acl) + " " + quoted(path)));
        const int replaced = runWithFailingCalls([&] { return replaceWith(path, "new") ? 0 : 1; },
                                                 {SYS_fsetxattr, EOPNOTSUPP, 1000});
        EXPECT_EQ(replaced, 0);
        EXPECT_EQ(readFileBytes(path), "new");
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode) << std::oct << (st.st_mode & 07777);
    }
}
