// Groups in each playback mode, played through the engine and the headless
// driver: notes at several pitches and speeds in every sample format, held
// over loops and released, and compared with the plain read where the mode's
// settings leave the sample as it is.

#include "Engine/Core/VoiceMonitor.h"
#include "Engine/Render/Machines/PlaybackEngine.h"
#include "Engine/Render/Machines/PlaybackEngineSetup.h"
#include "Engine/Render/Machines/SliceMachine.h"
#include "Engine/Render/Machines/TimeMachine2.h"
#include "Engine/Render/Voice.h"
#include "Engine/Samples/ChannelData.h"
#include "support/SliceMarkers.h"
#include "support/engine/EngineTestRig.h"
#include "support/engine/EngineTestPeer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr int kSawFrames = 8000;

// Exactly representable in every format; period 64.
float sawValue(int frame)
{
    return static_cast<float>((frame % 64) - 32) / 128.0f;
}

// drifting: each period 1/256 higher than the one before, so that where
// the engine reads is heard.
Sample* makeSample(EngineTestRig& rig, int bits, int channels = 1, bool drifting = false)
{
    Sample* sample = rig.makeFormatSample(bits, channels, kSawFrames, [drifting](int, int f) {
        return sawValue(f) + (drifting ? static_cast<float>(f / 64) / 256.0f : 0.0f);
    });
    if (!sample)
        return nullptr;
    // Periods for the grain engines, transients for the time machine 2.
    setEvenMarkers(sample->periodSlices, 64, kSawFrames, 0.5f);
    setEvenMarkers(sample->transientSlices, 256, kSawFrames);
    return sample;
}

struct Mode {
    const char* name;
    int type;
    bool hiQuality; // for the tone machine: its DC filter
};

const Mode kModes[] = {
    {"plain", kGrainSampler, false},
    {"tone machine", kGrainToneMachine, false},
    {"filtered tone machine", kGrainToneMachine, true},
    {"time machine", kGrainTimeMachine, false},
    {"time machine, high quality", kGrainTimeMachine, true},
    {"slice machine", kGrainSliceMachine, false},
    {"time machine 2", kGrainTimeMachine2, false},
};

struct NoteSetup {
    int bits = 16;
    int channels = 1;
    float speed = 1.0f;
    bool keyTracking = false;
    bool drifting = false;
    LoopRecord loop;
};

// A rig with one zone of the ramp sample over every key (root key 60) in a
// group of the mode.
std::unique_ptr<EngineTestRig> makeRig(const Mode& mode, const NoteSetup& setup, Zone** zoneOut = nullptr)
{
    auto rig = std::make_unique<EngineTestRig>(512);
    Sample* sample = makeSample(*rig, setup.bits, setup.channels, setup.drifting);
    if (!sample)
        return nullptr;
    Zone* zone = rig->addZone(0, sample, 0, 127);
    zone->rootKey = 60;
    zone->loops[0] = setup.loop;
    setEvenMarkers(zone->sliceMarkers, 500, kSawFrames);
    Group* group = rig->group(0);
    group->keyTracking = setup.keyTracking ? 1 : 0;
    group->grain.type = mode.type;
    group->grain.hiQuality = mode.hiQuality ? 1 : 0;
    group->grain.dcFilter = mode.type == kGrainToneMachine && mode.hiQuality ? 1 : 0;
    group->grain.speed = setup.speed;
    group->grain.sliceAttack = 0.0f;
    group->grain.sliceRelease = 0.0f;
    rig->publish();
    rig->editor->rebuildGroupModules(0, 0);
    if (zoneOut)
        *zoneOut = zone;
    return rig;
}

// Renders in blocks until no voice sounds or limit frames have passed.
int64_t renderUntilSilent(EngineTestRig& rig, int64_t limit)
{
    while (rig.driver->framesRendered() < limit) {
        rig.driver->renderBlocks(1);
        if (EngineTestPeer::activeVoiceCount(*rig.engine) == 0)
            break;
    }
    return rig.driver->framesRendered();
}

