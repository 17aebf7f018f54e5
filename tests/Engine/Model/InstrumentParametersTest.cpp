/*
 * Drives the setter and getter of instrument parameters against a fake engine, then checks the
 * stored records, the returned words and texts, and the log of engine calls. The broad sweep takes
 * its data from the parameter table itself: inputs come from a row's range, the guards are opened
 * for that row, the field's address is looked up, and the value is set, read back and compared
 * byte by byte. The other tests pin single rules with fixed numbers. The fake's call log keeps
 * growing across calls, so tests that look at exact calls or their order clear it right before the
 * call they study.
 */
#include "Engine/Model/InstrumentParameters.h"
#include "Engine/Model/ParameterIds.h"
#include "Engine/Model/ParameterMapping.h"
#include "ParameterTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using R = ParameterRule;
using K = ParameterKind;

// Both indices go into the set and get calls of the sweep and into the fixture's guard setup and
// field lookup, so all of them must use the same constants. Index 3 is also the highest valid
// start criterion, since BadCallsAreRefusedWithoutWriting treats 4 as outside.
constexpr int kModIdx = 2;
constexpr int kTargetIdx = 3;

// Rules whose only effect on the records is the store into the row's field.
bool storesOnlyItsField(R rule)
{
    switch (rule) {
    case R::Plain:
    case R::VoiceMix:
    case R::Transpose:
    case R::InsertBypass:
    case R::SyncedTime:
    case R::SyncedRate:
    case R::GrainSpeed:
    case R::CycleClass:
    case R::RouteIntensity:
    case R::StepValue:
    case R::FilterType:
    case R::LfoWave:
    case R::RouteTargetModulator:
    case R::AnalysisGrainSize:
    case R::Reverse:
        return true;
    // A rule that is not listed above still gets its value read back in the sweep, but the check
    // for stray bytes in its own group and in the instrument is skipped.
    default:
        return false;
    }
}

// Decides which rows have a field that can be set and read back. The sweep and NoTwoIdsShareAField
// ask this before they take a field address, so a rule that only triggers an action belongs in the
// list of exceptions.
bool hasField(const ParameterDef& d)
{
    switch (d.rule) {
    case R::ReadOnly:
    case R::Subtype:
    case R::AutomationValue:
    case R::MultiStageCopy:
    case R::TempoSyncRefresh:
    case R::TablePointClear:
        return false;
    default:
        return d.kind != K::None && !d.isReserved();
    }
}

// The word handed to the setter and the word the raw getter must return afterwards. They differ
// where the row clamps, truncates or widens the value.
struct Case {
    uint32_t in;
    uint32_t out;
};

// Values across the row's range, and beyond it where the row clamps.
std::vector<Case> casesFor(const ParameterDef& d)
{
    std::vector<Case> cases;
    auto f = [](float v) { return parameterWord(v); };
    auto i = [](int32_t v) { return parameterWord(v); };
    // These three rules do not pull an outside value to the nearest bound: a link to a modulator
    // that cannot be used is refused, and the two lofi rules turn values past their top into
    // "off". LofiOffValuesAndTexts and RouteTargetsAndModulatorLinks cover those paths.
    const bool clamps = d.rule != R::RouteTargetModulator && d.rule != R::LofiBits && d.rule != R::LofiDownSample;
    switch (d.kind) {
    case K::Float: {
        float lo = d.low, hi = d.high;
        // Above 15 bits the setter stores 0 for "off" and the getter answers 15.1, so only 1 to 15
        // come back unchanged.
        if (d.rule == R::LofiBits)
            lo = 1.0f, hi = 15.0f;
        // 16000 already means "off" and is stored as 0, so the range stops just below it.
        if (d.rule == R::LofiDownSample)
            lo = 50.0f, hi = 15999.0f;
        // Both bounds and a point three eighths of the way up, which is 0.375 for a range of 0 to
        // 1. The words are compared bit for bit, so a value inside the range must not be rounded
        // at all.
        for (float v : {lo, hi, lo + (hi - lo) * 0.375f})
            cases.push_back({f(v), f(v)});
        // Rows with a huge upper bound get no outside cases. For a range of -1 to 1 the inputs are
        // 3 and -3, which must read back as 1 and -1; subtracting the absolute value keeps the
        // lower input outside for negative and positive bounds alike.
        if (clamps && hi < 1e8f) {
            cases.push_back({f(hi * 2.0f + 1.0f), f(hi)});
            cases.push_back({f(lo - 1.0f - std::fabs(lo)), f(lo)});
        }
        break;
    }
    case K::FloatToInt:
        // The fraction must be cut off, not rounded: for 0 to 10 the inputs 0.75, 10 and 5.75 must
        // read 0, 10 and 5. The comparison yields 0 at the top value, so nothing is added there.
        for (float v : {d.low, d.high, std::trunc((d.low + d.high) * 0.5f)})
            cases.push_back({f(v + 0.75f * (v < d.high)), f(v)});
        cases.push_back({f(d.high * 2.0f), f(d.high)});
        break;
    case K::Int:
    case K::Int16: {
        const int32_t lo = int32_t(d.low), hi = int32_t(d.high);
        // Both bounds and a point a third of the way up, for example 0, 127 and 42 for a range of
        // 0 to 127.
        for (int32_t v : {lo, hi, lo + (hi - lo) / 3})
            cases.push_back({i(v), i(v)});
        // One step past either bound must land on that bound. The bounds of a clamping row
        // therefore have to leave room for hi + 1 and lo - 1 in an int32_t.
        if (clamps) {
            cases.push_back({i(hi + 1), i(hi)});
            cases.push_back({i(lo - 1), i(lo)});
        }
        break;
    }
    case K::Byte:
        cases.push_back({uint32_t(d.low), uint32_t(d.low)});
        cases.push_back({uint32_t(d.high), uint32_t(d.high)});
        // A byte holds nothing above 255, so a row that reaches it has no value to clamp. With a
        // top of 127, the input 128 must read 127.
        if (d.high < 255)
            cases.push_back({uint32_t(d.high) + 1, uint32_t(d.high)});
        break;
    // The value goes in as its lowest byte and must come back sign-extended to the full word: -1
    // is passed as 0xff and read as 0xffffffff.
    case K::SignedByte:
        for (int32_t v : {int32_t(d.low), int32_t(d.high), 0})
            cases.push_back({uint32_t(v) & 0xffu, i(v)});
        break;
    case K::Bool:
        cases.push_back({1, 1});
        cases.push_back({0, 0});
        cases.push_back({0x100, 0}); // only the lowest byte counts
        break;
    case K::None:
        break;
    }
    return cases;
}

// Holds one fake engine whose slot 0 has two groups, plus the object under test. GoogleTest builds
// a new fixture for each test, so edits and logged calls do not carry over from one test to the
// next.
class InstrumentParametersTest : public ::testing::Test {
protected:
    void SetUp() override { fake.addGroups(2); }

    Instrument& inst() { return *fake.instrumentSlot0; }

