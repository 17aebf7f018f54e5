// The Source module's three panels (sampler, time machine, beat slices) in
// the source form on the main panel, headless, over a real engine: each
// control's commit as the engine calls it makes (recorded through the
// editor forms' tap, in order) and what the model holds after, the panel
// the view shows, the titles and value texts, and the slice commands.
#include "DorvelUI/Source/AmpSubBeatForm.h"
#include "DorvelUI/Source/AmpSubSamplerForm.h"
#include "DorvelUI/Source/AmpSubTimeForm.h"
#include "DorvelUI/Shell/AppSettings.h"
#include "DorvelUI/MainPanel/MainPanel.h"
#include "DorvelUI/Source/SourceForm.h"
#include "DorvelUI/Source/SourceSub.h"
#include "DorvelUI/Shell/StandaloneApplication.h"

#include "Engine/Model/AutomationList.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/InstrumentParameters.h"
#include "Engine/Model/ParameterIds.h"
#include "Engine/Model/ParameterMapping.h"
#include "Engine/Model/Zone.h"
#include "Engine/Samples/MemoryStream.h"
#include "Engine/Samples/Files/MonolithReader.h"
#include "gp/SettingsStore.h"
#include "support/MonolithWriter.h"
#include "support/NativePath.h"
#include "support/RegistrySandbox.h"
#include "support/TempDir.h"
#include "support/engine/EngineTestRig.h"
#include "support/engine/EngineTestPeer.h"
#include "vgl/ButtonMenu.h"
#include "vgl/GuiEvents.h"
#include "vgl/PopupList.h"
#include "vgl/ResourceCache.h"
#include "vgl/Selector.h"
#include "vgl/Switch.h"
#include "vgl/TextEdit.h"
#include "vgl/ValueEdit.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace dorvel;

namespace {

namespace P = ParameterId;

// An expected engine call: a parameter (float or integer value), suspend,
// resume or the automation dialog.
struct PanelCall {
    // The default member values stand for a call that names nothing, so
    // {EditorEngineCall::kSuspend} alone is a complete expected suspend: id 0, word 0, modulator
    // and group -1, target 0. A recorded suspend or resume has to carry these same values for the
    // texts to match, so changing a default here changes what those cases demand.
    EditorEngineCall::Kind kind = EditorEngineCall::kSetParameter;
    int32_t id = 0;
    // Holds what parameterWord makes of the value, so a float is compared exactly and not within a
    // tolerance.
    uint32_t word = 0;
    // A modulator or group of -1 means the call is not for one of them: the volume knob writes
    // with modulator -1, and the instrument's own output is written with group -1.
    int32_t modulator = -1;
    int32_t group = -1;
    // Filled in for automation_value, where id says that a knob moved and target says which
    // parameter it belongs to; the other writes leave it 0.
    int32_t target = 0;
};

// Takes the value the engine should receive. For a knob's second call that is the mapped value
// from tableValueAt, and for its automation_value call it is the plain position.
PanelCall floatWrite(int32_t id, float value, int32_t modulator, int32_t group, int32_t target = 0)
{
    return {EditorEngineCall::kSetParameter, id, parameterWord(value), modulator, group, target};
}

// Kept apart from floatWrite so that parameterWord is given an int32_t. Passing an integer through
// the float version would convert it first and expect another word.
PanelCall intWrite(int32_t id, int32_t value, int32_t modulator, int32_t group, int32_t target = 0)
{
    return {EditorEngineCall::kSetParameter, id, parameterWord(value), modulator, group, target};
}

// The dialog call carries no value and no target, hence the two zeros.
PanelCall dialogWrite(int32_t id, int32_t modulator, int32_t group)
{
    return {EditorEngineCall::kAutomationDialog, id, 0, modulator, group, 0};
}

// The value the engine's own table gives a knob position.
float tableValueAt(int32_t id, float position)
{
    // A new table for each call, so the result depends only on id and position and not on values
    // that earlier cases set.
    AutomationParameterTable table;
    return table.setValue(id, position);
}

// Turns a call into one line of text so that whole lists can be compared as strings and a failure
// shows the fields that differ. A field left out of this text is not checked by any test.
std::string callText(const EditorEngineCall& c)
{
    return std::to_string(int(c.kind)) + ":" + std::to_string(c.id) + "=" + std::to_string(c.word) + " m"
           + std::to_string(c.modulator) + " g" + std::to_string(c.group) + " t" + std::to_string(c.target);
}

std::string callText(const PanelCall& c)
{
    // The second member of EditorEngineCall gets a 0 here and is not printed above, so what a
    // recorded call holds there makes no difference to the comparison.
    return callText(EditorEngineCall{c.kind, 0, c.id, c.word, c.modulator, c.group, c.target});
}

// Sets up an engine with two zones in two groups, the main panel attached to it, and a tap that
// records the engine calls. The helpers below bring the panels into a state, commit a control as
// the mouse would, and compare the recording. They clear the recording themselves after their own
// setup steps, so a test starts counting from its first commit.
class SourcePanelsTest : public ::testing::Test {
protected:
    // The steps depend on each other: the settings store must exist and the output settings be
    // filled before the panel gets its context, and the zones be published before the editor
    // attaches the panel. A fatal failure in here makes gtest skip the test body, so the bodies
    // may use form and sub without checking them again.
    void SetUp() override
    {
        registerApplicationKinds();
        ASSERT_EQ(createSettingsStore("ZVL Gustwhirler"), 1);
        appSettings().contentDir = library.path();
        // Eight stereo outputs and no mono ones, with one output for the whole instrument. The
        // output tests change these settings and refresh or commit afterwards.
        appSettings().numOutStereo = 8;
        appSettings().numOutMono = 0;
        appSettings().useGroupOutput = false;
        ASSERT_TRUE(context.open(1, 1));
        // Zone 0 is low, in group 0 on keys 40 to 50, and zone 1 is high, in group 1 on keys 60 to
        // 72. Tests use these indices directly, and slice zones made later are numbered from 2.
        low = rig.addZone(0, rig.constantSample(0.5f, 8000), 40, 50);
        high = rig.addZone(rig.addGroup(), rig.constantSample(0.25f, 8000), 60, 72);
        rig.group(0)->name = String("Low");
        rig.group(1)->name = String("High");
        rig.publish();
        panel.setContext(&context);
        rig.editor->attachEditor(&panel);
        form = panel.sourceForm();
        ASSERT_NE(form, nullptr);
        sub = dynamic_cast<SourceSub*>(form->controlById(SourceForm::kSourcePanelsControl));
        ASSERT_NE(sub, nullptr);
        ASSERT_NE(sub->samplerPanel(), nullptr);
        // Set last, so the calls made while the panel was attached are not recorded and calls is
        // empty when the test body begins.
        setEditorEngineTap([this](const EditorEngineCall& c) { calls.push_back(c); });
    }
    void TearDown() override
    {
        // The tap holds a pointer to this fixture and has to go before the members do. As the last
        // member, calls is destroyed first, so a call made while the panel shuts down would
        // otherwise be pushed into a dead vector.
        setEditorEngineTap({});
        destroySettingsStore();
    }

