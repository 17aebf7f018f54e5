// The headless driver: each block is handed the tempo in force at its first
// frame, the event hook learns where in its block each event falls, and the
// notes the engine drops are told.

#include "tools/render/EngineDriver.h"

#include "Engine/Core/Engine.h"
#include "Engine/Edit/EngineHost.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// A change of tempo on the first frame of a block holds from that block,
// not a block later: blocks of 441 frames and a change at 10 ms.
TEST(EngineDriver, ATempoChangeOnABlocksFirstFrameHoldsFromThatBlock)
{
    std::unique_ptr<EngineHost> host = EngineHost::create(44100);
    ASSERT_TRUE(host);
    EngineDriver driver(*host, 441, 2);
    driver.setTempoMap({{0, 0.0, 120.0}, {441, 0.02, 60.0}, {1323, 0.04, 90.0}});
    const float expected[] = {120.0f, 60.0f, 60.0f, 90.0f, 90.0f};
    for (float tempo : expected) {
        SCOPED_TRACE(driver.framesRendered());
        driver.renderBlocks(1);
        EXPECT_EQ(host->engine().songTempo(), tempo);
    }
}

// The hook is told each event's frame in the block that takes it, as the
// engine is: an event due before the block it comes in (scheduled late) at
// the block's start.
TEST(EngineDriver, TheEventHookLearnsWhereInItsBlockEachEventFalls)
{
    std::unique_ptr<EngineHost> host = EngineHost::create(44100);
    ASSERT_TRUE(host);
    EngineDriver driver(*host, 512, 2);
    std::vector<int32_t> offsets;
    driver.setEventHook([&offsets](const DriverEvent&, int32_t blockOffset) { offsets.push_back(blockOffset); });
    driver.schedule({{0, 0x90, 60, 100}, {100, 0x80, 60, 0}, {600, 0x90, 62, 100}, {1023, 0x80, 62, 0}});
    driver.renderBlocks(1);
    driver.schedule({{10, 0x90, 64, 100}});
    driver.renderBlocks(1);
    EXPECT_EQ(offsets, (std::vector<int32_t>{0, 100, 0, 88, 511}));
}

// What a render tells of dropped notes: the notes of one channel dropped at
// one moment in a line, and those past the engine's records in one.
TEST(EngineDriver, DroppedNotesAreToldByChannelAndMoment)
{
    const std::string why = ": all 256 voices sound";
    const struct {
        const char* what;
        std::vector<DroppedNote> notes;
        uint32_t unrecorded;
        std::vector<std::string> told;
    } cases[] = {
        {"one", {{44100, 3, 60, false}}, 0, {"at 0:01.0 the note of key 60 on channel 3 is not played" + why}},
        {"a chord",
         {{22050, 1, 96, false}, {22050, 1, 100, false}, {22050, 1, 103, false}},
         0,
         {"at 0:00.5 the notes of keys 96, 100 and 103 on channel 1 are not played" + why}},
        {"in part, then none of the next",
         {{0, 16, 40, true}, {0, 16, 41, false}},
         0,
         {"at 0:00.0 the note of key 40 on channel 16 sounds only in part" + why,
          "at 0:00.0 the note of key 41 on channel 16 is not played" + why}},
        {"two channels, two moments",
         {{441000, 1, 60, false}, {441000, 2, 60, false}, {441100, 2, 62, false}},
         0,
         {"at 0:10.0 the note of key 60 on channel 1 is not played" + why,
          "at 0:10.0 the note of key 60 on channel 2 is not played" + why,
          "at 0:10.0 the note of key 62 on channel 2 is not played" + why}},
        {"past the records",
         {{88200, 10, 42, false}},
         7,
         {"at 0:02.0 the note of key 42 on channel 10 is not played" + why,
          "7 more notes after 0:02.0 are not played, or only in part" + why}},
        {"only counted", {}, 1, {"1 more note is not played, or only in part" + why}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(droppedNotesText(c.notes, c.unrecorded, 44100.0f), c.told) << c.what;
}
