/*
 * Drives a SilentClockPort directly, without a host, through its running blocks, its properties
 * and its place as default device. The port is acquired, given a queue, a callback and a block
 * size, and then primed; what the callback recorded is compared with the elapsed real time after
 * the stop. The default-device test goes through the whole audio system instead, with an
 * enumerator that it takes away again.
 */
#include "audio/AudioSystem.h"
#include "audio/SilentClockPort.h"

#include "PortProperties.h"
#include "RampClient.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

using namespace audio;

TEST(SilentClockPort, RunsBlocksAtThePaceOfRealTime)
{
    SilentClockPort port;
    ASSERT_EQ(port.acquire(true), AudioOk);
    MidiInputQueue queue;
    port.attach(0x200, &queue, nullptr);
    RampClient client;
    port.setCallback(RampClient::callback, reinterpret_cast<uintptr_t>(&client), 0);
    ASSERT_EQ(setScalar(port, "BufferSize", 441), AudioOk);
    int64_t start = platform::monotonicMicroseconds();
    ASSERT_EQ(port.prime(true), AudioOk);
    platform::sleepMilliseconds(500);
    ASSERT_EQ(port.prime(false), AudioOk);
    // Read after the stop, so that the measured time covers the whole run and the upper bound
    // holds. A measured 0.5 s accepts 25 to 52 blocks.
    double seconds = double(platform::monotonicMicroseconds() - start) / 1e6;
    // 100 blocks a second; the test machine may be slow, never fast.
    int blocks = client.blocks.load();
    EXPECT_GE(blocks, int(seconds * 100 * 0.5));
    EXPECT_LE(blocks, int(seconds * 100) + 2);
    EXPECT_EQ(client.lastFrames.load(), 441u);
    EXPECT_EQ(client.lastQueue.load(), &queue);
    EXPECT_GT(queue.blockTime(), 0u);
}

TEST(SilentClockPort, OnlyListedRatesAndSaneBlocks)
{
    SilentClockPort port;
    uint8_t v[4];
    uint32_t size = 8;
    uint8_t description[8];
    ASSERT_EQ(port.getProperty("DeviceDescription", description, &size), AudioOk);
    EXPECT_EQ(getU32(description + 4), uint32_t(DriverType::SilentClock));
    ASSERT_EQ(port.acquire(true), AudioOk);
    EXPECT_EQ(setScalar(port, "SampleRate", 0), AudioErrBadArgument);
    EXPECT_EQ(setScalar(port, "SampleRate", 48000), AudioOk);
    EXPECT_EQ(getScalarValue(port, "SampleRate"), 48000u);
    // Block sizes out of range are accepted and clamped, 0 to 1 frame and 1 << 30 to kMaxFrames,
    // while the rate of 0 above is refused with an error.
    EXPECT_EQ(setScalar(port, "BufferSize", 0), AudioOk);
    EXPECT_EQ(getScalarValue(port, "BufferSize"), 1u);
    EXPECT_EQ(setScalar(port, "BufferSize", 1u << 30), AudioOk);
    EXPECT_EQ(getScalarValue(port, "BufferSize"), SilentClockPort::kMaxFrames);
    size = 4;
    putU32(v, 0);
    EXPECT_EQ(port.getProperty("Latency", v, &size), AudioOk);
    EXPECT_EQ(getU32(v), 170u);
}

TEST(SilentClockPort, IsTheDefaultOnlyWithoutAnyOtherDefaultDevice)
{
    setDeviceEnumerator([](AudioSystem& system) {
        system.addPort(std::make_unique<SilentClockPort>(), AudioSystem::DefaultRank::Fallback);
    });
    ASSERT_EQ(audioSystemInit(0x10001, 0), AudioOk);
    int32_t def = 0;
    audioGetDefaultDevice(&def);
    EXPECT_EQ(def, audioSystem()->ports()[0]->portHandle());
    audioSystemExit();
    setDeviceEnumerator(nullptr);
}
