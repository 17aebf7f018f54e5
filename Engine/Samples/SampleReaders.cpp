// The WAV and AIFF (and uncompressed AIFC) readers.

#include "Engine/Samples/Sample.h"
#include "gp/Stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr int kMaxFmtBytes = 2048;
constexpr int kMaxSmplBytes = 2048;
constexpr int kSmplHeaderBytes = 36;
constexpr int kSmplMinBytes = 60;
constexpr int kSmplLoopBytes = 24;
constexpr int kMaxFileLoops = kZoneLoops;
constexpr int kCommBytes = 18;
constexpr int kAifcCommBytes = 22;
constexpr int kInstBytes = 20;
constexpr int kMaxMarkers = 8;
constexpr int kMarkerHeadBytes = 7;

constexpr uint16_t kWavTagPcm = 1;
constexpr uint16_t kWavTagFloat = 3;
constexpr uint16_t kWavTagExtensible = 0xFFFE;
// The tail of the sub-format GUID that every standard WAVE format tag shares.
constexpr uint8_t kWaveGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) { return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24); }
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t be32(const uint8_t* p) { return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]; }

// The form's own range: its data start after the form type and end at the
// file's end. A file embedded in a container also ends where its form says;
// a file of its own is read to its end whatever its form says, as writers
// that were stopped early leave the size wrong.
ChunkInfo formBody(const ChunkInfo& form, Stream& stream, bool embedded)
{
    ChunkInfo body = form;
    const int64_t toEnd = std::max<int64_t>(int64_t{stream.size()} - form.dataPosition, 0);
    const int64_t stated = std::max<int64_t>(int64_t{form.size} - 4, 0);
    body.size = static_cast<int32_t>(embedded ? std::min(toEnd, stated) : toEnd);
    return body;
}

// Chunks inside a form are padded to an even size. Some writers leave the
// pad byte out; a chunk not found with padding is looked for without.
bool findInForm(Stream& stream, ChunkInfo& chunk, const ChunkInfo& body, bool bigEndian)
{
    return stream.findSubChunk(chunk, body, bigEndian, false, 2)
        || stream.findSubChunk(chunk, body, bigEndian, false, 0);
}

// Reads up to `limit` bytes of a chunk's body; the bytes read.
int readChunkBody(Stream& stream, const ChunkInfo& chunk, std::vector<uint8_t>& out, int limit)
{
    out.assign(static_cast<size_t>(std::clamp(chunk.size, 0, limit)), 0);
    if (out.empty() || stream.seek(chunk.dataPosition, false) != 0)
        return 0;
    return std::max(stream.read(out.data(), static_cast<int>(out.size())), 0);
}

// Bytes of data from a position to the end of the file, or to what a chunk
// says it holds, whichever ends first.
int64_t bytesAvailable(Stream& stream, int64_t position, int64_t stated)
{
    const int64_t toEnd = std::max<int64_t>(int64_t{stream.size()} - position, 0);
    return std::min(std::max<int64_t>(stated, 0), toEnd);
}

void setLoop(LoopRecord& loop, int32_t start, int32_t length, int32_t count, bool alternating, uint8_t mode)
{
    loop.loopStart = start;
    loop.loopLength = length;
    loop.loopCount = count;
    loop.alternatingLoop = alternating ? 1 : 0;
    loop.loopTuning = 1.0f;
    loop.mode = mode;
}

struct Marker {
    uint16_t id;
    int32_t position;
};

// Parses up to n markers with one layout of their names: 0 the standard
// one (count byte and text padded to an even size), 1 count bytes, 2 count
// + 1 bytes. `left` starts at the chunk's stated size after the count.
// Answers whether the layout fits; -1 when the data end early.
int parseMarkers(const std::vector<uint8_t>& data, int64_t stated, int n, int count, int layout,
                 std::vector<Marker>& markers)
{
    markers.clear();
    int64_t left = stated;
    size_t at = 0;
    for (int i = 0; i < n; ++i) {
        if (left < kMarkerHeadBytes)
            return 0;
        if (at + kMarkerHeadBytes > data.size())
            return -1;
        const uint8_t* head = data.data() + at;
        const int nameCount = head[6];
        int nameBytes = layout == 0 ? nameCount + ((nameCount % 2 == 0) ? 1 : 0)
                      : layout == 1 ? nameCount
                                    : static_cast<int8_t>(head[6]) + 1;
        if (nameBytes < 0 || nameBytes > left - kMarkerHeadBytes)
            return 0;
        markers.push_back({be16(head), static_cast<int32_t>(be32(head + 2))});
        left -= kMarkerHeadBytes + nameBytes;
        at += kMarkerHeadBytes + static_cast<size_t>(nameBytes);
    }
    return n < count || left == 0 ? 1 : 0;
}

} // namespace

