/*
 * Owns the single audio system with its ports, and offers the free functions through which clients
 * reach a port by its handle. audioSystemInit runs the device enumerator on a new system, and
 * addPort gives each port its handle, the shared MIDI queue and the shared observer table. A
 * handle call looks up the port and forwards to it; setting a property, priming and acquiring then
 * notify the observer of that name. Calls that need a port return AudioOk and do nothing while no
 * system exists.
 */
#include "audio/AudioSystem.h"

#include <algorithm>
#include <stdexcept>

namespace audio {

namespace {

// Handles are this plus the position in the list: 257, 258 and so on. 0 is therefore free to mean
// no device, as in activeGet.
constexpr int32_t kFirstHandle = 0x101;
constexpr int32_t kHandleLimit = 65536;

// Owned here, from the end of audioSystemInit until audioSystemExit. It is a plain pointer without
// a lock, so neither of the two may overlap other calls.
AudioSystem* gSystem = nullptr;

DeviceEnumerator& enumeratorSlot()
{
    // Made on first use, so setDeviceEnumerator also works from another file's static
    // initialisation.
    static DeviceEnumerator slot = enumerateSystemDevices;
    return slot;
}

} // namespace

AudioSystem::AudioSystem(uintptr_t systemRef) : mSystemRef(systemRef)
{
    registerSystemProperties();
}

AudioSystem::~AudioSystem()
{
    removePorts();
}

void AudioSystem::removePorts()
{
    // Ports release their devices in list order.
    mMidiDevice = nullptr;
    // Reset one by one because the vector does not promise an order of destruction. Meanwhile the
    // list holds null entries, so a port's destructor must not call findPort or read the device
    // lists, which dereference each entry.
    for (auto& port : mPorts)
        port.reset();
    mPorts.clear();
    mDefaultDevices.clear();
}

AudioPort& AudioSystem::addPort(std::unique_ptr<AudioPort> port, DefaultRank rank)
{
    // Ports are only appended, and removed all together, so the list's length gives a handle that
    // is not in use.
    int32_t handle = kFirstHandle + int32_t(mPorts.size());
    if (handle >= kHandleLimit)
        throw std::length_error("too many audio ports");
    // Attached before it enters the list, so a port that findPort returns already has its handle,
    // queue and observers.
    port->attach(handle, &mQueue, &mObservers);
    if (rank != DefaultRank::Never && port->kind() == PortKind::Audio) {
        // upper_bound keeps lower ranks in front and puts a port behind those of equal rank, so
        // ports of one rank stay in the order they were added.
        auto after = std::upper_bound(mDefaultDevices.begin(), mDefaultDevices.end(), rank,
                                      [](DefaultRank r, const auto& entry) { return r < entry.first; });
        mDefaultDevices.insert(after, {rank, handle});
    }
    mPorts.push_back(std::move(port));
    return *mPorts.back();
}

std::vector<int32_t> AudioSystem::defaultDevices() const
{
    std::vector<int32_t> handles;
    for (const auto& entry : mDefaultDevices)
        handles.push_back(entry.second);
    return handles;
}

AudioPort* AudioSystem::findPort(int32_t handle) const
{
    for (const auto& port : mPorts)
        if (port->portHandle() == handle)
            return port.get();
    return nullptr;
}

void AudioSystem::notify(const char* name, int32_t handle)
{
    // This is the table that attach hands to the ports, so one registration hears both this call
    // and AudioPort::notifyObserver.
    if (PropertyObserver* o = mObservers.lookup(name); o && o->function)
        o->function(name, handle, o->user1, o->user2);
}

void AudioSystem::registerSystemProperties()
{
    // The handlers capture this, so the system must stay at its address for as long as the tables
    // are used.
    mInfoTable.insert("AudioDeviceList", [this](int32_t* s, int32_t* t) { return listInfo(PortKind::Audio, s, t); });
    mGetTable.insert("AudioDeviceList", [this](void* b, uint32_t* s) { return listGet(PortKind::Audio, b, s); });
    mInfoTable.insert("MIDIDeviceList", [this](int32_t* s, int32_t* t) { return listInfo(PortKind::Midi, s, t); });
    mGetTable.insert("MIDIDeviceList", [this](void* b, uint32_t* s) { return listGet(PortKind::Midi, b, s); });
    mInfoTable.insert("ActiveAudioDevice", [this](int32_t* s, int32_t* t) { return activeInfo(PortKind::Audio, s, t); });
    mGetTable.insert("ActiveAudioDevice", [this](void* b, uint32_t* s) { return activeGet(PortKind::Audio, b, s); });
    mInfoTable.insert("ActiveMIDIDevice", [this](int32_t* s, int32_t* t) { return activeInfo(PortKind::Midi, s, t); });
    mGetTable.insert("ActiveMIDIDevice", [this](void* b, uint32_t* s) { return activeGet(PortKind::Midi, b, s); });
}

int32_t AudioSystem::systemPropertyInfo(const char* name, int32_t* size, int32_t* settable)
{
    Info* h = mInfoTable.lookup(name);
    if (!h)
        return AudioErrUnknownProperty;
    int32_t s = 0, t = 0;
    return (*h)(size ? size : &s, settable ? settable : &t);
}

int32_t AudioSystem::getSystemProperty(const char* name, void* buffer, uint32_t* size)
{
    Get* h = mGetTable.lookup(name);
    if (!h)
        return AudioErrUnknownProperty;
    if (!size || (!buffer && *size))
        return AudioErrBadArgument;
    return (*h)(buffer, size);
}

int32_t AudioSystem::listInfo(PortKind kind, int32_t* size, int32_t* settable) const
{
    if (mPorts.empty()) {
        *size = 0;
        return AudioOk;
    }
    int32_t count = 0;
    for (const auto& port : mPorts)
        count += port->kind() == kind;
    *settable = 0;
    *size = 4 * count;
    return AudioOk;
}

int32_t AudioSystem::listGet(PortKind kind, void* buffer, uint32_t* size) const
{
    // Only whole handles are written: 10 bytes have room for two. *size is left as given even when
    // fewer ports match, so the number of handles has to come from listInfo.
    uint32_t room = *size / 4, n = 0;
    for (const auto& port : mPorts)
        if (port->kind() == kind && n < room)
            putI32(static_cast<uint8_t*>(buffer) + 4 * n++, port->portHandle());
    return AudioOk;
}

int32_t AudioSystem::activeInfo(PortKind kind, int32_t* size, int32_t* settable) const
{
    *settable = 1;
    *size = 0;
    // One acquired port is enough, since activeGet reports just the first in list order.
    for (const auto& port : mPorts)
        if (port->kind() == kind && port->isAcquired()) {
            *size = 4;
            break;
        }
    return AudioOk;
}

int32_t AudioSystem::activeGet(PortKind kind, void* buffer, uint32_t* size) const
{
    int32_t handle = 0;
    uint32_t filled = 0;
    for (const auto& port : mPorts)
        if (port->kind() == kind && port->isAcquired()) {
            handle = port->portHandle();
            filled = 4;
            break;
        }
    // Both value and size are written, but never past the caller's buffer.
    if (*size >= 4)
        putI32(buffer, handle);
    *size = filled;
    return AudioOk;
}

void setDeviceEnumerator(DeviceEnumerator enumerator)
{
    // An empty function brings the built-in enumerator back. The change counts from the next
    // audioSystemInit; ports already listed stay.
    enumeratorSlot() = enumerator ? std::move(enumerator) : DeviceEnumerator(enumerateSystemDevices);
}

AudioSystem* audioSystem()
{
    return gSystem;
}

int32_t audioSystemInit(uint32_t, uintptr_t systemRef)
{
    if (gSystem)
        return AudioErrAlreadyInitialized;
    // Held by the unique_ptr during enumeration: if addPort throws, the system and its ports are
    // freed and gSystem stays null, so init can be tried again.
    auto system = std::make_unique<AudioSystem>(systemRef);
    enumeratorSlot()(*system);
    // Published only after enumeration, so the handle functions still see no system while the
    // enumerator runs.
    gSystem = system.release();
    return AudioOk;
}

int32_t audioSystemExit()
{
    // Deleting null does nothing, so exit without init is fine. gSystem still points to the system
    // while its ports are being destroyed.
    delete gSystem;
    gSystem = nullptr;
    return AudioOk;
}

int32_t audioGetProperty(const char* name, int32_t handle, void* buffer, uint32_t* size)
{
    // AudioOk without a system leaves buffer and *size untouched, so it does not mean that a value
    // was delivered.
    if (!gSystem)
        return AudioOk;
    AudioPort* port = gSystem->findPort(handle);
    return port ? port->getProperty(name, buffer, size) : AudioErrBadHandle;
}

int32_t audioSetProperty(const char* name, int32_t handle, const void* value, uint32_t size)
{
    if (!gSystem)
        return AudioOk;
    AudioPort* port = gSystem->findPort(handle);
    if (!port)
        return AudioErrBadHandle;
    int32_t result = port->setProperty(name, value, size);
    // Told after the set, so an observer that reads the property back gets the port's present
    // value. It is told even when the set failed; MIDI ports are left out.
    if (port->kind() == PortKind::Audio)
        gSystem->notify(name, handle);
    return result;
}

int32_t audioGetPropertyInfo(const char* name, int32_t handle, int32_t* size, int32_t* settable)
{
    if (!gSystem)
        return AudioOk;
    AudioPort* port = gSystem->findPort(handle);
    return port ? port->propertyInfo(name, size, settable) : AudioErrBadHandle;
}

int32_t audioGetSystemProperty(const char* name, void* buffer, uint32_t* size)
{
    return gSystem ? gSystem->getSystemProperty(name, buffer, size) : AudioOk;
}

int32_t audioGetSystemPropertyInfo(const char* name, int32_t* size, int32_t* settable)
{
    return gSystem ? gSystem->systemPropertyInfo(name, size, settable) : AudioOk;
}

int32_t audioIsPrimed(int32_t handle)
{
    if (!gSystem)
        return AudioOk;
    AudioPort* port = gSystem->findPort(handle);
    // A known handle gives 1 or 0 and an unknown one an error code through the same result, so
    // test for 1 rather than for nonzero.
    return port ? int32_t(port->isPrimed()) : AudioErrBadHandle;
}

int32_t audioPrime(int32_t handle, int32_t on)
{
    if (!gSystem)
        return AudioOk;
    AudioPort* port = gSystem->findPort(handle);
    if (!port)
        return AudioErrBadHandle;
    int32_t result = port->prime(on != 0);
    // Sent for on and off alike and also after a failure. The observer gets neither the direction
    // nor the result and has to ask audioIsPrimed.
    gSystem->notify("Prime", handle);
    return result;
}

int32_t audioIsAcquired(int32_t handle)
{
    if (!gSystem)
        return AudioOk;
    AudioPort* port = gSystem->findPort(handle);
    return port ? int32_t(port->isAcquired()) : AudioErrBadHandle;
}

int32_t audioAcquire(int32_t handle, int32_t on)
{
    if (!gSystem)
        return AudioOk;
    AudioPort* port = gSystem->findPort(handle);
    if (!port)
        return AudioErrBadHandle;
    int32_t result = port->acquire(on != 0);
    // As with "Prime", the observer must ask audioIsAcquired for the outcome.
    gSystem->notify("Acquire", handle);
    return result;
}

int32_t audioSendMidi(const MidiMessageRecord* record)
{
    if (!gSystem)
        return AudioOk;
    AudioPort* device = gSystem->midiDevice();
    if (!device)
        return AudioErrBadHandle;
    // The device is tested first, so a null record without a MIDI device reports the bad handle.
    return record ? device->sendMidi(record) : AudioErrBadArgument;
}

int32_t audioSetMidiCallback(MidiInputCallback callback)
{
    if (gSystem)
        gSystem->setMidiCallback(callback);
    return AudioOk;
}

int32_t audioSetAudioCallback(int32_t handle, AudioCallback callback, uintptr_t user1, uintptr_t user2)
{
    if (!gSystem)
        return AudioOk;
    AudioPort* port = gSystem->findPort(handle);
    if (!port)
        return AudioErrBadHandle;
    port->setCallback(callback, user1, user2);
    return AudioOk;
}

int32_t audioGetDefaultDevice(int32_t* handle)
{
    // Without a system or a handle pointer nothing is written, so the caller should set *handle
    // beforehand.
    if (gSystem && handle)
        *handle = gSystem->defaultDevice();
    return AudioOk;
}

int32_t audioGetDefaultDevices(int32_t* handles, int32_t* count)
{
    if (!handles || !count)
        return AudioErrBadArgument;
    // *count is the room on entry and the number written on return: room for 2 with three default
    // devices gives the first two by rank. Without a system it becomes 0.
    int32_t written = 0;
    if (gSystem)
        for (int32_t handle : gSystem->defaultDevices())
            if (written < *count)
                handles[written++] = handle;
    *count = written;
    return AudioOk;
}

} // namespace audio
