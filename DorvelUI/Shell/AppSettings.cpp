#include "DorvelUI/Shell/AppSettings.h"

#include "Engine/Edit/EngineEditor.h"
#include "Engine/Load/EnginePatchFiles.h"
#include "Engine/Import/ImportSettings.h"
#include "Engine/Import/SaveOptions.h"
#include "Engine/Patch/Favourites.h"
#include "Engine/Samples/QuickSearch.h"
#include "audio/AudioHostBase.h"
#include "gp/EditionConfig.h"
#include "gp/File.h"
#include "gp/MemoryBlock.h"
#include "gp/SettingsStore.h"
#include "platform/Registry.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

namespace dorvel {

namespace {

constexpr SettingsScope kScope = SettingsScope::UserThenMachine;
constexpr int kUserKey = 0;

using Member = std::variant<bool AppSettings::*, int32_t AppSettings::*, float AppSettings::*,
                            std::string AppSettings::*>;

// One stored value of AppSettings: its name, its member and, for numbers,
// the range a read value must lie in. A number outside it takes the
// replacement when there is one, else the default.
struct Entry {
    const char* name;
    Member member;
    double minimum = std::numeric_limits<double>::lowest();
    double maximum = std::numeric_limits<double>::max();
    std::optional<int32_t> replacement = std::nullopt;
    bool written = true;
};

constexpr const char* kNumVoicesHsx = "numVoicesHSX";
constexpr const char* kBufferSizeHsx = "bufferSizeHSX";
constexpr const char* kBufferSizeVoiceHsx = "bufferSizeVoiceHSX";
constexpr double kMaxColumnWidth = 4096;
constexpr double kMaxWindowPosition = 32767;
constexpr int32_t kDefaultPitchBendRange = 2;
constexpr int32_t kMaxPitchBendRange = 48;

#define SETTING(member, ...) Entry{#member, &AppSettings::member __VA_OPT__(, ) __VA_ARGS__}
#define COLUMN(member) SETTING(member, 0, kMaxColumnWidth)
#define KEY(member) SETTING(member, 0, 127)

// In the order of the load. The view sizes replace a value out of range by
// the smallest size, whichever size it is.
const Entry kSettingEntries[] = {
    {"InstallDir", &AppSettings::installDir},
    {"ContentDir", &AppSettings::contentDir},
    {"ContentFile", &AppSettings::contentFile, 0, 0, std::nullopt, false},
    SETTING(waveEditorAppPath),
    SETTING(showBrowser),
    SETTING(showRack),
    SETTING(localOff),
    SETTING(useStdCCs),
    SETTING(skipBypassedModules),
    SETTING(showSampleNames),
    SETTING(autoSelectGroups),
    SETTING(showCrossfades),
    SETTING(catchHostKeyboard),
    SETTING(catchHostMouseWheel),
    SETTING(lockEditor),
    SETTING(showWAV),
    SETTING(showSD2),
    SETTING(showAIFF),
    SETTING(showREX),
    SETTING(showSND),
    SETTING(showQZI),
    SETTING(showQZM),
    SETTING(showKIT),
    SETTING(showLM4),
    SETTING(showEXS),
    SETTING(showFXP),
    SETTING(showINS),
    SETTING(showBNK),
    SETTING(showUnknown),
    SETTING(safetyChecks),
    SETTING(enableDefaultClick),
    SETTING(useLog2Zoom),
    SETTING(useLargeBrowserFont),
    SETTING(showNetworkDrivesInBrowser),
    SETTING(seekRemovableMedia),
    SETTING(inflateSamplesTo32Bit),
    SETTING(autoCombineImportedSamples),
    SETTING(doubleClickOnSampleCreatesInstrument),
    SETTING(useSampleIconForAudition),
    SETTING(bypassFilterGiga),
    SETTING(ignoreDuplicateChunks),
    SETTING(autoMuteNewInstrument),
    SETTING(autoEnableFX),
    SETTING(useGroupOutput),
    SETTING(showKeyboardMapping),
    SETTING(sliceDlgCreateEnv),
    SETTING(sliceDlgSaveMIDI),
    SETTING(sliceDlgSetStartCtit),
    SETTING(sliceDlgSetIntOnly),
    KEY(sliceDlgMappingBaseKey),
    SETTING(sliceDlgMeasureNom, 1, 64),
    SETTING(sliceDlgMeasureDenom, 1, 64),
    SETTING(idxCurOptionPane, 0, 63),
    COLUMN(widthFBColumn1),
    COLUMN(widthFBColumn2),
    COLUMN(widthFBColumn3),
    COLUMN(widthGLColumn1),
    COLUMN(widthGLColumn2),
    COLUMN(widthZLColumn1),
    COLUMN(widthZLColumn2),
    COLUMN(widthZLColumn3),
    COLUMN(widthZLColumn4),
    COLUMN(widthMLColumn1),
    COLUMN(widthMLColumn2),
    COLUMN(widthMLColumn3),
    COLUMN(widthVLColumn1),
    COLUMN(widthVLColumn2),
    COLUMN(widthVLColumn3),
    COLUMN(widthVLColumn4),
    COLUMN(widthVLColumn5),
    COLUMN(widthVLColumn6),
    KEY(defaultRootKey),
    SETTING(lastViewSize, 1, 3),
    {"width_A", &AppSettings::widthA, 800, 1600, 800},
    {"height_A", &AppSettings::heightA, 600, 1200, 600},
    {"width_B", &AppSettings::widthB, 800, 1600, 800},
    {"height_B", &AppSettings::heightB, 600, 1200, 600},
    {"width_C", &AppSettings::widthC, 800, 1600, 800},
    {"height_C", &AppSettings::heightC, 600, 1200, 600},
    SETTING(cpuThrottleThreshold, 1, 100),
    SETTING(pedalMode, 0, 4),
    SETTING(soloMode, 0, 2),
    SETTING(previewVolume, 0, 9600),
    SETTING(globalVelocity, 0, 1),
    SETTING(globalVoiceLimit, 1, 256),
    KEY(globalKeyrangeMin),
    KEY(globalKeyrangeMax),
    SETTING(globalMidiChannel, 0, 16),
    SETTING(globalTranspose, -127, 127),
    SETTING(showSystemInfos),
    SETTING(numOutMono, 0, audio::kMaxHostChannels),
    SETTING(numOutStereo, 0, audio::kMaxHostChannels / 2),
    SETTING(enableHSX),
    SETTING(activateComputerKeyboard),
    SETTING(cloneNewGroup),
    SETTING(latchMidiMode),
    SETTING(keyFollow),
    SETTING(midiClockOut),
    SETTING(midiClockIn),
    // A position off the screen's top or left starts the window at 0.
    {"Window.PositionX", &AppSettings::windowPositionX, 0, kMaxWindowPosition},
    {"Window.PositionY", &AppSettings::windowPositionY, 0, kMaxWindowPosition},
    SETTING(sarvindSavesPatchesAsV070),
};

#undef KEY
#undef COLUMN
#undef SETTING

bool gSettingsFileDamaged = false;
std::string gStreamingReduced;
// The favourites tree as it was loaded or last written, to tell whether the
// program changed it since.
std::string gFavouritesAsStored;

// The folder with its entries and the folders below it, as one text.
void describeFavourites(const FavouriteFolder& folder, std::string& out)
{
    out.append(folder.name.c_str()).push_back('\0');
    for (const auto& entry : folder.entries) {
        const String path = entry->path.encode();
        out.append(path.isNull() ? "" : path.c_str()).push_back('\0');
        out.append(entry->title.c_str()).push_back('\0');
    }
    out.push_back('{');
    for (const auto& child : folder.children)
        describeFavourites(*child, out);
    out.push_back('}');
}

std::string favouritesText()
{
    std::string text;
    describeFavourites(favouritesTree().root, text);
    return text;
}

void readEntry(SettingsStoreBase& store, const Entry& entry, const AppSettings& defaults, AppSettings& settings)
{
    std::visit(
        [&](auto member) {
            using Value = std::remove_reference_t<decltype(settings.*member)>;
            const Value fallback = defaults.*member;
            Value value = fallback;
            if constexpr (std::is_same_v<Value, bool>) {
                int32_t word = fallback ? 1 : 0;
                store.readBool(entry.name, word, word, kScope);
                value = word != 0;
            } else if constexpr (std::is_same_v<Value, int32_t>) {
                store.readInt(entry.name, fallback, value, kScope);
                if (value < entry.minimum || value > entry.maximum)
                    value = entry.replacement.value_or(fallback);
            } else if constexpr (std::is_same_v<Value, float>) {
                store.readFloat(entry.name, fallback, value, kScope);
                if (!std::isfinite(value) || value < entry.minimum || value > entry.maximum)
                    value = fallback;
            } else {
                if (!store.readString(entry.name, fallback.c_str(), value, kScope)
                    || value.size() > kMaxSettingTextLength)
                    value = fallback;
            }
            settings.*member = value;
        },
        entry.member);
}

// A value as the save stores it: a word (a number or a flag), a float or a text.
using StoredForm = std::variant<int32_t, float, std::string>;

struct StoredSetting {
    const char* name;
    StoredForm value;
};

// The registry's form of a stored value: its type and bytes.
platform::RegistryValue registryForm(const StoredForm& form)
{
    platform::RegistryValue out;
    const auto word = [&](uint32_t bits) {
        out.type = platform::kRegistryDword;
        out.data = {uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)};
    };
    if (const auto* number = std::get_if<int32_t>(&form)) {
        word(uint32_t(*number));
    } else if (const auto* real = std::get_if<float>(&form)) {
        word(std::bit_cast<uint32_t>(*real));
    } else {
        const std::string& text = std::get<std::string>(form);
        out.type = platform::kRegistryString;
        out.data.assign(text.begin(), text.end());
        out.data.push_back(0);
    }
    return out;
}

bool sameForm(const StoredForm& a, const StoredForm& b)
{
    const platform::RegistryValue x = registryForm(a);
    const platform::RegistryValue y = registryForm(b);
    return x.type == y.type && x.data == y.data;
}

// Every value the save stores, as it stores it.
std::vector<StoredSetting> storedSettings(const AppSettings& settings)
{
    std::vector<StoredSetting> values;
    for (const Entry& entry : kSettingEntries) {
        if (!entry.written)
            continue;
        std::visit(
            [&](auto member) {
                const auto& value = settings.*member;
                if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, bool>)
                    values.push_back({entry.name, int32_t(value ? 1 : 0)});
                else
                    values.push_back({entry.name, value});
            },
            entry.member);
    }
    // A path the '@' form cannot hold leaves the stored one as it was.
    if (const String encoded = lastLoadSavePath().encode(); !encoded.isNull())
        values.push_back({"lastLoadSavePath", std::string(encoded.c_str())});
    values.push_back({"disableMemoryPaging", int32_t(disableMemoryPaging ? 1 : 0)});
    values.push_back({"disableOSDiskCache", int32_t(disableOSDiskCache.load(std::memory_order_relaxed) ? 1 : 0)});
    values.push_back({"autoSearchNonInteractive", int32_t(importSettings().autoSearchNonInteractive ? 1 : 0)});
    values.push_back({"saveDlgAbsolutePaths", int32_t(SaveOptions::rememberedAbsolutePaths() ? 1 : 0)});
    values.push_back({"saveDlgMode", SaveOptions::rememberedSaveMode()});
    values.push_back({"masterTune", masterTuneSettingValue()});
    values.push_back({"pitchBendRange", int32_t(settings.pitchBendRangeOctaves * 12.0f + 0.5f)});
    values.push_back({kNumVoicesHsx, settings.numVoicesHSX});
    values.push_back({kBufferSizeHsx, settings.bufferSizeHSX});
    values.push_back({kBufferSizeVoiceHsx, settings.bufferSizeVoiceHSX});
    for (int f = 0; f < kHsxFormatCount; ++f)
        values.push_back({HsxSettings::kActivateOnLoadNames[f], int32_t(settings.activateHSXOnLoad[size_t(f)] ? 1 : 0)});
    return values;
}

