#pragma once

#include "gp/CompressedFile.h"
#include "gp/MemoryBlock.h"

#include <cstdint>

// A CompressedFile over a growable block of sample memory instead of a disk
// file; it holds the engine's state. Raw bytes are only ever appended, and
// the finished bytes stay readable after close() until the next openMemory()
// or the object's end.
class CompressedMemoryFile : public CompressedFile {
public:
    static constexpr int kInitialBlockSize = 2048;

    // Inflates from the block where the bytes lie.
    CompressedMemoryFile() : CompressedFile(true) {}
    ~CompressedMemoryFile() override;

    // Opened only by openMemory: always 9.
    int open(const LocationPath& location, bool write, bool create, bool randomAccess, TypeCode typeCode) override;
    // For reading, a private copy of length bytes; for writing, an empty
    // block. 0, or 11 when the codec or the memory cannot be had.
    int openMemory(const void* data, int length, bool forWriting);

    bool isOpen() override;
    uint32_t tell() override;
    // Clamped to the valid bytes; 4 when clamped. A closed file does not move.
    int seek(int32_t offset, bool fromCurrent) override;
    // The number of valid raw bytes.
    uint32_t size() override;
    // Finishes the zlib stream and keeps the bytes; 0 on any fault (such as
    // memory that could not grow) or when nothing was open.
    int close() override;
    bool atEnd() override;
    int rawRead(void* buffer, int count, int reserved = 0) override;
    int rawWrite(const void* buffer, int count) override;

    const unsigned char* data() const { return static_cast<const unsigned char*>(mBlock.data()); }
    int dataSize() const { return mDataSize; }
    // The block's current capacity.
    size_t blockSize() const { return mBlock.size(); }

protected:
    const unsigned char* rawInPlace(int count, int* got) override;

private:
    MemoryBlock mBlock{true};
    int64_t mCursor = 0;
    bool mOpen = false;
    int mDataSize = 0;
    bool mWriteMode = false;
};