    // A view through the source form's own switch (which sets the group's
    // playback mode).
    void showView(int32_t switchId)
    {
        // A failed ASSERT in this helper, as in sliceLowZone and mapLowZone, leaves only the
        // helper; the test that called it carries on with the failure recorded.
        auto* button = dynamic_cast<vgl::Switch*>(form->controlById(switchId));
        ASSERT_NE(button, nullptr);
        button->setState(1);
        vgl::Switch::Commit record{0, nullptr, 1};
        form->onControlEvent(switchId, vgl::kCommit, &record);
        // The switch makes engine calls of its own for the playback mode; they are dropped so that
        // they don't turn up in the test's expected list.
        calls.clear();
    }
    // Finds a control by id and checks its type. It uses EXPECT because gtest's fatal asserts need
    // a function that returns void, so a wrong id or type is reported with its number and null is
    // returned. Ids belong to a panel: 2 is the title on the sampler but the position menu on the
    // beat panel.
    template <class T>
    T* control(vgl::Form* panelForm, int32_t id)
    {
        auto* c = dynamic_cast<T*>(panelForm->controlById(id));
        EXPECT_NE(c, nullptr) << id;
        return c;
    }
    // A control's commit as the mouse makes it: a knob turned to value, a
    // switch set to it, a menu's item of that index chosen; modifiers held
    // as the left button is released.
    bool commit(EditorForm* panelForm, int32_t id, float value, int32_t modifiers = 0)
    {
        // The record that carries the modifiers. A knob or switch commit points to it, and a
        // handler can tell a Ctrl release from a plain one by it.
        vgl::MouseButtonEvent mouse{10, 10, modifiers, vgl::kButtonLeft, vgl::kActionReleased};
        vgl::Control* c = panelForm->controlById(id);
        // Menus are tried before switches because both commit with a Switch::Commit, but a menu's
        // record must point to the chosen item where a switch's points to the mouse event.
        if (auto* menu = dynamic_cast<vgl::ButtonMenu*>(c)) {
            const auto index = int32_t(value);
            // In all three branches the control is given its new state before the event goes out,
            // as it would have after a real click, so the control and the record agree whichever
            // of them a handler reads.
            menu->setValue(index);
            vgl::PopupList::Choice choice{0, nullptr, index, &menu->menu()};
            vgl::Switch::Commit record{vgl::kCommit, &choice, uint32_t(index)};
            return panelForm->onControlEvent(id, vgl::kCommit, &record);
        }
        if (auto* knob = dynamic_cast<vgl::Selector*>(c)) {
            knob->setValue(value);
            vgl::Selector::Change change{vgl::kMouseButton, &mouse, 0, value};
            return panelForm->onControlEvent(id, vgl::kCommit, &change);
        }
        if (auto* button = dynamic_cast<vgl::Switch*>(c)) {
            button->setState(value != 0.0f ? 1 : 0);
            vgl::Switch::Commit record{vgl::kMouseButton, &mouse, button->state()};
            return panelForm->onControlEvent(id, vgl::kCommit, &record);
        }
        // Reached for an unknown id or a control of some other kind. It returns false, which also
        // fails the tests that expect the commit to be handled.
        ADD_FAILURE() << "no control " << id;
        return false;
    }
    // Compares number, order and content of the calls in one go; gtest shows a line by line
    // difference for texts of several lines. The recording is not cleared here, so a test with
    // several commits has to clear it before each one.
    void expectCalls(const std::vector<PanelCall>& expected)
    {
        std::string got, want;
        for (const EditorEngineCall& c : calls)
            got += callText(c) + "\n";
        for (const PanelCall& c : expected)
            want += callText(c) + "\n";
        EXPECT_EQ(got, want);
    }
    void tick(vgl::Form* panelForm) { panelForm->dispatchEvent(vgl::kTimerTickEvent, nullptr); }
    Group& group(int32_t index) { return *rig.instrument->group(index); }
    // The zone cut into slices equal slices and its group turned into a
    // slice machine, shown in the beat view.
    void sliceLowZone(int32_t slices)
    {
        // The view comes first, since the switch is what puts the group into slice playback. The
        // slicing and the refresh then happen with the beat panel already showing.
        showView(SourceForm::kBeatSwitch);
        ASSERT_EQ(rig.editor->recomputeZoneSlices(0, 0, slices), 1);
        panel.refresh(kRefreshAll);
        calls.clear();
    }
    // The low zone's slices made zones of their own (one group each), shown
    // in the view of mapped slices.
    void mapLowZone(int32_t slices)
    {
        // Adds one zone and one group for each slice, so four slices make six zones in all. Base
        // key 80 puts them above the keys of both original zones, and setStartCriteria fills the
        // slice index that sliceIndexOf reads.
        sliceLowZone(slices);
        EngineEditor::SliceConversion how;
        how.baseKey = 80;
        how.setStartCriteria = true;
        ASSERT_EQ(rig.editor->convertSlicesToZones(0, 0, how), slices);
        // Auto-play goes off because the slices now have zones to play them. With it on, the beat
        // panel's command menu offers a single entry, and the tests that sort or remove slices
        // need the full one.
        rig.editor->parameters().set(0, P::slice_auto_play, parameterWord(int32_t(0)), -1, 0, 0);
        panel.refresh(kRefreshAll);
        calls.clear();
    }
    // The groups made from the low zone's slices, in zone order.
    std::vector<int32_t> sliceGroups()
    {
        std::vector<int32_t> out;
        for (int32_t i = 0; i < rig.instrument->numZones; ++i)
            if (rig.editor->linkedZoneMaster(0, i) == low)
                out.push_back(rig.instrument->zone(i)->groupIdx);
        return out;
    }
    // Counts from 0, with -1 for a muted slice. The menu's "Pos 4" is index 3.
    int32_t sliceIndexOf(int32_t g) { return group(g).startCriteria[0].sliceZoneSliceIdx; }

    // The member order matters for the end of a test: members go in reverse, so the panel is
    // destroyed before the rig and the context it uses, and the sandbox goes last.
    RegistrySandbox sandbox;
    TempDir library;
    vgl::ResourceContext context;
    EngineTestRig rig;
    MainPanel panel;
    SourceForm* form = nullptr;
    SourceSub* sub = nullptr;
    Zone* low = nullptr;
    Zone* high = nullptr;
    std::vector<EditorEngineCall> calls;
};

} // namespace

// --- Which panel shows ---

TEST_F(SourcePanelsTest, EachViewShowsItsPanelAndAnUnknownViewKeepsTheCurrentOne)
{
    struct Case {
        // The cases run on one container, each starting from the panel the last one left. That is
        // what gives the -1 at the end its meaning: it must keep 23, which the 0 before it brought
        // up. It also leaves the sampler showing for the checks after the loop.
        int32_t view;
        int32_t frmId;
    } cases[] = {{0, 23}, {1, 22}, {2, 24}, {3, 22}, {5, 22}, {0, 23}, {-1, 23}};
    SourcePanelContainer* container = sub->container();
    ASSERT_NE(container, nullptr);
    ASSERT_NE(container->currentPanel(), nullptr);
    EXPECT_EQ(container->currentPanel()->resourceId(), 23);
    for (const Case& c : cases) {
        sub->showPanelFor(c.view);
        EXPECT_EQ(container->currentPanel()->resourceId(), c.frmId) << c.view;
    }
    // Only the shown panel is active; the panels fill the container.
    EXPECT_TRUE(sub->samplerPanel()->isActive());
    EXPECT_FALSE(sub->beatPanel()->isActive());
    EXPECT_EQ(sub->timePanel()->getSize(), (vgl::Point{127, 164}));
}

