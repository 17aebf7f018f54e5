// Writing a sample's data as a RIFF WAVE file with its loops.

#include "Engine/Samples/Files/WavWriter.h"

#include "Engine/Samples/Sample.h"
#include "gp/TypedArray.h"

#include <algorithm>
#include <cstring>

namespace {

// Divides evenly by every frame size used, 2 to 8 bytes, so a chunk ends on a whole frame.
constexpr int kWriteChunkBytes = 0x18000;
constexpr uint32_t kFmtBytes = 20;
constexpr uint32_t kWrittenSmplHeaderBytes = 36;
constexpr uint32_t kWrittenSmplLoopBytes = 24;

// Builds headers in memory byte by byte, low byte first as RIFF requires, whatever the host's byte
// order.
class ByteWriter {
public:
    void u16(uint16_t v)
    {
        put(static_cast<uint8_t>(v));
        put(static_cast<uint8_t>(v >> 8));
    }
    // Low half first: 0x12345678 becomes 78 56 34 12.
    void u32(uint32_t v)
    {
        u16(static_cast<uint16_t>(v));
        u16(static_cast<uint16_t>(v >> 16));
    }
    // Takes exactly four characters and no terminator, so text must hold at least four.
    void id(const char* text) { bytes.insert(bytes.end(), text, text + 4); }
    void put(uint8_t b) { bytes.push_back(b); }

    std::vector<uint8_t> bytes;
};

// A short write counts as a failure; an empty one succeeds without touching the file. The count
// must fit an int, which the headers and chunks here do.
bool writeAll(File& file, const void* data, size_t count)
{
    return count == 0 || file.write(data, static_cast<int>(count)) == static_cast<int>(count);
}

// Source sample i of the channel block as 16-bit, 24-bit or float, written
// at the target depth.
void convertSample(const uint8_t* src, int sourceFormat, int targetBits, uint8_t* out)
{
    // Samples go through memcpy because src is a plain byte pointer with no promised alignment.
    if (sourceFormat == kSample16Bit) {
        int16_t v;
        std::memcpy(&v, src, 2);
        if (targetBits == 16) {
            std::memcpy(out, &v, 2);
        } else if (targetBits == 24) {
            // The 16 bits become the upper two bytes, a shift by 8: 0x1234 is stored as 00 34 12.
            out[0] = 0;
            out[1] = static_cast<uint8_t>(v);
            out[2] = static_cast<uint8_t>(v >> 8);
        } else {
            const float f = v * (1.0f / 32768.0f);
            std::memcpy(out, &f, 4);
        }
    } else if (sourceFormat == kSample24Bit) {
        if (targetBits == 16) {
            // Keeps the upper two of three little-endian bytes; the lowest is dropped without
            // rounding or dither.
            out[0] = src[1];
            out[1] = src[2];
        } else if (targetBits == 24) {
            std::memcpy(out, src, 3);
        } else {
            const float f = readInt24(src) * (1.0f / 8388608.0f);
            std::memcpy(out, &f, 4);
        }
    } else {
        float v;
        std::memcpy(&v, src, 4);
        // Integer targets need the clamp, since converting an out-of-range float to an integer is
        // undefined. 1.0 gives 32767 and -1.0 gives -32767 at 16 bits.
        const float clamped = std::clamp(v, -1.0f, 1.0f);
        if (targetBits == 16) {
            const int16_t s = static_cast<int16_t>(clamped * 32767.0f);
            std::memcpy(out, &s, 2);
        } else if (targetBits == 24) {
            writeInt24(out, static_cast<int32_t>(static_cast<double>(clamped) * 8388607.0));
        } else {
            // Stores the unclamped value, so float data beyond full scale survives a float to
            // float write.
            std::memcpy(out, &v, 4);
        }
    }
}

} // namespace

