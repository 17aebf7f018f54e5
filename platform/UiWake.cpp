#include "platform/UiWake.h"

#include <atomic>
#include <cstdint>

#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {

namespace {

std::atomic<int> gFd{-1};
// Work noted since the user-interface thread last looked.
std::atomic<bool> gWork{false};
// Set by the user-interface thread before it sleeps; whoever clears it
// writes the wake. Sequentially consistent with gWork, so that either the
// sleeper sees the work or the noter sees the sleeper.
std::atomic<bool> gSleeping{false};
// Set after a wake was written: only then is there anything to read, so an
// awake interface makes no failing reads.
std::atomic<bool> gWritten{false};

} // namespace

void noteUiWork() noexcept
{
    gWork.store(true);
    if (gSleeping.exchange(false)) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(gFd.load(std::memory_order_acquire), &one, sizeof one);
        gWritten.store(true);
    }
}

int uiWakeFd()
{
    int fd = gFd.load(std::memory_order_acquire);
    if (fd < 0) {
        fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        gFd.store(fd, std::memory_order_release);
    }
    return fd;
}

bool takeUiWork()
{
    const int fd = gFd.load(std::memory_order_acquire);
    if (fd >= 0 && gWritten.exchange(false)) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t read = ::read(fd, &count, sizeof count);
    }
    return gWork.exchange(false);
}

bool enterUiSleep()
{
    if (uiWakeFd() < 0)
        return false;
    gSleeping.store(true);
    if (!gWork.load())
        return true;
    gSleeping.store(false);
    return false;
}

void leaveUiSleep()
{
    gSleeping.store(false);
}

} // namespace platform
