/*
 * Fills one process-wide settings object from a settings store and lends parts of it to the search
 * for missing samples. readImportSettings writes the object that importSettings hands out, going
 * through small readers that fall back to defaults. A SampleSearchSettingsScope copies the places
 * and the answer mode into a search when it is built, and copies the recent folders and the answer
 * mode back when it ends, so one operation's result becomes the next one's starting point.
 */
#include "Engine/Import/ImportSettings.h"

#include "Engine/Patch/Favourites.h"
#include "Engine/Samples/QuickSearch.h"
#include "Engine/Samples/StreamingExtension.h"
#include "gp/SettingsStore.h"
#include "gp/String.h"

#include <string>

namespace {

bool readFlag(SettingsStoreBase& store, const char* name, bool defaultValue)
{
    // value holds the default before the call, so a store that leaves it untouched still yields
    // defaultValue; any nonzero number counts as true.
    int32_t value = defaultValue ? 1 : 0;
    store.readBool(name, value, value, SettingsScope::UserThenMachine);
    return value != 0;
}

// Appends to out without clearing it, because the recursion shares one list. A folder's own
// entries come before those of its subfolders, and duplicates stay.
void collectSearchableFolders(const FavouriteFolder& folder, std::vector<LocationPath>& out)
{
    for (const auto& entry : folder.entries) {
        const int kind = entry->path.locationClass();
        if (kind == kClassFileSystem || kind == kClassMonolith)
            out.push_back(entry->path);
    }
    for (const auto& child : folder.children)
        collectSearchableFolders(*child, out);
}

} // namespace

LocationPath readSettingsFolder(SettingsStoreBase& store, const char* name)
{
    LocationPath folder;
    std::string text;
    if (!store.readString(name, "", text, SettingsScope::UserThenMachine) || text.empty())
        return folder;
    if (text[0] == '@')
        folder.decode(text.c_str());
    else
        folder.parseNative(text.c_str(), kStyleNative);
    return folder;
}

std::string ImportSettings::initialFolder() const
{
    return lastLoadSavePath.isEmpty() ? std::string() : std::string(lastLoadSavePath.toNativeText().c_str());
}

void ImportSettings::setFavouriteFolders(const FavouritesTree& tree)
{
    // Without this a second read of the settings would append the same folders again.
    favouriteFolders.clear();
    collectSearchableFolders(tree.root, favouriteFolders);
}

SampleSearchPlaces ImportSettings::searchPlaces() const
{
    SampleSearchPlaces places;
    places.recentFolders = recentSampleFolders;
    places.libraryFolder = libraryFolder;
    places.favouriteFolders = favouriteFolders;
    places.quickSearchDatabase = quickSearchDatabase;
    return places;
}

// Keeps a reference to search, so the search must outlive the scope.
SampleSearchSettingsScope::SampleSearchSettingsScope(MissingSampleSearch& search) : mSearch(search)
{
    const ImportSettings& settings = importSettings();
    // The places keep the search's own drive probes (tests set their own).
    SampleSearchPlaces places = settings.searchPlaces();
    places.driveOf = search.places().driveOf;
    places.drives = search.places().drives;
    mSearch.setPlaces(std::move(places));
    mSearch.setNonInteractive(settings.autoSearchNonInteractive);
}

SampleSearchSettingsScope::~SampleSearchSettingsScope()
{
    // Runs on every way out of the operation, early returns included. Only these two values go
    // back; other changes to the search's places are dropped.
    importSettings().recentSampleFolders = mSearch.places().recentFolders;
    importSettings().autoSearchNonInteractive = mSearch.nonInteractive();
}

ImportSettings& importSettings()
{
    static ImportSettings settings;
    return settings;
}

void readImportSettings(SettingsStoreBase& store)
{
    ImportSettings& settings = importSettings();
    settings.combineStereo = readFlag(store, "autoCombineImportedSamples", true);
    // An empty result keeps the folder already set, unlike libraryFolder below, which is
    // overwritten even by an empty one.
    if (LocationPath folder = readSettingsFolder(store, "lastLoadSavePath"); !folder.isEmpty())
        settings.lastLoadSavePath = folder;

    settings.autoSearchNonInteractive = readFlag(store, "autoSearchNonInteractive", false);
    settings.libraryFolder = readSettingsFolder(store, "ContentDir");
    settings.libraryFolder.fileToDirectory();
    std::string installDir;
    // Cleared first so that a store without "InstallDir" does not leave the path of an earlier
    // read standing.
    settings.quickSearchDatabase.clear();
    if (store.readString("InstallDir", "", installDir, SettingsScope::UserThenMachine) && !installDir.empty())
        settings.quickSearchDatabase = QuickSearch::databasePath(String(installDir.c_str()));
    // The favourites live in a sub-key of the program's store; other stores
    // (a plug-in host's) have none.
    if (auto* own = dynamic_cast<SettingsStore*>(&store); own && own->isOpen()) {
        // Reached only for an open store of the program's own type; otherwise favouriteFolders
        // keeps what it held.
        const std::string productKey = own->keyName();
        FavouritesTree favourites;
        favourites.load(*own, productKey);
        settings.setFavouriteFolders(favourites);
    }

    // Without a streaming client this edition keeps streaming switched off.
    if (!hsxUnavailable)
        HsxSettings::enableHSX = readFlag(store, "enableHSX", true);
    // A stored size of 0 or below is ignored and bufferSizeHSX keeps its value.
    int32_t buffer = HsxSettings::kDefaultBufferSize;
    store.readInt("bufferSizeHSX", buffer, buffer, SettingsScope::UserThenMachine);
    if (buffer > 0)
        HsxSettings::bufferSizeHSX = buffer;
    for (int f = 0; f < kHsxFormatCount; ++f)
        HsxSettings::activateOnLoad[f]
            = readFlag(store, HsxSettings::kActivateOnLoadNames[f], HsxSettings::kActivateOnLoadDefaults[f]);
}
