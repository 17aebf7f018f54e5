#pragma once

#include "Engine/Samples/ChannelData.h"
#include "Engine/Samples/LoopRecord.h"
#include "Engine/Samples/SampleOverview.h"
#include "Engine/Samples/SliceMarkerList.h"
#include "gp/File.h"
#include "gp/LocationPath.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class Sf2File;
class Stream;

// Sample data formats in memory.
enum SampleFormat : int32_t {
    kSampleNoData = 0,
    kSample16Bit = 1,
    kSample24Bit = 2, // packed, little-endian
    kSampleFloat = 3,
};

// The file kinds a reader recognised.
enum SampleFileType : int32_t {
    kFileTypeNone = 0,
    kFileTypeWav = 1,
    kFileTypeAiff = 2,
    kFileTypeRex = 3,
    kFileTypeRx2 = 4,
    kFileTypeSnd = 5,
};

// Result codes of loading a sample and of every reader.
enum SampleLoadResult : int {
    kLoadOk = 0,
    kLoadCannotOpen = 1,
    kLoadDamaged = 2,      // a required chunk missing or short, no frames, a bad rate
    kLoadUnsupported = 3,  // channel count, bit depth or compression not taken
    kLoadNoMemory = 4,     // also every failure of the conversion
    kLoadWrongFormat = 5,  // not this reader's format; the dispatcher tries others
    kLoadNotAFile = 6,     // a folder, a named pipe, a device stands where the file should be
};

// Sample rates a file may state.
constexpr int32_t kMinSampleRate = 1000;
constexpr int32_t kMaxSampleRate = 1000000;
// Frames per channel a sample may hold (the channel blocks add their room).
constexpr int64_t kMaxSampleFrames = INT32_MAX - 2 * kChannelRoomFrames;

// One loaded sample file, shared by the zones that play it through the
// sample pool's reference counts: its location, the facts the reader found
// in the file, the decoded audio of one or two channels in one of three
// formats, and the analysis lists.
//
// Samples are created, filled and destroyed on the user-interface thread;
// the audio thread only reads the channel data and the fields that describe
// it (format, frames, channels, pitchFactor, loops), which change only while
// no voice plays the sample.
class Sample {
public:
    Sample() = default;
    virtual ~Sample();
    Sample(const Sample&) = delete;
    Sample& operator=(const Sample&) = delete;

    // Played from disk rather than held whole in memory.
    bool isStreamed() const { return streamLimit > 0; }
    // Frames of each channel the memory holds, from firstFrameInMemory()
    // on: all of them, or, for a streamed sample that streams, only its
    // head (the preload from the zone's sample start on, and a few frames
    // more). Frames elsewhere come from the file.
    int32_t framesInMemory() const;
    // The frame that the memory's first frame is (frame0 of every channel):
    // 0, or a head's first frame, the zone's sample start.
    int32_t firstFrameInMemory() const { return mFirstInMemory; }
    bool holdsWhole() const { return framesInMemory() >= frameCount; }
    // Whether the memory holds the file's frames unchanged, so that they
    // may be read from the file instead: a plain file, one or two
    // channels, at its own depth (16, 24 or float) and rate.
    bool framesMatchFile() const;
    // The same file loaded whole into a sample of its own, or null when it
    // no longer loads (user-interface thread).
    std::unique_ptr<Sample> wholeCopy() const;

    // Bytes of sample memory: at the in-memory format, or at the file's bit
    // depth with atFileDepth; a streamed sample counts its resident part.
    int64_t memorySize(bool atFileDepth) const;

    // Allocates zero-filled, locked channel blocks for frames at the format
    // the depth selects (16, 24 or 32 bits; any other depth allocates
    // nothing) and records the facts. Zero-filled, they never get huge
    // pages, unlike the blocks a file's frames are converted into. A block
    // the heap refuses stays unallocated: channelsReady() tells.
    int allocateData(int channels, int bits, float rate, int32_t frames);
    // Every channel of the current format holds data.
    bool channelsReady() const;
    // Releases all six channel blocks; format, frames and channels become 0.
    void releaseChannelData();

    ChannelData& channel(int format, int slot);
    const ChannelData& channel(int format, int slot) const;

    // Loads the sample at location (any location class): picks the reader by
    // class (ContainerSampleReader), extension and content (WavReader,
    // AiffReader, RexReader, SndReader). With loadData false only the
    // headers are read. Answers a SampleLoadResult; the path is stored only
    // on success, and a refused file leaves the sample empty (no frames,
    // channels, format or data, whatever an earlier load left).
    int loadFromFile(const LocationPath& location, bool loadData, int32_t preloadStart);

    // What every reader does once a header passed its checks: no data and
    // no frames until the conversion fills them.
    void prepareForHeader();
    // Every file loop reset to "no loop".
    void clearFileLoops();
    // Releases the data after a failed conversion and answers kLoadDamaged
    // for damage, kLoadNoMemory for anything else.
    int failConversion(int code);

