#include "LibraryImport.h"

#include "BankPresets.h"
#include "RenderOptions.h"
#include "StagingFolder.h"

#include "Engine/Core/Engine.h"
#include "Engine/Edit/EngineEditor.h"
#include "Engine/Load/EnginePatchFiles.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Multi.h"
#include "Engine/Model/Zone.h"
#include "Engine/Patch/PatchLoadRoute.h"
#include "Engine/Samples/Sample.h"
#include "gp/DirectoryScanner.h"
#include "gp/LocationPath.h"
#include "platform/FileSystem.h"
#include "platform/UserMessages.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kImportRate = 44100;
constexpr const char* kInstrumentExtension = ".qzi";

std::string lowerCase(std::string text)
{
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A name the file system takes as one file name.
std::string fileNameOf(const std::string& name, const std::string& fallback)
{
    String safe(name.c_str());
    safe.makeFileNameSafe(false);
    std::string text = safe.c_str() ? safe.c_str() : "";
    while (!text.empty() && (text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    while (!text.empty() && (text.front() == ' ' || text.front() == '.'))
        text.erase(text.begin());
    return text.empty() ? fallback : text;
}

// The file's name without its extension: what the instruments are named after.
std::string stemOf(const LocationPath& location)
{
    const int count = location.elementCount();
    std::string name = count > 0 && location.elementName(count - 1).c_str() ? location.elementName(count - 1).c_str() : "";
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return fileNameOf(name, "Imported");
}

// A SoundFont bank by its name or by its first bytes ("RIFF", a size, "sfbk").
bool looksLikeBank(const std::string& path)
{
    const std::string extension = lowerCase(fs::path(path).extension().string());
    if (extension == ".sf2" || extension == ".sf3")
        return true;
    char head[12] = {};
    int error = 0;
    return platform::readFileStart(path.c_str(), head, sizeof head, error) == sizeof head
        && std::string(head, 4) == "RIFF" && std::string(head + 8, 4) == "sfbk";
}

// Why the file at path cannot be read: what stands there instead of a file
// (a named pipe would hold the import in its open), or the system's words;
// empty when it can.
std::string readProblem(const std::string& path)
{
    int error = 0;
    const int fd = platform::openFile(path.c_str(), platform::kOpenReadOnly, error);
    if (fd == platform::kInvalidFile)
        return platform::unreadableText(error);
    platform::closeFile(fd, error);
    return {};
}

// The status of a refusal by the load dispatcher.
int importStatusOf(int loadStatus)
{
    switch (loadStatus) {
    case kDispatchNewerVersion: return kImportNewerVersion;
    case kDispatchInvalidFile: return kImportInvalidFile;
    case kDispatchNotLoadable: return kImportNotLoadable;
    default: return kImportFailed;
    }
}

// The status of a bank that BankPresets could not open.
int importStatusOfBank(int renderExit)
{
    switch (renderExit) {
    case kExitNoSuchFile: return kImportCannotRead;
    case kExitNoSuchPreset: return kImportNoSuchPreset;
    default: return kImportInvalidFile; // not a bank, another version, damaged
    }
}

// Where a sample plays from, for the user to keep in place: the file that
// holds it (a bank, a container), else its folder.
std::string placeOf(const LocationPath& sample)
{
    const int kind = sample.locationClass();
    const bool contained = kind == kClassSf2 || kind == kClassMonolith || kind == kClassGiga;
    return (contained ? sample.containerPath() : sample.directory()).toNativeText().c_str();
}

bool playsASample(const Instrument& instrument)
{
    for (int z = 0; z < instrument.numZones; ++z)
        if (const Zone* zone = instrument.zone(z); zone && zone->sample)
            return true;
    return false;
}

// What the engine would show in a message box while it lives: kept for the
// caller to tell, never shown.
class HeldMessages {
public:
    HeldMessages()
    {
        mPrevious = platform::setUserMessageHandler([this](const platform::UserMessage& message) {
            mTexts.push_back(message.text);
            return -1;
        });
    }
    ~HeldMessages() { platform::setUserMessageHandler(std::move(mPrevious)); }
    HeldMessages(const HeldMessages&) = delete;
    HeldMessages& operator=(const HeldMessages&) = delete;

    const std::vector<std::string>& texts() const { return mTexts; }

private:
    std::vector<std::string> mTexts;
    platform::UserMessageHandler mPrevious;
};

// A message's lines after the first, indented under it.
std::string indented(std::string text)
{
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
        text.insert(at + 1, "  ");
    return text;
}

class LibraryImporter {
public:
    LibraryImporter(const ImportChoice& choice, const std::string& instruments, std::FILE* out, std::FILE* err)
        : mChoice(choice), mInstruments(instruments), mOut(out), mErr(err)
    {
    }

    int run();

private:
    struct Preset {
        int index;
        std::string name;
    };

    int importBank();
    int importFile(const LocationPath& location);
    // The dispatcher's load into slot 0: true when it loaded, else false
    // with the importer's words told. What the importer would have shown in
    // a message box, and each sample the load went without, is told after
    // what.
    bool load(const LocationPath& location, const std::string& what, int& status);
    // Saves the slot's instrument as folder/name.qzi unless one is there
    // (without --force), or nothing to play was left of it by the samples
    // the load went without; an ImportExit.
    int save(int slot, const fs::path& folder, const std::string& name);
    // The first status that was not a success is the answer.
    void note(int status)
    {
        if (mStatus == kImportDone)
            mStatus = status;
    }
    int finish(const std::string& from);

    const ImportChoice& mChoice;
    std::string mFile; // the file chosen, from the root
    const fs::path mInstruments;
    std::FILE* mOut;
    std::FILE* mErr;
    std::unique_ptr<Engine> mEngine;
    std::unique_ptr<EngineEditor> mEditor; // goes before its engine
    std::set<std::string> mWritten; // this run's files, so that two instruments never share one
    bool mSamplesLeftOut = false;   // the last load went without some of its samples
    // Where the instruments written play their samples from, in the order met.
    std::vector<std::string> mPlaces;
    std::set<std::string> mPlacesNamed;
    // The run's staging folder for each folder it writes into.
    std::map<fs::path, std::unique_ptr<StagingFolder>> mStaging;
    int mStatus = kImportDone;
};

int LibraryImporter::run()
{
    mEngine = Engine::create(kImportRate);
    if (!mEngine) {
        std::fprintf(mErr, "gwLibrarySetup: not enough memory for the engine\n");
        return kImportCannotWrite;
    }
    mEditor = std::make_unique<EngineEditor>(*mEngine);
    removeAbandonedStagingFolders(mInstruments);
    const bool encoded = !mChoice.file.empty() && mChoice.file[0] == '@';
    if (!encoded) {
        mFile = absoluteFile(mChoice.file);
        if (const std::string problem = readProblem(mFile); !problem.empty()) {
            std::fprintf(mErr, "gwLibrarySetup: %s cannot be read: %s\n", mChoice.file.c_str(), problem.c_str());
            return kImportCannotRead;
        }
    }
    if (!encoded && looksLikeBank(mFile))
        return importBank();
    if (mChoice.choosesPresets()) {
        std::fprintf(mErr, "gwLibrarySetup: --preset, --bank, --program and --all choose presets of SoundFont banks,"
                           " and %s is not one\n",
                     mChoice.file.c_str());
        return kImportUsage;
    }
    LocationPath location;
    if (encoded)
        location.decode(mChoice.file.c_str());
    else
        location.parseNative(mFile.c_str(), kStyleNative);
    return importFile(resolveAgainstCurrentFolder(location));
}

int LibraryImporter::importBank()
{
    LocationPath bankPath;
    bankPath.parseNative(mFile.c_str(), kStyleNative);
    BankPresets bank;
    std::string problem;
    if (const int opened = bank.open(mFile, problem); opened != kExitWritten) {
        if (opened == kExitNoSuchPreset) {
            std::fprintf(mErr, "gwLibrarySetup: %s\n", problem.c_str());
            return kImportNoSuchPreset;
        }
        // The importer says in its own words what is wrong with the bank.
        LocationPath location;
        location.makeSf2Location(bankPath, String(), String(),
                                 String(mChoice.presetName.empty() ? "?" : mChoice.presetName.c_str()));
        int status = 0;
        load(location, mChoice.file, status);
        return importStatusOfBank(opened);
    }
    std::vector<int> chosen;
    if (mChoice.all) {
        for (int i = 0; i < int(bank.presets().size()); ++i)
            chosen.push_back(i);
    } else if (!mChoice.presetName.empty()) {
        const int found = bank.findName(mChoice.presetName);
        if (found < 0) {
            // The importer's own word for a name the bank does not hold.
            LocationPath location;
            location.makeSf2Location(bankPath, String(), String(), String(mChoice.presetName.c_str()));
            int status = 0;
            return load(location, mChoice.file, status) ? kImportFailed : kImportNoSuchPreset;
        }
        chosen.push_back(found);
    } else if (mChoice.program >= 0) {
        const int found = bank.find(std::max(mChoice.bank, 0), mChoice.program);
        if (found < 0) {
            std::fprintf(mErr, "gwLibrarySetup: %s holds no preset with bank %d and program %d\n", mChoice.file.c_str(),
                         std::max(mChoice.bank, 0), mChoice.program);
            return kImportNoSuchPreset;
        }
        chosen.push_back(found);
    } else if (bank.presets().size() == 1) {
        chosen.push_back(0);
    } else {
        // What the user asked to see: the list, for a choice. (A preset's
        // load says what is wrong with a damaged bank; nothing loads here.)
        for (const std::string& damage : bank.damage())
            std::fprintf(mErr, "gwLibrarySetup: %s is damaged: %s\n", mChoice.file.c_str(), damage.c_str());
        std::fprintf(mOut,
                     "%s holds %zu presets; choose one with --preset NAME or --bank B --program P,"
                     " or import them all with --all:\n",
                     mChoice.file.c_str(), bank.presets().size());
        for (int i = 0; i < int(bank.presets().size()); ++i)
            std::fprintf(mOut, "  %s\n", bank.describe(i).c_str());
        return kImportDone;
    }

    // A bank's presets go to a folder named after the bank.
    const fs::path folder = mInstruments / stemOf(bankPath);
    for (int preset : chosen) {
        const std::string name = bank.presets()[size_t(preset)].name;
        int status = 0;
        if (!load(bank.location(preset), bank.describe(preset), status)) {
            note(status);
            continue;
        }
        note(save(0, folder, fileNameOf(name, "Preset")));
        mEditor->clearInstrumentSlot(0);
    }
    return finish(mChoice.file);
}

int LibraryImporter::importFile(const LocationPath& location)
{
    int status = 0;
    if (!load(location, mChoice.file, status))
        return status;
    const std::string stem = stemOf(location);
    if (!replacesMulti(chooseLoadRoute(location))) {
        note(save(0, mInstruments, stem));
        return finish(mChoice.file);
    }
    // A file of several instruments: a folder named after it, an instrument
    // file for each, named after the instrument.
    for (int slot = 0; slot < kNumSlots; ++slot)
        if (const Instrument* instrument = mEngine->multi().instrument(slot)) {
            const std::string name = instrument->name.c_str() ? instrument->name.c_str() : "";
            note(save(slot, mInstruments / stem, fileNameOf(name, "Instrument " + std::to_string(slot + 1))));
        }
    return finish(mChoice.file);
}

bool LibraryImporter::load(const LocationPath& location, const std::string& what, int& status)
{
    PatchLoadOptions options;
    options.askForMissingSamples = false;
    // Samples the file names where they are no longer are looked for as
    // the program's Auto-Find looks first.
    options.findMissingSamplesBeside = true;
    options.showProgress = false;
    EnginePatchFiles& files = mEditor->patchFiles();
    HeldMessages messages;
    const int loaded = files.loadPatch(0, location, options);
    if (loaded == kDispatchLoaded) {
        for (const std::string& text : messages.texts())
            std::fprintf(mErr, "gwLibrarySetup: %s: %s\n", what.c_str(), indented(text).c_str());
        const std::vector<PatchSampleLoader::LeftOutSample>& leftOut = files.leftOutSamples();
        for (const PatchSampleLoader::LeftOutSample& sample : leftOut)
            std::fprintf(mErr, "gwLibrarySetup: %s: the sample %s %s%s\n", what.c_str(),
                         sample.location.toNativeText().c_str(), PatchSampleLoader::leftOutReason(sample).c_str(),
                         PatchSampleLoader::besideNote(sample).c_str());
        // A file taken for a sample only because it bears its name, in
        // folders of other names, may be another sound: the user is told
        // which.
        for (const PatchSampleLoader::FoundSample& sample : files.foundBesideSamples())
            if (sample.matchingFolders == 0)
                std::fprintf(mErr, "gwLibrarySetup: %s: the sample %s is played from %s, found by its name alone\n",
                             what.c_str(), sample.location.toNativeText().c_str(),
                             sample.found.toNativeText().c_str());
        mSamplesLeftOut = !leftOut.empty();
        status = kImportDone;
        return true;
    }
    // An importer that refused the file in a message box said why there;
    // the dispatcher's word is only what kind of refusal it was.
    std::string why;
    for (const std::string& text : messages.texts())
        why += (why.empty() ? "" : "\n") + text;
    if (why.empty())
        why = files.lastError().empty() ? "the importer refused it" : files.lastError();
    std::fprintf(mErr, "gwLibrarySetup: %s cannot be imported: %s\n", what.c_str(), indented(why).c_str());
    status = importStatusOf(loaded);
    return false;
}

int LibraryImporter::save(int slot, const fs::path& folder, const std::string& name)
{
    std::string fileName = name + kInstrumentExtension;
    for (int n = 2; mWritten.count((folder / fileName).string()); ++n)
        fileName = name + " " + std::to_string(n) + kInstrumentExtension;
    const fs::path target = folder / fileName;
    const Instrument* instrument = mEngine->multi().instrument(slot);
    if (mSamplesLeftOut && instrument && !playsASample(*instrument)) {
        std::fprintf(mErr, "gwLibrarySetup: %s is not written: none of its samples could be loaded\n",
                     target.string().c_str());
        return kImportSamplesMissing;
    }
    std::error_code error;
    const bool hadPrevious = fs::exists(fs::symlink_status(target, error));
    if (hadPrevious && !mChoice.force) {
        std::fprintf(mErr, "gwLibrarySetup: %s is there already; --force replaces it\n", target.string().c_str());
        return kImportExists;
    }
    // Written aside under its own name (the instrument takes the file's
    // name), then moved into place whole.
    error.clear();
    std::unique_ptr<StagingFolder>& staging = mStaging[folder];
    if (!staging) {
        staging = std::make_unique<StagingFolder>();
        if (!staging->create(folder, error))
            staging.reset();
    }
    EnginePatchFiles& files = mEditor->patchFiles();
    LocationPath saved;
    bool ok = staging != nullptr;
    if (ok) {
        saved.parseNative((staging->path() / fileName).string().c_str(), kStyleNative);
        ok = files.savePatch(slot, saved, kSavePatchOnly, true) == 0;
    }
    std::string why = error ? error.message() + "." : files.lastError();
    if (ok) {
        ok = staging->moveIntoPlace(fileName, error);
        if (error)
            why = error.message() + ".";
    }
    if (!ok) {
        std::error_code ignored;
        if (staging)
            fs::remove(staging->path() / fileName, ignored);
        // The file written aside was new; the one in place is what stays.
        std::fprintf(mErr, "gwLibrarySetup: %s could not be written: %s%s\n", target.string().c_str(), why.c_str(),
                     hadPrevious ? " The previous version was kept." : "");
        return kImportCannotWrite;
    }
    mWritten.insert(target.string());
    std::fprintf(mOut, "wrote %s\n", target.string().c_str());
    for (int z = 0; instrument && z < instrument->numZones; ++z)
        if (const Zone* zone = instrument->zone(z); zone && zone->sample) {
            std::string place = placeOf(zone->sample->path);
            if (mPlacesNamed.insert(place).second)
                mPlaces.push_back(std::move(place));
        }
    return mSamplesLeftOut ? kImportSamplesMissing : kImportDone;
}

int LibraryImporter::finish(const std::string& from)
{
    if (mWritten.empty())
        return mStatus;
    std::fprintf(mOut, "%zu instrument%s from %s %s in %s.\n", mWritten.size(), mWritten.size() == 1 ? "" : "s",
                 from.c_str(), mWritten.size() == 1 ? "is" : "are", mInstruments.string().c_str());
    if (mPlaces.size() == 1) {
        std::fprintf(mOut, "They play their samples from %s: keep it where it is.\n", mPlaces.front().c_str());
    } else if (!mPlaces.empty()) {
        std::fprintf(mOut, "They play their samples from these places: keep them where they are.\n");
        for (const std::string& place : mPlaces)
            std::fprintf(mOut, "  %s\n", place.c_str());
    }
    return mStatus;
}

} // namespace

std::string absoluteFile(const std::string& file)
{
    std::error_code error;
    const fs::path absolute = fs::absolute(file, error);
    return error ? file : absolute.lexically_normal().string();
}

int importIntoLibrary(const ImportChoice& choice, const std::string& instrumentsFolder, std::FILE* out,
                      std::FILE* err)
{
    LibraryImporter importer(choice, instrumentsFolder, out, err);
    return importer.run();
}
