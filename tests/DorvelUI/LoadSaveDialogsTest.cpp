// The dialogs that loading and saving ask, headless: the progress window's
// values, cancel question and nesting, the missing-sample question's five
// answers and its box, and the save mode choices with their locks and the
// sample sub-folder.
#include "DorvelUI/Dialogs/MissingSampleDialog.h"
#include "DorvelUI/Dialogs/ProgressDialog.h"
#include "DorvelUI/Dialogs/SaveModeDialog.h"
#include "DorvelUI/Shell/StandaloneApplication.h"

#include "Engine/Import/SaveOptions.h"
#include "Engine/Patch/PatchSampleLoader.h"
#include "platform/FileDialogs.h"
#include "platform/ProgressWindows.h"
#include "platform/UserMessages.h"
#include "vgl/Label.h"
#include "vgl/ResourceCache.h"
#include "vgl/Switch.h"
#include "vgl/TextEdit.h"

#include <gtest/gtest.h>

using namespace dorvel;

namespace {

// Gives each test its own open resource context, from which the dialogs build their forms. As a
// fixture member it outlives the dialogs that a test body creates, and a fatal failure in SetUp
// keeps that body from running. The tests then press buttons by sending commit events to the form,
// and scripted messages and file dialogs answer in place of a user.
class LoadSaveDialogFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerApplicationKinds();
        ASSERT_TRUE(context.open(1, 1));
    }
    vgl::ResourceContext context;
};

// The cast is unchecked: the id must belong to a label that the form really has.
std::string labelTextOf(vgl::Form& form, int32_t id)
{
    return static_cast<vgl::Label*>(form.controlById(id))->look().text();
}

} // namespace

TEST_F(LoadSaveDialogFixture, ProgressShowsItsValuesOnlyWhenTheTimerRefreshes)
{
    // The heading is the prefix followed directly by the name, which is why the prefix brings its
    // own trailing space.
    ProgressDialog dialog(context, "/music/piano.qzi", true, "loading patch: ");
    EXPECT_EQ(labelTextOf(dialog.form(), ProgressForm::kHeadingLabel), "loading patch: /music/piano.qzi");
    // The result says whether the job was cancelled, not whether anything was drawn. The values
    // are only stored here, so the bar stays at 0 until refresh() shows 0.5 + 0.25 as 75.
    EXPECT_FALSE(dialog.update("sample one", 0.5f, 0.25f, false));
    EXPECT_EQ(dialog.barPosition(), 0);
    dialog.refresh();
    EXPECT_EQ(dialog.barPosition(), 75);
    EXPECT_EQ(labelTextOf(dialog.form(), ProgressForm::kStatusLabel), "sample one");

    // The bar is the sum of both parts in percent, cut to a whole number and held at 100: 0.999
    // gives 99, and 0.9 + 0.5 gives 100. A negative part keeps its earlier value, so the second
    // row depends on the first and the order of the rows matters.
    const struct {
        float progress, sub;
        int32_t position;
    } cases[] = {{0.999f, 0.0f, 99}, {-1.0f, -1.0f, 99}, {0.0f, 0.0f, 0}, {1.0f, 0.0f, 100}, {0.9f, 0.5f, 100}};
    for (const auto& c : cases) {
        dialog.update(nullptr, c.progress, c.sub, false);
        // An update marks the dialog as changed even when, as in the second row, it brings no new
        // value; refresh() clears the mark.
        EXPECT_TRUE(dialog.changed);
        dialog.refresh();
        EXPECT_FALSE(dialog.changed);
        EXPECT_EQ(dialog.barPosition(), c.position) << c.progress << " + " << c.sub;
    }
    // A null text keeps the status; a prefix stays whole before it.
    dialog.update(nullptr, -1.0f, -1.0f, false, "sample <");
    // The status is kept apart from its prefix, so the new prefix is joined to the text given by
    // the first update.
    dialog.refresh();
    EXPECT_EQ(labelTextOf(dialog.form(), ProgressForm::kStatusLabel), "sample <sample one");
}

