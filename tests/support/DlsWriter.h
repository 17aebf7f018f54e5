#pragma once

#include "support/WavFixture.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Writes small DLS and GigaStudio files for tests, byte for byte, in the
// chunk order GigaStudio files use. The RIFF pieces are exposed too, so
// tests can build damaged files from them.

// le16 and le32 come from WavFixture.h.
// A chunk: id, size, data and the pad byte of odd sizes.
std::string riffChunk(const char* id, const std::string& data);
// A list: "LIST", size, type, the children.
std::string riffList(const char* type, const std::string& children);
// The beginning every collection has: an INFO list with the name (INAM),
// "vers", "colh" with the instrument count and "dlid".
std::string dlsPrefix(uint32_t instrumentCount, const std::string& name = "Test collection");
// "RIFF", size, "DLS " around the body.
std::string dlsFile(const std::string& body);

// The 140 bytes of a dimension region's articulation ("3ewa"), set by offset.
struct GigaTestArticulation {
    std::array<uint8_t, 140> bytes{};
    GigaTestArticulation& set8(int offset, uint8_t v);
    GigaTestArticulation& set16(int offset, uint16_t v);
    GigaTestArticulation& set32(int offset, uint32_t v);
};

struct GigaTestDimensionRegion {
    uint32_t wave = 0;
    uint16_t unityNote = 60;
    int16_t fineTune = 0;
    int32_t attenuation = 0;
    int8_t options[4] = {}; // crossfade points of a layer
    bool loop = false;
    uint32_t loopStart = 0;
    uint32_t loopLength = 0;
    GigaTestArticulation articulation;
};

struct GigaTestDimension {
    uint8_t kind = 0;
    uint8_t bits = 0;
    uint8_t startBit = 0;
    uint8_t mask = 0;
    int16_t slot = 0;
    std::string name;
    std::vector<std::string> zoneNames;
};

struct GigaTestRegion {
    uint16_t keyLow = 0;
    uint16_t keyHigh = 127;
    std::vector<GigaTestDimension> dimensions; // at most 5
    std::vector<GigaTestDimensionRegion> dimensionRegions;
};

struct GigaTestInstrument {
    std::string name;
    uint8_t dimensionKeyLow = 0;
    int8_t dimensionKeyHigh = 0;
    std::vector<GigaTestRegion> regions;
};

struct GigaTestWave {
    std::string name;
    uint16_t channels = 1;
    uint32_t rate = 44100;
    std::string data; // the "data" chunk's bytes
    bool compressed = false;
    uint32_t groupIndex = 0;
    uint32_t unityNote = 60;
};

struct GigaTestFile {
    std::vector<GigaTestInstrument> instruments;
    std::vector<GigaTestWave> waves;
    std::vector<std::string> groupNames;
};

std::string gigaFile(const GigaTestFile& file);
// 16-bit mono samples as "data" bytes.
std::string pcm16(const std::vector<int16_t>& samples);
