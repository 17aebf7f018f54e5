/*
 * Carries out file and folder operations on LocationPath values by turning them into native paths
 * for the platform layer; several of them first refuse locations outside the plain file system.
 * Relative locations can be resolved against a given folder or the current one. DirectoryScanner
 * lists the entries of one folder that match a pattern: open() already fetches the first match,
 * next() moves on, and currentEntryPath() describes the entry last reached.
 */
#include "gp/DirectoryScanner.h"

#include "gp/File.h"

#include <cerrno>
#include <cstring>

namespace {

// 100-nanosecond intervals from 1601-01-01 to 1970-01-01.
constexpr int64_t kUnixEpochIn1601Ticks = 116444736000000000LL;

} // namespace

String fileExtension(const LocationPath& location)
{
    return location.extension();
}

bool isAudioFileExtension(const LocationPath& location)
{
    String extension = location.extension();
    if (extension.isEmpty())
        return false;
    // The copy is put in upper case to match the table, so "wav" and "Wav" both count as "WAV".
    extension.toUpper();
    for (const char* known : {"WAV", "AIF", "AIFF", "SD2", "REX", "RX2", "SND"}) {
        if (extension == known)
            return true;
    }
    return false;
}

int deleteFile(const LocationPath& location)
{
    if (location.locationClass() != kClassFileSystem)
        return kFileSystemError;
    // Removing a name needs no write permission on the file itself, so
    // read-only files go as well.
    int error = 0;
    return platform::removeFile(location.toNativeText().c_str(), error) ? kFileOk : kFileSystemError;
}

int moveFile(const LocationPath& destination, const LocationPath& source)
{
    if (destination.locationClass() != kClassFileSystem || source.locationClass() != kClassFileSystem)
        return kFileSystemError;
    int error = 0;
    return platform::renameNoReplace(source.toNativeText().c_str(), destination.toNativeText().c_str(), error)
        ? kFileOk : kFileSystemError;
}

bool pathExists(const LocationPath& location)
{
    if (location.locationClass() != kClassFileSystem)
        return false;
    return platform::pathExists(location.toNativeText().c_str());
}

void getFileTime(const LocationPath& location, uint32_t& high, uint32_t& low)
{
    // Both halves stay 0 when the file cannot be opened or queried, so the caller reads 0 and 0 as
    // no time known.
    high = 0;
    low = 0;
    File file;
    if (file.open(location, false, false, false, kAnyFileType) == kFileOk) {
        platform::FileInfo info;
        if (platform::fileInfo(file.handle(), info)) {
            // The result is local time, not UTC: the offset that applied at the moment of the
            // change is added before scaling. One second is 10000000 ticks, and 1500 nanoseconds
            // add 15.
            const int64_t localSeconds = info.modifiedSeconds + platform::localTimeOffset(info.modifiedSeconds);
            const int64_t ticks = localSeconds * 10000000LL + info.modifiedNanoseconds / 100 + kUnixEpochIn1601Ticks;
            if (ticks > 0) {
                high = static_cast<uint32_t>(static_cast<uint64_t>(ticks) >> 32);
                low = static_cast<uint32_t>(static_cast<uint64_t>(ticks));
            }
        }
    }
    file.close();
}

int driveType(char letter)
{
    // Only the letter C stands for a volume here, the one mounted at the root; other letters are
    // unknown.
    if (letter != 'C' && letter != 'c')
        return kDriveUnknown;
    switch (platform::volumeKind("/")) {
    case platform::VolumeKind::Fixed: return kDriveFixed;
    case platform::VolumeKind::Removable: return kDriveRemovable;
    case platform::VolumeKind::CdRom: return kDriveCdRom;
    case platform::VolumeKind::Remote: return kDriveRemote;
    default: return kDriveUnknown;
    }
}

