#include "platform/FileSystem.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <climits>
#include <fcntl.h>
#include <ftw.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "platform/Clock.h"

namespace platform {

namespace {

// Whether a call that failed is to be made again: one that a signal cut
// short, up to kInterruptedAttempts times in a row (interruptions counts
// them), so that one that signals keep cutting short ends as failed.
bool againAfterInterruption(int& interruptions)
{
    return errno == EINTR && ++interruptions < kInterruptedAttempts;
}

int retryOpen(const char* path, int oflags, mode_t mode)
{
    int fd;
    int interruptions = 0;
    do {
        fd = ::open(path, oflags | O_CLOEXEC, mode);
    } while (fd < 0 && againAfterInterruption(interruptions));
    return fd;
}

// An O_DIRECT transfer refuses buffers, offsets or sizes that are not
// aligned to the device's blocks; such a transfer is retried cached.
bool dropDirectIo(int fd)
{
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0 || !(fl & O_DIRECT))
        return false;
    return ::fcntl(fd, F_SETFL, fl & ~O_DIRECT) == 0;
}

FileKind kindOf(mode_t mode)
{
    switch (mode & S_IFMT) {
    case S_IFREG: return FileKind::Regular;
    case S_IFDIR: return FileKind::Folder;
    case S_IFIFO: return FileKind::NamedPipe;
    case S_IFCHR:
    case S_IFBLK: return FileKind::Device;
    case S_IFSOCK: return FileKind::Socket;
    default: return FileKind::Other;
    }
}

// The error an open reports for what is not a plain file.
int refusalError(FileKind kind)
{
    switch (kind) {
    case FileKind::Folder: return EISDIR;
    case FileKind::NamedPipe: return kErrorNamedPipe;
    case FileKind::Device: return kErrorDevice;
    case FileKind::Socket: return kErrorSocket;
    default: return kErrorNotPlainFile;
    }
}

void fillInfo(const struct stat& st, FileInfo& info)
{
    info.kind = kindOf(st.st_mode);
    info.size = static_cast<uint64_t>(st.st_size);
    info.modifiedSeconds = st.st_mtim.tv_sec;
    info.modifiedNanoseconds = static_cast<int32_t>(st.st_mtim.tv_nsec);
    info.mode = st.st_mode & 07777;
    info.isDirectory = S_ISDIR(st.st_mode);
    info.isRegular = S_ISREG(st.st_mode);
}

std::string parentFolder(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::atomic<FolderChangeHook> folderChangeHook{nullptr};

void folderChanged()
{
    if (const FolderChangeHook hook = folderChangeHook.load(std::memory_order_relaxed))
        hook();
}

// Temporary names keep a final name shorter than this whole; a longer one
// by its first this many bytes, "~" and a hash of the whole name, so that
// two names that start alike never share their temporary files. Either way
// they stay below the 255 bytes a folder entry may have, even when a
// temporary file of a temporary file is made. A kept part is never as long
// as a shortened one: no final name reads as another's shortened form.
constexpr size_t kTemporaryBaseBytes = 96;

// 64-bit FNV-1a: stable across versions, as names on the disk need.
uint64_t nameHash(const std::string& name)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : name) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// The name's part a temporary name keeps.
std::string temporaryBase(const std::string& finalPath)
{
    const size_t slash = finalPath.find_last_of('/');
    std::string base = slash == std::string::npos ? finalPath : finalPath.substr(slash + 1);
    if (base.size() >= kTemporaryBaseBytes) {
        char hash[24];
        std::snprintf(hash, sizeof hash, "~%016llx", static_cast<unsigned long long>(nameHash(base)));
        base.resize(kTemporaryBaseBytes);
        base += hash;
    }
    return base;
}

// As many links as the system follows in one path.
constexpr int kMaxLinkHops = 40;

// Whether the system refuses to follow the link for this process: another
// user's link in a sticky folder anyone may write to, unless the folder's
// owner made it (the kernel's protected_symlinks rule).
bool linkRefused(const struct stat& link, const std::string& folder)
{
    struct stat holder;
    if (::stat(folder.c_str(), &holder) != 0)
        return false;
    const bool openSticky = (holder.st_mode & S_ISVTX) && (holder.st_mode & S_IWOTH);
    return openSticky && link.st_uid != ::geteuid() && link.st_uid != holder.st_uid;
}

// Whether this process may act on files as their owner would (CAP_FOWNER).
bool mayOverrideOwners()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return ::geteuid() == 0;
    return (data[CAP_FOWNER / 32].effective >> (CAP_FOWNER % 32)) & 1u;
}

