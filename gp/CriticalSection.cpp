/*
 * Hands out locks that live in one shared block pool. initCriticalSectionPool() has to run before
 * the first create(), and each reference gives its section back through destroy(). The pool's own
 * lock guards allocating and freeing, while setup and teardown of a section happen outside it.
 */
#include "gp/CriticalSection.h"

#include "gp/BlockPool.h"

#include <new>

bool CriticalSection::init()
{
    initialised = true;
    return true;
}

void CriticalSection::destroy()
{
    initialised = false;
}

LockedBlockPool& criticalSectionPool()
{
    static LockedBlockPool pool;
    return pool;
}

bool initCriticalSectionPool()
{
    return criticalSectionPool().configure(static_cast<int>(sizeof(CriticalSection)), kCriticalSectionPoolFirstItems,
                                           kCriticalSectionPoolChunkBytes, 0);
}

void exitCriticalSectionPool()
{
    criticalSectionPool().release();
}

bool CriticalSectionRef::create()
{
    if (section)
        return true;
    LockedBlockPool& pool = criticalSectionPool();
    if (!pool.isConfigured())
        return false;
    void* item = nullptr;
    pool.lock().enter();
    // A full pool throws, and without this handler the pool would stay locked for every other
    // thread.
    try {
        item = pool.allocate(sizeof(CriticalSection));
    } catch (...) {
        pool.lock().leave();
        throw;
    }
    pool.lock().leave();
    // The section is set up outside the pool's lock.
    auto* created = new (item) CriticalSection;
    if (!created->init()) {
        created->~CriticalSection();
        pool.lock().enter();
        pool.free(item);
        pool.lock().leave();
        return false;
    }
    section = created;
    return true;
}

void CriticalSectionRef::destroy()
{
    if (!section)
        return;
    CriticalSection* old = section;
    // Emptied before the pool is tested, so the reference never keeps a pointer into a released
    // pool, and a second destroy() does nothing.
    section = nullptr;
    LockedBlockPool& pool = criticalSectionPool();
    // After the pool's release the section's memory is gone already.
    if (!pool.isConfigured())
        return;
    old->destroy();
    old->~CriticalSection();
    pool.lock().enter();
    pool.free(old);
    pool.lock().leave();
}
