/*
 * Rewrites the settings of groups read from older patches so that the current model plays them
 * much as before. Filter, step modulator, effect order and intensity fix-ups act on elements by
 * their stored version, while the XSync and bypass fix-ups go by type and state alone. Where a
 * modulator is reset or gains a route, a copy of its routes is taken first and given to
 * recountSendTargets, so that the group's send counters stay right. The stored versions are left
 * as they are, so the filter and step pitch conversions must run only once on a group: a second
 * run would rescale or flip the values again.
 */
#include "Engine/Model/Group.h"

#include "Engine/Model/PatchValue.h"

#include <cmath>

// Conversions that bring groups read from older patches to the current model.

namespace {

// Zero counts as negative, which only affects the sign of a zero, because the callers multiply by
// a magnitude that is zero too.
float signOf(float intensity)
{
    return intensity > 0.0f ? 1.0f : -1.0f;
}

// Old modulation of several related values by one route: each value moves
// halfway along its old step and the route keeps the mean step.
void convertSeveralValues(float* const* values, int n, float& intensity, float factor)
{
    // The old step is intensity * (1 - p). With values 0.2 and 0.6, intensity 0.5 and factor 0.5,
    // the steps are 0.4 and 0.2, the values become 0.4 and 0.7, and the intensity becomes 0.3. The
    // factor must be 1/n to give the mean.
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) {
        const float p = *values[i];
        const float step = (1.0f - (1.0f - p) * (1.0f - intensity)) - p;
        sum += step;
        *values[i] = p + 0.5f * step;
    }
    // Written only after the loop, since every step is worked out from the old intensity.
    intensity = sum * factor;
}

bool isNoteSource(int source)
{
    // A range test: it relies on the note sources standing together in the enumeration, so a
    // source added between these two becomes a note source here.
    return source >= kSourceKeyPos && source <= kSourceRlsTrigCounter;
}

} // namespace

void convertFilterRoute(float& value, float& intensity, bool adjust, bool centred)
{
    const float v = value;
    const float amount = std::fabs(intensity) * (1.0f - v);
    const float hi = v + amount;
    // The range reaches equally far to both sides, so its centre is the value itself. Value 0.4
    // and intensity -0.5 give an amount of 0.3, a range from 0.1 to 0.7, an unchanged value and an
    // intensity of -0.3.
    if (centred) {
        const float lo = v - amount;
        if (adjust)
            value = lo + (hi - lo) * 0.5f;
        intensity = signOf(intensity) * (hi - lo) * 0.5f;
    } else {
        const float lo = v;
        // Value 0.4 and intensity 0.5 become value 0.7 and intensity 0.3. At full intensity the
        // value stays at 0.4 and the intensity becomes 0.6.
        if (adjust && intensity < 1.0f)
            value = hi;
        intensity = signOf(intensity) * (hi - lo);
    }
}

