// An engine made in the memory of a used one (Engine::recycle) plays as a
// new engine does, whatever the used one was in the middle of.

#include "Engine/Core/Engine.h"
#include "Engine/Edit/EngineHost.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Samples/Sample.h"
#include "tools/render/EngineDriver.h"
#include "support/engine/EngineTestPeer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

constexpr int kRecycleRate = 44100;

// An instrument with a looped zone over every key, whose pitch follows the
// wheel and whose pan follows controller 10; then notes, controllers and
// the wheel over twenty blocks. What both channels played.
std::vector<float> play(EngineHost& host)
{
    Engine& engine = host.engine();
    auto owned = std::make_unique<Sample>();
    owned->allocateData(1, 16, static_cast<float>(kRecycleRate), 3000);
    for (int i = 0; i < 3000; ++i)
        owned->data16[0].samples()[i] = static_cast<int16_t>((i * 733) % 24000 - 12000);
    Sample* sample = engine.samplePool().add(std::move(owned));
    Instrument* instrument = engine.multi().createInstrument(0, static_cast<float>(kRecycleRate), 120.0f, &engine.samplePool());
    EXPECT_TRUE(sample && instrument);
    if (!sample || !instrument)
        return {};
    Zone* zone = instrument->addZone(0);
    zone->sample = sample;
    zone->highKey = 127;
    zone->lowVelocity = 1;
    zone->highVelocity = 127;
    zone->loops[0].mode = kLoopUntilRelease;
    zone->loops[0].loopStart = 100;
    zone->loops[0].loopLength = 700;
    instrument->markAllZonesPlayable();
    engine.publishSlots();

    EngineDriver driver(host, 256, 2);
    driver.schedule({{0, 0x90, 60, 100},
                     {300, 0xB0, 10, 20},
                     {700, 0xE0, 0x00, 0x60},
                     {900, 0x90, 67, 80},
                     {1500, 0xB0, 64, 127},
                     {2000, 0x80, 60, 0},
                     {3000, 0xB0, 64, 0},
                     {3500, 0x80, 67, 0}});
    driver.renderBlocks(20);
    std::vector<float> played = driver.channel(0);
    played.insert(played.end(), driver.channel(1).begin(), driver.channel(1).end());
    return played;
}

TEST(EngineRecycleTest, ARecycledEnginePlaysAsANewOne)
{
    std::unique_ptr<EngineHost> fresh = EngineHost::create(kRecycleRate);
    ASSERT_NE(fresh, nullptr);
    const std::vector<float> expected = play(*fresh);
    ASSERT_FALSE(expected.empty());
    fresh.reset();

    // Left in the middle of things: notes held by hand and by the pedal,
    // the wheel and controllers moved, another tempo, the transport stopped.
    std::unique_ptr<EngineHost> usedHost = EngineHost::create(kRecycleRate);
    ASSERT_NE(usedHost, nullptr);
    play(*usedHost);
    Engine* used = &usedHost->engine();
    used->handleMidi(0xB0, 64, 127, 0);
    used->handleMidi(0x90, 48, 127, 0);
    used->handleMidi(0x90, 72, 90, 0);
    used->handleMidi(0xE0, 0x7F, 0x7F, 0);
    used->handleMidi(0xB0, 10, 127, 0);
    used->handleMidi(0xB0, 1, 99, 0);
    usedHost->editor().setSongTempo(83.0f);
    used->setTransportRunning(false);
    std::vector<float> left(256), right(256);
    float* outputs[2] = {left.data(), right.data()};
    for (int b = 0; b < 5; ++b)
        used->processBlock(outputs, 2, 256);
    ASSERT_GT(EngineTestPeer::activeVoiceCount(*used), 0);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        usedHost = EngineTestPeer::recycle(std::move(usedHost), kRecycleRate);
        ASSERT_NE(usedHost, nullptr);
        used = &usedHost->engine();
        EXPECT_EQ(EngineTestPeer::activeVoiceCount(*used), 0);
        EXPECT_EQ(EngineTestPeer::frameClock(*used), 0);
        EXPECT_FLOAT_EQ(used->songTempo(), kDefaultSongTempo);
        EXPECT_TRUE(used->transportRunning());
        EXPECT_EQ(play(*usedHost), expected);
    }
}

} // namespace
