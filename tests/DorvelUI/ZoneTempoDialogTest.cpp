// The zone tempo dialog: the arithmetic that keeps bars and beats, tempo and
// factor in line (with every division guarded), the form over a real
// engine's zone, and what OK writes into the zone, the group and the
// settings.
#include "DorvelUI/MainPanel/MainPanel.h"
#include "DorvelUI/Shell/StandaloneApplication.h"
#include "DorvelUI/Dialogs/ZoneTempoDialog.h"

#include "Engine/Model/Group.h"
#include "Engine/Model/Zone.h"
#include "gp/SettingsStore.h"
#include "support/RegistrySandbox.h"
#include "support/engine/EngineTestRig.h"
#include "vgl/ButtonMenu.h"
#include "vgl/ResourceCache.h"
#include "vgl/Switch.h"
#include "vgl/ValueEdit.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace dorvel;

namespace {

// Two seconds at 44.1 kHz, in minutes.
constexpr double kTwoSeconds = 2.0 / 60.0;

// The bounds are inclusive and a factor of 0 passes, because a typed 0 is kept in the field
// instead of being replaced.
bool finiteTempoNumbers(const ZoneTempoNumbers& n)
{
    return std::isfinite(n.tempo) && std::isfinite(n.factor) && n.tempo >= kZoneTempoMin
           && n.tempo <= kZoneTempoMax && n.factor >= 0.0 && n.factor <= kZoneFactorMax && n.bars >= 0
           && n.beats >= 0;
}

} // namespace

TEST(ZoneTempoNumbersTest, TheThreeViewsFollowTheOneChanged)
{
    // The positional values of a row are numerator, denominator, bars, beats, tempo, factor,
    // master tempo and length in minutes. The change names the field the user touched: Other
    // derives the tempo from bars and beats, while Tempo and Factor derive each other through the
    // master tempo and then refit the bars. For 6/8 a bar holds 6 * 4 / 8 = 3 quarters, and 3
    // quarters in 2/60 minute make 90; the factor is then 120 / 90. Eight 4/4 bars would need 32 /
    // (2/60) = 960, so the tempo is held at 330 and the factor follows the held value.
    const struct {
        const char* what;
        ZoneTempoNumbers in;
        ZoneTempoChange change;
        double tempo, factor;
        int32_t bars, beats, denominator;
    } cases[] = {
        {"4/4, one bar of two seconds", {4, 4, 1, 0, 120, 1, 120, kTwoSeconds}, ZoneTempoChange::Other, 120, 1, 1, 0, 4},
        {"two bars", {4, 4, 2, 0, 120, 1, 120, kTwoSeconds}, ZoneTempoChange::Other, 240, 0.5, 2, 0, 4},
        {"6/8 (three quarters a bar)", {6, 8, 1, 0, 120, 1, 120, kTwoSeconds}, ZoneTempoChange::Other, 90, 120.0 / 90, 1, 0, 8},
        {"a bar and two beats", {4, 4, 1, 2, 120, 1, 120, kTwoSeconds}, ZoneTempoChange::Other, 180, 120.0 / 180, 1, 2, 4},
        {"tempo 90: three beats, held at one bar", {4, 4, 1, 0, 90, 1, 120, kTwoSeconds}, ZoneTempoChange::Tempo, 90, 120.0 / 90, 1, 0, 4},
        {"factor 2 gives tempo 60", {4, 4, 1, 0, 120, 2, 120, kTwoSeconds}, ZoneTempoChange::Factor, 60, 2, 1, 0, 4},
        {"factor 0.5 gives tempo 240, two bars", {4, 4, 1, 0, 120, 0.5, 120, kTwoSeconds}, ZoneTempoChange::Factor, 240, 0.5, 2, 0, 4},
        {"denominator 6 snaps to 4", {4, 6, 1, 0, 120, 1, 120, kTwoSeconds}, ZoneTempoChange::Other, 120, 1, 1, 0, 4},
        {"denominator 12 snaps to 8", {4, 12, 1, 0, 120, 1, 120, kTwoSeconds}, ZoneTempoChange::Other, 60, 2, 1, 0, 8},
        {"a tempo beyond the field is held", {4, 4, 8, 0, 120, 1, 120, kTwoSeconds}, ZoneTempoChange::Other, 330, 120.0 / 330, 8, 0, 4},
    };
    for (const auto& c : cases) {
        // The recalculation works in place, so it gets a copy and the table keeps its input.
        ZoneTempoNumbers n = c.in;
        recalculateZoneTempo(n, c.change);
        EXPECT_NEAR(n.tempo, c.tempo, 1e-9) << c.what;
        EXPECT_NEAR(n.factor, c.factor, 1e-9) << c.what;
        EXPECT_EQ(n.bars, c.bars) << c.what;
        EXPECT_EQ(n.beats, c.beats) << c.what;
        EXPECT_EQ(n.denominator, c.denominator) << c.what;
    }
}

