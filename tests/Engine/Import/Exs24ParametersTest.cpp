/*
 * Checks how EXS24 parameters, given as numbered ids with 16-bit values, become the engine's
 * instrument and group settings. The first tests call the conversion curves directly; the later
 * ones build a parameter block with block(), hand it to Applied and read back the group, its
 * filter and its modulator slots. External modulators are filled from slot 0 on, so the index a
 * test expects depends on which other parameters its block sets. Internal slot 0 belongs to the
 * amplitude envelope, so LFO, filter and pitch modulators are looked for from slot 1.
 */
#include "Engine/Import/Exs24/Exs24Parameters.h"

#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <utility>

namespace {

ExsParameterBlock block(std::initializer_list<std::pair<unsigned, int16_t>> values)
{
    ExsParameterBlock b;
    for (const auto& [id, v] : values)
        b.set(id, v);
    return b;
}

// Runs the conversion on a new instrument with one group. The pointer refers to the group this
// very instrument handed out, so a copied Applied would still point at the group of the first
// object.
struct Applied {
    Instrument instrument;
    Group* group = nullptr;

    explicit Applied(const ExsParameterBlock& b)
    {
        // The group has to exist first, because one call of applyExsParameters writes to both the
        // instrument and the group.
        group = instrument.addGroup(-1, 44100.0f, 120.0f);
        applyExsParameters(instrument, *group, b);
    }
    const InternalModulator& in(int i) const { return group->internalModulators[i]; }
    const ExternalModulator& ex(int i) const { return group->externalModulators[i]; }
};

TEST(Exs24Conversions, CurvesMatchTheirReferencePoints)
{
    // The value 0 still gives a time above zero, and doubling the second argument doubles it from
    // 5.668 to 11.33. At 127 both variants meet at 10000.
    EXPECT_NEAR(exsEnvelopeTime(0, 0.125), 5.668, 0.001);
    EXPECT_NEAR(exsEnvelopeTime(0, 0.25), 11.33, 0.01);
    EXPECT_NEAR(exsEnvelopeTime(127, 0.125), 10000.0, 1e-6);
    EXPECT_NEAR(exsEnvelopeTime(127, 0.25), 10000.0, 1e-6);
    EXPECT_NEAR(exsSustainLevel(0), 0.0, 1e-12);
    EXPECT_NEAR(exsSustainLevel(127), 1.0, 1e-12);
    EXPECT_NEAR(exsGlideTime(64), 450.4, 0.1);
    // The depth 0.5 belongs to 128, so 127 stays a little below it.
    EXPECT_NEAR(exsPitchLfoDepth(127), 0.4815, 0.0001);
    EXPECT_NEAR(exsPitchLfoDepth(128), 0.5, 1e-12);
    EXPECT_NEAR(exsSampleStartOffset(-64), -0.00588, 0.00001);
}

TEST(Exs24Conversions, DamagedValuesStayFiniteAndTimesPositive)
{
    // One step outside 0..127 on either side, and both ends of int16_t, the type in which a block
    // takes its values.
    for (double v : {-32768.0, -1.0, 128.0, 32767.0}) {
        SCOPED_TRACE(v);
        EXPECT_GT(exsEnvelopeTime(v, 0.125), 0.0);
        EXPECT_LE(exsEnvelopeTime(v, 0.25), 10000.0);
        EXPECT_GE(exsSustainLevel(v), 0.0);
        EXPECT_LE(exsSustainLevel(v), 1.0);
        EXPECT_GE(exsGlideTime(v), 0.0);
        EXPECT_TRUE(std::isfinite(exsPitchLfoDepth(v)));
        EXPECT_LE(std::abs(exsSampleStartOffset(v)), 0.25);
    }
}

TEST(Exs24Conversions, LfoRateTable)
{
    struct Case {
        int index;
        double frequency;
        double noteValue;
    };
    // Rows below 34 pair a multiplier with a note value, as index 19 with 4 and 4/3. Rows 35 to
    // 126 give a plain rate and note value 0. Index 34 and the indexes outside the table answer
    // 512 with note value 0, which the tests further down use as "rate off".
    const Case cases[] = {
        {0, 1, 4.0 / 96}, {5, 3, 4.0 / 64}, {12, 1, 1.0}, {16, 2, 4.0 / 3}, {18, 1, 4.0},
        {19, 4, 4.0 / 3}, {33, 32, 4.0},    {35, 0.125, 0}, {71, 1.0, 0},  {126, 35, 0},
        {34, 512, 0},     {127, 512, 0},    {-1, 512, 0},   {300, 512, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        const ExsLfoRate r = exsLfoRate(c.index);
        EXPECT_NEAR(r.frequency, c.frequency, 1e-6);
        EXPECT_NEAR(r.noteValue, c.noteValue, 1e-6);
    }
}

TEST(Exs24Parameters, TuneMovesOneOctaveIntoTheGroup)
{
    struct Case {
        int16_t semitones;
        float masterTune;
        float groupTune;
    };
    // The product of both tunes stays 2^(semitones / 12). For 13 the group takes the octave, 2.0,
    // and the master keeps one semitone, 1.0594631. Exactly 12 does not move yet; the shift starts
    // beyond an octave.
    const Case cases[] = {
        {12, 2.0f, 1.0f},
        {13, 1.0594631f, 2.0f},
        {-13, 0.9438743f, 0.5f},
        {0, 1.0f, 1.0f},
        {28, 2.5198421f, 2.0f}, // only one octave moves
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.semitones);
        Applied a(block({{45, c.semitones}}));
        EXPECT_NEAR(a.instrument.masterTune, c.masterTune, 1e-5);
        EXPECT_NEAR(a.group->tune, c.groupTune, 1e-6);
    }
}

TEST(Exs24Parameters, LevelsVoicesAndAmplitudeEnvelope)
{
    Applied a(block({{7, -6}, {5, 12}, {89, 12}, {90, 0}, {3, 2}, {83, 100}, {82, 50}, {81, 127}, {91, 99}}));
    // Six steps down halve the volume exactly, where a strict decibel formula would give about
    // 0.501.
    EXPECT_FLOAT_EQ(a.instrument.masterVolume, 0.5f);
    EXPECT_EQ(a.instrument.voiceGroups[0].maxNumVoices, 12);
    EXPECT_FLOAT_EQ(a.group->volume, 2.0f);

    EXPECT_EQ(a.ex(0).source, kSourcePitchBend);
    EXPECT_EQ(a.ex(0).routes[0].target, kTargetPitch);
    // Pitch intensity 1.0 is an octave here, so a bend of 2 semitones is 2 / 12.
    EXPECT_NEAR(a.ex(0).routes[0].intensity, 2.0 / 12, 1e-6);

    const InternalModulator& env = a.in(0);
    EXPECT_EQ(env.modulatorType, kModulatorEnvelope);
    EXPECT_EQ(env.routes[0].target, kTargetVolume);
    EXPECT_NEAR(env.envelope.attack, 3145.5, 0.5);
    EXPECT_NEAR(env.envelope.sustain, 1.0, 1e-6);
    EXPECT_NEAR(env.envelope.atkCurving, -1.0, 1e-5);
    // Velocity shortens the attack.
    EXPECT_EQ(a.ex(1).source, kSourceVelocity);
    EXPECT_EQ(a.ex(1).routes[0].target, kTargetAhdsrAttack);
    // The route names the modulator it changes by its internal slot, here the amplitude envelope
    // in slot 0.
    EXPECT_EQ(a.ex(1).routes[0].targetModIdx, 0);
    // The attack falls from 100 to 50 at full velocity: (50 - 100) / 100 = -0.5.
    EXPECT_NEAR(a.ex(1).routes[0].intensity, -0.5, 1e-6);
    // Velocity to volume.
    EXPECT_EQ(a.ex(2).routes[0].target, kTargetVolume);
    EXPECT_NEAR(a.ex(2).routes[0].intensity, 0.5, 1e-6);
}

TEST(Exs24Parameters, ShortVelocityAttackIsLimited)
{
    Applied a(block({{83, 100}, {82, 0}}));
    // The same ratio would be (0 - 100) / 100 = -1 here, but the result stops at -0.876. The
    // modulator sits in slot 0 because this block sets no pitch bend.
    EXPECT_NEAR(a.ex(0).routes[0].intensity, -0.876, 0.001);
    // A negative attack from a damaged file gives no division by zero.
    Applied b(block({{83, 0}, {82, -40}}));
    EXPECT_EQ(b.ex(0).source, kSourceNone);
}

TEST(Exs24Parameters, VolumeAndPanLfos)
{
    Applied vol(block({{58, 50}, {59, 40}, {61, 18}, {62, 1}}));
    const InternalModulator& lfo = vol.in(1);
    EXPECT_EQ(lfo.modulatorType, kModulatorLfo);
    EXPECT_EQ(lfo.lfo.waveform, kWaveSawtooth);
    EXPECT_EQ(lfo.routes[0].target, kTargetVolume);
    EXPECT_NEAR(lfo.routes[0].intensity, -0.4, 1e-6);
    // Rate 18 is a note-synced row of the LFO table, so its note value 4.0 arrives as the length.
    EXPECT_TRUE(lfo.frequencyNoteValue.sync);
    EXPECT_FLOAT_EQ(lfo.frequencyNoteValue.length, 4.0f);
    EXPECT_EQ(vol.ex(0).source, kSourceMidiCC);
    EXPECT_EQ(vol.ex(0).ccNumber, 1);
    EXPECT_EQ(vol.ex(0).routes[0].target, kTargetIntensity);
    // The wheel does not reach the volume directly; it changes the depth of the LFO in internal
    // slot 1.
    EXPECT_EQ(vol.ex(0).routes[0].targetModIdx, 1);
    EXPECT_NEAR(vol.ex(0).routes[0].intensity, 0.1, 1e-6);

    Applied pan(block({{58, 0}, {59, -30}, {61, 40}}));
    EXPECT_EQ(pan.in(1).routes[0].target, kTargetPan);
    // The resting depth is a tiny 0.0001 and not 0, while the wheel route carries the real depth
    // of 0.3.
    EXPECT_NEAR(pan.in(1).routes[0].intensity, 0.0001, 1e-7);
    EXPECT_NEAR(pan.ex(0).routes[0].intensity, 0.3, 1e-6);
}

TEST(Exs24Parameters, LfoRateOffAddsNoLfo)
{
    Applied a(block({{58, 50}, {59, 40}, {61, 34}, {70, 60}}));
    // Slot 0 is left out because it holds the amplitude envelope. The wheel route must be missing
    // too, since it would have no LFO to act on.
    for (int i = 1; i < kNumInternalModulators; ++i)
        EXPECT_NE(a.in(i).modulatorType, kModulatorLfo) << i;
    EXPECT_EQ(a.ex(0).source, kSourceNone);
}

TEST(Exs24Parameters, FilterTypesShaperAndCutoff)
{
    struct Case {
        int16_t mode;
        int32_t type;
        int32_t order;
        int32_t shaperOrder;
    };
    // Modes 2 and 3 share filter type 6. Mode 3 differs by its shaper, which takes order 1 and
    // moves the filter to order 2.
    const Case cases[] = {{0, 3, 1, 0}, {1, 3, 1, 0}, {2, 6, 1, 0}, {3, 6, 2, 1}, {4, 0, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Applied a(block({{44, 1}, {28, c.mode}, {30, 600}, {29, 200}}));
        EXPECT_EQ(a.group->filter.type, c.type);
        EXPECT_EQ(a.group->filter.executionOrder, c.order);
        EXPECT_EQ(a.group->shaper.executionOrder, c.shaperOrder);
        // Cutoff and resonance are stored in thousandths: 600 gives 0.6 and 200 gives 0.2.
        EXPECT_FLOAT_EQ(a.group->filter.cutoff, 0.6f);
        EXPECT_FLOAT_EQ(a.group->filter.resonance, 0.2f);
    }
    // Parameter 44 switches the filter; at 0 the mode and cutoff in the block leave the type at 0.
    Applied off(block({{44, 0}, {28, 3}, {30, 600}}));
    EXPECT_EQ(off.group->filter.type, 0);
}

TEST(Exs24Parameters, FilterEnvelopeDepthsSettle)
{
    struct Case {
        int16_t x, y;
        float base, spread;
    };
    // The depth of larger magnitude wins, with its sign, and serves as both base and spread: -20
    // and 50 give 0.5, while -60 and 50 give -0.6.
    const Case cases[] = {{-20, 50, 0.5f, 0.5f}, {-60, 50, -0.6f, -0.6f}, {30, 0, 0.3f, 0.3f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        Applied a(block({{44, 1}, {55, c.x}, {54, c.y}, {79, 64}}));
        EXPECT_EQ(a.in(1).routes[0].target, kTargetFilterCutoff);
        EXPECT_NEAR(a.in(1).routes[0].intensity, c.base, 1e-6);
        // 64 / 128 is 0.5; the tolerance would reject 64 / 127, which is about 0.504.
        EXPECT_NEAR(a.in(1).envelope.sustain, 0.5, 1e-6) << "filter sustain is linear";
        EXPECT_EQ(a.ex(0).routes[0].target, kTargetIntensity);
        EXPECT_EQ(a.ex(0).routes[0].targetModIdx, 1);
        EXPECT_NEAR(a.ex(0).routes[0].intensity, c.spread, 1e-6);
    }
}

TEST(Exs24Parameters, CutoffLfoWithRateOffLetsTheWheelDriveTheCutoff)
{
    Applied a(block({{44, 1}, {61, 34}, {53, 0}, {52, 64}}));
    EXPECT_NE(a.in(1).modulatorType, kModulatorLfo);
    EXPECT_EQ(a.ex(0).source, kSourceMidiCC);
    // With no LFO in slot 1 the wheel is routed to the cutoff itself and not to an intensity, with
    // 64 / 128 = 0.5.
    EXPECT_EQ(a.ex(0).routes[0].target, kTargetFilterCutoff);
    EXPECT_NEAR(a.ex(0).routes[0].intensity, 0.5, 1e-6);
}

TEST(Exs24Parameters, PitchEnvelopeOrGlide)
{
    // Parameter 20 gives the time in both cases: as decay1 of the pitch envelope when a pitch
    // depth is set, otherwise as the glide coefficient. Both equal exsGlideTime(64), about 450.4.
    Applied env(block({{72, -60}, {73, 50}, {20, 64}}));
    EXPECT_EQ(env.in(1).modulatorType, kModulatorEnvelope);
    EXPECT_EQ(env.in(1).envelope.envelopeType, kEnvelopeDbd);
    EXPECT_NEAR(env.in(1).routes[0].intensity, -60.0 / 36, 1e-5);
    EXPECT_NEAR(env.in(1).envelope.decay1, 450.4, 0.1);
    EXPECT_NEAR(env.ex(0).routes[0].intensity, 3 * 60.0 / 36, 1e-4);

    Applied glide(block({{20, 64}}));
    EXPECT_EQ(glide.in(1).modulatorType, kModulatorGlide);
    EXPECT_EQ(glide.in(1).glide.glideType, 1);
    EXPECT_NEAR(glide.in(1).glide.coef, 450.4, 0.1);
}

TEST(Exs24Parameters, SampleStartOffset)
{
    Applied a(block({{94, 127}, {93, 0}}));
    EXPECT_NEAR(a.group->playPosOffset.offset, 0.25, 1e-6);
    EXPECT_EQ(a.ex(0).routes[0].target, kTargetPlayPos);
    // The route gets the curve's value for the distance between the two settings, 0 - 127 = -127.
    EXPECT_NEAR(a.ex(0).routes[0].intensity, exsSampleStartOffset(-127), 1e-6);
}

} // namespace
