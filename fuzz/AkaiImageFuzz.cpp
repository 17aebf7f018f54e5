// AKAI disk images of any content: the file system walks the partition
// table, volumes, directories, sample headers and programs, and the importer
// builds instruments from every program with the samples loaded through the
// pool, without reading outside the image, looping or allocating without
// bound.
#include "Engine/Import/Akai/AkaiImport.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Multi.h"
#include "Engine/Patch/PatchSampleLoader.h"
#include "Engine/Samples/SamplePool.h"
#include "SampleFuzzing.h"
#include "gp/LocationPath.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Runs each input through two independent passes. walkFileSystem() reads the image directly
// through AkaiDiskFileSystem and aborts when a byte count or keygroup count is out of range.
// importPrograms() presents the same bytes as a device, installs a reader for the akai* calls and
// imports a limited number of programs. InputDevice reads through an InputMedium, so both passes
// see the same end of data and the same zero filling.
constexpr int kMaxProgramsImported = 6;
// Both the size of the read buffer and the count asked for, so the two must stay equal.
constexpr int32_t kSampleBytesRead = 4096;

// The input as a medium; the last block may be cut short (its rest reads
// as zeros), so seeds need not carry trailing zeros.
class InputMedium : public AkaiMedium {
public:
    InputMedium(const uint8_t* data, size_t size) : mData(data), mSize(size) {}
    bool read(uint8_t* destination, uint32_t length, uint64_t offset) override
    {
        // Besides refusing reads that start at or past the end, this keeps the subtraction below
        // from wrapping.
        if (offset >= mSize)
            return false;
        // With 100 bytes of input, a read of 16 at offset 90 copies 10 bytes and zeroes the other
        // 6.
        const size_t have = static_cast<size_t>(std::min<uint64_t>(length, mSize - offset));
        std::memcpy(destination, mData + offset, have);
        std::memset(destination + have, 0, length - have);
        return true;
    }

private:
    const uint8_t* mData;
    size_t mSize;
};

class InputDevice : public platform::SectorDevice {
public:
    InputDevice(const uint8_t* data, size_t size) : mMedium(data, size) {}
    uint32_t querySectorSize() override { return platform::kImageSectorSize; }
    bool readSectors(uint32_t lba, uint8_t* buffer, int sectors, uint32_t sectorSize) override
    {
        // The sector number is widened before the multiplication, so a high one gives an offset
        // past the end instead of wrapping back into the input.
        return mMedium.read(buffer, uint32_t(sectors) * sectorSize, uint64_t{lba} * sectorSize);
    }

private:
    InputMedium mMedium;
};

void walkFileSystem(const uint8_t* data, size_t size)
{
    InputMedium medium(data, size);
    AkaiDiskFileSystem fs(medium);
    if (!fs.ensurePartitions())
        return;
    std::vector<uint8_t> bytes(kSampleBytesRead);
    for (size_t p = 0; p < fs.partitions().size(); ++p) {
        for (size_t v = 0; v < fs.partitions()[p].volumes.size(); ++v) {
            const std::vector<AkaiFileEntry> files = fs.files(int(p), int(v));
            for (const AkaiFileEntry& file : files) {
                if (file.isSample()) {
                    AkaiSampleHeader header;
                    if (fs.loadSampleHeader(int(p), int(v), file.name, header) != AkaiSampleRead::ok)
                        continue;
                    int32_t count = kSampleBytesRead;
                    // The start is ten below twice the frame count, so the request runs across
                    // that end; with 3 frames it is -4, which tries a negative start too. count
                    // goes in as the buffer size and must come back between 0 and that size.
                    fs.readSampleBytes(header, bytes.data(), int64_t{header.frames} * 2 - 10, count);
                    if (count < 0 || count > kSampleBytesRead)
                        std::abort();
                } else {
                    AkaiProgramRecord program;
                    // Only a program that loads is checked: it must have 1 to 255 keygroups.
                    if (fs.loadProgram(int(p), int(v), file.name, program)
                        && (program.keygroups.size() > 255 || program.keygroups.empty()))
                        std::abort();
                }
            }
        }
    }
}

void importPrograms(const uint8_t* data, size_t size)
{
    // No device folder: the only device is the input (a scan of SCSI nodes
    // was most of a run).
    AkaiReader reader(std::make_unique<platform::AkaiDeviceManager>(""));
    // The device keeps a pointer to the input, not a copy, so data must outlive the reader.
    const int device = reader.devices().addDevice(platform::AkaiDeviceDescription{},
                                                  std::make_unique<InputDevice>(data, size));
    // The akai* calls below take no reader argument and depend on this installed one.
    installAkaiReader(&reader);
    int imported = 0;
    int partitions = 0;
    if (akaiSelectDevice(device) == kAkaiOk && akaiGetPartitionCount(partitions) == kAkaiOk) {
        // The import limit is tested in all three loops, so it holds for the whole image, not per
        // partition or volume.
        for (int p = 0; p < partitions && p < kAkaiPartitionCount && imported < kMaxProgramsImported; ++p) {
            int volumes = 0;
            akaiGetVolumeCount(p, volumes);
            for (int v = 0; v < volumes && imported < kMaxProgramsImported; ++v) {
                AkaiLocation volume;
                if (akaiGetVolume(p, v, volume) != kAkaiOk)
                    continue;
                for (int i = 0; i < volume.programCount && imported < kMaxProgramsImported; ++i) {
                    char name[13];
                    if (akaiGetProgramName(volume, i, name) != kAkaiOk)
                        continue;
                    LocationPath location;
                    if (!location.makeAkaiLocation(device, p, v, String(), String(), String(name)))
                        continue;
                    // A new pool for each program keeps samples of an earlier import out of this
                    // one.
                    SamplePool pool;
                    PatchSampleLoader loader(pool);
                    loader.setInteractive(false);
                    {
                        // The inner block destroys the multi, whose zones point at samples, before
                        // the pool releases them.
                        Multi multi;
                        AkaiImportContext context{multi, 0, &pool, loader};
                        importAkaiProgram(context, location);
                        if (const Instrument* instrument = multi.instrument(0))
                            for (int z = 0; z < instrument->numZones; ++z)
                                if (const Sample* s = instrument->zone(z)->sample)
                                    checkLoadedSample(*s, kLoadOk, true);
                    }
                    pool.releaseAll(true);
                    // Counts every import attempted, whatever its result; programs skipped above
                    // use up none of the limit.
                    ++imported;
                }
            }
        }
    }
    // The reader is a local object, so it is uninstalled before it goes out of scope.
    installAkaiReader(nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Must come before the import, which loads samples.
    ensureSampleHeap();
    walkFileSystem(data, size);
    importPrograms(data, size);
    return 0;
}