int Sample::readWav(const LocationPath& location, bool loadData, uint32_t byteOffset)
{
    File own;
    Stream* stream = nullptr;
    const int opened = openForReading(location, byteOffset, own, stream);
    if (opened != kLoadOk)
        return opened;
    bigEndian = false;

    ChunkInfo form("RIFF", "WAVE");
    if (!stream->findChunk(form, false, 0))
        return kLoadWrongFormat;
    const ChunkInfo body = formBody(form, *stream, byteOffset != 0);

    ChunkInfo fmt("fmt ");
    if (!findInForm(*stream, fmt, body, false))
        return kLoadDamaged;
    std::vector<uint8_t> bytes;
    const int fmtRead = readChunkBody(*stream, fmt, bytes, kMaxFmtBytes);
    if (fmtRead < static_cast<int>(bytes.size()) || fmtRead < 16)
        return kLoadDamaged;
    uint16_t tag = le16(&bytes[0]);
    const int channels = le16(&bytes[2]);
    const uint32_t rate = le32(&bytes[4]);
    const int bits = le16(&bytes[14]);
    if (tag == kWavTagExtensible) {
        // The extensible form names the real format in its sub-format.
        if (fmtRead < 40 || std::memcmp(&bytes[26], kWaveGuidTail, sizeof kWaveGuidTail) != 0)
            return kLoadUnsupported;
        tag = le16(&bytes[24]);
    }
    if (channels != 1 && channels != 2)
        return kLoadUnsupported;
    const bool supported = (bits == 32 && tag == kWavTagFloat)
                        || ((bits == 8 || bits == 16 || bits == 24) && tag == kWavTagPcm);
    if (!supported)
        return kLoadUnsupported;

    ChunkInfo data("data");
    if (!findInForm(*stream, data, body, false) || data.size == 0)
        return kLoadDamaged;
    const int frameBytes = channels * (bits / 8);
    const int64_t dataBytes = bytesAvailable(*stream, data.dataPosition, data.size);
    const int64_t frames = dataBytes / frameBytes;

    prepareForHeader();
    dataOffset = data.dataPosition;
    frameCount = static_cast<int32_t>(std::min<int64_t>(frames, kMaxSampleFrames));
    channelCount = channels;
    sampleRate = static_cast<int32_t>(std::min<uint32_t>(rate, INT32_MAX));
    bitsPerSample = bits;
    if (rate < kMinSampleRate || rate > kMaxSampleRate || frames <= 0)
        return kLoadDamaged;
    if (frames > kMaxSampleFrames)
        return kLoadUnsupported;
    fileType = kFileTypeWav;

    if (loadData) {
        if (stream->seek(data.dataPosition, false) != 0)
            return failConversion(kLoadDamaged);
        const int code = convertPcm(*stream, frames * frameBytes, false, 0);
        if (code != kLoadOk)
            return failConversion(code);
    }

    ChunkInfo smpl("smpl");
    if (!findInForm(*stream, smpl, body, false))
        return kLoadOk;
    const int smplRead = readChunkBody(*stream, smpl, bytes, kMaxSmplBytes);
    if (smpl.size < kSmplMinBytes || smplRead < kSmplMinBytes)
        return kLoadOk;
    rootKey = static_cast<int16_t>(le32(&bytes[12]) & 0xFFFF);
    clearFileLoops();
    // Only the loops that the chunk holds.
    const uint32_t held = static_cast<uint32_t>((smplRead - kSmplHeaderBytes) / kSmplLoopBytes);
    const uint32_t count = std::min({le32(&bytes[28]), held, static_cast<uint32_t>(kMaxFileLoops)});
    const double f = 1.0 / loadRatio;
    int next = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* loop = &bytes[kSmplHeaderBytes + kSmplLoopBytes * i];
        const uint32_t start = le32(loop + 8);
        const uint32_t end = le32(loop + 12);
        const uint32_t length = end - start + 1;
        if (length < 4)
            continue;
        int64_t loopStart = static_cast<int64_t>(start * f);
        int64_t loopLength = 0;
        if (loopStart > frameCount) {
            loopStart = 0;
        } else {
            loopLength = static_cast<int64_t>(length * f);
            if (loopStart + loopLength >= frameCount)
                loopLength = frameCount - loopStart;
        }
        setLoop(fileLoops[next++], static_cast<int32_t>(loopStart), static_cast<int32_t>(loopLength),
                static_cast<int32_t>(le32(loop + 20)), false, kLoopUntilEnd);
    }
    return kLoadOk;
}