void writeStored(SettingsStoreBase& store, const StoredSetting& setting)
{
    if (const auto* number = std::get_if<int32_t>(&setting.value))
        store.writeInt(setting.name, *number, kUserKey);
    else if (const auto* real = std::get_if<float>(&setting.value))
        store.writeFloat(setting.name, *real, kUserKey);
    else
        store.writeString(setting.name, std::get<std::string>(setting.value), kUserKey);
}

// What the program held of each value it stores when it loaded the settings
// or last stored them, and the value of that name the file held then (none
// where it held none, or was damaged).
struct HeldSetting {
    StoredForm value;
    std::optional<platform::RegistryValue> inFile;
};
std::map<std::string, HeldSetting> gHeldSettings;

// Notes what the program holds of each value it stores, and what the user's
// key holds of that name. Streaming values reduced at the load are the
// program's change, told as such; so is every value of a file that is not
// whole (damaged), which the save writes afresh with the program's own.
void noteHeldSettings(const SettingsStore& store, const AppSettings& settings, bool reducedStreaming, bool fileWhole)
{
    gHeldSettings.clear();
    platform::RegistryKey userKey;
    userKey.open(platform::RegistryHive::User, SettingsStore::kUserPrefix + store.keyName(), platform::kRegistryRead);
    for (StoredSetting& setting : storedSettings(settings)) {
        const std::string_view name = setting.name;
        if (reducedStreaming && (name == kNumVoicesHsx || name == kBufferSizeHsx || name == kBufferSizeVoiceHsx))
            continue;
        std::optional<platform::RegistryValue> inFile(std::in_place);
        if (!fileWhole || !userKey.isOpen() || userKey.queryValue(name, *inFile) != platform::kRegistryOk)
            inFile.reset();
        gHeldSettings.insert_or_assign(std::string(name), HeldSetting{std::move(setting.value), std::move(inFile)});
    }
}

