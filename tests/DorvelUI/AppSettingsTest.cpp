// The program's settings: defaults on a first start, what the save writes,
// the round trip through the settings file, values that are out of range or
// damaged, and the engine and loaders receiving what they follow.
#include "DorvelUI/Shell/AppSettings.h"

#include "Engine/Core/DiskStreamer.h"
#include "Engine/Core/Engine.h"
#include "Engine/Edit/EngineEditor.h"
#include "Engine/Load/EnginePatchFiles.h"
#include "Engine/Import/ImportSettings.h"
#include "Engine/Import/SaveOptions.h"
#include "Engine/Patch/Favourites.h"
#include "Engine/Samples/QuickSearch.h"
#include "gp/File.h"
#include "gp/MemoryBlock.h"
#include "gp/SettingsStore.h"
#include "platform/Registry.h"
#include "support/ChildProcess.h"
#include "support/EnvironmentScope.h"
#include "support/FileSizeLimit.h"
#include "support/RegistrySandbox.h"
#include "support/engine/HsxSettingsScope.h"
#include "support/engine/EngineTestPeer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace dorvel;

namespace {

const std::string kUserKeyPath = std::string(SettingsStore::kUserPrefix) + kRegistryName;

std::string readWhole(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What body answers in another process, forked from this one with the
// settings as this one holds them: another copy of the program, or a tool.
std::string inAnotherProcess(const std::function<std::string()>& body)
{
    return textFromChild([&] {
               ::alarm(60); // a child that hangs ends, failing its test
               return body();
           })
        .value_or("no answer from the other process");
}

// Another copy of the program that makes changes and quits; what its quit
// tells.
std::string otherCopyQuits(const std::function<void()>& changes)
{
    return inAnotherProcess([&] {
        changes();
        return "told: " + saveSettings();
    });
}

// The value name as the settings file holds it now in the program's key:
// "dword:" and its number, "sz:" and its text (the length of a long one),
// or "none".
std::string storedInFile(const std::string& file, const char* name)
{
    const std::string text = readWhole(file);
    const std::string keyLine = "[" + kUserKeyPath + "]\n";
    const size_t key = text.find(keyLine);
    if (key == std::string::npos)
        return "none";
    const size_t end = text.find("\n[", key);
    const std::string values = text.substr(key, end == std::string::npos ? std::string::npos : end + 1 - key);
    const std::string start = std::string("\n\"") + name + "\"=";
    const size_t at = values.find(start);
    if (at == std::string::npos)
        return "none";
    const size_t from = at + start.size();
    const std::string line = values.substr(from, values.find('\n', from) - from);
    if (line.rfind("dword:", 0) == 0)
        return "dword:" + std::to_string(std::stoul(line.substr(6), nullptr, 16));
    if (line.rfind("sz:\"", 0) == 0 && line.back() == '"') {
        const std::string text = line.substr(4, line.size() - 5);
        return "sz:" + (text.size() > 80 ? std::to_string(text.size()) + " characters" : text);
    }
    return line;
}

bool storedInUserKey(const char* name)
{
    platform::RegistryKey key;
    platform::RegistryValue value;
    return key.open(platform::RegistryHive::User, kUserKeyPath, platform::kRegistryRead) == platform::kRegistryOk
           && key.queryValue(name, value) == platform::kRegistryOk;
}

class AppSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        createSettingsStore(kRegistryName);
        loadSettings();
    }
    void TearDown() override
    {
        destroySettingsStore();
        // The next test starts from defaults in every layer.
        loadSettings();
        freeSettingLists();
    }
    // A start that finds the settings file holding text, and nothing else
    // in its folder.
    void startWithFile(const std::string& text)
    {
        destroySettingsStore();
        std::filesystem::remove_all(sandbox.userFolder());
        std::filesystem::create_directories(sandbox.userFolder());
        std::ofstream(sandbox.userFile(), std::ios::binary | std::ios::trunc) << text;
        sandbox.restart();
        createSettingsStore(kRegistryName);
        loadSettings();
    }
    // A start that finds the settings file holding what values stores (no
    // file at all for none), and nothing else in its folder.
    void startWithStored(const std::function<void(SettingsStore&)>& values)
    {
        destroySettingsStore();
        std::filesystem::remove_all(sandbox.userFolder());
        sandbox.restart();
        if (values) {
            SettingsStore written;
            written.open(kRegistryName);
            values(written);
            ASSERT_EQ(written.flush(), platform::kRegistryOk);
        }
        sandbox.restart();
        createSettingsStore(kRegistryName);
        loadSettings();
    }
    // As the program's next start would find the settings.
    void restart()
    {
        destroySettingsStore();
        sandbox.restart();
        createSettingsStore(kRegistryName);
        loadSettings();
    }
    SettingsStore& store() { return *globalSettingsStore; }

    RegistrySandbox sandbox;
    HsxSettingsScope hsx;
};

} // namespace

TEST_F(AppSettingsTest, AFirstStartHasTheDefaultsAndTheSaveWritesEveryValue)
{
    const AppSettings& s = appSettings();
    EXPECT_FALSE(settingsFileWasDamaged());
    EXPECT_EQ(s.contentDir, defaultLibraryFolder());
    EXPECT_EQ(s.contentFile, "Gustwhirler_Lib_part1.qzs");
    EXPECT_TRUE(s.showBrowser);
    EXPECT_TRUE(s.skipBypassedModules);
    EXPECT_FALSE(s.showSND);
    EXPECT_EQ(s.widthB, 908);
    EXPECT_EQ(s.cpuThrottleThreshold, 100);
    EXPECT_EQ(s.pedalMode, 4);
    EXPECT_FLOAT_EQ(s.globalVelocity, 0.5f);
    EXPECT_FLOAT_EQ(s.masterTuneFactor, 1.0f);
    EXPECT_FLOAT_EQ(s.pitchBendRangeOctaves * 12.0f, 2.0f);
    EXPECT_EQ(s.activeOutStereo, 8);
    EXPECT_EQ(s.activeOutMono, 0);
    EXPECT_EQ(s.numAutomatableParameters, 15);
    EXPECT_EQ(s.bufferSizeHSX, 196608);
    EXPECT_EQ(s.bufferSizeVoiceHSX, 393216);
    EXPECT_EQ(s.numVoicesHSX, 64);
    EXPECT_FALSE(s.enableHSX);
    EXPECT_TRUE(s.activateHSXOnLoad[kHsxOwnPatches]);
    EXPECT_FALSE(s.activateHSXOnLoad[kHsxDrumKit]);
    EXPECT_TRUE(s.keyFollow);
    EXPECT_FALSE(s.latchMidiMode);
    EXPECT_TRUE(lastLoadSavePath().isEmpty());
    EXPECT_TRUE(disableMemoryPaging);
    EXPECT_EQ(SaveOptions::rememberedSaveMode(), 1);

    saveSettings();
    const char* const saved[] = {
        "InstallDir", "ContentDir", "waveEditorAppPath", "lastLoadSavePath", "showBrowser", "showRack", "localOff",
        "useStdCCs", "skipBypassedModules", "disableMemoryPaging", "disableOSDiskCache", "autoSearchNonInteractive",
        "inflateSamplesTo32Bit", "autoCombineImportedSamples", "doubleClickOnSampleCreatesInstrument",
        "useSampleIconForAudition", "bypassFilterGiga", "ignoreDuplicateChunks", "autoMuteNewInstrument",
        "autoEnableFX", "useGroupOutput", "showKeyboardMapping", "saveDlgAbsolutePaths", "saveDlgMode",
        "sliceDlgCreateEnv", "sliceDlgSaveMIDI", "sliceDlgSetStartCtit", "sliceDlgSetIntOnly",
        "sliceDlgMappingBaseKey", "sliceDlgMeasureNom", "sliceDlgMeasureDenom", "showSampleNames",
        "autoSelectGroups", "showCrossfades", "catchHostKeyboard", "catchHostMouseWheel", "lockEditor", "showWAV",
        "showSD2", "showAIFF", "showREX", "showSND", "showQZI", "showQZM", "showKIT", "showLM4", "showEXS", "showFXP",
        "showINS", "showBNK", "showUnknown", "safetyChecks", "enableDefaultClick", "useLog2Zoom",
        "useLargeBrowserFont", "showNetworkDrivesInBrowser", "seekRemovableMedia", "idxCurOptionPane",
        "widthFBColumn1", "widthFBColumn2", "widthFBColumn3", "widthGLColumn1", "widthGLColumn2", "widthZLColumn1",
        "widthZLColumn2", "widthZLColumn3", "widthZLColumn4", "widthMLColumn1", "widthMLColumn2", "widthMLColumn3",
        "widthVLColumn1", "widthVLColumn2", "widthVLColumn3", "widthVLColumn4", "widthVLColumn5", "widthVLColumn6",
        "defaultRootKey", "lastViewSize", "width_A", "height_A", "width_B", "height_B", "width_C", "height_C",
        "pedalMode", "cpuThrottleThreshold", "soloMode", "previewVolume", "globalVelocity", "globalVoiceLimit",
        "globalKeyrangeMin", "globalKeyrangeMax", "globalMidiChannel", "globalTranspose", "showSystemInfos",
        "masterTune", "pitchBendRange", "numOutMono", "numOutStereo", "numVoicesHSX", "bufferSizeHSX",
        "bufferSizeVoiceHSX", "enableHSX", "activateHSXOnLoad_Sarvind", "activateHSXOnLoad_Tambrel",
        "activateHSXOnLoad_AKAI", "activateHSXOnLoad_Giga", "activateHSXOnLoad_SF2", "activateHSXOnLoad_LM4",
        "activateHSXOnLoad_EXS", "activateHSXOnLoad_Halion", "activateComputerKeyboard", "cloneNewGroup",
        "latchMidiMode", "keyFollow", "midiClockOut", "midiClockIn", "Window.PositionX", "Window.PositionY",
        "sarvindSavesPatchesAsV070",
    };
    for (const char* name : saved)
        EXPECT_TRUE(storedInUserKey(name)) << name;
    // The library's content file is an installer's value, never the program's.
    EXPECT_FALSE(storedInUserKey("ContentFile"));
    EXPECT_FALSE(storedInUserKey("numAutomatableParameters"));
    // The favourites of a first start: its two empty folders.
    restart();
    ASSERT_EQ(favouritesTree().root.children.size(), 2u);
    EXPECT_STREQ(favouritesTree().root.children[0]->name.c_str(), "Samples");
}

