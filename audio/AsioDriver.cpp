/*
 * Presents a running JACK server as a driver with numbered input and output channels. load opens
 * the client and lists the server's physical ports, start registers and connects ports for the
 * active channels, and from then on JACK's thread calls onProcess, which hands buffers to process.
 * The control side and that thread meet in atomics: mSwitch says what the next block should do,
 * mRunning confirms a stop, and the channel flags say which channels count. Loading comes before
 * starting, and unloading stops the stream first. After onShutdown has recorded a lost server,
 * start fails until a new load.
 */
#include "audio/AsioDriver.h"

#include "audio/AudioTypes.h"
#include "platform/Clock.h"
#include "platform/LibraryMessages.h"
#include "platform/UiWake.h"

#include <jack/jack.h>

#include <cstring>
#include <optional>

namespace audio {

namespace {

constexpr const char* kClientName = "Gustwhirler";
constexpr int32_t kStandardRates[] = {11025, 22050, 44100, 48000, 88200, 96000};
// How long a stop waits for the switch that confirms it; a server that has
// stopped calling us must not hold the user interface.
constexpr int kStopWaitMs = 1000;
constexpr int32_t kStereo = 2;

// JACK sees directions from the graph: a capture port is an output to it, so load passes
// JackPortIsOutput to list the inputs. A null answer means no match and gives an empty list.
std::vector<std::string> physicalPorts(jack_client_t* client, unsigned long flags)
{
    std::vector<std::string> names;
    const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | flags);
    for (const char** p = ports; p && *p; ++p)
        names.emplace_back(*p);
    if (ports)
        jack_free(ports);
    return names;
}

} // namespace

int32_t asioSampleBytes(int32_t type)
{
    switch (type) {
    case AsioInt16Msb: case AsioInt16Lsb: return 2;
    case AsioInt24Msb: case AsioInt24Lsb: return 3;
    case AsioInt32Msb: case AsioInt32Lsb: case AsioFloat32Msb: case AsioFloat32Lsb: return 4;
    case AsioFloat64Msb: case AsioFloat64Lsb: return 8;
    default:
        // The ranges run from 8 to 11 and from 24 to 27, so type 9, which the enum does not name,
        // also gives 4, while 12 gives 0.
        if ((type >= AsioInt32Msb16 && type <= AsioInt32Msb24) || (type >= AsioInt32Lsb16 && type <= AsioInt32Lsb24))
            return 4;
        return 0;
    }
}

// The system reference (a window for drivers that show one) has no use
// with JACK.
AsioDriver::AsioDriver(std::string serverName, uintptr_t) : mName(std::move(serverName)) {}

// A class that overrides process has to unload in its own destructor: here its part is already
// gone and process resolves to the empty version below.
AsioDriver::~AsioDriver()
{
    load(false);
}

void AsioDriver::process(const void* const*, int32_t, const int32_t*, void* const*, int32_t, const int32_t*,
                         uint32_t) noexcept
{
}

jack_client_t* AsioDriver::openClient(const char* clientName, const std::string& server)
{
    platform::routeLibraryMessages();
    // A server that is not there is the answer the device's user sees.
    platform::QuietLibraryMessages quiet;
    jack_status_t status{};
    // JackServerName makes jack_client_open read the server name as an extra argument after
    // status, so the flag and that argument belong together.
    auto options = static_cast<jack_options_t>(JackNoStartServer | JackServerName);
    return jack_client_open(clientName, options, &status, server.c_str());
}

int32_t AsioDriver::load(bool on)
{
    if (mLoaded == on)
        return AudioOk;
    if (!on) {
        // Stopping unregisters our ports, which needs the client still open, so it comes before
        // the release.
        start(false);
        releaseClient();
        return AudioOk;
    }
    mClient = openClient(kClientName, mName);
    if (!mClient)
        return AsioErrNotPresent;
    // Cleared before the callbacks are registered, so that a shutdown or reset reported for the
    // new client is not wiped out.
    mServerGone = false;
    mResetRequested = false;
    mInputs.physical = physicalPorts(mClient, JackPortIsOutput);
    mOutputs.physical = physicalPorts(mClient, JackPortIsInput);
    for (Direction* d : {&mInputs, &mOutputs}) {
        int32_t n = d->count();
        d->flags = std::make_unique<std::atomic<int32_t>[]>(size_t(n));
        // Each load starts with the first two channels of a direction active and none enabled:
        // four inputs get the flags 1, 1, 0, 0. Until a channel is enabled as well, its buffer
        // does not reach process.
        for (int32_t c = 0; c < n; ++c)
            d->flags[c].store(c < kStereo ? kAsioChannelActive : 0);
        d->ports.assign(size_t(n), nullptr);
        d->inUse.assign(size_t(n), 0);
        d->buffers.assign(size_t(n), nullptr);
        d->inUseCount = 0;
    }
    // JACK takes callbacks only while the client is inactive, so they are set here, ahead of
    // jack_activate in start.
    jack_set_process_callback(mClient, onProcess, this);
    jack_set_buffer_size_callback(mClient, onBufferSize, this);
    jack_on_shutdown(mClient, onShutdown, this);
    mLoaded = true;
    return AudioOk;
}

