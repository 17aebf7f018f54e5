/*
 * Runs the modal setup dialog and moves the host's settings into it and back. run resets the
 * shared AudioSetupState, copies the stored routing into the pages, fills them and opens the
 * window. While it is open, the sound card page acquires devices and sets latency and rate on the
 * host at once, whereas the routing and MIDI pages change only their copies. OK applies those
 * copies and saves; any other close reloads the stored settings. The order of these steps matters,
 * since selecting a device resets the routing copies.
 */
#include "DorvelUI/Dialogs/AudioSetupWindow.h"

#include "DorvelUI/Shell/Edition.h"

#include "EngineClient/EngineAudioClient.h"
#include "audio/StandaloneHost.h"
#include "vgl/GuiEvents.h"
#include "vgl/Label.h"
#include "vgl/ResourceCache.h"
#include "vgl/Selector.h"
#include "vgl/Switch.h"

#include <algorithm>
#include <cstdio>

namespace dorvel {

namespace {

enum AudioPageControl : int32_t {
    kOutputLatencySelector = 2,
    kInputLatencySelector = 3,
    kDeviceLabel = 6,
    kTypeLabel = 8,
    kInputCaption = 9,
    kInputLabel = 10,
    kDeviceSwitch = 14,
    kInputSwitch = 15,
    kOutputLatencyLabel = 19,
    kInputLatencyCaption = 20,
    kRateLabel = 22,
    kRateSwitch = 23,
    kTypeSwitch = 24,
    kInputLatencyLabel = 25,
    kPanelSwitch = 103,
    // The tracks under the two latency sliders, shown with them.
    kOutputLatencyTrack = 1018,
    kInputLatencyTrack = 1020,
};

// The tabs and the buttons report to one handler, so these ids must differ from each other. They
// may match ids on the pages, as 103 does, because the pages listen to their own controls.
enum SetupControl : int32_t { kOkButton = 1, kCancelButton = 2, kSoundCardTab = 100, kRoutingTab = 103, kMidiTab = 104 };

// The upper end of the latency sliders when the device reports no usable range of its own.
constexpr int32_t kMaxLatencyMs = 400;

// The format must take exactly one long long. Text beyond 31 characters would be cut off.
std::string formatNumber(const char* format, long long value)
{
    char text[32];
    std::snprintf(text, sizeof(text), format, value);
    return text;
}

} // namespace

AudioSetupState& audioSetupState()
{
    // One instance is shared by the window and its sound card page. It outlives each window, which
    // is why run starts by resetting it.
    static AudioSetupState state;
    return state;
}

// The drivers by the codes this system's audio ports report.
const char* driverTypeName(int32_t type)
{
    switch (type) {
    case 1: return "JACK";
    case 2: return "ALSA";
    case 3: return "PulseAudio";
    case 4: return "Silent clock";
    default: return "";
    }
}

// --- The sound card page ---

AudioPage::AudioPage()
{
    mMenu.addListener(this);
}

AudioPage::~AudioPage()
{
    if (mMenu.isOpen())
        mMenu.closeTree();
    mMenu.removeListener(this);
}

void AudioPage::setLabel(int32_t id, const std::string& text)
{
    // A control that is missing or no label is skipped, so a form may leave out some of these
    // fields.
    if (auto* label = dynamic_cast<vgl::Label*>(controlById(id)))
        label->setText(text);
}

void AudioPage::setVisible(int32_t id, bool on)
{
    if (vgl::Control* c = controlById(id))
        c->setVisible(on);
}

void AudioPage::fill()
{
    AudioSetupState& state = audioSetupState();
    for (int32_t id : {kDeviceSwitch, kDeviceLabel, kOutputLatencySelector, kRateSwitch, kRateLabel, kPanelSwitch,
                       kTypeSwitch, kTypeLabel, kInputSwitch, kInputLabel, kInputLatencySelector})
        if (vgl::Control* c = controlById(id))
            c->addListener(this);
    // Stays visible only if no device is found; showNames replaces it otherwise.
    setLabel(kTypeLabel, "--");
    if (state.host)
        state.host->audioDeviceNames(mDevices);
    // After its server went away the setup starts on the lost device when
    // the server is back, so that OK takes it again.
    if (state.lostDevice != -1 && state.lostDevice != state.device) {
        // selectDevice releases the playing device before it tries the lost one. If that attempt
        // fails, the playing device has to be acquired again by hand.
        const int32_t playing = state.device;
        if (!selectDevice(state.lostDevice) && playing != -1)
            selectDevice(playing);
    }
    // With nothing playing, the host's default device is tried; -1 means that there is none
    // either.
    if (state.device == -1 && state.host) {
        const int32_t fallback = state.host->defaultAudioDevice();
        if (fallback != -1)
            selectDevice(fallback);
    }
    showNames();
    showSampleRate();
    showLatencyControls(false);
}

// Moves the setup to another device: the old one is released, the new one acquired, and the
// routing and rate follow it. Passing the current handle releases the device and acquires it
// again.
bool AudioPage::selectDevice(int32_t handle)
{
    AudioSetupState& state = audioSetupState();
    if (!state.host)
        return false;
    if (state.device != -1)
        state.host->acquireDevice(state.device, false);
    // The handle is recorded before the attempt and stays recorded when it fails. A caller that
    // wants the former device back must select that one again, as fill does.
    state.device = handle;
    const bool acquired = state.host->acquireDevice(handle, true);
    if (!acquired)
        return false;
    // The stored ports belong to the former device, so the channels go back to the one-to-one
    // default.
    if (state.routingPage)
        state.routingPage->resetForDevice(handle);
    // The device plays at its own rate once OK starts it.
    state.sampleRate = float(state.host->sampleRate(handle));
    showSampleRate();
    return true;
}

// Lists the devices of one driver type in the order they should be tried: the lost device, the
// host's defaults, then all the others. With lost device 5, defaults {2, 5} and devices {1, 2, 5},
// all of that type, the result is 5, 2, 1. The host must be set, which onMenuChoice checks before
// calling.
std::vector<int32_t> AudioPage::preferredDevices(int32_t type) const
{
    const AudioSetupState& state = audioSetupState();
    std::vector<int32_t> order;
    const auto add = [&](int32_t handle) {
        if (handle != -1 && state.host->deviceDescription(handle) == type
            && std::find(order.begin(), order.end(), handle) == order.end())
            order.push_back(handle);
    };
    add(state.lostDevice);
    for (int32_t handle : state.host->defaultAudioDevices())
        add(handle);
    for (int32_t handle : mDevices)
        add(handle);
    return order;
}

// Stops at the first device that can be acquired. Each failed attempt leaves its handle in the
// state, where the next attempt releases it.
void AudioPage::selectFirstAvailable(const std::vector<int32_t>& devices)
{
    for (int32_t handle : devices)
        if (selectDevice(handle))
            return;
    // When all attempts failed, the first choice is recorded so that the page still shows a device
    // of the chosen type. An empty list leaves the state untouched.
    if (!devices.empty())
        audioSetupState().device = devices.front();
}

// Reads the current device's names, driver type and latencies from the host into the labels and
// the shared state. Latencies in the state are overwritten, so a value not yet given to the host
// is lost.
void AudioPage::showNames()
{
    AudioSetupState& state = audioSetupState();
    if (!state.host || state.device == -1)
        return;
    std::string name;
    state.host->deviceName(state.device, name);
    setLabel(kDeviceLabel, name);
    state.driverType = state.host->deviceDescription(state.device);
    setLabel(kTypeLabel, driverTypeName(state.driverType));
    // A negative answer becomes 0 first; converted to unsigned directly, it would turn into a huge
    // latency.
    state.outputLatency = uint32_t(std::max(state.host->latency(state.device), 0));
    // A negative result means that the device has no separate list of inputs, and the input row is
    // then hidden.
    mHasInputList = state.host->audioInDeviceList(state.device, mInputs) >= 0;
    if (mHasInputList) {
        audio::StandaloneHost::InputDevice active;
        if (state.host->activeAudioInDevice(state.device, active) >= 0)
            setLabel(kInputLabel, active.name);
    }
    state.inputLatency = uint32_t(std::max(state.host->inputLatency(state.device), 0));
    showLatencyControls(false);
}

void AudioPage::showSampleRate()
{
    setLabel(kRateLabel, formatNumber("%lld Hz", (long long)audioSetupState().sampleRate));
}

// Lays out the latency part of the page in one of two ways: sliders for a device whose latency can
// be set, or a plain figure for one where it is fixed. With apply set, the latencies in the state
// go to the host first, so the labels show what the host made of them.
void AudioPage::showLatencyControls(bool apply)
{
    AudioSetupState& state = audioSetupState();
    audio::StandaloneHost* host = state.host;
    if (!host || state.device == -1)
        return;
    const int32_t device = state.device;
    if (apply) {
        host->setLatency(device, int32_t(state.outputLatency));
        host->setInputLatency(device, int32_t(state.inputLatency));
    }
    for (int32_t id : {kInputCaption, kInputLabel, kInputSwitch})
        setVisible(id, mHasInputList);
    setVisible(kPanelSwitch, host->hasControlPanel(device));
    auto* output = dynamic_cast<vgl::Selector*>(controlById(kOutputLatencySelector));
    auto* input = dynamic_cast<vgl::Selector*>(controlById(kInputLatencySelector));
    bool settable = false;
    // Both sliders have to exist, since the code below uses them without further tests.
    if (host->canSetLatency(device, settable) && settable && output && input) {
        // The full range of 0 to 400 ms goes in first and remains wherever the device reports no
        // range or one whose ends are reversed.
        int32_t lowest = 0, highest = kMaxLatencyMs;
        output->setMinimum(0.0f);
        output->setMaximum(float(kMaxLatencyMs));
        input->setMinimum(0.0f);
        input->setMaximum(float(kMaxLatencyMs));
        // A latency outside the device's range is brought to its nearer end.
        if (host->latencyPair(device, lowest, highest) && lowest <= highest) {
            output->setMinimum(float(lowest));
            output->setMaximum(float(highest));
            // With a range of 10 to 100 ms, a stored 5 becomes 10 and a stored 250 becomes 100.
            // Only the state and the slider change here; the host is not called.
            state.outputLatency = uint32_t(std::clamp(int32_t(state.outputLatency), lowest, highest));
        }
        if (host->inputLatencyPair(device, lowest, highest) && lowest <= highest) {
            input->setMinimum(float(lowest));
            input->setMaximum(float(highest));
            state.inputLatency = uint32_t(std::clamp(int32_t(state.inputLatency), lowest, highest));
        }
        output->setValue(float(state.outputLatency));
        input->setValue(float(state.inputLatency));
        // The labels show the latency the host reports, which may differ from the slider's
        // position.
        setLabel(kOutputLatencyLabel, formatNumber("%lld ms", (long long)std::max(host->latency(device), 0)));
        setLabel(kInputLatencyLabel, formatNumber("%lld ms", (long long)std::max(host->inputLatency(device), 0)));
        output->setVisible(true);
        setVisible(kOutputLatencyTrack, true);
        bool inputSettable = false;
        audio::StandaloneHost::InputDevice active;
        // The input slider needs a settable input latency and an active input device; an id below
        // 0 stands for no input.
        const bool inputShown = host->canSetInputLatency(device, inputSettable) && inputSettable
                                && host->activeAudioInDevice(device, active) >= 0 && active.id >= 0;
        for (int32_t id : {kInputLatencySelector, kInputLatencyTrack, kInputLatencyLabel, kInputLatencyCaption})
            setVisible(id, inputShown);
        return;
    }
    for (int32_t id : {kOutputLatencySelector, kOutputLatencyTrack, kInputLatencySelector, kInputLatencyTrack,
                       kInputLatencyLabel, kInputLatencyCaption})
        setVisible(id, false);
    // For a fixed latency the host's own figure comes first. Failing that, it is worked out from
    // the buffer: 512 frames at 48000 Hz give 512000 / 48000, cut to 10 ms. The product is formed
    // in 64 bits so that a large buffer cannot overflow it, and a rate of 0 leads to "--" instead
    // of a division.
    const int32_t latency = host->latency(device);
    const int32_t buffer = host->hasBufferSize(device) ? host->bufferSize(device) : 0;
    if (host->canSetLatency(device, settable) && latency >= 0)
        setLabel(kOutputLatencyLabel, formatNumber("%lld ms", latency));
    else if (buffer > 0 && state.sampleRate > 0.0f)
        setLabel(kOutputLatencyLabel, formatNumber("%lld ms", (long long)(int64_t(buffer) * 1000 / int64_t(state.sampleRate))));
    else
        setLabel(kOutputLatencyLabel, "--");
}

// Fills the one popup menu for the requested purpose and opens it under the matching label.
// mMenuValues gets one entry per menu item in the same order, because a choice comes back as an
// item index and is translated through that list.
void AudioPage::openMenu(int32_t menuId, int32_t labelId)
{
    AudioSetupState& state = audioSetupState();
    if (!state.host)
        return;
    mMenu.clear();
    mMenuValues.clear();
    // onControlEvent compares against this id to tell a menu choice from a press on a control.
    mMenuId = menuId;
    mMenu.setId(menuId);
    switch (menuId) {
    case kTypeMenu:
        for (int32_t handle : mDevices) {
            const int32_t type = state.host->deviceDescription(handle);
            // Several devices can share a driver type, and each type is listed once: types 2, 2, 3
            // give two items.
            if (std::find(mMenuValues.begin(), mMenuValues.end(), type) != mMenuValues.end())
                continue;
            mMenuValues.push_back(type);
            mMenu.addItem(driverTypeName(type), nullptr, type);
        }
        break;
    case kDeviceMenu:
        for (size_t i = 0; i < mDevices.size(); ++i) {
            // Only devices of the shown driver type are offered. The stored value is the index
            // into mDevices, not the position in the menu, because skipped devices make the two
            // differ.
            if (state.host->deviceDescription(mDevices[i]) != state.driverType)
                continue;
            std::string name;
            state.host->deviceName(mDevices[i], name);
            mMenuValues.push_back(int32_t(i));
            mMenu.addItem(name, nullptr, int32_t(i));
        }
        break;
    case kInputMenu:
        for (size_t i = 0; i < mInputs.size(); ++i) {
            mMenuValues.push_back(int32_t(i));
            mMenu.addItem(mInputs[i].name, nullptr, int32_t(i));
        }
        break;
    case kRateMenu:
        // The rates are asked for anew on each opening, since they depend on the selected device.
        if (state.device != -1)
            mRates = state.host->sampleRateList(state.device);
        for (int32_t rate : mRates) {
            mMenuValues.push_back(rate);
            mMenu.addItem(formatNumber("%lld", rate), nullptr, rate);
        }
        break;
    default:
        return;
    }
    // With nothing to choose from, no menu appears.
    if (mMenu.itemCount() == 0)
        return;
    const vgl::Control* at = controlById(labelId);
    // Without the label, the menu opens at the position of an empty rectangle.
    const vgl::Rect r = at ? at->rect() : vgl::Rect{};
    mMenu.popup(r.x1, r.y2, this, true, false);
}

void AudioPage::onMenuChoice(int32_t menuId, int32_t index)
{
    AudioSetupState& state = audioSetupState();
    // The bounds test drops an index that matches no entry, including a negative one.
    if (index < 0 || index >= int32_t(mMenuValues.size()) || !state.host)
        return;
    const int32_t value = mMenuValues[size_t(index)];
    switch (menuId) {
    case kTypeMenu:
        // Choosing the type already shown keeps the present device; a new type moves to the first
        // device of that type that can be acquired.
        if (value != state.driverType) {
            state.driverType = value;
            selectFirstAvailable(preferredDevices(value));
        }
        showNames();
        break;
    case kDeviceMenu:
        // Choosing the current device again does not release and reacquire it, so its routing
        // survives.
        if (mDevices[size_t(value)] != state.device)
            selectDevice(mDevices[size_t(value)]);
        showNames();
        break;
    case kInputMenu:
        state.host->setAudioInDevice(state.device, mInputs[size_t(value)].id);
        // The device is released and acquired again after its input changes. This also puts its
        // routing back to the one-to-one default.
        selectDevice(state.device);
        showNames();
        break;
    case kRateMenu:
        // The rate goes into the state as well, because the label and the buffer-based latency
        // read it from there.
        state.sampleRate = float(value);
        state.host->setSampleRate(state.device, value);
        showSampleRate();
        break;
    default:
        break;
    }
}

bool AudioPage::onControlEvent(int32_t controlId, uint32_t code, void* data)
{
    if (code != vgl::kCommit)
        return false;
    AudioSetupState& state = audioSetupState();
    // Menu choices are tested first and need data with them; the remaining commits come from the
    // page's own controls.
    if (controlId == mMenuId && data) {
        onMenuChoice(mMenuId, static_cast<const vgl::PopupList::Choice*>(data)->index);
        return true;
    }
    switch (controlId) {
    case kTypeLabel:
    case kTypeSwitch:
        openMenu(kTypeMenu, kTypeLabel);
        break;
    case kDeviceLabel:
    case kDeviceSwitch:
        openMenu(kDeviceMenu, kDeviceLabel);
        break;
    case kInputLabel:
    case kInputSwitch:
        openMenu(kInputMenu, kInputLabel);
        break;
    case kRateLabel:
    case kRateSwitch:
        openMenu(kRateMenu, kRateLabel);
        break;
    case kOutputLatencySelector:
    case kInputLatencySelector: {
        const auto* selector = static_cast<const vgl::Selector*>(controlById(controlId));
        // Negative values are raised to 0 before the unsigned conversion, which is undefined for
        // them. Fractions are dropped, so 7.9 becomes 7 ms.
        const uint32_t ms = uint32_t(std::max(selector->value(), 0.0f));
        (controlId == kOutputLatencySelector ? state.outputLatency : state.inputLatency) = ms;
        // Passing true sends both latencies to the host, not only the one that was moved.
        showLatencyControls(true);
        break;
    }
    case kPanelSwitch:
        if (auto* panel = static_cast<vgl::Switch*>(controlById(kPanelSwitch))) {
            // The switch is shown pressed during the call to the host and released after it.
            panel->setState(1);
            if (state.host && state.device != -1)
                state.host->showControlPanel(state.device);
            panel->setState(0);
        }
        // The panel may have changed the device, so the latency labels are read from the host
        // again.
        showLatencyControls(false);
        break;
    default:
        return false;
    }
    return true;
}

// --- The window ---

AudioMidiSetupWindow::AudioMidiSetupWindow(vgl::ResourceContext& context)
{
    setFormWindow(&mWindow, false);
    setContext(&context);
    for (vgl::Form* form : {&mSelector, &mButtons, static_cast<vgl::Form*>(&mAudioPage),
                            static_cast<vgl::Form*>(&mRoutingPage), static_cast<vgl::Form*>(&mMidiPage)})
        form->setResourceContext(&context);
    mWindow.loadPane(&mSelector, 1007, true);
    for (int32_t id : {kSoundCardTab, kRoutingTab, kMidiTab})
        if (vgl::Control* c = mSelector.controlById(id))
            c->addListener(this);
    // The three pages load hidden, and showPage at the end brings up the first one and sets its
    // tab.
    mWindow.loadPane(&mAudioPage, kAudioPageId, false);
    mWindow.loadPane(&mRoutingPage, kRoutingPageId, false);
    mWindow.loadPane(&mMidiPage, kMidiPageId, false);
    mWindow.loadPane(&mButtons, 1002, true);
    for (int32_t id : {kOkButton, kCancelButton})
        if (vgl::Control* c = mButtons.controlById(id))
            c->addListener(this);
    // The form is named along with the id because 1 and 2 are also ids of controls on the pages.
    setDefaultButton(kOkButton, &mButtons);
    setCancelButton(kCancelButton, &mButtons);
    showPage(kAudioPageId);
}

AudioMidiSetupWindow::~AudioMidiSetupWindow()
{
    // The dialog base and the window let go of the forms while these still exist.
    setFormWindow(nullptr, false);
    mWindow.removeAllPanes();
}

void AudioMidiSetupWindow::showPage(int32_t pageId)
{
    // Any id other than the routing and MIDI pages leads to the sound card page.
    vgl::Form* page = pageId == kRoutingPageId ? static_cast<vgl::Form*>(&mRoutingPage)
                      : pageId == kMidiPageId  ? static_cast<vgl::Form*>(&mMidiPage)
                                               : static_cast<vgl::Form*>(&mAudioPage);
    const int32_t shownTab = pageId == kRoutingPageId ? kRoutingTab : pageId == kMidiPageId ? kMidiTab : kSoundCardTab;
    // The tabs are set before the test for an unchanged page. A press on the active tab may have
    // altered its switch, and this puts it right again.
    for (int32_t tab : {kSoundCardTab, kRoutingTab, kMidiTab})
        if (auto* s = dynamic_cast<vgl::Switch*>(mSelector.controlById(tab)))
            s->setState(tab == shownTab ? 1 : 0);
    if (page == mCurrentPage)
        return;
    // The first call finds no page to replace and only shows the new one.
    if (mCurrentPage)
        mWindow.switchPanes(mCurrentPage, page);
    else
        mWindow.showPane(page, true);
    mCurrentPage = page;
}

bool AudioMidiSetupWindow::onControlEvent(int32_t controlId, uint32_t code, void*)
{
    if (code != vgl::kCommit)
        return false;
    switch (controlId) {
    case kSoundCardTab:
        showPage(kAudioPageId);
        return true;
    case kRoutingTab:
        showPage(kRoutingPageId);
        return true;
    case kMidiTab:
        showPage(kMidiPageId);
        return true;
    case kOkButton:
    case kCancelButton:
        // run reads the result after the dialog has closed to choose between applying and going
        // back.
        mResult = controlId == kOkButton ? 1 : 0;
        closeDialog();
        return true;
    default:
        return false;
    }
}

// Prepares the pages from the host, shows the dialog until it closes, then applies or discards the
// edits. Without a host the window still opens, but nothing is applied. The return value tells
// whether the window opened, not which button ended it.
bool AudioMidiSetupWindow::run(const vgl::WindowParams& params)
{
    AudioSetupState& state = audioSetupState();
    // The state is static and still holds the previous run's values, so it starts afresh.
    state = AudioSetupState{};
    state.host = mHost;
    // Lets selectDevice reset the routing when the device changes. The page belongs to this
    // window, so the pointer is good only while the window exists.
    state.routingPage = &mRoutingPage;
    state.device = mHost ? mHost->audioDevice() : -1;
    state.lostDevice = mHost ? mHost->lostDevice() : -1;
    const int32_t midiDevice = mHost ? mHost->midiDevice() : -1;
    mRoutingPage.setHost(mHost, mClient, state.device);
    mMidiPage.setDevice(mHost, midiDevice);
    if (!mShowPageSelector)
        mWindow.showPane(&mSelector, false);
    // What Cancel must not leave changed is in the host's stored settings;
    // the pages work on copies.
    if (mHost) {
        // The host keeps all routing in one array; the constants mark where the section for each
        // direction begins.
        const audio::HostRouting& routing = mHost->routing();
        for (int32_t i = 0; i < MidiPage::kPorts; ++i) {
            mMidiPage.inputEnabled[size_t(i)] = routing[size_t(audio::kRoutingMidiIn + i)];
            mMidiPage.outputEnabled[size_t(i)] = routing[size_t(audio::kRoutingMidiOut + i)];
        }
        if (state.device != -1) {
            // The host's channel selections, not the channels its last block
            // carried: those are no selection, and before the first block
            // they are all zero.
            for (int32_t i = 0; i < RoutingPage::kChannels; ++i) {
                mRoutingPage.inputSelection[size_t(i)] = routing[size_t(audio::kRoutingInputs + i)];
                mRoutingPage.outputSelection[size_t(i)] = routing[size_t(audio::kRoutingOutputs + i)];
            }
            state.sampleRate = float(mHost->sampleRate(state.device));
            state.outputLatency = uint32_t(std::max(mHost->latency(state.device), 0));
            state.inputLatency = uint32_t(std::max(mHost->inputLatency(state.device), 0));
        }
    }
    // The sound card page goes first, because it may switch to the lost or default device and
    // reset the routing copies. Filling the routing page afterwards shows the final selection. For
    // the same reason the copies from the host are made before this point.
    mAudioPage.fill();
    mRoutingPage.fill();
    mMidiPage.fill();
    const bool opened = open(params, vgl::kDialogModal);
    if (!mHost)
        return opened;
    // The setup's hold on the device ends whichever button was pressed; OK takes it again below,
    // and Cancel leaves it to the stored settings.
    if (state.device != -1)
        mHost->acquireDevice(state.device, false);
    if (mResult == 1) {
        mHost->setMidiPortEnables(midiDevice, mMidiPage.inputEnabled.data(), MidiPage::kPorts, false);
        mHost->setMidiPortEnables(midiDevice, mMidiPage.outputEnabled.data(), MidiPage::kPorts, true);
        if (state.device != -1) {
            // The device is acquired before it is given its channels, and primed once both
            // directions are set. Saving comes last, after the host has received all the choices.
            mHost->acquireDevice(state.device, true);
            mHost->applyChannelSelection(state.device, mRoutingPage.outputSelection.data(), RoutingPage::kChannels,
                                         true);
            mHost->applyChannelSelection(state.device, mRoutingPage.inputSelection.data(), RoutingPage::kChannels,
                                         false);
            mHost->primeDevice(state.device, true);
        }
        mHost->saveSettings();
    } else if (!mHost->loadSettings()) {
        // Nothing stored to go back to (a first start): play on the default
        // device, as the program did before the window opened.
        mHost->startDefaultDevice(mHost->silentStoredHandle());
    }
    return opened;
}

// Opens the resources, runs one window on the client's host and returns when it has closed.
void runAudioSetupWindow(EngineAudioClient& client, vgl::WindowHandle* owner)
{
    vgl::ResourceContext context;
    // If the picture or font map cannot be opened, no window appears and the settings stay as they
    // are.
    if (!context.open(kSetupPictureMap, kSetupFontMap))
        return;
    {
        // The inner block destroys the window before the context is closed, since its forms hold a
        // pointer to that context.
        AudioMidiSetupWindow window(context);
        // The host has to be set before run, which treats a missing one as nothing to set up.
        window.setHost(&client.host(), &client);
        vgl::WindowParams params;
        params.setTitle("Audio Setup");
        params.parent = owner;
        window.run(params);
    }
    context.close();
}

} // namespace dorvel
