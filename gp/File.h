#pragma once

#include "gp/LocationPath.h"
#include "gp/Stream.h"
#include "platform/FileSystem.h"

#include <atomic>
#include <cstdint>

// The process-wide setting "disableOSDiskCache": random-access opens then
// ask the system not to cache the file (when its file system allows that).
extern std::atomic<bool> disableOSDiskCache;

// Called once at start-up. Linux has no file-system variants to tell apart,
// so there is nothing to detect; it exists for the start-up sequence.
void initFileSystemControl();

// A plain file on disk, opened by a LocationPath of a plain file-system
// location. Each read and write is one unbuffered transfer.
//
// A file opened with create is written under a temporary name beside its
// final path. close() moves it over the old file only after every write
// succeeded and the data reached the disk; after any failure close() returns
// 0, the temporary file is removed and the old file stays as it was.
class File : public Stream {
public:
    static constexpr int kDefaultIndentWidth = 2;
    static constexpr uint32_t kDefaultSectorSize = 512;
    // countLines looks at no more than this many bytes.
    static constexpr int32_t kMaxCountedBytes = 0x7FFFFFF;

    File() = default;
    ~File() override;

    int open(const LocationPath& location, bool write, bool create, bool randomAccess, TypeCode typeCode) override;
    bool isOpen() override;
    uint32_t tell() override;
    int seek(int32_t offset, bool fromCurrent) override;
    uint32_t size() override;
    int close() override;
    bool atEnd() override;
    int read(void* buffer, int count, int reserved = 0) override;
    int write(const void* buffer, int count) override;

    // Writes the text and its terminating zero byte through write(); the
    // text length + 1, or -1 when not every byte was written.
    virtual int writeCString(const char* text);
    // Number of '\n' bytes from the position startOffset to the end; the
    // current position is kept.
    virtual int countLines(int32_t startOffset);

    // 11 when the last open failed with a system error, else 0.
    int openStatus() const { return mLastError != 0 ? kFileSystemError : kFileOk; }
    uint32_t lastError() const { return mLastError; }
    uint32_t bytesPerSector() const { return mBytesPerSector; }
    uint32_t bytesPerCluster() const { return mBytesPerCluster; }
    int handle() const { return mHandle; }
    int indentWidth() const { return mIndentWidth; }
    void setIndentWidth(int width) { mIndentWidth = width; }
    const LocationPath& location() const { return mLocation; }
    bool randomAccessUsed() const { return mRandomAccessUsed; }
    // True once a write failed since the file was opened; close() will then
    // report failure (and not replace the old file).
    bool writeFailed() const { return mWriteError != 0; }
    // The system's error code of the first failed write or close; 0 if none.
    int writeError() const { return mWriteError; }

protected:
    // Counts '\n' bytes read through read() from startOffset on, up to
    // kMaxCountedBytes, and seeks back to where it was.
    int countLinesFrom(int32_t startOffset);

    // For streams layered on the file (compression): a fault that must keep
    // the file from replacing its old version.
    void markWriteFailed(int error);
    // For streams that open without File::open.
    void clearWriteError() { mWriteError = 0; }

private:
    uint32_t mLastError = 0;
    uint32_t mBytesPerSector = 0;
    uint32_t mBytesPerCluster = 0;
    int mHandle = platform::kInvalidFile;
    int mIndentWidth = kDefaultIndentWidth;
    LocationPath mLocation;
    bool mRandomAccessUsed = false;
    bool mReplacing = false;
    int mWriteError = 0;
    platform::ReplacementFile mReplacement;
};

// Writes depth × indentWidth spaces, then the printf-formatted text (in the
// "C" locale, of any length) and "\n", through the file's write(). Returns
// the bytes of the text and its "\n" that were written, or the negative
// formatting result.
int writeFormattedLine(File& file, int depth, const char* format, ...) __attribute__((format(printf, 3, 4)));
