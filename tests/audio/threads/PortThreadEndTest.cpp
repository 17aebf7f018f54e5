// A port stops its own audio thread before it frees what that thread uses,
// however long the callback in progress takes.

#include "audio/SilentClockPort.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace audio;

namespace {

// The first callback outlasts any bound a stop might wait for, then writes
// into the block's buffers.
struct SlowClient {
    std::atomic<int> calls{0};
    std::atomic<bool> inside{false};
    int firstCallMs = 0;

    static int32_t callback(void* record, int32_t, uintptr_t user1, uintptr_t)
    {
        auto* self = reinterpret_cast<SlowClient*>(user1);
        auto* block = static_cast<AudioBlockInfo*>(record);
        self->inside.store(true);
        if (self->calls.fetch_add(1) == 0)
            platform::sleepMilliseconds(self->firstCallMs);
        for (int32_t c = 0; c < block->output.channelCount; ++c)
            for (uint32_t i = 0; i < block->frames; ++i)
                block->output.buffers[c][i] = 0.25f;
        self->inside.store(false);
        return 0;
    }
};

} // namespace

TEST(PortThreadEnd, SilentClockStopWaitsForTheCallbackInProgress)
{
    SlowClient client;
    client.firstCallMs = 2500;
    {
        SilentClockPort port;
        ASSERT_EQ(port.acquire(true), AudioOk);
        port.setCallback(SlowClient::callback, reinterpret_cast<uintptr_t>(&client), 0);
        ASSERT_EQ(port.prime(true), AudioOk);
        while (client.calls.load() == 0)
            platform::sleepMilliseconds(1);
        ASSERT_EQ(port.prime(false), AudioOk);
        EXPECT_FALSE(client.inside.load()) << "the thread still runs the callback";
        EXPECT_EQ(port.acquire(false), AudioOk);
    }
    EXPECT_EQ(client.calls.load(), 1) << "no block after the stop";
}
