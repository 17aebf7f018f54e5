// Conversion of a file's PCM frames into the channel blocks of a Sample, with
// the conversion to the engine's rate at load time.

#include "Engine/Samples/Files/SampleConverter.h"

#include "Engine/Samples/Sample.h"
#include "gp/Stream.h"
#include "gp/MemoryBlock.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Data are read in chunks of this size through one buffer; every frame size
// of one or two channels of 8 to 32 bits divides it.
constexpr int kReadChunkBytes = 0x18000;
constexpr int kReadBufferBytes = 0x18060;

void swapBytes(uint8_t* data, size_t bytes, int width)
{
    if (width < 2)
        return;
    for (size_t i = 0; i + width <= bytes; i += width)
        std::reverse(data + i, data + i + width);
}

int16_t load16(const uint8_t* p)
{
    return static_cast<int16_t>(uint16_t{p[0]} | (uint16_t{p[1]} << 8));
}

float loadFloat(const uint8_t* p)
{
    float value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// One input sample normalised to -1..1 (float data as stored).
float normalised(const uint8_t* p, int bits, bool signed8)
{
    switch (bits) {
    case 8: return (signed8 ? static_cast<int8_t>(p[0]) : p[0] - 128) * (1.0f / 128.0f);
    case 16: return load16(p) * (1.0f / 32768.0f);
    case 24: return readInt24(p) * (1.0f / 8388608.0f);
    default: return loadFloat(p);
    }
}

int16_t clampTo16(double y)
{
    return static_cast<int16_t>(std::clamp(y, -1.0, 1.0) * 32767.0);
}

int32_t clampTo24(double y)
{
    return static_cast<int32_t>(std::clamp(y, -1.0, 1.0) * 8388607.0);
}

// Where converted frames go: one or two channel blocks of one format.
struct Destination {
    int format;
    uint8_t* channels[2];
    int slots[2];
    int count;
};

// One input sample as the in-memory sample of the target format.
struct To16 {
    using Out = int16_t;
    static int16_t from8(int v) { return static_cast<int16_t>(v * 256); }
    static int16_t from16(const uint8_t* p) { return load16(p); }
};

struct ToFloat {
    using Out = float;
    static float from8(int v) { return v * (1.0f / 128.0f); }
    static float from16(const uint8_t* p) { return load16(p) * (1.0f / 32768.0f); }
    static float from24(const uint8_t* p) { return readInt24(p) * (1.0f / 8388608.0f); }
    static float from32(const uint8_t* p) { return loadFloat(p); }
};

// Converts n frames of `channels` interleaved samples of `width` bytes in
// one pass over the input.
template <int channels, class Target, class Convert>
void widen(const uint8_t* in, int n, int width, uint8_t* const* out, int32_t at, Convert convert)
{
    auto* left = reinterpret_cast<typename Target::Out*>(out[0]) + at;
    auto* right = channels == 2 ? reinterpret_cast<typename Target::Out*>(out[1]) + at : nullptr;
    for (int i = 0; i < n; ++i, in += width * channels) {
        left[i] = convert(in);
        if constexpr (channels == 2)
            right[i] = convert(in + width);
    }
}

template <int channels>
void convertFrames(const uint8_t* in, int n, int bits, bool signed8, int format, uint8_t* const* out, int32_t at)
{
    if (format == kSample24Bit) {
        // Packed samples are moved as they are; the 4-byte stores reach one
        // byte into the next sample or the room behind the data, and the
        // next sample or the edge padding overwrites it.
        uint8_t* left = out[0] + static_cast<size_t>(at) * 3;
        uint8_t* right = channels == 2 ? out[1] + static_cast<size_t>(at) * 3 : nullptr;
        for (int i = 0; i < n; ++i, in += 3 * channels) {
            uint32_t word;
            std::memcpy(&word, in, 4); // the read buffer holds bytes past every chunk
            std::memcpy(left + 3 * i, &word, 4);
            if constexpr (channels == 2) {
                uint32_t second = uint32_t{in[3]} | (uint32_t{in[4]} << 8) | (uint32_t{in[5]} << 16);
                std::memcpy(right + 3 * i, &second, 4);
            }
        }
        return;
    }
    if (format == kSample16Bit) {
        if (bits == 8) {
            if (signed8)
                widen<channels, To16>(in, n, 1, out, at, [](const uint8_t* p) { return To16::from8(static_cast<int8_t>(*p)); });
            else
                widen<channels, To16>(in, n, 1, out, at, [](const uint8_t* p) { return To16::from8(*p - 128); });
        } else if (channels == 1) {
            std::memcpy(reinterpret_cast<int16_t*>(out[0]) + at, in, static_cast<size_t>(n) * 2);
        } else {
            widen<channels, To16>(in, n, 2, out, at, &To16::from16);
        }
        return;
    }
    switch (bits) {
    case 8:
        if (signed8)
            widen<channels, ToFloat>(in, n, 1, out, at, [](const uint8_t* p) { return ToFloat::from8(static_cast<int8_t>(*p)); });
        else
            widen<channels, ToFloat>(in, n, 1, out, at, [](const uint8_t* p) { return ToFloat::from8(*p - 128); });
        break;
    case 16: widen<channels, ToFloat>(in, n, 2, out, at, &ToFloat::from16); break;
    case 24: widen<channels, ToFloat>(in, n, 3, out, at, &ToFloat::from24); break;
    default:
        if (channels == 1)
            std::memcpy(reinterpret_cast<float*>(out[0]) + at, in, static_cast<size_t>(n) * 4);
        else
            widen<channels, ToFloat>(in, n, 4, out, at, &ToFloat::from32);
        break;
    }
}

// Copies or widens n interleaved frames starting at output frame `at`,
// without a change of rate.
void convertDirect(const uint8_t* in, int n, int bits, bool signed8, const Destination& to, int32_t at)
{
    if (to.count == 2)
        convertFrames<2>(in, n, bits, signed8, to.format, to.channels, at);
    else
        convertFrames<1>(in, n, bits, signed8, to.format, to.channels, at);
}

// 4-point, third-order Lagrange interpolation at fraction f between p1 and
// p2 (p0 before, p3 after).
double lagrange(double p0, double p1, double p2, double p3, double f)
{
    return (p3 * (f + 1) * f * (f - 1) - p0 * f * (f - 1) * (f - 2)) / 6
         + (f - 2) * (p1 * (f + 1) * (f - 1) - p2 * (f + 1) * f) / 2;
}

void store(const Destination& to, int ch, int32_t at, double y)
{
    uint8_t* base = to.channels[ch];
    switch (to.format) {
    case kSampleFloat: reinterpret_cast<float*>(base)[at] = static_cast<float>(y); break;
    case kSample24Bit: writeInt24(base + static_cast<size_t>(at) * 3, clampTo24(y)); break;
    default: reinterpret_cast<int16_t*>(base)[at] = clampTo16(y); break;
    }
}

} // namespace

