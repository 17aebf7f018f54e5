// Notes through the headless driver on constant synthetic samples: every level
// is unity, so a rendered frame is the sum of the sounding zones' values.

#include "Engine/Effects/Inserts/FilterEffect.h"
#include "Engine/Effects/InstrumentInsertChain.h"
#include "Engine/Effects/InstrumentSends.h"
#include "Engine/Model/InstrumentParameters.h"
#include "support/TempDir.h"
#include "support/engine/EngineTestRig.h"
#include "support/engine/EngineTestPeer.h"
#include "tools/render/WavStreamWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Renders scheduled notes through an engine and compares single output frames, voice counts, meter
// values and use counts with hand-worked numbers. A test adds groups and zones, publishes them,
// schedules events at absolute frames, renders enough blocks to pass those frames, and then reads
// the collected output. Zones get different constant levels, so a value tells which of them sound;
// ramp samples are used where the playback position matters. Engine state that the output can't
// show is read through the test peer. Edits made after publishing test what a sounding voice or a
// running chain picks up, and at which block.
constexpr float kA = 0.25f;
constexpr float kB = 0.125f;
constexpr float kC = 0.0625f;
// Each combination of the three levels has its own sum, and the closest two differ by 0.0625, over
// six hundred times this tolerance, so a match identifies the sounding zones.
constexpr float kTolerance = 1e-4f;
constexpr int kFadeFrames = 441; // 10 ms at 44.1 kHz

// Frames count from the start of the whole render, not of the latest block. There is no range
// check: the frame must already be rendered, and a negative one would turn into a huge index.
float at(const EngineTestRig& rig, int64_t frame, int channel = 0)
{
    return rig.driver->channel(channel)[static_cast<size_t>(frame)];
}

struct KeyCase {
    const char* name;
    int key;
    int velocity;
    float expected;
};

// Ranges include both ends, and zones that match together add up. Key 64 at velocity 127 is the
// last key of A, inside B and at the top velocity of C, so it gives 0.25 + 0.125 + 0.0625 =
// 0.4375.
TEST(EngineNotes, NoteStartsTheZonesItsKeyAndVelocityFall)
{
    // A: keys 60..64; B: keys 62..70; C: keys 60..70 at velocities 100..127.
    const KeyCase cases[] = {
        {"below all", 59, 90, 0.0f},
        {"A only", 60, 90, kA},
        {"A and B overlap", 63, 90, kA + kB},
        {"B only", 70, 90, kB},
        {"above all", 71, 127, 0.0f},
        {"loud adds C", 61, 110, kA + kC},
        {"loud in overlap", 64, 127, kA + kB + kC},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        EngineTestRig rig;
        rig.addZone(0, rig.constantSample(kA), 60, 64);
        rig.addZone(0, rig.constantSample(kB), 62, 70);
        rig.addZone(0, rig.constantSample(kC), 60, 70, 100, 127);
        rig.publish();
        rig.driver->schedule(noteOnAt(0, c.key, c.velocity));
        rig.driver->renderBlocks(2);
        EXPECT_NEAR(at(rig, 10), c.expected, kTolerance);
        // A later frame on the other channel shows that the level holds and that both sides carry
        // it.
        EXPECT_NEAR(at(rig, 900, 1), c.expected, kTolerance);
    }
}

// Frame 100 lies in the second block of 64, 36 frames in. The frame before must be exactly silent
// and frame 100 already at full level, so the start is neither rounded to a block edge nor faded
// in.
TEST(EngineNotes, VoiceStartsAtItsFrameInTheBlock)
{
    EngineTestRig rig(64);
    rig.addZone(0, rig.constantSample(kA), 0, 127);
    rig.publish();
    rig.driver->schedule(noteOnAt(100, 60));
    rig.driver->renderBlocks(4);
    EXPECT_EQ(at(rig, 99), 0.0f);
    EXPECT_NEAR(at(rig, 100), kA, kTolerance);
}

TEST(EngineNotes, NoteOffFadesOverTenMillisecondsWithoutAClick)
{
    EngineTestRig rig(128);
    rig.addZone(0, rig.constantSample(kA), 0, 127);
    rig.publish();
    rig.driver->schedule({noteOnAt(0, 60), noteOffAt(1000, 60)});
    rig.driver->renderFrames(3000);
    EXPECT_NEAR(at(rig, 999), kA, kTolerance);
    float largestStep = 0.0f;
    // Starts at frame 1 because the note begins at full level on frame 0, and that onset is not a
    // step to measure. A linear fade moves 0.25 / 441, about 0.00057 a frame; the bound is twice
    // that, while a hard cut would step by 0.25.
    for (int f = 1; f < 3000; ++f)
        largestStep = std::max(largestStep, std::fabs(at(rig, f) - at(rig, f - 1)));
    EXPECT_LT(largestStep, 2.0f * kA / kFadeFrames) << "the fade steps, it does not jump";
    EXPECT_GT(at(rig, 1000 + kFadeFrames / 2), 0.0f);
    // Exactly zero, not merely close: one frame past the fade the voice must be finished, and the
    // count below shows it was given back.
    EXPECT_EQ(at(rig, 1000 + kFadeFrames + 1), 0.0f);
    EXPECT_EQ(EngineTestPeer::activeVoiceCount(*rig.engine), 0);
}

// The two probe frames sit on either side of the pedal release at 6000. A note let go at 2000 has
// faded by 2441, well before 4000, and one let go by the pedal at 6000 has faded by 6441, well
// before 9000.
struct PedalCase {
    const char* name;
    std::vector<DriverEvent> events;
    bool soundingAt4000;
    bool soundingAt9000;
};

