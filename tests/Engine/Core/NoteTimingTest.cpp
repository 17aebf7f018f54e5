// Notes on the song's clock: input quantisation of note starts and
// releases, and zones that play their note again every few clock ticks.

#include "Engine/Core/NoteTiming.h"
#include "support/engine/EngineTestRig.h"
#include "support/engine/EngineTestPeer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// 120 beats per minute at 44.1 kHz: 24 ticks per beat.
constexpr double kTicksPerFrame = 0.4 * 120.0 / 44100.0;

// Renders block by block with the note clock moving from startTicks at
// 120 bpm, as the transport moves it.
void renderOnClock(EngineTestRig& rig, int64_t frames, double startTicks = 0.0)
{
    const int64_t end = rig.driver->framesRendered() + frames;
    while (rig.driver->framesRendered() < end) {
        const double position = startTicks + rig.driver->framesRendered() * kTicksPerFrame;
        EngineTestPeer::setNoteClock(*rig.engine, {position, kTicksPerFrame, true});
        rig.driver->renderBlocks(1);
    }
}

int64_t firstSound(const EngineTestRig& rig, int64_t from = 0)
{
    const std::vector<float>& out = rig.driver->channel(0);
    for (size_t f = static_cast<size_t>(from); f < out.size(); ++f)
        if (out[f] != 0.0f)
            return static_cast<int64_t>(f);
    return -1;
}

// Frames of the block from its start (at position ticks) to the first frame
// at or past a grid point.
int32_t framesToTick(double gridPoint, double position)
{
    return static_cast<int32_t>(std::ceil((gridPoint - position) / kTicksPerFrame - 1e-9));
}

} // namespace

TEST(NoteTiming, QuantisedFrameIsTheNextGridPointAfterTheNote)
{
    struct Case {
        float noteValue;
        double position; // at the block's start
        int32_t played;  // frame of the block
        int32_t frame;
    };
    const Case cases[] = {
        // A noteValue of 1 is a quarter note's grid, 24 ticks.
        {1.0f, 30.5, 0, framesToTick(48.0, 30.5)},
        {1.0f, 48.0, 0, 0},    // on a grid point
        {1.0f, 48.0, 7, framesToTick(72.0, 48.0)},
        {1.0f, 48.9, 0, framesToTick(72.0, 48.9)},
        {0.5f, 13.0, 0, framesToTick(24.0, 13.0)},
        {4.0f, 95.0, 0, framesToTick(96.0, 95.0)},
        // Played after the block's start: the grid point after the note
        // counts, not the one after the block's start.
        {1.0f, 0.0, 1000, 22050},
        {1.0f, 23.5, 1000, framesToTick(48.0, 23.5)},
        {1.0f, 0.0, 22050, 22050}, // played on a grid point
        {1.0f / 64.0f, 30.5, 300, 300}, // a grid under one tick quantises nothing
        {0.0f, 30.5, 300, 300},
        {-1.0f, 30.5, 300, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.noteValue << " at " << c.position << " + " << c.played);
        const int32_t frame = quantisedFrame(c.noteValue, NoteClock{c.position, kTicksPerFrame, true}, c.played);
        EXPECT_EQ(frame, c.frame);
        EXPECT_GE(frame, c.played) << "never before the note";
    }
    EXPECT_EQ(quantisedFrame(1.0f, NoteClock{30.5, 0.0, true}, 12), 12) << "a clock that does not move";
    EXPECT_EQ(quantisedFrame(1.0f, NoteClock{-5.0, kTicksPerFrame, true}, 12), 12);
    EXPECT_EQ(quantisedFrame(1.0f, NoteClock{std::nan(""), kTicksPerFrame, true}, 12), 12);
    EXPECT_EQ(quantisedFrame(4.0f, NoteClock{1.0, 1e-12, true}, 0), std::numeric_limits<int32_t>::max());
}

