// The modulation monitor: which voice the editor follows, and the values of
// its modulated parameters that the render leaves in the instrument's trackers.

#include "Engine/Core/VoiceMonitor.h"
#include "Engine/Effects/Filters/EqualiserFilter.h"
#include "Engine/Model/Group.h"
#include "support/engine/EngineTestRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

// The zones cover one key each, so each note starts a voice in one group. A watched group of -1
// takes in both groups; group 2 does not exist here, so nothing is followed and the count is 0.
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
        // The samples last 2000 frames, so both voices end by themselves within the 4000 rendered
        // later, with no note-off.
        rig.addZone(0, rig.constantSample(0.5f, 2000), 60, 60);
        rig.addZone(rig.addGroup(), rig.constantSample(0.5f, 2000), 72, 72);
        rig.publish();
        rig.instrument->displayGroupIdx = c.watchedGroup;
        rig.driver->schedule({noteOnAt(0, 60), noteOnAt(10, 72)});
        // Both notes, at frames 0 and 10, fall in this one block of 128, so the monitor is read
        // after the second has started.
        rig.driver->renderBlocks(1);
        const Voice* watched = rig.instrument->displayVoice;
        EXPECT_EQ(watched ? watched->key : -1, c.expectedKey);
        EXPECT_EQ(rig.instrument->displayVoiceCount, c.count);
        // The samples end; a retired voice is no longer followed.
        rig.driver->renderFrames(4000);
        // The pointer must be cleared when the voice ends, or the editor would go on reading a
        // voice that no longer plays.
        EXPECT_EQ(rig.instrument->displayVoice, nullptr);
    }
}

// The sources are set so that each value has settled by the end of the 4096 frames: the 1 ms decay
// takes about 44 frames and then holds 0.5, and the bend comes before the note and stays. The last
// value in each tracker can then be worked out beforehand.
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
    ASSERT_TRUE(rig.editor->rebuildGroupModules(0, 0));
    // The two data bytes 0x7F, 0x7F make 16383, a bend of 8191 / 8192. At one octave's depth the
    // pitch ratio is just under 2, which is what the pitch tracker should hold.
    rig.driver->schedule({{0, 0xE0, 0x7F, 0x7F}, noteOnAt(0, 60)});
    rig.driver->renderFrames(4096);

    const Instrument& in = *rig.instrument;
    ASSERT_NE(in.displayVoice, nullptr);
    EXPECT_NEAR(in.valueTrackers[kMonitorPitch].last, std::exp2(8191.0f / 8192.0f), 1e-3f);
    // The pan makes the two channel gains differ, so the volume shown is the louder one times the
    // envelope's sustain of 0.5.
    EXPECT_NEAR(in.valueTrackers[kMonitorVolume].last, std::max(in.displayVoice->targetGain[0],
                                                                in.displayVoice->targetGain[1]) * 0.5f,
                1e-3f);
    EXPECT_NEAR(in.valueTrackers[kMonitorPan].last, 0.25f, 1e-6f);
    EXPECT_NEAR(in.valueTrackers[kMonitorSendDelay].last, 0.3f, 1e-6f);
    // The LFO is routed to the cutoff, but the test sets up no filter for the group, and the route
    // alone must not write this tracker.
    EXPECT_TRUE(in.valueTrackers[kMonitorCutoff].isEmpty()) << "the filter's trackers stay for the filter";
    // The modulator trackers are indexed by holder, so 1 is the LFO and 0 the envelope.
    EXPECT_NEAR(in.modulatorTrackersA[1].last, 2.0f, 1e-3f) << "the LFO's frequency";
    EXPECT_NEAR(in.modulatorTrackersB[1].last, 0.3f, 1e-6f) << "the LFO's pulse width";
    EXPECT_TRUE(in.modulatorTrackersA[0].isEmpty()) << "an envelope has no frequency";
    EXPECT_TRUE(in.modulatorTrackersB[0].isEmpty()) << "nor a pulse width";
}

