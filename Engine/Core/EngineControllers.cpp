// The block's changed MIDI controllers, handled once per flush: each slot's
// automation index gets the controllers it listens to, start criteria see
// their controllers, values for the group modulators wait for the group's
// next note start, and every sounding voice's controller modulators take
// their values. The work follows what changed and what listens, not the
// number of events times the number of voices.

#include "Engine/Core/Engine.h"
#include "Engine/Core/EngineAutomation.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Modulation/ControllerModulator.h"

#include <algorithm>

namespace {

bool bitSet(const uint32_t* words, int number) noexcept
{
    return (words[number / 32] >> (number % 32) & 1u) != 0;
}

// Whether one of the group's external modulators listens to a changed controller.
bool groupReached(const Group& group, const uint32_t* changed) noexcept
{
    uint32_t any = 0;
    for (int w = 0; w < kMidiControllers / 32; ++w)
        any |= group.externalControllerMask[w].load() & changed[w];
    return any != 0;
}

} // namespace

void Engine::applyChangedControllers(const ControllerBits& changed) noexcept
{
    uint32_t channels = 0; // bit c: channel c + 1 has changes
    for (int c = 0; c < kMidiChannels; ++c)
        for (uint32_t word : changed[c])
            channels |= word ? 1u << c : 0u;
    if (!channels)
        return;

    // Per slot: the changed channels it listens to and is reached on, and
    // how many words of its reached-group bits (mReachedGroups) this flush
    // set; the voice pass reads no other.
    uint32_t reached[kNumSlots] = {};
    int reachedWords[kNumSlots] = {};
    bool anyReached = false;
    for (int s = 0; s < kNumSlots; ++s) {
        Instrument* instrument = slotInstrument(s);
        // A busy slot is being edited: its groups may be going away.
        if (!instrument || !instrument->playable.load(std::memory_order_acquire) ||
            instrument->busy.load(std::memory_order_acquire))
            continue;
        const bool muted = instrument->muted();
        uint64_t* reachedGroups = mReachedGroups[s];
        if (!muted) {
            reachedWords[s] = (std::clamp(instrument->numGroups, 0, kMaxGroups) + 63) / 64;
            std::fill_n(reachedGroups, reachedWords[s], uint64_t{0});
        }
        for (uint32_t pending = channels & instrument->heardChannels(); pending; pending &= pending - 1) {
            const int c = __builtin_ctz(pending);
            const int channel = c + 1;
            const uint32_t* changedHere = changed[c];
            const uint8_t* values = mControllerValues[c];
            for (int g = 0; g < instrument->numGroups; ++g) {
                Group* group = instrument->group(g);
                if (!group || !group->controllerCriteria.load())
                    continue;
                for (StartCriteria& criterion : group->startCriteria)
                    if (criterion.mode == kStartOnController && criterion.controller < kMidiControllers &&
                        bitSet(changedHere, criterion.controller)) {
                        const uint8_t v = values[criterion.controller];
                        criterion.controllerSeen = 1;
                        criterion.result = criterion.cc_min <= v && v <= criterion.cc_max;
                    }
            }
            if (muted)
                continue;
            reached[s] |= 1u << c;
            anyReached = true;
            for (int word = 0; word < kMidiControllers / 32; ++word)
                for (uint32_t bits = changedHere[word]; bits; bits &= bits - 1) {
                    const int number = word * 32 + __builtin_ctz(bits);
                    instrument->applyControllerAutomation(number, values[number] / 127.0f);
                    instrument->pendingController.offer(number, values[number]);
                }
            for (int g = 0; g < instrument->numGroups; ++g) {
                Group* group = instrument->group(g);
                if (!group || !instrument->groupHears(*group, channel) || !groupReached(*group, changedHere))
                    continue;
                reachedGroups[g / 64] |= uint64_t{1} << (g % 64);
                // Channels that play apart start their notes from mChannelSources.
                if (instrument->channelsApart())
                    continue;
                for (uint32_t ks = group->externalControllerModulators.load(); ks; ks &= ks - 1) {
                    const int k = __builtin_ctz(ks);
                    const int number = group->externalControllerNumbers[k];
                    if (number >= kMidiControllers || !bitSet(changedHere, number))
                        continue;
                    group->waitingControllerValues[k] = Group::kControllerValueWaiting | values[number];
                    group->controllerValuesWaiting = 1;
                }
            }
        }
    }
    if (!anyReached)
        return;

    for (int i = 0; i < mActiveCount; ++i) {
        const ActiveVoiceKey key = mActiveKeys[i];
        if (key.slot < 0 || key.slot >= kNumSlots || key.group < 0 || key.group >= reachedWords[key.slot] * 64 ||
            !(mReachedGroups[key.slot][key.group / 64] >> (key.group % 64) & 1u))
            continue;
        Voice& voice = *mActive[i];
        const Instrument* instrument = slotInstrument(key.slot);
        const Group* group = instrument ? instrument->group(key.group) : nullptr;
        if (!group)
            continue;
        const uint32_t controllerModulators = group->externalControllerModulators.load();
        const bool apart = instrument->channelsApart();
        for (int m = 0; m < voice.modulatorCount; ++m) {
            const int k = voice.modulatorSource[m] - kNumInternalModulators;
            if (k < 0 || k >= kNumExternalModulators || !(controllerModulators >> k & 1u))
                continue;
            const int number = group->externalControllerNumbers[k];
            if (number >= kMidiControllers)
                continue;
            // The last listening channel in order gives the value, as its
            // event would have come last.
            for (uint32_t pending = reached[key.slot]; pending; pending &= pending - 1) {
                const int c = __builtin_ctz(pending);
                if (apart && c + 1 != voice.channel)
                    continue;
                if (instrument->groupHears(*group, c + 1) && bitSet(changed[c], number)) {
                    const uint8_t v = mControllerValues[c][number];
                    setControllerSource(voice.modulators[m], v / 127.0f, v);
                    voice.leaveSteady();
                }
            }
        }
    }
}
