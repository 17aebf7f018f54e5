// The host base between device and client: rate conversion (small integer
// ratios, and 44.1 kHz against 48 kHz) and fixed-length client blocks.

#include "audio/AudioHostBase.h"

#include "QuietClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <tuple>
#include <vector>

using namespace audio;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Renders a sine on output 0 and a constant on output 1 at its own rate,
// records its input and the frames and MIDI of each call.
struct ConvertingClient : QuietClient {
    std::vector<int32_t> acceptedRates;
    float rate = 0.0f;
    double frequency = 441.0;
    double phase = 0.0;
    std::vector<int32_t> calls;
    std::vector<float> heard;
    AudioHostBase* host = nullptr;
    std::vector<std::pair<int64_t, uint8_t>> events; // client frame, status
    std::vector<TimeInfo> times;
    int64_t rendered = 0;

    bool canDoSampleRate(float r) override
    {
        return std::find(acceptedRates.begin(), acceptedRates.end(), int32_t(r)) != acceptedRates.end();
    }
    void setSampleRate(float r) override { rate = r; }
    void render(float* const* inputs, float* const* outputs, int32_t inputCount, int32_t outputCount,
                int32_t frames) noexcept override
    {
        calls.push_back(frames);
        for (int32_t i = 0; i < frames; ++i) {
            if (outputCount > 0)
                outputs[0][i] = float(0.5 * std::sin(phase));
            if (outputCount > 1)
                outputs[1][i] = 0.25f;
            phase += 2.0 * kPi * frequency / rate;
            if (inputCount > 0)
                heard.push_back(inputs[0][i]);
        }
        if (host) {
            int32_t offset = 0;
            for (int guard = 0; guard < 100; ++guard) {
                MidiEvent e;
                int32_t next = -1;
                if (host->getMidiEvents(offset, &e, 0, &next)) {
                    events.push_back({rendered + offset, e.data.bytes[0]});
                    continue;
                }
                if (next < offset)
                    break;
                offset = next;
            }
            TimeInfo t;
            host->getTimeInfo(&t);
            times.push_back(t);
        }
        rendered += frames;
    }
};

// A device side with events placed in its blocks and a transport that
// counts device frames.
class DeviceHost : public AudioHostBase {
public:
    using AudioHostBase::AudioHostBase;
    std::vector<std::pair<int32_t, uint8_t>> blockEvents; // offset, status
    size_t read = 0;
    int64_t deviceFrames = 0;

protected:
    bool eventsInBlock(int32_t expected, MidiEvent* out, int32_t, int32_t* next) override
    {
        *next = -1;
        if (read >= blockEvents.size())
            return false;
        *next = int32_t(toEngineFrames(uint32_t(blockEvents[read].first)));
        if (*next != expected)
            return false;
        *out = MidiEvent{};
        out->kind = MidiEvent::ShortMessage;
        out->data.bytes[0] = blockEvents[read].second;
        out->frameOffset = *next;
        ++read;
        return true;
    }
    void rewindEventQueue() override { read = 0; }
    void fillTimeInfo(TimeInfo* out) override
    {
        *out = TimeInfo{};
        out->samplePos = double(deviceFrames);
        out->tempo = 120.0;
        out->ppqPos = double(deviceFrames) * 2.0 / 48000.0;
        out->flags = TimeInfo::TempoValid | TimeInfo::PpqPosValid;
        out->sampleRate = 48000.0;
    }
};

// Device blocks of the given lengths in turn through the host until frames
// device frames have passed, with input(frame) on the input and events as
// (block, offset, status); what the device plays out.
struct DeviceRun {
    std::vector<float> played[2];
    int64_t deviceFrames = 0;
};

using BlockEvents = std::vector<std::tuple<int, int32_t, uint8_t>>;

