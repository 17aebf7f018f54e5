#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The host's file services, backed by POSIX. Paths are POSIX path texts.
// Failing calls report the errno value through their `error` argument.
namespace platform {

constexpr int kInvalidFile = -1;

enum OpenFlags : unsigned {
    kOpenReadOnly = 0,
    kOpenReadWrite = 1u << 0,
    // Expect reads at random positions (no read-ahead).
    kOpenRandomAccess = 1u << 1,
    // Expect one pass from start to end (aggressive read-ahead).
    kOpenSequential = 1u << 2,
    // Bypass the page cache when the file system allows it; where it does
    // not (tmpfs, some network file systems) the file is opened cached.
    kOpenBypassCache = 1u << 3,
};

// What stands at a path. Only a plain file is ever opened as a file: a
// named pipe would hold the open (or a read) until a writer came, a device
// such as /dev/zero never ends.
enum class FileKind { Missing, Regular, Folder, NamedPipe, Device, Socket, Other };
// The kind at path, following symbolic links; Missing when nothing can be
// reached there.
FileKind pathKind(const char* path);
// What a kind other than Regular and Missing is, to follow "it is":
// "a named pipe", "a folder".
const char* fileKindText(FileKind kind);

// Error values beside errno's, for an open refused because the path names
// something other than a plain file (a folder gives EISDIR);
// systemErrorText names each.
constexpr int kErrorNamedPipe = 0x10001;
constexpr int kErrorDevice = 0x10002;
constexpr int kErrorSocket = 0x10003;
constexpr int kErrorNotPlainFile = 0x10004;

// Opens an existing plain file without waiting (a named pipe does not hold
// the open); kInvalidFile on failure, and for anything but a plain file.
int openFile(const char* path, unsigned flags, int& error);
bool closeFile(int fd, int& error);
// Closes a file that syncFile has just synced: one a signal interrupted has
// released the descriptor all the same and lost nothing, the data being on
// the disk already.
bool closeSyncedFile(int fd, int& error);

// A call that a signal cuts short (EINTR) is made again, up to this many
// times in a row; then it fails with EINTR, so that one that signals keep
// cutting short ends.
constexpr int kInterruptedAttempts = 10;

// Reads up to count bytes at the current position, going on after
// interrupted or short transfers; fewer bytes only at the end of the file or
// on an error. Returns the bytes transferred; error is 0 unless the transfer
// stopped on an error.
size_t readFile(int fd, void* buffer, size_t count, int& error);
size_t writeFile(int fd, const void* buffer, size_t count, int& error);
// Reads up to count bytes at offset without moving the file position (so
// threads may share the descriptor), going on after interrupted or short
// transfers as readFile does.
size_t readFileAt(int fd, void* buffer, size_t count, int64_t offset, int& error);

// The first count bytes (fewer in a shorter file) of the plain file at
// path, opened as openFile opens it: nothing else is read and nothing
// waits. The bytes read; error is 0 unless the open or the read failed.
size_t readFileStart(const char* path, void* buffer, size_t count, int& error);
// The whole of the plain file at path, opened as openFile opens it, into
// bytes. A file of more than limit bytes is refused with EFBIG, one that
// grows past it while it is read too. False, with bytes empty, on failure.
bool readWholeFile(const char* path, size_t limit, std::vector<uint8_t>& bytes, int& error);

enum class SeekOrigin { Start, Current, End };
// The new position, or -1 when the position cannot be set.
int64_t seekFile(int fd, int64_t offset, SeekOrigin origin);

// Writes the file's data through to the disk, again where a signal
// interrupted it (kInterruptedAttempts).
bool syncFile(int fd, int& error);
// Makes a folder's entries (a file made, renamed or removed in it) durable.
void syncFolder(const std::string& folder);

struct FileInfo {
    uint64_t size = 0;
    int64_t modifiedSeconds = 0;     // since 1970-01-01 UTC
    int32_t modifiedNanoseconds = 0;
    unsigned mode = 0;               // permission bits
    bool isDirectory = false;
    bool isRegular = false;
    FileKind kind = FileKind::Missing;
};
bool fileInfo(int fd, FileInfo& info);
bool pathInfo(const char* path, FileInfo& info); // follows symbolic links

// The system's own text for an errno value, as "No space left on device".
std::string systemErrorText(int error);
// Why a file could not be opened or read, to follow "cannot be read: ": what
// stands at its place for an open refused as no plain file ("it is a named
// pipe", "it is a folder"), else the system's text.
std::string unreadableText(int error);

bool pathExists(const char* path);
// The process's current folder; empty when it cannot be read.
std::string currentFolder();
// The user's data folder: $XDG_DATA_HOME, else ~/.local/share; empty when
// neither is set to an absolute path.
std::string userDataFolder();
bool removeFile(const char* path, int& error);
// Creates one folder (the parent must exist).
bool makeDirectory(const char* path, int& error);
// Removes one folder, only when it is empty.
bool removeDirectory(const char* path, int& error);
// Moves from to to; fails with EEXIST when to exists.
bool renameNoReplace(const char* from, const char* to, int& error);

// Where a file written in place of path goes: path itself or, where path
// is a symbolic link, the path its links end at, dangling or not, each
// relative target read from its own link's folder. Empty, with error, for
// links that go round (ELOOP) or one the system would not follow for this
// process (EACCES: another user's link in a sticky folder anyone may write
// to, the trap a link planted in /tmp sets).
std::string linkedPath(const std::string& path, int& error);
// Whether moving another file over the file at path is refused to this
// process for want of rights: a sticky folder where neither the file nor
// the folder is its own, and it may not override that.
bool stickyFolderKeeps(const std::string& path);

// A name in the folder of finalPath for a file on its way there:
// ".<name>.gwtmp-<process id>-<count>-<time>", unique within this process.
// A name of 96 bytes or more goes in as its first 96 bytes, "~" and a hash
// of the whole name (16 hexadecimal digits), so that the whole stays within
// the folder's limit and still tells which name it was made for.
std::string temporaryPathFor(const std::string& finalPath);
constexpr const char* kTemporaryMark = ".gwtmp-";
// Removes what a save or a render that was killed left in folder under a
// name temporaryPathFor gave a process that has ended: a plain file of this
// user's own with no other name (a hard link's names stay) whose lock no
// ReplacementFile holds, in any process or PID namespace; without
// finalName, also a folder of this user's own with what it holds (a save's
// work folder). Given finalName, only files named for a file of that very
// name in folder, never a folder. Every other entry stays. The number of
// entries removed.
int removeStaleTemporaryFiles(const char* folder, const char* finalName = nullptr);
// Removes the temporary files of the ReplacementFiles this process has
// open. It calls nothing but unlink, so that a signal handler may end the
// process without leaving them.
void removeOpenTemporaryFiles();
// Puts a file with the contents of source over target in one step, so that
// target is either its old or its new self at every moment: a hard link to
// source where the file system has them, else a copy written beside target
// first. source stays.
bool replaceWithCopy(const char* source, const char* target, int& error);

// Called after each change the calls here make to a folder (a file created,
// moved or removed, a folder made). Tests stop a process there to see what
// an interrupted save leaves behind. Null, the default, calls nothing.
using FolderChangeHook = void (*)();
void setFolderChangeHook(FolderChangeHook hook);

// A new file written under a temporary name in the folder of its final path
// and moved over that path only by commit, so the old file survives every
// failure before then. A final path that is a symbolic link keeps the link
// and replaces (or makes) the file at its end (linkedPath). The temporary
// file is locked (flock) from before its first byte until it is in place or
// removed, which tells removeStaleTemporaryFiles that it is no leftover.
class ReplacementFile {
public:
    ReplacementFile() = default;
    ~ReplacementFile(); // abandons an uncommitted file
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Creates the temporary file (readable and writable). An existing final
    // file's owner and group are kept where this process may set them, and
    // its permission bits without set-user-ID and set-group-ID: a copy
    // made by another user must not run with the rights of the old file's.
    // Its access control list and its user's extended attributes ("user.")
    // are kept too; an ACL that cannot be kept leaves permission bits that
    // give no one a right the old file did not give.
    int open(const char* finalPath, int& error);
    int fd() const { return mFd; }
    // The path commit moves the file to: the end of the final path's links.
    const std::string& finalPath() const { return mFinalPath; }
    // Flushes the data to the disk, so that commit has little left to do. On
    // failure the temporary file is removed.
    bool flush(int& error);
    // Flushes the data to the disk, closes, moves the file over the final
    // path and flushes the folder. On failure the temporary file is removed
    // and the final path is untouched.
    bool commit(int& error);
    // Closes and removes the temporary file.
    void abandon();

private:
    int mFd = kInvalidFile;
    std::string mTempPath;
    std::string mFinalPath;
    // Where removeOpenTemporaryFiles finds mTempPath; -1 for nowhere.
    int mSignalSlot = -1;
};

struct VolumeGeometry {
    uint32_t bytesPerSector = 512;
    uint32_t bytesPerCluster = 512;
};
// Geometry of the file system that holds path (or, for a path that does not
// exist yet, its nearest existing parent folder).
bool volumeGeometry(const char* path, VolumeGeometry& geometry);

enum class VolumeKind { Unknown, Fixed, Removable, CdRom, Remote, RamDisk };
VolumeKind volumeKind(const char* path);

// Seconds east of UTC of the local time zone at the given moment.
int64_t localTimeOffset(int64_t unixSeconds);

// Folder listing; "." and ".." are delivered like any other entry.
class DirectoryReader {
public:
    DirectoryReader() = default;
    ~DirectoryReader();
    DirectoryReader(const DirectoryReader&) = delete;
    DirectoryReader& operator=(const DirectoryReader&) = delete;

    bool open(const char* path);
    bool isOpen() const { return mDir != nullptr; }
    // The next entry whose name matches pattern; false at the end.
    bool next(const char* pattern, std::string& name, bool& isDirectory);
    void close();

private:
    void* mDir = nullptr; // DIR*
    std::string mPath;
};

// Wildcard match as folder searches do it: '*' and '?', letters compared
// without regard to case, and "*.*" matching every name.
bool matchesPattern(const char* name, const char* pattern);

} // namespace platform
