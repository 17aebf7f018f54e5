// The panels' parameter tables against what they stand for: every listed
// control is in the panel's real form resource with the kind its use needs,
// every listed parameter is a row of the engine's table at the listed level,
// and a commit of each listed control writes the listed parameter at that
// level (the knob's position first, for soft takeover). Headless, on the
// main panel over a real engine, as the panels run in the program.
#include "DorvelUI/Source/AmpSubBeatForm.h"
#include "DorvelUI/Source/AmpSubSamplerForm.h"
#include "DorvelUI/Source/AmpSubTimeForm.h"
#include "DorvelUI/Shell/AppSettings.h"
#include "DorvelUI/Effects/EffectDelayPanel.h"
#include "DorvelUI/Effects/EffectInsertPanels.h"
#include "DorvelUI/Effects/EffectMasterFilterPanel.h"
#include "DorvelUI/Effects/EffectsForm.h"
#include "DorvelUI/MainPanel/MainPanel.h"
#include "DorvelUI/Modulation/ModulationForm.h"
#include "DorvelUI/Source/SourceForm.h"
#include "DorvelUI/Source/SourceSub.h"
#include "DorvelUI/Shell/StandaloneApplication.h"

#include "Engine/Load/EnginePatchFiles.h"
#include "Engine/Model/AutomationList.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/ParameterIds.h"
#include "Engine/Model/ParameterMapping.h"
#include "Engine/Model/ParameterTable.h"
#include "gp/SettingsStore.h"
#include "support/RegistrySandbox.h"
#include "support/TempDir.h"
#include "support/engine/EngineTestRig.h"
#include "vgl/GuiEvents.h"
#include "vgl/ResourceCache.h"
#include "vgl/Selector.h"
#include "vgl/Switch.h"
#include "vgl/ValueEdit.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace dorvel;

