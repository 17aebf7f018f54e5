/*
 * Maps each tagged note-on to the engine slot that holds its preset, and moves the note's channel
 * there before the engine takes the note. beforeEvent is the entry point: it looks the preset up
 * with slotOf and falls back on makeRoom, which picks a slot, empties it and reloads it through
 * loadInto; preload fills slots through the same loadInto. Events without a preset go to
 * followRelease, whose key and pedal masks tell pickSlot which slots still have held notes.
 * mChannelSlot and each slot's channels are two views of one assignment and have to change
 * together.
 */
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
    // Slot 0 is a real slot, so "none" needs its own value.
    std::fill(std::begin(mChannelSlot), std::end(mChannelSlot), -1);
    // mTell is looked up when notes drop, so setTell may be called after construction. The
    // listener captures this, which is why the destructor takes it off the editor.
    mEditor.setDroppedNotesListener([this](const std::vector<DroppedNote>& notes, uint32_t unrecorded) {
        if (mTell)
            for (const std::string& line : droppedNotesText(notes, unrecorded, mEngine.sampleRate()))
                mTell(line);
    });
}

PresetSlots::~PresetSlots()
{
    mEditor.setDroppedNotesListener(nullptr);
}

bool PresetSlots::preload(const std::vector<int>& presets, std::string& error)
{
    int slot = 0;
    for (const int preset : presets) {
        // The slot index only moves forward: a slot just filled has a preset and is stepped over
        // for the next one. A preset listed twice is loaded once, since slotOf then finds it.
        while (slot < kNumSlots && mSlots[slot].preset >= 0)
            ++slot;
        // Running out of slots is no failure: a preset left over is loaded by makeRoom at its
        // first note.
        if (slot == kNumSlots)
            return true;
        if (slotOf(preset) < 0 && !loadInto(slot, preset, error))
            return false;
    }
    return true;
}

void PresetSlots::beforeEvent(const DriverEvent& event, int32_t blockOffset)
{
    const int preset = ChannelRouter::presetOf(event);
    // Ends here for every event without a preset, so only a tagged note-on can move a channel or
    // load anything.
    if (preset < 0) {
        followRelease(event);
        return;
    }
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
        // Cleared before makeRoom, so that a failed load leaves the channel on no slot rather than
        // on the one it has just left.
        mChannelSlot[channel] = -1;
        if (slot < 0)
            slot = makeRoom(preset, event, blockOffset);
        if (slot < 0)
            return;
        setChannels(slot, static_cast<uint16_t>(mSlots[slot].channels | bit));
        mChannelSlot[channel] = slot;
    }
    Slot& s = mSlots[slot];
    s.lastNote = event.frame;
    s.lastHeard = event.frame;
    s.noteBlock = static_cast<int64_t>(mEngine.retireQueue().blocksDone());
    // Added to the mask, not assigned: a key can still hold a note on the preset its channel left.
    // Key 60 struck on slot 2 and again on slot 5 gives 0x24, and both slots count as held until
    // the key's note-off.
    mKeySlots[channel][event.data1 & 0x7F] |= static_cast<uint16_t>(1u << slot);
}

// Keeps mKeySlots and mPedalSlots in step with the notes' releases. A key's slots pass to its
// channel's pedal mask when a pedal is down at the note-off, and are forgotten otherwise.
void PresetSlots::followRelease(const DriverEvent& event)
{
    constexpr uint8_t kNoteOff = 0x80;
    constexpr uint8_t kNoteOn = 0x90;
    constexpr uint8_t kController = 0xB0;
    constexpr uint8_t kSustain = 64;
    constexpr uint8_t kSostenuto = 66;
    constexpr uint8_t kAllNotesOff = 123;
    constexpr uint8_t kSustainDown = 1;
    constexpr uint8_t kSostenutoDown = 2;
    const int channel = event.status & 0x0F;
    const uint8_t type = event.status & 0xF0;
    // A note-on of velocity 0 is a note-off in MIDI.
    if (type == kNoteOff || (type == kNoteOn && event.data2 == 0)) {
        uint16_t& held = mKeySlots[channel][event.data1 & 0x7F];
        if (mPedals[channel])
            mPedalSlots[channel] |= held;
        held = 0;
        return;
    }
    if (type != kController)
        return;
    if (event.data1 == kSustain || event.data1 == kSostenuto) {
        // Either pedal is taken to hold every note released under it.
        const uint8_t pedal = event.data1 == kSustain ? kSustainDown : kSostenutoDown;
        mPedals[channel] = event.data2 >= 64 ? mPedals[channel] | pedal : mPedals[channel] & ~pedal;
        // The pedal mask goes only when both pedals are up: with both down mPedals is 3, and
        // lifting sustain leaves 2, so the slots stay held.
        if (!mPedals[channel])
            mPedalSlots[channel] = 0;
    } else if (event.data1 == kAllNotesOff && !(mPedals[channel] & kSustainDown)) {
        // The engine's All Notes Off releases the channel's notes unless the sustain pedal is down.
        std::fill(std::begin(mKeySlots[channel]), std::end(mKeySlots[channel]), uint16_t{0});
        mPedalSlots[channel] = 0;
    }
}

// The preset must be 0 or more: -1 would match the first empty slot.
int PresetSlots::slotOf(int preset) const
{
    for (int slot = 0; slot < kNumSlots; ++slot)
        if (mSlots[slot].preset == preset)
            return slot;
    return -1;
}

