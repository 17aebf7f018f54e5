#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Raw access to media in the AKAI sampler format: SCSI disks and CD-ROM
// drives through the Linux SCSI generic interface (SG_IO), and disk image
// files through the same sector reader. Nothing here knows the AKAI format;
// it only moves sectors and byte ranges of the selected device.
namespace platform {

// SCSI peripheral device types that can carry AKAI media.
enum ScsiDeviceType : int { kScsiDisk = 0, kScsiCdRom = 5, kScsiImageFile = 31 };

constexpr int kInquiryLength = 96;
constexpr int kMaxSectorsPerRead = 32;
// READ (10) as sent here addresses 24 bits of block address.
constexpr uint32_t kMaxReadLba = (1u << 24) - 1;
constexpr uint32_t kMinSectorSize = 512;
constexpr uint32_t kMaxSectorSize = 65536;
constexpr unsigned kScsiTimeoutMs = 50000;
// Sector size of image files, which have none of their own.
constexpr uint32_t kImageSectorSize = 512;

using ScsiCommand6 = std::array<uint8_t, 6>;
using ScsiCommand10 = std::array<uint8_t, 10>;

ScsiCommand6 inquiryCommand();
ScsiCommand10 readCapacityCommand();
// READ (10) of 1..kMaxSectorsPerRead sectors at a block address below 2^24.
ScsiCommand10 read10Command(uint32_t lba, int sectors);
// The sector size of a READ CAPACITY answer (big-endian bytes 4..7); 0 unless
// it is a power of two from kMinSectorSize to kMaxSectorSize.
uint32_t sectorSizeFromCapacity(const uint8_t answer[8]);

// One medium read in whole sectors.
class SectorDevice {
public:
    virtual ~SectorDevice() = default;
    // Asks the medium for its sector size; 0 when it cannot say.
    virtual uint32_t querySectorSize() = 0;
    virtual bool readSectors(uint32_t lba, uint8_t* buffer, int sectors, uint32_t sectorSize) = 0;
};

// What is known of a device: its INQUIRY texts (8, 16 and 4 characters,
// trailing blanks kept), its type and the path it is opened by.
struct AkaiDeviceDescription {
    std::string vendor;
    std::string product;
    std::string revision;
    int scsiType = kScsiImageFile;
    std::string path;
};

// An image file; reads beyond its end fail.
std::unique_ptr<SectorDevice> openImageDevice(const std::string& path);
// A SCSI generic node (/dev/sgN); the node is opened at the first command.
std::unique_ptr<SectorDevice> openScsiDevice(const std::string& path);

// The SCSI disks and CD-ROM drives below a device folder (normally "/dev")
// that answer an INQUIRY through SG_IO. Nodes that cannot be opened, do not
// answer or are of another type are absent, and so are disks that carry a
// mounted file system of this machine. An empty folder names no devices and
// opens nothing.
std::vector<AkaiDeviceDescription> scanScsiDevices(const std::string& deviceFolder);

enum class DeviceReadResult { ok, failed, noDevice };

// The devices found and added, one of them selected, and reads of byte
// ranges of the selected one.
class AkaiDeviceManager {
public:
    explicit AkaiDeviceManager(std::string deviceFolder = "/dev");
    ~AkaiDeviceManager();
    AkaiDeviceManager(const AkaiDeviceManager&) = delete;
    AkaiDeviceManager& operator=(const AkaiDeviceManager&) = delete;

    // Builds the list of SCSI devices once; later calls do nothing. A manager
    // made with an empty folder lists only the devices added to it.
    void scanDevices();
    bool scanned() const { return mScanned; }
    // Adds a device from outside the scan (an image file, or a fake in
    // tests); answers its index.
    int addDevice(const AkaiDeviceDescription& description, std::unique_ptr<SectorDevice> device);
    // The index of the image device with this path, added on first use;
    // -1 when the file cannot be opened.
    int findOrAddImage(const std::string& path);

    int deviceCount() const { return static_cast<int>(mDevices.size()); }
    // Null for an index outside the list.
    const AkaiDeviceDescription* description(int index) const;

    // False for an index outside the list.
    bool selectDevice(int index);
    bool hasSelection() const { return mSelected >= 0; }
    int selectedIndex() const { return mSelected; }
    // The selected device is not the one whose contents the caller holds.
    bool deviceChanged() const { return mSelected != mLoaded; }
    void markLoaded() { mLoaded = mSelected; }

    // Reads length bytes at a byte offset of the selected device: whole
    // sectors straight into the destination, at most kMaxSectorsPerRead per
    // command, a partial first or last sector through a bounce buffer.
    DeviceReadResult read(uint8_t* destination, uint32_t length, uint64_t offset);

    // The error kept from a read without a selected device, cleared by
    // taking it.
    bool takePendingNoDevice();

private:
    struct Entry {
        AkaiDeviceDescription description;
        std::unique_ptr<SectorDevice> device;
        uint32_t sectorSize = 0;
    };
    Entry* selectedEntry();
    bool ensureSectorSize(Entry& entry);

    std::string mDeviceFolder;
    std::vector<Entry> mDevices;
    std::vector<uint8_t> mBounce;
    int mSelected = -1;
    int mLoaded = -1;
    bool mScanned = false;
    bool mPendingNoDevice = false;
};

} // namespace platform
