#include "DorvelUI/Shell/MainFrame.h"

#include "DorvelUI/Shell/AppSettings.h"
#include "DorvelUI/Dialogs/AudioSetupWindow.h"
#include "DorvelUI/Shell/Edition.h"
#include "DorvelUI/MainPanel/MainPanel.h"
#include "DorvelUI/Shell/MessageBoxRequest.h"
#include "DorvelUI/Dialogs/MissingSampleDialog.h"
#include "DorvelUI/Dialogs/ProgressDialog.h"
#include "DorvelUI/Dialogs/SaveModeDialog.h"

#include "Engine/Edit/EngineEditor.h"
#include "Engine/Edit/EngineHost.h"
#include "EngineClient/EngineAudioClient.h"
#include "gp/SettingsStore.h"
#include "platform/UserMessages.h"
#include "platform/X11Display.h"
#include "vgl/Dialog.h"
#include "vgl/DragDrop.h"
#include "vgl/GuiEvents.h"
#include "vgl/Menu.h"
#include "vgl/Window.h"

#include <cmath>

namespace dorvel {

namespace {

constexpr const char* kInstallDirLink = "instdir://";
// How long the set-up waits for the engine to take a new rate: blocks of
// the longest latencies come several times within it.
constexpr int kRateChangeWaitMs = 500;
// How often the audio device is looked at: a lost server is told within it.
constexpr int32_t kDeviceWatchMs = 500;
// How often the engine's upkeep runs while the interface is awake: a
// rebuild the render asked for (a new rate) is heard within a tick. An
// asleep timer is woken by the audio client when a block asks.
constexpr int32_t kEngineUpkeepMs = 40;

} // namespace

MainFrame::MainFrame() : mResourceContext(std::make_unique<vgl::ResourceContext>()) {}

MainFrame::~MainFrame()
{
    mMainWindow.reset();
    mAudioClient.reset();
    mEngineHost.reset();
}

void MainFrame::buildMenu()
{
    mMenuBar = vgl::Menu::createMenuBar();
    auto file = std::make_unique<vgl::Menu>();
    file->insertItem(-1, "S&etup", kSetupCommandId, 0, 0);
    const bool offerOsc = (kEditionConfig.featureFlags & kFeatureOscMenu) && kEditionConfig.hostKind == 1
                          && !kEditionFlag && kEditionConfig.productVariant == 0;
    if (offerOsc)
        file->insertItem(-1, "OSC", kCommandOsc, 0, 0);
    file->insertItem(-1, "&Quit", uia::kQuitCommand, 0, 0);
    mMenuBar->insertSubmenu(-1, "&File", std::move(file));
    if (kEditionConfig.productVariant == 0) {
        auto sync = std::make_unique<vgl::Menu>();
        const uint32_t flags = appSettings().midiClockOut ? uint32_t(vgl::kMenuItemChecked) : 0u;
        sync->insertItem(-1, "&Midi Clock Out", kCommandMidiClockOut, flags, 0);
        mMenuBar->insertSubmenu(-1, "&Sync", std::move(sync));
    }
    setMenu(mMenuBar.get());
}

bool MainFrame::create()
{
    AppFrame::create();
    setName(kShortName);
    buildMenu();
    mResourceContext->open(kPictureMapId, kFontMapId);
    // Loads, imports and saves ask through the program's own dialogs.
    installProgressDialogs(mResourceContext.get());
    installMissingSampleDialog(mResourceContext.get());
    installSaveModeDialog(mResourceContext.get());

    // The main window with the panel first: what the attachment may ask
    // (the library's content file, the folder chooser) has its owner. The
    // panel's forms, made at the attachment, give the window its size.
    mPanel = new MainPanel;
    mMainWindow = std::make_unique<vgl::FormWindowHost>(nullptr, mPanel, true, true);
    mMainWindow->setContext(mResourceContext.get());
    vgl::WindowParams params;
    params.flags = vgl::WindowParams::kBackground | vgl::WindowParams::kSizeGiven | vgl::WindowParams::kClientSize;
    // The place the window had when the program last quit, kept on the
    // screen; none stored (the first start) lets the window manager choose.
    if (appSettings().windowPositionX != 0 || appSettings().windowPositionY != 0)
        params.flags |= vgl::WindowParams::kPositionGiven;
    params.windowFlags = vgl::WindowParams::kFixedFrame;
    params.x1 = appSettings().windowPositionX;
    params.y1 = appSettings().windowPositionY;
    params.x2 = params.x1 + std::max(mPanel->contentWidth(), 1);
    params.y2 = params.y1 + std::max(mPanel->contentHeight(), 1);
    params.setTitle(kShortName);
    if (!vgl::createMainWindow(mMainWindow->handler(), params))
        return true;
    mMainWindow->handler().setIcon(kMainIconId);
    mMainWindow->handler().setDropKinds(vgl::kDragKindFiles);

    // The engine host owns the engine and its editing side, the audio client
    // drives it; the panel is handed the editing side and the client before
    // the attachment's library check.
    mEngineHost = EngineHost::create(audio::AudioHostBase::kDefaultRate);
    mAudioClient = std::make_unique<EngineAudioClient>(mEngineHost.get(), globalSettingsStore);
    // The engine renders into the outputs the settings gave at start-up.
    mAudioClient->setOutputCounts(appSettings().activeOutStereo, appSettings().activeOutMono);
    mAudioClient->startAudio(uintptr_t(mMainWindow->handler().hwnd()));
    mPanel->setAudioClient(mAudioClient.get());
    if (EngineEditor* engine = mAudioClient->engineEditor()) {
        applySettingsToEngine(*engine);
        // What the attachment asks belongs to the window, not shown yet.
        const vgl::DialogOwnerScope owner(mMainWindow->handler());
        engine->attachEditor(mPanel);
    }
    mMainWindow->handler().show(true);
    if (!mAudioClient->loadHostSettings() && !tellSilentStoredDevice())
        runAudioSetup();
    mDeviceWatch = startTimer(kDeviceWatchMs, 0);
    if (mEngineHost)
        mEngineUpkeep = startTimer(kEngineUpkeepMs, 0);
    return true;
}

void MainFrame::watchAudioDevice()
{
    // The question below runs the loop on: its ticks wait for the answer.
    if (!mAudioClient || mTellingDeviceLoss)
        return;
    const std::string lost = mAudioClient->takeLostDevice();
    if (lost.empty())
        return;
    platform::writeDebugOutput(("Gustwhirler: the sound server of the audio device \"" + lost
                                + "\" stopped; the program plays on without sound.\n")
                                   .c_str());
    mTellingDeviceLoss = true;
    const int32_t answer = MessageBoxRequest{}.show(
        "The sound server of the audio device \"" + lost + "\" has stopped,\nso " + kShortName
            + " plays no sound now.\n\nStart the server again and choose the device in the audio setup."
              "\nOpen the audio setup now?",
        kIconExclamation | kButtonsYesNo);
    mTellingDeviceLoss = false;
    if (answer == kReplyYes)
        runAudioSetup();
}

bool MainFrame::tellSilentStoredDevice()
{
    const std::string silent = mAudioClient->host().silentStoredDevice();
    if (silent.empty())
        return false;
    std::string playing;
    audio::StandaloneHost& host = mAudioClient->host();
    host.deviceName(host.audioDevice(), playing);
    platform::writeDebugOutput(("Gustwhirler: the audio device \"" + silent + "\" played nothing; the program plays on \""
                                + playing + "\".\n")
                                   .c_str());
    const int32_t answer = MessageBoxRequest{}.show(
        "The audio device \"" + silent + "\" opened but played nothing,\nso " + kShortName + " plays on \"" + playing
            + "\" now.\n\nCheck the device or its sound server and choose it again in the audio setup."
              "\nOpen the audio setup now?",
        kIconExclamation | kButtonsYesNo);
    if (answer == kReplyYes)
        runAudioSetup();
    return true;
}

void MainFrame::rememberWindowPosition()
{
    // Without its display the window's place cannot be read: the stored one
    // stays.
    if (!mMainWindow || platform::X11Display::connectionLost())
        return;
    // A window already gone answers a negative place.
    const vgl::Point at = mMainWindow->handler().getPosition(false);
    if (at.x < 0 || at.y < 0)
        return;
    appSettings().windowPositionX = at.x;
    appSettings().windowPositionY = at.y;
}

void MainFrame::destroy(bool initResult)
{
    stopTimer(mDeviceWatch);
    mDeviceWatch = nullptr;
    stopTimer(mEngineUpkeep);
    mEngineUpkeep = nullptr;
    rememberWindowPosition();
    // The audio stops first, so that the panel and its forms go while no
    // block runs; they go before the engine they hold on to. A routing the
    // start had to replace is kept for the next start.
    if (mAudioClient) {
        mAudioClient->host().storeReplacedRouting();
        mAudioClient->stopAudio();
    }
    mMainWindow.reset();
    mPanel = nullptr;
    mAudioClient.reset();
    mEngineHost.reset();
    installSaveModeDialog(nullptr);
    installMissingSampleDialog(nullptr);
    installProgressDialogs(nullptr);
    mResourceContext->close();
    AppFrame::destroy(initResult);
}

bool MainFrame::handleEvent(uint32_t code, void* data)
{
    if (code == vgl::kTimerTickEvent && data) {
        const vgl::TimerEntry* timer = static_cast<vgl::TimerTick*>(data)->timer;
        if (mDeviceWatch && timer == mDeviceWatch) {
            watchAudioDevice();
            return true;
        }
        if (mEngineUpkeep && timer == mEngineUpkeep) {
            mEngineHost->runUpkeep();
            return true;
        }
    }
    if (code == vgl::kQuitQuery && mPanel && mAudioClient && mAudioClient->engineEditor())
        static_cast<vgl::BoolReply*>(data)->allow = mPanel->confirmQuit();
    // The close box destroys the window before the frame goes.
    if (code == vgl::kQuitQuery && data && static_cast<vgl::BoolReply*>(data)->allow)
        rememberWindowPosition();
    if (AppFrame::handleEvent(code, data))
        return true;
    if (code == vgl::kCommand) {
        switch (static_cast<vgl::CommandEvent*>(data)->commandId) {
        case kSetupCommandId:
            runAudioSetup();
            return true;
        case kCommandOptions:
            if (mPanel)
                mPanel->showOptions();
            return true;
        case kCommandAbout:
            if (mPanel)
                mPanel->showAbout();
            return true;
        case kCommandOsc:
            return true;
        case kCommandMidiClockOut:
            if (kEditionConfig.productVariant != 0)
                return false;
            appSettings().midiClockOut = !appSettings().midiClockOut;
            if (mAudioClient && mAudioClient->engineEditor())
                mAudioClient->engineEditor()->setMidiClockOut(appSettings().midiClockOut);
            return true;
        default:
            return false;
        }
    }
    if (code == vgl::kMenuItemUpdate && kEditionConfig.productVariant == 0) {
        auto* event = static_cast<vgl::MenuItemEvent*>(data);
        if (event->commandId == kCommandMidiClockOut) {
            vgl::checkMenuItem(*event, appSettings().midiClockOut);
            return true;
        }
    }
    return false;
}

void MainFrame::resolveUrl(std::string& url, bool flag)
{
    if (!flag || url.compare(0, std::string(kInstallDirLink).size(), kInstallDirLink) != 0)
        return;
    std::string rest = url.substr(std::string(kInstallDirLink).size());
    url = "file:///" + appSettings().installDir + "/" + rest;
}

void MainFrame::runAudioSetup()
{
    if (!mMainWindow || !mAudioClient)
        return;
    EngineEditor* engine = mAudioClient->engineEditor();
    runAudioSetupWindow(*mAudioClient, &mMainWindow->handler());
    if (!engine)
        return;
    mAudioClient->refreshMidiOutPorts();
    // The engine takes a new device rate at its next block; only one that it
    // did not take asks for a restart.
    if (!mAudioClient->engineTakesSampleRate(kRateChangeWaitMs))
        MessageBoxRequest{}.show(std::string(kPluginName)
                                     + " was not able to change to the new\nsamplerate configuration. Please close"
                                       " and re-open\nthe application for the new samplerate to become effective!",
                                 kIconInformation | kButtonsOk);
}

} // namespace dorvel
