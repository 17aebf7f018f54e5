#include "Engine/Core/VoiceRender.h"

#include "Engine/Build/GroupModulatorSetup.h"
#include "Engine/Core/NoteTimeModulation.h"
#include "Engine/Core/RetireQueue.h"
#include "Engine/Core/VoiceModulation.h"
#include "Engine/Core/VoiceModules.h"
#include "Engine/Effects/DspModule.h"
#include "Engine/Effects/Effect.h"
#include "Engine/Effects/GroupEffects.h"
#include "Engine/Modulation/AhdsrEnvelope.h"
#include "Engine/Modulation/ControllerModulator.h"
#include "Engine/Modulation/Lfo.h"
#include "Engine/Modulation/ModulatorFactory.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Render/PlaybackEngineSetup.h"
#include "Engine/Render/Voice.h"
#include "gp/RelaxedAtomic.h"

#include <algorithm>
#include <cmath>

namespace {

// Route targets from this one on (play position and direction, and the
// stage, time and step values of other modulators) are set once per note.
constexpr int kFirstNoteTimeOnlyTarget = 38;

// A group's objects being built off to the side. A slot that is not
// replaced keeps the group's present object.
struct StagedModules {
    ModuleHolder<Modulator> modulators[kNumModulators];
    bool replaceModulator[kNumModulators] = {};
    ModuleHolder<DspModule> filter;
    bool replaceFilter = false;
    ModuleHolder<render::PlaybackEngineModule> engine;
    bool replaceEngine = false;
    ModuleHolder<Effect> inserts[kNumInsertEffects];
};

// What a build replaces: the set the render read and the objects that only
// it still points to, freed together once no block can see them.
struct RetiredModules {
    std::unique_ptr<GroupRuntimeSet> set;
    ModuleHolder<Modulator> modulators[kNumModulators];
    ModuleHolder<DspModule> filter;
    ModuleHolder<render::PlaybackEngineModule> engine;
    ModuleHolder<Effect> inserts[kNumInsertEffects];
};

// Builds the object of internal modulator k into its staged holder and gives
// it its settings. False when the object could not be built, or when the
// settings name a kind this build does not make (the group's present object
// then stays).
bool buildInternalModulator(Group& group, StagedModules& staged, int k) noexcept
{
    const ModulatorChoice choice = chooseModulatorKind(group.internalModulators[k]);
    if (choice.keep || !choice.valid)
        return false;
    ModuleHolder<Modulator>& holder = staged.modulators[k];
    staged.replaceModulator[k] = true;
    bool recreated = false;
    if (!createModulator(holder, choice.kind, group.sampleRate, recreated))
        return false;
    if (holder.holdsObject())
        setupInternalModulator(group, k, *holder.object(), true);
    return true;
}

// Whether an external modulator's one value per note serves its routes: the
// note's own sources, and a single route to a target that a controller
// modulator cannot drive (the modulator parameters it does not address).
bool takesNoteTimePath(const Group& group, const ExternalModulator& settings) noexcept
{
    switch (settings.source) {
    case kSourceKeyPos:
    case kSourceVelocity:
    case kSourceReleaseVelocity:
    case kSourceRlsTrigCounter:
        return true;
    default:
        break;
    }
    if (settings.activeRouteCount() != 1)
        return false;
    const ModulationRoute& route = settings.routes[0];
    if (route.target == kTargetIntensity || route.target == kTargetIntensityUpper) {
        // Only the bipolar modulators (LFOs, step modulators) take a
        // running amount input.
        const int m = route.targetModIdx;
        const int type = m >= 0 && m < kNumInternalModulators ? group.internalModulators[m].modulatorType : 0;
        return type != kModulatorLfo && type != kModulatorStep;
    }
    return route.target >= kFirstNoteTimeOnlyTarget;
}

void setupController(ControllerModulator& controller, const ExternalModulator& settings) noexcept
{
    controller.setOptions(settings.bypass ? ModulatorOption::Bypass : ModulatorOption::None);
    controller.setBipolar(settings.source == kSourcePitchBend || settings.source == kSourceKeyPos);
    if (settings.activeRouteCount() == 1)
        controller.setAmount(relaxedLoad(settings.routes[0].intensity), false);
    else
        controller.setOptions(controller.options() | ModulatorOption::MultiRoute);
    controller.setDelay(settings.delay);
}

// Builds external modulator k's object, or its note-time record, from its
// settings into the staged holder and the new set. False when an object
// could not be built. Automation stores the routes' depths meanwhile.
bool buildExternalModulator(Group& group, StagedModules& staged, GroupRuntimeSet& set, int k)
{
    ExternalModulator& settings = group.externalModulators[k];
    const int h = kNumInternalModulators + k;
    ModuleHolder<Modulator>& holder = staged.modulators[h];
    staged.replaceModulator[h] = true;
    NoteTimeModulation& record = set.noteTimeModulation[k];
    if (!settings.enabled || settings.source == kSourceNone) {
        settings.modTableValid = false;
        return true;
    }
    if (settings.useModTable && !settings.modTableValid) {
        settings.resetModTable(settings.source == kSourcePitchBend || settings.source == kSourceKeyPos);
        settings.modTableValid = true;
    }
    if (takesNoteTimePath(group, settings)) {
        const ModulationRoute& route = settings.routes[0];
        record.source = settings.source;
        record.ccNumber = settings.ccNumber;
        record.target = route.target;
        record.targetModulator = static_cast<uint8_t>(std::max<int>(route.targetModIdx, 0));
        record.intensity = relaxedLoad(route.intensity);
        // The table copy belongs to the new set: no note-on sees it before
        // the set is published.
        if (settings.useModTable) {
            bool made = false;
            record.publishTable(settings.modTable, made);
            return made;
        }
        return true;
    }
    bool recreated = false;
    if (!createModulator(holder, static_cast<int>(ModulatorKind::ControllerModulator), group.sampleRate, recreated))
        return false;
    auto& controller = static_cast<ControllerModulator&>(*holder.object());
    setupController(controller, settings);
    if (settings.useModTable) {
        if (!controller.setTable(settings.modTable))
            return false;
    } else {
        controller.clearTable();
    }
    const Modulator* previous = group.modulatorHolders[h].object();
    if (previous && previous->kind() == ModulatorKind::ControllerModulator)
        controller.takeSourceFrom(static_cast<const ControllerModulator&>(*previous));
    return true;
}

// Whether the build replaces any object the group holds now; a group built
// for the first time holds none, and only its old set is retired.
bool replacesObjects(const Group& group, const StagedModules& staged) noexcept
{
    for (int k = 0; k < kNumModulators; ++k)
        if (staged.replaceModulator[k] && group.modulatorHolders[k].holdsObject())
            return true;
    if ((staged.replaceFilter && group.filterHolder.holdsObject())
        || (staged.replaceEngine && group.engineHolder.holdsObject()))
        return true;
    for (const ModuleHolder<Effect>& insert : group.insertHolders)
        if (insert.holdsObject())
            return true;
    return false;
}

// The staged object into the group's holder; the present one, if any, to
// retired (which replacesObjects made sure is there). Two empty holders
// stay as they are.
template <class T>
void swapIn(ModuleHolder<T>& present, ModuleHolder<T>& staged, ModuleHolder<T>* retired)
{
    if (present.holdsObject())
        retired->adoptFrom(present);
    else if (!staged.holdsObject())
        return;
    present.adoptFrom(staged);
}

} // namespace

