/*
 * Drives automation entries from controller, host and edit values through to the model fields they
 * move, using fake services that record refresh calls and outgoing MIDI and host messages. An
 * incoming value passes the entry's level check, soft takeover and smoothing before its handler
 * writes the target and asks for a refresh. Entries are found through an index that must be
 * published again after an entry or its controller number changes, so the tests call publish()
 * before sending values. The fixture has three groups, which lets a test check that the neighbours
 * of a target stay as they were.
 */
#include "Engine/Model/AutomationTargets.h"
#include "Engine/Model/InstrumentParameters.h"
#include "Engine/Model/ParameterMapping.h"
#include "Engine/Model/ParameterTable.h"
#include "ParameterTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

// The controller that add() gives to new entries. A test that drives a second entry on its own
// changes midiCC afterwards and publishes again.
constexpr int kVolumeCC = 7;

class AutomationTargetsTest : public ::testing::Test {
protected:
    void SetUp() override { fake.addGroups(3); }

    Instrument& inst() { return *fake.instrumentSlot0; }

    // Makes an entry in the list of the given group, or in the instrument's list when groupIndex
    // is negative. The result is null when the factory refuses the target.
    AutomationEntry* add(int tag, int groupIndex, int modIdx = 0, int source = kAutomationMidiController)
    {
        AutomationList& list = groupIndex >= 0 ? fake.group(groupIndex).automation : inst().automation;
        AutomationEntry* e = addAutomationEntry(list, fake, tag, source, 0, groupIndex, modIdx);
        if (e) {
            // With no delay the smoothing factor is 1, so a controller value lands at once and
            // tests can check the field straight after sending it.
            e->setDelay(0.0f);
            e->midiCC = kVolumeCC;
        }
        publish();
        return e;
    }
    // The render's index of the entries, after they changed.
    void publish() { inst().publishAutomation(); }

    FakeModelServices fake;
};

} // namespace

TEST_F(AutomationTargetsTest, SmoothingFollowsItsCurveBlockByBlock)
{
    AutomationEntry* e = add(116, 1);
    ASSERT_NE(e, nullptr);
    e->setDelay(100.0f);
    // A delay of 100 ms at 44100 Hz is about 8.61 blocks of 512 frames. The factor is chosen so
    // that 1% of the distance is left after that many blocks: k = 1 - 0.01^(1/8.61), about 0.414.
    const double blocks = 0.1 * 44100.0 / 512.0;
    const float k = float(1.0 - std::exp(std::log(0.01) / blocks));
    EXPECT_NEAR(e->mapping.smoothing, k, 1e-6f);

    // The controller jumps from the middle to the top.
    inst().applyControllerAutomation(kVolumeCC, 1.0f);
    // The controller call takes the first smoothing step itself, so the position is already about
    // 0.707 before any block has run.
    float p = 0.5f + 0.5f * k;
    EXPECT_FLOAT_EQ(e->mapping.currentPosition, p);
    EXPECT_EQ(fake.group(1).volume, e->mapping.mappedValue());
    int blocksRun = 0;
    // The limit of 100 ends the loop even if smoothing never stops. Each block leaves about 0.586
    // of the distance, so the 0.5 at the start falls below 1/128 after eight steps, the
    // controller's own and seven blocks.
    while (e->mapping.smoothingActive && blocksRun < 100) {
        inst().processAutomationSmoothing();
        p = p + (1.0f - p) * k;
        ++blocksRun;
        EXPECT_FLOAT_EQ(e->mapping.currentPosition, p) << "block " << blocksRun;
        EXPECT_EQ(fake.group(1).volume, e->mapping.mappedValue());
    }
    // Stops within 1/128 of the target, and not before.
    EXPECT_LE(1.0f - p, 1.0f / 128.0f);
    // Undoes the last step to get the position one block earlier: a distance d now was d / (1 - k)
    // before. That earlier distance must still be above 1/128, or smoothing ran a block too long.
    EXPECT_GT(1.0f - (p - (1.0f - p) * k / (1.0f - k)), 1.0f / 128.0f);
    EXPECT_GT(blocksRun, 3);
    EXPECT_LT(blocksRun, 20);
    EXPECT_EQ(fake.group(0).volume, 0.5f);
    EXPECT_EQ(fake.group(2).volume, 0.5f);
    // A host entry smooths on to 2^-15.
    AutomationEntry* host = add(117, 2, 0, kAutomationHost);
    // For a host entry midiCC holds the host parameter's number, which is what applyHostAutomation
    // looks up.
    host->midiCC = 3;
    host->setDelay(100.0f);
    publish();
    inst().applyHostAutomation(3, 1.0f);
    for (int i = 0; i < 200 && host->mapping.smoothingActive; ++i)
        inst().processAutomationSmoothing();
    EXPECT_LE(1.0f - host->mapping.currentPosition, 1.0f / 32768.0f);
    // Smoothing ends near the target without snapping onto it, so a small distance remains.
    EXPECT_GT(1.0f - host->mapping.currentPosition, 0.0f);
}

