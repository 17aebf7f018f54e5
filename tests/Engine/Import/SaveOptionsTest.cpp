#include "Engine/Import/SaveOptions.h"

#include <gtest/gtest.h>

namespace {

// Every test starts from the start-up defaults and leaves them behind.
struct SaveOptionsTest : testing::Test {
    SaveOptionsTest() { SaveOptions::setRemembered(SaveOptions::kDefaultSaveMode, SaveOptions::kDefaultAbsolutePaths); }
    ~SaveOptionsTest() override
    {
        SaveOptions::setRemembered(SaveOptions::kDefaultSaveMode, SaveOptions::kDefaultAbsolutePaths);
    }
};

} // namespace

TEST_F(SaveOptionsTest, FreshRecordHasDefaultsAndRememberedChoices)
{
    const SaveOptions options;
    EXPECT_EQ(options.saveMode, SaveOptions::kPatchAndSamples);
    EXPECT_TRUE(options.absoluteSamplePaths);
    EXPECT_EQ(options.kind, 0);
    EXPECT_FALSE(options.samplesRequired || options.patchOnlyRequired || options.keepExistingSamples
                 || options.noRemember);
    EXPECT_TRUE(options.resultPath.isEmpty());
    EXPECT_EQ(options.ownerWindow, nullptr);
}

TEST_F(SaveOptionsTest, RememberCarriesChoicesToTheNextRecord)
{
    SaveOptions chosen;
    chosen.saveMode = SaveOptions::kMonolith;
    chosen.absoluteSamplePaths = false;
    chosen.remember();
    const SaveOptions next;
    EXPECT_EQ(next.saveMode, SaveOptions::kMonolith);
    EXPECT_FALSE(next.absoluteSamplePaths);
}

TEST_F(SaveOptionsTest, NoRememberLeavesTheEarlierChoice)
{
    SaveOptions chosen;
    chosen.saveMode = SaveOptions::kPatchOnly;
    chosen.noRemember = true;
    chosen.remember();
    EXPECT_EQ(SaveOptions().saveMode, SaveOptions::kPatchAndSamples);
}
