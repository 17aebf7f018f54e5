/*
 * Keeps settings in a pair of registry keys, one in the user's hive and one in the machine's, and
 * manages the single global store. Reads search the keys their scope names and fall back to a
 * default; writes go through writeTo, which creates a missing key and remembers the first failure.
 * Reads also note what they returned when the user's key held no value, and a later write of the
 * same bytes is then stored conditionally. Changes are saved by flush, which works on whole hives,
 * so the store can be moved between keys before saving.
 */
#include "gp/SettingsStore.h"

#include <algorithm>
#include <bit>
#include <cstring>

using platform::RegistryValue;

SettingsStore* globalSettingsStore = nullptr;

// Empties the sub-key by recursion, then deletes it through this key's handle. The first failure
// stops the walk and is returned; sub-keys already deleted by then are not put back.
int RegKey::deleteTree(const std::string& name)
{
    RegKey sub;
    if (const int status = sub.handle.open(handle, name, platform::kRegistryAllAccess); status != platform::kRegistryOk)
        return status;
    // Deleted keys drop out of the index, so index 0 walks them all.
    std::string child;
    int status = platform::kRegistryOk;
    while (status == platform::kRegistryOk && sub.handle.enumSubKey(0, child) == platform::kRegistryOk)
        status = sub.deleteTree(child);
    // Let go of the sub-key before its parent is asked to delete it.
    sub.close();
    if (status != platform::kRegistryOk)
        return status;
    return handle.deleteSubKey(name);
}

SettingsStore::~SettingsStore()
{
    if (mIsOpen)
        close();
}

// The two RegKey objects exist after this call even if neither key could be opened. Code that runs
// while mIsOpen is true relies on that and tests only the handle.
SettingsStore& SettingsStore::open(const std::string& name)
{
    close();
    mKeyName = name;
    // Keys are opened where they exist and made by the first write into
    // them: reading the settings writes nothing.
    mUserKey = std::make_unique<RegKey>();
    // The result is ignored on purpose: a handle that stays closed makes reads miss and tells
    // writeTo to create the key.
    mUserKey->handle.open(platform::RegistryHive::User, kUserPrefix + name, platform::kRegistryAllAccess);

    mMachineKey = std::make_unique<RegKey>();
    const std::string machinePath = kMachinePrefix + name;
    if (mMachineKey->handle.open(platform::RegistryHive::Machine, machinePath, platform::kRegistryAllAccess)
        != platform::kRegistryOk)
        mMachineKey->handle.open(platform::RegistryHive::Machine, machinePath, platform::kRegistryRead);

    mIsOpen = true;
    return *this;
}

// A closed store or a null name returns false without touching mRefusedWrite; only a failed create
// or write is recorded there.
template <typename Write>
bool SettingsStore::writeTo(int machine, const char* name, Write write)
{
    RegKey* key = keyFor(machine);
    if (!key || !name)
        return false;
    int status = platform::kRegistryOk;
    // A machine key opened for reading only counts as open, so it is not created again and the
    // write's own status decides.
    if (!key->handle.isOpen()) {
        const auto hive = machine ? platform::RegistryHive::Machine : platform::RegistryHive::User;
        status = key->handle.create(hive, (machine ? kMachinePrefix : kUserPrefix) + mKeyName);
    }
    if (status == platform::kRegistryOk)
        status = write(key->handle);
    // Only the first failure is kept until takeRefusedWrite or discardUnsaved clears it, so later
    // ones do not hide it.
    if (status != platform::kRegistryOk && mRefusedWrite == platform::kRegistryOk)
        mRefusedWrite = status;
    return status == platform::kRegistryOk;
}

// Does not flush. The key name, the notes in mReadUnstored and a refused write survive, so notes
// still apply when the store returns to an earlier key.
void SettingsStore::close()
{
    mUserKey.reset();
    mMachineKey.reset();
    mIsOpen = false;
}

// A value of the wrong type counts as a miss, so UserThenMachine goes on to the machine's key. On
// false, value may hold leftovers of a failed lookup and must not be used.
bool SettingsStore::find(const char* name, SettingsScope scope, uint32_t type, RegistryValue& value) const
{
    if (!name)
        return false;
    auto lookIn = [&](const std::unique_ptr<RegKey>& key) {
        return key && key->handle.queryValue(name, value) == platform::kRegistryOk && value.type == type;
    };
    switch (scope) {
    case SettingsScope::User: return lookIn(mUserKey);
    case SettingsScope::Machine: return lookIn(mMachineKey);
    case SettingsScope::UserThenMachine: return lookIn(mUserKey) || lookIn(mMachineKey);
    }
    return false;
}

