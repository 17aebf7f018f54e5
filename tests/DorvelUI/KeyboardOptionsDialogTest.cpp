// The keyboard options form, headless, over a real engine's instrument:
// what it shows when it opens, what each control writes, and that the
// next notes follow the pitch-bend range, the wheel and the quantisation.
#include "DorvelUI/Shell/AppSettings.h"
#include "DorvelUI/Dialogs/KeyboardOptionsDialog.h"
#include "DorvelUI/Shell/StandaloneApplication.h"

#include "Engine/Model/Group.h"
#include "Engine/Model/ModulationSettings.h"
#include "support/engine/EngineTestRig.h"
#include "vgl/ButtonMenu.h"
#include "vgl/GuiEvents.h"
#include "vgl/ResourceCache.h"
#include "vgl/Selector.h"
#include "vgl/Switch.h"
#include "vgl/ValueEdit.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace dorvel;

namespace {

using K = KeyboardOptionsForm;

// Runs the options form against a live engine. SetUp builds one instrument whose group 0 has a
// pitch-bend route and a wheel route, then opens the dialog on it. A test sets a control, sends
// its commit and reads back the route, the instrument or the settings, or renders a note and
// measures the sound. The dialog is made from the context and the rig's editor, so it is declared
// after both and destroyed first.
class KeyboardOptionsDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerApplicationKinds();
        ASSERT_TRUE(context.open(1, 1));
        // A sine at 441 Hz on key 60, so that a bend shows as a rate.
        Sample* sine = rig.makeSample(4 * 44100, [](int f) {
            // One cycle takes 44100 / 441 = 100 frames, so the four seconds hold 1764 whole
            // cycles.
            return int16_t(16000 * std::sin(2.0 * 3.14159265358979 * 441.0 * f / 44100.0));
        });
        rig.addZone(0, sine, 0, 127)->rootKey = 60;
        Group& g = *rig.group(0);
        // For pitch an intensity of 1 is an octave: 2 / 12 is the 2 semitones the knob shows.
        // Slots 0 and 9 are the ones the tests reach through route().
        externalModulatorOn(g, 0, kSourcePitchBend, kTargetPitch, 2.0f / 12.0f);
        externalModulatorOn(g, 9, kSourceMidiCC, kTargetFilterCutoff, 0.25f).ccNumber = 1;
        rig.publish();
        ASSERT_TRUE(rig.editor->rebuildGroupModules(0, 0));
        dialog = std::make_unique<KeyboardOptionsDialog>(context, rig.editor, 0, 0);
        form().refresh(nullptr);
    }
    // TearDown also runs after a fatal failure, so a test stopped halfway does not leave key
    // follow off.
    void TearDown() override { appSettings().keyFollow = true; }

    K& form() { return dialog->form(); }
    template <class T>
    T* control(int32_t id)
    {
        // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void;
        // the message names the id.
        auto* c = dynamic_cast<T*>(form().controlById(id));
        EXPECT_NE(c, nullptr) << id;
        return c;
    }
    // Setting a control's value does not tell the form; this event does, so the value has to be
    // set first.
    void commit(int32_t id) { form().onControlEvent(id, vgl::kCommit, nullptr); }
    void choose(int32_t id, int32_t position)
    {
        control<vgl::ButtonMenu>(id)->setValue(position);
        commit(id);
    }
    ModulationRoute& route(int k) { return rig.group(0)->externalModulators[k].routes[0]; }

    vgl::ResourceContext context;
    EngineTestRig rig;
    std::unique_ptr<KeyboardOptionsDialog> dialog;
};

} // namespace

TEST_F(KeyboardOptionsDialogTest, OpeningShowsTheGroupsModulatorsAndTheInstrumentsQuantisation)
{
    EXPECT_FLOAT_EQ(control<vgl::Selector>(K::kBendKnob)->value(), 2.0f);
    EXPECT_EQ(control<vgl::ValueEdit>(K::kBendField)->text(), "2 st");
    EXPECT_FLOAT_EQ(control<vgl::Selector>(K::kWheelKnob)->value(), 0.25f);
    EXPECT_EQ(control<vgl::ValueEdit>(K::kWheelField)->text(), "25 %");
    EXPECT_EQ(control<vgl::ButtonMenu>(K::kWheelDestination)->state(), 2u);
    EXPECT_EQ(control<vgl::ButtonMenu>(K::kQuantizeMode)->state(), 0u);
    EXPECT_FALSE(control<vgl::ValueEdit>(K::kBendField)->isEnabled());
    EXPECT_FALSE(control<vgl::ValueEdit>(K::kWheelField)->isEnabled());
    EXPECT_EQ(control<vgl::Switch>(K::kKeyFollowSwitch)->state(), appSettings().keyFollow ? 1u : 0u);
}

