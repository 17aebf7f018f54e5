/*
 * Joins the driver to the port interface: audio crosses in process, settings go through named
 * property handlers. acquire(true) loads the driver, then builds float buffers and converters for
 * its channels; process converts the inputs to float, calls deliverBlock and converts the outputs
 * back. registerHandlers ties the property names to driver calls, and handlers that need driver
 * data refuse until the port is acquired. mBlockInfo points into mIn and mOut, so the three are
 * built and dropped together. A changed active flag needs the stream restarted, while a changed
 * enabled flag takes effect through resetSwitchHandler.
 */
#include "audio/AsioPort.h"

#include "platform/Clock.h"

#include <atomic>

namespace audio {

namespace {

// A clock entry is a 4-byte index followed by a 128-byte name, 132 bytes together.
constexpr uint32_t kClockEntryBytes = 132;
constexpr uint32_t kClockNameBytes = 128;
constexpr uint32_t kChannelNameChars = 32;

// The last positive output latency any port of this process saw, for
// drivers that report none.
std::atomic<int32_t> gLastOutputLatency{0};

} // namespace

// Construction registers the properties but does not contact the server; that waits for acquire.
AsioPort::AsioPort(PortKind kind, std::string driverName, uintptr_t systemRef)
    : AudioPort(kind), AsioDriver(std::move(driverName), systemRef)
{
    registerHandlers();
}

AsioPort::~AsioPort()
{
    // Released here so that no switch reaches process while this part is gone.
    if (isLoaded())
        acquire(false);
}

// Converters work on one channel, as process calls them once per channel. A type outside the four
// cases gives null, and process then skips the conversion for that direction.
std::unique_ptr<SampleConverter> AsioPort::converterFor(int32_t sampleType, bool input)
{
    BufferFormat device{1, false, false, 0};
    switch (sampleType) {
    case AsioInt16Lsb: device.bits = 16; break;
    case AsioInt24Lsb: device.bits = 24; break;
    case AsioInt32Lsb: device.bits = 32; break;
    case AsioFloat32Lsb: device.bits = 32; device.isFloat = true; break;
    default: return nullptr;
    }
    BufferFormat floats{1, false, true, 32};
    return input ? std::make_unique<SampleConverter>(device, floats) : std::make_unique<SampleConverter>(floats, device);
}

void AsioPort::buildSide(Side& side, StreamBuffers& stream, int32_t channels)
{
    // The buffers hold kMaxFrames whatever the current block size is, so process does not have to
    // allocate when the server's blocks grow.
    side.buffers.assign(size_t(channels), std::vector<float>(size_t(kMaxFrames), 0.0f));
    side.pointers.resize(size_t(channels));
    // The pointers are taken once buffers has its final size; resizing it later would leave them
    // stale. With no channels the stream gets null pointers.
    for (int32_t c = 0; c < channels; ++c)
        side.pointers[size_t(c)] = side.buffers[size_t(c)].data();
    side.channels.assign(size_t(channels), 0);
    stream.channelCount = channels;
    stream.buffers = channels ? side.pointers.data() : nullptr;
    stream.channelNumbers = channels ? side.channels.data() : nullptr;
}

// Acquiring twice is fine, but releasing a port that is not acquired is an error. Acquiring leaves
// the stream stopped.
int32_t AsioPort::acquire(bool on)
{
    if (!on) {
        if (!isLoaded())
            return AudioErrBadArgument;
        // Unloading comes first because it stops the switches, and process uses the converters and
        // buffers dropped below.
        int32_t result = load(false);
        mInputConverter.reset();
        mOutputConverter.reset();
        mIn = Side{};
        mOut = Side{};
        mBlockInfo = AudioBlockInfo{};
        return result;
    }
    if (isLoaded())
        return AudioOk;
    if (int32_t r = load(true); r != AudioOk)
        return r;
    // The result is ignored because the real rate is read back below: with 44100 wanted on a
    // server at 48000, mBlockInfo.sampleRate becomes 48000.
    setSampleRate(mSampleRate);
    int32_t frames = 0, inputs = 0, outputs = 0;
    preferredBufferSize(&frames);
    inputCount(&inputs);
    outputCount(&outputs);
    buildSide(mIn, mBlockInfo.input, inputs);
    buildSide(mOut, mBlockInfo.output, outputs);
    mBlockInfo.frames = mBlockInfo.input.frames = mBlockInfo.output.frames = uint32_t(frames);
    int32_t rate = 0;
    sampleRate(&rate);
    mBlockInfo.sampleRate = uint32_t(rate);
    int32_t type = 0;
    mInputConverter = sampleType(&type, true) == AudioOk ? converterFor(type, true) : nullptr;
    mOutputConverter = sampleType(&type, false) == AudioOk ? converterFor(type, false) : nullptr;
    return AudioOk;
}

// Runs inside the buffer switch. The arrays are packed: with input channels 0 and 3 in use, the
// samples of channel 3 land in buffer 1, and mIn.channels[1] is 3.
void AsioPort::process(const void* const* inputs, int32_t inputCount, const int32_t* inputChannels,
                       void* const* outputs, int32_t outputCount, const int32_t* outputChannels,
                       uint32_t frames) noexcept
{
    // acquire built one pointer per device channel, so the counts are held to that before they
    // serve as loop limits.
    inputCount = std::min<int32_t>(inputCount, int32_t(mIn.pointers.size()));
    outputCount = std::min<int32_t>(outputCount, int32_t(mOut.pointers.size()));
    AudioBlockInfo& block = mBlockInfo;
    block.frames = block.input.frames = block.output.frames = frames;
    block.input.channelCount = inputCount;
    block.output.channelCount = outputCount;
    for (int32_t i = 0; i < inputCount; ++i)
        mIn.channels[size_t(i)] = inputChannels[i];
    for (int32_t i = 0; i < outputCount; ++i)
        mOut.channels[size_t(i)] = outputChannels[i];
    // Inputs are converted before deliverBlock and outputs after it, so that the block goes out
    // with fresh input and the device gets what the call left in the output buffers.
    if (mInputConverter)
        for (int32_t i = 0; i < inputCount; ++i) {
            void* to[] = {mIn.pointers[size_t(i)]};
            (*mInputConverter)(&inputs[i], 0, to, 0, int32_t(frames));
        }
    deliverBlock(uint64_t(platform::monotonicMicroseconds()));
    // Without an output converter the device buffers keep the silence onProcess wrote.
    if (mOutputConverter)
        for (int32_t i = 0; i < outputCount; ++i) {
            const void* from[] = {mOut.pointers[size_t(i)]};
            (*mOutputConverter)(from, 0, &outputs[i], 0, int32_t(frames));
        }
}

// The driver writes 0 when it is not loaded, so the error code can be dropped and loops over the
// channels run zero times.
int32_t AsioPort::channelCount(bool input) const
{
    int32_t n = 0;
    input ? inputCount(&n) : outputCount(&n);
    return n;
}

// The extra 4 bytes hold the record count: 2 inputs and 2 outputs need four records plus 4 bytes.
uint32_t AsioPort::portListBytes() const
{
    return kAudioPortRecordBytes * uint32_t(channelCount(true) + channelCount(false)) + 4;
}

int32_t AsioPort::portDescriptionGet(void* buffer, uint32_t* size)
{
    return getPortDescription(
        buffer, size, isLoaded(), portListBytes(), [this](bool input) { return uint32_t(channelCount(input)); },
        [this](bool input, uint32_t index, PortDescriptionRecord& r) {
            // These defaults stand if a call fails, since flagOf writes its result only on
            // success.
            bool active = false, enabled = false;
            isChannelActive(&active, int32_t(index), input);
            isChannelEnabled(&enabled, int32_t(index), input);
            r.active = active;
            r.enabled = enabled;
            channelName(r.name, kChannelNameChars, int32_t(index), input);
        });
}

// Calls apply for each record whose channel exists, with direction 0 meaning input. A record with
// a larger index is skipped and the result is still AudioOk.
template <typename Apply>
int32_t AsioPort::forEachRecord(const void* value, uint32_t size, Apply apply)
{
    PortListRequest request = classifyPortList(value, size, portListBytes());
    if (request.form == PortListRequest::Bad)
        return AudioErrBadArgument;
    // In the whole-list form the count written in the data is held to the records that fit in
    // size, so the loop does not read past the end.
    uint32_t count = request.form == PortListRequest::Whole ? std::min(getU32(value), (size - 4) / kPortRecordStride)
                                                            : request.count;
    for (uint32_t i = 0; i < count; ++i) {
        PortDescriptionRecord r = portRecordAt(value, i);
        bool input = r.direction == 0;
        if (r.index < uint32_t(channelCount(input)))
            apply(r, input);
    }
    return AudioOk;
}

void AsioPort::registerHandlers()
{
    registerDeviceName([this] { return driverName(); }, NameCopy::Terminated);
    registerDeviceDescription(DriverType::Asio);

    // When the port is not acquired this also zeroes both results. The handlers hold their own
    // copy of the lambda because they outlive this call.
    auto needsAcquired = [this](int32_t* size, int32_t* settable) {
        if (isLoaded())
            return true;
        *size = 0;
        *settable = 0;
        return false;
    };

    registerInfo("PortDescription", [this, needsAcquired](int32_t* size, int32_t* settable) {
        if (!needsAcquired(size, settable))
            return int32_t(AudioErrBadArgument);
        *size = int32_t(portListBytes());
        *settable = 1;
        return int32_t(AudioOk);
    });
    registerGet("PortDescription", [this](void* b, uint32_t* s) { return portDescriptionGet(b, s); });
    registerSet("PortDescription", [this](const void* value, uint32_t size) {
        if (!isLoaded() || size < kAudioPortRecordBytes)
            return int32_t(AudioErrBadArgument);
        // Checked before the stream is stopped, so a malformed list causes no gap and changes no
        // flag.
        if (classifyPortList(value, size, portListBytes()).form == PortListRequest::Bad)
            return int32_t(AudioErrBadArgument);
        bool wasRunning = isStarted();
        // Ports are registered in start, so new active flags need a stop and a start. If the stop
        // reports an error, the flags stay as they were.
        if (wasRunning)
            if (int32_t r = start(false); r != AudioOk)
                return r;
        forEachRecord(value, size, [this](const PortDescriptionRecord& r, bool input) {
            setChannelActive(r.active != 0, int32_t(r.index), input);
            setChannelEnabled(r.enabled != 0, int32_t(r.index), input);
        });
        return wasRunning ? start(true) : int32_t(AudioOk);
    });

    // Info and get of the next two properties just tell whether the port is acquired; they leave
    // the size and the buffer as given.
    auto flagOnlyInfo = [this](int32_t*, int32_t*) { return isLoaded() ? int32_t(AudioOk) : int32_t(AudioErrBadArgument); };
    auto flagOnlyGet = [this](void*, uint32_t*) { return isLoaded() ? int32_t(AudioOk) : int32_t(AudioErrBadArgument); };
    registerInfo("EnableAudioPort", flagOnlyInfo);
    registerGet("EnableAudioPort", flagOnlyGet);
    registerSet("EnableAudioPort", [this](const void* value, uint32_t size) {
        if (!isLoaded() || size < kAudioPortRecordBytes)
            return int32_t(AudioErrBadArgument);
        int32_t r = forEachRecord(value, size, [this](const PortDescriptionRecord& rec, bool input) {
            setChannelEnabled(rec.enabled != 0, int32_t(rec.index), input);
        });
        // No restart is needed: the active channels have their ports already, and the next block
        // collects the channels in use again.
        if (r == AudioOk)
            resetSwitchHandler();
        return r;
    });
    registerInfo("ActiveAudioPort", flagOnlyInfo);
    registerGet("ActiveAudioPort", flagOnlyGet);
    registerSet("ActiveAudioPort", [this](const void* value, uint32_t size) {
        if (!isLoaded() || size < kAudioPortRecordBytes)
            return int32_t(AudioErrBadArgument);
        if (classifyPortList(value, size, portListBytes()).form == PortListRequest::Bad)
            return int32_t(AudioErrBadArgument);
        // A running stream is restarted so that start registers ports for the new set. A stopped
        // one stays stopped and picks up the flags at its next start.
        bool wasRunning = isStarted();
        int32_t stopResult = wasRunning ? start(false) : int32_t(AudioOk);
        forEachRecord(value, size, [this](const PortDescriptionRecord& rec, bool input) {
            setChannelActive(rec.active != 0, int32_t(rec.index), input);
        });
        return wasRunning ? start(true) : stopResult;
    });

    registerInfo("StreamDescription", [this, needsAcquired](int32_t* size, int32_t* settable) {
        if (!needsAcquired(size, settable))
            return int32_t(AudioErrBadArgument);
        int32_t c = 0;
        activeEnabledCount(&c);
        *size = int32_t(kStreamEntryBytes * uint32_t(c) + kStreamHeaderBytes);
        *settable = 1;
        return int32_t(AudioOk);
    });
    registerGet("StreamDescription", [this](void* buffer, uint32_t* size) {
        if (!isLoaded()) {
            *size = 0;
            return int32_t(AudioErrBadArgument);
        }
        int32_t c = 0;
        activeEnabledCount(&c);
        // The size must match exactly, so a caller has to ask for it again after channel flags
        // have changed.
        if (*size != kStreamEntryBytes * uint32_t(c) + kStreamHeaderBytes)
            return int32_t(AudioErrBadArgument);
        int32_t frames = 0, rate = 0;
        preferredBufferSize(&frames);
        int32_t result = sampleRate(&rate);
        uint8_t* out = static_cast<uint8_t*>(buffer);
        // Entry bytes not written below, such as the three after the direction byte, read as zero.
        std::memset(out, 0, *size);
        putU32(out, uint32_t(c));
        putU32(out + 4, uint32_t(frames));
        putU32(out + 8, uint32_t(rate));
        uint8_t* entry = out + 12;
        for (bool input : {true, false}) {
            // The ordinal restarts for each direction and counts the channels in use: inputs 0 and
            // 3 give ordinal 0 with channel 0 and ordinal 1 with channel 3. collectChannels packs
            // its list in the same order.
            int32_t ordinal = 0;
            for (int32_t ch = 0; ch < channelCount(input); ++ch) {
                bool active = false, enabled = false;
                isChannelActive(&active, ch, input);
                isChannelEnabled(&enabled, ch, input);
                if (!active || !enabled)
                    continue;
                entry[0] = input ? 0 : 1;
                putI32(entry + 4, ordinal++);
                putI32(entry + 8, ch);
                entry += kStreamEntryBytes;
            }
        }
        return result;
    });

    registerInfo("SampleRateList", [this, needsAcquired](int32_t* size, int32_t* settable) {
        if (!needsAcquired(size, settable))
            return int32_t(AudioErrBadArgument);
        int32_t n = 0;
        // The null list asks for the count alone. One rate makes 4 * 1 + 8 = 12 bytes and is not
        // settable, as there is nothing to choose from.
        supportedSampleRates(nullptr, &n);
        *size = 4 * n + 8;
        *settable = n > 1;
        return int32_t(AudioOk);
    });
    registerGet("SampleRateList", [this](void* buffer, uint32_t* size) {
        if (!isLoaded()) {
            *size = 0;
            return int32_t(AudioErrBadArgument);
        }
        int32_t n = 0;
        supportedSampleRates(nullptr, &n);
        if (*size != uint32_t(4 * n + 8))
            return int32_t(AudioErrBadArgument);
        // The spare element keeps data() non-null when n is 0; a null list would mean counting
        // only.
        std::vector<int32_t> rates(size_t(n) + 1);
        supportedSampleRates(rates.data(), &n);
        putU32(buffer, uint32_t(n));
        for (int32_t i = 0; i < n; ++i)
            putI32(static_cast<uint8_t*>(buffer) + 4 + 4 * i, rates[size_t(i)]);
        return int32_t(AudioOk);
    });

    registerGet("SampleRate", [this](void* buffer, uint32_t* size) {
        // A refused call still leaves a rate of 0 in a buffer with room for it, then reports size
        // 0.
        if (!isLoaded() || *size != 4) {
            if (buffer && *size >= 4)
                putU32(buffer, 0);
            *size = 0;
            return int32_t(AudioErrBadArgument);
        }
        int32_t rate = 0;
        int32_t result = sampleRate(&rate);
        putI32(buffer, rate);
        return result;
    });
    registerSet("SampleRate", [this](const void* value, uint32_t size) {
        uint32_t rate = 0;
        if (!isLoaded() || !readScalar(value, size, rate))
            return int32_t(AudioErrBadArgument);
        // Only a usable rate is kept for the next acquire.
        if (rate > 0 && rate <= uint32_t(INT32_MAX))
            mSampleRate = int32_t(rate);
        // The kept rate outlives a refusal: 96000 on a server at 48000 returns AsioErrNoClock now
        // and is tried again at the next acquire.
        return setSampleRate(int32_t(rate));
    });

    registerInfo("ClockList", [this, needsAcquired](int32_t* size, int32_t* settable) {
        if (!needsAcquired(size, settable))
            return int32_t(AudioErrBadArgument);
        *size = 0;
        int32_t n = 0;
        if (clockSourceCount(&n) == AudioOk) {
            *size = int32_t(kClockEntryBytes) * n + 4;
            *settable = n > 1;
        }
        return int32_t(AudioOk);
    });
    registerGet("ClockList", [this](void* buffer, uint32_t* size) {
        if (!isLoaded()) {
            *size = 0;
            return int32_t(AudioErrBadArgument);
        }
        AsioClockSource sources[kAsioMaxClockSources];
        int32_t n = kAsioMaxClockSources;
        if (clockSources(sources, &n) != AudioOk)
            return int32_t(AudioErrUnknownProperty);
        // A larger buffer is accepted here; one clock needs 132 + 4 = 136 bytes.
        if (*size < kClockEntryBytes * uint32_t(n) + 4)
            return int32_t(AudioErrBadArgument);
        uint8_t* out = static_cast<uint8_t*>(buffer);
        putU32(out, uint32_t(n));
        // Entry i starts at 4 + 132 * i, so the first index is at 4 and its name at 8. The index
        // written is the position in the list, which is what setting "Clock" takes.
        for (int32_t i = 0; i < n; ++i) {
            putI32(out + 4 + kClockEntryBytes * i, i);
            putName(out + 8 + kClockEntryBytes * i, sources[i].name, kClockNameBytes);
        }
        return int32_t(AudioOk);
    });
    registerInfo("Clock", [](int32_t* size, int32_t* settable) {
        *size = 0;
        *settable = 0;
        return int32_t(AudioOk);
    });
    registerGet("Clock", [this](void* buffer, uint32_t* size) {
        if (!isLoaded()) {
            *size = 0;
            return int32_t(AudioErrBadArgument);
        }
        // The answer has the layout of one ClockList entry without the leading count.
        if (*size < kClockEntryBytes)
            return int32_t(AudioErrBadArgument);
        AsioClockSource source;
        // Stays -1 when no clock could be read, and the name is then written empty.
        int32_t index = -1;
        int32_t result = currentClockSource(&source, &index);
        putI32(buffer, index);
        putName(static_cast<uint8_t*>(buffer) + 4, index >= 0 ? source.name : "", kClockNameBytes);
        return result;
    });
    registerSet("Clock", [this](const void* value, uint32_t size) {
        uint32_t index = 0;
        if (!isLoaded() || !readScalar(value, size, index))
            return int32_t(AudioErrBadArgument);
        return setClockSource(int32_t(index));
    });

    registerInfo("BufferSize", [this, needsAcquired](int32_t* size, int32_t* settable) {
        if (!needsAcquired(size, settable))
            return int32_t(AudioErrBadArgument);
        *size = 4;
        *settable = 0;
        return int32_t(AudioOk);
    });
    registerGet("BufferSize", [this](void* buffer, uint32_t* size) {
        int32_t frames = 0;
        if (!isLoaded() || *size != 4) {
            *size = 0;
            return int32_t(AudioErrBadArgument);
        }
        // Asks the server for its present block size; mBlockInfo.frames instead follows the last
        // block that process handled.
        int32_t result = preferredBufferSize(&frames);
        putI32(buffer, frames);
        return result;
    });

    registerInfo("Latency", [this, needsAcquired](int32_t* size, int32_t* settable) {
        if (!needsAcquired(size, settable))
            return int32_t(AudioErrBadArgument);
        *size = 4;
        *settable = 0;
        return int32_t(AudioOk);
    });
    registerGet("Latency", [this](void* buffer, uint32_t* size) {
        if (!isLoaded() || *size != 4) {
            *size = 0;
            return int32_t(AudioErrBadArgument);
        }
        int32_t rate = 0, in = 0, out = 0;
        sampleRate(&rate);
        latencies(&in, &out);
        // The remembered value may come from another port, and is 0 until some port has seen a
        // positive latency.
        if (out > 0)
            gLastOutputLatency.store(out);
        else
            out = gLastOutputLatency.load();
        // Frames become milliseconds with the fraction cut off: 1024 frames at 48000 are 21.33 ms
        // and give 21. A rate of 0 is answered with 0 to avoid the division.
        putU32(buffer, rate > 0 ? uint32_t(1.0 / rate * 1000.0 * out) : 0u);
        return int32_t(AudioOk);
    });

    registerInfo("ControlPanel", [this, needsAcquired](int32_t* size, int32_t* settable) {
        if (!needsAcquired(size, settable))
            return int32_t(AudioErrBadArgument);
        *size = 4;
        *settable = 1;
        return int32_t(AudioOk);
    });
    // Reading this property acts on the device: it stops a running stream, reloads the driver and
    // starts the stream again if the reload worked.
    registerGet("ControlPanel", [this](void* buffer, uint32_t* size) {
        if (!isLoaded()) {
            *size = 0;
            return int32_t(AudioErrBadArgument);
        }
        if (*size < 4)
            return int32_t(AudioErrBadArgument);
        bool wasRunning = isStarted();
        if (wasRunning)
            start(false);
        int32_t before = 0;
        sampleRate(&before);
        // Read before the reload, because a successful load clears the reset request and the
        // caller would be told 0.
        bool reset = controlPanel();
        putU32(buffer, reset ? 1u : 0u);
        *size = 4;
        acquire(false);
        int32_t reload = acquire(true);
        // A failed load returns before its own clearing, so the request is cleared here for that
        // case too.
        clearResetRequest();
        int32_t after = 0;
        sampleRate(&after);
        // The observer hears of it when the server came back at another rate, say 48000 after
        // 44100. A failed reload reads as rate 0 and is not announced.
        if (after != before && reload == AudioOk)
            notifyObserver("SampleRate");
        if (wasRunning && reload == AudioOk)
            start(true);
        return reload;
    });

    // The server went away while the port held it: blocks stopped for good.
    registerGet(kDeviceLostProperty, [this](void* buffer, uint32_t* size) {
        // Falls back to 0 once the port is released, and a successful new acquire clears the mark
        // of the lost server.
        return getScalar(buffer, size, isLoaded() && serverGone() ? 1u : 0u);
    });
}

} // namespace audio