// Controller 64 is sustain and 66 is sostenuto. Sustain counts as down from value 64 upwards, so
// 63 both fails to hold and releases. Sostenuto catches just the notes already held when it goes
// down, on its own channel, which is why the order of the events at 0, 100 and 500 decides the
// outcome.
TEST(EngineNotes, PedalsHoldNotesUntilReleased)
{
    const PedalCase cases[] = {
        {"no pedal", {noteOnAt(0, 60), noteOffAt(2000, 60)}, false, false},
        {"sustain holds until up",
         {controllerAt(0, 64, 127), noteOnAt(0, 60), noteOffAt(2000, 60), controllerAt(6000, 64, 0)},
         true,
         false},
        {"sustain below half is up", {controllerAt(0, 64, 63), noteOnAt(0, 60), noteOffAt(2000, 60)}, false, false},
        {"sustain at exactly half holds, one below lets go",
         {controllerAt(0, 64, 64), noteOnAt(0, 60), noteOffAt(2000, 60), controllerAt(6000, 64, 63)},
         true,
         false},
        {"sostenuto holds a note down before it",
         {noteOnAt(0, 60), controllerAt(500, 66, 127), noteOffAt(2000, 60), controllerAt(6000, 66, 0)},
         true,
         false},
        {"sostenuto leaves a later note alone",
         {controllerAt(0, 66, 127), noteOnAt(100, 60), noteOffAt(2000, 60)},
         false,
         false},
        {"sostenuto on another channel holds nothing",
         {noteOnAt(0, 60), controllerAt(500, 66, 127, 1), noteOffAt(2000, 60)},
         false,
         false},
    };
    for (const PedalCase& c : cases) {
        SCOPED_TRACE(c.name);
        EngineTestRig rig(256);
        rig.addZone(0, rig.constantSample(kA), 0, 127);
        rig.publish();
        rig.driver->schedule(c.events);
        rig.driver->renderFrames(10000);
        EXPECT_EQ(at(rig, 4000) > 0.0f, c.soundingAt4000);
        EXPECT_EQ(at(rig, 9000) > 0.0f, c.soundingAt9000);
    }
}

TEST(EngineNotes, OneShotLoopPlaysOnAfterNoteOff)
{
    EngineTestRig rig(256);
    Zone* zone = rig.addZone(0, rig.constantSample(kA, 6000), 0, 127);
    // Without this mode the note-off at 100 would silence the voice by about frame 541. As a
    // one-shot it ignores the release and ends when its 6000 frames run out, which also frees the
    // voice.
    zone->loops[0].mode = kLoopOneShot;
    rig.publish();
    rig.driver->schedule({noteOnAt(0, 60), noteOffAt(100, 60)});
    rig.driver->renderFrames(7000);
    EXPECT_NEAR(at(rig, 5000), kA, kTolerance);
    EXPECT_EQ(at(rig, 6500), 0.0f) << "ends with its sample";
    EXPECT_EQ(EngineTestPeer::activeVoiceCount(*rig.engine), 0);
}

TEST(EngineNotes, ReleaseTriggerGroupPlaysOnNoteOff)
{
    EngineTestRig rig(256);
    rig.addZone(0, rig.constantSample(kA), 0, 127);
    const int release = rig.addGroup();
    // Set on the added group alone, so the note-on starts group 0 and the note-off starts this
    // one.
    rig.instrument->group(release)->releaseTrigger = 1;
    rig.addZone(release, rig.constantSample(kB, 3000), 0, 127);
    rig.publish();
    rig.driver->schedule({noteOnAt(0, 60), noteOffAt(1000, 60)});
    rig.driver->renderFrames(6000);
    EXPECT_NEAR(at(rig, 500), kA, kTolerance) << "only the normal group sounds while held";
    // Two fade lengths after the release the held note is gone, since its fade takes one, so the
    // value must be the release zone's level alone and not a sum.
    EXPECT_NEAR(at(rig, 1000 + 2 * kFadeFrames), kB, kTolerance);
}

// Each group takes one class of the cycle, and each note starts just the group whose class is
// current. Notes are 2000 frames apart and have faded by frame 1441 of their stretch, so the probe
// at 500 hears one note by itself.
TEST(EngineNotes, RoundRobinCyclesItsClasses)
{
    EngineTestRig rig(256);
    const float levels[] = {kA, kB, kC};
    for (int cls = 0; cls < 3; ++cls) {
        // The rig already comes with group 0, so a group is added only for the later classes.
        const int g = cls == 0 ? 0 : rig.addGroup();
        StartCriteria& c = rig.instrument->group(g)->startCriteria[0];
        c.mode = kStartCycleRoundRobin;
        c.cycleClass = cls;
        rig.addZone(g, rig.constantSample(levels[cls]), 0, 127);
    }
    rig.publish();
    // The first note sounds class 1, not class 0: the cycle steps on before the first choice.
    // Class 0 comes third, and the fourth note wraps round to class 1 again.
    const float expected[] = {kB, kC, kA, kB};
    for (int n = 0; n < 4; ++n)
        rig.driver->schedule({noteOnAt(n * 2000, 60), noteOffAt(n * 2000 + 1000, 60)});
    rig.driver->renderFrames(8000);
    for (int n = 0; n < 4; ++n)
        EXPECT_NEAR(at(rig, n * 2000 + 500), expected[n], kTolerance) << "note " << n;
}

TEST(EngineNotes, KeySwitchChoosesGroupUntilAnotherSwitch)
{
    EngineTestRig rig(256);
    const float levels[] = {kA, kB};
    for (int s = 0; s < 2; ++s) {
        const int g = s == 0 ? 0 : rig.addGroup();
        StartCriteria& c = rig.instrument->group(g)->startCriteria[0];
        c.mode = kStartOnKey;
        // A range of one key makes each group answer to a single switch, 24 or 25. Both lie below
        // the zones' range of 48..96, so pressing a switch makes no sound of its own.
        c.key_min = c.key_max = 24 + s;
        rig.addZone(g, rig.constantSample(levels[s]), 48, 96);
    }
    rig.publish();
    // The switch key is released at 1600, 400 frames before the second note, so the choice must
    // outlast the key that made it.
    rig.driver->schedule({noteOnAt(0, 60), noteOffAt(500, 60), noteOnAt(1500, 25), noteOffAt(1600, 25),
                          noteOnAt(2000, 60), noteOffAt(2500, 60)});
    rig.driver->renderFrames(4000);
    EXPECT_NEAR(at(rig, 200), kA, kTolerance) << "the lowest switch is in force at first";
    EXPECT_NEAR(at(rig, 2200), kB, kTolerance);
}

TEST(EngineNotes, ControllerRangeStartsGroups)
{
    EngineTestRig rig(256);
    StartCriteria& c = rig.instrument->group(0)->startCriteria[0];
    c.mode = kStartOnController;
    c.controller = 1;
    c.cc_min = 64;
    c.cc_max = 127;
    rig.addZone(0, rig.constantSample(kA), 0, 127);
    rig.publish();
    // The range is tested when the note starts. The first note comes before any controller value
    // and stays silent, and the value 100 sent at frame 1000 lies within 64..127 and lets the
    // second one sound.
    rig.driver->schedule({noteOnAt(0, 60), noteOffAt(500, 60), controllerAt(1000, 1, 100), noteOnAt(2000, 60)});
    rig.driver->renderFrames(3000);
    EXPECT_EQ(at(rig, 200), 0.0f) << "controller never seen and cc_min above 0";
    EXPECT_NEAR(at(rig, 2200), kA, kTolerance);
}

