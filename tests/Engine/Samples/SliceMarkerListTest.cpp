/*
 * The tests cover a list of slice markers, each a position with flags, and the binary chunk it is
 * stored as. A list without data reads as empty, and a failed resize or read leaves it in that
 * state instead of keeping the old markers. The two fill() helpers set up a list,
 * markerPositions() reads it back for comparison, and BytesStream stands in for a file when a
 * chunk goes through a stream. The fixture's fake memory outlives the lists, which are locals of
 * the test bodies, and lets tests count blocks or refuse them.
 */
#include "Engine/Samples/SliceMarkerList.h"

#include "gp/Stream.h"
#include "support/FakeSampleMemory.h"
#include "support/SliceMarkers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// A stream over bytes in memory; a write limit stands for a full disk.
class BytesStream : public Stream {
public:
    int open(const LocationPath&, bool, bool, bool, TypeCode) override { return kFileOk; }
    bool isOpen() override { return true; }
    uint32_t tell() override { return mPosition; }
    int seek(int32_t offset, bool fromCurrent) override
    {
        // The sum is taken in 64 bits so that it can't wrap. The position right at the end is
        // allowed, as appending needs it; a refused seek leaves the position alone.
        const int64_t to = (fromCurrent ? mPosition : 0) + int64_t(offset);
        if (to < 0 || to > int64_t(bytes.size()))
            return kFilePositionNotSet;
        mPosition = uint32_t(to);
        return kFileOk;
    }
    uint32_t size() override { return uint32_t(bytes.size()); }
    int close() override { return 1; }
    bool atEnd() override { return mPosition >= bytes.size(); }
    int read(void* buffer, int count, int) override
    {
        // At the end this gives a short count or 0, never an error, so the reader has to compare
        // the count with what it asked for.
        const int n = std::max(0, std::min(count, int(bytes.size()) - int(mPosition)));
        std::memcpy(buffer, bytes.data() + mPosition, size_t(n));
        mPosition += uint32_t(n);
        return n;
    }
    int write(const void* buffer, int count) override
    {
        // The limit is a budget for all writes together: once it is used up, each further write
        // returns 0.
        const int n = std::min(count, writeLimit);
        const auto* p = static_cast<const uint8_t*>(buffer);
        // Bytes are inserted, not overwritten, so anything after the position moves back. The
        // tests write only at the end, where this equals appending.
        bytes.insert(bytes.begin() + mPosition, p, p + n);
        mPosition += uint32_t(n);
        writeLimit -= n;
        return n;
    }

    std::vector<uint8_t> bytes;
    int writeLimit = 1 << 30;

private:
    uint32_t mPosition = 0;
};

struct SliceMarkerListTest : ::testing::Test {
    FakeSampleMemoryScope memory;
};

void fill(SliceMarkerList& list, std::initializer_list<std::pair<int32_t, int32_t>> markers, int32_t length)
{
    // A failed ASSERT returns from this helper only; the calling test goes on with a list that has
    // no data.
    ASSERT_TRUE(list.resize(int32_t(markers.size()), length));
    int32_t i = 0;
    for (const auto& m : markers) {
        list.setPosition(i, m.first);
        // The index moves on here, after both the position and the flags of the marker have been
        // set.
        list.setFlags(i++, m.second);
    }
}

// The flags stay as resize() left them, so tests that depend on flags use the overload with pairs.
void fill(SliceMarkerList& list, std::initializer_list<int32_t> positions, int32_t length = 10000)
{
    ASSERT_TRUE(list.resize(int32_t(positions.size()), length));
    int32_t i = 0;
    for (int32_t p : positions)
        list.setPosition(i++, p);
}

TEST_F(SliceMarkerListTest, NewListHasNoDataAndReadsEmpty)
{
    SliceMarkerList list;
    EXPECT_FALSE(list.hasData());
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.length(), 0);
    EXPECT_EQ(list.position(3), 0);
    EXPECT_EQ(list.sampleRate, 44100.0f);
    EXPECT_EQ(list.startMarkerIndex, -1);
    EXPECT_EQ(list.sliceLoops[8].loopTuning, 1.0f);
}

