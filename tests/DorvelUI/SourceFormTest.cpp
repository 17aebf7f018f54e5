// The source form on the main panel, headless: its real form resource over
// a real engine's instrument. Control events as the engine writes they
// cause, the instrument menu's load list, loading, saving, new and removed
// instruments and zones, the sample editor's actions through a recording
// view, the tick's displays and the keys.
#include "DorvelUI/Shell/AppSettings.h"
#include "DorvelUI/MainPanel/MainPanel.h"
#include "DorvelUI/Source/SourceForm.h"
#include "DorvelUI/Source/SourceViews.h"
#include "DorvelUI/Shell/StandaloneApplication.h"

#include "Engine/Load/EnginePatchFiles.h"
#include "Engine/Model/InstrumentParameters.h"
#include "Engine/Model/ParameterIds.h"
#include "gp/SettingsStore.h"
#include "platform/FileDialogs.h"
#include "platform/UserMessages.h"
#include "support/RegistrySandbox.h"
#include "support/TempDir.h"
#include "support/engine/EngineTestRig.h"
#include "support/engine/EngineTestPeer.h"
#include "vgl/ButtonMenu.h"
#include "vgl/Keys.h"
#include "vgl/Label.h"
#include "vgl/PopupList.h"
#include "vgl/ResourceCache.h"
#include "vgl/Selector.h"
#include "vgl/SubForm.h"
#include "vgl/Switch.h"
#include "vgl/TextEdit.h"
#include "vgl/ValueEdit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

using namespace dorvel;

namespace {

namespace fs = std::filesystem;

struct SourceFormMidi : EngineMidiOutput {
    // The overload with four arguments is dropped, so sent holds just the messages given as three
    // plain bytes.
    void sendMidiEvent(uint8_t, uint8_t, uint8_t, int32_t) noexcept override {}
    void sendMidiEvent(uint8_t status, uint8_t data1, uint8_t data2) override
    {
        sent.push_back({status, data1, data2});
    }
    // Status, first and second data byte, in the order sent.
    std::vector<std::array<uint8_t, 3>> sent;
};

// A sample editor that records what the form tells it.
struct RecordingEditor : SampleEditorView {
    void setEngine(EngineEditor*) override {}
    void setPanel(MainPanel* p) override { panel = p; }
    void setFonts(int32_t ruler, int32_t letters) override { fonts = {ruler, letters}; }
    void setShownLoop(int32_t loop) override { shownLoop = loop; }
    void setMouseDown(bool down) override { mouseDown = down; }
    void setRegion(int32_t s, int32_t e) override { start = s, end = e; }
    void setCurrentSliceStart(int32_t frame) override { sliceStart = frame; }
    // No slice is ever reported as current.
    int32_t currentSlice() const override { return -1; }
    void setLoopMarker(int32_t loop, int32_t s, int32_t e, bool on) override { loopMarker = {loop, s, e, on}; }
    void setGridStep(int32_t frames) override { gridStep = frames; }
    void setViewMode(int32_t mode) override { viewMode = mode; }
    void setSliceEditMode(int32_t mode) override { sliceEditMode = mode; }
    // Off unless a test sets editable, as the audition of a mapped slice does.
    bool slicesEditable() const override { return editable; }
    // Handed out by reference: the form clears and fills the selection in place, and the tests
    // look at the same vector.
    std::vector<int32_t>& sliceSelection() override { return selection; }
    void selectZonesOfSelectedSlices() override { ++zonesOfSlices; }
    // One number tells both kinds of call apart: two forced and one plain call would give 21.
    void syncToCurrentZone(bool force) override { synced += force ? 10 : 1; }
    void resetView() override {}
    void updatePlayCursor() override { ++cursorUpdates; }
    bool isEditingText() const override { return false; }
    void redraw() override { ++redraws; }

    MainPanel* panel = nullptr;
    std::pair<int32_t, int32_t> fonts{};
    int32_t shownLoop = -1;
    bool mouseDown = false;
    // Most start at -1, a value the checked calls do not pass, so a call that never came does not
    // look like one with 0.
    int32_t start = -1, end = -1, sliceStart = -1, gridStep = 0, viewMode = -1, sliceEditMode = -1;
    std::tuple<int32_t, int32_t, int32_t, bool> loopMarker{};
    bool editable = false;
    std::vector<int32_t> selection;
    int zonesOfSlices = 0, synced = 0, cursorUpdates = 0, redraws = 0;
};

// Creates missing parent folders and writes a single letter. That is enough for tests that list
// names, and it serves as a damaged instrument where a test tries to load it.
void touch(const fs::path& file)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
}

// Gives each test an instrument named "Keys" in slot 0 with two zones in two groups, low on keys
// 40 to 50 and high on 60 to 72, shown by a panel attached to the engine's editor. Settings and
// library lie in folders of the fixture's own. The tests rely on these keys, names and indices:
// zone 0 is low and zone 1 is high.
class SourceFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerApplicationKinds();
        // The settings store is created before the content folder is set, so that the test's
        // library stands and is not replaced by a stored one.
        ASSERT_EQ(createSettingsStore("ZVL Gustwhirler"), 1);
        appSettings().contentDir = library.path();
        ASSERT_TRUE(context.open(1, 1));
        low = rig.addZone(0, rig.constantSample(0.5f), 40, 50);
        // The group is added within the call, so high gets a group of its own and changes to group
        // 0 leave it alone.
        high = rig.addZone(rig.addGroup(), rig.constantSample(0.25f), 60, 72);
        rig.instrument->name = String("Keys");
        // Called once zones and name stand, and before the panel is attached to show them.
        rig.publish();
        rig.engine->setMidiOutput(&midi);
        panel.setContext(&context);
        rig.editor->attachEditor(&panel);
        // The form belongs to the panel; the fixture just keeps a pointer to it.
        form = panel.sourceForm();
        ASSERT_NE(form, nullptr);
    }
    void TearDown() override
    {
        // The MIDI recorder is declared after the rig and so destroyed before it; the engine must
        // let go of the pointer first.
        rig.engine->setMidiOutput(nullptr);
        // Closed while the sandbox, the member destroyed last, still exists.
        destroySettingsStore();
    }

    // A wrong id or type is reported with the id. EXPECT is used because a fatal ASSERT cannot
    // stand in a function that returns a value.
    template <class T>
    T* control(int32_t id)
    {
        auto* c = dynamic_cast<T*>(form->controlById(id));
        EXPECT_NE(c, nullptr) << id;
        return c;
    }
    // The control takes the value first and the event repeats it, so the handler finds the same
    // number whether it reads the control or the event. The result is what the form returned, true
    // for a handled event.
    bool commitSelector(int32_t id, float value)
    {
        control<vgl::Selector>(id)->setValue(value);
        vgl::Selector::Change change{0, nullptr, 0, value};
        return form->onControlEvent(id, vgl::kCommit, &change);
    }
    // As for the selector, the value stands both in the field and in the event.
    bool commitField(int32_t id, float value)
    {
        control<vgl::ValueEdit>(id)->setValue(value);
        vgl::ValueEdit::Change change{0, nullptr, value, 1};
        return form->onControlEvent(id, vgl::kCommit, &change);
    }
    // The switch already shows its new state when the event arrives, as after a click. A handler
    // that refuses the change must therefore set it back itself, which the mapping and Global
    // tests look for.
    bool commitSwitch(int32_t id, bool on)
    {
        control<vgl::Switch>(id)->setState(on ? 1 : 0);
        vgl::Switch::Commit commit{0, nullptr, on ? 1u : 0u};
        return form->onControlEvent(id, vgl::kCommit, &commit);
    }
    // Chooses item index of list (the menu's own or one of its submenus).
    bool choose(int32_t id, vgl::PopupList& list, int32_t index)
    {
        auto* menu = control<vgl::ButtonMenu>(id);
        if (&list == &menu->menu())
            menu->setValue(index);
        else
            list.setSelection(index);
        // The choice names the list it was made in, since an index alone would not tell a
        // submenu's item from one of the main list. It travels inside the switch commit, because
        // the menu button reports as a switch does.
        vgl::PopupList::Choice choice{0, nullptr, index, &list};
        vgl::Switch::Commit commit{0, &choice, uint32_t(index)};
        return form->onControlEvent(id, vgl::kCommit, &commit);
    }
    bool chooseItem(int32_t id, int32_t index) { return choose(id, control<vgl::ButtonMenu>(id)->menu(), index); }
    std::vector<std::string> items(const vgl::PopupList& list)
    {
        // Separators are kept as "-" so that positions in the vector equal the item indices used
        // with choose.
        std::vector<std::string> out;
        for (int32_t i = 0; i < list.itemCount(); ++i)
            out.push_back(list.item(i).separator ? "-" : list.item(i).text);
        return out;
    }
    Group& group(int32_t index) { return *rig.instrument->group(index); }
    fs::path instruments() const { return fs::path(library.path()) / "Instruments"; }
    // The rig's instrument saved as an instrument file of the library.
    void saveRigAs(const std::string& relative)
    {
        // The folder must exist before the save, which is given a full path below it.
        fs::create_directories((instruments() / relative).parent_path());
        LocationPath at;
        at.parseNative((instruments() / relative).c_str(), kStyleNative);
        // Zero means saved; otherwise the engine's own error text is added to the failure.
        ASSERT_EQ(rig.editor->patchFiles().savePatch(0, at, kSaveWithSampleFolder), 0)
            << rig.editor->patchFiles().lastError();
    }
    // Sends the timer event directly, so a test decides exactly how many ticks pass.
    void tick() { form->dispatchEvent(vgl::kTimerTickEvent, nullptr); }
    // The modifiers are merged into the key id with a bitwise or, as one number. Press and release
    // use different event types, so each is built in its own branch.
    bool key(uint32_t code, int32_t keyId, int32_t physical, uint32_t modifiers)
    {
        if (code == vgl::kKeyDown) {
            vgl::KeyDownEvent e{int32_t(uint32_t(keyId) | modifiers), physical, true};
            return form->dispatchEvent(code, &e);
        }
        vgl::KeyUpEvent e{int32_t(uint32_t(keyId) | modifiers), physical};
        return form->dispatchEvent(code, &e);
    }

    // Declared first and so destroyed last, after everything that may still use settings.
    RegistrySandbox sandbox;
    TempDir library;
    vgl::ResourceContext context;
    EngineTestRig rig;
    SourceFormMidi midi;
    MainPanel panel;
    SourceForm* form = nullptr;
    Zone* low = nullptr;
    Zone* high = nullptr;
};

} // namespace