DeviceRun runBlocks(DeviceHost& host, const std::vector<int32_t>& blockSizes, int64_t frames,
                    const std::function<float(int64_t)>& input, const BlockEvents& events = {})
{
    DeviceRun run;
    std::vector<float> in, out[2];
    for (int b = 0; run.deviceFrames < frames; ++b) {
        const int32_t n = blockSizes[size_t(b) % blockSizes.size()];
        in.resize(size_t(n));
        for (int32_t i = 0; i < n; ++i)
            in[size_t(i)] = input(run.deviceFrames + i);
        for (auto& o : out)
            o.assign(size_t(n), 9.0f);
        host.read = 0;
        host.blockEvents.clear();
        for (const auto& [block, offset, status] : events)
            if (block == b)
                host.blockEvents.push_back({offset, status});
        float* ins[1] = {in.data()};
        float* outs[2] = {out[0].data(), out[1].data()};
        host.process(ins, outs, 1, 2, n);
        host.deviceFrames += n;
        for (int c = 0; c < 2; ++c)
            run.played[c].insert(run.played[c].end(), out[c].begin(), out[c].end());
        run.deviceFrames += n;
    }
    return run;
}

// A sine through device blocks for a time.
DeviceRun runDevice(DeviceHost& host, int32_t rate, double seconds, const std::vector<int32_t>& blockSizes,
                    double inputFrequency)
{
    return runBlocks(host, blockSizes, int64_t(seconds * rate), [rate, inputFrequency](int64_t frame) {
        return float(0.5 * std::sin(2.0 * kPi * inputFrequency * double(frame) / rate));
    });
}

// Rising zero crossings per second of a signal at its rate, after skipping
// the start.
double risingCrossingsPerSecond(const std::vector<float>& signal, int32_t rate, size_t skip)
{
    int crossings = 0;
    for (size_t i = skip + 1; i < signal.size(); ++i)
        crossings += signal[i - 1] < 0.0f && signal[i] >= 0.0f;
    return crossings * double(rate) / double(signal.size() - skip - 1);
}

} // namespace

TEST(HostConversion, CubicResampleFollowsALineAtAnyStepAndAcrossCalls)
{
    // Catmull-Rom is exact on a line, three source samples behind, once
    // the four samples it reads are the line's.
    for (float step : {1.0f, 0.5f, 0.75f, 2.0f, 1.5f}) {
        AudioHostBase::ChannelState state;
        std::vector<float> source(4000);
        for (size_t i = 0; i < source.size(); ++i)
            source[i] = float(i);
        const int32_t outPerCall = 200;
        const int32_t inPerCall = int32_t(std::lround(outPerCall * step));
        std::vector<float> out(static_cast<size_t>(outPerCall));
        for (int call = 0; call < 5; ++call) {
            AudioHostBase::cubicResample(source.data() + call * inPerCall, out.data(), outPerCall, inPerCall, step,
                                         &state);
            for (int32_t i = 0; i < outPerCall; ++i) {
                const double at = call * inPerCall + i * double(step) - 3.0;
                if (at < 1.0)
                    continue;
                ASSERT_NEAR(out[size_t(i)], at, 1e-3) << "step " << step << " call " << call << " output " << i;
            }
        }
    }
}

TEST(HostConversion, ClientThatTakesASmallRatioGetsConvertedBlocks)
{
    struct Case {
        int32_t accepted;
        uint32_t num, den;
    };
    const Case cases[] = {{22050, 1, 2}, {29400, 2, 3}, {33075, 3, 4}, {88200, 2, 1}, {58800, 4, 3}, {11025, 1, 4}};
    for (const Case& c : cases) {
        ConvertingClient client;
        client.acceptedRates = {c.accepted};
        DeviceHost host(&client);
        host.setResamplingAllowed(true);
        host.setDeviceSampleRate(44100);
        ASSERT_TRUE(host.isEnabled()) << c.accepted;
        EXPECT_EQ(host.engineSampleRate(), c.accepted);
        EXPECT_EQ(client.rate, float(c.accepted));
        EXPECT_EQ(host.toEngineFrames(1200), 1200u * c.num / c.den);
        DeviceRun run = runDevice(host, 44100, 1.0, {512, 100, 37, 1024, 64}, 441.0);
        // Every client block holds whole groups; together they keep pace
        // with the device within a group.
        int64_t clientFrames = 0;
        for (int32_t n : client.calls) {
            EXPECT_EQ(n % int32_t(c.num), 0);
            clientFrames += n;
        }
        const double group = std::lcm(c.num, c.den);
        EXPECT_NEAR(double(clientFrames), double(run.deviceFrames) * c.num / c.den, group * c.num / c.den)
            << c.accepted;
        // The client's constant arrives as it is, its sine at its pitch.
        for (size_t i = 200; i < run.played[1].size(); ++i)
            ASSERT_NEAR(run.played[1][i], 0.25f, 1e-4) << c.accepted << " frame " << i;
        EXPECT_NEAR(risingCrossingsPerSecond(run.played[0], 44100, 200), 441.0, 2.0) << c.accepted;
        // The device's sine reaches the client at the client's rate.
        EXPECT_NEAR(risingCrossingsPerSecond(client.heard, c.accepted, 200), 441.0, 2.0) << c.accepted;
    }
}

