#include "StagingFolder.h"

#include "platform/FileSystem.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* kProgramName = "gwLibrarySetup";

int openLock(const fs::path& folder)
{
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
}

// The process a staging folder's name gives; 0 for any other name.
pid_t ownerOf(const std::string& name)
{
    const std::string prefix = kStagingPrefix;
    if (name.compare(0, prefix.size(), prefix) != 0 || name.size() == prefix.size() || name.size() > prefix.size() + 9)
        return 0;
    const std::string digits = name.substr(prefix.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return static_cast<pid_t>(std::stol(digits));
}

// Whether the process runs a gwLibrarySetup: one that cannot be asked (of
// another user, or without /proc) counts as one.
bool runsLibrarySetup(pid_t pid)
{
    if (::kill(pid, 0) != 0 && errno == ESRCH)
        return false;
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    return !comm || !std::getline(comm, name) || name == kProgramName;
}

// Whether the staging folder was left by a run that has ended; lock holds
// it locked when so, to be closed once the folder has gone.
bool abandoned(const fs::path& folder, pid_t owner, int& lock)
{
    lock = openLock(folder);
    if (lock < 0)
        return false;
    if (::flock(lock, LOCK_EX | LOCK_NB) == 0) {
        // Nobody holds it: a run that has ended, one of an earlier edition
        // (which took no lock), or one caught between making the folder and
        // locking it, whose process is a gwLibrarySetup.
        if (!runsLibrarySetup(owner))
            return true;
    } else if (errno != EWOULDBLOCK && ::kill(owner, 0) != 0 && errno == ESRCH) {
        // The file system keeps no locks: only a process that is gone tells.
        return true;
    }
    ::close(lock);
    lock = -1;
    return false;
}

int removeIn(const fs::path& folder, bool deeper)
{
    int removed = 0;
    std::error_code error;
    const pid_t self = ::getpid();
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code ignored;
        if (!it->is_directory(ignored) || it->is_symlink(ignored))
            continue;
        const std::string name = it->path().filename().string();
        const pid_t owner = ownerOf(name);
        if (owner == 0) {
            if (deeper && name.front() != '.')
                removed += removeIn(it->path(), false);
            continue;
        }
        int lock = -1;
        if (owner == self || !abandoned(it->path(), owner, lock))
            continue;
        removed += fs::remove_all(it->path(), ignored) > 0 ? 1 : 0;
        ::close(lock);
    }
    return removed;
}

} // namespace

StagingFolder::~StagingFolder()
{
    if (mPath.empty())
        return;
    std::error_code ignored;
    fs::remove_all(mPath, ignored);
    if (mLock >= 0)
        ::close(mLock);
}

bool StagingFolder::create(const fs::path& target, std::error_code& error)
{
    error.clear();
    // The nearest folder on the way to the target that is there.
    fs::path there = target;
    while (!fs::exists(there, error) && !error && there.has_relative_path())
        there = there.parent_path();
    if (!error && !fs::is_directory(there, error) && !error)
        error = std::make_error_code(std::errc::not_a_directory);
    if (error)
        return false;
    const fs::path path = there / (kStagingPrefix + std::to_string(::getpid()));
    // One there already is another process's of the same number, long gone:
    // this run has made none here.
    fs::remove_all(path, error);
    if (error || !fs::create_directory(path, error))
        return false;
    mPath = path;
    mTarget = target;
    mMissing = target.lexically_relative(there);
    if (mMissing == ".")
        mMissing.clear();
    // A file system that keeps no locks leaves the process number to tell.
    mLock = openLock(path);
    if (mLock >= 0 && ::flock(mLock, LOCK_EX | LOCK_NB) != 0) {
        ::close(mLock);
        mLock = -1;
    }
    return true;
}

bool StagingFolder::moveIntoPlace(const std::string& fileName, std::error_code& error)
{
    error.clear();
    const fs::path from = mPath / fileName;
    if (!mMissing.empty() && !fs::exists(mTarget)) {
        const fs::path top = *mMissing.begin();
        const fs::path built = mPath / mMissing;
        fs::create_directories(built, error);
        if (!error)
            fs::rename(from, built / fileName, error);
        if (error)
            return false;
        int code = 0;
        if (platform::renameNoReplace((mPath / top).c_str(), (mPath.parent_path() / top).c_str(), code)) {
            mMissing.clear();
            return true;
        }
        std::error_code ignored;
        fs::rename(built / fileName, from, ignored);
        fs::remove_all(mPath / top, ignored);
        if (code != EEXIST) {
            error = std::error_code(code, std::generic_category());
            return false;
        }
        // Another made the folder meanwhile: the file goes into it as into
        // any folder that is there.
        fs::create_directories(mTarget, error);
        if (error)
            return false;
    }
    mMissing.clear();
    fs::rename(from, mTarget / fileName, error);
    return !error;
}

int removeAbandonedStagingFolders(const fs::path& folder)
{
    int removed = removeIn(folder, true);
    // A run whose target was not there yet worked further up.
    for (fs::path up = folder; up.has_relative_path();) {
        up = up.parent_path();
        removed += removeIn(up, false);
    }
    return removed;
}