// Writes the value as one a read took where the user's key held none: the
// save puts it onto the file only where that still holds none. The store
// takes it so from the last read of the name, which other parts of the
// program may have made with other defaults since.
void writeAsTaken(SettingsStore& store, const StoredSetting& setting)
{
    std::visit(
        [&](const auto& value) {
            using Value = std::remove_cvref_t<decltype(value)>;
            Value read{};
            if constexpr (std::is_same_v<Value, int32_t>)
                store.readInt(setting.name, value, read, SettingsScope::User);
            else if constexpr (std::is_same_v<Value, float>)
                store.readFloat(setting.name, value, read, SettingsScope::User);
            else
                store.readString(setting.name, value.c_str(), read, SettingsScope::User);
        },
        setting.value);
    writeStored(store, setting);
}

bool readFlag(SettingsStoreBase& store, const char* name, bool fallback)
{
    int32_t word = fallback ? 1 : 0;
    store.readBool(name, word, word, kScope);
    return word != 0;
}

int32_t readRanged(SettingsStoreBase& store, const char* name, int32_t fallback, int32_t minimum, int32_t maximum)
{
    int32_t value = fallback;
    store.readInt(name, fallback, value, kScope);
    return value < minimum || value > maximum ? fallback : value;
}

LocationPath readLastLoadSavePath(SettingsStoreBase& store)
{
    LocationPath path;
    std::string text;
    if (!store.readString("lastLoadSavePath", "@", text, kScope) || text.size() > kMaxSettingTextLength)
        return path;
    if (!text.empty() && text[0] == '@')
        path.decode(text.c_str());
    else
        path.parseNative(text.c_str(), kStyleNative);
    return path;
}