int Sample::readAiff(const LocationPath& location, bool loadData, uint32_t byteOffset)
{
    File own;
    Stream* stream = nullptr;
    const int opened = openForReading(location, byteOffset, own, stream);
    if (opened != kLoadOk)
        return opened;
    bigEndian = true;

    ChunkInfo form("FORM", "AIFF");
    bool compressedForm = false;
    if (!stream->findChunk(form, true, 2)) {
        form = ChunkInfo("FORM", "AIFC");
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
            dataBigEndian = false;
        } else if (std::memcmp(type, "fl32", 4) == 0 || std::memcmp(type, "FL32", 4) == 0) {
            isFloat = true;
        } else {
            return kLoadUnsupported;
        }
    }
    if (channels != 1 && channels != 2)
        return kLoadUnsupported;
    if (isFloat ? bits != 32 : (bits != 8 && bits != 16 && bits != 24))
        return kLoadUnsupported;
    const double rate = readExtended80(&bytes[8]);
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
    const int64_t start = int64_t{ssnd.dataPosition} + 8 + be32(ssndHead);
    // What COMM declares, as far as the sound chunk and the file hold it:
    // bytes of any chunk behind are no frames.
    const int64_t held = std::max<int64_t>(int64_t{ssnd.size} - 8 - be32(ssndHead), 0);
    const int64_t dataBytes = std::min(declared, bytesAvailable(*stream, start, held));
    const int64_t frames = dataBytes / frameBytes;
    if (frames <= 0 || start > INT32_MAX)
        return kLoadDamaged;
    if (frames > kMaxSampleFrames)
        return kLoadUnsupported;

    prepareForHeader();
    frameCount = static_cast<int32_t>(frames);
    channelCount = channels;
    sampleRate = static_cast<int32_t>(rate);
    bitsPerSample = bits;
    bigEndian = dataBigEndian;
    dataOffset = static_cast<int32_t>(start);
    fileType = kFileTypeAiff;

    if (loadData) {
        if (stream->seek(dataOffset, false) != 0)
            return failConversion(kLoadDamaged);
        const int code = convertPcm(*stream, frames * frameBytes, dataBigEndian, 0);
        if (code != kLoadOk)
            return failConversion(code);
    }

    ChunkInfo inst("INST");
    if (!stream->findSubChunk(inst, body, true, false, 2))
        return kLoadOk;
    const int instRead = readChunkBody(*stream, inst, bytes, kInstBytes);
    if (instRead < static_cast<int>(bytes.size()))
        return kLoadDamaged;
    if (instRead < kInstBytes)
        return kLoadOk;
    rootKey = static_cast<int8_t>(bytes[0]);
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
    const int count = static_cast<int16_t>(be16(countBytes));
    const int n = std::min(count, kMaxMarkers);
    std::vector<Marker> markers;
    if (n > 0) {
        // Eight markers with the longest names fit in this much.
        std::vector<uint8_t> data(static_cast<size_t>(std::min<int64_t>(mark.size - 2, kMaxMarkers * (kMarkerHeadBytes + 256))));
        data.resize(static_cast<size_t>(std::max(stream->read(data.data(), static_cast<int>(data.size())), 0)));
        // The standard layout first, then the two that writers without the
        // pad byte, or with it on every name, produce.
        int fit = 0;
        for (int layout = 0; layout < 3 && fit != 1; ++layout) {
            fit = parseMarkers(data, int64_t{mark.size} - 2, n, count, layout, markers);
            if (fit < 0)
                return kLoadDamaged;
        }
    }

    auto frameOf = [&](uint16_t id) -> int64_t {
        int64_t frame = -1;
        for (const Marker& m : markers) {
            if (m.id == id)
                frame = static_cast<int64_t>(std::trunc(m.position / loadRatio + 0.5));
        }
        return frame;
    };
    clearFileLoops();
    int next = 0;
    auto addLoop = [&](int mode, uint16_t beginId, uint16_t endId, uint8_t loopMode) {
        if (mode <= 0)
            return;
        const int64_t begin = frameOf(beginId);
        int64_t end = frameOf(endId);
        // Loops that run backwards or start past the data are dropped; one
        // that runs past the end is cut there.
        if (begin < 0 || end <= 4 || begin >= frameCount || end <= begin)
            return;
        end = std::min<int64_t>(end, frameCount);
        setLoop(fileLoops[next++], static_cast<int32_t>(begin), static_cast<int32_t>(end - begin), 0, mode == 2,
                loopMode);
    };
    addLoop(sustainMode, sustainBegin, sustainEnd, kLoopUntilRelease);
    addLoop(releaseMode, releaseBegin, releaseEnd, kLoopUntilEnd);
    return kLoadOk;
}
