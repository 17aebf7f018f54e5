// The modulation editor and its head on the main panel, headless: the real
// form resources over a real engine's group laid out as the quick editor
// expects. What each control writes into the group, the destination menus
// and the cutoff rule, auto-enabling, inactive sections, the curves against
// the modulators' own renders, and what the envelope release and the LFO
// rate do to the rendered sound.
#include "DorvelUI/Shell/AppSettings.h"
#include "DorvelUI/MainPanel/MainPanel.h"
#include "DorvelUI/Modulation/ModulationForm.h"
#include "DorvelUI/Modulation/ModulationHeadForm.h"
#include "DorvelUI/MainPanel/PaneBars.h"
#include "DorvelUI/Source/SourceForm.h"
#include "DorvelUI/Shell/Edition.h"
#include "DorvelUI/Shell/StandaloneApplication.h"

#include "Engine/Load/EnginePatchFiles.h"
#include "Engine/Model/AutomationList.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/InstrumentParameters.h"
#include "Engine/Model/ModulationSettings.h"
#include "Engine/Model/ParameterIds.h"
#include "Engine/Model/ParameterMapping.h"
#include "Engine/Modulation/Envelopes/AhdsrEnvelope.h"
#include "Engine/Modulation/ModulatorPreview.h"
#include "Engine/Modulation/Lfos/SineLfo.h"
#include "gp/SettingsStore.h"
#include "support/engine/EngineTestRig.h"
#include "vgl/ButtonMenu.h"
#include "vgl/GuiEvents.h"
#include "vgl/Label.h"
#include "vgl/Picture.h"
#include "vgl/ResourceCache.h"
#include "vgl/Selector.h"
#include "vgl/Switch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <vector>

using namespace dorvel;

namespace {

namespace P = ParameterId;

using F = ModulationForm;

// Group 0 carries the layout the sections expect by slot: 0 the AHDSR envelope, 1 the DBD
// envelope, 2 and 3 the LFOs, 4 the follower, plus external modulator 4 for velocity. The helpers
// act as a user does: they first put the control in its new state and then send the form the
// commit, and the tests read the result from the group itself.
class ModulationFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerApplicationKinds();
        // The store is made before the settings are set and destroyed in TearDown, so each test
        // starts with one of its own.
        ASSERT_EQ(createSettingsStore("ZVL Gustwhirler"), 1);
        appSettings().autoEnableFX = true;
        appSettings().enableDefaultClick = true;
        ASSERT_TRUE(context.open(1, 1));
        // A constant sample over all keys gives a flat level, so the ups and downs measured in the
        // rendering tests come from the modulators alone.
        rig.addZone(0, rig.constantSample(0.5f, 4 * 44100), 0, 127);
        Group& g = group();
        internalModulatorOn(g, 0, kModulatorEnvelope, kTargetVolume).envelope.envelopeType = kEnvelopeAhdsr;
        // An amount of 0 lets this modulator and the ones after it run without altering the sound
        // until a test turns them up. The volume envelope above is given no such zero.
        internalModulatorOn(g, 1, kModulatorEnvelope, kTargetPitch, 0.0f).envelope.envelopeType = kEnvelopeDbd;
        internalModulatorOn(g, 2, kModulatorLfo, kTargetVolume, 0.0f);
        internalModulatorOn(g, 3, kModulatorLfo, kTargetFilterCutoff, 0.0f);
        internalModulatorOn(g, 4, kModulatorEnvelopeFollower, kTargetVolume, 0.0f);
        for (int k = 0; k < 5; ++k)
            g.internalModulators[k].bypass = false;
        // The velocity route is stored negated: the -0.25 written here is what the velocity knob
        // shows as 0.25.
        externalModulatorOn(g, 4, kSourceVelocity, kTargetAhdsrAttack, -0.25f, 0);
        rig.publish();
        // The layout was written straight into the group, so its modules are rebuilt from it
        // before the panel attaches and anything is rendered.
        ASSERT_TRUE(rig.editor->rebuildGroupModules(0, 0));
        panel.setContext(&context);
        rig.editor->attachEditor(&panel);
        form = dynamic_cast<ModulationForm*>(panel.paneForm(MainPanel::kModulationPane));
        head = dynamic_cast<ModulationHeadForm*>(panel.paneForm(MainPanel::kModulationHeadPane));
        ASSERT_NE(form, nullptr);
        ASSERT_NE(head, nullptr);
        panel.refresh(kRefreshAll);
    }
    void TearDown() override { destroySettingsStore(); }

    Group& group() { return *rig.group(0); }
    InternalModulator& internal(int k) { return group().internalModulators[k]; }

    // Finds a control by id in the modulation form, or in owner when one is given. A wrong id or
    // type is recorded as a failure with the id, and null is returned.
    template <class T>
    T* control(int32_t id, vgl::Form* owner = nullptr)
    {
        auto* c = dynamic_cast<T*>((owner ? owner : form)->controlById(id));
        EXPECT_NE(c, nullptr) << id;
        return c;
    }
    // position runs from 0 to 1 over the knob's own range. On the break knob, which goes from -1
    // to 1, a position of 0.25 sets -0.5. The commit carries the value read back from the knob,
    // not the one asked for.
    void turn(int32_t id, float position)
    {
        auto* knob = control<vgl::Selector>(id);
        knob->setValue(knob->minimum() + position * (knob->maximum() - knob->minimum()));
        vgl::Selector::Change change{0, nullptr, 0, knob->value()};
        form->onControlEvent(id, vgl::kCommit, &change);
    }
    // owner is passed as a plain Form, so the call goes through EditorForm to reach the listener.
    // The cast is unchecked: owner has to be an EditorForm.
    void flip(int32_t id, bool on, vgl::Form* owner = nullptr)
    {
        vgl::Form* f = owner ? owner : form;
        control<vgl::Switch>(id, f)->setState(on ? 1 : 0);
        vgl::Switch::Commit commit{0, nullptr, on ? 1u : 0u};
        static_cast<vgl::ControlListener*>(static_cast<EditorForm*>(f))->onControlEvent(id, vgl::kCommit, &commit);
    }
    // A menu commits like a switch, with the chosen position in place of the on and off state.
    void choose(int32_t id, int32_t position)
    {
        control<vgl::ButtonMenu>(id)->setValue(position);
        vgl::Switch::Commit commit{0, nullptr, uint32_t(position)};
        form->onControlEvent(id, vgl::kCommit, &commit);
    }
    // Works out the expected value from the parameter's own table, so the tests hold no copies of
    // the ranges or curves.
    static float mapped(int tag, float position)
    {
        ParameterMapping m;
        m.resetFromTable(tag);
        m.currentPosition = position;
        return m.mappedValue();
    }

    vgl::ResourceContext context;
    EngineTestRig rig;
    MainPanel panel;
    ModulationForm* form = nullptr;
    ModulationHeadForm* head = nullptr;
};

