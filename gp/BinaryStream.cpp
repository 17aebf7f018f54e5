#include "gp/BinaryStream.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace {

// A string's length prefix is not trusted: its bytes are read in pieces, the
// first small and each next twice the last up to the largest, so that memory
// grows (and is cleared) only about as far as the stream really delivers.
constexpr uint32_t kFirstStringPiece = 256;
constexpr uint32_t kStringPiece = 64 * 1024;

} // namespace

int BinaryStream::readBytes(void* buffer, int count)
{
    if (!mStream || count <= 0)
        return 0;
    return mStream->read(buffer, count);
}

int8_t BinaryStream::readInt8()
{
    return static_cast<int8_t>(readUInt8());
}

uint8_t BinaryStream::readUInt8()
{
    uint8_t value = 0;
    readBytes(&value, 1);
    return value;
}

uint16_t BinaryStream::readUInt16()
{
    uint8_t b[2] = {};
    readBytes(b, 2);
    return swaps() ? static_cast<uint16_t>(b[0] << 8 | b[1]) : static_cast<uint16_t>(b[1] << 8 | b[0]);
}

uint32_t BinaryStream::readUInt32()
{
    uint8_t b[4] = {};
    readBytes(b, 4);
    if (swaps())
        return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    return uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
}

int32_t BinaryStream::readInt32()
{
    return static_cast<int32_t>(readUInt32());
}

float BinaryStream::readFloat()
{
    return std::bit_cast<float>(readUInt32());
}

std::string BinaryStream::readString()
{
    const uint32_t length = readUInt32();
    if (length == kStringLengthError)
        throw std::length_error("a stored string length of 0xFFFFFFFF");
    std::string text;
    if (length <= BinaryStream::kMaxPaddedStringLength) {
        // The whole length is taken in any case: one buffer, read in place.
        text.resize(length);
        if (length > 0)
            readBytes(text.data(), static_cast<int>(length));
        return text;
    }
    uint32_t remaining = length;
    uint32_t nextPiece = kFirstStringPiece;
    while (remaining > 0) {
        const uint32_t piece = std::min(remaining, nextPiece);
        nextPiece = std::min(nextPiece * 2, kStringPiece);
        const size_t start = text.size();
        text.resize(start + piece);
        const int delivered = readBytes(text.data() + start, static_cast<int>(piece));
        if (delivered < static_cast<int>(piece)) {
            text.resize(start + static_cast<size_t>(std::max(delivered, 0)));
            break;
        }
        remaining -= piece;
    }
    // Like every typed read, the bytes the stream does not deliver read as
    // zero (above); a prefix beyond any string we keep is not padded out.
    return text;
}

std::unique_ptr<char[]> BinaryStream::readShortString()
{
    const uint8_t length = readUInt8();
    auto text = std::make_unique<char[]>(size_t(length) + 1); // zero-filled
    readBytes(text.get(), length);
    text[length] = 0;
    return text;
}

int BinaryStream::writeBytes(const void* buffer, int count)
{
    if (!mStream || count < 0)
        return 0;
    return mStream->write(buffer, count);
}

int BinaryStream::writeUInt8(uint32_t value)
{
    const uint8_t byte = static_cast<uint8_t>(value);
    return writeBytes(&byte, 1);
}

int BinaryStream::writeBool(bool flag)
{
    return writeUInt8(flag ? 1 : 0);
}

int BinaryStream::writeFloat(float value)
{
    return writeUInt32(std::bit_cast<uint32_t>(value));
}

int BinaryStream::writeUInt32(uint32_t value)
{
    uint8_t b[4];
    for (int i = 0; i < 4; ++i) {
        const int shift = swaps() ? 24 - 8 * i : 8 * i;
        b[i] = static_cast<uint8_t>(value >> shift);
    }
    return writeBytes(b, 4);
}

int BinaryStream::writeString(const std::string& text)
{
    // Lengths beyond 32 bits cannot be described by the prefix.
    const uint32_t length = static_cast<uint32_t>(std::min<size_t>(text.size(), INT32_MAX));
    writeUInt32(length);
    return writeBytes(text.data(), static_cast<int>(length));
}

int BinaryStream::writeShortString(const char* text)
{
    const size_t length = text ? std::min<size_t>(std::strlen(text), kMaxShortStringLength) : 0;
    writeUInt8(static_cast<uint32_t>(length));
    return writeBytes(text, static_cast<int>(length));
}

bool TaggedReader::seekTag(const char* tag)
{
    if (!mStream || !tag || std::strlen(tag) != 3)
        return false;
    char current[4] = {};
    mStream->read(current, 3);
    if (!mStream->isUsable())
        return false;
    while (std::memcmp(current, tag, 3) != 0) {
        const int32_t size = readInt32();
        // A negative size would walk backwards and never end.
        if (!mStream->isUsable() || size < 0)
            return false;
        mStream->seek(size, ByteStream::kFromCurrent);
        mStream->read(current, 3);
        if (!mStream->isUsable())
            return false;
    }
    return true;
}

bool TaggedReader::findPicture(int32_t id)
{
    if (!mStream)
        return false;
    mStream->seek(0, ByteStream::kFromStart);
    while (seekTag("PIC")) {
        const int32_t size = readInt32();
        // The payload must hold the two leading words.
        if (size < 8)
            return false;
        readUInt32();
        const int32_t recordId = readInt32();
        if (!mStream->isUsable())
            return false;
        if (recordId == id)
            return true;
        mStream->seek(size - 8, ByteStream::kFromCurrent);
    }
    return false;
}
