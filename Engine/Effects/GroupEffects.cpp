/*
 * Builds a group's filter module and insert effects from its settings and later feeds changed
 * settings to the existing objects. The rebuild functions go through createDspModule and
 * createInsertEffect, which keep an object of the right kind and otherwise replace it, and then
 * apply a copy of the settings. For changes that need no new object, groupEffectShape condenses
 * the settings to what decides the objects' structure; when that equals the shape stored with the
 * published set, applyEffectSettingsInPlace can write the values directly. Settings are read with
 * relaxed loads because automation may store them at the same time.
 */
#include "Engine/Effects/GroupEffects.h"

#include "Engine/Effects/EffectSettingsApply.h"
#include "Engine/Effects/Inserts/InsertEffectFactory.h"
#include "Engine/Effects/ModuleClasses.h"
#include "Engine/Model/Group.h"

#include <algorithm>

namespace {

DspModule* buildModule(ModuleHolder<DspModule>& holder, int32_t kind)
{
    // The kind is a run-time number but build needs a type, so the lambda is instantiated per
    // module class and the dispatcher picks one. Null is the result for a kind without a class.
    return withDspModuleClass<DspModule*>(kind, nullptr,
                                          [&]<class Module>() -> DspModule* { return holder.build<Module>(kind); });
}

InsertEffect* buildInsert(ModuleHolder<Effect>& holder, int32_t kind)
{
    return withInsertEffectClass<InsertEffect*>(kind, nullptr, [&]<class EffectClass>() -> InsertEffect* {
        return holder.build<EffectClass>(kind);
    });
}

// EffectClass must be the class that belongs to kind, since the object is downcast without a
// check. The kind must also have a holder, because its index is used directly.
template <class Settings, class EffectClass>
bool rebuildInsert(ModuleHolder<Effect> (&holders)[kNumInsertEffects], float sampleRate, int32_t kind,
                   const Settings& settings)
{
    ModuleHolder<Effect>& holder = holders[groupInsertHolderIndex(kind)];
    bool changed = false;
    // An order of 0 or below means the insert is not in the chain. Asking for kind 0 empties the
    // holder, and that counts as success.
    if (settings.executionOrder <= 0) {
        createInsertEffect(holder, 0, sampleRate, changed);
        return true;
    }
    if (!createInsertEffect(holder, kind, sampleRate, changed)) {
        return false;
    }
    applyTo(settings, *static_cast<EffectClass*>(holder.object()));
    return true;
}

} // namespace

bool createDspModule(ModuleHolder<DspModule>& holder, int32_t kind, float sampleRate)
{
    // A matching module is kept together with its running state, so a settings change does not
    // restart the filter.
    if (holder.holdsObject() && holder.kind() == kind) {
        return true;
    }
    // The old module goes before the new kind is tried, so a failure below leaves the holder empty
    // and not with a module of the wrong kind.
    holder.clear();
    if (kind == kKindNone) {
        return true;
    }
    DspModule* module = buildModule(holder, kind);
    if (!module) {
        return false;
    }
    module->setSampleRate(sampleRate);
    module->mKind = static_cast<DspModuleKind>(kind);
    return true;
}

bool rebuildGroupFilter(const FilterSettings& settings, ModuleHolder<DspModule>& holder, float sampleRate)
{
    // Checked before the holder is touched, so an unsupported type leaves the present filter in
    // place.
    if (settings.type > kMaxFilterType) {
        return false;
    }
    if (!createDspModule(holder, moduleKindForFilterType(settings.type), sampleRate)) {
        return false;
    }
    if (holder.holdsObject()) {
        applyTo(settings, *holder.object());
    }
    return true;
}

bool rebuildGroupFilter(Group& group)
{
    return rebuildGroupFilter(relaxedCopy(group.filter), group.filterHolder, group.sampleRate);
}

bool createInsertEffect(ModuleHolder<Effect>& holder, int32_t kind, float sampleRate, bool& changed)
{
    changed = false;
    if (holder.holdsObject() && holder.kind() == kind) {
        return true;
    }
    // Unlike createDspModule, an unknown kind is refused before the holder is cleared, so the
    // present effect survives.
    if (kind != 0 && !isInsertEffectKind(kind)) {
        return false;
    }
    // Only the loss of an earlier object counts as a change. Building into an empty holder leaves
    // changed false, and a failed build after a removal returns false with changed true.
    if (holder.holdsObject()) {
        changed = true;
    }
    holder.clear();
    if (kind == 0) {
        return true;
    }
    InsertEffect* effect = buildInsert(holder, kind);
    if (!effect) {
        return false;
    }
    effect->setSampleRate(sampleRate);
    effect->mKind = static_cast<InsertModuleKind>(kind);
    return true;
}

// The model numbers its inserts from 1 and the holders from 0, hence the subtraction. Callers that
// index with the result must rule out -1 first.
int groupInsertHolderIndex(int32_t kind) noexcept
{
    switch (kind) {
    case kKindCompressor: return kInsertCompressor - 1;
    case kKindInverter: return kInsertInverter - 1;
    case kKindShaper: return kInsertShaper - 1;
    case kKindFilterEffect: return kInsertFilter - 1;
    case kKindLofi: return kInsertLofi - 1;
    case kKindStereo: return kInsertStereo - 1;
    case kKindDistortion: return kInsertDistortion - 1;
    default: return -1;
    }
}

