/*
 * Loads the REX library with dlopen, takes its version from its real file name, binds its entry
 * points and forwards the decoding calls to them. The first open runs through load,
 * bindEntryPoints and the library's own open; later ones only raise the reference count, and the
 * close that brings it to zero stops and unloads the library. The mutex orders open, close and
 * isLoaded, while the forwarding calls test only the atomic count, so a caller must hold an open
 * across them.
 */
#include "Engine/Rex/RexSharedLibrary.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <link.h>

namespace {

template <class Function>
bool bind(void* module, Function& entry, const char* name)
{
    entry = reinterpret_cast<Function>(dlsym(module, name));
    return entry != nullptr;
}

// dlerror gives text and no error number, so the strerror text of the number is searched for
// within it; a null message matches nothing.
bool messageNames(const char* message, int error)
{
    return message && std::strstr(message, std::strerror(error)) != nullptr;
}

// What a failed load means to the caller, from the loader's message.
int loadFailure(const char* message)
{
    if (messageNames(message, ENOENT))
        return kRexNotFound;
    if (messageNames(message, ENOMEM) || messageNames(message, EMFILE) || messageNames(message, ENFILE))
        return kRexNoResources;
    return kRexLoadFailed;
}

} // namespace

std::optional<RexVersion> rexVersionFromFileName(const std::string& fileName)
{
    // In "x.so.1.2.0" the four characters of ".so." are stepped over, so parsing starts at
    // "1.2.0".
    const size_t at = fileName.rfind(".so.");
    if (at == std::string::npos)
        return std::nullopt;
    int parts[3] = {0, 0, 0};
    const char* p = fileName.c_str() + at + 4;
    for (int i = 0; i < 3; ++i) {
        char* end = nullptr;
        errno = 0;
        const long value = std::strtol(p, &end, 10);
        // Without a first number there is no version. A later part that is missing or outside 0 to
        // 9999 ends the parse and stays 0: "1.2.x" gives 1.2.0.
        if (end == p || value < 0 || value > 9999 || errno != 0)
            return i == 0 ? std::nullopt : std::optional(RexVersion{parts[0], parts[1], parts[2]});
        parts[i] = static_cast<int>(value);
        if (*end != '.')
            break;
        p = end + 1;
    }
    return RexVersion{parts[0], parts[1], parts[2]};
}

int rexCheckVersion(const RexVersion& version)
{
    if (version.major > 1)
        return kRexTooNew;
    if (version.major < 1)
        return kRexTooOld;
    // Only major 1 gets here: 1.1.0 makes 1001000 and falls one short, 1.2.0 makes 1002000 and
    // passes.
    const long combined = version.major * 1000000L + version.minor * 1000L + version.third;
    return combined >= 1001001 ? kRexOk : kRexTooOld;
}

RexSharedLibrary::RexSharedLibrary(std::string fileName) : mFileName(std::move(fileName)) {}

RexSharedLibrary::~RexSharedLibrary()
{
    if (mModule) {
        if (mEntry.close)
            mEntry.close();
        unload();
    }
}

bool RexSharedLibrary::isLoaded() const
{
    std::lock_guard lock(mMutex);
    return mModule != nullptr;
}

int RexSharedLibrary::open()
{
    std::lock_guard lock(mMutex);
    // A second reader shares the running library instead of starting it again.
    if (mReferenceCount > 0) {
        ++mReferenceCount;
        return kRexAlreadyLoaded;
    }
    const int loaded = load();
    if (loaded != kRexOk)
        return loaded;
    // The library is started only once every name is bound; if either step fails, unload clears
    // the state so that a later open can try afresh.
    if (!bindEntryPoints() || !mEntry.open()) {
        unload();
        return kRexLoadFailed;
    }
    // Set last, so that calls testing the count without the lock find the entry points bound and
    // the library started.
    mReferenceCount = 1;
    return kRexOk;
}

void RexSharedLibrary::close()
{
    std::lock_guard lock(mMutex);
    // Closing more often than opening is the caller's slip; it must not stop
    // a library someone else still uses.
    if (mReferenceCount == 0 || --mReferenceCount > 0)
        return;
    mEntry.close();
    unload();
}