TEST_F(SliceMarkerListTest, IndexesAreClampedOrIgnored)
{
    SliceMarkerList list;
    fill(list, {{10, 1}, {20, 2}}, 100);
    // Reading clamps the index to the nearest marker, while writing to an index outside the list
    // does nothing: with two markers, index 2 is already outside.
    EXPECT_EQ(list.position(-5), 10);
    EXPECT_EQ(list.position(99), 20);
    list.setPosition(2, 999);
    list.setFlags(-1, 999);
    EXPECT_EQ(markerPositions(list), (std::vector<int32_t>{10, 20}));
    EXPECT_FALSE(list.resize(-1, 5));
    // The refused size also costs the list the markers it had.
    EXPECT_FALSE(list.hasData());
}

// The readers go straight to the marker words: they must follow the list's
// memory through every release and new allocation.
TEST_F(SliceMarkerListTest, ReadsFollowTheListThroughReleaseAndResize)
{
    SliceMarkerList list;
    fill(list, {{10, 1}, {20, 2}}, 100);
    EXPECT_EQ(list.flags(-1), 1);
    EXPECT_EQ(list.flags(7), 2);
    list.release();
    EXPECT_FALSE(list.hasData());
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.length(), 0);
    EXPECT_EQ(list.position(0), 0);
    EXPECT_EQ(list.flags(0), 0);
    EXPECT_EQ(list.markerWords(), nullptr);
    // Without data there is nowhere to keep a length or a marker, so the setters have no effect.
    list.setLength(50);
    list.setPosition(0, 5);
    EXPECT_EQ(list.length(), 0);

    fill(list, {{7, 3}, {8, 4}, {9, 5}}, 60);
    EXPECT_EQ(list.count(), 3);
    EXPECT_EQ(list.length(), 60);
    EXPECT_EQ(markerPositions(list), (std::vector<int32_t>{7, 8, 9}));
    EXPECT_EQ(list.flags(2), 5);
    ASSERT_NE(list.markerWords(), nullptr);
    // Two words come before the markers and each marker takes two, so the position of marker 2 is
    // word 2 + 2 * 2 = 6.
    EXPECT_EQ(list.markerWords()[2 + 2 * 2], 9);

    const uint8_t emptyChunk[16] = {0xB1, 0x89, 0x02, 0, 0x10, 0x01, 0, 0, 0, 0, 0, 0, 40, 0, 0, 0};
    ASSERT_EQ(list.readChunk(emptyChunk, sizeof emptyChunk), SliceMarkerList::kReadOk);
    // A chunk with no markers still gives a list with data, which can hold a length; this differs
    // from a released list, though both count 0.
    EXPECT_TRUE(list.hasData());
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.length(), 40);
    EXPECT_EQ(list.position(0), 0);

    EXPECT_FALSE(list.resize(-1, 5));
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.length(), 0);
    EXPECT_EQ(list.markerWords(), nullptr);
}

TEST_F(SliceMarkerListTest, ChunkRoundTripInBothByteOrders)
{
    SliceMarkerList list;
    // The negative position and the flags with four different bytes would show a lost sign or a
    // wrong byte order.
    fill(list, {{0, 0}, {1200, 2}, {-5, 7}, {48000, 0x12345678}}, 48000);
    std::vector<uint8_t> chunk = list.toChunk();
    // The header takes 16 bytes and each marker 8, so four markers make 48.
    ASSERT_EQ(chunk.size(), 16u + 4 * 8);
    EXPECT_EQ(chunk[0], 0xB1);
    EXPECT_EQ(chunk[1], 0x89);
    EXPECT_EQ(chunk[2], 0x02);
    EXPECT_EQ(chunk[4], 0x10);
    EXPECT_EQ(chunk[5], 0x01);

    SliceMarkerList back;
    ASSERT_EQ(back.readChunk(chunk.data(), chunk.size()), SliceMarkerList::kReadOk);
    // Reversing every 4-byte word gives the chunk as a machine of the other byte order would store
    // it. The reader gets no hint and has to tell from the header.
    std::vector<uint8_t> swapped = chunk;
    for (size_t i = 0; i < swapped.size(); i += 4)
        std::swap(swapped[i], swapped[i + 3]), std::swap(swapped[i + 1], swapped[i + 2]);
    SliceMarkerList fromSwapped;
    ASSERT_EQ(fromSwapped.readChunk(swapped.data(), swapped.size()), SliceMarkerList::kReadOk);
    for (const SliceMarkerList* l : {&back, &fromSwapped}) {
        EXPECT_EQ(l->length(), 48000);
        EXPECT_EQ(markerPositions(*l), markerPositions(list));
        EXPECT_EQ(l->flags(1), 2);
        EXPECT_EQ(l->flags(3), 0x12345678);
    }
}

