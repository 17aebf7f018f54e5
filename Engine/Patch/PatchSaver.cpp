#include "Engine/Patch/PatchSaver.h"

#include "Engine/Model/Instrument.h"
#include "Engine/Model/Multi.h"
#include "Engine/Patch/InstrumentXml.h"
#include "Engine/Patch/ZoneXml.h"
#include "gp/CompressedFile.h"
#include "gp/CompressedMemoryFile.h"
#include "gp/SaveFormatLevel.h"

#include "Engine/Model/Zone.h"
#include "Engine/Samples/Sample.h"
#include "platform/FileSystem.h"

#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

namespace {

constexpr TypeCode kInstrumentTypeCode = makeTypeCode("QwKI");
constexpr TypeCode kMultiTypeCode = makeTypeCode("QwKM");

void writeDeclaration(File& file)
{
    writeFormattedLine(file, 0, "<?xml version=\"1.0\"?>");
}

bool writeHeader(CompressedFile& file, const PatchHeader& header)
{
    unsigned char bytes[PatchHeader::kSize];
    header.encode(bytes);
    return file.rawWrite(bytes, static_cast<int>(sizeof bytes)) == static_cast<int>(sizeof bytes);
}

uint32_t multiSampleSizes(const Multi& multi)
{
    uint64_t sum = 0;
    for (Instrument* in : multi.instruments) {
        if (in)
            sum += in->sumSampleSizes(true);
    }
    return sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(sum);
}

template <class WriteText>
PatchSaveResult saveFile(const LocationPath& location, TypeCode type, const PatchHeader& header, WriteText writeText)
{
    PatchSaveResult result;
    CompressedFile file;
    if (file.open(location, true, true, false, type) != kFileOk) {
        result.error = "The file could not be created.";
        return result;
    }
    const bool headerWritten = writeHeader(file, header);
    if (headerWritten)
        writeText(file);
    // close() keeps the previous file unless every byte was written.
    if (!headerWritten || file.close() == 0) {
        file.close();
        result.error = "The file could not be written; the previous version was kept.";
        return result;
    }
    result.ok = true;
    return result;
}

} // namespace

PatchHeader makePatchHeader(PatchFileKind kind, uint16_t moduleKind, uint32_t sampleSizeSum)
{
    PatchHeader header;
    header.magic = patchMagic(kind);
    header.formatLevel
        = kind == PatchFileKind::Preset ? kPresetSaveLevel : static_cast<uint16_t>(saveFormatLevel.load());
    header.moduleKind = moduleKind;
    header.saveTime = static_cast<uint32_t>(std::time(nullptr));
    header.sampleSizeSum = sampleSizeSum;
    return header;
}

void writeInstrumentText(Instrument& instrument, File& file, int slot, const LocationPath& baseDirectory,
                         float songTempo)
{
    writeDeclaration(file);
    writeXml(instrument, file, slot, 0, kZonePathRelative, baseDirectory, songTempo);
}

void writeMultiText(Multi& multi, File& file, const LocationPath& baseDirectory, float songTempo)
{
    writeDeclaration(file);
    writeXml(multi, file, 0, kZonePathRelative, baseDirectory, songTempo);
}

namespace {

// Copies the instrument's sample files into one folder and, while the patch
// is written, lets the samples name their copies.
class SampleFolderCopy {
public:
    ~SampleFolderCopy() { restore(); }

