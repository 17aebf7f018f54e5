#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Our stand-in for the host registry: two hives of keys, sub-keys and typed
// values, each kept in one text file.
//
//   user hive:    $XDG_CONFIG_HOME/Quellwerk/user.reg    (~/.config/Quellwerk/...)
//   machine hive: <first of $XDG_CONFIG_DIRS>/Quellwerk/machine.reg   (/etc/xdg/Quellwerk/...)
//
// A hive file is read once, when the hive is first used, but for what is
// damaged in it: a line that is neither a valid key nor a valid value (junk,
// a line cut short, NUL bytes, a damaged or missing header line) is passed
// over, and no value is read into a key it was not written under. The
// values after such a line go on into the key before it only where they
// keep the order in which the writer lists a key's values and its keys; a
// key whose line is lost, or not valid, loses its values. A byte-order mark
// in front and CR LF line ends, as editors write them, are no damage. A raw
// control byte in a name or text (the writer escapes them all, line ends
// included) is damage, and so is a file far larger than the registry
// writes (past kRegistryMaxFileBytes or kRegistryMaxKeys, as read or as it
// would be written again), and anything there that is not a regular file
// (a folder, a named pipe, a device), which is not read at all. What such
// a file holds past those bounds is passed over (as far as the bounds of
// that go): a reader that asks for a key or value there still finds it, so
// that the values it reads are kept wherever junk put them.
// What the registry writes it reads back whole: a change that would take a
// hive past those bounds is refused with kRegistryQuotaLimit and changes
// nothing.
// Changes stay in memory until the hive is flushed (a key's flush or
// flushRegistryHive); closing a key writes nothing, as the host registry
// writes lazily, so a writer flushes once its changes are complete.
// As in the host registry, each value is kept apart: several processes may
// hold a hive, and one's save never undoes another's. A save puts only
// what this process changed since the file was last read or written (a
// value set to other bytes than the file held, a value or key removed, a
// key made) onto the file as it stands then, another process's saves and
// a user's edits included; a value set to what it already held is no
// change. A key removed and made anew by this process (a list written
// afresh) replaces the file's whole, unless it holds what it held; a key
// removed takes with it only the values and keys below it that this
// process read, so that what another process added there stays. The
// hive then holds what the file holds. The save takes an advisory lock
// (on <file>.lock, removed again when it is done) so that two processes'
// saves never interleave, waiting at most 5 seconds for others' in all
// (one held longer is the save's fault), in turn: a save that waits is not
// overtaken by the one that held the lock. The lock's file is never
// followed through a link; what stands at its path that no save makes (a
// folder, a link, a file this user cannot open) is removed, or named in
// the fault where it cannot be. The save writes a temporary file beside the
// hive's (<file>.tmp-<pid>), synced, renamed over it once, so a kill at
// any moment leaves either the old file or the new one. The first use of a
// hive removes the temporary files that saves of processes now gone left
// behind, and a lock file no process holds; those of a live process are
// left, as it may be writing. A
// damaged file is never written over: the first save keeps it whole beside
// the new one (registryHiveDamagedCopy), as a second name of the same
// file, so that the save still renames once, and writes the hive whole; so
// does a save that finds the file damaged since.
//
// The machine hive is read-only when its folder cannot be written: creating
// keys and opening them for writing then fail, and reads still work. The
// user's hive is always writable; a folder that cannot take its file makes
// flush report kRegistryWriteFault.
//
// Key paths separate their names with backslashes; key and value names
// compare without regard to ASCII case. All operations are thread-safe.
namespace platform {

enum class RegistryHive { User = 0, Machine = 1 };

// Results, numbered like the host system's error codes.
enum RegistryStatus : int {
    kRegistryOk = 0,
    kRegistryNotFound = 2,
    kRegistryAccessDenied = 5,
    kRegistryInvalidHandle = 6,
    kRegistryWriteFault = 29,
    kRegistryInvalidParameter = 87,
    kRegistryQuotaLimit = 613, // the hive's file would hold more than a read takes
    kRegistryNoMoreItems = 259,
    kRegistryKeyDeleted = 1018,
};

// Value types, numbered like the host registry's.
enum RegistryType : uint32_t {
    kRegistryString = 1, // text bytes with their terminating zero
    kRegistryDword = 4,  // 4 bytes, least significant first
};

enum RegistryAccess : unsigned {
    kRegistryRead = 1,
    kRegistryWrite = 2, // set and delete values, create and delete sub-keys
    kRegistryAllAccess = kRegistryRead | kRegistryWrite,
};

// Deeper key paths are refused; this also bounds every walk of a hive.
constexpr int kRegistryMaxDepth = 512;
// A hive the registry writes holds a few kilobytes and a handful of keys; a
// file past either bound is damaged there, and only what comes before is
// read: a huge file read whole would hold the start up for seconds. The
// bytes count the file as the registry writes it, every key with a line.
constexpr size_t kRegistryMaxFileBytes = size_t{1} << 20;
constexpr size_t kRegistryMaxKeys = 4096;
// What a damaged file holds past those bounds is read up to these bounds
// more (bytes as read, keys as made), and passed over: none of it is
// written again, but a reader that asks for a key or value there is
// answered, and what it reads is kept.
constexpr size_t kRegistryMaxPassedOverBytes = size_t{4} << 20;
constexpr size_t kRegistryMaxPassedOverKeys = 4 * kRegistryMaxKeys;

struct RegistryValue {
    uint32_t type = 0;
    std::vector<uint8_t> data;
};

// An open key of one hive, or no key. Operations on a closed handle give
// kRegistryInvalidHandle; on a key deleted since it was opened, or one opened
// before the registry was pointed elsewhere, kRegistryKeyDeleted.
class RegistryKey {
public:
    RegistryKey() = default;
    ~RegistryKey();
    RegistryKey(RegistryKey&& other) noexcept;
    RegistryKey& operator=(RegistryKey&& other) noexcept;
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    // Opens the key at path below the hive's root (or below parent) for
    // reading and writing, creating the missing keys on the way: all of
    // them, or none where the hive has no room for them. Refused on a
    // read-only hive.
    RegistryStatus create(RegistryHive hive, std::string_view path);
    RegistryStatus create(const RegistryKey& parent, std::string_view path);
    // Opens an existing key with the given RegistryAccess bits.
    RegistryStatus open(RegistryHive hive, std::string_view path, unsigned access);
    RegistryStatus open(const RegistryKey& parent, std::string_view path, unsigned access);
    // Closes the handle; the hive's changes stay for the next flush.
    void close();
    bool isOpen() const { return mOpen; }