// Each note must start one group and no more: silence or the sum 0.375 matches neither level and
// stops the test. Notes are released after 100 frames and have faded by 541, so nothing from one
// note reaches the probe of the next, 1000 frames on.
TEST(EngineNotes, RandomPicksExactlyOneGroupPerNote)
{
    EngineTestRig rig(256);
    for (int i = 0; i < 2; ++i) {
        const int g = i == 0 ? 0 : rig.addGroup();
        rig.instrument->group(g)->startCriteria[0].mode = kStartCycleRandom;
        rig.addZone(g, rig.constantSample(i == 0 ? kA : kB), 0, 127);
    }
    rig.publish();
    int seen[2] = {};
    for (int n = 0; n < 20; ++n)
        rig.driver->schedule({noteOnAt(n * 1000, 60), noteOffAt(n * 1000 + 100, 60)});
    rig.driver->renderFrames(20000);
    for (int n = 0; n < 20; ++n) {
        const float v = at(rig, n * 1000 + 50);
        ASSERT_TRUE(std::fabs(v - kA) < kTolerance || std::fabs(v - kB) < kTolerance) << v;
        ++seen[std::fabs(v - kA) < kTolerance ? 0 : 1];
    }
    // This rests on chance: with an even pick, 20 notes would all land in the same group about
    // twice in a million runs.
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);
}

TEST(EngineNotes, TransposeAndInstrumentRangesApply)
{
    EngineTestRig rig(256);
    // The zone covers key 72 alone, so the played key 60 can reach it only as 60 + 12, after the
    // transposition.
    rig.addZone(0, rig.constantSample(kA), 72, 72);
    rig.instrument->transpose = 12;
    rig.instrument->highKey = 100;
    rig.publish();
    rig.driver->schedule({noteOnAt(0, 60), noteOffAt(500, 60), noteOnAt(2000, 95)});
    rig.driver->renderFrames(3000);
    EXPECT_NEAR(at(rig, 200), kA, kTolerance);
    EXPECT_EQ(EngineTestPeer::activeVoiceCount(*rig.engine), 0) << "95 + 12 is above the instrument's range";
}

TEST(EngineNotes, MutedSlotStartsNothing)
{
    EngineTestRig rig(256);
    rig.addZone(0, rig.constantSample(kA), 0, 127);
    rig.instrument->muteMode = kMuteMute;
    rig.publish();
    rig.driver->schedule(noteOnAt(0, 60));
    rig.driver->renderBlocks(2);
    // Compared exactly, because a muted slot must start no voice at all, not a quiet one.
    EXPECT_EQ(at(rig, 100), 0.0f);
}

TEST(EngineNotes, SampleRateChangeRetunesPlayingVoices)
{
    EngineTestRig rig(100);
    // The remainder keeps the ramp within the 16-bit range, since the sample is longer than 32767
    // frames. The length leaves room for the doubled step.
    rig.addZone(0, rig.makeSample(40000, [](int f) { return static_cast<int16_t>(f % 30000); }), 0, 127);
    rig.publish();
    rig.driver->schedule(noteOnAt(0, 60));
    rig.driver->renderBlocks(1);
    Voice* voice = EngineTestPeer::activeVoice(*rig.engine, 0);
    // Taken between the two blocks: at matching rates 100 output frames read 100 sample frames,
    // and after the change the same block size reads 44100 / 22050 = 2 times as many.
    const int32_t before = voice->reader.position();
    EXPECT_EQ(before, 100);
    rig.engine->setSampleRate(22050);
    rig.driver->renderBlocks(1);
    EXPECT_EQ(voice->reader.position() - before, 200) << "a 44.1 kHz sample at 22.05 kHz steps two frames";
    // Zero can't serve as a divisor for the pitch step, so the engine must replace it by a usable
    // rate, here 44100.
    rig.engine->setSampleRate(0);
    EXPECT_EQ(rig.engine->sampleRate(), 44100.0f) << "an unusable rate falls back";
}

TEST(EngineNotes, UnknownFormatVoiceEnds)
{
    EngineTestRig rig(256);
    Sample* sample = rig.constantSample(kA);
    rig.addZone(0, sample, 0, 127);
    rig.publish();
    rig.driver->schedule(noteOnAt(0, 60));
    rig.driver->renderBlocks(1);
    ASSERT_EQ(EngineTestPeer::activeVoiceCount(*rig.engine), 1);
    // A format the reader does not know makes the voice end, not hang.
    const int32_t format = sample->format;
    sample->format = 77;
    rig.driver->renderBlocks(2);
    EXPECT_EQ(EngineTestPeer::activeVoiceCount(*rig.engine), 0);
    sample->format = format;
}

TEST(EngineNotes, NoteOffBeforeTheVoiceStartsStillReleases)
{
    EngineTestRig rig(512);
    rig.addZone(0, rig.constantSample(kA), 0, 127);
    rig.publish();
    // Sent to the engine directly so that the note-off can carry an offset that lies before its
    // note's start: the note begins 300 frames into the coming block, the release is at -40.
    EngineTestPeer::noteOn(*rig.engine, 1, 60, 100, 300);
    // An offset before the note's own start (or below 0) releases at the start.
    EngineTestPeer::noteOff(*rig.engine, 1, 60, 64, -40);
    rig.driver->renderBlocks(4);
    EXPECT_EQ(EngineTestPeer::activeVoiceCount(*rig.engine), 0);
    float peak = 0.0f;
    // Covers all 2048 frames of the four blocks of 512. No frame may reach the full level, which
    // would mean the note had played for a while before its release.
    for (int f = 0; f < 2048; ++f)
        peak = std::max(peak, at(rig, f));
    EXPECT_LT(peak, kA) << "released at once, it fades from its first frame";
}