TEST_F(AppSettingsTest, WhatTheProgramChangedComesBackAtTheNextStart)
{
    AppSettings& s = appSettings();
    s.installDir = "/opt/gustwhirler";
    s.contentDir = "/home/me/Library";
    s.waveEditorAppPath = "/usr/bin/audacity";
    s.showRack = false;
    s.localOff = true;
    s.inflateSamplesTo32Bit = true;
    s.showSND = true;
    s.useGroupOutput = true;
    s.sliceDlgMappingBaseKey = 48;
    s.widthVLColumn6 = 77;
    s.lastViewSize = 3;
    s.widthC = 1400;
    s.heightB = 1000;
    s.cpuThrottleThreshold = 85;
    s.pedalMode = 2;
    s.previewVolume = 600;
    s.globalVelocity = 0.75f;
    s.globalTranspose = -12;
    s.numOutMono = 4;
    s.numOutStereo = 2;
    s.numVoicesHSX = 100;
    s.bufferSizeHSX = 3 * AppSettings::kStreamBufferUnit;
    s.bufferSizeVoiceHSX = 5 * AppSettings::kStreamBufferUnit;
    s.activateHSXOnLoad[kHsxDrumKit] = true;
    s.keyFollow = false;
    s.latchMidiMode = true;
    s.midiClockOut = true;
    s.windowPositionX = 120;
    s.windowPositionY = 64;
    s.pitchBendRangeOctaves = 1.0f;
    setMasterTuneFromSetting(3000);
    lastLoadSavePath().parseNative("/home/me/Samples/Piano/", kStyleNative);
    disableMemoryPaging = false;
    importSettings().autoSearchNonInteractive = true;
    SaveOptions::setRemembered(SaveOptions::kMonolith, false);
    favouritesTree().root.addChild(String("Drums"));
    const String lastPath = lastLoadSavePath().encode();
    saveSettings();

    s = AppSettings();
    restart();
    EXPECT_EQ(s.installDir, "/opt/gustwhirler");
    EXPECT_EQ(s.contentDir, "/home/me/Library");
    EXPECT_EQ(s.waveEditorAppPath, "/usr/bin/audacity");
    EXPECT_FALSE(s.showRack);
    EXPECT_TRUE(s.localOff);
    EXPECT_TRUE(s.inflateSamplesTo32Bit);
    EXPECT_TRUE(s.showSND);
    EXPECT_TRUE(s.useGroupOutput);
    EXPECT_EQ(s.sliceDlgMappingBaseKey, 48);
    EXPECT_EQ(s.widthVLColumn6, 77);
    EXPECT_EQ(s.lastViewSize, 3);
    EXPECT_EQ(s.widthC, 1400);
    EXPECT_EQ(s.heightB, 1000);
    EXPECT_EQ(s.cpuThrottleThreshold, 85);
    EXPECT_EQ(s.pedalMode, 2);
    EXPECT_EQ(s.previewVolume, 600);
    EXPECT_FLOAT_EQ(s.globalVelocity, 0.75f);
    EXPECT_EQ(s.globalTranspose, -12);
    EXPECT_EQ(s.activeOutMono, 4);
    EXPECT_EQ(s.activeOutStereo, 2);
    EXPECT_EQ(s.numVoicesHSX, 100);
    EXPECT_EQ(s.bufferSizeHSX, 3 * AppSettings::kStreamBufferUnit);
    EXPECT_EQ(s.bufferSizeVoiceHSX, 5 * AppSettings::kStreamBufferUnit);
    EXPECT_TRUE(s.activateHSXOnLoad[kHsxDrumKit]);
    EXPECT_FALSE(s.keyFollow);
    EXPECT_TRUE(s.latchMidiMode);
    EXPECT_TRUE(s.midiClockOut);
    EXPECT_EQ(s.windowPositionX, 120);
    EXPECT_EQ(s.windowPositionY, 64);
    EXPECT_FLOAT_EQ(s.pitchBendRangeOctaves, 1.0f);
    EXPECT_EQ(masterTuneSettingValue(), 3000);
    EXPECT_STREQ(lastLoadSavePath().encode().c_str(), lastPath.c_str());
    EXPECT_FALSE(disableMemoryPaging);
    EXPECT_TRUE(importSettings().autoSearchNonInteractive);
    EXPECT_EQ(SaveOptions::rememberedSaveMode(), SaveOptions::kMonolith);
    EXPECT_FALSE(SaveOptions::rememberedAbsolutePaths());
    ASSERT_EQ(favouritesTree().root.children.size(), 3u);
    EXPECT_STREQ(favouritesTree().root.children[2]->name.c_str(), "Drums");
    EXPECT_FALSE(settingsFileWasDamaged());

    freeSettingLists();
    EXPECT_TRUE(lastLoadSavePath().isEmpty());
    EXPECT_TRUE(favouritesTree().root.children.empty());
}

