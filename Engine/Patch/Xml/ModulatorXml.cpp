/*
 * Turns modulator records into patch XML and reads them back from lists of name and value pairs.
 * Plain values go through field tables used in both directions; routes, stages, steps and table
 * points carry a number in their name and are handled by hand. For an internal modulator the
 * routes come first, then its own values, then the one sub-element its type selects; on reading,
 * the same flat list goes to these readers in turn, and each takes the names it knows and returns
 * how many it took. An external modulator must have its source read before its table, because the
 * table reader asks whether that source is bipolar. Readers reset only some fields, so other
 * values absent from the patch stay as the record held them.
 */
#include "Engine/Patch/Xml/ModulatorXml.h"

#include "Engine/Patch/PatchFields.h"
#include "gp/CLocale.h"
#include "gp/File.h"
#include "gp/RelaxedAtomic.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Lowest and highest stage index a multi-stage envelope may name; -1 stands
// for "none" in the loop and release stages.
constexpr int32_t kNoStage = -1;
constexpr int32_t kLastStage = kMaxEnvelopeStages - 1;

// In these four lists a word's position is the value written for it, and the first word also
// serves for values outside the list. New words therefore belong at the end.
const char* const kFollowerTypes[] = {"typeA", "typeB"};
const char* const kGlideTypes[] = {"speed", "time"};
const char* const kEnvelopeTypes[] = {"ahdsr", "kx9", "dbd"};
const char* const kWaveforms[] = {"sine", "rectangle", "triangle", "sawtooth", "random", "multi"};

// The names of the route values; the further routes add "_1", "_2", ...
constexpr const char* kRouteTarget = "target";
constexpr const char* kRouteIntensity = "intensity";
constexpr const char* kRouteModIdx = "targetModIdx";
constexpr const char* kRoutesBypass = "bypass";

// Stage values of the multi-stage envelope and steps of the step
// modulator, followed by their number.
constexpr const char* kStageTime = "time";
constexpr const char* kStageLevel = "level";
constexpr const char* kStageSlope = "slope";
constexpr const char* kStepPrefix = "step_";
constexpr const char* kStepType = "_32step";
constexpr const char* kFollowedModulator = "modIdx";
constexpr const char* kExternalSource = "source";
constexpr char kTablePoint = 't';

// The enumeration's word, or the first word for a value without one (which
// the system's own edits never make).
const char* wordOrFirst(int32_t value, const char* const* words, int count)
{
    // The range check keeps a stray value from indexing past the list: a followerType of 5 with a
    // count of 2 is written as "typeA".
    return words[value >= 0 && value < count ? value : 0];
}

// "%hx.%hx" of a sub-element's start line.
void writeSubElementStart(File& file, int depth, const char* element, const char* type, uint16_t version)
{
    // The high byte goes before the dot and the low byte after it, both in hex without leading
    // zeros: 0x0050 prints as "0.50", 0x0105 as "1.5".
    writeFormattedLine(file, depth, "<%s type=\"%s\" version=\"%x.%x\">", element, type, version >> 8, version & 0xFF);
}

// The route number after "<base>_" (any case), as atoi reads it; -1 when the
// name has another form or the number is not a route slot.
int routeNumber(const char* name, const char* base)
{
    const size_t n = std::strlen(base);
    // The prefix test must come first, since only a match proves that name[n] lies within the
    // string. The underscore test keeps the bases apart: "targetModIdx_2" begins with "target" but
    // has an M at that place, so it is no target route.
    if (!hasPrefixIgnoringCase(name, base) || name[n] != '_')
        return -1;
    const int number = parseInt(name + n + 1);
    // Callers index the route array with any result that is not negative, so a number past the
    // last slot has to become -1 here.
    return number >= 0 && number < kMaxModulationRoutes ? number : -1;
}

// A stage or step index written after a name: plain decimal digits.
bool suffixIndex(const char* name, const char* prefix, int limit, int& index)
{
    const size_t n = std::strlen(prefix);
    // Unlike the route names, the prefix must match in case. Callers use the index without a
    // further check, so they pass the number of stages or steps as the limit; "time3" with the
    // prefix "time" yields 3.
    return std::strncmp(name, prefix, n) == 0 && parseIndex(name + n, limit, index);
}

