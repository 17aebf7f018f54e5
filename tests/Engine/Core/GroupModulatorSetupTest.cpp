// Internal modulator settings becoming run-time objects: the kind each
// setting calls for, control steps, tempo-synced times and rates, shared
// buffers of free-running modulators; and what the new kinds do to a note.

#include "Engine/Build/GroupModulatorSetup.h"
#include "Engine/Model/Group.h"
#include "Engine/Modulation/Envelopes/AhdsrEnvelope.h"
#include "Engine/Modulation/Envelopes/DbdEnvelope.h"
#include "Engine/Modulation/GlideModulator.h"
#include "Engine/Modulation/Lfos/Lfo.h"
#include "Engine/Modulation/Envelopes/MultiStageEnvelope.h"
#include "Engine/Modulation/StepModulator.h"
#include "support/engine/EngineTestRig.h"
#include "support/engine/EngineTestPeer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Sets only the type and the first route; everything else stays at the defaults of
// InternalModulator, and several tests lean on those defaults, such as the envelope type and the
// retrigger flag. Assigning the result to a group's slot overwrites the whole slot, so settings
// made on it earlier are lost: assign first, then adjust.
InternalModulator routedTo(int type, int target, float intensity = 1.0f)
{
    InternalModulator m;
    m.modulatorType = type;
    m.routeCount = 1;
    m.routes[0].target = static_cast<int16_t>(target);
    m.routes[0].intensity = intensity;
    return m;
}

// A ramp sample: frame f holds f, so a voice's output rises by its pitch
// ratio (in steps of 1/32768) from frame to frame.
Sample* rampSample(EngineTestRig& rig, int frames = 30000)
{
    // A sample value is 16 bits wide, so the frame count must not pass 32768, or the ramp would
    // wrap and the slope would jump. The default of 30000 stays below that.
    return rig.makeSample(frames, [](int f) { return static_cast<int16_t>(f); });
}

// Measures the playback ratio from two neighbouring output frames. The factor 32768 undoes the
// scaling of 16-bit samples to floats: at double speed the frames differ by 2/32768, which gives
// 2.0. Frame + 1 must already be rendered. The output is the mix of the voices, so the result
// means a pitch only while a single ramp voice sounds.
float slopeAt(const EngineTestRig& rig, int64_t frame)
{
    const std::vector<float>& out = rig.driver->channel(0);
    return (out[static_cast<size_t>(frame) + 1] - out[static_cast<size_t>(frame)]) * 32768.0f;
}

// Reads the holder afresh at each call. Fetch the pointer again after a rebuild that succeeds,
// since the holder may then own another object.
Modulator* groupModulator(EngineTestRig& rig, int k)
{
    return rig.group(0)->modulatorHolders[k].object();
}

} // namespace

