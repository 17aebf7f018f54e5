#pragma once

#include "gp/File.h"

#include <cstdint>

// Coding of one frame of a wave's data in a GigaStudio container.
enum GigaFrameMode : uint32_t {
    kGigaFrameRaw = 0,          // left s16, right s16
    kGigaFrameLeftCoded = 1,    // left code (s8), right s16
    kGigaFrameRightCoded = 256, // left s16, right code (s8)
    kGigaFrameBothCoded = 257,  // left code (s8), right code (s8)
};

// One frame of a wave's data as the container reader lists it, in wave
// order. Raw 16-bit values are stored least significant byte first.
struct GigaFrame {
    uint32_t mode = kGigaFrameRaw;
    uint32_t dataBytes = 0;   // coded bytes of the frame
    uint32_t dataOffset = 0;  // file position of the frame's first coded byte
    uint32_t sampleCount = 0; // sample values over all channels
    // Decoder state at the frame's first sample frame.
    int16_t leftDelta = 0;
    int16_t leftValue = 0;
    int16_t rightDelta = 0;
    int16_t rightValue = 0;
};

// What a wave-pool file needs of the DLS/GigaStudio container reader.
class WaveSegmentSource {
public:
    virtual ~WaveSegmentSource() = default;

    // Reads the container's collection: 0 loaded, 2 loaded with unsupported
    // tags skipped; anything else is a failure.
    virtual int load(const LocationPath& containerPath) = 0;
    virtual int waveCount() const = 0;
    virtual int waveChannels(int wave) const = 0;
    virtual const char* waveName(int wave) const = 0;
    // Lists the frames of one wave; false when no collection is loaded or
    // the container cannot be read.
    virtual bool scanCompressedWave(int wave) = 0;
    virtual int frameCount() const = 0;
    virtual const GigaFrame& frame(int index) const = 0;
};

// A read-only File that presents one wave of a GigaStudio container as
// plain interleaved 16-bit stereo sample bytes, decoding coded frames as it
// reads. Positions given to seek() count those output bytes; tell() reports
// the coded position.
class WavePoolFile : public File {
public:
    static constexpr int kScratchSize = 8192;

    explicit WavePoolFile(WaveSegmentSource* reader = nullptr, int waveIndex = -1)
        : mReader(reader), mWaveIndex(waveIndex) {}
    ~WavePoolFile() override;

    void setReader(WaveSegmentSource* reader) { mReader = reader; }

    // Opens the wave a GigaStudio sample location names: 9 for write,
    // create or random access and for entries that are not samples; 2 when
    // the location, container or wave cannot be used; else as File::open.
    int open(const LocationPath& location, bool write, bool create, bool randomAccess, TypeCode typeCode) override;
    uint32_t tell() override;
    // Moves to an output byte position: from the start, or relative to the
    // current one. 4 when the target lies outside the wave (the position is
    // then clamped to its start or end).
    int seek(int32_t offset, bool fromCurrent) override;
    int close() override;
    // Decoded sample bytes; any count, also parts of a stereo frame.
    int read(void* buffer, int count, int reserved = 0) override;

    int waveIndex() const { return mWaveIndex; }
    int channelCount() const { return mChannelCount; }
    int64_t codedPosition() const { return mCodedPosition; }

private:
    static int codedFrameBytes(uint32_t mode);
    static int64_t outputLength(const GigaFrame& frame);

    // Brings the file position and the decoder to mCodedPosition, starting
    // the walk at segment `from` whose coded start is `fromStart`.
    bool resync(int from, int64_t fromStart);
    bool resyncFromStart() { return resync(0, 0); }
    // One coded frame into four output bytes.
    void decodeFrame(uint32_t mode, const unsigned char* in, unsigned char* out);
    int64_t outputPosition() const;

    WaveSegmentSource* mReader = nullptr;
    int mWaveIndex = -1;
    int mChannelCount = 0;
    int64_t mCodedPosition = 0;
    int64_t mSegmentBytesLeft = 0;
    int mCurrentSegment = -1;
    int64_t mSegmentStart = 0;
    // Wrapping arithmetic: damaged data may run the decoder far out of range.
    uint32_t mLeftValue = 0;
    uint32_t mLeftSlope = 0;
    uint32_t mRightValue = 0;
    uint32_t mRightSlope = 0;
    // The unread part of a stereo frame that a read or seek split.
    unsigned char mHeld[4] = {};
    int mHeldOffset = 0;
    int mHeldCount = 0;
    unsigned char mScratch[kScratchSize] = {};
};
