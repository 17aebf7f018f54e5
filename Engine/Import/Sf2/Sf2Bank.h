#pragma once

#include "gp/LocationPath.h"

#include <cstdint>
#include <string>
#include <vector>

class Stream;
struct ChunkInfo;

// The preset side of a SoundFont 2 bank: preset and instrument headers, their
// bags and generators, and the sample headers with their stereo links. Every
// index the file gives is checked here, so the import may follow them.
class Sf2Bank {
public:
    static constexpr int kPresetHeaderBytes = 38;
    static constexpr int kInstrumentHeaderBytes = 22;
    static constexpr int kBagBytes = 4;
    static constexpr int kGeneratorBytes = 4;
    static constexpr int kSampleHeaderBytes = 46;
    static constexpr int kNameBytes = 20;
    static constexpr int kMajorVersion = 2;
    // Far more than any real bank holds; larger tables are refused rather
    // than allocated.
    static constexpr int64_t kMaxRecords = 1 << 20;

    enum class Status {
        ok = 0,
        unreadable,      // the file cannot be opened or read
        notABank,        // the file does not start as a RIFF form of type "sfbk"
        badVersion,      // "ifil" says another major version than 2 (SF3 banks hold compressed samples)
        damaged,         // it starts as a bank, but is cut short or does not hold together (problem())
    };

    struct Generator {
        uint16_t op = 0;
        int16_t amount = 0;
        uint8_t low() const { return static_cast<uint8_t>(static_cast<uint16_t>(amount) & 0xff); }
        uint8_t high() const { return static_cast<uint8_t>(static_cast<uint16_t>(amount) >> 8); }
    };

    // A preset or an instrument: its name and its bags [firstBag, endBag).
    struct Header {
        std::string name;
        // Presets only: the name a location gives it. Its own for the first
        // preset of a name, as locations have always named that one; for a
        // later preset of the same name, and for one without a name, a name
        // made from its index in the table (sf2MadeName).
        std::string locationName;
        uint16_t preset = 0; // presets only
        uint16_t bank = 0;
        uint32_t firstBag = 0;
        uint32_t endBag = 0;
    };

    // A bag's generators [firstGenerator, endGenerator).
    struct Bag {
        uint32_t firstGenerator = 0;
        uint32_t endGenerator = 0;
    };

    enum SampleType : uint16_t { kMono = 1, kRight = 2, kLeft = 4, kLinked = 8 };

    struct SampleHeader {
        std::string name;
        uint32_t start = 0;
        uint32_t end = 0;
        uint32_t loopStart = 0;
        uint32_t loopEnd = 0;
        uint32_t sampleRate = 0;
        uint8_t pitch = 60;
        int8_t correction = 0; // cents
        uint16_t link = 0;
        uint16_t type = kMono;
        // Whether start..end lie inside the sample data and hold a frame.
        bool usable = false;
        // The other half of a stereo pair: a usable sample of the other side
        // that this one links to, or that links here; -1 when none.
        int partner = -1;
        // Another sample header carries the same name.
        bool nameShared = false;
        bool romSample() const { return type > 15; }
    };

    Status open(const LocationPath& location);
    Status read(Stream& stream);
    void clear();
    // What is wrong with a bank the last open or read found damaged, as
    // "the preset headers (phdr) ..." to follow "is damaged: "; for a file
    // that could not be opened the system's cause ("No such file or
    // directory"); else empty.
    const std::string& problem() const { return mProblem; }
    // What is wrong with a bank that read well enough to play: sizes the
    // rest of the file contradicts, which the read worked around, each a
    // phrase like problem()'s, in file order; empty for a sound bank.
    const std::vector<std::string>& damage() const { return mDamage; }

    // Without the terminal records.
    const std::vector<Header>& presets() const { return mPresets; }
    const std::vector<Header>& instruments() const { return mInstruments; }
    const std::vector<Bag>& presetBags() const { return mPresetBags; }
    const std::vector<Bag>& instrumentBags() const { return mInstrumentBags; }
    const std::vector<Generator>& presetGenerators() const { return mPresetGenerators; }
    const std::vector<Generator>& instrumentGenerators() const { return mInstrumentGenerators; }
    const std::vector<SampleHeader>& samples() const { return mSamples; }
    uint32_t dataFrames() const { return mDataFrames; }
    // The sample-header table ends inside a record: the cut record is lost,
    // and with it the terminal one, so every whole record is a sample.
    bool sampleTableCut() const { return mSampleTableCut; }
    const LocationPath& location() const { return mLocation; }

    // The index of the preset of that location name (Header::locationName),
    // or -1.
    int findPreset(const std::string& name) const;
    // The name a zone's location gives the sample at that index
    // (Sf2File::locationName).
    std::string sampleLocationName(int sample) const;

private:
    Status readTables(Stream& stream);
    void checkInformation(Stream& stream, const ChunkInfo& info);
    // Notes a list found in the form's body whose size runs past the file.
    void checkListSize(Stream& stream, const ChunkInfo& list, const char* what);
    void linkStereoPairs();
    // Tells apart the samples and the presets that share a name.
    void nameEntries();
    Status damaged(std::string problem);

    LocationPath mLocation;
    std::vector<Header> mPresets, mInstruments;
    std::vector<Bag> mPresetBags, mInstrumentBags;
    std::vector<Generator> mPresetGenerators, mInstrumentGenerators;
    std::vector<SampleHeader> mSamples;
    uint32_t mDataFrames = 0;
    bool mSampleTableCut = false;
    std::string mProblem;
    std::vector<std::string> mDamage;
    // Set while reading: the file ends before the bank's RIFF size says,
    // after mFileBytes of mStatedBytes.
    bool mCutShort = false;
    int64_t mFileBytes = 0;
    int64_t mStatedBytes = 0;
};
