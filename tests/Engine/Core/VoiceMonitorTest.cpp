// The modulation monitor: which voice the editor follows, and the values of
// its modulated parameters that the render leaves in the instrument's trackers.

#include "Engine/Core/VoiceMonitor.h"
#include "support/engine/EngineTestRig.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(VoiceMonitor, FollowsTheLatestVoiceOfTheWatchedGroupUntilItEnds)
{
    struct Case {
        int watchedGroup;
        int expectedKey; // of the watched voice after both notes; -1 none
        int count;
    };
    // Key 60 plays group 0, key 72 group 1; 72 comes second.
    const Case cases[] = {{-1, 72, 2}, {0, 60, 1}, {1, 72, 1}, {2, -1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "watched group " << c.watchedGroup);
        EngineTestRig rig(128);
        rig.addZone(0, rig.constantSample(0.5f, 2000), 60, 60);
        rig.addZone(rig.addGroup(), rig.constantSample(0.5f, 2000), 72, 72);
        rig.publish();
        rig.instrument->displayGroupIdx = c.watchedGroup;
        rig.driver->schedule({noteOnAt(0, 60), noteOnAt(10, 72)});
        rig.driver->renderBlocks(1);
        const Voice* watched = rig.instrument->displayVoice;
        EXPECT_EQ(watched ? watched->key : -1, c.expectedKey);
        EXPECT_EQ(rig.instrument->displayVoiceCount, c.count);
        // The samples end; a retired voice is no longer followed.
        rig.driver->renderFrames(4000);
        EXPECT_EQ(rig.instrument->displayVoice, nullptr);
    }
}

TEST(VoiceMonitor, RenderLeavesTheWatchedVoicesModulatedValues)
{
    EngineTestRig rig(256);
    rig.addZone(0, rig.constantSample(0.5f), 0, 127);
    Group& group = *rig.group(0);
    group.pan = 0.25f;
    group.sendLevels.delay() = 0.3f;
    InternalModulator& envelope = internalModulatorOn(group, 0, kModulatorEnvelope, kTargetVolume);
    envelope.envelope.attack = 0.0f;
    envelope.envelope.hold = 0.0f;
    envelope.envelope.decay = 1.0f;
    envelope.envelope.sustain = 0.5f;
    InternalModulator& lfo = internalModulatorOn(group, 1, kModulatorLfo, kTargetFilterCutoff, 0.5f);
    lfo.lfo.waveform = kWaveRectangle;
    lfo.frequency = 2.0f;
    lfo.pulseWidth = 0.3f;
    // Pitch bend, held steady at full, an octave up.
    ExternalModulator& bend = group.externalModulators[0];
    bend.enabled = true;
    bend.source = kSourcePitchBend;
    bend.routeCount = 1;
    bend.routes[0].target = kTargetPitch;
    bend.routes[0].intensity = 1.0f;
    rig.publish();
    ASSERT_TRUE(rig.engine->rebuildGroupModules(0, 0));
    rig.driver->schedule({{0, 0xE0, 0x7F, 0x7F}, noteOnAt(0, 60)});
    rig.driver->renderFrames(4096);

    const Instrument& in = *rig.instrument;
    ASSERT_NE(in.displayVoice, nullptr);
    EXPECT_NEAR(in.valueTrackers[kMonitorPitch].last, std::exp2(8191.0f / 8192.0f), 1e-3f);
    EXPECT_NEAR(in.valueTrackers[kMonitorVolume].last, std::max(in.displayVoice->targetGain[0],
                                                                in.displayVoice->targetGain[1]) * 0.5f,
                1e-3f);
    EXPECT_NEAR(in.valueTrackers[kMonitorPan].last, 0.25f, 1e-6f);
    EXPECT_NEAR(in.valueTrackers[kMonitorSendDelay].last, 0.3f, 1e-6f);
    EXPECT_TRUE(in.valueTrackers[kMonitorCutoff].isEmpty()) << "the filter's trackers stay for the filter";
    EXPECT_NEAR(in.modulatorTrackersA[1].last, 2.0f, 1e-3f) << "the LFO's frequency";
    EXPECT_NEAR(in.modulatorTrackersB[1].last, 0.3f, 1e-6f) << "the LFO's pulse width";
    EXPECT_TRUE(in.modulatorTrackersA[0].isEmpty()) << "an envelope has no frequency";
    EXPECT_TRUE(in.modulatorTrackersB[0].isEmpty()) << "nor a pulse width";
}
