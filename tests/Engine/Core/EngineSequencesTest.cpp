// Slice sequences played through the engine and the headless driver: a note
// on a zone whose group plays its slices as a sequence sends each slice's
// trigger at its frame to the groups that wait for that slice, releases the
// slice before it, and stops at the end, on its key's release or on all
// notes off.

#include "Engine/Render/Machines/SliceSequence.h"
#include "support/engine/EngineTestRig.h"
#include "support/engine/EngineTestPeer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kSequenceBlock = 512;
constexpr int kSlice = 1000;
constexpr int kSlices = 3;
// Each slice's group plays a constant sample of its own level.
constexpr float kLevels[kSlices] = {0.125f, 0.25f, 0.5f};

struct SequenceRig {
    std::unique_ptr<EngineTestRig> rig = std::make_unique<EngineTestRig>(kSequenceBlock);
    Zone* sequenced = nullptr;

    SequenceRig()
    {
        Sample* loop = rig->constantSample(0.75f, kSlices * kSlice);
        sequenced = rig->addZone(0, loop, 0, 127);
        sequenced->rootKey = 60;
        SliceMarkerList& markers = sequenced->sliceMarkers;
        markers.resize(kSlices + 1, kSlices * kSlice);
        for (int i = 0; i <= kSlices; ++i)
            markers.setPosition(i, i * kSlice);
        Group* group = rig->group(0);
        group->grain.type = kGrainSliceMachine;
        group->grain.sliceAutoPlay = 0;
        group->grain.sliceAttack = 0.0f;
        group->grain.sliceRelease = 0.0f;
        for (int k = 0; k < kSlices; ++k) {
            const int g = rig->addGroup();
            StartCriteria& c = rig->group(g)->startCriteria[0];
            c.mode = kStartSliceTrigger;
            c.sliceZoneIdx = 0;
            c.sliceZoneSliceIdx = k;
            c.sequencerOnly = 1;
            Zone* zone = rig->addZone(g, rig->constantSample(kLevels[k]), 0, 127);
            zone->rootKey = 60;
        }
        rig->publish();
        for (int g = 0; g < rig->instrument->numGroups; ++g)
            rig->editor->rebuildGroupModules(0, g);
        rig->instrument->resliceGroupZones(0, rig->editor->modelServices());
    }

    const std::vector<float>& out() const { return rig->driver->channel(0); }
    // The level that starts at frame f.
    float onset(int f) const { return out()[f] - out()[f - 1]; }
};

TEST(EngineSequences, SlicesStartAtTheirFramesAndTheSequenceEnds)
{
    // The second slice falls exactly on a block boundary: it starts at frame
    // 0 of the next block.
    for (int start : {100, 24}) {
        SCOPED_TRACE(testing::Message() << "note at " << start);
        SequenceRig s;
        ASSERT_TRUE(s.sequenced->sliceSequence.holdsObject());
        EXPECT_EQ(s.sequenced->sliceSequence->positionCount, kSlices + 1);
        s.rig->driver->schedule({noteOnAt(start, 60)});
        s.rig->driver->renderFrames(start + kSlices * kSlice + 1500);
        for (int f = 0; f < start; ++f)
            ASSERT_EQ(s.out()[f], 0.0f) << f;
        for (int k = 0; k < kSlices; ++k) {
            // The slice's voice comes in at full level as the one before
            // begins its release.
            EXPECT_NEAR(s.onset(start + k * kSlice), kLevels[k], 0.01f) << "slice " << k;
            EXPECT_NEAR(s.out()[start + k * kSlice + 500], kLevels[k], 1e-5f) << "slice " << k;
        }
        // The end time releases the last slice; nothing plays after its fade.
        EXPECT_EQ(EngineTestPeer::runningSequenceCount(*s.rig->engine), 0);
        EXPECT_FALSE(s.sequenced->sliceSequence->active);
        EXPECT_EQ(EngineTestPeer::activeVoiceCount(*s.rig->engine), 0);
        EXPECT_EQ(s.out().back(), 0.0f);
    }
}

