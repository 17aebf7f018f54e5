/*
 * Rebuilds a loaded instrument to the feature set of product variant 4 and binds its host
 * parameters. Each group first gets an allowed filter, playback mode and insert chain; then its
 * modulators are matched against two role tables, moved into fixed slots, cleared when they have
 * no role, and created when a role is missing. The instrument's own inserts, master filter,
 * flanger and phaser follow. Host bindings come last because they name modulators by slot. Inside
 * the layout step the internal modulators must be settled before the external search, and clearing
 * must precede creating, or new modulators would be cleared again.
 */
#include "Engine/Patch/Conversion/Variant4Conversion.h"

#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/ModelServices.h"
#include "Engine/Model/Multi.h"
#include "Engine/Patch/Conversion/ConversionRules.h"

#include <cmath>
#include <cstdio>
#include <initializer_list>

namespace {

using namespace conversion;

constexpr int kVariant = 4;
constexpr int kInternalRoles = 8;
constexpr int kExternalRoles = 16;
// Slots 10 to 15 are matched and kept when present but not created, so a converted group may lack
// them.
constexpr int kCreatedExternalRoles = 10;
// Index of the last external role, controller 1 on the cutoff. Its search has to hide the
// modulator that already sits in the modwheel slot.
constexpr int kModWheelCutoffSlot = 15;
// Delays closer than this count as equal, so a stored value that is off by rounding alone is
// neither rewritten nor logged.
constexpr float kDelayTolerance = 1e-6f;
constexpr int kGlideTime = 1;
// Host parameters of a slot's block that the instrument's list takes; the
// rest of the block goes to every group's list.
constexpr int kInstrumentBlockEntries = 23;
// Divides the host parameters evenly between the slots: 512 / 8 gives 64 per slot, which the 23
// instrument entries and 41 group entries fill exactly. One more binding in either table would run
// into the range of the next slot.
constexpr int kSlotBlocks = 8;

// A std::initializer_list only refers to its elements. They live as long as the static table whose
// braces created them, so a role must not be built as a temporary and kept.
struct InternalRole {
    int type;
    std::initializer_list<Route> routes;
};

// Internal slots 0..7: volume envelope, filter envelope, the volume, pan,
// pitch and filter LFOs, the aux envelope and glide.
const InternalRole kInternalRoleSearch[kInternalRoles] = {
    {kModulatorEnvelope, {{kTargetVolume, -1}}},
    {kModulatorEnvelope, {{kTargetFilterCutoff, -1}}},
    {kModulatorLfo, {{kTargetVolume, -1}}},
    {kModulatorLfo, {{kTargetPan, -1}}},
    {kModulatorLfo, {{kTargetPitch, -1}}},
    {kModulatorLfo, {{kTargetFilterCutoff, -1}, {kTargetFilterQ, -1}}},
    {kModulatorEnvelope,
     {{kTargetPan, -1}, {kTargetPitch, -1}, {kTargetFilterQ, -1}, {kTargetIntensity, 2}, {kTargetIntensity, 3},
      {kTargetIntensity, 4}, {kTargetIntensity, 5}, {kTargetFrequency, 2}, {kTargetFrequency, 3},
      {kTargetFrequency, 4}, {kTargetFrequency, 5}}},
    {kModulatorGlide, {{kTargetPitch, -1}}},
};

struct ExternalRole {
    int source;
    int controller; // -1: any
    std::initializer_list<Route> routes;
};

// The index is the slot. Controller 1 on the cutoff fits two roles: the first such modulator
// matches the end of the modwheel list, and only a second one can reach slot 15. Slots 4 to 7 look
// for key position on the frequency of internal modulators 2 to 5, which are the four LFO slots.
const ExternalRole kExternalRoleSearch[kExternalRoles] = {
    {kSourcePitchBend, -1, {{kTargetPitch, -1}}},
    {kSourceVelocity, -1, {{kTargetVolume, -1}}},
    {kSourceVelocity, -1, {{kTargetFilterCutoff, -1}}},
    {kSourceKeyPos, -1, {{kTargetFilterCutoff, -1}}},
    {kSourceKeyPos, -1, {{kTargetFrequency, 2}}},
    {kSourceKeyPos, -1, {{kTargetFrequency, 3}}},
    {kSourceKeyPos, -1, {{kTargetFrequency, 4}}},
    {kSourceKeyPos, -1, {{kTargetFrequency, 5}}},
    {kSourceKeyPos, -1, {{kTargetPitch, -1}}},
    {kSourceMidiCC,
     1,
     {{kTargetVolume, -1},
      {kTargetPan, -1},
      {kTargetIntensity, 2},
      {kTargetIntensity, 3},
      {kTargetIntensity, 4},
      {kTargetIntensity, 5},
      {kTargetSendLevelDelay, -1},
      {kTargetSendLevelChorus, -1},
      {kTargetSendLevelReverb, -1},
      {kTargetFilterCutoff, -1}}},
    {kSourceRlsTrigCounter, -1, {{kTargetVolume, -1}}},
    {kSourceMidiCC, 64, {{kTargetVolume, -1}}},
    {kSourceMidiCC, 11, {{kTargetVolume, -1}}},
    {kSourceKeyPos, -1, {{kTargetVolume, -1}}},
    {kSourceVelocity, -1, {{kTargetAhdsrAttack, -1}}},
    {kSourceMidiCC, 1, {{kTargetFilterCutoff, -1}}},
};

// Each target is tried over every modulator before the next; modulators
// already moved into a slot may match again.
int findInternalRole(const Group& g, const InternalRole& role)
{
    // The order of the routes is a priority. For the filter LFO, an LFO at index 6 that reaches
    // the cutoff wins over one at index 1 that reaches only the resonance.
    for (const Route& r : role.routes) {
        for (int k = 0; k < kNumInternalModulators; ++k) {
            const InternalModulator& m = g.internalModulators[k];
            if (m.modulatorType != role.type)
                continue;
            // An envelope of another type cannot fill an envelope role even if it reaches the
            // right target, so a group whose only volume envelope is not AHDSR gets a new one in
            // slot 0.
            if (role.type == kModulatorEnvelope && m.envelope.envelopeType != kEnvelopeAhdsr)
                continue;
            if (routesTo(m, r.target, r.targetModulator))
                return k;
        }
    }
    return -1;
}

int findExternalRole(const Group& g, const ExternalRole& role)
{
    for (const Route& r : role.routes) {
        for (int k = 0; k < kNumExternalModulators; ++k) {
            const ExternalModulator& m = g.externalModulators[k];
            // A disabled modulator is no candidate, which applyVariant4ModulatorLayout uses to
            // hide the modwheel slot. The controller number is compared only when the role names
            // one.
            if (!m.enabled || m.source != role.source || (role.controller >= 0 && m.ccNumber != role.controller))
                continue;
            if (routesTo(m, r.target, r.targetModulator))
                return k;
        }
    }
    return -1;
}

void clearRoutes(ModulatorRoutes& m)
{
    for (ModulationRoute& route : m.routes)
        route = ModulationRoute();
    // The count stays at 1 because the creating and correcting steps use routes[0] without
    // checking the count.
    m.routeCount = 1;
    m.bypass = false;
}

void createInternalRole(InternalModulator& m, int slot)
{
    // The roles of slots 5 and 6 accept several targets, but a created modulator gets a single
    // route: the cutoff for slot 5 and the pitch for slot 6.
    static const int16_t kTargets[kInternalRoles] = {kTargetVolume, kTargetFilterCutoff, kTargetVolume, kTargetPan,
                                                     kTargetPitch,  kTargetFilterCutoff, kTargetPitch,  kTargetPitch};
    switch (slot) {
    case 0:
        m.modulatorType = kModulatorEnvelope;
        setVolumeEnvelope(m.envelope);
        break;
    case 1:
    case 6:
        m.modulatorType = kModulatorEnvelope;
        // Only the type is forced here; the other envelope settings stay as the slot held them.
        m.envelope.envelopeType = kEnvelopeAhdsr;
        break;
    case 7:
        m.modulatorType = kModulatorGlide;
        m.glide.coef = 0.0f;
        break;
    default:
        m.modulatorType = kModulatorLfo;
        m.lfo.waveform = kWaveSine;
        m.retrigger = false;
        break;
    }
    m.routeCount = 1;
    m.routes[0].target = kTargets[slot];
    m.routes[0].intensity = 1.0f;
    // The route above has full intensity, so the bypass is what keeps a newly created modulator
    // from changing the sound.
    m.bypass = true;
}

void createExternalRole(ExternalModulator& m, int slot)
{
    const ExternalRole& role = kExternalRoleSearch[slot];
    // A role with several routes is created with the first one: the modwheel role starts on the
    // volume with controller 1.
    const Route& route = *role.routes.begin();
    m.routeCount = 1;
    m.enabled = true;
    m.source = static_cast<uint8_t>(role.source);
    if (role.controller >= 0)
        m.ccNumber = static_cast<uint8_t>(role.controller);
    m.routes[0].target = static_cast<int16_t>(route.target);
    m.routes[0].targetModIdx = static_cast<int16_t>(route.targetModulator);
    // External modulators are created enabled, so the intensity keeps them neutral instead of a
    // bypass: every slot but pitch bend starts at 0, and pitch bend at 1/6.
    m.routes[0].intensity = slot == 0 ? 1.0f / 6.0f : 0.0f;
}

// Replaces a negative intensity by its magnitude, so -0.25 becomes 0.25. Only the first route is
// looked at, and the log gets a line only when the sign really changed.
void makeUnsignedIntensity(ModulatorRoutes& m, const char* line, ConversionLog* log)
{
    float& intensity = m.routes[0].intensity;
    if (intensity < 0.0f) {
        intensity = -intensity;
        logRule(log, line, true);
    }
}

void makeFullIntensity(ModulatorRoutes& m, const char* line, ConversionLog* log)
{
    float& intensity = m.routes[0].intensity;
    // The exact comparison is enough: after one correction the value is exactly 1.0, and a second
    // run neither writes nor logs.
    if (intensity != 1.0f) {
        intensity = 1.0f;
        logRule(log, line, true);
    }
}

void fixDelay(ExternalModulator& m, float delay, const char* line, ConversionLog* log)
{
    if (std::fabs(m.delay - delay) >= kDelayTolerance) {
        m.delay = delay;
        logRule(log, line, true);
    }
}

// The host parameters of a slot's block: instrument entries first, then
// those of every group.
struct HostBinding {
    int tag;
    int modulator;
};

constexpr HostBinding kInstrumentBindings[kInstrumentBlockEntries] = {
    {116, -1}, {117, -1}, {118, -1}, {94, -1}, {97, -1}, {98, -1}, {72, -1}, {73, -1}, {75, -1},
    {101, -1}, {104, -1}, {105, -1}, {2, -1},  {3, -1},  {18, -1}, {19, -1}, {20, -1},     {21, -1},
    {22, -1},  {23, -1},  {24, -1},  {25, -1}, {26, -1},
};

// A modulator number is a slot of the fixed layout, and -1 names none. The position in the table
// decides the host parameter, so entries must not be reordered or inserted in the middle.
constexpr HostBinding kGroupBindings[] = {
    {116, -1}, {117, -1}, {118, -1}, {2, -1},   {3, -1},   {135, -1}, {152, 2},  {152, 3},  {152, 4},  {152, 5},
    {152, 1},  {158, 1},  {158, 2},  {158, 3},  {122, 0},  {123, 0},  {124, 0},  {125, 0},  {126, 0},  {127, 0},
    {122, 1},  {123, 1},  {124, 1},  {125, 1},  {126, 1},  {127, 1},  {122, 6},  {123, 6},  {124, 6},  {125, 6},
    {126, 6},  {127, 6},  {153, 2},  {153, 3},  {153, 4},  {153, 5},  {158, 4},  {158, 5},  {158, 6},  {158, 7},
    {152, 6},
};

// Slot 3 with 512 parameters starts at 3 * 64 = 192: the instrument takes 192 to 214 and the
// groups 215 to 255.
void bindHostBlock(Instrument& in, int slot, const Variant4Context& context)
{
    const int base = slot * (context.automatableParameters / kSlotBlocks);
    for (int i = 0; i < kInstrumentBlockEntries; ++i)
        addHostAutomation(in.automation, context.createAutomation, kInstrumentBindings[i].tag, base + i, slot, -1, -1);
    for (int g = 0; g < in.numGroups; ++g) {
        Group* group = in.group(g);
        if (!group)
            continue;
        // The index restarts for each group, so one host parameter drives the same setting in all
        // groups of the instrument.
        int index = base + kInstrumentBlockEntries;
        for (const HostBinding& b : kGroupBindings)
            addHostAutomation(group->automation, context.createAutomation, b.tag, index++, slot, g, b.modulator);
    }
}

bool convertGroup(Instrument& in, int groupIndex, ModelServices& services, ConversionLog* log)
{
    Group* group = in.group(groupIndex);
    // A group index may have no group behind it; that counts as unchanged.
    if (!group)
        return false;
    Group& g = *group;
    bool changed = false;
    if (log)
        log->groupHeader(groupIndex, g.name.c_str());

    const int32_t t = g.filter.type;
    // A filter outside the six allowed types becomes a two-pole low-pass, bypassed so that the
    // replacement does not start filtering a group by itself.
    if (t != kLp2Pole && t != kLp4Pole && t != kLp6Pole && t != kHp2Pole && t != kBp4Pole && t != kBr4Pole) {
        g.filter.type = kLp2Pole;
        g.filter.bypass = 1;
        changed = true;
        logRule(log, "wrong or no filter present. Setting it to LP2", true);
    }
    if (g.grain.type != kGrainSampler && g.grain.type != kGrainStreaming) {
        g.grain.type = kGrainSampler;
        changed = true;
        logRule(log, "granular playback mode not allowed. Setting it to <sampler>", true);
    }
    for (int kind : {kInsertLofi, kInsertCompressor, kInsertDistortion, kInsertShaper, kInsertStereo}) {
        const int32_t* order = g.insertOrder(kind);
        // A null order or one of 0 or less means that this kind is not in the chain, so nothing is
        // removed or logged.
        if (order && *order > 0) {
            g.removeInsertEffect(kind);
            changed = true;
            logRule(log, "(group) insert EFX not allowed. Killing it.", true);
        }
    }
    // The call stands left of the || so that it runs even when an earlier rule has already set
    // changed.
    changed = applyVariant4ModulatorLayout(g, services, log) || changed;
    // Runs last, so that it sees the final filter, insert chain and modulator slots.
    g.validateModulationTargets(true, true, true, true, true, services, kVariant);
    return changed;
}

} // namespace