// The temporary files of the open ReplacementFiles, for a signal handler:
// a slot is free, being written or named. A name is set before its file is
// made, so that no moment has a file there that the handler does not know.
enum SlotState : int { kSlotFree, kSlotWriting, kSlotNamed };
struct OpenTemporary {
    std::atomic<int> state{kSlotFree};
    char path[PATH_MAX];
};
constexpr int kOpenTemporarySlots = 16;
OpenTemporary openTemporaries[kOpenTemporarySlots];

// Names path in slot (or a free one when slot is -1); the slot, or -1 when
// none is free or the path is too long.
int nameForSignals(const std::string& path, int slot)
{
    if (path.size() >= PATH_MAX)
        return -1;
    for (int i = 0; slot < 0 && i < kOpenTemporarySlots; ++i) {
        int expected = kSlotFree;
        if (openTemporaries[i].state.compare_exchange_strong(expected, kSlotWriting))
            slot = i;
    }
    if (slot < 0)
        return -1;
    openTemporaries[slot].state.store(kSlotWriting);
    std::memcpy(openTemporaries[slot].path, path.c_str(), path.size() + 1);
    openTemporaries[slot].state.store(kSlotNamed);
    return slot;
}

void forgetForSignals(int& slot)
{
    if (slot >= 0)
        openTemporaries[slot].state.store(kSlotFree);
    slot = -1;
}

char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

void syncFolder(const std::string& folder)
{
    const int fd = retryOpen(folder.c_str(), O_RDONLY | O_DIRECTORY, 0);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

int openFile(const char* path, unsigned flags, int& error)
{
    error = 0;
    // Without O_NONBLOCK the open of a named pipe waits for a writer; the
    // flag changes nothing else for a plain file, and is cleared below.
    int oflags = ((flags & kOpenReadWrite) ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY;
    int fd = kInvalidFile;
    if (flags & kOpenBypassCache) {
        fd = retryOpen(path, oflags | O_DIRECT, 0);
        if (fd < 0 && errno != EINVAL)
            error = errno;
    }
    if (fd < 0 && error == 0)
        fd = retryOpen(path, oflags, 0);
    if (fd < 0) {
        if (error == 0)
            error = errno;
        return kInvalidFile;
    }
    struct stat st;
    const bool known = ::fstat(fd, &st) == 0;
    if (!known || !S_ISREG(st.st_mode)) {
        error = known ? refusalError(kindOf(st.st_mode)) : errno;
        ::close(fd);
        return kInvalidFile;
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        error = errno;
        ::close(fd);
        return kInvalidFile;
    }
    if (flags & kOpenRandomAccess)
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    else if (flags & kOpenSequential)
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return fd;
}

bool closeFile(int fd, int& error)
{
    error = 0;
    // Linux releases the descriptor even when close reports EINTR, so it is
    // never retried.
    if (::close(fd) != 0) {
        error = errno;
        return false;
    }
    return true;
}

bool closeSyncedFile(int fd, int& error)
{
    if (closeFile(fd, error) || error == EINTR) {
        error = 0;
        return true;
    }
    return false;
}

size_t readFileAt(int fd, void* buffer, size_t count, int64_t offset, int& error)
{
    error = 0;
    auto* out = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    int interruptions = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd, out + done, count - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (n > 0) {
            done += static_cast<size_t>(n);
            interruptions = 0;
            continue;
        }
        if (n == 0)
            break;
        if (againAfterInterruption(interruptions))
            continue;
        error = errno;
        break;
    }
    return done;
}

size_t readFile(int fd, void* buffer, size_t count, int& error)
{
    error = 0;
    auto* out = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    int interruptions = 0;
    while (done < count) {
        const ssize_t n = ::read(fd, out + done, count - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            interruptions = 0;
            continue;
        }
        if (n == 0)
            break;
        if (againAfterInterruption(interruptions))
            continue;
        if (errno == EINVAL && dropDirectIo(fd))
            continue;
        error = errno;
        break;
    }
    return done;
}

size_t readFileStart(const char* path, void* buffer, size_t count, int& error)
{
    const int fd = openFile(path, kOpenReadOnly, error);
    if (fd == kInvalidFile)
        return 0;
    const size_t got = readFile(fd, buffer, count, error);
    ::close(fd);
    return got;
}

bool readWholeFile(const char* path, size_t limit, std::vector<uint8_t>& bytes, int& error)
{
    bytes.clear();
    const int fd = openFile(path, kOpenSequential, error);
    if (fd == kInvalidFile)
        return false;
    struct stat st;
    const uint64_t stated = ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    // The stated size is only where the reads start: a file may grow while it
    // is read, and the system's own files state none.
    constexpr size_t kFirstStep = size_t{1} << 16;
    size_t want = stated > limit ? 0 : std::min(limit, std::max(static_cast<size_t>(stated), kFirstStep)) + 1;
    size_t done = 0;
    error = want == 0 ? EFBIG : 0;
    while (error == 0) {
        bytes.resize(want);
        done += readFile(fd, bytes.data() + done, want - done, error);
        if (error != 0 || done < want)
            break;
        if (done > limit)
            error = EFBIG;
        want = want - 1 > limit / 2 ? limit + 1 : 2 * (want - 1) + 1;
    }
    ::close(fd);
    if (error != 0) {
        bytes.clear();
        bytes.shrink_to_fit();
        return false;
    }
    bytes.resize(done);
    return true;
}

size_t writeFile(int fd, const void* buffer, size_t count, int& error)
{
    error = 0;
    const auto* in = static_cast<const unsigned char*>(buffer);
    size_t done = 0;
    int interruptions = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, in + done, count - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            interruptions = 0;
            continue;
        }
        if (n < 0 && againAfterInterruption(interruptions))
            continue;
        if (n < 0 && errno == EINVAL && dropDirectIo(fd))
            continue;
        error = n < 0 ? errno : EIO;
        break;
    }
    return done;
}

