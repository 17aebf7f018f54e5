// The voice's side of the group's published run-time set, on the audio
// thread: a note start copies the set's objects into the voice, a voice
// re-syncs with a set published after it started, and controller values
// waiting on the group reach the set's objects.

#include "Engine/Core/VoiceRender.h"

#include "Engine/Core/NoteTimeModulation.h"
#include "Engine/Core/VoiceModulation.h"
#include "Engine/Core/VoiceModules.h"
#include "Engine/Effects/Filters/DspModule.h"
#include "Engine/Effects/Effect.h"
#include "Engine/Effects/GroupEffects.h"
#include "Engine/Modulation/ControllerModulator.h"
#include "Engine/Modulation/Modulator.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Render/Machines/PlaybackEngineSetup.h"
#include "Engine/Render/Voice.h"

#include <algorithm>

namespace {

// Brings the voice's module copies in line with the objects of the voice's
// run-time set. A copy of the kind the set still holds takes over its
// settings (and belongs to the set's object from then on) and keeps its
// running state; any other is replaced by a fresh copy (or removed). Each
// copy stays in its holder's own slot.
void syncVoiceModules(Voice& voice, const Group& group) noexcept
{
    VoiceModuleSlab& slab = *voice.moduleSlab;
    const GroupRuntimeSet& set = *voice.runtime;
    voice.modulatorCount = 0;
    std::fill(std::begin(voice.slotOfModulator), std::end(voice.slotOfModulator), uint8_t{0xFF});
    for (int k = 0; k < kNumModulators; ++k) {
        Modulator* wanted = set.modulators[k] && !set.modulators[k]->isBypassed() ? set.modulators[k] : nullptr;
        Modulator*& copy = slab.modulator[k];
        if (copy && wanted && copy->kind() == wanted->kind()) {
            copy->copyParameters(*wanted);
            copy->joinOwner(*wanted);
            // A modulator that turned free-running (or stopped being so) joins
            // or leaves its group's shared buffer with the voice's copy.
            if ((wanted->bufferMode() == BufferMode::Shared) != (copy->bufferMode() == BufferMode::Shared))
                copy->setBufferMode(wanted->bufferMode());
        } else {
            slab.dropModulator(k);
            if (wanted) {
                copy = wanted->cloneInto(slab.placeModulator());
                copy->reset();
                if (!voice.keyHeld() && !voice.hasFlag(VoiceFlag::SustainHeld) && voice.active())
                    copy->release(0); // joins a note that is already released
            }
        }
        if (!copy)
            continue;
        const int m = voice.modulatorCount++;
        voice.modulators[m] = copy;
        voice.modulatorSource[m] = static_cast<uint8_t>(k);
        voice.slotOfModulator[k] = static_cast<uint8_t>(m);
    }
    std::fill(std::begin(voice.sourceCopies), std::end(voice.sourceCopies), uint64_t{0});
    voice.controllerCopies = 0;
    for (int m = 0; m < voice.modulatorCount; ++m) {
        const int k = voice.modulatorSource[m] - kNumInternalModulators;
        for (int kind = 0; k >= 0 && kind < kContinuousSources; ++kind)
            if (set.sourceModulators[kind] >> k & 1u)
                voice.sourceCopies[kind] |= uint64_t{1} << m;
        if (k >= 0 && (set.controllerModulators >> k & 1u)) {
            voice.controllerCopies |= uint64_t{1} << m;
            voice.copyControllers[m] = set.controllerNumbers[k];
        }
    }
    // Routes with their target modulators named by the voice's list.
    voice.routeTargets[0] = voice.routeTargets[1] = 0;
    for (int m = 0; m < voice.modulatorCount; ++m) {
        const ModulatorRoutes& settings = set.routes[voice.modulatorSource[m]];
        VoiceRouteBlock& block = voice.routes[m];
        block.routeCount = settings.activeRouteCount();
        for (int r = 0; r < block.routeCount; ++r) {
            ModulationRoute route = settings.routes[r];
            const int target = route.targetModIdx;
            route.targetModIdx = static_cast<int16_t>(
                target >= 0 && target < kNumModulators && voice.slotOfModulator[target] != 0xFF
                    ? voice.slotOfModulator[target]
                    : -1);
            block.routes[r] = route;
            const auto bit = static_cast<unsigned>(route.target);
            if (bit < 128)
                voice.routeTargets[bit >> 6] |= uint64_t{1} << (bit & 63);
        }
    }

    // The parameter setter may be switching the bypass meanwhile.
    const DspModule* filter = set.filter && !relaxedLoad(group.filter.bypass) ? set.filter : nullptr;
    if (slab.filter && filter && slab.filter->mKind == filter->mKind) {
        slab.filter->copyParameters(*filter);
    } else {
        if (slab.filter)
            slab.filter->~DspModule();
        slab.filter = nullptr;
        if (filter) {
            slab.filter = filter->copyInto(slab.filterMemory);
            slab.filter->resetState();
        }
    }
    voice.filter = slab.filter;
    voice.setFlag(VoiceFlag::FilterModulated);

    // The inserts in chain order, each into the next insert slot. The group's
    // effect is a template that never processes, so a new copy starts with
    // clean run state (reset() would also drop settings that some effects
    // keep beside it, such as the inverter's switches).
    int used = 0;
    for (const Effect* object : set.inserts) {
        if (!object || used == kVoiceInsertSlots)
            continue;
        const auto& effect = static_cast<const InsertEffect&>(*object);
        InsertEffect*& copy = slab.insert[used];
        if (copy && copy->mKind == effect.mKind) {
            copy->setParametersFrom(effect);
        } else {
            if (copy)
                copy->~InsertEffect();
            copy = effect.copyInto(slab.insertMemory + used * VoiceModuleArena::insertSlotBytes());
            if (!copy)
                continue; // an effect that cannot run per voice
        }
        voice.insertEffects[used++] = copy;
    }
    for (int i = used; i < kVoiceInsertSlots; ++i) {
        if (slab.insert[i])
            slab.insert[i]->~InsertEffect();
        slab.insert[i] = nullptr;
        voice.insertEffects[i] = nullptr;
    }
    planVoiceRender(voice);
}

} // namespace

