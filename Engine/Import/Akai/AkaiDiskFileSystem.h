#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The AKAI S1000/S3000 disk format as this system reads it: the partition
// table, the volumes of each partition, the file directory of each volume,
// and sample and program files. Read-only; every count, index and block
// number from the medium is checked before it is used.

constexpr uint32_t kAkaiBlockSize = 8192;
constexpr int kAkaiNameBytes = 12;
constexpr int kAkaiMaxPartitions = 63;       // entries that fit the partition table
constexpr int kAkaiMaxVolumes = 128;
constexpr int kAkaiMaxFiles = kAkaiBlockSize / 24;
constexpr int kAkaiMaxLoops = 8;
constexpr int kAkaiZonesPerKeygroup = 4;
constexpr uint32_t kAkaiS1000SampleHeader = 150;
constexpr uint32_t kAkaiS3000SampleHeader = 180;
constexpr uint32_t kAkaiS1000ProgramBlock = 150;
constexpr uint32_t kAkaiS3000ProgramBlock = 192;
constexpr uint8_t kAkaiKeygroupMark = 2;
// A program holds at most 255 keygroups after its header, so no more blocks
// than these are ever needed.
constexpr uint32_t kAkaiMaxProgramBlocks = (256 * kAkaiS3000ProgramBlock + kAkaiBlockSize - 1) / kAkaiBlockSize;

// Byte offsets into the raw program bytes (program header byte - 15) and
// keygroup bytes (keygroup block byte - 3) that callers receive.
constexpr int kAkaiProgramBytes = 57;
constexpr int kAkaiKeygroupBytes = 29;
constexpr int kAkaiZoneBytes = 7;
constexpr int akaiProgramByte(int headerByte) { return headerByte - 15; }
constexpr int akaiKeygroupByte(int blockByte) { return blockByte - 3; }
constexpr int kAkaiKeygroupCountByte = akaiProgramByte(42);

// Where the file system reads from: a device, an image, memory.
class AkaiMedium {
public:
    virtual ~AkaiMedium() = default;
    virtual bool read(uint8_t* destination, uint32_t length, uint64_t offset) = 0;
};

enum class AkaiFileKind : uint8_t {
    s1000Program = 0,
    s3000Program = 1,
    s1000Sample = 2,
    s3000Sample = 3,
    none = 4,
};

struct AkaiFileEntry {
    std::string name;
    AkaiFileKind kind = AkaiFileKind::none;
    uint32_t size = 0;        // bytes, 24 bits on the disk
    uint16_t firstBlock = 0;  // relative to the partition

    bool isProgram() const { return kind == AkaiFileKind::s1000Program || kind == AkaiFileKind::s3000Program; }
    bool isSample() const { return kind == AkaiFileKind::s1000Sample || kind == AkaiFileKind::s3000Sample; }
    uint32_t blocks() const { return (size + kAkaiBlockSize - 1) / kAkaiBlockSize; }
};

struct AkaiVolume {
    std::string name;
    uint16_t directoryBlock = 0; // relative to the partition
    std::vector<AkaiFileEntry> files;
    bool filesRead = false;
    bool directoryReadable = false;
};

struct AkaiPartition {
    // Kept in 32 bits: later partitions of a large medium start beyond
    // block 65535.
    uint32_t firstBlock = 0;
    uint16_t sizeBlocks = 0;
    std::vector<AkaiVolume> volumes;
};

struct AkaiLoopSlot {
    int64_t point = 0;      // loop end, relative to the start marker
    uint16_t fineLength = 0;
    uint32_t length = 0;
    uint16_t holdTime = 0;
};

struct AkaiSampleHeader {
    uint8_t rateFlag = 0;
    uint8_t rootNote = 0;
    std::string name;
    int loopCount = 0;
    uint8_t loopMode = 0;
    int8_t fineTune = 0;
    int8_t coarseTune = 0;
    uint32_t start = 0;
    uint32_t end = 0;
    uint32_t frames = 0;
    AkaiLoopSlot loops[kAkaiMaxLoops];
    uint16_t sampleRate = 0;
    uint32_t headerSize = 0;
    uint64_t firstFrameOffset = 0; // byte offset of frame `start` on the medium
};

struct AkaiZoneRecord {
    std::string sampleName;
    uint8_t zoneBytes[kAkaiZoneBytes] = {};
    int mode = 0;
    uint8_t keyTracking = 0; // byte 132 + slot
    uint8_t auxOffset = 0;   // byte 136 + slot
    uint16_t value = 0;      // bytes 140 + 2 slot
};

struct AkaiKeygroupRecord {
    uint8_t keygroupBytes[kAkaiKeygroupBytes] = {};
    AkaiZoneRecord zones[kAkaiZonesPerKeygroup];
    int zoneCount = 0;
    uint8_t byte130 = 0, byte131 = 0, byte148 = 0;
};

struct AkaiProgramRecord {
    std::string name;
    uint8_t programBytes[kAkaiProgramBytes] = {};
    std::vector<AkaiKeygroupRecord> keygroups;
};

enum class AkaiSampleRead { ok = 0, failed = 1, notFound = 3 };

class AkaiDiskFileSystem {
public:
    explicit AkaiDiskFileSystem(AkaiMedium& medium) : mMedium(medium) {}

    // Forgets the partition tree (the medium changed).
    void reset() { mPartitions.clear(); }
    // Loads the partition table and the volumes when not loaded yet; false
    // when the table cannot be read or no partition in it can be.
    bool ensurePartitions();
    const std::vector<AkaiPartition>& partitions() const { return mPartitions; }
    // Null for indices outside the tree.
    AkaiVolume* volume(int partition, int volume);
    // The volume's directory, read on first use.
    const std::vector<AkaiFileEntry>& files(int partition, int volume);

    AkaiSampleRead loadSampleHeader(int partition, int volume, const std::string& name, AkaiSampleHeader& header);
    // Reads sample bytes of a header loaded just before: count is clipped to
    // the sample's data and written back. A negative offset fails.
    AkaiSampleRead readSampleBytes(const AkaiSampleHeader& header, uint8_t* destination, int64_t byteOffset,
                                   int32_t& count);
    bool loadProgram(int partition, int volume, const std::string& name, AkaiProgramRecord& program);

    // Decodes 12 AKAI characters; trailing blanks removed. False for a byte
    // outside the character table.
    static bool decodeName(const uint8_t* bytes, std::string& name);
    // The kind of a directory type byte for 'p' and 's' files (S1000 or
    // S3000 form); `known` tells whether the byte is a type letter at all.
    static AkaiFileKind fileKind(uint8_t type, bool& known);

private:
    bool readBlock(uint32_t block, std::vector<uint8_t>& out);
    void loadVolumes(AkaiPartition& partition);
    void readDirectory(const AkaiPartition& partition, AkaiVolume& volume);
    const AkaiFileEntry* findFile(int partition, int volume, const std::string& name, bool program);
    bool readProgramBlocks(const AkaiPartition& partition, const std::vector<AkaiFileEntry>& files,
                           const AkaiFileEntry& program, std::vector<uint8_t>& out);

    AkaiMedium& mMedium;
    std::vector<AkaiPartition> mPartitions;
};