int createDirectoryPath(const LocationPath& location, int* systemError, std::vector<std::string>* made)
{
    if (systemError)
        *systemError = 0;
    LocationPath folder(location);
    folder.fileToDirectory();
    if (!folder.isAbsolute() || folder.locationClass() != kClassFileSystem)
        return kFilePositionNotSet;
    const int n = folder.elementCount();
    int firstError = 0;
    // Folders are made from the top down, since each needs its parent. With four elements the loop
    // tries the first two, then three, then all four; the first element alone is never created.
    for (int k = 2; k <= n; ++k) {
        const String text = folder.head(k).toNativeText();
        int error = 0;
        // Folders that exist already are passed on the way down; the first
        // other failure on the way is the likely reason for the last one.
        if (platform::makeDirectory(text.c_str(), error)) {
            if (made)
                made->push_back(text.c_str());
        } else {
            if (error != EEXIST && firstError == 0)
                firstError = error;
            // A failure further up does not stop the walk, because a parent that cannot be made
            // may exist all the same. Only the last folder decides the result.
            if (k < n)
                continue;
            platform::FileInfo info;
            // An existing name is good enough at the end only if it is a directory; a plain file
            // there is reported as ENOTDIR unless an earlier error was kept.
            if (error != EEXIST || !platform::pathInfo(text.c_str(), info) || !info.isDirectory) {
                // If the third of four folders fails with EACCES and the fourth then with ENOENT,
                // the caller is told EACCES, the cause rather than its consequence.
                if (systemError)
                    *systemError = firstError != 0 ? firstError : error != EEXIST ? error : ENOTDIR;
                return kFilePositionNotSet;
            }
        }
    }
    return kFileOk;
}

LocationPath resolveAgainstCurrentFolder(const LocationPath& location)
{
    if (location.isEmpty() || location.isAbsolute())
        return location;
    const std::string current = platform::currentFolder();
    if (current.empty())
        return location;
    LocationPath folder;
    folder.parseNative(current.c_str(), kStyleNative);
    return resolveAgainstFolder(folder, location);
}

LocationPath resolveAgainstFolder(const LocationPath& folder, const LocationPath& location)
{
    if (location.isEmpty() || location.isAbsolute() || !folder.isAbsolute()
        || folder.locationClass() != kClassFileSystem)
        return location;
    const int kind = location.locationClass();
    if (kind != kClassFileSystem) {
        // An entry of a container file named relatively.
        const LocationPath container = location.containerPath();
        LocationPath resolved;
        // Only the container's own path is resolved, while the inner path is carried over as it
        // is. The container must be a plain file system path, so the recursion goes just one level
        // deep.
        if (!container.isEmpty() && container.locationClass() == kClassFileSystem && !container.isAbsolute()
            && resolved.makeContainerLocation(resolveAgainstFolder(folder, container), location.innerPath(), kind))
            return resolved;
        return location;
    }
    LocationPath resolved = folder;
    // The folder has to count as a directory before the append, so that the location lands beneath
    // it.
    resolved.fileToDirectory();
    if (!resolved.append(location))
        return location;
    resolved.normalize();
    return resolved;
}

int DirectoryScanner::open(const LocationPath& folder, const char* pattern)
{
    // A scanner that is still open has to be closed before it can list another folder.
    if (mReader.isOpen())
        return kFileNotFileSystem;
    mFirstPending = true;
    if (folder.isFile() || !folder.isAbsolute() || folder.locationClass() != kClassFileSystem)
        return kFileCannotList;
    mDirectory = folder;
    mPattern = (pattern && pattern[0]) ? pattern : "*";
    if (!mReader.open(folder.toNativeText().c_str()))
        return kFileCannotList;
    // The first match is looked for now, as a folder search does: no match
    // at all fails the open.
    if (!fetch()) {
        mReader.close();
        return kFileCannotList;
    }
    return kFileOk;
}

bool DirectoryScanner::fetch()
{
    return mReader.next(mPattern.c_str(), mName, mIsDirectory);
}

int DirectoryScanner::next()
{
    if (!mReader.isOpen())
        return kFileCannotList;
    for (;;) {
        // The match that open() fetched has not been handed out yet, so the first call takes it
        // instead of fetching; otherwise that entry would be lost.
        if (mFirstPending) {
            mFirstPending = false;
        } else if (!fetch()) {
            mName.clear();
            mIsDirectory = false;
            return kFileNoMoreEntries;
        }
        // These two names can satisfy open() as a match. If the folder yields nothing else, open()
        // succeeds and the first next() returns kFileNoMoreEntries.
        if (mName != "." && mName != "..")
            return kFileOk;
    }
}

LocationPath DirectoryScanner::currentEntryPath() const
{
    // Built from the name that fetch() last stored, so it describes an entry only after next() has
    // returned kFileOk.
    LocationPath path(mDirectory);
    path.append(LocationPath::fromName(currentName(), mIsDirectory));
    return path;
}

void DirectoryScanner::close()
{
    mReader.close();
    mFirstPending = false;
}