    bool copy(Instrument& instrument, const std::string& folder, std::string& error)
    {
        int makeError = 0;
        if (!platform::pathExists(folder.c_str()) && !platform::makeDirectory(folder.c_str(), makeError)) {
            error = "The samples folder could not be created.";
            return false;
        }
        for (int z = 0; z < instrument.numZones; ++z) {
            Sample* sample = instrument.zones[z]->sample;
            if (!sample || mOriginal.count(sample) || sample->path.locationClass() != kClassFileSystem)
                continue;
            const std::string source = sample->path.toNativeText().c_str();
            const std::string target = folder + "/" + uniqueName(source, mNames);
            if (source != target && !copyFile(source, target)) {
                error = "The sample " + source + " could not be copied.";
                return false;
            }
            LocationPath copied;
            copied.parseNative(target.c_str(), kStyleNative);
            mOriginal.emplace(sample, sample->path);
            mCopies.emplace(sample, copied);
        }
        return true;
    }
    // The samples name their copies until restore().
    void redirect()
    {
        for (auto& [sample, copied] : mCopies)
            sample->path = copied;
    }
    void restore()
    {
        for (auto& [sample, original] : mOriginal)
            sample->path = original;
    }

private:
    // The file's name, numbered when another sample took it already.
    static std::string uniqueName(const std::string& source, std::set<std::string>& taken)
    {
        const size_t slash = source.find_last_of('/');
        const std::string name = slash == std::string::npos ? source : source.substr(slash + 1);
        const size_t dot = name.find_last_of('.');
        const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
        const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
        std::string candidate = name;
        for (int n = 2; !taken.insert(candidate).second; ++n)
            candidate = stem + " " + std::to_string(n) + extension;
        return candidate;
    }
    static bool copyFile(const std::string& source, const std::string& target)
    {
        std::ifstream in(source, std::ios::binary);
        if (!in)
            return false;
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad())
            return false;
        LocationPath location;
        location.parseNative(target.c_str(), kStyleNative);
        File out;
        if (out.open(location, true, true, false, kAnyFileType) != kFileOk)
            return false;
        out.write(bytes.data(), static_cast<int>(bytes.size()));
        return out.close() != 0;
    }

    std::map<Sample*, LocationPath> mOriginal;
    std::map<Sample*, LocationPath> mCopies;
    std::set<std::string> mNames; // taken in the folder, over every instrument copied
};

PatchSaveResult refuseMonolith()
{
    PatchSaveResult refused;
    refused.error = "Patches with their samples in one container cannot be saved here.";
    return refused;
}

std::string samplesFolderOf(const LocationPath& location)
{
    return std::string(location.withoutExtension().toNativeText().c_str()) + " Samples";
}

} // namespace

PatchSaveResult saveInstrument(Instrument& instrument, const LocationPath& location, int slot, float songTempo,
                               PatchSaveMode mode)
{
    const PatchHeader header = makePatchHeader(PatchFileKind::Instrument, mode, instrument.sumSampleSizes(true));
    const LocationPath folder = location.directory();
    if (mode == kSaveMonolith)
        return refuseMonolith();
    SampleFolderCopy copies;
    if (mode == kSaveWithSampleFolder) {
        PatchSaveResult failed;
        if (!copies.copy(instrument, samplesFolderOf(location), failed.error))
            return failed;
    }
    return saveFile(location, kInstrumentTypeCode, header, [&](File& file) {
        copies.redirect();
        writeInstrumentText(instrument, file, slot, folder, songTempo);
        copies.restore();
    });
}

PatchSaveResult saveMulti(Multi& multi, const LocationPath& location, float songTempo, PatchSaveMode mode)
{
    if (mode == kSaveMonolith)
        return refuseMonolith();
    const PatchHeader header = makePatchHeader(PatchFileKind::Multi, mode, multiSampleSizes(multi));
    const LocationPath folder = location.directory();
    SampleFolderCopy copies;
    if (mode == kSaveWithSampleFolder) {
        PatchSaveResult failed;
        for (Instrument* in : multi.instruments)
            if (in && !copies.copy(*in, samplesFolderOf(location), failed.error))
                return failed;
    }
    return saveFile(location, kMultiTypeCode, header, [&](File& file) {
        copies.redirect();
        writeMultiText(multi, file, folder, songTempo);
        copies.restore();
    });
}

std::vector<unsigned char> writeStateChunk(Multi& multi, int slot, float songTempo)
{
    CompressedMemoryFile file;
    if (file.openMemory(nullptr, 0, true) != kFileOk)
        return {};
    const bool whole = slot == -1;
    if (!whole && !Multi::isValidSlot(slot))
        return {};
    const PatchHeader header = makePatchHeader(whole ? PatchFileKind::Multi : PatchFileKind::Instrument, 1, 0);
    if (!writeHeader(file, header))
        return {};
    writeDeclaration(file);
    if (whole)
        writeXml(multi, file, 0, kZonePathAsStored, LocationPath(), songTempo);
    else if (Instrument* in = multi.instrument(slot))
        writeXml(*in, file, slot, 0, kZonePathAsStored, LocationPath(), songTempo);
    if (file.close() == 0)
        return {};
    return std::vector<unsigned char>(file.data(), file.data() + file.dataSize());
}
