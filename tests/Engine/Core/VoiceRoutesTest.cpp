// Routes that reach a voice beyond volume, pan, pitch and filter: loop
// start and length, the levels of sends fed per voice, and an envelope
// follower that bends the pitch from the voice's own output.

#include "Engine/Effects/Effect.h"
#include "Engine/Effects/InstrumentSends.h"
#include "Engine/Model/Group.h"
#include "support/engine/EngineTestRig.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

float out(const EngineTestRig& rig, int64_t frame)
{
    return rig.driver->channel(0)[static_cast<size_t>(frame)];
}

// Frame f of the ramp sample holds base + f.
Sample* rampSample(EngineTestRig& rig, int frames, int base = 0)
{
    return rig.makeSample(frames, [base](int f) { return static_cast<int16_t>(base + f); });
}

float rampValue(int frame, int base = 0)
{
    return static_cast<float>(base + frame) / 32768.0f;
}


} // namespace

TEST(VoiceRoutes, LoopPointRoutesMoveTheLoopEveryControlStep)
{
    // A 4000-frame ramp looping 1000..1999. Each case's controller, held at
    // 127 from before the note, moves the loop; the frame played at voice
    // frame 2500 shows where the loop now is.
    struct Case {
        const char* name;
        int target;
        int controller; // value before the note; -1 for no route
        int expectedFrame;
    };
    const Case cases[] = {
        {"no route", kTargetLoopLength, -1, 1500},
        // The length grows by the value times the sample's length: up to its last frame.
        {"loop length at full", kTargetLoopLength, 127, 2500},
        {"loop length at none", kTargetLoopLength, 0, 1500},
        // The start moves by the value times the sample's length, as far as
        // the loop still fits: 1000 frames ending on the last frame.
        {"loop start at full", kTargetLoopStart, 127, 2500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineTestRig rig(256);
        Zone* zone = rig.addZone(0, rampSample(rig, 4000), 0, 127);
        zone->loops[0].mode = kLoopUntilEnd;
        zone->loops[0].loopStart = 1000;
        zone->loops[0].loopLength = 1000;
        if (c.controller >= 0)
            externalModulatorOn(*rig.group(0), 0, kSourceMidiCC, c.target).ccNumber = 1;
        rig.publish();
        ASSERT_TRUE(rig.engine->rebuildGroupModules(0, 0));
        if (c.controller >= 0)
            rig.driver->schedule(controllerAt(0, 1, c.controller));
        rig.driver->schedule({noteOnAt(256, 60)});
        rig.driver->renderFrames(256 + 3000);
        EXPECT_NEAR(out(rig, 256 + 2500), rampValue(c.expectedFrame), 2.0f / 32768.0f);
    }
}

TEST(VoiceRoutes, SendLevelRoutesShapeOnlyTheirOwnSendsFeed)
{
    EngineTestRig rig(512);
    rig.addZone(0, rig.constantSample(0.5f), 0, 127);
    Group& group = *rig.group(0);
    group.sendLevels.delay() = 0.8f;
    group.sendLevels.chorus() = 0.5f;
    // An envelope that sits at 0.25 after 1 ms, on the delay send's level.
    InternalModulator& envelope = group.internalModulators[0];
    envelope.modulatorType = kModulatorEnvelope;
    envelope.envelope.envelopeType = kEnvelopeAhdsr;
    envelope.envelope.attack = 0.0f;
    envelope.envelope.hold = 0.0f;
    envelope.envelope.decay = 1.0f;
    envelope.envelope.sustain = 0.25f;
    envelope.routeCount = 1;
    envelope.routes[0].target = kTargetSendLevelDelay;
    envelope.routes[0].intensity = 1.0f;
    rig.instrument->delay.on = 1;
    rig.instrument->chorus.on = 1;
    ASSERT_EQ(updateSendEffects(*rig.instrument, 44100.0f, 120.0f, kMaxVoiceBlockFrames, EffectUpdate::Allocate),
              0u);
    rig.instrument->sendModes[kSendDelay] = kSendPerGroup;
    rig.instrument->sendModes[kSendChorus] = kSendPerGroup;
    rig.publish();
    ASSERT_TRUE(rig.engine->rebuildGroupModules(0, 0));
    rig.driver->schedule({noteOnAt(0, 60)});
    rig.driver->renderBlocks(4);

    const SendEffectBase* delay = instrumentSendEffect(*rig.instrument, kSendDelay);
    const SendEffectBase* chorus = instrumentSendEffect(*rig.instrument, kSendChorus);
    ASSERT_NE(delay, nullptr);
    ASSERT_NE(chorus, nullptr);
    // The last block's feeds: the delay's shaped by the envelope, the
    // chorus's at its plain level.
    for (int i = 0; i < 512; i += 51) {
        EXPECT_NEAR(delay->mScratchLeft[i], 0.5f * 0.25f * 0.8f, 1e-4f) << "frame " << i;
        EXPECT_NEAR(delay->mScratchRight[i], 0.5f * 0.25f * 0.8f, 1e-4f) << "frame " << i;
        EXPECT_NEAR(chorus->mScratchLeft[i], 0.5f * 0.5f, 1e-5f) << "frame " << i;
    }
    // The dry signal keeps its level (the delay and chorus returns add their
    // own parts on top, so look at the envelope's effect on the voice alone:
    // none at all). The first frames are the voice itself, before any return.
    EXPECT_NEAR(out(rig, 5), 0.5f, 1e-5f);
}

TEST(VoiceRoutes, EnvelopeFollowerOnPitchBendsByTheVoicesOwnLevel)
{
    // A rising ramp from 0.5: once the follower has caught up (attack 0),
    // each frame plays at 2 to the power of the level it has just heard.
    EngineTestRig rig;
    constexpr int kBase = 16384;
    rig.addZone(0, rampSample(rig, 16000, kBase), 0, 127);
    InternalModulator& follower = rig.group(0)->internalModulators[0];
    follower.modulatorType = kModulatorEnvelopeFollower;
    follower.follower.followerType = 0;
    follower.follower.attack = 0.0f;
    follower.follower.decay = 100.0f;
    follower.follower.adaptionSpeed = 0.01f;
    follower.follower.gain = 1.0f;
    follower.routeCount = 1;
    follower.routes[0].target = kTargetPitch;
    follower.routes[0].intensity = 1.0f;
    rig.publish();
    ASSERT_TRUE(rig.engine->rebuildGroupModules(0, 0));
    rig.driver->schedule({noteOnAt(0, 60)});
    rig.driver->renderFrames(4096);

    for (int f : {600, 1500, 3000}) {
        const float ratio = (out(rig, f + 1) - out(rig, f)) * 32768.0f;
        EXPECT_NEAR(ratio, std::exp2(out(rig, f)), 0.02f) << "frame " << f;
    }
}
