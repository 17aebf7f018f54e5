/*
 * Writes and reads the modulators of a patch as XML elements; each write method has a read method
 * that must agree with it on names and types. An internal modulator gets one flat list of values,
 * which goes to the route reader, is searched for the modulator's own fields, and is handed on to
 * the settings of its sub-element. The readers return how many values they recognised. An external
 * modulator needs an order: readXml first, because readModTable depends on the source, and
 * upgradeInvertedTable last, since it turns over the table that was read.
 */
#include "Engine/Model/ModulationSettings.h"
#include "Engine/Patch/PatchText.h"
#include "gp/CLocale.h"
#include "gp/File.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

// Patch elements of the modulators: "QwSS_IntMod" with its sub-element,
// "QwSS_ExtMod" with its "ModTable", and the route values both carry.

namespace {

// Lowest and highest stage index a multi-stage envelope may name; -1 stands
// for "none" in the loop and release stages.
constexpr int32_t kNoStage = -1;
constexpr int32_t kLastStage = kMaxEnvelopeStages - 1;

// A word's position in its table is the value kept in the settings, so reordering a table gives
// saved words another meaning. The counts passed along with the tables (2, 3 and 6) must grow with
// them.
const char* const kFollowerTypes[] = {"typeA", "typeB"};
const char* const kGlideTypes[] = {"speed", "time"};
const char* const kEnvelopeTypes[] = {"ahdsr", "kx9", "dbd"};
const char* const kWaveforms[] = {"sine", "rectangle", "triangle", "sawtooth", "random", "multi"};

// The enumeration's word, or the first word for a value without one (which
// the system's own edits never make).
const char* wordOrFirst(int32_t value, const char* const* words, int count)
{
    return words[value >= 0 && value < count ? value : 0];
}

// "%hx.%hx" of a sub-element's start line.
void writeSubElementStart(File& file, int depth, const char* element, const char* type, uint16_t version)
{
    // The high byte is the major and the low byte the minor number, both in hexadecimal: 0x0123 is
    // written as "1.23".
    writeFormattedLine(file, depth, "<%s type=\"%s\" version=\"%x.%x\">", element, type, version >> 8, version & 0xFF);
}

// The number after a route prefix, as atoi reads it; -1 when it is not a
// route slot.
int routeNumber(const char* rest)
{
    // Callers use the result as an index into routes, so the range is settled here: "target_-2"
    // gives -1 and is dropped.
    const int n = parseInt(rest);
    return n >= 0 && n < kMaxModulationRoutes ? n : -1;
}

// A stage or step index written after a name: plain decimal digits.
bool suffixIndex(const char* name, const char* prefix, int limit, int& index)
{
    const size_t n = std::strlen(prefix);
    return std::strncmp(name, prefix, n) == 0 && parseIndex(name + n, limit, index);
}

// Accepts -1 up to the last internal modulator. Another value leaves the route as it was and is
// not counted as recognised.
bool readTargetModIdx(const PatchPair& p, ModulationRoute& route)
{
    const int32_t v = p.intValue();
    if (!p.hasValue() || v < -1 || v >= kNumInternalModulators)
        return false;
    route.targetModIdx = static_cast<int16_t>(v);
    return true;
}

} // namespace

// --- routes ------------------------------------------------------------------------

void writeModulationRoutesXml(const ModulatorRoutes& m, File& file, int depth)
{
    // Names are numbered by what was written, not by the slot in routes, so a route whose target
    // has no name leaves no gap. With the targets A, unnamed and B, B is written as "target_1" and
    // read back into slot 1.
    const int n = m.activeRouteCount();
    int written = 0;
    for (int i = 0; i < n; ++i) {
        const ModulationRoute& route = m.routes[i];
        const char* target = modulationTargetName(route.target);
        if (!target)
            continue;
        // The first route is written without a number, and the reader takes the plain names as
        // slot 0.
        if (written == 0) {
            writeTextValue(file, depth, "target", target);
            writeFloatValue(file, depth, "intensity", route.intensity);
            if (targetAddressesModulator(route.target))
                writeIntValue(file, depth, "targetModIdx", route.targetModIdx);
        } else {
            writeFormattedLine(file, depth, "<V name=\"target_%d\" value=\"%s\"/>", written, target);
            writeFormattedLine(file, depth, "<V name=\"intensity_%d\" value=\"%.23g\"/>", written,
                               static_cast<double>(route.intensity));
            if (targetAddressesModulator(route.target))
                writeFormattedLine(file, depth, "<V name=\"targetModIdx_%d\" value=\"%d\"/>", written, route.targetModIdx);
        }
        ++written;
    }
    writeFlagValue(file, depth, "bypass", m.bypass);
}