TEST_F(AutomationTargetsTest, SoftTakeoverWaitsForTheControllerToCross)
{
    AutomationEntry* e = add(116, 0);
    e->softTakeOver = 1;
    e->mapping.currentPosition = 0.5f;
    e->setTargetValue(0.8f);
    // The position 0.5 lies under the new target 0.8, so the entry waits on side 2, for a
    // controller that comes from below.
    EXPECT_EQ(e->takeoverSide, 2);
    const float volumeBefore = fake.group(0).volume;
    struct Step {
        float controller;
        bool applied;
    };
    // 0.6 is still below 0.8, and 0.8 only reaches it, so both are held back. 0.81 crosses and
    // takes over; from then on even a jump down to 0.3 is applied.
    const Step script[] = {{0.6f, false}, {0.8f, false}, {0.81f, true}, {0.3f, true}};
    for (const Step& s : script) {
        // Cleared by hand before each step, so that the flag tells of this step alone.
        e->hasNewValue = 0;
        inst().applyControllerAutomation(kVolumeCC, s.controller);
        EXPECT_EQ(e->hasNewValue != 0, s.applied) << s.controller;
    }
    EXPECT_NE(fake.group(0).volume, volumeBefore);
    EXPECT_FLOAT_EQ(e->mapping.currentPosition, 0.3f);
    // At the ends of the travel a nearby value is enough.
    e->setTargetValue(1.0f);
    e->hasNewValue = 0;
    inst().applyControllerAutomation(kVolumeCC, 0.995f);
    EXPECT_TRUE(e->hasNewValue);
    // Puts the position back in the middle, so the target 0 is approached from above.
    e->mapping.currentPosition = 0.5f;
    e->setTargetValue(0.0f);
    e->hasNewValue = 0;
    inst().applyControllerAutomation(kVolumeCC, 0.005f);
    EXPECT_TRUE(e->hasNewValue);
}

TEST_F(AutomationTargetsTest, DelaysAndSampleRates)
{
    AutomationEntry* e = add(116, 0);
    e->setDelay(10.0f);
    // 10 ms is about 0.86 of a block, less than one, so a single step covers nearly the whole
    // distance: 1 - 0.01^(1/0.86) = 0.995.
    EXPECT_NEAR(e->mapping.smoothing, 0.99524f, 1e-5f);
    // Negative, not-a-number and infinite delays all become 0, and the factor 1 that goes with it
    // means an immediate jump.
    for (float bad : {-5.0f, NAN, INFINITY}) {
        e->setDelay(bad);
        EXPECT_EQ(e->delayMS, 0.0f);
        EXPECT_EQ(e->mapping.smoothing, 1.0f);
    }
    e->setDelay(100.0f);
    const float at44 = e->mapping.smoothing;
    // Twice the rate puts twice as many blocks into the same 100 ms, about 17.2, so each one must
    // cover less: the factor falls from 0.414 to about 0.235. The existing entry is recalculated
    // without another setDelay.
    inst().setAutomationSampleRate(88200.0f);
    EXPECT_LT(e->mapping.smoothing, at44);
    EXPECT_NEAR(e->mapping.smoothing, 1.0 - std::exp(std::log(0.01) / (0.1 * 88200.0 / 512.0)), 1e-6);
    // A new entry takes the list's rate.
    AutomationEntry* later = add(117, 0);
    later->setDelay(100.0f);
    EXPECT_EQ(later->mapping.smoothing, e->mapping.smoothing);
    // An entry of a list that was never told a rate (a group added since)
    // takes the engine's.
    fake.rate = 88200.0f;
    fake.addGroups(1);
    AutomationEntry* fresh = add(116, 3);
    fresh->setDelay(100.0f);
    EXPECT_EQ(fresh->mapping.smoothing, e->mapping.smoothing);
    // Not-a-number controller values change nothing.
    const float volume = fake.group(0).volume;
    inst().applyControllerAutomation(kVolumeCC, NAN);
    EXPECT_EQ(fake.group(0).volume, volume);
}