TEST(GroupModulatorSetup, EachSettingChoosesItsKind)
{
    // Kind 0 alone is ambiguous, so the two flags tell its cases apart: valid with kind 0 means
    // that nothing should run, invalid with keep set is the XSync case, and invalid without keep
    // is a sub-type the family doesn't have.
    struct Case {
        int type;
        int subType;
        int kind;
        bool keep;
        bool valid;
    };
    const Case cases[] = {
        {kModulatorLfo, kWaveSine, 5, false, true},
        {kModulatorLfo, kWaveRectangle, 3, false, true},
        {kModulatorLfo, kWaveTriangle, 6, false, true},
        {kModulatorLfo, kWaveSawtooth, 4, false, true},
        {kModulatorLfo, kWaveRandom, 1, false, true},
        {kModulatorLfo, kWaveMulti, 2, false, true},
        {kModulatorLfo, 6, 0, false, false},
        {kModulatorEnvelope, kEnvelopeAhdsr, 7, false, true},
        {kModulatorEnvelope, kEnvelopeKx9, 9, false, true},
        {kModulatorEnvelope, kEnvelopeDbd, 8, false, true},
        {kModulatorEnvelope, 3, 0, false, false},
        {kModulatorStep, 0, 10, false, true},
        {kModulatorStep, 1, 0, false, false},
        {kModulatorEnvelopeFollower, 0, 11, false, true},
        {kModulatorEnvelopeFollower, 1, 11, false, true},
        {kModulatorGlide, 0, 12, false, true},
        {kModulatorGlide, 1, 12, false, true},
        {kModulatorXSync, 0, 0, true, false},
        {kModulatorNone, 0, 0, false, true},
    };
    for (const Case& c : cases) {
        // The route needs a real target here, because a modulator without one gets kind 0 whatever
        // its type, as the check after the loop shows.
        InternalModulator m = routedTo(c.type, kTargetPitch);
        // The same number goes into the sub-type field of each family, so a row needs no knowledge
        // of which field its type reads. Sub-type 1, for instance, is a rectangle LFO, an invalid
        // step modulator and a valid glide, depending on the type alone.
        m.lfo.waveform = c.subType;
        m.envelope.envelopeType = c.subType;
        m.step.stepType = c.subType;
        m.follower.followerType = c.subType;
        m.glide.glideType = c.subType;
        const ModulatorChoice choice = chooseModulatorKind(m);
        EXPECT_EQ(choice.kind, c.kind) << "type " << c.type << " sub-type " << c.subType;
        EXPECT_EQ(choice.keep, c.keep) << "type " << c.type << " sub-type " << c.subType;
        EXPECT_EQ(choice.valid, c.valid) << "type " << c.type << " sub-type " << c.subType;
    }
    InternalModulator unrouted = routedTo(kModulatorLfo, kTargetNone);
    EXPECT_EQ(chooseModulatorKind(unrouted).kind, 0) << "a modulator with no target runs nothing";
}

TEST(GroupModulatorSetup, OneRouteToASlowTargetGetsAControlStepOf32)
{
    // The step is 32 only when both conditions hold: a single route, and a target that tolerates
    // coarse updates. Pitch, volume, play position and the delay send need a value per frame even
    // with one route.
    struct Case {
        int target;
        int routes;
        int step;
    };
    const Case cases[] = {
        {kTargetFilterCutoff, 1, 32}, {kTargetFilterCutoff, 2, 1}, {kTargetPitch, 1, 1},
        {kTargetVolume, 1, 1},        {kTargetLoopStart, 1, 32},   {kTargetLoopLength, 1, 32},
        {kTargetFrequency, 1, 32},    {kTargetEqFreq1, 1, 32},     {kTargetSendLevelDelay, 1, 1},
        {kTargetBitdepth, 1, 32},     {kTargetPlayPos, 1, 1},      {kTargetAhdsrAttack, 1, 32},
        {kTargetArpStep1 + 31, 1, 32},
    };
    for (const Case& c : cases) {
        InternalModulator m = routedTo(kModulatorLfo, c.target);
        m.routeCount = c.routes;
        // The second route repeats the first, so the drop from 32 to 1 for the cutoff comes from
        // the count alone and not from a faster target. With a count of 1 this route is filled in
        // but lies beyond the count.
        m.routes[1] = m.routes[0];
        EXPECT_EQ(controlStepFor(m), c.step) << "target " << c.target << ", " << c.routes << " routes";
    }
}

TEST(GroupModulatorSetup, NormalisedFrequencyIsTheLogarithmicScaleHeldToItsEnds)
{
    EXPECT_EQ(normalisedFrequency(0.0f), 0.0f);
    // The scale is (ln(8f) + 2.74) / 10.695. For 0.005 Hz that is (-3.22 + 2.74) / 10.695, just
    // below 0, and for 500 Hz it is (8.29 + 2.74) / 10.695, about 1.03, so these two inputs lie
    // just outside either end and must be clamped.
    EXPECT_EQ(normalisedFrequency(0.005f), 0.0f);
    EXPECT_EQ(normalisedFrequency(500.0f), 1.0f);
    EXPECT_NEAR(normalisedFrequency(1.0f), (std::log(8.0) + 2.74) / 10.695, 1e-6);
    // Runs the formula backwards: position 0.25 corresponds to about 0.117 Hz, which must map back
    // to 0.25. This covers the inside of the range, where no clamp can hide a wrong constant.
    EXPECT_NEAR(normalisedFrequency(0.125f * std::exp(10.695f * 0.25f - 2.74f)), 0.25f, 1e-5);
}