// --- The form and its views ---

TEST_F(SourceFormTest, TheFormShowsTheCurrentInstrumentWithItsPlaceholdersOfTheRightSize)
{
    EXPECT_EQ(form->getSize(), (vgl::Point{796, 227}));
    EXPECT_EQ(form->viewMode(), SourceForm::kViewSampler);
    EXPECT_EQ(control<vgl::TextEdit>(SourceForm::kNameField)->text(), "Keys");
    // No test code set a tempo, so 120 is what the engine starts with.
    EXPECT_FLOAT_EQ(control<vgl::ValueEdit>(SourceForm::kTempoField)->value(), 120.0f);
    EXPECT_EQ(control<vgl::Switch>(SourceForm::kSamplerSwitch)->state(), 1u);
    EXPECT_EQ(control<vgl::Switch>(SourceForm::kBeatSwitch)->state(), 0u);
    // The sample editor is there; the Source panels are the panels' own control.
    vgl::Control* editor = form->controlById(SourceForm::kSampleEditorControl);
    auto* panels = control<vgl::SubForm>(SourceForm::kSourcePanelsControl);
    // Fatal, since the size of the inner form is read below.
    ASSERT_NE(panels->inner(), nullptr);
    EXPECT_EQ(editor->rect(), (vgl::Rect{190, 81, 611, 216}));
    // The rectangle is left, top, right, bottom: 739 - 612 = 127 wide and 219 - 55 = 164 high, the
    // size of the inner form, so nothing of it is cut off.
    EXPECT_EQ(panels->rect(), (vgl::Rect{612, 55, 739, 219}));
    EXPECT_EQ(panels->inner()->getSize(), (vgl::Point{127, 164}));
    // The control found by its id and the editor the form talks to must be one object, seen
    // through two interfaces.
    EXPECT_EQ(form->sampleEditor(), dynamic_cast<SampleEditorView*>(editor));
    EXPECT_NE(form->sampleEditor(), nullptr);
    EXPECT_NE(form->sourcePanels(), nullptr);
    // Tempo sync, Global and slice mapping wait for a view that has them.
    for (int32_t id : {SourceForm::kTempoSyncSwitch, SourceForm::kGlobalSwitch, SourceForm::kMapSlicesSwitch})
        EXPECT_FALSE(control<vgl::Switch>(id)->isVisible()) << id;
    EXPECT_FALSE(control<vgl::ValueEdit>(SourceForm::kVoiceField)->isEnabled());
}

TEST_F(SourceFormTest, SwitchingSlotsShowsEachSlotsInstrumentAndAnEmptySlotDisablesTheControls)
{
    // Slot 0 is taken by the rig's instrument, so the first free one is 1.
    const int32_t second = rig.editor->createInstrumentInFreeSlot();
    ASSERT_EQ(second, 1);
    // The name is written into the model before the slot is selected, so the selection alone has
    // to bring it to the field.
    rig.engine->slotInstrument(second)->name = String("Second");
    panel.selectSlot(second);
    EXPECT_EQ(control<vgl::TextEdit>(SourceForm::kNameField)->text(), "Second");
    // It has no zone yet: nothing to edit.
    EXPECT_FALSE(control<vgl::Selector>(SourceForm::kVolumeFader)->isEnabled());
    // Slot 5 was never filled; the form must show placeholders instead of values left from slot 1.
    panel.selectSlot(5);
    panel.refresh(kRefreshAll);
    EXPECT_EQ(control<vgl::TextEdit>(SourceForm::kNameField)->text(), "EMPTY");
    EXPECT_EQ(control<vgl::Label>(SourceForm::kMemoryLabel)->look().text(), "n/a");
    // Going back proves that the empty slot disabled the controls only for as long as it was
    // shown.
    panel.selectSlot(0);
    EXPECT_EQ(control<vgl::TextEdit>(SourceForm::kNameField)->text(), "Keys");
    EXPECT_TRUE(control<vgl::Selector>(SourceForm::kVolumeFader)->isEnabled());
}

TEST_F(SourceFormTest, OnlyCommitsOfControlsWithAnActionAreHandled)
{
    vgl::Switch::Commit commit{0, nullptr, 1};
    // A value change while dragging is no commit: it is reported as unhandled and must not reach
    // the zone.
    EXPECT_FALSE(form->onControlEvent(SourceForm::kRetriggerSwitch, vgl::kValueChanged, &commit));
    EXPECT_EQ(low->mRetriggerInfo.active, 0);
    // No action belongs to this id, so even a commit is passed back as unhandled.
    EXPECT_FALSE(form->onControlEvent(36, vgl::kCommit, &commit));
    // The light is a display, yet its commit counts as handled.
    EXPECT_TRUE(form->onControlEvent(SourceForm::kActivityLight, vgl::kCommit, &commit));
}

