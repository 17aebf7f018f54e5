// The headless driver's transport: each block is handed the tempo in force
// at its first frame.

#include "tools/render/EngineDriver.h"

#include "Engine/Core/Engine.h"
#include "Engine/Edit/EngineHost.h"

#include <gtest/gtest.h>

#include <memory>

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