TEST(GroupModulatorSetup, TempoSyncedTimesAndRatesFollowTheSongTempoWithinTheirLimits)
{
    EngineTestRig rig;
    rig.addZone(0, rig.constantSample(0.5f), 0, 127);
    Group& group = *rig.group(0);
    // The tempo must be in place before the rebuild, which is where beats are turned into
    // milliseconds and hertz.
    group.songTempo = 120.0f;
    // An attack of 64 beats at 120 bpm (32 s) stops at 15 s; a decay of one
    // beat is 500 ms.
    InternalModulator& envelope = group.internalModulators[0] = routedTo(kModulatorEnvelope, kTargetVolume);
    envelope.envelope.attackNoteValue.sync = true;
    envelope.envelope.attack = 64.0f;
    envelope.envelope.decayNoteValue.sync = true;
    envelope.envelope.decay = 1.0f;
    // One cycle per beat at 120 bpm is 2 Hz; a cycle per 1/64 beat would be
    // 128 Hz... and 1/1024 beat is held at 210 Hz.
    InternalModulator& lfo = group.internalModulators[1] = routedTo(kModulatorLfo, kTargetPitch, 0.1f);
    lfo.frequencyNoteValue.sync = true;
    lfo.frequency = 1.0f;
    InternalModulator& fast = group.internalModulators[2] = routedTo(kModulatorLfo, kTargetPitch, 0.1f);
    fast.frequencyNoteValue.sync = true;
    // At two beats a second this asks for 2 * 1024 = 2048 Hz, far beyond the limit, so the rate
    // read back can only be the limit itself.
    fast.frequencyNoteValue.length = 1.0f / 1024.0f;
    fast.frequencyNoteValue.round = false;
    fast.frequency = 1.0f;
    rig.publish();
    ASSERT_TRUE(rig.editor->rebuildGroupModules(0, 0));

    // A reference envelope set up by hand with the times the build should arrive at. Both objects
    // go through the same setters, so their increments can be compared exactly, without repeating
    // the envelope's arithmetic here.
    AhdsrEnvelope expected;
    expected.setSampleRate(44100.0f);
    expected.setAmount(1.0f, true);
    expected.setAttackTime(kMaxAttackHoldMs);
    expected.setDecayTime(500.0f);
    // The cast is unchecked. It relies on the default envelope type choosing an AHDSR envelope;
    // change that default and this line reads the wrong class.
    const auto& built = static_cast<const AhdsrEnvelope&>(*groupModulator(rig, 0));
    EXPECT_EQ(built.stageIncrement(0), expected.stageIncrement(0)) << "attack held to 15 s";
    EXPECT_EQ(built.stageIncrement(2), expected.stageIncrement(2)) << "decay of one beat";

    EXPECT_NEAR(static_cast<const Lfo&>(*groupModulator(rig, 1)).frequency(), 2.0f, 1e-3f);
    // The rebuild also writes to the settings, not just to the object: 2 Hz becomes (ln 16 + 2.74)
    // / 10.695, about 0.515.
    EXPECT_NEAR(group.internalModulators[1].normalisedRate, normalisedFrequency(2.0f), 1e-6f)
        << "the normalised rate is written back beside the frequency";
    EXPECT_NEAR(static_cast<const Lfo&>(*groupModulator(rig, 2)).frequency(), kMaxSyncedRateHz, 0.05f);

    // Unsynced values pass unlimited.
    group.internalModulators[2].frequencyNoteValue.sync = false;
    // 500 Hz tells the two limits apart. Held at the synced limit of 210 Hz, the normalised rate
    // would be about 0.95; exactly 1 shows that the full 500 Hz reached the scale.
    group.internalModulators[2].frequency = 500.0f;
    ASSERT_TRUE(rig.editor->rebuildGroupModules(0, 0));
    EXPECT_EQ(group.internalModulators[2].normalisedRate, 1.0f);
}