// Stores the index of the modulator a route acts on. The answer is added to the callers' counts as
// 0 or 1; a value outside -1 to kNumInternalModulators - 1 is not counted and leaves the route's
// index alone.
bool readTargetModIdx(const PatchPair& p, ModulationRoute& route)
{
    const int32_t v = p.intValue();
    if (!p.hasValue() || v < -1 || v >= kNumInternalModulators)
        return false;
    // The range test above comes before the narrowing, so a large number cannot wrap into a valid
    // looking index.
    route.targetModIdx = static_cast<int16_t>(v);
    return true;
}

// --- sub-element tables ---

using LfoField = PatchField<LfoSettings>;

// Tests the record itself, so the waveform has to be set before the field table is read.
bool multiWave(const LfoSettings& lfo, uint16_t)
{
    return lfo.waveform == kWaveMulti;
}

// The five level values exist in the patch only for the "multi" waveform; with another waveform
// they are neither written nor taken from the list.
const LfoField kLfoFields[] = {
    LfoField::plain("delay", &LfoSettings::delay),
    LfoField::plain("noteValue_delay", &LfoSettings::delayNoteValue),
    LfoField::plain("levelSine", &LfoSettings::levelSine).onlyWhen(multiWave),
    LfoField::plain("levelRectangle", &LfoSettings::levelRectangle).onlyWhen(multiWave),
    LfoField::plain("levelTriangle", &LfoSettings::levelTriangle).onlyWhen(multiWave),
    LfoField::plain("levelSawtooth", &LfoSettings::levelSawtooth).onlyWhen(multiWave),
    LfoField::plain("levelRandom", &LfoSettings::levelRandom).onlyWhen(multiWave),
};

using EnvelopeField = PatchField<EnvelopeSettings>;

template <int Type>
bool envelopeOfType(const EnvelopeSettings& e, uint16_t)
{
    return e.envelopeType == Type;
}

// Any type but the multi-stage and the dbd envelope writes the ahdsr values.
bool writesAhdsr(const EnvelopeSettings& e, uint16_t)
{
    // Matches wordOrFirst: an envelopeType outside the list is written with the word "ahdsr", and
    // this condition makes the ahdsr values go with it.
    return e.envelopeType != kEnvelopeKx9 && e.envelopeType != kEnvelopeDbd;
}

// A value of the ahdsr envelope: read for that type only, but written by
// every type that has no values of its own.
template <class T>
constexpr EnvelopeField ahdsrField(const char* name, T EnvelopeSettings::*member)
{
    return EnvelopeField::plain(name, member).writtenOnlyWhen(writesAhdsr).readOnlyWhen(envelopeOfType<kEnvelopeAhdsr>);
}

// Serves the ahdsr and dbd envelopes, whose conditions exclude each other. The kx9 type does not
// come through here; its writer and reader branch off to the multi-stage tables.
const EnvelopeField kEnvelopeFields[] = {
    EnvelopeField::plain("decay1", &EnvelopeSettings::decay1).onlyWhen(envelopeOfType<kEnvelopeDbd>),
    EnvelopeField::plain("break", &EnvelopeSettings::breakLevel).onlyWhen(envelopeOfType<kEnvelopeDbd>),
    EnvelopeField::plain("decay2", &EnvelopeSettings::decay2).onlyWhen(envelopeOfType<kEnvelopeDbd>),
    EnvelopeField::plain("notevalue_decay1", &EnvelopeSettings::decay1NoteValue).onlyWhen(envelopeOfType<kEnvelopeDbd>),
    EnvelopeField::plain("notevalue_decay2", &EnvelopeSettings::decay2NoteValue).onlyWhen(envelopeOfType<kEnvelopeDbd>),
    ahdsrField("atkCurving", &EnvelopeSettings::atkCurving),
    ahdsrField("attack", &EnvelopeSettings::attack),
    ahdsrField("decay", &EnvelopeSettings::decay),
    ahdsrField("hold", &EnvelopeSettings::hold),
    ahdsrField("release", &EnvelopeSettings::release),
    ahdsrField("sustain", &EnvelopeSettings::sustain),
    ahdsrField("notevalue_attack", &EnvelopeSettings::attackNoteValue),
    ahdsrField("notevalue_decay", &EnvelopeSettings::decayNoteValue),
    ahdsrField("notevalue_hold", &EnvelopeSettings::holdNoteValue),
    ahdsrField("notevalue_release", &EnvelopeSettings::releaseNoteValue),
};