// Each control's committed change and what the engine's model holds after.
TEST_F(SourceFormTest, ControlEventsWriteTheirParameters)
{
    // The commit runs first and check then reads the model. The cases share one instrument and run
    // in order, so a later check sees what earlier ones left. The fader's value is cubed after
    // scaling: at 0.5 that is 0.125 times 4, a volume of 0.5. The tune knob spans 24 semitones
    // around its middle, so 0.75 is 6 semitones up, the square root of 2.
    struct Case {
        const char* what;
        std::function<bool()> commit;
        std::function<void()> check;
    } cases[] = {
        {"volume fader", [&] { return commitSelector(SourceForm::kVolumeFader, 0.5f); },
         [&] { EXPECT_NEAR(rig.instrument->masterVolume, std::pow(0.5 * std::exp2(2.0 / 3.0), 3.0), 1e-4); }},
        {"tune knob", [&] { return commitSelector(SourceForm::kTuneKnob, 0.75f); },
         [&] { EXPECT_NEAR(group(0).tune, std::sqrt(2.0), 1e-4); }},
        {"tune field", [&] { return commitField(SourceForm::kTuneField, 0.5f); },
         [&] {
             // An octave down: the knob's lower end.
             EXPECT_NEAR(group(0).tune, 0.5, 1e-4);
             // The field edits the same parameter as the knob, so the knob must follow: -12
             // semitones is position 0.
             EXPECT_NEAR(control<vgl::Selector>(SourceForm::kTuneKnob)->value(), 0.0, 1e-3);
         }},
        {"MIDI channel", [&] { return chooseItem(SourceForm::kMidiChannelMenu, 3); },
         [&] { EXPECT_EQ(rig.instrument->midiChannel, 3); }},
        {"retrigger", [&] { return commitSwitch(SourceForm::kRetriggerSwitch, true); },
         [&] { EXPECT_EQ(low->mRetriggerInfo.active, 1); }},
        {"transport", [&] { return commitSwitch(SourceForm::kTransportSwitch, false); },
         [&] { EXPECT_FALSE(rig.engine->transportRunning()); }},
        {"zone tempo", [&] { return commitField(SourceForm::kZoneTempoField, 95.0f); },
         [&] { EXPECT_FLOAT_EQ(low->origTempo, 95.0f); }},
        {"name", [&] {
             // The field's text and the event carry the same name, as after typing.
             control<vgl::TextEdit>(SourceForm::kNameField)->setText("Felt Piano");
             vgl::TextEdit::Committed committed{0, nullptr, "Felt Piano"};
             return form->onControlEvent(SourceForm::kNameField, vgl::kCommit, &committed);
         },
         [&] { EXPECT_STREQ(rig.instrument->name.c_str(), "Felt Piano"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(c.commit());
        c.check();
    }
}

// Soft takeover learns where the control stands as a position 0..1, also
// when a value field moved the parameter.
TEST_F(SourceFormTest, TheKnobPositionReachesAutomationAsAPositionNotAValue)
{
    // Zero means the entry was made, in slot 0 for the tune, with the target at 0.5 to begin with.
    ASSERT_EQ(rig.editor->editAutomation(0, 0, ParameterId::tune, kAutomationMidiController, 20, 0, 0.0f, 0.5f, 1), 0);
    AutomationEntry* entry = rig.editor->findAutomation(0, 0, 0, kAutomationMidiController, ParameterId::tune);
    ASSERT_NE(entry, nullptr);
    // A tune of an upper fifth: seven semitones of the 24 the knob spans.
    commitField(SourceForm::kTuneField, std::exp2(7.0f / 12.0f));
    // Seven semitones above the middle are 7 + 12 = 19 of 24 steps. The ratio typed into the
    // field, about 1.498, would lie outside the range 0 to 1 that a controller's position is
    // compared with.
    EXPECT_NEAR(entry->targetValue, 19.0f / 24.0f, 1e-4);
    commitSelector(SourceForm::kTuneKnob, 0.25f);
    // A knob already speaks in positions, so its value arrives unchanged.
    EXPECT_NEAR(entry->targetValue, 0.25f, 1e-4);
}

TEST_F(SourceFormTest, TempoKnobAndFieldAgreeAndSetTheEngineTempo)
{
    commitField(SourceForm::kTempoField, 140.0f);
    EXPECT_FLOAT_EQ(rig.engine->songTempo(), 140.0f);
    // The knob runs from 0 to 320 beats per minute, so 140 stands at 0.4375.
    EXPECT_NEAR(control<vgl::Selector>(SourceForm::kTempoKnob)->value(), 140.0f / 320.0f, 1e-5);
    // Half of 320 is 160, and now it is the field that has to follow the knob.
    commitSelector(SourceForm::kTempoKnob, 0.5f);
    EXPECT_FLOAT_EQ(rig.engine->songTempo(), 160.0f);
    EXPECT_FLOAT_EQ(control<vgl::ValueEdit>(SourceForm::kTempoField)->value(), 160.0f);
    // A tempo below the lowest one shown turns into 120 at the next refresh.
    rig.editor->setSongTempo(5.0f);
    panel.refresh(kRefreshAll);
    EXPECT_FLOAT_EQ(rig.engine->songTempo(), 120.0f);
    EXPECT_FLOAT_EQ(control<vgl::ValueEdit>(SourceForm::kTempoField)->value(), 120.0f);
}

TEST_F(SourceFormTest, ViewSwitchesSetTheGroupsPlaybackModeAndTheViewFollowsIt)
{
    // The form starts in the sampler view and that row comes last, so each row is a real change of
    // mode.
    struct Case {
        int32_t control;
        int32_t grainMode;
        int32_t view;
        int32_t lit;
    } cases[] = {
        {SourceForm::kTimeSwitch, kGrainTimeMachine2, SourceForm::kViewTime, SourceForm::kTimeSwitch},
        {SourceForm::kBeatSwitch, kGrainSliceMachine, SourceForm::kViewBeat, SourceForm::kBeatSwitch},
        {SourceForm::kSamplerSwitch, kGrainSampler, SourceForm::kViewSampler, SourceForm::kSamplerSwitch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        EXPECT_TRUE(commitSwitch(c.control, true));
        // The view is derived from the group's mode, so the model is checked before the form.
        EXPECT_EQ(group(0).grain.type, c.grainMode);
        EXPECT_EQ(form->viewMode(), c.view);
        for (int32_t id : {SourceForm::kSamplerSwitch, SourceForm::kBeatSwitch, SourceForm::kTimeSwitch})
            EXPECT_EQ(control<vgl::Switch>(id)->state(), id == c.lit ? 1u : 0u) << id;
        // Global belongs to the slice view alone, while tempo sync is offered in the time view and
        // in the slice view.
        const bool sliceView = c.view == SourceForm::kViewBeat;
        EXPECT_EQ(control<vgl::Switch>(SourceForm::kGlobalSwitch)->isVisible(), sliceView);
        EXPECT_EQ(control<vgl::Switch>(SourceForm::kTempoSyncSwitch)->isVisible(), c.view != SourceForm::kViewSampler);
    }
    // The beat machine sliced the zone it was switched on for.
    EXPECT_TRUE(low->hasSliceMarkers());
}

TEST_F(SourceFormTest, TempoSyncSyncsTheGroupsSpeedAndOffPlaysAtNormalSpeed)
{
    // A synced speed counts note lengths over the zone's sample.
    low->extendGroupTimeRanges(false, true);
    commitSwitch(SourceForm::kTimeSwitch, true);
    ASSERT_EQ(form->viewMode(), SourceForm::kViewTime);
    // Right of the middle the knob plays faster than normal. The speed is moved well away from 1
    // so that the return to normal speed at the end is a visible change.
    commitSelector(SourceForm::kTuneKnob, 0.8f);
    EXPECT_GT(group(0).grain.speed, 1.5f);
    EXPECT_TRUE(commitSwitch(SourceForm::kTempoSyncSwitch, true));
    EXPECT_TRUE(group(0).grain.noteValue_speed.sync);
    // Off, with the zone's loop tempo known: back to the sample's own speed.
    low->origTempo = 100.0f;
    // Switching off does not keep the speed reached by syncing: it goes back to 1, the middle of
    // the knob.
    commitSwitch(SourceForm::kTempoSyncSwitch, false);
    EXPECT_FALSE(group(0).grain.noteValue_speed.sync);
    EXPECT_FLOAT_EQ(group(0).grain.speed, 1.0f);
    EXPECT_NEAR(control<vgl::Selector>(SourceForm::kTuneKnob)->value(), 0.5f, 1e-3);
}

TEST_F(SourceFormTest, EditAllSelectsEveryGroupAndPickingAGroupReturnsToSingleEdit)
{
    EXPECT_TRUE(chooseItem(SourceForm::kEditModeMenu, SourceForm::kEditAll));
    EXPECT_TRUE(form->isEditAll());
    // Edit All marks the groups in the model, not just on the form, so both groups must carry the
    // flag.
    EXPECT_EQ(group(0).selectedForEdit, 1);
    EXPECT_EQ(group(1).selectedForEdit, 1);
    // The group menu lists a group per zone: "1 - ..." and "2 - ...".
    auto& groups = control<vgl::ButtonMenu>(SourceForm::kGroupMenu)->menu();
    // Each of the two zones has an item, so an item's index is a zone index.
    ASSERT_EQ(groups.itemCount(), 2);
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // test for a prefix.
    EXPECT_EQ(groups.item(1).text.rfind("2 - ", 0), 0u);
    EXPECT_TRUE(chooseItem(SourceForm::kGroupMenu, 1));
    // Picking one group ends Edit All, and the flag must be taken from the group no longer edited.
    EXPECT_EQ(form->editMode(), SourceForm::kSingleEdit);
    EXPECT_EQ(panel.currentGroup(), 1);
    EXPECT_EQ(panel.currentZone(), 1);
    EXPECT_EQ(group(0).selectedForEdit, 0);
    EXPECT_EQ(group(1).selectedForEdit, 1);
    EXPECT_EQ(groups.item(1).check, vgl::PopupItem::kChecked);
}

TEST_F(SourceFormTest, TheGroupMenuMarksTheSourceZonesGroupAndShowsItsOwnItem)
{
    // Goes into group 1 beside high, so zones 1 and 2 share a group while zone 0 has its own.
    Zone* third = rig.addZone(1, rig.constantSample(0.1f), 80, 90);
    ASSERT_NE(third, nullptr);
    panel.selectZone(2);
    panel.refresh(kRefreshAll);
    auto* menu = control<vgl::ButtonMenu>(SourceForm::kGroupMenu);
    ASSERT_EQ(menu->menu().itemCount(), 3);
    // The marks follow the group, so both zones of group 1 are checked although one of them alone
    // is current.
    const int32_t checks[] = {vgl::PopupItem::kUnchecked, vgl::PopupItem::kChecked, vgl::PopupItem::kChecked};
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(menu->menu().item(i).check, checks[i]) << i;
    // The state is the zone's index counted from 0, and the text counts from 1: index 2 reads "3 -
    // ".
    EXPECT_EQ(menu->state(), 2u);
    EXPECT_EQ(menu->look().text().rfind("3 - ", 0), 0u);
}

TEST_F(SourceFormTest, TypingANameWithoutAnInstrumentMakesOneInAFreeSlot)
{
    panel.selectSlot(2);
    // An empty slot counts as no current slot, even though it was just selected.
    ASSERT_EQ(panel.currentSlot(), -1);
    control<vgl::TextEdit>(SourceForm::kNameField)->setText("Strings");
    vgl::TextEdit::Committed committed{0, nullptr, "Strings"};
    form->onControlEvent(SourceForm::kNameField, vgl::kCommit, &committed);
    // The instrument goes into the first free slot, 1, and not into the empty slot 2 that was
    // selected.
    ASSERT_EQ(panel.currentSlot(), 1);
    EXPECT_STREQ(rig.engine->slotInstrument(1)->name.c_str(), "Strings");
}

TEST_F(SourceFormTest, PlayAuditionsTheZoneAndItsReleaseStopsTheWholeKeyRange)
{
    EXPECT_TRUE(commitSwitch(SourceForm::kPlaySwitch, true));
    // The note is only queued by the switch; a rendered block lets the engine start its voice.
    rig.driver->renderFrames(512);
    EXPECT_EQ(EngineTestPeer::countVoices(*rig.engine, 0), 1);
    commitSwitch(SourceForm::kPlaySwitch, false);
    ASSERT_FALSE(midi.sent.empty());
    // The audition starts at the zone's lowest key, 40, with velocity 100.
    EXPECT_EQ(midi.sent.front(), (std::array<uint8_t, 3>{0x90, 40, 100}));
    // Note-offs for keys 40 to 50.
    size_t offs = 0;
    // The lower four bits of the status byte are the channel and are masked off.
    for (const auto& m : midi.sent)
        offs += (m[0] & 0xf0) == 0x80 ? 1 : 0;
    // Both ends count: 50 - 40 + 1 = 11.
    EXPECT_EQ(offs, 11u);
}

TEST_F(SourceFormTest, GlobalAsksBeforeRemovingTheSliceMappingAndCancelKeepsIt)
{
    commitSwitch(SourceForm::kBeatSwitch, true);
    ASSERT_EQ(rig.editor->recomputeZoneSlices(0, 0, 4), 1);
    EngineEditor::SliceConversion how;
    // Key 80 lies above both zones of the rig.
    how.baseKey = 80;
    ASSERT_GT(rig.editor->convertSlicesToZones(0, 0, how), 0);
    // What the mapping dialog leaves: the group plays its slices from zones.
    group(0).grain.sliceAutoPlay = 0;
    // Taken after the conversion, as the number a cancelled question must leave.
    const int32_t zonesMapped = rig.instrument->numZones;
    panel.refresh(kRefreshAll);
    ASSERT_EQ(form->viewMode(), SourceForm::kViewMappedSlices);
    {
        // Lives in its own block, so its scripted answer and its record are gone before the next
        // question.
        platform::ScriptedUserMessages answers({"Cancel"});
        commitSwitch(SourceForm::kGlobalSwitch, true);
        ASSERT_EQ(answers.shown().size(), 1u);
        EXPECT_NE(answers.shown()[0].text.find("Going back to Global Edit Mode"), std::string::npos);
    }
    // The user's click had already turned the switch on, so cancelling has to turn it off again.
    EXPECT_EQ(control<vgl::Switch>(SourceForm::kGlobalSwitch)->state(), 0u);
    EXPECT_EQ(rig.instrument->numZones, zonesMapped);
    {
        platform::ScriptedUserMessages answers({"OK"});
        commitSwitch(SourceForm::kGlobalSwitch, true);
    }
    // The zones made from the slices are gone and the rig's own two remain.
    EXPECT_EQ(rig.instrument->numZones, 2);
}

TEST_F(SourceFormTest, MappingSlicesWithoutTheMappingDialogTurnsTheSwitchOffAgain)
{
    commitSwitch(SourceForm::kBeatSwitch, true);
    commitSwitch(SourceForm::kMapSlicesSwitch, true);
    // The switch must not claim a mapping that never took place.
    EXPECT_EQ(control<vgl::Switch>(SourceForm::kMapSlicesSwitch)->state(), 0u);
    EXPECT_EQ(rig.instrument->numZones, 2);
}

// --- The instrument menu, load, save, new and remove ---

TEST_F(SourceFormTest, TheLoadListHasTheInstrumentFoldersAndFilesSortedWithoutCase)
{
    // The names mix case, include a prefix pair (A and a1), a file of another type and files
    // several folders down.
    for (const char* file : {"b.qzi", "A.QZI", "a1.qzi", "notes.txt", "Deep/x/y/Pad.qzi", "Deep/x/y/Bass.qzi"})
        touch(instruments() / file);
    // A folder that leads to no instrument at any depth must not appear.
    fs::create_directories(instruments() / "Empty" / "inner");
    touch(instruments() / "Empty" / "inner" / "readme.txt");
    // The menu is read from disk on request, so files made after SetUp show up only after this
    // call.
    form->rebuildInstrumentMenu();
    auto& menu = control<vgl::ButtonMenu>(SourceForm::kInstrumentMenu)->menu();
    // Folders come before files, both in order without regard to case, and the files are listed
    // without their extension.
    EXPECT_EQ(items(menu), (std::vector<std::string>{"Delete Instrument", "Save Instrument", "-", "Deep", "A", "a1",
                                                     "b"}));
    // A chain of submenus leads to the files three levels down.
    const vgl::PopupList* x = menu.submenu(3);
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(items(*x), std::vector<std::string>{"x"});
    const vgl::PopupList* y = x->submenu(0);
    ASSERT_NE(y, nullptr);
    ASSERT_EQ(items(*y), std::vector<std::string>{"y"});
    // Tested for null before it is dereferenced in the comparison below.
    ASSERT_NE(y->submenu(0), nullptr);
    EXPECT_EQ(items(*y->submenu(0)), (std::vector<std::string>{"Bass", "Pad"}));
    // Without a library folder only the commands remain.
    appSettings().contentDir = AppSettings::kContentDirNotSet;
    // The rebuild refills the same list, so the reference taken above still shows the current
    // items.
    form->rebuildInstrumentMenu();
    EXPECT_EQ(items(menu), (std::vector<std::string>{"Delete Instrument", "Save Instrument", "-"}));
}

TEST_F(SourceFormTest, ALinkBackUpTheLibraryIsNotFollowedRound)
{
    touch(instruments() / "Pads" / "Warm.qzi");
    // This link points at the folder above its own, so following it would lead from Pads to back
    // to Pads without end.
    fs::create_directory_symlink(instruments(), instruments() / "Pads" / "back");
    fs::create_directory_symlink(instruments(), instruments() / "again");
    form->rebuildInstrumentMenu();
    auto& menu = control<vgl::ButtonMenu>(SourceForm::kInstrumentMenu)->menu();
    // Neither link gets an item: the one inside Pads and the one beside it both lead to a folder
    // already being read.
    EXPECT_EQ(items(menu), (std::vector<std::string>{"Delete Instrument", "Save Instrument", "-", "Pads"}));
    ASSERT_NE(menu.submenu(3), nullptr);
    EXPECT_EQ(items(*menu.submenu(3)), std::vector<std::string>{"Warm"});
    LocationPath folder;
    // The trailing slash marks the path as a folder instead of a file.
    folder.parseNative((instruments().string() + "/").c_str(), kStyleNative);
    // With no list to fill, the scan only answers whether the folder holds any instrument.
    EXPECT_TRUE(SourceForm::scanInstrumentFolder(folder, nullptr));
    folder.parseNative((library.path() + "/nothing/").c_str(), kStyleNative);
    EXPECT_FALSE(SourceForm::scanInstrumentFolder(folder, nullptr));
}

TEST_F(SourceFormTest, LoadingIntoAnEmptySlotAsksNothing)
{
    saveRigAs("Lead.qzi");
    form->rebuildInstrumentMenu();
    // The slot is emptied after the save, so the file is the one place the instrument still
    // exists.
    ASSERT_EQ(rig.editor->clearInstrumentSlot(0), 0);
    panel.selectSlot(0);
    // No answers are prepared, and shown() must stay empty: there is nothing in the slot that
    // could be lost.
    platform::ScriptedUserMessages answers;
    // Items 0 to 2 are the two commands and the separator, so the first file is item 3.
    EXPECT_TRUE(chooseItem(SourceForm::kInstrumentMenu, 3));
    EXPECT_TRUE(answers.shown().empty());
    ASSERT_NE(rig.engine->slotInstrument(0), nullptr);
    // The instrument was called "Keys" when it was saved; the name it loads with is the file's.
    EXPECT_STREQ(rig.engine->slotInstrument(0)->name.c_str(), "Lead");
    EXPECT_EQ(rig.engine->slotInstrument(0)->midiChannel, 1);
    EXPECT_EQ(panel.currentSlot(), 0);
}

TEST(SourceFormNames, NamesCompareIgnoringCaseWithPrefixesFirst)
{
    const std::string a = "A", a1 = "a1", b = "b", bee = "B";
    // Pointers are used because a missing name is a legal input: it sorts before any name and
    // equals another missing one.
    struct Case {
        const std::string* left;
        const std::string* right;
        int32_t order;
    } cases[] = {{&a, &a1, -1}, {&a1, &b, -1}, {&b, &bee, 0}, {&bee, &a, 1}, {nullptr, &a, -1}, {&a, nullptr, 1},
                 {nullptr, nullptr, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(SourceForm::compareNamesNoCase(c.left, c.right), c.order)
            << (c.left ? *c.left : "null") << " " << (c.right ? *c.right : "null");
}

TEST_F(SourceFormTest, SavingNamesTheInstrumentAfterTheFileAndTheSavedFileLoadsBackEqual)
{
    platform::ScriptedFileDialogs dialogs;
    // From here to the end of the test file dialogs go to the scripted ones, so the scope must
    // exist before the menu is used.
    platform::FileDialogProviderScope scope(dialogs);
    fs::create_directories(instruments() / "Keys");
    const std::string file = (instruments() / "Keys" / "Bass 2.qzi").string();
    // The path is queued before the menu item is chosen, since the dialog is answered within that
    // call.
    dialogs.answerPath(file);
    EXPECT_TRUE(chooseItem(SourceForm::kInstrumentMenu, SourceForm::kSaveInstrumentItem));
    ASSERT_EQ(dialogs.fileRequests.size(), 1u);
    EXPECT_EQ(dialogs.fileRequests[0].title, "Save Instrument");
    // The name proposed is the instrument's current one, and the folder is the library's.
    EXPECT_EQ(dialogs.fileRequests[0].fileName, "Keys");
    EXPECT_EQ(dialogs.fileRequests[0].initialFolder, instruments().string() + "/");
    ASSERT_TRUE(fs::exists(file));
    // The instrument takes the file's name without the extension.
    EXPECT_STREQ(rig.instrument->name.c_str(), "Bass 2");
    // The folder of the saved file, not the library's root, is remembered for the next dialog.
    EXPECT_EQ(std::string(lastLoadSavePath().toNativeText().c_str()), (instruments() / "Keys").string() + "/");
    // The menu lists the new file at once.
    auto& menu = control<vgl::ButtonMenu>(SourceForm::kInstrumentMenu)->menu();
    ASSERT_EQ(items(menu).back(), "Keys");
    // The folder's name and the instrument's old name are both "Keys"; this is the submenu of the
    // folder that now holds the file.
    vgl::PopupList* keys = menu.submenu(menu.itemCount() - 1);
    ASSERT_NE(keys, nullptr);
    ASSERT_EQ(items(*keys), std::vector<std::string>{"Bass 2"});

    // Loading it back from the menu replaces slot 0; just saved, it has no
    // changes to lose, so nothing is asked.
    platform::ScriptedUserMessages answers({"OK"});
    EXPECT_TRUE(choose(SourceForm::kInstrumentMenu, *keys, 0));
    EXPECT_TRUE(answers.shown().empty());
    // Fetched anew, because loading put another object into the slot and rig.instrument no longer
    // stands for it.
    Instrument* loaded = rig.engine->slotInstrument(0);
    ASSERT_NE(loaded, nullptr);
    EXPECT_STREQ(loaded->name.c_str(), "Bass 2");
    ASSERT_EQ(loaded->numZones, 2);
    EXPECT_EQ(loaded->zone(0)->lowKey, 40);
    EXPECT_EQ(loaded->zone(0)->highKey, 50);
    EXPECT_EQ(loaded->zone(1)->lowKey, 60);
    EXPECT_EQ(loaded->numGroups, 2);
    // The loaded instrument listens on the first channel, and plays.
    EXPECT_EQ(loaded->midiChannel, 1);
    EXPECT_EQ(panel.currentSlot(), 0);
    EXPECT_EQ(control<vgl::TextEdit>(SourceForm::kNameField)->text(), "Bass 2");

    // As loaded (its channel set by the form) it is not asked about either;
    // once edited, it is.
    EXPECT_TRUE(choose(SourceForm::kInstrumentMenu, *keys, 0));
    EXPECT_TRUE(answers.shown().empty());
    // Marks the slot as edited without changing a value, which is enough for the form to ask.
    rig.editor->markSlotDirty(0);
    EXPECT_TRUE(choose(SourceForm::kInstrumentMenu, *keys, 0));
    ASSERT_EQ(answers.shown().size(), 1u);
    EXPECT_EQ(answers.shown()[0].text, "Discard changes to your current instrument?");
}

TEST_F(SourceFormTest, CancelledQuestionsAndDialogsChangeNothingAndFailuresAreReported)
{
    // The file holds one letter, so it can be listed but not loaded.
    touch(instruments() / "Broken.qzi");
    form->rebuildInstrumentMenu();
    // An edited instrument: loading another asks first.
    rig.editor->markSlotDirty(0);
    {
        platform::ScriptedUserMessages answers({"Cancel"});
        chooseItem(SourceForm::kInstrumentMenu, 3);
        // The same pointer, not just an equal name: the instrument was never taken out of its
        // slot.
        EXPECT_EQ(rig.engine->slotInstrument(0), rig.instrument);
    }
    {
        // A damaged file: the user hears why, and the instrument stays.
        platform::ScriptedUserMessages answers({"OK", "OK"});
        chooseItem(SourceForm::kInstrumentMenu, 3);
        ASSERT_EQ(answers.shown().size(), 2u);
        EXPECT_EQ(rig.engine->slotInstrument(0), rig.instrument);
    }
    platform::ScriptedFileDialogs dialogs;
    platform::FileDialogProviderScope scope(dialogs);
    dialogs.answerCancelled();
    // A cancelled dialog counts as not saved, and the instrument is not renamed.
    EXPECT_FALSE(form->saveInstrument(0));
    EXPECT_STREQ(rig.instrument->name.c_str(), "Keys");
    // A file cannot be a folder.
    touch(instruments() / "plain");
    // The name "plain" already belongs to a file, so no folder can be made there and the save must
    // fail.
    dialogs.answerPath((instruments() / "plain" / "Lead.qzi").string());
    platform::ScriptedUserMessages answers({"OK"});
    EXPECT_FALSE(form->saveInstrument(0));
    ASSERT_EQ(answers.shown().size(), 1u);
    EXPECT_EQ(answers.shown()[0].text, "could not save patch!");
    // The new name "Lead" is taken over only after a successful save.
    EXPECT_STREQ(rig.instrument->name.c_str(), "Keys");
    // The engine was resumed: a note still sounds.
    EngineTestPeer::queueGuiMidi(*rig.engine, 0x90, 45, 100);
    // Key 45 lies in the range of the low zone, so exactly one voice must start.
    rig.driver->renderFrames(512);
    EXPECT_EQ(EngineTestPeer::countVoices(*rig.engine, 0), 1);
}

TEST_F(SourceFormTest, DeleteInstrumentAsksAndLeavesOneEmptyNewInstrument)
{
    {
        platform::ScriptedUserMessages answers({"Cancel"});
        chooseItem(SourceForm::kInstrumentMenu, SourceForm::kDeleteInstrumentItem);
        ASSERT_EQ(answers.shown().size(), 1u);
        EXPECT_EQ(answers.shown()[0].text, "New Instrument?");
        EXPECT_EQ(rig.engine->slotInstrument(0), rig.instrument);
        // A question that was cancelled must not leave the panel inactive.
        EXPECT_FALSE(panel.isInactive());
    }
    platform::ScriptedUserMessages answers({"OK"});
    chooseItem(SourceForm::kInstrumentMenu, SourceForm::kDeleteInstrumentItem);
    // The old instrument was replaced, so the slot is read again and rig.instrument is not used
    // from here on.
    Instrument* fresh = rig.engine->slotInstrument(0);
    ASSERT_NE(fresh, nullptr);
    EXPECT_STREQ(fresh->name.c_str(), "New Instrument");
    EXPECT_EQ(fresh->numZones, 0);
    EXPECT_EQ(panel.currentSlot(), 0);
    EXPECT_FALSE(panel.isInactive());
    // An empty slot has nothing to delete.
    panel.selectSlot(4);
    chooseItem(SourceForm::kInstrumentMenu, SourceForm::kDeleteInstrumentItem);
    // The count still stands at the one question asked above.
    EXPECT_EQ(answers.shown().size(), 1u);
}

TEST_F(SourceFormTest, RemovingAZoneTakesItsMappedSlicesAndGroupAndTheLastEmptiesTheSlot)
{
    // Zone 1, high, is cut into 3 slices, and the conversion adds a zone for each: 2 + 3 = 5.
    ASSERT_EQ(rig.editor->recomputeZoneSlices(0, 1, 3), 1);
    EngineEditor::SliceConversion how;
    how.baseKey = 90;
    ASSERT_EQ(rig.editor->convertSlicesToZones(0, 1, how), 3);
    ASSERT_EQ(rig.instrument->numZones, 5);
    const int32_t groups = rig.instrument->numGroups;
    // The form removes the zone named here, so it is set to the zone that was sliced.
    panel.setContextZone(1);
    {
        platform::ScriptedUserMessages answers({"OK"});
        form->removeContextZone();
        ASSERT_EQ(answers.shown().size(), 1u);
        EXPECT_EQ(answers.shown()[0].text, "Warning: Current Zone has 3 mapped slices. Remove Zone?");
    }
    // Of five zones the source and its three slices go, which leaves one.
    ASSERT_EQ(rig.instrument->numZones, 1);
    EXPECT_EQ(rig.instrument->zone(0), low);
    EXPECT_LT(rig.instrument->numGroups, groups);
    // The zone is gone, so its index must not linger; the next removal falls back to the current
    // zone.
    EXPECT_EQ(panel.contextZone(), -1);
    platform::ScriptedUserMessages answers({"OK"});
    form->removeContextZone();
    ASSERT_EQ(answers.shown().size(), 1u);
    EXPECT_EQ(answers.shown()[0].text, "Remove current Zone?");
    // An instrument without zones is not kept: removing the last one frees the slot and leaves no
    // current slot.
    EXPECT_EQ(rig.engine->slotInstrument(0), nullptr);
    EXPECT_EQ(panel.currentSlot(), -1);
}

// --- The tick ---

TEST(SourceFormDisplays, TheMemoryDisplaySwitchesUnitsAtItsLimits)
{
    // The units change below a full unit: 5000 bytes are 5000 / 1024 = 4.88 kB, and 512000 are
    // 512000 / 1048576 = 0.49 MB. One byte less, 511999, is still shown in kB and rounds to
    // 500.00.
    struct Case {
        uint32_t bytes;
        const char* text;
    } cases[] = {{0, "0 B"}, {4999, "4999 B"}, {5000, "4.88 kB"}, {511999, "500.00 kB"}, {512000, "0.49 MB"}};
    for (const Case& c : cases)
        EXPECT_EQ(SourceForm::memoryText(c.bytes), c.text) << c.bytes;
    // The meter maps a level from 0 to 1 onto 0 to 256.
    EXPECT_EQ(SourceForm::meterLevel(1.0f), 256);
    EXPECT_EQ(SourceForm::meterLevel(0.0f), 0);
}

TEST_F(SourceFormTest, TheTickShowsMemoryVoicesActivityAndDecayingMeters)
{
    tick();
    // Compared through the same text function, so the test does not depend on how large the rig's
    // samples are.
    const uint32_t bytes = rig.instrument->sumSampleSizes(false);
    EXPECT_EQ(control<vgl::Label>(SourceForm::kMemoryLabel)->look().text(), SourceForm::memoryText(bytes));
    // Plays the low zone, whose sample is constantly 0.5, the very peak the meter must hold.
    EngineTestPeer::queueGuiMidi(*rig.engine, 0x90, 45, 100);
    rig.driver->renderFrames(512);
    // Comes before the tick, because the light changes only when a tick looks at the signal.
    form->signalActivity();
    tick();
    EXPECT_FLOAT_EQ(control<vgl::ValueEdit>(SourceForm::kVoiceField)->value(), 1.0f);
    EXPECT_NEAR(form->heldPeak(0), 0.5f, 1e-3);
    // The light holds two ticks after the activity.
    std::vector<uint32_t> light;
    // The state is read before each further tick, so the first entry belongs to the tick above and
    // the next two are the holding time.
    for (int i = 0; i < 4; ++i) {
        light.push_back(control<vgl::Switch>(SourceForm::kActivityLight)->state());
        tick();
    }
    EXPECT_EQ(light, (std::vector<uint32_t>{1, 1, 1, 0}));
    // Silence: the held level falls by a quarter per tick.
    EngineTestPeer::queueGuiMidi(*rig.engine, 0x80, 45, 0);
    // Half a second gives the released voice time to fall silent, so that no new peak lifts the
    // held level.
    rig.driver->renderFrames(44100 / 2);
    const float held = form->heldPeak(0);
    tick();
    // One tick multiplies the level by 0.75: from 0.5 it would fall to 0.375.
    EXPECT_NEAR(form->heldPeak(0), held * 0.75f, 1e-6);
}

TEST_F(SourceFormTest, TheLogoGlowsOnceWhenThePointerComesNear)
{
    tick();
    EXPECT_LT(form->logoGlow(), 0.0f); // resting
    // A position near the logo; the move itself starts the glow and the ticks carry it on.
    vgl::MouseMoveEvent move{60, 20, 0};
    form->routeMouseEvent(vgl::kMouseMove, &move);
    std::vector<float> shown;
    auto* logo = control<vgl::Selector>(SourceForm::kLogo);
    EXPECT_FALSE(logo->isEnabled());
    // The limit of 40 ticks ends the loop even if the glow never did, and the check after it would
    // then fail.
    for (int i = 0; i < 40 && form->logoGlow() >= 0.0f; ++i) {
        tick();
        shown.push_back(logo->value());
    }
    EXPECT_LT(form->logoGlow(), 0.0f);
    // The glow must reach full brightness once and end dark, whatever the number of ticks between.
    EXPECT_FLOAT_EQ(*std::max_element(shown.begin(), shown.end()), 1.0f);
    EXPECT_FLOAT_EQ(shown.back(), 0.0f);
    EXPECT_NEAR(shown[1], 0.075f, 1e-6);
}

// --- The sample editor ---

TEST_F(SourceFormTest, TheSampleEditorGetsTheZoneAndItsActionsEditTheZone)
{
    RecordingEditor editor;
    // Replaces the form's own editor, and the form passes its fonts and panel to the new one at
    // once.
    form->setSampleEditor(&editor);
    EXPECT_EQ(editor.fonts, (std::pair<int32_t, int32_t>{13, 14}));
    EXPECT_EQ(editor.panel, &panel);
    form->updateSampleEditor();
    EXPECT_EQ(editor.start, 0);
    EXPECT_EQ(editor.end, 44100);
    // Four beats of half a second at 44100 frames per second: 4 x 22050 = 88200.
    EXPECT_EQ(editor.gridStep, 88200); // a bar at 120 beats per minute
    EXPECT_EQ(rig.instrument->shownZoneIdx, 0);

    // Builds an action as the sample editor would send it; loop is -1 for actions that concern no
    // loop.
    auto act = [&](int32_t code, int32_t loop, int32_t v1, int32_t v2) {
        SampleEditorAction action;
        action.code = code;
        action.loop = loop;
        action.value1 = v1;
        action.value2 = v2;
        form->onSampleEditorAction(action);
    };
    // The two values are start and end, while the loop stores a length: 3000 - 1000 = 2000.
    act(7, 0, 1000, 3000); // a new loop over a range
    EXPECT_EQ(low->loops[0].loopStart, 1000);
    EXPECT_EQ(low->loops[0].loopLength, 2000);
    EXPECT_EQ(low->loops[0].mode, kLoopUntilEnd);
    // Moves the end alone: the start stays at 1000, so the length becomes 5000 - 1000 = 4000.
    act(4, 0, 0, 5000);
    EXPECT_EQ(low->loops[0].loopLength, 4000);
    act(9, -1, 500, 0);
    EXPECT_EQ(low->sampleStart, 500);
    act(12, -1, 40000, 0);
    // The zone stores its end as an offset from the sample's end, here -4100, and not as a frame.
    EXPECT_EQ(low->sampleEnd, 40000 - 44100);
    // 44100 frames at 120 beats per minute are 48 clocks.
    act(19, -1, 44100, 0);
    // One second at 120 is 2 quarters, and MIDI counts 24 clocks to each.
    EXPECT_EQ(low->mRetriggerInfo.clockCount, 48);

    ASSERT_EQ(rig.editor->recomputeZoneSlices(0, 0, 4), 1);
    const int32_t markers = low->sliceMarkers.count();
    // Given out of order on purpose: removing marker 1 first would move marker 2 down, so the
    // result must not depend on the order of the list.
    editor.selection = {2, 1};
    act(16, -1, 0, 0);
    EXPECT_EQ(low->sliceMarkers.count(), markers - 2);
    // The indices chosen no longer name the same markers, so the selection must be emptied.
    EXPECT_TRUE(editor.selection.empty());
    // The recorder is a local and dies before the fixture's form, which must not keep pointing to
    // it.
    form->setSampleEditor(nullptr);
}

TEST_F(SourceFormTest, SelectAllSlicesSelectsEachSliceOnceHoweverOftenItIsUsed)
{
    RecordingEditor editor;
    form->setSampleEditor(&editor);
    ASSERT_EQ(rig.editor->recomputeZoneSlices(0, 0, 5), 1);
    // Collects what should be selected: the markers except those that only mark the bounds of the
    // region.
    std::vector<int32_t> every;
    for (int32_t i = 0; i < low->sliceMarkers.count(); ++i)
        if ((low->sliceMarkers.flags(i) & SliceMarkerList::kRegionBoundFlag) == 0)
            every.push_back(i);
    ASSERT_FALSE(every.empty());
    // One slice is selected already, which would appear twice if the form just added to the list.
    editor.selection = {every.back()};
    for (int use = 0; use < 2; ++use) {
        form->selectAllSlices(0, 0);
        EXPECT_EQ(editor.selection, every) << "use " << use;
    }
    // The matching zones are selected anew on each use, even when the slices chosen stay the same.
    EXPECT_EQ(editor.zonesOfSlices, 2);
    form->setSampleEditor(nullptr);
}

// --- Keys ---

TEST(SourceFormKeys, ComputerKeysPlayTwoOctavesAndModifiersMoveThem)
{
    // Z plays 36. Shift lifts it by 24 to 60, and Ctrl with Shift lowers it by 24 to 12. Ctrl
    // alone gives -1, as do keys that have no note.
    struct Case {
        int32_t key;
        uint32_t modifiers;
        int32_t note;
    } cases[] = {{'Z', 0, 36}, {'Z', vgl::kModShift, 60}, {'Z', vgl::kModShift | vgl::kModCtrl, 12},
                 {'Z', vgl::kModCtrl, -1}, {'Q', 0, 48}, {8, 0, 67}, {17, 0, 52}, {'A', 0, -1}, {'1', 0, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(SourceForm::computerKeyNote(c.key, c.modifiers), c.note) << c.key << " " << c.modifiers;
}

TEST_F(SourceFormTest, AComputerKeysReleaseStopsItsNoteAfterShiftWasLetGo)
{
    // Pressed with Shift the key plays 60 instead of 36. The release comes without Shift, so the
    // form must remember the note it started; working it out again would stop 36 and leave 60
    // sounding.
    key(vgl::kKeyDown, 'Z', 'Z', vgl::kModShift);
    key(vgl::kKeyUp, 'Z', 'Z', 0);
    ASSERT_EQ(midi.sent.size(), 2u);
    EXPECT_EQ(midi.sent[0], (std::array<uint8_t, 3>{0x90, 60, 100}));
    EXPECT_EQ(midi.sent[1], (std::array<uint8_t, 3>{0x80, 60, 0}));
    // Ctrl with Shift reaches below the keys the keyboard shows.
    key(vgl::kKeyDown, 'X', 'X', vgl::kModShift | vgl::kModCtrl);
    key(vgl::kKeyUp, 'X', 'X', vgl::kModShift | vgl::kModCtrl);
    ASSERT_EQ(midi.sent.size(), 4u);
    // Two semitones above the 12 that Z gives with the same modifiers.
    EXPECT_EQ(midi.sent[2], (std::array<uint8_t, 3>{0x90, 14, 100}));
    EXPECT_EQ(midi.sent[3], (std::array<uint8_t, 3>{0x80, 14, 0}));
    // Nothing plays while the name is being typed.
    ASSERT_TRUE(control<vgl::TextEdit>(SourceForm::kNameField)->beginEditAt({260, 65}));
    // Makes sure the field really is being edited; otherwise the silence below would prove
    // nothing.
    ASSERT_TRUE(form->isEditing());
    key(vgl::kKeyDown, 'Z', 'Z', 0);
    // The count has not moved from the four messages before.
    EXPECT_EQ(midi.sent.size(), 4u);
}

TEST_F(SourceFormTest, ArrowsStepZonesSpaceTogglesTheTransportAndDeleteRemovesTheZoneShown)
{
    EXPECT_TRUE(key(vgl::kKeyDown, vgl::kKeyArrowRight, -1, 0));
    // The step goes from zone 0 to zone 1, which is the zone that Delete has to remove below.
    EXPECT_EQ(panel.currentZone(), 1);
    // Read beforehand, so the test does not depend on whether the transport starts out running.
    const bool running = rig.engine->transportRunning();
    EXPECT_TRUE(key(vgl::kKeyDown, vgl::kKeySpace, 57, 0));
    EXPECT_NE(rig.engine->transportRunning(), running);
    EXPECT_EQ(control<vgl::Switch>(SourceForm::kTransportSwitch)->state() != 0, !running);
    // The zone clicked last on the keyboard is not the one removed.
    panel.setContextZone(0);
    platform::ScriptedUserMessages answers({"OK"});
    key(vgl::kKeyDown, vgl::kKeyDelete, 83, 0);
    ASSERT_EQ(rig.instrument->numZones, 1);
    // What remains is low, the zone clicked last: Delete took high, the one shown.
    EXPECT_EQ(rig.instrument->zone(0), low);
}

TEST_F(SourceFormTest, AuditioningASliceOfAMappedZonePlaysItsZoneAndSelectsIt)
{
    ASSERT_EQ(rig.editor->recomputeZoneSlices(0, 0, 4), 1);
    EngineEditor::SliceConversion how;
    how.baseKey = 80;
    ASSERT_EQ(rig.editor->convertSlicesToZones(0, 0, how), 4);
    Zone* slice = nullptr;
    // Finds the zone by the slice it was made from. Slice 1 of a mapping from key 80 lies on key
    // 81.
    for (int32_t i = 0; i < rig.instrument->numZones; ++i)
        if (rig.instrument->zone(i)->sourceZoneSliceIdx == 1)
            slice = rig.instrument->zone(i);
    ASSERT_NE(slice, nullptr);
    // Kept to compare at the end, since the audition changes it for as long as it lasts.
    const uint8_t sequencerOnly = slice->group->startCriteria[0].sequencerOnly;
    RecordingEditor editor;
    // Set before the action, as the form asks the editor whether its slices can be edited.
    editor.editable = true;
    form->setSampleEditor(&editor);
    SampleEditorAction action;
    // For this action value1 is the slice and value2 tells the start (1) from the end (0).
    action.code = 18;
    action.value1 = 1;
    action.value2 = 1;
    form->onSampleEditorAction(action);
    // The slice plays alone on the top key while it is auditioned.
    ASSERT_FALSE(midi.sent.empty());
    EXPECT_EQ(midi.sent.back(), (std::array<uint8_t, 3>{0x90, 127, 100}));
    EXPECT_EQ(rig.instrument->zone(panel.currentZone()), slice);
    // The zone is moved in the model itself, so the end of the audition has to undo this.
    EXPECT_EQ(slice->lowKey, 127);
    EXPECT_EQ(slice->group->startCriteria[0].sequencerOnly, 0);
    // Its end gives the zone its own key and start criterion back.
    action.value2 = 0;
    // Another zone is chosen while the note is held, so the end must find the auditioned zone on
    // its own and not take the current one.
    panel.selectZone(0);
    form->onSampleEditorAction(action);
    EXPECT_EQ(midi.sent.back(), (std::array<uint8_t, 3>{0x80, 127, 0}));
    // Root, low and high key are checked singly, since a partial return would leave the slice on a
    // wrong key or at a wrong pitch.
    EXPECT_EQ(slice->rootKey, 81);
    EXPECT_EQ(slice->lowKey, 81);
    EXPECT_EQ(slice->highKey, 81);
    EXPECT_EQ(rig.instrument->zone(panel.currentZone()), slice);
    EXPECT_EQ(slice->group->startCriteria[0].sequencerOnly, sequencerOnly);
    // Detached before the local recorder is destroyed.
    form->setSampleEditor(nullptr);
}

// The dying child runs no destructors: it makes only what the form needs and
// no folder, so that nothing of it is left behind.
TEST(SourceFormDeathTest, AFormResourceWithoutTheSourceFormsControlsIsAFatalErrorNamingIt)
{
    // In this style the child starts the test program anew and runs this test alone, instead of
    // going on in a fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement must end the child process, and its error output must match the text given
    // last. The form loaded has other controls, so binding stops at the first one missing.
    EXPECT_DEATH(
        {
            registerApplicationKinds();
            vgl::ResourceContext context;
            context.open(1, 1);
            SourceForm damaged;
            damaged.setResourceContext(&context);
            damaged.loadFromResource(4); // the keyboard's form
            damaged.bindControls();
        },
        "DorvelUI/SourceForm: control 82 is missing");
}
