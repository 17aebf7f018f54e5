// What the parameter setter decides for every id, against a recording: for
// each id at group and instrument level, in a few states of the records and
// with values across its range, with the edit lock granted and refused, what
// it answers and which edit locks, rebuilds, refreshes, reloads and slicing
// it asks of the engine (spelled out), and which fields it changes with
// their new bytes (as a digest); and every row of the parameter table. The
// recording is tests/data/parameters/decisions.txt; a change of the setter's
// or the table's shape that changes no behaviour leaves it as it is.
//
// After a change of behaviour that is meant, write the recording anew with
//   GW_RECORD_PARAMETER_DECISIONS=1 ModelTests --gtest_filter='ParameterDecisions*'
// and read its difference before committing it.

#include "Engine/Model/InstrumentParameters.h"
#include "Engine/Model/ParameterIds.h"
#include "Engine/Model/ParameterMapping.h"
#include "ParameterTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {
namespace decisions {

using R = ParameterRule;
using K = ParameterKind;

constexpr int kGroups = 3;
constexpr int kModIdx = 2;
constexpr int kTargetIdx = 3;

const char* recordingPath()
{
    static const std::string path = std::string(GW_SOURCE_DIR) + "/tests/data/parameters/decisions.txt";
    return path.c_str();
}

// The engine stand-in, answering the playback-mode questions so that the
// slice machine's automatic slicing is reached for group 1.
class DecisionServices : public FakeModelServices {
public:
    int groupSliceState(int, int group) override { return group == 1 ? 2 : 0; }
    int soleZoneOfGroup(int, int group) override { return group == 1 ? 0 : -1; }
    void applyZoneParameter(int slot, int zone, float) override
    {
        calls.push_back("slice " + std::to_string(slot) + " " + std::to_string(zone));
    }
};

void openEffects(Instrument& inst)
{
    inst.filterFx.executionOrder = 1;
    for (uint8_t* on : {&inst.delay.on, &inst.chorus.on, &inst.flanger.on, &inst.phaser.on, &inst.reverb.on})
        *on = 1;
}

// The state in which the row's guards let a value through, in every group
// and the instrument.
void openGuards(DecisionServices& services, const ParameterDef& d)
{
    Instrument& inst = *services.instrumentSlot0;
    openEffects(inst);
    const auto filterType = [&d](FilterSettings& f) {
        if (d.filterClass == kFilterClassCutoff)
            f.type = 3;
        else if (d.filterClass == kFilterClassVersatile)
            f.type = kFilterVersatile;
        else if (d.filterClass == kFilterClassEqualiser)
            f.type = kFilterEq3Band;
    };
    filterType(inst.filterFx.filter);
    if (d.insertKind)
        inst.insertSettings(d.insertKind)->executionOrder = 1;
    for (int g = 0; g < kGroups; ++g) {
        Group& group = services.group(g);
        filterType(group.filter);
        if (d.insertKind)
            *group.insertOrder(d.insertKind) = 1;
        for (int m = 0; m < kNumInternalModulators; ++m) {
            group.internalModulators[m].modulatorType = d.modulatorType ? int32_t(d.modulatorType) : int32_t(kModulatorLfo);
            group.internalModulators[m].routes[0].target = kTargetVolume;
            if (d.modulatorSubtype >= 0) {
                group.internalModulators[m].lfo.waveform = d.modulatorSubtype;
                group.internalModulators[m].envelope.envelopeType = d.modulatorSubtype;
            }
            // Stages of its own in each group, for the multi-stage copy.
            EnvelopeSettings& e = group.internalModulators[m].envelope;
            for (int s = 0; s < kMaxEnvelopeStages; ++s)
                e.levels[s] = e.times[s] = e.slopes[s] = float(g) + float(s) / 64.0f;
            e.loopEnd = 3 + g;
        }
        if (d.grainModes) {
            int mode = 0;
            while (!(d.grainModes & (1 << mode)))
                ++mode;
            group.grain.type = mode;
        }
        if (d.rule == R::RouteTarget)
            group.grain.type = kGrainToneMachine;
        group.startCriteria[kTargetIdx].mode = kStartCycleRoundRobin;
        for (int k = 0; k < kTargetIdx; ++k)
            group.startCriteria[k].mode = kStartOnKey;
        ExternalModulator& x = group.externalModulators[kModIdx];
        x.enabled = true;
        x.source = kSourceMidiCC;
        x.routes[0].target = kTargetVolume;
    }
}

// A state where the playback engines differ by group: group 0 a slice
// machine without auto play, group 1 streaming and reversed, group 2 time
// machine 2; every effect on, modulators of every kind, one route to pitch.
void mixedState(DecisionServices& services, const ParameterDef&)
{
    Instrument& inst = *services.instrumentSlot0;
    openEffects(inst);
    inst.filterFx.filter.type = kFilterEq2Band;
    const int modes[kGroups] = {kGrainSliceMachine, kGrainStreaming, kGrainTimeMachine2};
    for (int g = 0; g < kGroups; ++g) {
        Group& group = services.group(g);
        group.grain.type = modes[g];
        group.grain.sliceAutoPlay = 0;
        group.reverse = g == 1;
        group.filter.type = g == 2 ? kFilterVersatile : 6;
        for (int m = 0; m < kNumInternalModulators; ++m) {
            InternalModulator& mod = group.internalModulators[m];
            mod.modulatorType = 1 + (m + g) % 5;
            mod.lfo.waveform = kWaveMulti;
            mod.envelope.envelopeType = (m + g) % 3;
            mod.routes[0].target = m == kModIdx ? kTargetPitch : kTargetVolume;
            mod.routes[kTargetIdx].target = kTargetFormantShift;
        }
        group.externalModulators[kModIdx].source = kSourcePitchBend;
        group.externalModulators[kModIdx].routes[0].target = kTargetPitch;
    }
}

struct State {
    const char* name;
    void (*prepare)(DecisionServices&, const ParameterDef&);
};

const State kStates[] = {
    {"fresh", [](DecisionServices&, const ParameterDef&) {}},
    {"open", openGuards},
    {"mixed", mixedState},
};

// Values across the row's range: its ends and a point inside, every value
// of a short enumeration, and a float that is not a number.
std::vector<uint32_t> valuesFor(const ParameterDef& d)
{
    std::vector<uint32_t> words;
    switch (d.kind) {
    case K::Float:
        for (float v : {d.low, d.high, d.low + (d.high - d.low) * 0.375f, d.high * 2.0f + 1.0f})
            words.push_back(parameterWord(v));
        words.push_back(parameterWord(NAN));
        break;
    case K::FloatToInt:
        for (float v : {d.low + 0.75f, d.high, (d.low + d.high) * 0.5f})
            words.push_back(parameterWord(v));
        break;
    case K::Int:
    case K::Int16:
        if (d.high - d.low <= 20.0f) {
            for (int32_t v = int32_t(d.low) - 1; v <= int32_t(d.high) + 1; ++v)
                words.push_back(parameterWord(v));
        } else {
            for (int32_t v : {int32_t(d.low), int32_t(d.high), int32_t(d.low + (d.high - d.low) / 3)})
                words.push_back(parameterWord(v));
        }
        break;
    case K::Byte:
    case K::SignedByte:
    case K::Bool:
        for (uint32_t v : {0u, 1u, 0x7fu, 0xffu, 0x100u})
            words.push_back(v);
        break;
    case K::None:
        words.push_back(0);
        break;
    }
    return words;
}

// The ids that own a byte of a record at a level: the field of each id with
// a field there, at the recording's modulator and target index. The
// note-value ids share their time's field and are left out.
struct FieldOwner {
    const unsigned char* begin;
    size_t size;
    int id;
};

// The recording's target in the group, or the instrument for none.
ParameterTarget targetIn(Instrument& inst, Group* group)
{
    ParameterTarget t;
    t.instrument = &inst;
    t.group = group;
    t.index = kTargetIdx;
    if (group) {
        t.internal = &group->internalModulators[kModIdx];
        t.external = &group->externalModulators[kModIdx];
    }
    return t;
}

std::vector<FieldOwner> fieldOwners(Instrument& inst, Group* group)
{
    const ParameterTarget t = targetIn(inst, group);
    std::vector<FieldOwner> owners;
    for (int id = 0; id < kNumParameterIds; ++id) {
        const ParameterDef& d = parameterDef(id);
        if (d.isReserved() || !d.field || !d.atLevel(group != nullptr) || d.rule == R::NoteValueTime
            || d.rule == R::NoteValueRate || d.rule == R::SpeedNoteValue)
            continue;
        owners.push_back({static_cast<const unsigned char*>(d.field(t)), parameterFieldSize(d.kind), id});
    }
    return owners;
}

// "record.name=bytes" for each owned field whose bytes changed.
void describeChanges(std::ostream& out, const char* record, const unsigned char* base,
                     const std::vector<unsigned char>& before, const std::vector<FieldOwner>& owners)
{
    for (const FieldOwner& o : owners) {
        const size_t at = size_t(o.begin - base);
        if (std::memcmp(o.begin, before.data() + at, o.size) == 0)
            continue;
        out << ' ' << record << '.' << parameterName(o.id) << '=';
        for (size_t i = o.size; i-- > 0;) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", o.begin[i]);
            out << hex;
        }
    }
}

