#pragma once

#include "Engine/Import/Halion/HalionFile.h"

#include <cstdint>
#include <string>
#include <vector>

// Writes HALion program files for tests from the record layouts: the VST
// program header, the program record and sample records, big-endian.
struct HalionTestSample {
    std::string path;
    HalionSampleParameters parameters;
    bool extraBlock = false; // the 70-byte block after the head
};

struct HalionTestProgram {
    std::string name = "Program";
    int32_t groupPolyphony[kHalionGroups] = {};
    std::vector<HalionTestSample> samples;
};

// Parameters whose settings are all neutral: no envelope, LFO, glide or
// matrix route, an open low-pass filter, full key and velocity ranges.
HalionSampleParameters neutralHalionParameters();

// The sample record's bytes (head included).
std::string halionSampleRecord(const HalionTestSample& sample);
// The program record's bytes announcing sampleCount records.
std::string halionProgramRecord(const HalionTestProgram& program, int32_t sampleCount);
// Header, program record and every sample record.
std::string halionProgramFile(const HalionTestProgram& program);
// Only the 60-byte header.
std::string halionFileHeader();
