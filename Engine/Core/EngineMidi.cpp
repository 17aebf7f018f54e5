// The engine's MIDI side: dispatch, pedals, controller coalescing, and the
// note-on and note-off that start and release voices.

#include "Engine/Core/Engine.h"
#include "Engine/Core/VoiceModulation.h"

#include "Engine/Model/Instrument.h"
#include "Engine/Render/Machines/SliceSequence.h"
#include "Engine/Modulation/ControllerModulator.h"
#include "Engine/Modulation/Modulator.h"
#include "gp/RelaxedAtomic.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace {

constexpr uint8_t kControllerSustain = 64;
constexpr uint8_t kControllerSostenuto = 66;
constexpr uint8_t kControllerAllNotesOff = 123;
// One above the highest 7-bit key, so it loses to a real key in std::min and can stand for "none"
// in evaluateStartCriteria.
constexpr uint8_t kNoKeySwitch = 128;
// What mGroupStarts holds for a group during one note. Unknown means the criteria have not been
// combined yet; noteOn does that when the group's first matching zone comes up and keeps the
// answer for its other zones.
constexpr uint8_t kGroupStartUnknown = 0;
constexpr uint8_t kGroupStartNo = 1;
constexpr uint8_t kGroupStartYes = 2;
// A runtime set's modulators array holds the internal modulators first, so external modulator k
// sits at kFirstExternalModulator + k. The noteTimeModulation records and a group's
// externalModulators are indexed by k alone.
constexpr int kFirstExternalModulator = kNumInternalModulators;
// The input quantisation mode that moves releases onto the grid too.
constexpr int32_t kQuantizeNoteOnOff = 2;

// Takes an empty slot as not playable. The acquire load makes whatever was written before the flag
// was set visible to the caller that then reads the instrument.
bool slotPlayable(const Instrument* instrument) noexcept
{
    return instrument && instrument->playable.load(std::memory_order_acquire);
}

// A note-time value, or what its modulator's table gives for it when it has
// a table (the entry at index, moved by weight towards the next).
float tableOr(const NoteTimeModulation& record, int index, float value, float weight = 0.0f) noexcept
{
    // The pointer is loaded once, so the null test and the lookup see the same table even if
    // another is stored in between.
    const float* table = record.table.load(std::memory_order_acquire);
    return table ? tableValue(table, index, weight) : value;
}

} // namespace

// ---------------------------------------------------------------------------
// Dispatch

void Engine::handleMidi(uint8_t status, uint8_t data1, uint8_t data2, int32_t frameOffset, uint8_t channel) noexcept
{
    const uint8_t type = status & 0xF0;
    // Channel 0 means the caller names no channel, so the status byte gives it: 0x90 becomes
    // channel 1 and 0x9F channel 16. Channels count from 1 from here on, and the arrays are
    // indexed by channel - 1.
    if (channel == 0)
        channel = static_cast<uint8_t>((status & 0x0F) + 1);
    // Hostile input stays inside its own message: out-of-range channels,
    // notes and values are dropped or masked, never used as indices.
    if (channel < 1 || channel > kMidiChannels)
        return;
    data1 &= 0x7F;
    data2 &= 0x7F;
    frameOffset = std::max(frameOffset, 0);
    switch (type) {
    case 0x90:
        // A note-on with velocity 0 is a note-off in MIDI. It carries no release velocity, so the
        // middle value 64 is passed.
        if (data2 > 0)
            noteOn(channel, data1, data2, frameOffset);
        else
            noteOff(channel, data1, 64, frameOffset);
        break;
    case 0x80: noteOff(channel, data1, data2, frameOffset); break;
    case 0xB0: handleController(channel, data1, data2, frameOffset); break;
    case 0xA0: handleControllerEvent(channel, type, data1, data2); break;
    case 0xD0: handleControllerEvent(channel, type, data1, data2); break;
    // The two data bytes are packed into one value, and a later bend on the channel overwrites it,
    // so the flush sees just the last one. The masking above keeps both bytes to 7 bits, which
    // lets flushControllers take them apart again with a shift and a mask.
    case 0xE0: mPendingPitchBend[channel - 1] = data1 << 8 | data2; break;
    default: break;
    }
}

// Puts an event in the first slot that is not pending and returns false when none is free, in
// which case the event is not stored and the caller has to deal with it.
bool Engine::queueGuiMidi(uint8_t status, uint8_t data1, uint8_t data2, uint8_t channel) noexcept
{
    for (QueuedMidiEvent& slot : mGuiMidi) {
        if (slot.pending.load(std::memory_order_acquire))
            continue;
        slot.status = status;
        slot.data1 = data1;
        slot.data2 = data2;
        slot.channel = channel;
        // The flag has to be stored last, with release order: dispatchQueuedMidi reads the fields
        // as soon as it sees the flag, and its acquire load then guarantees that the four fields
        // above are complete.
        slot.pending.store(1, std::memory_order_release);
        return true;
    }
    return false;
}

void Engine::dispatchQueuedMidi() noexcept
{
    for (QueuedMidiEvent& slot : mGuiMidi) {
        if (!slot.pending.load(std::memory_order_acquire))
            continue;
        handleMidi(slot.status, slot.data1, slot.data2, 0, slot.channel);
        // Cleared after handleMidi has read the fields. Clearing it sooner would let queueGuiMidi
        // write a new event into the slot while this one is still being read.
        slot.pending.store(0, std::memory_order_release);
    }
}