TEST_F(AppSettingsTest, ValuesOutOfRangeOrOfTheWrongKindTakeTheirDefaults)
{
    using Check = std::function<bool(const AppSettings&)>;
    const std::string tooLong(kMaxSettingTextLength + 1, 'x');
    const struct {
        const char* what;
        std::function<void(SettingsStore&)> store;
        Check holds;
    } cases[] = {
        // The view sizes become the smallest size, not their own defaults.
        {"width_B 700", [](SettingsStore& st) { st.writeInt("width_B", 700, 0); },
         [](const AppSettings& s) { return s.widthB == 800; }},
        {"height_C 1300", [](SettingsStore& st) { st.writeInt("height_C", 1300, 0); },
         [](const AppSettings& s) { return s.heightC == 600; }},
        {"width_C in range", [](SettingsStore& st) { st.writeInt("width_C", 1600, 0); },
         [](const AppSettings& s) { return s.widthC == 1600; }},
        {"lastViewSize 0", [](SettingsStore& st) { st.writeInt("lastViewSize", 0, 0); },
         [](const AppSettings& s) { return s.lastViewSize == 1; }},
        {"pedalMode 9", [](SettingsStore& st) { st.writeInt("pedalMode", 9, 0); },
         [](const AppSettings& s) { return s.pedalMode == 4; }},
        {"cpuThrottleThreshold 0", [](SettingsStore& st) { st.writeInt("cpuThrottleThreshold", 0, 0); },
         [](const AppSettings& s) { return s.cpuThrottleThreshold == 100; }},
        {"previewVolume -100", [](SettingsStore& st) { st.writeInt("previewVolume", -100, 0); },
         [](const AppSettings& s) { return s.previewVolume == 0; }},
        {"numOutStereo 99", [](SettingsStore& st) { st.writeInt("numOutStereo", 99, 0); },
         [](const AppSettings& s) { return s.numOutStereo == 8 && s.activeOutStereo == 8; }},
        {"numOutMono -1", [](SettingsStore& st) { st.writeInt("numOutMono", -1, 0); },
         [](const AppSettings& s) { return s.activeOutMono == 0; }},
        // The edition fixes it; a stored value is not read.
        {"numAutomatableParameters 64", [](SettingsStore& st) { st.writeInt("numAutomatableParameters", 64, 0); },
         [](const AppSettings& s) { return s.numAutomatableParameters == 15; }},
        {"Window.PositionX -5", [](SettingsStore& st) { st.writeInt("Window.PositionX", -5, 0); },
         [](const AppSettings& s) { return s.windowPositionX == 0; }},
        {"globalVelocity NaN", [](SettingsStore& st) { st.writeFloat("globalVelocity", std::nanf(""), 0); },
         [](const AppSettings& s) { return s.globalVelocity == 0.5f; }},
        {"globalVelocity 3", [](SettingsStore& st) { st.writeFloat("globalVelocity", 3.0f, 0); },
         [](const AppSettings& s) { return s.globalVelocity == 0.5f; }},
        {"a number stored as text", [](SettingsStore& st) { st.writeString("defaultRootKey", "72", 0); },
         [](const AppSettings& s) { return s.defaultRootKey == 60; }},
        {"a text stored as a number", [](SettingsStore& st) { st.writeInt("InstallDir", 5, 0); },
         [](const AppSettings& s) { return s.installDir.empty(); }},
        {"a text too long", [&](SettingsStore& st) { st.writeString("waveEditorAppPath", tooLong, 0); },
         [](const AppSettings& s) { return s.waveEditorAppPath.empty(); }},
        {"masterTune 3200", [](SettingsStore& st) { st.writeInt("masterTune", 3200, 0); },
         [](const AppSettings& s) { return std::fabs(s.masterTuneFactor - std::exp2(0.1f)) < 1e-6f; }},
        {"masterTune 5000", [](SettingsStore& st) { st.writeInt("masterTune", 5000, 0); },
         [](const AppSettings& s) { return s.masterTuneFactor == 1.0f; }},
        {"pitchBendRange 100", [](SettingsStore& st) { st.writeInt("pitchBendRange", 100, 0); },
         [](const AppSettings& s) { return s.pitchBendRangeOctaves * 12.0f == 2.0f; }},
        {"numVoicesHSX 4", [](SettingsStore& st) {
             st.writeInt("numVoicesHSX", 4, 0);
             st.writeInt("bufferSizeVoiceHSX", 393216, 0);
         },
         [](const AppSettings& s) { return s.numVoicesHSX == kMinStreamVoicesSetting; }},
        // A per-voice size never stored is a first start for all three values.
        {"bufferSizeVoiceHSX 0", [](SettingsStore& st) {
             st.writeInt("numVoicesHSX", 100, 0);
             st.writeInt("bufferSizeHSX", 2 * 24576, 0);
             st.writeInt("bufferSizeVoiceHSX", 0, 0);
         },
         [](const AppSettings& s) {
             return s.numVoicesHSX == 64 && s.bufferSizeHSX == 196608 && s.bufferSizeVoiceHSX == 393216;
         }},
        {"bufferSizeHSX 1 GB", [](SettingsStore& st) {
             st.writeInt("bufferSizeHSX", 1 << 30, 0);
             st.writeInt("bufferSizeVoiceHSX", 393216, 0);
         },
         [](const AppSettings& s) { return s.bufferSizeHSX == 196608; }},
        // Sizes the streamer can take, but not for this many voices: the
        // windows are made smaller until they fit the bound.
        {"bufferSizeVoiceHSX at its largest", [](SettingsStore& st) {
             st.writeInt("enableHSX", 1, 0);
             st.writeInt("bufferSizeVoiceHSX", kMaxStreamSizeSetting, 0);
             st.writeInt("numVoicesHSX", kMaxStreamVoicesSetting, 0);
         },
         [](const AppSettings& s) {
             return s.enableHSX && s.numVoicesHSX == kMaxStreamVoicesSetting
                 && s.bufferSizeVoiceHSX < kMaxStreamSizeSetting && s.bufferSizeVoiceHSX % kStreamSizeUnit == 0
                 && 2 * int64_t{s.numVoicesHSX} * s.bufferSizeVoiceHSX <= kMaxStreamMemoryBytes;
         }},
        // The machine's key answers for what the user's lacks.
        {"from the machine's key", [](SettingsStore& st) { st.writeInt("defaultRootKey", 48, 1); },
         [](const AppSettings& s) { return s.defaultRootKey == 48; }},
    };
    for (const auto& c : cases) {
        destroySettingsStore();
        std::filesystem::remove(sandbox.userFile());
        std::filesystem::remove(sandbox.machineFile());
        sandbox.restart();
        createSettingsStore(kRegistryName);
        c.store(store());
        loadSettings();
        EXPECT_TRUE(c.holds(appSettings())) << c.what;
        EXPECT_FALSE(settingsFileWasDamaged()) << c.what;
    }
}

