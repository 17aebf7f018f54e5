/*
 * Reads partitions, volumes, samples and programs from an AKAI disk through AkaiMedium.
 * ensurePartitions must succeed first, as it builds the tree that the other calls index; a
 * volume's directory is read on the first call of files and then kept until reset. Samples are
 * read in two steps: loadSampleHeader checks the markers and works out the byte offset, and
 * readSampleBytes uses that header to fetch audio. loadProgram gathers a program's blocks, which
 * may be interrupted by other files, and cuts them into keygroup and zone records.
 */
#include "Engine/Import/Akai/AkaiDiskFileSystem.h"
#include "Engine/Samples/ByteOrder.h"

#include <algorithm>
#include <cstring>

namespace {

// The table lies at byte 2 * 8192 + 1280 = 17664 of the medium.
constexpr uint32_t kPartitionTableBlock = 2;
constexpr uint32_t kPartitionTableOffset = 1280;
// With 128 entries of 16 bytes the directory ends at byte 2250, well inside the partition's first
// block.
constexpr uint32_t kVolumeDirectoryOffset = 202;
constexpr uint32_t kVolumeEntrySize = 16;
constexpr uint32_t kFileEntrySize = 24;
constexpr char kTypeLetters[] = "aobcydpsqtx";
constexpr uint8_t kS3000Flag = 0x80;
// Valid character codes are 0 to 40.
constexpr uint8_t kFirstInvalidCharacter = 41;

// Low byte first: the bytes 0x10, 0x27, 0x00 give 10000.
uint32_t le24(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16; }

// The product needs 64 bits: block 524288 already starts at byte 2^32.
uint64_t blockOffset(uint64_t block) { return block * kAkaiBlockSize; }

} // namespace

// Codes 0 to 9 are digits, 10 is a blank, 11 to 36 are A to Z and 37 to 40 index the four signs,
// so 11, 12, 1 followed by blanks gives "AB1". A name of blanks alone succeeds and comes out
// empty, which loadProgram takes as an unused zone.
bool AkaiDiskFileSystem::decodeName(const uint8_t* bytes, std::string& name)
{
    name.clear();
    for (int i = 0; i < kAkaiNameBytes; ++i) {
        const uint8_t c = bytes[i];
        if (c >= kFirstInvalidCharacter) {
            name.clear();
            return false;
        }
        if (c <= 9)
            name += static_cast<char>('0' + c);
        else if (c == 10)
            name += ' ';
        else if (c <= 36)
            name += static_cast<char>('A' + c - 11);
        else
            name += "#+-."[c - 37];
    }
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    return true;
}

AkaiFileKind AkaiDiskFileSystem::fileKind(uint8_t type, bool& known)
{
    const bool s3000 = (type & kS3000Flag) != 0;
    const char letter = static_cast<char>(type & ~kS3000Flag);
    // strchr also finds the terminating zero, so a type byte of 0 or 0x80 has to be ruled out
    // first.
    known = letter != 0 && std::strchr(kTypeLetters, letter) != nullptr;
    if (!known)
        return AkaiFileKind::none;
    if (letter == 'p')
        return s3000 ? AkaiFileKind::s3000Program : AkaiFileKind::s1000Program;
    if (letter == 's')
        return s3000 ? AkaiFileKind::s3000Sample : AkaiFileKind::s1000Sample;
    // A known letter of another type: readDirectory skips such an entry but goes on with the next.
    return AkaiFileKind::none;
}

bool AkaiDiskFileSystem::readBlock(uint32_t block, std::vector<uint8_t>& out)
{
    out.assign(kAkaiBlockSize, 0);
    return mMedium.read(out.data(), kAkaiBlockSize, blockOffset(block));
}

bool AkaiDiskFileSystem::ensurePartitions()
{
    // Only a list with partitions counts as loaded; after a failure the next call tries again.
    if (!mPartitions.empty())
        return true;
    std::vector<uint8_t> block;
    if (!readBlock(kPartitionTableBlock, block))
        return false;
    const uint8_t* table = block.data() + kPartitionTableOffset;
    const int count = table[0];
    if (count > kAkaiMaxPartitions)
        return false; // more entries than the table can hold: not a partition table
    // Partitions follow one another, so each start is the sum of the sizes before it: sizes 100
    // and 200 give starts 0 and 100.
    uint32_t start = 0;
    std::vector<uint8_t> header;
    for (int i = 0; i < count; ++i) {
        AkaiPartition partition;
        partition.firstBlock = start;
        partition.sizeBlocks = le16(table + 2 + 2 * i);
        // An unreadable partition is left out, yet its size still moves the start of the next one.
        // Indices into mPartitions can therefore differ from positions in the table.
        if (readBlock(start, header))
            mPartitions.push_back(std::move(partition));
        start += le16(table + 2 + 2 * i);
    }
    for (AkaiPartition& partition : mPartitions)
        loadVolumes(partition);
    return !mPartitions.empty();
}

