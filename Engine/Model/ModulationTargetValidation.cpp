/*
 * Drops modulation routes whose target cannot act with the group's current filter, grain mode,
 * inserts, sends or internal modulators. Each modulator's route list goes through pruneRoutes,
 * which has routeValid judge every active route against the group. A modulator left without a
 * valid route is reset, and since that can strand routes aimed at it, the whole pass repeats until
 * none is reset. Send-target counts are corrected after each altered list, while the group is
 * rebuilt once, after the last pass.
 */
#include "Engine/Model/Group.h"
#include "Engine/Model/ModelServices.h"

// Which modulation routes a group's set-up can serve.

namespace {

struct SendsAvailable {
    bool delay;
    bool chorus;
    bool flanger;
    bool phaser;
    bool reverb;
};

// An execution order of 0 or less means the effect is not in the chain, so routes to its
// parameters are invalid.
bool inserted(const InsertSettingsHead& insert) { return insert.executionOrder > 0; }

// The modulator a route to another modulator's parameter names; null for
// an index outside the table.
const InternalModulator* targetModulator(const Group& group, const ModulationRoute& route)
{
    return route.targetModIdx >= 0 && route.targetModIdx < kNumInternalModulators
               ? &group.internalModulators[route.targetModIdx]
               : nullptr;
}

bool isEnvelopeOf(const InternalModulator* m, int envelopeType)
{
    return m && m->modulatorType == kModulatorEnvelope && m->envelope.envelopeType == envelopeType;
}

bool routeValid(const Group& group, const ModulationRoute& route, const SendsAvailable& sends)
{
    constexpr int kFirstEqTarget = 15;
    constexpr int kFirstEq2Target = 18;
    constexpr int kFirstEq3Target = 21;
    constexpr int kLastEqTarget = 23;
    constexpr int kAhdsrLast = 46;
    constexpr int kDbdLast = 49;
    constexpr int kKx9Last = 65;
    const int target = route.target;
    const int32_t filter = group.filter.type;
    const int32_t grain = group.grain.type;
    // Targets up to kTargetPitch and those beyond kTargetLast pass unchecked, so an out-of-range
    // number is kept rather than pruned.
    if (target <= kTargetPitch || target > kTargetLast)
        return true;
    switch (target) {
    case kTargetFilterCutoff:
    case kTargetFilterQ:
        return filter >= 1 && filter <= kFilterVersatile;
    case kTargetFormantShift:
        return grain == kGrainToneMachine;
    case kTargetGrainSize:
        return grain == kGrainTimeMachine;
    case kTargetGrainSpeed:
        return grain == kGrainToneMachine || grain == kGrainTimeMachine || grain == kGrainTimeMachine2;
    case kTargetLoopStart:
    case kTargetLoopLength:
    case kTargetPlayPos:
    case kTargetPlayDirection:
        return grain == kGrainSampler;
    case kTargetIntensity:
    case kTargetIntensityUpper: {
        const InternalModulator* m = targetModulator(group, route);
        // The range test relies on the order of the modulator type numbers: a new type placed
        // between these two would be accepted as well.
        return m && m->modulatorType >= kModulatorLfo && m->modulatorType <= kModulatorStep;
    }
    case kTargetFrequency: {
        const InternalModulator* m = targetModulator(group, route);
        return m && (m->modulatorType == kModulatorLfo || m->modulatorType == kModulatorStep);
    }
    case kTargetPulseWidth: {
        const InternalModulator* m = targetModulator(group, route);
        return m && m->modulatorType == kModulatorLfo;
    }
    case kTargetVfShift:
    case kTargetVfType:
    case kTargetVfBypass:
        return filter == kFilterVersatile;
    case kTargetSendLevelDelay:
        return sends.delay;
    case kTargetSendLevelChorus:
        return sends.chorus;
    case kTargetSendLevelReverb:
        return sends.reverb;
    case kTargetSendLevelFlanger:
        return sends.flanger;
    case kTargetSendLevelPhaser:
        return sends.phaser;
    case kTargetDistortionIntensity:
        return inserted(group.distortion);
    case kTargetStereoSpreadIntensity:
        return inserted(group.stereo);
    case kTargetShaper:
        return inserted(group.shaper);
    case kTargetBitdepth:
    case kTargetDownsample:
    case kTargetNoiselevel:
        return inserted(group.lofi);
    default:
        break;
    }
    if (target >= kFirstEqTarget && target <= kLastEqTarget) {
        // Each band needs a filter with at least that many bands. Target 19 lies in 18..20, so the
        // lowest type is kFilterEq2Band, and both the two-band and the three-band filter pass.
        // This relies on the three EQ types being numbered in ascending order.
        const int lowestType = target >= kFirstEq3Target ? kFilterEq3Band
                               : target >= kFirstEq2Target ? kFilterEq2Band
                                                           : kFilterEq1Band;
        return filter >= lowestType && filter <= kFilterEq3Band;
    }
    // May be null for a bad index; the envelope and step checks below then answer false, so such a
    // route is invalid.
    const InternalModulator* m = targetModulator(group, route);
    if (target >= kTargetAhdsrAttack && target <= kAhdsrLast)
        return isEnvelopeOf(m, kEnvelopeAhdsr);
    if (target >= kTargetDbdDecay1 && target <= kDbdLast)
        return isEnvelopeOf(m, kEnvelopeDbd);
    if (target >= kTargetKx9Level1 && target <= kKx9Last)
        return isEnvelopeOf(m, kEnvelopeKx9);
    // Needs no upper bound here, because targets above kTargetLast have already returned.
    if (target >= kTargetArpStep1)
        return m && m->modulatorType == kModulatorStep;
    return true; // 38 and 41 have no meaning to check
}

// Removes the invalid routes, last first; answers whether every route was
// invalid (also with no routes at all).
enum class RouteCheck { Kept, Pruned, NoneLeft };

// All routes are judged before any is moved. With Kept and NoneLeft the list is left untouched, so
// after NoneLeft the caller has to reset the modulator itself.
RouteCheck pruneRoutes(const Group& group, ModulatorRoutes& routes, const SendsAvailable& sends)
{
    const int n = routes.activeRouteCount();
    bool invalid[kMaxModulationRoutes] = {};
    int invalidCount = 0;
    for (int i = 0; i < n; ++i) {
        invalid[i] = !routeValid(group, routes.routes[i], sends);
        invalidCount += invalid[i];
    }
    // Must come before the test for 0: with no active routes both counts are 0, and the answer has
    // to be NoneLeft.
    if (invalidCount == n)
        return RouteCheck::NoneLeft;
    if (invalidCount == 0)
        return RouteCheck::Kept;
    int count = n;
    // Going backwards, a removal shifts only entries already judged, so invalid[i] still belongs
    // to position i. With four routes and 1 and 3 invalid, slot 3 is cleared first, then route 2
    // moves to slot 1 and slot 2 is cleared; old routes 0 and 2 remain.
    for (int i = n - 1; i >= 0; --i) {
        if (!invalid[i])
            continue;
        for (int j = i; j + 1 < count; ++j)
            routes.routes[j] = routes.routes[j + 1];
        routes.routes[count - 1] = ModulationRoute();
        --count;
    }
    routes.routeCount = count;
    return RouteCheck::Pruned;
}

} // namespace