// The program and the engine's audio client read the streaming settings
// with one reader: what the program holds is what the streamer runs with,
// and what the check took away is said; the save stores the reduced values.
TEST_F(AppSettingsTest, StreamingSettingsThatAskTooMuchAreReducedAsTheStreamerReadsThem)
{
    struct Case {
        const char* what;
        std::map<std::string, int32_t> stored;
        bool reduced;
    };
    const Case cases[] = {
        {"as stored", {{"enableHSX", 1}, {"bufferSizeVoiceHSX", 491520}, {"numVoicesHSX", 100}}, false},
        {"a window no voice can have", {{"enableHSX", 1}, {"bufferSizeVoiceHSX", 0x7fffffff}}, true},
        {"the largest window for the default voices", {{"enableHSX", 1}, {"bufferSizeVoiceHSX", 0x00ffc000}}, true},
        {"the largest window and the most voices",
         {{"bufferSizeHSX", 0x00ffc000}, {"bufferSizeVoiceHSX", 0x00ffc000}, {"numVoicesHSX", 248}},
         true},
        {"too many voices", {{"bufferSizeVoiceHSX", 393216}, {"numVoicesHSX", 100000}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        destroySettingsStore();
        std::filesystem::remove(sandbox.userFile());
        sandbox.restart();
        createSettingsStore(kRegistryName);
        for (const auto& [name, value] : c.stored)
            store().writeInt(name.c_str(), value, 0);
        const StreamingSettings streamer = readStoredStreamingSettings(store());
        loadSettings();
        const AppSettings& s = appSettings();
        EXPECT_EQ(s.enableHSX, streamer.enabled);
        EXPECT_EQ(s.numVoicesHSX, streamer.voices);
        EXPECT_EQ(s.bufferSizeHSX, streamer.preloadBytes);
        EXPECT_EQ(s.bufferSizeVoiceHSX, streamer.windowBytes);
        EXPECT_LE(streamMemoryBytes(streamer), kMaxStreamMemoryBytes);
        EXPECT_EQ(!streamingSettingsReduced().empty(), c.reduced) << streamingSettingsReduced();

        saveSettings();
        restart();
        EXPECT_TRUE(streamingSettingsReduced().empty()) << streamingSettingsReduced();
        EXPECT_EQ(appSettings().bufferSizeVoiceHSX, streamer.windowBytes);
    }
}

TEST_F(AppSettingsTest, ADamagedSettingsFileIsReportedAndWhatItHeldBeforeTheDamageIsKept)
{
    appSettings().defaultRootKey = 72;
    saveSettings();
    destroySettingsStore();
    const std::string file = sandbox.userFile();
    const std::string text = readWhole(file);
    // Cut the file in the middle of a line near its end.
    ASSERT_GT(text.size(), 100u);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text.substr(0, text.size() - 5);
    sandbox.restart();
    createSettingsStore(kRegistryName);
    loadSettings();
    EXPECT_TRUE(settingsFileWasDamaged());
    EXPECT_EQ(appSettings().defaultRootKey, 72);

    // A file that cannot be read at all: every setting at its default.
    destroySettingsStore();
    std::filesystem::remove(file);
    std::filesystem::create_directories(file);
    sandbox.restart();
    createSettingsStore(kRegistryName);
    loadSettings();
    EXPECT_TRUE(settingsFileWasDamaged());
    EXPECT_EQ(appSettings().defaultRootKey, 60);
}

// A settings file damaged in one place, as junk, NUL bytes or a cut leave
// it: a start reads every setting the file holds whole, before the damage
// and after it (the program's own, the audio device's that its host reads,
// the favourites), and tells of the damage; the quit stores them again, as
// they were, with the damaged file kept aside.
TEST_F(AppSettingsTest, EverySettingADamagedFileHoldsWholeIsReadAndStoredAgain)
{
    // A session's settings, some of them changed from the first of the
    // file's values to the last, with the audio device's as its host
    // stores them.
    AppSettings& s = appSettings();
    s.activateComputerKeyboard = false;
    s.contentDir = "/home/me/Library/";
    s.defaultRootKey = 72;
    s.previewVolume = 600;
    s.widthC = 1400;
    s.windowPositionY = 64;
    favouritesTree().root.addChild(String("Drums"));
    store().writeString("AB AudioDevice", "Studio card", 0);
    store().writeString("AB AudioInputDevice", "Studio card in", 0);
    for (int i = 0; i < 32; ++i) {
        const std::string n = " " + std::to_string(i);
        store().writeInt(("AB OutputChannel" + n).c_str(), i, 0);
        store().writeInt(("AB InputChannel" + n).c_str(), i < 2 ? i : -1, 0);
        store().writeInt(("AB MidiOutPort" + n).c_str(), i % 2, 0);
        store().writeInt(("AB MidiInPort" + n).c_str(), 1 - i % 2, 0);
    }
    store().writeInt("AB SampleRate", 44100, 0);
    store().writeInt("AB Latency", 12, 0);
    store().writeInt("AB InputLatency", 7, 0);
    ASSERT_EQ(saveSettings(), "");
    const std::string file = sandbox.userFile();
    const std::string sound = readWhole(file);

    std::vector<std::string> lines;
    for (size_t at = 0; at < sound.size();) {
        const size_t end = sound.find('\n', at);
        lines.push_back(sound.substr(at, end - at));
        at = end + 1;
    }
    // The program's own values, a line each, as the file holds them.
    std::vector<std::string> values;
    for (size_t i = 0, key = 0; i < lines.size(); ++i) {
        if (lines[i][0] == '[')
            key = i;
        else if (lines[i][0] == '"' && lines[key] == "[" + kUserKeyPath + "]")
            values.push_back(lines[i]);
    }
    ASSERT_GT(values.size(), 250u) << sound;
    const auto lineOf = [&](const std::string& start) {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].compare(0, start.size(), start) == 0)
                return i;
        ADD_FAILURE() << start << " is not in\n" << sound;
        return lines.size();
    };
    const auto joined = [](const std::vector<std::string>& with, const std::string& ending = "\n") {
        std::string text;
        for (const std::string& line : with)
            text += line + ending;
        return text;
    };
    // The file with a junk line before the line that starts so, or with
    // that line replaced.
    const auto junkBefore = [&](const std::string& start, const std::string& junk = "this line is junk") {
        std::vector<std::string> with = lines;
        with.insert(with.begin() + static_cast<std::ptrdiff_t>(lineOf(start)), junk);
        return joined(with);
    };
    const auto replaced = [&](const std::string& start, const std::string& by) {
        std::vector<std::string> with = lines;
        with[lineOf(start)] = by;
        return joined(with);
    };
    const std::string nuls(16, '\0');
    // Every third line ended by CR LF, the others by LF.
    const auto mixedEnds = [&](const std::vector<std::string>& with) {
        std::string text;
        for (size_t i = 0; i < with.size(); ++i)
            text += with[i] + (i % 3 == 1 ? "\r\n" : "\n");
        return text;
    };
    std::vector<std::string> withJunk = lines;
    withJunk.insert(withJunk.begin() + static_cast<std::ptrdiff_t>(lineOf("\"masterTune\"")), "this line is junk");
    const struct {
        const char* what;
        std::string text;
        // The line the damage took, which the quit does not store again
        // (the host stores its values only when they are set up).
        const char* lost = nullptr;
    } cases[] = {
        {"a junk line right after the program's key", junkBefore("\"AB AudioDevice\"")},
        {"a junk line among the audio device's values", junkBefore("\"AB Latency\"")},
        {"a junk line among the program's values", junkBefore("\"defaultRootKey\"")},
        {"a junk line before the last value", junkBefore("\"Window.PositionY\"")},
        {"a junk line among the favourites", junkBefore("\"0001fav\"")},
        {"a line of NUL bytes", junkBefore("\"AB MidiInPort 3\"", nuls)},
        {"NUL bytes inside a value", replaced("\"AB MidiInPort 3\"", "\"AB MidiInPort 3\"=dwo" + nuls + "rd:00000000"),
         "\"AB MidiInPort 3\""},
        {"a value cut short", replaced("\"AB Latency\"", "\"AB Latency\"=dword:000"), "\"AB Latency\""},
        {"a text cut inside its quotes", replaced("\"AB AudioInputDevice\"", "\"AB AudioInputDevice\"=sz:\"Stud"),
         "\"AB AudioInputDevice\""},
        {"another program's list of bytes over two lines, cut short",
         junkBefore("\"AB InputLatency\"", "\"AB Extra\"=hex(3):01,02,\\\n  03,")},
        {"CR LF and LF line ends mixed, with a junk line", mixedEnds(withJunk)},
        {"CR LF and LF line ends mixed", mixedEnds(lines)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startWithFile(c.text);
        EXPECT_EQ(settingsFileWasDamaged(), c.text != mixedEnds(lines));
        // What the program read: each value the file holds whole, through
        // the store as the program's parts read it.
        std::string unread;
        for (const std::string& line : values) {
            const std::string name = line.substr(1, line.find("\"=") - 1);
            int32_t word = 0;
            std::string text;
            const bool found = line.find("\"=sz:") != std::string::npos
                                   ? store().readString(name.c_str(), "", text, SettingsScope::User)
                                   : store().readInt(name.c_str(), 0, word, SettingsScope::User);
            if (!found && !(c.lost && line.compare(0, std::strlen(c.lost), c.lost) == 0))
                unread += line + "\n";
        }
        EXPECT_EQ(unread, "");
        EXPECT_EQ(appSettings().contentDir, "/home/me/Library/");
        EXPECT_EQ(appSettings().widthC, 1400);
        EXPECT_EQ(appSettings().windowPositionY, 64);
        ASSERT_EQ(favouritesTree().root.children.size(), 3u);
        EXPECT_STREQ(favouritesTree().root.children[2]->name.c_str(), "Drums");

        // The quit stores the file as the session left it, but for the
        // line the damage took.
        EXPECT_EQ(saveSettings(), "");
        std::vector<std::string> kept = lines;
        if (c.lost)
            kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(lineOf(c.lost)));
        EXPECT_EQ(readWhole(file), joined(kept));
        if (settingsFileWasDamaged()) {
            EXPECT_TRUE(readWhole(file + ".damaged") == c.text) << "the damaged file was not kept whole";
        }
        restart();
        EXPECT_FALSE(settingsFileWasDamaged());
    }
}

// A raw control byte inside the program's key name (the writer escapes
// them all) would make a new key and leave every setting at its default
// without a word: it is damage, told, and the file is kept.
TEST_F(AppSettingsTest, AControlByteInsideTheProgramsKeyNameIsDamage)
{
    appSettings().defaultRootKey = 72;
    saveSettings();
    destroySettingsStore();
    const std::string file = sandbox.userFile();
    std::string text = readWhole(file);
    const std::string keyLine = "[" + kUserKeyPath + "]";
    const size_t at = text.find(keyLine);
    ASSERT_NE(at, std::string::npos);
    for (const char raw : {'\0', '\x01', '\t', '\x7f'}) {
        SCOPED_TRACE(int(raw));
        std::string garbled = text;
        garbled.insert(at + keyLine.size() - 3, 1, raw);
        std::filesystem::remove(file + ".damaged");
        std::ofstream(file, std::ios::binary | std::ios::trunc) << garbled;
        sandbox.restart();
        createSettingsStore(kRegistryName);
        loadSettings();
        EXPECT_TRUE(settingsFileWasDamaged());
        EXPECT_EQ(damagedSettingsCopy(), file + ".damaged");
        EXPECT_EQ(appSettings().defaultRootKey, 60);
        saveSettings();
        destroySettingsStore();
        EXPECT_EQ(readWhole(file + ".damaged"), garbled);
    }
}

// A hostile settings file of far more keys than a read takes: told as
// damaged and kept aside by the exit save, whose file the next start reads
// whole, with the setting it saved and no second copy.
TEST_F(AppSettingsTest, AFileOfTooManyKeysIsKeptOnceAndTheSaveReadsBackWhole)
{
    destroySettingsStore();
    const std::string file = sandbox.userFile();
    std::string text = "; Quellwerk registry hive, format 1\n[" + kUserKeyPath + "]\n\"defaultRootKey\"=dword:00000040\n";
    for (int k = 0; k < 200000; ++k)
        text += "[K" + std::to_string(k) + "]\n";
    std::filesystem::create_directories(sandbox.userFolder());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    sandbox.restart();
    createSettingsStore(kRegistryName);
    loadSettings();
    EXPECT_TRUE(settingsFileWasDamaged());
    EXPECT_EQ(damagedSettingsCopy(), file + ".damaged");
    EXPECT_EQ(appSettings().defaultRootKey, 64);
    appSettings().defaultRootKey = 72;
    saveSettings();
    EXPECT_EQ(readWhole(file + ".damaged"), text);

    restart();
    EXPECT_FALSE(settingsFileWasDamaged());
    EXPECT_EQ(appSettings().defaultRootKey, 72);
    saveSettings();
    restart();
    EXPECT_FALSE(settingsFileWasDamaged());
    EXPECT_FALSE(std::filesystem::exists(file + ".damaged-2"));
}

