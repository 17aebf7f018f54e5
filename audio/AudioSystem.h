#pragma once

#include "audio/AudioPort.h"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace audio {

// The process-wide manager of the audio and MIDI ports. It lists every device
// once, when it is created, owns the ports, the MIDI input queue and the MIDI
// input callback, and answers the four system properties.
class AudioSystem {
public:
    // Which ports may become the default device, best first.
    enum class DefaultRank { Never, LowLatency, Shared, Fallback };

    explicit AudioSystem(uintptr_t systemRef);
    ~AudioSystem();
    AudioSystem(const AudioSystem&) = delete;
    AudioSystem& operator=(const AudioSystem&) = delete;

    // Used by the enumeration, in list order.
    AudioPort& addPort(std::unique_ptr<AudioPort> port, DefaultRank rank);
    // Releases and removes every port, in list order, so that an enumeration
    // may list them anew with the same handles; the MIDI queue and callbacks
    // stay. For harnesses that keep one manager for many runs.
    void removePorts();
    // The one MIDI device; audioSendMidi goes to it.
    void setMidiDevice(AudioPort* device) { mMidiDevice = device; }
    const std::atomic<MidiInputCallback>* midiCallbackSlot() const { return &mMidiCallback; }

    AudioPort* findPort(int32_t handle) const;
    AudioPort* midiDevice() const { return mMidiDevice; }
    // The best device to play on by default, 0 when there is none.
    int32_t defaultDevice() const { return mDefaultDevices.empty() ? 0 : mDefaultDevices.front().second; }
    // Every device that may be the default, best first (in list order within
    // a rank): the ones to try in turn when a better one will not open.
    std::vector<int32_t> defaultDevices() const;
    const std::vector<std::unique_ptr<AudioPort>>& ports() const { return mPorts; }
    MidiInputQueue& midiQueue() { return mQueue; }
    ObserverTable& observers() { return mObservers; }
    uintptr_t systemRef() const { return mSystemRef; }

    void setMidiCallback(MidiInputCallback callback) { mMidiCallback.store(callback, std::memory_order_release); }
    void notify(const char* name, int32_t handle);

    int32_t systemPropertyInfo(const char* name, int32_t* size, int32_t* settable);
    int32_t getSystemProperty(const char* name, void* buffer, uint32_t* size);

private:
    using Info = std::function<int32_t(int32_t*, int32_t*)>;
    using Get = std::function<int32_t(void*, uint32_t*)>;
    void registerSystemProperties();
    int32_t listInfo(PortKind kind, int32_t* size, int32_t* settable) const;
    int32_t listGet(PortKind kind, void* buffer, uint32_t* size) const;
    int32_t activeInfo(PortKind kind, int32_t* size, int32_t* settable) const;
    int32_t activeGet(PortKind kind, void* buffer, uint32_t* size) const;

    std::atomic<MidiInputCallback> mMidiCallback{nullptr};
    PropertyTable<Info> mInfoTable;
    PropertyTable<Get> mGetTable;
    ObserverTable mObservers;
    std::vector<std::pair<DefaultRank, int32_t>> mDefaultDevices;
    MidiInputQueue mQueue;
    AudioPort* mMidiDevice = nullptr;
    uintptr_t mSystemRef;
    std::vector<std::unique_ptr<AudioPort>> mPorts;
};

// Lists the devices into a new manager. The default lists the machine's
// devices; tests put their own ports in its place.
using DeviceEnumerator = std::function<void(AudioSystem&)>;
void setDeviceEnumerator(DeviceEnumerator enumerator);
void enumerateSystemDevices(AudioSystem& system);

// The manager while it exists, else null.
AudioSystem* audioSystem();

// The audio system's interface. Every function but audioSystemInit answers 0
// and does nothing while there is no manager.
int32_t audioSystemInit(uint32_t version, uintptr_t systemRef);
int32_t audioSystemExit();
int32_t audioGetProperty(const char* name, int32_t handle, void* buffer, uint32_t* size);
int32_t audioSetProperty(const char* name, int32_t handle, const void* value, uint32_t size);
int32_t audioGetPropertyInfo(const char* name, int32_t handle, int32_t* size, int32_t* settable);
int32_t audioGetSystemProperty(const char* name, void* buffer, uint32_t* size);
int32_t audioGetSystemPropertyInfo(const char* name, int32_t* size, int32_t* settable);
int32_t audioIsPrimed(int32_t handle);
int32_t audioPrime(int32_t handle, int32_t on);
int32_t audioIsAcquired(int32_t handle);
int32_t audioAcquire(int32_t handle, int32_t on);
int32_t audioSendMidi(const MidiMessageRecord* record);
int32_t audioSetMidiCallback(MidiInputCallback callback);
int32_t audioSetAudioCallback(int32_t handle, AudioCallback callback, uintptr_t user1, uintptr_t user2);
int32_t audioGetDefaultDevice(int32_t* handle);
// Up to *count handles of the devices that may be the default, best first;
// *count becomes how many were written.
int32_t audioGetDefaultDevices(int32_t* handles, int32_t* count);

} // namespace audio
