#pragma once

#include "EngineClient/EditorDisplayQueue.h"
#include "audio/StandaloneHost.h"
#include "audio/TimeInfo.h"
#include "Engine/Core/Transport.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class Engine;
class EngineEditor;
class EngineHost;
class SettingsStoreBase;

// The engine's side of the standalone host: each device block it hands the
// block's MIDI to the engine at the events' frame offsets and renders the
// engine in pieces the engine can take; it follows rate changes, sheds every
// voice on overload and sends the engine's own MIDI to the enabled output
// ports of the host's MIDI device. When a block leaves work for the
// user-interface thread (a rebuild at a new rate, say), it wakes that
// thread's timer, whose tick runs the engine host's upkeep.
//
// Threads: render, onOverload and the channel maps run on the audio thread;
// everything else on the user-interface thread. The audio thread calls no
// user-interface object: what the incoming MIDI means for the panel's
// displays waits in displays() for the panel's timer.
class EngineAudioClient : public audio::AudioClient, public EngineMidiOutput {
public:
    // Drives the engine of host, which outlives this client; a null host
    // (memory was short) leaves the device blocks silent. The engine gets its
    // stored settings (loadEngineSettings).
    EngineAudioClient(EngineHost* host, SettingsStoreBase* settings);
    ~EngineAudioClient() override;
    EngineAudioClient(const EngineAudioClient&) = delete;
    EngineAudioClient& operator=(const EngineAudioClient&) = delete;

    // The host's side (audio thread).
    void render(float* const* inputs, float* const* outputs, int32_t inputCount, int32_t outputCount,
                int32_t frames) noexcept override;
    bool canDoSampleRate(float) override { return true; }
    // The engine takes the rate at the start of the next block; the MIDI
    // output ports are read again at once (user-interface thread).
    void setSampleRate(float rate) override;
    // User-interface thread, after the device set-up: whether the engine
    // plays at the rate of the device now playing (false at once when the
    // host was set for another). A rate that waits for the next block is
    // waited for, up to timeoutMs while blocks run; without blocks
    // meanwhile the engine takes it with the first, which counts.
    bool engineTakesSampleRate(int timeoutMs);
    bool onOverload() override;
    void onShortMidi(const audio::MidiEvent*) override {}
    void onSysex(const audio::MidiEvent*) override {}
    // Without blocks the engine's edits need not wait for the render.
    void onStarting() override;
    void onStopped() override;

    EngineHost* engineHost() const { return mEngineHost; }
    Engine* engine() const { return mEngine; }
    EngineEditor* engineEditor() const { return mEditor; }
    audio::StandaloneHost& host() { return *mHost; }
    // The displays of the block's MIDI (notes, wheels, controllers), queued
    // while the engine has a listener; the listener's thread takes them.
    EditorDisplayQueue& displays() { return mDisplays; }

    bool startAudio(uintptr_t systemRef) { return mHost->start(systemRef); }
    void stopAudio() { mHost->stop(); }
    // Restores the stored devices, then the engine's MIDI output ports.
    // When nothing stored could be restored the engine plays on the default
    // device (the silent clock when there is no other), and the answer is
    // false, so that the caller offers the device setup.
    bool loadHostSettings()
    {
        const bool loaded = mHost->loadSettings();
        if (!loaded)
            mHost->startDefaultDevice(mHost->silentStoredHandle());
        refreshMidiOutPorts();
        return loaded;
    }
    void suspendAudio(bool up) { mHost->suspend(up); }
    // When the audio device stopped by itself (its sound server went away):
    // the engine goes on on the silent clock, and the answer is the lost
    // device's name; empty while the device plays. User-interface thread.
    std::string takeLostDevice();
    // The engine's stored settings: MIDI clock out ("midiClockOut") and
    // streaming (readStreamingSettings). False when the streaming could not
    // be set up (it is then off).
    bool loadEngineSettings();
    int32_t cpuLoad() const { return int32_t(mHost->cpuLoad()); }

