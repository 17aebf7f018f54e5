#include "Engine/Import/SaveOptions.h"
#include "platform/FileDialogs.h"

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

namespace {

struct SaveOptionsRunTest : SaveOptionsTest {
    platform::ScriptedFileDialogs dialogs;
    platform::FileDialogProviderScope scope{dialogs};
};

} // namespace

TEST_F(SaveOptionsRunTest, KindsChooseTheDialogAndItsFilter)
{
    const struct {
        int32_t kind;
        platform::FileDialogMode mode;
        const char* title;
        const char* firstDescription;
        const char* extension;
    } cases[] = {
        {0, platform::FileDialogMode::Save, "Save Instrument", "Sarvind Instruments (*.qzi)", "qzi"},
        {2, platform::FileDialogMode::Save, "Save Multi-Instrument", "Sarvind Multi-Instruments (*.qzm)", "qzm"},
        {5, platform::FileDialogMode::Save, "Save MIDI file", "MIDI files (*.mid)", "mid"},
        {6, platform::FileDialogMode::Open, "Locate Sample", "All Sample Types", ""},
        {8, platform::FileDialogMode::Open, "", "SampleCell Instruments (*.ins)", ""},
        {11, platform::FileDialogMode::Open, "", "All Sarvind Patch Types (*.qzi / *.qzm)", ""},
    };
    for (const auto& c : cases) {
        SaveOptions options;
        options.kind = c.kind;
        options.initialFolder = String("/start/");
        dialogs.answerPath("/chosen/file");
        ASSERT_TRUE(options.run(String("Name"))) << c.kind;
        EXPECT_STREQ(options.resultPath.c_str(), "/chosen/file");
        const platform::FileDialogRequest& shown = dialogs.fileRequests.back();
        EXPECT_EQ(shown.mode, c.mode) << c.kind;
        EXPECT_EQ(shown.title, c.title) << c.kind;
        EXPECT_EQ(shown.defaultExtension, c.extension) << c.kind;
        EXPECT_EQ(shown.fileName, "Name");
        EXPECT_EQ(shown.initialFolder, "/start/");
        ASSERT_FALSE(shown.filters().empty()) << c.kind;
        EXPECT_EQ(shown.filters()[0].description, c.firstDescription) << c.kind;
    }
    EXPECT_EQ(dialogs.fileRequests[3].filters().size(), 7u) << "the sample types";
    EXPECT_TRUE(dialogs.folderRequests.empty());
}

TEST_F(SaveOptionsRunTest, AFileChoiceIsRememberedUnlessTheRecordSaysNot)
{
    SaveOptions chosen;
    chosen.saveMode = SaveOptions::kPatchOnly;
    dialogs.answerCancelled();
    EXPECT_FALSE(chosen.run(String("A")));
    EXPECT_TRUE(chosen.resultPath.isEmpty());
    EXPECT_EQ(SaveOptions().saveMode, SaveOptions::kPatchAndSamples) << "a cancelled run remembers nothing";

    chosen.noRemember = true;
    dialogs.answerPath("/a.qzi");
    EXPECT_TRUE(chosen.run(String("A")));
    EXPECT_EQ(SaveOptions().saveMode, SaveOptions::kPatchAndSamples);

    chosen.noRemember = false;
    dialogs.answerPath("/a.qzi");
    EXPECT_TRUE(chosen.run(String("A")));
    EXPECT_EQ(SaveOptions().saveMode, SaveOptions::kPatchOnly);
}

TEST_F(SaveOptionsRunTest, TheFolderBrowserTakesTheArgumentAsItsTitle)
{
    SaveOptions options;
    options.kind = SaveOptions::kFolderBrowser;
    options.saveMode = SaveOptions::kMonolith;
    options.initialFolder = String("/start");
    dialogs.answerPath("/target");
    ASSERT_TRUE(options.run(String()));
    EXPECT_STREQ(options.resultPath.c_str(), "/target");
    dialogs.answerPath("/other");
    ASSERT_TRUE(options.run(String("select destination folder")));
    ASSERT_EQ(dialogs.folderRequests.size(), 2u);
    EXPECT_EQ(dialogs.folderRequests[0].title, "select target folder");
    EXPECT_EQ(dialogs.folderRequests[0].startFolder, "/start");
    EXPECT_EQ(dialogs.folderRequests[1].title, "select destination folder");
    EXPECT_EQ(SaveOptions().saveMode, SaveOptions::kPatchAndSamples) << "a folder choice is not remembered";
    dialogs.answerCancelled();
    EXPECT_FALSE(options.run(String()));
    EXPECT_TRUE(options.resultPath.isEmpty());
}