// A stored folder text as a path whose last element is a folder.
LocationPath folderPathOf(const std::string& text)
{
    LocationPath path;
    path.parseNative(text.c_str(), kStyleNative);
    path.fileToDirectory();
    return path;
}

// The streaming values, by the streamer's own reader and check.
void readStreamingValues(SettingsStoreBase& store, AppSettings& settings)
{
    const StreamingSettings streaming = readStoredStreamingSettings(store, &gStreamingReduced);
    settings.enableHSX = streaming.enabled;
    settings.numVoicesHSX = streaming.voices;
    settings.bufferSizeHSX = streaming.preloadBytes;
    settings.bufferSizeVoiceHSX = streaming.windowBytes;
    for (int f = 0; f < kHsxFormatCount; ++f)
        settings.activateHSXOnLoad[size_t(f)]
            = readFlag(store, HsxSettings::kActivateOnLoadNames[f], HsxSettings::kActivateOnLoadDefaults[f]);
}

// Streaming sizes and counts below zero are values no writer stores: a user's
// file that holds one is damaged. (A machine's file is the installer's, and
// its values only meet the reader's check.)
bool negativeStreamingValueStored(SettingsStoreBase& store)
{
    for (const char* name : {kBufferSizeHsx, kBufferSizeVoiceHsx, kNumVoicesHsx}) {
        int32_t value = 0;
        if (store.readInt(name, 0, value, SettingsScope::User) && value < 0)
            return true;
    }
    return false;
}