TEST_F(AutomationTargetsTest, EchoesAreValidControlChanges)
{
    inst().midiChannel = 3;
    AutomationEntry* e = add(116, -1);
    e->setTargetValue(0.5f);
    ASSERT_EQ(fake.midi.size(), 1u);
    // Channels count from 1 in the model and from 0 on the wire: channel 3 gives 0xB0 + 2. The
    // value is cut and not rounded, as 0.5 * 127 = 63.5 goes out as 63.
    EXPECT_EQ(fake.midi[0].status, 0xB2);
    EXPECT_EQ(fake.midi[0].data1, 7);
    EXPECT_EQ(fake.midi[0].data2, 63);
    // A group's channel stands in when the instrument listens on all.
    inst().midiChannel = -1;
    fake.group(1).midiChannel = 16;
    AutomationEntry* g = add(116, 1);
    g->setTargetValue(1.0f);
    EXPECT_EQ(fake.midi.back().status, 0xBF);
    EXPECT_EQ(fake.midi.back().data2, 127);
    // Numbers a control change cannot carry send nothing.
    fake.midi.clear();
    // A data byte ends at 127 and there are sixteen channels, so neither the number 200 nor the
    // channel 20 set below can be put into a message.
    e->midiCC = 200;
    e->setTargetValue(0.5f);
    fake.group(1).midiChannel = 20;
    g->setTargetValue(0.5f);
    EXPECT_TRUE(fake.midi.empty());
    AutomationEntry* host = add(118, -1, 0, kAutomationHost);
    host->midiCC = 12;
    host->setTargetValue(0.25f);
    ASSERT_EQ(fake.host.size(), 1u);
    // Host echoes carry the parameter's number and the value as it is, without scaling to 0..127.
    EXPECT_EQ(fake.host[0].index, 12);
    EXPECT_EQ(fake.host[0].value, 0.25f);
}

