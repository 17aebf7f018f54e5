/*
 * Reads byte ranges from disk images and from SCSI disks and CD-ROMs through one sector interface.
 * A scan probes the generic SCSI nodes, drops disks this machine has mounted and lists the rest;
 * images join the same list by path. Callers pick an entry by index, and read then works on that
 * entry, asking for its sector size on first use and splitting the range into sector reads. The
 * selection, the cached sector size and the bounce buffer are kept between calls without a lock
 * here.
 */
#include "platform/AkaiDevices.h"

#include "platform/FileSystem.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr uint8_t kOpInquiry = 0x12;
constexpr uint8_t kOpReadCapacity = 0x25;
constexpr uint8_t kOpRead10 = 0x28;
constexpr int kSenseLength = 24;
constexpr int kCapacityLength = 8;
// The scan tries sg0 to sg255.
constexpr int kMaxGenericNodes = 256;

} // namespace

ScsiCommand6 inquiryCommand()
{
    // The answer length travels in one byte, so kInquiryLength must stay at or below 255. It must
    // also be at least 36, as the scan reads texts up to byte 35.
    return {kOpInquiry, 0, 0, 0, static_cast<uint8_t>(kInquiryLength), 0};
}

ScsiCommand10 readCapacityCommand()
{
    return {kOpReadCapacity, 0, 0, 0, 0, 0, 0, 0, 0, 0};
}

// Carries the low 24 bits of lba and the low 8 bits of sectors; larger values would be cut without
// notice, so callers have to limit both. For lba 0x012345 bytes 3 to 5 become 01, 23, 45.
ScsiCommand10 read10Command(uint32_t lba, int sectors)
{
    ScsiCommand10 cdb{};
    cdb[0] = kOpRead10;
    cdb[3] = static_cast<uint8_t>(lba >> 16);
    cdb[4] = static_cast<uint8_t>(lba >> 8);
    cdb[5] = static_cast<uint8_t>(lba);
    cdb[8] = static_cast<uint8_t>(sectors);
    return cdb;
}

// The size stands big-endian in bytes 4 to 7: 00 00 08 00 is 2048, and 2048 & 2047 is 0, so it is
// a power of two. A size such as 2352 fails that test. Returns 0 for a size that cannot be used,
// which callers take as failure.
uint32_t sectorSizeFromCapacity(const uint8_t answer[8])
{
    const uint32_t size = uint32_t{answer[4]} << 24 | uint32_t{answer[5]} << 16 | uint32_t{answer[6]} << 8 | answer[7];
    const bool powerOfTwo = size != 0 && (size & (size - 1)) == 0;
    return powerOfTwo && size >= kMinSectorSize && size <= kMaxSectorSize ? size : 0;
}

namespace {

// Owns the descriptor it is given and closes it on destruction.
class ImageDevice : public SectorDevice {
public:
    explicit ImageDevice(int fd) : mFd(fd) {}
    ~ImageDevice() override { ::close(mFd); }

    uint32_t querySectorSize() override { return kImageSectorSize; }