TEST(GroupModulatorSetup, EachFamilyIsSetUpFromItsSettings)
{
    EngineTestRig rig;
    rig.addZone(0, rig.constantSample(0.5f), 0, 127);
    Group& group = *rig.group(0);
    InternalModulator& dbd = group.internalModulators[0] = routedTo(kModulatorEnvelope, kTargetPitch, 0.5f);
    dbd.envelope.envelopeType = kEnvelopeDbd;
    dbd.envelope.breakLevel = 0.5f;
    InternalModulator& stages = group.internalModulators[1] = routedTo(kModulatorEnvelope, kTargetFilterCutoff);
    stages.envelope.envelopeType = kEnvelopeKx9;
    stages.envelope.releaseEnd = 1;
    // Times are set in milliseconds and stored in seconds, with a floor of 1 ms, so 0 becomes
    // 0.001.
    stages.envelope.times[0] = 0.0f;
    // A level of 0 is stored as 1e-12, while the negative level of the next stage passes
    // unchanged: the tiny value replaces zero and is not a lower bound.
    stages.envelope.levels[0] = 0.0f;
    stages.envelope.levels[1] = -0.5f;
    stages.envelope.slopes[1] = 0.0f;
    InternalModulator& step = group.internalModulators[2] = routedTo(kModulatorStep, kTargetPitch, 0.25f);
    step.step.numSteps = 4;
    // A full step at intensity 0.25 on pitch is a quarter of an octave, stored as the ratio
    // 2^0.25, about 1.189, rather than as an offset.
    step.step.steps[1] = 1.0f;
    InternalModulator& glide = group.internalModulators[3] = routedTo(kModulatorGlide, kTargetPitch);
    glide.glide.glideType = 1;
    InternalModulator& upper = group.internalModulators[4] = routedTo(kModulatorLfo, kTargetIntensityUpper);
    // This LFO modulates the intensity of modulator 0 instead of a sound parameter, which is the
    // case where inversion applies.
    upper.routes[0].targetModIdx = 0;
    rig.publish();
    ASSERT_TRUE(rig.editor->rebuildGroupModules(0, 0));

    const Modulator& dbdObject = *groupModulator(rig, 0);
    EXPECT_EQ(dbdObject.kind(), ModulatorKind::DbdEnvelope);
    EXPECT_FLOAT_EQ(dbdObject.amount(), 1.5f) << "a DBD amount counts three octaves per unit";
    const auto& stageObject = static_cast<const MultiStageEnvelope&>(*groupModulator(rig, 1));
    EXPECT_FLOAT_EQ(stageObject.stages()[0].time, 0.001f) << "a stage of 0 ms lasts 1 ms";
    EXPECT_FLOAT_EQ(stageObject.stages()[0].level, 1e-12f);
    EXPECT_FLOAT_EQ(stageObject.stages()[1].level, -0.5f);
    EXPECT_FLOAT_EQ(stageObject.stages()[1].curve, 1.0f) << "a slope of 0 is a straight line";
    EXPECT_EQ(stageObject.controlStep(), 32);
    const auto& stepObject = static_cast<const StepModulator&>(*groupModulator(rig, 2));
    EXPECT_EQ(stepObject.stepCount(), 4);
    EXPECT_NEAR(stepObject.stepRatios()[1], std::exp2(0.25f), 1e-3f) << "a retriggered step on pitch keeps ratios";
    EXPECT_EQ(groupModulator(rig, 3)->kind(), ModulatorKind::GlideModulator);
    EXPECT_TRUE(groupModulator(rig, 4)->isInverted()) << "one route to an upper intensity turns it over";

    // A second, identical route leaves the target as it was, so only the count can switch the
    // inversion off. The rebuild has to decide it anew and not carry it over from the previous
    // object.
    group.internalModulators[4].routeCount = 2;
    group.internalModulators[4].routes[1] = group.internalModulators[4].routes[0];
    ASSERT_TRUE(rig.editor->rebuildGroupModules(0, 0));
    EXPECT_FALSE(groupModulator(rig, 4)->isInverted());
}

