// The editor form base: what a form learns of the modulation wiring of the
// current group, what it asks of the instrument header, and the automation
// echo on its knobs.
#include "DorvelUI/Forms/EditorForm.h"
#include "DorvelUI/MainPanel/MainPanel.h"
#include "DorvelUI/Source/SourceForm.h"
#include "DorvelUI/Shell/StandaloneApplication.h"

#include "Engine/Model/AutomationList.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "support/engine/EngineTestRig.h"
#include "vgl/ResourceCache.h"
#include "vgl/GuiEvents.h"
#include "vgl/Selector.h"
#include "vgl/TextEdit.h"

#include <gtest/gtest.h>

using namespace dorvel;

namespace {

// An automation entry that applies nothing: only its change mark matters.
struct MarkedEntry : AutomationEntry {
    // It does nothing because the test reads no parameter value. The list entry it derives from
    // already holds hasNewValue, the mark that takeAutomationChange looks at.
    void apply() override {}
};

// Hosts a source form in a main panel that is attached to the rig's editor, over an instrument
// with one zone. The form pointer is borrowed from the panel. Members are destroyed in reverse
// order, so the panel goes before the rig and the context it was given.
class EditorFormFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerApplicationKinds();
        ASSERT_TRUE(context.open(1, 1));
        rig.addZone(0, rig.constantSample(0.5f), 40, 50);
        rig.publish();
        panel.setContext(&context);
        rig.editor->attachEditor(&panel);
        form = panel.sourceForm();
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the form
        // without a check of their own.
        ASSERT_NE(form, nullptr);
    }
    Group& group() { return *rig.instrument->group(0); }

    vgl::ResourceContext context;
    EngineTestRig rig;
    MainPanel panel;
    SourceForm* form = nullptr;
};

} // namespace