void AsioDriver::releaseClient()
{
    if (mClient) {
        // A server that went away has been told about already.
        std::optional<platform::QuietLibraryMessages> quiet;
        // The optional lives to the end of this block, so the messages stay quiet through
        // jack_client_close.
        if (mServerGone)
            quiet.emplace();
        jack_client_close(mClient);
    }
    mClient = nullptr;
    for (Direction* d : {&mInputs, &mOutputs}) {
        d->physical.clear();
        d->flags.reset();
        d->ports.clear();
        d->inUse.clear();
        d->buffers.clear();
        d->inUseCount = 0;
    }
    mLoaded = false;
}

int32_t AsioDriver::start(bool on)
{
    if (!mLoaded)
        return on ? int32_t(AudioErrBadArgument) : int32_t(AudioOk);
    if (mStarted == on)
        return AudioOk;
    if (!on) {
        // The stop is a handshake: the next onProcess sees Stop and clears mRunning instead of
        // calling process. The wait sleeps a millisecond at a time for up to 1000 rounds and ends
        // early when the server is gone.
        mSwitch.store(Switch::Stop, std::memory_order_release);
        for (int waited = 0; mRunning.load(std::memory_order_acquire) && !mServerGone && waited < kStopWaitMs; ++waited)
            platform::sleepMilliseconds(1);
        int32_t result = AudioOk;
        // With the server gone nothing tells whether its thread is still in
        // a switch: the ports stay until the client is closed.
        if (!mServerGone) {
            // Once jack_deactivate has returned, the process callback no longer runs, so the port
            // pointers it walks can be cleared.
            result = jack_deactivate(mClient);
            for (Direction* d : {&mInputs, &mOutputs}) {
                for (jack_port_t*& port : d->ports)
                    if (port) {
                        jack_port_unregister(mClient, port);
                        port = nullptr;
                    }
                d->inUseCount = 0;
            }
        }
        mRunning = false;
        mSwitch.store(Switch::None, std::memory_order_release);
        mStarted = false;
        return result == 0 ? AudioOk : AsioErrHwMalfunction;
    }
    if (mServerGone)
        return AsioErrNotPresent;

    // Both outputs of a stereo device get a port when one of them is active;
    // the other one's flags stay as they are.
    int32_t stereoPartner = -1;
    // With output 0 active and output 1 not, stereoPartner is 1 and out_2 is registered too.
    // collectChannels leaves it out because its active flag is off, so it plays the silence
    // onProcess writes.
    if (mOutputs.count() == kStereo) {
        bool a0 = mOutputs.flags[0] & kAsioChannelActive, a1 = mOutputs.flags[1] & kAsioChannelActive;
        if (a0 != a1)
            stereoPartner = a0 ? 1 : 0;
    }
    bool registered = true;
    for (bool input : {true, false}) {
        Direction& d = side(input);
        for (int32_t c = 0; c < d.count(); ++c) {
            if (!(d.flags[c] & kAsioChannelActive) && (input || c != stereoPartner))
                continue;
            // Port names count from 1, so channel 0 becomes in_1 or out_1.
            std::string name = (input ? "in_" : "out_") + std::to_string(c + 1);
            d.ports[size_t(c)] = jack_port_register(mClient, name.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                                    input ? JackPortIsInput : JackPortIsOutput, 0);
            registered = registered && d.ports[size_t(c)];
        }
    }
    // The first block can arrive before jack_activate returns, so the switch state and mRunning
    // are set ahead of it.
    mSwitch.store(Switch::First, std::memory_order_release);
    mRunning = true;
    // One missing port or a failed activation undoes the whole start: the registered ports go away
    // and mStarted stays false.
    if (!registered || jack_activate(mClient) != 0) {
        mRunning = false;
        mSwitch.store(Switch::None);
        for (Direction* d : {&mInputs, &mOutputs})
            for (jack_port_t*& port : d->ports)
                if (port) {
                    jack_port_unregister(mClient, port);
                    port = nullptr;
                }
        return AsioErrHwMalfunction;
    }
    // Connections to the server's own ports; a refused one leaves that
    // channel unconnected but the stream running.
    for (int32_t c = 0; c < mInputs.count(); ++c)
        if (mInputs.ports[size_t(c)])
            jack_connect(mClient, mInputs.physical[size_t(c)].c_str(), jack_port_name(mInputs.ports[size_t(c)]));
    // jack_connect takes the source first: a capture port feeds ours above, and ours feeds a
    // playback port here. It needs an active client, hence its place after jack_activate.
    for (int32_t c = 0; c < mOutputs.count(); ++c)
        if (mOutputs.ports[size_t(c)])
            jack_connect(mClient, jack_port_name(mOutputs.ports[size_t(c)]), mOutputs.physical[size_t(c)].c_str());
    mStarted = true;
    return AudioOk;
}