template <class T>
std::string joined(const T* values, int n)
{
    std::string text;
    for (int i = 0; i < n; ++i)
        text += (i ? "," : "") + std::to_string(values[i]);
    return text;
}

std::string floatsDigest(const float* values, int n)
{
    uint64_t hash = 14695981039346656037ull;
    for (int i = 0; i < n; ++i) {
        uint32_t bits;
        std::memcpy(&bits, &values[i], sizeof bits);
        hash = (hash ^ bits) * 1099511628211ull;
    }
    return std::to_string(hash);
}

// What the setter writes beside the ids' own fields: the note values of
// synced times and rates, the compacted criteria, a table's points, a
// copied envelope's stages, the send counts and modes, the bypass and on
// bytes of the instrument's effects.
using Extras = std::vector<std::pair<std::string, std::string>>;

Extras extrasOf(Instrument& inst, Group* group)
{
    Extras extras;
    const ParameterTarget t = targetIn(inst, group);
    for (int id = 0; id < kNumParameterIds; ++id) {
        const ParameterDef& d = parameterDef(id);
        if (d.note && d.atLevel(group != nullptr))
            extras.push_back({std::string("note(") + parameterName(id) + ")",
                              std::to_string(d.note(t)->menuIndex())});
    }
    if (!group) {
        const uint8_t on[] = {inst.delay.on, inst.chorus.on, inst.flanger.on, inst.phaser.on, inst.reverb.on};
        extras.push_back({"on", joined(on, kNumSendEffects)});
        int16_t modes[kNumSendEffects];
        for (int s = 0; s < kNumSendEffects; ++s)
            modes[s] = inst.sendModes[s].load();
        extras.push_back({"sendModes", joined(modes, kNumSendEffects)});
        extras.push_back({"filterFx.bypass", std::to_string(inst.filterFx.bypass)});
        return extras;
    }
    for (int k = 0; k < kNumStartCriteria; ++k) {
        const StartCriteria& c = group->startCriteria[k];
        const int32_t fields[] = {c.mode,   c.key_min,      c.key_max,           c.controller,
                                  c.cc_min, c.cc_max,       c.sliceZoneIdx,      c.sliceZoneSliceIdx,
                                  c.sequencerOnly, c.cycleClass, c.nextCriteria};
        extras.push_back({"criterion" + std::to_string(k), joined(fields, 11)});
    }
    const ExternalModulator& x = *t.external;
    const int32_t flags[] = {x.enabled, x.modTableValid};
    extras.push_back({"external.flags", joined(flags, 2)});
    extras.push_back({"external.points", joined(x.modTablePoints, kModTablePointWords)});
    extras.push_back({"external.table", floatsDigest(x.modTable, kModTableSize)});
    const EnvelopeSettings& e = t.internal->envelope;
    extras.push_back({"envelope.stages", floatsDigest(e.levels, kMaxEnvelopeStages) + ","
                                             + floatsDigest(e.times, kMaxEnvelopeStages) + ","
                                             + floatsDigest(e.slopes, kMaxEnvelopeStages)});
    const int32_t loop[] = {e.loopStart, e.loopEnd, e.releaseEnd, e.gridNoteValue.menuIndex()};
    extras.push_back({"envelope.loop", joined(loop, 4)});
    extras.push_back({"sendModulationCount", joined(group->sendModulationCount, kNumSendEffects)});
    return extras;
}

