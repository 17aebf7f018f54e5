#pragma once

#include "Engine/Samples/LoopRecord.h"
#include "gp/MemoryBlock.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

class ChannelData;
class Stream;

// Progress of a long analysis, shown to the user: update answers false when
// the user cancelled.
class AnalysisProgress {
public:
    virtual ~AnalysisProgress() = default;
    virtual bool update(double fraction) = 0;
};

// Transient slicing modes (other values analyse as kTransientWindow512).
enum TransientMode : int32_t {
    kTransientAutomatic = 0,
    kTransientWindow256 = 1,
    kTransientWindow512 = 2,
    kTransientWindow1024 = 3,
    kTransientWindow2048 = 4,
};

// An ordered series of slice markers over one piece of sample material: each
// marker is a frame position with a 32-bit flags word, and the list records
// the material's length in frames. Zones keep the user's slices in one;
// samples keep analysis results (zero crossings, period and transient
// slices). A list without data reads as an empty list of length 0.
//
// The markers live in one aligned block of sample memory laid out as 32-bit
// words: length, count, then position and flags of each marker, then one
// spare pair. The audio thread reads positions through the nearest-marker
// searches while the user-interface thread leaves the list alone.
class SliceMarkerList {
public:
    // Chunk form, stored in analysis caches and monolith sample entries.
    static constexpr uint32_t kChunkMagic = 166321;
    static constexpr uint32_t kChunkVersion = 272;
    static constexpr size_t kChunkHeaderBytes = 16;
    static constexpr int32_t kMaxMarkers = (INT32_MAX - 32) / 8;

    enum ReadResult : int {
        kReadOk = 0,
        kReadBadHeader = 2,  // short header, or the magic in neither byte order
        kReadBadVersion = 3,
        kReadTruncated = 4,  // fewer marker bytes than the header's count
        kReadNoMemory = 5,
    };

    // Snap modes of the nearest-marker searches.
    enum SnapMode : int {
        kSnapNearest = 0,
        kSnapNext = 1,
        kSnapPrevious = 2,
    };

    // Marker flag: inserted only to mark a zone's sample start or end.
    static constexpr int32_t kRegionBoundFlag = 2;

    SliceMarkerList();
    SliceMarkerList(const SliceMarkerList&) = delete;
    SliceMarkerList& operator=(const SliceMarkerList&) = delete;

    bool hasData() const { return mWords != nullptr; }
    int32_t count() const { return mWords ? mWords[1] : 0; }
    int32_t length() const { return mWords ? mWords[0] : 0; }
    void setLength(int32_t frames);
    // Position and flags of marker i, the index clamped to 0..count-1; 0 for
    // a list without markers. The render asks for these per slice and per
    // search step, so they read the words directly.
    int32_t position(int32_t i) const { return markerWord(i, 0); }
    int32_t flags(int32_t i) const { return markerWord(i, 1); }

    void release();
    // count markers at (0, 0) over material of length frames. False, leaving
    // the list without data, when count is negative or too large or the
    // memory cannot be had.
    bool resize(int32_t count, int32_t length);
    // Write one marker; an index outside 0..count-1 changes nothing.
    void setPosition(int32_t i, int32_t position);
    void setFlags(int32_t i, int32_t flags);

    // Adds a marker at position before the first later marker, dropping the
    // markers flagged kRegionBoundFlag when dropSkipped. Answers the index of
    // the marker at position (hit tells whether it existed already); -1 when
    // the position lies after the last kept marker or the list is empty, in
    // which case nothing is added (the dropped markers stay dropped).
    int32_t insert(int32_t position, bool& hit, bool dropSkipped);
    // Merges the other list's markers into this one in position order; at an
    // equal position one marker remains, with the other's flags when
    // takeOtherFlags. This list's length stays.
    void merge(const SliceMarkerList& other, bool takeOtherFlags);
    // The zone's loops (mode 3 and above) in marker indices, into out
    // (kLoopRecords of them: a list's sliceLoops, or records computed aside
    // for it); the ninth record is cleared.
    void mapLoops(const LoopRecord* loops, LoopRecord* out) const;
    // Every position divided, truncated toward zero and kept within the
    // 32-bit range; a divisor that is not a positive finite number changes
    // nothing.
    void scale(double divisor);

    // Index of the marker near position (a list that is not empty, position
    // within 0..length), starting from a proportional guess.
    int32_t nearestMarker(int32_t position, int mode) const;
    // The same, starting from startIndex (the index found last). A marker
    // at the position itself is the answer in every mode; an empty list
    // answers -1.
    int32_t nearestMarkerIndex(int32_t position, int32_t startIndex, int mode) const;

    // Markers at 0, at every crossing of values (rising for direction 1 and
    // above, falling below 1) at least minDistance frames after the previous
    // one, and at frames. No data without values.
    void detectZeroCrossings(const float* values, int32_t frames, int32_t minDistance, int32_t direction);

    // Replaces the list by the transient slices of the material: markers at
    // 0, at every segment boundary and at the end, each with its onset value
    // (0..1) as the float bit pattern of its flags. A repeated call with the
    // mode of the last successful analysis does nothing while the list has
    // data. Missing or empty channels leave the list as it was.
    void detectTransients(const ChannelData* left, const ChannelData* right, int32_t mode);
    // Replaces the list by slices that step through the material by its
    // strongest period of 5 to 30 ms (at sampleRate), each marker's flags the
    // RMS level of its slice as a float bit pattern. Missing or empty
    // channels, and a cancel through progress, leave the list without data.
    void detectPeriod(const ChannelData* channel, AnalysisProgress* progress);
    // A marker's flags read as the float the slicers store there.
    float flagsAsFloat(int32_t i) const;

    // The chunk (16 + 8 x count bytes, little-endian) and its reader, which
    // takes either byte order. A failed read leaves the list without data.
    std::vector<uint8_t> toChunk() const;
    int readChunk(const uint8_t* data, size_t size);
    // The chunk written at the stream's position with one write: 0, or
    // kFileSystemError when the stream took fewer bytes.
    int writeBinary(Stream& stream) const;
    // The chunk read from offset; a count beyond the stream's end is refused
    // before anything is allocated.
    int readBinary(Stream& stream, int32_t offset);

    // Raw marker words for the render: position k at [2 + 2k], flags at
    // [3 + 2k]; null without data.
    const int32_t* markerWords() const { return hasData() ? words() : nullptr; }

    float sampleRate = 44100.0f;
    int32_t startMarkerIndex = -1;
    int32_t endMarkerIndex = -1;
    int32_t lastTransientMode = -1;
    LoopRecord sliceLoops[kLoopRecords];

private:
    struct Marker {
        int32_t position;
        int32_t flags;
    };

    int32_t* words() const { return mWords; }
    // Word `field` (0 position, 1 flags) of marker i, the index clamped.
    int32_t markerWord(int32_t i, int32_t field) const
    {
        const int32_t n = count();
        if (n <= 0)
            return 0;
        i = i < 0 ? 0 : (i > n - 1 ? n - 1 : i);
        return std::atomic_ref<int32_t>(mWords[2 + 2 * i + field]).load(std::memory_order_relaxed);
    }
    void assign(const std::vector<Marker>& markers, int32_t length);

    AlignedMemoryBlock mBlock{true};
    // The block's aligned data while it has any: the accessors above read
    // it without a call through the block.
    int32_t* mWords = nullptr;
};
