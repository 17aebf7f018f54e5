#pragma once

#include "Engine/Patch/MissingSampleSearch.h"
#include "gp/LocationPath.h"

#include <string>
#include <vector>

class FavouritesTree;
class SettingsStoreBase;

// The settings the importers follow besides the streaming ones: read once
// at start-up from the program's settings store, used on the user-interface
// thread.
struct ImportSettings {
    // Left and right samples become one stereo sample
    // ("autoCombineImportedSamples").
    bool combineStereo = true;
    // A new instrument of a load or import starts muted
    // ("autoMuteNewInstrument"), in the editions that do that
    // (Multi::obtainInstrument).
    bool autoMuteNewInstrument = false;
    // The folder of the last loaded or imported file, where the importers'
    // dialogs start ("lastLoadSavePath").
    LocationPath lastLoadSavePath;


    // Where the search for a missing sample looks and how it asks.
    // Found files are taken and whole drives scanned without questions
    // ("autoSearchNonInteractive").
    bool autoSearchNonInteractive = false;
    // The sample library, searched whole ("ContentDir").
    LocationPath libraryFolder;
    // The installation's QuickSearch database ("InstallDir"); empty: none.
    LocationPath quickSearchDatabase;
    // The folders among the user's favourites that can be searched (plain
    // folders and folders inside monolith containers).
    std::vector<LocationPath> favouriteFolders;
    // The folders of the first samples of recent loads, newest first. Kept
    // while the program runs; this edition does not store them.
    std::vector<LocationPath> recentSampleFolders;

    // The folder as a native path, for the dialogs; empty when none.
    std::string initialFolder() const;
    // Takes the searchable folders of the favourites tree, in tree order.
    void setFavouriteFolders(const FavouritesTree& tree);
    SampleSearchPlaces searchPlaces() const;
};

// A folder the store keeps under name: the '@' form is an encoded location,
// any other text a native path. Empty when the store lacks it.
LocationPath readSettingsFolder(SettingsStoreBase& store, const char* name);

// The process's importer settings.
ImportSettings& importSettings();

// Reads the importer settings, the missing-sample search's places and the
// streaming settings the importers ask (streaming on, its buffer size, the
// per-format switches) from the store; a setting the store lacks keeps its
// default. The favourite folders come from the favourites tree under the
// key the store is open at (when it is the program's settings store).
void readImportSettings(SettingsStoreBase& store);

// For the length of one load (or other sample operation of the engine):
// points the search for missing samples at the user's places and answers,
// and afterwards keeps the folders the load remembered and the answer the
// user chose in the missing-sample question for the next one.
class SampleSearchSettingsScope {
public:
    explicit SampleSearchSettingsScope(MissingSampleSearch& search);
    ~SampleSearchSettingsScope();
    SampleSearchSettingsScope(const SampleSearchSettingsScope&) = delete;
    SampleSearchSettingsScope& operator=(const SampleSearchSettingsScope&) = delete;

private:
    MissingSampleSearch& mSearch;
};