// Writes the mask to the slot's record and to its instrument, so that what pickSlot reads agrees
// with what the engine hears.
void PresetSlots::setChannels(int slot, uint16_t channels)
{
    mSlots[slot].channels = channels;
    if (Instrument* instrument = mEngine.multi().instrument(slot))
        instrument->channelSet = channels;
}

PresetSlots::Sound PresetSlots::soundOf(int slot, uint16_t heldSlots) const
{
    // The voice count is the last block's: a note started since sounds too.
    // A key or pedal holds a note that sounds no more where its sound ended.
    const bool voices = mEngine.display(slot).voiceCount.load(std::memory_order_relaxed) > 0
                        || mSlots[slot].noteBlock == static_cast<int64_t>(mEngine.retireQueue().blocksDone());
    if (!voices)
        return Sound::Silent;
    return heldSlots >> slot & 1u ? Sound::Held : Sound::Releasing;
}

PresetSlots::Pick PresetSlots::pickSlot(int64_t frame) const
{
    // Gathered over all channels, not just those that play the slot now: a channel that has moved
    // on can still hold notes there.
    uint16_t held = 0;
    for (int channel = 0; channel < 16; ++channel) {
        held |= mPedalSlots[channel];
        for (const uint16_t slots : mKeySlots[channel])
            held |= slots;
    }
    // Lowest first, as the header orders them; a slot a channel plays whose
    // notes sound comes last.
    const auto rankOf = [](bool played, Sound sound) {
        if (!played)
            return sound == Sound::Silent ? 0 : sound == Sound::Releasing ? 1 : 3;
        return sound == Sound::Silent ? 2 : 4;
    };
    Pick pick;
    int bestRank = 0;
    int64_t bestSince = frame;
    int silent = 0;
    for (int slot = 0; slot < kNumSlots; ++slot) {
        const Slot& s = mSlots[slot];
        // An empty slot wins at once. Its othersSound goes unused, as makeRoom ends no notes
        // there.
        if (s.preset < 0)
            return {slot, Sound::Silent, true};
        const Sound sound = soundOf(slot, held);
        silent += sound == Sound::Silent ? 1 : 0;
        const int rank = rankOf(s.channels != 0, sound);
        // A silent slot is ranked by how long it has been idle, a sounding one by the age of its
        // latest note. On equal rank and time the lower slot stays picked, since the comparison is
        // strict.
        const int64_t since = sound == Sound::Silent ? s.lastHeard : s.lastNote;
        if (pick.slot < 0 || rank < bestRank || (rank == bestRank && since < bestSince)) {
            pick.slot = slot;
            pick.sound = sound;
            bestRank = rank;
            bestSince = since;
        }
    }
    // The picked slot's own silence is left out of the count. When a releasing slot is picked
    // while one played slot is silent, 1 is compared with 0, and the message says that some slots
    // are only kept for their channels.
    pick.othersSound = silent == (pick.sound == Sound::Silent ? 1 : 0);
    return pick;
}

int PresetSlots::makeRoom(int preset, const DriverEvent& event, int32_t blockOffset)
{
    // After a failed load the render stops at the end of the block.
    if (!mError.empty())
        return -1;
    const Pick pick = pickSlot(event.frame);
    const int slot = pick.slot;
    Slot& s = mSlots[slot];
    if (s.preset >= 0) {
        // Its notes fade out from the event's frame on, as the new preset's
        // note starts there.
        if (const uint32_t ended = mEngine.endSlotVoices(slot, blockOffset))
            tellEnded(event.frame, pick, ended, preset);
        for (int channel = 0; channel < 16; ++channel) {
            if (mChannelSlot[channel] == slot)
                mChannelSlot[channel] = -1;
            // Takes the slot out of every key and pedal mask, or the old preset's held keys would
            // make the new one look held. For slot 3 the mask kept is 0xFFF7.
            const auto kept = static_cast<uint16_t>(~(1u << slot));
            for (uint16_t& slots : mKeySlots[channel])
                slots &= kept;
            mPedalSlots[channel] &= kept;
        }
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
    // Starts with no channel; beforeEvent adds the one whose note asked for the preset.
    instrument->channelSet = 0;
    instrument->midiChannel = kNoChannel;
    // Both frames at -1 make a preset that has not been played yet the longest idle, so it gives
    // way before any other silent slot that no channel plays.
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

// Has to run before the slot is reset, and channels is a bit mask with bit 0 for channel 1. The
// frame is told as clock time: frame 96000 at 48000 Hz is 2 seconds in.
void PresetSlots::tellEnded(int64_t frame, const Pick& pick, uint32_t channels, int preset)
{
    if (!mTell)
        return;
    // Slots that no note sounds on are those channels play, kept for them.
    const std::string why =
        pick.othersSound ? " hold presets that sound" : " hold presets that sound or that a channel plays";
    mTell("at " + RenderProgress::clockText(static_cast<double>(frame) / mEngine.sampleRate()) + " the "
          + (pick.sound == Sound::Held ? "" : "releasing ") + "notes of " + channelList(channels) + " on "
          + mBank.describe(mSlots[pick.slot].preset) + " end: " + mBank.describe(preset)
          + " takes their instrument slot, as all " + std::to_string(kNumSlots) + why);
}
