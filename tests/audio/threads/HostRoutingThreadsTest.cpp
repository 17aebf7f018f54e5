// The standalone host's configuration changed from the user-interface thread
// while the silent clock device renders through it on its own thread.

#include "audio/AudioSystem.h"
#include "audio/SilentClockPort.h"
#include "audio/StandaloneHost.h"
#include "platform/Clock.h"

#include "../QuietClient.h"
#include "support/NullSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

using namespace audio;

namespace {

// Looks at what a client may look at during its render.
struct ReadingClient : QuietClient {
    // Set by whileTheHostRenders before host.start, so render can use it without a null check from
    // the first block on.
    StandaloneHost* host = nullptr;
    // Atomic because the device's thread counts here while the test's thread polls the value in
    // its loop condition.
    std::atomic<int> renders{0};
    void render(float* const*, float* const* outputs, int32_t, int32_t outputCount, int32_t frames) noexcept override
    {
        TimeInfo info;
        host->getTimeInfo(&info);
        const int32_t* active = host->activeOutputChannels();
        // The output depends on both tables, so neither read is idle: an active value of 1 routed
        // to device channel 1 writes 0.02.
        for (int32_t c = 0; c < outputCount; ++c)
            for (int32_t i = 0; i < frames; ++i)
                outputs[c][i] = float(active[c] + host->blockRouting()[size_t(kRoutingOutputs + c)]) * 0.01f;
        ++renders;
    }
};

// Checks that the block's routing is one whole selection: every client
// output on the same device channel.
struct WholeSelectionClient : QuietClient {
    StandaloneHost* host = nullptr;
    std::atomic<int> renders{0};
    // Counts channels, not blocks, so one mixed table can add several.
    std::atomic<int> mixed{0};
    void render(float* const*, float* const*, int32_t, int32_t, int32_t) noexcept override
    {
        const HostRouting::Table& routing = host->blockRouting();
        // The test gives all channels the same value in each selection, so the first entry can
        // stand for the whole table. The loop covers kMaxHostChannels, not just the outputs of
        // this block.
        const int32_t first = routing[size_t(kRoutingOutputs)];
        for (int32_t c = 0; c < kMaxHostChannels; ++c)
            if (routing[size_t(kRoutingOutputs + c)] != first)
                ++mixed;
        ++renders;
    }
};

// Runs change(host, device) on this thread while the silent clock device
// renders through the host on its own.
template <typename Client, typename Change>
void whileTheHostRenders(Client& client, Change change)
{
    // Installed before the host is made and removed after it is destroyed, so it is in place for
    // the host's whole life.
    setDeviceEnumerator([](AudioSystem& system) {
        system.addPort(std::make_unique<SilentClockPort>(), AudioSystem::DefaultRank::Fallback);
    });
    {
        // Declared before the host so that it is destroyed after it.
        NullSettings settings;
        StandaloneHost host(&client, &settings);
        client.host = &host;
        ASSERT_TRUE(host.start(0));
        const int32_t device = host.defaultAudioDevice();
        ASSERT_TRUE(host.acquireDevice(device, true));
        host.setSampleRate(device, 48000);
        ASSERT_TRUE(host.primeDevice(device, true));
        change(host, device);
        // Without this check a device that never ticks would let both tests pass with nothing
        // running side by side.
        EXPECT_GT(client.renders.load(), 0);
        host.primeDevice(device, false);
        host.stop();
    }
    setDeviceEnumerator(nullptr);
}

} // namespace

TEST(HostRoutingThreads, RoutingAndDeviceSettingsChangeWhileTheHostRenders)
{
    ReadingClient client;
    whileTheHostRenders(client, [&](StandaloneHost& host, int32_t device) {
        int32_t channels[kMaxHostChannels];
        int32_t flags[kMaxHostChannels] = {};
        // Runs at least 400 rounds, then goes on until 20 blocks were rendered.
        for (int round = 0; round < 400 || client.renders.load() < 20; ++round) {
            // Round 0 gives -1, 1, 0, -1, 0, 1 and so on. The pattern shifts by one each round,
            // which changes every entry every time.
            for (int32_t i = 0; i < kMaxHostChannels; ++i)
                channels[i] = (i + round) % 3 == 0 ? -1 : (i + round) % 2;
            host.applyChannelSelection(device, channels, kMaxHostChannels, true);
            host.setChannelDisabled(true, round % kMaxHostChannels, round % 2 == 0);
            flags[round % kMaxHostChannels] = round % 2;
            host.setMidiPortEnables(-1, flags, kMaxHostChannels, false);
            host.clockFollower().setLatencyFrames(round);
            host.clockFollower().setSampleRate(round % 2 ? 44100 : 48000);
            host.setOverloadGuard(round % 2 == 0, 95);
            host.setClipOutput(round % 2 == 1);
            if (round % 50 == 0)
                host.primeDevice(device, true); // restarts the host's frame count
            // Ends the loop when blocks stay away, leaving the verdict to the render check in
            // whileTheHostRenders.
            if (round > 4000)
                break;
            platform::sleepMilliseconds(round % 10 == 0 ? 1 : 0);
        }
    });
}

TEST(HostRoutingThreads, EachBlockRoutesWithOneWholeSelection)
{
    WholeSelectionClient client;
    whileTheHostRenders(client, [&](StandaloneHost& host, int32_t device) {
        int32_t channels[kMaxHostChannels];
        for (int round = 0; round < 2000 && (round < 200 || client.renders.load() < 20); ++round) {
            // Even rounds send all outputs to channel 0 and odd rounds to channel 1, so a block
            // seeing both has mixed two selections.
            std::fill(std::begin(channels), std::end(channels), round % 2);
            host.applyChannelSelection(device, channels, kMaxHostChannels, true);
            platform::sleepMilliseconds(round % 20 == 0 ? 1 : 0);
        }
    });
    EXPECT_EQ(client.mixed.load(), 0);
}