TEST(ZoneTempoNumbersTest, NothingDividesByZero)
{
    // Each row puts a zero, a negative, a non-finite number or a very short bar where the
    // arithmetic could divide by it. In 1/8 a bar is 1 * 4 / 8 of a quarter, which integer
    // division would turn into 0.
    const struct {
        const char* what;
        ZoneTempoNumbers in;
        ZoneTempoChange change;
    } cases[] = {
        {"signature 1/8: less than a quarter a bar", {1, 8, 1, 0, 100, 1, 120, kTwoSeconds}, ZoneTempoChange::Tempo},
        {"signature 3/16", {3, 16, 1, 0, 100, 1, 120, kTwoSeconds}, ZoneTempoChange::Factor},
        {"numerator 0", {0, 4, 1, 0, 120, 1, 120, kTwoSeconds}, ZoneTempoChange::Other},
        {"denominator 0", {4, 0, 1, 0, 120, 1, 120, kTwoSeconds}, ZoneTempoChange::Other},
        {"numerator and denominator 0", {0, 0, 1, 0, 120, 1, 120, kTwoSeconds}, ZoneTempoChange::Tempo},
        {"empty region", {4, 4, 1, 0, 120, 1, 120, 0.0}, ZoneTempoChange::Other},
        {"empty region, tempo typed", {4, 4, 1, 0, 90, 1, 120, 0.0}, ZoneTempoChange::Tempo},
        {"no bars, no beats", {4, 4, 0, 0, 120, 1, 120, kTwoSeconds}, ZoneTempoChange::Other},
        {"factor 0", {4, 4, 1, 0, 120, 0, 120, kTwoSeconds}, ZoneTempoChange::Factor},
        {"negative factor", {4, 4, 1, 0, 120, -1, 120, kTwoSeconds}, ZoneTempoChange::Factor},
        {"tempo 0", {4, 4, 1, 0, 0, 1, 120, kTwoSeconds}, ZoneTempoChange::Tempo},
        {"master tempo 0, tempo typed", {4, 4, 1, 0, 90, 1, 0, kTwoSeconds}, ZoneTempoChange::Tempo},
        {"master tempo 0, factor typed", {4, 4, 1, 0, 120, 2, 0, kTwoSeconds}, ZoneTempoChange::Factor},
        {"master tempo 0, bars changed", {4, 4, 2, 0, 120, 1, 0, kTwoSeconds}, ZoneTempoChange::Other},
        {"a length of NaN", {4, 4, 1, 0, 120, 1, 120, std::nan("")}, ZoneTempoChange::Other},
        {"a tempo of infinity", {4, 4, 1, 0, INFINITY, 1, 120, kTwoSeconds}, ZoneTempoChange::Tempo},
    };
    for (const auto& c : cases) {
        ZoneTempoNumbers shown = c.in;
        recalculateZoneTempo(shown, c.change);
        // Whatever the input, what the fields show is a number in range,
        // except a factor of 0 the user typed, which stays 0 (and is not
        // written by OK).
        EXPECT_TRUE(std::isfinite(shown.tempo)) << c.what;
        EXPECT_TRUE(std::isfinite(shown.factor)) << c.what;
        EXPECT_GE(shown.factor, 0.0) << c.what;
        EXPECT_GE(shown.bars, 0) << c.what;
        EXPECT_GE(shown.beats, 0) << c.what;
        EXPECT_GE(shown.denominator, 1) << c.what;
    }
    // A factor the master tempo cannot give keeps the tempo.
    ZoneTempoNumbers n{4, 4, 1, 0, 120, 2, 0, kTwoSeconds};
    // With a master tempo of 0, factor 2 would give 0 / 2 = 0 as the tempo, so the old 120 has to
    // survive. The comparison is exact because the value must be left untouched.
    recalculateZoneTempo(n, ZoneTempoChange::Factor);
    EXPECT_EQ(n.tempo, 120.0);
    n = {4, 4, 1, 0, 90, 1, 0, kTwoSeconds};
    // The reverse direction: 0 / 90 would give a factor of 0, so the earlier factor of 1 stays
    // while the typed 90 is accepted.
    recalculateZoneTempo(n, ZoneTempoChange::Tempo);
    EXPECT_EQ(n.factor, 1.0);
    EXPECT_TRUE(finiteTempoNumbers(n));
}