TEST_F(LoadSaveDialogFixture, ALongStatusIsShortenedInTheMiddleAndThePrefixStaysWhole)
{
    ProgressDialog dialog(context, "job", true, "");
    // 330 characters: 18 of folders, 300 of filler and 12 of file name, so the cut has to fall in
    // the filler.
    const std::string path = "/a/very/long/path/" + std::string(300, 'x') + "/the-end.wav";
    dialog.update(path.c_str(), 0.1f, -1.0f, false, "loading sample <");
    dialog.refresh();
    const std::string shown = labelTextOf(dialog.form(), ProgressForm::kStatusLabel);
    // rfind with position 0 can match only at the start, so this checks that the text begins with
    // the prefix.
    EXPECT_EQ(shown.rfind("loading sample <", 0), 0u) << shown;
    EXPECT_NE(shown.find("..."), std::string::npos) << shown;
    EXPECT_EQ(shown.substr(shown.size() - 4), ".wav") << shown;
    // The text shown is shorter than the path alone, even though it also carries the 16 characters
    // of the prefix.
    EXPECT_LT(shown.size(), path.size());
}

TEST_F(LoadSaveDialogFixture, CancelIsAskedAndTheJobSeesItAtItsNextPumpingUpdate)
{
    ProgressDialog dialog(context, "job", true, "");
    {
        // Each script lives in its own block, so that it has ended before the next one is set up.
        platform::ScriptedUserMessages answers({"No"});
        dialog.form().onControlEvent(ProgressForm::kCancelButton, vgl::kCommit, nullptr);
        ASSERT_EQ(answers.shown().size(), 1u);
        EXPECT_EQ(answers.shown()[0].text, "Do you really want to cancel?");
        EXPECT_EQ(answers.shown()[0].buttons, (std::vector<std::string>{"Yes", "No"}));
    }
    // After a "No" even a pumping update lets the job go on.
    EXPECT_FALSE(dialog.update(nullptr, 0.1f, -1.0f, true));
    {
        platform::ScriptedUserMessages answers({"Yes"});
        dialog.form().onControlEvent(ProgressForm::kCancelButton, vgl::kCommit, nullptr);
    }
    // The "Yes" above is remembered, but an update that does not pump still returns false. A job
    // that passes false throughout would not learn of the cancel.
    EXPECT_FALSE(dialog.update(nullptr, 0.2f, -1.0f, false)) << "only a pumping update answers";
    EXPECT_TRUE(dialog.update(nullptr, 0.3f, -1.0f, true));
    // The answer is not used up by the first update that reports it: later pumping updates return
    // true as well.
    EXPECT_TRUE(dialog.update(nullptr, 0.4f, -1.0f, true));

    // A job that cannot be cancelled never asks.
    ProgressDialog fixed(context, "job", false, "");
    EXPECT_FALSE(fixed.form().controlById(ProgressForm::kCancelButton)->isEnabled());
    platform::ScriptedUserMessages answers({"Yes"});
    // Called directly, since the disabled button is not the only guard: askToCancel() itself must
    // refuse. The scripted "Yes" stays unused, and the job's next pumping update sees no cancel.
    fixed.askToCancel();
    EXPECT_TRUE(answers.shown().empty());
    EXPECT_FALSE(fixed.update(nullptr, 0.5f, -1.0f, true));
}

