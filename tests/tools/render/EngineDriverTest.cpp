// The headless driver: each block is handed the tempo in force at its first
// frame, and the event hook learns where in its block each event falls.

#include "tools/render/EngineDriver.h"

#include "Engine/Core/Engine.h"
#include "Engine/Edit/EngineHost.h"

#include <gtest/gtest.h>

#include <memory>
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