TEST_F(SliceMarkerListTest, ChunkOfAnEmptyListReadsBack)
{
    SliceMarkerList empty;
    // A list that never had data still writes a full header, so the result can be read back.
    std::vector<uint8_t> chunk = empty.toChunk();
    ASSERT_EQ(chunk.size(), 16u);
    SliceMarkerList back;
    EXPECT_EQ(back.readChunk(chunk.data(), chunk.size()), SliceMarkerList::kReadOk);
    EXPECT_EQ(back.count(), 0);
}

TEST_F(SliceMarkerListTest, BadChunksAreRefusedAndLeaveNoData)
{
    SliceMarkerList list;
    fill(list, {1, 2, 3});
    std::vector<uint8_t> good = list.toChunk();

    // The word is written little-endian at the offset into a good chunk of 16 + 3 * 8 = 40 bytes,
    // and size is what the reader is told. The rows with 166321 put back the value already there
    // and test only the shorter size.
    struct Case {
        const char* what;
        size_t offset;
        uint32_t word;
        size_t size;
        int result;
    };
    // A count of 4 needs 48 bytes where 40 are given. The extreme counts guard the size
    // calculation: 0x80000000 * 8 is 0 in 32 bits and would seem to fit.
    const Case cases[] = {
        {"short header", 0, 166321, 12, SliceMarkerList::kReadBadHeader},
        {"bad magic", 0, 0xDEADBEEF, good.size(), SliceMarkerList::kReadBadHeader},
        {"version 273", 4, 273, good.size(), SliceMarkerList::kReadBadVersion},
        {"count beyond the data", 8, 4, good.size(), SliceMarkerList::kReadTruncated},
        {"negative count", 8, 0x80000000u, good.size(), SliceMarkerList::kReadTruncated},
        {"huge count", 8, 0x7FFFFFFFu, good.size(), SliceMarkerList::kReadTruncated},
        {"marker bytes cut", 0, 166321, good.size() - 1, SliceMarkerList::kReadTruncated},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = good;
        for (int b = 0; b < 4; ++b)
            bytes[c.offset + b] = uint8_t(c.word >> (8 * b));
        SliceMarkerList target;
        // The target starts with markers of its own, so the check below proves that a refused
        // chunk removes them.
        fill(target, {5, 6});
        EXPECT_EQ(target.readChunk(bytes.data(), c.size), c.result) << c.what;
        EXPECT_FALSE(target.hasData()) << c.what;
    }
    EXPECT_EQ(memory.system.liveBlocks(), 1u); // only the source list
    SliceMarkerList target;
    EXPECT_EQ(target.readChunk(nullptr, 100), SliceMarkerList::kReadBadHeader);
}