TEST_F(LoadSaveDialogFixture, NestedProgressDialogsKeepTheirOwnValuesWhicheverClosesFirst)
{
    // Held by pointers so that the outer dialog can be closed first, an order that plain local
    // variables could not give.
    auto outer = std::make_unique<ProgressDialog>(context, "outer", true, "");
    auto inner = std::make_unique<ProgressDialog>(context, "inner", true, "");
    ASSERT_EQ(ProgressDialog::openDialogs().size(), 2u);
    outer->update("outer step", 0.2f, -1.0f, false);
    inner->update("inner step", 0.75f, -1.0f, false);
    outer->refresh();
    inner->refresh();
    // The sub-progress of -1 leaves that part at its initial 0, so 0.2 alone gives 20, and the
    // inner dialog's 0.75 does not reach the outer bar.
    EXPECT_EQ(outer->barPosition(), 20);
    EXPECT_EQ(inner->barPosition(), 75);
    {
        platform::ScriptedUserMessages answers({"Yes"});
        outer->askToCancel();
    }
    // The question was put through the outer dialog, so the inner job must not see its answer.
    EXPECT_TRUE(outer->cancelled());
    EXPECT_FALSE(inner->cancelled());
    // Closed out of order: the list holds exactly the one still open.
    outer.reset();
    ASSERT_EQ(ProgressDialog::openDialogs().size(), 1u);
    EXPECT_EQ(ProgressDialog::openDialogs()[0], inner.get());
    // The remaining dialog has to go on working after the one opened before it is gone.
    inner->update("last", 1.0f, -1.0f, false);
    inner->refresh();
    EXPECT_EQ(inner->barPosition(), 100);
    inner.reset();
    EXPECT_TRUE(ProgressDialog::openDialogs().empty());
}

TEST_F(LoadSaveDialogFixture, TheProgressDialogsBecomeTheLoadersProgressWindows)
{
    // From here on platform::openProgressWindow() creates a ProgressDialog over this context. The
    // loader sees only the platform window, while the test reaches the same dialog through
    // openDialogs().
    installProgressDialogs(&context);
    {
        auto window = platform::openProgressWindow("/music/gm.sf2", true, "importing: ");
        ASSERT_NE(window, nullptr);
        ASSERT_EQ(ProgressDialog::openDialogs().size(), 1u);
        ProgressDialog& dialog = *ProgressDialog::openDialogs()[0];
        EXPECT_EQ(labelTextOf(dialog.form(), ProgressForm::kHeadingLabel), "importing: /music/gm.sf2");
        // The prefix sent with an update is not repeated in the status line: the label below shows
        // the bare "Piano C4".
        EXPECT_FALSE(window->update({"Piano C4", "importing: ", 0.5}));
        dialog.refresh();
        EXPECT_EQ(dialog.barPosition(), 50);
        EXPECT_EQ(labelTextOf(dialog.form(), ProgressForm::kStatusLabel), "Piano C4");
        platform::ScriptedUserMessages answers({"Yes"});
        dialog.askToCancel();
        // The cancel is reported by the very next update, so the window's updates must be pumping
        // ones; others would return false.
        EXPECT_TRUE(window->update({"Piano D4", "importing: ", 0.6}));
    }
    // Leaving the block destroyed the window, and that has to close its dialog too.
    EXPECT_TRUE(ProgressDialog::openDialogs().empty());
    // The context ends with this test, so the dialogs are uninstalled before it does. Opening a
    // window then gives null, which callers have to expect.
    installProgressDialogs(nullptr);
    EXPECT_EQ(platform::openProgressWindow("x", true, ""), nullptr);
}

