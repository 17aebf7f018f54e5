// The main frame as the program makes it, in a real window: the order of its
// start (the window and the audio before the panel's library check), and the
// restart notice after the audio setup.
#include "DorvelUI/Dialogs/AudioSetupWindow.h"
#include "DorvelUI/MainPanel/MainPanel.h"
#include "DorvelUI/Shell/AppSettings.h"
#include "DorvelUI/Shell/Edition.h"
#include "DorvelUI/Shell/MainFrame.h"
#include "DorvelUI/Shell/StandaloneApplication.h"

#include "EngineClient/EngineAudioClient.h"
#include "audio/AudioSystem.h"
#include "audio/SilentClockOnly.h"
#include "gp/SettingsStore.h"
#include "platform/UserMessages.h"
#include "support/GuiTestSupport.h"
#include "support/RegistrySandbox.h"
#include "support/TempDir.h"
#include "support/WindowInspector.h"
#include "support/engine/DeviceBlock.h"
#include "uia/GuiSystem.h"
#include "vgl/MessageBox.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace dorvel;

namespace {

constexpr int kRate = 44100;
const std::string kRestartNotice = std::string(kPluginName)
                                   + " was not able to change to the new\nsamplerate configuration. Please close"
                                     " and re-open\nthe application for the new samplerate to become effective!";

// The program's settings in a private folder, a library folder with or
// without its content file, and no audio device at all: the test hands the
// host its blocks.
class MainFrameWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_TEST_DISPLAY();
        registerApplicationKinds();
        uia::initSkinStyles();
        ASSERT_EQ(createSettingsStore("ZVL Gustwhirler"), 1);
        loadSettings();
        audio::setDeviceEnumerator([](audio::AudioSystem&) {});
        std::filesystem::create_directories(library.path());
        appSettings().contentDir = library.path() + "/";
    }
    void TearDown() override
    {
        if (created) {
            frame.destroy(true);
            vgl::setMainFrameLink(nullptr);
        }
        audio::setDeviceEnumerator(nullptr);
        destroySettingsStore();
        uia::exitSkinStyles();
    }
    void holdContentFile() { std::ofstream(library.file(kLibraryFileName)) << "content"; }
    // The frame made as the program makes it. Without a device to restore
    // the first start opens the audio setup, which OK closes at once.
    void create()
    {
        vgl::setMainFrameLink(&frame);
        created = true;
        TickScript closeSetup({[] { pressInSetupWindow(1); }}, setupWindowOpen);
        ASSERT_TRUE(frame.create());
    }
    static AudioMidiSetupWindow* setupWindow()
    {
        return dynamic_cast<AudioMidiSetupWindow*>(vgl::dialogOwner());
    }
    static bool setupWindowOpen() { return setupWindow() != nullptr; }
    // Presses a button (1 OK, 2 Cancel) of the setup window that is open.
    static void pressInSetupWindow(int32_t button)
    {
        if (AudioMidiSetupWindow* window = setupWindow())
            window->onControlEvent(button, 100001, nullptr);
    }

    RegistrySandbox sandbox;
    TempDir library;
    MainFrame frame;
    bool created = false;
};

// Device blocks handed to the host on a thread of its own, as a device's
// thread would, until stopped.
class DeviceThread {
public:
    explicit DeviceThread(audio::StandaloneHost& host)
        : mThread([this, &host] {
              DeviceBlock block(256, kRate);
              while (!mStop.load(std::memory_order_acquire)) {
                  host.onAudioBlock(block.info);
                  block.next();
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          })
    {
    }
    ~DeviceThread()
    {
        mStop.store(true, std::memory_order_release);
        mThread.join();
    }

private:
    std::atomic<bool> mStop{false};
    std::thread mThread;
};

} // namespace

// Without the library's content file the start asks where it is while the
// main window already stands (the folder chooser's owner) and the audio has
// started, with the panel holding the audio client; the window shows after
// the answer.
TEST_F(MainFrameWindowTest, TheLibraryCheckComesAfterTheWindowAndTheAudio)
{
    bool asked = false, windowMade = false, audioStarted = false, panelHasClient = false, shownBefore = true;
    platform::setUserMessageHandler([&](const platform::UserMessage& message) {
        if (message.text.find("could not open content file") == std::string::npos)
            return -1;
        asked = true;
        MainPanel* panel = frame.panel();
        vgl::WindowHandle* window = panel ? panel->window() : nullptr;
        windowMade = window && window->hwnd() != 0;
        shownBefore = window && window->hwnd() != 0
                      && platform::X11Display::instance()->isViewable(window->hwnd());
        audioStarted = audio::audioSystem() != nullptr;
        panelHasClient = panel && frame.audioClient() && panel->audioClient() == frame.audioClient();
        return 1; // "No"
    });
    struct HandlerReset {
        ~HandlerReset() { platform::setUserMessageHandler(nullptr); }
    } reset;
    create();
    EXPECT_TRUE(asked);
    EXPECT_TRUE(windowMade) << "the chooser would have no owner";
    EXPECT_FALSE(shownBefore);
    EXPECT_TRUE(audioStarted);
    EXPECT_TRUE(panelHasClient);
    // The panel's forms gave the window its size.
    ASSERT_NE(frame.panel(), nullptr);
    EXPECT_GT(frame.panel()->contentHeight(), 100);
    EXPECT_EQ(frame.panel()->window()->getSize(true),
              (vgl::Point{frame.panel()->contentWidth(), frame.panel()->contentHeight()}));
}

