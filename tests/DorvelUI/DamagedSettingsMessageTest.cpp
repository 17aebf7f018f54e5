// What the start tells of a settings file the load could not take as it
// stands: damaged, or holding more than a read takes though every line of
// it is valid.
#include "DorvelUI/Shell/StandaloneApplication.h"

#include "DorvelUI/Shell/AppSettings.h"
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

class DamagedSettingsMessageTest : public ::testing::Test {
protected:
    ~DamagedSettingsMessageTest() override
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
        sandbox.restart();
        createSettingsStore(kRegistryName);
        loadSettings();
        return damagedSettingsMessage();
    }

    RegistrySandbox sandbox;
    HsxSettingsScope hsx;
};

} // namespace

// A valid file whose other keys pass the bound of a read is no damaged one:
// every setting of the program was read, and the start says what the file
// held and where it is kept. Damage, also in such a file, is told as damage.
TEST_F(DamagedSettingsMessageTest, AValidFileOfMoreKeysThanAReadTakesIsToldAsSuch)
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
