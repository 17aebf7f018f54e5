#include "platform/Registry.h"
#include "platform/FileSystem.h"
#include "platform/RegistryHive.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

using hives::FileIdentity;
using hives::FileState;
using hives::Hive;
using hives::HiveKey;
using hives::HiveValue;

// Copies of damaged files kept beside a hive before the last one is reused.
constexpr int kMaxDamagedCopies = 100;

// ---- files ---------------------------------------------------------------

// Makes the folder and the ones above it that are missing; the errno of
// the step that failed, or 0. Where something other than a folder stands
// on the way, blocker names it.
int makeFolders(const std::string& folder, mode_t mode, std::string& blocker)
{
    // Almost always there already: one look instead of a make per level.
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return 0;
    std::filesystem::path built;
    for (const auto& part : std::filesystem::path(folder)) {
        built /= part;
        if (::mkdir(built.c_str(), mode) == 0)
            continue;
        if (errno != EEXIST)
            return errno;
        if (::stat(built.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            blocker = built.string();
            return ENOTDIR;
        }
    }
    return 0;
}

// Writes text to a new file beside the hive's and syncs it; the errno of
// the step that failed, or 0.
int writeTemporary(const std::string& temporary, const std::string& text, mode_t mode)
{
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return errno;
    int error = 0;
    if (writeFile(fd, text.data(), text.size(), error) != text.size() && error == 0)
        error = EIO;
    if (error == 0 && syncFile(fd, error))
        closeSyncedFile(fd, error);
    else
        ::close(fd);
    if (error != 0)
        ::unlink(temporary.c_str());
    return error;
}

// Removes the temporary files beside the hive's file that saves of
// processes now gone left behind (killed between their write and their
// rename). One of a live process may be written at this moment; one of
// this process is left by no save of it now, the hive's lock held.
void removeLeftTemporaries(const std::string& file)
{
    const std::filesystem::path path(file);
    const std::string prefix = path.filename().string() + ".tmp-";
    std::error_code error;
    std::filesystem::directory_iterator it(path.parent_path(), error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string digits = name.substr(prefix.size());
        if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(digits));
        const bool gone = pid <= 0 || (::kill(pid, 0) != 0 && errno == ESRCH);
        if (gone || pid == ::getpid())
            ::unlink(it->path().c_str());
    }
}

// Whether path still names the file open at fd: a save's lock file that
// another save removed while it held it does not.
bool namesOpenFile(const std::string& path, int fd)
{
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev
           && held.st_ino == named.st_ino;
}

// Removes the lock file that a save of a process now gone left behind
// (killed while it held it): one that nobody holds. It is taken first, as a
// save takes it and for the same reason removes it while holding it.
void removeLeftLock(const std::string& lockFile)
{
    const int fd = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0)
        return;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && namesOpenFile(lockFile, fd))
        ::unlink(lockFile.c_str());
    ::close(fd);
}

bool folderWritable(const std::string& folder)
{
    if (folder.empty())
        return false;
    std::error_code error;
    std::filesystem::path path(folder);
    while (!std::filesystem::exists(path, error)) {
        if (!path.has_relative_path())
            return false;
        path = path.parent_path();
    }
    return std::filesystem::is_directory(path, error) && ::access(path.c_str(), W_OK) == 0;
}

std::string homeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return "/tmp";
}

// What stands at a lock's path, for a message.
std::string whatStands(const struct stat& info)
{
    if (S_ISDIR(info.st_mode))
        return "a folder";
    if (S_ISLNK(info.st_mode))
        return "a symbolic link";
    if (S_ISFIFO(info.st_mode))
        return "a named pipe";
    if (S_ISSOCK(info.st_mode))
        return "a socket";
    if (!S_ISREG(info.st_mode))
        return "a device";
    return info.st_uid != ::geteuid() ? "a file of another user" : "a file that cannot be opened";
}

// The advisory lock beside a hive's file that keeps the saves of two
// processes apart: each reads the file, puts its changes onto it and
// renames the result over it with the lock held, so that neither undoes
// the other's. The lock's file goes again when the save is done; a process
// that dies lets go of the lock, and its file goes with the next save.
//
// Saves take the lock in turn: a save first takes the lock of the hive's
// folder, and holds it only while it waits for the lock's file, so that the
// process that lets go of the lock cannot take it again ahead of a save
// that waits for it, however busy the machine.
class SaveLock {
public:
    SaveLock() = default;
    ~SaveLock()
    {
        leaveQueue();
        if (mFd < 0)
            return;
        // Removed while held: whoever waits on this file finds it gone
        // once it has the lock, and takes the lock of a new one.
        ::unlink(mPath.c_str());
        ::close(mFd);
    }
    SaveLock(const SaveLock&) = delete;
    SaveLock& operator=(const SaveLock&) = delete;