// The question about the content file belongs to the main window, which
// stands, not yet shown, while the start asks (WM_TRANSIENT_FOR, as the
// program's other dialogs and message boxes have), and it shows under a
// window manager all the same.
TEST_F(MainFrameWindowTest, TheLibraryQuestionBelongsToTheMainWindow)
{
    REQUIRE_MANAGED_TEST_DISPLAY();
    WindowInspector inspector(testDisplayName());
    ASSERT_TRUE(inspector.connected());
    bool asked = false, shown = false;
    WindowInspector::WindowId owner = 0, mainWindow = 0;
    platform::setUserMessageHandler([&](const platform::UserMessage& message) {
        if (message.text.find("could not open content file") == std::string::npos)
            return -1;
        asked = true;
        MainPanel* panel = frame.panel();
        if (const auto* main = panel ? dynamic_cast<vgl::NativeWindow*>(panel->window()->impl()) : nullptr)
            mainWindow = main->frameId();
        TickScript look({[&] {
            vgl::WindowHandle* box = nullptr;
            pumpFor([&] { return (box = dynamic_cast<vgl::DialogHandle*>(vgl::dialogOwner())) != nullptr; });
            const auto* native = box ? dynamic_cast<vgl::NativeWindow*>(box->impl()) : nullptr;
            if (!native) {
                vgl::postQuitMessage(0);
                return;
            }
            shown = pumpFor([&] { return inspector.isViewable(native->frameId()); });
            owner = inspector.transientFor(native->frameId());
            box->closeDialog(); // "No"
        }});
        return vgl::runMessageBox(message);
    });
    struct HandlerReset {
        ~HandlerReset() { platform::setUserMessageHandler(nullptr); }
    } reset;
    create();
    vgl::clearQuit();
    EXPECT_TRUE(asked);
    EXPECT_TRUE(shown) << "the question did not show";
    EXPECT_NE(mainWindow, 0u);
    EXPECT_EQ(owner, mainWindow);
}

// A settings file cut short keeps the device but not the routing: the start
// plays on the device's first two channels, and the quit stores that
// routing, so that the next start plays the same without giving way again.
TEST_F(MainFrameWindowTest, TheQuitKeepsTheRoutingAStartPutInPlaceOfALostOne)
{
    holdContentFile();
    const SilentClockOnly silentClock;
    ASSERT_TRUE(globalSettingsStore->writeString("AB AudioDevice", audio::SilentClockPort::kName, 0));
    create();
    ASSERT_NE(frame.audioClient(), nullptr);
    EXPECT_NE(frame.audioClient()->host().audioDevice(), -1) << "the stored device did not start";
    frame.destroy(true);
    vgl::setMainFrameLink(nullptr);
    created = false;
    for (int32_t i = 0; i < audio::kMaxHostChannels; ++i) {
        int32_t channel = -2;
        EXPECT_TRUE(globalSettingsStore->readInt(("AB OutputChannel " + std::to_string(i)).c_str(), -2, channel,
                                                 SettingsScope::UserThenMachine))
            << i;
        EXPECT_EQ(channel, i < 2 ? i : -1) << i;
    }
}

// After the setup the engine plays at the host's new rate from its next
// block: no notice. A rate the engine does not take (below any it plays at)
// while blocks come is told once, with the program's own words.
TEST_F(MainFrameWindowTest, TheRestartNoticeFollowsOnlyARateTheEngineDidNotTake)
{
    holdContentFile();
    create();
    EngineAudioClient& client = *frame.audioClient();
    client.host().setDeviceSampleRate(kRate);
    DeviceThread blocks(client.host());
    ASSERT_TRUE(client.engineTakesSampleRate(10000));

    struct Case {
        int32_t deviceRate;
        bool told;
    } cases[] = {{kRate / 2, false}, {5, true}, {kRate, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deviceRate);
        platform::ScriptedUserMessages messages({"OK"});
        TickScript setup({[&] {
                              client.host().setDeviceSampleRate(c.deviceRate);
                              pressInSetupWindow(1);
                          }},
                          setupWindowOpen);
        frame.runAudioSetup();
        if (c.told) {
            ASSERT_EQ(messages.shown().size(), 1u);
            EXPECT_EQ(messages.shown()[0].text, kRestartNotice);
        } else {
            EXPECT_TRUE(messages.shown().empty()) << messages.shown()[0].text;
        }
    }
}
