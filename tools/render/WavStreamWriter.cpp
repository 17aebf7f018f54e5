#include "WavStreamWriter.h"

#include <cerrno>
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
    if (mFile)
        std::fclose(mFile);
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
    const int truncate = S_ISREG(info.st_mode) ? O_TRUNC : 0;
    int fd = ::open(mPath.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | truncate);
    if (fd < 0 && errno == ENXIO && S_ISSOCK(info.st_mode))
        fd = heldDescriptor(info);
    if (fd < 0) {
        fail(errno ? errno : ENXIO);
        return false;
    }
    mFile = ::fdopen(fd, "wb");
    if (!mFile) {
        fail(errno);
        ::close(fd);
        return false;
    }
    return true;
}

bool WavStreamWriter::open(const std::string& path, int channels, int sampleRate)
{
    if ((mWay == Way::None || path != mPath) && !place(path))
        return false;
    if (mWay == Way::Replacing) {
        // The stream's own descriptor: the replacement syncs and closes its own.
        const int own = ::fcntl(mReplacement.fd(), F_DUPFD_CLOEXEC, 0);
        mFile = own >= 0 ? ::fdopen(own, "wb") : nullptr;
        if (!mFile) {
            fail(errno);
            if (own >= 0)
                ::close(own);
            return false;
        }
    } else if (!openInPlace()) {
        return false;
    }
    mSeekable = ::lseek(::fileno(mFile), 0, SEEK_CUR) >= 0;
    mCompleted = false;
    mChannels = channels;
    mFrames = 0;
    const uint32_t dataSize = mSeekable ? 0 : kStreamSize; // an empty file until complete says more
    unsigned char header[kHeaderBytes] = {};
    std::memcpy(header, "RIFF", 4);
    putLe(header + kRiffSizeAt, mSeekable ? kRiffOverhead : kStreamSize, 4);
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
    putLe(header + kFactFramesAt, dataSize, 4);
    std::memcpy(header + 50, "data", 4);
    putLe(header + kDataSizeAt, dataSize, 4);
    if (std::fwrite(header, 1, kHeaderBytes, mFile) != kHeaderBytes)
        fail(errno);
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
    return std::strerror(mError);
}

void WavStreamWriter::write(const float* const* channels, int frames)
{
    if (!mFile || mFailed || frames <= 0)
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
    errno = 0;
    if (std::fwrite(mBuffer.data(), 1, mBuffer.size(), mFile) != mBuffer.size())
        fail(errno ? errno : EIO);
    mFrames += static_cast<uint64_t>(frames);
}

bool WavStreamWriter::complete()
{
    if (!mFile)
        return false;
    const auto dataBytes = static_cast<uint32_t>(mFrames * static_cast<uint64_t>(mChannels) * kBytesPerSample);
    const auto patch = [this](long at, uint32_t value) {
        unsigned char bytes[4];
        putLe(bytes, value, 4);
        errno = 0;
        if (!mFailed && (std::fseek(mFile, at, SEEK_SET) != 0 || std::fwrite(bytes, 1, 4, mFile) != 4))
            fail(errno ? errno : EIO);
    };
    if (mSeekable) {
        patch(kRiffSizeAt, kRiffOverhead + dataBytes);
        patch(kFactFramesAt, static_cast<uint32_t>(mFrames));
        patch(kDataSizeAt, dataBytes);
    }
    errno = 0;
    if (std::fflush(mFile) != 0)
        fail(errno ? errno : EIO);
    // A device or a pipe has nothing to sync (EINVAL); a file in place does.
    struct stat info;
    int error = 0;
    if (!mFailed && mWay == Way::InPlace && ::fstat(::fileno(mFile), &info) == 0 && S_ISREG(info.st_mode)
        && !platform::syncFile(::fileno(mFile), error))
        fail(error);
    errno = 0;
    if (std::fclose(mFile) != 0)
        fail(errno ? errno : EIO);
    mFile = nullptr;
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

void WavStreamWriter::abandon()
{
    if (mFile)
        std::fclose(mFile);
    mFile = nullptr;
    // Only the temporary file is this writer's own.
    mReplacement.abandon();
    mWay = Way::None;
    mCompleted = false;
    mPath.clear();
}
