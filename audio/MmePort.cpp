/*
 * Plays and captures 16-bit audio through ALSA and presents it to a host as a port with named
 * properties. Acquiring probes the devices and builds the channel records and the block
 * description; priming opens the devices and starts one thread, which waits for room in the
 * output, reads input, delivers a block and writes the result. The property handlers and that
 * thread share the sides' buffers and the size settings without a lock. Changes to them therefore
 * go through rebuildWith, which stops the stream, applies the change, probes again and restarts.
 * Calls must nest: acquire, prime, unprime, release.
 */
#include "audio/MmePort.h"

#include "audio/SampleConverter.h"
#include "gp/Messages.h"
#include "platform/Clock.h"
#include "platform/LibraryMessages.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstdio>

namespace audio {

namespace {

// The order here is the order of the rates in SampleRateList, because probeDevices appends them as
// it tests them.
constexpr uint32_t kProbeRates[MmePort::kMaxRates] = {8000, 11025, 22050, 32000, 44100, 48000, 64000, 88200, 96000, 192000};
// Channel counts are probed at this rate whatever the port's own rate is, so a device that refuses
// exactly 44100 reports 0 channels.
constexpr uint32_t kChannelProbeRate = 44100;
// Three places must agree on this number: the size of the playback buffer, the silent blocks
// written before the thread starts, and the offset PlayPosition adds to the block counter.
constexpr int kPeriodsInFlight = 2;

// Returns null on failure with ALSA's negative code in *error. Non-blocking mode keeps the open
// from waiting for a busy device, and makes later reads and writes return -EAGAIN instead of
// blocking; readInput and run depend on that to keep their waits bounded.
snd_pcm_t* openPcm(const std::string& name, bool capture, int* error)
{
    // A device that will not open is an answer: a probe finds no channels,
    // a start says so in its own box. ALSA's lines about it are left out.
    platform::QuietLibraryMessages quiet;
    snd_pcm_t* pcm = nullptr;
    *error = snd_pcm_open(&pcm, name.c_str(), capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK,
                          SND_PCM_NONBLOCK);
    return *error < 0 ? nullptr : pcm;
}

// 16-bit interleaved at the rate, with periods of the given frames and a
// buffer of at least bufferFrames; the buffer it got goes to *granted.
int configurePcm(snd_pcm_t* pcm, int32_t channels, uint32_t rate, uint32_t periodFrames, uint32_t bufferFrames,
                 uint32_t* granted = nullptr)
{
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    // Each step narrows the set of configurations left in hw, so the exact demands come first and
    // the sizes, which may be rounded, come last. The first negative code skips the remaining
    // steps and is what the caller gets.
    int r = snd_pcm_hw_params_any(pcm, hw);
    if (r >= 0)
        r = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
    if (r >= 0)
        r = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE);
    if (r >= 0)
        r = snd_pcm_hw_params_set_channels(pcm, hw, unsigned(channels));
    if (r >= 0)
        r = snd_pcm_hw_params_set_rate(pcm, hw, rate, 0);
    // ALSA replaces period and buffer with the nearest sizes the device offers, so the result can
    // differ from the request. That is why the buffer size is handed back through granted.
    snd_pcm_uframes_t period = periodFrames;
    int dir = 0;
    if (r >= 0)
        r = snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, &dir);
    snd_pcm_uframes_t buffer = bufferFrames;
    if (r >= 0)
        r = snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer);
    // Written even after a failed step, when it may still hold the requested size; it means
    // something only if the return value is not negative.
    if (granted)
        *granted = uint32_t(buffer);
    if (r >= 0)
        r = snd_pcm_hw_params(pcm, hw);
    if (r >= 0)
        r = snd_pcm_prepare(pcm);
    return r;
}

} // namespace

// The constructor opens no device; that waits for acquire. mDeviceName is made from the member
// mDevice because the parameter has already been moved from, so mDevice must be declared before it
// in the class.
MmePort::MmePort(std::string device, std::vector<std::string> inputDevices)
    : AudioPort(PortKind::Audio), mDevice(std::move(device)), mDeviceName("MME " + mDevice),
      mInputDevices(std::move(inputDevices))
{
    registerHandlers();
}