// Sends on what handleMidi and handleController have gathered: for each channel its last pitch
// bend, then the changed controllers of all channels in one call.
void Engine::flushControllers() noexcept
{
    for (int c = 0; c < kMidiChannels; ++c) {
        const uint8_t channel = static_cast<uint8_t>(c + 1);
        if (mPendingPitchBend[c] != kNoPitchBend) {
            const auto data1 = static_cast<uint8_t>(mPendingPitchBend[c] >> 8);
            const auto data2 = static_cast<uint8_t>(mPendingPitchBend[c] & 0xFF);
            // The entry is emptied so that the same bend is not sent again at the next flush.
            mPendingPitchBend[c] = kNoPitchBend;
            handleControllerEvent(channel, 0xE0, data1, data2);
        }
        for (int word = 0; word < kMidiControllers / 32; ++word) {
            // The changed bits move to a second array before they are applied, so the gathering
            // array is already clear and a controller is applied once per change, with the value
            // stored for it last.
            mFlushedControllers[c][word] = mChangedControllers[c][word];
            mChangedControllers[c][word] = 0;
        }
    }
    applyChangedControllers(mFlushedControllers);
}

// Handles three special numbers first: all-notes-off fades voices, and the two pedals act on held
// notes, on the instruments, or on both, according to the pedal mode. Any other controller is just
// stored and marked for flushControllers.
void Engine::handleController(int channel, uint8_t number, uint8_t value, int32_t frameOffset) noexcept
{
    const uint32_t bit = 1u << (channel - 1);
    const bool down = value >= 64;
    const int32_t pedalMode = mPedalMode.load(std::memory_order_relaxed);
    const bool enginePedals = pedalMode == kPedalEngineOnly || pedalMode == kPedalBoth;
    if (number == kControllerAllNotesOff) {
        // While the channel's sustain pedal is down in the engine, all-notes-off is ignored and
        // the voices go on sounding.
        if (mSustainMask & bit)
            return;
        for (int i = 0; i < mActiveCount; ++i)
            if (mActive[i]->channel == channel && !mActive[i]->isPreview())
                fadeVoice(*mActive[i], kKillFadeMs, 0);
        stopSliceSequences();
        return;
    }
    if (number == kControllerSustain || number == kControllerSostenuto) {
        const bool sostenuto = number == kControllerSostenuto;
        if (enginePedals) {
            uint32_t& mask = sostenuto ? mSostenutoMask : mSustainMask;
            const bool wasDown = (mask & bit) != 0;
            // The mask must change before releasePedal runs, because noteOff tests the sustain bit
            // and would hold the voices again if it were still set.
            mask = down ? mask | bit : mask & ~bit;
            // Acts on the change from up to down, so repeated values of a held pedal catch no
            // further notes. Sostenuto marks the voices whose key is held at this moment; notes
            // played later stay Free and are released normally.
            if (sostenuto && down && !wasDown) {
                for (int i = 0; i < mActiveCount; ++i)
                    if (mActive[i]->channel == channel && mActive[i]->keyHeld())
                        mActive[i]->sostenutoState = SostenutoState::Held;
            } else if (!down && wasDown) {
                releasePedal(channel, sostenuto, frameOffset);
            }
        }
        // The switch modes turn the pedal into full on or off, so a value of 70 reaches the
        // instruments as 127 and 50 as 0. The raw mode passes the value unchanged, and in the
        // engine-only mode the pedal stops here.
        if (pedalMode == kPedalSwitch || pedalMode == kPedalBoth)
            value = down ? 127 : 0;
        else if (pedalMode != kPedalRawValue)
            return;
        // A pedal reaches the instruments at once, in its order among the
        // block's notes, not with the block's other controllers.
        mControllerValues[channel - 1][number] = value;
        mChannelSources[channel - 1].controllersSeen[number / 32] |= 1u << (number % 32);
        // A mask holding this one controller goes straight to applyChangedControllers. The pedal
        // is not marked in mChangedControllers, so the flush does not apply it a second time.
        ControllerBits pedal = {};
        pedal[channel - 1][number / 32] = 1u << (number % 32);
        applyChangedControllers(pedal);
        return;
    }
    mControllerValues[channel - 1][number] = value;
    mChannelSources[channel - 1].controllersSeen[number / 32] |= 1u << (number % 32);
    mChangedControllers[channel - 1][number / 32] |= 1u << (number % 32);
}

// Replays, voice by voice, the note-offs that a pedal held back. Sostenuto frees its voices and
// releases those whose key went up meanwhile; sustain releases those flagged SustainHeld. Passing
// the voice index limits the release to that voice and keeps noteOff from starting release-trigger
// notes.
void Engine::releasePedal(int channel, bool sostenuto, int32_t frameOffset) noexcept
{
    // Releasing may retire nothing (retirement happens in the render), so the
    // indices stay valid while walking.
    for (int i = 0; i < mActiveCount; ++i) {
        Voice& voice = *mActive[i];
        if (voice.channel != channel)
            continue;
        const Instrument* instrument = voice.instrument;
        // noteOff adds the instrument's transposition before it compares keys, so it is taken off
        // here. With a transposition of 12, a voice at key 72 is released through key 60.
        const auto key = static_cast<uint8_t>(voice.key - (instrument ? instrument->transpose : 0));
        if (sostenuto) {
            const SostenutoState state = voice.sostenutoState;
            // The state is set to Free before noteOff is called, since noteOff skips a voice that
            // is still Released. If sustain is down by then, noteOff marks the voice SustainHeld
            // and it sounds until that pedal goes up too.
            voice.sostenutoState = SostenutoState::Free;
            if (state == SostenutoState::Released)
                noteOff(static_cast<uint8_t>(channel), key, 127, frameOffset, i);
        } else if (voice.hasFlag(VoiceFlag::SustainHeld)) {
            noteOff(static_cast<uint8_t>(channel), key, 127, frameOffset, i);
        }
    }
}

