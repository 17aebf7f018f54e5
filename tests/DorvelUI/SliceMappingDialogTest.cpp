// The slice mapping dialog: the tempo it shows (guarded against a length or
// signature that gives none), the key range it keeps in step, the values it
// returns, and the main panel's mapping with them.
#include "DorvelUI/MainPanel/MainPanel.h"
#include "DorvelUI/Dialogs/SliceMappingDialog.h"
#include "DorvelUI/Shell/StandaloneApplication.h"

#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Zone.h"
#include "platform/UserMessages.h"
#include "support/engine/EngineTestRig.h"
#include "vgl/Label.h"
#include "vgl/ResourceCache.h"
#include "vgl/Switch.h"
#include "vgl/ValueEdit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace dorvel;

// Covers slice mapping from the tempo arithmetic up to the zones made in an instrument. The plain
// functions are run over tables of cases, while the form is driven without a window: a control's
// value is set and its commit event is then sent by hand. The panel tests hand the form to
// applySliceMapping and compare zone counts, key ranges and the messages shown. The fixture holds
// the resource context and the dialog; the engine rig and the panel are locals of the tests that
// need them. The context must be open before a dialog is built on it.
TEST(SliceLoopTempoTest, TheLoopsTempoInItsSignatureAndLength)
{
    // The tempo counts quarter notes per minute, whatever the denominator. One bar of 4/4 in 2000
    // ms is 4 quarters in 2 s, so 120; one bar of 6/8 is 6 eighths or 3 quarters, so 90. Bars and
    // beats add up: 3/4 with 1 bar and 1 beat is 4 quarters in 1.5 s, so 160.
    const struct {
        double ms;
        int32_t numerator, denominator, bars, beats;
        const char* shown;
    } cases[] = {
        {2000, 4, 4, 1, 0, "120.00"},
        {2000, 4, 4, 2, 0, "240.00"},
        {2000, 6, 8, 1, 0, "90.00"},
        {2000, 4, 4, 0, 3, "90.00"},
        {1500, 3, 4, 1, 1, "160.00"},
        // Nothing to divide by, or nothing to count: no tempo.
        {0, 4, 4, 1, 0, "--"},
        {-10, 4, 4, 1, 0, "--"},
        {NAN, 4, 4, 1, 0, "--"},
        {2000, 4, 0, 1, 0, "--"},
        {2000, 4, 4, 0, 0, "--"},
        {2000, 0, 4, 1, 0, "--"},
    };
    // Number and text are checked in one go, so a row expecting "--" holds only if the value
    // returned for "no tempo" is also one the text function recognises.
    for (const auto& c : cases)
        EXPECT_EQ(sliceLoopTempoText(sliceLoopTempo(c.ms, c.numerator, c.denominator, c.bars, c.beats)), c.shown)
            << c.ms << " ms " << c.numerator << "/" << c.denominator << " " << c.bars << "+" << c.beats;
}

namespace {

class SliceMappingFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps googletest from running the test body, so no dialog is
        // built on a context that did not open.
        registerApplicationKinds();
        ASSERT_TRUE(context.open(1, 1));
    }
    // The cast is unchecked: the dialog must exist already and the id must be that of a ValueEdit
    // on the form.
    vgl::ValueEdit& mappingField(int32_t id)
    {
        return *static_cast<vgl::ValueEdit*>(dialog->form().controlById(id));
    }
    // The value is set before the event is sent, and the event carries no data, so the form can
    // learn the new value only from the control itself. With the two steps swapped the handler
    // would see the old value.
    void commitMapping(int32_t id, float value)
    {
        mappingField(id).setValue(value);
        dialog->form().onControlEvent(id, vgl::kCommit, nullptr);
    }
    std::string tempoText()
    {
        return static_cast<vgl::Label*>(dialog->form().controlById(SliceMappingForm::kTempoLabel))->look().text();
    }

    // Declared before the dialog and therefore destroyed after it, since the dialog is built on
    // this context.
    vgl::ResourceContext context;
    std::unique_ptr<SliceMappingDialog> dialog;
};

} // namespace