    bool readSectors(uint32_t lba, uint8_t* buffer, int sectors, uint32_t sectorSize) override
    {
        // pread may deliver less than asked, so the loop goes on until the whole count is in. On
        // failure the buffer may already hold part of the data.
        size_t left = size_t(sectors) * sectorSize;
        // Widened to 64 bits before multiplying, as a 32-bit product would wrap for images of 4
        // GiB and more.
        off_t at = static_cast<off_t>(uint64_t{lba} * sectorSize);
        while (left > 0) {
            const ssize_t got = ::pread(mFd, buffer, left, at);
            // A signal interrupted the call before any data came; the same range is asked for
            // again.
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false; // an error, or the end of the image
            buffer += got;
            at += got;
            left -= static_cast<size_t>(got);
        }
        return true;
    }

private:
    int mFd;
};

// One SG_IO command with data in; true when the device completed it
// without error.
bool sendCommand(int fd, const uint8_t* cdb, int cdbLength, uint8_t* data, uint32_t dataLength)
{
    sg_io_hdr_t request{};
    uint8_t sense[kSenseLength] = {};
    request.interface_id = 'S';
    request.dxfer_direction = SG_DXFER_FROM_DEV;
    request.cmd_len = static_cast<unsigned char>(cdbLength);
    // The request struct takes a non-const pointer, though the command is only read.
    request.cmdp = const_cast<uint8_t*>(cdb);
    request.dxferp = data;
    request.dxfer_len = dataLength;
    request.mx_sb_len = sizeof sense;
    request.sbp = sense;
    request.timeout = kScsiTimeoutMs;
    if (::ioctl(fd, SG_IO, &request) < 0)
        return false;
    // A successful ioctl says only that the request went through; an error from the device or
    // transport shows in the info bits.
    return (request.info & SG_INFO_OK_MASK) == SG_INFO_OK;
}

int openGenericNode(const std::string& path)
{
    // Write access is tried first and read-only is the fallback, so a node without write
    // permission can still be opened. O_NONBLOCK keeps the open from waiting.
    int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    return fd;
}

// Opens its node on the first command and keeps it until destruction. A failed open leaves mFd at
// -1, so the next command tries again.
class ScsiDevice : public SectorDevice {
public:
    explicit ScsiDevice(std::string path) : mPath(std::move(path)) {}
    ~ScsiDevice() override
    {
        if (mFd >= 0)
            ::close(mFd);
    }

    uint32_t querySectorSize() override
    {
        uint8_t answer[kCapacityLength] = {};
        const ScsiCommand10 cdb = readCapacityCommand();
        if (!open() || !sendCommand(mFd, cdb.data(), static_cast<int>(cdb.size()), answer, sizeof answer))
            return 0;
        return sectorSizeFromCapacity(answer);
    }

    bool readSectors(uint32_t lba, uint8_t* buffer, int sectors, uint32_t sectorSize) override
    {
        const ScsiCommand10 cdb = read10Command(lba, sectors);
        return open() && sendCommand(mFd, cdb.data(), static_cast<int>(cdb.size()), buffer, uint32_t(sectors) * sectorSize);
    }

private:
    bool open()
    {
        if (mFd < 0)
            mFd = openGenericNode(mPath);
        return mFd >= 0;
    }

    std::string mPath;
    int mFd = -1;
};

// Covers bytes from up to, not including, to. Unprintable bytes become spaces and padding is kept,
// so the text has a fixed length and compares reliably between devices.
std::string inquiryText(const uint8_t* data, int from, int to)
{
    std::string text;
    for (int i = from; i < to; ++i)
        text += data[i] >= 0x20 && data[i] < 0x7F ? static_cast<char>(data[i]) : ' ';
    return text;
}

// Whether the block device behind a generic node is mounted here, as a
// whole or by one of its partitions: such a disk carries this machine's
// file system, not AKAI media.
bool carriesMountedFileSystem(const std::string& nodeName)
{
    const std::string blockFolder = "/sys/class/scsi_generic/" + nodeName + "/device/block";
    DIR* dir = ::opendir(blockFolder.c_str());
    // Without a block folder there is no disk name to look for, and the node counts as not
    // mounted.
    if (!dir)
        return false;
    std::vector<std::string> disks;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.')
            disks.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    std::ifstream mounts("/proc/mounts");
    std::string source, rest;
    // The first word of a line is the mounted source; getline discards the rest, so the next
    // extraction starts on a new line.
    while (mounts >> source && std::getline(mounts, rest)) {
        for (const std::string& disk : disks) {
            const std::string node = "/dev/" + disk;
            // The disk itself or one of its partitions (sdb, sdb1), not
            // another disk whose name begins alike (sdbc).
            if (source.rfind(node, 0) == 0
                && (source.size() == node.size() || std::isdigit(static_cast<unsigned char>(source[node.size()]))))
                return true;
        }
    }
    return false;
}

} // namespace

std::unique_ptr<SectorDevice> openImageDevice(const std::string& path)
{
    // An image is a plain file; what else stands there (a named pipe that
    // would hold the open) is refused without a wait.
    int error = 0;
    const int fd = openFile(path.c_str(), kOpenRandomAccess, error);
    if (fd == kInvalidFile)
        return nullptr;
    return std::make_unique<ImageDevice>(fd);
}

