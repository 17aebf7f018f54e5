#include "Engine/Patch/PatchSaver.h"

#include "Engine/Model/Instrument.h"
#include "Engine/Model/Multi.h"
#include "Engine/Model/SampleNameIndex.h"
#include "Engine/Patch/PatchLoader.h"
#include "Engine/Patch/Xml/InstrumentXml.h"
#include "Engine/Patch/Xml/ZoneXml.h"
#include "gp/CompressedFile.h"
#include "gp/CompressedMemoryFile.h"
#include "gp/SaveFormatLevel.h"

#include "Engine/Model/Zone.h"
#include "Engine/Samples/Sample.h"
#include "Engine/Samples/Files/WavWriter.h"
#include "gp/DirectoryScanner.h"
#include "platform/FileSystem.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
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
    const bool hadPrevious = fileExistsAt(location);
    CompressedFile file;
    if (file.open(location, true, true, false, type) != kFileOk) {
        result.error = withSystemReason("The file could not be created", static_cast<int>(file.lastError()));
        return result;
    }
    const bool headerWritten = writeHeader(file, header);
    if (headerWritten)
        writeText(file);
    // close() keeps the previous file unless every byte was written.
    if (!headerWritten || file.close() == 0) {
        file.close();
        result.error = writeFailure(file.writeError(), hadPrevious);
        return result;
    }
    result.ok = true;
    return result;
}

} // namespace

std::string withSystemReason(const std::string& what, int systemError)
{
    return systemError != 0 ? what + ": " + platform::systemErrorText(systemError) + "." : what + ".";
}

std::string writeFailure(int systemError, bool hadPrevious)
{
    const std::string text = withSystemReason("The file could not be written", systemError);
    return hadPrevious ? text + " The previous version was kept." : text;
}

bool fileExistsAt(const LocationPath& location)
{
    platform::FileInfo info;
    return platform::pathInfo(location.toNativeText().c_str(), info) && info.isRegular;
}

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
// A copy whose own name the folder holds already waits under a stand-in
// name, "<name> (saving <process id>-<count>).wav". A save stopped while
// its patch names stand-ins leaves them named: the name tells any later
// save the sample's own name and whether the saving process still runs.
constexpr const char* kStandInMark = " (saving ";
constexpr const char* kStandInEnd = ").wav";
constexpr int kMaxStandIns = 1000;

std::atomic<unsigned> standInCounter{0};

std::string standInName(const std::string& stem)
{
    return stem + kStandInMark + std::to_string(::getpid()) + "-" + std::to_string(standInCounter.fetch_add(1))
         + kStandInEnd;
}

// The sample's own name and the saving process of a stand-in's name; false
// for any other name (a user's "(saving)" included).
bool parseStandInName(const std::string& name, std::string& stem, pid_t& owner)
{
    const size_t endLength = std::strlen(kStandInEnd);
    if (name.size() <= endLength || name.compare(name.size() - endLength, endLength, kStandInEnd) != 0)
        return false;
    const size_t mark = name.rfind(kStandInMark);
    if (mark == std::string::npos || mark == 0)
        return false;
    const size_t end = name.size() - endLength;
    size_t at = mark + std::strlen(kStandInMark);
    const auto number = [&](unsigned long long& value) {
        const size_t start = at;
        value = 0;
        while (at < end && at - start < 10 && name[at] >= '0' && name[at] <= '9')
            value = value * 10 + static_cast<unsigned>(name[at++] - '0');
        return at > start && (at == end || name[at] < '0' || name[at] > '9');
    };
    unsigned long long process = 0, count = 0;
    if (!number(process) || at >= end || name[at++] != '-' || !number(count) || at != end || process == 0
        || process > 0x7fffffffull)
        return false;
    stem = name.substr(0, mark);
    owner = static_cast<pid_t>(process);
    return true;
}

// The last element of a location's name as text.
std::string lastName(const LocationPath& location)
{
    std::string name = location.fileName().toNativeText().c_str();
    if (const size_t slash = name.find_last_of('/'); slash != std::string::npos)
        name = name.substr(slash + 1);
    return name;
}

// The names of the stand-ins this process's saves have placed and not yet
// let go of (the count makes each name the process's own wherever it
// lies): a later save leaves them alone even though their process runs.
std::mutex standInsInFlightMutex;
std::set<std::string> standInsInFlight;

void noteStandInInFlight(const std::string& name, bool inFlight)
{
    const std::lock_guard<std::mutex> lock(standInsInFlightMutex);
    if (inFlight)
        standInsInFlight.insert(name);
    else
        standInsInFlight.erase(name);
}

