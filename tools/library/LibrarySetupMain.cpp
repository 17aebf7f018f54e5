// gwLibrarySetup: gives a first start something to play. It fills the
// program's library folder, once, with a handful of instruments converted
// from a General MIDI SoundFont bank by the engine's own importer and saver.
//
//   gwLibrarySetup [--bank FILE.sf2] [--library FOLDER]
//
// The library folder is the one the settings name ("ContentDir"); when they
// name none, FOLDER, by default the program's folder in the user's data
// folder ($XDG_DATA_HOME/Gustwhirler/Library), which then becomes the
// setting. Instruments go to its "Instruments" folder, where the program's
// instrument menu lists them. A library that already holds an instrument
// keeps its instruments. Either way the library gets its content file where
// it has none, an empty container that the program looks for at start. The
// instruments name their samples inside the bank.

#include "DorvelUI/Edition.h"
#include "Engine/Core/Engine.h"
#include "Engine/Load/EnginePatchFiles.h"
#include "Engine/Import/Sf2Bank.h"
#include "gp/LocationPath.h"
#include "gp/SettingsStore.h"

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
    uint16_t bank;
    uint16_t program;
};

// General MIDI programs (bank 0) and the standard drum kit (bank 128).
constexpr LibraryInstrument kInstruments[] = {
    {"Piano", 0, 0},   {"Organ", 0, 16},   {"Guitar", 0, 24}, {"Bass", 0, 33},
    {"Strings", 0, 48}, {"Brass", 0, 61}, {"Pad", 0, 89},    {"Drums", 128, 0},
};

constexpr const char* kDefaultBanks[] = {"/usr/share/sounds/sf2/FluidR3_GM.sf2",
                                         "/usr/share/sounds/sf2/TimGM6mb.sf2"};
constexpr const char* kContentDirSetting = "ContentDir";
// What the program reads when the setting is missing.
constexpr const char* kUnsetFolder = "[not set]";
constexpr const char* kInstrumentsFolder = "Instruments";
constexpr const char* kStagingFolder = ".Instruments.new";

int usage()
{
    std::fprintf(stderr, "usage: gwLibrarySetup [--bank FILE.sf2] [--library FOLDER]\n");
    return 2;
}

std::string defaultLibraryFolder()
{
    std::string data;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/')
        data = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        data = std::string(home) + "/.local/share";
    else
        return {};
    return data + "/Gustwhirler/Library";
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

const Sf2Bank::Header* findPreset(const Sf2Bank& bank, uint16_t bankNumber, uint16_t program)
{
    for (const Sf2Bank::Header& header : bank.presets())
        if (header.bank == bankNumber && header.preset == program)
            return &header;
    return nullptr;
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
    const LocationPath bankPath = nativePath(bankFile);
    Sf2Bank bank;
    if (bank.open(bankPath) != Sf2Bank::Status::ok) {
        std::fprintf(stderr, "gwLibrarySetup: %s is not a SoundFont 2 bank that can be read\n", bankFile.c_str());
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
    EnginePatchFiles& files = engine->patchFiles();
    for (const LibraryInstrument& instrument : kInstruments) {
        const Sf2Bank::Header* preset = findPreset(bank, instrument.bank, instrument.program);
        LocationPath location;
        if (!preset || !location.makeSf2Location(bankPath, String(), String(), String(preset->name.c_str()))) {
            std::fprintf(stderr, "gwLibrarySetup: the bank has no preset for %s\n", instrument.name);
            continue;
        }
        if (files.loadPatch(0, location, options) != kDispatchLoaded) {
            std::fprintf(stderr, "gwLibrarySetup: %s (%s) could not be imported: %s\n", instrument.name,
                         preset->name.c_str(), files.lastError().c_str());
            continue;
        }
        const std::string target = (staging / (std::string(instrument.name) + ".qzi")).string();
        if (files.savePatch(0, nativePath(target), kSavePatchOnly, true) != 0)
            std::fprintf(stderr, "gwLibrarySetup: %s could not be saved: %s\n", instrument.name,
                         files.lastError().c_str());
        else
            written.push_back(instrument.name);
        engine->clearInstrumentSlot(0);
    }
    return written;
}

} // namespace

int main(int argc, char** argv)
{
    std::string bankFile;
    std::string libraryArgument;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--bank" && i + 1 < argc)
            bankFile = argv[++i];
        else if (arg == "--library" && i + 1 < argc)
            libraryArgument = argv[++i];
        else
            return usage();
    }

    createSettingsStore(dorvel::kRegistryName);
    std::string stored;
    globalSettingsStore->readString(kContentDirSetting, "", stored, SettingsScope::UserThenMachine);
    const bool folderStored = !stored.empty() && stored != kUnsetFolder;
    const std::string libraryText = folderStored              ? stored
                                    : !libraryArgument.empty() ? libraryArgument
                                                               : defaultLibraryFolder();
    if (libraryText.empty()) {
        std::fprintf(stderr, "gwLibrarySetup: no library folder (neither HOME nor XDG_DATA_HOME is set)\n");
        destroySettingsStore();
        return 1;
    }
    fs::path library = fs::path(libraryText).lexically_normal();
    if (!library.has_filename())
        library = library.parent_path();
    const fs::path instruments = library / kInstrumentsFolder;
    if (holdsInstrument(instruments)) {
        std::printf("The library at %s already holds instruments; they are left as they are.\n",
                    library.string().c_str());
        const bool contentWritten = ensureContentFile(library);
        destroySettingsStore();
        return contentWritten ? 0 : 1;
    }

    if (bankFile.empty())
        for (const char* candidate : kDefaultBanks)
            if (std::error_code error; fs::is_regular_file(candidate, error)) {
                bankFile = candidate;
                break;
            }
    if (bankFile.empty()) {
        std::fprintf(stderr, "gwLibrarySetup: no General MIDI bank found (install fluid-soundfont-gm)\n");
        destroySettingsStore();
        return 1;
    }

    // Written aside first, so that an interrupted run leaves no half library
    // that the next run would take for the user's.
    const fs::path staging = library / kStagingFolder;
    std::error_code error;
    fs::remove_all(staging, error);
    fs::create_directories(staging, error);
    if (error) {
        std::fprintf(stderr, "gwLibrarySetup: cannot create %s: %s\n", staging.string().c_str(),
                     error.message().c_str());
        destroySettingsStore();
        return 1;
    }
    const std::vector<std::string> written = convertInstruments(bankFile, staging);
    if (!written.empty())
        fs::create_directories(instruments, error);
    for (const std::string& name : written)
        if (!error)
            fs::rename(staging / (name + ".qzi"), instruments / (name + ".qzi"), error);
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    if (error || written.empty()) {
        std::fprintf(stderr, "gwLibrarySetup: no instrument could be added to %s%s%s\n", instruments.string().c_str(),
                     error ? ": " : "", error ? error.message().c_str() : "");
        destroySettingsStore();
        return 1;
    }
    if (!ensureContentFile(library)) {
        destroySettingsStore();
        return 1;
    }
    if (!folderStored) {
        // The program reads the folder as a folder when it ends with a separator.
        globalSettingsStore->writeString(kContentDirSetting, library.string() + "/", 0);
    }
    std::printf("%zu instruments from %s are in %s.\n", written.size(), bankFile.c_str(), instruments.string().c_str());
    destroySettingsStore();
    return 0;
}
