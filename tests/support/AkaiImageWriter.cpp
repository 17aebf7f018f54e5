/*
 * Builds an AKAI disk image in memory from plain descriptions of partitions, volumes, programs and
 * samples. writeAkaiImage encodes each program and sample into bytes, cuts them into blocks behind
 * their volume's directory, and notes where each file landed so that a test can find or damage it.
 * Block numbers stored in the image count from the start of their partition, while the noted
 * places are byte offsets from the start of the image. The partition table is filled in last, when
 * the size of each partition is known. Numbers of more than one byte are stored low byte first.
 */
#include "AkaiImageWriter.h"

#include <fstream>
#include <stdexcept>

namespace {

constexpr uint32_t kBlock = 8192;
constexpr uint32_t kFirstVolumeBlock = 3; // after the header and the block holding the partition table
constexpr uint32_t kS1000SampleHeader = 150;
constexpr uint32_t kS3000SampleHeader = 180;
// One size serves both the program's own record and each keygroup's record after it.
constexpr uint32_t kS1000Program = 150;
constexpr uint32_t kS3000Program = 192;

void put16(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Low half first: 0x00012345 becomes 45 23 01 00.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}

void putName(std::vector<uint8_t>& b, size_t at, const std::string& name)
{
    // Twelve bytes are written whatever the name's length, so a name at offset 3 fills 3 to 14.
    const std::array<uint8_t, 12> codes = akaiTestName(name);
    for (size_t i = 0; i < codes.size(); ++i)
        b[at + i] = codes[i];
}

std::vector<uint8_t> sampleFile(const AkaiTestSample& s)
{
    const uint32_t header = s.s3000 ? kS3000SampleHeader : kS1000SampleHeader;
    // Starting from zeros means that a header byte not set below reads as 0. Each frame takes two
    // bytes after the header.
    std::vector<uint8_t> f(header + 2 * s.frames.size(), 0);
    f[0] = 3;
    f[1] = s.rateFlag ? 1 : 0;
    f[2] = s.rootNote;
    putName(f, 3, s.name);
    f[16] = static_cast<uint8_t>(s.loops.size());
    f[20] = static_cast<uint8_t>(s.fineTune);
    f[21] = static_cast<uint8_t>(s.coarseTune);
    put32(f, 26, static_cast<uint32_t>(s.frames.size()));
    put32(f, 30, s.start);
    // A negative end stands for the last frame: with 100 frames, 99 is stored.
    put32(f, 34, static_cast<uint32_t>(s.end < 0 ? int64_t(s.frames.size()) - 1 : s.end));
    // Entries take 12 bytes each, so eight of them fill offsets 38 to 133 and stay clear of the
    // rate at 138.
    for (size_t k = 0; k < s.loops.size() && k < 8; ++k) {
        put32(f, 38 + 12 * k, s.loops[k].point);
        put32(f, 44 + 12 * k, s.loops[k].length);
        put16(f, 48 + 12 * k, s.loops[k].hold);
    }
    put16(f, 138, s.rate);
    for (size_t i = 0; i < s.frames.size(); ++i)
        put16(f, header + 2 * i, static_cast<uint16_t>(s.frames[i]));
    return f;
}

std::vector<uint8_t> programFile(const AkaiTestProgram& p)
{
    const uint32_t block = p.s3000 ? kS3000Program : kS1000Program;
    // The extra record is the program's own: two keygroups in the S3000 form make 3 * 192 = 576
    // bytes.
    std::vector<uint8_t> f(block * (p.keygroups.size() + 1), 0);
    f[0] = 1;
    putName(f, 3, p.name);
    f[22] = p.auxOutput;
    f[26] = static_cast<uint8_t>(p.velocityToVolume);
    // A declared count of 0 or more replaces the true one, so an image can claim more or fewer
    // keygroups than it holds.
    f[42] = static_cast<uint8_t>(p.declaredKeygroups < 0 ? p.keygroups.size() : size_t(p.declaredKeygroups));
    f[65] = static_cast<uint8_t>(p.tuneCents);
    f[66] = static_cast<uint8_t>(p.tuneSemitones);
    for (size_t k = 0; k < p.keygroups.size(); ++k) {
        const AkaiTestKeygroup& g = p.keygroups[k];
        // Record 0 is the program's, so in the S1000 form keygroup 0 starts at 150 and keygroup 1
        // at 300.
        const size_t at = block * (k + 1);
        f[at] = g.mark;
        f[at + 3] = g.lowKey;
        f[at + 4] = g.highKey;
        f[at + 5] = static_cast<uint8_t>(g.cents);
        f[at + 6] = static_cast<uint8_t>(g.semitones);
        f[at + 7] = g.filter;
        f[at + 8] = g.keyToFilter;
        f[at + 9] = static_cast<uint8_t>(g.velocityToFilter);
        f[at + 11] = static_cast<uint8_t>(g.envelope2ToFilter);
        for (size_t i = 0; i < 4; ++i) {
            f[at + 12 + i] = g.envelope1[i];
            f[at + 20 + i] = g.envelope2[i];
        }
        f[at + 28] = static_cast<uint8_t>(g.velocityToEnvelope2);
        for (size_t z = 0; z < 4; ++z) {
            const AkaiTestZone& zone = g.zones[z];
            // The four zones start 34, 58, 82 and 106 bytes into the keygroup and end before 130.
            // Key tracking and the aux offset lie outside them, in two rows of four bytes from 132
            // and 136, which still fit the shorter record of 150.
            const size_t zat = at + 34 + 24 * z;
            putName(f, zat, zone.sample);
            f[zat + 12] = zone.lowVelocity;
            f[zat + 13] = zone.highVelocity;
            f[zat + 14] = static_cast<uint8_t>(zone.cents);
            f[zat + 15] = static_cast<uint8_t>(zone.semitones);
            f[zat + 17] = static_cast<uint8_t>(zone.filterOffset);
            f[zat + 18] = static_cast<uint8_t>(zone.pan);
            f[at + 132 + z] = zone.keyTracking;
            f[at + 136 + z] = zone.auxOffset;
        }
    }
    return f;
}

// Rounds up: 8192 bytes take one block, 8193 take two.
uint32_t blocksFor(size_t bytes) { return static_cast<uint32_t>((bytes + kBlock - 1) / kBlock); }

} // namespace