    RegistryStatus queryValue(std::string_view name, RegistryValue& value) const;
    RegistryStatus setValue(std::string_view name, uint32_t type, const void* data, size_t size);
    // Sets the value as the one a reader took where the key held none (a
    // default): the save puts it onto the file only where the file holds
    // no value of that name then, so that one another process stored
    // meanwhile stays. Over a value set otherwise it is setValue.
    RegistryStatus setValueUnlessStored(std::string_view name, uint32_t type, const void* data, size_t size);
    RegistryStatus setDword(std::string_view name, uint32_t value);
    // Stores the text with its terminating zero.
    RegistryStatus setString(std::string_view name, std::string_view text);
    RegistryStatus deleteValue(std::string_view name);
    // The name of the sub-key at index (in name order); kRegistryNoMoreItems
    // past the last one.
    RegistryStatus enumSubKey(int index, std::string& name) const;
    // Deletes a sub-key that has no sub-keys of its own (with its values).
    RegistryStatus deleteSubKey(std::string_view name);
    // Writes the hive's file now when it has unsaved changes.
    RegistryStatus flush();

private:
    RegistryStatus putValueOf(std::string_view name, uint32_t type, const void* data, size_t size, bool unlessStored);
    // parentGeneration is 0 when path starts at the hive's root.
    RegistryStatus openAt(RegistryHive hive, std::vector<std::string> path, uint64_t parentGeneration, std::string_view sub,
                          unsigned access, bool create);

    RegistryHive mHive = RegistryHive::User;
    std::vector<std::string> mPath; // folded names from the hive's root
    unsigned mAccess = 0;
    uint64_t mGeneration = 0;
    bool mOpen = false;
};

// Where the hive files live.
struct RegistryLocation {
    std::string userFolder;
    std::string machineFolder;
    bool machineReadOnly = false; // forces a read-only machine hive
};

// The folders from the environment: XDG_CONFIG_HOME (or ~/.config) and the
// first entry of XDG_CONFIG_DIRS (or /etc/xdg), each with "/Quellwerk".
RegistryLocation defaultRegistryLocation();
RegistryLocation registryLocation();
// Points both hives at other folders and reads them anew from there. Unsaved
// changes are dropped and keys open until then stop working; this is how a
// test starts from an empty registry or simulates a restart.
void setRegistryLocation(const RegistryLocation& location);
std::string registryHiveFile(RegistryHive hive);
// Whether keys of the hive can be created and written.
bool registryHiveWritable(RegistryHive hive);
// Whether the hive's file was there but could not be read whole (a file
// that cannot be opened or is no regular file, a damaged or cut-off one);
// the lines it held whole, before and after the damage, were read all the
// same. No file at all is a first start.
bool registryHiveDamaged(RegistryHive hive);
// Whether the hive's file, counted as damaged, was whole and valid but held
// more than a read takes (past kRegistryMaxKeys or kRegistryMaxFileBytes):
// every line was read, what lay past the bounds was passed over, and nothing
// else was wrong with it.
bool registryHivePastBounds(RegistryHive hive);
// Where the damaged file of the hive is kept beside it: kept there by the
// hive's first save. Empty when the hive's file was not damaged.
std::string registryHiveDamagedCopy(RegistryHive hive);
// Counts the hive's file as damaged, as a read that found damage would: for
// a file read whole that holds a value no writer stores. Called before the
// hive's first save, which then keeps the file aside. A hive without a file
// stays as it is.
void markRegistryHiveDamaged(RegistryHive hive);
// Writes the hive's file now when it has unsaved changes, whether or not a
// key of it is open.
RegistryStatus flushRegistryHive(RegistryHive hive);
// Whether the hive has changes that its next save writes; without any, the
// save leaves the file as it is.
bool registryHiveChanged(RegistryHive hive);
// Forgets the hive's changes that no save has stored: it holds again what
// its file held when it was last read or written. For a caller that told
// the user that a save failed: nothing of what it told as not stored is
// stored by a later save.
void discardRegistryChanges(RegistryHive hive);
// What stopped the hive's last save, as the system words it ("No space left
// on device"), after the path it concerns where that is not the file
// itself ("/home/me/.config: Not a directory" for a file where a folder
// belongs); empty when the last save worked or none failed. The file was
// then left as it was.
std::string registryHiveSaveFault(RegistryHive hive);
// Drops all that the hive holds but the key at path, with its values and the
// keys below it (the keys on the way keep no values). Of what stays, the
// values and keys this process has neither read (a query of the value, an
// open of the key) nor written by the hive's next save go then, or as soon
// as a change needs their room. What a damaged file held before its damage
// is mostly not the reader's, even inside its own key, and takes the room
// its own values need; the next save writes the rest afresh. Keys of the
// hive opened elsewhere stop working (kRegistryKeyDeleted), and so does a
// key that goes to make room.
void keepOnlyRegistryKeyTree(RegistryHive hive, std::string_view path);

} // namespace platform
