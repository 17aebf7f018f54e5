#pragma once

#include "platform/Registry.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Which key a settings read looks in.
enum class SettingsScope : int32_t {
    User = 0,            // the user's key only
    Machine = 1,         // the machine's key only
    UserThenMachine = 2, // the user's key, then the machine's when the user's lacks the value
};

// One registry key held open, or none (a key that failed to open). Every
// operation on an empty RegKey fails, which the store reads as "not found"
// or "not written".
class RegKey {
public:
    // Deletes the sub-key name with all its sub-keys and values, deepest
    // first; the registry's result (0 on success).
    int deleteTree(const std::string& name);
    void close() { handle.close(); }

    platform::RegistryKey handle;
};

// The interface every user of the settings calls.
class SettingsStoreBase {
public:
    virtual ~SettingsStoreBase() = default;

    // Each read gives the stored value and true, or the default and false.
    virtual bool readFloat(const char* name, float defaultValue, float& out, SettingsScope scope) = 0;
    // The flag travels as a 32-bit word; any nonzero word means true.
    virtual bool readBool(const char* name, int32_t defaultValue, int32_t& out, SettingsScope scope) = 0;
    virtual bool readInt(const char* name, int32_t defaultValue, int32_t& out, SettingsScope scope) = 0;
    virtual bool readString(const char* name, const char* defaultValue, std::string& out, SettingsScope scope) = 0;

    // Each write goes to the machine's key when machine is nonzero and to the
    // user's key otherwise; true when the value was stored.
    virtual bool writeFloat(const char* name, float value, int machine) = 0;
    virtual bool writeBool(const char* name, int32_t value, int machine) = 0;
    virtual bool writeInt(const char* name, int32_t value, int machine) = 0;
    virtual bool writeString(const char* name, const std::string& value, int machine) = 0;
    virtual bool deleteValue(const char* name, int machine) = 0;
    // Deletes the sub-key with all its sub-keys and values.
    virtual bool deleteKey(const char* subKey, int machine) = 0;
    // Unused; answers 0.
    virtual int reservedQuery(int32_t argument) = 0;
    // Writes both keys' hives to disk, each file once; 0 or the first
    // failure's registry result.
    virtual int flush() = 0;
};

// The program's persistent configuration: a key below "Software\Quellwerk\"
// in the user's hive paired with the same key below "SOFTWARE\Quellwerk\" in
// the machine's hive (platform/Registry.h).
//
// Floats, bools and ints are 4-byte words (a float as its IEEE-754 bits);
// texts are stored with their terminating zero and read back at any length.
// A value stored with another type than the read asks for counts as not found.
// A value written to the user's key as a read of it gave it where that key
// held none (the default, or the machine's value) is written back, not
// changed: the save puts it onto the file only where the file holds none
// then, so that one another copy of the program stored meanwhile stays.
class SettingsStore : public SettingsStoreBase {
public:
    SettingsStore() = default;
    ~SettingsStore() override;
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // (Re)targets the store at the key name (which may name a sub-key with
    // backslashes). The keys are opened where they exist (the machine's for
    // reading only when its hive is read-only) and made by the first write
    // into them, so that reading the settings never writes a file; a key
    // that cannot be had stays empty. Failures are not reported.
    SettingsStore& open(const std::string& name);
    void close();
    bool isOpen() const { return mIsOpen; }
    // The key name the store was last opened at.
    const std::string& keyName() const { return mKeyName; }

    bool readFloat(const char* name, float defaultValue, float& out, SettingsScope scope) override;
    bool readBool(const char* name, int32_t defaultValue, int32_t& out, SettingsScope scope) override;
    bool readInt(const char* name, int32_t defaultValue, int32_t& out, SettingsScope scope) override;
    bool readString(const char* name, const char* defaultValue, std::string& out, SettingsScope scope) override;
    bool writeFloat(const char* name, float value, int machine) override;
    bool writeBool(const char* name, int32_t value, int machine) override;
    bool writeInt(const char* name, int32_t value, int machine) override;
    bool writeString(const char* name, const std::string& value, int machine) override;
    bool deleteValue(const char* name, int machine) override;
    bool deleteKey(const char* subKey, int machine) override;
    int reservedQuery(int32_t argument) override;
    int flush() override;
    // The registry's result for the first write the store was refused since
    // the last call (0 for none), and forgets it: a full hive refuses with
    // platform::kRegistryQuotaLimit, and the flush then saves what fitted.
    int takeRefusedWrite() { return std::exchange(mRefusedWrite, 0); }
    // Forgets the changes of both keys' hives that no flush has stored, so
    // that a later flush (destroySettingsStore's) stores nothing of them:
    // for a caller that told the user its flush failed. The store then reads
    // what the files hold, and takes later writes as before.
    void discardUnsaved();

    static constexpr const char* kUserPrefix = "Software\\Quellwerk\\";
    static constexpr const char* kMachinePrefix = "SOFTWARE\\Quellwerk\\";

private:
    // Finds a value of the wanted type in the keys the scope names.
    bool find(const char* name, SettingsScope scope, uint32_t type, platform::RegistryValue& value) const;
    // Notes what a read of name gave where the user's key holds none.
    void noteRead(const char* name, SettingsScope scope, const void* bytes, size_t size);
    // Whether writing these bytes to the user's key writes back what a read
    // of name gave where it held none.
    bool writesBackUnstored(const char* name, const void* bytes, size_t size) const;
    bool read32(const char* name, SettingsScope scope, uint32_t& word) const;
    bool write32(const char* name, uint32_t word, int machine);
    RegKey* keyFor(int machine) const { return machine ? mMachineKey.get() : mUserKey.get(); }
    // Runs a write on the key for it, made when it does not exist yet; the
    // registry's result, the first failure noted.
    template <typename Write>
    bool writeTo(int machine, const char* name, Write write);

    bool mIsOpen = false;
    int mRefusedWrite = 0;
    std::string mKeyName;
    // What reads gave where the user's key held none, by key and value
    // name (folded).
    std::map<std::string, std::vector<uint8_t>> mReadUnstored;
    std::unique_ptr<RegKey> mUserKey;
    std::unique_ptr<RegKey> mMachineKey;
};

// The one store of the process; null before createSettingsStore and after
// destroySettingsStore.
extern SettingsStore* globalSettingsStore;

// Creates the store and opens it at name; returns 1.
int createSettingsStore(const std::string& name);
// Re-targets the one store for every user: list loaders switch it to a
// sub-key ("<product>\<list>") and back to the product key when done.
void settingsOpenKey(const std::string& name);
// Flushes and deletes the store when there is one; returns 1 in every case.
int destroySettingsStore();