// Settings files that leave no room, over two starts: a damaged one is
// kept aside whole and the program's own settings, favourites included, are
// written afresh, without the keys read before the damage nor the junk
// inside the program's own key that it never reads (values past the bound
// of a read, before or after its own, or keys past it); a valid one that
// is full is kept as it is, and each save that it refuses is told.
TEST_F(AppSettingsTest, AFullOrDamagedSettingsFileLeavesRoomForTheProgramsOwnOrIsTold)
{
    const std::string header = "; Quellwerk registry hive, format 1\n";
    const auto junkKeys = [](int count, const std::string& below = std::string()) {
        std::string keys;
        for (int k = 0; k < count; ++k)
            keys += "[" + below + "K" + std::to_string(k) + "]\n";
        return keys;
    };
    std::string junkValues;
    for (int k = 0; k < 5300; ++k)
        junkValues += "\"junk" + std::to_string(k) + "\"=sz:\"" + std::string(200, 'j') + "\"\n";
    const std::string ownKey = header + "[" + kUserKeyPath + "]\n";
    const std::string ownValue = "\"defaultRootKey\"=dword:00000040\n";
    const struct {
        const char* what;
        std::string text;
        bool damaged;
        const char* junk;
    } cases[] = {
        {"a hostile file of 200,000 keys", ownKey + ownValue + junkKeys(200000), true, "[K"},
        {"a file of one key more than a read takes", header + junkKeys(4097), true, "[K"},
        {"a valid file of as many keys as a read takes, none of them the program's", header + junkKeys(4096), false,
         "[K"},
        {"junk values inside the program's key before its own", ownKey + junkValues + ownValue, true, "junk"},
        {"junk values inside the program's key after its own", ownKey + ownValue + junkValues, true, "junk"},
        {"junk keys inside the program's key", ownKey + ownValue + junkKeys(5000, kUserKeyPath + "\\"), true, "\\K"},
    };
    const std::string file = sandbox.userFile();
    const auto hasMyDrums = [] {
        for (const auto& folder : favouritesTree().root.children)
            if (std::string(folder->name.c_str()) == "My drums")
                return true;
        return false;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startWithFile(c.text);
        EXPECT_EQ(settingsFileWasDamaged(), c.damaged);
        favouritesTree().root.addChild(String("My drums"));
        appSettings().defaultRootKey = 72;
        const std::string told = saveSettings();
        if (c.damaged) {
            EXPECT_EQ(told, "");
            EXPECT_TRUE(readWhole(file + ".damaged") == c.text) << "the damaged file was not kept whole";
            const std::string written = readWhole(file);
            EXPECT_EQ(written.find(c.junk), std::string::npos) << written.substr(0, 400);
        } else {
            // None of the program's settings, and no room for their key.
            EXPECT_EQ(told, "No setting could be stored: the settings file " + file
                                + " is full (a start reads back at most 4096 keys and 1 MB).\nThe file was left as it"
                                  " was, without any of the settings: they start at their defaults.\nMoving the file"
                                  " aside makes room.");
            EXPECT_TRUE(readWhole(file) == c.text) << "the full file was not left as it was";
            EXPECT_FALSE(std::filesystem::exists(file + ".damaged"));
        }

        // The next start finds what the program saved, or tells again.
        restart();
        EXPECT_FALSE(settingsFileWasDamaged());
        EXPECT_EQ(hasMyDrums(), c.damaged);
        EXPECT_EQ(appSettings().defaultRootKey, c.damaged ? 72 : 60);
        const std::string toldAgain = saveSettings();
        EXPECT_EQ(toldAgain.empty(), c.damaged) << toldAgain;
        restart();
        EXPECT_EQ(hasMyDrums(), c.damaged);
        EXPECT_FALSE(std::filesystem::exists(file + ".damaged-2"));
    }
}