// One knob with the parameter tag that maps it and the slot of the modulator it edits. field reads
// the written value back from that modulator.
struct MappedKnobCase {
    int32_t id;
    int tag;
    float position;
    int modulator;
    float (*field)(const InternalModulator&);
};

// The positions are whole multiples of 1/128, such as 0.8125 = 104/128, so a knob that moves in
// such steps can take them without rounding.
const MappedKnobCase kMappedKnobs[] = {
    {F::kCurveKnob, 122, 0.8125f, 0, [](const InternalModulator& m) { return m.envelope.atkCurving; }},
    {F::kAttackKnob, 123, 0.3125f, 0, [](const InternalModulator& m) { return m.envelope.attack; }},
    {F::kHoldKnob, 124, 0.1875f, 0, [](const InternalModulator& m) { return m.envelope.hold; }},
    {F::kDecayKnob, 125, 0.625f, 0, [](const InternalModulator& m) { return m.envelope.decay; }},
    {F::kSustainKnob, 126, 0.6875f, 0, [](const InternalModulator& m) { return m.envelope.sustain; }},
    {F::kReleaseKnob, 127, 0.5f, 0, [](const InternalModulator& m) { return m.envelope.release; }},
    {F::kDecay1Knob, 130, 0.375f, 1, [](const InternalModulator& m) { return m.envelope.decay1; }},
    {F::kBreakKnob, 131, 0.25f, 1, [](const InternalModulator& m) { return m.envelope.breakLevel; }},
    {F::kDecay2Knob, 132, 0.875f, 1, [](const InternalModulator& m) { return m.envelope.decay2; }},
    {F::kLfo1RateKnob, 153, 0.5f, 2, [](const InternalModulator& m) { return m.frequency; }},
    {F::kLfo2RateKnob, 153, 0.6875f, 3, [](const InternalModulator& m) { return m.frequency; }},
    {F::kFollowerAttackKnob, 146, 0.3125f, 4, [](const InternalModulator& m) { return m.follower.attack; }},
    {F::kFollowerDecayKnob, 147, 0.625f, 4, [](const InternalModulator& m) { return m.follower.decay; }},
    {F::kFollowerGainKnob, 148, 0.5f, 4, [](const InternalModulator& m) { return m.follower.gain; }},
};

} // namespace

TEST_F(ModulationFormTest, MappedKnobsWriteTheirParameterThroughTheTagsMapping)
{
    for (const MappedKnobCase& c : kMappedKnobs) {
        turn(c.id, c.position);
        const float expected = mapped(c.tag, c.position);
        // The tolerance has a relative and a fixed part: the first allows for rounding of large
        // values, the second keeps some room when the expected value is near 0.
        EXPECT_NEAR(c.field(internal(c.modulator)), expected, std::fabs(expected) * 1e-4f + 1e-4f)
            << "knob " << c.id;
        // The knob shows the value it wrote, within a step.
        auto* knob = control<vgl::Selector>(c.id);
        EXPECT_NEAR((knob->value() - knob->minimum()) / (knob->maximum() - knob->minimum()), c.position, 1.0f / 128)
            << "knob " << c.id;
    }
}

TEST_F(ModulationFormTest, AmountKnobsWriteTheFirstRouteAndVelocityItsNegation)
{
    // Amounts skip the mapping table: the knob's place is written unchanged as the intensity of
    // the modulator's first route.
    const struct {
        int32_t id;
        int modulator;
    } amounts[] = {{F::kAhdsrAmountKnob, 0}, {F::kDbdAmountKnob, 1}, {F::kLfo1AmountKnob, 2},
                   {F::kLfo2AmountKnob, 3},  {F::kFollowerAmountKnob, 4}};
    for (const auto& a : amounts) {
        turn(a.id, 0.375f);
        EXPECT_FLOAT_EQ(internal(a.modulator).routes[0].intensity, 0.375f) << a.id;
    }
    // The fixture stored -0.25, so the sign is turned when the knob is filled as well as when it
    // is written in the lines below.
    EXPECT_FLOAT_EQ(control<vgl::Selector>(F::kVelocityKnob)->value(), 0.25f);
    turn(F::kVelocityKnob, 0.75f);
    EXPECT_FLOAT_EQ(group().externalModulators[4].routes[0].intensity, -0.75f);
}

TEST_F(ModulationFormTest, SwitchesWriteRetriggerWaveAndSync)
{
    const struct {
        int32_t id;
        int modulator;
    } retriggers[] = {{F::kAhdsrRetrigger, 0}, {F::kDbdRetrigger, 1}, {F::kLfo1Retrigger, 2}, {F::kLfo2Retrigger, 3}};
    for (const auto& r : retriggers) {
        // Off comes first and on second, so both directions are written whatever the starting
        // state was.
        flip(r.id, false);
        EXPECT_FALSE(internal(r.modulator).retrigger) << r.id;
        flip(r.id, true);
        EXPECT_TRUE(internal(r.modulator).retrigger) << r.id;
    }
    // Sine is the wave the LFOs start with, so it comes last for each of them and every row is a
    // real change.
    const struct {
        int32_t id;
        int modulator;
        int wave;
    } waves[] = {{F::kLfo1Rectangle, 2, kWaveRectangle}, {F::kLfo1Sawtooth, 2, kWaveSawtooth},
                 {F::kLfo1Sine, 2, kWaveSine},           {F::kLfo2Sawtooth, 3, kWaveSawtooth},
                 {F::kLfo2Rectangle, 3, kWaveRectangle}, {F::kLfo2Sine, 3, kWaveSine}};
    for (const auto& w : waves) {
        // The wave is the switch's, whatever state the click left it in.
        flip(w.id, false);
        EXPECT_EQ(internal(w.modulator).lfo.waveform, w.wave) << w.id;
        EXPECT_EQ(control<vgl::Switch>(w.id)->state(), 1u) << w.id;
    }
    flip(F::kLfo1Sync, true);
    EXPECT_TRUE(internal(2).frequencyNoteValue.sync);
    // Switching sync on also moves the note length from no entry to the first one of its menu.
    EXPECT_EQ(internal(2).frequencyNoteValue.menuIndex(), 1);
    flip(F::kLfo1Sync, false);
    EXPECT_FALSE(internal(2).frequencyNoteValue.sync);
}

