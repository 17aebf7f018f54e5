/*
 * Passes a zlib stream between the caller and the raw bytes of a file. write() deflates into
 * mOutput and hands the result to rawWrite(); read() refills its input through rawRead() or
 * rawInPlace() and inflates straight into the caller's buffer. open() sets up the codec for one
 * direction before it opens the file, and close() has to finish the pending stream before codec
 * and file go. A fault while compressing stays in mCodecFault and blocks further writes until
 * initCodec() runs again.
 */
#include "gp/CompressedFile.h"

#include <algorithm>
#include <cerrno>
#include <new>

namespace {

constexpr int kWindowBits = 15;
constexpr int kMemoryLevel = 8;

unsigned char* ensureBuffer(std::unique_ptr<unsigned char[]>& buffer)
{
    // An existing buffer is reused by later codec setups. The nothrow form turns a lack of memory
    // into null, which initCodec() reports as false.
    if (!buffer)
        buffer.reset(new (std::nothrow) unsigned char[CompressedFile::kBufferSize]);
    return buffer.get();
}

} // namespace

CompressedFile::~CompressedFile()
{
    // Virtual calls made from here stop at this class, so a derived class with its own rawWrite()
    // has to close in its own destructor.
    CompressedFile::close();
    endCodec();
}

bool CompressedFile::initCodec(bool compress)
{
    // zlib state that is still live has to be ended before the init calls below overwrite it, or
    // its memory would leak.
    endCodec();
    mPendingOutput = false;
    mCodecFault = false;
    mInflateState = InflateState::Reading;
    mCompressMode = compress;
    if (compress) {
        if (!ensureBuffer(mOutput))
            return false;
        mDeflate = z_stream{};
        if (deflateInit2(&mDeflate, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kWindowBits, kMemoryLevel, Z_DEFAULT_STRATEGY)
            != Z_OK)
            return false;
        mDeflateReady = true;
    } else {
        // Only the mode's own side is set up; the other would refuse to work
        // anyway.
        if (!mReadsInPlace && !ensureBuffer(mInput))
            return false;
        mInflate = z_stream{};
        // For a file read in place mInput may be null. That is fine with avail_in at 0, since the
        // first read() supplies the input.
        mInflate.next_in = mInput.get();
        mInflate.avail_in = 0;
        if (inflateInit(&mInflate) != Z_OK)
            return false;
        mInflateReady = true;
    }
    return true;
}

void CompressedFile::endCodec()
{
    if (mDeflateReady) {
        deflateEnd(&mDeflate);
        mDeflateReady = false;
    }
    if (mInflateReady) {
        inflateEnd(&mInflate);
        mInflateReady = false;
    }
    mPendingOutput = false;
}

int CompressedFile::open(const LocationPath& location, bool write, bool create, bool randomAccess, TypeCode typeCode)
{
    // Checked first so that an open stream keeps its codec.
    if (isOpen())
        return kFileAlreadyOpen;
    if (randomAccess)
        return kFileNotSupported;
    if (!initCodec(write)) {
        endCodec();
        return kFileSystemError;
    }
    const int result = File::open(location, write, create, false, typeCode);
    if (result != kFileOk)
        endCodec();
    return result;
}

int CompressedFile::close()
{
    if (!isOpen()) {
        endCodec();
        return File::close();
    }
    // Finishing writes through rawWrite(), so it needs the deflater still set up and the file
    // still open.
    finishPending();
    endCodec();
    return File::close();
}

void CompressedFile::codecFault()
{
    mCodecFault = true;
    markWriteFailed(EIO);
}

int CompressedFile::read(void* buffer, int count, int)
{
    // Once the state has left Reading, further calls give 0 until initCodec() or countLines() sets
    // it back.
    if (!isOpen() || !mInflateReady || count <= 0 || mInflateState != InflateState::Reading)
        return 0;
    mInflate.next_out = static_cast<Bytef*>(buffer);
    mInflate.avail_out = static_cast<uInt>(count);
    for (;;) {
        // Input left from the previous call is used up before more is fetched. At the end of the
        // raw data avail_in stays 0, and inflate() answers Z_BUF_ERROR when it can get no further.
        if (mInflate.avail_in == 0) {
            int got = 0;
            const unsigned char* raw = mInput.get();
            if (mReadsInPlace)
                raw = rawInPlace(kBufferSize, &got);
            else
                got = rawRead(mInput.get(), kBufferSize, 0);
            mInflate.next_in = const_cast<Bytef*>(raw);
            mInflate.avail_in = got > 0 ? static_cast<uInt>(got) : 0;
        }
        const int result = inflate(&mInflate, Z_NO_FLUSH);
        if (result == Z_STREAM_END) {
            mInflateState = InflateState::Finished;
            break;
        }
        if (result == Z_BUF_ERROR) {
            // No progress was possible: the raw data ran out mid-stream.
            if (mInflate.avail_out != 0)
                mInflateState = InflateState::Truncated;
            break;
        }
        if (result != Z_OK) {
            mInflateState = InflateState::Corrupt;
            break;
        }
        if (mInflate.avail_out == 0)
            break;
    }
    // Bytes inflated before an end or an error still count: for a count of 100 with avail_out left
    // at 30, the caller gets 70.
    return count - static_cast<int>(mInflate.avail_out);
}

