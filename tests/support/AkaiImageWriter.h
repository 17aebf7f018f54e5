#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Writes small AKAI S1000/S3000 disk images for tests: a partition table,
// partitions with their volume directories, volumes with their file
// directories, and sample and program files laid out block after block.
// Names use the AKAI character set: digits, blanks, A to Z, '#', '+', '-',
// '.'.

struct AkaiTestLoop {
    uint32_t point = 0;  // raw loop point (loop end) as stored
    uint32_t length = 0;
    uint16_t hold = 0;   // 0 off, 9999 until release
};

struct AkaiTestSample {
    std::string name;
    std::vector<int16_t> frames;
    uint32_t start = 0;
    int64_t end = -1;           // -1: the last frame
    uint8_t rootNote = 60;
    uint16_t rate = 44100;
    bool rateFlag = true;       // header byte 1: 44.1 kHz
    int8_t coarseTune = 0;
    int8_t fineTune = 0;
    std::vector<AkaiTestLoop> loops;
    bool s3000 = false;
};

struct AkaiTestZone {
    std::string sample;         // empty: the velocity-zone slot is unused
    uint8_t lowVelocity = 0;
    uint8_t highVelocity = 127;
    int8_t cents = 0;
    int8_t semitones = 0;
    int8_t filterOffset = 0;
    int8_t pan = 0;
    uint8_t keyTracking = 0;    // 0: follows the keyboard
    uint8_t auxOffset = 0;
};

struct AkaiTestKeygroup {
    uint8_t lowKey = 0;
    uint8_t highKey = 127;
    int8_t cents = 0;
    int8_t semitones = 0;
    uint8_t filter = 99;
    uint8_t keyToFilter = 0;
    int8_t velocityToFilter = 0;
    int8_t envelope2ToFilter = 0;
    std::array<uint8_t, 4> envelope1{0, 50, 99, 30}; // attack, decay, sustain, release
    std::array<uint8_t, 4> envelope2{0, 50, 99, 30};
    int8_t velocityToEnvelope2 = 0;
    std::array<AkaiTestZone, 4> zones{};
    uint8_t mark = 2;           // block identifier
};

struct AkaiTestProgram {
    std::string name;
    uint8_t auxOutput = 255;
    int8_t velocityToVolume = 0;
    int8_t tuneCents = 0;
    int8_t tuneSemitones = 0;
    std::vector<AkaiTestKeygroup> keygroups;
    int declaredKeygroups = -1; // -1: the number of keygroups written
    bool s3000 = false;
};

struct AkaiTestVolume {
    std::string name;
    std::vector<AkaiTestSample> samples;
    std::vector<AkaiTestProgram> programs;
};

struct AkaiTestPartition {
    std::vector<AkaiTestVolume> volumes;
};

// Where the writer put things, as absolute byte offsets into the image.
struct AkaiTestFilePlace {
    int partition = 0;
    int volume = 0;
    std::string name;
    uint64_t offset = 0;
    uint32_t size = 0;
    uint64_t directoryEntry = 0;  // the file's 24-byte entry
};

struct AkaiTestImage {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> partitionStarts; // in blocks
    std::vector<AkaiTestFilePlace> files;

    const AkaiTestFilePlace& file(const std::string& name) const;
    void writeTo(const std::string& path) const;
};

// The 12 AKAI character codes of a name, padded with blanks.
std::array<uint8_t, 12> akaiTestName(const std::string& name);
AkaiTestImage writeAkaiImage(const std::vector<AkaiTestPartition>& partitions);
// A ramp of frames, value(i) = base + i * step.
std::vector<int16_t> akaiTestRamp(size_t frames, int base = 0, int step = 1);
