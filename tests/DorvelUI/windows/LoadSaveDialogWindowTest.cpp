// The dialogs of loading, saving and slicing, and the network sync set-up,
// in real windows: each opens at
// its form's size, and a click on its buttons gives the answer the opener
// reads.
#include "DorvelUI/Dialogs/MissingSampleDialog.h"
#include "DorvelUI/Dialogs/OscSetupDialog.h"
#include "DorvelUI/Dialogs/ProgressDialog.h"
#include "DorvelUI/Dialogs/SaveModeDialog.h"
#include "DorvelUI/Dialogs/SliceMappingDialog.h"
#include "DorvelUI/Shell/StandaloneApplication.h"
#include "DorvelUI/Dialogs/ZoneTempoDialog.h"

#include "Engine/Import/SaveOptions.h"
#include "osc/TOSCPortManager.h"
#include "support/OscTestSupport.h"
#include "support/GuiTestSupport.h"
#include "support/engine/EngineTestRig.h"
#include "vgl/ResourceCache.h"

using namespace dorvel;

namespace {

// Clicks at a point counted from the dialog's inner window. The pointer move is settled before the
// press, and the click before the return, so a caller can go straight on to a screenshot or a
// second click.
void clickAt(vgl::ModalDialog& dialog, int32_t x, int32_t y)
{
    movePointer(dialog.inner().handler(), x, y);
    settle();
    clickButton(1);
    settle();
}

} // namespace

// The context opens before each test body, and a failed assertion in SetUp keeps that body from
// running. As the later member, the context is destroyed before the frame.
class LoadSaveDialogWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_TEST_DISPLAY();
        registerApplicationKinds();
        ASSERT_TRUE(context.open(1, 1)) << context.lastError();
    }
    TestFrame frame;
    vgl::ResourceContext context;
};

TEST_F(LoadSaveDialogWindowTest, TheMissingSampleQuestionAnswersTheButtonClicked)
{
    const struct {
        const char* name;
        int32_t x, y;
        int32_t answer;
    } buttons[] = {{"Retry", 220, 136, 5}, {"Abort Loading", 410, 136, 4}, {"Auto-Find", 56, 100, 3}};
    // Each pass builds a new dialog, since the click ends the one before it.
    for (const auto& b : buttons) {
        bool nonInteractive = false;
        MissingSampleDialog dialog(context, true, true, &nonInteractive);
        vgl::Point size;
        // The script has to exist before runModal, which returns only once the dialog has its
        // answer. The size is read inside it, while the window is still open.
        TickScript script({[&] {
            waitUntilShown(dialog);
            saveScreenshot(dialog, "missing-sample.png");
            size = dialog.getSize(true);
            clickAt(dialog, b.x, b.y);
        }});
        EXPECT_EQ(runModal([&] { return dialog.run("/home/musician/Samples/Piano C4.wav", nullptr); }), b.answer) << b.name;
        EXPECT_EQ(size, (vgl::Point{470, 160}));
    }
}

TEST_F(LoadSaveDialogWindowTest, TheProgressWindowShowsItsJobAndItsCancelAsks)
{
    ProgressDialog dialog(context, "/home/musician/Library/Instruments/Drums.qzi", true, "loading patch: ");
    ASSERT_TRUE(dialog.isOpen());
    waitUntilShown(dialog);
    // The fractions run from 0.1 to 0.5, so the last step should leave the bar at 50. A false
    // return from update lets the job go on.
    for (int step = 1; step <= 5; ++step) {
        EXPECT_FALSE(dialog.update(("sample " + std::to_string(step)).c_str(), step * 0.1f, -1.0f, true));
        // The condition is never true, so this waits its full time, a little longer than
        // kRefreshMs, between two updates.
        pumpFor([] { return false; }, ProgressDialog::kRefreshMs + 20);
    }
    dialog.refresh();
    EXPECT_EQ(dialog.barPosition(), 50);
    saveScreenshot(dialog, "progress.png");
    EXPECT_EQ(dialog.getSize(true), (vgl::Point{400, 124}));
    dialog.close();
    EXPECT_FALSE(dialog.isOpen());
}

TEST_F(LoadSaveDialogWindowTest, TheSaveModeTakesTheRadioClickedAndSave)
{
    SaveOptions request;
    // Starting from the other mode means that kPatchAndSamples at the end can only come from the
    // radio click, written back into the request by the dialog.
    request.saveMode = SaveOptions::kPatchOnly;
    SaveModeDialog dialog(context, request, "/home/musician/");
    TickScript script({[&] {
        waitUntilShown(dialog);
        clickAt(dialog, 168, 52); // "patch + samples"
        saveScreenshot(dialog, "save-mode.png");
        clickAt(dialog, 385, 198); // "Save"
    }});
    EXPECT_TRUE(runModal([&] { return dialog.run(nullptr); }));
    EXPECT_EQ(request.saveMode, SaveOptions::kPatchAndSamples);
}

TEST_F(LoadSaveDialogWindowTest, TheTempoAndSliceDialogsOpenAndCloseWithTheirButtons)
{
    EngineTestRig rig;
    rig.addZone(0, rig.constantSample(0.5f, 88200), 40, 50);
    rig.publish();
    {
        // Each dialog has a block of its own, so this one is gone before the next opens, yet its
        // form can still be read after run returns.
        ZoneTempoDialog dialog(context, rig.editor, 0, 0, 0);
        TickScript script({[&] {
            waitUntilShown(dialog);
            saveScreenshot(dialog, "zone-tempo.png");
            clickAt(dialog, 345, 234); // "OK"
        }});
        runModal([&] { dialog.run({}); });
        EXPECT_EQ(dialog.form().cancelled, 0);
        EXPECT_NEAR(dialog.form().tempo, 120.0f, 0.01f);
    }
    {
        SliceMappingDialog dialog(context, 4, 4, 36, 16, 2000.0, 0, 1);
        TickScript script({[&] {
            waitUntilShown(dialog);
            saveScreenshot(dialog, "slice-mapping.png");
            clickAt(dialog, 275, 274); // "CANCEL"
        }});
        runModal([&] { dialog.run({}); });
        // The flag is what tells the two ways out apart: 0 after OK above, 1 after CANCEL here.
        EXPECT_EQ(dialog.form().cancelled, 1);
    }
}

TEST_F(LoadSaveDialogWindowTest, TheNetworkSetupShowsItsFormAboveItsButtonsAndCancelCloses)
{
    // Declared before the dialog that uses it, so the manager outlives it.
    TOSCPortManager manager;
    OscSetupDialog dialog(manager);
    vgl::Point size;
    TickScript script({[&] {
        waitUntilShown(dialog);
        saveScreenshot(dialog, "osc-setup.png");
        size = dialog.getSize(true);
        // The bar starts at 528 and the window is 568 high, which leaves 40 for the bar; 20 down,
        // at 548, is its middle.
        clickAt(dialog, 465, 528 + 20); // "Cancel" in the bar below the form
    }});
    vgl::WindowParams params;
    params.setTitle("OSC Setup");
    // The open call returns true even when the dialog is cancelled; the button pressed shows only
    // in result, which is 0 for Cancel.
    EXPECT_TRUE(runModal([&] { return dialog.open(params, vgl::kDialogModal); }));
    EXPECT_EQ(size, (vgl::Point{520, 568}));
    EXPECT_EQ(dialog.result(), 0);
}