TEST_F(AutomationTargetsTest, HandlersWriteTheirTargetAndRefreshIt)
{
    fake.group(2).filter.type = 3;
    add(2, 2);
    // Drops the calls made while the entry was set up, so that the checks below see what the
    // controller value caused.
    fake.calls.clear();
    inst().applyControllerAutomation(kVolumeCC, 0.25f);
    EXPECT_FLOAT_EQ(fake.group(2).filter.cutoff, 0.25f);
    EXPECT_EQ(fake.group(1).filter.cutoff, 0.4f);
    EXPECT_TRUE(fake.called("filter 0 2"));
    EXPECT_FALSE(fake.called("voices -1 -1")) << "the voices follow the group's objects";
    // The next entry answers to the same controller, so the group's one has to go first or both
    // would react to 0.75.
    fake.group(2).automation.clear();

    add(2, -1);
    fake.calls.clear();
    inst().applyControllerAutomation(kVolumeCC, 0.75f);
    EXPECT_FLOAT_EQ(inst().filterFx.filter.cutoff, 0.75f);
    EXPECT_TRUE(fake.called("instinserts 0"));

    // A group's send-effect entry drives the instrument's effect.
    AutomationEntry* chorus = add(72, 1);
    chorus->midiCC = 20;
    publish();
    inst().applyControllerAutomation(20, 0.6f);
    EXPECT_FLOAT_EQ(inst().chorus.depth, 0.6f);

    AutomationEntry* send = add(109, 1);
    send->midiCC = 21;
    publish();
    fake.calls.clear();
    inst().applyControllerAutomation(21, 1.0f);
    EXPECT_GT(fake.group(1).sendLevels.chorus(), 1.0f);
    // Only group 1's entry is bound to controller 21, so the same send of group 2 keeps its
    // default of 1.
    EXPECT_EQ(fake.group(2).sendLevels.chorus(), 1.0f);
    EXPECT_TRUE(fake.called("sendlevels 0 1"));

    // Intensity reaches every route in use.
    InternalModulator& m = fake.group(0).internalModulators[5];
    m.modulatorType = kModulatorLfo;
    // Routes 0 to 2 are in use and route 3 is not, though it holds a default intensity of 1.
    m.routeCount = 3;
    AutomationEntry* intensity = add(152, 0, 5);
    intensity->midiCC = 22;
    publish();
    inst().applyControllerAutomation(22, 1.0f);
    for (int r = 0; r < 3; ++r)
        EXPECT_FLOAT_EQ(m.routes[r].intensity, 1.0f) << r;
    EXPECT_EQ(m.routes[3].intensity, 1.0f);
    // The top value cannot show that route 3 was skipped, since it already holds 1. The bottom
    // value can: it maps to -1 in the used routes while route 3 stays at 1.
    inst().applyControllerAutomation(22, 0.0f);
    EXPECT_FLOAT_EQ(m.routes[2].intensity, -1.0f);
    EXPECT_EQ(m.routes[3].intensity, 1.0f);
    EXPECT_TRUE(fake.called("modulators 0 0"));
}

