/*
 * Implements byte streams over memory, with one position and a state that decides whether reads
 * and writes still work. A transfer that does not fit is cut short and fails the stream, after
 * which further transfers move nothing until a seek from the start or end succeeds. The resource
 * stream hands its work to an inner memory stream over the resource's bytes and copies that
 * stream's state back after each forwarded read or seek.
 */
#include "gp/ByteStream.h"

#include "platform/Resources.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

MemoryByteStream::~MemoryByteStream()
{
    close();
}

bool MemoryByteStream::open(int mode, int initialCapacity, int growStep)
{
    if (initialCapacity < 0 || growStep < 0)
        return false;
    const int capacity = initialCapacity == 0 ? growStep : initialCapacity;
    // Allocated before close(), so that a failure leaves the old buffer in place. The minimum of
    // one byte covers both sizes being 0.
    uint8_t* buffer = new (std::nothrow) uint8_t[capacity > 0 ? capacity : 1];
    if (!buffer)
        return false;
    close();
    mData = buffer;
    mOwnsData = true;
    mSize = capacity;
    mCapacity = capacity;
    mGrowStep = growStep;
    mPosition = 0;
    mMode = mode;
    mState = kOpen;
    return true;
}

bool MemoryByteStream::openOver(int mode, void* data, int size)
{
    close();
    mData = static_cast<uint8_t*>(data);
    mOwnsData = false;
    // A null pointer or a size of 0 or less gives an empty stream that still counts as open.
    mSize = data && size > 0 ? size : 0;
    mCapacity = mSize;
    mGrowStep = 0;
    mPosition = 0;
    mMode = mode;
    mState = kOpen;
    return true;
}

void MemoryByteStream::close()
{
    if (mOwnsData)
        delete[] mData;
    mData = nullptr;
    mOwnsData = false;
    mPosition = 0;
    mSize = 0;
    mCapacity = 0;
    mGrowStep = 0;
    mMode = 0;
    mState = kClosed;
}

int MemoryByteStream::clampToBuffer(int count)
{
    // At position 6 of an 8-byte buffer a count of 5 is cut to 2 and the stream fails. The 64-bit
    // sum keeps a large count from overflowing.
    if (static_cast<int64_t>(mPosition) + count > mSize) {
        mState = kFailed;
        return mSize - mPosition;
    }
    return count;
}

void MemoryByteStream::noteEnd()
{
    // A transfer that was cut short also stops at the end, so kFailed has to win over kAtEnd here.
    if (mPosition >= mSize && mState != kFailed && mState != kClosed)
        mState = kAtEnd;
}

int MemoryByteStream::read(void* buffer, int count)
{
    if (!isUsable())
        return 0;
    if (count < 0) {
        mState = kFailed;
        return 0;
    }
    count = clampToBuffer(count);
    if (count > 0)
        std::memcpy(buffer, mData + mPosition, static_cast<size_t>(count));
    mPosition += count;
    noteEnd();
    return count;
}

int MemoryByteStream::write(const void* buffer, int count)
{
    if (!isUsable())
        return 0;
    if (count < 0) {
        mState = kFailed;
        return 0;
    }
    const int64_t needed = static_cast<int64_t>(mPosition) + count;
    if (needed > mSize) {
        // The slack step is added to the visible size: at position 100 of 100 bytes, writing 4
        // with a step of 16 makes the size 120.
        const int64_t newSize = needed + mGrowStep;
        if (mOwnsData && mGrowStep > 0 && newSize <= INT_MAX && growRoom(newSize)) {
            mSize = static_cast<int32_t>(newSize);
            // The new end lies a whole step beyond this write, so an earlier kAtEnd no longer
            // holds.
            mState = kOpen;
        } else {
            count = clampToBuffer(count);
        }
    }
    if (count > 0)
        std::memcpy(mData + mPosition, buffer, static_cast<size_t>(count));
    mPosition += count;
    noteEnd();
    return count;
}

