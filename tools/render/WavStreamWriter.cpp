#include "WavStreamWriter.h"

#include <cerrno>
#include <cstring>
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

// Whether the file at path may be written beside it and moved over it: a
// regular file (a link to one too), or nothing, not even a dangling link.
// The system's doors to what a process has open (/dev/stdout, /dev/fd/1,
// /proc/self/fd/1) are written as they are, whatever they lead to.
bool replaceable(const std::string& path)
{
    if (path.rfind("/dev/", 0) == 0 || path.rfind("/proc/", 0) == 0)
        return false;
    struct stat info;
    if (::stat(path.c_str(), &info) == 0)
        return S_ISREG(info.st_mode);
    return errno == ENOENT && ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}

} // namespace

WavStreamWriter::~WavStreamWriter()
{
    if (mFile)
        std::fclose(mFile);
}

bool WavStreamWriter::open(const std::string& path, int channels, int sampleRate)
{
    mReplacing = false;
    if (replaceable(path)) {
        int error = 0;
        const int fd = mReplacement.open(path.c_str(), error);
        // The stream's own descriptor: the replacement syncs and closes its own.
        const int own = fd >= 0 ? ::dup(fd) : -1;
        mFile = own >= 0 ? ::fdopen(own, "wb") : nullptr;
        if (own >= 0 && !mFile)
            ::close(own);
        mReplacing = mFile != nullptr;
        if (!mReplacing)
            mReplacement.abandon();
    }
    if (!mFile)
        mFile = std::fopen(path.c_str(), "wb");
    if (!mFile)
        return false;
    mPath = path;
    mChannels = channels;
    mFrames = 0;
    mFailed = false;
    mError = 0;
    unsigned char header[kHeaderBytes] = {};
    std::memcpy(header, "RIFF", 4);
    putLe(header + kRiffSizeAt, kRiffOverhead, 4); // an empty file until finish says more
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

bool WavStreamWriter::finish()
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
    patch(kRiffSizeAt, kRiffOverhead + dataBytes);
    patch(kFactFramesAt, static_cast<uint32_t>(mFrames));
    patch(kDataSizeAt, dataBytes);
    errno = 0;
    if (std::fclose(mFile) != 0)
        fail(errno ? errno : EIO);
    mFile = nullptr;
    if (mReplacing && !mFailed) {
        int error = 0;
        if (!mReplacement.commit(error))
            fail(error ? error : EIO);
        mReplacing = false;
    }
    return !mFailed;
}

void WavStreamWriter::abandon()
{
    if (mFile)
        std::fclose(mFile);
    mFile = nullptr;
    struct stat info;
    if (mReplacing)
        mReplacement.abandon();
    else if (!mPath.empty() && ::lstat(mPath.c_str(), &info) == 0 && S_ISREG(info.st_mode))
        std::remove(mPath.c_str());
    mReplacing = false;
    mPath.clear();
}