    // Takes the lock of path, a file in folder, waiting at most kWait in
    // all for other processes' saves. What stands at path and is no
    // process's lock (a folder, a link, a pipe, a file this user cannot
    // open: a save makes none of these) is removed. 0, or the errno of the
    // failure, with fault saying what stopped it.
    int take(const std::string& folder, const std::string& path, mode_t mode, std::string& fault)
    {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        const Turn turn = waitForTurn(folder, deadline);
        for (int attempt = 0;; ++attempt) {
            if (attempt > 0 && std::chrono::steady_clock::now() >= deadline)
                return timedOut(path, fault);
            struct stat info {};
            const bool there = ::lstat(path.c_str(), &info) == 0;
            if (there && !S_ISREG(info.st_mode)) {
                if (const int error = clearWay(path, info, turn, fault); error != 0)
                    return error;
                continue;
            }
            // Open for writing, as a lock on a network file system wants it.
            const int fd
                = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
            if (fd < 0) {
                const int error = errno;
                // Made or put there since the look above: look again.
                if (error == ELOOP || error == EISDIR || error == ENXIO)
                    continue;
                if ((error == EACCES || error == EPERM) && ::lstat(path.c_str(), &info) == 0) {
                    if (const int cleared = clearWay(path, info, turn, fault); cleared != 0)
                        return cleared;
                    continue;
                }
                fault = path + ": " + std::system_category().message(error);
                return error;
            }
            struct stat opened {};
            if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
                ::close(fd);
                continue;
            }
            if (const int error = lockWithin(fd, deadline); error != 0) {
                ::close(fd);
                if (error == ETIMEDOUT)
                    return timedOut(path, fault);
                fault = path + ": " + std::system_category().message(error);
                return error;
            }
            if (namesOpenFile(path, fd)) {
                mFd = fd;
                mPath = path;
                leaveQueue();
                return 0;
            }
            ::close(fd); // removed by the save that held it: the next one
        }
    }

    // A save takes milliseconds; one held much longer belongs to a process
    // that is stopped or hangs.
    static constexpr std::chrono::seconds kWait{5};

private:
    enum class Turn {
        Taken,   // this save is the next to take the lock
        NoQueue, // the folder's lock cannot be had here (another file system)
        GaveUp,  // the wait ran out in the queue
    };

    Turn waitForTurn(const std::string& folder, std::chrono::steady_clock::time_point deadline)
    {
        mQueue = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
        if (mQueue < 0)
            return Turn::NoQueue;
        const int error = lockWithin(mQueue, deadline);
        if (error == 0)
            return Turn::Taken;
        leaveQueue();
        return error == ETIMEDOUT ? Turn::GaveUp : Turn::NoQueue;
    }

    void leaveQueue()
    {
        if (mQueue >= 0)
            ::close(mQueue);
        mQueue = -1;
    }

    // Removes what stands at path, seen as info; the errno of a removal
    // that failed, with fault naming what the user is to remove. Only a save
    // whose turn it is removes it, so that two never remove each other's
    // lock; one that gave up waiting leaves it.
    static int clearWay(const std::string& path, const struct stat& info, Turn turn, std::string& fault)
    {
        if (turn == Turn::GaveUp) {
            fault = "another process saving these settings did not give its turn up within "
                    + std::to_string(kWait.count()) + " seconds, and " + whatStands(info) + " stands at " + path
                    + ", where the lock of the save belongs";
            return EAGAIN;
        }
        const int error = (S_ISDIR(info.st_mode) ? ::rmdir(path.c_str()) : ::unlink(path.c_str())) == 0 ? 0 : errno;
        if (error == 0 || error == ENOENT)
            return 0;
        fault = whatStands(info) + " stands at " + path + ", where the lock of the save belongs, and could not be removed ("
                + std::system_category().message(error) + "): remove it";
        return error;
    }

    static int timedOut(const std::string& path, std::string& fault)
    {
        fault = "another process holding " + path + " did not let go of it within " + std::to_string(kWait.count())
                + " seconds";
        return ETIMEDOUT;
    }

    // Locks fd, trying at least once and until the deadline.
    static int lockWithin(int fd, std::chrono::steady_clock::time_point deadline)
    {
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // An interrupted try is tried again as one that found the lock
            // held: until the deadline.
            if (errno != EWOULDBLOCK && errno != EINTR)
                return errno;
            if (std::chrono::steady_clock::now() >= deadline)
                return ETIMEDOUT;
            ::usleep(kPollMicroseconds);
        }
        return 0;
    }

    static constexpr useconds_t kPollMicroseconds = 2000;
    int mFd = -1;
    int mQueue = -1;
    std::string mPath;
};