TEST_F(SliceMarkerListTest, ChunkThroughAStreamAtAnOffset)
{
    SliceMarkerList list;
    fill(list, {{0, 0}, {700, 2}, {1400, 0}}, 1400);
    BytesStream stream;
    stream.bytes = {1, 2, 3, 4, 5};
    ASSERT_EQ(stream.seek(5, false), kFileOk);
    // Writing starts at the stream's current position, while readBinary() is given its offset from
    // the start.
    EXPECT_EQ(list.writeBinary(stream), 0);
    EXPECT_EQ(stream.size(), 5u + 16 + 24);
    SliceMarkerList back;
    EXPECT_EQ(back.readBinary(stream, 5), SliceMarkerList::kReadOk);
    EXPECT_EQ(markerPositions(back), (std::vector<int32_t>{0, 700, 1400}));
    EXPECT_EQ(back.flags(1), 2);
    // One byte too far, the header no longer matches; 1000 and -1 lie outside the stream. All
    // three give the same result.
    EXPECT_EQ(back.readBinary(stream, 6), SliceMarkerList::kReadBadHeader);
    EXPECT_EQ(back.readBinary(stream, 1000), SliceMarkerList::kReadBadHeader);
    EXPECT_EQ(back.readBinary(stream, -1), SliceMarkerList::kReadBadHeader);

    // A count that promises more than the stream holds is refused up front.
    stream.bytes[5 + 8] = 0xFF;
    stream.bytes[5 + 9] = 0xFF;
    stream.bytes[5 + 10] = 0xFF;
    stream.bytes[5 + 11] = 0x0F;
    // The count now reads 0x0FFFFFFF, which would need 2147483640 bytes of markers where the
    // stream has 24.
    EXPECT_EQ(back.readBinary(stream, 5), SliceMarkerList::kReadTruncated);
    EXPECT_FALSE(back.hasData());

    BytesStream full;
    // The chunk is 40 bytes long, so the stream runs full halfway and the short write has to be
    // reported.
    full.writeLimit = 20;
    EXPECT_NE(list.writeBinary(full), 0);
}

TEST_F(SliceMarkerListTest, InsertKeepsOrderAndReportsHits)
{
    SliceMarkerList list;
    fill(list, {0, 100, 200});
    // Starts as true to show that insert() also clears it when no marker is hit.
    bool hit = true;
    EXPECT_EQ(list.insert(150, hit, false), 2);
    EXPECT_FALSE(hit);
    EXPECT_EQ(markerPositions(list), (std::vector<int32_t>{0, 100, 150, 200}));
    EXPECT_EQ(list.length(), 10000);
    // An existing position is not added again: the index of the marker there comes back and the
    // count stays.
    EXPECT_EQ(list.insert(100, hit, false), 1);
    EXPECT_TRUE(hit);
    EXPECT_EQ(list.count(), 4);
    // Nothing can be inserted after the last marker, at 200 here, even though the list's length is
    // 10000.
    EXPECT_EQ(list.insert(300, hit, false), -1);
    EXPECT_EQ(list.count(), 4);
    SliceMarkerList empty;
    EXPECT_EQ(empty.insert(5, hit, false), -1);
    EXPECT_FALSE(empty.hasData());
}

TEST_F(SliceMarkerListTest, InsertCanDropRegionBoundMarkers)
{
    SliceMarkerList list;
    fill(list, {{0, 2}, {100, 0}, {200, 2}}, 1000);
    bool hit = false;
    // Markers with flags 2 go first, leaving only 100. Then 500 lies after the last marker and is
    // refused, but the removal is not undone.
    EXPECT_EQ(list.insert(500, hit, true), -1);
    EXPECT_EQ(markerPositions(list), (std::vector<int32_t>{100}));
    fill(list, {{0, 2}, {100, 0}, {200, 0}}, 1000);
    // With the marker at 0 gone, 50 comes before every other marker and gets index 0.
    EXPECT_EQ(list.insert(50, hit, true), 0);
    EXPECT_EQ(markerPositions(list), (std::vector<int32_t>{50, 100, 200}));
}