// The multi-stage envelope's values before its stages ...
const EnvelopeField kMultiStageHead[] = {
    EnvelopeField::clamped("releaseEnd", &EnvelopeSettings::releaseEnd, kNoStage, kLastStage),
    EnvelopeField::clamped("loopStart", &EnvelopeSettings::loopStart, kNoStage, kLastStage),
    EnvelopeField::clamped("loopEnd", &EnvelopeSettings::loopEnd, kNoStage, kLastStage),
};

// ... and after them.
const EnvelopeField kMultiStageTail[] = {
    EnvelopeField::plain("notevalue_grid", &EnvelopeSettings::gridNoteValue),
};

using StepField = PatchField<StepSettings>;
// The step count is held to 1 through kMaxSteps, so a patch can set neither an empty sequence nor
// one longer than the step array.
const StepField kStepFields[] = {
    StepField::clamped("numSteps", &StepSettings::numSteps, 1, kMaxSteps),
    StepField::flag("singleTrigger", &StepSettings::singleTrigger),
};

using FollowerField = PatchField<EnvelopeFollowerSettings>;

// Reads followerType from the record, which is why the reader settles the type before it goes
// through the values.
bool followerTypeA(const EnvelopeFollowerSettings& f, uint16_t)
{
    return f.followerType == 0;
}

const FollowerField kFollowerFields[] = {
    FollowerField::plain("attack", &EnvelopeFollowerSettings::attack),
    FollowerField::plain("decay", &EnvelopeFollowerSettings::decay),
    FollowerField::plain("gain", &EnvelopeFollowerSettings::gain),
    FollowerField::plain("adaptionSpeed", &EnvelopeFollowerSettings::adaptionSpeed).onlyWhen(followerTypeA),
};

using GlideField = PatchField<GlideSettings>;
const GlideField kGlideFields[] = {
    GlideField::plain("coef", &GlideSettings::coef),
    GlideField::plain("notevalue_coef", &GlideSettings::coefNoteValue),
};

using IntModField = PatchField<InternalModulator>;

// LFO and step modulators are the only types whose frequency is saved.
bool hasFrequency(const InternalModulator& m, uint16_t)
{
    return m.modulatorType == kModulatorLfo || m.modulatorType == kModulatorStep;
}

bool isLfo(const InternalModulator& m, uint16_t)
{
    return m.modulatorType == kModulatorLfo;
}

bool retriggers(const InternalModulator& m, uint16_t)
{
    return m.modulatorType != kModulatorXSync;
}

// The conditions bind only the writer. The reader goes through this table before it has set
// modulatorType, so a condition on reading would test the type left from the record's earlier
// contents.
const IntModField kInternalModulatorFields[] = {
    IntModField::plain("frequency", &InternalModulator::frequency).writtenOnlyWhen(hasFrequency),
    IntModField::plain("noteValue_frequency", &InternalModulator::frequencyNoteValue).writtenOnlyWhen(hasFrequency),
    IntModField::plain("pulseWidth", &InternalModulator::pulseWidth).writtenOnlyWhen(isLfo),
    IntModField::flag("retrigger", &InternalModulator::retrigger).writtenOnlyWhen(retriggers),
};

using ExtModField = PatchField<ExternalModulator>;

bool midiController(const ExternalModulator& m, uint16_t)
{
    return m.source == kSourceMidiCC;
}

// Delay and controller number sit in separate tables because the writer puts the source between
// them. The reader tries both tables for each value and so does not depend on that order.
const ExtModField kExternalModulatorDelay[] = {
    ExtModField::plain("delay", &ExternalModulator::delay),
};

// The controller number is saved only for a MIDI controller source, but it is accepted on reading
// whatever the source is, since the source may come later in the list.
const ExtModField kExternalModulatorController[] = {
    ExtModField::plain("ccNumber", &ExternalModulator::ccNumber).writtenOnlyWhen(midiController),
};

} // namespace

// --- routes ------------------------------------------------------------------------