    // Puts group g (or the instrument for g < 0) in the state where the row's
    // guards let the value through and the getter reports it.
    void openGuards(const ParameterDef& d, int g)
    {
        Instrument& in = inst();
        // An execution order of 0 takes an effect out of the chain, and its ids would then read 0.
        // Order 1 keeps the instrument's filter in it.
        in.filterFx.executionOrder = 1;
        // The sends are switched on whatever the row is, since the ids of a switched-off send read
        // 0. The pointers are indexed by the enumerator's value, so the five values must be 0 to
        // 4.
        for (SendEffect s : {kSendDelay, kSendChorus, kSendFlanger, kSendPhaser, kSendReverb}) {
            uint8_t* on[] = {&in.delay.on, &in.chorus.on, &in.flanger.on, &in.phaser.on, &in.reverb.on};
            *on[s] = 1;
        }
        // The filter type decides which filter ids are let through. A row without a filter class
        // keeps whatever type an earlier case left behind.
        FilterSettings& filter = g >= 0 ? fake.group(g).filter : in.filterFx.filter;
        if (d.filterClass == kFilterClassCutoff)
            filter.type = 3;
        else if (d.filterClass == kFilterClassVersatile)
            filter.type = kFilterVersatile;
        else if (d.filterClass == kFilterClassEqualiser)
            filter.type = kFilterEq3Band;
        if (d.insertKind) {
            if (g >= 0)
                *fake.group(g).insertOrder(d.insertKind) = 1;
            else
                in.insertSettings(d.insertKind)->executionOrder = 1;
        }
        // What follows prepares state that only a group has.
        if (g < 0)
            return;
        Group& group = fake.group(g);
        // A route can be linked only to a modulator that is in use, which takes a type and a
        // routed target. Preparing the whole table lets the sweep store any index in range as the
        // link.
        for (int m = 0; m < kNumInternalModulators; ++m) {
            group.internalModulators[m].modulatorType = kModulatorLfo;
            group.internalModulators[m].routes[0].target = kTargetVolume;
        }
        // Picks the lowest mode whose bit is set in the row's mask: a mask of 6 (binary 110) gives
        // mode 1. The outer test is needed because the loop would find no set bit in a mask of 0.
        if (d.grainModes) {
            int mode = 0;
            while (!(d.grainModes & (1 << mode)))
                ++mode;
            group.grain.type = mode;
        }
        // In sampler mode an internal modulator's grain speed target is replaced by kTargetNone,
        // so it would not read back as written. This comes after the mask above and overrides it.
        if (d.rule == R::RouteTarget)
            group.grain.type = kGrainToneMachine;
        if (d.rule == R::CycleClass)
            group.startCriteria[kTargetIdx].mode = kStartCycleRoundRobin;
        // The sweep writes the start mode at index 3. Criteria 0 to 2 are put in use first, so
        // that no earlier one is left in the state of a previous case.
        if (d.rule == R::StartMode) {
            for (int k = 0; k < kTargetIdx; ++k)
                group.startCriteria[k].mode = kStartOnKey;
        }
        ExternalModulator& x = group.externalModulators[kModIdx];
        x.enabled = true;
        x.source = kSourceMidiCC;
        x.routes[0].target = kTargetVolume;
        InternalModulator& m = group.internalModulators[kModIdx];
        // Must come after the loop that makes the modulators LFOs, because it replaces that type
        // on the one modulator under test.
        if (d.modulatorType) {
            m.modulatorType = d.modulatorType;
            // A negative subtype means the row accepts any. Otherwise the number goes into both
            // the waveform and the envelope type, which saves telling the two kinds of modulator
            // apart here.
            if (d.modulatorSubtype >= 0) {
                m.lfo.waveform = d.modulatorSubtype;
                m.envelope.envelopeType = d.modulatorSubtype;
            }
        }
    }

    // Builds by hand the records that the setter should find from slot 0, the group and the two
    // fixed indices. The row's field function turns them into an address, against which the sweep
    // judges which bytes may change. For a negative g the group and modulator pointers keep their
    // defaults.
    ParameterTarget targetFor(int g)
    {
        ParameterTarget t;
        t.instrument = &inst();
        t.index = kTargetIdx;
        if (g >= 0) {
            t.group = &fake.group(g);
            t.internal = &t.group->internalModulators[kModIdx];
            t.external = &t.group->externalModulators[kModIdx];
        }
        return t;
    }

    // The declaration order matters: members are constructed from top to bottom, and params is
    // built from the two above it.
    FakeModelServices fake;
    AutomationParameterTable table;
    InstrumentParameters params{fake, table};
};

} // namespace

// Runs each row that has a field through its cases at group level and then at instrument level:
// open the guards, copy the bytes, set, get, compare. Three questions are answered for a case:
// does the value read back, is the other group untouched, and did a plain store stay inside its
// field.
TEST_F(InstrumentParametersTest, EveryIdSetsAndReadsBackItsFieldAtEveryLevel)
{
    // An edit also reaches the other groups selected for editing. With group 1 deselected it has
    // to keep its bytes through the whole sweep.
    fake.group(1).selectedForEdit = 0;
    int checked = 0;
    for (int id = 0; id < kNumParameterIds; ++id) {
        const ParameterDef& d = parameterDef(id);
        if (!hasField(d))
            continue;
        for (int g : {0, -1}) {
            if (!d.atLevel(g >= 0))
                continue;
            for (const Case& c : casesFor(d)) {
                // Repeated for each case because the previous set may have closed a guard, for
                // example by storing a filter type or an execution order. It has to run before the
                // copies are taken, or its own writes would count as changes.
                openGuards(d, g);
                const ParameterTarget t = targetFor(g);
                const auto* field = static_cast<const unsigned char*>(d.field(t));
                const auto groupBefore = bytesOf(&fake.group(0), sizeof(Group));
                const auto otherBefore = bytesOf(&fake.group(1), sizeof(Group));
                const auto instBefore = bytesOf(&inst(), sizeof(Instrument));

                // Stops the whole test at the first refused call, since the read-back that follows
                // would have no meaning.
                ASSERT_EQ(params.set(0, id, c.in, kModIdx, g, kTargetIdx), ParameterResult::Done);
                const ParameterReading r = params.get(0, id, kReadRaw, kModIdx, g, kTargetIdx);
                uint32_t expected = c.out;
                if (d.kind == K::FloatToInt)
                    expected = parameterWord(float(parameterFloat(c.out)));
                EXPECT_EQ(r.word, expected) << parameterName(id) << " level " << g << " in " << c.in;
                // Counts cases, not ids, so one row adds several.
                ++checked;

                EXPECT_EQ(bytesOf(&fake.group(1), sizeof(Group)), otherBefore) << parameterName(id);
                // The remaining rules may touch related fields as well, so for them only the value
                // and the other group are checked.
                if (!storesOnlyItsField(d.rule))
                    continue;
                // Nothing but the field's own bytes changed.
                const auto* groupBase = reinterpret_cast<const unsigned char*>(&fake.group(0));
                const auto* instBase = reinterpret_cast<const unsigned char*>(&inst());
                const auto groupAfter = bytesOf(&fake.group(0), sizeof(Group));
                const auto instAfter = bytesOf(&inst(), sizeof(Instrument));
                // A 4-byte field at offset 8 excuses bytes 8 to 11 and nothing else. When the
                // field belongs to the instrument, no group byte is excused. The loop stops at the
                // first stray byte so that one case does not flood the output.
                for (size_t b = 0; b < sizeof(Group); ++b) {
                    const bool inField = groupBase + b >= field && groupBase + b < field + parameterFieldSize(d.kind);
                    if (!inField && groupAfter[b] != groupBefore[b]) {
                        ADD_FAILURE() << parameterName(id) << " wrote group byte " << b;
                        break;
                    }
                }
                // The same check for the instrument's record: a store into a group field must
                // leave every byte of it alone.
                for (size_t b = 0; b < sizeof(Instrument); ++b) {
                    const bool inField = instBase + b >= field && instBase + b < field + parameterFieldSize(d.kind);
                    if (!inField && instAfter[b] != instBefore[b]) {
                        ADD_FAILURE() << parameterName(id) << " wrote instrument byte " << b;
                        break;
                    }
                }
            }
        }
    }
    // Guards against a sweep that passes because hasField or atLevel filtered out nearly
    // everything.
    EXPECT_GT(checked, 400);
}