TEST_F(ModulationFormTest, DestinationMenusWriteTargetsAndShowThemBack)
{
    // A targetModulator of -1 means that the row does not check it. The others name a slot: item 4
    // of the envelope's menu aims at the frequency of slot 2, LFO 1, and item 5 at the intensity
    // of slot 3, LFO 2.
    const struct {
        int32_t menu;
        int32_t position;
        int modulator;
        int target;
        int targetModulator;
    } cases[] = {
        {F::kAhdsrDestination, 1, 0, kTargetPan, -1},       {F::kAhdsrDestination, 4, 0, kTargetFrequency, 2},
        {F::kAhdsrDestination, 5, 0, kTargetIntensity, 3},  {F::kAhdsrDestination, 7, 0, kTargetFilterQ, -1},
        {F::kLfo1Destination, 2, 2, kTargetPitch, -1},      {F::kLfo2Destination, 0, 3, kTargetFilterQ, -1},
        {F::kFollowerDestination, 3, 4, kTargetFilterQ, -1}, {F::kFollowerDestination, 2, 4, kTargetPitch, -1},
    };
    for (const auto& c : cases) {
        choose(c.menu, c.position);
        EXPECT_EQ(internal(c.modulator).routes[0].target, c.target) << c.menu << "/" << c.position;
        if (c.targetModulator >= 0) {
            EXPECT_EQ(internal(c.modulator).routes[0].targetModIdx, c.targetModulator);
        }
        // Puts the menu on its first item behind the form's back, so the position seen after the
        // refresh must have been worked out from the model.
        control<vgl::ButtonMenu>(c.menu)->setValue(0);
        panel.refresh(kRefreshAll);
        EXPECT_EQ(control<vgl::ButtonMenu>(c.menu)->state(), uint32_t(c.position)) << c.menu << "/" << c.position;
    }
    // Reverse maps: anything else shows the first item, menu 5 "Cutoff".
    EXPECT_EQ(F::destinationPosition(F::kAhdsrDestination, kTargetIntensity, 7), 0);
    EXPECT_EQ(F::destinationPosition(F::kLfo1Destination, kTargetFilterCutoff, -1), 0);
    EXPECT_EQ(F::destinationPosition(F::kLfo2Destination, kTargetVolume, -1), 1);
    EXPECT_EQ(F::destinationPosition(F::kFollowerDestination, kTargetFilterCutoff, -1), 4);
}

// Of the envelope, LFO 2 and the follower, at most one aimed at the cutoff stays switched on: the
// one chosen last. The steps build on one another, each starting from the bypass flags the step
// before left.
TEST_F(ModulationFormTest, ChoosingTheCutoffBypassesTheOthersThatShowIt)
{
    // LFO 2 shows the cutoff and is on: the follower's cutoff bypasses it.
    choose(F::kFollowerDestination, 4);
    EXPECT_EQ(internal(4).routes[0].target, kTargetFilterCutoff);
    EXPECT_TRUE(internal(3).bypass);
    EXPECT_FALSE(internal(4).bypass);
    // The envelope's cutoff bypasses the follower; LFO 2 stays bypassed.
    choose(F::kAhdsrDestination, 8);
    EXPECT_EQ(internal(0).routes[0].target, kTargetFilterCutoff);
    EXPECT_TRUE(internal(3).bypass);
    EXPECT_TRUE(internal(4).bypass);
    EXPECT_FALSE(internal(0).bypass);
    // LFO 2 back on the cutoff: switched on, and the envelope bypassed.
    choose(F::kLfo2Destination, 1);
    EXPECT_FALSE(internal(3).bypass);
    EXPECT_TRUE(internal(0).bypass);
    EXPECT_TRUE(internal(4).bypass);
    // A destination that is not the cutoff bypasses nothing.
    choose(F::kFollowerDestination, 0);
    EXPECT_FALSE(internal(3).bypass);
    // The envelope on the cutoff again (bypassing LFO 2): the follower's
    // cutoff bypasses the envelope.
    choose(F::kAhdsrDestination, 8);
    EXPECT_FALSE(internal(0).bypass);
    EXPECT_TRUE(internal(3).bypass);
    choose(F::kFollowerDestination, 4);
    EXPECT_TRUE(internal(0).bypass);
    EXPECT_FALSE(internal(4).bypass);
    EXPECT_EQ(internal(4).routes[0].target, kTargetFilterCutoff);
}

TEST_F(ModulationFormTest, EditingABypassedModulatorSwitchesItOnOnlyWithAutoEnable)
{
    // The flag is set in the model directly, so no edit takes part in it. Without auto-enable the
    // amount is still written, and just the bypass stays as it was.
    internal(2).bypass = true;
    appSettings().autoEnableFX = false;
    turn(F::kLfo1AmountKnob, 0.5f);
    EXPECT_TRUE(internal(2).bypass);
    EXPECT_FLOAT_EQ(internal(2).routes[0].intensity, 0.5f);
    appSettings().autoEnableFX = true;
    turn(F::kLfo1RateKnob, 0.25f);
    EXPECT_FALSE(internal(2).bypass);
    EXPECT_NEAR(internal(2).frequency, mapped(P::intmod_frequency, 0.25f), 1e-3f);
    // The knob shows the new value after the refresh that switched it on.
    EXPECT_NEAR(control<vgl::Selector>(F::kLfo1RateKnob)->value(), 0.25f, 1.0f / 128);
    // A wave switch of a bypassed LFO: switched on and the wave written
    // inside one edit.
    internal(3).bypass = true;
    flip(F::kLfo2Sawtooth, true);
    EXPECT_FALSE(internal(3).bypass);
    EXPECT_EQ(internal(3).lfo.waveform, kWaveSawtooth);
}

TEST_F(ModulationFormTest, AnEditThatSwitchesItsModulatorOnWritesAndShowsWhatTheUserSet)
{
    // Switching the LFO on shows the model's values again before the write;
    // the retrigger still takes the state the click left the switch in.
    internal(2).bypass = true;
    internal(2).retrigger = true;
    // Makes the switch show the stored true. If the form read the switch again after its own
    // refresh, it would write true, and the click's false would be lost.
    panel.refresh(kRefreshAll);
    flip(F::kLfo1Retrigger, false);
    EXPECT_FALSE(internal(2).bypass);
    EXPECT_FALSE(internal(2).retrigger);
    EXPECT_EQ(control<vgl::Switch>(F::kLfo1Retrigger)->state(), 0u);
    // The velocity knob switches the envelope on and keeps its new place.
    internal(0).bypass = true;
    panel.refresh(kRefreshAll);
    turn(F::kVelocityKnob, 0.75f);
    EXPECT_FALSE(internal(0).bypass);
    EXPECT_FLOAT_EQ(group().externalModulators[4].routes[0].intensity, -0.75f);
    EXPECT_FLOAT_EQ(control<vgl::Selector>(F::kVelocityKnob)->value(), 0.75f);
}

