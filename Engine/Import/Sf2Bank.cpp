/*
 * Reads the tables of a SoundFont 2 bank into memory, while the sample data stays in the file and
 * only its frame count is kept. open() and read() both go through readTables(), which checks the
 * form and version, copies the tables, pairs stereo samples and at last turns start indices into
 * ranges. The levels refer to each other by index: a header covers a run of bags, a bag a run of
 * generators. A failure at any step clears the object, so it holds either a whole bank or nothing.
 */
#include "Engine/Import/Sf2Bank.h"

#include "Engine/Samples/ByteOrder.h"
#include "Engine/Samples/FormChunks.h"
#include "gp/File.h"

#include <cstring>

namespace {

// A name that fills its whole field has no terminating zero, so the length is capped at the
// field's size.
std::string recordName(const uint8_t* p)
{
    const char* text = reinterpret_cast<const char*>(p);
    return std::string(text, strnlen(text, Sf2Bank::kNameBytes));
}

// The whole body of one table chunk, split into records; false when the file
// holds less than the chunk says or the table is absurdly large.
bool readRecords(Stream& stream, const ChunkInfo& chunk, int recordBytes, std::vector<uint8_t>& bytes, size_t& count)
{
    const int64_t held = bytesAvailable(stream, chunk.dataPosition, chunk.size);
    if (held < chunk.size || chunk.size < 0)
        return false;
    // Bytes after the last whole record are ignored: with 46-byte records, 100 bytes give 2
    // records and 8 bytes left over. The limit is checked in 64 bits, before the byte count is
    // narrowed to int below.
    const int64_t records = held / recordBytes;
    if (records > Sf2Bank::kMaxRecords)
        return false;
    count = static_cast<size_t>(records);
    return readChunkBody(stream, chunk, bytes, static_cast<int>(records * recordBytes)) == records * recordBytes;
}

// Ranges of a header table into its bag table: each entry runs to the next
// entry's start. Indices that go backwards or past the bags are refused.
template <typename Entry, typename StartOf>
bool linkRanges(std::vector<Entry>& entries, size_t targetCount, StartOf startOf)
{
    for (size_t i = 0; i + 1 < entries.size(); ++i) {
        const uint32_t first = startOf(entries[i]);
        const uint32_t end = startOf(entries[i + 1]);
        if (first > end || end > targetCount)
            return false;
    }
    return true;
}

} // namespace

void Sf2Bank::clear()
{
    mLocation.clear();
    mPresets.clear();
    mInstruments.clear();
    mPresetBags.clear();
    mInstrumentBags.clear();
    mPresetGenerators.clear();
    mInstrumentGenerators.clear();
    mSamples.clear();
    mDataFrames = 0;
    mSampleTableCut = false;
}

Sf2Bank::Status Sf2Bank::open(const LocationPath& location)
{
    clear();
    File file;
    if (file.open(location, false, false, false, kAnyFileType) != kFileOk)
        return Status::unreadable;
    const Status status = read(file);
    // Set only after read(), whose own clear() would wipe it. A bank read straight from a stream
    // therefore has no location.
    if (status == Status::ok)
        mLocation = location;
    return status;
}

Sf2Bank::Status Sf2Bank::read(Stream& stream)
{
    clear();
    const Status status = readTables(stream);
    // readTables() fills the members as it goes and can fail halfway, so what it stored has to go.
    if (status != Status::ok)
        clear();
    return status;
}