// Builds the word low byte first: data 34 12 (hex) gives 0x1234. Empty data gives 0 and counts as
// found; more than four bytes counts as not found.
bool SettingsStore::read32(const char* name, SettingsScope scope, uint32_t& word) const
{
    RegistryValue value;
    if (!find(name, scope, platform::kRegistryDword, value) || value.data.size() > 4)
        return false;
    // A shorter value reads as if its missing high bytes were zero.
    word = 0;
    for (size_t i = 0; i < value.data.size(); ++i)
        word |= uint32_t(value.data[i]) << (8 * i);
    return true;
}

namespace {

// Low byte first, the order read32 expects: 0x12345678 becomes 78 56 34 12 (hex).
std::vector<uint8_t> bytesOfWord(uint32_t word)
{
    return {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24)};
}

// The name of a value in a key, compared as the registry compares names.
std::string foldedValueName(const std::string& key, const char* name)
{
    // Including the key name keeps equal value names in different keys apart: key "Demo" with name
    // "Gain" gives "demo\gain". Only ASCII letters are folded.
    std::string folded = key + '\\' + name;
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

} // namespace

void SettingsStore::noteRead(const char* name, SettingsScope scope, const void* bytes, size_t size)
{
    // A read of the machine's key alone says nothing about the user's key, so it leaves no note.
    if (!name || (scope != SettingsScope::User && scope != SettingsScope::UserThenMachine))
        return;
    platform::RegistryValue held;
    // Only kRegistryNotFound, or a user key that is not open, lets a note be made. A value present
    // under another type is not noted, although the read itself gave the default.
    if (mUserKey && mUserKey->handle.isOpen() && mUserKey->handle.queryValue(name, held) != platform::kRegistryNotFound)
        return;
    const auto* first = static_cast<const uint8_t*>(bytes);
    mReadUnstored[foldedValueName(mKeyName, name)].assign(first, first + size);
}

// Compares length and bytes. If a read gave the default 3, writing 3 matches the note 03 00 00 00,
// while writing 4 does not.
bool SettingsStore::writesBackUnstored(const char* name, const void* bytes, size_t size) const
{
    const auto it = mReadUnstored.find(foldedValueName(mKeyName, name));
    const auto* first = static_cast<const uint8_t*>(bytes);
    return it != mReadUnstored.end() && std::equal(it->second.begin(), it->second.end(), first, first + size);
}

bool SettingsStore::readFloat(const char* name, float defaultValue, float& out, SettingsScope scope)
{
    uint32_t word = 0;
    const bool found = read32(name, scope, word);
    out = found ? std::bit_cast<float>(word) : defaultValue;
    // The bytes come from out, so a default and a machine value are noted alike, in the form
    // write32 will compare.
    const std::vector<uint8_t> bytes = bytesOfWord(std::bit_cast<uint32_t>(out));
    noteRead(name, scope, bytes.data(), bytes.size());
    return found;
}

// The word is not reduced to 0 or 1: a stored 2 comes back as 2.
bool SettingsStore::readBool(const char* name, int32_t defaultValue, int32_t& out, SettingsScope scope)
{
    return readInt(name, defaultValue, out, scope);
}

bool SettingsStore::readInt(const char* name, int32_t defaultValue, int32_t& out, SettingsScope scope)
{
    uint32_t word = 0;
    const bool found = read32(name, scope, word);
    out = found ? static_cast<int32_t>(word) : defaultValue;
    const std::vector<uint8_t> bytes = bytesOfWord(static_cast<uint32_t>(out));
    noteRead(name, scope, bytes.data(), bytes.size());
    return found;
}

bool SettingsStore::readString(const char* name, const char* defaultValue, std::string& out, SettingsScope scope)
{
    RegistryValue value;
    const bool found = find(name, scope, platform::kRegistryString, value);
    // Text ends at the first zero byte, or at the end of the data if there is none.
    if (found)
        out.assign(value.data.begin(), std::find(value.data.begin(), value.data.end(), uint8_t(0)));
    else
        out = defaultValue ? defaultValue : "";
    // The size includes the terminating zero because writeString compares and stores it too.
    noteRead(name, scope, out.c_str(), out.size() + 1);
    return found;
}

