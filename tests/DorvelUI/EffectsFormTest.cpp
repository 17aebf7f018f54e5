// The effect area on the main panel, headless: its real form resources over
// a real engine's instrument. Each control's commits as the parameter writes
// they make (in order) and the model they leave, the layout by the group's
// insert order and the drops that change it, the head strips, the curves
// from the filters' own designs and the presets from a library container.
#include "DorvelUI/Shell/AppSettings.h"
#include "DorvelUI/Effects/EffectDelayPanel.h"
#include "DorvelUI/Effects/EffectHeadStrips.h"
#include "DorvelUI/Effects/EffectInsertPanels.h"
#include "DorvelUI/Effects/EffectMasterFilterPanel.h"
#include "DorvelUI/Effects/EffectsForm.h"
#include "DorvelUI/MainPanel/MainPanel.h"
#include "DorvelUI/Source/SourceForm.h"
#include "DorvelUI/Shell/StandaloneApplication.h"

#include "Engine/Load/EnginePatchFiles.h"
#include "Engine/Model/AutomationList.h"
#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/InstrumentParameters.h"
#include "Engine/Model/ParameterIds.h"
#include "Engine/Patch/ModulePreset.h"
#include "Engine/Samples/Files/MonolithReader.h"
#include "gp/SettingsStore.h"
#include "support/FileBytes.h"
#include "support/MonolithWriter.h"
#include "support/RegistrySandbox.h"
#include "support/TempDir.h"
#include "tools/render/EngineDriver.h"
#include "support/engine/EngineTestRig.h"
#include "vgl/ButtonMenu.h"
#include "vgl/GuiEvents.h"
#include "vgl/Picture.h"
#include "vgl/PopupList.h"
#include "vgl/ResourceCache.h"
#include "vgl/Selector.h"
#include "vgl/SubForm.h"
#include "vgl/Switch.h"
#include "vgl/ValueEdit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using namespace dorvel;

namespace {

namespace P = ParameterId;

// One parameter write as the editor sent it. A modulator of -1 means the write concerns no
// modulator, and a group of -1 means the instrument itself. For an automation_value write, route
// holds the id of the parameter whose knob position is being echoed.
struct EffectWrite {
    int32_t id;
    float value; // the word as a float, or as an integer for the integer ids
    int32_t modulator;
    int32_t group;
    int32_t route;
};

// Ids whose words are integers or bytes.
bool integerId(int32_t id)
{
    // An integer id that a test expects must be listed here. Copied as float bits, a word of 1
    // would read as about 1.4e-45: a wanted 1 would then fail, while a wanted 0 would pass for the
    // wrong reason.
    return id == P::filter_type || id == P::filter_bypass || id == P::filter_order || id == P::dist_type
           || id == P::dist_bypass || id == P::dist_order || id == P::lowfi_bypass || id == P::lowfi_order
           || id == P::dl_bypass || id == P::dl_note_value;
}

// Keeps the parameter writes in the order they were made, which is what expectWrites compares.
// Engine calls of other kinds are dropped.
struct EffectWriteLog {
    void onCall(const EditorEngineCall& call)
    {
        if (call.kind != EditorEngineCall::kSetParameter)
            return;
        float v = 0.0f;
        // The word is 32 raw bits. For an integer id it is converted by value, so a note value of
        // -1, sent as 0xffffffff, is logged as -1.0; taken as float bits it would be no number at
        // all.
        if (integerId(call.id))
            v = float(int32_t(call.word));
        else
            std::memcpy(&v, &call.word, sizeof v);
        writes.push_back({call.id, v, call.modulator, call.group, call.target});
    }
    std::vector<EffectWrite> writes;
};

// Sets up a main panel over a rig with two groups and records what its effect forms write. A test
// puts the model in a known state, calls take() to drop earlier writes, commits a control the way
// the control itself would, and compares the new writes and the model. Settings and the tap are
// shared by the whole process, so both are set up again for each test.
class EffectsFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerApplicationKinds();
        ASSERT_EQ(createSettingsStore("ZVL Gustwhirler"), 1);
        // The settings outlive a test. Without this reset, a useGroupOutput or autoEnableFX
        // changed by one test would alter the writes of the next.
        appSettings() = AppSettings{};
        // The preset lists are read from this container. The file does not exist until the preset
        // test writes it.
        appSettings().contentDir = library.path();
        appSettings().contentFile = "lib.qzs";
        ASSERT_TRUE(context.open(1, 1));
        rig.addZone(0, rig.constantSample(0.5f), 40, 50);
        // A second group lets a test tell a write to the edited group from one to group 0.
        rig.addZone(rig.addGroup(), rig.constantSample(0.25f), 60, 72);
        rig.publish();
        // A loaded instrument carries the master filter and both inserts.
        rig.editor->patchFiles().convertToFeatureSet(0);
        panel.setContext(&context);
        rig.editor->attachEditor(&panel);
        body = panel.effectsForm();
        head = panel.efxHeadForm();
        ASSERT_NE(body, nullptr);
        ASSERT_NE(head, nullptr);
        panel.refresh(kRefreshAll);
        // The tap is set after the first refresh, so whatever that refresh writes is not in the
        // log a test starts with. The lambda holds this fixture's address, which is why TearDown
        // must take it out again.
        setEditorEngineTap([this](const EditorEngineCall& call) { log.onCall(call); });
    }
    void TearDown() override
    {
        // The tap would otherwise outlive the fixture and call into a destroyed log.
        setEditorEngineTap({});
        destroySettingsStore();
    }

    Group& group(int32_t index) { return *rig.instrument->group(index); }
    InstrumentParameters& parameters() { return rig.editor->parameters(); }
    // Writes straight through the instrument's parameters and not through the tapped editor call,
    // so preparing a test this way leaves no entry in the log. A group of -1 addresses the
    // instrument's own effects.
    void setInt(int32_t id, int32_t value, int32_t g) { parameters().set(0, id, uint32_t(value), -1, g, 0); }
    void setFloat(int32_t id, float value, int32_t g) { parameters().set(0, id, parameterWord(value), -1, g, 0); }
    // Hands over the writes since the last call and leaves the log empty, so two expectations
    // never see the same write.
    std::vector<EffectWrite> take()
    {
        std::vector<EffectWrite> out;
        out.swap(log.writes);
        return out;
    }

    // The ASSERT macros need a function that returns nothing, so a missing control or one of
    // another kind is reported by its id with EXPECT.
    template <class T>
    static T* control(vgl::Form* form, int32_t id)
    {
        auto* c = dynamic_cast<T*>(form->controlById(id));
        EXPECT_NE(c, nullptr) << id;
        return c;
    }
    // Gives the control its new value first and then reports the commit, so that a handler finds
    // the same value in the change and in the control. A mouse release is attached just when
    // modifiers are given, as it is what carries them. The form must be an EditorForm.
    static bool commitSelector(vgl::Form* form, int32_t id, float value, uint32_t modifiers = 0)
    {
        control<vgl::Selector>(form, id)->setValue(value);
        vgl::MouseButtonEvent release{0, 0, int32_t(modifiers), vgl::kButtonLeft, vgl::kActionReleased};
        vgl::Selector::Change change{modifiers ? uint32_t(vgl::kMouseButton) : 0u, modifiers ? &release : nullptr, 0,
                                     value};
        return static_cast<vgl::ControlListener*>(dynamic_cast<EditorForm*>(form))
            ->onControlEvent(id, vgl::kCommit, &change);
    }
    static bool commitField(vgl::Form* form, int32_t id, float value)
    {
        control<vgl::ValueEdit>(form, id)->setValue(value);
        vgl::ValueEdit::Change change{0, nullptr, value, 1};
        return dynamic_cast<EditorForm*>(form)->onControlEvent(id, vgl::kCommit, &change);
    }
    static bool commitSwitch(vgl::Form* form, int32_t id, bool on)
    {
        control<vgl::Switch>(form, id)->setState(on ? 1 : 0);
        vgl::Switch::Commit commit{0, nullptr, on ? 1u : 0u};
        return dynamic_cast<EditorForm*>(form)->onControlEvent(id, vgl::kCommit, &commit);
    }
    // Sets both the button's value and the selection of its menu, so they agree when the commit
    // arrives. The index counts from 0.
    static bool chooseItem(vgl::Form* form, int32_t id, int32_t index)
    {
        auto* menu = control<vgl::ButtonMenu>(form, id);
        menu->setValue(index);
        menu->menu().setSelection(index);
        vgl::Switch::Commit commit{0, nullptr, uint32_t(index)};
        return dynamic_cast<EditorForm*>(form)->onControlEvent(id, vgl::kCommit, &commit);
    }
    int32_t x1Of(vgl::Form* form, int32_t id) { return form->controlById(id)->rect().x1; }

    // The order of these members matters at the end: they are destroyed from the last to the
    // first, so the panel goes before the rig, the context, the library folder and the sandbox.
    // The body and head pointers belong to the panel.
    RegistrySandbox sandbox;
    TempDir library;
    vgl::ResourceContext context;
    EngineTestRig rig;
    MainPanel panel;
    EffectsForm* body = nullptr;
    EfxHeadForm* head = nullptr;
    EffectWriteLog log;
};

