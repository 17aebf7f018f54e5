#pragma once

// Shared by the harnesses of sample file readers: a sample heap, the ways a
// sample is read, and the checks every result must pass.

#include "Engine/Samples/MemoryStream.h"
#include "Engine/Samples/Sample.h"
#include "gp/MemoryBlock.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <fcntl.h>
#include <unistd.h>

inline void ensureSampleHeap()
{
    if (!sampleHeapExists())
        createSampleHeap();
}

struct ReadVariant {
    bool loadData;
    int32_t targetRate;
    bool asFloat;

    void prepare(Sample& sample) const
    {
        sample.targetRate = targetRate;
        sample.asFloat = asFloat;
    }
};

// Headers only, the data as they are, and converted to another rate as float.
inline constexpr ReadVariant kReadVariants[] = {
    {false, 0, false},
    {true, 0, false},
    {true, 48000, true},
};

// Every frame of a loaded sample is touched, so that a block shorter than
// its count shows under the address sanitizer, and every loop lies inside.
inline void checkLoadedSample(const Sample& sample, int result, bool loadData)
{
    if (result != kLoadOk)
        return;
    if (sample.frameCount <= 0 || sample.channelCount < 1 || sample.channelCount > 2)
        std::abort();
    if (loadData) {
        if (!sample.channelsReady())
            std::abort();
        double sum = 0.0;
        for (int ch = 0; ch < sample.channelCount; ++ch) {
            for (int32_t i = 0; i < sample.frameCount; ++i)
                sum += sample.channel(sample.format, ch).valueAt(i);
        }
        volatile double keep = sum;
        (void)keep;
    }
    for (int i = 0; i < kZoneLoops; ++i) {
        const LoopRecord& loop = sample.fileLoops[i];
        if (!loop.isActive())
            continue;
        if (loop.loopLength <= 0 || loop.loopStart < 0 || int64_t{loop.loopStart} + loop.loopLength > sample.frameCount)
            std::abort();
    }
}

// Runs read(sample, stream, loadData) over the input in every variant.
template <class Read>
void fuzzSampleReader(const uint8_t* data, size_t size, Read read)
{
    ensureSampleHeap();
    for (const ReadVariant& variant : kReadVariants) {
        MemoryStream stream(data, size);
        Sample sample;
        variant.prepare(sample);
        checkLoadedSample(sample, read(sample, stream, variant.loadData), variant.loadData);
    }
}

// The input as a file of this process with the given extension, for readers
// that take a location; removed again when the object goes. The file lives
// in a memory-backed folder where there is one ($TMPDIR first, then
// /dev/shm), where making and removing it for every input costs less than on
// a disk's file system, and is written with plain file calls.
class FuzzFile {
public:
    FuzzFile(const char* extension, const uint8_t* data, size_t size)
        : mName(folder() + "/gw-fuzz-" + std::to_string(getpid()) + "." + extension)
    {
        const int fd = ::open(mName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            size_t done = 0;
            while (done < size) {
                const ssize_t n = ::write(fd, data + done, size - done);
                if (n <= 0)
                    break;
                done += static_cast<size_t>(n);
            }
            mWritten = ::close(fd) == 0 && done == size;
        }
        location.parseNative(mName.c_str(), kStyleNative);
    }
    ~FuzzFile() { std::remove(mName.c_str()); }
    FuzzFile(const FuzzFile&) = delete;
    FuzzFile& operator=(const FuzzFile&) = delete;

    bool written() const { return mWritten; }
    LocationPath location;

private:
    static std::string folder()
    {
        const char* tmp = std::getenv("TMPDIR");
        return tmp && *tmp ? tmp : (::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
    }

    std::string mName;
    bool mWritten = false;
};
