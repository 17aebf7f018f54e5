#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Reader for SampleCell instrument ("INS") and bank ("BNK") files: a 12-byte
// container header ("FORM" from the Mac, "RIFF" from the PC, in either byte
// order), then chunks walked front to back. Known chunks become records;
// nothing is interpreted beyond that.

enum class SampleCellStatus : int {
    Ok = 0,
    WrongKind = 8,   // the header fits none of the accepted forms
    Unreadable = 10, // not opened, empty or not read whole
};

// Far more than any instrument's or bank's records take; a larger file is
// refused unread, as something else.
inline constexpr size_t kSampleCellMaxFileBytes = size_t{64} << 20;

enum class SampleCellKind { Instrument, Bank };

// Four-character code as one word, first character most significant.
constexpr uint32_t sampleCellCode(const char (&c)[5])
{
    return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) | (uint32_t(uint8_t(c[2])) << 8)
        | uint32_t(uint8_t(c[3]));
}

// Levels, amounts and rates of the file run 0..99.
inline constexpr float kOneOver99 = 1.0f / 99.0f;
inline constexpr size_t kSampleCellPathLimit = 255;
inline constexpr int kSampleCellGeneralValues = 30;

struct SampleCellFileRef {
    std::string fileName; // from the length byte and up to 31 characters
    uint32_t fileType = 0;
};

struct SampleCellInstrumentRef {
    int16_t volume = 0;
    int16_t pan = 0;
    int16_t muteMode = 0;
    int16_t midiChannel = 0;
    int16_t lowKey = 0;
    int16_t highKey = 0;
};

// The "GenP" record: thirty 16-bit values at chunk offsets 8..67.
struct SampleCellGeneral {
    std::array<uint16_t, kSampleCellGeneralValues> values{};

    // The value at a chunk offset 8..66 (even).
    uint16_t at(int chunkOffset) const { return values[static_cast<size_t>((chunkOffset - 8) / 2)]; }
    int16_t signedAt(int chunkOffset) const { return static_cast<int16_t>(at(chunkOffset)); }

    uint8_t midiChannel() const { return static_cast<uint8_t>(at(10)); }
    uint8_t lowKey() const { return static_cast<uint8_t>(at(12)); }
    uint8_t highKey() const { return static_cast<uint8_t>(at(14)); }
    uint16_t transposeOctaves() const { return at(16); }
    uint16_t transposeSemitones() const { return at(18); }
    int16_t tune() const { return signedAt(20); }
    uint16_t keyTracking() const { return at(24); }
    int16_t filterResonance() const { return signedAt(36); }
    uint16_t filterType() const { return at(38); }
    int16_t pan() const { return signedAt(46); }
    int16_t volume() const { return signedAt(54); }
    int16_t velocitySensitivity() const { return signedAt(62); }
    int16_t filterCutoff() const { return signedAt(66); }
};

struct SampleCellZoneRecord {
    int32_t sampleA = -1;
    int32_t sampleB = -1;
    int16_t velocitySplit = 0;
    int16_t volume = 0;
    uint16_t reverse = 0;
    uint16_t rootKey = 0;
};

struct SampleCellKeyGroup {
    uint16_t topKey = 0;
    int16_t zoneCount = 0;
    std::vector<SampleCellZoneRecord> zones;
};

struct SampleCellSample {
    int32_t fileIndex = 0;
    int32_t start = 0;
    int32_t end = 0;
    uint16_t sustainLoopOn = 0;
    uint16_t releaseLoopOn = 0;
};

struct SampleCellEnvelope {
    int16_t attack = 0;
    int16_t decay = 0;
    int16_t sustain = 0;
    int16_t release = 0;
    int16_t amount = 0;
};

struct SampleCellLfo {
    int16_t rate = 0;
    int16_t amount = 0;
    uint16_t shape = 0;
};

struct SampleCellModulation {
    uint16_t source = 0;
    uint16_t destination = 0;
    int16_t amount = 0;
};

struct SampleCellFile {
    bool swap = false;     // numbers are big-endian
    bool codeSwap = false; // chunk codes are stored reversed
    uint32_t formType = 0;
    bool hasGeneral = false;
    SampleCellGeneral general;
    std::vector<SampleCellKeyGroup> keyGroups;
    std::vector<SampleCellSample> samples;
    std::vector<SampleCellFileRef> fileRefs;
    std::vector<std::string> paths;
    std::vector<SampleCellEnvelope> envelopes;
    std::vector<SampleCellLfo> lfos;
    std::vector<SampleCellModulation> modulations;
    std::vector<SampleCellInstrumentRef> instruments;
    std::vector<uint16_t> ramps;
    std::vector<std::array<uint16_t, 10>> tracks;
    // A "FILA" chunk: the walk stopped there and the file is to be refused.
    bool hasForeignFileAttachment = false;

    // Parses a whole file image; on failure the object is left as it was.
    SampleCellStatus parse(const uint8_t* image, size_t size, SampleCellKind kind);
    // Reads the plain file at a native path whole, then parses it; never
    // waits on what is not one (a named pipe) nor reads without end (a
    // device). The system's error of an Unreadable file goes to readError
    // when given (0 for an empty file).
    SampleCellStatus load(const std::string& path, SampleCellKind kind, int* readError = nullptr);
};

// Whether a file reference's type names a sample file this program reads.
bool isReadableSampleCellSampleType(uint32_t fileType);