// Slots are filled by number, in whatever order the values come. A slot the patch does not name
// keeps what it held, while bypass starts switched off.
int readModulationRoutesXml(ModulatorRoutes& m, const PatchValue* values, int count)
{
    m.bypass = false;
    // Raised by numbered targets alone: an intensity for slot 3 without a target does not make
    // slot 3 active.
    int highest = 0;
    int recognised = 0;
    for (int i = 0; i < count; ++i) {
        const PatchPair p(values[i]);
        const char* name = p.name();
        if (p.is("targetModIdx")) {
            recognised += readTargetModIdx(p, m.routes[0]);
        } else if (p.readFloat("intensity", m.routes[0].intensity) || p.readFlag("bypass", m.bypass)) {
            ++recognised;
        } else if (p.is("target")) {
            int id = 0;
            if (modulationTargetFromName(p.text(), id)) {
                m.routes[0].target = static_cast<int16_t>(id);
                ++recognised;
            }
        } else if (hasPrefixIgnoringCase(name, "target_")) {
            // The offsets 7, 10 and 13 are the lengths of the three prefixes. "targetModIdx_1"
            // cannot land here, as it differs from "target_" at the seventh character.
            const int n = routeNumber(name + 7);
            int id = 0;
            if (n >= 0 && modulationTargetFromName(p.text(), id)) {
                m.routes[n].target = static_cast<int16_t>(id);
                highest = n > highest ? n : highest;
                ++recognised;
            }
        } else if (hasPrefixIgnoringCase(name, "intensity_")) {
            const int n = routeNumber(name + 10);
            if (n >= 0) {
                p.floatValue(m.routes[n].intensity);
                ++recognised;
            }
        } else if (hasPrefixIgnoringCase(name, "targetModIdx_")) {
            const int n = routeNumber(name + 13);
            if (n >= 0)
                recognised += readTargetModIdx(p, m.routes[n]);
        }
    }
    // At least one slot is active, even if no target was named. "target" and "target_2" give a
    // count of 3, with slot 1 between them holding what it held before.
    m.routeCount = highest + 1;
    return recognised;
}

// --- internal modulator sub-elements ---------------------------------------------

void LfoSettings::writeXml(File& file, int depth) const
{
    writeSubElementStart(file, depth, "LFO", wordOrFirst(waveform, kWaveforms, 6), kPatchVersion050);
    writeFloatValue(file, depth + 1, "delay", delay);
    writeSyncedLength(file, depth + 1, "noteValue_delay", delayNoteValue);
    if (waveform == kWaveMulti) {
        writeFloatValue(file, depth + 1, "levelSine", levelSine);
        writeFloatValue(file, depth + 1, "levelRectangle", levelRectangle);
        writeFloatValue(file, depth + 1, "levelTriangle", levelTriangle);
        writeFloatValue(file, depth + 1, "levelSawtooth", levelSawtooth);
        writeFloatValue(file, depth + 1, "levelRandom", levelRandom);
    }
    writeCloseTag(file, depth, "LFO");
}

