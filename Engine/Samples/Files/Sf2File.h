#pragma once

#include "gp/LocationPath.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

// The name a location gives an entry of a bank (kind "sample" or "preset")
// whose own name does not tell it apart: "Name (sample 12 of the bank)", or
// "(nameless sample 12 of the bank)" for one without a name. Such a name is
// longer than any the bank holds, so it never stands for another entry.
std::string sf2MadeName(const std::string& name, const char* kind, size_t index);

// The sample headers of a SoundFont 2 bank and where its 16-bit sample data
// lie: what the pool keeps of the bank read last, for the samples of that
// bank that zones name.
class Sf2File {
public:
    static constexpr int kSampleHeaderBytes = 46;
    static constexpr int kNameBytes = 20;

    struct SampleHeader {
        std::string name;      // up to 20 bytes, ended early by a zero byte
        uint32_t start = 0;    // frame indices into the sample data
        uint32_t end = 0;
        uint32_t loopStart = 0;
        uint32_t loopEnd = 0;
        uint32_t sampleRate = 0;
        uint8_t pitch = 60;    // the key at which the sample sounds at its own rate
        uint16_t type = 1;     // 1 mono, 2 right, 4 left, 8 linked; more is ROM or compressed data
        // Frames held in a sound ROM or compressed (version 3 banks) are
        // not 16-bit data of this file.
        bool plainPcm() const { return type <= kLastPcmType; }
    };
    static constexpr uint16_t kLastPcmType = 15;

    // The name a zone's location gives the sample header at index: its own
    // when no other header carries it; for a header whose name others carry
    // too (nameShared), or that has none, a name made from its index that
    // no header's own can be (it is longer than kNameBytes), so that such
    // samples neither go unplayed nor stand in for each other.
    static std::string locationName(const std::string& name, size_t index, bool nameShared);

    // Reads the headers of the bank at path, unless they are held already.
    // False when the file cannot be read or is not a SoundFont 2 bank.
    bool load(const LocationPath& path);
    void clear();

    const std::vector<SampleHeader>& samples() const { return mSamples; }
    // The header of that location name: for a header's own name the last
    // of that name, as the bank lists them; null when none.
    const SampleHeader* findSample(const std::string& name) const;
    // File position of frame 0 of the sample data, and their frame count.
    uint32_t dataPosition() const { return mDataPosition; }
    uint32_t dataFrames() const { return mDataFrames; }

private:
    LocationPath mPath;
    std::vector<SampleHeader> mSamples;
    // Each location name's header in mSamples: a name of the bank's own
    // names its last header, a made name the one it was made for.
    std::unordered_map<std::string, size_t> mHeaderOfName;
    uint32_t mDataPosition = 0;
    uint32_t mDataFrames = 0;
};