TEST_F(LoadSaveDialogFixture, EachMissingSampleButtonGivesItsAnswer)
{
    // The five buttons map to the answers 1 to 5. Controls that do not end the question, such as
    // the box and the path field, map to 0.
    const struct {
        int32_t button;
        int32_t answer;
    } cases[] = {
        {MissingSampleForm::kIgnoreButton, 1}, {MissingSampleForm::kFindButton, 2},
        {MissingSampleForm::kAutoFindButton, 3}, {MissingSampleForm::kAbortButton, 4},
        {MissingSampleForm::kRetryButton, 5}, {MissingSampleForm::kNonInteractiveBox, 0},
        {MissingSampleForm::kSampleField, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MissingSampleDialog::answerOf(c.button), c.answer) << c.button;

    bool nonInteractive = false;
    // The flag belongs to the caller, and the dialog writes to it through the pointer, so it must
    // live as long as the dialog.
    MissingSampleDialog dialog(context, true, true, &nonInteractive);
    // Without a screen nothing can answer.
    EXPECT_EQ(dialog.run("/music/gone.wav", nullptr), 0);
    // run() has filled the form even though it could not show it, so the field and the buttons can
    // be tested afterwards.
    MissingSampleForm& form = dialog.form();
    EXPECT_EQ(static_cast<vgl::TextEdit*>(form.controlById(MissingSampleForm::kSampleField))->text(),
              "/music/gone.wav");
    for (const auto& c : cases) {
        if (c.answer == 0)
            continue;
        form.onControlEvent(c.button, vgl::kCommit, nullptr);
        // endedBy holds the id of the last button pressed, so one dialog can serve all five rows.
        EXPECT_EQ(MissingSampleDialog::answerOf(form.endedBy), c.answer);
    }
}

// A path longer than the field is shortened in the middle: the field shows
// the start of the folders and the missing file's name whole.
TEST_F(LoadSaveDialogFixture, AMissingSamplesLongPathShowsItsFileName)
{
    const std::string path = "/home/musician/Library/Instruments/Drums/Vintage Kits/Multisampled/Room Mics/"
                             "Far Left/Velocity Layers/Snare Rimshot 127 Round Robin 3.wav";
    MissingSampleDialog dialog(context, true, true, nullptr);
    dialog.run(path, nullptr);
    const auto* field = static_cast<vgl::TextEdit*>(dialog.form().controlById(MissingSampleForm::kSampleField));
    const std::string shown = field->text();
    // Measured in the field's own text width rather than in characters, since the fit depends on
    // the font.
    EXPECT_LE(field->textWidth(shown), field->availableWidth());
    EXPECT_EQ(shown.rfind("/home/mus", 0), 0u) << shown;
    EXPECT_NE(shown.find("...", 0), std::string::npos) << shown;
    const std::string name = "/Snare Rimshot 127 Round Robin 3.wav";
    // The name is compared together with its leading slash, so the cut must lie before the last
    // folder separator.
    EXPECT_EQ(shown.substr(shown.size() - name.size()), name) << shown;
}

TEST_F(LoadSaveDialogFixture, TheNonInteractiveBoxIsTakenAtOnceAndOnlyWithAutoFind)
{
    bool nonInteractive = false;
    MissingSampleDialog dialog(context, true, true, &nonInteractive);
    dialog.run("/music/gone.wav", nullptr);
    MissingSampleForm& form = dialog.form();
    auto* box = static_cast<vgl::Switch*>(form.controlById(MissingSampleForm::kNonInteractiveBox));
    EXPECT_TRUE(box->isEnabled());
    // Committing the box writes the caller's flag at once, without waiting for a button. That is
    // why the Abort that follows finds it set and leaves it so.
    box->setValue(1);
    form.onControlEvent(MissingSampleForm::kNonInteractiveBox, vgl::kCommit, nullptr);
    form.onControlEvent(MissingSampleForm::kAbortButton, vgl::kCommit, nullptr);
    EXPECT_TRUE(nonInteractive) << "Abort does not undo the box";

    // Starts as true to show that a locked box still displays the caller's flag: it is disabled,
    // yet its state is 1.
    bool untouched = true;
    MissingSampleDialog without(context, false, false, &untouched);
    without.run("/music/gone.wav", nullptr);
    EXPECT_FALSE(without.form().controlById(MissingSampleForm::kAutoFindButton)->isEnabled());
    EXPECT_FALSE(without.form().controlById(MissingSampleForm::kFindButton)->isEnabled());
    EXPECT_FALSE(without.form().controlById(MissingSampleForm::kNonInteractiveBox)->isEnabled());
    EXPECT_EQ(static_cast<vgl::Switch*>(without.form().controlById(MissingSampleForm::kNonInteractiveBox))->state(),
              1u);
}

TEST_F(LoadSaveDialogFixture, TheLoadersAskTheInstalledQuestionAndAnUnofferedAnswerIsIgnore)
{
    // A copy of what one call handed to the question. For the box only its presence is kept, as
    // the pointer need not outlive the call.
    struct Asked {
        std::string text;
        bool find, autoFind, box;
    };
    std::vector<Asked> asked;
    // The lambda captures this by reference, so changing it sets what the next call will answer.
    int answer = 0;
    // The installed question refers to local variables of this test. The scope is declared after
    // them and so destroyed before them, which removes the question first, also when an ASSERT
    // leaves early.
    struct QuestionScope {
        ~QuestionScope() { PatchSampleLoader::setMissingSampleQuestion({}); }
    } questionScope;
    PatchSampleLoader::setMissingSampleQuestion(
        [&](const std::string& text, bool find, bool autoFind, bool* box) {
            asked.push_back({text, find, autoFind, box != nullptr});
            return answer;
        });
    LocationPath gone;
    gone.parseNative("/music/gone.wav", kStyleNative);
    bool nonInteractive = false;
    // With everything offered, the answers 0 to 5 come back unchanged.
    for (int a = 0; a <= 5; ++a) {
        answer = a;
        EXPECT_EQ(PatchSampleLoader::askAboutMissingSample(gone, true, true, &nonInteractive), a);
    }
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked[0].text, "/music/gone.wav");
    EXPECT_TRUE(asked[0].box);
    // Find is answered although it was not offered, so the loader must turn it into Ignore instead
    // of acting on it.
    answer = PatchSampleLoader::kMissingFind;
    EXPECT_EQ(PatchSampleLoader::askAboutMissingSample(gone, false, false, &nonInteractive),
              PatchSampleLoader::kMissingIgnore);
    EXPECT_FALSE(asked.back().box) << "the box goes with Auto-Find";
    // A question that cannot be shown leaves it to the message box.
    answer = -1;
    // Unlike 0, which is passed on as it is, -1 makes the loader ask with a message box, and the
    // button text "Retry" is translated back into the loader's own answer.
    platform::ScriptedUserMessages answers({"Retry"});
    EXPECT_EQ(PatchSampleLoader::askAboutMissingSample(gone, true, true, &nonInteractive),
              PatchSampleLoader::kMissingRetry);
}