TEST(HostConversion, FortyEightAndFortyFourPointOneConvertByInterpolation)
{
    struct Case {
        int32_t device, engine;
    };
    for (const Case& c : {Case{48000, 44100}, Case{44100, 48000}}) {
        ConvertingClient client;
        client.acceptedRates = {c.engine};
        client.frequency = 1000.0;
        DeviceHost host(&client);
        EXPECT_FALSE(host.canUseDeviceSampleRate(c.device)) << "not without resampling";
        host.setResamplingAllowed(true);
        EXPECT_TRUE(host.canUseDeviceSampleRate(c.device));
        host.setDeviceSampleRate(c.device);
        ASSERT_TRUE(host.isEnabled());
        EXPECT_EQ(host.engineSampleRate(), c.engine);
        DeviceRun run = runDevice(host, c.device, 1.0, {512}, 1000.0);
        const int32_t engineBlock = int32_t(512 * (c.device == 48000 ? double(0.91875f) : double(1.0884354f)));
        for (int32_t n : client.calls)
            ASSERT_EQ(n, engineBlock);
        EXPECT_EQ(host.toEngineFrames(512), uint32_t(engineBlock));
        for (size_t i = 100; i < run.played[1].size(); ++i)
            ASSERT_NEAR(run.played[1][i], 0.25f, 1e-4) << "frame " << i;
        // The engine runs a whisker slow (blocks are truncated), nothing more.
        EXPECT_NEAR(risingCrossingsPerSecond(run.played[0], c.device, 100), 1000.0, 3.0);
        EXPECT_NEAR(risingCrossingsPerSecond(client.heard, c.engine, 100), 1000.0, 3.0);
    }
}

TEST(HostConversion, RatesTheClientCannotTakeAtAllLeaveTheHostSilent)
{
    ConvertingClient client;
    client.acceptedRates = {12345};
    DeviceHost host(&client);
    host.setResamplingAllowed(true);
    EXPECT_FALSE(host.canUseDeviceSampleRate(44100));
    host.setDeviceSampleRate(44100);
    EXPECT_FALSE(host.isEnabled());
    DeviceRun run = runDevice(host, 44100, 0.05, {256}, 100.0);
    EXPECT_TRUE(client.calls.empty());
    for (float v : run.played[0])
        ASSERT_EQ(v, 0.0f);
    // Taking resampling away from a converting host silences it too.
    client.acceptedRates = {22050};
    host.setDeviceSampleRate(44100);
    EXPECT_TRUE(host.isEnabled());
    host.setResamplingAllowed(false);
    EXPECT_FALSE(host.isEnabled());
}