TEST_F(SliceMappingFixture, TheFormShowsWhatItWasGivenAndKeepsTheKeysInStep)
{
    // Signature 4/4, first key 36, 16 slices and a loop of 2000 ms. The tempo of 120 follows from
    // one bar, which the form starts with, and the end key field stands the slice count above the
    // base: 36 + 16 = 52.
    dialog = std::make_unique<SliceMappingDialog>(context, 4, 4, 36, 16, 2000.0, 0, 1);
    SliceMappingForm& form = dialog->form();
    EXPECT_EQ(tempoText(), "120.00");
    EXPECT_EQ(mappingField(SliceMappingForm::kEndKeyField).value(), 52.0f);
    EXPECT_EQ(mappingField(SliceMappingForm::kSliceCountField).value(), 16.0f);
    // The count comes from the zone's markers and is shown for information, so the field must not
    // accept input.
    EXPECT_FALSE(mappingField(SliceMappingForm::kSliceCountField).isEnabled());
    // No constructor argument gives the attack and release; these are the form's own starting
    // values.
    EXPECT_NEAR(mappingField(SliceMappingForm::kAttackField).value(), 0.75f, 1e-6f);
    EXPECT_NEAR(mappingField(SliceMappingForm::kReleaseField).value(), 12.5f, 1e-6f);
    EXPECT_TRUE(form.createEnvelope);
    EXPECT_FALSE(form.saveMidiTemplate);

    // The end key pulls the base along at a fixed distance: 60 - 16 = 44. Both the form's member
    // and the field shown are checked, because the mapping reads the first and the user sees the
    // second.
    commitMapping(SliceMappingForm::kEndKeyField, 60.0f);
    EXPECT_EQ(form.baseKey, 44);
    EXPECT_EQ(mappingField(SliceMappingForm::kBaseKeyField).value(), 44.0f);
    // The same link in the other direction: 36 + 16 = 52.
    commitMapping(SliceMappingForm::kBaseKeyField, 36.0f);
    EXPECT_EQ(mappingField(SliceMappingForm::kEndKeyField).value(), 52.0f);
    // An end key below the slices' span gives the lowest key, not a negative one.
    commitMapping(SliceMappingForm::kEndKeyField, 3.0f);
    // 3 - 16 would be -13; the base is held at 0.
    EXPECT_EQ(form.baseKey, 0);

    // Two bars are 8 quarters in 2 s, hence 240.
    commitMapping(SliceMappingForm::kBarsField, 2.0f);
    EXPECT_EQ(tempoText(), "240.00");
    // The three commits change one input at a time, and the tempo is looked at only after the
    // last, when signature and bars fit together: 3 quarters in 2 s are 90.
    commitMapping(SliceMappingForm::kSignatureNumerator, 6.0f);
    commitMapping(SliceMappingForm::kSignatureDenominator, 8.0f);
    commitMapping(SliceMappingForm::kBarsField, 1.0f);
    EXPECT_EQ(tempoText(), "90.00");
    // With no bars and no beats there is nothing to count, so the label must drop the previous 90
    // rather than keep it.
    commitMapping(SliceMappingForm::kBarsField, 0.0f);
    EXPECT_EQ(tempoText(), "--");

    // A value under the lowest attack is raised to 0.05 ms, not refused.
    commitMapping(SliceMappingForm::kAttackField, 0.01f);
    EXPECT_NEAR(form.attackMs, 0.05f, 1e-6f);
    // The field holds a percentage and the member a factor: 50 becomes 0.5.
    commitMapping(SliceMappingForm::kStretchField, 50.0f);
    EXPECT_NEAR(form.releaseStretch, 0.5f, 1e-6f);
    commitMapping(SliceMappingForm::kReleaseField, 20.0f);
    EXPECT_NEAR(form.releaseMs, 20.0f, 1e-6f);
    auto* envelope = static_cast<vgl::Switch*>(form.controlById(SliceMappingForm::kEnvelopeSwitch));
    envelope->setValue(0);
    form.onControlEvent(SliceMappingForm::kEnvelopeSwitch, vgl::kCommit, nullptr);
    EXPECT_FALSE(form.createEnvelope);
    // The buttons leave their result in cancelled, 0 for OK and 1 for Cancel. Sending both in turn
    // shows that each writes the member instead of relying on its starting value.
    form.onControlEvent(SliceMappingForm::kOkButton, vgl::kCommit, nullptr);
    EXPECT_EQ(form.cancelled, 0);
    form.onControlEvent(SliceMappingForm::kCancelButton, vgl::kCommit, nullptr);
    EXPECT_EQ(form.cancelled, 1);
}