// Spreads a bend or pressure message in two ways: into the slot's source values, which
// settleSourceValues later brings to the groups, and directly into the modulators of sounding
// voices that follow the source. Bend and channel pressure are also kept per channel for
// channelSource.
void Engine::handleControllerEvent(int channel, int type, uint8_t data1, uint8_t data2) noexcept
{
    ChannelSources& sources = mChannelSources[channel - 1];
    int kind = kContinuousPitchBend;
    float value = 0.0f;
    int position = 0;
    uint8_t fine = 0;
    switch (type) {
    case 0xE0:
        sources.bend = data2 * 128 + data1;
        sources.bendSeen = true;
        // Scales the 14-bit bend to -1 up to just under 1. Data bytes 0 and 64 give 8192 and so
        // 0.0; 127 and 127 give 16383 and so 8191 / 8192. The high byte is the table position, and
        // the low byte gives the weight towards the next entry.
        value = static_cast<float>(data2 * 128 + data1 - 8192) / 8192.0f;
        position = data2;
        fine = data1;
        break;
    case 0xD0:
        sources.pressure = data1;
        sources.pressureSeen = true;
        kind = kContinuousPressure;
        value = data1 / 127.0f;
        position = data1;
        break;
    case 0xA0:
        kind = kContinuousPolyPressure;
        value = data2 / 127.0f;
        position = data2;
        break;
    default: return;
    }
    // The slots the message reaches, and those of them that play their
    // channels apart. Channels that play apart keep their values in
    // mChannelSources, not in the groups' objects, which every channel's
    // notes start from.
    uint32_t reached = 0;
    uint32_t apart = 0;
    for (int s = 0; s < kNumSlots; ++s) {
        Instrument* instrument = slotInstrument(s);
        // A busy slot is being edited: its groups may be going away.
        if (!slotPlayable(instrument) || instrument->busy.load(std::memory_order_acquire))
            continue;
        if (instrument->muted())
            continue;
        if (type == 0xA0 && (data1 < instrument->lowKey || data1 > instrument->highKey))
            continue;
        if (!instrument->hears(channel))
            continue;
        reached |= 1u << s;
        if (instrument->channelsApart()) {
            apart |= 1u << s;
            continue;
        }
        SlotSources& slotSources = slotSourcesFor(s, *instrument);
        // The serial grows with each slot written, so a later message has a higher number than an
        // earlier one, whatever its channel. settleSourceValues relies on this to find the newest
        // value, and compares latest to see whether anything has arrived.
        slotSources.latest = ++mSourceSerial;
        slotSources.values[channel - 1][kind] = {mSourceSerial, value, static_cast<uint8_t>(position), fine};
    }
    if (!reached)
        return;
    const float weight = pitchBendWeight(fine);
    // The voices: their module copies that follow the source.
    for (int i = 0; i < mActiveCount; ++i) {
        const ActiveVoiceKey key = mActiveKeys[i];
        if (key.slot < 0 || key.slot >= kNumSlots || !(reached >> key.slot & 1u))
            continue;
        Voice& voice = *mActive[i];
        const uint64_t copies = voice.sourceCopies[kind];
        // Skips voices with no modulator on this source. Poly pressure also has to match the
        // voice's key, and in a slot that plays its channels apart the voice has to be on the
        // message's channel.
        if (!copies || (type == 0xA0 && voice.key != data1) || ((apart >> key.slot & 1u) && voice.channel != channel))
            continue;
        // Only where each group keeps to its own channel does the group decide.
        const Instrument* instrument = voice.instrument;
        if (instrument && instrument->midiChannel == -1 && !(apart >> key.slot & 1u)) {
            const Group* group = instrument->group(key.group);
            if (!group || !instrument->groupHears(*group, static_cast<uint8_t>(channel)))
                continue;
        }
        // Walks the set bits of the mask, since m & (m - 1) clears the lowest one: a mask of
        // binary 1010 visits modulators 1 and 3.
        for (uint64_t m = copies; m; m &= m - 1)
            setControllerSource(voice.modulators[std::countr_zero(m)], value, position, weight);
        voice.leaveSteady();
    }
}

