#pragma once

// Form sources: resources/forms/1001.form (sound card page), 1002 (buttons),
// 1006 (routing page), 1007 (page selector), 1008 (MIDI page)
#include "DorvelUI/Dialogs/AudioSetupPages.h"
#include "audio/StandaloneHost.h"

#include "vgl/Control.h"
#include "vgl/Dialog.h"
#include "vgl/Form.h"
#include "vgl/FormWindow.h"
#include "vgl/PopupList.h"

#include <cstdint>
#include <string>
#include <vector>

class EngineAudioClient;


namespace vgl {
class Label;
class ResourceContext;
class Selector;
class Switch;
class WindowHandle;
} // namespace vgl

namespace dorvel {

// What the setup window works on: the host, its current device and the
// values the sound card page shows. One setup window exists at a time.
struct AudioSetupState {
    audio::StandaloneHost* host = nullptr;
    RoutingPage* routingPage = nullptr;
    int32_t device = -1;
    // The device whose sound server went away, for the silent clock that
    // plays now; -1 for none.
    int32_t lostDevice = -1;
    int32_t driverType = 0;
    float sampleRate = 44100.0f;
    uint32_t outputLatency = 10;
    uint32_t inputLatency = 10;
};

AudioSetupState& audioSetupState();

// The name of a driver type as a device reports it; empty for an unknown one.
const char* driverTypeName(int32_t type);

// The "SoundCard" page: driver type, device, input device, sample rate and
// latencies, each acting on the host at once.
class AudioPage : public vgl::Form, public vgl::ControlListener {
public:
    enum MenuId : int32_t { kDeviceMenu = 5555, kRateMenu = 5557, kTypeMenu = 5558, kInputMenu = 5559 };

    AudioPage();
    ~AudioPage() override;
    void fill();
    bool onControlEvent(int32_t controlId, uint32_t code, void* data) override;
    // Makes a device current: releases the previous one, acquires it, has
    // the routing page start from it and shows its rate. False when it
    // could not be had.
    bool selectDevice(int32_t handle);
    void showNames();
    void showSampleRate();
    void showLatencyControls(bool apply);
    const std::vector<int32_t>& devices() const { return mDevices; }
    vgl::PopupList& menu() { return mMenu; }

private:
    // The devices of a driver type in the order a choice of the type tries
    // them: the lost device, the type's default devices best first (the
    // server JACK_DEFAULT_SERVER names, the sound server's default sink),
    // then the others as listed.
    std::vector<int32_t> preferredDevices(int32_t type) const;
    // Makes the first of the devices that can be had current; when none
    // can, the first is shown.
    void selectFirstAvailable(const std::vector<int32_t>& devices);
    void openMenu(int32_t menuId, int32_t labelId);
    void onMenuChoice(int32_t menuId, int32_t index);
    void setLabel(int32_t id, const std::string& text);
    void setVisible(int32_t id, bool on);

    std::vector<int32_t> mDevices;
    std::vector<int32_t> mRates;
    std::vector<int32_t> mMenuValues;
    std::vector<audio::StandaloneHost::InputDevice> mInputs;
    bool mHasInputList = false;
    int32_t mMenuId = 0;
    vgl::PopupList mMenu;
};

// The modal "Audio Setup" window: a page selector over the three pages, and
// OK and Cancel. Device, rate and latency act at once; routing and MIDI
// ports apply on OK, which also stores the host's settings; Cancel reloads
// the stored settings.
class AudioMidiSetupWindow : public vgl::ModalDialog, public vgl::ControlListener {
public:
    enum PageId : int32_t { kAudioPageId = 1001, kRoutingPageId = 1006, kMidiPageId = 1008 };

    explicit AudioMidiSetupWindow(vgl::ResourceContext& context);
    ~AudioMidiSetupWindow() override;

    void setHost(audio::StandaloneHost* host, EngineAudioClient* client)
    {
        mHost = host;
        mClient = client;
    }
    void setShowPageSelector(bool on) { mShowPageSelector = on; }
    bool run(const vgl::WindowParams& params);
    void showPage(int32_t pageId);
    bool onControlEvent(int32_t controlId, uint32_t code, void* data) override;
    int32_t result() const { return mResult; }

    AudioPage& audioPage() { return mAudioPage; }
    RoutingPage& routingPage() { return mRoutingPage; }
    MidiPage& midiPage() { return mMidiPage; }
    vgl::Form* currentPage() const { return mCurrentPage; }

private:
    int32_t mResult = 0;
    audio::StandaloneHost* mHost = nullptr;
    EngineAudioClient* mClient = nullptr;
    bool mShowPageSelector = true;
    vgl::FormWindow mWindow;
    vgl::Form mSelector;
    vgl::Form mButtons;
    AudioPage mAudioPage;
    RoutingPage mRoutingPage;
    MidiPage mMidiPage;
    vgl::Form* mCurrentPage = nullptr;
};

// Opens the setup window over the owner for the audio client's host, on the
// setup window's own picture and font maps; answers when it closes.
void runAudioSetupWindow(EngineAudioClient& client, vgl::WindowHandle* owner);

} // namespace dorvel
