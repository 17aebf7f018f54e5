#include "platform/UiWake.h"

#include "platform/Clock.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>

#include <sys/eventfd.h>
#include <sys/types.h>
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
std::atomic<bool> gQuitSignalled{false};
std::atomic<pid_t> gChildToEnd{0};
constexpr int64_t kNoQuitYet = -1;
// When the first quit signal came, on the monotonic clock (nanoseconds).
std::atomic<int64_t> gFirstQuitNs{kNoQuitYet};
constexpr int64_t kHungQuitNs = int64_t(kHungQuitSeconds) * 1000000000;
std::atomic<SignalClock> gClock{nullptr};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free
                  && std::atomic<pid_t>::is_always_lock_free && std::atomic<int64_t>::is_always_lock_free
                  && std::atomic<SignalClock>::is_always_lock_free,
              "the signal handler uses these atomics");

void writeWake() noexcept
{
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(gFd.load(std::memory_order_acquire), &one, sizeof one);
    gWritten.store(true);
}

// Only what a signal handler may do: atomics, the clock, kill, sigaction,
// raise and a write.
void onQuitSignal(int signal)
{
    const int savedErrno = errno;
    const SignalClock clock = gClock.load();
    const int64_t now = clock ? clock() : monotonicNanoseconds(); // clock_gettime: safe in a handler
    int64_t first = kNoQuitYet;
    // Signals come in twos and threes (a closed terminal sends the shell's
    // hang-up and the system's): the quit the first asked for goes on, and
    // only one that has not ended long after is ended by a later signal.
    if (!gFirstQuitNs.compare_exchange_strong(first, now) && now - first >= kHungQuitNs) {
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        ::sigaction(signal, &fallback, nullptr);
        // Blocked while the handler runs: it ends the program on the return.
        ::raise(signal);
        errno = savedErrno;
        return;
    }
    // Asked here, not only by the thread that waits for it: a stopped child
    // can hold that thread elsewhere (a file chooser stopped while it holds
    // the X server lets no request of the program's be answered).
    if (const pid_t child = gChildToEnd.load(); child > 0) {
        ::kill(child, SIGTERM);
        ::kill(child, SIGCONT);
    }
    gQuitSignalled.store(true);
    gWork.store(true);
    // Awake or asleep, the wait ends at once.
    writeWake();
    errno = savedErrno;
}

// Caught rather than ignored: a handler does not pass to the programs this
// one starts, which get the default back.
void onBrokenPipe(int) {}

} // namespace

void noteUiWork() noexcept
{
    gWork.store(true);
    if (gSleeping.exchange(false))
        writeWake();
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

void installQuitSignals(SignalClock clock)
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    gClock.store(clock);
    // The handler writes to the descriptor, which must exist before it runs.
    uiWakeFd();
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signal, &action, nullptr);
    action.sa_handler = onBrokenPipe;
    sigaction(SIGPIPE, &action, nullptr);
}

bool quitSignalled() noexcept
{
    return gQuitSignalled.load();
}

void endOnQuitSignal(pid_t child) noexcept
{
    gChildToEnd.store(child);
}

} // namespace platform
