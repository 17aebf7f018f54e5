#pragma once

#include "gp/CriticalSection.h"

// A critical section from the shared pool, owned: taken when built, returned
// when destroyed. Throws OSC::TError when the pool is not set up.
class OSCLock {
public:
    OSCLock();
    ~OSCLock() { mSection.destroy(); }
    OSCLock(const OSCLock&) = delete;
    OSCLock& operator=(const OSCLock&) = delete;

    void enter() { mSection.enter(); }
    void leave() { mSection.leave(); }

private:
    CriticalSectionRef mSection;
};

class OSCLockGuard {
public:
    explicit OSCLockGuard(OSCLock& lock) : mLock(lock) { mLock.enter(); }
    ~OSCLockGuard() { mLock.leave(); }
    OSCLockGuard(const OSCLockGuard&) = delete;
    OSCLockGuard& operator=(const OSCLockGuard&) = delete;

private:
    OSCLock& mLock;
};