TEST(ZoneTempoNumbersTest, DenominatorsSnapToPowersOfTwo)
{
    // Snapping goes down to the nearest power of two, not to the closest one: 7 gives 4 and 63
    // gives 32. Zero and negative input have no such power and fall back to 4.
    const std::pair<int32_t, int32_t> cases[] = {{1, 1}, {2, 2}, {3, 2}, {4, 4}, {5, 4}, {7, 4}, {8, 8},
                                                 {15, 8}, {17, 16}, {33, 32}, {63, 32}, {64, 64}, {100, 64},
                                                 {0, 4}, {-3, 4}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(snapDenominator(in), out) << in;
}

TEST(ZoneTempoNumbersTest, LengthsInFramesAndMinutes)
{
    // Whole sample, the loop where it plays, start to end.
    EXPECT_EQ(zoneLengthFrames(88200, 100, -200, 22050, true, 0), 88200.0);
    // Loop mode counts only while the loop plays; with the flag off, the next check expects the
    // whole 88200 frames again.
    EXPECT_EQ(zoneLengthFrames(88200, 100, -200, 22050, true, 1), 22050.0);
    EXPECT_EQ(zoneLengthFrames(88200, 100, -200, 22050, false, 1), 88200.0);
    // The end is a signed offset from the last frame, so the span is 88200 - 200 - 100 = 87900.
    EXPECT_EQ(zoneLengthFrames(88200, 100, -200, 22050, true, 2), 87900.0);
    // A mode beyond the three choices counts as the whole sample.
    EXPECT_EQ(zoneLengthFrames(88200, 100, -200, 22050, true, 3), 88200.0);
    EXPECT_NEAR(lengthInMinutes(88200, 44100), kTwoSeconds, 1e-12);
    // A length or rate that cannot give a duration yields exactly 0, the same value the empty
    // region rows above feed to the recalculation. The first element spells out std::pair so that
    // the bare braces after it can take its type.
    for (const auto& [frames, rate] : {std::pair{0.0, 44100.0}, {-5.0, 44100.0}, {100.0, 0.0}, {100.0, -1.0},
                                       {std::nan(""), 44100.0}})
        EXPECT_EQ(lengthInMinutes(frames, rate), 0.0) << frames << " at " << rate;
}

TEST(ZoneTempoNumbersTest, RetriggerLengthsInClockTicks)
{
    // One 4/4 bar is four beats of 24 ticks; the extra beat in the next check brings it to 120.
    EXPECT_EQ(retriggerClockCount(1, 0, 4, 4), 96);
    EXPECT_EQ(retriggerClockCount(1, 1, 4, 4), 120);
    // Large fields must not overflow: 1000 * 500 + 1000 = 501000 beats at 384 ticks each still fit
    // in an int32_t.
    EXPECT_EQ(retriggerClockCount(1000, 1000, 500, 64), 192384000);
    // Starting from -1 shows that both outputs are really written.
    int32_t bars = -1, beats = -1;
    retriggerBarsBeats(120, 4, 4, bars, beats);
    EXPECT_EQ(bars, 1);
    EXPECT_EQ(beats, 1);
    retriggerBarsBeats(144, 4, 4, bars, beats);
    EXPECT_EQ(bars, 2);
    EXPECT_EQ(beats, 0);
    // No signature: the fields keep what they had.
    bars = beats = 7;
    retriggerBarsBeats(144, 0, 4, bars, beats);
    retriggerBarsBeats(144, 4, 0, bars, beats);
    EXPECT_EQ(bars, 7);
    EXPECT_EQ(beats, 7);
}

namespace {

// Gives each test a zone in a real engine, a panel attached to its editor and a settings store.
// Members are destroyed in reverse order, so the panel goes before the rig and context it uses,
// and the sandbox outlives them all.
class ZoneTempoFixture : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, but TearDown still runs. The sample
    // has 88200 frames, two seconds at 44.1 kHz, and the tempos expected in the tests below rest
    // on that length.
    void SetUp() override
    {
        registerApplicationKinds();
        ASSERT_EQ(createSettingsStore("ZVL Gustwhirler"), 1);
        ASSERT_TRUE(context.open(1, 1));
        zone = rig.addZone(0, rig.constantSample(0.5f, 88200), 40, 50);
        rig.publish();
        panel.setContext(&context);
        rig.editor->attachEditor(&panel);
    }
    // The store is global, so it is taken down after each test, while the sandbox member still
    // exists.
    void TearDown() override { destroySettingsStore(); }

    // Serves every number field, not just the tempo. The cast is unchecked, so the id must belong
    // to a ValueEdit; the switch and the menu are fetched with their own casts.
    vgl::ValueEdit& tempoField(ZoneTempoForm& form, int32_t id)
    {
        return *static_cast<vgl::ValueEdit*>(form.controlById(id));
    }
    // Stands in for a finished edit. The event carries only the id, so the new number must be in
    // the field before the handler runs.
    void commit(ZoneTempoForm& form, int32_t id, float value)
    {
        tempoField(form, id).setValue(value);
        form.onControlEvent(id, vgl::kCommit, nullptr);
    }

    RegistrySandbox sandbox;
    vgl::ResourceContext context;
    EngineTestRig rig;
    MainPanel panel;
    Zone* zone = nullptr;
};

} // namespace

