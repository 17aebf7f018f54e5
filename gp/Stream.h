#pragma once

#include <cstdint>

class LocationPath;

// Result codes of the file layer, shared by every Stream, the directory
// scanner and the file-system operations. The values are fixed.
enum FileResult : int {
    kFileOk = 0,
    kFileNotFileSystem = 1,   // not a plain file-system location; a listing is already open
    kFileNoMoreEntries = 2,
    kFileCannotList = 3,      // a folder cannot be listed, or no listing is open
    kFilePositionNotSet = 4,  // also: a folder was not created
    kFileAlreadyOpen = 7,
    kFileNotSupported = 9,
    kFileSystemError = 11,
};

// Four-character file type, first character in the most significant byte.
using TypeCode = uint32_t;
constexpr TypeCode makeTypeCode(const char (&c)[5])
{
    return (static_cast<uint32_t>(static_cast<unsigned char>(c[0])) << 24)
         | (static_cast<uint32_t>(static_cast<unsigned char>(c[1])) << 16)
         | (static_cast<uint32_t>(static_cast<unsigned char>(c[2])) << 8)
         | static_cast<uint32_t>(static_cast<unsigned char>(c[3]));
}
// What readers pass: the type is not checked.
constexpr TypeCode kAnyFileType = makeTypeCode("XXXX");

// A RIFF or IFF chunk to look for (id, formType) and, once found, where its
// data start and how large it said it was.
struct ChunkInfo {
    char id[4] = {' ', ' ', ' ', ' '};
    char formType[4] = {' ', ' ', ' ', ' '};
    int32_t size = 0;
    int32_t dataPosition = 0;

    ChunkInfo() = default;
    // Both texts hold four characters.
    ChunkInfo(const char* chunkId, const char* chunkFormType = "    ");
};

// The abstract file-like object: open a location, read and write bytes,
// move the position, ask the size, close.
class Stream {
public:
    Stream() = default;
    virtual ~Stream() = default;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    virtual int open(const LocationPath& location, bool write, bool create, bool randomAccess, TypeCode typeCode) = 0;
    virtual bool isOpen() = 0;
    virtual uint32_t tell() = 0;
    virtual int seek(int32_t offset, bool fromCurrent) = 0;
    virtual uint32_t size() = 0;
    // Nonzero when an open stream was closed without a fault.
    virtual int close() = 0;
    virtual bool atEnd() = 0;
    // A nonzero reserved reads nothing. Returns the bytes read.
    virtual int read(void* buffer, int count, int reserved = 0) = 0;
    virtual int write(const void* buffer, int count) = 0;

    // From the current position, walks the top-level chunks to the next one
    // with info's id and form type. Sizes are little-endian unless bigEndian;
    // with alignment above 0 a chunk is padded to a multiple of it. False at
    // the end of the stream and on a malformed header.
    bool findChunk(ChunkInfo& info, bool bigEndian, int alignment);
    // Looks inside parent's data for a chunk with info's id (and form type
    // with hasFormType, whose size is then reported without the form type).
    bool findSubChunk(ChunkInfo& info, const ChunkInfo& parent, bool bigEndian, bool hasFormType, int alignment);
};
