#pragma once

#include "Engine/Patch/ZoneXml.h"
#include "gp/LocationPath.h"

#include <string>
#include <vector>

class SamplePool;

// Finds a sample file that is no longer where a patch says, by its file name
// (compared without case), in this order:
//   1. the folders where earlier missing samples of this load turned up,
//      with the rest of the stored path kept (a whole library that moved);
//   2. the patch's folder and every folder below it;
//   3. the extra folders (favourites, the sample library) and every folder
//      below them.
// Folders reached twice (through symbolic links, or a link back up the
// tree) are searched once, so link cycles end.
class MissingSampleSearch {
public:
    void setPatchFolder(const std::string& folder) { mPatchFolder = folder; }
    void addSearchFolder(const std::string& folder) { mExtraFolders.push_back(folder); }
    // The path of the file, or empty when it is nowhere to be found.
    std::string find(const std::string& storedPath);
    // Remembers that storedPath was found at foundPath, for the samples that
    // follow.
    void remember(const std::string& storedPath, const std::string& foundPath);

    // Folders searched since the start, for tests of the walk.
    int foldersVisited() const { return mFoldersVisited; }

private:
    std::string findBelow(const std::string& root, const std::string& name);

    std::string mPatchFolder;
    std::vector<std::string> mExtraFolders;
    // Stored folder prefix and the folder that replaces it.
    std::vector<std::pair<std::string, std::string>> mMoves;
    int mFoldersVisited = 0;
};

// Gives each zone its sample from the pool, searching for missing ones and
// asking the user (Retry, Ignore, Abort) when the search fails.
class PatchSampleLoader : public ZoneSampleLoader {
public:
    // Answers of loadZoneSample beside 0.
    static constexpr int kSampleMissing = 2;
    static constexpr int kLoadAborted = 4;

    explicit PatchSampleLoader(SamplePool& pool) : mPool(pool) {}

    MissingSampleSearch& search() { return mSearch; }
    // Without questions a missing sample is skipped.
    void setInteractive(bool interactive) { mInteractive = interactive; }

    int loadZoneSample(Zone& zone, const LocationPath& location) override;
    void beginPatch(const LocationPath& patchFolder) override;

    // Samples that were not where the patch said but were found elsewhere.
    int samplesFound() const { return mFound; }

private:
    SamplePool& mPool;
    MissingSampleSearch mSearch;
    bool mInteractive = true;
    int mFound = 0;
};
