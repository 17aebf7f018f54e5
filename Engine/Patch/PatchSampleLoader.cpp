#include "Engine/Patch/PatchSampleLoader.h"

#include "Engine/Model/Zone.h"
#include "Engine/Samples/SamplePool.h"
#include "gp/Messages.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <set>
#include <utility>

namespace {

// Folders deeper than this below a search root are not searched.
constexpr int kMaxSearchDepth = 64;

std::string folderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string nameOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool sameNameIgnoringCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

bool isRegularFile(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

std::string MissingSampleSearch::findBelow(const std::string& root, const std::string& name)
{
    // Breadth-first, so that nearer folders win; each folder by its device
    // and inode once.
    std::set<std::pair<dev_t, ino_t>> visited;
    std::vector<std::pair<std::string, int>> queue{{root, 0}};
    for (size_t next = 0; next < queue.size(); ++next) {
        const auto [folder, depth] = queue[next];
        struct stat info {};
        if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            continue;
        if (!visited.insert({info.st_dev, info.st_ino}).second)
            continue;
        ++mFoldersVisited;
        DIR* dir = ::opendir(folder.c_str());
        if (!dir)
            continue;
        std::vector<std::string> subfolders;
        std::string found;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string entryName = entry->d_name;
            if (entryName == "." || entryName == "..")
                continue;
            const std::string path = folder + "/" + entryName;
            struct stat entryInfo {};
            if (::stat(path.c_str(), &entryInfo) != 0)
                continue;
            if (S_ISDIR(entryInfo.st_mode)) {
                subfolders.push_back(path);
            } else if (S_ISREG(entryInfo.st_mode) && found.empty() && sameNameIgnoringCase(entryName, name)) {
                found = path;
            }
        }
        ::closedir(dir);
        if (!found.empty())
            return found;
        if (depth < kMaxSearchDepth) {
            for (std::string& sub : subfolders)
                queue.emplace_back(std::move(sub), depth + 1);
        }
    }
    return {};
}

std::string MissingSampleSearch::find(const std::string& storedPath)
{
    const std::string name = nameOf(storedPath);
    if (name.empty())
        return {};
    for (const auto& [from, to] : mMoves) {
        if (storedPath.compare(0, from.size(), from) == 0 && storedPath.size() > from.size()
            && storedPath[from.size()] == '/') {
            const std::string candidate = to + storedPath.substr(from.size());
            if (isRegularFile(candidate))
                return candidate;
        }
    }
    for (const auto& [from, to] : mMoves) {
        (void)from;
        const std::string candidate = to + "/" + name;
        if (isRegularFile(candidate))
            return candidate;
    }
    if (!mPatchFolder.empty()) {
        std::string found = findBelow(mPatchFolder, name);
        if (!found.empty())
            return found;
    }
    for (const std::string& folder : mExtraFolders) {
        std::string found = findBelow(folder, name);
        if (!found.empty())
            return found;
    }
    return {};
}

void MissingSampleSearch::remember(const std::string& storedPath, const std::string& foundPath)
{
    // Strip the folder names both paths end with: what is left is the part
    // of the tree that moved.
    std::string from = folderOf(storedPath);
    std::string to = folderOf(foundPath);
    const std::pair<std::string, std::string> folders{from, to};
    while (!from.empty() && !to.empty() && nameOf(from) == nameOf(to) && folderOf(from) != from) {
        from = folderOf(from);
        to = folderOf(to);
    }
    for (const auto& move : {std::make_pair(from, to), folders}) {
        if (move.first.empty() || move.second.empty())
            continue;
        bool known = false;
        for (const auto& m : mMoves)
            known = known || m == move;
        if (!known)
            mMoves.push_back(move);
    }
}

void PatchSampleLoader::beginPatch(const LocationPath& patchFolder)
{
    std::string folder = patchFolder.isEmpty() ? std::string() : std::string(patchFolder.toNativeText().c_str());
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    mSearch.setPatchFolder(folder);
}

int PatchSampleLoader::loadZoneSample(Zone& zone, const LocationPath& location)
{
    // The zone had no sample (its location names no file, at most the
    // patch's folder).
    if (location.isEmpty() || !location.isFile())
        return 0;
    LocationPath path = location;
    for (;;) {
        if (Sample* sample = mPool.acquire(path, false, 0, 0, nullptr, true)) {
            zone.sample = sample;
            return 0;
        }
        const std::string stored = location.toNativeText().c_str();
        const std::string found = mSearch.find(stored);
        if (!found.empty()) {
            LocationPath moved;
            moved.parseNative(found.c_str(), kStyleNative);
            if (Sample* sample = mPool.acquire(moved, false, 0, 0, nullptr, true)) {
                mSearch.remember(stored, found);
                zone.sample = sample;
                ++mFound;
                return 0;
            }
        }
        if (!mInteractive)
            return kSampleMissing;
        const std::string text = "sample not found!\n" + stored;
        switch (showMessageBox(text.c_str(), kButtonsAbortRetryIgnore)) {
        case kAnswerRetry:
            continue;
        case kAnswerIgnore:
            return kSampleMissing;
        default:
            return kLoadAborted;
        }
    }
}
