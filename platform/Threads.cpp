/*
 * Runs procedures on native threads with priorities, stop requests and exit codes, and supplies
 * the Event and Semaphore waits. Owner and running thread share one reference-counted record:
 * startThread waits until threadMain has published its kernel id, sets the priority, then lets the
 * procedure run. The end is announced through the record's condition variable rather than by
 * joining, so several holders can wait and releaseThread may detach a thread that still runs.
 * Priorities become nice values relative to the process's own, except time-critical, which asks
 * for a real-time policy first.
 */
#include "platform/Threads.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <ctime>
#include <cstdlib>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

// Nice offsets from the process's own nice value, per level below
// time-critical.
constexpr int kNiceOffsets[] = {19, 10, 5, 0, -5, -10};
constexpr int kTimeCriticalFifoPriority = 80;
// What glibc gives a thread when the stack limit is unlimited.
constexpr size_t kUnlimitedDefaultStackBytes = 2 * 1024 * 1024;

pid_t kernelThreadId()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

int processNice()
{
    // -1 is a valid nice value as well as the error return, so errno has to be cleared before the
    // call and tested after it. The result is kept, so priorities stay relative to the value first
    // read.
    static const int nice = [] {
        errno = 0;
        int value = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
        return errno ? 0 : value;
    }();
    return nice;
}

int niceFor(ThreadPriority priority)
{
    // Caps the index to the table, which has no entry for time-critical. With a process nice of 5
    // the first offset gives 5 + 19 = 24, clamped to 19, and the last gives 5 - 10 = -5.
    const int level = std::min(static_cast<int>(priority), static_cast<int>(ThreadPriority::Highest));
    return std::clamp(processNice() + kNiceOffsets[level], -20, 19);
}

bool applyNice(pid_t tid, int nice)
{
    return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0;
}

bool applyPriority(pthread_t thread, pid_t tid, ThreadPriority priority)
{
    if (priority == ThreadPriority::TimeCritical) {
        sched_param param{};
        param.sched_priority = std::min(kTimeCriticalFifoPriority, sched_get_priority_max(SCHED_FIFO));
        if (pthread_setschedparam(thread, SCHED_FIFO, &param) == 0)
            return true;
        // Not permitted: the highest ordinary level we may take.
        if (!applyNice(tid, niceFor(ThreadPriority::Highest)))
            applyNice(tid, niceFor(ThreadPriority::AboveNormal));
        // False even when a raised nice value was accepted, as the thread did not become
        // time-critical.
        return false;
    }
    int policy = 0;
    sched_param current{};
    // Nice values do not count under a real-time policy, so the thread goes back to the ordinary
    // one first.
    if (pthread_getschedparam(thread, &policy, &current) == 0 && policy != SCHED_OTHER) {
        sched_param ordinary{};
        pthread_setschedparam(thread, SCHED_OTHER, &ordinary);
    }
    return applyNice(tid, niceFor(priority));
}

// The stack a new thread gets: the process's stack limit, as glibc takes it.
size_t defaultStackBytes()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return kUnlimitedDefaultStackBytes;
    return static_cast<size_t>(limit.rlim_cur);
}

} // namespace

// Record shared by the owner and the running thread. Once it is shared, the mutex guards ready,
// go, ended and exitCode. attachCurrentThread leaves procedure null, which other functions test
// for.
class NativeThread {
public:
    ThreadProcedure procedure = nullptr;
    void* argument = nullptr;
    std::thread thread; // owner side only; joinable while held
    pthread_t native{}; // what the scheduler calls name
    std::atomic<pid_t> tid{0};
    std::atomic<bool> stopRequested{false};

    std::mutex mutex;
    std::condition_variable changed;
    bool ready = false;   // the new thread has published its id
    bool go = false;      // its priority is set; it may run
    bool ended = false;
    uint32_t exitCode = 0;

    ~NativeThread()
    {
        // Dropped while its thread is still held: the thread frees itself.
        if (thread.joinable())
            thread.detach();
    }
};

namespace {

thread_local NativeThread* currentRecord = nullptr;

void threadMain(NativeThreadPtr self)
{
    self->tid = kernelThreadId();
    {
        std::unique_lock lock(self->mutex);
        self->ready = true;
        self->changed.notify_all();
        self->changed.wait(lock, [&] { return self->go; });
    }
    currentRecord = self.get();
    const uint32_t code = self->procedure(self->argument);
    currentRecord = nullptr;
    {
        std::lock_guard lock(self->mutex);
        self->exitCode = code;
        self->ended = true;
    }
    self->changed.notify_all();
}

} // namespace

NativeThreadPtr startThread(ThreadProcedure procedure, void* argument, ThreadPriority priority, size_t stackSize)
{
    // std::thread takes no stack size, so a demand beyond the default is refused here rather than
    // met with a smaller stack.
    if (stackSize > defaultStackBytes())
        return nullptr;
    auto record = std::make_shared<NativeThread>();
    record->procedure = procedure;
    record->argument = argument;
    try {
        record->thread = std::thread(threadMain, record);
    } catch (const std::system_error&) {
        return nullptr;
    }
    record->native = record->thread.native_handle();

    std::unique_lock lock(record->mutex);
    // Setting the priority needs the kernel id, which the new thread publishes itself. go is held
    // back until then, so the procedure does not start at the inherited priority. A refused
    // priority does not fail the start.
    record->changed.wait(lock, [&] { return record->ready; });
    applyPriority(record->native, record->tid, priority);
    record->go = true;
    lock.unlock();
    record->changed.notify_all();
    return record;
}

