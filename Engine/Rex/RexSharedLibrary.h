#pragma once

#include "Engine/Rex/RexLibrary.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

struct RexVersion {
    int major = 0;
    int minor = 0;
    int third = 0;
};

// The version a shared library file carries in its real name, the part after
// ".so." ("x.so.1.2.0" is 1.2.0); nothing when the name carries none.
std::optional<RexVersion> rexVersionFromFileName(const std::string& fileName);

// kRexOk for versions above 1.1.0 and below 2, else kRexTooOld or kRexTooNew.
int rexCheckVersion(const RexVersion& version);

// The REX library loaded through the dynamic loader and bound by the names of
// its fourteen entry points. Opens are counted, so that a reader may open it
// while another holds it; the library is started on the first open and
// stopped and unloaded on the last close.
class RexSharedLibrary final : public RexLibrary {
public:
    // A bare name is looked up in the dynamic loader's search order.
    explicit RexSharedLibrary(std::string fileName = kRexLibraryFile);
    ~RexSharedLibrary() override;
    RexSharedLibrary(const RexSharedLibrary&) = delete;
    RexSharedLibrary& operator=(const RexSharedLibrary&) = delete;

    int open() override;
    void close() override;
    int create(RexHandle* handle, const void* data, int32_t size) override;
    void destroy(RexHandle* handle) override;
    int getInfo(RexHandle handle, int32_t size, RexInfo* info) override;
    int getSliceInfo(RexHandle handle, int32_t slice, int32_t size, RexSliceInfo* info) override;
    int setOutputSampleRate(RexHandle handle, int32_t rate) override;
    int renderSlice(RexHandle handle, int32_t slice, int32_t frames, float* buffers[2]) override;

    bool isLoaded() const;

private:
    struct EntryPoints {
        bool (*open)() = nullptr;
        void (*close)() = nullptr;
        int (*create)(RexHandle*, const void*, int32_t, void*, void*) = nullptr;
        void (*destroy)(RexHandle*) = nullptr;
        int (*getInfo)(RexHandle, int32_t, RexInfo*) = nullptr;
        void* getInfoFromBuffer = nullptr;
        void* getCreatorInfo = nullptr;
        int (*getSliceInfo)(RexHandle, int32_t, int32_t, RexSliceInfo*) = nullptr;
        int (*setOutputSampleRate)(RexHandle, int32_t) = nullptr;
        int (*renderSlice)(RexHandle, int32_t, int32_t, float**) = nullptr;
        void* startPreview = nullptr;
        void* stopPreview = nullptr;
        void* renderPreviewBatch = nullptr;
        void* setPreviewTempo = nullptr;
    };

    int load();
    int checkModuleVersion() const;
    bool bindEntryPoints();
    void unload();

    const std::string mFileName;
    mutable std::mutex mMutex;
    void* mModule = nullptr;
    // Read without the lock by calls made while the caller holds an open.
    std::atomic<int> mReferenceCount{0};
    EntryPoints mEntry;
};