const unsigned char* CompressedFile::rawInPlace(int, int* got)
{
    *got = 0;
    return nullptr;
}

int CompressedFile::write(const void* buffer, int count)
{
    if (!isOpen() || !mCompressMode || !mDeflateReady || mCodecFault || count <= 0)
        return 0;
    mPendingOutput = true;
    mDeflate.next_in = static_cast<Bytef*>(const_cast<void*>(buffer));
    mDeflate.avail_in = static_cast<uInt>(count);
    int result;
    // A completely filled output buffer may mean that deflate() holds more, so it is called again
    // with the buffer emptied. If nothing was left after all, it returns Z_BUF_ERROR, which ends
    // the loop without being a fault.
    do {
        mDeflate.next_out = mOutput.get();
        mDeflate.avail_out = kBufferSize;
        result = deflate(&mDeflate, Z_NO_FLUSH);
        if (result == Z_STREAM_ERROR) {
            codecFault();
            return 0;
        }
        const int produced = kBufferSize - static_cast<int>(mDeflate.avail_out);
        if (produced > 0 && rawWrite(mOutput.get(), produced) != produced) {
            codecFault();
            return 0;
        }
    } while (result == Z_OK && mDeflate.avail_out == 0);
    return count - static_cast<int>(mDeflate.avail_in);
}

bool CompressedFile::finishPending()
{
    if (!mPendingOutput)
        return true;
    // Cleared before the work, so that a finish that fails is not tried again by a later close().
    mPendingOutput = false;
    if (!mDeflateReady || mCodecFault)
        return false;
    mDeflate.next_in = nullptr;
    mDeflate.avail_in = 0;
    // Z_FINISH gives Z_OK as long as output remains, so the buffer is written out and reused until
    // Z_STREAM_END. Short texts may sit wholly inside zlib until this point.
    for (;;) {
        mDeflate.next_out = mOutput.get();
        mDeflate.avail_out = kBufferSize;
        const int result = deflate(&mDeflate, Z_FINISH);
        if (result != Z_OK && result != Z_STREAM_END) {
            codecFault();
            return false;
        }
        const int produced = kBufferSize - static_cast<int>(mDeflate.avail_out);
        if (produced > 0 && rawWrite(mOutput.get(), produced) != produced) {
            codecFault();
            return false;
        }
        if (result == Z_STREAM_END)
            break;
    }
    // Compressed writes after this start a new zlib stream.
    deflateReset(&mDeflate);
    return true;
}

int CompressedFile::finishCompression(const void* data, int count)
{
    if (!isOpen())
        return 0;
    // Ending the stream first places the raw bytes behind it; otherwise output still held by the
    // deflater would land after them.
    finishPending();
    return rawWrite(data, count);
}

int CompressedFile::readRawBytes(void* buffer, int count)
{
    return isOpen() ? rawRead(buffer, count, 0) : 0;
}

int CompressedFile::rawRead(void* buffer, int count, int reserved)
{
    return File::read(buffer, count, reserved);
}

int CompressedFile::rawWrite(const void* buffer, int count)
{
    return File::write(buffer, count);
}

int CompressedFile::countLines(int32_t startOffset)
{
    if (!codecReady() && !isOpen())
        return 0;
    int lines = 0;
    if (isOpen()) {
        // Count from a fresh stream at startOffset, whatever was read before.
        if (mInflateReady) {
            inflateReset(&mInflate);
            mInflate.avail_in = 0;
            mInflateState = InflateState::Reading;
        }
        lines = countLinesFrom(startOffset);
    }
    // Pending output has to be written before endCodec() discards it. The codec is then rebuilt
    // for the same direction, so that no input left from counting reaches the next read().
    finishPending();
    endCodec();
    initCodec(mCompressMode);
    return lines;
}