void describeExtras(std::ostream& out, const char* record, const Extras& before, const Extras& after)
{
    for (size_t i = 0; i < after.size(); ++i) {
        if (after[i].second != before[i].second)
            out << ' ' << record << '.' << after[i].first << '=' << after[i].second;
    }
}

const char* resultName(ParameterResult r)
{
    switch (r) {
    case ParameterResult::Done: return "done";
    case ParameterResult::NoInstrument: return "no-instrument";
    case ParameterResult::NoGroup: return "no-group";
    case ParameterResult::UnknownId: return "unknown";
    case ParameterResult::EditLocked: return "locked";
    }
    return "?";
}

// What one set did: the result and the engine's calls, and the fields it
// changed.
struct Decision {
    std::string calls;
    std::string fields;
};

// One set, from a fresh instrument of three selected groups in the state,
// with the edit lock granted or refused.
Decision decide(int id, int group, const State& state, uint32_t word, bool refuseLock)
{
    const ParameterDef& d = parameterDef(id);
    DecisionServices services;
    services.addGroups(kGroups);
    state.prepare(services, d);
    Instrument& inst = *services.instrumentSlot0;
    std::vector<std::vector<unsigned char>> before;
    for (int g = 0; g < kGroups; ++g)
        before.push_back(bytesOf(&services.group(g), sizeof(Group)));
    const auto instBefore = bytesOf(&inst, sizeof(Instrument));
    std::vector<Extras> extrasBefore;
    for (int g = 0; g < kGroups; ++g)
        extrasBefore.push_back(extrasOf(inst, &services.group(g)));
    extrasBefore.push_back(extrasOf(inst, nullptr));
    services.calls.clear();
    services.refuseEditLock = refuseLock;

    AutomationParameterTable table;
    InstrumentParameters setter(services, table);
    const ParameterResult result = setter.set(0, id, word, kModIdx, group, kTargetIdx);

    Decision decision;
    decision.calls = refuseLock ? "refused: " : "";
    decision.calls += resultName(result);
    for (const std::string& c : services.calls) {
        if (c != "dirty 0")
            decision.calls += ", " + c;
    }
    std::ostringstream fields;
    for (int g = 0; g < kGroups; ++g) {
        const std::string record = "g" + std::to_string(g);
        describeChanges(fields, record.c_str(), reinterpret_cast<const unsigned char*>(&services.group(g)), before[g],
                        fieldOwners(inst, &services.group(g)));
        describeExtras(fields, record.c_str(), extrasBefore[size_t(g)], extrasOf(inst, &services.group(g)));
    }
    describeChanges(fields, "i", reinterpret_cast<const unsigned char*>(&inst), instBefore, fieldOwners(inst, nullptr));
    describeExtras(fields, "i", extrasBefore[kGroups], extrasOf(inst, nullptr));
    decision.fields = fields.str();
    return decision;
}

