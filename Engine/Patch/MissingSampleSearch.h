#pragma once

#include "gp/LocationPath.h"
#include "gp/Messages.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class File;
class SearchProgress;

// Where a search for a missing sample looks besides the patch's folder: the
// user's recent sample folders (newest first), the sample library, the
// favourite folders, the QuickSearch database, and the drives (on this
// system: the mounted local file systems).
struct SampleSearchPlaces {
    std::vector<LocationPath> recentFolders;
    LocationPath libraryFolder;
    std::vector<LocationPath> favouriteFolders;
    LocationPath quickSearchDatabase; // empty: none
    // The root of the drive a location lies on (empty: none), and every
    // local drive that a whole-drive scan may walk. Both default to the
    // system's mounted file systems.
    std::function<LocationPath(const LocationPath&)> driveOf;
    std::function<std::vector<LocationPath>()> drives;
};

// Finds a sample that is not where a patch says by its file name (compared
// without case): through the patch's folder, the recent folders, the
// library, the favourites, the QuickSearch database and finally whole
// drives, looking into monolith containers on the way. Each found file is
// offered to the user before it is taken, unless the search runs without
// questions. Folders reached twice through symbolic links are walked once,
// so link cycles end. User-interface thread.
class MissingSampleSearch {
public:
    static constexpr int kRecentFolders = 100;
    // Folder levels below a scan's start that are walked at most.
    static constexpr int kMaxScanDepth = 128;

    MissingSampleSearch();

    void setPlaces(SampleSearchPlaces places);
    const SampleSearchPlaces& places() const { return mPlaces; }
    // Puts folder first among the recent folders (once, at most
    // kRecentFolders of them).
    void rememberRecentFolder(const LocationPath& folder);
    // Without questions the first file of the wanted name is taken, whole
    // drives are scanned without asking, and its folder serves the remaining
    // samples of the load.
    void setNonInteractive(bool on) { mNonInteractive = on; }
    bool nonInteractive() const { return mNonInteractive; }

    // Searches for the file location names, starting in baseFolder (may be
    // empty). On success location is the found file, and true.
    bool find(LocationPath& location, const LocationPath& baseFolder, SearchProgress* progress);
    // Searches only where find() starts, without a question: in baseFolder,
    // the folders right in it and the containers there. Of the files of
    // location's name it answers those whose folders end in most of the
    // names that end location's folders (soft/C3.wav for a missing
    // ...\soft\C3.wav): one is the file location names; several match it
    // equally well, and none of them can be told to be it. Nothing is said,
    // and no folder is kept for the remaining samples.
    std::vector<LocationPath> findBeside(const LocationPath& location, const LocationPath& baseFolder);
    // How many folder names end both locations' folders alike, compared
    // without case; a container counts as a folder of its file's name.
    static int matchingTrailingFolders(const LocationPath& a, const LocationPath& b);
    // Lets the user pick the file in the open-file dialog (for a sample in a
    // container: the container, keeping the inner path). True when a file
    // was picked and location now names it.
    bool pickFile(LocationPath& location);

    // Every further sample of the load is looked for in the folder of found
    // (for a sample inside a container, the folder of the container file).
    void useFolderForRemainingSamples(const LocationPath& found);
    const LocationPath& remainingSamplesFolder() const { return mRemainingFolder; }

    // Folders whose listing was read since the start, for tests of the walk.
    int foldersVisited() const { return mFoldersVisited; }

    // Folders already searched during one find, by their encoded location.
    using Visited = std::set<std::string>;
    // Looks for wantedName in folder (a plain folder or a folder inside a
    // monolith container): depth 0 only in the folder itself, a depth above
    // 0 that many folder levels down, -1 the whole tree. A folder in visited
    // is not searched again for files (its subfolders still are at depths
    // other than 0). The found file, or an empty location.
    LocationPath scanFolder(const LocationPath& folder, const std::string& wantedName, Visited* visited, int depth,
                            SearchProgress* progress);

private:
    struct Walk;
    // The first step of a search: baseFolder and the folders right in it.
    LocationPath scanBeside(const LocationPath& baseFolder, const std::string& wantedName, Visited* visited,
                            SearchProgress* progress);
    LocationPath scanLevel(Walk& walk, const LocationPath& folder, int depth, int level);
    LocationPath scanPlainFolder(Walk& walk, const LocationPath& folder, int depth, bool ownFiles, int level);
    LocationPath scanContainerFolder(Walk& walk, const LocationPath& folder, int depth, bool ownFiles, int level);
    // The answer to "use this sample?" for a found file.
    bool acceptFound(const LocationPath& found) const;
    // True when the walk ends with candidate; a walk that collects keeps it
    // and goes on.
    bool takes(Walk& walk, const LocationPath& candidate) const;
    // A Yes/No question; preselected is the button Return presses.
    bool askToGoOn(const char* question, MessageAnswer preselected = kAnswerYes) const;

    SampleSearchPlaces mPlaces;
    bool mNonInteractive = false;
    LocationPath mRemainingFolder;
    bool mCancelled = false;
    int mFoldersVisited = 0;
};

// The root of the mounted file system that holds path (its nearest existing
// folder), and the mounted local file systems (not network or virtual ones).
LocationPath mountedDriveOf(const LocationPath& location);
std::vector<LocationPath> mountedLocalDrives();