// Going from id to name and back to the same id also proves that no two ids share a name, because
// a shared name could lead back to only one of them.
TEST_F(InstrumentParametersTest, NamesCoverEveryIdOnce)
{
    for (int id = 0; id < kNumParameterIds; ++id) {
        // Asserted rather than expected, because the next line passes the name on and must not get
        // a null pointer.
        ASSERT_NE(parameterName(id), nullptr);
        EXPECT_EQ(parameterIdFromName(parameterName(id)), id) << parameterName(id);
        // The table is indexed by id, so each row has to sit at the position that its own id
        // gives.
        EXPECT_EQ(parameterDef(id).id, id);
    }
    EXPECT_STREQ(parameterName(4), "reserved4");
    EXPECT_STREQ(parameterName(276), "reserved276");
    EXPECT_STREQ(parameterName(116), "volume");
    // The first id checked past the end of the table answers null instead of a made-up name.
    EXPECT_EQ(parameterName(278), nullptr);
    EXPECT_EQ(parameterIdFromName("no such"), -1);
}

TEST_F(InstrumentParametersTest, BadCallsAreRefusedWithoutWriting)
{
    const auto before = bytesOf(&inst(), sizeof(Instrument));
    // The arguments are slot, id, value word, modulator index, group and target index. A group of
    // -1 addresses the instrument itself. Slot 1 is empty, and group 2 is one past the two groups
    // of the fixture.
    EXPECT_EQ(params.set(1, ParameterId::volume, parameterWord(0.2f), 0, -1, 0), ParameterResult::NoInstrument);
    EXPECT_EQ(params.set(0, ParameterId::volume, parameterWord(0.2f), 0, 2, 0), ParameterResult::NoGroup);
    // Adding kNormalisedParameterBase to an id selects its normalised form, so twice the base lies
    // beyond both ranges.
    EXPECT_EQ(params.set(0, 2 * kNormalisedParameterBase, 0, 0, -1, 0), ParameterResult::UnknownId);
    EXPECT_EQ(params.set(0, -5, 0, 0, -1, 0), ParameterResult::UnknownId);
    EXPECT_EQ(bytesOf(&inst(), sizeof(Instrument)), before);
    // Target indices outside the criteria, steps and table points.
    const Group groupBefore{};
    (void)groupBefore;
    const auto g0 = bytesOf(&fake.group(0), sizeof(Group));
    for (int k : {-1, 4, 1000})
        params.set(0, ParameterId::sc_key_min, parameterWord(int32_t(60)), 0, 0, k);
    // The guards are opened so that only the bad index can stop the write. Without a step
    // modulator or a valid table, the calls could be turned away for another reason and the test
    // would prove nothing about indices.
    fake.group(0).internalModulators[0].modulatorType = kModulatorStep;
    fake.group(0).externalModulators[0].modTableValid = true;
    for (int k : {-1, 32, 1 << 20})
        params.set(0, ParameterId::arp_step, parameterWord(0.5f), 0, 0, k);
    for (int k : {-1, 128})
        params.set(0, ParameterId::extmod_table_point, parameterWord(0.5f), 0, 0, k);
    // Both settings go back to their starting values before the comparison, which covers the whole
    // group and would otherwise report them as changes.
    fake.group(0).internalModulators[0].modulatorType = kModulatorNone;
    fake.group(0).externalModulators[0].modTableValid = false;
    EXPECT_EQ(bytesOf(&fake.group(0), sizeof(Group)), g0);
    // Modulator indices outside the tables touch no modulator.
    for (int m : {-1, 16, 99})
        params.set(0, ParameterId::sustain, parameterWord(0.9f), m, 0, 0);
    for (int m : {-1, 32})
        params.set(0, ParameterId::extmod_delay, parameterWord(5.0f), m, 0, 0);
    EXPECT_EQ(bytesOf(&fake.group(0), sizeof(Group)), g0);
    // Not-a-number and infinite floats are refused.
    params.set(0, ParameterId::volume, parameterWord(NAN), 0, 0, 0);
    params.set(0, ParameterId::volume, parameterWord(INFINITY), 0, -1, 0);
    EXPECT_EQ(fake.group(0).volume, 0.5f);
    EXPECT_EQ(inst().masterVolume, 0.5f);
    // Filter type and grain mode stay within their enumerations.
    params.set(0, ParameterId::filter_type, parameterWord(int32_t(40)), 0, 0, 0);
    EXPECT_EQ(fake.group(0).filter.type, kFilterTypeLast);
    params.set(0, ParameterId::filter_type, parameterWord(int32_t(-3)), 0, -1, 0);
    EXPECT_EQ(inst().filterFx.filter.type, kFilterNone);
    params.set(0, ParameterId::grain_mode, parameterWord(int32_t(9)), 0, 0, 0);
    EXPECT_EQ(fake.group(0).grain.type, kGrainTypeLast);
}