// Levels are indexed by channel, two to a slot: 0 and 1 belong to the first slot and 2 begins the
// next, which stays at zero. Index 31 is read before anything is rendered to show that the far end
// starts as a number too.
TEST(EngineNotes, MetersReadZeroBeforeTheFirstBlockThenFollowTheSlot)
{
    EngineTestRig rig(256);
    rig.addZone(0, rig.constantSample(kA), 0, 127);
    rig.publish();
    EXPECT_EQ(EngineTestPeer::meterLevel(*rig.engine, 0), 0.0f);
    EXPECT_FALSE(std::isnan(EngineTestPeer::meterLevel(*rig.engine, 31)));
    rig.driver->schedule(noteOnAt(0, 60));
    rig.driver->renderBlocks(2);
    EXPECT_NEAR(EngineTestPeer::meterLevel(*rig.engine, 0), kA, kTolerance);
    EXPECT_NEAR(EngineTestPeer::meterLevel(*rig.engine, 1), kA, kTolerance);
    EXPECT_EQ(EngineTestPeer::meterLevel(*rig.engine, 2), 0.0f);
    EXPECT_FALSE(EngineTestPeer::meterClipped(*rig.engine, 0));
    rig.driver->schedule(noteOffAt(rig.driver->framesRendered(), 60));
    // The fade takes 441 frames and so ends in the second of these blocks. The later ones are
    // silent, and a meter that held its peak would still show a level.
    rig.driver->renderBlocks(4);
    EXPECT_EQ(EngineTestPeer::meterLevel(*rig.engine, 0), 0.0f) << "the meter shows the latest block";
}

TEST(EngineNotes, MeterReadReportsAClipOnce)
{
    EngineTestRig rig(256);
    // Two zones on every key: together they pass full scale.
    rig.addZone(0, rig.constantSample(0.75f), 0, 127);
    rig.addZone(0, rig.constantSample(0.75f), 0, 127);
    rig.publish();
    float peaks[2] = {};
    // Filled with a value the engine would not write, so that a sum of 0 proves that the read set
    // both entries and did not leave them alone.
    uint8_t clipped[2] = {9, 9};
    ASSERT_EQ(rig.engine->readLevelMeter(0, peaks, clipped), 0);
    EXPECT_EQ(clipped[0] + clipped[1], 0);
    rig.driver->schedule(noteOnAt(0, 60));
    rig.driver->renderBlocks(2);
    ASSERT_EQ(rig.engine->readLevelMeter(0, peaks, clipped), 0);
    // The peak is reported as 0.75 + 0.75 = 1.5, not limited to full scale. The clip flags are set
    // because it passes 1.0, and reading them clears them, so the next read without a new block
    // returns zero.
    EXPECT_NEAR(peaks[0], 1.5f, kTolerance);
    EXPECT_NEAR(peaks[1], 1.5f, kTolerance);
    EXPECT_EQ(clipped[0], 1);
    EXPECT_EQ(clipped[1], 1);
    ASSERT_EQ(rig.engine->readLevelMeter(0, peaks, clipped), 0);
    EXPECT_EQ(clipped[0] + clipped[1], 0) << "the read took the clip";
    EXPECT_EQ(rig.engine->readLevelMeter(16, peaks, clipped), -1);
}

// Gives the channels that must carry sound. For a mono output the right one is -1, which never
// equals a channel number in the loop below.
struct RouteCase {
    const char* name;
    OutputCounts outputs;
    int8_t output;
    int left;
    int right;
};

// The engine's output counts route, whatever the multi recorded; a slot's
// output and a group's (the slot routing per group) alike. The mono outputs
// follow the stereo pairs within kMaxOutputChannels channels.
TEST(EngineNotes, SlotOutputChoosesChannels)
{
    // Values below 64 name a stereo pair p on channels 2p and 2p + 1. Values from 64 name a mono
    // output m on channel 2 x pairs + m. What lies past the configured counts goes to channels 0
    // and 1. With 10 pairs, mono 11 lands on 20 + 11 = 31, the last channel, while mono 12 would
    // need channel 32 and falls back although 20 mono outputs are configured.
    const RouteCase cases[] = {
        {"pair 0", {4, 4}, 0, 0, 1},
        {"pair 2", {4, 4}, 2, 4, 5},
        {"the last pair", {4, 4}, 3, 6, 7},
        {"the pair after the last falls back", {4, 4}, 4, 0, 1},
        {"pair beyond the configured falls back", {4, 4}, 40, 0, 1},
        {"mono 1", {4, 4}, 65, 9, -1}, // 2 x 4 stereo + 1
        {"the last mono", {4, 4}, 64 + 3, 11, -1},
        {"the mono after the last falls back", {4, 4}, 64 + 4, 0, 1},
        {"mono beyond falls back", {4, 4}, 64 + 30, 0, 1},
        {"pair 5 of the default 8", {}, 5, 10, 11},
        {"no mono output by default", {}, 64, 0, 1},
        {"mono 0 after 2 pairs", {2, 6}, 64, 4, -1},
        {"more mono than channels: the last channel", {10, 20}, 64 + 11, 31, -1},
        {"more mono than channels: past the last falls back", {10, 20}, 64 + 12, 0, 1},
    };
    for (const RouteCase& c : cases) {
        for (const bool perGroup : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (perGroup ? ", the group's output" : ", the slot's output"));
            EngineTestRig rig(256);
            rig.addZone(0, rig.constantSample(kA), 0, 127);
            // Giving the slot no output hands the choice to its groups. Otherwise the slot's
            // output decides, and the group is set to 0 so that it can't be mistaken for the
            // source of the result.
            rig.instrument->output = perGroup ? kNoOutput : c.output;
            rig.instrument->group(0)->output = perGroup ? c.output : 0;
            rig.engine->setOutputCounts(c.outputs);
            rig.publish();
            rig.driver->schedule(noteOnAt(0, 60));
            rig.driver->renderBlocks(1);
            // Goes through every channel, so that sound leaking into an extra one fails the case
            // just as silence on the right one does.
            for (int ch = 0; ch < kMaxOutputChannels; ++ch) {
                const bool expected = ch == c.left || ch == c.right;
                EXPECT_EQ(at(rig, 100, ch) > 0.0f, expected) << "channel " << ch;
            }
        }
    }
}

TEST(EngineNotes, PerGroupRoutingWritesGroupOutputs)
{
    EngineTestRig rig(256);
    rig.addZone(0, rig.constantSample(kA), 0, 127);
    rig.instrument->output = kNoOutput;
    rig.instrument->group(0)->output = 3;
    rig.publish();
    rig.driver->schedule(noteOnAt(0, 60));
    rig.driver->renderBlocks(3);
    // Pair 3 is channels 6 and 7. Channel 0 must stay silent, since that is where an output that
    // isn't accepted would end up.
    EXPECT_NEAR(at(rig, 600, 6), kA, kTolerance);
    EXPECT_NEAR(at(rig, 600, 7), kA, kTolerance);
    EXPECT_EQ(at(rig, 600, 0), 0.0f);
}

