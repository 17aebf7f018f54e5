// gwLibrarySetup: gives a first start something to play, and brings the
// user's own sounds into the library.
//
//   gwLibrarySetup [--bank FILE.sf2] [--library FOLDER]
//   gwLibrarySetup --import FILE [--preset NAME | --bank B --program P | --all] [--force] [--library FOLDER]
//
// The library folder is FOLDER when given (from the working folder), else
// the one the settings name ("ContentDir", when named from the root), else
// the program's folder in the user's data folder
// ($XDG_DATA_HOME/Gustwhirler/Library), the one the program itself takes
// when its setting is missing. The settings name it from the root. Instruments go to its "Instruments" folder,
// where the program's instrument menu lists them. A FOLDER other than the
// one the settings name is used all the same, and the user is told that
// the program lists only what is in its own.
//
// Without --import it fills the library, once, with a handful of
// instruments converted from a General MIDI SoundFont bank by the engine's
// own importer and saver; a library that already holds an instrument
// keeps its instruments. With --import it converts what the load dispatcher
// reads (LibraryImport.h). Either names the folder in the settings when they
// name none, and gives the library its content file where it has none, an
// empty container that the program looks for at start. The instruments name
// their samples where they are.

#include "BankPresets.h"
#include "LibraryImport.h"
#include "StagingFolder.h"

#include "DorvelUI/Shell/Edition.h"
#include "Engine/Core/Engine.h"
#include "Engine/Edit/EngineEditor.h"
#include "Engine/Load/EnginePatchFiles.h"
#include "gp/LocationPath.h"
#include "gp/SettingsStore.h"
#include "platform/Registry.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct LibraryInstrument {
    const char* name;
    int bank;
    int program;
};

// General MIDI programs (bank 0) and the standard drum kit (bank 128).
constexpr LibraryInstrument kInstruments[] = {
    {"Piano", 0, 0},   {"Organ", 0, 16},   {"Guitar", 0, 24}, {"Bass", 0, 33},
    {"Strings", 0, 48}, {"Brass", 0, 61}, {"Pad", 0, 89},    {"Drums", 128, 0},
};

constexpr const char* kDefaultBanks[] = {"/usr/share/sounds/sf2/FluidR3_GM.sf2",
                                         "/usr/share/sounds/sf2/TimGM6mb.sf2"};
constexpr const char* kContentDirSetting = "ContentDir";
// What older versions of the program stored when the setting was missing.
constexpr const char* kUnsetFolder = "[not set]";
constexpr const char* kInstrumentsFolder = "Instruments";
// A stopped fill's work folder of another form, removed where found.
constexpr const char* kOldStagingFolder = ".Instruments.new";
constexpr int kHighestBank = 16383;
constexpr int kHighestProgram = 127;

int usage()
{
    std::fprintf(stderr, "usage: gwLibrarySetup [--bank FILE.sf2] [--library FOLDER]\n"
                         "       gwLibrarySetup --import FILE [--preset NAME | --bank B --program P | --all] [--force]"
                         " [--library FOLDER]\n");
    return kImportUsage;
}

bool readNumber(const std::string& text, int highest, int& value)
{
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoi(text);
    return value <= highest;
}

bool holdsInstrument(const fs::path& folder)
{
    std::error_code error;
    if (!fs::is_directory(folder, error))
        return false;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        std::string extension = it->path().extension().string();
        for (char& c : extension)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        if (extension == ".QZI" && it->is_regular_file(error))
            return true;
    }
    return false;
}

// The library's content file, which the program checks for at every start:
// a library container (the root folder of its presets) that holds nothing
// yet. One that exists is left as it is. False, said why, when it cannot be
// written.
bool ensureContentFile(const fs::path& library)
{
    const fs::path file = library / dorvel::kLibraryFileName;
    std::error_code error;
    if (fs::exists(file, error))
        return true;
    // The root folder's table: magic, version 1.0, eight reserved bytes, no
    // entries, four reserved bytes; numbers little-endian.
    const unsigned char table[22] = {0x54, 0xAC, 0x70, 0x5E, 0x00, 0x01};
    std::FILE* out = std::fopen(file.string().c_str(), "wb");
    bool written = out && std::fwrite(table, 1, sizeof table, out) == sizeof table;
    if (out && std::fclose(out) != 0)
        written = false;
    if (!written) {
        std::fprintf(stderr, "gwLibrarySetup: cannot write %s\n", file.string().c_str());
        fs::remove(file, error);
    }
    return written;
}

// A folder as the settings or the command line name it, without a trailing
// separator.
fs::path folderPath(const std::string& text)
{
    fs::path folder = fs::path(text).lexically_normal();
    if (!folder.has_filename())
        folder = folder.parent_path();
    return folder;
}

// Whether two names of folders name the same folder: the same after
// resolving links where both exist, else the same absolute path.
bool sameFolder(const fs::path& a, const fs::path& b)
{
    std::error_code error;
    if (fs::equivalent(a, b, error))
        return true;
    return fs::absolute(a, error).lexically_normal() == fs::absolute(b, error).lexically_normal();
}

