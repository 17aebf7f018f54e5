/*
 * Keeps the raw side of a compressed stream in a memory block, with mCursor as the position and
 * mDataSize as the count of valid bytes. The inherited read() takes its input from rawInPlace()
 * without a copy, and the inherited write() delivers deflated bytes to rawWrite(), which grows the
 * block. openMemory() starts each use, and close() has to run before the finished bytes are
 * complete.
 */
#include "gp/CompressedMemoryFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

CompressedMemoryFile::~CompressedMemoryFile()
{
    // Closing has to happen here, while finishPending() still reaches this class's rawWrite() and
    // the block exists.
    CompressedMemoryFile::close();
    endCodec();
}

int CompressedMemoryFile::open(const LocationPath&, bool, bool, bool, TypeCode)
{
    return kFileNotSupported;
}

int CompressedMemoryFile::openMemory(const void* data, int length, bool forWriting)
{
    // An earlier stream is dropped unfinished by this call. data must not point into this object's
    // own block, which is released before the copy is made.
    if (!initCodec(forWriting)) {
        endCodec();
        return kFileSystemError;
    }
    mBlock.release();
    mOpen = false;
    mCursor = 0;
    mDataSize = 0;
    mWriteMode = forWriting;
    clearWriteError();
    if (forWriting) {
        if (mBlock.allocate(kInitialBlockSize, false) != kMemoryOk) {
            endCodec();
            return kFileSystemError;
        }
    } else {
        if (length < 0 || (length > 0 && !data)) {
            endCodec();
            return kFileSystemError;
        }
        // The caller may free its bytes once we have our copy.
        if (mBlock.allocate(static_cast<size_t>(std::max(length, 1)), false) != kMemoryOk) {
            endCodec();
            return kFileSystemError;
        }
        if (length > 0)
            std::memcpy(mBlock.data(), data, static_cast<size_t>(length));
        mDataSize = length;
    }
    mOpen = true;
    return kFileOk;
}

bool CompressedMemoryFile::isOpen()
{
    // Empty input still gets a block of one byte, so it opens normally and its first read() ends
    // as Truncated.
    return mOpen && mBlock.isAllocated();
}

uint32_t CompressedMemoryFile::tell()
{
    return isOpen() ? static_cast<uint32_t>(mCursor) : 0;
}

int CompressedMemoryFile::seek(int32_t offset, bool fromCurrent)
{
    if (!isOpen())
        return kFileOk;
    int64_t target = (fromCurrent ? mCursor : 0) + offset;
    int result = kFileOk;
    // With 100 valid bytes, a seek to 150 leaves the cursor at 100 and returns
    // kFilePositionNotSet.
    if (target < 0) {
        target = 0;
        result = kFilePositionNotSet;
    } else if (target > mDataSize) {
        target = mDataSize;
        result = kFilePositionNotSet;
    }
    mCursor = target;
    return result;
}

uint32_t CompressedMemoryFile::size()
{
    return static_cast<uint32_t>(mDataSize);
}

int CompressedMemoryFile::close()
{
    if (!isOpen())
        return 0;
    finishPending();
    endCodec();
    mOpen = false;
    mCursor = 0;
    return writeFailed() ? 0 : 1;
}

bool CompressedMemoryFile::atEnd()
{
    return !isOpen() || mCursor >= mDataSize;
}

const unsigned char* CompressedMemoryFile::rawInPlace(int count, int* got)
{
    *got = 0;
    if (!isOpen() || count <= 0)
        return nullptr;
    const int n = static_cast<int>(std::min<int64_t>(count, mDataSize - mCursor));
    if (n <= 0)
        return nullptr;
    // The pointer leads into the block itself, so it holds only until the block grows or is
    // replaced.
    const unsigned char* bytes = data() + mCursor;
    mCursor += n;
    *got = n;
    return bytes;
}

int CompressedMemoryFile::rawRead(void* buffer, int count, int)
{
    int n = 0;
    if (const unsigned char* bytes = rawInPlace(count, &n))
        std::memcpy(buffer, bytes, static_cast<size_t>(n));
    return n;
}

int CompressedMemoryFile::rawWrite(const void* buffer, int count)
{
    if (!isOpen() || !mWriteMode || !atEnd() || count <= 0)
        return 0;
    const int64_t needed = mCursor + count;
    // Sizes are kept as int, so the block's contents must stay within the range of int32_t.
    if (needed > std::numeric_limits<int32_t>::max()) {
        markWriteFailed(EFBIG);
        return 0;
    }
    size_t capacity = mBlock.size();
    // Doubling keeps reallocations rare: from 2048, a need of 5000 bytes goes through 4096 to
    // 8192.
    while (capacity < static_cast<size_t>(needed))
        capacity *= 2;
    // A block that cannot grow fails the write instead of being retried.
    if (capacity != mBlock.size() && mBlock.resize(capacity, false) != kMemoryOk) {
        markWriteFailed(ENOMEM);
        return 0;
    }
    std::memcpy(static_cast<char*>(mBlock.data()) + mCursor, buffer, static_cast<size_t>(count));
    mCursor += count;
    mDataSize += count;
    return count;
}
