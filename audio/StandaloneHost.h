#pragma once

#include "audio/AudioHostBase.h"
#include "audio/AudioTypes.h"
#include "audio/HostRouting.h"
#include "audio/MidiClockFollower.h"
#include "audio/MidiOutScheduler.h"

#include "gp/RelaxedAtomic.h"

#include <array>
#include <atomic>
#include <string>
#include <vector>

class SettingsStoreBase;

namespace audio {

// Connects the audio system to the host base: starts and stops the audio
// system, chooses and configures the audio and MIDI devices through their
// properties, routes the client's 32 input and 32 output channels to device
// channels, keeps all of this in the settings ("AB ..."), and serves the two
// callbacks: each device block (clock messages to the follower, routing,
// render) and each incoming MIDI message.
class StandaloneHost : public AudioHostBase {
public:
    StandaloneHost(AudioClient* client, SettingsStoreBase* settings);
    ~StandaloneHost() override;

    // Starts the audio system, or uses the one already running; stop ends
    // the system only when this host's start made it.
    bool start(uintptr_t systemRef);
    void stop();
    // Whether start runs the MIDI output's sender thread (it does unless
    // told otherwise before the start); without it the messages stay in
    // midiOutScheduler()'s ring for whoever pops them.
    void setMidiOutSender(bool on) { mMidiOutSender = on; }
    // Restores and starts the stored device; false when none is stored, it
    // is not listed, will not open, or opens and plays no block (then
    // silentStoredDevice names it). A stored output routing that gives the
    // first engine output none of the device's channels (missing, cut
    // short, out of range) gives way to a first start's: engine outputs 0
    // and 1 on the device's first two channels. The settings stay as they
    // are until storeReplacedRouting.
    virtual bool loadSettings();
    virtual int32_t saveSettings();
    // Stores the output routing the host plays with when the last
    // loadSettings put the first start's in place of the stored one and the
    // host still plays on that device, so that the next start plays the
    // same without giving way again. Nothing else is stored, nor anything
    // when the start kept the stored routing. Called at quit.
    void storeReplacedRouting();

    // Callbacks registered with the audio system; both user values are the host.
    static int32_t audioCallback(void* blockInfo, int32_t, uintptr_t host, uintptr_t);
    static int32_t midiCallback(void* record, int32_t, uintptr_t host, uintptr_t);

    // Devices and their properties.
    int32_t audioDeviceNames(std::vector<int32_t>& handles);
    int32_t midiDeviceNames(std::vector<int32_t>& handles);
    int32_t deviceName(int32_t handle, std::string& name);
    int32_t countPorts(int32_t handle, bool output);
    bool portName(int32_t handle, bool output, int32_t n, std::string& name);
    int32_t setMidiPortFlags(int32_t handle, int32_t port, bool output, bool enabled, bool active);
    int32_t setPortActive(int32_t handle, int32_t port, bool output, bool active);
    int32_t setPortEnabled(int32_t handle, int32_t port, bool output, bool enabled);
    std::vector<int32_t> sampleRateList(int32_t handle);
    bool latencyPair(int32_t handle, int32_t& lowest, int32_t& highest);
    bool inputLatencyPair(int32_t handle, int32_t& lowest, int32_t& highest);
    int32_t setAudioInDevice(int32_t handle, int32_t id);
    // The driver type (DriverType) or a negative error result.
    int32_t deviceDescription(int32_t handle);
    // Asks the device to show its own settings; true when it did.
    bool showControlPanel(int32_t handle);
    bool hasControlPanel(int32_t handle);
    bool hasBufferSize(int32_t handle);
    // Whether the latency can be set; false when the device does not say.
    bool canSetLatency(int32_t handle, bool& settable);
    bool canSetInputLatency(int32_t handle, bool& settable);
    // The device's input devices, and the one in use.
    struct InputDevice {
        int32_t id = -1;
        std::string name;
    };
    int32_t audioInDeviceList(int32_t handle, std::vector<InputDevice>& list);
    int32_t activeAudioInDevice(int32_t handle, InputDevice& entry);
    int32_t setSampleRate(int32_t handle, int32_t rate);
    int32_t sampleRate(int32_t handle);
    // The rate the device itself reports; 0 when it does not say.
    int32_t reportedSampleRate(int32_t handle);
    int32_t latency(int32_t handle);
    int32_t inputLatency(int32_t handle);
    int32_t bufferSize(int32_t handle);
    int32_t setLatency(int32_t handle, int32_t ms);
    int32_t setInputLatency(int32_t handle, int32_t ms);
    // Starts or stops the device's blocks; a start returns once blocks come
    // steadily (kSteadyBlocks of them), or after kStartWaitMs. A device that
    // reports another rate than the one the host last set (one chosen in the
    // setup, a server at a rate of its own) is first taken at its rate.
    bool primeDevice(int32_t handle, bool on);
    bool acquireDevice(int32_t handle, bool on);
    int32_t defaultAudioDevice();
    // Every device that may be the default, best first.
    std::vector<int32_t> defaultAudioDevices();
    // Plays on the audio system's default device at its own rate, engine
    // outputs 0 and 1 on its first two channels: what runs when no stored
    // device could be restored. A device that will not open or play gives
    // way to the next, down to the silent clock; skipped is not tried. False
    // when there is no device to start.
    bool startDefaultDevice(int32_t skipped = -1);
    // Acquires the device, plays at its rate (or the rate given) with the
    // first stereo output on its first two channels; false when it cannot.
    bool startOnFirstTwoChannels(int32_t device, int32_t rate = 0);
    // The stored device the last loadSettings opened but let go because no
    // block came in its start's wait, by name; empty when there was none.
    std::string silentStoredDevice();
    int32_t silentStoredHandle() const { return mSilentStoredDevice; }
    // Whether the audio device stopped by itself while it was in use: its
    // sound server went away. Asked on the user-interface thread.
    bool audioDeviceLost();
    // Lets go of the audio device and plays on the silent clock at the rate
    // the engine has, its first stereo output on the clock's two channels,
    // so that the program runs on without sound. The stored settings keep
    // the device, for the next start or the setup. False when there is no
    // silent clock to play on.
    bool fallBackToSilentClock();
    // The device let go of for the silent clock, while nothing else has
    // started since; -1 otherwise.
    int32_t lostDevice() const { return mLostDevice; }
    void applyChannelSelection(int32_t handle, const int32_t* channels, int32_t count, bool output);
    void setMidiPortEnables(int32_t handle, const int32_t* flags, int32_t count, bool output);