// Notes played with the transport's own clock at 120 bpm: each sounds from
// the first grid point at or after the frame it was played at, whatever
// block it falls in.
TEST(NoteTiming, QuantisedNotesSoundOnTheGridAndNeverEarly)
{
    struct Case {
        float noteValue; // 1: a quarter note, 22050 frames
        int64_t played;
        int64_t sounds;
    };
    const Case cases[] = {
        {1.0f, 0, 0},
        {1.0f, 1000, 22050},
        {1.0f, 22049, 22050},
        {1.0f, 22050, 22050},
        {1.0f, 22051, 44100},
        {1.0f, 30000, 44100},
        {1.0f, 44100 + 512 * 3 + 17, 66150},
        {0.5f, 1000, 11025},
        {0.5f, 11100, 22050},
        {1.0f / 6.0f, 4000, 7350}, // 4 ticks, 3675 frames
        {4.0f, 1000, 88200},
        {1.0f / 64.0f, 1000, 1000}, // under a tick: as played
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.noteValue << " played at " << c.played);
        EngineTestRig rig(512);
        rig.addZone(0, rig.constantSample(0.5f, 100000), 0, 127);
        rig.instrument->inputQuantizeMode = 1;
        rig.instrument->inputQuantizeNoteValue = c.noteValue;
        rig.publish();
        rig.driver->schedule({noteOnAt(c.played, 60)});
        rig.driver->renderFrames(c.sounds + 1024);
        EXPECT_EQ(firstSound(rig), c.sounds);
    }
}

TEST(NoteTiming, RetriggerQueueKeepsOrderAndDropsWhenFull)
{
    RetriggerQueue queue;
    for (int i = 0; i < kRetriggerQueueLength; ++i)
        EXPECT_TRUE(queue.append({static_cast<double>(i), 0, 0, 1, static_cast<uint8_t>(i % 3), 100}));
    EXPECT_FALSE(queue.append({0.0, 0, 0, 1, 5, 100}));
    EXPECT_EQ(queue.count(), kRetriggerQueueLength);
    queue.removeKey(1);
    ASSERT_EQ(queue.count(), kRetriggerQueueLength - kRetriggerQueueLength / 3 - 1);
    for (int i = 1; i < queue.count(); ++i) {
        EXPECT_NE(queue[i].key, 1);
        EXPECT_LT(queue[i - 1].due, queue[i].due) << "order kept";
    }
    queue.clear();
    EXPECT_EQ(queue.count(), 0);

    for (int i = 0; i < 9; ++i)
        queue.append({static_cast<double>(i), static_cast<int16_t>(i % 3), 0, 1, 60, 100});
    queue.removeSlot(1);
    ASSERT_EQ(queue.count(), 6);
    for (int i = 0; i < queue.count(); ++i) {
        EXPECT_NE(queue[i].slot, 1);
        EXPECT_TRUE(i == 0 || queue[i - 1].due < queue[i].due) << "order kept";
    }
}

// A quantised note whose zone retriggers plays again one interval after
// the grid point it started on.
TEST(NoteTiming, QuantisedRetriggerRepeatsFromTheGridPoint)
{
    EngineTestRig rig(512);
    Zone* zone = rig.addZone(0, rig.makeSample(30000, [](int f) { return static_cast<int16_t>(f); }), 0, 127);
    zone->mRetriggerInfo.active = 1;
    zone->mRetriggerInfo.clockCount = 24;
    rig.instrument->inputQuantizeMode = 1;
    rig.instrument->inputQuantizeNoteValue = 1.0f;
    rig.publish();
    rig.driver->schedule({noteOnAt(1000, 60)});
    rig.driver->renderFrames(70000);
    const std::vector<float>& out = rig.driver->channel(0);
    EXPECT_EQ(firstSound(rig), 22051) << "the ramp's first frame is 0";
    EXPECT_NEAR(out[44100 + 500] * 32768.0f, 500.0f, 1.0f);
    EXPECT_NEAR(out[66150 + 500] * 32768.0f, 500.0f, 1.0f);
}