bool applyVariant4ModulatorLayout(Group& g, ModelServices& services, ConversionLog* log)
{
    bool changed = false;
    bool internalRole[kInternalRoles] = {};
    bool externalRole[kExternalRoles] = {};

    static const char* const kLfoToSine[] = {"changed volume LFO type to <sine>!", "changed pan LFO type to <sine>!",
                                             "changed pitch LFO type to <sine>!",
                                             "changed filter LFO type to <sine>!"};
    // A move is a swap: with the volume envelope at index 3, slots 0 and 3 trade contents, and the
    // displaced modulator is still there for the searches of later roles.
    for (int slot = 0; slot < kInternalRoles; ++slot) {
        const int found = findInternalRole(g, kInternalRoleSearch[slot]);
        if (found < 0)
            continue;
        // The waveform is corrected at the found index before the swap, so the correction travels
        // with the modulator into its slot. Only slots 2 to 5 hold LFO roles, hence the slot - 2
        // into the messages.
        LfoSettings& lfo = g.internalModulators[found].lfo;
        if (slot >= 2 && slot <= 5 && lfo.waveform != kWaveSine && lfo.waveform != kWaveRectangle
            && lfo.waveform != kWaveSawtooth) {
            lfo.waveform = kWaveSine;
            logRule(log, kLfoToSine[slot - 2], true);
        }
        if (found != slot)
            g.swapInternalModulators(found, slot, services);
        internalRole[slot] = true;
    }
    // The external searches run on the new internal layout: routes to the
    // frequency of modulators 2..5 name the LFO slots.
    for (int slot = 0; slot < kExternalRoles; ++slot) {
        ExternalModulator& wheel = g.externalModulators[kModWheelSlot];
        // The modwheel role also accepts the cutoff, so without this the search for slot 15 could
        // pick the same modulator and pull it out of the modwheel slot.
        if (slot == kModWheelCutoffSlot)
            wheel.enabled = false; // the modwheel role's modulator is not a candidate
        const int found = findExternalRole(g, kExternalRoleSearch[slot]);
        // Switched on again only if the modwheel role was filled. Otherwise the slot stays off,
        // which also keeps it out of the clearing loop, until the creating loop overwrites and
        // enables it.
        if (slot == kModWheelCutoffSlot && externalRole[kModWheelSlot])
            wheel.enabled = true;
        if (found < 0)
            continue;
        if (found != slot)
            g.swapExternalModulators(found, slot, services);
        externalRole[slot] = true;
    }

    char line[96];
    for (int k = 0; k < kNumInternalModulators; ++k) {
        InternalModulator& m = g.internalModulators[k];
        // Clears only a modulator that fills no role, has a type and still routes somewhere; idle
        // ones are left alone. The comparison with kInternalRoles guards the array index for
        // modulators beyond the role slots.
        if ((k < kInternalRoles && internalRole[k]) || m.modulatorType == kModulatorNone || !hasUsedTarget(m))
            continue;
        std::snprintf(line, sizeof line, "killing unused modulator (type: %s)!", typeName(m.modulatorType));
        logRule(log, line, true);
        m.setDefaults();
        changed = true;
    }
    for (int k = 0; k < kNumExternalModulators; ++k) {
        ExternalModulator& m = g.externalModulators[k];
        // Same test as for the internal modulators, except that a disabled one is also left alone.
        if ((k < kExternalRoles && externalRole[k]) || !m.enabled || m.source == kSourceNone || !hasUsedTarget(m))
            continue;
        std::snprintf(line, sizeof line, "killing unused modulator (source: %s)!", sourceName(m.source));
        logRule(log, line, true);
        clearRoutes(m);
        m.enabled = false;
        m.delay = 0.0f;
        m.useModTable = m.modTableValid = m.spareFlag = false;
        m.source = kSourceNone;
        m.ccNumber = 0;
        changed = true;
    }
    for (bool found : internalRole)
        changed = changed || !found;
    // Slots 10 to 15 count too although they are not created, so a group without controller 11 on
    // the volume, for instance, answers true on every run.
    for (bool found : externalRole)
        changed = changed || !found;

    static const char* const kCreatedInternal[kInternalRoles]
        = {"creating volume envelope", "creating filter envelope", "creating volume LFO", "creating pan LFO",
           "creating pitch LFO",       "creating filter LFO",      "creating aux envelope", "creating glide"};
    for (int slot = 0; slot < kInternalRoles; ++slot) {
        if (internalRole[slot])
            continue;
        logRule(log, kCreatedInternal[slot], true);
        createInternalRole(g.internalModulators[slot], slot);
    }
    makeFullIntensity(g.internalModulators[0], "setting vloume envelope to full intensity", log);
    static const char* const kInverted[] = {"inverting filter envelope intensity", "inverting volume LFO intensity",
                                            "inverting pan LFO intensity",         "inverting pitch LFO intensity",
                                            "inverting filter LFO intensity",      "inverting aux env intensity"};
    // Slots 0 and 7 are forced to full intensity; those between keep their strength and lose only
    // a negative sign.
    for (int slot = 1; slot <= 6; ++slot)
        makeUnsignedIntensity(g.internalModulators[slot], kInverted[slot - 1], log);
    makeFullIntensity(g.internalModulators[7], "correcting glide intensity", log);
    GlideSettings& glide = g.internalModulators[7].glide;
    if (glide.glideType != kGlideTime) {
        glide.glideType = kGlideTime;
        logRule(log, "setting glide mode to 'time'", true);
    }

    // The labels lfo_0 to lfo_3 mean internal slots 2 to 5.
    static const char* const kCreatedExternal[kCreatedExternalRoles]
        = {"creating pitch bend",           "creating [velocity -> volume]", "creating [velocity -> cutoff]",
           "creating [key -> cutoff]",      "creating [key -> lfo_0 freq]",  "creating [key -> lfo_1 freq]",
           "creating [key -> lfo_2 freq]",  "creating [key -> lfo_3 freq]",  "creating [key -> pitch]",
           "creating [modwheel -> any]"};
    for (int slot = 0; slot < kCreatedExternalRoles; ++slot) {
        if (externalRole[slot])
            continue;
        logRule(log, kCreatedExternal[slot], true);
        createExternalRole(g.externalModulators[slot], slot);
    }
    fixDelay(g.externalModulators[0], kPitchBendDelayMs, "fixing pitchbend delay", log);
    fixDelay(g.externalModulators[kModWheelSlot], kModWheelDelayMs, "fixing modwheel delay", log);
    static const char* const kExternalInverted[] = {
        "fixing pitchbend intensity",        "inverting [vel -> volume] intensity",
        "inverting [vel -> filter] intensity", "inverting [key -> filter] intensity",
        "inverting [key -> lfo_0 freq.] intensity", "inverting [key -> lfo_1 freq.] intensity",
        "inverting [key -> lfo_2 freq.] intensity", "inverting [key -> lfo_3 freq.] intensity"};
    // Stops before slot 8, so key to pitch, the modwheel and the roles after it may keep a
    // negative intensity.
    for (int slot = 0; slot < 8; ++slot)
        makeUnsignedIntensity(g.externalModulators[slot], kExternalInverted[slot], log);

    ExternalModulator& velocity = g.externalModulators[1];
    // An existing velocity table is kept as it is and only noted in the log; without one, a reset
    // table is marked valid. Either way the table is switched on below.
    if (velocity.modTableValid) {
        if (log)
            log->groupNote("WARNING: vel->vol table exists - possibly being changed!");
    } else {
        velocity.resetModTable(false);
        velocity.modTableValid = true;
        logRule(log, "creating [velocity -> vel] table", true);
    }
    velocity.useModTable = true;
    return changed;
}

