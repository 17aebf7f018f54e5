/*
 * Tests the record behind a save or open dialog: what a new one starts with, which dialog its kind
 * brings up and what a run hands back. The save mode and the absolute-paths flag are remembered in
 * static state that a new record starts from, so one record's choice shows in the next. No real
 * dialog opens: a scripted provider is given its answer before each run and keeps the requests,
 * which the tests then inspect. The last tests cover how a sample sub-folder is named and browsed
 * for.
 */
#include "Engine/Import/SaveOptions.h"
#include "platform/FileDialogs.h"

#include <gtest/gtest.h>

namespace {

// Every test starts from the start-up defaults and leaves them behind.
struct SaveOptionsTest : testing::Test {
    SaveOptionsTest() { SaveOptions::setRemembered(SaveOptions::kDefaultSaveMode, SaveOptions::kDefaultAbsolutePaths); }
    ~SaveOptionsTest() override
    {
        // Runs even after a failed ASSERT, which only returns from the test body, so a test that
        // stops half-way hands no changed choice to the next one.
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
    // Joined with "or", so a single flag that starts out set is enough to fail the check.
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
    // The remembered choices enter a record when it is constructed, so this one has to be made
    // after remember().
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
    // The temporary record is a probe: it would hold kPatchOnly if remember() had ignored
    // noRemember.
    EXPECT_EQ(SaveOptions().saveMode, SaveOptions::kPatchAndSamples);
}

namespace {

struct SaveOptionsRunTest : SaveOptionsTest {
    // Declared before scope, which is built from it: members are destroyed in reverse order, so
    // the scope ends while the provider still exists.
    platform::ScriptedFileDialogs dialogs;
    platform::FileDialogProviderScope scope{dialogs};
};

} // namespace

TEST_F(SaveOptionsRunTest, KindsChooseTheDialogAndItsFilter)
{
    // The saving kinds expect a default extension, the opening kinds an empty one. Order matters
    // too: the check behind the loop finds the sample types of kind 6 as request 3.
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
        // Each run adds its request at the end, so back() is the one just shown.
        const platform::FileDialogRequest& shown = dialogs.fileRequests.back();
        EXPECT_EQ(shown.mode, c.mode) << c.kind;
        EXPECT_EQ(shown.title, c.title) << c.kind;
        EXPECT_EQ(shown.defaultExtension, c.extension) << c.kind;
        EXPECT_EQ(shown.fileName, "Name");
        EXPECT_EQ(shown.initialFolder, "/start/");
        // An ASSERT, because the description check below reads element 0 and needs one to be
        // there.
        ASSERT_FALSE(shown.filters().empty()) << c.kind;
        EXPECT_EQ(shown.filters()[0].description, c.firstDescription) << c.kind;
    }
    EXPECT_EQ(dialogs.fileRequests[3].filters().size(), 7u) << "the sample types";
    EXPECT_TRUE(dialogs.folderRequests.empty());
}

TEST_F(SaveOptionsRunTest, AFileChoiceIsRememberedUnlessTheRecordSaysNot)
{
    SaveOptions chosen;
    // The same record goes through three runs with this mode, so only the way a run ends and
    // noRemember differ. Cancelled, or accepted with noRemember, the remembered mode stays
    // kPatchAndSamples; accepted without it, the mode becomes kPatchOnly, though the test itself
    // never calls remember().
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
    // Differs from the default on purpose: were a folder run to remember its record, the probe
    // below would find kMonolith.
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
    // resultPath still holds "/other" from the run before, so finding it empty afterwards shows
    // that a cancelled run clears it.
    dialogs.answerCancelled();
    EXPECT_FALSE(options.run(String()));
    EXPECT_TRUE(options.resultPath.isEmpty());
}

TEST_F(SaveOptionsRunTest, TheSaveModeQuestionFollowsTheFileOfKindsZeroAndTwoAndMayCancel)
{
    std::vector<std::pair<int32_t, std::string>> asked;
    bool answer = true;
    // The question is static state, and its lambda refers to asked and answer on this stack.
    // Declared after both, this guard is destroyed before them and removes the question in time,
    // also when an ASSERT leaves the test early.
    struct QuestionScope {
        ~QuestionScope() { SaveOptions::setSaveModeQuestion({}); }
    } questionScope;
    SaveOptions::setSaveModeQuestion([&](SaveOptions& request, const std::string& folder) {
              asked.emplace_back(request.kind, folder);
              request.saveMode = SaveOptions::kPatchOnly;
              request.absoluteSamplePaths = false;
              return answer;
          });
    // Five runs, but two questions: kinds 1, 3 and 4 succeed without one. The question gets the
    // folder of the chosen file with its closing slash, here "/music/patches/".
    for (int32_t kind : {0, 1, 2, 3, 4}) {
        dialogs.answerPath("/music/patches/Piano.qzi");
        SaveOptions request;
        request.kind = kind;
        EXPECT_TRUE(request.run(String("Piano")));
    }
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], std::make_pair(int32_t{0}, std::string("/music/patches/")));
    EXPECT_EQ(asked[1].first, 2);
    // The mode chosen there is what the next request starts with.
    EXPECT_EQ(SaveOptions().saveMode, SaveOptions::kPatchOnly);
    EXPECT_FALSE(SaveOptions().absoluteSamplePaths);

    // Cancelled there: nothing chosen, nothing remembered.
    SaveOptions::setRemembered(SaveOptions::kPatchAndSamples, true);
    // The lambda sees this change through its reference. It still writes kPatchOnly into the
    // request before refusing, so the last check would notice if that mode were remembered.
    answer = false;
    dialogs.answerPath("/music/patches/Piano.qzi");
    SaveOptions request;
    EXPECT_FALSE(request.run(String("Piano")));
    EXPECT_TRUE(request.resultPath.isEmpty());
    EXPECT_EQ(SaveOptions().saveMode, SaveOptions::kPatchAndSamples);
}

