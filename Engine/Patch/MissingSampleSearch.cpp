/*
 * Looks for a sample file by name, walking plain folders and monolith containers as one tree, and
 * lets the user confirm a hit or pick a file by hand. find works through its places in a fixed
 * order, from the patch's folder to whole drives, and its folder stages go through scanFolder.
 * That sets up a Walk, and scanLevel passes each level to the plain or the container walker, which
 * call scanLevel again for what lies below. An empty location means that nothing was taken. The
 * visited set spans the stages of one find.
 */
#include "Engine/Patch/MissingSampleSearch.h"

#include "Engine/Samples/Files/MonolithReader.h"
#include "Engine/Samples/QuickSearch.h"
#include "gp/DirectoryScanner.h"
#include "gp/File.h"
#include "gp/Messages.h"
#include "platform/FileDialogs.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <memory>

namespace {

constexpr const char* kUseThisSample = "use this sample?\n\n";
constexpr const char* kUseForRemaining = "use this path for the remaining samples also?";
constexpr const char* kNotInQuickSearch = "Could not find sample in QuickSearch database.\nContinue scanning the "
                                          "whole drive? (this might take some time!)";
constexpr const char* kNotFoundSoFar = "Could not find sample so far.\nContinue scanning the whole drive? (this "
                                       "might take some time!)";
constexpr const char* kNotFound = "sample not found!";
constexpr const char* kContainerExtension = "QZS";

std::string textOf(const LocationPath& location)
{
    return location.toNativeText().c_str();
}

LocationPath folderLocation(const std::string& path)
{
    LocationPath folder;
    folder.parseNative(path.c_str(), kStyleNative);
    folder.fileToDirectory();
    return folder;
}

LocationPath fileLocation(const std::string& path)
{
    LocationPath file;
    file.parseNative(path.c_str(), kStyleNative);
    return file;
}

std::string withoutTrailingSlash(std::string path)
{
    // The size test keeps the root: "/" stays "/", while "/a//" becomes "/a".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

bool sameNameIgnoringCase(const std::string& a, const std::string& b)
{
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    // The casts keep characters above 127 from reaching toupper as negative values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

bool hasExtension(const std::string& name, const char* upperExtension)
{
    const size_t dot = name.find_last_of('.');
    return dot != std::string::npos && sameNameIgnoringCase(name.substr(dot + 1), upperExtension);
}

// A folder's entries, sorted by name so that a search finds the same file
// on every run.
std::vector<std::string> listFolder(const std::string& path, bool& listed)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    // Tells an unreadable folder from an empty one, as both give an empty list.
    listed = dir != nullptr;
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// The names of the folders a location lies in, outermost first. A container
// counts as a folder of its file's name, and a folder name that holds
// separators (a foreign file's "x/y") as the folders it names.
std::vector<std::string> folderNamesOf(const LocationPath& location)
{
    std::vector<std::string> names;
    const int folders = location.isFile() ? location.elementCount() - 1 : location.elementCount();
    for (int i = 0; i < folders; ++i) {
        const LocationPathElement& element = location.element(i);
        if (element.kind == kElementVolumeRoot || element.kind == kElementParent || element.name.isNull())
            continue;
        std::string name = element.name.c_str();
        // Splits at either separator and drops empty parts, so "x//y" gives x and y. After the
        // last separator min turns npos into the name's length, which takes the rest and then ends
        // the loop.
        for (size_t start = 0; start <= name.size();) {
            const size_t end = std::min(name.find_first_of("/\\", start), name.size());
            if (end > start)
                names.push_back(name.substr(start, end - start));
            start = end + 1;
        }
    }
    return names;
}

} // namespace

// The state of one scan: what is looked for, and what was walked already
// (folders by device and inode, container folders by their table), so that
// links and damaged containers cannot lead it round in circles.
struct MissingSampleSearch::Walk {
    std::string wanted;
    // Belongs to the caller, so that later scans know what earlier ones searched. Null means that
    // no folder counts as searched before.
    Visited* visited = nullptr;
    SearchProgress* progress = nullptr;
    // Every file of the wanted name, where the walk collects them rather
    // than ending at the first one taken.
    std::vector<LocationPath>* collected = nullptr;
    std::set<std::pair<dev_t, ino_t>> folders;
    std::set<std::pair<std::string, uint32_t>> tables;
    // Containers opened by this scan, shared by all levels inside them.
    std::map<std::string, std::unique_ptr<File>> containers;
};

MissingSampleSearch::MissingSampleSearch()
{
    setPlaces({});
}

void MissingSampleSearch::setPlaces(SampleSearchPlaces places)
{
    mPlaces = std::move(places);
    if (!mPlaces.driveOf)
        mPlaces.driveOf = mountedDriveOf;
    if (!mPlaces.drives)
        mPlaces.drives = mountedLocalDrives;
}

void MissingSampleSearch::rememberRecentFolder(const LocationPath& folder)
{
    if (folder.isEmpty())
        return;
    std::vector<LocationPath>& recent = mPlaces.recentFolders;
    // Erasing first moves a known folder to the front instead of listing it twice: A, B, C becomes
    // C, A, B when C is used again.
    recent.erase(std::remove_if(recent.begin(), recent.end(),
                                [&](const LocationPath& known) { return known.equals(folder, true); }),
                 recent.end());
    recent.insert(recent.begin(), folder);
    if (recent.size() > static_cast<size_t>(kRecentFolders))
        recent.resize(kRecentFolders);
}

bool MissingSampleSearch::acceptFound(const LocationPath& found) const
{
    if (mNonInteractive)
        return true;
    const std::string question = kUseThisSample + textOf(found);
    return showMessageBox(question.c_str(), kButtonsYesNo, kAnswerYes, platform::MessageIcon::Question) == kAnswerYes;
}

bool MissingSampleSearch::takes(Walk& walk, const LocationPath& candidate) const
{
    if (walk.collected) {
        walk.collected->push_back(candidate);
        return false;
    }
    return acceptFound(candidate);
}

bool MissingSampleSearch::askToGoOn(const char* question, MessageAnswer preselected) const
{
    return showMessageBox(question, kButtonsYesNo, preselected, platform::MessageIcon::Question) == kAnswerYes;
}

// Each call starts with fresh link, table and container records, so what earlier scans did is
// known through visited alone. mCancelled is not cleared here: after a cancel the remaining scans
// of the same find return at once.
LocationPath MissingSampleSearch::scanFolder(const LocationPath& folder, const std::string& wantedName, Visited* visited,
                                             int depth, SearchProgress* progress)
{
    Walk walk;
    walk.wanted = wantedName;
    walk.visited = visited;
    walk.progress = progress;
    return scanLevel(walk, folder, depth, 0);
}

LocationPath MissingSampleSearch::scanLevel(Walk& walk, const LocationPath& folder, int depth, int level)
{
    // Testing the flag at each level lets one refusal by the progress display unwind the whole
    // walk.
    if (mCancelled || level > kMaxScanDepth || folder.isEmpty())
        return {};
    if (walk.progress && !walk.progress->update(textOf(folder).c_str())) {
        mCancelled = true;
        return {};
    }
    bool ownFiles = true;
    if (walk.visited) {
        // insert tests and marks the folder in one step. Plain and container folders both pass
        // through here, so both are marked.
        if (!walk.visited->insert(folder.encode().c_str()).second) {
            // Its files were searched already; only its subfolders remain.
            if (depth == 0)
                return {};
            ownFiles = false;
        }
    }
    switch (folder.locationClass()) {
    case kClassFileSystem: return scanPlainFolder(walk, folder, depth, ownFiles, level);
    case kClassMonolith: return scanContainerFolder(walk, folder, depth, ownFiles, level);
    default: return {};
    }
}

// Walks the sorted entries in one pass, so a subfolder or container that sorts before a matching
// file is searched first and its hit wins. With a folder "A" and a file "b.wav", the tree under A
// is finished before b.wav is compared.
LocationPath MissingSampleSearch::scanPlainFolder(Walk& walk, const LocationPath& folder, int depth, bool ownFiles,
                                                  int level)
{
    const std::string path = withoutTrailingSlash(textOf(folder));
    struct stat info {};
    // stat follows links, so a linked folder is walked like a real one and shows the same device
    // and inode, which is what ends a cycle.
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return {};
    if (!walk.folders.insert({info.st_dev, info.st_ino}).second)
        return {}; // reached again through a link
    bool listed = false;
    const std::vector<std::string> names = listFolder(path, listed);
    if (!listed)
        return {};
    ++mFoldersVisited;
    const std::string prefix = path == "/" ? path : path + "/";
    for (const std::string& name : names) {
        const std::string entry = prefix + name;
        struct stat entryInfo {};
        if (::stat(entry.c_str(), &entryInfo) != 0)
            continue;
        if (S_ISDIR(entryInfo.st_mode)) {
            if (depth == 0)
                continue;
            // A positive depth counts down by one per level: depth 1 gives the subfolder 0, so its
            // files are searched but not its own subfolders. -1 is passed on unchanged and is
            // bounded by kMaxScanDepth alone.
            LocationPath found = scanLevel(walk, folderLocation(entry), depth > 0 ? depth - 1 : -1, level + 1);
            if (!found.isEmpty())
                return found;
            continue;
        }
        // ownFiles is tested after the folder branch, so a folder searched before still has its
        // subfolders walked.
        if (!S_ISREG(entryInfo.st_mode) || !ownFiles)
            continue;
        // A container counts as one level down, like a subfolder: at depth 0 it is not opened, and
        // at depth 1 just its root folder is searched. The empty inner path stands for that root.
        if (depth != 0 && hasExtension(name, kContainerExtension)) {
            LocationPath container;
            if (container.makeMonolithLocation(fileLocation(entry), LocationPath())) {
                LocationPath found = scanLevel(walk, container, depth > 0 ? depth - 1 : -1, level + 1);
                if (!found.isEmpty())
                    return found;
            }
        }
        if (sameNameIgnoringCase(name, walk.wanted)) {
            const LocationPath candidate = fileLocation(entry);
            if (takes(walk, candidate))
                return candidate;
            // Directly in the folder only one file can be meant.
            if (depth == 0 && !walk.collected)
                return {};
        }
    }
    return {};
}

LocationPath MissingSampleSearch::scanContainerFolder(Walk& walk, const LocationPath& folder, int depth, bool ownFiles,
                                                      int level)
{
    LocationPath containerFile, inner;
    if (!folder.splitMonolithLocation(containerFile, inner) || containerFile.isEmpty())
        return {};
    const std::string key = textOf(containerFile);
    // The reference stays valid while deeper levels add containers, as std::map does not move its
    // entries. The File is stored before it is opened, so a container that failed to open is met
    // again as not open and is not tried twice in one walk.
    std::unique_ptr<File>& open = walk.containers[key];
    if (!open) {
        open = std::make_unique<File>();
        if (open->open(containerFile, false, false, false, kAnyFileType) != kFileOk)
            return {};
    }
    if (!open->isOpen())
        return {};
    File& stream = *open;
    uint32_t table = 0;
    // The levels inside one container share this stream, whose position is wherever the last
    // reader left it, so it goes back to the start before the inner path is resolved.
    if (stream.seek(0, false) != 0 || !MonolithReader::resolveEntry(stream, inner, table))
        return {};
    if (!walk.tables.insert({key, table}).second)
        return {}; // a damaged container whose folders lead back
    ++mFoldersVisited;
    // Builds the location of an entry of this folder. One that cannot be built comes back empty,
    // which the file loop skips and scanLevel ends on.
    const auto inside = [&](const std::string& name, bool asFolder) {
        LocationPath innerPath = inner;
        if (!innerPath.isEmpty())
            innerPath.fileToDirectory();
        innerPath.append(LocationPath::fromName(String(name.c_str()), asFolder));
        LocationPath location;
        if (!location.makeMonolithLocation(containerFile, innerPath))
            location.clear();
        return location;
    };
    if (ownFiles) {
        std::vector<std::string> files;
        MonolithReader::listNames(stream, inner, kMonolithFile, files);
        for (const std::string& name : files) {
            if (!sameNameIgnoringCase(name, walk.wanted))
                continue;
            const LocationPath candidate = inside(name, false);
            if (!candidate.isEmpty() && takes(walk, candidate))
                return candidate;
        }
    }
    if (depth == 0)
        return {};
    // The names are read in full before the first descent, so deeper levels may move the shared
    // stream without disturbing this loop.
    std::vector<std::string> folders;
    MonolithReader::listNames(stream, inner, kMonolithFolder, folders);
    for (const std::string& name : folders) {
        LocationPath found = scanLevel(walk, inside(name, true), depth > 0 ? depth - 1 : -1, level + 1);
        if (!found.isEmpty())
            return found;
    }
    return {};
}

LocationPath MissingSampleSearch::scanBeside(const LocationPath& baseFolder, const std::string& wantedName,
                                             Visited* visited, SearchProgress* progress)
{
    if (baseFolder.isEmpty())
        return {};
    LocationPath base = baseFolder;
    base.fileToDirectory();
    return scanFolder(base, wantedName, visited, 1, progress);
}

std::vector<LocationPath> MissingSampleSearch::findBeside(const LocationPath& location, const LocationPath& baseFolder)
{
    const std::string wanted = textOf(location.fileName());
    if (wanted.empty() || baseFolder.isEmpty())
        return {};
    // Every file of the name, never the first in listing order: velocity
    // layers often keep files of one name in folders side by side.
    std::vector<LocationPath> candidates;
    Walk walk;
    walk.wanted = wanted;
    walk.collected = &candidates;
    // A cancel left over from an earlier scan would end this walk before its first folder.
    mCancelled = false;
    LocationPath base = baseFolder;
    base.fileToDirectory();
    scanLevel(walk, base, 1, 0);

    std::vector<LocationPath> best;
    // Starting below zero lets candidates without a matching folder count; if none does better,
    // they tie at 0 and are all returned. For a missing /old/soft/C3.wav, /p/C3.wav scores 0 and
    // /p/soft/C3.wav scores 1, so the second is returned alone.
    int bestMatch = -1;
    for (LocationPath& candidate : candidates) {
        const int match = matchingTrailingFolders(candidate, location);
        if (match > bestMatch) {
            bestMatch = match;
            best.clear();
        }
        if (match == bestMatch)
            best.push_back(std::move(candidate));
    }
    return best;
}

// Compares from the innermost folder outwards and stops at the first difference:
// /a/Piano/soft/x.wav and /b/piano/Soft/x.wav share two.
int MissingSampleSearch::matchingTrailingFolders(const LocationPath& a, const LocationPath& b)
{
    const std::vector<std::string> namesA = folderNamesOf(a);
    const std::vector<std::string> namesB = folderNamesOf(b);
    int count = 0;
    auto itA = namesA.rbegin();
    for (auto itB = namesB.rbegin(); itA != namesA.rend() && itB != namesB.rend(); ++itA, ++itB) {
        if (!sameNameIgnoringCase(*itA, *itB))
            break;
        ++count;
    }
    return count;
}

bool MissingSampleSearch::find(LocationPath& location, const LocationPath& baseFolder, SearchProgress* progress)
{
    const std::string wanted = textOf(location.fileName());
    mCancelled = false;
    Visited visited;
    LocationPath found;
    // stopped stands for a No from the user, or for an empty name, which leaves nothing to look
    // for. mCancelled stands for a refusal by the progress display.
    bool stopped = wanted.empty();
    // Set once QuickSearch was tried, since its own question then takes the place of the one
    // before the drive scan.
    bool consulted = false;
    // Does nothing once a file is found or the search is stopped, so the stages below can call it
    // without tests of their own.
    const auto scan = [&](const LocationPath& folder, int depth, bool withVisited) {
        if (found.isEmpty() && !stopped && !folder.isEmpty())
            found = scanFolder(folder, wanted, withVisited ? &visited : nullptr, depth, progress);
    };
    const size_t recent = std::min<size_t>(mPlaces.recentFolders.size(), kRecentFolders);

    if (found.isEmpty() && !stopped)
        found = scanBeside(baseFolder, wanted, &visited, progress);
    // Recent folders on disk are searched here without their subfolders; those inside containers
    // wait until after the favourites' trees.
    for (size_t i = 0; i < recent; ++i) {
        const LocationPath& folder = mPlaces.recentFolders[i];
        if (folder.locationClass() == kClassFileSystem)
            scan(folder, 0, true);
    }
    scan(mPlaces.libraryFolder, -1, true);
    // Deeper favourite folders first: they are the more specific places.
    std::vector<LocationPath> favourites;
    for (const LocationPath& folder : mPlaces.favouriteFolders) {
        const int kind = folder.locationClass();
        if (kind == kClassFileSystem || kind == kClassMonolith)
            favourites.push_back(folder);
    }
    // The length of the path text stands in for depth, so /a/b/c comes before /a/b. Equal lengths
    // keep their given order.
    std::stable_sort(favourites.begin(), favourites.end(), [](const LocationPath& a, const LocationPath& b) {
        return textOf(a).size() > textOf(b).size();
    });
    for (const LocationPath& folder : favourites)
        scan(folder, 0, true);

    if (found.isEmpty() && !stopped && !mCancelled && !mPlaces.quickSearchDatabase.isEmpty()
        && QuickSearch::databaseExists(mPlaces.quickSearchDatabase)) {
        consulted = true;
        File database;
        LocationPath candidate = QuickSearch::find(database, mPlaces.quickSearchDatabase, location, progress);
        // The insert marks a folder with its first hit. If the user declines that hit, further
        // hits in the same folder are passed over, and the scans below that use the visited list
        // skip its files too.
        while (!candidate.isEmpty() && found.isEmpty()) {
            // A folder searched before was offered already.
            if (visited.insert(candidate.directory().encode().c_str()).second && acceptFound(candidate))
                found = candidate;
            else
                candidate = QuickSearch::findNext(database, location, progress);
        }
        database.close();
        if (found.isEmpty() && !mNonInteractive && !askToGoOn(kNotInQuickSearch, kAnswerNo))
            stopped = true;
    }
    // The folders themselves were marked by the depth 0 pass above, so what this pass adds is
    // their subfolders.
    for (const LocationPath& folder : favourites)
        scan(folder, -1, true);
    for (size_t i = 0; i < recent; ++i) {
        const LocationPath& folder = mPlaces.recentFolders[i];
        if (!folder.isEmpty() && folder.locationClass() != kClassFileSystem)
            scan(folder, 0, true);
    }
    // Scanning whole drives can take very long: Return (the preselected
    // button) answers No.
    if (found.isEmpty() && !stopped && !consulted && !mNonInteractive && !askToGoOn(kNotFoundSoFar, kAnswerNo))
        stopped = true;

    // Whole drives: the missing sample's own first, without the visited
    // list (a file declined before may be offered again).
    if (found.isEmpty() && !stopped && !mCancelled) {
        const LocationPath drive = mPlaces.driveOf(location);
        if (!drive.isEmpty() && pathExists(drive))
            scan(drive, -1, false);
        if (found.isEmpty()) {
            for (const LocationPath& other : mPlaces.drives()) {
                if (!drive.isEmpty() && sameNameIgnoringCase(textOf(other), textOf(drive)))
                    continue;
                scan(other, -1, false);
            }
        }
    }
    // Cleared so that a cancel ends this search alone and a later direct call of scanFolder still
    // runs.
    mCancelled = false;

    if (found.isEmpty()) {
        showMessageBox(kNotFound);
        return false;
    }
    location = found;
    if (mNonInteractive || askToGoOn(kUseForRemaining))
        useFolderForRemainingSamples(found);
    return true;
}

bool MissingSampleSearch::pickFile(LocationPath& location)
{
    const int kind = location.locationClass();
    const bool inContainer = kind == kClassSf2 || kind == kClassMonolith || kind == kClassGiga;
    const LocationPath file = inContainer ? location.containerPath() : location;
    const LocationPath inner = inContainer ? location.innerPath() : LocationPath();
    LocationPath start = file.directory();
    // Climbs to the nearest folder that still exists: with /a/b gone but /a there, the dialog
    // starts in /a. If none is left, it gets an empty folder.
    while (!start.isEmpty() && !pathExists(start))
        start.removeLast(1);

    platform::FileDialogRequest request;
    request.mode = platform::FileDialogMode::Open;
    request.fileName = textOf(file.fileName());
    request.initialFolder = start.isEmpty() ? std::string() : textOf(start);
    static const char kFilter[] = "Sample Files\0*.wav;*.aif;*.aiff;*.rex;*.rx2;*.snd;*.sf2;*.gig;*.qzs\0"
                                  "All Files\0*\0";
    // The filter holds embedded NULs, so its length must be given. sizeof also counts the
    // literal's closing NUL, which leaves two in a row at the end.
    request.filter.assign(kFilter, sizeof kFilter);
    request.filterIndex = 1;
    const platform::FileDialogAnswer answer = platform::fileDialogProvider().showFileDialog(request);
    if (!answer.chosen || answer.path.empty())
        return false;
    LocationPath picked;
    picked.setFromText(answer.path.c_str(), kStyleNative);
    if (inContainer) {
        LocationPath rebuilt;
        if (!rebuilt.makeContainerLocation(picked, inner, kind))
            return false;
        picked = rebuilt;
    }
    location = picked;
    if (mNonInteractive || askToGoOn(kUseForRemaining))
        useFolderForRemainingSamples(location);
    return true;
}

void MissingSampleSearch::useFolderForRemainingSamples(const LocationPath& found)
{
    if (found.locationClass() == kClassFileSystem)
        mRemainingFolder = found.isFile() ? found.directory() : found;
    else
        mRemainingFolder = found.containerPath().directory();
}

LocationPath mountedDriveOf(const LocationPath& location)
{
    const LocationPath file = location.locationClass() == kClassFileSystem ? location : location.containerPath();
    std::string path = withoutTrailingSlash(textOf(file));
    if (path.empty() || path[0] != '/')
        return {};
    struct stat info {};
    // When the loop ends, info describes the folder that path names, and the climb below compares
    // devices against it. For a missing /media/disk/old/x.wav whose folder is gone too, path ends
    // as /media/disk.
    while (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        const size_t slash = path.find_last_of('/');
        if (slash == std::string::npos || path == "/")
            return {};
        path = slash == 0 ? "/" : path.substr(0, slash);
    }
    // Climb while the parent lies on the same file system.
    while (path != "/") {
        const size_t slash = path.find_last_of('/');
        const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
        struct stat up {};
        // A parent on another device means that path is the mount point: /media/disk is the answer
        // if /media belongs to the root file system.
        if (::stat(parent.c_str(), &up) != 0 || up.st_dev != info.st_dev)
            break;
        path = parent;
    }
    return folderLocation(path);
}

std::vector<LocationPath> mountedLocalDrives()
{
    std::vector<LocationPath> drives;
    FILE* mounts = std::fopen("/proc/self/mounts", "r");
    if (!mounts)
        return drives;
    char line[4096];
    std::set<std::string> seen;
    while (std::fgets(line, sizeof line, mounts)) {
        char device[1024], point[1024], type[256];
        if (std::sscanf(line, "%1023s %1023s %255s", device, point, type) != 3)
            continue;
        // Local block devices are fixed disks, removable media and optical
        // drives; network and virtual file systems are left out.
        const std::string kind = type;
        if (std::string(device).rfind("/dev/", 0) != 0 || kind == "nfs" || kind == "nfs4" || kind == "cifs"
            || kind == "smb3" || kind.rfind("fuse", 0) == 0)
            continue;
        std::string decoded;
        for (const char* p = point; *p; ++p) {
            // The mount table writes a space or a backslash in a path as a backslash and three
            // octal digits: "\040" is 0 * 64 + 4 * 8 + 0 = 32, a space. Testing p[2] and p[3]
            // keeps the read inside the string, and the loop's own step moves past the fourth
            // character.
            if (p[0] == '\\' && p[1] >= '0' && p[1] <= '3' && p[2] && p[3]) {
                decoded += static_cast<char>((p[1] - '0') * 64 + (p[2] - '0') * 8 + (p[3] - '0'));
                p += 3;
            } else {
                decoded += *p;
            }
        }
        // A mount point is listed again when something is mounted over it, but it should be walked
        // once.
        if (seen.insert(decoded).second)
            drives.push_back(folderLocation(decoded));
    }
    std::fclose(mounts);
    return drives;
}
