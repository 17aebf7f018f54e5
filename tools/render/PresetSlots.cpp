#include "tools/render/PresetSlots.h"

#include "Engine/Edit/EngineEditor.h"
#include "Engine/Load/EnginePatchFiles.h"
#include "Engine/Model/Instrument.h"
#include "tools/render/BankPresets.h"
#include "tools/render/ChannelRouter.h"
#include "tools/render/RenderProgress.h"

#include <algorithm>

namespace {

// An instrument no channel plays hears none: with no channel in its set it
// would hear its own MIDI channel, and a number past 16 names none.
constexpr int8_t kNoChannel = 17;

// "channel 3", "channels 1 and 3", "channels 1, 3 and 5" (bit c: channel c + 1).
std::string channelList(uint32_t channels)
{
    std::vector<int> numbers;
    for (int c = 0; c < 16; ++c)
        if (channels >> c & 1u)
            numbers.push_back(c + 1);
    std::string text = numbers.size() == 1 ? "channel " : "channels ";
    for (size_t i = 0; i < numbers.size(); ++i) {
        if (i > 0)
            text += i + 1 == numbers.size() ? " and " : ", ";
        text += std::to_string(numbers[i]);
    }
    return text;
}

} // namespace

PresetSlots::PresetSlots(EngineEditor& editor, const BankPresets& bank, int voiceLimit, const gmmix::Mix& mix)
    : mEngine(editor.engine()), mEditor(editor), mBank(bank), mVoiceLimit(voiceLimit), mMix(mix)
{
    std::fill(std::begin(mChannelSlot), std::end(mChannelSlot), -1);
}

bool PresetSlots::preload(const std::vector<int>& presets, std::string& error)
{
    int slot = 0;
    for (const int preset : presets) {
        while (slot < kNumSlots && mSlots[slot].preset >= 0)
            ++slot;
        if (slot == kNumSlots)
            return true;
        if (slotOf(preset) < 0 && !loadInto(slot, preset, error))
            return false;
    }
    return true;
}

void PresetSlots::beforeEvent(const DriverEvent& event)
{
    const int preset = ChannelRouter::presetOf(event);
    if (preset < 0)
        return;
    const int channel = event.status & 0x0F;
    const auto bit = static_cast<uint16_t>(1u << channel);
    int slot = slotOf(preset);
    const int from = mChannelSlot[channel];
    if (slot < 0 || from != slot) {
        // The channel leaves its preset before another may need its slot.
        if (from >= 0) {
            setChannels(from, static_cast<uint16_t>(mSlots[from].channels & ~bit));
            mSlots[from].lastHeard = event.frame;
        }
        mChannelSlot[channel] = -1;
        if (slot < 0)
            slot = makeRoom(preset, event.frame);
        if (slot < 0)
            return;
        setChannels(slot, static_cast<uint16_t>(mSlots[slot].channels | bit));
        mChannelSlot[channel] = slot;
    }
    mSlots[slot].lastNote = event.frame;
    mSlots[slot].lastHeard = event.frame;
}

int PresetSlots::slotOf(int preset) const
{
    for (int slot = 0; slot < kNumSlots; ++slot)
        if (mSlots[slot].preset == preset)
            return slot;
    return -1;
}

void PresetSlots::setChannels(int slot, uint16_t channels)
{
    mSlots[slot].channels = channels;
    if (Instrument* instrument = mEngine.multi().instrument(slot))
        instrument->channelSet = channels;
}

int PresetSlots::pickSlot(int64_t frame) const
{
    // An empty slot; else a preset no channel plays and no note sounds on;
    // else one a channel plays but no note sounds on (the channel loads it
    // again at its next note); the idle longest of them. Only then one whose
    // notes sound, no channel's first, those that started longest ago.
    int best = -1;
    int bestRank = 0;
    int64_t bestSince = frame;
    for (int slot = 0; slot < kNumSlots; ++slot) {
        const Slot& s = mSlots[slot];
        if (s.preset < 0)
            return slot;
        const bool sounding = mEngine.display(slot).voiceCount.load(std::memory_order_relaxed) > 0;
        const bool played = s.channels != 0;
        const int rank = (sounding ? 2 : 0) + (played ? 1 : 0);
        const int64_t since = sounding ? s.lastNote : s.lastHeard;
        if (best < 0 || rank < bestRank || (rank == bestRank && since < bestSince)) {
            best = slot;
            bestRank = rank;
            bestSince = since;
        }
    }
    return best;
}

int PresetSlots::makeRoom(int preset, int64_t frame)
{
    // After a failed load the render stops at the end of the block.
    if (!mError.empty())
        return -1;
    const int slot = pickSlot(frame);
    Slot& s = mSlots[slot];
    if (s.preset >= 0) {
        if (const uint32_t ended = mEngine.endSlotVoices(slot))
            tellEnded(frame, slot, ended, preset);
        for (int channel = 0; channel < 16; ++channel)
            if (mChannelSlot[channel] == slot)
                mChannelSlot[channel] = -1;
        mEngine.removeInstrument(slot);
        s = Slot{};
    }
    std::string error;
    if (!loadInto(slot, preset, error)) {
        mError = error;
        return -1;
    }
    return slot;
}

bool PresetSlots::loadInto(int slot, int preset, std::string& error)
{
    PatchLoadOptions options;
    options.askForMissingSamples = false;
    options.showProgress = false;
    options.othersPlayOn = true;
    EnginePatchFiles& files = mEditor.patchFiles();
    if (files.loadPatch(slot, mBank.location(preset), options) != kDispatchLoaded) {
        error = mBank.describe(preset) + " could not be loaded: " + files.lastError();
        return false;
    }
    Instrument* instrument = mEngine.multi().instrument(slot);
    if (!instrument) {
        error = mBank.describe(preset) + " could not be loaded";
        return false;
    }
    instrument->channelSet = 0;
    instrument->midiChannel = kNoChannel;
    mSlots[slot] = Slot{preset, 0, -1, -1};
    if (!gmmix::addToInstrument(mEditor, slot, mMix, error)) {
        error = mBank.describe(preset) + " cannot follow its channels' controllers: " + error;
        return false;
    }
    // The limit counts within each channel the instrument hears.
    if (mVoiceLimit > 0)
        instrument->voiceGroups[0].maxNumVoices = static_cast<int16_t>(mVoiceLimit);
    if (mAfterLoad)
        mAfterLoad();
    return true;
}

void PresetSlots::tellEnded(int64_t frame, int slot, uint32_t channels, int preset)
{
    if (!mTell)
        return;
    mTell("at " + RenderProgress::clockText(static_cast<double>(frame) / mEngine.sampleRate()) + " the notes of "
          + channelList(channels) + " on " + mBank.describe(mSlots[slot].preset) + " end: "
          + mBank.describe(preset) + " takes their instrument slot, as all " + std::to_string(kNumSlots)
          + " hold presets that sound");
}