int RexSharedLibrary::load()
{
    dlerror();
    // RTLD_NOW makes unresolved symbols fail here rather than in a later call; RTLD_LOCAL keeps
    // names as general as "Open" and "Close" from resolving symbols in other libraries.
    mModule = dlopen(mFileName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!mModule)
        return loadFailure(dlerror());
    const int version = checkModuleVersion();
    if (version != kRexOk)
        unload();
    return version;
}

int RexSharedLibrary::checkModuleVersion() const
{
    // The link map gives the path the loader settled on, even for a bare name, and realpath then
    // follows its symbolic links.
    link_map* map = nullptr;
    if (dlinfo(mModule, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name || !*map->l_name)
        return kRexLoadFailed;
    char real[PATH_MAX];
    if (!realpath(map->l_name, real))
        return kRexLoadFailed;
    // A library that names no version cannot be vouched for.
    const auto version = rexVersionFromFileName(real);
    return version ? rexCheckVersion(*version) : kRexLoadFailed;
}

bool RexSharedLibrary::bindEntryPoints()
{
    EntryPoints& e = mEntry;
    // Filling an array tries every bind, and one missing name fails the whole, even a name whose
    // entry no method here calls.
    const bool all[] = {
        bind(mModule, e.open, "Open"),
        bind(mModule, e.close, "Close"),
        bind(mModule, e.create, "REXCreate"),
        bind(mModule, e.destroy, "REXDelete"),
        bind(mModule, e.getInfo, "REXGetInfo"),
        bind(mModule, e.getInfoFromBuffer, "REXGetInfoFromBuffer"),
        bind(mModule, e.getCreatorInfo, "REXGetCreatorInfo"),
        bind(mModule, e.getSliceInfo, "REXGetSliceInfo"),
        bind(mModule, e.setOutputSampleRate, "REXSetOutputSampleRate"),
        bind(mModule, e.renderSlice, "REXRenderSlice"),
        bind(mModule, e.startPreview, "REXStartPreview"),
        bind(mModule, e.stopPreview, "REXStopPreview"),
        bind(mModule, e.renderPreviewBatch, "REXRenderPreviewBatch"),
        bind(mModule, e.setPreviewTempo, "REXSetPreviewTempo"),
    };
    for (bool bound : all)
        if (!bound)
            return false;
    return true;
}

void RexSharedLibrary::unload()
{
    // Pointers into the module must not outlast dlclose. The library itself is not stopped here,
    // so whoever started it calls its close first.
    mEntry = EntryPoints{};
    dlclose(mModule);
    mModule = nullptr;
    mReferenceCount = 0;
}

int RexSharedLibrary::create(RexHandle* handle, const void* data, int32_t size)
{
    return mReferenceCount ? mEntry.create(handle, data, size, nullptr, nullptr) : kRexNotLoaded;
}

void RexSharedLibrary::destroy(RexHandle* handle)
{
    // Without the library there is nothing the handle could still hold.
    if (mReferenceCount)
        mEntry.destroy(handle);
}

int RexSharedLibrary::getInfo(RexHandle handle, int32_t size, RexInfo* info)
{
    return mReferenceCount ? mEntry.getInfo(handle, size, info) : kRexNotLoaded;
}

int RexSharedLibrary::getSliceInfo(RexHandle handle, int32_t slice, int32_t size, RexSliceInfo* info)
{
    return mReferenceCount ? mEntry.getSliceInfo(handle, slice, size, info) : kRexNotLoaded;
}

int RexSharedLibrary::setOutputSampleRate(RexHandle handle, int32_t rate)
{
    return mReferenceCount ? mEntry.setOutputSampleRate(handle, rate) : kRexNotLoaded;
}

int RexSharedLibrary::renderSlice(RexHandle handle, int32_t slice, int32_t frames, float* buffers[2])
{
    return mReferenceCount ? mEntry.renderSlice(handle, slice, frames, buffers) : kRexNotLoaded;
}