// Runs on JACK's real-time thread, so nothing on this path, process included, should wait or
// allocate.
int AsioDriver::onProcess(uint32_t frames, void* self)
{
    auto* driver = static_cast<AsioDriver*>(self);
    // Silence goes in first because an output port may get no samples in this block: its channel
    // is not enabled, a stop is pending, or the block is too large for switchBuffers.
    for (jack_port_t* port : driver->mOutputs.ports)
        if (port)
            std::memset(jack_port_get_buffer(port, frames), 0, sizeof(float) * frames);
    Switch state = driver->mSwitch.load(std::memory_order_acquire);
    switch (state) {
    case Switch::None:
        break;
    case Switch::Stop:
        driver->mRunning.store(false, std::memory_order_release);
        break;
    case Switch::First:
        driver->collectChannels();
        // The exchange succeeds only while the state is still First. A Stop stored since the load
        // above stays in place for the next block; a plain store would lose it and leave
        // start(false) waiting for its timeout.
        driver->mSwitch.compare_exchange_strong(state, Switch::Steady, std::memory_order_acq_rel);
        driver->switchBuffers(frames);
        break;
    case Switch::Steady:
        driver->switchBuffers(frames);
        break;
    }
    return 0;
}

// Packs the channel numbers to the front: with channels 0 and 3 active and enabled, inUse begins
// 0, 3 and inUseCount is 2. Steady blocks reuse the list, so a changed flag counts after the next
// First.
void AsioDriver::collectChannels()
{
    constexpr int32_t kBoth = kAsioChannelActive | kAsioChannelEnabled;
    for (Direction* d : {&mInputs, &mOutputs}) {
        int32_t n = 0;
        for (int32_t c = 0; c < d->count(); ++c)
            if (d->ports[size_t(c)] && (d->flags[c].load(std::memory_order_relaxed) & kBoth) == kBoth)
                d->inUse[size_t(n++)] = c;
        d->inUseCount = n;
    }
}

void AsioDriver::switchBuffers(uint32_t frames) noexcept
{
    // Receivers size their buffers for kMaxFrames, so a larger block is skipped and its outputs
    // stay silent.
    if (frames > uint32_t(kMaxFrames))
        return;
    for (Direction* d : {&mInputs, &mOutputs})
        for (int32_t i = 0; i < d->inUseCount; ++i)
            d->buffers[size_t(i)] = jack_port_get_buffer(d->ports[size_t(d->inUse[size_t(i)])], frames);
    process(mInputs.buffers.data(), mInputs.inUseCount, mInputs.inUse.data(), mOutputs.buffers.data(),
            mOutputs.inUseCount, mOutputs.inUse.data(), frames);
}

// No further block will confirm a stop, so both flags set here end the wait in start(false).
// mServerGone stays set until the next successful open in load.
void AsioDriver::onShutdown(void* self)
{
    auto* driver = static_cast<AsioDriver*>(self);
    driver->mServerGone.store(true, std::memory_order_release);
    driver->mRunning.store(false, std::memory_order_release);
    // The user-interface thread, asleep or not, tells the user.
    platform::noteUiWork();
}

int AsioDriver::onBufferSize(uint32_t, void* self)
{
    // A server whose block size changes asks the host for a reset, as a
    // driver does after its settings changed; blocks keep working meanwhile.
    auto* driver = static_cast<AsioDriver*>(self);
    if (driver->mStarted)
        driver->asioMessage(AsioResetRequest, 0);
    return 0;
}