// The thread runs on this object's members and must have ended before they are destroyed, so the
// stream is stopped first.
MmePort::~MmePort()
{
    if (mPrimed)
        prime(false);
    if (mAcquired)
        acquire(false);
}

// Returns the largest channel count the device takes in this format and rate, or 0 if it does not
// open or refuses either. Testing a count does not narrow hw, so one set of parameters serves the
// whole loop. Gaps do no harm: a device that takes 1, 2 and 6 gives 6.
int32_t MmePort::probeChannels(const std::string& device, bool capture, uint32_t rate) const
{
    int error = 0;
    snd_pcm_t* pcm = openPcm(device, capture, &error);
    if (!pcm)
        return 0;
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    int32_t best = 0;
    if (snd_pcm_hw_params_any(pcm, hw) >= 0 && snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE) >= 0
        && snd_pcm_hw_params_set_rate(pcm, hw, rate, 0) >= 0)
        for (int32_t n = 1; n <= kMaxProbeChannels; ++n)
            if (snd_pcm_hw_params_test_channels(pcm, hw, unsigned(n)) == 0)
                best = n;
    snd_pcm_close(pcm);
    // A device that takes any count is a plain stereo one.
    return best == kMaxProbeChannels ? 2 : best;
}

// A null input means that no input device is chosen and gives 0 input channels. Rates are tested
// with two channels fixed, so an output that cannot play stereo ends with an empty rate list.
MmePort::DeviceFormats MmePort::probeDevices(const std::string& output, const std::string* input) const
{
    // What a device cannot do is the probe's answer, not an error.
    platform::QuietLibraryMessages quiet;
    DeviceFormats formats;
    int error = 0;
    if (snd_pcm_t* pcm = openPcm(output, false, &error)) {
        snd_pcm_hw_params_t* hw = nullptr;
        snd_pcm_hw_params_alloca(&hw);
        if (snd_pcm_hw_params_any(pcm, hw) >= 0 && snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE) >= 0
            && snd_pcm_hw_params_set_channels(pcm, hw, 2) >= 0)
            for (uint32_t rate : kProbeRates)
                if (snd_pcm_hw_params_test_rate(pcm, hw, rate, 0) == 0)
                    formats.rates.push_back(rate);
        // Closed before probeChannels opens the same device again, since a hardware device may
        // admit just one opener at a time.
        snd_pcm_close(pcm);
    }
    formats.outputChannels = probeChannels(output, false, kChannelProbeRate);
    formats.inputChannels = input ? probeChannels(*input, true, kChannelProbeRate) : 0;
    return formats;
}

// Sizes one side for its channels and points the host's stream description into it. The
// description keeps raw pointers into the side's vectors, so those must not be resized without
// another call here. With 0 channels the description gets null pointers and 0 frames.
void MmePort::buildSide(Side& side, StreamBuffers& stream, int32_t channels, uint32_t frames, const std::string& name,
                        uint8_t direction)
{
    // The buffers themselves come when a stream starts (fitBlockBuffers).
    side.buffers.resize(size_t(channels));
    // Null until fitBlockBuffers fills them at the next prime. The array itself stays where it is,
    // so the stream's pointer to it remains valid when the buffers change.
    side.pointers.assign(size_t(channels), nullptr);
    side.channels.resize(size_t(channels));
    side.records.assign(size_t(channels), PortDescriptionRecord{});
    for (int32_t c = 0; c < channels; ++c) {
        side.channels[size_t(c)] = c;
        PortDescriptionRecord& r = side.records[size_t(c)];
        r.index = uint32_t(c);
        r.direction = direction;
        char label[kNameFieldBytes];
        // Labels count from 1 while indexes count from 0: index 0 of a device named "MME hw"
        // becomes "MME hw 1". A long name is cut to the field's size.
        std::snprintf(label, sizeof label, "%s %d", name.c_str(), c + 1);
        putName(r.name, label);
    }
    stream.frames = channels ? frames : 0;
    stream.channelCount = channels;
    stream.buffers = channels ? side.pointers.data() : nullptr;
    stream.channelNumbers = channels ? side.channels.data() : nullptr;
}