TEST(SaveOptionsSubfolderTest, TheFieldsTextBecomesOneSafeFolderName)
{
    // Each unsuitable character becomes one underscore, dots included, so the length stays the
    // same. Only the exact text "<use default>" stands for no sub-folder; with a blank in front it
    // is handled as a name like any other.
    const struct {
        const char* field;
        const char* folder;
    } cases[] = {
        {"<use default>", ""},
        {"", ""},
        {"Drums", "Drums"},
        {"my.samples", "my_samples"},
        {"kit/snares", "kit_snares"},
        {"a\\b:c*d?e\"f<g>h|i", "a_b_c_d_e_f_g_h_i"},
        {" <use default>", " _use default_"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(SaveOptions::sampleSubfolderFrom(String(c.field)).c_str(), c.folder) << c.field;
}

TEST(SaveOptionsSubfolderTest, TheBrowsersAnswerIsThePartBelowTheRoot)
{
    // A closing slash on either path changes nothing. An empty root leaves the chosen path whole,
    // while the root "/" takes off just the leading slash.
    const struct {
        const char* chosen;
        const char* root;
        const char* answer;
    } cases[] = {
        {"/music/patches/kit", "/music/patches", "kit"},
        {"/music/patches/kit", "/music/patches/", "kit"},
        {"/music/patches/kit/snares", "/music/patches", "kit/snares"},
        {"/music/patches", "/music/patches/", ""},
        {"/music/patches/", "/music/patches", ""},
        // Outside the root, or a folder whose name only begins like it: no
        // sub-folder can be made of it.
        {"/music/other", "/music/patches", ""},
        {"/music/patches2", "/music/patches", ""},
        {"/music", "/music/patches", ""},
        {"/srv/x", "", "/srv/x"},
        {"/srv/x", "/", "srv/x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SaveOptions::relativeToRoot(c.chosen, c.root), c.answer) << c.chosen << " under " << c.root;
}

TEST_F(SaveOptionsRunTest, BrowsingForTheSubfolderStartsAtTheSaveFolder)
{
    dialogs.answerPath("/music/patches/kit/snares");
    // The folder passed in serves twice: it reaches the dialog unchanged, closing slash included,
    // and it is the root that is cut from the chosen path.
    EXPECT_STREQ(SaveOptions::browseForFolder(nullptr, String("/music/patches/"), "select sample sub-directory").c_str(),
                 "kit/snares");
    ASSERT_EQ(dialogs.folderRequests.size(), 1u);
    EXPECT_EQ(dialogs.folderRequests[0].startFolder, "/music/patches/");
    EXPECT_EQ(dialogs.folderRequests[0].title, "select sample sub-directory");
    dialogs.answerCancelled();
    EXPECT_TRUE(SaveOptions::browseForFolder(nullptr, String("/music/patches/"), "t").isEmpty());
}
