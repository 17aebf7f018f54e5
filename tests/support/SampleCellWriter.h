#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes small SampleCell instrument and bank files for tests, in any of the
// four container forms, from the chunk layouts.
enum class SampleCellForm {
    ReversedForm, // "MROF", little-endian numbers, chunk codes stored reversed
    MacForm,      // "FORM", big-endian numbers
    PcRiff,       // "RIFF", little-endian numbers
    SwappedRiff,  // "FFIR", big-endian numbers
};

class SampleCellWriter {
public:
    SampleCellWriter(SampleCellForm form, const std::string& formType);

    bool bigEndian() const { return mBig; }
    // Field writers for chunk bodies in the file's byte order.
    void put16(std::vector<uint8_t>& out, int32_t v) const;
    void put32(std::vector<uint8_t>& out, int64_t v) const;

    // A chunk with the given body (everything behind the size field); the
    // size written is the body's length unless given.
    void chunk(const std::string& code, const std::vector<uint8_t>& body, int64_t size = -1);
    // Short list: 16-bit count and stride, then the records.
    void shortList(const std::string& code, int count, int stride, const std::vector<uint8_t>& records);
    // Long list ("FILP", "InsP"): 32-bit count and stride; "KeyS" adds a word.
    void longList(const std::string& code, int64_t count, int64_t stride, const std::vector<uint8_t>& records);
    void paths(const std::vector<std::string>& paths);

    std::vector<uint8_t> bytes() const;

private:
    void code(std::vector<uint8_t>& out, const std::string& c, bool reversed) const;

    SampleCellForm mForm;
    bool mBig;
    bool mReversedHeader;
    bool mReversedCodes;
    std::string mFormType;
    std::vector<uint8_t> mBody;
};

// One "FILP" record: name with its length byte, and the file type.
std::vector<uint8_t> sampleCellFileRef(const SampleCellWriter& w, const std::string& name, const std::string& type);

// One key group of a test instrument: the AIFF file its one zone plays, its
// top key and its root key.
struct SampleCellTestKeyGroup {
    std::string file;
    int highKey = 127;
    int rootKey = 60;
};

// A SampleCell instrument ("SCin") of a zone per key group, each key group
// starting above the one before: keys tracked, full volume, the filter
// open; sustainLoopOn switches on the sustain loops of the samples' files.
std::vector<uint8_t> sampleCellKeyGroupInstrument(SampleCellForm form, const std::vector<SampleCellTestKeyGroup>& keyGroups,
                                                  bool sustainLoopOn);

// One entry of a test bank: the instrument file it names and its mixer
// settings.
struct SampleCellTestBankEntry {
    std::string file;
    int volume = 99;
    int pan = 0;
    int muteMode = 0;
    int channel = 0;
};

// A SampleCell bank ("MixD", in the Mac form) of the entries, each on keys
// 10 to 90.
std::vector<uint8_t> sampleCellBank(const std::vector<SampleCellTestBankEntry>& entries);
