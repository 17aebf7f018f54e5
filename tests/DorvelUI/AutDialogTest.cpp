// The MIDI automation dialog, headless: what it lists and selects when it
// opens, the choices its buttons and rows record, MIDI learn from the
// engine's pending controller, and the main panel applying the choice to a
// real engine, whose parameter then follows the controller.
#include "DorvelUI/Dialogs/AutDialog.h"
#include "DorvelUI/MainPanel/MainPanel.h"
#include "DorvelUI/Shell/StandaloneApplication.h"

#include "Engine/Model/AutomationList.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/InstrumentParameters.h"
#include "Engine/Model/ParameterIds.h"
#include "platform/UserMessages.h"
#include "support/engine/EngineTestRig.h"
#include "vgl/Font.h"
#include "vgl/Label.h"
#include "vgl/List.h"
#include "vgl/ResourceCache.h"
#include "vgl/Switch.h"
#include "vgl/ValueEdit.h"

#include <gtest/gtest.h>

#include <memory>

using namespace dorvel;

namespace {

// The group's tune, a knob of the source form.
constexpr int32_t kTuneParameter = ParameterId::tune;
// The AHDSR's decay.
constexpr int32_t kUnsmoothedParameter = ParameterId::decay;

// Each test gets its own rig, resource context and panel. The dialog is built only by open(), so a
// test can first put automation entries into the engine and then see how the dialog starts from
// them.
class AutDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerApplicationKinds();
        // A failed assertion in SetUp() keeps the test body from running, so no test goes on
        // without an open context.
        ASSERT_TRUE(context.open(1, 1));
        rig.addZone(0, rig.constantSample(0.5f), 0, 127);
        rig.publish();
        panel.setContext(&context);
        // The panel has its context before the editor learns of it.
        rig.editor->attachEditor(&panel);
    }

    // The new dialog is built before the old one is destroyed, and a form reference from an
    // earlier call dangles afterwards. Tests that open twice must use only the latest reference.
    // Group -1 addresses the instrument level.
    AutDialogForm& open(int32_t parameter, int32_t group = 0, int32_t slot = 0)
    {
        // The dialog takes slot before group, the reverse of this helper's own parameters.
        dialog = std::make_unique<AutDialog>(context, rig.editor, slot, group, 0, parameter);
        return dialog->form();
    }
    // A press and release on a row, as the list reports them.
    void clickRow(int32_t row, int32_t action = vgl::kActionPressed)
    {
        // No mouse input passes through the list here, so the row is selected by hand before the
        // notification is sent. Deselecting first leaves this row as the only one selected.
        vgl::List* list = dialog->form().list();
        list->deselectAll(false);
        list->selectRow(row, true, false);
        vgl::MouseButtonEvent e{0, 0, 0, vgl::kButtonLeft, action};
        vgl::List::Notification n{vgl::kMouseButton, &e, row, 0, 0, 0};
        list->notify(vgl::kItemPress, &n, false);
    }
    // This only sends the commit. A switch must be given its new state beforehand.
    void press(int32_t id) { dialog->form().controlById(id)->notify(vgl::kCommit, nullptr, false); }
    void controller(int number, int value)
    {
        // The event is stamped with the current frame, so the one block rendered next covers it
        // and the engine has handled it when this returns.
        rig.driver->schedule(controllerAt(rig.driver->framesRendered(), number, value));
        rig.driver->renderBlocks(1);
    }

    // Members are destroyed in reverse order: the dialog goes first, while the panel, the rig's
    // editor and the context it was built with still exist.
    vgl::ResourceContext context;
    EngineTestRig rig;
    MainPanel panel;
    std::unique_ptr<AutDialog> dialog;
};

} // namespace

TEST_F(AutDialogTest, AnUnconnectedParameterOpensOnTheControllersWithTheDefaults)
{
    AutDialogForm& f = open(kTuneParameter);
    EXPECT_EQ(f.midiControllerMode, 1);
    EXPECT_FLOAT_EQ(f.smoothing, 75.0f);
    EXPECT_EQ(f.softTakeOver, 1);
    // Row numbers start at 0, which is a valid controller, so -1 stands for no row.
    EXPECT_EQ(f.selectedRow, -1);
    EXPECT_EQ(f.result, AutDialogForm::kNothing);
    ASSERT_EQ(f.list()->rowCount(), 128);
    EXPECT_EQ(f.list()->column(0).title, "CC#");
    EXPECT_EQ(f.list()->row(64).texts[0], "64");
    EXPECT_EQ(f.list()->row(64).texts[1], "unused");
    EXPECT_EQ(f.list()->firstSelectedRow(), -1);
    EXPECT_EQ(f.softTakeOverSwitch()->state(), 1u);
    EXPECT_FLOAT_EQ(f.smoothingField()->value(), 75.0f);
}

