/*
 * Assembles audio files as byte strings from the inside out: the integer writers make fields, the
 * body builders join fields, the chunk functions put an id and size in front, and riffWave or
 * iffForm wraps the finished chunks. WAV pieces use the little-endian writers and AIFF pieces the
 * big-endian ones. Contents are not validated, so a test can pass inconsistent values and get them
 * written as given.
 */
#include "WavFixture.h"

#include <cmath>

std::string le16(uint32_t v)
{
    return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}

std::string le32(uint32_t v)
{
    return le16(v & 0xFFFF) + le16(v >> 16);
}

std::string be16(uint32_t v)
{
    return {static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}

std::string be32(uint32_t v)
{
    return be16(v >> 16) + be16(v & 0xFFFF);
}

std::string extended80(double value)
{
    std::string out(10, '\0');
    // Zero is ten zero bytes; the general path would give it a nonzero exponent.
    if (value == 0.0)
        return out;
    const bool negative = value < 0;
    int exponent = 0;
    const double mantissa = std::frexp(std::fabs(value), &exponent); // 0.5 <= m < 1
    const uint64_t bits = static_cast<uint64_t>(std::ldexp(mantissa, 64));
    // frexp yields a mantissa from 0.5 up to 1, while the format counts from 1 up to 2, hence the
    // -1. For 44100 the exponent is 16, so biased is 16398 and the bytes begin 40 0E AC 44. The
    // mantissa's leading 1 is stored explicitly.
    const int biased = exponent - 1 + 16383;
    out[0] = static_cast<char>(((biased >> 8) & 0x7F) | (negative ? 0x80 : 0));
    out[1] = static_cast<char>(biased & 0xFF);
    for (int i = 0; i < 8; ++i)
        out[2 + i] = static_cast<char>((bits >> (56 - 8 * i)) & 0xFF);
    return out;
}

std::string riffChunk(const std::string& id, const std::string& body, bool pad)
{
    // The size leaves out the pad byte: a body of 3 bytes states 3 but takes up 4.
    std::string out = id + le32(static_cast<uint32_t>(body.size())) + body;
    if (pad && body.size() % 2)
        out += '\0';
    return out;
}

std::string iffChunk(const std::string& id, const std::string& body, bool pad)
{
    std::string out = id + be32(static_cast<uint32_t>(body.size())) + body;
    if (pad && body.size() % 2)
        out += '\0';
    return out;
}

std::string smplBody(uint32_t unityNote, const std::vector<WavLoop>& loops, uint32_t statedLoops)
{
    std::string out = le32(0) + le32(0) + le32(22675) + le32(unityNote) + le32(0) + le32(0) + le32(0);
    // UINT32_MAX stands for the true count; another value is written as it is, even when it
    // disagrees with the loops that follow.
    out += le32(statedLoops == UINT32_MAX ? static_cast<uint32_t>(loops.size()) : statedLoops);
    out += le32(0);
    for (const WavLoop& loop : loops)
        out += le32(0) + le32(0) + le32(loop.start) + le32(loop.end) + le32(0) + le32(loop.playCount);
    return out;
}

std::string fmtBody(const WavFormat& f)
{
    // A negative tag picks float for 32 bits and integer PCM otherwise, so 32-bit integer data
    // needs tag 1 set explicitly.
    const int tag = f.tag >= 0 ? f.tag : (f.bits == 32 ? 3 : 1);
    const uint32_t align = static_cast<uint32_t>(f.channels * f.bits / 8);
    return le16(static_cast<uint32_t>(tag)) + le16(static_cast<uint32_t>(f.channels)) + le32(f.rate)
         + le32(f.rate * align) + le16(align) + le16(static_cast<uint32_t>(f.bits));
}

std::string riffWave(const std::string& chunks)
{
    // The size also counts the four bytes of "WAVE", but not "RIFF" or itself.
    return "RIFF" + le32(static_cast<uint32_t>(chunks.size() + 4)) + "WAVE" + chunks;
}

std::string wavFile(const WavFormat& format, const std::string& frames, const std::string& before,
                    const std::string& after)
{
    return riffWave(riffChunk("fmt ", fmtBody(format)) + before + riffChunk("data", frames) + after);
}

namespace {

std::string pcm(const std::vector<int32_t>& samples, int bits, bool bigEndian)
{
    std::string out;
    for (int32_t v : samples) {
        if (bits == 8) {
            // Little-endian 8-bit maps -128, 0, 127 to 0, 128, 255; big-endian keeps the signed
            // byte.
            out += static_cast<char>(bigEndian ? v : v + 128);
            continue;
        }
        const int bytes = bits / 8;
        for (int i = 0; i < bytes; ++i) {
            const int shift = bigEndian ? 8 * (bytes - 1 - i) : 8 * i;
            // Bits above the depth are dropped, and negatives stay two's complement: -2 at 24
            // bits, little-endian, is FE FF FF.
            out += static_cast<char>((static_cast<uint32_t>(v) >> shift) & 0xFF);
        }
    }
    return out;
}

} // namespace

std::string pcmLE(const std::vector<int32_t>& samples, int bits)
{
    return pcm(samples, bits, false);
}

std::string pcmBE(const std::vector<int32_t>& samples, int bits)
{
    return pcm(samples, bits, true);
}

std::string floatLE(const std::vector<float>& samples)
{
    std::string out;
    for (float f : samples) {
        uint32_t bits;
        static_assert(sizeof bits == sizeof f);
        // Copying the bits and writing them with le32 gives the same bytes on any host: 1.0
        // becomes 00 00 80 3F.
        __builtin_memcpy(&bits, &f, 4);
        out += le32(bits);
    }
    return out;
}

std::string commBody(int channels, uint32_t frames, int bits, double rate)
{
    return be16(static_cast<uint32_t>(channels)) + be32(frames) + be16(static_cast<uint32_t>(bits)) + extended80(rate);
}

std::string ssndBody(const std::string& frames, uint32_t offset)
{
    // The offset is matched by that many zero bytes, so the frames really begin where the field
    // says.
    return be32(offset) + be32(0) + std::string(offset, '\0') + frames;
}

std::string instBody(int8_t baseNote, int16_t sustainMode, uint16_t sustainBegin, uint16_t sustainEnd,
                     int16_t releaseMode, uint16_t releaseBegin, uint16_t releaseEnd)
{
    std::string out;
    out += static_cast<char>(baseNote);
    out += std::string(5, '\0'); // detune, key and velocity ranges
    out += be16(0);              // gain
    // In AIFF the loop ends are marker ids, to be matched by ids in markBody, not frame positions.
    out += be16(static_cast<uint16_t>(sustainMode)) + be16(sustainBegin) + be16(sustainEnd);
    out += be16(static_cast<uint16_t>(releaseMode)) + be16(releaseBegin) + be16(releaseEnd);
    return out;
}

std::string markBody(const std::vector<AiffMarker>& markers)
{
    std::string out = be16(static_cast<uint32_t>(markers.size()));
    for (const AiffMarker& m : markers) {
        out += be16(m.id) + be32(static_cast<uint32_t>(m.position));
        out += static_cast<char>(m.name.size());
        out += m.name;
        // The count byte is part of the padded length, so an even name gets the pad: "ab" takes 4
        // bytes with it, "abc" takes 4 without.
        if (m.name.size() % 2 == 0)
            out += '\0';
    }
    return out;
}

std::string iffForm(const std::string& formType, const std::string& chunks)
{
    return "FORM" + be32(static_cast<uint32_t>(chunks.size() + 4)) + formType + chunks;
}