namespace {

namespace P = ParameterId;

// One entry per panel under test. SetUp fills the list, and the tests run over it, using the name
// to say which panel a failure belongs to.
struct ListedPanel {
    std::string name;
    // Borrowed from the main panel's form tree and checked non-null in SetUp, so the tests use it
    // unchecked.
    EditorForm* form;
    // The tables the panel's source lists, in the order it binds them.
    std::vector<std::span<const FormParameter>> tables;
    // Tables of alternatives: a control has a row in several, and the panel
    // chooses which one commits (the master filter's fields by its type
    // and band; its own tests commit each).
    bool alternatives = false;
};

// Each test gets a fresh engine, main panel and settings store. SetUp gathers the panels with
// their tables, and the tap collects the parameter writes that commits cause.
class FormParameterTablesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerApplicationKinds();
        ASSERT_EQ(createSettingsStore("ZVL Gustwhirler"), 1);
        appSettings() = AppSettings{};
        appSettings().contentDir = library.path();
        ASSERT_TRUE(context.open(1, 1));
        // Two groups, so that a group-level write has a wrong group it could go to and the gate
        // setup has more than one group to cover.
        rig.addZone(0, rig.constantSample(0.5f, 8000), 40, 50);
        rig.addZone(rig.addGroup(), rig.constantSample(0.25f, 8000), 60, 72);
        rig.publish();
        rig.editor->patchFiles().convertToFeatureSet(0);
        panel.setContext(&context);
        rig.editor->attachEditor(&panel);
        panel.refresh(kRefreshAll);
        SourceForm* source = panel.sourceForm();
        ASSERT_NE(source, nullptr);
        auto* sub = dynamic_cast<SourceSub*>(source->controlById(SourceForm::kSourcePanelsControl));
        ASSERT_NE(sub, nullptr);
        EffectsForm* effects = panel.effectsForm();
        ASSERT_NE(effects, nullptr);
        // The three source panels list these shared rows before their own. The order matters,
        // because the first test compares the flattened tables with the form's rows element by
        // element.
        const std::span<const FormParameter> shared = SourcePanelForm::kSharedKnobs;
        panels = {
            {"sampler", sub->samplerPanel(), {shared, AmpSubSamplerForm::kParameters}},
            {"time", sub->timePanel(), {shared, AmpSubTimeForm::kParameters}},
            {"beat", sub->beatPanel(), {shared, AmpSubBeatForm::kParameters}},
            {"filter", effects->filterPanel(), {FilterPanel::kParameters}},
            {"lofi", effects->lofiPanel(), {LofiPanel::kParameters}},
            {"distortion", effects->distortionPanel(), {DistortionPanel::kParameters}},
            {"delay", effects->delayPanel(), {DelayPanel::kParameters}},
            {"modulation",
             dynamic_cast<ModulationForm*>(panel.paneForm(MainPanel::kModulationPane)),
             {ModulationForm::kSectionParameters, ModulationForm::kSectionParameters + ModulationForm::kSections}},
            {"master filter",
             effects->masterFilterPanel(),
             {MasterFilterPanel::kFilterFields, MasterFilterPanel::kBandFields[0], MasterFilterPanel::kBandFields[1],
              MasterFilterPanel::kBandFields[2]},
             true},
        };
        // A fatal failure in SetUp makes gtest skip the test body, which is why the tests can
        // dereference every form.
        for (const ListedPanel& p : panels)
            ASSERT_NE(p.form, nullptr) << p.name;
        // Installed last, so writes made while the rig and panel are set up are not recorded.
        // Calls of other kinds are dropped, which lets the commit test find its writes by
        // position.
        setEditorEngineTap([this](const EditorEngineCall& c) {
            if (c.kind == EditorEngineCall::kSetParameter)
                writes.push_back(c);
        });
    }
    void TearDown() override
    {
        // The tap captures this fixture, so it has to go before the fixture's members are
        // destroyed. TearDown also runs when SetUp stopped early, when there may be no tap to
        // clear.
        setEditorEngineTap({});
        destroySettingsStore();
    }

    // The commit a user's change of the control makes, with no modifier held.
    static bool commit(EditorForm* form, const FormParameter& row)
    {
        // A missing control gives null, which fails each cast below and ends in the false return,
        // so the caller's expectation reports it.
        vgl::Control* c = form->controlById(row.control);
        if (auto* knob = dynamic_cast<vgl::Selector*>(c)) {
            // The knob is moved first and the event carries the same 0.5, so a handler sees one
            // value whether it reads the control or the record.
            knob->setValue(0.5f);
            vgl::Selector::Change change{0, nullptr, 0, 0.5f};
            return form->onControlEvent(row.control, vgl::kCommit, &change);
        }
        if (auto* field = dynamic_cast<vgl::ValueEdit*>(c)) {
            // A percent field gets a typed 50; any other field commits the value it already shows,
            // so no range has to be known here.
            const float typed = row.use == ControlUse::PercentField ? 50.0f : field->value();
            vgl::ValueEdit::Change change{0, nullptr, typed, 1};
            return form->onControlEvent(row.control, vgl::kCommit, &change);
        }
        if (auto* button = dynamic_cast<vgl::Switch*>(c)) {
            button->setState(1);
            vgl::Switch::Commit record{0, nullptr, 1};
            return form->onControlEvent(row.control, vgl::kCommit, &record);
        }
        return false;
    }

    // Members are destroyed in reverse order: the panel goes before the rig whose editor it is
    // attached to, and the sandbox outlives everything else.
    RegistrySandbox sandbox;
    TempDir library;
    vgl::ResourceContext context;
    EngineTestRig rig;
    MainPanel panel;
    std::vector<ListedPanel> panels;
    std::vector<EditorEngineCall> writes;
};

} // namespace

TEST_F(FormParameterTablesTest, EveryListedControlIsInItsFormWithTheKindItsUseNeeds)
{
    for (const ListedPanel& p : panels) {
        SCOPED_TRACE(p.name);
        std::vector<const FormParameter*> listed;
        for (std::span<const FormParameter> table : p.tables)
            for (const FormParameter& row : table)
                listed.push_back(&row);
        // This compares addresses, not contents: the form must hold pointers to the static rows
        // themselves, in listing order. A copied, missing, extra or reordered row fails.
        EXPECT_EQ(p.form->parameterRows(), listed) << "the panel binds every row it lists, once";
        std::set<int32_t> controls;
        for (std::span<const FormParameter> table : p.tables) {
            // For alternatives a control may recur across tables but not within one, so the set
            // restarts with each table. For other panels it spans all tables, so a control in both
            // the shared knobs and the panel's own table is reported.
            if (p.alternatives)
                controls.clear();
            for (const FormParameter& row : table) {
                SCOPED_TRACE(row.control);
                EXPECT_TRUE(controls.insert(row.control).second) << "a control is listed twice";
                const vgl::Control* c = p.form->controlById(row.control);
                ASSERT_NE(c, nullptr);
                EXPECT_EQ(c->kind(), controlKindOf(row));
            }
        }
    }
}

