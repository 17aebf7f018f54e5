#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A HALion program file: a VST program container ("CcnK", "FPCh", plug-in
// "VsSr") whose chunk holds the program record and its sample records, every
// number big-endian. Only the fields the import uses are kept.

constexpr uint32_t kFxpChunkMagic = 0x43636E4B;  // "CcnK"
constexpr uint32_t kFxpOpaqueProgram = 0x46504368; // "FPCh"
constexpr uint32_t kHalionPluginId = 0x56735372;  // "VsSr"
constexpr uint32_t kHalionProgramTag = 0x48615061; // "HaPa"
constexpr uint32_t kHalionSampleTag = 0x4861536D;  // "HaSm"

constexpr size_t kFxpHeaderSize = 60;
constexpr size_t kHalionProgramRecordSize = 1248;
constexpr size_t kHalionSampleParametersSize = 1320;
constexpr int kHalionGroups = 16;

struct HalionEnvelope {
    int32_t endIndex = 0;  // gives the release end
    double times[7] = {};
    double levels[7] = {};
    int32_t loopIndex = 0; // gives the sustain loop
};

struct HalionModulationEntry {
    int32_t modSource = 0;
    int32_t amountSelector = 0;
    int32_t modDestination = 0;
};

struct HalionSampleParameters {
    double loop1Start = 0, loop1End = 0;
    float loop1Tune = 0;
    int32_t loop1Crossfade = 0, loop1Mode = 0;
    double loop2Start = 0, loop2End = 0;
    float loop2Tune = 0;
    int32_t loop2Crossfade = 0, loop2Mode = 0;
    HalionEnvelope filterEnvelope;
    HalionEnvelope ampEnvelope;
    HalionModulationEntry matrixA[6];
    double sampleVolume = 0, samplePan = 0;
    float fineTune = 0, velocityToVolume = 0, filterFrequency = 0, filterResonance = 0;
    float filterEnvelopeAmount = 0, ampEnvelopeAmount = 0;
    double startFrame = 0, endFrame = 0;
    int32_t halionGroup = 0;
    float glideTime = 0;
    int32_t outputIndex = 0;
    int32_t keyLow = 0, keyHigh = 0, velocityLow = 0, velocityHigh = 0;
    int32_t filterType = 0;
    int32_t rootNote = 0;
    float lfo1Rate = 0, lfo2Rate = 0;
    int32_t lfo1Waveform = 0, lfo2Waveform = 0;
    float matrixAmountsA[4] = {};
    float lfo1Delay = 0, lfo2Delay = 0, lfo1Sync = 0, lfo2Sync = 0;
    int32_t keyFollowOff = 0;
    float filterSlope = 0;
    int32_t coarseTune = 0;
    int32_t controllerNumbers[4] = {};
    int32_t filterEnvelopeOff = 0;
    int32_t oneShot = 0;
    int32_t keyFadeLow = 0, keyFadeHigh = 0, velocityFadeLow = 0, velocityFadeHigh = 0;
    float matrixAmountsB[8] = {};
    HalionModulationEntry matrixB[6];
    float velocityToCutoff = 0;
    double filterEnvelopeCurves[8] = {};
    double ampEnvelopeCurves[8] = {};

    // The block at position of the file image; bytes past its end read as 0.
    static HalionSampleParameters read(const uint8_t* image, size_t size, size_t position);
};

struct HalionSampleRecord {
    uint32_t tag = 0;
    uint32_t size = 0; // bytes after the 8-byte head
    std::string samplePath;
    std::string secondText;
    HalionSampleParameters parameters;
};

struct HalionProgram {
    std::string programName;
    int32_t groupPolyphony[kHalionGroups] = {};
    // Every complete sample record, in file order.
    std::vector<HalionSampleRecord> samples;
};

// Reads a program from the whole file image; false when it is not a HALion
// program. A chunk that ends early, or records whose sizes run past the end,
// end the reading there; sample records cut short are dropped.
bool readHalionProgram(const uint8_t* image, size_t size, HalionProgram& program);