// Never returns null: the node is not opened yet, so a bad path shows up as a failed sector size
// query or read.
std::unique_ptr<SectorDevice> openScsiDevice(const std::string& path)
{
    return std::make_unique<ScsiDevice>(path);
}

std::vector<AkaiDeviceDescription> scanScsiDevices(const std::string& deviceFolder)
{
    std::vector<AkaiDeviceDescription> found;
    if (deviceFolder.empty())
        return found;
    for (int n = 0; n < kMaxGenericNodes; ++n) {
        const std::string name = "sg" + std::to_string(n);
        const std::string path = deviceFolder + "/" + name;
        const int fd = openGenericNode(path);
        // Node numbers can have gaps, so a missing one does not end the scan.
        if (fd < 0)
            continue;
        uint8_t answer[kInquiryLength] = {};
        const ScsiCommand6 cdb = inquiryCommand();
        const bool answered = sendCommand(fd, cdb.data(), static_cast<int>(cdb.size()), answer, sizeof answer);
        ::close(fd);
        if (!answered)
            continue;
        // The low five bits hold the device type and the upper three are something else: 0x65
        // gives type 5.
        const int type = answer[0] & 0x1F;
        if (type != kScsiDisk && type != kScsiCdRom)
            continue;
        // Applied to disks alone; a CD-ROM is listed even when mounted.
        if (type == kScsiDisk && carriesMountedFileSystem(name))
            continue;
        AkaiDeviceDescription d;
        d.vendor = inquiryText(answer, 8, 16);
        d.product = inquiryText(answer, 16, 32);
        d.revision = inquiryText(answer, 32, 36);
        d.scsiType = type;
        d.path = path;
        // Devices are told apart by their texts alone, so a second path to
        // the same model is not listed again.
        const bool known = std::any_of(found.begin(), found.end(), [&](const AkaiDeviceDescription& other) {
            return other.vendor == d.vendor && other.product == d.product && other.revision == d.revision;
        });
        if (!known)
            found.push_back(std::move(d));
    }
    return found;
}

AkaiDeviceManager::AkaiDeviceManager(std::string deviceFolder) : mDeviceFolder(std::move(deviceFolder)) {}

AkaiDeviceManager::~AkaiDeviceManager() = default;

void AkaiDeviceManager::scanDevices()
{
    if (mScanned)
        return;
    // Set before the work, so a second call returns at once and adds no duplicates.
    mScanned = true;
    for (AkaiDeviceDescription& d : scanScsiDevices(mDeviceFolder)) {
        std::unique_ptr<SectorDevice> device = openScsiDevice(d.path);
        addDevice(d, std::move(device));
    }
}

// Returns the new entry's index, which is its position in mDevices. Takes ownership of the device
// and does not check for duplicates.
int AkaiDeviceManager::addDevice(const AkaiDeviceDescription& description, std::unique_ptr<SectorDevice> device)
{
    Entry entry;
    entry.description = description;
    entry.device = std::move(device);
    mDevices.push_back(std::move(entry));
    return deviceCount() - 1;
}

// Paths are compared as text, so two spellings of one file get two entries. The type check keeps a
// SCSI node with the same path from matching. Returns -1, and adds nothing, when the image cannot
// be opened.
int AkaiDeviceManager::findOrAddImage(const std::string& path)
{
    for (int i = 0; i < deviceCount(); ++i) {
        const AkaiDeviceDescription& d = mDevices[static_cast<size_t>(i)].description;
        if (d.scsiType == kScsiImageFile && d.path == path)
            return i;
    }
    std::unique_ptr<SectorDevice> device = openImageDevice(path);
    if (!device)
        return -1;
    AkaiDeviceDescription d;
    d.scsiType = kScsiImageFile;
    d.path = path;
    return addDevice(d, std::move(device));
}

// The pointer leads into mDevices; use it before adding another device, which may move the
// entries.
const AkaiDeviceDescription* AkaiDeviceManager::description(int index) const
{
    return index >= 0 && index < deviceCount() ? &mDevices[static_cast<size_t>(index)].description : nullptr;
}

// A bad index is refused and the earlier selection stays.
bool AkaiDeviceManager::selectDevice(int index)
{
    if (index < 0 || index >= deviceCount())
        return false;
    mSelected = index;
    return true;
}