TEST(PlaybackModes, EachModeSoundsAtEveryPitchAndSpeedAndEnds)
{
    for (const Mode& mode : kModes) {
        for (int bits : {16, 24, 32}) {
            for (int key : {48, 60, 72}) {
                for (float speed : {0.5f, 1.0f, 2.0f}) {
                    SCOPED_TRACE(testing::Message() << mode.name << ", " << bits << "-bit, key " << key << ", speed "
                                                    << speed);
                    NoteSetup setup;
                    setup.bits = bits;
                    setup.speed = speed;
                    setup.keyTracking = true;
                    auto rig = makeRig(mode, setup);
                    ASSERT_TRUE(rig);
                    rig->driver->schedule({noteOnAt(0, key)});
                    const int64_t end = renderUntilSilent(*rig, 20 * kSawFrames);
                    EXPECT_EQ(EngineTestPeer::activeVoiceCount(*rig->engine), 0);
                    // The plain read lasts as long as its pitch lets it; the
                    // engines take the sample's time over at their speed,
                    // whatever the pitch.
                    const double expected = mode.type == kGrainSampler ? kSawFrames / std::exp2((key - 60) / 12.0)
                                                                       : kSawFrames / speed;
                    EXPECT_NEAR(static_cast<double>(end), expected, 0.1 * expected + 600.0);
                    const std::vector<float>& out = rig->driver->channel(0);
                    double energy = 0.0;
                    for (size_t f = 0; f < 2000 && f < out.size(); ++f) {
                        ASSERT_TRUE(std::isfinite(out[f])) << f;
                        energy += double{out[f]} * out[f];
                    }
                    EXPECT_GT(energy, 1.0);
                }
            }
        }
    }
}

// At speed 1 and the root key the time machines and the slice machine (with
// no fades) play the sample's own frames: each new grain or slice starts
// where the one before left off.
TEST(PlaybackModes, NeutralSettingsPlayTheSampleAsIs)
{
    for (int bits : {16, 24, 32}) {
        for (int channels : {1, 2}) {
            NoteSetup setup;
            setup.bits = bits;
            setup.channels = channels;
            auto plain = makeRig(kModes[0], setup);
            plain->driver->schedule({noteOnAt(0, 60)});
            plain->driver->renderFrames(kSawFrames);
            for (const Mode& mode : {kModes[3], kModes[5], kModes[6]}) {
                SCOPED_TRACE(testing::Message() << mode.name << ", " << bits << "-bit, " << channels << " channel(s)");
                auto rig = makeRig(mode, setup);
                rig->driver->schedule({noteOnAt(0, 60)});
                rig->driver->renderFrames(kSawFrames);
                for (int c = 0; c < 2; ++c) {
                    const std::vector<float>& expected = plain->driver->channel(c);
                    const std::vector<float>& out = rig->driver->channel(c);
                    for (int f = 0; f < kSawFrames - 64; ++f) {
                        // A slice fades in over its first frame.
                        if (mode.type == kGrainSliceMachine && f % 500 == 0)
                            continue;
                        ASSERT_NEAR(out[f], expected[f], 1e-5f) << "channel " << c << ", frame " << f;
                    }
                }
            }
        }
    }
}

// A held note loops through the stretched engines for as long as the key is
// down; the release lets the loop run out and the voice end.
TEST(PlaybackModes, HeldNotesLoopAndReleasedOnesEnd)
{
    for (const Mode& mode : {kModes[1], kModes[2], kModes[3], kModes[4], kModes[6]}) {
        for (float speed : {0.5f, 2.0f}) {
            SCOPED_TRACE(testing::Message() << mode.name << ", speed " << speed);
            NoteSetup setup;
            setup.speed = speed;
            setup.loop.loopStart = 1024;
            setup.loop.loopLength = 2048;
            setup.loop.mode = kLoopUntilRelease;
            auto rig = makeRig(mode, setup);
            rig->driver->schedule({noteOnAt(0, 60), noteOffAt(6 * kSawFrames, 60)});
            rig->driver->renderFrames(6 * kSawFrames - 256);
            EXPECT_EQ(EngineTestPeer::activeVoiceCount(*rig->engine), 1);
            const std::vector<float>& out = rig->driver->channel(0);
            double late = 0.0;
            for (size_t f = out.size() - 2000; f < out.size(); ++f)
                late += double{out[f]} * out[f];
            EXPECT_GT(late, 1.0);
            const int64_t end = renderUntilSilent(*rig, 20 * kSawFrames);
            EXPECT_EQ(EngineTestPeer::activeVoiceCount(*rig->engine), 0);
            EXPECT_LT(end, 6 * kSawFrames + 3 * kSawFrames / speed);
        }
    }
}