// Brings a group's runtime set up to date with the messages its slot has received since the last
// call. It does nothing if the slot's values belong to another instrument, if no new message has
// come, or if the channels play apart and keep their values elsewhere.
void Engine::settleSourceValues(int slot, const Instrument& instrument, const Group& group,
                                GroupRuntimeSet& set) noexcept
{
    if (slot < 0 || slot >= kNumSlots)
        return;
    const SlotSources& sources = mSlotSources[slot];
    if (sources.instrument != &instrument || set.settledLatest == sources.latest || instrument.channelsApart())
        return;
    set.settledLatest = sources.latest;
    // Indexed by kind, so the order here has to follow the kContinuous values that
    // handleControllerEvent uses to store the messages.
    constexpr uint8_t kSources[kContinuousSources] = {kSourcePitchBend, kSourceMonoAfterTouch,
                                                      kSourcePolyAfterTouch};
    for (int kind = 0; kind < kContinuousSources; ++kind) {
        const uint32_t modulators = set.sourceModulators[kind];
        if (!modulators)
            continue;
        // The last message of the source on the channels the group hears.
        const SourceValue* last = nullptr;
        for (int c = 0; c < kMidiChannels; ++c) {
            const SourceValue& v = sources.values[c][kind];
            // Finds the highest serial that is newer than the one already settled, on a channel
            // the group hears. With 10 settled and serials 12, 15 and 20 on channels 1, 2 and 3, a
            // group that does not hear channel 3 takes channel 2's value. If nothing newer is
            // found, the modulators keep what they have.
            if (v.serial > (last ? last->serial : set.settledSerial[kind]) &&
                instrument.groupHears(group, static_cast<uint8_t>(c + 1)))
                last = &v;
        }
        if (!last)
            continue;
        set.settledSerial[kind] = last->serial;
        const float weight = pitchBendWeight(last->fine);
        for (uint32_t ks = modulators; ks; ks &= ks - 1) {
            const int k = __builtin_ctz(ks);
            setControllerSource(set.modulators[kFirstExternalModulator + k], last->value, last->position, weight);
            NoteTimeModulation& record = set.noteTimeModulation[k];
            // The record for the next note is updated only if it reads this same source.
            if (record.source == kSources[kind])
                record.value = tableOr(record, last->position, last->value, weight);
        }
    }
    // Each controller's last flush on the channels the group hears.
    for (uint32_t ks = set.controllerModulators; ks; ks &= ks - 1) {
        const int k = __builtin_ctz(ks);
        const int number = set.controllerNumbers[k];
        const uint64_t* serials = sources.controllerSerials[number];
        // The same search as above, but by channel number: from is the best channel so far, and -1
        // means the settled serial is still the one to beat.
        int from = -1;
        for (int c = 0; c < kMidiChannels; ++c)
            if (serials[c] > (from >= 0 ? serials[from] : set.settledControllerSerial[k]) &&
                instrument.groupHears(group, static_cast<uint8_t>(c + 1)))
                from = c;
        if (from < 0)
            continue;
        set.settledControllerSerial[k] = serials[from];
        const uint8_t v = sources.controllerValues[number][from];
        setControllerSource(set.modulators[kFirstExternalModulator + k], v / 127.0f, v);
        NoteTimeModulation& record = set.noteTimeModulation[k];
        if (record.source == kSourceMidiCC && record.ccNumber == number)
            record.value = tableOr(record, v, v / 127.0f);
    }
}

// ---------------------------------------------------------------------------
// Notes

void Engine::setNoteTimeValues(GroupRuntimeSet& set, const Group& group, uint8_t key, uint8_t velocity) noexcept
{
    for (NoteTimeModulation& record : set.noteTimeModulation) {
        switch (record.source) {
        // Key position counts octaves from key 60: key 72 gives 1.0 and key 48 gives -1.0. A table
        // is indexed by the key itself.
        case kSourceKeyPos: record.value = tableOr(record, key, (key - 60) / 12.0f); break;
        case kSourceVelocity: record.value = tableOr(record, velocity, velocity / 127.0f); break;
        case kSourceRlsTrigCounter: {
            if (!group.releaseTrigger)
                break;
            // How much of the counter's time is left since the key went down;
            // a counter of 0 has none.
            const float t = static_cast<float>(group.rlsTrigCounter);
            // A counter of 1000 and a key held for 300 ms leave x = 0.7. Scaled to the table that
            // is 89.6, so entry 89 is moved by 0.6 towards the next. A key held longer than the
            // counter gives 0, and a full counter would give 128, which the next line limits to
            // 127.
            const float x = t > 0.0f ? std::max(t - mKeyTimeMs[key], 0.0f) / t : 0.0f;
            const int i = std::min(static_cast<int>(128.0f * x), 127);
            record.value = tableOr(record, i, x, 128.0f * x - static_cast<float>(i));
            break;
        }
        default: break;
        }
    }
}

// Reads a source as the given channel last left it, as a value, a table position and a weight.
// Returns false if the channel has not sent that source yet, or if the source or controller number
// is not one kept here; the outputs should not be used then.
bool Engine::channelSource(int channel, uint8_t source, int number, float& value, int& position,
                           float& weight) const noexcept
{
    const int c = std::clamp(channel - 1, 0, kMidiChannels - 1);
    const ChannelSources& sources = mChannelSources[c];
    weight = 0.0f;
    switch (source) {
    case kSourcePitchBend:
        value = static_cast<float>(sources.bend - 8192) / 8192.0f;
        // Drops the low 7 bits to get the table position, so a centred bend of 8192 gives 64.
        position = sources.bend >> 7;
        weight = pitchBendWeight(sources.bend);
        return sources.bendSeen;
    case kSourceMonoAfterTouch:
        value = sources.pressure / 127.0f;
        position = sources.pressure;
        return sources.pressureSeen;
    case kSourceMidiCC: {
        if (number < 0 || number >= kMidiControllers)
            return false;
        const uint8_t v = mControllerValues[c][number];
        value = v / 127.0f;
        position = v;
        return (sources.controllersSeen[number / 32] >> (number % 32) & 1u) != 0;
    }
    default: return false;
    }
}