Sf2Bank::Status Sf2Bank::readTables(Stream& stream)
{
    if (stream.seek(0, false) != 0)
        return Status::unreadable;
    ChunkInfo riff("RIFF", "sfbk");
    if (!stream.findChunk(riff, false, 0))
        return Status::notABank;
    const ChunkInfo body = formBody(riff, stream, false);
    // The version comes first: version 3 banks keep their samples
    // compressed, which the sample readers cannot decode (every zone would be
    // dropped), and their writers leave odd-sized chunks unpadded, which
    // would fail the walk to the lists behind the info list.
    ChunkInfo info("LIST", "INFO"), ifil("ifil");
    std::vector<uint8_t> version;
    if (!stream.findSubChunk(info, body, false, true, 2) || !stream.findSubChunk(ifil, info, false, false, 2)
        || readChunkBody(stream, ifil, version, 4) < 4)
        return Status::notABank;
    // Only the major number, the first word, decides; the minor number in the second word is not
    // looked at.
    if (le16(version.data()) != kMajorVersion)
        return Status::badVersion;
    ChunkInfo sdta("LIST", "sdta"), pdta("LIST", "pdta");
    if (!stream.findSubChunk(sdta, body, false, true, 2) || !stream.findSubChunk(pdta, body, false, true, 2))
        return Status::notABank;

    ChunkInfo smpl("smpl");
    if (!stream.findSubChunk(smpl, sdta, false, false, 2))
        return Status::notABank;
    // Counts 16-bit frames the file really holds, not those the chunk claims. A file cut off
    // inside its sample data still opens, and the samples reaching past the cut are marked
    // unusable below.
    mDataFrames = static_cast<uint32_t>(bytesAvailable(stream, smpl.dataPosition, smpl.size) / 2);

    ChunkInfo phdr("phdr"), pbag("pbag"), pgen("pgen"), inst("inst"), ibag("ibag"), igen("igen"), shdr("shdr");
    // All seven tables are located before one is read, so a missing table reports notABank and a
    // damaged one badTables.
    for (ChunkInfo* chunk : {&phdr, &pbag, &pgen, &inst, &ibag, &igen, &shdr})
        if (!stream.findSubChunk(*chunk, pdta, false, false, 2))
            return Status::notABank;

    std::vector<uint8_t> bytes;
    size_t count = 0;
    // Every table ends in a terminal record, which only closes the last range.
    if (!readRecords(stream, phdr, kPresetHeaderBytes, bytes, count) || count < 2)
        return Status::badTables;
    mPresets.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = bytes.data() + i * kPresetHeaderBytes;
        mPresets[i].name = recordName(p);
        mPresets[i].preset = le16(p + 20);
        mPresets[i].bank = le16(p + 22);
        mPresets[i].firstBag = le16(p + 24);
    }
    if (!readRecords(stream, inst, kInstrumentHeaderBytes, bytes, count) || count < 2)
        return Status::badTables;
    mInstruments.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = bytes.data() + i * kInstrumentHeaderBytes;
        mInstruments[i].name = recordName(p);
        mInstruments[i].firstBag = le16(p + 20);
    }
    // Only the first word of a bag is used; the second, the modulator index of the format, is
    // passed over. At least the terminal record must be there, because the range checks below
    // subtract one from the table's size.
    for (auto [chunk, bags] : {std::pair{&pbag, &mPresetBags}, std::pair{&ibag, &mInstrumentBags}}) {
        if (!readRecords(stream, *chunk, kBagBytes, bytes, count) || count < 1)
            return Status::badTables;
        bags->resize(count);
        for (size_t i = 0; i < count; ++i)
            (*bags)[i].firstGenerator = le16(bytes.data() + i * kBagBytes);
    }
    for (auto [chunk, generators] :
         {std::pair{&pgen, &mPresetGenerators}, std::pair{&igen, &mInstrumentGenerators}}) {
        if (!readRecords(stream, *chunk, kGeneratorBytes, bytes, count) || count < 1)
            return Status::badTables;
        generators->resize(count);
        for (size_t i = 0; i < count; ++i) {
            // The amount is kept as a signed word, so 0xFFF6 reads as -10. Generators that pack
            // two bytes, such as key ranges, keep their bits unchanged by the cast.
            const uint8_t* p = bytes.data() + i * kGeneratorBytes;
            (*generators)[i].op = le16(p);
            (*generators)[i].amount = static_cast<int16_t>(le16(p + 2));
        }
    }
    if (!readRecords(stream, shdr, kSampleHeaderBytes, bytes, count) || count < 1)
        return Status::badTables;
    // A size that is no multiple of the record means the last record is incomplete, and it is
    // taken to be the terminal one; every whole record is then a sample. With 46-byte records, 138
    // bytes give 2 samples and a terminal, while 130 bytes give 2 samples and a cut remainder.
    mSampleTableCut = shdr.size % kSampleHeaderBytes != 0;
    const size_t sampleCount = mSampleTableCut ? count : count - 1;
    mSamples.resize(sampleCount);
    for (size_t i = 0; i < sampleCount; ++i) {
        const uint8_t* p = bytes.data() + i * kSampleHeaderBytes;
        SampleHeader& s = mSamples[i];
        s.name = recordName(p);
        s.start = le32(p + 20);
        s.end = le32(p + 24);
        s.loopStart = le32(p + 28);
        s.loopEnd = le32(p + 32);
        s.sampleRate = le32(p + 36);
        s.pitch = p[40];
        s.correction = static_cast<int8_t>(p[41]);
        s.link = le16(p + 42);
        s.type = le16(p + 44);
        // Relies on mDataFrames, set above from the smpl chunk. An unusable sample keeps its place
        // in the table, so that sample numbers and links still match.
        s.usable = s.start < s.end && s.end <= mDataFrames && !s.romSample();
    }

    // Has to wait for the loop to finish: a link may name a later sample, whose usable flag is not
    // known before.
    linkStereoPairs();

    // Ranges: the last record of every table is the terminal one.
    const auto bagStart = [](const Header& h) { return h.firstBag; };
    const auto generatorStart = [](const Bag& b) { return b.firstGenerator; };
    // The terminal records must still be in place here, as they give the last real entry its end.
    // First bags of 0, 2 and 3 mean that entry 0 has bags 0 and 1, entry 1 has bag 2, and the
    // third entry is the terminal.
    if (!linkRanges(mPresets, mPresetBags.size() - 1, bagStart)
        || !linkRanges(mInstruments, mInstrumentBags.size() - 1, bagStart)
        || !linkRanges(mPresetBags, mPresetGenerators.size() - 1, generatorStart)
        || !linkRanges(mInstrumentBags, mInstrumentGenerators.size() - 1, generatorStart))
        return Status::badTables;
    for (auto* headers : {&mPresets, &mInstruments}) {
        for (size_t i = 0; i + 1 < headers->size(); ++i)
            (*headers)[i].endBag = (*headers)[i + 1].firstBag;
        headers->pop_back();
    }
    for (auto* bags : {&mPresetBags, &mInstrumentBags}) {
        for (size_t i = 0; i + 1 < bags->size(); ++i)
            (*bags)[i].endGenerator = (*bags)[i + 1].firstGenerator;
        bags->pop_back();
    }
    return Status::ok;
}

