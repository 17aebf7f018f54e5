/*
 * Ties an engine client to one audio device and, for one host, a MIDI device, and keeps the chosen
 * devices and routing in a settings store. After start has listed the devices, loadSettings or
 * startDefaultDevice opens an audio device, sets rate and routing, and waits until blocks arrive.
 * Each block then enters through audioCallback and onAudioBlock, which lets the clock follower
 * read the queued MIDI, runs the client and drops what MIDI is left. Routing changes go into
 * mRouting, and the block code works on its own copy, mBlockRouting. All MIDI walks of a block
 * share the cursor mQueueRead, so their order matters.
 */
#include "audio/StandaloneHost.h"

#include "audio/AudioSystem.h"
#include "gp/SettingsStore.h"
#include "platform/Clock.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <mutex>
#include <set>

namespace audio {

namespace {

constexpr uint32_t kInterfaceVersion = 0x10001;
constexpr size_t kNameBytes = 512;
constexpr int32_t kQuarterClocks = 6; // MIDI clocks per song-position sixteenth

// One flag for the whole process, not one per host. Both callbacks read it before they touch a
// host: while it is false, audio blocks are filled with silence and incoming MIDI is dropped.
std::atomic<bool> gStarted{false};
// Numbers of the hosts alive; a new host takes the lowest free one, so a host
// made again after the last one has gone reads that one's settings.
std::mutex gHostNumbersLock;
std::set<int32_t> gHostNumbers;

// Counts up from 0 to the first number not in the set: with 0 and 2 alive the result is 1. The
// lock covers the search and the insert together, otherwise two hosts made at once could take the
// same number and share their settings.
int32_t takeHostNumber()
{
    std::lock_guard<std::mutex> hold(gHostNumbersLock);
    int32_t n = 0;
    while (gHostNumbers.count(n))
        ++n;
    gHostNumbers.insert(n);
    return n;
}

void releaseHostNumber(int32_t n)
{
    std::lock_guard<std::mutex> hold(gHostNumbersLock);
    gHostNumbers.erase(n);
}

// Builds the value the port properties take: a 32-bit count of 1, then one record at byte 4. It is
// the same layout portList reads back with a larger count.
std::vector<uint8_t> singleRecord(int32_t index, bool output, bool active, bool enabled)
{
    std::vector<uint8_t> value(kAudioPortRecordBytes, 0);
    putU32(value.data(), 1);
    PortDescriptionRecord r;
    r.index = uint32_t(index);
    r.direction = output ? 1 : 0;
    r.active = active;
    r.enabled = enabled;
    r.write(value.data() + 4);
    return value;
}

// The output routing of a first start (kMaxHostChannels entries): engine
// outputs 0 and 1 on device channels 0 and 1, the others on none.
void firstTwoChannels(int32_t* outputs)
{
    std::fill(outputs, outputs + kMaxHostChannels, -1);
    outputs[0] = 0;
    outputs[1] = 1;
}

// A failed call and an answer that is not four bytes long both give the fallback, so a caller that
// passes 0 cannot tell a missing property from a stored zero.
int32_t readScalarProperty(const char* name, int32_t handle, int32_t fallback)
{
    uint8_t v[4] = {};
    uint32_t size = 4;
    if (audioGetProperty(name, handle, v, &size) != AudioOk || size != 4)
        return fallback;
    return getI32(v);
}

int32_t writeScalarProperty(const char* name, int32_t handle, int32_t value)
{
    uint8_t v[4];
    putI32(v, value);
    return audioSetProperty(name, handle, v, 4);
}

} // namespace

// The first takeLatest gives mBlockRouting the table's present state, so it does not depend on a
// block having run before it is read.
StandaloneHost::StandaloneHost(AudioClient* client, SettingsStoreBase* settings)
    : AudioHostBase(client), mSettings(settings), mInstance(takeHostNumber())
{
    mRouting.takeLatest(mBlockRouting);
}

// The number is given back after the stop, so a new host cannot take it while this one is still
// closing its devices.
StandaloneHost::~StandaloneHost()
{
    if (gStarted.load())
        stop();
    releaseHostNumber(mInstance);
}

// Opens the audio system and lists the devices, but leaves mAudioDevice at -1: sound begins with
// loadSettings or startDefaultDevice. mOwnsSystem records whether this host's own init succeeded,
// and stop ends the system only in that case.
bool StandaloneHost::start(uintptr_t systemRef)
{
    mOwnsSystem = audioSystemInit(kInterfaceVersion, systemRef) == AudioOk;
    audioSetMidiCallback(midiCallback);
    audioDeviceNames(mAudioDevices);
    midiDeviceNames(mMidiDevices);
    mAudioDevice = -1;
    mMidiDevice = -1;
    mRouting.reset();
    // Just the host numbered 0 opens a MIDI device, the first in the list. For other hosts
    // mMidiDevice stays -1, and loadSettings then keeps their MIDI flags in the routing table
    // without sending them to a device.
    if (!mMidiDevices.empty() && mInstance == 0) {
        mMidiDevice = mMidiDevices.front();
        audioAcquire(mMidiDevice, 1);
        audioSetAudioCallback(mMidiDevice, audioCallback, uintptr_t(this), uintptr_t(this));
        audioPrime(mMidiDevice, 1);
    }
    if (mMidiOutSender)
        mMidiOut.start([](const MidiOutScheduler::Message& m) {
            MidiMessageRecord r;
            r.length = 3;
            r.port = m.port;
            std::memcpy(r.data.bytes, m.bytes, 3);
            audioSendMidi(&r);
        });
    // Set last: the MIDI device may already deliver blocks by now, and audioCallback answers them
    // with silence until it sees this flag. The store also makes what was set up above visible to
    // the thread that reads it.
    gStarted = true;
    return true;
}

// Takes things down in the reverse order of their opening. The MIDI sender goes first because its
// messages need a running audio system, each device is unprimed before it is released, and the
// system itself ends last. Clearing mOwnsSystem keeps a second call from ending the system twice.
void StandaloneHost::stop()
{
    // What the engine sent last (a stop, say) still goes out.
    mMidiOut.stop();
    for (int32_t handle : {mAudioDevice, mMidiDevice})
        if (handle != -1) {
            audioPrime(handle, 0);
            audioAcquire(handle, 0);
        }
    if (mAudioDevice != -1)
        client()->onStopped();
    gStarted = false;
    if (mOwnsSystem)
        audioSystemExit();
    mOwnsSystem = false;
}

namespace {

// Appends text to the name from place at on, within its room (the last byte
// kept for the NUL).
void appendToName(char (&name)[64], size_t& at, const char* text)
{
    // The array has 64 bytes, so at most 63 characters fit; longer text is cut without an error.
    // The caller's position moves along, which lets several calls build one name.
    while (*text && at + 1 < sizeof name)
        name[at++] = *text++;
    name[at] = 0;
}

void appendNumberToName(char (&name)[64], size_t& at, int32_t number)
{
    // The longest value, -2147483648, has 11 characters, which leaves one byte for the NUL.
    // to_chars writes no NUL itself, so it is given one byte less than the array holds.
    char digits[12];
    const auto written = std::to_chars(digits, digits + sizeof digits - 1, number);
    *written.ptr = 0;
    appendToName(name, at, digits);
}

} // namespace

// Host 0 uses the plain key and the others put their number in it: "AB SampleRate" for host 0, "AB
// 2 SampleRate" for host 2. Changing this pattern would make settings already stored unreachable.
StandaloneHost::SettingName StandaloneHost::settingName(const char* name) const
{
    // Built by appending, in room of its own rather than a text on the heap.
    SettingName text;
    size_t at = 0;
    appendToName(text.text, at, "AB ");
    if (mInstance != 0) {
        appendNumberToName(text.text, at, mInstance);
        appendToName(text.text, at, " ");
    }
    appendToName(text.text, at, name);
    return text;
}

// Adds a channel or port index to the key, so index 3 of OutputChannel in host 0 becomes "AB
// OutputChannel 3".
StandaloneHost::SettingName StandaloneHost::settingName(const char* name, int32_t index) const
{
    SettingName text = settingName(name);
    size_t at = std::strlen(text.text);
    appendToName(text.text, at, " ");
    appendNumberToName(text.text, at, index);
    return text;
}

// The value starts as the fallback, so without a settings store the caller still gets a usable
// number.
int32_t StandaloneHost::readInt(const SettingName& name, int32_t fallback)
{
    int32_t value = fallback;
    if (mSettings)
        mSettings->readInt(name.c_str(), fallback, value, SettingsScope::UserThenMachine);
    return value;
}

std::string StandaloneHost::readText(const SettingName& name)
{
    std::string value;
    if (mSettings)
        mSettings->readString(name.c_str(), "", value, SettingsScope::UserThenMachine);
    return value;
}

// Asks for the size first, then reads the list as consecutive 32-bit handles. A handle is kept
// only if the device also answers with its name, so a device that cannot be named does not appear
// in the lists.
int32_t StandaloneHost::listDevices(const char* property, std::vector<int32_t>& handles)
{
    handles.clear();
    int32_t size = 0, settable = 0;
    audioGetSystemPropertyInfo(property, &size, &settable);
    if (size <= 0)
        return AudioErrNoDevice;
    std::vector<uint8_t> list(size_t(size), 0);
    uint32_t bytes = uint32_t(size);
    int32_t result = audioGetSystemProperty(property, list.data(), &bytes);
    for (size_t at = 0; at + 4 <= list.size(); at += 4) {
        std::string name;
        if ((result = deviceName(getI32(list.data() + at), name)) == AudioOk)
            handles.push_back(getI32(list.data() + at));
    }
    return result;
}

int32_t StandaloneHost::audioDeviceNames(std::vector<int32_t>& handles)
{
    return listDevices("AudioDeviceList", handles);
}

int32_t StandaloneHost::midiDeviceNames(std::vector<int32_t>& handles)
{
    return listDevices("MIDIDeviceList", handles);
}

int32_t StandaloneHost::deviceName(int32_t handle, std::string& name)
{
    char text[kNameBytes] = {};
    // One byte less than the zeroed buffer is offered, which leaves a terminating NUL behind a
    // name that fills the rest.
    uint32_t size = sizeof text - 1;
    int32_t result = audioGetProperty("DeviceName", handle, text, &size);
    name = result == AudioOk ? text : "";
    return result;
}

// Returns an empty list when the device does not know the property or the read fails, so
// countPorts gives 0 for such a device.
std::vector<PortDescriptionRecord> StandaloneHost::portList(int32_t handle)
{
    std::vector<PortDescriptionRecord> records;
    int32_t size = 0, settable = 0;
    if (audioGetPropertyInfo("PortDescription", handle, &size, &settable) != AudioOk || size < 4)
        return records;
    std::vector<uint8_t> list(size_t(size), 0);
    uint32_t bytes = uint32_t(size);
    if (audioGetProperty("PortDescription", handle, list.data(), &bytes) != AudioOk)
        return records;
    // The count inside the value is not taken at its word: it is limited to the records that fit
    // behind the four count bytes, so a larger count cannot make the loop read past the buffer.
    uint32_t count = std::min<uint32_t>(getU32(list.data()), (uint32_t(size) - 4) / kPortRecordStride);
    for (uint32_t i = 0; i < count; ++i)
        records.push_back(portRecordAt(list.data(), i));
    return records;
}

int32_t StandaloneHost::countPorts(int32_t handle, bool output)
{
    int32_t n = 0;
    for (const PortDescriptionRecord& r : portList(handle))
        n += r.direction == (output ? 1 : 0);
    return n;
}

// n counts ports of the wanted direction alone. For the records output, input, output, asking for
// output 1 finds the third record, because k moves on only when the direction matches.
bool StandaloneHost::portName(int32_t handle, bool output, int32_t n, std::string& name)
{
    name.clear();
    int32_t k = 0;
    for (const PortDescriptionRecord& r : portList(handle))
        if (r.direction == (output ? 1 : 0) && k++ == n) {
            name = r.name;
            return true;
        }
    return false;
}

int32_t StandaloneHost::setMidiPortFlags(int32_t handle, int32_t port, bool output, bool enabled, bool active)
{
    auto value = singleRecord(port, output, active, enabled);
    return audioSetProperty("PortDescription", handle, value.data(), uint32_t(value.size()));
}

// Sends the active flag and leaves the enabled flag false in the record. setPortEnabled does the
// opposite through its own property, so a port that is to be used needs both calls, as
// applyChannelSelection makes them.
int32_t StandaloneHost::setPortActive(int32_t handle, int32_t port, bool output, bool active)
{
    auto value = singleRecord(port, output, active, false);
    return audioSetProperty("ActiveAudioPort", handle, value.data(), uint32_t(value.size()));
}

int32_t StandaloneHost::setPortEnabled(int32_t handle, int32_t port, bool output, bool enabled)
{
    auto value = singleRecord(port, output, false, enabled);
    return audioSetProperty("EnableAudioPort", handle, value.data(), uint32_t(value.size()));
}

std::vector<int32_t> StandaloneHost::sampleRateList(int32_t handle)
{
    std::vector<int32_t> rates;
    int32_t size = 0, settable = 0;
    if (audioGetPropertyInfo("SampleRateList", handle, &size, &settable) != AudioOk || size < 8)
        return rates;
    std::vector<uint8_t> list(size_t(size), 0);
    uint32_t bytes = uint32_t(size);
    if (audioGetProperty("SampleRateList", handle, list.data(), &bytes) != AudioOk)
        return rates;
    // Rates start at byte 4, and the limit leaves the last four bytes of the value out. With a
    // size of 24 at most (24 - 8) / 4 = 4 rates are read, from bytes 4 to 19.
    uint32_t count = std::min<uint32_t>(getU32(list.data()), (uint32_t(size) - 8) / 4);
    // Rates the host cannot work with are left out here, so a caller can offer the list as it is.
    for (uint32_t i = 0; i < count; ++i)
        if (int32_t rate = getI32(list.data() + 4 + 4 * i); canUseDeviceSampleRate(rate))
            rates.push_back(rate);
    return rates;
}

// The limits are the second and third words of the answer. If the device gives fewer than 12
// bytes, the result is false and the caller's two variables keep their old values.
bool StandaloneHost::latencyPair(int32_t handle, int32_t& lowest, int32_t& highest)
{
    uint8_t range[12] = {};
    uint32_t size = sizeof range;
    if (audioGetProperty("Latency", handle, range, &size) != AudioOk || size < 12)
        return false;
    lowest = getI32(range + 4);
    highest = getI32(range + 8);
    return true;
}

bool StandaloneHost::inputLatencyPair(int32_t handle, int32_t& lowest, int32_t& highest)
{
    // The input's own range, not the output's.
    uint8_t range[12] = {};
    uint32_t size = sizeof range;
    if (audioGetProperty("SetInLatency", handle, range, &size) != AudioOk || size < 12)
        return false;
    lowest = getI32(range + 4);
    highest = getI32(range + 8);
    return true;
}

// Selects by id alone; the rest of the entry, where the name would be, stays zero.
int32_t StandaloneHost::setAudioInDevice(int32_t handle, int32_t id)
{
    uint8_t entry[kAudioInDeviceEntryBytes] = {};
    putI32(entry, id);
    return audioSetProperty("AudioInDevice", handle, entry, sizeof entry);
}

// Error codes and the driver type share one return value. fallBackToSilentClock depends on this:
// it compares the result with DriverType::SilentClock, and a device that gives an error is not
// meant to match.
int32_t StandaloneHost::deviceDescription(int32_t handle)
{
    uint8_t description[8] = {};
    uint32_t size = sizeof description;
    const int32_t result = audioGetProperty("DeviceDescription", handle, description, &size);
    return result != AudioOk ? result : getI32(description + 4);
}

bool StandaloneHost::showControlPanel(int32_t handle)
{
    uint8_t shown[4] = {};
    uint32_t size = sizeof shown;
    return audioGetProperty("ControlPanel", handle, shown, &size) == AudioOk && getI32(shown) != 0;
}

namespace {

bool propertyInfo(const char* name, int32_t handle, int32_t& settable)
{
    int32_t size = 0;
    settable = 0;
    return audioGetPropertyInfo(name, handle, &size, &settable) == AudioOk;
}

} // namespace

bool StandaloneHost::hasControlPanel(int32_t handle)
{
    int32_t settable = 0;
    return propertyInfo("ControlPanel", handle, settable);
}

bool StandaloneHost::hasBufferSize(int32_t handle)
{
    int32_t settable = 0;
    return propertyInfo("BufferSize", handle, settable);
}

// Two answers in one call: the result says whether the device knows the property at all, and
// settable whether it can be changed. settable is false whenever the property is unknown.
bool StandaloneHost::canSetLatency(int32_t handle, bool& settable)
{
    int32_t flag = 0;
    const bool known = propertyInfo("Latency", handle, flag);
    settable = known && flag != 0;
    return known;
}

bool StandaloneHost::canSetInputLatency(int32_t handle, bool& settable)
{
    int32_t flag = 0;
    const bool known = propertyInfo("SetInLatency", handle, flag);
    settable = known && flag != 0;
    return known;
}

namespace {

StandaloneHost::InputDevice inputDeviceAt(const uint8_t* entry)
{
    StandaloneHost::InputDevice device;
    device.id = getI32(entry);
    const char* name = reinterpret_cast<const char*>(entry + 4);
    // A name may fill its whole field without a NUL, so the length is bounded by the field and not
    // left to strlen.
    device.name.assign(name, strnlen(name, kNameFieldBytes));
    return device;
}

} // namespace

int32_t StandaloneHost::audioInDeviceList(int32_t handle, std::vector<InputDevice>& list)
{
    list.clear();
    int32_t size = 0, settable = 0;
    int32_t result = audioGetPropertyInfo("AudioInDeviceList", handle, &size, &settable);
    // A device that reports no entries is not an error: the result is AudioOk and the list stays
    // empty.
    if (result != AudioOk || size <= 0)
        return result;
    std::vector<uint8_t> bytes(size_t(size), 0);
    uint32_t got = uint32_t(size);
    if ((result = audioGetProperty("AudioInDeviceList", handle, bytes.data(), &got)) != AudioOk)
        return result;
    // Walks whole entries within the smaller of what was announced and what was delivered, so the
    // list may shrink between the two calls; an incomplete entry at the end is ignored.
    for (size_t at = 0; at + kAudioInDeviceEntryBytes <= std::min<size_t>(got, bytes.size());
         at += kAudioInDeviceEntryBytes)
        list.push_back(inputDeviceAt(bytes.data() + at));
    return AudioOk;
}

int32_t StandaloneHost::activeAudioInDevice(int32_t handle, InputDevice& entry)
{
    uint8_t bytes[kAudioInDeviceEntryBytes] = {};
    uint32_t size = sizeof bytes;
    const int32_t result = audioGetProperty("ActiveAudioInDevice", handle, bytes, &size);
    entry = result == AudioOk ? inputDeviceAt(bytes) : InputDevice{};
    return result;
}

// Gives the resulting rate to the host base and to the follower together, since the follower
// places MIDI clocks in device frames and would drift if the two differed. The return value is the
// rate in force, which may not be the one asked for.
int32_t StandaloneHost::setSampleRate(int32_t handle, int32_t rate)
{
    // The device decides which rates it takes; the host follows its answer.
    if (writeScalarProperty("SampleRate", handle, rate) != AudioOk)
        rate = sampleRate(handle);
    setDeviceSampleRate(rate);
    mFollower.setSampleRate(rate);
    return rate;
}

int32_t StandaloneHost::sampleRate(int32_t handle)
{
    const int32_t rate = reportedSampleRate(handle);
    return rate > 0 ? rate : kDefaultRate;
}

// Gives 0 when the device names no rate, where sampleRate would put in kDefaultRate.
// followDeviceRate needs the difference: it must not switch the engine to a default that no device
// reported.
int32_t StandaloneHost::reportedSampleRate(int32_t handle)
{
    return std::max(readScalarProperty("SampleRate", handle, 0), 0);
}

int32_t StandaloneHost::latency(int32_t handle)
{
    return readScalarProperty("Latency", handle, 0);
}

int32_t StandaloneHost::inputLatency(int32_t handle)
{
    return readScalarProperty("SetInLatency", handle, 0);
}

int32_t StandaloneHost::bufferSize(int32_t handle)
{
    return readScalarProperty("BufferSize", handle, 0);
}

int32_t StandaloneHost::setLatency(int32_t handle, int32_t ms)
{
    return writeScalarProperty("Latency", handle, ms);
}

int32_t StandaloneHost::setInputLatency(int32_t handle, int32_t ms)
{
    return writeScalarProperty("SetInLatency", handle, ms);
}

// Turns the device's latency into frames: 10 ms at 48000 Hz gives 480. A latency of 0 means there
// is none to go by, and the buffer size is used instead.
int32_t StandaloneHost::followerBlockLength()
{
    int32_t ms = latency(mAudioDevice);
    return ms != 0 ? int32_t(sampleRate(mAudioDevice) * 0.001 * ms) : bufferSize(mAudioDevice);
}

// Keeps the latency in both units, frames for the follower and microseconds for scheduleMidiOut:
// 480 frames at 48000 Hz are 10000 microseconds. The product is made in 64 bits because 4096
// frames times a million would already overflow 32. The value is atomic as the block code reads it
// while another thread may set it.
void StandaloneHost::setOutputLatency(int32_t frames, int32_t rate)
{
    mFollower.setLatencyFrames(frames);
    mOutputLatencyMicros.store(rate > 0 ? int64_t(frames) * 1000000 / rate : 0, std::memory_order_relaxed);
}

void StandaloneHost::followDeviceRate(int32_t handle)
{
    const int32_t rate = reportedSampleRate(handle);
    if (rate <= 0 || rate == deviceSampleRate())
        return;
    setDeviceSampleRate(rate);
    mFollower.setSampleRate(rate);
}

// Starts or stops the stream of an acquired device. Rate, latency and the two flags are set before
// audioPrime because the first block may arrive before that call returns. For the same reason the
// client hears onStarting first, and onStopped takes that back if the prime fails.
bool StandaloneHost::primeDevice(int32_t handle, bool on)
{
    // The engine renders at the rate the device plays, whoever chose it.
    if (on)
        followDeviceRate(handle);
    setOutputLatency(followerBlockLength(), sampleRate(mAudioDevice));
    // A request, not the reset itself: the next block sets mSampleCounter to 0, so the counter is
    // not written from this thread while a block uses it.
    mRestartCounter.store(true, std::memory_order_release);
    // MIDI that came while no audio ran is not played as a burst at the start.
    if (on)
        mResyncQueue = true;
    const uint64_t blocksBefore = mBlocks.load(std::memory_order_acquire);
    if (on)
        client()->onStarting();
    if (audioPrime(handle, on) != AudioOk) {
        if (on)
            client()->onStopped();
        return false;
    }
    if (on)
        mLostDevice = -1; // another device plays now
    else
        client()->onStopped();
    // A stream may take a while before its blocks come steadily (a
    // PulseAudio stream hands over a block or two, then waits for its sink,
    // on a null sink for over a second): meanwhile the engine's edits, which
    // wait a block or two, would fail. So the caller goes on once blocks
    // come steadily, or after a bounded wait for a device that is slow.
    if (on)
        for (int waited = 0; waited < kStartWaitMs
                             && mBlocks.load(std::memory_order_acquire) < blocksBefore + kSteadyBlocks;
             waited += 2)
            platform::sleepMilliseconds(2);
    // True means that the device accepted the call, not that blocks came: the result is the same
    // when the wait runs out. startPlaying therefore compares mBlocks once more.
    return true;
}

bool StandaloneHost::acquireDevice(int32_t handle, bool on)
{
    if (audioAcquire(handle, on) != AudioOk)
        return false;
    // The callback is set between acquire and prime, so the stream has its target before it can
    // deliver a block. When the acquire fails nothing has changed, and the caller can try another
    // device.
    if (on)
        audioSetAudioCallback(handle, audioCallback, uintptr_t(this), uintptr_t(this));
    else
        client()->onStopped();
    mAudioDevice = handle;
    return true;
}

int32_t StandaloneHost::defaultAudioDevice()
{
    int32_t handle = 0;
    audioGetDefaultDevice(&handle);
    return handle == 0 ? -1 : handle;
}

std::vector<int32_t> StandaloneHost::defaultAudioDevices()
{
    // Room for at least one handle, even when no device was listed. count goes in as the room and
    // comes back as the number found; the clamp keeps a larger answer, say 5 for a room of 3, from
    // adding handles that were not written.
    std::vector<int32_t> devices(std::max<size_t>(mAudioDevices.size(), 1));
    auto count = int32_t(devices.size());
    if (audioGetDefaultDevices(devices.data(), &count) != AudioOk)
        count = 0;
    devices.resize(size_t(std::clamp<int32_t>(count, 0, int32_t(devices.size()))));
    return devices;
}

// Tries the devices in the order the system ranks them and stops at the first that plays. skipped
// lets a caller leave out a device it already knows to fail.
bool StandaloneHost::startDefaultDevice(int32_t skipped)
{
    // The best device may be listed and still not open (a JACK server that
    // crashed leaves its socket behind): the next one is tried, down to the
    // silent clock, so that the program plays. The stored settings are not
    // touched: the device stored may open at the next start.
    for (int32_t device : defaultAudioDevices())
        if (device != skipped && startOnFirstTwoChannels(device))
            return true;
    return false;
}

// A rate of 0 or less means the device's own rate. The rate and the output routing are set before
// startPlaying, so the first block already finds them in place; the input routing is left as it
// was.
bool StandaloneHost::startOnFirstTwoChannels(int32_t device, int32_t rate)
{
    if (!acquireDevice(device, true))
        return false;
    setSampleRate(device, rate > 0 ? rate : sampleRate(device));
    int32_t outputs[kMaxHostChannels];
    firstTwoChannels(outputs);
    applyChannelSelection(device, outputs, kMaxHostChannels, true);
    return startPlaying(device);
}

// On failure the device is closed and mAudioDevice is -1 again, so the caller may go straight on
// to the next one. If the prime itself failed, primeDevice has already called onStopped, so the
// client must accept that call twice in a row.
bool StandaloneHost::startPlaying(int32_t device)
{
    const uint64_t blocksBefore = mBlocks.load(std::memory_order_acquire);
    // The start waits for blocks: none after its wait, the device opened but
    // does not play (a server that hangs), and the program would be silent.
    if (primeDevice(device, true) && mBlocks.load(std::memory_order_acquire) > blocksBefore)
        return true;
    // A device that opened but will not play is let go, not kept as active.
    audioPrime(device, 0);
    audioAcquire(device, 0);
    mAudioDevice = -1;
    client()->onStopped();
    return false;
}

bool StandaloneHost::audioDeviceLost()
{
    return mAudioDevice != -1 && readScalarProperty(kDeviceLostProperty, mAudioDevice, 0) != 0;
}

bool StandaloneHost::fallBackToSilentClock()
{
    int32_t silent = -1;
    for (int32_t handle : mAudioDevices)
        if (deviceDescription(handle) == int32_t(DriverType::SilentClock))
            silent = handle;
    // Leaves before anything is closed: without a silent clock in the list the present device
    // stays as it is.
    if (silent == -1)
        return false;
    // The engine goes on at its rate: no voice is re-tuned.
    const int32_t rate = deviceSampleRate() > 0 ? deviceSampleRate() : kDefaultRate;
    const int32_t lost = mAudioDevice;
    if (mAudioDevice != -1) {
        audioPrime(mAudioDevice, 0);
        audioAcquire(mAudioDevice, 0);
        mAudioDevice = -1;
        client()->onStopped();
    }
    if (!startOnFirstTwoChannels(silent, rate))
        return false;
    // Must come after the start, because primeDevice sets mLostDevice to -1 whenever a device
    // begins to play.
    mLostDevice = lost;
    return true;
}

// The table is indexed by engine channel and holds device channels, while the device wants flags
// per port, so each port is looked up in the whole table. With engine outputs 0 and 1 on channels
// 2 and 3 and the rest at -1, ports 2 and 3 are switched on and ports 0 and 1 off.
void StandaloneHost::applyChannelSelection(int32_t handle, const int32_t* channels, int32_t count, bool output)
{
    const int32_t base = output ? kRoutingOutputs : kRoutingInputs;
    mRouting.setEntries(base, channels, std::clamp(count, 0, kMaxHostChannels));
    for (int32_t p = 0, n = countPorts(handle, output); p < n; ++p) {
        bool used = false;
        for (int32_t i = 0; i < kMaxHostChannels && !used; ++i)
            used = mRouting[size_t(base + i)] == p;
        setPortEnabled(handle, p, output, used);
        setPortActive(handle, p, output, used);
    }
}

// Unlike the audio entries, which hold channel numbers, a MIDI entry is a flag for the port of the
// same index. sendMidiOut and scheduleMidiOut test these flags before they send.
void StandaloneHost::setMidiPortEnables(int32_t handle, const int32_t* flags, int32_t count, bool output)
{
    const int32_t base = output ? kRoutingMidiOut : kRoutingMidiIn;
    count = std::clamp(count, 0, kMaxHostChannels);
    mRouting.setEntries(base, flags, count);
    for (int32_t i = 0; i < count; ++i)
        setMidiPortFlags(handle, i, output, flags[i] != 0, flags[i] != 0);
}

// True only when the stored device was found, opened and delivered blocks. After false no audio
// device is active, and the caller has to choose another, for example with startDefaultDevice.
bool StandaloneHost::loadSettings()
{
    if (mAudioDevice != -1) {
        audioAcquire(mAudioDevice, 0);
        client()->onStopped();
    }
    mAudioDevice = -1;
    mSilentStoredDevice = -1;
    mReplacedRoutingDevice = -1;
    mRouting.reset();
    std::string wanted = readText(settingName("AudioDevice"));
    if (wanted.empty())
        return false;
    // The exact name first; a stored name may also have been cut.
    int32_t device = -1;
    // The first pass goes through all devices before the second compares beginnings, so an exact
    // match late in the list wins over an earlier device that merely starts with the same
    // kMatchChars characters.
    for (int pass = 0; pass < 2 && device == -1; ++pass)
        for (int32_t handle : mAudioDevices) {
            std::string name;
            deviceName(handle, name);
            bool match = pass == 0 ? name == wanted : name.compare(0, kMatchChars, wanted, 0, kMatchChars) == 0;
            if (match) {
                device = handle;
                break;
            }
        }
    if (device == -1 || !acquireDevice(device, true))
        return false;

    const std::string input = readText(settingName("AudioInputDevice"));
    std::vector<InputDevice> inputs;
    if (!input.empty() && audioInDeviceList(device, inputs) == AudioOk)
        for (const InputDevice& candidate : inputs)
            if (candidate.name.compare(0, kMatchChars, input, 0, kMatchChars) == 0) {
                setAudioInDevice(device, candidate.id);
                break;
            }
    std::array<int32_t, kRoutingEntries> r;
    for (int32_t i = 0; i < kMaxHostChannels; ++i) {
        r[size_t(kRoutingOutputs + i)] = readInt(settingName("OutputChannel", i), -1);
        r[size_t(kRoutingInputs + i)] = readInt(settingName("InputChannel", i), -1);
    }
    int32_t rate = setSampleRate(device, readInt(settingName("SampleRate"), kDefaultRate));
    // A device may accept a rate and still run at another. The rate is read back, and the engine
    // and follower are set to what the device reports.
    if (int32_t reported = sampleRate(device); reported != rate && reported != 0)
        setSampleRate(device, reported);
    setLatency(device, readInt(settingName("Latency"), kDefaultLatencyMs));
    setInputLatency(device, readInt(settingName("InputLatency"), kDefaultLatencyMs));
    // Comes after the rate and the latency because it is computed from both, and after
    // acquireDevice because followerBlockLength asks mAudioDevice.
    setOutputLatency(followerBlockLength(), sampleRate(device));
    for (int32_t i = 0; i < kMaxHostChannels; ++i) {
        r[size_t(kRoutingMidiOut + i)] = readInt(settingName("MidiOutPort", i), 0);
        r[size_t(kRoutingMidiIn + i)] = readInt(settingName("MidiInPort", i), 0);
    }
    // A routing that gives the first engine output no port of the device
    // (the settings file cut short, a device with fewer channels now) would
    // play nothing: the start takes the first start's routing instead.
    if (const int32_t first = r[size_t(kRoutingOutputs)]; first < 0 || first >= countPorts(device, true)) {
        firstTwoChannels(r.data() + kRoutingOutputs);
        // Remembers which device got the replacement, so storeReplacedRouting can write it later,
        // and only while that device is still the active one.
        mReplacedRoutingDevice = device;
    }
    applyChannelSelection(device, r.data() + kRoutingOutputs, kMaxHostChannels, true);
    applyChannelSelection(device, r.data() + kRoutingInputs, kMaxHostChannels, false);
    if (mMidiDevice != -1) {
        setMidiPortEnables(mMidiDevice, r.data() + kRoutingMidiIn, kMaxHostChannels, false);
        setMidiPortEnables(mMidiDevice, r.data() + kRoutingMidiOut, kMaxHostChannels, true);
    } else {
        // Without a MIDI device the flags are still kept, so saveSettings writes them back
        // unchanged. One call fills both groups, which relies on the output flags lying directly
        // behind the input flags in the table.
        mRouting.setEntries(kRoutingMidiIn, r.data() + kRoutingMidiIn, 2 * kMaxHostChannels);
    }
    if (startPlaying(device))
        return true;
    // Opened but silent: the caller plays on another device; the stored
    // settings keep this one, for the next start or the setup.
    mSilentStoredDevice = device;
    return false;
}

std::string StandaloneHost::silentStoredDevice()
{
    std::string name;
    if (mSilentStoredDevice != -1)
        deviceName(mSilentStoredDevice, name);
    return name;
}

// Writes the state in force, read from the device and the routing table, not the values once
// loaded. Without an audio device or a store nothing is written and the result is -1.
int32_t StandaloneHost::saveSettings()
{
    if (mAudioDevice == -1 || !mSettings)
        return -1;
    std::string name;
    deviceName(mAudioDevice, name);
    mSettings->writeString(settingName("AudioDevice").c_str(), name, 0);
    for (int32_t i = 0; i < kMaxHostChannels; ++i) {
        mSettings->writeInt(settingName("OutputChannel", i).c_str(), mRouting[size_t(kRoutingOutputs + i)], 0);
        mSettings->writeInt(settingName("InputChannel", i).c_str(), mRouting[size_t(kRoutingInputs + i)], 0);
    }
    // The whole output routing has just been stored, a replaced one included, so
    // storeReplacedRouting has nothing left to write.
    mReplacedRoutingDevice = -1;
    mSettings->writeInt(settingName("SampleRate").c_str(), sampleRate(mAudioDevice), 0);
    mSettings->writeInt(settingName("Latency").c_str(), latency(mAudioDevice), 0);
    mSettings->writeInt(settingName("InputLatency").c_str(), inputLatency(mAudioDevice), 0);
    for (int32_t i = 0; i < kMaxHostChannels; ++i) {
        mSettings->writeInt(settingName("MidiOutPort", i).c_str(), mRouting[size_t(kRoutingMidiOut + i)], 0);
        mSettings->writeInt(settingName("MidiInPort", i).c_str(), mRouting[size_t(kRoutingMidiIn + i)], 0);
    }
    InputDevice active;
    // The input is stored by name and not by id, since loadSettings looks it up by name in the
    // device's list. A negative id counts as no input chosen.
    const bool chosen = activeAudioInDevice(mAudioDevice, active) == AudioOk && active.id >= 0;
    mSettings->writeString(settingName("AudioInputDevice").c_str(), chosen ? active.name : std::string(), 0);
    return 0;
}

// Writes just the output channels, and only if loadSettings replaced the routing of the device
// still active. The mark is cleared afterwards, so a repeated call does nothing.
void StandaloneHost::storeReplacedRouting()
{
    if (!mSettings || mReplacedRoutingDevice == -1 || mReplacedRoutingDevice != mAudioDevice)
        return;
    for (int32_t i = 0; i < kMaxHostChannels; ++i)
        mSettings->writeInt(settingName("OutputChannel", i).c_str(), mRouting[size_t(kRoutingOutputs + i)], 0);
    mReplacedRoutingDevice = -1;
}

// The plain function the device calls; the host comes back as the integer given when the callback
// was set. Before start has finished or after stop, the buffers are zeroed and the host pointer is
// not used.
int32_t StandaloneHost::audioCallback(void* blockInfo, int32_t, uintptr_t host, uintptr_t)
{
    auto* block = static_cast<AudioBlockInfo*>(blockInfo);
    if (!gStarted.load(std::memory_order_acquire)) {
        for (int32_t c = 0; c < block->output.channelCount; ++c)
            std::memset(block->output.buffers[c], 0, sizeof(float) * block->frames);
        return 0;
    }
    reinterpret_cast<StandaloneHost*>(host)->onAudioBlock(*block);
    return 0;
}

// Runs one block in a fixed order: the state of the block is frozen first, then the follower reads
// the MIDI, then the client renders, then leftover events are dropped. The follower goes before
// the client so that fillTimeInfo already reflects this block's clocks.
void StandaloneHost::onAudioBlock(AudioBlockInfo& block) noexcept
{
    mBlocks.fetch_add(1, std::memory_order_release);
    mBlockStartMicros = platform::monotonicMicroseconds();
    if (mRestartCounter.exchange(false, std::memory_order_acq_rel))
        mSampleCounter = 0;
    // One copy for the whole block: a change made by setChannelDisabled or applyChannelSelection
    // meanwhile shows from the next block on, not halfway through this one.
    mRouting.takeLatest(mBlockRouting);
    mMidiQueue = block.midiQueue;
    mBlockFrames = block.frames;
    // The queue is tested first, so the request stays pending until a block that has a queue.
    // Moving the cursor to the end of what was written skips everything that arrived earlier.
    if (mMidiQueue && mResyncQueue.exchange(false))
        mQueueRead = mMidiQueue->written();
    // The place rewindEventQueue returns to when the client wants to read the block's events
    // again.
    mQueueReadAtBlockStart = mQueueRead.load(std::memory_order_relaxed);
    // Every walk of this block sees the same events: what arrives while the
    // block runs waits for the next one, so the follower never misses an
    // event that the client's walk then takes.
    mQueueEnd = mMidiQueue ? mMidiQueue->written() : 0;
    handClockToFollower();
    routeAndProcess(block);
    skipBlockEvents();
    mSampleCounter += int32_t(block.frames);
}

void StandaloneHost::skipBlockEvents() noexcept
{
    // Whatever the client left of this block's events is not handed to the
    // follower or the client again in the next one.
    if (!mMidiQueue)
        return;
    int32_t expected = 0;
    MidiEvent e;
    // An event can take two calls, one to learn its offset and one to take it, hence twice the
    // capacity. For an event at frame 37 the first call fails and sets next to 37, and the second,
    // with that offset, succeeds. A next of -1 means nothing more falls in this block.
    for (int32_t guard = 0; guard < 2 * MidiInputQueue::kCapacity; ++guard) {
        int32_t next = -1;
        if (eventsInBlock(expected, &e, 0, &next))
            continue;
        if (next < 0)
            break;
        expected = next;
    }
}

// Walks the block's events with eventsInBlock as a client would, passes the clock and transport
// messages to the follower, and then puts the read position back so that the client still finds
// them.
void StandaloneHost::handClockToFollower() noexcept
{
    if (!mMidiQueue)
        return;
    const uint64_t remembered = mQueueRead.load(std::memory_order_relaxed);
    mFollower.beginBlock(mSampleCounter, int32_t(mBlockFrames));
    int32_t expected = 0;
    MidiEvent e;
    for (int32_t guard = 0; guard < MidiInputQueue::kCapacity; ++guard) {
        int32_t next = -1;
        if (!eventsInBlock(expected, &e, MidiEvent::ShortMessage, &next)) {
            // No further event in this block, or one placed before the offset already reached:
            // either way the walk ends, since offsets are only followed forwards.
            if (next < 0 || next < expected)
                break;
            expected = next;
            continue;
        }
        const uint8_t* m = e.data.bytes;
        switch (m[0]) {
        // The position comes as two 7-bit halves, low one first. The bytes 4 and 1 give 4 + 128 =
        // 132 sixteenths, times 6 that is 792 clocks.
        case 0xF2: mFollower.songPosition(mSampleCounter, (m[1] + 128 * m[2]) * kQuarterClocks); break;
        case 0xF8:
            mFollower.clock(mSampleCounter + e.frameOffset, int32_t(mBlockFrames), e.frameOffset, int32_t(e.timeMs));
            break;
        case 0xFA: mFollower.startTransport(mSampleCounter + e.frameOffset); break;
        case 0xFB: mFollower.continueTransport(); break;
        case 0xFC: mFollower.stopTransport(); break;
        default: break;
        }
    }
    // Without this the client would find the queue already read, and notes would be lost.
    mQueueRead.store(remembered, std::memory_order_relaxed);
}

void StandaloneHost::routeAndProcess(AudioBlockInfo& block) noexcept
{
    // Marks by device channel; channels outside the marks' range are never
    // marked, whatever the stored routing says.
    const HostRouting::Table& routing = mBlockRouting;
    bool outputMarked[kMaxHostChannels] = {};
    bool inputMarked[kMaxHostChannels] = {};
    // The disabled flags belong to engine channels, the marks to device channels. If engine output
    // 1 goes to device channel 5 and is disabled, mark 5 is set. Where two engine outputs share a
    // device channel, disabling either one silences it.
    for (int32_t i = 0; i < kMaxHostChannels; ++i) {
        int32_t out = routing[size_t(kRoutingOutputs + i)];
        if (out >= 0 && out < kMaxHostChannels && routing.outputDisabled[size_t(i)])
            outputMarked[out] = true;
        int32_t in = routing[size_t(kRoutingInputs + i)];
        if (in >= 0 && in < kMaxHostChannels && routing.inputDisabled[size_t(i)])
            inputMarked[in] = true;
    }
    auto marked = [](const bool* marks, int32_t channel) {
        return channel >= 0 && channel < kMaxHostChannels && marks[channel];
    };
    float* inputs[kMaxHostChannels];
    float* outputs[kMaxHostChannels];
    int32_t inCount = 0, outCount = 0;
    for (int32_t c = 0; c < block.input.channelCount && inCount < kMaxHostChannels; ++c) {
        // Without a number list the channels are numbered by their place in the block.
        int32_t channel = block.input.channelNumbers ? block.input.channelNumbers[c] : c;
        if (marked(inputMarked, channel))
            continue;
        // Disabled inputs leave no gap: the client gets the remaining buffers packed together, and
        // mActiveInputs tells which device channel each of them is.
        mActiveInputs[size_t(inCount)] = channel;
        inputs[inCount++] = block.input.buffers[c];
    }
    // Unlike the input loop, this one visits every channel even after the client's room is full,
    // because a buffer nobody renders into has to be zeroed or it would play whatever it held.
    for (int32_t c = 0; c < block.output.channelCount; ++c) {
        int32_t channel = block.output.channelNumbers ? block.output.channelNumbers[c] : c;
        if (marked(outputMarked, channel) || outCount >= kMaxHostChannels) {
            std::memset(block.output.buffers[c], 0, sizeof(float) * block.frames);
            continue;
        }
        mActiveOutputs[size_t(outCount)] = channel;
        outputs[outCount++] = block.output.buffers[c];
    }
    process(inputs, outputs, inCount, outCount, int32_t(block.frames));
}

// Hands out an event only if it falls exactly on expectedOffset. Otherwise the result is false,
// and nextOffset holds the frame of the next event, or -1 when this block has none; the caller
// asks again with that frame. The event is consumed only on success.
bool StandaloneHost::eventsInBlock(int32_t expectedOffset, MidiEvent* out, int32_t kindFilter, int32_t* nextOffset)
{
    if (nextOffset)
        *nextOffset = -1;
    const int32_t rate = deviceSampleRate();
    if (!mMidiQueue || (kindFilter != 0 && kindFilter != MidiEvent::ShortMessage) || rate <= 0)
        return false;
    // The block's length in microseconds, 10000 for 480 frames at 48000 Hz. Subtracted from the
    // queue's block time it gives the start of the span whose events belong to this block.
    const uint64_t duration = uint64_t(double(mBlockFrames) * 1000000.0 / rate);
    const int64_t blockStart = int64_t(mMidiQueue->blockTime()) - int64_t(duration);
    uint64_t position = mQueueRead.load(std::memory_order_relaxed);
    MidiMessageRecord r;
    for (;;) {
        // mQueueEnd was fixed at the start of the block, so events that arrive later stay in the
        // queue. Records skipped below are passed for good, as the moved position is stored even
        // when nothing is found.
        if (position >= mQueueEnd || !mMidiQueue->peek(position, r)) {
            mQueueRead.store(position, std::memory_order_relaxed);
            return false;
        }
        if (r.length <= 4 && r.kind == MidiMessageRecord::kQueuedShort)
            break;
        ++position;
    }
    mQueueRead.store(position, std::memory_order_relaxed);
    // Events are placed one block after their arrival, at the frame their
    // time stamp gives within the previous block's span.
    int64_t offset = std::max<int64_t>(0, (int64_t(r.time) - blockStart) * rate / 1000000);
    if (offset >= int64_t(mBlockFrames))
        return false;
    int32_t engineOffset = int32_t(toEngineFrames(uint32_t(offset)));
    // A converted block can be a frame or two shorter than its events' span.
    if (const int32_t rendering = clientBlockFrames(); rendering > 0 && engineOffset >= rendering)
        engineOffset = rendering - 1;
    if (nextOffset)
        *nextOffset = engineOffset;
    if (engineOffset != expectedOffset)
        return false;
    *out = MidiEvent{};
    out->size = MidiEvent::kRecordSize;
    out->length = 4;
    out->data.bytes[0] = r.data.bytes[0];
    out->data.bytes[1] = r.data.bytes[1];
    out->data.bytes[2] = r.data.bytes[2];
    out->port = r.port;
    out->timeMs = uint32_t(r.time / 1000);
    out->kind = MidiEvent::ShortMessage;
    out->frameOffset = engineOffset;
    // The cursor moves past the event here and nowhere earlier, so a call that just learned the
    // offset finds the same event again.
    mQueueRead.store(position + 1, std::memory_order_relaxed);
    return true;
}

// Lets the client walk this block's events once more. It restores the position from the start of
// the block, so events of earlier blocks do not return.
void StandaloneHost::rewindEventQueue()
{
    if (mMidiQueue)
        mQueueRead.store(mQueueReadAtBlockStart, std::memory_order_relaxed);
}

void StandaloneHost::fillTimeInfo(TimeInfo* out)
{
    *out = *mFollower.getTimeInfo();
    // The follower was given the device's rate, but the client renders at the engine's, so this
    // one field is replaced.
    out->sampleRate = engineSampleRate();
}

int32_t StandaloneHost::midiCallback(void* record, int32_t, uintptr_t host, uintptr_t)
{
    if (!gStarted.load(std::memory_order_acquire) || !host)
        return 0;
    auto* self = reinterpret_cast<StandaloneHost*>(host);
    auto* r = static_cast<MidiMessageRecord*>(record);
    MidiEvent e;
    // Anything that is not a queued short record goes the way of system exclusive. The bytes are
    // not copied: the event points to the sender's data or, for a short message, into the record
    // itself.
    if (r->kind != MidiMessageRecord::kQueuedShort || r->length > 4) {
        e.length = r->length;
        e.data.pointer = r->length > 4 || r->kind == 0 ? r->data.pointer : r->data.bytes;
        e.kind = MidiEvent::SystemExclusive;
        self->receiveSysex(&e);
        return 0;
    }
    // 0xFE is MIDI active sensing, a steady sign of life from the sender that carries nothing to
    // play.
    if (r->data.bytes[0] == 0xFE)
        return 0;
    std::memcpy(e.data.bytes, r->data.bytes, 3);
    e.port = r->port;
    e.kind = MidiEvent::ShortMessage;
    self->receiveShortMidi(&e);
    return 0;
}

// Sends at once and reads the live routing table. scheduleMidiOut is its counterpart for the block
// code: it uses the block's copy of the table and gives the message a time.
void StandaloneHost::sendMidiOut(const MidiEvent* event)
{
    if (!event || event->port >= uint32_t(kMaxHostChannels) || mRouting[size_t(kRoutingMidiOut) + event->port] == 0)
        return;
    MidiMessageRecord r;
    r.length = 3;
    r.port = event->port;
    std::memcpy(r.data.bytes, event->data.bytes, 3);
    audioSendMidi(&r);
}

void StandaloneHost::scheduleMidiOut(const MidiEvent* event) noexcept
{
    if (!event || event->port >= uint32_t(kMaxHostChannels) || mBlockRouting[size_t(kRoutingMidiOut) + event->port] == 0)
        return;
    // Frame offsets are counted in engine frames, so the engine's rate converts them; the device's
    // rate stands in while the engine has none.
    const int32_t rate = engineSampleRate() > 0 ? engineSampleRate() : deviceSampleRate();
    MidiOutScheduler::Message m;
    m.port = event->port;
    std::memcpy(m.bytes, event->data.bytes, 3);
    // The message is due when its frame is expected to be heard, not when it is rendered. With a
    // latency of 10000 microseconds and an offset of 240 frames at 48000 Hz (5000 microseconds),
    // it goes out 15000 microseconds after the block began.
    m.dueMicroseconds = mBlockStartMicros + mOutputLatencyMicros.load(std::memory_order_relaxed)
                        + (rate > 0 ? int64_t(std::max(event->frameOffset, 0)) * 1000000 / rate : 0);
    mMidiOut.push(m);
}

// The index is an engine channel, not a device channel; routeAndProcess does the translation.
// Without an open audio device the call has no effect.
void StandaloneHost::setChannelDisabled(bool output, int32_t index, bool disabled)
{
    if (mAudioDevice < 0 || index < 0 || index >= kMaxHostChannels)
        return;
    mRouting.setDisabled(output, index, disabled);
}

bool StandaloneHost::isChannelDisabled(bool output, int32_t index) const
{
    return mRouting.isDisabled(output, index);
}

// Asks the system for the device's state as well, so a device that was closed from elsewhere does
// not count as running.
bool StandaloneHost::isRunning() const
{
    return mAudioDevice != -1 && audioIsAcquired(mAudioDevice) == 1 && audioIsPrimed(mAudioDevice) == 1
           && AudioHostBase::isRunning();
}

} // namespace audio