int64_t seekFile(int fd, int64_t offset, SeekOrigin origin)
{
    const int whence = origin == SeekOrigin::Start ? SEEK_SET : origin == SeekOrigin::Current ? SEEK_CUR : SEEK_END;
    const off_t result = ::lseek(fd, static_cast<off_t>(offset), whence);
    return result < 0 ? -1 : static_cast<int64_t>(result);
}

bool syncFile(int fd, int& error)
{
    error = 0;
    // A sync that signals keep cutting short fails as interrupted: a save
    // must end, and leaves the old file.
    int interruptions = 0;
    while (::fsync(fd) != 0) {
        if (againAfterInterruption(interruptions))
            continue;
        error = errno;
        return false;
    }
    return true;
}

bool fileInfo(int fd, FileInfo& info)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    fillInfo(st, info);
    return true;
}

bool pathInfo(const char* path, FileInfo& info)
{
    struct stat st;
    if (::stat(path, &st) != 0)
        return false;
    fillInfo(st, info);
    return true;
}

FileKind pathKind(const char* path)
{
    struct stat st;
    if (!path || ::stat(path, &st) != 0)
        return FileKind::Missing;
    return kindOf(st.st_mode);
}

const char* fileKindText(FileKind kind)
{
    switch (kind) {
    case FileKind::Regular: return "a file";
    case FileKind::Folder: return "a folder";
    case FileKind::NamedPipe: return "a named pipe";
    case FileKind::Device: return "a device";
    case FileKind::Socket: return "a socket";
    case FileKind::Missing: return "nothing";
    case FileKind::Other: break;
    }
    return "not a plain file";
}

bool pathExists(const char* path)
{
    return path && path[0] && ::access(path, F_OK) == 0;
}

std::string systemErrorText(int error)
{
    switch (error) {
    case kErrorNamedPipe: return "Is a named pipe";
    case kErrorDevice: return "Is a device";
    case kErrorSocket: return "Is a socket";
    case kErrorNotPlainFile: return "Is not a plain file";
    default: break;
    }
    char buffer[256] = {};
    // The GNU form answers a text of its own or one in the buffer.
    const char* text = ::strerror_r(error, buffer, sizeof buffer);
    return text && *text ? text : "error " + std::to_string(error);
}

