// Per-note values applied to a voice's own module copies: the rules, and
// velocity and key reaching envelope times and the filter.

#include "Engine/Core/NoteTimeModulation.h"
#include "Engine/Core/VoiceModules.h"
#include "Engine/Modulation/Envelopes/MultiStageEnvelope.h"
#include "Engine/Modulation/StepModulator.h"
#include "support/engine/EngineTestRig.h"
#include "support/engine/EngineTestPeer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr float kNoteLevel = 0.5f;

// Frames until the output first reaches 90 % of level.
int framesToReach(const EngineTestRig& rig, float level)
{
    const std::vector<float>& out = rig.driver->channel(0);
    for (size_t f = 0; f < out.size(); ++f)
        if (out[f] >= 0.9f * level)
            return static_cast<int>(f);
    // Tells the caller that the level was never reached. The attack test rejects this as well as
    // 0, which would mean there was no audible rise at all.
    return -1;
}

} // namespace

TEST(NoteTimeModulation, RulesMoveTheBaseByValueAndIntensity)
{
    struct Case {
        const char* rule;
        float (*apply)(float, float, float);
        // Base, value and intensity, in the order apply takes them. Span covers a share of the
        // room left: 0.4 + 0.5 x 0.6 = 0.7 upwards, 0.4 - 0.5 x 0.4 = 0.2 downwards. Cube gives
        // 100 x 0.5^3 = 12.5, and the same when inverted because 1 - 0.5 is also 0.5. The limited
        // product would be 4 but stops at 1.
        float b, v, i, expected;
    };
    const Case cases[] = {
        {"span up", spanRule, 0.4f, 0.5f, 1.0f, 0.7f},
        {"span down", spanRule, 0.4f, 0.5f, -1.0f, 0.2f},
        {"cube", cubeRule, 100.0f, 0.5f, 1.0f, 12.5f},
        {"cube, negative intensity", cubeRule, 100.0f, 0.5f, -1.0f, 12.5f},
        {"product", productRule, 0.8f, 0.5f, 1.0f, 0.4f},
        {"product, limited", productRule, 4.0f, 1.0f, 1.0f, 1.0f},
        {"scale", scaleRule, 0.8f, 0.5f, 1.0f, 0.4f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(c.apply(c.b, c.v, c.i), c.expected, 1e-5f) << c.rule;
}

TEST(NoteTimeModulation, VelocityShortensTheAttackOfThatNoteOnly)
{
    // Each call builds its own rig, so the two velocities share no voices or settings and differ
    // only in the note played.
    const auto attackFrames = [](int velocity) {
        EngineTestRig rig(128);
        rig.addZone(0, rig.constantSample(kNoteLevel), 0, 127);
        Group& group = *rig.group(0);
        InternalModulator& envelope = group.internalModulators[0];
        envelope.modulatorType = kModulatorEnvelope;
        envelope.envelope.envelopeType = kEnvelopeAhdsr;
        envelope.envelope.attack = 200.0f;
        envelope.envelope.sustain = 1.0f;
        envelope.routeCount = 1;
        envelope.routes[0].target = kTargetVolume;
        ExternalModulator& byVelocity = group.externalModulators[0];
        byVelocity.enabled = true;
        byVelocity.source = kSourceVelocity;
        byVelocity.routeCount = 1;
        byVelocity.routes[0].target = kTargetAhdsrAttack;
        // Points the record at internalModulators[0], the envelope set up above; the two indices
        // have to agree.
        byVelocity.routes[0].targetModIdx = 0;
        byVelocity.routes[0].intensity = 1.0f;
        rig.publish();
        // EXPECT rather than ASSERT, because a failing ASSERT returns without a value, which a
        // lambda returning int can't do.
        EXPECT_TRUE(rig.editor->rebuildGroupModules(0, 0));
        rig.driver->schedule(noteOnAt(0, 60, velocity));
        rig.driver->renderFrames(20000);
        // The factor is capped at 1, and 64 / 127 x 2 is just above that, so both velocities are
        // measured against the same 0.5. A velocity below 64 would lower the level searched for.
        return framesToReach(rig, kNoteLevel * std::min(velocity / 127.0f * 2.0f, 1.0f));
    };
    // The expected ratio is about 7.8, since (64/127)^3 is about 0.128. The check further down
    // asks only for a factor of 4, which leaves room for the shape of the attack and the 90 %
    // threshold.
    const int loud = attackFrames(127);
    const int soft = attackFrames(64);
    ASSERT_GT(loud, 0);
    ASSERT_GT(soft, 0);
    // 200 ms at full velocity; (64/127)^3 of it at half.
    EXPECT_GT(loud, 4 * soft);
}

TEST(NoteTimeModulation, NoteValuesScaleTheVoicesOwnLevelsAndPan)
{
    // A constant 0.5 on a stereo output at the centre; each case's record
    // and note give the left and right levels the voice starts at.
    struct Case {
        const char* name;
        uint8_t source;
        int target;
        float intensity;
        int key;
        int velocity;
        float left;
        float right;
    };
    // About 0.504, not exactly a half; its cube is about 0.128, so the first case expects roughly
    // 0.064 on both channels.
    const float half = 64.0f / 127.0f;
    // At the centre both channels carry the full 0.5, and panning only takes level away from the
    // opposite side. A full pan therefore expects 0 and 0.5, with no gain on the side it moves to.
    const Case cases[] = {
        {"velocity to volume", kSourceVelocity, kTargetVolume, 1.0f, 60, 64, 0.5f * half * half * half,
         0.5f * half * half * half},
        {"full velocity leaves the volume", kSourceVelocity, kTargetVolume, 1.0f, 60, 127, 0.5f, 0.5f},
        {"inverted velocity silences a full note", kSourceVelocity, kTargetVolume, -1.0f, 60, 127, 0.0f, 0.0f},
        {"velocity pans right", kSourceVelocity, kTargetPan, 1.0f, 60, 127, 0.0f, 0.5f},
        {"velocity pans left", kSourceVelocity, kTargetPan, -1.0f, 60, 127, 0.5f, 0.0f},
        // Key position is bipolar: an octave below the centre key with
        // intensity 0.5 gives max(1 - 0.5, 0) cubed.
        {"key below the centre turns down", kSourceKeyPos, kTargetVolume, 0.5f, 48, 100, 0.0625f, 0.0625f},
        {"release velocity waits for the release", kSourceReleaseVelocity, kTargetVolume, -1.0f, 60, 100, 0.5f,
         0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineTestRig rig(128);
        rig.addZone(0, rig.constantSample(kNoteLevel), 0, 127);
        externalModulatorOn(*rig.group(0), 0, c.source, c.target, c.intensity);
        rig.publish();
        ASSERT_TRUE(rig.editor->rebuildGroupModules(0, 0));
        rig.driver->schedule(noteOnAt(0, c.key, c.velocity));
        rig.driver->renderFrames(256);
        // The sample is constant, so a single frame shows the level; frame 200 lies in the second
        // block of 128.
        EXPECT_NEAR(rig.driver->channel(0)[200], c.left, 1e-4f);
        EXPECT_NEAR(rig.driver->channel(1)[200], c.right, 1e-4f);
    }
}

TEST(NoteTimeModulation, KeyPositionTunesAndVelocityMovesTheStartOfTheVoice)
{
    // A ramp: frame f holds f, so the voice's slope is its pitch ratio and
    // its first value tells the frame it starts at.
    const auto render = [](int target, float intensity, int key, int velocity) {
        EngineTestRig rig(128);
        // The ramp stops at 29999, which still fits a 16-bit sample. Output is scaled by 1/32768,
        // so the checks multiply by 32768 to get frame numbers back.
        rig.addZone(0, rig.makeSample(30000, [](int f) { return static_cast<int16_t>(f); }), 0, 127);
        // Pitch cases are driven by the key and all others by velocity, so each call leaves one of
        // its two note arguments without effect on the record.
        externalModulatorOn(*rig.group(0), 0, target == kTargetPitch ? kSourceKeyPos : kSourceVelocity, target, intensity);
        rig.publish();
        EXPECT_TRUE(rig.editor->rebuildGroupModules(0, 0));
        rig.driver->schedule(noteOnAt(0, key, velocity));
        rig.driver->renderFrames(256);
        return rig.driver->channel(0);
    };
    // Key 72 is 12 keys above 60, so the value is 1 and the pitch rises one octave: the ramp
    // advances 2 frames per output frame.
    const std::vector<float> octaveUp = render(kTargetPitch, 1.0f, 72, 100);
    EXPECT_NEAR((octaveUp[101] - octaveUp[100]) * 32768.0f, 2.0f, 1e-3f) << "one octave per 12 keys above 60";
    // Key 48 gives -1, and an intensity of 7/12 turns that into seven semitones down, a slope of
    // about 0.667.
    const std::vector<float> fifthDown = render(kTargetPitch, 7.0f / 12.0f, 48, 100);
    EXPECT_NEAR((fifthDown[101] - fifthDown[100]) * 32768.0f, std::exp2(-7.0f / 12.0f), 1e-3f);
    // Play position 0 moved half way to its far end by a full velocity.
    const std::vector<float> fromMiddle = render(kTargetPlayPos, 0.5f, 60, 127);
    // Half of the 30000-frame ramp. The tolerance of one frame also admits a far end counted as
    // the last frame, 29999.
    EXPECT_NEAR(fromMiddle[0] * 32768.0f, 15000.0f, 1.0f);
}

TEST(NoteTimeModulation, NoteValuesReachStepsStagesAndDbdAmountOfTheVoicesCopies)
{
    EngineTestRig rig(128);
    rig.addZone(0, rig.constantSample(kNoteLevel), 0, 127);
    Group& group = *rig.group(0);
    InternalModulator& step = group.internalModulators[0];
    step.modulatorType = kModulatorStep;
    step.step.numSteps = 4;
    step.step.steps[2] = 1.0f;
    step.routeCount = 1;
    step.routes[0].target = kTargetPitch;
    step.routes[0].intensity = 1.0f;
    InternalModulator& stages = group.internalModulators[1];
    stages.modulatorType = kModulatorEnvelope;
    stages.envelope.envelopeType = kEnvelopeKx9;
    stages.envelope.releaseEnd = 1;
    // Given in milliseconds here, while the built envelope holds seconds; hence the 0.1 in the
    // checks on the stage time.
    stages.envelope.times[0] = 100.0f;
    stages.routeCount = 1;
    stages.routes[0].target = kTargetFilterCutoff;
    InternalModulator& dbd = group.internalModulators[2];
    dbd.modulatorType = kModulatorEnvelope;
    dbd.envelope.envelopeType = kEnvelopeDbd;
    dbd.routeCount = 1;
    dbd.routes[0].target = kTargetPitch;
    dbd.routes[0].intensity = 0.5f;
    // The last argument is the index of the internal modulator a record acts on, so records 0, 1
    // and 2 act on the step modulator, the stages and the DBD envelope in turn. Step targets are
    // consecutive, and kTargetArpStep1 + 2 reaches the steps[2] set above.
    externalModulatorOn(group, 0, kSourceVelocity, kTargetArpStep1 + 2, 1.0f, 0);
    externalModulatorOn(group, 1, kSourceVelocity, kTargetKx9Time1, 1.0f, 1);
    externalModulatorOn(group, 2, kSourceVelocity, kTargetIntensity, 1.0f, 2);
    rig.publish();
    ASSERT_TRUE(rig.editor->rebuildGroupModules(0, 0));
    rig.driver->schedule(noteOnAt(0, 60, 64));
    rig.driver->renderBlocks(1);
    const Voice* voice = EngineTestPeer::activeVoice(*rig.engine, 0);
    ASSERT_NE(voice, nullptr);
    // About 0.504, which keeps the rules apart: the product rule leaves half of a setting, the
    // cube rule about an eighth.
    const float v = 64.0f / 127.0f;

    // A separate modulator converts the expected step value into a ratio, so the test compares
    // results without repeating the conversion formula.
    StepModulator expected;
    expected.setPitchAmount(1.0f);
    expected.setStepValueAndRatio(2, v);
    // The cast is unchecked and holds only because holder 0 was set up as a step modulator;
    // changing the setup order means changing these casts too.
    const auto* stepCopy = static_cast<const StepModulator*>(voiceModulatorOfHolder(*voice, 0));
    ASSERT_NE(stepCopy, nullptr);
    EXPECT_FLOAT_EQ(stepCopy->stepRatios()[2], expected.stepRatios()[2]) << "product rule: value x velocity";
    const auto* stageCopy = static_cast<const MultiStageEnvelope*>(voiceModulatorOfHolder(*voice, 1));
    ASSERT_NE(stageCopy, nullptr);
    EXPECT_NEAR(stageCopy->stages()[0].time, 0.1f * v * v * v, 1e-6f) << "cube rule on the stage time";
    const Modulator* dbdCopy = voiceModulatorOfHolder(*voice, 2);
    ASSERT_NE(dbdCopy, nullptr);
    EXPECT_NEAR(dbdCopy->amount(), 3.0f * 0.5f * v, 1e-5f) << "a DBD amount counts three octaves per unit";
    // The group's own objects keep their settings for the next note.
    EXPECT_FLOAT_EQ(group.modulatorHolders[2]->amount(), 1.5f);

    // An edit mid-note re-syncs the copies with the group; they keep this
    // note's modulation, whatever later notes set the records to.
    rig.driver->schedule(noteOnAt(rig.driver->framesRendered(), 61, 127));
    // The second note's velocity value is 1, so a first voice that picked it up would show a DBD
    // amount of 1.5 instead of about 0.756.
    rig.driver->renderBlocks(1);
    ASSERT_TRUE(rig.editor->rebuildGroupModules(0, 0));
    rig.driver->renderBlocks(2);
    // These pointers were taken before the rebuild, so the checks also depend on the re-sync
    // updating the voice's copies in place rather than replacing them.
    EXPECT_FLOAT_EQ(stepCopy->stepRatios()[2], expected.stepRatios()[2]);
    EXPECT_NEAR(stageCopy->stages()[0].time, 0.1f * v * v * v, 1e-6f);
    EXPECT_NEAR(dbdCopy->amount(), 3.0f * 0.5f * v, 1e-5f);
}

TEST(NoteTimeModulation, SwappedModulatorsTakeTheNoteValueOnTheirDepthAlong)
{
    // A note value on the depth of one of two LFOs of different depths; once
    // they change places the note reaches the same LFO at its new place, with
    // the set the swap published and with one a rebuild makes after it.
    struct Case {
        const char* name;
        uint8_t source;
        int key;
        bool rebuild;
    };
    // Velocity 64 gives about 0.504 and key 66, half an octave above 60, gives 0.5, so both
    // sources reduce the depth without removing it.
    const Case cases[] = {
        {"velocity", kSourceVelocity, 60, false},
        {"key position", kSourceKeyPos, 66, false},
        {"velocity, rebuilt after the swap", kSourceVelocity, 60, true},
    };
    constexpr int kA = 2;
    constexpr int kB = 5;
    constexpr float kDepthA = 0.5f;
    constexpr float kDepthB = 0.25f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineTestRig rig(128);
        rig.addZone(0, rig.constantSample(kNoteLevel), 0, 127);
        Group& group = *rig.group(0);
        internalModulatorOn(group, kA, kModulatorLfo, kTargetPitch, kDepthA);
        internalModulatorOn(group, kB, kModulatorLfo, kTargetPitch, kDepthB);
        // The record names its LFO by slot. It starts on kA, whose depth is 0.5, and has to follow
        // that LFO when the slots are exchanged.
        externalModulatorOn(group, 0, c.source, kTargetIntensity, 1.0f, kA);
        rig.publish();
        ASSERT_TRUE(rig.editor->rebuildGroupModules(0, 0));
        // Comes after the first rebuild, so that the swap has built modules to exchange and not
        // just settings.
        group.swapInternalModulators(kA, kB, rig.editor->modelServices());
        // The swap has to rewrite the index in the route from 2 to 5; otherwise the note value
        // would act on the LFO that moved into slot kA.
        ASSERT_EQ(group.externalModulators[0].routes[0].targetModIdx, kB);
        if (c.rebuild) {
            ASSERT_TRUE(rig.editor->rebuildGroupModules(0, 0));
        }
        rig.driver->schedule(noteOnAt(0, c.key, 64));
        rig.driver->renderBlocks(1);
        const Voice* voice = EngineTestPeer::activeVoice(*rig.engine, 0);
        ASSERT_NE(voice, nullptr);
        ASSERT_NE(voice->moduleSlab, nullptr);
        // The value this voice stored for external modulator 0. Reading it here lets one formula
        // serve both the velocity and the key cases.
        const float v = voice->moduleSlab->noteValue[0];
        // Near 0 the depth would vanish and near 1 it would stay as set, and neither would show
        // clearly that the note value was applied.
        ASSERT_GT(std::abs(v), 0.1f);
        ASSERT_LT(std::abs(v), 0.9f);

        const Modulator* moved = voiceModulatorOfHolder(*voice, kB);
        const Modulator* other = voiceModulatorOfHolder(*voice, kA);
        ASSERT_NE(moved, nullptr);
        ASSERT_NE(other, nullptr);
        EXPECT_NEAR(moved->amount(), productRule(kDepthA, v, 1.0f), 1e-6f) << "the LFO the route named";
        // Compared with the group's own module, which carries no note value, so any modulation
        // leaking onto the wrong LFO shows up.
        EXPECT_FLOAT_EQ(other->amount(), group.modulatorHolders[kA]->amount()) << "the LFO moved into its place";
    }
}