std::string rowText(const ParameterDef& d)
{
    char line[256];
    std::snprintf(line, sizeof line,
                  "%d %s row: family %d levels %d kind %d rule %d text %d class %d grain %02x insert %d send %d "
                  "modulator %d/%d range %.9g..%.9g field %d note %d",
                  int(d.id), parameterName(d.id), int(d.family), int(d.levels), int(d.kind), int(d.rule),
                  int(d.text), int(d.filterClass), unsigned(d.grainModes), int(d.insertKind), int(d.sendIndex),
                  int(d.modulatorType), int(d.modulatorSubtype), double(d.low), double(d.high), d.field != nullptr,
                  d.note != nullptr);
    return line;
}

uint64_t fnv1a(uint64_t hash, const std::string& text)
{
    for (unsigned char c : text)
        hash = (hash ^ c) * 1099511628211ull;
    return (hash ^ 0xffu) * 1099511628211ull;
}

// An id at a level, over every state and value: each distinct answer and
// sequence of engine calls once, in order of first appearance, then a
// digest of every field change in order (the lines printed on a mismatch
// spell them out).
std::string levelDecisions(int id, int group, std::vector<std::string>* details)
{
    const ParameterDef& d = parameterDef(id);
    std::vector<std::string> calls;
    uint64_t digest = 14695981039346656037ull;
    for (const State& state : kStates) {
        for (uint32_t word : valuesFor(d)) {
            for (bool refuse : {false, true}) {
                const Decision decision = decide(id, group, state, word, refuse);
                digest = fnv1a(fnv1a(digest, decision.calls), decision.fields);
                if (std::find(calls.begin(), calls.end(), decision.calls) == calls.end())
                    calls.push_back(decision.calls);
                if (details) {
                    char head[64];
                    std::snprintf(head, sizeof head, "%s %08x: ", state.name, word);
                    details->push_back(head + decision.calls + " |" + decision.fields);
                }
                // A refused lock matters only where the granted call took one.
                if (decision.calls.find("suspend") == std::string::npos)
                    break;
            }
        }
    }
    std::ostringstream line;
    line << id << ' ' << parameterName(id) << ' ' << (group < 0 ? 'I' : 'G') << ':';
    for (size_t i = 0; i < calls.size(); ++i)
        line << (i ? " / " : " ") << calls[i];
    char hex[32];
    std::snprintf(hex, sizeof hex, " # fields %016llx", static_cast<unsigned long long>(digest));
    line << hex;
    return line.str();
}