TEST_F(InstrumentParametersTest, GettersAnswerZeroWhereTheGuardRefuses)
{
    Group& g = fake.group(0);
    // This type has no cutoff, so the set leaves the field at its starting 0.4 and the getter
    // answers 0 in each mode. A caller cannot tell such an answer from a stored 0 by the word
    // alone.
    g.filter.type = kFilterEq2Band;
    params.set(0, ParameterId::cutoff, parameterWord(0.9f), 0, 0, 0);
    EXPECT_EQ(g.filter.cutoff, 0.4f);
    for (int mode : {kReadRaw, kReadNormalised, kReadText}) {
        const ParameterReading r = params.get(0, ParameterId::cutoff, mode, 0, 0, 0);
        EXPECT_EQ(r.word, 0u);
        EXPECT_EQ(r.text, nullptr);
    }
    // The equaliser's own frequency is let through by the same filter type that blocked the
    // cutoff.
    EXPECT_EQ(params.get(0, ParameterId::freq1, kReadRaw, 0, 0, 0).asFloat(), 250.0f);
    // Slice machine: smooth is refused and reads 0.
    g.grain.type = kGrainSliceMachine;
    params.set(0, ParameterId::smooth, parameterWord(0.2f), 0, 0, 0);
    EXPECT_EQ(g.grain.smooth, 1.0f);
    EXPECT_EQ(params.get(0, ParameterId::smooth, kReadRaw, 0, 0, 0).word, 0u);
    // Compressor out of the chain: its ids read 0 but its order reads itself.
    g.compressor.executionOrder = 0;
    EXPECT_EQ(params.get(0, ParameterId::ratio, kReadRaw, 0, 0, 0).word, 0u);
    EXPECT_EQ(params.get(0, ParameterId::comp_order, kReadRaw, 0, 0, 0).word, 0u);
    // A nonzero order brings the compressor back, and the ratio reads its stored 0.25 again. Being
    // out of the chain had hidden the value, not erased it.
    params.set(0, ParameterId::comp_order, parameterWord(int32_t(2)), 0, 0, 0);
    EXPECT_EQ(params.get(0, ParameterId::ratio, kReadRaw, 0, 0, 0).asFloat(), 0.25f);
    // Chorus switched off: every chorus id reads 0.
    EXPECT_EQ(params.get(0, ParameterId::ch_depth, kReadRaw, 0, -1, 0).word, 0u);
    EXPECT_EQ(params.get(0, ParameterId::ch_note_value, kReadRaw, 0, -1, 0).word, 0u);
    // Reserved ids and ids without a case at a level.
    EXPECT_EQ(params.get(0, 4, kReadRaw, 0, 0, 0).word, 0u);
    // The chorus send level exists only for groups, so at instrument level it reads 0. An empty
    // slot is answered the same way.
    EXPECT_EQ(params.get(0, ParameterId::ch_send, kReadRaw, 0, -1, 0).word, 0u);
    EXPECT_EQ(params.get(1, ParameterId::volume, kReadRaw, 0, -1, 0).word, 0u);
}

TEST_F(InstrumentParametersTest, ByteFieldsReadAsWholeWords)
{
    fake.group(0).output = 0;
    // The field is a signed byte: 255 is stored as 0xff and comes back as -1 across the whole
    // word.
    params.set(0, ParameterId::output, 255, 0, 0, 0);
    EXPECT_EQ(params.get(0, ParameterId::output, kReadRaw, 0, 0, 0).asInt(), -1);
    inst().distortion.executionOrder = 1;
    // Only the lowest byte, 0x01, decides the flag. The set bits above it must neither count nor
    // show up when the flag is read.
    params.set(0, ParameterId::dist_bypass, 0xffffff01u, 0, -1, 0);
    EXPECT_EQ(params.get(0, ParameterId::dist_bypass, kReadRaw, 0, -1, 0).word, 1u);
    params.set(0, ParameterId::high_key, 200, 0, -1, 0);
    EXPECT_EQ(params.get(0, ParameterId::high_key, kReadRaw, 0, -1, 0).word, 127u);
}

TEST_F(InstrumentParametersTest, GroupWalkHandlesTheNamedGroupLast)
{
    fake.addGroups(1); // three groups
    fake.calls.clear();
    // Group 0's cutoff is still 0.4 further down, so its filter refuses this value, yet its
    // refresh is logged all the same. Refreshing does not depend on whether something was stored.
    params.set(0, ParameterId::cutoff, parameterWord(0.5f), 0, 0, 0);
    std::vector<std::string> filters;
    for (const std::string& c : fake.calls)
        if (c.rfind("filter", 0) == 0)
            filters.push_back(c);
    EXPECT_EQ(filters, (std::vector<std::string>{"filter 0 2", "filter 0 1", "filter 0 0"}));
    // The instrument is marked as changed before any group is refreshed.
    EXPECT_EQ(fake.calls.front(), "dirty 0");

    // Being named in the call does not exempt a group from the selection: with group 0 deselected,
    // a call that names it still edits group 1. Group 1 needs a type that has a cutoff, or it
    // would refuse the value too.
    fake.group(0).selectedForEdit = 0;
    fake.group(1).filter.type = 3;
    params.set(0, ParameterId::cutoff, parameterWord(0.7f), 0, 0, 0);
    EXPECT_EQ(fake.group(0).filter.cutoff, 0.4f);
    EXPECT_EQ(fake.group(1).filter.cutoff, 0.7f);
    // The spare flag reaches every group, selected or not.
    params.set(0, ParameterId::extmod_flag, 1, 3, 0, 0);
    for (int g = 0; g < 3; ++g)
        EXPECT_TRUE(fake.group(g).externalModulators[3].spareFlag) << g;
}

TEST_F(InstrumentParametersTest, ModulatorIdsFindTheAlikeModulatorOfOtherGroups)
{
    for (int g = 0; g < 2; ++g) {
        Group& group = fake.group(g);
        group.internalModulators[0].modulatorType = kModulatorEnvelope;
        group.internalModulators[0].routes[0].target = kTargetVolume;
    }
    // Group 1's envelope sits at index 4; group 0's at 0 and 4.
    fake.group(0).internalModulators[4] = fake.group(0).internalModulators[0];
    // The copy has to be made before the next line clears index 0, because it is taken from there.
    fake.group(1).internalModulators[4] = fake.group(1).internalModulators[0];
    fake.group(1).internalModulators[0].modulatorType = kModulatorNone;
    // The call names modulator 0 of group 0. In group 1 that index is unused, so the edit has to
    // find the matching volume envelope at index 4 rather than go by the number.
    params.set(0, ParameterId::sustain, parameterWord(0.75f), 0, 0, 0);
    EXPECT_EQ(fake.group(0).internalModulators[0].envelope.sustain, 0.75f);
    EXPECT_EQ(fake.group(1).internalModulators[4].envelope.sustain, 0.75f);
    EXPECT_TRUE(fake.called("modulators 0 1"));
    // An XSync modulator is never edited.
    fake.group(1).internalModulators[4].modulatorType = kModulatorXSync;
    // Group 1's modulator still holds 0.75 from the first call, so the edit has passed it by
    // although its envelope data and route are unchanged.
    params.set(0, ParameterId::sustain, parameterWord(0.5f), 0, 0, 0);
    EXPECT_EQ(fake.group(1).internalModulators[4].envelope.sustain, 0.75f);
}

TEST_F(InstrumentParametersTest, NormalisedIdsGoThroughTheMapping)
{
    Group& g = fake.group(0);
    // Without a filter type that has a cutoff, the normalised cutoff call would be refused like a
    // plain one.
    g.filter.type = 3;
    // With the base added, the word is a position from 0 to 1 that is mapped to the parameter's
    // own unit before it is stored. The mapping returns the position as it is, within rounding,
    // for both ids tested here.
    params.set(0, kNormalisedParameterBase + ParameterId::volume, parameterWord(0.5f), 0, 0, 0);
    EXPECT_NEAR(g.volume, 0.5f, 1e-6f);
    params.set(0, kNormalisedParameterBase + ParameterId::cutoff, parameterWord(0.25f), 0, 0, 0);
    EXPECT_NEAR(g.filter.cutoff, 0.25f, 1e-6f);
    // Beyond the mapped ids the value word passes unchanged.
    params.set(0, kNormalisedParameterBase + ParameterId::sc_key_min, parameterWord(int32_t(70)), 0, 0, 1);
    EXPECT_EQ(g.startCriteria[1].key_min, 70);
    EXPECT_NEAR(params.get(0, ParameterId::volume, kReadNormalised, 0, 0, 0).asFloat(), 0.5f, 1e-5f);
}