std::array<uint8_t, 12> akaiTestName(const std::string& name)
{
    std::array<uint8_t, 12> codes;
    // 10 is also the code of a space, so a short name reads as if padded with spaces: "A-1" gives
    // 11, 39, 1 and then nine times 10.
    codes.fill(10);
    // Characters past the twelfth are cut off without being checked; among the first twelve, one
    // outside the set, such as a lower-case letter, throws.
    for (size_t i = 0; i < name.size() && i < codes.size(); ++i) {
        const char c = name[i];
        if (c >= '0' && c <= '9')
            codes[i] = static_cast<uint8_t>(c - '0');
        else if (c >= 'A' && c <= 'Z')
            codes[i] = static_cast<uint8_t>(11 + c - 'A');
        else if (c == '#')
            codes[i] = 37;
        else if (c == '+')
            codes[i] = 38;
        else if (c == '-')
            codes[i] = 39;
        else if (c == '.')
            codes[i] = 40;
        else if (c == ' ')
            codes[i] = 10;
        else
            throw std::invalid_argument("not an AKAI character: " + name);
    }
    return codes;
}

// Searches in the order of writing across all partitions and volumes, so of two files with the
// same name the first is returned. The reference points into files and lasts as long as that
// vector is left unchanged.
const AkaiTestFilePlace& AkaiTestImage::file(const std::string& name) const
{
    for (const AkaiTestFilePlace& f : files)
        if (f.name == name)
            return f;
    throw std::out_of_range("no file " + name);
}

void AkaiTestImage::writeTo(const std::string& path) const
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