TEST_F(ModulationFormTest, ASyncedLfoRateKnobShowsTheRateAtTheSongsTempo)
{
    rig.editor->setSongTempo(100.0f);
    flip(F::kLfo1Sync, true);
    ASSERT_TRUE(internal(2).frequencyNoteValue.sync);
    panel.refresh(kRefreshAll);
    const float hz = internal(2).frequencyNoteValue.rateFactor(internal(2).frequency, 100.0f, 0.02f, 210.0f);
    // Both assertions guard the test itself: were the stored number and the synced rate equal, the
    // knob check at the end would pass with either of them.
    ASSERT_NE(hz, internal(2).frequency) << "the stored rate is a note length, not the rate";
    ParameterMapping rate;
    rate.resetFromTable(P::intmod_frequency);
    // Runs the mapping backwards, from a value to its place on the knob, first for the stored
    // number and then for the rate in hertz.
    rate.setFromValue(internal(2).frequency, false);
    const float stored = rate.currentPosition;
    rate.setFromValue(hz, false);
    // The two places must lie more than 4/128 apart, so the tolerance of 1/128 below cannot accept
    // the wrong one.
    ASSERT_GT(std::fabs(stored - rate.currentPosition), 4.0f / 128);
    EXPECT_NEAR(control<vgl::Selector>(F::kLfo1RateKnob)->value(), rate.currentPosition, 1.0f / 128);
}

TEST_F(ModulationFormTest, KnobsResetToTheirParametersDefaultOnTheirOwnRange)
{
    // The table gives each default as a position from 0 to 1, which has to be spread over the
    // knob's own range before it is compared.
    AutomationParameterTable defaults;
    for (std::span<const FormParameter> table : F::kSectionParameters)
        for (const FormParameter& row : table) {
            // Rows for switches and menus have no range to reset on, so only knobs and amounts are
            // looked at.
            if (row.use != ControlUse::Knob && row.use != ControlUse::Amount)
                continue;
            auto* knob = control<vgl::Selector>(row.control);
            const float position = defaults.defaultValue(row.parameter);
            EXPECT_FLOAT_EQ(knob->defaultValue(), knob->minimum() + position * (knob->maximum() - knob->minimum()))
                << row.control;
        }
    // The break knob runs from -1 to 1: its default is not its position.
    auto* breakKnob = control<vgl::Selector>(F::kBreakKnob);
    EXPECT_FLOAT_EQ(breakKnob->minimum(), -1.0f);
    EXPECT_FLOAT_EQ(breakKnob->defaultValue(), -1.0f + 2.0f * defaults.defaultValue(P::break_level));
}

TEST_F(ModulationFormTest, InactiveSectionsNeitherWriteNorRefresh)
{
    // LFO 1 drives the cutoff: not the LFO 1 section's modulator any more.
    internal(2).routes[0].target = kTargetFilterCutoff;
    // The target was changed without a refresh. The section must therefore judge the model at the
    // moment of the edit, not what it last displayed.
    const float before = internal(2).frequency;
    turn(F::kLfo1RateKnob, 0.9f);
    EXPECT_EQ(internal(2).frequency, before);
    flip(F::kLfo1Rectangle, true);
    EXPECT_EQ(internal(2).lfo.waveform, kWaveSine);
    EXPECT_FALSE(form->isSectionActive(F::kLfo1));
    // An AHDSR slot holding another kind of envelope.
    internal(0).envelope.envelopeType = kEnvelopeDbd;
    EXPECT_FALSE(form->isSectionActive(F::kAhdsr));
    const float attack = internal(0).envelope.attack;
    turn(F::kAttackKnob, 0.9f);
    EXPECT_EQ(internal(0).envelope.attack, attack);
    // The DBD section has no check; the follower's knobs only the slot's.
    internal(4).routes[0].target = kTargetPan + 100;
    // A target that matches no item of the follower's menu does not make its section inactive, so
    // the gain is still written.
    turn(F::kFollowerGainKnob, 0.5f);
    EXPECT_NEAR(internal(4).follower.gain, mapped(P::envf_gain_boost, 0.5f), 1e-3f);
}

TEST_F(ModulationFormTest, HeadSwitchesBypassWithTheCutoffRule)
{
    // Aims all three at the cutoff straight in the model, where the rule is not applied. LFO 2 and
    // the follower are thus both on until the first switch is flipped.
    for (int k : {0, 3, 4})
        internal(k).routes[0].target = kTargetFilterCutoff;
    internal(0).bypass = true;
    flip(ModulationHeadForm::kAhdsrSwitch, true, head);
    EXPECT_FALSE(internal(0).bypass);
    EXPECT_TRUE(internal(3).bypass);
    EXPECT_TRUE(internal(4).bypass);
    // LFO 1 never bypasses another.
    internal(2).bypass = true;
    flip(ModulationHeadForm::kLfo1Switch, true, head);
    EXPECT_FALSE(internal(2).bypass);
    EXPECT_FALSE(internal(0).bypass);
    flip(ModulationHeadForm::kFollowerSwitch, true, head);
    EXPECT_FALSE(internal(4).bypass);
    EXPECT_TRUE(internal(0).bypass);
    flip(ModulationHeadForm::kDbdSwitch, false, head);
    EXPECT_TRUE(internal(1).bypass);
    // The switches show the reverse of the bypass flags: the bypassed pitch envelope reads 0 and
    // the follower, switched on last, reads 1.
    head->refresh();
    EXPECT_EQ(control<vgl::Switch>(ModulationHeadForm::kDbdSwitch, head)->state(), 0u);
    EXPECT_EQ(control<vgl::Switch>(ModulationHeadForm::kFollowerSwitch, head)->state(), 1u);
    // The show button hides and shows the editor.
    flip(ModulationHeadForm::kShowButton, true, head);
    EXPECT_FALSE(panel.modulationShown());
    flip(ModulationHeadForm::kShowButton, false, head);
    EXPECT_TRUE(panel.modulationShown());
}