TEST(GroupModulatorSetup, FreeRunningEnvelopesLfosAndStepsShareOneBuffer)
{
    struct Case {
        int type;
        bool retrigger;
        bool shared;
    };
    // Sharing takes both a free-running setting and a family that supports it. Glides and envelope
    // followers keep a buffer of their own even with retrigger off.
    const Case cases[] = {
        {kModulatorLfo, false, true},        {kModulatorLfo, true, false},
        {kModulatorEnvelope, false, true},   {kModulatorStep, false, true},
        {kModulatorGlide, false, false},     {kModulatorEnvelopeFollower, false, false},
    };
    for (const Case& c : cases) {
        // A new rig for each row, so no object or buffer from the previous setting can influence
        // the result.
        EngineTestRig rig;
        rig.addZone(0, rig.constantSample(0.5f), 0, 127);
        InternalModulator& m = rig.group(0)->internalModulators[0] = routedTo(c.type, kTargetPitch, 0.1f);
        m.retrigger = c.retrigger;
        rig.publish();
        ASSERT_TRUE(rig.editor->rebuildGroupModules(0, 0));
        const Modulator& object = *groupModulator(rig, 0);
        EXPECT_EQ(object.hasSharedBuffer(), c.shared) << "type " << c.type << " retrigger " << c.retrigger;
        // The flag and the buffer mode are checked separately because they must agree: a shared
        // mode without a shared buffer, or the reverse, would be an inconsistent object.
        EXPECT_EQ(object.bufferMode() == BufferMode::Shared, c.shared)
            << "type " << c.type << " retrigger " << c.retrigger;
    }
}

TEST(GroupModulatorSetup, XSyncAndUnknownSubTypesLeaveTheHolderAsItWas)
{
    EngineTestRig rig;
    rig.addZone(0, rig.constantSample(0.5f), 0, 127);
    // Starts from a working sine LFO, so that there is an object to lose when the later rebuilds
    // are refused.
    rig.group(0)->internalModulators[0] = routedTo(kModulatorLfo, kTargetPitch, 0.1f);
    rig.publish();
    ASSERT_TRUE(rig.editor->rebuildGroupModules(0, 0));
    const Modulator* before = groupModulator(rig, 0);
    ASSERT_NE(before, nullptr);
    for (int type : {kModulatorXSync, kModulatorEnvelope}) {
        rig.group(0)->internalModulators[0].modulatorType = type;
        // 7 is not an envelope sub-type, which makes the second pass invalid. The first pass is
        // refused for its XSync type alone.
        rig.group(0)->internalModulators[0].envelope.envelopeType = 7;
        EXPECT_FALSE(rig.editor->rebuildGroupModules(0, 0)) << "type " << type;
        // The same pointer means the refused rebuild neither emptied nor replaced the holder. The
        // kind is then read through the old pointer, which is valid only because the holder still
        // owns the object.
        EXPECT_EQ(groupModulator(rig, 0), before) << "type " << type;
        EXPECT_EQ(before->kind(), ModulatorKind::SineLfo);
    }
}