// Acquiring twice is harmless, but releasing a port that is not acquired is an error. A release
// stops the stream before it clears the sides, because the thread works on their buffers, and
// clears the block description because it points into them.
int32_t MmePort::acquire(bool on)
{
    if (!on) {
        if (!mAcquired)
            return AudioErrBadArgument;
        if (mPrimed)
            prime(false);
        mIn = Side{};
        mOut = Side{};
        mBlockInfo = AudioBlockInfo{};
        mAcquired = false;
        return AudioOk;
    }
    if (mAcquired)
        return AudioOk;
    build();
    mAcquired = true;
    return AudioOk;
}

// Probes and lays out everything that depends on the devices and settings; the stream must be
// stopped. The records are made anew, so the active and enabled flags a host has set do not
// outlive a rebuild.
void MmePort::build()
{
    // The index is used only behind hasInput, as mInputDevice is -1 when no device is chosen.
    DeviceFormats formats = probeDevices(mDevice, hasInput() ? &mInputDevices[size_t(mInputDevice)] : nullptr);
    mRates = std::move(formats.rates);
    mOutputChannels = formats.outputChannels;
    mInputChannels = formats.inputChannels;
    // The input is read in blocks of the output's length, so the host always
    // finds a whole block of input.
    buildSide(mIn, mBlockInfo.input, hasInput() ? mInputChannels : 0, mBufferSize, mInputDeviceName, 0);
    buildSide(mOut, mBlockInfo.output, mOutputChannels, mBufferSize, mDeviceName, 1);
    mBlockInfo.frames = mBufferSize;
    mBlockInfo.sampleRate = mSampleRate;
    // A stereo or wider output starts with its first two channels on. For a mono output nothing is
    // switched on here.
    if (mOutputChannels >= 2)
        for (int c = 0; c < 2; ++c)
            mOut.records[size_t(c)].active = mOut.records[size_t(c)].enabled = 1;
}

// Called from startStream, so the box appears on the thread that primes the port, not on the audio
// thread.
void MmePort::openFailure(const char* what, const std::string& device, int error)
{
    std::string text = std::string("Could not open ALSA ") + what + " device \"" + device + "\" !\n" + snd_strerror(error);
    showMessageBox(text.c_str());
}

// The result and mPrimed can disagree: if the output opens but the input does not, the port is
// primed and plays, yet the call returns AudioErrBadArgument. A failed output leaves the port
// unprimed.
int32_t MmePort::prime(bool on)
{
    if (!mAcquired)
        return AudioErrBadArgument;
    if (mPrimed == on)
        return AudioOk;
    if (!on) {
        stopStream();
        mPrimed = false;
        return AudioOk;
    }
    int32_t result = AudioOk;
    fitBlockBuffers();
    mPrimed = startStream(&result);
    return result;
}

void MmePort::fitBlockBuffers()
{
    // Kept from the last stream where the block's length is the same.
    for (Side* side : {&mIn, &mOut})
        for (size_t c = 0; c < side->buffers.size(); ++c) {
            // The data pointer is taken after fit, when the buffer has its final length for this
            // stream.
            side->buffers[c].fit(mBufferSize);
            side->pointers[c] = side->buffers[c].data();
        }
}

void MmePort::stopStream()
{
    mStop.store(true, std::memory_order_release);
    if (mThread) {
        // The thread uses the devices and buffers closed below: it must
        // have ended first. Every wait of its loop is bounded, so it ends
        // within the callback in progress.
        platform::waitForThread(mThread, -1);
        platform::releaseThread(mThread);
    }
    for (snd_pcm_t** pcm : {&mCapture, &mPlayback})
        if (*pcm) {
            // Drop discards the frames still queued instead of playing them out, so a stop does
            // not wait for the device.
            snd_pcm_drop(*pcm);
            snd_pcm_close(*pcm);
            *pcm = nullptr;
        }
}

