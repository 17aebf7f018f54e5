/*
 * Wraps platform threads in two owners, one running a plain procedure and one running a derived
 * object's run, and keeps the record of the main thread in globals. Stopping is cooperative: the
 * owner sets a request, waits up to a limit, and lets go of a thread that does not end in time,
 * flagging it as abandoned. Such a thread goes on running, so whatever it uses must outlive it.
 * Priorities travel as Win32 numbers and are mapped to platform levels just before use.
 */
#include "gp/Thread.h"

#include "platform/Clock.h"

#include <cstdio>
#include <new>

namespace {

// ownedMain is the record attachMainThread allocated, while currentMain is the one in use, which
// may have been constructed elsewhere and is then not ours to delete.
MainThread* ownedMain = nullptr;
MainThread* currentMain = nullptr;
bool mainAttached = false;

void traceAbandoned(const char* kind, uint32_t id, int timeoutMs)
{
    std::fprintf(stderr, "%s %u did not end within %d ms; left running\n", kind, id, timeoutMs);
}

// Values between the named ones fall into a range: -14 to -2 is Lowest and 2 to 14 is Highest.
platform::ThreadPriority levelForWin32(int value)
{
    using P = platform::ThreadPriority;
    if (value <= -15)
        return P::Idle;
    if (value <= -2)
        return P::Lowest;
    if (value == -1)
        return P::BelowNormal;
    if (value == 0)
        return P::Normal;
    if (value == 1)
        return P::AboveNormal;
    if (value < 15)
        return P::Highest;
    return P::TimeCritical;
}

} // namespace

bool threadStopRequested()
{
    return platform::currentThreadStopRequested();
}

// The class numbers do not rise with urgency: 1 is highest, 2 lowest, 3 and 4 time-critical, 5
// idle. Other values, 0 included, give normal.
ThreadPriority::ThreadPriority(int priorityClass)
{
    switch (priorityClass) {
    case 1: win32Priority = 2; break;
    case 2: win32Priority = -2; break;
    case 3:
    case 4: win32Priority = 15; break;
    case 5: win32Priority = -15; break;
    default: win32Priority = 0; break;
    }
}

platform::ThreadPriority ThreadPriority::level() const
{
    return levelForWin32(win32Priority);
}

// ---------------------------------------------------------------------------

SimpleThread::~SimpleThread()
{
    // Can block for the default stop timeout, and the thread may still be running afterwards.
    if (mHandle)
        stop();
}

bool SimpleThread::start(Procedure procedure, void* argument)
{
    if (mHandle)
        return false;
    // Makes wasAbandoned speak of the latest start.
    mAbandoned = false;
    mHandle = platform::startThread(procedure, argument, platform::ThreadPriority::Normal);
    mId = platform::threadId(mHandle);
    return mHandle != nullptr;
}

void SimpleThread::setPriority(int level)
{
    if (!mHandle)
        return;
    static const int win32ForLevel[] = {-1, 0, 1};
    if (level < 0 || level > 2)
        return;
    platform::setThreadPriority(mHandle, levelForWin32(win32ForLevel[level]));
}

bool SimpleThread::wait(int milliseconds, bool closeWhenEnded)
{
    if (!mHandle)
        return false;
    // Here 0 means no limit, passed to the platform as -1, so wait(0) is not a quick poll.
    const bool ended = platform::waitForThread(mHandle, milliseconds == 0 ? -1 : milliseconds);
    if (ended && closeWhenEnded)
        closeHandle();
    return !ended;
}

bool SimpleThread::closeHandle()
{
    if (!mHandle)
        return false;
    platform::releaseThread(mHandle);
    return true;
}

void SimpleThread::requestStop()
{
    platform::requestThreadStop(mHandle);
}

bool SimpleThread::stop(int timeoutMs)
{
    if (!mHandle)
        return true;
    requestStop();
    // wait answers true on time-out, so false means the thread has ended and its handle is already
    // closed.
    if (!wait(timeoutMs, true))
        return true;
    traceAbandoned("Thread", mId, timeoutMs);
    closeHandle();
    mAbandoned = true;
    return false;
}

// ---------------------------------------------------------------------------