int32_t AsioDriver::inputCount(int32_t* count) const
{
    *count = mLoaded ? mInputs.count() : 0;
    return mLoaded ? AudioOk : AsioErrNotPresent;
}

int32_t AsioDriver::outputCount(int32_t* count) const
{
    *count = mLoaded ? mOutputs.count() : 0;
    return mLoaded ? AudioOk : AsioErrNotPresent;
}

int32_t AsioDriver::preferredBufferSize(int32_t* frames) const
{
    *frames = mLoaded ? int32_t(jack_get_buffer_size(mClient)) : 0;
    return mLoaded ? AudioOk : AsioErrNotPresent;
}

int32_t AsioDriver::latencies(int32_t* input, int32_t* output) const
{
    *input = *output = 0;
    if (!mLoaded)
        return AsioErrNotPresent;
    // The first physical port stands for its whole direction, with its largest latency in frames.
    // With no ports, or a name the server does not know, the answer is 0.
    auto latencyOf = [this](const Direction& d, jack_latency_callback_mode_t mode) {
        if (d.physical.empty())
            return 0;
        jack_port_t* port = jack_port_by_name(mClient, d.physical[0].c_str());
        if (!port)
            return 0;
        jack_latency_range_t range{};
        jack_port_get_latency_range(port, mode, &range);
        return int32_t(range.max);
    };
    *input = latencyOf(mInputs, JackCaptureLatency);
    *output = latencyOf(mOutputs, JackPlaybackLatency);
    return AudioOk;
}

int32_t AsioDriver::sampleType(int32_t* type, bool) const
{
    *type = AsioFloat32Lsb;
    return mLoaded ? AudioOk : AsioErrNotPresent;
}

int32_t AsioDriver::sampleSize(int32_t* bytes, bool input) const
{
    *bytes = 0;
    int32_t type = 0;
    if (int32_t r = sampleType(&type, input); r != AudioOk)
        return r;
    *bytes = asioSampleBytes(type);
    return *bytes ? AudioOk : AsioErrNotPresent;
}

int32_t AsioDriver::sampleRate(int32_t* rate) const
{
    *rate = mLoaded ? int32_t(jack_get_sample_rate(mClient)) : 0;
    return mLoaded ? AudioOk : AsioErrNotPresent;
}

int32_t AsioDriver::canSampleRate(int32_t rate) const
{
    if (!mLoaded)
        return AsioErrNotPresent;
    // A JACK server runs at the one rate it was started with.
    return rate == int32_t(jack_get_sample_rate(mClient)) ? AudioOk : AsioErrNoClock;
}

// Changes nothing: on a server running at 48000, asking for 48000 succeeds and 44100 returns
// AsioErrNoClock.
int32_t AsioDriver::setSampleRate(int32_t rate)
{
    return canSampleRate(rate);
}

// A null list asks for the count alone. A server at 48000 gives one entry from the table; one at
// 192000 matches none there and gets its entry from the fallback. An unloaded driver gives count 0
// and still AudioOk.
int32_t AsioDriver::supportedSampleRates(int32_t* list, int32_t* count) const
{
    *count = 0;
    int32_t own = 0;
    sampleRate(&own);
    bool listed = false;
    for (int32_t rate : kStandardRates) {
        if (canSampleRate(rate) != AudioOk)
            continue;
        listed = true;
        if (list)
            list[*count] = rate;
        ++*count;
    }
    // A server at a rate outside the standard list still offers that rate.
    if (!listed && own > 0) {
        if (list)
            list[*count] = own;
        ++*count;
    }
    return AudioOk;
}

int32_t AsioDriver::clockSourceCount(int32_t* count) const
{
    *count = mLoaded ? 1 : 0;
    return mLoaded ? AudioOk : AsioErrNotPresent;
}

int32_t AsioDriver::clockSources(AsioClockSource* sources, int32_t* count) const
{
    if (!mLoaded) {
        *count = 0;
        return AsioErrNotPresent;
    }
    // On entry count is the room in sources, on return the number filled in. Without room nothing
    // is written.
    if (*count >= 1) {
        sources[0] = AsioClockSource{};
        sources[0].isCurrent = true;
        std::strncpy(sources[0].name, "JACK server", sizeof sources[0].name - 1);
        *count = 1;
    }
    return AudioOk;
}