TEST_F(ModulationFormTest, KeyboardBarShowsTheKeyboard)
{
    panel.showKeyboard(false);
    auto* bar = dynamic_cast<KeyboardBarForm*>(panel.paneForm(MainPanel::kKeyboardBarPane));
    ASSERT_NE(bar, nullptr);
    // The bar's button is on while the keyboard is hidden, so switching it off brings the keyboard
    // back.
    EXPECT_EQ(control<vgl::Switch>(KeyboardBarForm::kShowButton, bar)->state(), 1u);
    flip(KeyboardBarForm::kShowButton, false, bar);
    EXPECT_TRUE(panel.keyboardShown());
}

namespace {

// The height of the column's bar as drawn: the row of its line-coloured top
// pixel from the bottom of the area, 0 for a column without one.
int drawnHeight(const vgl::Picture& picture, const vgl::Rect& area, int column)
{
    // Goes from the top down and stops at the first line-coloured pixel. Since y2 lies just
    // outside the area, a pixel in its last row counts as height 1.
    for (int32_t y = area.y1; y < area.y2; ++y)
        if (picture.pixel(area.x1 + column, y) == kGuiColour2)
            return int(area.y2 - y);
    return 0;
}

} // namespace

TEST_F(ModulationFormTest, CurvesMatchTheModulatorsOwnRenderWithinAPixel)
{
    turn(F::kAttackKnob, 0.4f);
    turn(F::kHoldKnob, 0.2f);
    turn(F::kDecayKnob, 0.5f);
    turn(F::kSustainKnob, 0.6f);
    turn(F::kReleaseKnob, 0.3f);
    turn(F::kLfo1RateKnob, 0.6f);
    vgl::Picture picture;
    // A picture of the form's whole area, so the curve rectangles can be used as picture
    // coordinates without an offset.
    ASSERT_TRUE(picture.resize(796, 95, true));
    form->draw(picture, vgl::Region(vgl::Rect{0, 0, 796, 95}));

    // The envelope, stepped by the test itself at the display's rate.
    const vgl::Rect ahdsr = form->curveArea(F::kAhdsr);
    // With one pixel column for each preview value, column c of the picture can be compared with
    // step c of the envelope below.
    ASSERT_EQ(ahdsr.width(), kAhdsrPreviewColumns);
    // Read back from the knobs instead of repeating 0.4 or 0.2, because a knob moving in steps
    // need not stand exactly where it was turned.
    auto position = [&](int32_t id) {
        auto* k = control<vgl::Selector>(id);
        return (k->value() - k->minimum()) / (k->maximum() - k->minimum());
    };
    AhdsrEnvelope env;
    env.setSampleRate(17300.0f);
    env.setAmount(0.95f, true);
    env.setSustainLevel(position(F::kSustainKnob));
    env.setAttackCurve(mapped(P::atkCurve, position(F::kCurveKnob)));
    // The display derives its times from the knob's place, not from the mapped parameter: a place
    // of 0.4 gives 0.4 * 2.125 = 0.85. Just the curve goes through the mapping table.
    env.setAttackTime(position(F::kAttackKnob) * 2.125f);
    env.setHoldTime(position(F::kHoldKnob) * 2.125f);
    env.setDecayTime(position(F::kDecayKnob) * 2.125f);
    env.setReleaseTime(position(F::kReleaseKnob) * 4.0f);
    env.setControlStep(1);
    env.reset();
    const int height = int(ahdsr.height());
    for (int c = 0; c < kAhdsrPreviewColumns; ++c) {
        float v = 0.0f;
        env.renderUnipolar(ControlBlock{&v, 1, 1, WriteMode::Set});
        // The release comes after column 130 has been rendered, so column 131 is the first to
        // fall.
        if (c == 130)
            env.release(0);
        const int expected = std::min(int(height * v), height);
        EXPECT_NEAR(drawnHeight(picture, ahdsr, c), expected, 1) << "AHDSR column " << c;
    }

    // LFO 1, a sine, as its own object renders it at the display's rate.
    const vgl::Rect lfo = form->curveArea(F::kLfo1);
    SineLfo sine;
    sine.setSampleRate(44100.0f);
    sine.setControlStep(1);
    sine.setAmount(1.0f, true);
    // The preview chooses its own frequency and number of frames for each point. The test renders
    // the same runs and compares the first frame of each, so a run must fit into the 256 frames of
    // the buffer.
    const LfoPreviewRun run = lfoPreviewRun(internal(2).normalisedRate, internal(2).frequency);
    sine.setFrequency(run.frequency);
    sine.reset();
    const int lfoHeight = int(lfo.height());
    const int centre = lfo.y2 - lfoHeight / 2;
    float frames[256];
    for (int c = 0; c < kLfoPreviewPoints; ++c) {
        sine.renderBipolar(ControlBlock{frames, run.framesPerPoint, 1, WriteMode::Set});
        // The limits keep the line inside the area, where y grows downwards. For a height of 40
        // the centre is y2 - 20: a v of 20 lands on the top row y2 - 40, and -19 on the last row
        // y2 - 1.
        const int v = std::clamp(int(lfoHeight * frames[0] * 0.5f), 1 - lfoHeight / 2, lfoHeight / 2);
        // Stays at -1 when the column has no line at all. Otherwise it ends as the lowest
        // line-coloured row.
        int row = -1;
        for (int32_t y = lfo.y1; y < lfo.y2; ++y)
            if (picture.pixel(lfo.x1 + c, y) == kGuiColour2)
                row = y;
        EXPECT_NEAR(row, centre - v, 1) << "LFO column " << c;
    }

    // The DBD values handed to the scope are the envelope's own.
    const vgl::Scope* scope = form->dbdScope();
    ASSERT_NE(scope, nullptr);
    std::vector<int32_t> heights(size_t(scope->rect().width()));
    dbdPreview(internal(1), position(F::kDecay1Knob), position(F::kDecay2Knob), heights.data(), int(heights.size()),
               int(scope->rect().height()));
    // The curve begins at full level: half the scope plus 0.475 of it, cut to a whole pixel. A
    // scope 60 pixels high gives 58.5 and so 58.
    EXPECT_EQ(heights.front(), int(std::trunc((0.5 + 0.475 * 1.0) * double(scope->rect().height()))));
}

// Idle with an instrument, the form asks for no paint: neither a paint
// (which hands the pitch envelope's curve to its scope) nor a tick with
// nothing new leaves anything to draw again.
TEST_F(ModulationFormTest, IdleItAsksForNoPaint)
{
    vgl::Picture picture;
    ASSERT_TRUE(picture.resize(796, 95, true));
    const vgl::Region all(vgl::Rect{0, 0, 796, 95});
    vgl::Region dirty;
    form->draw(picture, all);
    // Takes away what the first paint and the set-up left to draw, so anything found in the loop
    // was asked for by the tick or the paint there.
    form->takeUpdateRegion(dirty);
    for (int i = 0; i < 3; ++i) {
        form->handleEvent(vgl::kTimerTickEvent, nullptr);
        form->draw(picture, all);
        EXPECT_FALSE(form->takeUpdateRegion(dirty)) << "paint " << i << " asked for another at " << dirty.bounds().x1
                                                    << "," << dirty.bounds().y1;
    }
    // A changed decay does show.
    turn(F::kDecay1Knob, 0.75f);
    // The paint has to come before the check, as it is the paint that hands the changed curve to
    // the scope, which then asks to be drawn.
    form->draw(picture, all);
    EXPECT_TRUE(form->takeUpdateRegion(dirty));
}

