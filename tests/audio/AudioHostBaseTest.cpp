/*
 * Drives an audio host base class with a fake client and a small derived host, to check when a
 * device block reaches the client and when it comes out silent. A test configures the host, pushes
 * a Block through process, then reads the client's counters and the output samples. The derived
 * host supplies the MIDI event, the rewind and the tempo that the base class asks for. Suspension,
 * the configuration lock, the overload guard and an unaccepted sample rate are tried as separate
 * reasons for silence.
 */
#include "audio/AudioHostBase.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace audio;

namespace {

struct FakeClient : AudioClient {
    int renders = 0;
    int overloads = 0;
    bool overloadAnswer = false;
    int spinMicroseconds = 0;
    float writeValue = 0.25f;
    float* const* lastInputs = nullptr;
    float* const* lastOutputs = nullptr;
    int32_t lastFrames = 0;
    std::vector<int32_t> acceptedRates = {44100, 48000};
    float rateSet = 0;
    int shortMidi = 0;

    void render(float* const* inputs, float* const* outputs, int32_t, int32_t outputCount,
                int32_t frames) noexcept override
    {
        ++renders;
        lastInputs = inputs;
        lastOutputs = outputs;
        lastFrames = frames;
        // Channel 0 gets writeValue and the others get -4 times it. The default 0.25 gives -1.0,
        // while 1.5 gives 1.5 and -6.0, so the clip test leaves the range on both sides.
        for (int32_t c = 0; c < outputCount; ++c)
            for (int32_t i = 0; i < frames; ++i)
                outputs[c][i] = c == 0 ? writeValue : -2.0f * writeValue / 0.25f * 0.5f;
        // Spins on the platform clock instead of sleeping, so the render takes at least the
        // requested time and shows up as load in the host.
        if (spinMicroseconds) {
            int64_t until = platform::monotonicMicroseconds() + spinMicroseconds;
            while (platform::monotonicMicroseconds() < until) {
            }
        }
    }
    bool canDoSampleRate(float rate) override
    {
        // The rate is truncated to an integer before the lookup, so 44100.0f matches the entry
        // 44100.
        return std::find(acceptedRates.begin(), acceptedRates.end(), int32_t(rate)) != acceptedRates.end();
    }
    void setSampleRate(float rate) override { rateSet = rate; }
    bool onOverload() override
    {
        ++overloads;
        return overloadAnswer;
    }
    void onShortMidi(const MidiEvent*) override { ++shortMidi; }
    void onSysex(const MidiEvent*) override {}
};

class TestHost : public AudioHostBase {
public:
    using AudioHostBase::AudioHostBase;
    int rewinds = 0;

protected:
    // Hands out one event at frame 0, once, until the queue is rewound. A refusal sets next to -1
    // as well as returning false; the successful call leaves it at 0.
    bool eventsInBlock(int32_t expected, MidiEvent* out, int32_t, int32_t* next) override
    {
        *next = expected == 0 ? 0 : -1;
        if (expected != 0 || delivered)
            return *next = -1, false;
        out->frameOffset = 0;
        delivered = true;
        return true;
    }
    void rewindEventQueue() override
    {
        ++rewinds;
        delivered = false;
    }
    void fillTimeInfo(TimeInfo* out) override { out->tempo = 133.0; }
    bool delivered = false;
};

// Stereo buffers with the pointer arrays that process takes. The pointers refer to this object's
// own vectors, so a copied Block would still point at the original's samples. Outputs start at
// 9.0, which means silence has to be written by the host and can't be left over.
struct Block {
    static constexpr int kFrames = 64;
    std::vector<float> in[2], out[2];
    float* ins[2];
    float* outs[2];
    Block()
    {
        for (int c = 0; c < 2; ++c) {
            in[c].assign(kFrames, 0.5f);
            out[c].assign(kFrames, 9.0f);
            ins[c] = in[c].data();
            outs[c] = out[c].data();
        }
    }
    bool silent() const
    {
        for (const auto& o : out)
            for (float v : o)
                if (v != 0.0f)
                    return false;
        return true;
    }
};

} // namespace