LocationPath nativePath(const std::string& text)
{
    LocationPath path;
    path.parseNative(text.c_str(), kStyleNative);
    return path;
}

// Imports each instrument of the bank into the staging folder; the names of
// those written.
std::vector<std::string> convertInstruments(const std::string& bankFile, const fs::path& staging)
{
    std::vector<std::string> written;
    BankPresets bank;
    if (std::string problem; bank.open(bankFile, problem) != 0) {
        std::fprintf(stderr, "gwLibrarySetup: %s\n", problem.c_str());
        return written;
    }
    std::unique_ptr<Engine> engine = Engine::create(44100);
    if (!engine) {
        std::fprintf(stderr, "gwLibrarySetup: not enough memory for the engine\n");
        return written;
    }
    PatchLoadOptions options;
    options.askForMissingSamples = false;
    options.showProgress = false;
    EngineEditor editor(*engine);
    EnginePatchFiles& files = editor.patchFiles();
    for (const LibraryInstrument& instrument : kInstruments) {
        const int preset = bank.find(instrument.bank, instrument.program);
        if (preset < 0) {
            std::fprintf(stderr, "gwLibrarySetup: the bank has no preset for %s\n", instrument.name);
            continue;
        }
        if (files.loadPatch(0, bank.location(preset), options) != kDispatchLoaded) {
            std::fprintf(stderr, "gwLibrarySetup: %s (%s) could not be imported: %s\n", instrument.name,
                         bank.presets()[size_t(preset)].name.c_str(), files.lastError().c_str());
            continue;
        }
        const std::string target = (staging / (std::string(instrument.name) + ".qzi")).string();
        if (files.savePatch(0, nativePath(target), kSavePatchOnly, true) != 0)
            std::fprintf(stderr, "gwLibrarySetup: %s could not be saved: %s\n", instrument.name,
                         files.lastError().c_str());
        else
            written.push_back(instrument.name);
        editor.clearInstrumentSlot(0);
    }
    return written;
}

// Fills an empty library from a General MIDI bank; kImportDone, or
// kImportNotFilled when nothing could be added.
int fillLibrary(std::string bankFile, const fs::path& library)
{
    const fs::path instruments = library / kInstrumentsFolder;
    if (holdsInstrument(instruments)) {
        std::printf("The library at %s already holds instruments; they are left as they are.\n",
                    library.string().c_str());
        return ensureContentFile(library) ? kImportDone : kImportNotFilled;
    }
    if (bankFile.empty())
        for (const char* candidate : kDefaultBanks)
            if (std::error_code error; fs::is_regular_file(candidate, error)) {
                bankFile = candidate;
                break;
            }
    if (bankFile.empty()) {
        std::fprintf(stderr, "gwLibrarySetup: no General MIDI bank found (install fluid-soundfont-gm)\n");
        return kImportNotFilled;
    }

    // Written aside first, so that an interrupted run leaves no half library
    // that the next run would take for the user's, nor a folder of its own
    // that holds nothing.
    std::error_code error;
    fs::remove_all(library / kOldStagingFolder, error);
    removeAbandonedStagingFolders(instruments);
    std::vector<std::string> written;
    {
        StagingFolder staging;
        if (!staging.create(instruments, error)) {
            std::fprintf(stderr, "gwLibrarySetup: cannot write into %s: %s\n", instruments.string().c_str(),
                         error.message().c_str());
            return kImportNotFilled;
        }
        // The instruments name the bank from the root, to play from any folder.
        written = convertInstruments(absoluteFile(bankFile), staging.path());
        for (const std::string& name : written)
            if (!error)
                staging.moveIntoPlace(name + ".qzi", error);
    }
    if (error || written.empty()) {
        std::fprintf(stderr, "gwLibrarySetup: no instrument could be added to %s%s%s\n", instruments.string().c_str(),
                     error ? ": " : "", error ? error.message().c_str() : "");
        return kImportNotFilled;
    }
    if (!ensureContentFile(library))
        return kImportNotFilled;
    std::printf("%zu instruments from %s are in %s.\n", written.size(), bankFile.c_str(), instruments.string().c_str());
    return kImportDone;
}