TEST_F(SliceMarkerListTest, MergeKeepsPositionsInOrder)
{
    SliceMarkerList own;
    SliceMarkerList other;
    fill(own, {100}, 500);
    fill(other, {10, 20, 30});
    own.merge(other, true);
    EXPECT_EQ(markerPositions(own), (std::vector<int32_t>{10, 20, 30, 100}));
    // The list keeps its own length and does not take the 10000 of the other.
    EXPECT_EQ(own.length(), 500);

    fill(own, {{0, 1}, {50, 1}, {90, 1}}, 100);
    fill(other, {{50, 9}, {60, 8}, {95, 7}, {99, 6}}, 100);
    // Both lists have a marker at 50, so 3 + 4 markers become 6. The second argument decides whose
    // flags that marker gets: true takes the other's 9, false keeps the list's own.
    own.merge(other, true);
    EXPECT_EQ(markerPositions(own), (std::vector<int32_t>{0, 50, 60, 90, 95, 99}));
    EXPECT_EQ(own.flags(1), 9);
    fill(own, {{50, 1}}, 100);
    own.merge(other, false);
    EXPECT_EQ(own.flags(0), 1);

    SliceMarkerList empty; // reads as an empty list of length 0
    empty.merge(other, true);
    EXPECT_EQ(markerPositions(empty), (std::vector<int32_t>{50, 60, 95, 99}));
    // The markers are taken over even though the length stays 0, so positions may lie beyond the
    // length.
    EXPECT_EQ(empty.length(), 0);
}

TEST_F(SliceMarkerListTest, LoopsMapOntoMarkerIndices)
{
    SliceMarkerList list;
    fill(list, {0, 500, 1000, 2000, 3000});
    // Loops come in as sample positions and go out as marker indices. The first starts at 1000,
    // marker 2, and ends at 1000 + 2000 = 3000, marker 4, which makes it 2 markers long.
    LoopRecord loops[kLoopRecords];
    loops[0].mode = kLoopUntilEnd;
    loops[0].loopStart = 1000;
    loops[0].loopLength = 2000;
    loops[0].loopCount = 3;
    loops[1].mode = kLoopOneShot;
    // A one-shot has no counterpart among slice loops and becomes kLoopOff.
    loops[1].loopStart = 500;
    loops[2].mode = kLoopUntilRelease;
    loops[2].loopStart = 2500;
    loops[2].loopLength = 5000; // ends past the last marker
    // A leftover value, to prove that mapLoops() also overwrites the records whose loops were not
    // set.
    list.sliceLoops[8].loopStart = 77;
    list.mapLoops(loops, list.sliceLoops);
    EXPECT_EQ(list.sliceLoops[0].loopStart, 2);
    EXPECT_EQ(list.sliceLoops[0].loopLength, 2);
    EXPECT_EQ(list.sliceLoops[0].loopCount, 3);
    EXPECT_EQ(list.sliceLoops[0].mode, kLoopUntilEnd);
    EXPECT_EQ(list.sliceLoops[1].mode, kLoopOff);
    EXPECT_EQ(list.sliceLoops[2].loopStart, 4);
    // The start maps to the last marker, 4, and the end can't go past it, so no length is left.
    EXPECT_EQ(list.sliceLoops[2].loopLength, 0);
    EXPECT_EQ(list.sliceLoops[8].loopStart, 0);
}

