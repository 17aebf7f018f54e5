/*
 * Turns the text attributes of one drum kit slot into settings on a group, a state record for the
 * slot's zones and a running record of the kit's MIDI channels. Attributes are applied in the
 * order they arrive, and a repeated one overwrites the earlier result. Decisions that depend on
 * several attributes wait until all have been seen: the place of the lo-fi in the chain,
 * modulators lacking a source or destination, and whether the slot's loop survives. Internal
 * modulator 0 serves as the volume envelope and 1 as the pitch envelope throughout.
 */
#include "Engine/Patch/KitSlotAttributes.h"

#include "Engine/Model/Group.h"
#include "Engine/Model/VoiceGroup.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

int32_t integer(const char* text)
{
    // Null or text without leading digits gives 0. strtol stops at the limits of long, and the
    // clamp brings that into 32 bits where long is wider.
    const long value = std::strtol(text ? text : "", nullptr, 10);
    return static_cast<int32_t>(std::clamp<long>(value, INT32_MIN, INT32_MAX));
}

double number(const char* text)
{
    // strtod accepts words such as "inf" and "nan" and returns infinity on overflow, so "1e999"
    // passes through here as 0.
    const double value = std::strtod(text ? text : "", nullptr);
    return std::isfinite(value) ? value : 0.0;
}

// full × (v / 128)^3.2, the kit's time curve in milliseconds; a negative
// value has no such time and gives 0.
float timeCurve(double full, int32_t v)
{
    if (v < 0)
        return 0.0f;
    // 0.3125 is 1 / 3.2 and 0.0078125 is 1 / 128, so the outer power restores full. With full 5000
    // and v 64 the result is about 544 ms, and v 128 gives the full 5000. A negative base under
    // this fractional exponent would be NaN, hence the test above.
    return static_cast<float>(std::pow(std::pow(full, 0.3125) * v * 0.0078125, 3.2));
}

// log2(x) / 3 within -1..1; no positive x reads as the bottom.
float octaveThirds(double x)
{
    // Written as a negated comparison so that NaN takes this path too. Past it, 1 gives 0, 2 gives
    // about 0.33, and 8 or more gives 1.
    if (!(x > 0.0))
        return -1.0f;
    return std::clamp(static_cast<float>(std::log2(x)) * 0.33333334f, -1.0f, 1.0f);
}

void resetExternal(ExternalModulator& m)
{
    m.setDefaults();
}

// Sets the source of a modulator from the kit's number and leaves its route alone, so source and
// destination may come in either order. Value 2 means controller 1, the modulation wheel. Numbers
// without a case reset the whole modulator, including the enabled flag set just above the switch.
void applyModSource(ExternalModulator& m, int32_t v)
{
    m.enabled = true;
    switch (v) {
    case 1: m.source = kSourceVelocity; break;
    case 2:
        m.source = kSourceMidiCC;
        m.ccNumber = 1;
        break;
    case 3: m.source = kSourcePitchBend; break;
    case 4: m.source = kSourceMonoAfterTouch; break;
    case 5: m.source = kSourceKeyPos; break;
    default: resetExternal(m); break;
    }
}

// Unpacks the status bits. A value of 40 has bits 3 and 5 set: key tracking and the volume
// envelope are on, reverse is off, and clearLoops and oneShotEnvelope become true because bits 6
// and 7 are clear.
void applyStatus(Group& group, int32_t v, KitSlotState& slot, bool& keepFxLoop)
{
    auto bit = [v](int b) { return (v >> b & 1) != 0; };
    group.keyTracking = bit(3) ? 1 : 0;
    group.reverse = bit(4) ? 1 : 0;
    if (bit(5)) {
        // The envelope's type and route are set here and its times are not, so the "vattack"
        // family may stand before or after the status. A clear bit leaves the modulator untouched.
        InternalModulator& volume = group.internalModulators[0];
        volume.modulatorType = kModulatorEnvelope;
        volume.envelope.envelopeType = kEnvelopeAhdsr;
        volume.routeCount = 1;
        volume.routes[0].target = kTargetVolume;
        volume.routes[0].intensity = 1.0f;
    }
    // Bits 6 and 7 count inverted. A status of 0 therefore turns both flags on, while a slot with
    // no status attribute keeps them off.
    slot.clearLoops = !bit(6);
    slot.oneShotEnvelope = !bit(7);
    if (bit(8)) {
        // Unlike for the volume, no intensity is written, since "pamount" supplies it and may
        // already have been read.
        InternalModulator& pitch = group.internalModulators[1];
        pitch.modulatorType = kModulatorEnvelope;
        pitch.envelope.envelopeType = kEnvelopeDbd;
        pitch.routeCount = 1;
        pitch.routes[0].target = kTargetPitch;
    }
    keepFxLoop = bit(10);
    slot.playPosOffset = bit(12);
}

