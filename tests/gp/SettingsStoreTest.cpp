/*
 * Checks a settings store against a registry that a sandbox keeps in files, one for the user and
 * one for the machine. Tests write through the store and look past it with a raw RegistryKey, or
 * plant raw values for the store to read. Changes show in the registry at once, flush saves them
 * to the files, and sandbox.restart plays a new start of the program that has only the files to go
 * by. Later tests bring in a second process or a blocked lock to settle whose values survive a
 * save. Some use the process-wide globalSettingsStore, which the fixture destroys after each test.
 */
#include "gp/SettingsStore.h"

#include "support/NumberedName.h"
#include "support/RegistrySandbox.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::RegistryHive;
using platform::RegistryKey;
using platform::RegistryValue;

namespace {

const char kProduct[] = "ZVL Gustwhirler";

class SettingsStoreTest : public ::testing::Test {
protected:
    // TearDown runs before the members are destroyed, so the global store goes while the sandbox
    // it works on still exists. It does no harm in tests that never made one, since destroying
    // twice is allowed.
    void TearDown() override { destroySettingsStore(); }

    // The raw value as the registry holds it.
    static bool rawValue(RegistryHive hive, const std::string& path, const char* name, RegistryValue& value)
    {
        RegistryKey key;
        // Opening for reading makes no key, so the check cannot create what it looks for. A
        // missing key and a missing value both give false.
        return key.open(hive, path, platform::kRegistryRead) == platform::kRegistryOk &&
               key.queryValue(name, value) == platform::kRegistryOk;
    }
    // The store is given the product name alone; these two spell out the full paths it is expected
    // to use, so that a test can reach the same keys without it.
    static std::string userPath(const std::string& name = kProduct) { return std::string("Software\\Quellwerk\\") + name; }
    static std::string machinePath(const std::string& name = kProduct) { return std::string("SOFTWARE\\Quellwerk\\") + name; }

