/*
 * Holds the corrections that conversion profiles apply to an instrument's settings, with the text
 * helpers for their log lines. The corrections edit the passed settings in place and keep no state
 * between calls. Those that take a log report through logRule, which accepts a null log, and they
 * return whether they changed anything so that the caller can count it.
 */
#include "Engine/Patch/Conversion/ConversionRules.h"

#include "Engine/Model/Instrument.h"
#include "Engine/Patch/Conversion/PatchConversion.h"

namespace conversion {

void logRule(ConversionLog* log, const char* message, bool group)
{
    if (!log)
        return;
    if (group)
        log->groupRule(message);
    else
        log->instrumentRule(message);
}

void setMasterEq(FilterSettings& f)
{
    f.type = kFilterEq3Band;
    f.cutoff = 0.4f;
    f.resonance = 0.0f;
    f.shiftB = f.shiftC = f.resB = f.resC = 0.0f;
    f.typeA = f.typeB = f.typeC = 0.0f;
    f.bypA = f.bypB = f.bypC = 0.0f;
    f.gain = 0.5f;
    f.bands[0] = {250.0f, 0.5f, 1.0f};
    f.bands[1] = {1450.0f, 0.5f, 1.0f};
    f.bands[2] = {7500.0f, 0.5f, 1.0f};
    f.executionOrder = 1;
    f.bypass = 1;
}

void unsync(NoteValue& n)
{
    n.sync = false;
    n.length = 1.0f;
}

bool hasUsedTarget(const ModulatorRoutes& m)
{
    const int used = m.activeRouteCount();
    for (int r = 0; r < used; ++r) {
        if (m.routes[r].target != kTargetNone)
            return true;
    }
    return false;
}

const char* typeName(int type)
{
    // Entry 0 is a placeholder that lets type numbers index the table directly. The range check
    // keeps 0 from returning the null pointer, which would otherwise end up in a %s format.
    static const char* const kNames[] = {nullptr, "lfo", "envelope", "step-mod", "envelope follower", "glide",
                                         "sync to other"};
    return type >= 1 && type <= 6 ? kNames[type] : "<unknown>";
}

const char* sourceName(int source)
{
    static const char* const kNames[] = {nullptr, "pitchbend", "poly. aftertouch", "mono aftertouch", "midi controller",
                                         "key position", "velocity", "rls. velocity", "release trigger counter"};
    return source >= 1 && source <= 8 ? kNames[source] : "<unknown>";
}

bool ensureMasterFilter(Instrument& in, ConversionLog* log)
{
    FilterEffectSettings& master = in.filterFx;
    if (master.executionOrder <= 0) {
        master.outLevel = 1.0f;
        master.bypass = 0;
        master.executionOrder = 0;
        setMasterEq(master.filter);
        // With after at 0 the filter gets place 1 and effects at 1 or higher move up one: a
        // compressor at 1 and a distortion at 2 end at 2 and 3.
        insertAfter(
            [&in](int kind) { return in.insertSettings(kind) ? &in.insertSettings(kind)->executionOrder : nullptr; },
            kInsertFilter, 0);
        master.bypass = 1;
        logRule(log, "inserting master filter / EQ", false);
        return true;
    }
    const int32_t t = master.filter.type;
    // A filter of one of these four types keeps its settings and its bypass state. The replacing
    // path below leaves the place in the chain alone.
    if (t == kLp4Pole || t == kHp4Pole || t == kBp4Pole || t == kFilterEq3Band)
        return false;
    master.outLevel = 1.0f;
    setMasterEq(master.filter);
    master.bypass = 1;
    logRule(log, "master filter type changed to eq3band", false);
    return true;
}

bool killFlangerAndPhaser(Instrument& in, ConversionLog* log)
{
    bool killed = false;
    if (in.flanger.on) {
        in.flanger.reset();
        // Has to follow the reset, so that the speed ends unsynced whatever the defaults are.
        unsync(in.flanger.noteValue_speed);
        killed = true;
        logRule(log, "flanger not allowed: killing it.", false);
    }
    if (in.phaser.on) {
        in.phaser.reset();
        unsync(in.phaser.noteValue_speed);
        killed = true;
        logRule(log, "phaser not allowed: killing it.", false);
    }
    return killed;
}

void setVolumeEnvelope(EnvelopeSettings& envelope)
{
    envelope.envelopeType = kEnvelopeAhdsr;
    envelope.attack = 0.0f;
    envelope.hold = 0.0f;
    envelope.decay = 0.0f;
    envelope.sustain = 1.0f;
    envelope.release = 5.0f;
}

} // namespace conversion