void applyMidiChannel(Group& group, int32_t v, KitChannels& channels)
{
    // The record spans the slots of a kit: channels 0, 0, 5 set differ at the third. A negative
    // last counts as no channel seen yet.
    if (channels.last >= 0 && channels.last != v)
        channels.differ = true;
    channels.last = v;
    // 0..15 are channels 1..16; anything that names no channel hears all.
    const auto c = static_cast<int8_t>(static_cast<uint8_t>(static_cast<uint32_t>(v) + 1u));
    // A value of 9 gives channel 10, while -1 and 16 give 0. The addition above is done unsigned
    // so that the largest integer cannot overflow.
    group.midiChannel = c >= 0 && c <= 16 ? c : 0;
}

// "modSrc3" and the like: the modulator number after the prefix, -1 when the
// name is not prefix plus one digit 0..5.
int modulatorNumber(const char* name, const char* prefix)
{
    // The digit must end the name, so "modSrc12" gives -1. The digit range also protects
    // externalModulators, which the callers for source and amount index without a further check.
    const size_t n = std::strlen(prefix);
    if (std::strncmp(name, prefix, n) != 0 || name[n] < '0' || name[n] > '5' || name[n + 1] != '\0')
        return -1;
    return name[n] - '0';
}

} // namespace

// Points route 0 of a modulator at the target for the kit's number, and brings the shaper or lo-fi
// into the chain when the target needs it.
void applyKitModDestination(Group& group, int k, int value)
{
    if (k < 0 || k >= kNumExternalModulators)
        return;
    ExternalModulator& m = group.externalModulators[k];
    m.routeCount = 1;
    m.enabled = true;
    ModulationRoute& route = m.routes[0];
    struct Destination {
        int16_t target;
        int16_t modulator; // -1: the route's own stays
    };
    // Indexed directly by the kit's number, so the rows must stay in order and match the limit of
    // 18 tested below. The envelope rows add offsets to the first stage, which relies on those
    // targets being consecutive. Modulator 0 or 1 selects the volume or pitch envelope.
    static constexpr Destination kDestinations[] = {
        {kTargetNone, -1},          // 0: reset
        {kTargetVolume, -1},        // 1
        {kTargetPan, -1},           // 2
        {kTargetAhdsrAttack, 0},    // 3
        {kTargetAhdsrAttack + 1, 0}, // 4 hold
        {kTargetAhdsrAttack + 2, 0}, // 5 decay
        {kTargetAhdsrAttack + 3, 0}, // 6 sustain
        {kTargetAhdsrAttack + 4, 0}, // 7 release
        {kTargetPitch, -1},         // 8
        {kTargetIntensity, 1},      // 9
        {kTargetDbdDecay1, 1},      // 10
        {kTargetDbdDecay1 + 1, 1},  // 11 break
        {kTargetDbdDecay1 + 2, 1},  // 12 decay2
        {kTargetShaper, -1},        // 13
        {kTargetBitdepth, -1},      // 14
        {kTargetPlayPos, -1},       // 15
        {kTargetNone, -1},          // 16: reset
        {kTargetLoopStart, -1},     // 17
        {kTargetLoopLength, -1},    // 18
    };
    // Checked before the table is read, which also keeps the index within its 19 rows. The reset
    // takes back the route count and enabled flag set above along with the rest.
    if (value <= 0 || value > 18 || value == 16) {
        resetExternal(m);
        return;
    }
    const Destination& d = kDestinations[value];
    route.target = d.target;
    if (d.modulator >= 0)
        route.targetModIdx = d.modulator;
    // A modulated effect has to be in the chain. If it already is, its order and value stay;
    // otherwise it joins in place 2 with a starting value, 0 for the shape and 16 for the bits.
    if (value == 13 && !group.shaper.inChain()) {
        group.shaper.executionOrder = 2;
        group.shaper.shape = 0.0f;
    } else if (value == 14 && !group.lofi.inChain()) {
        group.lofi.executionOrder = 2;
        group.lofi.bits = 16.0f;
    }
}