TEST_F(ModulationFormTest, AnInactiveLfoDrawsNothingInItsArea)
{
    // With the volume as its target the modulator in slot 3 no longer belongs to the LFO 2
    // section, so no column may hold a line-coloured pixel.
    internal(3).routes[0].target = kTargetVolume;
    vgl::Picture picture;
    ASSERT_TRUE(picture.resize(796, 95, true));
    form->draw(picture, vgl::Region(vgl::Rect{0, 0, 796, 95}));
    const vgl::Rect area = form->curveArea(F::kLfo2);
    for (int c = 0; c < int(area.width()); ++c)
        EXPECT_EQ(drawnHeight(picture, area, c), 0) << c;
}

namespace {

// Frames from the note-off until the rendered level stays below threshold.
int64_t framesToFall(const std::vector<float>& out, int64_t from, float threshold)
{
    // Remembers the last frame at or above the threshold, so a short dip, such as a zero crossing,
    // does not end the count early. If no frame is that loud, the result is 0.
    int64_t last = from;
    for (int64_t i = from; i < int64_t(out.size()); ++i)
        if (std::fabs(out[size_t(i)]) >= threshold)
            last = i;
    return last - from;
}

// The rate of the level's ups and downs around its mean over frames.
double modulationRate(const std::vector<float>& out, int64_t from, int64_t frames, double sampleRate)
{
    // Each full swing crosses the mean twice, so the rate is half the crossings divided by the
    // seconds: 20 crossings in 88200 frames at 44100 are 10 swings in 2 seconds, or 5 Hz. frames
    // must be above 0, and the range must lie within out.
    double mean = 0.0;
    for (int64_t i = from; i < from + frames; ++i)
        mean += std::fabs(out[size_t(i)]);
    mean /= double(frames);
    int crossings = 0;
    bool above = std::fabs(out[size_t(from)]) > mean;
    for (int64_t i = from + 1; i < from + frames; ++i) {
        const bool now = std::fabs(out[size_t(i)]) > mean;
        crossings += now != above;
        above = now;
    }
    return crossings / 2.0 / (double(frames) / sampleRate);
}

} // namespace

TEST_F(ModulationFormTest, TheReleaseKnobSetsTheDecayAfterTheNoteOff)
{
    // No attack and full sustain hold the level steady until the note-off, so the fall measured
    // afterwards is the release alone.
    turn(F::kAttackKnob, 0.0f);
    turn(F::kSustainKnob, 1.0f);
    int64_t previous = 0;
    // The releases are in rising order because each fall must be longer than the one before.
    // Another value has to keep that order.
    for (float release : {0.3125f, 0.5f}) {
        turn(F::kReleaseKnob, release);
        const float ms = mapped(P::release, release);
        rig.driver->clearRecording();
        // Events are scheduled in frames counted from the start of the rig, while the cleared
        // recording begins at index 0. The note-off is therefore start + 4410 in the schedule and
        // 4410 in the samples.
        const int64_t start = rig.driver->framesRendered();
        rig.driver->schedule({noteOnAt(start, 60), noteOffAt(start + 4410, 60)});
        rig.driver->renderFrames(start + int64_t(4410 + 44.1 * ms * 2 + 4410));
        // The sample's level is 0.5, so 1 % of it is a threshold of 0.005.
        const int64_t fall = framesToFall(rig.driver->channel(0), 4410, 0.5f * 0.01f);
        EXPECT_GT(fall, previous) << release;
        // The level is down to 1 % within the release time.
        EXPECT_LE(double(fall), 44.1 * ms * 1.05) << release;
        // The lower bound catches a release that is cut off: reaching 1 % must take at least a
        // quarter of the set time.
        EXPECT_GE(double(fall), 44.1 * ms * 0.25) << release;
        previous = fall;
    }
}

TEST_F(ModulationFormTest, TheLfoRateKnobSetsTheRateTheVolumeMoves)
{
    turn(F::kAttackKnob, 0.0f);
    turn(F::kSustainKnob, 1.0f);
    turn(F::kReleaseKnob, 0.0f);
    turn(F::kLfo1AmountKnob, 0.5f);
    for (float rate : {0.5625f, 0.625f}) {
        turn(F::kLfo1RateKnob, rate);
        const double hz = mapped(P::intmod_frequency, rate);
        // The window measured below is 83790 frames, 1.9 seconds. Above 2 Hz it holds at least
        // three full swings, enough for a count of crossings to mean something.
        ASSERT_GT(hz, 2.0);
        rig.driver->clearRecording();
        const int64_t start = rig.driver->framesRendered();
        rig.driver->schedule({noteOnAt(start, 60), noteOffAt(start + 88200, 60)});
        rig.driver->renderFrames(start + 88200 + 4410);
        // Leaves out the first 4410 frames, the start of the note, and ends at the note-off, so
        // neither edge shifts the mean or adds crossings.
        EXPECT_NEAR(modulationRate(rig.driver->channel(0), 4410, 88200 - 4410, 44100.0), hz, hz * 0.1) << rate;
    }
}

TEST_F(ModulationFormTest, MidiAutomationOfAKnobShowsOnTheTick)
{
    ASSERT_EQ(rig.editor->editAutomation(0, 0, P::release, kAutomationMidiController, 74, 0, 0.0f, 0.5f, 0), 0);
    panel.refresh(kRefreshAll);
    AutomationEntry* entry = rig.editor->findAutomation(0, 0, 0, kAutomationMidiController, P::release);
    ASSERT_NE(entry, nullptr);
    // What the audio thread does when the controller moves the release.
    internal(0).envelope.release = mapped(P::release, 0.75f);
    entry->hasNewValue = 1;
    form->handleEvent(vgl::kTimerTickEvent, nullptr);
    EXPECT_NEAR(control<vgl::Selector>(F::kReleaseKnob)->value(), 0.75f, 1.0f / 128);
    // The tick takes the flag back once the value is shown. Were it left standing, the next tick
    // would pull the knob away from the user.
    EXPECT_EQ(entry->hasNewValue, 0);
    // Nothing new: the knob stays where the user put it.
    control<vgl::Selector>(F::kReleaseKnob)->setValue(0.25f);
    form->handleEvent(vgl::kTimerTickEvent, nullptr);
    EXPECT_FLOAT_EQ(control<vgl::Selector>(F::kReleaseKnob)->value(), 0.25f);
}

