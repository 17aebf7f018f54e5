#include "Engine/Samples/Files/Sf2File.h"

#include "Engine/Samples/ByteOrder.h"
#include "Engine/Samples/Files/FormChunks.h"
#include "gp/File.h"

#include <algorithm>
#include <cstring>

void Sf2File::clear()
{
    mPath.clear();
    mSamples.clear();
    mHeaderOfName.clear();
    mDataPosition = 0;
    mDataFrames = 0;
}

bool Sf2File::load(const LocationPath& path)
{
    if (!mPath.isEmpty() && mPath.equals(path, true))
        return true;
    clear();
    File file;
    if (file.open(path, false, false, false, kAnyFileType) != kFileOk)
        return false;
    ChunkInfo bank("RIFF", "sfbk");
    if (!file.findChunk(bank, false, 0))
        return false;
    const ChunkInfo body = formBody(bank, file, false);
    ChunkInfo sdta("LIST", "sdta"), pdta("LIST", "pdta");
    if (!file.findSubChunk(sdta, body, false, true, 2) || !file.findSubChunk(pdta, body, false, true, 2))
        return false;
    ChunkInfo smpl("smpl"), shdr("shdr");
    if (!file.findSubChunk(smpl, sdta, false, false, 2) || !file.findSubChunk(shdr, pdta, false, false, 2))
        return false;
    // Only the data the file and the sample data's list hold count,
    // whatever the chunk says.
    const int64_t held = bytesAvailable(
        file, smpl.dataPosition, std::min<int64_t>(smpl.size, int64_t{sdta.dataPosition} + sdta.size - smpl.dataPosition));
    const int64_t headerBytes = bytesAvailable(file, shdr.dataPosition, shdr.size);
    const int64_t count = headerBytes / kSampleHeaderBytes;
    std::vector<uint8_t> bytes(static_cast<size_t>(count * kSampleHeaderBytes));
    if (count <= 0 || file.seek(shdr.dataPosition, false) != 0
        || file.read(bytes.data(), static_cast<int>(bytes.size())) != static_cast<int>(bytes.size()))
        return false;
    // The last header only ends the list.
    mSamples.reserve(static_cast<size_t>(count - 1));
    for (int64_t i = 0; i + 1 < count; ++i) {
        const uint8_t* h = bytes.data() + i * kSampleHeaderBytes;
        SampleHeader header;
        const char* name = reinterpret_cast<const char*>(h);
        header.name.assign(name, strnlen(name, kNameBytes));
        header.start = le32(h + 20);
        header.end = le32(h + 24);
        header.loopStart = le32(h + 28);
        header.loopEnd = le32(h + 32);
        header.sampleRate = le32(h + 36);
        header.pitch = h[40];
        header.type = le16(h + 44);
        mSamples.push_back(std::move(header));
    }
    // Locations written before names were told apart name a sample by its
    // own name alone, which stays the last of that name. A made name is
    // taken whether or not the name is shared: the import counts names over
    // the bank's whole table, which may hold one record more than this one.
    for (size_t i = 0; i < mSamples.size(); ++i) {
        mHeaderOfName[locationName(mSamples[i].name, i, false)] = i;
        if (!mSamples[i].name.empty())
            mHeaderOfName[locationName(mSamples[i].name, i, true)] = i;
    }
    mDataPosition = static_cast<uint32_t>(smpl.dataPosition);
    mDataFrames = static_cast<uint32_t>(held / 2);
    mPath = path;
    return true;
}

namespace {

constexpr char kNameless[] = "(nameless ";
constexpr char kOfTheBank[] = " of the bank)";
// With the shortest kind ("sample"), the shortest index (one digit) and the
// shortest name (one character), still longer than any name of a bank.
static_assert(sizeof " (sample " - 1 + 1 + 1 + sizeof kOfTheBank - 1 > Sf2File::kNameBytes);
static_assert(sizeof kNameless - 1 + sizeof "sample " - 1 + 1 + sizeof kOfTheBank - 1 > Sf2File::kNameBytes);

} // namespace

std::string sf2MadeName(const std::string& name, const char* kind, size_t index)
{
    const std::string entry = std::string(kind) + " " + std::to_string(index) + kOfTheBank;
    return name.empty() ? kNameless + entry : name + " (" + entry;
}

std::string Sf2File::locationName(const std::string& name, size_t index, bool nameShared)
{
    return name.empty() || nameShared ? sf2MadeName(name, "sample", index) : name;
}

const Sf2File::SampleHeader* Sf2File::findSample(const std::string& name) const
{
    const auto found = mHeaderOfName.find(name);
    return found == mHeaderOfName.end() ? nullptr : &mSamples[found->second];
}
