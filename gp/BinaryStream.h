#pragma once

#include "gp/ByteStream.h"

#include <cstdint>
#include <memory>
#include <string>

// Typed reads and writes over a ByteStream that it does not own. With byte
// order 1 multi-byte values are stored least significant byte first; with any
// other value the bytes of every 16- and 32-bit value are reversed.
//
// The typed reads do not report short reads themselves: bytes the stream does
// not deliver read as zero, and the stream's state (3, failed) tells the
// caller afterwards. Every operation on a missing stream reads zero and
// writes nothing.
class BinaryStream {
public:
    static constexpr int kStoredOrder = 1;
    static constexpr int kMaxShortStringLength = 255;
    // Far beyond any text a form, control or look element holds; a damaged
    // record padded to more would clear that much memory for nothing.
    static constexpr uint32_t kMaxPaddedStringLength = 64u << 10;
    static constexpr uint32_t kStringLengthError = 0xFFFFFFFFu;

    explicit BinaryStream(ByteStream* stream = nullptr) : mStream(stream) {}
    virtual ~BinaryStream() = default;
    BinaryStream(const BinaryStream&) = delete;
    BinaryStream& operator=(const BinaryStream&) = delete;

    int8_t readInt8();
    uint8_t readUInt8();
    uint16_t readUInt16();
    int32_t readInt32();
    uint32_t readUInt32();
    float readFloat();
    // A u32 length n, then n bytes; the result has length n, the bytes the
    // stream does not deliver being zero (the stream is then failed). Above
    // kMaxPaddedStringLength a short string keeps only the bytes delivered,
    // so that a hostile length alone never decides how much memory is taken.
    // The stored length kStringLengthError throws std::length_error, as no
    // string has it; whoever reads a record of strings catches it.
    std::string readString();
    // One length byte n, then n bytes, as a NUL-terminated array of n + 1
    // bytes (undelivered bytes are zero).
    std::unique_ptr<char[]> readShortString();
    int readBytes(void* buffer, int count);

    // Each returns the byte stream's write result (bytes taken).
    int writeUInt8(uint32_t value);
    int writeBool(bool flag);
    int writeUInt32(uint32_t value);
    int writeFloat(float value);
    // A u32 length, then the bytes, no terminator.
    int writeString(const std::string& text);
    // One length byte (the text's length cut to 255, 0 for null), then that
    // many bytes, no terminator.
    int writeShortString(const char* text);
    int writeBytes(const void* buffer, int count);

    void setByteOrder(int value) { mByteOrder = value; }
    int byteOrder() const { return mByteOrder; }
    ByteStream* stream() const { return mStream; }
    // Whether there is a stream and it has not failed.
    bool isUsable() const { return mStream && mStream->isUsable(); }

protected:
    bool swaps() const { return mByteOrder != kStoredOrder; }

    ByteStream* mStream;
    int32_t mByteOrder = kStoredOrder;
};

// A binary stream over one of the program's resources.
class ResourceReader : public BinaryStream {
public:
    ResourceReader() : BinaryStream(&mResource) {}

    bool load(int id, const char* type) { return mResource.open(id, type); }
    bool load(const char* name, const char* type) { return mResource.open(name, type); }
    ResourceByteStream& resource() { return mResource; }

private:
    ResourceByteStream mResource;
};

// A binary stream over a memory buffer of its own (the plug-in state chunk).
class MemoryBinaryStream : public BinaryStream {
public:
    MemoryBinaryStream() : BinaryStream(&mMemory) {}

    bool open(int mode, int initialCapacity, int growStep) { return mMemory.open(mode, initialCapacity, growStep); }
    void close() { mMemory.close(); }
    MemoryByteStream& memory() { return mMemory; }

private:
    MemoryByteStream mMemory;
};

// Walks a stream of tagged records: a 3-character tag, a u32 payload size in
// the stream's byte order, then the payload, with no gaps.
class TaggedReader : public BinaryStream {
public:
    explicit TaggedReader(ByteStream* stream) : BinaryStream(stream) {}

    // From the current position, finds the next record with this tag and
    // stops right after the tag, on the record's size. A record whose size
    // is negative or runs past the end stops the walk with false.
    bool seekTag(const char* tag);
    // Rewinds and finds the "PIC" record of picture id; on success the
    // stream stands on the first byte of the picture data.
    bool findPicture(int32_t id);
};