// The dialog names the parameter it assigns, and the list's headers read
// whole within their columns ("group", not a cut "g").
TEST_F(AutDialogTest, TheTitleNamesTheParameterAndTheHeadersFitTheirColumns)
{
    AutDialogForm& f = open(kTuneParameter);
    const std::string target = f.targetText();
    EXPECT_NE(target.find("Tune"), std::string::npos) << target;
    // The cast is unchecked, so kTitle must remain the id of a Label.
    const auto* title = static_cast<vgl::Label*>(f.controlById(AutDialogForm::kTitle));
    // As the window's title has it: "MIDI CC# - group Tune".
    EXPECT_EQ(title->look().text().rfind("MIDI CC# - ", 0), 0u) << title->look().text();
    EXPECT_NE(title->look().text().find("Tune"), std::string::npos) << title->look().text();
    const vgl::Font* font = title->look().font().font();
    ASSERT_NE(font, nullptr);
    EXPECT_LE(font->textWidth(title->look().text()), title->rect().width());

    vgl::List* list = f.list();
    EXPECT_EQ(list->column(1).title, "mapped to");
    EXPECT_EQ(list->column(2).title, "group");
    const vgl::Font* headerFont = list->headerLook().font().font();
    ASSERT_NE(headerFont, nullptr);
    int32_t widths = 0;
    for (int32_t c = 0; c < 3; ++c) {
        const vgl::List::Column& column = list->column(c);
        // The margins count too: a title as wide as its column would still be cut.
        EXPECT_LE(headerFont->textWidth(column.title) + list->headerLook().marginLeft() + list->headerLook().marginRight(),
                  column.width)
            << column.title;
        widths += column.width;
    }
    EXPECT_LE(widths, list->rect().width());
}

TEST_F(AutDialogTest, AConnectedParameterOpensOnItsRowInItsSourcesList)
{
    // The 7, the 20.0f and the last 0 come back below as the selected row, the smoothing and the
    // soft take-over. A return of 0 means the edit succeeded.
    ASSERT_EQ(rig.editor->editAutomation(0, 0, kTuneParameter, kAutomationMidiController, 7, 0, 20.0f, 0.5f, 0), 0);
    AutDialogForm& f = open(kTuneParameter);
    EXPECT_EQ(f.selectedRow, 7);
    EXPECT_EQ(f.list()->firstSelectedRow(), 7);
    EXPECT_FLOAT_EQ(f.smoothing, 20.0f);
    EXPECT_EQ(f.softTakeOver, 0);
    EXPECT_NE(f.list()->row(7).texts[1], "unused");
    EXPECT_EQ(f.list()->row(7).texts[2], "0");

    // The same parameter now has a host entry, and the dialog opens on the host list instead, with
    // ID 3 selected.
    ASSERT_EQ(rig.editor->editAutomation(0, 0, kTuneParameter, kAutomationHost, 3, 0, 0.0f, 0.5f, 1), 0);
    AutDialogForm& host = open(kTuneParameter);
    EXPECT_EQ(host.midiControllerMode, 0);
    EXPECT_EQ(host.list()->rowCount(), AutDialogForm::kHostAutomationIds);
    EXPECT_EQ(host.list()->column(0).title, "ID");
    EXPECT_EQ(host.selectedRow, 3);
}

TEST_F(AutDialogTest, LearningTakesTheFirstControllerMovedThirtyStepsButNeverTheChannelModeOnes)
{
    AutDialogForm& f = open(kTuneParameter);
    Instrument& instrument = *rig.instrument;
    // Learning counts from the first value, 10: 39 is 29 steps away and 25 only 15, so neither is
    // enough.
    for (const int value : {10, 39, 25}) {
        controller(1, value);
        EXPECT_FALSE(f.learnStep()) << value;
    }
    // Controllers 120 to 127 are channel mode messages in MIDI. Even full swings of 123 must not
    // be learned, nor disturb the count begun for controller 1.
    for (const int value : {0, 127, 0, 127}) {
        controller(123, value);
        EXPECT_FALSE(f.learnStep());
    }
    EXPECT_EQ(instrument.pendingController.number.load(), -1);
    // 40 is exactly 30 steps from 10, so the limit itself counts as enough.
    controller(1, 40);
    EXPECT_TRUE(f.learnStep());
    EXPECT_EQ(f.selectedRow, 1);
    EXPECT_EQ(f.result, AutDialogForm::kAssign);
}

TEST_F(AutDialogTest, SetOrRemoveWithoutARowSaysSoAndKeepsTheDialogOpen)
{
    // One reply for each expected message: Set without a row, Remove without a row, and Remove on
    // the unconnected row 20.
    platform::ScriptedUserMessages messages({"", "", ""});
    AutDialogForm& f = open(kTuneParameter);
    press(AutDialogForm::kSetButton);
    press(AutDialogForm::kRemoveButton);
    // A row without a connection cannot be removed either.
    clickRow(20);
    clickRow(20, vgl::kActionReleased);
    press(AutDialogForm::kRemoveButton);
    ASSERT_EQ(messages.shown().size(), 3u);
    EXPECT_EQ(messages.shown()[0].text, "please specify a source from the list");
    EXPECT_EQ(f.result, AutDialogForm::kNothing);
    // Row 20 is highlighted in the list, yet selectedRow stays -1: a refused button press records
    // no choice.
    EXPECT_EQ(f.selectedRow, -1);
}