void startVoiceModules(Voice& voice, const Group& group, const Zone&, const NoteContext& note) noexcept
{
    voice.sampleRate = note.sampleRate > 0.0f ? note.sampleRate : 44100.0f;
    if (!voice.runtime) {
        voice.runtime = &group.runtime();
        voice.runtimeGroup = &group;
    }
    voice.modulatorCount = 0;
    std::fill(std::begin(voice.sourceCopies), std::end(voice.sourceCopies), uint64_t{0});
    voice.controllerCopies = 0;
    voice.filter = nullptr;
    std::fill(std::begin(voice.insertEffects), std::end(voice.insertEffects), nullptr);
    if (!voice.moduleSlab) {
        planVoiceRender(voice);
        return;
    }
    voice.moduleSlab->clear();
    syncVoiceModules(voice, group);
    noteSharedModulators(voice);
    startVoiceGlides(voice, group);
    startReleaseTriggeredEnvelopes(voice, group);
    captureNoteValues(voice, group, false);
    applyNoteTimeModulation(voice, group, false);
}

void refreshVoiceModules(Voice& voice) noexcept
{
    voice.leaveSteady();
    Group* group = voice.instrument ? voice.instrument->group(voice.group) : nullptr;
    if (group) {
        voice.runtime = &group->runtime();
        voice.runtimeGroup = group;
    }
    if (group && voice.moduleSlab) {
        syncVoiceModules(voice, *group);
        noteSharedModulators(voice);
        startReleaseTriggeredEnvelopes(voice, *group);
        reapplyNoteTimeModulation(voice, *group);
    }
    if (group)
        render::refreshVoicePlaybackEngine(voice, *group);
}

void refreshVoiceEffectValues(Voice& voice) noexcept
{
    const GroupRuntimeSet& set = *voice.runtime;
    if (voice.filter && set.filter && voice.filter->mKind == set.filter->mKind)
        voice.filter->copyParameters(*set.filter);
    for (Effect* copy : voice.insertEffects) {
        auto* insert = static_cast<InsertEffect*>(copy);
        const int h = insert ? groupInsertHolderIndex(insert->mKind) : -1;
        if (h >= 0 && set.inserts[h])
            insert->setParametersFrom(static_cast<const InsertEffect&>(*set.inserts[h]));
    }
}

void releaseVoiceModules(Voice& voice) noexcept
{
    if (const Group* group = voice.instrument ? voice.instrument->group(voice.group) : nullptr) {
        captureNoteValues(voice, *group, true);
        applyNoteTimeModulation(voice, *group, true);
    }
}
