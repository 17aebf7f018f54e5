#pragma once

// Where gwLibrarySetup --import writes an instrument file whole before it
// moves it into place: a folder of the run's own beside the instruments,
// ".gwLibrarySetup-<process id>". A run that is killed leaves its folder
// with half-written files in it; the next run removes it.

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

// One run's staging folder in one folder of the library. The run holds a
// lock on it (flock) while it lasts, which the system lets go of when the
// run ends however it ends: a folder nobody holds was left behind.
class StagingFolder {
public:
    StagingFolder() = default;
    // Removes the folder and what is in it, and each folder create() made
    // for it that is left empty (nothing was moved into it).
    ~StagingFolder();
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    // Makes the folder in parent (made too when missing) and takes its
    // lock; false with the cause in error.
    bool create(const std::filesystem::path& parent, std::error_code& error);
    const std::filesystem::path& path() const { return mPath; }

private:
    std::filesystem::path mPath;
    int mLock = -1;
    std::vector<std::filesystem::path> mMadeFolders; // outermost first
};

// "<prefix><process id>", the name of a run's staging folder.
constexpr const char* kStagingPrefix = ".gwLibrarySetup-";

// Removes the staging folders in folder and in the folders it holds whose
// run has ended: none holds the folder's lock, and its process is gone or
// is no gwLibrarySetup (its number given to another program). A folder
// whose lock cannot be asked about goes only when its process is gone. The
// number of folders removed.
int removeAbandonedStagingFolders(const std::filesystem::path& folder);
