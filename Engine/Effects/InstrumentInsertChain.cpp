/*
 * Brings an instrument's insert effects in line with its settings, builds the absent ones and runs
 * them over the render block. On the Allocate path insertEffectsToBuild picks the kinds,
 * stageInsertEffects fills an unpublished stage and publishInstrumentEffects swaps it in; the
 * InPlace path goes straight to applyInsertSettings on the published objects. While rendering,
 * processInsertEffects reads execution order, bypass and output gains from those same objects, so
 * gains must be set before the block runs. Slots are indexed by insert kind, and the downcasts
 * depend on each slot holding the class of its kind.
 */
#include "Engine/Effects/InstrumentInsertChain.h"

#include "Engine/Effects/Inserts/CompressorEffect.h"
#include "Engine/Effects/Inserts/DistortionEffect.h"
#include "Engine/Effects/EffectModulation.h"
#include "Engine/Effects/EffectSettingsApply.h"
#include "Engine/Effects/Inserts/FilterEffect.h"
#include "Engine/Effects/Inserts/InsertEffectFactory.h"
#include "Engine/Effects/InstrumentSends.h"
#include "Engine/Effects/Inserts/LofiEffect.h"
#include "Engine/Effects/ModuleClasses.h"
#include "Engine/Effects/Inserts/ShaperEffect.h"
#include "Engine/Model/Instrument.h"

#include <memory>
#include <new>

namespace {

// The order in which the instrument keeps, sets up and applies its effects.
constexpr int kStorageOrder[kNumInsertEffects] = {kInsertLofi,     kInsertShaper, kInsertStereo,    kInsertCompressor,
                                                  kInsertInverter, kInsertFilter, kInsertDistortion};
// The order that decides which effect runs where two stand at one position.
constexpr int kPriorityOrder[kNumInsertEffects] = {kInsertCompressor, kInsertInverter, kInsertShaper,
                                                   kInsertLofi,       kInsertStereo,   kInsertDistortion,
                                                   kInsertFilter};

// Translates the model's insert numbering into the module kind the factory and the holders work
// with; a number outside the seven gives 0.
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

// The factory helper turns the run-time kind into a class and calls the lambda with it, so the
// holder constructs the concrete type. The nullptr passed along is the result for a kind without a
// class.
InsertEffect* build(ModuleHolder<Effect>& holder, int kind)
{
    const int32_t moduleKind = moduleKindOf(kind);
    return withInsertEffectClass<InsertEffect*>(moduleKind, nullptr, [&]<class EffectClass>() -> InsertEffect* {
        return holder.build<EffectClass>(moduleKind);
    });
}

// Only the filter can answer false, because its settings may call for a module that this kind of
// update may not or could not build. The other records are plain parameters and count as applied.
bool applySettings(const InstrumentEffectSettings& settings, int kind, InsertEffect& effect, EffectUpdate update)
{
    switch (kind) {
    case kInsertCompressor:
        applyTo(settings.compressor, static_cast<CompressorEffect&>(effect));
        break;
    case kInsertInverter:
        applyTo(settings.inverter, static_cast<InverterEffect&>(effect));
        break;
    case kInsertShaper:
        applyTo(settings.shaper, static_cast<ShaperEffect&>(effect));
        break;
    case kInsertFilter:
        return applyTo(settings.filterFx, static_cast<FilterEffect&>(effect), update);
    case kInsertLofi:
        applyTo(settings.lofi, static_cast<LofiEffect&>(effect));
        break;
    case kInsertStereo:
        applyTo(settings.stereo, static_cast<StereoEffect&>(effect));
        break;
    case kInsertDistortion:
        applyTo(settings.distortion, static_cast<DistortionEffect&>(effect));
        break;
    default:
        break;
    }
    return true;
}

// Positions are counted from 1, so an effect whose mExecutionOrder is 0 matches none and stays out
// of the chain.
bool runsAt(const InsertEffect& effect, int kind, int32_t position) noexcept
{
    if (effect.mExecutionOrder != position || effect.mBypass) {
        return false;
    }
    return kind != kInsertFilter || static_cast<const FilterEffect&>(effect).hasActiveModule();
}

} // namespace

// The range test comes before the array access; slot 0 belongs to no kind, which is why the array
// has one entry more than there are effects.
InsertEffect* instrumentInsertEffect(const Instrument& instrument, int kind) noexcept
{
    if (kind < kInsertCompressor || kind > kInsertDistortion) {
        return nullptr;
    }
    return static_cast<InsertEffect*>(instrument.effects().inserts[kind]);
}

FilterEffect* instrumentFilterEffect(const Instrument& instrument) noexcept
{
    return static_cast<FilterEffect*>(instrumentInsertEffect(instrument, kInsertFilter));
}

// Works in three passes whose order matters: setSampleRate resets an effect, so rates come before
// settings, and modulation inputs are cleared once the settings are in. An empty slot makes the
// result false but does not keep the other effects from being updated.
bool applyInsertSettings(Effect* const (&inserts)[kNumInsertEffects + 1], const InstrumentEffectSettings& settings,
                         float sampleRate, EffectUpdate update) noexcept
{
    bool complete = true;
    for (int kind : kStorageOrder) {
        if (auto* effect = static_cast<InsertEffect*>(inserts[kind])) {
            // Written as a negated comparison so that a NaN rate counts as unset, just like zero.
            // An effect that already has a rate keeps it and is not reset.
            if (!(effect->mSampleRate > 0.0f)) {
                effect->setSampleRate(sampleRate);
            }
        } else {
            complete = false;
        }
    }
    for (int kind : kStorageOrder) {
        if (auto* effect = static_cast<InsertEffect*>(inserts[kind])) {
            // The call stands to the left of && so that it still runs after an earlier failure;
            // the other way round, one false would leave the remaining effects on their old
            // settings.
            complete = applySettings(settings, kind, *effect, update) && complete;
        }
    }
    for (int kind : kStorageOrder) {
        if (auto* effect = static_cast<InsertEffect*>(inserts[kind])) {
            clearInsertModulation(*effect);
        }
    }
    return complete;
}