bool buildGroupRuntime(Instrument&, Group& group, float, RetireQueue& retired)
{
    static_assert(kNumExternalModulators <= 32, "one bit per external modulator");
    // Built on the user-interface thread's stack: only what the build makes
    // outlives it.
    StagedModules staged;
    // Every member has its initialiser: no zero fill of the whole set first,
    // which value-initialising it would add.
    std::unique_ptr<GroupRuntimeSet> set(new GroupRuntimeSet);
    // Every part is tried even when an earlier one failed, and a failure is
    // answered every time it happens, never remembered as done.
    bool built = true;
    for (int k = 0; k < kNumInternalModulators; ++k)
        built = buildInternalModulator(group, staged, k) && built;
    for (int k = 0; k < kNumExternalModulators; ++k)
        built = buildExternalModulator(group, staged, *set, k) && built;
    // A filter type out of range keeps the present filter.
    staged.replaceFilter = group.filter.type <= kMaxFilterType;
    // Automation stores the filter's settings on the audio thread meanwhile.
    built = rebuildGroupFilter(relaxedCopy(group.filter), staged.filter, group.sampleRate) && built;
    built = rebuildGroupInsertChain(group, staged.inserts) && built;
    // So does a grain type out of range the present engine.
    render::PlaybackEngineKind engineKind = render::PlaybackEngineKind::None;
    staged.replaceEngine = render::engineKindOf(group.grain, engineKind);
    built = render::rebuildGroupPlaybackEngine(group, staged.engine) && built;

    // The new set names the new objects and the ones kept.
    for (int k = 0; k < kNumModulators; ++k)
        set->modulators[k] = (staged.replaceModulator[k] ? staged.modulators[k] : group.modulatorHolders[k]).object();
    set->filter = (staged.replaceFilter ? staged.filter : group.filterHolder).object();
    set->engine = (staged.replaceEngine ? staged.engine : group.engineHolder).object();
    for (int i = 0; i < kNumInsertEffects; ++i)
        set->inserts[i] = staged.inserts[i].object();
    group.captureRoutes(*set);

    auto old = replacesObjects(group, staged) ? std::make_unique<RetiredModules>() : nullptr;
    std::unique_ptr<GroupRuntimeSet> oldSet = group.publishRuntime(std::move(set));
    for (int k = 0; k < kNumModulators; ++k)
        if (staged.replaceModulator[k])
            swapIn(group.modulatorHolders[k], staged.modulators[k], old ? &old->modulators[k] : nullptr);
    if (staged.replaceFilter)
        swapIn(group.filterHolder, staged.filter, old ? &old->filter : nullptr);
    if (staged.replaceEngine)
        swapIn(group.engineHolder, staged.engine, old ? &old->engine : nullptr);
    for (int i = 0; i < kNumInsertEffects; ++i)
        swapIn(group.insertHolders[i], staged.inserts[i], old ? &old->inserts[i] : nullptr);
    if (old) {
        old->set = std::move(oldSet);
        retired.retire(std::move(old));
    } else {
        retired.retire(std::move(oldSet));
    }

    uint32_t controllers[4] = {};
    uint32_t controllerModulators = 0;
    for (int k = 0; k < kNumExternalModulators; ++k) {
        const ExternalModulator& settings = group.externalModulators[k];
        if (settings.source != kSourceMidiCC || settings.ccNumber >= kMidiControllers)
            continue;
        controllerModulators |= 1u << k;
        group.externalControllerNumbers[k] = settings.ccNumber;
        if (settings.enabled)
            controllers[settings.ccNumber / 32] |= 1u << (settings.ccNumber % 32);
    }
    for (int w = 0; w < 4; ++w)
        group.externalControllerMask[w] = controllers[w];
    group.externalControllerModulators = controllerModulators;
    return built;
}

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
            if (copy)
                copy->~Modulator();
            copy = nullptr;
            if (wanted) {
                copy = wanted->cloneInto(slab.modulatorMemory + k * VoiceModuleArena::modulatorSlotBytes());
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
    // Routes with their target modulators named by the voice's list.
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
}

} // namespace