TEST(EngineSequences, ALiveNoteNeverPlaysTheSlicesOrTheSequencedZone)
{
    SequenceRig s;
    s.sequenced->group->grain.sliceAutoPlay = 1; // the zone plays as a voice again
    s.rig->driver->schedule({noteOnAt(0, 60)});
    s.rig->driver->renderFrames(2 * kSequenceBlock);
    EXPECT_EQ(EngineTestPeer::runningSequenceCount(*s.rig->engine), 0);
    EXPECT_EQ(EngineTestPeer::activeVoiceCount(*s.rig->engine), 1);
    // Only the sliced loop's own voice, not the sequencer-only slices.
    EXPECT_NEAR(s.out()[600], 0.75f, 1e-5f);
}

TEST(EngineSequences, ReleaseAndAllNotesOffStopTheSequence)
{
    struct Case {
        const char* name;
        DriverEvent stop;
    };
    const Case cases[] = {
        {"key released", noteOffAt(1500, 60)},
        {"all notes off", controllerAt(1500, 123, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SequenceRig s;
        s.rig->driver->schedule({noteOnAt(100, 60), c.stop});
        s.rig->driver->renderFrames(2 * kSequenceBlock);
        EXPECT_EQ(EngineTestPeer::runningSequenceCount(*s.rig->engine), 1);
        s.rig->driver->renderFrames(4000);
        EXPECT_EQ(EngineTestPeer::runningSequenceCount(*s.rig->engine), 0);
        EXPECT_FALSE(s.sequenced->sliceSequence->active);
        // No third slice, and the second fades out.
        EXPECT_NEAR(s.out()[2099], s.out()[2100], 0.01f);
        EXPECT_EQ(EngineTestPeer::activeVoiceCount(*s.rig->engine), 0);
        EXPECT_EQ(s.out()[3500], 0.0f);
    }
}

// With key tracking the slices play at the interval of the note that started
// the sequence, their timing unchanged.
TEST(EngineSequences, KeyTrackedSlicesPlayAtTheNotesPitch)
{
    SequenceRig s;
    Sample* ramp = s.rig->makeSample(4 * kSlice, [](int f) { return static_cast<int16_t>(f); });
    // The sequence's group gives the interval, each slice's group takes it.
    for (int g = 0; g <= kSlices; ++g) {
        s.rig->group(g)->keyTracking = 1;
        if (g > 0)
            s.rig->instrument->zone(g)->sample = ramp;
    }
    s.rig->publish();
    s.rig->driver->schedule({noteOnAt(100, 72)});
    s.rig->driver->renderFrames(2000);
    // An octave up: 200 sample frames in the first 100 output frames; the
    // second slice, once the first has faded, is 600 frames in at 1700.
    EXPECT_NEAR(s.out()[200], 200.0f / 32768.0f, 1e-4f);
    EXPECT_NEAR(s.out()[1700], 1200.0f / 32768.0f, 1e-4f);
}

TEST(EngineSequences, AnEditStopsTheSequences)
{
    SequenceRig s;
    s.rig->driver->schedule({noteOnAt(100, 60)});
    s.rig->driver->renderFrames(kSequenceBlock);
    ASSERT_EQ(EngineTestPeer::runningSequenceCount(*s.rig->engine), 1);
    ASSERT_TRUE(s.rig->engine->suspend());
    EXPECT_EQ(EngineTestPeer::runningSequenceCount(*s.rig->engine), 0);
    EXPECT_FALSE(s.sequenced->sliceSequence->active);
    s.rig->engine->resume();
}

TEST(EngineSequences, ANoteOnAPlayingSequenceDoesNotRestartIt)
{
    SequenceRig s;
    s.rig->driver->schedule({noteOnAt(100, 60), noteOnAt(600, 62)});
    s.rig->driver->renderFrames(1500);
    EXPECT_EQ(EngineTestPeer::runningSequenceCount(*s.rig->engine), 1);
    EXPECT_EQ(s.sequenced->sliceSequence->key, 60);
    // Slice 1 came in at its own time, not 1000 frames after the second note.
    EXPECT_NEAR(s.onset(1100), kLevels[1], 0.01f);
}

// Slices of no length looped for ever: a jump back gains no time, so the
// loop is passed over and the block render goes on.
TEST(EngineSequences, AnEndlessLoopOfEmptySlicesDoesNotHoldTheRender)
{
    SequenceRig s;
    SliceMarkerList& markers = s.sequenced->sliceMarkers;
    markers.setPosition(2, kSlice);
    s.rig->instrument->resliceGroupZones(0, s.rig->editor->modelServices());
    markers.sliceLoops[0] = LoopRecord{};
    markers.sliceLoops[0].loopStart = 1;
    markers.sliceLoops[0].loopLength = 1;
    markers.sliceLoops[0].mode = kLoopUntilEnd;
    markers.sliceLoops[0].loopCount = 0;
    s.rig->driver->schedule({noteOnAt(100, 60)});
    s.rig->driver->renderFrames(4000);
    EXPECT_EQ(EngineTestPeer::runningSequenceCount(*s.rig->engine), 0);
    EXPECT_FALSE(s.sequenced->sliceSequence->active);
    // Slice 0, then slice 2 (slice 1 has no length) from frame 1100.
    EXPECT_NEAR(s.out()[600], kLevels[0], 1e-5f);
    EXPECT_NEAR(s.out()[2500], kLevels[2], 1e-5f);
}

// A tempo-synced sequence: a tempo change while it plays spaces the slices
// after the next trigger at the new tempo.
TEST(EngineSequences, ATempoChangeReachesAPlayingSequenceAtItsNextSlice)
{
    SequenceRig s;
    Group* group = s.rig->group(0);
    // One beat over 500 ms of material: speed 1 at 120 bpm, 2 at 240.
    group->grain.speed = 1.0f;
    group->grain.noteValue_speed.sync = true;
    group->grain.noteValue_speed.length = 1.0f;
    group->grain.noteValue_speed.referenceMs = 500.0f;
    s.rig->editor->setSongTempo(120.0f);
    s.rig->driver->schedule({noteOnAt(100, 60)});
    s.rig->driver->renderFrames(2 * kSequenceBlock);
    s.rig->editor->setSongTempo(240.0f);
    s.rig->driver->renderFrames(4000);
    // Slice 1 starts when it was due; slice 2 half a slice later, and the
    // sequence ends half a slice after that.
    EXPECT_NEAR(s.onset(1100), kLevels[1], 0.01f);
    EXPECT_NEAR(s.out()[1550], kLevels[1], 1e-5f);
    EXPECT_NEAR(s.onset(1600), kLevels[2], 0.01f);
    EXPECT_EQ(EngineTestPeer::runningSequenceCount(*s.rig->engine), 0);
    EXPECT_EQ(s.out()[3500], 0.0f);
}

// A voice of the sequenced zone released while the sequence loops lets the
// sequence's until_release loop give way: one more pass, then on to the end.
TEST(EngineSequences, AReleasedVoiceOfTheZoneEndsItsSequencesUntilReleaseLoop)
{
    for (bool released : {false, true}) {
        SCOPED_TRACE(released ? "released" : "held");
        SequenceRig s;
        LoopRecord& loop = s.sequenced->sliceMarkers.sliceLoops[0];
        loop = LoopRecord{};
        loop.loopStart = 1;
        loop.loopLength = 1;
        loop.mode = kLoopUntilRelease;
        loop.loopCount = 0;
        s.rig->driver->schedule({noteOnAt(100, 60)});
        s.rig->driver->renderFrames(1150);
        ASSERT_EQ(EngineTestPeer::runningSequenceCount(*s.rig->engine), 1);
        if (released) {
            // The zone plays as a voice again; its release is a note-off on it.
            s.sequenced->group->grain.sliceAutoPlay = 1;
            s.rig->driver->schedule({noteOnAt(1200, 62), noteOffAt(1300, 62)});
        }
        s.rig->driver->renderFrames(8000);
        EXPECT_EQ(EngineTestPeer::runningSequenceCount(*s.rig->engine), released ? 0 : 1);
        EXPECT_EQ(s.sequenced->sliceSequence->active, !released);
    }
}

TEST(EngineSequences, AZoneWithoutASequenceTakesNoVoiceAndStartsNothing)
{
    SequenceRig s;
    s.sequenced->sliceSequence.clear();
    s.rig->driver->schedule({noteOnAt(0, 60)});
    s.rig->driver->renderFrames(kSequenceBlock);
    EXPECT_EQ(EngineTestPeer::runningSequenceCount(*s.rig->engine), 0);
    EXPECT_EQ(EngineTestPeer::activeVoiceCount(*s.rig->engine), 0);
}

} // namespace