void writeModulationRoutesXml(const ModulatorRoutes& m, File& file, int depth)
{
    const int n = m.activeRouteCount();
    // Counts the routes written, not the slots visited, so the numbers in the file have no gaps.
    // If slots 0 and 2 have named targets and slot 1 does not, they are saved as "target" and
    // "target_1" and come back in slots 0 and 1.
    int written = 0;
    for (int i = 0; i < n; ++i) {
        const ModulationRoute& route = m.routes[i];
        const char* target = modulationTargetName(route.target);
        // A target without a patch name could not be found again on reading, so the whole route is
        // left out, intensity included.
        if (!target)
            continue;
        // Automation stores the intensity on the audio thread meanwhile.
        const float intensity = relaxedLoad(route.intensity);
        // The first route written uses the bare names, which the reader assigns to slot 0;
        // numbering starts with "_1" for the second.
        if (written == 0) {
            writeTextValue(file, depth, kRouteTarget, target);
            writeFloatValue(file, depth, kRouteIntensity, intensity);
            if (targetAddressesModulator(route.target))
                writeIntValue(file, depth, kRouteModIdx, route.targetModIdx);
        } else {
            writeFormattedLine(file, depth, "<V name=\"%s_%d\" value=\"%s\"/>", kRouteTarget, written, target);
            // A float needs up to nine significant digits to come back unchanged, so 23 lose
            // nothing.
            writeFormattedLine(file, depth, "<V name=\"%s_%d\" value=\"%.23g\"/>", kRouteIntensity, written,
                               static_cast<double>(intensity));
            if (targetAddressesModulator(route.target))
                writeFormattedLine(file, depth, "<V name=\"%s_%d\" value=\"%d\"/>", kRouteModIdx, written,
                                   route.targetModIdx);
        }
        ++written;
    }
    // Belongs to the modulator as a whole and is written even when no route was.
    writeFlagValue(file, depth, kRoutesBypass, m.bypass);
}

// Takes the routes from a list in any order, going by the number in each name. Only the values
// named are stored; the bypass flag and the route count are set anew in any case.
int readModulationRoutesXml(ModulatorRoutes& m, const PatchValue* values, int count)
{
    // A list without a bypass value means not bypassed, whatever the record held before.
    m.bypass = false;
    int highest = 0;
    int recognised = 0;
    for (int i = 0; i < count; ++i) {
        const PatchPair p(values[i]);
        const char* name = p.name();
        int n = -1;
        // Bare names address slot 0 and are tested before the numbered forms.
        if (p.is(kRouteModIdx)) {
            recognised += readTargetModIdx(p, m.routes[0]);
        } else if (p.readFloat(kRouteIntensity, m.routes[0].intensity) || p.readFlag(kRoutesBypass, m.bypass)) {
            ++recognised;
        } else if (p.is(kRouteTarget)) {
            int id = 0;
            // A target name that is not known leaves the slot's target as it was and is not
            // counted.
            if (modulationTargetFromName(p.text(), id)) {
                m.routes[0].target = static_cast<int16_t>(id);
                ++recognised;
            }
        } else if ((n = routeNumber(name, kRouteTarget)) >= 0) {
            int id = 0;
            if (modulationTargetFromName(p.text(), id)) {
                m.routes[n].target = static_cast<int16_t>(id);
                // Only a known target raises the highest slot; an "intensity_3" alone stores its
                // value but does not lengthen the route list.
                highest = n > highest ? n : highest;
                ++recognised;
            }
        } else if ((n = routeNumber(name, kRouteIntensity)) >= 0) {
            p.floatValue(m.routes[n].intensity);
            ++recognised;
        } else if ((n = routeNumber(name, kRouteModIdx)) >= 0) {
            recognised += readTargetModIdx(p, m.routes[n]);
        }
    }
    // The count reaches to the highest slot with a target, gaps included: "target", "target_1" and
    // "target_4" give 5. With no target at all it is still 1.
    m.routeCount = highest + 1;
    return recognised;
}

// --- internal modulator sub-elements ---------------------------------------------

void writeXml(const LfoSettings& lfo, File& file, int depth)
{
    writeSubElementStart(file, depth, "LFO", wordOrFirst(lfo.waveform, kWaveforms, 6), kPatchVersion050);
    writePatchFields<LfoSettings>(file, depth + 1, lfo, kLfoFields);
    writeCloseTag(file, depth, "LFO");
}