// ---- the process-wide registry ---------------------------------------------

class Registry {
public:
    std::mutex mutex;

    Hive& hive(RegistryHive which)
    {
        Hive& h = mHives[static_cast<int>(which)];
        if (!h.loaded) {
            load(which, h);
            h.loaded = true;
        }
        return h;
    }

    const RegistryLocation& location()
    {
        if (!mLocationSet) {
            mLocation = defaultRegistryLocation();
            mLocationSet = true;
        }
        return mLocation;
    }

    void setLocation(const RegistryLocation& location)
    {
        mLocation = location;
        mLocationSet = true;
        ++mGeneration;
        for (Hive& h : mHives)
            h = Hive();
    }

    uint64_t generation() const { return mGeneration; }

    const std::string& folder(RegistryHive which)
    {
        return which == RegistryHive::User ? location().userFolder : location().machineFolder;
    }

    std::string file(RegistryHive which)
    {
        const std::string& f = folder(which);
        if (f.empty())
            return {};
        return f + (which == RegistryHive::User ? "/user.reg" : "/machine.reg");
    }

    // The user's own hive is always writable in memory; a folder that cannot
    // take the file shows when the hive is saved.
    bool writable(RegistryHive which)
    {
        if (which == RegistryHive::User)
            return true;
        return !location().machineReadOnly && folderWritable(folder(which));
    }

    // A save puts what this process changed onto the file as it stands,
    // with the lock beside it held: a temporary file, synced, renamed over
    // it once. A kill at any moment leaves the old file or the new one.
    RegistryStatus save(RegistryHive which)
    {
        Hive& h = hive(which);
        if (!h.dirty)
            return kRegistryOk;
        // Settings are private to the user; the machine's are for everyone to read.
        const bool user = which == RegistryHive::User;
        const std::string& dir = folder(which);
        const std::string target = file(which);
        if (dir.empty()) {
            h.saveFault = "no folder is set for the file";
            return kRegistryWriteFault;
        }
        if (h.keepUsedOnly)
            hives::moveUnusedAside(h);
        std::string blocker;
        if (const int error = makeFolders(dir, user ? 0700 : 0755, blocker); error != 0) {
            // Named as the system words it, with what stands in the way.
            h.saveFault = (blocker.empty() ? dir : blocker) + ": " + std::system_category().message(error);
            return kRegistryWriteFault;
        }
        SaveLock lock;
        if (lock.take(dir, target + ".lock", user ? 0600 : 0644, h.saveFault) != 0)
            return kRegistryWriteFault;

        // The file as it stands now, which another process may have saved
        // since it was read. A damaged file is never written over: the
        // save keeps it whole beside the new one, which holds the hive.
        Hive disk;
        FileIdentity identity;
        const bool readDamaged = h.damaged && !h.copyKept && hives::sameFile(target, h.identity);
        const bool keepAside = readDamaged || hives::readHiveFile(target, disk, identity) == FileState::Damaged;
        if (!keepAside && !hives::putChanges(disk, disk.root, &h.base, h.root)) {
            h.saveFault = "the file would be larger than a read takes";
            return kRegistryQuotaLimit;
        }
        const Hive& saved = keepAside ? h : disk;
        const std::string text = hives::hiveText(saved.root);
        // Every change was checked against the bound; a file the read would
        // call damaged is never written all the same.
        if (text.size() > kRegistryMaxFileBytes) {
            h.saveFault = "the file would be larger than a read takes";
            return kRegistryQuotaLimit;
        }
        const std::string temporary = target + ".tmp-" + std::to_string(::getpid());
        if (const int error = writeTemporary(temporary, text, user ? 0600 : 0644); error != 0)
            return fault(h, error);
        // A damaged file is the user's only copy of what could not be read:
        // it keeps a second name before the new file takes its place, so
        // that the one rename below replaces it. Where no second name can be
        // made (a folder there), it moves aside.
        if (keepAside) {
            if (!readDamaged)
                h.damagedCopy = freeCopyName(target);
            if (const int error = keepDamagedCopy(h, target); error != 0) {
                ::unlink(temporary.c_str());
                return fault(h, error);
            }
        }
        if (::rename(temporary.c_str(), target.c_str()) != 0) {
            const int error = errno;
            ::unlink(temporary.c_str());
            return fault(h, error);
        }
        syncFolder(dir);
        // The hive now is what the file holds, another process's changes
        // with this one's.
        if (!keepAside) {
            h.root = std::move(disk.root);
            h.keys = disk.keys;
            h.bytes = disk.bytes;
        }
        hives::markSaved(h.root);
        hives::copyTree(h.root, h.base);
        h.passedOver.reset();
        h.copyKept = true;
        h.keepUsedOnly = false;
        h.dirty = false;
        h.saveFault.clear();
        return kRegistryOk;
    }

