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
    mLastOfName.clear();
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
        mLastOfName[locationName(header.name, mSamples.size())] = mSamples.size();
        mSamples.push_back(std::move(header));
    }
    mDataPosition = static_cast<uint32_t>(smpl.dataPosition);
    mDataFrames = static_cast<uint32_t>(held / 2);
    mPath = path;
    return true;
}

namespace {

constexpr char kNamelessBefore[] = "(nameless sample ";
constexpr char kNamelessAfter[] = " of the bank)";
// With the shortest index, one digit, still longer than any header's name.
static_assert(sizeof kNamelessBefore - 1 + 1 + sizeof kNamelessAfter - 1 > Sf2File::kNameBytes);

} // namespace

std::string Sf2File::locationName(const std::string& name, size_t index)
{
    if (!name.empty())
        return name;
    return kNamelessBefore + std::to_string(index) + kNamelessAfter;
}

const Sf2File::SampleHeader* Sf2File::findSample(const std::string& name) const
{
    const auto found = mLastOfName.find(name);
    return found == mLastOfName.end() ? nullptr : &mSamples[found->second];
}
