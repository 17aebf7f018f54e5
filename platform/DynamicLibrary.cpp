/*
 * Keeps one dlopen handle at a time. Loading drops the old library first, even if the new one then
 * fails, so addresses from symbol() must not outlive the next load or unload.
 */
#include "platform/DynamicLibrary.h"

#include <dlfcn.h>

namespace platform {

bool DynamicLibrary::load(const char* name)
{
    unload();
    mLastError.clear();
    if (!name || !name[0]) {
        mLastError = "no library name";
        return false;
    }
    mHandle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!mHandle) {
        // dlerror forgets its message once read, so it is called once.
        const char* reason = dlerror();
        mLastError = reason ? reason : "cannot load";
    }
    return mHandle != nullptr;
}

void DynamicLibrary::unload()
{
    if (mHandle) {
        dlclose(mHandle);
        mHandle = nullptr;
    }
}

void* DynamicLibrary::symbol(const char* name) const
{
    if (!mHandle || !name)
        return nullptr;
    dlerror();
    return dlsym(mHandle, name);
}

} // namespace platform
