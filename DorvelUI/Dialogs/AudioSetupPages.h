#pragma once

#include "vgl/Control.h"
#include "vgl/Form.h"
#include "vgl/List.h"
#include "vgl/PopupList.h"

#include <array>
#include <cstdint>

class EngineAudioClient;

namespace audio {
class StandaloneHost;
}

namespace dorvel {

// The routing page's list: the program's channels and the device ports they
// are connected to.
class AudioRoutingList : public vgl::List {
public:
    static const char* kindName() { return "AudioRoutingList"; }
    static void registerKind();
};

// The MIDI page's lists: the ports and whether each is on.
class AudioMidiList : public vgl::List {
public:
    static const char* kindName() { return "AudioMidiList"; }
    static void registerKind();
};

// The "Routing" page: which device port each of the program's input and
// output channels is connected to. It edits working copies, which the
// window hands to the host on OK.
class RoutingPage : public vgl::Form, public vgl::ControlListener {
public:
    static constexpr int32_t kChannels = 32;
    enum ControlId : int32_t { kList = 1, kInputsSwitch = 116, kOutputsSwitch = 117 };
    static constexpr int32_t kPortMenu = 5556;

    RoutingPage();
    ~RoutingPage() override;
    void setHost(audio::StandaloneHost* host, EngineAudioClient* client, int32_t device);
    void fill();
    void refresh();
    // A new device: channel k to port k while both exist, the rest none.
    void resetForDevice(int32_t device);
    bool onControlEvent(int32_t controlId, uint32_t code, void* data) override;
    // Connects a channel of the shown direction to a port (-1 none); the
    // port leaves any other channel of that direction.
    void connect(int32_t channel, int32_t port);

    std::array<int32_t, kChannels> inputSelection;
    std::array<int32_t, kChannels> outputSelection;
    bool showInputs() const { return mShowInputs; }
    void setShowInputs(bool on);
    int32_t inputChannelCount() const;
    int32_t outputChannelCount() const;
    vgl::List* list() const;

private:
    audio::StandaloneHost* mHost = nullptr;
    EngineAudioClient* mClient = nullptr;
    int32_t mDevice = -1;
    bool mShowInputs = false;
    int32_t mMenuRow = -1;
    vgl::PopupList mMenu;
};

// The "MIDI" page: each input and output port of the MIDI device on or off.
class MidiPage : public vgl::Form, public vgl::ControlListener {
public:
    static constexpr int32_t kPorts = 32;
    enum ControlId : int32_t { kInputList = 1, kOutputList = 2 };

    void setDevice(audio::StandaloneHost* host, int32_t device)
    {
        mHost = host;
        mDevice = device;
    }
    void fill();
    void refresh();
    bool onControlEvent(int32_t controlId, uint32_t code, void* data) override;
    // Switches the row's port on or off; rows past the device's ports are
    // left alone.
    void toggle(bool output, int32_t row);
    // The MIDI device's ports of a direction (at most kPorts).
    int32_t portCount(bool output) const;

    std::array<int32_t, kPorts> inputEnabled{};
    std::array<int32_t, kPorts> outputEnabled{};

private:
    audio::StandaloneHost* mHost = nullptr;
    int32_t mDevice = -1;
};

} // namespace dorvel