// Compares number, order and content. The size check is fatal because the loop indexes both lists,
// but it leaves just this helper: the calling test goes on. The tolerance of 1e-4 is for positions
// and levels; integer words differ by at least 1.
void expectWrites(const std::vector<EffectWrite>& got, const std::vector<EffectWrite>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].id, want[i].id);
        EXPECT_NEAR(got[i].value, want[i].value, 1e-4f);
        EXPECT_EQ(got[i].modulator, want[i].modulator);
        EXPECT_EQ(got[i].group, want[i].group);
        EXPECT_EQ(got[i].route, want[i].route);
    }
}

} // namespace

// --- The layout by the insert order ---

TEST(InsertPlacesTest, OrdersGivePlacesAndPositionsOrTheDefaultsWhenUnusable)
{
    // Orders are usable when they are 1, 2 and 3 in some arrangement. A duplicate, a 0 or a 4
    // makes them invalid, and the places fall back to filter, lo-fi, distortion.
    struct Case {
        int32_t filter, lofi, distortion;
        std::array<int32_t, 3> positions; // filter, lo-fi, distortion
        bool valid;
    };
    const Case cases[] = {
        {1, 2, 3, {28, 206, 318}, true},
        {2, 3, 1, {140, 318, 28}, true},
        {3, 1, 2, {252, 28, 140}, true},
        {1, 1, 3, {28, 206, 318}, false},
        {1, 0, 3, {28, 206, 318}, false},
        {1, 4, 3, {28, 206, 318}, false},
        {0, 0, 0, {28, 206, 318}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.filter << c.lofi << c.distortion);
        const InsertPlaces p = InsertPlaces::fromOrders(c.filter, c.lofi, c.distortion);
        EXPECT_EQ(p.valid, c.valid);
        // The arguments are the left edge, the filter's width and the width of the other two. For
        // orders 2, 3, 1 the distortion starts at 28, the filter at 28 + 112 = 140 and the lo-fi
        // at 140 + 178 = 318.
        EXPECT_EQ(p.positions(28, 178, 112), c.positions);
    }
}

TEST_F(EffectsFormTest, TheBodyAndTheHeadLayTheInsertsOutInTheGroupsOrder)
{
    setInt(P::filter_order, 2, 0);
    setInt(P::lowfi_order, 3, 0);
    setInt(P::dist_order, 1, 0);
    panel.refresh(kRefreshAll);
    for (vgl::Form* form : {static_cast<vgl::Form*>(body), static_cast<vgl::Form*>(head)}) {
        // In both forms the three inserts have consecutive ids: the filter first, then the lo-fi,
        // then the distortion.
        const int32_t first = form == body ? int32_t(EffectsForm::kFilter) : int32_t(EfxHeadForm::kFilterStrip);
        EXPECT_EQ(x1Of(form, first + 2), 28);
        EXPECT_EQ(x1Of(form, first), 140);
        // The filter is the wide one: 140 + 178 = 318, which is where the lo-fi begins.
        EXPECT_EQ(form->controlById(first)->rect().x2, 318);
        EXPECT_EQ(x1Of(form, first + 1), 318);
    }
    take();
    // Duplicate orders: the body shows the default layout, the head writes
    // the default orders into the group.
    setInt(P::filter_order, 1, 0);
    setInt(P::lowfi_order, 1, 0);
    setInt(P::dist_order, 3, 0);
    // The body must be refreshed before the head. The head's refresh repairs the orders, and after
    // it the body would no longer be laid out from unusable ones.
    body->refresh();
    EXPECT_EQ(x1Of(body, EffectsForm::kLofi), 206);
    EXPECT_TRUE(take().empty());
    head->refresh();
    // The distortion's 3 was right already and is written all the same: the repair sets the three
    // orders together.
    expectWrites(take(), {{P::filter_order, 1, -1, 0, 0}, {P::lowfi_order, 2, -1, 0, 0}, {P::dist_order, 3, -1, 0, 0}});
    EXPECT_EQ(group(0).filter.executionOrder, 1);
    EXPECT_EQ(group(0).lofi.executionOrder, 2);
    EXPECT_EQ(group(0).distortion.executionOrder, 3);
    // A module outside the chain stays out: the group keeps its sound.
    group(0).distortion.executionOrder = 0;
    // The orders are now 1, 2, 0, which InsertPlaces also calls invalid. Yet a 0 is not repaired
    // as a duplicate is, since writing 3 would put the distortion into the chain.
    head->refresh();
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(group(0).distortion.executionOrder, 0);
}

TEST_F(EffectsFormTest, DroppingAHeadStripMovesItsModuleWithinTheChainsBounds)
{
    // A drop is judged by the left edges of the second and third places: beyond the third edge is
    // the last place, beyond the second the middle one, otherwise the first. The moved module then
    // trades places with the one there. With orders 2, 1, 3 the edges are 140 and 318; the lo-fi
    // dropped at 330 becomes 3, the distortion takes its 1 and the filter keeps its 2.
    struct Case {
        std::array<int32_t, 3> orders;
        int32_t which;
        int32_t x; // in the head row
        std::array<int32_t, 3> expected;
    };
    const Case cases[] = {
        {{1, 2, 3}, 0, 206, {1, 2, 3}},  // not past the first bound
        {{1, 2, 3}, 0, 207, {2, 1, 3}},  // the filter and the lo-fi swap
        {{2, 1, 3}, 1, 330, {2, 3, 1}},  // bounds 140 and 318: the lo-fi goes last
        {{1, 2, 3}, 2, 150, {3, 2, 1}},  // the distortion first, the filter to its place
        {{1, 2, 3}, 2, 400, {1, 2, 3}},  // on its own place: nothing moves
        {{3, 1, 2}, 2, 10, {3, 2, 1}},   // filter last: bounds 140 and 252
        {{1, 2, 3}, 1, 5000, {1, 3, 2}}, // far right is the last place
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.which << " at " << c.x);
        // The ids are the order parameters of filter, lo-fi and distortion, in the same sequence
        // as the strip numbers in which.
        for (int32_t i = 0; i < 3; ++i)
            setInt(std::array{186, 220, 218}[size_t(i)], c.orders[size_t(i)], 0);
        panel.refresh(kRefreshAll);
        // Puts the panel in the state of a running drag by hand, so that the last check of the
        // loop shows the drop clearing it.
        panel.setSelectedEffectSlot(1);
        // The release over the strip's handle, in the strip's coordinates.
        InsertHeadStrip* strip = head->strip(c.which);
        auto* sub = dynamic_cast<vgl::SubForm*>(head->controlById(EfxHeadForm::kFilterStrip + c.which));
        ASSERT_NE(sub, nullptr);
        // The event's x is relative to the strip and may be negative: the distortion strip
        // starting at 140 and dropped at 10 gets -130.
        vgl::MouseButtonEvent release{c.x - sub->rect().x1, 5, 0, vgl::kButtonLeft, vgl::kActionReleased};
        vgl::Switch::Commit commit{vgl::kMouseButton, &release, 1};
        // The handle has id 5 in the lo-fi strip and id 4 in the other two.
        const int32_t handleId = c.which == 1 ? 5 : 4;
        EXPECT_TRUE(strip->onControlEvent(handleId, vgl::kCommit, &commit));
        EXPECT_EQ(group(0).filter.executionOrder, c.expected[0]);
        EXPECT_EQ(group(0).lofi.executionOrder, c.expected[1]);
        EXPECT_EQ(group(0).distortion.executionOrder, c.expected[2]);
        EXPECT_EQ(panel.selectedEffectSlot(), 0) << "the drop ends the drag";
    }
}

