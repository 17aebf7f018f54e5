#include "Engine/Build/GroupRuntime.h"

#include "Engine/Build/GroupModulatorSetup.h"
#include "Engine/Core/Engine.h"
#include "Engine/Core/NoteTimeModulation.h"
#include "Engine/Core/RetireQueue.h"
#include "Engine/Core/VoiceRender.h"
#include "Engine/Core/VoiceModulation.h"
#include "Engine/Core/VoiceModules.h"
#include "Engine/Effects/Filters/DspModule.h"
#include "Engine/Effects/Effect.h"
#include "Engine/Effects/GroupEffects.h"
#include "Engine/Modulation/Envelopes/AhdsrEnvelope.h"
#include "Engine/Modulation/ControllerModulator.h"
#include "Engine/Modulation/Lfos/Lfo.h"
#include "Engine/Modulation/ModulatorFactory.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Render/Machines/PlaybackEngineSetup.h"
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

bool buildGroupRuntime(Group& group, float, RetireQueue& retired)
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
    // The shape first: a value stored after it reaches the objects in place
    // later, a structural change rebuilds them again.
    set->effectShape = groupEffectShape(group);
    // Automation stores the filter's settings on the audio thread meanwhile.
    const bool filterBuilt = rebuildGroupFilter(relaxedCopy(group.filter), staged.filter, group.sampleRate);
    const bool insertsBuilt = rebuildGroupInsertChain(group, staged.inserts);
    set->effectsBuilt = filterBuilt && insertsBuilt;
    built = set->effectsBuilt && built;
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
    return built;
}

bool rebuildGroupRuntime(Engine& engine, Group& group)
{
    // The group's voices take up the new set after their next block; the
    // other groups' voices have nothing to take up.
    const bool built = buildGroupRuntime(group, engine.sampleRate(), engine.retireQueue());
    engine.collectRetiredAfterPublish();
    return built;
}

bool rebuildGroupRuntime(Engine& engine, int slot, int groupIndex)
{
    Instrument* instrument = engine.slotInstrument(slot);
    Group* group = instrument ? instrument->group(groupIndex) : nullptr;
    return group && rebuildGroupRuntime(engine, *group);
}

void rebuildTempoSyncedGroups(Engine& engine, float songTempo)
{
    Multi& multi = engine.multi();
    for (int s = 0; s < kNumSlots; ++s) {
        Instrument* instrument = multi.instrument(s);
        if (!instrument)
            continue;
        // Every group keeps the tempo, so that one synced later starts from
        // the tempo in force rather than the one it was made at.
        for (int g = 0; g < instrument->numGroups; ++g) {
            Group* group = instrument->group(g);
            if (!group)
                continue;
            group->songTempo = songTempo;
            if (group->usesTempoSync())
                rebuildGroupRuntime(engine, s, g);
        }
    }
    engine.setGroupsTempo(songTempo);
}
