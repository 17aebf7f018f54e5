/*
 * Loads import settings from a store and checks what the importers then see. readImportSettings
 * copies a store, either in memory or opened in a registry sandbox, into process-wide state, which
 * the tests query through importSettings() and the hsx functions. Because that state outlives a
 * test, each test that reads settings first creates a SettingsRestore, before anything is changed.
 */
#include "Engine/Import/ImportSettings.h"
#include "Engine/Patch/Favourites.h"
#include "Engine/Samples/StreamingExtension.h"
#include "gp/SettingsStore.h"
#include "support/MemorySettings.h"
#include "support/RegistrySandbox.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Puts the process's settings back as they were.
class SettingsRestore {
public:
    // Takes copies of the values, so it has to be built before the first readImportSettings of a
    // test.
    SettingsRestore() : mImport(importSettings()), mEnable(HsxSettings::enableHSX), mBuffer(HsxSettings::bufferSizeHSX)
    {
        for (int f = 0; f < kHsxFormatCount; ++f)
            mActivate[f] = HsxSettings::activateOnLoad[f];
    }
    // Runs on an early return from a failed ASSERT too, so a broken test does not pass its
    // settings on to the next.
    ~SettingsRestore()
    {
        importSettings() = mImport;
        HsxSettings::enableHSX = mEnable;
        HsxSettings::bufferSizeHSX = mBuffer;
        for (int f = 0; f < kHsxFormatCount; ++f)
            HsxSettings::activateOnLoad[f] = mActivate[f];
    }

private:
    ImportSettings mImport;
    bool mEnable;
    int32_t mBuffer;
    bool mActivate[kHsxFormatCount] = {};
};

} // namespace

TEST(ImportSettings, AnEmptyStoreGivesTheDefaults)
{
    SettingsRestore restore;
    MemorySettings store;
    readImportSettings(store);
    EXPECT_TRUE(importSettings().combineStereo);
    EXPECT_TRUE(importSettings().lastLoadSavePath.isEmpty());
    EXPECT_EQ(importSettings().initialFolder(), "");
    EXPECT_EQ(hsxBufferSize(), HsxSettings::kDefaultBufferSize);
    // Indexed by format number: formats 0, 2 and 6 stream on load by default, the other five do
    // not.
    const bool expected[kHsxFormatCount] = {true, false, true, false, false, false, true, false};
    for (int f = 0; f < kHsxFormatCount; ++f)
        EXPECT_EQ(hsxActivateOnLoad(f), expected[f]) << HsxSettings::kActivateOnLoadNames[f];
    // Valid formats run from 0 to kHsxFormatCount - 1. The numbers just outside on both sides
    // answer false instead of reading past the table.
    EXPECT_FALSE(hsxActivateOnLoad(-1));
    EXPECT_FALSE(hsxActivateOnLoad(kHsxFormatCount));
}

TEST(ImportSettings, StoredValuesReachTheImporters)
{
    SettingsRestore restore;
    MemorySettings store;
    store.ints["autoCombineImportedSamples"] = 0;
    store.ints["bufferSizeHSX"] = 49152;
    store.ints["activateHSXOnLoad_AKAI"] = 1;
    store.ints["activateHSXOnLoad_Halion"] = 0;
    store.texts["lastLoadSavePath"] = "/media/library/";
    readImportSettings(store);
    EXPECT_FALSE(importSettings().combineStereo);
    EXPECT_EQ(importSettings().initialFolder(), "/media/library/");
    EXPECT_EQ(hsxBufferSize(), 49152);
    EXPECT_TRUE(hsxActivateOnLoad(kHsxAkai));
    EXPECT_FALSE(hsxActivateOnLoad(kHsxHalion));

    // The '@' form names the same folder.
    MemorySettings encoded;
    encoded.texts["lastLoadSavePath"] = importSettings().lastLoadSavePath.encode().c_str();
    // Cleared so that the next read has to decode the folder itself; otherwise the value left from
    // the first read would let the check pass.
    importSettings().lastLoadSavePath.clear();
    readImportSettings(encoded);
    EXPECT_EQ(importSettings().initialFolder(), "/media/library/");

    // With streaming switched off no format streams on load.
    store.ints["enableHSX"] = 0;
    // The store still holds the AKAI flag as 1 and the buffer size as 49152, yet the main switch
    // overrides both: the format answers false and the size 0.
    readImportSettings(store);
    EXPECT_FALSE(hsxActivateOnLoad(kHsxAkai));
    EXPECT_EQ(hsxBufferSize(), 0);
}