void applyKitSlotAttributes(const PatchValue* attributes, int count, Group& group, KitSlotState& slot,
                            KitChannels& channels)
{
    // The slot starts from defaults so that nothing carries over from the previous one. The
    // channel record is left alone because it compares slots with one another.
    slot = KitSlotState();
    // Remembered until the end, since the status may come before the fx attributes.
    bool keepFxLoop = false;
    InternalModulator& volume = group.internalModulators[0];
    InternalModulator& pitch = group.internalModulators[1];

    for (int i = 0; i < count; ++i) {
        const char* name = attributes[i].name ? attributes[i].name : "";
        const char* text = attributes[i].value ? attributes[i].value : "";
        auto is = [name](const char* key) { return std::strcmp(name, key) == 0; };
        if (is("label")) {
            group.name = String(text);
        } else if (is("rootKey")) {
            slot.rootKey = integer(text);
        } else if (is("lowKey")) {
            slot.lowKey = integer(text);
        } else if (is("highKey")) {
            slot.highKey = integer(text);
        } else if (is("muteGroup")) {
            // Zero or a negative number leaves the group's voice group as it is.
            if (const int32_t v = integer(text); v > 0)
                group.voiceGroup = fileVoiceGroup(v);
        } else if (is("volume")) {
            slot.volume = static_cast<float>(number(text));
        } else if (is("pan")) {
            slot.pan = static_cast<float>(number(text));
        } else if (is("pitch")) {
            slot.pitch = static_cast<float>(number(text));
        } else if (is("sstart")) {
            slot.sampleStart = integer(text);
        } else if (is("fxstart")) {
            slot.fxStart = integer(text);
        } else if (is("fxlength")) {
            slot.fxLength = integer(text);
        } else if (is("fxcount")) {
            slot.fxCount = integer(text);
        } else if (is("vattack")) {
            volume.envelope.attack = timeCurve(5000.0, integer(text));
        } else if (is("vhold")) {
            volume.envelope.hold = timeCurve(5000.0, integer(text));
        } else if (is("vdecay")) {
            volume.envelope.decay = timeCurve(20000.0, integer(text));
        } else if (is("vsustain")) {
            // A level between silence and full, whatever the number.
            const float t = static_cast<float>(std::clamp(integer(text), 0, 127)) * (1.0f / 127.0f);
            // The cube makes low values quieter: 64 gives about 0.128 and 127 gives 1.
            volume.envelope.sustain = t * t * t;
        } else if (is("vrelease")) {
            volume.envelope.release = timeCurve(20000.0, integer(text));
        } else if (is("pdecay1")) {
            pitch.envelope.decay1 = timeCurve(5000.0, integer(text));
        } else if (is("pdecay2")) {
            pitch.envelope.decay2 = timeCurve(5000.0, integer(text));
        } else if (is("pbreak")) {
            pitch.envelope.breakLevel = octaveThirds(number(text));
        } else if (is("pamount")) {
            pitch.routes[0].intensity = octaveThirds(number(text));
        } else if (is("waveshaper")) {
            // Maps 0 to -0.5, 4 to 0 and 8 to 0.5. Results within 0.001 of zero leave the shaper
            // out of the chain.
            const float s = static_cast<float>(number(text) * 0.125 - 0.5);
            if (std::fabs(s) > 0.001f) {
                group.shaper.executionOrder = 1;
                group.shaper.shape = s;
            }
        } else if (is("bitreduction")) {
            // More than 16 is taken as 16, and less than 1 leaves the lo-fi alone. Place 2 leaves
            // room for the shaper in front.
            const float bits = static_cast<float>(std::min(number(text), 16.0));
            if (bits >= 1.0f) {
                group.lofi.executionOrder = 2;
                group.lofi.bits = bits;
            }
        } else if (is("status")) {
            applyStatus(group, integer(text), slot, keepFxLoop);
        } else if (is("midiChannel")) {
            applyMidiChannel(group, integer(text), channels);
        } else if (const int k = modulatorNumber(name, "modSrc"); k >= 0) {
            applyModSource(group.externalModulators[k], integer(text));
        } else if (const int k = modulatorNumber(name, "modDest"); k >= 0) {
            applyKitModDestination(group, k, integer(text));
        } else if (const int k = modulatorNumber(name, "modAmt"); k >= 0) {
            // The amount is a percentage, so 50 becomes 0.5. It neither enables the modulator nor
            // gives it a route.
            group.externalModulators[k].routes[0].intensity = static_cast<float>(integer(text)) * 0.01f;
        }
    }

    // A lone lo-fi goes first in the chain.
    if (group.lofi.inChain() && !group.shaper.inChain())
        group.lofi.executionOrder = 1;
    // A source without a destination, a destination without a source, and a
    // destination in an envelope the slot does not have all come to nothing.
    for (ExternalModulator& m : group.externalModulators) {
        // This has to follow the attribute loop, as a source, its destination and the envelope it
        // needs can arrive in any order.
        ModulationRoute& route = m.routes[0];
        if (route.target == kTargetNone) {
            m.source = kSourceNone;
        } else if (m.source == kSourceNone) {
            route.target = kTargetNone;
        } else if (route.target >= kTargetAhdsrAttack) {
            // Targets from the attack stage upward belong to an internal modulator. For example,
            // modDest 7 aims at modulator 0 and is dropped if that modulator has no type.
            const int index = route.targetModIdx;
            if (index < 0 || index >= kNumInternalModulators
                || group.internalModulators[index].modulatorType == kModulatorNone)
                resetExternal(m);
        }
    }
    // Without status bit 10, or without any status, the loop values read above are discarded.
    if (!keepFxLoop)
        slot.fxStart = slot.fxLength = slot.fxCount = 0;
}