void AkaiDiskFileSystem::loadVolumes(AkaiPartition& partition)
{
    partition.volumes.clear();
    std::vector<uint8_t> block;
    if (!readBlock(partition.firstBlock, block))
        return;
    for (uint32_t i = 0; i < kAkaiMaxVolumes; ++i) {
        const uint8_t* entry = block.data() + kVolumeDirectoryOffset + i * kVolumeEntrySize;
        // A zero in bytes 12 and 13 ends the list.
        if (le16(entry + 12) == 0)
            break;
        AkaiVolume volume;
        // One bad name means the block is not a volume directory, so the volumes found so far are
        // dropped too.
        if (!decodeName(entry, volume.name)) {
            partition.volumes.clear();
            return;
        }
        volume.directoryBlock = le16(entry + 14);
        partition.volumes.push_back(std::move(volume));
    }
}

// The pointer leads into the partition tree and is invalid after reset.
AkaiVolume* AkaiDiskFileSystem::volume(int partition, int volume)
{
    if (partition < 0 || static_cast<size_t>(partition) >= mPartitions.size())
        return nullptr;
    std::vector<AkaiVolume>& volumes = mPartitions[static_cast<size_t>(partition)].volumes;
    if (volume < 0 || static_cast<size_t>(volume) >= volumes.size())
        return nullptr;
    return &volumes[static_cast<size_t>(volume)];
}

void AkaiDiskFileSystem::readDirectory(const AkaiPartition& partition, AkaiVolume& volume)
{
    volume.files.clear();
    // Set before the read, so an unreadable directory is not tried again on each call;
    // directoryReadable tells it from an empty one.
    volume.filesRead = true;
    std::vector<uint8_t> block;
    volume.directoryReadable = readBlock(partition.firstBlock + volume.directoryBlock, block);
    if (!volume.directoryReadable)
        return;
    for (int i = 0; i < kAkaiMaxFiles; ++i) {
        const uint8_t* entry = block.data() + i * kFileEntrySize;
        bool known = false;
        const AkaiFileKind kind = fileKind(entry[16], known);
        // The first entry with an unknown type or a zero in its last two bytes ends the directory.
        if (le16(entry + 22) == 0 || !known)
            break;
        if (kind == AkaiFileKind::none)
            continue;
        AkaiFileEntry file;
        // Unlike a bad volume name, a bad file name keeps the files already listed.
        if (!decodeName(entry, file.name))
            break;
        file.kind = kind;
        file.size = le24(entry + 17);
        file.firstBlock = le16(entry + 20);
        volume.files.push_back(std::move(file));
    }
}

const std::vector<AkaiFileEntry>& AkaiDiskFileSystem::files(int partition, int volumeIndex)
{
    // Bad indices need something to refer to, and this empty list outlives the call.
    static const std::vector<AkaiFileEntry> none;
    AkaiVolume* v = volume(partition, volumeIndex);
    if (!v)
        return none;
    if (!v->filesRead)
        readDirectory(mPartitions[static_cast<size_t>(partition)], *v);
    return v->files;
}

// A program and a sample may share a name, so the wanted type is part of the match. The first
// match wins, and the pointer is into the volume's own list.
const AkaiFileEntry* AkaiDiskFileSystem::findFile(int partition, int volume, const std::string& name, bool program)
{
    for (const AkaiFileEntry& file : files(partition, volume))
        if ((program ? file.isProgram() : file.isSample()) && file.name == name)
            return &file;
    return nullptr;
}