TEST_F(InstrumentParametersTest, LofiOffValuesAndTexts)
{
    LofiSettings& lofi = inst().lofi;
    lofi.executionOrder = 1;
    // 15 is the last real bit depth. Anything above it, here 15.01, is stored as 0, and the getter
    // reports that 0 as 15.1. The stored and the reported value for "off" thus differ, and code
    // that reads the record directly sees 0.
    params.set(0, ParameterId::bits, parameterWord(15.0f), 0, -1, 0);
    EXPECT_EQ(lofi.bits, 15.0f);
    params.set(0, ParameterId::bits, parameterWord(15.01f), 0, -1, 0);
    EXPECT_EQ(lofi.bits, 0.0f);
    EXPECT_EQ(params.get(0, ParameterId::bits, kReadRaw, 0, -1, 0).asFloat(), 15.1f);
    EXPECT_STREQ(params.get(0, ParameterId::bits, kReadText, 0, -1, 0).text, "off");
    params.set(0, ParameterId::bits, parameterWord(8.0f), 0, -1, 0);
    EXPECT_STRNE(params.get(0, ParameterId::bits, kReadText, 0, -1, 0).text, "off");
    // For the rate, "off" starts at 16000 itself, which is stored as 0 and reported as 16000
    // again.
    params.set(0, ParameterId::frequency, parameterWord(16000.0f), 0, -1, 0);
    EXPECT_EQ(lofi.downSample, 0.0f);
    EXPECT_EQ(params.get(0, ParameterId::frequency, kReadRaw, 0, -1, 0).asFloat(), 16000.0f);
    EXPECT_STREQ(params.get(0, ParameterId::frequency, kReadText, 0, -1, 0).text, "off");
}

TEST_F(InstrumentParametersTest, OwnTexts)
{
    inst().stereo.executionOrder = 1;
    params.set(0, ParameterId::stereo, parameterWord(-1.0f), 0, -1, 0);
    EXPECT_STREQ(params.get(0, ParameterId::stereo, kReadText, 0, -1, 0).text, "mono");
    EXPECT_EQ(params.get(0, ParameterId::stereo, kReadRaw, 0, -1, 0).asFloat(), -1.0f);
    inst().compressor.executionOrder = 1;
    // The ratio is stored as its reciprocal: 0.25 shows as 1 / 0.25 = 4.0, and 0.04 as 25.0.
    // Numbers are padded on the left to five characters, so the spaces are part of the expected
    // text.
    EXPECT_STREQ(params.get(0, ParameterId::ratio, kReadText, 0, -1, 0).text, "  4.0");
    params.set(0, ParameterId::ratio, parameterWord(0.04f), 0, -1, 0);
    EXPECT_STREQ(params.get(0, ParameterId::ratio, kReadText, 0, -1, 0).text, " 25.0");
    // Intensity texts: semitones on a pitch route, percent elsewhere.
    InternalModulator& m = fake.group(0).internalModulators[1];
    m.modulatorType = kModulatorLfo;
    // The same intensity of 0.5 on two routes of one modulator: on pitch it is 0.5 x 12 = 6
    // semitones, on volume 50 percent. The last argument of the getter picks the route.
    m.routes[0] = {kTargetPitch, -1, 0.5f};
    m.routes[1] = {kTargetVolume, -1, 0.5f};
    EXPECT_STREQ(params.get(0, ParameterId::intmod_intensity, kReadText, 1, 0, 0).text, "  6.0");
    EXPECT_STREQ(params.get(0, ParameterId::intmod_intensity, kReadText, 1, 0, 1).text, " 50.0");
    // Untagged ids answer raw in every mode.
    fake.group(0).voiceGroup = 5;
    const ParameterReading r = params.get(0, ParameterId::voice_group, kReadText, 0, 0, 0);
    EXPECT_EQ(r.text, nullptr);
    EXPECT_EQ(r.asInt(), 5);
    // The text is the getter's own, a full pointer.
    const char* a = params.get(0, ParameterId::stereo, kReadText, 0, -1, 0).text;
    const char* b = params.get(0, ParameterId::ratio, kReadText, 0, -1, 0).text;
    EXPECT_EQ(a, b);
}

TEST_F(InstrumentParametersTest, RouteIntensitySnapsToSemitones)
{
    InternalModulator& m = fake.group(0).internalModulators[0];
    m.modulatorType = kModulatorLfo;
    m.routes[2].target = kTargetPitch;
    // The target index carries a flag: 2 is route 2 as it stands, and 18 is 16 + 2, the same route
    // with snapping. 0.55 x 12 = 6.6 then rounds to 7 semitones, stored as 7/12, and -0.55 goes to
    // -7/12 in the same way.
    params.set(0, ParameterId::intmod_intensity, parameterWord(0.55f), 0, 0, 2);
    EXPECT_EQ(m.routes[2].intensity, 0.55f);
    params.set(0, ParameterId::intmod_intensity, parameterWord(0.55f), 0, 0, 18);
    EXPECT_EQ(m.routes[2].intensity, 7 * (1.0f / 12.0f));
    params.set(0, ParameterId::intmod_intensity, parameterWord(-0.55f), 0, 0, 18);
    EXPECT_EQ(m.routes[2].intensity, -7 * (1.0f / 12.0f));
    // On a formant shift route the value snaps even without the added 16.
    m.routes[2].target = kTargetFormantShift;
    params.set(0, ParameterId::intmod_intensity, parameterWord(0.55f), 0, 0, 2);
    EXPECT_EQ(m.routes[2].intensity, 7 * (1.0f / 12.0f));
}

TEST_F(InstrumentParametersTest, RouteTargetsAndModulatorLinks)
{
    Group& g = fake.group(0);
    InternalModulator& m = g.internalModulators[0];
    m.modulatorType = kModulatorLfo;
    params.set(0, ParameterId::intmod_target, parameterWord(int32_t(kTargetGrainSpeed)), 0, 0, 0);
    EXPECT_EQ(m.routes[0].target, kTargetNone); // sampler mode has no grain speed
    // The external modulator accepts the very target that the internal one has just refused in the
    // same group.
    params.set(0, ParameterId::extmod_target, parameterWord(int32_t(kTargetGrainSpeed)), 0, 0, 0);
    EXPECT_EQ(g.externalModulators[0].routes[0].target, kTargetGrainSpeed);
    // Routing to a send's level also raises the group's count of modulators on that send, so the
    // target and the count have to change together.
    params.set(0, ParameterId::intmod_target, parameterWord(int32_t(kTargetSendLevelChorus)), 0, 0, 0);
    EXPECT_EQ(g.sendModulationCount[kSendChorus], 1);
    params.set(0, ParameterId::intmod_target_mod_idx, parameterWord(int32_t(3)), 0, 0, 0);
    EXPECT_EQ(m.routes[0].targetModIdx, -1); // modulator 3 is not in use
    g.internalModulators[3].modulatorType = kModulatorEnvelope;
    g.internalModulators[3].routes[0].target = kTargetVolume;
    params.set(0, ParameterId::intmod_target_mod_idx, parameterWord(int32_t(3)), 0, 0, 0);
    EXPECT_EQ(m.routes[0].targetModIdx, 3);
    // A link of -1 is not accepted as a way to unlink: the earlier link to modulator 3 stays.
    params.set(0, ParameterId::intmod_target_mod_idx, parameterWord(int32_t(-1)), 0, 0, 0);
    EXPECT_EQ(m.routes[0].targetModIdx, 3);
}