// Replaces the records that follow bend, channel pressure or a controller with the values of the
// note's own channel. The set is shared by the group's notes, so a value left by another channel's
// note has to be overwritten, even when this channel has sent nothing.
void Engine::setChannelNoteTimeValues(GroupRuntimeSet& set, int channel) noexcept
{
    for (NoteTimeModulation& record : set.noteTimeModulation) {
        if (record.source != kSourcePitchBend && record.source != kSourceMonoAfterTouch &&
            record.source != kSourceMidiCC)
            continue;
        float value = 0.0f;
        int position = 0;
        float weight = 0.0f;
        if (!channelSource(channel, record.source, record.ccNumber, value, position, weight)) {
            // A channel that has not moved the source has it at rest.
            value = 0.0f;
            // A bend at rest lies in the middle of its table, entry 64; pressure and controllers
            // rest at entry 0.
            position = record.source == kSourcePitchBend ? 64 : 0;
            weight = 0.0f;
        }
        record.value = tableOr(record, position, value, weight);
    }
}

// Gives a voice's own controller modulators the values of its channel. Internal modulators and
// other modulator kinds are passed over, and a source the channel has not sent leaves its
// modulator as it is.
void Engine::startFromChannelSources(Voice& voice, const Group& group) noexcept
{
    for (int m = 0; m < voice.modulatorCount; ++m) {
        const int k = voice.modulatorSource[m] - kFirstExternalModulator;
        if (k < 0 || k >= kNumExternalModulators || !voice.modulators[m] ||
            voice.modulators[m]->kind() != ModulatorKind::ControllerModulator)
            continue;
        float value = 0.0f;
        int position = 0;
        float weight = 0.0f;
        const ExternalModulator& settings = group.externalModulators[k];
        if (!channelSource(voice.channel, settings.source, settings.ccNumber, value, position, weight))
            continue;
        setControllerSource(voice.modulators[m], value, position, weight);
        // The reset comes after the channel's value is in place, so that it does not work from the
        // earlier one.
        voice.modulators[m]->reset();
        voice.leaveSteady();
    }
}

// Works out the start criteria of an instrument's groups for one note, in two passes. The first
// gathers what depends on all groups together: whether a key switch was hit, the highest
// round-robin class and the number of random criteria. The second stores a result in each
// criterion, which the group combines when noteOn asks.
void Engine::evaluateStartCriteria(Instrument& instrument, uint8_t channel, uint8_t key, bool normal,
                                   int sequenceZone, int sequenceSlice) noexcept
{
    (void)channel;
    bool keySwitchHit = false;
    int lowestNewKeySwitch = kNoKeySwitch;
    int maxCycleClass = -1;
    int randomCount = 0;
    const int numGroups = std::min(instrument.numGroups, kMaxGroups);
    for (int g = 0; g < numGroups; ++g) {
        // Clears the answer left by the previous note or slot, as mGroupStarts is shared by all of
        // them.
        mGroupStarts[g] = kGroupStartUnknown;
        Group* group = instrument.group(g);
        if (!group)
            continue;
        // The setter may be editing the criteria: each is read as a relaxed
        // copy and its note-time bytes stored relaxed.
        for (StartCriteria& stored : group->startCriteria) {
            const StartCriteria c = relaxedCopy(stored);
            if (c.mode == kStartOnKey) {
                // A key switch counts as new the first time it is examined. The lowest new one
                // becomes the default, so that a group can sound before a switch has been played.
                if (!c.keySeen) {
                    relaxedStore<uint8_t>(stored.keySeen, 1);
                    lowestNewKeySwitch = std::min(lowestNewKeySwitch, c.key_min);
                }
                keySwitchHit = keySwitchHit || (c.key_min <= key && key <= c.key_max);
            } else if (c.mode == kStartCycleRoundRobin) {
                maxCycleClass = std::max(maxCycleClass, c.cycleClass);
            } else if (c.mode == kStartCycleRandom) {
                ++randomCount;
            }
        }
    }
    // With new switches on keys 24 and 25 and a first note on 60, key 24 is the default: its
    // criterion passes and the other fails. On the next note neither is new, so both keep their
    // results until a switch key is played.
    const int defaultKeySwitch = keySwitchHit ? kNoKeySwitch : lowestNewKeySwitch;
    // The position steps through 0 to maxCycleClass and back to 0; with a highest class of 2 it
    // runs 0, 1, 2, 0. Release-trigger notes do not move it, so they see the position of the
    // latest normal note.
    if (maxCycleClass >= 0 && normal) {
        instrument.roundRobinPosition = instrument.roundRobinPosition + 1 > maxCycleClass
                                            ? 0
                                            : instrument.roundRobinPosition + 1;
    }
    // A 32-bit linear congruential generator; its low 23 bits make the pick.
    mRandomState = mRandomState * 1664525u + 1013904223u;
    const float f = static_cast<float>(mRandomState & 0x7FFFFF) / static_cast<float>(1 << 23);
    // Folds f, from 0 up to 1, into a value from 0 to 1 inclusive. With four random criteria, f =
    // 0.25 gives u = 0.5 and pick 2. At f = 0, u is 1 and the pick would be 4, one too many, which
    // is why it is limited below. With no random criteria it ends as -1 and matches none.
    const float u = std::fabs(2.0f * f - 1.0f);
    int pick = static_cast<int>(static_cast<float>(randomCount) * u);
    if (pick >= randomCount)
        pick = randomCount - 1;

    int randomNumber = 0;
    const bool live = sequenceZone < 0;
    for (int g = 0; g < numGroups; ++g) {
        Group* group = instrument.group(g);
        if (!group)
            continue;
        // A sequence's slice trigger reaches only the groups that wait for one.
        if (!live && std::none_of(std::begin(group->startCriteria), std::end(group->startCriteria),
                                  [](const StartCriteria& c) { return relaxedLoad(c.mode) == kStartSliceTrigger; })) {
            mGroupStarts[g] = kGroupStartNo;
            continue;
        }
        for (StartCriteria& stored : group->startCriteria) {
            const StartCriteria c = relaxedCopy(stored);
            int result = -1; // -1: the criterion keeps its result
            switch (c.mode) {
            case kStartSliceTrigger:
                result = live ? !c.sequencerOnly
                              : c.sliceZoneIdx == sequenceZone && c.sliceZoneSliceIdx == sequenceSlice;
                break;
            case kStartOnKey:
                if (keySwitchHit)
                    result = c.key_min <= key && key <= c.key_max;
                else if (defaultKeySwitch != kNoKeySwitch)
                    result = c.key_min <= defaultKeySwitch && defaultKeySwitch <= c.key_max;
                break;
            case kStartOnController:
                // Until the controller has been seen it counts as being at 0, so the criterion
                // passes if its range starts there. Afterwards the stored result is left alone.
                if (!c.controllerSeen)
                    result = c.cc_min == 0;
                break;
            case kStartCycleRoundRobin: result = c.cycleClass == instrument.roundRobinPosition; break;
            case kStartCycleRandom: result = randomNumber++ == pick; break;
            default: result = 1; break;
            }
            if (result >= 0)
                relaxedStore<uint8_t>(stored.result, static_cast<uint8_t>(result));
        }
    }
}