TEST_F(EditorFormFixture, EachAssignmentQueryNeedsItsKindAndItsFirstRoutesTarget)
{
    enum Query { kLfo, kEnvelope, kFollower, kKeyPosition, kVelocity };
    // Turns a row's query into the form method it stands for, so that one loop can check the five
    // methods alike.
    const auto ask = [&](Query query, int32_t m, int32_t t) {
        switch (query) {
        case kLfo: return form->isLfoAssignedTo(m, t);
        case kEnvelope: return form->isEnvelopeAssignedTo(m, t);
        case kFollower: return form->isEnvelopeFollowerAssignedTo(m, t);
        case kKeyPosition: return form->isKeyPositionAssignedTo(m, t);
        case kVelocity: return form->isVelocityAssignedTo(m, t);
        }
        // No enumerator gets here; the return gives the lambda a value on the path past the
        // switch.
        return false;
    };
    // The internal modulator sits in slot 3 and the external one in slot 2. The two numbers
    // differ, so a query that looked into the wrong list would find a slot this test never sets
    // up.
    InternalModulator& internal = group().internalModulators[3];
    ExternalModulator& external = group().externalModulators[2];
    const struct Case {
        const char* what;
        Query query;
        int32_t type; // internal type, or external source
        int32_t envelope;
        bool enabled;
        bool answer;
    } cases[] = {
        {"an LFO", kLfo, kModulatorLfo, kEnvelopeAhdsr, true, true},
        {"an envelope is no LFO", kLfo, kModulatorEnvelope, kEnvelopeAhdsr, true, false},
        {"an AHDSR envelope", kEnvelope, kModulatorEnvelope, kEnvelopeAhdsr, true, true},
        {"a DBD envelope", kEnvelope, kModulatorEnvelope, kEnvelopeDbd, true, false},
        {"an envelope follower", kFollower, kModulatorEnvelopeFollower, kEnvelopeAhdsr, true, true},
        {"a key position source", kKeyPosition, kSourceKeyPos, kEnvelopeAhdsr, true, true},
        {"a key position source switched off", kKeyPosition, kSourceKeyPos, kEnvelopeAhdsr, false, false},
        {"velocity is no key position", kKeyPosition, kSourceVelocity, kEnvelopeAhdsr, true, false},
        {"a velocity source", kVelocity, kSourceVelocity, kEnvelopeAhdsr, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool internalQuery = c.query == kLfo || c.query == kEnvelope || c.query == kFollower;
        // The side that is not asked about is set to none, while both sides route to the cutoff. A
        // yes can then come only from the kind under test, not from a leftover of the row before.
        internal.modulatorType = internalQuery ? c.type : kModulatorNone;
        internal.envelope.envelopeType = c.envelope;
        internal.routes[0].target = kTargetFilterCutoff;
        external.source = uint8_t(internalQuery ? kSourceNone : c.type);
        external.enabled = c.enabled;
        external.routes[0].target = kTargetFilterCutoff;
        const int32_t m = internalQuery ? 3 : 2;
        EXPECT_EQ(ask(c.query, m, kTargetFilterCutoff), c.answer);
        // Another target, another modulator, or one out of range: no.
        EXPECT_FALSE(ask(c.query, m, kTargetPan));
        // This asks slot 4 of the internal or slot 3 of the external modulators, neither of which
        // the test has wired.
        EXPECT_FALSE(ask(c.query, m + 1, kTargetFilterCutoff));
        EXPECT_FALSE(ask(c.query, -1, kTargetFilterCutoff));
        EXPECT_FALSE(ask(c.query, 99, kTargetFilterCutoff));
    }
    // Without a current slot nothing is assigned.
    internal.modulatorType = kModulatorLfo;
    // The modulator is an LFO again and its first route still holds the cutoff from the loop, so
    // with the slot current the answer would be yes. The lost slot is what turns it to no.
    panel.selectSlot(5);
    EXPECT_FALSE(form->isLfoAssignedTo(3, kTargetFilterCutoff));
}

TEST_F(EditorFormFixture, AFormNotHostedInThePanelAsksNothingOfIt)
{
    SourceForm loose;
    // The form gets an engine but no panel, and the current group is known through the panel. The
    // queries must therefore answer no.
    loose.setEngine(rig.editor);
    EXPECT_FALSE(loose.isLfoAssignedTo(0, kTargetVolume));
    EXPECT_FALSE(loose.isKeyPositionAssignedTo(0, kTargetVolume));
    // These two calls have no expectation: the test is that they return when there is no panel to
    // reach.
    loose.refreshSourceForm();
    loose.showVolumeDb();
}

TEST_F(EditorFormFixture, TheVolumeIsShownOnTheFaderAtOnceAndARefreshAtTheNextTick)
{
    auto* fader = static_cast<vgl::Selector*>(form->controlById(SourceForm::kVolumeFader));
    ASSERT_NE(fader, nullptr);
    const float before = fader->value();
    rig.instrument->masterVolume = 0.25f;
    // Writing the model does not move the fader by itself; showVolumeDb is what carries the value
    // over.
    EXPECT_EQ(fader->value(), before);
    form->showVolumeDb();
    EXPECT_NE(fader->value(), before);

    // A refresh asked for reaches the form at its next tick, not before.
    auto* name = dynamic_cast<vgl::TextEdit*>(form->controlById(SourceForm::kNameField));
    ASSERT_NE(name, nullptr);
    const std::string shown = name->text();
    rig.instrument->name = String("Renamed");
    form->refreshSourceForm();
    EXPECT_EQ(name->text(), shown);
    form->dispatchEvent(vgl::kTimerTickEvent, nullptr);
    EXPECT_EQ(name->text(), "Renamed");
    // Once only: a name changed after it stays unshown until asked again.
    rig.instrument->name = String("Again");
    form->dispatchEvent(vgl::kTimerTickEvent, nullptr);
    EXPECT_EQ(name->text(), "Renamed");
}

TEST(AutomationEcho, AVisibleKnobTakesTheChangeEnabledOrNotAndAHiddenOneKeepsItForLater)
{
    MarkedEntry entry;
    vgl::Selector knob;
    const struct {
        bool visible, enabled, taken;
    } cases[] = {{true, true, true}, {true, false, true}, {false, true, false}, {false, false, false}};
    for (const auto& c : cases) {
        // A taken change clears the mark, so it is set anew for each row.
        entry.hasNewValue = 1;
        knob.setVisible(c.visible);
        knob.setEnabled(c.enabled);
        // Visibility alone decides: a disabled but visible knob takes the change, and an enabled
        // but hidden one leaves the mark at 1.
        EXPECT_EQ(takeAutomationChange(&entry, &knob), c.taken) << c.visible << c.enabled;
        EXPECT_EQ(entry.hasNewValue, c.taken ? 0 : 1) << c.visible << c.enabled;
    }
    EXPECT_FALSE(takeAutomationChange(nullptr, &knob));
    EXPECT_FALSE(takeAutomationChange(&entry, nullptr));
}
