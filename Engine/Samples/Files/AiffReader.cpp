/*
 * Reads AIFF and AIFC sound files, either on their own or embedded at a byte offset. The COMM and
 * SSND chunks are checked first, then the header fields are stored and, on request, the sound data
 * converted. Loops come last: INST names them by marker id, MARK gives each id a position, and the
 * load ratio and frame count in the sample turn these into loaded frames. A file without INST or
 * MARK still loads.
 */
#include "Engine/Samples/Files/AiffReader.h"

#include "Engine/Samples/ByteOrder.h"
#include "Engine/Samples/Files/FormChunks.h"
#include "Engine/Samples/Sample.h"
#include "Engine/Samples/Files/SampleConverter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Channels 2, frames 4, bits 2 and the 80-bit rate 10 bytes; AIFC adds a 4-byte compression type.
constexpr int kCommBytes = 18;
constexpr int kAifcCommBytes = 22;
constexpr int kInstBytes = 20;
// A loop that refers to a marker after the eighth finds no position and is dropped.
constexpr int kMaxMarkers = 8;
// Id 2, position 4 and the name's count byte.
constexpr int kMarkerHeadBytes = 7;

struct Marker {
    uint16_t id;
    int32_t position;
};

// Parses up to n markers with one layout of their names: 0 the standard
// one (count byte and text padded to an even size), 1 count bytes, 2 count
// + 1 bytes. `stated` is the chunk's size after the count. Answers 1 when
// the layout fits, 0 when not, -1 when the data end early.
int parseMarkers(const std::vector<uint8_t>& data, int64_t stated, int n, int count, int layout,
                 std::vector<Marker>& markers)
{
    markers.clear();
    int64_t left = stated;
    size_t at = 0;
    for (int i = 0; i < n; ++i) {
        // A chunk that ends exactly after a marker holds fewer markers than
        // its count promises: those it holds are good.
        if (left == 0)
            return 1;
        if (left < kMarkerHeadBytes)
            return 0;
        if (at + kMarkerHeadBytes > data.size())
            return -1;
        const uint8_t* head = data.data() + at;
        const int nameCount = head[6];
        // A 4-character name takes 5 bytes in layout 0, as the count byte and text make 5 and need
        // a pad; a 3-character name takes 3.
        int nameBytes = layout == 0 ? nameCount + ((nameCount % 2 == 0) ? 1 : 0)
                      : layout == 1 ? nameCount
                                    : static_cast<int8_t>(head[6]) + 1;
        if (nameBytes < 0 || nameBytes > left - kMarkerHeadBytes)
            return 0;
        markers.push_back({be16(head), static_cast<int32_t>(be32(head + 2))});
        left -= kMarkerHeadBytes + nameBytes;
        at += kMarkerHeadBytes + static_cast<size_t>(nameBytes);
    }
    // When all markers were parsed, the layout must use up the chunk exactly. One marker with a
    // 4-character name and 11 stated bytes fails layout 0, which needs 12, and fits layout 1. If
    // markers were left unparsed, the remaining bytes prove nothing.
    return n < count || left == 0 ? 1 : 0;
}

} // namespace

int AiffReader::read(Sample& sample, const LocationPath& location, bool loadData, uint32_t byteOffset)
{
    return readAtLocation(location, [&](Stream& stream) { return read(sample, stream, loadData, byteOffset); });
}