    // Drops all the hive holds but the key at path and the keys below it;
    // the keys on the way there keep no values. Of what stays, what this
    // process neither reads nor writes before the next save goes then.
    void keepOnly(RegistryHive which, const std::vector<std::string>& names)
    {
        Hive& h = hive(which);
        if (names.empty())
            return;
        const size_t keysBefore = h.keys;
        const size_t bytesBefore = h.bytes;
        keepOnlyTree(h.root, names);
        if (h.passedOver)
            keepOnlyTree(h.passedOver->root, names);
        hives::recount(h);
        h.keepUsedOnly = true;
        h.dirty = h.dirty || h.keys != keysBefore || h.bytes != bytesBefore;
    }

    // Forgets what this process changed since the hive's file was last read
    // or written.
    void discard(RegistryHive which)
    {
        Hive& h = hive(which);
        if (!h.dirty)
            return;
        hives::restoreFromBase(h);
        h.dirty = false;
    }

    // The key at the folded path in what the hive passed over, or null.
    static HiveKey* passedOverKey(Hive& h, const std::vector<std::string>& path)
    {
        return h.passedOver ? hives::keyAt(h.passedOver->root, path) : nullptr;
    }

    // The key at the folded path in what the file held as this process
    // knows it, made where missing with the spelling of the hive's keys,
    // which hold the path.
    static HiveKey& readKeyAt(Hive& h, const std::vector<std::string>& path)
    {
        HiveKey* mine = &h.root;
        HiveKey* read = &h.base;
        for (const std::string& name : path) {
            mine = mine->children.at(name).get();
            auto& child = read->children[name];
            if (!child) {
                child = std::make_unique<HiveKey>();
                child->name = mine->name;
            }
            read = child.get();
        }
        return *read;
    }

    // Takes the sub-key name (folded) of key, at the folded path, from what
    // the hive passed over: made in the hive as read from the file, its
    // values and keys left to be taken when they are asked for. Room is
    // made by passing over what this process has neither read nor written
    // (key, with the keys on its way, is read). Null where there is no
    // such key, or no room.
    static HiveKey* takeKey(Hive& h, HiveKey& key, const std::vector<std::string>& path, const std::string& name)
    {
        const HiveKey* aside = passedOverKey(h, path);
        if (!aside)
            return nullptr;
        const auto found = aside->children.find(name);
        if (found == aside->children.end())
            return nullptr;
        const std::string spelled = found->second->name;
        hives::NewKeys added;
        added.add(key, spelled);
        if (!hives::hasRoom(h, added.count, added.bytes)
            && !(hives::moveUnusedAside(h) && hives::hasRoom(h, added.count, added.bytes)))
            return nullptr;
        HiveKey* taken = hives::addChild(h, key, spelled);
        taken->used = true;
        auto& read = readKeyAt(h, path).children[name];
        if (!read) {
            read = std::make_unique<HiveKey>();
            read->name = spelled;
        }
        return taken;
    }

    // Takes the value name (folded) of key, at the folded path, from what
    // the hive passed over, as takeKey takes a key; null where there is no
    // such value, or no room.
    static HiveValue* takeValue(Hive& h, HiveKey& key, const std::vector<std::string>& path, const std::string& name)
    {
        HiveKey* aside = passedOverKey(h, path);
        if (!aside)
            return nullptr;
        const auto found = aside->values.find(name);
        if (found == aside->values.end())
            return nullptr;
        HiveValue value{found->second.name, found->second.type, found->second.data};
        value.used = true;
        if (!hives::putValue(h, key, value) && !(hives::moveUnusedAside(h) && hives::putValue(h, key, value)))
            return nullptr;
        readKeyAt(h, path).values.insert_or_assign(name, HiveValue{value.name, value.type, value.data});
        if ((aside = passedOverKey(h, path)))
            aside->values.erase(name);
        return &key.values.at(name);
    }

