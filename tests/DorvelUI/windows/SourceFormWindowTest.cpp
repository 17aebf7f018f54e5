// The main panel in a real window over a real engine's instrument: the
// source form at the top shows what a fresh paint of it gives, and with
// GW_SCREENSHOT_DIR set it is kept as a picture to be looked at.
#include "DorvelUI/Shell/AppSettings.h"
#include "DorvelUI/MainPanel/MainPanel.h"
#include "DorvelUI/Source/SourceForm.h"
#include "DorvelUI/Shell/StandaloneApplication.h"

#include "gp/SettingsStore.h"
#include "support/GuiTestSupport.h"
#include "support/RegistrySandbox.h"
#include "support/TempDir.h"
#include "support/engine/EngineTestRig.h"
#include "support/engine/EngineTestPeer.h"
#include "uia/GuiSystem.h"
#include "vgl/ButtonMenu.h"
#include "vgl/Selector.h"
#include "vgl/Switch.h"

#include <filesystem>
#include <fstream>

using namespace dorvel;

namespace {

// Size the source pane must have, checked by the first test. The width also serves every
// screenshot, so a shot of height h holds 796 * h pixels: 180692 for the form alone.
constexpr int32_t kFormWidth = 796;
constexpr int32_t kFormHeight = 227;

// SetUp builds the instrument, the panel and its host but no window; a test calls show() before it
// takes screenshots or moves the pointer.
class SourceFormWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_TEST_DISPLAY();
        registerApplicationKinds();
        // The program's popup lists, as its start-up sets them.
        uia::initSkinStyles();
        // A failed assertion leaves SetUp with host still null, and TearDown runs all the same,
        // which is why it tests host first.
        ASSERT_TRUE(context.open(1, 1)) << context.lastError();
        // Key 45, played by the first test, lies in this zone and outside the next one's 60 to 72.
        rig.addZone(0, rig.constantSample(0.5f), 40, 50);
        rig.addZone(rig.addGroup(), rig.constantSample(0.25f), 60, 72);
        rig.instrument->name = String("Felt Piano");
        rig.publish();
        panel = new MainPanel;
        host = std::make_unique<vgl::FormWindowHost>(nullptr, panel, true, true);
        host->setContext(&context);
        rig.editor->attachEditor(panel);
    }
    void TearDown() override
    {
        // The handler is reached through host, so the window has to go before host is reset.
        if (host && created)
            host->handler().destroyWindow();
        host.reset();
        uia::exitSkinStyles();
    }

    // False when the window cannot be created or does not become viewable in time. In the second
    // case created is already set, so TearDown still destroys the window.
    bool show()
    {
        vgl::WindowParams p;
        p.flags = vgl::WindowParams::kSizeGiven | vgl::WindowParams::kPositionGiven | vgl::WindowParams::kClientSize;
        p.x1 = 2;
        p.y1 = 2;
        p.x2 = p.x1 + panel->contentWidth();
        // A panel taller than the display is cut: from y1 = 2 the bottom edge lies at most at
        // kHeight - 8.
        p.y2 = p.y1 + std::min(panel->contentHeight(), TestDisplayServer::kHeight - 10);
        p.setTitle("Gustwhirler");
        created = vgl::createTopLevelWindow(host->handler(), p);
        if (!created)
            return false;
        host->handler().show(true);
        // X11 maps windows asynchronously, and the contents of a window that is not viewable
        // cannot be fetched.
        return pumpFor([&] { return platform::X11Display::instance()->isViewable(host->handler().hwnd()); });
    }
    std::vector<uint32_t> screenshot(int32_t height)
    {
        // The condition never holds, so events are pumped for the whole 200 and pending paints get
        // their turn before the image is taken.
        pumpFor([] { return false; }, 200);
        settle();
        std::vector<uint32_t> shot;
        platform::X11Display::instance()->getImage(host->handler().hwnd(), 0, 0, kFormWidth, height, shot);
        return shot;
    }
    // height must be the one the shot was taken with, since writePng gets a bare pointer and
    // cannot check the size.
    void save(const std::vector<uint32_t>& shot, int32_t height, const char* name)
    {
        if (const char* folder = std::getenv("GW_SCREENSHOT_DIR"))
            writePng(std::string(folder) + "/" + name, shot.data(), kFormWidth, height);
    }

    TestFrame frame;
    vgl::ResourceContext context;
    EngineTestRig rig;
    MainPanel* panel = nullptr;
    // Declared after context, whose address it is given, so it is destroyed first even without
    // TearDown's reset.
    std::unique_ptr<vgl::FormWindowHost> host;
    bool created = false;
};

} // namespace