NativeThreadPtr attachCurrentThread()
{
    auto record = std::make_shared<NativeThread>();
    record->native = pthread_self();
    record->tid = kernelThreadId();
    record->ready = record->go = true;
    return record;
}

bool waitForThread(const NativeThreadPtr& thread, int timeoutMs)
{
    // An attached record has no procedure and is never marked ended, so an unlimited wait on it
    // would not return.
    if (!thread || !thread->procedure)
        return false;
    std::unique_lock lock(thread->mutex);
    auto ended = [&] { return thread->ended; };
    if (timeoutMs < 0) {
        thread->changed.wait(lock, ended);
        return true;
    }
    return thread->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), ended);
}

bool threadHasEnded(const NativeThreadPtr& thread)
{
    if (!thread)
        return false;
    std::lock_guard lock(thread->mutex);
    return thread->ended;
}

uint32_t threadExitCode(const NativeThreadPtr& thread)
{
    if (!thread)
        return 0;
    std::lock_guard lock(thread->mutex);
    return thread->exitCode;
}

void releaseThread(NativeThreadPtr& thread)
{
    if (!thread)
        return;
    // ended is set at the close of threadMain, so the join is short. A running thread is detached
    // and keeps the record alive through its own reference.
    if (thread->thread.joinable()) {
        if (threadHasEnded(thread))
            thread->thread.join();
        else
            thread->thread.detach();
    }
    thread.reset();
}

void requestThreadStop(const NativeThreadPtr& thread)
{
    if (thread)
        thread->stopRequested = true;
}

bool threadStopRequested(const NativeThreadPtr& thread)
{
    return thread && thread->stopRequested;
}

bool currentThreadStopRequested()
{
    return currentRecord && currentRecord->stopRequested;
}

uint32_t threadId(const NativeThreadPtr& thread)
{
    return thread ? static_cast<uint32_t>(thread->tid.load()) : 0;
}

uint32_t currentThreadId()
{
    return static_cast<uint32_t>(kernelThreadId());
}

bool setThreadPriority(const NativeThreadPtr& thread, ThreadPriority priority)
{
    if (!thread || thread->tid == 0)
        return false;
    // Kernel ids are reused, so that of an ended thread may by now name another. Attached records
    // are not checked, as they carry no end mark.
    if (thread->procedure && threadHasEnded(thread))
        return false;
    return applyPriority(thread->native, thread->tid, priority);
}

ThreadPriority currentThreadPriority()
{
    int policy = 0;
    sched_param param{};
    if (pthread_getschedparam(pthread_self(), &policy, &param) == 0 && (policy == SCHED_FIFO || policy == SCHED_RR))
        return ThreadPriority::TimeCritical;
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(kernelThreadId()));
    if (errno)
        return ThreadPriority::Normal;
    // The level whose nice value lies nearest.
    int best = 0;
    // The strict comparison gives ties to the lower level: with a process nice of 19 the first
    // four levels all come out at 19, and a thread at 19 reads as the first.
    for (int level = 1; level <= static_cast<int>(ThreadPriority::Highest); ++level)
        if (std::abs(niceFor(static_cast<ThreadPriority>(level)) - nice) < std::abs(niceFor(static_cast<ThreadPriority>(best)) - nice))
            best = level;
    return static_cast<ThreadPriority>(best);
}

// ---------------------------------------------------------------------------

Event::Event(bool manualReset, bool initiallySignalled) : mSignalled(initiallySignalled), mManualReset(manualReset) {}

void Event::set()
{
    {
        std::lock_guard lock(mMutex);
        mSignalled = true;
    }
    if (mManualReset)
        mCondition.notify_all();
    else
        mCondition.notify_one();
}

void Event::reset()
{
    std::lock_guard lock(mMutex);
    mSignalled = false;
}

Semaphore::Semaphore()
{
    sem_init(&mSemaphore, 0, 0);
}

Semaphore::~Semaphore()
{
    sem_destroy(&mSemaphore);
}

void Semaphore::post() noexcept
{
    // At the count's limit the post is lost, which only means the waiter is
    // already due to wake.
    sem_post(&mSemaphore);
}

bool Semaphore::waitUntil(int64_t deadlineMicroseconds)
{
    // A negative remainder would make an invalid nanosecond field. A deadline of 2500000 becomes 2
    // s and 500000000 ns.
    const int64_t deadline = std::max<int64_t>(deadlineMicroseconds, 0);
    timespec at{static_cast<time_t>(deadline / 1000000), static_cast<long>(deadline % 1000000) * 1000L};
    // The deadline is absolute, so retrying after a signal does not lengthen the wait.
    for (;;) {
        if (sem_clockwait(&mSemaphore, CLOCK_MONOTONIC, &at) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

bool Event::wait(int timeoutMs)
{
    std::unique_lock lock(mMutex);
    auto signalled = [&] { return mSignalled; };
    if (timeoutMs < 0)
        mCondition.wait(lock, signalled);
    else if (!mCondition.wait_for(lock, std::chrono::milliseconds(timeoutMs), signalled))
        return false;
    // Cleared under the same lock that saw it set, so one set releases a single waiter; several
    // sets before a wait do not add up.
    if (!mManualReset)
        mSignalled = false;
    return true;
}

} // namespace platform