TEST_F(EffectsFormTest, HoldingAHandleMarksTheDropPlacesAtTheNextTick)
{
    InsertHeadStrip* strip = head->strip(2);
    vgl::MouseButtonEvent press{3, 5, 0, vgl::kButtonLeft, vgl::kActionPressed};
    strip->handle()->dispatchEvent(vgl::kMouseButton, &press);
    ASSERT_GT(strip->handle()->pressedCount(), 0u);
    // The press itself changes nothing on the panel. The strip finds the held handle when its
    // timer ticks, so the drop places appear one tick later.
    EXPECT_EQ(panel.selectedEffectSlot(), 0);
    strip->dispatchEvent(vgl::kTimerTickEvent, nullptr);
    EXPECT_EQ(panel.selectedEffectSlot(), 1);
}

// --- The head strips ---

TEST_F(EffectsFormTest, TheInsertStripsSwitchTheirModulesOnTheEditedGroup)
{
    struct Case {
        int32_t which;
        int32_t bypassId;
        bool editAll;
    };
    const Case cases[] = {{0, 185, false}, {1, 219, false}, {2, 217, false}, {0, 185, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bypassId);
        // Group 1 is current in every row. With edit mode 0 the first write goes to that group;
        // with mode 2 it goes to group 0 although group 1 is still the current one.
        panel.setCurrentGroup(1);
        panel.sourceForm()->onControlEvent(21, vgl::kCommit, nullptr);
        auto* editMode = dynamic_cast<vgl::ButtonMenu*>(panel.sourceForm()->controlById(21));
        ASSERT_NE(editMode, nullptr);
        editMode->setValue(c.editAll ? 2 : 0);
        vgl::Switch::Commit mode{0, nullptr, uint32_t(c.editAll ? 2 : 0)};
        panel.sourceForm()->onControlEvent(21, vgl::kCommit, &mode);
        // Drops anything written by the change of mode, so writes[0] below is the strip's own.
        take();
        InsertHeadStrip* strip = head->strip(c.which);
        ASSERT_TRUE(commitSwitch(strip, InsertHeadStrip::kSwitch, false));
        const int32_t edited = c.editAll ? 0 : 1;
        const std::vector<EffectWrite> writes = take();
        ASSERT_FALSE(writes.empty());
        EXPECT_EQ(writes[0].id, c.bypassId);
        // The parameter is a bypass, the reverse of the switch: off writes 1 and on writes 0.
        EXPECT_EQ(writes[0].value, 1.0f);
        EXPECT_EQ(writes[0].group, edited);
        EXPECT_EQ(strip->handle()->state(), 0u) << "the handle shows the module off too";
        ASSERT_TRUE(commitSwitch(strip, InsertHeadStrip::kSwitch, true));
        EXPECT_EQ(take()[0].value, 0.0f);
    }
}

TEST_F(EffectsFormTest, TheDelayStripShowsAndSetsTheGroupsSendAndKeepsItAcrossTheGroupOutputs)
{
    DelayHeadStrip* strip = head->delayStrip();
    setInt(P::dl_bypass, 0, -1); // the loaded instrument's delay is held until used
    setFloat(P::dl_send, 0.7f, 0);
    strip->refresh();
    // The switch stands for a full send. A level of 0.7 leaves it off, and switching it on raises
    // the level to 1.
    EXPECT_EQ(strip->onSwitch()->state(), 0u) << "0.7 shows off";
    ASSERT_TRUE(commitSwitch(strip, DelayHeadStrip::kSwitch, true));
    expectWrites(take(), {{P::dl_send, 1.0f, -1, 0, 0}});
    EXPECT_FLOAT_EQ(group(0).sendLevels.levels[kSendDelay], 1.0f);

    appSettings().useGroupOutput = true;
    strip->refresh();
    // Group outputs bypass the delay at the instrument, hence group -1. The group's send is left
    // alone, which is what lets it come back unchanged.
    expectWrites(take(), {{P::dl_bypass, 1, -1, -1, 0}});
    EXPECT_FALSE(strip->onSwitch()->isEnabled());
    EXPECT_EQ(strip->onSwitch()->state(), 0u);
    // Leaving the group outputs changes nothing by being shown: no send
    // level is lost, and the delay is held until it is sent to again.
    appSettings().useGroupOutput = false;
    strip->refresh();
    EXPECT_TRUE(take().empty());
    EXPECT_FLOAT_EQ(group(0).sendLevels.levels[kSendDelay], 1.0f);
    EXPECT_EQ(strip->onSwitch()->state(), 1u);
    // The bypass written for the group outputs is still set. Using the switch clears it first and
    // then writes the send, though the send is 1 already.
    ASSERT_TRUE(commitSwitch(strip, DelayHeadStrip::kSwitch, true));
    expectWrites(take(), {{P::dl_bypass, 0, -1, -1, 0}, {P::dl_send, 1.0f, -1, 0, 0}});
}

TEST_F(EffectsFormTest, TheMasterFilterStripBypassesOnceWhileGroupsHaveTheirOwnOutputs)
{
    MasterFilterHeadStrip* strip = head->masterFilterStrip();
    ASSERT_TRUE(commitSwitch(strip, MasterFilterHeadStrip::kSwitch, true));
    expectWrites(take(), {{P::filter_bypass, 0, -1, -1, 0}});
    EXPECT_EQ(rig.instrument->filterFx.bypass, 0);
    appSettings().useGroupOutput = true;
    strip->refresh();
    // The refresh writes because the filter was on. The second refresh finds it bypassed and
    // writes nothing, so repeated refreshes do not fill the log or repeat the change.
    expectWrites(take(), {{P::filter_bypass, 1, -1, -1, 0}});
    strip->refresh();
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(strip->onSwitch()->state(), 0u);
}

// --- The group's insert panels ---