int readXml(LfoSettings& lfo, const PatchValue* values, int count, const char* type, uint16_t)
{
    // The type is an attribute of the element and not one of its values, so it is wrapped as a
    // pair to use the same word lookup. It must come before the table, whose level fields depend
    // on the waveform.
    PatchPair(PatchValue{"type", type}).readWord("type", lfo.waveform, kWaveforms, 6);
    // Reset first, so that a patch without this note value does not inherit the one from the
    // record's previous contents.
    lfo.delayNoteValue.reset();
    return readPatchFields<LfoSettings>(values, count, lfo, kLfoFields);
}

void writeXml(const EnvelopeSettings& e, File& file, int depth)
{
    writeSubElementStart(file, depth, "Envelope", wordOrFirst(e.envelopeType, kEnvelopeTypes, 3), kPatchVersion060);
    const int d = depth + 1;
    if (e.envelopeType == kEnvelopeKx9) {
        writePatchFields<EnvelopeSettings>(file, d, e, kMultiStageHead);
        // The last stage is included: a releaseEnd of 3 writes stages 0 to 3, and -1 writes none.
        // The upper bound keeps the loop inside the stage arrays should the record hold a larger
        // value.
        const int last = e.releaseEnd < kLastStage ? e.releaseEnd : kLastStage;
        for (int i = 0; i <= last; ++i) {
            writeFormattedLine(file, d, "<V name=\"%s%d\" value=\"%.23g\"/>", kStageTime, i,
                               static_cast<double>(e.times[i]));
            writeFormattedLine(file, d, "<V name=\"%s%d\" value=\"%.23g\"/>", kStageLevel, i,
                               static_cast<double>(e.levels[i]));
            writeFormattedLine(file, d, "<V name=\"%s%d\" value=\"%.23g\"/>", kStageSlope, i,
                               static_cast<double>(e.slopes[i]));
        }
        writePatchFields<EnvelopeSettings>(file, d, e, kMultiStageTail);
    } else {
        writePatchFields<EnvelopeSettings>(file, d, e, kEnvelopeFields);
    }
    writeCloseTag(file, depth, "Envelope");
}

int readXml(EnvelopeSettings& e, const PatchValue* values, int count, const char* type, uint16_t)
{
    // The type decides which tables apply below, so it has to be settled before any value is
    // looked at.
    PatchPair(PatchValue{"type", type}).readWord("type", e.envelopeType, kEnvelopeTypes, 3);
    // Note values of all envelope types are reset, not just those of the type being read, so none
    // survives from an envelope the record held earlier.
    e.attackNoteValue.reset();
    e.holdNoteValue.reset();
    e.decayNoteValue.reset();
    e.releaseNoteValue.reset();
    e.decay1NoteValue.reset();
    e.decay2NoteValue.reset();
    e.gridNoteValue.reset();
    // Cleared after the reset, so the flag does not depend on what the reset leaves in it.
    e.gridNoteValue.round = false;
    if (e.envelopeType != kEnvelopeKx9)
        return readPatchFields<EnvelopeSettings>(values, count, e, kEnvelopeFields);
    int recognised = 0;
    for (int i = 0; i < count; ++i) {
        const PatchPair p(values[i]);
        // The fixed names are tried before the numbered ones; a value found in the first table is
        // not offered to the second.
        if (readPatchField<EnvelopeSettings>(p, e, kMultiStageHead)
            || readPatchField<EnvelopeSettings>(p, e, kMultiStageTail)) {
            ++recognised;
            continue;
        }
        // The three numbered families differ only in the array they fill, so the name picks the
        // array and the index, and one store follows. A name of no family leaves the pointer null
        // and is passed over.
        int stage = 0;
        float* table = nullptr;
        if (suffixIndex(p.name(), kStageTime, kMaxEnvelopeStages, stage))
            table = e.times;
        else if (suffixIndex(p.name(), kStageLevel, kMaxEnvelopeStages, stage))
            table = e.levels;
        else if (suffixIndex(p.name(), kStageSlope, kMaxEnvelopeStages, stage))
            table = e.slopes;
        if (table) {
            p.floatValue(table[stage]);
            ++recognised;
        }
    }
    return recognised;
}