// A value beyond its parameter's range (a mapping stretched past it, a
// value from an old patch) leaves the field at the nearer limit.
TEST_F(AutomationTargetsTest, ValuesBeyondTheParametersRangeStopAtItsLimits)
{
    fake.group(2).filter.type = 3;
    InternalModulator& m = fake.group(0).internalModulators[5];
    m.modulatorType = kModulatorLfo;
    m.routeCount = 1;
    struct Case {
        int tag;
        int group;
        int modIdx;
        float value;
        // A function and not a stored number, because the field has to be read after apply() has
        // written it.
        std::function<float()> field;
        bool high;
    };
    const Case cases[] = {
        {2, 2, 0, 7.0f, [&] { return fake.group(2).filter.cutoff; }, true},
        {2, 2, 0, -7.0f, [&] { return fake.group(2).filter.cutoff; }, false},
        {152, 0, 5, 1.0e6f, [&] { return m.routes[0].intensity; }, true},
        {152, 0, 5, -1.0e6f, [&] { return m.routes[0].intensity; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tag << " " << c.value);
        AutomationEntry* e = add(c.tag, c.group, c.modIdx);
        ASSERT_NE(e, nullptr);
        // Written straight into the entry, past the mapping, so that apply() itself has to do the
        // limiting.
        e->value = c.value;
        e->apply();
        const ParameterDef& d = parameterDef(c.tag);
        // Were the two limits equal, the next check could not tell the upper from the lower.
        EXPECT_LT(d.low, d.high);
        EXPECT_EQ(c.field(), c.high ? d.high : d.low);
        fake.group(c.group).automation.clear();
    }
}

TEST_F(AutomationTargetsTest, StaleTargetsAreLeftAlone)
{
    AutomationEntry* e = add(116, 2);
    // The fixture's groups end at index 2, while the entry still sits in group 2's list and is
    // still found by its controller.
    e->groupIndex = 7; // its group went away
    inst().applyControllerAutomation(kVolumeCC, 1.0f);
    AutomationEntry* m = add(126, 1, 3);
    m->midiCC = 30;
    // Far past the internal modulators, which end at index 15, so the handler must neither write
    // there nor fall back on modulator 3, whose sustain is compared below.
    m->modIdx = 40;
    publish();
    const auto before = fake.group(1).internalModulators[3].envelope.sustain;
    inst().applyControllerAutomation(30, 1.0f);
    EXPECT_EQ(fake.group(1).internalModulators[3].envelope.sustain, before);
    AutomationEntry* grain = add(30, 0);
    grain->groupIndex = -1; // an instrument has no playback engine of its own
    grain->midiCC = 31;
    publish();
    inst().applyControllerAutomation(31, 1.0f);
}

TEST_F(AutomationTargetsTest, TargetsAreCheckedWhenEntriesAreMade)
{
    struct Case {
        int tag;
        int group;
        int modIdx;
        bool accepted;
    };
    // The pairs mark the borders: tag 122 takes modulators 0 to 15 of a group and tag 158 takes 0
    // to 31. Some tags fit one level only, as 30 is accepted for a group but not for the
    // instrument, and unknown numbers such as 0, -1 and 200 are refused.
    const Case cases[] = {
        {2, -1, 0, true},   {2, 0, 0, true},     {4, 0, 0, false},   {16, -1, 0, false}, {17, 0, 0, true},
        {27, 0, 0, false},  {36, 0, 0, false},   {30, -1, 0, false}, {30, 0, 0, true},   {28, 0, 0, false},
        {109, -1, 0, false}, {113, 2, 0, true},  {122, 0, 15, true}, {122, 0, 16, false}, {122, -1, 0, false},
        {158, 0, 31, true}, {158, 0, 32, false}, {200, 0, 0, false}, {0, 0, 0, false},   {-1, 0, 0, false},
        {72, 0, 0, true},   {116, -1, 0, true},  {34, 0, 0, false},  {35, 0, 0, false},  {56, -1, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(automationTagAccepted(c.tag, c.group, c.modIdx), c.accepted) << c.tag << " " << c.group;
        // A fresh list for each case keeps the check and the factory comparable, with no earlier
        // entry to replace or fill a slot.
        AutomationList list;
        EXPECT_EQ(addAutomationEntry(list, fake, c.tag, kAutomationMidiController, 0, c.group, c.modIdx) != nullptr,
                  c.accepted)
            << c.tag;
    }
    AutomationList list;
    // The wildcard source serves searches; an entry has to name the source it listens to.
    EXPECT_EQ(addAutomationEntry(list, fake, 116, kAutomationAnySource, 0, -1, 0), nullptr);
}

TEST_F(AutomationTargetsTest, ListsTakeValuesOfTheirLevelOnly)
{
    AutomationEntry* groupEntry = add(116, 0);
    AutomationEntry* instEntry = add(116, -1);
    // Each in the other level's list: neither is reached.
    groupEntry->groupIndex = -1;
    instEntry->groupIndex = 0;
    publish();
    inst().applyControllerAutomation(kVolumeCC, 1.0f);
    EXPECT_FALSE(groupEntry->hasNewValue);
    EXPECT_FALSE(instEntry->hasNewValue);
    groupEntry->groupIndex = 0;
    instEntry->groupIndex = -1;
    // Grain entries wait for a playback engine that has the parameter.
    AutomationEntry* smooth = add(30, 1);
    smooth->midiCC = 40;
    publish();
    fake.group(1).automation.enableGrainEntries(kGrainSliceMachine);
    inst().applyControllerAutomation(40, 0.2f);
    EXPECT_FALSE(smooth->hasNewValue);
    fake.group(1).automation.enableGrainEntries(kGrainToneMachine);
    // The same value as before now arrives, as the entry was only switched off under the other
    // engine and not removed.
    inst().applyControllerAutomation(40, 0.2f);
    EXPECT_TRUE(smooth->hasNewValue);
    // The instrument's search also covers its groups' lists: this entry belongs to group 1.
    EXPECT_EQ(inst().findAutomationEntry(40, kAutomationMidiController), smooth);
    EXPECT_EQ(inst().findAutomationEntry(41, kAutomationMidiController), nullptr);
}

TEST_F(AutomationTargetsTest, DescriptionsNameEveryTarget)
{
    struct Case {
        int tag;
        int group;
        int modIdx;
        const char* longText;
        const char* shortText;
    };
    // Modulator numbers are shown counting from 1, so index 0 reads #1 and index 2 reads #3. Tag 2
    // appears at both levels because its text depends on the entry's group.
    const Case cases[] = {
        {2, 0, 0, "group filter -> Cutoff", "GFilt->Cutoff"},
        {2, -1, 0, "inst. filter -> Cutoff", "IFilt->Cutoff"},
        {123, 0, 0, "ahdsr env (#1) -> Attack", "ahdsr(#1)->Attack"},
        {158, 0, 2, "modulator (#3) -> Intensity", "Mod(#3)->Intensity"},
        {72, 0, 0, "chorus -> Depth", "Cho->Depth"},
        {116, -1, 0, "inst. Volume", "Inst Volume"},
        {110, 1, 0, "group flanger send", "GFlaSnd"},
    };
    for (const Case& c : cases) {
        AutomationEntry* e = add(c.tag, c.group, c.modIdx);
        ASSERT_NE(e, nullptr) << c.tag;
        EXPECT_STREQ(e->describeTarget(true), c.longText);
        EXPECT_STREQ(e->describeTarget(false), c.shortText);
    }
    // Every entry that can be made has a text at its level.
    for (int tag = 0; tag < kNumParameterIds; ++tag) {
        for (int g : {-1, 0}) {
            // Leaves out the combinations the factory would refuse; the remaining ones must give
            // an entry at modulator 0.
            if (!automationTagAccepted(tag, g, 0))
                continue;
            AutomationEntry* e = add(tag, g, 0);
            ASSERT_NE(e, nullptr);
            const std::string text = e->describeTarget(true);
            EXPECT_EQ(text.find("unassigned"), std::string::npos) << tag;
            if (tag != 17) { // the one entry that only refreshes its class has no label
                EXPECT_EQ(text.find("<parameter>"), std::string::npos) << tag;
            }
        }
    }
}

TEST_F(AutomationTargetsTest, AfterALoadTakeoverStartsFromTheRealValues)
{
    AutomationParameterTable table;
    InstrumentParameters params(fake, table);
    fake.group(1).volume = 2.0f; // near the top of the volume knob
    // As a patch reader makes it: through the factory, then the value it
    // knows, which must not reach the MIDI outputs.
    const AutomationEntryFactory create = automationEntryFactory(fake);
    // The tag is given twice: the factory needs it to choose the handler, the list to file the
    // entry. Unlike the fixture's add(), nothing is published yet.
    AutomationEntry* e = fake.group(1).automation.add(create(116), 116, kAutomationMidiController, 0, 1, 0);
    ASSERT_NE(e, nullptr);
    e->midiCC = kVolumeCC;
    e->setDelay(0.0f);
    e->softTakeOver = 1;
    e->setTargetValue(0.5f);
    // Replaces the value from the patch, 0.5, with the position that matches the group's volume of
    // 2.0, so takeover compares the controller with what is heard.
    params.syncAutomationTargets(0);
    publish();
    EXPECT_TRUE(fake.midi.empty());
    const float real = table.normalizedOf(116, 2.0f, false);
    EXPECT_FLOAT_EQ(e->targetValue, real);
    EXPECT_EQ(e->takeoverSide, 3) << "where the controller is, is not known yet";
    // The controller has to come up to the real value before it moves it.
    inst().applyControllerAutomation(kVolumeCC, real - 0.05f);
    EXPECT_EQ(fake.group(1).volume, 2.0f);
    // The first value tells where the controller is: below the target, so the side changes from 3
    // to 2 and nothing is applied. The next one, 0.01 above the target, crosses and moves the
    // volume.
    EXPECT_EQ(e->takeoverSide, 2);
    inst().applyControllerAutomation(kVolumeCC, real + 0.01f);
    EXPECT_NE(fake.group(1).volume, 2.0f);
    // From now on an edit's new value is echoed.
    e->setTargetValue(1.0f);
    ASSERT_EQ(fake.midi.size(), 1u);
    EXPECT_EQ(fake.midi[0].data2, 127);
}