int convertInstrumentVariant4(Instrument& in, int slot, const Variant4Context& context, ConversionLog* log)
{
    // Leaves before anything is touched, so for another variant the host bindings stay as they are
    // too.
    if (context.productVariant != kVariant)
        return 0;
    // Stands in when the context names no engine, so the code below can pass a reference without
    // checking.
    ModelServices none;
    ModelServices& services = context.services ? *context.services : none;
    bool changed = false;
    for (int g = 0; g < in.numGroups; ++g)
        changed = convertGroup(in, g, services, log) || changed;

    for (int kind : {kInsertLofi, kInsertCompressor, kInsertDistortion, kInsertShaper, kInsertStereo}) {
        // The head may be null, and an order of 0 or less means the effect is not in the chain.
        InsertSettingsHead* head = in.insertSettings(kind);
        if (head && head->executionOrder > 0) {
            in.removeInsertEffect(kind);
            changed = true;
            logRule(log, "(instrument) insert EFX not allowed. Killing it.", false);
        }
    }
    changed = ensureMasterFilter(in, log) || changed;
    changed = killFlangerAndPhaser(in, log) || changed;

    // The bindings do not count as a change: an instrument that needed no correction still gets
    // them but answers 0.
    bindHostBlock(in, slot, context);
    return changed ? 1 : 0;
}

bool convertPatchesVariant4(Multi& multi, const Variant4Context& context, ConversionLog* log)
{
    // The lambda holds context by reference, so it must not be kept beyond this call.
    return convertPatches(
        multi, kVariant,
        [&context](int slot, Instrument& in, ConversionLog* l) { return convertInstrumentVariant4(in, slot, context, l); },
        log, context.productVariant);
}