// With kinds 1..7, bit 0 stays clear and the largest result is 254 (all seven absent), so the mask
// fits the uint8_t of Instrument::unbuiltInserts. A missing compressor alone gives 1u << 1 = 2.
uint32_t insertEffectsToBuild(const Instrument& instrument, const FilterEffectSettings& filterFx) noexcept
{
    uint32_t toBuild = 0;
    for (int kind = kInsertCompressor; kind <= kInsertDistortion; ++kind) {
        const InsertEffect* present = instrumentInsertEffect(instrument, kind);
        if (!present ||
            (kind == kInsertFilter && filterModuleChanges(filterFx, static_cast<const FilterEffect&>(*present)))) {
            toBuild |= 1u << kind;
        }
    }
    return toBuild;
}

namespace {

// Builds, into the stage, the effects of the kinds in toBuild. False when
// one could not be built.
bool stageInsertEffects(uint32_t toBuild, InstrumentEffectStage& stage)
{
    bool complete = true;
    for (int kind : kStorageOrder) {
        if (toBuild & (1u << kind)) {
            // Building comes first in the expression, so one failed kind does not stop the later
            // ones from being tried.
            complete = build(stage.inserts[kind], kind) && complete;
        }
    }
    return complete;
}

// Publishes even when nothing has to be built, since the new set is also what carries changed
// settings to the render.
bool publishInsertEffects(ModelServices& services, Instrument& instrument, float sampleRate)
{
    // One copy serves both calls of insertEffectsToBuild, so the kinds chosen and the kinds
    // reported afterwards are judged against the same filter settings.
    const FilterEffectSettings filterFx = relaxedCopy(instrument.filterFx);
    std::unique_ptr<InstrumentEffectStage> stage(new (std::nothrow) InstrumentEffectStage);
    bool complete = false;
    if (stage) {
        const bool built = stageInsertEffects(insertEffectsToBuild(instrument, filterFx), *stage);
        // A partly filled stage is published too: the effects that were built go into use and the
        // result still reports the failure. The tempo is carried over from the current set, as
        // inserts have none of their own to bring.
        complete = publishInstrumentEffects(services, instrument, std::move(stage), sampleRate,
                                            instrument.effects().tempo) &&
                   built;
    }
    // Counted from the published set after the attempt, so it also covers the case where the stage
    // itself could not be allocated.
    instrument.unbuiltInserts = static_cast<uint8_t>(insertEffectsToBuild(instrument, filterFx));
    return complete;
}

} // namespace

// The InPlace branch passes a relaxed copy of the settings, so every effect is set from one
// record, and leaves Instrument::unbuiltInserts as it was.
bool updateInsertEffects(ModelServices& services, Instrument& instrument, float sampleRate, EffectUpdate update)
{
    if (update == EffectUpdate::InPlace) {
        return applyInsertSettings(instrument.effects().inserts, relaxedCopy(instrument), sampleRate, update);
    }
    return publishInsertEffects(services, instrument, sampleRate);
}

void processInsertEffects(Instrument& instrument, const AudioBlock& block) noexcept
{
    if (block.frames <= 0 || !instrument.hasActiveInsertEffects()) {
        return;
    }
    InsertEffect* effects[kNumInsertEffects];
    float gainLeft = 1.0f;
    float gainRight = 1.0f;
    // The gains are multiplied over all present effects, including those that will not run. If the
    // effect that ran last held 0.5 and another one runs last in this block, the product is still
    // 0.5 and moves to the new one.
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
    // At most one effect is taken per position, and an effect has a single position, so count
    // cannot exceed the array. An effect that loses its position to one earlier in kPriorityOrder
    // is skipped for the whole block.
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
        // The gains are left where they are, so the next block collects the same product again.
        return;
    }
    // The gains go to the effect that runs last, whichever one they were
    // handed to.
    for (InsertEffect* effect : effects) {
        if (effect) {
            effect->mGainLeft = effect->mGainRight = 1.0f;
        }
    }
    // This must follow the reset to unity above, which covers this effect as well. It leaves the
    // full product on one effect, so collecting it again in the next block gives the same value.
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

void setInsertChainGains(Instrument& instrument, float left, float right) noexcept
{
    const int last = instrument.lastActiveInsert();
    if (last == kInsertNone)
        return;
    for (int kind = kInsertCompressor; kind <= kInsertDistortion; ++kind)
        setInsertEffectOutputGains(instrument, kind, 1.0f, 1.0f);
    setInsertEffectOutputGains(instrument, last, left, right);
}

// Asks both the model's settings and the published object, since a filter just switched on in the
// settings may not have been built yet.
bool isMasterFilterActive(const Instrument& instrument) noexcept
{
    return instrument.filterFx.isActive() && instrument.effects().inserts[kInsertFilter] &&
           filterEffectModuleActive(instrument);
}