TEST(NoteTiming, QuantisedInstrumentsStartAndReleaseOnTheGrid)
{
    // A note at frame 0 with the clock at 30.5 ticks; its release at frame
    // 30000 with the clock at 30.5 + 30000 frames' ticks (63.15: the next
    // grid point is 72).
    struct Case {
        int mode;
        int64_t noteOff;
        int64_t start;
        int64_t release;
    };
    const int64_t toGrid = framesToTick(48.0, 30.5);
    const int64_t releaseBlock = 30000 / 512 * 512;
    const int64_t releaseToGrid = framesToTick(72.0, 30.5 + releaseBlock * kTicksPerFrame);
    const Case cases[] = {
        {0, 30000, 0, 30000},
        {1, 30000, toGrid, 30000},
        {2, 30000, toGrid, releaseBlock + releaseToGrid},
        // Released before it starts: it fades from its start, many blocks
        // after the note-off came.
        {1, 100, toGrid, toGrid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode);
        EngineTestRig rig(512);
        rig.addZone(0, rig.constantSample(0.5f, 100000), 0, 127);
        rig.instrument->inputQuantizeMode = c.mode;
        rig.instrument->inputQuantizeNoteValue = 1.0f;
        rig.publish();
        rig.driver->schedule({noteOnAt(0, 60), noteOffAt(c.noteOff, 60)});
        renderOnClock(rig, 60000, 30.5);
        EXPECT_EQ(firstSound(rig), c.start);
        const std::vector<float>& out = rig.driver->channel(0);
        // The release fades over 10 ms (441 frames) from its frame.
        if (c.release > c.start) {
            EXPECT_NEAR(out[static_cast<size_t>(c.release) - 1], 0.5f, 1e-6f);
        }
        EXPECT_GT(out[static_cast<size_t>(c.release) + 1], 0.49f);
        EXPECT_LT(out[static_cast<size_t>(c.release) + 220], 0.3f);
        EXPECT_EQ(out[static_cast<size_t>(c.release) + 442], 0.0f);
    }
}

// Two instruments play the same note, one on the grid and one as played:
// each voice is released from the note-off's own frame, the quantised one
// at its own start or grid point, without delaying the other.
TEST(NoteTiming, EachVoiceOfANoteIsReleasedOnItsOwnFrame)
{
    struct Case {
        int quantisedSlot;
        int mode;
        int64_t noteOff;
    };
    // With the clock at 30.5 ticks the grid voice starts at tick 48; in
    // mode 2 its release waits for tick 72.
    const int64_t start = framesToTick(48.0, 30.5);
    const int64_t releaseBlock = 30000 / 512 * 512;
    const int64_t gridRelease = releaseBlock + framesToTick(72.0, 30.5 + releaseBlock * kTicksPerFrame);
    const Case cases[] = {
        {0, 1, 1000},
        {1, 1, 1000},
        {0, 2, 30000},
        {1, 2, 30000},
    };
    constexpr float kGridLevel = 0.25f, kPlayedLevel = 0.5f;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "slot " << c.quantisedSlot << " in mode " << c.mode);
        EngineTestRig rig(512);
        Instrument* second = rig.addInstrument(1);
        ASSERT_NE(second, nullptr);
        Instrument& quantised = c.quantisedSlot == 0 ? *rig.instrument : *second;
        Instrument& played = c.quantisedSlot == 0 ? *second : *rig.instrument;
        rig.addZone(quantised, 0, rig.constantSample(kGridLevel, 100000), 0, 127);
        rig.addZone(played, 0, rig.constantSample(kPlayedLevel, 100000), 0, 127);
        quantised.inputQuantizeMode = c.mode;
        quantised.inputQuantizeNoteValue = 1.0f;
        rig.publish();
        rig.driver->schedule({noteOnAt(0, 60), noteOffAt(c.noteOff, 60)});
        renderOnClock(rig, 60000, 30.5);
        const std::vector<float>& out = rig.driver->channel(0);
        const int64_t gridOff = c.mode == 2 ? gridRelease : start;
        // The played voice fades over 10 ms from the note-off; the grid
        // voice sounds from its start until its own release.
        EXPECT_NEAR(out[static_cast<size_t>(c.noteOff) - 1], kPlayedLevel + (c.noteOff > start ? kGridLevel : 0.0f),
                    1e-6f);
        const auto afterFade = static_cast<size_t>(c.noteOff + 442);
        EXPECT_NEAR(out[afterFade], afterFade > static_cast<size_t>(start) ? kGridLevel : 0.0f, 1e-6f);
        EXPECT_NEAR(out[static_cast<size_t>(gridOff) - 1], gridOff > start ? kGridLevel : 0.0f, 1e-6f);
        EXPECT_EQ(out[static_cast<size_t>(gridOff) + 442], 0.0f);
    }
}