// The two envelope types report to separate arrays: the AHDSR in holder 2 to modulatorDisplay, the
// DBD in holder 5 to modulatorDisplayMin. The values must be those of the sounding voice's copy,
// which the velocity route makes different from the group's settings.
TEST(VoiceMonitor, WatchedVoiceLeavesItsEnvelopeTimesForTheEditor)
{
    EngineTestRig rig(256);
    rig.addZone(0, rig.constantSample(0.5f), 0, 127);
    Group& group = *rig.group(0);
    InternalModulator& ahdsr = internalModulatorOn(group, 2, kModulatorEnvelope, kTargetVolume);
    ahdsr.envelope.attack = 12.0f;
    ahdsr.envelope.hold = 3.0f;
    ahdsr.envelope.decay = 250.0f;
    ahdsr.envelope.sustain = 0.4f;
    ahdsr.envelope.release = 700.0f;
    InternalModulator& dbd = internalModulatorOn(group, 5, kModulatorEnvelope, kTargetPitch, 0.5f);
    dbd.envelope.envelopeType = kEnvelopeDbd;
    dbd.envelope.decay1 = 40.0f;
    dbd.envelope.breakLevel = 0.5f;
    dbd.envelope.decay2 = 900.0f;
    // A soft note shortens the attack of its own copy.
    externalModulatorOn(group, 0, kSourceVelocity, kTargetAhdsrAttack, 1.0f, 2);
    rig.publish();
    ASSERT_TRUE(rig.editor->rebuildGroupModules(0, 0));

    const Instrument& in = *rig.instrument;
    EXPECT_EQ(in.modulatorDisplay[2].flag, 0) << "nothing drawn before a note";
    rig.driver->schedule({noteOnAt(0, 60, 64)});
    rig.driver->renderBlocks(1);
    ASSERT_NE(in.displayVoice, nullptr);
    const ModulatorDisplayEntry& a = in.modulatorDisplay[2];
    EXPECT_EQ(a.flag, 1);
    // The group's attack is 12 ms, so a display taken from the settings would show 12. The note's
    // velocity of 64 must bring it below 2.4 without reaching zero.
    EXPECT_LT(a.values[0], 12.0f * 0.2f) << "the note's own attack";
    EXPECT_GT(a.values[0], 0.0f);
    EXPECT_FLOAT_EQ(a.values[1], 3.0f);
    EXPECT_FLOAT_EQ(a.values[2], 250.0f);
    EXPECT_FLOAT_EQ(a.values[3], 0.4f);
    EXPECT_FLOAT_EQ(a.values[4], 700.0f);
    const ModulatorDisplayMinEntry& d = in.modulatorDisplayMin[5];
    EXPECT_FLOAT_EQ(d.values[0], 40.0f);
    // The stored break level is 0.5, so this entry holds a converted value and not the setting
    // itself.
    EXPECT_FLOAT_EQ(d.values[1], 1.5f) << "the break in octaves";
    EXPECT_FLOAT_EQ(d.values[2], 900.0f);
    EXPECT_EQ(in.modulatorDisplay[5].flag, 0) << "a DBD envelope fills only its own entry";
    // The remaining holders up to 5 have no envelope and must stay unflagged.
    for (int k : {0, 1, 3, 4})
        EXPECT_EQ(in.modulatorDisplay[k].flag, 0) << k;
}

namespace {

// Renders a held note after controller 1 was set to 127 (value 1.0) and
// answers the instrument, whose trackers the watched voice has written.
const Instrument& renderWithController(EngineTestRig& rig)
{
    // The controller is set at frame 0 and the note starts at 64, so the voice finds the
    // controller already at full. The reference returned belongs to the rig, which must outlive
    // it. EXPECT is used because ASSERT cannot return from a function with a result.
    rig.publish();
    EXPECT_TRUE(rig.editor->rebuildGroupModules(0, 0));
    rig.driver->schedule({controllerAt(0, 1, 127), noteOnAt(64, 60)});
    rig.driver->renderFrames(2048);
    EXPECT_NE(rig.instrument->displayVoice, nullptr);
    return *rig.instrument;
}

// The controller number must match the one renderWithController sends. As that controller stands
// at 1.0, the route works at its full intensity. Two routes in one group need different values of
// k, or the second would overwrite the first.
ExternalModulator& controllerRoute(Group& group, int k, int target, float intensity)
{
    ExternalModulator& m = externalModulatorOn(group, k, kSourceMidiCC, target, intensity);
    m.ccNumber = 1;
    return m;
}

} // namespace