TEST_F(InstrumentParametersTest, SyncedTimesFollowTheirNoteValue)
{
    InternalModulator& m = fake.group(0).internalModulators[0];
    m.modulatorType = kModulatorEnvelope;
    m.routes[0].target = kTargetVolume;
    params.set(0, ParameterId::attack, parameterWord(250.0f), 0, 0, 0);
    EXPECT_EQ(m.envelope.attack, 250.0f);
    // Once a note value is set, the field no longer holds milliseconds but a whole number of
    // notes. Menu entry 5 lasts 500 ms here, so 250 ms is half a note and becomes 1. The
    // normalised getter converts back, which is why it is compared with the position of 500 ms.
    params.set(0, ParameterId::attack_note_value, parameterWord(int32_t(5)), 0, 0, 0);
    EXPECT_EQ(m.envelope.attack, 1.0f);
    EXPECT_EQ(params.get(0, ParameterId::attack_note_value, kReadRaw, 0, 0, 0).asInt(), 5);
    EXPECT_NEAR(params.get(0, ParameterId::attack, kReadNormalised, 0, 0, 0).asFloat(),
                table.normalizedOf(123, 500.0f, false), 1e-6f);
    // The delay send keeps its time over a sync change and back.
    DelaySettings& delay = inst().delay;
    delay.on = 1;
    params.set(0, ParameterId::dl_note_value, parameterWord(int32_t(5)), 0, -1, 0);
    EXPECT_EQ(delay.time, 1.0f);
    // The time is still given in milliseconds while synced: 1200 / 500 = 2.4 is held as 2 notes.
    // Turning the sync off then gives 2 x 500 = 1000 ms, not the 1200 that was passed.
    params.set(0, ParameterId::dl_time, parameterWord(1200.0f), 0, -1, 0);
    EXPECT_EQ(delay.time, 2.0f);
    params.set(0, ParameterId::dl_note_value, parameterWord(int32_t(0)), 0, -1, 0);
    EXPECT_EQ(delay.time, 1000.0f);
    // A note value on a modulator of another kind changes nothing but the
    // engine still rechecks its tempo sync.
    m.modulatorType = kModulatorLfo;
    fake.calls.clear();
    params.set(0, ParameterId::attack_note_value, parameterWord(int32_t(3)), 0, 0, 0);
    EXPECT_TRUE(fake.called("tempo"));
    EXPECT_EQ(m.envelope.attackNoteValue.menuIndex(), 5);
}

// The grain speed's note value (as the zone tempo dialog's sync to master
// sets it) keeps the speed: the field then counts note lengths over the
// material, which play at the speed that was set.
TEST_F(InstrumentParametersTest, TheSpeedsNoteValueKeepsTheSpeed)
{
    GrainSettings& grain = fake.group(0).grain;
    grain.type = kGrainSliceMachine;
    // The length of the material in milliseconds. Counting notes over the material needs it as
    // well as the tempo.
    grain.noteValue_speed.referenceMs = 2000.0f;
    params.set(0, ParameterId::speed, parameterWord(1.5f), 0, 0, 0);
    // The position before any sync serves as the reference. It has to stay the same while the unit
    // of the stored speed changes underneath it.
    const float position = params.get(0, ParameterId::speed, kReadNormalised, 0, 0, 0).asFloat();
    // Goes from no sync to one note value, straight on to another, and back to none, so
    // conversions between two synced units are covered too.
    for (int32_t menu : {15, 5, 0}) {
        SCOPED_TRACE(menu);
        params.set(0, ParameterId::speed_note_value, parameterWord(menu), 0, 0, 0);
        EXPECT_EQ(params.get(0, ParameterId::speed_note_value, kReadRaw, 0, 0, 0).asInt(), menu);
        // The stored number means something different for each menu entry, so it is turned back
        // into a playing speed before it is compared with 1.5.
        EXPECT_NEAR(grain.noteValue_speed.speedFactor(grain.speed, fake.tempo, 0.125f, 8.0f), 1.5f, 1e-4f);
        EXPECT_NEAR(params.get(0, ParameterId::speed, kReadNormalised, 0, 0, 0).asFloat(), position, 1e-5f);
    }
    // At a sixty-fourth note, 7.8125 ms at 120 beats per minute, the 2 s of
    // material at 1.5 times its speed last 170.67 of them.
    params.set(0, ParameterId::speed_note_value, parameterWord(int32_t(15)), 0, 0, 0);
    EXPECT_NEAR(grain.speed, 2000.0f / (1.5f * 7.8125f), 1e-2f);
    params.set(0, ParameterId::speed_note_value, parameterWord(int32_t(0)), 0, 0, 0);
    EXPECT_FLOAT_EQ(grain.speed, 1.5f);
}

TEST_F(InstrumentParametersTest, SuspendsAreBalanced)
{
    fake.addGroups(1);
    // Gives the three groups matching modulators, so that a single call has to edit all of them.
    for (int g = 0; g < 3; ++g) {
        fake.group(g).internalModulators[0].modulatorType = kModulatorLfo;
        fake.group(g).internalModulators[0].routes[0].target = kTargetVolume;
    }
    fake.calls.clear();
    params.set(0, ParameterId::lfo_wave, parameterWord(int32_t(kWaveTriangle)), 0, 0, 0);
    int suspends = 0, resumes = 0;
    for (const std::string& c : fake.calls) {
        // A comparison adds 1 when it is true, so each sum counts the log entries with that name.
        suspends += c == "suspend";
        resumes += c == "resume";
    }
    // One suspend has to cover the walk over all three groups, and the resume comes after the last
    // piece of work.
    EXPECT_EQ(suspends, 1);
    EXPECT_EQ(resumes, 1);
    EXPECT_EQ(fake.calls.back(), "resume");
    fake.calls.clear();
    // The waveform is already a triangle, so a second identical call must not silence the engine.
    params.set(0, ParameterId::lfo_wave, parameterWord(int32_t(kWaveTriangle)), 0, 0, 0);
    EXPECT_FALSE(fake.called("suspend"));
}

