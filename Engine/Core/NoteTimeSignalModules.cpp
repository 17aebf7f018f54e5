/*
 * Carries a note value into the signal module its target names: the voice's filter, or an insert
 * found by kind. applySignalModuleRecord takes the caller's per-note copy of the module's
 * settings, changes the targeted fields with the modulation rules and hands the whole copy to the
 * module. Later records on the same module build on that copy, and the group's own settings are
 * never written.
 */
#include "Engine/Core/NoteTimeSignalModules.h"

#include "Engine/Core/NoteTimeModulation.h"
#include "Engine/Effects/Filters/DspModule.h"
#include "Engine/Effects/Effect.h"
#include "Engine/Effects/EffectSettingsApply.h"
#include "Engine/Effects/Inserts/DistortionEffect.h"
#include "Engine/Effects/Inserts/LofiEffect.h"
#include "Engine/Effects/Inserts/ShaperEffect.h"
#include "Engine/Model/Group.h"
#include "Engine/Render/Voice.h"

#include <algorithm>

namespace {

constexpr int kEqTargets = 9; // frequency, bandwidth and gain of three bands
// Inclusive end of the equaliser range. The range test and the index arithmetic need nine
// consecutive targets, band by band, each as frequency, bandwidth, gain.
constexpr int kTargetEqLast = kTargetEqFreq1 + kEqTargets - 1;
// The lo-fi ranges that its targets move within.
constexpr float kLofiMinBits = 1.0f;
// A span is the range's top less its minimum: 1 + 15 gives 16 bits, 50 + 15950 gives 16000.
constexpr float kLofiBitsSpan = 15.0f;
constexpr float kLofiMinDownSample = 50.0f;
constexpr float kLofiDownSampleSpan = 15950.0f;

// Answers the first insert of the kind, skipping empty slots, or null. Callers downcast the result
// on the strength of this mKind match.
InsertEffect* insertOfKind(const Voice& voice, int32_t kind) noexcept
{
    for (Effect* effect : voice.insertEffects)
        if (effect && static_cast<InsertEffect*>(effect)->mKind == kind)
            return static_cast<InsertEffect*>(effect);
    return nullptr;
}

template <class Settings>
Settings& copyOnce(std::optional<Settings>& copy, const Settings& from) noexcept
{
    // Later calls ignore from and return the copy as earlier records left it; copying again would
    // lose their changes.
    if (!copy)
        copy.emplace(from);
    return *copy;
}

void modulateEqualiser(FilterSettings& f, int target, float v, float i) noexcept
{
    // Target kTargetEqFreq1 + 5 gives index 5: band 1 (5 / 3), case 2 (5 % 3), so the second
    // band's gain.
    const int index = target - kTargetEqFreq1;
    EqBand& band = f.bands[index / 3];
    switch (index % 3) {
    // Only the frequency has a floor: a result below zero becomes 0.
    case 0: band.freq = std::max(cubeRule(band.freq, v, i), 0.0f); break;
    case 1: band.bandWidth = spanRule(band.bandWidth, v, i); break;
    default: band.gain = cubeRule(band.gain, v, i); break;
    }
}

void modulateVersatile(FilterSettings& f, int target, float v, float i) noexcept
{
    switch (target) {
    case kTargetVfShift:
        f.shiftB = spanRule(f.shiftB, v, i);
        f.shiftC = spanRule(f.shiftC, v, i);
        break;
    case kTargetVfType:
        f.typeA = spanRule(f.typeA, v, i);
        f.typeB = spanRule(f.typeB, v, i);
        f.typeC = spanRule(f.typeC, v, i);
        break;
    // The caller lets through only the range from shift to bypass, so whatever is left counts as
    // bypass.
    default:
        f.bypA = spanRule(f.bypA, v, i);
        f.bypB = spanRule(f.bypB, v, i);
        f.bypC = spanRule(f.bypC, v, i);
        break;
    }
}

void modulateLofi(LofiSettings& s, int target, float v, float i) noexcept
{
    switch (target) {
    case kTargetBitdepth:
        // The rule works on the fraction of the range, then the result is scaled back: 8.5 bits is
        // 7.5 / 15 = 0.5, and a rule result of 0.75 gives 1 + 15 * 0.75 = 12.25 bits.
        s.bits = kLofiMinBits + kLofiBitsSpan * spanRule((s.bits - kLofiMinBits) / kLofiBitsSpan, v, i);
        break;
    case kTargetDownsample:
        s.downSample = kLofiMinDownSample +
                       kLofiDownSampleSpan * spanRule((s.downSample - kLofiMinDownSample) / kLofiDownSampleSpan, v, i);
        break;
    default: s.noiseLevel = spanRule(s.noiseLevel, v, i); break;
    }
}

} // namespace

bool applySignalModuleRecord(Voice& voice, const Group& group, const NoteTimeModulation& record, float v,
                             float cutoff, float resonance, SignalModuleSettings& settings) noexcept
{
    const int target = record.target;
    const float i = record.intensity;
    const bool equaliser = target >= kTargetEqFreq1 && target <= kTargetEqLast;
    const bool versatile = target >= kTargetVfShift && target <= kTargetVfBypass;
    if (equaliser || versatile) {
        DspModule* filter = voice.filter;
        // A filter of the wrong sort still answers true, since the target belongs here, and no
        // copy is made.
        if (!filter || (equaliser ? !filter->mIsEqualiser : filter->mKind != kKindVersatile))
            return true;
        FilterSettings& f = copyOnce(settings.filter, group.filter);
        if (equaliser)
            modulateEqualiser(f, target, v, i);
        else
            modulateVersatile(f, target, v, i);
        // The copy began with the group's cutoff and resonance; without these lines applyTo would
        // receive those instead of the note's.
        f.cutoff = cutoff;
        f.resonance = resonance;
        applyTo(f, *filter);
        return true;
    }
    switch (target) {
    case kTargetDistortionIntensity:
        if (auto* effect = insertOfKind(voice, kKindDistortion)) {
            DistortionSettings& s = copyOnce(settings.distortion, group.distortion);
            s.drive = spanRule(s.drive, v, i);
            applyTo(s, static_cast<DistortionEffect&>(*effect));
        }
        return true;
    case kTargetStereoSpreadIntensity:
        if (auto* effect = insertOfKind(voice, kKindStereo)) {
            StereoSettings& s = copyOnce(settings.stereo, group.stereo);
            s.spread = spanRule(s.spread, v, i);
            applyTo(s, static_cast<StereoEffect&>(*effect));
        }
        return true;
    case kTargetShaper:
        if (auto* effect = insertOfKind(voice, kKindShaper)) {
            ShaperSettings& s = copyOnce(settings.shaper, group.shaper);
            s.shape = spanRule(s.shape, v, i);
            applyTo(s, static_cast<ShaperEffect&>(*effect));
        }
        return true;
    case kTargetBitdepth:
    case kTargetDownsample:
    case kTargetNoiselevel:
        if (auto* effect = insertOfKind(voice, kKindLofi)) {
            LofiSettings& s = copyOnce(settings.lofi, group.lofi);
            modulateLofi(s, target, v, i);
            applyTo(s, static_cast<LofiEffect&>(*effect));
        }
        return true;
    default:
        // Nothing was touched: the target belongs to none of these modules.
        return false;
    }
}