int AiffReader::read(Sample& sample, Stream& source, bool loadData, uint32_t byteOffset)
{
    Stream* stream = &source;
    if (!seekToOffset(source, byteOffset))
        return kLoadCannotOpen;
    sample.bigEndian = true;

    ChunkInfo form("FORM", "AIFF");
    bool compressedForm = false;
    if (!stream->findChunk(form, true, 2)) {
        form = ChunkInfo("FORM", "AIFC");
        // The failed search has moved the stream, so it goes back to the start of the form before
        // trying AIFC.
        if (stream->seek(static_cast<int32_t>(byteOffset), false) != 0 || !stream->findChunk(form, true, 2))
            return kLoadWrongFormat;
        compressedForm = true;
    }
    const ChunkInfo body = formBody(form, *stream, byteOffset != 0);

    ChunkInfo comm("COMM");
    if (!stream->findSubChunk(comm, body, true, false, 2))
        return kLoadDamaged;
    std::vector<uint8_t> bytes;
    const int commBytes = compressedForm ? kAifcCommBytes : kCommBytes;
    const int commRead = readChunkBody(*stream, comm, bytes, commBytes);
    // This check is what lets the fixed offsets below, up to the compression type, be read without
    // further tests.
    if (commRead < commBytes)
        return kLoadDamaged;
    const int channels = static_cast<int16_t>(be16(&bytes[0]));
    const uint32_t commFrames = be32(&bytes[2]);
    const int bits = static_cast<int16_t>(be16(&bytes[6]));
    bool dataBigEndian = true;
    bool isFloat = false;
    if (compressedForm) {
        const char* type = reinterpret_cast<const char*>(&bytes[18]);
        if (std::memcmp(type, "NONE", 4) == 0 || std::memcmp(type, "twos", 4) == 0) {
        } else if (std::memcmp(type, "sowt", 4) == 0 && bits != 8) {
            // "sowt" is the byte-swapped, little-endian form of plain PCM; the other accepted
            // types stay big-endian.
            dataBigEndian = false;
        } else if (std::memcmp(type, "fl32", 4) == 0 || std::memcmp(type, "FL32", 4) == 0) {
            isFloat = true;
        } else {
            return kLoadUnsupported;
        }
    }
    if (channels != 1 && channels != 2)
        return kLoadUnsupported;
    // Only whole-byte depths pass, so bits / 8 below is exact.
    if (isFloat ? bits != 32 : (bits != 8 && bits != 16 && bits != 24))
        return kLoadUnsupported;
    const double rate = readExtended80(&bytes[8]);
    // The rate is truncated to whole hertz when stored, so a fraction above the maximum still
    // counts as the maximum.
    if (!(rate >= kMinSampleRate && rate < kMaxSampleRate + 1.0))
        return kLoadDamaged;

    ChunkInfo ssnd("SSND");
    if (!stream->findSubChunk(ssnd, body, true, false, 2))
        return kLoadDamaged;
    uint8_t ssndHead[8];
    if (stream->seek(ssnd.dataPosition, false) != 0 || stream->read(ssndHead, 8) != 8)
        return kLoadDamaged;
    const int frameBytes = channels * (bits / 8);
    const int64_t declared = int64_t{commFrames} * frameBytes;
    if (declared < 1)
        return kLoadDamaged;
    // The SSND body opens with a 4-byte offset and a 4-byte block size; the sound starts that
    // offset behind these 8 bytes.
    const int64_t start = int64_t{ssnd.dataPosition} + 8 + be32(ssndHead);
    // What COMM declares, as far as the sound chunk and the file hold it:
    // bytes of any chunk behind are no frames.
    const int64_t held = std::max<int64_t>(int64_t{ssnd.size} - 8 - be32(ssndHead), 0);
    // If COMM declares 1000 frames of 16-bit stereo, 4000 bytes, but the chunk holds 2002, at most
    // 500 frames remain; the division below drops the incomplete last one.
    const int64_t dataBytes = std::min(declared, bytesAvailable(*stream, start, held));
    const int64_t frames = dataBytes / frameBytes;
    // The start must fit the sample's 32-bit dataOffset.
    if (frames <= 0 || start > INT32_MAX)
        return kLoadDamaged;
    if (frames > kMaxSampleFrames)
        return kLoadUnsupported;

    // Apart from bigEndian, the sample is unchanged up to here, so a file refused above leaves its
    // header fields alone.
    sample.prepareForHeader();
    sample.frameCount = static_cast<int32_t>(frames);
    sample.channelCount = channels;
    sample.sampleRate = static_cast<int32_t>(rate);
    // A depth of 32 means float here, since the checks above refuse 32-bit integers.
    sample.bitsPerSample = bits;
    sample.bigEndian = dataBigEndian;
    sample.dataOffset = static_cast<int32_t>(start);
    sample.fileType = kFileTypeAiff;

    if (loadData) {
        if (stream->seek(sample.dataOffset, false) != 0)
            return sample.failConversion(kLoadDamaged);
        const int code = SampleConverter::convertPcm(sample, *stream, frames * frameBytes, dataBigEndian, 0);
        if (code != kLoadOk)
            return sample.failConversion(code);
    }

    ChunkInfo inst("INST");
    if (!stream->findSubChunk(inst, body, true, false, 2))
        return kLoadOk;
    // Reuses the buffer that held COMM, whose fields have all been copied out by now.
    const int instRead = readChunkBody(*stream, inst, bytes, kInstBytes);
    if (instRead < static_cast<int>(bytes.size()))
        return kLoadDamaged;
    if (instRead < kInstBytes)
        return kLoadOk;
    sample.rootKey = static_cast<int8_t>(bytes[0]);
    // Each loop is a play mode followed by the marker ids of its begin and end, not frame numbers.
    const int sustainMode = static_cast<int16_t>(be16(&bytes[8]));
    const uint16_t sustainBegin = be16(&bytes[10]);
    const uint16_t sustainEnd = be16(&bytes[12]);
    const int releaseMode = static_cast<int16_t>(be16(&bytes[14]));
    const uint16_t releaseBegin = be16(&bytes[16]);
    const uint16_t releaseEnd = be16(&bytes[18]);

    ChunkInfo mark("MARK");
    if (!stream->findSubChunk(mark, body, true, false, 2))
        return kLoadOk;
    uint8_t countBytes[2];
    if (mark.size < 2 || stream->seek(mark.dataPosition, false) != 0 || stream->read(countBytes, 2) != 2)
        return kLoadDamaged;
    // Read as signed, so a count above 32767 turns negative and no markers are parsed.
    const int count = static_cast<int16_t>(be16(countBytes));
    const int n = std::min(count, kMaxMarkers);
    std::vector<Marker> markers;
    if (n > 0) {
        // Eight markers with the longest names fit in this much.
        std::vector<uint8_t> data(static_cast<size_t>(std::min<int64_t>(mark.size - 2, kMaxMarkers * (kMarkerHeadBytes + 256))));
        // A failed read leaves no bytes, which parseMarkers answers with -1 if the chunk claims
        // room for a marker.
        data.resize(static_cast<size_t>(std::max(stream->read(data.data(), static_cast<int>(data.size())), 0)));
        // The standard layout first, then the two that writers without the
        // pad byte, or with it on every name, produce.
        int fit = 0;
        // Stops at the first layout that fits, leaving its markers in the list.
        for (int layout = 0; layout < 3 && fit != 1; ++layout) {
            fit = parseMarkers(data, int64_t{mark.size} - 2, n, count, layout, markers);
            if (fit < 0)
                return kLoadDamaged;
        }
    }

    auto frameOf = [&](uint16_t id) -> int64_t {
        int64_t frame = -1;
        for (const Marker& m : markers) {
            // Converts a file position to loaded frames, rounded to nearest: at a ratio of 2,
            // position 1001 becomes 501. With duplicate ids the last marker wins; an unknown id
            // gives -1.
            if (m.id == id)
                frame = static_cast<int64_t>(std::trunc(m.position / sample.loadRatio + 0.5));
        }
        return frame;
    };
    sample.clearFileLoops();
    // Advances only when a loop is stored, so a release loop takes the first record if the sustain
    // loop was dropped.
    int next = 0;
    auto addLoop = [&](int mode, uint16_t beginId, uint16_t endId, uint8_t loopMode) {
        if (mode <= 0)
            return;
        const int64_t begin = frameOf(beginId);
        int64_t end = frameOf(endId);
        // Loops that run backwards or start past the data are dropped; one
        // that runs past the end is cut there.
        if (begin < 0 || end <= 4 || begin >= sample.frameCount || end <= begin)
            return;
        // With 1000 frames, a loop from 900 to 1200 is stored as start 900, length 100. The begin
        // test above keeps the length at least 1.
        end = std::min<int64_t>(end, sample.frameCount);
        setFileLoop(sample.fileLoops[next++], static_cast<int32_t>(begin), static_cast<int32_t>(end - begin), 0, mode == 2,
                loopMode);
    };
    addLoop(sustainMode, sustainBegin, sustainEnd, kLoopUntilRelease);
    addLoop(releaseMode, releaseBegin, releaseEnd, kLoopUntilEnd);
    return kLoadOk;
}

// Decodes a big-endian 80-bit extended float: a sign bit, a 15-bit exponent biased by 16383 and a
// 64-bit mantissa.
double readExtended80(const unsigned char bytes[10])
{
    const bool negative = (bytes[0] & 0x80) != 0;
    const int exponent = ((bytes[0] & 0x7F) << 8) | bytes[1];
    const uint32_t hi = (uint32_t{bytes[2]} << 24) | (uint32_t{bytes[3]} << 16) | (uint32_t{bytes[4]} << 8) | bytes[5];
    const uint32_t lo = (uint32_t{bytes[6]} << 24) | (uint32_t{bytes[7]} << 16) | (uint32_t{bytes[8]} << 8) | bytes[9];
    if (exponent == 0 && hi == 0 && lo == 0 && !negative)
        return 0.0;
    // The mantissa's integer bit is explicit, so the top bit of hi weighs 1. For 44100 Hz, hi is
    // 0xAC440000, about 1.3458, and the exponent 16398 - 16383 = 15 scales it by 32768.
    const double mantissa = hi * std::ldexp(1.0, -31) + lo * std::ldexp(1.0, -63);
    const double value = std::ldexp(mantissa, exponent - 16383);
    return negative ? -value : value;
}