// Without a clock given, the note clock is the transport's: MIDI handed to
// the engine before its block is placed on the clock where that block
// starts, not where the block before it started.
TEST(NoteTiming, TransportClockPlacesANoteOnItsOwnBlock)
{
    EngineTestRig rig(512);
    rig.addZone(0, rig.constantSample(0.5f, 100000), 0, 127);
    rig.instrument->inputQuantizeMode = 1;
    rig.instrument->inputQuantizeNoteValue = 1.0f;
    rig.publish();
    // On the clock of the block before, the note would sound 512 frames late.
    rig.driver->schedule({noteOnAt(1024, 60)});
    rig.driver->renderFrames(30000);
    EXPECT_EQ(firstSound(rig), 22050) << "the first quarter note";
}

TEST(NoteTiming, RetriggerZonesPlayTheirNoteAgainWhileTheKeyIsHeld)
{
    // A ramp (frame f holds f) whose zone plays again every quarter note
    // (24 ticks, 22050 frames at 120 bpm) until the key is released.
    EngineTestRig rig(512);
    Zone* zone = rig.addZone(0, rig.makeSample(30000, [](int f) { return static_cast<int16_t>(f); }), 0, 127);
    zone->mRetriggerInfo.active = 1;
    zone->mRetriggerInfo.clockCount = 24;
    rig.publish();
    rig.driver->schedule({noteOnAt(0, 60), noteOffAt(50000, 60)});
    renderOnClock(rig, 48000);
    EXPECT_EQ(EngineTestPeer::queuedRetriggers(*rig.engine), 1);
    const std::vector<float>& out = rig.driver->channel(0);
    // Past the old voice's 10 ms fade, the replayed note is 500 frames in.
    EXPECT_NEAR(out[22050 + 500] * 32768.0f, 500.0f, 1.0f);
    EXPECT_NEAR(out[44100 + 500] * 32768.0f, 500.0f, 1.0f) << "and again a quarter note later";
    renderOnClock(rig, 30000);
    EXPECT_EQ(EngineTestPeer::queuedRetriggers(*rig.engine), 0) << "the release ends the repeats";
    EXPECT_EQ(rig.driver->channel(0)[66150 + 500], 0.0f);

    // All notes off empties the queue too.
    rig.driver->schedule({noteOnAt(rig.driver->framesRendered(), 62)});
    renderOnClock(rig, 512);
    EXPECT_EQ(EngineTestPeer::queuedRetriggers(*rig.engine), 1);
    rig.driver->schedule({controllerAt(rig.driver->framesRendered(), 123, 0)});
    renderOnClock(rig, 512);
    EXPECT_EQ(EngineTestPeer::queuedRetriggers(*rig.engine), 0);
}

// Starting or stopping the transport puts the clock back to 0: held notes
// waiting for a later tick of the old count play again as soon as the
// transport runs, not a whole interval later.
TEST(NoteTiming, StopAndStartMakeQueuedRetriggersDueAtOnce)
{
    EngineTestRig rig(512);
    Zone* zone = rig.addZone(0, rig.makeSample(30000, [](int f) { return static_cast<int16_t>(f); }), 0, 127);
    zone->mRetriggerInfo.active = 1; // every 96 ticks: 88200 frames
    rig.publish();
    rig.driver->schedule({noteOnAt(0, 60)});
    rig.driver->renderFrames(10240);
    rig.engine->setTransportRunning(false);
    rig.driver->renderFrames(15360);
    const std::vector<float>& out = rig.driver->channel(0);
    EXPECT_NEAR(out[15000] * 32768.0f, 15000.0f, 1.0f) << "stopped: the entry waits";
    EXPECT_EQ(EngineTestPeer::queuedRetriggers(*rig.engine), 1);
    rig.engine->setTransportRunning(true);
    // The note plays again from the first block the transport runs.
    rig.driver->renderFrames(15360 + 1024);
    EXPECT_NEAR(out[15360 + 500] * 32768.0f, 500.0f, 1.0f);
    EXPECT_EQ(EngineTestPeer::queuedRetriggers(*rig.engine), 1);
}