TEST_F(ZoneTempoFixture, TheFormOpensOnTheZoneAndFollowsEachField)
{
    ZoneTempoDialog dialog(context, rig.editor, 0, 0, 0);
    ZoneTempoForm& form = dialog.form();
    EXPECT_NEAR(tempoField(form, ZoneTempoForm::kTempoField).value(), 120.0f, 0.01f);
    EXPECT_NEAR(tempoField(form, ZoneTempoForm::kFactorField).value(), 1.0f, 1e-4f);
    EXPECT_EQ(tempoField(form, ZoneTempoForm::kNumeratorField).value(), 4.0f);
    EXPECT_EQ(tempoField(form, ZoneTempoForm::kBarsField).value(), 1.0f);
    EXPECT_EQ(form.lengthMode, ZoneTempoForm::kLengthUnset);
    // The plain sampler cannot follow the master tempo.
    auto* sync = static_cast<vgl::Switch*>(form.controlById(ZoneTempoForm::kSyncSwitch));
    EXPECT_FALSE(sync->isEnabled());
    EXPECT_EQ(sync->state(), 0u);
    EXPECT_FALSE(form.syncToMaster);

    commit(form, ZoneTempoForm::kTempoField, 90.0f);
    // Typing the tempo derives the factor from the master tempo of 120. At 90 the two seconds hold
    // only three quarters, so the bars are held at 1.
    EXPECT_NEAR(form.factor, 120.0f / 90.0f, 1e-4f);
    EXPECT_EQ(form.bars, 1);
    EXPECT_EQ(form.beats, 0);
    // 12 snaps to 8, and a 4/8 bar is two quarters; over the two seconds of the whole sample, used
    // while the length mode is unset, that is 60.
    commit(form, ZoneTempoForm::kDenominatorField, 12.0f);
    EXPECT_EQ(form.denominator, 8);
    EXPECT_NEAR(form.tempo, 60.0f, 0.01f);
    // The retrigger length follows the bars and beats until it is edited.
    EXPECT_EQ(form.clockCount, retriggerClockCount(1, 0, 4, 8));
    commit(form, ZoneTempoForm::kRetriggerBeatsField, 2.0f);
    EXPECT_TRUE(form.retriggerEdited);
    EXPECT_EQ(form.clockCount, retriggerClockCount(1, 2, 4, 8));
    // Once the retrigger length has been edited by hand, changing the bars no longer moves it, so
    // the count for one bar and two beats stays.
    commit(form, ZoneTempoForm::kBarsField, 3.0f);
    EXPECT_EQ(form.clockCount, retriggerClockCount(1, 2, 4, 8));

    // The loop's length when its loop plays.
    zone->loops[0].loopLength = 22050;
    zone->loops[0].mode = 1;
    commit(form, ZoneTempoForm::kBarsField, 1.0f);
    auto* menu = static_cast<vgl::ButtonMenu*>(form.controlById(ZoneTempoForm::kLengthMenu));
    menu->setValue(ZoneTempoForm::kLoopLength);
    form.onControlEvent(ZoneTempoForm::kLengthMenu, vgl::kCommit, nullptr);
    EXPECT_EQ(form.lengthMode, ZoneTempoForm::kLoopLength);
    EXPECT_NEAR(form.tempo, 4 * 120.0f / 2, 0.01f); // a bar of 4/8 (2 quarters) in half a second
}