bool rebuildGroupInsertChain(const Group& group, ModuleHolder<Effect> (&h)[kNumInsertEffects])
{
    // Automation stores the settings on the audio thread while they are read.
    const float rate = group.sampleRate;
    // The && chain stops at the first failure: inserts before it are already rebuilt and those
    // after it keep their old objects. The build order does not set the processing order, as each
    // effect goes to the holder fixed by its kind.
    return rebuildInsert<LofiSettings, LofiEffect>(h, rate, kKindLofi, relaxedCopy(group.lofi)) &&
           rebuildInsert<CompressorSettings, CompressorEffect>(h, rate, kKindCompressor,
                                                               relaxedCopy(group.compressor)) &&
           rebuildInsert<InverterSettings, InverterEffect>(h, rate, kKindInverter, relaxedCopy(group.inverter)) &&
           rebuildInsert<StereoSettings, StereoEffect>(h, rate, kKindStereo, relaxedCopy(group.stereo)) &&
           rebuildInsert<ShaperSettings, ShaperEffect>(h, rate, kKindShaper, relaxedCopy(group.shaper)) &&
           rebuildInsert<DistortionSettings, DistortionEffect>(h, rate, kKindDistortion,
                                                               relaxedCopy(group.distortion));
}

bool rebuildGroupInsertChain(Group& group)
{
    return rebuildGroupInsertChain(group, group.insertHolders);
}

InsertEffect* insertEffectIn(const ModuleHolder<Effect>& holder) noexcept
{
    // The holder is typed for the base class Effect, so the kind is what justifies the downcast.
    return isInsertEffectKind(holder.kind()) ? static_cast<InsertEffect*>(holder.object()) : nullptr;
}

namespace {

// Each insert record of the group with its module kind, in the order of the
// holders (Group::insertHolders).
template <class Visit>
void forEachInsertRecord(const Group& group, Visit&& visit)
{
    visit(kKindCompressor, group.compressor);
    visit(kKindInverter, group.inverter);
    visit(kKindShaper, group.shaper);
    visit(kKindLofi, group.lofi);
    visit(kKindStereo, group.stereo);
    visit(kKindDistortion, group.distortion);
}

// The settings into the set's insert of kind, when it holds one.
template <class EffectClass, class Settings>
void applyInsertInPlace(const GroupRuntimeSet& set, int32_t kind, const Settings& settings) noexcept
{
    auto* insert = static_cast<InsertEffect*>(set.inserts[groupInsertHolderIndex(kind)]);
    // Compares the object's own kind before the downcast; a slot that is empty or holds another
    // kind is skipped.
    if (insert && insert->mKind == kind)
        applyTo(settings, static_cast<EffectClass&>(*insert));
}

} // namespace

GroupEffectShape groupEffectShape(const Group& group) noexcept
{
    GroupEffectShape shape;
    const int32_t type = relaxedLoad(group.filter.type);
    // An unsupported type gets -1 here, matching the refusal in rebuildGroupFilter.
    shape.filterKind = type > kMaxFilterType ? -1 : moduleKindForFilterType(type);
    shape.filterOrder = relaxedLoad(group.filter.executionOrder);
    shape.filterBypass = relaxedLoad(group.filter.bypass);
    forEachInsertRecord(group, [&shape](int32_t kind, const InsertSettingsHead& head) {
        const int h = groupInsertHolderIndex(kind);
        // Negative orders are folded to 0 because rebuildInsert treats both as out of the chain;
        // going from -1 to 0 must not look like a new shape.
        shape.insertOrders[h] = std::max<int32_t>(relaxedLoad(head.executionOrder), 0);
        shape.insertBypasses[h] = relaxedLoad(head.bypass);
    });
    shape.sampleRate = group.sampleRate;
    return shape;
}

bool effectsTakeSettingsInPlace(const Group& group) noexcept
{
    const GroupRuntimeSet& set = group.runtime();
    // Order, bypass, filter kind and sample rate are part of the shape, so changing one of them
    // calls for a rebuild, while a new compressor threshold does not.
    return set.effectsBuilt && set.effectShape == groupEffectShape(group);
}

void applyEffectSettingsInPlace(const Group& group, const GroupRuntimeSet& set, GroupParts parts) noexcept
{
    // parts is a bit mask, so one call can update the filter, the inserts, both or neither.
    if ((parts & kGroupFilter) && set.filter)
        applyTo(relaxedCopy(group.filter), *set.filter);
    if (!(parts & kGroupInserts))
        return;
    applyInsertInPlace<CompressorEffect>(set, kKindCompressor, relaxedCopy(group.compressor));
    applyInsertInPlace<InverterEffect>(set, kKindInverter, relaxedCopy(group.inverter));
    applyInsertInPlace<ShaperEffect>(set, kKindShaper, relaxedCopy(group.shaper));
    applyInsertInPlace<LofiEffect>(set, kKindLofi, relaxedCopy(group.lofi));
    applyInsertInPlace<StereoEffect>(set, kKindStereo, relaxedCopy(group.stereo));
    applyInsertInPlace<DistortionEffect>(set, kKindDistortion, relaxedCopy(group.distortion));
}
