#pragma once

#include "gp/File.h"

#include <memory>
#include <zlib.h>

// A File whose read() inflates and whose write() deflates a zlib stream
// (default level, 15 window bits, memory level 8); raw reads and writes of
// the underlying bytes stay available for a header in front of the stream.
// Opened for writing it compresses, for reading it inflates.
//
// Each stream has buffers of its own, so several may be read in turn.
// Every deflate or raw write fault is remembered: close() then returns 0 and,
// for a created file, the old file is kept.
class CompressedFile : public File {
public:
    static constexpr int kBufferSize = 32768;

    // How far inflating got.
    enum class InflateState {
        Reading,   // more text may follow
        Finished,  // the stream ended cleanly
        Truncated, // the raw data ended before the stream did
        Corrupt,   // the data are not a valid zlib stream
    };

    CompressedFile() = default;
    ~CompressedFile() override;

    // 9 for random access, 11 when the codec cannot be set up, else as File.
    int open(const LocationPath& location, bool write, bool create, bool randomAccess, TypeCode typeCode) override;
    // Finishes the zlib stream, ends the codec and closes; 0 on any fault.
    int close() override;
    // Up to count inflated bytes; fewer only at the end of the stream or
    // of the raw data, or on damaged data (see inflateState()).
    int read(void* buffer, int count, int reserved = 0) override;
    // The caller's bytes taken by the deflater; 0 on a stream opened for
    // reading, a closed one, or after a fault.
    int write(const void* buffer, int count) override;
    // Lines of the inflated text from the raw position startOffset; the
    // position is kept and the next read() starts a new zlib stream there.
    int countLines(int32_t startOffset) override;

    // The underlying file's bytes, past the codec.
    virtual int rawRead(void* buffer, int count, int reserved = 0);
    virtual int rawWrite(const void* buffer, int count);

    // Sets up the codec afresh for compressing or inflating.
    bool initCodec(bool compress);
    // Finishes any pending compressed output, then writes count raw bytes;
    // the raw write's result.
    int finishCompression(const void* data, int count);
    // count raw bytes past the codec when open, else 0.
    int readRawBytes(void* buffer, int count);

    InflateState inflateState() const { return mInflateState; }
    bool compressMode() const { return mCompressMode; }

protected:
    // For a file whose raw bytes lie in memory: read() inflates them where
    // they lie (rawInPlace) instead of copying them through a buffer.
    explicit CompressedFile(bool readsInPlace) : mReadsInPlace(readsInPlace) {}
    // Up to count raw bytes where they lie, the position moved past them as
    // rawRead would; null with got 0 where there are none. Only a file made
    // to read in place is asked.
    virtual const unsigned char* rawInPlace(int count, int* got);
    // Ends the pending zlib stream; false on a fault.
    bool finishPending();
    void endCodec();
    bool codecReady() const { return mDeflateReady || mInflateReady; }

private:
    void codecFault();

    z_stream mDeflate{};
    z_stream mInflate{};
    bool mDeflateReady = false;
    bool mInflateReady = false;
    bool mPendingOutput = false;
    bool mCompressMode = false;
    bool mCodecFault = false;
    bool mReadsInPlace = false;
    InflateState mInflateState = InflateState::Reading;
    std::unique_ptr<unsigned char[]> mInput;
    std::unique_ptr<unsigned char[]> mOutput;
};