bool Group::validateModulationTargets(bool delaySend, bool chorusSend, bool flangerSend, bool phaserSend,
                                      bool reverbSend, ModelServices& services, int productVariant)
{
    constexpr int kUncheckedVariant = 4;
    if (productVariant == 0 || productVariant == kUncheckedVariant)
        return false;
    // Filled by position with five bools, so the order must match the struct's fields; a swapped
    // pair would still compile.
    const SendsAvailable sends{delaySend, chorusSend, flangerSend, phaserSend, reverbSend};
    bool changed = false;
    // A reset modulator becomes type none, which can invalidate routes of
    // others aimed at it: run again until a pass resets nothing.
    for (bool again = true; again;) {
        // Only a reset calls for another pass, since routeValid looks at modulator types, not at
        // their routes. If modulator 2 is reset after modulator 0 was checked, a route from 0 to
        // 2's frequency is caught the next time round. The loop ends only because a reset
        // modulator then counts as Kept, so setDefaults must leave at least one active route that
        // is valid.
        again = false;
        for (int k = 0; k < kNumModulators; ++k) {
            const bool internal = k < kNumInternalModulators;
            ModulatorRoutes& routes = internal ? static_cast<ModulatorRoutes&>(internalModulators[k])
                                               : static_cast<ModulatorRoutes&>(
                                                     externalModulators[k - kNumInternalModulators]);
            // Copied because pruning and resetting change the list in place, and the recount needs
            // the old routes as well as the new ones.
            const ModulatorRoutes before = routes;
            const RouteCheck check = pruneRoutes(*this, routes, sends);
            if (check == RouteCheck::Kept)
                continue;
            if (check == RouteCheck::NoneLeft) {
                again = true;
                if (internal)
                    internalModulators[k].setDefaults();
                else
                    externalModulators[k - kNumInternalModulators].setDefaults();
            }
            // routes refers into the modulator itself, so after a reset it shows what setDefaults
            // left there.
            recountSendTargets(before, routes);
            changed = true;
        }
    }
    if (changed)
        services.rebuildGroup(*this, kGroupModulators);
    return false;
}