// Returns whether output is running; *result also reports a failed input. The devices, the sample
// buffers and the counter are all set before the thread starts, since the thread reads them
// without a lock.
bool MmePort::startStream(int32_t* result)
{
    int error = 0;
    mPlayback = openPcm(mDevice, false, &error);
    // With a block of 512 frames this asks for a period of 512 and a buffer of 1024. An output
    // without channels is turned into an error here, so that it takes the same failure path as a
    // device that will not open.
    if (mPlayback && mOutputChannels > 0)
        error = configurePcm(mPlayback, mOutputChannels, mSampleRate, mBufferSize, mBufferSize * kPeriodsInFlight);
    else if (mPlayback)
        error = -EINVAL;
    if (error < 0) {
        if (mPlayback)
            snd_pcm_close(mPlayback);
        mPlayback = nullptr;
        openFailure("output", mDevice, error);
        *result = AudioErrBadArgument;
        return false;
    }
    // The devices' interleaved samples: only a running stream needs them.
    for (Side* side : {&mIn, &mOut})
        side->wave.fit(size_t(mBufferSize) * std::max<size_t>(side->buffers.size(), 1));
    // Two silent blocks in flight before the first one of ours.
    mOut.wave.clear();
    for (int i = 0; i < kPeriodsInFlight; ++i)
        snd_pcm_writei(mPlayback, mOut.wave.data(), mBufferSize);
    // Starts at 0 although two silent blocks are already written; PlayPosition adds them itself.
    mBlockCounter = 0;
    *result = AudioOk;
    if (hasInput() && mInputChannels > 0) {
        mCapture = openPcm(mInputDevices[size_t(mInputDevice)], true, &error);
        if (mCapture)
            // Room for two whole blocks whatever the input period, so that
            // nothing is lost between two reads.
            error = configurePcm(mCapture, mInputChannels, mSampleRate, mInBufferSize,
                                 std::max(mInBufferSize, mBufferSize) * kPeriodsInFlight, &mCaptureBufferFrames);
        // Capture is started here so that frames are already gathering when the thread makes its
        // first read.
        if (mCapture && error >= 0)
            error = snd_pcm_start(mCapture);
        if (error < 0) {
            if (mCapture)
                snd_pcm_close(mCapture);
            mCapture = nullptr;
            openFailure("input", mInputDevices[size_t(mInputDevice)], error);
            // Output runs without input.
            *result = AudioErrBadArgument;
        }
    }
    // stopStream leaves the flag set, so it must be cleared before the thread starts, or run would
    // leave at its first test.
    mStop.store(false, std::memory_order_release);
    mThread = platform::startThread(threadProcedure, this, platform::ThreadPriority::TimeCritical);
    return true;
}

uint32_t MmePort::threadProcedure(void* self)
{
    static_cast<MmePort*>(self)->run();
    return 0;
}

// Fills the input side with exactly one block, padded with silence where the device falls short.
// Returns false, with the buffers untouched, when there is no capture device.
bool MmePort::readInput(uint32_t frames)
{
    if (!mCapture)
        return false;
    int32_t channels = mBlockInfo.input.channelCount;
    uint32_t got = 0;
    // Allows one wait for each stretch without data. A read that brings frames clears it, so a
    // slow device may wait again, while a second -EAGAIN in a row ends the loop.
    bool waited = false;
    while (got < frames && !mStop.load(std::memory_order_acquire)) {
        // No read asks for more than the capture buffer holds.
        uint32_t ask = std::min(frames - got, std::max<uint32_t>(mCaptureBufferFrames, 1));
        snd_pcm_sframes_t r = snd_pcm_readi(mCapture, mIn.wave.data() + size_t(got) * channels, ask);
        if (r > 0) {
            got += uint32_t(r);
            waited = false;
        } else if (r == -EAGAIN && !waited) {
            snd_pcm_wait(mCapture, kDeviceWaitMs);
            waited = true;
        } else if (r == -EAGAIN) {
            break; // a device that does not deliver leaves silence, not a hang
        } else {
            // After an overrun the device is prepared again but does not run by itself, hence the
            // explicit start. The rest of this block is given up.
            snd_pcm_recover(mCapture, int(r), 1);
            snd_pcm_start(mCapture);
            break;
        }
    }
    // Without this the tail of the previous block would be heard again. If 300 of 512 stereo
    // frames arrived, samples 600 to 1023 are set to 0.
    std::fill(mIn.wave.data() + size_t(got) * channels, mIn.wave.data() + mIn.wave.count, int16_t(0));
    deinterleaveFromInt16(mIn.wave.data(), channels, mIn.pointers.data(), int32_t(frames));
    return true;
}