TEST_F(AutDialogTest, ADoubleClickedOrSetRowIsConnectedAndTheParameterFollowsItsController)
{
    AutDialogForm& f = open(kTuneParameter);
    clickRow(64);
    // A double click records the assignment by itself, without the Set button.
    clickRow(64, vgl::kActionDoubleClick);
    EXPECT_EQ(f.selectedRow, 64);
    EXPECT_EQ(f.result, AutDialogForm::kAssign);

    AutDialogForm& g = open(kTuneParameter);
    clickRow(21);
    clickRow(21, vgl::kActionReleased);
    g.softTakeOverSwitch()->setState(0);
    press(AutDialogForm::kSoftTakeOverSwitch);
    press(AutDialogForm::kSetButton);
    EXPECT_EQ(g.result, AutDialogForm::kAssign);
    // The form only holds the choice; the entry is looked up after the panel has passed it on.
    panel.applyAutomationChoice(g);
    const AutomationEntry* entry =
        rig.editor->findAutomation(0, 0, 0, kAutomationAnySource, kTuneParameter);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->midiCC, 21);
    EXPECT_EQ(entry->sourceType, kAutomationMidiController);
    EXPECT_EQ(entry->softTakeOver, 0);
    // The smoothing field was not touched, so the default of 75 reaches the entry as its delay.
    EXPECT_FLOAT_EQ(entry->delayMS, 75.0f);

    // The value is read before the controller moves. Only a change is checked, not the exact tune
    // that 127 maps to.
    const float before = rig.group(0)->tune;
    controller(21, 127);
    rig.driver->renderBlocks(200); // the smoothing settles
    EXPECT_NE(rig.group(0)->tune, before);
}

TEST_F(AutDialogTest, ParametersWithoutSmoothingHideItAndAreConnectedWithNone)
{
    AutDialogForm& f = open(kUnsmoothedParameter);
    EXPECT_FALSE(f.smoothingField()->isVisible());
    EXPECT_FALSE(f.smoothingField()->isEnabled());
    EXPECT_FALSE(f.controlById(AutDialogForm::kSmoothingCaption)->isVisible());
    EXPECT_FALSE(f.controlById(AutDialogForm::kSmoothingFrame)->isVisible());
    clickRow(30);
    clickRow(30, vgl::kActionReleased);
    press(AutDialogForm::kSetButton);
    panel.applyAutomationChoice(f);
    const AutomationEntry* entry = rig.editor->findAutomation(0, 0, 0, kAutomationAnySource, kUnsmoothedParameter);
    ASSERT_NE(entry, nullptr);
    // The delay must be 0 here, not the default of 75, because the user has no field to see or
    // change it.
    EXPECT_FLOAT_EQ(entry->delayMS, 0.0f);
}

TEST_F(AutDialogTest, RemovingARowRemovesThatRowsConnectionWhereverItLives)
{
    // Controller 9 drives the tune of group 0; the dialog is open for another parameter.
    ASSERT_EQ(rig.editor->editAutomation(0, 0, kTuneParameter, kAutomationMidiController, 9, 0, 0.0f, 0.5f, 1), 0);
    AutDialogForm& f = open(kUnsmoothedParameter);
    clickRow(9);
    clickRow(9, vgl::kActionReleased);
    press(AutDialogForm::kRemoveButton);
    EXPECT_EQ(f.result, AutDialogForm::kRemove);
    // Remove retargets the form from the decay it was opened for to the tune that row 9 drives.
    // Otherwise the panel would look for a decay connection that does not exist.
    EXPECT_EQ(f.parameterId, kTuneParameter);
    EXPECT_EQ(f.group, 0);
    panel.applyAutomationChoice(f);
    EXPECT_EQ(rig.editor->findAutomation(0, 0, 0, kAutomationAnySource, kTuneParameter), nullptr);
}

TEST_F(AutDialogTest, TheInstrumentLevelCanBeConnectedByButtonsAndByLearning)
{
    constexpr int32_t kVolume = 116; // the instrument's volume
    // This first choice is never applied, so the entry found at the end can come only from the
    // learned one.
    AutDialogForm& f = open(kVolume, -1);
    clickRow(11);
    clickRow(11, vgl::kActionReleased);
    press(AutDialogForm::kSetButton);
    EXPECT_EQ(f.result, AutDialogForm::kAssign);
    EXPECT_EQ(f.group, -1);

    AutDialogForm& g = open(kVolume, -1);
    controller(12, 0);
    // This call takes in 0 as the starting value, and its result is not needed. The next value,
    // 100, is then well past the 30 steps required.
    g.learnStep();
    controller(12, 100);
    EXPECT_TRUE(g.learnStep());
    EXPECT_EQ(g.group, -1);
    panel.applyAutomationChoice(g);
    // The group argument is -1 here as well, since the entry is stored at the instrument level and
    // not under group 0.
    const AutomationEntry* entry = rig.editor->findAutomation(0, -1, 0, kAutomationAnySource, kVolume);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->midiCC, 12);
}
