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
#include "Engine/Samples/WavWriter.h"
#include "gp/DirectoryScanner.h"
#include "platform/FileSystem.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <utility>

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
                         float songTempo, int pathMode)
{
    writeDeclaration(file);
    writeXml(instrument, file, slot, 0, pathMode, baseDirectory, songTempo);
}

void writeMultiText(Multi& multi, File& file, const LocationPath& baseDirectory, float songTempo, int pathMode)
{
    writeDeclaration(file);
    writeXml(multi, file, 0, pathMode, baseDirectory, songTempo);
}

namespace {

constexpr const char* kCopyExtension = ".wav";
constexpr const char* kUnnamedSample = "sample";
constexpr const char* kStagedSuffix = "~saving";

// Writes every sample of the saved instruments, once however many zones
// share it, as a WAV file into one folder; while the patch text is written
// the samples name their copies. Files the save created are removed again
// when the save fails.
class SampleFolderWriter {
public:
    explicit SampleFolderWriter(LocationPath folder) : mFolder(std::move(folder)) {}
    ~SampleFolderWriter() { restore(); }

    bool write(Instrument& instrument, std::string& error)
    {
        if (!mFolderReady) {
            if (createDirectoryPath(mFolder) != 0) {
                error = "The samples folder could not be created.";
                return false;
            }
            mFolderReady = true;
        }
        for (int z = 0; z < instrument.numZones; ++z) {
            Sample* sample = instrument.zones[z]->sample;
            if (!sample || mOriginal.count(sample))
                continue;
            LocationPath copy = mFolder;
            copy.append(LocationPath::fromName(String(copyName(*sample).c_str()), false));
            const std::string where = copy.toNativeText().c_str();
            platform::FileInfo existing;
            const bool exists = platform::pathInfo(where.c_str(), existing);
            std::unique_ptr<Sample> whole;
            Sample* source = sample;
            if (sample->isStreamed()) {
                whole = sample->wholeCopy();
                source = whole.get();
            }
            // A file already there may belong to the previous version of the
            // patch: its replacement waits beside it until the patch is
            // written.
            const std::string staged = exists ? where + kStagedSuffix : where;
            LocationPath target;
            target.parseNative(staged.c_str(), kStyleNative);
            if ((exists && !existing.isRegular) || !source
                || WavWriter::write(*source, target, 0, nullptr, false) != kWavWritten) {
                error = "The sample " + std::string(sample->path.toNativeText().c_str())
                        + " could not be written to the samples folder.";
                return false;
            }
            if (exists)
                mStaged.push_back({staged, where});
            else
                mCreated.push_back(where);
            mOriginal.emplace(sample, sample->path);
            mCopies.push_back({sample, copy});
        }
        return true;
    }
    // The samples name their copies until restore().
    void redirect()
    {
        for (const SampleCopy& c : mCopies)
            c.sample->path = c.copy;
    }
    void restore()
    {
        for (auto& [sample, original] : mOriginal)
            sample->path = original;
    }
    // After a failed save: the copies nothing refers to go, and the files
    // they would have replaced stay.
    void removeCreated()
    {
        int error = 0;
        for (const std::string& path : mCreated)
            platform::removeFile(path.c_str(), error);
        mCreated.clear();
        removeStaged();
    }
    void removeStaged()
    {
        int error = 0;
        for (const auto& [staged, final] : mStaged)
            platform::removeFile(staged.c_str(), error);
        mStaged.clear();
    }
    // Once the patch is written: the waiting copies replace the old files.
    bool placeStaged(std::string& error)
    {
        while (!mStaged.empty()) {
            const auto& [staged, final] = mStaged.back();
            if (std::rename(staged.c_str(), final.c_str()) != 0) {
                error = "The sample copy " + final + " could not replace the old one.";
                return false;
            }
            mStaged.pop_back();
        }
        return true;
    }
    std::vector<SampleCopy> takeCopies() { return std::move(mCopies); }

private:
    // The sample's name with the extension "wav", numbered when another
    // sample of this save took it already (in any case, as the folder may
    // not tell case apart).
    std::string copyName(const Sample& sample)
    {
        LocationPath name = sample.path;
        if (name.locationClass() == kClassFileSystem && isAudioFileExtension(name))
            name = name.withoutExtension();
        name.sanitizeNames(true);
        std::string stem = name.fileName().toNativeText().c_str();
        if (const size_t slash = stem.find_last_of('/'); slash != std::string::npos)
            stem = stem.substr(slash + 1);
        if (stem.empty())
            stem = kUnnamedSample;
        std::string candidate = stem + kCopyExtension;
        for (int n = 2; !mTaken.insert(foldCase(candidate)).second; ++n)
            candidate = stem + " " + std::to_string(n) + kCopyExtension;
        return candidate;
    }
    static std::string foldCase(std::string text)
    {
        for (char& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }

    LocationPath mFolder;
    bool mFolderReady = false;
    std::map<Sample*, LocationPath> mOriginal;
    std::vector<SampleCopy> mCopies;
    std::vector<std::string> mCreated;
    std::vector<std::pair<std::string, std::string>> mStaged; // written, and the file it replaces
    std::set<std::string> mTaken; // names given out in the folder, case folded
};

// How the zones of a save name their samples: the copies of a samples
// folder are always beside the patch; full locations for a container patch
// and when asked for.
int pathModeFor(PatchSaveMode mode, bool absolutePaths)
{
    if (mode == kSaveMonolith || (mode == kSavePatchOnly && absolutePaths))
        return kZonePathAsStored;
    return kZonePathRelative;
}

// "<patch name> Samples" beside the patch.
LocationPath samplesFolderOf(const LocationPath& location)
{
    LocationPath folder;
    folder.parseNative((std::string(location.withoutExtension().toNativeText().c_str()) + " Samples").c_str(),
                       kStyleNative);
    folder.fileToDirectory();
    return folder;
}

// Writes the samples of each instrument into the folder, then the patch
// naming the copies; on failure nothing refers to the copies and the files
// the save created are gone.
template <class Instruments, class SaveText>
PatchSaveResult saveWithSampleFolder(const LocationPath& location, const Instruments& instruments, SamplePathHold* hold,
                                     SaveText saveText)
{
    SampleFolderWriter copies(samplesFolderOf(location));
    PatchSaveResult result;
    for (Instrument* in : instruments) {
        if (in && !copies.write(*in, result.error)) {
            copies.removeCreated();
            return result;
        }
    }
    if (hold && !hold->hold()) {
        hold->release();
        copies.removeCreated();
        result.ok = false;
        result.error = "The engine did not stop playing in time to save the samples.";
        return result;
    }
    result = saveText([&] { copies.redirect(); }, [&] { copies.restore(); });
    if (hold)
        hold->release();
    if (!result.ok) {
        copies.removeCreated();
        return result;
    }
    if (!copies.placeStaged(result.error)) {
        // The new patch is in place and names the new files: only the
        // copies still waiting go, and the zones keep their samples.
        result.ok = false;
        copies.removeStaged();
        return result;
    }
    result.copies = copies.takeCopies();
    return result;
}

} // namespace

PatchSaveResult saveInstrument(Instrument& instrument, const LocationPath& target, int slot, float songTempo,
                               PatchSaveMode mode, SamplePathHold* hold, bool absolutePaths)
{
    // The samples folder and the relative sample paths need the patch's
    // folder in full.
    const LocationPath location = resolveAgainstCurrentFolder(target);
    const int pathMode = pathModeFor(mode, absolutePaths);
    const PatchHeader header = makePatchHeader(PatchFileKind::Instrument, mode, instrument.sumSampleSizes(true));
    const LocationPath folder = location.directory();
    const auto saveText = [&](auto before, auto after) {
        return saveFile(location, kInstrumentTypeCode, header, [&](File& file) {
            before();
            writeInstrumentText(instrument, file, slot, folder, songTempo, pathMode);
            after();
        });
    };
    if (mode == kSaveWithSampleFolder) {
        Instrument* one[] = {&instrument};
        return saveWithSampleFolder(location, one, hold, saveText);
    }
    return saveText([] {}, [] {});
}

PatchSaveResult saveMulti(Multi& multi, const LocationPath& target, float songTempo, PatchSaveMode mode,
                          SamplePathHold* hold, bool absolutePaths)
{
    const LocationPath location = resolveAgainstCurrentFolder(target);
    const int pathMode = pathModeFor(mode, absolutePaths);
    const PatchHeader header = makePatchHeader(PatchFileKind::Multi, mode, multiSampleSizes(multi));
    const LocationPath folder = location.directory();
    const auto saveText = [&](auto before, auto after) {
        return saveFile(location, kMultiTypeCode, header, [&](File& file) {
            before();
            writeMultiText(multi, file, folder, songTempo, pathMode);
            after();
        });
    };
    if (mode == kSaveWithSampleFolder)
        return saveWithSampleFolder(location, multi.instruments, hold, saveText);
    return saveText([] {}, [] {});
}

void rebindToCopies(const std::vector<SampleCopy>& copies)
{
    for (const SampleCopy& c : copies) {
        Sample& sample = *c.sample;
        sample.path = c.copy;
        // The copy holds the data at the rate they have in memory.
        sample.loadRatio = 1.0;
        if (sample.isStreamed()) {
            // Streaming reads the copy from now on: its frames start where
            // the WAV writer put them, in its byte order and depth.
            Sample header;
            if (header.loadFromFile(c.copy, false, 0) == kLoadOk) {
                sample.dataOffset = header.dataOffset;
                sample.bigEndian = header.bigEndian;
                sample.bitsPerSample = header.bitsPerSample;
                sample.fileType = header.fileType;
            }
        }
        sample.writeAnalysisCache();
    }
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