int SampleConverter::convertPcm(Sample& sample, Stream& stream, int64_t byteCount, bool bigEndianSigned, int channelSlot)
{
    const int channels = sample.channelCount;
    const int bits = sample.bitsPerSample;
    if ((channels != 1 && channels != 2) || (bits != 8 && bits != 16 && bits != 24 && bits != 32))
        return kLoadNoMemory;
    const int width = bits / 8;
    const int frameBytes = width * channels;
    const int slot = channels == 1 ? (channelSlot ? 1 : 0) : 0;

    // The frames the data hold; nothing past the header's count is taken.
    const int64_t inputFrames = std::min<int64_t>(std::max<int64_t>(byteCount, 0) / frameBytes,
                                                  static_cast<uint32_t>(sample.frameCount));
    const bool resample = sample.targetRate != 0 && sample.targetRate != sample.sampleRate;
    int64_t outputFrames = static_cast<uint32_t>(sample.frameCount);
    if (resample) {
        if (sample.sampleRate <= 0)
            return kLoadNoMemory;
        sample.loadRatio = static_cast<double>(sample.sampleRate) / sample.targetRate;
        const double frames = std::trunc(static_cast<uint32_t>(sample.frameCount) / sample.loadRatio);
        if (frames > static_cast<double>(kMaxSampleFrames))
            return kLoadNoMemory;
        // Too few frames to leave one at the new rate: nothing to play.
        if (frames < 1.0)
            return kLoadDamaged;
        outputFrames = static_cast<int64_t>(frames);
        sample.sampleRate = sample.targetRate;
    } else if (outputFrames > kMaxSampleFrames) {
        return kLoadNoMemory;
    }
    sample.frameCount = static_cast<int32_t>(outputFrames);

    const int outFormat = sample.asFloat ? kSampleFloat : bits <= 16 ? kSample16Bit : bits == 24 ? kSample24Bit : kSampleFloat;
    Destination to{outFormat, {nullptr, nullptr}, {slot, 1}, channels};
    // Every frame converted is written once: the blocks are not zero-filled
    // first, only what no frame reaches is cleared at the end.
    int32_t produced = 0;
    const auto clearUnfilled = [&] {
        for (int ch = 0; ch < channels; ++ch)
            sample.channel(outFormat, to.slots[ch]).clearOutside(produced);
    };
    for (int ch = 0; ch < channels; ++ch) {
        ChannelData& data = sample.channel(outFormat, to.slots[ch]);
        data.allocate(sample.frameCount, false);
        if (!data.isAllocated()) {
            clearUnfilled();
            return kLoadNoMemory;
        }
        to.channels[ch] = data.frame0;
    }

    // Mono frames kept as they are in the file are read straight into the
    // sample; the reads never reach past its frames, since the data hold no
    // more than the sample's frame count.
    const bool inPlace = !resample && channels == 1 && !bigEndianSigned
                      && ((bits == 16 && outFormat == kSample16Bit) || (bits == 32 && outFormat == kSampleFloat));
    // Otherwise each read fills what is converted: only the room behind a
    // chunk, which the packed 24-bit moves reach into, is cleared.
    MemoryBlock buffer;
    uint8_t* bytes = nullptr;
    if (!inPlace) {
        if (buffer.allocate(kReadBufferBytes, false) != kMemoryOk) {
            clearUnfilled();
            return kLoadNoMemory;
        }
        bytes = static_cast<uint8_t*>(buffer.data());
        std::memset(bytes + kReadChunkBytes, 0, kReadBufferBytes - kReadChunkBytes);
    }
    const bool signed8 = bigEndianSigned;

    if (!resample) {
        int64_t remaining = inputFrames * frameBytes;
        while (remaining > 0 && produced < sample.frameCount) {
            const int want = static_cast<int>(std::min<int64_t>(remaining, kReadChunkBytes));
            uint8_t* into = inPlace ? to.channels[0] + static_cast<size_t>(produced) * frameBytes : bytes;
            const int got = std::max(stream.read(into, want), 0);
            const int frames = std::min(got / frameBytes, sample.frameCount - produced);
            if (frames <= 0)
                break;
            if (bigEndianSigned)
                swapBytes(bytes, static_cast<size_t>(frames) * frameBytes, width);
            if (!inPlace)
                convertDirect(bytes, frames, bits, signed8, to, produced);
            produced += frames;
            remaining -= want;
            if (got < want)
                break;
        }
    } else {
        // Input frames decoded to floats, per channel. in[c][k] holds the
        // input frame first + k - 1: one frame of history in front (zero
        // before the first frame) and, at the end of the data, two frames
        // of zeros behind the last.
        std::vector<float> in[2];
        for (int ch = 0; ch < channels; ++ch)
            in[ch].assign(1, 0.0f);
        size_t realEnd = 1;   // entries of in[] that hold real frames (+1)
        bool dataEnded = false;
        int64_t remaining = inputFrames * frameBytes;
        double position = 0.0; // relative to the input frame in[.][1]
        const double step = sample.loadRatio;

        while (produced < sample.frameCount) {
            const int64_t i = static_cast<int64_t>(position);
            const bool haveFrame = static_cast<size_t>(i) + 1 < realEnd;
            const bool haveNeighbours = static_cast<size_t>(i) + 3 < in[0].size();
            if (haveFrame && haveNeighbours) {
                const double f = position - static_cast<double>(i);
                for (int ch = 0; ch < channels; ++ch) {
                    const float* p = in[ch].data() + i;
                    store(to, ch, produced, lagrange(p[0], p[1], p[2], p[3], f));
                }
                ++produced;
                position += step;
                continue;
            }
            if (dataEnded)
                break;
            // Keep the history of the next output frame, read the next chunk.
            const size_t drop = std::min(static_cast<size_t>(std::max<int64_t>(i, 0)), realEnd);
            for (int ch = 0; ch < channels; ++ch)
                in[ch].erase(in[ch].begin(), in[ch].begin() + static_cast<ptrdiff_t>(drop));
            realEnd -= drop;
            position -= static_cast<double>(drop);

            int frames = 0;
            if (remaining > 0) {
                const int want = static_cast<int>(std::min<int64_t>(remaining, kReadChunkBytes));
                const int got = std::max(stream.read(bytes, want), 0);
                frames = got / frameBytes;
                remaining = got < want ? 0 : remaining - want;
            }
            if (frames > 0) {
                if (bigEndianSigned)
                    swapBytes(bytes, static_cast<size_t>(frames) * frameBytes, width);
                for (int ch = 0; ch < channels; ++ch) {
                    std::vector<float>& v = in[ch];
                    const size_t at = v.size();
                    v.resize(at + static_cast<size_t>(frames));
                    const uint8_t* src = bytes + ch * width;
                    for (int k = 0; k < frames; ++k, src += frameBytes)
                        v[at + static_cast<size_t>(k)] = normalised(src, bits, signed8);
                }
                realEnd += static_cast<size_t>(frames);
            }
            if (remaining <= 0) {
                dataEnded = true;
                for (int ch = 0; ch < channels; ++ch)
                    in[ch].resize(in[ch].size() + 2, 0.0f);
            }
        }
    }

    clearUnfilled();
    if (produced == 0 && sample.frameCount > 0) {
        // Not one frame: a sample without data must not load as silence.
        return kLoadDamaged;
    }
    sample.frameCount = produced;
    sample.format = outFormat;
    for (int ch = 0; ch < channels; ++ch) {
        ChannelData& data = sample.channel(outFormat, to.slots[ch]);
        data.frames = produced;
        data.padEdges();
    }
    return kLoadOk;
}