TEST_F(KeyboardOptionsDialogTest, KnobsWriteTheRangeInWholeSemitonesAndTheWheelAmount)
{
    // The knob's fraction is dropped, not rounded: 7.5 writes 7 / 12, where rounding would give 8
    // / 12.
    control<vgl::Selector>(K::kBendKnob)->setValue(7.5f);
    commit(K::kBendKnob);
    EXPECT_FLOAT_EQ(route(0).intensity, 7.0f / 12.0f);
    EXPECT_EQ(control<vgl::ValueEdit>(K::kBendField)->text(), "7 st");
    control<vgl::Selector>(K::kWheelKnob)->setValue(0.5f);
    commit(K::kWheelKnob);
    EXPECT_FLOAT_EQ(route(9).intensity, 0.5f);
    EXPECT_EQ(control<vgl::ValueEdit>(K::kWheelField)->text(), "50 %");
}

TEST_F(KeyboardOptionsDialogTest, WheelDestinationsMapBothWays)
{
    // Listed in menu order, so the index is both the position chosen and the one wheelPosition()
    // must give back.
    const int targets[] = {kTargetVolume, kTargetPan, kTargetFilterCutoff, kTargetFilterQ, kTargetSendLevelDelay};
    for (int p = 0; p < 5; ++p) {
        choose(K::kWheelDestination, p);
        EXPECT_EQ(route(9).target, targets[p]) << p;
        EXPECT_EQ(K::wheelPosition(targets[p]), p);
    }
    // A target the menu does not offer shows "volume".
    route(9).target = kTargetPitch;
    // The route was changed behind the form's back, so the menu shows it only after a refresh.
    form().refresh(nullptr);
    EXPECT_EQ(control<vgl::ButtonMenu>(K::kWheelDestination)->state(), 0u);
}

TEST_F(KeyboardOptionsDialogTest, QuantisationNeedsAModeAndALength)
{
    Instrument& instrument = *rig.instrument;
    // A length while the mode menu has no selection changes nothing.
    control<vgl::ButtonMenu>(K::kQuantizeMode)->setValue(-1);
    // The length menu keeps position 6 although nothing is written. Choosing a mode below then
    // writes both values, and position 6 becomes a length of 0.5.
    choose(K::kQuantizeLength, 6);
    EXPECT_EQ(instrument.inputQuantizeMode, 0);
    EXPECT_FLOAT_EQ(instrument.inputQuantizeNoteValue, 1.0f);
    choose(K::kQuantizeMode, 2);
    EXPECT_EQ(instrument.inputQuantizeMode, 2);
    EXPECT_FLOAT_EQ(instrument.inputQuantizeNoteValue, 0.5f);
    choose(K::kQuantizeLength, 3);
    EXPECT_NEAR(instrument.inputQuantizeNoteValue, 4.0f / 3.0f, 1e-6f);
    form().refresh(nullptr);
    EXPECT_EQ(control<vgl::ButtonMenu>(K::kQuantizeLength)->state(), 3u);

    NoteValue value;
    value.sync = true;
    const struct {
        float length;
        int32_t position;
    } lengths[] = {{4.0f, 0}, {1.0f, 4}, {1.0f / 24.0f, 13}, {1.0f / 64.0f, 14}, {0.3f, 4}};
    for (const auto& l : lengths) {
        value.length = l.length;
        EXPECT_EQ(K::lengthPosition(value), l.position) << l.length;
    }
    value.sync = false;
    EXPECT_EQ(K::lengthPosition(value), -1);
}

TEST_F(KeyboardOptionsDialogTest, KeyFollowIsTheProcessWideSetting)
{
    control<vgl::Switch>(K::kKeyFollowSwitch)->setState(0);
    commit(K::kKeyFollowSwitch);
    EXPECT_FALSE(appSettings().keyFollow);
    control<vgl::Switch>(K::kKeyFollowSwitch)->setState(1);
    commit(K::kKeyFollowSwitch);
    EXPECT_TRUE(appSettings().keyFollow);
}

