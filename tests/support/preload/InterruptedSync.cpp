// Preloaded into a program by its tests: every sync answers EINTR, as one
// that signals keep cutting short does. After a million such answers the
// syncs reach the disk, so that a program that never gives up ends all the
// same: its test then fails instead of holding the run.

#include <atomic>
#include <cerrno>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr long kInterruptions = 1000000;
std::atomic<long> interruptions{0};

bool interrupted()
{
    if (interruptions.fetch_add(1, std::memory_order_relaxed) >= kInterruptions)
        return false;
    errno = EINTR;
    return true;
}

} // namespace

extern "C" int fsync(int fd)
{
    return interrupted() ? -1 : static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" int fdatasync(int fd)
{
    return interrupted() ? -1 : static_cast<int>(::syscall(SYS_fdatasync, fd));
}
