#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <semaphore.h>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

// The threads, events and locks here are the standard library's; only the
// scheduler (priorities) and the semaphore below speak to the system itself.

namespace platform {

// Scheduling levels, lowest first. Below normal and lower are nice values,
// which anyone may take; above normal needs the right to raise priority, and
// time-critical asks for SCHED_FIFO. A level the process may not take falls
// back quietly to the nearest one it may.
enum class ThreadPriority { Idle, Lowest, BelowNormal, Normal, AboveNormal, Highest, TimeCritical };

// A thread started by startThread, or the record of an existing thread from
// attachCurrentThread. The owner and the running thread share it, so it
// outlives whichever of them lets go last.
class NativeThread;
using NativeThreadPtr = std::shared_ptr<NativeThread>;

using ThreadProcedure = uint32_t (*)(void* argument);

// Starts procedure(argument) on a new thread. The thread waits until its
// priority is in force before it runs the procedure. Threads run on the
// system's default stack (at least 2 MiB), which a stackSize asks of them at
// least; 0 asks nothing. Null when no thread could be made, also for a
// stackSize beyond the default stack.
NativeThreadPtr startThread(ThreadProcedure procedure, void* argument, ThreadPriority priority, size_t stackSize = 0);

// A record of the calling thread; it cannot be waited for.
NativeThreadPtr attachCurrentThread();

// Waits until the procedure has returned; a negative timeout waits without
// limit. True when it has ended, false on time-out (and always for an
// attached thread, which this layer did not start).
bool waitForThread(const NativeThreadPtr& thread, int timeoutMs);
bool threadHasEnded(const NativeThreadPtr& thread);
uint32_t threadExitCode(const NativeThreadPtr& thread);

// Drops the owner's hold: an ended thread is joined, a running one detached,
// so that it frees itself when it ends. Never ends the thread. Nulls the pointer.
void releaseThread(NativeThreadPtr& thread);

// Asks a thread to end; the thread reads it with currentThreadStopRequested.
void requestThreadStop(const NativeThreadPtr& thread);
bool threadStopRequested(const NativeThreadPtr& thread);
// For code running on a thread started here: whether its owner asked it to
// end. False on any other thread.
bool currentThreadStopRequested();

uint32_t threadId(const NativeThreadPtr& thread);
uint32_t currentThreadId();

// True when the exact level is in force; false when a fallback was taken or
// nothing could be changed.
bool setThreadPriority(const NativeThreadPtr& thread, ThreadPriority priority);
// The calling thread's level, read back from the scheduler (the nearest level
// when its nice value lies between two).
ThreadPriority currentThreadPriority();

// A manual- or auto-reset event. Any thread may set, reset and wait.
class Event {
public:
    Event(bool manualReset, bool initiallySignalled);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void set();
    void reset();
    // A negative timeout waits without limit. True when signalled; an
    // auto-reset event is reset by the wait that sees it.
    bool wait(int timeoutMs);
    bool isManualReset() const { return mManualReset; }

private:
    std::mutex mMutex;
    std::condition_variable mCondition;
    bool mSignalled;
    const bool mManualReset;
};

// A counting semaphore whose post takes no lock and never waits, so that a
// real-time thread can wake a worker. One or more threads wait. It is the
// system's semaphore: libstdc++ 12's std::counting_semaphore wakes no one
// when the count was above zero, which loses the wake-up of a waiter whose
// take raced the post.
class Semaphore {
public:
    Semaphore();
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    void post() noexcept;
    // Until a post is taken or the monotonic clock reaches the deadline
    // (microseconds, as monotonicMicroseconds); true when a post was taken.
    bool waitUntil(int64_t deadlineMicroseconds);

private:
    sem_t mSemaphore;
};

// A recursive lock: the thread that holds it may take it again, and leaves
// it as often as it entered.
class RecursiveLock {
public:
    RecursiveLock() = default;
    ~RecursiveLock()
    {
#if defined(__SANITIZE_THREAD__)
        // Pools hand this memory to the next lock. ThreadSanitizer learns that
        // a mutex ended only from pthread_mutex_destroy, which the standard
        // library's never calls; told nothing, it takes the next lock for this
        // one and sees lock orders that never were.
        __tsan_mutex_destroy(&mMutex, 0);
#endif
    }
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;

    void enter() { mMutex.lock(); }
    void leave() { mMutex.unlock(); }
    bool tryEnter() { return mMutex.try_lock(); }

private:
    std::recursive_mutex mMutex;
};

} // namespace platform