// A slice group whose zone has no slice markers, or a time machine 2 whose
// sample has no transients, plays its sample plainly.
TEST(PlaybackModes, EnginesWithoutMarkersFallBackToThePlainRead)
{
    NoteSetup setup;
    auto plain = makeRig(kModes[0], setup);
    plain->driver->schedule({noteOnAt(0, 60)});
    plain->driver->renderFrames(2048);
    for (const Mode& mode : {kModes[5], kModes[6]}) {
        SCOPED_TRACE(mode.name);
        Zone* zone = nullptr;
        auto rig = makeRig(mode, setup, &zone);
        zone->sliceMarkers.release();
        zone->sample->transientSlices.release();
        rig->driver->schedule({noteOnAt(0, 60)});
        rig->driver->renderFrames(2048);
        EXPECT_EQ(rig->driver->channel(0), plain->driver->channel(0));
    }
}

// A song tempo change reaches a sounding slice voice of a tempo-synced group:
// the voice takes the group's new speed after the block in which the change
// arrives, and the next slice boundary it meets starts the new spacing. Each
// sample value names its slice and the frame within it; the right channel
// carries the negated values.
TEST(PlaybackModes, SongTempoChangesReachSliceVoicesAtTheNextSlice)
{
    constexpr int kSlice = 500;
    constexpr int kBlock = 512;
    auto value = [](int c, int f) {
        const float v = static_cast<float>((f / kSlice) * 512 + f % kSlice) / 32768.0f;
        return c == 0 ? v : -v;
    };
    for (int channels : {1, 2}) {
        SCOPED_TRACE(testing::Message() << channels << " channel(s)");
        EngineTestRig rig(kBlock);
        Sample* sample = rig.makeFormatSample(16, channels, kSawFrames, value);
        ASSERT_TRUE(sample);
        Zone* zone = rig.addZone(0, sample, 0, 127);
        zone->rootKey = 60;
        setEvenMarkers(zone->sliceMarkers, kSlice, kSawFrames);
        Group* group = rig.group(0);
        group->grain.type = kGrainSliceMachine;
        group->grain.sliceAttack = 0.0f;
        group->grain.sliceRelease = 0.0f;
        // One beat over 500 ms of material: speed 1 at 120 bpm, 2 at 240.
        group->grain.speed = 1.0f;
        group->grain.noteValue_speed.sync = true;
        group->grain.noteValue_speed.length = 1.0f;
        group->grain.noteValue_speed.referenceMs = 500.0f;
        rig.publish();
        rig.editor->setSongTempo(120.0f);
        rig.editor->rebuildGroupModules(0, 0);

        rig.driver->schedule({noteOnAt(0, 60)});
        rig.driver->renderBlocks(2);
        rig.editor->setSongTempo(240.0f);
        rig.driver->renderFrames(3500);
        ASSERT_EQ(EngineTestPeer::activeVoiceCount(*rig.engine), 1);

        // Frames 1024..1535 still play on the old timeline (slice 3 is due at
        // 1500); the refreshed voice takes the new ratio at 2000, from where
        // every slot is 250 frames long and the slice is cut at its end.
        struct Expect {
            int frame;
            int slice;
            int offset;
        };
        const Expect expected[] = {
            {1499, 2, 499}, {1500, 3, 0}, {1999, 3, 499}, {2000, 4, 0}, {2249, 4, 249},
            {2250, 5, 0},   {2499, 5, 249}, {2500, 6, 0}, {3000, 8, 0}, {3249, 8, 249},
        };
        for (int c = 0; c < channels; ++c) {
            const std::vector<float>& out = rig.driver->channel(c);
            const float sign = c == 0 ? 1.0f : -1.0f;
            for (const Expect& e : expected) {
                // The first frame of a slice fades in from 0; the last fades
                // out over one frame.
                const bool faded = e.offset == 0 || (e.frame >= 2000 && e.offset == 249);
                if (faded)
                    continue;
                EXPECT_FLOAT_EQ(sign * out[e.frame], value(0, e.slice * kSlice + e.offset))
                    << "channel " << c << ", frame " << e.frame;
            }
            for (const Expect& e : expected) {
                if (e.offset != 0)
                    continue;
                EXPECT_FLOAT_EQ(sign * out[e.frame + 1], value(0, e.slice * kSlice + 1))
                    << "channel " << c << ", frame " << e.frame + 1;
            }
        }
    }
}