TEST(EngineNotes, TwoSlotsSumAndSoloMutesTheOthers)
{
    EngineTestRig rig(256);
    rig.addZone(0, rig.constantSample(kA), 0, 127);
    Instrument* second = rig.engine->multi().createInstrument(1, 44100.0f, 120.0f, nullptr);
    // This instrument is created in the multi directly, not by the rig, so the test itself sets
    // the levels to unity, the zone's ranges and the key tracking before marking the zones
    // playable.
    second->masterVolume = 1.0f;
    second->group(0)->volume = 1.0f;
    Zone* zone = second->addZone(0);
    zone->sample = rig.constantSample(kB);
    zone->lowKey = 0;
    zone->highKey = 127;
    zone->lowVelocity = 1;
    zone->highVelocity = 127;
    second->group(0)->keyTracking = 0;
    second->markAllZonesPlayable();
    rig.publish();
    rig.driver->schedule(noteOnAt(0, 60));
    rig.driver->renderBlocks(3);
    EXPECT_NEAR(at(rig, 600), kA + kB, kTolerance);

    second->muteMode = kMuteSolo;
    // Setting solo on one slot changes the others only when this runs: it writes the mute into the
    // first instrument's own mode.
    rig.engine->applySoloMutes();
    EXPECT_EQ(rig.instrument->muteMode, kMuteMute);
    rig.driver->renderBlocks(4);
    // The solo takes effect at frame 768 and this is frame 1546, 778 frames later, so the
    // 441-frame fade of the muted slot's voice is over and the second slot's level is left alone.
    EXPECT_NEAR(at(rig, 6 * 256 + 10), kB, kTolerance) << "the muted slot faded out";
}


TEST(EngineNotes, NoteTimeValuesFollowKeyVelocityAndHoldTime)
{
    EngineTestRig rig(441); // 10 ms blocks
    rig.addZone(0, rig.constantSample(kA), 0, 127);
    const int release = rig.addGroup();
    Group* releaseGroup = rig.instrument->group(release);
    releaseGroup->releaseTrigger = 1;
    releaseGroup->rlsTrigCounter = 1000;
    // Written before publishing, so that the entries exist when the note starts; the engine then
    // fills in their values, which the test reads back after rendering.
    releaseGroup->runtime().noteTimeModulation[0].source = kSourceRlsTrigCounter;
    rig.addZone(release, rig.constantSample(kB), 0, 127);
    Group* normal = rig.instrument->group(0);
    normal->runtime().noteTimeModulation[0].source = kSourceKeyPos;
    normal->runtime().noteTimeModulation[1].source = kSourceVelocity;
    normal->runtime().noteTimeModulation[2].source = kSourceReleaseVelocity;
    rig.publish();
    // The note-off is written out as raw bytes so as to carry its release velocity of 32. At 441
    // frames to 10 ms, frame 25 x 441 is 250 ms after the note-on, and the 26th block is the one
    // that handles it.
    rig.driver->schedule({noteOnAt(0, 72, 127), {25 * 441, 0x80, 72, 32}});
    rig.driver->renderBlocks(26);
    // Key 72 is 12 keys above 60, and 12 / 12 gives 1. The release counter runs down from 1 over
    // its 1000 ms, so a hold of 250 ms leaves 1 - 250 / 1000 = 0.75.
    EXPECT_FLOAT_EQ(normal->runtime().noteTimeModulation[0].value, 1.0f) << "an octave above 60";
    EXPECT_FLOAT_EQ(normal->runtime().noteTimeModulation[1].value, 1.0f);
    EXPECT_FLOAT_EQ(normal->runtime().noteTimeModulation[2].value, 32.0f / 127.0f);
    EXPECT_FLOAT_EQ(releaseGroup->runtime().noteTimeModulation[0].value, 0.75f) << "held 250 of the counter's 1000 ms";
}


TEST(EngineNotes, SlotInsertChainCarriesTheMasterVolumeOnce)
{
    EngineTestRig rig(256);
    rig.addZone(0, rig.constantSample(kA), 0, 127);
    rig.instrument->masterVolume = 0.5f;
    rig.instrument->inverter.executionOrder = 1;
    rig.instrument->inverter.phase = 1;
    // Builds the chain from the inverter settings above, which must therefore be made first; the
    // execution order of 1 is what puts the inverter in it.
    ASSERT_TRUE(updateInsertEffects(rig.editor->modelServices(), *rig.instrument, 44100.0f));
    rig.publish();
    rig.driver->schedule(noteOnAt(0, 60));
    rig.driver->renderBlocks(2);
    // Compared without the sign, as the inverter may turn it. The volume may be applied in the
    // voices or in the chain but not in both: once gives 0.125, twice would give 0.0625.
    EXPECT_NEAR(std::fabs(at(rig, 300)), 0.5f * kA, kTolerance);
    EXPECT_NEAR(std::fabs(at(rig, 300, 1)), 0.5f * kA, kTolerance);
}