// What a save that stored without error tells of the writes the store
// refused before it (refused, the first one's result): a refused setting
// stays as the file held it, since the save changes only what was written.
std::string refusedWritesTold(const SettingsStore& store, int refused, bool changed, const std::string& file)
{
    const bool full = refused == platform::kRegistryQuotaLimit;
    const std::string cause = full ? "the settings file " + file + " is full (a start reads back at most "
                                         + std::to_string(platform::kRegistryMaxKeys) + " keys and "
                                         + std::to_string(platform::kRegistryMaxFileBytes >> 20) + " MB)"
                                   : "the settings store answered " + std::to_string(refused);
    const std::string theFile = full ? "The file" : "The settings file " + file;
    const std::string room = full ? "\nMoving the file aside makes room." : "";
    if (changed)
        return "Not every setting could be stored: " + cause + ".\n" + (full ? "What fitted" : "What could be stored")
               + " was saved; the others start as the file held them before, at their defaults where it held none."
               + room;
    platform::RegistryKey key;
    const bool held = key.open(platform::RegistryHive::User, SettingsStore::kUserPrefix + store.keyName(),
                               platform::kRegistryRead)
                      == platform::kRegistryOk;
    return "No setting could be stored: " + cause + ".\n" + theFile + " was left as it was"
           + (held ? ": the settings start as it holds them, at their defaults where it holds none."
                   : ", without any of the settings: they start at their defaults.")
           + room;
}

} // namespace

AppSettings::AppSettings()
{
    for (int f = 0; f < kHsxFormatCount; ++f)
        activateHSXOnLoad[size_t(f)] = HsxSettings::kActivateOnLoadDefaults[f];
}

AppSettings& appSettings()
{
    static AppSettings settings;
    return settings;
}

FavouritesTree& favouritesTree()
{
    static FavouritesTree tree;
    return tree;
}

LocationPath& lastLoadSavePath()
{
    return importSettings().lastLoadSavePath;
}

void loadSettings()
{
    AppSettings& settings = appSettings();
    const AppSettings defaults;
    settings = defaults;
    // Without the program's store every read meets a store that holds
    // nothing, and so takes its default.
    SettingsStore nothingStored;
    SettingsStore& store = globalSettingsStore ? *globalSettingsStore : nothingStored;
    for (const Entry& entry : kSettingEntries)
        readEntry(store, entry, defaults, settings);
    // Where no library folder can be read the default one holds the library:
    // the folder the library tool fills, so that a library never vanishes
    // with its setting.
    if (settings.contentDir.empty() || settings.contentDir == AppSettings::kContentDirNotSet) {
        const std::string folder = defaultLibraryFolder();
        settings.contentDir = folder.empty() ? AppSettings::kContentDirNotSet : folder;
    }
    lastLoadSavePath() = readLastLoadSavePath(store);
    disableMemoryPaging = readFlag(store, "disableMemoryPaging", true);
    disableOSDiskCache.store(readFlag(store, "disableOSDiskCache", false), std::memory_order_relaxed);
    importSettings().autoSearchNonInteractive = readFlag(store, "autoSearchNonInteractive", false);
    SaveOptions::setRemembered(readRanged(store, "saveDlgMode", SaveOptions::kDefaultSaveMode, SaveOptions::kPatchOnly,
                                          SaveOptions::kMonolith),
                               readFlag(store, "saveDlgAbsolutePaths", SaveOptions::kDefaultAbsolutePaths));

    setMasterTuneFromSetting(readRanged(store, "masterTune", kMasterTuneSettingCentre, 0, kMasterTuneSettingMax));
    settings.pitchBendRangeOctaves
        = float(readRanged(store, "pitchBendRange", kDefaultPitchBendRange, 0, kMaxPitchBendRange)) / 12.0f;
    settings.activeOutMono = settings.numOutMono;
    settings.activeOutStereo = settings.numOutStereo;
    settings.numAutomatableParameters = kEditionAutomatableParameters;
    readStreamingValues(store, settings);

    favouritesTree().clear();
    if ((kEditionConfig.featureFlags & kFeatureFavourites) && globalSettingsStore) {
        // A copy: the load moves the store to the sub-key and back.
        const std::string productKey = store.keyName();
        favouritesTree().load(store, productKey);
    }
    gFavouritesAsStored = favouritesText();
    if (globalSettingsStore && negativeStreamingValueStored(store))
        platform::markRegistryHiveDamaged(platform::RegistryHive::User);
    gSettingsFileDamaged
        = globalSettingsStore && platform::registryHiveDamaged(platform::RegistryHive::User);
    gHeldSettings.clear();
    if (globalSettingsStore)
        noteHeldSettings(store, settings, !gStreamingReduced.empty(), !gSettingsFileDamaged);
    // What the damaged file held besides the program's key is not the
    // program's, nor is what inside it no part of the program reads or
    // writes before the save; either may fill the file to its bounds. The
    // program's own settings, read above and by the other parts as they
    // start, are written afresh.
    if (gSettingsFileDamaged)
        platform::keepOnlyRegistryKeyTree(platform::RegistryHive::User, SettingsStore::kUserPrefix + store.keyName());
}

