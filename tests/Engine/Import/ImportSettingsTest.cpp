#include "Engine/Import/ImportSettings.h"
#include "Engine/Samples/StreamingExtension.h"
#include "gp/SettingsStore.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// A store holding the values a test puts in; everything else reads as absent.
class MapSettings : public SettingsStoreBase {
public:
    std::map<std::string, int32_t> words;
    std::map<std::string, std::string> texts;

    bool readFloat(const char*, float d, float& out, SettingsScope) override { return out = d, false; }
    bool readBool(const char* name, int32_t d, int32_t& out, SettingsScope scope) override
    {
        return readInt(name, d, out, scope);
    }
    bool readInt(const char* name, int32_t d, int32_t& out, SettingsScope) override
    {
        const auto found = words.find(name);
        out = found == words.end() ? d : found->second;
        return found != words.end();
    }
    bool readString(const char* name, const char* d, std::string& out, SettingsScope) override
    {
        const auto found = texts.find(name);
        out = found == texts.end() ? d : found->second;
        return found != texts.end();
    }
    bool writeFloat(const char*, float, int) override { return true; }
    bool writeBool(const char*, int32_t, int) override { return true; }
    bool writeInt(const char*, int32_t, int) override { return true; }
    bool writeString(const char*, const std::string&, int) override { return true; }
    bool deleteValue(const char*, int) override { return true; }
    bool deleteKey(const char*, int) override { return true; }
    int reservedQuery(int32_t) override { return 0; }
    int flush() override { return 0; }
};

// Puts the process's settings back as they were.
class SettingsRestore {
public:
    SettingsRestore() : mImport(importSettings()), mEnable(HsxSettings::enableHSX), mBuffer(HsxSettings::bufferSizeHSX)
    {
        for (int f = 0; f < kHsxFormatCount; ++f)
            mActivate[f] = HsxSettings::activateOnLoad[f];
    }
    ~SettingsRestore()
    {
        importSettings() = mImport;
        HsxSettings::enableHSX = mEnable;
        HsxSettings::bufferSizeHSX = mBuffer;
        for (int f = 0; f < kHsxFormatCount; ++f)
            HsxSettings::activateOnLoad[f] = mActivate[f];
    }

private:
    ImportSettings mImport;
    bool mEnable;
    int32_t mBuffer;
    bool mActivate[kHsxFormatCount] = {};
};

} // namespace

TEST(ImportSettings, AnEmptyStoreGivesTheDefaults)
{
    SettingsRestore restore;
    MapSettings store;
    readImportSettings(store);
    EXPECT_TRUE(importSettings().combineStereo);
    EXPECT_TRUE(importSettings().lastLoadSavePath.isEmpty());
    EXPECT_EQ(importSettings().initialFolder(), "");
    EXPECT_EQ(hsxBufferSize(), HsxSettings::kDefaultBufferSize);
    const bool expected[kHsxFormatCount] = {true, false, true, false, false, false, true, false};
    for (int f = 0; f < kHsxFormatCount; ++f)
        EXPECT_EQ(hsxActivateOnLoad(f), expected[f]) << HsxSettings::kActivateOnLoadNames[f];
    EXPECT_FALSE(hsxActivateOnLoad(-1));
    EXPECT_FALSE(hsxActivateOnLoad(kHsxFormatCount));
}

TEST(ImportSettings, StoredValuesReachTheImporters)
{
    SettingsRestore restore;
    MapSettings store;
    store.words["autoCombineImportedSamples"] = 0;
    store.words["bufferSizeHSX"] = 49152;
    store.words["activateHSXOnLoad_AKAI"] = 1;
    store.words["activateHSXOnLoad_Halion"] = 0;
    store.texts["lastLoadSavePath"] = "/media/library/";
    readImportSettings(store);
    EXPECT_FALSE(importSettings().combineStereo);
    EXPECT_EQ(importSettings().initialFolder(), "/media/library/");
    EXPECT_EQ(hsxBufferSize(), 49152);
    EXPECT_TRUE(hsxActivateOnLoad(kHsxAkai));
    EXPECT_FALSE(hsxActivateOnLoad(kHsxHalion));

    // The '@' form names the same folder.
    MapSettings encoded;
    encoded.texts["lastLoadSavePath"] = importSettings().lastLoadSavePath.encode().c_str();
    importSettings().lastLoadSavePath.clear();
    readImportSettings(encoded);
    EXPECT_EQ(importSettings().initialFolder(), "/media/library/");

    // With streaming switched off no format streams on load.
    store.words["enableHSX"] = 0;
    readImportSettings(store);
    EXPECT_FALSE(hsxActivateOnLoad(kHsxAkai));
    EXPECT_EQ(hsxBufferSize(), 0);
}
