/*
 * Builds, edits, searches and stores a list of slice markers kept in one block of 32-bit words.
 * Operations that change the number of markers collect the result in a separate vector and hand it
 * to assign, which replaces the whole block through resize; moving, flagging and scaling write
 * into the existing words. The merge and the nearest-marker searches walk neighbours, so they rely
 * on positions in ascending order. In stored form the list is a chunk with its own header, and
 * readBinary checks that header against the stream before readChunk decodes the bytes.
 */
#include "Engine/Samples/SliceMarkerList.h"

#include "gp/Stream.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

uint32_t readLe32(const uint8_t* p)
{
    // Each byte is widened before its shift, because a byte of 128 or more shifted by 24 would not
    // fit a signed int. The bytes 01 02 00 00 give 513.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t readBe32(const uint8_t* p)
{
    return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
}

void writeLe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// A scaled position kept within the 32-bit range.
int32_t clampedPosition(double x)
{
    // Clamping comes before the cast, since converting a double outside the target range to an
    // integer is undefined.
    return static_cast<int32_t>(std::clamp<double>(x, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// Eight bytes for length and count, eight per marker and eight for the spare pair: three markers
// take 40 bytes. The kMaxMarkers limit keeps the sum below INT32_MAX.
size_t blockBytes(int32_t count)
{
    return static_cast<size_t>(count) * 8 + 16;
}

} // namespace

SliceMarkerList::SliceMarkerList() = default;

// Clearing mWords is what makes the list read as empty, and it must go with the block it points
// into. Resetting lastTransientMode lets the next detectTransients run again. The marker indices,
// sample rate and sliceLoops keep their values.
void SliceMarkerList::release()
{
    mBlock.release();
    mWords = nullptr;
    lastTransientMode = -1;
}

void SliceMarkerList::setLength(int32_t frames)
{
    if (hasData())
        words()[0] = frames;
}

bool SliceMarkerList::resize(int32_t newCount, int32_t newLength)
{
    // The old markers go before the new size is even checked, so a refused count also leaves the
    // list without data.
    release();
    if (newCount < 0 || newCount > kMaxMarkers)
        return false;
    if (mBlock.allocate(blockBytes(newCount), true) != kMemoryOk) {
        mBlock.release();
        return false;
    }
    mBlock.lock();
    mWords = static_cast<int32_t*>(mBlock.alignedData());
    words()[0] = newLength;
    words()[1] = newCount;
    return true;
}

// A marker's position and flags may change while the render reads the list
// (a marker moved or flagged by hand): each is one relaxed atomic word.
void SliceMarkerList::setPosition(int32_t i, int32_t newPosition)
{
    // The order is not checked here: a caller that moves a marker past its neighbour breaks the
    // ascending order that merge and the searches need. Without data count() is 0, so no index
    // passes.
    if (i >= 0 && i < count())
        std::atomic_ref<int32_t>(words()[2 + 2 * i]).store(newPosition, std::memory_order_relaxed);
}

void SliceMarkerList::setFlags(int32_t i, int32_t newFlags)
{
    if (i >= 0 && i < count())
        std::atomic_ref<int32_t>(words()[3 + 2 * i]).store(newFlags, std::memory_order_relaxed);
}

// The old block is gone once resize runs, so the markers must already be copied out of it, and the
// length is passed by value for the same reason. If the allocation fails, the old contents are
// lost too.
void SliceMarkerList::assign(const std::vector<Marker>& markers, int32_t newLength)
{
    if (!resize(static_cast<int32_t>(markers.size()), newLength))
        return;
    int32_t* w = words();
    for (size_t k = 0; k < markers.size(); ++k) {
        w[2 + 2 * k] = markers[k].position;
        w[3 + 2 * k] = markers[k].flags;
    }
}

int32_t SliceMarkerList::insert(int32_t newPosition, bool& hit, bool dropSkipped)
{
    hit = false;
    int32_t index = -1;
    const int32_t n = count();
    std::vector<Marker> kept;
    kept.reserve(static_cast<size_t>(n) + 1);
    for (int32_t i = 0; i < n; ++i) {
        const Marker m{position(i), flags(i)};
        // Dropped markers are skipped before the comparison, so one at newPosition is no hit; a
        // fresh marker with flags 0 takes its place if a later kept marker follows.
        if (dropSkipped && (m.flags & kRegionBoundFlag))
            continue;
        if (newPosition == m.position) {
            hit = true;
            // The index counts kept markers, so it is valid in the rebuilt list and not in the old
            // one.
            index = static_cast<int32_t>(kept.size());
        }
        // The test on index allows a single insertion and blocks it after a hit. With markers 0,
        // 100 and 200, position 150 is placed before 200 and answers 2.
        if (newPosition < m.position && index < 0) {
            index = static_cast<int32_t>(kept.size());
            kept.push_back({newPosition, 0});
        }
        kept.push_back(m);
    }
    if (hasData())
        assign(kept, length());
    return index;
}

void SliceMarkerList::merge(const SliceMarkerList& other, bool takeOtherFlags)
{
    const int32_t own = count();
    const int32_t theirs = other.count();
    std::vector<Marker> merged;
    merged.reserve(static_cast<size_t>(own) + static_cast<size_t>(theirs));
    int32_t i = 0;
    int32_t j = 0;
    // Takes the lower head of the two lists at each step. Own markers 0, 100 with 100, 200 from
    // the other give 0, 100, 200; only a pair with one marker from each side collapses.
    while (i < own && j < theirs) {
        const Marker a{position(i), flags(i)};
        const Marker b{other.position(j), other.flags(j)};
        if (b.position < a.position) {
            merged.push_back(b);
            ++j;
        } else if (b.position == a.position) {
            merged.push_back({a.position, takeOtherFlags ? b.flags : a.flags});
            ++i;
            ++j;
        } else {
            merged.push_back(a);
            ++i;
        }
    }
    for (; i < own; ++i)
        merged.push_back({position(i), flags(i)});
    for (; j < theirs; ++j)
        merged.push_back({other.position(j), other.flags(j)});
    assign(merged, length());
}

void SliceMarkerList::mapLoops(const LoopRecord* loops, LoopRecord* out) const
{
    for (int k = 0; k < kLoopRecords; ++k)
        out[k].reset();
    const int32_t n = count();
    for (int k = 0; k < kZoneLoops; ++k) {
        // Read as a signed byte, so mode values from 128 up count as negative and are skipped as
        // well.
        if (static_cast<int8_t>(loops[k].mode) < 3)
            continue;
        LoopRecord& record = out[k];
        record.mode = loops[k].mode;
        record.loopCount = loops[k].loopCount;
        // The sum is formed in 64 bits, as start plus length may exceed the 32-bit range.
        const int64_t start = loops[k].loopStart;
        const int64_t end = start + loops[k].loopLength;
        bool found = false;
        // Start and end each snap to the first marker at or after them. With markers 0, 100, 200,
        // 300, a loop from 100 over 200 frames starts at index 1 and ends at index 3, so its
        // length is 2 slices. If no marker reaches the end, the length stays as reset left it.
        for (int32_t j = 0; j < n; ++j) {
            const int64_t p = position(j);
            if (!found && p >= start) {
                record.loopStart = j;
                found = true;
            }
            if (p >= end) {
                if (found)
                    record.loopLength = j - record.loopStart;
                break;
            }
        }
    }
}

void SliceMarkerList::scale(double divisor)
{
    // Written as a negated comparison so that NaN is refused too.
    if (!(divisor > 0.0) || !std::isfinite(divisor))
        return;
    const int32_t n = count();
    int32_t* w = words();
    // Only positions change; the stored length is left to setLength. A divisor of 2 turns 101 into
    // 50 and -5 into -2.
    for (int32_t i = 0; i < n; ++i)
        w[2 + 2 * i] = clampedPosition(std::trunc(w[2 + 2 * i] / divisor));
}

int32_t SliceMarkerList::nearestMarker(int32_t where, int mode) const
{
    const int32_t n = count();
    if (n <= 0)
        return -1;
    const uint32_t frames = static_cast<uint32_t>(length());
    int64_t guess = 0;
    if (frames > 0) {
        const float ratio = static_cast<float>(static_cast<double>(where) / frames);
        const double g = static_cast<double>(static_cast<uint32_t>(n)) * ratio;
        // Assumes evenly spread markers: 10 markers over 1000 frames and position 250 give guess
        // 2. The bounds keep the cast in range, and a position at the very end gives n, which is
        // pulled back to the last index below. A poor guess costs only a longer walk.
        guess = g > 0.0 ? static_cast<int64_t>(std::min(g, static_cast<double>(n))) : 0;
    }
    if (guess >= n)
        guess = n - 1;
    return nearestMarkerIndex(where, static_cast<int32_t>(guess), mode);
}

int32_t SliceMarkerList::nearestMarkerIndex(int32_t where, int32_t startIndex, int mode) const
{
    const int32_t n = count();
    if (n <= 0)
        return -1;
    const int32_t* w = words();
    // Widened to 64 bits so that the distances below cannot overflow.
    auto at = [w](int32_t k) { return static_cast<int64_t>(w[2 + 2 * k]); };
    const int64_t x = where;
    int32_t g = std::clamp(startIndex, 0, n - 1);
    if (at(g) < x) {
        // Walks up to the first marker at or after x, which leaves x between g - 1 and g unless
        // the list ends first.
        while (g + 1 < n && at(g) < x)
            ++g;
        if (g == 0 || at(g) == x)
            return g;
        if (mode == kSnapPrevious)
            return g - 1;
        // Halfway between two markers the later one wins here.
        if (mode == kSnapNearest)
            return (x - at(g - 1)) < (at(g) - x) ? g - 1 : g;
        return g;
    }
    if (at(g) == x)
        return g;
    // The mirror case: walks down to the last marker at or before x, so the candidates are g and g
    // + 1.
    while (g - 1 >= 0 && at(g) > x)
        --g;
    if (g + 1 >= n || at(g) == x)
        return g;
    if (mode == kSnapNext)
        return g + 1;
    if (mode == kSnapNearest)
        return (at(g + 1) - x) < (x - at(g)) ? g + 1 : g;
    return g;
}

void SliceMarkerList::detectZeroCrossings(const float* values, int32_t frames, int32_t minDistance,
                                          int32_t direction)
{
    release();
    if (!values || frames < 1)
        return;
    std::vector<Marker> markers;
    markers.push_back({0, 0});
    int64_t last = 0;
    for (int32_t k = 0; k + 1 < frames; ++k) {
        const float a = values[k];
        const float b = values[k + 1];
        if (direction < 1) {
            if (a >= 0.0f && b < 0.0f && k - last + 1 >= minDistance) {
                // Both directions mark the sample on the non-negative side of the crossing: k when
                // falling, k + 1 when rising.
                markers.push_back({k, 0});
                last = k;
            }
        } else if (a < 0.0f && b >= 0.0f && k - last + 1 >= minDistance) {
            markers.push_back({k + 1, 0});
            last = k + 1;
        }
    }
    // The closing marker is not held to minDistance, so the last slice may be shorter.
    markers.push_back({frames, 0});
    assign(markers, frames);
}

std::vector<uint8_t> SliceMarkerList::toChunk() const
{
    const int32_t n = count();
    // The header holds magic, version, count and length, with count before length, the reverse of
    // the block in memory. The spare pair is not stored.
    std::vector<uint8_t> chunk(kChunkHeaderBytes + static_cast<size_t>(n) * 8);
    writeLe32(&chunk[0], kChunkMagic);
    writeLe32(&chunk[4], kChunkVersion);
    writeLe32(&chunk[8], static_cast<uint32_t>(n));
    writeLe32(&chunk[12], static_cast<uint32_t>(length()));
    for (int32_t k = 0; k < n; ++k) {
        writeLe32(&chunk[16 + 8 * k], static_cast<uint32_t>(position(k)));
        writeLe32(&chunk[20 + 8 * k], static_cast<uint32_t>(flags(k)));
    }
    return chunk;
}

int SliceMarkerList::readChunk(const uint8_t* data, size_t size)
{
    release();
    if (!data || size < kChunkHeaderBytes)
        return kReadBadHeader;
    // The magic alone decides the byte order, and every later word is read through the chosen
    // function.
    uint32_t (*word)(const uint8_t*) = readLe32;
    if (readLe32(data) != kChunkMagic) {
        if (readBe32(data) != kChunkMagic)
            return kReadBadHeader;
        word = readBe32;
    }
    if (word(data + 4) != kChunkVersion)
        return kReadBadVersion;
    const auto n = static_cast<int32_t>(word(data + 8));
    const auto frames = static_cast<int32_t>(word(data + 12));
    // The count comes from the file: it must fit the bytes that are there.
    if (n < 0 || static_cast<uint64_t>(n) * 8 > size - kChunkHeaderBytes)
        return kReadTruncated;
    if (!resize(n, frames))
        return kReadNoMemory;
    int32_t* w = words();
    for (int32_t k = 0; k < n; ++k) {
        w[2 + 2 * k] = static_cast<int32_t>(word(data + 16 + 8 * k));
        w[3 + 2 * k] = static_cast<int32_t>(word(data + 20 + 8 * k));
    }
    return kReadOk;
}

int SliceMarkerList::writeBinary(Stream& stream) const
{
    const std::vector<uint8_t> chunk = toChunk();
    const int written = stream.write(chunk.data(), static_cast<int>(chunk.size()));
    return written == static_cast<int>(chunk.size()) ? 0 : kFileSystemError;
}

int SliceMarkerList::readBinary(Stream& stream, int32_t offset)
{
    release();
    if (offset < 0 || stream.seek(offset, false) != kFileOk)
        return kReadBadHeader;
    std::vector<uint8_t> chunk(kChunkHeaderBytes);
    if (stream.read(chunk.data(), static_cast<int>(kChunkHeaderBytes)) != static_cast<int>(kChunkHeaderBytes))
        return kReadBadHeader;
    uint32_t (*word)(const uint8_t*) = readLe32;
    if (readLe32(chunk.data()) != kChunkMagic) {
        if (readBe32(chunk.data()) != kChunkMagic)
            return kReadBadHeader;
        word = readBe32;
    }
    if (word(chunk.data() + 4) != kChunkVersion)
        return kReadBadVersion;
    const auto n = static_cast<int32_t>(word(chunk.data() + 8));
    // The comparison comes first because the unsigned subtraction would wrap for a stream that
    // ends within the header. A stream of 140 bytes read from offset 100 leaves 24, room for three
    // markers.
    const uint64_t available = stream.size() > static_cast<uint32_t>(offset) + kChunkHeaderBytes
        ? stream.size() - static_cast<uint32_t>(offset) - kChunkHeaderBytes
        : 0;
    if (n < 0 || static_cast<uint64_t>(n) * 8 > available)
        return kReadTruncated;
    chunk.resize(kChunkHeaderBytes + static_cast<size_t>(n) * 8);
    const int rest = static_cast<int>(chunk.size() - kChunkHeaderBytes);
    // Reading continues right behind the header, so the chunk is whole again for readChunk, which
    // decodes it from the start.
    if (rest > 0 && stream.read(chunk.data() + kChunkHeaderBytes, rest) != rest)
        return kReadTruncated;
    return readChunk(chunk.data(), chunk.size());
}
