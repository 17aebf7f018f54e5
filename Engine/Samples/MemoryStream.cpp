/*
 * Serves reads and seeks from a caller's byte array by moving one position that never passes the
 * end.
 */
#include "Engine/Samples/MemoryStream.h"

#include <algorithm>
#include <cstring>

MemoryStream::MemoryStream(const uint8_t* data, size_t size)
    : mData(data), mSize(static_cast<uint32_t>(std::min<size_t>(size, INT32_MAX)))
{
}

int MemoryStream::open(const LocationPath&, bool, bool, bool, TypeCode)
{
    return kFileOk;
}

int MemoryStream::seek(int32_t offset, bool fromCurrent)
{
    // The 64-bit sum cannot overflow. The end itself is a valid target; a refused seek leaves the
    // position unchanged.
    const int64_t to = (fromCurrent ? int64_t{mPosition} : 0) + offset;
    if (to < 0 || to > int64_t{mSize})
        return kFilePositionNotSet;
    mPosition = static_cast<uint32_t>(to);
    return kFileOk;
}

int MemoryStream::read(void* buffer, int count, int reserved)
{
    if (reserved != 0 || count <= 0)
        return 0;
    // Cannot wrap, as mPosition never exceeds mSize.
    const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(count), mSize - mPosition);
    if (n > 0)
        std::memcpy(buffer, mData + mPosition, n);
    mPosition += n;
    return static_cast<int>(n);
}