// With audio running the user interface never writes the effects the render
// runs: an edit publishes its effects with its settings, and the render puts
// them into the chain at the start of its next block. Here this thread plays
// both parts.
TEST(EngineNotes, InstrumentEffectEditsReachTheChainAtTheNextBlock)
{
    EngineTestRig rig(256);
    rig.addZone(0, rig.constantSample(kA), 0, 127);
    // Sets the phase but gives the inverter no place in the execution order, so the first block
    // still comes out positive.
    rig.instrument->inverter.phase = 1;
    rig.publish();
    Engine& engine = *rig.engine;
    EngineEditor& editor = *rig.editor;
    // Switched on after the first publish, so that the edits below take the path meant for a
    // running render and become visible only when a block picks them up.
    engine.setAudioRunning(true);
    rig.driver->schedule(noteOnAt(0, 60));
    rig.driver->renderBlocks(1);
    EXPECT_GT(at(rig, 200), 0.0f) << "no insert effect yet";

    editor.insertInstrumentEffectAfter(0, kInsertInverter, 0);
    const InsertEffect* inverter = instrumentInsertEffect(*rig.instrument, kInsertInverter);
    ASSERT_NE(inverter, nullptr) << "built off to the side and published";
    EXPECT_EQ(inverter->mExecutionOrder, 1) << "a new effect is published with its settings";
    rig.driver->renderBlocks(1);
    EXPECT_LT(at(rig, 256 + 200), 0.0f) << "the added inverter runs from the next block";

    editor.removeInstrumentInsertEffect(0, kInsertInverter);
    // An execution order above 0 means the effect is in the chain. The removal edits the settings
    // and leaves the live object at 1; the next render sets it to 0 but keeps the same object, so
    // the pointer can still be compared and read.
    EXPECT_EQ(inverter->mExecutionOrder, 1) << "the published effect waits for the render";
    rig.driver->renderBlocks(1);
    EXPECT_EQ(instrumentInsertEffect(*rig.instrument, kInsertInverter), inverter) << "kept, with its state";
    EXPECT_EQ(inverter->mExecutionOrder, 0);
    EXPECT_GT(at(rig, 512 + 200), 0.0f) << "the removed inverter stops at the next block";

    // A filter whose module changes kind is a new effect; the old one is
    // retired and freed once no block can see it.
    editor.insertInstrumentEffectAfter(0, kInsertFilter, 0);
    // After the type change this pointer serves for comparison only. The effect behind it goes to
    // the retire queue and may be freed by the collection below.
    const FilterEffect* equaliser = instrumentFilterEffect(*rig.instrument);
    ASSERT_NE(equaliser, nullptr);
    ASSERT_NE(equaliser->module(), nullptr);
    EXPECT_EQ(equaliser->module()->mKind, moduleKindForFilterType(kFilterEq3Band));
    constexpr int kFilterTypeId = 184;
    editor.parameters().set(0, kFilterTypeId, parameterWord(int32_t{3}), 0, -1, 0);
    const FilterEffect* lowPass = instrumentFilterEffect(*rig.instrument);
    ASSERT_NE(lowPass, equaliser);
    ASSERT_NE(lowPass->module(), nullptr);
    EXPECT_EQ(lowPass->module()->mKind, moduleKindForFilterType(3));
    EXPECT_GT(engine.retireQueue().pendingCount(), 0u);
    // Rendering on lets the engine move past the blocks that could still see the old filter; only
    // then can the collection empty the queue.
    rig.driver->renderBlocks(3);
    engine.collectRetired();
    EXPECT_EQ(engine.retireQueue().pendingCount(), 0u);

    // A send switched on is created with its settings; a later setting
    // reaches it at the next block.
    editor.enableSendEffect(0, 5);
    const SendEffectBase* delay = instrumentSendEffect(*rig.instrument, kSendDelay);
    ASSERT_NE(delay, nullptr);
    EXPECT_EQ(delay->mEnabled, 1);
    constexpr int kDelayBypassId = 234;
    editor.parameters().set(0, kDelayBypassId, parameterWord(int32_t{1}), 0, -1, 0);
    // The running effect must still hold the old bypass value here: the edit is published beside
    // it and copied in by the render.
    EXPECT_EQ(delay->mBypass, 0);
    rig.driver->renderBlocks(1);
    EXPECT_EQ(delay->mBypass, 1);
    engine.setAudioRunning(false);
}

TEST(EngineNotes, PreviewPlaysOnTheFirstOutputsOutsideTheSlots)
{
    EngineTestRig rig(256);
    Sample* sample = rig.constantSample(kA, 1000);
    rig.publish();
    EngineTestPeer::setPreviewGain(*rig.engine, 0.5f);
    // The end is counted back from the sample's end: 1000 - 300 = 700, so with a start of 200 the
    // preview lasts 500 frames and its last one is frame 499 of the output.
    EXPECT_TRUE(EngineTestPeer::requestPreview(*rig.engine, sample, nullptr, -1, 200, -300));
    // Accepted like any other and takes the second waiting place, so a third request is refused
    // until a block is rendered. It does not cut the first preview short, as the frames checked
    // below show.
    EXPECT_TRUE(EngineTestPeer::requestPreview(*rig.engine, nullptr, nullptr, -1, 0, 0))
        << "a request without a sample";
    EXPECT_FALSE(EngineTestPeer::requestPreview(*rig.engine, sample, nullptr, -1, 0, 0)) << "both slots wait";
    rig.driver->renderBlocks(4);
    EXPECT_NEAR(at(rig, 100), 0.5f * kA, kTolerance);
    EXPECT_NEAR(at(rig, 100, 1), 0.5f * kA, kTolerance);
    EXPECT_EQ(at(rig, 600), 0.0f) << "frames 200 .. 700 of the sample, 500 frames";
    EXPECT_NEAR(at(rig, 499), 0.5f * kA, kTolerance);
    EXPECT_EQ(EngineTestPeer::countVoices(*rig.engine, -1), 0);
    EXPECT_EQ(EngineTestPeer::meterLevel(*rig.engine, 0), 0.0f) << "no slot took part";
}

// Notes and previews hold a use count on their pooled sample while they
// play: a purge meanwhile leaves the sample alone, and the count goes when
// the voice ends.
TEST(EngineNotes, PlayingVoicesKeepTheirPooledSampleFromAPurge)
{
    EngineTestRig rig(256);
    // Called for its side effect: the rig keeps ownership in its sample list, from which the next
    // lines move it into the pool. The emptied entry is then dropped, so that the pool is the
    // single owner.
    rig.constantSample(kA, 4000);
    SamplePool& pool = rig.engine->samplePool();
    Sample* sample = pool.add(std::move(rig.samples.back()));
    rig.samples.pop_back();
    ASSERT_NE(sample, nullptr);
    Zone* zone = rig.addZone(0, sample, 0, 127);
    rig.publish();
    ASSERT_TRUE(EngineTestPeer::requestPreview(*rig.engine, sample, nullptr, -1, 0, 0));
    rig.driver->schedule({noteOnAt(0, 60), noteOffAt(512, 60)});
    rig.driver->renderBlocks(1);
    // One use for the note and one for the preview, taken when the voices start.
    EXPECT_EQ(pool.useCount(sample), 2);
    // Nothing references it any more, but it plays.
    pool.release(sample, true);
    EXPECT_EQ(pool.sampleCount(), 1);
    // The note-off at 512 is done fading by 953, and these blocks reach frame 1280, so one count
    // is gone while the preview, 4000 frames long, still holds the other.
    rig.driver->renderBlocks(4); // the note released and faded out
    EXPECT_EQ(pool.useCount(sample), 1);
    rig.driver->renderBlocks(16); // the preview played to the end
    EXPECT_EQ(EngineTestPeer::countVoices(*rig.engine, -1), 0);
    EXPECT_EQ(pool.useCount(sample), 0);
    // Cleared before the purge, which deletes the sample, so that the zone is not left pointing at
    // freed memory.
    zone->sample = nullptr;
    pool.purge();
    EXPECT_EQ(pool.sampleCount(), 0);
}