namespace {

// One row of the table below: two locks and the requested mode go in; the mode shown and four
// enabled states are expected to come out. Those states belong to the patch-only radio, the
// with-samples radio, the sub-folder controls and the absolute-path box.
struct SaveModeLocks {
    bool samplesRequired, patchOnlyRequired;
    int32_t mode;
    int32_t shown;
    bool patchOnly, withSamples, subfolder, absolute;
};

} // namespace

TEST_F(LoadSaveDialogFixture, TheLocksDecideWhatTheSaveModeShowsAndOffers)
{
    // A lock overrides the requested mode: required samples turn 0 into 1, and required patch-only
    // turns 1 into 0. With both locks set, patch-only wins and neither radio can be chosen. The
    // sub-folder is offered only while mode 1 is shown, and the absolute-path box only while mode
    // 0 is.
    const SaveModeLocks cases[] = {
        {false, false, 0, 0, true, true, false, true},
        {false, false, 1, 1, true, true, true, false},
        {false, false, 2, 2, true, true, false, false},
        {true, false, 0, 1, false, true, true, false},
        {false, true, 1, 0, true, false, false, true},
        {true, true, 1, 0, false, false, false, true},
    };
    for (const SaveModeLocks& c : cases) {
        SaveOptions request;
        request.samplesRequired = c.samplesRequired;
        request.patchOnlyRequired = c.patchOnlyRequired;
        request.saveMode = c.mode;
        SaveModeDialog dialog(context, request, "/music/");
        SaveModeForm& form = dialog.form();
        // Names the row in failure messages: the third row reads "00 mode 2".
        const std::string what = std::to_string(c.samplesRequired) + std::to_string(c.patchOnlyRequired)
                                 + " mode " + std::to_string(c.mode);
        EXPECT_EQ(form.shownMode(), c.shown) << what;
        // Adding the mode to the first radio's id reaches the other two, so the three ids must
        // stay consecutive and in mode order. Exactly one radio may be lit.
        for (int32_t radio = 0; radio < 3; ++radio)
            EXPECT_EQ(static_cast<vgl::Switch*>(form.controlById(SaveModeForm::kPatchOnlyRadio + radio))->state(),
                      radio == c.shown ? 1u : 0u)
                << what;
        EXPECT_EQ(form.controlById(SaveModeForm::kPatchOnlyRadio)->isEnabled(), c.patchOnly) << what;
        EXPECT_EQ(form.controlById(SaveModeForm::kWithSamplesRadio)->isEnabled(), c.withSamples) << what;
        // Disabled in every row, even in the third, where its mode is the one shown.
        EXPECT_FALSE(form.controlById(SaveModeForm::kMonolithRadio)->isEnabled()) << what;
        EXPECT_EQ(form.controlById(SaveModeForm::kSubfolderField)->isEnabled(), c.subfolder) << what;
        EXPECT_EQ(form.controlById(SaveModeForm::kBrowseButton)->isEnabled(), c.subfolder) << what;
        EXPECT_EQ(form.controlById(SaveModeForm::kAbsoluteBox)->isEnabled(), c.absolute) << what;
        EXPECT_FALSE(form.controlById(SaveModeForm::kKeepSamplesBox)->isEnabled()) << what;
        // Each caption looks as offered as its control.
        const std::pair<int32_t, int32_t> captions[] = {
            {SaveModeForm::kPatchOnlyRadio, SaveModeForm::kPatchOnlyCaption},
            {SaveModeForm::kWithSamplesRadio, SaveModeForm::kWithSamplesCaption},
            {SaveModeForm::kMonolithRadio, SaveModeForm::kMonolithCaption},
            {SaveModeForm::kSubfolderField, SaveModeForm::kSubfolderCaption},
            {SaveModeForm::kAbsoluteBox, SaveModeForm::kAbsoluteCaption},
            {SaveModeForm::kKeepSamplesBox, SaveModeForm::kKeepSamplesCaption},
        };
        // A caption is a control of its own, so it has to be enabled and disabled along with its
        // partner. The null check is fatal because the next line uses the pointer.
        for (const auto& [control, caption] : captions) {
            ASSERT_NE(form.controlById(caption), nullptr) << caption;
            EXPECT_EQ(form.controlById(caption)->isEnabled(), form.controlById(control)->isEnabled())
                << what << ", caption " << caption;
        }
        // The locks change what is shown, not the request.
        EXPECT_EQ(request.saveMode, c.mode) << what;
    }
}