// The audio thread's loop, one block per pass. The settings are copied once because they change
// only while the thread is stopped. Each wait has a time limit, so mStop is noticed even if the
// device stalls.
void MmePort::run()
{
    const uint32_t frames = mBufferSize;
    const int32_t channels = mOutputChannels;
    while (!mStop.load(std::memory_order_acquire)) {
        snd_pcm_wait(mPlayback, kDeviceWaitMs);
        if (mStop.load(std::memory_order_acquire))
            break;
        snd_pcm_sframes_t avail = snd_pcm_avail_update(mPlayback);
        if (avail < 0) {
            snd_pcm_recover(mPlayback, int(avail), 1);
            continue;
        }
        // A wait can end before a whole block fits. Nothing is read or delivered until it does, so
        // the host always gets full blocks.
        if (avail < snd_pcm_sframes_t(frames))
            continue;
        mBlockCounter.fetch_add(1, std::memory_order_relaxed);
        readInput(frames);
        // The order matters: this block's input is in place before delivery, and what delivery
        // leaves in the output buffers is converted straight after.
        deliverBlock(uint64_t(platform::monotonicMicroseconds()));
        interleaveToInt16(mOut.pointers.data(), channels, mOut.wave.data(), int32_t(frames));
        uint32_t written = 0;
        // A short write continues from where it stopped: after 400 of 512 stereo frames the next
        // starts at sample 800 and asks for 112. The limit of four attempts keeps a failing device
        // from holding the thread; what is left of the block is then lost.
        for (int attempts = 0; written < frames && attempts < 4; ++attempts) {
            snd_pcm_sframes_t r = snd_pcm_writei(mPlayback, mOut.wave.data() + size_t(written) * channels,
                                                 frames - written);
            if (r > 0)
                written += uint32_t(r);
            else if (r == -EAGAIN)
                snd_pcm_wait(mPlayback, kDeviceWaitMs);
            else
                snd_pcm_recover(mPlayback, int(r), 1);
        }
    }
}

uint32_t MmePort::portListBytes() const
{
    return 4 + kAudioPortRecordBytes * uint32_t(mOut.records.size() + (hasInput() ? mIn.records.size() : 0));
}

// Counts channels that are both active and enabled. StreamDescription sizes its value with this
// and applies the same test when writing entries, so the two must stay alike.
int32_t MmePort::streamCount() const
{
    int32_t c = 0;
    for (const Side* side : {&mIn, &mOut})
        for (const PortDescriptionRecord& r : side->records)
            c += r.active && r.enabled;
    return c;
}

bool MmePort::rateListed(uint32_t rate) const
{
    return std::find(mRates.begin(), mRates.end(), rate) != mRates.end();
}

// Runs a change with the stream stopped, then probes and builds again even if the change reported
// an error. A failure to restart outranks the change's own result.
int32_t MmePort::rebuildWith(const std::function<int32_t()>& change)
{
    // A released port only takes the setting; its next acquire builds it.
    if (!mAcquired)
        return change();
    bool wasPrimed = mPrimed;
    if (wasPrimed)
        prime(false);
    int32_t result = change();
    // As a release and acquire would, on the storage the port holds.
    build();
    if (wasPrimed)
        if (int32_t r = prime(true); r != AudioOk)
            return r;
    return result;
}

int32_t MmePort::rebuild(uint32_t* field, uint32_t value)
{
    return rebuildWith([field, value] {
        *field = value;
        return int32_t(AudioOk);
    });
}

