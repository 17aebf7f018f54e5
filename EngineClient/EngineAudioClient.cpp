#include "EngineClient/EngineAudioClient.h"

#include "Engine/Core/Engine.h"
#include "Engine/Edit/EngineEditor.h"
#include "Engine/Edit/EngineHost.h"
#include "Engine/Import/ImportSettings.h"
#include "gp/SettingsStore.h"
#include "platform/UiWake.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

using audio::kMaxHostChannels;
using audio::kRoutingMidiOut;
using audio::kRoutingOutputs;
using audio::MidiEvent;

namespace {

// The engine reads the host's flags as they are.
constexpr bool sameFlag(int32_t engineFlag, int32_t hostFlag)
{
    return engineFlag == hostFlag;
}
static_assert(sameFlag(HostTransport::Changed, audio::TimeInfo::TransportChanged)
              && sameFlag(HostTransport::Playing, audio::TimeInfo::TransportPlaying)
              && sameFlag(HostTransport::PositionValid, audio::TimeInfo::PpqPosValid)
              && sameFlag(HostTransport::TempoValid, audio::TimeInfo::TempoValid));

// The engine starts with the outputs of the settings' defaults.
static_assert(EngineAudioClient::kDefaultStereoOutputs == OutputCounts::kDefaultStereo
              && OutputCounts::kDefaultMono == 0);

HostTransport hostTransport(const audio::TimeInfo& info) noexcept
{
    HostTransport transport;
    transport.ppqPosition = info.ppqPos;
    transport.tempo = info.tempo;
    transport.flags = info.flags & (HostTransport::Changed | HostTransport::Playing | HostTransport::PositionValid
                                    | HostTransport::TempoValid);
    return transport;
}

} // namespace

EngineAudioClient::EngineAudioClient(EngineHost* host, SettingsStoreBase* settings)
    : mEngineHost(host), mEngine(host ? &host->engine() : nullptr), mEditor(host ? &host->editor() : nullptr),
      mSettings(settings), mHost(std::make_unique<audio::StandaloneHost>(this, settings))
{
    configureHost(settings);
    loadEngineSettings();
}

EngineAudioClient::~EngineAudioClient()
{
    mHost->suspend(true);
    mHost.reset();
    if (mEngine) {
        mEngine->setAudioRunning(false);
        mEngine->setMidiOutput(nullptr);
    }
}

void EngineAudioClient::configureHost(SettingsStoreBase* settings)
{
    int32_t stereo = kDefaultStereoOutputs, mono = 0;
    if (settings) {
        // The loads the engine runs for the user follow the importer settings.
        readImportSettings(*settings);
        settings->readInt(kStereoOutputsSetting, kDefaultStereoOutputs, stereo, SettingsScope::UserThenMachine);
        settings->readInt(kMonoOutputsSetting, 0, mono, SettingsScope::UserThenMachine);
    }
    setOutputCounts(stereo, mono);
    if (mEngine)
        mEngine->setMidiOutput(this);
    mHost->setResamplingAllowed(true);
    mHost->setOverloadGuard(true, kOverloadThresholdPercent);
    mHost->setClipOutput(true);
}

bool EngineAudioClient::loadEngineSettings()
{
    if (!mEngine || !mSettings)
        return true;
    int32_t clockOut = 0;
    mSettings->readBool("midiClockOut", 0, clockOut, SettingsScope::UserThenMachine);
    mEngine->setMidiClockOut(clockOut != 0);
    const StreamingSettings streaming = readStreamingSettings(*mSettings);
    // Off is where the engine starts: nothing to change then.
    if (!streaming.enabled && !mEngine->streamer().enabled())
        return true;
    return mEditor->configureStreaming(streaming);
}

void EngineAudioClient::setSampleRate(float rate)
{
    if (rate < 1.0f)
        return;
    mRateChanged.store(true, std::memory_order_release);
    // A new device set-up: the engine's MIDI goes to the ports now enabled.
    refreshMidiOutPorts();
}