    // Routing and channels.
    void setChannelDisabled(bool output, int32_t index, bool disabled);
    bool isChannelDisabled(bool output, int32_t index) const;
    const int32_t* activeInputChannels() const { return mActiveInputs.data(); }
    const int32_t* activeOutputChannels() const { return mActiveOutputs.data(); }
    // The routing as last written (user-interface side).
    const HostRouting& routing() const { return mRouting; }
    // Audio thread, during a device block: the whole routing table the block
    // was routed with. Clients map their outputs by this one.
    const HostRouting::Table& blockRouting() const noexcept { return mBlockRouting; }
    // Sends at once to an enabled port of the MIDI device; not on the audio
    // thread.
    void sendMidiOut(const MidiEvent* event);
    // Audio thread, during the client's render: sends the event at its frame
    // of the block as the output plays it (the block's start, the output
    // latency and the frame offset at the engine's rate), from the sender
    // thread that start() runs.
    void scheduleMidiOut(const MidiEvent* event) noexcept;
    MidiOutScheduler& midiOutScheduler() { return mMidiOut; }
    int64_t outputLatencyMicroseconds() const { return mOutputLatencyMicros.load(std::memory_order_relaxed); }
    bool isRunning() const override;
    int32_t audioDevice() const { return mAudioDevice; }
    int32_t midiDevice() const { return mMidiDevice; }
    int32_t instance() const { return mInstance; }
    MidiClockFollower& clockFollower() { return mFollower; }

    // For tests and the audio callback: one device block.
    void onAudioBlock(AudioBlockInfo& block) noexcept;

    static constexpr int32_t kMatchChars = 20;
    static constexpr int kStartWaitMs = 3000;
    static constexpr uint64_t kSteadyBlocks = 4;
    static constexpr int32_t kDefaultLatencyMs = 10;

protected:
    bool eventsInBlock(int32_t expectedOffset, MidiEvent* out, int32_t kindFilter, int32_t* nextOffset) override;
    void rewindEventQueue() override;
    void fillTimeInfo(TimeInfo* out) override;

private:
    int32_t listDevices(const char* property, std::vector<int32_t>& handles);
    std::vector<PortDescriptionRecord> portList(int32_t handle);
    // A stored setting's name, "AB [instance ]Name[ index]", built in room
    // of its own: a settings load and a save each build some 130.
    struct SettingName {
        char text[64];
        const char* c_str() const { return text; }
    };
    SettingName settingName(const char* name) const;
    // The name followed by the index, e.g. "AB OutputChannel 3".
    SettingName settingName(const char* name, int32_t index) const;
    int32_t readInt(const SettingName& name, int32_t fallback);
    std::string readText(const SettingName& name);
    void handClockToFollower() noexcept;
    void routeAndProcess(AudioBlockInfo& block) noexcept;
    void skipBlockEvents() noexcept;
    int32_t followerBlockLength();
    void setOutputLatency(int32_t frames, int32_t rate);
    // The device's own rate for the client and the follower, when it reports
    // one that differs from the rate the host last set.
    void followDeviceRate(int32_t handle);
    // Primes the acquired device; one that plays no block in the start's
    // wait is stopped and let go. False then.
    bool startPlaying(int32_t device);

    SettingsStoreBase* mSettings;
    int32_t mAudioDevice = -1;
    int32_t mSilentStoredDevice = -1;
    int32_t mLostDevice = -1;
    // The device whose stored output routing the last loadSettings replaced
    // with the first start's, until the routing is stored; -1 for none.
    int32_t mReplacedRoutingDevice = -1;
    int32_t mMidiDevice = -1;
    std::vector<int32_t> mAudioDevices;
    std::vector<int32_t> mMidiDevices;
    HostRouting mRouting;
    HostRouting::Table mBlockRouting; // audio thread
    int32_t mSampleCounter = 0; // audio thread
    // Set when the device is primed: the next block starts the count at 0.
    std::atomic<bool> mRestartCounter{false};
    // Device blocks so far (audio thread writes, any thread reads).
    std::atomic<uint64_t> mBlocks{0};
    std::array<int32_t, kMaxHostChannels> mActiveInputs{};
    std::array<int32_t, kMaxHostChannels> mActiveOutputs{};
    MidiInputQueue* mMidiQueue = nullptr;
    uint64_t mQueueReadAtBlockStart = 0;
    uint64_t mQueueEnd = 0; // the queue's write position when the block began
    uint32_t mBlockFrames = 0;
    MidiClockFollower mFollower;
    int32_t mInstance;
    std::atomic<uint64_t> mQueueRead{0};
    std::atomic<bool> mResyncQueue{false};
    MidiOutScheduler mMidiOut;
    bool mMidiOutSender = true;
    bool mOwnsSystem = false;
    int64_t mBlockStartMicros = 0; // audio thread
    std::atomic<int64_t> mOutputLatencyMicros{0};
};

} // namespace audio
