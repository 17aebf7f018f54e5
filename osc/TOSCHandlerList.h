#pragma once

#include "osc/OSCLock.h"

#include <vector>

// Listeners called in registration order until one answers true (handled).
// The list's lock is held while they run, so a callback must not add or
// remove entries of the same list.
template <class Argument>
class TOSCHandlerList {
public:
    using Callback = bool (*)(void* userData, Argument& argument);

    struct Entry {
        Callback callback;
        void* userData;
    };

    void add(Callback callback, void* userData)
    {
        OSCLockGuard guard(mLock);
        mEntries.push_back({callback, userData});
    }

    // Every entry with this callback and user data.
    void remove(Callback callback, void* userData)
    {
        OSCLockGuard guard(mLock);
        std::erase_if(mEntries,
                      [&](const Entry& entry) { return entry.callback == callback && entry.userData == userData; });
    }

    void dispatch(Argument& argument)
    {
        OSCLockGuard guard(mLock);
        for (const Entry& entry : mEntries)
            if (entry.callback && entry.callback(entry.userData, argument))
                return;
    }

    int count()
    {
        OSCLockGuard guard(mLock);
        return static_cast<int>(mEntries.size());
    }

private:
    OSCLock mLock;
    std::vector<Entry> mEntries;
};
