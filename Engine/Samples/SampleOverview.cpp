/*
 * Stores waveform peaks as packed 32-bit words and moves them to and from a cache file beside the
 * sample. Reading finds the cache path, checks that the file is current, and then takes the record
 * only if header, extension and shape agree with what the caller expects. Writing lays down the
 * same record: a 28-byte header, an 8-byte extension field and one word per point and channel. The
 * free functions for path and age also serve the analysis cache.
 */
#include "Engine/Samples/SampleOverview.h"

#include "Engine/Samples/ByteOrder.h"
#include "gp/DirectoryScanner.h"
#include "gp/File.h"
#include "gp/LocationPath.h"

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <vector>

namespace {

constexpr TypeCode kOverviewType = makeTypeCode("QwOV");

uint32_t swap32(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

// Joins both halves so that times compare as one number. They start at 0, the value that
// cacheIsCurrent takes as unreadable.
uint64_t fileTime(const LocationPath& location)
{
    uint32_t high = 0, low = 0;
    getFileTime(location, high, low);
    return (uint64_t{high} << 32) | low;
}

} // namespace

// Since the extension is replaced, samples a.wav and a.aif in one folder share a cache path. This
// is why the overview record also stores the extension of its sample.
bool sampleCachePath(const LocationPath& samplePath, const char* kind, LocationPath& cache)
{
    if (samplePath.locationClass() != kClassFileSystem)
        return false;
    cache = samplePath;
    return cache.replaceExtension(kind, 0) && !cache.isEmpty();
}

bool cacheIsCurrent(const LocationPath& samplePath, const LocationPath& cache)
{
    if (!pathExists(cache))
        return false;
    const uint64_t sampleTime = fileTime(samplePath);
    const uint64_t cacheTime = fileTime(cache);
    // A time that cannot be read proves nothing.
    return sampleTime != 0 && cacheTime != 0 && cacheTime >= sampleTime;
}

SampleOverview::Peak SampleOverview::peak(int32_t p, int32_t c) const
{
    // Points are interleaved by channel: in stereo, point 3 of channel 1 is element 7. The low
    // half of the word is the minimum, the high half the maximum. p and c must lie within the
    // allocated shape.
    const uint32_t word = *peaks.elementAt(p * channels + c);
    return {static_cast<int16_t>(word & 0xFFFF), static_cast<int16_t>(word >> 16)};
}

// The casts to uint16_t keep a negative value from spreading its sign into the other half: {-1, 2}
// is stored as 0x0002FFFF.
void SampleOverview::setPeak(int32_t p, int32_t c, Peak value)
{
    *peaks.elementAt(p * channels + c) = static_cast<uint16_t>(value.minimum) | (uint32_t{static_cast<uint16_t>(value.maximum)} << 16);
}

bool SampleOverview::allocate(int32_t channelCount, int32_t pointCount)
{
    release();
    // The product is formed in 64 bits, and the limit keeps the size in bytes, four per element,
    // within an int as readRecord needs. Earlier peaks are already gone when this refuses.
    const int64_t elements = int64_t{channelCount} * pointCount;
    if (channelCount <= 0 || pointCount <= 0 || elements > INT32_MAX / 4)
        return false;
    if (peaks.allocateElements(static_cast<int>(elements)) != kMemoryOk) {
        peaks.clear();
        return false;
    }
    channels = channelCount;
    points = pointCount;
    return true;
}

// channels and points keep their old values, so hasPoints, not these counts, tells whether there
// are peaks.
void SampleOverview::release()
{
    peaks.clear();
    loaded = false;
}

bool SampleOverview::readCache(const LocationPath& samplePath, int32_t offset, int32_t expectedChannels,
                               int32_t expectedPoints)
{
    LocationPath cache;
    if (!sampleCachePath(samplePath, "qov", cache) || !cacheIsCurrent(samplePath, cache))
        return false;
    File file;
    if (file.open(cache, false, false, false, kAnyFileType) != kFileOk)
        return false;
    return readRecord(file, offset, samplePath.extension(), expectedChannels, expectedPoints);
}

bool SampleOverview::readRecord(Stream& stream, int32_t offset, const String& sampleExtension, int32_t expectedChannels,
                                int32_t expectedPoints)
{
    uint8_t bytes[kHeaderBytes];
    if (offset < 0 || stream.seek(offset, false) != kFileOk || stream.read(bytes, kHeaderBytes) != kHeaderBytes)
        return false;
    uint32_t header[7];
    for (int i = 0; i < 7; ++i)
        header[i] = le32(bytes + 4 * i);
    // A magic number that matches only after swapping marks a record in the other byte order; the
    // whole header is then swapped, and the peaks further down as well.
    const bool swapped = header[0] != kMagic;
    if (swapped) {
        for (uint32_t& word : header)
            word = swap32(word);
        if (header[0] != kMagic)
            return false;
    }
    if (header[1] != kVersion && header[1] != kOldVersion)
        return false;
    char stored[kExtensionBytes] = {};
    // In a kOldVersion record the peaks follow the header directly, at byte 28 instead of 36.
    if (header[1] == kVersion) {
        if (stream.read(stored, kExtensionBytes) != kExtensionBytes)
            return false;
        // Ends the string even if the field is full, since strcasecmp needs a terminator.
        stored[kMaxExtension] = 0;
    }
    if (strcasecmp(stored, sampleExtension.c_str()) != 0)
        return false;
    const int32_t storedChannels = static_cast<int32_t>(header[3]);
    const int32_t storedPoints = static_cast<int32_t>(header[4]);
    // Only an overview of this sample's shape is taken: anything else is
    // stale or damaged, and its counts must not size an allocation.
    if (header[2] != 16 || header[6] != kFramesPerPoint || storedChannels != expectedChannels
        || storedPoints != expectedPoints)
        return false;
    // Up to here a refused record leaves the present overview untouched; from here on its peaks
    // are replaced.
    if (!allocate(storedChannels, storedPoints))
        return false;
    const int bytesWanted = peaks.count() * 4;
    std::vector<uint8_t> data(static_cast<size_t>(bytesWanted));
    if (stream.read(data.data(), bytesWanted) != bytesWanted) {
        release();
        return false;
    }
    for (int i = 0; i < peaks.count(); ++i) {
        const uint8_t* p = data.data() + 4 * i;
        uint16_t lo = static_cast<uint16_t>(p[0] | (p[1] << 8));
        uint16_t hi = static_cast<uint16_t>(p[2] | (p[3] << 8));
        // Each half is swapped by itself. Swapping the whole word would exchange minimum and
        // maximum.
        if (swapped) {
            lo = static_cast<uint16_t>((lo >> 8) | (lo << 8));
            hi = static_cast<uint16_t>((hi >> 8) | (hi << 8));
        }
        *peaks.elementAt(i) = lo | (uint32_t{hi} << 16);
    }
    bitsPerValue = 16;
    float rate;
    // The rate travels as the bit pattern of a float, so it is copied rather than converted.
    std::memcpy(&rate, &header[5], sizeof rate);
    sampleRate = rate;
    framesPerPoint = kFramesPerPoint;
    std::memcpy(extension, stored, kExtensionBytes);
    // Set only for an overview that was read; one built from sample data leaves it false.
    loaded = true;
    return true;
}

bool SampleOverview::writeCache(const LocationPath& samplePath) const
{
    LocationPath cache;
    if (!hasPoints() || !sampleCachePath(samplePath, "qov", cache))
        return false;
    // The zero fill pads the extension field, and since at most 7 characters are copied into it,
    // its eighth byte remains a terminator.
    std::vector<uint8_t> bytes(kHeaderBytes + kExtensionBytes + static_cast<size_t>(peaks.count()) * 4, 0);
    uint32_t rateBits;
    std::memcpy(&rateBits, &sampleRate, sizeof rateBits);
    const uint32_t header[7] = {kMagic, kVersion, 16, static_cast<uint32_t>(channels), static_cast<uint32_t>(points),
                                rateBits, static_cast<uint32_t>(framesPerPoint)};
    for (int i = 0; i < 7; ++i)
        putLe32(bytes.data() + 4 * i, header[i]);
    const String ext = samplePath.extension();
    std::strncpy(reinterpret_cast<char*>(bytes.data() + kHeaderBytes), ext.c_str(), kMaxExtension);
    for (int i = 0; i < peaks.count(); ++i)
        putLe32(bytes.data() + kHeaderBytes + kExtensionBytes + 4 * i, *peaks.elementAt(i));
    File file;
    if (file.open(cache, true, true, false, kOverviewType) != kFileOk)
        return false;
    const bool written = file.write(bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
    return file.close() != 0 && written;
}