void writeXml(const StepSettings& step, File& file, int depth)
{
    writeSubElementStart(file, depth, "Arpegg", kStepType, kPatchVersion070);
    writePatchFields<StepSettings>(file, depth + 1, step, kStepFields);
    // All kMaxSteps steps are written, not just the first numSteps, so the values beyond the
    // current length survive saving and loading.
    for (int i = 0; i < kMaxSteps; ++i)
        writeFormattedLine(file, depth + 1, "<V name=\"%s%d\" value=\"%.23g\"/>", kStepPrefix, i,
                           static_cast<double>(step.steps[i]));
    writeCloseTag(file, depth, "Arpegg");
}

int readXml(StepSettings& step, const PatchValue* values, int count, const char* type, uint16_t version)
{
    step.elementVersion = version;
    // Only the "_32step" word sets the step type. With another word, or none, the record keeps its
    // own, and the values are read only if that is already 0.
    if (type && std::strcmp(type, kStepType) == 0)
        step.stepType = 0;
    // For a different step type nothing is read: the count is 0, and only elementVersion has
    // changed by now.
    if (step.stepType != 0)
        return 0;
    int recognised = 0;
    for (int i = 0; i < count; ++i) {
        const PatchPair p(values[i]);
        int index = 0;
        if (readPatchField<StepSettings>(p, step, kStepFields)) {
            ++recognised;
        } else if (suffixIndex(p.name(), kStepPrefix, kMaxSteps, index)) {
            p.floatValue(step.steps[index]);
            ++recognised;
        }
    }
    return recognised;
}

void writeXml(const EnvelopeFollowerSettings& f, File& file, int depth)
{
    writeSubElementStart(file, depth, "EnvFollow", wordOrFirst(f.followerType, kFollowerTypes, 2), kPatchVersion050);
    writePatchFields<EnvelopeFollowerSettings>(file, depth + 1, f, kFollowerFields);
    writeCloseTag(file, depth, "EnvFollow");
}

int readXml(EnvelopeFollowerSettings& f, const PatchValue* values, int count, const char* type, uint16_t)
{
    // Sets the type first, because adaptionSpeed is taken only for "typeA".
    PatchPair(PatchValue{"type", type}).readWord("type", f.followerType, kFollowerTypes, 2);
    return readPatchFields<EnvelopeFollowerSettings>(values, count, f, kFollowerFields);
}

void writeXml(const GlideSettings& g, File& file, int depth)
{
    writeSubElementStart(file, depth, "Glide", wordOrFirst(g.glideType, kGlideTypes, 2), kPatchVersion050);
    writePatchFields<GlideSettings>(file, depth + 1, g, kGlideFields);
    writeCloseTag(file, depth, "Glide");
}

int readXml(GlideSettings& g, const PatchValue* values, int count, const char* type, uint16_t)
{
    PatchPair(PatchValue{"type", type}).readWord("type", g.glideType, kGlideTypes, 2);
    // Without this, a glide saved with no note value would keep the one the record had before.
    g.coefNoteValue.reset();
    return readPatchFields<GlideSettings>(values, count, g, kGlideFields);
}

// --- internal modulator --------------------------------------------------------------

bool writeXml(const InternalModulator& m, File& file, int index, int depth)
{
    const uint16_t v = kPatchVersion050;
    writeFormattedLine(file, depth, "<QwSS_IntMod index=\"%d\" version=\"%x.%x\">", index, v >> 8, v & 0xFF);
    const int d = depth + 1;
    writeModulationRoutesXml(m, file, d);
    // These go before the sub-element, directly under the modulator's own element. Which of them
    // appear depends on modulatorType, as does the choice of sub-element below.
    writePatchFields<InternalModulator>(file, d, m, kInternalModulatorFields);
    switch (m.modulatorType) {
    case kModulatorLfo:
        writeXml(m.lfo, file, d);
        break;
    case kModulatorEnvelope:
        writeXml(m.envelope, file, d);
        break;
    case kModulatorStep:
        writeXml(m.step, file, d);
        break;
    case kModulatorEnvelopeFollower:
        writeXml(m.follower, file, d);
        break;
    case kModulatorGlide:
        writeXml(m.glide, file, d);
        break;
    case kModulatorXSync:
        // This type has no settings record of its own; its one value, the index of another
        // modulator, lives in the modulator itself and is written here directly.
        writeTag(file, d, "<XSync type=\"none\" version=\"0.0\">");
        writeIntValue(file, d + 1, kFollowedModulator, m.modIdx);
        writeCloseTag(file, d, "XSync");
        break;
    default:
        break;
    }
    writeCloseTag(file, depth, "QwSS_IntMod");
    return true;
}