// Each case sets up a filter and lists the trackers it should fill, with their values, and some it
// must leave empty. Most expected values are the setting plus the route's intensity: a cutoff of
// 0.4 with a route of 0.25 shows 0.65.
TEST(VoiceMonitor, FilterTrackersShowTheModulatedSettings)
{
    struct Expect {
        int tracker;
        float value;
    };
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything and must
        // set all they need on the group.
        void (*setUp)(Group&);
        std::vector<Expect> expected;
        std::vector<int> empty;
    };
    // The filter itself turns 1000 Hz into a position, so the expectation follows its scale. The
    // result is moved a tenth of the way towards 1, and values below 0.2 are then spread
    // downwards: 0.15 becomes 0.1 and 0.1 becomes 0. The two branches meet at 0.2.
    const float eqCentre = [] {
        Eq1BandFilter eq;
        eq.setSampleRate(44100.0f);
        const float x = eq.positionOfFrequency(1000.0f);
        const float v = x + 0.1f * (1.0f - x);
        return v < 0.2f ? 2.0f * v - 0.2f : v;
    }();
    const Case cases[] = {
        {"low-pass with a cutoff route",
         [](Group& g) {
             g.filter.type = 3; // two-pole low-pass
             g.filter.cutoff = 0.4f;
             g.filter.resonance = 0.3f;
             controllerRoute(g, 0, kTargetFilterCutoff, 0.25f);
         },
         {{kMonitorCutoff, 0.65f}, {kMonitorResonance, 0.3f}},
         {kMonitorShiftB, kMonitorEqGain}},
        {"low-pass with a resonance route",
         [](Group& g) {
             g.filter.type = 3;
             g.filter.cutoff = 0.4f;
             g.filter.resonance = 0.3f;
             controllerRoute(g, 0, kTargetFilterQ, 0.5f);
         },
         {{kMonitorCutoff, 0.4f}, {kMonitorResonance, 0.8f}},
         {}},
        {"versatile filter with type and shift routes",
         [](Group& g) {
             g.filter.type = kFilterVersatile;
             g.filter.cutoff = 0.5f;
             g.filter.shiftB = 0.25f;
             g.filter.shiftC = 0.5f;
             g.filter.resB = 0.2f;
             g.filter.resC = 0.6f;
             g.filter.typeA = 0.1f;
             g.filter.typeB = 0.2f;
             g.filter.typeC = 0.3f;
             g.filter.bypA = 0.7f;
             // One type route moves all three types by 0.5, from 0.1, 0.2 and 0.3 to 0.6, 0.7 and
             // 0.8. The shift route likewise adds 0.125 to both shifts but leaves the cutoff at
             // 0.5.
             controllerRoute(g, 0, kTargetVfType, 0.5f);
             controllerRoute(g, 1, kTargetVfShift, 0.125f);
         },
         {{kMonitorCutoff, 0.5f},
          {kMonitorShiftB, 0.375f},
          {kMonitorShiftC, 0.625f},
          {kMonitorResonanceB, 0.2f},
          {kMonitorResonanceC, 0.6f},
          {kMonitorTypeA, 0.6f},
          {kMonitorTypeA + 1, 0.7f},
          {kMonitorTypeA + 2, 0.8f},
          {kMonitorAmountA, 0.7f}},
         {kMonitorEqFrequency}},
        {"equaliser with a gain route",
         [](Group& g) {
             g.filter.type = kFilterEq1Band;
             g.filter.bands[0] = {1000.0f, 0.5f, 0.5f};
             // The band's targets follow one another, and the third is its gain, which goes from
             // 0.5 to 1.0. The tracker after this gain must stay empty, as the filter has one
             // band.
             controllerRoute(g, 0, kTargetEqFreq1 + 2, 0.5f);
         },
         {{kMonitorEqFrequency, eqCentre}, {kMonitorEqBandWidth, 0.5f}, {kMonitorEqGain, 1.0f}},
         {kMonitorCutoff, kMonitorResonance, kMonitorEqGain + 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case, so that an empty tracker cannot be hiding, or a filled one owe
        // its value to, an earlier case.
        EngineTestRig rig(256);
        rig.addZone(0, rig.constantSample(0.5f), 0, 127);
        c.setUp(*rig.group(0));
        const Instrument& in = renderWithController(rig);
        for (const Expect& e : c.expected)
            EXPECT_NEAR(in.valueTrackers[e.tracker].last, e.value, 1e-3f) << "tracker " << e.tracker;
        for (int t : c.empty)
            EXPECT_TRUE(in.valueTrackers[t].isEmpty()) << "tracker " << t;
    }
}

// The effects do not share one rule for applying a route, so the expected values are worked out
// case by case. Some cases have no route and show how a plain or switched-off setting is
// displayed.
TEST(VoiceMonitor, InsertTrackersShowEachEffectsModulatedParameter)
{
    struct Case {
        const char* name;
        void (*setUp)(Group&);
        int tracker;
        float expected;
    };
    const Case cases[] = {
        {"distortion drive",
         [](Group& g) {
             g.distortion.executionOrder = 2;
             g.distortion.drive = 0.25f;
             // The route covers half of what is left up to 1: 0.25 + 0.75 * 0.5 = 0.625, not 0.75
             // as plain addition would give.
             controllerRoute(g, 0, kTargetDistortionIntensity, 0.5f);
         },
         kMonitorDistortion, 0.25f + 0.75f * 0.5f},
        {"stereo spread unmodulated",
         [](Group& g) {
             g.stereo.executionOrder = 2;
             // The effect holds 0.5 + 0.5 * 0.8 = 0.9, which is shown as 0.4.
             g.stereo.spread = 0.8f;
         },
         // The effect keeps the spread as 0.5 + 0.5 x spread; shown less 0.5.
         kMonitorStereoSpread, 0.4f},
        {"shaper",
         [](Group& g) {
             g.shaper.executionOrder = 3;
             g.shaper.shape = 0.2f;
             // The shaper ends at 0.45. The distortion's rule would give 0.6 here and plain
             // addition 0.7, so neither can be carried over to it.
             controllerRoute(g, 0, kTargetShaper, 0.5f);
         },
         kMonitorShaper, 0.45f},
        {"lofi bit depth",
         [](Group& g) {
             g.lofi.executionOrder = 2;
             g.lofi.bits = 8.0f;
             // The expected 11.5 lies half way from the setting of 8 to 15, not half way to 16,
             // which would be 12.
             controllerRoute(g, 0, kTargetBitdepth, 0.5f);
         },
         kMonitorLofiBits, 11.5f},
        {"lofi bit depth switched off",
         [](Group& g) {
             g.lofi.executionOrder = 2;
             // Zero bits means that the reduction is off, and the display shows the full 16 rather
             // than 0. The rate case below is alike: 0 is shown as 16000.
             g.lofi.bits = 0.0f;
         },
         kMonitorLofiBits, 16.0f},
        {"lofi rate switched off",
         [](Group& g) {
             g.lofi.executionOrder = 2;
             g.lofi.downSample = 0.0f;
         },
         kMonitorLofiRate, 16000.0f},
        {"lofi noise",
         [](Group& g) {
             g.lofi.executionOrder = 2;
             g.lofi.noiseLevel = 0.2f;
             // This follows the same rule as the distortion drive: 0.2 + 0.8 * 0.5 = 0.6.
             controllerRoute(g, 0, kTargetNoiselevel, 0.5f);
         },
         kMonitorLofiNoise, 0.6f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineTestRig rig(256);
        rig.addZone(0, rig.constantSample(0.5f), 0, 127);
        c.setUp(*rig.group(0));
        const Instrument& in = renderWithController(rig);
        EXPECT_NEAR(in.valueTrackers[c.tracker].last, c.expected, 1e-4f);
    }
}