    // Forgets what the hive passed over of the value or key name (folded)
    // of the key at path, which this process set or removed.
    static void forgetPassedOver(Hive& h, const std::vector<std::string>& path, const std::string& name, bool isKey)
    {
        if (HiveKey* aside = passedOverKey(h, path)) {
            if (isKey)
                aside->children.erase(name);
            else
                aside->values.erase(name);
        }
    }

    void markDamaged(RegistryHive which)
    {
        Hive& h = hive(which);
        const std::string path = file(which);
        std::error_code error;
        h.pastBounds = false;
        if (h.damaged || path.empty() || !std::filesystem::exists(std::filesystem::symlink_status(path, error)))
            return;
        h.damaged = true;
        h.damagedCopy = freeCopyName(path);
    }

private:
    static RegistryStatus fault(Hive& h, int error)
    {
        h.saveFault = std::system_category().message(error != 0 ? error : EIO);
        return kRegistryWriteFault;
    }

    // Gives the damaged file at target the hive's copy name as a second
    // name, or moves it there where it can have none (a folder); the errno
    // of the failure, or 0 (also when there is no file to keep).
    static int keepDamagedCopy(Hive& h, const std::string& target)
    {
        int error = ::link(target.c_str(), h.damagedCopy.c_str()) == 0 ? 0 : errno;
        if (error == EEXIST) { // a copy made since the file was read
            h.damagedCopy = freeCopyName(target);
            error = ::link(target.c_str(), h.damagedCopy.c_str()) == 0 ? 0 : errno;
        }
        if (error == 0 || error == ENOENT)
            return 0;
        if (error == EEXIST)
            return error;
        if (::rename(target.c_str(), h.damagedCopy.c_str()) == 0 || errno == ENOENT)
            return 0;
        return errno;
    }

    // Keeps of the tree only the key at names with the keys below it, and
    // the keys on the way there without their values.
    static void keepOnlyTree(HiveKey& root, const std::vector<std::string>& names)
    {
        std::vector<std::unique_ptr<HiveKey>> way;
        HiveKey* key = &root;
        for (const std::string& name : names) {
            auto it = key->children.find(hives::fold(name));
            if (it == key->children.end())
                break;
            key = it->second.get();
            way.push_back(std::make_unique<HiveKey>());
            way.back()->name = key->name;
            way.back()->used = key->used;
            way.back()->fresh = key->fresh;
            if (way.size() == names.size()) {
                way.back()->values = std::move(key->values);
                way.back()->children = std::move(key->children);
            }
        }
        root.children.clear();
        root.values.clear();
        if (way.size() != names.size())
            return;
        for (size_t i = way.size() - 1; i > 0; --i)
            way[i - 1]->children.emplace(hives::fold(way[i]->name), std::move(way[i]));
        root.children.emplace(hives::fold(way[0]->name), std::move(way[0]));
    }

    void load(RegistryHive which, Hive& h)
    {
        const std::string path = file(which);
        if (path.empty())
            return;
        removeLeftTemporaries(path);
        removeLeftLock(path + ".lock");
        h.damaged = hives::readHiveFile(path, h, h.identity) == FileState::Damaged;
        if (h.damaged)
            h.damagedCopy = freeCopyName(path);
        hives::copyTree(h.root, h.base);
    }

    // The first of "<file>.damaged", "<file>.damaged-2", ... that is not
    // taken, so that an older copy is never overwritten.
    static std::string freeCopyName(const std::string& path)
    {
        const std::string base = path + ".damaged";
        std::error_code error;
        for (int n = 1; n < kMaxDamagedCopies; ++n) {
            const std::string name = n == 1 ? base : base + "-" + std::to_string(n);
            if (!std::filesystem::exists(std::filesystem::symlink_status(name, error)))
                return name;
        }
        return base + "-" + std::to_string(kMaxDamagedCopies);
    }

    RegistryLocation mLocation;
    bool mLocationSet = false;
    uint64_t mGeneration = 1;
    Hive mHives[2];
};

Registry& registry()
{
    static Registry instance;
    return instance;
}

// The key at the folded path, each key on the way marked as used.
HiveKey* walk(HiveKey& root, const std::vector<std::string>& folded)
{
    HiveKey* key = &root;
    for (const auto& name : folded) {
        auto it = key->children.find(name);
        if (it == key->children.end())
            return nullptr;
        key = it->second.get();
        key->used = true;
    }
    return key;
}

