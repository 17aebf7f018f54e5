/*
 * Carries settings records into running effects and filter modules. An insert's record first gives
 * its head and then its parameters through the effect's configure; a filter record goes to the
 * setters of the module kind it asks for. The filter effect needs a further step, since a new
 * filter type may call for another module: filterModuleChanges detects that, and an update that
 * must not allocate stops there.
 */
#include "Engine/Effects/EffectSettingsApply.h"

#include "Engine/Effects/Inserts/CompressorEffect.h"
#include "Engine/Effects/Inserts/DistortionEffect.h"
#include "Engine/Effects/Filters/EqualiserFilter.h"
#include "Engine/Effects/Inserts/FilterEffect.h"
#include "Engine/Effects/Inserts/LofiEffect.h"
#include "Engine/Effects/Filters/SampleAndHoldFilter.h"
#include "Engine/Effects/Inserts/ShaperEffect.h"
#include "Engine/Effects/Filters/VersatileFilter.h"

#include <cmath>

namespace {

void applyHead(const InsertSettingsHead& head, InsertEffect& effect) noexcept
{
    effect.setHead(head.executionOrder, head.outLevel, head.bypass);
}

} // namespace

void applyTo(const FilterSettings& settings, DspModule& module) noexcept
{
    // This match is what makes the static_casts below valid, since the type then fixes the class
    // of the module.
    if (module.mKind != moduleKindForFilterType(settings.type)) {
        return;
    }
    switch (settings.type) {
    case kFilterEq1Band:
    case kFilterEq2Band:
    case kFilterEq3Band: {
        auto& eq = static_cast<EqualiserFilter&>(module);
        // Bounded by the module's own band count, so settings of bands it lacks are not read.
        for (int32_t b = 0; b < eq.mBandCount; ++b) {
            const EqBand& band = settings.bands[b];
            eq.setBand(b, band.freq, band.bandWidth, band.gain);
        }
        break;
    }
    case kFilterVersatile: {
        auto& f = static_cast<VersatileFilter&>(module);
        f.updateCoefficients(settings.cutoff, settings.resonance);
        f.setShiftB(settings.shiftB);
        f.setShiftC(settings.shiftC);
        f.setStageResonance(VersatileFilter::kStageB, settings.resB);
        f.setStageResonance(VersatileFilter::kStageC, settings.resC);
        f.setStageType(VersatileFilter::kStageA, settings.typeA);
        f.setStageType(VersatileFilter::kStageB, settings.typeB);
        f.setStageType(VersatileFilter::kStageC, settings.typeC);
        f.setStageAmount(VersatileFilter::kStageA, settings.bypA);
        f.setStageAmount(VersatileFilter::kStageB, settings.bypB);
        f.setStageAmount(VersatileFilter::kStageC, settings.bypC);
        f.setOutputLevel(settings.gain);
        break;
    }
    default:
        if (module.mKind == kKindSampleAndHold) {
            // The hold factor travels in the settings' spare float, which no
            // patch element carries; unset it selects the default hold.
            static_cast<SampleAndHoldFilter&>(module).setHoldFactor(settings.spare);
        }
        module.updateCoefficients(settings.cutoff, settings.resonance);
        break;
    }
    module.mExecutionOrder = settings.executionOrder;
    module.mBypass = settings.bypass;
}

bool filterModuleChanges(const FilterEffectSettings& block, const FilterEffect& effect) noexcept
{
    if (block.executionOrder <= 0) {
        return false;
    }
    const int32_t kind = moduleKindForFilterType(block.filter.type);
    const DspModule* current = effect.module();
    // No module and a type without a module kind both count as 0, so an empty effect asked for
    // nothing reports no change.
    return (current ? current->mKind : 0) != (isDspModuleKind(kind) ? kind : 0);
}

bool applyTo(const FilterEffectSettings& block, FilterEffect& effect, EffectUpdate update) noexcept
{
    const int32_t type = block.filter.type;
    // Type none at order 3 stores 0, which takes the effect out of the chain; an order of 0 or
    // below is stored unchanged.
    effect.mExecutionOrder = type == kFilterNone && block.executionOrder > 0 ? 0 : block.executionOrder;
    effect.mOutLevel = block.outLevel;
    effect.mBypass = block.bypass;
    // Tests the record's order, not the stored one: type none at order 3 goes on to setModuleKind
    // although the effect now has order 0.
    if (block.executionOrder <= 0) {
        return true;
    }
    // By now the head is in place, so a refused update still changes order, level and bypass while
    // the module keeps its former settings.
    if (update == EffectUpdate::InPlace && filterModuleChanges(block, effect)) {
        return false;
    }
    const bool built = effect.setModuleKind(moduleKindForFilterType(type));
    // A failed build may leave no module or one of another kind; the check here covers the first
    // and applyTo's kind test the second.
    if (DspModule* module = effect.module()) {
        applyTo(block.filter, *module);
    }
    return built;
}

void applyTo(const CompressorSettings& settings, CompressorEffect& effect) noexcept
{
    applyHead(settings, effect);
    effect.configure(settings.threshold, settings.ratio, settings.attack, settings.release,
                     settings.stereoLink ? CompressorEffect::kLinked : CompressorEffect::kUnlinked,
                     static_cast<CompressorEffect::Model>(settings.model));
}

void applyTo(const InverterSettings& settings, InverterEffect& effect) noexcept
{
    applyHead(settings, effect);
    // The two switches are independent and travel as one mask, so a record may ask for both at
    // once.
    effect.configure((settings.phase ? InverterEffect::kInvertPolarity : InverterEffect::kNoSwitch) |
                     (settings.panorama ? InverterEffect::kSwapChannels : InverterEffect::kNoSwitch));
}

void applyTo(const LofiSettings& settings, LofiEffect& effect) noexcept
{
    applyHead(settings, effect);
    effect.configure(settings.bits, settings.downSample, settings.noiseLevel, settings.noiseColor);
}

void applyTo(const ShaperSettings& settings, ShaperEffect& effect) noexcept
{
    applyHead(settings, effect);
    effect.configure(settings.shape);
}

void applyTo(const StereoSettings& settings, StereoEffect& effect) noexcept
{
    applyHead(settings, effect);
    effect.configure(settings.spread);
}

void applyTo(const DistortionSettings& settings, DistortionEffect& effect) noexcept
{
    applyHead(settings, effect);
    effect.configure(settings.drive, settings.damping, static_cast<DistortionEffect::Type>(settings.type));
}
