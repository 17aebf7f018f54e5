/*
 * Checks how a Group behaves: its starting values, copying, start criteria, the insert chain,
 * modulators that refer to each other by index, and time settings. A typical test builds a Group,
 * writes its public fields directly, calls one operation and compares the fields afterwards. Since
 * direct writes bypass any bookkeeping, derived state such as the send counters has to be
 * refreshed by an explicit recount. Operations that reach outside the model take the fixture's
 * recording services, whose list of calls shows what was requested and what was left to the
 * caller.
 */
#include "Engine/Model/Group.h"

#include "ModelTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// GoogleTest creates a new fixture object for each test, so calls recorded and flags set in one
// test do not reach the next. Members are destroyed in reverse order, so memory outlives services,
// and groups local to a test body are gone before both.
struct GroupTest : ::testing::Test {
    FakeSampleMemoryScope memory;
    RecordingServices services;
};

TEST_F(GroupTest, NewGroupDefaults)
{
    Group g;
    EXPECT_STREQ(g.name.c_str(), "default group");
    EXPECT_EQ(g.selectedForEdit, 1);
    EXPECT_EQ(g.createdFlagA, 1);
    EXPECT_EQ(g.numZones, 0);
    EXPECT_EQ(g.voiceGroup, -1);
    EXPECT_EQ(g.lastKey, -1);
    EXPECT_FLOAT_EQ(g.volume, 0.5f);
    EXPECT_FLOAT_EQ(g.pan, 0.5f);
    EXPECT_FLOAT_EQ(g.tune, 1.0f);
    EXPECT_EQ(g.keyTracking, 1);
    EXPECT_EQ(g.releaseTriggerNoteMonophonic, 1);
    // The criteria begin inactive, and a group whose criteria are all inactive starts
    // unconditionally, as the first row of StartCriteriaCombineInOrder shows. The ranges and links
    // still need defined values for the moment a mode is switched on.
    for (const StartCriteria& c : g.startCriteria) {
        EXPECT_EQ(c.mode, kStartInactive);
        EXPECT_EQ(c.key_min, 24);
        EXPECT_EQ(c.key_max, 24);
        EXPECT_EQ(c.controller, 1);
        EXPECT_EQ(c.cc_max, 64);
        EXPECT_EQ(c.sliceZoneIdx, -1);
        EXPECT_EQ(c.sliceZoneSliceIdx, -1);
        EXPECT_EQ(c.nextCriteria, kLinkAnd);
    }
    for (int k = 0; k < kNumSendEffects; ++k) {
        EXPECT_EQ(g.sendLevels.levels[k], 1.0f);
        EXPECT_EQ(g.sendModulationCount[k], 0);
    }
    EXPECT_EQ(g.filter.type, kFilterNone);
    EXPECT_EQ(g.filter.executionOrder, 1);
    EXPECT_FLOAT_EQ(g.filter.cutoff, 0.4f);
    EXPECT_FLOAT_EQ(g.filter.gain, 0.5f);
    const float bands[3] = {250, 1450, 7500};
    for (int b = 0; b < 3; ++b) {
        EXPECT_EQ(g.filter.bands[b].freq, bands[b]);
        EXPECT_EQ(g.filter.bands[b].bandWidth, 0.5f);
        EXPECT_EQ(g.filter.bands[b].gain, 1.0f);
    }
    // The loop relies on the insert kinds being consecutive integers from the compressor to the
    // distortion. Order 0 means not in the chain and order 1 is its first place, so a new group
    // has just the filter in its chain, although the filter's type is still none.
    for (int kind = kInsertCompressor; kind <= kInsertDistortion; ++kind)
        EXPECT_EQ(*g.insertOrder(kind), kind == kInsertFilter ? 1 : 0) << kind;
    EXPECT_FLOAT_EQ(g.compressor.threshold, 0.125f);
    EXPECT_FLOAT_EQ(g.compressor.ratio, 0.25f);
    EXPECT_FLOAT_EQ(g.compressor.attack, 50.0f);
    EXPECT_FLOAT_EQ(g.compressor.release, 300.0f);
    EXPECT_EQ(g.compressor.stereoLink, 1);
    EXPECT_FLOAT_EQ(g.distortion.drive, 0.25f);
    EXPECT_EQ(g.compressor.outLevel, 1.0f);
    EXPECT_EQ(g.grain.type, kGrainSampler);
    EXPECT_EQ(g.grain.hiQuality, 1);
    EXPECT_FLOAT_EQ(g.grain.grainLength, 6.0f);
    EXPECT_FLOAT_EQ(g.grain.sliceRelease, 12.5f);
    EXPECT_EQ(g.grain.transientSize, 2048);
    EXPECT_EQ(g.grain.engineState, -1);
    EXPECT_FALSE(g.playPosOffset.noteValue_offset.sync);
    EXPECT_TRUE(g.loopOffset.noteValue_offsetLoopLength.round);
    for (const InternalModulator& m : g.internalModulators) {
        EXPECT_EQ(m.modulatorType, kModulatorNone);
        EXPECT_EQ(m.routeCount, 1);
    }
    for (const ExternalModulator& m : g.externalModulators) {
        EXPECT_FALSE(m.enabled);
        for (uint32_t word : m.modTablePoints)
            EXPECT_EQ(word, 0u);
    }
    for (const NoteTimeModulation& r : g.runtime().noteTimeModulation) {
        EXPECT_EQ(r.source, 0);
        EXPECT_EQ(r.intensity, 1.0f);
        EXPECT_EQ(r.value, 1.0f);
        EXPECT_EQ(r.table, nullptr);
    }
    // Kind 0 is an empty holder: a new group has no run-time modulators until they are built.
    for (const auto& h : g.modulatorHolders)
        EXPECT_EQ(h.kind(), 0);
}