TEST_F(EffectsFormTest, EachInsertPanelControlWritesItsParametersInOrder)
{
    FilterPanel* filter = body->filterPanel();
    LofiPanel* lofi = body->lofiPanel();
    DistortionPanel* distortion = body->distortionPanel();
    // Every module on, so that no automatic enabling comes first; velocity
    // does not reach the cutoff.
    for (int32_t id : {185, 219, 217})
        setInt(id, 0, 0);
    group(0).externalModulators[FilterPanel::kVelocityModulator].enabled = false;
    // The action is a closure run inside the loop, so the rows act one after the other on the same
    // group. The checks after the loop rely on that order.
    struct Case {
        const char* what;
        std::function<bool()> act;
        std::vector<EffectWrite> writes;
    };
    // A knob or field makes two writes: first 277, the automation echo, with the knob's position
    // and the parameter's id as route, then the parameter itself. The two values can differ: the
    // bits knob at 1.0 echoes 1.0 but writes 15.1, and a typed 50 % becomes 0.5. A type switch
    // writes just its type, without an echo.
    const Case cases[] = {
        {"cutoff knob", [&] { return commitSelector(filter, FilterPanel::kCutoffKnob, 0.3f); },
         {{277, 0.3f, -1, 0, 2}, {2, 0.3f, -1, 0, 0}}},
        {"resonance knob", [&] { return commitSelector(filter, FilterPanel::kResonanceKnob, 0.25f); },
         {{277, 0.25f, -1, 0, 3}, {3, 0.25f, -1, 0, 0}}},
        {"resonance field", [&] { return commitField(filter, FilterPanel::kResonanceField, 50.0f); },
         {{277, 0.5f, -1, 0, 3}, {3, 0.5f, -1, 0, 0}}},
        {"lp4 switch", [&] { return commitSwitch(filter, 20, true); }, {{184, 6, -1, 0, 0}}},
        {"br4 switch", [&] { return commitSwitch(filter, 24, true); }, {{184, 9, -1, 0, 0}}},
        {"bits knob", [&] { return commitSelector(lofi, LofiPanel::kBitsKnob, 1.0f); },
         {{277, 1.0f, -1, 0, 45}, {45, 15.1f, -1, 0, 0}}},
        {"drive field", [&] { return commitField(distortion, DistortionPanel::kDriveField, 40.0f); },
         {{277, 0.4f, -1, 0, 40}, {40, 0.4f, -1, 0, 0}}},
        {"damping knob", [&] { return commitSelector(distortion, DistortionPanel::kDampingKnob, 0.6f); },
         {{277, 0.6f, -1, 0, 41}, {41, 0.6f, -1, 0, 0}}},
        {"tube switch", [&] { return commitSwitch(distortion, DistortionPanel::kTubeSwitch, true); },
         {{216, 1, -1, 0, 0}}},
        {"tube switch clicked off", [&] { return commitSwitch(distortion, DistortionPanel::kTubeSwitch, false); }, {}},
        {"velocity knob unassigned", [&] { return commitSelector(filter, FilterPanel::kVelocityKnob, 0.8f); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        take();
        EXPECT_TRUE(c.act());
        expectWrites(take(), c.writes);
    }
    // The br4 row came after the lp4 row, so its 9 has replaced the 6. In the same way the typed
    // resonance of 0.5 has replaced the knob's 0.25.
    EXPECT_EQ(group(0).filter.type, 9);
    EXPECT_FLOAT_EQ(group(0).filter.resonance, 0.5f);
    EXPECT_FLOAT_EQ(group(0).lofi.bits, 0.0f) << "the top of the bits knob switches the stage off";
    EXPECT_EQ(group(0).distortion.type, 1);
    // Clicking the lit tube switch off wrote nothing, and the form has lit it again: a distortion
    // type is left by choosing another, not by switching it off.
    EXPECT_EQ(control<vgl::Switch>(distortion, DistortionPanel::kTubeSwitch)->state(), 1u);
}

TEST_F(EffectsFormTest, AChangeSwitchesABypassedModuleOnFirstOnlyWhenTheOptionsAskForIt)
{
    setInt(P::dist_bypass, 1, 0);
    ASSERT_TRUE(commitSelector(body->distortionPanel(), DistortionPanel::kDriveKnob, 0.5f));
    // The module is switched on before the echo and the new drive, so three writes come from one
    // commit.
    expectWrites(take(),
                 {{P::dist_bypass, 0, -1, 0, 0}, {P::automation_value, 0.5f, -1, 0, P::drive},
                  {P::drive, 0.5f, -1, 0, 0}});
    appSettings().autoEnableFX = false;
    setInt(P::dist_bypass, 1, 0);
    ASSERT_TRUE(commitSelector(body->distortionPanel(), DistortionPanel::kDriveKnob, 0.4f));
    expectWrites(take(), {{P::automation_value, 0.4f, -1, 0, P::drive}, {P::drive, 0.4f, -1, 0, 0}});
    // With the option off the drive is still written, but the module stays bypassed.
    EXPECT_EQ(group(0).distortion.bypass, 1);
}

TEST_F(EffectsFormTest, TheVelocityKnobSetsItsRouteOnlyWhileVelocityModulatesTheCutoff)
{
    // The knob acts when the modulator is enabled, has this source and has the cutoff as the
    // target of its first route. The insert panel test disables the modulator and gets no write
    // from the same knob.
    ExternalModulator& velocity = group(0).externalModulators[FilterPanel::kVelocityModulator];
    velocity.enabled = true;
    velocity.source = 6;
    velocity.routes[0].target = FilterPanel::kCutoffTarget;
    setInt(P::filter_bypass, 0, 0);
    ASSERT_TRUE(commitSelector(body->filterPanel(), FilterPanel::kVelocityKnob, 0.4f));
    // The intensity is written as set, 0.4, while the echo is a position from 0 to 1: (0.4 + 1) /
    // 2 = 0.7, with 0 in the middle of the knob. Both writes name modulator 2.
    expectWrites(take(),
                 {{P::automation_value, 0.7f, 2, 0, P::extmod_intensity}, {P::extmod_intensity, 0.4f, 2, 0, 0}});
    EXPECT_FLOAT_EQ(velocity.routes[0].intensity, 0.4f);
}

TEST_F(EffectsFormTest, ThePanelsShowTheirValuesInTheirOwnFormats)
{
    FilterPanel* filter = body->filterPanel();
    LofiPanel* lofi = body->lofiPanel();
    DistortionPanel* distortion = body->distortionPanel();
    struct Case {
        vgl::Form* form;
        int32_t id;
        int32_t field;
        float value;
        const char* text;
    };
    // The resonance keeps three digits, so 0.05 gives 5.00 and 0.5 gives 50.0, while the drive is
    // rounded to a whole percentage: 45.6 becomes 46. From 800 to 1500 the rate changes its unit
    // from Hz to kHz.
    const Case cases[] = {
        {filter, P::resonance, FilterPanel::kResonanceField, 0.05f, "5.00 %"},
        {filter, P::resonance, FilterPanel::kResonanceField, 0.5f, "50.0 %"},
        {lofi, P::bits, LofiPanel::kBitsField, 0.0f, "Off"},
        {lofi, P::bits, LofiPanel::kBitsField, 8.0f, "8.00"},
        {lofi, P::frequency, LofiPanel::kRateField, 1500.0f, "1.5kHz"},
        {lofi, P::frequency, LofiPanel::kRateField, 800.0f, "800Hz"},
        {lofi, P::frequency, LofiPanel::kRateField, 0.0f, "Off"},
        {distortion, P::drive, DistortionPanel::kDriveField, 0.456f, "46 %"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        setFloat(c.id, c.value, 0);
        // The setter keeps values in the knobs' ranges; off is stored as 0.
        if (c.value == 0.0f)
            (c.id == P::bits ? group(0).lofi.bits : group(0).lofi.downSample) = 0.0f;
        panel.refresh(kRefreshAll);
        EXPECT_EQ(control<vgl::ValueEdit>(c.form, c.field)->text(), c.text);
    }
    group(0).lofi.bits = 0.0f;
    panel.refresh(kRefreshAll);
    // A stored 0 means off and is shown at the top of the knob, not at the bottom, with 16 in the
    // field. This is the way back from the knob's 1.0, which stores 0.
    EXPECT_FLOAT_EQ(control<vgl::Selector>(lofi, LofiPanel::kBitsKnob)->value(), 1.0f);
    EXPECT_FLOAT_EQ(control<vgl::ValueEdit>(lofi, LofiPanel::kBitsField)->value(), 16.0f);
}

TEST_F(EffectsFormTest, ATypedCutoffIsTheFrequencyTheFilterThenShows)
{
    setInt(P::filter_type, 6, 0);
    setInt(P::filter_bypass, 0, 0);
    FilterPanel* filter = body->filterPanel();
    for (float hz : {100.0f, 1000.0f, 5000.0f, 15000.0f}) {
        SCOPED_TRACE(hz);
        ASSERT_TRUE(commitField(filter, FilterPanel::kCutoffField, hz));
        // The ratio makes the tolerance relative: 1 Hz at 100 Hz, but 150 Hz at 15000 Hz.
        EXPECT_NEAR(rig.editor->filterDisplayValue(0, 0) / hz, 1.0f, 0.01f);
    }
    // Half the cutoff's travel is about a kilohertz, as the filter sounds.
    setFloat(P::cutoff, 0.5f, 0);
    EXPECT_NEAR(rig.editor->filterDisplayValue(0, 0), 1200.0f, 150.0f);
}

TEST_F(EffectsFormTest, TheFilterCurveIsTheResponseOfTheFiltersOwnDesign)
{
    setInt(P::filter_type, 6, 0); // lp4pole
    setInt(P::filter_bypass, 0, 0);
    FilterPanel* filter = body->filterPanel();
    std::array<int32_t, FilterPanel::kCurveColumns> low{}, high{};
    setFloat(P::cutoff, 0.3f, 0);
    // The call returns false when there is no curve to draw, so it is asserted before the columns
    // are looked at.
    ASSERT_TRUE(filter->curveColumns(low));
    setFloat(P::cutoff, 0.8f, 0);
    ASSERT_TRUE(filter->curveColumns(high));
    // A low-pass: full below its cutoff, falling above it; a higher cutoff
    // keeps more of the top.
    EXPECT_GE(low.front(), 15);
    EXPECT_LT(low.back(), low.front());
    // A column at seven tenths of the width, where the cutoff of 0.3 already cuts and the one of
    // 0.8 still lets more through. Further left both could be at full height and the strict
    // comparison would fail.
    const size_t middle = FilterPanel::kCurveColumns * 7 / 10;
    EXPECT_GT(high[middle], low[middle]);
    for (int32_t h : low)
        EXPECT_TRUE(h >= 0 && h <= 35);
    // The extremes of the cutoff's travel draw a curve too.
    for (float cutoff : {0.0f, 1.0f}) {
        setFloat(P::cutoff, cutoff, 0);
        EXPECT_TRUE(filter->curveColumns(low));
        for (int32_t h : low)
            EXPECT_TRUE(h >= 0 && h <= 35);
    }
}

// --- The delay ---

TEST(DelayPanelNoteTest, NoteLengthsTickTheirMenuItem)
{
    // Lengths are in beats: 4 is a whole note and 0.5 an eighth. From code 1 the odd codes halve
    // the length, so code 7 is 4 / 8 = 0.5, and the even code after each is two thirds of it, so
    // code 2 is 8/3. A length of 0.3 is no note value and gives 5.
    struct Case {
        float length;
        int32_t code;
    };
    const Case cases[] = {{4.0f, 1}, {8.0f / 3.0f, 2}, {2.0f / 3.0f, 6}, {0.5f, 7}, {1.0f / 24.0f, 14},
                          {0.3f, 5},  {1.0f / 16.0f, 13}};
    for (const Case& c : cases)
        EXPECT_EQ(DelayPanel::noteCodeOfLength(c.length), c.code) << c.length;
}

TEST_F(EffectsFormTest, TheDelayPanelWritesTimeFeedbackReturnAndNoteValuesAtTheInstrument)
{
    DelayPanel* delay = body->delayPanel();
    // With the delay on and the group sending to it, no enabling write comes before the ones under
    // test.
    setInt(P::dl_bypass, 0, -1);
    setFloat(P::dl_send, 1.0f, 0);
    take();
    ASSERT_TRUE(commitSelector(delay, DelayPanel::kFeedbackKnob, 0.456f));
    expectWrites(take(), {{P::automation_value, 0.456f, -1, -1, P::dl_feedback}, {P::dl_feedback, 0.456f, -1, -1, 0}});
    EXPECT_EQ(control<vgl::ValueEdit>(delay, DelayPanel::kFeedbackField)->text(), "46 %");
    // A typed percentage is the knob's position: 50 gives what the knob at
    // its middle gives (0 and 100 are the ends either way).
    ASSERT_TRUE(commitSelector(delay, DelayPanel::kFeedbackKnob, 0.5f));
    const float atMiddle = rig.instrument->delay.feedback;
    ASSERT_TRUE(commitSelector(delay, DelayPanel::kFeedbackKnob, 0.0f));
    // Makes sure the feedback has really moved away from the middle; otherwise the comparison
    // after the typed 50 would hold without the field doing anything.
    ASSERT_NE(rig.instrument->delay.feedback, atMiddle);
    ASSERT_TRUE(commitField(delay, DelayPanel::kFeedbackField, 50.0f));
    EXPECT_FLOAT_EQ(rig.instrument->delay.feedback, atMiddle);
    EXPECT_EQ(control<vgl::ValueEdit>(delay, DelayPanel::kFeedbackField)->text(), "50 %");
    take();
    ASSERT_TRUE(chooseItem(delay, DelayPanel::kNoteMenu, 6));
    // Note codes start at 1 and menu items at 0, so item 6 writes 7. Choosing a note also turns
    // the sync on.
    expectWrites(take(), {{P::dl_note_value, 7, -1, -1, 0}});
    EXPECT_TRUE(rig.instrument->delay.noteValue_time.sync);
    EXPECT_EQ(control<vgl::Switch>(delay, DelayPanel::kSyncSwitch)->state(), 1u);
    ASSERT_TRUE(commitSwitch(delay, DelayPanel::kSyncSwitch, false));
    // Sync has no parameter of its own here: a note value of -1 means that the delay runs free.
    expectWrites(take(), {{P::dl_note_value, -1, -1, -1, 0}});
    EXPECT_FALSE(rig.instrument->delay.noteValue_time.sync);
    // The menu is set without a commit, so nothing is written yet. The sync switch then takes the
    // note from the menu: item 2 is written as code 3.
    control<vgl::ButtonMenu>(delay, DelayPanel::kNoteMenu)->setValue(2);
    ASSERT_TRUE(commitSwitch(delay, DelayPanel::kSyncSwitch, true));
    expectWrites(take(), {{P::dl_note_value, 3, -1, -1, 0}});
    // The time shown is the one that plays: half a note at the song tempo.
    const float tempo = rig.engine->songTempo() > 0.1f ? rig.engine->songTempo() : 120.0f;
    // Half a note is two beats. At 120 beats per minute that is 2 * 60000 / 120 = 1000 ms.
    EXPECT_NEAR(control<vgl::ValueEdit>(delay, DelayPanel::kTimeField)->value(), 2.0f * 60000.0f / tempo, 1.0f);
    // The sync goes off first, so that the typed time is a free one and not that of a note.
    ASSERT_TRUE(commitSwitch(delay, DelayPanel::kSyncSwitch, false));
    take();
    ASSERT_TRUE(commitField(delay, DelayPanel::kTimeField, 250.0f));
    const std::vector<EffectWrite> writes = take();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[1].id, P::dl_time);
    EXPECT_NEAR(writes[1].value, 250.0f, 1.0f);
    EXPECT_NEAR(rig.instrument->delay.time, 250.0f, 1.0f);
}

TEST_F(EffectsFormTest, TheDelaySwitchesTheGroupsSendOnOnlyFromExactlyZero)
{
    DelayPanel* delay = body->delayPanel();
    setInt(P::dl_bypass, 0, -1);
    setFloat(P::dl_send, 0.0f, 0);
    take();
    ASSERT_TRUE(commitSelector(delay, DelayPanel::kReturnSlider, 0.5f));
    const std::vector<EffectWrite> writes = take();
    // The send comes first, then the echo and the return level. The zero send is raised to 1, so
    // that the change can be heard.
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].id, P::dl_send);
    EXPECT_EQ(writes[0].value, 1.0f);
    // The smallest send counts as a choice and is kept. This differs from the head strip, which
    // shows 0.7 as off: the panel steps in at exactly 0.
    setFloat(P::dl_send, 0.01f, 0);
    take();
    ASSERT_TRUE(commitSelector(delay, DelayPanel::kReturnSlider, 0.4f));
    EXPECT_EQ(take().size(), 2u);
    EXPECT_FLOAT_EQ(group(0).sendLevels.levels[kSendDelay], 0.01f);
}