// Finds the key an open handle names, with the registry's lock held.
RegistryStatus resolveKey(Registry& r, bool open, unsigned access, unsigned needed, uint64_t generation, RegistryHive hive,
                          const std::vector<std::string>& path, HiveKey*& key)
{
    if (!open)
        return kRegistryInvalidHandle;
    if ((access & needed) != needed)
        return kRegistryAccessDenied;
    if (generation != r.generation())
        return kRegistryKeyDeleted;
    key = walk(r.hive(hive).root, path);
    return key ? kRegistryOk : kRegistryKeyDeleted;
}

} // namespace

RegistryLocation defaultRegistryLocation()
{
    RegistryLocation location;
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    const std::string userBase = configHome && configHome[0] == '/' ? std::string(configHome) : homeFolder() + "/.config";
    location.userFolder = userBase + "/Quellwerk";

    std::string machineBase = "/etc/xdg";
    if (const char* dirs = std::getenv("XDG_CONFIG_DIRS"); dirs && dirs[0] == '/') {
        const std::string list(dirs);
        machineBase = list.substr(0, list.find(':'));
    }
    location.machineFolder = machineBase + "/Quellwerk";
    return location;
}

RegistryLocation registryLocation()
{
    std::lock_guard lock(registry().mutex);
    return registry().location();
}

void setRegistryLocation(const RegistryLocation& location)
{
    std::lock_guard lock(registry().mutex);
    registry().setLocation(location);
}

std::string registryHiveFile(RegistryHive hive)
{
    std::lock_guard lock(registry().mutex);
    return registry().file(hive);
}

bool registryHiveWritable(RegistryHive hive)
{
    std::lock_guard lock(registry().mutex);
    return registry().writable(hive);
}

bool registryHiveDamaged(RegistryHive hive)
{
    std::lock_guard lock(registry().mutex);
    return registry().hive(hive).damaged;
}

bool registryHivePastBounds(RegistryHive hive)
{
    std::lock_guard lock(registry().mutex);
    const Hive& h = registry().hive(hive);
    return h.damaged && h.pastBounds;
}

std::string registryHiveDamagedCopy(RegistryHive hive)
{
    std::lock_guard lock(registry().mutex);
    const Hive& h = registry().hive(hive);
    return h.damaged ? h.damagedCopy : std::string();
}

void markRegistryHiveDamaged(RegistryHive hive)
{
    std::lock_guard lock(registry().mutex);
    registry().markDamaged(hive);
}

RegistryStatus flushRegistryHive(RegistryHive hive)
{
    std::lock_guard lock(registry().mutex);
    return registry().save(hive);
}

bool registryHiveChanged(RegistryHive hive)
{
    std::lock_guard lock(registry().mutex);
    return registry().hive(hive).dirty;
}

void discardRegistryChanges(RegistryHive hive)
{
    std::lock_guard lock(registry().mutex);
    registry().discard(hive);
}

std::string registryHiveSaveFault(RegistryHive hive)
{
    std::lock_guard lock(registry().mutex);
    return registry().hive(hive).saveFault;
}

void keepOnlyRegistryKeyTree(RegistryHive hive, std::string_view path)
{
    std::vector<std::string> names;
    if (!hives::splitPath(path, names))
        return;
    std::lock_guard lock(registry().mutex);
    registry().keepOnly(hive, names);
}

// ---- RegistryKey -----------------------------------------------------------

RegistryKey::~RegistryKey()
{
    close();
}

RegistryKey::RegistryKey(RegistryKey&& other) noexcept
    : mHive(other.mHive), mPath(std::move(other.mPath)), mAccess(other.mAccess), mGeneration(other.mGeneration),
      mOpen(std::exchange(other.mOpen, false))
{
}

RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept
{
    if (this != &other) {
        close();
        mHive = other.mHive;
        mPath = std::move(other.mPath);
        mAccess = other.mAccess;
        mGeneration = other.mGeneration;
        mOpen = std::exchange(other.mOpen, false);
    }
    return *this;
}

RegistryStatus RegistryKey::create(RegistryHive hive, std::string_view path)
{
    return openAt(hive, {}, 0, path, kRegistryAllAccess, true);
}

RegistryStatus RegistryKey::create(const RegistryKey& parent, std::string_view path)
{
    if (!parent.mOpen)
        return kRegistryInvalidHandle;
    return openAt(parent.mHive, parent.mPath, parent.mGeneration, path, kRegistryAllAccess, true);
}

RegistryStatus RegistryKey::open(RegistryHive hive, std::string_view path, unsigned access)
{
    return openAt(hive, {}, 0, path, access, false);
}

RegistryStatus RegistryKey::open(const RegistryKey& parent, std::string_view path, unsigned access)
{
    if (!parent.mOpen)
        return kRegistryInvalidHandle;
    return openAt(parent.mHive, parent.mPath, parent.mGeneration, path, access, false);
}