// A valid settings file as large as a read takes: the quit stores a
// setting that keeps its size and not one that grows, which the next start
// has as the file held it; where it stores none, the file is left as it
// was. The quit says which.
TEST_F(AppSettingsTest, AFullFileStoresWhatFitsAndTheRestStaysAsTheFileHeldIt)
{
    appSettings().waveEditorAppPath = "/usr/bin/x";
    ASSERT_EQ(saveSettings(), "");
    const std::string file = sandbox.userFile();
    const std::string own = readWhole(file);
    // The file without the values of the program's own key: its keys, and
    // the favourites below it.
    std::string keysOnly;
    for (size_t at = 0, inOwnKey = 0; at < own.size();) {
        const std::string line = own.substr(at, own.find('\n', at) + 1 - at);
        at += line.size();
        if (line[0] == '[')
            inOwnKey = line == "[" + kUserKeyPath + "]\n";
        if (!(inOwnKey && line[0] == '"'))
            keysOnly += line;
    }
    // Another program's key fills the file to the bound of a read.
    const auto filled = [](const std::string& text) {
        const std::string start = "[Other]\n\"fill\"=sz:\"";
        const std::string end = "\"\n";
        const size_t room = platform::kRegistryMaxFileBytes - text.size() - start.size() - end.size();
        return text + start + std::string(room, 'f') + end;
    };
    const std::string full = " is full (a start reads back at most 4096 keys and 1 MB).\n";
    const struct {
        const char* what;
        std::string text;
        std::string told;
        int32_t rootKeyNext;
        const char* waveEditorNext;
    } cases[] = {
        {"the program's settings in it", filled(own),
         "Not every setting could be stored: the settings file " + file + full
             + "What fitted was saved; the others start as the file held them before, at their defaults where it"
               " held none.\nMoving the file aside makes room.",
         72, "/usr/bin/x"},
        {"only the program's favourites in it", filled(keysOnly),
         "No setting could be stored: the settings file " + file + full
             + "The file was left as it was: the settings start as it holds them, at their defaults where it holds"
               " none.\nMoving the file aside makes room.",
         60, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startWithFile(c.text);
        ASSERT_FALSE(settingsFileWasDamaged());
        appSettings().defaultRootKey = 72;
        appSettings().waveEditorAppPath = "/usr/bin/audacity";
        EXPECT_EQ(saveSettings(), c.told);
        if (c.told.compare(0, 3, "No ") == 0) {
            EXPECT_TRUE(readWhole(file) == c.text) << "the file was not left as it was";
        }
        restart();
        EXPECT_FALSE(settingsFileWasDamaged());
        EXPECT_EQ(appSettings().defaultRootKey, c.rootKeyNext);
        EXPECT_EQ(appSettings().waveEditorAppPath, c.waveEditorNext);
        EXPECT_EQ(favouritesTree().root.children.size(), 2u);
    }
}

// Two copies of the program on one settings file, both started from it:
// each quit stores what that copy changed onto the file as the other left
// it, so that neither undoes the other's changes, also where one copy
// changed nothing and quits last. The other copy runs as a child process
// of this one, from the settings this one read.
TEST_F(AppSettingsTest, TwoCopiesOfTheProgramEachKeepTheOthersChanges)
{
    ASSERT_EQ(saveSettings(), "");
    restart();
    // The other copy changes toggles, its window's place and a favourite
    // and quits first; this one, untouched, quits last.
    ASSERT_EQ(otherCopyQuits([] {
                  appSettings().showRack = false;
                  appSettings().showWAV = false;
                  appSettings().windowPositionX = 300;
                  appSettings().windowPositionY = 200;
                  favouritesTree().root.addChild(String("Their drums"));
              }),
              "told: ");
    ASSERT_EQ(saveSettings(), "");
    restart();
    EXPECT_FALSE(appSettings().showRack);
    EXPECT_FALSE(appSettings().showWAV);
    EXPECT_EQ(appSettings().windowPositionX, 300);
    EXPECT_EQ(appSettings().windowPositionY, 200);
    ASSERT_EQ(favouritesTree().root.children.size(), 3u);
    EXPECT_STREQ(favouritesTree().root.children[2]->name.c_str(), "Their drums");

    // Each changes something of its own; both changes stay, whichever quits last.
    ASSERT_EQ(otherCopyQuits([] { appSettings().defaultRootKey = 50; }), "told: ");
    appSettings().previewVolume = 100;
    appSettings().showRack = true;
    ASSERT_EQ(saveSettings(), "");
    restart();
    EXPECT_EQ(appSettings().defaultRootKey, 50);
    EXPECT_EQ(appSettings().previewVolume, 100);
    EXPECT_TRUE(appSettings().showRack);
    EXPECT_EQ(appSettings().windowPositionX, 300);
}

// Two copies started on a fresh profile, where no settings file holds
// anything yet: the one that changed nothing and quits last stores its
// defaults only where the other stored nothing, so the other's changes
// stay, and after both every setting is in the file.
TEST_F(AppSettingsTest, TwoCopiesStartedOnAFreshProfileKeepEachOthersChanges)
{
    ASSERT_EQ(otherCopyQuits([] {
                  appSettings().showRack = false;
                  appSettings().windowPositionX = 300;
                  favouritesTree().root.addChild(String("Their drums"));
              }),
              "told: ");
    ASSERT_EQ(saveSettings(), "");
    restart();
    EXPECT_FALSE(appSettings().showRack);
    EXPECT_EQ(appSettings().windowPositionX, 300);
    ASSERT_EQ(favouritesTree().root.children.size(), 3u);
    EXPECT_STREQ(favouritesTree().root.children[2]->name.c_str(), "Their drums");
    for (const char* name : {"showBrowser", "width_B", "bufferSizeHSX", "masterTune", "lastLoadSavePath"})
        EXPECT_TRUE(storedInUserKey(name)) << name;
}

// A value stored while the program runs (the library tool naming a library
// folder, a user's edit) survives the program's quit where the program did
// not change it.
TEST_F(AppSettingsTest, AValueStoredWhileTheProgramRunsSurvivesItsQuit)
{
    ASSERT_EQ(saveSettings(), "");
    restart();
    const std::string library = sandbox.userFolder() + "/Library/";
    std::filesystem::create_directories(library);
    ASSERT_EQ(inAnotherProcess([&] {
                  SettingsStore tool;
                  tool.open(kRegistryName);
                  tool.writeString("ContentDir", library, 0);
                  tool.writeInt("defaultRootKey", 40, 0);
                  return std::to_string(tool.flush());
              }),
              "0");
    appSettings().previewVolume = 100;
    ASSERT_EQ(saveSettings(), "");
    restart();
    EXPECT_EQ(appSettings().contentDir, library);
    EXPECT_EQ(appSettings().defaultRootKey, 40);
    EXPECT_EQ(appSettings().previewVolume, 100);
}

// What the program filled in for a value it could not take (a first
// start's library folder and streaming values; the default of a value out
// of range, of the wrong kind or too long; the last folder in the form the
// program writes) is no change of the user's: unchanged, the quit stores it
// only where the file holds none, so that what another copy of the program,
// the library tool or an edit stored meanwhile stays, and a value the file
// held stays as it was. What the program changed is stored over it.
TEST_F(AppSettingsTest, AValueTheProgramFilledInIsNoChangeOfTheUsers)
{
    using Values = std::function<void(SettingsStore&)>;
    const std::string file = sandbox.userFile();
    const std::string theirLibrary = "/srv/Their Library/";
    const std::string tooLong(kMaxSettingTextLength + 1, 'x');
    LocationPath theirSamples;
    theirSamples.parseNative("/srv/Their Samples/", kStyleNative);
    const std::string theirFolder = theirSamples.encode().c_str();
    const std::string damaged = "; Quellwerk registry hive, format 1\n[" + kUserKeyPath
                                + "]\nthis line is junk\n\"showRack\"=dword:00000000\n";
    const struct {
        const char* what;
        std::function<void()> start;
        const char* name;
        // What the file holds after the quit of the program alone.
        std::string alone;
        // What another process stores while the program runs, and what the
        // file holds after the program's quit then.
        Values meanwhile;
        std::string kept;
    } cases[] = {
        {"no library folder (a first start)", [&] { startWithStored({}); }, "ContentDir",
         "sz:" + defaultLibraryFolder(), [&](SettingsStore& st) { st.writeString("ContentDir", theirLibrary, 0); },
         "sz:" + theirLibrary},
        {"no library folder in a damaged file", [&] { startWithFile(damaged); }, "ContentDir",
         "sz:" + defaultLibraryFolder(), [&](SettingsStore& st) { st.writeString("ContentDir", theirLibrary, 0); },
         "sz:" + theirLibrary},
        {"the library folder an older version stored as not set",
         [&] { startWithStored([](SettingsStore& st) { st.writeString("ContentDir", "[not set]", 0); }); },
         "ContentDir", "sz:[not set]", [&](SettingsStore& st) { st.writeString("ContentDir", theirLibrary, 0); },
         "sz:" + theirLibrary},
        {"the streamed voices of a first start", [&] { startWithStored({}); }, "numVoicesHSX", "dword:64",
         [](SettingsStore& st) { st.writeInt("numVoicesHSX", 100, 0); }, "dword:100"},
        {"the streamed part held in memory of a first start", [&] { startWithStored({}); }, "bufferSizeHSX",
         "dword:196608",
         [](SettingsStore& st) { st.writeInt("bufferSizeHSX", 2 * AppSettings::kStreamBufferUnit, 0); },
         "dword:" + std::to_string(2 * AppSettings::kStreamBufferUnit)},
        {"the streamed window of a first start", [&] { startWithStored({}); }, "bufferSizeVoiceHSX", "dword:393216",
         [](SettingsStore& st) { st.writeInt("bufferSizeVoiceHSX", 5 * AppSettings::kStreamBufferUnit, 0); },
         "dword:" + std::to_string(5 * AppSettings::kStreamBufferUnit)},
        {"a value out of range",
         [&] { startWithStored([](SettingsStore& st) { st.writeInt("pedalMode", 9, 0); }); }, "pedalMode",
         "dword:9", [](SettingsStore& st) { st.writeInt("pedalMode", 2, 0); }, "dword:2"},
        {"a value of the wrong kind",
         [&] { startWithStored([](SettingsStore& st) { st.writeString("defaultRootKey", "72", 0); }); },
         "defaultRootKey", "sz:72", [](SettingsStore& st) { st.writeInt("defaultRootKey", 50, 0); }, "dword:50"},
        {"a text too long",
         [&] { startWithStored([&](SettingsStore& st) { st.writeString("waveEditorAppPath", tooLong, 0); }); },
         "waveEditorAppPath", "sz:" + std::to_string(tooLong.size()) + " characters",
         [](SettingsStore& st) { st.writeString("waveEditorAppPath", "/usr/bin/audacity", 0); },
         "sz:/usr/bin/audacity"},
        {"a master tune out of range",
         [&] { startWithStored([](SettingsStore& st) { st.writeInt("masterTune", 5000, 0); }); }, "masterTune",
         "dword:5000", [](SettingsStore& st) { st.writeInt("masterTune", 3000, 0); }, "dword:3000"},
        {"the last folder as an older version stored it",
         [&] {
             startWithStored([](SettingsStore& st) { st.writeString("lastLoadSavePath", "/home/me/Samples/", 0); });
         },
         "lastLoadSavePath", "sz:/home/me/Samples/",
         [&](SettingsStore& st) { st.writeString("lastLoadSavePath", theirFolder, 0); }, "sz:" + theirFolder},
    };
    for (const auto& c : cases) {
        for (const bool other : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (other ? ", another process storing it meanwhile" : ", alone"));
            c.start();
            // The loaders read theirs as the program's audio client starts.
            readImportSettings(store());
            if (other) {
                ASSERT_EQ(inAnotherProcess([&] {
                              sandbox.restart();
                              SettingsStore theirs;
                              theirs.open(kRegistryName);
                              c.meanwhile(theirs);
                              return std::to_string(theirs.flush());
                          }),
                          "0");
            }
            ASSERT_EQ(saveSettings(), "");
            EXPECT_EQ(storedInFile(file, c.name), other ? c.kept : c.alone);
        }
    }

    // What the program changed is stored over what was stored meanwhile,
    // also where it filled in the value; so is a value changed back to
    // what the program filled in, after a save stored another.
    startWithStored([](SettingsStore& st) { st.writeInt("pedalMode", 9, 0); });
    ASSERT_EQ(inAnotherProcess([&] {
                  sandbox.restart();
                  SettingsStore theirs;
                  theirs.open(kRegistryName);
                  theirs.writeString("ContentDir", theirLibrary, 0);
                  return std::to_string(theirs.flush());
              }),
              "0");
    appSettings().contentDir = "/home/me/Mine/";
    appSettings().pedalMode = 2;
    ASSERT_EQ(saveSettings(), "");
    EXPECT_EQ(storedInFile(file, "ContentDir"), "sz:/home/me/Mine/");
    EXPECT_EQ(storedInFile(file, "pedalMode"), "dword:2");
    appSettings().pedalMode = 4;
    ASSERT_EQ(saveSettings(), "");
    EXPECT_EQ(storedInFile(file, "pedalMode"), "dword:4");
}

// A save that a file where the settings folder belongs stops names that
// file, and says that no settings file was written where there is none.
TEST_F(AppSettingsTest, ASaveStoppedByAFileWhereTheSettingsFolderBelongsNamesIt)
{
    destroySettingsStore();
    std::filesystem::remove_all(sandbox.userFolder());
    std::ofstream(sandbox.userFolder()) << "not a folder";
    sandbox.restart();
    createSettingsStore(kRegistryName);
    loadSettings();
    appSettings().defaultRootKey = 72;
    EXPECT_EQ(saveSettings(), "The settings could not be saved: " + sandbox.userFolder()
                                  + ": Not a directory.\nThe settings file " + sandbox.userFile() + " was not written.");
    std::filesystem::remove(sandbox.userFolder());
}