int LfoSettings::readXml(const PatchValue* values, int count, const char* type, uint16_t)
{
    // The type attribute is wrapped as a value pair so that readWord can look it up in the word
    // table. This has to come first, as multi depends on the waveform.
    PatchPair(PatchValue{"type", type}).readWord("type", waveform, kWaveforms, 6);
    // A patch without this length must not keep the earlier one. The float fields, in contrast,
    // keep their values when absent.
    delayNoteValue.reset();
    const bool multi = waveform == kWaveMulti;
    int recognised = 0;
    for (int i = 0; i < count; ++i) {
        const PatchPair p(values[i]);
        // The alternatives end at the first match, so one value adds at most 1 to the count.
        recognised += p.readLength("noteValue_delay", delayNoteValue) || p.readFloat("delay", delay)
            || (multi
                && (p.readFloat("levelSine", levelSine) || p.readFloat("levelRectangle", levelRectangle)
                    || p.readFloat("levelTriangle", levelTriangle) || p.readFloat("levelSawtooth", levelSawtooth)
                    || p.readFloat("levelRandom", levelRandom)));
    }
    return recognised;
}

void EnvelopeSettings::writeXml(File& file, int depth) const
{
    writeSubElementStart(file, depth, "Envelope", wordOrFirst(envelopeType, kEnvelopeTypes, 3), kPatchVersion060);
    const int d = depth + 1;
    switch (envelopeType) {
    case kEnvelopeKx9: {
        writeIntValue(file, d, "releaseEnd", releaseEnd);
        writeIntValue(file, d, "loopStart", loopStart);
        writeIntValue(file, d, "loopEnd", loopEnd);
        // The last stage is written too: a releaseEnd of 3 gives the stages 0 to 3, and -1 gives
        // none. The cap stops the loop at the last stage index if releaseEnd is higher.
        const int last = releaseEnd < kLastStage ? releaseEnd : kLastStage;
        for (int i = 0; i <= last; ++i) {
            writeFormattedLine(file, d, "<V name=\"time%d\" value=\"%.23g\"/>", i, static_cast<double>(times[i]));
            writeFormattedLine(file, d, "<V name=\"level%d\" value=\"%.23g\"/>", i, static_cast<double>(levels[i]));
            writeFormattedLine(file, d, "<V name=\"slope%d\" value=\"%.23g\"/>", i, static_cast<double>(slopes[i]));
        }
        writeSyncedLength(file, d, "notevalue_grid", gridNoteValue);
        break;
    }
    case kEnvelopeDbd:
        writeFloatValue(file, d, "decay1", decay1);
        writeFloatValue(file, d, "break", breakLevel);
        writeFloatValue(file, d, "decay2", decay2);
        writeSyncedLength(file, d, "notevalue_decay1", decay1NoteValue);
        writeSyncedLength(file, d, "notevalue_decay2", decay2NoteValue);
        break;
    // Besides ahdsr this takes values outside the word table, for which wordOrFirst wrote "ahdsr"
    // as well, so type and fields agree.
    default:
        writeFloatValue(file, d, "atkCurving", atkCurving);
        writeFloatValue(file, d, "attack", attack);
        writeFloatValue(file, d, "decay", decay);
        writeFloatValue(file, d, "hold", hold);
        writeFloatValue(file, d, "release", release);
        writeFloatValue(file, d, "sustain", sustain);
        writeSyncedLength(file, d, "notevalue_attack", attackNoteValue);
        writeSyncedLength(file, d, "notevalue_decay", decayNoteValue);
        writeSyncedLength(file, d, "notevalue_hold", holdNoteValue);
        writeSyncedLength(file, d, "notevalue_release", releaseNoteValue);
        break;
    }
    writeCloseTag(file, depth, "Envelope");
}