// Whether the save that placed a stand-in has ended: its process is gone,
// or it is this process and no save of it holds the stand-in now.
bool standInSaveEnded(const std::string& name, pid_t owner)
{
    if (owner == ::getpid()) {
        const std::lock_guard<std::mutex> lock(standInsInFlightMutex);
        return standInsInFlight.count(name) == 0;
    }
    // A process that cannot be signalled for want of rights is running.
    return ::kill(owner, 0) != 0 && errno == ESRCH;
}

// Writes every sample of the saved instruments, once however many zones
// share it, as a WAV file into one folder, in steps such that a save
// stopped at any moment leaves either the previous patch with the files it
// names or the new patch with the files it names:
// 1. every copy is written under a temporary name;
// 2. each takes its own name where the folder does not hold that name yet,
//    else a stand-in name the folder does not hold (the previous patch may
//    name the file there);
// 3. a patch naming the copies where they lie replaces the previous patch;
// 4. with stand-ins, their contents replace the files of their own names,
//    a second patch naming those replaces the first, and the stand-ins go.
// Before step 3 a failed save removes every file and folder it made. A
// folder that is not there yet is made under a temporary name and takes its
// own at the end of step 2, holding the copies: a save stopped before then
// leaves only temporary names, which the next load or save of a patch in
// the folder that holds them removes. A save stopped between steps 3 and 4
// leaves a patch naming stand-ins: a later save copies those samples under
// their own names again, and removeLeftStandIns takes the stand-ins away
// once nothing names them.
class SampleFolderWriter {
public:
    explicit SampleFolderWriter(LocationPath folder) : mFolder(std::move(folder)) {}
    ~SampleFolderWriter()
    {
        restore();
        for (const std::string& name : mInFlight)
            noteStandInInFlight(name, false);
    }

    // Step 1 for the instrument's samples.
    bool write(Instrument& instrument, std::string& error)
    {
        if (!mFolderReady) {
            int reason = 0;
            if (createDirectoryPath(workFolder(), &reason, &mMadeFolders) != 0) {
                error = withSystemReason("The samples folder " + std::string(mFolder.toNativeText().c_str())
                                             + " could not be created",
                                         reason);
                return false;
            }
            mFolderReady = true;
        }
        for (const Instrument::ResolvedSampleName& resolved : instrument.resolvedSampleNames()) {
            Sample* sample = resolved.sample;
            if (mOriginal.count(sample))
                continue;
            Copy copy{sample, copyStem(*sample, ownNameOf(*sample, resolved.name)), {}, {}};
            copy.own = pathOf(copy.stem + kCopyExtension);
            const std::string own = copy.own.toNativeText().c_str();
            platform::FileInfo existing;
            std::unique_ptr<Sample> whole;
            Sample* source = sample;
            if (sample->isStreamed()) {
                whole = sample->wholeCopy();
                source = whole.get();
            }
            copy.at.parseNative(platform::temporaryPathFor(own).c_str(), kStyleNative);
            int reason = 0;
            if (platform::pathInfo(own.c_str(), existing) && !existing.isRegular)
                reason = existing.isDirectory ? EISDIR : EEXIST;
            if (reason != 0 || !source || WavWriter::write(*source, copy.at, 0, nullptr, false, &reason) != kWavWritten) {
                error = withSystemReason("The sample " + std::string(sample->path.toNativeText().c_str())
                                             + " could not be written to the samples folder",
                                         reason);
                return false;
            }
            mOriginal.emplace(sample, sample->path);
            mCopies.push_back(std::move(copy));
        }
        return true;
    }
    // Step 2.
    bool place(std::string& error)
    {
        for (Copy& copy : mCopies) {
            int code = 0;
            if (moveTo(copy, copy.own, code))
                continue;
            for (int n = 1; code == EEXIST && n <= kMaxStandIns; ++n) {
                const std::string name = standInName(copy.stem);
                if (!mTaken.insert(foldCase(name)).second)
                    continue;
                // Noted before it exists, so that no save of this process
                // takes it for one a stopped save left.
                noteStandInInFlight(name, true);
                mInFlight.push_back(name);
                if (moveTo(copy, pathOf(name), code))
                    copy.standIn = true;
            }
            if (copy.temporary) {
                error = withSystemReason("The sample copy " + std::string(copy.own.toNativeText().c_str())
                                             + " could not be put into the samples folder",
                                         code);
                return false;
            }
        }
        return !mFolderReady || nameNewFolders(error);
    }
    bool hasStandIns() const
    {
        for (const Copy& copy : mCopies)
            if (copy.standIn)
                return true;
        return false;
    }
    // The samples name their copies, where they lie or by their own names,
    // until restore().
    void redirect(bool ownNames)
    {
        for (const Copy& copy : mCopies)
            copy.sample->path = ownNames ? copy.own : copy.at;
    }
    void restore()
    {
        for (auto& [sample, original] : mOriginal)
            sample->path = original;
    }
    // Step 4, once a patch names the stand-ins: their contents replace the
    // files of their own names, each in one step.
    bool takeOwnNames()
    {
        for (const Copy& copy : mCopies) {
            int code = 0;
            if (copy.standIn && !platform::replaceWithCopy(copy.at.toNativeText().c_str(),
                                                           copy.own.toNativeText().c_str(), code))
                return false;
        }
        return true;
    }
    // Step 4, once a patch names the copies by their own names.
    void removeStandIns()
    {
        for (Copy& copy : mCopies) {
            if (!copy.standIn)
                continue;
            int code = 0;
            platform::removeFile(copy.at.toNativeText().c_str(), code);
            copy.at = copy.own;
            copy.standIn = false;
        }
    }
    // After a failure before any patch named the copies: every file and
    // folder this save made goes, and what the folder held stays.
    void discard()
    {
        for (const Copy& copy : mCopies) {
            int code = 0;
            platform::removeFile(copy.at.toNativeText().c_str(), code);
        }
        mCopies.clear();
        for (auto folder = mMadeFolders.rbegin(); folder != mMadeFolders.rend(); ++folder) {
            int code = 0;
            platform::removeDirectory(folder->c_str(), code);
        }
        mMadeFolders.clear();
    }
    // The copies where the patch on the disk names them.
    std::vector<SampleCopy> takeCopies()
    {
        std::vector<SampleCopy> copies;
        for (const Copy& copy : mCopies)
            copies.push_back({copy.sample, copy.at});
        return copies;
    }

private:
    struct Copy {
        Sample* sample = nullptr;
        std::string stem;       // the copy's name without the extension
        LocationPath own;       // the copy's own name in the folder
        LocationPath at;        // where it lies now
        bool temporary = true;  // still under its temporary name
        bool standIn = false;   // under a stand-in name
    };

