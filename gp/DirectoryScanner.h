#pragma once

#include "gp/LocationPath.h"
#include "gp/Stream.h"
#include "platform/FileSystem.h"

#include <cstdint>
#include <string>
#include <vector>

// File and folder operations on LocationPaths; results are the file layer's
// codes (gp/Stream.h).

// The trailing file's extension without the dot; null when there is none.
String fileExtension(const LocationPath& location);
// True when the trailing file's extension names a sample file we read
// ("WAV", "AIF", "AIFF", "SD2", "REX", "RX2", "SND", in any case).
bool isAudioFileExtension(const LocationPath& location);

// Removes a file, read-only or not: 0, or 11.
int deleteFile(const LocationPath& location);
// Moves source to destination without ever replacing an existing
// destination: 0, or 11.
int moveFile(const LocationPath& destination, const LocationPath& source);
// True for an existing file or folder.
bool pathExists(const LocationPath& location);
// The file's last modification in local time, as the high and low words of
// 100-nanosecond intervals since 1601-01-01; both 0 when it cannot be read.
void getFileTime(const LocationPath& location, uint32_t& high, uint32_t& low);

enum DriveType : int {
    kDriveUnknown = 0,
    kDriveFixed = 1,
    kDriveRemovable = 2,
    kDriveCdRom = 3,
    kDriveRemote = 4,
};
// Every drive letter of a Windows text stands for the one root "/"; only "C"
// is reported present (with the kind of the root's file system), so a search
// over all drives visits the root once. Other letters give 0.
int driveType(char letter);

// Creates the folder a location names (a trailing file element counts as a
// folder) with every missing parent. 0 when the folder exists afterwards,
// whether it was made now or existed before; 4 for a relative or non-file-
// system location and when the folder cannot be made; then systemError
// (when given) holds the system's reason, 0 when there was none. made, when
// given, gains the folders this call made, outermost first, also when it
// fails.
int createDirectoryPath(const LocationPath& location, int* systemError = nullptr,
                        std::vector<std::string>* made = nullptr);
// A relative file-system location, or an entry of a container file named
// relatively, as seen from the current folder, as the system opens it; any
// other location comes back as it is.
LocationPath resolveAgainstCurrentFolder(const LocationPath& location);
// The same as seen from folder (an absolute file-system folder); without
// one, the location comes back as it is.
LocationPath resolveAgainstFolder(const LocationPath& folder, const LocationPath& location);

// Lists the entries of one folder ("." and ".." left out), in the order the
// file system delivers them.
class DirectoryScanner {
public:
    DirectoryScanner() = default;
    ~DirectoryScanner() { close(); }
    DirectoryScanner(const DirectoryScanner&) = delete;
    DirectoryScanner& operator=(const DirectoryScanner&) = delete;

    // Starts listing the entries that match pattern ('*' and '?' wildcards,
    // case ignored; null or empty for all). 0; 1 when a listing is open; 3
    // for a file, relative or non-file-system location, a folder that cannot
    // be read, or no match.
    int open(const LocationPath& folder, const char* pattern = nullptr);
    // 0 when an entry is current, 2 when there are no more, 3 when not open.
    int next();
    String currentName() const { return String(mName.c_str()); }
    bool isDirectory() const { return mIsDirectory; }
    // The folder followed by the current entry, a directory element for a
    // folder, else a file element.
    LocationPath currentEntryPath() const;
    void close();

    const LocationPath& directory() const { return mDirectory; }

private:
    bool fetch();

    LocationPath mDirectory;
    platform::DirectoryReader mReader;
    std::string mPattern;
    std::string mName;
    bool mIsDirectory = false;
    bool mFirstPending = false;
};