bool SettingsStore::write32(const char* name, uint32_t word, int machine)
{
    const std::vector<uint8_t> bytes = bytesOfWord(word);
    // Notes concern the user's key only, so a machine write is always plain. The name is tested
    // here because the lookup builds a string from it before writeTo can reject null.
    const bool back = !machine && name && writesBackUnstored(name, bytes.data(), bytes.size());
    return writeTo(machine, name, [&](platform::RegistryKey& key) {
        return back ? key.setValueUnlessStored(name, platform::kRegistryDword, bytes.data(), bytes.size())
                    : key.setDword(name, word);
    });
}

bool SettingsStore::writeFloat(const char* name, float value, int machine)
{
    return write32(name, std::bit_cast<uint32_t>(value), machine);
}

bool SettingsStore::writeBool(const char* name, int32_t value, int machine)
{
    return write32(name, static_cast<uint32_t>(value), machine);
}

bool SettingsStore::writeInt(const char* name, int32_t value, int machine)
{
    return write32(name, static_cast<uint32_t>(value), machine);
}

bool SettingsStore::writeString(const char* name, const std::string& value, int machine)
{
    const bool back = !machine && name && writesBackUnstored(name, value.c_str(), value.size() + 1);
    return writeTo(machine, name, [&](platform::RegistryKey& key) {
        return back ? key.setValueUnlessStored(name, platform::kRegistryString, value.c_str(), value.size() + 1)
                    : key.setString(name, value);
    });
}

// Never creates a key, and a failure is reported only by the return value, not through
// mRefusedWrite.
bool SettingsStore::deleteValue(const char* name, int machine)
{
    RegKey* key = keyFor(machine);
    return key && name && key->handle.deleteValue(name) == platform::kRegistryOk;
}

// Empties the sub-key as deleteTree does, always taking index 0 because each deletion moves the
// rest up. If a child cannot be deleted it returns false, with earlier children already gone.
bool SettingsStore::deleteKey(const char* subKey, int machine)
{
    RegKey* key = keyFor(machine);
    if (!key || !subKey || !*subKey)
        return false;
    RegKey opened;
    if (opened.handle.open(key->handle, subKey, platform::kRegistryAllAccess) != platform::kRegistryOk)
        return false;
    std::string child;
    while (opened.handle.enumSubKey(0, child) == platform::kRegistryOk) {
        if (opened.deleteTree(child) != platform::kRegistryOk)
            return false;
    }
    opened.close();
    return key->handle.deleteSubKey(subKey) == platform::kRegistryOk;
}

int SettingsStore::reservedQuery(int32_t)
{
    return 0;
}

int SettingsStore::flush()
{
    if (!mIsOpen)
        return platform::kRegistryInvalidHandle;
    // The hives, not the keys: a change made through a key the store has
    // since let go of (another sub-key's) is saved with the rest.
    const int user = platform::flushRegistryHive(platform::RegistryHive::User);
    // Both hives are tried before a result is chosen, so a failed user save does not keep the
    // machine's from being saved. The pointer is valid here because mIsOpen is true.
    const int machine = mMachineKey->handle.isOpen() ? platform::flushRegistryHive(platform::RegistryHive::Machine)
                                                     : static_cast<int>(platform::kRegistryOk);
    // A failed save of the user's settings must not hide behind the machine's result.
    return user != platform::kRegistryOk ? user : machine;
}

// Both hives drop their changes even when the store is closed, including changes made through keys
// it has since left.
void SettingsStore::discardUnsaved()
{
    platform::discardRegistryChanges(platform::RegistryHive::User);
    platform::discardRegistryChanges(platform::RegistryHive::Machine);
    mRefusedWrite = 0;
    // A key made since the last save went with the changes: the keys are
    // had again as the file holds them, and made by the next write into them.
    if (mIsOpen)
        open(std::string(mKeyName));
}

// An existing store is flushed and deleted first, so pointers to it become invalid. The result is
// 1 even if no key could be opened.
int createSettingsStore(const std::string& name)
{
    destroySettingsStore();
    globalSettingsStore = new SettingsStore;
    globalSettingsStore->open(name);
    return 1;
}

// Does nothing without a store. Switching does not flush; pending changes wait for the next flush
// of the hives.
void settingsOpenKey(const std::string& name)
{
    if (globalSettingsStore)
        globalSettingsStore->open(name);
}

int destroySettingsStore()
{
    if (globalSettingsStore) {
        // The destructor only closes the keys, so the save has to happen here; its result is
        // dropped, and a caller that needs it must call flush beforehand.
        globalSettingsStore->flush();
        delete globalSettingsStore;
        globalSettingsStore = nullptr;
    }
    return 1;
}
