#pragma once

#include "Engine/LoopRecord.h"
#include "Engine/SliceMarkerList.h"
#include "gp/LocationPath.h"

#include <cstdint>

// Sample data formats in memory.
enum SampleFormat : int32_t {
    kSampleNoData = 0,
    kSample16Bit = 1,
    kSample24Bit = 2, // packed, little-endian
    kSampleFloat = 3,
};

// One loaded sample file, shared by the zones that play it through the
// sample pool's reference counts. This holds what the instrument model uses:
// the location, the facts the reader found and the analysis lists; the
// samples subsystem adds the channel data and the readers.
class Sample {
public:
    Sample() = default;
    virtual ~Sample() = default;
    Sample(const Sample&) = delete;
    Sample& operator=(const Sample&) = delete;

    // Played from disk rather than held whole in memory.
    bool isStreamed() const { return streamLimit > 0; }

    // Bytes of sample memory: at the in-memory format, or at the file's bit
    // depth with atFileDepth; a streamed sample counts its resident part.
    int64_t memorySize(bool atFileDepth) const;

    LocationPath path;         // where it was loaded from; the pool's key
    int32_t fileType = 0;      // 0 none, 1 WAV, 2 AIFF, 3 REX, 4 RX2, 5 SND
    int32_t streamLimit = 0;   // bytes kept in memory when streamed; 0 = all
    int32_t preloadStart = 0;  // first frame of a streamed sample's resident part
    int32_t format = kSampleNoData;
    int32_t bitsPerSample = 0; // of the file
    int32_t sampleRate = 0;    // of the file, Hz
    int32_t targetRate = 0;    // engine rate the data are prepared for
    int32_t frameCount = 0;
    int32_t channelCount = 0;
    int16_t rootKey = 0;
    float tempo = 0.0f;        // stated by REX files
    // File rate over target rate applied while loading; stored slice
    // positions are divided by it.
    double loadRatio = 1.0;
    double pitchFactor = 1.0;
    int32_t poolIndex = -1;
    LoopRecord fileLoops[kLoopRecords];

    SliceMarkerList zeroCrossings;   // rising zero crossings of channel 0
    SliceMarkerList periodSlices;
    SliceMarkerList transientSlices;
    SliceMarkerList rexSlices;
};