int EnvelopeSettings::readXml(const PatchValue* values, int count, const char* type, uint16_t)
{
    // The type decides which names are looked for below; values of the other envelope types are
    // passed over and not counted.
    PatchPair(PatchValue{"type", type}).readWord("type", envelopeType, kEnvelopeTypes, 3);
    attackNoteValue.reset();
    holdNoteValue.reset();
    decayNoteValue.reset();
    releaseNoteValue.reset();
    decay1NoteValue.reset();
    decay2NoteValue.reset();
    gridNoteValue.reset();
    gridNoteValue.round = false;
    int recognised = 0;
    for (int i = 0; i < count; ++i) {
        const PatchPair p(values[i]);
        switch (envelopeType) {
        case kEnvelopeAhdsr:
            recognised += p.readFloat("atkCurving", atkCurving) || p.readFloat("attack", attack)
                || p.readFloat("decay", decay) || p.readFloat("hold", hold) || p.readFloat("release", release)
                || p.readFloat("sustain", sustain) || p.readLength("notevalue_attack", attackNoteValue)
                || p.readLength("notevalue_decay", decayNoteValue) || p.readLength("notevalue_hold", holdNoteValue)
                || p.readLength("notevalue_release", releaseNoteValue);
            break;
        case kEnvelopeDbd:
            recognised += p.readFloat("decay1", decay1) || p.readFloat("break", breakLevel)
                || p.readFloat("decay2", decay2) || p.readLength("notevalue_decay1", decay1NoteValue)
                || p.readLength("notevalue_decay2", decay2NoteValue);
            break;
        case kEnvelopeKx9: {
            // The three stage numbers share the same bounds, from -1 for no stage to the last
            // stage index.
            if (p.readClampedInt("releaseEnd", releaseEnd, kNoStage, kLastStage)
                || p.readClampedInt("loopStart", loopStart, kNoStage, kLastStage)
                || p.readClampedInt("loopEnd", loopEnd, kNoStage, kLastStage)
                || p.readLength("notevalue_grid", gridNoteValue)) {
                ++recognised;
                // Leaves the switch, not the loop, so the next value follows.
                break;
            }
            // Stage values such as time0 or slope3 may come in any order. suffixIndex rejects an
            // index of kMaxEnvelopeStages or more before it can be used on a table, and a name
            // that fits none leaves table null and is not counted.
            int stage = 0;
            float* table = nullptr;
            if (suffixIndex(p.name(), "time", kMaxEnvelopeStages, stage))
                table = times;
            else if (suffixIndex(p.name(), "level", kMaxEnvelopeStages, stage))
                table = levels;
            else if (suffixIndex(p.name(), "slope", kMaxEnvelopeStages, stage))
                table = slopes;
            if (table) {
                p.floatValue(table[stage]);
                ++recognised;
            }
            break;
        }
        default:
            break;
        }
    }
    return recognised;
}

void StepSettings::writeXml(File& file, int depth) const
{
    writeSubElementStart(file, depth, "Arpegg", "_32step", kPatchVersion070);
    writeIntValue(file, depth + 1, "numSteps", numSteps);
    writeFlagValue(file, depth + 1, "singleTrigger", singleTrigger);
    // Steps past numSteps are written as well, so they survive a save and are there again when the
    // count is raised.
    for (int i = 0; i < kMaxSteps; ++i)
        writeFormattedLine(file, depth + 1, "<V name=\"step_%d\" value=\"%.23g\"/>", i, static_cast<double>(steps[i]));
    writeCloseTag(file, depth, "Arpegg");
}

int StepSettings::readXml(const PatchValue* values, int count, const char* type, uint16_t version)
{
    elementVersion = version;
    // The known type word sets stepType to 0; with another word, or none, the earlier value
    // decides. If that is not 0, no values are read.
    if (type && std::strcmp(type, "_32step") == 0)
        stepType = 0;
    if (stepType != 0)
        return 0;
    int recognised = 0;
    for (int i = 0; i < count; ++i) {
        const PatchPair p(values[i]);
        int step = 0;
        // The lower bound of 1 keeps a patch from setting an empty sequence.
        if (p.readClampedInt("numSteps", numSteps, 1, kMaxSteps) || p.readFlag("singleTrigger", singleTrigger))
            ++recognised;
        else if (suffixIndex(p.name(), "step_", kMaxSteps, step)) {
            p.floatValue(steps[step]);
            ++recognised;
        }
    }
    return recognised;
}

