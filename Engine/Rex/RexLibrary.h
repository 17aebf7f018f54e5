#pragma once

#include <cstdint>

// The REX library decodes REX and RX2 loops. It lies outside the program and
// is loaded at run time when present; the REX reader reaches it only through
// this interface, so that another binding (or a test's) can stand in.

// Result codes of the binding; the library's own calls answer 1 for success.
enum RexResult : int {
    kRexOk = 1,
    kRexNoResources = 100,
    kRexLoadFailed = 101,     // a system error, a missing entry point, or its start failed
    kRexTooOld = 102,
    kRexNotFound = 103,
    kRexTooNew = 104,
    kRexSystemUnsupported = 109,
    kRexNotLoaded = 200,      // a call that did not reach the library
    kRexAlreadyLoaded = 201,  // opened again: a further reference was taken
};

using RexHandle = intptr_t;

struct RexInfo {
    int32_t channels;
    int32_t sampleRate;
    int32_t sliceCount;
    int32_t unused;
    int32_t tempo;      // thousandths of a beat per minute
    int32_t ppqLength;  // ticks of kRexTicksPerBeat
    int32_t reserved[2];
};

struct RexSliceInfo {
    int32_t ppqPosition;
    int32_t sampleLength; // frames the slice renders
};

constexpr int32_t kRexTicksPerBeat = 15360;

class RexLibrary {
public:
    virtual ~RexLibrary() = default;
    // kRexOk when this call loaded and started the library, kRexAlreadyLoaded
    // when it was loaded before (each answer wants one close), another
    // RexResult when nothing was loaded.
    virtual int open() = 0;
    virtual void close() = 0;
    virtual int create(RexHandle* handle, const void* data, int32_t size) = 0;
    virtual void destroy(RexHandle* handle) = 0;
    virtual int getInfo(RexHandle handle, int32_t size, RexInfo* info) = 0;
    virtual int getSliceInfo(RexHandle handle, int32_t slice, int32_t size, RexSliceInfo* info) = 0;
    virtual int setOutputSampleRate(RexHandle handle, int32_t rate) = 0;
    // Renders frames of the slice into buffers[0] and, for stereo, buffers[1].
    virtual int renderSlice(RexHandle handle, int32_t slice, int32_t frames, float* buffers[2]) = 0;
};

// The binding in use: the one installed, else the library loaded from
// kRexLibraryFile through the dynamic loader when it is present.
RexLibrary& rexLibrary();
// Null restores the dynamic loader's binding. Not owned.
void setRexLibrary(RexLibrary* library);

// Found through the dynamic loader's search order. Its real file name, after
// symbolic links, carries the version: "REX Shared Library.so.1.2.0".
constexpr const char* kRexLibraryFile = "REX Shared Library.so";

// The binding's calls by their own names, on the binding in use.
inline int rexOpenLibrary() { return rexLibrary().open(); }
inline void rexCloseLibrary() { rexLibrary().close(); }
inline int rexCreate(RexHandle* handle, const void* data, int32_t size) { return rexLibrary().create(handle, data, size); }
inline void rexDelete(RexHandle* handle) { rexLibrary().destroy(handle); }
inline int rexGetInfo(RexHandle handle, int32_t size, RexInfo* info) { return rexLibrary().getInfo(handle, size, info); }
inline int rexGetSliceInfo(RexHandle handle, int32_t slice, int32_t size, RexSliceInfo* info)
{
    return rexLibrary().getSliceInfo(handle, slice, size, info);
}
inline int rexSetOutputSampleRate(RexHandle handle, int32_t rate)
{
    return rexLibrary().setOutputSampleRate(handle, rate);
}
inline int rexRenderSlice(RexHandle handle, int32_t slice, int32_t frames, float* buffers[2])
{
    return rexLibrary().renderSlice(handle, slice, frames, buffers);
}

// Holds one open of the library and closes it when the reader leaves.
class RexLibrarySession {
public:
    RexLibrarySession() : mResult(rexOpenLibrary()) {}
    ~RexLibrarySession()
    {
        if (isOpen())
            rexCloseLibrary();
    }
    RexLibrarySession(const RexLibrarySession&) = delete;
    RexLibrarySession& operator=(const RexLibrarySession&) = delete;

    // Also when another user had the library open already.
    bool isOpen() const { return mResult == kRexOk || mResult == kRexAlreadyLoaded; }
    int result() const { return mResult; }

private:
    int mResult;
};