TEST_F(LoadSaveDialogFixture, TheSaveModesLookLikeRadioButtonsAndTheFlagsLikeCheckBoxes)
{
    // The two ids tell the looks apart: the radios must share one picture and the boxes the other.
    constexpr int32_t kCheckBoxPicture = 6, kRadioButtonPicture = 41;
    SaveOptions request;
    SaveModeDialog dialog(context, request, "/music/");
    SaveModeForm& form = dialog.form();
    const std::pair<int32_t, int32_t> pictures[] = {
        {SaveModeForm::kPatchOnlyRadio, kRadioButtonPicture}, {SaveModeForm::kWithSamplesRadio, kRadioButtonPicture},
        {SaveModeForm::kMonolithRadio, kRadioButtonPicture},  {SaveModeForm::kAbsoluteBox, kCheckBoxPicture},
        {SaveModeForm::kKeepSamplesBox, kCheckBoxPicture},
    };
    // The qualified call asks for the picture of the background part of the switch's look.
    for (const auto& [id, picture] : pictures)
        EXPECT_EQ(static_cast<vgl::Switch*>(form.controlById(id))->look().BackgroundElement::picture().id(), picture)
            << "control " << id;
}

TEST_F(LoadSaveDialogFixture, TheSaveModeTakesClicksAndTheSubfolder)
{
    // Declared before the dialog, so that the scripted provider is in place for as long as the
    // form can ask for a folder.
    platform::ScriptedFileDialogs folders;
    platform::FileDialogProviderScope scope(folders);
    SaveOptions request;
    request.saveMode = SaveOptions::kPatchOnly;
    request.absoluteSamplePaths = true;
    request.keepExistingSamples = true;
    SaveModeDialog dialog(context, request, "/music/patches/");
    SaveModeForm& form = dialog.form();
    auto* field = static_cast<vgl::TextEdit*>(form.controlById(SaveModeForm::kSubfolderField));
    // The request names no sub-folder, and the field shows this placeholder in its place.
    EXPECT_EQ(field->text(), "<use default>");
    EXPECT_EQ(static_cast<vgl::Switch*>(form.controlById(SaveModeForm::kKeepSamplesBox))->state(), 1u);
    EXPECT_EQ(static_cast<vgl::Switch*>(form.controlById(SaveModeForm::kAbsoluteBox))->state(), 1u);

    // The box writes into the request as soon as it is committed. The sub-folder differs: it is
    // stored when Save is pressed.
    static_cast<vgl::Switch*>(form.controlById(SaveModeForm::kAbsoluteBox))->setValue(0);
    form.onControlEvent(SaveModeForm::kAbsoluteBox, vgl::kCommit, nullptr);
    EXPECT_FALSE(request.absoluteSamplePaths);
    // The event alone selects the mode, with no value set on the radio first. It also unlocks the
    // sub-folder field, which patch-only had disabled.
    form.onControlEvent(SaveModeForm::kWithSamplesRadio, vgl::kCommit, nullptr);
    EXPECT_EQ(request.saveMode, SaveOptions::kPatchAndSamples);
    EXPECT_TRUE(form.controlById(SaveModeForm::kSubfolderField)->isEnabled());

    // "..." below the save folder: the relative path, made one folder name on Save.
    folders.answerPath("/music/patches/kit/snares");
    form.onControlEvent(SaveModeForm::kBrowseButton, vgl::kCommit, nullptr);
    ASSERT_EQ(folders.folderRequests.size(), 1u);
    EXPECT_EQ(folders.folderRequests[0].startFolder, "/music/patches/");
    EXPECT_EQ(folders.folderRequests[0].title, "select sample sub-directory");
    EXPECT_EQ(field->text(), "kit/snares");
    form.onControlEvent(SaveModeForm::kSaveButton, vgl::kCommit, nullptr);
    EXPECT_TRUE(form.accepted());
    // The separator becomes an underscore, so "kit/snares" is stored as one folder name rather
    // than a nested path.
    EXPECT_STREQ(request.sampleSubfolder.c_str(), "kit_snares");

    // The save folder itself, or a folder outside it, is the default; the
    // user is told why of the folder outside.
    const struct {
        // The last row starts with the same characters as the save folder without lying inside it,
        // so comparing bare text prefixes would wrongly accept it. The first two rows show that a
        // trailing slash makes no difference.
        const char* chosen;
        bool told;
    } choices[] = {{"/music/patches", false}, {"/music/patches/", false}, {"/elsewhere/kit", true},
                   {"/music/patches2", true}};
    for (const auto& c : choices) {
        folders.answerPath(c.chosen);
        platform::ScriptedUserMessages messages({""});
        form.onControlEvent(SaveModeForm::kBrowseButton, vgl::kCommit, nullptr);
        EXPECT_EQ(field->text(), "<use default>") << c.chosen;
        // The count is fatal because the text of the first message is read next.
        ASSERT_EQ(messages.shown().size(), c.told ? 1u : 0u) << c.chosen;
        if (c.told) {
            EXPECT_EQ(messages.shown()[0].text, "The samples can only be saved in a folder inside the one the "
                                                "instrument is saved in:\n/music/patches/\nThey go to the default "
                                                "folder.");
        }
    }
    form.onControlEvent(SaveModeForm::kSaveButton, vgl::kCommit, nullptr);
    // The placeholder must not be stored as a folder name: with the default chosen, Save clears
    // the "kit_snares" stored earlier.
    EXPECT_TRUE(request.sampleSubfolder.isEmpty());
    // Typed text is cleaned up in the same way as a browsed folder, and a dot is replaced as well.
    field->setText("my.samples");
    form.onControlEvent(SaveModeForm::kSaveButton, vgl::kCommit, nullptr);
    EXPECT_STREQ(request.sampleSubfolder.c_str(), "my_samples");
    // The form was accepted by the Save before, so Cancel has to take that back.
    form.onControlEvent(SaveModeForm::kCancelButton, vgl::kCommit, nullptr);
    EXPECT_FALSE(form.accepted());
}
