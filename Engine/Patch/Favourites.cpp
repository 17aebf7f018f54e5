/*
 * Flattens a tree of favourite folders into numbered values of the settings store and rebuilds it
 * from them. Saving numbers the folders depth first from 0, the root; a folder's values carry its
 * number and point to its children by theirs. Loading follows those numbers down again and appends
 * to the root, so a caller that wants just the stored tree calls clear first. Both directions open
 * the "favourites" key below the product key and reopen the product key at the end.
 */
#include "Engine/Patch/Favourites.h"

#include "gp/CLocale.h"
#include "gp/SettingsStore.h"

#include <cstdio>
#include <set>

namespace {

constexpr const char* kAnchorName = "<anchor>";

std::string valueName(const char* format, int n, int j = 0)
{
    char name[48];
    std::snprintf(name, sizeof name, format, n, j);
    return name;
}

std::string numberText(int n)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04d", n);
    return text;
}

// Returns the first number free after folder n and its subtree. With a root holding A and B, and A
// holding C, the numbers are root 0, A 1, C 2, B 3, and the result is 4.
int saveFolder(SettingsStore& store, const FavouriteFolder& folder, int n)
{
    store.writeString(valueName("%04dfav", n).c_str(), folder.name.isEmpty() ? kAnchorName : folder.name.c_str(), 0);
    int next = n + 1;
    for (size_t j = 0; j < folder.children.size(); ++j) {
        // The child's number is written before the recursive call, because next then moves past
        // the child's whole subtree.
        store.writeString(valueName("%04dfav.%04d", n, static_cast<int>(j)).c_str(), numberText(next), 0);
        next = saveFolder(store, *folder.children[j], next);
    }
    for (size_t j = 0; j < folder.entries.size(); ++j) {
        const FavouriteEntry& e = *folder.entries[j];
        store.writeString(valueName("%04dpat.%04d", n, static_cast<int>(j)).c_str(), e.path.encode().c_str(), 0);
        if (!e.title.isEmpty())
            store.writeString(valueName("%04dtit.%04d", n, static_cast<int>(j)).c_str(), e.title.c_str(), 0);
    }
    return next;
}

class FolderLoader {
public:
    explicit FolderLoader(SettingsStore& store) : mStore(store) {}

    // Folders added below folder (from number n).
    int load(FavouriteFolder& folder, int n, bool isRoot)
    {
        std::string name;
        if (!mStore.readString(valueName("%04dfav", n).c_str(), "<unknown>", name, SettingsScope::UserThenMachine))
            return 0;
        if (!isRoot)
            folder.name = String(name.c_str());
        int count = 0;
        // The first missing position ends the list, so positions must run from 0 without a gap.
        for (int j = 0;; ++j) {
            std::string child;
            if (!mStore.readString(valueName("%04dfav.%04d", n, j).c_str(), "", child, SettingsScope::UserThenMachine))
                break;
            const int number = parseInt(child.c_str());
            // A folder already read (a loop, or a folder listed twice) is
            // not read again.
            if (!mLoaded.insert(number).second || static_cast<int>(mLoaded.size()) > FavouritesTree::kMaxFolders)
                continue;
            ++count;
            count += load(folder.addChild(String()), number, false);
        }
        for (int j = 0;; ++j) {
            std::string text;
            if (!mStore.readString(valueName("%04dpat.%04d", n, j).c_str(), "", text, SettingsScope::UserThenMachine))
                break;
            std::string title;
            const bool hasTitle
                = mStore.readString(valueName("%04dtit.%04d", n, j).c_str(), "", title, SettingsScope::UserThenMachine);
            LocationPath location;
            if (!text.empty() && text[0] == '@')
                location.decode(text.c_str());
            else
                location.parseNative(text.c_str(), kStyleNative);
            folder.addEntry(location, String((hasTitle ? title : text).c_str()));
        }
        return count;
    }

    // load records the numbers of children but not its own, so the starting number has to be
    // marked first, or a reference back to it would be read again.
    void markLoaded(int n) { mLoaded.insert(n); }

private:
    SettingsStore& mStore;
    std::set<int> mLoaded;
};

} // namespace

FavouriteEntry& FavouriteFolder::addEntry(const LocationPath& location, const String& title)
{
    auto entry = std::make_unique<FavouriteEntry>();
    entry->path = location;
    const int last = location.elementCount() - 1;
    if (last >= 0 && entry->path.element(last).kind == kElementFile)
        entry->path.element(last).kind = kElementDirectory;
    // Uses location, whose last element is unchanged, and not the altered copy in the entry.
    entry->title = title.isEmpty() ? location.toNativeText() : title;
    entries.push_back(std::move(entry));
    return *entries.back();
}

FavouriteFolder& FavouriteFolder::addChild(const String& folderName)
{
    children.push_back(std::make_unique<FavouriteFolder>());
    children.back()->name = folderName;
    return *children.back();
}

void FavouritesTree::save(SettingsStore& store, const std::string& productKey) const
{
    // The key name is relative to the product key, so this comes before open. Without it, a list
    // cut from three entries to two would read its old third one back.
    store.deleteKey("favourites", 0);
    store.open(productKey + "\\favourites");
    // Keeps load from adding the default folders to a tree that was saved empty.
    store.writeInt("isInitialized", 1, 0);
    saveFolder(store, root, 0);
    store.open(productKey);
}

int FavouritesTree::load(SettingsStore& store, const std::string& productKey)
{
    store.open(productKey + "\\favourites");
    int32_t initialized = 0;
    store.readInt("isInitialized", 0, initialized, SettingsScope::UserThenMachine);
    FolderLoader loader(store);
    loader.markLoaded(0);
    const int count = loader.load(root, 0, true);
    if (initialized != 1 && count == 0) {
        root.addChild(String("Samples"));
        root.addChild(String("Instruments"));
    }
    store.open(productKey);
    return count;
}

void FavouritesTree::clear()
{
    root.children.clear();
    root.entries.clear();
    root.name = String();
}