// The old choice is cleared first, so every refusal leaves the port without input. A null value or
// a wrong size deselects and returns AudioOk; an id past the list, such as -1 read as 4294967295,
// returns AudioErrNoDevice.
int32_t MmePort::setInputDevice(const void* value, uint32_t size)
{
    return rebuildWith([this, value, size] {
        mInputDevice = -1;
        mInputDeviceName = "no device";
        if (size != kAudioInDeviceEntryBytes || !value)
            return int32_t(AudioOk);
        uint32_t id = getU32(value);
        if (id >= mInputDevices.size())
            return int32_t(AudioErrNoDevice);
        mInputDevice = int32_t(id);
        mInputDeviceName = "MME " + mInputDevices[id];
        return int32_t(AudioOk);
    });
}

// The handlers capture this and read the members at each call, so they report current values and
// must not be called once the port is gone.
void MmePort::registerHandlers()
{
    registerDeviceName([this] { return mDeviceName; });
    registerDeviceDescription(DriverType::Mme);

    auto acquiredInfo = [this](int32_t* size, int32_t* settable, int32_t value, int32_t canSet) {
        // The qualifier is needed: the bare name would mean the lambda being declared.
        return audio::acquiredInfo(mAcquired, size, settable, value, canSet);
    };

    registerInfo("PortDescription", [this, acquiredInfo](int32_t* size, int32_t* settable) {
        return acquiredInfo(size, settable, int32_t(portListBytes()), 1);
    });
    registerGet("PortDescription", [this](void* buffer, uint32_t* size) {
        return getPortDescription(
            buffer, size, mAcquired, portListBytes(),
            [this](bool input) {
                return uint32_t(input ? (hasInput() ? mIn.records.size() : 0) : mOut.records.size());
            },
            [this](bool input, uint32_t index, PortDescriptionRecord& r) { r = (input ? mIn : mOut).records[index]; });
    });

    // Applies each in-range record of a port list value.
    auto eachRecord = [this](const void* value, uint32_t size, auto apply) {
        PortListRequest request = classifyPortList(value, size, portListBytes());
        if (!mAcquired || size < kAudioPortRecordBytes || request.form == PortListRequest::Bad)
            return int32_t(AudioErrBadArgument);
        // A whole list carries its own count, which is held to the number of records the given
        // bytes can contain.
        uint32_t count = request.form == PortListRequest::Whole
                             ? std::min(getU32(value), (size - 4) / kPortRecordStride)
                             : request.count;
        for (uint32_t i = 0; i < count; ++i) {
            PortDescriptionRecord r = portRecordAt(value, i);
            // Direction 0 is input and anything else output. Records with an index out of range,
            // or for an input that is not chosen, are skipped without an error.
            auto& records = r.direction == 0 ? mIn.records : mOut.records;
            if (r.index < records.size() && (r.direction != 0 || hasInput()))
                apply(records[r.index], r);
        }
        return int32_t(AudioOk);
    };
    registerSet("PortDescription", [this, eachRecord](const void* value, uint32_t size) {
        // Checked before the stream is touched, so a malformed value does not interrupt playback.
        if (!mAcquired || classifyPortList(value, size, portListBytes()).form == PortListRequest::Bad)
            return int32_t(AudioErrBadArgument);
        bool wasPrimed = mPrimed;
        if (wasPrimed)
            if (int32_t r = prime(false); r != AudioOk)
                return r;
        // Only the two flags are taken over; name, index and direction stay the port's own.
        // Priming again does not rebuild the records, so the flags survive the restart.
        eachRecord(value, size, [](PortDescriptionRecord& channel, const PortDescriptionRecord& r) {
            channel.active = r.active;
            channel.enabled = r.enabled;
        });
        return wasPrimed ? prime(true) : int32_t(AudioOk);
    });
    // Accepts any arguments and answers through the return code alone, leaving size and buffer as
    // they were.
    auto flagOnly = [this](auto&&...) { return mAcquired ? int32_t(AudioOk) : int32_t(AudioErrBadArgument); };
    registerInfo("EnableAudioPort", flagOnly);
    registerGet("EnableAudioPort", flagOnly);
    registerSet("EnableAudioPort", [eachRecord](const void* value, uint32_t size) {
        return eachRecord(value, size,
                          [](PortDescriptionRecord& channel, const PortDescriptionRecord& r) { channel.enabled = r.enabled; });
    });
    registerInfo("ActiveAudioPort", flagOnly);
    registerGet("ActiveAudioPort", flagOnly);
    registerSet("ActiveAudioPort", [](const void*, uint32_t) { return int32_t(AudioOk); });

    registerInfo("StreamDescription", [this, acquiredInfo](int32_t* size, int32_t* settable) {
        return acquiredInfo(size, settable, int32_t(kStreamHeaderBytes + kStreamEntryBytes * uint32_t(streamCount())), 1);
    });
    registerGet("StreamDescription", [this](void* buffer, uint32_t* size) {
        int32_t c = streamCount();
        if (!mAcquired || *size != kStreamHeaderBytes + kStreamEntryBytes * uint32_t(c))
            return int32_t(AudioErrBadArgument);
        uint8_t* out = static_cast<uint8_t*>(buffer);
        std::memset(out, 0, *size);
        putU32(out, uint32_t(c));
        putU32(out + 4, mBufferSize);
        putU32(out + 8, mSampleRate);
        uint8_t* entry = out + 12;
        for (const Side* side : {&mIn, &mOut}) {
            // Ordinals count the channels in use on one side and restart for the other. With
            // outputs 0 and 3 on, the entries carry ordinals 0 and 1 beside indexes 0 and 3.
            int32_t ordinal = 0;
            for (const PortDescriptionRecord& r : side->records) {
                if (!r.active || !r.enabled)
                    continue;
                entry[0] = r.direction;
                putI32(entry + 4, ordinal++);
                putI32(entry + 8, int32_t(r.index));
                entry += kStreamEntryBytes;
            }
        }
        return int32_t(AudioOk);
    });

    registerInfo("SampleRateList", [this, acquiredInfo](int32_t* size, int32_t* settable) {
        return acquiredInfo(size, settable, int32_t(8 + 4 * mRates.size()), mRates.size() >= 2);
    });
    registerGet("SampleRateList", [this](void* buffer, uint32_t* size) {
        // The value is a count, the rates and a closing 0. Three rates take 20 bytes: the count at
        // 0, the rates at 4, 8 and 12, the 0 at 16.
        if (!mAcquired || *size != 8 + 4 * mRates.size())
            return int32_t(AudioErrBadArgument);
        putU32(buffer, uint32_t(mRates.size()));
        for (size_t i = 0; i < mRates.size(); ++i)
            putU32(static_cast<uint8_t*>(buffer) + 4 + 4 * i, mRates[i]);
        putU32(static_cast<uint8_t*>(buffer) + 4 + 4 * mRates.size(), 0);
        return int32_t(AudioOk);
    });

    auto scalarGet = [this](const char* name, std::function<uint32_t()> read) {
        registerGet(name, [this, read](void* buffer, uint32_t* size) {
            if (!mAcquired)
                return int32_t(AudioErrBadArgument);
            return getScalar(buffer, size, read());
        });
    };
    // A setter that takes frames or milliseconds and rebuilds the port.
    auto scalarSet = [this](const char* name, std::function<int32_t(uint32_t)> apply) {
        registerSet(name, [this, apply](const void* value, uint32_t size) {
            uint32_t v = 0;
            if (!mAcquired || !readScalar(value, size, v))
                return int32_t(AudioErrBadArgument);
            return apply(v);
        });
    };
    auto framesFor = [](uint32_t frames) { return std::clamp<uint32_t>(frames, 1, kMaxBufferFrames); };
    // Milliseconds are signed (0 or less become 1) and clamped before they
    // become frames, whose count would otherwise overflow.
    auto msToFrames = [this, framesFor](uint32_t ms) {
        // The signed cast makes 4294967295 count as -1, which is then raised to 1 ms.
        const int32_t clampedMs = std::clamp<int32_t>(int32_t(ms), 1, kMaxLatencyMs);
        // Fractions of a frame are cut off: 11 ms at 44100 gives 485 frames, which the Latency
        // getter, also rounding down, reports as 10.
        const double frames = std::min(double(mSampleRate) * clampedMs * 0.001, double(kMaxBufferFrames));
        return framesFor(uint32_t(frames));
    };

    scalarGet("SampleRate", [this] { return mSampleRate; });
    // Only the rates the device offers: an unchecked stored rate could be 0.
    scalarSet("SampleRate", [this](uint32_t rate) {
        return rateListed(rate) ? rebuild(&mSampleRate, rate) : int32_t(AudioErrBadArgument);
    });
    registerInfo("BufferSize", [this, acquiredInfo](int32_t* size, int32_t* settable) {
        return acquiredInfo(size, settable, 4, 0);
    });
    scalarGet("BufferSize", [this] { return mBufferSize; });
    scalarSet("BufferSize", [this, framesFor](uint32_t v) { return rebuild(&mBufferSize, framesFor(v)); });
    scalarGet("InBufferSize", [this] { return mInBufferSize; });
    scalarSet("InBufferSize", [this, framesFor](uint32_t v) { return rebuild(&mInBufferSize, framesFor(v)); });
    registerInfo("Latency", [this, acquiredInfo](int32_t* size, int32_t* settable) {
        return acquiredInfo(size, settable, 4, 1);
    });
    scalarGet("Latency", [this] { return uint32_t(uint64_t(mBufferSize) * 1000 / mSampleRate); });
    // Latency and BufferSize are two views of the same field, so setting one changes the other.
    // SetInLatency and InBufferSize share mInBufferSize in the same way.
    scalarSet("Latency", [this, msToFrames](uint32_t ms) { return rebuild(&mBufferSize, msToFrames(ms)); });
    registerInfo("SetInLatency", [this, acquiredInfo](int32_t* size, int32_t* settable) {
        return acquiredInfo(size, settable, 4, 1);
    });
    scalarGet("SetInLatency", [this] { return uint32_t(uint64_t(mInBufferSize) * 1000 / mSampleRate); });
    scalarSet("SetInLatency", [this, msToFrames](uint32_t ms) { return rebuild(&mInBufferSize, msToFrames(ms)); });

    registerInfo("AudioInDeviceList", [this](int32_t* size, int32_t* settable) {
        *size = int32_t(inputDeviceListBytes(mInputDevices.size()));
        *settable = 0;
        return int32_t(AudioOk);
    });
    // Needs no acquired port, so a host can list the inputs and choose one before it acquires.
    registerGet("AudioInDeviceList", [this](void* buffer, uint32_t* size) {
        std::vector<std::string> names;
        for (const std::string& device : mInputDevices)
            names.push_back("MME " + device);
        return writeInputDeviceList(buffer, size, names);
    });
    registerSet("AudioInDevice", [this](const void* value, uint32_t size) { return setInputDevice(value, size); });
    registerGet("ActiveAudioInDevice", [this](void* buffer, uint32_t* size) {
        if (*size < kAudioInDeviceEntryBytes)
            return int32_t(AudioErrBadArgument);
        putI32(buffer, mInputDevice);
        putName(static_cast<uint8_t*>(buffer) + 4, mInputDeviceName);
        return int32_t(AudioOk);
    });
    registerGet("PlayPosition", [this](void* buffer, uint32_t* size) {
        if (!mPrimed || *size != 4)
            return int32_t(AudioErrBadArgument);
        snd_pcm_sframes_t delay = 0;
        if (!mPlayback || snd_pcm_delay(mPlayback, &delay) < 0) {
            putU32(buffer, 0);
            return int32_t(AudioErrNoDevice);
        }
        // The frame being heard is what was written less what still waits in the device, given as
        // an offset within its block. With 10 blocks counted, 512 frames each and a delay of 700,
        // 6144 - 700 = 5444 frames have played, which is offset 324.
        uint64_t written = (mBlockCounter.load() + kPeriodsInFlight) * uint64_t(mBufferSize);
        uint64_t played = written > uint64_t(std::max<snd_pcm_sframes_t>(delay, 0)) ? written - uint64_t(delay) : 0;
        putU32(buffer, uint32_t(played % mBufferSize));
        return int32_t(AudioOk);
    });
}

} // namespace audio
