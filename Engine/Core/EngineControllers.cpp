// The block's changed MIDI controllers, handled once per flush: each slot's
// automation index gets the controllers it listens to, start criteria see
// their controllers, the values wait, numbered, in the slot's record until
// a note start or re-sync reads the group's objects (settleSourceValues),
// and the sounding voices' copies that follow a changed controller take
// their values. The work follows what changed and the voices it reaches,
// not the instrument's groups.

#include "Engine/Core/Engine.h"
#include "Engine/Core/EngineAutomation.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Modulation/ControllerModulator.h"
#include "gp/RelaxedAtomic.h"

#include <algorithm>
#include <bit>

namespace {

bool bitSet(const uint32_t* words, int number) noexcept
{
    return (words[number / 32] >> (number % 32) & 1u) != 0;
}

} // namespace

Engine::SlotSources& Engine::slotSourcesFor(int slot, const Instrument& instrument) noexcept
{
    SlotSources& sources = mSlotSources[slot];
    if (sources.instrument != &instrument) {
        sources = SlotSources{};
        sources.instrument = &instrument;
    }
    return sources;
}

void Engine::applyChangedControllers(const ControllerBits& changed) noexcept
{
    uint32_t channels = 0; // bit c: channel c + 1 has changes
    for (int c = 0; c < kMidiChannels; ++c)
        for (uint32_t word : changed[c])
            channels |= word ? 1u << c : 0u;
    if (!channels)
        return;

    // Per slot, the changed channels it listens to and is reached on; the
    // voice pass reads no other.
    uint32_t reached[kNumSlots] = {};
    bool anyReached = false;
    for (int s = 0; s < kNumSlots; ++s) {
        Instrument* instrument = slotInstrument(s);
        // A busy slot is being edited: its groups may be going away.
        if (!instrument || !instrument->playable.load(std::memory_order_acquire) ||
            instrument->busy.load(std::memory_order_acquire))
            continue;
        const uint32_t heard = channels & instrument->heardChannels();
        if (!heard)
            continue;
        const bool muted = instrument->muted();
        const bool criteria = instrument->controllerCriteria.load() != 0;
        SlotSources* sources = muted || instrument->channelsApart() ? nullptr : &slotSourcesFor(s, *instrument);
        for (uint32_t pending = heard; pending; pending &= pending - 1) {
            const int c = __builtin_ctz(pending);
            const uint32_t* changedHere = changed[c];
            const uint8_t* values = mControllerValues[c];
            for (int g = 0; criteria && g < instrument->numGroups; ++g) {
                Group* group = instrument->group(g);
                if (!group || !group->controllerCriteria.load())
                    continue;
                // The setter may be editing the criteria: each field is
                // loaded and stored relaxed.
                for (StartCriteria& criterion : group->startCriteria) {
                    const int32_t number = relaxedLoad(criterion.controller);
                    if (relaxedLoad(criterion.mode) != kStartOnController || number < 0 ||
                        number >= kMidiControllers || !bitSet(changedHere, number))
                        continue;
                    const uint8_t v = values[number];
                    const bool inRange = relaxedLoad(criterion.cc_min) <= v && v <= relaxedLoad(criterion.cc_max);
                    relaxedStore<uint8_t>(criterion.controllerSeen, 1);
                    relaxedStore<uint8_t>(criterion.result, inRange ? 1 : 0);
                }
            }
            if (muted)
                continue;
            for (int word = 0; word < kMidiControllers / 32; ++word)
                for (uint32_t bits = changedHere[word]; bits; bits &= bits - 1) {
                    const int number = word * 32 + __builtin_ctz(bits);
                    instrument->applyControllerAutomation(number, values[number] / 127.0f);
                    instrument->pendingController.offer(number, values[number]);
                    // Channels that play apart start their notes from mChannelSources.
                    if (sources) {
                        sources->controllerSerials[number][c] = ++mSourceSerial;
                        sources->controllerValues[number][c] = values[number];
                        sources->latest = mSourceSerial;
                    }
                }
        }
        if (!muted) {
            reached[s] = heard;
            anyReached = true;
        }
    }
    if (!anyReached)
        return;

    for (int i = 0; i < mActiveCount; ++i) {
        const ActiveVoiceKey key = mActiveKeys[i];
        if (key.slot < 0 || key.slot >= kNumSlots || !reached[key.slot])
            continue;
        Voice& voice = *mActive[i];
        if (!voice.controllerCopies)
            continue;
        const Instrument* instrument = slotInstrument(key.slot);
        const Group* group = instrument ? instrument->group(key.group) : nullptr;
        if (!group)
            continue;
        const bool apart = instrument->channelsApart();
        for (uint64_t copies = voice.controllerCopies; copies; copies &= copies - 1) {
            const int m = std::countr_zero(copies);
            const int number = voice.copyControllers[m];
            // The last listening channel in order gives the value, as its
            // event would have come last.
            for (uint32_t pending = reached[key.slot]; pending; pending &= pending - 1) {
                const int c = __builtin_ctz(pending);
                if (apart && c + 1 != voice.channel)
                    continue;
                if (bitSet(changed[c], number) && instrument->groupHears(*group, c + 1)) {
                    const uint8_t v = mControllerValues[c][number];
                    setControllerSource(voice.modulators[m], v / 127.0f, v);
                    voice.leaveSteady();
                }
            }
        }
    }
}