// A save the file system refuses is told, with its cause, and leaves the
// settings file as it was.
TEST_F(AppSettingsTest, ASaveThatFailsIsToldAndLeavesTheFileAsItWas)
{
    favouritesTree().root.addChild(String("My drums"));
    ASSERT_EQ(saveSettings(), "");
    const std::string before = readWhole(sandbox.userFile());
    appSettings().defaultRootKey = 72;
    std::string told;
    {
        FileSizeLimit full(100);
        ASSERT_TRUE(full.active());
        told = saveSettings();
    }
    EXPECT_EQ(told, "The settings could not be saved: " + std::system_category().message(EFBIG)
                        + ".\nThe settings file " + sandbox.userFile() + " was left as it was.");
    EXPECT_EQ(readWhole(sandbox.userFile()), before);
    for (const auto& entry : std::filesystem::directory_iterator(sandbox.userFolder()))
        EXPECT_EQ(entry.path().filename(), "user.reg");
}

// A quit whose save waited for the settings' lock in vain (another process
// holds it far longer than a save takes) tells that the file was left as
// it was, and the rest of the quit stores nothing of it either, whenever
// the lock is let go: it waits once, and what it told is what the file
// holds.
TEST_F(AppSettingsTest, ASaveThatWaitedForTheLockInVainIsToldAndNothingOfItIsStoredLater)
{
    ASSERT_EQ(saveSettings(), "");
    const std::string before = readWhole(sandbox.userFile());
    const std::string lockFile = sandbox.userFile() + ".lock";
    const int lock = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    appSettings().defaultRootKey = 72;
    favouritesTree().root.addChild(String("My drums"));
    EXPECT_EQ(saveSettings(), "The settings could not be saved: another process holding " + lockFile
                                  + " did not let go of it within 5 seconds.\nThe settings file " + sandbox.userFile()
                                  + " was left as it was.");
    ::close(lock);
    // The rest of the program's quit.
    freeSettingLists();
    destroySettingsStore();
    EXPECT_EQ(readWhole(sandbox.userFile()), before);
    restart();
    EXPECT_EQ(appSettings().defaultRootKey, 60);
}

// A damaged settings file whose junk lies inside the program's own key
// before the user's favourites, past the bound of a read: the favourites
// are read all the same, and the save after it stores them, without the
// junk.
TEST_F(AppSettingsTest, FavouritesBehindJunkInTheProgramsKeyAreKept)
{
    const std::string header = "; Quellwerk registry hive, format 1\n[" + kUserKeyPath + "]\n";
    std::string junkValues;
    for (int k = 0; k < 5300; ++k)
        junkValues += "\"junk" + std::to_string(k) + "\"=sz:\"" + std::string(200, 'j') + "\"\n";
    std::string junkKeys;
    for (int k = 0; k < 5000; ++k)
        junkKeys += "[" + kUserKeyPath + "\\junk" + std::to_string(k) + "]\n";
    const std::string favourites = "[" + kUserKeyPath
                                   + "\\favourites]\n\"isInitialized\"=dword:00000001\n\"0000fav\"=sz:\"<anchor>\"\n"
                                     "\"0000fav.0000\"=sz:\"0001\"\n\"0001fav\"=sz:\"Their drums\"\n";
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"junk values", header + junkValues + favourites},
        {"junk keys", header + junkKeys + favourites},
    };
    const std::string file = sandbox.userFile();
    const auto folders = [] {
        std::string names;
        for (const auto& folder : favouritesTree().root.children)
            names += std::string(folder->name.c_str()) + "\n";
        return names;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startWithFile(c.text);
        EXPECT_TRUE(settingsFileWasDamaged());
        EXPECT_EQ(folders(), "Their drums\n");
        EXPECT_EQ(saveSettings(), "");
        EXPECT_EQ(readWhole(file).find("junk"), std::string::npos);

        restart();
        EXPECT_FALSE(settingsFileWasDamaged());
        EXPECT_EQ(folders(), "Their drums\n");
    }
}

// No writer stores a streaming size or count below zero: such a value is
// damage, told as a damaged file is, and the file is kept; the streamer
// takes the values it takes for any size outside its range.
TEST_F(AppSettingsTest, NegativeStreamingValuesAreDamage)
{
    const struct {
        const char* name;
        int32_t value;
    } cases[] = {
        {"bufferSizeVoiceHSX", -1},
        {"bufferSizeVoiceHSX", INT32_MIN},
        {"bufferSizeHSX", -5},
        {"bufferSizeHSX", INT32_MIN},
        {"numVoicesHSX", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.value));
        destroySettingsStore();
        std::filesystem::remove(sandbox.userFile());
        std::filesystem::remove(sandbox.userFile() + ".damaged");
        sandbox.restart();
        createSettingsStore(kRegistryName);
        store().writeInt("bufferSizeVoiceHSX", 20 * kStreamSizeUnit, 0);
        store().writeInt("bufferSizeHSX", 10 * kStreamSizeUnit, 0);
        store().writeInt("numVoicesHSX", 100, 0);
        store().writeInt(c.name, c.value, 0);
        store().flush();
        const std::string stored = readWhole(sandbox.userFile());
        restart();
        EXPECT_TRUE(settingsFileWasDamaged());
        EXPECT_EQ(damagedSettingsCopy(), sandbox.userFile() + ".damaged");
        EXPECT_TRUE(streamingSettingsReduced().empty()) << streamingSettingsReduced();
        const StreamingSettings streamer = readStoredStreamingSettings(store());
        EXPECT_EQ(appSettings().bufferSizeVoiceHSX, streamer.windowBytes);
        EXPECT_EQ(appSettings().bufferSizeHSX, streamer.preloadBytes);
        EXPECT_EQ(appSettings().numVoicesHSX, streamer.voices);

        saveSettings();
        EXPECT_EQ(readWhole(sandbox.userFile() + ".damaged"), stored);
        restart();
        EXPECT_FALSE(settingsFileWasDamaged());
    }
    // Nor is the machine's file the user's to be told about.
    destroySettingsStore();
    std::filesystem::remove(sandbox.userFile());
    sandbox.restart();
    createSettingsStore(kRegistryName);
    store().writeInt("bufferSizeVoiceHSX", -1, 1);
    loadSettings();
    EXPECT_FALSE(settingsFileWasDamaged());
}

// The range is held in octaves and stored in semitones: the save stores the
// nearest semitone, whether arithmetic left the octaves a hair below or
// above it.
TEST_F(AppSettingsTest, ThePitchBendRangeIsStoredAsTheNearestSemitone)
{
    const float sevenSemitones = 7.0f / 12.0f;
    const float fortyEight = 48.0f / 12.0f;
    const struct {
        float octaves;
        int32_t stored;
    } cases[] = {
        {0.0f, 0},
        {sevenSemitones, 7},
        {std::nextafter(sevenSemitones, 0.0f), 7},
        {std::nextafter(sevenSemitones, 1.0f), 7},
        {6.6f / 12.0f, 7},
        {6.4f / 12.0f, 6},
        {std::nextafter(fortyEight, 0.0f), 48},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.octaves);
        appSettings().pitchBendRangeOctaves = c.octaves;
        saveSettings();
        int32_t stored = -1;
        store().readInt("pitchBendRange", -1, stored, SettingsScope::User);
        EXPECT_EQ(stored, c.stored);
    }
}

// The library never vanishes with its setting: wherever the setting cannot
// be read, the library is the default folder, the one the library tool fills.
TEST_F(AppSettingsTest, ALibraryFolderThatCannotBeReadIsTheDefaultOne)
{
    EnvironmentScope data({{"XDG_DATA_HOME", "/srv/data"}});
    const std::string fallback = "/srv/data/Gustwhirler/Library/";
    const struct {
        const char* what;
        std::function<void(SettingsStore&)> store;
        std::string expected;
    } cases[] = {
        {"missing", [](SettingsStore&) {}, fallback},
        {"stored as not set by an older version", [](SettingsStore& st) { st.writeString("ContentDir", "[not set]", 0); },
         fallback},
        {"empty", [](SettingsStore& st) { st.writeString("ContentDir", "", 0); }, fallback},
        {"too long to be a path", [](SettingsStore& st) { st.writeString("ContentDir", std::string(5000, 'a'), 0); },
         fallback},
        {"a number", [](SettingsStore& st) { st.writeInt("ContentDir", 7, 0); }, fallback},
        {"the user's own", [](SettingsStore& st) { st.writeString("ContentDir", "/home/me/Sounds/", 0); },
         "/home/me/Sounds/"},
    };
    for (const auto& c : cases) {
        destroySettingsStore();
        std::filesystem::remove(sandbox.userFile());
        sandbox.restart();
        createSettingsStore(kRegistryName);
        c.store(store());
        loadSettings();
        EXPECT_EQ(appSettings().contentDir, c.expected) << c.what;
    }
    // The settings file cut before the setting.
    destroySettingsStore();
    std::ofstream(sandbox.userFile(), std::ios::trunc) << "; Quellwerk registry hive, format 1\n[Software\\Quel";
    sandbox.restart();
    createSettingsStore(kRegistryName);
    loadSettings();
    EXPECT_TRUE(settingsFileWasDamaged());
    EXPECT_EQ(appSettings().contentDir, fallback);
    EXPECT_EQ(damagedSettingsCopy(), sandbox.userFile() + ".damaged");
    // Without a data folder there is no default.
    {
        EnvironmentScope none({{"XDG_DATA_HOME", std::nullopt}, {"HOME", std::nullopt}});
        loadSettings();
        EXPECT_EQ(appSettings().contentDir, AppSettings::kContentDirNotSet);
    }
}