TEST(EngineNotes, LevelEditsReachSoundingVoicesAtTheNextBlock)
{
    EngineTestRig rig(256);
    Zone* zone = rig.addZone(0, rig.constantSample(kA), 0, 127);
    rig.publish();
    rig.driver->schedule(noteOnAt(0, 60));
    rig.driver->renderBlocks(1);
    zone->zoneVolume = 0.5f;
    // Together with the zone volume this gives two results to tell apart: the left side goes to 0
    // and the right side to 0.5 x 0.25 = 0.125.
    rig.instrument->group(0)->pan = 1.0f; // hard right
    rig.driver->renderBlocks(1);
    EXPECT_NEAR(at(rig, 300), kA, kTolerance) << "not before it is asked for";
    rig.engine->refreshVoiceLevels(0);
    // The first of these blocks, frames 512 to 767, carries the glide, so the level is read at
    // frame 800, in the second one, where it has settled.
    rig.driver->renderBlocks(2);
    // The gains glide to their new values over the block that follows.
    EXPECT_NEAR(at(rig, 800, 0), 0.0f, kTolerance);
    EXPECT_NEAR(at(rig, 800, 1), 0.5f * kA, kTolerance);
}

TEST(EngineNotes, TheProgramsMasterTuneReachesNewAndSoundingVoices)
{
    EngineTestRig rig(256);
    // Frame f holds f + 1, so the step between two rendered values is the
    // pitch factor.
    Sample* ramp = rig.makeSample(20000, [](int f) { return static_cast<int16_t>(f + 1); });
    rig.addZone(0, ramp, 0, 127);
    rig.publish();
    // The factor 32768 turns the output back into 16-bit steps. Frame f + 1 must be rendered too,
    // and both frames must lie in a stretch of steady pitch.
    const auto stepAt = [&](int64_t f) { return (at(rig, f + 1) - at(rig, f)) * 32768.0f; };
    rig.engine->setMasterTuneFactor(2.0f);
    rig.driver->schedule(noteOnAt(0, 60));
    rig.driver->renderBlocks(1);
    EXPECT_NEAR(stepAt(100), 2.0f, 1e-3f) << "a new voice";
    rig.engine->setMasterTuneFactor(1.0f);
    rig.driver->renderBlocks(2);
    EXPECT_NEAR(stepAt(600), 1.0f, 1e-3f) << "a sounding voice, from the next block";
    // What is not a positive number leaves the pitch alone.
    rig.engine->setMasterTuneFactor(std::nanf(""));
    EXPECT_EQ(EngineTestPeer::masterTuneFactor(*rig.engine), 1.0f);
    rig.engine->setMasterTuneFactor(-2.0f);
    EXPECT_EQ(EngineTestPeer::masterTuneFactor(*rig.engine), 1.0f);
}

TEST(EngineNotes, TempoSyncFlagFollowsTheSlots)
{
    EngineTestRig rig(256);
    rig.publish();
    // With a single instrument loaded the flag over all slots equals that instrument's own answer.
    // The return value and the stored flag are both checked.
    EXPECT_EQ(rig.engine->updateTempoSyncFlag(), rig.instrument->usesTempoSync(false));
    EXPECT_EQ(EngineTestPeer::tempoSync(*rig.engine), rig.instrument->usesTempoSync(false));
}


TEST(EngineNotes, ReversedGroupPlaysItsRegionBackwards)
{
    EngineTestRig rig(256);
    // Frame f holds f + 1, so a rendered value names its frame.
    Sample* ramp = rig.makeSample(1000, [](int f) { return static_cast<int16_t>(f + 1); });
    Zone* zone = rig.addZone(0, ramp, 0, 127);
    zone->sampleStart = 100;
    // A value below zero counts back from the sample's end, so the region is 100 up to but not
    // including 1000 - 200 = 800. That makes 700 frames, played from 799 down to 100.
    zone->sampleEnd = -200;
    rig.instrument->group(0)->reverse = 1;
    rig.publish();
    rig.driver->schedule(noteOnAt(0, 60));
    rig.driver->renderBlocks(4);
    // Takes off the 1 the ramp adds. Silence would come out as -1, so it can't be mistaken for
    // frame 0.
    const auto frameAt = [&](int64_t f) { return static_cast<int>(std::lround(at(rig, f) * 32768.0f)) - 1; };
    EXPECT_EQ(frameAt(0), 799) << "from the frame before the region's end";
    EXPECT_EQ(frameAt(1), 798);
    EXPECT_EQ(frameAt(699), 100) << "down to the region's start";
    EXPECT_EQ(at(rig, 700), 0.0f);
}

struct FadeCase {
    const char* name;
    int velocity;
    float gain;
};

// The gain at a velocity is its distance from the zone's edge plus one, over the fade length plus
// one. With a fade of 3 from velocity 40 that is 1/4 at 40, 2/4 at 41 and 4/4 from 43 on, so the
// edge itself is quiet but not silent. The upper edge mirrors this.
TEST(EngineNotes, ZoneEdgeFadesScaleTheVolume)
{
    const FadeCase cases[] = {
        {"lower edge of a fade of 3", 40, 0.25f},
        {"one inside", 41, 0.5f},
        {"past the fade", 43, 1.0f},
        {"upper edge", 90, 0.25f},
    };
    for (const FadeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EngineTestRig rig(256);
        Zone* zone = rig.addZone(0, rig.constantSample(kA), 0, 127, 40, 90);
        zone->fadeLowVelo = 3;
        zone->fadeHighVelo = 3;
        rig.publish();
        rig.driver->schedule(noteOnAt(0, 60, c.velocity));
        rig.driver->renderBlocks(1);
        EXPECT_NEAR(at(rig, 100), c.gain * kA, kTolerance);
    }
}

TEST(EngineDriver, WritesTheRenderAsAFloatWav)
{
    EngineTestRig rig(256);
    rig.addZone(0, rig.constantSample(kA), 0, 127);
    rig.publish();
    rig.driver->schedule(noteOnAt(0, 60));
    rig.driver->renderBlocks(2);
    TempDir dir;
    const std::string path = dir.path() + "/render.wav";
    ASSERT_TRUE(rig.driver->writeWav(path));
    std::ifstream file(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Two blocks of 256 frames, two channels and 4 bytes to a float come to 4096 bytes after the
    // header: the file holds the first stereo pair's worth of data, not all output channels.
    ASSERT_EQ(bytes.size(), WavStreamWriter::kHeaderBytes + 512u * 2u * 4u);
    EXPECT_EQ(std::string(bytes.data(), 4), "RIFF");
    EXPECT_EQ(std::string(bytes.data() + 8, 4), "WAVE");
    float first;
    std::memcpy(&first, bytes.data() + WavStreamWriter::kHeaderBytes, 4);
    EXPECT_NEAR(first, kA, kTolerance);
    // A folder that does not exist must make the write return false; the writer doesn't create it.
    EXPECT_FALSE(rig.driver->writeWav(dir.path() + "/missing/render.wav"));
}

} // namespace

