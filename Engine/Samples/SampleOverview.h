#pragma once

#include "gp/TypedArray.h"

#include <cstdint>

class LocationPath;
class Stream;
class String;

// A sample's waveform overview: the minimum and maximum of every
// framesPerPoint frames per channel as 16-bit values, with the overview
// cache file ("qov") that keeps it beside the sample file.
class SampleOverview {
public:
    static constexpr uint32_t kMagic = 0x0040179F;
    static constexpr uint32_t kVersion = 0x110;
    static constexpr uint32_t kOldVersion = 0x100; // without the extension field
    static constexpr int32_t kFramesPerPoint = 128;
    static constexpr int kHeaderBytes = 28;
    static constexpr int kExtensionBytes = 8;
    static constexpr int kMaxExtension = 7;

    struct Peak {
        int16_t minimum;
        int16_t maximum;
    };

    SampleOverview() = default;
    SampleOverview(const SampleOverview&) = delete;
    SampleOverview& operator=(const SampleOverview&) = delete;

    bool hasPoints() const { return peaks.count() > 0; }
    // Point p of channel c.
    Peak peak(int32_t p, int32_t c) const;
    void setPeak(int32_t p, int32_t c, Peak value);
    // Allocates zero-filled points for the shape; false when it cannot.
    bool allocate(int32_t channelCount, int32_t pointCount);
    void release();

    // Reads the overview cache of the sample file at samplePath, from
    // offset. Refused (false) when there is none, when it is older than the
    // sample file, damaged, made for a sample file of another extension, or
    // of another shape than expectedChannels x expectedPoints.
    bool readCache(const LocationPath& samplePath, int32_t offset, int32_t expectedChannels, int32_t expectedPoints);
    // The same checks on a record inside an open stream (a container entry),
    // for a sample file of the given extension.
    bool readRecord(Stream& stream, int32_t offset, const String& sampleExtension, int32_t expectedChannels,
                    int32_t expectedPoints);
    // Writes the record as the overview cache of the sample file at
    // samplePath; false when nothing was written.
    bool writeCache(const LocationPath& samplePath) const;

    int32_t bitsPerValue = 0;
    int32_t channels = 0;
    int32_t points = 0;
    float sampleRate = 0.0f;
    int32_t framesPerPoint = kFramesPerPoint;
    bool loaded = false;
    char extension[kExtensionBytes] = {};
    TypedArray<uint32_t> peaks;
};

// Where the cache of kind "qov" or "qac" of a sample file lies: beside it,
// the extension replaced. False for samples that are not plain files.
bool sampleCachePath(const LocationPath& samplePath, const char* kind, LocationPath& cache);
// Whether a cache file exists and is not older than its sample file.
bool cacheIsCurrent(const LocationPath& samplePath, const LocationPath& cache);