// Starts a voice for every zone that matches the note, across the slots, and returns the
// active-list index of the last one started, or -1. The same path serves played keys,
// release-trigger notes and the slices of a running sequence, which are told apart by
// releaseTrigger and a sequenceZone of 0 or more.
int Engine::noteOn(uint8_t channel, uint8_t key, uint8_t velocity, int32_t frameOffset, bool releaseTrigger,
                   bool noQuantize, int sequenceZone, int sequenceSlice) noexcept
{
    const bool live = sequenceZone < 0;
    key &= 0x7F;
    velocity &= 0x7F;
    if (channel < 1 || channel > kMidiChannels || velocity == 0)
        return -1;
    frameOffset = std::max(frameOffset, 0);
    if (mSuspendRequested.load(std::memory_order_acquire))
        return -1;
    // A release-trigger note leaves the key's time running, because setNoteTimeValues needs to
    // know how long the key was held.
    if (!releaseTrigger) {
        mKeyTimeMs[key] = 0.0f;
        mKeyDownFrame[key] = mFrameClock.load(std::memory_order_relaxed);
    }
    // Kept for noteOff, which starts release-trigger notes with the velocity the key was struck
    // with.
    mKeyVelocity[key] = velocity;
    const uint32_t serial = ++mNoteOnSerial;
    // The last voice started: retiring a voice to make room for another of
    // the note moves the voices after it in the list.
    const Voice* started = nullptr;
    for (int s = 0; s < kNumSlots; ++s) {
        Instrument* instrument = slotInstrument(s);
        if (!slotPlayable(instrument) || instrument->busy.load(std::memory_order_acquire))
            continue;
        const int transposedKey = key + instrument->transpose;
        // This has to come before the mute, velocity and key-range tests below, so that a key
        // switch outside the instrument's playing range still takes effect.
        if (instrument->hears(channel))
            evaluateStartCriteria(*instrument, channel, key, !releaseTrigger, sequenceZone, sequenceSlice);
        else
            continue;
        if (instrument->muted())
            continue;
        if (!releaseTrigger && instrument->recentNotes.count < 2) {
            instrument->recentNotes.previousKey = instrument->recentNotes.key;
            instrument->recentNotes.previousVelocity = instrument->recentNotes.velocity;
            instrument->recentNotes.key = key;
            instrument->recentNotes.velocity = velocity;
            ++instrument->recentNotes.count;
        }
        if (velocity < instrument->lowVelocity || velocity > instrument->highVelocity)
            continue;
        if (transposedKey < 0 || transposedKey > 127 || transposedKey < instrument->lowKey ||
            transposedKey > instrument->highKey)
            continue;
        // An instrument that quantises its input starts the note on its grid.
        const bool quantise = instrument->inputQuantizeMode != 0 && !noQuantize && live;
        const int32_t slotOffset =
            quantise ? quantisedFrame(instrument->inputQuantizeNoteValue, dispatchClock(), frameOffset) : frameOffset;

        for (int z = 0; z < instrument->numZones; ++z) {
            Zone* zone = instrument->zone(z);
            Group* group = zone ? zone->group : nullptr;
            // Normal notes play the groups without a release trigger and release-trigger notes the
            // others. The zone's playable flag is tested before its settings are used.
            if (!group || (group->releaseTrigger != 0) != releaseTrigger ||
                !instrument->groupHears(*group, channel) || !zone->playable.load(std::memory_order_acquire))
                continue;
            const int g = zone->groupIdx;
            if (g < 0 || g >= kMaxGroups)
                continue;
            if (mGroupStarts[g] == kGroupStartUnknown)
                mGroupStarts[g] = group->evaluateStartCriteria() ? kGroupStartYes : kGroupStartNo;
            if (mGroupStarts[g] != kGroupStartYes)
                continue;
            // A slice trigger plays its zone at the zone's own key.
            const auto zoneKey = static_cast<uint8_t>(live ? transposedKey : zone->rootKey & 0x7F);
            if (velocity < zone->lowVelocity || velocity > zone->highVelocity || zoneKey < zone->lowKey ||
                zoneKey > zone->highKey)
                continue;
            // When this returns true, the zone's slice sequence has taken the key and the zone
            // gets no voice of its own here.
            if (live && !releaseTrigger && startSliceSequence(s, z, *zone, *group, channel, key, velocity, slotOffset))
                continue;

            if (zone->mRetriggerInfo.active && !releaseTrigger)
                queueRetrigger(s, z, *zone, channel, key, velocity, slotOffset);

            // One set for the note's values and the voice's copies, whatever
            // the user interface publishes meanwhile.
            GroupRuntimeSet& runtime = group->runtime();
            setNoteTimeValues(runtime, *group, key, velocity);
            if (instrument->channelsApart())
                setChannelNoteTimeValues(runtime, channel);

            // Monophonic release groups let one release note per key sound in a slot: earlier ones
            // at the same key fade out, whichever such group they came from. This runs before the
            // new voice is active, so it cannot fade itself.
            if (group->releaseTrigger && group->releaseTriggerNoteMonophonic)
                for (int i = 0; i < mActiveCount; ++i) {
                    Voice& other = *mActive[i];
                    if (other.slot == s && other.key == zoneKey && other.group >= 0) {
                        const Group* otherGroup = instrument->group(other.group);
                        if (otherGroup && otherGroup->releaseTrigger && otherGroup->releaseTriggerNoteMonophonic)
                            fadeVoice(other, kKillFadeMs, 0);
                    }
                }

            Voice* voice = takeFreeVoice();
            // Running out of voices ends the whole note, so later zones and slots are not tried.
            // The result is -1 even if voices were already started, and recordDroppedNote is told
            // which case it is.
            if (!voice) {
                recordDroppedNote(channel, key, slotOffset, started != nullptr);
                return -1;
            }
            voice->startOffset = slotOffset;
            voice->channel = channel;
            voice->key = zoneKey;
            voice->zone = static_cast<int16_t>(z);
            voice->group = static_cast<int16_t>(g);
            voice->slot = static_cast<int16_t>(s);
            voice->instrument = instrument;
            voice->runtime = &runtime;
            voice->runtimeGroup = group;
            voice->velocity = velocity;
            voice->sequenceZone = static_cast<int16_t>(sequenceZone);
            voice->sequenceSlice = static_cast<int16_t>(sequenceSlice);
            voice->noteOnSerial = serial;
            // The voice joins the active list only once its setup has succeeded; on failure the
            // zone is passed over.
            if (!setupVoice(*voice, *instrument, *group, *zone, noteContext(channel, zoneKey, velocity)))
                continue;
            activateVoice(*voice);
            const int index = mActiveCount - 1;
            applyVoiceGroups(index);
            instrument->lastKey = key;
            group->lastKey = key;
            instrument->noteActivity.store(1, std::memory_order_relaxed);
            started = mActive[index];
        }
    }
    // Looks the voice up again by pointer, since its index may have changed after it was started.
    // The search runs from the end, where new voices are added.
    for (int i = mActiveCount - 1; i >= 0 && started; --i)
        if (mActive[i] == started)
            return i;
    return -1;
}