TEST_F(FormParameterTablesTest, EveryListedParameterIsARowOfTheEngineTableAtItsLevel)
{
    for (const ListedPanel& p : panels)
        for (const FormParameter* row : p.form->parameterRows()) {
            SCOPED_TRACE(p.name + " control " + std::to_string(row->control));
            // The id is bounded before it is used to look up the engine's table; a failed
            // assertion leaves the test.
            ASSERT_GE(row->parameter, 0);
            ASSERT_LT(row->parameter, kNumParameterIds);
            const ParameterDef& def = parameterDef(row->parameter);
            EXPECT_FALSE(def.isReserved());
            EXPECT_TRUE(def.atLevel(row->level == ParameterLevel::Group));
            if (row->use == ControlUse::Knob || row->use == ControlUse::Field) {
                EXPECT_NE(parameterInfo(row->parameter).label, nullptr) << "a knob needs the parameter's mapping";
            }
            if (row->use == ControlUse::Amount) {
                EXPECT_GE(row->modulator, 0) << "an amount is a route of an external modulator";
            }
        }
}

TEST_F(FormParameterTablesTest, EachListedControlsCommitWritesItsParameterAtItsLevel)
{
    // The checks below read the last two writes by position, so the setting is pinned to one state
    // for every commit.
    appSettings().autoEnableFX = false;
    for (const ListedPanel& p : panels) {
        if (p.alternatives)
            continue;
        for (const FormParameter* row : p.form->parameterRows()) {
            SCOPED_TRACE(p.name + " control " + std::to_string(row->control));
            // A gated row depends on its modulator's state, so the modulator is enabled with the
            // row's source and first route target in every group. Each row sets this anew, because
            // an earlier row may have left other values in the same modulator.
            if (row->gated)
                for (int32_t g = 0; g < rig.instrument->numGroups; ++g) {
                    ExternalModulator& m = rig.instrument->group(g)->externalModulators[row->modulator];
                    m.enabled = true;
                    m.source = row->gateSource;
                    m.routes[0].target = row->gateTarget;
                }
            // Drops the previous row's writes, so a commit that writes nothing cannot pass on old
            // ones.
            writes.clear();
            EXPECT_TRUE(commit(p.form, *row));
            ASSERT_FALSE(writes.empty());
            const EditorEngineCall& last = writes.back();
            // Instrument-level writes carry group -1. The others must name group 0, so a last
            // write to the second group, 1, fails.
            const int32_t group = row->level == ParameterLevel::Instrument ? -1 : 0;
            EXPECT_EQ(last.id, row->parameter);
            EXPECT_EQ(last.modulator, row->modulator);
            EXPECT_EQ(last.group, group);
            EXPECT_EQ(last.target, 0);
            // Toggles have no position to record. For the rest, two writes mean index 0 is the
            // position and index 1 the value; the position write names the parameter in its
            // target, while the value write has it as id and target 0.
            if (row->use != ControlUse::Toggle) {
                ASSERT_GE(writes.size(), 2u);
                const EditorEngineCall& position = writes[writes.size() - 2];
                EXPECT_EQ(position.id, P::automation_value);
                EXPECT_EQ(position.target, row->parameter);
                EXPECT_EQ(position.group, group);
            }
        }
    }
}

// A knob whose MIDI automation moved follows at the next tick, the effect
// panels' knobs as much as the source panels'.
TEST_F(FormParameterTablesTest, AnEffectKnobFollowsItsMidiAutomationAtTheNextTick)
{
    DistortionPanel* distortion = panel.effectsForm()->distortionPanel();
    ASSERT_EQ(rig.editor->editAutomation(0, 0, P::drive, kAutomationMidiController, 7, 0, 0.0f, 0.5f, 0), 0);
    panel.setInactive(false);
    distortion->refresh();
    AutomationEntry* entry = rig.editor->findAutomation(0, 0, 0, kAutomationMidiController, P::drive);
    ASSERT_NE(entry, nullptr);
    auto* drive = dynamic_cast<vgl::Selector*>(distortion->controlById(DistortionPanel::kDriveKnob));
    ASSERT_NE(drive, nullptr);
    AutomationParameterTable table;
    // Position 0.75 is converted to the engine's value and stored straight in the model, past the
    // editor, so the knob has to learn of it from the tick.
    rig.instrument->group(0)->distortion.drive = table.setValue(P::drive, 0.75f);
    entry->hasNewValue = 1;
    // The tick is sent by hand, so the test needs no running timer.
    distortion->dispatchEvent(vgl::kTimerTickEvent, nullptr);
    // The tolerance is 1/128, about 0.0078, so a knob between roughly 0.742 and 0.758 passes.
    EXPECT_NEAR(drive->value(), 0.75f, 1.0f / 128.0f);
    // The tick must also consume the flag, not just move the knob.
    EXPECT_EQ(entry->hasNewValue, 0);
}