// Every line of the recording, in order: per id its row, then its
// decisions at group and at instrument level.
std::vector<std::string> allDecisions()
{
    std::vector<std::string> lines;
    for (int id = 0; id < kNumParameterIds; ++id) {
        lines.push_back(rowText(parameterDef(id)));
        for (int group : {0, -1})
            lines.push_back(levelDecisions(id, group, nullptr));
    }
    return lines;
}

} // namespace decisions
} // namespace

TEST(ParameterDecisions, EveryIdDecidesAsRecorded)
{
    using namespace decisions;
    const std::vector<std::string> now = allDecisions();
    if (std::getenv("GW_RECORD_PARAMETER_DECISIONS")) {
        std::ofstream out(recordingPath());
        for (const std::string& line : now)
            out << line << '\n';
        ASSERT_TRUE(out.good()) << recordingPath();
        GTEST_SKIP() << "recorded " << now.size() << " lines";
    }
    std::ifstream in(recordingPath());
    ASSERT_TRUE(in.good()) << recordingPath();
    std::vector<std::string> recorded;
    for (std::string line; std::getline(in, line);)
        recorded.push_back(line);
    ASSERT_EQ(now.size(), recorded.size());
    int differences = 0;
    for (size_t i = 0; i < now.size() && differences < 10; ++i) {
        if (now[i] == recorded[i])
            continue;
        ++differences;
        std::string detail;
        const int id = int(i / 3);
        if (i % 3 != 0) {
            std::vector<std::string> lines;
            levelDecisions(id, i % 3 == 1 ? 0 : -1, &lines);
            for (const std::string& l : lines)
                detail += "\n    " + l;
        }
        ADD_FAILURE() << "recorded: " << recorded[i] << "\n     now: " << now[i] << detail;
    }
}
