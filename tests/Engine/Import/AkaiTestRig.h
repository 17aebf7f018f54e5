#pragma once

#include "Engine/Import/Akai/AkaiDiskFileSystem.h"
#include "Engine/Import/Akai/AkaiReader.h"
#include "support/AkaiImageWriter.h"
#include "support/TempDir.h"

#include <cstring>
#include <memory>

// An image in memory as the file system's medium; reads past the end fail.
class MemoryMedium : public AkaiMedium {
public:
    explicit MemoryMedium(std::vector<uint8_t> bytes) : bytes(std::move(bytes)) {}
    bool read(uint8_t* destination, uint32_t length, uint64_t offset) override
    {
        ++reads;
        if (offset > bytes.size() || length > bytes.size() - offset)
            return false;
        std::memcpy(destination, bytes.data() + offset, length);
        return true;
    }
    std::vector<uint8_t> bytes;
    int reads = 0;
};

// A reader installed as the process's AKAI interface, with one image file
// as its device; no SCSI node is looked for.
class AkaiReaderRig {
public:
    explicit AkaiReaderRig(const AkaiTestImage& image, const std::string& fileName = "disk.img")
        : reader(std::make_unique<platform::AkaiDeviceManager>(dir.file("no-devices")))
    {
        path = dir.file(fileName);
        image.writeTo(path);
        installAkaiReader(&reader);
        device = akaiAddImage(path);
    }
    ~AkaiReaderRig() { installAkaiReader(nullptr); }

    AkaiLocation volume(int partition, int volumeIndex)
    {
        AkaiLocation location;
        akaiSelectDevice(device);
        akaiGetVolume(partition, volumeIndex, location);
        return location;
    }

    TempDir dir;
    std::string path;
    AkaiReader reader;
    int device = -1;
};
