/*
 * Loads a RIFF WAVE form, from a file or from a given offset in an open stream, into a Sample. The
 * format chunk decides whether the data can be taken, the data chunk gives the frame count, and
 * SampleConverter fills the channel blocks when data are wanted. An optional sampler chunk then
 * supplies root key and loops, scaled to the rate the conversion produced. Failures before that
 * chunk end the load, while a missing or short sampler chunk still leaves a good sample.
 */
#include "Engine/Samples/Files/WavReader.h"

#include "Engine/Samples/ByteOrder.h"
#include "Engine/Samples/Files/FormChunks.h"
#include "Engine/Samples/Sample.h"
#include "Engine/Samples/Files/SampleConverter.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr int kMaxFmtBytes = 2048;
constexpr int kMaxSmplBytes = 2048;
constexpr int kSmplHeaderBytes = 36;
constexpr int kSmplMinBytes = 60;
constexpr int kSmplLoopBytes = 24;
constexpr int kMaxFileLoops = kZoneLoops;

constexpr uint16_t kWavTagPcm = 1;
constexpr uint16_t kWavTagFloat = 3;
constexpr uint16_t kWavTagExtensible = 0xFFFE;
// The tail of the sub-format GUID that every standard WAVE format tag shares.
constexpr uint8_t kWaveGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

} // namespace

int WavReader::read(Sample& sample, const LocationPath& location, bool loadData, uint32_t byteOffset)
{
    // Opening is left to readAtLocation; the parsing is done by the stream overload below.
    return readAtLocation(location, [&](Stream& stream) { return read(sample, stream, loadData, byteOffset); });
}