void EnvelopeFollowerSettings::writeXml(File& file, int depth) const
{
    writeSubElementStart(file, depth, "EnvFollow", wordOrFirst(followerType, kFollowerTypes, 2), kPatchVersion050);
    writeFloatValue(file, depth + 1, "attack", attack);
    writeFloatValue(file, depth + 1, "decay", decay);
    writeFloatValue(file, depth + 1, "gain", gain);
    // adaptionSpeed goes with typeA, the first word, and the reader looks for it under the same
    // condition.
    if (followerType == 0)
        writeFloatValue(file, depth + 1, "adaptionSpeed", adaptionSpeed);
    writeCloseTag(file, depth, "EnvFollow");
}

int EnvelopeFollowerSettings::readXml(const PatchValue* values, int count, const char* type, uint16_t)
{
    PatchPair(PatchValue{"type", type}).readWord("type", followerType, kFollowerTypes, 2);
    const bool typeA = followerType == 0;
    int recognised = 0;
    for (int i = 0; i < count; ++i) {
        const PatchPair p(values[i]);
        recognised += p.readFloat("attack", attack) || p.readFloat("decay", decay) || p.readFloat("gain", gain)
            || (typeA && p.readFloat("adaptionSpeed", adaptionSpeed));
    }
    return recognised;
}

void GlideSettings::writeXml(File& file, int depth) const
{
    writeSubElementStart(file, depth, "Glide", wordOrFirst(glideType, kGlideTypes, 2), kPatchVersion050);
    writeFloatValue(file, depth + 1, "coef", coef);
    writeSyncedLength(file, depth + 1, "notevalue_coef", coefNoteValue);
    writeCloseTag(file, depth, "Glide");
}

int GlideSettings::readXml(const PatchValue* values, int count, const char* type, uint16_t)
{
    PatchPair(PatchValue{"type", type}).readWord("type", glideType, kGlideTypes, 2);
    // The note length is cleared before reading, while coef keeps its value if the patch has none.
    coefNoteValue.reset();
    int recognised = 0;
    for (int i = 0; i < count; ++i) {
        const PatchPair p(values[i]);
        recognised += p.readFloat("coef", coef) || p.readLength("notevalue_coef", coefNoteValue);
    }
    return recognised;
}

// --- internal modulator --------------------------------------------------------------

bool InternalModulator::writeXml(File& file, int index, int depth) const
{
    const uint16_t v = kPatchVersion050;
    writeFormattedLine(file, depth, "<QwSS_IntMod index=\"%d\" version=\"%x.%x\">", index, v >> 8, v & 0xFF);
    const int d = depth + 1;
    // Routes and the modulator's own fields come before the sub-element, but readXml looks for
    // both in one list. A name used at this level must therefore not mean something else in a
    // sub-element.
    writeModulationRoutesXml(*this, file, d);
    if (modulatorType == kModulatorLfo || modulatorType == kModulatorStep) {
        writeFloatValue(file, d, "frequency", frequency);
        writeSyncedLength(file, d, "noteValue_frequency", frequencyNoteValue);
    }
    if (modulatorType == kModulatorLfo)
        writeFloatValue(file, d, "pulseWidth", pulseWidth);
    if (modulatorType != kModulatorXSync)
        writeFlagValue(file, d, "retrigger", retrigger);
    switch (modulatorType) {
    case kModulatorLfo:
        lfo.writeXml(file, d);
        break;
    case kModulatorEnvelope:
        envelope.writeXml(file, d);
        break;
    case kModulatorStep:
        step.writeXml(file, d);
        break;
    case kModulatorEnvelopeFollower:
        follower.writeXml(file, d);
        break;
    case kModulatorGlide:
        glide.writeXml(file, d);
        break;
    case kModulatorXSync:
        // XSync has no settings class: its one value, modIdx, is a field of the modulator itself,
        // and its type and version are fixed text.
        writeTag(file, d, "<XSync type=\"none\" version=\"0.0\">");
        writeIntValue(file, d + 1, "modIdx", modIdx);
        writeCloseTag(file, d, "XSync");
        break;
    default:
        break;
    }
    writeCloseTag(file, depth, "QwSS_IntMod");
    return true;
}