std::string saveSettings()
{
    SettingsStore* store = globalSettingsStore;
    if (!store)
        return {};
    const AppSettings& settings = appSettings();
    platform::RegistryKey userKey;
    for (const StoredSetting& setting : storedSettings(settings)) {
        const auto held = gHeldSettings.find(setting.name);
        if (held == gHeldSettings.end() || !sameForm(held->second.value, setting.value)) {
            writeStored(*store, setting);
            continue;
        }
        // Unchanged since the program loaded or stored it, the value is no
        // change, also where the program filled it in (a default for a
        // value it could not take, the library folder): one the file held
        // is written back as the file held it, which is no change there, and
        // one it held none of goes only where the file still holds none, so
        // that what was stored since stays. (Over a damaged file's value the
        // store takes it as a change: that file is written afresh.)
        if (!held->second.inFile) {
            writeAsTaken(*store, setting);
            continue;
        }
        const platform::RegistryValue& value = *held->second.inFile;
        if (userKey.isOpen()
            || userKey.open(platform::RegistryHive::User, SettingsStore::kUserPrefix + store->keyName(),
                            platform::kRegistryAllAccess)
                   == platform::kRegistryOk)
            userKey.setValue(setting.name, value.type, value.data.data(), value.data.size());
    }
    // The tree is written afresh, which replaces what is stored whole: as
    // it was loaded (the first start's two folders too), it stays unwritten,
    // and what another copy of the program stored meanwhile stays.
    std::string tree = gFavouritesAsStored;
    if (kEditionConfig.featureFlags & kFeatureFavourites) {
        tree = favouritesText();
        if (tree != gFavouritesAsStored) {
            const std::string productKey = store->keyName();
            favouritesTree().save(*store, productKey);
        }
    }
    const int refused = store->takeRefusedWrite();
    const std::string file = platform::registryHiveFile(platform::RegistryHive::User);
    // Without a change the save leaves the file as it is: every write was refused.
    const bool changed = platform::registryHiveChanged(platform::RegistryHive::User);
    if (const int status = store->flush(); status != platform::kRegistryOk) {
        // Told as not stored, they stay so: the store's last flush at exit
        // neither stores them nor waits again for a lock held too long.
        store->discardUnsaved();
        std::string cause = platform::registryHiveSaveFault(platform::RegistryHive::User);
        if (cause.empty())
            cause = "the settings store answered " + std::to_string(status);
        std::error_code error;
        const bool fileThere = std::filesystem::exists(std::filesystem::symlink_status(file, error));
        return "The settings could not be saved: " + cause + ".\nThe settings file " + file
               + (fileThere ? " was left as it was." : " was not written.");
    }
    gFavouritesAsStored = std::move(tree);
    noteHeldSettings(*store, settings, false, true);
    return refused == platform::kRegistryOk ? std::string() : refusedWritesTold(*store, refused, changed, file);
}

void freeSettingLists()
{
    importSettings().recentSampleFolders.clear();
    lastLoadSavePath().clear();
    if (kEditionConfig.featureFlags & kFeatureFavourites)
        favouritesTree().clear();
}

bool settingsFileWasDamaged()
{
    return gSettingsFileDamaged;
}

const std::string& streamingSettingsReduced()
{
    return gStreamingReduced;
}