std::string unreadableText(int error)
{
    switch (error) {
    case EISDIR: return std::string("it is ") + fileKindText(FileKind::Folder);
    case kErrorNamedPipe: return std::string("it is ") + fileKindText(FileKind::NamedPipe);
    case kErrorDevice: return std::string("it is ") + fileKindText(FileKind::Device);
    case kErrorSocket: return std::string("it is ") + fileKindText(FileKind::Socket);
    case kErrorNotPlainFile: return std::string("it is ") + fileKindText(FileKind::Other);
    default: return systemErrorText(error);
    }
}

std::string currentFolder()
{
    char* text = ::getcwd(nullptr, 0);
    if (!text)
        return {};
    std::string folder = text;
    std::free(text);
    return folder;
}

std::string userDataFolder()
{
    // A relative value is not valid by the XDG rules and is passed over.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/')
        return data;
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return std::string(home) + "/.local/share";
    return {};
}

bool removeFile(const char* path, int& error)
{
    error = 0;
    if (::unlink(path) != 0) {
        error = errno;
        return false;
    }
    folderChanged();
    return true;
}

bool makeDirectory(const char* path, int& error)
{
    error = 0;
    if (::mkdir(path, 0777) != 0) {
        error = errno;
        return false;
    }
    folderChanged();
    return true;
}

bool removeDirectory(const char* path, int& error)
{
    error = 0;
    if (::rmdir(path) != 0) {
        error = errno;
        return false;
    }
    folderChanged();
    return true;
}

bool renameNoReplace(const char* from, const char* to, int& error)
{
    error = 0;
#ifdef SYS_renameat2
    if (::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 1u /* RENAME_NOREPLACE */) == 0) {
        folderChanged();
        return true;
    }
    if (errno != ENOSYS && errno != EINVAL) {
        error = errno;
        return false;
    }
#endif
    // File systems without the atomic form: a hard link fails when the
    // destination exists, so no existing file is ever replaced.
    if (::link(from, to) == 0) {
        folderChanged();
        ::unlink(from);
        folderChanged();
        return true;
    }
    if (errno == EEXIST) {
        error = EEXIST;
        return false;
    }
    // Folders cannot be hard-linked; the check before the move leaves a short
    // window in which a new destination could be replaced.
    struct stat st;
    if (::lstat(to, &st) == 0) {
        error = EEXIST;
        return false;
    }
    if (::rename(from, to) != 0) {
        error = errno;
        return false;
    }
    folderChanged();
    return true;
}

std::string linkedPath(const std::string& path, int& error)
{
    error = 0;
    std::string at = path;
    std::vector<char> target(PATH_MAX);
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat link;
        if (::lstat(at.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
            return at;
        const std::string folder = parentFolder(at);
        if (linkRefused(link, folder)) {
            error = EACCES;
            return {};
        }
        const ssize_t length = ::readlink(at.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<size_t>(length) >= target.size()) {
            error = length < 0 ? errno : ENAMETOOLONG;
            return {};
        }
        const std::string next(target.data(), static_cast<size_t>(length));
        at = !next.empty() && next[0] == '/' ? next : (folder == "/" ? std::string() : folder) + "/" + next;
    }
    error = ELOOP;
    return {};
}

bool stickyFolderKeeps(const std::string& path)
{
    struct stat file, folder;
    if (::lstat(path.c_str(), &file) != 0 || ::stat(parentFolder(path).c_str(), &folder) != 0)
        return false;
    const uid_t self = ::geteuid();
    if (!(folder.st_mode & S_ISVTX) || file.st_uid == self || folder.st_uid == self)
        return false;
    return !mayOverrideOwners();
}

std::string temporaryPathFor(const std::string& finalPath)
{
    static std::atomic<unsigned> counter{0};
    const std::string folder = parentFolder(finalPath);
    const std::string base = temporaryBase(finalPath);
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, "%s%d-%u-%llx", kTemporaryMark, static_cast<int>(::getpid()),
                  counter.fetch_add(1), static_cast<unsigned long long>(monotonicNanoseconds()));
    return (folder == "/" ? std::string() : folder) + "/." + base + suffix;
}

