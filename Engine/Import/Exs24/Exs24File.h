#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Reader for EXS24 instrument files. The whole file is parsed from memory;
// records are found by their four-byte signature and taken in a fixed order
// (header, zones, groups, samples, parameters) as the header's counts say.
// Big-endian files (first byte 0) carry "SOBT", little-endian ones "TBOS".

enum class Exs24Status : int {
    Ok = 0,
    WrongKind = 8,   // a signature missing where the reading order needs one
    Unreadable = 10, // not opened, empty or not read whole
};

// Far more than any instrument's records take; a larger file is refused
// unread, as something else.
inline constexpr size_t kExsMaxFileBytes = size_t{64} << 20;

// Record lengths as they stand in the file.
inline constexpr size_t kExsHeaderLength = 108;
inline constexpr size_t kExsZoneLength = 180;
inline constexpr size_t kExsGroupLength = 156;
inline constexpr size_t kExsSampleLength = 420;
inline constexpr size_t kExsParameterHeadLength = 68;
inline constexpr size_t kExsParameterIdsOffset = 72;
inline constexpr size_t kExsNameLength = 64;
inline constexpr size_t kExsFolderPathOffset = 148;
inline constexpr size_t kExsFolderPathEnd = 408;

struct ExsHeaderRecord {
    std::string name;
    int32_t zoneCount = 0;
    int32_t groupCount = 0;
    int32_t sampleCount = 0;
    int32_t parameterCount = 0;
};

// Zone option bits.
enum ExsZoneOption : uint8_t {
    kExsOneShot = 0x01,
    kExsPitchFixed = 0x02,
    kExsReverse = 0x04,
    kExsOwnVelocityRange = 0x08,
};

struct ExsZoneRecord {
    std::string name;
    uint8_t options = 0;
    uint8_t rootKey = 0;
    int8_t fineTune = 0;
    int8_t pan = 0;
    int8_t volume = 0;
    uint8_t keyLow = 0;
    uint8_t keyHigh = 0;
    uint8_t velocityLow = 0;
    uint8_t velocityHigh = 0;
    int32_t sampleStart = 0;
    int32_t sampleEnd = 0;
    int32_t loopStart = 0;
    int32_t loopEnd = 0;
    int32_t loopCrossfade = 0; // milliseconds
    int8_t loopOptions = 0;    // above 0: loop on
    int8_t coarseTune = 0;     // semitones
    int32_t groupIndex = 0;
    int32_t sampleIndex = 0;
};

struct ExsGroupRecord {
    std::string name;
    int8_t volume = 0;
    int8_t pan = 0;
    int8_t polyphony = 0;
    uint8_t velocityLow = 0;
    uint8_t velocityHigh = 0;
};

struct ExsSampleRecord {
    std::string fileName;
    int32_t sampleRate = 0;
    std::string folderPath;
};

// The instrument parameters the importer reads, one signed 16-bit value per
// known id; every other id of the file is skipped.
class ExsParameterBlock {
public:
    static constexpr std::array<uint8_t, 51> kKnownIds = {
        3,  4,  5,  7,  8,  10, 14, 15, 20, 28, 29, 30, 44, 45, 46, 47, 48,
        49, 52, 53, 54, 55, 58, 59, 60, 61, 62, 63, 64, 70, 71, 72, 73, 75,
        76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 86, 89, 90, 91, 92, 93, 94};

    static bool isKnownId(unsigned id);

    // 0 for ids the file does not name and for ids that are not known.
    int16_t value(unsigned id) const { return id < mValues.size() ? mValues[id] : 0; }
    // Takes the value for a known id (the last occurrence wins); ignores others.
    void set(unsigned id, int16_t value);

private:
    std::array<int16_t, 96> mValues{};
};

struct Exs24File {
    bool bigEndian = false;
    ExsHeaderRecord header;
    std::vector<ExsZoneRecord> zones;
    std::vector<ExsGroupRecord> groups;
    std::vector<ExsSampleRecord> samples;
    bool hasParameters = false;
    ExsParameterBlock parameters;

    // Parses a whole file image. On failure the file object is left as it was.
    Exs24Status parse(const uint8_t* image, size_t size);
    // Reads the plain file at a native path whole, then parses it; never
    // waits on what is not one (a named pipe) nor reads without end (a
    // device). The system's error of an Unreadable file goes to readError
    // when given (0 for an empty file).
    Exs24Status load(const std::string& path, int* readError = nullptr);
};

// First position p with start + 4 <= p and p + 4 <= size whose four bytes
// equal the signature; -1 when there is none.
int64_t findExsSignature(const uint8_t* image, size_t size, int64_t start, const char signature[4]);
