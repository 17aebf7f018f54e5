#include "WavStreamWriter.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An IEEE float "fmt " chunk carries its extension size (0) and a "fact"
// chunk with the frame count: readers warn about float files without them.
constexpr uint16_t kFormatFloat = 3;
constexpr int kBytesPerSample = 4;
constexpr uint32_t kFmtBytes = 18;
constexpr long kRiffSizeAt = 4;
constexpr long kFactFramesAt = 46;
constexpr long kDataSizeAt = 54;
constexpr size_t kHeaderBytes = WavStreamWriter::kHeaderBytes;
// What the RIFF size counts beside the data: the header after its first 8 bytes.
constexpr uint32_t kRiffOverhead = kHeaderBytes - 8;

void putLe(unsigned char* at, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        at[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Writes header into the file at fd with the sizes of frames frames of
// frameBytes each, and where asked cuts the file off after them; false,
// with errno, when either fails. Calls nothing but pwrite and ftruncate.
bool writeSizes(int fd, const unsigned char* header, uint64_t frames, uint32_t frameBytes, bool cut)
{
    unsigned char sized[kHeaderBytes];
    std::memcpy(sized, header, kHeaderBytes);
    const auto dataBytes = static_cast<uint32_t>(frames * frameBytes);
    putLe(sized + kRiffSizeAt, kRiffOverhead + dataBytes, 4);
    putLe(sized + kFactFramesAt, static_cast<uint32_t>(frames), 4);
    putLe(sized + kDataSizeAt, dataBytes, 4);
    size_t done = 0;
    while (done < kHeaderBytes) {
        const ssize_t n = ::pwrite(fd, sized + done, kHeaderBytes - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return !cut || ::ftruncate(fd, static_cast<off_t>(kHeaderBytes + uint64_t(dataBytes))) == 0;
}

// The plain files written in place, for a signal handler: a slot is free
// (-1), being filled (-2), or holds the file's descriptor, set after the
// rest of the slot.
struct FileInPlace {
    std::atomic<int> fd{-1};
    std::atomic<uint64_t> frames{0};
    unsigned char header[kHeaderBytes];
    uint32_t frameBytes = 0;
};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "a signal handler reads it");
constexpr int kFileInPlaceSlots = 4;
FileInPlace filesInPlace[kFileInPlaceSlots];

// A slot taken to be filled; -1 when none is free.
int takeFileSlot()
{
    for (int i = 0; i < kFileInPlaceSlots; ++i) {
        int expected = -1;
        if (filesInPlace[i].fd.compare_exchange_strong(expected, -2))
            return i;
    }
    return -1;
}

void freeFileSlot(int& slot)
{
    if (slot >= 0)
        filesInPlace[slot].fd.store(-1);
    slot = -1;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A descriptor of this process open on the file of info (a socket, which
// cannot be opened by its path, as /dev/stdout leads to it), duplicated;
// -1 for none.
int heldDescriptor(const struct stat& info)
{
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return -1;
    int held = -1;
    while (const struct dirent* entry = ::readdir(dir)) {
        struct stat open;
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9' && fd != ::dirfd(dir) && ::fstat(fd, &open) == 0
            && sameFile(open, info)) {
            held = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
            break;
        }
    }
    ::closedir(dir);
    return held;
}

} // namespace

WavStreamWriter::~WavStreamWriter()
{
    closeQuietly();
}

void WavStreamWriter::closeQuietly()
{
    freeFileSlot(mSignalSlot);
    if (mFd >= 0)
        ::close(mFd);
    mFd = -1;
}

bool WavStreamWriter::place(const std::string& path)
{
    abandon();
    mFailed = false;
    mError = 0;
    mInPlaceWhy.clear();
    struct stat info;
    const bool exists = ::stat(path.c_str(), &info) == 0;
    if (!exists && errno != ENOENT) {
        fail(errno);
        return false;
    }
    if (exists && S_ISDIR(info.st_mode)) {
        fail(EISDIR);
        return false;
    }
    if (exists && S_ISSOCK(info.st_mode)) {
        // Only a socket this process holds (/dev/stdout) can be written.
        const int held = heldDescriptor(info);
        if (held < 0) {
            fail(platform::kErrorSocket);
            return false;
        }
        ::close(held);
    }
    mPath = path;
    mWay = Way::InPlace;
    if (exists && !S_ISREG(info.st_mode))
        return true;
    int error = 0;
    const std::string end = platform::linkedPath(path, error);
    if (error != 0) {
        fail(error);
        mPath.clear();
        mWay = Way::None;
        return false;
    }
    struct stat there;
    if (exists && (::stat(end.c_str(), &there) != 0 || !sameFile(there, info))) {
        // A door to an open file (/dev/stdout) whose name is gone or leads elsewhere.
        mInPlaceWhy = "the file it leads to goes by no name of its own";
        return true;
    }
    const size_t slash = end.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : end.substr(0, slash);
    platform::removeStaleTemporaryFiles(folder.c_str(), end.c_str());
    if (mReplacement.open(path.c_str(), error) == platform::kInvalidFile) {
        if (exists && (error == EACCES || error == EPERM)) {
            mInPlaceWhy = "its folder takes no new file (" + platform::systemErrorText(error) + ")";
            return true;
        }
        fail(error);
        mPath.clear();
        mWay = Way::None;
        return false;
    }
    if (exists && platform::stickyFolderKeeps(end)) {
        mReplacement.abandon();
        mInPlaceWhy = "its sticky folder keeps another user's file from being replaced";
        return true;
    }
    mWay = Way::Replacing;
    return true;
}

bool WavStreamWriter::openInPlace()
{
    struct stat info;
    if (::stat(mPath.c_str(), &info) != 0) {
        fail(errno);
        return false;
    }
    // Never O_CREAT: nothing in place is a file of this writer's own.
    const bool regular = S_ISREG(info.st_mode);
    // A file is cut as it opens: from there until a signal handler can give
    // it its sizes, no signal comes. Without waiting, in case it has become
    // a named pipe since.
    sigset_t all, before;
    sigfillset(&all);
    if (regular)
        ::pthread_sigmask(SIG_BLOCK, &all, &before);
    mFd = ::open(mPath.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (regular ? O_TRUNC | O_NONBLOCK : 0));
    const int error = errno;
    if (mFd >= 0 && regular && ::lseek(mFd, 0, SEEK_CUR) >= 0) {
        mSignalSlot = takeFileSlot();
        if (mSignalSlot >= 0) {
            FileInPlace& slot = filesInPlace[mSignalSlot];
            std::memcpy(slot.header, mHeader, kHeaderBytes);
            slot.frameBytes = static_cast<uint32_t>(mChannels * kBytesPerSample);
            slot.frames.store(0);
            slot.fd.store(mFd);
        }
    }
    if (regular)
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (mFd >= 0 && regular)
        ::fcntl(mFd, F_SETFL, ::fcntl(mFd, F_GETFL) & ~O_NONBLOCK);
    if (mFd < 0 && S_ISSOCK(info.st_mode)) {
        mFd = heldDescriptor(info);
        if (mFd < 0) {
            fail(platform::kErrorSocket);
            return false;
        }
    }
    if (mFd < 0) {
        fail(error ? error : ENXIO);
        return false;
    }
    return true;
}

bool WavStreamWriter::open(const std::string& path, int channels, int sampleRate)
{
    if ((mWay == Way::None || path != mPath) && !place(path))
        return false;
    mCompleted = false;
    mChannels = channels;
    mFrames = 0;
    // The sizes of an empty file until complete says more: a file that
    // cannot seek keeps those of a stream, set once it is open.
    unsigned char* header = mHeader;
    std::memset(header, 0, kHeaderBytes);
    std::memcpy(header, "RIFF", 4);
    putLe(header + kRiffSizeAt, kRiffOverhead, 4);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    putLe(header + 16, kFmtBytes, 4);
    putLe(header + 20, kFormatFloat, 2);
    putLe(header + 22, static_cast<uint32_t>(channels), 2);
    putLe(header + 24, static_cast<uint32_t>(sampleRate), 4);
    putLe(header + 28, static_cast<uint32_t>(sampleRate * channels * kBytesPerSample), 4);
    putLe(header + 32, static_cast<uint32_t>(channels * kBytesPerSample), 2);
    putLe(header + 34, 8 * kBytesPerSample, 2);
    putLe(header + 36, 0, 2); // no extension
    std::memcpy(header + 38, "fact", 4);
    putLe(header + 42, 4, 4);
    std::memcpy(header + 50, "data", 4);
    if (mWay == Way::Replacing) {
        // The writer's own descriptor: the replacement syncs and closes its own.
        mFd = ::fcntl(mReplacement.fd(), F_DUPFD_CLOEXEC, 0);
        if (mFd < 0) {
            fail(errno);
            return false;
        }
    } else if (!openInPlace()) {
        return false;
    }
    mSeekable = ::lseek(mFd, 0, SEEK_CUR) >= 0;
    if (!mSeekable)
        for (const long at : {kRiffSizeAt, kFactFramesAt, kDataSizeAt})
            putLe(header + at, kStreamSize, 4);
    int error = 0;
    if (platform::writeFile(mFd, header, kHeaderBytes, error) != kHeaderBytes)
        fail(error);
    return !mFailed;
}

void WavStreamWriter::fail(int error)
{
    if (mFailed)
        return;
    mFailed = true;
    // A short write sets errno; one that does not is still an error of the device.
    mError = error;
}

std::string WavStreamWriter::failure() const
{
    if (!mFailed)
        return {};
    if (mError == 0)
        return "it would hold more than a WAV file can";
    if (mError == platform::kErrorSocket)
        return "a socket cannot be opened as an output file";
    return std::strerror(mError);
}

void WavStreamWriter::write(const float* const* channels, int frames)
{
    if (mFd < 0 || mFailed || frames <= 0)
        return;
    const size_t frameBytes = static_cast<size_t>(mChannels) * kBytesPerSample;
    if ((mFrames + static_cast<uint64_t>(frames)) * frameBytes > kMaxDataBytes) {
        fail(0);
        return;
    }
    mBuffer.resize(static_cast<size_t>(frames) * frameBytes);
    unsigned char* out = mBuffer.data();
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < mChannels; ++c) {
            uint32_t raw;
            std::memcpy(&raw, &channels[c][f], kBytesPerSample);
            putLe(out, raw, kBytesPerSample);
            out += kBytesPerSample;
        }
    int error = 0;
    if (platform::writeFile(mFd, mBuffer.data(), mBuffer.size(), error) != mBuffer.size()) {
        fail(error ? error : EIO);
        return;
    }
    mFrames += static_cast<uint64_t>(frames);
    if (mSignalSlot >= 0)
        filesInPlace[mSignalSlot].frames.store(mFrames);
}

bool WavStreamWriter::complete()
{
    if (mFd < 0)
        return false;
    const auto frameBytes = static_cast<uint32_t>(mChannels * kBytesPerSample);
    if (mSeekable && !mFailed && !writeSizes(mFd, mHeader, mFrames, frameBytes, false))
        fail(errno);
    // A device or a pipe has nothing to sync (EINVAL); a file in place does.
    struct stat info;
    int error = 0;
    if (!mFailed && mWay == Way::InPlace && ::fstat(mFd, &info) == 0 && S_ISREG(info.st_mode)
        && !platform::syncFile(mFd, error))
        fail(error);
    freeFileSlot(mSignalSlot);
    const int fd = mFd;
    mFd = -1;
    if (!platform::closeFile(fd, error) && error != EINTR)
        fail(error ? error : EIO);
    if (!mFailed && mWay == Way::Replacing && !mReplacement.flush(error))
        fail(error ? error : EIO);
    mCompleted = !mFailed;
    return mCompleted;
}

bool WavStreamWriter::commit()
{
    if (!mCompleted)
        return false;
    mCompleted = false;
    int error = 0;
    if (mWay == Way::Replacing && !mReplacement.commit(error))
        fail(error ? error : EIO);
    mWay = Way::None;
    return !mFailed;
}

bool WavStreamWriter::finish()
{
    return complete() && commit();
}

bool WavStreamWriter::moving(std::string& to, struct stat& file) const
{
    if (!mCompleted || mWay != Way::Replacing || ::fstat(mReplacement.fd(), &file) != 0)
        return false;
    to = mReplacement.finalPath();
    return true;
}

void WavStreamWriter::abandon()
{
    // What a file in place holds is readable to its last whole frame.
    if (mFd >= 0 && mWay == Way::InPlace && mSeekable) {
        struct stat info;
        const bool regular = ::fstat(mFd, &info) == 0 && S_ISREG(info.st_mode);
        writeSizes(mFd, mHeader, mFrames, static_cast<uint32_t>(mChannels * kBytesPerSample), regular);
    }
    closeQuietly();
    // Only the temporary file is this writer's own.
    mReplacement.abandon();
    mWay = Way::None;
    mCompleted = false;
    mPath.clear();
}

void WavStreamWriter::sizeFilesInPlace()
{
    for (FileInPlace& slot : filesInPlace) {
        const int fd = slot.fd.load();
        if (fd >= 0)
            writeSizes(fd, slot.header, slot.frames.load(), slot.frameBytes, true);
    }
}
