#pragma once

// Where gwLibrarySetup writes an instrument file whole before it moves it
// into place: a folder of the run's own, ".gwLibrarySetup-<process id>", in
// the folder the instruments go to or, while that is not there, in the
// nearest folder on the way to it that is. A run that is killed leaves its
// folder with half-written files in it; the next run removes it.

#include <filesystem>
#include <string>
#include <system_error>

// One run's staging folder for one folder of the library. The run holds a
// lock on it (flock) while it lasts, which the system lets go of when the
// run ends however it ends: a folder nobody holds was left behind.
class StagingFolder {
public:
    StagingFolder() = default;
    ~StagingFolder(); // removes the folder and what is in it
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    // Makes the folder for target (the folder the files go to) and takes its
    // lock; false with the cause in error. Nothing else is made.
    bool create(const std::filesystem::path& target, std::error_code& error);
    const std::filesystem::path& path() const { return mPath; }
    // Moves the file of that name from the staging folder into the target.
    // The folders missing on the way are made here around it and put in
    // place with it in one step: no folder of the run's is ever there
    // empty. False with the cause in error; the file then stays here.
    bool moveIntoPlace(const std::string& fileName, std::error_code& error);

private:
    std::filesystem::path mPath;
    std::filesystem::path mTarget;
    std::filesystem::path mMissing; // the target's folders below mPath's parent not there yet
    int mLock = -1;
};

// "<prefix><process id>", the name of a run's staging folder.
constexpr const char* kStagingPrefix = ".gwLibrarySetup-";

// Removes the staging folders in folder, in the folders it holds and in
// the folders on the way to it whose run has ended: none holds the
// folder's lock, and its process is gone or is no gwLibrarySetup (its
// number given to another program). A folder whose lock cannot be asked
// about goes only when its process is gone. The number of folders removed.
int removeAbandonedStagingFolders(const std::filesystem::path& folder);