TEST_F(SliceMappingFixture, ALoopWithoutLengthShowsNoTempoAndKeysStayOnTheKeyboard)
{
    // 127 + 16 would be 143, so the end key is held at the highest key, 127, while the base keeps
    // the 127 it was given.
    dialog = std::make_unique<SliceMappingDialog>(context, 4, 4, 127, 16, 0.0, 0, 1);
    EXPECT_EQ(tempoText(), "--");
    EXPECT_EQ(dialog->form().baseKey, 127);
    EXPECT_EQ(mappingField(SliceMappingForm::kEndKeyField).value(), 127.0f);
    // A key past the keyboard is never offered.
    dialog = std::make_unique<SliceMappingDialog>(context, 4, 4, 128, 4, 1000.0, 0, 1);
    // The new dialog was built before the old one was released by the assignment, so for a moment
    // two of them shared the context.
    EXPECT_EQ(dialog->form().baseKey, 127);
}

TEST_F(SliceMappingFixture, MappingMakesAZoneForEachSliceFromTheChosenKey)
{
    // The rig is declared before the panel, so the panel attached to its editor is destroyed
    // first.
    EngineTestRig rig;
    Zone* zone = rig.addZone(0, rig.constantSample(0.5f, 44100), 40, 50);
    rig.publish();
    MainPanel panel;
    panel.setContext(&context);
    rig.editor->attachEditor(&panel);
    // Slot 0, zone 0. The mapping works on the slice markers this leaves in the zone and has
    // nothing to map without them.
    ASSERT_EQ(rig.editor->recomputeZoneSlices(0, 0, 4), 1);
    const int32_t before = rig.instrument->numZones;
    // Markers are the borders of the slices, so there is one more of them than there are slices.
    const int32_t slices = rig.editor->zoneSliceMarkerCount(0, 0) - 1;
    ASSERT_GT(slices, 1);

    dialog = std::make_unique<SliceMappingDialog>(context, 4, 4, 60, slices, 1000.0, 0, 1);
    // Set by hand to the result that OK would leave.
    dialog->form().cancelled = 0;
    panel.applySliceMapping(0, dialog->form());
    ASSERT_EQ(rig.instrument->numZones, before + slices);
    // Start values just outside the keys 0 to 127, so the first zone looked at replaces both.
    int32_t lowest = 128, highest = -1;
    for (int32_t i = 0; i < rig.instrument->numZones; ++i) {
        const Zone* z = rig.instrument->zone(i);
        // The source zone stays in the instrument on keys 40 to 50 and would otherwise pull the
        // lowest key down to 40.
        if (z == zone)
            continue;
        lowest = std::min<int32_t>(lowest, z->lowKey);
        highest = std::max<int32_t>(highest, z->highKey);
    }
    EXPECT_EQ(lowest, 60);
    // Each slice takes one key, so four slices from key 60 would end at 63.
    EXPECT_EQ(highest, 60 + slices - 1);
}