namespace {

// Digits of the given base from text on; false when there are none.
bool readNumber(const char*& text, int base, unsigned long long& value)
{
    const char* start = text;
    value = 0;
    for (;; ++text) {
        const char c = *text;
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        if (digit < 0)
            break;
        if (value > (~0ull - static_cast<unsigned>(digit)) / static_cast<unsigned>(base))
            return false;
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    }
    return text != start;
}

// The process a temporaryPathFor name was made for; 0 for any other name.
pid_t temporaryOwner(const std::string& name)
{
    const size_t mark = name.rfind(kTemporaryMark);
    if (name.size() < 2 || name[0] != '.' || mark == std::string::npos || mark == 0)
        return 0;
    const char* text = name.c_str() + mark + std::strlen(kTemporaryMark);
    unsigned long long pid = 0, count = 0, time = 0;
    if (!readNumber(text, 10, pid) || *text++ != '-' || !readNumber(text, 10, count) || *text++ != '-'
        || !readNumber(text, 16, time) || *text != 0)
        return 0;
    return pid > 0 && pid <= 0x7fffffffull ? static_cast<pid_t>(pid) : 0;
}

int removeTreeEntry(const char* path, const struct stat*, int kind, struct FTW*)
{
    return (kind == FTW_DP ? ::rmdir(path) : ::unlink(path)) == 0 ? 0 : -1;
}

// A folder with everything in it, links as links; false when any of it stays.
bool removeTree(const std::string& path)
{
    return ::nftw(path.c_str(), removeTreeEntry, 16, FTW_DEPTH | FTW_PHYS) == 0;
}

bool sameInode(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A plain file of this user's own with no other name, as at.
bool ownLoneFile(const struct stat& at)
{
    return S_ISREG(at.st_mode) && at.st_uid == ::geteuid() && at.st_nlink == 1;
}

// Removes the temporary file at path unless a writer holds its lock: a
// ReplacementFile's holds it from before it writes until its file is in
// place or gone, in whatever process or PID namespace it runs. The lock is
// held while the name is checked and removed, so that a writer that takes
// it later finds its file gone.
bool removeUnheldFile(const std::string& path, const struct stat& seen)
{
    if (!ownLoneFile(seen))
        return false;
    const int fd = retryOpen(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0);
    if (fd < 0)
        return false;
    struct stat opened, now;
    const bool removed = ::fstat(fd, &opened) == 0 && sameInode(opened, seen) && ownLoneFile(opened)
                         && ::flock(fd, LOCK_SH | LOCK_NB) == 0 && ::lstat(path.c_str(), &now) == 0
                         && sameInode(now, seen) && ::unlink(path.c_str()) == 0;
    ::close(fd);
    return removed;
}

// Takes the lock of a temporary file just made at path, before a byte is
// written; false when the file is not to be used: a sweep holds the lock or
// has removed it. Where the file system has no locks the file is used
// unlocked, for a sweep there cannot lock it either.
bool holdTemporaryFile(int fd, const std::string& path)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return errno != EWOULDBLOCK && errno != EINTR;
    struct stat opened, named;
    return ::fstat(fd, &opened) == 0 && opened.st_nlink > 0 && ::lstat(path.c_str(), &named) == 0
           && sameInode(opened, named);
}

// The ACL entries' tags and the bits of a right, as the system stores them.
constexpr uint16_t kAclUser = 0x02, kAclGroupObj = 0x04, kAclGroup = 0x08, kAclMask = 0x10, kAclOther = 0x20;
constexpr const char* kAclName = "system.posix_acl_access";

uint32_t littleEndian(const char* at, int bytes)
{
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(at[i]);
    return value;
}

// The permission bits of a file whose ACL acl (as stored) is lost, that give
// no one a right the ACL did not. The owner keeps its own. The owning group
// gets what its entry and the mask allowed it, and everyone else what the
// other entry did, each no more than any named user or group (entry and
// mask) had, for anyone may be one of those. Only the owner's bits for an
// ACL that cannot be read.
mode_t modeWithoutAcl(mode_t mode, const std::vector<char>& acl)
{
    constexpr size_t kHeader = 4, kEntry = 8;
    if (acl.size() < kHeader || (acl.size() - kHeader) % kEntry != 0 || littleEndian(acl.data(), 4) != 2)
        return mode & 0700;
    unsigned groupObj = 0, other = 0, mask = 7, users = 7, named = 7;
    bool anyNamed = false;
    for (size_t at = kHeader; at < acl.size(); at += kEntry) {
        const uint32_t tag = littleEndian(acl.data() + at, 2);
        const unsigned perm = littleEndian(acl.data() + at + 2, 2) & 7;
        if (tag == kAclGroupObj)
            groupObj = perm;
        else if (tag == kAclOther)
            other = perm;
        else if (tag == kAclMask)
            mask = perm;
        if (tag == kAclUser)
            users &= perm;
        if (tag == kAclUser || tag == kAclGroup) {
            named &= perm;
            anyNamed = true;
        }
    }
    // The mask narrows every entry but the owner's and other's.
    const unsigned group = groupObj & users & mask;
    const unsigned others = anyNamed ? other & named & mask : other;
    return (mode & 0700) | group << 3 | others;
}

// An extended attribute of the file at path; false when it has none or it
// cannot be read.
bool readAttribute(const std::string& path, const char* name, std::vector<char>& value)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = ::getxattr(path.c_str(), name, nullptr, 0);
        if (size < 0)
            return false;
        value.resize(static_cast<size_t>(size));
        const ssize_t got = ::getxattr(path.c_str(), name, value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<size_t>(got));
            return true;
        }
        if (errno != ERANGE)
            return false;
    }
    return false;
}