    // Frame of one channel as a 16-bit value: 24-bit data lose their low
    // byte, float data are clamped to -1..1 and scaled by 32767; 0 for a
    // channel without data. frame lies within 0..frameCount-1.
    int16_t frameAsInt16(int32_t frame, int32_t channel) const;
    // Frames first .. first + count - 1 of both channels as frameAsInt16
    // reads them, from the memory and, for a streamed sample past its head,
    // from the file (0 where neither holds them). User-interface thread.
    void framesAsInt16(int32_t first, int32_t count, std::vector<int16_t> (&out)[2]) const;
    // Runs the transient slicer over the channels into transientSlices; 0,
    // or the format when it is unknown.
    int detectTransientSlices(int32_t mode);
    // Builds the table of zero crossings when missing (a streamed sample's
    // from its whole file); whether the table exists afterwards.
    bool ensureZeroCrossings();

    // Makes the overview valid: from the overview cache while it is current,
    // else built from the data and written to the cache.
    void loadOverview();
    // Runs the period slicer over channel 0 into periodSlices; 0, or the
    // format when it is unknown.
    int detectBeatSlices(AnalysisProgress* progress);
    // The period slices from the analysis cache, when that is current and
    // made for a sample of this length.
    bool readAnalysisCache();
    // Writes the period slices beside the sample file, in frames of the file.
    void writeAnalysisCache();

    LocationPath path;         // where it was loaded from; the pool's key
    int32_t fileType = kFileTypeNone;
    Sf2File* sf2Cache = nullptr; // the pool's SoundFont 2 header cache
    int32_t streamLimit = 0;   // bytes kept in memory when streamed; 0 = all
    bool bigEndian = false;    // byte order of the frames in the file
    int32_t preloadStart = 0;  // first frame of a streamed sample's resident part
    int32_t dataOffset = 0;    // file position of frame 0
    ChannelData16 data16[2];
    ChannelData24 data24[2];
    ChannelDataFloat dataFloat[2];
    int32_t format = kSampleNoData;
    int32_t bitsPerSample = 0; // of the file
    int32_t sampleRate = 0;    // Hz; the target rate once converted at load
    int32_t targetRate = 0;    // engine rate the data are prepared for; 0 = keep
    bool asFloat = false;      // store every depth as 32-bit float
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
    SampleOverview overview;

private:
    // After a streamed load: releases every frame outside the preload. A
    // SampleLoadResult.
    int keepStreamedHead();
    // Reads the location with the reader of its class (and, for a plain
    // file, of its extension or content). A SampleLoadResult.
    int readByClass(const LocationPath& location, bool loadData);
    // What a refused load leaves: an empty sample.
    void forgetFile();
    // Frames from .. to - 1 of the open file fd into out, at their index
    // from first, as framesAsInt16 gives them.
    void readFileFrames(int fd, int64_t from, int64_t to, int32_t first, std::vector<int16_t> (&out)[2]) const;

    int32_t mFirstInMemory = 0;
};

// One container file kept open during a patch load, with the location it
// was opened for (empty: the slot is free).
struct OpenFileSlot {
    File file;
    LocationPath path;
};

constexpr int kOpenFileSlots = 8;
// The container files that stay open while a patch loads, so that the
// entries of one container share one open file. User-interface thread only.
extern OpenFileSlot openFileSlots[kOpenFileSlots];
extern bool keepFilesOpen;
// Clears keepFilesOpen and closes and empties every slot.
void closeOpenFiles();

// What stands at the file a location is read from: the location itself,
// or the container file that holds it. Missing also for a location read
// from no file (an AKAI device, nothing).
platform::FileKind locationFileKind(const LocationPath& location);

// Opens location for a reader: through the open container slot kept for
// that location, or else through `own`. Answers kLoadOk with `stream` set,
// or kLoadCannotOpen.
int openSampleStream(const LocationPath& location, File& own, Stream*& stream);

// Runs read(stream) on the stream openSampleStream gives; kLoadCannotOpen
// when there is none.
template <class Read>
int readAtLocation(const LocationPath& location, Read read)
{
    File own;
    Stream* stream = nullptr;
    const int opened = openSampleStream(location, own, stream);
    return opened == kLoadOk ? read(*stream) : opened;
}

// The open file of a container for the entries of a patch being loaded:
// with keepFilesOpen, the slot that holds it open already or a free slot
// that opens it (a slot whose open fails is freed again, so that one failure
// does not refuse every later entry); else, or with every slot taken, the
// temporary file. Null when the container cannot be opened.
Stream* openContainerFile(const LocationPath& container, File& temporary);

// Moves to a file's start inside the stream; false when it lies outside.
bool seekToOffset(Stream& stream, uint32_t byteOffset);
