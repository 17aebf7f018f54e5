#include "Engine/Import/Sf2/Sf2Bank.h"

#include "Engine/Samples/ByteOrder.h"
#include "Engine/Samples/Files/FormChunks.h"
#include "Engine/Samples/Files/Sf2File.h"
#include "gp/File.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <cstring>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace {

std::string recordName(const uint8_t* p)
{
    const char* text = reinterpret_cast<const char*>(p);
    return std::string(text, strnlen(text, Sf2Bank::kNameBytes));
}

// A chunk's name in quotes, bytes that are no printable character as '?'.
std::string quoted(const char* id)
{
    std::string text(id, 4);
    for (char& c : text)
        if (c < ' ' || c > '~')
            c = '?';
    return "\"" + text + "\"";
}

// The whole body of one table chunk, split into records; what is wrong with
// the table when the file holds less than the chunk says, the chunk is not
// a whole number of records (the sample headers may be cut, see
// Sf2Bank::sampleTableCut) or the table is absurdly large.
std::string readRecords(Stream& stream, const ChunkInfo& chunk, const char* what, int recordBytes, bool wholeRecords,
                        std::vector<uint8_t>& bytes, size_t& count)
{
    const std::string table = std::string(what) + " (" + quoted(chunk.id) + ")";
    const int64_t held = bytesAvailable(stream, chunk.dataPosition, chunk.size);
    if (chunk.size < 0 || held < chunk.size)
        return table + " run past the end of the file: " + std::to_string(chunk.size) + " bytes stated, "
               + std::to_string(held) + " there";
    if (wholeRecords && chunk.size % recordBytes != 0)
        return table + " take " + std::to_string(chunk.size) + " bytes, not a whole number of "
               + std::to_string(recordBytes) + "-byte records";
    const int64_t records = held / recordBytes;
    if (records > Sf2Bank::kMaxRecords)
        return table + " hold " + std::to_string(records) + " records, more than any bank holds";
    count = static_cast<size_t>(records);
    if (readChunkBody(stream, chunk, bytes, static_cast<int>(records * recordBytes)) != records * recordBytes)
        return table + " cannot be read";
    return {};
}

// Ranges of a header table into its bag table: each entry runs to the next
// entry's start. Indices that go backwards or past the bags are refused;
// what is wrong, or empty.
template <typename Entry, typename StartOf>
std::string linkRanges(std::vector<Entry>& entries, size_t targetCount, StartOf startOf, const char* what,
                       const char* targets)
{
    for (size_t i = 0; i + 1 < entries.size(); ++i) {
        const uint32_t first = startOf(entries[i]);
        const uint32_t end = startOf(entries[i + 1]);
        if (end > targetCount)
            return std::string(what) + " " + std::to_string(i + 1) + " names " + targets + " up to "
                   + std::to_string(end) + ", but the bank holds " + std::to_string(targetCount);
        if (first > end)
            return std::string(what) + " " + std::to_string(i) + " names " + targets + " from "
                   + std::to_string(first) + ", behind those of the next (" + std::to_string(end) + ")";
    }
    return {};
}

// The size a chunk's header states, as stored: the chunk walk reads a size
// with its top bit set as "to the end of the file", and gives a list's size
// without its type. -1 when it cannot be read.
int64_t statedSize(Stream& stream, const ChunkInfo& chunk, bool typed)
{
    uint8_t field[4] = {};
    const int64_t at = int64_t{chunk.dataPosition} - (typed ? 8 : 4);
    if (at < 0 || stream.seek(static_cast<int32_t>(at), false) != 0 || stream.read(field, 4) != 4)
        return -1;
    return le32(field);
}

// Why a chunk the bank needs was not found in parent's data: a chunk before
// it whose size runs past the data's end (a damaged size, or a file cut
// short), or no chunk of that name.
std::string whyMissing(Stream& stream, const ChunkInfo& parent, const std::string& what)
{
    const int64_t end = int64_t{parent.dataPosition} + std::max(parent.size, 0);
    for (int64_t at = parent.dataPosition; at + 8 <= end;) {
        uint8_t header[8];
        if (at > INT32_MAX || stream.seek(static_cast<int32_t>(at), false) != 0 || stream.read(header, 8) != 8)
            break;
        const int64_t size = le32(header + 4);
        const int64_t next = at + 8 + size + (size & 1);
        if (at + 8 + size > end)
            return what + " is missing: the " + quoted(reinterpret_cast<const char*>(header)) + " chunk at byte "
                   + std::to_string(at) + " states " + std::to_string(size) + " bytes, which run past the end of its "
                   + (parent.id[0] == 'R' ? "file" : "list");
        at = next;
    }
    return what + " is missing";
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
    mProblem.clear();
    mDamage.clear();
    mCutShort = false;
    mFileBytes = 0;
    mStatedBytes = 0;
}

