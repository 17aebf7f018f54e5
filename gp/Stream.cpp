#include "gp/Stream.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr int64_t kMaxPosition = std::numeric_limits<int32_t>::max();

uint32_t sizeField(const unsigned char* bytes, bool bigEndian)
{
    if (bigEndian)
        return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
    return (uint32_t{bytes[3]} << 24) | (uint32_t{bytes[2]} << 16) | (uint32_t{bytes[1]} << 8) | bytes[0];
}

// Streaming recorders cannot know the length when they write a header and
// leave the size at 0xFFFFFFFF (any size with the top bit set is taken this
// way): the chunk then runs to the end of the stream from dataStart.
int64_t chunkSize(uint32_t stored, int64_t dataStart, uint32_t streamSize)
{
    if (!(stored & 0x80000000u))
        return stored;
    const int64_t rest = int64_t{streamSize} - dataStart;
    return std::clamp<int64_t>(rest, 0, kMaxPosition);
}

int64_t padded(int64_t size, int alignment)
{
    if (alignment <= 0 || size % alignment == 0)
        return size;
    return size + (alignment - size % alignment);
}

} // namespace

ChunkInfo::ChunkInfo(const char* chunkId, const char* chunkFormType)
{
    std::memcpy(id, chunkId, 4);
    std::memcpy(formType, chunkFormType, 4);
}

bool Stream::findChunk(ChunkInfo& info, bool bigEndian, int alignment)
{
    if (atEnd())
        return false;
    for (;;) {
        unsigned char header[12];
        if (read(header, 12) != 12)
            return false;
        const int64_t dataPosition = tell();
        // The size counts the form type, which the header already holds.
        const int64_t stored = chunkSize(sizeField(header + 4, bigEndian), dataPosition - 4, size());
        info.dataPosition = static_cast<int32_t>(dataPosition);
        info.size = static_cast<int32_t>(stored);
        if (std::memcmp(header, info.id, 4) == 0 && std::memcmp(header + 8, info.formType, 4) == 0)
            return true;
        // The size counts the form type, so anything smaller is malformed
        // and would lead back to this same header.
        if (stored < 4)
            return false;

        const int64_t next = dataPosition - 4 + padded(stored, alignment);
        if (next > kMaxPosition || seek(static_cast<int32_t>(next), false) != 0)
            return false;
        if (atEnd())
            return false;
    }
}

bool Stream::findSubChunk(ChunkInfo& info, const ChunkInfo& parent, bool bigEndian, bool hasFormType, int alignment)
{
    if (parent.dataPosition < 0 || parent.size < 0)
        return false;
    const int64_t end = int64_t{parent.dataPosition} + parent.size;
    if (seek(parent.dataPosition, false) != 0)
        return false;
    if (atEnd() || tell() >= end)
        return false;
    for (;;) {
        unsigned char header[12];
        if (read(header, 8) != 8)
            return false;
        if (hasFormType && read(header + 8, 4) != 4)
            return false;
        const int64_t dataStart = int64_t{tell()} - (hasFormType ? 4 : 0);
        int64_t size = chunkSize(sizeField(header + 4, bigEndian), dataStart, this->size());
        if (hasFormType)
            size -= 4;
        if (size < 0)
            return false;
        info.dataPosition = static_cast<int32_t>(tell());
        info.size = static_cast<int32_t>(size);
        const bool match = std::memcmp(header, info.id, 4) == 0
                        && (!hasFormType || std::memcmp(header + 8, info.formType, 4) == 0);
        if (match)
            return true;

        // Every step moves forward by at least a header, so the walk ends.
        const int64_t skip = padded(size, alignment);
        if (int64_t{info.dataPosition} + skip > kMaxPosition || seek(static_cast<int32_t>(skip), true) != 0)
            return false;
        if (atEnd() || tell() >= end)
            return false;
    }
}
