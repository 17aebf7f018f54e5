#pragma once

#include "platform/Threads.h"

// A recursive lock that lives in pooled memory: made there with its
// constructor, then init before the first enter and destroy after the last
// leave mark its use.
struct CriticalSection {
    bool init();
    // Nothing when not initialised.
    void destroy();
    void enter() { section.enter(); }
    void leave() { section.leave(); }

    platform::RecursiveLock section;
    bool initialised = false;
};

// A reference to a critical section taken from the shared pool. Create it
// before the first enter; enter and leave do not test it.
class CriticalSectionRef {
public:
    // True at once when it holds a section. False when the pool is not set up.
    // A full pool throws std::bad_alloc.
    bool create();
    void destroy();
    bool isCreated() const { return section != nullptr; }
    void enter() { section->enter(); }
    void leave() { section->leave(); }

    CriticalSection* section = nullptr;
};

// The shared pool behind every CriticalSectionRef, set up by the library's
// start and released by its exit.
constexpr int kCriticalSectionPoolFirstItems = 40;
constexpr int kCriticalSectionPoolChunkBytes = 20480;
bool initCriticalSectionPool();
void exitCriticalSectionPool();