    // Engine outputs: stereo pairs first, then mono outputs, from the
    // settings "numOutStereo" and "numOutMono" at construction; the engine
    // renders into these. Counts above what the device's routed channels
    // can carry are lowered at the next block and stay lowered.
    void setOutputCounts(int32_t stereo, int32_t mono);
    int32_t stereoOutputs() const { return mStereoOutputs.load(std::memory_order_relaxed); }
    int32_t monoOutputs() const { return mMonoOutputs.load(std::memory_order_relaxed); }
    int32_t outputChannelCount() const { return 2 * stereoOutputs() + monoOutputs(); }
    int32_t inputChannelCount() const { return 0; }
    std::string outputChannelName(int32_t index) const;
    std::string inputChannelName(int32_t) const { return "Input (not available)"; }

    // Client channel i gets the block's buffer whose device channel the
    // routing table gives it (null when none does, or when disabled). Audio
    // thread, during the host's device block: the block's routing counts.
    void outputChannelMap(float* const* buffers, int32_t count, float** map) const noexcept;

    // MIDI output. refreshMidiOutPorts reads the enabled output ports of the
    // host's MIDI device (user-interface thread; call it after the device
    // setup changes); sendMidiEvent sends to each of them from any thread.
    void refreshMidiOutPorts();
    int32_t midiOutPorts(std::array<int32_t, audio::kMaxHostChannels>& ports) const noexcept;
    void sendMidiEvent(uint8_t status, uint8_t data1, uint8_t data2) override;
    // The engine's MIDI (its clock, start and stop) during a piece of the
    // block: stamped with its frame in the block and sent like the above.
    void sendMidiEvent(uint8_t status, uint8_t data1, uint8_t data2, int32_t frameOffset) noexcept override;

    // Engine frames rendered per call at most.
    static constexpr int32_t kRenderPieceFrames = 512;
    static constexpr int32_t kDefaultStereoOutputs = 8;
    // The settings the engine's output counts start from.
    static constexpr const char* kStereoOutputsSetting = "numOutStereo";
    static constexpr const char* kMonoOutputsSetting = "numOutMono";
    static constexpr int32_t kOverloadThresholdPercent = 95;

private:
    void configureHost(SettingsStoreBase* settings);
    void dispatchMidiUpTo(int32_t pieceStart, int32_t pieceEnd) noexcept;
    void queueDisplays(int16_t status, int16_t data1, int16_t data2) noexcept;
    void lowerOutputCounts(int32_t usable) noexcept;
    // frameOffset -1: at once (not on the audio thread); otherwise at that
    // frame of the block being rendered (audio thread).
    void sendToPorts(uint8_t status, uint8_t data1, uint8_t data2, int32_t frameOffset) noexcept;

    EngineHost* mEngineHost;
    Engine* mEngine;
    EngineEditor* mEditor;
    SettingsStoreBase* mSettings;
    std::unique_ptr<audio::StandaloneHost> mHost;
    std::atomic<bool> mBusy{false};
    std::atomic<bool> mRateChanged{true};
    // Blocks rendered, for engineTakesSampleRate.
    std::atomic<uint32_t> mBlocks{0};
    audio::TimeInfo mTimeInfo;
    std::atomic<int32_t> mStereoOutputs{kDefaultStereoOutputs};
    std::atomic<int32_t> mMonoOutputs{0};
    // The block's MIDI walk: the next offset asked for and whether the walk
    // has ended.
    int32_t mMidiOffset = 0;
    int32_t mPieceStart = 0; // of the piece the engine renders
    bool mMidiDone = false;
    // Bit i set: MIDI output port i is enabled. One word, so a reader never
    // sees half of a refresh, whichever threads refresh and send.
    std::atomic<uint32_t> mMidiOutMask{0};
    EditorDisplayQueue mDisplays;
};