TEST(AudioHostBase, EqualRatesPassTheDeviceBuffersStraightThrough)
{
    FakeClient client;
    TestHost host(&client);
    host.setDeviceSampleRate(48000);
    EXPECT_EQ(client.rateSet, 48000.0f);
    EXPECT_TRUE(host.isRunning());
    EXPECT_EQ(host.toEngineFrames(512), 512u);
    Block b;
    host.process(b.ins, b.outs, 2, 2, Block::kFrames);
    EXPECT_EQ(client.renders, 1);
    // Comparing pointers, not samples, shows that no intermediate buffer is used when the client
    // accepts the device rate.
    EXPECT_EQ(client.lastInputs, b.ins);
    EXPECT_EQ(client.lastOutputs, b.outs);
    EXPECT_EQ(client.lastFrames, Block::kFrames);
    EXPECT_EQ(b.out[0][0], 0.25f);
}

TEST(AudioHostBase, BlocksAreSilentWhileConfiguringOrSuspended)
{
    FakeClient client;
    TestHost host(&client);
    Block b;
    {
        // The lock is held here while another thread calls process. The join sits inside the
        // lock's scope, so process has to return a silent block without waiting for the lock; if
        // it waited, the join would never finish.
        AudioHostBase::ConfigLock lock(host);
        std::thread audio([&] { host.process(b.ins, b.outs, 2, 2, Block::kFrames); });
        audio.join();
    }
    EXPECT_EQ(client.renders, 0);
    EXPECT_TRUE(b.silent());

    // Suspension is counted and doesn't go below 0. After this call two trues and one false leave
    // 1, so the host is still suspended. Had the count gone to -1 here, the same calls would end
    // at 0 and the block would play.
    host.suspend(false); // at count 0: nothing
    host.suspend(true);
    host.suspend(true);
    host.suspend(false);
    Block c;
    host.process(c.ins, c.outs, 2, 2, Block::kFrames);
    EXPECT_TRUE(c.silent());
    EXPECT_FALSE(host.isRunning());
    host.suspend(false);
    host.process(c.ins, c.outs, 2, 2, Block::kFrames);
    EXPECT_EQ(client.renders, 1);
}

TEST(AudioHostBase, ClipClampsTheOutputs)
{
    FakeClient client;
    client.writeValue = 1.5f;
    TestHost host(&client);
    host.setClipOutput(true);
    Block b;
    host.process(b.ins, b.outs, 2, 2, Block::kFrames);
    EXPECT_EQ(b.out[0][5], 1.0f);
    EXPECT_EQ(b.out[1][5], -1.0f);
}

TEST(AudioHostBase, OverloadGuardSilencesOneSecondAfterTwoHeavyBlocks)
{
    FakeClient client;
    TestHost host(&client);
    host.setDeviceSampleRate(44100);
    host.setOverloadGuard(true, 95);
    // 64 frames last 1.45 ms; the client takes longer.
    client.spinMicroseconds = 3000;
    Block b;
    int blocks = 0;
    // The loop stops at the first overload report. The limit of 200 blocks keeps the test from
    // hanging if the guard doesn't fire.
    while (client.overloads == 0 && blocks < 200) {
        host.process(b.ins, b.outs, 2, 2, Block::kFrames);
        ++blocks;
        EXPECT_LE(host.cpuLoad(), 100.0f);
    }
    ASSERT_EQ(client.overloads, 1);
    // The block that triggers the guard is itself silenced, although the client had already
    // rendered into it. The load then reads as the guard's limit, 95.
    EXPECT_TRUE(b.silent());
    EXPECT_EQ(host.cpuLoad(), 95.0f);
    client.spinMicroseconds = 0;
    int rendersBefore = client.renders;
    int silentBlocks = 0;
    // Counts silent blocks until the client is rendered again. At 64 frames a block, 44100 frames
    // are about 689.06 blocks, so totals of 689 (44096) or 690 (44160) pass and 688 (44032) misses
    // by 68. The total includes the block that fired.
    while (client.renders == rendersBefore && silentBlocks < 2000) {
        Block c;
        host.process(c.ins, c.outs, 2, 2, Block::kFrames);
        if (c.silent())
            ++silentBlocks;
    }
    // One second of device frames, counted from the block that fired.
    EXPECT_NEAR((silentBlocks + 1) * Block::kFrames, 44100, Block::kFrames);
    EXPECT_EQ(client.overloads, 1);
}

