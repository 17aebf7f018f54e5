/*
 * Checks the SCSI command builders, the device scan and the byte-range reader behind
 * AkaiDeviceManager. Command blocks and capacity answers are compared byte for byte, without a
 * device. The reader is driven through a fake device whose content can be computed from the offset
 * and which logs its commands, so a test sees both the bytes delivered and how the range was split
 * into sector reads. A manager reads only once a device has been added and selected, so each test
 * does that first. Temporary folders and files supply the nodes and images that do touch the file
 * system.
 */
#include "platform/AkaiDevices.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <numeric>

using namespace platform;

namespace {

TEST(AkaiDevicesTest, CommandBlocks)
{
    // The 96 in byte 4 is the allocation length, the most bytes the device may return.
    EXPECT_EQ(inquiryCommand(), (ScsiCommand6{0x12, 0, 0, 0, 96, 0}));
    EXPECT_EQ(readCapacityCommand(), (ScsiCommand10{0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    struct Case {
        uint32_t lba;
        int sectors;
        ScsiCommand10 cdb;
    };
    // The address goes into bytes 2 to 5 and the count into bytes 7 and 8, high byte first:
    // 0x123456 becomes 0, 0x12, 0x34, 0x56. The last row shows that kMaxReadLba fills 24 bits.
    const Case cases[] = {
        {0, 1, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}},
        {0x123456, 32, {0x28, 0, 0, 0x12, 0x34, 0x56, 0, 0, 32, 0}},
        {kMaxReadLba, 4, {0x28, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 4, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read10Command(c.lba, c.sectors), c.cdb) << c.lba;
}

TEST(AkaiDevicesTest, SectorSizeFromCapacityTakesSanePowersOfTwoOnly)
{
    struct Case {
        uint32_t size;
        uint32_t expected;
    };
    // Both ends of the accepted range are here, 512 and 65536. A power of two outside it, 256 or
    // 131072, gives 0, as does 2352, which lies inside but is no power of two.
    const Case cases[] = {{512, 512}, {2048, 2048}, {65536, 65536}, {0, 0}, {1, 0}, {256, 0},
                          {2352, 0},  {131072, 0},  {0xFFFFFFFF, 0}};
    for (const Case& c : cases) {
        // The answer holds the last block address in its first four bytes and the block size, high
        // byte first, in the other four: 2048 ends as 0, 0, 8, 0.
        const uint8_t answer[8] = {0, 0, 0, 0, uint8_t(c.size >> 24), uint8_t(c.size >> 16), uint8_t(c.size >> 8),
                                   uint8_t(c.size)};
        EXPECT_EQ(sectorSizeFromCapacity(answer), c.expected) << c.size;
    }
}

TEST(AkaiDevicesTest, NodesThatCannotBeOpenedOrDoNotAnswerAreAbsent)
{
    TempDir dir;
    EXPECT_TRUE(scanScsiDevices(dir.path()).empty());
    // A plain file where a generic node would be answers no INQUIRY.
    std::ofstream(dir.file("sg0")) << "not a device";
    EXPECT_TRUE(scanScsiDevices(dir.path()).empty());
    EXPECT_TRUE(scanScsiDevices(dir.file("missing")).empty());

    AkaiDeviceManager manager(dir.path());
    manager.scanDevices();
    EXPECT_EQ(manager.deviceCount(), 0);

    // A generic node that cannot be opened answers no size and reads nothing.
    std::unique_ptr<SectorDevice> gone = openScsiDevice(dir.file("sg9"));
    EXPECT_EQ(gone->querySectorSize(), 0u);
    uint8_t sector[512];
    EXPECT_FALSE(gone->readSectors(0, sector, 1, 512));
    // Adding and selecting succeed even for a device that cannot be read; the failure first shows
    // at the read, as failed and not as noDevice.
    manager.addDevice(AkaiDeviceDescription{"V", "P", "R", kScsiCdRom, dir.file("sg9")}, std::move(gone));
    ASSERT_TRUE(manager.selectDevice(0));
    EXPECT_EQ(manager.read(sector, 16, 0), DeviceReadResult::failed);
    EXPECT_EQ(manager.findOrAddImage(dir.file("missing.img")), -1);
    EXPECT_EQ(manager.findOrAddImage(dir.path()), -1); // a folder is no image
    // The one device is the one added above: the refused images left no entry behind.
    EXPECT_EQ(manager.deviceCount(), 1);
}

// Records every command; sector n holds bytes (n * 7 + i) & 0xFF.
class FakeDevice : public SectorDevice {
public:
    explicit FakeDevice(uint32_t sectorSize, uint32_t sectors) : mSize(sectorSize), mSectors(sectors) {}
    uint32_t querySectorSize() override
    {
        // Counted before answerSize is looked at, so a query that gets no answer counts too.
        ++capacityQueries;
        return answerSize ? mSize : 0;
    }
    bool readSectors(uint32_t lba, uint8_t* buffer, int count, uint32_t sectorSize) override
    {
        // Logged before the checks, so a refused read still leaves its command.
        commands.push_back({lba, count});
        if (lba + uint32_t(count) > mSectors || sectorSize != mSize)
            return false;
        // The factor 7 makes neighbouring sectors differ, so the right offset in the wrong sector
        // shows.
        for (uint32_t s = 0; s < uint32_t(count); ++s)
            for (uint32_t i = 0; i < mSize; ++i)
                buffer[s * mSize + i] = static_cast<uint8_t>(((lba + s) * 7 + i) & 0xFF);
        return true;
    }
    static uint8_t expected(uint64_t offset, uint32_t size)
    {
        // The pattern of readSectors from a byte offset: with 512-byte sectors, offset 700 is byte
        // 188 of sector 1, so 7 + 188 = 195.
        return static_cast<uint8_t>(((offset / size) * 7 + offset % size) & 0xFF);
    }

    struct Command {
        uint32_t lba;
        int count;
        bool operator==(const Command&) const = default;
    };
    std::vector<Command> commands;
    int capacityQueries = 0;
    bool answerSize = true;

private:
    uint32_t mSize;
    uint32_t mSectors;
};

// A manager with one fake device already selected. The manager owns the device; the plain pointer
// is for looking at its log and is good only while the manager keeps it.
struct Rig {
    AkaiDeviceManager manager{"/nonexistent"};
    FakeDevice* device = nullptr;

    Rig(uint32_t sectorSize, uint32_t sectors)
    {
        auto d = std::make_unique<FakeDevice>(sectorSize, sectors);
        // Taken before the move gives the device away.
        device = d.get();
        manager.addDevice(AkaiDeviceDescription{}, std::move(d));
        manager.selectDevice(0);
    }
};

TEST(AkaiDevicesTest, ByteRangesTakeWholeSectorsDirectAndPartialOnesThroughTheBounce)
{
    struct Case {
        uint32_t sectorSize;
        uint32_t length;
        uint64_t offset;
        std::vector<FakeDevice::Command> commands;
    };
    // Worked through: 1024 bytes at 100 take 412 from sector 0, all of sector 1 and 100 from
    // sector 2, three commands. The 131072 bytes are 256 sectors of 512, split into eight commands
    // of 32.
    const Case cases[] = {
        {512, 10, 700, {{1, 1}}},
        {2048, 8192, 8192, {{4, 4}}},
        {512, 131072, 0, {{0, 32}, {32, 32}, {64, 32}, {96, 32}, {128, 32}, {160, 32}, {192, 32}, {224, 32}}},
        {512, 1024, 100, {{0, 1}, {1, 1}, {2, 1}}},
        {512, 600, 0, {{0, 1}, {1, 1}}},
        {512, 512, 1536, {{3, 1}}},
        {512, 1, 511, {{0, 1}}},
    };
    for (const Case& c : cases) {
        Rig rig(c.sectorSize, 1024);
        std::vector<uint8_t> out(c.length + 1, 0xEE);
        ASSERT_EQ(rig.manager.read(out.data(), c.length, c.offset), DeviceReadResult::ok);
        EXPECT_EQ(rig.device->commands, c.commands) << c.length << " at " << c.offset;
        for (uint32_t i = 0; i < c.length; ++i)
            ASSERT_EQ(out[i], FakeDevice::expected(c.offset + i, c.sectorSize)) << i;
        EXPECT_EQ(out[c.length], 0xEE); // nothing written past the range
    }
}

TEST(AkaiDevicesTest, FailuresAndTheMissingSelection)
{
    AkaiDeviceManager manager("/nonexistent");
    uint8_t byte = 0;
    EXPECT_EQ(manager.read(&byte, 1, 0), DeviceReadResult::noDevice);
    // The failed read leaves a mark that the first call takes away, so the second finds none.
    EXPECT_TRUE(manager.takePendingNoDevice());
    EXPECT_FALSE(manager.takePendingNoDevice());
    EXPECT_FALSE(manager.selectDevice(0));

    Rig rig(512, 4);
    std::vector<uint8_t> out(4096);
    EXPECT_EQ(rig.manager.read(out.data(), 4096, 0), DeviceReadResult::failed); // past the medium
    // This offset is sector 0x1000000, one above kMaxReadLba.
    EXPECT_EQ(rig.manager.read(out.data(), 1, (uint64_t{kMaxReadLba} + 1) * 512), DeviceReadResult::failed);

    // A device that cannot tell its sector size is asked again at the next read.
    Rig silent(512, 4);
    silent.device->answerSize = false;
    EXPECT_EQ(silent.manager.read(out.data(), 4, 0), DeviceReadResult::failed);
    silent.device->answerSize = true;
    EXPECT_EQ(silent.manager.read(out.data(), 4, 0), DeviceReadResult::ok);
    // One query for the read that failed and one for the read that worked; the next read asks no
    // more, since the size is now known.
    EXPECT_EQ(silent.device->capacityQueries, 2);
    EXPECT_EQ(silent.manager.read(out.data(), 4, 0), DeviceReadResult::ok);
    EXPECT_EQ(silent.device->capacityQueries, 2);
}

TEST(AkaiDevicesTest, ImageFilesReadThroughTheSameReader)
{
    TempDir dir;
    std::vector<uint8_t> bytes(5000);
    // The count wraps after 255, so byte i of the image is i modulo 256.
    std::iota(bytes.begin(), bytes.end(), uint8_t{0});
    {
        // The inner scope closes the stream, so the whole file is written before the manager opens
        // it.
        std::ofstream out(dir.file("disk.img"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    AkaiDeviceManager manager(dir.path());
    const int index = manager.findOrAddImage(dir.file("disk.img"));
    ASSERT_EQ(index, 0);
    // The same path again gives the entry it already has, not a second one.
    EXPECT_EQ(manager.findOrAddImage(dir.file("disk.img")), 0);
    EXPECT_EQ(manager.description(0)->scsiType, kScsiImageFile);
    ASSERT_TRUE(manager.selectDevice(index));
    // A selection counts as a change until markLoaded acknowledges it.
    EXPECT_TRUE(manager.deviceChanged());
    manager.markLoaded();
    EXPECT_FALSE(manager.deviceChanged());

    std::vector<uint8_t> out(1000);
    ASSERT_EQ(manager.read(out.data(), 1000, 3000), DeviceReadResult::ok);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), bytes.begin() + 3000));
    // The image ends inside its last sector: whole sectors past it fail.
    EXPECT_EQ(manager.read(out.data(), 1000, 4500), DeviceReadResult::failed);
}

} // namespace