bool Group::convertOldFilterModulation()
{
    if (filter.type == kFilterNone || filter.version >= kPatchVersion070)
        return true;
    // Kept from before any conversion, because the first route that is not direct moves
    // filter.cutoff. With a cutoff of 0.4 a direct route of 0.5 becomes 0.3 wherever it stands in
    // the order; taken from a cutoff already moved to 0.7 it would become 0.15.
    const float cutoff = filter.cutoff;
    bool exact = true;
    int cutoffRoutes = 0;
    bool qDone = false;
    bool shiftDone = false;
    bool typeDone = false;
    bool bypassDone = false;

    // isDirect: the route's source rescales at once (LFO, step modulator,
    // pitch bend); keep: a note value whose routes stay as they are.
    auto convert = [&](ModulationRoute& route, bool isDirect, bool keep) {
        switch (route.target) {
        case kTargetFilterCutoff:
            if (isDirect) {
                route.intensity = signOf(route.intensity) * std::fabs(route.intensity) * (1.0f - cutoff);
            } else if (!keep) {
                // The cutoff can be moved for one route only. Later ones keep their intensity and
                // make the result approximate; the count runs on across internal and external
                // modulators.
                if (cutoffRoutes++ == 0)
                    convertFilterRoute(filter.cutoff, route.intensity, true, false);
                else
                    exact = false;
            }
            break;
        case kTargetFilterQ:
            // The resonance is converted for the first route only. The versatile filter spreads
            // one route over three resonances, which share a mean step and so can't be exact.
            if (qDone) {
                exact = false;
            } else if (filter.type == kFilterVersatile) {
                float* const values[3] = {&filter.resonance, &filter.resB, &filter.resC};
                convertSeveralValues(values, 3, route.intensity, 1.0f / 3.0f);
                exact = false;
            } else {
                convertFilterRoute(filter.resonance, route.intensity, true, true);
            }
            qDone = true;
            break;
        case kTargetVfShift:
            // The shift, type and bypass targets each stand for several values, so they are
            // approximate even with a single route. The flag keeps a second route from moving the
            // values again.
            if (!shiftDone) {
                float* const values[2] = {&filter.shiftB, &filter.shiftC};
                convertSeveralValues(values, 2, route.intensity, 0.5f);
            }
            shiftDone = true;
            exact = false;
            break;
        case kTargetVfType:
            if (!typeDone) {
                float* const values[3] = {&filter.typeA, &filter.typeB, &filter.typeC};
                convertSeveralValues(values, 3, route.intensity, 1.0f / 3.0f);
            }
            typeDone = true;
            exact = false;
            break;
        case kTargetVfBypass:
            if (!bypassDone) {
                float* const values[3] = {&filter.bypA, &filter.bypB, &filter.bypC};
                convertSeveralValues(values, 3, route.intensity, 1.0f / 3.0f);
            }
            bypassDone = true;
            exact = false;
            break;
        default:
            break;
        }
    };

    // Internal modulators go first, so where only one route can be converted, theirs is taken
    // before an external one.
    for (InternalModulator& m : internalModulators) {
        const bool direct = m.modulatorType == kModulatorLfo || m.modulatorType == kModulatorStep;
        const int n = m.activeRouteCount();
        for (int r = 0; r < n; ++r)
            convert(m.routes[r], direct, false);
    }
    for (ExternalModulator& m : externalModulators) {
        const bool direct = m.source == kSourcePitchBend;
        // Routes from note sources to the cutoff stay untouched and don't make the result
        // approximate; for the other targets this flag has no effect.
        const bool keep = isNoteSource(m.source);
        const int n = m.activeRouteCount();
        for (int r = 0; r < n; ++r)
            convert(m.routes[r], direct, keep);
    }
    return exact;
}

void Group::convertSyncModulators()
{
    for (int k = 0; k < kNumInternalModulators; ++k) {
        InternalModulator& sync = internalModulators[k];
        if (sync.modulatorType != kModulatorXSync)
            continue;
        const int a = sync.modIdx;
        // An index outside the table or pointing at the modulator itself hands nothing over; the
        // XSync modulator is reset all the same.
        if (a >= 0 && a < kNumInternalModulators && a != k) {
            InternalModulator& followed = internalModulators[a];
            const int n = followed.activeRouteCount();
            // The route goes behind the active ones: with two active routes it lands at index 2
            // and the count becomes 3. When the followed modulator is full, the route is not
            // handed over.
            if (n < kMaxModulationRoutes) {
                const ModulatorRoutes before = followed;
                followed.routes[n] = sync.routes[0];
                followed.routeCount = n + 1;
                recountSendTargets(before, followed);
            }
        }
        // The counters lose exactly the routes that go with the reset; the
        // one handed over was counted again above.
        const ModulatorRoutes before = sync;
        sync.setDefaults();
        recountSendTargets(before, sync);
    }
}