AkaiSampleRead AkaiDiskFileSystem::loadSampleHeader(int partition, int volumeIndex, const std::string& name,
                                                    AkaiSampleHeader& header)
{
    header = AkaiSampleHeader();
    // An empty or unreadable directory is a failure, while a name absent from a filled one is
    // notFound.
    if (files(partition, volumeIndex).empty())
        return AkaiSampleRead::failed;
    const AkaiFileEntry* file = findFile(partition, volumeIndex, name, false);
    if (!file)
        return AkaiSampleRead::notFound;
    const AkaiPartition& part = mPartitions[static_cast<size_t>(partition)];
    const uint32_t headerSize = file->kind == AkaiFileKind::s1000Sample ? kAkaiS1000SampleHeader : kAkaiS3000SampleHeader;
    std::vector<uint8_t> block;
    if (!readBlock(part.firstBlock + file->firstBlock, block))
        return AkaiSampleRead::failed;
    const uint8_t* h = block.data();
    // Length in 16-bit words. An S1000 sample of 1000 words needs a file of at least 150 + 2000 =
    // 2150 bytes to pass the check below.
    const uint32_t words = le32(h + 26);
    header.start = le32(h + 30);
    header.end = le32(h + 34);
    // The markers must lie inside the sample's data, and the data inside
    // the file the directory describes; anything else would read other
    // files as audio.
    if (words == 0 || header.start > header.end || header.end >= words
        || uint64_t{headerSize} + 2 * uint64_t{words} > file->size)
        return AkaiSampleRead::failed;
    if (!decodeName(h + 3, header.name))
        return AkaiSampleRead::failed;
    header.rateFlag = h[1];
    header.rootNote = h[2];
    header.loopCount = std::min<int>(h[16], kAkaiMaxLoops);
    header.loopMode = h[19];
    header.fineTune = static_cast<int8_t>(h[20]);
    header.coarseTune = static_cast<int8_t>(h[21]);
    // The end marker is itself a frame of the sample, hence the 1; the check above keeps this from
    // wrapping.
    header.frames = header.end - header.start + 1;
    header.sampleRate = le16(h + 138);
    header.headerSize = headerSize;
    // With the partition at block 10, the file at block 5, a 150-byte header and start 100, this
    // is 15 * 8192 + 150 + 200 = 123230.
    header.firstFrameOffset = blockOffset(uint64_t{part.firstBlock} + file->firstBlock) + headerSize + 2 * uint64_t{header.start};
    for (int k = 0; k < header.loopCount; ++k) {
        const uint8_t* loop = h + 38 + 12 * k;
        const uint32_t point = le32(loop);
        // A loop that ends at or before the start marker leaves its slot at zero, while loopCount
        // still includes it.
        if (point <= header.start)
            continue;
        AkaiLoopSlot& slot = header.loops[k];
        // The point is rounded down to a multiple of 64 before it is made relative: point 1000
        // with start 100 gives 960 + 1 - 100 = 861.
        slot.point = int64_t{point & ~0x3Fu} + 1 - header.start;
        slot.fineLength = le16(loop + 4);
        slot.length = le32(loop + 6);
        slot.holdTime = le16(loop + 10);
    }
    return AkaiSampleRead::ok;
}

AkaiSampleRead AkaiDiskFileSystem::readSampleBytes(const AkaiSampleHeader& header, uint8_t* destination,
                                                   int64_t byteOffset, int32_t& count)
{
    const int64_t total = int64_t{header.frames} * 2;
    // A negative count must be caught here, because std::clamp needs its upper bound to be no less
    // than 0.
    if (byteOffset < 0 || count < 0) {
        count = 0;
        return AkaiSampleRead::failed;
    }
    // For 1000 frames, offset 1800 and count 500 leave 200 bytes. At or past the end the count
    // becomes 0, which is success and not an error.
    count = static_cast<int32_t>(std::clamp<int64_t>(total - byteOffset, 0, count));
    if (count == 0)
        return AkaiSampleRead::ok;
    if (!mMedium.read(destination, static_cast<uint32_t>(count), header.firstFrameOffset + uint64_t(byteOffset)))
        return AkaiSampleRead::notFound;
    return AkaiSampleRead::ok;
}