TEST_F(AppSettingsTest, TheMasterTuneIsHeldAsAFactorAndStoredInTenthsOfACent)
{
    const struct {
        int32_t setting;
        double cents;
    } cases[] = {{2000, 0.0}, {3200, 120.0}, {800, -120.0}, {0, -200.0}, {4000, 200.0}};
    for (const auto& c : cases) {
        setMasterTuneFromSetting(c.setting);
        EXPECT_NEAR(appSettings().masterTuneFactor, std::exp2(c.cents / 1200.0), 1e-6) << c.setting;
        EXPECT_EQ(masterTuneSettingValue(), c.setting);
    }
    // Halves round away from zero; a factor beyond the range is stored at its end.
    appSettings().masterTuneFactor = float(std::exp2(-0.55 / 12000.0));
    EXPECT_EQ(masterTuneSettingValue(), 1999);
    appSettings().masterTuneFactor = 4.0f;
    EXPECT_EQ(masterTuneSettingValue(), 4000);
    appSettings().masterTuneFactor = 0.0f;
    EXPECT_EQ(masterTuneSettingValue(), 0);
}

TEST_F(AppSettingsTest, TheLibraryFolderIsAlwaysAFolderWithTheContentFileInIt)
{
    LocationPath chosen;
    chosen.parseNative("/home/me/Library", kStyleNative);
    ASSERT_TRUE(chosen.isFile());
    setLibraryFolder(chosen);
    EXPECT_EQ(appSettings().contentDir, "/home/me/Library/");
    EXPECT_FALSE(libraryFolderPath().isFile());
    EXPECT_STREQ(libraryContainerPath().toNativeText().c_str(), "/home/me/Library/Gustwhirler_Lib_part1.qzs");
    EXPECT_STREQ(libraryContentFilePath().toNativeText().c_str(), "Gustwhirler_Lib_part1.qzs");
    // A folder stored by hand without its separator counts as a folder too.
    appSettings().contentDir = "/srv/lib";
    EXPECT_STREQ(libraryContainerPath().toNativeText().c_str(), "/srv/lib/Gustwhirler_Lib_part1.qzs");
    appSettings().installDir = "/opt/gw";
    EXPECT_STREQ(installDefaultFolderPath().toNativeText().c_str(), "/opt/gw/default/");
}

TEST_F(AppSettingsTest, TheEngineAndTheLoadersReceiveEverySettingTheyFollow)
{
    std::unique_ptr<Engine> engine = Engine::create(44100);
    ASSERT_NE(engine, nullptr);
    EngineEditor editor(*engine);
    using Change = std::function<void(AppSettings&)>;
    using Check = std::function<bool(EngineEditor&)>;
    const struct {
        const char* what;
        Change change;
        Check received;
    } cases[] = {
        {"pedalMode", [](AppSettings& s) { s.pedalMode = 2; },
         [](EngineEditor& e) { return EngineTestPeer::pedalMode(e.engine()) == 2; }},
        {"previewVolume", [](AppSettings& s) { s.previewVolume = 600; },
         [](EngineEditor& e) { return std::fabs(EngineTestPeer::previewGain(e.engine()) - 0.5f) < 1e-6f; }},
        {"cpuThrottleThreshold", [](AppSettings& s) { s.cpuThrottleThreshold = 70; },
         [](EngineEditor& e) { return EngineTestPeer::cpuThrottleThreshold(e.engine()) == 70; }},
        {"localOff", [](AppSettings& s) { s.localOff = true; },
         [](EngineEditor& e) { return EngineTestPeer::localOff(e.engine()); }},
        {"midiClockOut", [](AppSettings& s) { s.midiClockOut = true; },
         [](EngineEditor& e) { return e.engine().transport().clockOutput(); }},
        {"masterTune", [](AppSettings&) { setMasterTuneFromSetting(3000); },
         [](EngineEditor& e) {
             return std::fabs(EngineTestPeer::masterTuneFactor(e.engine()) - std::exp2(1.0f / 12.0f)) < 1e-6f;
         }},
        {"useStdCCs", [](AppSettings& s) { s.useStdCCs = true; },
         [](EngineEditor& e) { return e.patchFiles().useStdCCs(); }},
        {"inflateSamplesTo32Bit", [](AppSettings& s) { s.inflateSamplesTo32Bit = true; },
         [](EngineEditor& e) { return e.patchFiles().inflateSamplesTo32Bit(); }},
        {"skipBypassedModules off", [](AppSettings& s) { s.skipBypassedModules = false; },
         [](EngineEditor& e) { return !e.patchFiles().skipBypassedModules(); }},
        {"autoCombineImportedSamples", [](AppSettings& s) { s.autoCombineImportedSamples = false; },
         [](EngineEditor&) { return !importSettings().combineStereo; }},
        {"autoMuteNewInstrument", [](AppSettings& s) { s.autoMuteNewInstrument = true; },
         [](EngineEditor&) { return importSettings().autoMuteNewInstrument; }},
        {"numAutomatableParameters", [](AppSettings& s) { s.numAutomatableParameters = 0; },
         [](EngineEditor& e) { return e.patchFiles().automatableParameters() == 0; }},
        {"ContentDir", [](AppSettings& s) { s.contentDir = "/srv/library"; },
         [](EngineEditor&) { return std::string(importSettings().libraryFolder.toNativeText().c_str()) == "/srv/library/"; }},
        {"InstallDir", [](AppSettings& s) { s.installDir = "/opt/gw"; },
         [](EngineEditor&) {
             return importSettings().quickSearchDatabase.equals(QuickSearch::databasePath(String("/opt/gw")), true);
         }},
        {"activateHSXOnLoad_Tambrel", [](AppSettings& s) { s.activateHSXOnLoad[kHsxDrumKit] = true; },
         [](EngineEditor&) { return HsxSettings::activateOnLoad[kHsxDrumKit].load(); }},
        {"bufferSizeHSX", [](AppSettings& s) { s.bufferSizeHSX = 2 * AppSettings::kStreamBufferUnit; },
         [](EngineEditor&) { return HsxSettings::bufferSizeHSX.load() == 2 * AppSettings::kStreamBufferUnit; }},
        {"enableHSX", [](AppSettings& s) { s.enableHSX = true; },
         [](EngineEditor& e) { return e.engine().streamer().enabled() && HsxSettings::enableHSX.load(); }},
        // The window is the larger of the two sizes, whichever it is.
        {"a window larger than the preload", [](AppSettings& s) {
             s.enableHSX = true;
             s.bufferSizeHSX = 3 * AppSettings::kStreamBufferUnit;
             s.bufferSizeVoiceHSX = 5 * AppSettings::kStreamBufferUnit;
         },
         [](EngineEditor& e) { return e.engine().streamer().settings().windowBytes == 5 * AppSettings::kStreamBufferUnit; }},
        {"a preload larger than the window", [](AppSettings& s) {
             s.enableHSX = true;
             s.bufferSizeHSX = 5 * AppSettings::kStreamBufferUnit;
             s.bufferSizeVoiceHSX = 3 * AppSettings::kStreamBufferUnit;
         },
         [](EngineEditor& e) { return e.engine().streamer().settings().windowBytes == 5 * AppSettings::kStreamBufferUnit; }},
        {"numVoicesHSX while streaming", [](AppSettings& s) {
             s.enableHSX = true;
             s.numVoicesHSX = 16;
         },
         [](EngineEditor& e) { return e.engine().streamer().enabled() && e.engine().streamer().settings().voices == 16; }},
    };
    for (const auto& c : cases) {
        loadSettings();
        applySettingsToEngine(editor);
        EXPECT_FALSE(c.received(editor)) << c.what << " before the change";
        c.change(appSettings());
        applySettingsToEngine(editor);
        EXPECT_TRUE(c.received(editor)) << c.what;
    }
    // The library folder never set is the default one; without a data
    // folder there is none, and no place to search.
    loadSettings();
    applySettingsToEngine(editor);
    EXPECT_STREQ(importSettings().libraryFolder.toNativeText().c_str(), defaultLibraryFolder().c_str());
    EnvironmentScope noData({{"XDG_DATA_HOME", std::nullopt}, {"HOME", std::nullopt}});
    loadSettings();
    applySettingsToEngine(editor);
    EXPECT_TRUE(importSettings().libraryFolder.isEmpty());
}