int WavWriter::write(Sample& sample, const LocationPath& target, int depth, const LoopRecord* loops, bool rebind,
                     int* systemError)
{
    if (systemError)
        *systemError = 0;
    // Copies all nine records, the working one included, but leaves loopEdited alone. This comes
    // before every check, so the table keeps the new loops even when the write fails.
    if (loops) {
        for (int i = 0; i < kLoopRecords; ++i) {
            sample.fileLoops[i].loopStart = loops[i].loopStart;
            sample.fileLoops[i].loopLength = loops[i].loopLength;
            sample.fileLoops[i].loopCount = loops[i].loopCount;
            sample.fileLoops[i].alternatingLoop = loops[i].alternatingLoop;
            sample.fileLoops[i].mode = loops[i].mode;
            sample.fileLoops[i].loopTuning = loops[i].loopTuning;
            sample.fileLoops[i].xfadeLength = loops[i].xfadeLength;
        }
    }
    // The interleaving below has room for two channel pointers only.
    if (!sample.channelsReady() || sample.channelCount > 2)
        return kWavWriteFailed;
    int bits = depth ? depth : sample.bitsPerSample;
    // There is no 8-bit form of the data in memory; such files are written
    // at 16 bits rather than mislabelled.
    if (bits != 24 && bits != 32)
        bits = 16;

    int loopCount = 0;
    // Must use the same mode test as the loop that writes the records: the chunk sizes and the
    // loop count derive from this number.
    for (int i = 0; i < kZoneLoops; ++i)
        loopCount += sample.fileLoops[i].mode > 2 ? 1 : 0;

    const int channels = sample.channelCount;
    const int targetBytes = bits / 8;
    const int sourceBytes = sample.format == kSample16Bit ? 2 : sample.format == kSample24Bit ? 3 : 4;
    const uint64_t frames = static_cast<uint32_t>(sample.frameCount);
    // Computed in 64 bits so that an oversized sample is caught by the limit check below instead
    // of wrapping.
    const uint64_t dataBytes = frames * channels * targetBytes;
    // RIFF chunks start at even offsets. The pad byte counts towards the RIFF size but not the
    // data chunk's own size.
    const uint32_t pad = dataBytes & 1;
    const uint32_t smplBytes = loopCount ? kWrittenSmplHeaderBytes + kWrittenSmplLoopBytes * loopCount : 0;
    // The 40 bytes are the WAVE id (4), the fmt chunk with its header (28) and the data chunk
    // header (8). Three mono 24-bit frames give 9 + 1 + 40 = 50; one loop adds 60 + 8.
    const uint64_t riffBytes = dataBytes + pad + 40 + (loopCount ? smplBytes + 8 : 0);
    if (riffBytes > UINT32_MAX)
        return kWavWriteFailed;
    const int32_t rate = sample.sampleRate;

    // Everything that can fail short of a write is settled before the file
    // exists: a file that is closed after a failed write replaces nothing.
    TypedArray<uint8_t> buffer;
    if (buffer.allocateElements(kWriteChunkBytes) != kMemoryOk)
        return kWavWriteFailed;
    File file;
    if (file.open(target, true, true, false, kAnyFileType) != kFileOk) {
        if (systemError)
            *systemError = static_cast<int>(file.lastError());
        return kWavWriteFailed;
    }

    ByteWriter header;
    header.id("RIFF");
    header.u32(static_cast<uint32_t>(riffBytes));
    header.id("WAVE");
    header.id("fmt ");
    header.u32(kFmtBytes);
    // Format tag 3 is IEEE float, 1 is integer PCM.
    header.u16(bits == 32 ? 3 : 1);
    header.u16(static_cast<uint16_t>(channels));
    header.u32(static_cast<uint32_t>(rate));
    header.u32(static_cast<uint32_t>(rate) * channels * targetBytes);
    header.u16(static_cast<uint16_t>(channels * targetBytes));
    header.u16(static_cast<uint16_t>(bits));
    // Two zero words fill the fmt chunk from its 16 bytes of standard fields to kFmtBytes.
    header.u16(0);
    header.u16(0);
    header.id("data");
    header.u32(static_cast<uint32_t>(dataBytes));
    bool ok = writeAll(file, header.bytes.data(), header.bytes.size());

    if (ok) {
        uint8_t* out = buffer.elementAt(0);
        // Sized by the wider of the two sample forms, so the output always fits the buffer. Stereo
        // 16-bit to 24-bit gives 98304 / 6 = 16384 frames.
        const int framesPerChunk = kWriteChunkBytes / (std::max(sourceBytes, targetBytes) * channels);
        // The second pointer stays null for mono, where the channel loop never reaches it.
        const uint8_t* source[2] = {sample.channel(sample.format, 0).frame0, channels == 2 ? sample.channel(sample.format, 1).frame0 : nullptr};
        for (uint64_t done = 0; ok && done < frames;) {
            const int n = static_cast<int>(std::min<uint64_t>(framesPerChunk, frames - done));
            uint8_t* o = out;
            for (int i = 0; i < n; ++i) {
                // Each channel lies in its own block in memory; the file wants them interleaved
                // frame by frame.
                for (int ch = 0; ch < channels; ++ch, o += targetBytes)
                    convertSample(source[ch] + (done + i) * sourceBytes, sample.format, bits, o);
            }
            ok = writeAll(file, out, static_cast<size_t>(o - out));
            done += static_cast<uint64_t>(n);
        }
    }
    if (ok && pad) {
        const uint8_t zero = 0;
        ok = writeAll(file, &zero, 1);
    }
    if (ok && loopCount) {
        ByteWriter smpl;
        smpl.id("smpl");
        smpl.u32(smplBytes);
        smpl.u32(0);
        smpl.u32(0);
        // The sample period in nanoseconds, rounded down: 44100 Hz gives 22675. A rate of 0 or
        // less writes 0 and avoids the division.
        smpl.u32(rate > 0 ? static_cast<uint32_t>(1000000000 / rate) : 0);
        for (int i = 0; i < 4; ++i)
            smpl.u32(0);
        smpl.u32(static_cast<uint32_t>(loopCount));
        smpl.u32(0);
        for (int i = 0; i < kZoneLoops; ++i) {
            const LoopRecord& loop = sample.fileLoops[i];
            if (loop.mode <= 2)
                continue;
            smpl.u32(0);
            smpl.u32(0);
            smpl.u32(static_cast<uint32_t>(loop.loopStart));
            // The file stores the last frame played, not the one after it: start 100 with length
            // 50 ends at 149.
            smpl.u32(static_cast<uint32_t>(loop.loopStart + loop.loopLength - 1));
            smpl.u32(0);
            smpl.u32(0);
        }
        ok = writeAll(file, smpl.bytes.data(), smpl.bytes.size());
    }
    // The close commits the file; until it succeeds an older file of that
    // name stays as it was.
    const bool closed = file.close() != 0;
    // The close has run even after a failed write, so both kinds of failure end here.
    if (!ok || !closed) {
        if (systemError)
            *systemError = file.writeError();
        return kWavWriteFailed;
    }
    // Reached only after a successful close, so a failed write keeps the old path.
    if (rebind)
        sample.path = target;
    return kWavWritten;
}
