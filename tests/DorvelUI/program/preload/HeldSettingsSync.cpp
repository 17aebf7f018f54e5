// Preloaded into the program by its tests: the fsync of the settings'
// temporary file (user.reg.tmp-*) is held in the kernel, as on a slow or
// network disk, until the test lets it go. While the folder that
// GW_TEST_HOLD_SYNC names holds a FIFO named "release", that fsync makes a
// file "held" there and waits for a byte on the FIFO, which it then
// removes: one save is held each time the test makes the FIFO.

#include "support/OneSystemCall.h"

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

bool isSettingsTemporary(int fd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link, target, sizeof target - 1);
    if (length <= 0)
        return false;
    target[length] = 0;
    const char* slash = std::strrchr(target, '/');
    return std::strncmp(slash ? slash + 1 : target, "user.reg.tmp-", 13) == 0;
}

// In the held call's child, raw system calls only; it ends with the
// program too.
int waitForRelease(void* fifo)
{
    ::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    const long fd = ::syscall(SYS_openat, AT_FDCWD, static_cast<const char*>(fifo), O_RDONLY | O_CLOEXEC);
    char byte = 0;
    return fd >= 0 && ::syscall(SYS_read, fd, &byte, 1) == 1 ? 0 : 1;
}

void holdWhenAsked(int fd)
{
    const char* folder = std::getenv("GW_TEST_HOLD_SYNC");
    if (!folder || !isSettingsTemporary(fd))
        return;
    const std::string release = std::string(folder) + "/release";
    struct stat info {};
    if (::stat(release.c_str(), &info) != 0 || !S_ISFIFO(info.st_mode))
        return;
    const int held = ::open((std::string(folder) + "/held").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (held >= 0)
        ::close(held);
    holdInOneSystemCall(waitForRelease, const_cast<char*>(release.c_str()));
    ::unlink(release.c_str());
}

} // namespace

extern "C" int fsync(int fd)
{
    holdWhenAsked(fd);
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" int fdatasync(int fd)
{
    holdWhenAsked(fd);
    return static_cast<int>(::syscall(SYS_fdatasync, fd));
}