int InternalModulator::readXml(const PatchValue* values, int count, const char* subElement, const char* subType,
                               uint16_t version, uint16_t subVersion)
{
    frequencyNoteValue.reset();
    elementVersion = version;
    int recognised = readModulationRoutesXml(*this, values, count);
    for (int i = 0; i < count; ++i) {
        const PatchPair p(values[i]);
        recognised += p.readLength("noteValue_frequency", frequencyNoteValue) || p.readFloat("frequency", frequency)
            || p.readFloat("pulseWidth", pulseWidth) || p.readFlag("retrigger", retrigger);
    }
    // The position is the modulator type, so the order has to follow the enumeration from
    // kModulatorLfo to kModulatorXSync. The loop leaves out the null slot, which strcmp must not
    // get.
    static const char* const kSubElements[] = {nullptr, "LFO", "Envelope", "Arpegg", "EnvFollow", "Glide", "XSync"};
    // Stays in place for a missing or unknown sub-element; the routes and common fields have been
    // read by then.
    modulatorType = kModulatorNone;
    for (int t = kModulatorLfo; t <= kModulatorXSync; ++t) {
        if (subElement && std::strcmp(subElement, kSubElements[t]) == 0)
            modulatorType = t;
    }
    switch (modulatorType) {
    case kModulatorLfo:
        recognised += lfo.readXml(values, count, subType, subVersion);
        break;
    case kModulatorEnvelope:
        recognised += envelope.readXml(values, count, subType, subVersion);
        break;
    case kModulatorStep:
        recognised += step.readXml(values, count, subType, subVersion);
        break;
    case kModulatorEnvelopeFollower:
        recognised += follower.readXml(values, count, subType, subVersion);
        break;
    case kModulatorGlide:
        recognised += glide.readXml(values, count, subType, subVersion);
        break;
    case kModulatorXSync:
        for (int i = 0; i < count; ++i) {
            const PatchPair p(values[i]);
            // A number outside the internal modulators leaves modIdx as it was, though the value
            // still counts as recognised.
            int32_t followed = modIdx;
            if (p.readInt("modIdx", followed)) {
                if (followed >= 0 && followed < kNumInternalModulators)
                    modIdx = followed;
                ++recognised;
            }
        }
        break;
    default:
        break;
    }
    return recognised;
}

// --- external modulator --------------------------------------------------------------

bool ExternalModulator::writeXml(File& file, int index, int depth) const
{
    // A disabled modulator leaves no element in the patch, and false tells the caller so. In turn,
    // readXml switches on a modulator whose element it reads.
    if (!enabled)
        return false;
    const uint16_t v = kPatchVersion080;
    writeFormattedLine(file, depth, "<QwSS_ExtMod index=\"%d\" version=\"%x.%x\">", index, v >> 8, v & 0xFF);
    const int d = depth + 1;
    writeModulationRoutesXml(*this, file, d);
    writeFloatValue(file, d, "delay", delay);
    if (const char* name = externalSourcePatchName(source))
        writeTextValue(file, d, "source", name);
    if (source == kSourceMidiCC)
        writeIntValue(file, d, "ccNumber", ccNumber);
    if (useModTable)
        writeModTableXml(file, d);
    writeCloseTag(file, depth, "QwSS_ExtMod");
    return true;
}

bool ExternalModulator::writeModTableXml(File& file, int depth) const
{
    writeTag(file, depth, "<ModTable version=\"0.0\">");
    // Just the marked points are written. readModTable fills the entries between them with
    // straight lines, so other shapes need a point wherever they bend.
    for (int i = 0; i < kModTableSize; ++i) {
        if (isPoint(i))
            writeFormattedLine(file, depth + 1, "<V name=\"t%d\" value=\"%.23g\"/>", i, static_cast<double>(modTable[i]));
    }
    writeCloseTag(file, depth, "ModTable");
    return true;
}

