#pragma once

#include "gp/Stream.h"

#include <cstddef>
#include <cstdint>

// A read-only Stream over bytes the caller keeps alive: lets the file
// readers work on data already in memory (fuzzing, container tests).
class MemoryStream : public Stream {
public:
    MemoryStream(const uint8_t* data, size_t size);

    int open(const LocationPath& location, bool write, bool create, bool randomAccess, TypeCode typeCode) override;
    bool isOpen() override { return true; }
    uint32_t tell() override { return mPosition; }
    int seek(int32_t offset, bool fromCurrent) override;
    uint32_t size() override { return mSize; }
    int close() override { return 1; }
    bool atEnd() override { return mPosition >= mSize; }
    int read(void* buffer, int count, int reserved = 0) override;
    int write(const void* buffer, int count) override { return 0; }

private:
    const uint8_t* mData;
    uint32_t mSize;
    uint32_t mPosition = 0;
};