// Releases the voices of a key, or of one sequence slice when sequenceZone is 0 or more, or a
// single voice when voiceIndex is given. Pedals may turn the release into a mark that releasePedal
// acts on later. A voice let go ends by its volume envelope, by playing out, or by a short fade.
void Engine::noteOff(uint8_t channel, uint8_t key, uint8_t releaseVelocity, int32_t frameOffset,
                     int voiceIndex, bool noQuantize, int sequenceZone, int sequenceSlice) noexcept
{
    const bool live = sequenceZone < 0;
    key &= 0x7F;
    if (channel < 1 || channel > kMidiChannels)
        return;
    // A release is never placed before the block; each voice's release
    // frame starts from this one, so no voice's later start or grid delays
    // another's.
    frameOffset = std::max(frameOffset, 0);
    if (live) {
        mRetriggers.removeKey(key);
        // The key's sequences stop, and the slice each one sounds is released.
        for (int i = 0; i < mRunningSequenceCount;) {
            // Taken by copy, because the entry is removed below while its zone and slot are still
            // in use. The index does not advance after a removal, as another entry may then stand
            // in its place. An entry whose sequence no longer exists is removed as well.
            const RunningSequence r = mRunningSequences[i];
            const Instrument* in = slotInstrument(r.slot);
            const Zone* zone = in ? in->zone(r.zone) : nullptr;
            SliceSequence* q = zone ? zone->sliceSequence.object() : nullptr;
            if (q && q->key != key) {
                ++i;
                continue;
            }
            if (q) {
                // Releases the sounding slice before the sequence stops. This inner call names a
                // sequence zone, so it is not live and does not enter this loop again.
                if (q->lastTriggeredSlice >= 0)
                    noteOff(static_cast<uint8_t>(q->channel), static_cast<uint8_t>(q->key), 64, frameOffset, -1,
                            false, r.zone, q->lastTriggeredSlice);
                q->stop();
            }
            removeRunningSequence(i);
        }
    }
    const uint32_t bit = 1u << (channel - 1);
    const int first = voiceIndex >= 0 ? voiceIndex : 0;
    const int end = voiceIndex >= 0 ? std::min(voiceIndex + 1, mActiveCount) : mActiveCount;
    for (int i = first; i < end; ++i) {
        Voice& voice = *mActive[i];
        // A voice held by the sustain pedal must still count as key-held here, or the note-off
        // from releasePedal would pass it over.
        if (!voice.keyHeld() || voice.channel != channel || voice.isPreview())
            continue;
        const Instrument* instrument = voice.instrument;
        if (!instrument)
            continue;
        if (live ? voice.key != key + instrument->transpose
                 : voice.sequenceZone != sequenceZone || voice.sequenceSlice != sequenceSlice)
            continue;
        // Sostenuto is tested before sustain. A Held voice just notes that its key went up, and
        // one already Released waits for the pedal, so a second note-off changes nothing.
        if (voice.sostenutoState == SostenutoState::Held) {
            voice.sostenutoState = SostenutoState::Released;
            continue;
        }
        if (voice.sostenutoState == SostenutoState::Released)
            continue;
        int32_t releaseAt = frameOffset;
        if (instrument->inputQuantizeMode == kQuantizeNoteOnOff && !noQuantize && live)
            releaseAt = quantisedFrame(instrument->inputQuantizeNoteValue, dispatchClock(), frameOffset);
        // Keeps the release from falling before the start. A voice placed at frame 400 by the
        // grid, with a note-off at frame 100, is released at 400, which makes its releaseFrame 0.
        releaseAt = std::max(releaseAt, voice.startOffset);
        if (mSustainMask & bit) {
            voice.setFlag(VoiceFlag::SustainHeld);
            continue;
        }
        const Group* group = instrument->group(voice.group);
        // Voices of release-trigger groups were started by a key going up, so a further note-off
        // does not end them.
        if (group && group->releaseTrigger)
            continue;
        // From here on the voice is really released, so the mark is cleared and a later pedal
        // release does not find it again.
        voice.setFlag(VoiceFlag::SustainHeld, false);
        if (Group* own = instrument->group(voice.group))
            for (NoteTimeModulation& record : voiceRuntime(voice, *own).noteTimeModulation)
                if (record.source == kSourceReleaseVelocity)
                    record.value = tableOr(record, releaseVelocity, releaseVelocity / 127.0f);
        voice.releaseLoops();
        releaseVoiceModules(voice);
        // Modulators take the release counted from the voice's start, while fadeVoice below is
        // given the frame within the block. A start at 100 and a release at 356 give 256.
        const int32_t releaseFrame = releaseAt - voice.startOffset;
        bool envelopeEnds = false;
        for (int m = 0; m < voice.modulatorCount; ++m) {
            Modulator* modulator = voice.modulators[m];
            if (!modulator)
                continue;
            modulator->release(releaseFrame);
            // An envelope routed to the volume will bring the voice to silence itself, so such a
            // voice needs no fade.
            if (modulator->category() == ModulatorCategory::Envelope)
                for (int r = 0; r < voice.routes[m].routeCount; ++r)
                    envelopeEnds = envelopeEnds || voice.routes[m].routes[r].target == kTargetVolume;
        }
        if (envelopeEnds)
            continue;
        const Zone* zone = instrument->zone(voice.zone);
        bool playsOut = false;
        // Without a volume envelope, a one-shot loop record lets the sample play to its end. The
        // search stops at a loop-until-end record with a count of 0, so a one-shot after it does
        // not count and the voice is faded.
        for (int l = 0; zone && l < kLoopRecords - 1; ++l) {
            const LoopRecord& loop = zone->loops[l];
            const uint8_t mode = relaxedLoad(loop.mode);
            if (mode == kLoopOneShot) {
                playsOut = true;
                break;
            }
            if (mode == kLoopUntilEnd && relaxedLoad(loop.loopCount) == 0)
                break;
        }
        if (!playsOut)
            fadeVoice(voice, kKillFadeMs, releaseAt);
    }
    // Runs after the voices have been released, for a release of the whole key with both of the
    // channel's pedals up. noteOn rejects velocity 0, so a key with no stored velocity uses 64.
    // The unquantised frame is passed, because noteOn applies the instrument's grid itself.
    if (voiceIndex < 0 && !((mSustainMask | mSostenutoMask) & bit))
        noteOn(channel, key, mKeyVelocity[key] ? mKeyVelocity[key] : 64, frameOffset, true, false, sequenceZone,
               sequenceSlice);
}