// The names of the extended attributes of the file at path.
std::vector<std::string> attributeNames(const std::string& path)
{
    std::vector<char> list;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = ::listxattr(path.c_str(), nullptr, 0);
        if (size <= 0)
            return {};
        list.resize(static_cast<size_t>(size));
        const ssize_t got = ::listxattr(path.c_str(), list.data(), list.size());
        if (got >= 0) {
            list.resize(static_cast<size_t>(got));
            break;
        }
        if (errno != ERANGE)
            return {};
    }
    std::vector<std::string> names;
    for (size_t at = 0; at < list.size();) {
        const size_t end = std::find(list.begin() + static_cast<std::ptrdiff_t>(at), list.end(), '\0') - list.begin();
        names.emplace_back(list.data() + at, end - at);
        at = end + 1;
    }
    return names;
}

// Gives the new file fd the access control list and the user's extended
// attributes of the old file at path, whose mode fd has already. Other
// attributes stay behind: security ones (such as file capabilities) would
// lend the old file's rights to another's copy, as set-ID bits would. An
// ACL that cannot be kept leaves bits that give no one more than it did;
// one the new file took from its folder's default goes where the old file
// had none, so that it gives no one more than the old mode did.
void keepAttributes(int fd, const std::string& path, mode_t mode)
{
    bool aclKept = false, hadAcl = false;
    std::vector<char> acl, value;
    for (const std::string& name : attributeNames(path)) {
        const bool isAcl = name == kAclName;
        if (!isAcl && name.compare(0, 5, "user.") != 0)
            continue;
        const bool read = readAttribute(path, name.c_str(), value);
        const bool kept = read && ::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) == 0;
        if (isAcl) {
            hadAcl = true;
            aclKept = kept;
            acl = read ? value : std::vector<char>();
        }
    }
    if (!hadAcl)
        ::fremovexattr(fd, kAclName);
    else if (!aclKept)
        ::fchmod(fd, modeWithoutAcl(mode, acl));
}

} // namespace

int removeStaleTemporaryFiles(const char* folder, const char* finalName)
{
    DIR* dir = folder ? ::opendir(folder) : nullptr;
    if (!dir)
        return 0;
    const std::string prefix = std::string(folder) + (std::strcmp(folder, "/") == 0 ? "" : "/");
    const std::string madeFor = finalName ? "." + temporaryBase(finalName) : std::string();
    const pid_t self = ::getpid();
    int removed = 0;
    while (const struct dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (finalName && (name.rfind(kTemporaryMark) != madeFor.size() || name.compare(0, madeFor.size(), madeFor) != 0))
            continue;
        const pid_t owner = temporaryOwner(name);
        // A process that cannot be signalled for want of rights is running.
        if (owner == 0 || owner == self || ::kill(owner, 0) == 0 || errno != ESRCH)
            continue;
        const std::string path = prefix + name;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        // A folder only of a save's own making, never one an output's name
        // leads to; another user's things never.
        const bool folderGone = S_ISDIR(st.st_mode) && !finalName && st.st_uid == ::geteuid() && removeTree(path);
        if (folderGone || removeUnheldFile(path, st)) {
            ++removed;
            folderChanged();
        }
    }
    ::closedir(dir);
    return removed;
}