Sf2Bank::Status Sf2Bank::open(const LocationPath& location)
{
    clear();
    File file;
    if (file.open(location, false, false, false, kAnyFileType) != kFileOk) {
        mProblem = platform::systemErrorText(static_cast<int>(file.lastError()));
        return Status::unreadable;
    }
    const Status status = read(file);
    if (status == Status::ok)
        mLocation = location;
    return status;
}

Sf2Bank::Status Sf2Bank::read(Stream& stream)
{
    clear();
    const Status status = readTables(stream);
    if (status != Status::ok) {
        std::string problem = std::move(mProblem);
        clear();
        mProblem = std::move(problem);
    }
    return status;
}

Sf2Bank::Status Sf2Bank::damaged(std::string problem)
{
    // A file cut short explains most of what goes missing behind the cut.
    if (mCutShort)
        problem = "the file ends after " + std::to_string(mFileBytes) + " of the " + std::to_string(mStatedBytes)
                  + " bytes its header gives, and " + problem;
    mProblem = std::move(problem);
    return Status::damaged;
}

Sf2Bank::Status Sf2Bank::readTables(Stream& stream)
{
    if (stream.seek(0, false) != 0)
        return Status::unreadable;
    // A file that starts as a RIFF form of type "sfbk" is a bank; whatever
    // is wrong behind that is damage, not another kind of file.
    uint8_t head[12] = {};
    if (stream.read(head, 12) != 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "sfbk", 4) != 0)
        return Status::notABank;
    mFileBytes = stream.size();
    mStatedBytes = int64_t{le32(head + 4)} + 8;
    mCutShort = mFileBytes < mStatedBytes;
    // The walk goes by the file's own end, so a wrong size here costs
    // nothing; a file cut short shows in the tables it lacks.
    if (mCutShort)
        mDamage.push_back("the file ends after " + std::to_string(mFileBytes) + " of the "
                          + std::to_string(mStatedBytes) + " bytes its header gives");
    else if (mFileBytes > mStatedBytes)
        mDamage.push_back("the file holds " + std::to_string(mFileBytes) + " bytes, more than the "
                          + std::to_string(mStatedBytes) + " its header gives");
    ChunkInfo riff("RIFF", "sfbk");
    if (stream.seek(0, false) != 0 || !stream.findChunk(riff, false, 0))
        return Status::unreadable;
    const ChunkInfo body = formBody(riff, stream, false);
    // The version comes first: version 3 banks keep their samples
    // compressed, which the sample readers cannot decode (every zone would be
    // dropped), and their writers leave odd-sized chunks unpadded, which
    // would fail the walk to the lists behind the info list.
    ChunkInfo info("LIST", "INFO"), ifil("ifil");
    std::vector<uint8_t> version;
    if (!stream.findSubChunk(info, body, false, true, 2))
        return damaged(whyMissing(stream, body, "the information list (\"LIST\" \"INFO\")"));
    if (!stream.findSubChunk(ifil, info, false, false, 2))
        return damaged(whyMissing(stream, info, "the version (\"ifil\")"));
    if (const int held = readChunkBody(stream, ifil, version, 4); held < 4)
        return damaged("the version (\"ifil\") holds " + std::to_string(held) + " of its 4 bytes");
    if (le16(version.data()) != kMajorVersion)
        return Status::badVersion;
    checkListSize(stream, info, "the information list (\"LIST\" \"INFO\")");
    checkInformation(stream, info);
    ChunkInfo sdta("LIST", "sdta"), pdta("LIST", "pdta");
    if (!stream.findSubChunk(sdta, body, false, true, 2))
        return damaged(whyMissing(stream, body, "the sample data list (\"LIST\" \"sdta\")"));
    checkListSize(stream, sdta, "the sample data list (\"LIST\" \"sdta\")");
    if (!stream.findSubChunk(pdta, body, false, true, 2))
        return damaged(whyMissing(stream, body, "the preset data list (\"LIST\" \"pdta\")"));
    checkListSize(stream, pdta, "the preset data list (\"LIST\" \"pdta\")");

    ChunkInfo smpl("smpl");
    if (!stream.findSubChunk(smpl, sdta, false, false, 2))
        return damaged(whyMissing(stream, sdta, "the sample data (\"smpl\")"));
    // Frames past the sample data's list would be the bytes of what follows.
    const int64_t smplRoom = int64_t{sdta.dataPosition} + sdta.size - smpl.dataPosition;
    if (const int64_t stated = statedSize(stream, smpl, false); stated > smplRoom)
        mDamage.push_back("the sample data (\"smpl\") states " + std::to_string(stated) + " bytes, but its list holds "
                          + std::to_string(smplRoom));
    mDataFrames = static_cast<uint32_t>(
        bytesAvailable(stream, smpl.dataPosition, std::min(smplRoom, int64_t{smpl.size})) / 2);

    ChunkInfo phdr("phdr"), pbag("pbag"), pgen("pgen"), inst("inst"), ibag("ibag"), igen("igen"), shdr("shdr");
    for (ChunkInfo* chunk : {&phdr, &pbag, &pgen, &inst, &ibag, &igen, &shdr})
        if (!stream.findSubChunk(*chunk, pdta, false, false, 2))
            return damaged(whyMissing(stream, pdta, "the table " + quoted(chunk->id)));
    // A table whose size runs past its list (as one read as "to the end of
    // the file" does) is read as far as the file holds it, and told.
    const int64_t pdtaEnd = int64_t{pdta.dataPosition} + pdta.size;
    for (const ChunkInfo* chunk : {&phdr, &pbag, &pgen, &inst, &ibag, &igen, &shdr})
        if (const int64_t stated = statedSize(stream, *chunk, false); stated > pdtaEnd - chunk->dataPosition)
            mDamage.push_back("the table " + quoted(chunk->id) + " states " + std::to_string(stated)
                              + " bytes, but its list holds " + std::to_string(pdtaEnd - chunk->dataPosition));

    std::vector<uint8_t> bytes;
    size_t count = 0;
    std::string problem;
    // Every table ends in a terminal record, which only closes the last range.
    const auto tooFew = [](const char* what, const char* id, size_t held, size_t least) {
        return std::string(what) + " (" + quoted(id) + ") hold " + std::to_string(held) + " records, fewer than the "
               + std::to_string(least) + " of the smallest bank";
    };
    if (problem = readRecords(stream, phdr, "the preset headers", kPresetHeaderBytes, true, bytes, count);
        !problem.empty())
        return damaged(problem);
    if (count < 2)
        return damaged(tooFew("the preset headers", "phdr", count, 2));
    mPresets.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = bytes.data() + i * kPresetHeaderBytes;
        mPresets[i].name = recordName(p);
        mPresets[i].preset = le16(p + 20);
        mPresets[i].bank = le16(p + 22);
        mPresets[i].firstBag = le16(p + 24);
    }
    if (problem = readRecords(stream, inst, "the instrument headers", kInstrumentHeaderBytes, true, bytes, count);
        !problem.empty())
        return damaged(problem);
    if (count < 2)
        return damaged(tooFew("the instrument headers", "inst", count, 2));
    mInstruments.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = bytes.data() + i * kInstrumentHeaderBytes;
        mInstruments[i].name = recordName(p);
        mInstruments[i].firstBag = le16(p + 20);
    }
    for (auto [chunk, bags, what] : {std::tuple{&pbag, &mPresetBags, "the preset bags"},
                                     std::tuple{&ibag, &mInstrumentBags, "the instrument bags"}}) {
        if (problem = readRecords(stream, *chunk, what, kBagBytes, true, bytes, count); !problem.empty())
            return damaged(problem);
        if (count < 1)
            return damaged(tooFew(what, chunk->id, count, 1));
        bags->resize(count);
        for (size_t i = 0; i < count; ++i)
            (*bags)[i].firstGenerator = le16(bytes.data() + i * kBagBytes);
    }
    for (auto [chunk, generators, what] : {std::tuple{&pgen, &mPresetGenerators, "the preset generators"},
                                           std::tuple{&igen, &mInstrumentGenerators, "the instrument generators"}}) {
        if (problem = readRecords(stream, *chunk, what, kGeneratorBytes, true, bytes, count); !problem.empty())
            return damaged(problem);
        if (count < 1)
            return damaged(tooFew(what, chunk->id, count, 1));
        generators->resize(count);
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* p = bytes.data() + i * kGeneratorBytes;
            (*generators)[i].op = le16(p);
            (*generators)[i].amount = static_cast<int16_t>(le16(p + 2));
        }
    }
    if (problem = readRecords(stream, shdr, "the sample headers", kSampleHeaderBytes, false, bytes, count);
        !problem.empty())
        return damaged(problem);
    if (count < 1)
        return damaged(tooFew("the sample headers", "shdr", count, 1));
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
        s.usable = s.start < s.end && s.end <= mDataFrames && !s.romSample();
    }
    // Sample headers that name frames, none of them inside the sample data:
    // nothing of the bank can sound.
    uint32_t furthest = 0;
    bool anyUsable = false;
    for (const SampleHeader& s : mSamples) {
        if (s.romSample() || s.start >= s.end)
            continue;
        furthest = std::max(furthest, s.end);
        anyUsable = anyUsable || s.usable;
    }
    if (furthest > 0 && !anyUsable)
        return damaged("the sample data (\"smpl\") holds " + std::to_string(mDataFrames)
                       + " frames, and every sample lies outside them (the sample headers name frames up to "
                       + std::to_string(furthest) + ")");

    linkStereoPairs();
    nameEntries();

    // Ranges: the last record of every table is the terminal one.
    const auto bagStart = [](const Header& h) { return h.firstBag; };
    const auto generatorStart = [](const Bag& b) { return b.firstGenerator; };
    for (const std::string& broken :
         {linkRanges(mPresets, mPresetBags.size() - 1, bagStart, "preset header", "preset bags"),
          linkRanges(mInstruments, mInstrumentBags.size() - 1, bagStart, "instrument header", "instrument bags"),
          linkRanges(mPresetBags, mPresetGenerators.size() - 1, generatorStart, "preset bag", "preset generators"),
          linkRanges(mInstrumentBags, mInstrumentGenerators.size() - 1, generatorStart, "instrument bag",
                     "instrument generators")})
        if (!broken.empty())
            return damaged(broken);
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

