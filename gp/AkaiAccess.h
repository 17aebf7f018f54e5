#pragma once

#include "gp/String.h"

#include <cstdint>

// Records of the AKAI disk interface, as the location paths and the AKAI
// readers exchange them with it.

// One volume of a partition.
struct AkaiLocation {
    int32_t partition = -1;
    int32_t volume = -1;
    char name[16] = {};
    int32_t sampleCount = 0;
    int32_t programCount = 0;
    int32_t totalBytes = 0;
};

// One sample of a volume. partition and volume stay -1 until the record is
// filled.
struct AkaiSampleInfo {
    int32_t partition = -1;
    int32_t volume = -1;
    uint8_t rootNote = 0;
    char name[15] = {};
    int32_t frames = 0;
    int32_t start = 0;
    int32_t end = 0;
    int32_t loopMode = 0;
    int32_t loopStart = 0;
    int32_t loopLength = 0;
    int32_t sampleRate = 0;
    int32_t rate = 0;
    int8_t fineTune = 0;
    int8_t coarseTune = 0;
};

// One program of a volume. partition and volume stay -1 until the record is
// filled.
struct AkaiProgramInfo {
    int32_t partition = -1;
    int32_t volume = -1;
    char name[13] = {};
    uint8_t programBytes[57] = {};
};

// The longest sample or program name on an AKAI disk.
constexpr int kAkaiNameLength = 12;
constexpr int kAkaiPartitionCount = 26; // "A" to "Z"

// The AKAI disk interface behind the akai... calls. The AKAI importer
// installs the real one; until then there is no device, and every call
// answers kAkaiNoDevice (akaiFindDevice: -1).
class AkaiAccess {
public:
    virtual ~AkaiAccess() = default;
    // The device's key text: "d" and the drive letter, "s" and the SCSI
    // device's texts, or "i" and the image name.
    virtual int deviceId(String& key, int deviceIndex) = 0;
    virtual int findDevice(const char* key) = 0;
    virtual int selectDevice(int deviceIndex) = 0;
    virtual int getVolume(int partition, int volume, AkaiLocation& location) = 0;
    virtual int findSample(const AkaiLocation& location, const char* name, AkaiSampleInfo& info) = 0;
    virtual int readProgram(const AkaiLocation& location, const char* name, AkaiProgramInfo& info) = 0;
};

// Null removes the installed interface.
void setAkaiAccess(AkaiAccess* access);

constexpr int kAkaiNoDevice = 5;

// 0 on success. The key is cleared first and stays empty on failure.
int akaiDeviceId(String& key, int deviceIndex);
// The device index for a key, or -1 when no device matches.
int akaiFindDevice(const char* key);
int akaiSelectDevice(int deviceIndex);
int akaiGetVolume(int partition, int volume, AkaiLocation& location);
int akaiFindSample(const AkaiLocation& location, const char* name, AkaiSampleInfo& info);
int akaiReadProgram(const AkaiLocation& location, const char* name, AkaiProgramInfo& info);
