/*
 * Works out how many bytes a sample takes from its format, frame and channel counts; the stream
 * limit takes precedence over the file's bit depth.
 */
#include "Engine/Sample.h"

#include <algorithm>

int64_t Sample::memorySize(bool atFileDepth) const
{
    int bytesPerSample = 0;
    switch (format) {
    case kSample16Bit:
        bytesPerSample = 2;
        break;
    case kSample24Bit:
        bytesPerSample = 3;
        break;
    case kSampleFloat:
        bytesPerSample = 4;
        break;
    default:
        return 0;
    }
    const int64_t frames = static_cast<uint32_t>(frameCount);
    const int64_t channels = std::max(channelCount, 0);
    const int64_t inMemory = bytesPerSample * frames * channels;
    // The cap applies to the in-memory size even when atFileDepth is set.
    if (streamLimit > 0)
        return std::min<int64_t>(streamLimit, inMemory);
    if (atFileDepth)
        return std::max(bitsPerSample, 0) / 8 * frames * channels;
    return inMemory;
}
