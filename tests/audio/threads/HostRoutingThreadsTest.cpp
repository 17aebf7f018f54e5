// The standalone host's configuration changed from the user-interface thread
// while the silent clock device renders through it on its own thread.

#include "audio/AudioSystem.h"
#include "audio/SilentClockPort.h"
#include "audio/StandaloneHost.h"
#include "platform/Clock.h"

#include "../QuietClient.h"
#include "support/NullSettings.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace audio;

namespace {

// Looks at what a client may look at during its render.
struct ReadingClient : QuietClient {
    StandaloneHost* host = nullptr;
    std::atomic<int> renders{0};
    void render(float* const*, float* const* outputs, int32_t, int32_t outputCount, int32_t frames) noexcept override
    {
        TimeInfo info;
        host->getTimeInfo(&info);
        const int32_t* active = host->activeOutputChannels();
        for (int32_t c = 0; c < outputCount; ++c)
            for (int32_t i = 0; i < frames; ++i)
                outputs[c][i] = float(active[c] + host->routing()[size_t(32 + c)]) * 0.01f;
        ++renders;
    }
};

} // namespace

TEST(HostRoutingThreads, RoutingAndDeviceSettingsChangeWhileTheHostRenders)
{
    setDeviceEnumerator([](AudioSystem& system) {
        system.addPort(std::make_unique<SilentClockPort>(), AudioSystem::DefaultRank::Fallback);
    });
    {
        ReadingClient client;
        NullSettings settings;
        StandaloneHost host(&client, &settings);
        client.host = &host;
        ASSERT_TRUE(host.start(0));
        const int32_t device = host.defaultAudioDevice();
        ASSERT_TRUE(host.acquireDevice(device, true));
        host.setSampleRate(device, 48000);
        ASSERT_TRUE(host.primeDevice(device, true));
        int32_t channels[kMaxHostChannels];
        int32_t flags[kMaxHostChannels] = {};
        for (int round = 0; round < 400 || client.renders.load() < 20; ++round) {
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
            if (round > 4000)
                break;
            platform::sleepMilliseconds(round % 10 == 0 ? 1 : 0);
        }
        EXPECT_GT(client.renders.load(), 0);
        host.primeDevice(device, false);
        host.stop();
    }
    setDeviceEnumerator(nullptr);
}
