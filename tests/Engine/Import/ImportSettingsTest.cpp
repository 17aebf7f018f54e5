#include "Engine/Import/ImportSettings.h"
#include "Engine/Samples/StreamingExtension.h"
#include "support/MemorySettings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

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
    MemorySettings store;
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
    MemorySettings store;
    store.ints["autoCombineImportedSamples"] = 0;
    store.ints["bufferSizeHSX"] = 49152;
    store.ints["activateHSXOnLoad_AKAI"] = 1;
    store.ints["activateHSXOnLoad_Halion"] = 0;
    store.texts["lastLoadSavePath"] = "/media/library/";
    readImportSettings(store);
    EXPECT_FALSE(importSettings().combineStereo);
    EXPECT_EQ(importSettings().initialFolder(), "/media/library/");
    EXPECT_EQ(hsxBufferSize(), 49152);
    EXPECT_TRUE(hsxActivateOnLoad(kHsxAkai));
    EXPECT_FALSE(hsxActivateOnLoad(kHsxHalion));

    // The '@' form names the same folder.
    MemorySettings encoded;
    encoded.texts["lastLoadSavePath"] = importSettings().lastLoadSavePath.encode().c_str();
    importSettings().lastLoadSavePath.clear();
    readImportSettings(encoded);
    EXPECT_EQ(importSettings().initialFolder(), "/media/library/");

    // With streaming switched off no format streams on load.
    store.ints["enableHSX"] = 0;
    readImportSettings(store);
    EXPECT_FALSE(hsxActivateOnLoad(kHsxAkai));
    EXPECT_EQ(hsxBufferSize(), 0);
}
