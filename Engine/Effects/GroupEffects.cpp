#include "Engine/Effects/GroupEffects.h"

#include "Engine/Effects/CompressorEffect.h"
#include "Engine/Effects/DistortionEffect.h"
#include "Engine/Effects/EffectSettingsApply.h"
#include "Engine/Effects/EqualiserFilter.h"
#include "Engine/Effects/FilterEffect.h"
#include "Engine/Effects/FourPoleFilters.h"
#include "Engine/Effects/InsertEffectFactory.h"
#include "Engine/Effects/LofiEffect.h"
#include "Engine/Effects/Lp6PoleFilter.h"
#include "Engine/Effects/OnePoleFilters.h"
#include "Engine/Effects/PhaserFilter.h"
#include "Engine/Effects/SampleAndHoldFilter.h"
#include "Engine/Effects/ShaperEffect.h"
#include "Engine/Effects/TwoPoleFilters.h"
#include "Engine/Effects/VersatileFilter.h"
#include "Engine/Effects/VowelFilters.h"
#include "Engine/Model/Group.h"

namespace {

DspModule* buildModule(ModuleHolder<DspModule>& holder, int32_t kind)
{
    switch (kind) {
    case kKindLp1Pole: return holder.build<Lp1PoleFilter>(kind);
    case kKindHp1Pole: return holder.build<Hp1PoleFilter>(kind);
    case kKindHp2Pole: return holder.build<Hp2PoleFilter>(kind);
    case kKindLp2Pole: return holder.build<Lp2PoleFilter>(kind);
    case kKindBp2Pole: return holder.build<Bp2PoleFilter>(kind);
    case kKindBp4Pole: return holder.build<Bp4PoleFilter>(kind);
    case kKindBr4Pole: return holder.build<Br4PoleFilter>(kind);
    case kKindLp4Pole: return holder.build<Lp4PoleFilter>(kind);
    case kKindHp4Pole: return holder.build<Hp4PoleFilter>(kind);
    case kKindPhaser: return holder.build<PhaserFilter>(kind);
    case kKindVowelA: return holder.build<VowelAFilter>(kind);
    case kKindVowelB: return holder.build<VowelBFilter>(kind);
    case kKindSampleAndHold: return holder.build<SampleAndHoldFilter>(kind);
    case kKindVersatile: return holder.build<VersatileFilter>(kind);
    case kKindLp6Pole: return holder.build<Lp6PoleFilter>(kind);
    case kKindEq1Band: return holder.build<Eq1BandFilter>(kind);
    case kKindEq2Band: return holder.build<Eq2BandFilter>(kind);
    case kKindEq3Band: return holder.build<Eq3BandFilter>(kind);
    default: return nullptr;
    }
}

InsertEffect* buildInsert(ModuleHolder<Effect>& holder, int32_t kind)
{
    switch (kind) {
    case kKindDistortion: return holder.build<DistortionEffect>(kind);
    case kKindLofi: return holder.build<LofiEffect>(kind);
    case kKindCompressor: return holder.build<CompressorEffect>(kind);
    case kKindFilterEffect: return holder.build<FilterEffect>(kind);
    case kKindShaper: return holder.build<ShaperEffect>(kind);
    case kKindStereo: return holder.build<StereoEffect>(kind);
    case kKindInverter: return holder.build<InverterEffect>(kind);
    default: return nullptr;
    }
}

template <class Settings, class EffectClass>
bool rebuildInsert(Group& group, int32_t kind, const Settings& settings)
{
    ModuleHolder<Effect>& holder = group.insertHolders[groupInsertHolderIndex(kind)];
    bool changed = false;
    if (settings.executionOrder <= 0) {
        createInsertEffect(holder, 0, group.sampleRate, changed);
        return true;
    }
    if (!createInsertEffect(holder, kind, group.sampleRate, changed)) {
        return false;
    }
    applyTo(settings, *static_cast<EffectClass*>(holder.object()));
    return true;
}

} // namespace

bool createDspModule(ModuleHolder<DspModule>& holder, int32_t kind, float sampleRate)
{
    if (holder.holdsObject() && holder.kind() == kind) {
        return true;
    }
    holder.clear();
    if (kind == kKindNone) {
        return true;
    }
    DspModule* module = buildModule(holder, kind);
    if (!module) {
        return false;
    }
    module->setSampleRate(sampleRate);
    module->mKind = kind;
    return true;
}

bool rebuildGroupFilter(const FilterSettings& settings, ModuleHolder<DspModule>& holder, float sampleRate)
{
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
    return rebuildGroupFilter(group.filter, group.filterHolder, group.sampleRate);
}

bool createInsertEffect(ModuleHolder<Effect>& holder, int32_t kind, float sampleRate, bool& changed)
{
    changed = false;
    if (holder.holdsObject() && holder.kind() == kind) {
        return true;
    }
    if (kind != 0 && !isInsertEffectKind(kind)) {
        return false;
    }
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
    effect->mKind = kind;
    return true;
}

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

bool rebuildGroupInsertChain(Group& group)
{
    return rebuildInsert<LofiSettings, LofiEffect>(group, kKindLofi, group.lofi) &&
           rebuildInsert<CompressorSettings, CompressorEffect>(group, kKindCompressor, group.compressor) &&
           rebuildInsert<InverterSettings, InverterEffect>(group, kKindInverter, group.inverter) &&
           rebuildInsert<StereoSettings, StereoEffect>(group, kKindStereo, group.stereo) &&
           rebuildInsert<ShaperSettings, ShaperEffect>(group, kKindShaper, group.shaper) &&
           rebuildInsert<DistortionSettings, DistortionEffect>(group, kKindDistortion, group.distortion);
}

void applyGroupEffectsSampleRate(Group& group)
{
    if (DspModule* module = group.filterHolder.object()) {
        module->setSampleRateValue(group.sampleRate);
    }
    for (auto& holder : group.insertHolders) {
        if (Effect* effect = holder.object()) {
            effect->setSampleRateValue(group.sampleRate);
        }
    }
}

InsertEffect* insertEffectIn(const ModuleHolder<Effect>& holder) noexcept
{
    return isInsertEffectKind(holder.kind()) ? static_cast<InsertEffect*>(holder.object()) : nullptr;
}