// Values whose edit needs the engine silent, against an engine whose edit
// lock times out: the call is refused, every group and the instrument keep
// their bytes, nothing is rebuilt, and the failed suspend is still resumed.
TEST_F(InstrumentParametersTest, AnEditWhoseLockTimesOutChangesNothing)
{
    // Hides the struct of the same name at the top. Because prepare is a plain function pointer,
    // the lambdas given to it must not capture anything.
    struct Case {
        const char* what;
        int id;
        uint32_t value;
        int group;
        void (*prepare)(FakeModelServices&);
    };
    const auto lfos = [](FakeModelServices& f) {
        for (int g = 0; g < f.instrumentSlot0->numGroups; ++g)
            f.group(g).internalModulators[0].modulatorType = kModulatorLfo;
    };
    const auto timeMachine2 = [](FakeModelServices& f) { f.group(1).grain.type = kGrainTimeMachine2; };
    const auto sliceMachine = [](FakeModelServices& f) {
        for (int g = 0; g < f.instrumentSlot0->numGroups; ++g) {
            f.group(g).grain.type = kGrainSliceMachine;
            f.group(g).grain.sliceAutoPlay = 0;
        }
    };
    // Auto play starts switched on here, so that turning it off is a real change.
    const auto sliceAutoPlay = [](FakeModelServices& f) {
        f.group(0).grain.type = kGrainSliceMachine;
        f.group(0).grain.sliceAutoPlay = 1;
    };
    // Each value has to differ from what prepare leaves behind, because an edit that changes
    // nothing never asks for the lock. In the last entry the call names group 0 while group 2 is
    // the streaming one: a single group that needs the lock must hold up the edit for all of them.
    const Case cases[] = {
        {"transpose", 168, parameterWord(int32_t(12)), -1, [](FakeModelServices&) {}},
        {"an LFO's waveform in every group", 251, parameterWord(int32_t(kWaveTriangle)), 0, lfos},
        {"the analysis grain size of time machine 2", 195, parameterWord(int32_t(900)), 1, timeMachine2},
        {"time machine 2 as the playback mode", 189, parameterWord(int32_t(kGrainTimeMachine2)), 0,
         [](FakeModelServices&) {}},
        {"the slice machine's speed", 32, parameterWord(2.0f), 0, sliceMachine},
        {"slice auto play off", 194, 0, 0, sliceAutoPlay},
        {"reverse on a streaming group", 166, 1, 0,
         [](FakeModelServices& f) { f.group(2).grain.type = kGrainStreaming; }},
    };
    for (const Case& c : cases) {
        // Each case gets its own engine, so the edit that goes through at the end of one case
        // cannot affect the next.
        FakeModelServices services;
        services.addGroups(3);
        for (int g = 0; g < 3; ++g)
            services.group(g).selectedForEdit = 1;
        c.prepare(services);
        AutomationParameterTable table;
        InstrumentParameters setter(services, table);
        std::vector<std::vector<unsigned char>> groups;
        for (int g = 0; g < 3; ++g)
            groups.push_back(bytesOf(&services.group(g), sizeof(Group)));
        const auto instrument = bytesOf(services.instrumentSlot0.get(), sizeof(Instrument));

        // Switched on only after the copies were taken, and the log is emptied so that it shows
        // this one call.
        services.refuseEditLock = true;
        services.calls.clear();
        EXPECT_EQ(setter.set(0, c.id, c.value, 0, c.group, 0), ParameterResult::EditLocked) << c.what;
        for (int g = 0; g < 3; ++g)
            EXPECT_EQ(bytesOf(&services.group(g), sizeof(Group)), groups[g]) << c.what << ", group " << g;
        EXPECT_EQ(bytesOf(services.instrumentSlot0.get(), sizeof(Instrument)), instrument) << c.what;
        // The exact log of a refused edit: the instrument is marked as changed before the lock is
        // tried, and the resume follows even though the suspend failed. A refresh or rebuild would
        // add an entry and fail the comparison.
        const std::vector<std::string> expected{"dirty 0", "suspend", "resume"};
        EXPECT_EQ(services.calls, expected) << c.what;

        // With the lock the same call goes through, under one suspend.
        services.refuseEditLock = false;
        services.calls.clear();
        // Repeating the same call with the lock available shows that nothing but the lock stood in
        // the way before.
        EXPECT_EQ(setter.set(0, c.id, c.value, 0, c.group, 0), ParameterResult::Done) << c.what;
        EXPECT_EQ(std::count(services.calls.begin(), services.calls.end(), "suspend"), 1) << c.what;
        EXPECT_EQ(services.calls.back(), "resume") << c.what;
        // An instrument-level case names no group, so group 0 stands in for the comparison. A
        // change in either the instrument or that group is enough.
        const int named = c.group < 0 ? 0 : c.group;
        EXPECT_TRUE(bytesOf(services.instrumentSlot0.get(), sizeof(Instrument)) != instrument
                    || bytesOf(&services.group(named), sizeof(Group)) != groups[named])
            << c.what;
    }
}

// A streaming group streams only forward zones: when its direction changes
// its samples are read again (whole while reversed, heads otherwise) inside
// the edit lock. Other groups, and a value that changes nothing, read
// nothing.
TEST(InstrumentParametersReverse, ReverseReadsAStreamingGroupsSamplesAgain)
{
    struct Case {
        const char* what;
        int32_t mode;
        uint8_t before;
        uint32_t value;
        uint8_t after;
        bool reload;
    };
    // The 7 is stored as 1, so on a group that is already reversed it counts as no change and
    // nothing is reloaded. Outside streaming mode the flag changes without a reload.
    const Case cases[] = {
        {"on, streaming", kGrainStreaming, 0, 1, 1, true},
        {"off, streaming", kGrainStreaming, 1, 0, 0, true},
        {"unchanged", kGrainStreaming, 1, 1, 1, false},
        {"any value above 1 is on", kGrainStreaming, 1, 7, 1, false},
        {"on, plain sampler", kGrainSampler, 0, 1, 1, false},
        {"off, time machine", kGrainTimeMachine, 1, 0, 0, false},
    };
    for (const Case& c : cases) {
        FakeModelServices services;
        services.addGroups(1);
        services.group(0).grain.type = c.mode;
        services.group(0).reverse = c.before;
        AutomationParameterTable table;
        InstrumentParameters setter(services, table);
        EXPECT_EQ(setter.set(0, 166, c.value, 0, 0, 0), ParameterResult::Done) << c.what;
        EXPECT_EQ(services.group(0).reverse, c.after) << c.what;
        EXPECT_EQ(services.called("reload 0 0 0"), c.reload) << c.what;
        // The lock is taken exactly when samples are read again. Simply flipping the flag does not
        // silence the engine.
        EXPECT_EQ(services.called("suspend"), c.reload) << c.what;
    }
}

TEST_F(InstrumentParametersTest, CancelledAnalysisKeepsTheOldModes)
{
    fake.addGroups(1);
    fake.cancelAnalysisAt = 1; // the second group in walk order
    // The walk runs 2, 1, 0. Group 2 is finished before the cancel and keeps its new mode, while
    // group 1 and the not yet visited group 0 stay samplers. Finished groups are not rolled back.
    params.set(0, ParameterId::grain_mode, parameterWord(int32_t(kGrainTimeMachine)), 0, 0, 0);
    // Walk order 2, 1, 0.
    EXPECT_EQ(fake.group(2).grain.type, kGrainTimeMachine);
    EXPECT_EQ(fake.group(1).grain.type, kGrainSampler);
    EXPECT_EQ(fake.group(0).grain.type, kGrainSampler);
}

