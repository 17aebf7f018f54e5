// The options form, headless: what it shows when it opens, the setting each
// control writes, the master tune's slider and number field following each
// other into the engine, and the library folder's choice.
#include "DorvelUI/Shell/AppSettings.h"
#include "DorvelUI/Dialogs/OptionsDialog.h"
#include "DorvelUI/Shell/StandaloneApplication.h"

#include "Engine/Edit/EngineHost.h"
#include "Engine/Core/Engine.h"
#include "Engine/Load/EnginePatchFiles.h"
#include "platform/FileDialogs.h"
#include "platform/UserMessages.h"
#include "support/TempDir.h"
#include "support/engine/EngineTestPeer.h"
#include "vgl/Label.h"
#include "vgl/ResourceCache.h"
#include "vgl/Selector.h"
#include "vgl/Switch.h"
#include "vgl/ValueEdit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

using namespace dorvel;

namespace {

constexpr uint32_t kCommit = 100001;

class OptionsFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerApplicationKinds();
        ASSERT_TRUE(context.open(1, 1));
        loadSettings();
    }
    void TearDown() override { loadSettings(); }

    OptionsForm& form() { return dialog->form(); }
    vgl::Switch& switchOf(int32_t id) { return *static_cast<vgl::Switch*>(form().controlById(id)); }
    vgl::Selector& slider() { return *static_cast<vgl::Selector*>(form().controlById(OptionsForm::kMasterTuneSlider)); }
    vgl::ValueEdit& field() { return *static_cast<vgl::ValueEdit*>(form().controlById(OptionsForm::kMasterTuneField)); }
    std::string libraryText()
    {
        return static_cast<vgl::Label*>(form().controlById(OptionsForm::kLibraryLabel))->look().text();
    }
    void open(EngineEditor* engine = nullptr) { dialog = std::make_unique<OptionsDialog>(context, engine); }
    // A control reporting, as a click makes it.
    void report(int32_t id) { form().controlById(id)->notify(kCommit, nullptr, false); }

    vgl::ResourceContext context;
    std::unique_ptr<OptionsDialog> dialog;
};

struct SwitchSetting {
    int32_t id;
    bool AppSettings::*setting;
};

const SwitchSetting kSwitches[] = {
    {OptionsForm::kInflateSwitch, &AppSettings::inflateSamplesTo32Bit},
    {OptionsForm::kKeyboardMappingSwitch, &AppSettings::showKeyboardMapping},
    {OptionsForm::kComputerKeyboardSwitch, &AppSettings::activateComputerKeyboard},
    {OptionsForm::kDefaultClickSwitch, &AppSettings::enableDefaultClick},
    {OptionsForm::kGroupOutputSwitch, &AppSettings::useGroupOutput},
    {OptionsForm::kStdCcSwitch, &AppSettings::useStdCCs},
    {OptionsForm::kCombineStereoSwitch, &AppSettings::autoCombineImportedSamples},
    {OptionsForm::kCloneGroupSwitch, &AppSettings::cloneNewGroup},
    {OptionsForm::kLog2ZoomSwitch, &AppSettings::useLog2Zoom},
    {OptionsForm::kAutoEnableSwitch, &AppSettings::autoEnableFX},
};

} // namespace

TEST_F(OptionsFormTest, OpeningShowsEverySettingTheMasterTuneAndTheLibraryFolder)
{
    // Each switch the opposite of its default, so that nothing shows by chance.
    for (const SwitchSetting& s : kSwitches)
        appSettings().*s.setting = !(AppSettings().*s.setting);
    setMasterTuneFromSetting(3000);
    appSettings().contentDir = "/srv/library";
    open();
    for (const SwitchSetting& s : kSwitches)
        EXPECT_EQ(switchOf(s.id).state(), appSettings().*s.setting ? 1u : 0u) << s.id;
    EXPECT_NEAR(slider().value(), 100.0f, 2.0f);
    EXPECT_NEAR(field().value(), 100.0f, 1e-3f);
    EXPECT_EQ(libraryText(), "/srv/library/");
    // The clone switch is shown but cannot be used.
    EXPECT_FALSE(switchOf(OptionsForm::kCloneGroupSwitch).isEnabled());
    EXPECT_TRUE(switchOf(OptionsForm::kInflateSwitch).isEnabled());

    // Never set: the default folder.
    loadSettings();
    open();
    EXPECT_EQ(libraryText(), defaultLibraryFolder());
    EXPECT_NEAR(field().value(), 0.0f, 1e-3f);
}

