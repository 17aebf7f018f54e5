#pragma once

#include "gp/File.h"
#include "gp/LocationPath.h"

class String;

// Progress of a search shown to the user; update answers false when the user
// cancelled.
class SearchProgress {
public:
    virtual ~SearchProgress() = default;
    virtual bool update(const char* heading) = 0;
};

// The QuickSearch database: a read-only list of folder locations (on disk
// or inside monolith containers) where missing samples may lie. Each record
// is a length of four decimal characters and that many bytes of an '@'-form
// location. The search state is the caller's open database file, so that one
// candidate after another can be offered.
class QuickSearch {
public:
    static constexpr int32_t kMaxRecordLength = 2048;
    static constexpr int kLengthDigits = 4;
    static constexpr const char* kDatabaseName = "QuickSearch.db";

    // The database in the installation folder (a native text).
    static LocationPath databasePath(const String& installDir);
    static bool databaseExists(const LocationPath& database);
    // Opens the database from its start and searches as findNext does; an
    // empty path when it cannot be opened.
    static LocationPath find(File& databaseFile, const LocationPath& database, const LocationPath& wanted,
                             SearchProgress* progress);
    // From the database file's position: the first folder of a record that
    // holds a sample of the wanted file's name, as that sample's location.
    // An empty path at the end of the database, on a damaged record, when
    // the file is not open, or when the user cancels.
    static LocationPath findNext(File& databaseFile, const LocationPath& wanted, SearchProgress* progress);
};