// Keeps only the bytes before the position, so it suits just a write that reaches past the old
// end, as its caller checks. On failure the old buffer stays as it was.
bool MemoryByteStream::growRoom(int64_t size)
{
    if (size <= mCapacity)
        return true;
    // At least half as much again, so that a buffer written piece by piece
    // is copied a few times, not once per piece.
    int64_t room = std::min<int64_t>(std::max<int64_t>(size, static_cast<int64_t>(mCapacity) * 3 / 2), INT_MAX);
    uint8_t* grown = new (std::nothrow) uint8_t[static_cast<size_t>(room)];
    // When the generous size cannot be had, the exact size is tried before giving up. For a
    // capacity of 100 and a wanted size of 120 that means 150 first, then 120.
    if (!grown && room > size) {
        room = size;
        grown = new (std::nothrow) uint8_t[static_cast<size_t>(room)];
    }
    if (!grown)
        return false;
    // The bytes from the position on are about to be overwritten.
    if (mPosition > 0)
        std::memcpy(grown, mData, static_cast<size_t>(mPosition));
    delete[] mData;
    mData = grown;
    mCapacity = static_cast<int32_t>(room);
    return true;
}

int MemoryByteStream::tell() const
{
    return isOpen() ? mPosition : -1;
}

void MemoryByteStream::seek(int offset, int origin)
{
    // A relative seek on a failed stream is ignored, since its position is no longer where the
    // caller expects it.
    if (origin == kFromCurrent && !isUsable())
        return;
    int64_t target = mPosition;
    switch (origin) {
    case kFromStart: target = offset; break;
    case kFromCurrent: target = static_cast<int64_t>(mPosition) + offset; break;
    case kFromEnd: target = static_cast<int64_t>(mSize) + offset; break;
    default: break;
    }
    // The end itself is a valid target. A target out of range fails the stream but leaves the
    // position alone.
    if (target < 0 || target > mSize) {
        mState = kFailed;
        return;
    }
    mPosition = static_cast<int32_t>(target);
    // This is how a failed stream becomes usable again: a seek from the start or end to a valid
    // position clears the failure.
    if (mState == kClosed || mState == kFailed)
        mState = kOpen;
}

ResourceByteStream::~ResourceByteStream()
{
    close();
}

bool ResourceByteStream::openOverBytes(const uint8_t* bytes, int size)
{
    auto* inner = new (std::nothrow) MemoryByteStream;
    if (!inner)
        return false;
    close();
    // The resource image is read-only; write() below never forwards, so the
    // inner stream only ever reads through this pointer.
    inner->openOver(1, const_cast<uint8_t*>(bytes), size);
    mInner = inner;
    mMode = 1;
    mState = inner->state();
    return isUsable();
}

bool ResourceByteStream::open(int id, const char* type)
{
    const auto bytes = platform::findResource(type, id);
    // Stream sizes and positions are ints, so a larger resource is refused before its size is
    // narrowed.
    if (!bytes || bytes->size() > static_cast<size_t>(INT_MAX))
        return false;
    return openOverBytes(bytes->data(), static_cast<int>(bytes->size()));
}

bool ResourceByteStream::open(const char* name, const char* type)
{
    const auto bytes = platform::findResource(type, name);
    if (!bytes || bytes->size() > static_cast<size_t>(INT_MAX))
        return false;
    return openOverBytes(bytes->data(), static_cast<int>(bytes->size()));
}

void ResourceByteStream::close()
{
    // The inner stream belongs to this one, but the resource bytes are only borrowed by it and are
    // not freed.
    delete mInner;
    mInner = nullptr;
    mMode = 0;
    mState = kClosed;
}

int ResourceByteStream::read(void* buffer, int count)
{
    if (!isUsable() || !mInner)
        return 0;
    const int delivered = mInner->read(buffer, count);
    // Callers look at this stream's own state, so the inner one's end or failure has to be copied
    // out.
    mState = mInner->state();
    return delivered;
}

int ResourceByteStream::write(const void*, int count)
{
    // Marks only the outer stream as failed; the inner one keeps its state, which the next seek
    // from the start or end copies back.
    if (isUsable() && count != 0)
        mState = kFailed;
    return 0;
}

int ResourceByteStream::tell() const
{
    return isOpen() && mInner ? mInner->tell() : -1;
}

void ResourceByteStream::seek(int offset, int origin)
{
    // Has to be tested on the outer state, because the inner stream knows nothing of a refused
    // write and would carry out the seek.
    if (origin == kFromCurrent && !isUsable())
        return;
    if (!mInner)
        return;
    mInner->seek(offset, origin);
    mState = mInner->state();
}