// A group that follows the tempo only after a tempo change still plays at
// the tempo in force.
TEST(PlaybackModes, AGroupSyncedAfterATempoChangeTakesTheTempoInForce)
{
    NoteSetup setup;
    auto rig = makeRig(kModes[5], setup);
    rig->editor->setSongTempo(240.0f);
    Group* group = rig->group(0);
    group->grain.noteValue_speed.sync = true;
    group->grain.noteValue_speed.length = 1.0f;
    group->grain.noteValue_speed.referenceMs = 500.0f;
    rig->editor->rebuildGroupModules(0, 0);
    const auto* slices = static_cast<const render::SliceMachine*>(group->engineHolder.object());
    ASSERT_TRUE(slices);
    EXPECT_DOUBLE_EQ(slices->targetSpeedRatio, 0.5);
}

// The set-up: grain types to engine kinds, settings into the group's engine
// in frames at the group's rate, and a type out of range changes nothing.
TEST(PlaybackModes, GroupEnginesFollowTheGrainSettings)
{
    NoteSetup setup;
    auto rig = makeRig(kModes[3], setup);
    Group* group = rig->group(0);
    ASSERT_TRUE(group->engineHolder.holdsObject());
    EXPECT_EQ(group->engineHolder.kind(), static_cast<int32_t>(render::PlaybackEngineKind::TimeMachine));
    group->grain.grainLength = 10.0f;
    rig->editor->rebuildGroupModules(0, 0);
    const auto* engine = group->engineHolder.object();
    EXPECT_EQ(static_cast<const render::GrainEngine*>(engine)->state.grainLength, 441);
    group->grain.grainLength = 0.2f;
    rig->editor->rebuildGroupModules(0, 0);
    // A new object, configured off to the side and published to the render.
    engine = group->engineHolder.object();
    EXPECT_EQ(group->runtime().engine, engine);
    EXPECT_EQ(static_cast<const render::GrainEngine*>(engine)->state.grainLength, 16);

    group->grain.type = kGrainToneMachine;
    group->grain.dcFilter = 1;
    rig->editor->rebuildGroupModules(0, 0);
    EXPECT_EQ(group->engineHolder.kind(), static_cast<int32_t>(render::PlaybackEngineKind::ToneMachineFiltered));
    group->grain.dcFilter = 0;
    rig->editor->rebuildGroupModules(0, 0);
    EXPECT_EQ(group->engineHolder.kind(), static_cast<int32_t>(render::PlaybackEngineKind::ToneMachine));

    group->grain.type = kGrainSliceMachine;
    group->grain.speed = 2.0f;
    group->grain.sliceAttack = 0.01f;
    group->grain.sliceRelease = 10.0f;
    rig->editor->rebuildGroupModules(0, 0);
    EXPECT_EQ(group->engineHolder.kind(), static_cast<int32_t>(render::PlaybackEngineKind::SliceMachine));
    const auto* slices = static_cast<const render::SliceMachine*>(group->engineHolder.object());
    EXPECT_EQ(slices->targetSpeedRatio, 0.5);
    EXPECT_EQ(slices->fadeInFrames, 0);
    EXPECT_EQ(slices->fadeOutFrames, 441);
    group->grain.speed = 0.0f; // unsynced 0 would divide by zero
    rig->editor->rebuildGroupModules(0, 0);
    slices = static_cast<const render::SliceMachine*>(group->engineHolder.object());
    EXPECT_EQ(slices->targetSpeedRatio, 1.0);

    group->grain.type = 9;
    EXPECT_FALSE(rig->editor->rebuildGroupModules(0, 0));
    EXPECT_EQ(group->engineHolder.object(), slices);
    EXPECT_EQ(group->runtime().engine, slices);

    group->grain.type = kGrainStreaming;
    rig->editor->rebuildGroupModules(0, 0);
    EXPECT_FALSE(group->engineHolder.holdsObject());
}