    // The folder the copies are written into: the samples folder, or where
    // the outermost folder missing on the way to it is not there, the same
    // folders below a temporary name for that one.
    LocationPath workFolder()
    {
        const int n = mFolder.elementCount();
        int missing = 2;
        while (missing <= n && pathExists(mFolder.head(missing)))
            ++missing;
        if (missing > n || mFolder.locationClass() != kClassFileSystem || !mFolder.isAbsolute())
            return mWork = mFolder;
        mNewRoot = mFolder.head(missing).toNativeText().c_str();
        while (mNewRoot.size() > 1 && mNewRoot.back() == '/')
            mNewRoot.pop_back();
        mWorkRoot = platform::temporaryPathFor(mNewRoot);
        mWork.parseNative(mWorkRoot.c_str(), kStyleNative);
        mWork.fileToDirectory();
        mWork.append(mFolder.withoutFirst(missing));
        return mWork;
    }
    // End of step 2: the new folders take their own names; what lies in
    // them is named there from now on.
    bool nameNewFolders(std::string& error)
    {
        if (mWorkRoot.empty())
            return true;
        int code = 0;
        if (!platform::renameNoReplace(mWorkRoot.c_str(), mNewRoot.c_str(), code)) {
            error = withSystemReason("The samples folder " + std::string(mFolder.toNativeText().c_str())
                                         + " could not be put in place",
                                     code);
            return false;
        }
        const auto moved = [this](const std::string& text) {
            if (text.compare(0, mWorkRoot.size(), mWorkRoot) != 0
                || (text.size() > mWorkRoot.size() && text[mWorkRoot.size()] != '/'))
                return text;
            return mNewRoot + text.substr(mWorkRoot.size());
        };
        for (Copy& copy : mCopies)
            for (LocationPath* path : {&copy.own, &copy.at})
                path->parseNative(moved(path->toNativeText().c_str()).c_str(), kStyleNative);
        for (std::string& folder : mMadeFolders)
            folder = moved(folder);
        mWork = mFolder;
        mWorkRoot.clear();
        return true;
    }
    LocationPath pathOf(const std::string& name) const
    {
        LocationPath path = mWork;
        path.append(LocationPath::fromName(String(name.c_str()), false));
        return path;
    }
    // Moves a copy under a name the folder does not hold; code is EEXIST
    // when it does.
    static bool moveTo(Copy& copy, const LocationPath& name, int& code)
    {
        if (!platform::renameNoReplace(copy.at.toNativeText().c_str(), name.toNativeText().c_str(), code))
            return false;
        copy.at = name;
        copy.temporary = false;
        return true;
    }
    // The name a sample's copy is after: its own where it lies under a
    // stand-in name (a stopped save's patch named it), else the name the
    // instrument's resolution of clashing names gave it.
    static LocationPath ownNameOf(const Sample& sample, const LocationPath& resolved)
    {
        std::string stem;
        pid_t owner = 0;
        if (sample.path.locationClass() == kClassFileSystem && parseStandInName(lastName(sample.path), stem, owner))
            return LocationPath::fromName(String((stem + kCopyExtension).c_str()), false);
        return resolved;
    }
    // That name without its audio file extension; numbered on when another
    // sample of this save took it already (another instrument's, or one
    // differing in case only, as the folder may not tell case apart).
    std::string copyStem(const Sample& sample, LocationPath name)
    {
        if (sample.path.locationClass() == kClassFileSystem && isAudioFileExtension(name))
            name = name.withoutExtension();
        name.sanitizeNames(true);
        std::string stem = lastName(name);
        if (stem.empty())
            stem = kUnnamedSample;
        if (mTaken.insert(foldCase(stem + kCopyExtension)).second)
            return stem;
        // Counted on from its trailing number, as the resolution numbers names.
        const NumberedName numbered(stem);
        unsigned long long n = numbered.number;
        std::string candidate;
        do
            candidate = numbered.with(++n);
        while (!mTaken.insert(foldCase(candidate + kCopyExtension)).second);
        return candidate;
    }
    static std::string foldCase(std::string text)
    {
        for (char& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }

    LocationPath mFolder;
    LocationPath mWork;       // where the copies lie now: mFolder, or below mWorkRoot
    std::string mNewRoot;     // the outermost folder the save makes
    std::string mWorkRoot;    // its temporary name until step 2 ends; empty once it has its own
    bool mFolderReady = false;
    std::vector<std::string> mMadeFolders; // outermost first
    std::map<Sample*, LocationPath> mOriginal;
    std::vector<Copy> mCopies;
    std::set<std::string> mTaken; // names given out in the folder, case folded
    std::vector<std::string> mInFlight; // the stand-in names this save noted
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

// "<patch name> Samples" beside the patch, or "<folderName> Samples" when
// a name is given.
LocationPath samplesFolderOf(const LocationPath& location, const std::string& folderName = {})
{
    std::string stem = location.withoutExtension().toNativeText().c_str();
    if (!folderName.empty()) {
        stem = location.directory().toNativeText().c_str();
        if (!stem.empty() && stem.back() != '/')
            stem += '/';
        stem += folderName;
    }
    LocationPath folder;
    folder.parseNative((stem + " Samples").c_str(), kStyleNative);
    folder.fileToDirectory();
    return folder;
}

// One patch naming the copies where they lie or by their own names, written
// while the hold keeps the samples' locations from being read.
template <class SaveText>
PatchSaveResult writePatchNaming(SampleFolderWriter& copies, bool ownNames, SamplePathHold* hold, SaveText saveText)
{
    PatchSaveResult result;
    if (hold && !hold->hold()) {
        hold->release();
        result.error = "The engine did not stop playing in time to save the samples.";
        return result;
    }
    result = saveText([&] { copies.redirect(ownNames); }, [&] { copies.restore(); });
    if (hold)
        hold->release();
    return result;
}

// Writes the samples of each instrument into the folder, then the patch
// naming the copies (in the steps SampleFolderWriter tells); on failure
// nothing refers to the copies and the files the save made are gone.
template <class Instruments, class SaveText>
PatchSaveResult saveWithSampleFolder(const LocationPath& location, const std::string& folderName,
                                     const Instruments& instruments, SamplePathHold* hold, SaveText saveText)
{
    SampleFolderWriter copies(samplesFolderOf(location, folderName));
    PatchSaveResult result;
    for (Instrument* in : instruments) {
        if (in && !copies.write(*in, result.error)) {
            copies.discard();
            return result;
        }
    }
    if (!copies.place(result.error)) {
        copies.discard();
        return result;
    }
    result = writePatchNaming(copies, false, hold, saveText);
    if (!result.ok) {
        copies.discard();
        return result;
    }
    // The new patch and its files are whole on the disk. Should a step of
    // moving the stand-ins under their own names fail, the patch keeps
    // naming them where they are.
    if (copies.hasStandIns() && copies.takeOwnNames() && writePatchNaming(copies, true, hold, saveText).ok)
        copies.removeStandIns();
    result.copies = copies.takeCopies();
    return result;
}

} // namespace

void removeStaleSaveFiles(const LocationPath& location)
{
    if (location.locationClass() != kClassFileSystem || !location.isFile())
        return;
    for (const LocationPath& folder : {location.directory(), samplesFolderOf(location)})
        platform::removeStaleTemporaryFiles(folder.toNativeText().c_str());
}

int removeLeftStandIns(const LocationPath& target, const std::string& sampleFolderName,
                       const std::vector<LocationPath>& held)
{
    const LocationPath location = resolveAgainstCurrentFolder(target);
    if (location.locationClass() != kClassFileSystem || !location.isFile())
        return 0;
    std::string folder = samplesFolderOf(location, sampleFolderName).toNativeText().c_str();
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    std::vector<std::string> left;
    platform::DirectoryReader entries;
    std::string name;
    bool isDirectory = false;
    if (!entries.open(folder.c_str()))
        return 0;
    while (entries.next(nullptr, name, isDirectory)) {
        std::string stem;
        pid_t owner = 0;
        const std::string path = folder + "/" + name;
        struct stat st;
        if (!isDirectory && parseStandInName(name, stem, owner) && ::lstat(path.c_str(), &st) == 0
            && S_ISREG(st.st_mode) && standInSaveEnded(name, owner))
            left.push_back(path);
    }
    entries.close();
    if (left.empty())
        return 0;

    // What the patches and kits in the patch's folder and in the samples
    // folder name stays, as does what the caller holds; a patch there that
    // cannot be read whole may name any of them.
    std::set<std::pair<dev_t, ino_t>> named;
    const auto note = [&named](const LocationPath& sample) {
        struct stat st;
        if (::stat(sample.toNativeText().c_str(), &st) == 0)
            named.emplace(st.st_dev, st.st_ino);
    };
    for (const std::string& patchFolder : {std::string(location.directory().toNativeText().c_str()), folder}) {
        if (!entries.open(patchFolder.c_str()))
            return 0;
        while (entries.next(nullptr, name, isDirectory)) {
            struct stat st;
            const std::string path = patchFolder + (patchFolder.back() == '/' ? "" : "/") + name;
            if (isDirectory || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                continue;
            LocationPath file;
            file.parseNative(path.c_str(), kStyleNative);
            const SamplesNamed samples = samplesNamedByFile(file);
            if (samples.kind == SamplesNamed::Kind::Unreadable)
                return 0;
            for (const LocationPath& sample : samples.locations)
                note(sample);
        }
        entries.close();
    }
    for (const LocationPath& sample : held)
        note(sample);

    int removed = 0;
    for (const std::string& path : left) {
        struct stat st;
        int code = 0;
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !named.count({st.st_dev, st.st_ino})
            && platform::removeFile(path.c_str(), code))
            ++removed;
    }
    // A save killed while it moved a stand-in under its own name left a
    // second name of it, which the sweep keeps until the stand-in's is gone.
    if (removed > 0)
        platform::removeStaleTemporaryFiles(folder.c_str());
    return removed;
}

PatchSaveResult saveInstrument(Instrument& instrument, const LocationPath& target, int slot, float songTempo,
                               PatchSaveMode mode, SamplePathHold* hold, bool absolutePaths,
                               const std::string& sampleFolderName)
{
    // The samples folder and the relative sample paths need the patch's
    // folder in full.
    const LocationPath location = resolveAgainstCurrentFolder(target);
    removeStaleSaveFiles(location);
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
        return saveWithSampleFolder(location, sampleFolderName, one, hold, saveText);
    }
    return saveText([] {}, [] {});
}

PatchSaveResult saveMulti(Multi& multi, const LocationPath& target, float songTempo, PatchSaveMode mode,
                          SamplePathHold* hold, bool absolutePaths, const std::string& sampleFolderName)
{
    const LocationPath location = resolveAgainstCurrentFolder(target);
    removeStaleSaveFiles(location);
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
        return saveWithSampleFolder(location, sampleFolderName, multi.instruments, hold, saveText);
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