TEST_F(SourceFormWindowTest, TheSourceFormOnScreenIsItsOwnPaint)
{
    ASSERT_TRUE(show());
    SourceForm* form = panel->sourceForm();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(panel->paneForm(MainPanel::kSourcePane)->getSize(), (vgl::Point{kFormWidth, kFormHeight}));
    const std::vector<uint32_t> shot = screenshot(kFormHeight);
    // Fatal, because save() and the comparison below rely on a full-sized shot.
    ASSERT_EQ(shot.size(), size_t(kFormWidth) * kFormHeight);
    save(shot, kFormHeight, "source-form.png");
    save(screenshot(std::min(panel->contentHeight(), TestDisplayServer::kHeight - 10)),
         std::min(panel->contentHeight(), TestDisplayServer::kHeight - 10), "main-panel.png");

    // Compared before the note is queued, while the panel is still in the state the shot shows.
    std::vector<uint32_t> painted = freshPaint(*panel, kFormWidth, kFormHeight);
    EXPECT_EQ(differingPixels(shot, painted), 0u);

    // A note sounding: the meters, the voice count and the activity light.
    EngineTestPeer::queueGuiMidi(*rig.engine, 0x90, 45, 100);
    // Runs the engine over the queued note-on, so that there is a level for the meter to hold.
    rig.driver->renderFrames(512);
    form->signalActivity();
    EXPECT_TRUE(pumpFor([&] { return form->heldPeak(0) > 0.0f; }, 1000));
    save(screenshot(kFormHeight), kFormHeight, "source-form-playing.png");
    EngineTestPeer::queueGuiMidi(*rig.engine, 0x80, 45, 0);
    rig.driver->renderFrames(512);

    // The time machine's view, with its tempo sync, as a second look.
    vgl::Switch::Commit commit{0, nullptr, 1};
    form->onControlEvent(SourceForm::kTimeSwitch, vgl::kCommit, &commit);
    ASSERT_EQ(form->viewMode(), SourceForm::kViewTime);
    const std::vector<uint32_t> timeView = screenshot(kFormHeight);
    save(timeView, kFormHeight, "source-form-time.png");
    // Asks only that the view changed; how it looks is left to the saved picture.
    EXPECT_GT(differingPixels(shot, timeView), 0u);
}

TEST_F(SourceFormWindowTest, TheLibraryMenuOpensBelowItsButtonWithTheLoadList)
{
    // Stands before the settings store is created and, as the first local, outlives its
    // destruction at the end.
    RegistrySandbox sandbox;
    TempDir library;
    ASSERT_EQ(createSettingsStore("ZVL Gustwhirler"), 1);
    appSettings().contentDir = library.path();
    const std::filesystem::path instruments = std::filesystem::path(library.path()) / "Instruments";
    for (const char* file : {"Grand Piano.qzi", "Organ.qzi", "Strings/Ensemble.qzi", "Strings/Pizzicato.qzi",
                             "Drums/Standard Kit.qzi"}) {
        std::filesystem::create_directories((instruments / file).parent_path());
        // The menu needs only the names, so one byte will do. The temporary stream closes at the
        // end of the statement, before the menu is built.
        std::ofstream(instruments / file) << "x";
    }
    // The popup mode is shared beyond this form, so the old value is kept and put back at the end.
    const int32_t previousMode = vgl::buttonMenuPopupMode();
    vgl::setButtonMenuPopupMode(int32_t(vgl::ButtonMenuPopupMode::kBelowButton));
    ASSERT_TRUE(show());
    SourceForm* form = panel->sourceForm();
    form->rebuildInstrumentMenu();
    auto* button = dynamic_cast<vgl::ButtonMenu*>(form->controlById(SourceForm::kInstrumentMenu));
    ASSERT_NE(button, nullptr);
    movePointer(host->handler(), 215, 67);
    clickButton(1);
    EXPECT_TRUE(pumpFor([&] { return button->menu().isOpen(); }));
    // The pointer on the second folder opens its submenu.
    movePointer(host->handler(), 230, 67 + 10 + 4 * button->menu().itemHeight());
    pumpFor([] { return false; }, 300);
    // Taller than the form's 227, to take in the menu hanging below the button.
    const int32_t height = 320;
    save(screenshot(height), height, "library-menu.png");
    // Drums comes before Strings although its file was made last.
    EXPECT_EQ(button->menu().item(3).text, "Drums");
    button->menu().closeTree();
    vgl::setButtonMenuPopupMode(previousMode);
    destroySettingsStore();
}