TEST_F(SourcePanelsTest, ThePanelsReachTheMainPanelThroughTheirHosts)
{
    // The fixture hands the context and the editor to the main panel alone, so these values show
    // that a panel finds its way up through the container and the source form.
    EXPECT_EQ(sub->samplerPanel()->mainPanel(), &panel);
    EXPECT_EQ(sub->beatPanel()->currentSlot(), 0);
    EXPECT_EQ(sub->timePanel()->engine(), rig.editor);
}

// --- Commits: (control, value, modifiers) -> the engine calls, in order ---

TEST_F(SourcePanelsTest, SamplerControlsWriteTheirParametersForTheGroupInEdit)
{
    AmpSubSamplerForm* sampler = sub->samplerPanel();
    // The velocity knob edits the intensity of external modulator 1, and without an enabled
    // velocity source aimed at the volume its commits would write nothing.
    externalModulatorOn(group(0), 1, kSourceVelocity, kTargetVolume, 0.3f);
    struct Case {
        // A knob makes two calls: its position as automation_value with the parameter as target,
        // then the mapped value for the parameter itself. Ctrl puts the automation dialog before
        // both. Velocity runs from -1 to 1, so its position is (v + 1) / 2: 0.5 gives 0.75 and
        // 0.125 gives 0.5625. The output is the instrument's, hence group -1, and the loop menu
        // makes no recorded call.
        const char* what;
        int32_t control;
        float value;
        int32_t modifiers;
        std::vector<PanelCall> expected;
    } cases[] = {
        {"volume", 18, 0.5f, 0,
         {floatWrite(P::automation_value, 0.5f, -1, 0, P::volume),
          floatWrite(P::volume, tableValueAt(P::volume, 0.5f), -1, 0)}},
        {"volume, Ctrl released", 18, 0.25f, vgl::kModCtrl,
         {dialogWrite(P::volume, -1, 0), floatWrite(P::automation_value, 0.25f, -1, 0, P::volume),
          floatWrite(P::volume, tableValueAt(P::volume, 0.25f), -1, 0)}},
        {"pan", 43, 0.75f, 0,
         {floatWrite(P::automation_value, 0.75f, -1, 0, P::pan),
          floatWrite(P::pan, tableValueAt(P::pan, 0.75f), -1, 0)}},
        {"tune", 47, 0.25f, 0,
         {floatWrite(P::automation_value, 0.25f, -1, 0, P::tune),
          floatWrite(P::tune, tableValueAt(P::tune, 0.25f), -1, 0)}},
        {"velocity", 20, 0.5f, 0,
         {floatWrite(P::automation_value, 0.75f, 1, 0, P::extmod_intensity),
          floatWrite(P::extmod_intensity, 0.5f, 1, 0)}},
        {"velocity, Ctrl released", 20, 0.125f, vgl::kModCtrl,
         {dialogWrite(P::extmod_intensity, 1, 0), floatWrite(P::automation_value, 0.5625f, 1, 0, P::extmod_intensity),
          floatWrite(P::extmod_intensity, 0.125f, 1, 0)}},
        {"reverse on", 23, 1.0f, 0, {intWrite(P::reverse, 1, -1, 0)}},
        {"reverse off", 23, 0.0f, 0, {intWrite(P::reverse, 0, -1, 0)}},
        {"key tracking off", 24, 0.0f, 0, {intWrite(P::key_tracking, 0, -1, 0)}},
        {"output 3", 25, 2.0f, 0, {intWrite(P::output, 2, -1, -1)}},
        {"loop menu", 26, 1.0f, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The recording starts empty for each case, but the model does not start afresh: the
        // values checked after the loop are those of the last case that touched them.
        calls.clear();
        EXPECT_TRUE(commit(sampler, c.control, c.value, c.modifiers));
        expectCalls(c.expected);
    }
    // What the engine's model holds after.
    EXPECT_NEAR(group(0).tune, tableValueAt(P::tune, 0.25f), 1e-6);
    EXPECT_NEAR(group(0).pan, tableValueAt(P::pan, 0.75f), 1e-6);
    // From the second velocity case, stored as the knob's own value and not as the 0.5625
    // position.
    EXPECT_FLOAT_EQ(group(0).externalModulators[1].routes[0].intensity, 0.125f);
    EXPECT_EQ(group(0).reverse, 0);
    EXPECT_EQ(group(0).keyTracking, 0);
    // The menu counts from 0, so the case called output 3 stores 2.
    EXPECT_EQ(rig.instrument->output, 2);
    // The other group kept its values.
    EXPECT_FLOAT_EQ(group(1).tune, 1.0f);
}

TEST_F(SourcePanelsTest, AnotherGroupInEditGetsTheWrites)
{
    // Zone 1 lies in group 1, so selecting it moves the group in edit. The refresh passes that on
    // to the panels, and the calls it may cause are cleared before the commit.
    panel.selectZone(1);
    panel.refresh(kRefreshAll);
    ASSERT_EQ(panel.currentGroup(), 1);
    calls.clear();
    commit(sub->samplerPanel(), 47, 1.0f);
    expectCalls({floatWrite(P::automation_value, 1.0f, -1, 1, P::tune),
                 floatWrite(P::tune, tableValueAt(P::tune, 1.0f), -1, 1)});
    // The top of the tune knob gives 2, twice the 1 both groups start with.
    EXPECT_NEAR(group(1).tune, 2.0f, 1e-5);
    EXPECT_FLOAT_EQ(group(0).tune, 1.0f);
}

TEST_F(SourcePanelsTest, VelocityDoesNothingUnlessModulatorOneIsAnActiveVelocitySourceOnTheVolume)
{
    struct Case {
        // Each case breaks one of the conditions and leaves the others met, so a failure names the
        // condition that is no longer checked.
        const char* what;
        uint8_t source;
        int32_t target;
        bool enabled;
    } cases[] = {
        {"no source", kSourceNone, kTargetVolume, true},
        {"pitch bend", kSourcePitchBend, kTargetVolume, true},
        {"other target", kSourceVelocity, kTargetVolume + 1, true},
        {"switched off", kSourceVelocity, kTargetVolume, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExternalModulator& m = externalModulatorOn(group(0), 1, c.source, c.target, 0.3f);
        // Set after the helper has prepared the modulator, so that the last case differs from a
        // working one in this flag alone.
        m.enabled = c.enabled;
        calls.clear();
        // The commit still counts as handled although nothing is written; the intensity must stay
        // at the 0.3 it was given.
        EXPECT_TRUE(commit(sub->samplerPanel(), 20, 0.9f));
        expectCalls({});
        EXPECT_FLOAT_EQ(group(0).externalModulators[1].routes[0].intensity, 0.3f);
    }
}

TEST_F(SourcePanelsTest, TimeMachineControlsWriteForGroupZeroWhileEveryGroupIsEdited)
{
    showView(SourceForm::kTimeSwitch);
    ASSERT_EQ(form->viewMode(), SourceForm::kViewTime);
    AmpSubTimeForm* time = sub->timePanel();
    ASSERT_TRUE(time->isActive());
    struct Case {
        // Expected calls name group 0 throughout, although zone 1 of group 1 is selected below.
        // The recording shows the call the panel makes; that the value reaches both groups can be
        // seen only in the model, after the loop.
        const char* what;
        int32_t control;
        float value;
        std::vector<PanelCall> expected;
    } cases[] = {
        {"transient size", 22, 0.5f,
         {floatWrite(P::automation_value, 0.5f, -1, 0, P::transient_size),
          floatWrite(P::transient_size, tableValueAt(P::transient_size, 0.5f), -1, 0)}},
        {"transient copy", 30, 1.0f, {intWrite(P::transient_copy, 1, -1, 0)}},
        {"retrigger off", 26, 0.0f, {intWrite(P::grain_retrigger, 0, -1, 0)}},
        {"grain size", 9, 3.0f, {intWrite(P::analysis_grain_size, 3, -1, 0)}},
        {"key tracking", 24, 1.0f, {intWrite(P::key_tracking, 1, -1, 0)}},
        {"volume", 18, 0.375f,
         {floatWrite(P::automation_value, 0.375f, -1, 0, P::volume),
          floatWrite(P::volume, tableValueAt(P::volume, 0.375f), -1, 0)}},
    };
    // Edit all, with the second group current: the commits name group 0
    // and the setter reaches every group.
    panel.selectZone(1);
    // The edit mode belongs to the source form and not to the time panel, so it is changed through
    // the form's menu with a record built by hand.
    auto* editMode = dynamic_cast<vgl::ButtonMenu*>(form->controlById(SourceForm::kEditModeMenu));
    editMode->setValue(SourceForm::kEditAll);
    vgl::PopupList::Choice choice{0, nullptr, SourceForm::kEditAll, &editMode->menu()};
    vgl::Switch::Commit record{0, &choice, uint32_t(SourceForm::kEditAll)};
    form->onControlEvent(SourceForm::kEditModeMenu, vgl::kCommit, &record);
    ASSERT_TRUE(form->isEditAll());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        calls.clear();
        EXPECT_TRUE(commit(time, c.control, c.value));
        expectCalls(c.expected);
    }
    // One commit per parameter has to have reached both groups.
    for (int32_t g : {0, 1}) {
        EXPECT_EQ(group(g).grain.transientCopy, 1) << g;
        EXPECT_EQ(group(g).grain.analysisGrainSize, 3) << g;
        EXPECT_EQ(group(g).grain.retrigger, 0) << g;
    }
    // The size is cast to float and allowed to be off by one whole unit, enough for rounding to
    // whole samples when it is stored.
    EXPECT_NEAR(float(group(0).grain.transientSize), tableValueAt(P::transient_size, 0.5f), 1.0f);
}

TEST_F(SourcePanelsTest, TheTimePanelShowsTheGrainRecordAndKeepsWhatItCannotShow)
{
    showView(SourceForm::kTimeSwitch);
    AmpSubTimeForm* time = sub->timePanel();
    auto* sizes = control<vgl::ButtonMenu>(time, 9);
    ASSERT_EQ(sizes->menu().itemCount(), 5);
    // Written straight into the model, past the controls, so that the refresh is the one thing
    // that can bring it to the menu and the switch.
    group(0).grain.analysisGrainSize = 2;
    group(0).grain.transientCopy = 1;
    time->refresh(nullptr);
    EXPECT_EQ(sizes->state(), 2u);
    EXPECT_EQ(sizes->look().text(), "small");
    EXPECT_EQ(control<vgl::Switch>(time, 30)->state(), 1u);
    // A size beyond the menu leaves its choice; a copy flag of 2 is off.
    group(0).grain.analysisGrainSize = 7;
    // The switch shows on for exactly 1 and not for other values that aren't zero. Size 7 is past
    // the five menu items, so the menu stays on item 2 from before.
    group(0).grain.transientCopy = 2;
    time->refresh(nullptr);
    EXPECT_EQ(sizes->state(), 2u);
    EXPECT_EQ(control<vgl::Switch>(time, 30)->state(), 0u);
    // The transient size knob resets to the position of 1500 samples.
    AutomationParameterTable table;
    // normalizedOf goes the other way from tableValueAt: from a value in samples to the knob
    // position that gives it.
    EXPECT_NEAR(control<vgl::Selector>(time, 22)->defaultValue(), table.normalizedOf(36, 1500.0f, false), 1e-5);
}

TEST_F(SourcePanelsTest, OutputWithGroupOutputsSetsTheGroupsOutputAndFreesTheInstruments)
{
    // No refresh or notification follows, so the commit itself has to look at the setting. The
    // recording is still empty from SetUp and needs no clearing.
    appSettings().useGroupOutput = true;
    commit(sub->samplerPanel(), 25, 3.0f);
    // The panel's refresh shows the effect heads, which hold the delay and
    // bypass the master filter while the groups have their own outputs.
    expectCalls({intWrite(P::output, 3, -1, 0), intWrite(P::dl_bypass, 1, -1, -1),
                 intWrite(P::filter_bypass, 1, -1, -1)});
    // -1 means the instrument sets no output of its own, which leaves the choice to the groups.
    EXPECT_EQ(rig.instrument->output, -1);
    EXPECT_EQ(group(0).output, 3);
    // The menu shows the group's output now.
    EXPECT_EQ(control<vgl::ButtonMenu>(sub->samplerPanel(), 25)->look().text(), "Out 7 8");
}

TEST_F(SourcePanelsTest, OutputLabelsFollowTheOutputSettings)
{
    struct Case {
        // An index below the stereo count is a pair of outputs 2i + 1 and 2i + 2, so 3 gives 7 and
        // 8. Mono outputs go on counting after the pairs: index 5 with 4 pairs is 2 x 4 + (5 - 4)
        // + 1 = 10. The pairs from 9 and 10 on are written with a slash and without "Out".
        int32_t index, stereo;
        const char* label;
    } cases[] = {{0, 4, "Out 1 2"}, {3, 4, "Out 7 8"}, {4, 4, "Out 9"}, {5, 4, "Out 10"}, {4, 8, "9 / 10"},
                 {7, 8, "15 / 16"}};
    for (const Case& c : cases)
        EXPECT_EQ(SourcePanelForm::outputLabel(c.index, c.stereo), c.label) << c.index << " " << c.stereo;
    // Four pairs and four mono outputs make eight items. The menu is filled during a refresh, so
    // the settings have to be changed before it.
    appSettings().numOutStereo = 4;
    appSettings().numOutMono = 4;
    sub->samplerPanel()->refresh();
    auto* menu = control<vgl::ButtonMenu>(sub->samplerPanel(), 25);
    ASSERT_EQ(menu->menu().itemCount(), 8);
    EXPECT_EQ(menu->menu().item(4).text, "Output 9 [mono]");
}

TEST_F(SourcePanelsTest, AMonoOutputChoiceReachesThatMonoOutputAndIsShownChecked)
{
    // The engine knows mono output m as 64 + m; the menu lists the mono
    // outputs after the stereo pairs.
    appSettings().numOutStereo = 4;
    appSettings().numOutMono = 4;
    AmpSubSamplerForm* sampler = sub->samplerPanel();
    sampler->refresh();
    struct Case {
        // Item 5 with 4 stereo pairs is mono output 5 - 4 = 1, stored as 64 + 1 = 65 and labelled
        // "Out 10". Item 3 is still a stereo pair and is stored as it is.
        float item;
        int8_t output;
        const char* label;
    } cases[] = {{5.0f, 65, "Out 10"}, {4.0f, 64, "Out 9"}, {3.0f, 3, "Out 7 8"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        calls.clear();
        EXPECT_TRUE(commit(sampler, 25, c.item));
        expectCalls({intWrite(P::output, c.output, -1, -1)});
        EXPECT_EQ(rig.instrument->output, c.output);
        // The check mark and label must come from the stored output, so the menu is refreshed and
        // read again and not taken as the commit left it.
        sampler->refresh();
        auto* menu = control<vgl::ButtonMenu>(sampler, 25);
        EXPECT_EQ(menu->look().text(), c.label);
        EXPECT_EQ(menu->menu().item(int32_t(c.item)).check, vgl::PopupItem::kChecked);
    }
}

// --- Loops ---

TEST_F(SourcePanelsTest, TheLoopMenuMakesAnEmptyLoopTheWholeSampleAndShowsTheMode)
{
    AmpSubSamplerForm* sampler = sub->samplerPanel();
    struct Case {
        // Forward and alternating loops share the mode kLoopUntilEnd and differ in the flag. The
        // first choice finds an empty loop and makes it the sample's full 8000 frames. Switching
        // off afterwards clears mode and flag but keeps that length, so the third case still
        // expects 8000.
        int32_t choice;
        uint8_t mode;
        uint8_t alternating;
        int32_t checked; // the item ticked after
    } cases[] = {{1, kLoopUntilEnd, 0, 1}, {2, kLoopUntilEnd, 1, 2}, {0, kLoopOff, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice);
        commit(sampler, 26, float(c.choice));
        EXPECT_EQ(low->loops[0].mode, c.mode);
        EXPECT_EQ(low->loops[0].alternatingLoop, c.alternating);
        EXPECT_EQ(low->loops[0].loopLength, 8000);
        auto& items = control<vgl::ButtonMenu>(sampler, 26)->menu();
        ASSERT_EQ(items.itemCount(), 3);
        for (int32_t i = 0; i < 3; ++i)
            EXPECT_EQ(items.item(i).check, i == c.checked ? vgl::PopupItem::kChecked : vgl::PopupItem::kUnchecked);
    }
    // Only the group in edit changed.
    EXPECT_EQ(high->loops[0].mode, kLoopOff);
    // A mode the menu has no item for ticks none.
    low->loops[0].mode = kLoopUntilRelease;
    sampler->refresh();
    auto& items = control<vgl::ButtonMenu>(sampler, 26)->menu();
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(items.item(i).check, vgl::PopupItem::kUnchecked) << i;
}

TEST_F(SourcePanelsTest, TheTimePanelsLoopSwitchLoopsToTheEnd)
{
    showView(SourceForm::kTimeSwitch);
    // The time panel has a plain on and off switch in place of the sampler's loop menu. It must
    // fill an empty loop in the same way, or the loop would have no length to play.
    commit(sub->timePanel(), 7, 1.0f);
    EXPECT_EQ(low->loops[0].mode, kLoopUntilEnd);
    EXPECT_EQ(low->loops[0].loopLength, 8000);
    commit(sub->timePanel(), 7, 0.0f);
    EXPECT_EQ(low->loops[0].mode, kLoopOff);
}

// --- Titles and value texts ---

TEST_F(SourcePanelsTest, TheTitleIsEditedAsTheBareNameAndAValueTextLastsThirtyTicks)
{
    AmpSubSamplerForm* sampler = sub->samplerPanel();
    auto* title = control<vgl::TextEdit>(sampler, 2);
    sampler->refresh();
    // The title is the group's number counted from 1, followed by its name. The number is display
    // only and must not end up in the name.
    EXPECT_EQ(title->text(), "1 - Low");
    commit(sampler, 18, 0.5f);
    EXPECT_NE(title->text().find(" dB"), std::string::npos) << title->text();
    // The value text must survive 29 ticks and be gone at the next, which pins the count on both
    // sides.
    for (int i = 0; i < 29; ++i)
        tick(sampler);
    EXPECT_NE(title->text().find(" dB"), std::string::npos);
    tick(sampler);
    EXPECT_EQ(title->text(), "1 - Low");
    // Renaming: an empty text keeps the name.
    for (const char* text : {"Felt", ""}) {
        // The committed text is the bare name, without the "1 - " in front. "Felt" renames the
        // group, and the empty text after it must leave "Felt" in place.
        vgl::TextEdit::Committed committed{0, nullptr, text};
        EXPECT_TRUE(sampler->onControlEvent(2, vgl::kCommit, &committed));
    }
    EXPECT_STREQ(group(0).name.c_str(), "Felt");
    EXPECT_EQ(title->text(), "1 - Felt");
}

TEST_F(SourcePanelsTest, WithoutAZoneTheSampleInfoReadsDashes)
{
    AmpSubSamplerForm* sampler = sub->samplerPanel();
    sampler->refresh();
    EXPECT_EQ(control<vgl::TextEdit>(sampler, 1)->text(), "sample rate 44100\nbits 16\nChannels 1");
    // -1 stands for no current zone. The panel must then not look up a sample and shows dashes for
    // the whole field.
    rig.instrument->currentZoneIdx = -1;
    sampler->refresh();
    EXPECT_EQ(control<vgl::TextEdit>(sampler, 1)->text(), "---");
}

// --- Beat slices ---

TEST_F(SourcePanelsTest, BeatKnobsWriteTheSliceEnvelopeAndTheSensitivityReslices)
{
    sliceLowZone(8);
    AmpSubBeatForm* beat = sub->beatPanel();
    ASSERT_TRUE(beat->isActive());
    EXPECT_EQ(control<vgl::TextEdit>(beat, 8)->text(), "slices: 8");
    // Attack and release write for the group like other knobs and put their value text into
    // control 8, the beat panel's title, where the slice count stood before.
    commit(beat, 35, 0.5f);
    expectCalls({floatWrite(P::automation_value, 0.5f, -1, 0, P::slice_attack),
                 floatWrite(P::slice_attack, tableValueAt(P::slice_attack, 0.5f), -1, 0)});
    EXPECT_NE(control<vgl::TextEdit>(beat, 8)->text().find(" ms"), std::string::npos);
    calls.clear();
    commit(beat, 36, 0.25f);
    expectCalls({floatWrite(P::automation_value, 0.25f, -1, 0, P::slice_release),
                 floatWrite(P::slice_release, tableValueAt(P::slice_release, 0.25f), -1, 0)});

    // With Ctrl: equal slices, trunc(v x 128) + 2 of them.
    struct Case {
        // The ends and the middle of the knob: 1.0 gives 128 + 2 = 130 slices, 0.0 gives the least
        // possible 2, and 0.5 gives 64 + 2 = 66.
        float value;
        int32_t slices;
    } cases[] = {{1.0f, 130}, {0.0f, 2}, {0.5f, 66}};
    for (const Case& c : cases) {
        calls.clear();
        commit(beat, 27, c.value, vgl::kModCtrl);
        // Slicing again replaces the zone's markers, so the engine is suspended around it, and
        // each suspend needs its resume. No parameter is set, because the sensitivity is stored
        // with the zone.
        expectCalls({{EditorEngineCall::kSuspend}, {EditorEngineCall::kResume}});
        // Markers are the borders of the slices, one more than there are slices: 130 slices have
        // 131.
        EXPECT_EQ(rig.editor->zoneSliceMarkerCount(0, 0) - 1, c.slices) << c.value;
        EXPECT_FLOAT_EQ(low->slicerSens, c.value);
    }
    // A commit without any mouse record leaves the engine running.
    vgl::Selector::Change change{0, nullptr, 0, 0.5f};
    beat->onControlEvent(27, vgl::kCommit, &change);
    EXPECT_FLOAT_EQ(low->slicerSens, 0.5f);
    rig.driver->renderFrames(512);
    // A note on for key 45, inside the low zone's 40 to 50. One voice after the next block shows
    // that the engine plays again and wasn't left suspended by the slicing.
    rig.engine->queueMidiEvent(0x90, 45, 100, 0);
    rig.driver->renderFrames(1024);
    EXPECT_EQ(EngineTestPeer::countVoices(*rig.engine, 0), 1);
}

TEST_F(SourcePanelsTest, AutoPlayLayoutSwapsTheLevelKnobsForTheEnvelopeKnobs)
{
    sliceLowZone(4);
    AmpSubBeatForm* beat = sub->beatPanel();
    // Slices play by themselves: only "Select All Slices", and the envelope
    // view switch replaces reverse.
    ASSERT_EQ(group(0).grain.sliceAutoPlay, 1);
    // The menu depends on auto-play: one command while it is on, six once the slices are mapped,
    // as the sorting test shows.
    auto& commands = control<vgl::ButtonMenu>(beat, 29)->menu();
    ASSERT_EQ(commands.itemCount(), 1);
    EXPECT_EQ(commands.item(0).text, "Select All Slices");
    EXPECT_FALSE(control<vgl::Switch>(beat, 23)->isVisible());
    EXPECT_TRUE(control<vgl::Switch>(beat, 24)->isVisible());
    EXPECT_TRUE(control<vgl::Selector>(beat, 18)->isVisible());
    // Id 24 is the envelope view switch here, while on the sampler and time panels it is key
    // tracking. Turning it on must show the four envelope knobs and hide the level controls.
    commit(beat, 24, 1.0f);
    for (int32_t id : {35, 36, 50, 51})
        EXPECT_TRUE(beat->controlById(id)->isVisible()) << id;
    for (int32_t id : {18, 43, 47, 20, 19, 48, 49, 21})
        EXPECT_FALSE(beat->controlById(id)->isVisible()) << id;
    EXPECT_FALSE(beat->controlById(3)->isVisible());
}

TEST_F(SourcePanelsTest, MappedSlicesListTheirPositionsAndAPositionBelongsToOneGroup)
{
    mapLowZone(8);
    const std::vector<int32_t> groups = sliceGroups();
    ASSERT_EQ(groups.size(), 8u);
    // The second slice's zone is current; its group plays position 2.
    panel.selectZone(rig.instrument->indexOfZone(rig.instrument->zone(0)) + 3);
    // Set directly and not through showView, because the view switch would also set the group's
    // playback mode.
    form->setViewMode(SourceForm::kViewMappedSlices);
    panel.refresh(kRefreshAll);
    AmpSubBeatForm* beat = sub->beatPanel();
    ASSERT_TRUE(beat->isActive());
    const int32_t current = panel.currentGroup();
    auto* positions = control<vgl::ButtonMenu>(beat, 2);
    // One item for each of the 8 slices and "mute" in front, so item n stands for slice index n -
    // 1.
    ASSERT_EQ(positions->menu().itemCount(), 9);
    EXPECT_EQ(positions->menu().item(0).text, "mute");
    EXPECT_EQ(positions->menu().item(3).text, "position #3 / 8");
    EXPECT_EQ(positions->menu().item(3).altText, "s:3");
    // Every other group on position 4 (the fourth slice's own group, and
    // one moved there) loses it to the current one.
    const int32_t moved = groups[0] == current ? groups[1] : groups[0];
    group(moved).startCriteria[0].sliceZoneSliceIdx = 3;
    // Worked out before the commit, since it reads the positions the commit is about to change.
    // The order is part of the check: the other groups are muted with -1 in zone order, then the
    // current one gets the index.
    std::vector<PanelCall> expected;
    for (int32_t g : groups)
        if (g != current && sliceIndexOf(g) == 3)
            expected.push_back(intWrite(P::sc_slice_zone_slice, -1, -1, g));
    ASSERT_EQ(expected.size(), 2u);
    expected.push_back(intWrite(P::sc_slice_zone_slice, 3, -1, current));
    calls.clear();
    commit(beat, 2, 4.0f);
    expectCalls(expected);
    for (int32_t g : groups)
        EXPECT_EQ(sliceIndexOf(g) == 3, g == current) << g;
    EXPECT_EQ(positions->look().text(), "Pos 4");
    // "mute" mutes only the current group.
    commit(beat, 2, 0.0f);
    EXPECT_EQ(sliceIndexOf(current), -1);
    EXPECT_EQ(positions->look().text(), "muted");
}

TEST_F(SourcePanelsTest, SortAndRandomizeGiveEachGroupItsOwnPosition)
{
    mapLowZone(6);
    // The beat view with zone 0 is the master's side: the commands act on all slice groups made
    // from this zone.
    form->setViewMode(SourceForm::kViewBeat);
    panel.selectZone(0);
    panel.refresh(kRefreshAll);
    AmpSubBeatForm* beat = sub->beatPanel();
    const std::vector<int32_t> groups = sliceGroups();
    ASSERT_EQ(groups.size(), 6u);
    for (uint32_t seed : {1u, 7u, 12345u, 0xdeadbeefu, 99u}) {
        // Called directly with a seed so that each run draws the same orders. The seeds follow on
        // from each other without a sort between them, so a shuffled order must also be a good
        // starting point.
        beat->randomizeSliceOrder(0, seed);
        std::set<int32_t> used;
        for (int32_t g : groups) {
            const int32_t index = sliceIndexOf(g);
            EXPECT_GE(index, 0) << seed;
            EXPECT_LT(index, 6) << seed;
            // insert reports false for an index already seen. Six indices between 0 and 5 without
            // a repeat use each position once, so no slice is lost or doubled.
            EXPECT_TRUE(used.insert(index).second) << "position " << index << " twice, seed " << seed;
        }
    }
    auto& commands = control<vgl::ButtonMenu>(beat, 29)->menu();
    ASSERT_EQ(commands.itemCount(), 6);
    EXPECT_EQ(commands.item(5).text, "Sort Slice Order");
    commit(beat, 29, float(AmpSubBeatForm::kSortOrder));
    for (size_t i = 0; i < groups.size(); ++i)
        EXPECT_EQ(sliceIndexOf(groups[i]), int32_t(i));
}

TEST_F(SourcePanelsTest, TheGeneratorDrawsBetweenZeroAndOne)
{
    uint32_t seed = 42;
    for (int i = 0; i < 1000; ++i) {
        // The seed is passed by reference and moves on with each call, so the loop walks along one
        // sequence of 1000 numbers.
        const float r = AmpSubBeatForm::nextRandom(seed);
        ASSERT_GE(r, 0.0f);
        // 1.0 itself is allowed, so code that scales the result to an index has to keep it below
        // the count, which the shuffle test checks.
        ASSERT_LE(r, 1.0f);
    }
    uint32_t a = 5, b = 5;
    EXPECT_EQ(AmpSubBeatForm::nextRandom(a), AmpSubBeatForm::nextRandom(b));
    // The new seed is a multiply and an add in 32 bit unsigned arithmetic, where overflow wraps: 5
    // x 196314165 + 907633515 = 1889204340, which still fits. Equal seeds therefore give equal
    // sequences.
    EXPECT_EQ(a, 5u * 196314165u + 907633515u);
}

TEST_F(SourcePanelsTest, RemovingTheSliceZonesFromASliceZoneActsOnItsMaster)
{
    mapLowZone(4);
    // Zone 3 is the second slice and not the master, so the command has to find the master from it
    // before it removes anything.
    panel.selectZone(3);
    form->setViewMode(SourceForm::kViewMappedSlices);
    panel.refresh(kRefreshAll);
    AmpSubBeatForm* beat = sub->beatPanel();
    const int32_t before = rig.instrument->numZones;
    ASSERT_EQ(before, 6);
    commit(beat, 29, float(AmpSubBeatForm::kRemoveSliceZones));
    // The four slice zones go and the two original ones stay. The selected zone was one of those
    // removed, so the selection must move to the master, and auto-play comes back on because
    // nothing else plays its slices now.
    EXPECT_EQ(rig.instrument->numZones, 2);
    EXPECT_EQ(panel.currentZone(), 0);
    EXPECT_EQ(group(0).grain.sliceAutoPlay, 1);
}

TEST_F(SourcePanelsTest, MapSlicesUnlinkedAsksThePanelAndLinkedKeepsTheZonesInStep)
{
    sliceLowZone(4);
    AmpSubBeatForm* beat = sub->beatPanel();
    // Without linked zones the panel's mapping runs (no dialog here: nothing).
    commit(beat, 1, 1.0f);
    EXPECT_EQ(rig.instrument->numZones, 2);
    mapLowZone(4);
    form->setViewMode(SourceForm::kViewBeat);
    panel.selectZone(0);
    panel.refresh(kRefreshAll);
    calls.clear();
    commit(beat, 1, 1.0f);
    // With linked zones in place, switching the mapping on only turns auto-play off. The zone
    // count below shows that the slices are not converted a second time.
    expectCalls({intWrite(P::slice_auto_play, 0, -1, 0)});
    EXPECT_EQ(rig.instrument->numZones, 6);
}

// --- Module preset menus ---

TEST(ModulePresetMenuTest, FoldersComeFirstAsSubmenusAndOnlyModulePresetsAreListed)
{
    // Crunch and Kit come before the folders in this tree, so the expected order shows that the
    // menu puts the folders first. Kit.qzi must be left out, and the empty folder must still
    // appear.
    const std::string bytes = writeMonolith(
        monolithFolder("", {monolithFolder(
                               "Presets",
                               {monolithFolder(
                                   "insert effects",
                                   {monolithFolder("lofi", {monolithFile("Crunch.qzp", monolithPatchEntry(3, "a")),
                                                            monolithFile("Kit.qzi", monolithPatchEntry(1, "b")),
                                                            monolithFolder("Soft", {monolithFile(
                                                                                       "Velvet.qzp",
                                                                                       monolithPatchEntry(3, "c"))}),
                                                            monolithFolder("Empty", {})})})})}),
        MonolithReader::kOffsetKey);
    MemoryStream stream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    MonolithReader reader;
    vgl::PopupList menu;
    EXPECT_TRUE(EditorForm::fillPresetMenu(reader, stream, nativePath("Presets/insert effects/lofi"), &menu));
    ASSERT_EQ(menu.itemCount(), 3);
    EXPECT_EQ(menu.item(0).text, "Soft");
    ASSERT_NE(menu.submenu(0), nullptr);
    ASSERT_EQ(menu.submenu(0)->itemCount(), 1);
    // The name is listed without its extension.
    EXPECT_EQ(menu.submenu(0)->item(0).text, "Velvet");
    EXPECT_EQ(menu.item(1).text, "Empty");
    ASSERT_NE(menu.submenu(1), nullptr);
    // An empty folder gets a submenu with no items and not a missing one.
    EXPECT_EQ(menu.submenu(1)->itemCount(), 0);
    EXPECT_EQ(menu.item(2).text, "Crunch");
    // A folder that is not there gives nothing.
    vgl::PopupList none;
    EditorForm::fillPresetMenu(reader, stream, nativePath("Presets/missing"), &none);
    EXPECT_EQ(none.itemCount(), 0);
}

TEST_F(SourcePanelsTest, BeatPanelsOwnIdsForKeyTrackingReverseAndLoop)
{
    sliceLowZone(4);
    AmpSubBeatForm* beat = sub->beatPanel();
    struct Case {
        // The same functions sit on other ids than on the sampler: key tracking is 26 here and 24
        // there, and the loop is a switch on 7 and not a menu on 26. The loop switch also suspends
        // and resumes the engine, which the sampler's menu does not.
        const char* what;
        int32_t control;
        float value;
        std::vector<PanelCall> expected;
    } cases[] = {
        {"key tracking", 26, 0.0f, {intWrite(P::key_tracking, 0, -1, 0)}},
        {"reverse", 23, 1.0f, {intWrite(P::reverse, 1, -1, 0)}},
        {"loop on", 7, 1.0f, {{EditorEngineCall::kSuspend}, {EditorEngineCall::kResume}}},
        {"tune", 47, 0.75f,
         {floatWrite(P::automation_value, 0.75f, -1, 0, P::tune),
          floatWrite(P::tune, tableValueAt(P::tune, 0.75f), -1, 0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        calls.clear();
        EXPECT_TRUE(commit(beat, c.control, c.value));
        expectCalls(c.expected);
    }
    EXPECT_EQ(group(0).keyTracking, 0);
    EXPECT_EQ(group(0).reverse, 1);
    EXPECT_EQ(low->loops[0].mode, kLoopUntilEnd);
    // The loop menu is not acted on, and stays hidden.
    calls.clear();
    // False means the panel didn't take the event; control 30 is the transient copy switch on the
    // time panel but has no effect here.
    EXPECT_FALSE(commit(beat, 30, 0.0f));
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(beat->controlById(30)->isVisible());
}

TEST_F(SourcePanelsTest, TheResetGestureFollowsTheOptionAfterTheOptionsDialog)
{
    showView(SourceForm::kTimeSwitch);
    auto* volume = control<vgl::Selector>(sub->timePanel(), 18);
    auto* size = control<vgl::Selector>(sub->timePanel(), 22);
    for (bool on : {false, true}) {
        appSettings().enableDefaultClick = on;
        // The knobs learn of the changed option through this notification, as they would after the
        // options dialog closes.
        panel.notifyOptionsChanged();
        // A right click resets a knob to its default only while the option is on.
        for (vgl::Selector* knob : {volume, size}) {
            // Moved well away from the default first, so that a reset and no reset can be told
            // apart.
            knob->setValue(0.9f);
            const vgl::Rect r = knob->rect();
            vgl::MouseButtonEvent click{(r.x1 + r.x2) / 2, (r.y1 + r.y2) / 2, 0, vgl::kButtonRight,
                                        vgl::kActionPressed};
            knob->dispatchEvent(vgl::kMouseButton, &click);
            // Checks both directions at once: near the default with the option on, away from it
            // with the option off.
            EXPECT_EQ(std::fabs(knob->value() - knob->defaultValue()) < 0.01f, on) << on;
        }
    }
}

TEST_F(SourcePanelsTest, AKnobFollowsItsMidiAutomationAtTheNextTick)
{
    ASSERT_EQ(rig.editor->editAutomation(0, 0, P::volume, kAutomationMidiController, 7, 0, 0.0f, 0.5f, 0), 0);
    AmpSubSamplerForm* sampler = sub->samplerPanel();
    panel.setInactive(false);
    // Brings the knob to the old volume first, so that the new position can only come from the
    // tick.
    sampler->refresh();
    AutomationEntry* entry = rig.editor->findAutomation(0, 0, 0, kAutomationMidiController, P::volume);
    ASSERT_NE(entry, nullptr);
    auto* volume = control<vgl::Selector>(sampler, 18);
    // The controller moved the volume on the audio thread; the knob shows
    // it at the next tick.
    group(0).volume = tableValueAt(P::volume, 0.25f);
    // Set by hand in place of the audio thread. The tick must pick up the group's volume, turn it
    // back into a knob position and clear the flag, so that one change is taken over once.
    entry->hasNewValue = 1;
    tick(sampler);
    EXPECT_NEAR(volume->value(), 0.25f, 1.0f / 128.0f);
    EXPECT_EQ(entry->hasNewValue, 0);
}

// The preset chosen in a menu filled from "Presets/insert effects/lofi"
// of the library container: its location names the container and, inside
// it, the chosen submenu's preset, which is there.
TEST_F(SourcePanelsTest, APresetChosenInAMenuIsFoundInsideTheLibraryContainer)
{
    // The one-letter contents tell the presets apart: finding "b" proves that Velvet was reached
    // and "a" that Crunch was.
    const std::string bytes = writeMonolith(
        monolithFolder("", {monolithFolder(
                               "Presets",
                               {monolithFolder(
                                   "insert effects",
                                   {monolithFolder("lofi", {monolithFile("Crunch.qzp", monolithPatchEntry(3, "a")),
                                                            monolithFolder("Soft", {monolithFile(
                                                                                       "Velvet.qzp",
                                                                                       monolithPatchEntry(3, "b"))})})})})}),
        MonolithReader::kOffsetKey);
    MemoryStream stream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    MonolithReader reader;
    vgl::PopupList menu;
    EditorForm::fillPresetMenu(reader, stream, nativePath("Presets/insert effects/lofi"), &menu);
    ASSERT_EQ(menu.itemCount(), 2);
    LocationPath location;
    // Nothing chosen: no location, and loading does nothing.
    EXPECT_FALSE(EditorForm::chosenPresetLocation(&menu, nativePath("insert effects/lofi"), location));
    sub->samplerPanel()->loadPresetFromMenu(&menu, nativePath("insert effects/lofi"), true);
    ASSERT_NE(menu.submenu(0), nullptr);
    menu.submenu(0)->setSelection(0);
    ASSERT_TRUE(EditorForm::chosenPresetLocation(&menu, nativePath("insert effects/lofi"), location));
    EXPECT_TRUE(location.containerPath().equals(libraryContainerPath(), true));
    MonolithEntryHeaders headers;
    uint32_t data = 0;
    // Looks the path up in the container itself, so a location that merely reads well is not
    // enough. data receives the offset of the contents in the image, which substr then reads.
    ASSERT_TRUE(MonolithReader::findPatchEntry(headers, stream, location.innerPath(), data))
        << location.toText(kStyleSlash).c_str();
    EXPECT_EQ(bytes.substr(data, 1), "b");
    // A preset at the menu's top level.
    menu.submenu(0)->setSelection(-1);
    menu.setSelection(1);
    ASSERT_TRUE(EditorForm::chosenPresetLocation(&menu, nativePath("insert effects/lofi"), location));
    ASSERT_TRUE(MonolithReader::findPatchEntry(headers, stream, location.innerPath(), data));
    EXPECT_EQ(bytes.substr(data, 1), "a");
}

TEST_F(SourcePanelsTest, ClickingIntoTheTitleShowsTheBareNameAtTheNextTick)
{
    AmpSubSamplerForm* sampler = sub->samplerPanel();
    panel.setInactive(false);
    sampler->refresh();
    auto* title = control<vgl::TextEdit>(sampler, 2);
    ASSERT_EQ(title->text(), "1 - Low");
    const vgl::Rect r = title->rect();
    for (int32_t action : {vgl::kActionPressed, vgl::kActionReleased}) {
        vgl::MouseButtonEvent click{r.x1 + 10, (r.y1 + r.y2) / 2, 0, vgl::kButtonLeft, action};
        // Sent to the form and not to the title, so the form's own routing of the click is covered
        // too. Press and release are both needed for a full click.
        sampler->dispatchEvent(vgl::kMouseButton, &click);
    }
    ASSERT_TRUE(sampler->isEditing());
    // The container of the panels has to report the editing of the panel it shows.
    EXPECT_TRUE(sub->isEditing());
    tick(sampler);
    // The prefix disappears so that the user edits the group's name alone; the rename test commits
    // that same bare form.
    EXPECT_EQ(title->text(), "Low");
}

TEST_F(SourcePanelsTest, MappedSlicesShowTheirRootKeyUntilAValueTextTakesTheTitle)
{
    mapLowZone(4);
    panel.selectZone(3);
    form->setViewMode(SourceForm::kViewMappedSlices);
    panel.refresh(kRefreshAll);
    AmpSubBeatForm* beat = sub->beatPanel();
    auto* rootKey = control<vgl::ValueEdit>(beat, 4);
    auto* title = control<vgl::TextEdit>(beat, 8);
    EXPECT_TRUE(rootKey->isVisible());
    EXPECT_FALSE(rootKey->isEnabled());
    // Control 4 shows the root key of the selected slice zone. It is disabled, so it is there to
    // be read and not edited.
    EXPECT_FLOAT_EQ(rootKey->value(), float(rig.instrument->zone(3)->rootKey));
    // Zone 3 is the second slice zone, counted from 1 in the title.
    EXPECT_EQ(title->text(), "Slice 2:");
    beat->showValueText("-6.0 dB");
    // The value text needs the space of the root key and of control 6, so both must give way while
    // it shows.
    EXPECT_FALSE(rootKey->isVisible());
    EXPECT_FALSE(beat->controlById(6)->isVisible());
    EXPECT_EQ(title->text(), "-6.0 dB");
    // The countdown starts at its full length, from which the ticks bring the normal title back.
    EXPECT_EQ(beat->valueTextCountdown(), SourcePanelForm::kValueTextTicks);
}