int WavReader::read(Sample& sample, Stream& source, bool loadData, uint32_t byteOffset)
{
    Stream* stream = &source;
    if (!seekToOffset(source, byteOffset))
        return kLoadCannotOpen;
    sample.bigEndian = false;

    ChunkInfo form("RIFF", "WAVE");
    if (!stream->findChunk(form, false, 0))
        return kLoadWrongFormat;
    const ChunkInfo body = formBody(form, *stream, byteOffset != 0);

    ChunkInfo fmt("fmt ");
    if (!findInForm(*stream, fmt, body, false))
        return kLoadDamaged;
    std::vector<uint8_t> bytes;
    const int fmtRead = readChunkBody(*stream, fmt, bytes, kMaxFmtBytes);
    // The fields read below reach up to byte 15, so 16 bytes are the least that will do.
    if (fmtRead < static_cast<int>(bytes.size()) || fmtRead < 16)
        return kLoadDamaged;
    uint16_t tag = le16(&bytes[0]);
    const int channels = le16(&bytes[2]);
    const uint32_t rate = le32(&bytes[4]);
    const int bits = le16(&bytes[14]);
    // The sub-format GUID fills bytes 24 to 39: its first two bytes are the real format tag, the
    // other 14 must match the shared tail.
    if (tag == kWavTagExtensible) {
        // The extensible form names the real format in its sub-format.
        if (fmtRead < 40 || std::memcmp(&bytes[26], kWaveGuidTail, sizeof kWaveGuidTail) != 0)
            return kLoadUnsupported;
        tag = le16(&bytes[24]);
    }
    if (channels != 1 && channels != 2)
        return kLoadUnsupported;
    // 32-bit data are taken as float only, because the converter reads every 32-bit sample as a
    // float. This test also keeps frameBytes below from being zero.
    const bool supported = (bits == 32 && tag == kWavTagFloat)
                        || ((bits == 8 || bits == 16 || bits == 24) && tag == kWavTagPcm);
    if (!supported)
        return kLoadUnsupported;

    ChunkInfo data("data");
    if (!findInForm(*stream, data, body, false) || data.size == 0)
        return kLoadDamaged;
    const int frameBytes = channels * (bits / 8);
    // The chunk's own size may promise more than the stream holds, so the frame count comes from
    // the bytes really there.
    const int64_t dataBytes = bytesAvailable(*stream, data.dataPosition, data.size);
    const int64_t frames = dataBytes / frameBytes;

    sample.prepareForHeader();
    sample.dataOffset = data.dataPosition;
    // Capped before narrowing to 32 bits; the uncapped count is tested below, after the header
    // fields are filled in.
    sample.frameCount = static_cast<int32_t>(std::min<int64_t>(frames, kMaxSampleFrames));
    sample.channelCount = channels;
    sample.sampleRate = static_cast<int32_t>(std::min<uint32_t>(rate, INT32_MAX));
    sample.bitsPerSample = bits;
    if (rate < kMinSampleRate || rate > kMaxSampleRate || frames <= 0)
        return kLoadDamaged;
    if (frames > kMaxSampleFrames)
        return kLoadUnsupported;
    sample.fileType = kFileTypeWav;

    if (loadData) {
        // Finding chunks moves the stream, and convertPcm reads from wherever it stands.
        if (stream->seek(data.dataPosition, false) != 0)
            return sample.failConversion(kLoadDamaged);
        // When it resamples, this changes frameCount, sampleRate and loadRatio, so the loops below
        // must be worked out after it.
        const int code = SampleConverter::convertPcm(sample, *stream, frames * frameBytes, false, 0);
        if (code != kLoadOk)
            return sample.failConversion(code);
    }

    ChunkInfo smpl("smpl");
    if (!findInForm(*stream, smpl, body, false))
        return kLoadOk;
    const int smplRead = readChunkBody(*stream, smpl, bytes, kMaxSmplBytes);
    // The minimum is the 36-byte header plus one 24-byte loop. A chunk without a loop is passed
    // over whole, its root key included.
    if (smpl.size < kSmplMinBytes || smplRead < kSmplMinBytes)
        return kLoadOk;
    sample.rootKey = static_cast<int16_t>(le32(&bytes[12]) & 0xFFFF);
    sample.clearFileLoops();
    // Only the loops that the chunk holds.
    const uint32_t held = static_cast<uint32_t>((smplRead - kSmplHeaderBytes) / kSmplLoopBytes);
    // The count in the chunk is not relied on: with 84 bytes read, (84 - 36) / 24 = 2 loops are
    // held, so a stated 5 becomes 2.
    const uint32_t count = std::min({le32(&bytes[28]), held, static_cast<uint32_t>(kMaxFileLoops)});
    const double f = 1.0 / sample.loadRatio;
    // Advances only for loops that are kept, so dropped ones leave no gaps in fileLoops.
    int next = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* loop = &bytes[kSmplHeaderBytes + kSmplLoopBytes * i];
        const uint32_t start = le32(loop + 8);
        // The end frame belongs to the loop, hence the + 1 in its length: 0 to 3 is four frames,
        // the shortest taken.
        const uint32_t end = le32(loop + 12);
        // Loops that run backwards, are shorter than four frames or start
        // past the data are dropped; one that runs past the end is cut there.
        if (end < start || end - start + 1 < 4)
            continue;
        // With a loadRatio of 2, a loop from 1000 to 1999 becomes start 500 and length 500.
        const int64_t loopStart = static_cast<int64_t>(start * f);
        int64_t loopLength = static_cast<int64_t>((int64_t{end} - start + 1) * f);
        if (loopStart >= sample.frameCount)
            continue;
        loopLength = std::min<int64_t>(loopLength, sample.frameCount - loopStart);
        // Scaling can shrink a short loop to nothing: four frames at a loadRatio of 8 truncate to
        // 0.
        if (loopLength < 1)
            continue;
        setFileLoop(sample.fileLoops[next++], static_cast<int32_t>(loopStart), static_cast<int32_t>(loopLength),
                static_cast<int32_t>(le32(loop + 20)), false, kLoopUntilEnd);
    }
    return kLoadOk;
}