// Reports once that a read found no device selected, then clears the mark. A later read with a
// selected device clears it too.
bool AkaiDeviceManager::takePendingNoDevice()
{
    const bool pending = mPendingNoDevice;
    mPendingNoDevice = false;
    return pending;
}

AkaiDeviceManager::Entry* AkaiDeviceManager::selectedEntry()
{
    return mSelected >= 0 && mSelected < deviceCount() ? &mDevices[static_cast<size_t>(mSelected)] : nullptr;
}

// A size of 0 means not yet known. A failed query leaves it at 0 and is repeated on the next read;
// a good answer is kept with the entry.
bool AkaiDeviceManager::ensureSectorSize(Entry& entry)
{
    if (entry.sectorSize == 0 && entry.device)
        entry.sectorSize = entry.device->querySectorSize();
    return entry.sectorSize != 0;
}

// Copies length bytes from a byte offset in up to three steps: head, whole sectors, tail. With
// 512-byte sectors, offset 500 and length 600, end is 1100: 12 bytes come from sector 0, 512 from
// sector 1 and 76 from sector 2. After a failure the destination may be partly written.
DeviceReadResult AkaiDeviceManager::read(uint8_t* destination, uint32_t length, uint64_t offset)
{
    Entry* entry = selectedEntry();
    if (!entry) {
        mPendingNoDevice = true;
        return DeviceReadResult::noDevice;
    }
    mPendingNoDevice = false;
    if (!ensureSectorSize(*entry))
        return DeviceReadResult::failed;
    // Must come before lastSector is computed, since end - 1 would wrap for an empty read at
    // offset 0.
    if (length == 0)
        return DeviceReadResult::ok;
    const uint64_t size = entry->sectorSize;
    const uint64_t end = offset + length;
    const uint64_t firstSector = offset / size;
    const uint64_t lastSector = (end - 1) / size;
    // Checked before any sector is read, because the calls below narrow sector numbers to 32 bits
    // and read10Command carries only 24.
    if (lastSector > kMaxReadLba)
        return DeviceReadResult::failed;
    SectorDevice& device = *entry->device;
    const auto sizeNow = static_cast<uint32_t>(size);

    uint64_t sector = firstSector;
    uint8_t* out = destination;
    const uint32_t head = static_cast<uint32_t>(offset % size);
    // A partial first sector, or a request that lies within one sector.
    if (head != 0 || end - firstSector * size < size) {
        mBounce.resize(size);
        if (!device.readSectors(static_cast<uint32_t>(sector), mBounce.data(), 1, sizeNow))
            return DeviceReadResult::failed;
        // The smaller of what the sector still holds and what was asked: offset 100 and length 50
        // takes 50, not 412.
        const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(size - head, length));
        std::memcpy(out, mBounce.data() + head, take);
        out += take;
        ++sector;
    }
    // Whole sectors straight into the destination.
    const uint64_t wholeEnd = end / size; // one past the last whole sector
    while (sector < wholeEnd) {
        // Long runs are split so that one command never asks for more than kMaxSectorsPerRead
        // sectors.
        const int count = static_cast<int>(std::min<uint64_t>(wholeEnd - sector, kMaxSectorsPerRead));
        if (!device.readSectors(static_cast<uint32_t>(sector), out, count, sizeNow))
            return DeviceReadResult::failed;
        out += uint64_t(count) * size;
        sector += uint64_t(count);
    }
    // A partial last sector.
    const uint32_t tail = static_cast<uint32_t>(end % size);
    // When the request lay within one sector, the head step has already passed lastSector, so
    // these tests keep its bytes from being copied twice. Offset 0 and length 100 leaves tail at
    // 100, but sector is 1 and lastSector 0.
    if (tail != 0 && sector == lastSector && sector >= firstSector && out < destination + length) {
        mBounce.resize(size);
        if (!device.readSectors(static_cast<uint32_t>(sector), mBounce.data(), 1, sizeNow))
            return DeviceReadResult::failed;
        std::memcpy(out, mBounce.data(), tail);
    }
    return DeviceReadResult::ok;
}

} // namespace platform