void Sf2Bank::checkListSize(Stream& stream, const ChunkInfo& list, const char* what)
{
    // The list's stated size counts its type, before its data.
    const int64_t room = int64_t{stream.size()} - (list.dataPosition - 4);
    if (const int64_t stated = statedSize(stream, list, true); stated > room)
        mDamage.push_back(std::string(what) + " states " + std::to_string(stated) + " bytes, but the file holds "
                          + std::to_string(room) + " from its start");
}

// The information list holds the version and the bank's texts, which the
// import does not read; their sizes are checked all the same, as a wrong
// one tells of damage the rest of the file may share. Says the first thing
// wrong with the list's walk.
void Sf2Bank::checkInformation(Stream& stream, const ChunkInfo& info)
{
    const int64_t end = int64_t{info.dataPosition} + info.size;
    const std::string list = "the information list (\"LIST\" \"INFO\")";
    for (int64_t at = info.dataPosition; at < end;) {
        uint8_t header[8];
        if (end - at < 8 || at > INT32_MAX || stream.seek(static_cast<int32_t>(at), false) != 0
            || stream.read(header, 8) != 8) {
            mDamage.push_back(list + " ends in " + std::to_string(end - at) + " bytes that are no chunk");
            return;
        }
        const char* id = reinterpret_cast<const char*>(header);
        const int64_t size = le32(header + 4);
        const std::string chunk = "the " + quoted(id) + " chunk at byte " + std::to_string(at);
        if (at + 8 + size > end) {
            mDamage.push_back(chunk + " of " + list + " states " + std::to_string(size)
                              + " bytes, which run past the end of its list");
            return;
        }
        if (std::memcmp(id, "ifil", 4) == 0 && size != 4)
            mDamage.push_back("the version (\"ifil\") takes " + std::to_string(size) + " bytes, not 4");
        else if (size % 2 != 0)
            mDamage.push_back(chunk + " of " + list + " takes " + std::to_string(size)
                              + " bytes, where the bank's texts take an even number");
        at += 8 + size + size % 2;
    }
}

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

void Sf2Bank::nameEntries()
{
    std::unordered_map<std::string, int> holders;
    for (const SampleHeader& s : mSamples)
        ++holders[s.name];
    for (SampleHeader& s : mSamples)
        s.nameShared = !s.name.empty() && holders[s.name] > 1;
    // The preset table still ends in its terminal record here.
    std::unordered_set<std::string> named;
    for (size_t i = 0; i + 1 < mPresets.size(); ++i) {
        Header& p = mPresets[i];
        p.locationName = !p.name.empty() && named.insert(p.name).second ? p.name : sf2MadeName(p.name, "preset", i);
    }
}

int Sf2Bank::findPreset(const std::string& name) const
{
    for (size_t i = 0; i < mPresets.size(); ++i)
        if (mPresets[i].locationName == name)
            return static_cast<int>(i);
    return -1;
}

std::string Sf2Bank::sampleLocationName(int sample) const
{
    const SampleHeader& s = mSamples[static_cast<size_t>(sample)];
    return Sf2File::locationName(s.name, static_cast<size_t>(sample), s.nameShared);
}