TEST_F(KeyboardOptionsDialogTest, WithoutAnInstrumentNothingIsShownOrWritten)
{
    // The rig has nothing at index 3. The commit must report that it was not handled, and the
    // existing group's bend must keep its 2 / 12.
    KeyboardOptionsDialog empty(context, rig.editor, 3, 0);
    empty.form().refresh(nullptr);
    auto* knob = static_cast<vgl::Selector*>(empty.form().controlById(K::kBendKnob));
    knob->setValue(12.0f);
    EXPECT_FALSE(empty.form().onControlEvent(K::kBendKnob, vgl::kCommit, nullptr));
    EXPECT_FLOAT_EQ(route(0).intensity, 2.0f / 12.0f);
}

namespace {

// Zero crossings per second of the first channel from frame from on.
double crossingRate(const std::vector<float>& out, size_t from, size_t frames)
{
    // Each cycle changes sign twice, hence the division by 2. For 441 Hz, 16000 frames hold 160
    // cycles and so about 320 crossings: 320 / 2 / 0.3628 s gives 441. The recording must reach at
    // least from + frames.
    int crossings = 0;
    for (size_t i = from + 1; i < from + frames; ++i)
        crossings += (out[i - 1] < 0.0f) != (out[i] < 0.0f);
    return crossings / 2.0 / (double(frames) / 44100.0);
}

} // namespace

TEST_F(KeyboardOptionsDialogTest, TheNextNotesBendByTheNewRange)
{
    // The expected rates are about 495 Hz for 2 semitones and 882 Hz for 12. Unbent, the note
    // would stay at 441 Hz, well outside the 3 % tolerance.
    for (float semitones : {2.0f, 12.0f}) {
        control<vgl::Selector>(K::kBendKnob)->setValue(semitones);
        commit(K::kBendKnob);
        rig.driver->clearRecording();
        const int64_t start = rig.driver->framesRendered();
        // Full bend up, then a note.
        rig.driver->schedule({{start, 0xE0, 0x7F, 0x7F}, noteOnAt(start + 2048, 60), noteOffAt(start + 30000, 60)});
        rig.driver->renderFrames(start + 34000);
        const double expected = 441.0 * std::exp2(semitones / 12.0);
        // The window covers frames 12000 to 28000 of the recording, inside the note, which sounds
        // from 2048 to 30000.
        EXPECT_NEAR(crossingRate(rig.driver->channel(0), 12000, 16000), expected, expected * 0.03) << semitones;
        // Data bytes 0x00 0x40 are the centre of the 14-bit bend, 8192, so the next pass does not
        // start already bent.
        rig.driver->schedule({start + 34000, 0xE0, 0x00, 0x40});
        rig.driver->renderFrames(start + 34000 + 512);
    }
}


namespace {

// Root mean square, summed in double; frames must not be zero.
double rmsOf(const std::vector<float>& out, size_t from, size_t frames)
{
    double sum = 0.0;
    for (size_t i = from; i < from + frames; ++i)
        sum += double(out[i]) * out[i];
    return std::sqrt(sum / double(frames));
}

} // namespace

TEST_F(KeyboardOptionsDialogTest, TheNextNotesFollowTheWheelOnItsNewDestination)
{
    // The wheel on the volume at full amount: the level of a note played with
    // the wheel down and with it up differ; at amount 0 they do not.
    choose(K::kWheelDestination, 0);
    // First index: the knob's amount, 0 or 1. Second index: the wheel, down or up.
    double levels[2][2] = {};
    for (int a = 0; a < 2; ++a) {
        control<vgl::Selector>(K::kWheelKnob)->setValue(a == 0 ? 0.0f : 1.0f);
        commit(K::kWheelKnob);
        for (int w = 0; w < 2; ++w) {
            rig.driver->clearRecording();
            const int64_t start = rig.driver->framesRendered();
            rig.driver->schedule({controllerAt(start, 1, w == 0 ? 0 : 127), noteOnAt(start + 2048, 60),
                                  noteOffAt(start + 20000, 60)});
            rig.driver->renderFrames(start + 24000);
            levels[a][w] = rmsOf(rig.driver->channel(0), 8000, 8000);
        }
    }
    // The level at amount 0 is the yardstick for both checks. Silence cannot pass, since the
    // second check would then need 0 to be greater than 0. The absolute difference leaves open
    // whether the wheel raises or lowers the level.
    EXPECT_NEAR(levels[0][0], levels[0][1], levels[0][0] * 0.01);
    EXPECT_GT(std::fabs(levels[1][0] - levels[1][1]), levels[0][0] * 0.2)
        << levels[1][0] << " with the wheel down, " << levels[1][1] << " up";
}