TEST_F(ModulationFormTest, EveryKnobFollowsItsMidiAutomationAtTheTick)
{
    // Gathers the rows whose knobs follow MIDI and gives each a controller number of its own,
    // counting from 20, so no two of them share one.
    std::vector<const FormParameter*> followed;
    int32_t controller = 20;
    for (std::span<const FormParameter> table : F::kSectionParameters)
        for (const FormParameter& row : table)
            if (row.automation == ControlAutomation::Midi) {
                ASSERT_EQ(rig.editor->editAutomation(0, 0, row.parameter, kAutomationMidiController, controller++,
                                                     row.modulator, 0.0f, 0.5f, 0),
                          0);
                followed.push_back(&row);
            }
    // With an empty list the loops below would pass without checking anything.
    ASSERT_GT(followed.size(), 10u);
    // The values automation brought, at three quarters of each knob.
    for (const FormParameter* row : followed) {
        // Amounts are stored as they are, so 0.75 is already the value. The other parameters take
        // three quarters of the way through their mapping.
        const float value = row->use == ControlUse::Amount ? 0.75f : mapped(row->parameter, 0.75f);
        rig.editor->parameters().set(0, row->parameter, parameterWord(value), row->modulator, 0, 0);
    }
    panel.refresh(kRefreshAll);
    auto knobPlace = [&](const FormParameter* row) {
        auto* knob = control<vgl::Selector>(row->control);
        return (knob->value() - knob->minimum()) / (knob->maximum() - knob->minimum());
    };
    // Moves the knobs without a commit, so the model keeps its three quarters while the knobs
    // stand at 0, and the two can be told apart.
    for (const FormParameter* row : followed)
        control<vgl::Selector>(row->control)->setValue(control<vgl::Selector>(row->control)->minimum());
    // Nothing moved: every knob stays where it was put.
    form->handleEvent(vgl::kTimerTickEvent, nullptr);
    for (const FormParameter* row : followed)
        EXPECT_FLOAT_EQ(knobPlace(row), 0.0f) << row->control;
    for (const FormParameter* row : followed) {
        // Several rows can share a parameter, as the amounts of different modulators do, so an
        // entry is looked up by modulator and parameter together.
        AutomationEntry* entry =
            rig.editor->findAutomation(0, 0, row->modulator, kAutomationMidiController, row->parameter);
        ASSERT_NE(entry, nullptr) << row->control;
        entry->hasNewValue = 1;
    }
    form->handleEvent(vgl::kTimerTickEvent, nullptr);
    for (const FormParameter* row : followed) {
        EXPECT_NEAR(knobPlace(row), 0.75f, 1.0f / 128) << row->control;
        EXPECT_EQ(rig.editor->findAutomation(0, 0, row->modulator, kAutomationMidiController, row->parameter)
                      ->hasNewValue,
                  0)
            << row->control;
    }
}

TEST_F(ModulationFormTest, EditingAllGroupsWritesEveryGroupThroughGroupZero)
{
    const int second = rig.addGroup();
    rig.addZone(second, rig.constantSample(0.25f), 0, 127);
    // The second group has its LFO in the same slot as the first one, which lets a single LFO 1
    // edit apply to both.
    internalModulatorOn(*rig.group(second), 2, kModulatorLfo, kTargetVolume);
    rig.publish();
    auto* editMode = dynamic_cast<vgl::ButtonMenu*>(panel.sourceForm()->controlById(SourceForm::kEditModeMenu));
    ASSERT_NE(editMode, nullptr);
    // Changes the mode as a user would, through the menu of the source form and its commit,
    // instead of setting it in the panel.
    editMode->setValue(SourceForm::kEditAll);
    vgl::Switch::Commit commit{0, nullptr, uint32_t(SourceForm::kEditAll)};
    panel.sourceForm()->onControlEvent(SourceForm::kEditModeMenu, vgl::kCommit, &commit);
    ASSERT_TRUE(panel.isEditAllGroups());
    turn(F::kLfo1AmountKnob, 0.625f);
    EXPECT_FLOAT_EQ(rig.group(0)->internalModulators[2].routes[0].intensity, 0.625f);
    EXPECT_FLOAT_EQ(rig.group(second)->internalModulators[2].routes[0].intensity, 0.625f);
}

namespace {

// One engine call as the tap saw it, in a form that can be compared and printed: the parameter
// word is already turned into a number.
struct TapCall {
    EditorEngineCall::Kind kind;
    int32_t id;
    float value; // the word as a float, for the float parameters
    int32_t modulator;
    int32_t target;
};

// Values may differ by less than a millionth, as they come from float mappings. Kind, id,
// modulator and target must match exactly.
bool operator==(const TapCall& a, const TapCall& b)
{
    return a.kind == b.kind && a.id == b.id && std::fabs(a.value - b.value) < 1e-6f && a.modulator == b.modulator
           && a.target == b.target;
}

// Lets a failed comparison of two lists print its calls as readable numbers.
std::ostream& operator<<(std::ostream& out, const TapCall& c)
{
    return out << "{" << int(c.kind) << ", " << c.id << ", " << c.value << ", " << c.modulator << ", " << c.target
               << "}";
}

} // namespace