namespace {

TEST(EngineNotes, PlayPositionOffsetSnapsToTheNearestZeroCrossing)
{
    // The offset is a share of the sample's length: 0.1 of 1000 frames is 100. With snapping it
    // moves to the closest crossing in either direction, here back to 96 and not on to 500.
    const struct {
        const char* name;
        bool snap;
        int32_t expected;
    } cases[] = {{"free", false, 100}, {"snapped", true, 96}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineTestRig rig(64);
        Sample* sample = rig.constantSample(kA, 1000);
        sample->zeroCrossings.resize(3, 1000);
        sample->zeroCrossings.setPosition(0, 0);
        sample->zeroCrossings.setPosition(1, 96);
        sample->zeroCrossings.setPosition(2, 500);
        rig.addZone(0, sample, 0, 127);
        rig.instrument->group(0)->playPosOffset.offset = 0.1f;
        rig.instrument->group(0)->playPosOffset.snapToZero = c.snap;
        rig.publish();
        rig.driver->schedule(noteOnAt(0, 60));
        rig.driver->renderBlocks(1);
        ASSERT_EQ(EngineTestPeer::countVoices(*rig.engine, -1), 1);
        // The voice has already read one block of 64 frames at its original pitch, so the position
        // is the start plus 64: 164 when free, 160 when snapped.
        EXPECT_EQ(EngineTestPeer::activeVoice(*rig.engine, 0)->reader.position(), c.expected + 64);
    }
}

TEST(EngineNotes, LoopOffsetsMoveTheNotesLoop)
{
    // A loop of 200 frames from frame 400 in a sample of 1000; the group's
    // offsets and a velocity record on them move it for the note.
    const struct {
        const char* name;
        uint8_t mode;
        float startOffset, lengthOffset;
        int recordTarget; // a velocity record of intensity 0.2, or none
        bool snap;
        int32_t start, length;
    } cases[] = {
        {"none", kLoopUntilEnd, 0.0f, 0.0f, kTargetNone, false, 400, 200},
        {"start", kLoopUntilEnd, 0.1f, 0.0f, kTargetNone, false, 500, 200},
        {"length", kLoopUntilRelease, 0.0f, 0.05f, kTargetNone, false, 400, 250},
        {"both back", kLoopUntilEnd, -0.1f, -0.1f, kTargetNone, false, 300, 100},
        {"one-shot loops keep their points", kLoopOneShot, 0.1f, 0.1f, kTargetNone, false, 400, 200},
        // u = 0.5 moved by 0.2 towards 1: 0.6, so the offset is 0.2.
        {"velocity on the start", kLoopUntilEnd, 0.0f, 0.0f, kTargetLoopStart, false, 600, 200},
        {"velocity on the length", kLoopUntilEnd, 0.0f, 0.0f, kTargetLoopLength, false, 400, 400},
        {"beyond the end", kLoopUntilEnd, 0.9f, 0.0f, kTargetNone, false, 996, 4},
        // 413 snaps to the crossing at 400; its end 631 to the next at 650.
        {"snapped", kLoopUntilEnd, 0.013f, 0.031f, kTargetNone, true, 400, 250},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineTestRig rig(64);
        Sample* sample = rig.constantSample(kA, 1000);
        sample->zeroCrossings.resize(21, 1000);
        for (int i = 0; i <= 20; ++i)
            sample->zeroCrossings.setPosition(i, 50 * i);
        Zone* zone = rig.addZone(0, sample, 0, 127);
        zone->loops[0].mode = c.mode;
        zone->loops[0].loopStart = 400;
        zone->loops[0].loopLength = 200;
        Group& group = *rig.instrument->group(0);
        group.loopOffset.offsetLoopStart = c.startOffset;
        group.loopOffset.offsetLoopLength = c.lengthOffset;
        group.loopOffset.snapToZero = c.snap;
        if (c.recordTarget != kTargetNone)
            externalModulatorOn(group, 0, kSourceVelocity, c.recordTarget, 0.2f);
        rig.publish();
        ASSERT_TRUE(rig.editor->rebuildGroupModules(0, 0));
        // Full velocity makes the record act with its whole intensity of 0.2.
        rig.driver->schedule(noteOnAt(0, 60, 127));
        rig.driver->renderBlocks(1);
        ASSERT_EQ(EngineTestPeer::countVoices(*rig.engine, -1), 1);
        // Read from the voice, because the offsets apply to the note that is starting; the zone's
        // settings are only their starting point.
        const SampleReader& reader = EngineTestPeer::activeVoice(*rig.engine, 0)->reader;
        EXPECT_EQ(reader.loopRegionStart(), c.start);
        EXPECT_EQ(reader.loopRegionLength(), c.length);
    }
}

TEST(EngineNotes, OffsetLoopIsWhatTheNoteRepeats)
{
    EngineTestRig rig(256);
    // Frame f holds f + 1, so a rendered value names its frame.
    Sample* ramp = rig.makeSample(1000, [](int f) { return static_cast<int16_t>(f + 1); });
    Zone* zone = rig.addZone(0, ramp, 0, 127);
    zone->loops[0].mode = kLoopUntilEnd;
    zone->loops[0].loopStart = 400;
    zone->loops[0].loopLength = 200;
    // A tenth of 1000 frames moves the loop from 400..600 to 500..700; its length stays at 200.
    rig.instrument->group(0)->loopOffset.offsetLoopStart = 0.1f;
    rig.publish();
    rig.driver->schedule(noteOnAt(0, 60));
    rig.driver->renderBlocks(8);
    const auto frameAt = [&](int64_t f) { return static_cast<int>(std::lround(at(rig, f) * 32768.0f)) - 1; };
    EXPECT_EQ(frameAt(699), 699) << "plays on to the moved loop's end";
    EXPECT_EQ(frameAt(700), 500) << "and jumps back to its moved start";
    // Frame 700 is back at 500, so 1099 is 399 frames on: one full pass of 200 and then the last
    // frame of the next, 699. This shows that the loop repeats with the same length on later
    // passes too.
    EXPECT_EQ(frameAt(1099), 699);
}

} // namespace