bool AkaiDiskFileSystem::readProgramBlocks(const AkaiPartition& partition, const std::vector<AkaiFileEntry>& files,
                                           const AkaiFileEntry& program, std::vector<uint8_t>& out)
{
    // At most 6 blocks are read, whatever size a damaged directory entry gives. A size of 0 gives
    // no blocks and an empty result, which loadProgram rejects.
    const uint32_t blocks = std::min(program.blocks(), kAkaiMaxProgramBlocks);
    out.assign(size_t(blocks) * kAkaiBlockSize, 0);
    uint32_t block = program.firstBlock;
    for (uint32_t n = 0; n < blocks; ++n) {
        if (!mMedium.read(out.data() + size_t(n) * kAkaiBlockSize, kAkaiBlockSize,
                          blockOffset(uint64_t{partition.firstBlock} + block)))
            return false;
        if (n + 1 == blocks)
            break;
        ++block;
        // A file that begins here interrupts the program, which goes on
        // after the run of files. The block only moves forward, so the walk
        // ends however the directory's files overlap.
        const auto beginsHere = [&](const AkaiFileEntry& f) { return &f != &program && f.firstBlock == block; };
        if (std::none_of(files.begin(), files.end(), beginsHere))
            continue;
        // The list is not sorted by block, so a jump past one file can land in another seen
        // earlier; the scan repeats until no file covers the block. If files fill blocks 11 to 15
        // and 16 to 17, a program that left off at block 10 goes on at 18.
        bool moved = true;
        while (moved) {
            moved = false;
            for (const AkaiFileEntry& f : files) {
                if (&f != &program && block >= f.firstBlock && block < f.firstBlock + f.blocks()) {
                    block = f.firstBlock + f.blocks();
                    moved = true;
                }
            }
        }
    }
    return true;
}

bool AkaiDiskFileSystem::loadProgram(int partition, int volumeIndex, const std::string& name,
                                     AkaiProgramRecord& program)
{
    program = AkaiProgramRecord();
    // findFile searches this same list, so the reference and the file pointer both stay valid
    // through the call.
    const std::vector<AkaiFileEntry>& all = files(partition, volumeIndex);
    if (all.empty())
        return false;
    const AkaiFileEntry* file = findFile(partition, volumeIndex, name, true);
    if (!file)
        return false;
    const uint32_t blockSize = file->kind == AkaiFileKind::s1000Program ? kAkaiS1000ProgramBlock : kAkaiS3000ProgramBlock;
    std::vector<uint8_t> data;
    if (!readProgramBlocks(mPartitions[static_cast<size_t>(partition)], all, *file, data))
        return false;
    if (data.size() < blockSize)
        return false;
    const uint8_t* h = data.data();
    int keygroupCount = h[42];
    if (keygroupCount == 0 || !decodeName(h + 3, program.name))
        return false;
    // Header bytes 15 to 42 go to indices 0 to 27 and bytes 44 to 71 to indices 29 to 56. Byte 43
    // is not copied, so index 28 stays 0.
    std::memcpy(program.programBytes, h + 15, 28);
    std::memcpy(program.programBytes + akaiProgramByte(44), h + 44, 28);

    // Only keygroup blocks that lie wholly inside the bytes read.
    for (int k = 0; k < keygroupCount; ++k) {
        // The header takes up one block size, so keygroup 0 of an S3000 program starts at byte
        // 192.
        const size_t at = size_t(blockSize) * size_t(k + 1);
        if (at + blockSize > data.size())
            break;
        const uint8_t* b = data.data() + at;
        AkaiKeygroupRecord keygroup;
        std::memcpy(keygroup.keygroupBytes, b + 3, kAkaiKeygroupBytes);
        for (int z = 0; z < kAkaiZonesPerKeygroup; ++z) {
            std::string sampleName;
            // Unused slots are skipped and the zones packed together. The per-slot bytes below
            // must therefore be read with z, not with the zone's place in the record.
            if (!decodeName(b + 34 + 24 * z, sampleName) || sampleName.empty())
                continue;
            AkaiZoneRecord& zone = keygroup.zones[keygroup.zoneCount++];
            zone.sampleName = sampleName;
            std::memcpy(zone.zoneBytes, b + 46 + 24 * z, kAkaiZoneBytes);
            const uint8_t mode = b[53 + 24 * z];
            // A mode above 4 falls back to 0.
            zone.mode = mode <= 4 ? mode : 0;
            zone.keyTracking = b[132 + z];
            zone.auxOffset = b[136 + z];
            zone.value = le16(b + 140 + 2 * z);
        }
        keygroup.byte130 = b[130];
        keygroup.byte131 = b[131];
        keygroup.byte148 = b[148];
        program.keygroups.push_back(keygroup);
        const size_t next = at + blockSize;
        // A following block without the mark ends the program early, and the count is cut to the
        // keygroups up to this one.
        if (k + 1 < keygroupCount && next < data.size() && data[next] != kAkaiKeygroupMark) {
            keygroupCount = k + 1;
            break;
        }
    }
    // Replaces the raw count copied from the header, so it must come after the copy; the importer
    // takes its number of keygroups from this byte.
    program.programBytes[kAkaiKeygroupCountByte] = static_cast<uint8_t>(keygroupCount);
    return true;
}
