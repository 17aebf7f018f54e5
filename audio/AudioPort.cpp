/*
 * Routes named property calls on a port to the handlers that the port put into its info, set and
 * get tables, and carries each audio block from the device to the client's callback. The
 * dispatchers check the pointers first, so a handler only has to check sizes. The MIDI queue and
 * observers come from attach; before that, blocks go out without a queue and observers are not
 * called. The free functions read and write the byte layouts that ports share for their property
 * values.
 */
#include "audio/AudioPort.h"

#include <algorithm>

namespace audio {

AudioPort::AudioPort(PortKind kind) : mKind(kind) {}

AudioPort::~AudioPort() = default;

int32_t AudioPort::sendMidi(const MidiMessageRecord*)
{
    return AudioOk;
}

int32_t AudioPort::propertyInfo(const char* name, int32_t* size, int32_t* settable)
{
    InfoHandler* h = mInfoTable.lookup(name);
    if (!h)
        return AudioErrUnknownProperty;
    // Null out pointers are replaced by locals, so a handler may write both results without
    // testing them.
    int32_t ignoredSize = 0, ignoredSettable = 0;
    return (*h)(size ? size : &ignoredSize, settable ? settable : &ignoredSettable);
}

int32_t AudioPort::setProperty(const char* name, const void* value, uint32_t size)
{
    SetHandler* h = mSetTable.lookup(name);
    if (!h)
        return AudioErrUnknownProperty;
    if (!value && size)
        return AudioErrBadArgument;
    return (*h)(value, size);
}

int32_t AudioPort::getProperty(const char* name, void* buffer, uint32_t* size)
{
    GetHandler* h = mGetTable.lookup(name);
    if (!h)
        return AudioErrUnknownProperty;
    // A null buffer is let through when *size is 0, so a handler must test the size before it
    // writes; the size pointer itself is not null there.
    if (!size || (!buffer && *size))
        return AudioErrBadArgument;
    return (*h)(buffer, size);
}

void AudioPort::attach(int32_t handle, MidiInputQueue* queue, ObserverTable* observers)
{
    mHandle = handle;
    mMidiQueue = queue;
    mObservers = observers;
}

void AudioPort::setCallback(AudioCallback callback, uintptr_t user1, uintptr_t user2)
{
    // The user values go first and the release store of the callback last: a thread whose acquire
    // load sees this callback also sees the values stored before it.
    mUser1.store(user1, std::memory_order_relaxed);
    mUser2.store(user2, std::memory_order_relaxed);
    mCallback.store(callback, std::memory_order_release);
}

int32_t AudioPort::callCallback(void* record) noexcept
{
    // Loaded once into a local, so the null test and the call use the same pointer even if
    // setCallback runs in between.
    AudioCallback callback = mCallback.load(std::memory_order_acquire);
    if (!callback)
        return 0;
    return callback(record, 0, mUser1.load(std::memory_order_relaxed), mUser2.load(std::memory_order_relaxed));
}

int32_t AudioPort::deliverBlock(uint64_t blockTimeMicroseconds) noexcept
{
    // The time is set before the callback runs, so that the client finds this block's time on the
    // queue.
    if (mMidiQueue)
        mMidiQueue->setBlockTime(blockTimeMicroseconds);
    mBlockInfo.midiQueue = mMidiQueue;
    return callCallback(&mBlockInfo);
}

void AudioPort::notifyObserver(const char* name)
{
    if (!mObservers)
        return;
    if (PropertyObserver* o = mObservers->lookup(name); o && o->function)
        o->function(name, mHandle, o->user1, o->user2);
}

void AudioPort::registerDeviceName(std::function<std::string()> name, NameCopy copy)
{
    // The size includes the terminator, so "Line" reports 5. The name is fetched anew on each
    // request and may change between info and get.
    registerInfo("DeviceName", [name](int32_t* size, int32_t* settable) {
        *size = int32_t(name().size() + 1);
        *settable = 0;
        return int32_t(AudioOk);
    });
    registerGet("DeviceName", [name, copy](void* buffer, uint32_t* size) {
        std::string text = name();
        char* out = static_cast<char*>(buffer);
        // With "Line" and a buffer of 8, five bytes are copied in either mode; *size becomes 5 for
        // Terminated and 4 for Unterminated.
        if (*size >= text.size() + 1) {
            std::memcpy(out, text.c_str(), text.size() + 1);
            *size = uint32_t(copy == NameCopy::Terminated ? text.size() + 1 : text.size());
            return int32_t(AudioOk);
        }
        // "Line" into 3 bytes gives "Lin" with no terminator, *size stays 3 and the result is
        // still AudioOk. Callers must go by the size.
        if (copy == NameCopy::Unterminated) {
            if (*size)
                std::memcpy(out, text.data(), *size);
            return int32_t(AudioOk);
        }
        // A terminated copy needs room for the terminator at least.
        if (*size == 0)
            return int32_t(AudioErrBadArgument);
        // "Line" into 3 bytes gives "Li" and a zero; *size stays 3.
        std::memcpy(out, text.data(), *size - 1);
        out[*size - 1] = 0;
        return int32_t(AudioOk);
    });
}

void AudioPort::registerDeviceDescription(DriverType type)
{
    PortKind kind = mKind;
    registerGet("DeviceDescription", [kind, type](void* buffer, uint32_t* size) {
        if (*size < 8)
            return int32_t(AudioErrBadArgument);
        putU32(buffer, uint32_t(kind));
        putU32(static_cast<uint8_t*>(buffer) + 4, uint32_t(type));
        return int32_t(AudioOk);
    });
}

int32_t getPortDescription(void* buffer, uint32_t* size, bool acquired, uint32_t wholeBytes,
                           const PortChannelCount& channels, const PortChannelDescriber& describe)
{
    if (!acquired) {
        *size = 0;
        return AudioErrBadArgument;
    }
    const PortListRequest request = classifyPortList(buffer, *size, wholeBytes);
    if (request.form == PortListRequest::Bad)
        return AudioErrBadArgument;
    if (request.form == PortListRequest::Whole) {
        uint32_t n = 0;
        for (bool input : {true, false})
            for (uint32_t c = 0; c < channels(input); ++c) {
                // A port that counts more channels than its list's size holds.
                if (4 + kPortRecordStride * (n + 1) > *size)
                    return AudioErrBadArgument;
                PortDescriptionRecord r;
                r.index = c;
                r.direction = input ? 0 : 1;
                describe(input, c, r);
                // n runs on across both directions while r.index starts again at 0, so with two
                // inputs the first output is record 2 with index 0.
                r.write(portRecordBytes(buffer, n++));
            }
        putU32(buffer, n);
        return AudioOk;
    }
    for (uint32_t i = 0; i < request.count; ++i) {
        // The caller's record only selects the channel. describe fills a local copy, and just the
        // two flag bytes go back, so the rest of the caller's record stays as it was.
        PortDescriptionRecord r = portRecordAt(buffer, i);
        const bool input = r.direction == 0;
        if (r.index >= channels(input))
            return AudioErrBadArgument;
        describe(input, r.index, r);
        uint8_t* at = portRecordBytes(buffer, i);
        at[5] = r.active;
        at[6] = r.enabled;
    }
    return AudioOk;
}

PortListRequest classifyPortList(const void* value, uint32_t size, uint32_t wholeSize)
{
    PortListRequest r;
    // Tested before the contents are looked at: a value of exactly the whole size counts as Whole,
    // whatever count it carries.
    if (size == wholeSize && wholeSize >= 4) {
        r.form = PortListRequest::Whole;
        return r;
    }
    if (size < kAudioPortRecordBytes || !value)
        return r;
    uint32_t count = getU32(value);
    // The division rounds down, so spare bytes short of one more stride are accepted; the count
    // must still equal the number of full strides.
    if (count == 0 || count != (size - 4) / kPortRecordStride)
        return r;
    r.form = PortListRequest::Records;
    r.count = count;
    return r;
}

int32_t acquiredInfo(bool acquired, int32_t* size, int32_t* settable, int32_t valueSize, int32_t canSet)
{
    *size = acquired ? valueSize : 0;
    *settable = acquired ? canSet : 0;
    return acquired ? AudioOk : AudioErrBadArgument;
}

int32_t writeInputDeviceList(void* buffer, uint32_t* size, const std::vector<std::string>& names)
{
    if (*size < inputDeviceListBytes(names.size())) {
        *size = 0;
        return AudioErrBadArgument;
    }
    uint8_t* out = static_cast<uint8_t*>(buffer);
    // The "no device" entry shifts the devices by one: with two names, entries 0, 1 and 2 carry
    // the numbers -1, 0 and 1.
    putI32(out, -1);
    putName(out + 4, "no device");
    for (size_t k = 0; k < names.size(); ++k) {
        uint8_t* entry = out + kAudioInDeviceEntryBytes * (k + 1);
        putI32(entry, int32_t(k));
        putName(entry + 4, names[k]);
    }
    return AudioOk;
}

int32_t getScalar(void* buffer, uint32_t* size, uint32_t value)
{
    if (*size != 4)
        return AudioErrBadArgument;
    putU32(buffer, value);
    return AudioOk;
}

bool readScalar(const void* value, uint32_t size, uint32_t& out)
{
    if (size != 4 || !value)
        return false;
    out = getU32(value);
    return true;
}

} // namespace audio
