#pragma once

#include <cstdint>

// An in-memory byte source and sink with a position and a state. The file
// streams (Stream, File) are a separate family; these serve resources, the
// plug-in state chunk and other buffers that never touch the disk.
class ByteStream {
public:
    enum State : int32_t {
        kClosed = 0,
        kOpen = 1,
        kAtEnd = 2,  // a read or write ended exactly at the end of the buffer
        kFailed = 3, // a read or write was cut short, or a seek went out of range
    };
    enum Origin : int32_t { kFromStart = 0, kFromCurrent = 1, kFromEnd = 2 };

    virtual ~ByteStream() = default;

    // A failed stream still counts as open.
    virtual bool isOpen() const { return mState != kClosed; }
    // Each returns the bytes delivered or taken; a negative count moves
    // nothing and fails the stream.
    virtual int read(void* buffer, int count) = 0;
    virtual int write(const void* buffer, int count) = 0;
    // The position, or -1 when the stream is not open.
    virtual int tell() const = 0;
    virtual void seek(int offset, int origin) = 0;

    int mode() const { return mMode; }
    int state() const { return mState; }
    // Reads and writes do their work in these two states only.
    bool isUsable() const { return mState == kOpen || mState == kAtEnd; }

protected:
    int32_t mMode = 0;  // kept for whoever opened the stream; never tested here
    int32_t mState = kClosed;
};

// A byte stream over a heap buffer: either owned (and growing by what a write
// needs plus a slack step) or borrowed from the caller and fixed in size.
// An owned buffer's size is what callers see (its end for seeks, size());
// the room behind it grows geometrically, so that many small writes past
// the end copy the buffer a few times rather than once per step.
class MemoryByteStream : public ByteStream {
public:
    MemoryByteStream() = default;
    ~MemoryByteStream() override;
    MemoryByteStream(const MemoryByteStream&) = delete;
    MemoryByteStream& operator=(const MemoryByteStream&) = delete;

    // A fresh owned buffer of initialCapacity bytes (growStep bytes when that
    // is 0); its contents are not cleared. False when it cannot be allocated
    // or a size is negative; the stream is then left as it was.
    bool open(int mode, int initialCapacity, int growStep);
    // Reads and writes the caller's buffer in place; it never grows.
    bool openOver(int mode, void* data, int size);
    void close();

    int read(void* buffer, int count) override;
    int write(const void* buffer, int count) override;
    int tell() const override;
    void seek(int offset, int origin) override;

    // For an owned buffer size() is the capacity; after sequential writes
    // tell() is the length written.
    const uint8_t* data() const { return mData; }
    int size() const { return mSize; }
    bool ownsData() const { return mOwnsData; }
    int growStep() const { return mGrowStep; }

private:
    // Cuts count to what the buffer holds from the position on, failing the
    // stream when it had to cut.
    int clampToBuffer(int count);
    void noteEnd();
    // Room for size bytes in the owned buffer; false when it cannot be had.
    bool growRoom(int64_t size);

    bool mOwnsData = false;
    uint8_t* mData = nullptr;
    int32_t mSize = 0;
    int32_t mCapacity = 0; // bytes allocated at mData, at least mSize
    int32_t mGrowStep = 0;
    int32_t mPosition = 0;
};

// A read-only byte stream over one of the program's built-in resources
// (platform/Resources.h). The bytes are read in place, never copied.
class ResourceByteStream : public ByteStream {
public:
    ResourceByteStream() = default;
    ~ResourceByteStream() override;
    ResourceByteStream(const ResourceByteStream&) = delete;
    ResourceByteStream& operator=(const ResourceByteStream&) = delete;

    // Resource id of the given type ("FRM", "PM", "FM", "PICTURE", "FNT"...).
    // False, with the stream left as it was, when there is no such resource.
    bool open(int id, const char* type);
    // The same for a resource known by name rather than by number.
    bool open(const char* name, const char* type);
    void close();

    int read(void* buffer, int count) override;
    // Resources are read-only: a write takes nothing and fails the stream.
    int write(const void* buffer, int count) override;
    int tell() const override;
    void seek(int offset, int origin) override;

private:
    bool openOverBytes(const uint8_t* bytes, int size);

    MemoryByteStream* mInner = nullptr;
};