TEST_F(GroupTest, CopyNames)
{
    // The number is the run of digits after a '#'. It is raised by one, or becomes 1 if there are
    // no digits, as with "Lead #". Digits without a '#' belong to the name, so "Voice 2" gains "
    // #1". Leading zeros are dropped: 007 plus 1 gives 8. The long row of nines exceeds a 64-bit
    // integer, so the carry has to run through the digits themselves, and the result grows by one
    // digit.
    const struct {
        const char* from;
        const char* to;
    } cases[] = {
        {"default group", "default group #1"},
        {"Pad", "Pad #1"},
        {"Pad #1", "Pad #2"},
        {"Pad #3", "Pad #4"},
        {"Pad #9", "Pad #10"},
        {"Lead #", "Lead #1"},
        {"Voice 2", "Voice 2 #1"},
        {"Lead #007", "Lead #8"},
        {"#99999999999999999999999", "#100000000000000000000000"},
        {"", " #1"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(Group::copyName(String(c.from)).c_str(), c.to) << c.from;
    // An overlong name is cut before the suffix is added, so the number survives: 80 characters
    // become 63, and with " #1" the result has 66.
    const std::string longName(80, 'x');
    EXPECT_EQ(std::string(Group::copyName(String(longName.c_str())).c_str()), std::string(63, 'x') + " #1");
}

TEST_F(GroupTest, CopyTakesTheSoundButNotTheRouting)
{
    Group source;
    source.name = String("Pad");
    source.volume = 0.9f;
    source.keyTracking = 0;
    // These four fields are set to values a new group does not have, so that one copied by mistake
    // would show up in the checks below.
    source.midiChannel = 5;
    source.output = 3;
    source.voiceGroup = 2;
    source.reverse = 1;
    source.filter.type = 6;
    source.grain.type = kGrainTimeMachine;
    source.startCriteria[1].mode = kStartOnKey;
    source.lofi.executionOrder = 2;
    source.sendLevels.reverb() = 0.3f;
    source.internalModulators[4].modulatorType = kModulatorLfo;
    source.internalModulators[4].routes[0].target = kTargetSendLevelReverb;
    source.externalModulators[1].enabled = true;
    source.externalModulators[1].source = kSourceVelocity;
    source.externalModulators[1].routes[0].target = kTargetSendLevelDelay;
    // The routes above were written straight into the arrays, which leaves the counters at zero.
    // This call brings the source into a consistent state before it is copied.
    source.recountAllSendTargets();
    source.selectedForEdit = 0;

    Group copy;
    copy.copySettingsFrom(source);
    EXPECT_STREQ(copy.name.c_str(), "Pad #1");
    EXPECT_EQ(copy.volume, 0.9f);
    EXPECT_EQ(copy.keyTracking, 0);
    EXPECT_EQ(copy.filter.type, 6);
    EXPECT_EQ(copy.grain.type, kGrainTimeMachine);
    EXPECT_EQ(copy.startCriteria[1].mode, kStartOnKey);
    EXPECT_EQ(copy.lofi.executionOrder, 2);
    EXPECT_EQ(copy.sendLevels.reverb(), 0.3f);
    EXPECT_EQ(copy.internalModulators[4].modulatorType, kModulatorLfo);
    EXPECT_TRUE(copy.externalModulators[1].enabled);
    // The copy shows the values of a new group here, not the source's 5, 3, 2 and 1. Code that
    // wants a copy to play in the same place, as splitting zones into groups does, must transfer
    // these fields itself.
    EXPECT_EQ(copy.midiChannel, 0);
    EXPECT_EQ(copy.output, 0);
    EXPECT_EQ(copy.voiceGroup, -1);
    EXPECT_EQ(copy.reverse, 0);
    // The source was deselected above, so this 1 is not a copied value.
    EXPECT_EQ(copy.selectedForEdit, 1);
    // the counters follow the copied routes
    EXPECT_EQ(copy.sendModulationCount[kSendReverb], 1);
    // One route to the reverb sits in an internal modulator and one to the delay in an external
    // modulator, so both arrays have to be counted.
    EXPECT_EQ(copy.sendModulationCount[kSendDelay], 1);
    EXPECT_TRUE(services.calls.empty()) << "the caller has the copy built";
}

// A row has one column per criterion. Mode 0 is inactive, results holds the outcome each criterion
// is taken to have, and links[i] joins criterion i to the next active one. The last link has
// nothing to join.
struct CriteriaCase {
    int modes[4];
    uint8_t results[4];
    int links[4];
    bool starts;
};

TEST_F(GroupTest, StartCriteriaCombineInOrder)
{
    // Evaluation runs from left to right. In the row with four active criteria the results 0, 1,
    // 1, 0 give (0 or 1) = 1, then 1 and 1 = 1, then 1 and not 0 = 1, so the group starts. With no
    // active criterion it starts as well. The link of an inactive leading criterion is not
    // applied, since there is no earlier result to combine with.
    const CriteriaCase cases[] = {
        {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, true},
        {{1, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, false},
        {{1, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 0}, true},
        {{1, 2, 0, 0}, {1, 1, 0, 0}, {kLinkAndNot, 0, 0, 0}, false},
        {{1, 2, 0, 0}, {1, 0, 0, 0}, {kLinkAndNot, 0, 0, 0}, true},
        {{1, 2, 0, 0}, {0, 1, 0, 0}, {kLinkOr, 0, 0, 0}, true},
        {{1, 2, 0, 0}, {1, 0, 0, 0}, {kLinkAnd, 0, 0, 0}, false},
        {{1, 0, 2, 0}, {1, 0, 0, 0}, {kLinkAnd, 0, 0, 0}, false}, // inactive 1 is skipped
        {{1, 2, 3, 4}, {0, 1, 1, 0}, {kLinkOr, kLinkAnd, kLinkAndNot, 0}, true},
        {{1, 2, 0, 0}, {1, 1, 0, 0}, {7, 0, 0, 0}, true}, // an unknown link leaves the result
        // An inactive first criterion: the first active one decides alone.
        {{0, 2, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, false},
        {{0, 2, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 0}, true},
    };
    for (const CriteriaCase& c : cases) {
        Group g;
        for (int i = 0; i < 4; ++i) {
            g.startCriteria[i].mode = c.modes[i];
            // The result is planted by hand, so only the combining is tested and no key or
            // controller event is needed.
            g.startCriteria[i].result = c.results[i];
            g.startCriteria[i].nextCriteria = c.links[i];
        }
        EXPECT_EQ(g.evaluateStartCriteria(), c.starts)
            << c.modes[0] << c.modes[1] << c.modes[2] << c.modes[3] << " " << int(c.results[0])
            << int(c.results[1]) << int(c.results[2]);
    }
}

TEST_F(GroupTest, CompactionMovesWholeCriteriaForward)
{
    Group g;
    for (int i = 0; i < 3; ++i) {
        g.startCriteria[i].mode = kStartOnKey;
        // key_min serves as a label: 10, 20 and 30 tell where a criterion came from after it has
        // moved.
        g.startCriteria[i].key_min = 10 * (i + 1);
    }
    g.startCriteria[1].mode = kStartInactive;
    g.compactStartCriteria();
    EXPECT_EQ(g.startCriteria[0].key_min, 10);
    // The criterion labelled 20 was inactive, so the one labelled 30 moves into its place.
    // Checking the label as well as the mode shows that the whole record moved; moving the mode
    // alone would pair it with another criterion's key range.
    EXPECT_EQ(g.startCriteria[1].key_min, 30);
    EXPECT_EQ(g.startCriteria[1].mode, kStartOnKey);
    EXPECT_EQ(g.startCriteria[2].mode, kStartInactive);
    EXPECT_EQ(g.startCriteria[3].mode, kStartInactive);

    // A single criterion in the last slot has to pass three gaps at once, which shifting by one
    // place would not achieve.
    Group h;
    h.startCriteria[3].mode = kStartCycleRandom;
    h.compactStartCriteria();
    EXPECT_EQ(h.startCriteria[0].mode, kStartCycleRandom);
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(h.startCriteria[i].mode, kStartInactive);
}

TEST_F(GroupTest, RemovingAnInsertClosesTheGap)
{
    Group g;
    // The chain is filter 1, compressor 2, lofi 3, stereo 4. Removing the compressor sets its
    // order to 0 and lowers each order above 2 by one, so lofi gets 2 and stereo 3, while the
    // filter in front keeps 1.
    g.compressor.executionOrder = 2;
    g.filter.executionOrder = 1;
    g.filter.type = 3;
    g.lofi.executionOrder = 3;
    g.stereo.executionOrder = 4;
    g.removeInsertEffect(kInsertCompressor);
    EXPECT_EQ(g.compressor.executionOrder, 0);
    EXPECT_EQ(g.filter.executionOrder, 1);
    EXPECT_EQ(g.lofi.executionOrder, 2);
    EXPECT_EQ(g.stereo.executionOrder, 3);
    g.removeInsertEffect(kInsertFilter);
    // The filter loses its type as well as its place when it is removed. Lofi then moves up from 2
    // to 1.
    EXPECT_EQ(g.filter.type, kFilterNone);
    EXPECT_EQ(g.lofi.executionOrder, 1);
    // Kinds 0 and 8 lie outside the insert kinds. Removing them must leave the chain alone, and
    // insertOrder answers with null, so callers with an unchecked kind must test the pointer
    // before using it.
    g.removeInsertEffect(0);
    g.removeInsertEffect(8);
    EXPECT_EQ(g.lofi.executionOrder, 1);
    EXPECT_EQ(g.insertOrder(8), nullptr);
}

TEST_F(GroupTest, ModulatorMatchingAcrossGroups)
{
    Group a;
    Group b;
    // Both groups get three equal modulators in slots 1, 5 and 9, so a slot can be told from its
    // twins only by its ordinal, the number of equal ones before it.
    for (Group* g : {&a, &b}) {
        for (int i : {1, 5, 9}) {
            g->internalModulators[i].modulatorType = kModulatorLfo;
            g->internalModulators[i].routes[0].target = kTargetPitch;
        }
    }
    b.internalModulators[5].lfo.waveform = kWaveTriangle; // not alike any more
    // Slots 1 and 5 of a equal slot 9 and come before it, hence ordinal 2. An index outside the
    // array gives -1.
    EXPECT_EQ(a.internalModulatorOrdinal(9), 2);
    EXPECT_EQ(a.internalModulatorOrdinal(1), 0);
    EXPECT_EQ(a.internalModulatorOrdinal(0), 0);
    EXPECT_EQ(a.internalModulatorOrdinal(16), -1);
    // The last argument picks the nth match, counted from 0. After the waveform change b has two
    // modulators like a's slot 9, in slots 1 and 9, so n = 0 finds 1, n = 1 finds 9 and n = 2
    // finds nothing.
    EXPECT_EQ(b.findInternalModulatorLike(a, 9, 0), 1);
    EXPECT_EQ(b.findInternalModulatorLike(a, 9, 1), 9);
    EXPECT_EQ(b.findInternalModulatorLike(a, 9, 2), -1);
    EXPECT_EQ(b.findInternalModulatorLike(a, 99, 0), -1);

    a.externalModulators[3].enabled = true;
    a.externalModulators[3].source = kSourceMidiCC;
    a.externalModulators[3].ccNumber = 1;
    b.externalModulators[7] = a.externalModulators[3];
    EXPECT_EQ(a.externalModulatorOrdinal(3), 0);
    // The match is found by content, not position: the modulator sits in slot 3 of a and slot 7 of
    // b.
    EXPECT_EQ(b.findExternalModulatorLike(a.externalModulators[3], 0), 7);
    EXPECT_EQ(b.findExternalModulatorLike(a.externalModulators[3], -1), -1);
}

TEST_F(GroupTest, SendTargetCountersFollowRouteChanges)
{
    Group g;
    InternalModulator& m = g.internalModulators[0];
    // The old routes must be copied before the change, because m is a reference to the live
    // modulator. The recount takes the targets in before off the counters and adds those in the
    // new routes.
    ModulatorRoutes before = m;
    m.routes[0].target = kTargetSendLevelChorus;
    g.recountSendTargets(before, m);
    EXPECT_EQ(g.sendModulationCount[kSendChorus], 1);
    // The snapshot has to be renewed before each change; with the older one, the chorus would not
    // be taken off its counter.
    before = m;
    m.routes[0].target = kTargetSendLevelPhaser;
    g.recountSendTargets(before, m);
    EXPECT_EQ(g.sendModulationCount[kSendChorus], 0);
    EXPECT_EQ(g.sendModulationCount[kSendPhaser], 1);
    // a count cannot wrap below zero
    g.recountSendTargets(before, ModulatorRoutes());
    // before still names the chorus, whose counter had already dropped to 0, so this recount
    // subtracts from zero and has to stop there.
    EXPECT_EQ(g.sendModulationCount[kSendChorus], 0);
}

TEST_F(GroupTest, ReferenceTimesAreSetOnce)
{
    Group g;
    // A reference that is already set is kept when the second argument is false; the unset ones
    // take the 1000 ms given.
    g.loopOffset.noteValue_offsetLoopStart.referenceMs = 50.0f;
    g.extendTimeRanges(1000.0f, false, &services);
    EXPECT_EQ(g.grain.noteValue_speed.referenceMs, 1000.0f);
    EXPECT_EQ(g.playPosOffset.noteValue_offset.referenceMs, 1000.0f);
    EXPECT_EQ(g.loopOffset.noteValue_offsetLoopStart.referenceMs, 50.0f);
    // One request is recorded for the whole call, however many references it filled in.
    EXPECT_EQ(services.calls, (std::vector<std::string>{"engine"}));
    services.calls.clear();
    // All references are set by now, so nothing changes and no request follows.
    g.extendTimeRanges(2000.0f, false, &services);
    EXPECT_EQ(g.grain.noteValue_speed.referenceMs, 1000.0f);
    EXPECT_TRUE(services.calls.empty());
    // With true the new time replaces references already set, the 50 ms one included. Without
    // services there is nobody to notify, and the model is still updated.
    g.extendTimeRanges(2000.0f, true);
    EXPECT_EQ(g.loopOffset.noteValue_offsetLoopStart.referenceMs, 2000.0f);
    EXPECT_TRUE(services.calls.empty());
}

} // namespace

// The model only keeps run-time modulators; this test stands in for the
// modulation subsystem that defines them.
class Modulator {
public:
    int tag = 0;
};

namespace {

// The tests tell run-time objects apart by the kind number given to build, not by their C++ type,
// so one empty type is enough.
struct RunTimeLfo : Modulator {};

TEST_F(GroupTest, RetriggerOffNeedsTheSharedBufferOfRandomMultiAndRectangleLfos)
{
    Group g;
    EXPECT_FALSE(g.modulatorNeedsBuffer(2, false, services)); // no run-time object
    auto& holder = g.modulatorHolders[2];
    holder.build<RunTimeLfo>(2);
    // A buffer is needed when three things meet: the kind in the slot uses one, retrigger is being
    // turned off, and the services do not have the buffer yet. The lines below remove one
    // condition at a time.
    EXPECT_TRUE(g.modulatorNeedsBuffer(2, false, services));
    EXPECT_FALSE(g.modulatorNeedsBuffer(2, true, services));
    services.hasBuffer = true;
    EXPECT_FALSE(g.modulatorNeedsBuffer(2, false, services));
    g.setModulatorRetrigger(2, false, services);
    EXPECT_FALSE(g.internalModulators[2].retrigger);
    // The single entry comes from setModulatorRetrigger; the four queries above left no trace in
    // the list.
    EXPECT_EQ(services.calls, (std::vector<std::string>{"buffer 2"}));
    holder.build<RunTimeLfo>(5); // sine
    services.hasBuffer = false;
    EXPECT_FALSE(g.modulatorNeedsBuffer(2, false, services));
    EXPECT_FALSE(g.modulatorNeedsBuffer(-1, false, services));
    EXPECT_FALSE(g.modulatorNeedsBuffer(16, false, services));
    // Slot 99 does not exist. The call has to return without touching an array; no result is
    // checked.
    g.setModulatorRetrigger(99, true, services);
}

TEST_F(GroupTest, SwappingInternalModulatorsRewritesTheirReferences)
{
    Group g;
    g.internalModulators[2].modulatorType = kModulatorLfo;
    g.internalModulators[2].frequency = 3.0f;
    g.internalModulators[5].modulatorType = kModulatorEnvelope;
    // Kind 5 is put into slot 2, so the holder can be followed to slot 5 when the slots are
    // swapped.
    g.modulatorHolders[2].build<RunTimeLfo>(5);
    // A route is a target, the index of the modulator it aims at, and an intensity. The index has
    // meaning only for targets inside a modulator, so the swap must look at the target before
    // rewriting it.
    g.internalModulators[0].routes[0] = {kTargetIntensity, 2, 0.5f};
    g.internalModulators[0].routes[1] = {kTargetSendLevelDelay, 2, 0.5f};
    g.internalModulators[0].routes[2] = {kTargetAhdsrAttack, 5, 0.5f};
    g.internalModulators[9].modulatorType = kModulatorXSync;
    g.internalModulators[9].modIdx = 5;
    g.externalModulators[4].routes[0] = {kTargetFrequency, 5, 1.0f};
    // The entries are there for their modIdx alone, so applying one does nothing.
    struct TestEntry : AutomationEntry {
        void apply() override {}
    };
    const auto entry = [&g](int tag, int modIdx) {
        // The group's automation takes ownership and returns a plain pointer, which is valid only
        // while the entry stays in g. The tag decides which array modIdx refers to, if any: equal
        // indices can mean an internal modulator, an external one or nothing.
        return g.automation.add(std::make_unique<TestEntry>(), tag, kAutomationMidiController, 0, 0, modIdx);
    };
    AutomationEntry* e = entry(138, 2);     // an LFO's
    AutomationEntry* depth = entry(158, 2); // an external modulator's
    AutomationEntry* wheel = entry(158, 1);
    AutomationEntry* volume = entry(116, 5); // no modulator's

    // References to 2 become 5 and references to 5 become 2, in one pass over routes, modIdx
    // fields and automation entries. An index left behind would silently aim at the other
    // modulator.
    g.swapInternalModulators(2, 5, services);
    EXPECT_EQ(g.internalModulators[5].modulatorType, kModulatorLfo);
    EXPECT_EQ(g.internalModulators[5].frequency, 3.0f);
    EXPECT_EQ(g.internalModulators[2].modulatorType, kModulatorEnvelope);
    EXPECT_EQ(g.modulatorHolders[5].kind(), 5);
    EXPECT_EQ(g.modulatorHolders[2].kind(), 0);
    EXPECT_EQ(g.internalModulators[0].routes[0].targetModIdx, 5);
    EXPECT_EQ(g.internalModulators[0].routes[1].targetModIdx, 2); // not a modulator target
    EXPECT_EQ(g.internalModulators[0].routes[2].targetModIdx, 2);
    EXPECT_EQ(g.internalModulators[9].modIdx, 2);
    EXPECT_EQ(g.externalModulators[4].routes[0].targetModIdx, 2);
    EXPECT_EQ(e->modIdx, 5);
    // This entry also held index 2, but its tag belongs to external modulators, so an internal
    // swap leaves it alone. The volume entry keeps its 5 for the same kind of reason.
    EXPECT_EQ(depth->modIdx, 2);
    EXPECT_EQ(volume->modIdx, 5);
    g.swapInternalModulators(2, 16, services);
    EXPECT_EQ(g.internalModulators[2].modulatorType, kModulatorEnvelope);

    g.externalModulators[1].source = kSourceMidiCC;
    g.runtime().noteTimeModulation[1].source = kSourceMidiCC;
    g.swapExternalModulators(1, 30, services);
    EXPECT_EQ(g.externalModulators[30].source, kSourceMidiCC);
    // The run-time note modulation is kept per external slot and has to move with its modulator,
    // or slot 30 would work with the state of another source.
    EXPECT_EQ(g.runtime().noteTimeModulation[30].source, kSourceMidiCC);
    EXPECT_EQ(g.externalModulators[1].source, kSourceNone);
    EXPECT_EQ(wheel->modIdx, 30);
    EXPECT_EQ(depth->modIdx, 2);
    // The internal modulator's entry is untouched by the external swap, the mirror image of the
    // check on depth above.
    EXPECT_EQ(e->modIdx, 5);
}

TEST_F(GroupTest, TargetModulatorKind)
{
    Group g;
    g.modulatorHolders[3].build<RunTimeLfo>(10);
    // The kind is reported for the two intensity targets; another target such as frequency gives 0
    // even if the slot is filled. An empty slot and an index outside the array give 0 too, so
    // callers cannot tell these cases apart.
    EXPECT_EQ(g.targetModulatorKind({kTargetIntensity, 3, 1.0f}), 10);
    EXPECT_EQ(g.targetModulatorKind({kTargetIntensityUpper, 3, 1.0f}), 10);
    EXPECT_EQ(g.targetModulatorKind({kTargetFrequency, 3, 1.0f}), 0);
    EXPECT_EQ(g.targetModulatorKind({kTargetIntensity, 4, 1.0f}), 0);
    EXPECT_EQ(g.targetModulatorKind({kTargetIntensity, 40, 1.0f}), 0);
    EXPECT_EQ(g.targetModulatorKind({kTargetIntensity, -1, 1.0f}), 0);
}

TEST_F(GroupTest, StandardExternalModulatorsOfANewInstrument)
{
    Group g;
    // This value shows that setDefaultExternalModulators fills in chosen fields and does not reset
    // the whole modulator: the 33 survives in slot 0, while slot 2 is given a delay of its own.
    g.externalModulators[0].delay = 33.0f;
    g.setDefaultExternalModulators();
    const ExternalModulator* m = g.externalModulators;
    EXPECT_TRUE(m[0].enabled && m[1].enabled && m[2].enabled);
    EXPECT_FALSE(m[3].enabled);
    EXPECT_EQ(m[0].source, kSourceVelocity);
    EXPECT_EQ(m[0].routes[0].target, kTargetVolume);
    EXPECT_EQ(m[0].routes[0].intensity, 1.0f);
    EXPECT_EQ(m[0].delay, 33.0f);
    EXPECT_EQ(m[1].source, kSourceKeyPos);
    EXPECT_EQ(m[1].routes[0].target, kTargetFilterCutoff);
    EXPECT_EQ(m[1].routes[0].intensity, 0.25f);
    EXPECT_EQ(m[2].source, kSourcePitchBend);
    EXPECT_EQ(m[2].routes[0].target, kTargetPitch);
    EXPECT_FLOAT_EQ(m[2].routes[0].intensity, 0.16666667f);
    EXPECT_EQ(m[2].delay, 250.0f);
    EXPECT_TRUE(services.calls.empty()) << "the caller has the modulators built";
}

TEST_F(GroupTest, TempoSyncOfTheGroup)
{
    Group g;
    EXPECT_FALSE(g.usesTempoSync());
    g.loopOffset.noteValue_offsetLoopLength.sync = true;
    EXPECT_TRUE(g.usesTempoSync());
    // Sync is switched off again so that the second true can come from the glide modulator alone.
    g.loopOffset.noteValue_offsetLoopLength.sync = false;
    g.internalModulators[7].modulatorType = kModulatorGlide;
    g.internalModulators[7].routes[0].target = kTargetPitch;
    g.internalModulators[7].glide.coefNoteValue.sync = true;
    EXPECT_TRUE(g.usesTempoSync());
}

TEST_F(GroupTest, OffsetSnappingNeedsTheSampleCrossings)
{
    SamplePool pool;
    Sample* s = addSample(pool, "/samples/loop.wav");
    Group g;
    // Snapping starts switched on, so the 0 checked below shows that the call cleared it.
    g.playPosOffset.snapToZero = 1;
    EXPECT_FALSE(g.enablePlayPosOffset(false, s));
    EXPECT_EQ(g.playPosOffset.snapToZero, 0);
    // Without a sample the offset can still be enabled, but snapping stays off because there are
    // no crossings to snap to.
    EXPECT_TRUE(g.enablePlayPosOffset(true, nullptr));
    EXPECT_EQ(g.playPosOffset.snapToZero, 0);
    // No data to find crossings in.
    EXPECT_FALSE(g.enableLoopOffset(true, s));
    EXPECT_EQ(g.loopOffset.snapToZero, 0);
    // The sign changes between all neighbouring values, so there are crossings to find. Once they
    // are detected, the call that failed above succeeds with the same arguments.
    const float values[4] = {-1, 1, -1, 1};
    s->zeroCrossings.detectZeroCrossings(values, 4, 0, 1);
    EXPECT_TRUE(g.enableLoopOffset(true, s));
    EXPECT_EQ(g.loopOffset.snapToZero, 1);
    EXPECT_TRUE(s->zeroCrossings.hasData());
}

TEST_F(GroupTest, SampleRateReachesTheRunTimeObjects)
{
    Group g;
    g.setSampleRate(48000.0f, services);
    EXPECT_EQ(g.sampleRate, 48000.0f);
    // The new rate is passed on in one request for the whole group, not one per run-time object.
    EXPECT_EQ(services.calls, (std::vector<std::string>{"group"}));
}

} // namespace
