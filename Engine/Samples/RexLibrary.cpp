/*
 * Reaches the REX library through one interface, whose default object loads the shared library on
 * demand. Each open that answers kRexOk or kRexAlreadyLoaded needs one close, and the last close
 * unloads. In between, calls go straight to the bound functions; with no open they answer
 * kRexNotLoaded or do nothing. rexLibrary gives the object in use, which setRexLibrary can
 * replace.
 */
#include "Engine/Samples/RexLibrary.h"

#include <dlfcn.h>

namespace {

// The library found by the dynamic loader, bound by its entry points' names
// and counted by its opens.
class LoadedRexLibrary final : public RexLibrary {
public:
    int open() override
    {
        if (mOpens > 0) {
            ++mOpens;
            return kRexAlreadyLoaded;
        }
        // RTLD_NOW makes unresolved functions fail here rather than at their first call;
        // RTLD_LOCAL keeps the library's names away from libraries loaded later.
        mModule = dlopen(kRexLibraryFile, RTLD_NOW | RTLD_LOCAL);
        if (!mModule)
            return kRexNotFound;
        const bool bound = bind(mStart, "Open") && bind(mStop, "Close") && bind(mCreate, "REXCreate")
                        && bind(mDelete, "REXDelete") && bind(mGetInfo, "REXGetInfo")
                        && bind(mGetSliceInfo, "REXGetSliceInfo") && bind(mSetRate, "REXSetOutputSampleRate")
                        && bind(mRender, "REXRenderSlice");
        // The start function runs only when every name was bound, and its answer 0 means failure.
        // mOpens is still 0, so pointers left over after unload are not called.
        if (!bound || !mStart()) {
            unload();
            return kRexLoadFailed;
        }
        mOpens = 1;
        return kRexOk;
    }

    void close() override
    {
        // After two opens the first close only lowers the count to 1; the second reaches 0 and
        // unloads. A surplus close changes nothing.
        if (mOpens == 0 || --mOpens > 0)
            return;
        // Must come before unload, because the function lies in the module being released.
        mStop();
        unload();
    }

    int create(RexHandle* handle, const void* data, int32_t size) override
    {
        return mOpens ? mCreate(handle, data, size, nullptr, nullptr) : kRexNotLoaded;
    }
    void destroy(RexHandle* handle) override
    {
        if (mOpens)
            mDelete(handle);
    }
    int getInfo(RexHandle handle, int32_t size, RexInfo* info) override
    {
        return mOpens ? mGetInfo(handle, size, info) : kRexNotLoaded;
    }
    int getSliceInfo(RexHandle handle, int32_t slice, int32_t size, RexSliceInfo* info) override
    {
        return mOpens ? mGetSliceInfo(handle, slice, size, info) : kRexNotLoaded;
    }
    int setOutputSampleRate(RexHandle handle, int32_t rate) override
    {
        return mOpens ? mSetRate(handle, rate) : kRexNotLoaded;
    }
    int renderSlice(RexHandle handle, int32_t slice, int32_t frames, float* buffers[2]) override
    {
        return mOpens ? mRender(handle, slice, frames, buffers) : kRexNotLoaded;
    }

private:
    template <class Function>
    bool bind(Function*& entry, const char* name)
    {
        entry = reinterpret_cast<Function*>(dlsym(mModule, name));
        return entry != nullptr;
    }

    void unload()
    {
        dlclose(mModule);
        mModule = nullptr;
    }

    void* mModule = nullptr;
    int mOpens = 0;
    int (*mStart)() = nullptr;
    void (*mStop)() = nullptr;
    int (*mCreate)(RexHandle*, const void*, int32_t, void*, void*) = nullptr;
    void (*mDelete)(RexHandle*) = nullptr;
    int (*mGetInfo)(RexHandle, int32_t, RexInfo*) = nullptr;
    int (*mGetSliceInfo)(RexHandle, int32_t, int32_t, RexSliceInfo*) = nullptr;
    int (*mSetRate)(RexHandle, int32_t) = nullptr;
    int (*mRender)(RexHandle, int32_t, int32_t, float**) = nullptr;
};

LoadedRexLibrary loadedLibrary;
// Not owned: the object must live as long as it is installed. Null selects loadedLibrary.
// Replacing the object carries no open count over.
RexLibrary* installed = nullptr;

} // namespace

RexLibrary& rexLibrary()
{
    return installed ? *installed : loadedLibrary;
}

void setRexLibrary(RexLibrary* library)
{
    installed = library;
}
