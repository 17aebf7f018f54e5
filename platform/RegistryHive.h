#pragma once

#include "platform/Registry.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>
#include <time.h>

// The registry's hives in memory, their file's text form and what a save
// puts onto a file another process may have saved since. Only the
// registry itself (Registry.cpp) uses this.
namespace platform::hives {

inline constexpr char kHeader[] = "; Quellwerk registry hive, format 1";

struct HiveValue {
    std::string name;
    uint32_t type = 0;
    std::vector<uint8_t> data;
    // Read or written by this process.
    bool used = false;
    // Set as what a reader took where the file held none: it goes onto
    // the file only where that still holds none.
    bool unlessStored = false;
};

struct HiveKey {
    std::string name;
    // The key's path as its line in the file spells it; 0 for the root.
    size_t pathBytes = 0;
    // Both maps are keyed by the folded name, so they also give the order
    // in which sub-keys are listed and written.
    std::map<std::string, std::unique_ptr<HiveKey>> children;
    std::map<std::string, HiveValue> values;
    // Opened, created or holding a value read or written by this process.
    bool used = false;
    // Created by this process since the file was last read or written.
    bool fresh = false;
};

// What identifies a file on disk as the one read: another process's save
// puts a new file in its place.
struct FileIdentity {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
};

struct Hive {
    Hive() = default;
    Hive(size_t keyBound, size_t byteBound) : maxKeys(keyBound), maxBytes(byteBound) {}

    HiveKey root;
    // The hive as the file held it when it was last read or written: what
    // differs from it is what this process changed, and only that goes
    // onto the file another process may have saved since.
    HiveKey base;
    // The keys below the root, and the bytes of the file a save would
    // write: a change past what a read takes is refused, so that whatever
    // the hive holds, its file reads back whole.
    size_t keys = 0;
    size_t bytes = sizeof kHeader; // the header line
    // How many keys and bytes the tree may hold: for a hive, what a read
    // takes.
    size_t maxKeys = kRegistryMaxKeys;
    size_t maxBytes = kRegistryMaxFileBytes;
    // What the file held past those bounds (within the bounds of what is
    // passed over), and what went to make room: never saved, but a reader's
    // open or query that the tree cannot answer is answered from it, and
    // takes what it finds into the tree. Null when there is none.
    std::unique_ptr<Hive> passedOver;
    bool loaded = false;
    bool dirty = false;
    // The file was there but could not be read whole.
    bool damaged = false;
    // The file was read whole, every line valid, but held more than a read
    // takes (past maxKeys or maxBytes): what lay past that was passed over.
    // Such a file also counts as damaged.
    bool pastBounds = false;
    // The file the read found.
    FileIdentity identity;
    // Where a damaged file goes before the first save replaces it, and
    // whether it went there.
    std::string damagedCopy;
    bool copyKept = false;
    // Until the next save, what this process has neither read nor written
    // goes when a change needs its room, and at that save.
    bool keepUsedOnly = false;
    // What stopped the last save, as the system words it; empty after one
    // that worked.
    std::string saveFault;
};

std::string fold(std::string_view text);
// Splits a backslash-separated path into its names; empty names are skipped.
bool splitPath(std::string_view path, std::vector<std::string>& names);

// Whether the hive's file has room for so many more keys and bytes.
bool hasRoom(const Hive& hive, size_t keys, size_t bytes);

// The keys that a path adds below its last existing key, counted before
// any of them is made.
struct NewKeys {
    // The next name of the path: the first one below existing, each later
    // one below the one before.
    void add(const HiveKey& existing, std::string_view name);
    size_t count = 0;
    size_t bytes = 0;
    size_t pathBytes = 0;
};

// Adds a key below parent; the caller has made sure that there is room.
HiveKey* addChild(Hive& hive, HiveKey& parent, std::string name);
HiveKey* findChild(HiveKey& key, std::string_view name);
// Sets a value of key, or replaces the one of its name, when the file has
// room for it.
bool putValue(Hive& hive, HiveKey& key, HiveValue value);
void eraseValue(Hive& hive, HiveKey& key, std::map<std::string, HiveValue>::iterator value);
// Erases a sub-key that has none of its own, with its values.
void eraseLeaf(Hive& hive, HiveKey& parent, std::map<std::string, std::unique_ptr<HiveKey>>::iterator leaf);

// The keys and values of a tree, without what this process knows of them.
void copyTree(const HiveKey& from, HiveKey& to);
// Counts the keys and the bytes of the file anew, for a tree changed
// without them.
void recount(Hive& hive);
// Forgets what this process did to the tree: it now is as the file holds it.
void markSaved(HiveKey& key);
// Moves the values and keys of the hive that this process has neither
// read nor written into what it passed over, out of the tree and out of
// what the file held as this process knows it; true when anything went.
bool moveUnusedAside(Hive& hive);
// Puts the tree back to what the file held when it was last read or
// written (base), keeping what this process read of it marked as read.
void restoreFromBase(Hive& hive);
// The key at the folded path below key, or null.
HiveKey* keyAt(HiveKey& key, const std::vector<std::string>& folded);
// What a save puts onto the file as it stands: the values and keys this
// process changed since the file was last read or written (mine against
// base, its counterpart then, null where there was none) go onto onDisk, a
// key of the hive read from the file; the rest of the file stays as
// another process may have left it. A key this process removed and made
// anew replaces the file's whole. A key removed takes with it only what
// base holds of it: what another process put there since stays, and the
// key with it. False where the file has no room for it.
bool putChanges(Hive& disk, HiveKey& onDisk, const HiveKey* base, const HiveKey& mine);

// The text of the hive's file, for the tree below root.
std::string hiveText(const HiveKey& root);

// How a hive's file was found.
enum class FileState { Missing, Valid, Damaged };
// Reads the hive's file into hive but for its damaged lines; identity is
// that of what was opened.
FileState readHiveFile(const std::string& path, Hive& hive, FileIdentity& identity);
// Reads the text of a hive's file into hive but for its damaged lines.
FileState readHiveText(std::string_view text, Hive& hive);
// Whether the file at path is still the one identity was taken of.
bool sameFile(const std::string& path, const FileIdentity& identity);

} // namespace platform::hives