    RegistrySandbox sandbox;
};

TEST_F(SettingsStoreTest, AFreshProfileGivesEveryDefault)
{
    SettingsStore store;
    EXPECT_FALSE(store.isOpen());
    store.open(kProduct);
    // The store counts as open although its key does not exist yet, as the check of the raw key
    // further down shows.
    EXPECT_TRUE(store.isOpen());
    float f = 0;
    int32_t i = 0, b = 0;
    std::string s;
    // Every default differs from the variable's starting value, so the checks prove that a read
    // which finds nothing still writes the default to its output.
    for (auto scope : {SettingsScope::User, SettingsScope::Machine, SettingsScope::UserThenMachine}) {
        EXPECT_FALSE(store.readFloat("f", 1.5f, f, scope));
        EXPECT_EQ(f, 1.5f);
        EXPECT_FALSE(store.readInt("i", -3, i, scope));
        EXPECT_EQ(i, -3);
        EXPECT_FALSE(store.readBool("b", 1, b, scope));
        EXPECT_EQ(b, 1);
        EXPECT_FALSE(store.readString("s", "default", s, scope));
        EXPECT_EQ(s, "default");
    }
    // Reading made no key and wrote nothing; the first write makes the key.
    RegistryKey key;
    EXPECT_EQ(key.open(RegistryHive::User, userPath(), platform::kRegistryRead), platform::kRegistryNotFound);
    // A save with nothing changed succeeds and leaves no file behind, for the user or for the
    // machine.
    EXPECT_EQ(store.flush(), platform::kRegistryOk);
    EXPECT_FALSE(std::filesystem::exists(sandbox.userFile()));
    EXPECT_FALSE(std::filesystem::exists(sandbox.machineFile()));
    EXPECT_TRUE(store.writeInt("i", 4, 0));
    // The key is in the registry right after the write; the file appears only with the flush that
    // follows, and only for the hive that was written.
    EXPECT_EQ(key.open(RegistryHive::User, userPath(), platform::kRegistryRead), platform::kRegistryOk);
    EXPECT_EQ(store.flush(), platform::kRegistryOk);
    EXPECT_TRUE(std::filesystem::exists(sandbox.userFile()));
    EXPECT_FALSE(std::filesystem::exists(sandbox.machineFile()));
}

TEST_F(SettingsStoreTest, EncodingsOfTheStoredWords)
{
    SettingsStore store;
    store.open(kProduct);
    ASSERT_TRUE(store.writeFloat("half", 0.5f, 0));
    ASSERT_TRUE(store.writeInt("negative", -2, 0));
    ASSERT_TRUE(store.writeBool("flag", 1, 0));
    ASSERT_TRUE(store.writeString("text", "abc", 0));
    ASSERT_TRUE(store.writeString("empty", "", 0));

    // Words are stored lowest byte first: 0.5f has the bits 0x3f000000 and becomes 00 00 00 3f,
    // and -2 is 0xfffffffe and becomes fe ff ff ff. Texts include their closing zero, so an empty
    // text is one byte long, not none.
    const struct {
        const char* name;
        uint32_t type;
        std::vector<uint8_t> bytes;
    } expected[] = {
        {"half", platform::kRegistryDword, {0x00, 0x00, 0x00, 0x3f}},
        {"negative", platform::kRegistryDword, {0xfe, 0xff, 0xff, 0xff}},
        {"flag", platform::kRegistryDword, {1, 0, 0, 0}},
        {"text", platform::kRegistryString, {'a', 'b', 'c', 0}},
        {"empty", platform::kRegistryString, {0}},
    };
    for (const auto& e : expected) {
        RegistryValue v;
        ASSERT_TRUE(rawValue(RegistryHive::User, userPath(), e.name, v)) << e.name;
        EXPECT_EQ(v.type, e.type) << e.name;
        EXPECT_EQ(v.data, e.bytes) << e.name;
    }

    float f = 0;
    int32_t i = 0;
    std::string s = "x";
    EXPECT_TRUE(store.readFloat("half", 0, f, SettingsScope::User));
    EXPECT_EQ(f, 0.5f);
    EXPECT_TRUE(store.readInt("negative", 0, i, SettingsScope::User));
    EXPECT_EQ(i, -2);
    // A stored empty text counts as found: the read gives true and "", not the default.
    EXPECT_TRUE(store.readString("empty", "default", s, SettingsScope::User));
    EXPECT_EQ(s, "");
    // Floats keep every bit, NaN included.
    ASSERT_TRUE(store.writeFloat("nan", std::nanf(""), 0));
    EXPECT_TRUE(store.readFloat("nan", 0, f, SettingsScope::User));
    EXPECT_TRUE(std::isnan(f));
}

TEST_F(SettingsStoreTest, TextsOfAnyLengthRoundTrip)
{
    // The lengths lie on both sides of 256 and far above it, and the last text has backslashes and
    // a leading "@" that must come back untouched.
    const std::string texts[] = {
        std::string(255, 'a'),
        std::string(256, 'b'),
        std::string(300, 'c'),
        std::string(100000, 'd'),
        "@C:\\Samples\\" + std::string(400, 'e') + "\\kick.wav",
    };
    {
        SettingsStore store;
        store.open(kProduct);
        int n = 0;
        for (const auto& text : texts)
            ASSERT_TRUE(store.writeString(numberedName("t", n++).c_str(), text, 0));
        EXPECT_EQ(store.flush(), platform::kRegistryOk);
    }
    // With true the machine's hive is read-only after the restart; the user's texts must still be
    // readable.
    sandbox.restart(true);
    SettingsStore store;
    store.open(kProduct);
    // Counting starts again at 0 so that each text is asked for under the name it was written
    // with.
    int n = 0;
    for (const auto& text : texts) {
        std::string out;
        EXPECT_TRUE(store.readString(numberedName("t", n++).c_str(), "default", out, SettingsScope::User));
        EXPECT_EQ(out, text);
    }
}

TEST_F(SettingsStoreTest, ATextEndsAtItsFirstZeroByte)
{
    SettingsStore store;
    store.open(kProduct);
    // The length 5 is given explicitly; without it the string would already end at the zero and
    // the store would never see "cd".
    ASSERT_TRUE(store.writeString("zero", std::string("ab\0cd", 5), 0));
    std::string out;
    EXPECT_TRUE(store.readString("zero", "", out, SettingsScope::User));
    EXPECT_EQ(out, "ab");
}

TEST_F(SettingsStoreTest, ValuesOfAnotherTypeCountAsNotFound)
{
    {
        // These values are planted with a raw key because the store's own writes give only full
        // four-byte words and texts.
        RegistryKey key;
        ASSERT_EQ(key.create(RegistryHive::User, userPath()), platform::kRegistryOk);
        key.setString("text one", "1");
        key.setDword("word", 0x31);
        key.setValue("short word", platform::kRegistryDword, "\x05", 1);
        key.setValue("long word", platform::kRegistryDword, "\x01\x02\x03\x04\x05", 5);
        // The four bytes would fit a word, so it is the type alone that makes this value count as
        // not found.
        key.setValue("binary", 3, "\x07\x00\x00\x00", 4);
    }
    SettingsStore store;
    store.open(kProduct);
    int32_t i = 0;
    std::string s;
    float f = 0;
    // The text "1" is not converted to a number; the default 9 comes back.
    EXPECT_FALSE(store.readInt("text one", 9, i, SettingsScope::User));
    EXPECT_EQ(i, 9);
    EXPECT_FALSE(store.readFloat("text one", 2.0f, f, SettingsScope::User));
    EXPECT_EQ(f, 2.0f);
    EXPECT_FALSE(store.readString("word", "default", s, SettingsScope::User));
    EXPECT_EQ(s, "default");
    EXPECT_FALSE(store.readInt("long word", 9, i, SettingsScope::User));
    EXPECT_FALSE(store.readInt("binary", 9, i, SettingsScope::User));
    // A word with too few bytes is still accepted, the absent ones counting as zero, so the single
    // byte 05 reads as 5. One with five bytes is refused above.
    EXPECT_TRUE(store.readInt("short word", 9, i, SettingsScope::User));
    EXPECT_EQ(i, 5);
}

TEST_F(SettingsStoreTest, ScopesChooseTheKeys)
{
    SettingsStore store;
    store.open(kProduct);
    ASSERT_TRUE(store.writeInt("both", 1, 0));
    // The last argument picks the hive: 0 writes to the user's key, anything else to the
    // machine's.
    ASSERT_TRUE(store.writeInt("both", 2, 1));
    ASSERT_TRUE(store.writeInt("userOnly", 3, 0));
    ASSERT_TRUE(store.writeInt("machineOnly", 4, 2)); // any nonzero flag means the machine
    ASSERT_TRUE(store.writeString("emptyUser", "", 0));
    ASSERT_TRUE(store.writeString("emptyUser", "machine text", 1));

    // Scope 0 reads the user's key, 1 the machine's, and 2 the user's first and then the
    // machine's. So "both" under scope 2 gives the user's 1, and "machineOnly" falls through to 4.
    // Scopes 3 and -1 match no key and give the default even for a name that both hold.
    const struct {
        const char* name;
        int scope;
        bool found;
        int32_t value;
    } cases[] = {
        {"both", 0, true, 1},         {"both", 1, true, 2},          {"both", 2, true, 1},
        {"userOnly", 0, true, 3},     {"userOnly", 1, false, -1},    {"userOnly", 2, true, 3},
        {"machineOnly", 0, false, -1}, {"machineOnly", 1, true, 4},  {"machineOnly", 2, true, 4},
        {"both", 3, false, -1},       {"both", -1, false, -1},       {"missing", 2, false, -1},
    };
    for (const auto& c : cases) {
        int32_t value = 0;
        EXPECT_EQ(store.readInt(c.name, -1, value, static_cast<SettingsScope>(c.scope)), c.found) << c.name << " " << c.scope;
        EXPECT_EQ(value, c.value) << c.name << " " << c.scope;
    }
    // A user value of any content wins, even an empty text.
    std::string s;
    EXPECT_TRUE(store.readString("emptyUser", "default", s, SettingsScope::UserThenMachine));
    EXPECT_EQ(s, "");
    EXPECT_TRUE(store.readString("emptyUser", "default", s, SettingsScope::Machine));
    EXPECT_EQ(s, "machine text");

    RegistryValue v;
    // The raw look confirms that the flag 2 wrote to the machine's hive and left nothing in the
    // user's.
    EXPECT_TRUE(rawValue(RegistryHive::Machine, machinePath(), "machineOnly", v));
    EXPECT_FALSE(rawValue(RegistryHive::User, userPath(), "machineOnly", v));
}

TEST_F(SettingsStoreTest, AReadOnlyMachineHiveReadsButRefusesWrites)
{
    {
        // This block plays an installer that may write the machine's hive; the value has to be
        // saved before the restart makes the hive read-only.
        SettingsStore store;
        store.open(kProduct);
        ASSERT_TRUE(store.writeString("installFolder", "/opt/gw", 1));
        store.flush();
    }
    sandbox.restart(true);
    SettingsStore store;
    store.open(kProduct);
    // New values, changes to existing ones and deletions are all refused, while the same store
    // goes on writing to the user's key.
    EXPECT_FALSE(store.writeInt("x", 1, 1));
    EXPECT_FALSE(store.writeString("installFolder", "elsewhere", 1));
    EXPECT_FALSE(store.deleteValue("installFolder", 1));
    EXPECT_TRUE(store.writeInt("x", 1, 0));
    std::string s;
    // The user's key has no such value, so the read reaches the machine's. Getting "/opt/gw" also
    // shows that the refused write and deletion changed nothing.
    EXPECT_TRUE(store.readString("installFolder", "", s, SettingsScope::UserThenMachine));
    EXPECT_EQ(s, "/opt/gw");
    // Refused writes leave nothing waiting to be saved, so they do not turn the user's save into a
    // failure.
    EXPECT_EQ(store.flush(), platform::kRegistryOk);
}

// The user's hive cannot be written (a plain file stands where its folder
// belongs) while the machine's can: the save reports the user's failure.
TEST_F(SettingsStoreTest, AFailedSaveOfTheUsersSettingsIsReportedWhenTheMachinesSucceeds)
{
    SettingsStore store;
    store.open(kProduct);
    ASSERT_TRUE(store.writeInt("user", 1, 0));
    ASSERT_TRUE(store.writeInt("machine", 2, 1));
    // Both changes are already in the registry. Taking the folder away and putting a file of the
    // same name there makes only the save fail, not the writes.
    std::filesystem::remove_all(sandbox.userFolder());
    std::ofstream(sandbox.userFolder()) << "in the way";
    // One hive's failure must neither keep the other from being saved nor be hidden by its
    // success.
    EXPECT_EQ(store.flush(), platform::kRegistryWriteFault);
    EXPECT_TRUE(std::filesystem::is_regular_file(sandbox.machineFile())) << "the machine's settings were saved";
}

TEST_F(SettingsStoreTest, NoMachineKeyAtAll)
{
    sandbox.restart(true); // read-only and empty: the machine key cannot be had
    SettingsStore store;
    store.open(kProduct);
    int32_t i = 0;
    EXPECT_FALSE(store.readInt("x", 5, i, SettingsScope::Machine));
    EXPECT_EQ(i, 5);
    EXPECT_FALSE(store.writeInt("x", 1, 1));
    EXPECT_FALSE(store.deleteKey("Sub", 1));
    // Nothing could be written, so nothing is left to save.
    EXPECT_EQ(store.flush(), platform::kRegistryOk);
}

TEST_F(SettingsStoreTest, DeleteKeyRemovesTheWholeTree)
{
    SettingsStore store;
    store.open(kProduct);
    {
        RegistryKey key;
        // Creating a key also makes the missing ones above it, so this call alone gives four
        // levels: Favourites, A, A1 and A1x. Deletion has to work through all of them, including
        // keys that hold values.
        ASSERT_EQ(key.create(RegistryHive::User, userPath() + "\\Favourites\\A\\A1\\A1x"), platform::kRegistryOk);
        key.setDword("v", 1);
        ASSERT_EQ(key.create(RegistryHive::User, userPath() + "\\Favourites\\B"), platform::kRegistryOk);
        ASSERT_EQ(key.create(RegistryHive::User, userPath() + "\\Favourites\\A\\A2"), platform::kRegistryOk);
        ASSERT_EQ(key.create(RegistryHive::User, userPath() + "\\Keep"), platform::kRegistryOk);
    }
    // This value lies in the product's own key, next to the tree to be deleted, and must outlast
    // it.
    store.writeInt("stays", 1, 0);
    EXPECT_TRUE(store.deleteKey("Favourites", 0));
    RegistryKey key;
    EXPECT_EQ(key.open(RegistryHive::User, userPath() + "\\Favourites", platform::kRegistryRead), platform::kRegistryNotFound);
    EXPECT_EQ(key.open(RegistryHive::User, userPath() + "\\Keep", platform::kRegistryRead), platform::kRegistryOk);
    int32_t i = 0;
    EXPECT_TRUE(store.readInt("stays", 0, i, SettingsScope::User));

    EXPECT_FALSE(store.deleteKey("Favourites", 0)); // gone: false, nothing changes
    // An empty or null name must not be taken for the store's own key, or one call would wipe all
    // the product's settings. The look at Keep below confirms that nothing went.
    EXPECT_FALSE(store.deleteKey("", 0));
    EXPECT_FALSE(store.deleteKey(nullptr, 0));
    EXPECT_EQ(key.open(RegistryHive::User, userPath() + "\\Keep", platform::kRegistryRead), platform::kRegistryOk);
}

TEST_F(SettingsStoreTest, DeleteValue)
{
    SettingsStore store;
    store.open(kProduct);
    store.writeInt("x", 1, 0);
    EXPECT_TRUE(store.deleteValue("x", 0));
    // The return value tells whether there was something to delete, so the second call gives
    // false.
    EXPECT_FALSE(store.deleteValue("x", 0));
    int32_t i = 0;
    EXPECT_FALSE(store.readInt("x", 0, i, SettingsScope::User));
}

TEST_F(SettingsStoreTest, AClosedStoreFindsAndWritesNothing)
{
    SettingsStore store;
    int32_t i = 0;
    // Even a store that was never opened fills in the default, so callers can use the output
    // without looking at the result.
    EXPECT_FALSE(store.readInt("x", 4, i, SettingsScope::UserThenMachine));
    EXPECT_EQ(i, 4);
    EXPECT_FALSE(store.writeInt("x", 1, 0));
    EXPECT_FALSE(store.writeString(nullptr, "x", 0));
    EXPECT_EQ(store.reservedQuery(77), 0);
    store.open(kProduct);
    // A null name is refused by an open store too, for writing and for reading.
    EXPECT_FALSE(store.writeInt(nullptr, 1, 0));
    EXPECT_FALSE(store.readInt(nullptr, 4, i, SettingsScope::User));
    // After close the store behaves like one never opened and refuses writes again.
    store.close();
    EXPECT_FALSE(store.isOpen());
    EXPECT_FALSE(store.writeInt("x", 1, 0));
}

TEST_F(SettingsStoreTest, SettingsPersistAcrossARestart)
{
    ASSERT_EQ(createSettingsStore(kProduct), 1);
    ASSERT_NE(globalSettingsStore, nullptr);
    globalSettingsStore->writeInt("windowX", 120, 0);
    globalSettingsStore->writeFloat("tempo", 133.5f, 0);
    // This points the global store at another key, and all later reads and writes go there until
    // the next call. The "0" below therefore lands under RecentFolders, and the product's key has
    // to be chosen again afterwards.
    settingsOpenKey(std::string(kProduct) + "\\RecentFolders");
    globalSettingsStore->writeString("0", "/samples/drums", 0);
    settingsOpenKey(kProduct);
    // No flush is called in this test, yet the values have to be there after the restart.
    EXPECT_EQ(destroySettingsStore(), 1);
    EXPECT_EQ(globalSettingsStore, nullptr);
    EXPECT_EQ(destroySettingsStore(), 1); // a second time does nothing

    sandbox.restart();
    createSettingsStore(kProduct);
    int32_t x = 0;
    float tempo = 0;
    EXPECT_TRUE(globalSettingsStore->readInt("windowX", 0, x, SettingsScope::UserThenMachine));
    EXPECT_EQ(x, 120);
    EXPECT_TRUE(globalSettingsStore->readFloat("tempo", 0, tempo, SettingsScope::User));
    EXPECT_EQ(tempo, 133.5f);
    std::string folder;
    // The store stands at the product's key here, where there is no "0"; it is found only after
    // moving to the subkey it was written in.
    EXPECT_FALSE(globalSettingsStore->readString("0", "", folder, SettingsScope::User));
    settingsOpenKey(std::string(kProduct) + "\\RecentFolders");
    EXPECT_TRUE(globalSettingsStore->readString("0", "", folder, SettingsScope::User));
    EXPECT_EQ(folder, "/samples/drums");
}

// What a read gave where the user's key held none (the default, or the
// machine's value), written back to the user's key unchanged, goes onto the
// file only where it holds none when saved: a value another process stored
// meanwhile stays. A value changed from it, or written where the user's key
// held one, is a change as any. Each store of this test is another process
// that read the file as it was (one forked from the other).
TEST_F(SettingsStoreTest, AValueWrittenBackAsAReadGaveItWhereTheUsersKeyHeldNoneLeavesAnothersValue)
{
    {
        // Puts the starting point on file: fromMachine is 3 in the machine's hive only, and held
        // is 1 in the user's.
        SettingsStore installer;
        installer.open(kProduct);
        ASSERT_TRUE(installer.writeInt("fromMachine", 3, 1));
        ASSERT_TRUE(installer.writeInt("held", 1, 0));
        ASSERT_EQ(installer.flush(), platform::kRegistryOk);
    }
    sandbox.restart();
    SettingsStore store;
    store.open(kProduct);
    const char* const names[] = {"asRead", "changed", "fromMachine", "held", "notStored"};
    // These reads matter for what the store remembers, not for their results. The names asRead,
    // changed and notStored get the default 1, fromMachine gets the machine's 3, and held gets the
    // user's own 1. They must come before the other process saves.
    for (const char* name : names) {
        int32_t value = 0;
        store.readInt(name, 1, value, SettingsScope::UserThenMachine);
    }
    std::string text;
    store.readString("text", "default", text, SettingsScope::UserThenMachine);

    // Empties the stdio buffers so that the child does not start with a copy of output the parent
    // has yet to write.
    std::fflush(nullptr);
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        ::alarm(60); // a child that hangs ends, failing the test
        // The child stores 9 under every name but notStored and leaves through _exit, so neither
        // the rest of the test nor the fixture's teardown runs a second time in it.
        SettingsStore theirs;
        theirs.open(kProduct);
        for (const char* name : {"asRead", "changed", "fromMachine", "held"})
            theirs.writeInt(name, 9, 0);
        theirs.writeString("text", "theirs", 0);
        ::_exit(theirs.flush() == platform::kRegistryOk ? 0 : 1);
    }
    int status = 0;
    // Waiting here makes sure the other process's values are on file before this store writes and
    // saves its own.
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    // A child ended by a signal, as by the alarm, did not exit normally and fails here as well.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    ASSERT_TRUE(store.writeInt("asRead", 1, 0));
    ASSERT_TRUE(store.writeInt("changed", 2, 0));
    ASSERT_TRUE(store.writeInt("fromMachine", 3, 0));
    ASSERT_TRUE(store.writeInt("held", 1, 0)); // as read, from the user's key: no change
    ASSERT_TRUE(store.writeInt("notStored", 1, 0));
    ASSERT_TRUE(store.writeString("text", "default", 0));
    ASSERT_EQ(store.flush(), platform::kRegistryOk);