// A second held note of a retriggered grain group starts where the first
// one's engine stands; the slice machine, a released first note or a group
// without retrigger start at the sample's start.
TEST(PlaybackModes, RetriggeredGrainNotesTakeOverTheHeldNotesPosition)
{
    const struct {
        Mode mode;
        bool retrigger;
        bool firstReleased;
        bool takesOver;
    } cases[] = {
        {kModes[1], true, false, true},   {kModes[2], true, false, true},  {kModes[3], true, false, true},
        {kModes[6], true, false, true},   {kModes[5], true, false, false}, {kModes[3], false, false, false},
        {kModes[3], true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode.name << (c.retrigger ? "" : ", no retrigger")
                                        << (c.firstReleased ? ", first released" : ""));
        NoteSetup setup;
        auto rig = makeRig(c.mode, setup);
        rig->group(0)->grain.retrigger = c.retrigger ? 1 : 0;
        std::vector<DriverEvent> events = {noteOnAt(0, 60), noteOnAt(4 * 512, 62)};
        if (c.firstReleased)
            events.push_back(noteOffAt(4 * 512 - 1, 60));
        rig->driver->schedule(events);
        rig->driver->renderBlocks(4);
        ASSERT_EQ(EngineTestPeer::activeVoiceCount(*rig->engine), 1);
        const int32_t first = render::takeOverPosition(*EngineTestPeer::activeVoice(*rig->engine, 0)->playbackEngine);
        rig->driver->renderBlocks(1);
        ASSERT_GE(EngineTestPeer::activeVoiceCount(*rig->engine), c.firstReleased ? 1 : 2);
        const Voice& second =
            *EngineTestPeer::activeVoice(*rig->engine, EngineTestPeer::activeVoiceCount(*rig->engine) - 1);
        ASSERT_EQ(second.key, 62);
        ASSERT_NE(second.playbackEngine, nullptr);
        if (second.playbackEngine->kind == render::PlaybackEngineKind::SliceMachine) {
            EXPECT_FALSE(c.takesOver);
            EXPECT_EQ(render::takeOverPosition(*second.playbackEngine), -1);
            continue;
        }
        const int32_t now = render::takeOverPosition(*second.playbackEngine);
        if (c.takesOver) {
            EXPECT_GE(now, first);
        } else {
            EXPECT_LT(now, first);
        }
    }
}

// A note record on the formant shift scales the formants of that note's
// tone machine only, and again after its copy takes new group settings.
TEST(PlaybackModes, NoteRecordScalesTheToneMachinesFormants)
{
    for (const Mode& mode : {kModes[1], kModes[2]}) {
        SCOPED_TRACE(mode.name);
        NoteSetup setup;
        auto rig = makeRig(mode, setup);
        Group& group = *rig->group(0);
        group.grain.formantShift = 1.5f;
        externalModulatorOn(group, 0, kSourceVelocity, kTargetFormantShift, 1.0f);
        ASSERT_TRUE(rig->editor->rebuildGroupModules(0, 0));
        rig->driver->schedule({noteOnAt(0, 60, 127)});
        rig->driver->renderBlocks(1);
        ASSERT_EQ(EngineTestPeer::activeVoiceCount(*rig->engine), 1);
        const auto& engine =
            static_cast<const render::GrainEngine&>(*EngineTestPeer::activeVoice(*rig->engine, 0)->playbackEngine);
        EXPECT_FLOAT_EQ(engine.formantShift, 3.0f) << "an octave up at full velocity";
        EXPECT_FLOAT_EQ(static_cast<const render::GrainEngine&>(*group.engineHolder.object()).formantShift, 1.5f);
        group.grain.formantShift = 0.5f;
        ASSERT_TRUE(rig->editor->rebuildGroupModules(0, 0));
        rig->driver->renderBlocks(2);
        EXPECT_FLOAT_EQ(engine.formantShift, 1.0f);
    }
}

TEST(PlaybackModes, WatchedVoiceShowsItsEnginesFormantGrainLengthAndSpeed)
{
    struct Case {
        Mode mode;
        bool grainEngine; // formant and grain length shown
    };
    const Case cases[] = {{kModes[1], true}, {kModes[3], true}, {kModes[6], false}, {kModes[5], false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode.name);
        NoteSetup setup;
        setup.speed = 0.5f;
        auto rig = makeRig(c.mode, setup);
        Group& group = *rig->group(0);
        group.grain.formantShift = 1.5f;
        ASSERT_TRUE(rig->editor->rebuildGroupModules(0, 0));
        rig->driver->schedule({noteOnAt(0, 60)});
        rig->driver->renderBlocks(2);
        ASSERT_EQ(EngineTestPeer::activeVoiceCount(*rig->engine), 1);
        const Instrument& in = *rig->instrument;
        const render::PlaybackEngineModule& engine = *EngineTestPeer::activeVoice(*rig->engine, 0)->playbackEngine;
        if (c.mode.type == kGrainSliceMachine) {
            for (int t : {kMonitorFormant, kMonitorGrainLength, kMonitorSpeed})
                EXPECT_TRUE(in.valueTrackers[t].isEmpty()) << "tracker " << t;
            continue;
        }
        EXPECT_NEAR(in.valueTrackers[kMonitorSpeed].last, 0.5f, 1e-6f);
        if (!c.grainEngine) {
            EXPECT_TRUE(in.valueTrackers[kMonitorFormant].isEmpty());
            continue;
        }
        const auto& grain = static_cast<const render::GrainEngine&>(engine);
        // The time machine keeps its formants.
        const float formant = c.mode.type == kGrainToneMachine ? 1.5f : 1.0f;
        EXPECT_NEAR(in.valueTrackers[kMonitorFormant].last, formant, 1e-6f);
        ASSERT_GT(grain.state.grainLength, 0);
        EXPECT_NEAR(in.valueTrackers[kMonitorGrainLength].last, grain.state.grainLength * 1000.0f / 44100.0f, 1e-4f);
    }
}