std::string damagedSettingsCopy()
{
    return gSettingsFileDamaged ? platform::registryHiveDamagedCopy(platform::RegistryHive::User) : std::string();
}

void applySettingsToEngine(EngineEditor& engine)
{
    const AppSettings& settings = appSettings();
    engine.setPedalMode(settings.pedalMode);
    engine.setPreviewVolume(settings.previewVolume);
    engine.setCpuThrottleThreshold(settings.cpuThrottleThreshold);
    engine.setLocalOff(settings.localOff);
    engine.setMidiClockOut(settings.midiClockOut);
    engine.setMasterTuneFactor(settings.masterTuneFactor);
    EnginePatchFiles& files = engine.patchFiles();
    files.setUseStdCCs(settings.useStdCCs);
    files.setInflateSamplesTo32Bit(settings.inflateSamplesTo32Bit);
    files.setSkipBypassedModules(settings.skipBypassedModules);
    files.setAutomatableParameters(settings.numAutomatableParameters);

    ImportSettings& import = importSettings();
    import.combineStereo = settings.autoCombineImportedSamples;
    import.autoMuteNewInstrument = settings.autoMuteNewInstrument;
    import.libraryFolder = settings.contentDir == AppSettings::kContentDirNotSet ? LocationPath() : libraryFolderPath();
    import.quickSearchDatabase.clear();
    if (!settings.installDir.empty())
        import.quickSearchDatabase = QuickSearch::databasePath(String(settings.installDir.c_str()));
    import.setFavouriteFolders(favouritesTree());

    // Streaming: the engine's streamer is set up anew only when something
    // changed (the set-up silences the engine for a moment), and never just
    // to stay off.
    StreamingSettings streaming;
    streaming.enabled = settings.enableHSX && !hsxUnavailable;
    streaming.preloadBytes = settings.bufferSizeHSX;
    streaming.windowBytes = std::max(settings.bufferSizeVoiceHSX, settings.bufferSizeHSX);
    streaming.voices = settings.numVoicesHSX;
    const StreamingSettings& running = engine.streamingSettings();
    const bool changed = streaming.enabled != engine.streamingEnabled()
                         || (streaming.enabled
                             && (streaming.preloadBytes != running.preloadBytes
                                 || streaming.windowBytes != running.windowBytes || streaming.voices != running.voices));
    if (changed)
        engine.configureStreaming(streaming);
    HsxSettings::enableHSX = streaming.enabled;
    HsxSettings::bufferSizeHSX = streaming.preloadBytes;
    HsxSettings::bufferSizeVoiceHSX = streaming.windowBytes;
    HsxSettings::numVoicesHSX = streaming.voices;
    for (int f = 0; f < kHsxFormatCount; ++f)
        HsxSettings::activateOnLoad[f] = settings.activateHSXOnLoad[size_t(f)];
}

void setMasterTuneFromSetting(int32_t value)
{
    appSettings().masterTuneFactor = float(std::exp2(double(value - kMasterTuneSettingCentre) / 12000.0));
}

int32_t masterTuneSettingValue()
{
    const double x = 12000.0 * std::log2(double(appSettings().masterTuneFactor));
    if (std::isnan(x))
        return kMasterTuneSettingCentre;
    const double rounded = x < 0 ? std::ceil(x - 0.5) : std::floor(x + 0.5);
    const double limited = std::clamp(rounded, double(-kMasterTuneSettingCentre), double(kMasterTuneSettingCentre));
    return int32_t(limited) + kMasterTuneSettingCentre;
}

LocationPath libraryFolderPath()
{
    return folderPathOf(appSettings().contentDir);
}

LocationPath libraryContentFilePath()
{
    return LocationPath::fromName(String(appSettings().contentFile.c_str()), false);
}

LocationPath libraryContainerPath()
{
    LocationPath path = libraryFolderPath();
    path.append(libraryContentFilePath());
    return path;
}

void setLibraryFolder(LocationPath folder)
{
    folder.fileToDirectory();
    appSettings().contentDir = folder.toNativeText().c_str();
}

LocationPath installDefaultFolderPath()
{
    LocationPath path = folderPathOf(appSettings().installDir);
    path.append(LocationPath::fromName(String("default"), true));
    return path;
}

} // namespace dorvel