bool replaceWithCopy(const char* source, const char* target, int& error)
{
    error = 0;
    const std::string linked = temporaryPathFor(target);
    if (::link(source, linked.c_str()) == 0) {
        folderChanged();
        if (::rename(linked.c_str(), target) == 0) {
            syncFolder(parentFolder(target));
            folderChanged();
            return true;
        }
        error = errno;
        ::unlink(linked.c_str());
        return false;
    }
    const int in = retryOpen(source, O_RDONLY, 0);
    if (in < 0) {
        error = errno;
        return false;
    }
    ReplacementFile copy;
    bool ok = copy.open(target, error) != kInvalidFile;
    std::vector<char> buffer(1 << 16);
    while (ok) {
        const size_t got = readFile(in, buffer.data(), buffer.size(), error);
        if (error != 0 || (got > 0 && writeFile(copy.fd(), buffer.data(), got, error) != got))
            ok = false;
        else if (got == 0)
            break;
    }
    ::close(in);
    if (!ok) {
        if (error == 0)
            error = EIO;
        return false;
    }
    return copy.commit(error);
}

void removeOpenTemporaryFiles()
{
    for (OpenTemporary& slot : openTemporaries)
        if (slot.state.load() == kSlotNamed)
            ::unlink(slot.path);
}

void setFolderChangeHook(FolderChangeHook hook)
{
    folderChangeHook.store(hook, std::memory_order_relaxed);
}

ReplacementFile::~ReplacementFile()
{
    abandon();
}

int ReplacementFile::open(const char* finalPath, int& error)
{
    abandon();
    mFinalPath = linkedPath(finalPath, error);
    if (error != 0)
        return kInvalidFile;
    struct stat st;
    const bool exists = ::stat(mFinalPath.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        error = EISDIR;
        return kInvalidFile;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = temporaryPathFor(mFinalPath);
        mSignalSlot = nameForSignals(candidate, mSignalSlot);
        const int fd = retryOpen(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
        if (fd < 0) {
            error = errno;
            forgetForSignals(mSignalSlot);
            if (error == EEXIST)
                continue;
            return kInvalidFile;
        }
        folderChanged();
        if (!holdTemporaryFile(fd, candidate)) {
            // A sweep of another process took it for a leftover; it is
            // removed, by that sweep or here.
            ::unlink(candidate.c_str());
            ::close(fd);
            forgetForSignals(mSignalSlot);
            continue;
        }
        if (exists) {
            // The owner first: the mode set after it is the one that stays.
            // A process that may not give the file away keeps its group
            // where it may, else the file is its own.
            if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
                [[maybe_unused]] const int groupKept = ::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
            }
            ::fchmod(fd, st.st_mode & 0777);
            keepAttributes(fd, mFinalPath, st.st_mode & 0777);
        }
        mFd = fd;
        mTempPath = std::move(candidate);
        error = 0;
        return fd;
    }
    error = EEXIST;
    return kInvalidFile;
}

bool ReplacementFile::flush(int& error)
{
    error = 0;
    if (mFd < 0) {
        error = EBADF;
        return false;
    }
    if (!syncFile(mFd, error)) {
        abandon();
        return false;
    }
    return true;
}

bool ReplacementFile::commit(int& error)
{
    if (!flush(error))
        return false;
    const int fd = mFd;
    // The file's lock is held until it is in place (a sweep must not take
    // it for a leftover then), though the close that may tell a write's
    // failure comes before the move.
    mFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    const bool closed = closeSyncedFile(fd, error);
    if (closed && ::rename(mTempPath.c_str(), mFinalPath.c_str()) == 0) {
        forgetForSignals(mSignalSlot);
        mTempPath.clear();
        if (mFd >= 0)
            ::close(mFd);
        mFd = kInvalidFile;
        syncFolder(parentFolder(mFinalPath));
        folderChanged();
        return true;
    }
    if (closed)
        error = errno;
    abandon();
    return false;
}