// The list holds the element's values together with those of its sub-element, and subElement and
// subType say which kind that was. The readers called here share no value names, so adding up
// their counts does not count a value twice.
int readXml(InternalModulator& m, const PatchValue* values, int count, const char* subElement, const char* subType,
            uint16_t version, uint16_t subVersion)
{
    m.frequencyNoteValue.reset();
    m.elementVersion = version;
    int recognised = readModulationRoutesXml(m, values, count);
    recognised += readPatchFields<InternalModulator>(values, count, m, kInternalModulatorFields);
    // The position is the modulator type, so the order must follow the enumeration from
    // kModulatorLfo to kModulatorXSync.
    static const char* const kSubElements[] = {nullptr, "LFO", "Envelope", "Arpegg", "EnvFollow", "Glide", "XSync"};
    // Stays in force when there is no sub-element or its name is not in the list; then only the
    // routes and the modulator's own values have been read.
    m.modulatorType = kModulatorNone;
    for (int t = kModulatorLfo; t <= kModulatorXSync; ++t) {
        if (subElement && std::strcmp(subElement, kSubElements[t]) == 0)
            m.modulatorType = t;
    }
    switch (m.modulatorType) {
    case kModulatorLfo:
        recognised += readXml(m.lfo, values, count, subType, subVersion);
        break;
    case kModulatorEnvelope:
        recognised += readXml(m.envelope, values, count, subType, subVersion);
        break;
    case kModulatorStep:
        recognised += readXml(m.step, values, count, subType, subVersion);
        break;
    case kModulatorEnvelopeFollower:
        recognised += readXml(m.follower, values, count, subType, subVersion);
        break;
    case kModulatorGlide:
        recognised += readXml(m.glide, values, count, subType, subVersion);
        break;
    case kModulatorXSync:
        for (int i = 0; i < count; ++i) {
            const PatchPair p(values[i]);
            int32_t followed = m.modIdx;
            if (p.readInt(kFollowedModulator, followed)) {
                // An index outside the internal modulators is dropped and the earlier one kept,
                // though the value still counts as recognised.
                if (followed >= 0 && followed < kNumInternalModulators)
                    m.modIdx = followed;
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

bool writeXml(const ExternalModulator& m, File& file, int index, int depth)
{
    // A disabled modulator leaves no element behind, and false tells the caller so. The reader
    // relies on this by treating the presence of an element as enabled.
    if (!m.enabled)
        return false;
    const uint16_t v = kPatchVersion080;
    writeFormattedLine(file, depth, "<QwSS_ExtMod index=\"%d\" version=\"%x.%x\">", index, v >> 8, v & 0xFF);
    const int d = depth + 1;
    writeModulationRoutesXml(m, file, d);
    writePatchFields<ExternalModulator>(file, d, m, kExternalModulatorDelay);
    // A source without a patch name is left out, and the element is written without a "source"
    // value.
    if (const char* name = externalSourcePatchName(m.source))
        writeTextValue(file, d, kExternalSource, name);
    writePatchFields<ExternalModulator>(file, d, m, kExternalModulatorController);
    if (m.useModTable)
        writeModTableXml(m, file, d);
    writeCloseTag(file, depth, "QwSS_ExtMod");
    return true;
}

bool writeModTableXml(const ExternalModulator& m, File& file, int depth)
{
    writeTag(file, depth, "<ModTable version=\"0.0\">");
    // Only the points are saved, under their table index; the entries between them are worked out
    // again by readModTable.
    for (int i = 0; i < kModTableSize; ++i) {
        if (m.isPoint(i))
            writeFormattedLine(file, depth + 1, "<V name=\"%c%d\" value=\"%.23g\"/>", kTablePoint, i,
                               static_cast<double>(m.modTable[i]));
    }
    writeCloseTag(file, depth, "ModTable");
    return true;
}

int readXml(ExternalModulator& m, const PatchValue* values, int count, uint16_t version)
{
    m.elementVersion = version;
    m.enabled = true;
    int recognised = readModulationRoutesXml(m, values, count);
    for (int i = 0; i < count; ++i) {
        const PatchPair p(values[i]);
        if (readPatchField<ExternalModulator>(p, m, kExternalModulatorDelay)
            || readPatchField<ExternalModulator>(p, m, kExternalModulatorController)) {
            ++recognised;
        } else if (p.is(kExternalSource)) {
            // Looks the text up among the patch names of the sources in turn. Text that matches
            // none leaves the source unchanged and is not counted.
            for (int s = kSourcePitchBend; s <= kSourceRlsTrigCounter; ++s) {
                if (std::strcmp(p.text(), externalSourcePatchName(s)) == 0) {
                    m.source = static_cast<uint8_t>(s);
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
    if (name[0] != kTablePoint)
        return false;
    const char* p = name + 1;
    // The cast matters because isspace and isdigit are undefined for negative char values other
    // than EOF.
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    const char* digits = p;
    if (*digits == '+' || *digits == '-')
        ++digits;
    // At least one digit is required, so "t" or "tx" is refused instead of being taken for point
    // 0.
    if (!std::isdigit(static_cast<unsigned char>(*digits)))
        return false;
    // Parses from before the sign, while the digit test looked behind it: "t-5" gives -5, which
    // the next line turns into entry 0. An index past the end becomes the last entry.
    const int n = parseInt(p);
    index = n < 0 ? 0 : (n >= kModTableSize ? kModTableSize - 1 : n);
    return true;
}

} // namespace

// Rebuilds the whole curve from its saved points: each point is stored and marked, and the entries
// between it and the point before are filled in a straight line. The source must already be set,
// as it decides the starting ramp and the final clamping.
int readModTable(ExternalModulator& m, const PatchValue* values, int count, uint16_t)
{
    // Entries outside the points keep their values, so a table that never
    // held any starts from the default ramp rather than from garbage.
    if (!m.modTableValid)
        m.resetModTable(ExternalModulator::isBipolarSource(m.source));
    m.useModTable = true;
    m.modTableValid = true;
    // The old marks go first, otherwise points of the earlier table would be saved along with the
    // new ones.
    for (uint32_t& word : m.modTablePoints)
        word = 0;
    // No point seen yet, so the first one fills nothing; the entries in front of it keep their
    // values.
    int last = -1;
    int points = 0;
    for (int i = 0; i < count; ++i) {
        const PatchPair p(values[i]);
        int k = 0;
        float value = 0.0f;
        if (!tablePointIndex(p.name(), k) || !p.floatValue(value))
            continue;
        m.modTable[k] = value;
        m.setPoint(k, true);
        // There is something to fill only if the new point lies at least two entries beyond the
        // previous one. Neighbouring, repeated or descending points are stored without filling.
        if (last >= 0 && k > last + 1) {
            const float step = (m.modTable[k] - m.modTable[last]) / static_cast<float>(k - last);
            float running = m.modTable[last];
            // Starts on the previous point, which gets its own value again, and stops short of the
            // new one, so rounding in the running sum cannot alter it. With 0.0 at entry 0 and 1.0
            // at entry 4 the step is 0.25, and entries 0 to 3 become 0, 0.25, 0.5 and 0.75.
            for (int e = last; e < k; ++e) {
                m.modTable[e] = running;
                running += step;
            }
        }
        last = k;
        ++points;
    }
    // Negative entries are cut only after the lines are drawn, which keeps their slope. Points of
    // -1 at entry 0 and 1 at entry 4 give -1, -0.5, 0, 0.5, 1 and then 0, 0, 0, 0.5, 1; cutting
    // the points first would have given 0.25 at entry 1.
    if (!ExternalModulator::isBipolarSource(m.source)) {
        for (float& entry : m.modTable) {
            if (entry < 0.0f)
                entry = 0.0f;
        }
    }
    // Counts the point values accepted, so an entry named twice counts twice.
    return points;
}