TEST(GroupModulatorSetup, DbdEnvelopeBendsThePitchDownToTheNoteOverItsDecays)
{
    EngineTestRig rig;
    rig.addZone(0, rampSample(rig), 0, 127);
    // One octave above the note, falling to the note over decay1 (the break
    // at 0 octaves), then holding there through decay2.
    InternalModulator& dbd = rig.group(0)->internalModulators[0] =
        routedTo(kModulatorEnvelope, kTargetPitch, 1.0f / kDbdOctavesPerUnit);
    dbd.envelope.envelopeType = kEnvelopeDbd;
    dbd.envelope.breakLevel = 0.0f;
    // 10 ms is 441 frames at 44100 Hz, so frame 220 lies half way through the first decay and
    // frame 1000 lies after both, which end at 882. The fall is linear in octaves: half way it is
    // half an octave up, a ratio of 2^0.5 or about 1.414.
    dbd.envelope.decay1 = 10.0f;
    dbd.envelope.decay2 = 10.0f;
    rig.publish();
    ASSERT_TRUE(rig.editor->rebuildGroupModules(0, 0));
    rig.driver->schedule({noteOnAt(0, 60)});
    rig.driver->renderFrames(4096);

    EXPECT_NEAR(slopeAt(rig, 1), 2.0f, 0.02f) << "starts an octave up";
    EXPECT_NEAR(slopeAt(rig, 220), std::exp2(0.5f), 0.05f) << "half way down its first decay";
    EXPECT_NEAR(slopeAt(rig, 1000), 1.0f, 0.01f) << "at the note after both decays";
}

TEST(GroupModulatorSetup, GlideSlidesFromTheGroupsPreviousKey)
{
    EngineTestRig rig;
    rig.addZone(0, rampSample(rig), 0, 127);
    InternalModulator& glide = rig.group(0)->internalModulators[0] = routedTo(kModulatorGlide, kTargetPitch);
    glide.glide.glideType = 1; // the whole glide takes coef ms
    glide.glide.coef = 10.0f;
    rig.publish();
    ASSERT_TRUE(rig.editor->rebuildGroupModules(0, 0));
    // The first note is released long before the second begins, because the slope is read from the
    // mixed output and a voice still sounding would add its own. It still leaves key 60 behind as
    // the group's previous key.
    rig.driver->schedule({noteOnAt(0, 60), noteOffAt(100, 60), noteOnAt(2048, 72)});
    rig.driver->renderFrames(4096);

    EXPECT_NEAR(slopeAt(rig, 1), 1.0f, 0.01f) << "the group's first note has nothing to glide from";
    // (A few frames in: the first ones interpolate across the sample's start.)
    EXPECT_NEAR(slopeAt(rig, 2048 + 8), 0.5f * std::exp2(8.0f / 441.0f), 0.01f)
        << "an octave up starts at the previous key";
    EXPECT_NEAR(slopeAt(rig, 2048 + 221), std::exp2(-0.5f), 0.02f) << "half way through 441 frames";
    EXPECT_NEAR(slopeAt(rig, 2048 + 600), 1.0f, 0.01f) << "at its own key after the glide";
}

