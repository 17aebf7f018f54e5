#include "Engine/Effects/InstrumentInsertChain.h"

#include "Engine/Effects/CompressorEffect.h"
#include "Engine/Effects/DistortionEffect.h"
#include "Engine/Effects/EffectModulation.h"
#include "Engine/Effects/EffectSettingsApply.h"
#include "Engine/Effects/FilterEffect.h"
#include "Engine/Effects/InsertEffectFactory.h"
#include "Engine/Effects/LofiEffect.h"
#include "Engine/Effects/ModuleClasses.h"
#include "Engine/Effects/ShaperEffect.h"
#include "Engine/Model/Instrument.h"

namespace {

// The order in which the instrument keeps, sets up and applies its effects.
constexpr int kStorageOrder[kNumInsertEffects] = {kInsertLofi,     kInsertShaper, kInsertStereo,    kInsertCompressor,
                                                  kInsertInverter, kInsertFilter, kInsertDistortion};
// The order that decides which effect runs where two stand at one position.
constexpr int kPriorityOrder[kNumInsertEffects] = {kInsertCompressor, kInsertInverter, kInsertShaper,
                                                   kInsertLofi,       kInsertStereo,   kInsertDistortion,
                                                   kInsertFilter};

int32_t moduleKindOf(int kind) noexcept
{
    switch (kind) {
    case kInsertCompressor: return kKindCompressor;
    case kInsertInverter: return kKindInverter;
    case kInsertShaper: return kKindShaper;
    case kInsertFilter: return kKindFilterEffect;
    case kInsertLofi: return kKindLofi;
    case kInsertStereo: return kKindStereo;
    case kInsertDistortion: return kKindDistortion;
    default: return 0;
    }
}

InsertEffect* build(ModuleHolder<Effect>& holder, int kind)
{
    const int32_t moduleKind = moduleKindOf(kind);
    return withInsertEffectClass<InsertEffect*>(moduleKind, nullptr, [&]<class EffectClass>() -> InsertEffect* {
        return holder.build<EffectClass>(moduleKind);
    });
}

bool applySettings(Instrument& instrument, int kind, InsertEffect& effect, EffectUpdate update)
{
    switch (kind) {
    case kInsertCompressor:
        applyTo(instrument.compressor, static_cast<CompressorEffect&>(effect));
        break;
    case kInsertInverter:
        applyTo(instrument.inverter, static_cast<InverterEffect&>(effect));
        break;
    case kInsertShaper:
        applyTo(instrument.shaper, static_cast<ShaperEffect&>(effect));
        break;
    case kInsertFilter:
        return applyTo(instrument.filterFx, static_cast<FilterEffect&>(effect), update);
    case kInsertLofi:
        applyTo(instrument.lofi, static_cast<LofiEffect&>(effect));
        break;
    case kInsertStereo:
        applyTo(instrument.stereo, static_cast<StereoEffect&>(effect));
        break;
    case kInsertDistortion:
        applyTo(instrument.distortion, static_cast<DistortionEffect&>(effect));
        break;
    default:
        break;
    }
    return true;
}

bool runsAt(const InsertEffect& effect, int kind, int32_t position) noexcept
{
    if (effect.mExecutionOrder != position || effect.mBypass) {
        return false;
    }
    return kind != kInsertFilter || static_cast<const FilterEffect&>(effect).hasActiveModule();
}

} // namespace

InsertEffect* instrumentInsertEffect(const Instrument& instrument, int kind) noexcept
{
    ModuleHolder<Effect>* holder = const_cast<Instrument&>(instrument).insertEffect(kind);
    if (!holder || !holder->holdsObject() || holder->kind() != moduleKindOf(kind)) {
        return nullptr;
    }
    return static_cast<InsertEffect*>(holder->object());
}

FilterEffect* instrumentFilterEffect(const Instrument& instrument) noexcept
{
    return static_cast<FilterEffect*>(instrumentInsertEffect(instrument, kInsertFilter));
}

bool ensureInsertEffects(Instrument& instrument)
{
    bool complete = true;
    for (int kind : kStorageOrder) {
        ModuleHolder<Effect>* holder = instrument.insertEffect(kind);
        if (!instrumentInsertEffect(instrument, kind) && !build(*holder, kind)) {
            complete = false;
        }
    }
    return complete;
}

bool updateInsertEffects(Instrument& instrument, float sampleRate, EffectUpdate update)
{
    bool complete = update == EffectUpdate::InPlace || ensureInsertEffects(instrument);
    for (int kind : kStorageOrder) {
        if (InsertEffect* effect = instrumentInsertEffect(instrument, kind)) {
            if (!(effect->mSampleRate > 0.0f)) {
                effect->setSampleRate(sampleRate);
            }
        }
    }
    for (int kind : kStorageOrder) {
        if (InsertEffect* effect = instrumentInsertEffect(instrument, kind)) {
            complete = applySettings(instrument, kind, *effect, update) && complete;
        }
    }
    for (int kind : kStorageOrder) {
        if (InsertEffect* effect = instrumentInsertEffect(instrument, kind)) {
            clearInsertModulation(*effect);
        }
    }
    return complete;
}

void processInsertEffects(Instrument& instrument, const AudioBlock& block) noexcept
{
    if (block.frames <= 0 || !instrument.hasActiveInsertEffects()) {
        return;
    }
    InsertEffect* effects[kNumInsertEffects];
    float gainLeft = 1.0f;
    float gainRight = 1.0f;
    for (int i = 0; i < kNumInsertEffects; ++i) {
        InsertEffect* effect = instrumentInsertEffect(instrument, kPriorityOrder[i]);
        effects[i] = effect;
        if (effect) {
            gainLeft *= effect->mGainLeft;
            gainRight *= effect->mGainRight;
        }
    }
    InsertEffect* running[kNumInsertEffects];
    int count = 0;
    for (int32_t position = 1; position <= kNumInsertEffects; ++position) {
        for (int i = 0; i < kNumInsertEffects; ++i) {
            if (effects[i] && runsAt(*effects[i], kPriorityOrder[i], position)) {
                running[count++] = effects[i];
                break;
            }
        }
    }
    if (count == 0) {
        // Nothing runs although the instrument counts as having an active
        // effect: its output gains still belong to the signal.
        if (gainLeft != 1.0f || gainRight != 1.0f) {
            for (int32_t i = 0; i < block.frames; ++i) {
                block.left[i] *= gainLeft;
            }
            if (block.right) {
                for (int32_t i = 0; i < block.frames; ++i) {
                    block.right[i] *= gainRight;
                }
            }
        }
        return;
    }
    // The gains go to the effect that runs last, whichever one they were
    // handed to.
    for (InsertEffect* effect : effects) {
        if (effect) {
            effect->mGainLeft = effect->mGainRight = 1.0f;
        }
    }
    running[count - 1]->mGainLeft = gainLeft;
    running[count - 1]->mGainRight = gainRight;
    for (int i = 0; i < count; ++i) {
        running[i]->process(block);
    }
}

void setInsertEffectOutputGains(Instrument& instrument, int kind, float left, float right) noexcept
{
    if (InsertEffect* effect = instrumentInsertEffect(instrument, kind)) {
        effect->mGainLeft = left;
        effect->mGainRight = right;
    }
}

bool filterEffectModuleActive(const Instrument& instrument) noexcept
{
    const FilterEffect* effect = instrumentFilterEffect(instrument);
    return effect && effect->hasActiveModule();
}