// An empty location gives an empty string here, so comparisons don't depend on how toNativeText
// renders one.
std::string nativeText(const LocationPath& path)
{
    return path.isEmpty() ? std::string() : std::string(path.toNativeText().c_str());
}

LocationPath native(const char* text)
{
    LocationPath path;
    path.parseNative(text, kStyleNative);
    return path;
}

TEST(ImportSettings, TheMissingSampleSearchTakesTheStoredPlaces)
{
    SettingsRestore restore;
    MemorySettings empty;
    readImportSettings(empty);
    EXPECT_FALSE(importSettings().autoSearchNonInteractive);
    EXPECT_TRUE(importSettings().libraryFolder.isEmpty());
    EXPECT_TRUE(importSettings().quickSearchDatabase.isEmpty());

    MemorySettings store;
    store.ints["autoSearchNonInteractive"] = 1;
    // A library named without its closing separator is still a folder.
    store.texts["ContentDir"] = "/media/library";
    store.texts["InstallDir"] = "/opt/gustwhirler/";
    readImportSettings(store);
    // A reference to the process-wide object, not a copy, so the recent folders assigned below
    // through importSettings() are seen by settings.searchPlaces().
    const ImportSettings& settings = importSettings();
    EXPECT_TRUE(settings.autoSearchNonInteractive);
    // The closing separator is added on reading, and the database path is the install folder with
    // QuickSearch.db joined to it.
    EXPECT_EQ(nativeText(settings.libraryFolder), "/media/library/");
    EXPECT_EQ(nativeText(settings.quickSearchDatabase), "/opt/gustwhirler/QuickSearch.db");

    importSettings().recentSampleFolders = {native("/samples/recent/")};
    const SampleSearchPlaces places = settings.searchPlaces();
    EXPECT_EQ(nativeText(places.libraryFolder), "/media/library/");
    EXPECT_EQ(nativeText(places.quickSearchDatabase), "/opt/gustwhirler/QuickSearch.db");
    ASSERT_EQ(places.recentFolders.size(), 1u);
    EXPECT_EQ(nativeText(places.recentFolders[0]), "/samples/recent/");
}

TEST(ImportSettings, FavouriteFoldersComeFromTheProgramsStore)
{
    SettingsRestore restore;
    RegistrySandbox sandbox;
    const std::string product = "ZVL Gustwhirler";
    {
        // This store lives in its own block and is gone before a second one is opened, so the
        // favourites below are read back from what was saved.
        SettingsStore store;
        store.open(product);
        FavouritesTree tree;
        FavouriteFolder& drums = tree.root.addChild(String("Drums"));
        drums.addEntry(native("/samples/drums/"), String("Drums"));
        // A place written without its closing separator is a folder too.
        drums.addEntry(native("/samples/drums/acoustic"), String());
        tree.root.addEntry(native("/samples/"), String("All"));
        LocationPath inBank;
        // Asserted because the test needs a valid location inside a bank; if it could not be made,
        // its absence from the result would prove nothing.
        ASSERT_TRUE(inBank.makeContainerLocation(native("/banks/piano.sf2"), native("Presets/"), kClassSf2));
        tree.root.addEntry(inBank, String("Bank"));
        tree.save(store, product);
    }
    SettingsStore store;
    store.open(product);
    readImportSettings(store);
    // The order matters in the comparison: the root's own entry "/samples/" comes first although
    // it was added after the Drums folder, then the entries of Drums in the order they were added.
    std::vector<std::string> folders;
    for (const LocationPath& folder : importSettings().favouriteFolders)
        folders.push_back(nativeText(folder));
    // Places inside banks cannot be searched and are left out.
    EXPECT_EQ(folders, (std::vector<std::string>{"/samples/", "/samples/drums/", "/samples/drums/acoustic/"}));
    EXPECT_EQ(store.keyName(), product) << "the store stays open at the program's key";
}