TEST(GroupModulatorSetup, FreeRunningLfoKeepsTheEnginesTimeAndIsSharedByTheGroupsVoices)
{
    // Each call builds its own rig, so the engine's clock starts at 0 in each render and the same
    // frame can be compared across them.
    const auto render = [](bool retrigger, const std::vector<DriverEvent>& notes) {
        EngineTestRig rig;
        // The two zones answer to different keys and differ only in level, 0.25 and 0.5. Both
        // together give 0.75, three times the first alone, provided that one LFO value scales
        // both.
        rig.addZone(0, rig.constantSample(0.25f), 60, 60);
        rig.addZone(0, rig.constantSample(0.5f), 62, 62);
        InternalModulator& lfo = rig.group(0)->internalModulators[0] = routedTo(kModulatorLfo, kTargetVolume, 0.8f);
        lfo.frequency = 7.0f;
        lfo.retrigger = retrigger;
        rig.publish();
        // EXPECT and not ASSERT, since a fatal assertion returns without a value and would not
        // compile in a lambda that returns one.
        EXPECT_TRUE(rig.editor->rebuildGroupModules(0, 0));
        rig.driver->schedule(notes);
        rig.driver->renderFrames(8192);
        // The deduced return type makes this a copy, which is needed because the rig is destroyed
        // when the lambda ends.
        return rig.driver->channel(0);
    };
    const std::vector<float> fromStart = render(false, {noteOnAt(0, 60)});
    const std::vector<float> late = render(false, {noteOnAt(3000, 60)});
    const std::vector<float> retriggered = render(true, {noteOnAt(3000, 60)});
    const std::vector<float> retriggeredFromStart = render(true, {noteOnAt(0, 60)});
    const std::vector<float> joined = render(false, {noteOnAt(0, 60), noteOnAt(3000, 62)});
    for (int i = 0; i < 4000; i += 37) {
        const auto f = static_cast<size_t>(3000 + i);
        // The amplitude output smooths its first values after the note start.
        if (i >= 128) {
            EXPECT_NEAR(late[f], fromStart[f], 1e-5f) << "a free LFO is where the engine's clock puts it, frame " << f;
        }
        // Compares frame i of a note started at 0 with frame 3000 + i of the late one. Both are
        // equally far from their note start, so the smoothing there cancels out and no frames need
        // skipping.
        EXPECT_NEAR(retriggered[f], retriggeredFromStart[static_cast<size_t>(i)], 1e-5f)
            << "a retriggered LFO starts with its note, frame " << f;
        EXPECT_NEAR(joined[f], 3.0f * fromStart[f], 1e-4f)
            << "a second voice follows the first one's LFO, frame " << f;
    }
}

TEST(GroupModulatorSetup, ReleaseTriggeredVoiceEndsByItsEnvelopeWithoutANoteOff)
{
    // The release-trigger group's voice starts at the note-off and hears
    // no note-off of its own: its envelope must not wait in its sustain.
    for (bool edited : {false, true}) {
        SCOPED_TRACE(edited ? "re-synced mid-note" : "as started");
        EngineTestRig rig(256);
        const int released = rig.addGroup();
        rig.group(released)->releaseTrigger = 1;
        Zone* zone = rig.addZone(released, rig.constantSample(0.5f), 0, 127);
        // An endless loop keeps the sample from running out, so only the envelope can end the
        // voice.
        zone->loops[0].mode = kLoopUntilEnd;
        zone->loops[0].loopStart = 100;
        zone->loops[0].loopLength = 1000;
        InternalModulator& envelope =
            internalModulatorOn(*rig.group(released), 0, kModulatorEnvelope, kTargetVolume);
        envelope.envelope.attack = 0.0f;
        envelope.envelope.hold = 0.0f;
        // Decay and release take about 220 frames each, so the envelope is over long before the
        // final render of 8192 frames ends.
        envelope.envelope.decay = 5.0f;
        envelope.envelope.sustain = 0.5f;
        envelope.envelope.release = 5.0f;
        rig.publish();
        ASSERT_TRUE(rig.editor->rebuildGroupModules(0, released));
        // The note-off falls on the first frame of the second block. After two blocks the released
        // voice is 256 frames old: past its decay but not yet at the end of its release, so it can
        // still be counted and edited.
        rig.driver->schedule({noteOnAt(0, 60), noteOffAt(256, 60)});
        rig.driver->renderBlocks(2);
        ASSERT_EQ(EngineTestPeer::countVoices(*rig.engine, 0), 1) << "the release-trigger voice sounds";
        if (edited) {
            // Rebuilding now makes the sounding voice take new objects part way through its
            // envelope. The re-sync must not put it back into a sustain, as no note-off would come
            // to end it.
            ASSERT_TRUE(rig.editor->rebuildGroupModules(0, released));
        }
        rig.driver->renderFrames(8192);
        EXPECT_EQ(EngineTestPeer::countVoices(*rig.engine, 0), 0);
    }
}
