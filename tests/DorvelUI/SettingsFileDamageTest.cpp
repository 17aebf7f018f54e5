// The program's start with a settings file it could not take as it stands:
// what it reads of a damaged file, and what it tells of it, or of a file
// that holds more than a read takes though every line of it is valid.
#include "DorvelUI/Shell/StandaloneApplication.h"

#include "DorvelUI/Shell/AppSettings.h"
#include "Engine/Patch/Favourites.h"
#include "gp/SettingsStore.h"
#include "platform/Registry.h"
#include "support/RegistrySandbox.h"
#include "support/engine/HsxSettingsScope.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

using namespace dorvel;

namespace {

class SettingsFileDamageTest : public ::testing::Test {
protected:
    ~SettingsFileDamageTest() override
    {
        destroySettingsStore();
        loadSettings();
        freeSettingLists();
    }
    // The message of a start that finds the settings file holding text.
    std::string startWithFile(const std::string& text)
    {
        destroySettingsStore();
        std::filesystem::remove_all(sandbox.userFolder());
        std::filesystem::create_directories(sandbox.userFolder());
        std::ofstream(sandbox.userFile(), std::ios::binary) << text;
        return restart();
    }
    // The message of the next start, as the program's next run finds the file.
    std::string restart()
    {
        destroySettingsStore();
        sandbox.restart();
        createSettingsStore(kRegistryName);
        loadSettings();
        return damagedSettingsMessage();
    }

    RegistrySandbox sandbox;
    HsxSettingsScope hsx;
};

// The names of the favourites' folders, as the program holds them.
std::string favouriteFolders()
{
    std::string names;
    for (const auto& folder : favouritesTree().root.children)
        names += std::string(names.empty() ? "" : ", ") + folder->name.c_str();
    return names;
}

} // namespace

// A valid file whose other keys pass the bound of a read is no damaged one:
// every setting of the program was read, and the start says what the file
// held and where it is kept. Damage, also in such a file, is told as damage.
TEST_F(SettingsFileDamageTest, AValidFileOfMoreKeysThanAReadTakesIsToldAsSuch)
{
    const std::string header = "; Quellwerk registry hive, format 1\n[" + std::string(SettingsStore::kUserPrefix)
                               + kRegistryName + "]\n\"defaultRootKey\"=dword:00000040\n";
    std::string otherKeys;
    for (size_t k = 0; k < platform::kRegistryMaxKeys; ++k)
        otherKeys += "[Software\\Other\\K" + std::to_string(k) + "]\n";
    const std::string file = sandbox.userFile();
    const std::string kept = " is kept as\n" + file + ".damaged\nwhen the settings are written anew.";
    const std::string pastBounds = "The settings file " + file
                                   + " holds more than Gustwhirler reads (at most 4096 keys and 1 MB).\nAll of"
                                     " Gustwhirler's settings were read; only they are written into the new file."
                                     " The whole file, with what lay past that bound,"
                                   + kept;
    const std::string damaged = "The settings file " + file
                                + " is damaged.\nSettings that could not be read start at their defaults. The"
                                  " damaged file"
                                + kept;
    const struct {
        const char* what;
        std::string text;
        std::string told;
    } cases[] = {
        {"more keys than a read takes", header + otherKeys, pastBounds},
        {"as many keys as a read takes", header + otherKeys.substr(0, otherKeys.find("[Software\\Other\\K4092]")), ""},
        {"more keys and a junk line", header + "junk\n" + otherKeys, damaged},
        {"more keys and a streaming value no writer stores", header + "\"numVoicesHSX\"=dword:ffffffff\n" + otherKeys,
         damaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(startWithFile(c.text), c.told);
        EXPECT_EQ(appSettings().defaultRootKey, 64);
    }
}

// The line of a key that follows the favourites lost to junk or to the NUL
// bytes a crash leaves: that key's values, a list of the same names, are
// read into no key, and the favourites stay the user's, at this start and
// at every later one.
TEST_F(SettingsFileDamageTest, TheFavouritesStayTheUsersWhereTheLineOfTheKeyAfterThemIsLost)
{
    const std::string product = std::string(SettingsStore::kUserPrefix) + kRegistryName;
    const std::string before = "; Quellwerk registry hive, format 1\n[Software]\n[Software\\Quellwerk]\n[" + product
                               + "]\n\"defaultRootKey\"=dword:00000040\n[" + product
                               + "\\favourites]\n\"0000fav\"=sz:\"<anchor>\"\n\"0000fav.0000\"=sz:\"0001\"\n"
                                 "\"0001fav\"=sz:\"My drums\"\n\"isInitialized\"=dword:00000001\n";
    const std::string after = "\"0000fav\"=sz:\"<anchor>\"\n\"0000fav.0000\"=sz:\"0001\"\n\"0001fav\"=sz:\"NOT MINE\"\n"
                              "\"isInitialized\"=dword:00000000\n";
    ASSERT_EQ(startWithFile(before + "[Software\\Quellwerk\\ZVL Hallraum]\n" + after), "");
    ASSERT_EQ(favouriteFolders(), "My drums");
    const struct {
        const char* what;
        std::string line;
    } cases[] = {
        {"junk", "this line is junk"},
        {"NUL bytes", std::string(34, '\0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NE(startWithFile(before + c.line + "\n" + after), "");
        EXPECT_EQ(favouriteFolders(), "My drums");
        EXPECT_EQ(saveSettings(), "");
        EXPECT_EQ(restart(), "");
        EXPECT_EQ(favouriteFolders(), "My drums");
    }
}
