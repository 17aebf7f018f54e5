#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Writes small EXS24 instrument files for tests, in either byte order, from
// the record layouts: a 16-byte lead-in, then header, zone, group, sample and
// parameter records, each starting with its signature.
struct Exs24TestZone {
    uint8_t options = 0;
    uint8_t rootKey = 60;
    int8_t fineTune = 0;
    int8_t pan = 0;
    int8_t volume = 0;
    uint8_t keyLow = 0;
    uint8_t keyHigh = 127;
    uint8_t velocityLow = 0;
    uint8_t velocityHigh = 127;
    int32_t sampleStart = 0;
    int32_t sampleEnd = 0;
    int32_t loopStart = 0;
    int32_t loopEnd = 0;
    int32_t loopCrossfade = 0;
    int8_t loopOptions = 0;
    int8_t coarseTune = 0;
    int32_t groupIndex = 0;
    int32_t sampleIndex = 0;
};

struct Exs24TestGroup {
    int8_t volume = 0;
    int8_t pan = 0;
    int8_t polyphony = 0;
    uint8_t velocityLow = 0;
    uint8_t velocityHigh = 127;
};

struct Exs24TestSample {
    std::string fileName;
    int32_t sampleRate = 44100;
    std::string folderPath;
};

struct Exs24TestInstrument {
    bool bigEndian = false;
    std::string name = "Test";
    std::vector<Exs24TestZone> zones;
    std::vector<Exs24TestGroup> groups;
    std::vector<Exs24TestSample> samples;
    bool withParameters = false;
    std::vector<std::pair<uint8_t, int16_t>> parameters;
    // Header counts; negative values take the list sizes.
    int32_t zoneCount = -1;
    int32_t groupCount = -1;
    int32_t sampleCount = -1;
    int32_t parameterCount = -1;
    // Overrides the parameter list's count when not negative.
    int32_t parameterListCount = -1;
};

std::vector<uint8_t> exs24File(const Exs24TestInstrument& instrument);
