#pragma once

#include "Engine/Import/Akai/AkaiDiskFileSystem.h"
#include "Engine/Samples/Files/AkaiVolumeFile.h"
#include "gp/AkaiAccess.h"
#include "platform/AkaiDevices.h"

#include <memory>
#include <string>

// The AKAI access interface: plain functions with result codes over one
// process-wide reader, which keeps the device list, the selected device, its
// partition tree and the last sample and program read. Every call replaces
// what an earlier one left there. User-interface thread only.

enum AkaiResult : int {
    kAkaiOk = 0,
    kAkaiIndexOutOfRange = 5,
    kAkaiSampleNotFound = 6,
    kAkaiBrokenChain = 7, // kept for callers; the checked lists here never break
    kAkaiNoDeviceSelected = 8,
    kAkaiPartitionsUnreadable = 9,
    kAkaiSampleUnreadable = 13, // also a volume whose directory cannot be read
    kAkaiProgramUnreadable = 14,
};

struct AkaiDeviceInfo {
    char vendor[32] = {};
    char product[32] = {};
    char revision[32] = {};
    int32_t adapter = 255, target = 255, lun = 255;
    uint8_t isDisk = 0;
    char driveLetter = 0; // Linux devices have none
};

struct AkaiZoneInfo {
    char sampleName[13] = {};
    uint8_t zoneBytes[kAkaiZoneBytes] = {}; // keygroup block bytes 46 + 24 slot ..
    int32_t mode = 0;
    uint8_t keyTracking = 0; // 0: the zone follows the keyboard
    uint8_t auxOffset = 0;
    uint16_t value = 0;
};

struct AkaiKeygroupInfo {
    uint8_t keygroupBytes[kAkaiKeygroupBytes] = {}; // keygroup block bytes 3 .. 31
    AkaiZoneInfo zones[kAkaiZonesPerKeygroup];
    int32_t zoneCount = 0;
    uint8_t byte130 = 0, byte131 = 0, byte148 = 0;
};

// Creates the reader (once; a second call does nothing) and installs it as
// the disk interface of the location paths and the AKAI sample stream. The
// engine calls it when it starts. A reader installed already stays.
// deviceFolder is where SCSI generic nodes are looked for.
void createAkaiReader(const std::string& deviceFolder = "/dev");
void destroyAkaiReader();

int akaiGetDeviceCount(int& count);
int akaiGetDeviceInfo(int index, AkaiDeviceInfo& info);
// The device index of an image file, added on first use; -1 when the file
// cannot be opened or there is no reader.
int akaiAddImage(const std::string& path);
int akaiGetPartitionCount(int& count);
int akaiGetVolumeCount(int partition, int& count);
int akaiGetProgramName(const AkaiLocation& location, int index, char name[13]);
int akaiGetKeygroup(const AkaiProgramInfo& program, int index, AkaiKeygroupInfo& keygroup);
// The sample's loops (start relative to the start marker; a loop whose
// point lies before its length is reported switched off).
int akaiReadSampleHeader(const AkaiSampleInfo& sample, int& loopCount, AkaiLoop loops[kAkaiMaxLoops]);
// byteCount returns the bytes read after clipping to the sample's data; a
// negative offset is refused.
int akaiReadSampleData(const AkaiSampleInfo& sample, uint8_t* buffer, int byteOffset, int& byteCount);

// Conversions of AKAI tunings and envelope rates (0..99) into a pitch ratio
// and times in seconds.
double akaiTuneToRatio(int8_t semitones, int8_t fineTune);
double akaiAttackTime(int value);
double akaiDecayTime(int value);
double akaiReleaseTime(int value);

// The reader behind the functions above; tests make their own over a fake
// device list.
class AkaiReader : public AkaiAccess {
public:
    explicit AkaiReader(std::unique_ptr<platform::AkaiDeviceManager> devices);
    ~AkaiReader() override;

    platform::AkaiDeviceManager& devices() { return *mDevices; }

    int deviceId(String& key, int deviceIndex) override;
    int findDevice(const char* key) override;
    int selectDevice(int deviceIndex) override;
    int getVolume(int partition, int volume, AkaiLocation& location) override;
    int findSample(const AkaiLocation& location, const char* name, AkaiSampleInfo& info) override;
    int readProgram(const AkaiLocation& location, const char* name, AkaiProgramInfo& info) override;

    int deviceCount(int& count);
    int deviceInfo(int index, AkaiDeviceInfo& info);
    int partitionCount(int& count);
    int volumeCount(int partition, int& count);
    int programName(const AkaiLocation& location, int index, char name[13]);
    int keygroup(const AkaiProgramInfo& program, int index, AkaiKeygroupInfo& keygroup);
    int sampleHeader(const AkaiSampleInfo& sample, int& loopCount, AkaiLoop loops[kAkaiMaxLoops]);
    int sampleData(const AkaiSampleInfo& sample, uint8_t* buffer, int byteOffset, int& byteCount);

private:
    class DeviceMedium;
    int devicePrologue();
    int diskPrologue();
    int loadSample(int partition, int volume, const char* name);
    int loadProgram(int partition, int volume, const char* name);

    std::unique_ptr<platform::AkaiDeviceManager> mDevices;
    std::unique_ptr<DeviceMedium> mMedium;
    AkaiDiskFileSystem mFileSystem;
    AkaiSampleHeader mSample;
    AkaiProgramRecord mProgram;
    // Which program mProgram holds, so keygroup after keygroup does not
    // read it again.
    int mProgramPartition = -1, mProgramVolume = -1;
    bool mProgramValid = false;
};

// The process-wide reader; null before createAkaiReader.
AkaiReader* akaiReader();
// Installs a reader made elsewhere (tests); null removes it. The caller
// keeps ownership.
void installAkaiReader(AkaiReader* reader);
