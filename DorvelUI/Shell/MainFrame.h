#pragma once

#include "uia/AppFrame.h"
#include "vgl/ResourceCache.h"

#include <memory>
#include <string>

class EngineAudioClient;
class EngineHost;

namespace vgl {
class FormWindowHost;
}

namespace dorvel {

class MainPanel;

// Menu commands of the main frame.
enum MainCommand : int32_t {
    kCommandOsc = 128,
    kCommandMidiClockOut = 129,
    kCommandOptions = 30001,
    kCommandAbout = 30003,
};

// The program's main frame: the menu bar, the main window with the main
// panel, the engine's host with the audio client that drives it, the timer
// that runs the engine's upkeep, and the answers to the menu's commands and
// the quit question.
class MainFrame : public uia::AppFrame {
public:
    MainFrame();
    ~MainFrame() override;

    bool create() override;
    void destroy(bool initResult) override;
    bool handleEvent(uint32_t code, void* data) override;
    void resolveUrl(std::string& url, bool flag) override;

    // The modal audio and MIDI setup; says so when the sample rate changed.
    void runAudioSetup();

    vgl::ResourceContext& resourceContext() { return *mResourceContext; }
    EngineAudioClient* audioClient() const { return mAudioClient.get(); }
    EngineHost* engineHost() const { return mEngineHost.get(); }
    MainPanel* panel() const { return mPanel; }

private:
    void buildMenu();
    // Keeps where the main window is, for the next start.
    void rememberWindowPosition();
    // Tells the user once when the audio device stopped by itself (its
    // server went away), while the engine goes on on the silent clock, and
    // offers the setup.
    void watchAudioDevice();
    // At start: tells the user when the stored audio device opened but
    // played nothing, so that the engine plays on the next device, and
    // offers the setup. False when the stored device was not such a one.
    bool tellSilentStoredDevice();

    std::unique_ptr<vgl::ResourceContext> mResourceContext;
    // The engine and its editing side; the audio client that drives it goes
    // first.
    std::unique_ptr<EngineHost> mEngineHost;
    std::unique_ptr<EngineAudioClient> mAudioClient;
    std::unique_ptr<vgl::Menu> mMenuBar;
    // The main window with the panel it owns; the panel goes before the
    // engine it edits.
    std::unique_ptr<vgl::FormWindowHost> mMainWindow;
    MainPanel* mPanel = nullptr;
    vgl::TimerEntry* mDeviceWatch = nullptr;
    vgl::TimerEntry* mEngineUpkeep = nullptr;
    bool mTellingDeviceLoss = false;
};

} // namespace dorvel
