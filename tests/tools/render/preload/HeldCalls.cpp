// Preloaded into gwRender by its tests: holds the process at one moment of
// a render's end until the test lets it go, so that signals can be sent
// exactly then. GW_HOLD_AT names the moment:
//   file-sync    the first sync of a file (the render's final sync)
//   rename       the move into place, before it is made
//   renamed      the move into place, just after it is made
//   folder-sync  the first sync of a folder (after the move)
//   exit         the process's end, after main has returned
// Held, it makes GW_HOLD_DIR/held, then waits until GW_HOLD_DIR/go exists.
// A signal's handler runs while it waits, as it would in the call.

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {

std::atomic<bool> held{false};

bool holdsAt(const char* moment)
{
    const char* at = std::getenv("GW_HOLD_AT");
    return at && std::strcmp(at, moment) == 0 && !held.load();
}

void hold()
{
    if (held.exchange(true))
        return;
    const int savedErrno = errno;
    const char* dir = std::getenv("GW_HOLD_DIR");
    char path[4096];
    std::snprintf(path, sizeof path, "%s/held", dir ? dir : ".");
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
        ::close(fd);
    std::snprintf(path, sizeof path, "%s/go", dir ? dir : ".");
    while (::access(path, F_OK) != 0) {
        const timespec pause{0, 2000000};
        ::nanosleep(&pause, nullptr);
    }
    errno = savedErrno;
}

void holdBeforeSync(int fd)
{
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return;
    if ((S_ISREG(info.st_mode) && holdsAt("file-sync")) || (S_ISDIR(info.st_mode) && holdsAt("folder-sync")))
        hold();
}

__attribute__((destructor)) void holdAtExit()
{
    if (holdsAt("exit"))
        hold();
}

} // namespace

extern "C" int fsync(int fd)
{
    holdBeforeSync(fd);
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" int fdatasync(int fd)
{
    holdBeforeSync(fd);
    return static_cast<int>(::syscall(SYS_fdatasync, fd));
}

extern "C" int rename(const char* from, const char* to)
{
    using Rename = int (*)(const char*, const char*);
    static const auto next = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "rename"));
    if (holdsAt("rename"))
        hold();
    const int result = next(from, to);
    if (holdsAt("renamed"))
        hold();
    return result;
}
