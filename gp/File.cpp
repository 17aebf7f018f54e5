/*
 * Reads and writes a disk file through one descriptor and formats indented text lines on top of
 * it. open() either opens the path directly or starts a replacement file; mReplacing remembers
 * which, and close() commits, abandons or plainly closes to match. The first write fault is kept
 * in mWriteError, where it decides in close() whether the old file may be replaced, and it stays
 * readable after closing.
 */
#include "gp/File.h"

#include "gp/CLocale.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

std::atomic<bool> disableOSDiskCache{false};

void initFileSystemControl() {}

File::~File()
{
    // A created file that is still open is committed here as by any close(), with the result lost.
    // Overrides in derived classes are no longer reached from this destructor, so a class that
    // holds back data has to close in its own.
    File::close();
}

int File::open(const LocationPath& location, bool write, bool create, bool randomAccess, TypeCode)
{
    // Tested before any state is reset, so a refused second open leaves the location and errors of
    // the open file alone.
    if (isOpen())
        return kFileAlreadyOpen;
    mLastError = 0;
    mWriteError = 0;
    mLocation.clear();
    if (location.locationClass() != kClassFileSystem)
        return kFileNotFileSystem;
    mLocation = location;

    const String path = location.toNativeText();
    platform::VolumeGeometry geometry;
    if (location.isAbsolute() && !platform::volumeGeometry(path.c_str(), geometry))
        geometry = platform::VolumeGeometry();
    mBytesPerSector = geometry.bytesPerSector;
    mBytesPerCluster = geometry.bytesPerCluster;

    // Not cleared by later opens or by close(), and set even when this open fails.
    if (randomAccess)
        mRandomAccessUsed = true;
    int error = 0;
    int fd = platform::kInvalidFile;
    // create alone selects the replacement file; write and randomAccess do not change how it is
    // opened.
    if (create) {
        fd = mReplacement.open(path.c_str(), error);
        mReplacing = fd != platform::kInvalidFile;
    } else {
        unsigned flags = write ? platform::kOpenReadWrite : platform::kOpenReadOnly;
        if (randomAccess) {
            flags |= platform::kOpenRandomAccess;
            if (disableOSDiskCache.load(std::memory_order_relaxed))
                flags |= platform::kOpenBypassCache;
        } else {
            flags |= platform::kOpenSequential;
        }
        // Only a plain file opens: a folder, a pipe or a device is refused.
        fd = platform::openFile(path.c_str(), flags, error);
    }
    if (fd == platform::kInvalidFile) {
        // A failed open never reads as success, whatever the system said.
        mLastError = static_cast<uint32_t>(error != 0 ? error : EIO);
        return kFileSystemError;
    }
    mHandle = fd;
    return kFileOk;
}

bool File::isOpen()
{
    return mHandle != platform::kInvalidFile;
}

uint32_t File::tell()
{
    if (mHandle == platform::kInvalidFile)
        return 0xFFFFFFFFu;
    const int64_t position = platform::seekFile(mHandle, 0, platform::SeekOrigin::Current);
    return static_cast<uint32_t>(position);
}

int File::seek(int32_t offset, bool fromCurrent)
{
    if (mHandle == platform::kInvalidFile)
        return kFilePositionNotSet;
    const int64_t position = platform::seekFile(mHandle, offset,
                                                fromCurrent ? platform::SeekOrigin::Current : platform::SeekOrigin::Start);
    return position < 0 ? kFilePositionNotSet : kFileOk;
}

uint32_t File::size()
{
    platform::FileInfo info;
    if (mHandle == platform::kInvalidFile || !platform::fileInfo(mHandle, info))
        return 0;
    return static_cast<uint32_t>(info.size);
}

int File::close()
{
    mLocation.clear();
    if (mHandle == platform::kInvalidFile)
        return 0;
    const int fd = mHandle;
    // Forgotten before the closing work, so a repeated close() returns 0 and does not touch the
    // descriptor again.
    mHandle = platform::kInvalidFile;
    bool ok = mWriteError == 0;
    int error = 0;
    if (mReplacing) {
        mReplacing = false;
        if (ok)
            ok = mReplacement.commit(error);
        else
            mReplacement.abandon();
    } else if (!platform::closeFile(fd, error)) {
        ok = false;
    }
    // An error from an earlier write is kept, since it came first; a commit or close error is
    // recorded only when there was none.
    if (error != 0 && mWriteError == 0)
        mWriteError = error;
    return ok ? 1 : 0;
}