// Names the library in the settings, which named none; false when their
// save failed (the cause is told). A damaged settings file is left for the
// program, which keeps a copy of it and tells the user; it takes this folder
// all the same when it is the default one.
bool rememberLibrary(const fs::path& library)
{
    const std::string file = platform::registryHiveFile(platform::RegistryHive::User);
    if (platform::registryHivePastBounds(platform::RegistryHive::User)) {
        std::fprintf(stderr,
                     "gwLibrarySetup: the settings file %s holds more than %s reads (at most %zu keys and %zu MB); it"
                     " is left for %s, which keeps it whole beside the settings it writes anew.\n",
                     file.c_str(), dorvel::kShortName, platform::kRegistryMaxKeys,
                     static_cast<size_t>(platform::kRegistryMaxFileBytes >> 20), dorvel::kShortName);
        return true;
    }
    if (platform::registryHiveDamaged(platform::RegistryHive::User)) {
        std::fprintf(stderr, "gwLibrarySetup: the settings file %s is damaged; it is left for %s to mend.\n",
                     file.c_str(), dorvel::kShortName);
        return true;
    }
    // The program reads the folder as a folder when it ends with a separator.
    const bool written = globalSettingsStore->writeString(kContentDirSetting, library.string() + "/", 0);
    const int saved = globalSettingsStore->flush();
    if (written && saved == platform::kRegistryOk)
        return true;
    // The file is told as left as it was: the exit's flush stores nothing
    // of it either.
    globalSettingsStore->discardUnsaved();
    std::string cause = platform::registryHiveSaveFault(platform::RegistryHive::User);
    if (cause.empty())
        cause = written ? "the settings store answered " + std::to_string(saved) : "the settings file is full";
    std::fprintf(stderr,
                 "gwLibrarySetup: the library folder could not be named in the settings file %s (%s); the file was"
                 " left as it was\n",
                 file.c_str(), cause.c_str());
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    std::string bankArgument;
    std::string libraryArgument;
    ImportChoice import;
    bool importing = false;
    std::string programArgument;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--bank" && hasValue)
            bankArgument = argv[++i];
        else if (arg == "--library" && hasValue)
            libraryArgument = argv[++i];
        else if (arg == "--import" && hasValue) {
            importing = true;
            import.file = argv[++i];
        } else if (arg == "--preset" && hasValue)
            import.presetName = argv[++i];
        else if (arg == "--program" && hasValue)
            programArgument = argv[++i];
        else if (arg == "--all")
            import.all = true;
        else if (arg == "--force")
            import.force = true;
        else
            return usage();
    }
    if (importing) {
        // --bank is a bank number here, and needs --program.
        if ((!bankArgument.empty() && !readNumber(bankArgument, kHighestBank, import.bank))
            || (!programArgument.empty() && !readNumber(programArgument, kHighestProgram, import.program))
            || (import.bank >= 0 && import.program < 0)
            || int(!import.presetName.empty()) + int(import.program >= 0) + int(import.all) > 1)
            return usage();
    } else if (!import.presetName.empty() || !programArgument.empty() || import.all || import.force) {
        return usage();
    }

    createSettingsStore(dorvel::kRegistryName);
    std::string stored;
    globalSettingsStore->readString(kContentDirSetting, "", stored, SettingsScope::UserThenMachine);
    bool folderStored = !stored.empty() && stored != kUnsetFolder;
    // A folder named from no folder in particular (as earlier versions
    // stored a relative --library) is found by nobody: another takes its
    // place.
    if (folderStored && !fs::path(stored).is_absolute()) {
        std::fprintf(stderr,
                     "gwLibrarySetup: the program's settings name the library folder %s, which is not named from the"
                     " root; it is not used\n",
                     stored.c_str());
        folderStored = false;
    }
    const std::string libraryText = !libraryArgument.empty() ? libraryArgument
                                    : folderStored            ? stored
                                                              : dorvel::defaultLibraryFolder();
    if (libraryText.empty()) {
        std::fprintf(stderr, "gwLibrarySetup: no library folder (neither HOME nor XDG_DATA_HOME is set)\n");
        destroySettingsStore();
        return importing ? kImportCannotWrite : kImportNotFilled;
    }
    // Named from the root, so that the program finds it from any folder.
    const fs::path library = folderPath(absoluteFile(libraryText));
    if (folderStored && !libraryArgument.empty() && !sameFolder(library, folderPath(stored)))
        std::fprintf(stderr,
                     "gwLibrarySetup: the program's settings name the library folder %s; it lists the instruments"
                     " of %s only once that is its library folder\n",
                     stored.c_str(), library.string().c_str());

    int status = importing ? importIntoLibrary(import, (library / kInstrumentsFolder).string(), stdout, stderr)
                           : fillLibrary(bankArgument, library);
    // The program takes a folder for its library only where the content
    // file is: it goes with every instrument written, also by an import
    // that failed for some of them (a listing of a bank's presets writes
    // nothing).
    if (importing && holdsInstrument(library / kInstrumentsFolder) && !ensureContentFile(library)
        && status == kImportDone)
        status = kImportCannotWrite;
    // Also a library that held instruments before: its setting may have been lost.
    // The program finds the default folder without the setting; another
    // folder it finds only by the setting.
    if (!folderStored && holdsInstrument(library / kInstrumentsFolder) && !rememberLibrary(library)
        && status == kImportDone && !sameFolder(library, folderPath(dorvel::defaultLibraryFolder())))
        status = kImportCannotWrite;
    destroySettingsStore();
    return status;
}