TEST_F(EffectsFormTest, WithGroupOutputsTheDelayPanelIsDisabledAndEmpty)
{
    appSettings().useGroupOutput = true;
    DelayPanel* delay = body->delayPanel();
    delay->refresh();
    for (int32_t id : {3, 4, 9, 10, 13, 14, 16, 17})
        EXPECT_FALSE(delay->controlById(id)->isEnabled()) << id;
    EXPECT_EQ(control<vgl::ValueEdit>(delay, DelayPanel::kTimeField)->text(), "");
}

// --- The master filter ---

TEST(MasterFilterHandleTest, HandlesSitOnTheResponsesFrequencyAxis)
{
    // The axis is not linear: 1000 Hz lies at 93, more than half of the way to 20000 Hz at 166. A
    // frequency beyond the axis is held at its end, 168, and one of 0 or below has no column and
    // gives -1.
    struct Case {
        float hz;
        int32_t x;
    };
    const Case cases[] = {{20.0f, 0}, {1000.0f, 93}, {20000.0f, 166}, {40000.0f, 168}, {0.0f, -1}, {-1.0f, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(MasterFilterPanel::handleColumn(c.hz), c.x) << c.hz;
}

TEST_F(EffectsFormTest, TheMasterFiltersFieldsFollowItsType)
{
    MasterFilterPanel* master = body->masterFilterPanel();
    // A bypassed filter could add an enabling write in front, so it is switched on before the
    // fields are tried.
    setInt(P::filter_bypass, 0, -1);
    take();
    ASSERT_TRUE(commitSwitch(master, MasterFilterPanel::kLowPassSwitch, true));
    expectWrites(take(), {{P::filter_type, 6, -1, -1, 0}});
    EXPECT_FALSE(master->controlById(MasterFilterPanel::kBandwidthField)->isVisible());
    // The field is typed in Hz but the cutoff is a position: 45 Hz is its lower end, 0, and 22045
    // Hz its upper end, 1.
    ASSERT_TRUE(commitField(master, MasterFilterPanel::kFrequencyField, 45.0f));
    expectWrites(take(), {{P::automation_value, 0.0f, -1, -1, P::cutoff}, {P::cutoff, 0.0f, -1, -1, 0}});
    ASSERT_TRUE(commitField(master, MasterFilterPanel::kFrequencyField, 22045.0f));
    expectWrites(take(), {{P::automation_value, 1.0f, -1, -1, P::cutoff}, {P::cutoff, 1.0f, -1, -1, 0}});
    ASSERT_TRUE(commitSwitch(master, MasterFilterPanel::kHighPassSwitch, true));
    take();
    // The field is widened before the commit so that its own limit cannot hold the value back. A
    // typed 1.0 is stored as a resonance of 0.5 and is shown as 1.0 again.
    control<vgl::ValueEdit>(master, MasterFilterPanel::kGainField)->setMaximum(2.0f);
    ASSERT_TRUE(commitField(master, MasterFilterPanel::kGainField, 1.0f));
    expectWrites(take(), {{P::automation_value, 0.5f, -1, -1, P::resonance}, {P::resonance, 0.5f, -1, -1, 0}});
    EXPECT_FLOAT_EQ(control<vgl::ValueEdit>(master, MasterFilterPanel::kGainField)->value(), 1.0f);
    // A gain beyond what the resonance takes leaves it at its limit. The
    // field's own range (0 to 1) keeps typing from getting there; a field
    // widened past it does.
    control<vgl::ValueEdit>(master, MasterFilterPanel::kGainField)->setMinimum(-8.0f);
    control<vgl::ValueEdit>(master, MasterFilterPanel::kGainField)->setMaximum(8.0f);
    ASSERT_TRUE(commitField(master, MasterFilterPanel::kGainField, 5.0f));
    expectWrites(take(), {{277, 1.0f, -1, -1, 3}, {3, 1.0f, -1, -1, 0}});
    EXPECT_FLOAT_EQ(rig.instrument->filterFx.filter.resonance, 1.0f);
    ASSERT_TRUE(commitField(master, MasterFilterPanel::kGainField, -3.0f));
    expectWrites(take(), {{277, 0.0f, -1, -1, 3}, {3, 0.0f, -1, -1, 0}});
    EXPECT_FLOAT_EQ(rig.instrument->filterFx.filter.resonance, 0.0f);

    ASSERT_TRUE(commitSwitch(master, MasterFilterPanel::kEqualiserSwitch, true));
    take();
    EXPECT_TRUE(master->controlById(MasterFilterPanel::kBandwidthField)->isVisible());
    // For the equaliser the same field changes its meaning from a resonance to decibels, and its
    // range goes with it.
    EXPECT_FLOAT_EQ(control<vgl::ValueEdit>(master, MasterFilterPanel::kGainField)->minimum(), -18.0f);
    ASSERT_TRUE(commitField(master, MasterFilterPanel::kGainField, -6.0f));
    const std::vector<EffectWrite> writes = take();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[1].id, P::gain1);
    // The band's gain is a factor that doubles every 6 dB, so -6 dB is stored as 0.5.
    EXPECT_NEAR(writes[1].value, 0.5f, 1e-5f);
    EXPECT_NEAR(rig.instrument->filterFx.filter.bands[0].gain, 0.5f, 1e-5f);
}

TEST_F(EffectsFormTest, DraggingTheMasterFiltersHandleMovesItsCutoffWithinItsLimits)
{
    MasterFilterPanel* master = body->masterFilterPanel();
    setInt(P::filter_bypass, 0, -1);
    setInt(P::filter_type, 6, -1);
    setFloat(P::cutoff, 0.5f, -1);
    master->refresh();
    std::array<int32_t, MasterFilterPanel::kCurveColumns> heights{};
    std::array<MasterFilterPanel::Handle, 3> handles{};
    int32_t count = 0;
    ASSERT_TRUE(master->computeCurve(heights, handles, count));
    ASSERT_EQ(count, 1);
    // Paint once, so the handles the mouse finds are the ones drawn.
    vgl::Picture picture;
    picture.resize(253, 116, true);
    master->draw(picture, vgl::Region(vgl::Rect{0, 0, 253, 116}));
    const vgl::Rect area = master->controlById(MasterFilterPanel::kCurveArea)->rect();
    // A handle's y counts upwards from the bottom of the curve area, so it is taken from area.y2.
    // The added 2 puts the press inside the handle and not on its corner.
    const int32_t x = area.x1 + handles[0].x + 2;
    const int32_t y = area.y2 - handles[0].y + 2;
    vgl::MouseButtonEvent press{x, y, 0, vgl::kButtonLeft, vgl::kActionPressed};
    ASSERT_TRUE(master->routeMouseEvent(vgl::kMouseButton, &press));
    EXPECT_EQ(master->draggedHandle(), 0);
    vgl::MouseMoveEvent far{area.x2 + 100, area.y1 - 100, 0};
    ASSERT_TRUE(master->routeMouseEvent(vgl::kMouseMove, &far));
    // The pointer is far outside the area, but the cutoff stops at 0.9 and the resonance at 0.5,
    // short of the limit of 1 that the fields reach.
    EXPECT_FLOAT_EQ(rig.instrument->filterFx.filter.cutoff, 0.9f);
    EXPECT_FLOAT_EQ(rig.instrument->filterFx.filter.resonance, 0.5f);
    vgl::MouseMoveEvent left{area.x1 + 60, area.y2 - 10, 0};
    ASSERT_TRUE(master->routeMouseEvent(vgl::kMouseMove, &left));
    // Sixty columns in from the left edge give 30/144, about 0.208. Ten rows above the bottom the
    // resonance has already reached 0.
    EXPECT_NEAR(rig.instrument->filterFx.filter.cutoff, 30.0f / 144.0f, 1e-5f);
    EXPECT_FLOAT_EQ(rig.instrument->filterFx.filter.resonance, 0.0f);
    vgl::MouseButtonEvent release{x, y, 0, vgl::kButtonLeft, vgl::kActionReleased};
    master->routeMouseEvent(vgl::kMouseButton, &release);
    // A value of -1 means that no handle is held. The release ends the drag wherever it happens.
    EXPECT_EQ(master->draggedHandle(), -1);
}

namespace {

// A point inside the handle of an equaliser band, as drawn.
vgl::Point equaliserHandle(MasterFilterPanel* master, int32_t band)
{
    // The mouse finds handles where they were last drawn, so the panel is painted before a
    // position is worked out for a click.
    vgl::Picture picture;
    picture.resize(253, 116, true);
    master->draw(picture, vgl::Region(vgl::Rect{0, 0, 253, 116}));
    std::array<int32_t, MasterFilterPanel::kCurveColumns> heights{};
    std::array<MasterFilterPanel::Handle, 3> handles{};
    int32_t count = 0;
    EXPECT_TRUE(master->computeCurve(heights, handles, count));
    EXPECT_EQ(count, 3);
    const vgl::Rect area = master->controlById(MasterFilterPanel::kCurveArea)->rect();
    const int32_t h = area.y2 - area.y1;
    const MasterFilterPanel::Handle& handle = handles[size_t(std::clamp(band, 0, 2))];
    // Turns the handle's upward y into a row of the form, keeping the top of the handle at least 8
    // rows above the bottom edge. A handle at y 0 would start at area.y2, is moved to area.y2 - 8,
    // and the added 1 gives a point inside it.
    return {area.x1 + handle.x + 1, std::clamp(area.y1 + h - handle.y, area.y1, area.y2 - 8) + 1};
}

// Selects an equaliser band by a click on its handle.
void selectBand(MasterFilterPanel* master, int32_t band)
{
    const vgl::Point at = equaliserHandle(master, band);
    vgl::MouseButtonEvent press{at.x, at.y, 0, vgl::kButtonLeft, vgl::kActionPressed};
    ASSERT_TRUE(master->routeMouseEvent(vgl::kMouseButton, &press));
    // The press alone would leave the handle held, and later mouse moves would drag it. The band
    // stays selected after the release.
    vgl::MouseButtonEvent release{at.x, at.y, 0, vgl::kButtonLeft, vgl::kActionReleased};
    master->routeMouseEvent(vgl::kMouseButton, &release);
    ASSERT_EQ(master->selectedBand(), band);
}

} // namespace

TEST_F(EffectsFormTest, CtrlClickingAnEqualiserHandleResetsItsBandsGain)
{
    MasterFilterPanel* master = body->masterFilterPanel();
    setInt(P::filter_bypass, 0, -1);
    setInt(P::filter_type, 18, -1);
    // A gain of 2 is about +6 dB, away from the neutral 1, so that the reset has something to
    // change.
    setFloat(P::gain3, 2.0f, -1);
    master->refresh();
    const vgl::Point at = equaliserHandle(master, 2);
    vgl::MouseButtonEvent press{at.x, at.y, int32_t(vgl::kModCtrl), vgl::kButtonLeft, vgl::kActionPressed};
    take();
    // With Ctrl the press selects the band and resets it but starts no drag. The reset is a single
    // write of 1.0, without an echo, and shows as 0 dB.
    ASSERT_TRUE(master->routeMouseEvent(vgl::kMouseButton, &press));
    EXPECT_EQ(master->selectedBand(), 2);
    EXPECT_EQ(master->draggedHandle(), -1);
    expectWrites(take(), {{P::gain3, 1.0f, -1, -1, 0}});
    EXPECT_FLOAT_EQ(control<vgl::ValueEdit>(master, MasterFilterPanel::kGainField)->value(), 0.0f);
}

TEST_F(EffectsFormTest, EachEqualiserFieldWritesTheSelectedBandsParameterWithItsPlace)
{
    MasterFilterPanel* master = body->masterFilterPanel();
    setInt(P::filter_bypass, 0, -1);
    setInt(P::filter_type, MasterFilterPanel::kEq3Band, -1);
    master->refresh();
    // The value is what the parameter takes and the position is what the echo carries. For 1000 Hz
    // the position is log(50) / log(1000), about 0.57, on an axis from 20 to 20000 Hz. For 12 dB
    // the gain is 2 to the power of 12/6 = 4 and the position (12/6 + 3) / 6 = 5/6. The bandwidth
    // runs evenly from 1/3 to 3, so 1.5 lies at 0.4375.
    const struct {
        int32_t band;
        int32_t field;
        float typed;
        int32_t parameter;
        float value;
        float position;
    } cases[] = {
        {0, MasterFilterPanel::kFrequencyField, 1000.0f, P::freq1, 1000.0f,
         float(std::log(1000.0 / 20.0) / std::log(1000.0))},
        // The gain is typed in dB: its place is the dB's on the gain's curve.
        {1, MasterFilterPanel::kGainField, -6.0f, P::gain2, 0.5f, 1.0f / 3.0f},
        {1, MasterFilterPanel::kGainField, 12.0f, P::gain2, 4.0f, 5.0f / 6.0f},
        {2, MasterFilterPanel::kBandwidthField, 1.5f, P::bw3, 1.5f, (1.5f - 1.0f / 3.0f) / (3.0f - 1.0f / 3.0f)},
        // A frequency past the knob's range is written as typed.
        {2, MasterFilterPanel::kFrequencyField, 21000.0f, P::freq3, 21000.0f, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parameter);
        // The fields act on the selected band, so the row's band is clicked first, and what the
        // click may have written is dropped.
        selectBand(master, c.band);
        take();
        ASSERT_TRUE(commitField(master, c.field, c.typed));
        expectWrites(take(),
                     {{P::automation_value, c.position, -1, -1, c.parameter}, {c.parameter, c.value, -1, -1, 0}});
    }
}

TEST_F(EffectsFormTest, DraggingAnEqualiserHandleEchoesTheGainsPlaceForItsDecibels)
{
    MasterFilterPanel* master = body->masterFilterPanel();
    setInt(P::filter_bypass, 0, -1);
    setInt(P::filter_type, MasterFilterPanel::kEq3Band, -1);
    master->refresh();
    selectBand(master, 0);
    const vgl::Rect area = master->controlById(MasterFilterPanel::kCurveArea)->rect();
    const vgl::Point at = equaliserHandle(master, 0);
    vgl::MouseButtonEvent press{at.x, at.y, 0, vgl::kButtonLeft, vgl::kActionPressed};
    ASSERT_TRUE(master->routeMouseEvent(vgl::kMouseButton, &press));
    take();
    // Down at the bottom: the gain well below 0 dB.
    vgl::MouseMoveEvent down{at.x, area.y2, 0};
    ASSERT_TRUE(master->routeMouseEvent(vgl::kMouseMove, &down));
    const float h = float(area.y2 - area.y1);
    // Repeats the panel's mapping of a height to -1..1, where 1 stands for 18 dB. At the bottom
    // edge the result lies close to -1.
    const float g = std::clamp((3.0f / h - 0.5f) * 2.0f, -1.0f, 1.0f);
    // The echo uses whole decibels, cut towards zero, while the gain keeps the exact value. For g
    // = -0.95 the level is -17.1 dB: the echo takes -17 and gives about 0.028, and the gain is 2
    // to the power of -2.85, about 0.139.
    const float db = std::trunc(g * 18.0f);
    // Guards the test itself: near 0 dB a wrong curve for the echo would be hard to tell from the
    // right one.
    ASSERT_LT(db, -6.0f);
    const std::vector<EffectWrite> writes = take();
    // The gain is searched for because a drag may write other parameters as well. The two checks
    // after it make sure that it was found and that a write stands before it, so that gain[-1] can
    // be read.
    const auto gain = std::find_if(writes.begin(), writes.end(), [](const EffectWrite& w) { return w.id == P::gain1; });
    ASSERT_NE(gain, writes.end());
    ASSERT_NE(gain, writes.begin());
    EXPECT_EQ(gain[-1].id, P::automation_value);
    EXPECT_EQ(gain[-1].route, P::gain1);
    EXPECT_NEAR(gain[-1].value, (db / 6.0f + 3.0f) / 6.0f, 1e-5f);
    EXPECT_NEAR(gain->value, std::exp2(3.0f * g), 1e-5f);
    vgl::MouseButtonEvent release{at.x, area.y2, 0, vgl::kButtonLeft, vgl::kActionReleased};
    master->routeMouseEvent(vgl::kMouseButton, &release);
}

TEST_F(EffectsFormTest, TheMasterFiltersFieldsFollowTheirHostAutomationAtTheNextTick)
{
    MasterFilterPanel* master = body->masterFilterPanel();
    setInt(P::filter_bypass, 0, -1);
    setInt(P::filter_type, MasterFilterPanel::kLp4Pole, -1);
    setFloat(P::cutoff, 0.25f, -1);
    // The cutoff must have a host automation entry, since the mark on that entry is what the tick
    // looks at.
    ASSERT_EQ(rig.editor->editAutomation(0, -1, P::cutoff, kAutomationHost, 3, 0, 0.0f, 0.25f, 0), 0);
    panel.setInactive(false);
    master->refresh();
    AutomationEntry* entry = rig.editor->findAutomation(0, -1, 0, kAutomationHost, P::cutoff);
    ASSERT_NE(entry, nullptr);
    auto* frequency = control<vgl::ValueEdit>(master, MasterFilterPanel::kFrequencyField);
    const float before = frequency->value();
    // What the audio thread does when the host moves the cutoff.
    rig.instrument->filterFx.filter.cutoff = 0.75f;
    entry->hasNewValue = 1;
    // Both the value and the mark were set behind the panel's back. The tick sees the mark, reads
    // the cutoff from the model and clears the mark.
    master->dispatchEvent(vgl::kTimerTickEvent, nullptr);
    EXPECT_EQ(entry->hasNewValue, 0);
    EXPECT_FLOAT_EQ(frequency->value(), rig.editor->filterDisplayValue(0, -1));
    EXPECT_GT(frequency->value(), before);
}

// --- Presets ---

TEST_F(EffectsFormTest, PresetsComeFromTheLibraryContainerAndTheDelayKeepsItsReturnLevel)
{
    // Two delay presets saved from instruments of our own, one with a
    // return level the panel must not take.
    auto delayPreset = [&](float time, float returnLevel) {
        Instrument& source = *rig.instrument;
        // The presets are made from the instrument under test, so its delay is kept and put back.
        // Otherwise the values checked at the end could be leftovers and not come from the loaded
        // preset.
        const DelaySettings kept = source.delay;
        source.delay.time = time;
        source.delay.returnLevel = returnLevel;
        source.delay.feedback = 0.75f;
        LocationPath at;
        at.parseNative(library.file("p.qzp").c_str(), kStyleNative);
        EXPECT_TRUE(saveModulePreset(source, -1, -1, kPresetDelay, at).ok);
        source.delay = kept;
        // Both presets are saved under the same temporary name, so the bytes must be read before
        // the next call overwrites the file.
        return monolithPatchEntry(MonolithReader::kModulePresetKind, readFileBytes(library.file("p.qzp")));
    };
    const MonolithNode root = monolithFolder(
        "", {monolithFolder("Presets",
                            {monolithFolder("insert effects",
                                            {monolithFolder("delay", {monolithFolder("tempo", {}),
                                                                      monolithFile("Short.qzp", delayPreset(120, 4)),
                                                                      monolithFile("Long.qzp", delayPreset(900, 4))}),
                                             monolithFolder("lofi", {})})})});
    // The container has to be in the place named by the settings before the lists are loaded.
    writeFileBytes(library.file("lib.qzs"), writeMonolith(root, MonolithReader::kOffsetKey));
    // Each menu keeps its caption, whatever it lists or loads.
    const std::pair<vgl::ButtonMenu*, const char*> captions[] = {
        {control<vgl::ButtonMenu>(body->delayPanel(), DelayPanel::kPresetMenu), "PRE"},
        {control<vgl::ButtonMenu>(body->lofiPanel(), LofiPanel::kPresetMenu), "PRESET"},
        {control<vgl::ButtonMenu>(body->masterFilterPanel(), MasterFilterPanel::kPresetMenu), "PRESET"},
    };
    auto expectCaptions = [&](const char* when) {
        for (const auto& [menu, caption] : captions)
            EXPECT_EQ(menu->look().text(), caption) << when;
    };
    expectCaptions("as the form gives them");
    body->loadPresetLists();
    expectCaptions("listing the presets");

    auto* delayMenu = control<vgl::ButtonMenu>(body->delayPanel(), DelayPanel::kPresetMenu);
    // A folder becomes an item with a submenu, even when it is empty, and the files follow in the
    // container's order without their extension.
    ASSERT_EQ(delayMenu->menu().itemCount(), 3);
    EXPECT_EQ(delayMenu->menu().item(0).text, "tempo");
    EXPECT_NE(delayMenu->menu().submenu(0), nullptr);
    EXPECT_EQ(delayMenu->menu().item(1).text, "Short");
    EXPECT_EQ(delayMenu->menu().item(2).text, "Long");
    EXPECT_FALSE(control<vgl::ButtonMenu>(body->lofiPanel(), LofiPanel::kPresetMenu)->isEnabled())
        << "an empty folder disables its menu";
    // The master filter's folder is missing: its menu is emptied and disabled.
    EXPECT_FALSE(control<vgl::ButtonMenu>(body->masterFilterPanel(), MasterFilterPanel::kPresetMenu)->isEnabled());

    // The presets were saved with a return level of 4, so 0.5 can remain only if the panel does
    // not take theirs.
    setFloat(P::dl_return, 0.5f, -1);
    setFloat(P::dl_send, 1.0f, 0);
    chooseItem(body->delayPanel(), DelayPanel::kPresetMenu, 2);
    EXPECT_NEAR(rig.instrument->delay.time, 900.0f, 1.0f) << "the preset loaded";
    EXPECT_FLOAT_EQ(rig.instrument->delay.feedback, 0.75f);
    EXPECT_FLOAT_EQ(rig.instrument->delay.returnLevel, 0.5f) << "the return level stays";
    expectCaptions("a preset chosen");
}

TEST_F(EffectsFormTest, ASyncedDelayEchoesANoteAfterItsNoteValue)
{
    // A tone on keys 30..35, the delay's sync switch on at the menu's first
    // value (a whole note, 2 s at 120 beats per minute): the panel switches
    // the group's send on, and the note comes back once the delay is built.
    rig.addZone(0, rig.makeSample(44100, [](int i) { return int16_t(10000 * std::sin(i * 0.0627)); }), 30, 35);
    // The new zone must be published before the engine can play it.
    rig.publish();
    head->refresh();
    ASSERT_TRUE(commitSwitch(body->delayPanel(), DelayPanel::kSyncSwitch, true));
    EngineDriver driver(*rig.host, 512);
    // The key is held for 2205 frames, which is 50 ms, so the tone is over long before its echo.
    driver.schedule({noteOnAt(0, 32), noteOffAt(2205, 32)});
    // Three seconds cover an echo that comes after two. A tempo of 80 or less would put the echo
    // beyond the end of what is rendered.
    driver.renderFrames(44100 * 3);
    const std::vector<float>& left = driver.channel(0);
    // Gives the largest absolute sample between two times in seconds, and stops at the end of the
    // rendered channel.
    auto peak = [&](double from, double to) {
        float p = 0.0f;
        for (size_t k = size_t(from * 44100); k < size_t(to * 44100) && k < left.size(); ++k)
            p = std::max(p, std::fabs(left[k]));
        return p;
    };
    const double tempo = rig.engine->songTempo() >= 0.1f ? rig.engine->songTempo() : 120.0;
    // A whole note is four beats: at 120 beats per minute 4 * 60 / 120 = 2 s.
    const double whole = 4.0 * 60.0 / tempo;
    EXPECT_GT(peak(0.0, 0.05), 0.1f);
    // The window opens at 0.2 s, to let the released tone die away, and closes 10 ms before the
    // echo is due, so an echo that came early would be caught.
    EXPECT_LT(peak(0.2, whole - 0.01), 1e-4f) << "nothing between the note and its echo";
    EXPECT_GT(peak(whole, whole + 0.05), 0.05f) << "the echo";
}