int ExternalModulator::readXml(const PatchValue* values, int count, uint16_t version)
{
    elementVersion = version;
    enabled = true;
    int recognised = readModulationRoutesXml(*this, values, count);
    for (int i = 0; i < count; ++i) {
        const PatchPair p(values[i]);
        if (p.readFloat("delay", delay) || p.readByte("ccNumber", ccNumber)) {
            ++recognised;
        } else if (p.is("source")) {
            // Names are compared with case. An unknown one is not counted, and source keeps its
            // earlier value.
            for (int s = kSourcePitchBend; s <= kSourceRlsTrigCounter; ++s) {
                if (std::strcmp(p.text(), externalSourcePatchName(s)) == 0) {
                    source = static_cast<uint8_t>(s);
                    ++recognised;
                    break;
                }
            }
        }
    }
    return recognised;
}

namespace {

// "t" and an integer as sscanf("t%d") reads it; clamped to the table.
bool tablePointIndex(const char* name, int& index)
{
    // "t5" gives 5, "t 7" gives 7 and "t-3" is clamped to 0, while a name such as "target" fails
    // at the digit test.
    if (name[0] != 't')
        return false;
    const char* p = name + 1;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    const char* digits = p;
    if (*digits == '+' || *digits == '-')
        ++digits;
    if (!std::isdigit(static_cast<unsigned char>(*digits)))
        return false;
    const int n = parseInt(p);
    // The caller writes to modTable at this index without a further test, so it must end up inside
    // the table.
    index = n < 0 ? 0 : (n >= kModTableSize ? kModTableSize - 1 : n);
    return true;
}

} // namespace

int ExternalModulator::readModTable(const PatchValue* values, int count, uint16_t)
{
    // Entries outside the points keep their values, so a table that never
    // held any starts from the default ramp rather than from garbage.
    if (!modTableValid)
        resetModTable(isBipolarSource(source));
    useModTable = true;
    modTableValid = true;
    // Old points go first, or a save would write entries that this patch never named.
    for (uint32_t& word : modTablePoints)
        word = 0;
    int last = -1;
    int points = 0;
    for (int i = 0; i < count; ++i) {
        const PatchPair p(values[i]);
        int k = 0;
        float value = 0.0f;
        // A value that cannot be read sets no point, so the next good point is joined to the last
        // good one.
        if (!tablePointIndex(p.name(), k) || !p.floatValue(value))
            continue;
        modTable[k] = value;
        setPoint(k, true);
        // Fills a gap with a straight line: after t0 = 0 and t4 = 1 the step is 0.25, and entries
        // 0 to 3 become 0, 0.25, 0.5 and 0.75, while entry 4 keeps the value read. A point at or
        // before the last one is stored without filling.
        if (last >= 0 && k > last + 1) {
            const float step = (modTable[k] - modTable[last]) / static_cast<float>(k - last);
            float running = modTable[last];
            for (int e = last; e < k; ++e) {
                modTable[e] = running;
                running += step;
            }
        }
        last = k;
        ++points;
    }
    // Runs after the filling, so that filled and kept entries are raised to 0 along with the
    // points.
    if (!isBipolarSource(source)) {
        for (float& entry : modTable) {
            if (entry < 0.0f)
                entry = 0.0f;
        }
    }
    return points;
}

// Turns the table over for elements older than kPatchVersion060 whose first route has a negative
// intensity. Nothing records that it was done, so a second call would turn the table back: call it
// once after a load.
void ExternalModulator::upgradeInvertedTable()
{
    if (elementVersion >= kPatchVersion060 || !enabled)
        return;
    if (source != kSourceVelocity && source != kSourceReleaseVelocity && source != kSourceRlsTrigCounter)
        return;
    const ModulationRoute& first = routes[0];
    // Written as a negated comparison, so that 0 and a value that is not a number end here too.
    if (!(first.intensity < 0.0f))
        return;
    if (first.target == kTargetPan || first.target == kTargetLoopStart || first.target == kTargetLoopLength
        || first.target == kTargetPlayPos)
        return;
    // Without a table in use, the default for a source that is not bipolar is set up first, so
    // there are defined entries to turn over.
    if (!useModTable)
        resetModTable(false);
    modTableValid = true;
    useModTable = true;
    // An entry of 0.25 becomes 0.75, and a ramp rising from 0 to 1 becomes one falling from 1 to
    // 0.
    for (float& entry : modTable)
        entry = 1.0f - entry;
}