TEST(AudioHostBase, OverloadAnswerTrueSuspends)
{
    FakeClient client;
    client.overloadAnswer = true;
    client.spinMicroseconds = 3000;
    TestHost host(&client);
    host.setOverloadGuard(true, 95);
    Block b;
    for (int i = 0; i < 100 && client.overloads == 0; ++i)
        host.process(b.ins, b.outs, 2, 2, Block::kFrames);
    ASSERT_EQ(client.overloads, 1);
    // With a true answer the host suspends itself instead of muting for a time, and the load reads
    // 0 rather than the limit.
    EXPECT_FALSE(host.isRunning());
    EXPECT_EQ(host.cpuLoad(), 0.0f);
}

TEST(AudioHostBase, RatesTheClientDoesNotTakeLeaveTheHostSilent)
{
    FakeClient client;
    client.acceptedRates = {22050};
    TestHost host(&client);
    uint32_t num = 0, den = 0;
    // The ratio is client rate over device rate: 22050 / 44100 gives 1/2, and 88200 / 44100 below
    // gives 2/1.
    EXPECT_EQ(host.findRatio(44100, &num, &den), 22050);
    EXPECT_EQ(num, 1u);
    EXPECT_EQ(den, 2u);
    client.acceptedRates = {88200};
    EXPECT_EQ(host.findRatio(44100, &num, &den), 88200);
    EXPECT_EQ(num, 2u);
    EXPECT_EQ(den, 1u);
    // Finding a ratio of 2/1 is not enough to enable this host; the client must accept the device
    // rate itself. A rate of 0 is refused too, and an accepted rate enables the host again.
    host.setDeviceSampleRate(44100);
    EXPECT_FALSE(host.isEnabled());
    EXPECT_FALSE(host.canUseDeviceSampleRate(44100));
    Block b;
    host.process(b.ins, b.outs, 2, 2, Block::kFrames);
    EXPECT_TRUE(b.silent());
    EXPECT_EQ(client.renders, 0);
    host.setDeviceSampleRate(0);
    EXPECT_FALSE(host.isEnabled());
    host.setDeviceSampleRate(88200);
    EXPECT_TRUE(host.isEnabled());
}

TEST(AudioHostBase, EventsTimeAndMidiGoThroughTheDerivedHost)
{
    FakeClient client;
    TestHost host(&client);
    MidiEvent e;
    int32_t next = 5;
    EXPECT_TRUE(host.getMidiEvents(0, &e, 0, &next));
    EXPECT_FALSE(host.getMidiEvents(0, &e, 0, &next));
    EXPECT_EQ(next, -1);
    host.rewindMidiEvents();
    EXPECT_EQ(host.rewinds, 1);
    EXPECT_TRUE(host.getMidiEvents(0, &e, 0, &next));
    TimeInfo t;
    host.getTimeInfo(&t);
    EXPECT_EQ(t.tempo, 133.0);
    host.receiveShortMidi(&e);
    // A suspended host drops short MIDI messages, so the client's count stays at 1 after the
    // second send.
    host.suspend(true);
    host.receiveShortMidi(&e);
    EXPECT_EQ(client.shortMidi, 1);
}
