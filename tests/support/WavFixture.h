#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Builders of WAV and AIFF files for test fixtures, byte for byte, so that
// tests control every field (and can break any of them).

std::string le16(uint32_t value);
std::string le32(uint32_t value);
std::string be16(uint32_t value);
std::string be32(uint32_t value);
// The 80-bit extended float of an AIFF sample rate.
std::string extended80(double value);

// A chunk: id, size (the body's length unless given), body, and a pad byte
// after an odd body unless pad is false.
std::string riffChunk(const std::string& id, const std::string& body, bool pad = true);
std::string iffChunk(const std::string& id, const std::string& body, bool pad = true);

struct WavLoop {
    uint32_t start = 0;
    uint32_t end = 0;        // inclusive
    uint32_t playCount = 0;
};

// The body of a "smpl" chunk.
std::string smplBody(uint32_t unityNote, const std::vector<WavLoop>& loops, uint32_t statedLoops = UINT32_MAX);

struct WavFormat {
    int channels = 1;
    int bits = 16;
    uint32_t rate = 44100;
    int tag = -1;             // -1: 1 for PCM, 3 for 32 bits
};

// A "fmt " chunk body of 16 bytes.
std::string fmtBody(const WavFormat& format);
// "RIFF", size, "WAVE" and the given chunks (each already framed).
std::string riffWave(const std::string& chunks);
// A whole WAV file: fmt, the chunks before data, data, the chunks after.
std::string wavFile(const WavFormat& format, const std::string& frames, const std::string& before = "",
                    const std::string& after = "");

// Interleaved little-endian frames from integer sample values at a depth
// (8-bit values are written unsigned, value + 128).
std::string pcmLE(const std::vector<int32_t>& samples, int bits);
std::string pcmBE(const std::vector<int32_t>& samples, int bits);  // 8-bit signed
std::string floatLE(const std::vector<float>& samples);

struct AiffMarker {
    uint16_t id = 0;
    int32_t position = 0;
    std::string name;
};

// AIFF pieces: a COMM body, the SSND body (offset, block size 0, frames), an
// INST body with the sustain and release loops, and a MARK body whose names
// are padded the standard way (count byte and text of even length).
std::string commBody(int channels, uint32_t frames, int bits, double rate);
std::string ssndBody(const std::string& frames, uint32_t offset = 0);
std::string instBody(int8_t baseNote, int16_t sustainMode, uint16_t sustainBegin, uint16_t sustainEnd,
                     int16_t releaseMode = 0, uint16_t releaseBegin = 0, uint16_t releaseEnd = 0);
std::string markBody(const std::vector<AiffMarker>& markers);
// "FORM", size, form type and the given chunks.
std::string iffForm(const std::string& formType, const std::string& chunks);