TEST_F(SliceMappingFixture, AMappingThatMakesNoZoneSaysWhyAndChangesNothing)
{
    EngineTestRig rig;
    rig.addZone(0, rig.constantSample(0.5f, 44100), 40, 50);
    rig.publish();
    MainPanel panel;
    panel.setContext(&context);
    rig.editor->attachEditor(&panel);
    Group& group = *rig.instrument->group(0);
    // Set to on beforehand, so that a failed mapping which had already switched it off would be
    // noticed below.
    group.grain.sliceAutoPlay = 1;
    dialog = std::make_unique<SliceMappingDialog>(context, 4, 4, 60, 4, 1000.0, 0, 1);

    // The order of the rows matters: the first needs a zone without markers, and the second row's
    // prepare step creates them for good.
    const struct {
        const char* what;
        std::function<void()> prepare;
        const char* told;
    } cases[] = {
        {"a zone without slice markers", [] {}, "The zone has no slices to map."},
        {"a first key beyond the keys",
         [&] {
             // An ASSERT inside a lambda leaves only the lambda, so after a failure here the loop
             // would still go on with the case.
             ASSERT_EQ(rig.editor->recomputeZoneSlices(0, 0, 4), 1);
             // Written straight into the member, because the constructor holds a first key to 127
             // and could not produce this state.
             dialog->form().baseKey = 128;
         },
         "The slices could not be mapped: no key is left above the first slice's key."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        // Counted after prepare, so only what the mapping itself does can make a difference.
        const int32_t zones = rig.instrument->numZones;
        const int32_t groups = rig.instrument->numGroups;
        // Created anew for each case, so shown() counts the messages of this case alone.
        platform::ScriptedUserMessages messages({""});
        EXPECT_FALSE(panel.applySliceMapping(0, dialog->form()));
        // Fatal on purpose: the next line reads element 0.
        ASSERT_EQ(messages.shown().size(), 1u);
        EXPECT_EQ(messages.shown()[0].text, c.told);
        EXPECT_EQ(rig.instrument->numZones, zones);
        EXPECT_EQ(rig.instrument->numGroups, groups);
        EXPECT_EQ(group.grain.sliceAutoPlay, 1) << "the slices still play automatically";
    }

    // The command itself says so before any dialog for a zone without slices.
    rig.instrument->zone(0)->sliceMarkers.release();
    // Takes over from the scripted messages of the loop, which ended with their scope, and starts
    // with an empty record.
    platform::ScriptedUserMessages messages({""});
    EXPECT_FALSE(panel.mapSlices());
    ASSERT_EQ(messages.shown().size(), 1u);
    EXPECT_EQ(messages.shown()[0].text, "The zone has no slices to map.");
}

TEST(FirstFreeKeyTest, TheFirstRunOfFreeKeysAboveTheZoneForEverySlice)
{
    // Nothing is published and no panel is attached: the function reads just the instrument and
    // the zone passed to it.
    EngineTestRig rig;
    Zone* zone = rig.addZone(0, rig.constantSample(0.5f), 40, 50);
    Zone* next = rig.addZone(0, rig.constantSample(0.5f), 53, 60);
    // The source zone ends at 50, so the search starts at 51. With a neighbour on 53 to 60, keys
    // 61 to 127 are a run of 67 free keys: 67 slices still start at 61, while 68 find no place and
    // give -1.
    const struct {
        int32_t nextLow, nextHigh, slices, firstKey;
    } cases[] = {
        {53, 60, 1, 51},
        {53, 60, 2, 51},
        // Keys 51 and 52 are free, 53 is not: four slices start above the other zone.
        {53, 60, 3, 61},
        {53, 60, 4, 61},
        {53, 60, 67, 61},
        {53, 60, 68, -1},
        {51, 60, 1, 61},
        // The highest key is offered, but never a run past it.
        {51, 126, 1, 127},
        {51, 126, 2, -1},
        {51, 127, 1, -1},
        {53, 127, 2, 51},
        {53, 127, 3, -1},
        // Nothing to map finds no key.
        {53, 60, 0, -1},
    };
    for (const auto& c : cases) {
        // The same neighbour is moved for each row instead of adding zones, so there are only ever
        // two zones on the keyboard.
        next->lowKey = uint8_t(c.nextLow);
        next->highKey = uint8_t(c.nextHigh);
        EXPECT_EQ(firstFreeKeyAbove(*rig.instrument, *zone, c.slices), c.firstKey)
            << c.slices << " slices beside a zone on " << c.nextLow << ".." << c.nextHigh;
    }
    // A zone up to the highest key has nothing above it.
    zone->highKey = 127;
    // The neighbour is moved out of the way to key 0, so the -1 can only come from the zone's own
    // upper end.
    next->lowKey = next->highKey = 0;
    EXPECT_EQ(firstFreeKeyAbove(*rig.instrument, *zone, 1), -1);
}

TEST_F(SliceMappingFixture, SlicesChosenOntoAnotherZonesKeysAreNotMapped)
{
    EngineTestRig rig;
    rig.addZone(0, rig.constantSample(0.5f, 44100), 40, 50);
    Zone* other = rig.addZone(0, rig.constantSample(0.5f, 44100), 53, 60);
    rig.publish();
    MainPanel panel;
    panel.setContext(&context);
    rig.editor->attachEditor(&panel);
    ASSERT_EQ(rig.editor->recomputeZoneSlices(0, 0, 4), 1);
    const int32_t slices = rig.editor->zoneSliceMarkerCount(0, 0) - 1;
    ASSERT_EQ(slices, 4);
    // Key 51 is merely a start value; the loop sets the form's first key for each case.
    dialog = std::make_unique<SliceMappingDialog>(context, 4, 4, 51, slices, 1000.0, 0, 1);
    dialog->form().cancelled = 0;

    // Four slices from 51 reach 54 and meet the other zone at 53. From 37 they reach 40, the
    // lowest key of the source zone itself, which counts as occupied too. From 126 they would
    // reach 129, and the message cuts the range at 127. Keys 61 to 64 are free.
    const struct {
        int32_t baseKey;
        const char* told; // empty: mapped
    } cases[] = {
        {51, "The slices could not be mapped: keys 51 to 54 hold other zones."},
        {37, "The slices could not be mapped: keys 37 to 40 hold other zones."},
        {126, "The slices could not be mapped: keys 126 to 127 hold other zones."},
        {61, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.baseKey);
        // For first key 126 the other zone is stretched over the top keys so that 126 and 127 are
        // occupied. It returns to 60 afterwards, as the last case needs 61 to 64 free.
        other->highKey = c.baseKey == 126 ? 127 : 60;
        const int32_t zones = rig.instrument->numZones;
        platform::ScriptedUserMessages messages({""});
        dialog->form().baseKey = c.baseKey;
        const bool mapped = panel.applySliceMapping(0, dialog->form());
        // The row that maps comes last, because the zones it adds would occupy keys in any row
        // after it.
        if (*c.told == '\0') {
            EXPECT_TRUE(mapped);
            EXPECT_EQ(rig.instrument->numZones, zones + slices);
            continue;
        }
        EXPECT_FALSE(mapped);
        ASSERT_EQ(messages.shown().size(), 1u);
        EXPECT_EQ(messages.shown()[0].text, c.told);
        EXPECT_EQ(rig.instrument->numZones, zones);
    }
    // No zone made from the slices shares a key with another zone.
    for (int32_t i = 2; i < rig.instrument->numZones; ++i) {
        // Zones 0 and 1 are the two added by the test, so the ones made from slices begin at index
        // 2.
        const Zone* made = rig.instrument->zone(i);
        // The range 53 to 60 is the other zone's after the last case.
        EXPECT_TRUE(made->lowKey > 60 || made->highKey < 53) << "zone " << i << " on " << int(made->lowKey);
    }
}