    sandbox.restart();
    // fromMachine keeps the other's 9 because 3 was only the machine's value handed back.
    // notStored ends as 1 because the file held nothing under that name at the save, so the
    // written-back default does go in.
    const struct {
        const char* name;
        int32_t stored;
    } expected[] = {{"asRead", 9}, {"changed", 2}, {"fromMachine", 9}, {"held", 9}, {"notStored", 1}};
    SettingsStore after;
    after.open(kProduct);
    for (const auto& e : expected) {
        int32_t value = 0;
        // Reading the user's key alone keeps the machine's 3 from standing in for a missing user
        // value.
        EXPECT_TRUE(after.readInt(e.name, -1, value, SettingsScope::User)) << e.name;
        EXPECT_EQ(value, e.stored) << e.name;
    }
    EXPECT_TRUE(after.readString("text", "", text, SettingsScope::User));
    EXPECT_EQ(text, "theirs");
}

// A save stopped at the lock (held by another process, or something there
// that cannot be removed) stores nothing; the store told so forgets what it
// could not save: values set and deleted, keys made and removed, on a file
// or on a first start alike. Its reads then give what the file holds, and
// its next save stores only what changed after it.
TEST_F(SettingsStoreTest, ChangesDiscardedAfterASaveStoppedAtTheLockAreNeverStored)
{
    const std::string lockFile = sandbox.userFile() + ".lock";
    const struct {
        const char* what;
        bool fileThere;
        bool lockHeld; // else a folder with a file in it stands where the lock belongs
    } cases[] = {
        {"a file of settings, its lock held by another process", true, true},
        {"a first start, something where the lock belongs", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes what the previous case left, so that the second one is a real first start
        // without a settings file.
        std::filesystem::remove_all(sandbox.userFolder());
        sandbox.restart();
        // Saves the state that must come back after the discard: kept=1, a text, and List with
        // entry=5.
        if (c.fileThere) {
            createSettingsStore(kProduct);
            globalSettingsStore->writeInt("kept", 1, 0);
            globalSettingsStore->writeString("text", "as stored", 0);
            settingsOpenKey(std::string(kProduct) + "\\List");
            globalSettingsStore->writeInt("entry", 5, 0);
            settingsOpenKey(kProduct);
            destroySettingsStore();
            sandbox.restart();
        }
        createSettingsStore(kProduct);
        // The reference is used until destroySettingsStore at the end of the case; that works
        // because settingsOpenKey points the same store at another key instead of making a new
        // one.
        SettingsStore& store = *globalSettingsStore;
        // One change of each kind follows: a value changed, one added, one deleted, a key removed
        // and a key made. In the first-start case the deletions find nothing, which is why their
        // results are not checked.
        store.writeInt("kept", 10, 0);
        store.writeInt("new", 3, 0);
        store.deleteValue("text", 0);
        store.deleteKey("List", 0);
        settingsOpenKey(std::string(kProduct) + "\\Made");
        store.writeInt("entry", 6, 0);
        settingsOpenKey(kProduct);

        int lock = -1;
        if (c.lockHeld) {
            // An flock belongs to the opened file, not to the process, so a lock taken through
            // this separate descriptor shuts out the store just as another process would.
            lock = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_GE(lock, 0);
            ASSERT_EQ(::flock(lock, LOCK_EX), 0);
        } else {
            std::filesystem::create_directories(lockFile);
            // The file inside keeps the folder from being removed as an empty one.
            std::ofstream(lockFile + "/inside") << "kept";
        }
        EXPECT_EQ(store.flush(), platform::kRegistryWriteFault);
        store.discardUnsaved();
        // The obstacle goes only after the discard; closing the only descriptor releases the lock,
        // and the next save can go through.
        if (lock >= 0)
            ::close(lock);
        else
            std::filesystem::remove_all(lockFile);

        // A later change: the store holds it and what the file holds, and
        // its save stores nothing else.
        EXPECT_TRUE(store.writeInt("later", 4, 0));
        // Lists what the store finds as one string in a fixed order, and a value that is missing
        // adds nothing. It goes through the global pointer because it is called again below after
        // a restart, when the store is a new object.
        const auto held = [] {
            SettingsStore& now = *globalSettingsStore;
            std::string found;
            int32_t number = 0;
            std::string text;
            for (const char* name : {"kept", "new", "later"})
                if (now.readInt(name, 0, number, SettingsScope::User))
                    found += std::string(name) + "=" + std::to_string(number) + " ";
            if (now.readString("text", "", text, SettingsScope::User))
                found += "text=" + text + " ";
            for (const char* key : {"List", "Made"}) {
                settingsOpenKey(std::string(kProduct) + "\\" + key);
                if (now.readInt("entry", 0, number, SettingsScope::User))
                    found += std::string(key) + "\\entry=" + std::to_string(number) + " ";
                // Goes back to the product's key, so that a later call of this function and the
                // writes around it do not end up in a subkey.
                settingsOpenKey(kProduct);
            }
            return found;
        };
        // With a file, kept is 1 again instead of 10, the deleted text and List are back, and new
        // and Made have vanished. On a first start only the later change remains.
        const std::string expected = c.fileThere ? "kept=1 later=4 text=as stored List\\entry=5 " : "later=4 ";
        EXPECT_EQ(held(), expected);
        EXPECT_EQ(store.flush(), platform::kRegistryOk);
        destroySettingsStore();
        sandbox.restart();
        createSettingsStore(kProduct);
        // The same string is expected after reloading from the file, so the second save brought
        // none of the discarded changes with it.
        EXPECT_EQ(held(), expected);
        destroySettingsStore();
    }
}

TEST_F(SettingsStoreTest, SettingsOpenKeyWithoutAStoreDoesNothing)
{
    // Holds only because the fixture destroys the global store after every test.
    ASSERT_EQ(globalSettingsStore, nullptr);
    settingsOpenKey(kProduct);
    EXPECT_EQ(globalSettingsStore, nullptr);
}

TEST_F(SettingsStoreTest, CreatingASecondStoreReplacesTheFirst)
{
    createSettingsStore(kProduct);
    globalSettingsStore->writeInt("a", 1, 0);
    createSettingsStore("Other Product");
    int32_t i = 0;
    // The new store stands at the key of the other product, which has no "a".
    EXPECT_FALSE(globalSettingsStore->readInt("a", 0, i, SettingsScope::User));
    settingsOpenKey(kProduct);
    // Replacing the store did not lose the first one's value; it is found once the new store is
    // pointed at the old key.
    EXPECT_TRUE(globalSettingsStore->readInt("a", 0, i, SettingsScope::User));
}

} // namespace