bool EngineAudioClient::engineTakesSampleRate(int timeoutMs)
{
    // The rate the engine must play at is the one the host derived from the
    // device now playing; a host set for another rate plays out of tune.
    const int32_t device = mHost->audioDevice();
    const int32_t playing = device != -1 && mHost->isRunning() ? mHost->reportedSampleRate(device) : 0;
    if (playing > 0 && playing != mHost->deviceSampleRate())
        return false;
    const int32_t wanted = mHost->engineSampleRate();
    if (!mEngine || wanted <= 0)
        return true;
    const uint32_t blocks = mBlocks.load(std::memory_order_acquire);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        if (int32_t(mEngine->sampleRate()) == wanted)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return mBlocks.load(std::memory_order_acquire) == blocks;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void EngineAudioClient::onStarting()
{
    // From now on an edit waits for the render: a block may come at any time.
    if (mEngine)
        mEngine->setAudioRunning(true);
}

void EngineAudioClient::onStopped()
{
    if (mEngine)
        mEngine->setAudioRunning(false);
}

bool EngineAudioClient::onOverload()
{
    if (mEngine)
        mEngine->killAllVoices();
    return false;
}

void EngineAudioClient::setOutputCounts(int32_t stereo, int32_t mono)
{
    stereo = std::clamp(stereo, 0, kMaxHostChannels / 2);
    mono = std::clamp(mono, 0, kMaxHostChannels);
    mStereoOutputs.store(stereo, std::memory_order_relaxed);
    mMonoOutputs.store(mono, std::memory_order_relaxed);
    if (mEngine)
        mEngine->setOutputCounts({stereo, mono});
}

std::string EngineAudioClient::outputChannelName(int32_t index) const
{
    char text[64];
    if (index < 2 * stereoOutputs())
        std::snprintf(text, sizeof text, "Channel [%d/%d] %s", int(index | 1), int((index & ~1) + 2),
                      index % 2 == 0 ? "Left" : "Right");
    else
        std::snprintf(text, sizeof text, "Channel [%d]", int(index + 1));
    return text;
}

void EngineAudioClient::outputChannelMap(float* const* buffers, int32_t count, float** map) const noexcept
{
    // The table this block was routed with, whatever the user interface
    // changes meanwhile.
    const audio::HostRouting::Table& routing = mHost->blockRouting();
    const int32_t* active = mHost->activeOutputChannels();
    const int32_t n = std::min(outputChannelCount(), kMaxHostChannels);
    for (int32_t i = 0; i < n; ++i) {
        map[i] = nullptr;
        const int32_t wanted = routing[size_t(kRoutingOutputs + i)];
        if (wanted < 0 || routing.isDisabled(true, i))
            continue;
        for (int32_t k = 0; k < std::min(count, kMaxHostChannels); ++k)
            if (active[k] == wanted)
                map[i] = buffers[k];
    }
}

void EngineAudioClient::lowerOutputCounts(int32_t usable) noexcept
{
    int32_t stereo = mStereoOutputs.load(std::memory_order_relaxed);
    int32_t mono = mMonoOutputs.load(std::memory_order_relaxed);
    if (2 * stereo > usable)
        stereo = usable / 2;
    if (2 * stereo + mono > usable)
        mono = usable - 2 * stereo;
    mStereoOutputs.store(stereo, std::memory_order_relaxed);
    mMonoOutputs.store(mono, std::memory_order_relaxed);
    mEngine->setOutputCounts({stereo, mono});
}

void EngineAudioClient::dispatchMidiUpTo(int32_t pieceStart, int32_t pieceEnd) noexcept
{
    // Each event goes to the piece that holds its frame; the host hands them
    // in offset order and ends the walk with an offset below the one asked.
    for (int32_t guard = 0; guard < 4 * audio::MidiInputQueue::kCapacity && !mMidiDone; ++guard) {
        if (mMidiOffset >= pieceEnd)
            return;
        MidiEvent event;
        int32_t next = -1;
        if (mHost->getMidiEvents(mMidiOffset, &event, MidiEvent::ShortMessage, &next)) {
            const uint8_t* m = event.data.bytes;
            int16_t status = int8_t(m[0]), data1 = int8_t(m[1]), data2 = int8_t(m[2]);
            // The interface may sleep: a channel message shows, so it wakes
            // it (the clock's and other system messages show nothing).
            if ((m[0] & 0xf0) != 0xf0)
                platform::noteUiWork();
            mEngine->notifyGuiMidi(status, data1, data2);
            // Only the listener's presence is asked: the panel takes the
            // displays on its own thread.
            if (mEngine->editor())
                queueDisplays(status, data1, data2);
            mEngine->handleMidi(uint8_t(status), uint8_t(data1), uint8_t(data2), std::max(mMidiOffset - pieceStart, 0));
            continue;
        }
        if (next < mMidiOffset)
            mMidiDone = true;
        else
            mMidiOffset = next;
    }
}

// The keyboard, wheels and controllers the panel shows follow what the
// engine is about to play.
void EngineAudioClient::queueDisplays(int16_t status, int16_t data1, int16_t data2) noexcept
{
    const int32_t kind = status & 0xf0;
    const int16_t a = int16_t(data1 & 0x7f), b = int16_t(data2 & 0x7f);
    const auto note = [this](int16_t key, bool on) {
        mDisplays.push({EditorDisplay::kNote, on, key, 0, 0.0f});
    };
    if (kind == 0x90 && data2 > 0)
        note(a, true);
    else if (kind == 0x90 || kind == 0x80)
        note(a, false);
    else if (kind == 0xe0)
        mDisplays.push({EditorDisplay::kPitchBend, false, 0, 0, float((a | b << 7) - 8192) / 8192.0f});
    else if (kind == 0xb0) {
        if (a == 1)
            mDisplays.push({EditorDisplay::kModWheel, false, a, b, float(b) / 127.0f});
        else if (a == 123 || a == 7 || a == 10)
            note(-1, false);
        mDisplays.push({EditorDisplay::kController, false, a, b, 0.0f});
    }
}

void EngineAudioClient::render(float* const*, float* const* outputs, int32_t, int32_t outputCount,
                               int32_t frames) noexcept
{
    mHost->getTimeInfo(&mTimeInfo);
    if (!mEngine || mBusy.exchange(true, std::memory_order_acquire)) {
        // Whatever the device buffers held must not be played again.
        for (int32_t c = 0; c < outputCount; ++c)
            if (outputs[c])
                std::memset(outputs[c], 0, sizeof(float) * size_t(std::max(frames, 0)));
        return;
    }
    if (mRateChanged.exchange(false, std::memory_order_acq_rel) && mTimeInfo.sampleRate >= 1.0)
        mEngine->setSampleRate(int(mTimeInfo.sampleRate));
    mEngine->setAudioRunning(true);

    float* map[kMaxHostChannels] = {};
    outputChannelMap(outputs, outputCount, map);
    const int32_t count = std::min({outputCount, outputChannelCount(), kMaxHostChannels});
    int32_t usable = 0;
    while (usable < count && map[usable])
        ++usable;
    // Every device buffer starts silent, also those no engine output uses:
    // a device may hand over buffers that still hold an earlier block.
    for (int32_t c = 0; c < outputCount; ++c)
        if (outputs[c])
            std::memset(outputs[c], 0, sizeof(float) * size_t(std::max(frames, 0)));
    lowerOutputCounts(usable);

    mMidiOffset = 0;
    mMidiDone = false;
    float* piece[kMaxHostChannels] = {};
    HostTransport transport = hostTransport(mTimeInfo);
    // A host's start or stop changes what the panel shows, also asleep.
    if (transport.flags & HostTransport::Changed)
        platform::noteUiWork();
    const double tempo = (mTimeInfo.flags & audio::TimeInfo::TempoValid) ? mTimeInfo.tempo : mEngine->songTempo();
    const double quartersPerFrame = mTimeInfo.sampleRate >= 1.0 ? tempo / 60.0 / mTimeInfo.sampleRate : 0.0;
    for (int32_t start = 0; start < frames; start += kRenderPieceFrames) {
        const int32_t length = std::min(kRenderPieceFrames, frames - start);
        // Each piece starts where the block's position has moved on to; a
        // start or stop applies once. The piece's MIDI is placed on that clock.
        transport.ppqPosition = mTimeInfo.ppqPos + start * quartersPerFrame;
        mEngine->updateTransport(length, transport);
        transport.flags &= ~HostTransport::Changed;
        dispatchMidiUpTo(start, start + length);
        for (int32_t c = 0; c < count; ++c)
            piece[c] = map[c] ? map[c] + start : nullptr;
        mPieceStart = start;
        mEngine->processBlock(piece, count, length);
    }
    mEngine->afterBlock();
    // The engine's load guard sheds voices by this figure.
    mEngine->reportCpuLoad(int32_t(mHost->cpuLoad()));
    // Rebuilds the block asked for wait for the interface's timer, which
    // may sleep.
    if (mEngine->upkeepDue())
        platform::noteUiWork();
    mBlocks.fetch_add(1, std::memory_order_release);
    mBusy.store(false, std::memory_order_release);
}

std::string EngineAudioClient::takeLostDevice()
{
    if (!mHost->audioDeviceLost())
        return {};
    std::string name;
    mHost->deviceName(mHost->audioDevice(), name);
    mHost->fallBackToSilentClock();
    refreshMidiOutPorts();
    return name.empty() ? std::string("?") : name;
}

void EngineAudioClient::refreshMidiOutPorts()
{
    const int32_t device = mHost->midiDevice();
    const int32_t n = device == -1 ? 0 : std::min(mHost->countPorts(device, true), kMaxHostChannels);
    const auto& routing = mHost->routing();
    uint32_t mask = 0;
    for (int32_t i = 0; i < n; ++i)
        if (routing[size_t(kRoutingMidiOut + i)] != 0)
            mask |= 1u << i;
    mMidiOutMask.store(mask, std::memory_order_release);
}

int32_t EngineAudioClient::midiOutPorts(std::array<int32_t, kMaxHostChannels>& ports) const noexcept
{
    const uint32_t mask = mMidiOutMask.load(std::memory_order_acquire);
    int32_t count = 0;
    for (int32_t i = 0; i < kMaxHostChannels; ++i)
        if (mask >> i & 1u)
            ports[size_t(count++)] = i;
    return count;
}

void EngineAudioClient::sendMidiEvent(uint8_t status, uint8_t data1, uint8_t data2)
{
    sendToPorts(status, data1, data2, -1);
}

void EngineAudioClient::sendMidiEvent(uint8_t status, uint8_t data1, uint8_t data2, int32_t frameOffset) noexcept
{
    sendToPorts(status, data1, data2, mPieceStart + std::max(frameOffset, 0));
}

void EngineAudioClient::sendToPorts(uint8_t status, uint8_t data1, uint8_t data2, int32_t frameOffset) noexcept
{
    std::array<int32_t, kMaxHostChannels> ports{};
    const int32_t count = midiOutPorts(ports);
    for (int32_t i = 0; i < count; ++i) {
        MidiEvent event;
        event.size = MidiEvent::kRecordSize;
        event.kind = MidiEvent::ShortMessage;
        event.length = 3;
        event.data.bytes[0] = status;
        event.data.bytes[1] = data1;
        event.data.bytes[2] = data2;
        event.port = uint32_t(ports[size_t(i)]);
        if (frameOffset < 0) {
            mHost->sendMidiOut(&event);
        } else {
            event.frameOffset = frameOffset;
            mHost->scheduleMidiOut(&event);
        }
    }
}
