#include "platform/UiWake.h"

#include "platform/Clock.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>

#include <pthread.h>
#include <sched.h>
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
std::atomic<bool> gDisplayLost{false};
std::atomic<pid_t> gChildToEnd{0};
// How many takers of a signal are signalling the child to end right now.
std::atomic<int> gEndingChild{0};
constexpr int64_t kNoQuitYet = -1;
// When the first quit signal came, on the signals' clock (nanoseconds).
std::atomic<int64_t> gFirstQuitNs{kNoQuitYet};
constexpr int64_t kHungQuitNs = int64_t(kHungQuitSeconds) * 1000000000;
std::atomic<SignalClock> gClock{nullptr};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free
                  && std::atomic<pid_t>::is_always_lock_free && std::atomic<int64_t>::is_always_lock_free
                  && std::atomic<SignalClock>::is_always_lock_free,
              "the signal handler uses these atomics");
// The quit signals the program takes (those not ignored when it started),
// and those it catches, SIGPIPE too: set once, before any is taken.
sigset_t gQuitSignals;
sigset_t gCaughtSignals;
// The signal thread's stack: it calls a handful of functions.
constexpr size_t kSignalThreadStack = 256 * 1024;

void writeWake() noexcept
{
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(gFd.load(std::memory_order_acquire), &one, sizeof one);
    gWritten.store(true);
}

int64_t signalTime() noexcept
{
    const SignalClock clock = gClock.load();
    return clock ? clock() : monotonicNanoseconds(); // clock_gettime: safe in a handler
}

// Ends the program as the signal does where nobody takes it. Called where
// the signal is blocked: it is sent to this thread and let through.
void endAsIfNotTaken(int signal) noexcept
{
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
}

// A quit signal that came at now (nanoseconds on the signals' clock). Only
// what a signal handler may do: atomics, the clock, kill, sigaction, raise,
// the signal mask and a write.
void takeQuitSignal(int signal, int64_t now) noexcept
{
    int64_t first = kNoQuitYet;
    // Signals come in twos and threes (a closed terminal sends the shell's
    // hang-up and the system's): the quit the first asked for goes on, and
    // only one that has not ended long after is ended by a later signal.
    if (!gFirstQuitNs.compare_exchange_strong(first, now) && now - first >= kHungQuitNs) {
        endAsIfNotTaken(signal);
        return;
    }
    // Noted before the child is asked: whoever sees it end sees why.
    gQuitSignalled.store(true);
    // Asked here, not only by the thread that waits for it: a stopped child
    // can hold that thread elsewhere (a file chooser stopped while it holds
    // the X server lets no request of the program's be answered).
    gEndingChild.fetch_add(1);
    if (const pid_t child = gChildToEnd.load(); child > 0) {
        ::kill(child, SIGTERM);
        ::kill(child, SIGCONT);
    }
    gEndingChild.fetch_sub(1);
    gWork.store(true);
    // Awake or asleep, the wait ends at once.
    writeWake();
}

// The quit signals are blocked in every thread but this one, which waits
// for them and does nothing else, so that each is timed as it comes: a
// thread held in a system call (a save's fsync on a slow disk) would take
// one only when the call returns. Everything it uses lives as long as the
// process: the program's end does not wait for it, nor it for the end.
void* waitForQuitSignals(void*)
{
    for (;;) {
        const int signal = ::sigwaitinfo(&gQuitSignals, nullptr);
        if (signal > 0)
            takeQuitSignal(signal, signalTime());
    }
    return nullptr;
}

// A thread made before the signals were blocked takes them here.
void onQuitSignal(int signal)
{
    const int savedErrno = errno;
    takeQuitSignal(signal, signalTime());
    errno = savedErrno;
}

// Caught rather than ignored: a handler does not pass to the programs this
// one starts, which get the default back.
void onBrokenPipe(int) {}

// A process made by fork has only the thread that forked: nothing waits for
// the signals there, so they are let through to the handler again.
void unblockQuitSignalsInChild()
{
    ::pthread_sigmask(SIG_UNBLOCK, &gQuitSignals, nullptr);
}

// Starts the thread that waits for the quit signals, blocked in the calling
// thread and so in every thread made after; false when none could be made
// (the handler then takes them on any thread).
bool startQuitSignalThread()
{
    sigset_t before;
    ::pthread_sigmask(SIG_BLOCK, &gQuitSignals, &before);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attributes, kSignalThreadStack);
    pthread_t thread;
    const bool started = ::pthread_create(&thread, &attributes, waitForQuitSignals, nullptr) == 0;
    pthread_attr_destroy(&attributes);
    if (!started) {
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return false;
    }
    ::pthread_setname_np(thread, "gw-signals");
    ::pthread_atfork(nullptr, nullptr, unblockQuitSignalsInChild);
    return true;
}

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
    sigemptyset(&gQuitSignals);
    sigemptyset(&gCaughtSignals);
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        // Ignored when the program started (nohup, a script's job in the
        // background), it stays ignored, as a program that installs nothing
        // leaves it.
        struct sigaction before {};
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        sigaddset(&gQuitSignals, signal);
        sigaddset(&action.sa_mask, signal);
    }
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        if (sigismember(&gQuitSignals, signal)) {
            sigaction(signal, &action, nullptr);
            sigaddset(&gCaughtSignals, signal);
        }
    action.sa_handler = onBrokenPipe;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
    sigaddset(&gCaughtSignals, SIGPIPE);
    startQuitSignalThread();
}

void setChildSignals(posix_spawnattr_t& attributes)
{
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &gCaughtSignals);
    short flags = 0;
    posix_spawnattr_getflags(&attributes, &flags);
    posix_spawnattr_setflags(&attributes, short(flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
}

bool quitSignalled() noexcept
{
    return gQuitSignalled.load();
}

void noteDisplayLost() noexcept
{
    gDisplayLost.store(true);
    gWork.store(true);
    writeWake();
}

bool quitRequested() noexcept
{
    return gQuitSignalled.load() || gDisplayLost.load();
}

void endOnQuitSignal(pid_t child) noexcept
{
    gChildToEnd.store(child);
    // A taker that read the one before may be signalling it: it is not
    // reaped, and its id not another's, before that is done.
    while (gEndingChild.load() > 0)
        ::sched_yield();
}

} // namespace platform
