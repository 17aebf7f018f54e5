#pragma once

#include "Engine/Samples/Files/AkaiVolumeFile.h"
#include "gp/AkaiAccess.h"

// The 16-bit data of a sample on AKAI media, or of both halves of a stereo
// pair, read sequentially through the AKAI access interface. Read-only.
class AkaiVolumeStream : public AkaiVolumeFile {
public:
    AkaiVolumeStream() = default;
    ~AkaiVolumeStream() override { close(); }

    // 0; 2 when the location names no sample that can be read; 9 when
    // writing, creating or random access is asked for.
    int open(const LocationPath& location, bool write, bool create, bool randomAccess, TypeCode typeCode) override;
    bool isOpen() override { return mLength != 0; }
    uint32_t tell() override { return static_cast<uint32_t>(mPosition); }
    int seek(int32_t offset, bool fromCurrent) override;
    uint32_t size() override { return 0; } // atEnd tells the end
    int close() override;
    bool atEnd() override { return mPosition >= mLength; }
    // Bytes read; 0 at the end, and also when the medium fails or the
    // position lies before the data, which readFailed then tells.
    int read(void* buffer, int count, int reserved = 0) override;
    int write(const void*, int) override { return 0; }

    const AkaiSampleRecord& record() const override { return mRecord; }
    void selectPartner(bool partner) override { mReadRight = partner; }
    bool readLoops(std::vector<AkaiLoop>& loops) override;
    bool readFailed() const override { return mReadFailed; }

private:
    int64_t mPosition = 0;
    int64_t mLength = 0;
    AkaiSampleInfo mLeft;
    AkaiSampleInfo mRight;
    AkaiSampleRecord mRecord;
    bool mReadRight = false;
    bool mReadFailed = false;
};

// The opener the AKAI reader installs for the sample loader.
std::unique_ptr<AkaiVolumeFile> openAkaiVolumeStream(const LocationPath& location);