TEST_F(SliceMarkerListTest, ScaleTruncates)
{
    SliceMarkerList list;
    fill(list, {0, 3, 5}, 10);
    // Positions are divided by the factor and cut to whole numbers: 3 / 2 gives 1 and 5 / 2 gives
    // 2. The length is not scaled.
    list.scale(2.0);
    EXPECT_EQ(markerPositions(list), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(list.length(), 10);
    // A factor of 0 would divide by zero, so it leaves the list as it is.
    list.scale(0.0);
    EXPECT_EQ(markerPositions(list), (std::vector<int32_t>{0, 1, 2}));
}

TEST_F(SliceMarkerListTest, ScaleKeepsPositionsInRange)
{
    SliceMarkerList list;
    fill(list, {-2000000000, -5, 7, 2000000000}, 10);
    // 2000000000 / 0.25 is 8000000000, too large for 32 bits. Converting such a double to int32_t
    // is undefined in C++, so the result has to be limited to the range first.
    list.scale(0.25);
    EXPECT_EQ(markerPositions(list), (std::vector<int32_t>{INT32_MIN, -20, 28, INT32_MAX}));
    list.scale(1e-300);
    EXPECT_EQ(markerPositions(list), (std::vector<int32_t>{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}));
}

TEST_F(SliceMarkerListTest, NearestMarkerModesAndTies)
{
    SliceMarkerList list;
    fill(list, {0, 100, 200}, 300);
    // The search walks from the start marker, and on a tie the marker reached last wins: 150 is
    // equally far from 100 and 200, giving index 2 from the left and 1 from the right. A start
    // outside the list, such as 99, is accepted.
    const struct {
        int32_t position;
        int32_t start;
        int mode;
        int32_t expected;
    } cases[] = {
        {150, 0, SliceMarkerList::kSnapNearest, 2}, // tie after a forward walk
        {150, 2, SliceMarkerList::kSnapNearest, 1}, // tie after a backward walk
        {150, 0, SliceMarkerList::kSnapNext, 2},
        {150, 0, SliceMarkerList::kSnapPrevious, 1},
        {149, 0, SliceMarkerList::kSnapNearest, 1},
        {151, 2, SliceMarkerList::kSnapNearest, 2},
        {100, 2, SliceMarkerList::kSnapNext, 1}, // a marker at the position wins
        {100, 0, SliceMarkerList::kSnapPrevious, 1},
        {250, 0, SliceMarkerList::kSnapNearest, 2},
        {-10, 2, SliceMarkerList::kSnapNearest, 0},
        {5, 99, SliceMarkerList::kSnapNearest, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(list.nearestMarkerIndex(c.position, c.start, c.mode), c.expected)
            << c.position << " from " << c.start << " mode " << c.mode;
    EXPECT_EQ(list.nearestMarker(300, SliceMarkerList::kSnapNearest), 2);
    EXPECT_EQ(list.nearestMarker(0, SliceMarkerList::kSnapNearest), 0);
    SliceMarkerList empty;
    EXPECT_EQ(empty.nearestMarker(0, 0), -1);
    EXPECT_EQ(empty.nearestMarkerIndex(0, 0, 0), -1);
    // nearestMarker() takes no start index; it has to find the marker even when the length is 0
    // while markers exist.
    list.setLength(0);
    EXPECT_EQ(list.nearestMarker(100, SliceMarkerList::kSnapNearest), 1);
}

TEST_F(SliceMarkerListTest, ZeroCrossings)
{
    const float values[6] = {-1, 1, 1, -1, -1, 1};
    SliceMarkerList list;
    // The values rise above zero at frames 1 and 5, and the list is closed by markers at 0 and at
    // the length, 6, whether or not there is a crossing.
    list.detectZeroCrossings(values, 6, 0, 1);
    EXPECT_EQ(markerPositions(list), (std::vector<int32_t>{0, 1, 5, 6}));
    EXPECT_EQ(list.length(), 6);
    // With 0 as the last argument the fall from frame 2 to 3 counts instead, marked at its last
    // positive frame, 2.
    list.detectZeroCrossings(values, 6, 0, 0);
    EXPECT_EQ(markerPositions(list), (std::vector<int32_t>{0, 2, 6}));
    // With 5 as the third argument the crossing at 1 is left out, while the one at 5 stays.
    list.detectZeroCrossings(values, 6, 5, 1);
    EXPECT_EQ(markerPositions(list), (std::vector<int32_t>{0, 5, 6}));
    // Null values or no frames drop the markers of the previous run instead of keeping them.
    list.detectZeroCrossings(nullptr, 6, 0, 1);
    EXPECT_FALSE(list.hasData());
    list.detectZeroCrossings(values, 0, 0, 1);
    EXPECT_FALSE(list.hasData());
}

TEST_F(SliceMarkerListTest, NoMemoryLeavesTheListWithoutData)
{
    SliceMarkerList list;
    // Refuses the very first allocation.
    memory.system.failAllocationsAfter = 0;
    EXPECT_FALSE(list.resize(4, 100));
    EXPECT_FALSE(list.hasData());
    const uint8_t chunk[16] = {0xB1, 0x89, 0x02, 0, 0x10, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The header is valid and promises no markers, yet reading it needs a block, and the lack of
    // memory gets its own result rather than that of a bad chunk.
    EXPECT_EQ(list.readChunk(chunk, sizeof chunk), SliceMarkerList::kReadNoMemory);
}

} // namespace
