#pragma once

#include "platform/Threads.h"

#include <cstdint>

// How long a stop waits for a thread to end before giving up on it.
constexpr int kThreadStopTimeoutMs = 5000;

// Inside a thread started by SimpleThread or Thread: whether its owner asked
// it to end. Long-running thread code polls this; nothing ends a thread from
// outside.
bool threadStopRequested();

// A thread priority as a Win32 priority value (-15 idle, -2 lowest, -1 below
// normal, 0 normal, 1 above normal, 2 highest, 15 time-critical), built from a
// priority class or stored directly.
struct ThreadPriority {
    explicit ThreadPriority(int priorityClass = 0);

    platform::ThreadPriority level() const;

    int win32Priority;
};

// A thread on a plain procedure, running as soon as it is started.
class SimpleThread {
public:
    using Procedure = uint32_t (*)(void* argument);

    SimpleThread() = default;
    // Stops a thread still held (see stop).
    ~SimpleThread();
    SimpleThread(const SimpleThread&) = delete;
    SimpleThread& operator=(const SimpleThread&) = delete;

    // False while a thread is held, also one that has ended.
    bool start(Procedure procedure, void* argument);
    // 0 below normal, 1 normal, 2 above normal; other levels are ignored.
    void setPriority(int level);
    // Waits for the thread to end (0: without limit). True only on time-out;
    // false when it ended or no thread is held. With closeWhenEnded the
    // handle is closed once the thread has ended.
    bool wait(int milliseconds, bool closeWhenEnded);
    bool closeHandle();

    // Asks the thread to end (see threadStopRequested).
    void requestStop();
    // Asks the thread to end and waits for it. A thread that does not end in
    // time is reported, let go (detached, never killed) and flagged; the
    // answer is then false.
    bool stop(int timeoutMs = kThreadStopTimeoutMs);
    bool wasAbandoned() const { return mAbandoned; }

    bool isHeld() const { return mHandle != nullptr; }
    uint32_t id() const { return mId; }

private:
    platform::NativeThreadPtr mHandle;
    uint32_t mId = 0;
    bool mAbandoned = false;
};

// The handle of a Thread's thread.
struct ThreadHandle {
    // Creates the thread held until its priority is set, then lets it run.
    bool begin(platform::ThreadProcedure entry, void* argument, int win32Priority, int stackSize);
    // The held thread, or null.
    const platform::NativeThreadPtr& liveHandle() const { return handle; }
    void setPriority(int win32Priority);
    void join();
    // Lets go of the thread (joining it when it has ended); true when a
    // handle was held. The fields are left to the caller.
    bool close();
    bool isClosed() const { return handle == nullptr; }

    uint32_t id = 0;
    platform::NativeThreadPtr handle;
};

// A thread class: derived classes put the thread's work in run. The thread
// starts with its priority already in force.
class Thread {
public:
    Thread();
    // Does not end the thread: a derived class stops and joins its thread
    // itself. A handle still held is let go.
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    virtual void run() = 0;

    // False while a thread is held or when it cannot be made.
    bool start(ThreadPriority threadPriority = ThreadPriority(), int threadStackSize = 0);
    void join();
    void closeHandle();
    // As SimpleThread::requestStop and SimpleThread::stop.
    void requestStop();
    bool stop(int timeoutMs = kThreadStopTimeoutMs);
    bool wasAbandoned() const { return mAbandoned; }

    // The entry of every Thread: runs the object's run; -1 for no object.
    static uint32_t threadEntry(void* argument);
    static void sleepMs(int milliseconds);

    int stackSize;
    ThreadPriority priority;
    ThreadHandle thread;

private:
    bool mAbandoned = false;
};

// The library's record of the user-interface thread.
class MainThread : public Thread {
public:
    MainThread();
    ~MainThread() override;
    void run() override {}
};

// Registration of the main thread by the library's start and exit.
bool attachMainThread();
void detachMainThread();
MainThread* currentMainThread();
bool isMainThreadAttached();