bool File::atEnd()
{
    if (mHandle == platform::kInvalidFile)
        return true;
    platform::FileInfo info;
    const int64_t position = platform::seekFile(mHandle, 0, platform::SeekOrigin::Current);
    // An unknown position or size counts as the end, so a loop that runs until atEnd() stops.
    if (position < 0 || !platform::fileInfo(mHandle, info))
        return true;
    return static_cast<uint32_t>(position) >= static_cast<uint32_t>(info.size);
}

int File::read(void* buffer, int count, int reserved)
{
    if (reserved != 0 || count <= 0 || mHandle == platform::kInvalidFile)
        return 0;
    int error = 0;
    return static_cast<int>(platform::readFile(mHandle, buffer, static_cast<size_t>(count), error));
}

int File::write(const void* buffer, int count)
{
    if (count <= 0)
        return 0;
    if (mHandle == platform::kInvalidFile)
        return 0;
    int error = 0;
    const size_t written = platform::writeFile(mHandle, buffer, static_cast<size_t>(count), error);
    // A short write is a failure even when the system gives no reason; otherwise close() would put
    // a truncated file over the old one.
    if (written < static_cast<size_t>(count))
        markWriteFailed(error != 0 ? error : EIO);
    return static_cast<int>(written);
}

void File::markWriteFailed(int error)
{
    // Zero means "no failure" in mWriteError, so a fault without a code is stored as EIO. Later
    // faults do not overwrite the first.
    if (mWriteError == 0)
        mWriteError = error != 0 ? error : EIO;
}

int File::writeCString(const char* text)
{
    // Null is written like an empty text: one zero byte, result 1. "ab" writes 3 bytes and returns
    // 3.
    const char* source = text ? text : "";
    const int length = static_cast<int>(std::strlen(source));
    return write(source, length + 1) == length + 1 ? length + 1 : -1;
}

int File::countLines(int32_t startOffset)
{
    return isOpen() ? countLinesFrom(startOffset) : 0;
}

int File::countLinesFrom(int32_t startOffset)
{
    const uint32_t remembered = tell();
    seek(startOffset, false);
    constexpr int kPiece = 16384;
    char piece[kPiece];
    int lines = 0;
    int32_t total = 0;
    while (total < kMaxCountedBytes) {
        // The last piece is cut to what the limit leaves, so total cannot pass kMaxCountedBytes.
        const int want = std::min(kPiece, kMaxCountedBytes - total);
        const int got = read(piece, want, 0);
        if (got > 0) {
            lines += static_cast<int>(std::count(piece, piece + got, '\n'));
            total += got;
        }
        if (got < want)
            break;
    }
    seek(static_cast<int32_t>(remembered), false);
    return lines;
}

int writeFormattedLine(File& file, int depth, const char* format, ...)
{
    // One line buffer per thread, grown for long lines and then kept, so
    // writing a patch does not allocate per line.
    thread_local std::vector<char> line(1024);

    const size_t indent = static_cast<size_t>(std::max(depth, 0)) * static_cast<size_t>(std::max(file.indentWidth(), 0));
    CLocaleScope cLocale;
    va_list args;
    va_start(args, format);
    // The first vsnprintf uses up args; the second pass for a long line needs its own copy.
    va_list again;
    va_copy(again, args);
    if (line.size() < indent + 2)
        line.resize(indent + 2);
    int length = std::vsnprintf(line.data() + indent, line.size() - indent - 1, format, args);
    va_end(args);
    // With indent 4 and 1024 bytes the formatter gets 1019, enough for 1018 characters and the
    // zero. A length of 1019 grows the line to 1025 bytes and formats again.
    if (length >= 0 && static_cast<size_t>(length) >= line.size() - indent - 1) {
        line.resize(indent + static_cast<size_t>(length) + 2);
        length = std::vsnprintf(line.data() + indent, line.size() - indent - 1, format, again);
    }
    va_end(again);

    // The kept buffer still holds text of earlier lines here, so the indent is blanked for each
    // line.
    std::memset(line.data(), ' ', indent);
    if (length < 0) {
        if (indent > 0)
            file.write(line.data(), static_cast<int>(indent));
        return length;
    }
    // The newline replaces the terminating zero. Indent 4 and the text "a=1" give a total of 8
    // bytes and a result of 4.
    line[indent + static_cast<size_t>(length)] = '\n';
    const int total = static_cast<int>(indent) + length + 1;
    const int written = file.write(line.data(), total);
    return std::max(written - static_cast<int>(indent), 0);
}