TEST_F(ModulationFormTest, EveryEditReachesTheEngineInThePartsOrder)
{
    std::vector<TapCall> calls;
    setEditorEngineTap([&](const EditorEngineCall& c) {
        // The word is either an integer or the bits of a float, and nothing in the call tells
        // which. The float parameters compared by value are listed here, so a row with another one
        // needs its id added.
        const bool floatWord = c.id == P::automation_value || c.id == P::release || c.id == P::extmod_intensity
                               || c.id == P::intmod_intensity;
        calls.push_back({c.kind, c.id, floatWord ? parameterFloat(c.word) : float(int32_t(c.word)), c.modulator,
                         c.target});
    });
    using C = EditorEngineCall;
    // A knob sends two calls: first automation_value with the place from 0 to 1 and the parameter
    // as target, then the parameter itself. An intensity counts from -1 to 1 there, so an amount
    // of 0.25 gives (0.25 + 1) / 2 = 0.625, and a velocity written as -0.5 gives 0.25.
    const struct {
        const char* what;
        std::function<void()> edit;
        std::vector<TapCall> expected;
    } cases[] = {
        {"release knob",
         [&] { turn(F::kReleaseKnob, 0.5f); },
         {{C::kSetParameter, P::automation_value, 0.5f, 0, P::release},
          {C::kSetParameter, P::release, mapped(P::release, 0.5f), 0, 0}}},
        {"LFO 2 amount",
         [&] { turn(F::kLfo2AmountKnob, 0.25f); },
         {{C::kSetParameter, P::automation_value, 0.625f, 3, P::intmod_intensity},
          {C::kSetParameter, P::intmod_intensity, 0.25f, 3, 0}}},
        {"velocity, written negated",
         [&] { turn(F::kVelocityKnob, 0.5f); },
         {{C::kSetParameter, P::automation_value, 0.25f, 4, P::extmod_intensity},
          {C::kSetParameter, P::extmod_intensity, -0.5f, 4, 0}}},
        {"DBD retrigger off", [&] { flip(F::kDbdRetrigger, false); },
         {{C::kSetParameter, P::intmod_retrigger, 0, 1, 0}}},
        {"LFO 1 sync on", [&] { flip(F::kLfo1Sync, true); },
         {{C::kSetParameter, P::intmod_frequency_note_value, 1, 2, 0}}},
        {"AHDSR to LFO 2's speed",
         [&] { choose(F::kAhdsrDestination, 6); },
         {{C::kSetParameter, P::intmod_target, kTargetFrequency, 0, 0},
          {C::kSetParameter, P::intmod_target_mod_idx, 3, 0, 0}}},
        {"LFO 1 rectangle while bypassed",
         [&] {
             // Set in the model directly and so not seen by the tap. The expected calls start with
             // the flip: an outer pair for the edit and, inside it, a second pair around the
             // bypass write.
             internal(2).bypass = true;
             flip(F::kLfo1Rectangle, true);
         },
         // The wave is written inside the edit that switched the LFO on.
         {{C::kSuspend, 0, 0, -1, 0},
          {C::kSuspend, 0, 0, -1, 0},
          {C::kSetParameter, P::intmod_bypass, 0, 2, 0},
          {C::kResume, 0, 0, -1, 0},
          {C::kSetParameter, P::lfo_wave, kWaveRectangle, 2, 0},
          {C::kResume, 0, 0, -1, 0}}},
    };
    for (const auto& c : cases) {
        calls.clear();
        c.edit();
        EXPECT_EQ(calls, c.expected) << c.what;
    }
    // A Ctrl-click asks for the knob's automation first, then writes.
    calls.clear();
    vgl::MouseButtonEvent click{};
    click.button = vgl::kButtonLeft;
    click.action = vgl::kActionReleased;
    click.modifiers = vgl::kModCtrl;
    auto* knob = control<vgl::Selector>(F::kDecay1Knob);
    // Puts the knob in a place that differs from the stored decay, so the click has something to
    // write besides asking for the automation.
    knob->setValue(0.25f);
    vgl::Selector::Change change{vgl::kMouseButton, &click, 0, knob->value()};
    form->onControlEvent(F::kDecay1Knob, vgl::kCommit, &change);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], (TapCall{C::kAutomationDialog, P::decay1, 0, 1, 0}));
    EXPECT_EQ(calls[1].id, P::automation_value);
    EXPECT_EQ(calls[2].id, P::decay1);
    // A press, and a Ctrl-click, that leave a knob (or an amount knob) where
    // it stood write nothing: the click only asks for the automation, and
    // there is nothing to save at quit.
    vgl::MouseButtonEvent press{};
    press.button = vgl::kButtonLeft;
    press.action = vgl::kActionPressed;
    press.modifiers = vgl::kModCtrl;
    for (const int32_t id : {int32_t(F::kDecay1Knob), int32_t(F::kLfo2AmountKnob), int32_t(F::kVelocityKnob)}) {
        SCOPED_TRACE(id);
        // Clears the edited mark the writes above have left, so the check at the end sees just
        // these two events.
        rig.editor->patchFiles().markInstrumentLoaded(0);
        calls.clear();
        auto* shown = control<vgl::Selector>(id);
        // Both events carry Ctrl, but only the release asks for the automation, so one call is
        // expected from the two.
        for (vgl::MouseButtonEvent* event : {&press, &click}) {
            vgl::Selector::Change still{vgl::kMouseButton, event, 0, shown->value()};
            form->onControlEvent(id, vgl::kCommit, &still);
        }
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].kind, C::kAutomationDialog);
        EXPECT_FALSE(rig.editor->patchFiles().instrumentEdited(0));
    }
    // The tap refers to the local calls list, so it has to be removed before the test returns.
    setEditorEngineTap({});
}

TEST_F(ModulationFormTest, HeadSwitchesTakeTheEditLockAsTheirTableSays)
{
    std::vector<EditorEngineCall::Kind> calls;
    setEditorEngineTap([&](const EditorEngineCall& c) { calls.push_back(c.kind); });
    using C = EditorEngineCall;
    // The rows run in order on one engine and depend on it: all modulators start switched on, and
    // the second LFO 1 row writes nothing because the first has already bypassed it.
    const struct {
        int32_t id;
        int modulator;
        bool on;
        std::vector<C::Kind> expected;
    } cases[] = {
        // The envelope always, around the write.
        {ModulationHeadForm::kAhdsrSwitch, 0, false, {C::kSuspend, C::kSetParameter, C::kResume}},
        {ModulationHeadForm::kAhdsrSwitch, 0, true, {C::kSuspend, C::kSetParameter, C::kResume}},
        // The pitch envelope only when switched on.
        {ModulationHeadForm::kDbdSwitch, 1, false, {C::kSetParameter}},
        {ModulationHeadForm::kDbdSwitch, 1, true, {C::kSuspend, C::kSetParameter, C::kResume}},
        // The others never; a click that matches the model writes nothing.
        {ModulationHeadForm::kLfo1Switch, 2, false, {C::kSetParameter}},
        {ModulationHeadForm::kLfo1Switch, 2, false, {}},
        {ModulationHeadForm::kFollowerSwitch, 4, false, {C::kSetParameter}},
    };
    for (const auto& c : cases) {
        calls.clear();
        flip(c.id, c.on, head);
        EXPECT_EQ(calls, c.expected) << c.id << (c.on ? " on" : " off");
        // Checked for each row, including the one that writes nothing, so the model must agree
        // with the switch whether or not a call was made.
        EXPECT_EQ(internal(c.modulator).bypass, !c.on) << c.id;
    }
    setEditorEngineTap({});
}