void settleControllerValues(Group& group) noexcept
{
    if (!group.controllerValuesWaiting.load())
        return;
    group.controllerValuesWaiting = 0;
    GroupRuntimeSet& set = group.runtime();
    const uint32_t controllerModulators = group.externalControllerModulators.load();
    for (int k = 0; k < kNumExternalModulators; ++k) {
        const uint8_t waiting = group.waitingControllerValues[k];
        if (!(waiting & Group::kControllerValueWaiting))
            continue;
        group.waitingControllerValues[k] = 0;
        // A modulator that no longer follows a controller has no use for the value.
        if (!(controllerModulators >> k & 1u))
            continue;
        const uint8_t v = waiting & ~Group::kControllerValueWaiting;
        setControllerSource(set.modulators[kNumInternalModulators + k], v / 127.0f, v);
        NoteTimeModulation& record = set.noteTimeModulation[k];
        if (record.source == kSourceMidiCC && record.ccNumber == group.externalControllerNumbers[k]) {
            const float* table = record.table.load(std::memory_order_acquire);
            record.value = table ? table[v] : v / 127.0f;
        }
    }
}

void startVoiceModules(Voice& voice, const Group& group, const Zone&, const NoteContext& note) noexcept
{
    voice.sampleRate = note.sampleRate > 0.0f ? note.sampleRate : 44100.0f;
    if (!voice.runtime) {
        voice.runtime = &group.runtime();
        voice.runtimeGroup = &group;
    }
    voice.modulatorCount = 0;
    voice.filter = nullptr;
    std::fill(std::begin(voice.insertEffects), std::end(voice.insertEffects), nullptr);
    if (!voice.moduleSlab)
        return;
    voice.moduleSlab->clear();
    syncVoiceModules(voice, group);
    noteSharedModulators(voice);
    startVoiceGlides(voice, group);
    startReleaseTriggeredEnvelopes(voice, group);
    captureNoteValues(voice, group, false);
    applyNoteTimeModulation(voice, group, false);
}

bool voiceRuntimeReplaced(const Voice& voice) noexcept
{
    return voice.runtime && voice.runtimeGroup && &voice.runtimeGroup->runtime() != voice.runtime;
}

void refreshVoiceModules(Voice& voice) noexcept
{
    Group* group = voice.instrument ? voice.instrument->group(voice.group) : nullptr;
    if (group) {
        settleControllerValues(*group);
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

void releaseVoiceModules(Voice& voice) noexcept
{
    if (const Group* group = voice.instrument ? voice.instrument->group(voice.group) : nullptr) {
        captureNoteValues(voice, *group, true);
        applyNoteTimeModulation(voice, *group, true);
    }
}