// Sets partner on both halves of a pair. Two samples match only when both are usable and one is
// purely left, the other purely right; a sample with both side flags or neither gets no partner.
void Sf2Bank::linkStereoPairs()
{
    const auto side = [](const SampleHeader& h) { return h.type & (kLeft | kRight); };
    const auto halves = [&](const SampleHeader& a, const SampleHeader& b) {
        return a.usable && b.usable && (side(a) == kLeft || side(a) == kRight) && side(a) + side(b) == kLeft + kRight;
    };
    for (size_t i = 0; i < mSamples.size(); ++i) {
        SampleHeader& h = mSamples[i];
        if (h.link < mSamples.size() && h.link != i && halves(h, mSamples[h.link]))
            h.partner = h.link;
    }
    // Some banks link only one half to the other; the other half links back.
    for (size_t i = 0; i < mSamples.size(); ++i) {
        const int p = mSamples[i].partner;
        if (p >= 0 && mSamples[static_cast<size_t>(p)].partner < 0)
            mSamples[static_cast<size_t>(p)].partner = static_cast<int>(i);
    }
}

// Compares names exactly, case included. Of presets sharing a name only the first can be found
// this way; -1 means none matches.
int Sf2Bank::findPreset(const std::string& name) const
{
    for (size_t i = 0; i < mPresets.size(); ++i)
        if (mPresets[i].name == name)
            return static_cast<int>(i);
    return -1;
}