TEST_F(OptionsFormTest, EachSwitchWritesItsSettingFromItsState)
{
    open();
    for (const SwitchSetting& s : kSwitches) {
        for (uint32_t state : {1u, 0u, 1u}) {
            switchOf(s.id).setState(state);
            report(s.id);
            EXPECT_EQ(appSettings().*s.setting, state == 1) << s.id << " state " << state;
        }
        // A report without a change stores the same value again.
        report(s.id);
        EXPECT_TRUE(appSettings().*s.setting) << s.id;
    }
    // Only the zoom switch counts a state other than on and off as on.
    switchOf(OptionsForm::kLog2ZoomSwitch).setState(2);
    report(OptionsForm::kLog2ZoomSwitch);
    EXPECT_TRUE(appSettings().useLog2Zoom);
    switchOf(OptionsForm::kInflateSwitch).setState(2);
    report(OptionsForm::kInflateSwitch);
    EXPECT_FALSE(appSettings().inflateSamplesTo32Bit);
}

TEST_F(OptionsFormTest, TheMasterTuneSliderAndFieldFollowEachOtherAndTheEngineHearsIt)
{
    auto host = EngineHost::create(44100);
    Engine* engine = &host->engine();
    EngineEditor* editor = &host->editor();
    open(editor);
    slider().setValue(100.0f);
    report(OptionsForm::kMasterTuneSlider);
    const float sliderCents = slider().value();
    EXPECT_NEAR(sliderCents, 100.0f, 2.0f);
    EXPECT_NEAR(field().value(), sliderCents, 1e-3f);
    EXPECT_NEAR(appSettings().masterTuneFactor, std::exp2(sliderCents / 1200.0f), 1e-6f);
    EXPECT_NEAR(EngineTestPeer::masterTuneFactor(*engine), appSettings().masterTuneFactor, 1e-7f);

    // The typed value is kept exactly; the slider goes to its nearest step.
    field().setValue(-50.0f);
    report(OptionsForm::kMasterTuneField);
    EXPECT_NEAR(appSettings().masterTuneFactor, std::exp2(-50.0f / 1200.0f), 1e-6f);
    EXPECT_NEAR(field().value(), -50.0f, 1e-3f);
    EXPECT_NEAR(slider().value(), -50.0f, 2.0f);
    EXPECT_EQ(masterTuneSettingValue(), 1500);
    EXPECT_NEAR(EngineTestPeer::masterTuneFactor(*engine), appSettings().masterTuneFactor, 1e-7f);

    // Other settings the engine follows reach it at once too.
    switchOf(OptionsForm::kStdCcSwitch).setState(1);
    report(OptionsForm::kStdCcSwitch);
    EXPECT_TRUE(editor->patchFiles().useStdCCs());
}

TEST_F(OptionsFormTest, TheLibraryFolderIsTakenOnlyWhereTheContentFileLies)
{
    TempDir dir;
    const std::string withContent = dir.file("Library");
    const std::string without = dir.file("Elsewhere");
    std::filesystem::create_directories(withContent);
    std::filesystem::create_directories(without);
    std::ofstream(withContent + "/" + kLibraryFileName) << "content";
    platform::ScriptedFileDialogs dialogs;
    platform::FileDialogProviderScope useDialogs(dialogs);
    platform::ScriptedUserMessages messages({"", ""});
    open();

    dialogs.answerPath(without);
    report(OptionsForm::kLibraryButton);
    ASSERT_EQ(messages.shown().size(), 1u);
    EXPECT_EQ(messages.shown()[0].text, "no suitable contentfile was found at the selected location!");
    EXPECT_EQ(appSettings().contentDir, defaultLibraryFolder());
    ASSERT_EQ(dialogs.folderRequests.size(), 1u);
    EXPECT_EQ(dialogs.folderRequests[0].title, "select library folder");

    // The chosen name counts as a folder although it has no separator at its end.
    dialogs.answerPath(withContent);
    report(OptionsForm::kLibraryButton);
    ASSERT_EQ(messages.shown().size(), 2u);
    EXPECT_EQ(messages.shown()[1].text, "please restart ZVL Gustwhirler!");
    EXPECT_EQ(appSettings().contentDir, withContent + "/");
    EXPECT_EQ(libraryText(), withContent + "/");

    // The next choice starts there; a cancel changes nothing.
    dialogs.answerCancelled();
    report(OptionsForm::kLibraryButton);
    ASSERT_EQ(dialogs.folderRequests.size(), 3u);
    EXPECT_EQ(dialogs.folderRequests[2].startFolder, withContent + "/");
    EXPECT_EQ(messages.shown().size(), 2u);
    EXPECT_EQ(appSettings().contentDir, withContent + "/");
}