bool ThreadHandle::begin(platform::ThreadProcedure entry, void* argument, int win32Priority, int stackSize)
{
    handle = platform::startThread(entry, argument, levelForWin32(win32Priority),
                                   stackSize > 0 ? static_cast<size_t>(stackSize) : 0);
    id = platform::threadId(handle);
    return handle != nullptr;
}

void ThreadHandle::setPriority(int win32Priority)
{
    if (handle)
        platform::setThreadPriority(handle, levelForWin32(win32Priority));
}

void ThreadHandle::join()
{
    if (handle)
        platform::waitForThread(handle, -1);
}

bool ThreadHandle::close()
{
    if (!handle)
        return false;
    // Releasing a copy leaves handle set, so isClosed stays false until the caller resets the
    // field, as Thread::closeHandle does.
    platform::NativeThreadPtr held = handle;
    platform::releaseThread(held);
    return true;
}

// ---------------------------------------------------------------------------

Thread::Thread() : stackSize(0), priority(0) {}

// Stopping here would come too late: the derived part is already destroyed while run may still be
// using it.
Thread::~Thread()
{
    if (thread.handle) {
        if (!platform::threadHasEnded(thread.handle))
            traceAbandoned("Thread", thread.id, 0);
        closeHandle();
    }
}

bool Thread::start(ThreadPriority threadPriority, int threadStackSize)
{
    if (thread.handle)
        return false;
    mAbandoned = false;
    stackSize = threadStackSize;
    priority = threadPriority;
    return thread.begin(&Thread::threadEntry, this, priority.win32Priority, stackSize);
}

void Thread::join()
{
    thread.join();
}

// Clearing the handle is what lets start be called again.
void Thread::closeHandle()
{
    thread.close();
    thread.id = 0;
    thread.handle.reset();
}

void Thread::requestStop()
{
    platform::requestThreadStop(thread.handle);
}

bool Thread::stop(int timeoutMs)
{
    if (!thread.handle)
        return true;
    requestStop();
    // Saved first because closeHandle zeroes the id that the trace needs.
    const uint32_t id = thread.id;
    // Unlike in SimpleThread::stop, 0 is passed on unchanged; a negative value means no limit.
    const bool ended = platform::waitForThread(thread.handle, timeoutMs < 0 ? -1 : timeoutMs);
    // Closed on either outcome. After a time-out run may still be executing on this object, so the
    // object must stay alive.
    closeHandle();
    if (ended)
        return true;
    traceAbandoned("Thread", id, timeoutMs);
    mAbandoned = true;
    return false;
}

uint32_t Thread::threadEntry(void* argument)
{
    if (!argument)
        return static_cast<uint32_t>(-1);
    // start passes a Thread pointer through void*, so the cast must go back to exactly Thread*;
    // the virtual call then reaches the derived run.
    static_cast<Thread*>(argument)->run();
    return 0;
}

void Thread::sleepMs(int milliseconds)
{
    platform::sleepMilliseconds(milliseconds);
}

// ---------------------------------------------------------------------------

MainThread::MainThread()
{
    // Attaches the calling thread, so construct this on the thread it is to stand for.
    thread.handle = platform::attachCurrentThread();
    thread.id = platform::currentThreadId();
    currentMain = this;
}

MainThread::~MainThread()
{
    thread.close();
    // Without this, ~Thread would still find a handle and could report the running main thread as
    // abandoned.
    thread.handle.reset();
    thread.id = 0;
    currentMain = nullptr;
}

bool attachMainThread()
{
    if (mainAttached)
        return false;
    // A MainThread constructed earlier is used as it is. If the allocation fails, the thread still
    // counts as attached and currentMainThread gives null.
    if (!currentMain) {
        ownedMain = new (std::nothrow) MainThread;
        currentMain = ownedMain;
    }
    mainAttached = true;
    return true;
}

void detachMainThread()
{
    // Deletes just the record made by attachMainThread; one constructed elsewhere stays current.
    if (mainAttached && ownedMain == currentMain) {
        delete ownedMain;
        ownedMain = nullptr;
        currentMain = nullptr;
    }
    mainAttached = false;
}

MainThread* currentMainThread()
{
    return currentMain;
}

bool isMainThreadAttached()
{
    return mainAttached;
}