// source and index stay untouched when the call fails, so callers give them a default first.
int32_t AsioDriver::currentClockSource(AsioClockSource* source, int32_t* index) const
{
    AsioClockSource all[kAsioMaxClockSources];
    int32_t n = kAsioMaxClockSources;
    if (int32_t r = clockSources(all, &n); r != AudioOk)
        return r;
    for (int32_t i = 0; i < n; ++i)
        if (all[i].isCurrent) {
            *source = all[i];
            *index = i;
            break;
        }
    return AudioOk;
}

int32_t AsioDriver::setClockSource(int32_t index)
{
    if (!mLoaded)
        return AsioErrNotPresent;
    return index == 0 ? AudioOk : AsioErrInvalidParameter;
}

bool AsioDriver::controlPanel()
{
    // A JACK server has no settings window of ours; its settings change
    // through its own tools, which ask for a reset as the panel would.
    return resetRequested();
}

int32_t AsioDriver::channelName(char* name, size_t bytes, int32_t channel, bool input) const
{
    const Direction& d = side(input);
    if (!mLoaded || channel < 0 || channel >= d.count() || bytes == 0)
        return AsioErrInvalidParameter;
    const std::string& full = d.physical[size_t(channel)];
    // A port named "system:capture_1" is shown as "capture_1"; a name without a colon is kept
    // whole.
    size_t colon = full.find(':');
    std::string shortName = colon == std::string::npos ? full : full.substr(colon + 1);
    putName(name, shortName, bytes);
    return AudioOk;
}

int32_t AsioDriver::flagOf(const Direction& d, int32_t channel, int32_t bit, bool* out) const
{
    if (!d.flags || channel < 0 || channel >= d.count())
        return AudioErrBadArgument;
    *out = (d.flags[channel].load() & bit) != 0;
    return AudioOk;
}

// The bit changes atomically because the JACK thread may read the flags in collectChannels at the
// same time. A running stream does not change by this alone: start reads the active flag, and
// collectChannels reads both.
int32_t AsioDriver::setFlag(Direction& d, int32_t channel, int32_t bit, bool on)
{
    if (!d.flags || channel < 0 || channel >= d.count())
        return AudioErrBadArgument;
    if (on)
        d.flags[channel].fetch_or(bit);
    else
        d.flags[channel].fetch_and(~bit);
    return AudioOk;
}

int32_t AsioDriver::isChannelActive(bool* out, int32_t channel, bool input) const
{
    return flagOf(side(input), channel, kAsioChannelActive, out);
}

int32_t AsioDriver::isChannelEnabled(bool* out, int32_t channel, bool input) const
{
    return flagOf(side(input), channel, kAsioChannelEnabled, out);
}

int32_t AsioDriver::setChannelActive(bool on, int32_t channel, bool input)
{
    return setFlag(side(input), channel, kAsioChannelActive, on);
}

int32_t AsioDriver::setChannelEnabled(bool on, int32_t channel, bool input)
{
    return setFlag(side(input), channel, kAsioChannelEnabled, on);
}

int32_t AsioDriver::activeEnabledCount(int32_t* count) const
{
    *count = 0;
    constexpr int32_t both = kAsioChannelActive | kAsioChannelEnabled;
    for (const Direction* d : {&mInputs, &mOutputs})
        for (int32_t c = 0; d->flags && c < d->count(); ++c)
            *count += (d->flags[c].load() & both) == both;
    return AudioOk;
}

// value matters for AsioSelectorSupported, where it is the selector being asked about;
// AsioBufferSizeChange, for one, gets 0. A reset request is recorded here, and the reload is left
// to whoever polls resetRequested.
int32_t AsioDriver::asioMessage(int32_t selector, int32_t value)
{
    switch (selector) {
    case AsioSelectorSupported:
        switch (value) {
        case AsioEngineVersion: case AsioResetRequest: case AsioResyncRequest: case AsioLatenciesChanged:
        case AsioSupportsTimeInfo: case AsioSupportsTimeCode: case AsioSupportsInputMonitor:
            return 1;
        default:
            return 0;
        }
    case AsioEngineVersion: return 2;
    case AsioResetRequest: mResetRequested.store(true, std::memory_order_release); return 1;
    case AsioResyncRequest: case AsioLatenciesChanged: case AsioSupportsTimeInfo: case AsioSupportsTimeCode: return 1;
    case AsioSupportsInputMonitor: mInputMonitor = true; return 1;
    default: return 0;
    }
}

} // namespace audio