TEST_F(InstrumentParametersTest, TablePointsStartFromTheDefaultRamp)
{
    ExternalModulator& m = fake.group(0).externalModulators[0];
    m.source = kSourcePitchBend;
    // The first point written to an unused table fills the rest with the default curve of the
    // source. For pitch bend, entry i is -1 + i / 64, so entry 11 is -0.828125 and the middle
    // entry 64 is 0.
    params.set(0, ParameterId::extmod_table_point, parameterWord(0.5f), 0, 0, 10);
    EXPECT_TRUE(m.modTableValid);
    EXPECT_EQ(m.modTable[10], 0.5f);
    EXPECT_EQ(m.modTable[11], -1.0f + 11 / 64.0f);
    EXPECT_TRUE(m.isPoint(10));
    // Clearing takes away the mark of a point but leaves its value in the table.
    params.set(0, ParameterId::extmod_table_point_clear, 0, 0, 0, 10);
    EXPECT_FALSE(m.isPoint(10));
    EXPECT_EQ(m.modTable[10], 0.5f);
    // Source 0 also switches the modulator off, and choosing a source switches it on again.
    params.set(0, ParameterId::extmod_source, 0, 0, 0, 0);
    EXPECT_FALSE(m.enabled);
    params.set(0, ParameterId::extmod_source, kSourceMidiCC, 0, 0, 0);
    EXPECT_TRUE(m.enabled);
}

TEST_F(InstrumentParametersTest, RefreshesFollowTheIdRange)
{
    fake.calls.clear();
    // The refresh is chosen by the range in which the id lies, not by the row's content, so even
    // an id that stores nothing refreshes the filter.
    params.set(0, 4, 0, 0, 0, 0); // reserved, inside the filter range
    EXPECT_TRUE(fake.called("filter 0 0"));
    fake.calls.clear();
    params.set(0, 28, 0, 0, 0, 0); // reserved, outside every range
    EXPECT_EQ(fake.calls, std::vector<std::string>{"dirty 0"});
    fake.sendsOff = 2; // the chorus
    // The chorus must be on for its depth to be let through. The value is stored first, and the
    // flag then follows the engine's report that this send is off.
    inst().chorus.on = 1;
    params.set(0, ParameterId::ch_depth, parameterWord(0.3f), 0, -1, 0);
    EXPECT_EQ(inst().chorus.on, 0);
    EXPECT_EQ(inst().chorus.depth, 0.3f);
    fake.calls.clear();
    params.set(0, ParameterId::ch_send, parameterWord(0.3f), 0, 0, 0);
    EXPECT_TRUE(fake.called("sendlevels 0 0"));
}

TEST_F(InstrumentParametersTest, NoTwoIdsShareAField)
{
    // Note-value ids convert the time or rate beside their note value, so
    // they name that field too; every other id has a field of its own.
    for (int g : {0, -1}) {
        // Only addresses are taken and nothing is read or set through them, so no guards have to
        // be opened.
        const ParameterTarget t = targetFor(g);
        std::vector<std::pair<const void*, int>> seen;
        for (int id = 0; id < kNumParameterIds; ++id) {
            const ParameterDef& d = parameterDef(id);
            if (!hasField(d) || !d.atLevel(g >= 0) || d.rule == R::NoteValueTime || d.rule == R::NoteValueRate
                || d.rule == R::SpeedNoteValue)
                continue;
            const void* field = d.field(t);
            // Each address is compared with those of all earlier ids at the same level, and a
            // clash reports both names.
            for (const auto& [other, otherId] : seen)
                EXPECT_NE(field, other) << parameterName(id) << " and " << parameterName(otherId);
            seen.push_back({field, id});
        }
    }
}

// Any call, however wild its arguments, stays inside the records (the
// sanitizers see every stray access) and leaves the engine resumed.
TEST_F(InstrumentParametersTest, HostileCallsStayInsideTheRecords)
{
    // A fixed seed makes each run repeat the same calls, so a failure can be reproduced. It must
    // not be 0, because shifting and xoring zero yields nothing but zeros.
    uint32_t state = 12345;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    auto pick = [&](std::initializer_list<int> usual) {
        // About a quarter of the picks are arbitrary numbers and the rest come from the list.
        // Dividing by 4 first keeps the choice independent of the remainder just tested: r = 9 has
        // remainder 1 and picks entry 9 / 4 = 2.
        const uint32_t r = next();
        return r % 4 == 0 ? int32_t(next()) : usual.begin()[r / 4 % usual.size()];
    };
    // Spreads seven type numbers over the modulators, so that the random ids meet many different
    // guards.
    for (int g = 0; g < 2; ++g) {
        for (int m = 0; m < kNumInternalModulators; ++m) {
            fake.group(g).internalModulators[m].modulatorType = m % 7;
            fake.group(g).internalModulators[m].routes[0].target = kTargetVolume;
        }
    }
    for (int i = 0; i < 60000; ++i) {
        // Ids run from -2 to twice the base plus 1, which covers plain and normalised ids and a
        // little on either side.
        const int id = int(next() % (2 * kNormalisedParameterBase + 4)) - 2;
        // A third of the values are raw bits, which may form a not-a-number, an infinity or a huge
        // integer. The others are floats from -20 to 20 in steps of 0.01.
        const uint32_t value = next() % 3 == 0 ? next() : parameterWord(float(int32_t(next() % 4001) - 2000) / 100.0f);
        // The picks are stored in variables first, because C++ does not fix the order in which
        // call arguments are evaluated and the sequence would otherwise depend on the compiler.
        // The lists mix valid indices with ones just outside.
        const int modIdx = pick({0, 1, 15, 31, -1, 16, 32});
        const int group = pick({0, 1, -1, 2});
        const int k = pick({0, 3, 15, 16, 31, 127, -1, 128});
        params.set(0, id, value, modIdx, group, k);
        // The mode runs from 0 to 4 and so includes numbers that are none of the three named
        // modes. The answer is not looked at; the call only has to stay inside the records.
        params.get(0, id, int(next() % 5), modIdx, group, k);
    }
    int suspends = 0, resumes = 0;
    for (const std::string& c : fake.calls) {
        suspends += c == "suspend";
        resumes += c == "resume";
    }
    // The log covers all the calls made above, so one missing resume anywhere shows up here.
    EXPECT_EQ(suspends, resumes);
    for (int g = 0; g < 2; ++g) {
        const Group& group = fake.group(g);
        EXPECT_TRUE(FilterSettings::isValidType(group.filter.type));
        EXPECT_GE(group.grain.type, kGrainSampler);
        EXPECT_LE(group.grain.type, kGrainTypeLast);
        EXPECT_GE(group.voiceGroup, -1);
        EXPECT_LT(group.voiceGroup, kNumVoiceGroups);
        // The limits hold for unused modulators as well, since a later call may change their type
        // and bring the stored numbers into use. A step count below 1, a waveform outside its
        // enumeration or an infinite intensity must never have been stored.
        for (const InternalModulator& m : group.internalModulators) {
            EXPECT_GE(m.step.numSteps, 1);
            EXPECT_LE(m.step.numSteps, kMaxSteps);
            EXPECT_GE(m.lfo.waveform, kWaveSine);
            EXPECT_LE(m.lfo.waveform, kWaveMulti);
            for (const ModulationRoute& r : m.routes) {
                EXPECT_GE(r.target, kTargetNone);
                EXPECT_LE(r.target, kTargetLast);
                EXPECT_TRUE(std::isfinite(r.intensity));
            }
        }
    }
}