void ReplacementFile::abandon()
{
    // Removed while its lock is held.
    if (!mTempPath.empty()) {
        ::unlink(mTempPath.c_str());
        mTempPath.clear();
    }
    if (mFd >= 0) {
        ::close(mFd);
        mFd = kInvalidFile;
    }
    forgetForSignals(mSignalSlot);
}

bool volumeGeometry(const char* path, VolumeGeometry& geometry)
{
    std::string probe = (path && path[0]) ? path : ".";
    struct statvfs vfs;
    while (::statvfs(probe.c_str(), &vfs) != 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            return false;
        const std::string parent = parentFolder(probe);
        if (parent == probe)
            return false;
        probe = parent;
    }
    uint32_t sector = static_cast<uint32_t>(vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize);
    if (sector < 512)
        sector = 512;
    uint32_t cluster = static_cast<uint32_t>(vfs.f_bsize);
    if (cluster < sector)
        cluster = sector;
    geometry.bytesPerSector = sector;
    geometry.bytesPerCluster = cluster;
    return true;
}

VolumeKind volumeKind(const char* path)
{
    struct statfs fs;
    if (!path || ::statfs(path, &fs) != 0)
        return VolumeKind::Unknown;
    switch (static_cast<uint32_t>(fs.f_type)) {
    case 0x6969u:     // NFS
    case 0x517Bu:     // SMB
    case 0xFF534D42u: // CIFS
    case 0xFE534D42u: // SMB2
    case 0x73757245u: // Coda
    case 0x5346414Fu: // AFS
    case 0x01021997u: // 9P
    case 0x00C36400u: // Ceph
        return VolumeKind::Remote;
    case 0x9660u:     // ISO 9660
    case 0x15013346u: // UDF
        return VolumeKind::CdRom;
    case 0x01021994u: // tmpfs
    case 0x858458F6u: // ramfs
        return VolumeKind::RamDisk;
    default:
        return VolumeKind::Fixed;
    }
}

int64_t localTimeOffset(int64_t unixSeconds)
{
    const time_t t = static_cast<time_t>(unixSeconds);
    struct tm local;
    if (!::localtime_r(&t, &local))
        return 0;
    return local.tm_gmtoff;
}

DirectoryReader::~DirectoryReader()
{
    close();
}

bool DirectoryReader::open(const char* path)
{
    close();
    DIR* dir = ::opendir(path);
    if (!dir)
        return false;
    mDir = dir;
    mPath = path;
    return true;
}

bool DirectoryReader::next(const char* pattern, std::string& name, bool& isDirectory)
{
    if (!mDir)
        return false;
    for (;;) {
        errno = 0;
        const struct dirent* entry = ::readdir(static_cast<DIR*>(mDir));
        if (!entry)
            return false;
        if (pattern && !matchesPattern(entry->d_name, pattern))
            continue;
        name = entry->d_name;
        if (entry->d_type == DT_DIR) {
            isDirectory = true;
        } else if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            std::string full = mPath;
            if (full.empty() || full.back() != '/')
                full += '/';
            full += name;
            struct stat st;
            isDirectory = ::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        } else {
            isDirectory = false;
        }
        return true;
    }
}

void DirectoryReader::close()
{
    if (mDir) {
        ::closedir(static_cast<DIR*>(mDir));
        mDir = nullptr;
    }
    mPath.clear();
}

bool matchesPattern(const char* name, const char* pattern)
{
    if (!pattern || !pattern[0] || std::strcmp(pattern, "*.*") == 0)
        return true;
    const char* n = name;
    const char* p = pattern;
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*n) {
        if (*p == '*') {
            star = p++;
            resume = n;
        } else if (*p && (*p == '?' || lowerAscii(*p) == lowerAscii(*n))) {
            ++p;
            ++n;
        } else if (star) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (*p == '*')
        ++p;
    return *p == 0;
}

} // namespace platform