TEST_F(ZoneTempoFixture, AnEmptyRegionOrAMissingSampleLeavesTheFieldsAsFilled)
{
    // The end offset cancels all 88200 frames, so the start to end length is empty.
    zone->sampleEnd = -88200;
    ZoneTempoDialog dialog(context, rig.editor, 0, 0, 0);
    ZoneTempoForm& form = dialog.form();
    auto* menu = static_cast<vgl::ButtonMenu*>(form.controlById(ZoneTempoForm::kLengthMenu));
    menu->setValue(ZoneTempoForm::kStartEnd);
    form.onControlEvent(ZoneTempoForm::kLengthMenu, vgl::kCommit, nullptr);
    // Two bars over the full two seconds would give 240; staying at 120 shows that an empty length
    // leaves the tempo alone.
    commit(form, ZoneTempoForm::kBarsField, 2.0f);
    EXPECT_TRUE(std::isfinite(form.tempo) && std::isfinite(form.factor));
    EXPECT_NEAR(form.tempo, 120.0f, 0.01f);
    commit(form, ZoneTempoForm::kFactorField, 0.0f);
    EXPECT_NEAR(form.tempo, 120.0f, 0.01f);
    EXPECT_EQ(form.factor, 0.0f);

    // The fixture adds a single zone, so index 5 finds none and the form falls back to 120.
    ZoneTempoDialog other(context, rig.editor, 0, 0, 5);
    EXPECT_NEAR(other.form().tempo, 120.0f, 0.01f);
}

TEST_F(ZoneTempoFixture, OkWritesTheZoneTheGroupAndTheSettings)
{
    ZoneTempoDialog dialog(context, rig.editor, 0, 0, 0);
    ZoneTempoForm& form = dialog.form();
    commit(form, ZoneTempoForm::kTempoField, 90.0f);
    form.retrigger = true;
    form.lengthMode = ZoneTempoForm::kStartEnd;
    // Called directly with the form, so the test needs no click on OK. The tempo of 90 left one
    // 4/4 bar, hence 96 ticks.
    panel.applyZoneTempo(0, 0, form);
    EXPECT_NEAR(zone->origTempo, 90.0f, 0.01f);
    EXPECT_EQ(zone->mRetriggerInfo.lengthMode, ZoneTempoForm::kStartEnd);
    EXPECT_EQ(zone->mRetriggerInfo.signNominator, 4);
    EXPECT_EQ(zone->mRetriggerInfo.bars, 1);
    EXPECT_EQ(zone->mRetriggerInfo.active, 1);
    EXPECT_EQ(zone->mRetriggerInfo.clockCount, 96);
    // The plain sampler takes the factor as its tune.
    EXPECT_NEAR(rig.group(0)->tune, 120.0f / 90.0f, 1e-4f);
    int32_t stored = 0;
    // The default of -1 makes a missing entry fail the check. The key must be spelled exactly as
    // the panel writes it.
    globalSettingsStore->readInt("TempoDlgLenghMode", -1, stored, SettingsScope::User);
    EXPECT_EQ(stored, ZoneTempoForm::kStartEnd);

    // A factor of 0 never reaches the tune; bars and beats of 0 become a bar.
    form.factor = 0.0f;
    form.bars = 0;
    form.beats = 0;
    panel.applyZoneTempo(0, 0, form);
    EXPECT_NEAR(rig.group(0)->tune, 120.0f / 90.0f, 1e-4f);
    EXPECT_EQ(zone->mRetriggerInfo.bars, 1);

    // A playback engine takes it as its speed.
    rig.group(0)->grain.type = kGrainTimeMachine;
    // Assigned straight to the member, so nothing is recalculated: the form's tempo stays 90,
    // which the next dialog then reads from the zone.
    form.factor = 2.0f;
    form.syncToMaster = false;
    panel.applyZoneTempo(0, 0, form);
    EXPECT_NEAR(rig.group(0)->grain.speed, 2.0f, 1e-4f);
    // Only the speed takes the new factor here; the tune keeps the value from the first call.
    EXPECT_NEAR(rig.group(0)->tune, 120.0f / 90.0f, 1e-4f);

    // The next dialog opens with the zone's own values.
    ZoneTempoDialog next(context, rig.editor, 0, 0, 0);
    EXPECT_EQ(next.form().lengthMode, ZoneTempoForm::kStartEnd);
    EXPECT_NEAR(next.form().tempo, 90.0f, 0.01f);
}