AkaiTestImage writeAkaiImage(const std::vector<AkaiTestPartition>& partitions)
{
    AkaiTestImage image;
    std::vector<uint8_t>& out = image.bytes;
    uint32_t partitionStart = 0;
    std::vector<uint16_t> sizes;
    for (size_t p = 0; p < partitions.size(); ++p) {
        const AkaiTestPartition& partition = partitions[p];
        image.partitionStarts.push_back(partitionStart);
        // Lay out every volume: its directory block, then its files.
        std::vector<std::vector<uint8_t>> blocks(kFirstVolumeBlock, std::vector<uint8_t>(kBlock, 0));
        for (size_t v = 0; v < partition.volumes.size(); ++v) {
            const AkaiTestVolume& volume = partition.volumes[v];
            // This reference holds until blocks next grows, so the volume's entry is completed
            // before its directory block is appended.
            std::vector<uint8_t>& header = blocks[0];
            const size_t entry = 202 + 16 * v;
            putName(header, entry, volume.name);
            put16(header, entry + 12, 1);
            // Taken before the append, the count is the index the new block will have: 3 for the
            // first volume of a partition.
            const uint32_t directoryBlock = static_cast<uint32_t>(blocks.size());
            put16(header, entry + 14, directoryBlock);
            blocks.emplace_back(kBlock, 0);
            size_t fileIndex = 0;
            auto addFile = [&](const std::string& name, uint8_t type, const std::vector<uint8_t>& data) {
                const uint32_t first = static_cast<uint32_t>(blocks.size());
                std::vector<uint8_t>& dir = blocks[directoryBlock];
                // The index runs on across the volume's programs and samples. The directory is a
                // single block, so it has room for 341 entries of 24 bytes.
                const size_t at = 24 * fileIndex++;
                putName(dir, at, name);
                dir[at + 16] = type;
                // The size takes three bytes: 70000 is 0x011170 and is stored as 70 11 01.
                dir[at + 17] = static_cast<uint8_t>(data.size());
                dir[at + 18] = static_cast<uint8_t>(data.size() >> 8);
                dir[at + 19] = static_cast<uint8_t>(data.size() >> 16);
                put16(dir, at + 20, first);
                put16(dir, at + 22, 1);
                // Appending blocks may move them all and leave dir dangling, so the directory
                // entry is finished before this loop. The last block keeps zeros after the data: a
                // file of 10000 bytes puts 1808 in its second block.
                for (uint32_t b = 0; b < blocksFor(data.size()); ++b) {
                    std::vector<uint8_t> block(kBlock, 0);
                    const size_t from = size_t(b) * kBlock;
                    std::copy(data.begin() + static_cast<std::ptrdiff_t>(from),
                              data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), from + kBlock)),
                              block.begin());
                    blocks.push_back(std::move(block));
                }
                AkaiTestFilePlace place;
                place.partition = static_cast<int>(p);
                place.volume = static_cast<int>(v);
                place.name = name;
                // The first file of the first partition lies in block 4, after three leading
                // blocks and the directory, so at byte 32768. The sum is made in 64 bits so that
                // large images do not overflow.
                place.offset = (uint64_t{partitionStart} + first) * kBlock;
                place.size = static_cast<uint32_t>(data.size());
                place.directoryEntry = (uint64_t{partitionStart} + directoryBlock) * kBlock + at;
                image.files.push_back(place);
            };
            // Programs come before samples in the directory. The S3000 form sets the top bit of
            // the type: 'p' is 0x70 and becomes 0xF0.
            for (const AkaiTestProgram& program : volume.programs)
                addFile(program.name, static_cast<uint8_t>(program.s3000 ? 'p' + 0x80 : 'p'), programFile(program));
            for (const AkaiTestSample& sample : volume.samples)
                addFile(sample.name, static_cast<uint8_t>(sample.s3000 ? 's' + 0x80 : 's'), sampleFile(sample));
        }
        for (const std::vector<uint8_t>& block : blocks)
            out.insert(out.end(), block.begin(), block.end());
        // Table entries have 16 bits, so a partition must stay below 65536 blocks.
        sizes.push_back(static_cast<uint16_t>(blocks.size()));
        partitionStart += static_cast<uint32_t>(blocks.size());
    }
    // The partition table lies in block 2 of the medium.
    const size_t table = 2 * kBlock + 1280;
    // Byte 17664 of the image, inside the first partition's leading blocks, so at least one
    // partition is needed. The count takes one byte and the sizes follow from two bytes further
    // on.
    out[table] = static_cast<uint8_t>(sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i)
        put16(out, table + 2 + 2 * i, sizes[i]);
    return image;
}

// Makes frames whose position can be told from their value: base 100 and step 10 give 100, 110,
// 120. Values outside the 16-bit range wrap round.
std::vector<int16_t> akaiTestRamp(size_t frames, int base, int step)
{
    std::vector<int16_t> v(frames);
    for (size_t i = 0; i < frames; ++i)
        v[i] = static_cast<int16_t>(base + static_cast<int>(i) * step);
    return v;
}