TEST(PlaybackModes, VelocityScalesTheNotesGrainSpeedAndLength)
{
    // Velocity 64 of 127 at full intensity: the speed by the product rule
    // (times 64/127), a time machine's grain length by the cube rule (times
    // (64/127)^3). The voice sounds as a group set to those values, and its
    // group keeps its own.
    constexpr float kV = 64.0f / 127.0f;
    constexpr float kSpeed = 0.8f;
    constexpr float kGrainMs = 40.0f;
    struct Case {
        Mode mode;
        int target;
        float speed;   // the group set to what the note should give
        float grainMs;
    };
    const Case cases[] = {
        {kModes[1], kTargetGrainSpeed, kSpeed * kV, kGrainMs},
        {kModes[3], kTargetGrainSpeed, kSpeed * kV, kGrainMs},
        {kModes[6], kTargetGrainSpeed, kSpeed * kV, kGrainMs},
        {kModes[3], kTargetGrainSize, kSpeed, kGrainMs * kV * kV * kV},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode.name << ", target " << c.target);
        auto render = [&](bool routed, float speed, float grainMs, std::vector<float>& out) {
            NoteSetup setup;
            setup.speed = speed;
            setup.drifting = true;
            auto rig = makeRig(c.mode, setup);
            Group& group = *rig->group(0);
            group.grain.grainLength = grainMs;
            if (routed)
                externalModulatorOn(group, 0, kSourceVelocity, c.target, 1.0f);
            EXPECT_TRUE(rig->editor->rebuildGroupModules(0, 0));
            rig->driver->schedule({noteOnAt(0, 60, 64)});
            rig->driver->renderBlocks(4);
            if (routed) {
                // A re-sync of the voice's copies mid-note keeps the note's values.
                EXPECT_TRUE(rig->editor->rebuildGroupModules(0, 0));
                rig->driver->renderBlocks(4);
                const auto* voiceEngine = EngineTestPeer::activeVoice(*rig->engine, 0)->playbackEngine;
                const auto* groupEngine = group.engineHolder.object();
                if (c.mode.type == kGrainTimeMachine2) {
                    EXPECT_FLOAT_EQ(static_cast<const render::TimeMachine2*>(voiceEngine)->speed, kSpeed * kV);
                    EXPECT_FLOAT_EQ(static_cast<const render::TimeMachine2*>(groupEngine)->speed, kSpeed);
                } else {
                    const auto* grain = static_cast<const render::GrainEngine*>(voiceEngine);
                    EXPECT_NEAR(grain->speed, c.speed, 1e-6);
                    EXPECT_EQ(grain->state.grainLength,
                              c.mode.type == kGrainTimeMachine ? render::framesOfMs(c.grainMs, 44100.0f)
                                                               : grain->state.grainLength);
                    EXPECT_NEAR(static_cast<const render::GrainEngine*>(groupEngine)->speed, kSpeed, 1e-6);
                }
            } else {
                rig->driver->renderBlocks(4);
            }
            out = rig->driver->channel(0);
        };
        std::vector<float> routed, set, plain;
        render(true, kSpeed, kGrainMs, routed);
        render(false, c.speed, c.grainMs, set);
        render(false, kSpeed, kGrainMs, plain);
        ASSERT_EQ(routed.size(), set.size());
        float difference = 0.0f;
        float effect = 0.0f;
        for (size_t i = 0; i < routed.size(); ++i) {
            difference = std::max(difference, std::fabs(routed[i] - set[i]));
            effect = std::max(effect, std::fabs(plain[i] - set[i]));
        }
        EXPECT_LT(difference, 1e-6f);
        EXPECT_GT(effect, 1e-3f) << "the note's value is heard";
    }
}

} // namespace
