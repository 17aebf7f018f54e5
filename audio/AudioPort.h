#pragma once

#include "audio/AudioTypes.h"
#include "audio/PropertyTable.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace audio {

// A function the audio system calls after acquire, prime or a property set of
// a port: (name, handle, user value 1, user value 2).
struct PropertyObserver {
    void (*function)(const char* name, int32_t handle, uintptr_t user1, uintptr_t user2) = nullptr;
    uintptr_t user1 = 0;
    uintptr_t user2 = 0;
};
using ObserverTable = PropertyTable<PropertyObserver>;

// The base of every device the audio system offers. A port is released,
// acquired (device open, buffers made) or primed (streaming, the callback
// runs once per block). Everything else goes through named properties,
// answered by the handlers in the port's three tables.
class AudioPort {
public:
    using InfoHandler = std::function<int32_t(int32_t* size, int32_t* settable)>;
    using SetHandler = std::function<int32_t(const void* value, uint32_t size)>;
    using GetHandler = std::function<int32_t(void* buffer, uint32_t* size)>;

    // How "DeviceName" copies a name that does not fit: most ports copy the
    // bytes without terminator and keep the size; the low-latency driver port
    // copies what fits with a terminator.
    enum class NameCopy { Unterminated, Terminated };

    explicit AudioPort(PortKind kind);
    virtual ~AudioPort();
    AudioPort(const AudioPort&) = delete;
    AudioPort& operator=(const AudioPort&) = delete;

    virtual int32_t sendMidi(const MidiMessageRecord* record);
    virtual int32_t acquire(bool on) = 0;
    virtual bool isAcquired() const = 0;
    virtual int32_t prime(bool on) = 0;
    virtual bool isPrimed() const = 0;

    int32_t propertyInfo(const char* name, int32_t* size, int32_t* settable);
    int32_t setProperty(const char* name, const void* value, uint32_t size);
    int32_t getProperty(const char* name, void* buffer, uint32_t* size);

    int32_t portHandle() const { return mHandle; }
    PortKind kind() const { return mKind; }
    MidiInputQueue* midiQueue() const { return mMidiQueue; }

    // Set once by the audio system when it lists the port.
    void attach(int32_t handle, MidiInputQueue* queue, ObserverTable* observers);
    void setCallback(AudioCallback callback, uintptr_t user1, uintptr_t user2);

protected:
    void registerInfo(const char* name, InfoHandler handler) { mInfoTable.insert(name, std::move(handler)); }
    void registerSet(const char* name, SetHandler handler) { mSetTable.insert(name, std::move(handler)); }
    void registerGet(const char* name, GetHandler handler) { mGetTable.insert(name, std::move(handler)); }

    // Stamps the queue's block time and calls the callback with the block
    // info; the audio thread of each port calls it once per block.
    int32_t deliverBlock(uint64_t blockTimeMicroseconds) noexcept;
    // The callback's user values as last set, for the MIDI device.
    int32_t callCallback(void* record) noexcept;
    // Calls the given callback with this port's user values.
    int32_t callCallbackWith(AudioCallback callback, void* record) noexcept
    {
        return callback(record, 0, mUser1.load(std::memory_order_relaxed), mUser2.load(std::memory_order_relaxed));
    }
    // Calls the observer registered under name, if any.
    void notifyObserver(const char* name);
    bool hasCallback() const { return mCallback.load(std::memory_order_acquire) != nullptr; }

    // Common handlers.
    void registerDeviceName(std::function<std::string()> name, NameCopy copy = NameCopy::Unterminated);
    void registerDeviceDescription(DriverType type);

    AudioBlockInfo mBlockInfo;

private:
    int32_t mHandle = 0;
    MidiInputQueue* mMidiQueue = nullptr;
    ObserverTable* mObservers = nullptr;
    const PortKind mKind;
    std::atomic<AudioCallback> mCallback{nullptr};
    std::atomic<uintptr_t> mUser1{0};
    std::atomic<uintptr_t> mUser2{0};

    PropertyTable<InfoHandler> mInfoTable;
    PropertyTable<SetHandler> mSetTable;
    PropertyTable<GetHandler> mGetTable;
};

// What a "PortDescription"-style value asks for: the whole list, or the
// records it carries.
struct PortListRequest {
    enum Form { Whole, Records, Bad } form = Bad;
    uint32_t count = 0;
};
// size: the value's size; wholeSize: the size of the whole list.
PortListRequest classifyPortList(const void* value, uint32_t size, uint32_t wholeSize);
inline PortDescriptionRecord portRecordAt(const void* value, uint32_t i)
{
    return PortDescriptionRecord::read(static_cast<const uint8_t*>(value) + 4 + kPortRecordStride * i);
}
inline uint8_t* portRecordBytes(void* value, uint32_t i)
{
    return static_cast<uint8_t*>(value) + 4 + kPortRecordStride * i;
}

// The "PortDescription" get, answered alike by every port: size 0 and a bad
// argument while the port is not acquired; for the whole list (wholeBytes)
// every input, then every output; for records that name channels their
// active and enabled flags, a bad argument for a channel the port does not
// have. channels(input) counts a side's channels; describe(input, index,
// record) fills the record's flags and name.
using PortChannelCount = std::function<uint32_t(bool input)>;
using PortChannelDescriber = std::function<void(bool input, uint32_t index, PortDescriptionRecord& record)>;
int32_t getPortDescription(void* buffer, uint32_t* size, bool acquired, uint32_t wholeBytes,
                           const PortChannelCount& channels, const PortChannelDescriber& describe);

// The info of a value that needs an acquired port: size 0, settable 0 and
// -9368 while it is not.
int32_t acquiredInfo(bool acquired, int32_t* size, int32_t* settable, int32_t valueSize, int32_t canSet);
// The input-device list: {-1, "no device"}, then {k, names[k]}; the size must
// hold them all, else size 0 and -9368.
int32_t writeInputDeviceList(void* buffer, uint32_t* size, const std::vector<std::string>& names);
inline uint32_t inputDeviceListBytes(size_t devices) { return kAudioInDeviceEntryBytes * uint32_t(devices + 1); }

// A single-size scalar get: needs exactly 4 bytes.
int32_t getScalar(void* buffer, uint32_t* size, uint32_t value);
// Reads the 4-byte value of a scalar set; false for another size.
bool readScalar(const void* value, uint32_t size, uint32_t& out);

} // namespace audio
