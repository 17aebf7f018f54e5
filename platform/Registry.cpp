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

bool writeAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Writes text to a new file beside the hive's and syncs it; the errno of
// the step that failed, or 0.
int writeTemporary(const std::string& temporary, const std::string& text, mode_t mode)
{
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return errno;
    errno = 0;
    int error = writeAll(fd, text) && ::fsync(fd) == 0 ? 0 : (errno != 0 ? errno : EIO);
    if (::close(fd) != 0 && error == 0)
        error = errno;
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
    return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev
           && held.st_ino == named.st_ino;
}

// Removes the lock file that a save of a process now gone left behind
// (killed while it held it): one that nobody holds. It is taken first, as a
// save takes it and for the same reason removes it while holding it.
void removeLeftLock(const std::string& lockFile)
{
    const int fd = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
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

// The advisory lock beside a hive's file that keeps the saves of two
// processes apart: each reads the file, puts its changes onto it and
// renames the result over it with the lock held, so that neither undoes
// the other's. The lock's file goes again when the save is done; a process
// that dies lets go of the lock, and its file goes with the next save.
class SaveLock {
public:
    SaveLock() = default;
    ~SaveLock()
    {
        if (mFd < 0)
            return;
        // Removed while held: whoever waits on this file finds it gone
        // once it has the lock, and takes the lock of a new one.
        ::unlink(mPath.c_str());
        ::close(mFd);
    }
    SaveLock(const SaveLock&) = delete;
    SaveLock& operator=(const SaveLock&) = delete;

    // Takes the lock of path, waiting a while for another process's save;
    // the errno of the failure (ETIMEDOUT when the wait ran out), or 0.
    int take(const std::string& path, mode_t mode)
    {
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
            if (fd < 0)
                return errno;
            if (const int error = lockWithin(fd, start); error != 0) {
                ::close(fd);
                return error;
            }
            if (namesOpenFile(path, fd)) {
                mFd = fd;
                mPath = path;
                return 0;
            }
            ::close(fd); // removed by the save that held it: the next one
        }
    }

    // A save takes milliseconds; one held much longer belongs to a process
    // that is stopped or hangs.
    static constexpr std::chrono::seconds kWait{5};

private:
    static int lockWithin(int fd, std::chrono::steady_clock::time_point start)
    {
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR)
                continue;
            if (errno != EWOULDBLOCK)
                return errno;
            if (std::chrono::steady_clock::now() - start >= kWait)
                return ETIMEDOUT;
            ::usleep(kPollMicroseconds);
        }
        return 0;
    }

    static constexpr useconds_t kPollMicroseconds = 10000;
    int mFd = -1;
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
            dropUnused(h);
        std::string blocker;
        if (const int error = makeFolders(dir, user ? 0700 : 0755, blocker); error != 0) {
            // Named as the system words it, with what stands in the way.
            h.saveFault = (blocker.empty() ? dir : blocker) + ": " + std::system_category().message(error);
            return kRegistryWriteFault;
        }
        SaveLock lock;
        const std::string lockFile = target + ".lock";
        if (const int error = lock.take(lockFile, user ? 0600 : 0644); error != 0) {
            h.saveFault = error == ETIMEDOUT ? "another process holding " + lockFile + " did not let go of it within "
                                                   + std::to_string(SaveLock::kWait.count()) + " seconds"
                                             : lockFile + ": " + std::system_category().message(error);
            return kRegistryWriteFault;
        }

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
        hives::recount(h);
        h.keepUsedOnly = true;
        h.dirty = h.dirty || h.keys != keysBefore || h.bytes != bytesBefore;
    }

    // Drops what this process has neither read nor written, to make room
    // for a change or before a save; true when anything went.
    static bool dropUnused(Hive& h)
    {
        if (!hives::dropUnusedBelow(h.root))
            return false;
        hives::recount(h);
        h.dirty = true;
        return true;
    }

    void markDamaged(RegistryHive which)
    {
        Hive& h = hive(which);
        const std::string path = file(which);
        std::error_code error;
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
            && !(h.keepUsedOnly && Registry::dropUnused(h) && hives::hasRoom(h, added.count, added.bytes)))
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
    auto it = key->values.find(hives::fold(name));
    if (it == key->values.end())
        return kRegistryNotFound;
    it->second.used = true;
    value.type = it->second.type;
    value.data = it->second.data;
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
    if (!hives::putValue(h, *key, value) && !(h.keepUsedOnly && Registry::dropUnused(h) && hives::putValue(h, *key, value)))
        return kRegistryQuotaLimit;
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
    auto it = key->values.find(hives::fold(name));
    if (it == key->values.end())
        return kRegistryNotFound;
    Hive& h = r.hive(mHive);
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
    if (index < 0 || static_cast<size_t>(index) >= key->children.size())
        return kRegistryNoMoreItems;
    name = std::next(key->children.begin(), index)->second->name;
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
    for (size_t i = 0; i + 1 < names.size(); ++i) {
        key = hives::findChild(*key, names[i]);
        if (!key)
            return kRegistryNotFound;
    }
    auto it = key->children.find(hives::fold(names.back()));
    if (it == key->children.end())
        return kRegistryNotFound;
    if (!it->second->children.empty())
        return kRegistryAccessDenied;
    Hive& h = r.hive(mHive);
    hives::eraseLeaf(h, *key, it);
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
