#include "LibraryImport.h"

#include "BankPresets.h"

#include "Engine/Core/Engine.h"
#include "Engine/Edit/EngineEditor.h"
#include "Engine/Load/EnginePatchFiles.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Multi.h"
#include "Engine/Patch/PatchLoadRoute.h"
#include "gp/LocationPath.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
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
    std::ifstream in(path, std::ios::binary);
    return in.read(head, sizeof head) && std::string(head, 4) == "RIFF" && std::string(head + 8, 4) == "sfbk";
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
    // The dispatcher's load into slot 0; its status, its message told.
    int load(const LocationPath& location, const std::string& what);
    // Saves the slot's instrument as folder/name.qzi unless one is there
    // (without --force); an ImportExit.
    int save(int slot, const fs::path& folder, const std::string& name);
    // The first status that was not a success is the answer.
    void note(int status)
    {
        if (mStatus == kImportDone)
            mStatus = status;
    }
    int finish(const std::string& from);

    const ImportChoice& mChoice;
    const fs::path mInstruments;
    std::FILE* mOut;
    std::FILE* mErr;
    std::unique_ptr<Engine> mEngine;
    std::unique_ptr<EngineEditor> mEditor; // goes before its engine
    std::set<std::string> mWritten; // this run's files, so that two instruments never share one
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
    const bool encoded = !mChoice.file.empty() && mChoice.file[0] == '@';
    if (!encoded && looksLikeBank(mChoice.file))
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
        location.parseNative(mChoice.file.c_str(), kStyleNative);
    return importFile(location);
}

int LibraryImporter::importBank()
{
    LocationPath bankPath;
    bankPath.parseNative(mChoice.file.c_str(), kStyleNative);
    BankPresets bank;
    std::string problem;
    if (bank.open(mChoice.file, problem) != 0) {
        // The importer says in its own words what is wrong with the bank.
        LocationPath location;
        location.makeSf2Location(bankPath, String(), String(),
                                 String(mChoice.presetName.empty() ? "?" : mChoice.presetName.c_str()));
        const int status = load(location, mChoice.file);
        return status != kDispatchLoaded ? status : kImportCannotWrite;
    }
    std::vector<int> chosen;
    if (mChoice.all) {
        for (int i = 0; i < int(bank.presets().size()); ++i) {
            if (const int taker = bank.nameTakenBy(i); taker >= 0) {
                std::fprintf(mErr, "gwLibrarySetup: %s is left out: its name is also that of %s, which loads in its place\n",
                             bank.describe(i).c_str(), bank.describe(taker).c_str());
                continue;
            }
            chosen.push_back(i);
        }
    } else if (!mChoice.presetName.empty()) {
        const int found = bank.findName(mChoice.presetName);
        if (found < 0) {
            // The importer's own word for a name the bank does not hold.
            LocationPath location;
            location.makeSf2Location(bankPath, String(), String(), String(mChoice.presetName.c_str()));
            const int status = load(location, mChoice.file);
            return status != kDispatchLoaded ? status : kImportNoSuchPreset;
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
        std::fprintf(mErr,
                     "gwLibrarySetup: %s holds %zu presets; choose one with --preset NAME or --bank B --program P,"
                     " or import them all with --all:\n",
                     mChoice.file.c_str(), bank.presets().size());
        for (int i = 0; i < int(bank.presets().size()); ++i)
            std::fprintf(mErr, "  %s\n", bank.describe(i).c_str());
        return kImportUsage;
    }

    // A bank's presets go to a folder named after the bank.
    const fs::path folder = mInstruments / stemOf(bankPath);
    for (int preset : chosen) {
        const std::string name = bank.presets()[size_t(preset)].name;
        const int status = load(bank.location(preset), bank.describe(preset));
        if (status != kDispatchLoaded) {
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
    const int status = load(location, mChoice.file);
    if (status != kDispatchLoaded)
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

int LibraryImporter::load(const LocationPath& location, const std::string& what)
{
    PatchLoadOptions options;
    options.askForMissingSamples = false;
    options.showProgress = false;
    EnginePatchFiles& files = mEditor->patchFiles();
    const int status = files.loadPatch(0, location, options);
    if (status != kDispatchLoaded)
        std::fprintf(mErr, "gwLibrarySetup: %s cannot be imported: %s\n", what.c_str(),
                     files.lastError().empty() ? "the importer refused it" : files.lastError().c_str());
    return status;
}

int LibraryImporter::save(int slot, const fs::path& folder, const std::string& name)
{
    std::string fileName = name + kInstrumentExtension;
    for (int n = 2; mWritten.count((folder / fileName).string()); ++n)
        fileName = name + " " + std::to_string(n) + kInstrumentExtension;
    const fs::path target = folder / fileName;
    std::error_code error;
    if (fs::exists(fs::symlink_status(target, error)) && !mChoice.force) {
        std::fprintf(mErr, "gwLibrarySetup: %s is there already; --force replaces it\n", target.string().c_str());
        return kImportExists;
    }
    // Written aside under its own name (the instrument takes the file's
    // name), then moved into place whole.
    const fs::path staging = folder / (".gwLibrarySetup-" + std::to_string(::getpid()));
    fs::create_directories(staging, error);
    EnginePatchFiles& files = mEditor->patchFiles();
    LocationPath saved;
    saved.parseNative((staging / fileName).string().c_str(), kStyleNative);
    bool ok = !error && files.savePatch(slot, saved, kSavePatchOnly, true) == 0;
    const std::string why = error ? error.message() : files.lastError();
    if (ok) {
        fs::rename(staging / fileName, target, error);
        ok = !error;
    }
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    if (!ok) {
        std::fprintf(mErr, "gwLibrarySetup: %s could not be written: %s\n", target.string().c_str(),
                     error ? error.message().c_str() : why.c_str());
        return kImportCannotWrite;
    }
    mWritten.insert(target.string());
    std::fprintf(mOut, "wrote %s\n", target.string().c_str());
    return kImportDone;
}

int LibraryImporter::finish(const std::string& from)
{
    if (!mWritten.empty())
        std::fprintf(mOut,
                     "%zu instrument%s from %s %s in %s.\nThey play their samples from %s: keep it where it is.\n",
                     mWritten.size(), mWritten.size() == 1 ? "" : "s", from.c_str(),
                     mWritten.size() == 1 ? "is" : "are", mInstruments.string().c_str(), from.c_str());
    return mStatus;
}

} // namespace

int importIntoLibrary(const ImportChoice& choice, const std::string& instrumentsFolder, std::FILE* out,
                      std::FILE* err)
{
    LibraryImporter importer(choice, instrumentsFolder, out, err);
    return importer.run();
}