void Group::convertOldStepPitchRoutes()
{
    for (int i = 0; i < kNumInternalModulators; ++i) {
        const InternalModulator& step = internalModulators[i];
        if (step.modulatorType != kModulatorStep || step.step.elementVersion >= kPatchVersion070)
            continue;
        const int n = step.activeRouteCount();
        bool toPitch = false;
        for (int r = 0; r < n; ++r)
            toPitch = toPitch || step.routes[r].target == kTargetPitch;
        // Only a step modulator whose single active route goes to pitch qualifies; with a second
        // route, nothing aimed at its intensity is touched.
        if (!toPitch || n != 1)
            continue;
        auto flip = [i](ModulatorRoutes& m) {
            const int count = m.activeRouteCount();
            for (int r = 0; r < count; ++r) {
                // A route names one modulator, so it flips at most once in a call, even when
                // several step modulators qualify. An intensity of 0.3 becomes -0.3.
                if (m.routes[r].target == kTargetIntensity && m.routes[r].targetModIdx == i)
                    m.routes[r].intensity = -m.routes[r].intensity;
            }
        };
        for (int j = 0; j < kNumInternalModulators; ++j) {
            if (j != i)
                flip(internalModulators[j]);
        }
        for (ExternalModulator& m : externalModulators)
            flip(m);
    }
}

void Group::dropBypassedModules()
{
    const int kinds[] = {kInsertCompressor, kInsertInverter, kInsertLofi, kInsertShaper, kInsertStereo,
                         kInsertDistortion};
    // The entries must stand in the same order as kinds, since the loop pairs them by index; a new
    // insert needs a place in both arrays and a higher loop bound.
    const InsertSettingsHead* heads[] = {&compressor, &inverter, &lofi, &shaper, &stereo, &distortion};
    for (int i = 0; i < 6; ++i) {
        if (heads[i]->inChain() && heads[i]->bypass)
            removeInsertEffect(kinds[i]);
    }
    if (filter.type != kFilterNone && filter.bypass)
        removeInsertEffect(kInsertFilter);
    // Only internal modulators are reset; bypassed external ones keep their settings.
    for (InternalModulator& m : internalModulators) {
        if (m.inUse() && m.bypass) {
            const ModulatorRoutes before = m;
            m.setDefaults();
            recountSendTargets(before, m);
        }
    }
}

void Group::assignDefaultEffectOrder()
{
    // Places count from 1, because 0 and below mark an insert outside the chain. The filter comes
    // first if present, then the inserts in the order of the array below: filter, compressor and
    // shaper get 1, 2 and 3.
    int32_t place = 1;
    if (filter.type != kFilterNone) {
        if (filter.version > kPatchVersion050)
            return;
        filter.executionOrder = place++;
    }
    InsertSettingsHead* heads[] = {&lofi, &compressor, &inverter, &distortion, &shaper, &stereo};
    for (InsertSettingsHead* head : heads) {
        if (head->executionOrder <= 0)
            continue;
        // An element from a newer version ends the numbering; places given out before it stay as
        // assigned.
        if (head->version > kPatchVersion050)
            return;
        head->executionOrder = place++;
    }
}

void Group::fixModulatorIntensityTargets()
{
    // The multi-waveform LFO's run-time object takes its intensity as it is.
    constexpr int32_t kMultiLfoKind = 2;
    for (ExternalModulator& m : externalModulators) {
        // Requiring a modulator in use comes before route 0 is read below; only that route is
        // looked at.
        if (!m.enabled || !m.inUse() || m.elementVersion >= kPatchVersion080)
            continue;
        ModulationRoute& route = m.routes[0];
        if (route.target != kTargetIntensity)
            continue;
        // Note sources move whatever they aim at, so the kind is looked up for other sources only.
        // There every kind but the multi-waveform LFO moves, an answer of 0 included.
        if (isNoteSource(m.source) || targetModulatorKind(route) != kMultiLfoKind)
            route.target = kTargetIntensityUpper;
    }
}