namespace {

// A client that renders the absolute frame number + 1 of every frame and
// records its input's.
struct CountingFramesClient : ConvertingClient {
    void render(float* const* inputs, float* const* outputs, int32_t inputCount, int32_t outputCount,
                int32_t frames) noexcept override
    {
        for (int32_t i = 0; i < frames; ++i) {
            for (int32_t c = 0; c < outputCount; ++c)
                outputs[c][i] = float(rendered + i + 1);
            if (inputCount > 0)
                heard.push_back(inputs[0][i]);
        }
        ConvertingClient::render(nullptr, nullptr, 0, 0, frames);
    }
};

// Device blocks with the frame number + 1 on the input.
DeviceRun runCounted(DeviceHost& host, const std::vector<int32_t>& blockSizes, int64_t frames,
                     const BlockEvents& events = {})
{
    return runBlocks(host, blockSizes, frames, [](int64_t frame) { return float(frame + 1); }, events);
}

} // namespace

TEST(HostFixedBlocks, DeviceBlocksOfTheLengthPassStraightThrough)
{
    struct Case {
        int32_t device;
        bool multiples;
    };
    for (const Case& c : {Case{64, false}, Case{64, true}, Case{192, true}}) {
        CountingFramesClient client;
        client.acceptedRates = {48000};
        DeviceHost host(&client);
        host.setDeviceSampleRate(48000);
        host.setFixedBlockMode(true, 64, c.multiples);
        DeviceRun run = runCounted(host, {c.device}, 10 * c.device);
        for (int32_t n : client.calls)
            EXPECT_EQ(n, c.device);
        for (size_t i = 0; i < run.played[0].size(); ++i)
            ASSERT_EQ(run.played[0][i], float(i + 1)) << "no latency";
    }
}

TEST(HostFixedBlocks, OtherDeviceBlocksGoThroughTheRingsOneBlockLate)
{
    for (bool multiples : {false, true}) {
        CountingFramesClient client;
        client.acceptedRates = {48000};
        DeviceHost host(&client);
        client.host = &host;
        host.setDeviceSampleRate(48000);
        host.setFixedBlockMode(true, 64, multiples);
        EXPECT_TRUE(host.fixedBlockMode());
        // Events at device frames 70, 110, 127 and 500.
        DeviceRun run = runCounted(host, {100, 37, 300, 64, 1000}, 12000,
                             {{0, 70, 0x90}, {1, 10, 0x80}, {2, 0, 0xB0}, {3, 63, 0xE0}});
        for (int32_t n : client.calls) {
            ASSERT_EQ(n % 64, 0);
            if (!multiples) {
                ASSERT_EQ(n, 64);
            }
        }
        // The device plays the client's frames one block late, sample exact.
        for (size_t d = 0; d < run.played[0].size(); ++d)
            ASSERT_EQ(run.played[0][d], d < 64 ? 0.0f : float(d - 64 + 1)) << "frame " << d;
        // The client hears the device's input frame for frame.
        for (size_t f = 0; f < client.heard.size(); ++f)
            ASSERT_EQ(client.heard[f], float(f + 1)) << "frame " << f;
        // Each event at its own frame.
        const std::vector<std::pair<int64_t, uint8_t>> want = {{70, 0x90}, {110, 0x80}, {137, 0xB0}, {500, 0xE0}};
        EXPECT_EQ(client.events, want) << multiples;
        // The transport of each client block is that of its first frame.
        int64_t start = 0;
        for (size_t k = 0; k < client.times.size(); ++k) {
            EXPECT_EQ(client.times[k].samplePos, double(start)) << k;
            EXPECT_NEAR(client.times[k].ppqPos, double(start) * 2.0 / 48000.0, 1e-9) << k;
            EXPECT_EQ(client.times[k].sampleRate, 48000.0);
            start += client.calls[k];
        }
    }
}

TEST(HostFixedBlocks, TurningTheModeOffPassesBlocksAsTheyCome)
{
    CountingFramesClient client;
    client.acceptedRates = {48000};
    DeviceHost host(&client);
    host.setDeviceSampleRate(48000);
    host.setFixedBlockMode(true, 64, false);
    runCounted(host, {100}, 300);
    host.setFixedBlockMode(true, 0, false);
    EXPECT_FALSE(host.fixedBlockMode());
    client.calls.clear();
    runCounted(host, {100}, 300);
    for (int32_t n : client.calls)
        EXPECT_EQ(n, 100);
}