RegistryStatus RegistryKey::openAt(RegistryHive hive, std::vector<std::string> path, uint64_t parentGeneration,
                                   std::string_view sub, unsigned access, bool create)
{
    // The parent may be this very handle: its path is already a copy.
    std::string subCopy(sub);
    close();

    std::vector<std::string> names;
    if (!hives::splitPath(subCopy, names) || path.size() + names.size() > static_cast<size_t>(kRegistryMaxDepth))
        return kRegistryInvalidParameter;
    if (access == 0 || (access & ~unsigned(kRegistryAllAccess)) != 0)
        return kRegistryInvalidParameter;

    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (parentGeneration != 0 && parentGeneration != r.generation())
        return kRegistryKeyDeleted;
    if ((create || (access & kRegistryWrite)) && !r.writable(hive))
        return kRegistryAccessDenied;
    Hive& h = r.hive(hive);
    HiveKey* key = walk(h.root, path);
    if (!key)
        return kRegistryKeyDeleted;
    size_t found = 0;
    for (; found < names.size(); ++found) {
        HiveKey* child = hives::findChild(*key, names[found]);
        if (!child)
            child = Registry::takeKey(h, *key, path, hives::fold(names[found]));
        if (!child)
            break;
        key = child;
        key->used = true;
        path.push_back(hives::fold(names[found]));
    }
    if (found < names.size()) {
        if (!create)
            return kRegistryNotFound;
        // All the missing keys or none. What goes to make room is never on
        // this path, which is marked as used.
        hives::NewKeys added;
        for (size_t i = found; i < names.size(); ++i)
            added.add(*key, names[i]);
        if (!hives::hasRoom(h, added.count, added.bytes)
            && !(h.keepUsedOnly && hives::moveUnusedAside(h) && hives::hasRoom(h, added.count, added.bytes)))
            return kRegistryQuotaLimit;
        for (size_t i = found; i < names.size(); ++i) {
            path.push_back(hives::fold(names[i]));
            key = hives::addChild(h, *key, std::move(names[i]));
            key->used = true;
            key->fresh = true;
        }
        h.dirty = true;
    }
    mHive = hive;
    mPath = std::move(path);
    mAccess = access;
    mGeneration = r.generation();
    mOpen = true;
    return kRegistryOk;
}

void RegistryKey::close()
{
    if (!mOpen)
        return;
    mOpen = false;
    mPath.clear();
    mAccess = 0;
}

RegistryStatus RegistryKey::queryValue(std::string_view name, RegistryValue& value) const
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    HiveKey* key = nullptr;
    if (const auto status = resolveKey(r, mOpen, mAccess, kRegistryRead, mGeneration, mHive, mPath, key); status != kRegistryOk)
        return status;
    const std::string folded = hives::fold(name);
    const HiveValue* found = nullptr;
    if (auto it = key->values.find(folded); it != key->values.end()) {
        it->second.used = true;
        found = &it->second;
    } else {
        found = Registry::takeValue(r.hive(mHive), *key, mPath, folded);
    }
    if (!found)
        return kRegistryNotFound;
    value.type = found->type;
    value.data = found->data;
    return kRegistryOk;
}

RegistryStatus RegistryKey::setValue(std::string_view name, uint32_t type, const void* data, size_t size)
{
    return putValueOf(name, type, data, size, false);
}

RegistryStatus RegistryKey::setValueUnlessStored(std::string_view name, uint32_t type, const void* data, size_t size)
{
    return putValueOf(name, type, data, size, true);
}

RegistryStatus RegistryKey::putValueOf(std::string_view name, uint32_t type, const void* data, size_t size,
                                       bool unlessStored)
{
    if (size > 0 && !data)
        return kRegistryInvalidParameter;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    HiveKey* key = nullptr;
    if (const auto status = resolveKey(r, mOpen, mAccess, kRegistryWrite, mGeneration, mHive, mPath, key); status != kRegistryOk)
        return status;
    HiveValue value;
    value.name = std::string(name);
    value.type = type;
    const auto* bytes = static_cast<const uint8_t*>(data);
    value.data.assign(bytes, bytes + size);
    value.used = true;
    // Over a value this process holds otherwise, it is a change as any.
    if (unlessStored) {
        const auto held = key->values.find(hives::fold(name));
        value.unlessStored = held == key->values.end() || held->second.unlessStored;
    }
    Hive& h = r.hive(mHive);
    // A refused put leaves the value as it was; the key, marked as used,
    // stays where room is made.
    if (!hives::putValue(h, *key, value)
        && !(h.keepUsedOnly && hives::moveUnusedAside(h) && hives::putValue(h, *key, value)))
        return kRegistryQuotaLimit;
    Registry::forgetPassedOver(h, mPath, hives::fold(name), false);
    h.dirty = true;
    return kRegistryOk;
}

