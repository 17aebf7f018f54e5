#pragma once

#include "gp/LocationPath.h"
#include "gp/String.h"

#include <memory>
#include <string>
#include <vector>

class SettingsStore;

// The user's favourite places: a tree of named folders holding locations
// with display titles, kept in the settings store under "favourites".

struct FavouriteEntry {
    LocationPath path;
    String title;
};

class FavouriteFolder {
public:
    // Appends an entry for location: a file's location becomes its folder;
    // without a title the location's text is the title.
    FavouriteEntry& addEntry(const LocationPath& location, const String& title);
    FavouriteFolder& addChild(const String& folderName);

    String name; // empty for the root
    std::vector<std::unique_ptr<FavouriteEntry>> entries;
    std::vector<std::unique_ptr<FavouriteFolder>> children;
};

class FavouritesTree {
public:
    // Folder numbers the loader reads at most; a stored tree cannot make it
    // read more.
    static constexpr int kMaxFolders = 10000;

    // Replaces the stored copy with the tree. store is open on the product's
    // key, which stays its key afterwards.
    void save(SettingsStore& store, const std::string& productKey) const;
    // Appends what the store holds; on a first run (nothing stored, never
    // saved) adds the empty folders "Samples" and "Instruments". Answers the
    // folders read. Each stored folder number is read once, so numbers that
    // refer back to a folder already read (a loop) end the walk.
    int load(SettingsStore& store, const std::string& productKey);
    void clear();

    FavouriteFolder root;
};