RegistryStatus RegistryKey::setDword(std::string_view name, uint32_t value)
{
    const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    return setValue(name, kRegistryDword, bytes, 4);
}

RegistryStatus RegistryKey::setString(std::string_view name, std::string_view text)
{
    std::string withZero(text);
    withZero.push_back(0);
    return setValue(name, kRegistryString, withZero.data(), withZero.size());
}

RegistryStatus RegistryKey::deleteValue(std::string_view name)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    HiveKey* key = nullptr;
    if (const auto status = resolveKey(r, mOpen, mAccess, kRegistryWrite, mGeneration, mHive, mPath, key); status != kRegistryOk)
        return status;
    Hive& h = r.hive(mHive);
    const std::string folded = hives::fold(name);
    auto it = key->values.find(folded);
    if (it == key->values.end() && Registry::takeValue(h, *key, mPath, folded))
        it = key->values.find(folded);
    if (it == key->values.end()) {
        // Passed over with no room to take it: it goes all the same.
        const HiveKey* aside = Registry::passedOverKey(h, mPath);
        if (!aside || !aside->values.count(folded))
            return kRegistryNotFound;
        Registry::forgetPassedOver(h, mPath, folded, false);
        h.dirty = true;
        return kRegistryOk;
    }
    hives::eraseValue(h, *key, it);
    h.dirty = true;
    return kRegistryOk;
}

RegistryStatus RegistryKey::enumSubKey(int index, std::string& name) const
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    HiveKey* key = nullptr;
    if (const auto status = resolveKey(r, mOpen, mAccess, kRegistryRead, mGeneration, mHive, mPath, key); status != kRegistryOk)
        return status;
    if (index < 0)
        return kRegistryNoMoreItems;
    const HiveKey* aside = Registry::passedOverKey(r.hive(mHive), mPath);
    if (!aside || aside->children.empty()) {
        if (static_cast<size_t>(index) >= key->children.size())
            return kRegistryNoMoreItems;
        name = std::next(key->children.begin(), index)->second->name;
        return kRegistryOk;
    }
    // The keys the hive holds and those it passed over, in one order.
    std::map<std::string, const std::string*> names;
    for (const auto& [folded, child] : key->children)
        names.emplace(folded, &child->name);
    for (const auto& [folded, child] : aside->children)
        names.emplace(folded, &child->name);
    if (static_cast<size_t>(index) >= names.size())
        return kRegistryNoMoreItems;
    name = *std::next(names.begin(), index)->second;
    return kRegistryOk;
}

RegistryStatus RegistryKey::deleteSubKey(std::string_view name)
{
    std::vector<std::string> names;
    if (!hives::splitPath(name, names) || names.empty())
        return kRegistryInvalidParameter;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    HiveKey* key = nullptr;
    if (const auto status = resolveKey(r, mOpen, mAccess, kRegistryWrite, mGeneration, mHive, mPath, key); status != kRegistryOk)
        return status;
    Hive& h = r.hive(mHive);
    std::vector<std::string> path = mPath;
    for (size_t i = 0; i + 1 < names.size(); ++i) {
        const std::string folded = hives::fold(names[i]);
        HiveKey* child = hives::findChild(*key, folded);
        if (!child)
            child = Registry::takeKey(h, *key, path, folded);
        if (!child)
            return kRegistryNotFound;
        key = child;
        key->used = true;
        path.push_back(folded);
    }
    const std::string leaf = hives::fold(names.back());
    auto it = key->children.find(leaf);
    path.push_back(leaf);
    const HiveKey* aside = Registry::passedOverKey(h, path);
    path.pop_back();
    if (it == key->children.end() && !aside)
        return kRegistryNotFound;
    if ((it != key->children.end() && !it->second->children.empty()) || (aside && !aside->children.empty()))
        return kRegistryAccessDenied;
    if (it != key->children.end())
        hives::eraseLeaf(h, *key, it);
    Registry::forgetPassedOver(h, path, leaf, true);
    h.dirty = true;
    return kRegistryOk;
}

RegistryStatus RegistryKey::flush()
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (!mOpen)
        return kRegistryInvalidHandle;
    if (mGeneration != r.generation())
        return kRegistryKeyDeleted;
    return r.save(mHive);
}

} // namespace platform
